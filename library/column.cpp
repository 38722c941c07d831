// Column set-up, widths, the choice of representation, the sparse wrapper
// and the operations as callers see them.
#include "library/column.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "library/column_store.h"

namespace {

// --- sparse wrapper: rows listed in SparseRows (IdT entries) map to cells ------

template <typename IdT>
const IdT* SparseIds(const Column* c) {
  // This points straight into the Array's storage, so take it afresh after an insertion or a
  // removal in SparseRows.
  return reinterpret_cast<const IdT*>(c->SparseRows.Begin);
}

// Position of row in SparseRows; found or where it would go.
template <typename IdT>
size_t SparseFind(const Column* c, size_t row, bool* found) {
  // Binary search, so SparseRows must stay strictly ascending. The ids are compared with row as
  // size_t: row 70000 against 2-byte ids lands at the end, not found, instead of wrapping to a
  // small id. With ids {3, 9}, row 5 gives position 1 and found false.
  const IdT* ids = SparseIds<IdT>(c);
  const size_t n = Array_Size(&c->SparseRows) / sizeof(IdT);
  const IdT* at = std::lower_bound(ids, ids + n, row, [](IdT id, size_t r) { return id < r; });
  *found = at != ids + n && *at == row;
  return static_cast<size_t>(at - ids);
}

// The cached lookup of the first row of comparisons.
template <typename IdT>
ptrdiff_t SparseCached(Column* c, size_t row) {
  // A sort compares the same first row many times in a row, so its position is kept, with -1 for
  // an absent row. Code that shifts SparseRows has to clear CacheValid, or the old position would
  // name another row's cell.
  if (c->CacheValid && c->CacheRow == row) return c->CachePos;
  bool found;
  const size_t pos = SparseFind<IdT>(c, row, &found);
  c->CacheRow = row;
  c->CachePos = found ? static_cast<ptrdiff_t>(pos) : -1;
  c->CacheValid = true;
  return c->CachePos;
}

// What an absent row reads as: a text still has its terminator, so its size is 1; a list has no
// bytes; other types give Width zero bytes.
const uint8_t* EmptyCell(Column* c, size_t* size) {
  *size = Column_IsText(c) ? 1 : Column_IsList(c) ? 0 : c->Width;
  return c->Zero;
}

// The store is indexed by the position in SparseRows, never by the row itself.
template <typename IdT>
const uint8_t* Sparse_Get(Column* c, size_t row, size_t* size) {
  bool found;
  const size_t pos = SparseFind<IdT>(c, row, &found);
  if (!found) return EmptyCell(c, size);
  return Column_Store(c)->Get(c, pos, size);
}

// Four cases: a stored cell is overwritten, or removed when the new value is empty; an absent row
// stays absent for an empty value, or gets an id and a cell. SparseRows and Values are parallel
// arrays, so both change at the same position and a failed step undoes the earlier ones.
template <typename IdT>
bool Sparse_Set(Column* c, size_t row, const void* data, size_t size) {
  const CellStore* store = Column_Store(c);
  const bool empty = Column_IsEmptyValue(c, data, size);
  bool found;
  const size_t pos = SparseFind<IdT>(c, row, &found);
  if (found) {
    if (!empty) return store->Set(c, pos, data, size);
    // The cell is cleared through the store first, so that a dictionary can let go of its entry;
    // removing the bytes alone would leave the entry held.
    if (!store->Set(c, pos, nullptr, 0)) return false;
    // The store's operations may have changed with the code width.
    const size_t cell = Column_CellBytes(c);
    Array_Remove(&c->Values, pos * cell, cell);
    Array_Remove(&c->SparseRows, pos * sizeof(IdT), sizeof(IdT));
    c->CacheValid = false;
    return true;
  }
  if (empty) return true;
  // A value copied from another stored cell moves with the insertion below.
  uint8_t copy[sizeof(c->Zero)];
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (bytes >= c->Values.Begin && bytes < c->Values.End && size <= sizeof(copy)) {
    std::memcpy(copy, bytes, size);
    data = copy;
  }
  const size_t cell = Column_CellBytes(c);
  const IdT id = static_cast<IdT>(row);
  // The id goes in before the cell. If the cell then finds no room, the id is taken out again,
  // since the number of ids is also the number of cells.
  if (!Array_Insert(&c->SparseRows, pos * sizeof(IdT), &id, sizeof(IdT), 0)) return false;
  if (!Array_Insert(&c->Values, pos * cell, nullptr, cell, 0)) {
    Array_Remove(&c->SparseRows, pos * sizeof(IdT), sizeof(IdT));
    return false;
  }
  // Zero bytes are the empty value, or code 0 in a dictionary column, so the Set below replaces an
  // empty cell and not leftover bytes it could take for a held code.
  std::memset(c->Values.Begin + pos * cell, 0, cell);
  c->CacheValid = false;
  if (store->Set(c, pos, data, size)) return true;
  // Set may have changed the code width before it failed, so the cell size is read again; the old
  // size would cut at the wrong offset.
  const size_t now = Column_CellBytes(c);
  Array_Remove(&c->Values, pos * now, now);
  Array_Remove(&c->SparseRows, pos * sizeof(IdT), sizeof(IdT));
  return false;
}

// Absent rows first; two absent rows are equal.
template <typename IdT>
int Sparse_Compare(Column* c, size_t a, size_t b) {
  // Only row a goes through the cache, so a sort gains from it when it keeps a fixed and varies b.
  const ptrdiff_t pa = SparseCached<IdT>(c, a);
  bool found;
  const size_t pb = SparseFind<IdT>(c, b, &found);
  if (pa < 0) return found ? -1 : 0;
  if (!found) return 1;
  return Column_Store(c)->Compare(c, static_cast<size_t>(pa), pb);
}

// The filter of every representation: an empty list gets every matching
// slot, a given list keeps its matching ids in order; match answers for a
// row (rows out of range hold the empty value).
template <typename MatchRow>
ErrorCode FilterRows(Column* c, Array* ids, MatchRow match) {
  // An empty list stands for all rows, so a caller chaining filters must stop once a list has been
  // emptied: passed on, it would be filled again from the whole table.
  if (Array_Size(ids) == 0) {
    for (size_t row = 0; row < c->Rows; ++row) {
      if (!match(row)) continue;
      const auto id = static_cast<uint32_t>(row);
      // On failure ids keeps the matches appended so far.
      if (!Array_Append(ids, &id, sizeof(id), 0)) return ERR_OUT_OF_MEMORY;
    }
    return ERR_NONE;
  }
  // Filtered in place: kept never passes i, so no unread id is overwritten. {4, 7, 9} with 7
  // failing becomes {4, 9}, and the shrink below drops the last 4 bytes.
  uint32_t* list = Array_Data<uint32_t>(ids);
  size_t kept = 0;
  for (size_t i = 0, n = Array_Count<uint32_t>(ids); i < n; ++i)
    if (match(list[i])) list[kept++] = list[i];
  Array_Shrink(ids, Array_Size(ids) - kept * sizeof(uint32_t));
  return ERR_NONE;
}

// The zero value is tested once; stored cells through the store beneath.
// Rows come in ascending order, so a cursor walks SparseRows beside them
// (searching again only when a row comes before the last one); when the
// empty value fails and every slot is asked for, only the stored cells
// are visited.
template <typename IdT>
ErrorCode Sparse_Filter(Column* c, Array* ids, const CellTest* test) {
  const CellStore* store = Column_Store(c);
  FilterScratch scratch;
  // Prepare runs once per filter and fills the scratch that the Match and MatchEmpty calls share.
  if (!store->Prepare(c, test, &scratch)) return ERR_OUT_OF_MEMORY;
  const bool zero = store->MatchEmpty(c, test, &scratch);
  const IdT* stored = SparseIds<IdT>(c);
  const size_t count = Array_Size(&c->SparseRows) / sizeof(IdT);
  if (Array_Size(ids) == 0 && !zero) {
    for (size_t pos = 0; pos < count; ++pos) {
      if (!store->Match(c, pos, test, &scratch)) continue;
      const uint32_t id = stored[pos];
      if (!Array_Append(ids, &id, sizeof(id), 0)) return ERR_OUT_OF_MEMORY;
    }
    return ERR_NONE;
  }
  // next is the first stored position not yet passed, last the previous row asked for. With stored
  // rows {2, 5, 9} and ids 5, 9, 2, the cursor goes to 1, then to 2, and the step back to row 2
  // searches again and gives 0.
  size_t next = 0, last = 0;
  return FilterRows(c, ids, [&](size_t row) {
    // Answered before last is touched, so an id out of range does not disturb the cursor.
    if (row >= c->Rows) return zero;
    if (row < last) {
      bool ignored;
      // Whether the row was found does not matter: the insertion position is the right place to
      // resume in either case.
      next = SparseFind<IdT>(c, row, &ignored);
    }
    last = row;
    while (next < count && stored[next] < row) ++next;
    return next < count && stored[next] == row ? store->Match(c, next, test, &scratch) : zero;
  });
}

// --- direct columns: the cell is the row -------------------------------------------

const uint8_t* Direct_Get(Column* c, size_t row, size_t* size) { return Column_Store(c)->Get(c, row, size); }
bool Direct_Set(Column* c, size_t row, const void* data, size_t size) {
  return Column_Store(c)->Set(c, row, data, size);
}
int Direct_Compare(Column* c, size_t a, size_t b) { return Column_Store(c)->Compare(c, a, b); }

ErrorCode Direct_Filter(Column* c, Array* ids, const CellTest* test) {
  const CellStore* store = Column_Store(c);
  FilterScratch scratch;
  if (!store->Prepare(c, test, &scratch)) return ERR_OUT_OF_MEMORY;
  // Rows at or above Rows can come only from a list the caller gave, since the walk over all slots
  // stops at Rows.
  return FilterRows(c, ids, [&](size_t row) {
    return row < c->Rows ? store->Match(c, row, test, &scratch) : store->MatchEmpty(c, test, &scratch);
  });
}

// The initialisers are positional and must follow the member order of ColumnOps: get, set,
// compare, filter.
constexpr ColumnOps kDirectOps{Direct_Get, Direct_Set, Direct_Compare, Direct_Filter};
template <typename IdT>
constexpr ColumnOps kSparseOps{Sparse_Get<IdT>, Sparse_Set<IdT>, Sparse_Compare<IdT>, Sparse_Filter<IdT>};

// Every (store, wrapper) pair, built once.
struct OpsTables {
  // [store][wrapper]: stores 0 bit, 1 plain, 2..4 fixed by code width,
  // 5..7 list, 8..10 text; wrappers direct, sparse 2-byte ids, sparse 4-byte ids.
  ColumnOpsEx Table[11][3];
  // The order of the stores must agree with the indices computed in Column_SelectOps, where the
  // dictionary kinds start at 2, 5 and 8 and CodeSlot adds 0 to 2.
  OpsTables() {
    const CellStore* stores[11] = {&g_BitStore,         &g_PlainStore,       FixedDict_Store(1), FixedDict_Store(2),
                                   FixedDict_Store(4),  ListDict_Store(1),   ListDict_Store(2),  ListDict_Store(4),
                                   TextDict_Store(1),   TextDict_Store(2),   TextDict_Store(4)};
    for (int s = 0; s < 11; ++s) {
      Table[s][0] = {kDirectOps, stores[s]};
      Table[s][1] = {kSparseOps<uint16_t>, stores[s]};
      Table[s][2] = {kSparseOps<uint32_t>, stores[s]};
    }
  }
};

int CodeSlot(uint32_t codeWidth) { return codeWidth == 1 ? 0 : codeWidth == 2 ? 1 : 2; }

}  // namespace

