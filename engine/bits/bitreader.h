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

// A 64-bit window over the reader's data for tight loops of short codes
// (coefficient blocks): one unaligned load gives 57 to 64 bits, which are
// shifted along as codes are consumed, and the reader is set back to the
// window's position at the end. The reader's word holds the four bytes
// before its Ptr, so a position is a bit count from Ptr - 4. Windows are
// only opened and loaded away from the end of the data (the last 12 bytes
// and the 4 after them stay the reader's), so every load lies below End.
struct BitWindow {
  uint64_t Bits;        // the next bits, oldest at the top
  int32_t Valid;        // bits of Bits still from the data
  ptrdiff_t Pos;        // bit count from Base
  ptrdiff_t Limit;      // the last position a load may start at
  const uint8_t* Base;  // the reader's Ptr - 4
};

inline void BitWindow_Load(BitWindow* w) {
  w->Bits = Be64(w->Base + (w->Pos >> 3)) << (w->Pos & 7);
  w->Valid = 64 - static_cast<int32_t>(w->Pos & 7);
}

// Refills the reader and opens a window at its position; false near the
// end of the data, where the reader has to go on by itself.
inline bool BitWindow_Open(BitWindow* w, BitReader* r) {
  Bits_Refill(r);
  w->Base = r->Ptr - 4;
  w->Limit = (r->End - w->Base - 12) * 8;
  w->Pos = r->Used;
  if (r->Used >= 8 || w->Pos > w->Limit) return false;
  BitWindow_Load(w);
  return true;
}

// Makes at least `bits` (up to 57) bits valid; false when that would load
// too near the end of the data.
inline bool BitWindow_Ensure(BitWindow* w, int bits) {
  if (w->Valid >= bits) return true;
  if (w->Pos > w->Limit) return false;
  BitWindow_Load(w);
  return true;
}

inline void BitWindow_Skip(BitWindow* w, int n) {
  w->Bits <<= n;
  w->Valid -= n;
  w->Pos += n;
}

// Sets the reader to the window's position.
inline void BitWindow_Close(const BitWindow* w, BitReader* r) {
  const uint8_t* p = w->Base + (w->Pos >> 3);
  r->Word = Be32(p);
  r->Ptr = p + 4;
  r->Used = static_cast<int32_t>(w->Pos & 7);
}
