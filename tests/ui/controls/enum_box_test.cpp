// Enum boxes and enum lists on a choice param of a target: stepping with
// wrap, a value not among the choices, the name and value params, adding a
// choice through the input dialog, and an enum list that follows the
// target, sets it and closes its dialog when a row is pushed.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/text/lang.h"
#include "tests/ui/skin_fixture.h"
#include "ui/controls/enum_box.h"
#include "ui/menu/hotkey.h"

namespace skintest {
namespace {

struct Target {
  Gadget Base;
  int32_t Choice;
};

// The choices: ("a", 10), ("b", 20), ("c", 30), then what was added.
std::vector<std::pair<std::u16string, int32_t>> g_choices;

ErrorCode ChoiceList(Target*, uint32_t, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, sizeof(int32_t));
  if (!list) return ERR_INVALID_PARAM;
  for (const auto& [text, value] : g_choices) {
    if (!Array_Append(&list->Values, &value, sizeof(value), 0) ||
        !Array_AppendText(&list->Texts, text.c_str(), false, 0))
      return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

// A new choice is added unless the very same text is there.
ErrorCode AddChoice(Target*, uint32_t, const void* data, size_t size) {
  if (!data || size < sizeof(char16_t)) return ERR_INVALID_DATA;
  const std::u16string text(static_cast<const char16_t*>(data));
  if (text.empty()) return ERR_INVALID_DATA;
  for (const auto& c : g_choices)
    if (c.first == text) return ERR_NONE;
  g_choices.emplace_back(text, 10 * static_cast<int32_t>(g_choices.size() + 1));
  return ERR_NONE;
}

// The input dialog as the enum box sees it: the params it sets.
struct InputDialog {
  WindowBase Base;
  ParamRef Input;
  char16_t Query[64];
  int32_t NoQuery;
  int32_t Targets;  // 0x307 and 0x308 set without data
};

ErrorCode ClearTarget(InputDialog* d, uint32_t, const void* data, size_t) {
  if (!data) ++d->Targets;
  return ERR_NONE;
}

const MetaEntry kClasses[] = {
    MetaClass(FOURCC("TENT")),
    MetaSize<Target>(),
    MetaText(CTEXT_NAME, u"target"),
    MetaName(0x200, u"Choice"),
    MetaType(0x200, TYPE_INT | TFLAG_NOTIFIES | TFLAG_CHOICES),
    META_STORE(0x200, TYPE_INT, Target, Choice),
    MetaOptions(0x200, POPT_NOTIFY),
    MetaGet<ChoiceList>(0x200 | PARAM_ENUM_LIST),
    MetaSet<AddChoice>(0x200 | PARAM_ENUM_LIST),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("TIND")),
    MetaSize<InputDialog>(),
    MetaText(CTEXT_NAME, u"inputdialog"),
    MetaName(INPUT_PARAM_INPUT, u"Input"),
    MetaType(INPUT_PARAM_INPUT, TYPE_PARAM_REF),
    META_STORE(INPUT_PARAM_INPUT, TYPE_PARAM_REF, InputDialog, Input),
    MetaName(INPUT_PARAM_QUERY, u"Query"),
    MetaType(INPUT_PARAM_QUERY, TYPE_STRING),
    META_STORE_STRING(INPUT_PARAM_QUERY, InputDialog, Query),
    MetaName(INPUT_PARAM_NO_QUERY, u"NoQuery"),
    MetaType(INPUT_PARAM_NO_QUERY, TYPE_BOOL),
    META_STORE(INPUT_PARAM_NO_QUERY, TYPE_BOOL, InputDialog, NoQuery),
    MetaType(INPUT_PARAM_OK_TARGET, TYPE_PARAM_REF),
    MetaSet<ClearTarget>(INPUT_PARAM_OK_TARGET),
    MetaType(INPUT_PARAM_CANCEL_TARGET, TYPE_PARAM_REF),
    MetaSet<ClearTarget>(INPUT_PARAM_CANCEL_TARGET),
    MetaEnd(CLASS_WINDOW),
};

class EnumTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    g_choices = {{u"a", 10}, {u"b", 20}, {u"c", 30}};
    Class_Register(ctx_, g_ScrollAreaClass, nullptr);
    Class_Register(ctx_, g_ListViewClass, nullptr);
    Class_Register(ctx_, g_EnumClasses, nullptr);
    Class_Register(ctx_, kClasses, nullptr);
  }
  void Build(const std::string& body, const std::string& top = "") {
    Desk_FreeSkinTree(Desk());
    ASSERT_EQ(LoadText("<SKIN>" + top + "<application NAME=\"app\"><target NAME=\"t\"/>" + body +
                       "</application></SKIN>"),
              ERR_NONE);
    ASSERT_NE(Show(u"app", 100, 100), nullptr);
    target_ = reinterpret_cast<Target*>(Find(u"t"));
  }
  EnumBox* Box() { return EnumBox_From(Gadget_Node(Find(u"e"))); }
  bool Key(Gadget* g, uint32_t key, uint32_t code = UIEV_KEY_DOWN) {
    KeyEvent e{key, 0, 0};
    return Gadget_HandleEvent(g, code, reinterpret_cast<intptr_t>(&e), nullptr) == ERR_NONE;
  }
  std::u16string Name() {
    char16_t text[64] = {};
    EXPECT_EQ(Node_Get(EnumBox_Node(Box()), ENUM_PARAM_NAME, text, sizeof(text)), ERR_NONE);
    return text;
  }
  Target* target_ = nullptr;
};

