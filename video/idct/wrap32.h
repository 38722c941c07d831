// 32-bit two's-complement arithmetic for the integer transforms and the
// global-motion sums: products and sums wrap modulo 2^32 and right shifts
// are arithmetic, exactly as the 32-bit registers of the device compute
// them, so hostile coefficients give the same (wrapped) bytes on every host
// instead of signed overflow.
#pragma once

#include <cstdint>

struct Wrap32 {
  uint32_t Bits;

  constexpr Wrap32() : Bits(0) {}
  constexpr Wrap32(int32_t v) : Bits(static_cast<uint32_t>(v)) {}  // NOLINT: implicit on purpose

  constexpr int32_t Value() const { return static_cast<int32_t>(Bits); }

  friend constexpr Wrap32 operator+(Wrap32 a, Wrap32 b) { return FromBits(a.Bits + b.Bits); }
  friend constexpr Wrap32 operator-(Wrap32 a, Wrap32 b) { return FromBits(a.Bits - b.Bits); }
  friend constexpr Wrap32 operator*(Wrap32 a, Wrap32 b) { return FromBits(a.Bits * b.Bits); }
  // Left shift of any value, negative ones included (n in 0..31).
  friend constexpr Wrap32 operator<<(Wrap32 a, int n) { return FromBits(a.Bits << n); }
  // Arithmetic right shift (n in 0..31).
  friend constexpr Wrap32 operator>>(Wrap32 a, int n) { return Wrap32(a.Value() >> n); }

  static constexpr Wrap32 FromBits(uint32_t bits) {
    Wrap32 w;
    w.Bits = bits;
    return w;
  }
};
