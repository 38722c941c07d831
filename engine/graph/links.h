// The links of a pipeline graph, shared by the player and the media
// information reader: the list of the nodes a graph holds (one reference
// each, with the count of the chains that use it), the undoing of the
// links by which one node feeds another (a pin, or a node parameter such
// as a codec's IDCT), and the trials of candidate classes on such a link.
#pragma once

#include <cstdint>
#include <vector>

#include "base/types.h"
#include "framework/object/node.h"

struct Context;
struct PacketFormat;

struct GraphEntry {
  Node* Node_;
  int32_t Uses;  // chains that use the node
};
using GraphList = std::vector<GraphEntry>;  // sorted by node address

// The entry of node, or NULL.
GraphEntry* Graph_Find(GraphList& list, Node* node);
// One more use of node; a node new to the list enters with one use, and
// the list takes over the caller's reference to it.
void Graph_Count(GraphList& list, Node* node);
// One use of node less; true when that was its last: the entry is gone and
// the caller unlinks what hangs on the node and releases it.
bool Graph_Uncount(GraphList& list, Node* node);

// Undoes the link of an output parameter of node: a connected pin is
// disconnected, a writable node parameter cleared. Answers the node that
// hung on it (for the caller to uncount), or NULL.
Node* Graph_Unlink(Node* node, const ParamInfo& p);

// A node leaving its graph: its tag hooks (meta parameters) are cleared and
// every output parameter is unlinked; unlinked(data, peer) is called for
// each node that hung on one, as it comes.
void Graph_UnlinkOutputs(Node* node, void (*unlinked)(void* data, Node* peer), void* data);

// A trial of candidate on an output pin of node: node's pin is connected
// to each free input pin of candidate in turn (one another chain holds is
// passed over). tried(data, candidate, answer) hears each answer of the
// connection; after a connection it answers whether the chain from
// candidate completed, and a pin whose chain did not is disconnected again.
// True when one completed.
using PinTrialHook = bool (*)(void* data, Node* candidate, ErrorCode answer);
bool Graph_TryInputPins(Node* node, uint32_t pinId, Node* candidate, PinTrialHook tried, void* data);

// What the trials on one link showed, weakest first: no candidate, a
// candidate refused the format (ERR_NOT_SUPPORTED), one took it but its
// chain did not complete, one completed.
enum class GraphOutcome { kNone, kRefused, kAccepted, kComplete };
inline GraphOutcome Graph_Better(GraphOutcome a, GraphOutcome b) {
  return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

// The builder behind the trials: how a graph makes, drops and follows its
// nodes, and which classes it does not try.
struct GraphBuilder {
  Context* Ctx;
  FourCC AudioOut;  // the chosen output classes (0: none)
  FourCC VideoOut;
  void* Data;
  // A node of the class for the graph, counted (NULL: none).
  Node* (*Create)(void* data, FourCC id);
  // One use of a node the graph counted less.
  void (*Uncount)(void* data, Node* node);
  // Continues the chain from a node that took its input; true when it completed.
  bool (*Extend)(void* data, Node* node);
  // Whether a class is passed over (it failed, or is excluded).
  bool (*PassOver)(void* data, FourCC id);
};

// A new node of class id tried on the output pin of node
// (Graph_TryInputPins); true when the chain from it completed. outcome
// gathers what the trial showed; a node whose chain did not complete is
// uncounted again.
bool Graph_TryPinClass(const GraphBuilder& b, Node* node, uint32_t pinId, FourCC id, GraphOutcome* outcome);

// The classes that take format (Codec_FindFlowClasses) tried on the output
// pin of node in turn until one completes; the output class (tried apart),
// skip and the classes passed over are left out.
void Graph_TryFlowClasses(const GraphBuilder& b, Node* node, uint32_t pinId, const PacketFormat& format, FourCC output,
                          FourCC skip, GraphOutcome* outcome);

// An empty node parameter p of node: the classes of its class filter (for
// an output filter the chosen output alone) are set there in turn until the
// chain from one completes. The IDCT class that belongs with the chosen
// video output (its hardware decoder) is not taken for a codec.
GraphOutcome Graph_TryNodeClasses(const GraphBuilder& b, Node* node, const ParamInfo& p);
