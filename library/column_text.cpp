// Text dictionaries: sorted UTF-8 entries with case-fold links.
#include <cstring>
#include <vector>

#include "library/column_dict.h"
#include "library/text_fold.h"

namespace {

const uint8_t* EntryText(const Column* c, size_t unit) { return c->Dictionary.Begin + unit * 4; }
size_t EntryLength(const Column* c, size_t unit) {
  return std::strlen(reinterpret_cast<const char*>(EntryText(c, unit)));
}
// Units of the entry at unit: (length + 5) rounded down to 4 bytes.
size_t EntryUnits(const Column* c, size_t unit) { return (EntryLength(c, unit) + 5) / 4; }

// The start of the entry whose bytes hold the word before unit: a word
// whose byte 2 is not zero lies inside a text, so its entry starts earlier.
size_t PreviousEntry(const Column* c, size_t unit) {
  size_t at = unit - 1;
  while (at > 0 && c->Dictionary.Begin[(at - 1) * 4 + 2] != 0) --at;
  return at;
}

// Bit 0 of an entry's flags (kept in the last byte of the entry before it):
// the entry equals its predecessor after folding.
bool Linked(const Column* c, size_t unit) { return unit > 0 && (c->Dictionary.Begin[unit * 4 - 1] & 1); }
void SetLinked(Column* c, size_t unit, bool linked) { c->Dictionary.Begin[unit * 4 - 1] = linked ? 1 : 0; }

bool FoldEqual(const Column* c, size_t a, size_t b) {
  return TextFold_Compare(EntryText(c, a), EntryLength(c, a), EntryText(c, b), EntryLength(c, b)) == 0;
}

// Binary search of the sorted entries; probes land on words and move back
// to the start of their entry. Answers the entry found, or where the text
// would go, with *found.
template <typename Compare>
size_t Search(const Column* c, Compare compare, bool* found) {
  size_t lo = 1, hi = Dict_Units(c);
  *found = false;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    while (mid > lo && c->Dictionary.Begin[(mid - 1) * 4 + 2] != 0) --mid;
    const int order = compare(EntryText(c, mid), EntryLength(c, mid));
    if (order == 0) {
      *found = true;
      return mid;
    }
    if (order < 0) hi = mid;
    else lo = mid + EntryUnits(c, mid);
  }
  return lo;
}

size_t FindText(const Column* c, const uint8_t* text, size_t length, bool* found) {
  return Search(c, [&](const uint8_t* entry, size_t n) { return TextFold_Collate(text, length, entry, n); }, found);
}

template <typename CodeT>
const uint8_t* Text_Get(Column* c, size_t cell, size_t* size) {
  const size_t unit = Dict_Code<CodeT>(c, cell);
  *size = EntryLength(c, unit) + 1;
  return EntryText(c, unit);
}

// Cuts an entry out; the entry after it is linked to the one before it when
// both links held.
size_t Text_Remove(Column* c, uint32_t code) {
  const size_t units = EntryUnits(c, code);
  const size_t next = code + units;
  const bool keep = next < Dict_Units(c) && Linked(c, code) && Linked(c, next);
  Array_Remove(&c->Dictionary, size_t{code} * 4, units * 4);
  c->Dictionary.Begin[size_t{code} * 4 - 1] = keep ? 1 : 0;
  return units;
}

template <typename CodeT>
bool Text_Set(Column* c, size_t cell, const void* data, size_t size) {
  // The text is copied first: data may lie inside the dictionary.
  uint8_t text[TEXT_CELL_BYTES];
  size_t length = 0;
  if (data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length < size && length < TEXT_CELL_BYTES - 1 && bytes[length]) ++length;
    std::memcpy(text, bytes, length);
  }
  if (length == 0) {
    Dict_Finish<CodeT>(c, cell, 0, Text_Remove);
    return true;
  }
  bool found;
  const size_t at = FindText(c, text, length, &found);
  if (found) {
    Dict_Finish<CodeT>(c, cell, static_cast<uint32_t>(at), Text_Remove);
    return true;
  }
  const size_t units = (length + 5) / 4;
  const int widened = Dict_Widen<CodeT>(c, Dict_Units(c) + units);
  if (widened) return widened > 0 && Column_Store(c)->Set(c, cell, text, length);
  uint8_t entry[TEXT_CELL_BYTES + 4] = {};
  std::memcpy(entry, text, length);
  if (!Array_Insert(&c->Dictionary, at * 4, entry, units * 4, 0)) return false;
  Dict_Shift<CodeT>(c, static_cast<uint32_t>(at), static_cast<uint32_t>(units));
  SetLinked(c, at, at > 1 && FoldEqual(c, PreviousEntry(c, at), at));
  if (at + units < Dict_Units(c)) SetLinked(c, at + units, FoldEqual(c, at, at + units));
  Dict_Finish<CodeT>(c, cell, static_cast<uint32_t>(at), Text_Remove);
  return true;
}

// Dictionary order, except that entries linked by case-fold runs are equal.
template <typename CodeT>
int Text_Compare(Column* c, size_t a, size_t b) {
  const size_t x = Dict_Code<CodeT>(c, a), y = Dict_Code<CodeT>(c, b);
  if (x == y) return 0;
  const size_t lo = x < y ? x : y;
  size_t at = x < y ? y : x;
  while (at > lo && Linked(c, at)) at = PreviousEntry(c, at);
  if (at == lo) return 0;
  return x < y ? -1 : 1;
}

// Marks the entry and every entry linked to it in either direction.
void MarkRun(const Column* c, size_t unit, FilterScratch* scratch) {
  scratch->ByCode[unit] = 1;
  for (size_t at = unit; Linked(c, at);) {
    at = PreviousEntry(c, at);
    scratch->ByCode[at] = 1;
  }
  const size_t units = Dict_Units(c);
  for (size_t at = unit + EntryUnits(c, unit); at < units && Linked(c, at); at += EntryUnits(c, at))
    scratch->ByCode[at] = 1;
}

bool Text_Prepare(Column* c, const CellTest* test, FilterScratch* scratch) {
  const size_t units = Dict_Units(c);
  scratch->ByCode.assign(units, 0);
  if (test->EqualOnly) {
    for (size_t i = 0; i < test->LiteralCount; ++i) {
      const char16_t* literal = test->Literals[i];
      size_t n = 0;
      while (literal[n]) ++n;
      if (n == 0) {
        scratch->ByCode[0] = 1;
        continue;
      }
      bool found;
      const size_t at = Search(
          c, [&](const uint8_t* entry, size_t length) { return -TextFold_CompareWide(entry, length, literal, n); },
          &found);
      if (found) MarkRun(c, at, scratch);
    }
    return true;
  }
  char16_t wide[TEXT_CELL_BYTES];
  for (size_t unit = 0; unit < units; unit += unit ? EntryUnits(c, unit) : 1) {
    const size_t n = TextFold_ToWide(EntryText(c, unit), EntryLength(c, unit), wide, TEXT_CELL_BYTES);
    scratch->ByCode[unit] = test->Test(test, wide, n);
  }
  return true;
}

template <typename CodeT>
constexpr CellStore kText{Text_Get<CodeT>, Text_Set<CodeT>, Text_Compare<CodeT>,
                          Text_Prepare,    Dict_Match<CodeT>, Dict_MatchEmpty};

}  // namespace

const CellStore* TextDict_Store(uint32_t codeWidth) {
  return Dict_ByWidth<kText<uint8_t>, kText<uint16_t>, kText<uint32_t>>(codeWidth);
}
