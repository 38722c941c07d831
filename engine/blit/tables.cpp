/*
 * Builds the tables that replace per-pixel arithmetic: clamp and product tables for the RGB
 * lookup, the inverse palette, and YUV tables for adjustments and palette sources. Each builder
 * gets a zeroed block from NewTable, which hangs it on the routine with its size and allocator,
 * and then fills it. They share the routine's one table slot, so a routine uses the result of one
 * builder.
 */
#include "engine/blit/tables.h"

#include <algorithm>
#include <cstring>

#include "engine/blit/blitter.h"
#include "engine/blit/color.h"
#include "engine/blit/rgb.h"
#include "engine/graph/pixel_format.h"
#include "framework/runtime/memory.h"

namespace {

// The routine is touched only after the allocation succeeds. Zeroing gives entries that a builder
// does not fill a known value.
uint8_t* NewTable(BlitRoutine* r, int32_t size) {
  Allocator* a = r->Alloc ? r->Alloc : Mem_SystemAllocator();
  auto* table = static_cast<uint8_t*>(a->Alloc(a, static_cast<size_t>(size), 0));
  if (!table) return nullptr;
  std::memset(table, 0, static_cast<size_t>(size));
  r->Alloc = a;
  r->Table = table;
  r->TableSize = size;
  return table;
}

void PutWord(uint8_t* table, int32_t index, uint32_t word) { std::memcpy(table + 4 * index, &word, 4); }

uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// The centre of a cell of the inverse palette: 16 + 32 * n, from n = 12 on
// less 512 (the 9-bit components run from -128 to 383).
int32_t CellCentre(int32_t n) {
  const int32_t c = 16 + 32 * n;
  return c >= 384 ? c - 512 : c;
}

}  // namespace

int32_t Blit_RgbLookupBase(const BlitRoutine* r, bool packed, int channel) {
  const int32_t red = BLIT_RGB_LOOKUP_RED;
  // Unpacked tables hold plain bytes, so one clamp table serves all three channels. Packed ones
  // are turned by the channel's width, so channels share a table when their widths match: 5-6-5
  // needs two, with blue using red's.
  if (!packed || channel == 0) return red;
  const int32_t rb = r->DstMaskBits[0], gb = r->DstMaskBits[1], bb = r->DstMaskBits[2];
  const int32_t green = gb != rb ? red + BLIT_RGB_LOOKUP_CLAMP : red;
  if (channel == 1) return green;
  if (bb == rb) return red;
  if (bb == gb) return green;
  return green + BLIT_RGB_LOOKUP_CLAMP;
}

