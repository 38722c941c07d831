// Fixed-point DCT-IV through a complex FFT of half its length, shared by the
// AAC filterbank and the WMA synthesis: rotation tables, FFT twiddles and
// bit reversal (all computed by the compiler), the radix-2 FFT and the
// pre-rotation / FFT / post-rotation sequence.
//
// Constants carry 31 fraction bits. The routines are templates over the
// products, given by a policy P (a type of internal linkage, so that a form
// compiled for another processor never lends its code to this one):
//   P::Dot(a, c, b, s)    a x c + b x s with 31 fraction bits in c and s
//   P::Cross(b, c, a, s)  b x c - a x s, the same way
// A transform that keeps its headroom (Headroom::Halve) also needs
//   P::HalfDot, P::HalfCross  the same products halved (32 fraction bits)
// and then halves every value on the way in and at every FFT stage but the
// last: the result is the unnormalised DCT-IV divided by M, and values never
// outgrow their inputs. Headroom::Keep leaves the scale to the caller.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "audio/aac/math.h"

namespace fftq31 {

using aac::cmath::kPi;

// Sums in 32-bit words wrap instead of overflowing: hostile streams may drive
// them beyond the range; the result is then garbage but never undefined.
inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// a / 2, rounded.
inline int32_t Half(int32_t a) { return static_cast<int32_t>((static_cast<int64_t>(a) + 1) >> 1); }

// Pre-rotation exp(-i pi (k + 1/4) / M) (offset 0.25) and post-rotation
// exp(-i pi k / M) (offset 0) for k < M / 2, M = coefficients per transform,
// as (cos, sin) pairs.
template <int M>
constexpr std::array<int32_t, M> Rotation(double offset) {
  std::array<int32_t, M> t{};
  for (int k = 0; k < M / 2; ++k) {
    const double a = kPi * (k + offset) / M;
    t[2 * k] = aac::cmath::ToFixed(aac::cmath::Cos(a), 31);
    t[2 * k + 1] = aac::cmath::ToFixed(aac::cmath::Sin(a), 31);
  }
  return t;
}

// The largest FFT: 2048 points (a DCT-IV of 4096 coefficients).
inline constexpr int kMaxPointsLog2 = 11;
inline constexpr int kMaxPoints = 1 << kMaxPointsLog2;

// exp(-2 pi i k / kMaxPoints) for k < kMaxPoints / 2; a smaller transform
// steps through it.
constexpr std::array<int32_t, kMaxPoints> MakeFftTwiddles() {
  std::array<int32_t, kMaxPoints> t{};
  for (int k = 0; k < kMaxPoints / 2; ++k) {
    t[2 * k] = aac::cmath::ToFixed(aac::cmath::Cos(2 * kPi * k / kMaxPoints), 31);
    t[2 * k + 1] = aac::cmath::ToFixed(aac::cmath::Sin(2 * kPi * k / kMaxPoints), 31);
  }
  return t;
}
inline constexpr std::array<int32_t, kMaxPoints> kFftTwiddle = MakeFftTwiddles();

// Bit reversal over kMaxPointsLog2 bits; for 2^b points shift right by
// kMaxPointsLog2 - b.
constexpr std::array<uint16_t, kMaxPoints> MakeBitReverse() {
  std::array<uint16_t, kMaxPoints> t{};
  for (int i = 0; i < kMaxPoints; ++i) {
    int r = 0;
    for (int b = 0; b < kMaxPointsLog2; ++b)
      if (i & (1 << b)) r |= 1 << (kMaxPointsLog2 - 1 - b);
    t[i] = static_cast<uint16_t>(r);
  }
  return t;
}
inline constexpr std::array<uint16_t, kMaxPoints> kBitReverse = MakeBitReverse();

enum class Headroom { Keep, Halve };

// In-place complex FFT (forward, exp(-2 pi i nk / n)) on interleaved
// (re, im) words; n is a power of two from 4 to kMaxPoints. Radix-2
// decimation in time.
template <typename P, Headroom H = Headroom::Keep>
void Fft(int32_t* d, int n) {
  const int unused = kMaxPointsLog2 - std::countr_zero(static_cast<unsigned>(n));
  for (int i = 0; i < n; ++i) {
    const int j = kBitReverse[i] >> unused;
    if (j > i) {
      const int32_t re = d[2 * i], im = d[2 * i + 1];
      d[2 * i] = d[2 * j];
      d[2 * i + 1] = d[2 * j + 1];
      d[2 * j] = re;
      d[2 * j + 1] = im;
    }
  }
  // First stage: twiddle 1.
  for (int i = 0; i < n; i += 2) {
    int32_t ar = d[2 * i], ai = d[2 * i + 1], br = d[2 * i + 2], bi = d[2 * i + 3];
    if constexpr (H == Headroom::Halve) {
      ar = Half(ar);
      ai = Half(ai);
      br = Half(br);
      bi = Half(bi);
    }
    d[2 * i] = WrapAdd(ar, br);
    d[2 * i + 1] = WrapAdd(ai, bi);
    d[2 * i + 2] = WrapSub(ar, br);
    d[2 * i + 3] = WrapSub(ai, bi);
  }
  for (int len = 4; len <= n; len <<= 1) {
    const int half = len >> 1;
    const int step = kMaxPoints / len;
    const bool halve = H == Headroom::Halve && len < n;
    for (int i = 0; i < n; i += len) {
      int32_t* a = d + 2 * i;
      int32_t* b = a + 2 * half;
      const int32_t* w = kFftTwiddle.data();
      for (int j = 0; j < half; ++j, a += 2, b += 2, w += 2 * step) {
        const int32_t c = w[0], s = w[1];
        int32_t tr, ti, ar = a[0], ai = a[1];
        if constexpr (H == Headroom::Halve) {
          if (halve) {
            tr = P::HalfDot(b[0], c, b[1], s);
            ti = P::HalfCross(b[1], c, b[0], s);
            ar = Half(ar);
            ai = Half(ai);
          } else {
            tr = P::Dot(b[0], c, b[1], s);
            ti = P::Cross(b[1], c, b[0], s);
          }
        } else {
          tr = P::Dot(b[0], c, b[1], s);
          ti = P::Cross(b[1], c, b[0], s);
        }
        a[0] = WrapAdd(ar, tr);
        a[1] = WrapAdd(ai, ti);
        b[0] = WrapSub(ar, tr);
        b[1] = WrapSub(ai, ti);
      }
    }
  }
}

// DCT-IV of m = 2 * points coefficients through a points-point FFT, with the
// rotation tables of m (Rotation<m>(0.25) and Rotation<m>(0)); the result
// stays rotated in `s` (m words): u[j] = s[j] for even j, -s[m - j] for odd j.
template <typename P, Headroom H = Headroom::Keep>
void DctIv(const int32_t* x, int32_t* s, int m, const int32_t* pre, const int32_t* post) {
  const int points = m / 2;
  for (int k = 0; k < points; ++k) {
    const int32_t a = x[2 * k], b = x[m - 1 - 2 * k];
    const int32_t c = pre[2 * k], sn = pre[2 * k + 1];
    if constexpr (H == Headroom::Halve) {
      s[2 * k] = P::HalfDot(a, c, b, sn);
      s[2 * k + 1] = P::HalfCross(b, c, a, sn);
    } else {
      s[2 * k] = P::Dot(a, c, b, sn);
      s[2 * k + 1] = P::Cross(b, c, a, sn);
    }
  }
  Fft<P, H>(s, points);
  for (int k = 0; k < points; ++k) {
    const int32_t a = s[2 * k], b = s[2 * k + 1];
    const int32_t c = post[2 * k], sn = post[2 * k + 1];
    s[2 * k] = P::Dot(a, c, b, sn);
    s[2 * k + 1] = P::Cross(b, c, a, sn);
  }
}

}  // namespace fftq31
