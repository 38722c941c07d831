// Shared helpers of the class registry and node implementation files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/object/context.h"
#include "framework/runtime/array.h"

namespace registry {

// The entries of a class, from the one after META_CLASS up to META_END.
inline const MetaEntry* ClassEnd(const MetaEntry* first) {
  const MetaEntry* e = first;
  while (Meta_Kind(e->Key) != META_END) ++e;
  return e;
}

// Store entries and their qualifiers.
inline bool IsStore(const MetaEntry* e) { return (Meta_Kind(e->Key) & 0xc0) == META_STORE; }
inline uint32_t StoreType(const MetaEntry* e) { return Meta_Kind(e->Key) & TYPE_MASK; }
// The entry of kind qualifying a storage entry: OPTIONS, PRE_SET and
// POST_SET follow it directly, in this order.
const MetaEntry* StoreQualifier(const MetaEntry* store, uint32_t kind);
uint32_t StoreOptions(const MetaEntry* store);

// Searches a lookup table; the index of the first item with id, or -1.
ptrdiff_t TableFind(const LookupTable* table, uint32_t id);

// Index of the first element of a table sorted by class id whose id is not
// below id (both tables of the Context are sorted that way).
template <typename T, typename IdOf>
size_t LowerBoundById(const Array* table, FourCC id, IdOf idOf) {
  T const* items = Array_Data<T>(table);
  size_t low = 0, high = Array_Count<T>(table);
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (idOf(items[mid]) < id)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// Singleton table: index of the first node of classId, or where it would go.
size_t SingletonIndex(const Context* context, FourCC classId, bool* found);

// Module reference counts.
void ModuleAddRef(Module* module);
void ModuleRelease(Module* module);

// Instance life, shared by creation and destruction paths.
ErrorCode InitInstance(Context* context, Node* node, NodeClass* record);
void DestructInstance(Context* context, Node* node, NodeClass* record);

// Language-table text through the Context's hook ("" without one).
const char16_t* LangText(Context* context, FourCC group, int32_t number);

inline const char16_t kEmptyText[1] = {0};

}  // namespace registry
