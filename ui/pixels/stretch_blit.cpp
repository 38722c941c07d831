// The stretch blit: a picture converted and scaled into another format and
// size. Scaling goes through rows of 32-bit 0xAABBGGRR colours: the two
// source rows around the destination row, and the destination row before it
// is converted into the destination format.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "ui/pixels/pixel_ops.h"
#include "ui/pixels/pixel_word.h"

using namespace pixel_word;

namespace {

// Where one destination pixel (or row) falls on the source: the two
// neighbours and the weight of the second in 1/256. Mixing is false when the
// position lies outside the source's first and last pixel centres, where
// the edge pixel is repeated.
struct Tap {
  int32_t First;
  int32_t Second;
  uint32_t Weight;
  bool Mixing;
};

// Destination pixel centres on the source: step = (source size << 16) /
// destination size (64 bits: sizes from 32768 on overflow 32), the first at
// step / 2 - 0x8000.
struct Axis {
  int64_t Start;
  int64_t Step;
  int32_t Last;

  Axis(int32_t srcSize, int32_t dstSize)
      : Start(0), Step((static_cast<int64_t>(srcSize) << 16) / dstSize), Last(srcSize - 1) {
    Start = Step / 2 - 0x8000;
  }
  Tap At(int32_t i) const {
    const int64_t pos = Start + Step * i;
    if (pos < 0) return {0, 0, 0, false};
    const int64_t first = pos >> 16;
    if (first >= Last) return {Last, Last, 0, false};
    const auto f = static_cast<int32_t>(first);
    return {f, f + 1, static_cast<uint32_t>((pos >> 8) & 0xFF), true};
  }
};

// The bilinear mix of four colours, all four bytes: ((p00 (256 - fx) + p01
// fx) (256 - fy) + (p10 (256 - fx) + p11 fx) fy) >> 16.
PixelRgb Bilinear(PixelRgb p00, PixelRgb p01, PixelRgb p10, PixelRgb p11, uint32_t fx, uint32_t fy) {
  PixelRgb out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t a = (p00 >> shift) & 0xFF, b = (p01 >> shift) & 0xFF;
    const uint32_t c = (p10 >> shift) & 0xFF, d = (p11 >> shift) & 0xFF;
    const uint32_t top = a * (256 - fx) + b * fx, bottom = c * (256 - fx) + d * fx;
    out |= ((top * (256 - fy) + bottom * fy) >> 16) << shift;
  }
  return out;
}

// The colour key while scaling.
struct Key {
  bool On;
  uint32_t Match;       // the key as a source pixel reads (red, green, blue)
  PixelRgb Colour;      // written where key pixels dominate
  PixelRgb Background;  // stands in for key pixels otherwise

  bool Is(PixelRgb p) const { return (p & 0xFFFFFF) == Match; }
};

// One scaled pixel; the key pixels' share above 40000 of 65536 (160 of 256
// along one axis) gives the key itself.
PixelRgb Scaled(const Key& key, PixelRgb p00, PixelRgb p01, PixelRgb p10, PixelRgb p11, const Tap& x, const Tap& y) {
  const uint32_t fx = x.Weight, fy = y.Weight;
  if (!key.On) return Bilinear(p00, p01, p10, p11, fx, fy);
  const bool k00 = key.Is(p00), k01 = key.Is(p01), k10 = key.Is(p10), k11 = key.Is(p11);
  if (!(k00 | k01 | k10 | k11)) return Bilinear(p00, p01, p10, p11, fx, fy);
  const uint32_t share = (k00 ? (256 - fx) * (256 - fy) : 0) + (k01 ? fx * (256 - fy) : 0) +
                         (k10 ? (256 - fx) * fy : 0) + (k11 ? fx * fy : 0);
  const uint32_t limit = (x.Mixing && y.Mixing) ? 40000 : 160 * 256;
  if (share > limit) return key.Colour;
  return Bilinear(k00 ? key.Background : p00, k01 ? key.Background : p01, k10 ? key.Background : p10,
                  k11 ? key.Background : p11, fx, fy);
}

// The intermediate format: 0xAABBGGRR words, with alpha when the source has it.
PixelFormat Intermediate(bool alpha) {
  PixelFormat f{};
  f.Flags = PF_RGB | (alpha ? PF_ALPHA_MASK : 0);
  f.BitCount = 32;
  f.RMask = 0xFF;
  f.GMask = 0xFF00;
  f.BMask = 0xFF0000;
  f.AMask = alpha ? 0xFF000000 : 0;
  return f;
}

