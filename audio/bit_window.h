// A most-significant-bit-first reader through a 64-bit window, for the
// inner loops of the audio decoders.
#pragma once

#include <cstdint>

// A reader through a 64-bit window for the inner loops of the audio
// decoders (MPEG audio, AAC spectral data): one refill gives at least 56
// bits. Bytes from end on read as zero, as through the shared BitReader.
class AudioBitWindow {
 public:
  // Starts `bit` bits after base.
  AudioBitWindow(const uint8_t* base, const uint8_t* end, int64_t bit)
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

// A pattern of at most 64 bits read as a window (Peek, Skip), counting the
// bits taken: the decoders lay out their one-look-up code tables by
// decoding every pattern of the look-up's width with it.
struct PatternWindow {
  uint64_t Bits;  // next bits at the top
  int Used = 0;
  uint32_t Peek(int n) const { return static_cast<uint32_t>(Bits >> (64 - n)); }
  void Skip(int n) {
    Bits <<= n;
    Used += n;
  }
};
