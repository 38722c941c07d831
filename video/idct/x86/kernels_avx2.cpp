// The AVX2 kernel set of the software IDCT engine (see kernels_x86.h): the
// 8x8 transforms with their 32-bit arithmetic on all eight lanes of a pass
// at once, where the SSE2 forms take two halves of four. The computation
// is the SSE2 one step for step (pmaddwd products of int16 pairs, wrapping
// 32-bit adds, shifts and products by 181, the portable first pass's
// shortcut chosen per lane), so the bytes are those of the portable kernels.
#include <immintrin.h>

#include <cstdint>

#include "video/idct/kernels.h"
#include "video/idct/x86/kernels_x86.h"
#include "video/idct/x86/transform_x86.h"

namespace {

// Two int16 constants for pmaddwd: a x first + b x second.
inline __m256i Pair(int a, int b) {
  return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF)));
}

inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
inline __m256i Constant(int v) { return _mm256_set1_epi32(v); }

// x x 181 modulo 2^32 (128 + 32 + 16 + 4 + 1).
inline __m256i Times181(__m256i x) {
  const __m256i a = Add(_mm256_slli_epi32(x, 7), _mm256_slli_epi32(x, 5));
  const __m256i b = Add(_mm256_slli_epi32(x, 4), _mm256_slli_epi32(x, 2));
  return Add(Add(a, b), x);
}

// The interleaved pairs of two vectors of eight int16: lanes 0..3 in the
// low half, 4..7 in the high half.
inline __m256i Pairs(__m128i a, __m128i b) {
  return _mm256_set_m128i(_mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(a, b));
}

// Eight int32 lanes as eight int16, saturating (the values fit) ...
inline __m128i Pack(__m256i v) { return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

// ... or truncating, as the portable int16 stores do.
inline __m128i Truncate16(__m256i v) { return Pack(_mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16)); }

// The full stage on eight lanes: c[0..7] the coefficient vectors, `round`
// added to the scaled DC term, Second choosing the second pass's rotation;
// v[0..7] before the final shift.
template <bool Second>
inline void FullStage(const __m128i* c, __m256i round, __m256i* v) {
  const __m256i p04 = Pairs(c[0], c[4]), p17 = Pairs(c[1], c[7]);
  const __m256i p53 = Pairs(c[5], c[3]), p26 = Pairs(c[2], c[6]);
  __m256i x8 = Add(_mm256_madd_epi16(p04, Pair(2048, 2048)), round);
  __m256i x0 = Add(_mm256_madd_epi16(p04, Pair(2048, -2048)), round);
  __m256i x4 = _mm256_madd_epi16(p17, Pair(2841, 565));
  __m256i x5 = _mm256_madd_epi16(p17, Pair(565, -2841));
  const __m256i x6 = _mm256_madd_epi16(p53, Pair(1609, 2408));
  const __m256i x7 = _mm256_madd_epi16(p53, Pair(2408, -1609));
  const __m256i x2 = _mm256_madd_epi16(p26, Pair(1108, -2676));
  const __m256i x3 = _mm256_madd_epi16(p26, Pair(2676, 1108));
  const __m256i a = Add(x4, x6);
  x4 = Sub(x4, x6);
  const __m256i b = Add(x5, x7);
  x5 = Sub(x5, x7);
  const __m256i x7b = Add(x8, x3);
  x8 = Sub(x8, x3);
  const __m256i x3b = Add(x0, x2);
  x0 = Sub(x0, x2);
  __m256i r1, r2;
  if constexpr (Second) {
    // (((x4 + 4 +- x5) >> 3) x 181 + 16) >> 5
    const __m256i x44 = Add(x4, Constant(4));
    r1 = _mm256_srai_epi32(Add(Times181(_mm256_srai_epi32(Add(x44, x5), 3)), Constant(16)), 5);
    r2 = _mm256_srai_epi32(Add(Times181(_mm256_srai_epi32(Sub(x44, x5), 3)), Constant(16)), 5);
  } else {
    // (181 (x4 +- x5) + 128) >> 8
    r1 = _mm256_srai_epi32(Add(Times181(Add(x4, x5)), Constant(128)), 8);
    r2 = _mm256_srai_epi32(Add(Times181(Sub(x4, x5)), Constant(128)), 8);
  }
  v[0] = Add(x7b, a);
  v[1] = Add(x3b, r1);
  v[2] = Add(x0, r2);
  v[3] = Add(x8, b);
  v[4] = Sub(x8, b);
  v[5] = Sub(x0, r2);
  v[6] = Sub(x3b, r1);
  v[7] = Sub(x7b, a);
}

