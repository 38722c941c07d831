// Node pointers kept in records that do not hold a reference (modes naming
// their hot keys, a window its owner, the desktop its application window):
// such a field watches the node it points at and becomes NULL when that
// node is deleted, so that no pointer outlives its node.
#pragma once

#include "framework/object/node.h"

// Points *field at value and watches value (NULL: nothing), unwatching the
// node the field pointed at before. The field's owner unwatches (value
// NULL) before its memory goes.
void NodeWatch_Set(void* field, Node* value);
// Unwatches the node the field points at without changing the field, and
// watches it (after the field was written by other means).
void NodeWatch_Drop(void* field);
void NodeWatch_Add(void* field);
