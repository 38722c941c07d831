// The edit box on the headless device screen: typed scripts through the
// run loop's key routing and the window procedure (automatic moves to the
// next and previous field, Enter committing, the mode, the length limit,
// the clipboard and undo, pointer focus), the Style's colours, and the
// tap-and-hold edit menu.
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "app/window/native_controls.h"
#include "platform/gui/edit.h"
#include "platform/gui/menu.h"
#include "platform/gui/screen.h"
#include "platform/gui/shell.h"
#include "tests/app/window/native_ui_fixture.h"

namespace nativetest {
namespace {

// The bound values: five texts, each counting what was set into it.
struct Fields {
  Gadget Base;
  char16_t Text[5][128];
  int32_t Sets[5];
};
template <int N>
ErrorCode FieldSet(Fields* f) {
  ++f->Sets[N];
  return ERR_NONE;
}
#define FIELD(n, name)                                                                         \
  MetaName(0x200 + (n), name), MetaType(0x200 + (n), TYPE_STRING),                             \
      META_STORE_STRING(0x200 + (n), Fields, Text[n]), MetaPostSet<FieldSet<n>>(0x200 + (n))

// An edit box that records the texts its commits hand to Data.
std::vector<std::u16string> g_commits;
ErrorCode RecordData(Control*, uint32_t, const void* data, size_t size) {
  g_commits.emplace_back(static_cast<const char16_t*>(data), size / sizeof(char16_t) - 1);
  return ERR_NONE;
}

const MetaEntry kEditClasses[] = {
    MetaClass(FOURCC("TFLD")),
    MetaSize<Fields>(),
    MetaText(CTEXT_NAME, u"fields"),
    FIELD(0, u"Num"),
    FIELD(1, u"Prev"),
    FIELD(2, u"Enter"),
    FIELD(3, u"Upper"),
    FIELD(4, u"Long"),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("TEDB")),
    MetaSize<EditBox>(),
    MetaText(CTEXT_NAME, u"recordingedit"),
    MetaSet<RecordData>(CONTROL_PARAM_DATA),
    MetaEnd(CLASS_EDIT_BOX),
};
#undef FIELD

constexpr const char* kSkin =
    "<SKIN><style NAME=\"st\" TextHeight=\"14\"/>"
    "<application NAME=\"main\"><mode NAME=\"m\" DEFAULT=\"1\"><fields NAME=\"t\"/>"
    "<editbox NAME=\"num\" LEFT=\"10\" TOP=\"10\" WIDTH=\"100\" HEIGHT=\"22\" TabStop=\"1\" Mode=\"numeric\" "
    "MaxLength=\"4\" AutoNext=\"1\" Action=\"t.Num\" Style=\"st\"/>"
    "<editbox NAME=\"prev\" LEFT=\"10\" TOP=\"40\" WIDTH=\"100\" HEIGHT=\"22\" TabStop=\"1\" AutoPrev=\"1\" "
    "Action=\"t.Prev\" Style=\"st\"/>"
    "<editbox NAME=\"enter\" LEFT=\"10\" TOP=\"70\" WIDTH=\"100\" HEIGHT=\"22\" TabStop=\"1\" EnterCommit=\"1\" "
    "Action=\"t.Enter\" Style=\"st\"/>"
    "<editbox NAME=\"upper\" LEFT=\"10\" TOP=\"100\" WIDTH=\"100\" HEIGHT=\"22\" TabStop=\"1\" Mode=\"upper\" "
    "Action=\"t.Upper\" Style=\"st\"/>"
    "<recordingedit NAME=\"long\" LEFT=\"10\" TOP=\"130\" WIDTH=\"200\" HEIGHT=\"22\" TabStop=\"1\" Action=\"t.Long\" "
    "Style=\"st\"/>"
    "</mode></application></SKIN>";

class EditBoxTest : public NativeUiTest {
 protected:
  void SetUp() override { Begin(true); }
  void Begin(bool headless) {
    Start("screen = 240x320x32\nworkarea_top = 26\nlibraries = aygshell\n", headless);
    for (const MetaEntry* block : {g_ControlClasses, g_EditBoxClasses, kEditClasses})
      Class_Register(ctx_, block, nullptr);
    ASSERT_EQ(LoadText(kSkin), ERR_NONE);
    Node* st = Gadget_Node(Find(u"st"));
    (void)Node_SetInt(st, STYLE_PARAM_BACK_COLOR, 0x00E0FFFF);
    (void)Node_SetInt(st, STYLE_PARAM_COLOR, 0x00800000);
    main_ = Show(u"main");
    ASSERT_NE(main_, nullptr);
    fields_ = reinterpret_cast<Fields*>(Find(u"t"));
    for (const char16_t* name : {u"num", u"prev", u"enter", u"upper", u"long"}) {
      ASSERT_NE(Find(name), nullptr) << Narrow(name);
      ASSERT_NE(Box(name)->Child.Window, nullptr) << Narrow(name);
    }
    (void)PlatShell_SetClipboard(u"");
    g_commits.clear();
  }

