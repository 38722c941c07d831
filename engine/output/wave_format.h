// Device formats of the wave outputs: the PCM format a wave-out device is
// opened in for an input format, the fallbacks tried while the device
// refuses it, and the sizes of the device buffers and of the device queue.
// Shared by the wave output WAVE and the wave-output base WAVO, whose rules
// differ a little (WaveRules).
#pragma once

#include <cstdint>

#include "engine/graph/packet.h"

// Output quality (AOUT_QUALITY).
inline constexpr int32_t WAVE_QUALITY_LOW = 0;     // 8-bit mono at 22050 Hz
inline constexpr int32_t WAVE_QUALITY_MEDIUM = 1;  // 16-bit at 22050 Hz below 44100 Hz input, else 44100 Hz
inline constexpr int32_t WAVE_QUALITY_HIGH = 2;    // 16-bit at the input rate

// Channel mode (AOUT_STEREO).
inline constexpr int32_t WAVE_STEREO_SOURCE = 0;   // as the source
inline constexpr int32_t WAVE_STEREO_SWAPPED = 1;  // left and right exchanged
inline constexpr int32_t WAVE_STEREO_MONO = 2;     // both channels mixed into one
inline constexpr int32_t WAVE_STEREO_LEFT = 3;     // mono from the left channel
inline constexpr int32_t WAVE_STEREO_RIGHT = 4;    // mono from the right channel

enum class WaveRules {
  Output,  // WAVE: 16 bits at quality 1 and 2; first fallback 44100 Hz above 35000 Hz
  Base,    // WAVO: rates within 15 Hz of a standard rate snap to it; inputs of 8 bits or
           // fewer stay 8-bit at quality 1 and 2; first fallback 44100 Hz above 36000 Hz
};

// The PCM device format (tag 1, interleaved, 8-bit unsigned or 16-bit
// signed, BlockAlign and ByteRate filled) for a PCM input with channels and
// rate, under quality and the channel mode.
PacketFormat WaveFormat_Choose(const AudioFormat& input, int32_t quality, int32_t stereo, WaveRules rules);

// The next format to try after the device refused *format. One change per
// attempt, in this order, skipping changes that change nothing: 44100 Hz
// (only above 35000 Hz, or 36000 Hz under the base rules), 22050 Hz, one
// channel, 8 bits. *step starts at 0 and records the changes made. False
// when no change is left (*format then unchanged).
bool WaveFormat_NextFallback(PacketFormat* format, int32_t* step, WaveRules rules);

// Bytes of one device buffer: 512 for a small queue (no preload or low
// delay), else 1024, doubled for each of 8192, 16384, 32768, 65536 and
// 131072 below the byte rate; cut to whole sample frames of blockAlign.
int32_t WaveFormat_BufferSize(int32_t byteRate, int32_t blockAlign, bool smallQueue);

// Buffers the device queue may hold: the queue length (0x8000 ticks with a
// long queue, else 0x4000; 0 with low delay, else at most preload) in
// buffers of bufferSize bytes at byteRate, at least 4.
int32_t WaveFormat_MaxBuffers(int32_t byteRate, int32_t bufferSize, bool longQueue, bool lowDelay, Tick preload);
