/*
 * Turns planar YUV into palette indices, one destination pixel per step of two nested loops.
 * Source positions are derived from the destination counts; the three samples select a 4-byte
 * entry of r->Table, whose first byte is stored and whose other three feed the dithering errors.
 * The table has to be built beforehand for YUV sources, so that those three bytes are Y, U and V.
 */
#include "engine/blit/palette8.h"

#include <algorithm>

#include "engine/blit/copy.h"
#include "engine/blit/generators.h"
#include "engine/blit/tables.h"
#include "engine/graph/pixel_format.h"

bool Blit_ServesYuvToPalette8(const BlitRoutine* r) {
  // Interleaved chroma is refused because the walk reads U and V as separate planes of one byte
  // per sample.
  return Blit_SelectRule(r) == BLIT_RULE_YUV_TO_RGB && (r->DstPixel.Flags & PF_PALETTE) && r->DstBits == 8 &&
         !Blit_IsNvFormat(&r->SrcPixel);
}

void Blit_TwinYuvToPalette8(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                            int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t) {
  if (!r->Table) return;
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) != 0;
  const int32_t cx = r->ScaleCodeX > 0 ? r->ScaleCodeX : 16, cy = r->ScaleCodeY > 0 ? r->ScaleCodeY : 16;
  const intptr_t across = r->DstStep;
  const intptr_t columnStep = r->Swap ? dstPitch : across, rowStep = r->Swap ? across : dstPitch;
  const intptr_t chromaPitch = srcPitch >> r->SrcChromaPitchShift;
  const auto* y = static_cast<const uint8_t*>(srcPlanes[0]);
  const auto* u = static_cast<const uint8_t*>(srcPlanes[1]);
  const auto* v = static_cast<const uint8_t*>(srcPlanes[2]);
  auto* dst = static_cast<uint8_t*>(dstPlanes[0]);
  int32_t errors[3] = {0, 0, 0};
  for (int32_t row = 0; row < rows; ++row) {
    // Codes count sixteenths of a source row: at 8, rows 0 and 1 both read source row 0; at 32,
    // row 1 reads source row 2.
    const int32_t sy = (row * cy) >> 4;
    const uint8_t* ys = y + static_cast<intptr_t>(sy) * srcPitch;
    const uint8_t* us = u + static_cast<intptr_t>(sy >> r->SrcChromaY) * chromaPitch;
    const uint8_t* vs = v + static_cast<intptr_t>(sy >> r->SrcChromaY) * chromaPitch;
    uint8_t* d = dst + row * rowStep;
    for (int32_t col = 0; col < columns; ++col) {
      const int32_t sx = (col * cx) >> 4;
      int32_t c[3] = {ys[sx], us[sx >> r->SrcChromaX], vs[sx >> r->SrcChromaX]};
      if (dither)
        for (int m = 0; m < 3; ++m) c[m] = std::clamp(c[m] + errors[m], BLIT_PALETTE8_LOW, BLIT_PALETTE8_HIGH);
      const uint8_t* entry = r->Table + Blit_InversePaletteOffset(c[0], c[1], c[2]);
      d[col * columnStep] = entry[0];
      // Y 100 matched by an entry of Y 90 leaves an error of 10, so a following Y of 100 is looked
      // up as 110.
      if (dither)
        for (int m = 0; m < 3; ++m) errors[m] = c[m] - entry[1 + m];
    }
  }
}
