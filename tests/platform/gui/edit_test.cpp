// The edit control on the headless device screen: typed scripts (keys,
// characters, the clipboard) against the text and selection they leave,
// its styles and limit, pointer selection, the notifications and colours
// its parent gets, and the shell's tap-and-hold recognition.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/device_profile.h"
#include "platform/gui/edit.h"
#include "platform/gui/gdi.h"
#include "platform/media/modules.h"
#include "platform/gui/screen.h"
#include "platform/gui/shell.h"
#include "platform/media/shell_library.h"
#include "platform/gui/window.h"
#include "tests/platform/manual_clock.h"
#include "tests/support/isolation.h"

namespace {

// Drives the edit control through simulated keyboard and pointer input and window messages, then
// checks its text, selection, parent notifications and pixels. The fixture builds a parent window
// whose procedure records notifications and supplies colours through the globals here; each test
// puts controls under that parent. Input is queued first and takes effect when the message queue
// is pumped, so results are read only after a pump. The last test calls the shell's gesture
// recogniser directly, under a clock that moves by itself.
std::vector<uint32_t> g_notes;  // notifications the parent heard
uint32_t g_textColor = 0, g_backColor = 0;
bool g_colour = false;

// The notification code is the high 16 bits of wParam. Recording it does not end the handling: the
// message still goes to the default procedure. The colour request is answered with 1 only while
// g_colour is set, otherwise it takes the default path as well.
intptr_t ParentProc(PlatWindow* w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == PLATWM_COMMAND) g_notes.push_back(static_cast<uint32_t>(wParam >> 16));
  if (message == PLATWM_CTLCOLOREDIT && g_colour) {
    auto* dc = reinterpret_cast<PlatDc*>(wParam);
    (void)PlatGdi_SetTextColor(dc, g_textColor);
    (void)PlatGdi_SetBkColor(dc, g_backColor);
    return 1;
  }
  return PlatWin_DefProc(w, message, wParam, lParam);
}

