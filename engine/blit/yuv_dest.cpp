#include "engine/blit/yuv_dest.h"

#include <algorithm>
#include <cstring>

#include "engine/blit/copy.h"
#include "engine/blit/generators.h"
#include "engine/blit/open_choices.h"
#include "engine/blit/tables.h"
#include "engine/graph/pixel_format.h"

bool Blit_Packed422Layout(const PixelFormat* pf, BlitPacked422Layout* layout) {
  if (!PixFmt_IsPacked422(pf)) return false;
  switch (PixFmt_UpperFourCC(pf->FourCC)) {
    case FOURCC("YVYU"): *layout = {0, 3, 2, 1}; break;
    case FOURCC("UYVY"): case FOURCC("Y422"): case FOURCC("UYNV"): *layout = {1, 0, 3, 2}; break;
    case FOURCC("VYUY"): *layout = {1, 2, 3, 0}; break;
    default: *layout = {0, 1, 2, 3}; break;  // YUY2, YUYV, YUNV, V422
  }
  return true;
}

bool Blit_ServesPlanarToPacked422(const BlitRoutine* r) {
  return Blit_SelectRule(r) == BLIT_RULE_PLANAR_TO_PACKED422 && !Blit_IsNvFormat(&r->SrcPixel);
}

int32_t Blit_Packed422WordStart(const BlitRoutine* r) {
  BlitPacked422Layout l{};
  (void)Blit_Packed422Layout(&r->DstPixel, &l);
  return -l.Y0 - (r->MirrorX ? 2 : 0);
}

void Blit_TwinPlanarToPacked422(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                                int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  BlitPacked422Layout l{};
  if (!Blit_Packed422Layout(&r->DstPixel, &l)) return;
  const int32_t brightness = r->Fx.Brightness;
  auto luma = [&](uint8_t y) { return static_cast<uint8_t>(std::clamp(y + brightness, 0, 255)); };
  const auto* y = static_cast<const uint8_t*>(srcPlanes[0]);
  const auto* u = static_cast<const uint8_t*>(srcPlanes[1]);
  const auto* v = static_cast<const uint8_t*>(srcPlanes[2]);
  const intptr_t chromaPitch = srcPitch >> r->SrcChromaPitchShift;
  auto* start = static_cast<uint8_t*>(dstPlanes[0]) + Blit_Packed422WordStart(r);
  // Destination pixels along x in the walk (pixel 0 at the call's pointer)
  // and destination rows; a destination pixel (x, row) is the source pixel
  // (row, x), or (x, row) when the direction swaps.
  const int32_t along = r->Swap ? rows : columns, lines = r->Swap ? columns : rows;
  const intptr_t wordStep = r->MirrorX ? -4 : 4;
  // The pixel pair's slots in walking order: mirrored, the first pixel
  // lands in the word's second luma byte.
  const int32_t first = r->MirrorX ? l.Y1 : l.Y0, second = r->MirrorX ? l.Y0 : l.Y1;
  for (int32_t line = 0; line < lines; ++line) {
    uint8_t* d = start + static_cast<intptr_t>(line) * dstPitch;
    for (int32_t k = 0; k < along / 2; ++k, d += wordStep) {
      int32_t rows2[2], cols2[2];
      for (int i = 0; i < 2; ++i) {
        const int32_t x = 2 * k + i;
        rows2[i] = r->Swap ? x : line;
        cols2[i] = r->Swap ? line : x;
      }
      // Chroma: the sample of the pair's first pixel in the source's order.
      const intptr_t chroma =
          static_cast<intptr_t>(rows2[0] >> r->SrcChromaY) * chromaPitch + (cols2[0] >> r->SrcChromaX);
      uint8_t word[4];
      word[first] = luma(y[static_cast<intptr_t>(rows2[0]) * srcPitch + cols2[0]]);
      word[second] = luma(y[static_cast<intptr_t>(rows2[1]) * srcPitch + cols2[1]]);
      word[l.U] = u[chroma];
      word[l.V] = v[chroma];
      std::memcpy(d, word, 4);
    }
  }
}

bool Blit_PlanarCopyAdjusts(const BlitRoutine* r) { return r->Table || r->Fx.Brightness; }

