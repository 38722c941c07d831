// The G.711 and block-ADPCM codec nodes between the test (as producer) and
// a recording consumer: every A-law and u-law byte against ffmpeg's
// expansion; IMA ADPCM WAV files and G.726 at its four rates bit-exact
// against ffmpeg and spandsp (tools/fixtures/speech_fixtures.sh); MS ADPCM
// and QuickTime IMA4, whose reference rounds differently, within a few LSB
// and through hand-made blocks that pin the rounding; block formats that
// would read past a block refused; block gathering and its times.
#include "audio/speech/adpcm.h"
#include "audio/speech/law.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/audio/speech/speech_node.h"

namespace {

using speechtest::Fixture;
using speechtest::MaxDifference;
using speechtest::Samples;

class LawNode : public speechtest::SpeechNodeTest<LawDecoder>, public testing::WithParamInterface<FourCC> {
 protected:
  LawNode() : SpeechNodeTest(g_LawDecoderClasses, GetParam()) {}
};

TEST_P(LawNode, ExpandsEveryByteAsTheReference) {
  const bool alaw = GetParam() == ALAW_DECODER_CLASS;
  ASSERT_EQ(SetInput(alaw ? 6 : 7, 1, 8000), ERR_NONE);
  EXPECT_EQ(sink_->Format.Audio.Bits, 16);
  EXPECT_EQ(sink_->Format.Audio.SampleRate, 8000);
  const std::string bytes = Fixture("law_bytes.bin");
  ASSERT_EQ(Offer(bytes.data(), bytes.size(), 40), ERR_NONE);
  ASSERT_EQ(log_.Packets.size(), 1u);
  EXPECT_EQ(log_.Packets[0].RefTime, 40);
  const std::vector<int16_t> out = Output();
  EXPECT_EQ(out, Samples(Fixture(alaw ? "alaw.s16" : "mulaw.s16")));
  if (alaw) {
    EXPECT_EQ(out[0xD5], 8);
    EXPECT_EQ(out[0x55], -8);
  } else {
    EXPECT_EQ(out[0xFF], 0);
    EXPECT_EQ(out[0x00], -32124);
  }
  // An empty packet: an empty output with the packet's time.
  ASSERT_EQ(Offer(bytes.data(), 0, 99), ERR_NONE);
  ASSERT_EQ(log_.Packets.size(), 2u);
  EXPECT_TRUE(log_.Packets[1].Planes.empty() || log_.Packets[1].Planes[0].empty());
  EXPECT_EQ(log_.Packets[1].RefTime, 99);
}

INSTANTIATE_TEST_SUITE_P(Laws, LawNode, testing::Values(ALAW_DECODER_CLASS, ULAW_DECODER_CLASS),
                         [](const auto& info) { return info.param == ALAW_DECODER_CLASS ? "ALaw" : "MuLaw"; });

struct FileCase {
  FourCC Class;
  const char* File;       // a WAV file, or an AIFF-C file (the format is then given below)
  const char* Reference;  // 16-bit samples
  // Largest difference allowed; 0: bit-exact, except that a reference
  // sample that wrapped around where ours is clamped counts as equal.
  int Tolerance;
  int Tag, Channels, Rate;
};

class AdpcmFile : public speechtest::SpeechNodeTest<AdpcmDecoder>, public testing::WithParamInterface<FileCase> {
 protected:
  AdpcmFile() : SpeechNodeTest(g_AdpcmDecoderClasses, GetParam().Class) {}
};

TEST_P(AdpcmFile, DecodesAsTheReference) {
  const FileCase& c = GetParam();
  const std::string file = Fixture(c.File);
  speechtest::SampleData w;
  if (file.compare(0, 4, "FORM") == 0) {
    w.Data = speechtest::AiffSoundData(file);
    w.Tag = c.Tag;
    w.Channels = c.Channels;
    w.Rate = c.Rate;
  } else {
    w = speechtest::ReadWav(file);
  }
  ASSERT_FALSE(w.Data.empty());
  ASSERT_EQ(SetWavInput(w), ERR_NONE);
  EXPECT_EQ(sink_->Format.Audio.Channels, c.Channels);
  EXPECT_EQ(sink_->Format.Audio.SampleRate, c.Rate);
  EXPECT_EQ(sink_->Format.Audio.Bits, 16);
  Play(w.Data, 4096);
  const std::vector<int16_t> out = Output();
  std::vector<int16_t> ref = Samples(Fixture(c.Reference));
  // Every sample of the reference: G.726's last block is decoded whatever
  // its length.
  if (c.Class == G726_DECODER_CLASS) {
    ASSERT_EQ(out.size(), ref.size());
  } else {
    ASSERT_GT(out.size(), ref.size() * 9 / 10);
    ASSERT_LE(out.size(), ref.size());
  }
  ref.resize(out.size());
  if (c.Tolerance == 0) {
    // spandsp lets a G.726 sample beyond 16 bits wrap around; ours stops
    // at the limit.
    for (size_t i = 0; i < out.size(); ++i)
      for (int wraps = -3; wraps <= 3; ++wraps)
        if (std::clamp(ref[i] + wraps * 65536, -32768, 32767) == out[i]) ref[i] = out[i];
    EXPECT_EQ(out, ref) << "first difference at sample " << speechtest::FirstDifference(out, ref);
  }
  else
    EXPECT_LE(MaxDifference(out, ref), c.Tolerance);
  ASSERT_FALSE(log_.Packets.empty());
  EXPECT_EQ(log_.Packets[0].RefTime, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AdpcmFile,
    testing::Values(FileCase{IMA_ADPCM_CLASS, "ima.wav", "ima.s16", 0, 0, 2, 22050},
                    FileCase{IMA_ADPCM_CLASS, "ima_mono.wav", "ima_mono.s16", 0, 0, 1, 22050},
                    FileCase{MS_ADPCM_CLASS, "ms.wav", "ms.s16", 4, 0, 2, 22050},
                    FileCase{IMA_QT_ADPCM_CLASS, "ima4.aifc", "ima4.s16", 0, 0x10011, 2, 22050},
                    FileCase{G726_DECODER_CLASS, "g726_16.wav", "g726_16.s16", 0, 0, 1, 8000},
                    FileCase{G726_DECODER_CLASS, "g726_24.wav", "g726_24.s16", 0, 0, 1, 8000},
                    FileCase{G726_DECODER_CLASS, "g726_32.wav", "g726_32.s16", 0, 0, 1, 8000},
                    FileCase{G726_DECODER_CLASS, "g726_40.wav", "g726_40.s16", 0, 0, 1, 8000},
                    FileCase{G726_DECODER_CLASS, "g726_stereo.wav", "g726_stereo.s16", 0, 0, 2, 8000},
                    // Coded by ffmpeg, which marks its variant by the block
                    // alignment: decoded with that variant's arithmetic.
                    FileCase{G726_DECODER_CLASS, "g726_ff16.wav", "g726_ff16.s16", 0, 0, 1, 8000},
                    FileCase{G726_DECODER_CLASS, "g726_ff32.wav", "g726_ff32.s16", 0, 0, 1, 8000},
                    FileCase{G726_DECODER_CLASS, "g726_ff40.wav", "g726_ff40.s16", 0, 0, 1, 8000}),
    [](const auto& info) {
      std::string name = info.param.File;
      for (char& ch : name)
        if (ch == '.') ch = '_';
      return name;
    });

// Hand-made blocks: MS ADPCM predicts with an arithmetic shift by 8 (a
// negative prediction rounds down) and keeps its delta at 16 or more;
// IMA4 takes its predictor from the header's top 9 bits unless the running
// one agrees with it, and scales steps by shifts and adds, not by a
// product.
TEST(AdpcmBlockDecode, HandMadeBlocks) {
  int16_t out[256];
  {
    // Coefficient pair 4 (240, 0), delta 16, sample 1 = -1, sample 2 = 0,
    // then two zero codes.
    const uint8_t block[] = {4, 16, 0, 0xFF, 0xFF, 0, 0, 0x00};
    ASSERT_EQ(Adpcm_DecodeMs(block, sizeof(block), 1, out), 4);
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{0, -1, -1, -1}));
  }
  {
    // Coefficient pair 0 (256, 0), delta 16 from zero: code 0 would bring
    // delta to 14, the floor keeps 16, so codes of 1 step by 16.
    const uint8_t block[] = {0, 16, 0, 0, 0, 0, 0, 0x00, 0x11};
    ASSERT_EQ(Adpcm_DecodeMs(block, sizeof(block), 1, out), 6);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{0, 0, 0, 0, 16, 32}));
  }
  {
    AdpcmImaState state[1] = {};
    uint8_t block[34] = {0x00, 0x80, 0x03};
    ASSERT_EQ(Adpcm_DecodeImaQt(state, block, 1, out), 64);
    // The header's 128 lies 128 from the running 0: it starts there.
    // 128 + (7 >> 1) + (7 >> 2) = 132; index 0 - 1 stays 0, then a zero
    // code: 132 + (7 >> 3) = 132.
    EXPECT_EQ(out[0], 132);
    EXPECT_EQ(out[1], 132);
    // The next block's header (128, index 0) agrees with the running 132:
    // it goes on from there.
    ASSERT_EQ(Adpcm_DecodeImaQt(state, block, 1, out), 64);
    EXPECT_EQ(out[0], 136);
    // Another step index restarts from the header.
    block[1] = 0x81;
    ASSERT_EQ(Adpcm_DecodeImaQt(state, block, 1, out), 64);
    EXPECT_EQ(out[0], 128 + (8 >> 3) + (8 >> 1) + (8 >> 2));
  }
  {
    // IMA WAV mono: the header's sample, then low nibble before high.
    const uint8_t block[] = {0x10, 0x00, 0x00, 0x00, 0x73};
    ASSERT_EQ(Adpcm_DecodeIma(block, sizeof(block), 1, out), 3);
    // 16 + (7 x 7 >> 3) = 22, index 0 - 1 stays 0: 22 + (7 x 15 >> 3) = 35.
    EXPECT_EQ(std::vector<int16_t>(out, out + 3), (std::vector<int16_t>{16, 22, 35}));
  }
}

