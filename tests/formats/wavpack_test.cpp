// The WavPack reader, opened and driven as the player does: files that
// ffmpeg and the wavpack encoder wrote decode to their source PCM at the
// file's own bytes per sample, the appended ID3v1 tag is reported, a seek
// lands on the sample asked for, floating-point and broken files are
// refused.
#include "formats/wavpack.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/tags/tag.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"
#include "devsupport/demux_driver.h"

namespace {

using demuxdrv::Delivered;

std::string LosslessDir() { return testsupport::DataDir() + "/lossless/"; }

class WavPackTest : public readertest::ReaderTest {
 protected:
  WavPackTest() : ReaderTest({g_WavPackReaderClass}) {}
  void SetUp() override {
    ReaderTest::SetUp();
    session_->Log().KeepBytes = true;
  }
};

TEST_F(WavPackTest, FilesDecodeToTheirSourcePcmInTheirOwnBytesPerSample) {
  struct Case {
    const char* File;
    const char* Reference;
    int32_t Rate;
    int32_t Channels;
    int32_t Bits;
  };
  const Case cases[] = {
      {"wv_s16.wv", "s16.pcm", 44100, 2, 16},
      {"wv_s24.wv", "s24.pcm", 48000, 2, 24},
      {"wv_u8.wv", "u8.pcm", 22050, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    session_ = std::make_unique<demuxdrv::Session>(ctx_);
    session_->Log().KeepBytes = true;
    ASSERT_EQ(OpenFile(LosslessDir() + c.File), ERR_NONE);
    EXPECT_EQ(session_->ReaderClass(), WAVPACK_CLASS);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    const std::string reference = testsupport::ReadFile(LosslessDir() + c.Reference);
    const int32_t frameBytes = c.Channels * c.Bits / 8;
    const AudioFormat& a = d()->Streams[0]->Format.Audio;
    EXPECT_EQ(a.FormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(a.SampleRate, c.Rate);
    EXPECT_EQ(a.Channels, c.Channels);
    EXPECT_EQ(a.Bits, c.Bits);
    EXPECT_EQ(a.BlockAlign, frameBytes);
    EXPECT_EQ((a.Flags & AF_UNSIGNED) != 0, c.Bits == 8);
    const int64_t samples = static_cast<int64_t>(reference.size()) / frameBytes;
    EXPECT_EQ(d()->Duration, samples * TICKSPERSEC / c.Rate);

    ASSERT_EQ(session_->Log().Bytes.size(), 1u);
    EXPECT_TRUE(session_->Log().Bytes[0] == reference);
    EXPECT_EQ(session_->Log().Ended, std::vector<int32_t>{0});
    // Blocks of at most 512 samples per channel, each timed by the samples before it.
    int64_t before = 0;
    for (const Delivered& p : session_->Log().Packets) {
      EXPECT_EQ(p.Time, before * TICKSPERSEC / c.Rate);
      EXPECT_EQ(p.Size % frameBytes, 0);
      EXPECT_LE(p.Size, 512 * frameBytes);
      before += p.Size / frameBytes;
    }
  }
}

TEST_F(WavPackTest, AppendedId3v1TagIsReported) {
  ASSERT_EQ(OpenFile(LosslessDir() + "wv_s16.wv"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  std::map<FourCC, std::u16string> tags;
  for (const demuxdrv::Tag& t : session_->Log().Tags) tags[t.Key] = t.Text;
  EXPECT_EQ(tags[TAG_TITLE], u"Velmora tone");
  EXPECT_EQ(tags[TAG_ARTIST], u"Test signal");
  EXPECT_EQ(tags[TAG_ALBUM], u"Lossless set");
}

// 0.5 s at 44100 Hz is sample 22050: the first packet after the seek starts
// there and is timed there; a seek past the end ends the stream.
TEST_F(WavPackTest, SeekLandsOnTheTargetSample) {
  const std::string reference = testsupport::ReadFile(LosslessDir() + "s16.pcm");
  ASSERT_EQ(OpenFile(LosslessDir() + "wv_s16.wv"), ERR_NONE);
  std::vector<Delivered> landing;
  ASSERT_EQ(session_->Seek(TICKSPERSEC / 2, true, &landing), ERR_NONE);
  ASSERT_FALSE(landing.empty());
  EXPECT_EQ(landing[0].Time, TICKSPERSEC / 2);
  EXPECT_EQ(landing[0].Md5, readertest::Md5(reference.substr(22050 * 4, static_cast<size_t>(landing[0].Size))));

  ASSERT_EQ(OpenFile(LosslessDir() + "wv_s16.wv"), ERR_NONE);
  landing.clear();
  ASSERT_EQ(session_->Seek(2 * TICKSPERSEC, true, &landing), ERR_NONE);
  EXPECT_TRUE(landing.empty());
}

// Floating-point samples are not played: the file shows one stream of the
// floating-point wave tag, which ends without a packet, so the player can
// name what it refuses.
TEST_F(WavPackTest, FloatingPointAndBrokenFilesAreRefused) {
  ASSERT_EQ(OpenFile(LosslessDir() + "wv_float.wv"), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 1);
  EXPECT_EQ(d()->Streams[0]->Format.Audio.FormatTag, WAVE_FORMAT_IEEE_FLOAT);
  EXPECT_TRUE(session_->Log().Bytes.empty() || session_->Log().Bytes[0].empty());
  EXPECT_EQ(OpenMemory(std::string(4096, 'x'), WAVPACK_CLASS), ERR_NOT_SUPPORTED);

  // Cut in the middle of the audio: what was whole plays, then the stream ends.
  const std::string file = testsupport::ReadFile(LosslessDir() + "wv_s24.wv");
  const std::string reference = testsupport::ReadFile(LosslessDir() + "s24.pcm");
  ASSERT_EQ(OpenMemory(file.substr(0, file.size() / 2), WAVPACK_CLASS), ERR_NONE);
  (void)session_->Run();
  ASSERT_EQ(session_->Log().Bytes.size(), 1u);
  const std::string& played = session_->Log().Bytes[0];
  EXPECT_GT(played.size(), 0u);
  EXPECT_LT(played.size(), reference.size());
  EXPECT_TRUE(reference.compare(0, played.size(), played) == 0);
  EXPECT_EQ(session_->Log().Ended, std::vector<int32_t>{0});
}

}  // namespace
