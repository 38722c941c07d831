// The simulated DirectDraw library ("DDRAW.DLL", platform/media/ddraw.h) of a
// device whose profile names it (hardware = ddraw, or ddraw-ce for the CE
// interface layout; with ddraw-nokey its overlays take no colour key):
// installed by SimHw_Reset, removed by the next.
//
// - The primary surface is the device screen (platform/gui/screen.h); in the CE
//   layout it may lie turned or mirrored in memory (Direction), and it may
//   be a shadow in system memory that an Unlock copies to the screen.
// - Off-screen and overlay surfaces live in memory of their exact size, so
//   a write outside them is caught by the address sanitizer. Overlays take
//   the FOURCCs of the configuration (and RGB); a flipping overlay has one
//   back buffer whose memory Flip exchanges with the front.
// - One overlay can be shown; SimDDraw_Compose gives the screen with it
//   scaled onto the destination rectangle (nearest sample, BT.601 studio
//   range), keyed by the destination colour key set on the primary. The
//   shown overlay is also the device screen's overlay plane
//   (PlatScreen_SetOverlay), which the desktop window scales with SDL's
//   renderer; the default FOURCCs are the ones it shows.
// - Lost surfaces: SimDDraw_LoseSurfaces marks every surface lost; Lock,
//   Blt, Flip and UpdateOverlay of a lost surface answer
//   DDRAW_ERR_SURFACELOST until Restore. Fault points: "ddraw.create"
//   (DirectDrawCreate fails), "ddraw.primary" (the primary cannot be made),
//   "ddraw.restore" (Restore fails), "ddraw.lost" (a Lock or Blt loses its
//   surface first).
// - Log lines (SimLog_Take): "ddraw.create", "ddraw.caps", "ddraw.coop
//   flags=0x..", "ddraw.surface caps=0x.. WxH fmt=.. back=N ok|refused",
//   "ddraw.lock <kind> flags=N", "ddraw.unlock <kind>", "ddraw.blt
//   <dst>[<src>] flags=0x..", "ddraw.flip flags=N", "ddraw.overlay
//   flags=0x.. src=L,T,R,B dst=L,T,R,B", "ddraw.key flags=N value=0x..",
//   "ddraw.restore <kind> ok|failed", "ddraw.clipper", "ddraw.release <kind>".
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <vector>

struct SimDDrawConfig {
  // Device caps.
  bool Overlay = true;            // overlays can be made
  uint32_t MaxVisibleOverlays = 1;
  bool ColorKey = true;           // destination colour keys on overlays
  bool BltStretch = true;         // the device stretches in Blt
  bool OverlayStretch = true;     // the device stretches overlays (classic caps)
  uint32_t MinOverlayStretch = 1000, MaxOverlayStretch = 8000;  // x 1000 (CE: 0 leaves them unreported)
  uint32_t AlignBoundaryDest = 0, AlignSizeDest = 0;            // 0: no alignment asked for
  uint32_t FXCaps = 0;
  uint32_t VidMemTotal = 4 << 20;
  bool BackBuffer = true;        // flipping overlays can be made
  bool OffscreenVideo = true;    // off-screen surfaces in video memory can be made
  int32_t MaxOverlayWidth = 2047, MaxOverlayHeight = 2047;
  // Overlay FOURCCs the driver takes, first character in the low byte.
  std::vector<uint32_t> FourCCs;
  // CE layout only: how the primary lies in memory (DIR_* bits of
  // engine/graph/pixel_format.h), whether it is in system memory, and whether
  // it is a shadow of the screen (copied at each Unlock).
  int32_t Direction = 0;
  bool PrimarySystemMemory = false;
  bool PrimaryShadow = false;
};

// The overlay FOURCCs of a desktop (what SDL's renderer shows as textures).
std::vector<uint32_t> SimDDraw_DefaultFourCCs();

// Replaces the configuration (the library keeps its layout); surfaces
// made before keep what they were made with.
void SimDDraw_Configure(const SimDDrawConfig& config);
SimDDrawConfig SimDDraw_Config();
// Marks every surface lost.
void SimDDraw_LoseSurfaces();
// Surfaces alive (tests look for leaks).
int32_t SimDDraw_LiveSurfaces();
// The screen composed with the shown overlay, 0x00RRGGBB per pixel, rows
// top-down; false without a screen.
bool SimDDraw_Compose(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);
bool SimDDraw_OverlayShown();

// Used by SimHw_Reset: removes the library (0) or installs the layout
// (1 classic, 2 CE) with the default configuration, overlays with a colour
// key or not.
void SimDDraw_Install(int layout, bool colorKey);
