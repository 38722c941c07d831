// AAC filterbank: inverse MDCT through a complex FFT of a quarter of the
// window length, sine and Kaiser-Bessel-derived windows, overlap-add.
//
// Coefficients arrive scaled so that the unnormalised inverse transform
// gives samples with 27 fraction bits. Constants carry 31 fraction bits.
//
// The routines are templates over the products, given by a policy P (a
// type of internal linkage, so that a form compiled for another processor
// never lends its code to this one):
//   P::Dot(a, c, b, s)    a x c + b x s with 31 fraction bits in c and s
//   P::Cross(b, c, a, s)  b x c - a x s, the same way
//   P::Window(a, w)       a x w: the high word of the product, doubled
// The rotations and butterflies are made of the first two; how exactly each
// form rounds them is its own (the generic form rounds the sum of the full
// 64-bit products).
#pragma once

#include <array>
#include <cstdint>

#include "audio/aac_internal.h"
#include "audio/aac_math.h"

namespace aac::filterbank {

using cmath::kPi;

// ---------------------------------------------------------------------------
// Windows: the rising half, 31 fraction bits; the falling half is the same
// table read backwards.
// ---------------------------------------------------------------------------
template <int N>
constexpr std::array<int32_t, N / 2> SineWindow() {
  std::array<int32_t, N / 2> w{};
  for (int n = 0; n < N / 2; ++n) w[n] = cmath::ToFixed(cmath::Sin(kPi / N * (n + 0.5)), 31);
  return w;
}

constexpr double BesselI0(double x) {
  double term = 1, sum = 1;
  const double q = x * x / 4;
  for (int k = 1; k < 60; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-18) break;
  }
  return sum;
}

template <int N>
constexpr std::array<int32_t, N / 2> KbdWindow(double alpha) {
  std::array<double, N / 2 + 1> cum{};
  double total = 0;
  for (int n = 0; n <= N / 2; ++n) {
    const double r = (n - N / 4.0) / (N / 4.0);
    total += BesselI0(kPi * alpha * cmath::Sqrt(1.0 - r * r));
    cum[n] = total;
  }
  std::array<int32_t, N / 2> w{};
  for (int n = 0; n < N / 2; ++n) w[n] = cmath::ToFixed(cmath::Sqrt(cum[n] / total), 31);
  return w;
}

inline constexpr std::array<int32_t, 1024> kSineLong = SineWindow<2048>();
inline constexpr std::array<int32_t, 128> kSineShort = SineWindow<256>();
inline constexpr std::array<int32_t, 1024> kKbdLong = KbdWindow<2048>(4.0);
inline constexpr std::array<int32_t, 128> kKbdShort = KbdWindow<256>(6.0);
inline constexpr const int32_t* kLongWindow[2] = {kSineLong.data(), kKbdLong.data()};
inline constexpr const int32_t* kShortWindow[2] = {kSineShort.data(), kKbdShort.data()};

// ---------------------------------------------------------------------------
// Rotations and FFT twiddles, (cos, sin) pairs with 31 fraction bits.
// ---------------------------------------------------------------------------
// Pre-rotation exp(-i pi (k + 1/4) / M) and post-rotation exp(-i pi k / M)
// for k < M / 2, M = coefficients per transform.
template <int M>
constexpr std::array<int32_t, M> Rotation(double offset) {
  std::array<int32_t, M> t{};
  for (int k = 0; k < M / 2; ++k) {
    const double a = kPi * (k + offset) / M;
    t[2 * k] = cmath::ToFixed(cmath::Cos(a), 31);
    t[2 * k + 1] = cmath::ToFixed(cmath::Sin(a), 31);
  }
  return t;
}
inline constexpr std::array<int32_t, 1024> kPreLong = Rotation<1024>(0.25);
inline constexpr std::array<int32_t, 1024> kPostLong = Rotation<1024>(0.0);
inline constexpr std::array<int32_t, 128> kPreShort = Rotation<128>(0.25);
inline constexpr std::array<int32_t, 128> kPostShort = Rotation<128>(0.0);