class EditTest : public ::testing::Test {
 protected:
  // The order matters: the profile file and both environment variables must be in place before the
  // device is loaded, and the windowing state is reset before the classes are registered.
  void SetUp() override {
    setenv("VELMORA_SCREEN", "headless", 1);
    const std::string path = testsupport::TempPath("edit.device");
    // The parent created below covers this 240x320 screen exactly, so its coordinates are screen
    // coordinates too. The library entry is there for the tap-and-hold test, which loads that
    // module.
    ASSERT_TRUE(testsupport::WriteFile(path, "screen = 240x320x32\nlibraries = aygshell\n"));
    setenv("VELMORA_DEVICE", path.c_str(), 1);
    PlatDevice_Load();
    PlatWin_ResetForTests();
    const PlatWindowClass cls{u"EditParent", 0, ParentProc, PLATCURSOR_ARROW};
    ASSERT_TRUE(PlatWin_RegisterClass(&cls));
    ASSERT_TRUE(PlatEdit_RegisterClass());
    parent_ = PlatWin_Create(0, u"EditParent", u"", PLATWS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    (void)PlatShell_SetClipboard(u"");
    // The globals outlive a fixture object, so they are cleared for each test, after the parent
    // exists. The two colours may keep old values because they are read only while g_colour is
    // set.
    g_notes.clear();
    g_colour = false;
  }
  void TearDown() override {
    (void)PlatWin_Destroy(parent_);  // the controls free their state
    PlatWin_ResetForTests();
    // Loading again without the variable keeps this test's profile from staying in force for later
    // tests in the process.
    unsetenv("VELMORA_DEVICE");
    PlatDevice_Load();
  }

  // Places the control at (10, top), 24 high, and gives it the focus, so a following Type goes to
  // it. The pump delivers what creation and the focus change left queued.
  PlatWindow* MakeEdit(uint32_t style, int32_t limit = 0, int32_t width = 200, int32_t top = 10) {
    PlatWindow* e = PlatWin_Create(PLATWS_EX_CLIENTEDGE, PLATEDIT_CLASS, u"",
                                   PLATWS_CHILD | PLATWS_VISIBLE | style, 10, top, width, 24, parent_, nullptr);
    // A non-fatal check, because the fatal ASSERT form cannot be used in a function that returns a
    // value.
    EXPECT_NE(e, nullptr);
    // Zero leaves the control's own default in place; sent as a message, a zero would instead ask
    // for the maximum.
    if (limit) (void)PlatWin_Send(e, PLATEM_LIMITTEXT, static_cast<uintptr_t>(limit), 0);
    (void)PlatWin_SetFocus(e);
    (void)PlatMsg_Pump();
    return e;
  }

  // Types a script: plain characters as text; <L> <R> <H> <E> <D> Left,
  // Right, Home, End, Delete; <B> Backspace; <S> and </S> press and
  // release Shift; <^X> Ctrl with a letter.
  static void Type(const std::u16string& script) {
    // Everything is queued here and handled by the single pump after the loop. A tag must be
    // closed, and a literal '<' cannot be typed.
    for (size_t i = 0; i < script.size(); ++i) {
      if (script[i] != u'<') {
        const char16_t one[2] = {script[i], 0};
        PlatInput_Text(one);
        continue;
      }
      // For "<^C>" starting at i = 0, end is 3 and the tag is the two characters "^C"; i moves to
      // the '>' and the loop's increment steps past it.
      const size_t end = script.find(u'>', i);
      const std::u16string tag = script.substr(i + 1, end - i - 1);
      i = end;
      auto press = [](uint32_t key) {
        PlatInput_Key(key, true);
        PlatInput_Key(key, false);
      };
      if (tag == u"L") press(PLATVK_LEFT);
      else if (tag == u"R") press(PLATVK_RIGHT);
      else if (tag == u"H") press(PLATVK_HOME);
      else if (tag == u"E") press(PLATVK_END);
      else if (tag == u"D") press(PLATVK_DELETE);
      else if (tag == u"B") press(PLATVK_BACK);
      else if (tag == u"S") PlatInput_Key(PLATVK_SHIFT, true);
      else if (tag == u"/S") PlatInput_Key(PLATVK_SHIFT, false);
      else if (tag[0] == u'^') {
        // The letter itself serves as the key code, so scripts write it as a capital. Control is
        // held around the whole press and released after it.
        PlatInput_Key(PLATVK_CONTROL, true);
        press(tag[1]);
        PlatInput_Key(PLATVK_CONTROL, false);
      }
    }
    (void)PlatMsg_Pump();
  }

  static std::u16string Text(PlatWindow* e) {
    // Room for 1023 characters and the terminator; zeroed, so it reads as an empty string if
    // nothing is copied in.
    char16_t buffer[1024] = {};
    (void)PlatWin_Send(e, PLATWM_GETTEXT, 1024, reinterpret_cast<intptr_t>(buffer));
    return buffer;
  }
  // The control writes both ends through the pointers passed in the message. Equal values mean a
  // bare caret with nothing selected.
  static std::pair<uint32_t, uint32_t> Selection(PlatWindow* e) {
    uint32_t start = 0, end = 0;
    (void)PlatWin_Send(e, PLATEM_GETSEL, reinterpret_cast<uintptr_t>(&start), reinterpret_cast<intptr_t>(&end));
    return {start, end};
  }

  PlatWindow* parent_ = nullptr;
  // Built before SetUp and destroyed after TearDown, so it outlives the windows made in between.
  testsupport::ManualClock clock_{10000};
};

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

TEST_F(EditTest, ScriptsLeaveTheirTextAndSelection) {
  struct Case {
    const char* Name;
    // Zero also picks the narrow control in the loop below.
    uint32_t Style;
    int32_t Limit;
    const char16_t* Clipboard;  // NULL: left empty
    const char16_t* Script;
    // NULL when the exact result is not fixed; then only the length is bounded and SelStart and
    // SelEnd are ignored.
    const char16_t* Text;
    uint32_t SelStart, SelEnd;
  };
  // Some results worth tracing. In "left collapses", Shift+Left twice selects 3 to 5, and the
  // plain Left goes to 3, the selection's start, not one further. In "undo of undo", Backspace
  // leaves "a", the first undo restores "ab" and the second returns to "a". In the first-line
  // paste, "9" plus "123" reaches the limit of 4, so the second paste adds nothing. A numeric
  // control drops just the letter from typed "1a2", but refuses a pasted "1a" whole.
  const Case cases[] = {
      {"typing", PLATES_AUTOHSCROLL, 0, nullptr, u"hello", u"hello", 5, 5},
      {"backspace after moving", PLATES_AUTOHSCROLL, 0, nullptr, u"abc<L><L><B>X", u"Xbc", 1, 1},
      {"delete at home", PLATES_AUTOHSCROLL, 0, nullptr, u"abc<H><D>", u"bc", 0, 0},
      {"typing over a selection", PLATES_AUTOHSCROLL, 0, nullptr, u"hello<H><S><R><R></S>J", u"Jllo", 1, 1},
      {"shift+end selects", PLATES_AUTOHSCROLL, 0, nullptr, u"hello<L><L><S><E></S>", u"hello", 3, 5},
      {"left collapses a selection", PLATES_AUTOHSCROLL, 0, nullptr, u"hello<S><L><L></S><L>", u"hello", 3, 3},
      {"limit", PLATES_AUTOHSCROLL, 3, nullptr, u"abcd", u"abc", 3, 3},
      {"numeric refuses letters", PLATES_AUTOHSCROLL | PLATES_NUMBER, 0, nullptr, u"1a2", u"12", 2, 2},
      {"upper case", PLATES_AUTOHSCROLL | PLATES_UPPERCASE, 0, nullptr, u"ab\u00e9z1", u"AB\u00c9Z1", 5, 5},
      {"a typed run undoes at once", PLATES_AUTOHSCROLL, 0, nullptr, u"abc<^Z>", u"", 0, 0},
      {"undo of undo", PLATES_AUTOHSCROLL, 0, nullptr, u"ab<B><^Z><^Z>", u"a", 1, 1},
      {"copy and paste", PLATES_AUTOHSCROLL, 0, nullptr, u"hello<H><S><E></S><^C><E><^V>", u"hellohello", 10, 10},
      {"cut and paste", PLATES_AUTOHSCROLL, 0, nullptr, u"hello<H><S><R><R></S><^X><E><^V>", u"llohe", 5, 5},
      {"undo a paste", PLATES_AUTOHSCROLL, 0, u"xyz", u"ab<^V><^Z>", u"ab", 2, 2},
      {"paste: the first line, to the limit", PLATES_AUTOHSCROLL | PLATES_NUMBER, 4, u"123\r\n456", u"9<^V><^V>",
       u"9123", 4, 4},
      {"paste: numeric refuses letters", PLATES_AUTOHSCROLL | PLATES_NUMBER, 0, u"1a", u"9<^V>", u"9", 1, 1},
      {"paste: upper case", PLATES_AUTOHSCROLL | PLATES_UPPERCASE, 0, u"abc", u"<^V>", u"ABC", 3, 3},
      {"without scrolling what does not fit is refused", 0, 0, nullptr, u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
       nullptr, 0, 0},
      {"enter, tab and escape are not text", PLATES_AUTOHSCROLL, 0, nullptr, u"a\r\t\x1b", u"a", 1, 1},
  };
  // Each case has a fresh control and sets the clipboard itself, so text copied by an earlier case
  // cannot be pasted by a later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    (void)PlatShell_SetClipboard(c.Clipboard ? c.Clipboard : u"");
    PlatWindow* e = MakeEdit(c.Style, c.Limit, c.Style ? 200 : 60);
    Type(c.Script);
    if (!c.Text) {
      // Fewer than typed, but as many as fit.
      const std::u16string t = Text(e);
      // The exact count depends on glyph widths, so only the bounds are checked: something was
      // accepted, but not all 30 letters.
      EXPECT_GT(t.size(), 0u);
      EXPECT_LT(t.size(), 30u);
    } else {
      EXPECT_EQ(Narrow(Text(e)), Narrow(c.Text));
      EXPECT_EQ(Selection(e), std::make_pair(c.SelStart, c.SelEnd));
    }
    (void)PlatWin_Destroy(e);
  }
}

