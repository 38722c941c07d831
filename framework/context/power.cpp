/*
 * Keeps the screen lit during use, switches the display and the key light, and turns line-layer
 * call events into notifications. Power_KeepScreenOn decides the wanted state and, when it differs
 * from the last one, has ApplyState push it through the registry rows, the events, the power
 * requirement and the screen saver. Power_OverrideValue saves what it replaces in the program's
 * own store, so switching off, or Power_Restore, can put the device's settings back. Separately,
 * Phone_Monitor opens a voice line with a PhoneMonitor as callback instance, and
 * Phone_LineCallback uses that record to pair call starts with call ends.
 */
#include "framework/context/power.h"

#include <atomic>

#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/context/registry.h"
#include "framework/device/device.h"
#include "framework/object/meta.h"
#include "platform/os/device_profile.h"
#include "platform/os/registry_store.h"
#include "platform/sim/display.h"
#include "platform/sim/power.h"
#include "platform/sim/telephony.h"

// Created and deleted by Phone_Monitor and held in DeviceFacts::Phone. The open line carries a
// pointer to it, so it must outlive the line. InCall is set when a start is announced and cleared
// when the end is.
struct PhoneMonitor {
  uintptr_t Session;  // the line layer's application handle, 0 when none
  uintptr_t Line;     // 0 when no line device handles voice
  Context* Ctx;
  std::atomic<bool> InCall;
};

