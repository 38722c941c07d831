// The source PCM a lossless fixture was encoded from, as the 16-bit values
// the test audio device plays (compared with pcmcompare's helpers).
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace sourcepcm
