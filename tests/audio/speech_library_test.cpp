// The codec nodes over the speech libraries between the test (as producer)
// and a recording consumer: GSM 06.10 frames and WAV49 blocks against
// ffmpeg's libgsm decode, AMR-NB and AMR-WB files against opencore-amr's
// own decode (tools/fixtures/speech_fixtures.sh), cut into packets that
// split frames; the file magic skipped; a flush that drops half a frame.
#ifndef VELMORA_NO_SPEECH_LIBRARIES

#include <gtest/gtest.h>

#include "audio/amr.h"
#include "audio/gsm.h"
#include "tests/audio/speech_node.h"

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

}  // namespace

#endif  // VELMORA_NO_SPEECH_LIBRARIES
