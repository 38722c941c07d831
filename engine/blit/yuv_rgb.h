// YUV to RGB routines of the blitter: the decisions both back ends share
// (the pixel arithmetic of one channel, the block plan of the 4:2:0 routine)
// and the portable twins that run them in C++.
//
// The 4:2:0 routine converts a 2x2 source block (one U, one V) per step and
// stores the converted pixels by a plan made once per routine: which block
// pixel is converted when, into which half of a 16-bit pixel pair, and the
// addresses (a multiple of dstPitch plus a constant, from the block's
// destination pointer) its word goes to. The generated routine and the twin
// follow the same plan, so they convert in the same order (which dithering
// depends on) and store the same bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/blit/blitter.h"

// One store of the word just completed: at dst + PitchTimes * dstPitch + Offset.
struct BlitStore {
  int32_t PitchTimes;
  int32_t Offset;
};

// One conversion of a block pixel.
struct BlitBlockStep {
  int32_t Row, Column;  // in the 2x2 source block
  int32_t Half;         // 16-bit words: 0 low half, 1 high half, 2 both (a doubled pixel)
  bool Fresh;           // the pixel starts a new word
  int32_t StoreCount;   // stores after this conversion (0: the word is not complete yet)
  BlitStore Stores[4];
};

struct BlitBlockPlan {
  int32_t PixelBytes;  // 2 or 4
  int32_t RepeatX, RepeatY;  // destination pixels per source pixel in the walking order (1 or 2)
  BlitBlockStep Steps[4];
  BlitStore BlockStep;  // the destination pointer's step per block
  BlitStore RowStep;    // per source row pair, before the columns walked are taken back
  BlitStore ColumnStep;  // one destination column in the walking order
};

// The plan of the 4:2:0 routine for r (false when the routine serves no
// such plan: fields wider than 8 bits, other scale codes).
bool Blit_BlockPlan(const BlitRoutine* r, BlitBlockPlan* plan);

// Whether the 4:2:0 block routine serves r (selection rules 8 and 9 with
// separate chroma planes).
bool Blit_ServesYuv420Blocks(const BlitRoutine* r);

// The dithering error of a channel as the routines keep it: the dropped
// bits moved to the top of the word. Starts at half the dropped range.
inline constexpr uint32_t BLIT_DITHER_START = 0x7FFFFFFF;

// One channel of one pixel: value = Y * YFactor + the chroma base (8.16,
// or the signed form). Answers the field's bits in place (DstMaskShift),
// with the signed form's top bit inverted; *error (dithering, else NULL)
// is added before the clamp and replaced by the dropped bits.
uint32_t Blit_YuvChannel(const BlitRoutine* r, int channel, int32_t value, uint32_t* error);

// The chroma bases of a block: red, green, blue.
void Blit_ChromaBases(const BlitRoutine* r, int32_t u, int32_t v, int32_t bases[3]);

// The twin of the 4:2:0 block routine.
void Blit_TwinYuv420Blocks(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                           int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset);

// Whether a 2x2 block differs from the previous frame's at prevOffset
// beyond the two lowest bits of a sample (routine 1's test): the luma pair
// of both rows and the U and V samples.
bool Blit_BlockChanged(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, intptr_t prevOffset);

// The block walk of the 4:2:0 routine's twins (the routine call's
// arguments): every 2x2 block of the plan (routine 1: the changed ones
// only) gets block(u, v) with its chroma samples, then pixel(y) for each
// plan step with its luma sample, answering the converted pixel, which the
// plan packs and stores.
template <typename Block, typename Pixel>
void Blit_WalkBlocks(const BlitRoutine* r, const BlitBlockPlan& p, void* const* dstPlanes,
                     const void* const* srcPlanes, int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows,
                     intptr_t prevOffset, Block block, Pixel pixel) {
  auto address = [&](BlitStore s) { return static_cast<intptr_t>(s.PitchTimes) * dstPitch + s.Offset; };
  const int32_t blocks = columns / (2 * p.RepeatX), pairs = rows / (2 * p.RepeatY);
  const intptr_t chromaPitch = srcPitch >> r->SrcChromaPitchShift;
  for (int32_t pair = 0; pair < pairs; ++pair) {
    auto* d = static_cast<uint8_t*>(dstPlanes[0]) + pair * address(p.RowStep);
    const uint8_t* y0 = static_cast<const uint8_t*>(srcPlanes[0]) + static_cast<intptr_t>(2 * pair) * srcPitch;
    const uint8_t* y1 = y0 + srcPitch;
    const uint8_t* u = static_cast<const uint8_t*>(srcPlanes[1]) + pair * chromaPitch;
    const uint8_t* v = static_cast<const uint8_t*>(srcPlanes[2]) + pair * chromaPitch;
    for (int32_t b = 0; b < blocks; ++b, d += address(p.BlockStep), y0 += 2, y1 += 2, ++u, ++v) {
      if (r->Index == 1 && !Blit_BlockChanged(y0, y1, u, v, prevOffset)) continue;
      block(*u, *v);
      uint32_t word = 0;
      for (const BlitBlockStep& s : p.Steps) {
        const uint32_t converted = pixel((s.Row ? y1 : y0)[s.Column]);
        if (s.Fresh) word = 0;
        word |= s.Half == 0 ? converted : s.Half == 1 ? converted << 16 : converted | converted << 16;
        for (int32_t i = 0; i < s.StoreCount; ++i) std::memcpy(d + address(s.Stores[i]), &word, 4);
      }
    }
  }
}