// The first pass down eight columns c[0..7] (rows of coefficients), in
// place: the full stage, and in lanes whose coefficients 2..7 are all zero
// the portable shortcut's rows 1, 2, 5 and 6: (base +- 2408 c1) >> 8,
// (base +- 1609 c1) >> 8; the int16 values the portable pass stores.
inline void FirstPass(__m128i* c) {
  const __m128i upper = _mm_or_si128(_mm_or_si128(_mm_or_si128(c[2], c[3]), _mm_or_si128(c[4], c[5])),
                                     _mm_or_si128(c[6], c[7]));
  const __m128i mask16 = _mm_cmpeq_epi16(upper, _mm_setzero_si128());
  __m256i v[8];
  FullStage<false>(c, Constant(128), v);
  const __m256i mask = Pairs(mask16, mask16);
  const __m256i p04 = Pairs(c[0], c[4]), p17 = Pairs(c[1], c[7]);
  const __m256i base = Add(_mm256_madd_epi16(p04, Pair(2048, 0)), Constant(128));
  const __m256i t1 = _mm256_madd_epi16(p17, Pair(2408, 0)), t2 = _mm256_madd_epi16(p17, Pair(1609, 0));
  v[1] = _mm256_blendv_epi8(v[1], Add(base, t1), mask);
  v[6] = _mm256_blendv_epi8(v[6], Sub(base, t1), mask);
  v[2] = _mm256_blendv_epi8(v[2], Add(base, t2), mask);
  v[5] = _mm256_blendv_epi8(v[5], Sub(base, t2), mask);
  for (int k = 0; k < 8; ++k) c[k] = Truncate16(_mm256_srai_epi32(v[k], 8));
}

// The second pass, full form, down eight lanes (each lane one row of
// first-pass values, c[j] its value j): the values to add, as int16.
inline void SecondPassFull(__m128i* c) {
  __m256i v[8];
  FullStage<true>(c, Constant(32 << 11), v);
  for (int k = 0; k < 8; ++k) c[k] = Pack(_mm256_srai_epi32(v[k], 17));
}

// (k c + 4) >> 3 of the eight lanes of c.
inline __m256i Scaled8(__m128i c, int k) {
  return _mm256_srai_epi32(_mm256_madd_epi16(Pairs(c, _mm_set1_epi16(1)), Pair(k, 4)), 3);
}

// The second pass, reduced form (values 4..7 of each row are zero): every
// product rounded on its own.
inline void SecondPassReduced(__m128i* c) {
  __m256i x0 = _mm256_madd_epi16(Pairs(c[0], _mm_set1_epi16(1)), Pair(256, 8192));
  __m256i x4 = Scaled8(c[1], 2841), x5 = Scaled8(c[1], 565);
  const __m256i x6 = Scaled8(c[3], 2408), x7 = Scaled8(c[3], -1609);
  const __m256i x2 = Scaled8(c[2], 1108), x3 = Scaled8(c[2], 2676);
  const __m256i a = Add(x4, x6);
  x4 = Sub(x4, x6);
  const __m256i b = Add(x5, x7);
  x5 = Sub(x5, x7);
  const __m256i x7b = Add(x0, x3), x8 = Sub(x0, x3), x3b = Add(x0, x2);
  x0 = Sub(x0, x2);
  const __m256i r1 = _mm256_srai_epi32(Add(Times181(Add(x4, x5)), Constant(128)), 8);
  const __m256i r2 = _mm256_srai_epi32(Add(Times181(Sub(x4, x5)), Constant(128)), 8);
  const __m256i out[8] = {Add(x7b, a), Add(x3b, r1), Add(x0, r2),  Add(x8, b),
                          Sub(x8, b),  Sub(x0, r2),  Sub(x3b, r1), Sub(x7b, a)};
  for (int k = 0; k < 8; ++k) c[k] = Pack(_mm256_srai_epi32(out[k], 14));
}

struct Passes {
  static void First(__m128i* c) { FirstPass(c); }
  static void SecondFull(__m128i* c) { SecondPassFull(c); }
  static void SecondReduced(__m128i* c) { SecondPassReduced(c); }
};

}  // namespace

void Idct_Avx2Kernels(IdctKernels* k) {
  idctx86::InstallTransforms<Passes>(k);
}
