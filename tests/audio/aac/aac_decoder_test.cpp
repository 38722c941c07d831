// The AAC codec node between the test (as producer) and a recording
// consumer: a raw ADTS byte stream with junk before its first header and
// the same frames as framed access units with an AudioSpecificConfig, both
// against ffmpeg's decode (tools/fixtures/aac_node_fixtures.sh); the times
// it gives its frames; the refusal reported once per input format; a
// change of channel count held back for 16 frames, and input that is
// not kept while its frames are only dropped.
#include "audio/aac/aac_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/readers/raw_format.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/pcm_sink.h"

namespace {

std::string Fixture(const std::string& name) { return testsupport::ReadFile(testsupport::DataDir() + "/aac/" + name); }

// ffmpeg's decode, every frame from the first; skipFrames: frames left
// out at its start.
std::vector<double> Reference(const std::string& name, int channels, size_t skipFrames = 0) {
  const std::string bytes = Fixture(name);
  std::vector<float> f(bytes.size() / 4);
  std::memcpy(f.data(), bytes.data(), f.size() * 4);
  return std::vector<double>(f.begin() + std::min<size_t>(f.size(), skipFrames * 1024 * channels), f.end());
}

struct AccessUnit {
  std::vector<uint8_t> Data;
};

// The raw blocks of an ADTS stream (headers and CRC stripped) and the
// AudioSpecificConfig its first header describes.
std::vector<AccessUnit> SplitAdts(const std::string& s, std::vector<uint8_t>* config) {
  std::vector<AccessUnit> units;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  for (size_t pos = 0; pos + 7 <= s.size();) {
    const uint8_t* h = p + pos;
    const size_t length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
    const size_t header = (h[1] & 1) ? 7 : 9;
    if (h[0] != 0xFF || length < header || pos + length > s.size()) break;
    if (units.empty()) {
      const int object = (h[2] >> 6) + 1, rate = (h[2] >> 2) & 15, channels = ((h[2] & 1) << 2) | (h[3] >> 6);
      *config = {static_cast<uint8_t>(object << 3 | rate >> 1), static_cast<uint8_t>((rate & 1) << 7 | channels << 3)};
    }
    units.push_back({std::vector<uint8_t>(h + header, h + length)});
    pos += length;
  }
  return units;
}

class AacDecoderNode : public testsupport::CodecNodeTest<AacDecoder> {
 protected:
  AacDecoderNode() : CodecNodeTest(g_AacDecoderClasses, AAC_DECODER_CLASS) {}
  void SetUp() override {
    CodecNodeTest::SetUp();
    ctx()->ErrorHook = [](Context*, Node*, FourCC group, int32_t number, FmtArgs) {
      reports_.push_back({group, number});
    };
    reports_.clear();
  }

  // The stream a raw-audio reader publishes, or framed units with a
  // configuration.
  ErrorCode SetInput(const std::vector<uint8_t>& config, bool framed, int rate = 0, int channels = 0,
                     int32_t flags = 0) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = AAC_FORMAT_TAG;
    f.Audio.SampleRate = rate;
    f.Audio.Channels = channels;
    f.Audio.Flags = flags | (framed ? AF_FRAMED : 0);
    if (!config.empty()) {
      EXPECT_TRUE(Packet_FormatSetExtra(&f, static_cast<int32_t>(config.size())));
      std::memcpy(f.Extra, config.data(), config.size());
    }
    const ErrorCode e = Node_Set(node(), CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f));
    Packet_FormatClear(&f);
    return e;
  }
  ErrorCode Offer(const uint8_t* data, size_t length, Tick time) {
    PacketProcessFn fn = nullptr;
    EXPECT_EQ(Node_Get(node(), CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)), ERR_NONE);
    Packet packet{};
    packet.Data[0] = const_cast<uint8_t*>(data);
    packet.Length = static_cast<int32_t>(length);
    packet.RefTime = time;
    const FlowState state{DROP_NONE, 1000};
    return fn(node(), data ? &packet : nullptr, &state);
  }
  // A raw file's bytes in packets of 4096 as the raw-audio reader cuts
  // them (the first at time 0, the others untimed), then the end.
  void PlayBytes(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += RAW_AUDIO_PACKET) {
      const size_t n = std::min<size_t>(RAW_AUDIO_PACKET, bytes.size() - at);
      (void)Offer(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n, at == 0 ? 0 : TICK_NOT_SET);
    }
    for (int i = 0; i < 4; ++i) (void)Offer(nullptr, 0, TICK_NOT_SET);
  }

  static inline std::vector<std::pair<FourCC, int32_t>> reports_;
  // The planar 32-bit PCM delivered so far, interleaved at full scale 1.0,
  // and the packets' times.
  std::vector<double> Pcm() const {
    std::vector<double> out;
    for (const testsupport::SinkPacket& p : log_.Packets) {
      std::vector<std::vector<int32_t>> planes;
      for (size_t c = 0; c < p.Planes.size(); ++c) planes.push_back(testsupport::PlaneOf<int32_t>(p, c));
      for (size_t n = 0; !planes.empty() && n < planes[0].size(); ++n)
        for (const std::vector<int32_t>& plane : planes) out.push_back(plane[n] / 134217728.0);
    }
    return out;
  }
  std::vector<Tick> Times() const { return testsupport::TimesOf(log_); }
};

