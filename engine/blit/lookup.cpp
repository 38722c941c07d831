/*
 * Converts 4:2:0 blocks to RGB by table loads. The block walk hands over a block's chroma pair
 * first, which leaves three chroma terms in shared locals, and then its luma samples, which add
 * their luma word to those terms and pack the three channels.
 */
#include "engine/blit/lookup.h"

#include <cstring>

#include "engine/blit/tables.h"
#include "engine/blit/yuv_rgb.h"

bool Blit_ServesYuv420Lookup(const BlitRoutine* r) { return r->LookupPreferred && Blit_ServesYuv420Blocks(r); }

// The table has to be in the form that carry implies: turned when dithering, plain otherwise. With
// n = 5 the value 157 is stored as 179 (kept bits 19 low, dropped bits 5 on top); shifted left by
// 15 it adds 5 to the next table index.
uint32_t Blit_LookupChannel(const BlitRoutine* r, int channel, uint32_t sum, uint32_t* carry) {
  const int n = r->DstMaskBits[channel];
  if (carry) sum += *carry << (20 - n);
  const uint32_t byte = r->Table[sum >> 20];
  if (!carry) return (byte >> (8 - n)) << r->DstMaskShift[channel];
  *carry = byte;
  return (byte & ((1u << n) - 1)) << r->DstMaskShift[channel];
}

void Blit_TwinYuv420Lookup(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                           int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset) {
  BlitBlockPlan p;
  if (!r->Table || !Blit_BlockPlan(r, &p)) return;
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) != 0;
  auto word = [&](int32_t index) {
    uint32_t w;
    std::memcpy(&w, r->Table + 4 * index, 4);
    return w;
  };
  const int32_t uIndex = Blit_RgbTableIndexU(r->TableSize), vIndex = Blit_RgbTableIndexV(r->TableSize);
  uint32_t carries[3] = {BLIT_LOOKUP_DITHER_START, BLIT_LOOKUP_DITHER_START, BLIT_LOOKUP_DITHER_START};
  uint32_t uTerm = 0, vTerm = 0, greenTerm = 0;
  Blit_WalkBlocks(
      r, p, dstPlanes, srcPlanes, dstPitch, srcPitch, columns, rows, prevOffset,
      [&](uint8_t u, uint8_t v) {
        uTerm = word(uIndex + u), vTerm = word(vIndex + v);
        // Green's two shares sit in the low halves of the chroma words; the shift lifts them to
        // the index bits and drops the blue and red halves.
        greenTerm = (uTerm << 16) + (vTerm << 16);
      },
      [&](uint8_t luma) {
        const uint32_t y = word(luma);
        const uint32_t sums[3] = {y + vTerm, y + greenTerm, y + uTerm};
        uint32_t pixel = 0;
        for (int c = 0; c < 3; ++c) pixel |= Blit_LookupChannel(r, c, sums[c], dither ? &carries[c] : nullptr);
        return pixel;
      });
}
