// Class registry: registration of metadata blocks into class records,
// inheritance of method tables, parameter lookup tables, class queries,
// enumeration and modules.
#include "framework/object/class.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "framework/object/context.h"
#include "framework/object/namemap.h"
#include "framework/object/registry_internal.h"
#include "framework/runtime/thread.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"

using namespace registry;

namespace registry {

// Qualifiers follow their storage entry directly, carry its id and come in the order of kOrder,
// each of them optional. The loop steps e past those present, so a lone post-set entry is still
// found after two kinds that do not match, while an options entry placed behind a pre-set entry is
// not seen.
const MetaEntry* StoreQualifier(const MetaEntry* store, uint32_t kind) {
  const MetaEntry* e = store + 1;
  const uint32_t id = Meta_Id(store->Key);
  static const uint32_t kOrder[] = {META_OPTIONS, META_PRE_SET, META_POST_SET};
  for (uint32_t k : kOrder) {
    if (Meta_Kind(e->Key) != k || Meta_Id(e->Key) != id) continue;
    if (k == kind) return e;
    ++e;
  }
  return nullptr;
}

uint32_t StoreOptions(const MetaEntry* store) {
  const MetaEntry* o = StoreQualifier(store, META_OPTIONS);
  return o ? static_cast<uint32_t>(o->Value) : 0;
}

// Binary search for id, then a walk back to the first of the equal ids, since events of several
// classes, or a storage entry and its bit mask, share one. Answers an index, or -1 for a missing
// table or id.
ptrdiff_t TableFind(const LookupTable* table, uint32_t id) {
  if (!table) return -1;
  ptrdiff_t low = 0, high = table->LastIndex;
  while (low <= high) {
    const ptrdiff_t mid = (low + high) / 2;
    const uint32_t v = table->Items[mid].Id;
    if (v < id) {
      low = mid + 1;
    } else if (v > id) {
      high = mid - 1;
    } else {
      ptrdiff_t first = mid;
      while (first > 0 && table->Items[first - 1].Id == id) --first;
      return first;
    }
  }
  return -1;
}

void ModuleAddRef(Module* module) {
  // RefCount is a plain int32_t, so the change goes through atomic_ref; Module_UnloadUnused reads
  // it the same way.
  if (module) std::atomic_ref<int32_t>(module->Base.RefCount).fetch_add(1, std::memory_order_relaxed);
}

// Only lowers the count. A module that is no longer used stays loaded until Module_UnloadUnused
// comes by.
void ModuleRelease(Module* module) {
  if (module) std::atomic_ref<int32_t>(module->Base.RefCount).fetch_sub(1, std::memory_order_acq_rel);
}

const char16_t* LangText(Context* context, FourCC group, int32_t number) {
  if (context && context->LangHook) {
    const char16_t* t = context->LangHook(context, group, number);
    // A NULL from the hook turns into the empty text, so callers can read the result without a
    // check.
    if (t) return t;
  }
  return kEmptyText;
}

}  // namespace registry

namespace {

// Order of the class table: class id (unsigned), then module address.
int CompareRecords(FourCC idA, const Module* modA, FourCC idB, const Module* modB) {
  if (idA != idB) return idA < idB ? -1 : 1;
  if (modA != modB) return reinterpret_cast<uintptr_t>(modA) < reinterpret_cast<uintptr_t>(modB) ? -1 : 1;
  return 0;
}

// Index of the first record of id (or where it would go).
size_t LowerBound(const Context* context, FourCC id) {
  return LowerBoundById<NodeClass*>(&context->Classes, id, [](const NodeClass* r) { return Class_Id(r); });
}

// Class_Find remembers its last answer, a miss included. Whatever adds or moves a record, or
// changes its state or Meta, has to call this, or the next lookup of the same id may give a stale
// answer.
void ClearFindCache(Context* context) {
  context->FindCacheValid = false;
  context->FindCache = nullptr;
}

// The method table is the last part of a record and its length differs between classes, so the
// size is the part before Vmt plus the bytes of the table.
size_t RecordBytes(size_t vmtSize) { return offsetof(NodeClass, Vmt) + vmtSize; }

// Parent record of a class at registration: the module's own first.
NodeClass* FindParentRecord(Context* context, FourCC parentId, Module* module) {
  if (!parentId) return nullptr;
  return Class_FindPreferModule(context, parentId, module);
}

bool DerivesFromNmod(const NodeClass* record) { return Class_DerivesFrom(record, FOURCC("NMOD")); }

// Work list entry of a lookup table under construction.
using TableItem = LookupTable::Item;

void AddToTable(std::vector<TableItem>& list, uint32_t id, const MetaEntry* entry, bool isEvent) {
  // Sorted by id; equal ids keep insertion order (most derived first).
  auto it = std::upper_bound(list.begin(), list.end(), id,
                             [](uint32_t v, const TableItem& item) { return v < item.Id; });
  // upper_bound stops behind the equal ids, so looking at the one item before it is enough to find
  // a declaration already there.
  if (it != list.begin() && (it - 1)->Id == id && !isEvent) return;  // the most derived declaration wins
  list.insert(it, TableItem{id, entry});
}

// The META_BIT entry of id in the class chain starting at record.
const MetaEntry* FindBitEntry(const NodeClass* record, uint32_t id) {
  // The ancestors are searched too, so a class can declare bit storage of its own and take the
  // mask from a base class.
  for (const NodeClass* r = record; r; r = r->Parent) {
    for (const MetaEntry* e = r->Meta; e && Meta_Kind(e->Key) != META_END; ++e)
      if (Meta_Kind(e->Key) == META_BIT && Meta_Id(e->Key) == id) return e;
  }
  return nullptr;
}

LookupTable* PackTable(Context* context, const std::vector<TableItem>& list) {
  // NULL stands for an empty list as well as for a failed allocation. Class_BuildParamTables tells
  // the two apart by looking at the list. LastIndex is the count minus one, so a table without
  // items could not be expressed anyway.
  if (list.empty()) return nullptr;
  const size_t bytes = offsetof(LookupTable, Items) + list.size() * sizeof(TableItem);
  Allocator* a = context->ParamAlloc;
  auto* table = static_cast<LookupTable*>(a->Alloc(a, bytes, 0));
  if (!table) return nullptr;
  LookupTable head{};
  head.LastIndex = static_cast<uint32_t>(list.size() - 1);
  a->Write(a, table, &head, 0, offsetof(LookupTable, Items));
  a->Write(a, table, list.data(), offsetof(LookupTable, Items), list.size() * sizeof(TableItem));
  return table;
}

// Has to give exactly the size PackTable asked for, because the allocator is told the size again
// when the block is freed.
size_t TableBytes(const LookupTable* table) {
  return offsetof(LookupTable, Items) + (static_cast<size_t>(table->LastIndex) + 1) * sizeof(TableItem);
}

void FreeTable(Context* context, LookupTable* table) {
  if (table) context->ParamAlloc->Free(context->ParamAlloc, table, TableBytes(table));
}

}  // namespace

