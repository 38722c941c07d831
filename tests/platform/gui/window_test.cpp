// The window manager and the message queue on the headless device screen,
// with the clock driven by hand: the order in which messages come (posted
// before input, paints and timers only when nothing else waits), timers,
// z-order with owned and topmost windows, activation and focus with their
// messages, keys, text, the pointer with capture and double clicks, hot
// keys, and painting: what a window covers, uncovers and its shape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/device_profile.h"
#include "platform/gui/gdi.h"
#include "platform/gui/screen.h"
#include "platform/gui/window.h"
#include "tests/platform/manual_clock.h"
#include "tests/support/isolation.h"

namespace {

struct Seen {
  PlatWindow* Window;
  uint32_t Message;
  uintptr_t WParam;
  intptr_t LParam;
};
std::vector<Seen> g_seen;

// Every window paints its client area in the colour of its "color" prop.
intptr_t RecordingProc(PlatWindow* w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  g_seen.push_back({w, message, wParam, lParam});
  if (message == PLATWM_PAINT) {
    PlatPaint paint{};
    if (PlatDc* dc = PlatWin_BeginPaint(w, &paint)) {
      PlatRect c{};
      PlatWin_GetClientRect(w, &c);
      const auto color = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(PlatWin_GetProp(w, u"color")));
      (void)PlatGdi_FillRect(dc, 0, 0, c.Right, c.Bottom, color);
      PlatWin_EndPaint(w, &paint);
    }
    return 0;
  }
  return PlatWin_DefProc(w, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELMORA_SCREEN", "headless", 1);
    const std::string path = testsupport::TempPath("screen.device");
    ASSERT_TRUE(testsupport::WriteFile(path, "screen = 240x320x32\nworkarea_top = 26\n"));
    setenv("VELMORA_DEVICE", path.c_str(), 1);
    PlatDevice_Load();
    ASSERT_EQ(PlatScreen_Backend(), PlatScreenBackend::Headless);
    PlatWin_ResetForTests();
    const PlatWindowClass cls{u"TestWin", PLATCS_DBLCLKS, RecordingProc, PLATCURSOR_ARROW};
    ASSERT_TRUE(PlatWin_RegisterClass(&cls));
    g_seen.clear();
  }
  void TearDown() override {
    PlatWin_ResetForTests();
    unsetenv("VELMORA_DEVICE");
    PlatDevice_Load();
  }

  PlatWindow* Make(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color, PlatWindow* parent = nullptr,
                   uint32_t style = PLATWS_VISIBLE, uint32_t exStyle = 0) {
    PlatWindow* win = PlatWin_Create(exStyle, u"TestWin", u"", style, x, y, w, h, parent, nullptr);
    EXPECT_NE(win, nullptr);
    PlatWin_SetProp(win, u"color", reinterpret_cast<void*>(static_cast<uintptr_t>(color)));
    PlatWin_Invalidate(win, nullptr);
    return win;
  }
  // Messages of a kind the window got since the last Clear.
  std::vector<Seen> Got(uint32_t message, PlatWindow* w = nullptr) {
    std::vector<Seen> out;
    for (const Seen& s : g_seen)
      if (s.Message == message && (!w || s.Window == w)) out.push_back(s);
    return out;
  }
  std::vector<uint32_t> Order() {
    std::vector<uint32_t> out;
    for (const Seen& s : g_seen) out.push_back(s.Message);
    return out;
  }
  testsupport::ManualClock clock_{1000};
};

TEST_F(WindowTest, PostedMessagesComeBeforePaintsAndTimers) {
  PlatWindow* w = Make(0, 26, 240, 294, 0x0000FF);
  ASSERT_TRUE(PlatWin_SetTimer(w, 7, 0));
  std::thread poster([w] { EXPECT_TRUE(PlatMsg_Post(w, PLATWM_USER + 1, 11, 22)); });
  poster.join();
  ASSERT_TRUE(PlatMsg_Post(w, PLATWM_USER + 2, 0, 0));
  g_seen.clear();
  PlatMsg m{};
  std::vector<uint32_t> order;
  while (PlatMsg_Peek(&m, true) && order.size() < 4) {
    order.push_back(m.Message);
    (void)PlatMsg_Dispatch(&m);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{PLATWM_USER + 1, PLATWM_USER + 2, PLATWM_PAINT, PLATWM_TIMER}));
  EXPECT_EQ(Got(PLATWM_USER + 1)[0].WParam, 11u);

  PlatMsg_PostQuit(3);
  ASSERT_TRUE(PlatMsg_Post(w, PLATWM_USER + 3, 0, 0));
  ASSERT_TRUE(PlatMsg_Get(&m));
  EXPECT_EQ(m.Message, PLATWM_USER + 3u);  // posted messages first
  EXPECT_FALSE(PlatMsg_Get(&m));
  EXPECT_EQ(m.Message, PLATWM_QUIT);
  EXPECT_EQ(m.WParam, 3u);
}

