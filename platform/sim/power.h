// The device's power manager, simulated: devices under power management
// with their power states (the keyboard light "kyl0:" when the profile has
// one, the backlight "BKL1:"), power requirements that hold a device at a
// state, the named events through which the program tells the system that
// its time-outs changed, and the idle timers the program resets.
//
// The time-out settings themselves are registry values (platform/
// registry_store.h) under the machine's and the user's "ControlPanel" and
// "SYSTEM\CurrentControlSet\Control\Power\Timeouts" keys, as on the device;
// SimPower_WriteStockSettings puts a device's stock values there.
//
// Device power states: 0 (D0, full on) to 4 (D4, off); -1 asks for the
// device's default state, which is D0. Thread-safe.
#pragma once

#include <cstdint>

inline constexpr int32_t SIMPOWER_DEFAULT_STATE = -1;
inline constexpr int32_t SIMPOWER_D0 = 0;
inline constexpr int32_t SIMPOWER_D4 = 4;

// Starts over: every device at D0, no requirement held, no event set, idle
// timers never reset.
void SimPower_Reset();

// Sets a device's power state; false when the device does not exist.
bool SimPower_SetDevicePower(const char16_t* device, int32_t state);
// A device's state; -1 when the device does not exist.
int32_t SimPower_GetDevicePower(const char16_t* device);

// Holds a device at a state; a handle (never 0), or 0 when the device does
// not exist.
uintptr_t SimPower_SetRequirement(const char16_t* device, int32_t state);
// false for a handle that is not held.
bool SimPower_ReleaseRequirement(uintptr_t handle);
// Requirements held now on a device.
int SimPower_RequirementCount(const char16_t* device);

// Named events: setting one wakes whoever waits on it; the simulation
// counts the sets per name (names compare exactly).
void SimPower_SetEvent(const char16_t* name);
int SimPower_EventCount(const char16_t* name);

void SimPower_ResetIdleTimer();       // the system's idle timer
void SimPower_ResetShellIdleTimer();  // the shell's (screen-saver) idle timer
int SimPower_IdleResets();
int SimPower_ShellIdleResets();

// Writes a device's stock screen-saver, backlight and power time-outs into
// the registry store (screen saver on, backlight 60 s on battery and 300 s
// on mains, display off after 180 s, suspend after 300 s on battery).
void SimPower_WriteStockSettings();