// ---------------------------------------------------------------------------
// Registration

int Meta_CompareEntries(void*, const void* a, const void* b) {
  const uint32_t x = static_cast<const TableItem*>(a)->Id, y = static_cast<const TableItem*>(b)->Id;
  return x < y ? -1 : (x > y ? 1 : 0);
}

NodeClass* Class_AllocRecord(Context* context, FourCC id, size_t vmtSize, Module* module) {
  if (vmtSize < sizeof(NodeVmt)) vmtSize = sizeof(NodeVmt);
  // Class_Register already holds this lock when it calls here, so the lock must let the same
  // thread take it more than once. The same holds for the other nested calls of the registry.
  LockGuard lock(context->Lock);
  NodeClass* record = Class_FindInModule(context, id, module);
  if (record) {
    if (record->Meta) return nullptr;  // this (id, module) is registered already
    if (record->VmtSize != vmtSize) {
      record = Class_ResizeRecord(context, record, vmtSize);
      if (!record) return nullptr;
    }
    // A record without Meta is left over from a module that was dropped. Using it again keeps the
    // Parent pointers of subclasses good, and if the resize moved it, Class_ResizeRecord has
    // already corrected them.
    record->State = CLASS_WAITING;
    record->Priority = 0;
    record->Flags = 0;
  } else {
    const size_t bytes = RecordBytes(vmtSize);
    record = static_cast<NodeClass*>(context->NodeAlloc->Alloc(context->NodeAlloc, bytes, 0));
    if (!record) return nullptr;
    // Clearing the record leaves Meta, Parent and both lookup tables NULL. Class_Register fills in
    // Meta, and until then lookups by id pass the record over.
    std::memset(record, 0, bytes);
    record->Vmt.Ctx = context;
    record->Vmt.ClassId = id;
    record->VmtSize = static_cast<uint32_t>(vmtSize);
    record->Owner = module;
    // Insert in order: class id, then module address.
    NodeClass* const* items = Array_Data<NodeClass*>(&context->Classes);
    // LowerBound finds the first record of the id; the loop below then passes those of modules
    // with a lower address.
    size_t at = LowerBound(context, id);
    const size_t n = Array_Count<NodeClass*>(&context->Classes);
    while (at < n && CompareRecords(Class_Id(items[at]), items[at]->Owner, id, module) < 0) ++at;
    // Array positions are counted in bytes, hence the multiplication. If the insert fails the new
    // record is freed, as nothing else refers to it yet.
    if (!Array_Insert(&context->Classes, at * sizeof(NodeClass*), &record, sizeof(NodeClass*), 0)) {
      context->NodeAlloc->Free(context->NodeAlloc, record, bytes);
      return nullptr;
    }
  }
  ClearFindCache(context);
  // Classes that named this id as parent and wait for it (or hold an
  // unusable parent, or one of the same module) now point here.
  NodeClass* const* items = Array_Data<NodeClass*>(&context->Classes);
  for (size_t i = 0, n = Array_Count<NodeClass*>(&context->Classes); i < n; ++i) {
    NodeClass* r = items[i];
    if (r == record || r->ParentId != id || !r->Meta) continue;
    // A subclass that had fallen back on another module's class of this id changes over once its
    // own module registers one. Subclasses in other modules keep a parent that is usable.
    if (!r->Parent || r->Parent->State < 0 || r->Owner == module) r->Parent = record;
  }
  return record;
}

// The record may move, so callers must go on with the returned pointer. NULL means that no memory
// was found and the class table was left unchanged.
NodeClass* Class_ResizeRecord(Context* context, NodeClass* record, size_t vmtSize) {
  LockGuard lock(context->Lock);
  const size_t oldBytes = RecordBytes(record->VmtSize), newBytes = RecordBytes(vmtSize);
  auto* moved = static_cast<NodeClass*>(context->NodeAlloc->Realloc(context->NodeAlloc, record, oldBytes, newBytes));
  if (!moved) return nullptr;
  // Only the added bytes are cleared, so the new method slots are NULL until Class_Init inherits
  // or sets them.
  if (newBytes > oldBytes) std::memset(reinterpret_cast<uint8_t*>(moved) + oldBytes, 0, newBytes - oldBytes);
  moved->VmtSize = static_cast<uint32_t>(vmtSize);
  if (moved != record) {
    NodeClass** items = Array_Data<NodeClass*>(&context->Classes);
    for (size_t i = 0, n = Array_Count<NodeClass*>(&context->Classes); i < n; ++i) {
      // The entry is replaced before its Parent is read, so the next line looks into the moved
      // record and not at the old address.
      if (items[i] == record) items[i] = moved;
      if (items[i]->Parent == record) items[i]->Parent = moved;
    }
    ClearFindCache(context);
  }
  return moved;
}

