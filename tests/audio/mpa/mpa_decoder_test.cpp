// The MPEG audio codec node between the test (as producer) and a recording
// consumer: its PCM against ffmpeg's float decoder, output times after a
// flush, a stream that turns mono, one that changes its sample rate, and
// input that holds no frame.
#include "audio/mpa/mpa_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/isolation.h"
#include "tests/support/pcm_sink.h"

namespace {

std::string Fixture(const std::string& name) {
  return testsupport::ReadFile(testsupport::DataDir() + "/mpeg-audio/file/" + name);
}

// Start offsets of the MPEG-1 Layer III frames of a file without tags.
std::vector<size_t> FrameStarts(const std::string& data) {
  static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kRates[4] = {44100, 48000, 32000, 0};
  std::vector<size_t> starts;
  size_t at = 0;
  if (data.compare(0, 3, "ID3") == 0)
    at = 10 + (size_t(data[6] & 0x7F) << 21 | size_t(data[7] & 0x7F) << 14 | size_t(data[8] & 0x7F) << 7 | size_t(data[9] & 0x7F));
  while (at + 4 <= data.size()) {
    const auto* h = reinterpret_cast<const uint8_t*>(data.data() + at);
    const int kbps = kKbps[h[2] >> 4], rate = kRates[h[2] >> 2 & 3];
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA || !kbps || !rate) break;
    starts.push_back(at);
    at += static_cast<size_t>(144000 * kbps / rate + (h[2] >> 1 & 1));
  }
  return starts;
}

class MpaDecoderNode : public testsupport::CodecNodeTest<MpegAudioDecoder> {
 protected:
  MpaDecoderNode() : CodecNodeTest(g_MpegAudioClasses, MPA_DECODER_CLASS) {}

  // The input as a reader describes it.
  ErrorCode SetInput(int32_t tag, int32_t rate, int32_t channels, int32_t byteRate) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.ByteRate = byteRate;
    f.Audio.FormatTag = tag;
    f.Audio.SampleRate = rate;
    f.Audio.Channels = channels;
    return Node_Set(node(), CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f));
  }
  ErrorCode Offer(const std::string& data, size_t from, size_t to, Tick time) {
    PacketProcessFn fn = nullptr;
    EXPECT_EQ(Node_Get(node(), CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)), ERR_NONE);
    Packet packet{};
    packet.Data[0] = const_cast<char*>(data.data() + from);
    packet.Length = static_cast<int32_t>(to - from);
    packet.RefTime = time;
    const FlowState state{DROP_NONE, -1};
    return fn(node(), &packet, &state);
  }
  // The whole data in packets of 4096 bytes, the first at time 0; each is
  // taken (ERR_NEED_MORE_DATA when it completed no frame).
  void Play(const std::string& data) {
    for (size_t at = 0; at < data.size(); at += 4096) {
      const ErrorCode e = Offer(data, at, std::min(data.size(), at + 4096), at == 0 ? 0 : TICK_NOT_SET);
      ASSERT_TRUE(e == ERR_NONE || e == ERR_NEED_MORE_DATA) << e;
    }
  }
};

