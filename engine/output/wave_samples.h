// Sample helpers of the wave output, working in place on device-format
// samples (8-bit unsigned or 16-bit signed little-endian, interleaved):
// software volume, the fade-in after a start, and the gain that volume and
// pre-amplification give.
#pragma once

#include <cstdint>

#include "engine/graph/packet.h"

inline constexpr int32_t WAVE_GAIN_UNITY = 256;  // 8.8 fixed point
inline constexpr int32_t WAVE_FADE_END = 0x8000;  // fade position of full level

// Gain 8.8 for volume (0..100) plus pre-amplification: b = volume +
// preamp, at least -40; 10^((b + 25) / 51.9) truncated, between 3 and
// 0xFFFF. Volume 100 with no pre-amplification is unity (256).
int32_t Wave_Gain(int32_t volume, int32_t preamp);

// Scales samples by factor / 256: 8-bit samples around 128 limited to
// 0..255, 16-bit ones limited to -32768..32767; other sizes are left alone.
void Wave_ApplyVolume(int32_t factor, void* samples, int32_t bytes, const AudioFormat* format);

// Fades samples in from position (0..WAVE_FADE_END): each sample is
// multiplied by position / 32768 (8-bit ones around 128), and position
// grows by 0x50000 / (rate x channels), at least 1, per sample until it
// reaches WAVE_FADE_END, so the ramp lasts about a tenth of a second.
// Answers the new position; other sample sizes end the fade at once.
int32_t Wave_FadeIn(int32_t position, void* samples, int32_t bytes, const AudioFormat* format);
