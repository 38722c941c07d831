// Blit_PlaceScaled and Blit_FitRects on arbitrary rectangles, scales,
// alignments and directions: no overflow or crash, aligned sizes, and the
// source never reaching past where it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/blit/blitter.h"
#include "engine/graph/pixel_format.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  // Takes up to four bytes, high byte first, and folds them into low..high inclusive: bytes 00 00
  // 00 0A with Next(0, 7) give 10 % 8 = 2. Once the data runs out v stays 0, so the result is low.
  int32_t Next(int32_t low, int32_t high) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && size; ++i, ++data, --size) v = v << 8 | *data;
    return low + static_cast<int32_t>(v % static_cast<uint32_t>(high - low + 1));
  }
  Rect NextRect() { return {Next(-4096, 8191), Next(-4096, 8191), Next(-16, 8191), Next(-16, 8191)}; }
};

// Aborts by itself rather than through assert, so the checks also hold in builds with NDEBUG.
void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  BlitFx fx = Blit_DefaultFx();
  fx.ScaleX = in.Next(-0x10000, 0x400000);
  fx.ScaleY = in.Next(-0x10000, 0x400000);
  fx.Direction = in.Next(0, 7);
  fx.Flags = static_cast<uint32_t>(in.Next(0, 0x7FF));
  const int32_t sizeAlign = 1 << in.Next(0, 4), posAlign = 1 << in.Next(0, 4);
  const Rect view = in.NextRect();
  Rect dst = in.NextRect(), src = in.NextRect();
  // The call below gets src by pointer and may change it, so the old edges are kept for
  // comparison.
  const Rect srcBefore = src;
  const bool withView = in.Next(0, 1) != 0;
  Check(Blit_PlaceScaled(&dst, &src, &fx, sizeAlign, posAlign, in.Next(0, 0x10000), in.Next(0, 0x4000000),
                         withView ? &view : nullptr) == ERR_NONE);
  if (dst.Width >= 0) Check(dst.Width % sizeAlign == 0);
  if (dst.Height >= 0) Check(dst.Height % sizeAlign == 0);
  // Summed in 64 bits so that the check itself cannot overflow; only the right and bottom edges
  // are compared.
  Check(int64_t{src.x} + src.Width <= int64_t{srcBefore.x} + srcBefore.Width);
  Check(int64_t{src.y} + src.Height <= int64_t{srcBefore.y} + srcBefore.Height);

  // The fitting of a prepared blitter, on picture-sized rectangles.
  Blitter* b = Blit_Create(0, nullptr);
  if (!b) return 0;
  VideoFormat f{};
  // Clearing the low bit makes the size even, 2047 becoming 2046, and the lower bound of 2 keeps
  // it above zero.
  f.Width = in.Next(2, 2048) & ~1;
  f.Height = in.Next(2, 2048) & ~1;
  f.Pitch = f.Width;
  f.Pixel.Flags = PF_YUV420;
  fx.ScaleX = in.Next(0x1000, 0x100000);
  fx.ScaleY = in.Next(0x1000, 0x100000);
  if (Blit_Setup(b, &f, &f, &fx, nullptr) == ERR_NONE) {
    Rect d{in.Next(0, 2048), in.Next(0, 2048), in.Next(0, 2048), in.Next(0, 2048)};
    Rect s{in.Next(0, 2048), in.Next(0, 2048), in.Next(0, 2048), in.Next(0, 2048)};
    const Rect sb = s;
    Blit_FitRects(b, &d, &s);
    const int32_t align = b->Routine[0].DstSizeAlign;
    if (d.Width >= 0) Check(d.Width % align == 0);
    if (d.Height >= 0) Check(d.Height % align == 0);
    // With the margin flag the limit becomes 1 << 30, so the source may pass its old edge.
    const int32_t limitX = (fx.Flags & BLITFX_USE_MARGIN) ? 1 << 30 : sb.x + sb.Width;
    const int32_t limitY = (fx.Flags & BLITFX_USE_MARGIN) ? 1 << 30 : sb.y + sb.Height;
    if (!(fx.Direction & DIR_SWAPXY)) Check(s.x + s.Width <= limitX && s.y + s.Height <= limitY);
  }
  // Outside the if, so a blitter whose setup failed is released too.
  Blit_Destroy(b);
  return 0;
}
