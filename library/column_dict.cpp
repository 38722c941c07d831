// Fixed dictionaries (values of Width bytes, entry 0 the zero value, code =
// entry index) and list dictionaries ({u32 length, bytes, zero padding to
// 4}, entry 0 the empty list, code = word index).
#include <cstring>
#include <vector>

#include "library/column_dict.h"

namespace {

// --- fixed dictionary ----------------------------------------------------------

const uint8_t* FixedEntry(const Column* c, uint32_t code) { return c->Dictionary.Begin + size_t{code} * c->Width; }

template <typename CodeT>
const uint8_t* Fixed_Get(Column* c, size_t cell, size_t* size) {
  *size = c->Width;
  return FixedEntry(c, Dict_Code<CodeT>(c, cell));
}

// Each fixed entry counts as one unit, so Dict_Finish lowers every later code by exactly 1 after
// the cut.
size_t Fixed_Remove(Column* c, uint32_t code) {
  Array_Remove(&c->Dictionary, size_t{code} * c->Width, c->Width);
  return 1;
}

template <typename CodeT>
bool Fixed_Set(Column* c, size_t cell, const void* data, size_t size) {
  // The value is copied and zero-extended to Width, so a short value matches its padded entry and
  // the bytes outlive changes to the dictionary. With null data it stays all zero and finds entry
  // 0.
  uint8_t value[sizeof(c->Zero)] = {};
  if (data) std::memcpy(value, data, size < c->Width ? size : c->Width);
  const size_t units = Dict_Units(c);
  uint32_t code = 0;
  while (code < units && std::memcmp(FixedEntry(c, code), value, c->Width) != 0) ++code;
  if (code == units) {
    // Once the codes have been widened, CodeT no longer fits the cells, so the write starts again
    // through the column's new store. A negative result means out of memory and fails the write.
    const int widened = Dict_Widen<CodeT>(c, units + 1);
    if (widened) return widened > 0 && Column_Store(c)->Set(c, cell, value, c->Width);
    if (!Array_Append(&c->Dictionary, value, c->Width, 0)) return false;
  }
  // The new code is set before the old entry is cut, so the shift corrects it too. With 3 entries
  // and a cell that alone holds code 1, a new value is appended as code 3; removing entry 1 then
  // turns it into 2.
  Dict_Finish<CodeT>(c, cell, code, Fixed_Remove);
  return true;
}

template <typename CodeT>
int Fixed_Compare(Column* c, size_t a, size_t b) {
  // Codes follow insertion order, not value order, so the entries themselves are compared.
  return CompareMagnitude(FixedEntry(c, Dict_Code<CodeT>(c, a)), FixedEntry(c, Dict_Code<CodeT>(c, b)), c->Width);
}

bool Fixed_Prepare(Column* c, const CellTest* test, FilterScratch* scratch) {
  const size_t units = Dict_Units(c);
  // Each entry is tested once here; Dict_Match then only looks up the cell's code in ByCode.
  scratch->ByCode.assign(units, 0);
  for (size_t code = 0; code < units; ++code)
    scratch->ByCode[code] = test->Test(test, FixedEntry(c, static_cast<uint32_t>(code)), c->Width);
  return true;
}

// --- list dictionary -----------------------------------------------------------

uint32_t ListLength(const Column* c, size_t offset) {
  uint32_t length;
  std::memcpy(&length, c->Dictionary.Begin + offset, sizeof(length));
  return length;
}
// Length word plus the bytes rounded up to whole words: length 5 gives 4 + 8 = 12 bytes, or 3
// units.
size_t ListEntryBytes(uint32_t length) { return 4 + ((size_t{length} + 3) & ~size_t{3}); }

template <typename CodeT>
const uint8_t* List_Get(Column* c, size_t cell, size_t* size) {
  const size_t offset = size_t{Dict_Code<CodeT>(c, cell)} * 4;
  *size = ListLength(c, offset);
  return c->Dictionary.Begin + offset + 4;
}

size_t List_Remove(Column* c, uint32_t code) {
  // The length has to be read before the cut, which overwrites it. The answer is in words because
  // Dict_Finish lowers later codes by that amount.
  const size_t bytes = ListEntryBytes(ListLength(c, size_t{code} * 4));
  Array_Remove(&c->Dictionary, size_t{code} * 4, bytes);
  return bytes / 4;
}

template <typename CodeT>
bool List_Set(Column* c, size_t cell, const void* data, size_t size) {
  if (!data || size == 0) {
    Dict_Finish<CodeT>(c, cell, 0, List_Remove);
    return true;
  }
  // Checked before the size is rounded up and narrowed to the 32-bit length word.
  if (size > ARRAY_MAX_CAPACITY) return false;
  const size_t total = Array_Size(&c->Dictionary);
  // A COL_UNSHARED column skips the search, so each non-empty write appends its own entry even
  // when an equal one exists.
  if (!(c->Base.NodeFlags & COL_UNSHARED)) {
    for (size_t offset = 0; offset < total; offset += ListEntryBytes(ListLength(c, offset))) {
      if (ListLength(c, offset) == size && std::memcmp(c->Dictionary.Begin + offset + 4, data, size) == 0) {
        Dict_Finish<CodeT>(c, cell, static_cast<uint32_t>(offset / 4), List_Remove);
        return true;
      }
    }
  }
  // The entry is built apart: data may lie inside the dictionary.
  std::vector<uint8_t> entry(ListEntryBytes(static_cast<uint32_t>(size)), 0);
  const auto length = static_cast<uint32_t>(size);
  std::memcpy(entry.data(), &length, 4);
  std::memcpy(entry.data() + 4, data, size);
  // The code width depends on the dictionary's words, not its number of entries: 4 bytes present
  // plus a 12-byte entry make 4 units.
  const int widened = Dict_Widen<CodeT>(c, (total + entry.size()) / 4);
  if (widened) return widened > 0 && Column_Store(c)->Set(c, cell, entry.data() + 4, size);
  if (!Array_Append(&c->Dictionary, entry.data(), entry.size(), 0)) return false;
  // The new entry starts at the old end, so 16 bytes before the append give code 4.
  Dict_Finish<CodeT>(c, cell, static_cast<uint32_t>(total / 4), List_Remove);
  return true;
}

// Common bytes first, then the shorter list.
template <typename CodeT>
int List_Compare(Column* c, size_t a, size_t b) {
  size_t na, nb;
  const uint8_t* x = List_Get<CodeT>(c, a, &na);
  const uint8_t* y = List_Get<CodeT>(c, b, &nb);
  if (const int d = std::memcmp(x, y, na < nb ? na : nb)) return d < 0 ? -1 : 1;
  return na == nb ? 0 : na < nb ? -1 : 1;
}

bool List_Prepare(Column* c, const CellTest* test, FilterScratch* scratch) {
  const size_t total = Array_Size(&c->Dictionary);
  // One byte per word, of which only those at entry starts are filled; the rest stay 0, and no
  // code points at them.
  scratch->ByCode.assign(total / 4, 0);
  for (size_t offset = 0; offset < total; offset += ListEntryBytes(ListLength(c, offset)))
    scratch->ByCode[offset / 4] = test->Test(test, c->Dictionary.Begin + offset + 4, ListLength(c, offset));
  return true;
}

template <typename CodeT>
constexpr CellStore kFixed{Fixed_Get<CodeT>, Fixed_Set<CodeT>, Fixed_Compare<CodeT>,
                           Fixed_Prepare,    Dict_Match<CodeT>, Dict_MatchEmpty};
template <typename CodeT>
constexpr CellStore kList{List_Get<CodeT>, List_Set<CodeT>, List_Compare<CodeT>,
                          List_Prepare,    Dict_Match<CodeT>, Dict_MatchEmpty};

}  // namespace

// A width other than 1 or 2 gets the 32-bit variant.
const CellStore* FixedDict_Store(uint32_t codeWidth) {
  return Dict_ByWidth<kFixed<uint8_t>, kFixed<uint16_t>, kFixed<uint32_t>>(codeWidth);
}

const CellStore* ListDict_Store(uint32_t codeWidth) {
  return Dict_ByWidth<kList<uint8_t>, kList<uint16_t>, kList<uint32_t>>(codeWidth);
}
