// The AVX2 run of the YUV to RGB forms: eight pixels at a time.
#include <immintrin.h>

#include "engine/blit/x86/yuv_rgb_x86.h"

namespace {

// A channel's value clamped as the twin does (negative: 0, beyond 24 bits:
// 0xFFFFFF), its field's bits put in place.
inline __m256i Channel(__m256i value, __m128i down, __m128i up) {
  // The comparisons are signed, so a sum with its top bit set counts as negative and becomes 0.
  // This must precede the logical shift, which would turn it into a large value.
  value = _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()), _mm256_set1_epi32(0xFFFFFF));
  // With down 19 and up 11, 0xFFFFFF becomes 31 and then 0xF800.
  return _mm256_sll_epi32(_mm256_srl_epi32(value, down), up);
}

// Reads exactly eight bytes, so the last step stays inside the chroma arrays.
inline __m256i Widen8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

void Blit_Avx2YuvRun(const BlitYuvRunConsts& k, const uint32_t* luma, const uint8_t* u, const uint8_t* v,
                     int32_t count, uint32_t* out) {
  // The cast only satisfies the intrinsic's signed parameter; the bits stay the same.
  const auto set = [](uint32_t x) { return _mm256_set1_epi32(static_cast<int32_t>(x)); };
  const __m256i vToR = set(k.VtoR), rConst = set(k.RConst), uToG = set(k.UtoG), vToG = set(k.VtoG),
                gConst = set(k.GConst), uToB = set(k.UtoB), bConst = set(k.BConst);
  __m128i down[3], up[3];
  for (int c = 0; c < 3; ++c) {
    down[c] = _mm_cvtsi32_si128(static_cast<int32_t>(k.Down[c]));
    up[c] = _mm_cvtsi32_si128(static_cast<int32_t>(k.Up[c]));
  }
  // Each step reads and writes eight whole entries; a count of 9 would touch 16.
  for (int32_t i = 0; i < count; i += 8) {
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + i));
    const __m256i uu = Widen8(u + i), vv = Widen8(v + i);
    // The low 32 bits of a product do not depend on signedness, so a negative coefficient works in
    // two's complement: 2 times 0xFFFFFFFF is 0xFFFFFFFE, or -2.
    const __m256i red = _mm256_add_epi32(y, _mm256_add_epi32(_mm256_mullo_epi32(vv, vToR), rConst));
    const __m256i green = _mm256_add_epi32(
        y, _mm256_add_epi32(_mm256_mullo_epi32(uu, uToG), _mm256_add_epi32(_mm256_mullo_epi32(vv, vToG), gConst)));
    const __m256i blue = _mm256_add_epi32(y, _mm256_add_epi32(_mm256_mullo_epi32(uu, uToB), bConst));
    const __m256i pixel = _mm256_or_si256(
        _mm256_or_si256(Channel(red, down[0], up[0]), Channel(green, down[1], up[1])), Channel(blue, down[2], up[2]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixel);
  }
}
