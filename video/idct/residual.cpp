// Transform choice for inter and intra blocks.
#include "video/idct/residual.h"

namespace {

// Reduced8Transposed needs coefficient rows 4..7 to be zero. In zigzag order the first entry there
// is 32 (the 11th) and the next is 33 (the 20th), so for lengths 11 to 19 testing coeffs[32]
// settles it.
bool TransposedNeedsFull(const int16_t* coeffs, int length) {
  return length >= 20 || (length >= 11 && coeffs[32] != 0);
}

}  // namespace

// With length 0 or 1 pred must not be NULL, since the copy and the DC add read it unconditionally.
void SoftIdct_AddResidual(const IdctKernels* k, IdctResidualRule rule, int16_t* coeffs, int length, uint8_t* dst,
                          int stride, const uint8_t* pred) {
  const bool half = rule == IdctResidualRule::Half;
  if (length <= 0) {
    (half ? k->CopyAligned4x4 : k->CopyAligned8x8)(pred, dst, 8, stride);
    return;
  }
  // Half ignores DcThroughTransform. Example: c0 = 12 adds (12 + 4) >> 3 = 2.
  if (length == 1 && (half || !k->DcThroughTransform)) {
    // (c0 + 4) >> 3 in 32 bits: what the full transform gives a DC-only block.
    (half ? k->DcAdd4 : k->DcAdd8)((coeffs[0] + 4) >> 3, dst, stride, pred);
    return;
  }
  InvDctFn fn = nullptr;
  switch (rule) {
    case IdctResidualRule::Forward:
      // The first 14 zigzag entries stay in columns 0..3; up to 25, only 4, 5 and 12 lie beyond.
      fn = length <= 14 || (length <= 25 && (coeffs[4] | coeffs[5] | coeffs[12] | coeffs[13]) == 0) ? k->Reduced8
                                                                                                      : k->Full8;
      break;
    case IdctResidualRule::Bidirectional: fn = length <= 14 ? k->Reduced8 : k->Full8; break;
    case IdctResidualRule::Transposed:
      fn = length > 10 && TransposedNeedsFull(coeffs, length) ? k->Full8Transposed : k->Reduced8Transposed;
      break;
    case IdctResidualRule::Half: fn = k->Full4; break;
  }
  fn(coeffs, dst, stride, pred);
}

// Chooses only; the caller runs the transform, which consumes coeffs. Scan 1 (transposed: scan 2)
// forces the full form whatever the length.
InvDctFn SoftIdct_IntraTransform(const IdctKernels* k, bool transposed, const int16_t* coeffs, int length, int scan) {
  if (!transposed) return scan == 1 || length >= 15 ? k->Full8 : k->Reduced8;
  return scan == 2 || TransposedNeedsFull(coeffs, length) ? k->Full8Transposed : k->Reduced8Transposed;
}
