/*
 * Copies RGB and palette pictures into RGB one pixel at a time. Palette sources need
 * Blit_BuildPalettePixelTable first: it converts the colours once, and the walk in
 * Blit_TwinRgbToRgb then looks the index up. RGB sources are read as a packed value and have their
 * fields moved one by one, except in a plain 16-bit copy, where the value passes unchanged and
 * routine 1 can leave out groups that match the previous frame.
 */
#include "engine/blit/rgb.h"

#include <cstring>

#include "engine/blit/generators.h"
#include "engine/graph/pixel_format.h"
#include "framework/runtime/memory.h"

namespace {

// Evenly spaced greys, i * 255 / (2^bits - 1) in all three bytes, so the order of red and blue
// does not matter.
constexpr uint32_t kGrey1[2] = {0x000000, 0xFFFFFF};
constexpr uint32_t kGrey2[4] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
constexpr uint32_t kGrey4[16] = {0x000000, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555, 0x666666, 0x777777,
                                 0x888888, 0x999999, 0xAAAAAA, 0xBBBBBB, 0xCCCCCC, 0xDDDDDD, 0xEEEEEE, 0xFFFFFF};

bool Palette(const PixelFormat* pf) { return (pf->Flags & PF_PALETTE) != 0; }

// One source pixel's value: the palette index, or the packed RGB value.
uint32_t ReadPixel(const uint8_t* row, int32_t x, int bits) {
  switch (bits) {
    case 1: case 2: case 4: {
      // Packed indices, the first pixel in the high bits of its byte.
      const int32_t bit = x * bits;
      // With 2 bits, pixel 5 starts at bit 10: byte 1, shifted right by 4, masked with 3.
      return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
    }
    case 8: return row[x];
    case 16: {
      uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      return v;
    }
    case 24: return row[3 * x] | row[3 * x + 1] << 8 | static_cast<uint32_t>(row[3 * x + 2]) << 16;
    default: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    }
  }
}

struct Fields {
  int SrcBits[3], SrcShift[3], DstBits[3], DstShift[3];
};

// The destination pixel of an RGB value: each field's top bits moved.
uint32_t ConvertFields(const Fields& f, uint32_t value) {
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const int sb = f.SrcBits[c], db = f.DstBits[c];
    // A channel missing on either side leaves 0 in the destination.
    if (!sb || !db) continue;
    const uint32_t field = (value >> f.SrcShift[c]) & ((1u << sb) - 1);
    // 255 in 8 bits narrows to 31 in 5 bits; 31 in 5 bits widens to 248, not 255.
    out |= (sb >= db ? field >> (sb - db) : field << (db - sb)) << f.DstShift[c];
  }
  return out;
}

}  // namespace

bool Blit_ServesRgbToRgb(const BlitRoutine* r) {
  if (Blit_SelectRule(r) != BLIT_RULE_RGB_TO_RGB) return false;
  const PixelFormat* src = &r->SrcPixel;
  const int bits = r->SrcBits;
  const bool palette = Palette(src) && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
  const bool rgb = !Palette(src) && (src->Flags & PF_RGB) && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool dst = r->DstBits == 16 || r->DstBits == 24 || r->DstBits == 32;
  return (palette || rgb) && dst;
}

const uint32_t* Blit_GreyPalette(int bits) {
  return bits == 1 ? kGrey1 : bits == 2 ? kGrey2 : bits == 4 ? kGrey4 : nullptr;
}

bool Blit_BuildPalettePixelTable(BlitRoutine* r, const uint8_t* palette) {
  const int32_t count = 1 << r->SrcBits;
  const uint32_t* grey = Blit_GreyPalette(r->SrcBits);
  // An 8-bit source has no grey ramp, so it needs a palette.
  if (!palette && !grey) return false;
  // 24-bit pixels use 4-byte entries too; the walk stores the first three bytes.
  const int32_t entry = r->DstBits == 16 ? 2 : 4;
  Allocator* a = r->Alloc ? r->Alloc : Mem_SystemAllocator();
  auto* table = static_cast<uint8_t*>(a->Alloc(a, static_cast<size_t>(count * entry), 0));
  if (!table) return false;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = palette ? palette + i * PALETTE_ENTRY_SIZE : nullptr;
    const uint32_t colour = p ? (p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16) : grey[i];
    const uint32_t pixel = PixFmt_ColorToPixel(colour, &r->DstPixel);
    if (entry == 2) {
      const auto v = static_cast<uint16_t>(pixel);
      std::memcpy(table + 2 * i, &v, 2);
    } else {
      std::memcpy(table + 4 * i, &pixel, 4);
    }
  }
  // The routine is changed only after success, and keeps the allocator the table came from, which
  // is the one to free it with.
  r->Alloc = a;
  r->Table = table;
  r->TableSize = count * entry;
  return true;
}

