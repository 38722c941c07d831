// The node-tree dump: every singleton node with its parameters (and the
// sub-nodes that a node lists) as XML, for crash.txt and for dump.xml.
//
//   <DUMP>
//     <PLAY Addr="00005581c2a0e2d0" Volume="80" ...>   one element per node
//       <MPGA Addr="..." .../>                         its sub-nodes (param 0x0d)
//     </PLAY>
//   </DUMP>
//
// A node's element is named by its class id (trailing '_' removed); the
// attribute Addr holds the node's address at the host's pointer width; then
// every parameter that Enum lists and whose type word lacks TFLAG_NODUMP,
// written as config.xml writes it; then, when the node answers param 0x0d
// with an Array of node pointers, one element per sub-node, recursively.
// Nodes of transient classes (CFLAG_TRANSIENT) are left out with their
// sub-nodes. Credentials are never written: texts are shown without the
// secrets Url_HideCredentials removes, and the user name and password of a
// stream are left out.
//
// Each element is dumped under a fault guard: a fault while one node is
// dumped ends only that element, and the dump goes on. The writer needs no
// memory of its own (the crash report dumps from a signal handler).
#pragma once

#include <cstdint>

#include "framework/stream/xml.h"

struct Context;
struct Node;
struct Stream;

// Answered by a class that owns sub-nodes: an Array of Node* that the node
// keeps (borrowed by the caller, never freed by it).
inline constexpr uint32_t PARAM_DUMP_NODES = 0x0d;

// One element for node (and its sub-nodes) inside parent.
void Node_DumpXml(Node* node, XmlWriter* parent);

// The filter of the dump's fault guard: a fault of the given signal while
// one node is dumped is always handled (answers 1) by ending that node's
// element.
int Node_DumpGuardFilter(int signal);

// Node_DumpXml for every singleton, in table order.
void Context_DumpNodes(Context* context, XmlWriter* parent);
// The same for the crash report, which may run while another thread holds
// the Context's lock or is inside the allocator: the singleton table and
// the nodes are read without the lock (under the fault guards) and nothing
// is allocated (ids beyond 1,024 of a node and values longer than 2,048
// bytes are left out).
void Context_DumpNodesForCrash(Context* context, XmlWriter* parent);

// The document of dump.xml on output: the root "DUMP" holding every
// singleton (Context_DumpNodes).
void Context_WriteDump(Context* context, Stream* output);

// Removes the secrets from a text, in place: the user name and password
// ("user:pass@") of every URL ("scheme://user:pass@host/..." becomes
// "scheme://host/...", also where the password holds '/', '?', '#' or a
// blank, and in the slips "scheme:/", "scheme:\\" and "scheme:\"), the
// "user:pass@" before a host written without a scheme, and the value of every query item or option named password,
// passwd, pass, pwd or token ("?token=abc&x=1" becomes "?token=&x=1",
// "--password=abc" becomes "--password="; a quoted value goes whole).
void Url_HideCredentials(char16_t* text);
