// Shared by the tests of the speech and ADPCM codec nodes: the fixture
// files of tests/data/speech, the sample data of a WAV or AIFF-C file, and
// a codec node fed by the test and recorded by the PCM sink.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/isolation.h"
#include "tests/support/pcm_sink.h"

namespace speechtest {

inline std::string Fixture(const std::string& name) {
  return testsupport::ReadFile(testsupport::DataDir() + "/speech/" + name);
}

inline std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// What a reader gives of a WAV file: the format chunk's fields and the data
// chunk; of an AIFF-C file only the SSND chunk's sample data.
struct SampleData {
  int Tag = 0, Channels = 0, Rate = 0, ByteRate = 0, BlockAlign = 0, Bits = 0;
  std::string Data;
};

inline uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
inline uint32_t Be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

inline SampleData ReadWav(const std::string& file) {
  SampleData w;
  for (size_t at = 12; at + 8 <= file.size();) {
    const std::string id = file.substr(at, 4);
    const uint32_t size = Le(file, at + 4, 4);
    if (id == "fmt ") {
      w.Tag = static_cast<int>(Le(file, at + 8, 2));
      w.Channels = static_cast<int>(Le(file, at + 10, 2));
      w.Rate = static_cast<int>(Le(file, at + 12, 4));
      w.ByteRate = static_cast<int>(Le(file, at + 16, 4));
      w.BlockAlign = static_cast<int>(Le(file, at + 20, 2));
      w.Bits = static_cast<int>(Le(file, at + 22, 2));
    } else if (id == "data") {
      w.Data = file.substr(at + 8, size);
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

inline std::string AiffSoundData(const std::string& file) {
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = Be32(file, at + 4);
    if (file.compare(at, 4, "SSND") == 0) return file.substr(at + 16 + Be32(file, at + 8), size - 8);
    at += 8 + size + (size & 1);
  }
  return {};
}

// The packets of an Ogg file's first logical stream, in order.
inline std::vector<std::string> OggPackets(const std::string& file) {
  std::vector<std::string> packets;
  std::string current;
  uint32_t serial = 0;
  for (size_t at = 0; at + 27 <= file.size() && file.compare(at, 4, "OggS") == 0;) {
    const size_t segments = static_cast<uint8_t>(file[at + 26]);
    size_t body = at + 27 + segments;
    if (packets.empty() && current.empty() && at == 0) serial = Le(file, at + 14, 4);
    const bool ours = Le(file, at + 14, 4) == serial;
    for (size_t i = 0; i < segments && body <= file.size(); ++i) {
      const size_t lacing = static_cast<uint8_t>(file[at + 27 + i]);
      if (ours) current.append(file, body, lacing);
      body += lacing;
      if (ours && lacing < 255) packets.push_back(std::move(current)), current.clear();
    }
    at = body;
  }
  return packets;
}

template <typename Record>
class SpeechNodeTest : public testsupport::CodecNodeTest<Record> {
 protected:
  using Base = testsupport::CodecNodeTest<Record>;
  SpeechNodeTest(const MetaEntry* classes, FourCC id) : Base(classes, id) {}

  ErrorCode SetInput(int tag, int channels, int rate, int blockAlign = 0, int bits = 0, int byteRate = 0,
                     const std::string& extra = {}) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.ByteRate = byteRate;
    f.Audio.FormatTag = tag;
    f.Audio.Channels = channels;
    f.Audio.SampleRate = rate;
    f.Audio.BlockAlign = blockAlign;
    f.Audio.Bits = bits;
    if (!extra.empty()) {
      EXPECT_TRUE(Packet_FormatSetExtra(&f, static_cast<int32_t>(extra.size())));
      std::memcpy(f.Extra, extra.data(), extra.size());
    }
    const ErrorCode e = Node_Set(this->node(), CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f));
    Packet_FormatClear(&f);
    return e;
  }
  ErrorCode SetWavInput(const SampleData& w) {
    return SetInput(w.Tag, w.Channels, w.Rate, w.BlockAlign, w.Bits, w.ByteRate);
  }
  // Offers one packet (NULL data: the end of the stream).
  ErrorCode Offer(const void* data, size_t length, Tick time) {
    PacketProcessFn fn = nullptr;
    EXPECT_EQ(Node_Get(this->node(), CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)), ERR_NONE);
    Packet packet{};
    packet.Data[0] = const_cast<void*>(data);
    packet.Length = static_cast<int32_t>(length);
    packet.RefTime = time;
    const FlowState state{DROP_NONE, 1000};
    return fn(this->node(), data ? &packet : nullptr, &state);
  }
  // The data in packets of packetBytes (the first at time 0, the others
  // untimed), then the end of the stream.
  void Play(const std::string& data, size_t packetBytes) {
    for (size_t at = 0; at < data.size(); at += packetBytes)
      (void)Offer(data.data() + at, std::min(packetBytes, data.size() - at), at == 0 ? 0 : TICK_NOT_SET);
    (void)Offer(nullptr, 0, TICK_NOT_SET);
  }
  std::vector<int16_t> Output() const { return testsupport::Concatenated<int16_t>(this->log_); }
};

// The largest difference between two sample sequences over their common
// length.
inline int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// The index of the first sample where two sequences differ (-1: none over
// their common length).
inline long FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

}  // namespace speechtest
