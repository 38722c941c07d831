// Rows: capacity, the free stack, commits, cascading deletes and compaction.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "library/column_store.h"
#include "library/table_internal.h"

namespace {

uint32_t FreeAt(const Table* t, size_t i) {
  return LoadUnsigned(t->FreeRows.Begin + i * Table_FreeWidth(t->Capacity), Table_FreeWidth(t->Capacity));
}
void SetFreeAt(Table* t, size_t i, uint32_t row) {
  StoreUnsigned(t->FreeRows.Begin + i * Table_FreeWidth(t->Capacity), Table_FreeWidth(t->Capacity), row);
}

// Growth step: 64 rows, doubled while 8 x step <= capacity, at most 2048.
size_t GrowthStep(size_t capacity) {
  size_t step = TABLE_GROW_MIN;
  while (step < TABLE_GROW_MAX && 8 * step <= capacity) step *= 2;
  return step;
}

// Changes the capacity to m: the free stack (with room for reserve more
// entries), the flag blocks, the columns and the reference width of the
// columns that refer to the table. Shrinking never fails, so a failed growth is
// undone by shrinking back.
bool Resize(Table* t, size_t m, size_t reserve) {
  const size_t oldWidth = Table_FreeWidth(t->Capacity), newWidth = Table_FreeWidth(m);
  const size_t count = Array_Size(&t->FreeRows) / oldWidth;
  if (!Array_ConvertWidth(&t->FreeRows, count, oldWidth, newWidth)) return false;
  if (!Array_Reserve(&t->FreeRows, (count + reserve) * newWidth, 0)) {
    (void)Array_ConvertWidth(&t->FreeRows, count, newWidth, oldWidth);
    return false;
  }
  t->Capacity = m;
  for (FlagBlock* block = &t->FlagBlocks; block; block = block->Next) {
    const size_t old = Array_Size(&block->Bytes);
    if (!Array_Resize(&block->Bytes, m, 0)) return false;
    if (m > old) std::memset(block->Bytes.Begin + old, 0, m - old);
  }
  for (Column* c = Table_FirstColumn(t); c; c = Column_Next(c))
    if (!Column_Resize(c, m)) return false;
  for (Column* c : std::vector<Column*>(Array_Data<Column*>(&t->Referrers),
                                        Array_Data<Column*>(&t->Referrers) + Array_Count<Column*>(&t->Referrers)))
    if (!Column_SetRefWidth(c, Table_RefWidth(t))) return false;
  return true;
}

// Whether a referring cell holds the id, and the cell with every
// occurrence replaced (replace) or removed (replace == 0).
bool ListHolds(Column* c, uint32_t row, uint32_t id, uint32_t replace, std::vector<uint8_t>* rewritten) {
  size_t size;
  const uint8_t* data = Column_Get(c, row, &size);
  const size_t n = size / 4;
  bool holds = false;
  for (size_t i = 0; i < n && !holds; ++i) holds = LoadUnsigned(data + 4 * i, 4) == id;
  if (!holds) return false;
  rewritten->clear();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = LoadUnsigned(data + 4 * i, 4);
    if (v != id) rewritten->insert(rewritten->end(), data + 4 * i, data + 4 * i + 4);
    else if (replace) rewritten->insert(rewritten->end(), reinterpret_cast<const uint8_t*>(&replace),
                                        reinterpret_cast<const uint8_t*>(&replace) + 4);
  }
  rewritten->insert(rewritten->end(), data + 4 * n, data + size);  // bytes after the last whole id
  return true;
}

bool SetRefValue(Column* c, uint32_t row, uint32_t value) {
  uint8_t bytes[4];
  StoreUnsigned(bytes, c->Width, value);
  return Cell_Set(c, row, bytes, c->Width);
}

// Live -> pending, the first step of a deletion.
void StopLive(Table* t, uint32_t row) {
  Table_Touch(t);
  Index_Remove(t, row);
  uint8_t& state = Table_States(t)[row];
  state = static_cast<uint8_t>((state & ~ROW_STATE_BITS) | ROW_PENDING);
  --t->LiveCount;
}

