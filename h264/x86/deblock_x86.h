// The arithmetic of the H.264 deblocking filters for the x86-64 kernel
// sets, one 16-bit lane per sample along the edge: eight lanes in an SSE2
// register, sixteen in an AVX2 one (where the source is compiled for
// AVX2). The filters are written once over the lane operations below; the
// sets differ only in how they gather the samples into lanes. Internal
// linkage, as in simd_x86.h: each set keeps its own copy.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace avcx86 {
namespace {

// --- lane operations ----------------------------------------------------------

inline __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m128i Max(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
inline __m128i Min(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
inline __m128i Greater(__m128i a, __m128i b) { return _mm_cmpgt_epi16(a, b); }
inline __m128i And(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i AndNot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }
inline __m128i AvgU(__m128i a, __m128i b) { return _mm_avg_epu16(a, b); }
template <int N>
inline __m128i ShiftRight(__m128i a) {
  return _mm_srai_epi16(a, N);
}
template <int N>
inline __m128i ShiftLeft(__m128i a) {
  return _mm_slli_epi16(a, N);
}
template <typename V>
inline V Splat(int v);
template <>
inline __m128i Splat<__m128i>(int v) {
  return _mm_set1_epi16(static_cast<int16_t>(v));
}

#if defined(__AVX2__)
inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
inline __m256i Max(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
inline __m256i Min(__m256i a, __m256i b) { return _mm256_min_epi16(a, b); }
inline __m256i Greater(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(a, b); }
inline __m256i And(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
inline __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
inline __m256i AndNot(__m256i a, __m256i b) { return _mm256_andnot_si256(a, b); }
inline __m256i AvgU(__m256i a, __m256i b) { return _mm256_avg_epu16(a, b); }
template <int N>
inline __m256i ShiftRight(__m256i a) {
  return _mm256_srai_epi16(a, N);
}
template <int N>
inline __m256i ShiftLeft(__m256i a) {
  return _mm256_slli_epi16(a, N);
}
template <>
inline __m256i Splat<__m256i>(int v) {
  return _mm256_set1_epi16(static_cast<int16_t>(v));
}
#endif

// --- the filters --------------------------------------------------------------

// The sample columns across the edge, p3 farthest before it, in eight or
// sixteen lanes (a struct per width: a vector type as a template argument
// would lose its attributes).
struct Edge8 {
  __m128i P3, P2, P1, P0, Q0, Q1, Q2, Q3;
};
#if defined(__AVX2__)
struct Edge16 {
  __m256i P3, P2, P1, P0, Q0, Q1, Q2, Q3;
};
#endif

template <typename V>
inline V AbsDiff(V a, V b) {
  return Max(Sub(a, b), Sub(b, a));
}
// All-ones lanes where v <= limit.
template <typename V>
inline V AtMost(V v, V limit) {
  return Greater(Add(limit, Splat<V>(1)), v);
}
template <typename V>
inline V Select(V mask, V yes, V no) {
  return Or(And(mask, yes), AndNot(mask, no));
}
template <typename V>
inline V Clip3(V lo, V hi, V v) {
  return Min(Max(v, lo), hi);
}

template <typename E, typename V>
inline V Active(const E& e, V alpha1, V beta1) {
  return And(AtMost(AbsDiff(e.P0, e.Q0), alpha1),
             And(AtMost(AbsDiff(e.P1, e.P0), beta1), AtMost(AbsDiff(e.Q1, e.Q0), beta1)));
}

template <typename E, typename V>
void LumaStrong(E& e, V alpha1, V beta1, int alpha1Value) {
  const V active = Active(e, alpha1, beta1);
  const V near = Greater(Splat<V>(((alpha1Value + 1) >> 2) + 2), AbsDiff(e.P0, e.Q0));
  const V strongP = And(And(active, near), AtMost(AbsDiff(e.P2, e.P0), beta1));
  const V strongQ = And(And(active, near), AtMost(AbsDiff(e.Q2, e.Q0), beta1));
  const V two = Splat<V>(2), four = Splat<V>(4);
  const V pq = Add(e.P0, e.Q0);  // p0 + q0
  // Strong p side: p0' = (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3, p1' = (p2 + p1 + p0 + q0 + 2) >> 2,
  // p2' = (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3; weak p0' = (2p1 + p0 + q1 + 2) >> 2.
  const V p21 = Add(Add(e.P2, e.P1), pq);  // p2 + p1 + p0 + q0
  const V p0s = ShiftRight<3>(Sub(Add(Add(p21, p21), Add(e.Q1, four)), e.P2));
  const V p1s = ShiftRight<2>(Add(p21, two));
  const V p2s = ShiftRight<3>(Add(Add(Add(e.P3, e.P3), Add(e.P2, e.P2)), Add(p21, four)));
  const V p0w = ShiftRight<2>(Add(Add(Add(e.P1, e.P1), e.P0), Add(e.Q1, two)));
  const V q21 = Add(Add(e.Q2, e.Q1), pq);
  const V q0s = ShiftRight<3>(Sub(Add(Add(q21, q21), Add(e.P1, four)), e.Q2));
  const V q1s = ShiftRight<2>(Add(q21, two));
  const V q2s = ShiftRight<3>(Add(Add(Add(e.Q3, e.Q3), Add(e.Q2, e.Q2)), Add(q21, four)));
  const V q0w = ShiftRight<2>(Add(Add(Add(e.Q1, e.Q1), e.Q0), Add(e.P1, two)));
  e.P0 = Select(active, Select(strongP, p0s, p0w), e.P0);
  e.P1 = Select(strongP, p1s, e.P1);
  e.P2 = Select(strongP, p2s, e.P2);
  e.Q0 = Select(active, Select(strongQ, q0s, q0w), e.Q0);
  e.Q1 = Select(strongQ, q1s, e.Q1);
  e.Q2 = Select(strongQ, q2s, e.Q2);
}

template <typename E, typename V>
void ChromaStrong(E& e, V alpha1, V beta1, int) {
  const V active = Active(e, alpha1, beta1);
  const V two = Splat<V>(2);
  const V p0 = ShiftRight<2>(Add(Add(Add(e.P1, e.P1), e.P0), Add(e.Q1, two)));
  const V q0 = ShiftRight<2>(Add(Add(Add(e.Q1, e.Q1), e.Q0), Add(e.P1, two)));
  e.P0 = Select(active, p0, e.P0);
  e.Q0 = Select(active, q0, e.Q0);
}

// tc0: tC0 per lane, -1 where the segment is left alone.
template <bool Luma, typename E, typename V>
void Normal(E& e, V alpha1, V beta1, V tc0) {
  const V zero = Splat<V>(0), minusOne = Splat<V>(-1);
  const V active = And(Active(e, alpha1, beta1), Greater(tc0, minusOne));
  V tc = Sub(tc0, minusOne);  // chroma: tC0 + 1
  V filterP = zero, filterQ = zero;
  if constexpr (Luma) {
    filterP = And(active, AtMost(AbsDiff(e.P2, e.P0), beta1));
    filterQ = And(active, AtMost(AbsDiff(e.Q2, e.Q0), beta1));
    tc = Sub(Sub(tc0, filterP), filterQ);
  }
  V delta = Add(ShiftLeft<2>(Sub(e.Q0, e.P0)), Sub(e.P1, e.Q1));
  delta = Clip3(Sub(zero, tc), tc, ShiftRight<3>(Add(delta, Splat<V>(4))));
  const V p0 = e.P0, q0 = e.Q0;
  e.P0 = Select(active, Add(p0, delta), p0);
  e.Q0 = Select(active, Sub(q0, delta), q0);
  if constexpr (Luma) {
    const V mid = AvgU(p0, q0), low = Sub(zero, tc0);
    const V dp = Clip3(low, tc0, ShiftRight<1>(Sub(Add(e.P2, mid), ShiftLeft<1>(e.P1))));
    const V dq = Clip3(low, tc0, ShiftRight<1>(Sub(Add(e.Q2, mid), ShiftLeft<1>(e.Q1))));
    e.P1 = Select(filterP, Add(e.P1, dp), e.P1);
    e.Q1 = Select(filterQ, Add(e.Q1, dq), e.Q1);
  }
}

}  // namespace
}  // namespace avcx86
