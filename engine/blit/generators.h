// The routine generators of the blitter and the selection table that picks
// one for a routine. The selection is the same on every processor; a
// generator appends its routine to the code generator's list (between
// CodeGen_Begin and CodeGen_Finish) and answers false, appending nothing,
// for routines it does not build yet: the portable twin or a C copier
// serves those on every processor.
#pragma once

#include <cstdint>

struct BlitRoutine;

// Selection rules (0: none applies).
enum BlitRule : int {
  BLIT_RULE_NONE = 0,
  BLIT_RULE_RGB_TO_RGB = 1,
  BLIT_RULE_TO_PLANAR_FROM_RGB = 2,
  BLIT_RULE_PLANAR_TO_PLANAR = 3,
  BLIT_RULE_PLANAR_TO_PACKED422 = 4,
  BLIT_RULE_LOW_BIT_PALETTE = 5,
  BLIT_RULE_WMMX_FIXED = 6,
  BLIT_RULE_WMMX_SCALED = 7,
  BLIT_RULE_YUV420_TO_RGB = 8,
  BLIT_RULE_YUV420_TO_RGB_SCALED = 9,
  BLIT_RULE_YUV420_TO_RGB16_HALF = 10,
  BLIT_RULE_YUV_TO_RGB = 11,
};

// The first rule of the selection table that the routine's formats, scale
// codes, direction and CPU flags meet.
int Blit_SelectRule(const BlitRoutine* r);

// Planar YUV to planar YUV at 1:1 with the same subsampling on both sides,
// in every direction, without colour adjustments: each plane copied in the
// routine's order. Other sources go to BlitGen_SampledPlanar.
bool BlitGen_ToPlanarYuv(BlitRoutine* r);

// Planar 4:2:0 (separate chroma planes) to RGB of 16 or 32 bits by 2x2
// blocks: 1:1, and for 16 bits doubled in either axis; every direction,
// colour adjustments through the coefficients, dithering, routine 1's
// changed-block test. The twin is Blit_TwinYuv420Blocks.
bool BlitGen_Yuv420ToRgb(BlitRoutine* r);

// RGB sources (8 to 32 bits) into RGB of 16, 24 or 32 bits at 1:1, every
// direction, pixel by pixel; no palette sources and no routine 1 of the
// plain 16-bit copy (BlitGen_RgbToRgbScaled builds those). The twin is
// Blit_TwinRgbToRgb.
bool BlitGen_RgbToRgb(BlitRoutine* r);

// RGB (8 to 32 bits) and palette (1, 2, 4, 8 bits) sources into RGB of 16,
// 24 or 32 bits at any scale codes and in every direction, pixel by pixel,
// with routine 1's skip of unchanged groups of the plain 16-bit copy: the
// cases BlitGen_RgbToRgb leaves. The twin is Blit_TwinRgbToRgb.
bool BlitGen_RgbToRgbScaled(BlitRoutine* r);

// Planar YUV (separate chroma planes) into RGB of 8, 16, 24 or 32 bits at
// any scale codes, every direction, pixel by pixel (16-bit pixels stored
// in pairs along x) with the coefficients reduced to one move's
// immediate; bilinear smoothing, dithering, the
// signed form. The half-size routine (4:2:0 into 16 bits at 32 x 32) is the
// same walk with the box average of each 2x2 luma cell when smoothing.
// The twin of both is Blit_TwinYuvToRgb.
bool BlitGen_YuvToRgb(BlitRoutine* r);
bool BlitGen_Yuv420ToRgb16Half(BlitRoutine* r);

// Planar YUV into a palette of 2 or 4 bits (a grey ramp) at codes 8 and
// 16: one destination byte per step. The twin is
// Blit_TwinYuvToLowBitPalette.
bool BlitGen_YuvToLowBitPalette(BlitRoutine* r);

// The lookup form of the 4:2:0 block routine (LookupPreferred): the block
// walk of BlitGen_Yuv420ToRgb with table loads in place of multiplies; the
// lookup Table is carried inside the code. The twin is
// Blit_TwinYuv420Lookup.
bool BlitGen_Yuv420Lookup(BlitRoutine* r);

// Planar YUV (chroma shifts below 2) into packed 4:2:2 at 1:1, every
// direction, Brightness added to luma. The twin is
// Blit_TwinPlanarToPacked422.
bool BlitGen_PlanarToPacked422(BlitRoutine* r);

// Planar YUV into an 8-bit palette through the inverse palette (carried
// inside the code), any scale codes, every direction, dithering. The twin
// is Blit_TwinYuvToPalette8.
bool BlitGen_YuvToPalette8(BlitRoutine* r);

// Planar YUV into planar YUV of the same subsampling at 1:1 with colour
// adjustments: through the YUV adjust table (carried inside the code) with
// the ordered luma dither, or brightness alone added to luma. The twin is
// Blit_TwinAdjustedPlanar.
bool BlitGen_AdjustedPlanar(BlitRoutine* r);
// Planar YUV destinations whose chroma is sampled from another layout, at
// 1:1 in every direction: 4:2:2 and 4:4:4 sources into 4:2:0 (chroma rows
// averaged in pairs, or point sampled) with the adjustments of
// BlitGen_AdjustedPlanar, and 8-bit palette sources through the palette
// YUV table (carried inside the code). The twin is Blit_TwinToPlanarYuv;
// BlitGen_ToPlanarYuv hands these cases over.
bool BlitGen_SampledPlanar(BlitRoutine* r);
// Planar 4:2:0 into 5-6-5 RGB with the Wireless MMX coprocessor, eight
// pixels of both rows of a row pair per step: 1:1, either mirror,
// dithering and colour adjustments through the coefficient block (see
// engine/blit/wmmx_yuv.h, whose Blit_TwinWmmxYuv420 is the twin).
bool BlitGen_WmmxYuv420Fixed(BlitRoutine* r);
// The same at any other scale codes (selection rule 7: no turn, no
// smoothing): one source row per destination row (stored into the next
// destination row too when that takes the same source row), the columns'
// nearest samples unrolled over one cycle of the horizontal pattern.
bool BlitGen_WmmxYuv420Scaled(BlitRoutine* r);