void Class_Register(Context* context, const MetaEntry* block, Module* module) {
  if (!context || !block) return;
  // Classes registered without a module belong to the context itself, whose Base serves as their
  // module.
  if (!module) module = &context->Base;
  LockGuard lock(context->Lock);
  const MetaEntry* p = block;
  while (Meta_Kind(p->Key) == META_CLASS) {
    FourCC id = static_cast<FourCC>(p->Value);
    // An id of 0 asks for a generated one, the next value of the context's counter.
    if (id == 0) id = ++context->ClassIdCounter;
    const MetaEntry* first = p + 1;
    size_t vmtSize = 0;
    const MetaEntry* end = first;
    // One scan finds both the table size, if the class gives one, and the end entry, whose value
    // is the parent's id.
    for (; Meta_Kind(end->Key) != META_END; ++end)
      if (Meta_Kind(end->Key) == META_VMT_SIZE && Meta_Id(end->Key) == 0) vmtSize = end->Value;
    const FourCC parentId = static_cast<FourCC>(end->Value);
    NodeClass* parent = FindParentRecord(context, parentId, module);
    // Without a size of its own a class takes the parent's. If the parent is not registered yet it
    // gets the bare NodeVmt, and Class_Init enlarges it later.
    if (!vmtSize) vmtSize = parent ? parent->VmtSize : sizeof(NodeVmt);
    NodeClass* record = Class_AllocRecord(context, id, vmtSize, module);
    // NULL means that the class is registered already or that memory ran out. Only this class is
    // skipped; the rest of the block is still read.
    if (record) {
      // The record points into the block and nothing is copied, so the metadata has to stay in
      // place as long as the record's Meta is set.
      record->Meta = first;
      record->ParentId = parentId;
      if (!record->Parent || record->Parent->State < 0) record->Parent = parent;
      // Class_Init may move the record, so the pointer must not be used after this call.
      Class_Init(context, record);
    }
    // An end key below 0x100 closes the whole block; with a higher key the next class entry
    // follows directly.
    if (end->Key < 0x100) break;
    p = end + 1;
  }
}

// Gives a class its getter and setter tables. A side to which the class adds nothing shares the
// parent's table, and Class_FreeParamTables later recognises this by the equal pointer. False
// means that a table with entries could not be allocated.
bool Class_BuildParamTables(Context* context, NodeClass* record) {
  bool ownGet = false, ownSet = false;
  for (const MetaEntry* e = record->Meta; Meta_Kind(e->Key) != META_END; ++e) {
    const uint32_t kind = Meta_Kind(e->Key);
    if (kind == META_GET) ownGet = true;
    if (kind == META_SET || kind == META_EVENT) ownSet = true;
    if (IsStore(e)) {
      ownGet = true;
      // Storage marked POPT_NO_SET appears only in the getter table, so on its own it does not
      // call for a setter table.
      if (!(StoreOptions(e) & POPT_NO_SET)) ownSet = true;
    }
  }
  const NodeClass* parent = record->Parent;
  record->GetTable = parent ? parent->GetTable : nullptr;
  record->SetTable = parent ? parent->SetTable : nullptr;
  if (!ownGet && !ownSet) return true;

  // The class's own entries; the ancestors' come from the parent's tables,
  // which hold the whole chain already. Scratch lists are kept between
  // classes (registration runs under the context lock).
  thread_local std::vector<TableItem> getList, setList, merged;
  getList.clear();
  setList.clear();
  for (const MetaEntry* e = record->Meta; Meta_Kind(e->Key) != META_END; ++e) {
    const uint32_t kind = Meta_Kind(e->Key), id = Meta_Id(e->Key);
    if (IsStore(e)) {
      const MetaEntry* bit = nullptr;
      if (StoreType(e) == TYPE_BIT && !(bit = FindBitEntry(record, id))) continue;  // neither without a mask
      const bool writable = !(StoreOptions(e) & POPT_NO_SET);
      for (auto* list : {&getList, &setList}) {
        if (list == &setList && !writable) continue;
        // AddToTable leaves the list alone when the id is present already. The change in size
        // tells whether the entry went in, so that a mask is never added without its storage
        // entry.
        const size_t before = list->size();
        AddToTable(*list, id, e, false);
        if (bit && list->size() != before) {
          // The mask sorts directly after its storage entry.
          auto it = std::find_if(list->begin(), list->end(), [e](const TableItem& item) { return item.Entry == e; });
          list->insert(it + 1, TableItem{id, bit});
        }
      }
    } else if (kind == META_GET) {
      AddToTable(getList, id, e, false);
    } else if (kind == META_SET) {
      AddToTable(setList, id, e, false);
    } else if (kind == META_EVENT) {
      AddToTable(setList, id, e, true);
    }
  }
  // By id: the class's own entries first; an own entry hides the
  // ancestors' entries of its id except their events, which all stay.
  auto withParent = [](const std::vector<TableItem>& own,
                       const LookupTable* inherited) -> const std::vector<TableItem>& {
    // The result is the shared scratch list, which the next call overwrites, so the getter list
    // must be packed before the setter list is merged.
    merged.clear();
    const size_t n = inherited ? size_t{inherited->LastIndex} + 1 : 0;
    size_t i = 0, j = 0;
    while (i < own.size() || j < n) {
      // Takes the lowest id left on either side. Own ids 3 and 7 with inherited 3 and 5 give own
      // 3, inherited 5, own 7; the inherited 3 is dropped unless it is an event, which then
      // follows the own 3.
      const uint32_t id =
          i < own.size() && (j == n || own[i].Id <= inherited->Items[j].Id) ? own[i].Id : inherited->Items[j].Id;
      bool hidden = false;
      for (; i < own.size() && own[i].Id == id; ++i, hidden = true) merged.push_back(own[i]);
      for (; j < n && inherited->Items[j].Id == id; ++j)
        if (!hidden || Meta_Kind(inherited->Items[j].Entry->Key) == META_EVENT) merged.push_back(inherited->Items[j]);
    }
    return merged;
  };
  bool complete = true;
  if (ownGet) {
    // GetTable still holds the parent's table here. It is read for the merge and then replaced by
    // the class's own.
    const std::vector<TableItem>& all = withParent(getList, record->GetTable);
    record->GetTable = PackTable(context, all);
    complete = all.empty() || record->GetTable;
  }
  if (ownSet) {
    const std::vector<TableItem>& all = withParent(setList, record->SetTable);
    record->SetTable = PackTable(context, all);
    complete = complete && (all.empty() || record->SetTable);
  }
  return complete;
}