TEST_F(WindowTest, TimersRunOnTheInjectableClock) {
  PlatWindow* w = Make(0, 26, 240, 294, 0);
  (void)PlatMsg_Pump();
  ASSERT_TRUE(PlatWin_SetTimer(w, 1, 1000));
  ASSERT_TRUE(PlatWin_SetTimer(w, 2, 0));
  g_seen.clear();
  (void)PlatMsg_Pump();
  ASSERT_EQ(Got(PLATWM_TIMER).size(), 1u);  // the idle timer, once a pump
  EXPECT_EQ(Got(PLATWM_TIMER)[0].WParam, 2u);
  clock_.Advance(999);
  g_seen.clear();
  (void)PlatMsg_Pump();
  EXPECT_EQ(Got(PLATWM_TIMER).size(), 1u);
  clock_.Advance(1);
  g_seen.clear();
  (void)PlatMsg_Pump();
  EXPECT_EQ(Got(PLATWM_TIMER).size(), 2u);
  // A timer killed between being taken and dispatched does not fire.
  PlatMsg m{};
  clock_.Advance(1000);
  ASSERT_TRUE(PlatWin_KillTimer(w, 2));
  ASSERT_TRUE(PlatMsg_Peek(&m, true));
  ASSERT_EQ(m.Message, PLATWM_TIMER);
  ASSERT_TRUE(PlatWin_KillTimer(w, 1));
  g_seen.clear();
  (void)PlatMsg_Dispatch(&m);
  EXPECT_TRUE(Got(PLATWM_TIMER).empty());
  EXPECT_FALSE(PlatWin_SetTimer(reinterpret_cast<PlatWindow*>(uintptr_t{12345}), 1, 10));
}

// An idle queue sleeps until its earliest timer, or without timers until a
// post or input: over ten seconds of the clock with one timer of a second
// it wakes ten times, nothing in between.
TEST_F(WindowTest, AnIdleQueueWakesOnlyForItsTimersAndPosts) {
  PlatWindow* w = Make(0, 26, 240, 294, 0);
  (void)PlatMsg_Pump();
  EXPECT_EQ(PlatMsg_IdleWait(), -1);
  ASSERT_TRUE(PlatWin_SetTimer(w, 1, 1000));
  int wakeups = 0;
  for (int64_t elapsed = 0; elapsed < 10000; ++wakeups) {
    const int64_t wait = PlatMsg_IdleWait();
    ASSERT_GT(wait, 0);
    clock_.Advance(static_cast<uint32_t>(wait));
    elapsed += wait;
    g_seen.clear();
    EXPECT_EQ(PlatMsg_Pump(), 1);
    EXPECT_EQ(Got(PLATWM_TIMER).size(), 1u);
  }
  EXPECT_EQ(wakeups, 10);
  ASSERT_TRUE(PlatWin_KillTimer(w, 1));
  EXPECT_EQ(PlatMsg_IdleWait(), -1);
  // A post of another thread ends the sleep.
  std::thread poster([w] { EXPECT_TRUE(PlatMsg_Post(w, PLATWM_USER + 5, 0, 0)); });
  PlatMsg m{};
  ASSERT_TRUE(PlatMsg_Get(&m));
  EXPECT_EQ(m.Message, PLATWM_USER + 5u);
  poster.join();
}

