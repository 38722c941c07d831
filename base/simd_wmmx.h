// Wireless MMX helpers shared by the kernel sets of the decoders: aligned
// loads and stores of 4 or 8 bytes, the byte-align instruction in its
// register form, rows of bytes at a source of any alignment, and the
// dispatch on a source's misalignment. Each kernel set's source is compiled
// for the XScale's coprocessor, so everything here has internal linkage.
// Included only by sources compiled with -march=iwmmxt.
#pragma once

#include <mmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace simdwmmx {
namespace {

using V = __m64;

inline V Load8(const uint8_t* p) {
  V v;
  std::memcpy(&v, __builtin_assume_aligned(p, 8), 8);
  return v;
}
inline void Store8(uint8_t* p, V v) { std::memcpy(__builtin_assume_aligned(p, 8), &v, 8); }
inline uint32_t Load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, __builtin_assume_aligned(p, 4), 4);
  return v;
}
inline void Store4(uint8_t* p, uint32_t v) { std::memcpy(__builtin_assume_aligned(p, 4), &v, 4); }

inline V Splat(int16_t v) { return _mm_set1_pi16(v); }
inline V SplatBytes(uint8_t v) { return _mm_set1_pi8(static_cast<char>(v)); }

// The 8 bytes from byte Off (1..7) of a followed by b, with the
// register form of the align instruction: its offset is passed in a
// general-purpose coprocessor register rather than as an immediate, the
// form that is right on every implementation (an emulator in common use
// takes only the low two bits of the immediate).
template <int Off>
inline V AlignBy(V a, V b) {
  static_assert(Off > 0 && Off < 8, "an aligned source is loaded as it is");
  int offset = Off;
  asm("" : "+r"(offset));  // not a constant: the register form
  return _mm_align_si64(a, b, offset);
}

// The 8 bytes starting Off bytes into the aligned words w0, w1, w2 (Off
// 0..15; w2 is only used from Off 9 on).
template <int Off>
inline V Window(V w0, V w1, V w2) {
  if constexpr (Off == 0) return w0;
  else if constexpr (Off < 8) return AlignBy<Off>(w0, w1);
  else if constexpr (Off == 8) return w1;
  else return AlignBy<Off - 8>(w1, w2);
}

// 8 bytes at p, whose address is M modulo 8.
template <int M>
inline V Fetch8(const uint8_t* p) {
  const uint8_t* a = p - M;
  if constexpr (M == 0) return Load8(a);
  else return AlignBy<M>(Load8(a), Load8(a + 8));
}

// 4 bytes at p, whose address is M modulo 4, from aligned 4-byte words.
template <int M>
inline uint32_t Fetch4(const uint8_t* p) {
  const uint8_t* a = p - M;
  if constexpr (M == 0) return Load4(a);
  else return (Load4(a) >> (8 * M)) | (Load4(a + 4) << (32 - 8 * M));
}

// Calls fn with the misalignment m modulo N (8 or 4) as a compile-time constant.
template <int N, typename Fn, int... I>
inline void DispatchEach(uintptr_t m, Fn& fn, std::integer_sequence<int, I...>) {
  ((m == static_cast<uintptr_t>(I) ? (fn(std::integral_constant<int, I>{}), 0) : 0), ...);
}
template <int N, typename Fn>
inline void ByMisalignment(const uint8_t* p, Fn&& fn) {
  DispatchEach<N>(reinterpret_cast<uintptr_t>(p) & (N - 1), fn, std::make_integer_sequence<int, N>{});
}

}  // namespace
}  // namespace simdwmmx
