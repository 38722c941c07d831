// Power, backlight and the telephony monitor.
//
// While video plays the screen must not dim or switch off: a keep-screen-on
// state overrides the device's screen-saver, backlight and power time-outs
// (registry values), each previous value saved first in the program's
// registry settings (ids 0x2000 to 0x200B) so that the next start puts it
// back even after a crash; a value that did not exist before is marked as
// such (ids 0x2100 to 0x210B) and removed again. The display's power and
// the keyboard light are switched here, the idle timers reset, and the
// telephone line watched for calls, whose start and end are announced on
// the Context (EVENT_CALL_STARTED, EVENT_CALL_ENDED) on the UI thread.
//
// Everything runs on the UI thread except the line callback, which runs on
// the telephony layer's thread and only raises notifications.
#pragma once

#include <cstdint>

#include "base/types.h"

struct Context;

// Registry settings (class id 0) holding the value an override replaced.
inline constexpr uint32_t POWER_SAVED_FIRST = 0x2000;
inline constexpr uint32_t POWER_SAVED_LAST = 0x200B;
// Saved id | this: the overridden value did not exist before.
inline constexpr uint32_t POWER_SAVED_ABSENT = 0x100;

// Backlight time-out while the screen is kept on, milliseconds-like units
// of the backlight driver: none on the Axim X5, two hours less a
// millisecond on Smartphones, else the largest value.
int32_t Power_BacklightTimeout(Context* context);

// The state becomes on only when active and wanted are both set and the
// advanced setting NoLight is off; nothing happens when it does not change
// (the first call after start always applies). On: every time-out is
// overridden (saving the previous values), the backlight is held on, the
// host's screen saver kept away. Off: every saved value is put back.
ErrorCode Power_KeepScreenOn(Context* context, bool active, bool wanted);
// Whether the screen is kept on now.
bool Power_IsScreenKeptOn();
// Puts back whatever is still overridden and forgets the state (the next
// Power_KeepScreenOn applies whatever it is asked); called when the
// Platform goes.
void Power_Restore(Context* context);
// One registry value: with override on the current DWORD is saved under
// storeId (or marked absent) and value written; with override off the
// saved one is written back (or the value removed when it was absent) and
// the saved copy deleted. A value that cannot be saved is not overridden,
// nor is a value that is not a DWORD. Answers whether the key could be
// opened.
bool Power_OverrideValue(Context* context, bool currentUser, const char16_t* key, const char16_t* valueName,
                         bool override, uint32_t value, uint32_t storeId);
// Called periodically by the UI's timer: resets the system's idle timer;
// the shell's while the screen is kept on or the advanced setting HomeScr
// is off (where the shell has that reset); while the screen is kept on
// also tells the system not to switch the display off.
void Power_KeepAlive(Context* context);
// Switches the display on or off unless it is already so (force sends it
// anyway). Answers 0.
ErrorCode Power_SetDisplay(Context* context, bool on, bool force);
// The display state last set: 1 on, 4 off.
int32_t Power_GetDisplayState();
// The keyboard light on (the device's default state) or off.
// ERR_NOT_SUPPORTED when the device cannot switch it.
ErrorCode Power_SetKeyLight(Context* context, bool on);

// Starts or stops watching the telephone line for calls (while the
// application window exists); nothing when the device has no line layer.
void Phone_Monitor(Context* context, bool start);
// The line callback (instance is the monitor record).
void Phone_LineCallback(void* instance, uint32_t device, uint32_t message, uint32_t state, uintptr_t call);
