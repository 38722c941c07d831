// RGB and palette sources into RGB destinations of 16, 24 or 32 bits: the
// palette's pixel table and the portable routine. Each destination field
// takes the top bits of the matching source field (narrowing truncates,
// widening leaves the new low bits zero); palette indices (1, 2 and 4 bits
// packed with the first pixel in the high bits, or bytes) look up the
// pixel table. Nearest neighbour by the scale codes, every direction; no
// colour adjustment.
#pragma once

#include <cstdint>

#include "engine/blit/blitter.h"

// Whether the routine serves r: an RGB (8 to 32 bits) or palette (1 to 8
// bits) source into RGB of 16, 24 or 32 bits.
bool Blit_ServesRgbToRgb(const BlitRoutine* r);

// The grey ramp of a palette of 1, 2 or 4 bits (colour words 0x00BBGGRR),
// or NULL for other sizes.
const uint32_t* Blit_GreyPalette(int bits);

// Fills r->Table (from r->Alloc) with the destination pixel of each of the
// 2^SrcBits palette colours (entries of PALETTE_ENTRY_SIZE bytes: red,
// green, blue; NULL: the grey ramp): 16-bit entries for 2-byte pixels,
// 32-bit entries otherwise. False when out of memory or without colours.
bool Blit_BuildPalettePixelTable(BlitRoutine* r, const uint8_t* palette);

void Blit_TwinRgbToRgb(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes, int32_t dstPitch,
                       int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset);
