/*
 * Converts references to nodes and parameters to dotted text and finds the nodes and parameters
 * that such text names. Reading starts with the optional name map, then tries the path from the
 * scope node, from each of its ancestors and finally from a singleton class. A ValuePath carries
 * the cursor and the result through the mutually recursive path functions, which consume one part
 * per step. A failed attempt puts the cursor back so that the next starting point reads the same
 * text.
 */
#include "framework/object/param_ref.h"

#include "framework/object/class.h"
#include "framework/object/namemap.h"
#include "framework/object/tree.h"
#include "framework/text/format.h"
#include "framework/text/text_cursor.h"
#include "framework/text/wcs.h"

namespace {

constexpr FourCC kNodeClass = FOURCC("NODE");
constexpr FourCC kTreeClass = FOURCC("TREE");
constexpr uint32_t kDynamicName = 0x100000;  // id | this: a parameter's name given at run time
constexpr uint32_t kFourCCIds = 0x1000000;   // ids above this are FOURCCs

TreeNode* AsTree(Node* node) { return node && Node_IsA(node, kTreeClass) ? reinterpret_cast<TreeNode*>(node) : nullptr; }

bool HasNameMap(const ParamTextInfo* info) { return info->Names && Array_Size(info->Names) > 0; }

// An explicit context wins over the scope's. The result may be null, and then no singleton can be
// found.
Context* InfoContext(const ParamTextInfo* info) {
  if (info->Ctx) return info->Ctx;
  return info->Scope ? Node_Context(info->Scope) : nullptr;
}

// Reads every part of the path at the cursor: the last one into last, the
// one before it (empty for a single part) into previous.
void ReadAllParts(const char16_t** cursor, char16_t* previous, char16_t* last, size_t size) {
  // Each round moves last into previous before reading on, so "a.b.c" ends with "b" and "c".
  previous[0] = last[0] = 0;
  for (bool more = true; more;) {
    Wcs_Copy(previous, size, last);
    more = Value_ReadPathPart(cursor, last, size);
  }
}

}  // namespace

// A singleton is written as its class id because path resolution finds it by that id. Other nodes
// give their bare name, not a full path.
void Value_NodeToText(char16_t* out, size_t size, Node* node) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!node) return;
  if (Node_GetClassFlags(node) & CFLAG_SINGLETON)
    Str_FromFourCC(out, size, Node_ClassId(node));
  else
    Wcs_Copy(out, size, Node_GetStringValue(node, PARAM_NAME));
}

// Tries the metadata name, then the FOURCC spelling, then a name the node supplies at run time.
// The last resort is the hex form, such as "_002a" for 0x2a, which Value_ParamId can read back.
void Value_ParamName(Node* node, uint32_t id, char16_t* out, size_t size) {
  if (!out || size == 0) return;
  const auto* name = node ? reinterpret_cast<const char16_t*>(Node_Meta(node, id, META_NAME)) : nullptr;
  if (name && *name) {
    Wcs_Copy(out, size, name);
    return;
  }
  if (id > kFourCCIds) {
    Str_FromFourCC(out, size, id);
    return;
  }
  char16_t dynamic[MAXPATH] = {};
  if (node && Node_Get(node, id | kDynamicName, dynamic, sizeof(dynamic)) == ERR_NONE && dynamic[0]) {
    Wcs_Copy(out, size, dynamic);
    return;
  }
  Fmt_Print(out, size, u"_%04x", id);
}

bool Value_ParamId(Node* node, const char16_t* name, ParamInfo* out) {
  if (!node || !name) return false;
  uint32_t id = 0;
  const char16_t* hex = name + 1;
  // The hex form counts only if digits fill the rest of the name; otherwise a name starting with
  // an underscore is looked up like any other.
  if (name[0] == u'_' && Text_ReadHexDigits(&hex, &id, false, false) && !*hex) {
    // "_%04x": the written form of an unnamed id.
  } else if (!(id = Node_FindParam(node, name))) {
    id = Str_ToFourCC(name, false);
  }
  ParamInfo info;
  // Whatever way the id was found, the node must report a type for it. Otherwise the result is
  // false and out stays untouched.
  if (!Node_GetParamInfo(node, id, &info)) return false;
  if (out) *out = info;
  return true;
}

// Returns true if a dot followed the part, and steps over that dot: "cam.x" yields "cam" and
// leaves the cursor at "x". A part that doesn't fit is cut at size - 1 characters, with the cursor
// left inside it.
bool Value_ReadPathPart(const char16_t** cursor, char16_t* out, size_t size) {
  const char16_t* p = cursor && *cursor ? *cursor : u"";
  size_t n = 0;
  while (Text_IsNameChar(*p) && n + 1 < size) out[n++] = *p++;
  if (size) out[n] = 0;
  const bool dot = *p == u'.';
  if (dot) ++p;
  if (cursor && *cursor) *cursor = p;
  return dot;
}

