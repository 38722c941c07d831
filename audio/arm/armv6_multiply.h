// The ARMv6 top-word multiplies, for the sources compiled for ARMv6 only.
// Each gives the high word of a 64-bit product in one register, with no
// second register for the low word.
#pragma once

#include <cstdint>

namespace armv6 {

// The high word of a x b, truncated.
static inline int32_t Smmul(int32_t a, int32_t b) {
  int32_t r;
  asm("smmul %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));
  return r;
}

// The high word of a x b + 2^31 (rounded).
static inline int32_t Smmulr(int32_t a, int32_t b) {
  int32_t r;
  asm("smmulr %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));
  return r;
}

// The high word of (acc << 32) + a x b + 2^31: acc plus the rounded high
// word of a x b.
static inline int32_t Smmlar(int32_t a, int32_t b, int32_t acc) {
  int32_t r;
  asm("smmlar %0, %1, %2, %3" : "=r"(r) : "r"(a), "r"(b), "r"(acc));
  return r;
}

// The high word of (acc << 32) - a x b + 2^31.
static inline int32_t Smmlsr(int32_t a, int32_t b, int32_t acc) {
  int32_t r;
  asm("smmlsr %0, %1, %2, %3" : "=r"(r) : "r"(a), "r"(b), "r"(acc));
  return r;
}

}  // namespace armv6
