// The content-table engine: the media library's in-memory column store.
//
// A database is a tree of four node classes:
//   'CTB_' TableNode  abstract base (TREE): an id FOURCC and a flags word;
//                     its Save and Load handle its payload, Table_SaveChildren
//                     and Table_LoadChildren its children (library.db, db_file.cpp)
//   'DBIX' Database   the root of one database; its file adds a 12-byte header
//   'CTT_' Table      one table; its children are its columns
//   'CTF_' Column     one typed column of a table
// The block g_TableClasses registers all four.
//
// Rows. A table has Capacity row slots (ids 0..Capacity-1); every column
// holds exactly Capacity cells. A slot is free, pending (taken by
// Table_NewRow, not yet committed) or live; id 0 is never a row. The states
// live in bits 0 (live) and 1 (pending) of the bytes of the first flag
// block; bool columns keep their values as bits of the flag blocks (bits 2
// and 3 of the first block are reserved).
//
// Storage of one column (column.h): plain cells, a dictionary of distinct
// values with codes (fixed-size values, sorted texts, byte lists), optionally
// sparse (only the rows that differ from zero are stored).
//
// Saved bytes depend on several choices the engine makes; they are fixed
// here so that a database saved twice, or by two implementations, gives
// the same file:
// - Referrers (the columns of any table that refer to a table) are ordered
//   by the position of their table in the database, then by their position
//   in that table. Cascading deletes and compaction walk them in this order.
// - Compaction takes, for each live row it moves down, the first entry of
//   FreeRows that is <= LiveCount searching from the top of the stack.
// - Text collation is one fold, used for dictionary order, the case-fold
//   links of dictionary entries, the equality fast path of filters and
//   every text condition, whatever the user's locale: each UTF-16 unit goes
//   to its simple upper case (PlatText_ToUpper) and the units compare as
//   numbers; texts equal after folding are ordered by their UTF-8 bytes
//   (text_fold.h).
// - Filter results go into scratch memory of each evaluation, never into
//   bit 1 of a text dictionary's flag bytes: dictionaries this engine saves
//   have bit 1 clear everywhere, so saving a loaded file gives its bytes
//   back.
// - Cascading deletes run on a work list: a row stops being live before the
//   rows that refer to it are visited (two tables that delete each other's
//   rows end instead of recursing for ever); the order in which rows are
//   freed, and so the order of FreeRows, is that of the recursive walk.
// - Texts are cut to 511 bytes of UTF-8 at a character boundary (512 with
//   the terminator).
// - A bool column marked not saved leaves its bits out of the saved flag
//   blocks, which end with the last block a saved column uses.
// - Sizes are size_t in memory; the file stores 32-bit lengths, and a length
//   that does not fit makes the save fail instead of being written wrapped.
//
// Locking: the engine takes no lock of its own. Its callers hold the
// library's lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/types.h"
#include "framework/object/tree.h"
#include "framework/runtime/array.h"
#include "framework/stream/stream.h"

struct Column;
struct ColumnOps;
struct TableIndex;
struct DbReader;

inline constexpr FourCC TABLE_NODE_CLASS = FOURCC("CTB_");
inline constexpr FourCC DATABASE_CLASS = FOURCC("DBIX");
inline constexpr FourCC TABLE_CLASS = FOURCC("CTT_");
inline constexpr FourCC COLUMN_CLASS = FOURCC("CTF_");

// NodeFlags of any TableNode.
inline constexpr uint32_t TNODE_NOT_SAVED = 0x40;

// Column flags (schema entries, the node's NodeFlags and the file).
inline constexpr uint32_t COL_SPARSE = 0x01;      // only cells that differ from zero are stored
inline constexpr uint32_t COL_DICTIONARY = 0x02;  // cells are codes into a dictionary
inline constexpr uint32_t COL_UNSHARED = 0x04;    // id lists: every write adds its own entry
inline constexpr uint32_t COL_REFERENCE = 0x08;   // values are row ids of table RefTable
inline constexpr uint32_t COL_CASCADE = 0x10;     // deleting a referred row deletes the referring row
inline constexpr uint32_t COL_UNIQUE = 0x20;      // part of the table's unique key
inline constexpr uint32_t COL_DROP_EMPTY = 0x80;  // id lists: a deletion that empties the list deletes the row

