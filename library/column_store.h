// Cell stores: the representations of column.h addressed by cell index
// (the row for a direct column, the position in SparseRows for a sparse
// one). The sparse wrapper (column.cpp) maps rows to cells and calls the
// store beneath; every other column calls its store with the row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "library/column.h"

// Results of a condition for one evaluation, one byte per dictionary unit
// (fixed dictionaries: per entry); never stored in the dictionary itself.
struct FilterScratch {
  std::vector<uint8_t> ByCode;
};

struct CellStore {
  const uint8_t* (*Get)(Column* column, size_t cell, size_t* size);
  // data NULL: the empty value. false when memory runs out (nothing changed).
  bool (*Set)(Column* column, size_t cell, const void* data, size_t size);
  int (*Compare)(Column* column, size_t a, size_t b);
  // Evaluates the test once per distinct value where the store has them.
  bool (*Prepare)(Column* column, const CellTest* test, FilterScratch* scratch);
  bool (*Match)(Column* column, size_t cell, const CellTest* test, const FilterScratch* scratch);
  // The test's result on the empty value.
  bool (*MatchEmpty)(Column* column, const CellTest* test, const FilterScratch* scratch);
};

// The row-level operations with the store they use.
struct ColumnOpsEx {
  ColumnOps Ops;
  const CellStore* Store;
};
inline const CellStore* Column_Store(const Column* column) {
  return reinterpret_cast<const ColumnOpsEx*>(column->Ops)->Store;
}

// Bytes of one cell in Values: the code width for dictionaries, else Width.
inline size_t Column_CellBytes(const Column* column) {
  return Column_IsDictionary(column) ? column->CodeWidth : column->Width;
}

// The stores (column_plain.cpp, column_dict.cpp, column_text.cpp).
extern const CellStore g_BitStore;
extern const CellStore g_PlainStore;
const CellStore* FixedDict_Store(uint32_t codeWidth);
const CellStore* ListDict_Store(uint32_t codeWidth);
const CellStore* TextDict_Store(uint32_t codeWidth);

// Reads and writes an unsigned value of 1, 2 or 4 bytes.
inline uint32_t LoadUnsigned(const uint8_t* p, size_t width) {
  switch (width) {
    case 1: return p[0];
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: return 0;
  }
}
inline void StoreUnsigned(uint8_t* p, size_t width, uint32_t value) {
  switch (width) {
    case 1: p[0] = static_cast<uint8_t>(value); break;
    case 2: { const auto v = static_cast<uint16_t>(value); std::memcpy(p, &v, 2); break; }
    case 4: std::memcpy(p, &value, 4); break;
    default: break;
  }
}

// Rewrites n values of an Array from one width (1, 2, 4) to another, in place.
bool Array_ConvertWidth(Array* array, size_t n, size_t from, size_t to);

// Compares fixed-size values as unsigned little-endian magnitudes (from the
// last byte to the first).
int CompareMagnitude(const uint8_t* a, const uint8_t* b, size_t width);

// Whether the value would be an empty cell of the column: NULL; an empty
// text or list; fixed-size bytes that are all zero.
bool Column_IsEmptyValue(const Column* column, const void* data, size_t size);

// Converts every code to the width (1, 2 or 4) and chooses the operations
// again. false when out of memory (nothing changed).
bool Column_ChangeCodeWidth(Column* column, uint32_t width);
// Number of cells in Values (Rows, or the stored cells of a sparse column).
size_t Column_CellCount(const Column* column);
