// The blitter's C copy routines: nearest-neighbour scaling of planar YUV by
// the fixed scale codes, and 1:1 conversion of planar YUV into the
// interleaved-chroma NV12 and NV21 layouts. They run on every processor,
// behind the same call as the generated routines, for the pairs no
// generator serves.
#pragma once

#include <cstdint>

#include "engine/blit/blitter.h"

// One plane of bytes: each destination row gets exactly width bytes (code
// 4 repeats each source byte 4 times, 8 twice, 16 copies, 32 takes every
// second byte, 64 every fourth); after each destination row the source
// moves on by one row (16), one row after every second or fourth
// destination row (8, 4), two rows (32) or four (64).
void Blit_CopyPlaneScaled(const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows, int32_t srcPitch,
                          int32_t dstPitch, int32_t codeX, int32_t codeY);

// The routine-call copiers.
void Blit_CopyPlanar(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes, int32_t dstPitch,
                     int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset);
void Blit_CopyToNvFrom420(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                          int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset);
void Blit_CopyToNvFrom422(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                          int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset);
void Blit_CopyToNvFrom444(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                          int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset);

// The format class of the copier decision: planar YUV 10 (12 with
// yuvPair), packed 4:2:2 11 (13), palettes of 1, 2, 4 bits 1, 2, 3, of 8
// bits 4 (14), RGB of 8, 16, 24, 32 bits 5 to 8, else -1.
int32_t Blit_FormatClass(const PixelFormat* pf, bool yuvPair);

// NV12 or NV21: luma, then rows of interleaved chroma pairs.
bool Blit_IsNvFormat(const PixelFormat* pf);

// The copier for a routine no generator serves (its formats, codes and
// directions set), or NULL.
BlitRoutineFn Blit_ChooseCopier(const BlitRoutine* r);
