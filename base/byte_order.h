// Readers of numbers stored in bytes, at any alignment: little-endian (Le)
// and big-endian (Be). File and chunk headers, container fields and
// protocol headers are read through these.
//
// Every reader answers an unsigned number: the 16-, 24- and 32-bit ones a
// uint32_t (so arithmetic on a field stays unsigned 32-bit whatever its
// width), the 64-bit ones a uint64_t. A signed field is the cast of its
// reading: static_cast<int16_t>(Le16(p)).
#pragma once

#include <cstdint>

constexpr uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
constexpr uint32_t Le24(const uint8_t* p) { return Le16(p) | uint32_t{p[2]} << 16; }
constexpr uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
constexpr uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32; }

constexpr uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
constexpr uint32_t Be24(const uint8_t* p) { return Be16(p) << 8 | p[2]; }
constexpr uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
constexpr uint64_t Be64(const uint8_t* p) { return uint64_t{Be32(p)} << 32 | Be32(p + 4); }
