// The handheld's game display library (gx.dll), simulated: a display of
// the profile's screen whose memory is laid out in the scan order the
// library declares in its display properties (steps in x and y that may be
// negative, exchanged or missing), handed out between begin-draw and
// end-draw. End-draw shows the memory on the device screen
// (platform/gui/screen.h), which the window layer presents.
//
// The library is a built-in module (platform/media/modules.h) that a test or the
// device set-up registers under a name: "gx.dll" (found on the search
// path) or a path in the Windows folder (found only there). A copy can be
// registered incomplete (without its begin-draw entry), as an old library
// that the program must not use.
//
// A missing step is taken as the program's own display code takes it: no
// x step is one pixel against the direction of y; no y step is one pixel
// down when x runs backwards, else up.
//
// Thread-safe; the entries run on any thread.
#pragma once

#include <cstdint>

// What GXGetDisplayProperties answers (six 32-bit words).
struct GxDisplayProperties {
  uint32_t Width, Height;  // pixels of the display as it stands (portrait on a Pocket PC)
  int32_t PitchX;          // signed bytes to the next pixel in x (0: not given)
  int32_t PitchY;          // signed bytes to the next pixel in y (0: not given)
  uint32_t Bpp;            // bits per pixel
  uint32_t Format;         // GX_FORMAT_* flags
};

// Format flags of the display properties.
inline constexpr uint32_t GX_FORMAT_LANDSCAPE = 0x8;
inline constexpr uint32_t GX_FORMAT_PALETTE = 0x10;
inline constexpr uint32_t GX_FORMAT_555 = 0x40;
inline constexpr uint32_t GX_FORMAT_565 = 0x80;
inline constexpr uint32_t GX_FORMAT_888 = 0x100;
inline constexpr uint32_t GX_FORMAT_444 = 0x200;
inline constexpr uint32_t GX_FORMAT_INVERTED = 0x400;

// Full-screen flag of GXOpenDisplay.
inline constexpr uint32_t GX_FULLSCREEN = 0x1;

// The entries' signatures (names: the decorated names of the module).
using GxOpenDisplayFn = int (*)(void* window, uint32_t flags);
using GxCloseDisplayFn = int (*)();
using GxBeginDrawFn = void* (*)();
using GxEndDrawFn = int (*)();
using GxGetDisplayPropertiesFn = GxDisplayProperties (*)();
using GxSetViewportFn = int (*)(uint32_t top, uint32_t height, uint32_t reserved1, uint32_t reserved2);
using GxIsDisplayDramBufferFn = int (*)();

inline constexpr const char* GX_ENTRY_OPEN = "?GXOpenDisplay@@YAHPAUHWND__@@K@Z";
inline constexpr const char* GX_ENTRY_CLOSE = "?GXCloseDisplay@@YAHXZ";
inline constexpr const char* GX_ENTRY_BEGIN = "?GXBeginDraw@@YAPAXXZ";
inline constexpr const char* GX_ENTRY_END = "?GXEndDraw@@YAHXZ";
inline constexpr const char* GX_ENTRY_PROPERTIES = "?GXGetDisplayProperties@@YA?AUGXDisplayProperties@@XZ";
inline constexpr const char* GX_ENTRY_VIEWPORT = "?GXSetViewport@@YAHKKKK@Z";
inline constexpr const char* GX_ENTRY_DRAM = "?GXIsDisplayDRAMBuffer@@YAHXZ";

struct SimGxConfig {
  GxDisplayProperties Properties;
  bool Dram;             // GXIsDisplayDRAMBuffer answers non-zero
  bool HasViewport;      // the module has GXSetViewport
  bool HasDramQuery;     // the module has GXIsDisplayDRAMBuffer
  bool OpenFails;        // GXOpenDisplay answers 0
  bool BeginDrawFails;   // GXBeginDraw answers NULL
};

// Makes the display anew (its memory zeroed, the counts of SimGxState
// cleared) with these properties; the registered modules and an open
// display stay. Memory for width x height pixels in the
// declared order is made only when width, height and bits are not 0.
void SimGx_Configure(const SimGxConfig& config);
// Registers the library under name (see above); incomplete leaves the
// begin-draw entry out.
void SimGx_Register(const char16_t* name, bool incomplete = false);
// Unregisters every name registered and forgets the display.
void SimGx_Reset();

// What the program did, for tests.
struct SimGxState {
  bool Open;
  void* Window;         // of the last open
  int32_t Opens;        // successful GXOpenDisplay calls
  int32_t Drawing;      // begin-draws not yet ended
  int32_t EndDraws;
  uint32_t ViewportTop, ViewportHeight;  // of the last GXSetViewport
  int32_t Viewports;
};
SimGxState SimGx_State();
// The pointer GXBeginDraw hands out (the pixel at (0, 0) of the display);
// NULL without memory.
uint8_t* SimGx_Origin();
// Bytes of memory before and after the origin, as the declared steps span.
void SimGx_Span(int64_t* before, int64_t* after);
