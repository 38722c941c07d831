// The fixed-point DCT-IV of audio/fft_q31.h with AVX2, shared by the AAC
// filterbank and the WMA synthesis: the same steps and the same rounded
// products as the portable form, four complex values at a time, so that
// the words are the portable ones bit for bit.
//
// The products are 32 x 32 -> 64-bit (vpmuldq) with the rounding added
// before the shift; the shifted words keep only the low 32 bits, as the
// portable casts do. The pre-rotation writes its results straight to their
// bit-reversed places; the two first FFT stages run on pairs of groups held
// in one register; the later stages read their twiddles from one contiguous
// table per stage. Halve selects Headroom::Halve (every value halved on the
// way in and at every stage but the last), otherwise Headroom::Keep.
//
// Every routine carries the AVX2 target itself, so that a source compiled
// for the baseline processor can include this header; the routines are of
// internal linkage, so that their code never serves another form.
#pragma once

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "audio/fft_q31.h"

#define FFTQ31_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace fftq31::avx2 {
namespace {

// The twiddles of the FFT stage whose butterflies span 2h points, h a power
// of two: entries h .. 2h - 1 (as (cos, sin) pairs), exp(-2 pi i j / 2h).
constexpr std::array<int32_t, 2 * kMaxPoints> MakeStageTwiddles() {
  std::array<int32_t, 2 * kMaxPoints> t{};
  for (int h = 1; h < kMaxPoints; h <<= 1) {
    const int step = kMaxPoints / (2 * h);
    for (int j = 0; j < h; ++j) {
      t[2 * (h + j)] = kFftTwiddle[2 * j * step];
      t[2 * (h + j) + 1] = kFftTwiddle[2 * j * step + 1];
    }
  }
  return t;
}
alignas(32) constexpr std::array<int32_t, 2 * kMaxPoints> kStageTwiddle = MakeStageTwiddles();

// Four complex products z x conj(w) rounded to Shift fraction bits (31 or
// 32): (re c + im s, im c - re s) per (re, im) lane pair, w as (c, s).
template <int Shift>
FFTQ31_AVX2 __m256i Rotate(__m256i z, __m256i w) {
  const __m256i zi = _mm256_srli_epi64(z, 32);
  const __m256i ws = _mm256_srli_epi64(w, 32);
  const __m256i round = _mm256_set1_epi64x(int64_t{1} << (Shift - 1));
  const __m256i re = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(z, w), _mm256_mul_epi32(zi, ws)), round);
  const __m256i im = _mm256_add_epi64(_mm256_sub_epi64(_mm256_mul_epi32(zi, w), _mm256_mul_epi32(z, ws)), round);
  // Bits Shift .. Shift + 31 of each sum: to the low word for re, to the
  // high word for im.
  return _mm256_blend_epi32(_mm256_srli_epi64(re, Shift), _mm256_slli_epi64(im, 32 - Shift), 0xAA);
}

// a / 2 rounded (fftq31::Half) on eight words.
FFTQ31_AVX2 __m256i Half(__m256i a) {
  return _mm256_add_epi32(_mm256_srai_epi32(a, 1), _mm256_and_si256(a, _mm256_set1_epi32(1)));
}

// Four butterflies: a + t, a - t with t = b x conj(w); halving ones keep
// the headroom (half a, products with 32 fraction bits).
template <bool Halve>
FFTQ31_AVX2 void Butterfly(__m256i& a, __m256i& b, __m256i w) {
  __m256i t, h = a;
  if constexpr (Halve) {
    t = Rotate<32>(b, w);
    h = Half(a);
  } else {
    t = Rotate<31>(b, w);
  }
  a = _mm256_add_epi32(h, t);
  b = _mm256_sub_epi32(h, t);
}

// One FFT stage of n points whose butterflies span 2 x half points (half
// at least 4).
template <bool Halve>
__attribute__((target("avx2"))) void Stage(int32_t* d, int n, int half) {
  const int32_t* tw = kStageTwiddle.data() + 2 * half;
  for (int i = 0; i < n; i += 2 * half) {
    int32_t* a = d + 2 * i;
    int32_t* b = a + 2 * half;
    for (int j = 0; j < half; j += 4) {
      __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * j));
      __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * j));
      Butterfly<Halve>(va, vb, _mm256_load_si256(reinterpret_cast<const __m256i*>(tw + 2 * j)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 2 * j), va);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 2 * j), vb);
    }
  }
}