// Column types (ParamType codes). Besides these, fixed-size value types of
// the framework (fraction, rectangle, colour, FOURCC, file position, tick,
// 64-bit number, GUID ...) are stored plain and compared byte-wise.
inline constexpr uint32_t COLTYPE_BOOL = TYPE_BOOL;
inline constexpr uint32_t COLTYPE_INT = TYPE_INT;        // signed 32-bit
inline constexpr uint32_t COLTYPE_TEXT = TYPE_STRING;    // UTF-8, at most 512 bytes with the terminator
inline constexpr uint32_t COLTYPE_REF = 15;              // row id of RefTable: 2 bytes while its capacity <= 65536, else 4
inline constexpr uint32_t COLTYPE_ID_LIST = TYPE_BINARY; // 32-bit row ids, or raw bytes
inline constexpr uint32_t COLTYPE_INT8 = TYPE_INT8;      // unsigned 8-bit
inline constexpr uint32_t COLTYPE_INT16 = TYPE_INT16;    // unsigned 16-bit
inline constexpr uint32_t COLTYPE_NUMBER = TYPE_NUMBER;  // 32-bit

inline constexpr size_t TEXT_CELL_BYTES = 512;     // UTF-8 with the terminator
inline constexpr size_t ID_LIST_TEXT_BYTES = 512;  // most bytes Table_SetText puts into an id list
inline constexpr size_t WIDE_ROW_LIMIT = 65536;    // above this many rows, row ids take 4 bytes
inline constexpr size_t TABLE_GROW_MIN = 64;       // growth step while below 512 rows
inline constexpr size_t TABLE_GROW_MAX = 2048;     // growth step from 8192 rows on
inline constexpr size_t COMPACT_SLACK = 64;        // compaction leaves tables with at most this many spare slots alone

// --- records ----------------------------------------------------------------

struct TableNode {
  TreeNode Base;
  FourCC NodeId;       // the table or column name
  uint32_t NodeFlags;  // TNODE_NOT_SAVED; for columns also the COL_* flags
};

// Method table of 'CTB_': the payload of a node in library.db. The base
// class's payload is its child list; a table writes its flag blocks before
// its columns, a column its type and storage.
struct TableNodeVmt {
  TreeVmt Base;
  ErrorCode (*Save)(TableNode* node, Stream* stream);
  ErrorCode (*Load)(TableNode* node, DbReader* reader);
};

inline const TableNodeVmt* TableNode_Vmt(const TableNode* node) {
  return reinterpret_cast<const TableNodeVmt*>(node->Base.Base.Vmt);
}

struct Database {
  TableNode Base;
  uint32_t Changes;  // counts every change of a row, cell or column of its tables (wraps)
};

// One flag block: InUse bit n set = bit n of the bytes is taken; Bytes holds
// one byte per row slot. The first block is inside the table; further blocks
// are chained when bool columns need them.
struct FlagBlock {
  FlagBlock* Next;
  uint8_t InUse;
  Array Bytes;
};

// Row states in the bytes of the first flag block.
inline constexpr uint8_t ROW_LIVE = 0x01;
inline constexpr uint8_t ROW_PENDING = 0x02;
inline constexpr uint8_t ROW_STATE_BITS = ROW_LIVE | ROW_PENDING;
inline constexpr uint8_t FLAG_BITS_RESERVED = 0x0f;  // InUse of a new table's first block

struct Table {
  TableNode Base;
  size_t LiveCount;
  size_t Capacity;
  Array FreeRows;       // stack of free slots, 2-byte entries while Capacity <= 65536, else 4
  Array Referrers;      // Column*: the reference columns (of any table) that refer to this table
  Array UniqueColumns;  // Column*: this table's columns with COL_UNIQUE, in column order
  FlagBlock FlagBlocks;
  TableIndex* Index;    // unique-key lookup, built on demand (table_index.cpp)
};

struct Column {
  TableNode Base;
  uint32_t Type;      // type word: low 6 bits the ParamType code
  FourCC RefTable;    // the referred table (COL_REFERENCE), else 0
  uint32_t BitIndex;  // bool columns: bit of the flag blocks, 8 per block
  size_t Rows;        // = the table's Capacity
  uint32_t Width;     // bytes per value: 1, 2, 4 ... ; 0 for texts and id lists
  Array Values;       // the cells: Width bytes each, or CodeWidth-byte codes; sparse: stored cells only
  Array SparseRows;   // COL_SPARSE: ascending row ids of the stored cells, SparseWidth bytes each
  Array Dictionary;   // COL_DICTIONARY: the distinct values
  uint32_t CodeWidth;    // 1, 2 or 4
  uint32_t SparseWidth;  // 2 while Rows <= 65536, else 4
  uint8_t Zero[16];      // read for absent and out-of-range cells; bool columns: the bytes 0 and 1
  size_t CacheRow;       // sparse lookup cache: the last row asked ...
  ptrdiff_t CachePos;    // ... and its position, or -1 when absent
  bool CacheValid;
  bool BitTaken;         // bool columns: BitIndex is marked in the flag blocks
  const ColumnOps* Ops;  // the representation's operations (column.h)
  FlagBlock* Bits;       // bool columns: the block holding BitIndex
};

