/*
 * Checks how dotted text such as "a.Visible" or "PLAY.Volume" is resolved to a node and a
 * parameter, and how such a reference is written back as text. The fixture registers three small
 * classes, looks up the singleton and builds a tree with an unnamed child and two children of the
 * same name. The tests resolve paths from different nodes of that tree, with or without a name
 * map, which a test fills with Array_AddSingletonNames before use. The resolving helpers also
 * check that a failed lookup leaves the cursor untouched.
 */
#include "framework/object/param_ref.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/object/class.h"
#include "framework/object/namemap.h"
#include "framework/object/tree.h"
#include "tests/framework/object/node_fixture.h"

namespace {

constexpr uint32_t P_VOLUME = 0x100, P_UNNAMED = 0x123, P_VISIBLE = 0x200, P_DYNAMIC = 0x201;

struct Player {
  Node Base;
  int32_t Volume;
};
struct Gadget {
  TreeNode Base;
  int32_t Visible;
};
// Has the same Visible parameter as Gadget but a bare Node as base, so there is no parent or child
// for a path to step to.
struct Plain {
  Node Base;
  int32_t Visible;
};

// Writes three letters and the terminator, 4 * 2 = 8 bytes, and refuses a smaller buffer before
// touching it.
ErrorCode DynamicName(Node*, uint32_t, void* out, size_t size) {
  if (size < 8) return ERR_INVALID_PARAM;
  std::memcpy(out, u"Dyn", 8);
  return ERR_NONE;
}

// Each run from MetaClass to MetaEnd describes one class, and MetaEnd names its base. P_UNNAMED
// and P_DYNAMIC have a type but no MetaName row; P_DYNAMIC gets its name from the getter declared
// under its id with 0x100000 added.
const MetaEntry kClasses[] = {
    MetaClass(FOURCC("PLAY")),
    MetaSize<Player>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaText(5, u"Player"),
    MetaName(P_VOLUME, u"Volume"),
    MetaType(P_VOLUME, TYPE_INT),
    META_STORE(P_VOLUME, TYPE_INT, Player, Volume),
    MetaType(P_UNNAMED, TYPE_INT),
    MetaType(P_DYNAMIC, TYPE_INT),
    MetaGet<DynamicName>(P_DYNAMIC | 0x100000),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(FOURCC("GADG")),
    MetaSize<Gadget>(),
    MetaName(P_VISIBLE, u"Visible"),
    MetaType(P_VISIBLE, TYPE_BOOL),
    META_STORE(P_VISIBLE, TYPE_BOOL, Gadget, Visible),
    MetaEnd(FOURCC("TREE"), true),

    MetaClass(FOURCC("PLAN")),
    MetaSize<Plain>(),
    MetaName(P_VISIBLE, u"Visible"),
    MetaType(P_VISIBLE, TYPE_BOOL),
    META_STORE(P_VISIBLE, TYPE_BOOL, Plain, Visible),
    MetaEnd(FOURCC("NODE")),
};

class ParamRefTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    // Registration has to come before the lookup and the creations below, which refer to these
    // classes by their codes.
    Class_Register(ctx(), kClasses, nullptr);
    player_ = Node_FindSingleton(ctx(), FOURCC("PLAY"));
    ASSERT_NE(player_, nullptr);
    // root
    //   a
    //   (unnamed)
    //     b
    //   dup          (no children)
    //   dup
    //     x
    root_ = reinterpret_cast<TreeNode*>(Node_Create(ctx(), FOURCC("GADG")));
    // Node_Create takes no name, so the root gets its name as a value; the children get theirs
    // through Tree_CreateChild.
    Node_SetValue(&root_->Base, PARAM_NAME, TYPE_STRING, u"root");
    a_ = Tree_CreateChild(root_, u"a", FOURCC("GADG"), nullptr);
    box_ = Tree_CreateChild(root_, nullptr, FOURCC("GADG"), nullptr);
    b_ = Tree_CreateChild(box_, u"b", FOURCC("GADG"), nullptr);
    Tree_CreateChild(root_, u"dup", FOURCC("GADG"), nullptr);
    dup_ = Tree_CreateChild(root_, u"dup", FOURCC("GADG"), nullptr);
    x_ = Tree_CreateChild(dup_, u"x", FOURCC("GADG"), nullptr);
    Array_InitOn(&names_, nullptr);
  }
  void TearDown() override {
    Array_Free(&names_);
    // Deleting the root takes the children with it, so none of the other tree pointers is
    // released. player_ came from a lookup and is not released either. Both steps need the
    // context, so the base TearDown comes last.
    Tree_Delete(root_);
    ContextTest::TearDown();
  }

  // Resolves a parameter reference from scope; empty on failure (the cursor
  // must then be where it was).
  ParamRef Ref(const char16_t* text, TreeNode* scope, bool withNames = false) {
    ParamTextInfo info{ctx(), scope ? &scope->Base : nullptr, 0, 0, 0, nullptr, withNames ? &names_ : nullptr};
    const char16_t* cursor = text;
    ParamRef ref{};
    ParamInfo param{};
    if (!Value_ResolveParamRef(&ref, &param, &info, &cursor)) {
      EXPECT_EQ(cursor, text);
      return ParamRef{};
    }
    // The whole text must be consumed, so a path that resolves on a prefix alone fails the test.
    EXPECT_EQ(*cursor, 0);
    EXPECT_EQ(param.Id, ref.Id);
    EXPECT_NE(param.TypeWord, 0u);
    return ref;
  }
  // Resolves a path whose last part names a node instead of a parameter. A filter of 0 accepts any
  // class; a node of another class than the filter gives null, just like a name that is not found.
  Node* NodeRef(const char16_t* text, TreeNode* scope, FourCC filter, bool withNames = false) {
    ParamTextInfo info{ctx(), scope ? &scope->Base : nullptr, 0, 0, filter, nullptr, withNames ? &names_ : nullptr};
    const char16_t* cursor = text;
    Node* node = nullptr;
    if (!Value_ResolveNodeRef(&node, &info, &cursor)) {
      EXPECT_EQ(cursor, text);
      return nullptr;
    }
    return node;
  }

  Node* player_;
  TreeNode *root_, *a_, *box_, *b_, *dup_, *x_;
  Array names_;
};

