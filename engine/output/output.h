// Output base classes: OUTP (every output: an input pin and its counters),
// AOUT (audio outputs) and VOUT (video outputs). They declare the
// parameters the player pushes to whichever outputs the graph holds. A
// setting that an output does not act on is stored by the base and answers
// 0, so a push that an output ignores (balance, KeepAlive) is not an error;
// what an output reports (its timer, surface, rectangles, capabilities)
// is only declared and answers nothing until a subclass supplies it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/graph/flow.h"

inline constexpr FourCC OUTPUT_CLASS = FOURCC("OUTP");
inline constexpr FourCC AOUT_CLASS = FOURCC("AOUT");
inline constexpr FourCC VOUT_CLASS = FOURCC("VOUT");
// The IDCT engines block-based video decoders drive (engine/idct/idct.h).
inline constexpr FourCC IDCT_CLASS = FOURCC("IDCT");

// OUTP parameters. OUTPUT_IN | PARAM_PIN_FORMAT is the input format,
// OUTPUT_IN | PARAM_PIN_PROCESS the input's packet function.
inline constexpr uint32_t OUTPUT_IN = 0x20;          // input pin
inline constexpr uint32_t OUTPUT_OUT = 0x21;         // | PARAM_PIN_FORMAT: the format the output produces
inline constexpr uint32_t OUTPUT_TOTAL = 0x22;       // int: input counted (audio bytes, video frames)
inline constexpr uint32_t OUTPUT_DROPPED = 0x23;     // int: packets dropped
inline constexpr uint32_t OUTPUT_KEEP_ALIVE = 0x24;  // bool: the player plays (keeps the device awake)

// AOUT parameters.
inline constexpr uint32_t AOUT_VOLUME = 0x51;    // int 0..100
inline constexpr uint32_t AOUT_MUTE = 0x52;      // bool
inline constexpr uint32_t AOUT_QUALITY = 0x53;   // int: 0 low, 1 medium, 2 high
inline constexpr uint32_t AOUT_STEREO = 0x59;    // int: 0 as the source, 1 exchanged, 2 mono, 3 left, 4 right
inline constexpr uint32_t AOUT_MODE = 0x5a;      // bool: a moving picture is shown (longer device queue)
inline constexpr uint32_t AOUT_TIMER = 0x5b;     // node (TIMR), read-only: the clock of the audio played
inline constexpr uint32_t AOUT_BALANCE = 0x5c;   // int
inline constexpr uint32_t AOUT_PREAMP = 0x5d;    // int: pre-amplification
inline constexpr uint32_t AOUT_PRELOAD = 0x5f;   // tick: upper bound of the device queue
inline constexpr uint32_t AOUT_ROOM_HOOK = 0x5e; // OutputRoomHook (not stored in settings)

// Called when an output that answered a packet ERR_BUFFER_FULL has room
// again, on whichever thread freed it (the device's, for the wave output):
// the caller may wait for it instead of polling. It must return quickly and
// take no lock of the output's.
struct OutputRoomHook {
  void (*Fn)(void* data);
  void* Data;
};

// VOUT parameters.
inline constexpr uint32_t VOUT_SUSPEND = 0x19;          // int: non-zero releases the surface (where supported)
inline constexpr uint32_t VOUT_PRIMARY = 0x70;          // bool, read-only: draws on the primary display surface
inline constexpr uint32_t VOUT_IDCT = 0x74;             // node (IDCT), read-only: the output's own IDCT
inline constexpr uint32_t VOUT_FX = 0x75;               // BlitFx as requested
inline constexpr uint32_t VOUT_VISIBLE = 0x77;          // bool
inline constexpr uint32_t VOUT_VIEWPORT = 0x78;         // Rect on the screen
inline constexpr uint32_t VOUT_OUT_RECT = 0x79;         // Rect, read-only: covered by the picture
inline constexpr uint32_t VOUT_COLOR_KEY = 0x7a;        // RGB, read-only: -1 none
inline constexpr uint32_t VOUT_AUTO_PREROTATE = 0x7c;   // bool
inline constexpr uint32_t VOUT_PLAY = 0x7d;             // bool: the clock runs
inline constexpr uint32_t VOUT_CLIP = 0x7f;             // bool: the window may be covered
inline constexpr uint32_t VOUT_RESET = 0x80;            // event: reset the surface and recompute
inline constexpr uint32_t VOUT_ASPECT = 0x81;           // Fraction: 0 automatic, > 0 pixel, < 0 display aspect
inline constexpr uint32_t VOUT_CAPS = 0x84;             // int, read-only: effect capabilities of the blit routine
inline constexpr uint32_t VOUT_UPDATE = 0x85;           // event: recompute aspect, geometry and visibility
inline constexpr uint32_t VOUT_OVERLAY = 0x86;          // bool, read-only: the surface is a hardware overlay
inline constexpr uint32_t VOUT_FULLSCREEN = 0x87;       // bool
inline constexpr uint32_t VOUT_CLEAR = 0x89;            // event: clear the surface to black
inline constexpr uint32_t VOUT_WINDOW_CLIPPED = 0x8a;  // bool, read-only: the window clips the video; read back by the player

// Effects of a blit, as the player asks for them (VOUT_FX).
inline constexpr uint32_t BLITFX_SMOOTH = 0x1;
inline constexpr uint32_t BLITFX_DITHER = 0x2;
inline constexpr uint32_t BLITFX_SLOW_VIDEO = 0x20;  // a second routine for slow video
inline constexpr uint32_t BLITFX_LOOKUP = 0x40;
inline constexpr uint32_t BLITFX_SMOOTH_FINE = 0x100;
inline constexpr uint32_t BLITFX_DEINTERLACE = 0x400;
struct BlitFx {
  uint32_t Flags;      // BLITFX_*
  int32_t ScaleX;      // 16.16; in a request, 0 or below selects a zoom mode
  int32_t ScaleY;      // 16.16
  int32_t Brightness;
  int32_t Contrast;
  int32_t Saturation;
  int32_t Direction;   // DIR_* bits
  int32_t RedOffset;
  int32_t GreenOffset;
  int32_t BlueOffset;
};
static_assert(std::is_standard_layout_v<BlitFx> && std::is_trivially_copyable_v<BlitFx>);

// The companion IDCT class of a video output class: the same FOURCC with
// 'I' as fourth character (a display chip's output and its decoder), when
// such a class is registered and derives from IDCT; else 0.
FourCC VOut_IdctClassFor(const void* anyNode, FourCC outputClass);

// Class block of OUTP, AOUT and VOUT (after FLOW's).
extern const MetaEntry g_OutputClasses[];
