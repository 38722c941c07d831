/*
 * Writes node trees as XML, reads them back and checks what a partial, malformed or odd document
 * does to the target node. A class table, registered for each test, gives ITEM one parameter per
 * value type and flags that decide what reaches the document. Save sends a node through an
 * XmlWriter into a stream and returns the bytes; Load opens text in the fixture's reader, steps to
 * the first child of CONFIG and reads it into an existing node. When a read fails, that node must
 * keep its zero values, which Untouched checks.
 */
#include "framework/context/node_xml.h"
#include "framework/object/context_charset.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/object/tree.h"
#include "framework/text/wcs.h"
#include "tests/framework/text/xml_fixture.h"
#include "tests/support/isolation.h"

namespace {

// P_UNNAMED has no MetaName entry, so its attribute goes by the id instead: 0x123 is spelled _0123
// in a document.
constexpr uint32_t P_VOLUME = 0x100, P_TITLE = 0x101, P_CODEC = 0x102, P_SPEED = 0x103, P_MUTE = 0x104,
                   P_LOCKED = 0x105, P_TEMP = 0x106, P_COUNT = 0x107, P_UNSUPPORTED = 0x108, P_UNNAMED = 0x123;

// A saved tree class with a parameter of each kind config.xml meets.
struct Item {
  // Has to stay first: the tests cast between Item, TreeNode and Node pointers, which needs all
  // three to share one address.
  TreeNode Base;
  int32_t Volume;
  char16_t Title[MAXPATH];
  FourCC Codec;
  Fraction Speed;
  int32_t Mute;
  int32_t Locked;  // saved but read-only for users: not written
  int32_t Temp;    // saved but volatile: not written
  int32_t Count;   // not saved
  int32_t Unnamed;
};

struct Plain {
  Node Base;
  int32_t Volume;
};

// Fills the buffer before it fails, so a writer that ignored the error would print 1515870810
// (0x5A5A5A5A) where the last test expects Gone to be 0.
ErrorCode Unsupported(Node*, uint32_t, void* out, size_t size) {
  std::memset(out, 0x5A, size);  // whatever a failing getter leaves behind
  return ERR_NOT_SUPPORTED;
}

// Each class runs from MetaClass to MetaEnd, which gets true when another class follows; PLAN is
// last and goes without. TFLAG_READONLY or TFLAG_VOLATILE keeps even a saved parameter out of the
// document, and TFLAG_OMIT_EMPTY drops an empty or zero value.
const MetaEntry kClasses[] = {
    MetaClass(FOURCC("ITEM")),
    MetaSize<Item>(),
    MetaFlags(CFLAG_SAVE),
    MetaName(P_VOLUME, u"Volume"),
    MetaType(P_VOLUME, TYPE_INT | TFLAG_SAVE),
    META_STORE(P_VOLUME, TYPE_INT, Item, Volume),
    MetaName(P_TITLE, u"Title"),
    MetaType(P_TITLE, TYPE_STRING | TFLAG_SAVE | TFLAG_OMIT_EMPTY),
    META_STORE(P_TITLE, TYPE_STRING, Item, Title),
    MetaName(P_CODEC, u"Codec"),
    MetaType(P_CODEC, TYPE_FOURCC | TFLAG_SAVE),
    META_STORE(P_CODEC, TYPE_FOURCC, Item, Codec),
    MetaName(P_SPEED, u"Speed"),
    MetaType(P_SPEED, TYPE_FRACTION | TFLAG_SAVE),
    META_STORE(P_SPEED, TYPE_FRACTION, Item, Speed),
    MetaName(P_MUTE, u"Mute"),
    MetaType(P_MUTE, TYPE_BOOL | TFLAG_SAVE | TFLAG_OMIT_EMPTY),
    META_STORE(P_MUTE, TYPE_BOOL, Item, Mute),
    MetaName(P_LOCKED, u"Locked"),
    MetaType(P_LOCKED, TYPE_INT | TFLAG_SAVE | TFLAG_READONLY),
    META_STORE(P_LOCKED, TYPE_INT, Item, Locked),
    MetaName(P_TEMP, u"Temp"),
    MetaType(P_TEMP, TYPE_INT | TFLAG_SAVE | TFLAG_VOLATILE),
    META_STORE(P_TEMP, TYPE_INT, Item, Temp),
    MetaName(P_COUNT, u"Count"),
    MetaType(P_COUNT, TYPE_INT),
    META_STORE(P_COUNT, TYPE_INT, Item, Count),
    MetaType(P_UNNAMED, TYPE_INT | TFLAG_SAVE),
    META_STORE(P_UNNAMED, TYPE_INT, Item, Unnamed),
    MetaEnd(FOURCC("TREE"), true),

    // A tree class that is not saved, a tree singleton and a plain node.
    MetaClass(FOURCC("LEAF")),
    MetaSize<TreeNode>(),
    MetaEnd(FOURCC("TREE"), true),
    MetaClass(FOURCC("SNGL")),
    MetaSize<TreeNode>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaEnd(FOURCC("TREE"), true),
    MetaClass(FOURCC("PLAN")),
    MetaSize<Plain>(),
    MetaName(P_VOLUME, u"Volume"),
    MetaType(P_VOLUME, TYPE_INT | TFLAG_SAVE),
    META_STORE(P_VOLUME, TYPE_INT, Plain, Volume),
    MetaName(P_UNSUPPORTED, u"Gone"),
    MetaType(P_UNSUPPORTED, TYPE_INT | TFLAG_SAVE),
    MetaGet<Unsupported>(P_UNSUPPORTED),
    MetaEnd(FOURCC("NODE")),
};

class NodeXmlTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    Class_Register(ctx(), kClasses, nullptr);
  }
  void TearDown() override {
    for (Item* i : items_) Node_Release(&i->Base.Base);
    TextTest::TearDown();
  }

  // A parentless item is released by TearDown; a child is left to its tree. EXPECT is used because
  // ASSERT cannot stand in a function that returns a value.
  Item* NewItem(Item* parent = nullptr) {
    Node* n = Node_Create(ctx(), FOURCC("ITEM"));
    EXPECT_NE(n, nullptr);
    auto* item = reinterpret_cast<Item*>(n);
    if (parent)
      EXPECT_EQ(Tree_Vmt(&item->Base)->SetParent(&item->Base, &parent->Base, nullptr), ERR_NONE);
    else
      items_.push_back(item);
    return item;
  }
  static void Fill(Item* i, int32_t volume, const char16_t* title, FourCC codec, Fraction speed, bool mute,
                   int32_t unnamed) {
    i->Volume = volume;
    Wcs_Copy(i->Title, MAXPATH, title);
    i->Codec = codec;
    i->Speed = speed;
    i->Mute = mute;
    i->Unnamed = unnamed;
  }
  // The tree of tests/data/xml/item_tree.xml.
  Item* BuildTree() {
    Item* root = NewItem();
    Fill(root, 80, u"Caf\u00E9 & \"Bar\" <b>", FOURCC("MP3_"), {3, 4}, true, 7);
    root->Locked = 9, root->Temp = 5, root->Count = 3;
    Item* a = NewItem(root);
    // The empty title and the false Mute both fall under TFLAG_OMIT_EMPTY, so neither attribute is
    // written, while Unnamed appears as 0.
    Fill(a, -1, u"", FOURCC("AAC_"), {1, 1}, false, 0);
    Fill(NewItem(a), 0, u"\u65E5\u672C\u8A9E \U0001F3B5", FOURCC("OGG_"), {-2, 3}, false, 0);
    // LEAF lacks CFLAG_SAVE, so the saved root has two children where this one has three.
    Tree_CreateChild(&root->Base, u"not saved", FOURCC("LEAF"), nullptr);
    // XML turns a raw line break inside an attribute into a space, so under its rules this title
    // survives only if the break is written as a character reference.
    Fill(NewItem(root), INT32_MAX, u"line1\nline2", FOURCC("a b_"), {0, 1}, true, -7);
    return root;
  }
  // A document with root CONFIG holding the node.
  std::string Save(Node* node) {
    Stream* sink = Source("");
    XmlWriter doc{};
    doc.Output = sink;
    Xml_BeginDocument(ctx(), &doc, u"CONFIG");
    // Two separate filters: mask and value pick parameters by their type flags, CFLAG_SAVE picks
    // classes.
    Xml_WriteNodeTree(&doc, node, XML_SAVED_MASK, XML_SAVED_VALUE, CFLAG_SAVE);
    Xml_EndElement(&doc);
    return SourceOf(sink)->sink;
  }
  // Reads the first child of CONFIG into node.
  ErrorCode Load(const std::string& text, Node* node, size_t piece = SIZE_MAX) {
    if (!Xml_Open(&reader, Source(text, piece), ctx(), u"CONFIG", false)) return ERR_FILE_NOT_FOUND;
    char16_t name[32];
    if (!Xml_NextChild(&reader, name, 32)) return ERR_DATA_NOT_FOUND;
    return Xml_ReadNodeTree(&reader, node);
  }
  // Takes a plain function pointer, so the lambdas passed in cannot capture anything.
  std::string Attrs(void (*write)(XmlWriter*)) {
    Stream* sink = Source("");
    XmlWriter w{};
    w.Output = sink;
    // No Xml_BeginDocument runs here, so the conversion to UTF-8 is set by hand.
    w.Encoding = Charset_SetOf(ctx())->ToUtf8;
    write(&w);
    return SourceOf(sink)->sink;
  }

  static void ExpectSameItem(const Item* a, const Item* b) {
    EXPECT_EQ(a->Volume, b->Volume);
    EXPECT_EQ(std::u16string(a->Title), std::u16string(b->Title));
    EXPECT_EQ(a->Codec, b->Codec);
    EXPECT_EQ(a->Speed.Num, b->Speed.Num);
    EXPECT_EQ(a->Speed.Den, b->Speed.Den);
    EXPECT_EQ(a->Mute, b->Mute);
    EXPECT_EQ(a->Unnamed, b->Unnamed);
  }
  static size_t Children(const Item* item) {
    size_t n = 0;
    for (TreeNode* c = item->Base.FirstChild; c; c = c->Next) ++n;
    return n;
  }
  // ITEM declares no defaults, so a new item starts at zero; a nonzero field or a child means that
  // a failed read wrote something.
  static bool Untouched(const Item* item) {
    return item->Volume == 0 && !item->Title[0] && item->Codec == 0 && !item->Mute && item->Unnamed == 0 &&
           !item->Base.FirstChild;
  }

 private:
  std::vector<Item*> items_;
};