TEST_F(EditTest, MessagesReachTheTextSelectionAndLimit) {
  PlatWindow* e = MakeEdit(PLATES_AUTOHSCROLL);
  EXPECT_EQ(PlatWin_Send(e, PLATWM_SETTEXT, 0, reinterpret_cast<intptr_t>(u"velmora")), 1);
  EXPECT_EQ(PlatWin_Send(e, PLATWM_GETTEXTLENGTH, 0, 0), 7);
  char16_t title[16] = {};
  (void)PlatWin_GetText(e, title, 16);  // the title mirrors the text
  EXPECT_EQ(std::u16string(title), u"velmora");
  char16_t small[4] = {};
  // The size counts the terminator, so four units hold "vel", and the answer is the 3 characters
  // copied.
  EXPECT_EQ(PlatWin_Send(e, PLATWM_GETTEXT, 4, reinterpret_cast<intptr_t>(small)), 3);
  EXPECT_EQ(std::u16string(small), u"vel");
  EXPECT_EQ(PlatWin_Send(e, PLATEM_CANUNDO, 0, 0), 0);  // a set text is no change to undo
  (void)PlatWin_Send(e, PLATEM_SETSEL, 0, -1);
  // An end of -1 stands for the end of the text, here 7.
  EXPECT_EQ(Selection(e), std::make_pair(0u, 7u));
  // Both pointers may be null; the range then comes back packed in the answer alone.
  EXPECT_EQ(PlatWin_Send(e, PLATEM_GETSEL, 0, 0), PlatMakeLong(0, 7));
  (void)PlatWin_Send(e, PLATEM_SETSEL, 2, 100);  // clamped
  EXPECT_EQ(Selection(e), std::make_pair(2u, 7u));
  (void)PlatWin_Send(e, PLATEM_SETSEL, static_cast<uintptr_t>(-1), 0);  // no selection; the caret stays
  EXPECT_EQ(Selection(e), std::make_pair(7u, 7u));
  (void)PlatWin_Send(e, PLATEM_LIMITTEXT, 0, 0);
  // A limit of zero means the maximum, and the larger request below, 1048576, is cut to the same
  // value.
  EXPECT_EQ(PlatWin_Send(e, PLATEM_GETLIMITTEXT, 0, 0), PLATEDIT_MAX_LIMIT);
  (void)PlatWin_Send(e, PLATEM_LIMITTEXT, 1u << 20, 0);
  EXPECT_EQ(PlatWin_Send(e, PLATEM_GETLIMITTEXT, 0, 0), PLATEDIT_MAX_LIMIT);
  EXPECT_EQ(PlatWin_Send(e, PLATEM_SYMBOLS, 0, reinterpret_cast<intptr_t>(u"./:-1")), 0);
  EXPECT_EQ(Narrow(Text(e)), "velmora");
  // Subclassing: the replacing procedure sees the messages and hands them on.
  static PlatWndProc previous = nullptr;
  // Static, because only a lambda without captures converts to a plain window procedure. The
  // previous procedure is known only once PlatWin_SetProc returns, so no message may reach the
  // control before then.
  static int seen = 0;
  previous = PlatWin_SetProc(e, [](PlatWindow* w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
    if (m == PLATWM_CHAR) ++seen;
    return previous(w, m, wp, lp);
  });
  ASSERT_NE(previous, nullptr);
  Type(u"!");
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(Narrow(Text(e)), "velmora!");
}

