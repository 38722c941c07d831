/*
 * Supplies the entry tables behind two system library names and the strip window at the top of the
 * screen. Registration puts the tables into the module registry, where a program later looks the
 * functions up by name. The window class name is the only link between the taskbar's creation and
 * the full-screen call: no pointer is kept, so each looks the window up anew. The taskbar's height
 * and the work area both come from the current device profile.
 */
#include "platform/media/shell_library.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "platform/os/clock.h"
#include "platform/os/device_profile.h"
#include "platform/gui/gdi.h"
#include "platform/gui/menu.h"
#include "platform/media/modules.h"
#include "platform/gui/screen.h"
#include "platform/gui/window.h"

namespace {

constexpr uint32_t kTaskbarColor = 0x00800000;  // 0x00BBGGRR: dark blue

bool SHCreateMenuBar(PlatMenuBarInfo* info) { return PlatBar_CreateMenuBar(info); }

bool SHFullScreen(PlatWindow* window, uint32_t flags) {
  if (!PlatWin_IsWindow(window)) return false;
  PlatWindow* taskbar = PlatWin_Find(PLATSHELL_TASKBAR_CLASS, nullptr);
  // With both flags set the hide runs first, so the taskbar ends up shown. Without a taskbar the
  // call still succeeds, and the input panel button flags have no effect.
  if (taskbar && (flags & PLATSHFS_HIDETASKBAR)) (void)PlatWin_Show(taskbar, PLATSW_HIDE);
  if (taskbar && (flags & PLATSHFS_SHOWTASKBAR)) (void)PlatWin_Show(taskbar, PLATSW_SHOWNA);
  return true;
}

bool SHInitDialog(PlatShellInitDialog* info) { return info && PlatWin_IsWindow(info->Dialog); }

// The record is only tested for NULL; nothing is read from it or stored in it.
bool SHHandleWMActivate(PlatWindow* window, uintptr_t, intptr_t, void* record, uint32_t) {
  return record && PlatWin_IsWindow(window);
}

bool SHHandleWMSettingChange(PlatWindow* window, uintptr_t, intptr_t, void* record) {
  return record && PlatWin_IsWindow(window);
}

void SHSendBackToFocusWindow(uint32_t, uintptr_t, intptr_t) {
  // Posted, not sent, so the focused window gets the character from its queue after this call has
  // returned.
  if (PlatWindow* focus = PlatWin_GetFocus()) (void)PlatMsg_Post(focus, PLATWM_CHAR, PLATVK_BACK, 1);
}

bool IsInput(uint32_t message) {
  return (message >= PLATWM_KEYDOWN && message <= PLATWM_SYSCHAR) ||
         (message >= PLATWM_MOUSEMOVE && message <= PLATWM_MOUSEWHEEL) || message == PLATWM_HOTKEY;
}

// Waits while the left button stays down near the press: the input that
// ends the wait stays queued for its window; other messages run meanwhile.
uint32_t SHRecognizeGesture(PlatWindow* window, int32_t x, int32_t y) {
  if (!PlatWin_ClientToScreen(window, &x, &y)) return 0;
  const uint32_t start = PlatClock_Ticks();
  PlatMsg m{};
  for (;;) {
    // Tested on every pass before the queue is looked at, so a steady stream of messages cannot
    // put off the end of the hold.
    if (PlatClock_Ticks() - start >= PLATSHELL_HOLD_MS) return PLATSHELL_GESTURE_HOLD;
    // A message dispatched in an earlier pass may have destroyed the window.
    if (!PlatWin_IsWindow(window)) return 0;
    // Peeks without removing, because input that ends the wait must remain queued.
    if (!PlatMsg_Peek(&m, false)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (IsInput(m.Message)) {
      // Measured on each axis from the press, not from the last move, so a slow drift adds up and
      // ends the wait.
      const bool still = m.Message == PLATWM_MOUSEMOVE && std::abs(m.X - x) <= PLATWIN_DOUBLE_CLICK_DISTANCE &&
                         std::abs(m.Y - y) <= PLATWIN_DOUBLE_CLICK_DISTANCE;
      if (!still) return 0;
      (void)PlatMsg_Peek(&m, true);  // a tremble of the pen
      continue;
    }
    (void)PlatMsg_Peek(&m, true);
    (void)PlatMsg_Dispatch(&m);
  }
}

bool SetWindowRgn(PlatWindow* window, PlatRegion* region, bool redraw) {
  return PlatWin_SetRegion(window, region, redraw);
}

// The casts drop the function types: a signature changed here must be changed in the header's
// alias too, as the compiler cannot notice a mismatch.
const PlatModuleEntry kCoreDll[] = {
    {"SetWindowRgn", reinterpret_cast<void*>(&SetWindowRgn)},
    {"GetProp", reinterpret_cast<void*>(&PlatWin_GetProp)},
    {"SetProp", reinterpret_cast<void*>(&PlatWin_SetProp)},
};

const PlatModuleEntry kAygShell[] = {
    {"SHCreateMenuBar", reinterpret_cast<void*>(&SHCreateMenuBar)},
    {"SHFullScreen", reinterpret_cast<void*>(&SHFullScreen)},
    {"SHInitDialog", reinterpret_cast<void*>(&SHInitDialog)},
    {"SHHandleWMActivate", reinterpret_cast<void*>(&SHHandleWMActivate)},
    {"SHHandleWMSettingChange", reinterpret_cast<void*>(&SHHandleWMSettingChange)},
    {"SHSendBackToFocusWindow", reinterpret_cast<void*>(&SHSendBackToFocusWindow)},
    {"SHRecognizeGesture", reinterpret_cast<void*>(&SHRecognizeGesture)},
};

intptr_t TaskbarProc(PlatWindow* w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == PLATWM_PAINT) {
    PlatPaint paint{};
    if (PlatDc* dc = PlatWin_BeginPaint(w, &paint)) {
      PlatRect c{};
      PlatWin_GetClientRect(w, &c);
      (void)PlatGdi_FillRect(dc, 0, 0, c.Right, c.Bottom, kTaskbarColor);
      PlatWin_EndPaint(w, &paint);
    }
    return 0;
  }
  return PlatWin_DefProc(w, message, wParam, lParam);
}

}  // namespace

