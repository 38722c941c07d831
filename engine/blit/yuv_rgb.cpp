/*
 * Turns planar YUV into RGB pixels, or into 2 and 4 bit grey pixels from luma alone. The Serves
 * predicates sort routines into a 2x2 block path, a pixel by pixel path that takes only what the
 * block path declines, and the low bit path. Both RGB paths get a chroma sample's three bases from
 * Blit_ChromaBases, add the luma term, and let Blit_YuvChannel clamp and place each field.
 * Dithering keeps running errors from pixel to pixel for a whole call, so the order of conversion
 * is part of the result.
 */
#include "engine/blit/yuv_rgb.h"

#include <algorithm>
#include <cstring>

#include "codegen/emit_const.h"
#include "engine/blit/color.h"
#include "engine/blit/copy.h"
#include "engine/blit/generators.h"
#include "engine/blit/open_choices.h"
#include "engine/blit/wmmx_yuv.h"
#include "engine/graph/pixel_format.h"

namespace {

// A destination address: PitchTimes pitches plus Offset bytes.
BlitStore Add(BlitStore a, BlitStore b, int32_t times) {
  return {a.PitchTimes + b.PitchTimes * times, a.Offset + b.Offset * times};
}
bool Same(BlitStore a, BlitStore b) { return a.PitchTimes == b.PitchTimes && a.Offset == b.Offset; }

int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

bool Blit_ServesYuv420Blocks(const BlitRoutine* r) {
  const int rule = Blit_SelectRule(r);
  if (rule != BLIT_RULE_YUV420_TO_RGB && rule != BLIT_RULE_YUV420_TO_RGB_SCALED) return false;
  if (Blit_IsNvFormat(&r->SrcPixel) || !(r->DstPixel.Flags & PF_RGB) || (r->DstPixel.Flags & PF_PALETTE))
    return false;
  // The plan is built only for its verdict and then dropped; Blit_TwinYuv420Blocks builds it again
  // for the walk.
  BlitBlockPlan plan;
  return Blit_BlockPlan(r, &plan);
}

bool Blit_BlockPlan(const BlitRoutine* r, BlitBlockPlan* p) {
  *p = BlitBlockPlan{};
  if (r->DstBits != 16 && r->DstBits != 32) return false;
  if ((r->ScaleCodeX != 8 && r->ScaleCodeX != 16) || (r->ScaleCodeY != 8 && r->ScaleCodeY != 16)) return false;
  // Full words are planned at 1:1 only; doubling is left to 16-bit pixels, where one word can hold
  // the pixel twice.
  if (r->DstBits == 32 && (r->ScaleCodeX != 16 || r->ScaleCodeY != 16)) return false;
  // Blit_YuvChannel shifts by 32 - n, 24 - n and n - 1, so a field of zero bits would give an
  // invalid shift, and the field must also end inside the pixel.
  for (int c = 0; c < 3; ++c)
    if (r->DstMaskBits[c] < 1 || r->DstMaskBits[c] > 8 || r->DstMaskShift[c] + r->DstMaskBits[c] > r->DstBits)
      return false;
  const int32_t bytes = r->DstBits / 8, step = r->DstStep < 0 ? -1 : 1;
  p->PixelBytes = bytes;
  // A code counts sixteenths of a source pixel per destination pixel, so 8 advances half a pixel
  // and each source pixel appears twice.
  p->RepeatX = r->ScaleCodeX == 8 ? 2 : 1;
  p->RepeatY = r->ScaleCodeY == 8 ? 2 : 1;
  // Walking columns run along the destination's x, or along its y when
  // the direction swaps; rows the other way.
  const BlitStore across{0, step * bytes}, down{1, 0};
  p->ColumnStep = r->Swap ? down : across;
  const BlitStore rowStep = r->Swap ? across : down;
  // A block is two source pixels wide: doubled 16-bit pixels going right without a turn step 4
  // columns, or 8 bytes.
  p->BlockStep = Add({0, 0}, p->ColumnStep, 2 * p->RepeatX);
  p->RowStep = Add({0, 0}, rowStep, 2 * p->RepeatY);

  const auto& order = r->Swap ? kBlitBlockOrderSwapped : kBlitBlockOrder;
  // Words of the block with the halves already converted into them.
  BlitStore pending[4];
  int32_t pendingCount = 0, pendingHalves = 0;
  for (int k = 0; k < 4; ++k) {
    BlitBlockStep& s = p->Steps[k];
    s.Row = order[k][0];
    s.Column = order[k][1];
    // The destination pixels of this source pixel, as (word address, half).
    BlitStore words[4];
    int32_t count = 0, halves = 0;
    for (int32_t dy = 0; dy < p->RepeatY; ++dy) {
      for (int32_t dx = 0; dx < p->RepeatX; ++dx) {
        const int32_t wc = s.Column * p->RepeatX + dx, wr = s.Row * p->RepeatY + dy;
        // The packing axis: destination x (columns, or rows when swapped).
        const int32_t q = r->Swap ? wr : wc, other = r->Swap ? wc : wr;
        // The pitch multiple comes from the axis across the packing, so two pixels share a word
        // only if they lie side by side in one destination row.
        BlitStore word{other, 0};
        int32_t half = 0;
        if (bytes == 4) {
          word.Offset = q * step * 4;
        } else {
          const int32_t pair = q >> 1;
          // Offsets name the lower address of the pair. Walking left, pixel 0 lies at byte 0 and
          // pixel 1 at byte -2, so their word starts at -2 with pixel 0 in its high half; the next
          // pair starts at -6.
          word.Offset = step > 0 ? 4 * pair : -4 * pair - 2;
          half = ((q & 1) == 0) == (step > 0) ? 1 : 2;  // bit 0 low half, bit 1 high half
        }
        int32_t i = 0;
        while (i < count && !Same(words[i], word)) ++i;
        if (i == count) words[count++] = word;
        // Two bits are kept per word. A pixel doubled both ways fills both halves of two words,
        // giving 0b1111; one doubled only across the packing axis gives 0b0101 or 0b1010.
        halves |= half << (2 * i);
      }
    }
    // Every word of this pixel gets the same halves.
    const int32_t first = halves & 3;
    for (int32_t i = 1; i < count; ++i)
      if (((halves >> (2 * i)) & 3) != first) return false;
    s.Half = bytes == 4 ? 0 : first == 1 ? 0 : first == 2 ? 1 : 2;
    s.Fresh = pendingCount == 0;
    // Only one word value is built at a time, so the second pixel must go to exactly the same
    // addresses and fill the half still empty, otherwise the plan is refused.
    if (!s.Fresh) {
      // The same words as the pixel before, the other half.
      if (count != pendingCount || (first & pendingHalves)) return false;
      for (int32_t i = 0; i < count; ++i)
        if (!Same(words[i], pending[i])) return false;
    } else {
      std::copy(words, words + count, pending);
      pendingCount = count;
      pendingHalves = 0;
    }
    pendingHalves |= first;
    // Stores hang on the step that completes the word; the step before it keeps the StoreCount of
    // 0 from the initial clearing.
    if (bytes == 4 || pendingHalves == 3) {
      s.StoreCount = pendingCount;
      std::copy(pending, pending + pendingCount, s.Stores);
      pendingCount = 0;
    }
  }
  // A half-filled word left over would never be stored, so such a plan is refused.
  return pendingCount == 0;
}

void Blit_ChromaBases(const BlitRoutine* r, int32_t u, int32_t v, int32_t bases[3]) {
  // The products wrap as the routine's multiply-accumulates do.
  const auto* k = reinterpret_cast<const uint32_t*>(r->Coefficients);
  // Unsigned arithmetic makes the wrap well defined. The samples enter as raw bytes, so any bias
  // has to be contained in the constants already.
  const auto uu = static_cast<uint32_t>(u), vv = static_cast<uint32_t>(v);
  bases[0] = static_cast<int32_t>(vv * k[BLIT_VTOR] + k[BLIT_RCONST]);
  bases[1] = static_cast<int32_t>(uu * k[BLIT_UTOG] + (vv * k[BLIT_VTOG] + k[BLIT_GCONST]));
  bases[2] = static_cast<int32_t>(uu * k[BLIT_UTOB] + k[BLIT_BCONST]);
}

uint32_t Blit_YuvChannel(const BlitRoutine* r, int channel, int32_t value, uint32_t* error) {
  const int n = r->DstMaskBits[channel], shift = r->DstMaskShift[channel];
  if (r->SignedCoefficients) {
    // Tripled with saturation: x + 2x, each step clamped to 32 bits.
    const int32_t tripled = Saturate(int64_t{value} + Saturate(2 * int64_t{value}));
    // The top n bits are a signed number, and flipping their sign bit maps it to 0..2^n - 1. With
    // n = 5, zero becomes 16, the lowest value 0 and the highest 31. Saturation has done the
    // clamping, and error is not touched in this form.
    const uint32_t top = static_cast<uint32_t>(tripled) >> (32 - n);
    return (top ^ (1u << (n - 1))) << shift;
  }
  auto v = static_cast<uint32_t>(value);
  // With n = 5 the error moves down 13 bits to line up with the 19 bits about to be dropped; the
  // starting value adds 0x3FFFF, just under half a step.
  if (error) v += *error >> (8 + n);
  // Valid values fit in 24 bits, so a non-zero top byte means out of range, and its sign bit tells
  // below from above.
  if (v & 0xFF000000u) v = (v & 0x80000000u) ? 0 : 0x00FFFFFFu;
  // Taken after the clamp, so the amount by which a value overshot is not carried on. The shift
  // pushes the kept bits out at the top.
  if (error) *error = v << (8 + n);
  return (v >> (24 - n)) << shift;
}

// Each sample is compared with the byte at the same offset prev from it, in all planes. The test
// looks at bits, not distance: 16 against 19 counts as unchanged, while 19 against 20 flips bit 2
// and counts as changed.
bool Blit_BlockChanged(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, intptr_t prev) {
  uint32_t diff = 0;
  for (const uint8_t* p : {y0, y0 + 1, y1, y1 + 1, u, v}) diff |= static_cast<uint32_t>(p[0] ^ p[prev]);
  return (diff & 0xFC) != 0;
}

void Blit_TwinYuv420Blocks(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                           int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset) {
  BlitBlockPlan p;
  if (!Blit_BlockPlan(r, &p)) return;
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) && !r->SignedCoefficients;
  // Set once per call and carried over blocks and row pairs, one error per channel.
  uint32_t errors[3] = {BLIT_DITHER_START, BLIT_DITHER_START, BLIT_DITHER_START};
  uint32_t* const error[3] = {dither ? &errors[0] : nullptr, dither ? &errors[1] : nullptr,
                              dither ? &errors[2] : nullptr};
  int32_t bases[3];
  Blit_WalkBlocks(
      r, p, dstPlanes, srcPlanes, dstPitch, srcPitch, columns, rows, prevOffset,
      [&](uint8_t u, uint8_t v) { Blit_ChromaBases(r, u, v, bases); },
      [&](uint8_t y) {
        const uint32_t luma = y * static_cast<uint32_t>(r->Coefficients[BLIT_YFACTOR]);
        uint32_t pixel = 0;
        for (int c = 0; c < 3; ++c)
          pixel |= Blit_YuvChannel(r, c, static_cast<int32_t>(luma + static_cast<uint32_t>(bases[c])), error[c]);
        return pixel;
      });
}

