// Lookup tables of the blit routines, each held in BlitRoutine::Table
// (allocated from the routine's allocator; a routine owns at most one):
// - the lookup form of the 4:2:0 to RGB routine (luma, chroma and clamp
//   tables: no multiply per pixel);
// - the inverse palette (a YUV or RGB colour cell to the nearest colour of
//   an 8-bit palette);
// - the YUV adjust table (contrast, saturation and colour offsets of YUV
//   destinations as a byte map per plane).
// Each builder frees nothing: the caller clears Table before. All answer
// false when memory runs out (Table then stays NULL and the routine must
// not be used).
#pragma once

#include <cstdint>

struct BlitRoutine;

// --- the lookup form of YUV to RGB -------------------------------------------------------------------------
//
// Words 0..255: the Y table, entry i = (i * YFactor) << 4. Clamp tables of
// 1280 bytes, each indexed -512..767 around its base (red's at byte 1536):
// clamp(i, 0, 255), and with `packed` rotated right within its byte by
// (8 - bits) mod 8 (the channel's kept bits at the low end). With packed,
// green and blue get tables of their own when their bit counts differ from
// the others'. Then the U table (256 words, RgbTableIndexU) and the V
// table (256 words, RgbTableIndexV) at the end: their high halves hold the
// blue and red terms << 4 with their clamp base in bits 20 to 31, their
// low halves the green terms >> 12 (green's base in V's).
//
// red = Y[y] + V[v], blue = Y[y] + U[u], green = Y[y] + (U[u] << 16) +
// (V[v] << 16); each sum >> 20 is the byte offset of its clamped value.
inline constexpr int32_t BLIT_RGB_LOOKUP_RED = 1536;
inline constexpr int32_t BLIT_RGB_LOOKUP_CLAMP = 1280;  // bytes of one clamp table
bool Blit_BuildRgbLookupTables(BlitRoutine* r, bool packed);
// Word indexes of the U and V tables inside a lookup Table of `size` bytes.
inline constexpr int32_t Blit_RgbTableIndexU(int32_t size) { return (size - 2048) / 4; }
inline constexpr int32_t Blit_RgbTableIndexV(int32_t size) { return (size - 1024) / 4; }
// The byte offsets of the green and blue clamp tables' bases in a lookup
// Table built for r (red's is BLIT_RGB_LOOKUP_RED).
int32_t Blit_RgbLookupBase(const BlitRoutine* r, bool packed, int channel);

// --- the inverse palette -------------------------------------------------------------------------------------
//
// 4096 entries of four bytes. Entry (i * 16 + j) * 16 + k is the cell whose
// three components have bits 5 to 8 equal to i, j, k (9-bit two's
// complement); its centre is 16 + 32 * n, less 512 from n = 12 on (16 ...
// 368, then -112 ... -16). With sourceIsYuv the centre is (Y, U, V),
// converted to RGB with r->Coefficients (16.16, not clamped); else it is
// (R, G, B). The entry holds the index of the nearest of the first
// `count` palette colours by squared distance (the lowest index on ties),
// then that colour's R, G, B, or with sourceIsYuv its Y, U, V.
inline constexpr int32_t BLIT_INVERSE_PALETTE_SIZE = 4096 * 4;
bool Blit_BuildInversePalette(BlitRoutine* r, const uint8_t* palette, int32_t count, bool sourceIsYuv);
// The byte offset of a component triple's entry (each component in 9-bit
// two's complement; bits 5 to 8 select the cell).
inline constexpr uint32_t Blit_InversePaletteOffset(int32_t y, int32_t u, int32_t v) {
  return ((static_cast<uint32_t>(y) & 0x1E0) << 5) + ((static_cast<uint32_t>(u) & 0x1E0) << 1) +
         ((static_cast<uint32_t>(v) & 0x1E0) >> 3);
}
// The studio-range YUV of an 8-bit RGB colour (the palette's side).
void Blit_RgbToYuv(int32_t red, int32_t green, int32_t blue, int32_t yuv[3]);

// --- the YUV adjust table ------------------------------------------------------------------------------------
//
// 772 bytes: luma at 0 (260 bytes, indexed by Y + the dither offset; under
// BLITFX_DITHER built for an index shifted by 2), U at 260 and V at 516
// (256 bytes each). Luma: clamp(128 + contrast(i - d + OffsetG +
// Brightness - 128)); U: clamp(128 + contrast(saturation(i + OffsetB -
// OffsetG - 128))); V the same with OffsetR - OffsetG.
inline constexpr int32_t BLIT_YUV_ADJUST_SIZE = 772;

// --- the palette YUV table -----------------------------------------------------------------------------------
//
// The layout of the YUV adjust table, indexed by the palette index: for
// each of the 2^SrcBits colours (NULL palette: the grey ramp of 1, 2 and
// 4 bits) byte i = clamp(Y + Brightness), byte 260 + i = U, byte 516 + i
// = V (Blit_RgbToYuv, each clamped to 0..255).
bool Blit_BuildPaletteYuvTable(BlitRoutine* r, const uint8_t* palette);
inline constexpr int32_t BLIT_YUV_ADJUST_U = 260;
inline constexpr int32_t BLIT_YUV_ADJUST_V = 516;
// Whether a YUV destination needs the table: saturation, contrast, a
// colour offset or dithering.
bool Blit_NeedsYuvAdjustTable(const BlitRoutine* r);
bool Blit_BuildYuvAdjustTable(BlitRoutine* r);
