// The four node classes, the bookkeeping that follows columns and tables
// into and out of a database, and the schema operations.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "framework/object/class.h"
#include "library/table_internal.h"

namespace {

// The call goes through the method table, so a class's own SetParent takes effect.
ErrorCode SetParent(TableNode* child, TableNode* parent) {
  return Tree_Vmt(&child->Base)->SetParent(&child->Base, parent ? &parent->Base : nullptr, nullptr);
}

// The payload of the base class is its child list.
ErrorCode Node_SavePayload(TableNode* node, Stream* stream) { return Table_SaveChildren(node, stream); }
ErrorCode Node_LoadPayload(TableNode* node, DbReader* reader) { return Table_LoadChildren(node, reader, nullptr); }

// Deleting a node deletes its children first, while its own lists are
// still intact for their bookkeeping.
void DeleteChildren(TableNode* node) {
  while (TreeNode* child = node->Base.FirstChild) Tree_Delete(child);
}

// DeleteChildren reads FirstChild anew each turn, so it ends only because Tree_Delete unlinks the
// child it deletes.
void Database_Delete(Database* db) { DeleteChildren(&db->Base); }

ErrorCode Table_Create(Table* table) {
  // Marks the row state bits as taken, so that Table_FreeBit never gives them to a bool column.
  table->FlagBlocks.InUse = FLAG_BITS_RESERVED;
  return ERR_NONE;
}

void Table_Delete(Table* table) {
  // Columns go first: leaving the table, they still touch its flag blocks, UniqueColumns and
  // index, which the next lines release.
  DeleteChildren(&table->Base);
  Table_ResetStorage(table);
  Array_Free(&table->Referrers);
  Array_Free(&table->UniqueColumns);
  Index_Free(table);
}

void Column_Delete(Column* column) { Column_FreeStorage(column); }

// Removes the first match only and keeps the order of the rest. Array_Remove takes byte offsets,
// hence the scaling by the pointer size. The result tells whether the item was in the list.
bool RemovePointer(Array* list, const void* item) {
  auto** items = Array_Data<void*>(list);
  for (size_t i = 0, n = Array_Count<void*>(list); i < n; ++i) {
    if (items[i] == item) {
      Array_Remove(list, i * sizeof(void*), sizeof(void*));
      return true;
    }
  }
  return false;
}

// A bool column gives its bit back: the bit is cleared in every row.
void ReleaseBit(Column* column) {
  // Columns that never got a bit, such as a bool column whose Table_TakeBit failed, have no block
  // to clean.
  if (!column->BitTaken) return;
  const auto mask = static_cast<uint8_t>(1u << (column->BitIndex % 8));
  FlagBlock* block = column->Bits;
  // The freed bit can go to a later column, which must not start with this column's values. With
  // BitIndex 12 the mask is 0x10, and bit 4 is cleared in each row's byte of the second block.
  for (size_t i = 0, n = Array_Size(&block->Bytes); i < n; ++i) block->Bytes.Begin[i] &= static_cast<uint8_t>(~mask);
  block->InUse &= static_cast<uint8_t>(~mask);
  column->BitTaken = false;
  column->Bits = nullptr;
}

// A column leaves its table: its bit, its place in the key and in the
// referred table's Referrers go with it.
ErrorCode Table_RemoveChild(TreeNode* parent, TreeNode* child) {
  auto* table = reinterpret_cast<Table*>(parent);
  if (Node_IsA(&child->Base, COLUMN_CLASS)) {
    auto* column = reinterpret_cast<Column*>(child);
    ReleaseBit(column);
    // The index hashes cover all key columns, so they are stale once one leaves; a column outside
    // the key leaves the index valid.
    if (RemovePointer(&table->UniqueColumns, column)) Index_Drop(table);
    if ((column->Base.NodeFlags & COL_REFERENCE) && table->Base.Base.Parent) {
      auto* db = reinterpret_cast<Database*>(table->Base.Base.Parent);
      if (Table* target = Table_FindTable(db, column->RefTable)) Table_RemoveReferrer(target, column);
    }
  }
  // Detaching comes last, since the steps above still use the table's lists and its database.
  return Tree_RemoveChild(parent, child);
}

// A table leaves its database: references in both directions are
// unlinked (a table created again later links them anew).
ErrorCode Database_RemoveChild(TreeNode* parent, TreeNode* child) {
  auto* db = reinterpret_cast<Database*>(parent);
  if (Node_IsA(&child->Base, TABLE_CLASS)) {
    auto* table = reinterpret_cast<Table*>(child);
    for (Column* c = Table_FirstColumn(table); c; c = Column_Next(c)) {
      if (!(c->Base.NodeFlags & COL_REFERENCE)) continue;
      // Done while the table is still in the database, so a table that refers to itself is found
      // here too.
      if (Table* target = Table_FindTable(db, c->RefTable)) Table_RemoveReferrer(target, c);
    }
    // Columns that refer to this table keep their RefTable id, by which Db_LinkReferrers finds
    // them again.
    Array_Free(&table->Referrers);
  }
  return Tree_RemoveChild(parent, child);
}

// Position of a column in its database: table order, then column order.
std::pair<size_t, size_t> Rank(const Database* db, const Column* column) {
  // The third column of the second table ranks {1, 2}. Pairs compare table first, then column.
  const Table* owner = Column_Table(column);
  size_t t = 0, c = 0;
  for (const Table* table = Table_First(db); table && table != owner; table = Table_Next(table)) ++t;
  for (const Column* other = owner ? Table_FirstColumn(owner) : nullptr; other && other != column;
       other = Column_Next(other))
    ++c;
  return {t, c};
}

// Values of the old column in the new one: id lists as bytes, anything
// else through the text forms. Only rows in use carry values; free slots
// stay empty.
void CarryOver(Table* table, Column* from, Column* to) {
  const bool raw = Column_IsList(from) && Column_IsList(to);
  // Two hex digits for each byte of an id list, plus the terminator.
  std::vector<char16_t> text(2 * ID_LIST_TEXT_BYTES + 1);
  for (size_t row = 1; row < table->Capacity; ++row) {
    // Pending rows have a nonzero state as well, so their values are carried along with those of
    // live rows.
    if (!Table_State(table, row)) continue;
    const auto id = static_cast<uint32_t>(row);
    if (raw) {
      size_t size;
      const void* data = Table_GetData(from, id, &size);
      (void)Cell_Set(to, id, data, size);
      continue;
    }
    Table_GetText(from, id, text.data(), text.size());
    (void)Table_SetText(to, id, text.data());
  }
}

}  // namespace

