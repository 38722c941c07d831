// The DirectDraw video output (class DRAW, parent OVLA, singleton, priority
// 1100): frames go to the screen through the display driver's DirectDraw
// library ("DDRAW.DLL", platform/media/ddraw.h) in one of three modes, chosen at
// each Init for the input format:
//   0 overlay: a video-memory overlay (with a back buffer when the driver
//     gives one) that the display controller scales over the screen,
//     keyed by a destination colour key when asked for;
//   1 device blit: an off-screen surface the device stretches onto the
//     primary with Blt;
//   2 primary: the software blitter writes and scales straight into the
//     primary surface.
// An overlay that cannot be made degrades: the FOURCC rows of the table in
// order, the driver's own format, then mode 1, then mode 2, which never
// fails. The library comes in two interface layouts (classic and CE); the
// constructor takes whichever the library answers and installs that
// variant's members. The classic variant keeps a lock of its own around
// every member.
#pragma once

#include <type_traits>

#include "platform/media/ddraw.h"
#include "video_out/overlay.h"

inline constexpr FourCC DDRAW_OUTPUT_CLASS = FOURCC("DRAW");
inline constexpr int32_t DDRAW_OUTPUT_PRIORITY = 1100;
// The priority where blitting is all a device does well: below the frame
// buffer outputs, above GDI.
inline constexpr int32_t DDRAW_LOWERED_PRIORITY = 1001;

// Parameters (saved, on the settings page).
inline constexpr uint32_t DDRAW_USE_COLOR_KEY = 0x100;  // bool: overlay with a destination colour key
inline constexpr uint32_t DDRAW_BLIT = 0x101;           // bool: never try an overlay
inline constexpr uint32_t DDRAW_BLIT_ZOOM = 0x102;      // bool: allow device stretching (mode 1)
inline constexpr uint32_t DDRAW_FORMAT = 0x103;         // int: overlay format class, 0 Auto 1 YV12 2 YUY2 3 RGB
// The player's repaint notice (12 bytes: device context and origin).
inline constexpr uint32_t DDRAW_REPAINT = 0x88;

inline constexpr int32_t DDRAW_MODE_OVERLAY = 0;
inline constexpr int32_t DDRAW_MODE_BLIT = 1;
inline constexpr int32_t DDRAW_MODE_PRIMARY = 2;

// The overlay FOURCC table: rows tried in order, the class compared with
// DDRAW_FORMAT; ends with a zero FOURCC.
struct DDrawFourCCRow {
  FourCC Code;
  int32_t Class;
};
extern const DDrawFourCCRow g_DDrawFourCCs[];

struct DDrawOutput {
  Overlay Base;
  VideoFormat SurfaceFormat;  // of the video surface (overlay or off-screen)
  Rect Source;                // the part of the video surface shown
  BlitFx SurfaceFx;           // fills the video surface (scales 1.0)
  BlitFx PlaceFx;             // places the surface on the screen
  DDrawRect OverlaySrc, OverlayDst;  // handed to UpdateOverlay and Blt
  void* Lock;                 // the classic variant's lock; NULL in the CE variant
  int32_t UseColKey, Blit, BlitZoom, Format;
  int32_t Mode;
  int32_t SizeAlign, PosAlign;
  int32_t MinStretch, MaxStretch;  // 16.16
  int32_t WithPixelFormat;         // of the last video surface made
  int32_t Ce;                      // the CE variant
  void (*Clear)(DDrawOutput* output);
  void* Library;
  DDrawClassic* Dd;
  DDrawSurfaceClassic *Primary, *Video, *Back;
  DDrawClipper* Clipper;
  DDrawCe* DdCe;
  DDrawSurfaceCe *PrimaryCe, *VideoCe, *BackCe;
  DDrawCapsClassic CapsClassic;
  DDrawCapsCe CapsCe;
  volatile int32_t Crashed;  // set by the crash notice: nothing is drawn any more
};
static_assert(std::is_standard_layout_v<DDrawOutput>);

// Normalises a locked CE surface description in place: x and y exchanged
// when the rows are closer than the pixels (direction bit DIR_SWAPXY), then
// a negative step in x or y made positive with the surface pointer moved
// to the top-left pixel (DIR_MIRRORX, DIR_MIRRORY). The pointer moves by
// the x step times (width - 1) and the y step times (height - 1) of the
// exchanged sizes, so it stays on the surface. Answers the direction.
int32_t DDrawCe_NormalizeDesc(DDrawDescCe* desc);

extern const MetaEntry g_DDrawOutputClass[];
