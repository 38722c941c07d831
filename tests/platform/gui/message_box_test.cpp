// The message box on the headless screen: the shell's message goes to
// standard error and, where the thread shows windows, into a top-most box
// with the title, the text (wrapped to the screen) and an OK button, drawn
// over the windows; OK (clicked, Enter, the title bar's box) closes it and
// the windows beneath repaint. Without windows, or from a thread that
// shows none, only standard error has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/os/device_profile.h"
#include "platform/gui/gdi.h"
#include "platform/gui/message_box.h"
#include "platform/gui/screen.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"
#include "tests/platform/manual_clock.h"
#include "tests/support/isolation.h"

namespace {

constexpr uint32_t kOwnerColor = 0x00336699;  // 0x00BBGGRR

intptr_t OwnerProc(PlatWindow* w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == PLATWM_PAINT) {
    PlatPaint paint{};
    if (PlatDc* dc = PlatWin_BeginPaint(w, &paint)) {
      PlatRect c{};
      (void)PlatWin_GetClientRect(w, &c);
      (void)PlatGdi_FillRect(dc, 0, 0, c.Right, c.Bottom, kOwnerColor);
      PlatWin_EndPaint(w, &paint);
    }
    return 0;
  }
  return PlatWin_DefProc(w, message, wParam, lParam);
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELMORA_SCREEN", "headless", 1);
    const std::string path = testsupport::TempPath("box.device");
    ASSERT_TRUE(testsupport::WriteFile(path, "screen = 320x240x32\n"));
    setenv("VELMORA_DEVICE", path.c_str(), 1);
    PlatDevice_Load();
    PlatWin_ResetForTests();
    const PlatWindowClass cls{u"Owner", 0, OwnerProc, PLATCURSOR_ARROW};
    ASSERT_TRUE(PlatWin_RegisterClass(&cls));
  }
  void TearDown() override {
    PlatWin_ResetForTests();
    unsetenv("VELMORA_DEVICE");
    PlatDevice_Load();
  }
  PlatWindow* ShowOwner() {
    PlatWindow* w = PlatWin_Create(0, u"Owner", u"", PLATWS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr);
    EXPECT_NE(w, nullptr);
    (void)PlatMsg_Pump();
    return w;
  }
  static std::string Text(PlatWindow* box) {
    char16_t text[512] = {};
    if (!PlatMsgBox_GetText(box, text, 512)) return "(no box)";
    std::string s;
    for (const char16_t* t = text; *t; ++t) s += static_cast<char>(*t);
    return s;
  }
  // The box's OK button's centre on the screen.
  static void ButtonCentre(PlatWindow* box, int32_t* x, int32_t* y) {
    PlatRect b{};
    ASSERT_TRUE(PlatMsgBox_GetButtonRect(box, &b));
    *x = (b.Left + b.Right) / 2;
    *y = (b.Top + b.Bottom) / 2;
    ASSERT_TRUE(PlatWin_ClientToScreen(box, x, y));
  }

  testsupport::ManualClock clock_{1000};
};

TEST_F(MessageBoxTest, AMessageShowsInABoxOverTheWindowsUntilOk) {
  PlatWindow* owner = ShowOwner();
  testing::internal::CaptureStderr();
  PlatShell_MessageBox(u"Error", u"\\media\\gone.mp4\nFile not found!", 0);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("Error: \\media\\gone.mp4\nFile not found!"), std::string::npos) << logged;
  PlatWindow* box = PlatWin_Find(PLATMSGBOX_CLASS, nullptr);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(PlatWin_GetActive(), box);
  EXPECT_FALSE(PlatWin_IsEnabled(owner)) << "held off while the box stands";
  EXPECT_EQ(PlatWin_SetActive(owner), nullptr);
  EXPECT_TRUE(PlatWin_GetExStyle(box) & PLATWS_EX_TOPMOST);
  char16_t title[32] = {};
  (void)PlatWin_GetText(box, title, 32);
  EXPECT_EQ(std::u16string(title), u"Error");
  EXPECT_EQ(Text(box), "\\media\\gone.mp4\nFile not found!");
  (void)PlatMsg_Pump();

  // Drawn over the window: the box's face, its button's edge and its text.
  PlatRect frame{};
  ASSERT_TRUE(PlatWin_GetRect(box, &frame));
  EXPECT_GT(frame.Left, 0);
  EXPECT_LT(frame.Right, 320);
  int32_t x = 0, y = 0;
  ButtonCentre(box, &x, &y);
  EXPECT_EQ(PlatScreen_GetPixel(x - 35, y), 0x00804000u);  // the button's edge
  int32_t face = 0, dark = 0;
  for (int32_t py = frame.Top + 30; py < y - 20; ++py)
    for (int32_t px = frame.Left + 4; px < frame.Right - 4; ++px) {
      const uint32_t p = PlatScreen_GetPixel(px, py);
      face += p == 0x00F0F0F0;
      dark += (p & 0xFF) < 0x80;
    }
  EXPECT_GT(face, 1000);
  EXPECT_GT(dark, 20) << "the text";

  // Enter closes it; the window repaints where it was.
  PlatInput_Key(PLATVK_RETURN, true);
  PlatInput_Key(PLATVK_RETURN, false);
  (void)PlatMsg_Pump();
  EXPECT_FALSE(PlatWin_IsWindow(box));
  EXPECT_EQ(PlatScreen_GetPixel(x, y), kOwnerColor);
  EXPECT_TRUE(PlatWin_IsEnabled(owner));
  EXPECT_EQ(PlatWin_GetActive(), owner);
}

