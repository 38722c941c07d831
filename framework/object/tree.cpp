/*
 * Links nodes into trees: a parent heads a singly linked list of its children through FirstChild,
 * and the children are chained by Next. A move goes through the method tables, from SetParent to
 * the old parent's RemoveChild and then the new parent's InsertChild, so an override of one step
 * still works with the defaults of the others. Linking and unlinking leave reference counts alone;
 * Tree_Destroy and Tree_Delete give up the tree's reference after detaching. The default link
 * edits hold the Context lock, while the searches do not take it.
 */
#include "framework/object/tree.h"

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/runtime/thread.h"
#include "framework/text/wcs.h"

namespace {

ErrorCode CallSetParent(TreeNode* node, TreeNode* parent, TreeNode* before) {
  return Tree_Vmt(node)->SetParent(node, parent, before);
}

}  // namespace

ErrorCode Tree_SetParent(TreeNode* node, TreeNode* parent, TreeNode* before) {
  // Next is compared too, so a call that only changes the order among the same siblings still goes
  // through.
  if (node->Parent == parent && node->Next == before) return ERR_NONE;
  if (node->Parent) Tree_Vmt(node->Parent)->RemoveChild(node->Parent, node);
  if (!parent) return ERR_NONE;
  return Tree_Vmt(parent)->InsertChild(parent, node, before);
}

ErrorCode Tree_InsertChild(TreeNode* parent, TreeNode* child, TreeNode* before) {
  LockGuard lock(Node_Context(&parent->Base)->Lock);
  if (before && before->Parent != parent) return ERR_INVALID_PARAM;
  // Following the address of the link lets one store serve every position: with children A, B and
  // before = B the walk stops at A's Next, with NULL at the last Next, or at FirstChild when the
  // list is empty.
  TreeNode** link = &parent->FirstChild;
  while (*link && *link != before) link = &(*link)->Next;
  child->Next = *link;
  child->Parent = parent;
  *link = child;
  return ERR_NONE;
}

ErrorCode Tree_RemoveChild(TreeNode* parent, TreeNode* child) {
  LockGuard lock(Node_Context(&parent->Base)->Lock);
  for (TreeNode** link = &parent->FirstChild; *link; link = &(*link)->Next) {
    if (*link == child) {
      *link = child->Next;
      break;
    }
  }
  child->Parent = nullptr;
  child->Next = nullptr;
  return ERR_NONE;
}

void Tree_Destroy(TreeNode* node) {
  // Takes whichever child is first on each pass, since detaching changes the list. A child has to
  // be off it before its release, or the next pass could pick up freed memory.
  while (TreeNode* child = node->FirstChild) {
    CallSetParent(child, nullptr, nullptr);
    if (node->FirstChild == child) node->FirstChild = child->Next;  // an override that did not unlink it
    Node_Release(&child->Base);
  }
  if (node->Parent) CallSetParent(node, nullptr, nullptr);
}

void Tree_Delete(TreeNode* node) {
  if (!node) return;
  CallSetParent(node, nullptr, nullptr);
  Node_Release(&node->Base);
}

const char16_t* Tree_Name(TreeNode* node) { return Node_GetStringValue(&node->Base, PARAM_NAME); }

TreeNode* Tree_CreateChild(TreeNode* parent, const char16_t* name, FourCC classId, TreeNode* before) {
  Node* n = Node_Create(parent, classId);
  if (!n) return nullptr;
  if (!Node_IsA(n, FOURCC("TREE"))) {
    Node_Release(n);
    return nullptr;
  }
  auto* child = reinterpret_cast<TreeNode*>(n);
  // On success the reference from Node_Create becomes the tree's.
  if (CallSetParent(child, parent, before) != ERR_NONE) {
    Node_Release(n);
    return nullptr;
  }
  if (name && *name) Node_SetValue(n, PARAM_NAME, TYPE_STRING, name);
  return child;
}

TreeNode* Tree_FindChild(TreeNode* node, const char16_t* name, FourCC classId, bool deep) {
  if (!node || !name || !*name) return nullptr;
  // Direct children are tried before any subtree: with children A (holding X) and X, a deep search
  // returns the second child.
  for (TreeNode* c = node->FirstChild; c; c = c->Next)
    if (Node_IsA(&c->Base, classId) && Wcs_AsciiIEqual(Tree_Name(c), name)) return c;
  if (deep) {
    for (TreeNode* c = node->FirstChild; c; c = c->Next)
      if (TreeNode* found = Tree_FindChild(c, name, classId, true)) return found;
  }
  return nullptr;
}

TreeNode* Tree_FindByClass(TreeNode* node, FourCC classId) {
  if (!node) return nullptr;
  if (Node_IsA(&node->Base, classId)) return node;
  for (TreeNode* c = node->FirstChild; c; c = c->Next)
    if (TreeNode* found = Tree_FindByClass(c, classId)) return found;
  return nullptr;
}

const MetaEntry g_TreeClass[] = {
    MetaClass(FOURCC("TREE")),
    MetaVmtSize<TreeVmt>(),
    MetaSize<TreeNode>(),
    MetaDelete<Tree_Destroy>(),
    MetaName(TREE_PARENT, u"Parent"),
    MetaType(TREE_PARENT, TYPE_NODE | TFLAG_OMIT_EMPTY | TFLAG_READONLY),
    META_STORE(TREE_PARENT, TYPE_NODE, TreeNode, Parent),
    MetaOptions(TREE_PARENT, POPT_NO_SET),
    MetaName(TREE_NEXT, u"Next"),
    MetaType(TREE_NEXT, TYPE_NODE | TFLAG_OMIT_EMPTY | TFLAG_READONLY),
    META_STORE(TREE_NEXT, TYPE_NODE, TreeNode, Next),
    MetaOptions(TREE_NEXT, POPT_NO_SET),
    META_METHOD(TreeVmt, SetParent, Tree_SetParent),
    META_METHOD(TreeVmt, InsertChild, Tree_InsertChild),
    META_METHOD(TreeVmt, RemoveChild, Tree_RemoveChild),
    MetaEnd(FOURCC("NODE")),
};
