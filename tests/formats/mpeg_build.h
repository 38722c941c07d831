// Bytes of MPEG program and transport streams built by the tests: 16-bit
// fields, 33-bit time stamps in their 5-byte form, filler payloads.
#pragma once

#include <cstdint>
#include <string>

namespace mpegbuild {

inline std::string Be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// A stamp with its 4-bit prefix (2: PTS alone, 3: PTS before a DTS, 1: the DTS).
inline std::string Stamp(int prefix, int64_t t) {
  return {static_cast<char>(prefix << 4 | ((t >> 30) & 7) << 1 | 1), static_cast<char>(t >> 22),
          static_cast<char>(((t >> 15) & 0x7F) << 1 | 1), static_cast<char>(t >> 7), static_cast<char>((t & 0x7F) << 1 | 1)};
}

// n bytes of a pattern that differs with seed.
inline std::string Bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

}  // namespace mpegbuild
