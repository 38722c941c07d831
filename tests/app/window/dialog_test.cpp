// Dialogs: pending values shared by the controls on one target, Cancel
// leaving the targets alone and OK writing every value, direct dialogs,
// the dialog's keys (tab movement, Escape, Enter on key down only), the
// input dialog behind the enum box's Add, and the URL dialog.
#include <string>
#include <vector>

#include "framework/text/lang.h"
#include "tests/app/window/dialog_fixture.h"
#include "ui/menu/hotkey.h"

namespace nativetest {
namespace {

// The targets outside the dialogs.
struct Values {
  Gadget Base;
  int32_t Num;
  char16_t Text[64];
  int32_t Choice;
  int32_t NumSets;
  int32_t OkFired;
  int32_t CancelFired;
};

std::vector<std::u16string> g_choices;

ErrorCode CountNum(Values* v) {
  ++v->NumSets;
  return ERR_NONE;
}
ErrorCode FireOk(Values* v) {
  ++v->OkFired;
  return ERR_NONE;
}
ErrorCode FireCancel(Values* v) {
  ++v->CancelFired;
  return ERR_NONE;
}
ErrorCode ChoiceList(Values*, uint32_t, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, sizeof(int32_t));
  if (!list) return ERR_INVALID_PARAM;
  for (size_t i = 0; i < g_choices.size(); ++i) {
    const int32_t value = static_cast<int32_t>(i + 1) * 10;
    if (!Array_Append(&list->Values, &value, sizeof(value), 0) ||
        !Array_AppendText(&list->Texts, g_choices[i].c_str(), false, 0))
      return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}
// A text not there yet (exactly) becomes a new choice.
ErrorCode AddChoice(Values*, uint32_t, const void* data, size_t size) {
  if (!data || size < sizeof(char16_t) || !*static_cast<const char16_t*>(data)) return ERR_INVALID_DATA;
  const std::u16string text(static_cast<const char16_t*>(data));
  for (const auto& c : g_choices)
    if (c == text) return ERR_NONE;
  g_choices.push_back(text);
  return ERR_NONE;
}

const MetaEntry kValuesClass[] = {
    MetaClass(FOURCC("TDVL")),
    MetaSize<Values>(),
    MetaText(CTEXT_NAME, u"values"),
    MetaName(0x200, u"Num"),
    MetaType(0x200, TYPE_INT),
    META_STORE(0x200, TYPE_INT, Values, Num),
    MetaPostSet<CountNum>(0x200),
    MetaName(0x201, u"Text"),
    MetaType(0x201, TYPE_STRING),
    META_STORE_STRING(0x201, Values, Text),
    MetaName(0x202, u"Choice"),
    MetaType(0x202, TYPE_INT | TFLAG_NOTIFIES | TFLAG_CHOICES),
    META_STORE(0x202, TYPE_INT, Values, Choice),
    MetaOptions(0x202, POPT_NOTIFY),
    MetaGet<ChoiceList>(0x202 | PARAM_ENUM_LIST),
    MetaSet<AddChoice>(0x202 | PARAM_ENUM_LIST),
    MetaName(0x203, u"Ok"),
    MetaType(0x203, TYPE_EVENT),
    MetaEvent<FireOk>(0x203),
    MetaName(0x204, u"Cancelled"),
    MetaType(0x204, TYPE_EVENT),
    MetaEvent<FireCancel>(0x204),
    MetaEnd(FOURCC("UIGD")),
};

constexpr const char* kSkin =
    "<SKIN><style NAME=\"st\" TextHeight=\"12\"/>"
    "<application NAME=\"main\"><mode NAME=\"m\" DEFAULT=\"1\"><values NAME=\"t\"/>"
    "<enumbox NAME=\"choice\" Action=\"t.Choice\"/>"
    "<tabkey NAME=\"group\" LEFT=\"0\" TOP=\"0\" WIDTH=\"100\" HEIGHT=\"60\">"
    "<button NAME=\"g1\" Action=\"t.Num\" Value=\"1\" TabStop=\"1\" LEFT=\"0\" TOP=\"0\" WIDTH=\"50\" HEIGHT=\"20\"/>"
    "<button NAME=\"g2\" Action=\"t.Num\" Value=\"2\" TabStop=\"1\" LEFT=\"0\" TOP=\"30\" WIDTH=\"50\" HEIGHT=\"20\"/>"
    "</tabkey></mode></application>"
    "<dialog NAME=\"d\" WIDTH=\"200\" HEIGHT=\"200\">"
    "<button NAME=\"b5\" Action=\"t.Num\" Value=\"5\" TabStop=\"1\" LEFT=\"0\" TOP=\"0\" WIDTH=\"50\" HEIGHT=\"20\"/>"
    "<button NAME=\"b7\" Action=\"t.Num\" Value=\"7\" TabStop=\"1\" LEFT=\"0\" TOP=\"30\" WIDTH=\"50\" HEIGHT=\"20\"/>"
    "<editbox NAME=\"text\" Action=\"t.Text\" TabStop=\"1\" LEFT=\"0\" TOP=\"60\" WIDTH=\"100\" HEIGHT=\"20\" Style=\"st\"/>"
    "<button NAME=\"ok\" Action=\"d.OK\" LEFT=\"0\" TOP=\"90\" WIDTH=\"50\" HEIGHT=\"20\"/>"
    "</dialog>"
    "<dialog NAME=\"direct\" Direct=\"1\" WIDTH=\"100\" HEIGHT=\"100\">"
    "<button NAME=\"b9\" Action=\"t.Num\" Value=\"9\" LEFT=\"0\" TOP=\"0\" WIDTH=\"50\" HEIGHT=\"20\"/></dialog>"
    "<inputdialog NAME=\"DialogInput\" WIDTH=\"200\" HEIGHT=\"100\">"
    "<label NAME=\"InputQuery\" LEFT=\"0\" TOP=\"0\" WIDTH=\"200\" HEIGHT=\"20\" Style=\"st\"/>"
    "<editbox NAME=\"InputResult\" TabStop=\"1\" LEFT=\"0\" TOP=\"30\" WIDTH=\"150\" HEIGHT=\"20\" Style=\"st\"/>"
    "</inputdialog>"
    "<urldialog NAME=\"url\" WIDTH=\"200\" HEIGHT=\"100\">"
    "<editbox NAME=\"urltext\" Action=\"url.URL\" TabStop=\"1\" LEFT=\"0\" TOP=\"0\" WIDTH=\"150\" HEIGHT=\"20\" "
    "Style=\"st\"/></urldialog>"
    "</SKIN>";

class DialogTest : public DialogTestBase {
 protected:
  void SetUp() override {
    g_choices = {u"a", u"b", u"c"};
    Begin(kSkin, kValuesClass);
    values_ = reinterpret_cast<Values*>(Find(u"t"));
    ASSERT_NE(values_, nullptr);
    values_->Num = 1;
  }
  Dialog* Open(const char16_t* name) {
    NativeWindow* w = Show(name, main_);
    EXPECT_NE(w, nullptr);
    return w ? Dialog_From(Window_Node(&w->Base)) : nullptr;
  }
  Control* ControlOf(const char16_t* name) { return Control_From(NodeOf(name)); }
  Node* TargetOf(const char16_t* name) { return ControlOf(name)->Action.Node_; }
  void Push(const char16_t* name) { ASSERT_EQ(Node_SendEvent(NodeOf(name), BUTTON_PARAM_PUSH), ERR_NONE); }
  bool Down(const char16_t* name) { return Node_GetInt(NodeOf(name), BUTTON_PARAM_DOWN) != 0; }
  void TypeInto(const char16_t* name, const char16_t* text) {
    (void)PlatWin_Send(reinterpret_cast<EditBox*>(Find(name))->Child.Window, PLATWM_SETTEXT, 0,
                       reinterpret_cast<intptr_t>(text));
  }
  bool Key(Dialog* d, uint32_t code, uint32_t key) {
    KeyEvent e{key, 0, 0};
    return Gadget_HandleEvent(Window_Gadget(Dialog_Window(d)), code, reinterpret_cast<intptr_t>(&e), nullptr) ==
           ERR_NONE;
  }