void Class_FreeParamTables(Context* context, NodeClass* record) {
  const NodeClass* parent = record->Parent;
  LookupTable* own[2] = {nullptr, nullptr};
  // A table that is also the parent's belongs to the parent and is not freed here.
  if (record->GetTable && (!parent || record->GetTable != parent->GetTable)) own[0] = record->GetTable;
  if (record->SetTable && (!parent || record->SetTable != parent->SetTable)) own[1] = record->SetTable;
  record->GetTable = record->SetTable = nullptr;
  // Subclasses that share a freed table lose it with it.
  NodeClass* const* items = Array_Data<NodeClass*>(&context->Classes);
  // The scan covers the whole class table, so classes several levels down that share the table are
  // found too. It comes before the freeing, so no record is left pointing at freed memory.
  for (size_t i = 0, n = Array_Count<NodeClass*>(&context->Classes); i < n; ++i) {
    for (LookupTable* t : own) {
      if (!t) continue;
      if (items[i]->GetTable == t) items[i]->GetTable = nullptr;
      if (items[i]->SetTable == t) items[i]->SetTable = nullptr;
    }
  }
  for (LookupTable* t : own) FreeTable(context, t);
}

// Makes a waiting record ready: inherits the method table, builds the parameter tables, applies
// the metadata and creates the singleton. If the parent is not ready it returns without a sign,
// and the parent's own Class_Init comes back for the class. A second call on a ready class does
// nothing.
void Class_Init(Context* context, NodeClass* record) {
  LockGuard lock(context->Lock);
  if (record->State != CLASS_WAITING || !record->Meta) return;
  if (record->ParentId && (!record->Parent || record->Parent->State != CLASS_READY)) return;  // waits

  if (NodeClass* parent = record->Parent) {
    // The bare size is what Class_Register gave when the parent was not known. Growing may move
    // the record, so the new pointer replaces the old one.
    if (record->VmtSize == sizeof(NodeVmt) && parent->VmtSize > record->VmtSize) {
      NodeClass* grown = Class_ResizeRecord(context, record, parent->VmtSize);
      if (!grown) return;
      record = grown;
    }
    // The copy below brings the parent's class id along, so the own id is saved first and put back
    // afterwards.
    const FourCC ownId = Class_Id(record);
    std::memcpy(&record->Vmt, &parent->Vmt, std::min(record->VmtSize, parent->VmtSize));
    record->Vmt.ClassId = ownId;
  }
  if (!Class_BuildParamTables(context, record)) {
    Class_FreeParamTables(context, record);
    // Subclasses see that the state is not ready and go on waiting; Class_Find passes the class
    // over.
    record->State = CLASS_UNAVAILABLE;
    ClearFindCache(context);
    return;
  }
  // The class counts as ready while its entries are applied; a refusing probe or a failed
  // singleton takes that back further down.
  record->State = CLASS_READY;

  for (const MetaEntry* e = record->Meta; Meta_Kind(e->Key) != META_END; ++e) {
    const uint32_t kind = Meta_Kind(e->Key);
    // Only the bits 0xc0 are compared, so a whole group of kinds counts as methods. The id is the
    // byte offset of the slot in the method table.
    if ((kind & 0xc0) == META_METHOD) {
      const size_t offset = Meta_Id(e->Key);
      // Offsets before Enum are refused, and the pointer must fit wholly into the table: with a
      // VmtSize of 400 and 8-byte pointers, 392 is the last offset taken.
      if (offset >= offsetof(NodeVmt, Enum) && offset + sizeof(uintptr_t) <= record->VmtSize)
        std::memcpy(reinterpret_cast<uint8_t*>(&record->Vmt) + offset, &e->Value, sizeof(uintptr_t));
    } else if (kind == META_FLAGS) {
      record->Flags = static_cast<uint8_t>(e->Value);
    } else if (kind == META_PRIORITY) {
      // Priorities are stored relative to the default, so a class without this entry, which keeps
      // 0, ranks as an ordinary one.
      record->Priority = static_cast<int16_t>(static_cast<int32_t>(e->Value) - CLASS_DEFAULT_PRIORITY);
    } else if (kind == META_PROBE) {
      auto probe = reinterpret_cast<ProbeFn>(e->Value);
      // Any answer but 0 makes the class unavailable, and the entries behind the probe are not
      // applied.
      if (probe(Class_Id(record), &record->Vmt, 5) != 0) {
        Class_FreeParamTables(context, record);
        ClearFindCache(context);
        record->State = CLASS_UNAVAILABLE;
        break;
      }
    } else if (kind == META_DYNAMIC_INFO) {
      // Entries take effect in block order, so flags given here replace those of an earlier
      // META_FLAGS entry and are replaced by a later one.
      auto info = reinterpret_cast<DynamicInfoFn>(e->Value);
      int32_t out = 0;
      if (info(context, &record->Vmt, 11, &out)) record->Flags = static_cast<uint8_t>(out);
      if (info(context, &record->Vmt, 12, &out)) record->Priority = static_cast<int16_t>(out);
    }
  }

  if (record->State > 0 && (record->Flags & (CFLAG_SINGLETON | CFLAG_NOT_OWNED)) == CFLAG_SINGLETON) {
    if (!Class_CreateInstance(context, record, true)) {
      // The state is made unavailable before Class_Unregister runs. That function resets only
      // positive states to waiting, so the failed class is not tried again by a later Class_Init.
      ClearFindCache(context);
      record->State = CLASS_UNAVAILABLE;
      Class_Unregister(context, record);
    }
  }
  if (record->State <= 0) return;

  // Complete the classes that were registered before this one.
  std::vector<NodeClass*> children;
  NodeClass* const* items = Array_Data<NodeClass*>(&context->Classes);
  // The children are collected first because initialising one can move its record and so change
  // the table being read. Each child does the same for its own subclasses, which completes the
  // whole tree.
  for (size_t i = 0, n = Array_Count<NodeClass*>(&context->Classes); i < n; ++i)
    if (items[i]->Parent == record && items[i]->State == CLASS_WAITING && items[i]->Meta) children.push_back(items[i]);
  for (NodeClass* child : children) Class_Init(context, child);
}