bool Blit_ServesGeneralYuv(const BlitRoutine* r) {
  const int rule = Blit_SelectRule(r);
  // The range test depends on the numeric order of the rule constants. Asking the two specialised
  // predicates first keeps a routine from being claimed twice.
  if (rule < BLIT_RULE_WMMX_FIXED || rule > BLIT_RULE_YUV_TO_RGB || Blit_ServesYuv420Blocks(r) ||
      Blit_ServesWmmxYuv420(r))
    return false;
  if (Blit_IsNvFormat(&r->SrcPixel) || !(r->DstPixel.Flags & PF_RGB) || (r->DstPixel.Flags & PF_PALETTE)) return false;
  if (r->DstBits != 8 && r->DstBits != 16 && r->DstBits != 24 && r->DstBits != 32) return false;
  for (int c = 0; c < 3; ++c)
    if (r->DstMaskBits[c] < 1 || r->DstMaskBits[c] > 8 || r->DstMaskShift[c] + r->DstMaskBits[c] > r->DstBits)
      return false;
  return true;
}

void Blit_PrepareGeneralYuv(BlitRoutine* r) {
  if (r->SignedCoefficients && r->ScaleCodeX < 16 && !r->Swap && !r->Interpolate &&
      !(r->DstPixel.Flags & PF_INVERTED) && r->Index == 0) {
    // Blit_YuvChannel picks its arithmetic by this flag, so flag and coefficients must change
    // together, and before Blit_GeneralWalk copies the coefficients.
    r->SignedCoefficients = 0;
    Blit_ComputeYuvToRgb(r);
  }
}

