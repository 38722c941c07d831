// Whole-buffer MPEG audio decoding to interleaved 16-bit PCM, shared by the
// mpadec developer tool, the benchmark and the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/mpa_engine.h"

struct MpaPcm {
  std::vector<int16_t> Samples;  // interleaved
  int Channels = 0;
  int SampleRate = 0;
  int Frames = 0;
};

// 27-fraction-bit sample to 16 bits, rounded (halves up: bit 11 carries)
// and clipped.
inline int16_t MpaToPcm16(int32_t v) {
  const int32_t s = (v >> 12) + ((v >> 11) & 1);
  return static_cast<int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
}

// Length of an ID3v2 tag at the start of data (0 when there is none).
inline size_t MpaId3v2Length(const uint8_t* data, size_t size) {
  if (size < 10 || std::memcmp(data, "ID3", 3) != 0) return 0;
  if ((data[6] | data[7] | data[8] | data[9]) & 0x80) return 0;
  size_t n = size_t(data[6]) << 21 | size_t(data[7]) << 14 | size_t(data[8]) << 7 | data[9];
  n += (data[5] & 0x10) ? 20 : 10;
  return n <= size ? n : size;
}

// How frames whose channel count differs from the first one are written.
enum class MpaChannels {
  First,     // as the first frame (a single channel duplicated, else channel 0)
  PerFrame,  // each frame with its own channel count
};

// Decodes every frame of data and hands each frame's interleaved 16-bit PCM
// to sink(const int16_t* samples, size_t count); answers the first frame's
// channels and rate and the frame count (Samples stays empty). Like the
// player, it plays a VBR information frame at the start as the frame of
// silence it is.
template <typename Sink>
inline MpaPcm MpaDecodeFrames(const uint8_t* data, size_t size, MpaChannels layout, uint32_t cpuCaps, Sink&& sink) {
  MpaPcm out;
  // The engine's reader stays inside the given data; a copy keeps the
  // caller's buffer untouched.
  std::vector<uint8_t> buffer(data, data + size);
  MpegAudioState* st = new MpegAudioState;
  MpegAudio_Init(st, cpuCaps);
  std::vector<int32_t> scratch(MPA_SCRATCH_WORDS);
  std::vector<int16_t> frame(2 * MPA_MAX_SAMPLES);
  size_t pos = MpaId3v2Length(buffer.data(), buffer.size());
  for (;;) {
    const ErrorCode err = MpegAudio_DecodeFrame(st, buffer.data() + pos, static_cast<int32_t>(buffer.size() - pos),
                                                scratch.data());
    pos += static_cast<size_t>(st->Consumed);
    if (err != ERR_NONE) break;
    MpegAudio_Synthesize(st, scratch.data());
    if (out.Frames++ == 0) {
      out.Channels = st->Channels;
      out.SampleRate = st->SampleRate;
    }
    const int channels = layout == MpaChannels::PerFrame ? st->Channels : out.Channels;
    const int32_t* left = st->OutputPlanes[0];
    const int32_t* right = st->OutputPlanes[st->Channels > 1 ? 1 : 0];
    int16_t* to = frame.data();
    if (channels == 2) {
      for (int i = 0; i < st->Samples; ++i) to[2 * i] = MpaToPcm16(left[i]), to[2 * i + 1] = MpaToPcm16(right[i]);
    } else {
      for (int i = 0; i < st->Samples; ++i) to[i] = MpaToPcm16(left[i]);
    }
    sink(to, static_cast<size_t>(st->Samples) * channels);
  }
  delete st;
  return out;
}

// Decodes every frame of data into interleaved 16-bit PCM; the rate is that
// of the first frame.
inline MpaPcm MpaDecodeBuffer(const uint8_t* data, size_t size, MpaChannels layout = MpaChannels::First,
                              uint32_t cpuCaps = 0) {
  std::vector<int16_t> samples;
  MpaPcm out = MpaDecodeFrames(data, size, layout, cpuCaps,
                               [&](const int16_t* s, size_t n) { samples.insert(samples.end(), s, s + n); });
  out.Samples = std::move(samples);
  return out;
}