// The host's window took a new size: the screen takes it, a window over
// the work area stretches to it (WM_SIZE), another keeps its place, and
// everything is painted on the new surface.
TEST_F(WindowTest, AHostResizeIsANewScreenSize) {
  PlatWindow* main = Make(0, 26, 240, 294, 0x0000FF);
  PlatWindow* small = Make(10, 40, 100, 100, 0x00FF00);
  (void)PlatMsg_Pump();
  g_seen.clear();
  PlatInput_HostResize(400, 300);
  (void)PlatMsg_Pump();
  PlatScreenFormat f{};
  PlatScreen_GetFormat(&f);
  EXPECT_EQ(f.Width, 400);
  EXPECT_EQ(f.Height, 300);
  PlatRect r{};
  ASSERT_TRUE(PlatWin_GetRect(main, &r));
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.Top, 26);
  EXPECT_EQ(r.Right, 400);
  EXPECT_EQ(r.Bottom, 300);
  EXPECT_FALSE(Got(PLATWM_SIZE, main).empty());
  ASSERT_TRUE(PlatWin_GetRect(small, &r));
  EXPECT_EQ(r.Right - r.Left, 100);
  EXPECT_TRUE(Got(PLATWM_SIZE, small).empty());
  EXPECT_FALSE(Got(PLATWM_PAINT, small).empty());
  EXPECT_EQ(PlatScreen_GetPixel(399, 299), 0x0000FFu);  // the stretched window, painted
  EXPECT_EQ(PlatScreen_GetPixel(50, 60), 0x00FF00u);
}

TEST_F(WindowTest, ZOrderKeepsOwnedAndTopmostWindowsAbove) {
  PlatWindow* a = Make(0, 26, 100, 100, 0);
  PlatWindow* owned = Make(10, 36, 50, 50, 0, a);
  PlatWindow* top = Make(0, 200, 50, 50, 0, nullptr, PLATWS_VISIBLE, PLATWS_EX_TOPMOST);
  PlatWindow* b = Make(120, 26, 100, 100, 0);
  PlatWindow* list[8];
  ASSERT_EQ(PlatWin_GetTopLevels(list, 8), 4u);
  EXPECT_EQ(list[0], top);
  EXPECT_EQ(list[1], b);
  ASSERT_EQ(PlatWin_SetActive(a), b);
  PlatWin_GetTopLevels(list, 8);
  EXPECT_EQ(list[0], top);
  EXPECT_EQ(list[1], owned);  // above its owner
  EXPECT_EQ(list[2], a);
  ASSERT_TRUE(PlatWin_SetPos(b, PLATHWND_TOPMOST, 0, 0, 0, 0, PLATSWP_NOMOVE | PLATSWP_NOSIZE));
  PlatWin_GetTopLevels(list, 8);
  EXPECT_EQ(list[0], b);
  ASSERT_TRUE(PlatWin_SetPos(b, PLATHWND_NOTOPMOST, 0, 0, 0, 0, PLATSWP_NOMOVE | PLATSWP_NOSIZE));
  PlatWin_GetTopLevels(list, 8);
  EXPECT_EQ(list[0], top);
  EXPECT_EQ(list[1], b);
  EXPECT_EQ(PlatWin_GetOwner(owned), a);
  // Destroying the owner destroys what it owns.
  ASSERT_TRUE(PlatWin_Destroy(a));
  EXPECT_FALSE(PlatWin_IsWindow(owned));
  EXPECT_FALSE(PlatWin_Show(a, PLATSW_SHOW));
  EXPECT_EQ(PlatWin_GetActive(), b);
}

