// Tree nodes (class TREE): a node with parent, next-sibling and first-child
// links and a name. The tree owns its children: each child holds one
// reference that its parent releases when it is destroyed.
#pragma once

#include "framework/object/node.h"

struct TreeNode {
  Node Base;
  TreeNode* Parent;      // param TREE_PARENT, read-only
  TreeNode* Next;        // param TREE_NEXT, read-only
  TreeNode* FirstChild;
};

struct TreeVmt {
  NodeVmt Base;
  ErrorCode (*SetParent)(TreeNode* node, TreeNode* parent, TreeNode* before);
  ErrorCode (*InsertChild)(TreeNode* parent, TreeNode* child, TreeNode* before);
  ErrorCode (*RemoveChild)(TreeNode* parent, TreeNode* child);
};

inline constexpr uint32_t TREE_PARENT = 0x14;
inline constexpr uint32_t TREE_NEXT = 0x15;

inline const TreeVmt* Tree_Vmt(const TreeNode* node) { return reinterpret_cast<const TreeVmt*>(node->Base.Vmt); }

// Default operations (overridable; an override reaches them through the
// inherited method table).
ErrorCode Tree_SetParent(TreeNode* node, TreeNode* parent, TreeNode* before);
// Links child before the sibling before (NULL: at the end); before must be a
// child of parent or NULL.
ErrorCode Tree_InsertChild(TreeNode* parent, TreeNode* child, TreeNode* before);
ErrorCode Tree_RemoveChild(TreeNode* parent, TreeNode* child);
void Tree_Destroy(TreeNode* node);

// SetParent(NULL), then one reference released.
void Tree_Delete(TreeNode* node);
TreeNode* Tree_CreateChild(TreeNode* parent, const char16_t* name, FourCC classId, TreeNode* before);
// The first child of classId (or derived) named name (ASCII case-insensitive);
// with deep, then each child's subtree in turn. An empty name finds nothing.
TreeNode* Tree_FindChild(TreeNode* node, const char16_t* name, FourCC classId, bool deep);
// The node itself when of classId, else a depth-first search of its children.
TreeNode* Tree_FindByClass(TreeNode* node, FourCC classId);
const char16_t* Tree_Name(TreeNode* node);

extern const MetaEntry g_TreeClass[];
