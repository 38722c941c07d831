// The FLAC reader, opened and driven as the player does: files the
// reference encoder wrote decode to their source PCM at the file's own
// depth, with the comments reported; seeking lands on the sample asked
// for; broken input is refused or ends the stream without a crash.
#include "formats/flac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/tags/tag.h"
#include "formats/decoded_pcm.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"
#include "devsupport/demux_driver.h"

namespace {

using demuxdrv::Delivered;

std::string LosslessDir() { return testsupport::DataDir() + "/lossless/"; }

class FlacTest : public readertest::ReaderTest {
 protected:
  FlacTest() : ReaderTest({g_FlacReaderClass}) {}
  void SetUp() override {
    ReaderTest::SetUp();
    session_->Log().KeepBytes = true;
  }
  const PacketFormat& StreamFormat() { return d()->Streams[0]->Format; }
};

struct FileCase {
  const char* Name;
  int32_t Rate;
  int32_t Channels;
  int32_t Bits;  // of the delivered samples
  bool Unsigned;
};

TEST_F(FlacTest, FilesDecodeToTheirSourcePcmAtTheirOwnDepth) {
  const FileCase cases[] = {
      {"s16", 44100, 2, 16, false},
      {"s24", 48000, 2, 24, false},
      {"u8", 22050, 1, 8, true},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.Name);
    session_ = std::make_unique<demuxdrv::Session>(ctx_);
    session_->Log().KeepBytes = true;
    ASSERT_EQ(OpenFile(LosslessDir() + c.Name + ".flac"), ERR_NONE);
    EXPECT_EQ(session_->ReaderClass(), FLAC_CLASS);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    const std::string reference = testsupport::ReadFile(LosslessDir() + c.Name + ".pcm");
    const int32_t frameBytes = c.Channels * c.Bits / 8;
    const AudioFormat& a = StreamFormat().Audio;
    EXPECT_EQ(a.FormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(a.SampleRate, c.Rate);
    EXPECT_EQ(a.Channels, c.Channels);
    EXPECT_EQ(a.Bits, c.Bits);
    EXPECT_EQ(a.BlockAlign, frameBytes);
    EXPECT_EQ((a.Flags & AF_UNSIGNED) != 0, c.Unsigned);
    const int64_t samples = static_cast<int64_t>(reference.size()) / frameBytes;
    EXPECT_EQ(d()->Duration, samples * TICKSPERSEC / c.Rate);

    ASSERT_EQ(session_->Log().Bytes.size(), 1u);
    EXPECT_TRUE(session_->Log().Bytes[0] == reference);
    EXPECT_EQ(session_->Log().Ended, std::vector<int32_t>{0});
    // Every packet is timed by the samples before it.
    int64_t before = 0;
    for (const Delivered& p : session_->Log().Packets) {
      EXPECT_EQ(p.Time, before * TICKSPERSEC / c.Rate);
      EXPECT_EQ(p.Size % frameBytes, 0);
      before += p.Size / frameBytes;
    }
  }
}

TEST_F(FlacTest, VorbisCommentsAreReportedAsTags) {
  ASSERT_EQ(OpenFile(LosslessDir() + "s16.flac"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  std::map<FourCC, std::u16string> tags;
  for (const demuxdrv::Tag& t : session_->Log().Tags) tags[t.Key] = t.Text;
  EXPECT_EQ(tags[TAG_TITLE], u"Velmora tone");
  EXPECT_EQ(tags[TAG_ARTIST], u"Test signal");
}

// 10 s at 44100 Hz is sample 441000: the first packet after the seek starts
// there and is timed there; a seek past the end ends the stream.
TEST_F(FlacTest, SeekLandsOnTheTargetSample) {
  const std::string reference = testsupport::ReadFile(LosslessDir() + "long_from_10s.pcm");
  ASSERT_EQ(OpenFile(LosslessDir() + "long.flac"), ERR_NONE);
  std::vector<Delivered> landing;
  ASSERT_EQ(session_->Seek(10 * TICKSPERSEC, true, &landing), ERR_NONE);
  ASSERT_FALSE(landing.empty());
  EXPECT_EQ(landing[0].Time, 10 * TICKSPERSEC);
  EXPECT_EQ(landing[0].Md5, readertest::Md5(reference.substr(0, static_cast<size_t>(landing[0].Size))));

  ASSERT_EQ(OpenFile(LosslessDir() + "long.flac"), ERR_NONE);
  landing.clear();
  ASSERT_EQ(session_->Seek(20 * TICKSPERSEC, true, &landing), ERR_NONE);
  EXPECT_TRUE(landing.empty());
}

TEST_F(FlacTest, BrokenInputIsRefusedOrEndsTheStream) {
  // No FLAC header at all.
  EXPECT_EQ(OpenMemory(std::string(4096, 'x'), FLAC_CLASS), ERR_INVALID_DATA);

  // Cut in the middle of the audio: what was whole plays, then the stream ends.
  const std::string file = testsupport::ReadFile(LosslessDir() + "s16.flac");
  const std::string reference = testsupport::ReadFile(LosslessDir() + "s16.pcm");
  ASSERT_EQ(OpenMemory(file.substr(0, file.size() / 2), FLAC_CLASS), ERR_NONE);
  (void)session_->Run();
  ASSERT_EQ(session_->Log().Bytes.size(), 1u);
  const std::string& played = session_->Log().Bytes[0];
  EXPECT_GT(played.size(), 0u);
  EXPECT_LT(played.size(), reference.size());
  EXPECT_TRUE(reference.compare(0, played.size(), played) == 0);
  EXPECT_EQ(session_->Log().Ended, std::vector<int32_t>{0});
}

TEST(PcmSamples, AreWrittenInTheBytesOfTheirDepth) {
  struct Case {
    int32_t Bits;
    int32_t Sample;
    std::vector<uint8_t> Bytes;
  };
  const Case cases[] = {
      {8, -128, {0x00}},
      {8, 127, {0xFF}},
      {12, -1, {0xF0, 0xFF}},  // shifted up to fill two bytes
      {16, -2, {0xFE, 0xFF}},
      {24, 0x123456, {0x56, 0x34, 0x12}},
      {24, -8388608, {0x00, 0x00, 0x80}},
      {32, INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Bits);
    ASSERT_EQ(Pcm_SampleBytes(c.Bits), static_cast<int32_t>(c.Bytes.size()));
    // Two samples with a gap between them: the stride is kept.
    std::vector<uint8_t> out(c.Bytes.size() * 4, 0xAA);
    const int32_t samples[2] = {c.Sample, c.Sample};
    Pcm_PackSamples(samples, 2, c.Bits, out.data(), static_cast<int32_t>(c.Bytes.size() * 2));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.Bytes.size())), c.Bytes);
    EXPECT_EQ(out[c.Bytes.size()], 0xAA);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + static_cast<long>(c.Bytes.size() * 2),
                                   out.begin() + static_cast<long>(c.Bytes.size() * 3)),
              c.Bytes);
  }
}

}  // namespace