static_assert(std::is_standard_layout_v<TableNode> && std::is_standard_layout_v<Database> &&
              std::is_standard_layout_v<Table> && std::is_standard_layout_v<Column> &&
              std::is_standard_layout_v<TableNodeVmt>);

extern const MetaEntry g_TableClasses[];

// A schema entry: {column FOURCC, type word, flags, referred table FOURCC};
// a list of them ends with a zero FOURCC.
struct SchemaEntry {
  FourCC Id;
  uint32_t Type;
  uint32_t Flags;
  FourCC RefTable;
};

// --- tables and columns ------------------------------------------------------

// The child table of that id, created and appended when absent; its
// NodeFlags become flags either way. NULL when it cannot be created.
Table* Table_GetTable(Database* database, FourCC id, uint32_t flags);
// NULL when absent (a zero id finds nothing).
Table* Table_FindTable(Database* database, FourCC id);
Column* Table_FindColumn(Table* table, FourCC id);
// The table a column belongs to and the database of a table (NULL when detached).
Table* Column_Table(const Column* column);
Database* Table_Database(const Table* table);

// Flags as the engine keeps them: bool columns drop COL_SPARSE and
// COL_DICTIONARY, texts and id lists always have COL_DICTIONARY, unique
// columns drop COL_SPARSE.
uint32_t Column_NormalizeFlags(uint32_t type, uint32_t flags);
// Whether a column can hold values of the type word's type, and their
// width (0 for texts and id lists; row references 2).
bool Column_TypeSupported(uint32_t type);

// The column of the entry: an existing column of that id whose type word,
// normalised flags and referred table equal the entry's is kept; otherwise
// a new column is appended, the old one's values carried over to it (id
// list to id list as bytes, any other pair through Table_GetText and
// Table_SetText) and the old one removed. NULL when out of memory or when
// the type is not supported.
Column* Table_AddColumn(Table* table, const SchemaEntry* entry);
// 1 when every entry (up to the zero FOURCC) was applied, 0 at the first failure.
int Table_ApplySchema(Table* table, const SchemaEntry* entries);

// --- rows ------------------------------------------------------------------------

// A free slot marked pending (the table grows when none is left), with
// every cell of sourceRow copied into it when sourceRow is not 0. 0 when
// out of memory.
uint32_t Table_NewRow(Table* table, uint32_t sourceRow);
// Pending -> live. ERR_INVALID_PARAM when the row is not pending; with
// checkUnique, ERR_DUPLICATE_KEY (the row stays pending) when a live row
// has the same unique key.
[[nodiscard]] ErrorCode Table_CommitRow(Table* table, uint32_t row, bool checkUnique);
// Copies every cell of the pending row over the live row and frees the
// pending row. ERR_INVALID_PARAM unless liveRow is live and pendingRow
// pending; with checkUnique, ERR_DUPLICATE_KEY when another live row has
// the pending row's key.
[[nodiscard]] ErrorCode Table_CommitReplace(Table* table, uint32_t liveRow, uint32_t pendingRow, bool checkUnique);
// 1 when table is not NULL, the id below Capacity and the row live, else 0.
int Table_IsLive(const Table* table, uint32_t id);
// Deletes a live row (nothing otherwise); withReferences first updates or
// deletes the rows that refer to it (COL_CASCADE, COL_DROP_EMPTY).
void Table_DeleteRow(Table* table, uint32_t row, bool withReferences);
// Frees a pending row (nothing otherwise): callers do so after a failed commit.
void Table_ReleaseRow(Table* table, uint32_t row);
// Frees every pending row and moves live rows down so that they occupy
// 1..LiveCount; ids change. Run before every save.
void Table_Compact(Table* table);
void Db_CompactAll(Database* database);
// The live row (not exclude) whose unique key equals row's, the lowest
// such id; 0 when none, or when the table has no unique columns.
uint32_t Table_FindDuplicate(Table* table, uint32_t row, uint32_t exclude);

// --- cells -------------------------------------------------------------------------
// Rows at or above the column's Rows are refused (ERR_INVALID_PARAM) or
// read as empty. Readers never fail.

