// Queries over a table: a flat array of 32-bit words naming a set of rows
// (QueryTokens), and sort keys. The library's own code builds queries in
// memory; smart lists keep theirs in the database (LIVL's QURY and QRST
// cells), so the word layout is stored data: little-endian words, FOURCCs
// with their first character in the low byte.
//
// Sets (rows of the queried table T):
//   'ALL_'                      every row slot of T
//   'NONE'                      no row
//   'LIST' n id1 .. idn         the ids below T's Capacity, ascending, each once
//   'SAND' set .. 'SEND'        rows in every member; 'SAND' 'SEND' is no row
//   'SOR_' set .. 'SEND'        rows in any member; 'SOR_' 'SEND' is every row
//   'JOIN' U C set              the set over table U; every row id of T that
//                               C (a column of U referring to T) holds in those rows
//   'FLD_' C condition          the rows whose cell in column C satisfies it
// Conditions (on the cell of the 'FLD_' column):
//   '1___' '0___'               always, never
//   'AND_' cond .. 'END_'       all true (an empty group is true)
//   'OR__' cond .. 'END_'       some true (an empty group is false)
//   'NOT_' cond
//   'EQ__' 'LS__' 'GT__' num    the cell's number =, <, > num; num is 'INT_' n
//                               or 'NOW_' (the date when the query runs);
//                               unsigned, on columns of 1, 2 or 4 bytes (bools 0 or 1)
//   'IS__' 'STAR' 'CONT' str    the text equals, starts with, contains str,
//                               compared after the library's fold (text_fold.h);
//                               str is 'STR_' and the UTF-8 text with its
//                               terminator, zero-padded to whole words (at most 512 bytes)
//   'SELE' 'ALL_'               a reference column holds a row (a non-zero id)
//   'SELE' set                  it holds a row of that set of its referred table
//
// Stored queries are read as untrusted data: every operand is checked
// against the end of the words, texts must end within 512 bytes, groups
// must be closed, and at most QUERY_MAX_DEPTH groups may be open at once
// (each of 'SAND', 'SOR_', 'JOIN', 'AND_', 'OR__', 'NOT_' and 'SELE' with
// a set opens one). Anything else answers ERR_INVALID_PARAM.
//
// Sort keys: {column FOURCC, flags} pairs; bit 0 descending; bit 1 of the
// first pair: distinct (rows equal on every key to the row before them are
// dropped). The keys end at a zero FOURCC or at keyCount. Locking: the
// callers hold the library's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/runtime/array.h"
#include "library/column.h"
#include "library/table.h"

// Set tokens.
inline constexpr FourCC QUERY_ALL = FOURCC("ALL_");
inline constexpr FourCC QUERY_NONE = FOURCC("NONE");
inline constexpr FourCC QUERY_LIST = FOURCC("LIST");
inline constexpr FourCC QUERY_SAND = FOURCC("SAND");
inline constexpr FourCC QUERY_SOR = FOURCC("SOR_");
inline constexpr FourCC QUERY_SEND = FOURCC("SEND");
inline constexpr FourCC QUERY_JOIN = FOURCC("JOIN");
inline constexpr FourCC QUERY_FIELD = FOURCC("FLD_");
// Condition tokens and operands.
inline constexpr FourCC QUERY_TRUE = FOURCC("1___");
inline constexpr FourCC QUERY_FALSE = FOURCC("0___");
inline constexpr FourCC QUERY_AND = FOURCC("AND_");
inline constexpr FourCC QUERY_OR = FOURCC("OR__");
inline constexpr FourCC QUERY_END = FOURCC("END_");
inline constexpr FourCC QUERY_NOT = FOURCC("NOT_");
inline constexpr FourCC QUERY_EQ = FOURCC("EQ__");
inline constexpr FourCC QUERY_LS = FOURCC("LS__");
inline constexpr FourCC QUERY_GT = FOURCC("GT__");
inline constexpr FourCC QUERY_IS = FOURCC("IS__");
inline constexpr FourCC QUERY_STARTS = FOURCC("STAR");
inline constexpr FourCC QUERY_CONTAINS = FOURCC("CONT");
inline constexpr FourCC QUERY_SELECT = FOURCC("SELE");
inline constexpr FourCC QUERY_INT = FOURCC("INT_");
inline constexpr FourCC QUERY_NOW = FOURCC("NOW_");
inline constexpr FourCC QUERY_STR = FOURCC("STR_");

inline constexpr size_t QUERY_TEXT_BYTES = 512;  // a 'STR_' operand with its terminator
inline constexpr unsigned QUERY_MAX_DEPTH = 32;  // groups open at once

struct SortKey {
  FourCC Column;
  uint32_t Flags;
};
inline constexpr uint32_t SORT_DESCENDING = 0x01;
inline constexpr uint32_t SORT_DISTINCT = 0x02;  // first key only

// Where the evaluator stands in the words of a query.
struct QueryCursor {
  const uint32_t* Tokens;
  size_t Count;
  size_t Pos;
  unsigned Depth;  // groups open
};

// A compiled condition: the test a column filter runs (column.h) and the
// program behind it. Freed by Query_FreeCondition.
struct QueryCondition {
  CellTest Test;
  void* Program;
};

// The rows of table that the set expression at the start of tokens names
// (NULL or no tokens: 'ALL_'; words after the first whole expression are
// ignored), without the rows that are not live, sorted by keys (none: in
// ascending id order). ids receives 32-bit row ids. When the query cannot
// be run (a damaged or unknown token, a missing column or table: see the
// top of this file) the answer is its error and ids is left empty, so a
// broken stored query lists nothing. ERR_INVALID_PARAM for a NULL table or ids.
ErrorCode Table_Query(Table* table, Array* ids, const uint32_t* tokens, size_t tokenCount, const SortKey* keys,
                      size_t keyCount);
// Sorts 32-bit row ids by the keys up to the first one whose column the
// table lacks (none usable: the order stays). Rows equal on every key keep
// their relative order. ERR_OUT_OF_MEMORY when scratch memory runs out.
ErrorCode Table_SortIds(Table* table, Array* ids, const SortKey* keys, size_t keyCount);

// Builders: each appends to a token Array and answers 1, or 0 when memory
// runs out. Query_AddString converts the text to UTF-8 (cut at a character
// boundary to fit 512 bytes with its terminator) and pads it to whole words.
int Query_AddToken(Array* tokens, FourCC token);
int Query_AddList(Array* tokens, uint32_t id);  // 'LIST' 1 id
int Query_AddField(Array* tokens, FourCC column);  // 'FLD_' column
int Query_AddInt(Array* tokens, uint32_t n);  // 'INT_' n
int Query_AddString(Array* tokens, const char16_t* text);  // 'STR_' text

// The evaluator: the set at the cursor over table, into ids (ascending,
// unique). Fresh (narrowing false) makes a new list; narrowing keeps only
// the ids of the list given. The cursor moves past the set.
ErrorCode Query_EvalSet(Table* table, QueryCursor* cursor, Array* ids, bool narrowing);
// Compiles the condition at the cursor for column (which belongs to a
// table of a database, for 'SELE'). The cursor moves past it.
ErrorCode Query_CompileCondition(Column* column, QueryCursor* cursor, QueryCondition* out);
void Query_FreeCondition(QueryCondition* condition);