namespace {

// Equal to neither 0 nor 1, so the first Power_KeepScreenOn writes to the device even when the
// answer is off, which also puts back values that are still saved.
constexpr int kStateUnknown = -1;
std::atomic<int> g_keepOn{kStateUnknown};
std::atomic<int32_t> g_display{SIMDISPLAY_POWER_ON};

constexpr int32_t kNoBacklightTimeout = 0;                // Axim X5: the value that means "never"
constexpr int32_t kSmartphoneBacklightTimeout = 7199999;  // longest the Smartphone shell accepts
constexpr int32_t kLongestBacklightTimeout = 0x7FFFFFFF;

constexpr const char16_t* kBacklightDevice = u"BKL1:";
constexpr const char16_t* kKeyLightDevice = u"kyl0:";
constexpr const char16_t* kBacklightEvent = u"BackLightChangeEvent";
constexpr const char16_t* kTimeoutsEvent = u"PowerManager/ReloadActivityTimeouts";
constexpr const char16_t* kDisplayOffEvent = u"TIMEOUTDISPLAYOFF";
constexpr const char16_t* kTimeoutsKey = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";

enum class Override { One, Backlight, MinusOne, Zero };
// StoreId is where the original value is kept while the override is in force. It must be unique
// across both tables, or one row's saved value would replace another's.
struct Row {
  bool CurrentUser;
  const char16_t* Key;
  const char16_t* Value;
  uint32_t StoreId;
  Override With;
};
// The backlight rows first (the backlight event follows them), then the
// power time-outs, written only when the first of them can be opened.
constexpr Row kBacklightRows[] = {
    {true, u"ControlPanel\\ScreenSaver", u"Mode", 0x2002, Override::One},
    {true, u"ControlPanel\\Backlight", u"BatteryTimeout", 0x2000, Override::Backlight},
    {true, u"ControlPanel\\Backlight", u"ACTimeout", 0x2001, Override::Backlight},
    {true, u"ControlPanel\\Power", u"Display", 0x2003, Override::MinusOne},
    {false, u"ControlPanel\\Backlight", u"BatteryTimeout", 0x200A, Override::Backlight},
    {false, u"ControlPanel\\Backlight", u"ACTimeout", 0x200B, Override::Backlight},
};
constexpr Row kTimeoutRows[] = {
    {false, kTimeoutsKey, u"ACUserIdle", 0x2006, Override::Zero},
    {false, kTimeoutsKey, u"BattUserIdle", 0x2007, Override::Zero},
    {false, kTimeoutsKey, u"ACSystemIdle", 0x2008, Override::Zero},
    {false, kTimeoutsKey, u"BattSystemIdle", 0x2009, Override::Zero},
    {false, kTimeoutsKey, u"ACSuspend", 0x2004, Override::Zero},
    {false, kTimeoutsKey, u"BattSuspend", 0x2005, Override::Zero},
};

bool HasEntry(Context* context, PlatEntry entry) { return Device_HasEntry(Device_Of(context), static_cast<int>(entry)); }

uint32_t OverrideValue(Context* context, Override with) {
  switch (with) {
    case Override::One: return 1;
    case Override::Backlight: return static_cast<uint32_t>(Power_BacklightTimeout(context));
    case Override::MinusOne: return 0xFFFFFFFFu;
    case Override::Zero: return 0;
  }
  return 0;
}

// True means the key could be opened, not that the value was written; ApplyState relies on this
// for its probe of the time-outs key.
bool Apply(Context* context, const Row& row, bool on) {
  return Power_OverrideValue(context, row.CurrentUser, row.Key, row.Value, on, OverrideValue(context, row.With),
                             row.StoreId);
}

// Writes the state to the device (the table, the events, the backlight
// requirement, the host's screen saver).
void ApplyState(Context* context, bool on) {
  for (const Row& row : kBacklightRows) Apply(context, row, on);
  SimPower_SetEvent(kBacklightEvent);
  // All time-out rows share one key, so the first row doubles as the test for it; if it cannot be
  // opened, the other rows and the reload event are skipped.
  if (Apply(context, kTimeoutRows[0], on)) {
    for (size_t i = 1; i < std::size(kTimeoutRows); ++i) Apply(context, kTimeoutRows[i], on);
    SimPower_SetEvent(kTimeoutsEvent);
  }
  DeviceFacts* facts = Device_Of(context);
  // Both entries are required before a requirement is taken, so that one taken can also be
  // released. A nonzero BacklightRequirement means it is held, which prevents taking a second.
  if (facts && HasEntry(context, PlatEntry::SetPowerRequirement) &&
      HasEntry(context, PlatEntry::ReleasePowerRequirement)) {
    if (on && !facts->BacklightRequirement) {
      facts->BacklightRequirement = SimPower_SetRequirement(kBacklightDevice, SIMPOWER_D0);
    } else if (!on && facts->BacklightRequirement) {
      SimPower_ReleaseRequirement(facts->BacklightRequirement);
      facts->BacklightRequirement = 0;
    }
  }
  SimDisplay_InhibitScreenSaver(on);
}

}  // namespace

// The model is tested before the type, and missing device facts give the longest value.
int32_t Power_BacklightTimeout(Context* context) {
  const DeviceFacts* facts = Device_Of(context);
  if (facts && facts->Model == DEVICE_MODEL_AXIM_X5) return kNoBacklightTimeout;
  if (facts && facts->Type == DEVICE_TYPE_SMARTPHONE) return kSmartphoneBacklightTimeout;
  return kLongestBacklightTimeout;
}

