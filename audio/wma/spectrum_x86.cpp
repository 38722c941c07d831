// The x86-64 forms of the WMA spectrum kernels (AVX2), giving the words of
// the portable ones in wma_spectrum.cpp: the mid/side sums saturated from
// their 32-bit overflow, and the dequantisation of a band with 64-bit
// products shifted arithmetically (emulated: AVX2 shifts 64-bit lanes only
// logically) and saturated.
#if defined(__x86_64__)

#include <immintrin.h>

#include "audio/wma/wma_internal.h"

#define WMA_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace wma {

namespace {

// Where a 32-bit sum overflowed (the sign bit of overflow), the saturated
// value of a's sign, else the sum.
WMA_AVX2 __m256i Saturated(__m256i a, __m256i sum, __m256i overflow) {
  const __m256i limit = _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(INT32_MAX));
  return _mm256_blendv_epi8(sum, limit, _mm256_srai_epi32(overflow, 31));
}

// Four 64-bit products q x mantissa >> shift, saturated to 32 bits (in the
// low word of each lane).
WMA_AVX2 __m256i ProductsShifted(__m256i q, __m256i mantissa, __m128i shift) {
  const __m256i p = _mm256_mul_epi32(q, mantissa);
  const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), p);
  __m256i v = _mm256_xor_si256(_mm256_srl_epi64(_mm256_xor_si256(p, sign), shift), sign);
  const __m256i hi = _mm256_set1_epi64x(INT32_MAX), lo = _mm256_set1_epi64x(INT32_MIN);
  v = _mm256_blendv_epi8(v, hi, _mm256_cmpgt_epi64(v, hi));
  return _mm256_blendv_epi8(v, lo, _mm256_cmpgt_epi64(lo, v));
}

}  // namespace

__attribute__((target("avx2"))) void MidSide_Avx2(int32_t* m, int32_t* s, int count) {
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k));
    const __m256i sum = _mm256_add_epi32(a, b), difference = _mm256_sub_epi32(a, b);
    // a + b overflows where a and b agree in sign and the sum does not;
    // a - b where they differ and the difference differs from a.
    const __m256i same = _mm256_andnot_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, sum));
    const __m256i differ = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, difference));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(m + k), Saturated(a, sum, same));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + k), Saturated(a, difference, differ));
  }
  if (k < count) MidSide(m + k, s + k, count - k);
}

__attribute__((target("avx2"))) void Dequantize_Band_Avx2(const int32_t* q, int count, int32_t mantissa, int shift,
                                                         int32_t* out) {
  const __m256i m = _mm256_set1_epi64x(mantissa);
  const __m128i s = _mm_cvtsi32_si128(shift);
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k));
    const __m256i even = ProductsShifted(v, m, s);
    const __m256i odd = ProductsShifted(_mm256_srli_epi64(v, 32), m, s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA));
  }
  if (k < count) Dequantize_Band(q + k, count - k, mantissa, shift, out + k);
}

}  // namespace wma

#endif
