// The WMA codec node between the test (as producer) and a recording
// consumer: formats it takes and refuses, the PCM it delivers against the
// engine's own decode (the tail of the last frame included once the stream
// ends), a consumer that refuses packets, flushes, times, and its rank.
#include "audio/wma/wma_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/isolation.h"
#include "tests/support/pcm_sink.h"
#include "devsupport/wma_file.h"

namespace {

WmaFile Load(const std::string& name) {
  const std::string bytes = testsupport::ReadFile(testsupport::DataDir() + "/wma/" + name);
  WmaFile file;
  std::string error;
  EXPECT_TRUE(WmaFile_Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &file, &error)) << error;
  return file;
}

// The stream's PacketFormat as a reader would describe it: the wave format
// with its extra bytes.
PacketFormat FormatOf(const WmaStreamFormat& s, int extraLength) {
  PacketFormat f{};
  f.Type = PACKET_AUDIO;
  f.ByteRate = static_cast<int32_t>(s.ByteRate);
  f.Audio.FormatTag = s.FormatTag;
  f.Audio.Channels = s.Channels;
  f.Audio.SampleRate = static_cast<int32_t>(s.SampleRate);
  f.Audio.BlockAlign = s.BlockAlign;
  f.Audio.Bits = s.BitsPerSample;
  if (extraLength > 0 && Packet_FormatSetExtra(&f, extraLength)) {
    auto* x = static_cast<uint8_t*>(f.Extra);
    const int at = s.FormatTag == 0x0160 ? 2 : s.FormatTag == 0x0161 ? 4 : 14;
    if (at + 1 < extraLength) {
      x[at] = static_cast<uint8_t>(s.DecodeFlags);
      x[at + 1] = static_cast<uint8_t>(s.DecodeFlags >> 8);
    }
  }
  return f;
}

class WmaDecoderNode : public testsupport::CodecNodeTest<WmaDecoder> {
 protected:
  WmaDecoderNode() : CodecNodeTest(g_WmaDecoderClasses, WMA_DECODER_CLASS) {}
  // Sets the input format and frees the caller's record.
  ErrorCode SetInput(PacketFormat f) {
    const ErrorCode e = Node_Set(node(), CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f));
    Packet_FormatClear(&f);
    return e;
  }
  ErrorCode Offer(const WmaPacket* p, Tick time) {
    PacketProcessFn fn = nullptr;
    EXPECT_EQ(Node_Get(node(), CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)), ERR_NONE);
    Packet packet{};
    if (p) {
      packet.Data[0] = const_cast<uint8_t*>(p->Data.data());
      packet.Length = static_cast<int32_t>(p->Data.size());
    }
    packet.RefTime = time;
    const FlowState state{DROP_NONE, 1000};
    return fn(node(), p ? &packet : nullptr, &state);
  }
  // Offers every packet (again while answered ERR_BUFFER_FULL), then ends
  // the stream.
  void Play(const WmaFile& file, bool end = true) {
    for (size_t i = 0; i < file.Packets.size(); ++i) {
      const Tick time = i == 0 ? 0 : TICK_NOT_SET;
      for (int tries = 0; Offer(&file.Packets[i], time) == ERR_BUFFER_FULL; ++tries) ASSERT_LT(tries, 100);
    }
    if (end)
      for (int i = 0; i < 3; ++i) (void)Offer(nullptr, TICK_NOT_SET);
  }

  // The 16-bit interleaved PCM and the times delivered so far.
  std::vector<int16_t> Samples() const { return testsupport::Concatenated<int16_t>(log_); }
  std::vector<Tick> Times() const { return testsupport::TimesOf(log_); }
};

