// The device screen: the one surface the program draws on, of the device's
// size and depth (the device profile's screen, platform/os/device_profile.h).
// Outputs write it through the mini-GDI (platform/gui/gdi.h) and the simulated
// drawing libraries (platform/sim/); the window layer shows it.
//
// Back ends:
//   - window (SDL2): the surface is shown in a desktop window that opens
//     when the first content is presented; SDL's dummy driver gives a real
//     window surface without a display (what tests use);
//   - headless: the surface lives in memory only.
// $VELMORA_SCREEN=headless chooses the headless back end; otherwise the
// window back end, and headless when SDL's video cannot start (or in
// builds without SDL).
//
// Threads: any thread writes the surface (under PlatScreen_Lock, or through
// the GDI); only the thread that runs the message loop calls
// PlatScreen_Present and PlatScreen_Close (SDL's rule).
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatDeviceProfile;

// A pixel layout: 8 bits or fewer index a palette of 256 entries (R, G, B
// and an unused byte each); 16, 24 and 32 bits are RGB by masks.
struct PlatPixelLayout {
  int32_t Bits;
  uint32_t RMask, GMask, BMask;
  const uint8_t* Palette;  // NULL for RGB
};

// The surface as the program sees it.
struct PlatScreenFormat {
  int32_t Width, Height;
  int32_t Pitch;  // bytes per row (rows top-down)
  PlatPixelLayout Layout;
};

// Colour 0x00BBGGRR of the pixel at p (layout l).
uint32_t PlatPixel_Read(const PlatPixelLayout& l, const uint8_t* p);
// Writes colour 0x00BBGGRR at p, reduced to the layout (palette layouts
// take the nearest entry).
void PlatPixel_Write(const PlatPixelLayout& l, uint8_t* p, uint32_t color);
// Converts count pixels between layouts (the same layout copies bytes).
void PlatPixel_ConvertRow(const PlatPixelLayout& dst, uint8_t* d, const PlatPixelLayout& src, const uint8_t* s,
                          int32_t count);
bool PlatPixel_SameLayout(const PlatPixelLayout& a, const PlatPixelLayout& b);
// Converts count pixels of layout l to 0x00RRGGBB (the colours
// PlatPixel_Read gives, bytes swapped); the layout's masks are read once
// per row, not per pixel.
void PlatPixel_ToRgbRow(const PlatPixelLayout& l, const uint8_t* s, uint32_t* d, int32_t count);

// Makes the surface anew for a device (cleared to black); called when the
// device profile is loaded. The window, when open, is closed by the next
// PlatScreen_Present and opens again at the new size.
void PlatScreen_Reset(const PlatDeviceProfile& profile);
void PlatScreen_GetFormat(PlatScreenFormat* out);

// The surface's pixels with the surface's lock held, for writers that work
// in it directly; PlatScreen_Unlock gives the lock back. Dirty
// rectangles are not tracked: a present shows the whole surface.
uint8_t* PlatScreen_Lock();
void PlatScreen_Unlock();
// The address of the surface's first pixel without the lock (what a
// driver reports as its frame buffer); stable until the next reset.
uint8_t* PlatScreen_Pixels();
// Colour 0x00BBGGRR of a pixel; 0xFFFFFFFF outside the surface.
uint32_t PlatScreen_GetPixel(int32_t x, int32_t y);

// An overlay plane over the surface, as a display controller shows one: a
// picture in a format of its own, scaled from a source rectangle onto a
// destination rectangle of the surface and seen where the surface holds
// the key colour (everywhere without a key). The window back end draws it
// with SDL's renderer from a texture of the picture's format, so the
// desktop scales it; the headless back end only keeps it.
struct PlatScreenOverlay {
  uint32_t FourCC;         // first character in the low byte; 0: RGB pixels of Layout (16, 24 or 32 bits)
  PlatPixelLayout Layout;  // of an RGB picture
  const uint8_t* Pixels;   // planes one after another, chroma rows of half the pitch (NV12: whole)
  int32_t Pitch, Width, Height;
  int32_t SrcX, SrcY, SrcWidth, SrcHeight;
  int32_t DstX, DstY, DstWidth, DstHeight;
  bool Keyed;
  uint32_t Key;  // colour 0x00BBGGRR
};
// Whether an overlay of that FOURCC can be shown: YV12, IYUV, I420, YUY2,
// UYVY, YVYU, NV12 and RGB (0).
bool PlatScreen_OverlayFormat(uint32_t fourcc);
// Shows a copy of the picture from the next present on (NULL hides the
// overlay); false, and nothing changed, for a format that cannot be shown
// or rectangles outside the picture.
bool PlatScreen_SetOverlay(const PlatScreenOverlay* overlay);
bool PlatScreen_OverlayShown();

enum class PlatScreenBackend : uint8_t { Window, Headless };
PlatScreenBackend PlatScreen_Backend();
// Shows the surface when something was drawn since the last present
// (opening the window the first time) and handles the window's events.
// False once the user closed the window.
bool PlatScreen_Present();
// The window's own pixels as 0x00RRGGBB, width x height of the surface,
// into out (count entries); false without a window.
bool PlatScreen_ReadWindow(uint32_t* out, size_t count);
// Closes the window (it opens again at the next present with content).
void PlatScreen_Close();
// Waiting for the window's events (the thread that presents): whether the
// window is open to wait on; the wait, at most timeoutMs (-1: no bound);
// and a wake-up of that wait from any thread.
bool PlatScreen_CanWait();
void PlatScreen_Wait(int32_t timeoutMs);
void PlatScreen_Wake();
// On a desktop: the window covers the whole display (the window system's
// full screen), or goes back. The screen takes the new size through the
// window's resize (PlatInput_HostResize). Nothing on a handheld, whose
// screen is all there is. UI thread.
void PlatScreen_SetFullScreen(bool on);
// The window's title, as the window system shows it. UI thread.
void PlatScreen_SetTitle(const char16_t* title);
