#include "framework/context/advanced.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/context/config.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "tests/framework/context/platform_fixture.h"
#include "tests/framework/device/device_fixture.h"

namespace platform_test {
namespace {

using device_test::HomeFile;
using device_test::UseProfile;
using device_test::UseProfileWith;

// Shared by the tests here because the listener is a plain function registered with a null
// argument; StartListening zeroes it, so counts start from that call.
int g_changes;
int CountChange(void*) {
  ++g_changes;
  return 0;
}

class AdvancedTest : public PlatformTest {
 protected:
  // Looked up on each call instead of being kept, since Destroy followed by a new Start leaves an
  // earlier pointer stale.
  Node* Advanced() { return Singleton(FOURCC("ADVP")); }
  AdvancedSettings* settings() { return reinterpret_cast<AdvancedSettings*>(Advanced()); }
  // Needs a started context, as the listener is attached to the node itself. A restart therefore
  // needs another call.
  void StartListening() {
    g_changes = 0;
    Node_AddListener(Advanced(), ADVP_CHANGED, CountChange, nullptr);
  }
  bool Shown(uint32_t id) { return Node_Meta(Advanced(), id, META_TYPE) & TFLAG_SETTING; }
};

TEST_F(AdvancedTest, ReadableThroughTheContextOnceItExists) {
  Create();
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_DROP_TOL), 0);
  Destroy();
  Start();
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_DROP_TOL), 901);
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_SKIP_TOL), 11468);
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_PAUSE_ON_CALL), 1);
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_RESUME_AFTER_CALL), 1);
  EXPECT_EQ(Context_GetAdvanced(context_, 0x999), 0);  // no such setting
}

TEST_F(AdvancedTest, DefaultsFollowTheDevice) {
  struct Case {
    const char* Profile;
    bool SysVol, OldShell, KeyDir;
  } cases[] = {
      {"pocketpc-2003", true, false, true},
      {"pocketpc-phone", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Profile);
    UseProfile(c.Profile);
    Start();
    EXPECT_EQ(Context_GetAdvanced(context_, ADVP_SYSTEM_VOLUME), c.SysVol);
    EXPECT_EQ(Context_GetAdvanced(context_, ADVP_OLD_SHELL), c.OldShell);
    EXPECT_EQ(Context_GetAdvanced(context_, ADVP_KEY_DIR), c.KeyDir);
    // On this host no ARM capability is set: lookup tables are preferred.
    EXPECT_EQ(Context_GetAdvanced(context_, ADVP_LOOKUP), 1);
    EXPECT_EQ(Context_GetAdvanced(context_, ADVP_WIDCOMM_DLL), 0);
  }
  // Same profile as the first case with one key overridden, so the work area alone turns OldShell
  // from 0 to 1.
  UseProfileWith("pocketpc-2003", "workarea_top = 0");
  Start();
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_OLD_SHELL), 1);
}

TEST_F(AdvancedTest, SettingsShownOnlyWhereTheyMatter) {
  // OldShell from 4.21 on a Pocket PC; HomeScr on Smartphones.
  UseProfile("pocketpc-2003");
  Start();
  EXPECT_FALSE(Shown(ADVP_OLD_SHELL));
  EXPECT_FALSE(Shown(ADVP_HOMESCR));
  EXPECT_FALSE(Shown(ADVP_WIDCOMM_AUDIO));
  EXPECT_TRUE(Shown(ADVP_DROP_TOL));
  UseProfileWith("pocketpc-2003", "workarea_top = 0");  // the old-style shell bit
  Start();
  EXPECT_TRUE(Shown(ADVP_OLD_SHELL));
  UseProfile("pocketpc-phone");
  Start();
  EXPECT_TRUE(Shown(ADVP_OLD_SHELL));
  EXPECT_FALSE(Shown(ADVP_HOMESCR));
  UseProfile("smartphone");
  Start();
  EXPECT_TRUE(Shown(ADVP_OLD_SHELL));
  EXPECT_TRUE(Shown(ADVP_HOMESCR));
}

