// Parameter names and dotted references. config.xml and node dumps write
// parameters under their names (or "_%04x" for unnamed ids), and skin texts
// refer to nodes and parameters with dotted paths such as parent.Visible,
// Player.Volume or PLAY.Play. A path is made of parts separated by '.',
// each part of name characters ('_', ASCII letters, digits).
//
// Paths are resolved from a scope node and its tree parents, from a map of
// named nodes, or from the singletons (the first part naming a class id).
// Names compare ASCII case-insensitively. Resolution walks tree links
// without locking: like the rest of the UI, it runs on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/object/node.h"
#include "framework/object/value_text.h"

// Longest part of a path read at once, in characters.
inline constexpr size_t VALUE_PATH_PART = 31;

// The state of one resolution: the cursor in the path, what is wanted (a
// parameter, or a node of ClassFilter) and what was found.
struct ValuePath {
  const char16_t* Cursor;
  bool WantParam;
  FourCC ClassFilter;  // wanted node class; 0 = NODE
  Node* Found;         // the node found (a parameter's owner)
  ParamInfo Param;     // the parameter found (WantParam)
};

// An empty text for NULL; the class id (Str_FromFourCC) for a singleton;
// otherwise the node's name (parameter 5), empty when it has none.
void Value_NodeToText(char16_t* out, size_t size, Node* node);

// The parameter's name; for ids above 0x1000000 the id's four characters;
// otherwise the node's dynamic name (Get of id | 0x100000); otherwise
// "_%04x".
void Value_ParamName(Node* node, uint32_t id, char16_t* out, size_t size);

// "_" and hexadecimal digits give that id; otherwise a parameter name of
// the node; otherwise the name as a FOURCC. True when the node declares a
// type for the resulting id (*out then holds id and type word).
bool Value_ParamId(Node* node, const char16_t* name, ParamInfo* out);

// Copies the name characters at the cursor (at most size - 1 of them);
// true when a '.' follows, which is consumed.
bool Value_ReadPathPart(const char16_t** cursor, char16_t* out, size_t size);

// Resolution steps. ResolvePath reads one part below node (NULL: the top
// level, whose parts name singletons); ResolveUp tries node, each of its
// tree parents and then the top level; FindChildPath looks for the rest of
// the path below the children of node named name (children without a name
// are searched through). A failed step leaves the cursor where it began.
bool Value_ResolvePath(Node* node, ValuePath* state, Context* context);
bool Value_ResolveUp(Node* node, ValuePath* state, Context* context);
bool Value_FindChildPath(Node* node, const char16_t* name, ValuePath* state);

// Text to a (node, parameter id) reference; *param receives the id and type
// word. With a name map in info, the part before the last is looked up
// there first (a name found there whose last part is no parameter fails at
// once). The cursor moves past the path on success.
bool Value_ResolveParamRef(ParamRef* ref, ParamInfo* param, const ParamTextInfo* info, const char16_t** cursor);
// Text to a node of the info's class filter; with a name map, the last
// part is looked up there first (a node of another class fails at once).
bool Value_ResolveNodeRef(Node** node, const ParamTextInfo* info, const char16_t** cursor);

// Empty without a node; otherwise the node's text, a '.' when that text is
// not empty, and the parameter's name.
void Value_ParamRefToText(char16_t* out, size_t size, const ParamRef* ref);