// Takes a class and its ready subclasses out of use. Answers 1 for NULL and for classes derived
// from NMOD, which stay registered, else 0.
int Class_Unregister(Context* context, NodeClass* record) {
  if (!record || DerivesFromNmod(record)) return 1;
  LockGuard lock(context->Lock);
  std::vector<NodeClass*> children;
  NodeClass* const* items = Array_Data<NodeClass*>(&context->Classes);
  for (size_t i = 0, n = Array_Count<NodeClass*>(&context->Classes); i < n; ++i)
    if (items[i]->Parent == record && items[i]->State == CLASS_READY) children.push_back(items[i]);
  // Subclasses go first, so their unregister functions run while the parent is still complete.
  for (NodeClass* child : children) Class_Unregister(context, child);
  if (record->Meta) {
    for (const MetaEntry* e = record->Meta; Meta_Kind(e->Key) != META_END; ++e)
      if (Meta_Kind(e->Key) == META_UNREGISTER) reinterpret_cast<UnregisterFn>(e->Value)(Class_Id(record), &record->Vmt);
  }
  // The record stays in the class table with its Meta, so pointers to it remain good and a later
  // Class_Init can make the class ready again. An unavailable class stays unavailable.
  if (record->State > 0) record->State = CLASS_WAITING;
  Class_FreeParamTables(context, record);
  ClearFindCache(context);
  return 0;
}

// ---------------------------------------------------------------------------
// Lookup

NodeClass* Class_Find(Context* context, FourCC id) {
  if (!context) return nullptr;
  LockGuard lock(context->Lock);
  if (context->FindCacheValid && context->FindCacheId == id) return context->FindCache;
  NodeClass* found = nullptr;
  NodeClass* const* items = Array_Data<NodeClass*>(&context->Classes);
  const size_t n = Array_Count<NodeClass*>(&context->Classes);
  for (size_t i = LowerBound(context, id); i < n && Class_Id(items[i]) == id; ++i) {
    // Several modules may register the same id; the first usable record in order of module address
    // wins. A state that is not negative is enough, so a found class need not be ready, which is
    // what Class_Acquire checks.
    if (items[i]->Meta && items[i]->State >= 0) {
      found = items[i];
      break;
    }
  }
  context->FindCache = found;
  context->FindCacheId = id;
  context->FindCacheValid = true;
  return found;
}

// Unlike Class_Find this also gives records without Meta or with an unusable state.
// Class_AllocRecord relies on that to find a dropped class again.
NodeClass* Class_FindInModule(Context* context, FourCC id, Module* module) {
  LockGuard lock(context->Lock);
  NodeClass* const* items = Array_Data<NodeClass*>(&context->Classes);
  const size_t n = Array_Count<NodeClass*>(&context->Classes);
  for (size_t i = LowerBound(context, id); i < n && Class_Id(items[i]) == id; ++i)
    if (items[i]->Owner == module) return items[i];
  return nullptr;
}

NodeClass* Class_FindPreferModule(Context* context, FourCC id, Module* module) {
  NodeClass* own = Class_FindInModule(context, id, module);
  if (own && own->Meta && own->State >= 0) return own;
  return Class_Find(context, id);
}

Module* Class_GetModule(Context* context, FourCC id) {
  NodeClass* r = Class_Find(context, id);
  return r && r->Owner ? r->Owner : &context->Base;
}

