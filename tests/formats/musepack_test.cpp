// The Musepack reader, opened and driven as the player does: a file that
// mpcenc wrote, behind an ID3v2 tag, reports its tags and decodes from its
// first frame to mpcdec's decode of it (both cut toward zero to 16 bits);
// a seek lands on the sample asked for; what is no Musepack is refused.
#include "formats/musepack.h"

#include <gtest/gtest.h>

#include <cstring>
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

// Our 32-bit samples (29 fraction bits) cut toward zero to 16 bits, as
// mpcdec writes them.
std::vector<int16_t> To16(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    int32_t v = 0;
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    out[i] = static_cast<int16_t>(std::clamp(v / 16384, -32768, 32767));
  }
  return out;
}

std::vector<int16_t> Reference() {
  const std::string bytes = testsupport::ReadFile(LosslessDir() + "mpc_ref.pcm");
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

class MusepackTest : public readertest::ReaderTest {
 protected:
  MusepackTest() : ReaderTest({g_MusepackReaderClass}) {}
  void SetUp() override {
    ReaderTest::SetUp();
    session_->Log().KeepBytes = true;
  }
};

TEST_F(MusepackTest, TaggedFileReportsItsTagsAndPlaysAsMpcdecDecodesIt) {
  ASSERT_EQ(OpenFile(LosslessDir() + "mpc.mpc"), ERR_NONE);
  EXPECT_EQ(session_->ReaderClass(), MUSEPACK_CLASS);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  const AudioFormat& a = d()->Streams[0]->Format.Audio;
  EXPECT_EQ(a.FormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(a.SampleRate, 44100);
  EXPECT_EQ(a.Channels, 2);
  EXPECT_EQ(a.Bits, 32);
  EXPECT_EQ(a.FracBits, 29);
  EXPECT_EQ(d()->Duration, TICKSPERSEC);

  std::map<FourCC, std::u16string> tags;
  for (const demuxdrv::Tag& t : session_->Log().Tags) tags[t.Key] = t.Text;
  EXPECT_EQ(tags[TAG_TITLE], u"Velmora tone");
  EXPECT_EQ(tags[TAG_ARTIST], u"Test signal");

  ASSERT_EQ(session_->Log().Bytes.size(), 1u);
  EXPECT_TRUE(To16(session_->Log().Bytes[0]) == Reference());
  EXPECT_EQ(session_->Log().Ended, std::vector<int32_t>{0});
  ASSERT_FALSE(session_->Log().Packets.empty());
  int64_t before = 0;
  for (const Delivered& p : session_->Log().Packets) {
    EXPECT_EQ(p.Time, before * TICKSPERSEC / 44100);
    before += p.Size / 8;
  }
}

// 0.5 s at 44100 Hz is sample 22050: the first packet after the seek is
// timed there and holds what a decode from the start holds there.
TEST_F(MusepackTest, SeekLandsOnTheTargetSample) {
  ASSERT_EQ(OpenFile(LosslessDir() + "mpc.mpc"), ERR_NONE);
  std::vector<Delivered> landing;
  ASSERT_EQ(session_->Seek(TICKSPERSEC / 2, true, &landing), ERR_NONE);
  ASSERT_FALSE(landing.empty());
  EXPECT_EQ(landing[0].Time, TICKSPERSEC / 2);
  (void)session_->Run();
  // What was delivered before the seek (the synchronisation's packet) goes first.
  size_t before = 0;
  for (const Delivered& p : session_->Log().Packets) {
    if (p.Time == landing[0].Time) break;
    before += static_cast<size_t>(p.Size);
  }
  ASSERT_EQ(session_->Log().Bytes.size(), 1u);
  const std::vector<int16_t> ours = To16(session_->Log().Bytes[0].substr(before));
  const std::vector<int16_t> ref = Reference();
  ASSERT_EQ(ours.size(), ref.size() - 22050 * 2);
  EXPECT_TRUE(std::equal(ours.begin(), ours.end(), ref.begin() + 22050 * 2));
}

TEST_F(MusepackTest, WhatIsNoMusepackIsRefused) {
  EXPECT_EQ(OpenMemory(std::string(4096, 'x'), MUSEPACK_CLASS), ERR_INVALID_DATA);
  EXPECT_EQ(OpenMemory(testsupport::ReadFile(LosslessDir() + "wv_u8.wv"), MUSEPACK_CLASS), ERR_INVALID_DATA);
}

TEST(MusepackSamples, BecomeFixedPointCutTowardZeroAndClipped) {
  const float in[] = {1.0f, -1.0f, 0.5f, 1.0f / (1 << 29) * 1.5f, -1.0f / (1 << 29) * 1.5f, 4.0f, -4.0f, 100.0f};
  const int32_t want[] = {1 << 29, -(1 << 29), 1 << 28, 1, -1, INT32_MAX, INT32_MIN, INT32_MAX};
  int32_t out[8] = {};
  Musepack_ToFixed(in, 8, out);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

}  // namespace
