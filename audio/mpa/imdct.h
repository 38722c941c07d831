// Constant tables of the Layer III hybrid filterbank, laid out at compile
// time: the cosines of the 9-point DCTs, the twiddles of the odd halves and
// the windows of both subband parities (see mpa_hybrid.cpp for how they are
// used).
#pragma once

#include <array>
#include <cstdint>

#include "audio/aac/math.h"

// A constant c of magnitude below 128 as round(c x 2^(31 - Shift)), Shift the
// least shift (-1..7) with |c| < 2^Shift: every constant keeps 31 significant
// bits (32 below 1/2). A value v times c is the high word of v x Value,
// shifted left by 1 + Shift.
struct MpaScaled {
  int32_t Value;
  int32_t Shift;
};

namespace mpa_imdct {

// The engine's compile-time trigonometry (shared with the AAC tables).
using aac::cmath::Cos;
using aac::cmath::kPi;
using aac::cmath::Sin;

constexpr MpaScaled Scale(double c) {
  const double magnitude = c < 0 ? -c : c;
  if (magnitude * 4294967296.0 < 2147483647.0) return {aac::cmath::ToFixed(c, 32), -1};
  int shift = 0;
  while (shift < 7 && magnitude >= double(1 << shift)) ++shift;
  return {aac::cmath::ToFixed(c, 31 - shift), shift};
}

// The standard's window of a block type at output i (0..35; 0..11 for type 2).
constexpr double StandardWindow(int type, int i) {
  const double longWindow = Sin(kPi / 36.0 * (i + 0.5));
  auto shortWindow = [](int j) { return j >= 0 && j < 12 ? Sin(kPi / 12.0 * (j + 0.5)) : 0.0; };
  switch (type) {
    case 1: return i < 18 ? longWindow : i < 24 ? 1.0 : shortWindow(i - 18);  // start
    case 2: return shortWindow(i);
    case 3: return i < 6 ? 0.0 : i < 12 ? shortWindow(i - 6) : i < 18 ? 1.0 : longWindow;  // stop
    default: return longWindow;
  }
}

// The IMDCT of N lines (18, or 6 for short blocks) gives 2N outputs: the
// DCT-IV lines N/2 .. N-1, then -(N-1) .. -0, then -0 .. -(N/2 - 1). The
// window word of output i is the standard's window times the sign of that
// output times 1 / (2 cos(pi (2n+1) / 4N)) for its line n (the division that
// turns the DCT-III into the DCT-IV); odd subbands negate every odd output
// (the frequency inversion).
constexpr std::array<std::array<std::array<MpaScaled, 36>, 4>, 2> Windows() {
  std::array<std::array<std::array<MpaScaled, 36>, 4>, 2> w{};
  for (int odd = 0; odd < 2; ++odd) {
    for (int type = 0; type < 4; ++type) {
      const int n = type == 2 ? 6 : 18;
      for (int i = 0; i < 2 * n; ++i) {
        const int line = i < n / 2 ? n / 2 + i : i < 3 * n / 2 ? 3 * n / 2 - 1 - i : i - 3 * n / 2;
        double c = StandardWindow(type, i) * 0.5 / Cos(kPi / (4.0 * n) * (2 * line + 1));
        if (i >= n / 2) c = -c;
        if (odd && (i & 1)) c = -c;
        w[odd][type][i] = Scale(c);
      }
    }
  }
  return w;
}

template <int Count>
constexpr std::array<MpaScaled, Count> Table(double (*f)(int)) {
  std::array<MpaScaled, Count> t{};
  for (int k = 0; k < Count; ++k) t[k] = Scale(f(k));
  return t;
}

}  // namespace mpa_imdct

// cos(k x 10 degrees), k = 0..8.
inline constexpr auto kMpaImdctCos10 = mpa_imdct::Table<9>([](int k) { return mpa_imdct::Cos(mpa_imdct::kPi / 18.0 * k); });
// 1 / (2 cos(pi (2n+1) / 36)), n = 0..8 (largest 5.74): the odd half of the
// 18-point transform.
inline constexpr auto kMpaImdctTwiddle9 =
    mpa_imdct::Table<9>([](int n) { return 0.5 / mpa_imdct::Cos(mpa_imdct::kPi / 36.0 * (2 * n + 1)); });
// 1 / (2 cos(pi (2n+1) / 12)), n = 0..2 (largest 1.93): the odd half of the
// 6-point transform.
inline constexpr auto kMpaImdctTwiddle3 =
    mpa_imdct::Table<3>([](int n) { return 0.5 / mpa_imdct::Cos(mpa_imdct::kPi / 12.0 * (2 * n + 1)); });
// Windows per subband parity (0 even, 1 odd) and block type (0..3; type 2
// uses the first 12), largest 9.1.
inline constexpr auto kMpaImdctWindow = mpa_imdct::Windows();