struct FormatCase {
  FourCC Class;
  int Channels;
  int BlockAlign;
  ErrorCode Expected;
};

class AdpcmFormat : public speechtest::SpeechNodeTest<AdpcmDecoder>, public testing::WithParamInterface<FormatCase> {
 protected:
  AdpcmFormat() : SpeechNodeTest(g_AdpcmDecoderClasses, GetParam().Class) {}
};

// Formats whose blocks cannot hold their headers, or whose stereo IMA
// data is not whole 8-byte groups, or that have more channels than the
// output, are refused before any block is read.
TEST_P(AdpcmFormat, RefusesBlocksThatDoNotFit) {
  const FormatCase& c = GetParam();
  const int tag = c.Class == MS_ADPCM_CLASS ? 2 : c.Class == IMA_ADPCM_CLASS ? 0x11 : 0x10011;
  EXPECT_EQ(SetInput(tag, c.Channels, 22050, c.BlockAlign, 4), c.Expected);
  if (c.Expected != ERR_NONE) {
    EXPECT_EQ(codec_->Base.InFormat.Type, PACKET_NONE);
    const std::string junk(4096, '\x5A');
    (void)Offer(junk.data(), junk.size(), 0);
    EXPECT_TRUE(log_.Packets.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AdpcmFormat,
                         testing::Values(FormatCase{MS_ADPCM_CLASS, 1, 6, ERR_INVALID_DATA},
                                         FormatCase{MS_ADPCM_CLASS, 2, 13, ERR_INVALID_DATA},
                                         FormatCase{MS_ADPCM_CLASS, 2, 14, ERR_NONE},
                                         FormatCase{MS_ADPCM_CLASS, 3, 1024, ERR_INVALID_DATA},
                                         FormatCase{IMA_ADPCM_CLASS, 1, 3, ERR_INVALID_DATA},
                                         FormatCase{IMA_ADPCM_CLASS, 2, 7, ERR_INVALID_DATA},
                                         FormatCase{IMA_ADPCM_CLASS, 2, 1020, ERR_INVALID_DATA},
                                         FormatCase{IMA_ADPCM_CLASS, 2, 0, ERR_NONE},
                                         FormatCase{IMA_ADPCM_CLASS, 1, -4, ERR_INVALID_DATA},
                                         FormatCase{IMA_QT_ADPCM_CLASS, 3, 0, ERR_INVALID_DATA},
                                         FormatCase{IMA_QT_ADPCM_CLASS, 2, 0, ERR_NONE}),
                         [](const auto& info) { return std::to_string(info.index); });

class ImaNode : public speechtest::SpeechNodeTest<AdpcmDecoder> {
 protected:
  ImaNode() : SpeechNodeTest(g_AdpcmDecoderClasses, IMA_ADPCM_CLASS) {}
};

// Packets smaller than a block are gathered; a block carries the time of
// its first byte (a byte rate of 16384 makes a byte one tick), and a 1024
// byte mono block gives 2041 samples.
TEST_F(ImaNode, GathersSmallPacketsAndTimesBlocksByTheirFirstByte) {
  const speechtest::SampleData w = speechtest::ReadWav(Fixture("ima_mono.wav"));
  ASSERT_EQ(SetInput(0x11, 1, 22050, 1024, 4, TICKSPERSEC), ERR_NONE);
  constexpr size_t kPacket = 300;
  size_t at = 0;
  for (; at + kPacket <= 3 * kPacket; at += kPacket)
    EXPECT_EQ(Offer(w.Data.data() + at, kPacket, static_cast<Tick>(at)), ERR_NEED_MORE_DATA);
  EXPECT_TRUE(log_.Packets.empty());
  for (; at + kPacket <= w.Data.size(); at += kPacket) (void)Offer(w.Data.data() + at, kPacket, static_cast<Tick>(at));
  ASSERT_GE(log_.Packets.size(), 3u);
  for (size_t i = 0; i < log_.Packets.size(); ++i) {
    EXPECT_EQ(log_.Packets[i].RefTime, static_cast<Tick>(i * 1024)) << i;
    EXPECT_EQ(log_.Packets[i].Planes[0].size(), 2041u * 2) << i;
  }
  // After a flush the partial block is forgotten.
  ASSERT_EQ(Node_SendEvent(node(), FLOW_FLUSH), ERR_NONE);
  EXPECT_EQ(codec_->Input.Write, codec_->Input.Read);
}

// A block whose step index no encoder writes (157, in the fourth block of
// an ffmpeg file, tools/fixtures/encoder_files_fixtures.sh) plays silent
// instead of a burst at full scale; the blocks around it decode as ffmpeg
// decoded them before the damage.
TEST_F(ImaNode, ABlockWithAStepIndexOutOfRangeIsSilent) {
  const std::string dir = testsupport::DataDir() + "/encoder_files/";
  const speechtest::SampleData w = speechtest::ReadWav(testsupport::ReadFile(dir + "ima_damaged.wav"));
  ASSERT_FALSE(w.Data.empty());
  ASSERT_EQ(SetWavInput(w), ERR_NONE);
  Play(w.Data, 4096);
  const std::vector<int16_t> out = Output();
  const std::vector<int16_t> ref = Samples(testsupport::ReadFile(dir + "ima_damaged.pcm"));
  constexpr size_t kBlock = 2041;
  ASSERT_EQ(out.size(), ref.size());
  ASSERT_GT(out.size(), 5 * kBlock);
  for (size_t i = 0; i < out.size(); ++i) {
    if (i / kBlock == 3) {
      ASSERT_EQ(out[i], 0) << i;
    } else {
      ASSERT_EQ(out[i], ref[i]) << i;
    }
  }
}

}  // namespace