TEST_F(NodeXmlTest, ATreeSavesByteForByteAndLoadsBackEqual) {
  const std::string golden = testsupport::ReadFile(testsupport::DataDir() + "/xml/item_tree.xml");
  ASSERT_FALSE(golden.empty());
  Item* original = BuildTree();
  EXPECT_EQ(Save(&original->Base.Base), golden);

  for (size_t piece : {1u, 3u, 4096u}) {
    SCOPED_TRACE(piece);
    Item* copy = NewItem();
    ASSERT_EQ(Load(golden, &copy->Base.Base, piece), ERR_NONE);
    ExpectSameItem(copy, original);
    EXPECT_EQ(copy->Locked, 0);  // what is not saved is not read either
    EXPECT_EQ(copy->Count, 0);
    ASSERT_EQ(Children(copy), 2u);
    auto* a = reinterpret_cast<Item*>(copy->Base.FirstChild);
    auto* b = reinterpret_cast<Item*>(a->Base.Next);
    ExpectSameItem(a, reinterpret_cast<Item*>(original->Base.FirstChild));
    ASSERT_EQ(Children(a), 1u);
    ExpectSameItem(reinterpret_cast<Item*>(a->Base.FirstChild),
                   reinterpret_cast<Item*>(original->Base.FirstChild->FirstChild));
    // The original also counts the unsaved LEAF among its children, so the second ITEM is checked
    // by value, not by position.
    EXPECT_EQ(std::u16string(b->Title), u"line1\nline2");
    EXPECT_EQ(b->Volume, INT32_MAX);
    EXPECT_EQ(Save(&copy->Base.Base), golden);
    Text_Open(&reader, nullptr, nullptr);
  }
}

