/*
 * Exercises the class registry: tables of meta entries are registered with a Context, and the
 * tests then look the classes up, create nodes from them and read their texts. The tests run on
 * the RegistryTest fixture, whose ctx_ holds the class list as well as the language and probe
 * hooks that a test may change. Registration does much of the work checked here, since it links a
 * class to its parent, applies probes and builds singletons, and later lookups depend on the state
 * it left. Enumeration, text matching and media rating then choose among the registered classes.
 */
#include "framework/object/class.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/object/context.h"
#include "framework/object/namemap.h"
#include "framework/object/tree.h"
#include "tests/framework/object/node_fixture.h"

namespace {

// --- a small family of classes --------------------------------------------------

struct Base1 {
  // Must stay the first member: the tests cast between Node* and Base1* with reinterpret_cast,
  // which works only while both share one address.
  Node Base;
  int32_t Value;
};
struct Base1Vmt {
  // Comes first for the same reason: n->Vmt is read as a Base1Vmt, so the inherited slots must lie
  // at the start and Answer after them.
  NodeVmt Base;
  int (*Answer)(Base1* self);
};
struct Leaf1 {
  Base1 Base;
  int32_t Extra;
};

// The two answers differ so that a call through a table slot shows whose method sits in it: 1 for
// the parent, 2 for the leaf.
int BaseAnswer(Base1*) { return 1; }
int LeafAnswer(Base1*) { return 2; }

// Gives the size of Base1Vmt because the Answer slot lies past the end of NodeVmt. MetaEnd closes
// the class and names its parent.
const MetaEntry kBase1[] = {
    MetaClass(FOURCC("BAS1")),
    MetaVmtSize<Base1Vmt>(),
    MetaSize<Base1>(),
    META_METHOD(Base1Vmt, Answer, BaseAnswer),
    MetaText(CTEXT_NAME, u"Base one"),
    MetaEnd(FOURCC("NODE")),
};
// Gives no method-table size: it inherits its parent's once that registers.
const MetaEntry kLeaf1[] = {
    MetaClass(FOURCC("LEF1")),
    MetaSize<Leaf1>(),
    META_METHOD(Base1Vmt, Answer, LeafAnswer),
    MetaEnd(FOURCC("BAS1")),
};

// Copies the ids into a vector so that one comparison covers both content and order; an empty
// array gives an empty vector.
std::vector<FourCC> Ids(const Array& a) {
  return std::vector<FourCC>(Array_Data<FourCC>(&a), Array_Data<FourCC>(&a) + Array_Count<FourCC>(&a));
}

class RegistryTest : public ContextTest {};

TEST_F(RegistryTest, FrameworkBlockRegistersThreeClassesInOrder) {
  for (FourCC id : {FOURCC("NODE"), FOURCC("NMOD"), FOURCC("NCTX"), FOURCC("TREE")}) {
    NodeClass* r = Class_Find(ctx(), id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->State, CLASS_READY);
  }
  // Both NMOD and NODE must count as ancestors of NCTX, since ctx_.Base is used as a Module and
  // ctx_.Base.Base as a Node.
  EXPECT_TRUE(Class_IsA(ctx(), FOURCC("NCTX"), FOURCC("NMOD")));
  EXPECT_TRUE(Class_IsA(ctx(), FOURCC("NCTX"), FOURCC("NODE")));
  EXPECT_TRUE(Node_IsA(&ctx_.Base.Base, FOURCC("NCTX")));
  // The Context is its own module and a singleton, named "common".
  EXPECT_EQ(Node_FindSingleton(&ctx_, FOURCC("NCTX")), &ctx_.Base.Base);
  EXPECT_EQ(std::u16string(Node_GetStringValue(&ctx_.Base.Base, PARAM_MODULE_NAME)), u"common");
  EXPECT_EQ(Class_GetInstanceSize(Class_Find(ctx(), FOURCC("NMOD"))), sizeof(Module));
}

TEST_F(RegistryTest, SubclassRegisteredBeforeItsParentWaitsThenInherits) {
  // A null module files the class under the Context's own module. The parent BAS1 is not known
  // yet, so a record exists but no node can be made from it.
  Class_Register(ctx(), kLeaf1, nullptr);
  NodeClass* leaf = Class_Find(ctx(), FOURCC("LEF1"));
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->State, CLASS_WAITING);
  EXPECT_EQ(Node_Create(&ctx_, FOURCC("LEF1")), nullptr);

