// The variable-length code tables of CAVLC residual blocks: coeff_token,
// total_zeros and run_before, and the bit window a residual block is read
// through.
//
// A table is read with one lookup: the count z of leading zero bits (0..16)
// and the four bits after the first one select an entry holding the code's
// length and its value. Every code of these tables has at most four bits
// after its first one, so each code fills 2^(4 - those bits) entries. The
// codes of up to eight bits are found first by those bits alone, which
// spares the count of zeros.
#pragma once

#include <array>
#include <cstdint>

#include "base/byte_order.h"
#include "h264/syntax/avc_bits.h"

struct AvcVlc {
  // value << 8 | length; length 0: no code starts with these bits.
  uint16_t Entry[17][16];
  uint16_t Short[256];  // by the next eight bits; 0 for longer codes
};

// coeff_token for 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8: value TotalCoeff << 2
// | TrailingOnes (nC >= 8 is a 6-bit fixed-length code).
extern const AvcVlc kAvcCoeffToken[3];
extern const AvcVlc kAvcCoeffTokenChromaDc;  // nC = -1
extern const AvcVlc kAvcTotalZeros[15];      // by TotalCoeff - 1, 4x4 blocks
extern const AvcVlc kAvcTotalZerosChromaDc[3];
extern const AvcVlc kAvcRunBefore[7];  // by min(zerosLeft, 7) - 1

// run_before by min(zerosLeft, 7) and the next three bits, for the codes
// of at most three bits (all of them below 7 zeros left): run << 4 |
// length; 0 for longer codes. Row 0 is unused.
extern const std::array<std::array<uint8_t, 8>, 8> kAvcRunBeforeShort;

// Two run_before codes by zerosLeft (1..6) and the next six bits: second
// run << 8 | first run << 4 | second length << 2 | first length. The
// second code is read with the zeros the first leaves; when it leaves
// none, the second is run 0 of length 0. Row 0 is unused.
extern const std::array<std::array<uint16_t, 64>, 7> kAvcRunBeforePair;

// Levels by row (7 x bump + suffixLength, suffixLength 0..6) and the next
// eight bits, for the codes that fit in them: level << 8 | next
// suffixLength << 4 | length (level as a signed byte); 0 for longer codes.
// Bump 1 is the first level after fewer than three trailing ones, whose
// levelCode is 2 more. The next suffixLength is the row of the next level.
extern const std::array<std::array<uint16_t, 256>, 14> kAvcLevelShort;

// levelCode of the level_prefix and level_suffix at the top of bits (the
// longest code, 48 bits, must be there) and its length in bits; -1 for a
// prefix above 25, which no valid stream has.
constexpr int Avc_LevelCode(uint64_t bits, int suffixLength, int* length) {
  const int prefix = bits ? __builtin_clzll(bits) : 64;
  const uint64_t after = bits << (prefix & 63) << 1;  // all zeros: no shift by 64
  if (prefix < 14) {
    // The common case: a suffix of suffixLength bits (none for 0).
    *length = prefix + 1 + suffixLength;
    return (prefix << suffixLength) + static_cast<int>((after >> 1) >> (63 - suffixLength));
  }
  if (prefix > 25) return -1;
  const int suffixSize = prefix == 14 && suffixLength == 0 ? 4 : prefix >= 15 ? prefix - 3 : suffixLength;
  int levelCode = (prefix < 15 ? prefix : 15) << suffixLength;
  if (suffixSize > 0) levelCode += static_cast<int>(after >> (64 - suffixSize));
  if (prefix >= 15 && suffixLength == 0) levelCode += 15;
  if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
  *length = prefix + 1 + suffixSize;
  return levelCode;
}

// The level of a levelCode: even codes are positive levels, odd ones
// negative, (code + 2) / 2 with the sign of the low bit.
constexpr int Avc_LevelOfCode(int levelCode) {
  const int magnitude = (levelCode + 2) >> 1;
  const int negative = -(levelCode & 1);
  return (magnitude ^ negative) - negative;
}

// suffixLength after a level of the given magnitude: 1 after the first
// level, one more when the magnitude passes 3 << (suffixLength - 1), up to 6.
constexpr int Avc_NextSuffixLength(int suffixLength, int magnitude) {
  constexpr int kThreshold[7] = {0, 3, 6, 12, 24, 48, 1 << 30};
  suffixLength += suffixLength == 0;
  return suffixLength + (magnitude > kThreshold[suffixLength]);
}

// The bits of one residual block read by position over bytes that hold all
// of them (and 8 more): every peek is one load of 64 bits, so a block needs
// no refill and no end test. Top() holds at least 57 valid bits.
struct AvcBlockBits {
  const uint8_t* Bytes;
  uint32_t Pos;  // bits read from the top of Bytes[0]

  uint64_t Top() const { return Be64(Bytes + (Pos >> 3)) << (Pos & 7); }
};

// The entry of the code at the top of bits (at least 16 valid bits) by its
// count of leading zeros: value << 8 | length, 0 for bits that start no
// code.
constexpr uint32_t Avc_VlcEntryByZeros(const AvcVlc& table, uint64_t bits) {
  int z = bits ? __builtin_clzll(bits) : 64;
  if (z > 16) z = 16;  // only codes of zeros reach here; their entries fill z = 16
  return table.Entry[z][(bits << z << 1) >> 60];
}

// The same, a short code found by its first eight bits.
inline uint32_t Avc_VlcEntry(const AvcVlc& table, uint64_t bits) {
  const uint32_t entry = table.Short[bits >> 56];
  return entry ? entry : Avc_VlcEntryByZeros(table, bits);
}