BlitGeneralWalk Blit_GeneralWalk(const BlitRoutine* r, int32_t dstPitch, int32_t srcPitch, int32_t columns,
                                 int32_t rows) {
  BlitGeneralWalk w{};
  for (int i = 0; i < 8; ++i) w.Reduced[i] = CodeGen_ReducedConst(r->Coefficients[i]);
  w.Bytes = r->DstBits / 8;
  // A code of zero or less is walked as 16, one source pixel per destination pixel.
  w.CodeX = r->ScaleCodeX > 0 ? r->ScaleCodeX : 16;
  w.CodeY = r->ScaleCodeY > 0 ? r->ScaleCodeY : 16;
  w.Box = r->Interpolate && Blit_SelectRule(r) == BLIT_RULE_YUV420_TO_RGB16_HALF;
  w.Bilinear = r->Interpolate && !w.Box;
  w.YFactor = static_cast<uint32_t>(w.Reduced[BLIT_YFACTOR]);
  // The box sums four samples, so the quarter is taken before the reduction to keep the factor
  // itself a reduced constant.
  w.BoxFactor = static_cast<uint32_t>(CodeGen_ReducedConst(r->Coefficients[BLIT_YFACTOR] / 4));
  // The four bilinear weights add up to 16 * 16 = 256, which this shift takes back out.
  w.WeightFactor = w.YFactor >> 8;
  const intptr_t across = static_cast<intptr_t>(r->DstStep) * w.Bytes;
  w.ColumnStep = r->Swap ? dstPitch : across;
  w.RowStep = r->Swap ? across : dstPitch;
  w.ChromaPitch = srcPitch >> r->SrcChromaPitchShift;
  // Ten columns at code 8 end at source column (9 * 8) >> 4 = 4, so bilinear smoothing repeats
  // column 4 there instead of reading column 5.
  w.LastX = ((columns - 1) * w.CodeX) >> 4;
  w.LastY = ((rows - 1) * w.CodeY) >> 4;
  return w;
}