bool IsLiveRow(const Table* t, size_t row) { return Table_State(t, row) & ROW_LIVE; }

}  // namespace

// --- capacity and the free stack --------------------------------------------------

bool Table_SetCapacity(Table* t, size_t m) {
  const size_t n = t->Capacity;
  if (m == n) return true;
  const size_t first = std::max<size_t>(n, 1);
  const size_t added = m > first ? m - first : 0;
  if (!Resize(t, m, added)) {
    (void)Resize(t, n, 0);
    return false;
  }
  for (size_t row = m; row-- > first;) (void)Table_PushFree(t, static_cast<uint32_t>(row));  // room reserved
  return true;
}

bool Table_PushFree(Table* t, uint32_t row) {
  uint8_t bytes[4];
  const size_t width = Table_FreeWidth(t->Capacity);
  StoreUnsigned(bytes, width, row);
  return Array_Append(&t->FreeRows, bytes, width, 0);
}

void Table_FreeRow(Table* t, uint32_t row) {
  for (Column* c = Table_FirstColumn(t); c; c = Column_Next(c)) (void)Cell_Set(c, row, nullptr, 0);
  Table_States(t)[row] = 0;
  (void)Table_PushFree(t, row);  // the slot was taken from the stack, which kept its room
}

void Table_ResetStorage(Table* t) {
  Array_Free(&t->FreeRows);
  FlagBlock* block = t->FlagBlocks.Next;
  while (block) {
    FlagBlock* next = block->Next;
    Array_Free(&block->Bytes);
    std::free(block);
    block = next;
  }
  t->FlagBlocks.Next = nullptr;
  t->FlagBlocks.InUse = FLAG_BITS_RESERVED;
  Array_Free(&t->FlagBlocks.Bytes);
  t->Capacity = 0;
  t->LiveCount = 0;
  Index_Drop(t);
}

// --- cells -------------------------------------------------------------------------

bool Cell_Set(Column* c, uint32_t row, const void* data, size_t size) {
  Table* t = Column_Table(c);
  const bool key = t && Column_IsKey(c) && IsLiveRow(t, row);
  Table_Touch(t);
  if (key) Index_Remove(t, row);
  const bool ok = Column_Set(c, row, data, size);
  if (key) Index_Add(t, row);
  return ok;
}

bool Cell_Copy(Column* c, uint32_t to, uint32_t from) {
  size_t size;
  const uint8_t* data = Column_Get(c, from, &size);
  return Cell_Set(c, to, data, size);
}

// --- rows ---------------------------------------------------------------------------

uint32_t Table_NewRow(Table* t, uint32_t sourceRow) {
  if (!t) return 0;
  if (Table_FreeCount(t) == 0 && !Table_SetCapacity(t, t->Capacity + GrowthStep(t->Capacity))) return 0;
  const size_t top = Table_FreeCount(t) - 1;
  const uint32_t row = FreeAt(t, top);
  Array_Shrink(&t->FreeRows, Table_FreeWidth(t->Capacity));
  Table_States(t)[row] = static_cast<uint8_t>((Table_States(t)[row] & ~ROW_STATE_BITS) | ROW_PENDING);
  if (sourceRow && sourceRow < t->Capacity) {
    for (Column* c = Table_FirstColumn(t); c; c = Column_Next(c)) {
      if (!Cell_Copy(c, row, sourceRow)) {
        Table_FreeRow(t, row);
        return 0;
      }
    }
  }
  return row;
}

ErrorCode Table_CommitRow(Table* t, uint32_t row, bool checkUnique) {
  if (!t || Table_State(t, row) != ROW_PENDING) return ERR_INVALID_PARAM;
  if (checkUnique && Table_FindDuplicate(t, row, 0)) return ERR_DUPLICATE_KEY;
  uint8_t& state = Table_States(t)[row];
  state = static_cast<uint8_t>((state & ~ROW_STATE_BITS) | ROW_LIVE);
  ++t->LiveCount;
  Table_Touch(t);
  Index_Add(t, row);
  return ERR_NONE;
}