void Blit_TwinAdjustedPlanar(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                             int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  const bool dither = r->Table && (r->Fx.Flags & BLITFX_DITHER);
  const int32_t brightness = r->Fx.Brightness;
  const intptr_t across = r->DstStep;
  for (int plane = 0; plane < 3; ++plane) {
    const int xs = plane ? r->SrcChromaX : 0, ys = plane ? r->SrcChromaY : 0;
    const int32_t sp = plane ? srcPitch >> r->SrcChromaPitchShift : srcPitch;
    const int32_t dp = plane ? dstPitch >> r->DstChromaPitchShift : dstPitch;
    // An odd last column or row still has its chroma sample.
    const int32_t cols = (columns + (1 << xs) - 1) >> xs, lines = (rows + (1 << ys) - 1) >> ys;
    const intptr_t columnStep = r->Swap ? dp : across, rowStep = r->Swap ? across : dp;
    const uint8_t* map = r->Table ? r->Table + (plane == 0 ? 0 : plane == 1 ? BLIT_YUV_ADJUST_U : BLIT_YUV_ADJUST_V)
                                  : nullptr;
    const auto* src = static_cast<const uint8_t*>(srcPlanes[plane]);
    auto* dst = static_cast<uint8_t*>(dstPlanes[plane]);
    for (int32_t row = 0; row < lines; ++row) {
      const uint8_t* s = src + static_cast<intptr_t>(row) * sp;
      uint8_t* d = dst + row * rowStep;
      for (int32_t col = 0; col < cols; ++col) {
        int32_t value = s[col];
        if (map) value = map[value + (plane == 0 && dither ? Blit_YuvDitherOffset(col, row) : 0)];
        else if (plane == 0) value = std::clamp(value + brightness, 0, 255);
        d[col * columnStep] = static_cast<uint8_t>(value);
      }
    }
  }
}

int Blit_ToPlanarYuvSource(const BlitRoutine* r) {
  const PixelFormat* src = &r->SrcPixel;
  const int rule = Blit_SelectRule(r);
  const int bits = r->SrcBits;
  if (rule == BLIT_RULE_TO_PLANAR_FROM_RGB) {
    if (src->Flags & PF_PALETTE) return bits == 1 || bits == 2 || bits == 4 || bits == 8 ? BLIT_TO_YUV_PALETTE : 0;
    return (src->Flags & PF_RGB) && (bits == 16 || bits == 24 || bits == 32) ? BLIT_TO_YUV_RGB : 0;
  }
  // Selection admits only a 4:2:0 destination for unequal shifts, and only
  // sources with finer chroma.
  if (rule == BLIT_RULE_PLANAR_TO_PLANAR && !Blit_IsNvFormat(src) &&
      (r->SrcChromaX != r->DstChromaX || r->SrcChromaY != r->DstChromaY))
    return BLIT_TO_YUV_REDUCE;
  return BLIT_TO_YUV_NONE;
}