// exp(-2 pi i k / 512) for k < 256; a 64-point transform steps by 8.
constexpr std::array<int32_t, 512> MakeFftTwiddles() {
  std::array<int32_t, 512> t{};
  for (int k = 0; k < 256; ++k) {
    t[2 * k] = cmath::ToFixed(cmath::Cos(2 * kPi * k / 512), 31);
    t[2 * k + 1] = cmath::ToFixed(cmath::Sin(2 * kPi * k / 512), 31);
  }
  return t;
}
inline constexpr std::array<int32_t, 512> kFftTwiddle = MakeFftTwiddles();

template <int Bits>
constexpr std::array<uint16_t, (1 << Bits)> BitReverse() {
  std::array<uint16_t, (1 << Bits)> t{};
  for (int i = 0; i < (1 << Bits); ++i) {
    int r = 0;
    for (int b = 0; b < Bits; ++b)
      if (i & (1 << b)) r |= 1 << (Bits - 1 - b);
    t[i] = static_cast<uint16_t>(r);
  }
  return t;
}
inline constexpr std::array<uint16_t, 512> kBitRev512 = BitReverse<9>();
inline constexpr std::array<uint16_t, 64> kBitRev64 = BitReverse<6>();


// In-place complex FFT (forward, exp(-2 pi i nk / n)) on interleaved
// (re, im) words; n is 512 or 64. Radix-2 decimation in time.
template <typename P>
void Fft(int32_t* d, int n) {
  const uint16_t* rev = n == 512 ? kBitRev512.data() : kBitRev64.data();
  for (int i = 0; i < n; ++i) {
    const int j = rev[i];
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
    const int32_t ar = d[2 * i], ai = d[2 * i + 1], br = d[2 * i + 2], bi = d[2 * i + 3];
    d[2 * i] = WrapAdd(ar, br);
    d[2 * i + 1] = WrapAdd(ai, bi);
    d[2 * i + 2] = WrapSub(ar, br);
    d[2 * i + 3] = WrapSub(ai, bi);
  }
  for (int len = 4; len <= n; len <<= 1) {
    const int half = len >> 1;
    const int step = 512 / len;
    for (int i = 0; i < n; i += len) {
      for (int j = 0; j < half; ++j) {
        const int32_t c = kFftTwiddle[2 * j * step], s = kFftTwiddle[2 * j * step + 1];
        int32_t* a = d + 2 * (i + j);
        int32_t* b = d + 2 * (i + j + half);
        const int32_t tr = P::Dot(b[0], c, b[1], s);
        const int32_t ti = P::Cross(b[1], c, b[0], s);
        const int32_t ar = a[0], ai = a[1];
        a[0] = WrapAdd(ar, tr);
        a[1] = WrapAdd(ai, ti);
        b[0] = WrapSub(ar, tr);
        b[1] = WrapSub(ai, ti);
      }
    }
  }
}

// DCT-IV of M = 2 * points coefficients through a points-point FFT; the
// result stays rotated in `s`: u[j] = s[j] for even j, -s[M - j] for odd j.
template <typename P>
void DctIv(const int32_t* x, int32_t* s, int m) {
  const int points = m / 2;
  const int32_t* pre = m == 1024 ? kPreLong.data() : kPreShort.data();
  const int32_t* post = m == 1024 ? kPostLong.data() : kPostShort.data();
  for (int k = 0; k < points; ++k) {
    const int32_t a = x[2 * k], b = x[m - 1 - 2 * k];
    const int32_t c = pre[2 * k], sn = pre[2 * k + 1];
    s[2 * k] = P::Dot(a, c, b, sn);
    s[2 * k + 1] = P::Cross(b, c, a, sn);
  }
  Fft<P>(s, points);
  for (int k = 0; k < points; ++k) {
    const int32_t a = s[2 * k], b = s[2 * k + 1];
    const int32_t c = post[2 * k], sn = post[2 * k + 1];
    s[2 * k] = P::Dot(a, c, b, sn);
    s[2 * k + 1] = P::Cross(b, c, a, sn);
  }
}

