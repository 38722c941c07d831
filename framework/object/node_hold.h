// A scoped reference to a node for code that may release it on the way.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/object/node.h"

// Holds a node while code runs that may release it; a node whose last
// reference is already gone (it is being destroyed) is not taken again.
// The count is read atomically: other threads (the player's, a window's
// worker) add and drop references to the same node while this one looks.
class NodeHold {
 public:
  explicit NodeHold(Node* n) : node_(n && std::atomic_ref<int32_t>(n->RefCount).load() > 0 ? Node_AddRef(n) : nullptr) {}
  ~NodeHold() { Node_Release(node_); }
  NodeHold(NodeHold&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
  NodeHold(const NodeHold&) = delete;
  NodeHold& operator=(const NodeHold&) = delete;
  NodeHold& operator=(NodeHold&&) = delete;

 private:
  Node* node_;
};