// The listener runs once for each value that really differs: 901 is the default and counts
// nothing, 1000 counts one.
TEST_F(AdvancedTest, ChangesNotifyAndUnchangedValuesDoNot) {
  Start();
  StartListening();
  ASSERT_EQ(Node_SetInt(Advanced(), ADVP_DROP_TOL, 901), ERR_NONE);
  EXPECT_EQ(g_changes, 0);
  ASSERT_EQ(Node_SetInt(Advanced(), ADVP_DROP_TOL, 1000), ERR_NONE);
  EXPECT_EQ(g_changes, 1);
  // A tolerance notifies listeners but leaves no mark on the platform node.
  EXPECT_EQ(platform()->ChangeFlags, 0u);
  // Values only ADVP's own Set reaches notify the same way.
  ASSERT_EQ(Node_SetBool(Advanced(), ADVP_SLOW_VIDEO, false), ERR_NONE);
  EXPECT_EQ(g_changes, 1);
  ASSERT_EQ(Node_SetBool(Advanced(), ADVP_SLOW_VIDEO, true), ERR_NONE);
  EXPECT_EQ(g_changes, 2);
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_SLOW_VIDEO), 1);
  // The A/V offset also marks the change for the player.
  ASSERT_EQ(Node_SetInt(Advanced(), ADVP_AV_OFFSET, -200), ERR_NONE);
  EXPECT_EQ(g_changes, 3);
  // Compared as a whole value, not as a bit test, so this also proves that the earlier changes set
  // no flag.
  EXPECT_EQ(platform()->ChangeFlags, PLATFORM_CHANGED_AV_OFFSET);
  // 0x39 is never stored.
  ASSERT_EQ(Node_SetInt(Advanced(), ADVP_PARAM_39, 5), ERR_NONE);
  // The write reported ERR_NONE, yet the value reads 0 and no listener ran.
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_PARAM_39), 0);
  EXPECT_EQ(g_changes, 3);
}

// Limits are 1:2 and 2:1, so 1:3 is stored as 1:2 and 3:1 as 2:1. Starting from 1:1, each case
// stores something other than the one before it, which is why four cases give exactly four
// notifications.
TEST_F(AdvancedTest, SkinZoomIsClampedToHalfAndDouble) {
  Start();
  StartListening();
  const struct {
    Fraction Given, Stored;
  } cases[] = {{{1, 3}, {1, 2}}, {{3, 1}, {2, 1}}, {{3, 4}, {3, 4}}, {{1, 2}, {1, 2}}};
  for (const auto& c : cases) {
    // Cleared each round; otherwise the flag left by the previous case would satisfy the check.
    platform()->ChangeFlags = 0;
    ASSERT_EQ(Node_Set(Advanced(), ADVP_SKIN_ZOOM, &c.Given, sizeof(Fraction)), ERR_NONE);
    EXPECT_EQ(settings()->SkinZoom.Num, c.Stored.Num);
    EXPECT_EQ(settings()->SkinZoom.Den, c.Stored.Den);
    EXPECT_EQ(platform()->ChangeFlags, PLATFORM_CHANGED_UI);
  }
  EXPECT_EQ(g_changes, 4);
  // Unchanged: no hook.
  platform()->ChangeFlags = 0;
  // Equal to what the last case stored, so neither flag nor listener may react.
  const Fraction same{1, 2};
  ASSERT_EQ(Node_Set(Advanced(), ADVP_SKIN_ZOOM, &same, sizeof(same)), ERR_NONE);
  EXPECT_EQ(platform()->ChangeFlags, 0u);
  EXPECT_EQ(g_changes, 4);
}

