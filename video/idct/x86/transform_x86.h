// The frame of the 8x8 transforms of the x86-64 kernel sets of the software
// IDCT engine: the rows loaded, both passes run down columns with the block
// transposed between them (and before the first pass of the transposing
// forms, and after the second to store rows), the values added to the
// prediction. Each set gives its passes (Passes::First, ::SecondFull,
// ::SecondReduced on eight rows of int16). Each set's source is compiled
// for its own instructions, so everything here has internal linkage.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "base/simd_x86.h"

namespace idctx86 {
namespace {

// Rows of int16 values (at most 2^15 in size) onto the prediction, clamped
// and stored. The saturating add keeps every out-of-range sum on its side
// of 0..255, so the clamp is the portable one.
inline void StoreRows(const __m128i* rows, uint8_t* dst, int stride, const uint8_t* pred) {
  for (int y = 0; y < 8; ++y) {
    __m128i v = rows[y];
    if (pred) v = _mm_adds_epi16(v, simdx86::Widen(simdx86::Load<8>(pred + 8 * y)));
    simdx86::Store<8>(dst + y * stride, _mm_packus_epi16(v, v));
  }
}

template <typename Passes, bool Reduced, bool Transposed>
void InvDct8(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred) {
  __m128i r[8];
  for (int y = 0; y < 8; ++y) r[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * y));
  if constexpr (Transposed) simdx86::Transpose8x8(r);
  Passes::First(r);
  simdx86::Transpose8x8(r);
  if constexpr (Reduced)
    Passes::SecondReduced(r);
  else
    Passes::SecondFull(r);
  simdx86::Transpose8x8(r);
  StoreRows(r, dst, stride, pred);
}

// The four 8x8 transforms of a set into the kernel table.
template <typename Passes, typename Kernels>
void InstallTransforms(Kernels* k) {
  k->Full8 = InvDct8<Passes, false, false>;
  k->Reduced8 = InvDct8<Passes, true, false>;
  k->Full8Transposed = InvDct8<Passes, false, true>;
  k->Reduced8Transposed = InvDct8<Passes, true, true>;
}

}  // namespace
}  // namespace idctx86
