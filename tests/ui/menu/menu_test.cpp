// Menu entries: texts, enum expansion and the "None" entry.
#include <cstring>
#include <string>
#include <vector>

#include "tests/ui/skin_fixture.h"
#include "ui/menu/menu.h"

namespace skintest {
namespace {

// A gadget with a choice param (three choices) and one without choices.
struct Chooser {
  // Comes first, so that a pointer to the gadget is also a pointer to the Chooser.
  Gadget Base;
  // Param 0x200, with the choices 10, 11 and 12.
  int32_t Mode;
  // Param 0x201, whose list of choices is empty.
  int32_t Empty;
};

// Serves both params. The arrays are initialised before the id is looked at, so the param without
// choices still returns a valid, empty list.
ErrorCode ListChoices(Chooser*, uint32_t id, void* out, size_t size) {
  if (!out || size != sizeof(EnumList)) return ERR_INVALID_PARAM;
  auto* list = static_cast<EnumList*>(out);
  list->ElementSize = sizeof(int32_t);
  Array_InitOn(&list->Texts, nullptr);
  Array_InitOn(&list->Values, nullptr);
  // The request arrives as the param id with the PARAM_ENUM_LIST bit set, so the bit is masked off
  // before comparing. Having no choices is a success, not an error.
  if ((id & ~PARAM_ENUM_LIST) != 0x200) return ERR_NONE;
  const char16_t* texts[] = {u"Small", u"Medium", u"Large"};
  for (int32_t i = 0; i < 3; ++i) {
    // Values start at 10, so a stored value cannot be mistaken for the position of its entry.
    const int32_t value = 10 + i;
    // Text and value are appended in step, because entry i of one array belongs to entry i of the
    // other.
    if (!Array_Append(&list->Values, &value, sizeof(value), 0) || !Array_AppendText(&list->Texts, texts[i], false, 0))
      return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

const MetaEntry kClasses[] = {
    MetaClass(FOURCC("TCHO")),
    MetaSize<Chooser>(),
    MetaText(CTEXT_NAME, u"chooser"),
    MetaName(0x200, u"Mode"),
    MetaType(0x200, TYPE_INT | TFLAG_CHOICES),
    META_STORE(0x200, TYPE_INT, Chooser, Mode),
    MetaGet<ListChoices>(0x200 | PARAM_ENUM_LIST),
    MetaName(0x201, u"Empty"),
    MetaType(0x201, TYPE_INT | TFLAG_CHOICES),
    META_STORE(0x201, TYPE_INT, Chooser, Empty),
    MetaGet<ListChoices>(0x201 | PARAM_ENUM_LIST),
    MetaEnd(FOURCC("UIGD")),
};

class MenuTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    // Registered before a test loads its skin, since the chooser element there is found by this
    // class name.
    Class_Register(ctx_, kClasses, nullptr);
  }
  // The entries under the menu "m" in child-list order: text, then
  // "(disabled)" when disabled.
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (Gadget* c = Gadget_FirstChild(Find(u"m")); c; c = Gadget_Next(c)) {
      char16_t text[MAXPATH];
      (void)Menu_GetItemText(Gadget_Node(c), text, CountOf(text), false);
      out.push_back(Narrow(text) + ((c->Flags & GADGET_DISABLED) ? " (disabled)" : ""));
    }
    return out;
  }
  // The data must point to two ints: created entries are counted in the first, deleted ones in the
  // second.
  static void Count(Node*, void* data, int deleting) { ++static_cast<int*>(data)[deleting ? 1 : 0]; }
};

TEST_F(MenuTest, TextsDropAmpersandsAndTheShortcut) {
  ASSERT_EQ(LoadText("<SKIN><menu NAME=\"e\" TEXT=\"&amp;Open\\tCtrl+O\"/></SKIN>"), ERR_NONE);
  Node* e = Gadget_Node(Find(u"e"));
  char16_t text[MAXPATH];
  // The part from \t on is dropped in both calls; the last argument only decides whether the
  // ampersand stays, which makes the length 4 or 5.
  EXPECT_EQ(Menu_GetItemText(e, text, CountOf(text), false), 4u);
  EXPECT_EQ(Narrow(text), "Open");
  EXPECT_EQ(Menu_GetItemText(e, text, CountOf(text), true), 5u);
  EXPECT_EQ(Narrow(text), "&Open");
  EXPECT_TRUE(Menu_IsItem(e));
  EXPECT_TRUE(Menu_IsItemVisible(e));
}

TEST_F(MenuTest, AnEnumEntryExpandsOncePerPreparation) {
  ASSERT_EQ(LoadText("<SKIN><chooser NAME=\"c\"/><menu NAME=\"m\"><menu NAME=\"head\" TEXT=\"Size\"/>"
                     "<menu NAME=\"sizes\" ENUM=\"1\" ACTION=\"c.mode\"/></menu></SKIN>"),
            ERR_NONE);
  Node* sizes = Gadget_Node(Find(u"sizes"));
  EXPECT_FALSE(Menu_IsItem(sizes));
  EXPECT_FALSE(Menu_IsItemVisible(sizes));
  int counts[2] = {0, 0};
  Menu_ExpandEnums(Gadget_Node(Find(u"m")), &MenuTest::Count, counts);
  // The empty text is the enum entry itself, followed by its generated entries. The head, declared
  // first in the skin, comes last in the child list.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"", "Small", "Medium", "Large", "Size (disabled)"}));
  EXPECT_EQ(counts[0], 3);
  Menu_ExpandEnums(Gadget_Node(Find(u"m")), &MenuTest::Count, counts);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"", "Small", "Medium", "Large", "Size (disabled)"}));
  // The second preparation deletes the three old entries and creates three new ones: 3 + 3 = 6
  // created, 3 deleted, and the list looks the same.
  EXPECT_EQ(counts[0], 6);
  EXPECT_EQ(counts[1], 3);
  // A generated entry pushes its choice.
  Gadget* large = Gadget_Next(Gadget_Next(Gadget_Next(Gadget_FirstChild(Find(u"m")))));
  EXPECT_EQ(Node_GetNode(Gadget_Node(large), GADGET_PARAM_NODE), sizes);
  ASSERT_EQ(Node_SendEvent(Gadget_Node(large), BUTTON_PARAM_PUSH), ERR_NONE);
  // Large is the third choice, so its value is 10 + 2 = 12.
  EXPECT_EQ(Node_GetInt(Gadget_Node(Find(u"c")), 0x200), 12);
}

TEST_F(MenuTest, AnEnumWithoutChoicesShowsADisabledNone) {
  ASSERT_EQ(LoadText("<SKIN><chooser NAME=\"c\"/><menu NAME=\"m\">"
                     "<menu NAME=\"none\" ENUM=\"1\" ACTION=\"c.empty\"/></menu></SKIN>"),
            ERR_NONE);
  // The callback is optional. The second call below must not add another "None".
  Menu_ExpandEnums(Gadget_Node(Find(u"m")), nullptr, nullptr);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"", "None (disabled)"}));
  Menu_ExpandEnums(Gadget_Node(Find(u"m")), nullptr, nullptr);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"", "None (disabled)"}));
}

}  // namespace
}  // namespace skintest