  // Registering the parent also completes the waiting leaf; kLeaf1 is not registered a second
  // time.
  Class_Register(ctx(), kBase1, nullptr);
  leaf = Class_Find(ctx(), FOURCC("LEF1"));
  ASSERT_EQ(leaf->State, CLASS_READY);
  EXPECT_EQ(leaf->VmtSize, sizeof(Base1Vmt));  // the default table grew to the parent's
  Node* n = Node_Create(&ctx_, FOURCC("LEF1"));
  ASSERT_NE(n, nullptr);
  const auto* vmt = reinterpret_cast<const Base1Vmt*>(n->Vmt);
  EXPECT_EQ(vmt->Base.ClassId, FOURCC("LEF1"));
  EXPECT_EQ(vmt->Answer(reinterpret_cast<Base1*>(n)), 2);
  EXPECT_EQ(vmt->Base.Get, &NodeBase_Get);  // inherited from NODE
  // Given the leaf's own id, this yields the table one step above it, here that of BAS1, so the
  // same object answers 1 where its own table answers 2.
  const auto* inherited = reinterpret_cast<const Base1Vmt*>(Node_GetInheritedVmt(n, FOURCC("LEF1")));
  EXPECT_EQ(inherited->Answer(reinterpret_cast<Base1*>(n)), 1);
  Node_Release(n);
}

TEST_F(RegistryTest, DuplicateRegistrationInOneModuleIsIgnored) {
  Class_Register(ctx(), kBase1, nullptr);
  NodeClass* first = Class_Find(ctx(), FOURCC("BAS1"));
  Class_Register(ctx(), kBase1, nullptr);
  // The record must be the same object, not just an equal one, so pointers obtained before the
  // repeated registration stay usable.
  EXPECT_EQ(Class_Find(ctx(), FOURCC("BAS1")), first);
  EXPECT_EQ(Array_Count<NodeClass*>(&ctx_.Classes), 5u);  // NODE, NMOD, NCTX, TREE, BAS1
}

// --- probes, singletons and modules ---------------------------------------------------

int Refuse(FourCC, const NodeVmt*, int) { return 1; }

// Shares the id PRB1 with kProbeAccepted. The nonzero result of Refuse makes this class
// unavailable, so the two tables give one unusable and one usable record under the same id.
const MetaEntry kProbeRefused[] = {
    MetaClass(FOURCC("PRB1")), MetaSize<Base1>(), MetaProbe<Refuse>(), MetaEnd(FOURCC("NODE")),
};
const MetaEntry kProbeAccepted[] = {
    MetaClass(FOURCC("PRB1")), MetaSize<Base1>(), MetaEnd(FOURCC("NODE")),
};