TEST_F(EnumTest, AnEnumBoxStepsThroughTheChoicesAndWraps) {
  Build("<enumbox NAME=\"e\" Action=\"t.Choice\"/>");
  Gadget* e = EnumBox_Gadget(Box());
  struct Step {
    uint32_t Key;
    int32_t Choice;
  } steps[] = {{KEY_SPACE, 20}, {KEY_RIGHT, 30}, {KEY_SPACE, 10}, {KEY_LEFT, 30}, {KEY_LEFT | KEY_HOLD, 20}};
  target_->Choice = 10;
  for (const Step& s : steps) {
    EXPECT_TRUE(Key(e, s.Key));
    EXPECT_EQ(target_->Choice, s.Choice) << std::hex << s.Key;
  }
  EXPECT_EQ(Name(), u"b");
  EXPECT_TRUE(Key(e, KEY_SPACE, UIEV_KEY_UP));  // answered, nothing done
  EXPECT_EQ(target_->Choice, 20);
  EXPECT_FALSE(Key(e, KEY_UP));
  // A value not among the choices: no name, and EnumNext (or EnumPrev)
  // goes to the first choice.
  for (const uint32_t event : {ENUM_PARAM_NEXT, ENUM_PARAM_PREV}) {
    target_->Choice = 99;
    EXPECT_EQ(Name(), u"");
    ASSERT_EQ(Node_SendEvent(EnumBox_Node(Box()), event), ERR_NONE);
    EXPECT_EQ(target_->Choice, 10);
  }
  // EnumValue is the target's value and type, with its choices.
  const int32_t c = 30;
  ASSERT_EQ(Node_Set(EnumBox_Node(Box()), ENUM_PARAM_VALUE, &c, sizeof(c)), ERR_NONE);
  EXPECT_EQ(target_->Choice, 30);
  EXPECT_EQ(Node_GetInt(EnumBox_Node(Box()), ENUM_PARAM_VALUE), 30);
  EnumList list{};
  ASSERT_EQ(Node_Get(EnumBox_Node(Box()), ENUM_PARAM_VALUE | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
  EXPECT_EQ(Array_Size(&list.Values), 3 * sizeof(int32_t));
  EnumList_Free(&list);
}

TEST_F(EnumTest, AddOpensTheInputDialogAndANewChoiceIsSelected) {
  ASSERT_TRUE(Lang_SetText(ctx_->Texts, false, FOURCC("UI__"), 0x142, u"New Keyword"));
  ASSERT_TRUE(Lang_SetText(ctx_->Texts, false, FOURCC("UI__"), 0x143, u"Enter a new keyword value"));
  Build("<enumbox NAME=\"e\" Action=\"t.Choice\"/>", "<inputdialog NAME=\"DialogInput\" NoQuery=\"1\"/>");
  auto* dialog = reinterpret_cast<InputDialog*>(Find(u"DialogInput"));
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(Node_SendEvent(EnumBox_Node(Box()), ENUM_PARAM_ADD), ERR_NONE);
  EXPECT_EQ(dialog->Input.Node_, EnumBox_Node(Box()));
  EXPECT_EQ(dialog->Input.Id, ENUM_PARAM_NEW_CHOICE);
  EXPECT_EQ(std::u16string(dialog->Query), u"Enter a new keyword value");
  EXPECT_EQ(std::u16string(dialog->Base.Title), u"New Keyword");
  EXPECT_EQ(dialog->NoQuery, 0);
  EXPECT_EQ(dialog->Targets, 2);
  EXPECT_TRUE(Gadget_IsShown(Window_Gadget(&dialog->Base)));
  // What the user types: a new text is added and selected; one that
  // differs from a choice only in case selects that choice.
  struct Case {
    const char16_t* Typed;
    int32_t Choice;
    size_t Choices;
  } cases[] = {{u"dd", 40, 4}, {u"B", 20, 5}, {u"DD", 40, 6}};
  for (const Case& c : cases) {
    const std::u16string typed = c.Typed;
    ASSERT_EQ(Node_Set(EnumBox_Node(Box()), ENUM_PARAM_NEW_CHOICE, typed.c_str(), (typed.size() + 1) * 2), ERR_NONE);
    EXPECT_EQ(target_->Choice, c.Choice);
    EXPECT_EQ(g_choices.size(), c.Choices);
  }
  // A text the target refuses changes nothing.
  EXPECT_NE(Node_Set(EnumBox_Node(Box()), ENUM_PARAM_NEW_CHOICE, u"", 2), ERR_NONE);
  EXPECT_EQ(target_->Choice, 40);
}

TEST_F(EnumTest, AnEnumListFollowsItsTargetAndClosesItsDialogOnPush) {
  Build("<enumlist NAME=\"l\" Action=\"t.Choice\" LEFT=\"0\" TOP=\"0\" WIDTH=\"60\" HEIGHT=\"60\" RowHeight=\"12\"/>");
  EnumListView* e = EnumList_From(Gadget_Node(Find(u"l")));
  ASSERT_NE(e, nullptr);
  ListView* l = &e->Base;
  EXPECT_EQ(l->Rows, 3);
  EXPECT_EQ(l->Current, -1);  // 0 is not a choice: no row
  target_->Choice = 30;
  Node_Notify(Gadget_Node(&target_->Base), 0x200);
  EXPECT_EQ(l->Current, 2);
  char16_t text[8];
  EXPECT_EQ(ListView_Vmt(l)->GetCell(l, 1, 0, text, 8), nullptr);
  EXPECT_EQ(std::u16string(text), u"b");
  // Moving the row sets the target.
  EXPECT_TRUE(Key(ListView_Gadget(l), KEY_DOWN));
  EXPECT_EQ(target_->Choice, 10);
  g_log.Events.clear();
  EXPECT_TRUE(Key(ListView_Gadget(l), KEY_ENTER));
  EXPECT_EQ(g_log.Events, std::vector<std::string>{"close app"});

  // With PushFocus the focus moves there instead.
  Build("<enumlist NAME=\"l\" Action=\"t.Choice\" RowHeight=\"12\" PushFocus=\"b\" LEFT=\"0\" TOP=\"0\" WIDTH=\"60\" "
        "HEIGHT=\"60\"/><button NAME=\"b\" Action=\"t.Choice\" TabStop=\"1\"/>");
  e = EnumList_From(Gadget_Node(Find(u"l")));
  g_log.Events.clear();
  EXPECT_TRUE(Key(ListView_Gadget(&e->Base), KEY_ENTER));
  EXPECT_TRUE(g_log.Events.empty());
  EXPECT_TRUE(Find(u"b")->Flags & GADGET_FOCUSED);
}

}  // namespace
}  // namespace skintest
