/*
 * Converts planar 4:2:0 YUV to 5-6-5 RGB in plain integer code that models 16-bit lanes.
 * Blit_WmmxBlock packs the routine's 16.16 coefficients into eight lanes; Blit_ServesWmmxYuv420
 * accepts a routine only if that succeeds, and Blit_TwinWmmxYuv420 builds the block again on each
 * call. The walk then samples, sums, clamps, dithers and packs one pixel at a time, keeping no
 * state between calls.
 */
#include "engine/blit/wmmx_yuv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/blit/color.h"
#include "engine/blit/generators.h"
#include "engine/graph/pixel_format.h"

namespace {

// The high half of the unsigned product of a magnitude and a widened sample.
uint16_t Term(uint16_t magnitude, uint8_t sample) {
  // The factor 257 stretches 255 to 65535, so a magnitude of 256 (1.0 in 8.8) gives 255 for 255
  // and 128 for 128.
  return static_cast<uint16_t>((uint32_t{magnitude} * (uint32_t{sample} * 257u)) >> 16);
}

uint16_t Apply(uint16_t lane, uint16_t term, bool subtract) {
  // The cast wraps modulo 65536: 10 - 20 becomes 65526, which Clamp reads as -10 and turns into 0.
  return static_cast<uint16_t>(subtract ? lane - term : lane + term);
}

// A wrapped lane clamped to 0..255 as a signed value.
int32_t Clamp(uint16_t lane) { return std::clamp<int32_t>(static_cast<int16_t>(lane), 0, 255); }

}  // namespace

// On false the block may be partly filled, so its lanes count only after true.
bool Blit_WmmxBlock(const BlitRoutine* r, BlitWmmxBlock* b) {
  const int32_t* k = r->Coefficients;
  const int chroma[4] = {BLIT_VTOR, BLIT_UTOG, BLIT_VTOG, BLIT_UTOB};
  for (int i = 0; i < 4; ++i) {
    // Held in 64 bits so that negating the lowest int32 cannot overflow. Shifting the magnitude
    // truncates both signs towards zero: 104597 and -104597 both give 408.
    const int64_t v = k[chroma[i]];
    const int64_t magnitude = (v < 0 ? -v : v) >> 8;
    if (magnitude > 0xFFFF) return false;
    b->Lanes[i] = static_cast<uint16_t>(magnitude);
    b->Subtract[i] = v < 0;
  }
  const int constants[3] = {BLIT_RCONST, BLIT_GCONST, BLIT_BCONST};
  for (int i = 0; i < 3; ++i) {
    // The shift rounds down, so -1.5 becomes -2; its lane holds 0xFFFE, which still adds as -2
    // under wrap-around.
    const int32_t whole = k[constants[i]] >> 16;
    if (whole < INT16_MIN || whole > INT16_MAX) return false;
    b->Lanes[4 + i] = static_cast<uint16_t>(whole);
  }
  // YFactor has no Subtract entry because the twin adds its term unconditionally, so a negative
  // one is refused.
  if (k[BLIT_YFACTOR] < 0 || (k[BLIT_YFACTOR] >> 8) > 0xFFFF) return false;
  b->Lanes[BLIT_WMMX_YFACTOR] = static_cast<uint16_t>(k[BLIT_YFACTOR] >> 8);
  return true;
}

bool Blit_ServesWmmxYuv420(const BlitRoutine* r) {
  const int rule = Blit_SelectRule(r);
  if (rule != BLIT_RULE_WMMX_FIXED && rule != BLIT_RULE_WMMX_SCALED) return false;
  if (r->Swap && rule != BLIT_RULE_WMMX_FIXED) return false;
  if (r->SrcChromaX != 1 || r->SrcChromaY != 1 || r->SignedCoefficients || (r->DstPixel.Flags & PF_PALETTE)) return false;
  // The twin packs with fixed 5-6-5 shifts and does not consult the masks.
  if (r->DstPixel.RMask != 0xF800 || r->DstPixel.GMask != 0x07E0 || r->DstPixel.BMask != 0x001F) return false;
  BlitWmmxBlock block;
  // The block serves only as a test of fit here and is dropped.
  return Blit_WmmxBlock(r, &block);
}

