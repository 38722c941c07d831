// The GDI video output (class GDI_, parent OVLA, singleton, the default
// priority): the output that works on every device. Each frame is blitted
// into an off-screen image of the output's size, which the mini-GDI
// (platform/gui/gdi.h) copies to the screen. RGB screens get a DIB section the
// blitter writes directly; palette screens get planes of the output's own,
// from which a device bitmap is made for every frame. It fills Init, Done,
// Blit, Update and Reset of the overlay base; no Lock, Unlock or Show. The
// repaint notice (0x88) copies the last picture to the screen again.
#pragma once

#include <type_traits>

#include "platform/gui/gdi.h"
#include "video_out/overlay.h"

inline constexpr FourCC GDI_OUTPUT_CLASS = FOURCC("GDI_");
// The window painted the video's viewport (a GdiRepaint record, which the
// player passes on from its VOutOption): the last picture is drawn again.
inline constexpr uint32_t GDI_REPAINT = 0x88;

// The context the window paints with (a PlatDc) and where the screen's
// origin lies in it: the picture's screen rectangle moved by the origin.
struct GdiRepaint {
  void* Dc;
  int32_t OriginX;
  int32_t OriginY;
};

struct GdiOutput {
  Overlay Base;          // Surface is the screen's format
  int32_t UseDib;        // the screen has RGB masks: the image is a DIB section
  PlatBitmap* Bitmap;    // selected into MemDc (the DIB section or the frame's bitmap), or NULL
  PlatBitmap* OldBitmap; // what MemDc held before
  PlatDc* MemDc;
  VideoFormat DibFormat; // the off-screen image: direction 0, the screen's pixels
  Rect DibRect;          // the part of the image the blitter fills
  Planes Image;          // the image's planes; [0] is the DIB's bits with UseDib
  int32_t HasPicture;    // the image holds a picture blitted into it
};
static_assert(std::is_standard_layout_v<GdiOutput>);

// The header of the DIB section for the current image format.
void Gdi_DibInfo(const GdiOutput* output, PlatBitmapInfo* out);

extern const MetaEntry g_GdiOutputClass[];
