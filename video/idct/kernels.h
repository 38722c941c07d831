// The pixel kernels of the software IDCT engine: the inverse transforms and
// the motion-compensation kernels, reached only through one table of
// function pointers. The table is filled with the portable kernels and then
// overridden per CPU capability (ARM, Wireless MMX and x86-64 sets give the
// same bytes for every input and every source alignment). Tests substitute
// their own entries, e.g. a reference transform.
//
// Common conventions:
// - Samples are 8-bit; pitches and strides are signed byte distances
//   between rows.
// - A coefficient block is 64 int16 in natural (row-major) order followed
//   by room for 64 more int16 that the transforms use as work space; the
//   transforms consume the block (the caller clears it before refilling).
// - A prediction is NULL or a block whose rows lie 8 bytes apart (the
//   engine's work block).
// - Kernels keep no state, allocate nothing, check nothing and cannot fail.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Kernel types.
// ---------------------------------------------------------------------------

// Inverse transform of a coefficient block into pixels: adds the prediction
// (when not NULL), clamps to 0..255 and stores rows at dst + row x stride.
// Full8: 8x8 from all coefficients. Reduced8: 8x8, coefficient columns 4..7
// known to be zero. The Transposed forms store pixel (x, y) at row x,
// column y (Reduced8Transposed: coefficient rows 4..7 known to be zero).
// Full4: 4x4 pixels from the top-left 4x4 coefficients (half size).
// Full2: 2x2 pixels from coefficients 0, 1, 8 and 9 (quarter size).
using InvDctFn = void (*)(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred);

// DC-only residual on an 8x8 (DcAdd8) or 4x4 (DcAdd4) prediction of pitch
// 8: each byte becomes clamp(byte + dc) on its own, rows stored at
// dst + row x stride. dc is (coefficient 0 + 4) >> 3, any int. pred is never
// NULL; it may equal dst when stride is 8.
using InvDctDcAddFn = void (*)(int dc, uint8_t* dst, int stride, const uint8_t* pred);

// Writes a W x H block at dst (W x H fixed per slot: 8x8, 16x16 or 4x4) from
// the reference samples at src, at the slot's sub-sample position. Reads W
// (plus 1 for horizontal interpolation) columns and H (plus 1 for vertical)
// rows of src, which may have any alignment; dst is 4-byte aligned with a
// pitch that is a multiple of 4 (Wireless MMX sets: 8 and 8), except for the
// 4x4 reduced-size kernels, which need no alignment.
using McKernel = void (*)(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch);

// Averages a W x H prediction (Rounding 0 value p of the slot's position)
// from src into the block at dst, whose rows lie 8 bytes apart:
// dst = (dst + p + 1) >> 1. 8x8, or 4x4 for the reduced-size set.
using McAvgKernel = void (*)(const uint8_t* src, uint8_t* dst, int srcPitch);

// An 8-sample-wide block of `rows` rows (at least 1) for the interlaced
// routines: put (Rounding 0 or 1) or average into dst of pitch dstPitch.
using McStripKernel = void (*)(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch, int rows);

// ---------------------------------------------------------------------------
// The table.
// ---------------------------------------------------------------------------

// Half-sample position index: hx + 2 hy (0 full, 1 H, 2 V, 3 HV).
// Reduced-size (quarter-sample) index: fx + 4 fy, fx and fy in 0..3.
struct IdctKernels {
  InvDctFn Full8;
  InvDctFn Reduced8;
  InvDctFn Full8Transposed;
  InvDctFn Reduced8Transposed;
  InvDctFn Full4;
  InvDctFn Full2;
  InvDctDcAddFn DcAdd8;
  InvDctDcAddFn DcAdd4;

  McKernel Put[8];         // 8x8, [4 x Rounding + position]; entries 0 and 4 are the one copy
  McAvgKernel Avg[4];      // 8x8 into the work block, [position]
  McStripKernel Strip[8];  // [4 x direction (0 put, 1 average) + position]
  McStripKernel StripRnd1[4];  // put strips of Rounding 1, [position]
  McKernel Copy16;         // 16x16 copy
  McKernel Scaled[2][16];  // 4x4 reduced size, [Rounding][fx + 4 fy]; entry 0 copies
  McAvgKernel ScaledAvg[16];  // 4x4 reduced-size average, [fx + 4 fy]
  // Copies whose source and destination are both 4-byte aligned.
  McKernel CopyAligned4x4;
  McKernel CopyAligned8x8;
  McKernel CopyAligned16x16;
  // Quarter-sample prediction of the advanced simple profile (8-tap
  // half-sample filter, samples mirrored at the block's edge, so nothing
  // outside the (W + 1) x (W + 1) source area is read), [32 x Rounding +
  // (0: 8x8, 16: 16x16) + dx + 4 dy]; entries 0, 16, 32 and 48 copy.
  McKernel Qpel[64];
  // dst = (dst + src + 1) >> 1 over 8x8 ([0]) or 16x16 ([1]) samples.
  McKernel QpelAvg[2];
  // Set by transform sets whose DC-only result is not (c0 + 4) >> 3 (an
  // outside reference transform): DC-only residuals then go through the 8x8
  // transforms instead of the DC add.
  bool DcThroughTransform;
};

// Fills every slot with the portable kernels.
void Idct_PortableKernels(IdctKernels* k);

// Fills the table for a CpuCaps word: the portable kernels, then the
// replacement sets this build has for the capabilities (on x86-64 the SSE2
// set, then the SSSE3 one over it; in the ARM build the Wireless MMX set
// under CPU_WMMX).
void Idct_SelectKernels(IdctKernels* k, uint32_t cpuCaps);

// ---------------------------------------------------------------------------
// The portable transforms by name, and the values before the final clamp.
// ---------------------------------------------------------------------------

void InvDct_Full8(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred);
void InvDct_Reduced8(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred);
void InvDct_Full8Transposed(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred);
void InvDct_Reduced8Transposed(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred);
void InvDct_Full4(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred);
void InvDct_Full2(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred);
void InvDct_DcAdd8(int dc, uint8_t* dst, int stride, const uint8_t* pred);
void InvDct_DcAdd4(int dc, uint8_t* dst, int stride, const uint8_t* pred);

// The portable quarter-sample kernels (qpel.cpp): fills the 64 entries of
// a Qpel table; entries 0 of the 8x8 tables and of the 16x16 tables are the
// given copies.
void Qpel_FillKernels(McKernel* table, McKernel copy8, McKernel copy16);

// The 64 values Full8 (Reduced8) would add to the prediction, before the
// clamp, in row-major order: the accuracy of the transform itself.
void InvDct_Full8Values(int16_t* coeffs, int32_t* out);
void InvDct_Reduced8Values(int16_t* coeffs, int32_t* out);