  Values* values_ = nullptr;
};

TEST_F(DialogTest, ControlsOnOneTargetSharePendingValueUntilOk) {
  Dialog* d = Open(u"d");
  ASSERT_NE(d, nullptr);
  // Both buttons on t.Num point at one pending value; the edit box at
  // another; the OK button keeps its own dialog's event.
  Node* pending = TargetOf(u"b5");
  ASSERT_TRUE(Node_IsA(pending, CLASS_DIALOG_VALUE));
  EXPECT_EQ(TargetOf(u"b7"), pending);
  EXPECT_TRUE(Node_IsA(TargetOf(u"text"), CLASS_DIALOG_VALUE));
  EXPECT_NE(TargetOf(u"text"), pending);
  EXPECT_EQ(TargetOf(u"ok"), Dialog_Node(d));
  EXPECT_EQ(Node_GetInt(pending, DIALOG_VALUE_PARAM_VALUE), 1);
  // Editing either updates both; the target stays as it was.
  Push(u"b5");
  EXPECT_TRUE(Down(u"b5"));
  EXPECT_FALSE(Down(u"b7"));
  Push(u"b7");
  EXPECT_FALSE(Down(u"b5"));
  EXPECT_TRUE(Down(u"b7"));
  EXPECT_EQ(values_->Num, 1);
  EXPECT_EQ(values_->NumSets, 0);
  // Cancel: every target unchanged, the controls back on their targets.
  ASSERT_EQ(Node_SendEvent(Dialog_Node(d), WINDOW_PARAM_CANCEL), ERR_NONE);
  Run();
  EXPECT_FALSE(Shown(u"d"));
  EXPECT_EQ(values_->Num, 1);
  EXPECT_EQ(values_->NumSets, 0);
  EXPECT_EQ(std::u16string(values_->Text), u"");
  EXPECT_EQ(TargetOf(u"b5"), Gadget_Node(&values_->Base));
  EXPECT_EQ(TargetOf(u"text"), Gadget_Node(&values_->Base));

  // Open again: a fresh value from the target. OK writes every pending
  // value, edited or not: the text typed, and the number as the dialog
  // showed it, also over a change made elsewhere meanwhile.
  d = Open(u"d");
  ASSERT_NE(d, nullptr);
  TypeInto(u"text", u"typed");
  values_->Num = 3;
  ASSERT_EQ(Node_SendEvent(NodeOf(u"ok"), BUTTON_PARAM_PUSH), ERR_NONE);
  Run();
  EXPECT_FALSE(Shown(u"d"));
  EXPECT_EQ(std::u16string(values_->Text), u"typed");
  EXPECT_EQ(values_->Num, 1);
  EXPECT_EQ(values_->NumSets, 1);
  EXPECT_EQ(TargetOf(u"b7"), Gadget_Node(&values_->Base));
}

TEST_F(DialogTest, ADirectDialogWritesAtOnce) {
  Dialog* d = Open(u"direct");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Node_GetInt(Dialog_Node(d), DIALOG_PARAM_DIRECT), 1);
  EXPECT_EQ(TargetOf(u"b9"), Gadget_Node(&values_->Base));
  Push(u"b9");
  EXPECT_EQ(values_->Num, 9);
  ASSERT_EQ(Node_SendEvent(Dialog_Node(d), WINDOW_PARAM_CANCEL), ERR_NONE);
  Run();
  EXPECT_EQ(values_->Num, 9);
}

TEST_F(DialogTest, KeysMoveBetweenTabStopsAndConfirmOnKeyDownOnly) {
  Dialog* d = Open(u"d");
  ASSERT_NE(d, nullptr);
  WindowBase* w = Dialog_Window(d);
  ASSERT_EQ(Gadget_SetFocus(Find(u"b5")), ERR_NONE);
  // The arrows walk the tab stops while one lies that way; at the last one
  // the key is not taken. Key ups of the arrows are swallowed.
  struct Step {
    uint32_t Key;
    bool Taken;
    const char* Focused;
  } steps[] = {{KEY_DOWN, true, "b7"},  {KEY_RIGHT | KEY_HOLD, true, "text"}, {KEY_DOWN, false, "text"},
               {KEY_UP, true, "b7"},    {KEY_LEFT, true, "b5"},                {KEY_LEFT, false, "b5"}};
  for (const Step& s : steps) {
    EXPECT_EQ(Key(d, UIEV_KEY_DOWN, s.Key), s.Taken) << std::hex << s.Key;
    EXPECT_EQ(NameOf(Gadget_GetFocused(w)), s.Focused) << std::hex << s.Key;
    EXPECT_TRUE(Key(d, UIEV_KEY_UP, s.Key));
  }
  Push(u"b7");
  // Enter's key up is swallowed and does nothing; a held Enter is not
  // Enter; its key down confirms.
  EXPECT_TRUE(Key(d, UIEV_KEY_UP, KEY_ENTER));
  EXPECT_FALSE(Key(d, UIEV_KEY_DOWN, KEY_ENTER | KEY_HOLD));
  Run();
  EXPECT_TRUE(Shown(u"d"));
  EXPECT_EQ(values_->Num, 1);
  EXPECT_TRUE(Key(d, UIEV_KEY_DOWN, KEY_ENTER));
  Run();
  EXPECT_FALSE(Shown(u"d"));
  EXPECT_EQ(values_->Num, 7);
  // Escape cancels, through the platform's queue.
  d = Open(u"d");
  ASSERT_NE(d, nullptr);
  Push(u"b5");
  Press(PLATVK_ESCAPE);
  EXPECT_FALSE(Shown(u"d"));
  EXPECT_EQ(values_->Num, 7);
  // A tab key group moves the same way inside itself, then passes the key
  // on.
  WindowBase* app = &main_->Base;
  ASSERT_EQ(Gadget_SetFocus(Find(u"g1")), ERR_NONE);
  KeyEvent down{KEY_DOWN, 0, 0};
  EXPECT_EQ(Win_DispatchKey(app, UIEV_KEY_DOWN, &down), ERR_NONE);
  EXPECT_EQ(NameOf(Gadget_GetFocused(app)), "g2");
  EXPECT_NE(Win_DispatchKey(app, UIEV_KEY_DOWN, &down), ERR_NONE);
  EXPECT_EQ(NameOf(Gadget_GetFocused(app)), "g2");
  KeyEvent up{KEY_UP, 0, 0};
  EXPECT_EQ(Win_DispatchKey(app, UIEV_KEY_DOWN, &up), ERR_NONE);
  EXPECT_EQ(NameOf(Gadget_GetFocused(app)), "g1");
}

TEST_F(DialogTest, TheInputDialogFillsItsQueryAndResultForTheEnumBoxAdd) {
  ASSERT_TRUE(Lang_SetText(ctx_->Texts, false, FOURCC("UI__"), 0x142, u"New Keyword"));
  ASSERT_TRUE(Lang_SetText(ctx_->Texts, false, FOURCC("UI__"), 0x143, u"Enter a new keyword value"));
  struct Case {
    const char16_t* Typed;
    int32_t Choice;
    size_t Choices;
  } cases[] = {{u"dd", 40, 4}, {u"B", 20, 5}, {u"DD", 40, 6}};
  for (const Case& c : cases) {
    ASSERT_EQ(Node_SendEvent(NodeOf(u"choice"), ENUM_PARAM_ADD), ERR_NONE);
    Run();
    ASSERT_TRUE(Shown(u"DialogInput"));
    char16_t text[64] = {};
    ASSERT_EQ(Node_Get(NodeOf(u"InputQuery"), LABEL_PARAM_TEXT, text, sizeof(text)), ERR_NONE);
    EXPECT_EQ(std::u16string(text), u"Enter a new keyword value");
    EXPECT_TRUE(Shown(u"InputResult"));
    // The field edits a pending value of the enum box's new choice.
    Node* pending = TargetOf(u"InputResult");
    ASSERT_TRUE(Node_IsA(pending, CLASS_DIALOG_VALUE));
    EXPECT_EQ(reinterpret_cast<DialogValue*>(pending)->Target, NodeOf(u"choice"));
    TypeInto(u"InputResult", c.Typed);
    ASSERT_EQ(Node_SendEvent(NodeOf(u"DialogInput"), WINDOW_PARAM_OK), ERR_NONE);
    Run();
    EXPECT_FALSE(Shown(u"DialogInput"));
    EXPECT_EQ(values_->Choice, c.Choice);
    EXPECT_EQ(g_choices.size(), c.Choices);
  }
  // Its own OK and Cancel targets fire; NoQuery hides the field; Cancel
  // sets nothing.
  Node* dialog = NodeOf(u"DialogInput");
  const ParamRef ok{Gadget_Node(&values_->Base), 0x203}, cancel{Gadget_Node(&values_->Base), 0x204};
  const ParamRef input{Gadget_Node(&values_->Base), 0x201};
  ASSERT_EQ(Node_Set(dialog, INPUT_DIALOG_PARAM_OK_TARGET, &ok, sizeof(ok)), ERR_NONE);
  ASSERT_EQ(Node_Set(dialog, INPUT_DIALOG_PARAM_CANCEL_TARGET, &cancel, sizeof(cancel)), ERR_NONE);
  ASSERT_EQ(Node_Set(dialog, INPUT_DIALOG_PARAM_INPUT, &input, sizeof(input)), ERR_NONE);
  ASSERT_EQ(Node_SetInt(dialog, INPUT_DIALOG_PARAM_NO_QUERY, 1), ERR_NONE);
  ASSERT_NE(Show(u"DialogInput", main_), nullptr);
  EXPECT_FALSE(Shown(u"InputResult"));
  ASSERT_EQ(Node_SendEvent(dialog, WINDOW_PARAM_CANCEL), ERR_NONE);
  Run();
  EXPECT_EQ(values_->CancelFired, 1);
  EXPECT_EQ(values_->OkFired, 0);
  ASSERT_EQ(Node_SetInt(dialog, INPUT_DIALOG_PARAM_NO_QUERY, 0), ERR_NONE);
  ASSERT_NE(Show(u"DialogInput", main_), nullptr);
  TypeInto(u"InputResult", u"note");
  ASSERT_EQ(Node_SendEvent(dialog, WINDOW_PARAM_OK), ERR_NONE);
  Run();
  EXPECT_EQ(values_->OkFired, 1);
  EXPECT_EQ(values_->CancelFired, 1);
  EXPECT_EQ(std::u16string(values_->Text), u"note");
}

TEST_F(DialogTest, TheUrlDialogOpensOrOpensAFeed) {
  Node* url = NodeOf(u"url");
  for (const int podcast : {0, 1}) {
    ASSERT_EQ(Node_SetInt(url, URL_DIALOG_PARAM_IS_PODCAST, podcast), ERR_NONE);
    ASSERT_NE(Show(u"url", main_), nullptr);
    const std::u16string typed = podcast ? u"http://127.0.0.1/feed.xml" : u"http://127.0.0.1/a.mp3";
    // The field is bound to the dialog's own URL: no pending value.
    EXPECT_EQ(TargetOf(u"urltext"), url);
    TypeInto(u"urltext", typed.c_str());
    ASSERT_EQ(Node_SendEvent(NodeOf(u"urltext"), CONTROL_PARAM_COMMIT), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(url, WINDOW_PARAM_OK), ERR_NONE);
    Run();
    EXPECT_EQ(std::u16string(player_->Opened), typed);
    EXPECT_EQ(player_->Podcast, podcast);
  }
}

}  // namespace
}  // namespace nativetest