  // The run loop's routing: keys go to the gadget tree first.
  static void Run() { RouteQueuedMessages(); }
  static void Press(uint32_t key) {
    PlatInput_Key(key, true);
    PlatInput_Key(key, false);
  }
  // Plain characters are typed; <L> <H> <E> <T> <N> Left, Home, End, Tab,
  // Enter; <S> </S> Shift down and up; <^X> Ctrl with a letter.
  static void Type(const std::u16string& script) {
    for (size_t i = 0; i < script.size(); ++i) {
      if (script[i] != u'<') {
        const char16_t one[2] = {script[i], 0};
        PlatInput_Text(one);
        Run();
        continue;
      }
      const size_t end = script.find(u'>', i);
      const std::u16string tag = script.substr(i + 1, end - i - 1);
      i = end;
      if (tag == u"L") Press(PLATVK_LEFT);
      else if (tag == u"H") Press(PLATVK_HOME);
      else if (tag == u"E") Press(PLATVK_END);
      else if (tag == u"T") Press(PLATVK_TAB);
      else if (tag == u"N") Press(PLATVK_RETURN);
      else if (tag == u"S") PlatInput_Key(PLATVK_SHIFT, true);
      else if (tag == u"/S") PlatInput_Key(PLATVK_SHIFT, false);
      else if (tag[0] == u'^') {
        PlatInput_Key(PLATVK_CONTROL, true);
        Press(tag[1]);
        PlatInput_Key(PLATVK_CONTROL, false);
      }
      Run();
    }
  }

  EditBox* Box(const char16_t* name) { return reinterpret_cast<EditBox*>(Find(name)); }
  std::string Text(const char16_t* name) {
    char16_t text[1024] = {};
    (void)PlatWin_Send(Box(name)->Child.Window, PLATWM_GETTEXT, 1024, reinterpret_cast<intptr_t>(text));
    return Narrow(text);
  }
  std::string Focused() { return NameOf(Gadget_GetFocused(&main_->Base)); }
  void Focus(const char16_t* name) {
    (void)Gadget_SetFocus(Find(name));
    Run();
  }

