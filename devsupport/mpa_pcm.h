// MPEG audio decoding to interleaved 16-bit PCM, shared by the mpadec
// developer tool, the benchmark and the tests: whole buffers, or streams fed
// piece by piece (as a file is read), with the same frame handling.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/mpa/mpa_engine.h"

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

// Length of an ID3v2 tag whose 10-byte header starts data (0 when there is
// none); the tag may be longer than the bytes given.
inline size_t MpaId3v2Length(const uint8_t* data, size_t size) {
  if (size < 10 || std::memcmp(data, "ID3", 3) != 0) return 0;
  if ((data[6] | data[7] | data[8] | data[9]) & 0x80) return 0;
  const size_t n = size_t(data[6]) << 21 | size_t(data[7]) << 14 | size_t(data[8]) << 7 | data[9];
  return n + ((data[5] & 0x10) ? 20 : 10);
}

// How frames whose channel count differs from the first one are written.
enum class MpaChannels {
  First,     // as the first frame (a single channel duplicated, else channel 0)
  PerFrame,  // each frame with its own channel count
};

// Decodes a stream handed over in pieces. Each Decode call decodes every
// complete frame of the bytes given and answers how many of them were used;
// the caller keeps the rest and hands it over again, followed by more bytes.
// Like the player, it plays a VBR information frame at the start as the
// frame of silence it is. Info holds the first frame's channels and rate and
// the frame count (its Samples stay empty).
class MpaPcmDecoder {
 public:
  explicit MpaPcmDecoder(MpaChannels layout = MpaChannels::First, uint32_t cpuCaps = 0)
      : engine_(std::make_unique<MpegAudioState>()), scratch_(MPA_SCRATCH_WORDS), frame_(2 * MPA_MAX_SAMPLES),
        layout_(layout) {
    MpegAudio_Init(engine_.get(), cpuCaps);
  }

  const MpegAudioState& Engine() const { return *engine_; }
  const MpaPcm& Info() const { return info_; }

  // sink(const int16_t* samples, size_t count) receives each frame's
  // interleaved PCM.
  template <typename Sink>
  size_t Decode(const uint8_t* data, size_t size, Sink&& sink) {
    size_t pos = 0;
    if (first_) {
      // An ID3v2 tag can only be recognised from its whole 10-byte header.
      if (size < 10) return 0;
      first_ = false;
      skip_ = MpaId3v2Length(data, size);
    }
    if (skip_) {
      pos = skip_ < size ? skip_ : size;
      skip_ -= pos;
      if (skip_) return pos;
    }
    MpegAudioState* st = engine_.get();
    for (;;) {
      const size_t left = size - pos;
      const int32_t length = left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
      const ErrorCode err = MpegAudio_DecodeFrame(st, data + pos, length, scratch_.data());
      pos += static_cast<size_t>(st->Consumed);
      if (err != ERR_NONE) return pos;
      MpegAudio_Synthesize(st, scratch_.data());
      if (info_.Frames++ == 0) {
        info_.Channels = st->Channels;
        info_.SampleRate = st->SampleRate;
      }
      const int channels = layout_ == MpaChannels::PerFrame ? st->Channels : info_.Channels;
      const int32_t* left0 = st->OutputPlanes[0];
      const int32_t* right = st->OutputPlanes[st->Channels > 1 ? 1 : 0];
      int16_t* to = frame_.data();
      if (channels == 2) {
        for (int i = 0; i < st->Samples; ++i) to[2 * i] = MpaToPcm16(left0[i]), to[2 * i + 1] = MpaToPcm16(right[i]);
      } else {
        for (int i = 0; i < st->Samples; ++i) to[i] = MpaToPcm16(left0[i]);
      }
      sink(static_cast<const int16_t*>(to), static_cast<size_t>(st->Samples) * channels);
    }
  }

  // Reads the whole file through a buffer of a few frames' size, handing
  // each frame's PCM to sink. False when reading failed.
  template <typename Sink>
  bool DecodeFile(std::FILE* in, Sink&& sink) {
    std::vector<uint8_t> buffer(1 << 16);
    size_t begin = 0, end = 0;
    for (;;) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
      if (end == buffer.size()) buffer.resize(2 * buffer.size());
      const size_t got = std::fread(buffer.data() + end, 1, buffer.size() - end, in);
      end += got;
      begin += Decode(buffer.data(), end, sink);
      if (got == 0) return !std::ferror(in);
    }
  }

 private:
  std::unique_ptr<MpegAudioState> engine_;
  std::vector<int32_t> scratch_;
  std::vector<int16_t> frame_;
  MpaChannels layout_;
  MpaPcm info_;
  bool first_ = true;
  size_t skip_ = 0;
};

// Decodes every frame of data into interleaved 16-bit PCM; the rate is that
// of the first frame.
inline MpaPcm MpaDecodeBuffer(const uint8_t* data, size_t size, MpaChannels layout = MpaChannels::First,
                              uint32_t cpuCaps = 0) {
  MpaPcmDecoder decoder(layout, cpuCaps);
  std::vector<int16_t> samples;
  decoder.Decode(data, size, [&](const int16_t* s, size_t n) { samples.insert(samples.end(), s, s + n); });
  MpaPcm out = decoder.Info();
  out.Samples = std::move(samples);
  return out;
}
