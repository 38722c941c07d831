// A test-only IDCT back end over libavcodec's AVDCT: its simple integer
// IDCT in the C form (CPU flags 0), with its coefficient permutation, put
// into the transform slots of the engine's kernel table. Decoders that must
// match a reference decoder bit for bit (the MPEG-4 and MPEG-1 decoders'
// comparison tests) run the software IDCT engine through it.
#pragma once

#include <cstdint>

#include "video/idct/kernels.h"

namespace testsupport {

// False when libavcodec's IDCT cannot be set up.
bool AvDct_Available();
// Full 8x8 transform through AVDCT with the prediction added (pitch 8) and
// the result clamped, in the InvDctFn form; the block is consumed.
void AvDct_Full8(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred);
// The same with the output transposed (pixel (x, y) at row x, column y).
void AvDct_Full8Transposed(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred);
// Replaces the 8x8 transform slots (full, reduced and their transposing
// forms) of a kernel table by AVDCT; DC-only residuals go through them too.
void AvDct_InstallKernels(IdctKernels* k);

}  // namespace testsupport