TEST_F(NodeXmlTest, LongAndMarkedUpTextsSurviveTheRoundTrip) {
  Item* original = NewItem();
  // The two long texts fill Title exactly, so a limit counted in bytes instead of characters would
  // cut them. The third looks like markup but must return as plain text, so its ampersands need
  // escaping again; it ends in a lone low surrogate, which is no valid character.
  const std::u16string texts[] = {
      std::u16string(MAXPATH - 1, u'\u65E5'),  // three bytes each in UTF-8
      std::u16string(MAXPATH - 1, u'"'),       // six bytes each as an entity
      u"&amp; &#233; <![CDATA[ ]]> -->\t\xDCE9",
  };
  for (const std::u16string& text : texts) {
    Fill(original, 1, text.c_str(), FOURCC("a\"<&"), {1, 2}, false, 0);
    Item* copy = NewItem();
    ASSERT_EQ(Load(Save(&original->Base.Base), &copy->Base.Base), ERR_NONE);
    ExpectSameItem(copy, original);
  }
}

TEST_F(NodeXmlTest, TruncatedDataChangesNothing) {
  const std::string golden = testsupport::ReadFile(testsupport::DataDir() + "/xml/item_tree.xml");
  // Seven is the length of the closing tag, so this is the shortest prefix that holds the whole
  // root ITEM. If the tag starts at offset 500, a cut at 506 must fail and one at 507 must load,
  // although CONFIG is still open.
  const size_t complete = golden.rfind("</ITEM>") + 7;  // the root ITEM's closing tag
  for (size_t length = 0; length < golden.size(); ++length) {
    Item* copy = NewItem();
    const ErrorCode err = Load(golden.substr(0, length), &copy->Base.Base, 5);
    if (length >= complete) {
      EXPECT_EQ(err, ERR_NONE) << length;
      EXPECT_EQ(Children(copy), 2u);
    } else {
      EXPECT_NE(err, ERR_NONE) << length;
      // Parameters and children seen before the cut must not show, so the reader has to hold them
      // back until the element is complete.
      EXPECT_TRUE(Untouched(copy)) << length;
    }
    Text_Open(&reader, nullptr, nullptr);
  }
}

