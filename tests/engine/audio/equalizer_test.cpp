// The equalizer node between the test (as producer) and a recording
// consumer: word for word against the integer reference of
// tools/fixtures/eq_reference.py on every case of tests/data/engine/eq, and
// the behaviour its settings promise (a flat setting delays by one sample,
// gains beyond 18 dB act as 18 dB, a clipping passage is normalised and
// rises again, input it cannot take is refused).
#include "engine/audio/equalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/isolation.h"
#include "tests/support/pcm_sink.h"

namespace {

constexpr int32_t kRate = 44100;

std::vector<int32_t> Words(const std::string& bytes) {
  std::vector<int32_t> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// A tone of amplitude (of 32767) as interleaved 16-bit stereo.
std::vector<int16_t> Tone(double hz, int frames, double amplitude, int start = 0) {
  std::vector<int16_t> out;
  for (int i = start; i < start + frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * i / kRate)));
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

class EqualizerNode : public testsupport::CodecNodeTest<Equalizer> {
 protected:
  EqualizerNode() : CodecNodeTest(g_EqualizerClass, EQUALIZER_CLASS) {}

  // 16-bit interleaved PCM, or (q27) 32-bit Q27 planes.
  ErrorCode SetInput(int32_t channels, bool q27 = false) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = WAVE_FORMAT_PCM;
    f.Audio.SampleRate = kRate;
    f.Audio.Channels = channels;
    f.Audio.Bits = q27 ? 32 : 16;
    f.Audio.FracBits = q27 ? 27 : 15;
    f.Audio.Flags = q27 ? AF_PLANAR : 0;
    f.Audio.BlockAlign = channels * f.Audio.Bits / 8;
    return Node_Set(node(), CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f));
  }
  void Settings(int32_t volNorm, int32_t preAmp, const std::vector<int32_t>& bands) {
    ASSERT_EQ(Node_SetInt(node(), EQ_VOLNORM, volNorm), ERR_NONE);
    ASSERT_EQ(Node_SetInt(node(), EQ_PREAMP, preAmp), ERR_NONE);
    for (int k = 0; k < EQ_BANDS; ++k) ASSERT_EQ(Node_SetInt(node(), EQ_BAND1 + k, bands[k]), ERR_NONE);
  }
  ErrorCode Offer(const Packet& packet) {
    PacketProcessFn fn = nullptr;
    EXPECT_EQ(Node_Get(node(), CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)), ERR_NONE);
    const FlowState state{DROP_NONE, -1};
    return fn(node(), &packet, &state);
  }
  ErrorCode Offer16(const int16_t* samples, int32_t frames, int32_t channels) {
    Packet p{};
    p.Data[0] = const_cast<int16_t*>(samples);
    p.Length = frames * channels * 2;
    return Offer(p);
  }
  // The output planes of one packet, interleaved.
  std::vector<int32_t> Interleaved(const testsupport::SinkPacket& p) {
    std::vector<int32_t> out;
    std::vector<std::vector<int32_t>> planes;
    for (size_t c = 0; c < p.Planes.size(); ++c) planes.push_back(testsupport::PlaneOf<int32_t>(p, static_cast<int>(c)));
    for (size_t i = 0; !planes.empty() && i < planes[0].size(); ++i)
      for (const std::vector<int32_t>& plane : planes) out.push_back(plane[i]);
    return out;
  }
  // Plays a whole stereo signal in packets of frames; the output of each.
  std::vector<std::vector<int32_t>> Play(const std::vector<int16_t>& stereo, int32_t frames) {
    log_.Packets.clear();
    for (size_t at = 0; at < stereo.size(); at += 2 * static_cast<size_t>(frames)) {
      const auto n = static_cast<int32_t>(std::min<size_t>(frames, (stereo.size() - at) / 2));
      EXPECT_EQ(Offer16(stereo.data() + at, n, 2), ERR_NONE);
    }
    std::vector<std::vector<int32_t>> out;
    for (const testsupport::SinkPacket& p : log_.Packets) out.push_back(Interleaved(p));
    return out;
  }
  void Use() { ASSERT_EQ(Node_SetInt(node(), EQ_USE, 1), ERR_NONE); }
};