bool Same(const ParamRef& r, const void* node, uint32_t id) { return r.Node_ == node && r.Id == id; }

TEST_F(ParamRefTest, ParameterNames) {
  char16_t out[32];
  Value_ParamName(player_, P_VOLUME, out, 32);
  EXPECT_EQ(std::u16string(out), u"Volume");
  // Without a name the id is written as an underscore and four hex digits: 0x123 becomes "_0123".
  // An id that is a FOURCC is written as its four characters.
  Value_ParamName(player_, P_UNNAMED, out, 32);
  EXPECT_EQ(std::u16string(out), u"_0123");
  Value_ParamName(player_, FOURCC("TIT2"), out, 32);
  EXPECT_EQ(std::u16string(out), u"TIT2");
  Value_ParamName(player_, P_DYNAMIC, out, 32);
  EXPECT_EQ(std::u16string(out), u"Dyn");

  ParamInfo info;
  EXPECT_TRUE(Value_ParamId(player_, u"_0123", &info));
  EXPECT_EQ(info.Id, P_UNNAMED);
  EXPECT_EQ(info.TypeWord, TYPE_INT);
  // Names are matched without regard to case.
  EXPECT_TRUE(Value_ParamId(player_, u"VOLUME", &info));
  EXPECT_EQ(info.Id, P_VOLUME);
  EXPECT_FALSE(Value_ParamId(player_, u"Nope", &info));
  EXPECT_FALSE(Value_ParamId(player_, u"_01x", &info));
  EXPECT_FALSE(Value_ParamId(player_, u"_0456", &info));  // an id nothing declares
}

TEST_F(ParamRefTest, SingletonsAndNameMaps) {
  EXPECT_TRUE(Same(Ref(u"PLAY.Volume", nullptr), player_, P_VOLUME));
  EXPECT_TRUE(Same(Ref(u"play.volume", b_), player_, P_VOLUME));  // last resort from any scope
  EXPECT_EQ(Ref(u"NOPE.Volume", nullptr).Node_, nullptr);      // no such singleton
  EXPECT_EQ(Ref(u"PLAY.Nope", nullptr).Node_, nullptr);
  EXPECT_EQ(Ref(u"Volume", nullptr).Node_, nullptr);  // a parameter needs a node

  // Enters PLAY in the map under its class text, "Player", which is why the paths below can use
  // that name.
  Array_AddSingletonNames(&names_, ctx());
  EXPECT_TRUE(Same(Ref(u"Player.Volume", nullptr, true), player_, P_VOLUME));
  EXPECT_TRUE(Same(Ref(u"any.Player.Volume", nullptr, true), player_, P_VOLUME));  // the part before the last
  // A name of the map whose node lacks the parameter fails at once, even
  // where the tree would have found it.
  TreeNode* shadow = Tree_CreateChild(root_, u"Player", FOURCC("GADG"), nullptr);
  // Without the map the tree child is found. With it, the same text is bound to player_, which has
  // no Visible, so the result is empty.
  EXPECT_TRUE(Same(Ref(u"Player.Visible", root_), shadow, P_VISIBLE));
  EXPECT_EQ(Ref(u"Player.Visible", root_, true).Node_, nullptr);
  EXPECT_TRUE(Same(Ref(u"a.Visible", root_, true), a_, P_VISIBLE));  // not in the map: the tree decides
  EXPECT_TRUE(Same(Ref(u"PLAY.Volume", nullptr, true), player_, P_VOLUME));
}