void Blit_TwinWmmxYuv420(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes, int32_t dstPitch,
                         int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  BlitWmmxBlock k;
  if (!Blit_WmmxBlock(r, &k)) return;
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) != 0;
  const int32_t cx = r->ScaleCodeX, cy = r->ScaleCodeY;
  // Whole groups and steps: eight columns and a row pair (four rows when
  // doubling them); turned, column pairs and eight rows.
  if (r->Swap) {
    columns &= cx == 8 ? ~3 : ~1;  // doubling: pairs of column pairs (one chroma sample)
    rows &= ~7;
  } else if (Blit_SelectRule(r) == BLIT_RULE_WMMX_FIXED) {
    columns &= ~7;
    rows -= rows % (cy == 8 ? 4 : 2);
  } else {
    columns &= ~7;  // the scaled routine: any number of rows
  }
  const intptr_t chromaPitch = srcPitch >> r->SrcChromaPitchShift;
  const intptr_t across = r->MirrorX ? -2 : 2;
  // Turned, a walking column moves one destination row and a walking row moves one pixel, so a
  // mirror then reverses the rows of the walk.
  const intptr_t columnStep = r->Swap ? dstPitch : across, rowStep = r->Swap ? across : dstPitch;
  const uint16_t* lane = k.Lanes;
  const auto* luma = static_cast<const uint8_t*>(srcPlanes[0]);
  const auto* us = static_cast<const uint8_t*>(srcPlanes[1]);
  const auto* vs = static_cast<const uint8_t*>(srcPlanes[2]);
  for (int32_t row = 0; row < rows; ++row) {
    // The source sample of each destination pixel: the nearest (every
    // second one when halving).
    const int32_t sy = (row * cy) >> 4;
    const uint8_t* y = luma + static_cast<intptr_t>(sy) * srcPitch;
    const uint8_t* u = us + (sy >> 1) * chromaPitch;
    const uint8_t* v = vs + (sy >> 1) * chromaPitch;
    auto* d = static_cast<uint8_t*>(dstPlanes[0]) + row * rowStep;
    for (int32_t col = 0; col < columns; ++col) {
      // Scale codes count sixteenths of a source pixel: column 5 reads sample 2 at code 8, 5 at
      // 16, 7 at 24 and 10 at 32.
      const int32_t sx = (col * cx) >> 4;
      const uint8_t cu = u[sx >> 1], cv = v[sx >> 1];
      const uint16_t red = Apply(lane[BLIT_WMMX_RCONST], Term(lane[BLIT_WMMX_VTOR], cv), k.Subtract[BLIT_WMMX_VTOR]);
      uint16_t green = Apply(lane[BLIT_WMMX_GCONST], Term(lane[BLIT_WMMX_UTOG], cu), k.Subtract[BLIT_WMMX_UTOG]);
      green = Apply(green, Term(lane[BLIT_WMMX_VTOG], cv), k.Subtract[BLIT_WMMX_VTOG]);
      const uint16_t blue = Apply(lane[BLIT_WMMX_BCONST], Term(lane[BLIT_WMMX_UTOB], cu), k.Subtract[BLIT_WMMX_UTOB]);
      // The luma term is the same for all three channels; only the final sums are clamped, so a
      // negative chroma sum can still be lifted back into range.
      const uint16_t t = Term(lane[BLIT_WMMX_YFACTOR], y[sx]);
      int32_t c[3] = {Clamp(static_cast<uint16_t>(red + t)), Clamp(static_cast<uint16_t>(green + t)),
                      Clamp(static_cast<uint16_t>(blue + t))};
      if (dither) {
        // By the destination pixel: turned, a column is a destination row.
        const int32_t offset = r->Swap ? kBlitWmmxDither[col & 1][row & 7] : kBlitWmmxDither[row & 1][col & 7];
        // Without the cap a sum could leave its field: blue 250 + 7 = 257 would give 32 after the
        // shift and set green's lowest bit.
        c[0] = std::min(c[0] + offset, 255);
        c[1] = std::min(c[1] + (offset >> 1), 255);
        c[2] = std::min(c[2] + offset, 255);
      }
      // For example 255, 128, 0 packs as 31, 32, 0, which is 0xFC00.
      const auto pixel = static_cast<uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
      std::memcpy(d + col * columnStep, &pixel, 2);
    }
  }
}
