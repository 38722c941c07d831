// The codec nodes over the speech libraries between the test (as producer)
// and a recording consumer: GSM 06.10 frames and WAV49 blocks against
// ffmpeg's libgsm decode, AMR-NB and AMR-WB files against opencore-amr's
// own decode (tools/fixtures/speech_fixtures.sh), cut into packets that
// split frames; the file magic skipped; a flush that drops half a frame.

#include <gtest/gtest.h>

#include <algorithm>

#include "audio/speech/amr.h"
#include "audio/speech/gsm.h"
#include "audio/speech/speex.h"
#include "audio/vorbis.h"
#include "tests/audio/speech/speech_node.h"
#include "tests/support/target_libraries.h"

namespace {

using speechtest::Fixture;
using speechtest::Samples;

struct LibraryCase {
  const MetaEntry* Classes;
  FourCC Class;
  const char* File;
  const char* Reference;
  int Tag;
  int Rate;
};

// Any codec node record (only its codec head is used).
struct AnyCodec {
  Codec Base;
};

class LibraryNode : public speechtest::SpeechNodeTest<AnyCodec>, public testing::WithParamInterface<LibraryCase> {
 protected:
  LibraryNode() : SpeechNodeTest(GetParam().Classes, GetParam().Class) {}
};

TEST_P(LibraryNode, DecodesAsTheLibrarysOwnReference) {
  const LibraryCase& c = GetParam();
  std::string data = Fixture(c.File);
  if (data.compare(0, 4, "RIFF") == 0) data = speechtest::ReadWav(data).Data;
  ASSERT_EQ(SetInput(c.Tag, 1, c.Rate), ERR_NONE);
  EXPECT_EQ(sink_->Format.Audio.SampleRate, c.Rate);
  EXPECT_EQ(sink_->Format.Audio.Channels, 1);
  EXPECT_EQ(sink_->Format.Audio.Bits, 16);
  // Packets of 100 bytes: most frames are split between two.
  Play(data, 100);
  const std::vector<int16_t> out = Output();
  std::vector<int16_t> ref = Samples(Fixture(c.Reference));
  EXPECT_EQ(out, ref) << "first difference at sample " << speechtest::FirstDifference(out, ref);
  ASSERT_FALSE(log_.Packets.empty());
  EXPECT_EQ(log_.Packets[0].RefTime, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LibraryNode,
    testing::Values(LibraryCase{g_GsmDecoderClasses, GSM_DECODER_CLASS, "gsm.gsm", "gsm.s16", 0x10031, 8000},
                    LibraryCase{g_GsmDecoderClasses, GSM_MS_DECODER_CLASS, "gsm_ms.wav", "gsm_ms.s16", 0x31, 8000},
                    LibraryCase{g_AmrDecoderClasses, AMR_NB_DECODER_CLASS, "nb.amr", "nb.s16", 0x57, 8000},
                    LibraryCase{g_AmrDecoderClasses, AMR_WB_DECODER_CLASS, "wb.awb", "wb.s16", 0x58, 16000}),
    [](const auto& info) {
      std::string name = info.param.File;
      for (char& ch : name)
        if (ch == '.') ch = '_';
      return name;
    });

class GsmNode : public speechtest::SpeechNodeTest<GsmDecoder> {
 protected:
  GsmNode() : SpeechNodeTest(g_GsmDecoderClasses, GSM_MS_DECODER_CLASS) {}
};

// A WAV49 block of 65 bytes gives 320 samples; the byte rate is the
// block's; a flush forgets a partial block.
TEST_F(GsmNode, Wav49BlockGives320Samples) {
  const std::string data = speechtest::ReadWav(Fixture("gsm_ms.wav")).Data;
  ASSERT_EQ(SetInput(0x31, 1, 8000), ERR_NONE);
  EXPECT_EQ(codec_->Base.InFormat.ByteRate, 8000 * 65 / 320);
  EXPECT_EQ(Offer(data.data(), 64, 0), ERR_NEED_MORE_DATA);
  ASSERT_EQ(Offer(data.data() + 64, 1, TICK_NOT_SET), ERR_NONE);
  ASSERT_EQ(log_.Packets.size(), 1u);
  EXPECT_EQ(log_.Packets[0].Planes[0].size(), 640u);
  EXPECT_EQ(Offer(data.data() + 65, 30, TICK_NOT_SET), ERR_NEED_MORE_DATA);
  ASSERT_EQ(Node_SendEvent(node(), FLOW_FLUSH), ERR_NONE);
  EXPECT_EQ(Offer(data.data() + 65, 64, TICK_NOT_SET), ERR_NEED_MORE_DATA);
}

class AmrNode : public speechtest::SpeechNodeTest<AmrDecoder> {
 protected:
  AmrNode() : SpeechNodeTest(g_AmrDecoderClasses, AMR_NB_DECODER_CLASS) {}
};

// A buffer that starts with the magic and a 13-byte frame of type 0 gives
// one output of 320 bytes; the magic alone is not taken for a frame.
TEST_F(AmrNode, SkipsTheMagicBeforeTheFirstFrame) {
  ASSERT_EQ(SetInput(0x57, 0, 0), ERR_NONE);
  EXPECT_EQ(sink_->Format.Audio.SampleRate, 8000);
  const std::string file = Fixture("nb.amr");
  ASSERT_EQ(Amr_FrameType(static_cast<uint8_t>(file[6])), 0);
  EXPECT_EQ(Offer(file.data(), 6, 0), ERR_NEED_MORE_DATA);
  ASSERT_EQ(Offer(file.data() + 6, 13, TICK_NOT_SET), ERR_NONE);
  ASSERT_EQ(log_.Packets.size(), 1u);
  EXPECT_EQ(log_.Packets[0].Planes[0].size(), 320u);
  EXPECT_EQ(speechtest::FirstDifference(Output(), Samples(Fixture("nb.s16"))), -1);
}

class SpeexNode : public speechtest::SpeechNodeTest<SpeexDecoder> {
 protected:
  SpeexNode() : SpeechNodeTest(g_SpeexDecoderClasses, SPEEX_DECODER_CLASS) {}
  void SetUp() override {
    SpeechNodeTest::SetUp();
    packets_ = speechtest::OggPackets(Fixture("speex.spx"));
    ASSERT_GT(packets_.size(), 10u);
    header_ = packets_[0];
    ASSERT_EQ(header_.size(), static_cast<size_t>(SPEEX_HEADER_BYTES));
  }
  // The stream's packets after its header and comment packets, the first
  // at time 0 when timed is set, the others untimed.
  void PlayFrom(size_t first, bool timed) {
    for (size_t i = first; i < packets_.size(); ++i)
      (void)Offer(packets_[i].data(), packets_[i].size(), timed && i == first ? 0 : TICK_NOT_SET);
  }
  std::string WithHeaderWord(size_t offset, uint32_t value) const {
    std::string h = header_;
    for (int i = 0; i < 4; ++i) h[offset + i] = static_cast<char>(value >> (8 * i));
    return h;
  }
  std::vector<std::string> packets_;
  std::string header_;
};

// The squared error of a against b over the samples both have, and b's power.
double ErrorPower(const std::vector<int16_t>& a, const std::vector<int16_t>& b, double* power) {
  double error = 0;
  *power = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const double x = a[i], y = b[i];
    error += (x - y) * (x - y);
    *power += y * y;
  }
  return error;
}

// speexdec leaves out the decoder's look-ahead at the start: past it the
// output is the same, sample for sample (close, with a fixed-point library:
// its error power 30 dB below the signal's).
TEST_F(SpeexNode, DecodesAsSpeexdecAfterTheLookahead) {
  ASSERT_EQ(SetInput(0xCD00, 1, 16000, 0, 0, 0, header_), ERR_NONE);
  EXPECT_EQ(sink_->Format.Audio.SampleRate, 16000);
  EXPECT_EQ(sink_->Format.Audio.Channels, 1);
  EXPECT_EQ(sink_->Format.Audio.Bits, 16);  // full-scale samples
  PlayFrom(2, true);
  const std::vector<int16_t> out = Output();
  const std::vector<int16_t> ref = Samples(Fixture("speex.s16"));
  // speexdec also ends at the stream's last granule position.
  ASSERT_GT(out.size(), ref.size() / 2);
  size_t lookahead = 0;
  double best = -1;
  for (; lookahead < 320; ++lookahead) {
    const std::vector<int16_t> shifted(out.begin() + static_cast<long>(lookahead), out.end());
    if (!testsupport::kTargetLibrariesDiffer) {
      if (speechtest::FirstDifference(shifted, ref) < 0) break;
      continue;
    }
    double power = 0;
    const double error = ErrorPower(shifted, ref, &power);
    if (speechtest::MaxDifference(shifted, ref) <= testsupport::kSpeexLargestDifference && error * 1000 <= power) break;
    best = best < 0 ? error : std::min(best, error);
  }
  ASSERT_LT(lookahead, 320u) << "least error power " << best;
  EXPECT_GE(out.size() - lookahead, ref.size());
}

// Header packets the header announces are skipped; after a flush four
// frames are dropped unless a packet at time 0 comes.
TEST_F(SpeexNode, SkipsExtraHeadersAndDropsFramesAfterAFlush) {
  constexpr size_t kExtraHeaders = 68;
  ASSERT_EQ(SetInput(0xCD00, 1, 16000, 0, 0, 0, WithHeaderWord(kExtraHeaders, 2)), ERR_NONE);
  EXPECT_EQ(Offer(packets_[2].data(), packets_[2].size(), 0), ERR_NEED_MORE_DATA);
  EXPECT_EQ(Offer(packets_[3].data(), packets_[3].size(), TICK_NOT_SET), ERR_NEED_MORE_DATA);
  EXPECT_TRUE(log_.Packets.empty());
  ASSERT_EQ(Offer(packets_[4].data(), packets_[4].size(), 0), ERR_NONE);
  EXPECT_EQ(log_.Packets.size(), 1u);

  ASSERT_EQ(Node_SendEvent(node(), FLOW_FLUSH), ERR_NONE);
  log_.Packets.clear();
  for (size_t i = 5; i < 9; ++i) EXPECT_EQ(Offer(packets_[i].data(), packets_[i].size(), 500), ERR_NEED_MORE_DATA);
  EXPECT_TRUE(log_.Packets.empty());
  ASSERT_EQ(Offer(packets_[9].data(), packets_[9].size(), 600), ERR_NONE);
  ASSERT_EQ(log_.Packets.size(), 1u);
  EXPECT_EQ(log_.Packets[0].RefTime, 600);

  ASSERT_EQ(Node_SendEvent(node(), FLOW_FLUSH), ERR_NONE);
  log_.Packets.clear();
  ASSERT_EQ(Offer(packets_[10].data(), packets_[10].size(), 0), ERR_NONE);
  EXPECT_EQ(log_.Packets.size(), 1u);
}

// Extra data that is not a whole Speex header, or a header of a mode or
// version the library does not have, is refused.
TEST_F(SpeexNode, RefusesForeignHeaders) {
  constexpr size_t kVersionId = 28, kMode = 40, kBitstreamVersion = 44;
  const std::string cases[] = {
      header_.substr(0, 40),                 // too short
      "Vorbis!!" + header_.substr(8),        // not a Speex header
      WithHeaderWord(kMode, 3),              // no such mode
      WithHeaderWord(kVersionId, 2),         // a later version
      WithHeaderWord(kBitstreamVersion, 9),  // another bit stream
  };
  for (const std::string& extra : cases) {
    EXPECT_EQ(SetInput(0xCD00, 1, 16000, 0, 0, 0, extra), ERR_NOT_SUPPORTED);
  }
  // Without a header one is made for the rate (wide band at 16 kHz).
  ASSERT_EQ(SetInput(0xCD00, 1, 16000), ERR_NONE);
  EXPECT_EQ(codec_->FrameSize, 320);
}

class VorbisNode : public speechtest::SpeechNodeTest<VorbisDecoder> {
 protected:
  VorbisNode() : SpeechNodeTest(g_VorbisDecoderClasses, VORBIS_DECODER_CLASS) {}
  void SetUp() override {
    SpeechNodeTest::SetUp();
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
    packets_ = speechtest::OggPackets(Fixture("vorbis.ogg"));
    ASSERT_GT(packets_.size(), 5u);
    for (size_t i = 0; i < 3; ++i) {
      ogg_packet op = Record(i);
      ASSERT_EQ(vorbis_synthesis_headerin(&info_, &comment_, &op), 0);
    }
  }
  void TearDown() override {
    SpeechNodeTest::TearDown();  // the node first: it uses the stream's information
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
  }
  // The library's record of packet i, as the Ogg reader gives it.
  ogg_packet Record(size_t i) {
    ogg_packet op{};
    op.packet = reinterpret_cast<unsigned char*>(packets_[i].data());
    op.bytes = static_cast<long>(packets_[i].size());
    op.b_o_s = i == 0;
    op.packetno = static_cast<ogg_int64_t>(i);
    op.granulepos = -1;
    return op;
  }
  ErrorCode SetStream() {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = VORBIS_FORMAT_TAG;
    f.Extra = &info_;
    f.ExtraLength = -1;
    return Node_Set(node(), CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f));
  }
  ErrorCode OfferRecord(size_t i, Tick time) {
    ogg_packet op = Record(i);
    return Offer(&op, sizeof(op), time);
  }
  // The planes delivered, as Tremor's own file layer turns them into 16 bits.
  std::vector<int16_t> As16Bits() const {
    std::vector<int16_t> out;
    for (const testsupport::SinkPacket& p : log_.Packets) {
      const std::vector<int32_t> left = testsupport::PlaneOf<int32_t>(p, 0), right = testsupport::PlaneOf<int32_t>(p, 1);
      for (size_t n = 0; n < left.size(); ++n)
        for (int32_t v : {left[n], right[n]}) out.push_back(static_cast<int16_t>(std::clamp(v >> 9, -32768, 32767)));
    }
    return out;
  }
  vorbis_info info_;
  vorbis_comment comment_;
  std::vector<std::string> packets_;
};

