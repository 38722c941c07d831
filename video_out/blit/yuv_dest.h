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

#include "video_out/blitter.h"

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
