// Key entries and the key status: a key pushes its action on its key (not
// on key up, Hold ignored with Repeat) and leaves other keys and a key
// without an action to others; the key status follows the focus chain,
// deepest focused gadget first, to the key entry for its key.
#include <string>

#include "tests/ui/ui_fixture.h"
#include "ui/controls/control.h"
#include "ui/menu/key.h"
#include "ui/menu/menu.h"
#include "ui/gadget/window_base.h"

namespace uitest {
namespace {

constexpr uint32_t kCode = 'K';

int g_pushes = 0;
ErrorCode CountPush(Gadget*) {
  ++g_pushes;
  return ERR_NONE;
}

const MetaEntry kClasses[] = {
    // Something a key can push.
    MetaClass(FOURCC("TKTG")),
    MetaSize<Gadget>(),
    MetaName(0x200, u"Hit"),
    MetaType(0x200, TYPE_EVENT),
    MetaEvent<CountPush>(0x200),
    MetaEnd(FOURCC("UIGD")),
};

class KeyTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    for (const MetaEntry* block : {g_ControlClasses, g_MenuEntryClass, g_KeyClasses, kClasses})
      Class_Register(ctx(), block, nullptr);
    g_pushes = 0;
    window_ = Make(kWindowClass);  // activated once its children are in
  }
  Key* MakeKey(Gadget* parent, const char16_t* text) {
    Gadget* g = Make(CLASS_KEY, parent);
    EXPECT_EQ(Node_SetInt(Gadget_Node(g), KEY_PARAM_KEY, static_cast<int32_t>(kCode)), ERR_NONE);
    EXPECT_EQ(Node_SetString(Gadget_Node(g), MENU_PARAM_TEXT, text), ERR_NONE);
    return reinterpret_cast<Key*>(g);
  }
  static ErrorCode Send(Gadget* g, uint32_t event, uint32_t code) {
    KeyEvent e{code, 0, 0};
    return Gadget_HandleEvent(g, event, reinterpret_cast<intptr_t>(&e), nullptr);
  }
  static std::string Title(KeyStatus* s) {
    std::string t;
    for (const char16_t* p = s->Title; *p; ++p) t += static_cast<char>(*p);
    return t;
  }
  Gadget* window_ = nullptr;
};

TEST_F(KeyTest, KeyPushesItsActionOnItsKey) {
  Gadget* target = Make(FOURCC("TKTG"), window_);
  Key* k = MakeKey(window_, u"Hit it");
  Gadget* g = &k->Base.Base.Base.Base;
  EXPECT_FALSE(Gadget_Has(g, GADGET_VISIBLE));
  EXPECT_EQ(Send(g, UIEV_KEY_DOWN, kCode), ERR_INVALID_PARAM);  // no action yet
  const ParamRef hit{Gadget_Node(target), 0x200};
  ASSERT_EQ(Node_Set(Gadget_Node(g), CONTROL_PARAM_ACTION, &hit, sizeof(hit)), ERR_NONE);
  EXPECT_EQ(Send(g, UIEV_KEY_DOWN, kCode), ERR_NONE);
  EXPECT_EQ(Send(g, UIEV_KEY_UP, kCode), ERR_NONE);  // consumed, no push
  EXPECT_EQ(g_pushes, 1);
  EXPECT_EQ(Send(g, UIEV_KEY_DOWN, 'L'), ERR_INVALID_PARAM);
  EXPECT_EQ(Send(g, UIEV_KEY_DOWN, kCode | KEY_HOLD), ERR_INVALID_PARAM);
  ASSERT_EQ(Node_SetBool(Gadget_Node(g), KEY_PARAM_REPEAT, true), ERR_NONE);
  EXPECT_EQ(Send(g, UIEV_KEY_DOWN, kCode | KEY_HOLD), ERR_NONE);
  EXPECT_EQ(g_pushes, 2);
}

TEST_F(KeyTest, StatusFollowsTheFocusChainToAKeyEntry) {
  Gadget* left = Make(FOURCC("UIGD"), window_);
  Gadget* right = Make(FOURCC("UIGD"), window_);
  Gadget* inner = Make(FOURCC("UIGD"), left);
  MakeKey(window_, u"Window");
  MakeKey(left, u"Left");
  MakeKey(right, u"Right");
  Gadget* status = Make(CLASS_KEY_STATUS, window_);
  ASSERT_EQ(Node_SetInt(Gadget_Node(status), KEY_PARAM_KEY, static_cast<int32_t>(kCode)), ERR_NONE);
  auto* s = reinterpret_cast<KeyStatus*>(status);
  Gadget_Vmt(window_)->Activate(window_);
  ASSERT_TRUE(Gadget_Has(status, GADGET_ACTIVE));
  EXPECT_EQ(Title(s), "Window");
  EXPECT_EQ(s->Active, 1);

  struct Step {
    Gadget* Focused[2];
    const char* Title;
  };
  const Step steps[] = {
      {{left, inner}, "Left"},  // the deepest focused gadget has no key: its parent's
      {{right, nullptr}, "Right"},
      {{nullptr, nullptr}, "Window"},
  };
  for (const Step& step : steps) {
    for (Gadget* g : {left, right, inner}) g->Flags &= ~GADGET_FOCUSED;
    for (Gadget* g : step.Focused)
      if (g) g->Flags |= GADGET_FOCUSED;
    Node_Notify(Gadget_Node(window_), WINDOW_PARAM_FOCUS_CHANGED);
    EXPECT_EQ(Title(s), step.Title);
  }
  ParamRef action{};
  ASSERT_EQ(Node_Get(Gadget_Node(status), CONTROL_PARAM_ACTION, &action, sizeof(action)), ERR_NONE);
  EXPECT_EQ(action.Id, BUTTON_PARAM_PUSH);
  ASSERT_NE(action.Node_, nullptr);
  EXPECT_EQ(Node_ClassId(action.Node_), CLASS_KEY);

  // No entry for its key: inactive and unbound.
  ASSERT_EQ(Node_SetInt(Gadget_Node(status), KEY_PARAM_KEY, 'Z'), ERR_NONE);
  KeyStatus_Refresh(s);
  EXPECT_EQ(s->Active, 0);
  ASSERT_EQ(Node_Get(Gadget_Node(status), CONTROL_PARAM_ACTION, &action, sizeof(action)), ERR_NONE);
  EXPECT_EQ(action.Node_, nullptr);
  Gadget_Vmt(window_)->Deactivate(window_);
}

}  // namespace
}  // namespace uitest
