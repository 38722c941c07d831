// Planar YUV into a palette of 8 bits: no arithmetic per pixel. The
// components Y, U, V of a pixel (each sampled as the general YUV to RGB
// routine samples them: nearest neighbour by the scale codes, chroma by the
// source's subsampling, every direction) index the routine's inverse
// palette (Blit_BuildInversePalette, tables.h, built from the palette with
// the routine's coefficients, so the colour adjustments act through it);
// the entry's first byte is the pixel.
//
// Dithering carries each component's difference to the chosen colour's Y,
// U or V on to the next pixel (errors start at 0 at routine entry and run
// on across rows). A component with its error is held to -128..383, the
// range the table's cells cover: a palette that cannot come near a colour
// would otherwise let the error grow from pixel to pixel until the 9-bit
// cell index wrapped around to unrelated colours.
#pragma once

#include <cstdint>

#include "engine/blit/blitter.h"

bool Blit_ServesYuvToPalette8(const BlitRoutine* r);

// The range a dithered component is held to.
inline constexpr int32_t BLIT_PALETTE8_LOW = -128;
inline constexpr int32_t BLIT_PALETTE8_HIGH = 383;

void Blit_TwinYuvToPalette8(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes,
                            int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset);