// The PCM, rounded to 16 bits, is within the engine's bound against
// ffmpeg's float decoder (the compliance test's limited accuracy: RMS below
// 16/sqrt(12) LSB), frame for frame; the planar 32-bit format says so.
TEST_F(MpaDecoderNode, PcmWithinTheAccuracyBoundOfTheReference) {
  const std::string mp3 = Fixture("cbr.mp3"), ref = Fixture("cbr.s16");
  ASSERT_EQ(SetInput(0x55, 44100, 1, 8000), ERR_NONE);
  EXPECT_EQ(sink_->Format.Audio.FormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(sink_->Format.Audio.Bits, 32);
  EXPECT_EQ(sink_->Format.Audio.FracBits, 27);
  EXPECT_EQ(sink_->Format.Audio.Flags, AF_PLANAR);
  EXPECT_EQ(sink_->Format.Audio.Channels, 1);
  Play(mp3);
  const std::vector<int32_t> pcm = testsupport::Concatenated<int32_t>(log_);
  const size_t refCount = ref.size() / 2;
  ASSERT_EQ(pcm.size(), refCount);
  double sum = 0;
  int peak = 0;
  const size_t n = std::min(pcm.size(), refCount);
  for (size_t i = 0; i < n; ++i) {
    const long ours = std::clamp<long>(std::lround(pcm[i] / 4096.0), -32768, 32767);
    const auto theirs = static_cast<int16_t>(uint8_t(ref[2 * i]) | uint8_t(ref[2 * i + 1]) << 8);
    const long d = ours - theirs;
    sum += double(d) * d;
    peak = std::max(peak, static_cast<int>(std::labs(d)));
  }
  EXPECT_LT(std::sqrt(sum / n), 16 / std::sqrt(12.0));
  EXPECT_LE(peak, 16);
  EXPECT_EQ(log_.Packets.front().RefTime, 0);
  for (size_t i = 1; i < log_.Packets.size(); ++i) EXPECT_EQ(log_.Packets[i].RefTime, TICK_NOT_SET) << i;
}

// After a flush the first frame is decoded and thrown away; the next one,
// begun in the earlier packet, gets the later packet's time moved back by
// the bytes that were buffered before it (64 kbit/s: 8000 bytes a second).
TEST_F(MpaDecoderNode, AfterAFlushTheFirstFrameIsDroppedAndTheNextTimedBack) {
  const std::string mp3 = Fixture("cbr.mp3");
  const std::vector<size_t> frames = FrameStarts(mp3);
  ASSERT_GT(frames.size(), 10u);
  ASSERT_EQ(SetInput(0x55, 44100, 1, 8000), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(node(), FLOW_FLUSH), ERR_NONE);
  // Frames 5 and half of 6: frame 5 is skipped, 6 is incomplete.
  const size_t half = (frames[6] + frames[7]) / 2;
  EXPECT_EQ(Offer(mp3, frames[5], half, 1000), ERR_NEED_MORE_DATA);
  EXPECT_TRUE(log_.Packets.empty());
  const Tick later = 5000;
  EXPECT_EQ(Offer(mp3, half, frames[10], later), ERR_NONE);
  ASSERT_GE(log_.Packets.size(), 2u);
  const int64_t ahead = static_cast<int64_t>(half - frames[6]);
  const Tick back = static_cast<Tick>(((1 << 26) / 8000 * ahead) >> 12);
  EXPECT_NEAR(back, ahead * TICKSPERSEC / 8000.0, 1.0);
  EXPECT_EQ(log_.Packets[0].RefTime, later - back);
  EXPECT_EQ(log_.Packets[1].RefTime, TICK_NOT_SET);
}

// switch.mp3: stereo 44.1 kHz, mono 44.1 kHz, stereo 32 kHz (frame counts
// in references.txt). Mono frames keep the stereo output with two equal
// planes; the rate change reaches the output only at the 17th frame of the
// new rate, the 16 before it are dropped.
TEST_F(MpaDecoderNode, MonoKeepsStereoAndARateChangeWaitsSeventeenFrames) {
  std::ifstream refs(testsupport::DataDir() + "/mpeg-audio/file/references.txt");
  int a = 0, b = 0, c = 0;
  for (std::string line; std::getline(refs, line);) {
    std::istringstream fields(line);
    std::string kind, file;
    if (fields >> kind >> file && kind == "parts") fields >> a >> b >> c;
  }
  ASSERT_GT(a, 0);
  ASSERT_GT(c, 17);
  ASSERT_EQ(SetInput(0x55, 44100, 2, 8000), ERR_NONE);
  const int formats = log_.Formats;
  Play(Fixture("switch.mp3"));
  ASSERT_EQ(log_.Packets.size(), static_cast<size_t>(a + b + c - 16));
  for (int i = 0; i < a + b; ++i) {
    const testsupport::SinkPacket& d = log_.Packets[static_cast<size_t>(i)];
    EXPECT_EQ(d.SampleRate, 44100) << i;
    ASSERT_EQ(d.Channels, 2) << i;
    if (i >= a) {
      EXPECT_TRUE(d.Planes[0] == d.Planes[1]) << "mono frame " << i;
    }
  }
  EXPECT_FALSE(log_.Packets[0].Planes[0] == log_.Packets[0].Planes[1]);
  for (size_t i = static_cast<size_t>(a + b); i < log_.Packets.size(); ++i) {
    EXPECT_EQ(log_.Packets[i].SampleRate, 32000) << i;
    EXPECT_EQ(log_.Packets[i].Channels, 2) << i;
  }
  EXPECT_EQ(log_.Formats, formats + 1);
  EXPECT_EQ(codec_->Base.InFormat.Audio.SampleRate, 32000);
}

// Input without a frame keeps only its last 4 KiB once it passes the cap,
// and a frame behind the junk still decodes.
TEST_F(MpaDecoderNode, JunkInputIsCappedAndFramesAfterItDecode) {
  ASSERT_EQ(SetInput(0x55, 44100, 1, 8000), ERR_NONE);
  // 0xFF 0xFB 0xFF ...: candidate headers with a forbidden rate, and zeros.
  std::string junk(3 * MPA_INPUT_LIMIT, '\0');
  for (size_t i = 0; i < junk.size(); i += 3) junk[i] = '\xFF';
  for (size_t at = 0; at < junk.size(); at += 4096) (void)Offer(junk, at, at + 4096, TICK_NOT_SET);
  EXPECT_LE(codec_->InputBuffer.Write - codec_->InputBuffer.Read, MPA_INPUT_LIMIT);
  EXPECT_TRUE(log_.Packets.empty());
  Play(Fixture("cbr.mp3"));
  EXPECT_GT(log_.Packets.size(), 30u);
}

}  // namespace
