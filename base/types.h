// Ground types shared by every subsystem: error codes, FOURCCs, media time,
// file positions and the text buffer size.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// ErrorCode: 0 for success, small negative numbers for failures. The texts
// live in the language table under group 'ERR_' and the code as number.
// ---------------------------------------------------------------------------
using ErrorCode = int32_t;

inline constexpr ErrorCode ERR_NONE              = 0;
inline constexpr ErrorCode ERR_BUFFER_FULL       = -1;
inline constexpr ErrorCode ERR_OUT_OF_MEMORY     = -2;
inline constexpr ErrorCode ERR_INVALID_DATA      = -3;
inline constexpr ErrorCode ERR_INVALID_PARAM     = -4;
inline constexpr ErrorCode ERR_NOT_SUPPORTED     = -5;
inline constexpr ErrorCode ERR_NEED_MORE_DATA    = -6;
inline constexpr ErrorCode ERR_STREAM_ADDED      = -7;
inline constexpr ErrorCode ERR_FILE_NOT_FOUND    = -8;
inline constexpr ErrorCode ERR_END_OF_FILE       = -9;
inline constexpr ErrorCode ERR_DEVICE            = -10;
inline constexpr ErrorCode ERR_SYNCHRONIZED      = -11;
inline constexpr ErrorCode ERR_DATA_NOT_FOUND    = -12;
inline constexpr ErrorCode ERR_PROTOCOL          = -13;
inline constexpr ErrorCode ERR_NOT_DIRECTORY     = -14;
inline constexpr ErrorCode ERR_INCOMPATIBLE      = -15;
inline constexpr ErrorCode ERR_OPEN_URL          = -16;
inline constexpr ErrorCode ERR_DROPPING          = -17;
inline constexpr ErrorCode ERR_REDIRECTED        = -18;
inline constexpr ErrorCode ERR_UNAUTHORIZED      = -19;
inline constexpr ErrorCode ERR_NOT_READY         = -20;
inline constexpr ErrorCode ERR_READ              = -21;
inline constexpr ErrorCode ERR_WRITE             = -22;
inline constexpr ErrorCode ERR_ADDRESS_NOT_FOUND = -23;
inline constexpr ErrorCode ERR_NETWORK           = -24;
inline constexpr ErrorCode ERR_TIMEOUT           = -25;
inline constexpr ErrorCode ERR_DUPLICATE_KEY     = -26;
inline constexpr ErrorCode ERR_NOT_CONSTANT      = -27;
inline constexpr ErrorCode ERR_CANCELED          = -29;
inline constexpr ErrorCode ERR_NOT_MODIFIED      = -30;

// ---------------------------------------------------------------------------
// FOURCC: four characters, the first one in the lowest byte, so that ids
// compare (as unsigned numbers) in the order the whole system relies on.
// Shorter texts are padded with nothing (zero bytes); callers that want the
// '_' padding of text keys write it themselves ("EN__").
// ---------------------------------------------------------------------------
using FourCC = uint32_t;

template <size_t N>
consteval FourCC FOURCC(const char (&text)[N]) {
  static_assert(N >= 2 && N <= 5, "a FOURCC has one to four characters");
  FourCC v = 0;
  for (size_t i = 0; i + 1 < N; ++i) v |= static_cast<FourCC>(static_cast<uint8_t>(text[i])) << (8 * i);
  return v;
}

// Run-time form for ids assembled from data.
constexpr FourCC FourCCFromChars(char a, char b, char c, char d) {
  return static_cast<FourCC>(static_cast<uint8_t>(a)) | static_cast<FourCC>(static_cast<uint8_t>(b)) << 8 |
         static_cast<FourCC>(static_cast<uint8_t>(c)) << 16 | static_cast<FourCC>(static_cast<uint8_t>(d)) << 24;
}

// ---------------------------------------------------------------------------
// Media time: signed 32-bit count of 1/16384 s; -1 means "not set".
// ---------------------------------------------------------------------------
using Tick = int32_t;
inline constexpr Tick TICKSPERSEC = 16384;
inline constexpr Tick TICK_NOT_SET = -1;

// File positions are 64-bit: files over 2 GB are ordinary.
using filepos_t = int64_t;

// Numerator/denominator pair; two fractions compare by cross-multiplication.
struct Fraction {
  int32_t Num;
  int32_t Den;
};

struct Point {
  int32_t x;
  int32_t y;
};

struct Rect {
  int32_t x;
  int32_t y;
  int32_t Width;
  int32_t Height;
};

// Texts are UTF-16 (char16_t). The usual text buffer holds this many code
// units, terminator included.
inline constexpr size_t MAXPATH = 260;

// Number of elements of a fixed array.
template <typename T, size_t N>
constexpr size_t CountOf(const T (&)[N]) { return N; }