bool Class_DerivesFrom(const NodeClass* record, FourCC id) {
  // A class counts as derived from itself, and a NULL record derives from nothing.
  for (const NodeClass* r = record; r; r = r->Parent)
    if (Class_Id(r) == id) return true;
  return false;
}

bool Class_IsA(Context* context, FourCC id, FourCC baseId) { return Class_DerivesFrom(Class_Find(context, id), baseId); }

bool Node_IsA(const Node* node, FourCC id) { return node && Class_DerivesFrom(Node_Class(node), id); }

size_t Class_GetInstanceSize(const NodeClass* record) {
  // The nearest class that states a size decides, so a subclass that adds no data need not repeat
  // it. 0 means that no class in the chain gives one.
  for (const NodeClass* r = record; r; r = r->Parent) {
    if (!r->Meta) continue;
    for (const MetaEntry* e = r->Meta; Meta_Kind(e->Key) != META_END; ++e)
      if (Meta_Kind(e->Key) == META_SIZE) return e->Value;
  }
  return 0;
}

// Gives the entry itself, nearest class first. Dynamic handlers are not asked, as they are in
// Class_GetMeta.
const MetaEntry* Class_QueryMeta(const NodeClass* record, uint32_t id, uint32_t kind) {
  if (id >= META_ID_LIMIT) return nullptr;
  const uint32_t key = MetaKey(id, kind);
  for (const NodeClass* r = record; r; r = r->Parent) {
    if (!r->Meta) continue;
    for (const MetaEntry* e = r->Meta; Meta_Kind(e->Key) != META_END; ++e)
      if (e->Key == key) return e;
  }
  return nullptr;
}

namespace {

// The answer of one class's own entries for (kind, id): its entry, or one of
// its META_DYNAMIC handlers.
bool OwnMeta(const NodeClass* r, uint32_t kind, uint32_t id, Node* node, bool dynamicOnly, uintptr_t* out) {
  if (!r->Meta) return false;
  const uint32_t key = MetaKey(id, kind), dynKey = MetaKey(id, META_DYNAMIC);
  // Fixed entries and handlers are tried in block order. A handler that answers false lets the
  // search go on. It can be called with a NULL node, when the question is about a class and not an
  // instance.
  for (const MetaEntry* e = r->Meta; Meta_Kind(e->Key) != META_END; ++e) {
    if (!dynamicOnly && e->Key == key) {
      *out = e->Value;
      return true;
    }
    if (e->Key == dynKey && reinterpret_cast<DynamicFn>(e->Value)(node, id, kind, out)) return true;
  }
  return false;
}

}  // namespace

uintptr_t Class_GetMeta(const NodeClass* record, uint32_t kind, uint32_t id, Node* node) {
  if (!record || id >= META_ID_LIMIT) return 0;  // ids have 24 bits: a wider one would alias another
  uintptr_t out = 0;
  Context* context = record->Vmt.Ctx;
  if (kind == META_TEXT && context && context->LangHook) {
    // A class's own text beats the language table, which beats the
    // ancestors' own texts.
    if (OwnMeta(record, kind, id, node, false, &out)) return out;
    // Of the ancestors only the dynamic handlers are asked; when a language hook is set, their
    // fixed texts are not used.
    for (const NodeClass* r = record->Parent; r; r = r->Parent)
      if (OwnMeta(r, kind, id, node, true, &out)) return out;
    // The hook is asked for the class itself first and then for each ancestor. An empty text
    // counts as no answer and the search moves up.
    for (const NodeClass* r = record; r; r = r->Parent) {
      const char16_t* t = context->LangHook(context, Class_Id(r), static_cast<int32_t>(id));
      if (t && *t) return reinterpret_cast<uintptr_t>(t);
    }
    return reinterpret_cast<uintptr_t>(kEmptyText);
  }
  for (const NodeClass* r = record; r; r = r->Parent)
    if (OwnMeta(r, kind, id, node, false, &out)) return out;
  if (kind == META_TEXT) return reinterpret_cast<uintptr_t>(kEmptyText);
  return 0;
}

int32_t Class_GetPriority(const NodeClass* record) { return record ? record->Priority : 1; }

void Node_SetClassPriority(Node* node, int32_t priority) {
  // The priority belongs to the class record, so this affects how Class_Enumerate ranks the class
  // and not just the one node.
  Node_Class(node)->Priority = static_cast<int16_t>(priority - CLASS_DEFAULT_PRIORITY);
}

uint32_t Node_GetClassFlags(const Node* node) { return node ? Node_Class(node)->Flags : 0; }

const char16_t* Class_GetText(const NodeClass* record, uint32_t number) {
  if (!record) return kEmptyText;
  const auto* t = reinterpret_cast<const char16_t*>(Class_GetMeta(record, META_TEXT, number, nullptr));
  // Class_GetMeta answers 0 for a number at or above META_ID_LIMIT, which becomes the empty text
  // here.
  return t ? t : kEmptyText;
}

const char16_t* Node_GetClassText(const Node* node, uint32_t number) {
  if (!node) return kEmptyText;
  const auto* t =
      reinterpret_cast<const char16_t*>(Class_GetMeta(Node_Class(node), META_TEXT, number, const_cast<Node*>(node)));
  return t ? t : kEmptyText;
}

const char16_t* Class_GetTextById(Context* context, FourCC id, uint32_t number) {
  if (NodeClass* r = Class_Find(context, id)) return Class_GetText(r, number);
  // An id without a usable class can still have a text in the language table.
  return LangText(context, id, static_cast<int32_t>(number));
}

