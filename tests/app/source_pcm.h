// Comparing what the test audio device played (16-bit samples) with the
// source PCM a lossless fixture was encoded from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace sourcepcm {

// Little-endian samples of 8 (unsigned), 16 or 24 bits as 16-bit values:
// 8-bit ones moved up, 24-bit ones by their two upper bytes.
inline std::vector<int> As16(const std::string& bytes, int bits) {
  std::vector<int> out;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bits == 8) {
    for (size_t i = 0; i < bytes.size(); ++i) out.push_back((b[i] - 128) * 256);
  } else if (bits == 16) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
  } else {
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) out.push_back(static_cast<int16_t>(b[i + 1] | b[i + 2] << 8));
  }
  return out;
}

// Samples (all channels counted) of the wave output's fade-in at the start:
// 0x8000 / (0x50000 / (rate x channels)).
inline size_t FadeSamples(int rate, int channels) {
  const size_t step = 0x50000 / static_cast<size_t>(rate * channels);
  return (0x8000 + step - 1) / step;
}

// The largest difference between played and reference after the fade-in,
// over what was played.
inline int WorstAfterFade(const std::vector<int>& played, const std::vector<int>& reference, int rate, int channels) {
  int worst = 0;
  const size_t end = std::min(played.size(), reference.size());
  for (size_t i = FadeSamples(rate, channels); i < end; ++i)
    worst = std::max(worst, std::abs(played[i] - reference[i]));
  return worst;
}

}  // namespace sourcepcm
