// The variable-length code tables of CAVLC residual blocks: coeff_token,
// total_zeros and run_before.
//
// A table is read with one lookup: the count z of leading zero bits (0..16)
// and the four bits after the first one select an entry holding the code's
// length and its value. Every code of these tables has at most four bits
// after its first one, so each code fills 2^(4 - those bits) entries.
#pragma once

#include <cstdint>

#include "h264/avc_bits.h"

struct AvcVlc {
  uint8_t Length[17][16];  // 0: no code starts with these bits
  uint8_t Value[17][16];
};

// coeff_token for 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8: value TotalCoeff << 2
// | TrailingOnes (nC >= 8 is a 6-bit fixed-length code).
extern const AvcVlc kAvcCoeffToken[3];
extern const AvcVlc kAvcCoeffTokenChromaDc;  // nC = -1
extern const AvcVlc kAvcTotalZeros[15];      // by TotalCoeff - 1, 4x4 blocks
extern const AvcVlc kAvcTotalZerosChromaDc[3];
extern const AvcVlc kAvcRunBefore[7];  // by min(zerosLeft, 7) - 1

// Reads one code (after a refill the window holds at least 25 bits, more
// than the longest code); false for bits that start no code.
inline bool Avc_ReadVlc(BitReader* r, const AvcVlc& table, int* value) {
  Bits_Refill(r);
  const uint32_t top = r->Word << r->Used;
  int z = top ? __builtin_clz(top) : 32;
  if (z > 16) z = 16;  // only codes of zeros reach here; their entries fill z = 16
  const uint32_t next = (top << z << 1) >> 28;
  const int length = table.Length[z][next];
  if (!length) return false;
  r->Used += length;
  *value = table.Value[z][next];
  return true;
}
