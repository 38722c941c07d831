// AAC filterbank: inverse MDCT through a complex FFT of a quarter of the
// window length (audio/fft_q31.h), sine and Kaiser-Bessel-derived windows,
// overlap-add.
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

#include "audio/aac/aac_internal.h"
#include "audio/aac/math.h"
#include "audio/fft_q31.h"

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
// Rotations of the two transform lengths (the FFT lives in audio/fft_q31.h).
// ---------------------------------------------------------------------------
inline constexpr std::array<int32_t, 1024> kPreLong = fftq31::Rotation<1024>(0.25);
inline constexpr std::array<int32_t, 1024> kPostLong = fftq31::Rotation<1024>(0.0);
inline constexpr std::array<int32_t, 128> kPreShort = fftq31::Rotation<128>(0.25);
inline constexpr std::array<int32_t, 128> kPostShort = fftq31::Rotation<128>(0.0);

// DCT-IV of M = 1024 or 128 coefficients; the result stays rotated in `s`:
// u[j] = s[j] for even j, -s[M - j] for odd j. A policy with a transform of
// its own (P::DctIv(x, s, m, pre, post), the same words) runs that one.
template <typename P>
void DctIv(const int32_t* x, int32_t* s, int m) {
  const bool isLong = m == 1024;
  const int32_t* pre = isLong ? kPreLong.data() : kPreShort.data();
  const int32_t* post = isLong ? kPostLong.data() : kPostShort.data();
  if constexpr (requires { P::DctIv(x, s, m, pre, post); })
    P::DctIv(x, s, m, pre, post);
  else
    fftq31::DctIv<P>(x, s, m, pre, post);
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

// The DCT-IV result in order: u[j] = DctValue(s, m, j), j = 0 .. m - 1.
static inline void Unrotate(const int32_t* s, int m, int32_t* u) {
  for (int j = 0; j < m; j += 2) {
    u[j] = s[j];
    u[j + 1] = static_cast<int32_t>(0u - static_cast<uint32_t>(s[m - j - 1]));
  }
}

static inline int32_t Negate(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

// The long windows read the inverse MDCT's samples (ImdctSample) from the
// DCT-IV result in order, a range of n at a time, so that no sample takes a
// branch: samples 0..511 are u[512 + n], 512..1535 are -u[1535 - n] and
// 1536..2047 are -u[n - 1536].
template <typename P, Rise rise, Fall fall>
void LongWindow(int shape, int prevShape, int32_t* frame, int32_t* scratch) {
  int32_t* overlap = frame - 1024;
  DctIv<P>(frame, scratch, 1024);
  int32_t u[1024];
  Unrotate(scratch, 1024, u);
  const int32_t* wPrev = kLongWindow[prevShape];
  const int32_t* wCur = kLongWindow[shape];
  const int32_t* sPrev = kShortWindow[prevShape];
  const int32_t* sCur = kShortWindow[shape];
  if (rise == Rise::Long) {
    for (int n = 0; n < 512; ++n) frame[n] = WrapAdd(overlap[n], P::Window(u[512 + n], wPrev[n]));
    for (int n = 512; n < 1024; ++n) frame[n] = WrapAdd(overlap[n], P::Window(Negate(u[1535 - n]), wPrev[n]));
  } else {
    // Nothing for 448 samples, the short window's rise over 128, then the
    // samples themselves.
    for (int n = 0; n < 448; ++n) frame[n] = overlap[n];
    for (int n = 448; n < 512; ++n) frame[n] = WrapAdd(overlap[n], P::Window(u[512 + n], sPrev[n - 448]));
    for (int n = 512; n < 576; ++n) frame[n] = WrapAdd(overlap[n], P::Window(Negate(u[1535 - n]), sPrev[n - 448]));
    for (int n = 576; n < 1024; ++n) frame[n] = WrapAdd(overlap[n], Negate(u[1535 - n]));
  }
  // Samples 1024 + n: -u[511 - n] for n < 512, then -u[n - 512].
  if (fall == Fall::Long) {
    for (int n = 0; n < 512; ++n) overlap[n] = P::Window(Negate(u[511 - n]), wCur[1023 - n]);
    for (int n = 512; n < 1024; ++n) overlap[n] = P::Window(Negate(u[n - 512]), wCur[1023 - n]);
  } else {
    // The samples themselves for 448, the short window's fall over 128,
    // then nothing.
    for (int n = 0; n < 448; ++n) overlap[n] = Negate(u[511 - n]);
    for (int n = 448; n < 512; ++n) overlap[n] = P::Window(Negate(u[511 - n]), sCur[127 - (n - 448)]);
    for (int n = 512; n < 576; ++n) overlap[n] = P::Window(Negate(u[n - 512]), sCur[127 - (n - 448)]);
    for (int n = 576; n < 1024; ++n) overlap[n] = 0;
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

// The generic products: every rotation and butterfly result is the rounded
// sum of full 64-bit products. Each source that compiles the routines with
// them names its own Tag, a type of internal linkage, so that code compiled
// for one processor never serves another.
template <typename Tag>
struct FullProducts {
  static int32_t Round31(int64_t v) { return static_cast<int32_t>((v + (int64_t{1} << 30)) >> 31); }
  static int32_t Dot(int32_t a, int32_t c, int32_t b, int32_t s) { return Round31(int64_t{a} * c + int64_t{b} * s); }
  static int32_t Cross(int32_t b, int32_t c, int32_t a, int32_t s) { return Round31(int64_t{b} * c - int64_t{a} * s); }
  static int32_t Window(int32_t a, int32_t w) { return MulQ31(a, w); }
};

// The four routines in the order of the window sequences (ONLY_LONG,
// LONG_START, EIGHT_SHORT, LONG_STOP).
template <typename P>
inline constexpr AacFilterbankFn kRoutines[4] = {LongWindow<P, Rise::Long, Fall::Long>, LongWindow<P, Rise::Long, Fall::Start>,
                                                 EightShort<P>, LongWindow<P, Rise::Stop, Fall::Long>};

}  // namespace aac::filterbank