// Tremor's file layer gives the same samples (it only trims the end to the
// stream's last granule position); the stream's rates come from its
// information, and the first packet, which yields nothing, returns at once.
TEST_F(VorbisNode, DecodesAsTremorsFileLayer) {
  ASSERT_EQ(SetStream(), ERR_NONE);
  EXPECT_EQ(sink_->Format.Audio.SampleRate, 22050);
  EXPECT_EQ(sink_->Format.Audio.Channels, 2);
  EXPECT_EQ(sink_->Format.Audio.FracBits, 24);
  EXPECT_EQ(sink_->Format.Audio.Flags & AF_PLANAR, AF_PLANAR);
  EXPECT_EQ(codec_->Base.InFormat.ByteRate, info_.bitrate_nominal / 8);
  EXPECT_EQ(OfferRecord(3, 0), ERR_NEED_MORE_DATA);
  EXPECT_TRUE(log_.Packets.empty());
  for (size_t i = 4; i < packets_.size(); ++i) (void)OfferRecord(i, i == 4 ? 100 : TICK_NOT_SET);
  ASSERT_FALSE(log_.Packets.empty());
  EXPECT_EQ(log_.Packets[0].RefTime, 100);
  const std::vector<int16_t> out = As16Bits();
  const std::vector<int16_t> ref = Samples(Fixture("vorbis.s16"));
  ASSERT_GE(out.size(), ref.size());
  EXPECT_LE(speechtest::MaxDifference(out, ref), testsupport::kTremorLargestDifference)
      << "first difference at sample " << speechtest::FirstDifference(out, ref);
}