bool PlanesPresent(const VideoFormat* f, const void* const* planes) {
  if (!planes || !planes[0]) return false;
  PixelOps ops;
  (void)Pixel_GetFormatOps(&ops, &f->Pixel, nullptr);
  return !ops.Planar || (planes[1] && planes[2]);
}

}  // namespace

ErrorCode Pixel_StretchBlit(const VideoFormat* src, const VideoFormat* dst, const void* const* srcPlanes,
                            void* const* dstPlanes, int32_t key, uint32_t background) {
  if (!src || !dst || src->Width <= 0 || src->Height <= 0 || dst->Width <= 0 || dst->Height <= 0 ||
      !PlanesPresent(src, srcPlanes) || !PlanesPresent(dst, reinterpret_cast<const void* const*>(dstPlanes)))
    return ERR_INVALID_PARAM;
  // Sources are only read through the rows.
  void* const* in = const_cast<void* const*>(srcPlanes);
  const int32_t differ = src->Direction ^ dst->Direction;
  const bool mirror = differ & DIR_MIRRORX;
  const bool flip = differ & DIR_MIRRORY;
  auto dstRow = [&](int32_t i) { return Pixel_RowAddress(dst, dstPlanes, flip ? dst->Height - 1 - i : i); };

  if (src->Width == dst->Width && src->Height == dst->Height) {
    PixelConverter convert;
    if (!Pixel_BuildConverter(&convert, &src->Pixel, src->Palette, &dst->Pixel, mirror, key)) return ERR_NOT_SUPPORTED;
    for (int32_t i = 0; i < dst->Height; ++i)
      Pixel_ConvertRow(&convert, Pixel_RowAddress(src, in, i), dstRow(i), dst->Width);
    return ERR_NONE;
  }

  const PixelFormat between = Intermediate(Pixel_HasAlpha(&src->Pixel));
  PixelConverter toBetween, fromBetween;
  if (!Pixel_BuildConverter(&toBetween, &src->Pixel, src->Palette, &between, mirror, -1) ||
      !Pixel_BuildConverter(&fromBetween, &between, nullptr, &dst->Pixel, false, key))
    return ERR_NOT_SUPPORTED;

  const size_t words = static_cast<size_t>(dst->Width) + 2 * static_cast<size_t>(src->Width);
  std::unique_ptr<PixelRgb[]> work(new (std::nothrow) PixelRgb[words]);
  if (!work) return ERR_OUT_OF_MEMORY;
  PixelRgb* out = work.get();
  PixelRgb* rowA = out + dst->Width;
  PixelRgb* rowB = rowA + src->Width;
  int32_t heldA = -1, heldB = -1;
  auto asRow = [](PixelRgb* p) { return PixelRow{{reinterpret_cast<uint8_t*>(p), nullptr, nullptr}}; };
  auto load = [&](PixelRgb* into, int32_t row) {
    Pixel_ConvertRow(&toBetween, Pixel_RowAddress(src, in, row), asRow(into), src->Width);
  };

  Key k{};
  if (key != -1) {
    k.On = true;
    k.Colour = Opaque(static_cast<uint32_t>(key));
    // The key as the source holds it, read back: formats by masks keep only
    // the top bits of each channel.
    k.Match = k.Colour & 0xFFFFFF;
    if (src->Pixel.Flags & PF_RGB)
      k.Match = toBetween.Src.Unpack(&toBetween.Src, toBetween.Src.Pack(&toBetween.Src, k.Colour)) & 0xFFFFFF;
    k.Background = Opaque(background & 0xFFFFFF);
  }

  const Axis ax(src->Width, dst->Width), ay(src->Height, dst->Height);
  for (int32_t i = 0; i < dst->Height; ++i) {
    const Tap y = ay.At(i);
    // Keep what is already converted: moving down, the second row becomes the first.
    if (heldA != y.First) {
      if (heldB == y.First) {
        std::swap(rowA, rowB);
        std::swap(heldA, heldB);
      } else {
        load(rowA, y.First);
        heldA = y.First;
      }
    }
    const PixelRgb* second = rowA;
    if (y.Second != y.First) {
      if (heldB != y.Second) {
        load(rowB, y.Second);
        heldB = y.Second;
      }
      second = rowB;
    }
    for (int32_t j = 0; j < dst->Width; ++j) {
      const Tap x = ax.At(j);
      out[j] = Scaled(k, rowA[x.First], rowA[x.Second], second[x.First], second[x.Second], x, y);
    }
    Pixel_ConvertRow(&fromBetween, asRow(out), dstRow(i), dst->Width);
  }
  return ERR_NONE;
}
