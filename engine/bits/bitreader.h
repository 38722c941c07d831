// The most-significant-bit-first bit reader shared by every bit-oriented
// decoder (MPEG audio, AAC, H.264, MPEG-4 Part 2, H.263, JPEG, TIFF ...).
//
// Word holds the next bits of the stream, oldest bit at the top; new bytes
// enter at the low end. Used counts the bits of Word already read, from the
// top (32: nothing unread). Ptr is the next byte to load; End is the end of
// the data plus 4, so that the unread bits of the data always number
// (End - Ptr) * 8 - Used.
//
// Reads never test the end of the data: decoders test Bits_AtEnd at their
// own syntax boundaries. The refill, though, never loads a byte at or past
// End: it shifts in zeros there instead, so a hostile stream cannot make a
// reader touch memory outside [data, data + length + 4). Callers therefore
// keep 4 readable bytes after their data (every ByteBuffer keeps 256).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"

struct BitReader {
  uint32_t Word;
  int32_t Used;
  const uint8_t* Ptr;
  const uint8_t* End;
};

inline void Bits_Init(BitReader* r, const uint8_t* data, size_t length) {
  r->Word = 0;
  r->Used = 32;
  r->Ptr = data;
  r->End = data + length + 4;
}

// Afterwards Used is 0..7 and at least 25 bits are in Word. Away from the
// end of the data the bytes wanted come in as one big-endian word.
inline void Bits_Refill(BitReader* r) {
  if (r->Used < 8) return;
  if (r->Used <= 32 && r->End - r->Ptr >= 4) {
    const uint32_t next = Be32(r->Ptr);
    const int bytes = r->Used >> 3;  // 1..4
    r->Word = static_cast<uint32_t>(uint64_t{r->Word} << (8 * bytes) | next >> (32 - 8 * bytes));
    r->Ptr += bytes;
    r->Used &= 7;
    return;
  }
  while (r->Used >= 8) {
    const uint32_t byte = r->Ptr < r->End ? *r->Ptr : 0u;
    r->Word = (r->Word << 8) | byte;
    ++r->Ptr;
    r->Used -= 8;
  }
}

// The next n bits (1 to 32 - Used) without consuming them; 0 for n = 0.
inline uint32_t Bits_Peek(const BitReader* r, int n) {
  if (n <= 0 || r->Used >= 32) return 0;
  return (r->Word << r->Used) >> (32 - n);
}

inline void Bits_Skip(BitReader* r, int n) { r->Used += n; }

// Refills, then reads n bits (0 to 25); n = 0 answers 0 on every host.
inline uint32_t Bits_Read(BitReader* r, int n) {
  Bits_Refill(r);
  if (n <= 0) return 0;
  const uint32_t v = (r->Word << r->Used) >> (32 - n);
  r->Used += n;
  return v;
}

// The caller has refilled (or knows a bit is left in Word).
inline uint32_t Bits_ReadBit(BitReader* r) {
  const uint32_t v = (r->Word << r->Used) >> 31;
  r->Used += 1;
  return v;
}

// The next n bits (1 to 25) as an n-bit two's-complement number.
inline int32_t Bits_ReadSigned(BitReader* r, int n) {
  const uint32_t v = Bits_Read(r, n);
  if (n <= 0) return 0;
  const uint32_t sign = 1u << (n - 1);
  return static_cast<int32_t>((v ^ sign) - sign);
}

// Rounds the position up to a byte boundary (no move when aligned).
inline void Bits_ByteAlign(BitReader* r) { r->Used = (r->Used + 7) & ~7; }

// Always moves, by 1 to 8 bits, to the next byte boundary.
inline void Bits_SkipToNextByte(BitReader* r) { r->Used = r->Used - (r->Used & 7) + 8; }

// Right after a refill: true exactly when no unread bit of the data is left.
inline bool Bits_AtEnd(const BitReader* r) { return r->Ptr >= r->End; }

// The first byte of the data that is not wholly read.
inline const uint8_t* Bits_BytePos(const BitReader* r) { return r->Ptr + ((r->Used + 7) >> 3) - 4; }

// Unread bits of the data (negative once reads ran past it).
inline ptrdiff_t Bits_Left(const BitReader* r) { return (r->End - r->Ptr) * 8 - r->Used; }
