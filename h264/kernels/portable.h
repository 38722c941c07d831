// Shared pieces of the portable H.264 kernels: word loads and stores, the
// rounding-up byte average and the fill functions of each kernel family.
#pragma once

#include <cstdint>
#include <bit>
#include <cstring>

#include "h264/kernels/kernels.h"

// Rows are packed into words low byte first.
static_assert(std::endian::native == std::endian::little);

namespace avckernels {

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// (a + b + 1) >> 1 in each byte of two words.
inline uint32_t Avg4(uint32_t a, uint32_t b) { return (a | b) - (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// a + b modulo 256 in each byte of two words.
inline uint32_t AddBytes4(uint32_t a, uint32_t b) {
  return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}

// The byte value v in all four bytes of a word.
inline uint32_t Splat4(uint32_t v) { return v * 0x01010101u; }

// Clip to 0..255 in arithmetic, which the compiler can do on many samples
// at once (a table lookup it cannot).
inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Clip to 0..255 for values that a corrupt stream (or a large explicit
// weight) can push beyond the clip table's range.
inline uint8_t ClipWide(int v) {
  if (static_cast<unsigned>(v + 768) < 1792u) return ClipTable[v];
  return v < 0 ? 0 : 255;
}

void FillIntraKernels(AvcKernels* k);
void FillMcKernels(AvcKernels* k);
void FillResidualKernels(AvcKernels* k);
void FillDeblockKernels(AvcKernels* k);

}  // namespace avckernels