bool Value_ResolvePath(Node* node, ValuePath* state, Context* context) {
  const char16_t* start = state->Cursor;
  const FourCC filter = state->ClassFilter ? state->ClassFilter : kNodeClass;
  char16_t part[VALUE_PATH_PART + 1];
  const bool more = Value_ReadPathPart(&state->Cursor, part, CountOf(part));
  bool found = false;
  if (!more && state->WantParam) {
    // The last part of a parameter reference names a parameter of node.
    found = node && Value_ParamId(node, part, &state->Param);
    if (found) state->Found = node;
  } else if (!more && !part[0]) {
    found = node && Node_IsA(node, filter);
    if (found) state->Found = node;
  } else if (!node) {
    Node* singleton = context ? Node_FindSingleton(context, Str_ToFourCC(part, true)) : nullptr;
    found = singleton && Value_ResolvePath(singleton, state, context);
  } else if (TreeNode* tree = AsTree(node)) {
    // "parent" is tested before the children, so a child of that name can't be reached by it.
    if (Wcs_AsciiIEqual(part, u"parent"))
      found = tree->Parent && Value_ResolvePath(&tree->Parent->Base, state, context);
    else
      found = Value_FindChildPath(node, part, state);
  }
  if (!found) state->Cursor = start;
  return found;
}

// name has already been consumed, so a matching child resolves only the rest of the path. If that
// fails, the search goes on with the next sibling, which may have the same name.
bool Value_FindChildPath(Node* node, const char16_t* name, ValuePath* state) {
  TreeNode* tree = AsTree(node);
  if (!tree) return false;
  for (TreeNode* child = tree->FirstChild; child; child = child->Next) {
    const char16_t* childName = Tree_Name(child);
    if (!*childName) {
      // Unnamed children are only containers: their children are searched.
      if (Value_FindChildPath(&child->Base, name, state)) return true;
    } else if (Wcs_AsciiIEqual(childName, name) && Value_ResolvePath(&child->Base, state, Node_Context(node))) {
      return true;
    }
  }
  return false;
}

// The nearest match wins: a name below the scope node hides the same name further up.
bool Value_ResolveUp(Node* node, ValuePath* state, Context* context) {
  if (!context && node) context = Node_Context(node);
  if (node) {
    if (Value_ResolvePath(node, state, context)) return true;
    if (TreeNode* tree = AsTree(node))
      for (TreeNode* p = tree->Parent; p; p = p->Parent)
        if (Value_ResolvePath(&p->Base, state, context)) return true;
  }
  return Value_ResolvePath(nullptr, state, context);
}

bool Value_ResolveParamRef(ParamRef* ref, ParamInfo* param, const ParamTextInfo* info, const char16_t** cursor) {
  if (!ref || !info || !cursor || !*cursor) return false;
  if (HasNameMap(info)) {
    const char16_t* p = *cursor;
    char16_t previous[VALUE_PATH_PART + 1], last[VALUE_PATH_PART + 1];
    ReadAllParts(&p, previous, last, CountOf(last));
    if (Node* node = previous[0] ? Array_FindName(info->Names, previous) : nullptr) {
      ParamInfo found;
      // Once the map knows the node, a missing parameter is a failure; the tree is not searched
      // for another node of that name.
      if (!Value_ParamId(node, last, &found)) return false;
      *ref = ParamRef{node, found.Id};
      if (param) *param = found;
      *cursor = p;
      return true;
    }
  }
  ValuePath state{*cursor, true, 0, nullptr, {}};
  if (!Value_ResolveUp(info->Scope, &state, InfoContext(info))) return false;
  *ref = ParamRef{state.Found, state.Param.Id};
  if (param) *param = state.Param;
  *cursor = state.Cursor;
  return true;
}

bool Value_ResolveNodeRef(Node** node, const ParamTextInfo* info, const char16_t** cursor) {
  if (!node || !info || !cursor || !*cursor) return false;
  const FourCC filter = info->ClassFilter ? info->ClassFilter : kNodeClass;
  if (HasNameMap(info)) {
    const char16_t* p = *cursor;
    char16_t previous[VALUE_PATH_PART + 1], last[VALUE_PATH_PART + 1];
    ReadAllParts(&p, previous, last, CountOf(last));
    // A node reference has no parameter part, so here the last part is looked up in the map
    // instead of the one before it.
    if (Node* named = Array_FindName(info->Names, last)) {
      if (!Node_IsA(named, filter)) return false;
      *node = named;
      *cursor = p;
      return true;
    }
  }
  ValuePath state{*cursor, false, filter, nullptr, {}};
  if (!Value_ResolveUp(info->Scope, &state, InfoContext(info))) return false;
  *node = state.Found;
  *cursor = state.Cursor;
  return true;
}

void Value_ParamRefToText(char16_t* out, size_t size, const ParamRef* ref) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!ref || !ref->Node_) return;
  Value_NodeToText(out, size, ref->Node_);
  // A node that gives no text leaves the parameter name alone, without a leading dot.
  if (out[0]) Wcs_Cat(out, size, u".");
  char16_t name[MAXPATH];
  Value_ParamName(ref->Node_, ref->Id, name, CountOf(name));
  Wcs_Cat(out, size, name);
}
