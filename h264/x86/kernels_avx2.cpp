// The AVX2 kernel set: the 16-wide luma motion compensation with a whole
// row of sixteen 16-bit values per register. The six-tap sums are formed
// as 5 x (4 (c + d) - (b + e)) + (a + f) in 16 bits, which they fit (from
// -2550 to 10710), and the vertical pass over the horizontal sums in 32
// bits as the SSE2 set does, so the results equal the portable kernels'.
// The averages and copies of whole rows are the SSE2 set's, compiled here
// for this processor.
#include <immintrin.h>

#include <cstdint>

#include "h264/luma_positions.h"
#include "h264/x86/kernels_x86.h"
#include "h264/x86/simd_x86.h"

namespace {

// Sixteen bytes from p as sixteen 16-bit values.
inline __m256i Load16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen 16-bit values clipped to 0..255 into sixteen bytes at p.
inline void Store16(uint8_t* p, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// The six-tap sum (1, -5, 20, 20, -5, 1).
inline __m256i Tap6(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
  const __m256i t = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(c, d), 2), _mm256_add_epi16(b, e));
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(t, 2), t), _mm256_add_epi16(a, f));
}

// Unrounded horizontal sums of the sixteen samples from s.
inline __m256i SumsH(const uint8_t* s) {
  return Tap6(Load16(s - 2), Load16(s - 1), Load16(s), Load16(s + 1), Load16(s + 2), Load16(s + 3));
}

inline __m256i Round5(__m256i sums) { return _mm256_srai_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(16)), 5); }

// The passes of 16-wide blocks (the only width this set replaces).
struct Passes : avcx86::BlockPasses {
  template <int W>
  static void HalfH(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    static_assert(W == 16);
    for (int y = 0; y < 16; ++y, src += stride, out += outPitch) Store16(out, Round5(SumsH(src)));
  }

  template <int W>
  static void HalfV(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    static_assert(W == 16);
    const uint8_t* s = src - 2 * stride;
    __m256i r[6];
    for (int i = 0; i < 5; ++i) r[i] = Load16(s + i * stride);
    s += 5 * stride;
    for (int y = 0; y < 16; ++y, s += stride, out += outPitch) {
      r[5] = Load16(s);
      Store16(out, Round5(Tap6(r[0], r[1], r[2], r[3], r[4], r[5])));
      for (int i = 0; i < 5; ++i) r[i] = r[i + 1];
    }
  }

  // j: pairs multiplied and added in 32 bits (a - 5 b, 20 c + 512); the
  // unpacks and the pack work within each 128-bit half, so the order of
  // the sixteen values comes out as it went in.
  template <int W>
  static void HalfHV(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    static_assert(W == 16);
    const __m256i tapsAB = _mm256_set1_epi32(static_cast<int>(0xFFFB0001u));  // (1, -5)
    const __m256i tapsC = _mm256_set1_epi32((512 << 16) | 20);                // (20, 512)
    const __m256i one = _mm256_set1_epi16(1);
    __m256i h[21];
    const uint8_t* row = src - 2 * stride;
    for (int y = 0; y < 21; ++y, row += stride) h[y] = SumsH(row);
    for (int y = 0; y < 16; ++y, out += outPitch) {
      const __m256i a = _mm256_add_epi16(h[y], h[y + 5]), b = _mm256_add_epi16(h[y + 1], h[y + 4]);
      const __m256i c = _mm256_add_epi16(h[y + 2], h[y + 3]);
      const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), tapsAB),
                                          _mm256_madd_epi16(_mm256_unpacklo_epi16(c, one), tapsC));
      const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), tapsAB),
                                          _mm256_madd_epi16(_mm256_unpackhi_epi16(c, one), tapsC));
      Store16(out, _mm256_packs_epi32(_mm256_srai_epi32(lo, 10), _mm256_srai_epi32(hi, 10)));
    }
  }
};

}  // namespace

void Avc_Avx2Kernels(AvcKernels* k) { avckernels::FillLumaWidth<Passes, 16>(k); }
