/*
 * Converts planar 4:2:0 video to RGB by table lookup, in blocks of two columns by two rows that
 * share one U and one V sample. Blit_BlockPlan supplies the steps of a block; each step adds luma
 * and chroma words from the table, Blit_LookupChannel turns the three sums into channel bits, and
 * the finished 32-bit words go to the places the plan names. The dither carries run on from block
 * to block through the whole call.
 */
#include "video_out/blit/lookup.h"

#include <cstring>

#include "video_out/blit/tables.h"
#include "video_out/blit/yuv_rgb.h"

bool Blit_ServesYuv420Lookup(const BlitRoutine* r) { return r->LookupPreferred && Blit_ServesYuv420Blocks(r); }

uint32_t Blit_LookupChannel(const BlitRoutine* r, int channel, uint32_t sum, uint32_t* carry) {
  const int n = r->DstMaskBits[channel];
  // The whole previous byte is fed back, not only its unused part. With n = 5 and a carry of 0x45
  // this adds 0x45 << 15: the upper bits (2) move the index by two entries, and the low five bits
  // (5) add a fraction below bit 20.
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
  auto address = [&](BlitStore s) { return static_cast<intptr_t>(s.PitchTimes) * dstPitch + s.Offset; };
  const int32_t blocks = columns / (2 * p.RepeatX), pairs = rows / (2 * p.RepeatY);
  const intptr_t chromaPitch = srcPitch >> r->SrcChromaPitchShift;
  uint32_t carries[3] = {BLIT_LOOKUP_DITHER_START, BLIT_LOOKUP_DITHER_START, BLIT_LOOKUP_DITHER_START};
  for (int32_t pair = 0; pair < pairs; ++pair) {
    auto* d = static_cast<uint8_t*>(dstPlanes[0]) + pair * address(p.RowStep);
    const uint8_t* y0 = static_cast<const uint8_t*>(srcPlanes[0]) + static_cast<intptr_t>(2 * pair) * srcPitch;
    const uint8_t* y1 = y0 + srcPitch;
    const uint8_t* u = static_cast<const uint8_t*>(srcPlanes[1]) + pair * chromaPitch;
    const uint8_t* v = static_cast<const uint8_t*>(srcPlanes[2]) + pair * chromaPitch;
    for (int32_t block = 0; block < blocks; ++block, d += address(p.BlockStep), y0 += 2, y1 += 2, ++u, ++v) {
      if (r->Index == 1 && !Blit_BlockChanged(y0, y1, u, v, prevOffset)) continue;
      const uint32_t uTerm = word(uIndex + *u), vTerm = word(vIndex + *v);
      // Green's share sits in the low half of both chroma words, and the shift drops the upper
      // half. In the red and blue sums that low half stays, but it is less than 1/16 of an index
      // step.
      const uint32_t greenTerm = (uTerm << 16) + (vTerm << 16);
      uint32_t out = 0;
      for (const BlitBlockStep& s : p.Steps) {
        const uint32_t y = word((s.Row ? y1 : y0)[s.Column]);
        const uint32_t sums[3] = {y + vTerm, y + greenTerm, y + uTerm};
        uint32_t pixel = 0;
        for (int c = 0; c < 3; ++c) pixel |= Blit_LookupChannel(r, c, sums[c], dither ? &carries[c] : nullptr);
        if (s.Fresh) out = 0;
        out |= s.Half == 0 ? pixel : s.Half == 1 ? pixel << 16 : pixel | pixel << 16;
        for (int32_t i = 0; i < s.StoreCount; ++i) std::memcpy(d + address(s.Stores[i]), &out, 4);
      }
    }
  }
}