TEST_F(WindowTest, ActivationTellsBothWindowsAndMovesTheFocus) {
  PlatWindow* a = Make(0, 26, 100, 100, 0);
  PlatWindow* b = Make(120, 26, 100, 100, 0);
  ASSERT_EQ(PlatWin_GetActive(), b);
  ASSERT_EQ(PlatWin_GetFocus(), b);
  g_seen.clear();
  PlatWin_SetActive(a);
  ASSERT_EQ(Got(PLATWM_ACTIVATE).size(), 2u);
  EXPECT_EQ(Got(PLATWM_ACTIVATE, b)[0].WParam, PLATWA_INACTIVE);
  EXPECT_EQ(reinterpret_cast<PlatWindow*>(Got(PLATWM_ACTIVATE, b)[0].LParam), a);
  EXPECT_EQ(reinterpret_cast<PlatWindow*>(Got(PLATWM_ACTIVATE, a)[0].LParam), b);
  EXPECT_EQ(Got(PLATWM_KILLFOCUS, b).size(), 1u);
  EXPECT_EQ(Got(PLATWM_SETFOCUS, a).size(), 1u);
  EXPECT_EQ(PlatWin_GetFocus(), a);

  // A disabled window is not activated by a click; its clicks are dropped.
  PlatWin_Enable(b, false);
  g_seen.clear();
  PlatInput_Button(PlatButton::Left, true, 150, 50);
  PlatInput_Button(PlatButton::Left, false, 150, 50);
  (void)PlatMsg_Pump();
  EXPECT_EQ(PlatWin_GetActive(), a);
  EXPECT_TRUE(Got(PLATWM_LBUTTONDOWN).empty());

  // The host's focus going elsewhere is activation by another program.
  g_seen.clear();
  PlatInput_HostFocus(false);
  (void)PlatMsg_Pump();
  ASSERT_EQ(Got(PLATWM_ACTIVATE, a).size(), 1u);
  EXPECT_EQ(Got(PLATWM_ACTIVATE, a)[0].WParam, PLATWA_INACTIVE);
  EXPECT_EQ(Got(PLATWM_ACTIVATE, a)[0].LParam, 0);
  EXPECT_EQ(PlatWin_GetActive(), nullptr);
  PlatInput_HostFocus(true);
  (void)PlatMsg_Pump();
  EXPECT_EQ(PlatWin_GetActive(), a);
  EXPECT_EQ(PlatWin_GetFocus(), a);
}

TEST_F(WindowTest, KeysComeWithRepeatAndText) {
  PlatWindow* w = Make(0, 26, 240, 294, 0);
  struct Case {
    std::vector<uint32_t> Keys;  // pressed in order (high bit: release)
    const char16_t* Text;        // of the last press
    uint32_t Message;            // of the last key
    uint32_t Key;
    bool Repeat;
    std::u16string Chars;        // WM_CHAR (or WM_SYSCHAR) after translation
  };
  constexpr uint32_t up = 0x80000000;
  const Case cases[] = {
      {{'A'}, u"a", PLATWM_KEYDOWN, 'A', false, u"a"},
      {{'A', 'A'}, u"a", PLATWM_KEYDOWN, 'A', true, u"a"},
      {{PLATVK_RETURN}, nullptr, PLATWM_KEYDOWN, PLATVK_RETURN, false, u"\r"},
      {{PLATVK_CONTROL, 'C'}, nullptr, PLATWM_KEYDOWN, 'C', false, std::u16string(1, u'\x03')},
      {{PLATVK_MENU, 'X'}, u"x", PLATWM_SYSKEYDOWN, 'X', false, u"x"},
      {{PLATVK_MEDIA_PLAY}, nullptr, PLATWM_KEYDOWN, 0xB3, false, u""},
      {{0x70 | up}, nullptr, 0, 0, false, u""},  // a release never pressed here
      {{0x71, 0x71 | up}, nullptr, PLATWM_KEYUP, 0x71, false, u""},
  };
  for (const Case& c : cases) {
    g_seen.clear();
    for (size_t i = 0; i < c.Keys.size(); ++i) {
      const bool last = i + 1 == c.Keys.size();
      PlatInput_Key(c.Keys[i] & 0xFF, !(c.Keys[i] & up), last ? c.Text : nullptr);
    }
    (void)PlatMsg_Pump();
    std::vector<Seen> keys;
    std::u16string chars;
    for (const Seen& s : g_seen) {
      if (s.Message == PLATWM_CHAR || s.Message == PLATWM_SYSCHAR) chars += static_cast<char16_t>(s.WParam);
      if (s.Message >= PLATWM_KEYDOWN && s.Message <= PLATWM_SYSKEYUP && s.Message != PLATWM_CHAR &&
          s.Message != PLATWM_SYSCHAR)
        keys.push_back(s);
    }
    const std::string name = "case with key " + std::to_string(c.Keys.back() & 0xFF);
    if (!c.Message) {
      EXPECT_TRUE(keys.empty()) << name;
    } else {
      ASSERT_FALSE(keys.empty()) << name;
      EXPECT_EQ(keys.back().Message, c.Message) << name;
      EXPECT_EQ(keys.back().WParam, c.Key) << name;
      EXPECT_EQ((keys.back().LParam & PLATKEY_PREVIOUS_DOWN) != 0, c.Repeat || c.Message == PLATWM_KEYUP) << name;
    }
    EXPECT_EQ(chars, c.Chars) << name;
    EXPECT_TRUE(keys.empty() || keys.back().Window == w);
    for (uint32_t k : {PLATVK_CONTROL, PLATVK_MENU, uint32_t{'A'}, PLATVK_RETURN, uint32_t{'C'}, uint32_t{'X'},
                       PLATVK_MEDIA_PLAY})
      if (PlatWin_GetKeyState(k) < 0) PlatInput_Key(k, false);
    (void)PlatMsg_Pump();
  }
  // Text without a key (an input method) goes to the focus.
  g_seen.clear();
  PlatInput_Text(u"\u00e9t\u00e9");
  (void)PlatMsg_Pump();
  EXPECT_EQ(Got(PLATWM_CHAR).size(), 3u);
}

