// The lookup form of the 4:2:0 to RGB block routine (BLITFX_LOOKUP): the
// same 2x2 blocks, plan and walk as the arithmetic form (yuv_rgb.h), with
// every multiply replaced by loads from the routine's lookup Table
// (Blit_BuildRgbLookupTables, tables.h): per block u = U table[U], v = V
// table[V]; per pixel y = Y table[Y], red = y + v, blue = y + u, green =
// y + (u << 16) + (v << 16), each sum's bits 20 to 31 the byte offset of
// its clamped value. Fields are packed by their widths.
//
// Dithering builds the tables turned (the kept bits of a channel at the low
// end of the byte, the dropped bits on top): the field is the byte's low
// bits, and the whole byte, shifted left by 20 - bits, goes into the next
// pixel's sum of that channel, so the dropped bits land on the table
// index. The three carried bytes start at 128 and run on along the
// conversion order, across blocks and rows.
#pragma once

#include <cstdint>

#include "engine/blit/blitter.h"

// Whether the lookup form serves r: the block routine's cases with
// LookupPreferred.
bool Blit_ServesYuv420Lookup(const BlitRoutine* r);

// The carried byte of a channel at routine entry.
inline constexpr uint32_t BLIT_LOOKUP_DITHER_START = 128;

// One channel through the lookup table: sum (with the carried byte added
// when dithering, *carry non-NULL) to the field's bits in place.
uint32_t Blit_LookupChannel(const BlitRoutine* r, int channel, uint32_t sum, uint32_t* carry);

void Blit_TwinYuv420Lookup(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                           int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset);
