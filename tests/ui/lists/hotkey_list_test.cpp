// The hot-key list over a group of hot keys with two dialog windows: rows
// and key names, Add confirmed or cancelled in either dialog, Delete of the
// last row; and the hot-key capture: a plain key committed by its timer, a
// long press, a chord, the soft keys passed on, all keys while focused.
#include <string>

#include "framework/device/device.h"
#include "tests/ui/recording_timer.h"
#include "tests/ui/skin_fixture.h"
#include "ui/lists/hotkey_list.h"
#include "ui/lists/list_view.h"
#include "ui/lists/scroll_area.h"

namespace skintest {
namespace {

// Receives the code the capture writes; the Gadget comes first so Find's result can be cast to it.
struct CodeTarget {
  Gadget Base;
  int32_t Code;
};

// The parameter is a plain integer whose display format marks it as a hot key; the capture in the
// probe window reaches it as t.Code.
const MetaEntry kTargetClass[] = {
    MetaClass(FOURCC("THKT")),
    MetaSize<CodeTarget>(),
    MetaText(CTEXT_NAME, u"codetarget"),
    MetaName(0x200, u"Code"),
    MetaType(0x200, Type_WithFormat(TYPE_INT, DISPLAY_HOTKEY)),
    META_STORE(0x200, TYPE_INT, CodeTarget, Code),
    MetaEnd(FOURCC("UIGD")),
};

class HotkeyListTest : public SkinTest {
 protected:
  // The recording timer class lets a test fetch a gadget's timer and run its callback itself
  // instead of waiting. The three texts fix the key names that the rows are compared with.
  void SetUp() override {
    SkinTest::SetUp();
    for (const MetaEntry* block : {g_ScrollAreaClass, g_ListViewClass, g_HotkeyListClasses,
                                   uitest::kRecordingTimerClass, kTargetClass})
      Class_Register(ctx_, block, nullptr);
    SetText(0x86, u"Play");
    SetText(0x87, u"Stop");
    SetText(0x89, u"Hold");
  }
  // A failed ASSERT leaves only this helper: the test is marked failed, but SetUp goes on.
  void SetText(int32_t number, const char16_t* text) {
    ASSERT_NE(ctx_->Texts, nullptr);
    ASSERT_TRUE(Lang_SetText(ctx_->Texts, false, LANG_GROUP_PLATFORM, number, text));
  }

