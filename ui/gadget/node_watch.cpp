/*
 * Pairs a raw node pointer stored in a caller's field with a deletion listener registered under
 * that field's address.
 */
#include "ui/gadget/node_watch.h"

#include <cstring>

namespace {

Node* Read(const void* field) {
  Node* n;
  std::memcpy(&n, field, sizeof(n));
  return n;
}

int OnDeleted(void* field) {
  Node* none = nullptr;
  std::memcpy(field, &none, sizeof(none));
  return 0;
}

}  // namespace

void NodeWatch_Drop(void* field) {
  if (Node* old = Read(field)) Node_RemoveListener(old, PARAM_DELETED, OnDeleted, field);
}

void NodeWatch_Add(void* field) {
  if (Node* n = Read(field)) Node_AddListener(n, PARAM_DELETED, OnDeleted, field);
}

void NodeWatch_Set(void* field, Node* value) {
  if (Read(field) == value) return;
  // Runs before the new pointer is written, because it reads the old node out of the field.
  NodeWatch_Drop(field);
  std::memcpy(field, &value, sizeof(value));
  if (value) Node_AddListener(value, PARAM_DELETED, OnDeleted, field);
}
