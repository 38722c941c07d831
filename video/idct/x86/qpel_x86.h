// The block copies and the quarter-sample primitives of the x86-64 kernel
// sets of the software IDCT engine, in SSE2: the SSE2 set uses them all,
// the SSSE3 set all but the horizontal filter. Each set's source is
// compiled for its own instructions, so everything here has internal
// linkage.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "base/simd_x86.h"

namespace idctx86 {
namespace {

using simdx86::Load;
using simdx86::Store;
using simdx86::Widen;

template <int N>
void Copy(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int y = 0; y < N; ++y, src += srcPitch, dst += dstPitch) Store<N>(dst, Load<N>(src));
}

// The 8-tap half-sample filter over N samples (8 or 16) from a line of
// N + 1, mirrored beyond both ends, in 16-bit lanes (the sums stay within
// -3570..11730).

// Eight filtered values from the taps: t[j] holds the samples at offset
// j - 3 from each output position (j = 0..7).
inline __m128i FilterTaps(const __m128i* t, __m128i round) {
  const __m128i a = _mm_add_epi16(t[3], t[4]), b = _mm_add_epi16(t[2], t[5]);
  const __m128i c = _mm_add_epi16(t[1], t[6]), d = _mm_add_epi16(t[0], t[7]);
  __m128i sum = _mm_sub_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(20)), _mm_mullo_epi16(b, _mm_set1_epi16(6)));
  sum = _mm_add_epi16(sum, _mm_sub_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(3)), d));
  return _mm_srai_epi16(_mm_add_epi16(sum, round), 5);
}

// The eight tap vectors of eight outputs from the sixteen samples at
// offsets -3..12 from the first output: a holds offsets -3..4, b 5..12.
inline void TapsFrom(__m128i a, __m128i b, __m128i* t) {
  t[0] = a;
  t[1] = _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14));
  t[2] = _mm_or_si128(_mm_srli_si128(a, 4), _mm_slli_si128(b, 12));
  t[3] = _mm_or_si128(_mm_srli_si128(a, 6), _mm_slli_si128(b, 10));
  t[4] = _mm_or_si128(_mm_srli_si128(a, 8), _mm_slli_si128(b, 8));
  t[5] = _mm_or_si128(_mm_srli_si128(a, 10), _mm_slli_si128(b, 6));
  t[6] = _mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4));
  t[7] = _mm_or_si128(_mm_srli_si128(a, 14), _mm_slli_si128(b, 2));
}

// The low four lanes of lo with the high four of hi.
inline __m128i Halves(__m128i lo, __m128i hi) {
  return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(hi), _mm_castsi128_pd(lo)));
}

// Samples -3..4 of a line from samples 0..7 (w): s2 s1 s0 s0 s1 s2 s3 s4.
inline __m128i MirroredHead(__m128i w) {
  return Halves(_mm_shufflelo_epi16(w, _MM_SHUFFLE(0, 0, 1, 2)), _mm_slli_si128(w, 6));
}

// Samples N - 3..N + 4 from samples N - 7..N (w): the last four, then
// mirrored.
inline __m128i MirroredTail(__m128i w) {
  return Halves(_mm_srli_si128(w, 8), _mm_shufflehi_epi16(w, _MM_SHUFFLE(0, 1, 2, 3)));
}

// Horizontal: the taps of eight outputs are shifts of two vectors of
// sixteen (mirrored) samples.
template <int N>
void QpelLowpassH(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst, int rows) {
  const __m128i round = _mm_set1_epi16(static_cast<int16_t>(roundConst));
  for (int y = 0; y < rows; ++y, src += srcPitch, dst += dstPitch) {
    __m128i t[8];
    const __m128i head = MirroredHead(Widen(Load<8>(src)));
    const __m128i tail = MirroredTail(Widen(Load<8>(src + N - 7)));
    if constexpr (N == 8) {
      TapsFrom(head, tail, t);
      const __m128i v = FilterTaps(t, round);
      Store<8>(dst, _mm_packus_epi16(v, v));
    } else {
      const __m128i middle = Widen(Load<8>(src + 5));  // samples 5..12
      TapsFrom(head, middle, t);
      const __m128i lo = FilterTaps(t, round);
      TapsFrom(middle, tail, t);
      const __m128i hi = FilterTaps(t, round);
      Store<16>(dst, _mm_packus_epi16(lo, hi));
    }
  }
}

// Vertical: the N + 1 rows widened once, the taps taken from mirrored row
// numbers.
template <int N>
void QpelLowpassV(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst) {
  const __m128i round = _mm_set1_epi16(static_cast<int16_t>(roundConst));
  for (int x = 0; x < N; x += 8) {
    __m128i r[N + 1];
    for (int y = 0; y <= N; ++y) r[y] = Widen(Load<8>(src + y * srcPitch + x));
    for (int y = 0; y < N; ++y) {
      __m128i t[8];
      for (int j = 0; j < 8; ++j) {
        int k = y + j - 3;
        if (k < 0) k = -k - 1;
        if (k > N) k = 2 * N + 1 - k;
        t[j] = r[k];
      }
      const __m128i v = FilterTaps(t, round);
      Store<8>(dst + y * dstPitch + x, _mm_packus_epi16(v, v));
    }
  }
}

// dst := (dst + src + 1 - r) >> 1 over N samples by rows rows.
template <int N>
void AvgRows(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int rows, int r) {
  const __m128i one = _mm_set1_epi8(static_cast<char>(r));
  for (int y = 0; y < rows; ++y, src += srcPitch, dst += dstPitch) {
    const __m128i a = Load<N>(dst), b = Load<N>(src);
    Store<N>(dst, _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one)));
  }
}

struct QpelOps {
  template <int N>
  static void Copy(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
    idctx86::Copy<N>(src, dst, srcPitch, dstPitch);
  }
  template <int N>
  static void LowpassH(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst, int rows) {
    QpelLowpassH<N>(dst, dstPitch, src, srcPitch, roundConst, rows);
  }
  template <int N>
  static void LowpassV(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst) {
    QpelLowpassV<N>(dst, dstPitch, src, srcPitch, roundConst);
  }
  template <int N>
  static void AvgRows(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int rows, int r) {
    idctx86::AvgRows<N>(dst, dstPitch, src, srcPitch, rows, r);
  }
};

template <int N>
void AvgBlock(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  AvgRows<N>(dst, dstPitch, src, srcPitch, N, 0);
}

}  // namespace
}  // namespace idctx86
