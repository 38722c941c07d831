/*
 * Resolves names to nodes through one sorted Array: adding and both lookups search with the same
 * comparer, so the index of a failed search is also where the new name goes.
 */
#include "framework/object/namemap.h"

#include "framework/text/wcs.h"

namespace {

const NameMapEntry* Lookup(const Array* map, const char16_t* name) {
  if (!name || !*name) return nullptr;
  NameMapEntry key{name, nullptr};
  bool found;
  int index = Array_Find(map, -1, sizeof key, &key, Array_CompareNames, nullptr, &found);
  return found ? Array_Data<NameMapEntry>(map) + index : nullptr;
}

}  // namespace

int Array_CompareNames(void*, const void* a, const void* b) {
  return Wcs_AsciiICompare(static_cast<const NameMapEntry*>(a)->Name, static_cast<const NameMapEntry*>(b)->Name);
}

bool Array_AddName(Array* map, Node* node, const char16_t* name) {
  if (!name || !*name) return false;
  NameMapEntry entry{name, node};
  bool found;
  int index = Array_Find(map, -1, sizeof entry, &entry, Array_CompareNames, nullptr, &found);
  if (found) {
    // The entry stays, so a third add of the name still counts as a duplicate instead of claiming
    // it.
    Array_Data<NameMapEntry>(map)[index].Target = nullptr;
    return false;
  }
  // Array_Find counts in entries but Array_Insert in bytes: index 2 becomes offset 32 with 16-byte
  // entries.
  return Array_Insert(map, static_cast<size_t>(index) * sizeof entry, &entry, sizeof entry, 0);
}

Node* Array_FindName(const Array* map, const char16_t* name) {
  const NameMapEntry* e = Lookup(map, name);
  return e ? e->Target : nullptr;
}

bool Array_HasName(const Array* map, const char16_t* name) { return Lookup(map, name) != nullptr; }