// Four complex values in reverse order, negated.
FFTQ31_AVX2 __m256i NegatedBackwards(__m256i v) {
  return _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_permute4x64_epi64(v, 0x1B));
}

// The stages of 2 and 4 points (n is at least 8: both halve when Halve),
// four points (one register) at a time, two registers per step.
template <bool Halve>
__attribute__((target("avx2"))) void FirstStages(int32_t* d, int n) {
  const __m256i w4 = _mm256_setr_epi32(kStageTwiddle[4], kStageTwiddle[5], kStageTwiddle[6], kStageTwiddle[7],
                                       kStageTwiddle[4], kStageTwiddle[5], kStageTwiddle[6], kStageTwiddle[7]);
  for (int i = 0; i < n; i += 8) {
    __m256i g[2];
    for (int k = 0; k < 2; ++k) {
      // Points p0 p1 p2 p3: (p0 + p1, p0 - p1, p2 + p3, p2 - p3), halved first.
      __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 2 * i + 8 * k));
      if constexpr (Halve) h = Half(h);
      const __m256i x = _mm256_permute4x64_epi64(h, 0xA0);  // p0 p0 p2 p2
      const __m256i y = _mm256_permute4x64_epi64(h, 0xF5);  // p1 p1 p3 p3
      g[k] = _mm256_blend_epi32(_mm256_add_epi32(x, y), _mm256_sub_epi32(x, y), 0xCC);
    }
    // Four-point groups: a = points 0 1 of both, b = points 2 3.
    __m256i a = _mm256_permute2x128_si256(g[0], g[1], 0x20);
    __m256i b = _mm256_permute2x128_si256(g[0], g[1], 0x31);
    Butterfly<Halve>(a, b, w4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i + 8), _mm256_permute2x128_si256(a, b, 0x31));
  }
}

// fftq31::DctIv up to its post-rotation: the pre-rotation of m coefficients
// (m from 128 to 2 x kMaxPoints) and the FFT of m / 2 points, into s (m
// words). The caller post-rotates s (with PostRotate or its own unfolding).
template <bool Halve>
__attribute__((target("avx2"))) void RotateAndTransform(const int32_t* x, int32_t* s, int m, const int32_t* pre) {
  const int points = m / 2;
  const int unused = kMaxPointsLog2 - std::countr_zero(static_cast<unsigned>(points));
  // Pre-rotation of (x[2k], x[m - 1 - 2k]) to the bit-reversed places of
  // the FFT's input.
  const __m256i reverseOdd = _mm256_setr_epi32(0, 7, 0, 5, 0, 3, 0, 1);
  for (int k = 0; k < points; k += 4) {
    const __m256i front = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 2 * k));
    const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + m - 8 - 2 * k));
    const __m256i z = _mm256_blend_epi32(front, _mm256_permutevar8x32_epi32(back, reverseOdd), 0xAA);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pre + 2 * k));
    const __m256i r = Halve ? Rotate<32>(z, w) : Rotate<31>(z, w);
    alignas(32) int64_t out[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), r);
    for (int j = 0; j < 4; ++j) {
      const int at = kBitReverse[k + j] >> unused;
      std::memcpy(s + 2 * at, &out[j], 8);
    }
  }
  FirstStages<Halve>(s, points);
  for (int half = 4; half < points / 2; half <<= 1) Stage<Halve>(s, points, half);
  Stage<false>(s, points, points / 2);
}

// fftq31::DctIv's post-rotation in place: the result stays rotated in s.
__attribute__((target("avx2"))) inline void PostRotate(int32_t* s, int m, const int32_t* post) {
  for (int k = 0; k < m; k += 8) {
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(post + k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + k), Rotate<31>(z, w));
  }
}

}  // namespace
}  // namespace fftq31::avx2