// --- widths and kinds ---------------------------------------------------------

bool Column_ValueWidth(uint32_t type, uint32_t* width) {
  // Width 0 marks values of varying length, which have no size of their own in a cell. A row
  // reference starts at 2 bytes and is widened by Column_SetRefWidth.
  uint32_t w;
  switch (Type_Code(type)) {
    case TYPE_BOOL: case TYPE_INT8: w = 1; break;
    case TYPE_INT16: case COLTYPE_REF: w = 2; break;
    case TYPE_INT: case TYPE_RGB: case TYPE_FOURCC: case TYPE_TICK: case TYPE_NUMBER: case TYPE_BIT:
    case 28: case 33: case 34: case TYPE_FIXED:
      w = 4;
      break;
    case TYPE_FRACTION: case TYPE_POINT: case TYPE_FILEPOS: case 17: case TYPE_INT64: case 29: w = 8; break;
    case TYPE_RECT: case 35: w = 16; break;
    case TYPE_STRING: case TYPE_BINARY: w = 0; break;
    default: return false;  // pointers, nodes, pins, expressions and other memory-only types
  }
  // width may be null when only the yes or no is wanted, as in Column_TypeSupported.
  if (width) *width = w;
  return true;
}

bool Column_TypeSupported(uint32_t type) { return Column_ValueWidth(type, nullptr); }

