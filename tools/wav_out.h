// 16-bit PCM WAV output shared by the decoding developer tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline void WavOut_Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
inline void WavOut_Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}

// 16-bit samples as little-endian bytes appended to out.
inline void WavOut_PutSamples(std::string& out, const int16_t* samples, size_t count) {
  const size_t at = out.size();
  out.resize(at + 2 * count);
  uint8_t* to = reinterpret_cast<uint8_t*>(out.data() + at);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t v = static_cast<uint16_t>(samples[i]);
    to[2 * i] = static_cast<uint8_t>(v);
    to[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

// The 44-byte header of a 16-bit PCM WAV file holding dataBytes of samples.
inline void WavOut_Header(std::string& out, uint16_t channels, uint32_t rate, uint32_t dataBytes) {
  out += "RIFF";
  WavOut_Put32(out, 36 + dataBytes);
  out += "WAVEfmt ";
  WavOut_Put32(out, 16);
  WavOut_Put16(out, 1);
  WavOut_Put16(out, channels);
  WavOut_Put32(out, rate);
  WavOut_Put32(out, rate * channels * 2);
  WavOut_Put16(out, static_cast<uint16_t>(channels * 2));
  WavOut_Put16(out, 16);
  out += "data";
  WavOut_Put32(out, dataBytes);
}
