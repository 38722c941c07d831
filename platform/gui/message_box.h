// The window layer's own message box: a top-most window on the device
// screen with a title bar (the title), the message's text (its lines, and
// words wrapped to the screen) and an OK button. It does not hold the
// caller: the box stays until the user closes it with OK (a click, Enter,
// Space or Escape) or its title bar's close box, while the program goes
// on. As under a modal box, the thread's other windows are disabled while
// a box stands (input goes to the box) and the front one is active again
// after the last box. A box shown while another is open stacks above it.
//
// UI thread only (the thread that runs the windows' messages).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gui/region.h"

struct PlatWindow;

// The class of the boxes' windows.
inline constexpr char16_t PLATMSGBOX_CLASS[] = u"PlatMessageBox";

// Shows a box; its window, or NULL when it could not be made.
PlatWindow* PlatMsgBox_Show(const char16_t* title, const char16_t* text);
// Whether the calling thread shows windows a box can stand with: a
// visible top-level window of this thread exists.
bool PlatMsgBox_CanShow();
// The box's text as shown (its lines joined by line feeds), count units
// with the terminator; false for a window that is no box.
bool PlatMsgBox_GetText(PlatWindow* box, char16_t* out, size_t count);
// The OK button in the box's client coordinates; false for no box.
bool PlatMsgBox_GetButtonRect(PlatWindow* box, PlatRect* out);