bool Column_IsBool(const Column* c) { return Type_Code(c->Type) == TYPE_BOOL; }
bool Column_IsText(const Column* c) { return Type_Code(c->Type) == TYPE_STRING; }
bool Column_IsList(const Column* c) { return Type_Code(c->Type) == TYPE_BINARY; }
bool Column_IsDictionary(const Column* c) { return (c->Base.NodeFlags & COL_DICTIONARY) != 0; }
bool Column_IsSparse(const Column* c) { return (c->Base.NodeFlags & COL_SPARSE) != 0; }

size_t Column_UnitSize(const Column* c) { return Column_IsText(c) || Column_IsList(c) ? 4 : c->Width; }

// The limits are inclusive because codes count from 0: 256 units have 255 as their highest index,
// which fits one byte, while 257 units need two.
uint32_t Column_CodeWidthFor(size_t units) { return units <= 256 ? 1 : units <= 65536 ? 2 : 4; }

// Direct bool columns count no cells because their bits live in the rows' flag blocks, not in
// Values. The sparse test comes first, so a sparse column of any type counts its listed rows.
size_t Column_CellCount(const Column* c) {
  if (Column_IsSparse(c)) return Array_Size(&c->SparseRows) / c->SparseWidth;
  return Column_IsBool(c) ? 0 : c->Rows;
}