// A raw ADTS file with junk (and false sync words) before its first
// header decodes as ffmpeg decodes the clean stream, frame for frame; the
// byte rate is measured from the chain of headers.
TEST_F(AacDecoderNode, ByteStreamWithLeadingJunkMatchesReference) {
  const std::string clean = Fixture("node_stereo_22k.aac");
  for (const char* name : {"node_stereo_22k.aac", "node_junk.aac"}) {
    log_.Packets.clear();
    ASSERT_EQ(SetInput({}, false), ERR_NONE);
    PlayBytes(Fixture(name));
    EXPECT_EQ(sink_->Format.Audio.SampleRate, 22050) << name;
    ASSERT_EQ(sink_->Format.Audio.Channels, 2) << name;
    EXPECT_EQ(sink_->Format.Audio.FracBits, 27);
    EXPECT_EQ(sink_->Format.Audio.Flags, AF_PLANAR);
    const std::vector<double> ref = Reference("node_stereo_22k.f32", 2);
    const std::vector<double> pcm = Pcm();
    ASSERT_EQ(pcm.size(), ref.size()) << name;
    EXPECT_GE(pcmcompare::SnrDb(pcm, ref, ref.size()), 60.0) << name;
    // Near the stream's own average: bytes over its duration.
    const double frames = static_cast<double>(ref.size()) / 2 / 1024;
    const double average = clean.size() * 22050.0 / (frames * 1024);
    EXPECT_NEAR(codec_->Base.InFormat.ByteRate, average, average * 0.05) << name;
    ASSERT_FALSE(Times().empty());
    EXPECT_EQ(Times().front(), 0) << name;
  }
  EXPECT_TRUE(reports_.empty());
}

