// Choice of the transform for a block's residual, from its coefficient
// count ("length": scan positions up to and including the last non-zero
// coefficient; a codec may pass more). The reduced transforms read only
// coefficient columns (transposed: rows) 0..3, which the first 14 zigzag
// positions never leave; longer blocks are tested for the coefficients that
// would make the reduced form wrong.
#pragma once

#include <cstdint>

#include "video/idct/kernels.h"

// The inter-block families and their rules.
enum class IdctResidualRule {
  Forward,        // full size, forward only: 1 DC; <= 14 reduced; 15..25 reduced
                  // when coefficients 4, 5, 12, 13 are zero; >= 26 full
  Bidirectional,  // full size, both references: 1 DC; <= 14 reduced; else full
  Transposed,     // transposed buffers: 1 DC; <= 10 reduced; >= 20 full;
                  // 11..19 full when coefficient 32 is not zero
  Half,           // half size (4x4): 1 DC; else the 4x4 transform
};

// Adds the residual of `coeffs` (length >= 1) onto the prediction `pred`
// (pitch 8, may not be NULL) and stores the clamped block at dst; length 0
// copies the prediction. The block is consumed.
void SoftIdct_AddResidual(const IdctKernels* k, IdctResidualRule rule, int16_t* coeffs, int length, uint8_t* dst,
                          int stride, const uint8_t* pred);

// The transform of an intra block (no prediction), by family: normal
// buffers full when scan is 1 (alternate horizontal) or length >= 15, else
// reduced; transposed buffers full when scan is 2 (alternate vertical),
// length >= 20, or length 11..19 with coefficient 32 not zero, else the
// reduced transposing form.
InvDctFn SoftIdct_IntraTransform(const IdctKernels* k, bool transposed, const int16_t* coeffs, int length, int scan);