TEST_F(NodeXmlTest, MalformedElementsChangeNothing) {
  std::string deep;
  // Nests XML_MAX_DEPTH + 2 elements, one more than fits does: for a limit of 4 that is 6 against
  // 5, as the outermost ITEM is not counted.
  for (size_t i = 0; i <= XML_MAX_DEPTH + 1; ++i) deep += "<ITEM>";
  for (size_t i = 0; i <= XML_MAX_DEPTH + 1; ++i) deep += "</ITEM>";
  // In order: a wrong inner end tag, an end tag that merely begins with the right name, an
  // unclosed value, mismatched quotes, an endless comment and too many levels. Even where Volume
  // is read whole before the error, it must not reach the item.
  const std::string cases[] = {
      "<CONFIG><ITEM Volume=\"5\"><ITEM></LEAF></ITEM></CONFIG>",
      "<CONFIG><ITEM Volume=\"5\"></ITEMS></CONFIG>",
      "<CONFIG><ITEM Volume=\"5/></CONFIG>",
      "<CONFIG><ITEM Volume='5\"/></CONFIG>",
      "<CONFIG><ITEM Volume=\"5\"><!-- open </ITEM></CONFIG>",
      "<CONFIG>" + deep + "</CONFIG>",
  };
  for (const std::string& text : cases) {
    Item* copy = NewItem();
    EXPECT_EQ(Load(text, &copy->Base.Base), ERR_INVALID_DATA) << text;
    EXPECT_TRUE(Untouched(copy)) << text;
  }
  // One level less is fine.
  std::string fits;
  for (size_t i = 0; i <= XML_MAX_DEPTH; ++i) fits += "<ITEM>";
  for (size_t i = 0; i <= XML_MAX_DEPTH; ++i) fits += "</ITEM>";
  EXPECT_EQ(Load("<CONFIG>" + fits + "</CONFIG>", &NewItem()->Base.Base), ERR_NONE);
}