void Blit_TwinYuvToRgb(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes, int32_t dstPitch,
                       int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  const BlitGeneralWalk w = Blit_GeneralWalk(r, dstPitch, srcPitch, columns, rows);
  // Blit_ChromaBases reads its coefficients from a routine, so a copy carries the reduced ones and
  // *r stays unchanged.
  BlitRoutine reduced = *r;
  std::copy(w.Reduced, w.Reduced + 8, reduced.Coefficients);
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) && !r->SignedCoefficients;
  auto* dst = static_cast<uint8_t*>(dstPlanes[0]);
  uint32_t errors[3] = {BLIT_DITHER_START, BLIT_DITHER_START, BLIT_DITHER_START};
  for (int32_t row = 0; row < rows; ++row) {
    const BlitGeneralRow source = Blit_GeneralRowOf(r, w, srcPlanes, srcPitch, row);
    uint8_t* d = dst + row * w.RowStep;
    for (int32_t col = 0; col < columns; ++col) {
      const int32_t px = col * w.CodeX, sx = px >> 4;
      const uint32_t luma = Blit_GeneralLuma(w, source, srcPitch, px);
      int32_t bases[3];
      // Chroma is point sampled even where luma is smoothed.
      Blit_ChromaBases(&reduced, source.U[sx >> r->SrcChromaX], source.V[sx >> r->SrcChromaX], bases);
      uint32_t pixel = 0;
      for (int c = 0; c < 3; ++c)
        pixel |= Blit_YuvChannel(&reduced, c, static_cast<int32_t>(luma + static_cast<uint32_t>(bases[c])),
                                 dither ? &errors[c] : nullptr);
      // Copies just the pixel's own low bytes, so a 24-bit store leaves the next pixel alone and
      // needs no alignment.
      std::memcpy(d + col * w.ColumnStep, &pixel, static_cast<size_t>(w.Bytes));
    }
  }
}