TEST_F(EditTest, TheParentHearsFocusChangesAndPaintsItsColours) {
  // Set before the control is created, so its first painting already gets the test's colours.
  g_colour = true;
  g_textColor = 0x000000FF;
  g_backColor = 0x00FF0000;
  PlatWindow* e = MakeEdit(PLATES_AUTOHSCROLL);
  PlatWindow* other = MakeEdit(PLATES_AUTOHSCROLL, 0, 200, 50);  // takes the focus
  (void)PlatWin_SetFocus(e);
  Type(u"ab");
  // In order: the first control gains the focus; creating the second takes it away and gains it
  // there; the explicit focus call swaps them back; then each of the two typed letters reports one
  // change.
  EXPECT_EQ(g_notes, (std::vector<uint32_t>{PLATEN_SETFOCUS, PLATEN_KILLFOCUS, PLATEN_SETFOCUS, PLATEN_KILLFOCUS,
                                            PLATEN_SETFOCUS, PLATEN_CHANGE, PLATEN_CHANGE}));
  (void)PlatMsg_Pump();
  // The edge is grey, the box the parent's background, the text its colour.
  EXPECT_EQ(PlatScreen_GetPixel(10, 20), 0x00808080u);
  // Well to the right of two letters, so this pixel shows background and no glyph.
  EXPECT_EQ(PlatScreen_GetPixel(150, 20), g_backColor);
  bool text = false;
  // Glyph shapes depend on the font, so the area where the text begins is searched for one pixel
  // of exactly the text colour.
  for (int32_t x = 13; x < 21; ++x)
    for (int32_t y = 12; y < 32; ++y) text |= PlatScreen_GetPixel(x, y) == g_textColor;
  EXPECT_TRUE(text);
  (void)other;
}

