// NameMap: an Array of NameMapEntry kept sorted by Wcs_AsciiICompare of the
// names, resolving names in skins and references to nodes. The map owns
// neither the names (they point into the nodes' own texts) nor the nodes
// (no references are counted). An entry whose Target is NULL marks a name
// that was added twice: ambiguous, found by Array_HasName but not by
// Array_FindName.
#pragma once

#include "framework/runtime/array.h"

struct Node;

struct NameMapEntry {
  const char16_t* Name;
  Node* Target;
};

// The map's CompareFn over two entries.
int Array_CompareNames(void* user, const void* a, const void* b);
// Inserts name -> node in order and answers true. A NULL or empty name adds
// nothing; a name already present becomes ambiguous; both answer false, as
// does running out of memory.
bool Array_AddName(Array* map, Node* node, const char16_t* name);
// The node under name; NULL when the name is empty, absent or ambiguous.
Node* Array_FindName(const Array* map, const char16_t* name);
// True when the name is present, ambiguous or not (false when empty).
bool Array_HasName(const Array* map, const char16_t* name);
