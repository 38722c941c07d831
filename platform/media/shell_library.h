// The system libraries a program binds by name for its windows, offered as
// built-in modules (platform/media/modules.h) as the device profile has them:
// "coredll.dll" with the window shape and property entries, and, only on
// devices whose profile lists aygshell, "aygshell.dll" with the menu bar,
// full screen and the shell's activation handling. What a device lacks is
// missing: a program that finds no entry takes its other path. The input
// panel, UnregisterFunc1 and AllKeys are missing everywhere.
//
// Also here: the taskbar window the shell shows at the top of the screen,
// and the work area it leaves.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "platform/gui/region.h"

struct PlatDeviceProfile;
struct PlatMenuBarInfo;
struct PlatWindow;

inline constexpr const char16_t* PLATSHELL_COREDLL = u"coredll.dll";
inline constexpr const char16_t* PLATSHELL_AYGSHELL = u"aygshell.dll";
inline constexpr const char16_t* PLATSHELL_TASKBAR_CLASS = u"HHTaskbar";

// Full-screen flags of SHFullScreen.
inline constexpr uint32_t PLATSHFS_SHOWTASKBAR = 0x1;
inline constexpr uint32_t PLATSHFS_HIDETASKBAR = 0x2;
inline constexpr uint32_t PLATSHFS_SHOWSIPBUTTON = 0x4;
inline constexpr uint32_t PLATSHFS_HIDESIPBUTTON = 0x8;

// What SHInitDialog takes.
struct PlatShellInitDialog {
  uint32_t Flags;
  PlatWindow* Dialog;
};

// The entries, by the names they are looked up with.
// aygshell.dll
using PlatSHCreateMenuBarFn = bool (*)(PlatMenuBarInfo* info);                       // "SHCreateMenuBar"
using PlatSHFullScreenFn = bool (*)(PlatWindow* window, uint32_t flags);              // "SHFullScreen"
using PlatSHInitDialogFn = bool (*)(PlatShellInitDialog* info);                       // "SHInitDialog"
using PlatSHHandleWMActivateFn = bool (*)(PlatWindow* window, uintptr_t wParam, intptr_t lParam, void* record,
                                          uint32_t flags);                             // "SHHandleWMActivate"
using PlatSHHandleWMSettingChangeFn = bool (*)(PlatWindow* window, uintptr_t wParam, intptr_t lParam,
                                               void* record);                          // "SHHandleWMSettingChange"
// Hands a key (the back key) to the focused control: a backspace.
using PlatSHSendBackToFocusWindowFn = void (*)(uint32_t message, uintptr_t wParam, intptr_t lParam);
// "SHRecognizeGesture", called on a press of the left button at (x, y) in
// the window's client coordinates: PLATSHELL_GESTURE_HOLD once the button
// stayed down PLATSHELL_HOLD_MS on the injectable clock without moving
// (further than the double-click distance); 0 when it was released or
// moved, or other input came first (which stays queued).
using PlatSHRecognizeGestureFn = uint32_t (*)(PlatWindow* window, int32_t x, int32_t y);
inline constexpr uint32_t PLATSHELL_HOLD_MS = 500;
inline constexpr uint32_t PLATSHELL_GESTURE_HOLD = 1000;
// coredll.dll
using PlatSetWindowRgnFn = bool (*)(PlatWindow* window, PlatRegion* region, bool redraw);  // "SetWindowRgn"
using PlatGetPropFn = void* (*)(PlatWindow* window, const char16_t* name);                 // "GetProp"
using PlatSetPropFn = bool (*)(PlatWindow* window, const char16_t* name, void* value);     // "SetProp"

// Registers the modules as the device has them (the device profile's
// load calls it).
void PlatShellLibrary_Register(const PlatDeviceProfile& profile);

// Shows the taskbar ("HHTaskbar", topmost, across the top of the screen as
// high as the work area's top) when the device has one; made once per
// window-manager life. NULL when the device has none.
PlatWindow* PlatShell_StartTaskbar();
// The work area: the screen below the taskbar.
void PlatShell_GetWorkArea(PlatRect* out);