TEST_F(ParamRefTest, TreePaths) {
  EXPECT_TRUE(Same(Ref(u"Visible", b_), b_, P_VISIBLE));
  EXPECT_TRUE(Same(Ref(u"parent.Visible", b_), box_, P_VISIBLE));
  EXPECT_TRUE(Same(Ref(u"PARENT.parent.Visible", b_), root_, P_VISIBLE));
  EXPECT_TRUE(Same(Ref(u"a.Visible", b_), a_, P_VISIBLE));    // found from an ancestor
  EXPECT_TRUE(Same(Ref(u"b.Visible", root_), b_, P_VISIBLE));  // through the unnamed child
  EXPECT_TRUE(Same(Ref(u"dup.x.Visible", root_), x_, P_VISIBLE));  // the first dup has no x: the search goes on
  // The steps go from b_ to the unnamed box_, then to root_, and the third parent does not exist.
  EXPECT_EQ(Ref(u"parent.parent.parent.Visible", b_).Node_, nullptr);
  EXPECT_EQ(Ref(u"zz.Visible", b_).Node_, nullptr);

  // Outside the tree classes a path has no further steps.
  Node* plain = Node_Create(ctx(), FOURCC("PLAN"));
  ParamTextInfo info{ctx(), plain, 0, 0, 0, nullptr, nullptr};
  const char16_t* text = u"parent.Visible";
  const char16_t* cursor = text;
  ParamRef ref{};
  EXPECT_FALSE(Value_ResolveParamRef(&ref, nullptr, &info, &cursor));
  EXPECT_EQ(cursor, text);
  cursor = u"Visible)";
  // The ParamInfo output is optional: with null there the reference is still filled in.
  EXPECT_TRUE(Value_ResolveParamRef(&ref, nullptr, &info, &cursor));
  EXPECT_TRUE(Same(ref, plain, P_VISIBLE));
  EXPECT_EQ(*cursor, u')');  // the path ends where the name characters do
  Node_Release(plain);
}

TEST_F(ParamRefTest, NodeReferences) {
  const FourCC gadget = FOURCC("GADG");
  EXPECT_EQ(NodeRef(u"a", root_, gadget), &a_->Base);
  EXPECT_EQ(NodeRef(u"parent", b_, gadget), &box_->Base);
  EXPECT_EQ(NodeRef(u"dup.x", b_, 0), &x_->Base);
  EXPECT_EQ(NodeRef(u"PLAY", b_, 0), player_);
  EXPECT_EQ(NodeRef(u"PLAY", b_, gadget), nullptr);  // not of the wanted class

  Array_AddSingletonNames(&names_, ctx());
  EXPECT_EQ(NodeRef(u"Player", nullptr, 0, true), player_);
  EXPECT_EQ(NodeRef(u"Player", nullptr, gadget, true), nullptr);  // named but of another class: no fallback
  EXPECT_EQ(NodeRef(u"a", root_, gadget, true), &a_->Base);
}

TEST_F(ParamRefTest, ReferencesAsText) {
  char16_t out[64];
  Value_NodeToText(out, 64, player_);
  EXPECT_EQ(std::u16string(out), u"PLAY");
  Value_NodeToText(out, 64, &a_->Base);
  EXPECT_EQ(std::u16string(out), u"a");
  Value_NodeToText(out, 64, nullptr);
  EXPECT_EQ(std::u16string(out), u"");

  const ParamRef volume{player_, P_VOLUME}, visible{&box_->Base, P_VISIBLE}, none{nullptr, P_VOLUME};
  Value_ParamRefToText(out, 64, &volume);
  EXPECT_EQ(std::u16string(out), u"PLAY.Volume");
  Value_ParamRefToText(out, 64, &visible);
  // box_ has no name, so the text is the parameter name alone. It leads back to box_ only with
  // box_ as scope; from b_ it would mean b_'s own Visible.
  EXPECT_EQ(std::u16string(out), u"Visible");
  Value_ParamRefToText(out, 64, &none);
  EXPECT_EQ(std::u16string(out), u"");

  // The same through the typed conversions, and back.
  EXPECT_TRUE(Value_ToText(out, 64, &volume, 0, TYPE_PARAM_REF));
  EXPECT_EQ(std::u16string(out), u"PLAY.Volume");
  // The scope is b_, so "PLAY.Volume" has to be found outside the tree and "a" through the
  // ancestor root_.
  ParamTextInfo info{ctx(), &b_->Base, 0, 0, 0, nullptr, nullptr};
  ParamRef back{};
  EXPECT_TRUE(Value_FromText(&back, sizeof(back), TYPE_PARAM_REF, &info, out));
  EXPECT_TRUE(Same(back, player_, P_VOLUME));
  Node* a = &a_->Base;
  // The typed conversions take the address of the value, which for TYPE_NODE is the address of a
  // Node pointer, not the node itself.
  EXPECT_TRUE(Value_ToText(out, 64, &a, 0, TYPE_NODE));
  Node* node = nullptr;
  EXPECT_TRUE(Value_FromText(&node, sizeof(node), TYPE_NODE, &info, out));
  EXPECT_EQ(node, a);
}

}  // namespace
