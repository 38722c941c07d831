// What the engine's files share: row states, capacity changes, cell writes
// that keep the unique-key index, referrer lists and the index itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/column.h"
#include "library/table.h"

// --- rows ----------------------------------------------------------------------

inline uint8_t* Table_States(Table* table) { return table->FlagBlocks.Bytes.Begin; }
inline uint8_t Table_State(const Table* table, size_t row) {
  return row < table->Capacity ? table->FlagBlocks.Bytes.Begin[row] & ROW_STATE_BITS : 0;
}
inline size_t Table_FreeWidth(size_t capacity) { return capacity > WIDE_ROW_LIMIT ? 4 : 2; }
inline size_t Table_FreeCount(const Table* table) {
  return Array_Size(&table->FreeRows) / Table_FreeWidth(table->Capacity);
}

// The table's columns in order (the children of its node).
inline Column* Table_FirstColumn(const Table* table) {
  return reinterpret_cast<Column*>(table->Base.Base.FirstChild);
}
inline Column* Column_Next(const Column* column) { return reinterpret_cast<Column*>(column->Base.Base.Next); }
inline Table* Table_First(const Database* db) { return reinterpret_cast<Table*>(db->Base.Base.FirstChild); }
inline Table* Table_Next(const Table* table) { return reinterpret_cast<Table*>(table->Base.Base.Next); }

// Changes the capacity to m: free-stack width, flag blocks, every column,
// the widths of the row references that refer to the table; growing pushes
// the new slots (m-1 down to the old capacity, never 0). false when out of
// memory, with the capacity back where it was.
bool Table_SetCapacity(Table* table, size_t m);
// Pushes a row id on FreeRows.
bool Table_PushFree(Table* table, uint32_t row);
// A pending row becomes free: every cell cleared, state 0, id pushed.
void Table_FreeRow(Table* table, uint32_t row);
// Releases every bit, block and array of the table (not its columns).
void Table_ResetStorage(Table* table);

// Counts a change of the table's rows, cells or columns in its database.
inline void Table_Touch(Table* table) {
  if (table && table->Base.Base.Parent) ++reinterpret_cast<Database*>(table->Base.Base.Parent)->Changes;
}

// --- cells -----------------------------------------------------------------------

// Writes a cell and keeps the unique-key index of a live row. false when
// out of memory or out of range.
bool Cell_Set(Column* column, uint32_t row, const void* data, size_t size);
// Copies the cell of row from into row to (same column).
bool Cell_Copy(Column* column, uint32_t to, uint32_t from);

// --- columns and references ------------------------------------------------------

// Width of a row reference into the table (NULL: no table yet).
inline uint32_t Table_RefWidth(const Table* target) {
  return target && target->Capacity > WIDE_ROW_LIMIT ? 4 : 2;
}
// Enters a reference column in the Referrers of its referred table, in
// database order; nothing when the table does not exist. false when out of memory.
bool Table_AddReferrer(Table* target, Column* column);
void Table_RemoveReferrer(Table* target, Column* column);
// Enters every reference column of the database whose referred table is
// target (after target was created or loaded).
bool Db_LinkReferrers(Database* db, Table* target);
// Marks a bool column's bit taken in the table's flag blocks (chaining
// blocks as needed). false when out of memory.
bool Table_TakeBit(Table* table, Column* column);
// The lowest free bit of the flag blocks (bits 0..3 of the first block
// are taken by the row states).
uint32_t Table_FreeBit(const Table* table);

// --- library.db (db_file.cpp) ------------------------------------------------------

// The database node's payload: the file header, then its child list.
ErrorCode Database_Save(TableNode* node, Stream* stream);
ErrorCode Database_Load(TableNode* node, DbReader* reader);

// --- unique-key index (table_index.cpp) --------------------------------------------

// The index is a cache: it is dropped whenever rows move or columns change
// and rebuilt by the next search.
void Index_Drop(Table* table);
void Index_Free(Table* table);
// A live row enters or leaves the index (nothing while the index is not built).
void Index_Add(Table* table, uint32_t row);
void Index_Remove(Table* table, uint32_t row);
// Whether the column is part of its table's key.
inline bool Column_IsKey(const Column* column) { return (column->Base.NodeFlags & COL_UNIQUE) != 0; }
// Whether two rows have equal keys (both in the table).
bool Table_KeysEqual(Table* table, uint32_t a, uint32_t b);