// For example, with store id 0x2000 and a current value of 30, overriding saves 30 under 0x2000
// and then writes the new value; restoring writes 30 back and clears 0x2000. Overriding twice
// without a restore between would save the override as the original, so callers must alternate, as
// the g_keepOn check does for repeated calls. False is returned only when the key cannot be
// opened.
bool Power_OverrideValue(Context* context, bool currentUser, const char16_t* key, const char16_t* valueName,
                         bool override, uint32_t value, uint32_t storeId) {
  PlatRegKey open;
  if (PlatReg_OpenKey(currentUser ? PlatRegHive::CurrentUser : PlatRegHive::LocalMachine, key, false, &open) !=
      ERR_NONE)
    return false;
  const uint32_t absentId = storeId | POWER_SAVED_ABSENT;
  if (override) {
    uint32_t type;
    const ErrorCode found = PlatReg_ValueType(&open, valueName, &type);
    ErrorCode saved;
    if (found == ERR_NONE) {
      uint32_t current;
      // A value of another type, or one that cannot be read, is left untouched, since its original
      // could not be saved as an integer.
      if (type != PLATREG_DWORD || PlatReg_ReadDword(&open, valueName, &current) != ERR_NONE) return true;
      saved = Reg_Write(context, 0, storeId, &current, sizeof(current), TYPE_INT);
    } else {
      // There is no number to save here, so a marker under the second id records that restoring
      // means deleting the value.
      const int32_t absent = 1;
      saved = Reg_Write(context, 0, absentId, &absent, sizeof(absent), TYPE_INT);
    }
    // Without a saved copy the value could never be put back.
    if (saved == ERR_NONE) (void)PlatReg_WriteDword(&open, valueName, value);
    return true;
  }
  int32_t previous;
  if (Reg_Read(context, 0, storeId, &previous, sizeof(previous), TYPE_INT)) {
    // The saved copy is dropped only after the write succeeds, so a failed restore can be tried
    // again later.
    if (PlatReg_WriteDword(&open, valueName, static_cast<uint32_t>(previous)) == ERR_NONE)
      (void)Reg_Write(context, 0, storeId, nullptr, 0, TYPE_INT);
  } else if (Reg_Read(context, 0, absentId, &previous, sizeof(previous), TYPE_INT)) {
    const ErrorCode removed = PlatReg_DeleteValue(&open, valueName);
    // A value that has already gone counts as restored, so the marker is cleared then too.
    if (removed == ERR_NONE || removed == ERR_FILE_NOT_FOUND) (void)Reg_Write(context, 0, absentId, nullptr, 0, TYPE_INT);
  }
  return true;
}

ErrorCode Power_KeepScreenOn(Context* context, bool active, bool wanted) {
  const bool on = active && wanted && !Context_GetAdvanced(context, ADVP_NOLIGHT);
  const int state = on ? 1 : 0;
  if (g_keepOn.load() == state) return ERR_NONE;
  g_keepOn = state;
  ApplyState(context, on);
  return ERR_NONE;
}

bool Power_IsScreenKeptOn() { return g_keepOn.load() == 1; }

// Skips the comparison with the last state and always writes the off state; resetting to unknown
// makes the next Power_KeepScreenOn write again, whichever way it decides.
void Power_Restore(Context* context) {
  ApplyState(context, false);
  g_keepOn = kStateUnknown;
}

void Power_KeepAlive(Context* context) {
  SimPower_ResetIdleTimer();
  const DeviceFacts* facts = Device_Of(context);
  const bool on = Power_IsScreenKeptOn();
  // The shell's timer is left to run only when the screen is not being kept on and ADVP_HOMESCR is
  // set.
  if (facts && (facts->Libraries & PLATLIB_AYGSHELL) && (on || !Context_GetAdvanced(context, ADVP_HOMESCR)))
    SimPower_ResetShellIdleTimer();
  if (on && facts && facts->DisplayOffEvent) SimPower_SetEvent(kDisplayOffEvent);
}

// The remembered state starts as on, so a first call asking for on does nothing unless force is
// set; force repeats the escape even when the state matches.
ErrorCode Power_SetDisplay(Context*, bool on, bool force) {
  const int32_t state = on ? SIMDISPLAY_POWER_ON : SIMDISPLAY_POWER_OFF;
  if (g_display.load() == state && !force) return ERR_NONE;
  g_display = state;
  (void)SimDisplay_PowerEscape(state);
  return ERR_NONE;
}

int32_t Power_GetDisplayState() { return g_display.load(); }