// Packets that are not the library's record, and packets the library
// refuses, give nothing and never hang; a stream without its information
// is refused.
TEST_F(VorbisNode, RefusesForeignPacketsAndStreams) {
  PacketFormat bare{};
  bare.Type = PACKET_AUDIO;
  bare.Audio.FormatTag = VORBIS_FORMAT_TAG;
  EXPECT_EQ(Node_Set(node(), CODEC_INPUT | PARAM_PIN_FORMAT, &bare, sizeof(bare)), ERR_NOT_SUPPORTED);
  ASSERT_EQ(SetStream(), ERR_NONE);
  // Not the size of the library's record (which is 32 bytes on 32 bits).
  const char raw[sizeof(ogg_packet) + 8] = {};
  EXPECT_EQ(Offer(raw, sizeof(raw), 0), ERR_INVALID_DATA);
  std::string junk(200, '\x55');
  ogg_packet op{};
  op.packet = reinterpret_cast<unsigned char*>(junk.data());
  op.bytes = static_cast<long>(junk.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Offer(&op, sizeof(op), TICK_NOT_SET), ERR_NEED_MORE_DATA);
  // A header packet again, then the stream goes on.
  EXPECT_EQ(OfferRecord(0, TICK_NOT_SET), ERR_NEED_MORE_DATA);
  for (size_t i = 3; i < 8; ++i) (void)OfferRecord(i, TICK_NOT_SET);
  EXPECT_FALSE(log_.Packets.empty());
}

}  // namespace