const char16_t* Node_GetLangText(const void* anyNode, FourCC group, int32_t number) {
  return anyNode ? LangText(Context_Of(anyNode), group, number) : kEmptyText;
}

const NodeVmt* Node_GetInheritedVmt(const Node* node, FourCC classId) {
  // classId must be the class whose method makes the call, not the node's own. In a chain C, B, A,
  // a method of B running on a C node gets A's table; starting from C it would get B's again and
  // call itself.
  for (const NodeClass* r = Node_Class(node); r; r = r->Parent)
    if (Class_Id(r) == classId) return r->Parent ? &r->Parent->Vmt : nullptr;
  return nullptr;
}

Module* Node_GetModule(const Node* node) { return Node_Class(node)->Owner; }

// ---------------------------------------------------------------------------
// Enumeration

FourCC Class_Enumerate(Context* context, Array* outIds, FourCC baseId, ClassRatingFn rate, void* user) {
  struct Candidate {
    const NodeClass* record;
    int rating;
  };
  // With outIds the ids of all matches are appended, best first, and the result is 0. Without it
  // only the best one is tracked and its id returned.
  std::vector<Candidate> found;
  const NodeClass* best = nullptr;
  int bestRating = 0;
  {
    LockGuard lock(context->Lock);
    NodeClass* const* items = Array_Data<NodeClass*>(&context->Classes);
    for (size_t i = 0, n = Array_Count<NodeClass*>(&context->Classes); i < n; ++i) {
      const NodeClass* r = items[i];
      if (!r->Meta || r->State < 0 || (r->Flags & CFLAG_ABSTRACT)) continue;
      if (!Class_DerivesFrom(r, baseId)) continue;
      // Without a rating function each class counts 1, so priority and then table order decide.
      // Ratings of 0 or less leave a class out.
      const int rating = rate ? rate(user, r) : 1;
      if (rating <= 0) continue;
      // The search for the best one replaces it only on a strictly better rating or priority. The
      // table is in CompareRecords order, so ties go to the same class that would head the list.
      if (outIds) {
        found.push_back({r, rating});
      } else if (!best || rating > bestRating || (rating == bestRating && r->Priority > best->Priority)) {
        best = r;
        bestRating = rating;
      }
    }
  }
  if (!outIds) return best ? Class_Id(best) : 0;
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.rating != b.rating) return a.rating > b.rating;
    if (a.record->Priority != b.record->Priority) return a.record->Priority > b.record->Priority;
    return CompareRecords(Class_Id(a.record), a.record->Owner, Class_Id(b.record), b.record->Owner) < 0;
  });
  for (const Candidate& c : found) {
    // An id registered by two modules can appear twice. If the array cannot grow, the list ends
    // early without any sign to the caller.
    const FourCC id = Class_Id(c.record);
    if (!Array_Append(outIds, &id, sizeof(id), 0)) break;
  }
  return 0;
}

void Class_ListDerived(Context* context, Array* outIds, FourCC baseId) {
  // The base class itself is listed too, unless it is abstract.
  Class_Enumerate(context, outIds, baseId, nullptr, nullptr);
}

namespace {
struct TextQuery {
  uint32_t number;
  const char16_t* value;
};
}  // namespace

int Class_MatchText(void* user, const NodeClass* record) {
  const auto* q = static_cast<const TextQuery*>(user);
  // All matches rate 1, so Class_Enumerate orders them by priority alone and then by table order.
  return Wcs_ListIndex(q->value, Class_GetText(record, q->number)) >= 0 ? 1 : 0;
}

FourCC Class_FindByText(Context* context, Array* outIds, FourCC baseId, uint32_t textNumber, const char16_t* value) {
  if (!value || !*value) return 0;
  TextQuery q{textNumber, value};
  return Class_Enumerate(context, outIds, baseId, Class_MatchText, &q);
}

int Class_RateForMedia(void* user, const NodeClass* record) {
  const auto* q = static_cast<const MediaQuery*>(user);
  // The hints add up: a class that knows both the content type and the extension gets 180 and
  // beats one that knows only the type with 100. Without a hit the rating stays 0 and
  // Class_Enumerate drops the class.
  int rating = 0;
  if (q->ContentType && *q->ContentType && Wcs_ListIndex(q->ContentType, Class_GetText(record, CTEXT_CONTENT_TYPES)) >= 0)
    rating += 100;
  if (q->Url && *q->Url) {
    const char16_t* extensions = Class_GetText(record, CTEXT_EXTENSIONS);
    if (*extensions && Url_ExtType(q->Url, extensions)) rating += 80;
  }
  if (q->Data && q->Ctx->ProbeEval) {
    const char16_t* probe = Class_GetText(record, CTEXT_PROBE);
    if (*probe) rating += q->Ctx->ProbeEval(q->Ctx, probe, q->Data, q->Length);
  }
  return rating;
}

FourCC Class_FindForMedia(Context* context, Array* outIds, FourCC baseId, const char16_t* contentType,
                          const char16_t* url, const uint8_t* data, size_t length) {
  MediaQuery q{context, contentType, url, data, length};
  return Class_Enumerate(context, outIds, baseId, Class_RateForMedia, &q);
}

// ---------------------------------------------------------------------------
// Modules

