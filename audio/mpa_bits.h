// Bit-reader set-up shared by the MPEG audio layer decoders.
#pragma once

#include <cstdint>

#include "audio/mpa_engine.h"

// Starts the engine's reader on length bytes at data. The reader may load up
// to 4 bytes beyond them, but never at or past readableEnd (it shifts in
// zeros there), so frames at the very end of the caller's data are safe.
// state->End keeps the logical end (data + length + 4).
inline void MpaBitsInit(MpegAudioState* st, const uint8_t* data, int32_t length, const uint8_t* readableEnd) {
  Bits_Init(&st->Reader, data, static_cast<size_t>(length));
  st->End = st->Reader.End;
  if (readableEnd < st->Reader.End) st->Reader.End = readableEnd;
}

// Unread bits before the logical end (negative once reads ran past it).
inline int64_t MpaBitsLeft(const MpegAudioState* st) {
  return static_cast<int64_t>(st->End - st->Reader.Ptr) * 8 - st->Reader.Used;
}

inline bool MpaBitsPastEnd(const MpegAudioState* st) { return MpaBitsLeft(st) < 0; }

// A reader through a 64-bit window for the inner loops (Layer II samples,
// Layer III Huffman data): one refill gives at least 56 bits, enough for a
// Layer III pair with its linbits and signs (at most 19 + 2 x (13 + 1) bits),
// five count1 quadruples (10 bits each) or three Layer II samples (16 bits
// each). Bytes from end on read as zero, as through the engine's reader.
class MpaBitWindow {
 public:
  // Starts `bit` bits after base.
  MpaBitWindow(const uint8_t* base, const uint8_t* end, int64_t bit)
      : base_(base), ptr_(base + (bit >> 3)), end_(end) {
    Refill();
    Skip(static_cast<int>(bit & 7));
  }

  void Refill() {
    if (end_ - ptr_ >= 8) {
      uint64_t bytes = 0;
      for (int k = 0; k < 8; ++k) bytes = bytes << 8 | ptr_[k];  // one big-endian load
      window_ |= bytes >> count_;
      ptr_ += (63 - count_) >> 3;
      count_ |= 56;
    } else {
      for (; count_ <= 56; count_ += 8, ++ptr_) window_ |= uint64_t(ptr_ < end_ ? *ptr_ : 0) << (56 - count_);
    }
  }
  // The next n bits (1..32).
  uint32_t Peek(int n) const { return static_cast<uint32_t>(window_ >> (64 - n)); }
  void Skip(int n) {
    window_ <<= n;
    count_ -= n;
  }
  uint32_t Read(int n) {
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  // Bits consumed since base.
  int64_t Position() const { return static_cast<int64_t>(ptr_ - base_) * 8 - count_; }

 private:
  const uint8_t* base_;
  const uint8_t* ptr_;  // next byte to load
  const uint8_t* end_;
  uint64_t window_ = 0;  // next bits, oldest at the top
  int count_ = 0;        // valid bits in window_
};
