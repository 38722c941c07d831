// Native menus, popup menus tracked modally on the headless screen (keys
// and taps injected while the menu is up, from a timer of the owner), the
// soft-key menu bar's layouts and keys, the command bar, and the shell
// libraries as the device profile offers them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/device_profile.h"
#include "platform/gui/menu.h"
#include "platform/media/modules.h"
#include "platform/gui/screen.h"
#include "platform/media/shell_library.h"
#include "platform/gui/window.h"
#include "tests/platform/manual_clock.h"
#include "tests/support/isolation.h"

namespace {

// One message as the owner window received it, with both parameters kept unread so that a test can
// check any message kind afterwards.
struct Seen {
  uint32_t Message;
  uintptr_t WParam;
  intptr_t LParam;
};
// Grows in order of arrival and holds every message OwnerProc gets, so a test clears it just
// before the step it counts. UseDevice clears it too, because the list outlives each fixture.
std::vector<Seen> g_seen;
// Runs once, from the owner's timer 1, while a menu is being tracked.
std::function<void()> g_whileTracking;

// Records each message before acting on it, the timer's included. Timer 1 is how a test gets code
// to run inside the modal loop of a menu; everything else goes on to the default procedure.
intptr_t OwnerProc(PlatWindow* w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  g_seen.push_back({message, wParam, lParam});
  if (message == PLATWM_TIMER && wParam == 1) {
    // The timer is stopped before the callback runs, so a further tick cannot come in while the
    // callback is at work.
    PlatWin_KillTimer(w, 1);
    if (g_whileTracking) {
      // The function is moved to a local and the global emptied before the call, so messages
      // handled during the call cannot run it again and the callback may set a successor. The
      // explicit nullptr is needed because a moved-from std::function is left in an unspecified
      // state.
      auto fn = std::move(g_whileTracking);
      g_whileTracking = nullptr;
      fn();
    }
    return 0;
  }
  return PlatWin_DefProc(w, message, wParam, lParam);
}

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override { UseDevice("libraries = aygshell\n"); }
  // The variable is removed before the profile is loaded again, so the next test does not start
  // from this one's file. The callback is dropped because it may hold references to locals of a
  // test that has ended.
  void TearDown() override {
    PlatWin_ResetForTests();
    unsetenv("VELMORA_DEVICE");
    PlatDevice_Load();
    g_whileTracking = nullptr;
  }
  // Starts over on a given device: the variable must name the file before PlatDevice_Load, and the
  // class and the owner are made after the reset. A test may call it again to change devices
  // midway. It returns void because the ASSERT macros need that.
  void UseDevice(const std::string& extra) {
    setenv("VELMORA_SCREEN", "headless", 1);
    const std::string path = testsupport::TempPath("menu.device");
    ASSERT_TRUE(testsupport::WriteFile(path, "screen = 240x320x16\nworkarea_top = 26\n" + extra));
    setenv("VELMORA_DEVICE", path.c_str(), 1);
    PlatDevice_Load();
    PlatWin_ResetForTests();
    const PlatWindowClass cls{u"Owner", 0, OwnerProc, PLATCURSOR_ARROW};
    ASSERT_TRUE(PlatWin_RegisterClass(&cls));
    // The owner fills the work area exactly: it starts at row 26 and is 294 high, which ends at
    // 320, the bottom of the screen.
    owner_ = PlatWin_Create(0, u"Owner", u"", PLATWS_VISIBLE, 0, 26, 240, 294, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
    (void)PlatMsg_Pump();
    // Cleared after the pump, so the messages of creating and showing the owner do not count in a
    // test.
    g_seen.clear();
  }
  // A popup: "&Open" 11, a separator, "Gray" 12 (grayed), "Check" 13
  // (checked), "More" with "Inner" 21.
  PlatMenu* MakeMenu() {
    // The submenu is made first because its pointer is needed for the last item. The positions are
    // Open 0, the separator 1, Gray 2, Check 3 and More 4.
    PlatMenu* m = PlatMenu_CreatePopup();
    PlatMenu* sub = PlatMenu_CreatePopup();
    EXPECT_TRUE(PlatMenu_Append(sub, PLATMF_STRING, 21, u"Inner"));
    EXPECT_TRUE(PlatMenu_Append(m, PLATMF_STRING, 11, u"&Open\tCtrl+O"));
    EXPECT_TRUE(PlatMenu_Append(m, PLATMF_SEPARATOR, 0, nullptr));
    EXPECT_TRUE(PlatMenu_Append(m, PLATMF_GRAYED, 12, u"Gray"));
    EXPECT_TRUE(PlatMenu_Append(m, PLATMF_CHECKED, 13, u"Check"));
    // A popup item carries the submenu's pointer where others carry their id. The submenu then
    // belongs to the item, so callers destroy only the menu returned.
    EXPECT_TRUE(PlatMenu_Append(m, PLATMF_POPUP, reinterpret_cast<uintptr_t>(sub), u"More"));
    return m;
  }
  // Tracks with keys typed once the menu is up.
  uint32_t TrackWithKeys(PlatMenu* m, const std::vector<uint32_t>& keys, uint32_t flags = PLATTPM_RETURNCMD | PLATTPM_NONOTIFY) {
    g_whileTracking = [keys] {
      for (uint32_t k : keys) {
        PlatInput_Key(k, true);
        PlatInput_Key(k, false);
      }
    };
    // PlatMenu_Track does not return until the menu closes, so the timer has to be set first; its
    // message is handled by the tracking loop, and that is when the keys go in.
    PlatWin_SetTimer(owner_, 1, 0);
    return PlatMenu_Track(m, flags, 20, 60, owner_, nullptr);
  }
  // Gives 0 when no command came, so tests check the count of PLATWM_COMMAND first.
  uintptr_t LastCommand() {
    uintptr_t id = 0;
    for (const Seen& s : g_seen)
      if (s.Message == PLATWM_COMMAND) id = s.WParam;
    return id;
  }
  size_t Count(uint32_t message) {
    size_t n = 0;
    for (const Seen& s : g_seen) n += s.Message == message;
    return n;
  }

  // Built before SetUp and destroyed after TearDown, so it is there for as long as the fixture's
  // windows and timers are.
  testsupport::ManualClock clock_{5000};
  PlatWindow* owner_ = nullptr;
};

TEST_F(MenuTest, ItemsByPositionAndCommand) {
  PlatMenu* m = MakeMenu();
  EXPECT_EQ(PlatMenu_GetCount(m), 5);
  // The new item takes position 3, which moves Check to 4 and More to 5.
  EXPECT_TRUE(PlatMenu_Insert(m, 13, PLATMF_BYCOMMAND, 14, u"Before check"));  // before the item of id 13
  PlatMenuItem item{};
  ASSERT_TRUE(PlatMenu_GetItem(m, 3, true, &item));
  EXPECT_EQ(item.Id, 14u);
  // Enable and Check return the state the item had before, here grayed, and Check gives -1 when no
  // item has the id.
  EXPECT_EQ(PlatMenu_Enable(m, 12, PLATMF_ENABLED), static_cast<int32_t>(PLATMF_GRAYED));
  EXPECT_EQ(PlatMenu_Check(m, 21, PLATMF_CHECKED), 0);  // found in the submenu
  EXPECT_EQ(PlatMenu_Check(m, 99, PLATMF_CHECKED), -1);
  ASSERT_TRUE(PlatMenu_SetItemData(m, 0, true, 0xABC));
  EXPECT_EQ(PlatMenu_FindData(m, 0xABC), 0);
  // The pointer is taken before the item is deleted, to ask afterwards whether the submenu still
  // exists.
  PlatMenu* sub = PlatMenu_GetSubMenu(m, 5);
  ASSERT_NE(sub, nullptr);
  ASSERT_TRUE(PlatMenu_Delete(m, 5, PLATMF_BYPOSITION));
  EXPECT_FALSE(PlatMenu_IsMenu(sub));  // went with its item
  EXPECT_TRUE(PlatMenu_Destroy(m));
  EXPECT_EQ(PlatMenu_GetCount(m), -1);
}

TEST_F(MenuTest, KeysChooseSkipAndCancel) {
  struct Case {
    std::vector<uint32_t> Keys;
    uint32_t Chosen;
  };
  // In the second case Down selects Open, Down passes the separator to Gray, Return leaves the
  // menu up, Down reaches Check and Return gives 13. In the third, Up with nothing selected goes
  // to the last item, More. In the fourth, Left closes only the submenu and Escape then cancels
  // the whole menu, which gives 0.
  const Case cases[] = {
      {{PLATVK_DOWN, PLATVK_RETURN}, 11},
      {{PLATVK_DOWN, PLATVK_DOWN, PLATVK_RETURN, PLATVK_DOWN, PLATVK_RETURN}, 13},  // past the separator; gray refuses
      {{PLATVK_UP, PLATVK_RIGHT, PLATVK_RETURN}, 21},                                 // into the submenu
      {{PLATVK_UP, PLATVK_RIGHT, PLATVK_LEFT, PLATVK_ESCAPE}, 0},
      {{'O'}, 11},  // the accelerator letter
  };
  for (const Case& c : cases) {
    PlatMenu* m = MakeMenu();
    g_seen.clear();
    EXPECT_EQ(TrackWithKeys(m, c.Keys), c.Chosen) << "after " << c.Keys.size() << " keys";
    EXPECT_EQ(PlatMenu_WindowOf(m), nullptr);
    // PLATTPM_NONOTIFY holds this message back even where a case opens the submenu.
    EXPECT_EQ(Count(PLATWM_INITMENUPOPUP), 0u);
    PlatMenu_Destroy(m);
  }
}

TEST_F(MenuTest, TapsNotifyAndPlacement) {
  PlatMenu* m = MakeMenu();
  PlatRect frame{};
  // The menu has a window only while it is tracked, so its frame and item rectangles are read
  // here. Capturing by reference works because Track runs this before it returns.
  g_whileTracking = [&] {
    PlatWin_GetRect(PlatMenu_WindowOf(m), &frame);
    PlatRect item{};
    ASSERT_TRUE(PlatMenu_GetItemRect(m, 3, &item));
    PlatInput_Button(PlatButton::Left, true, item.Left + 5, item.Top + 3);
    PlatInput_Button(PlatButton::Left, false, item.Left + 5, item.Top + 3);
  };
  PlatWin_SetTimer(owner_, 1, 0);
  // Right and bottom aligned at (200, 300): the menu ends there.
  EXPECT_EQ(PlatMenu_Track(m, PLATTPM_RIGHTALIGN | PLATTPM_BOTTOMALIGN, 200, 300, owner_, nullptr), 1u);
  EXPECT_EQ(frame.Right, 200);
  EXPECT_EQ(frame.Bottom, 300);
  (void)PlatMsg_Pump();
  // Without PLATTPM_RETURNCMD the result 1 only tells that tracking succeeded; the choice itself
  // arrives as a command message.
  EXPECT_EQ(Count(PLATWM_INITMENUPOPUP), 1u);
  ASSERT_EQ(Count(PLATWM_COMMAND), 1u);
  EXPECT_EQ(LastCommand(), 13u);

  // Off the exclusion rectangle, and a tap outside cancels.
  const PlatRect exclude{0, 40, 240, 120};
  g_whileTracking = [&] {
    PlatWin_GetRect(PlatMenu_WindowOf(m), &frame);
    PlatInput_Button(PlatButton::Left, true, 5, 30);
    PlatInput_Button(PlatButton::Left, false, 5, 30);
  };
  PlatWin_SetTimer(owner_, 1, 0);
  EXPECT_EQ(PlatMenu_Track(m, PLATTPM_RETURNCMD | PLATTPM_NONOTIFY, 20, 60, owner_, &exclude), 0u);
  // The menu was asked for at row 60, inside the excluded rows 40 to 120, so it has to open below
  // them. That also leaves the tap at row 30 outside it.
  EXPECT_GE(frame.Top, exclude.Bottom);
  PlatMenu_Destroy(m);
}

TEST_F(MenuTest, SoftKeyBarLayoutsAndKeys) {
  struct Case {
    int32_t Layout;
    // One entry for each button, so its size is also the number of buttons expected.
    std::vector<bool> Popups;
  };
  const Case cases[] = {
      {PLATBAR_SOFTKEYS, {false, false}},
      {PLATBAR_SOFTKEYS_LEFT_POPUP, {true, false}},
      {PLATBAR_SOFTKEYS_RIGHT_POPUP, {false, true}},
      {PLATBAR_SOFTKEYS_BOTH_POPUP, {true, true}},
      {PLATBAR_EIGHT_ITEMS, std::vector<bool>(8, true)},
  };
  for (const Case& c : cases) {
    PlatMenuBarInfo info{sizeof(PlatMenuBarInfo), owner_, 0, c.Layout, nullptr, 0, nullptr};
    ASSERT_TRUE(PlatBar_CreateMenuBar(&info));
    ASSERT_EQ(PlatBar_ButtonCount(info.Bar), static_cast<int32_t>(c.Popups.size()));
    EXPECT_EQ(PlatBar_GetLayout(info.Bar), c.Layout);
    for (size_t n = 0; n < c.Popups.size(); ++n) {
      PlatBarButton b{};
      ASSERT_TRUE(PlatBar_GetButton(info.Bar, static_cast<int32_t>(n), &b));
      // Ids go up in steps of two: button 0 has PLATBAR_FIRST_ID, button 1 that plus 2, and the
      // last of eight that plus 14.
      EXPECT_EQ(b.Id, PLATBAR_FIRST_ID + 2 * n);
      EXPECT_EQ(b.Popup, c.Popups[n]);
      EXPECT_EQ(PlatBar_GetSubMenu(info.Bar, b.Id) != nullptr, c.Popups[n]);
      // The bar's menu keeps each popup at its button's position; for a plain button both sides
      // are null.
      EXPECT_EQ(PlatMenu_GetSubMenu(PlatBar_GetMenu(info.Bar), static_cast<int32_t>(n)),
                PlatBar_GetSubMenu(info.Bar, b.Id));
    }
    PlatRect r{};
    PlatWin_GetRect(info.Bar, &r);
    EXPECT_EQ(r.Bottom, 320);
    EXPECT_EQ(r.Bottom - r.Top, PLATBAR_HEIGHT);
    PlatWin_Destroy(info.Bar);
  }
  // Eight items cut to two, the second made plain; F2 presses it.
  PlatMenuBarInfo info{sizeof(PlatMenuBarInfo), owner_, 0, PLATBAR_SOFTKEYS_LEFT_POPUP, nullptr, 0, nullptr};
  ASSERT_TRUE(PlatBar_CreateMenuBar(&info));
  ASSERT_TRUE(PlatBar_SetButton(info.Bar, 1, 40200, u"Done"));
  g_seen.clear();
  PlatInput_Key(PLATVK_F2, true);
  PlatInput_Key(PLATVK_F2, false);
  (void)PlatMsg_Pump();
  ASSERT_EQ(Count(PLATWM_COMMAND), 1u);
  EXPECT_EQ(LastCommand(), 40200u);
  // The left soft key opens its popup: the owner fills it first.
  PlatMenu* popup = PlatBar_GetSubMenu(info.Bar, PLATBAR_FIRST_ID);
  PlatMenu_Append(popup, PLATMF_STRING, 1001, u"First");
  g_seen.clear();
  g_whileTracking = [] {
    PlatInput_Key(PLATVK_DOWN, true);
    PlatInput_Key(PLATVK_RETURN, true);
  };
  // Set before F1, because the popup is tracked inside the pump that handles the key.
  PlatWin_SetTimer(owner_, 1, 0);
  PlatInput_Key(PLATVK_F1, true);
  PlatInput_Key(PLATVK_F1, false);
  (void)PlatMsg_Pump();
  EXPECT_EQ(Count(PLATWM_INITMENUPOPUP), 1u);
  ASSERT_EQ(Count(PLATWM_COMMAND), 1u);
  EXPECT_EQ(LastCommand(), 1001u);
  ASSERT_TRUE(PlatBar_SetPlainButton(info.Bar, 0, 40120));
  EXPECT_EQ(PlatBar_GetSubMenu(info.Bar, 40120), nullptr);
  ASSERT_TRUE(PlatBar_DeleteButton(info.Bar, 1));
  EXPECT_EQ(PlatBar_ButtonCount(info.Bar), 1);
}

TEST_F(MenuTest, CommandBarShowsTheMenuBar) {
  PlatWindow* bar = PlatBar_CreateCommandBar(nullptr, owner_, 1000);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(PlatBar_Height(bar), PLATBAR_COMMAND_HEIGHT);
  EXPECT_EQ(PlatWin_GetParent(bar), owner_);
  PlatMenu* menuBar = PlatMenu_Create();
  PlatMenu* file = PlatMenu_CreatePopup();
  PlatMenu_Append(file, PLATMF_STRING, 1002, u"Open");
  PlatMenu_Append(menuBar, PLATMF_POPUP, reinterpret_cast<uintptr_t>(file), u"File");
  ASSERT_TRUE(PlatBar_InsertMenuBar(bar, menuBar, 0));
  ASSERT_TRUE(PlatBar_Show(bar, true));
  ASSERT_TRUE(PlatBar_AddAdornments(bar, PLATBAR_ADORN_OK));
  (void)PlatMsg_Pump();
  g_whileTracking = [] {
    PlatInput_Key(PLATVK_DOWN, true);
    PlatInput_Key(PLATVK_RETURN, true);
  };
  PlatWin_SetTimer(owner_, 1, 0);
  // The bar lies at the top of the owner, which starts at row 26, so this taps 10 rows into the
  // bar.
  PlatInput_Button(PlatButton::Left, true, 10, 26 + 10);  // on "File"
  PlatInput_Button(PlatButton::Left, false, 10, 26 + 10);
  (void)PlatMsg_Pump();
  (void)PlatMsg_Pump();
  EXPECT_EQ(Count(PLATWM_INITMENUPOPUP), 1u);
  ASSERT_EQ(Count(PLATWM_COMMAND), 1u);
  // The OK adornment at the right end.
  g_seen.clear();
  PlatInput_Button(PlatButton::Left, true, 230 - 24, 36);
  PlatInput_Button(PlatButton::Left, false, 230 - 24, 36);
  (void)PlatMsg_Pump();
  ASSERT_EQ(Count(PLATWM_COMMAND), 1u);
  EXPECT_EQ(LastCommand(), PLATID_OK);
  // The test destroys the menu bar itself; the File popup goes with it as the submenu of its item.
  PlatMenu_Destroy(menuBar);
}

TEST_F(MenuTest, ShellLibrariesFollowTheDevice) {
  // The second round resets everything through UseDevice, so no window of the first round, the
  // taskbar included, is left over.
  for (bool aygshell : {true, false}) {
    UseDevice(aygshell ? "libraries = aygshell\n" : "libraries = none\n");
    PlatModule* ayg = PlatModule_Load(PLATSHELL_AYGSHELL);
    PlatModule* core = PlatModule_Load(PLATSHELL_COREDLL);
    ASSERT_NE(core, nullptr);
    EXPECT_NE(PlatModule_GetProc(core, "SetWindowRgn"), nullptr);
    // The core library must lack these names on both devices, with or without aygshell.
    for (const char* missing : {"AllKeys", "UnregisterFunc1", "SipShowIM", "SipGetInfo"})
      EXPECT_EQ(PlatModule_GetProc(core, missing), nullptr) << missing;
    EXPECT_EQ(ayg != nullptr, aygshell);
    if (ayg) {
      EXPECT_NE(PlatModule_GetProc(ayg, "SHCreateMenuBar"), nullptr);
      auto fullScreen = reinterpret_cast<PlatSHFullScreenFn>(PlatModule_GetProc(ayg, "SHFullScreen"));
      ASSERT_NE(fullScreen, nullptr);
      PlatWindow* taskbar = PlatShell_StartTaskbar();
      ASSERT_NE(taskbar, nullptr);
      EXPECT_TRUE(PlatWin_IsVisible(taskbar));
      EXPECT_TRUE(fullScreen(owner_, PLATSHFS_HIDETASKBAR));
      EXPECT_FALSE(PlatWin_IsVisible(taskbar));
      EXPECT_TRUE(fullScreen(owner_, PLATSHFS_SHOWTASKBAR));
      EXPECT_TRUE(PlatWin_IsVisible(taskbar));
    }
    PlatRect area{};
    // The area is the same in both rounds, whether or not a taskbar was started, with its top
    // taken from the profile's workarea_top.
    PlatShell_GetWorkArea(&area);
    EXPECT_EQ(area.Top, 26);
    EXPECT_EQ(area.Bottom, 320);
    PlatModule_Free(ayg);
    PlatModule_Free(core);
  }
}

}  // namespace