TEST_F(NodeXmlTest, OnlyNewTreeNodesBecomeChildren) {
  Node* single = Node_FindSingleton(ctx(), FOURCC("SNGL"));
  ASSERT_NE(single, nullptr);
  Item* root = NewItem();
  // Unknown and NOPE match no parameter and are ignored. SNGL exists already, PLAN and NODE are no
  // tree classes and ZZZZ is not registered, so none becomes a child. LEAF does, since a missing
  // CFLAG_SAVE stops only the writing; its Volume names no parameter and is dropped.
  ASSERT_EQ(Load("<CONFIG><ITEM Volume=\"1\" Unknown=\"2\" _0123=\"3\" NOPE=\"4\">"
                 "<SNGL/><PLAN Volume=\"2\"/><ZZZZ/><NODE/><LEAF Volume=\"3\"><ITEM Volume=\"4\"/></LEAF>"
                 "<ITEM>text<ITEM Volume=\"5\"/></ITEM>"
                 "</ITEM></CONFIG>",
                 &root->Base.Base),
            ERR_NONE);
  EXPECT_EQ(root->Volume, 1);
  EXPECT_EQ(root->Unnamed, 3);
  EXPECT_EQ(reinterpret_cast<TreeNode*>(single)->Parent, nullptr);
  ASSERT_EQ(Children(root), 2u);
  TreeNode* leaf = root->Base.FirstChild;
  EXPECT_EQ(Node_ClassId(&leaf->Base), FOURCC("LEAF"));
  ASSERT_NE(leaf->FirstChild, nullptr);
  EXPECT_EQ(reinterpret_cast<Item*>(leaf->FirstChild)->Volume, 4);
  auto* item = reinterpret_cast<Item*>(leaf->Next);
  ASSERT_EQ(Children(item), 1u);
  EXPECT_EQ(reinterpret_cast<Item*>(item->Base.FirstChild)->Volume, 5);

  // A node that is no tree keeps its children out; a NULL node skips its
  // element, and the next one still reads.
  Node* plain = Node_Create(ctx(), FOURCC("PLAN"));
  ASSERT_TRUE(Xml_Open(&reader, Source("<CONFIG><PLAN Volume=\"2\"><ITEM/></PLAN><X><Y/></X><PLAN Volume=\"6\"/>"),
                       ctx(), u"CONFIG", false));
  char16_t name[8];
  ASSERT_TRUE(Xml_NextChild(&reader, name, 8));
  EXPECT_EQ(Xml_ReadNodeTree(&reader, plain), ERR_NONE);
  EXPECT_EQ(reinterpret_cast<Plain*>(plain)->Volume, 2);
  ASSERT_TRUE(Xml_NextChild(&reader, name, 8));
  EXPECT_EQ(Xml_ReadNodeTree(&reader, nullptr), ERR_NONE);
  ASSERT_TRUE(Xml_NextChild(&reader, name, 8));
  EXPECT_EQ(Xml_ReadNodeTree(&reader, plain), ERR_NONE);
  EXPECT_EQ(reinterpret_cast<Plain*>(plain)->Volume, 6);
  EXPECT_FALSE(Xml_NextChild(&reader, name, 8));  // the truncated document has no more
  // Skipping an element still parses it, so input that ends inside X is an error even without a
  // node.
  ASSERT_TRUE(Xml_Open(&reader, Source("<CONFIG><X><Y>"), ctx(), u"CONFIG", false));
  ASSERT_TRUE(Xml_NextChild(&reader, name, 8));
  EXPECT_EQ(Xml_ReadNodeTree(&reader, nullptr), ERR_INVALID_DATA);
  Node_Release(plain);
}