TEST_F(WmaDecoderNode, DeliversTheEngineDecodeWithTheTail) {
  for (const char* name : {"v2_44k_stereo.wma", "syn_v2_blocks.wav"}) {
    log_.Packets.clear();
    const WmaFile file = Load(name);
    ASSERT_EQ(SetInput(FormatOf(file.Format, file.Format.FormatTag == 0x0160 ? 4 : 10)), ERR_NONE) << name;
    EXPECT_EQ(sink_->Format.Type, PACKET_AUDIO);
    EXPECT_EQ(sink_->Format.Audio.FormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(sink_->Format.Audio.Bits, 16);
    EXPECT_EQ(sink_->Format.Audio.Channels, file.Format.Channels);
    EXPECT_EQ(codec_->FrameBytes, 2 * file.Format.Channels);
    const int ends = log_.Ends;
    Play(file);
    // Every sample the engine makes with the end signalled, in order.
    const WmaDecoded expected = WmaFile_Decode(file, 0, true);
    const std::vector<int16_t> samples = Samples();
    EXPECT_TRUE(samples == expected.Samples) << name << ": " << samples.size() << " vs " << expected.Samples.size();
    // The end reaches the consumer once the tail is out.
    EXPECT_GT(log_.Ends, ends) << name;
    // Output times run on from the first packet's time.
    const std::vector<Tick> times = Times();
    ASSERT_FALSE(times.empty());
    EXPECT_GE(times.front(), 0);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << name;
  }
}

// A consumer that refuses now and then loses nothing: the refused output
// is offered again before the next packet is decoded.
TEST_F(WmaDecoderNode, RefusedOutputIsDeliveredLater) {
  const WmaFile file = Load("v2_22k_mono.wma");
  ASSERT_EQ(SetInput(FormatOf(file.Format, 10)), ERR_NONE);
  for (int i = 0; i < 40; ++i) log_.Answers.push_back(i % 3 == 0 ? ERR_BUFFER_FULL : ERR_NONE);
  Play(file);
  EXPECT_TRUE(Samples() == WmaFile_Decode(file, 0, true).Samples);
}

// Decoding without a pipeline (SCDC): one output per Send. A packet sent
// while the engine still holds decoded samples is taken all the same, so
// nothing is lost; Send without a packet ends the stream and drains it.
TEST_F(WmaDecoderNode, SynchronousSendLosesNothing) {
  const WmaFile file = Load("syn_v2_superframes.wav");
  PacketFormat f = FormatOf(file.Format, 10);
  ASSERT_EQ(SingleCodec_Vmt(node())->Open(node(), &f), ERR_NONE);
  Packet_FormatClear(&f);
  std::vector<int16_t> out;
  auto receive = [&]() {
    const Packet* p = nullptr;
    const PacketFormat* format = nullptr;
    if (SingleCodec_Vmt(node())->Receive(node(), &p, &format) != ERR_NONE) return false;
    const auto* bytes = static_cast<const uint8_t*>(p->Data[0]);
    for (int32_t i = 0; i + 1 < p->Length; i += 2) out.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
    return true;
  };
  for (const WmaPacket& wp : file.Packets) {
    Packet p{};
    p.Data[0] = const_cast<uint8_t*>(wp.Data.data());
    p.Length = static_cast<int32_t>(wp.Data.size());
    p.RefTime = TICK_NOT_SET;
    const ErrorCode e = SingleCodec_Vmt(node())->Send(node(), &p);
    ASSERT_TRUE(e == ERR_NONE || e == ERR_NEED_MORE_DATA) << e;
    receive();
  }
  for (int i = 0; i < 1000 && SingleCodec_Vmt(node())->Send(node(), nullptr) == ERR_NONE; ++i) ASSERT_TRUE(receive());
  const std::vector<int16_t> expected = WmaFile_Decode(file, 0, true).Samples;
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

// A flush (seek) drops what the engine holds; the packets after it decode
// from their first whole frame on.
TEST_F(WmaDecoderNode, FlushStartsAgain) {
  const WmaFile file = Load("v2_22k_mono.wma");
  ASSERT_EQ(SetInput(FormatOf(file.Format, 10)), ERR_NONE);
  WmaFile half = file;
  half.Packets.erase(half.Packets.begin(), half.Packets.begin() + static_cast<long>(file.Packets.size() / 2));
  for (size_t i = 0; i < file.Packets.size() / 2; ++i) ASSERT_NE(Offer(&file.Packets[i], TICK_NOT_SET), ERR_BUFFER_FULL);
  ASSERT_EQ(Node_SendEvent(node(), FLOW_FLUSH), ERR_NONE);
  EXPECT_EQ(codec_->Status, WMA_STATUS_NEED_INPUT);
  log_.Packets.clear();
  Play(half);
  EXPECT_TRUE(Samples() == WmaFile_Decode(half, 0, true).Samples);
}

// The professional, lossless and voice variants, other tags, short extra
// data and more than two channels are refused, so that the player tries
// the next codec class.
TEST_F(WmaDecoderNode, RefusesWhatTheEngineDoesNotDecode) {
  const WmaStreamFormat base = {0x0161, 2, 44100, 16000, 743, 16, 0, 0x0001};
  struct Case {
    uint16_t Tag;
    uint16_t Channels;
    int Extra;
  };
  for (const Case& c : {Case{0x0162, 2, 18}, Case{0x0163, 2, 18}, Case{0x000A, 1, 10}, Case{0x0161, 2, 9},
                        Case{0x0160, 2, 3}, Case{0x0161, 3, 10}, Case{0x0161, 2, 0}}) {
    WmaStreamFormat s = base;
    s.FormatTag = c.Tag;
    s.Channels = c.Channels;
    EXPECT_EQ(SetInput(FormatOf(s, c.Extra)), ERR_NOT_SUPPORTED)
        << std::hex << c.Tag << " channels " << c.Channels << " extra " << c.Extra;
  }
  // Mono gives 2 bytes per sample frame, stereo 4.
  for (uint16_t channels : {1, 2}) {
    WmaStreamFormat s = base;
    s.Channels = channels;
    EXPECT_EQ(SetInput(FormatOf(s, 10)), ERR_NONE);
    EXPECT_EQ(codec_->FrameBytes, 2 * channels);
  }
}

// The built-in decoder ranks with the default priority (stored as its
// distance from it), above the bridge to the system's decoder objects.
TEST_F(WmaDecoderNode, RanksWithTheDefaultPriority) {
  EXPECT_EQ(Class_GetPriority(Class_Find(ctx(), WMA_DECODER_CLASS)), 0);
}

TEST(WmaDecoderTimes, TicksAndHundredNanoseconds) {
  EXPECT_EQ(Wma_TickToTime(0), 0);
  EXPECT_EQ(Wma_TickToTime(16384), 10000000);
  EXPECT_EQ(Wma_TickToTime(1), 610);  // 610.35 rounded
  EXPECT_EQ(Wma_TimeToTick(10000000), 16384);
  EXPECT_EQ(Wma_TimeToTick(610), 1);
  EXPECT_EQ(Wma_TimeToTick(INT64_C(1) << 62), Wma_TimeToTick(INT64_C(0x7FFFFFFF) * 10000000 / 16384));
  for (Tick t : {1, 100, 16383, 123456, 0x7FFFFFF}) EXPECT_EQ(Wma_TimeToTick(Wma_TickToTime(t)), t);
}

}  // namespace