// Database and table replace RemoveChild so that references, bits and keys are unlinked before the
// node is detached. Each concrete class brings its own Save and Load; the abstract base class
// saves and loads just the child list.
const MetaEntry g_TableClasses[] = {
    MetaClass(TABLE_NODE_CLASS),
    MetaVmtSize<TableNodeVmt>(),
    MetaSize<TableNode>(),
    MetaFlags(CFLAG_ABSTRACT),
    META_METHOD(TableNodeVmt, Save, Node_SavePayload),
    META_METHOD(TableNodeVmt, Load, Node_LoadPayload),
    MetaEnd(FOURCC("TREE"), true),

    MetaClass(DATABASE_CLASS),
    MetaSize<Database>(),
    MetaDelete<Database_Delete>(),
    META_METHOD(TreeVmt, RemoveChild, Database_RemoveChild),
    META_METHOD(TableNodeVmt, Save, Database_Save),
    META_METHOD(TableNodeVmt, Load, Database_Load),
    MetaEnd(TABLE_NODE_CLASS, true),

    MetaClass(TABLE_CLASS),
    MetaSize<Table>(),
    MetaCreate<Table_Create>(),
    MetaDelete<Table_Delete>(),
    META_METHOD(TreeVmt, RemoveChild, Table_RemoveChild),
    META_METHOD(TableNodeVmt, Save, Table_Save),
    META_METHOD(TableNodeVmt, Load, Table_Load),
    MetaEnd(TABLE_NODE_CLASS, true),

    MetaClass(COLUMN_CLASS),
    MetaSize<Column>(),
    MetaDelete<Column_Delete>(),
    META_METHOD(TableNodeVmt, Save, Table_SaveColumn),
    META_METHOD(TableNodeVmt, Load, Table_LoadColumn),
    MetaEnd(TABLE_NODE_CLASS),
};

// --- lookups -------------------------------------------------------------------

Table* Column_Table(const Column* column) { return reinterpret_cast<Table*>(column->Base.Base.Parent); }
Database* Table_Database(const Table* table) { return reinterpret_cast<Database*>(table->Base.Base.Parent); }

