// The 44-byte header of a PCM or IEEE-float WAV file, shared by the
// developer tools that write decoded audio.
#pragma once

#include <cstdint>
#include <cstring>

inline void WavPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WavPut16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// formatTag 1 (integer PCM) or 3 (IEEE float); bits per sample 16 or 32.
inline void WavHeader(uint8_t* h, int formatTag, int channels, int rate, int bits, uint32_t dataBytes) {
  const uint32_t blockAlign = static_cast<uint32_t>(channels * bits / 8);
  std::memcpy(h, "RIFF", 4);
  WavPut32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  WavPut32(h + 16, 16);
  WavPut16(h + 20, static_cast<uint16_t>(formatTag));
  WavPut16(h + 22, static_cast<uint16_t>(channels));
  WavPut32(h + 24, static_cast<uint32_t>(rate));
  WavPut32(h + 28, static_cast<uint32_t>(rate) * blockAlign);
  WavPut16(h + 32, static_cast<uint16_t>(blockAlign));
  WavPut16(h + 34, static_cast<uint16_t>(bits));
  std::memcpy(h + 36, "data", 4);
  WavPut32(h + 40, dataBytes);
}
