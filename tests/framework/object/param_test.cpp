/*
 * Exercises typed node parameters: getting, setting, copying, listing and comparing them as a
 * class table declares. The table describes a class and a child class whose parameters are kept in
 * struct members, in values hung on the node, or behind getter and setter functions. The fixture
 * creates one node per test and keeps it both as a Node and as a Sample, so a test can set through
 * the functions and look at the member directly. Hooks and events write to g_log and the listener
 * counts in g_notified; both are globals, so SetUp resets them before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/tree.h"
#include "tests/framework/object/node_fixture.h"

namespace {

constexpr uint32_t P_INT = 0x100, P_NAME = 0x101, P_REF = 0x102, P_BIT = 0x103, P_BIT_NOMASK = 0x104,
                   P_LIST = 0x105, P_RATIO = 0x106, P_LOCKED = 0x107, P_CHILD = 0x108, P_HOOKED = 0x109,
                   P_COMPUTED = 0x10a, P_VALUE_TEXT = 0x110, P_VALUE_INT = 0x111, P_VALUE_RATIO = 0x112,
                   P_EVENT = 0x120, P_CHOICE = 0x130, P_CLASS = 0x131;

// Storage for the META_STORE rows of the table. Base comes first because the fixture casts the
// Node pointer straight to Sample. Ref holds a counted reference while Child is a plain pointer,
// which its user must clear or outlive.
struct Sample {
  Node Base;
  int32_t Int;
  char16_t Name[8];
  Node* Ref;
  uint32_t Flags;
  Array List;
  Fraction Ratio;
  int32_t Locked;
  Node* Child;
  int32_t Hooked;
  int32_t Choice;
  FourCC ClassChoice;
};
// Adds no members, but wraps a whole Sample so that the member rows inherited from SMPL stay valid
// for the child class.
struct SampleChild {
  Sample Base;
};

std::vector<std::string> g_log;
int g_notified = 0;

// Runs before the store, so it logs the old value; PostHook runs after it and logs the new one.
void PreHook(Sample* s) { g_log.push_back("pre " + std::to_string(s->Hooked)); }
ErrorCode PostHook(Sample* s) {
  g_log.push_back("post " + std::to_string(s->Hooked));
  // The member already holds the new value here. The error becomes the answer of the set call that
  // triggered the hook.
  return s->Hooked == 99 ? ERR_INVALID_DATA : ERR_NONE;
}
void RefRelease(Sample*) { g_log.push_back("ref pre"); }
// Has no storage of its own: the value is twice Int, and SetComputed halves it on the way in.
// Setting 40 stores 20 and reads back 40, while 41 would store 20 and also read back 40.
ErrorCode GetComputed(Sample* s, uint32_t, void* out, size_t size) {
  if (size != 4) return ERR_INVALID_DATA;
  const int32_t v = s->Int * 2;
  std::memcpy(out, &v, 4);
  return ERR_NONE;
}
ErrorCode SetComputed(Sample* s, uint32_t, const void* data, size_t size) {
  if (size != 4) return ERR_INVALID_DATA;
  std::memcpy(&s->Int, data, 4);
  s->Int /= 2;
  return ERR_NONE;
}
ErrorCode BaseEvent(Sample*) {
  g_log.push_back("base event");
  return ERR_NONE;
}
ErrorCode ChildEvent(Sample*) {
  g_log.push_back("child event");
  return ERR_NONE;
}
ErrorCode StoppingEvent(Sample*) {
  g_log.push_back("stop");
  return ERR_DEVICE;
}
// Any nonzero answer keeps the entry, so negative odd values pass too: -3 % 2 is -1. The value
// arrives as raw bytes and is copied out before use.
int KeepOdd(Sample*, uint32_t, const void* value, size_t) {
  int32_t v;
  std::memcpy(&v, value, 4);
  return v % 2;
}
const int32_t kChoiceValues[] = {10, 20};

// Rows are tied together by parameter id, so a parameter behaves according to the set of rows it
// has. P_BIT has a mask row and P_BIT_NOMASK has none; P_VALUE_INT must exist to be read,
// P_VALUE_TEXT need not. SMPC inherits all of this and adds to it: two handlers for P_EVENT, and
// explicit values and a filter for P_CHOICE.
const MetaEntry kSample[] = {
    MetaClass(FOURCC("SMPL")),
    MetaSize<Sample>(),
    META_DEFAULT(TYPE_INT, Sample, Int, 7),
    MetaName(P_INT, u"Int"),
    MetaType(P_INT, TYPE_INT | TFLAG_SAVE),
    META_STORE(P_INT, TYPE_INT, Sample, Int),
    MetaName(P_NAME, u"Name"),
    MetaType(P_NAME, TYPE_STRING),
    META_STORE_STRING(P_NAME, Sample, Name),
    MetaType(P_REF, TYPE_NODE_REF),
    META_STORE(P_REF, TYPE_NODE_REF, Sample, Ref),
    MetaPreSet<RefRelease>(P_REF),
    MetaType(P_BIT, TYPE_BIT),
    META_STORE(P_BIT, TYPE_BIT, Sample, Flags),
    MetaBit(P_BIT, 4),
    META_STORE(P_BIT_NOMASK, TYPE_BIT, Sample, Flags),
    MetaType(P_LIST, TYPE_ARRAY),
    META_STORE(P_LIST, TYPE_ARRAY, Sample, List),
    MetaArrayItem(P_LIST, sizeof(Fraction)),
    MetaEnum(P_LIST, FOURCC("CHOI")),
    MetaGet<Param_GetEnumList>(P_LIST | PARAM_ENUM_LIST),
    MetaType(P_RATIO, TYPE_FRACTION),
    META_STORE(P_RATIO, TYPE_FRACTION, Sample, Ratio),
    MetaOptions(P_RATIO, POPT_SKIP_UNCHANGED | POPT_NOTIFY),
    MetaType(P_LOCKED, TYPE_INT | TFLAG_READONLY),
    META_STORE(P_LOCKED, TYPE_INT, Sample, Locked),
    MetaOptions(P_LOCKED, POPT_NO_SET),
    MetaType(P_CHILD, TYPE_NODE),
    MetaClassFilter(P_CHILD, FOURCC("TREE")),
    META_STORE(P_CHILD, TYPE_NODE, Sample, Child),
    MetaOptions(P_CHILD, POPT_CHECK_CLASS),
    MetaName(P_HOOKED, u"Hooked"),
    MetaType(P_HOOKED, TYPE_INT),
    META_STORE(P_HOOKED, TYPE_INT, Sample, Hooked),
    MetaPreSet<PreHook>(P_HOOKED),
    MetaPostSet<PostHook>(P_HOOKED),
    MetaType(P_COMPUTED, TYPE_INT),
    MetaGet<GetComputed>(P_COMPUTED),
    MetaSet<SetComputed>(P_COMPUTED),
    MetaType(P_VALUE_TEXT, TYPE_STRING),
    MetaStoreValue(P_VALUE_TEXT, TYPE_STRING),
    MetaType(P_VALUE_INT, TYPE_INT),
    MetaStoreValue(P_VALUE_INT, TYPE_INT),
    MetaOptions(P_VALUE_INT, POPT_NEED_VALUE),
    MetaStoreValue(P_VALUE_RATIO, TYPE_FRACTION),
    MetaOptions(P_VALUE_RATIO, POPT_SKIP_UNCHANGED | POPT_NOTIFY),
    MetaEvent<BaseEvent>(P_EVENT),
    MetaType(P_CHOICE, TYPE_INT),
    MetaEnum(P_CHOICE, FOURCC("CHOI")),
    META_STORE(P_CHOICE, TYPE_INT, Sample, Choice),
    MetaGet<Param_GetEnumList>(P_CHOICE | PARAM_ENUM_LIST),
    MetaGet<Param_HasChoices>(P_CHOICE | PARAM_HAS_CHOICES),
    MetaType(P_CLASS, TYPE_FOURCC),
    MetaClassFilter(P_CLASS, FOURCC("SMPL")),
    META_STORE(P_CLASS, TYPE_FOURCC, Sample, ClassChoice),
    MetaGet<Param_GetClassListOrNone>(P_CLASS | PARAM_ENUM_LIST),
    MetaText(CTEXT_NAME, u"Sample"),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(FOURCC("SMPC")),
    MetaSize<SampleChild>(),
    MetaEvent<ChildEvent>(P_EVENT),
    MetaEvent<StoppingEvent>(P_EVENT),
    MetaEnumValues(P_CHOICE, kChoiceValues),
    MetaEnumValuesSize(P_CHOICE, sizeof(kChoiceValues)),
    MetaEnumFilter<KeepOdd>(P_CHOICE),
    MetaText(CTEXT_NAME, u"Sample child"),
    MetaEnd(FOURCC("SMPL")),
};

int CountNotify(void*) {
  ++g_notified;
  return 0;
}

class ParamTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    g_log.clear();
    g_notified = 0;
    // The classes must be registered before a node of one can be created.
    Class_Register(ctx(), kSample, nullptr);
    node_ = Node_Create(&ctx_, FOURCC("SMPL"));
    ASSERT_NE(node_, nullptr);
    s_ = reinterpret_cast<Sample*>(node_);
  }
  void TearDown() override {
    // The node goes before its context. A test that has released the node itself leaves null here.
    Node_Release(node_);
    ContextTest::TearDown();
  }
  Node* node_ = nullptr;
  Sample* s_ = nullptr;
};

TEST_F(ParamTest, MemberIntegersCheckTheirSize) {
  EXPECT_EQ(Node_GetInt(node_, P_INT), 7);  // META_DEFAULT
  int16_t small = 0;
  // An int takes exactly four bytes. A two-byte buffer is refused in both directions with
  // ERR_INVALID_DATA, whereas an id that no class declares gives ERR_INVALID_PARAM.
  EXPECT_EQ(Node_Get(node_, P_INT, &small, sizeof(small)), ERR_INVALID_DATA);
  EXPECT_EQ(Node_Set(node_, P_INT, &small, sizeof(small)), ERR_INVALID_DATA);
  EXPECT_EQ(Node_SetInt(node_, P_INT, -5), ERR_NONE);
  EXPECT_EQ(s_->Int, -5);
  EXPECT_EQ(Node_Get(node_, 0x999, &small, 4), ERR_INVALID_PARAM);
  EXPECT_EQ(Node_Set(node_, 0x999, &small, 4), ERR_INVALID_PARAM);
}

TEST_F(ParamTest, StringMembersAreBoundedAndTerminated) {
  EXPECT_EQ(Node_SetString(node_, P_NAME, u"abcdefghij"), ERR_NONE);
  EXPECT_EQ(std::u16string(s_->Name), u"abcdefg");  // an 8-character member
  char16_t out[4];
  // The size is counted in characters and includes the terminator, so a buffer of 4 receives three
  // letters.
  EXPECT_EQ(Node_GetString(node_, P_NAME, out, 4), ERR_NONE);
  EXPECT_EQ(std::u16string(out), u"abc");
  // Null data of size 0 clears the text instead of being an error.
  EXPECT_EQ(Node_Set(node_, P_NAME, nullptr, 0), ERR_NONE);
  EXPECT_EQ(std::u16string(s_->Name), u"");
}

TEST_F(ParamTest, NodeValues) {
  int32_t v = 99;
  EXPECT_EQ(Node_Get(node_, P_VALUE_INT, &v, 4), ERR_INVALID_DATA);  // absent, and it must exist
  EXPECT_EQ(Node_SetInt(node_, P_VALUE_INT, 12), ERR_NONE);
  EXPECT_EQ(Node_GetInt(node_, P_VALUE_INT), 12);
  // A value of all zeros is not stored but removed. Because of POPT_NEED_VALUE, a Node_Get after
  // this fails again as it did at the start.
  EXPECT_EQ(Node_SetInt(node_, P_VALUE_INT, 0), ERR_NONE);  // all zero: removed
  EXPECT_EQ(Node_FindValue(node_, P_VALUE_INT, TYPE_INT), nullptr);

  char16_t text[16] = u"junk";
  EXPECT_EQ(Node_GetString(node_, P_VALUE_TEXT, text, 16), ERR_NONE);  // absent: empty, answer 0
  EXPECT_EQ(std::u16string(text), u"");
  EXPECT_EQ(Node_SetString(node_, P_VALUE_TEXT, u"hello world"), ERR_NONE);
  EXPECT_EQ(Node_GetString(node_, P_VALUE_TEXT, text, 6), ERR_NONE);
  EXPECT_EQ(std::u16string(text), u"hello");
  EXPECT_EQ(std::u16string(Node_GetStringValue(node_, P_VALUE_TEXT)), u"hello world");
  // The empty text removes the value just as zero does for an integer.
  EXPECT_EQ(Node_SetString(node_, P_VALUE_TEXT, u""), ERR_NONE);
  EXPECT_EQ(Node_FindValue(node_, P_VALUE_TEXT, TYPE_STRING), nullptr);

  // Skip-unchanged compares with zeros when absent; notify follows an effective set.
  Node_AddListener(node_, P_VALUE_RATIO, CountNotify, nullptr);
  Fraction zero{0, 1}, half{1, 2}, alsoHalf{2, 4};
  EXPECT_EQ(Node_Set(node_, P_VALUE_RATIO, &zero, sizeof(zero)), ERR_NONE);
  EXPECT_EQ(g_notified, 1);  // {0,1} differs from the absent {0,0}
  EXPECT_EQ(Node_Set(node_, P_VALUE_RATIO, &half, sizeof(half)), ERR_NONE);
  EXPECT_EQ(Node_Set(node_, P_VALUE_RATIO, &alsoHalf, sizeof(alsoHalf)), ERR_NONE);
  EXPECT_EQ(g_notified, 2);  // 2/4 equals 1/2
}

// A value handed back to its own setter (or a part of it) is read before
// the old value goes: under AddressSanitizer a read of the freed value
// fails the test.
TEST_F(ParamTest, ValuesHandedBackToTheirOwnSetterSurvive) {
  // The text has 19 + 400 + 8 = 427 characters, more than the 260 that fit in the 520 bytes
  // Param_TypeSize gives for a string. A text kept as a value is not cut to that size.
  const std::u16string long_text = u"http://example.org/" + std::u16string(400, u'x') + u"/end.mp3";
  ASSERT_EQ(Node_SetString(node_, P_VALUE_TEXT, long_text.c_str()), ERR_NONE);
  EXPECT_EQ(Node_SetString(node_, P_VALUE_TEXT, Node_GetStringValue(node_, P_VALUE_TEXT)), ERR_NONE);
  EXPECT_EQ(std::u16string(Node_GetStringValue(node_, P_VALUE_TEXT)), long_text);
  // The pointer lies inside the stored text, so the setter must copy from the old value before
  // freeing it.
  EXPECT_EQ(Node_SetString(node_, P_VALUE_TEXT, Node_GetStringValue(node_, P_VALUE_TEXT) + 7), ERR_NONE);
  EXPECT_EQ(std::u16string(Node_GetStringValue(node_, P_VALUE_TEXT)), long_text.substr(7));

  // A node held only by a value stays alive when the value is set to itself.
  constexpr uint32_t kHeld = 0x140;
  Node* other = Node_Create(&ctx_, FOURCC("TREE"));
  // The value takes its own reference, making two; the release below drops the creator's and
  // leaves the value as sole owner.
  Node_SetValue(node_, kHeld, TYPE_NODE_REF, &other);
  Node_Release(other);
  ASSERT_EQ(other->RefCount, 1);
  // Releasing the old reference before taking the new one would bring the count to 0 and destroy
  // the node in the middle of the set.
  Node_SetValue(node_, kHeld, TYPE_NODE_REF, Node_FindValue(node_, kHeld, TYPE_NODE_REF));
  EXPECT_EQ(other->RefCount, 1);
  Node* held = nullptr;
  std::memcpy(&held, Node_FindValue(node_, kHeld, TYPE_NODE_REF), sizeof(held));
  EXPECT_EQ(held, other);

  // Members: a text from the member itself, and a whole value.
  ASSERT_EQ(Node_SetString(node_, P_NAME, u"abcdefg"), ERR_NONE);
  // Source and destination overlap in the same array: the text from index 2 moves to the front,
  // and "abcdefg" becomes "cdefg".
  EXPECT_EQ(Node_SetString(node_, P_NAME, s_->Name + 2), ERR_NONE);
  EXPECT_EQ(std::u16string(s_->Name), u"cdefg");
  Fraction f{3, 4};
  ASSERT_EQ(Node_Set(node_, P_RATIO, &f, sizeof(f)), ERR_NONE);
  EXPECT_EQ(Node_Set(node_, P_RATIO, &s_->Ratio, sizeof(s_->Ratio)), ERR_NONE);
  EXPECT_EQ(s_->Ratio.Num, 3);
  EXPECT_EQ(s_->Ratio.Den, 4);
}

TEST_F(ParamTest, UnchangedSetCallsNoHookAndNotifiesNobody) {
  Node_AddListener(node_, P_RATIO, CountNotify, nullptr);
  Fraction f{3, 4};
  EXPECT_EQ(Node_Set(node_, P_RATIO, &f, sizeof(f)), ERR_NONE);
  EXPECT_EQ(g_notified, 1);
  Fraction same{6, 8};
  EXPECT_EQ(Node_Set(node_, P_RATIO, &same, sizeof(same)), ERR_NONE);
  EXPECT_EQ(g_notified, 1);
  // 6/8 equals 3/4, so nothing was written: the numerator is still 3 and not 6.
  EXPECT_EQ(s_->Ratio.Num, 3);
}

TEST_F(ParamTest, PreAndPostSetHooks) {
  EXPECT_EQ(Node_SetInt(node_, P_HOOKED, 5), ERR_NONE);
  EXPECT_EQ(Node_SetInt(node_, P_HOOKED, 99), ERR_INVALID_DATA);  // the post-set hook's answer
  // The first set replaces 0 with 5, the second 5 with 99. The post-set hook fails only after the
  // second value is stored, so all four entries appear.
  EXPECT_EQ(g_log, (std::vector<std::string>{"pre 0", "post 5", "pre 5", "post 99"}));
}

TEST_F(ParamTest, NodeReferencesCountOnce) {
  Node* other = Node_Create(&ctx_, FOURCC("TREE"));
  EXPECT_EQ(Node_SetNode(node_, P_REF, other), ERR_NONE);
  EXPECT_EQ(other->RefCount, 2);
  // Setting the node that is already held must leave the count as it is: one reference for the
  // creator and one for the parameter.
  EXPECT_EQ(Node_SetNode(node_, P_REF, other), ERR_NONE);
  EXPECT_EQ(other->RefCount, 2);
  EXPECT_EQ(Node_SetNode(node_, P_REF, nullptr), ERR_NONE);
  EXPECT_EQ(other->RefCount, 1);
  EXPECT_EQ(Node_SetNode(node_, P_REF, other), ERR_NONE);
  Node_Release(other);  // the parameter keeps it alive
  EXPECT_EQ(other->RefCount, 1);
  g_log.clear();
  // This is the last reference to node_, and node_ holds the last one to other, so neither may be
  // used from here on.
  Node_Release(node_);  // releases the reference, calling its release hook once
  // Keeps TearDown from releasing the destroyed node a second time.
  node_ = nullptr;
  EXPECT_EQ(g_log.front(), "ref pre");  // before the node it held went
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "ref pre"), 1);
  // Hooked was never set, so its pre-set hook logs 0 when the node is destroyed.
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "pre 0"), 1);  // plain member's pre-set hook, once
}

TEST_F(ParamTest, BitsNeedTheirMask) {
  EXPECT_EQ(Node_SetBool(node_, P_BIT, true), ERR_NONE);
  // The member receives the mask 4, not 1; getting the parameter turns it back into a truth value.
  EXPECT_EQ(s_->Flags, 4u);
  EXPECT_TRUE(Node_GetBool(node_, P_BIT));
  int16_t small;
  EXPECT_EQ(Node_Get(node_, P_BIT, &small, 2), ERR_INVALID_DATA);
  EXPECT_EQ(Node_SetBool(node_, P_BIT, false), ERR_NONE);
  EXPECT_EQ(s_->Flags, 0u);
  int32_t v = 1;
  // The size is right here, but without a MetaBit row there is no mask to apply, so both
  // directions are refused.
  EXPECT_EQ(Node_Get(node_, P_BIT_NOMASK, &v, 4), ERR_INVALID_PARAM);
  EXPECT_EQ(Node_Set(node_, P_BIT_NOMASK, &v, 4), ERR_INVALID_PARAM);
}

TEST_F(ParamTest, ReadOnlyAndClassFilter) {
  // Written straight to the member because POPT_NO_SET refuses every set through the functions.
  s_->Locked = 3;
  EXPECT_EQ(Node_GetInt(node_, P_LOCKED), 3);
  EXPECT_EQ(Node_SetInt(node_, P_LOCKED, 4), ERR_INVALID_PARAM);
  Node* notTree = Node_Create(&ctx_, FOURCC("SMPL"));
  Node* tree = Node_Create(&ctx_, FOURCC("TREE"));
  // SMPL derives from NODE and not from TREE, so the class filter turns it down. Null passes the
  // filter.
  EXPECT_EQ(Node_SetNode(node_, P_CHILD, notTree), ERR_INVALID_DATA);
  EXPECT_EQ(Node_SetNode(node_, P_CHILD, tree), ERR_NONE);
  EXPECT_EQ(tree->RefCount, 1);  // a plain node parameter holds no reference
  // Child is not counted, so it is cleared before the tree node goes; otherwise it would point at
  // a destroyed node.
  EXPECT_EQ(Node_SetNode(node_, P_CHILD, nullptr), ERR_NONE);
  Node_Release(notTree);
  Node_Release(tree);
}

TEST_F(ParamTest, GettersSettersAndEvents) {
  EXPECT_EQ(Node_SetInt(node_, P_COMPUTED, 40), ERR_NONE);
  EXPECT_EQ(s_->Int, 20);
  EXPECT_EQ(Node_GetInt(node_, P_COMPUTED), 40);
  EXPECT_EQ(Node_SendEvent(node_, P_EVENT), ERR_NONE);
  EXPECT_EQ(g_log, std::vector<std::string>{"base event"});
  Node* child = Node_Create(&ctx_, FOURCC("SMPC"));
  g_log.clear();
  EXPECT_EQ(Node_SendEvent(child, P_EVENT), ERR_DEVICE);  // most derived first; the first error ends it
  // Handlers of one class run in the order of their rows. The error from the second ends the walk
  // before it reaches SMPL, so "base event" is missing.
  EXPECT_EQ(g_log, (std::vector<std::string>{"child event", "stop"}));
  Node_Release(child);
}

TEST_F(ParamTest, ArraysAreCopiedNotShared) {
  Array source;
  Array_InitOn(&source, nullptr);
  ASSERT_TRUE(Array_Append(&source, "abc", 3, 0));
  EXPECT_EQ(Node_Set(node_, P_LIST, &source, sizeof(source)), ERR_NONE);
  // The source goes before the checks, so a member that merely shared its buffer would now point
  // at freed memory.
  Array_Free(&source);
  ASSERT_EQ(Array_Size(&s_->List), 3u);
  EXPECT_EQ(std::memcmp(s_->List.Begin, "abc", 3), 0);

  Node* copy = Node_Create(&ctx_, FOURCC("SMPL"));
  Node_SetInt(node_, P_HOOKED, 1);
  Node_CopyParams(copy, node_, nullptr);
  auto* c = reinterpret_cast<Sample*>(copy);
  EXPECT_EQ(c->Int, s_->Int);
  EXPECT_EQ(c->Locked, 0);  // read-only parameters are not copied
  ASSERT_EQ(Array_Size(&c->List), 3u);
  // With a shared buffer, releasing the copy would free the storage that the original still uses.
  EXPECT_NE(c->List.Begin, s_->List.Begin);
  Node_Release(copy);  // frees its own copy; the original stays intact
  EXPECT_EQ(std::memcmp(s_->List.Begin, "abc", 3), 0);

  // Array values hung on a node own their storage as well.
  Array v;
  Array_InitOn(&v, nullptr);
  ASSERT_TRUE(Array_Append(&v, "xy", 2, 0));
  Node_SetValue(node_, 0x150, TYPE_ARRAY, &v);
  Array_Free(&v);
  auto* stored = static_cast<Array*>(Node_FindValue(node_, 0x150, TYPE_ARRAY));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::memcmp(stored->Begin, "xy", 2), 0);
}

TEST_F(ParamTest, CopyMapsNodes) {
  Node* tree = Node_Create(&ctx_, FOURCC("TREE"));
  Node* treeCopy = Node_Create(&ctx_, FOURCC("TREE"));
  Node_SetNode(node_, P_CHILD, tree);
  Array map;
  Array_InitOn(&map, nullptr);
  // The first node of a pair is looked for and the second takes its place: a parameter that points
  // at tree in the source points at treeCopy in the copy.
  NodePair pair{tree, treeCopy};
  ASSERT_TRUE(Array_Append(&map, &pair, sizeof(pair), 0));
  Node* copy = Node_Create(&ctx_, FOURCC("SMPL"));
  Node_CopyParams(copy, node_, &map);
  EXPECT_EQ(reinterpret_cast<Sample*>(copy)->Child, treeCopy);
  Array_Free(&map);
  Node_Release(copy);
  Node_Release(tree);
  Node_Release(treeCopy);
}

TEST_F(ParamTest, NamesAndListing) {
  EXPECT_EQ(Node_FindParam(node_, u"hooked"), P_HOOKED);
  // 0 is the answer for an unknown name, so it cannot serve as a parameter id.
  EXPECT_EQ(Node_FindParam(node_, u"nothing"), 0u);
  ParamInfo info;
  EXPECT_TRUE(Node_GetParamInfo(node_, P_INT, &info));
  EXPECT_EQ(info.TypeWord, TYPE_INT | TFLAG_SAVE);
  // This parameter has a store row but no MetaType row, so there is no type to report.
  EXPECT_FALSE(Node_GetParamInfo(node_, P_BIT_NOMASK, &info));
  Array ids;
  Array_InitOn(&ids, nullptr);
  ASSERT_EQ(Node_Enum(node_, &ids), ERR_NONE);
  // Guards the two element reads below against a list that is too short.
  ASSERT_GE(Array_Count<uint32_t>(&ids), 2u);
  EXPECT_EQ(Array_Data<uint32_t>(&ids)[0], PARAM_DELETED);  // root class first
  EXPECT_EQ(Array_Data<uint32_t>(&ids)[1], P_INT);
  Array_Free(&ids);
  Node_ToggleParam(node_, P_BIT);
  EXPECT_TRUE(Node_GetBool(node_, P_BIT));
}

TEST_F(ParamTest, SizesAndEquality) {
  EXPECT_EQ(Param_TypeSize(TYPE_NODE), sizeof(Node*));
  EXPECT_EQ(Param_TypeSize(TYPE_FILEPOS), 8u);
  EXPECT_EQ(Param_TypeSize(TYPE_STRING), 520u);
  // A string parameter reports the general string size, even though the member behind P_NAME holds
  // only 8 characters, or 16 bytes.
  EXPECT_EQ(Node_ParamSize(node_, P_NAME, TYPE_STRING), 520u);
  // Two letters and the terminator at two bytes each make 6.
  EXPECT_EQ(Node_ValueSize(node_, P_NAME, TYPE_STRING, u"ab"), 6u);
  // Fractions are compared as ratios: 1/3 equals 2/6 because 1 * 6 == 2 * 3. 1/0 and 2/0 also
  // count as equal, but 1/0 and 1/3 do not.
  Fraction a{1, 0}, b{2, 0}, c{1, 3}, d{2, 6};
  EXPECT_TRUE(Param_Equal(TYPE_FRACTION, &a, &b, 8));
  EXPECT_FALSE(Param_Equal(TYPE_FRACTION, &a, &c, 8));
  EXPECT_TRUE(Param_Equal(TYPE_FRACTION, &c, &d, 8));
  const int32_t zero = 0, one = 1;
  // A null side stands for zeros, or for the empty text when the type is a string.
  EXPECT_TRUE(Param_Equal(TYPE_INT, nullptr, &zero, 4));
  EXPECT_FALSE(Param_Equal(TYPE_INT, &one, nullptr, 4));
  EXPECT_TRUE(Param_Equal(TYPE_STRING, nullptr, u"", 0));
}

TEST_F(ParamTest, ChoiceLists) {
  SetText(FOURCC("CHOI"), 1, u"One");
  SetText(FOURCC("CHOI"), 2, u"Two");
  SetText(FOURCC("CHOI"), 3, u"Three");
  EnumList list;
  ASSERT_EQ(Node_Get(node_, P_CHOICE | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
  EXPECT_EQ(list.ElementSize, 4u);
  EXPECT_EQ(std::vector<int32_t>(Array_Data<int32_t>(&list.Values), Array_Data<int32_t>(&list.Values) + 3),
            (std::vector<int32_t>{1, 2, 3}));
  // Texts holds the strings one after another, each with its terminator, so reading from the start
  // yields only the first.
  EXPECT_EQ(std::u16string(Array_Data<char16_t>(&list.Texts)), u"One");
  // The list owns its arrays and has to be freed before the variable is filled again.
  EnumList_Free(&list);
  EXPECT_EQ(Node_GetInt(node_, P_CHOICE | PARAM_HAS_CHOICES), 1);

  // Explicit values: the last one repeats; the filter keeps odd values only.
  Node* child = Node_Create(&ctx_, FOURCC("SMPC"));
  ASSERT_EQ(Node_Get(child, P_CHOICE | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
  EXPECT_EQ(Array_Count<int32_t>(&list.Values), 0u);  // 10, 20, 20 are all even
  EnumList_Free(&list);
  EXPECT_EQ(Node_GetInt(child, P_CHOICE | PARAM_HAS_CHOICES), 0);
  Node_Release(child);

  texts_.clear();
  SetText(FOURCC("CHOI"), 1, u"Only");
  EXPECT_EQ(Node_GetInt(node_, P_CHOICE | PARAM_HAS_CHOICES), 0);  // one entry is no choice

  SetText(FOURCC("PLAT"), 0x8F, u"Disabled");
  // The list holds the filter class SMPL and the class derived from it, followed by 0 as the entry
  // for no class, whose text comes from the language table.
  ASSERT_EQ(Node_Get(node_, P_CLASS | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
  std::vector<FourCC> values(Array_Data<FourCC>(&list.Values),
                             Array_Data<FourCC>(&list.Values) + Array_Count<FourCC>(&list.Values));
  EXPECT_EQ(values, (std::vector<FourCC>{FOURCC("SMPC"), FOURCC("SMPL"), 0}));
  // Texts: "Sample child", "Sample", "Disabled".
  const char16_t* t = Array_Data<char16_t>(&list.Texts);
  // Each step skips one text and its terminator: 12 + 1 for "Sample child", then 6 + 1 for
  // "Sample", which puts the third text at index 20.
  t += std::u16string(t).size() + 1;
  t += std::u16string(t).size() + 1;
  EXPECT_EQ(std::u16string(t), u"Disabled");
  EnumList_Free(&list);

  // An array answers the size of its elements; language numbers do not fit
  // elements of another size, so it offers no choices.
  SetText(FOURCC("CHOI"), 1, u"One");
  SetText(FOURCC("CHOI"), 2, u"Two");
  ASSERT_EQ(Node_Get(node_, P_LIST | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
  // The language numbers are four-byte integers while an element here is a Fraction of two of
  // them, so no value can be taken from the table.
  EXPECT_EQ(list.ElementSize, sizeof(Fraction));
  EXPECT_EQ(Array_Size(&list.Values), 0u);
  EnumList_Free(&list);
}

}  // namespace

namespace {

constexpr uint32_t P_EXPR = 0x140;
const MetaEntry kExprHolder[] = {
    MetaClass(FOURCC("EXPH")), MetaSize<Node>(), MetaType(P_EXPR, TYPE_EXPR), MetaStoreValue(P_EXPR, TYPE_EXPR),
    MetaEnd(FOURCC("NODE")),
};

TEST_F(ParamTest, ExpressionsNeedTheirHooksAndWideIdsHaveNoMeta) {
  Class_Register(ctx(), kExprHolder, nullptr);
  Node* n = Node_Create(&ctx_, FOURCC("EXPH"));
  ASSERT_NE(n, nullptr);
  uint8_t payload[16] = {1};
  // The fixture installs only the two language hooks, so the context has nothing to handle an
  // expression with. The set is refused and leaves no value behind.
  EXPECT_EQ(Node_Set(n, P_EXPR, payload, sizeof(payload)), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Node_FindValue(n, P_EXPR, TYPE_EXPR), nullptr);
  Node_Release(n);
  // A FOURCC used as an id does not alias the 24-bit id of its low bytes.
  EXPECT_EQ(Node_Meta(node_, P_INT | 0x7F000000, META_TYPE), 0u);
}

}  // namespace
