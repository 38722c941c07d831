#include "engine/output/screen_format.h"

#include "framework/device/device.h"

void Platform_GetScreenFormat(Context* context, VideoFormat* out) {
  DeviceScreen screen;
  Platform_GetScreen(context, &screen);
  *out = VideoFormat{};
  out->Width = screen.Width;
  out->Height = screen.Height;
  out->Aspect = ASPECT_ONE;
  out->Direction = 0;
  out->Pixel.BitCount = screen.Bits;
  if (screen.Palette) {
    out->Pixel.Flags = PF_PALETTE | PF_SCREEN;
    out->Palette = const_cast<uint8_t*>(screen.PaletteEntries);
  } else {
    out->Pixel.Flags = PF_RGB | PF_SCREEN;
    out->Pixel.RMask = screen.RMask;
    out->Pixel.GMask = screen.GMask;
    out->Pixel.BMask = screen.BMask;
  }
  PixFmt_ComputePitch(out);
}

void Platform_AdjustForScreen(Context* context, VideoFormat* format, bool applyRotation) {
  DeviceScreen screen;
  Platform_GetScreen(context, &screen);
  const int32_t w = format->Width, h = format->Height;
  if ((screen.Width == 2 * w && screen.Height == 2 * h) || (screen.Width == 2 * h && screen.Height == 2 * w))
    format->Pixel.Flags |= PF_HALF_SIZE;
  const int32_t rotation = Platform_GetRotation(context);
  // The picture's own direction is applied first, then the screen's. Both
  // are read as the stored picture's direction is (mirrored after the
  // exchange of x and y), while the combination reads mirrors before it.
  if (applyRotation && rotation > 0)
    format->Direction = PixFmt_MirrorsFirst(
        PixFmt_CombineDirection(0, PixFmt_MirrorsFirst(rotation), PixFmt_MirrorsFirst(format->Direction)));
  if (screen.Width == screen.Height) return;
  const bool swapped = (format->Direction & DIR_SWAPXY) != 0;
  const int32_t shownW = swapped ? h : w, shownH = swapped ? w : h;
  if ((shownW != screen.Width || shownH != screen.Height) && shownH == screen.Width && shownW == screen.Height)
    format->Direction ^= (rotation & 0x02) ? 3 : 5;
}