namespace {

// One RGB source pixel's channels widened to 8 bits by shifting only.
struct RgbReader {
  int Bytes = 0, Bits[3] = {}, Shift[3] = {};
  explicit RgbReader(const PixelFormat* pf) : Bytes(PixFmt_BitsPerPixel(pf) / 8) {
    const uint32_t masks[3] = {pf->RMask, pf->GMask, pf->BMask};
    for (int c = 0; c < 3; ++c) {
      Bits[c] = PixFmt_CountBits(masks[c]);
      Shift[c] = PixFmt_LowestBit(masks[c]);
    }
  }
  void Read(const uint8_t* p, int32_t rgb[3]) const {
    uint32_t v = 0;
    for (int i = 0; i < Bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    for (int c = 0; c < 3; ++c) {
      const int b = Bits[c];
      const uint32_t field = b ? (v >> Shift[c]) & ((b >= 32 ? 0u : 1u << b) - 1) : 0;
      rgb[c] = static_cast<int32_t>(b >= 8 ? field >> (b - 8) : field << (8 - b));
    }
  }
};

// A palette index: packed indices of 1, 2 and 4 bits hold the first pixel
// in the high bits of their byte.
uint32_t PaletteIndex(const uint8_t* row, int32_t x, int bits) {
  if (bits == 8) return row[x];
  const int32_t bit = x * bits;
  return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

}  // namespace

void Blit_TwinToPlanarYuv(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                          int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  const int kind = Blit_ToPlanarYuvSource(r);
  if (kind == BLIT_TO_YUV_NONE || (kind == BLIT_TO_YUV_PALETTE && !r->Table)) return;
  // The destination's chroma cell in the walk: along walking columns and
  // rows, which run along the destination's y and x when turned.
  const int wx = r->Swap ? r->DstChromaY : r->DstChromaX, wy = r->Swap ? r->DstChromaX : r->DstChromaY;
  const int sx = r->SrcChromaX, sy = r->SrcChromaY;
  const uint8_t* table = r->Table;
  const bool dither = kind == BLIT_TO_YUV_REDUCE && table && (r->Fx.Flags & BLITFX_DITHER);
  const int32_t brightness = r->Fx.Brightness;
  const RgbReader rgb(&r->SrcPixel);
  const auto* src = static_cast<const uint8_t*>(srcPlanes[0]);
  const intptr_t srcChromaPitch = srcPitch >> r->SrcChromaPitchShift;
  // The source chroma rows the walk reaches (the last one stands in for a
  // missing partner when rows are uneven).
  const int32_t srcChromaRows = (rows + (1 << sy) - 1) >> sy;
  const int32_t mapOffset[3] = {0, BLIT_YUV_ADJUST_U, BLIT_YUV_ADJUST_V};

  // The byte of plane p for walking column col and row row (the top-left
  // of the plane's cell).
  auto sample = [&](int plane, int32_t col, int32_t row, int32_t cellCol, int32_t cellRow) -> uint8_t {
    switch (kind) {
      case BLIT_TO_YUV_RGB: {
        int32_t c[3];
        rgb.Read(src + static_cast<intptr_t>(row) * srcPitch + static_cast<intptr_t>(col) * rgb.Bytes, c);
        if (plane == 0) return static_cast<uint8_t>(std::clamp(Blit_RgbToY(c[0], c[1], c[2]) + brightness, 0, 255));
        return static_cast<uint8_t>(plane == 1 ? Blit_RgbToU(c[0], c[1], c[2]) : Blit_RgbToV(c[0], c[1], c[2]));
      }
      case BLIT_TO_YUV_PALETTE: {
        const uint32_t i = PaletteIndex(src + static_cast<intptr_t>(row) * srcPitch, col, r->SrcBits);
        return table[mapOffset[plane] + static_cast<int32_t>(i)];
      }
      default: break;
    }
    int32_t value;
    if (plane == 0) {
      value = src[static_cast<intptr_t>(row) * srcPitch + col];
    } else {
      const auto* chroma = static_cast<const uint8_t*>(srcPlanes[plane]);
      const int32_t c = col >> sx, line = row >> sy;
      value = chroma[line * srcChromaPitch + c];
      // More chroma rows but the same columns: two rows averaged; more
      // columns as well: point sampled.
      if (sy < wy && sx >= wx) {
        const int32_t next = std::min(line + 1, srcChromaRows - 1);
        value = Blit_HalvedAverage(value, chroma[next * srcChromaPitch + c]);
      }
    }
    if (table) {
      const int32_t d = plane == 0 && dither ? Blit_YuvDitherOffset(cellCol, cellRow) : 0;
      return table[mapOffset[plane] + value + d];
    }
    return static_cast<uint8_t>(plane == 0 ? std::clamp(value + brightness, 0, 255) : value);
  };

  const intptr_t across = r->DstStep;
  for (int plane = 0; plane < 3; ++plane) {
    const int xs = plane ? wx : 0, ys = plane ? wy : 0;
    const int32_t dp = plane ? dstPitch >> r->DstChromaPitchShift : dstPitch;
    // An uneven last column or row still has its chroma sample.
    const int32_t cols = (columns + (1 << xs) - 1) >> xs, lines = (rows + (1 << ys) - 1) >> ys;
    const intptr_t columnStep = r->Swap ? dp : across, rowStep = r->Swap ? across : dp;
    auto* dst = static_cast<uint8_t*>(dstPlanes[plane]);
    for (int32_t row = 0; row < lines; ++row)
      for (int32_t col = 0; col < cols; ++col)
        dst[row * rowStep + col * columnStep] = sample(plane, col << xs, row << ys, col, row);
  }
}