void PlatShellLibrary_Register(const PlatDeviceProfile& profile) {
  (void)PlatModule_Register(PLATSHELL_COREDLL, kCoreDll, std::size(kCoreDll));
  // Unregistering matters when an earlier profile had the library: new loads then fail, while
  // loads already made keep working.
  if (profile.Libraries & PLATLIB_AYGSHELL) (void)PlatModule_Register(PLATSHELL_AYGSHELL, kAygShell, std::size(kAygShell));
  else PlatModule_Unregister(PLATSHELL_AYGSHELL);
}

PlatWindow* PlatShell_StartTaskbar() {
  if (PlatWindow* taskbar = PlatWin_Find(PLATSHELL_TASKBAR_CLASS, nullptr)) return taskbar;
  PlatRect area{};
  PlatShell_GetWorkArea(&area);
  if (area.Top <= 0) return nullptr;
  const PlatWindowClass cls{PLATSHELL_TASKBAR_CLASS, 0, TaskbarProc, PLATCURSOR_ARROW};
  (void)PlatWin_RegisterClass(&cls);
  // The work area starts at x 0, so its Right is the width and its Top the height: a top of 26 on
  // a 240 wide screen gives a 240 by 26 window.
  return PlatWin_Create(PLATWS_EX_TOPMOST | PLATWS_EX_NOACTIVATE, PLATSHELL_TASKBAR_CLASS, u"",
                        PLATWS_POPUP | PLATWS_VISIBLE, 0, 0, area.Right, area.Top, nullptr, nullptr);
}

void PlatShell_GetWorkArea(PlatRect* out) {
  PlatScreenFormat f;
  PlatScreen_GetFormat(&f);
  // Clamped to the screen: -5 becomes 0, which means no taskbar, and 400 on a 320 high screen
  // becomes 320, an empty work area. Hiding the taskbar does not change the result.
  const int32_t top = std::min(std::max(PlatDevice_Current()->WorkAreaTop, 0), f.Height);
  *out = {0, top, f.Width, f.Height};
}
