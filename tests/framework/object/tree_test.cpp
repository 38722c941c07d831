/*
 * Tests the order, moving, lookup and destruction of tree nodes. The BRCH class replaces the
 * insert and remove methods with ones that log the call and then do the ordinary work, and its
 * delete hook logs the name of the node that goes. Tests read the shared g_calls to see what the
 * tree did and in which order, clearing it after they have built their nodes.
 */
#include "framework/object/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/object/class.h"
#include "tests/framework/object/node_fixture.h"

namespace {

std::vector<std::string> g_calls;

ErrorCode CountingInsert(TreeNode* parent, TreeNode* child, TreeNode* before) {
  g_calls.push_back("insert");
  return Tree_InsertChild(parent, child, before);
}
ErrorCode CountingRemove(TreeNode* parent, TreeNode* child) {
  g_calls.push_back("remove");
  return Tree_RemoveChild(parent, child);
}
// Relies on the name still being present when the delete hook runs. Each character is narrowed to
// char, which is enough for the ASCII names used here.
void Gone(TreeNode* node) {
  std::string name;
  for (const char16_t* p = Tree_Name(node); *p; ++p) name += static_cast<char>(*p);
  g_calls.push_back("gone " + name);
}

struct Branch {
  TreeNode Base;
};
const MetaEntry kBranch[] = {
    MetaClass(FOURCC("BRCH")), MetaSize<Branch>(),          MetaDelete<Gone>(),
    META_METHOD(TreeVmt, InsertChild, CountingInsert), META_METHOD(TreeVmt, RemoveChild, CountingRemove),
    MetaEnd(FOURCC("TREE")),
};

class TreeTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    g_calls.clear();
    Class_Register(ctx(), kBranch, nullptr);
    root_ = reinterpret_cast<TreeNode*>(Node_Create(&ctx_, FOURCC("BRCH")));
    ASSERT_NE(root_, nullptr);
    Node_SetValue(&root_->Base, PARAM_NAME, TYPE_STRING, u"r");
  }
  // Each test releases the root itself; TearDown does not.
  TreeNode* root_;
};

std::u16string Names(TreeNode* parent) {
  std::u16string s;
  for (TreeNode* c = parent->FirstChild; c; c = c->Next) s += Tree_Name(c);
  return s;
}

TEST_F(TreeTest, ChildrenKeepTheirOrderAndSameParentChangesNothing) {
  TreeNode* a = Tree_CreateChild(root_, u"a", FOURCC("BRCH"), nullptr);
  TreeNode* c = Tree_CreateChild(root_, u"c", FOURCC("BRCH"), nullptr);
  // The last argument is the sibling to insert before, and null appends: a, c and then b before c
  // gives "abc".
  TreeNode* b = Tree_CreateChild(root_, u"b", FOURCC("BRCH"), c);
  EXPECT_EQ(Names(root_), u"abc");
  EXPECT_EQ(b->Parent, root_);
  EXPECT_EQ(Node_GetNode(&b->Base, TREE_PARENT), &root_->Base);
  EXPECT_EQ(Node_GetNode(&b->Base, TREE_NEXT), &c->Base);
  EXPECT_EQ(Node_SetNode(&b->Base, TREE_PARENT, nullptr), ERR_INVALID_PARAM);  // read-only
  g_calls.clear();
  // b already stands before c under this parent, so neither method is called.
  EXPECT_EQ(Tree_Vmt(b)->SetParent(b, root_, c), ERR_NONE);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(Tree_Vmt(a)->SetParent(a, root_, nullptr), ERR_NONE);  // move to the end
  EXPECT_EQ(Names(root_), u"bca");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"remove", "insert"}));
  Tree_Delete(b);
  EXPECT_EQ(Names(root_), u"ca");
  Node_Release(&root_->Base);
}

TEST_F(TreeTest, DestroyingAParentReleasesChildrenInOrder) {
  TreeNode* a = Tree_CreateChild(root_, u"a", FOURCC("BRCH"), nullptr);
  Tree_CreateChild(a, u"d", FOURCC("BRCH"), nullptr);
  Tree_CreateChild(root_, u"b", FOURCC("BRCH"), nullptr);
  Tree_CreateChild(root_, u"c", FOURCC("BRCH"), nullptr);
  g_calls.clear();
  Node_Release(&root_->Base);
  std::vector<std::string> gone;
  for (const auto& s : g_calls)
    if (s.rfind("gone", 0) == 0) gone.push_back(s);
  // Destructors run before children are released: the root, then each child
  // (and its own children) in list order.
  EXPECT_EQ(gone, (std::vector<std::string>{"gone r", "gone a", "gone d", "gone b", "gone c"}));
}

TEST_F(TreeTest, FindChildSearchesDirectChildrenBeforeSubtrees) {
  TreeNode* a = Tree_CreateChild(root_, u"a", FOURCC("BRCH"), nullptr);
  TreeNode* deepX = Tree_CreateChild(a, u"x", FOURCC("BRCH"), nullptr);
  TreeNode* x = Tree_CreateChild(root_, u"X", FOURCC("TREE"), nullptr);
  // Names match without regard to case, so "x" finds "X". That direct child wins although deepX
  // lies under an earlier sibling.
  EXPECT_EQ(Tree_FindChild(root_, u"x", FOURCC("TREE"), true), x);  // direct children first
  // The only direct child called x is a TREE, not a BRCH, and without the deep search deepX is out
  // of reach.
  EXPECT_EQ(Tree_FindChild(root_, u"x", FOURCC("BRCH"), false), nullptr);
  EXPECT_EQ(Tree_FindChild(root_, u"x", FOURCC("BRCH"), true), deepX);
  EXPECT_EQ(Tree_FindChild(root_, u"", FOURCC("TREE"), true), nullptr);
  // The search by class includes the node it starts from, and a BRCH counts as a TREE.
  EXPECT_EQ(Tree_FindByClass(root_, FOURCC("TREE")), root_);
  EXPECT_EQ(Tree_FindByClass(a, FOURCC("NMOD")), nullptr);
  Node_Release(&root_->Base);
}

}  // namespace
