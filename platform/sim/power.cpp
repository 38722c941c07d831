/*
 * Keeps the simulated power state in one record behind a mutex: device states, held requirements,
 * event counts and idle-timer counts. The setters change the record under the lock and the getters
 * read it back the same way. The device table is empty until SimPower_Reset fills it from the
 * current device profile, so device calls made before that find nothing. The stock time-outs take
 * another path: they go straight to the registry store and leave this record alone.
 */
#include "platform/sim/power.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/os/device_profile.h"
#include "platform/os/registry_store.h"

namespace {

struct State {
  std::mutex Lock;
  std::map<std::u16string, int32_t> Devices;
  std::map<uintptr_t, std::u16string> Requirements;
  // Starts at 1 because SimPower_SetRequirement answers 0 for a refusal. SimPower_Reset leaves the
  // counter running, so a handle from before a reset cannot release a requirement taken after it.
  uintptr_t NextHandle = 1;
  std::map<std::u16string, int> Events;
  int IdleResets = 0;
  int ShellIdleResets = 0;
};
State g_state;

constexpr const char16_t* kKeyLight = u"kyl0:";
constexpr const char16_t* kBacklight = u"BKL1:";

}  // namespace

void SimPower_Reset() {
  std::lock_guard lock(g_state.Lock);
  g_state.Devices.clear();
  g_state.Devices[kBacklight] = SIMPOWER_D0;
  // On a profile without a key light the entry is left out, and calls that name it fail as for an
  // unknown device.
  if (PlatDevice_Current()->KeyLight) g_state.Devices[kKeyLight] = SIMPOWER_D0;
  g_state.Requirements.clear();
  g_state.Events.clear();
  g_state.IdleResets = 0;
  g_state.ShellIdleResets = 0;
}

bool SimPower_SetDevicePower(const char16_t* device, int32_t state) {
  std::lock_guard lock(g_state.Lock);
  // A std::u16string must not be built from a null pointer, so null is replaced before the lookup.
  auto it = g_state.Devices.find(device ? device : u"");
  if (it == g_state.Devices.end() || state < SIMPOWER_DEFAULT_STATE || state > SIMPOWER_D4) return false;
  // The default state is stored as D0, so -1 never enters the table and SimPower_GetDevicePower
  // can use it for an unknown device.
  it->second = state == SIMPOWER_DEFAULT_STATE ? SIMPOWER_D0 : state;
  return true;
}

int32_t SimPower_GetDevicePower(const char16_t* device) {
  std::lock_guard lock(g_state.Lock);
  auto it = g_state.Devices.find(device ? device : u"");
  return it == g_state.Devices.end() ? -1 : it->second;
}

uintptr_t SimPower_SetRequirement(const char16_t* device, int32_t state) {
  std::lock_guard lock(g_state.Lock);
  // The null test comes first because count builds a string from the pointer. Unlike
  // SimPower_SetDevicePower, this refuses -1: the range is 0 to 4.
  if (!device || !g_state.Devices.count(device) || state < SIMPOWER_D0 || state > SIMPOWER_D4) return 0;
  const uintptr_t handle = g_state.NextHandle++;
  g_state.Requirements[handle] = device;
  return handle;
}

bool SimPower_ReleaseRequirement(uintptr_t handle) {
  std::lock_guard lock(g_state.Lock);
  // erase answers how many entries went, so releasing one handle twice gives true, then false.
  return g_state.Requirements.erase(handle) == 1;
}

int SimPower_RequirementCount(const char16_t* device) {
  std::lock_guard lock(g_state.Lock);
  int n = 0;
  for (const auto& [handle, name] : g_state.Requirements) n += name == (device ? device : u"");
  return n;
}

void SimPower_SetEvent(const char16_t* name) {
  std::lock_guard lock(g_state.Lock);
  ++g_state.Events[name ? name : u""];
}

int SimPower_EventCount(const char16_t* name) {
  std::lock_guard lock(g_state.Lock);
  // Uses find rather than operator[], so asking about an event that was not set adds no entry.
  auto it = g_state.Events.find(name ? name : u"");
  return it == g_state.Events.end() ? 0 : it->second;
}

void SimPower_ResetIdleTimer() {
  std::lock_guard lock(g_state.Lock);
  ++g_state.IdleResets;
}

void SimPower_ResetShellIdleTimer() {
  std::lock_guard lock(g_state.Lock);
  ++g_state.ShellIdleResets;
}

int SimPower_IdleResets() {
  std::lock_guard lock(g_state.Lock);
  return g_state.IdleResets;
}

int SimPower_ShellIdleResets() {
  std::lock_guard lock(g_state.Lock);
  return g_state.ShellIdleResets;
}

void SimPower_WriteStockSettings() {
  struct Value {
    PlatRegHive Hive;
    const char16_t* Key;
    const char16_t* Name;
    uint32_t Data;
  };
  static const Value kStock[] = {
      {PlatRegHive::CurrentUser, u"ControlPanel\\ScreenSaver", u"Mode", 0},
      {PlatRegHive::CurrentUser, u"ControlPanel\\Backlight", u"BatteryTimeout", 60},
      {PlatRegHive::CurrentUser, u"ControlPanel\\Backlight", u"ACTimeout", 300},
      {PlatRegHive::CurrentUser, u"ControlPanel\\Power", u"Display", 180},
      {PlatRegHive::LocalMachine, u"ControlPanel\\Backlight", u"BatteryTimeout", 60},
      {PlatRegHive::LocalMachine, u"ControlPanel\\Backlight", u"ACTimeout", 300},
      {PlatRegHive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", u"ACUserIdle", 300},
      {PlatRegHive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", u"BattUserIdle", 60},
      {PlatRegHive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", u"ACSystemIdle", 300},
      {PlatRegHive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", u"BattSystemIdle", 120},
      {PlatRegHive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", u"ACSuspend", 0},
      {PlatRegHive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", u"BattSuspend", 300},
  };
  for (const Value& v : kStock) {
    PlatRegKey key;
    // A key that does not open is skipped and a failed write is ignored, so the remaining values
    // are still tried.
    if (PlatReg_OpenKey(v.Hive, v.Key, true, &key) == ERR_NONE) (void)PlatReg_WriteDword(&key, v.Name, v.Data);
  }
}
