// Matroska files played through the whole program headless, against
// ffmpeg's decode of the same files (tools/fixtures/mkv_reader_fixtures.sh):
// laced MP3, whose sound after the wave output's fade-in matches within a
// few 16-bit steps from its start to its end, and H.264 with AAC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "platform/audio/testdevice.h"
#include "tests/app/test_video.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

constexpr size_t kFade = 12000;  // samples after the start left to the fade-in

// MP3 in blocks of laced frames: mkvmerge's EBML lacing, and Xiph lacing
// with frames longer than 255 bytes. Every frame reaches the decoder in
// order, the first one too.
TEST(MkvPlay, LacedMp3PlaysLikeTheReferenceDecoder) {
  const std::string dir = testsupport::DataDir() + "/formats/mkv/";
  for (const char* name : {"laced", "xiph"}) {
    SCOPED_TRACE(name);
    const testsupport::PlayedFile run =
        testsupport::PlayToEnd(App_RegisterBuiltInClasses, dir + name + ".mka");
    ASSERT_TRUE(run.Stopped);
    EXPECT_TRUE(run.Errors.empty());
    const std::vector<PlatAudioFormat>& opens = run.Opens;
    const std::vector<int16_t> played = pcmcompare::S16Samples(run.Played);
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.back().Bits, 16);
    const int channels = opens.back().Channels;
    ASSERT_GE(channels, 1);
    std::vector<int16_t> ours;  // the first channel
    for (size_t i = 0; i < played.size(); i += static_cast<size_t>(channels)) ours.push_back(played[i]);
    const std::vector<int16_t> ref = pcmcompare::S16Samples(testsupport::ReadFile(dir + name + ".s16"));
    ASSERT_GT(ref.size(), kFade + 4096);
    ASSERT_EQ(ours.size(), ref.size());
    double peak = 0;
    EXPECT_LT(pcmcompare::RmsError(ours, ref, 0, kFade, ref.size(), &peak), 1.0);
    EXPECT_LE(peak, 4);
  }
}

// A Matroska file of H.264 (4:2:0, B-frames) and stereo AAC, as ffmpeg
// writes it: every picture ffmpeg decodes, in order, and the sound as
// ffmpeg decodes it within the AAC decoder's bound.
TEST(MkvPlay, H264AndAacPlayAsTheReferenceDecodes) {
  const std::string dir = testsupport::DataDir() + "/formats/mkv/";
  testsupport::FrameMd5Clear();
  const testsupport::PlayedFile run = testsupport::PlayToEnd(testsupport::RegisterWithTestVideo, dir + "av.mkv");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  testsupport::ExpectReferencePictures(dir + "av.mkv.framemd5", 25);

  ASSERT_FALSE(run.Opens.empty());
  EXPECT_EQ(run.Opens.back().Channels, 2);
  EXPECT_EQ(run.Opens.back().SampleRate, 44100);
  // Every sample from the first on, also the sound before the first
  // picture (the first AAC frame lies before the first picture's time).
  const pcmcompare::PlayedComparison cmp =
      pcmcompare::ComparePlayed(run.Played, testsupport::ReadFile(dir + "av.mkv.f32"), 0, 44100, 2);
  ASSERT_EQ(cmp.Ours, cmp.Reference);
  EXPECT_GE(cmp.Snr, 60.0);
}

}  // namespace
