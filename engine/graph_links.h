// The links of a pipeline graph, shared by the player and the media
// information reader: the list of the nodes a graph holds (one reference
// each, with the count of the chains that use it), and the undoing of the
// links by which one node feeds another (a pin, or a node parameter such
// as a codec's IDCT).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/object/node.h"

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
