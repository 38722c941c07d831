// Column storage: how a Column keeps the cells of all row slots of its
// table, and the four operations every representation provides (get a
// cell, set a cell, compare two rows, filter rows by a condition).
//
// Representations, chosen when a column is set up, after loading and
// whenever a width changes:
//   bit       bool columns: bit BitIndex % 8 of flag block BitIndex / 8
//   plain     Values holds Width bytes per row
//   fixed     COL_DICTIONARY on a fixed-size type: codes into a dictionary
//             of Width-byte values in the order first written; entry 0 is
//             the zero value; code = entry index
//   text      texts: codes into a sorted dictionary of UTF-8 texts
//   list      id lists: codes into a dictionary of {u32 length, bytes, zero
//             padding to 4}; entry 0 is one zero word (the empty list)
//   sparse    COL_SPARSE: one of the stores above holding only the rows
//             listed in SparseRows
// A dictionary is measured in units (4 bytes for texts and lists, Width
// bytes for fixed values); a code is the unit index of an entry's first
// unit. Codes take 1 byte while the dictionary holds at most 256 units, 2
// while at most 65536, else 4; they are converted in place when the count
// crosses a limit.
//
// Text dictionary layout: entry 0 is the four bytes 00 04 00 00. Every other
// entry is the UTF-8 text, a zero terminator and zero padding, (length + 5)
// rounded down to a multiple of 4 bytes long; entries are sorted by the
// library's collation (text_fold.h). The last byte of each entry holds the
// flags of the entry after it: bit 0 = that entry equals its predecessor
// after folding (bit 1 is never set by this engine).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/runtime/array.h"
#include "library/table.h"

// A compiled condition as a column filter runs it. Test answers the
// condition's truth for one value:
//   bool columns     one byte, 0 or 1
//   fixed-size cells the cell's Width bytes (zero bytes for empty cells)
//   texts            the text in UTF-16, folded to upper case
//                    (text_fold.h), size in units, not terminated
//   id lists         the list's bytes
// With EqualOnly, a text column matches the texts equal after folding to
// one of Literals (UTF-16) through its sorted dictionary, without calling
// Test; other columns ignore EqualOnly.
struct CellTest {
  bool (*Test)(const CellTest* test, const void* value, size_t size);
  void* User;
  bool EqualOnly;
  const char16_t* const* Literals;
  size_t LiteralCount;
};

// The row-level operations of a representation. Rows are below Rows.
struct ColumnOps {
  const uint8_t* (*Get)(Column* column, size_t row, size_t* size);
  // data NULL clears the cell; false when memory runs out (nothing changed).
  bool (*Set)(Column* column, size_t row, const void* data, size_t size);
  int (*Compare)(Column* column, size_t a, size_t b);
  ErrorCode (*Filter)(Column* column, Array* ids, const CellTest* test);
};

// --- the operations, for callers of every representation ------------------------

// The cell's bytes (texts: with the terminator; lists: the bytes after the
// length word; bool: a constant 0 or 1 byte) and their size. Rows at or
// above Rows read the zero default with size 0.
const uint8_t* Column_Get(Column* column, size_t row, size_t* size);
// false for a row out of range or when memory runs out.
bool Column_Set(Column* column, size_t row, const void* data, size_t size);
// Negative, 0 or positive as row a sorts before, with or after row b.
int Column_Compare(Column* column, size_t a, size_t b);
// An empty ids Array gets the ascending list of every slot 0..Rows-1 that
// matches; a non-empty one loses the ids that do not match, in order.
// ERR_OUT_OF_MEMORY when an Array cannot grow.
[[nodiscard]] ErrorCode Column_Filter(Column* column, Array* ids, const CellTest* test);
// Forgets the sparse lookup cache (before every sort).
void Column_ResetCache(Column* column);
// For a sparse column: the cell index in the store of each of n rows, -1
// for a row holding the empty value (a sort looks them up once instead of
// at every comparison; column_store.h compares cells).
void Column_SparseCells(const Column* column, const uint32_t* rows, size_t n, int32_t* cells);
// Moves a text cell into an empty cell of another row and empties it: the
// result of writing its text there and clearing it here (a text has one
// entry, which stays held), without searching the dictionary. false when
// it does not apply (not a text column, or the target not empty).
bool Column_MoveText(Column* column, size_t to, size_t from);
// Compaction's moves in one step for a sparse column whose values do not
// depend on where they are written (texts, plain values): every stored
// cell of a row above limit with target[row] != 0 goes to row
// target[row], which holds nothing. false when out of memory (nothing
// changed).
bool Column_RenumberSparse(Column* column, const uint32_t* target, size_t limit);

// --- set-up (column.cpp) -----------------------------------------------------------

// Width of a value of the type (0 for texts and id lists, 2 for row
// references); false for a type a column cannot hold.
bool Column_ValueWidth(uint32_t type, uint32_t* width);
// Empty storage for a column of Type and NodeFlags with rows cells: the
// dictionary's entry 0, widths, representation. false when out of memory.
bool Column_Setup(Column* column, size_t rows);
// Chooses the representation from type, flags and widths.
void Column_SelectOps(Column* column);
// Resizes to rows cells (new cells empty); false when out of memory.
bool Column_Resize(Column* column, size_t rows);
// A row reference's width follows its table's capacity: converts every
// stored value to the new width. false when out of memory.
bool Column_SetRefWidth(Column* column, uint32_t width);
// Frees the arrays.
void Column_FreeStorage(Column* column);
// Dictionary unit size in bytes (4 for texts and lists, Width for fixed).
size_t Column_UnitSize(const Column* column);
// Code width for a dictionary of that many units.
uint32_t Column_CodeWidthFor(size_t units);
// Whether the column keeps a dictionary, and its kind.
bool Column_IsText(const Column* column);
bool Column_IsList(const Column* column);
bool Column_IsBool(const Column* column);
bool Column_IsDictionary(const Column* column);
bool Column_IsSparse(const Column* column);