TEST_F(NodeXmlTest, RootAttributesApplyOnlyFromAWholeTag) {
  Item* item = NewItem();
  // Passing true leaves the reader on the root tag, so that the attributes of CONFIG can be read.
  // The input ends inside Title, and Volume, complete by then, must not be applied alone.
  ASSERT_TRUE(Xml_Open(&reader, Source("<CONFIG Volume=\"5\" Title=\"x"), ctx(), u"CONFIG", true));
  EXPECT_EQ(Xml_ReadNodeAttrs(&reader, &item->Base.Base), ERR_INVALID_DATA);
  EXPECT_TRUE(Untouched(item));
  ASSERT_TRUE(Xml_Open(&reader, Source("<CONFIG Volume=\"5\" Title=\"x\"><ITEM/>"), ctx(), u"CONFIG", true));
  EXPECT_EQ(Xml_ReadNodeAttrs(&reader, &item->Base.Base), ERR_NONE);
  EXPECT_EQ(item->Volume, 5);
  EXPECT_EQ(std::u16string(item->Title), u"x");
  char16_t name[8];
  EXPECT_TRUE(Xml_NextChild(&reader, name, 8));

  // The staged form can be looked at before it is applied.
  ASSERT_TRUE(Xml_Open(&reader, Source("<CONFIG Volume=\"7\"><ITEM Volume=\"8\"/><LEAF/></CONFIG>"), ctx(),
                       u"CONFIG", true));
  XmlElement* staged = nullptr;
  ASSERT_EQ(XmlElement_Read(&reader, &staged), ERR_NONE);
  EXPECT_EQ(std::u16string(XmlElement_Name(staged)), u"CONFIG");
  ASSERT_NE(XmlElement_Child(staged, 1), nullptr);
  EXPECT_EQ(std::u16string(XmlElement_Name(XmlElement_Child(staged, 1))), u"LEAF");
  EXPECT_EQ(XmlElement_Child(staged, 2), nullptr);
  // Applies the attributes of CONFIG alone; the ITEM below it takes effect with ApplyTree.
  XmlElement_ApplyAttrs(staged, &item->Base.Base);
  EXPECT_EQ(item->Volume, 7);
  XmlElement_ApplyTree(XmlElement_Child(staged, 0), &item->Base.Base);
  EXPECT_EQ(item->Volume, 8);
  XmlElement_Free(staged);
}

TEST_F(NodeXmlTest, NodesPinsAndPointersAreWrittenAsAddresses) {
  // Static so that the lambdas reach it without a capture. It is assigned separately because an
  // initializer would run once per process and leave a released item behind on a repeated run.
  static Item* target;
  target = NewItem();
  char hex[32];
  std::snprintf(hex, sizeof(hex), "%0*" PRIxPTR, static_cast<int>(2 * sizeof(void*)),
                reinterpret_cast<uintptr_t>(target));
  const std::string h = hex;
  EXPECT_EQ(Attrs([](XmlWriter* w) { Xml_WriteAttr(w, u"Link", &target, TYPE_NODE); }),
            " Link=\"" + h + "\" Link_Class=\"ITEM\"");
  EXPECT_EQ(Attrs([](XmlWriter* w) {
              const Pin pin{&target->Base.Base, 0x100};
              Xml_WriteAttr(w, u"Out", &pin, TYPE_PIN);
            }),
            " Out=\"" + h + "\" Out_Class=\"ITEM\" Out_Id=\"256\"");
  EXPECT_EQ(Attrs([](XmlWriter* w) {
              const void* p = target;
              Xml_WriteAttr(w, u"Ptr", &p, TYPE_POINTER);
            }),
            " Ptr=\"" + h + "\"");
  EXPECT_EQ(Attrs([](XmlWriter* w) {
              // Two writes give one attribute: TFLAG_OMIT_EMPTY drops the first, and the second
              // prints zeros but, without a node, no Link_Class.
              Node* none = nullptr;
              Xml_WriteAttr(w, u"Link", &none, TYPE_NODE | TFLAG_OMIT_EMPTY);
              Xml_WriteAttr(w, u"Link", &none, TYPE_NODE);
            }),
            " Link=\"" + std::string(2 * sizeof(void*), '0') + "\"");
  // Text of any type is escaped, so that the file stays well-formed.
  EXPECT_EQ(Attrs([](XmlWriter* w) {
              const FourCC id = FourCCFromChars('"', '<', '&', '>');
              Xml_WriteAttr(w, u"Id", &id, TYPE_FOURCC);
            }),
            " Id=\"&quot;&lt;&amp;&gt;\"");
  // A parameter whose Get is not supported is written with its zero value.
  EXPECT_EQ(Attrs([](XmlWriter* w) {
              Node* plain = Node_Create(target, FOURCC("PLAN"));
              reinterpret_cast<Plain*>(plain)->Volume = 3;
              Xml_WriteNodeParams(w, plain, XML_SAVED_MASK, XML_SAVED_VALUE);
              Node_Release(plain);
            }),
            " Volume=\"3\" Gone=\"0\"");
}

}  // namespace