// Converts n packed unsigned numbers in place. The array must hold exactly these n, and when
// narrowing, the caller must know that they fit.
bool Array_ConvertWidth(Array* array, size_t n, size_t from, size_t to) {
  if (from == to || n == 0) return true;
  if (to > from) {
    if (!Array_Resize(array, n * to, 0)) return false;
    // Widening runs from the last element down. From 1 to 2 bytes with n = 3, element 2 moves from
    // byte 2 to bytes 4 and 5 first; going upwards, element 0 would overwrite element 1 before it
    // was read. Narrowing below runs upwards for the mirrored reason.
    for (size_t i = n; i-- > 0;) StoreUnsigned(array->Begin + i * to, to, LoadUnsigned(array->Begin + i * from, from));
  } else {
    for (size_t i = 0; i < n; ++i) StoreUnsigned(array->Begin + i * to, to, LoadUnsigned(array->Begin + i * from, from));
    Array_Shrink(array, n * (from - to));
  }
  return true;
}

// Compares unsigned little-endian numbers from the most significant byte down: {0, 1} is 256 and
// sorts after {255, 0}, which is 255.
int CompareMagnitude(const uint8_t* a, const uint8_t* b, size_t width) {
  for (size_t i = width; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Decides by bytes: a text is empty when its first byte is the terminator, whatever its size, a
// list only when it has no bytes, and other values when all their bytes are zero. Sparse_Set
// relies on this to choose between storing and dropping a cell.
bool Column_IsEmptyValue(const Column* c, const void* data, size_t size) {
  if (!data) return true;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (Column_IsText(c)) return size == 0 || bytes[0] == 0;
  if (Column_IsList(c)) return size == 0;
  for (size_t i = 0; i < size; ++i)
    if (bytes[i]) return false;
  return true;
}

bool Column_ChangeCodeWidth(Column* c, uint32_t width) {
  if (width == c->CodeWidth) return true;
  // The codes keep their values and only their size changes. CodeWidth and the operations follow
  // once the conversion has succeeded, since operations for another width would read the cells
  // wrongly.
  if (!Array_ConvertWidth(&c->Values, Column_CellCount(c), c->CodeWidth, width)) return false;
  c->CodeWidth = width;
  Column_SelectOps(c);
  return true;
}

void Column_SelectOps(Column* c) {
  // Built on the first call and shared by all columns; Ops points into this table, so a column
  // never owns or frees it.
  static const OpsTables tables;
  int store;
  if (Column_IsBool(c)) store = 0;
  else if (!Column_IsDictionary(c)) store = 1;
  else if (Column_IsText(c)) store = 8 + CodeSlot(c->CodeWidth);
  else if (Column_IsList(c)) store = 5 + CodeSlot(c->CodeWidth);
  else store = 2 + CodeSlot(c->CodeWidth);
  const int wrapper = !Column_IsSparse(c) ? 0 : c->SparseWidth == 2 ? 1 : 2;
  c->Ops = &tables.Table[store][wrapper].Ops;
  c->CacheValid = false;
}

// --- set-up and sizes ------------------------------------------------------------

bool Column_Setup(Column* c, size_t rows) {
  // Earlier contents are dropped first, so a column can be set up again; they are gone even when
  // the type is then refused.
  Column_FreeStorage(c);
  uint32_t width = 0;
  if (!Column_ValueWidth(c->Type, &width)) return false;
  // A row reference keeps the width its caller chose from the referred table.
  if (Type_Code(c->Type) == COLTYPE_REF && c->Width == 4) width = 4;
  c->Width = width;
  c->Rows = rows;
  c->CodeWidth = 1;
  c->SparseWidth = rows > WIDE_ROW_LIMIT ? 4 : 2;
  std::memset(c->Zero, 0, sizeof(c->Zero));
  // Byte 0 stays zero, as EmptyCell hands out that byte for an empty bool.
  if (Column_IsBool(c)) c->Zero[1] = 1;
  if (Column_IsDictionary(c)) {
    static const uint8_t kNullText[4] = {0, 4, 0, 0};
    static const uint8_t kZeros[16] = {};
    const uint8_t* first = Column_IsText(c) ? kNullText : kZeros;
    // Entry 0 must exist before any cell does: it gives code 0 its meaning as the empty value, so
    // zeroing Values below makes every row empty. The 16 zero bytes cover the widest unit, since
    // no type is wider than 16.
    if (!Array_Append(&c->Dictionary, first, Column_UnitSize(c), 0)) return false;
  }
  // Bool columns use the flag blocks, and a sparse column starts with no stored rows, so neither
  // needs cells here.
  if (!Column_IsBool(c) && !Column_IsSparse(c)) {
    const size_t bytes = rows * Column_CellBytes(c);
    if (!Array_Resize(&c->Values, bytes, 0)) {
      Column_FreeStorage(c);
      return false;
    }
    if (bytes) std::memset(c->Values.Begin, 0, bytes);
  }
  Column_SelectOps(c);
  return true;
}

// Type, widths, Rows and Ops keep their old values, so the column must pass through Column_Setup
// before its cells are used again.
void Column_FreeStorage(Column* c) {
  Array_Free(&c->Values);
  Array_Free(&c->SparseRows);
  Array_Free(&c->Dictionary);
  c->CacheValid = false;
}

bool Column_Resize(Column* c, size_t rows) {
  if (Column_IsBool(c)) {
    c->Rows = rows;
    return true;
  }
  // Cells that go are emptied first, so their dictionary entries go too.
  for (size_t row = rows; row < c->Rows; ++row) {
    size_t size;
    // Ops is read anew on each round, because clearing a cell can change the code width and with
    // it the operations. If a Set fails, the rows already cleared stay cleared and Rows keeps its
    // old value.
    const uint8_t* data = c->Ops->Get(c, row, &size);
    if (!Column_IsEmptyValue(c, data, size) && !c->Ops->Set(c, row, nullptr, 0)) return false;
  }
  if (Column_IsSparse(c)) {
    // The ids at or above rows were removed by the loop, so those left fit the width chosen for
    // the new count.
    const uint32_t width = rows > WIDE_ROW_LIMIT ? 4 : 2;
    if (!Array_ConvertWidth(&c->SparseRows, Column_CellCount(c), c->SparseWidth, width)) return false;
    c->SparseWidth = width;
    c->Rows = rows;
    Column_SelectOps(c);
    return true;
  }
  // Taken only after the loop, which may have changed the code width.
  const size_t cell = Column_CellBytes(c);
  const size_t old = Array_Size(&c->Values);
  if (!Array_Resize(&c->Values, rows * cell, 0)) return false;
  if (rows * cell > old) std::memset(c->Values.Begin + old, 0, rows * cell - old);
  c->Rows = rows;
  c->CacheValid = false;
  return true;
}

bool Column_SetRefWidth(Column* c, uint32_t width) {
  if (Type_Code(c->Type) != COLTYPE_REF || c->Width == width) return true;
  if (Column_IsDictionary(c)) {
    // Fixed dictionary of row ids: entries change width, codes stay.
    const size_t units = Array_Size(&c->Dictionary) / c->Width;
    if (!Array_ConvertWidth(&c->Dictionary, units, c->Width, width)) return false;
  } else if (!Array_ConvertWidth(&c->Values, Column_CellCount(c), c->Width, width)) {
    return false;
  }
  // Set last, because the conversions above need the old width and a failed one must leave the
  // column as it was.
  c->Width = width;
  Column_SelectOps(c);
  return true;
}

// --- the operations ------------------------------------------------------------------

const uint8_t* Column_Get(Column* c, size_t row, size_t* size) {
  // The size is 0 even for texts, unlike an absent row of a sparse text column, which reports its
  // terminator as 1.
  if (row >= c->Rows) {
    *size = 0;
    return c->Zero;
  }
  return c->Ops->Get(c, row, size);
}

bool Column_Set(Column* c, size_t row, const void* data, size_t size) {
  return row < c->Rows && c->Ops->Set(c, row, data, size);
}

int Column_Compare(Column* c, size_t a, size_t b) {
  const bool inA = a < c->Rows, inB = b < c->Rows;
  if (inA && inB) return c->Ops->Compare(c, a, b);
  // Rows out of range hold the empty value: they sort with the empty cells.
  size_t size;
  if (!inA && !inB) return 0;
  const size_t row = inA ? a : b;
  const uint8_t* data = c->Ops->Get(c, row, &size);
  // 0 for an empty cell and 1 for a filled one. A filled row a against a row b out of range gives
  // 1, the other way round -1, and an empty cell ties with a missing row.
  const int empty = Column_IsEmptyValue(c, data, size) ? 0 : 1;
  return inA ? empty : -empty;
}

ErrorCode Column_Filter(Column* c, Array* ids, const CellTest* test) { return c->Ops->Filter(c, ids, test); }

void Column_ResetCache(Column* c) { c->CacheValid = false; }

void Column_SparseCells(const Column* c, const uint32_t* rows, size_t n, int32_t* cells) {
  for (size_t i = 0; i < n; ++i) {
    bool found = false;
    // Rows out of range skip the search and leave found false. With SparseRows {4, 10}, asking for
    // rows 10 and 5 gives cells 1 and -1. The answers hold until a cell is inserted or removed.
    const size_t pos = rows[i] >= c->Rows      ? 0
                       : c->SparseWidth == 2 ? SparseFind<uint16_t>(c, rows[i], &found)
                                             : SparseFind<uint32_t>(c, rows[i], &found);
    cells[i] = found ? static_cast<int32_t>(pos) : -1;
  }
}

// --- compaction's moves ----------------------------------------------------------------

namespace {

// Moves the code without touching the dictionary: the text is held by one cell before and after.
template <typename IdT>
bool MoveSparseCode(Column* c, size_t to, size_t from) {
  bool present, taken;
  const size_t at = SparseFind<IdT>(c, from, &present);
  (void)SparseFind<IdT>(c, to, &taken);
  if (taken) return false;
  if (!present) return true;  // both empty
  const size_t w = c->CodeWidth;
  uint8_t code[4];
  std::memcpy(code, c->Values.Begin + at * w, w);
  Array_Remove(&c->Values, at * w, w);
  Array_Remove(&c->SparseRows, at * sizeof(IdT), sizeof(IdT));
  // Searched again because the removal may have shifted the place. With rows {3, 8, 12} and a move
  // from 3 to 10, the position was 2 before and is 1 now.
  const size_t into = SparseFind<IdT>(c, to, &taken);
  const IdT id = static_cast<IdT>(to);
  // Room for one cell was just freed: these inserts do not allocate.
  (void)Array_Insert(&c->SparseRows, into * sizeof(IdT), &id, sizeof(IdT), 0);
  (void)Array_Insert(&c->Values, into * w, code, w, 0);
  c->CacheValid = false;
  return true;
}

// Stored cells whose rows moved (target[row] != 0) take their new rows:
// the ones above limit are the moved ones, sorted apart and merged back
// into the cells that stay.
template <typename IdT>
bool RenumberSparse(Column* c, const uint32_t* target, size_t limit) {
  auto* ids = reinterpret_cast<IdT*>(c->SparseRows.Begin);
  const size_t n = Array_Size(&c->SparseRows) / sizeof(IdT), w = Column_CellBytes(c);
  const size_t k = static_cast<size_t>(std::upper_bound(ids, ids + n, limit) - ids);
  std::vector<std::pair<uint32_t, size_t>> tail;
  std::vector<uint8_t> cells;
  // All memory is taken before the first write, so a failure changes nothing. The cells above
  // limit are copied because the merge writes over their old places.
  try {
    tail.reserve(n - k);
    cells.assign(c->Values.Begin + k * w, c->Values.Begin + n * w);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A target of 0 means the row keeps its number. The second member remembers where the cell lies
  // in the copy, so sorting by new row does not lose its bytes.
  for (size_t i = k; i < n; ++i) tail.push_back({target[ids[i]] ? target[ids[i]] : ids[i], i - k});
  std::sort(tail.begin(), tail.end());
  // Merged from the back, with out - i equal to the moved cells still to place, so no unread
  // staying cell is overwritten. With ids {1, 4, 8, 9}, limit 5 and only 8 going to 2, 9 is placed
  // first, 4 shifts up two places, 2 goes in below it, and the result is {1, 2, 4, 9}.
  size_t out = n, i = k;
  for (size_t j = tail.size(); j-- > 0;) {
    while (i > 0 && ids[i - 1] > tail[j].first) {
      --i, --out;
      ids[out] = ids[i];
      std::memmove(c->Values.Begin + out * w, c->Values.Begin + i * w, w);
    }
    --out;
    ids[out] = static_cast<IdT>(tail[j].first);
    std::memcpy(c->Values.Begin + out * w, cells.data() + tail[j].second * w, w);
  }
  c->CacheValid = false;
  return true;
}

}  // namespace

bool Column_RenumberSparse(Column* c, const uint32_t* target, size_t limit) {
  if (!Column_IsSparse(c)) return false;
  return c->SparseWidth == 2 ? RenumberSparse<uint16_t>(c, target, limit) : RenumberSparse<uint32_t>(c, target, limit);
}

bool Column_MoveText(Column* c, size_t to, size_t from) {
  if (!Column_IsText(c) || to >= c->Rows || from >= c->Rows) return false;
  if (Column_IsSparse(c))
    return c->SparseWidth == 2 ? MoveSparseCode<uint16_t>(c, to, from) : MoveSparseCode<uint32_t>(c, to, from);
  const size_t w = c->CodeWidth;
  uint8_t* target = c->Values.Begin + to * w;
  uint8_t* source = c->Values.Begin + from * w;
  // A code other than 0 means that the target already holds a text.
  if (LoadUnsigned(target, w)) return false;
  std::memcpy(target, source, w);
  // Code 0 empties the source; its hold on the dictionary entry has passed to the target, so the
  // store is not asked to release it.
  std::memset(source, 0, w);
  return true;
}
