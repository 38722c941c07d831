// Matroska files played through the whole program headless, against
// ffmpeg's decode of the same files (tools/fixtures/mkv_reader_fixtures.sh):
// MP3 laced by mkvmerge, whose sound after the wave output's fade-in
// matches within a few 16-bit steps to its end, and H.264 with AAC.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/builtin_classes.h"
#include "platform/audio_testdevice.h"
#include "tests/app/test_video.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

constexpr size_t kFade = 12000;  // samples after the start left to the fade-in

TEST(MkvPlay, LacedMp3PlaysLikeTheReferenceDecoder) {
  const std::string dir = testsupport::DataDir() + "/formats/mkv/";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, dir + "laced.mka");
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
  const std::vector<int16_t> ref = pcmcompare::S16Samples(testsupport::ReadFile(dir + "laced.s16"));
  ASSERT_GT(ref.size(), kFade + 4096);
  ASSERT_GT(ours.size(), kFade + 4096);

  // The reference leads by the first frame (576 samples at 22050 Hz),
  // which our MPEG audio node does not play (a raw file of the same frames
  // plays the same); from there on every sample matches.
  const size_t lead = pcmcompare::BestOffset(ref, ours, 2000, kFade, kFade + 2048);
  EXPECT_EQ(lead, 576u);
  EXPECT_EQ(ours.size() + lead, ref.size());
  double peak = 0;
  EXPECT_LT(pcmcompare::RmsError(ref, ours, lead, kFade, ours.size(), &peak), 1.0);
  EXPECT_LE(peak, 2);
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
  // Ours starts two or three AAC frames into the reference: the first
  // frame only primes the decoder, and the sound that arrives before the
  // first picture is shown is not played; how much that is depends on how
  // fast the pictures come (one frame more on a slow processor). From
  // there on every sample is compared, to the end.
  const std::string reference = testsupport::ReadFile(dir + "av.mkv.f32");
  const size_t skip = run.Played.size() / 2 + 3 * 1024 * 2 == reference.size() / 4 ? 3 * 1024 * 2 : 2 * 1024 * 2;
  const pcmcompare::PlayedComparison cmp = pcmcompare::ComparePlayed(run.Played, reference, skip, 44100, 2);
  ASSERT_EQ(cmp.Ours, cmp.Reference);
  EXPECT_GE(cmp.Snr, 60.0);
}

}  // namespace
