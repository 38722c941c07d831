/*
 * Picks the PCM format a wave device is asked for and steps down from it after each refusal.
 * WaveFormat_Choose builds the first format; WaveFormat_NextFallback then changes that same record
 * one step at a time, so earlier changes stay in force. The step counter lives with the caller,
 * and nothing is kept here between calls. BlockAlign and ByteRate are worked out again after each
 * change, because the buffer and queue sizes are computed from such values.
 */
#include "engine/output/wave_format.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The entries lie far more than 30 Hz apart, so at most one can match: 11020 becomes 11025, while
// 48000 passes through.
constexpr int32_t kStandardRates[] = {8000, 11025, 16000, 22050, 44100};
constexpr int32_t kSnapHz = 15;
constexpr int32_t kFallbackSteps = 5;

// A rate within 15 Hz of a standard one becomes that one.
int32_t SnapRate(int32_t rate) {
  for (int32_t standard : kStandardRates)
    if (std::abs(rate - standard) <= kSnapHz) return standard;
  return rate;
}

// Eight bits or fewer are unsigned; the binary point sits below the sign.
void SetBits(AudioFormat* a, int32_t bits) {
  a->Bits = bits;
  a->FracBits = bits - 1;
  if (bits <= 8) a->Flags |= AF_UNSIGNED;
  else a->Flags &= ~AF_UNSIGNED;
}

void CompleteSizes(PacketFormat* f) {
  AudioFormat* a = &f->Audio;
  a->BlockAlign = a->Bits / 8 * a->Channels;
  f->ByteRate = a->BlockAlign * a->SampleRate;
}

// Applies fallback step (0..4) to a; false when it changes nothing. A
// device that cannot take every channel of a wider source gets the two of
// its down-mix before anything else changes.
bool ApplyFallback(AudioFormat* a, int32_t step, WaveRules rules) {
  switch (step) {
    case 0:
      if (a->Channels <= 2) return false;
      a->Channels = 2;
      a->ChannelMask = 0x3;
      return true;
    case 1: {
      const int32_t above = rules == WaveRules::Base ? 36000 : 35000;
      if (a->SampleRate <= above || a->SampleRate == 44100) return false;
      a->SampleRate = 44100;
      return true;
    }
    case 2:
      // Any other rate goes to 22050, so a low one such as 8000 is raised.
      if (a->SampleRate == 22050) return false;
      a->SampleRate = 22050;
      return true;
    case 3:
      if (a->Channels == 1) return false;
      a->Channels = 1;
      a->ChannelMask = 0x4;
      return true;
    default:
      if (a->Bits == 8) return false;
      SetBits(a, 8);
      return true;
  }
}

}  // namespace

PacketFormat WaveFormat_Choose(const AudioFormat& input, int32_t quality, int32_t stereo, WaveRules rules) {
  PacketFormat f{};
  f.Type = PACKET_AUDIO;
  AudioFormat* a = &f.Audio;
  a->FormatTag = WAVE_FORMAT_PCM;
  a->Channels = input.Channels;
  a->SampleRate = rules == WaveRules::Base ? SnapRate(input.SampleRate) : input.SampleRate;
  a->ChannelMask = input.ChannelMask;
  // The mode comes before the quality, which may force one channel afterwards: a left-only choice
  // at low quality keeps its flag.
  switch (stereo) {
    case WAVE_STEREO_SWAPPED: a->Flags = AF_SWAPPED_CHANNELS; break;
    case WAVE_STEREO_MONO: a->Channels = 1; break;
    case WAVE_STEREO_LEFT: a->Channels = 1, a->Flags = AF_LEFT_ONLY; break;
    case WAVE_STEREO_RIGHT: a->Channels = 1, a->Flags = AF_RIGHT_ONLY; break;
    default: break;
  }
  const bool keepNarrow = rules == WaveRules::Base && input.Bits <= 8;
  int32_t bits;
  switch (quality) {
    case WAVE_QUALITY_LOW:
      bits = 8;
      a->Channels = 1;
      a->SampleRate = 22050;
      break;
    case WAVE_QUALITY_MEDIUM:
      bits = keepNarrow ? 8 : 16;
      a->SampleRate = a->SampleRate < 44100 ? 22050 : 44100;
      break;
    default:
      bits = keepNarrow ? 8 : 16;
      break;
  }
  SetBits(a, bits);
  CompleteSizes(&f);
  return f;
}

bool WaveFormat_NextFallback(PacketFormat* format, int32_t* step, WaveRules rules) {
  while (*step < kFallbackSteps) {
    AudioFormat tried = format->Audio;
    // The counter moves on even when a step changes nothing, so each step is tried once. 48000 Hz
    // stereo at 16 bits goes to 44100, 22050, one channel, then 8 bits.
    if (ApplyFallback(&tried, (*step)++, rules)) {
      format->Audio = tried;
      CompleteSizes(format);
      return true;
    }
  }
  return false;
}

int32_t WaveFormat_BufferSize(int32_t byteRate, int32_t blockAlign, bool smallQueue) {
  int32_t size = smallQueue ? 512 : 1024;
  // A byte rate of 176400 is above all five limits, so 1024 doubles to 32768.
  for (int32_t limit : {8192, 16384, 32768, 65536, 131072})
    if (limit < byteRate) size *= 2;
  if (blockAlign > 0) size = std::max(size - size % blockAlign, blockAlign);
  return size;
}

int32_t WaveFormat_MaxBuffers(int32_t byteRate, int32_t bufferSize, bool longQueue, bool lowDelay, Tick preload) {
  int64_t queue = longQueue ? 0x8000 : 0x4000;
  queue = lowDelay ? 0 : std::min<int64_t>(queue, std::max<Tick>(preload, 0));
  // At 176400 bytes a second, 0x4000 ticks of queue and 32768-byte buffers give 5 buffers.
  const int64_t buffers = bufferSize > 0 ? queue * byteRate / (int64_t{bufferSize} * TICKSPERSEC) : 0;
  return static_cast<int32_t>(std::clamp<int64_t>(buffers, 4, INT32_MAX));
}