  // An application window with the list over two hot keys (rows in
  // document order: Play, Stop; a hot key added goes last) and the two
  // dialogs, the key dialog with a capture on the list's Key.
  HotkeyList* Build() {
    // The list finds its group and both dialogs by name. The capture in dlgkey writes to the
    // list's Key, so a captured key reaches the current row; the one in probe writes to t.Code and
    // leaves the list alone. Only app is shown here.
    EXPECT_EQ(LoadText("<SKIN><application NAME=\"app\"><group NAME=\"keys\">"
                       "<hotkey NAME=\"play\" Key=\"#9001\"/><hotkey NAME=\"stop\" Key=\"#9000\"/></group>"
                       "<hotkeylist NAME=\"list\" WIDTH=\"100\" HEIGHT=\"100\" List=\"keys\" DlgKey=\"dlgkey\" "
                       "DlgCmd=\"dlgcmd\" ListBase=\"app\"/></application>"
                       "<window NAME=\"dlgkey\"><hotkeycapture NAME=\"capture\" Action=\"app.list.Key\"/></window>"
                       "<window NAME=\"dlgcmd\"/><window NAME=\"probe\"><codetarget NAME=\"t\"/>"
                       "<hotkeycapture NAME=\"c\" Action=\"t.Code\" WIDTH=\"10\" HEIGHT=\"10\"/></window></SKIN>"),
              ERR_NONE);
    EXPECT_NE(Show(u"app", 120, 120), nullptr);
    return HotkeyList_From(Gadget_Node(Find(u"list")));
  }
  // The buffer starts zeroed, so a cell the list does not write reads as an empty string.
  std::string Cell(HotkeyList* l, int32_t row, int32_t column) {
    char16_t text[LIST_CELL_CHARS] = {};
    (void)ListView_Vmt(&l->Base)->GetCell(&l->Base, row, column, text, LIST_CELL_CHARS);
    return Narrow(text);
  }
  // Raises OK or Cancel on a window as an event, without needing a button in the skin.
  void Send(const char16_t* window, uint32_t event) {
    ASSERT_EQ(Node_SendEvent(Gadget_Node(Find(window)), event), ERR_NONE);
  }
  bool Shown(const char16_t* name) { return !Gadget_IsSkipped(Find(name)); }
};

TEST_F(HotkeyListTest, RowsShowKeyNames) {
  HotkeyList* l = Build();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->Base.Rows, 2);
  EXPECT_EQ(l->Base.Columns, 2);
  EXPECT_EQ(Cell(l, 0, 0), "Play");
  EXPECT_EQ(Cell(l, 1, 0), "Stop");
  // Key stands for the current row's key, so a row has to be selected before it is read or
  // written.
  List_SetCurrentRow(&l->Base, 0, false);
  EXPECT_EQ(Node_GetInt(HotkeyList_Node(l), HOTKEY_LIST_PARAM_KEY), static_cast<int32_t>(KEY_PLAY));
  ASSERT_EQ(Node_SetInt(HotkeyList_Node(l), HOTKEY_LIST_PARAM_KEY, static_cast<int32_t>(KEY_PLAY | KEY_HOLD)),
            ERR_NONE);
  char16_t name[64] = {};
  ASSERT_EQ(Node_GetString(HotkeyList_Node(l), HOTKEY_LIST_PARAM_KEY_NAME, name, 64), ERR_NONE);
  // The name is put together from the Hold text and the key's own text, both set in SetUp.
  EXPECT_EQ(Narrow(name), "Hold+Play");
}

TEST_F(HotkeyListTest, AddCancelledInEitherDialogLeavesTheList) {
  // 0 cancels in the key dialog; 1 confirms there and cancels in the command dialog that follows.
  for (uint32_t cancelIn : {0u, 1u}) {
    SCOPED_TRACE(cancelIn);
    Desk_FreeSkinTree(Desk());
    HotkeyList* l = Build();
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(Node_SendEvent(HotkeyList_Node(l), HOTKEY_LIST_PARAM_ADD), ERR_NONE);
    // Add puts the new row in and selects it at once, before either dialog is confirmed.
    // Cancelling therefore has to take it out again, back from 3 rows to 2.
    EXPECT_EQ(l->Base.Rows, 3);
    EXPECT_EQ(l->Base.Current, 2);
    EXPECT_TRUE(Shown(u"dlgkey"));
    if (cancelIn == 1) {
      Send(u"dlgkey", WINDOW_PARAM_OK);
      EXPECT_TRUE(Shown(u"dlgcmd"));
      Send(u"dlgcmd", WINDOW_PARAM_CANCEL);
    } else {
      Send(u"dlgkey", WINDOW_PARAM_CANCEL);
      // Cancelling the first dialog must not open the second.
      EXPECT_FALSE(Shown(u"dlgcmd"));
    }
    EXPECT_EQ(l->Base.Rows, 2);
    EXPECT_EQ(Cell(l, 0, 0), "Play");
    EXPECT_EQ(Cell(l, 1, 0), "Stop");
    // Null again, so no addition is left pending once the dialogs are done.
    EXPECT_EQ(l->Adding, nullptr);
  }
}

TEST_F(HotkeyListTest, AddConfirmedInBothDialogsKeepsTheRowAndDeleteTakesTheLast) {
  HotkeyList* l = Build();
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(Node_SendEvent(HotkeyList_Node(l), HOTKEY_LIST_PARAM_ADD), ERR_NONE);
  // The capture in the key dialog writes the new row's key.
  Gadget* capture = Find(u"capture");
  // B goes down while A is still held, which makes a chord. It is committed without the timer: no
  // callback is run here, yet the key dialog closes and the command dialog opens.
  KeyEvent e{'A', 0, 0};
  ASSERT_EQ(Gadget_HandleEvent(capture, UIEV_KEY_DOWN, reinterpret_cast<intptr_t>(&e), nullptr), ERR_NONE);
  e = KeyEvent{'B', 0, 0};
  ASSERT_EQ(Gadget_HandleEvent(capture, UIEV_KEY_DOWN, reinterpret_cast<intptr_t>(&e), nullptr), ERR_NONE);
  ASSERT_EQ(Gadget_HandleEvent(capture, UIEV_KEY_UP, reinterpret_cast<intptr_t>(&e), nullptr), ERR_NONE);
  EXPECT_FALSE(Shown(u"dlgkey"));  // the chord committed with OK
  EXPECT_TRUE(Shown(u"dlgcmd"));
  Send(u"dlgcmd", WINDOW_PARAM_OK);
  EXPECT_EQ(l->Base.Rows, 3);
  // Column 0 names the chord's first key.
  EXPECT_EQ(Cell(l, 2, 0), "A");
  EXPECT_EQ(l->Adding, nullptr);

  // Delete works on the current row. This is the last one, so the selection has to fall back from
  // 2 to 1.
  ASSERT_EQ(l->Base.Current, 2);
  ASSERT_EQ(Node_SendEvent(HotkeyList_Node(l), HOTKEY_LIST_PARAM_DELETE), ERR_NONE);
  EXPECT_EQ(l->Base.Rows, 2);
  EXPECT_EQ(l->Base.Current, 1);
  EXPECT_EQ(Cell(l, 1, 0), "Stop");
}

class HotkeyCaptureTest : public HotkeyListTest {
 protected:
  // Must run before probe_ and target_ are used, as it sets both. It builds the whole skin but
  // shows the probe window as well, and returns the capture under test.
  Gadget* Probe() {
    EXPECT_NE(Build(), nullptr);
    probe_ = Show(u"probe", 20, 20);
    target_ = reinterpret_cast<CodeTarget*>(Find(u"t"));
    return Find(u"c");
  }
  // True when the capture took the key, false when it passed it on.
  static bool Key(Gadget* c, uint32_t event, uint32_t code) {
    KeyEvent e{code, 0, 0};
    return Gadget_HandleEvent(c, event, reinterpret_cast<intptr_t>(&e), nullptr) == ERR_NONE;
  }
  WindowBase* probe_ = nullptr;
  CodeTarget* target_ = nullptr;
};

TEST_F(HotkeyCaptureTest, PlainKeyCommitsWhenTheTimerRunsOut) {
  Gadget* c = Probe();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(Key(c, UIEV_KEY_DOWN, KEY_PLAY));
  EXPECT_TRUE(Key(c, UIEV_KEY_UP, KEY_PLAY));
  GadgetTimer* timer = uitest::TimerOf(c);
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(Timer_IsRunning(timer));
  EXPECT_EQ(timer->Period, HOTKEY_CAPTURE_PERIOD);
  // Releasing the key writes nothing yet: the code stays 0 until the timer runs out.
  EXPECT_EQ(target_->Code, 0);
  // Running the callback by hand stands for the period passing, so the test does not depend on
  // real time.
  timer->Callback(c, timer);
  EXPECT_EQ(target_->Code, static_cast<int32_t>(KEY_PLAY));
  EXPECT_FALSE(Timer_IsRunning(timer));
  EXPECT_FALSE(Shown(u"probe"));  // closed with OK
}

TEST_F(HotkeyCaptureTest, LongPressGivesHold) {
  Gadget* c = Probe();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(Key(c, UIEV_KEY_DOWN, KEY_PLAY));
  // The same key with the hold bit replaces the plain one; it does not count as the second key of
  // a chord.
  EXPECT_TRUE(Key(c, UIEV_KEY_DOWN, KEY_PLAY | KEY_HOLD));  // the repeat after a long press
  EXPECT_TRUE(Key(c, UIEV_KEY_UP, KEY_PLAY | KEY_HOLD));
  GadgetTimer* timer = uitest::TimerOf(c);
  ASSERT_NE(timer, nullptr);
  timer->Callback(c, timer);
  EXPECT_EQ(target_->Code, static_cast<int32_t>(KEY_PLAY | KEY_HOLD));
}

TEST_F(HotkeyCaptureTest, SoftKeysPassOnlyOnDevicesThatShowThem) {
  Gadget* c = Probe();
  ASSERT_NE(c, nullptr);
  DeviceFacts* device = Device_Of(ctx_);
  ASSERT_NE(device, nullptr);
  // Kept so the device type can be put back after the two cases below.
  const int32_t kind = device->Type;
  // The window must ask for soft keys as well; the device type then decides whether they are
  // passed on.
  probe_->Style |= WINDOW_STYLE_SOFT_KEY;
  device->Type = 2;
  // With type 2 the capture refuses both soft keys and the passed key, leaving them to others;
  // with type 1 it takes F1 like any other key.
  EXPECT_FALSE(Key(c, UIEV_KEY_DOWN, KEY_F1));
  EXPECT_FALSE(Key(c, UIEV_KEY_DOWN, KEY_F1 + 1));
  EXPECT_FALSE(Key(c, UIEV_KEY_DOWN, HOTKEY_CAPTURE_PASSED_KEY));
  device->Type = 1;
  EXPECT_TRUE(Key(c, UIEV_KEY_DOWN, KEY_F1));
  device->Type = kind;
  // While focused the window takes every key.
  (void)Gadget_HandleEvent(c, UIEV_FOCUS, 1, nullptr);
  EXPECT_TRUE(Node_GetBool(Window_Node(probe_), WINDOW_PARAM_ALL_KEYS));
  (void)Gadget_HandleEvent(c, UIEV_FOCUS, 0, nullptr);
  // Losing the focus has to clear the flag, or the window would go on claiming every key.
  EXPECT_FALSE(Node_GetBool(Window_Node(probe_), WINDOW_PARAM_ALL_KEYS));
}

}  // namespace
}  // namespace skintest