void Blit_TwinRgbToRgb(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes, int32_t dstPitch,
                       int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset) {
  const int srcBits = r->SrcBits, bytes = r->DstBits / 8;
  const bool palette = Palette(&r->SrcPixel);
  if (palette && !r->Table) return;
  Fields f{};
  const uint32_t masks[3] = {r->SrcPixel.RMask, r->SrcPixel.GMask, r->SrcPixel.BMask};
  for (int c = 0; c < 3; ++c) {
    f.SrcBits[c] = PixFmt_CountBits(masks[c]);
    f.SrcShift[c] = PixFmt_LowestBit(masks[c]);
    f.DstBits[c] = r->DstMaskBits[c];
    f.DstShift[c] = r->DstMaskShift[c];
  }
  const int32_t cx = r->ScaleCodeX > 0 ? r->ScaleCodeX : 16, cy = r->ScaleCodeY > 0 ? r->ScaleCodeY : 16;
  // Walking columns run along the destination's x, or along its y when the
  // direction swaps.
  const intptr_t across = static_cast<intptr_t>(r->DstStep) * bytes;
  const intptr_t columnStep = r->Swap ? dstPitch : across, rowStep = r->Swap ? across : dstPitch;
  // Routine 1 of a plain 16-bit copy: groups of four pixels of two rows
  // that equal the previous frame's are not stored.
  const bool plainCopy = !palette && srcBits == 16 && bytes == 2 && cx == 16 && cy == 16 &&
                         PixFmt_Equal(&r->SrcPixel, &r->DstPixel);
  const bool skipSame = r->Index == 1 && plainCopy;
  const auto* src = static_cast<const uint8_t*>(srcPlanes[0]);
  auto* dst = static_cast<uint8_t*>(dstPlanes[0]);
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t* s = src + static_cast<intptr_t>((row * cy) >> 4) * srcPitch;
    uint8_t* d = dst + row * rowStep;
    for (int32_t col = 0; col < columns; ++col) {
      // Groups start at multiples of four; with 10 columns, columns 8 and 9 are stored without a
      // test.
      if (skipSame && (col & 3) == 0 && col + 4 <= columns) {
        // The group's two source rows are this one and the next (or the
        // previous one on odd rows).
        const uint8_t* first = (row & 1) ? s - srcPitch : s;
        // Both rows of a pair run the same comparison and so decide alike: rows 2 and 3 each
        // compare source rows 2 and 3 with the bytes prevOffset away. The pixels left alone are
        // right only while the destination still holds the previous frame.
        if (std::memcmp(first + 2 * col, first + 2 * col + prevOffset, 8) == 0 &&
            std::memcmp(first + srcPitch + 2 * col, first + srcPitch + 2 * col + prevOffset, 8) == 0) {
          // The loop's own increment adds the fourth column.
          col += 3;
          continue;
        }
      }
      const uint32_t value = ReadPixel(s, (col * cx) >> 4, srcBits);
      uint32_t pixel;
      if (palette) {
        if (bytes == 2) {
          uint16_t v;
          std::memcpy(&v, r->Table + 2 * value, 2);
          pixel = v;
        } else {
          std::memcpy(&pixel, r->Table + 4 * value, 4);
        }
      } else {
        // Passing the whole value keeps bits outside the masks, which ConvertFields would clear.
        pixel = plainCopy ? value : ConvertFields(f, value);
      }
      // Takes the low bytes of pixel, which come first in little-endian memory.
      std::memcpy(d + col * columnStep, &pixel, static_cast<size_t>(bytes));
    }
  }
}
