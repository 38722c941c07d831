// The window back end of the device screen (platform/gui/screen.h), behind one
// small interface: screen_sdl.cpp over SDL2, screen_sdl_none.cpp in builds
// without SDL. Called from the thread that presents, with the screen's
// lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PlatScreenOverlay;
struct PlatPixelLayout;

// Whether a window can be opened (SDL's video starts); asked once.
bool PlatScreenWindow_Available();
// Shows a picture of width x height pixels of the layout (rows top-down,
// pitch bytes apart), opening the window, or making it anew at another
// size. The picture goes to a streaming texture of the window's renderer,
// converted row by row as it is copied there.
bool PlatScreenWindow_Show(const uint8_t* pixels, int32_t pitch, const PlatPixelLayout& layout, int32_t width,
                           int32_t height);
// Handles the window's events: keys, text, the pointer, the wheel and the
// window's focus go to the window manager's input (platform/gui/window.h), a
// close request too; false once the user closed it.
bool PlatScreenWindow_Poll();
// Shows a system cursor over the window (the window manager's ids), or
// none for 0.
void PlatScreenWindow_SetCursor(int32_t cursor);
// The window's pixels as 0x00RRGGBB; false without a window or
// when its size is not width x height.
bool PlatScreenWindow_Read(uint32_t* out, size_t count, int32_t width, int32_t height);
void PlatScreenWindow_Close();
// Waits up to timeoutMs (-1: no bound) for an event of the window without
// taking it; whether a window is open to wait on; a wake-up of the wait
// from another thread (an event of the program's own).
bool PlatScreenWindow_CanWait();
void PlatScreenWindow_Wait(int32_t timeoutMs);
void PlatScreenWindow_Wake();
// On a desktop (a resizable window): the window covers the whole display,
// or goes back to its place; kept for a window that opens later.
void PlatScreenWindow_SetFullScreen(bool on);
// The window's title (UTF-8).
void PlatScreenWindow_SetTitle(const char* title);
// The overlay shown over the next pictures (NULL: none). Its pixels are
// YUV as described, or 0x00RRGGBB rows for RGB (FourCC 0); its key is a
// colour 0x00BBGGRR.
void PlatScreenWindow_SetOverlay(const PlatScreenOverlay* overlay);

// The window system's clipboard while the window back end runs (UTF-8;
// UI thread, no lock needed): false when there is none, and the layer
// keeps a clipboard of its own.
bool PlatScreenWindow_SetClipboard(const char* text);
bool PlatScreenWindow_GetClipboard(std::string* out);