// The general routine: any planar YUV with separate chroma planes into RGB
// of 8, 16, 24 or 32 bits, any scale codes, every direction, pixel by pixel
// with the coefficients each reduced to one move's immediate
// (CodeGen_ReducedConst); bilinear luma with Interpolate (a box of four
// at the half-size codes of 16-bit destinations), dithering.
bool Blit_ServesGeneralYuv(const BlitRoutine* r);
// Settles the general routine's coefficient form at compile time: the
// signed form is dropped for shrinking codes below 16 without a turn,
// smoothing, inverted values or routine 1.
void Blit_PrepareGeneralYuv(BlitRoutine* r);
void Blit_TwinYuvToRgb(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes, int32_t dstPitch,
                       int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset);

// The general routine's walk, as its twin and the processor forms of the
// twin take it: one call's constants, then per destination row the source
// rows it reads, per destination column the luma term.
struct BlitGeneralWalk {
  int32_t Reduced[8];  // the coefficients as one move instruction builds them
  int32_t Bytes;       // per destination pixel
  int32_t CodeX, CodeY;
  bool Box;       // the half-size routine of 16-bit destinations averages a box of four
  bool Bilinear;  // each neighbour times its weight times YFactor / 256
  uint32_t YFactor, BoxFactor, WeightFactor;
  intptr_t ColumnStep, RowStep, ChromaPitch;  // bytes
  // The last source column and row the walk reaches: the neighbours of
  // smoothing stay within them (see open_choices.h).
  int32_t LastX, LastY;
};
BlitGeneralWalk Blit_GeneralWalk(const BlitRoutine* r, int32_t dstPitch, int32_t srcPitch, int32_t columns,
                                 int32_t rows);

// The source rows of destination row `row`: luma (Y0, and Y1 below it for
// smoothing), chroma, and the vertical fraction.
struct BlitGeneralRow {
  const uint8_t *Y0, *Y1, *U, *V;
  int32_t Fy;
};
inline BlitGeneralRow Blit_GeneralRowOf(const BlitRoutine* r, const BlitGeneralWalk& w, const void* const* srcPlanes,
                                        int32_t srcPitch, int32_t row) {
  const int32_t py = row * w.CodeY, sy = py >> 4;
  const auto* y = static_cast<const uint8_t*>(srcPlanes[0]);
  const intptr_t chroma = static_cast<intptr_t>(sy >> r->SrcChromaY) * w.ChromaPitch;
  return {y + static_cast<intptr_t>(sy) * srcPitch, y + static_cast<intptr_t>(sy < w.LastY ? sy + 1 : sy) * srcPitch,
          static_cast<const uint8_t*>(srcPlanes[1]) + chroma, static_cast<const uint8_t*>(srcPlanes[2]) + chroma,
          py & 15};
}

// The luma term of the destination column whose source position is
// px / 16, all products wrapping in 32 bits as the routine's do.
inline uint32_t Blit_GeneralLuma(const BlitGeneralWalk& w, const BlitGeneralRow& row, int32_t srcPitch, int32_t px) {
  const int32_t sx = px >> 4, fx = px & 15;
  if (w.Box)
    return (row.Y0[sx] + row.Y0[sx + 1] + row.Y0[static_cast<intptr_t>(srcPitch) + sx] +
            row.Y0[static_cast<intptr_t>(srcPitch) + sx + 1]) * w.BoxFactor;
  if (!w.Bilinear) return row.Y0[sx] * w.YFactor;
  const int32_t sx1 = sx < w.LastX ? sx + 1 : sx, fy = row.Fy;
  const uint32_t w00 = static_cast<uint32_t>((16 - fx) * (16 - fy)), w01 = static_cast<uint32_t>(fx * (16 - fy)),
                 w10 = static_cast<uint32_t>((16 - fx) * fy), w11 = static_cast<uint32_t>(fx * fy);
  return row.Y0[sx] * (w00 * w.WeightFactor) + row.Y0[sx1] * (w01 * w.WeightFactor) +
         row.Y1[sx] * (w10 * w.WeightFactor) + row.Y1[sx1] * (w11 * w.WeightFactor);
}

// Planar YUV into a palette of 2 or 4 bits taken as a grey ramp: luma only,
// v = Y - 16 + Brightness clamped to 0..255, its top bits the pixel (the
// first pixel of a byte in its high bits), complemented for inverted
// formats; dithering carries the dropped low bits to the next pixel.
bool Blit_ServesLowBitPalette(const BlitRoutine* r);
void Blit_TwinYuvToLowBitPalette(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                                 int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows,
                                 intptr_t prevOffset);
