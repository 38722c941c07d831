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

// The arithmetic of the passes, over a set's lanes of 32-bit values: Ops
// gives the vector type V and its operations (Pairs: the interleaved int16
// pairs of two vectors of eight int16 in the lanes it covers; Pair: two
// int16 constants for pmaddwd, a x first + b x second; Madd, Add, Sub,
// Srai, Slli, Splat, Select). The SSE2 set covers four lanes at a time (two
// halves), the AVX2 set all eight. The products of the first stage are
// pairs of int16 by int16 constants, exact in 32 bits; every other
// operation is a 32-bit add, subtract, shift or product by 181 (shifts and
// adds), so every value wraps exactly as the portable Wrap32 arithmetic.

constexpr int32_t PairWord(int a, int b) {
  return static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF));
}

// x x 181 modulo 2^32 (128 + 32 + 16 + 4 + 1).
template <typename Ops>
inline typename Ops::V Times181(typename Ops::V x) {
  const auto a = Ops::Add(Ops::Slli(x, 7), Ops::Slli(x, 5));
  const auto b = Ops::Add(Ops::Slli(x, 4), Ops::Slli(x, 2));
  return Ops::Add(Ops::Add(a, b), x);
}

// The full stage: c[0..7] the coefficient vectors, `round` added to the
// scaled DC term, Second choosing the second pass's rotation; v[0..7]
// before the final shift.
template <typename Ops, bool Second>
inline void FullStage(const __m128i* c, typename Ops::V round, typename Ops::V* v) {
  using V = typename Ops::V;
  const V p04 = Ops::Pairs(c[0], c[4]), p17 = Ops::Pairs(c[1], c[7]);
  const V p53 = Ops::Pairs(c[5], c[3]), p26 = Ops::Pairs(c[2], c[6]);
  V x8 = Ops::Add(Ops::Madd(p04, Ops::Pair(2048, 2048)), round);
  V x0 = Ops::Add(Ops::Madd(p04, Ops::Pair(2048, -2048)), round);
  V x4 = Ops::Madd(p17, Ops::Pair(2841, 565));
  V x5 = Ops::Madd(p17, Ops::Pair(565, -2841));
  const V x6 = Ops::Madd(p53, Ops::Pair(1609, 2408));
  const V x7 = Ops::Madd(p53, Ops::Pair(2408, -1609));
  const V x2 = Ops::Madd(p26, Ops::Pair(1108, -2676));
  const V x3 = Ops::Madd(p26, Ops::Pair(2676, 1108));
  const V a = Ops::Add(x4, x6);
  x4 = Ops::Sub(x4, x6);
  const V b = Ops::Add(x5, x7);
  x5 = Ops::Sub(x5, x7);
  const V x7b = Ops::Add(x8, x3);
  x8 = Ops::Sub(x8, x3);
  const V x3b = Ops::Add(x0, x2);
  x0 = Ops::Sub(x0, x2);
  V r1, r2;
  if constexpr (Second) {
    // (((x4 + 4 +- x5) >> 3) x 181 + 16) >> 5
    const V x44 = Ops::Add(x4, Ops::Splat(4)), sixteen = Ops::Splat(16);
    r1 = Ops::Srai(Ops::Add(Times181<Ops>(Ops::Srai(Ops::Add(x44, x5), 3)), sixteen), 5);
    r2 = Ops::Srai(Ops::Add(Times181<Ops>(Ops::Srai(Ops::Sub(x44, x5), 3)), sixteen), 5);
  } else {
    // (181 (x4 +- x5) + 128) >> 8
    const V r = Ops::Splat(128);
    r1 = Ops::Srai(Ops::Add(Times181<Ops>(Ops::Add(x4, x5)), r), 8);
    r2 = Ops::Srai(Ops::Add(Times181<Ops>(Ops::Sub(x4, x5)), r), 8);
  }
  v[0] = Ops::Add(x7b, a);
  v[1] = Ops::Add(x3b, r1);
  v[2] = Ops::Add(x0, r2);
  v[3] = Ops::Add(x8, b);
  v[4] = Ops::Sub(x8, b);
  v[5] = Ops::Sub(x0, r2);
  v[6] = Ops::Sub(x3b, r1);
  v[7] = Ops::Sub(x7b, a);
}