// Every case of the reference: settings, packet sizes and flushes as the
// case lists them; each packet's output equals the reference's, word for
// word.
TEST_F(EqualizerNode, EqualsTheIntegerReferenceWordForWord) {
  const std::string folder = testsupport::DataDir() + "/engine/eq/";
  std::istringstream cases(testsupport::ReadFile(folder + "cases.txt"));
  ASSERT_TRUE(cases.good());
  Use();
  std::string line, name, format;
  int32_t channels = 0, cursor = 0, packets = 0;
  size_t outAt = 0;
  std::string input;
  std::vector<int32_t> expected;
  int caseCount = 0;
  while (std::getline(cases, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "case") {
      words >> name >> format >> channels;
      SCOPED_TRACE(name);
      input = testsupport::ReadFile(folder + name + ".in");
      expected = Words(testsupport::ReadFile(folder + name + ".out"));
      ASSERT_FALSE(input.empty() || expected.empty());
      ASSERT_EQ(SetInput(channels, format == "q27"), ERR_NONE);
      ASSERT_EQ(sink_->Format.Audio.Channels, channels);
      cursor = 0;
      outAt = 0;
      log_.Packets.clear();
      ++caseCount;
    } else if (word == "set") {
      int32_t volNorm = 0, preAmp = 0;
      std::vector<int32_t> bands(EQ_BANDS);
      words >> volNorm >> preAmp;
      for (int32_t& b : bands) words >> b;
      Settings(volNorm, preAmp, bands);
    } else if (word == "flush") {
      ASSERT_EQ(Node_SendEvent(node(), FLOW_FLUSH), ERR_NONE);
    } else if (word == "packets") {
      SCOPED_TRACE(name);
      const int32_t used = channels;
      for (int32_t frames = 0; words >> frames; ++packets) {
        std::vector<int32_t> planes[MAXPLANES];
        Packet p{};
        if (format == "s16") {
          p.Data[0] = input.data() + static_cast<size_t>(cursor) * channels * 2;
          p.Length = frames * channels * 2;
        } else {
          const std::vector<int32_t> all = Words(input);
          for (int32_t c = 0; c < used; ++c) {
            for (int32_t i = 0; i < frames; ++i) planes[c].push_back(all[static_cast<size_t>(cursor + i) * channels + c]);
            p.Data[c] = planes[c].data();
          }
          p.Length = frames * 4;
        }
        p.RefTime = cursor;
        cursor += frames;
        ASSERT_EQ(Offer(p), ERR_NONE);
        ASSERT_FALSE(log_.Packets.empty());
        const testsupport::SinkPacket& got = log_.Packets.back();
        EXPECT_EQ(got.RefTime, p.RefTime);
        const std::vector<int32_t> words32 = Interleaved(got);
        ASSERT_EQ(words32.size(), static_cast<size_t>(frames * used)) << "packet " << packets;
        ASSERT_LE(outAt + words32.size(), expected.size());
        for (size_t i = 0; i < words32.size(); ++i)
          ASSERT_EQ(words32[i], expected[outAt + i]) << "packet " << packets << ", word " << i;
        outAt += words32.size();
      }
    } else if (word == "end") {
      SCOPED_TRACE(name);
      EXPECT_EQ(outAt, expected.size());
    }
  }
  EXPECT_EQ(caseCount, 6);
}

// All gains at 0 dB without normalisation: the input in Q27, one sample
// late, whatever the packet sizes.
TEST_F(EqualizerNode, FlatSettingsGiveTheInputOneSampleLate) {
  Use();
  ASSERT_EQ(SetInput(2), ERR_NONE);
  std::vector<int16_t> in;
  uint32_t seed = 7;
  for (int i = 0; i < 2 * 700; ++i) {
    seed = seed * 1664525u + 1013904223u;
    in.push_back(static_cast<int16_t>(seed >> 16));
  }
  std::vector<int32_t> out;
  for (const auto& packet : Play(in, 333)) out.insert(out.end(), packet.begin(), packet.end());
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  for (size_t i = 2; i < out.size(); ++i) ASSERT_EQ(out[i], int32_t{in[i - 2]} * 4096) << i;
}