TEST_F(RegistryTest, SameIdFromTwoModulesOneUnavailable) {
  auto* other = reinterpret_cast<Module*>(Node_Create(&ctx_, FOURCC("NMOD")));
  ASSERT_NE(other, nullptr);
  Class_Register(ctx(), kProbeRefused, nullptr);
  Class_Register(ctx(), kProbeAccepted, other);
  NodeClass* found = Class_Find(ctx(), FOURCC("PRB1"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Owner, other);
  EXPECT_EQ(found->State, CLASS_READY);
  // Preferring the Context's module still answers the usable record.
  EXPECT_EQ(Class_FindPreferModule(ctx(), FOURCC("PRB1"), &ctx_.Base), found);
  EXPECT_EQ(Class_FindPreferModule(ctx(), FOURCC("PRB1"), other), found);
  EXPECT_EQ(Class_GetModule(ctx(), FOURCC("PRB1")), other);
  Node* n = Node_Create(&ctx_, FOURCC("PRB1"));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(Node_GetModule(n), other);
  // Node_Create gave the module its first reference and the PRB1 node adds the second; releasing
  // that node brings the count back to 1.
  EXPECT_EQ(other->Base.RefCount, 2);  // the node holds a module reference
  Node_Release(n);
  EXPECT_EQ(other->Base.RefCount, 1);
  // Has to precede the final release, because the registry still holds a record whose Owner is
  // this module. Afterwards just the refused class could answer to PRB1, and the lookup gives null
  // for it.
  Module_DropNodesAndClasses(ctx(), other);
  EXPECT_EQ(Class_Find(ctx(), FOURCC("PRB1")), nullptr);
  Node_Release(&other->Base);
}

// Counts the constructor calls of both singleton classes. It is global, so the test that reads it
// sets it to 0 first.
int g_singletonCreates = 0;
// The returned error makes the construction fail, which takes the whole class out of the lookups.
ErrorCode FailCreate(Base1*) {
  ++g_singletonCreates;
  return ERR_DEVICE;
}
// Stores 42 so that the test can tell that the node found later is the one this constructor ran
// on.
ErrorCode OkCreate(Base1* self) {
  ++g_singletonCreates;
  self->Value = 42;
  // The singleton is already in the table while its constructor runs.
  EXPECT_EQ(Node_FindSingleton(self, FOURCC("SNG2")), &self->Base);
  return ERR_NONE;
}

// One table can hold several classes: true as the second argument of MetaEnd says that another one
// follows, and the last class omits it. SNG3 derives from SNG1, so it depends on a class whose
// construction fails.
const MetaEntry kSingletons[] = {
    MetaClass(FOURCC("SNG1")), MetaSize<Base1>(), MetaFlags(CFLAG_SINGLETON), MetaCreate<FailCreate>(),
    MetaEnd(FOURCC("NODE"), true),
    MetaClass(FOURCC("SNG3")), MetaSize<Leaf1>(), MetaEnd(FOURCC("SNG1"), true),
    MetaClass(FOURCC("SNG2")), MetaSize<Base1>(), MetaFlags(CFLAG_SINGLETON), MetaCreate<OkCreate>(),
    MetaEnd(FOURCC("NODE")),
};

TEST_F(RegistryTest, SingletonsAreBuiltAtRegistrationAndFailingOnesDropOut) {
  g_singletonCreates = 0;
  Class_Register(ctx(), kSingletons, nullptr);
  // One call for SNG1 and one for SNG2. The failure of SNG1 does not stop the classes after it in
  // the table from being processed.
  EXPECT_EQ(g_singletonCreates, 2);
  EXPECT_EQ(Class_Find(ctx(), FOURCC("SNG1")), nullptr);  // unavailable
  NodeClass* derived = Class_FindInModule(ctx(), FOURCC("SNG3"), &ctx_.Base);
  ASSERT_NE(derived, nullptr);
  EXPECT_NE(derived->State, CLASS_READY);  // waits for a usable parent forever
  EXPECT_EQ(Node_Create(&ctx_, FOURCC("SNG3")), nullptr);

  Node* s = Node_FindSingleton(&ctx_, FOURCC("SNG2"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(reinterpret_cast<Base1*>(s)->Value, 42);
  Node* again = Node_Create(&ctx_, FOURCC("SNG2"));
  EXPECT_EQ(again, s);
  // Creating a singleton again hands out the existing node with one more reference, 1 + 1 = 2, so
  // the caller has to release it like a new node.
  EXPECT_EQ(s->RefCount, 2);
  Node_Release(again);
  Array all;
  Array_InitOn(&all, nullptr);
  Context_ListSingletons(ctx(), &all);
  std::vector<FourCC> ids;
  for (size_t i = 0; i < Array_Count<Node*>(&all); ++i) ids.push_back(Node_ClassId(Array_Data<Node*>(&all)[i]));
  EXPECT_EQ(ids, (std::vector<FourCC>{FOURCC("SNG2"), FOURCC("NCTX")}));  // class ids as unsigned numbers
  Array_Free(&all);
}

// --- enumeration -------------------------------------------------------------------------

const MetaEntry kFamily[] = {
    MetaClass(FOURCC("FAMB")), MetaSize<Base1>(), MetaFlags(CFLAG_ABSTRACT), MetaEnd(FOURCC("NODE"), true),
    MetaClass(FOURCC("FAMD")), MetaSize<Base1>(), MetaPriority(1000),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0055,audio/mpeg"), MetaText(CTEXT_SCHEMES, u"http,mms"),
    MetaEnd(FOURCC("FAMB"), true),
    MetaClass(FOURCC("FAMC")), MetaSize<Base1>(), MetaPriority(1000),
    MetaText(CTEXT_CONTENT_TYPES, u"audio/mpeg"), MetaEnd(FOURCC("FAMB"), true),
    MetaClass(FOURCC("FAMA")), MetaSize<Base1>(), MetaPriority(900), MetaText(CTEXT_SCHEMES, u"file"),
    MetaEnd(FOURCC("FAMB"), true),
    MetaClass(FOURCC("FAME")), MetaSize<Base1>(), MetaPriority(2000), MetaEnd(FOURCC("FAMD")),
};

// Rating callback: user points to a vector of id and rating pairs, searched from the front. A
// class without a pair gets 0, which keeps it out of the result.
int RateByName(void* user, const NodeClass* record) {
  const auto* ratings = static_cast<const std::vector<std::pair<FourCC, int>>*>(user);
  for (const auto& [id, r] : *ratings)
    if (Class_Id(record) == id) return r;
  return 0;
}

TEST_F(RegistryTest, EnumerationOrdersByRatingPriorityAndId) {
  Class_Register(ctx(), kFamily, nullptr);
  Array out;
  Array_InitOn(&out, nullptr);
  Class_ListDerived(ctx(), &out, FOURCC("FAMB"));  // the abstract base is skipped
  // FAME leads with priority 2000 although it derives from FAMB only through FAMD. FAMC and FAMD
  // tie at 1000 and are ordered by id, and FAMA follows with 900.
  EXPECT_EQ(Ids(out), (std::vector<FourCC>{FOURCC("FAME"), FOURCC("FAMC"), FOURCC("FAMD"), FOURCC("FAMA")}));
  // The output array is optional; the best candidate's id is returned either way.
  EXPECT_EQ(Class_Enumerate(ctx(), nullptr, FOURCC("FAMB"), nullptr, nullptr), FOURCC("FAME"));

  // Ratings outrank priorities: FAMA comes first with 5 despite having the lowest priority, 900,
  // while FAME with the highest, 2000, is dropped because it is rated 0.
  std::vector<std::pair<FourCC, int>> ratings = {
      {FOURCC("FAMA"), 5}, {FOURCC("FAMC"), 3}, {FOURCC("FAMD"), 3}, {FOURCC("FAME"), 0}};
  Array_Clear(&out);
  Class_Enumerate(ctx(), &out, FOURCC("FAMB"), RateByName, &ratings);
  EXPECT_EQ(Ids(out), (std::vector<FourCC>{FOURCC("FAMA"), FOURCC("FAMC"), FOURCC("FAMD")}));

  std::vector<std::pair<FourCC, int>> none;
  Array_Clear(&out);
  // With no pairs each candidate is rated 0, so nothing is listed and the returned id is 0.
  EXPECT_EQ(Class_Enumerate(ctx(), &out, FOURCC("FAMB"), RateByName, &none), 0u);
  EXPECT_EQ(Array_Size(&out), 0u);
  EXPECT_EQ(Class_Enumerate(ctx(), nullptr, FOURCC("FAMB"), RateByName, &none), 0u);

  // Text matching: an item of the comma-separated list, ASCII case folded.
  // FAME has no texts of its own, and with a language table a parent's own
  // texts are not inherited. Equal candidates: the lowest id wins.
  EXPECT_EQ(Class_FindByText(ctx(), nullptr, FOURCC("FAMB"), CTEXT_CONTENT_TYPES, u"AUDIO/MPEG"), FOURCC("FAMC"));
  Array_Clear(&out);
  Class_FindByText(ctx(), &out, FOURCC("FAMB"), CTEXT_SCHEMES, u"mms");
  EXPECT_EQ(Ids(out), (std::vector<FourCC>{FOURCC("FAMD")}));
  // An empty search text matches nothing, not even the classes that have no schemes text.
  EXPECT_EQ(Class_FindByText(ctx(), nullptr, FOURCC("FAMB"), CTEXT_SCHEMES, u""), 0u);
  Array_Free(&out);
}

// --- class texts ---------------------------------------------------------------------------

TEST_F(RegistryTest, ClassTextsFallBackToTheLanguageTable) {
  Class_Register(ctx(), kBase1, nullptr);
  Class_Register(ctx(), kLeaf1, nullptr);
  // Own entry beats the language table.
  SetText(FOURCC("BAS1"), CTEXT_NAME, u"Base from language");
  EXPECT_EQ(std::u16string(Class_GetTextById(ctx(), FOURCC("BAS1"), CTEXT_NAME)), u"Base one");
  // No own entry: the class's language entry, then the ancestors' language
  // entries (the parent's own META_TEXT is not used).
  EXPECT_EQ(std::u16string(Class_GetTextById(ctx(), FOURCC("LEF1"), CTEXT_NAME)), u"Base from language");
  // An entry under the class's own id now takes precedence over the one found through BAS1.
  SetText(FOURCC("LEF1"), CTEXT_NAME, u"Leaf from language");
  EXPECT_EQ(std::u16string(Class_GetTextById(ctx(), FOURCC("LEF1"), CTEXT_NAME)), u"Leaf from language");
  // A text found nowhere comes back as an empty string and not as null, which callers building a
  // std::u16string from it rely on.
  EXPECT_EQ(std::u16string(Class_GetTextById(ctx(), FOURCC("LEF1"), CTEXT_PAGE)), u"");
  // Ids that are not classes go to the language table.
  SetText(FOURCC("ERR_"), -8, u"File not found!");
  // This parameter is unsigned, so -8 is passed as 0xFFFFFFF8 and must still reach the entry
  // stored under the signed number.
  EXPECT_EQ(std::u16string(Class_GetTextById(ctx(), FOURCC("ERR_"), static_cast<uint32_t>(-8))), u"File not found!");
  EXPECT_EQ(std::u16string(Node_GetLangText(&ctx_, FOURCC("ERR_"), -8)), u"File not found!");
  // Without a language hook the ancestors' own entries answer.
  ctx_.LangHook = nullptr;
  EXPECT_EQ(std::u16string(Class_GetTextById(ctx(), FOURCC("LEF1"), CTEXT_NAME)), u"Base one");
}

}  // namespace

namespace {

// NAM1 and NAM2 have the same page name and extension list apart from letter case, which makes
// them duplicates for both checks below; NAM3 shares neither.
const MetaEntry kNamed[] = {
    MetaClass(FOURCC("NAM1")), MetaSize<Base1>(), MetaFlags(CFLAG_SINGLETON), MetaText(CTEXT_PAGE, u"Player"),
    MetaText(CTEXT_EXTENSIONS, u"mp3:A;aac:A"), MetaEnd(FOURCC("NODE"), true),
    MetaClass(FOURCC("NAM2")), MetaSize<Base1>(), MetaFlags(CFLAG_SINGLETON), MetaText(CTEXT_PAGE, u"player"),
    MetaText(CTEXT_EXTENSIONS, u"MP3:A;AAC:A"), MetaEnd(FOURCC("NODE"), true),
    MetaClass(FOURCC("NAM3")), MetaSize<Base1>(), MetaFlags(CFLAG_SINGLETON), MetaText(CTEXT_PAGE, u"Audio"),
    MetaText(CTEXT_EXTENSIONS, u"wav:A"), MetaEnd(FOURCC("NODE")),
};

TEST_F(RegistryTest, SingletonNamesAndExtensionLists) {
  Class_Register(ctx(), kNamed, nullptr);
  Array map;
  Array_InitOn(&map, nullptr);
  Array_AddSingletonNames(&map, ctx());
  EXPECT_EQ(Array_FindName(&map, u"AUDIO"), Node_FindSingleton(&ctx_, FOURCC("NAM3")));
  EXPECT_EQ(Array_FindName(&map, u"Player"), nullptr);  // two singletons share it
  EXPECT_TRUE(Array_HasName(&map, u"Player"));
  Array_Free(&map);

  // The second argument is the start of the run and the third the element in question, which is
  // compared with those before it. NAM1 has none before it and is new; NAM2 repeats NAM1.
  const FourCC run[] = {FOURCC("NAM1"), FOURCC("NAM2"), FOURCC("NAM3"), FOURCC("NCTX")};
  EXPECT_TRUE(Array_IsNewExtList(ctx(), run, run));
  EXPECT_FALSE(Array_IsNewExtList(ctx(), run, run + 1));  // same list, other case
  EXPECT_TRUE(Array_IsNewExtList(ctx(), run, run + 2));
  EXPECT_FALSE(Array_IsNewExtList(ctx(), run, run + 3));  // no list at all
}

}  // namespace

namespace {

// RMP3 can be found by content type or extension, RWAV by extension or probe expression, so the
// inputs can be set against each other.
const MetaEntry kReaders[] = {
    MetaClass(FOURCC("RDRB")), MetaSize<Base1>(), MetaFlags(CFLAG_ABSTRACT), MetaEnd(FOURCC("NODE"), true),
    MetaClass(FOURCC("RMP3")), MetaSize<Base1>(), MetaText(CTEXT_CONTENT_TYPES, u"audio/mpeg"),
    MetaText(CTEXT_EXTENSIONS, u"mp3:A;mp2:A"), MetaEnd(FOURCC("RDRB"), true),
    MetaClass(FOURCC("RWAV")), MetaSize<Base1>(), MetaText(CTEXT_EXTENSIONS, u"wav:A"),
    MetaText(CTEXT_PROBE, u"riff"), MetaEnd(FOURCC("RDRB")),
};

// Rates 200 when the expression is "riff" and the data starts with those four bytes, else 0. The
// length test comes before memcmp, so null or short data is not read.
int ProbeRiff(Context*, const char16_t* expression, const uint8_t* data, size_t length) {
  return std::u16string(expression) == u"riff" && length >= 4 && std::memcmp(data, "RIFF", 4) == 0 ? 200 : 0;
}

TEST_F(RegistryTest, MediaRatingByContentTypeExtensionAndProbe) {
  Class_Register(ctx(), kReaders, nullptr);
  ctx_.ProbeEval = ProbeRiff;
  // The two inputs disagree: the content type points to RMP3 and the extension to RWAV, and the
  // content type wins.
  EXPECT_EQ(Class_FindForMedia(ctx(), nullptr, FOURCC("RDRB"), u"audio/mpeg", u"x.wav", nullptr, 0), FOURCC("RMP3"));
  // With no content type the extension decides. The query part "?v=1" is left out of it and case
  // is ignored, so MP2 matches the item "mp2:A".
  EXPECT_EQ(Class_FindForMedia(ctx(), nullptr, FOURCC("RDRB"), nullptr, u"\\music\\x.MP2?v=1", nullptr, 0),
            FOURCC("RMP3"));
  const uint8_t riff[] = {'R', 'I', 'F', 'F', 0, 0};
  Array out;
  Array_InitOn(&out, nullptr);
  // Content type and extension both favour RMP3, yet the matching data puts RWAV first.
  Class_FindForMedia(ctx(), &out, FOURCC("RDRB"), u"audio/mpeg", u"x.mp3", riff, sizeof(riff));
  EXPECT_EQ(Ids(out), (std::vector<FourCC>{FOURCC("RWAV"), FOURCC("RMP3")}));  // 200 beats 180
  Array_Clear(&out);
  Class_FindForMedia(ctx(), &out, FOURCC("RDRB"), u"", u"", nullptr, 0);
  EXPECT_EQ(Array_Size(&out), 0u);
  Array_Free(&out);
}

}  // namespace

namespace {

// Logs the level of each call. The return value steers the run: 2 asks to be called again at level
// 2, and -1 there ends it, giving the levels 0 and 2 without a call at 1.
int FreeAtLevelTwo(void* data, int level) {
  static_cast<std::vector<int>*>(data)->push_back(level);
  return level == 2 ? -1 : 2;
}

TEST_F(RegistryTest, ReclaimListRunsLevelByLevel) {
  std::vector<int> levels;
  ASSERT_TRUE(Reclaim_Add(&ctx_, FreeAtLevelTwo, &levels));
  EXPECT_TRUE(Reclaim_Run(&ctx_));
  EXPECT_EQ(levels, (std::vector<int>{0, 2}));
  // Removal takes the same function and data as the registration. It also keeps the second run
  // from using the pointer to the local vector.
  Reclaim_Remove(&ctx_, FreeAtLevelTwo, &levels);
  EXPECT_FALSE(Reclaim_Run(&ctx_));  // nothing to free and no module to unload
}

}  // namespace
