// The Linux console frame buffer (fbdev) behind the display driver's
// GETRAWFRAMEBUFFER escape (platform/gui/gdi.h): the device named by
// $VELMORA_FBDEV, or /dev/fb0 when the program runs outside a graphical
// session (no $DISPLAY, $WAYLAND_DISPLAY or $SDL_VIDEODRIVER: writing the
// console's frame buffer under a desktop would draw over it). The device
// is asked for its geometry (FBIOGET_VSCREENINFO, FBIOGET_FSCREENINFO) and
// mapped (mmap) once; the mapping stays until PlatFbdev_Reset.
//
// 16-bit layouts are answered as format 1 (5:6:5) or 2 (5:5:5); any other
// depth is answered with format 0, which no output can use.
#pragma once

#include <cstdint>

struct PlatRawFrameBufferInfo;

// What the device says of itself.
struct PlatFbGeometry {
  int32_t Width, Height;      // visible pixels
  int32_t XOffset, YOffset;   // of the visible part in the buffer
  int32_t Bits;               // per pixel
  int32_t GreenLength;        // bits of green
  int32_t LineLength;         // bytes per row
};

// Tests stand a plain file in for the device, which cannot answer the
// geometry requests: the hook answers them instead (NULL: ask the device).
using PlatFbQueryFn = bool (*)(int fd, PlatFbGeometry* out);
void PlatFbdev_SetQueryHook(PlatFbQueryFn fn);

// Fills the escape's record from the frame buffer; false (record untouched)
// when there is none or it cannot be opened, asked or mapped.
bool PlatFbdev_Query(PlatRawFrameBufferInfo* out);
// Unmaps and closes; the next query opens the device again.
void PlatFbdev_Reset();
