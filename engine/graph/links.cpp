/*
 * Builds and takes apart the links between the nodes of a media graph, and counts how often each
 * node is used. Candidates come from the caller's GraphBuilder: one is created, connected to a pin
 * or set as a node parameter, then passed to Extend, which must succeed for the link to stay. A
 * candidate that fails is detached first and then given to Uncount. The outcome records how far
 * the best attempt came, so a caller can tell a refusal from a chain that broke further on.
 */
#include "engine/graph/links.h"

#include <algorithm>
#include <functional>

#include "engine/graph/flow.h"
#include "engine/output/output.h"
#include "engine/graph/packet.h"
#include "framework/object/class.h"
#include "framework/runtime/array.h"

namespace {

// The list is ordered by node address, and its lookups and insertions rely on that. std::less is
// used because a plain < between unrelated pointers has no guaranteed order.
GraphList::iterator LowerBound(GraphList& list, Node* node) {
  return std::lower_bound(list.begin(), list.end(), node,
                          [](const GraphEntry& e, Node* n) { return std::less<Node*>()(e.Node_, n); });
}

}  // namespace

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
  // The decrement happens inside this test, and only for a node that was found. With Uses 2 it
  // drops to 1 and the answer is false; with Uses 1 it reaches 0, the entry is erased and the
  // answer is true.
  if (it == list.end() || it->Node_ != node || --it->Uses > 0) return false;
  list.erase(it);
  return true;
}

Node* Graph_Unlink(Node* node, const ParamInfo& p) {
  const uint32_t type = Type_Code(p.TypeWord);
  if (type == TYPE_PIN) {
    Pin peer{};
    // The peer is read before disconnecting because both the disconnect call and the caller need
    // it.
    if (Node_Get(node, p.Id, &peer, sizeof(peer)) != ERR_NONE || !peer.Node_) return nullptr;
    (void)Pin_Disconnect(node, p.Id, peer.Node_, peer.Id);
    return peer.Node_;
  }
  if (type == TYPE_NODE) {
    Node* sub = Node_GetNode(node, p.Id);
    if (!sub || (p.TypeWord & TFLAG_READONLY)) return nullptr;
    (void)Node_SetNode(node, p.Id, nullptr);
    return sub;
  }
  return nullptr;
}

void Graph_UnlinkOutputs(Node* node, void (*unlinked)(void* data, Node* peer), void* data) {
  // The walk runs over a copied parameter list, so unlinking cannot disturb the iteration.
  for (const ParamInfo& p : Flow_ListParams(node)) {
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
    // A candidate that does not answer the format query counts as free, like one whose format is
    // empty.
    if (Node_Get(candidate, p.Id | PARAM_PIN_FORMAT, &held, sizeof(held)) == ERR_NONE && held.Type != PACKET_NONE)
      continue;  // taken by another chain
    const ErrorCode answer = Pin_Connect(node, pinId, candidate, p.Id);
    // The hook runs before the answer is tested, so it also hears of refusals. The pin is kept
    // only if both agree; otherwise it is disconnected and the next input pin is tried.
    if (tried(data, candidate, answer) && answer == ERR_NONE) return true;
    (void)Pin_Disconnect(node, pinId, candidate, p.Id);
  }
  return false;
}

bool Graph_TryPinClass(const GraphBuilder& b, Node* node, uint32_t pinId, FourCC id, GraphOutcome* outcome) {
  Node* candidate = b.Create(b.Data, id);
  if (!candidate) return false;
  struct Trial {
    const GraphBuilder* Builder;
    GraphOutcome* Result;
  } trial{&b, outcome};
  const PinTrialHook tried = [](void* data, Node* taker, ErrorCode answer) {
    auto* t = static_cast<Trial*>(data);
    // Other errors leave the outcome as it was; only an unsupported format counts as a refusal.
    if (answer == ERR_NOT_SUPPORTED) *t->Result = Graph_Better(*t->Result, GraphOutcome::kRefused);
    if (answer != ERR_NONE) return false;
    *t->Result = Graph_Better(*t->Result, GraphOutcome::kAccepted);
    // If the chain cannot be extended, the outcome stays at least kAccepted although the pin is
    // disconnected again.
    if (!t->Builder->Extend(t->Builder->Data, taker)) return false;
    *t->Result = GraphOutcome::kComplete;
    return true;
  };
  if (Graph_TryInputPins(node, pinId, candidate, tried, &trial)) return true;
  b.Uncount(b.Data, candidate);
  return false;
}

void Graph_TryFlowClasses(const GraphBuilder& b, Node* node, uint32_t pinId, const PacketFormat& format, FourCC output,
                          FourCC skip, GraphOutcome* outcome) {
  Array ids;
  Array_InitOn(&ids, nullptr);
  (void)Codec_FindFlowClasses(b.Ctx, &ids, &format);
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n; ++i) {
    const FourCC id = Array_Data<FourCC>(&ids)[i];
    // A skipped class is never created, so it needs no Uncount.
    if (id == output || id == skip || b.PassOver(b.Data, id)) continue;
    if (Graph_TryPinClass(b, node, pinId, id, outcome)) break;
  }
  Array_Free(&ids);
}

GraphOutcome Graph_TryNodeClasses(const GraphBuilder& b, Node* node, const ParamInfo& p) {
  const FourCC filter = static_cast<FourCC>(Node_Meta(node, p.Id, META_CLASS_FILTER));
  const FourCC excluded = filter == IDCT_CLASS ? VOut_IdctClassFor(b.Ctx, b.VideoOut) : 0;
  // With an output class chosen, that class is the sole candidate. If the choice is 0, the classes
  // derived from the filter are listed instead; without a filter the list stays empty and the
  // result is kNone.
  const FourCC wanted = filter == AOUT_CLASS ? b.AudioOut : filter == VOUT_CLASS ? b.VideoOut : 0;
  Array ids;
  Array_InitOn(&ids, nullptr);
  if (wanted)
    (void)Array_Append(&ids, &wanted, sizeof(wanted), 0);
  else if (filter)
    Class_ListDerived(b.Ctx, &ids, filter);
  GraphOutcome outcome = GraphOutcome::kNone;
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n; ++i) {
    const FourCC id = Array_Data<FourCC>(&ids)[i];
    if (id == excluded || b.PassOver(b.Data, id)) continue;
    Node* candidate = b.Create(b.Data, id);
    if (!candidate) continue;
    if (Node_SetNode(node, p.Id, candidate) == ERR_NONE) {
      outcome = Graph_Better(outcome, GraphOutcome::kAccepted);
      if (b.Extend(b.Data, candidate)) {
        outcome = GraphOutcome::kComplete;
        break;
      }
      (void)Node_SetNode(node, p.Id, nullptr);
    }
    // Reached after a refused set as well as after a failed Extend; in the latter case the
    // parameter was emptied first.
    b.Uncount(b.Data, candidate);
  }
  Array_Free(&ids);
  return outcome;
}