  NativeWindow* main_ = nullptr;
  Fields* fields_ = nullptr;
};

TEST_F(EditBoxTest, ScriptsMoveTheFocusAndEdit) {
  struct Case {
    const char* Name;
    const char16_t* Start;  // the focused box
    const char16_t* Script;
    const char16_t* Focused;  // afterwards
    int32_t CaretStart, CaretEnd;  // of the focused box
    const char16_t* Box;      // a box and the text it then shows
    const char* Text;
  };
  const Case cases[] = {
      {"a full numeric box moves on with the caret at 0", u"num", u"1a23x4", u"prev", 0, 0, u"num", "1234"},
      {"typing goes on in the next box", u"num", u"12345", u"prev", 1, 1, u"prev", "5"},
      {"left at 0 moves back with the caret at the end", u"prev", u"<H><L>", u"num", 2, 2, u"num", "12"},
      {"left inside the text stays", u"prev", u"xy<L>", u"prev", 1, 1, u"prev", "xy"},
      {"tab moves on", u"enter", u"<T>", u"upper", 0, 0, u"enter", ""},
      {"upper case", u"upper", u"abc", u"upper", 3, 3, u"upper", "ABC"},
      {"cut, paste and undo", u"long", u"hello<H><S><E></S><^X>x<^V><^Z>", u"long", 1, 1, u"long", "x"},
      {"paste after a cut", u"long", u"hello<S><H></S><^X><^V><^V>", u"long", 10, 10, u"long", "hellohello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char16_t* name : {u"num", u"prev", u"enter", u"upper", u"long"})
      (void)PlatWin_Send(Box(name)->Child.Window, PLATWM_SETTEXT, 0, reinterpret_cast<intptr_t>(u""));
    // The box before "prev" holds two digits.
    (void)PlatWin_Send(Box(u"num")->Child.Window, PLATWM_SETTEXT, 0, reinterpret_cast<intptr_t>(u"12"));
    if (std::u16string(c.Start) == u"num")
      (void)PlatWin_Send(Box(u"num")->Child.Window, PLATWM_SETTEXT, 0, reinterpret_cast<intptr_t>(u""));
    Focus(c.Start);
    ASSERT_EQ(Focused(), Narrow(c.Start));
    Type(c.Script);
    EXPECT_EQ(Focused(), Narrow(c.Focused));
    EXPECT_EQ(EditBox_GetCaret(Box(c.Focused), 0), c.CaretStart);
    EXPECT_EQ(EditBox_GetCaret(Box(c.Focused), 1), c.CaretEnd);
    EXPECT_EQ(Text(c.Box), c.Text);
    EXPECT_EQ(PlatWin_GetFocus(), Box(c.Focused)->Child.Window);
  }
}

TEST_F(EditBoxTest, CommitsReachTheBoundValue) {
  // Leaving a box commits it; with EnterCommit only Enter does, once, on
  // its release, and the key never reaches the control.
  static int enterKeys = 0;
  static PlatWndProc inner = nullptr;
  PlatWindow* enter = Box(u"enter")->Child.Window;
  inner = PlatWin_SetProc(enter, [](PlatWindow* w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
    if ((m == PLATWM_KEYDOWN || m == PLATWM_KEYUP || m == PLATWM_CHAR) && (wp == PLATVK_RETURN || wp == u'\r'))
      ++enterKeys;
    return inner(w, m, wp, lp);
  });
  Focus(u"upper");
  Type(u"ab<T>");
  EXPECT_EQ(Narrow(fields_->Text[3]), "AB");
  Focus(u"enter");
  const int32_t before = fields_->Sets[2];
  Type(u"go");
  EXPECT_EQ(Focused(), "enter");
  EXPECT_EQ(Text(u"enter"), "go");
  PlatInput_Key(PLATVK_RETURN, true);
  Run();
  EXPECT_EQ(fields_->Sets[2], before);
  PlatInput_Key(PLATVK_RETURN, false);
  Run();
  EXPECT_EQ(fields_->Sets[2], before + 1);
  EXPECT_EQ(Narrow(fields_->Text[2]), "go");
  Type(u"<T>");  // leaving it commits nothing more
  EXPECT_EQ(fields_->Sets[2], before + 1);
  EXPECT_EQ(enterKeys, 0);
  // A MaxLength above the ceiling is taken as 519: of 600 characters
  // typed, 519 are held and committed, none cut off.
  Focus(u"long");
  for (int i = 0; i < 600; ++i) PlatInput_Text(u"w");
  Run();
  EXPECT_EQ(PlatWin_Send(Box(u"long")->Child.Window, PLATWM_GETTEXTLENGTH, 0, 0), EDITBOX_TEXT_LIMIT);
  g_commits.clear();
  ASSERT_EQ(Node_SendEvent(Gadget_Node(Find(u"long")), CONTROL_PARAM_COMMIT), ERR_NONE);
  ASSERT_EQ(g_commits.size(), 1u);
  EXPECT_EQ(g_commits[0], std::u16string(EDITBOX_TEXT_LIMIT, u'w'));
  // The bound value comes in when the box is made.
  EXPECT_EQ(Text(u"upper"), "AB");
}

TEST_F(EditBoxTest, APressFocusesTheBoxAndItPaintsInItsStyle) {
  Focus(u"num");
  (void)PlatWin_Send(Box(u"long")->Child.Window, PLATWM_SETTEXT, 0, reinterpret_cast<intptr_t>(u"Velmora text"));
  const Point at = Win_GetOffsetInWindow(Find(u"long"));
  int32_t x = at.x + 150, y = at.y + 10;
  ASSERT_TRUE(PlatWin_ClientToScreen(Handle(main_), &x, &y));
  PlatInput_Button(PlatButton::Left, true, x, y);
  PlatInput_Button(PlatButton::Left, false, x, y);
  Run();
  EXPECT_EQ(Focused(), "long");
  // A selection of "text", then the screen: the box's background is the
  // Style's, the selection shows.
  (void)PlatWin_Send(Box(u"long")->Child.Window, PLATEM_SETSEL, 8, 12);
  Run();
  const std::vector<uint32_t> shot = Screen("edit_box");
  int32_t bx = at.x + 190, by = at.y + 11;
  ASSERT_TRUE(PlatWin_ClientToScreen(Handle(main_), &bx, &by));
  EXPECT_EQ(Pixel(bx, by), 0x00E0FFFFu);
  (void)shot;
}

// A clock that moves on by 50 ms each time it is read (the hold waits on it).
struct RunningClock {
  uint32_t Now = 20000;
  PlatClockSource Source{[](void* self) { return static_cast<RunningClock*>(self)->Now += 50; }, nullptr, this};
  RunningClock() { PlatClock_Replace(&Source); }
  ~RunningClock() { PlatClock_Replace(nullptr); }
};

TEST_F(EditBoxTest, AHoldOpensTheEditMenu) {
  Focus(u"long");
  Type(u"abc");
  RunningClock clock;
  const Point at = Win_GetOffsetInWindow(Find(u"long"));
  int32_t x = at.x + 150, y = at.y + 10;
  ASSERT_TRUE(PlatWin_ClientToScreen(Handle(main_), &x, &y));
  // Once the menu shows: Down to Paste (Undo, Cut, Copy, Paste) and Enter;
  // a menu still up after that is ended.
  static int step = 0;
  GadgetTimer* t = Gadget_GetTimer(Find(u"t"), [](Gadget*, GadgetTimer* timer) {
    PlatWindow* menu = PlatWin_Find(PLATMENU_CLASS, nullptr);
    if (menu && PlatWin_IsVisible(menu) && step == 0) {
      step = 1;
      for (uint32_t k : {PLATVK_DOWN, PLATVK_DOWN, PLATVK_DOWN, PLATVK_DOWN, PLATVK_RETURN}) Press(k);
    } else if (menu && PlatWin_IsVisible(menu) && step == 1) {
      step = 2;
      (void)PlatMenu_EndTracking();
    }
    (void)Timer_Start(timer, 0);
  });
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(Timer_Start(t, 0), ERR_NONE);
  for (const char16_t* clip : {u"", u"Z"}) {
    SCOPED_TRACE(Narrow(clip));
    (void)PlatShell_SetClipboard(clip);
    (void)PlatWin_Send(Box(u"long")->Child.Window, PLATEM_SETSEL, 3, 3);
    step = 0;
    PlatInput_Button(PlatButton::Left, true, x, y);
    Run();
    PlatInput_Button(PlatButton::Left, false, x, y);
    Run();
    EXPECT_EQ(step, *clip ? 1 : 2);  // the menu showed; Paste ended it only with text to paste
    EXPECT_EQ(Text(u"long"), *clip ? "abcZ" : "abc");
  }
  (void)Timer_Stop(t);
}
#ifndef VELMORA_AUDIO_NO_SDL
// The same field in SDL's window (its dummy driver here), with SDL's
// clipboard behind cut and paste.
class EditBoxSdlTest : public EditBoxTest {
 protected:
  void SetUp() override { Begin(false); }
};

TEST_F(EditBoxSdlTest, AFieldInSdlsWindowTakesTypingAndTheClipboard) {
  if (PlatScreen_Backend() != PlatScreenBackend::Window)
    GTEST_SKIP() << "this process's screen was chosen headless by an earlier test";
  Focus(u"long");
  Type(u"typed<S><H></S><^X>");
  EXPECT_EQ(Text(u"long"), "");
  char16_t clip[16] = {};
  PlatShell_GetClipboard(clip, 16);
  EXPECT_EQ(Narrow(clip), "typed");
  Type(u"<^V> again");
  EXPECT_EQ(Text(u"long"), "typed again");
  (void)Screen("sdl_edit_box");
}
#endif

}  // namespace
}  // namespace nativetest
