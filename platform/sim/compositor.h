// The visible screen of a simulated device: the primary surface (the device
// screen's pixels, platform/gui/screen.h) with one hardware overlay plane on
// top, as a display controller composes them. The overlay is a picture in
// physical memory (RAM or a device window) that a device model describes:
// its source rectangle is scaled (nearest sample) to the destination
// rectangle, turned by its direction, converted from YUV by BT.601 (studio
// range), and shown where the primary holds the colour key (everywhere
// without one). The composed screen can be written as a PNG file.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// Overlay pixel formats.
// Imc4: Planes[1] holds the chroma rows, each with U then V (at half the pitch).
enum class SimOverlayFormat : uint8_t { Rgb565, Rgb32, Nv12, Yuv420, Imc4 };

struct SimOverlayPlane {
  SimOverlayFormat Format;
  uint32_t Planes[3];  // physical addresses (Y, UV or U, V for YUV)
  int32_t Pitch;       // bytes per row of the first plane (chroma: derived)
  int32_t Width, Height;  // of the frame in memory
  int32_t SrcX, SrcY, SrcWidth, SrcHeight;
  int32_t DstX, DstY, DstWidth, DstHeight;  // on the screen
  int32_t Direction;  // bit 0 x and y exchanged, bit 1 mirrored in x, bit 2 in y (applied to the source)
  bool Keyed;
  uint32_t ColorKey;  // 0x00BBGGRR, compared with the primary's pixel
};

// Shows (or with NULL hides) the overlay plane.
void SimComp_SetOverlay(const SimOverlayPlane* plane);
bool SimComp_OverlayShown();
// Hides the overlay plane from a fault handler: async-signal-safe (takes
// no lock; the plane's description stays as it was).
void SimComp_HideOverlayInFault();
// Takes the compositor's lock for good (SimHw_HoldLocks).
[[noreturn]] void SimComp_HoldLock(std::atomic<bool>* held);

// The composed screen, 0x00RRGGBB per pixel, rows top-down; false without a
// screen.
bool SimComp_Compose(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);
// Writes pixels (as SimComp_Compose gives them) as an RGB PNG file.
bool SimComp_WritePng(const char* path, const std::vector<uint32_t>& pixels, int32_t width, int32_t height);