// Id 0 and a null database find nothing, so callers can pass an unset RefTable or the database of
// a table that has none.
Table* Table_FindTable(Database* database, FourCC id) {
  if (!database || !id) return nullptr;
  for (Table* t = Table_First(database); t; t = Table_Next(t))
    if (t->Base.NodeId == id) return t;
  return nullptr;
}

Column* Table_FindColumn(Table* table, FourCC id) {
  if (!table || !id) return nullptr;
  for (Column* c = Table_FirstColumn(table); c; c = Column_Next(c))
    if (c->Base.NodeId == id) return c;
  return nullptr;
}

Table* Table_GetTable(Database* database, FourCC id, uint32_t flags) {
  if (!database || !id) return nullptr;
  Table* table = Table_FindTable(database, id);
  if (!table) {
    Node* node = Node_Create(database, TABLE_CLASS);
    if (!node) return nullptr;
    table = reinterpret_cast<Table*>(node);
    table->Base.NodeId = id;
    if (SetParent(&table->Base, &database->Base) != ERR_NONE) {
      // The node has no parent yet and is only released; after SetParent succeeds, failure has to
      // go through Tree_Delete.
      Node_Release(node);
      return nullptr;
    }
    // Reference columns may have been added before this table existed. They are entered in its
    // Referrers now, and their width is set to suit its capacity.
    if (!Db_LinkReferrers(database, table)) {
      Tree_Delete(&table->Base.Base);
      return nullptr;
    }
    Table_Touch(table);
  }
  // The flags of a table that already existed are overwritten too.
  table->Base.NodeFlags = flags;
  return table;
}

// --- references ----------------------------------------------------------------

bool Table_AddReferrer(Table* target, Column* column) {
  Database* db = Table_Database(target);
  // Without a database there is no order to rank by, and this counts as success.
  if (!db) return true;
  auto** items = Array_Data<Column*>(&target->Referrers);
  const size_t n = Array_Count<Column*>(&target->Referrers);
  if (std::find(items, items + n, column) != items + n) return true;
  if (!Array_Append(&target->Referrers, &column, sizeof(column), 0)) return false;
  // The append may have moved the array, so the old pointer is not used again.
  items = Array_Data<Column*>(&target->Referrers);
  std::vector<std::pair<std::pair<size_t, size_t>, Column*>> ranked;
  // n is the count before the append, so i <= n takes in the new column. Ranks differ for
  // different columns of the database, so the pointers never decide the order.
  for (size_t i = 0; i <= n; ++i) ranked.push_back({Rank(db, items[i]), items[i]});
  std::sort(ranked.begin(), ranked.end());
  for (size_t i = 0; i <= n; ++i) items[i] = ranked[i].second;
  return true;
}

void Table_RemoveReferrer(Table* target, Column* column) { RemovePointer(&target->Referrers, column); }

bool Db_LinkReferrers(Database* db, Table* target) {
  for (Table* t = Table_First(db); t; t = Table_Next(t)) {
    for (Column* c = Table_FirstColumn(t); c; c = Column_Next(c)) {
      if (!(c->Base.NodeFlags & COL_REFERENCE) || c->RefTable != target->Base.NodeId) continue;
      // The width follows the target's capacity: 4 bytes above WIDE_ROW_LIMIT, otherwise 2. On
      // failure the columns handled so far stay linked.
      if (!Table_AddReferrer(target, c) || !Column_SetRefWidth(c, Table_RefWidth(target))) return false;
    }
  }
  return true;
}

// --- bits ------------------------------------------------------------------------

uint32_t Table_FreeBit(const Table* table) {
  // Only looks, without reserving. If all blocks are full it returns the first bit of a block that
  // does not exist yet, 8 after one full block; Table_TakeBit then adds that block.
  uint32_t base = 0;
  for (const FlagBlock* block = &table->FlagBlocks; block; block = block->Next, base += 8) {
    for (uint32_t bit = 0; bit < 8; ++bit)
      if (!(block->InUse & (1u << bit))) return base + bit;
  }
  return base;
}

