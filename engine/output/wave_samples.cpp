#include "engine/output/wave_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Visits each sample of an 8-bit unsigned or 16-bit signed buffer as a
// signed value; fn answers the new value, which is stored limited to the
// sample's range. fn may end the walk early by answering false from more().
template <typename Fn, typename More>
void ForEachSample(void* samples, int32_t bytes, int32_t bits, Fn&& fn, More&& more) {
  auto* p = static_cast<uint8_t*>(samples);
  if (bits == 8) {
    for (int32_t i = 0; i < bytes && more(); ++i)
      p[i] = static_cast<uint8_t>(std::clamp<int64_t>(fn(p[i] - 128), -128, 127) + 128);
  } else {
    for (int32_t i = 0; i + 1 < bytes && more(); i += 2) {
      int16_t s;
      std::memcpy(&s, p + i, 2);
      s = static_cast<int16_t>(std::clamp<int64_t>(fn(s), -32768, 32767));
      std::memcpy(p + i, &s, 2);
    }
  }
}

bool Handled(const AudioFormat* format) { return format && (format->Bits == 8 || format->Bits == 16); }

}  // namespace

int32_t Wave_Gain(int32_t volume, int32_t preamp) {
  const int64_t b = std::clamp<int64_t>(int64_t{volume} + preamp, -40, 1000);
  const double gain = std::pow(10.0, (static_cast<double>(b) + 25) / 51.9);
  return static_cast<int32_t>(std::clamp(gain, 3.0, 65535.0));
}

void Wave_ApplyVolume(int32_t factor, void* samples, int32_t bytes, const AudioFormat* format) {
  if (!samples || !Handled(format)) return;
  ForEachSample(samples, bytes, format->Bits, [factor](int64_t s) { return factor * s / 256; }, [] { return true; });
}

int32_t Wave_FadeIn(int32_t position, void* samples, int32_t bytes, const AudioFormat* format) {
  if (position >= WAVE_FADE_END) return position;
  if (!samples || !Handled(format)) return WAVE_FADE_END;
  const int64_t perSecond = int64_t{format->SampleRate} * format->Channels;
  const int32_t step = static_cast<int32_t>(std::max<int64_t>(perSecond > 0 ? 0x50000 / perSecond : 1, 1));
  ForEachSample(
      samples, bytes, format->Bits,
      [&](int64_t s) {
        const int64_t v = s * position >> 15;
        position = std::min(position + step, WAVE_FADE_END);
        return v;
      },
      [&] { return position < WAVE_FADE_END; });
  return position;
}
