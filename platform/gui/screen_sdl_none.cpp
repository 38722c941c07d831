// Builds without SDL: the device screen stays headless.
#include "platform/gui/screen_window.h"

bool PlatScreenWindow_Available() { return false; }
bool PlatScreenWindow_Show(const uint8_t*, int32_t, const PlatPixelLayout&, int32_t, int32_t) { return false; }
// True means the window was not closed, so a loop that runs until this answers false goes on
// although no window or event ever exists.
bool PlatScreenWindow_Poll() { return true; }
bool PlatScreenWindow_Read(uint32_t*, size_t, int32_t, int32_t) { return false; }
void PlatScreenWindow_Close() {}
void PlatScreenWindow_SetFullScreen(bool) {}
// Tells callers not to count on PlatScreenWindow_Wait, which returns at once here instead of
// pausing for its timeout.
bool PlatScreenWindow_CanWait() { return false; }
void PlatScreenWindow_Wait(int32_t) {}
void PlatScreenWindow_Wake() {}
void PlatScreenWindow_SetTitle(const char*) {}
void PlatScreenWindow_SetOverlay(const PlatScreenOverlay*) {}
void PlatScreenWindow_SetCursor(int32_t) {}
bool PlatScreenWindow_SetClipboard(const char*) { return false; }
bool PlatScreenWindow_GetClipboard(std::string*) { return false; }