TEST_F(AdvancedTest, TheBluetoothLibraryIsAFactNotASetting) {
  UseProfile("pocketpc-phone");
  // The file must exist before Start, which is when the library is looked for.
  HomeFile("Windows/BtCeAvIf.dll");
  // A configuration saved with the library's audio off and the library
  // missing: the library is there now, so its audio comes on.
  ASSERT_TRUE(testsupport::WriteFile(DataFile("config.xml"),
                                     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<CONFIG>\r\n"
                                     "  <ADVP WidAud=\"0\" WidDLL=\"0\"/>\r\n</CONFIG>\r\n"));
  Start();
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_WIDCOMM_DLL), 1);
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_WIDCOMM_AUDIO), 1);
  EXPECT_TRUE(Shown(ADVP_WIDCOMM_AUDIO));
  ASSERT_EQ(Node_SetBool(Advanced(), ADVP_WIDCOMM_AUDIO, false), ERR_NONE);
  EXPECT_EQ(platform()->ChangeFlags, PLATFORM_CHANGED_UI);
  // The flag is already true, so writing it again must not bring back the audio that was just
  // switched off.
  ASSERT_EQ(Node_SetBool(Advanced(), ADVP_WIDCOMM_DLL, true), ERR_NONE);
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_WIDCOMM_AUDIO), 0);
}

// Each value differs from its default, so a setting lost on the way would show. 8192 ticks is
// exactly 0.5 s, which the three-decimal text of the file holds without rounding.
TEST_F(AdvancedTest, SettingsComeBackFromConfigXml) {
  Start();
  const Fraction zoom{3, 2};
  ASSERT_EQ(Node_Set(Advanced(), ADVP_SKIN_ZOOM, &zoom, sizeof(zoom)), ERR_NONE);
  ASSERT_EQ(Node_SetBool(Advanced(), ADVP_NO_DEBLOCK, true), ERR_NONE);
  ASSERT_EQ(Node_SetInt(Advanced(), ADVP_SKIP_TOL, 8192), ERR_NONE);
  ASSERT_EQ(Node_SetBool(Advanced(), ADVP_PAUSE_ON_CALL, false), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(plat(), PLATFORM_SAVE_CONFIG), ERR_NONE);
  Destroy();
  Start();
  EXPECT_EQ(settings()->SkinZoom.Num, 3);
  EXPECT_EQ(settings()->SkinZoom.Den, 2);
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_NO_DEBLOCK), 1);
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_SKIP_TOL), 8192);
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_PAUSE_ON_CALL), 0);
}

// A stand-in for the launcher-menu registration node.
struct ShellMenu {
  // Must stay the first member: the node pointer is cast straight to ShellMenu.
  Node Base;
  int32_t Shown;
};
const MetaEntry kShellMenuClass[] = {
    MetaClass(FOURCC("QYXR")),
    MetaSize<ShellMenu>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaType(ADVP_SHELL_MENU_TARGET, TYPE_BOOL),
    META_STORE(ADVP_SHELL_MENU_TARGET, TYPE_BOOL, ShellMenu, Shown),
    MetaEnd(FOURCC("NODE")),
};
void RegisterShellMenu(Context* context) { Class_Register(context, kShellMenuClass, nullptr); }

// Without the node behind it, the write succeeds and the setting reads 0. Once the class is
// registered during Context_Start, the same write lands in that node's field and reads back
// through ADVP.
TEST_F(AdvancedTest, LauncherMenuSettingLivesInItsOwnNode) {
  Start();
  ASSERT_EQ(Node_SetBool(Advanced(), ADVP_SHELL_MENU, true), ERR_NONE);  // no such node: nothing
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_SHELL_MENU), 0);
  Destroy();
  Create();
  ASSERT_EQ(Context_Start(context_, RegisterShellMenu), ERR_NONE);
  ASSERT_EQ(Node_SetBool(Advanced(), ADVP_SHELL_MENU, true), ERR_NONE);
  EXPECT_EQ(reinterpret_cast<ShellMenu*>(Singleton(FOURCC("QYXR")))->Shown, 1);
  EXPECT_EQ(Context_GetAdvanced(context_, ADVP_SHELL_MENU), 1);
}

}  // namespace
}  // namespace platform_test
