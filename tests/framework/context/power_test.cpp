/*
 * Checks how the program keeps a device's screen on by overriding registry time-outs, and how the
 * old values come back. Each override is paired with a saved copy in the program's own settings,
 * so the tests compare a snapshot of the device values with the number of copies left. The values
 * must return when the override is switched off, when the context is destroyed, and when the next
 * context is created after a killed process. Further tests cover devices that lack a key or a
 * function, the idle timers, and the display and keyboard light. The simulated device counts the
 * events and requirements that result.
 */
#include "framework/context/power.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/context/registry.h"
#include "framework/device/device.h"
#include "platform/os/registry_store.h"
#include "platform/sim/display.h"
#include "platform/sim/power.h"
#include "tests/framework/context/platform_fixture.h"
#include "tests/framework/device/device_fixture.h"

namespace platform_test {
namespace {

using device_test::UseProfile;
using device_test::UseProfileWith;

constexpr const char16_t* kTimeouts = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";

// The overridden values: where they live and the id their saved copy has.
struct Setting {
  PlatRegHive Hive;
  const char16_t* Key;
  const char16_t* Name;
  // Looked up with class 0. The same id combined with POWER_SAVED_ABSENT marks a value that did
  // not exist before the override.
  uint32_t StoreId;
};
// The order matters: a Snapshot has one entry per row in this order, and tests use index 3 for the
// display time-out and list twelve expected values by position. The last six rows share the
// Timeouts key.
const Setting kSettings[] = {
    {PlatRegHive::CurrentUser, u"ControlPanel\\ScreenSaver", u"Mode", 0x2002},
    {PlatRegHive::CurrentUser, u"ControlPanel\\Backlight", u"BatteryTimeout", 0x2000},
    {PlatRegHive::CurrentUser, u"ControlPanel\\Backlight", u"ACTimeout", 0x2001},
    {PlatRegHive::CurrentUser, u"ControlPanel\\Power", u"Display", 0x2003},
    {PlatRegHive::LocalMachine, u"ControlPanel\\Backlight", u"BatteryTimeout", 0x200A},
    {PlatRegHive::LocalMachine, u"ControlPanel\\Backlight", u"ACTimeout", 0x200B},
    {PlatRegHive::LocalMachine, kTimeouts, u"ACUserIdle", 0x2006},
    {PlatRegHive::LocalMachine, kTimeouts, u"BattUserIdle", 0x2007},
    {PlatRegHive::LocalMachine, kTimeouts, u"ACSystemIdle", 0x2008},
    {PlatRegHive::LocalMachine, kTimeouts, u"BattSystemIdle", 0x2009},
    {PlatRegHive::LocalMachine, kTimeouts, u"ACSuspend", 0x2004},
    {PlatRegHive::LocalMachine, kTimeouts, u"BattSuspend", 0x2005},
};

std::optional<uint32_t> Value(PlatRegHive hive, const char16_t* key, const char16_t* name) {
  PlatRegKey k;
  uint32_t v;
  // A missing key and a missing value both give nullopt. Opening with false does not create the
  // key, so looking at a setting leaves the registry unchanged.
  if (PlatReg_OpenKey(hive, key, false, &k) != ERR_NONE || PlatReg_ReadDword(&k, name, &v) != ERR_NONE)
    return std::nullopt;
  return v;
}
std::optional<uint32_t> Value(const Setting& s) { return Value(s.Hive, s.Key, s.Name); }

using Snapshot = std::vector<std::optional<uint32_t>>;
Snapshot Settings() {
  Snapshot out;
  for (const Setting& s : kSettings) out.push_back(Value(s));
  return out;
}

void RemoveValue(PlatRegHive hive, const char16_t* key, const char16_t* name) {
  PlatRegKey k;
  // A failed ASSERT leaves only this helper, not the test that called it, which is also why the
  // function returns void.
  ASSERT_EQ(PlatReg_OpenKey(hive, key, false, &k), ERR_NONE);
  ASSERT_EQ(PlatReg_DeleteValue(&k, name), ERR_NONE);
}

// The number of saved copies (values and absent marks) in the program's
// registry settings.
int SavedCopies(Context* context) {
  int n = 0;
  for (const Setting& s : kSettings) {
    int32_t v;
    // Adds up the results of Reg_Read, so a found entry has to count as 1. A row holds either a
    // value or a mark, which makes twelve the total when every row is overridden.
    n += Reg_Read(context, 0, s.StoreId, &v, sizeof(v), TYPE_INT);
    n += Reg_Read(context, 0, s.StoreId | POWER_SAVED_ABSENT, &v, sizeof(v), TYPE_INT);
  }
  return n;
}

class PowerTest : public PlatformTest {
 protected:
  // The device's stock time-outs, less the user's display time-out, which
  // this device never had.
  void StockSettings() {
    SimPower_WriteStockSettings();
    RemoveValue(PlatRegHive::CurrentUser, u"ControlPanel\\Power", u"Display");
  }
};

TEST_F(PowerTest, KeepingTheScreenOnOverridesEveryTimeOutAndPutsThemBack) {
  UseProfile("pocketpc-2003");
  Create();
  StockSettings();
  const Snapshot before = Settings();
  // Guards the premise of the test: with the display time-out absent, the override has to save a
  // mark instead of a value, and restoring has to delete the entry.
  ASSERT_FALSE(before[3].has_value());
  const int events = SimPower_EventCount(u"BackLightChangeEvent");  // the start signalled too

  ASSERT_EQ(Power_KeepScreenOn(context_, true, true), ERR_NONE);
  EXPECT_TRUE(Power_IsScreenKeptOn());
  const Snapshot on = Settings();
  const uint32_t longest = 0x7FFFFFFF;
  // In row order: the screen saver mode becomes 1, the four backlight time-outs the longest value,
  // the user's display time-out 0xFFFFFFFF, and the six power time-outs 0.
  EXPECT_EQ(on, (Snapshot{1u, longest, longest, 0xFFFFFFFFu, longest, longest, 0u, 0u, 0u, 0u, 0u, 0u}));
  int32_t saved = 0;
  ASSERT_TRUE(Reg_Read(context_, 0, 0x2000, &saved, sizeof(saved), TYPE_INT));
  // Id 0x2000 belongs to the user's BatteryTimeout, so 60 is the value from before the override,
  // not the 0x7FFFFFFF now in the registry.
  EXPECT_EQ(saved, 60);
  EXPECT_EQ(SavedCopies(context_), 12);  // eleven values and one mark of a value that was not there
  EXPECT_EQ(SimPower_EventCount(u"BackLightChangeEvent"), events + 1);
  EXPECT_EQ(SimPower_EventCount(u"PowerManager/ReloadActivityTimeouts"), 1);
  EXPECT_EQ(SimPower_RequirementCount(u"BKL1:"), 1);
  EXPECT_TRUE(SimDisplay_ScreenSaverInhibited());

  // Unchanged: nothing happens.
  ASSERT_EQ(Power_KeepScreenOn(context_, true, true), ERR_NONE);
  EXPECT_EQ(SimPower_EventCount(u"BackLightChangeEvent"), events + 1);

  ASSERT_EQ(Power_KeepScreenOn(context_, true, false), ERR_NONE);
  EXPECT_FALSE(Power_IsScreenKeptOn());
  EXPECT_EQ(Settings(), before);  // the display time-out is gone again
  EXPECT_EQ(SavedCopies(context_), 0);
  EXPECT_EQ(SimPower_EventCount(u"BackLightChangeEvent"), events + 2);
  EXPECT_EQ(SimPower_RequirementCount(u"BKL1:"), 0);
  EXPECT_FALSE(SimDisplay_ScreenSaverInhibited());
}

TEST_F(PowerTest, BacklightTimeOutDependsOnTheDevice) {
  struct Case {
    const char* Profile;
    const char* Lines;
    // The value expected in the machine's ACTimeout while the override is on. The third case uses
    // the first one's profile with another oem line, and that alone changes the result from
    // 0x7FFFFFFF to 0.
    uint32_t Timeout;
  } cases[] = {
      {"pocketpc-2003", "", 0x7FFFFFFF},
      {"smartphone", "", 7199999},
      {"pocketpc-2003", "oem = Dell Axim X5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Profile);
    UseProfileWith(c.Profile, c.Lines);
    Create();
    SimPower_WriteStockSettings();
    ASSERT_EQ(Power_KeepScreenOn(context_, true, true), ERR_NONE);
    EXPECT_EQ(Value(PlatRegHive::LocalMachine, u"ControlPanel\\Backlight", u"ACTimeout"), c.Timeout);
    // Nothing switches the override off here; destroying the context brings back the stock 300. It
    // also lets the next case's profile take effect on the next Create.
    Destroy();
    EXPECT_EQ(Value(PlatRegHive::LocalMachine, u"ControlPanel\\Backlight", u"ACTimeout"), 300u);
  }
}

TEST_F(PowerTest, PowerTimeOutsNeedTheirKeyAndRequirementsTheirEntries) {
  // No power time-out key: the backlight rows alone, no reload event.
  UseProfile("pocketpc-cards");  // no power requirements either
  Create();
  SimPower_WriteStockSettings();
  PlatRegKey power;
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Power", false, &power),
            ERR_NONE);
  // The key is deleted by name through its parent, which is why the parent was opened.
  ASSERT_EQ(PlatReg_DeleteKey(&power, u"Timeouts"), ERR_NONE);
  ASSERT_EQ(Power_KeepScreenOn(context_, true, true), ERR_NONE);
  EXPECT_EQ(Value(PlatRegHive::CurrentUser, u"ControlPanel\\ScreenSaver", u"Mode"), 1u);
  EXPECT_EQ(SimPower_EventCount(u"PowerManager/ReloadActivityTimeouts"), 0);
  EXPECT_EQ(SimPower_RequirementCount(u"BKL1:"), 0);
  // Six of the twelve rows lie under the deleted key and are skipped, so six copies remain.
  EXPECT_EQ(SavedCopies(context_), 6);
}

TEST_F(PowerTest, NoLightKeepsTheDeviceSettings) {
  UseProfile("pocketpc-2003");
  Start();
  StockSettings();
  const Snapshot before = Settings();
  ASSERT_EQ(Node_SetBool(Singleton(FOURCC("ADVP")), ADVP_NOLIGHT, true), ERR_NONE);
  // The call still reports success with ADVP_NOLIGHT set; only the unchanged settings and the
  // state show that it did nothing.
  ASSERT_EQ(Power_KeepScreenOn(context_, true, true), ERR_NONE);
  EXPECT_FALSE(Power_IsScreenKeptOn());
  EXPECT_EQ(Settings(), before);
  EXPECT_EQ(SavedCopies(context_), 0);
}

TEST_F(PowerTest, ANormalStopPutsTheSettingsBack) {
  UseProfile("pocketpc-2003");
  Start();
  StockSettings();
  const Snapshot before = Settings();
  ASSERT_EQ(Power_KeepScreenOn(context_, true, true), ERR_NONE);
  // Without this check an override that never happened would pass the comparison after Destroy.
  ASSERT_NE(Settings(), before);
  Destroy();
  EXPECT_EQ(Settings(), before);
  EXPECT_FALSE(SimDisplay_ScreenSaverInhibited());
  // Reading the saved copies needs a context, and the previous one is gone.
  Create();
  EXPECT_EQ(SavedCopies(context_), 0);
}

TEST_F(PowerTest, TheNextStartPutsBackWhatACrashedRunLeftOverridden) {
  UseProfile("pocketpc-2003");
  StockSettings();
  const Snapshot before = Settings();
  // The crash has to happen in another process. The registry store outlives the child, so the
  // parent sees what the child wrote, while SIGKILL cannot be caught and leaves no chance for any
  // clean-up.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Start();
    (void)Power_KeepScreenOn(context_, true, true);
    raise(SIGKILL);  // dies with the override on
    // Reached only if the signal did not end the process. It keeps the child from running the rest
    // of the test, and the WIFSIGNALED check in the parent then fails.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Proves that the child got as far as overriding the settings before it died; otherwise the
  // comparison after Create would show nothing.
  EXPECT_EQ(Value(PlatRegHive::CurrentUser, u"ControlPanel\\Power", u"Display"), 0xFFFFFFFFu);
  EXPECT_EQ(Value(PlatRegHive::LocalMachine, kTimeouts, u"BattSuspend"), 0u);

  Create();
  EXPECT_EQ(Settings(), before);
  EXPECT_EQ(SavedCopies(context_), 0);
}

TEST_F(PowerTest, KeepAliveResetsTheIdleTimers) {
  UseProfile("smartphone");
  Start();
  Power_KeepAlive(context_);
  EXPECT_EQ(SimPower_IdleResets(), 1);
  EXPECT_EQ(SimPower_ShellIdleResets(), 1);  // HomeScr off
  ASSERT_EQ(Node_SetBool(Singleton(FOURCC("ADVP")), ADVP_HOMESCR, true), ERR_NONE);
  // The device's idle timer is reset on every call, but the shell's is left alone while HomeScr is
  // on and the screen is not being kept on.
  Power_KeepAlive(context_);
  EXPECT_EQ(SimPower_IdleResets(), 2);
  EXPECT_EQ(SimPower_ShellIdleResets(), 1);  // the home screen keeps its own time-out
  EXPECT_EQ(SimPower_EventCount(u"TIMEOUTDISPLAYOFF"), 0);
  ASSERT_EQ(Power_KeepScreenOn(context_, true, true), ERR_NONE);
  // HomeScr is still on, but keeping the screen on takes precedence: the shell timer is reset
  // again and the display event is signalled for the first time.
  Power_KeepAlive(context_);
  EXPECT_EQ(SimPower_ShellIdleResets(), 2);
  EXPECT_EQ(SimPower_EventCount(u"TIMEOUTDISPLAYOFF"), 1);
}

TEST_F(PowerTest, DisplayAndKeyLight) {
  UseProfile("pocketpc-phone");
  Create();
  ASSERT_EQ(Power_SetKeyLight(context_, false), ERR_NONE);
  EXPECT_EQ(SimPower_GetDevicePower(u"kyl0:"), SIMPOWER_D4);
  ASSERT_EQ(Power_SetDisplay(context_, false, false), ERR_NONE);
  // The program's own view and the simulated display are checked separately, since either could
  // change without the other.
  EXPECT_EQ(Power_GetDisplayState(), SIMDISPLAY_POWER_OFF);
  EXPECT_EQ(SimDisplay_PowerState(), SIMDISPLAY_POWER_OFF);
  // The Platform turns both back on when it goes.
  Destroy();
  EXPECT_EQ(Power_GetDisplayState(), SIMDISPLAY_POWER_ON);
  EXPECT_EQ(SimDisplay_PowerState(), SIMDISPLAY_POWER_ON);
  EXPECT_EQ(SimPower_GetDevicePower(u"kyl0:"), SIMPOWER_D0);

  UseProfile("pocketpc-2003");  // no keyboard light
  Create();
  EXPECT_EQ(Power_SetKeyLight(context_, false), ERR_NOT_SUPPORTED);
  // The first profile again, where the key light worked, now without the function that switches
  // it.
  UseProfileWith("pocketpc-phone", "missing = SetDevicePower");
  Create();
  EXPECT_EQ(Power_SetKeyLight(context_, false), ERR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace platform_test