static inline int32_t DctValue(const int32_t* s, int m, int j) { return (j & 1) ? -s[m - j] : s[j]; }

// Sample n (0 <= n < 2M) of the inverse MDCT from the DCT-IV result.
static inline int32_t ImdctSample(const int32_t* s, int m, int n) {
  const int half = m >> 1;
  if (n < half) return DctValue(s, m, n + half);
  if (n < 3 * half) return static_cast<int32_t>(0u - static_cast<uint32_t>(DctValue(s, m, 3 * half - 1 - n)));
  return static_cast<int32_t>(0u - static_cast<uint32_t>(DctValue(s, m, n - 3 * half)));
}

enum class Rise { Long, Stop };
enum class Fall { Long, Start };

template <typename P, Rise rise, Fall fall>
void LongWindow(int shape, int prevShape, int32_t* frame, int32_t* scratch) {
  int32_t* overlap = frame - 1024;
  DctIv<P>(frame, scratch, 1024);
  const int32_t* wPrev = kLongWindow[prevShape];
  const int32_t* wCur = kLongWindow[shape];
  const int32_t* sPrev = kShortWindow[prevShape];
  const int32_t* sCur = kShortWindow[shape];
  for (int n = 0; n < 1024; ++n) {
    const int32_t y = ImdctSample(scratch, 1024, n);
    int32_t v;
    if (rise == Rise::Long)
      v = P::Window(y, wPrev[n]);
    else
      v = n < 448 ? 0 : n < 576 ? P::Window(y, sPrev[n - 448]) : y;
    frame[n] = WrapAdd(overlap[n], v);
  }
  for (int n = 0; n < 1024; ++n) {
    const int32_t y = ImdctSample(scratch, 1024, 1024 + n);
    if (fall == Fall::Long)
      overlap[n] = P::Window(y, wCur[1023 - n]);
    else
      overlap[n] = n < 448 ? y : n < 576 ? P::Window(y, sCur[127 - (n - 448)]) : 0;
  }
}

template <typename P>
void EightShort(int shape, int prevShape, int32_t* frame, int32_t* scratch) {
  int32_t* overlap = frame - 1024;
  int32_t acc[1152] = {};  // window positions 448 .. 1599
  for (int w = 0; w < 8; ++w) {
    DctIv<P>(frame + 128 * w, scratch, 128);
    const int32_t* rise = kShortWindow[w == 0 ? prevShape : shape];
    const int32_t* fallW = kShortWindow[shape];
    int32_t* out = acc + 128 * w;
    for (int n = 0; n < 128; ++n) out[n] = WrapAdd(out[n], P::Window(ImdctSample(scratch, 128, n), rise[n]));
    for (int n = 0; n < 128; ++n)
      out[128 + n] = WrapAdd(out[128 + n], P::Window(ImdctSample(scratch, 128, 128 + n), fallW[127 - n]));
  }
  for (int n = 0; n < 1024; ++n) frame[n] = n < 448 ? overlap[n] : WrapAdd(overlap[n], acc[n - 448]);
  for (int n = 0; n < 1024; ++n) overlap[n] = n < 576 ? acc[576 + n] : 0;
}

// The four routines in the order of the window sequences (ONLY_LONG,
// LONG_START, EIGHT_SHORT, LONG_STOP).
template <typename P>
inline constexpr AacFilterbankFn kRoutines[4] = {LongWindow<P, Rise::Long, Fall::Long>, LongWindow<P, Rise::Long, Fall::Start>,
                                                 EightShort<P>, LongWindow<P, Rise::Stop, Fall::Long>};

}  // namespace aac::filterbank