bool Table_TakeBit(Table* table, Column* column) {
  FlagBlock* block = &table->FlagBlocks;
  // One step along the chain for every 8 bits: BitIndex 12 takes one step, then bit 4 of that
  // block.
  for (uint32_t i = column->BitIndex / 8; i > 0; --i) {
    if (!block->Next) {
      auto* added = static_cast<FlagBlock*>(std::calloc(1, sizeof(FlagBlock)));
      // A new block needs a byte for each row slot, as it is indexed by row like the first one. It
      // is chained only once it is complete.
      if (!added || !Array_Resize(&added->Bytes, table->Capacity, 0)) {
        std::free(added);
        return false;
      }
      if (table->Capacity) std::memset(added->Bytes.Begin, 0, table->Capacity);
      block->Next = added;
    }
    block = block->Next;
  }
  block->InUse |= static_cast<uint8_t>(1u << (column->BitIndex % 8));
  // Set only on success, so ReleaseBit does nothing for a column that got no bit.
  column->Bits = block;
  column->BitTaken = true;
  return true;
}

// --- schema --------------------------------------------------------------------------

uint32_t Column_NormalizeFlags(uint32_t type, uint32_t flags) {
  const uint32_t code = Type_Code(type);
  if (code == TYPE_BOOL) flags &= ~(COL_SPARSE | COL_DICTIONARY);
  if (code == COLTYPE_TEXT || code == COLTYPE_ID_LIST) flags |= COL_DICTIONARY;
  // Table_KeysEqual finds a key's code at row times CodeWidth, which needs a slot for every row;
  // hence key columns are never sparse.
  if (flags & COL_UNIQUE) flags &= ~COL_SPARSE;
  return flags;
}

Column* Table_AddColumn(Table* table, const SchemaEntry* entry) {
  if (!table || !entry || !entry->Id || !Column_TypeSupported(entry->Type)) return nullptr;
  const uint32_t flags = Column_NormalizeFlags(entry->Type, entry->Flags);
  const FourCC ref = (flags & COL_REFERENCE) ? entry->RefTable : 0;
  Column* old = Table_FindColumn(table, entry->Id);
  // The normalized flags are compared, so applying the same text entry again without
  // COL_DICTIONARY still matches and keeps the column and its values.
  if (old && old->Type == entry->Type && old->Base.NodeFlags == flags && old->RefTable == ref) return old;

  Node* node = Node_Create(table, COLUMN_CLASS);
  if (!node) return nullptr;
  auto* column = reinterpret_cast<Column*>(node);
  column->Base.NodeId = entry->Id;
  column->Base.NodeFlags = flags;
  column->Type = entry->Type;
  column->RefTable = ref;
  if (SetParent(&column->Base, &table->Base) != ERR_NONE) {
    Node_Release(node);
    return nullptr;
  }
  Database* db = Table_Database(table);
  Table* target = (flags & COL_REFERENCE) ? Table_FindTable(db, ref) : nullptr;
  // A missing target gives the narrow width; Db_LinkReferrers sets the right one when that table
  // is created.
  column->Width = Type_Code(entry->Type) == COLTYPE_REF ? Table_RefWidth(target) : 0;
  bool ok = Column_Setup(column, table->Capacity);
  if (ok && Column_IsBool(column)) {
    column->BitIndex = Table_FreeBit(table);
    ok = Table_TakeBit(table, column);
  }
  if (ok && target) ok = Table_AddReferrer(target, column);
  if (ok && (flags & COL_UNIQUE)) {
    ok = Array_Append(&table->UniqueColumns, &column, sizeof(column), 0);
    // Existing hashes do not include the new key column. The next search rebuilds the index.
    Index_Drop(table);
  }
  if (!ok) {
    // Deleting the column takes back its bit and its places in the key and in Referrers. The old
    // column has not been touched and stays in use.
    Tree_Delete(&column->Base.Base);
    return nullptr;
  }
  Table_Touch(table);
  if (old) {
    // Old and new column share the id and both sit in the table until the values are copied; only
    // then is the old one deleted.
    CarryOver(table, old, column);
    Tree_Delete(&old->Base.Base);
  }
  return column;
}

// Entries end at Id 0, and a null list counts as success. Columns the list does not name are kept.
// On failure, the entries applied before stay in effect.
int Table_ApplySchema(Table* table, const SchemaEntry* entries) {
  if (!entries) return 1;
  for (const SchemaEntry* e = entries; e->Id; ++e)
    if (!Table_AddColumn(table, e)) return 0;
  return 1;
}
