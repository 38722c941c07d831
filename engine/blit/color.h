// The colour arithmetic of blit routines: contrast and saturation as
// factors, the constant terms of a conversion row, and the YUV to RGB
// coefficient block every YUV to RGB routine (generated or portable)
// computes with.
#pragma once

#include <cstdint>

struct BlitRoutine;

// Indexes of BlitRoutine::Coefficients.
enum BlitCoefficient : int {
  BLIT_YFACTOR = 0, BLIT_GCONST, BLIT_RCONST, BLIT_BCONST, BLIT_VTOG, BLIT_VTOR, BLIT_UTOG, BLIT_UTOB,
  BLIT_COEFFICIENTS
};

// value scaled by the routine's saturation factor (when withSaturation),
// then by its contrast factor: each a rounded product / 256 with the factor
// 4 * (64 + c'), c' = c for c >= 0, c >> 1 below. The low 32 bits; the
// 64-bit value through *wide when given.
int32_t Blit_ApplyContrast(const BlitRoutine* r, int64_t value, bool withSaturation, int64_t* wide = nullptr);
// The constant term of a conversion row: the chroma bias moved by the
// saturation (g = value - 2 * s' * chromaSum), then contrast about pivot.
int32_t Blit_AdjustedOffset(const BlitRoutine* r, int64_t value, int64_t pivot, int64_t chromaSum,
                            int64_t* wide = nullptr);
// Fills r->Coefficients (BT.601 studio range): 16.16 factors, or with
// r->SignedCoefficients the signed form centred on zero (cleared again
// when a row could leave 32 bits).
void Blit_ComputeYuvToRgb(BlitRoutine* r);