// The value zero-extended from 1 or 2 bytes, or the 4-byte value; 0 for a
// NULL column, a row out of range or any other width.
uint32_t Table_GetInt(Column* column, uint32_t row);
// UTF-16 text of the cell (size in units, always terminated): texts
// converted from UTF-8, id lists as hexadecimal digits, bools as 0 or 1,
// row references as numbers, other types through the framework's printer.
void Table_GetText(Column* column, uint32_t row, char16_t* out, size_t size);
// The cell's bytes and their size (id list: its length; text: its length
// with the terminator; others: Width); valid until the column changes.
// Out of range: zero bytes and size 0.
const void* Table_GetData(Column* column, uint32_t row, size_t* size);
// Table_GetInt for row-reference columns, else 0.
uint32_t Table_GetRef(Column* column, uint32_t row);
// The id list (size rounded down to whole ids); other types give an empty Array.
[[nodiscard]] ErrorCode Table_GetIdList(Column* column, uint32_t row, Array* out);

// Bools store 1 for a non-zero value; widths 1 and 2 store the low 8 or 16
// bits, width 4 the value; any other width gives ERR_INVALID_DATA.
[[nodiscard]] ErrorCode Table_SetInt(Column* column, uint32_t row, uint32_t value);
// Texts store the text as UTF-8 (cut to 511 bytes at a character boundary;
// empty clears); id lists take pairs of hexadecimal digits (at most 512
// bytes; none clears); other types parse the text by their type word
// (bools and row references as numbers); a parse failure gives
// ERR_INVALID_DATA.
[[nodiscard]] ErrorCode Table_SetText(Column* column, uint32_t row, const char16_t* text);
// size 0 clears; ERR_INVALID_PARAM for NULL data with a size, or a size
// that differs from a non-zero Width.
[[nodiscard]] ErrorCode Table_SetData(Column* column, uint32_t row, const void* data, size_t size);
[[nodiscard]] ErrorCode Table_ClearCell(Column* column, uint32_t row);
// ERR_NOT_SUPPORTED for a column of another type.
[[nodiscard]] ErrorCode Table_SetRef(Column* column, uint32_t row, uint32_t id);
[[nodiscard]] ErrorCode Table_SetIdList(Column* column, uint32_t row, const Array* ids);

// --- library.db (db_file.cpp) ------------------------------------------------------

// Reading side of a load: the stream and what is known of the bytes left.
struct DbReader {
  Stream* Input;
  filepos_t Left;  // bytes left in the stream, -1 when unknown
  Database* Db;    // the database being loaded
  bool Complete;   // the database's end record was read
  bool Summed;     // the file checks each table with a CRC-32
  uint32_t Crc;    // CRC-32 of the bytes read since the current table began
};

// Third word of the header: files written now follow each table's bytes
// (its child record through its column list's end record) with their
// CRC-32 (zlib's), so that damage anywhere in a table is found; files of
// the first form, without the sums, still load (and are saved in the new
// form).
inline constexpr uint32_t DB_FORMAT_WORD = 257;
inline constexpr uint32_t DB_FORMAT_WORD_UNSUMMED = 256;

// Writes the header and the child list. The caller compacts first
// (Db_CompactAll). A failing write ends the save with its error.
[[nodiscard]] ErrorCode Db_Save(Database* database, Stream* stream);
// Reads the header and the child list into the database. ERR_READ for a
// short header, ERR_NOT_SUPPORTED for a header of another class (a plain
// 'DBIX' node takes any); an unknown format word, damaged contents and a
// table whose sum disagrees give ERR_INVALID_DATA, short
// arrays the stream's error. What was read before a failure stays; the
// child that failed is removed. *complete (may be NULL) tells whether the
// database's end record was reached.
[[nodiscard]] ErrorCode Db_Load(Database* database, Stream* stream, bool* complete);

// Child lists and payloads, as the file nests them.
[[nodiscard]] ErrorCode Table_SaveChildren(TableNode* node, Stream* stream);
[[nodiscard]] ErrorCode Table_LoadChildren(TableNode* node, DbReader* reader, bool* complete);
[[nodiscard]] ErrorCode Table_Save(TableNode* table, Stream* stream);
[[nodiscard]] ErrorCode Table_Load(TableNode* table, DbReader* reader);
[[nodiscard]] ErrorCode Table_SaveColumn(TableNode* column, Stream* stream);
[[nodiscard]] ErrorCode Table_LoadColumn(TableNode* column, DbReader* reader);
[[nodiscard]] ErrorCode Table_SaveArray(const Array* array, Stream* stream);
[[nodiscard]] ErrorCode Table_LoadArray(Array* array, DbReader* reader);
