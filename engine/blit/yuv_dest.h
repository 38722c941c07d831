// Routines with YUV destinations beyond the plain planar copy:
// - planar YUV into packed 4:2:2 (YUY2, UYVY, YVYU, VYUY and their
//   aliases) at 1:1 from sources whose chroma shifts are both below 2,
//   every direction, Brightness added to luma with a clamp;
// - planar YUV into planar YUV of the same subsampling at 1:1 with colour
//   adjustments: through the YUV adjust table (tables.h) when saturation,
//   contrast, an offset or dithering is asked for, else Brightness added to
//   every luma byte with saturation. Chroma without the table is copied.
#pragma once

#include <cstdint>

#include "engine/blit/blitter.h"

// The byte of each sample inside a packed 4:2:2 word (first byte 0): Y0,
// U, Y1, V. False for formats that are not packed 4:2:2.
struct BlitPacked422Layout {
  int32_t Y0, U, Y1, V;
};
bool Blit_Packed422Layout(const PixelFormat* pf, BlitPacked422Layout* layout);

// The packed routine's case: selection rule 4 with separate chroma planes.
bool Blit_ServesPlanarToPacked422(const BlitRoutine* r);
// Where the routine's first word starts, from the destination pointer of
// the call (the first luma byte, or with MirrorX the rightmost pixel's,
// which is the second of its pair): bytes to add.
int32_t Blit_Packed422WordStart(const BlitRoutine* r);
void Blit_TwinPlanarToPacked422(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                                int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows,
                                intptr_t prevOffset);

// The luma dither offset of the adjusted copy at a walking column and row:
// 3, 1, 3, 1 ... on even rows, 0, 2, 0, 2 ... on odd rows (the table's
// luma part is built for an index shifted by 2).
inline constexpr int32_t Blit_YuvDitherOffset(int32_t column, int32_t row) {
  return (row & 1) ? ((column & 1) ? 2 : 0) : ((column & 1) ? 1 : 3);
}
// Whether a planar copy of r must adjust: a Table, or Brightness.
bool Blit_PlanarCopyAdjusts(const BlitRoutine* r);
void Blit_TwinAdjustedPlanar(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                             int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset);

// Planar YUV destinations (1:1) from the sources the plain and adjusted
// copies leave: RGB of 16, 24 or 32 bits converted pixel by pixel, palettes
// of 1, 2, 4 or 8 bits through the palette YUV table (tables.h), and planar
// YUV with finer chroma than a 4:2:0 destination (4:2:2 rows averaged in
// pairs, 4:4:4 point sampled). Each destination chroma sample comes from
// the top-left source pixel (or chroma sample) of its cell in the walk.
enum BlitToYuvSource : int {
  BLIT_TO_YUV_NONE = 0,
  BLIT_TO_YUV_RGB = 1,
  BLIT_TO_YUV_PALETTE = 2,
  BLIT_TO_YUV_REDUCE = 3,
};
int Blit_ToPlanarYuvSource(const BlitRoutine* r);
inline bool Blit_ServesToPlanarYuv(const BlitRoutine* r) { return Blit_ToPlanarYuvSource(r) != BLIT_TO_YUV_NONE; }

// BT.601 studio range with integer weights over 32 from 8-bit channels
// (arithmetic shifts, no clamp: Y stays within 16..231, U and V within
// 16..239).
inline constexpr int32_t Blit_RgbToY(int32_t r, int32_t g, int32_t b) { return ((8 * r + 16 * g + 3 * b) >> 5) + 16; }
inline constexpr int32_t Blit_RgbToU(int32_t r, int32_t g, int32_t b) {
  return ((14 * b - 5 * r - 9 * g) >> 5) + 128;
}
inline constexpr int32_t Blit_RgbToV(int32_t r, int32_t g, int32_t b) {
  return ((14 * r - 12 * g - 2 * b) >> 5) + 128;
}
// Two chroma bytes averaged as the whole-word form does: each halved with
// truncation before the add.
inline constexpr int32_t Blit_HalvedAverage(int32_t a, int32_t b) { return (a >> 1) + (b >> 1); }

void Blit_TwinToPlanarYuv(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                          int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset);