TEST_F(EditTest, ThePointerPlacesTheCaretAndSelects) {
  PlatWindow* e = MakeEdit(PLATES_AUTOHSCROLL);
  (void)PlatWin_Send(e, PLATWM_SETTEXT, 0, reinterpret_cast<intptr_t>(u"one two three"));
  (void)PlatWin_SetFocus(parent_);
  // A press left of the text puts the caret at 0 and takes the focus; a
  // drag to the far right selects everything.
  PlatInput_Button(PlatButton::Left, true, 12, 20);
  PlatInput_PointerMove(205, 20);
  PlatInput_Button(PlatButton::Left, false, 205, 20);
  (void)PlatMsg_Pump();
  EXPECT_EQ(PlatWin_GetFocus(), e);
  EXPECT_EQ(Selection(e), std::make_pair(0u, 13u));
  // A double click selects a word.
  clock_.Advance(1000);
  // The clock stands still between these two clicks, so they count as a double click, while the
  // second added before them separates them from the drag. At x = 14 they hit "one", which gives 0
  // to 3 without the space.
  for (int i = 0; i < 2; ++i) {
    PlatInput_Button(PlatButton::Left, true, 14, 20);
    PlatInput_Button(PlatButton::Left, false, 14, 20);
  }
  (void)PlatMsg_Pump();
  EXPECT_EQ(Selection(e), std::make_pair(0u, 3u));
}

// A clock that moves on by 50 ms each time it is read.
struct RunningClock {
  // Raised before it is returned, so the first reading is 1050. The recogniser runs inside one
  // call during which the test cannot move the time, so the readings themselves must let the hold
  // elapse.
  uint32_t Now = 1000;
  // Holds the object's own address, so a RunningClock must stay where it was built while it is
  // installed.
  PlatClockSource Source{[](void* self) { return static_cast<RunningClock*>(self)->Now += 50; }, nullptr, this};
  RunningClock() { PlatClock_Replace(&Source); }
  ~RunningClock() { PlatClock_Replace(nullptr); }
};

TEST_F(EditTest, AHeldPressIsRecognisedAsTapAndHold) {
  PlatModule* shell = PlatModule_Load(PLATSHELL_AYGSHELL);
  ASSERT_NE(shell, nullptr);
  const auto recognise = reinterpret_cast<PlatSHRecognizeGestureFn>(PlatModule_GetProc(shell, "SHRecognizeGesture"));
  ASSERT_NE(recognise, nullptr);
  RunningClock clock;
  struct Case {
    const char* Name;
    // The press is at x = 50, so 52 is a tremble of 2 pixels that still counts as a hold, while 70
    // is 20 pixels away and ends it.
    int32_t MoveX;   // a move to (MoveX, 50) queued during the hold; 0 none
    bool Release;    // a release queued
    uint32_t Answer;
  };
  for (const Case& c : {Case{"held", 0, false, PLATSHELL_GESTURE_HOLD}, Case{"trembling", 52, false, PLATSHELL_GESTURE_HOLD},
                        Case{"released", 0, true, 0u}, Case{"moved", 70, false, 0u}}) {
    SCOPED_TRACE(c.Name);
    (void)PlatMsg_Pump();
    PlatInput_Button(PlatButton::Left, true, 50, 50);
    PlatMsg down{};
    // Takes the press off the queue, as a window handling it would have done, so that the
    // recogniser finds only the move or release queued next.
    ASSERT_TRUE(PlatMsg_Peek(&down, true));
    ASSERT_EQ(down.Message, PLATWM_LBUTTONDOWN);
    if (c.MoveX) PlatInput_PointerMove(c.MoveX, 50);
    if (c.Release) PlatInput_Button(PlatButton::Left, false, 50, 50);
    EXPECT_EQ(recognise(parent_, 50, 50), c.Answer);
    // Leaves the button up for the next case, since the held and moved cases have not released it.
    PlatInput_Button(PlatButton::Left, false, 50, 50);
    (void)PlatMsg_Pump();
  }
  // Freed only after the loop, because the recogniser's address belongs to this module.
  PlatModule_Free(shell);
}

}  // namespace
