// Bit cells (bool columns, kept in the table's flag blocks) and plain cells.
#include <algorithm>
#include <cstring>

#include "library/column_store.h"

namespace {

// BitIndex counts across flag blocks of 8 bits each; index 13 is bit 5, mask 0x20.
uint8_t BitMask(const Column* c) { return static_cast<uint8_t>(1u << (c->BitIndex % 8)); }

const uint8_t* Bit_Get(Column* c, size_t row, size_t* size) {
  *size = 1;
  // A row past the end of the flag bytes reads as false. The answer points at Zero[0] or Zero[1],
  // which must hold 0 and 1 for a bool column.
  const bool set = row < Array_Size(&c->Bits->Bytes) && (c->Bits->Bytes.Begin[row] & BitMask(c));
  return c->Zero + (set ? 1 : 0);
}

bool Bit_Set(Column* c, size_t row, const void* data, size_t size) {
  // Such a row is ignored but still answers true, since false means out of memory.
  if (row >= Array_Size(&c->Bits->Bytes)) return true;
  const bool set = data && size && static_cast<const uint8_t*>(data)[0] != 0;
  uint8_t& byte = c->Bits->Bytes.Begin[row];
  // Only this column's bit changes; the byte's other bits belong to other columns or the row
  // state.
  byte = static_cast<uint8_t>(set ? byte | BitMask(c) : byte & ~BitMask(c));
  return true;
}

int Bit_Compare(Column* c, size_t a, size_t b) {
  size_t size;
  return static_cast<int>(*Bit_Get(c, a, &size)) - static_cast<int>(*Bit_Get(c, b, &size));
}

// These stores keep no distinct values to test ahead, so their Match functions run the test per
// cell.
bool NoPrepare(Column*, const CellTest*, FilterScratch*) { return true; }

bool Bit_Match(Column* c, size_t row, const CellTest* test, const FilterScratch*) {
  size_t size;
  return test->Test(test, Bit_Get(c, row, &size), 1);
}

// The empty value of fixed-size cells: Width zero bytes (bool: 0).
bool Zero_Match(Column* c, const CellTest* test, const FilterScratch*) {
  return test->Test(test, c->Zero, Column_IsBool(c) ? 1 : c->Width);
}

const uint8_t* Plain_Get(Column* c, size_t cell, size_t* size) {
  *size = c->Width;
  return c->Values.Begin + cell * c->Width;
}

bool Plain_Set(Column* c, size_t cell, const void* data, size_t size) {
  uint8_t* at = c->Values.Begin + cell * c->Width;
  const size_t n = data ? std::min<size_t>(size, c->Width) : 0;
  // memmove allows data to overlap the cell, and the tail is cleared only after the copy. Width 4
  // with size 2 copies 2 bytes and zeroes the other 2.
  if (n) std::memmove(at, data, n);
  std::memset(at + n, 0, c->Width - n);
  return true;
}

int Plain_Compare(Column* c, size_t a, size_t b) {
  const uint8_t* x = c->Values.Begin + a * c->Width;
  const uint8_t* y = c->Values.Begin + b * c->Width;
  switch (c->Width) {
    case 1: case 2:
      // Values up to 65535 can be subtracted within int; 4-byte values could overflow, so they are
      // compared instead.
      return static_cast<int>(LoadUnsigned(x, c->Width)) - static_cast<int>(LoadUnsigned(y, c->Width));
    case 4: {
      const uint32_t u = LoadUnsigned(x, 4), v = LoadUnsigned(y, 4);
      return u < v ? -1 : u > v ? 1 : 0;
    }
    default:
      return CompareMagnitude(x, y, c->Width);
  }
}

bool Plain_Match(Column* c, size_t cell, const CellTest* test, const FilterScratch*) {
  return test->Test(test, c->Values.Begin + cell * c->Width, c->Width);
}

}  // namespace

const CellStore g_BitStore{Bit_Get, Bit_Set, Bit_Compare, NoPrepare, Bit_Match, Zero_Match};
const CellStore g_PlainStore{Plain_Get, Plain_Set, Plain_Compare, NoPrepare, Plain_Match, Zero_Match};