bool Blit_ServesLowBitPalette(const BlitRoutine* r) {
  return Blit_SelectRule(r) == BLIT_RULE_LOW_BIT_PALETTE && (r->DstBits == 2 || r->DstBits == 4) &&
         (r->ScaleCodeX == 8 || r->ScaleCodeX == 16) && (r->ScaleCodeY == 8 || r->ScaleCodeY == 16);
}

void Blit_TwinYuvToLowBitPalette(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                                 int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  const int bits = r->DstBits, perByte = 8 / bits;
  // For 4 bits this is 15 and the error starts at 7; for 2 bits it is 63 and 31.
  const int32_t dropped = (1 << (8 - bits)) - 1;
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) != 0;
  const uint8_t invert = (r->DstPixel.Flags & PF_INVERTED) ? static_cast<uint8_t>((1 << bits) - 1) : 0;
  const int32_t cx = r->ScaleCodeX, cy = r->ScaleCodeY;
  const auto* y = static_cast<const uint8_t*>(srcPlanes[0]);
  auto* dst = static_cast<uint8_t*>(dstPlanes[0]);
  // The destination pointer is at the byte of the first pixel: the
  // rectangle's left pixel, or its right one when mirrored (the last of
  // its byte, the alignment being a whole byte).
  const int32_t first = r->MirrorX ? perByte - 1 : 0;
  int32_t error = dropped >> 1;
  auto put = [&](int32_t column, int32_t row) {
    const int32_t sx = (column * cx) >> 4, sy = (row * cy) >> 4;
    int32_t v = y[static_cast<intptr_t>(sy) * srcPitch + sx];
    if (dither) v += error;
    v = std::clamp(v - 16 + r->Fx.Brightness, 0, 255);
    // With 4 bits, Y = 100, no Brightness and an error of 7, v is 91: the pixel is 5 and 11 is
    // carried on.
    if (dither) error = v & dropped;
    // Destination x (pixels from the first) and row.
    const int32_t along = r->Swap ? row : column, across = r->Swap ? column : row;
    const int32_t index = first + along * r->DstStep;
    // Rounds towards minus infinity, since mirrored walks go below zero. With two pixels per byte,
    // index -1 gives byte -1 and slot 1, the low four bits of the byte before.
    const int32_t byte = index >= 0 ? index / perByte : -((perByte - 1 - index) / perByte);
    const int32_t slot = index - byte * perByte;
    const int shift = 8 - bits * (slot + 1);
    uint8_t* d = dst + static_cast<intptr_t>(across) * dstPitch + byte;
    // The store below merges the pixel into its slot and keeps the byte's other pixels.
    const auto pixel = static_cast<uint8_t>((v >> (8 - bits)) ^ invert);
    *d = static_cast<uint8_t>((*d & ~(((1 << bits) - 1) << shift)) | pixel << shift);
  };
  // All calls of put share one error, so this order shapes dithered output; without dithering any
  // order would give the same bytes.
  if (!r->Swap) {
    for (int32_t row = 0; row < rows; ++row)
      for (int32_t column = 0; column < columns; ++column) put(column, row);
    return;
  }
  // Turned: a destination byte's pixels come from consecutive source rows
  // of one column, converted one after the other.
  for (int32_t group = 0; group < rows; group += perByte)
    for (int32_t column = 0; column < columns; ++column)
      for (int32_t row = group; row < group + perByte && row < rows; ++row) put(column, row);
}