// Gains beyond the table (20 dB, -20 dB) act as its ends (18, -18) for the
// bands and the pre-amplifier alike.
TEST_F(EqualizerNode, GainsBeyondEighteenDecibelsActAsEighteen) {
  Use();
  const std::vector<int16_t> in = Tone(1000, 2048, 0.05);
  struct Case {
    int32_t Beyond, Edge;
    bool PreAmp;
  };
  for (const Case& c : {Case{20, 18, false}, Case{-20, -18, false}, Case{20, 18, true}, Case{-20, -18, true}}) {
    SCOPED_TRACE(c.Beyond);
    std::vector<std::vector<int32_t>> runs;
    for (int32_t gain : {c.Beyond, c.Edge}) {
      ASSERT_EQ(SetInput(2), ERR_NONE);
      std::vector<int32_t> bands(EQ_BANDS, c.PreAmp ? 3 : gain);
      Settings(0, c.PreAmp ? gain : 0, bands);
      std::vector<int32_t> all;
      for (const auto& packet : Play(in, 512)) all.insert(all.end(), packet.begin(), packet.end());
      runs.push_back(all);
    }
    EXPECT_EQ(runs[0], runs[1]);
  }
}

// A passage that clips is at 15/16 of full scale within 32 samples and
// stays there; a quiet passage after it rises by 32/31 per packet while
// its peaks stay below 0.75, and nothing goes above unity.
TEST_F(EqualizerNode, NormalisationTamesClippingThenRisesPacketByPacket) {
  Use();
  ASSERT_EQ(SetInput(2), ERR_NONE);
  Settings(1, 12, std::vector<int32_t>(EQ_BANDS, 0));
  constexpr int32_t kFrames = 1152;
  constexpr double kFull = 1 << 27;
  std::vector<int16_t> in = Tone(1000, 4 * kFrames, 0.9);
  const std::vector<int16_t> quiet = Tone(1000, 12 * kFrames, 0.02, 4 * kFrames);
  in.insert(in.end(), quiet.begin(), quiet.end());
  const auto out = Play(in, kFrames);
  ASSERT_EQ(out.size(), 16u);
  auto peakOf = [](const std::vector<int32_t>& v, size_t from) {
    int64_t peak = 0;
    for (size_t i = from; i < v.size(); ++i) peak = std::max<int64_t>(peak, std::llabs(int64_t{v[i]}));
    return static_cast<double>(peak) / kFull;
  };
  EXPECT_GT(peakOf(out[0], 0), 1.0);  // the first samples before the ramp
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const double peak = peakOf(out[k], k == 0 ? 2 * 32 : 0);
    EXPECT_LE(peak, 15.0 / 16 + 0.005);
    EXPECT_GT(peak, 15.0 / 16 - 0.02);
  }
  double last = peakOf(out[5], 0);
  for (size_t k = 6; k < out.size(); ++k) {
    SCOPED_TRACE(k);
    const double peak = peakOf(out[k], 0);
    EXPECT_LT(peak, 0.75);
    EXPECT_NEAR(peak / last, 32.0 / 31, 0.01);
    last = peak;
  }
}

// More than four channels, or Use off: refused (the graph leaves the
// equalizer out); four channels give all four.
TEST_F(EqualizerNode, RefusesWhatItCannotTake) {
  struct Case {
    int32_t Use, Channels;
    ErrorCode Answer;
    int32_t OutChannels;
  };
  for (const Case& c : {Case{1, 6, ERR_INVALID_PARAM, 0}, Case{0, 2, ERR_INVALID_PARAM, 0}, Case{1, 4, ERR_NONE, 4},
                        Case{1, 1, ERR_NONE, 1}}) {
    SCOPED_TRACE(c.Channels);
    ASSERT_EQ(Node_SetInt(node(), EQ_USE, c.Use), ERR_NONE);
    EXPECT_EQ(SetInput(c.Channels), c.Answer);
    EXPECT_EQ(sink_->Format.Audio.Channels, c.OutChannels);
    if (c.Answer == ERR_NONE) {
      EXPECT_EQ(sink_->Format.Audio.Bits, 32);
      EXPECT_EQ(sink_->Format.Audio.FracBits, 27);
      EXPECT_EQ(sink_->Format.Audio.Flags, AF_PLANAR);
    }
  }
}

}  // namespace