ErrorCode Table_CommitReplace(Table* t, uint32_t liveRow, uint32_t pendingRow, bool checkUnique) {
  if (!t || Table_State(t, liveRow) != ROW_LIVE || Table_State(t, pendingRow) != ROW_PENDING) return ERR_INVALID_PARAM;
  if (checkUnique && Table_FindDuplicate(t, pendingRow, liveRow)) return ERR_DUPLICATE_KEY;
  for (Column* c = Table_FirstColumn(t); c; c = Column_Next(c))
    if (!Cell_Copy(c, liveRow, pendingRow)) return ERR_OUT_OF_MEMORY;
  Table_FreeRow(t, pendingRow);
  return ERR_NONE;
}

int Table_IsLive(const Table* t, uint32_t id) { return t && IsLiveRow(t, id) ? 1 : 0; }

void Table_ReleaseRow(Table* t, uint32_t row) {
  if (t && Table_State(t, row) == ROW_PENDING) Table_FreeRow(t, row);
}

// A deletion with references is the recursive walk "for every column that
// refers to the table, for every row of its table: update the cell, or
// delete that row with references first", run on an explicit stack so that
// its depth is not bounded by the thread's stack. Each frame stops being
// live before its referrers are walked: a cycle of cascades ends at a row
// already being deleted. Rows are freed when their frame ends, which is
// the order of the recursive walk.
void Table_DeleteRow(Table* table, uint32_t row, bool withReferences) {
  if (!table || !IsLiveRow(table, row)) return;
  StopLive(table, row);
  if (!withReferences) {
    Table_FreeRow(table, row);
    return;
  }
  struct Frame {
    Table* Owner;
    uint32_t Row;
    size_t Referrer;  // index into Owner's Referrers
    size_t Slot;      // next row of that referrer's table
  };
  std::vector<Frame> stack{{table, row, 0, 0}};
  std::vector<uint8_t> list;
  while (!stack.empty()) {
    Frame& f = stack.back();
    Table* owner = f.Owner;
    const uint32_t deleted = f.Row;
    Table* next = nullptr;
    uint32_t nextRow = 0;
    while (!next && f.Referrer < Array_Count<Column*>(&owner->Referrers)) {
      Column* c = Array_Data<Column*>(&owner->Referrers)[f.Referrer];
      Table* u = Column_Table(c);
      const uint32_t code = Type_Code(c->Type);
      while (!next && u && f.Slot < u->Capacity) {
        const auto r = static_cast<uint32_t>(f.Slot++);
        bool remove = false;
        if (code == COLTYPE_REF) {
          if (Table_GetInt(c, r) != deleted) continue;
          if (c->Base.NodeFlags & COL_CASCADE) remove = true;
          else (void)SetRefValue(c, r, 0);
        } else if (code == COLTYPE_ID_LIST) {
          if (!ListHolds(c, r, deleted, 0, &list)) continue;
          if (c->Base.NodeFlags & COL_CASCADE) remove = true;
          else if ((c->Base.NodeFlags & COL_DROP_EMPTY) && list.empty()) remove = true;
          else (void)Cell_Set(c, r, list.data(), list.size());
        } else {
          break;
        }
        if (remove && IsLiveRow(u, r)) {
          StopLive(u, r);
          next = u;
          nextRow = r;
        }
      }
      if (!next) {
        ++f.Referrer;
        f.Slot = 0;
      }
    }
    if (next) {
      stack.push_back({next, nextRow, 0, 0});
      continue;
    }
    Table_FreeRow(owner, deleted);
    stack.pop_back();
  }
}

// --- compaction ------------------------------------------------------------------------

namespace {

// A cell of a row that compaction moves: copied, then cleared.
void MoveCell(Column* c, uint32_t to, uint32_t from) {
  if (Column_MoveText(c, to, from)) return;  // the same, without a search
  (void)Cell_Copy(c, to, from);
  (void)Cell_Set(c, from, nullptr, 0);
}

// Sparse columns that hold texts or plain values, and that no move
// rewrites (they do not refer to the table), take all the moves at the
// end in one pass: moving cell by cell would shift their arrays once per
// row. The cells of a moved row are read by nothing else meanwhile, so the
// result is the same.
bool MovesAtOnce(Table* t, Column* c) {
  if (!Column_IsSparse(c) || (Column_IsDictionary(c) && !Column_IsText(c))) return false;
  Column* const* referrers = Array_Data<Column*>(&t->Referrers);
  return std::find(referrers, referrers + Array_Count<Column*>(&t->Referrers), c) ==
         referrers + Array_Count<Column*>(&t->Referrers);
}

}  // namespace

