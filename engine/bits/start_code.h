// Start codes of byte streams (00 00 01 xx in MPEG video and H.264, and
// the 00 00 03 escapes of H.264): found by the byte that ends the three,
// with memchr, which passes over the bytes between two candidates many at
// a time, the two zeros tested only there.
#pragma once

#include <cstdint>
#include <cstring>

// The first byte `last` in [p, end) with two zero bytes before it, or null.
// The two bytes before p are read: p - 2 must lie in the caller's data.
inline const uint8_t* StartCode_FindAfterZeros(const uint8_t* p, const uint8_t* end, uint8_t last) {
  while (p < end) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(p, last, static_cast<size_t>(end - p)));
    if (!hit) return nullptr;
    if ((hit[-1] | hit[-2]) == 0) return hit;
    p = hit + 1;
  }
  return nullptr;
}