bool Blit_BuildRgbLookupTables(BlitRoutine* r, bool packed) {
  const int32_t bases[3] = {Blit_RgbLookupBase(r, packed, 0), Blit_RgbLookupBase(r, packed, 1),
                            Blit_RgbLookupBase(r, packed, 2)};
  const int32_t last = std::max(bases[1], bases[2]);
  // 4352 equals 1024 bytes of luma words, 1280 of one clamp table (-512 to 767) and 2048 of chroma
  // words; further clamp tables add to it.
  const int32_t size = 4352 + (last - BLIT_RGB_LOOKUP_RED);
  uint8_t* table = NewTable(r, size);
  if (!table) return false;
  const auto* k = reinterpret_cast<const uint32_t*>(r->Coefficients);
  // The products have 16 fraction bits; the shift by 4 puts their whole part at bit 20, where the
  // reader takes the table index.
  for (uint32_t i = 0; i < 256; ++i) PutWord(table, static_cast<int32_t>(i), (i * k[BLIT_YFACTOR]) << 4);
  // Clamp tables: with packed, each value turned so that the channel's
  // kept bits lie at the low end of the byte and the dropped ones on top.
  for (int c = 0; c < 3; ++c) {
    const int turn = packed ? (8 - r->DstMaskBits[c]) & 7 : 0;
    for (int32_t i = -512; i < 768; ++i) {
      const uint32_t v = ClampByte(i);
      table[bases[c] + i] = static_cast<uint8_t>(turn ? (v >> turn | v << (8 - turn)) : v);
    }
  }
  const auto green = static_cast<uint32_t>(bases[1]), blue = static_cast<uint32_t>(bases[2]);
  const int32_t uIndex = Blit_RgbTableIndexU(size), vIndex = Blit_RgbTableIndexV(size);
  for (uint32_t i = 0; i < 256; ++i) {
    // The products wrap at 32 bits as the routine's arithmetic would.
    const uint32_t blueTerm = ((blue << 16) + i * k[BLIT_UTOB] + k[BLIT_BCONST]) << 4;
    // Shifted right by 12 here and left by 16 in the reader, green's share ends up 4 bits higher,
    // like the luma words.
    const uint32_t uGreen = static_cast<uint32_t>(static_cast<int32_t>(i * k[BLIT_UTOG]) >> 12);
    PutWord(table, uIndex + static_cast<int32_t>(i), (blueTerm & 0xFFFF0000u) | (uGreen & 0xFFFFu));
    const uint32_t redTerm =
        ((i * k[BLIT_VTOR] + k[BLIT_RCONST]) << 4) + (static_cast<uint32_t>(BLIT_RGB_LOOKUP_RED) << 20);
    // Green's base and constant go into the V words alone, so the sum of both shares counts them
    // once.
    const uint32_t vGreen =
        static_cast<uint32_t>(static_cast<int32_t>((green << 16) + i * k[BLIT_VTOG] + k[BLIT_GCONST]) >> 12);
    PutWord(table, vIndex + static_cast<int32_t>(i), (redTerm & 0xFFFF0000u) | (vGreen & 0xFFFFu));
  }
  return true;
}

// For byte inputs luma runs from 16 to 234 and chroma from 17 to 239. The division rounds toward
// zero, so white (V sum -255) gives 128; a right shift would give 127.
void Blit_RgbToYuv(int32_t red, int32_t green, int32_t blue, int32_t yuv[3]) {
  yuv[0] = ((green * 4128 + red * 2105 + blue * 802) >> 13) + 16;
  yuv[1] = (blue * 3596 - green * 2384 - red * 1212) / 8192 + 128;
  yuv[2] = (red * 3596 - green * 3015 - blue * 582) / 8192 + 128;
}

// Compares the palette with the centre of each of the 16 * 16 * 16 cells, measuring in RGB even
// for YUV sources. count has to stay within 256, since the index is stored in one byte.
bool Blit_BuildInversePalette(BlitRoutine* r, const uint8_t* palette, int32_t count, bool sourceIsYuv) {
  if (!palette || count <= 0) return false;
  uint8_t* table = NewTable(r, BLIT_INVERSE_PALETTE_SIZE);
  if (!table) return false;
  const int32_t* k = r->Coefficients;
  for (int32_t i = 0; i < 16; ++i) {
    for (int32_t j = 0; j < 16; ++j) {
      for (int32_t n = 0; n < 16; ++n) {
        int64_t c[3] = {CellCentre(i), CellCentre(j), CellCentre(n)};
        if (sourceIsYuv) {
          const int64_t y = c[0] * k[BLIT_YFACTOR], u = c[1], v = c[2];
          c[0] = (y + v * k[BLIT_VTOR] + k[BLIT_RCONST]) >> 16;
          c[1] = (y + u * k[BLIT_UTOG] + v * k[BLIT_VTOG] + k[BLIT_GCONST]) >> 16;
          c[2] = (y + u * k[BLIT_UTOB] + k[BLIT_BCONST]) >> 16;
        }
        int32_t best = 0;
        int64_t bestDistance = INT64_MAX;
        for (int32_t p = 0; p < count; ++p) {
          const uint8_t* e = palette + p * PALETTE_ENTRY_SIZE;
          const int64_t dr = c[0] - e[0], dg = c[1] - e[1], db = c[2] - e[2];
          const int64_t distance = dr * dr + dg * dg + db * db;
          // The strict comparison keeps the lowest index among equally near or duplicate colours.
          if (distance < bestDistance) bestDistance = distance, best = p;
        }
        const uint8_t* e = palette + best * PALETTE_ENTRY_SIZE;
        // Cell (1, 2, 3) is entry 291, at byte 1164.
        uint8_t* out = table + 4 * ((i * 16 + j) * 16 + n);
        out[0] = static_cast<uint8_t>(best);
        // Bytes 1 to 3 give the chosen colour in the source's own components, because
        // Blit_TwinYuvToPalette8 subtracts them from the pixel's when dithering.
        if (sourceIsYuv) {
          int32_t yuv[3];
          Blit_RgbToYuv(e[0], e[1], e[2], yuv);
          for (int m = 0; m < 3; ++m) out[1 + m] = static_cast<uint8_t>(yuv[m]);
        } else {
          std::memcpy(out + 1, e, 3);
        }
      }
    }
  }
  return true;
}