TEST_F(WindowTest, PointerClicksCaptureAndDoubleClicks) {
  PlatWindow* a = Make(0, 26, 240, 100, 0);
  PlatWindow* child = Make(10, 10, 50, 50, 0, a, PLATWS_CHILD | PLATWS_VISIBLE);
  (void)PlatMsg_Pump();
  g_seen.clear();
  PlatInput_Button(PlatButton::Left, true, 20, 46);  // in the child, at its (10, 10)
  PlatInput_Button(PlatButton::Left, false, 20, 46);
  clock_.Advance(PLATWIN_DOUBLE_CLICK_MS);
  PlatInput_Button(PlatButton::Left, true, 22, 47);
  PlatInput_Button(PlatButton::Left, false, 22, 47);
  clock_.Advance(PLATWIN_DOUBLE_CLICK_MS + 1);
  PlatInput_Button(PlatButton::Left, true, 22, 47);  // too late: a plain press
  (void)PlatMsg_Pump();
  ASSERT_EQ(Got(PLATWM_LBUTTONDOWN, child).size(), 2u);
  ASSERT_EQ(Got(PLATWM_LBUTTONDBLCLK, child).size(), 1u);
  EXPECT_EQ(PlatLowWord(Got(PLATWM_LBUTTONDOWN, child)[0].LParam), 10);
  EXPECT_EQ(PlatHighWord(Got(PLATWM_LBUTTONDOWN, child)[0].LParam), 10);
  EXPECT_EQ(Got(PLATWM_LBUTTONDOWN, child)[0].WParam & PLATMK_LBUTTON, PLATMK_LBUTTON);

  // With the capture, moves and the release outside go to the capture
  // window, in its client coordinates.
  PlatWin_SetCapture(child);
  g_seen.clear();
  PlatInput_PointerMove(200, 100);
  PlatInput_Button(PlatButton::Left, false, 200, 100);
  (void)PlatMsg_Pump();
  ASSERT_EQ(Got(PLATWM_MOUSEMOVE, child).size(), 1u);
  EXPECT_EQ(PlatLowWord(Got(PLATWM_MOUSEMOVE, child)[0].LParam), 190);
  EXPECT_EQ(Got(PLATWM_LBUTTONUP, child).size(), 1u);
  PlatWin_ReleaseCapture();
  // The wheel goes to the focus with the screen point and the delta.
  PlatWin_SetFocus(a);
  g_seen.clear();
  PlatInput_Wheel(5, 40, -1);
  (void)PlatMsg_Pump();
  ASSERT_EQ(Got(PLATWM_MOUSEWHEEL, a).size(), 1u);
  EXPECT_EQ(PlatHighWord(static_cast<intptr_t>(Got(PLATWM_MOUSEWHEEL, a)[0].WParam)), -120);
  EXPECT_EQ(PlatHighWord(Got(PLATWM_MOUSEWHEEL, a)[0].LParam), 40);
}

