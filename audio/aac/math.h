// Compile-time double-precision helpers for the audio engines' constant
// tables (windows, twiddles, TNS coefficients, powers): every table is
// computed by the compiler, none at run time.
#pragma once

#include <cstdint>

namespace aac::cmath {

inline constexpr double kPi = 3.14159265358979323846264338327950288;

// Taylor series on [-pi/4, pi/4] after reduction by quarter turns.
constexpr double SinSmall(double x) {
  double term = x, sum = x;
  for (int n = 1; n < 14; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
constexpr double CosSmall(double x) {
  double term = 1, sum = 1;
  for (int n = 1; n < 14; ++n) {
    term *= -x * x / ((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}
constexpr double Sin(double x) {
  const double q = x / (kPi / 2);
  int64_t k = static_cast<int64_t>(q >= 0 ? q + 0.5 : q - 0.5);
  const double r = x - static_cast<double>(k) * (kPi / 2);
  switch (((k % 4) + 4) % 4) {
    case 0: return SinSmall(r);
    case 1: return CosSmall(r);
    case 2: return -SinSmall(r);
    default: return -CosSmall(r);
  }
}
constexpr double Cos(double x) { return Sin(x + kPi / 2); }

// Scales x into [1, 4) by powers of 4, then Newton's iteration.
constexpr double Sqrt(double x) {
  if (x <= 0) return 0;
  double scale = 1;
  while (x >= 4) {
    x *= 0.25;
    scale *= 2;
  }
  while (x < 1) {
    x *= 4;
    scale *= 0.5;
  }
  double g = 1.5;
  for (int i = 0; i < 8; ++i) g = 0.5 * (g + x / g);
  return g * scale;
}

// e^y: reduction by powers of 2, then the Taylor series.
constexpr double Exp(double y) {
  constexpr double kLn2 = 0.693147180559945309417232121458176568;
  const int k = static_cast<int>(y / kLn2 + (y >= 0 ? 0.5 : -0.5));
  const double r = y - k * kLn2;
  double term = 1, sum = 1;
  for (int n = 1; n < 30; ++n) {
    term *= r / n;
    sum += term;
  }
  for (int i = 0; i < k; ++i) sum *= 2;
  for (int i = 0; i > k; --i) sum /= 2;
  return sum;
}
constexpr double Pow10(double x) { return Exp(x * 2.30258509299404568401799145468436421); }

// Rounds to the nearest integer of a Q(bits) fixed-point value, limited to
// the int32 range (a coefficient of exactly 1.0 becomes 2^31 - 1).
constexpr int32_t ToFixed(double v, int bits) {
  double s = v * static_cast<double>(int64_t{1} << bits);
  s = s >= 0 ? s + 0.5 : s - 0.5;
  if (s >= 2147483647.0) return 2147483647;
  if (s <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(s);
}

}  // namespace aac::cmath