// On returns the key light to its default power state instead of demanding full power. A missing
// entry and a failed call give the same error.
ErrorCode Power_SetKeyLight(Context* context, bool on) {
  if (!HasEntry(context, PlatEntry::SetDevicePower)) return ERR_NOT_SUPPORTED;
  return SimPower_SetDevicePower(kKeyLightDevice, on ? SIMPOWER_DEFAULT_STATE : SIMPOWER_D4) ? ERR_NONE
                                                                                            : ERR_NOT_SUPPORTED;
}

// ---------------------------------------------------------------------------
// Telephony

void Phone_Monitor(Context* context, bool start) {
  DeviceFacts* facts = Device_Of(context);
  if (!facts) return;
  for (PlatEntry e : {PlatEntry::LineInitializeEx, PlatEntry::LineNegotiateAPIVersion, PlatEntry::LineGetDevCaps,
                      PlatEntry::LineOpen, PlatEntry::LineClose, PlatEntry::LineShutdown})
    if (!HasEntry(context, e)) return;
  if (start) {
    if (facts->Phone) return;
    auto* monitor = new PhoneMonitor{};
    monitor->Ctx = context;
    // Stored before the line layer is initialised, so after a failed start further starts do
    // nothing until a stop removes the record.
    facts->Phone = monitor;
    uint32_t devices = 0;
    monitor->Session = SimPhone_Initialize(Phone_LineCallback, &devices);
    if (!monitor->Session) return;
    for (uint32_t d = 0; d < devices; ++d) {
      uint32_t modes = 0;
      if (!SimPhone_NegotiateVersion(monitor->Session, d, SIMPHONE_API_VERSION) ||
          !SimPhone_GetDevCaps(monitor->Session, d, &modes) || !(modes & SIMPHONE_MEDIA_INTERACTIVE_VOICE))
        continue;
      // Only the first device that handles voice is opened; if that open fails, Line stays 0 and
      // no other device is tried.
      monitor->Line = SimPhone_Open(monitor->Session, d, SIMPHONE_PRIVILEGE_MONITOR,
                                    SIMPHONE_MEDIA_INTERACTIVE_VOICE, monitor);
      break;
    }
    return;
  }
  PhoneMonitor* monitor = facts->Phone;
  if (!monitor) return;
  // The line is closed and the session shut down before the record is deleted, because the
  // callback receives a pointer to it.
  if (monitor->Line) SimPhone_Close(monitor->Line);
  if (monitor->Session) SimPhone_Shutdown(monitor->Session);
  facts->Phone = nullptr;
  delete monitor;
}

void Phone_LineCallback(void* instance, uint32_t, uint32_t message, uint32_t state, uintptr_t call) {
  auto* monitor = static_cast<PhoneMonitor*>(instance);
  if (!monitor || message != SIMPHONE_MSG_CALL_STATE) return;
  Node* context = &monitor->Ctx->Base.Base;
  if (state == SIMPHONE_CALL_OFFERING) {
    monitor->InCall = true;
    Node_NotifyOnMainThread(context, EVENT_CALL_STARTED);
    return;
  }
  if (state == SIMPHONE_CALL_DIALING) {
    // Only a voice call counts; without call information every call does.
    uint32_t mode = SIMPHONE_MEDIA_INTERACTIVE_VOICE;
    // When the query exists but fails, the mode becomes 0 and the call is ignored.
    if (HasEntry(monitor->Ctx, PlatEntry::LineGetCallInfo) && !SimPhone_GetCallMediaMode(call, &mode)) mode = 0;
    if (!(mode & SIMPHONE_MEDIA_INTERACTIVE_VOICE)) return;
    monitor->InCall = true;
    Node_NotifyOnMainThread(context, EVENT_CALL_STARTED);
    return;
  }
  // The exchange reports one end per announced call: disconnected followed by idle notifies on the
  // first and finds InCall already false on the second. Calls that were not announced end
  // silently.
  if ((state == SIMPHONE_CALL_IDLE || state == SIMPHONE_CALL_DISCONNECTED) && monitor->InCall.exchange(false))
    Node_NotifyOnMainThread(context, EVENT_CALL_ENDED);
}