TEST_F(WindowTest, HotKeysTakeTheKeyOnPressAndRelease) {
  PlatWindow* w = Make(0, 26, 240, 294, 0);
  PlatWindow* other = Make(0, 26, 10, 10, 0);
  ASSERT_TRUE(PlatWin_RegisterHotKey(w, 1000, PLATMOD_CONTROL | PLATMOD_KEYUP, PLATVK_MEDIA_PLAY));
  EXPECT_FALSE(PlatWin_RegisterHotKey(other, 5, PLATMOD_CONTROL, PLATVK_MEDIA_PLAY));  // taken
  ASSERT_TRUE(PlatWin_RegisterHotKey(w, 1001, 0, PLATVK_MEDIA_NEXT));
  g_seen.clear();
  PlatInput_Key(PLATVK_CONTROL, true);
  PlatInput_Key(PLATVK_MEDIA_PLAY, true);
  PlatInput_Key(PLATVK_MEDIA_PLAY, false);
  PlatInput_Key(PLATVK_CONTROL, false);
  PlatInput_Key(PLATVK_MEDIA_NEXT, true);
  PlatInput_Key(PLATVK_MEDIA_NEXT, false);
  PlatInput_Key(PLATVK_MEDIA_PLAY, true);  // without Ctrl: a plain key
  (void)PlatMsg_Pump();
  const auto hot = Got(PLATWM_HOTKEY, w);
  ASSERT_EQ(hot.size(), 3u);
  EXPECT_EQ(hot[0].WParam, 1000u);
  EXPECT_EQ(hot[0].LParam, PlatMakeLong(PLATMOD_CONTROL, 0xB3));
  EXPECT_EQ(hot[1].LParam, PlatMakeLong(PLATMOD_CONTROL | PLATMOD_KEYUP, 0xB3));
  EXPECT_EQ(hot[2].WParam, 1001u);  // no release without MOD_KEYUP
  std::vector<uintptr_t> keys;
  for (const Seen& s : Got(PLATWM_KEYDOWN)) keys.push_back(s.WParam);
  EXPECT_EQ(keys, (std::vector<uintptr_t>{PLATVK_CONTROL, PLATVK_MEDIA_PLAY}));
  EXPECT_TRUE(PlatWin_UnregisterHotKey(w, 1000));
  EXPECT_TRUE(PlatWin_RegisterHotKey(other, 5, PLATMOD_CONTROL, PLATVK_MEDIA_PLAY));
}

TEST_F(WindowTest, UncoveredScreenIsRepaintedBeneath) {
  PlatWindow* back = Make(0, 0, 240, 320, 0x0000FF);
  PlatWindow* front = Make(40, 40, 100, 100, 0x00FF00);
  PlatWindow* child = Make(10, 10, 20, 20, 0xFF0000, front, PLATWS_CHILD | PLATWS_VISIBLE);
  (void)PlatMsg_Pump();
  EXPECT_EQ(PlatScreen_GetPixel(5, 5), 0x0000FFu);
  EXPECT_EQ(PlatScreen_GetPixel(45, 45), 0x00FF00u);
  EXPECT_EQ(PlatScreen_GetPixel(55, 55), 0xFF0000u);  // the parent does not paint over its child
  // The back window paints again: the front one is not painted over.
  PlatWin_Invalidate(back, nullptr);
  (void)PlatMsg_Pump();
  EXPECT_EQ(PlatScreen_GetPixel(45, 45), 0x00FF00u);
  // A shape: only its left half is the window's (drawn and hit).
  PlatRegion* shape = PlatRgn_CreateRect({0, 0, 50, 100});
  ASSERT_TRUE(PlatWin_SetRegion(front, shape, true));
  (void)PlatMsg_Pump();
  EXPECT_EQ(PlatScreen_GetPixel(45, 45), 0x00FF00u);
  EXPECT_EQ(PlatScreen_GetPixel(120, 45), 0x0000FFu);
  EXPECT_EQ(PlatWin_FromPoint(120, 45), back);
  EXPECT_EQ(PlatWin_FromPoint(55, 55), child);
  // Destroyed, its place shows the window beneath.
  ASSERT_TRUE(PlatWin_Destroy(front));
  EXPECT_FALSE(PlatWin_IsWindow(child));
  (void)PlatMsg_Pump();
  EXPECT_EQ(PlatScreen_GetPixel(45, 45), 0x0000FFu);
  // Where no window is left, the desktop colour.
  ASSERT_TRUE(PlatWin_Move(back, 0, 0, 100, 100, true));
  (void)PlatMsg_Pump();
  EXPECT_EQ(PlatScreen_GetPixel(150, 150), PLATWIN_DESKTOP_COLOR);
  EXPECT_EQ(PlatScreen_GetPixel(50, 50), 0x0000FFu);
  EXPECT_EQ(PlatGdi_LiveObjects(), 0);
}

