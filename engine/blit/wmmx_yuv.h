// The Wireless MMX routine of planar 4:2:0 into 5-6-5 RGB: the decisions
// its generator (gen_wmmx.cpp) and its portable twin share.
//
// The routine converts eight pixels of each row of a row pair per step at
// reduced precision: every sample widened to a 16-bit lane as sample * 257,
// every term the high half of an unsigned 16 x 16 product with an 8.8
// coefficient magnitude (added or subtracted by the coefficient's sign),
// the constants in whole units, lanes added with 16-bit wrap-around. Each
// channel is clamped to 0..255 by a signed lane maximum and minimum (never
// by a saturating pack or add, so the results are the same on every
// implementation of the instructions); ordered dithering adds its offset
// to the clamped channel and clamps the sum at 255 again.
#pragma once

#include <cstdint>

#include "engine/blit/blitter.h"

// The coefficient block as the routine loads it: lanes 0..3 the 8.8
// magnitudes of VtoR, UtoG, VtoG, UtoB; lanes 4..7 RConst, GConst, BConst
// in whole units and the 8.8 YFactor.
struct BlitWmmxBlock {
  uint16_t Lanes[8];
  bool Subtract[4];  // the chroma term is subtracted (a negative coefficient)
};
inline constexpr int BLIT_WMMX_VTOR = 0, BLIT_WMMX_UTOG = 1, BLIT_WMMX_VTOG = 2, BLIT_WMMX_UTOB = 3,
                     BLIT_WMMX_RCONST = 4, BLIT_WMMX_GCONST = 5, BLIT_WMMX_BCONST = 6, BLIT_WMMX_YFACTOR = 7;

// The block of r's coefficients; false when one does not fit its lane (a
// magnitude or constant beyond 16 bits, a negative YFactor).
bool Blit_WmmxBlock(const BlitRoutine* r, BlitWmmxBlock* block);

// Ordered dithering: the offset of destination pixel i of a group of eight
// (in the routine's order, before a mirror) in even and odd destination
// rows, for red and blue (three dropped bits); green (two dropped bits)
// takes half of it. A doubled pixel is dithered as two pixels; turned, the
// destination row is the routine's column and i its row.
inline constexpr uint8_t kBlitWmmxDither[2][8] = {{0, 4, 1, 5, 6, 2, 7, 3}, {1, 5, 0, 4, 7, 3, 6, 2}};

// Whether the routine serves r: selection rules 6 (scale codes 8, 16 or 32
// in each axis, turned too) and 7 (other codes, not turned), a
// 5-6-5 destination and a coefficient block that fits. Either mirror;
// routine 1 is routine 0 (no changed-block test). Every destination pixel
// takes its nearest source sample (halving reads every second sample and
// row). Other turned cases are served by the general YUV to RGB routine.
bool Blit_ServesWmmxYuv420(const BlitRoutine* r);

// The twin: columns in whole groups of 8, rows in whole steps (4 rows when
// doubling rows, else 2; any number at rule 7's codes); turned, column
// pairs (pairs of them when doubling columns) and rows in eights.
void Blit_TwinWmmxYuv420(const BlitRoutine* r, void* const* dstPlanes, const void* const* srcPlanes, int32_t dstPitch,
                         int32_t srcPitch, int32_t columns, int32_t rows, intptr_t prevOffset);
