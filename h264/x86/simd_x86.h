// Byte-block helpers shared by the x86-64 kernel sets of H.264, over the
// loads and stores of base/simd_x86.h. Each set's source is compiled for
// its own instructions, so everything here has internal linkage: no set
// lends its copy to a set for a lesser processor.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "base/simd_x86.h"

namespace avcx86 {
namespace {

using simdx86::Load;
using simdx86::Narrow;
using simdx86::Store;
using simdx86::Transpose8x8;
using simdx86::Widen;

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

// Chroma motion compensation at a whole-sample position: a copy (or the
// average with dst) that reads the block alone. Answers whether it was one.
template <int W, bool Avg>
inline bool ChromaWholeSample(uint8_t* dst, int dstPitch, const uint8_t* src, int stride, int dx, int dy) {
  if (dx || dy) return false;
  if constexpr (Avg)
    AvgBlocks<W>(dst, dstPitch, dst, dstPitch, src, stride);
  else
    CopyBlock<W>(dst, dstPitch, src, stride);
  return true;
}

// The copies and averages of whole blocks in the form of the luma
// positions' passes (h264/recon/luma_positions.h).
struct BlockPasses {
  template <int W>
  static void CopyBlock(uint8_t* out, int outPitch, const uint8_t* src, int srcPitch) {
    avcx86::CopyBlock<W>(out, outPitch, src, srcPitch);
  }
  template <int W>
  static void AvgBlocks(uint8_t* out, int outPitch, const uint8_t* a, int aPitch, const uint8_t* b, int bPitch) {
    avcx86::AvgBlocks<W>(out, outPitch, a, aPitch, b, bPitch);
  }
};

// --- luma six-tap passes ------------------------------------------------------
//
// Each works on a column of eight samples (four for 4-wide blocks); 16-wide
// blocks are two columns. Sums::Of<N>(s) gives the unrounded horizontal
// six-tap sums of the N samples from s as 16-bit values.

inline __m128i Round5(__m128i sums) { return _mm_srai_epi16(_mm_add_epi16(sums, _mm_set1_epi16(16)), 5); }

template <typename Sums>
struct LumaPasses : BlockPasses {
  // b: horizontal half samples.
  template <int W>
  static void HalfH(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    constexpr int N = W < 8 ? W : 8;
    for (int y = 0; y < W; ++y, src += stride, out += outPitch)
      for (int x = 0; x < W; x += N) Store<N>(out + x, Narrow(Round5(Sums::template Of<N>(src + x))));
  }

  // h: vertical half samples, the six rows in registers.
  template <int W>
  static void HalfV(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    constexpr int N = W < 8 ? W : 8;
    for (int x = 0; x < W; x += N) {
      const uint8_t* s = src + x - 2 * stride;
      __m128i r[6];
      for (int i = 0; i < 5; ++i) r[i] = Widen(Load<N>(s + i * stride));
      s += 5 * stride;
      uint8_t* o = out + x;
      for (int y = 0; y < W; ++y, s += stride, o += outPitch) {
        r[5] = Widen(Load<N>(s));
        Store<N>(o, Narrow(Round5(Tap6(r[0], r[1], r[2], r[3], r[4], r[5]))));
        for (int i = 0; i < 5; ++i) r[i] = r[i + 1];
      }
    }
  }

  // j: the vertical six-tap over the horizontal sums, in 32 bits (pairs
  // multiplied and added: a - 5 b, 20 c + 512).
  template <int W>
  static void HalfHV(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    constexpr int N = W < 8 ? W : 8;
    const __m128i tapsAB = _mm_set1_epi32(static_cast<int>(0xFFFB0001u));  // (1, -5)
    const __m128i tapsC = _mm_set1_epi32((512 << 16) | 20);                // (20, 512)
    const __m128i one = _mm_set1_epi16(1);
    for (int x = 0; x < W; x += N) {
      __m128i h[W + 5];
      const uint8_t* row = src + x - 2 * stride;
      for (int y = 0; y < W + 5; ++y, row += stride) h[y] = Sums::template Of<N>(row);
      uint8_t* o = out + x;
      for (int y = 0; y < W; ++y, o += outPitch) {
        const __m128i a = _mm_add_epi16(h[y], h[y + 5]), b = _mm_add_epi16(h[y + 1], h[y + 4]);
        const __m128i c = _mm_add_epi16(h[y + 2], h[y + 3]);
        const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), tapsAB),
                                         _mm_madd_epi16(_mm_unpacklo_epi16(c, one), tapsC));
        const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), tapsAB),
                                         _mm_madd_epi16(_mm_unpackhi_epi16(c, one), tapsC));
        Store<N>(o, Narrow(_mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10))));
      }
    }
  }
};

}  // namespace
}  // namespace avcx86
