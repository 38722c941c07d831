/*
 * Keeps the use counts of a graph's nodes in a vector sorted by address, and undoes or tries the
 * links between nodes. Lookups, insertions and removals share one binary search, which works only
 * while the order is kept. The link functions do not touch the list: they hand each node they
 * unlink to the caller, who does the counting.
 */
#include "engine/graph_links.h"

#include <algorithm>
#include <functional>

#include "engine/flow.h"
#include "engine/packet.h"

namespace {

GraphList::iterator LowerBound(GraphList& list, Node* node) {
  // std::less orders unrelated pointers reliably, which the plain operator does not promise. The
  // result is the match or the place to insert.
  return std::lower_bound(list.begin(), list.end(), node,
                          [](const GraphEntry& e, Node* n) { return std::less<Node*>()(e.Node_, n); });
}

}  // namespace

// The pointer goes into the vector, so an insertion or removal makes it invalid.
GraphEntry* Graph_Find(GraphList& list, Node* node) {
  auto it = LowerBound(list, node);
  return it != list.end() && it->Node_ == node ? &*it : nullptr;
}

void Graph_Count(GraphList& list, Node* node) {
  auto it = LowerBound(list, node);
  if (it != list.end() && it->Node_ == node)
    ++it->Uses;
  else
    list.insert(it, GraphEntry{node, 1});
}

bool Graph_Uncount(GraphList& list, Node* node) {
  auto it = LowerBound(list, node);
  // The count drops only once the entry is known to match: 2 becomes 1 and answers false, 1
  // becomes 0 and goes on to the erase. An unknown node also answers false.
  if (it == list.end() || it->Node_ != node || --it->Uses > 0) return false;
  list.erase(it);
  return true;
}

Node* Graph_Unlink(Node* node, const ParamInfo& p) {
  const uint32_t type = Type_Code(p.TypeWord);
  if (type == TYPE_PIN) {
    Pin peer{};
    if (Node_Get(node, p.Id, &peer, sizeof(peer)) != ERR_NONE || !peer.Node_) return nullptr;
    (void)Pin_Disconnect(node, p.Id, peer.Node_, peer.Id);
    return peer.Node_;
  }
  if (type == TYPE_NODE) {
    Node* sub = Node_GetNode(node, p.Id);
    // A read-only link stays in place, and NULL keeps the caller from uncounting its node.
    if (!sub || (p.TypeWord & TFLAG_READONLY)) return nullptr;
    (void)Node_SetNode(node, p.Id, nullptr);
    return sub;
  }
  return nullptr;
}

void Graph_UnlinkOutputs(Node* node, void (*unlinked)(void* data, Node* peer), void* data) {
  for (const ParamInfo& p : Flow_ListParams(node)) {
    // Tested before the output flag, so a meta parameter is never reported as a link.
    if (Type_Code(p.TypeWord) == TYPE_META) {
      (void)Node_Set(node, p.Id, nullptr, 0);
    } else if (p.TypeWord & TFLAG_OUTPUT) {
      if (Node* peer = Graph_Unlink(node, p)) unlinked(data, peer);
    }
  }
}

bool Graph_TryInputPins(Node* node, uint32_t pinId, Node* candidate, PinTrialHook tried, void* data) {
  for (const ParamInfo& p : Flow_ListParams(candidate)) {
    if (Type_Code(p.TypeWord) != TYPE_PIN || !(p.TypeWord & TFLAG_INPUT) || (p.TypeWord & TFLAG_READONLY)) continue;
    PacketFormat held{};
    if (Node_Get(candidate, p.Id | PARAM_PIN_FORMAT, &held, sizeof(held)) == ERR_NONE && held.Type != PACKET_NONE)
      continue;  // taken by another chain
    const ErrorCode answer = Pin_Connect(node, pinId, candidate, p.Id);
    // The hook stands first in the condition so that it hears refusals too.
    if (tried(data, candidate, answer) && answer == ERR_NONE) return true;
    (void)Pin_Disconnect(node, pinId, candidate, p.Id);
  }
  return false;
}