// Framed access units: every frame plays, the first one too, with its
// packet's time. Where the container says that the first unit only primes
// the decoder (AF_PRIMING), and after a flush in mid-stream, the first
// frame is held back and each frame carries the previous packet's time.
TEST_F(AacDecoderNode, FramedUnitsCarryTheirPacketsTimes) {
  std::vector<uint8_t> config;
  const std::vector<AccessUnit> units = SplitAdts(Fixture("node_stereo_22k.aac"), &config);
  ASSERT_GT(units.size(), 10u);
  auto timeOf = [](size_t i) { return static_cast<Tick>(i * 1024 * TICKSPERSEC / 22050); };
  for (const bool priming : {false, true}) {
    SCOPED_TRACE(priming);
    log_.Packets.clear();
    ASSERT_EQ(SetInput(config, true, 0, 0, priming ? AF_PRIMING : 0), ERR_NONE);
    EXPECT_EQ(sink_->Format.Audio.SampleRate, 22050);
    EXPECT_EQ(sink_->Format.Audio.Channels, 2);
    for (size_t i = 0; i < units.size(); ++i) (void)Offer(units[i].Data.data(), units[i].Data.size(), timeOf(i));
    const std::vector<double> ref = Reference("node_stereo_22k.f32", 2, priming ? 1 : 0);
    const std::vector<double> pcm = Pcm();
    ASSERT_EQ(pcm.size(), ref.size());
    EXPECT_GE(pcmcompare::SnrDb(pcm, ref, ref.size()), 60.0);
    const std::vector<Tick> times = Times();
    ASSERT_EQ(times.size(), priming ? units.size() - 1 : units.size());
    for (size_t i = 0; i < times.size(); ++i) ASSERT_EQ(times[i], timeOf(i)) << i;
  }

  ASSERT_EQ(Node_SendEvent(node(), FLOW_FLUSH), ERR_NONE);
  log_.Packets.clear();
  for (size_t i = 5; i < 9; ++i) (void)Offer(units[i].Data.data(), units[i].Data.size(), timeOf(i));
  EXPECT_EQ(Times(), (std::vector<Tick>{timeOf(5), timeOf(6), timeOf(7)}));
}

// A refused configuration is reported once per input format: again after
// a new input format, never for every packet. A configuration of another
// profile is refused by its name.
TEST_F(AacDecoderNode, RefusalIsReportedOncePerInputFormat) {
  const std::pair<FourCC, int32_t> refusal{AAC_DECODER_CLASS, AAC_ERR_UNSUPPORTED};
  const std::pair<FourCC, int32_t> profile{AAC_DECODER_CLASS, AAC_ERR_PROFILE};
  // Object types 5 (HE-AAC, SBR signalled explicitly) and 29 (HE-AAC v2)
  // in the configuration.
  EXPECT_EQ(SetInput({0x2B, 0x92, 0x08, 0x00}, true), ERR_NOT_SUPPORTED);
  EXPECT_EQ(reports_, (std::vector<std::pair<FourCC, int32_t>>{profile}));
  reports_.clear();
  EXPECT_EQ(SetInput({0xEB, 0x92, 0x08, 0x00}, true), ERR_NOT_SUPPORTED);
  EXPECT_EQ(reports_, (std::vector<std::pair<FourCC, int32_t>>{profile}));

  // A byte stream that is neither ADTS nor ADIF.
  reports_.clear();
  ASSERT_EQ(SetInput({}, false), ERR_NONE);
  const std::vector<uint8_t> zeros(AAC_CONFIG_BYTES, 0);
  EXPECT_EQ(Offer(zeros.data(), zeros.size(), 0), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Offer(zeros.data(), zeros.size(), TICK_NOT_SET), ERR_NOT_SUPPORTED);
  EXPECT_EQ(reports_.size(), 1u);
  ASSERT_EQ(SetInput({}, false), ERR_NONE);
  EXPECT_EQ(Offer(zeros.data(), zeros.size(), 0), ERR_NOT_SUPPORTED);
  EXPECT_EQ(reports_.size(), 2u);
  EXPECT_TRUE(Pcm().empty());
}

// Framed units without a configuration are raw blocks of the input
// format's rate and channels.
TEST_F(AacDecoderNode, FramedUnitsWithoutConfigurationUseTheInputFormat) {
  std::vector<uint8_t> config;
  const std::vector<AccessUnit> units = SplitAdts(Fixture("node_stereo_22k.aac"), &config);
  ASSERT_EQ(SetInput({}, true, 22050, 2), ERR_NONE);
  for (size_t i = 0; i < units.size(); ++i) (void)Offer(units[i].Data.data(), units[i].Data.size(), TICK_NOT_SET);
  const std::vector<double> ref = Reference("node_stereo_22k.f32", 2);
  const std::vector<double> pcm = Pcm();
  ASSERT_EQ(pcm.size(), ref.size());
  EXPECT_GE(pcmcompare::SnrDb(pcm, ref, ref.size()), 60.0);
}