TEST_F(MessageBoxTest, BoxesStackAndCloseByTheirButtonOrTitleBar) {
  ShowOwner();
  PlatShell_MessageBox(u"Error", u"first", 0);
  PlatShell_MessageBox(u"Error", u"second", 0);
  PlatWindow* tops[8];
  ASSERT_GE(PlatWin_GetTopLevels(tops, 8), 3u);
  PlatWindow* second = tops[0];
  PlatWindow* first = tops[1];
  EXPECT_EQ(Text(second), "second");
  EXPECT_EQ(Text(first), "first");
  PlatRect a{}, b{};
  ASSERT_TRUE(PlatWin_GetRect(first, &a));
  ASSERT_TRUE(PlatWin_GetRect(second, &b));
  EXPECT_GT(b.Left, a.Left);  // the second does not hide the first
  EXPECT_GT(b.Top, a.Top);
  (void)PlatMsg_Pump();
  int32_t x = 0, y = 0;
  ButtonCentre(second, &x, &y);
  PlatInput_Button(PlatButton::Left, true, x, y);
  PlatInput_Button(PlatButton::Left, false, x, y);
  (void)PlatMsg_Pump();
  EXPECT_FALSE(PlatWin_IsWindow(second));
  ASSERT_TRUE(PlatWin_IsWindow(first));
  (void)PlatWin_Send(first, PLATWM_CLOSE, 0, 0);  // the title bar's close box
  EXPECT_FALSE(PlatWin_IsWindow(first));
}

TEST_F(MessageBoxTest, ALongTextWrapsWithinTheScreen) {
  ShowOwner();
  const std::u16string word = u"http://example.com/a/very/long/path/without/any/space/in/it/at/all.mp4";
  PlatShell_MessageBox(u"Error", (u"Could not open " + word + u" because the server does not allow seeking").c_str(),
                       0);
  PlatWindow* box = PlatWin_Find(PLATMSGBOX_CLASS, nullptr);
  ASSERT_NE(box, nullptr);
  PlatRect frame{};
  ASSERT_TRUE(PlatWin_GetRect(box, &frame));
  EXPECT_GE(frame.Left, 0);
  EXPECT_LE(frame.Right, 320);
  const std::string text = Text(box);
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 2) << text;
  // Lines break between words, and inside a word too long for a line
  // (where depends on the font's widths).
  std::string spaced, tight;
  for (char c : text) {
    spaced += c == '\n' ? ' ' : c;
    if (c != '\n') tight += c;
  }
  for (const char* part : {"Could not open", "all.mp4", "does not allow seeking"})
    EXPECT_TRUE(spaced.find(part) != std::string::npos || tight.find(part) != std::string::npos) << text;
}

TEST_F(MessageBoxTest, WithoutWindowsOnTheThreadOnlyStandardErrorHasIt) {
  testing::internal::CaptureStderr();
  PlatShell_MessageBox(u"Error", u"no windows yet", 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no windows yet"), std::string::npos);
  EXPECT_EQ(PlatWin_Find(PLATMSGBOX_CLASS, nullptr), nullptr);
  ShowOwner();
  std::thread([] { PlatShell_MessageBox(u"Error", u"from another thread", 0); }).join();
  EXPECT_EQ(PlatWin_Find(PLATMSGBOX_CLASS, nullptr), nullptr);
}

}  // namespace