bool Blit_NeedsYuvAdjustTable(const BlitRoutine* r) {
  const BlitFx& fx = r->Fx;
  // Brightness is left out of the test because alone it can be added to luma without a table.
  return fx.Saturation || fx.Contrast || fx.RedOffset || fx.GreenOffset || fx.BlueOffset ||
         (fx.Flags & BLITFX_DITHER);
}

bool Blit_BuildYuvAdjustTable(BlitRoutine* r) {
  uint8_t* table = NewTable(r, BLIT_YUV_ADJUST_SIZE);
  if (!table) return false;
  const BlitFx& fx = r->Fx;
  // Dithering moves the luma entries by 2: entry 2 then answers for luma 0.
  const int32_t d = (fx.Flags & BLITFX_DITHER) ? 2 : 0;
  for (int32_t i = 0; i < BLIT_YUV_ADJUST_U; ++i)
    table[i] = ClampByte(128 + int64_t{Blit_ApplyContrast(r, i - d + fx.GreenOffset + fx.Brightness - 128, false)});
  for (int32_t i = 0; i < 256; ++i) {
    // The offsets count relative to green, which acts through luma: equal red, green and blue
    // offsets cancel out of both chroma tables.
    table[BLIT_YUV_ADJUST_U + i] =
        ClampByte(128 + int64_t{Blit_ApplyContrast(r, i + fx.BlueOffset - fx.GreenOffset - 128, true)});
    table[BLIT_YUV_ADJUST_V + i] =
        ClampByte(128 + int64_t{Blit_ApplyContrast(r, i + fx.RedOffset - fx.GreenOffset - 128, true)});
  }
  return true;
}

bool Blit_BuildPaletteYuvTable(BlitRoutine* r, const uint8_t* palette) {
  const int32_t bits = r->SrcBits;
  if (bits < 1 || bits > 8) return false;
  const uint32_t* grey = Blit_GreyPalette(bits);
  if (!palette && !grey) return false;
  uint8_t* table = NewTable(r, BLIT_YUV_ADJUST_SIZE);
  if (!table) return false;
  for (int32_t i = 0; i < (1 << bits); ++i) {
    const uint8_t* p = palette ? palette + i * PALETTE_ENTRY_SIZE : nullptr;
    // Colour words of the grey ramp are 0x00BBGGRR.
    const uint32_t word = p ? (p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16) : grey[i];
    const auto red = static_cast<int32_t>(word & 0xFF), green = static_cast<int32_t>((word >> 8) & 0xFF),
               blue = static_cast<int32_t>((word >> 16) & 0xFF);
    int32_t yuv[3];
    Blit_RgbToYuv(red, green, blue, yuv);
    // Brightness goes into luma here, with a clamp: white (234) plus 40 becomes 255.
    table[i] = ClampByte(int64_t{yuv[0]} + r->Fx.Brightness);
    table[BLIT_YUV_ADJUST_U + i] = ClampByte(yuv[1]);
    table[BLIT_YUV_ADJUST_V + i] = ClampByte(yuv[2]);
  }
  return true;
}