// Whole ADTS frames (headers included) of a stream.
std::vector<std::string> AdtsFrames(const std::string& s) {
  std::vector<std::string> frames;
  for (size_t pos = 0; pos + 7 <= s.size();) {
    const auto* h = reinterpret_cast<const uint8_t*>(s.data()) + pos;
    const size_t length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
    if (h[0] != 0xFF || length < 7 || pos + length > s.size()) break;
    frames.push_back(s.substr(pos, length));
    pos += length;
  }
  return frames;
}

// A byte stream that turns from stereo to mono changes the output format
// only with the 17th mono frame; the 16 before it are dropped.
TEST_F(AacDecoderNode, ChannelChangeTakesEffectAfter17Frames) {
  const std::vector<std::string> stereo = AdtsFrames(Fixture("node_stereo_22k.aac"));
  const std::vector<std::string> mono = AdtsFrames(Fixture("node_mono_22k.aac"));
  ASSERT_GT(mono.size(), 17u);
  std::string stream;
  for (size_t i = 0; i < 20; ++i) stream += stereo[i];
  for (const std::string& f : mono) stream += f;
  ASSERT_EQ(SetInput({}, false), ERR_NONE);
  const int formats = log_.Formats;
  PlayBytes(stream);
  EXPECT_EQ(sink_->Format.Audio.Channels, 1);
  EXPECT_EQ(log_.Formats, formats + 2);  // stereo from the stream's header, then mono
  // 20 stereo frames, then the mono ones from the 17th on.
  EXPECT_EQ(Pcm().size(), 20u * 1024 * 2 + (mono.size() - 16) * 1024);
}

// Frames of two channel counts in turn are mostly dropped as lone frames
// of another format; the input buffer still never holds more than its
// limit and the packet that arrives.
TEST_F(AacDecoderNode, InputStaysBoundedWhileFramesAreDropped) {
  const std::vector<std::string> stereo = AdtsFrames(Fixture("node_stereo_22k.aac"));
  const std::vector<std::string> mono = AdtsFrames(Fixture("node_mono_22k.aac"));
  std::string stream;
  for (int round = 0; round < 12; ++round)
    for (size_t i = 0; i < std::min(stereo.size(), mono.size()); ++i) stream += stereo[i] + mono[i];
  ASSERT_GT(stream.size(), static_cast<size_t>(3 * AAC_INPUT_LIMIT));
  ASSERT_EQ(SetInput({}, false), ERR_NONE);
  size_t most = 0;
  for (size_t at = 0; at < stream.size(); at += RAW_AUDIO_PACKET) {
    const size_t n = std::min<size_t>(RAW_AUDIO_PACKET, stream.size() - at);
    (void)Offer(reinterpret_cast<const uint8_t*>(stream.data()) + at, n, TICK_NOT_SET);
    most = std::max(most, static_cast<size_t>(codec_->InputBuffer.Write - codec_->InputBuffer.Read));
  }
  EXPECT_LE(most, static_cast<size_t>(AAC_INPUT_LIMIT + RAW_AUDIO_PACKET));
  EXPECT_FALSE(Pcm().empty());
}

// The byte rate of an ADTS chain, and where the chain may be trusted to
// start: a false sync word in junk does not hide the stream after it.
TEST(AacAdtsByteRate, ChainDecidesStartAndRate) {
  const std::string junk = Fixture("node_junk.aac"), clean = Fixture("node_stereo_22k.aac");
  const auto* j = reinterpret_cast<const uint8_t*>(junk.data());
  int32_t start = 0;
  EXPECT_GT(Aac_AdtsByteRate(j, AAC_CONFIG_BYTES, &start), 0);
  EXPECT_EQ(start, static_cast<int32_t>(junk.size() - clean.size()));
  // A lone header whose chain reaches nowhere gives a rate but no start.
  std::vector<uint8_t> lone(64, 0);
  const uint8_t header[7] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};  // 16 bytes long
  std::memcpy(lone.data(), header, 7);
  EXPECT_GT(Aac_AdtsByteRate(lone.data(), 64, &start), 0);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(Aac_AdtsByteRate(lone.data() + 1, 63, &start), 0);
}

}  // namespace
