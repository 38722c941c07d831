// value x num / den with a 128-bit product, brought back to 64 bits with
// saturation. 64-bit hosts use the compiler's 128-bit integers; 32-bit ARM
// has none, so the same results come from a product and a long division
// over two 64-bit words (muldiv::Portable, checked against the native form
// on hosts that have both).
#pragma once

#include <cstdint>

namespace muldiv {

struct U128 {
  uint64_t Hi;
  uint64_t Lo;
};

inline U128 Multiply(uint64_t a, uint64_t b) {
  const uint64_t aLo = a & 0xffffffffu, aHi = a >> 32;
  const uint64_t bLo = b & 0xffffffffu, bHi = b >> 32;
  const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
  const uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
  return {hh + (lh >> 32) + (hl >> 32) + (mid >> 32), (mid << 32) | (ll & 0xffffffffu)};
}

inline U128 Add(U128 a, uint64_t b) {
  const uint64_t lo = a.Lo + b;
  return {a.Hi + (lo < a.Lo ? 1 : 0), lo};
}

// Quotient of n / d (d > 0), truncated; Hi of the answer is nonzero when it
// does not fit 64 bits.
inline U128 Divide(U128 n, uint64_t d) {
  U128 q{n.Hi / d, 0};
  uint64_t rem = n.Hi % d;
  for (int bit = 63; bit >= 0; --bit) {
    const bool carry = (rem >> 63) != 0;
    rem = (rem << 1) | ((n.Lo >> bit) & 1);
    if (carry || rem >= d) {
      rem -= d;
      q.Lo |= uint64_t{1} << bit;
    }
  }
  return q;
}

inline uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// |q| with its sign back as int64, saturated.
inline int64_t Signed(U128 q, bool negative) {
  if (negative) {
    if (q.Hi || q.Lo > uint64_t{1} << 63) return INT64_MIN;
    return static_cast<int64_t>(0 - q.Lo);
  }
  if (q.Hi || q.Lo > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(q.Lo);
}

// value x num / den truncated toward zero, saturated; den != 0.
inline int64_t PortableTrunc(int64_t value, int64_t num, int64_t den) {
  const bool negative = (value < 0) != (num < 0) && value != 0 && num != 0;
  const U128 n = Multiply(Magnitude(value), Magnitude(num));
  return Signed(Divide(n, Magnitude(den)), negative != (den < 0));
}

// value x num / den rounded to the nearest, halves away from zero, saturated;
// den != 0.
inline int64_t PortableRound(int64_t value, int64_t num, int64_t den) {
  const bool negative = (value < 0) != (num < 0) && value != 0 && num != 0;
  const uint64_t d = Magnitude(den);
  const U128 n = Add(Multiply(Magnitude(value), Magnitude(num)), d / 2);
  return Signed(Divide(n, d), negative != (den < 0));
}

#ifdef __SIZEOF_INT128__
inline int64_t Saturate(__int128 v) {
  return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : static_cast<int64_t>(v);
}
inline int64_t NativeTrunc(int64_t value, int64_t num, int64_t den) {
  return Saturate(static_cast<__int128>(value) * num / den);
}
inline int64_t NativeRound(int64_t value, int64_t num, int64_t den) {
  const __int128 n = static_cast<__int128>(value) * num;
  const __int128 d = den < 0 ? -static_cast<__int128>(den) : den;
  const __int128 m = (n < 0 ? -n : n) + d / 2;
  const __int128 q = m / d;
  return Saturate(((n < 0) != (den < 0)) ? -q : q);
}
#endif

}  // namespace muldiv

// value x num / den truncated toward zero, saturated to int64; den != 0.
inline int64_t MulDiv64(int64_t value, int64_t num, int64_t den) {
#ifdef __SIZEOF_INT128__
  return muldiv::NativeTrunc(value, num, den);
#else
  return muldiv::PortableTrunc(value, num, den);
#endif
}

// value x num / den rounded to the nearest (halves away from zero),
// saturated to int64; den != 0.
inline int64_t MulDivRound64(int64_t value, int64_t num, int64_t den) {
#ifdef __SIZEOF_INT128__
  return muldiv::NativeRound(value, num, den);
#else
  return muldiv::PortableRound(value, num, den);
#endif
}
