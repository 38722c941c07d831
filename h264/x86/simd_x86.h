// Loads, stores and byte-block helpers shared by the x86-64 kernel sets.
// Each set's source is compiled for its own instructions, so everything
// here has internal linkage: no set lends its copy to a set for a lesser
// processor.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace avcx86 {
namespace {

// N bytes (4, 8 or 16) from p into the low bytes of a register, and back.
template <int N>
inline __m128i Load(const uint8_t* p) {
  if constexpr (N == 4) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  } else if constexpr (N == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}

template <int N>
inline void Store(uint8_t* p, __m128i v) {
  if constexpr (N == 4) {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
  } else if constexpr (N == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

// The low eight bytes as 16-bit values; eight 16-bit values clipped to
// 0..255 into the low eight bytes.
inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
inline __m128i Narrow(__m128i words) { return _mm_packus_epi16(words, words); }

// The six-tap sum (1, -5, 20, 20, -5, 1) of six 16-bit vectors.
inline __m128i Tap6(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  const __m128i outer = _mm_add_epi16(a, f);
  const __m128i inner = _mm_mullo_epi16(_mm_add_epi16(b, e), _mm_set1_epi16(-5));
  return _mm_add_epi16(_mm_add_epi16(outer, inner), _mm_mullo_epi16(_mm_add_epi16(c, d), _mm_set1_epi16(20)));
}

template <int W>
inline void CopyBlock(uint8_t* out, int outPitch, const uint8_t* src, int srcPitch) {
  for (int y = 0; y < W; ++y) Store<W>(out + y * outPitch, Load<W>(src + y * srcPitch));
}

// out = rounded-up average of a and b.
template <int W>
inline void AvgBlocks(uint8_t* out, int outPitch, const uint8_t* a, int aPitch, const uint8_t* b, int bPitch) {
  for (int y = 0; y < W; ++y)
    Store<W>(out + y * outPitch, _mm_avg_epu8(Load<W>(a + y * aPitch), Load<W>(b + y * bPitch)));
}

}  // namespace
}  // namespace avcx86