NodeClass* Class_Acquire(Context* context, NodeClass* record) {
  if (!record) return nullptr;
  LockGuard lock(context->Lock);
  // The parents are acquired first, so each class in the chain holds a reference to its own
  // module, just as Class_ReleaseModules gives them back.
  if (record->Parent && !Class_Acquire(context, record->Parent)) return nullptr;
  if (record->State != CLASS_READY) {
    NodeClass* again = Class_FindInModule(context, Class_Id(record), record->Owner);
    if (again) record = again;
  }
  // The class names a parent that has not been registered, so it cannot work yet. No reference has
  // been taken for its own module at this point.
  if (!record->Parent && record->ParentId) return nullptr;
  Module* module = record->Owner;
  // The reference is taken before loading, so the module already counts as used while it starts
  // up.
  ModuleAddRef(module);
  // A module without a handle is not loaded yet; this is where it gets loaded on demand. The
  // context's own module is left out.
  if (module && module != &context->Base && context->ModuleLoad && !module->Handle) {
    if (context->ModuleLoad(context, module)) {
      Broadcast_Event(context, EVENT_STARTUP, module);
      // Loading can register the module's classes and so move this record, hence the new lookup.
      if (NodeClass* again = Class_FindInModule(context, Class_Id(record), module)) record = again;
    }
  }
  if (record->State == CLASS_READY) return record;
  // Gives back the references of the whole chain, including those the recursive call took for the
  // parents.
  Class_ReleaseModules(context, record);
  return nullptr;
}

void Class_ReleaseModules(Context* context, NodeClass* record) {
  LockGuard lock(context->Lock);
  for (NodeClass* r = record; r; r = r->Parent) ModuleRelease(r->Owner);
}

void Module_ListSingletons(Context* context, Array* out, Module* module) {
  LockGuard lock(context->Lock);
  // The nodes are listed as plain pointers without an added reference, so they are good only while
  // the singletons live. A NULL module lists all of them.
  Node* const* nodes = Array_Data<Node*>(&context->Singletons);
  for (size_t i = 0, n = Array_Count<Node*>(&context->Singletons); i < n; ++i)
    if ((!module || Node_Class(nodes[i])->Owner == module) && !Array_Append(out, &nodes[i], sizeof(Node*), 0)) break;
}

void Context_ListSingletons(Context* context, Array* out) { Module_ListSingletons(context, out, nullptr); }

void Module_DropNodesAndClasses(Context* context, Module* module) {
  LockGuard lock(context->Lock);
  // Singletons of the module leave the table, in class-id order, and lose
  // the table's reference.
  for (size_t i = 0; i < Array_Count<Node*>(&context->Singletons);) {
    Node* node = Array_Data<Node*>(&context->Singletons)[i];
    if (Node_Class(node)->Owner != module) {
      ++i;
      continue;
    }
    // The node leaves the table before it is released, so nothing run by the release can find it
    // there. The index stays where it is, since the next node has moved into its place.
    Array_Remove(&context->Singletons, i * sizeof(Node*), sizeof(Node*));
    Node_Release(node);
  }
  std::vector<NodeClass*> records;
  NodeClass* const* items = Array_Data<NodeClass*>(&context->Classes);
  for (size_t i = 0, n = Array_Count<NodeClass*>(&context->Classes); i < n; ++i)
    if (items[i]->Owner == module && items[i]->Meta) records.push_back(items[i]);
  for (NodeClass* r : records) {
    // The metadata may go away with the module, so the record must not point to it any longer. The
    // record itself remains and is used again by Class_AllocRecord if the module comes back.
    // Classes that refuse to be unregistered keep their Meta.
    if (Class_Unregister(context, r) == 0) r->Meta = nullptr;
  }
  ClearFindCache(context);
}

bool Module_UnloadUnused(Context* context, bool force) {
  if (!context->ModuleUnload) return false;
  LockGuard lock(context->Lock);
  bool unloaded = false;
  // Starts behind the context's own module, which is therefore never unloaded.
  for (Module* m = context->Base.Next; m; m = m->Next) {
    if (!m->Handle) continue;
    // A forced unload skips the keep mark, the reference count and the shutdown event. Otherwise
    // only a count of exactly 1 is taken as unused, since Class_Acquire adds one for each use.
    if (!force) {
      if (m->Keep || std::atomic_ref<int32_t>(m->Base.RefCount).load() != 1) continue;
      Broadcast_Event(context, EVENT_SHUTDOWN, m);
    }
    // Nodes and classes go before the module is unloaded, because releasing them and calling their
    // unregister functions can run code that lies in it.
    Module_DropNodesAndClasses(context, m);
    context->ModuleUnload(context, m);
    unloaded = true;
  }
  return unloaded;
}

// ---------------------------------------------------------------------------
// Name maps and extension lists

void Array_AddSingletonNames(Array* map, Context* context) {
  Array nodes;
  Array_InitOn(&nodes, nullptr);
  Context_ListSingletons(context, &nodes);
  Node* const* items = Array_Data<Node*>(&nodes);
  for (size_t i = 0, n = Array_Count<Node*>(&nodes); i < n; ++i) {
    const char16_t* name = Node_GetClassText(items[i], CTEXT_PAGE);
    // Singletons whose class has no page text are left out of the map.
    if (*name) Array_AddName(map, items[i], name);
  }
  Array_Free(&nodes);
}

// True when the extension text of the class at last is not empty and differs from that of each
// class before it. The texts are compared as a whole, so the same extensions in another order
// count as new.
bool Array_IsNewExtList(Context* context, const FourCC* first, const FourCC* last) {
  const char16_t* list = Class_GetTextById(context, *last, CTEXT_EXTENSIONS);
  if (!*list) return false;
  for (const FourCC* p = first; p < last; ++p)
    if (Wcs_ICompare(Class_GetTextById(context, *p, CTEXT_EXTENSIONS), list) == 0) return false;
  return true;
}