// The first pass: the full stage, and in lanes whose coefficients 2..7 are
// all zero (mask16, per int16 lane) the portable shortcut's rows 1, 2, 5
// and 6: (base +- 2408 c1) >> 8, (base +- 1609 c1) >> 8. Values >> 8.
template <typename Ops>
inline void FirstPassLanes(const __m128i* c, __m128i mask16, typename Ops::V* v) {
  using V = typename Ops::V;
  FullStage<Ops, false>(c, Ops::Splat(128), v);
  const V mask = Ops::Pairs(mask16, mask16);
  const V p04 = Ops::Pairs(c[0], c[4]), p17 = Ops::Pairs(c[1], c[7]);
  const V base = Ops::Add(Ops::Madd(p04, Ops::Pair(2048, 0)), Ops::Splat(128));
  const V t1 = Ops::Madd(p17, Ops::Pair(2408, 0)), t2 = Ops::Madd(p17, Ops::Pair(1609, 0));
  v[1] = Ops::Select(mask, Ops::Add(base, t1), v[1]);
  v[6] = Ops::Select(mask, Ops::Sub(base, t1), v[6]);
  v[2] = Ops::Select(mask, Ops::Add(base, t2), v[2]);
  v[5] = Ops::Select(mask, Ops::Sub(base, t2), v[5]);
  for (int k = 0; k < 8; ++k) v[k] = Ops::Srai(v[k], 8);
}

// Coefficients 2..7 of each column all zero: the first pass's shortcut.
inline __m128i ShortcutMask(const __m128i* c) {
  const __m128i upper = _mm_or_si128(_mm_or_si128(_mm_or_si128(c[2], c[3]), _mm_or_si128(c[4], c[5])),
                                     _mm_or_si128(c[6], c[7]));
  return _mm_cmpeq_epi16(upper, _mm_setzero_si128());
}

// (k c + 4) >> 3 of the lanes of c.
template <typename Ops>
inline typename Ops::V Scaled8(__m128i c, int k) {
  return Ops::Srai(Ops::Madd(Ops::Pairs(c, _mm_set1_epi16(1)), Ops::Pair(k, 4)), 3);
}

// The second pass, reduced form (values 4..7 of each row are zero): every
// product rounded on its own; the values to add, as int32.
template <typename Ops>
inline void SecondPassReducedLanes(const __m128i* c, typename Ops::V* v) {
  using V = typename Ops::V;
  V x0 = Ops::Madd(Ops::Pairs(c[0], _mm_set1_epi16(1)), Ops::Pair(256, 8192));
  V x4 = Scaled8<Ops>(c[1], 2841), x5 = Scaled8<Ops>(c[1], 565);
  const V x6 = Scaled8<Ops>(c[3], 2408), x7 = Scaled8<Ops>(c[3], -1609);
  const V x2 = Scaled8<Ops>(c[2], 1108), x3 = Scaled8<Ops>(c[2], 2676);
  const V a = Ops::Add(x4, x6);
  x4 = Ops::Sub(x4, x6);
  const V b = Ops::Add(x5, x7);
  x5 = Ops::Sub(x5, x7);
  const V x7b = Ops::Add(x0, x3), x8 = Ops::Sub(x0, x3), x3b = Ops::Add(x0, x2);
  x0 = Ops::Sub(x0, x2);
  const V r = Ops::Splat(128);
  const V r1 = Ops::Srai(Ops::Add(Times181<Ops>(Ops::Add(x4, x5)), r), 8);
  const V r2 = Ops::Srai(Ops::Add(Times181<Ops>(Ops::Sub(x4, x5)), r), 8);
  const V out[8] = {Ops::Add(x7b, a), Ops::Add(x3b, r1), Ops::Add(x0, r2),  Ops::Add(x8, b),
                    Ops::Sub(x8, b),  Ops::Sub(x0, r2),  Ops::Sub(x3b, r1), Ops::Sub(x7b, a)};
  for (int k = 0; k < 8; ++k) v[k] = Ops::Srai(out[k], 14);
}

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