TEST_F(WindowTest, FramesAndTheTitleBarBoxes) {
  const uint32_t style = PLATWS_VISIBLE | PLATWS_CAPTION | PLATWS_SYSMENU;
  const PlatRect frame = PlatWin_AdjustRect({0, 0, 100, 80}, style, PLATWS_EX_CAPTIONOKBTN);
  EXPECT_LT(frame.Top, frame.Left);  // the title bar is above
  PlatWindow* w = Make(20, 40, frame.Right - frame.Left, frame.Bottom - frame.Top, 0x00FF00, nullptr, style,
                       PLATWS_EX_CAPTIONOKBTN);
  PlatRect client{};
  ASSERT_TRUE(PlatWin_GetClientRect(w, &client));
  EXPECT_EQ(client.Right, 100);
  EXPECT_EQ(client.Bottom, 80);
  (void)PlatMsg_Pump();
  // Close box at the title bar's right end, OK box left of it.
  PlatRect r{};
  PlatWin_GetRect(w, &r);
  g_seen.clear();
  const int32_t y = r.Top + 10;
  PlatInput_Button(PlatButton::Left, true, r.Right - 30, y);
  PlatInput_Button(PlatButton::Left, false, r.Right - 30, y);
  (void)PlatMsg_Pump();
  ASSERT_EQ(Got(PLATWM_COMMAND, w).size(), 1u);
  EXPECT_EQ(Got(PLATWM_COMMAND, w)[0].WParam, PLATID_OK);
  // Dragging the title bar moves the window.
  PlatInput_Button(PlatButton::Left, true, r.Left + 10, y);
  PlatInput_PointerMove(r.Left + 15, y + 7);
  PlatInput_Button(PlatButton::Left, false, r.Left + 15, y + 7);
  (void)PlatMsg_Pump();
  PlatRect moved{};
  PlatWin_GetRect(w, &moved);
  EXPECT_EQ(moved.Left, r.Left + 5);
  EXPECT_EQ(moved.Top, r.Top + 7);
  ASSERT_FALSE(Got(PLATWM_MOVE, w).empty());
  PlatInput_Button(PlatButton::Left, true, moved.Right - 8, moved.Top + 10);
  PlatInput_Button(PlatButton::Left, false, moved.Right - 8, moved.Top + 10);
  (void)PlatMsg_Pump();
  EXPECT_FALSE(PlatWin_IsWindow(w));  // WM_CLOSE, then the default handling
}

// What the window is given: rows converted to 0x00RRGGBB in one pass give
// the colours PlatPixel_Read gives pixel by pixel, for every layout a
// screen can have.
TEST(ScreenPixels, RowsConvertAsSinglePixelsRead) {
  uint8_t palette[256 * 4];
  for (int i = 0; i < 256 * 4; ++i) palette[i] = static_cast<uint8_t>(i * 37 + 11);
  const struct {
    const char* Name;
    PlatPixelLayout Layout;
  } layouts[] = {
      {"5-6-5", {16, 0xf800, 0x7e0, 0x1f, nullptr}},
      {"5-5-5", {16, 0x7c00, 0x3e0, 0x1f, nullptr}},
      {"24-bit", {24, 0xff0000, 0xff00, 0xff, nullptr}},
      {"32-bit RGB", {32, 0xff0000, 0xff00, 0xff, nullptr}},
      {"32-bit BGR", {32, 0xff, 0xff00, 0xff0000, nullptr}},
      {"palette", {8, 0, 0, 0, palette}},
  };
  std::vector<uint8_t> bytes(7 * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 59 + 200);  // top bytes set too
  for (const auto& c : layouts) {
    SCOPED_TRACE(c.Name);
    const int size = c.Layout.Bits <= 8 ? 1 : c.Layout.Bits / 8;
    const int count = static_cast<int>(bytes.size()) / size;
    std::vector<uint32_t> row(count);
    PlatPixel_ToRgbRow(c.Layout, bytes.data(), row.data(), count);
    for (int i = 0; i < count; ++i) {
      const uint32_t bgr = PlatPixel_Read(c.Layout, bytes.data() + i * size);
      EXPECT_EQ(row[i], (bgr & 0xff) << 16 | (bgr & 0xff00) | (bgr >> 16 & 0xff)) << "pixel " << i;
    }
  }
}

}  // namespace
