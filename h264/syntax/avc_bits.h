// Exp-Golomb codes (ue(v), se(v)) on the shared bit reader.
//
// The short readers take codes of up to 12 leading zeros (25 bits, whole in
// the window after one refill) with one count of leading zeros; the long
// readers take up to 31 leading zeros, the short way for short codes. Codes with more leading zeros than a
// reader takes give values no valid stream has (callers range-check every
// value as unsigned: a long ue of 2^31 or more comes out negative).
#pragma once

#include <cstdint>

#include "engine/bits/bitreader.h"

// codeNum + 1 of the code at the top of v, the unread bits after a refill,
// taken as a code of at most 12 leading zeros: more zeros read as 25 bits,
// a value no valid stream has.
inline uint32_t Avc_TakeGolomb(BitReader* r, uint32_t v) {
  const int zeros = __builtin_clz(v | 1);
  const int length = 2 * (zeros < 12 ? zeros : 12) + 1;
  r->Used += length;
  return v >> (32 - length);
}

// codeNum + 1 of a code of up to 12 leading zeros.
inline uint32_t Bits_ReadGolombShort(BitReader* r) {
  Bits_Refill(r);
  return Avc_TakeGolomb(r, r->Word << r->Used);
}

// se(v) from k = codeNum + 1: codeNum 1 gives 1, codeNum 2 gives -1.
inline int Avc_GolombToSigned(uint32_t k) {
  const int half = static_cast<int>(k >> 1);
  return (k & 1) ? -half : half;
}

inline int Bits_ReadUe(BitReader* r) { return static_cast<int>(Bits_ReadGolombShort(r) - 1); }

inline int Bits_ReadSe(BitReader* r) { return Avc_GolombToSigned(Bits_ReadGolombShort(r)); }

// The codes of Bits_ReadGolombLong with 13 or more leading zeros, which
// no common syntax element has: counted bit by bit, then 1 + zeros bits
// read.
[[gnu::noinline]] inline uint32_t Bits_ReadGolombLongTail(BitReader* r) {
  int zeros = 13;
  r->Used += 13;
  Bits_Refill(r);
  while (zeros < 32 && !((r->Word << r->Used) >> 31)) {
    ++zeros;
    r->Used += 1;
    Bits_Refill(r);
  }
  if (zeros >= 32) return 0xFFFFFFFFu;
  // The marker bit and the information bits: 14 to 32 bits, in two reads
  // when more than 25.
  const int n = 1 + zeros;
  if (n <= 25) return Bits_Read(r, n);
  const uint32_t high = Bits_Read(r, n - 16);
  return high << 16 | Bits_Read(r, 16);
}

// codeNum + 1 of a code of up to 31 leading zeros (a run of 32 or more zero
// bits reads as 2^32 - 1 after passing 32 zeros).
inline uint32_t Bits_ReadGolombLong(BitReader* r) {
  Bits_Refill(r);
  const uint32_t v = r->Word << r->Used;
  if (v < 1u << 19) return Bits_ReadGolombLongTail(r);
  return Avc_TakeGolomb(r, v);
}

inline int Bits_ReadUeLong(BitReader* r) { return static_cast<int>(Bits_ReadGolombLong(r) - 1); }

inline int Bits_ReadSeLong(BitReader* r) { return Avc_GolombToSigned(Bits_ReadGolombLong(r)); }
