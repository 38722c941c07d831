// The MIDI reader's sound bank for tests: the file at a host path stands
// as the program's resource "ziza.tsf" while the object lives (no
// resource at all with an empty path).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/resource.h"
#include "tests/support/isolation.h"

namespace testsupport {

class ScopedMidiBank {
 public:
  explicit ScopedMidiBank(const std::string& hostPath) {
    if (!hostPath.empty()) {
      bytes_ = ReadFile(hostPath);
      resource_ = {"ziza.tsf", PLAT_RESOURCE_ID, reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()};
      item_ = &resource_;
      table_ = {&item_, 1};
    }
    PlatResource_Replace(&table_);
  }
  ~ScopedMidiBank() { PlatResource_Replace(nullptr); }
  ScopedMidiBank(const ScopedMidiBank&) = delete;
  ScopedMidiBank& operator=(const ScopedMidiBank&) = delete;

 private:
  std::string bytes_;
  PlatResource resource_{};
  const PlatResource* item_ = nullptr;
  PlatResourceTable table_{nullptr, 0};
};

// Energy of interleaved stereo 16-bit PCM per window of 4410 frames (100
// ms at 44100 Hz), and the same read from a reference's "window rms" lines.
inline std::vector<double> WindowRms(const std::string& pcm) {
  constexpr size_t kWindow = 4410 * 2;
  std::vector<double> out;
  const size_t samples = pcm.size() / 2;
  for (size_t w = 0; (w + 1) * kWindow <= samples; ++w) {
    double sum = 0;
    for (size_t i = w * kWindow; i < (w + 1) * kWindow; ++i) {
      int16_t v = 0;
      std::memcpy(&v, pcm.data() + 2 * i, 2);
      sum += static_cast<double>(v) * v;
    }
    out.push_back(std::sqrt(sum / kWindow));
  }
  return out;
}
inline std::vector<double> ReadEnvelope(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  size_t index = 0;
  double rms = 0;
  while (in >> index >> rms) out.push_back(rms);
  return out;
}

}  // namespace testsupport