void Table_Compact(Table* t) {
  if (!t) return;
  Index_Drop(t);  // rows move: the index is rebuilt on its next use
  for (size_t row = 1; row < t->Capacity; ++row)
    if (Table_State(t, row) == ROW_PENDING) Table_FreeRow(t, static_cast<uint32_t>(row));
  if (t->Capacity <= t->LiveCount + COMPACT_SLACK) return;
  const size_t live = t->LiveCount;
  std::vector<uint8_t> list;
  std::vector<uint32_t> target;  // the new row of each moved row, when some columns take the moves at once
  std::vector<uint32_t> targets;  // the rows moved into
  try {
    target.assign(t->Capacity, 0);
    targets.reserve(t->Capacity - live);
  } catch (const std::bad_alloc&) {
    target.clear();  // every column moves cell by cell
  }
  // Entries above the search position are all above live (or were replaced
  // by one), so each search goes on downwards from where the last ended.
  size_t search = Table_FreeCount(t);
  for (size_t i = live + 1; i < t->Capacity; ++i) {
    if (Table_State(t, i) != ROW_LIVE) continue;
    while (search > 0 && FreeAt(t, search - 1) > live) --search;
    if (search == 0) break;  // fewer free slots below than live rows above: the counts disagree
    --search;
    const uint32_t to = FreeAt(t, search), from = static_cast<uint32_t>(i);
    SetFreeAt(t, search, from);
    if (!target.empty()) {
      target[from] = to;
      targets.push_back(to);
    }
    for (Column* c = Table_FirstColumn(t); c; c = Column_Next(c))
      if (target.empty() || !MovesAtOnce(t, c)) MoveCell(c, to, from);
    const size_t referrers = Array_Count<Column*>(&t->Referrers);
    for (size_t k = 0; k < referrers; ++k) {
      Column* c = Array_Data<Column*>(&t->Referrers)[k];
      Table* u = Column_Table(c);
      const uint32_t code = Type_Code(c->Type);
      for (uint32_t r = 0; u && r < u->Capacity && (code == COLTYPE_REF || code == COLTYPE_ID_LIST); ++r) {
        if (code == COLTYPE_REF) {
          if (Table_GetInt(c, r) == from) (void)SetRefValue(c, r, to);
        } else if (ListHolds(c, r, from, to, &list)) {
          (void)Cell_Set(c, r, list.data(), list.size());
        }
      }
    }
    uint8_t* states = Table_States(t);
    states[to] = static_cast<uint8_t>((states[to] & ~ROW_STATE_BITS) | (states[from] & ROW_STATE_BITS));
    states[from] = static_cast<uint8_t>(states[from] & ~ROW_STATE_BITS);
  }
  for (Column* c = Table_FirstColumn(t); c && !target.empty(); c = Column_Next(c)) {
    if (!MovesAtOnce(t, c)) continue;
    // A free slot may hold a value a caller wrote there; the moved row's
    // value (even an empty one) replaces it.
    for (uint32_t to : targets) (void)Cell_Set(c, to, nullptr, 0);
    if (Column_RenumberSparse(c, target.data(), live)) continue;
    // Out of memory: the cells move one by one instead.
    for (size_t from = live + 1; from < t->Capacity; ++from)
      if (target[from]) MoveCell(c, target[from], static_cast<uint32_t>(from));
  }
  (void)Table_SetCapacity(t, live + 1);  // shrinking cannot fail
  Array_Clear(&t->FreeRows);
}

void Db_CompactAll(Database* database) {
  if (!database) return;
  for (Table* t = Table_First(database); t; t = Table_Next(t)) Table_Compact(t);
}
