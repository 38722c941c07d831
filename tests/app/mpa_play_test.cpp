// An MP3 file (lame VBR with a Xing header) played by the whole program
// headless into the test audio device: what played, after the wave output's
// fade-in, matches ffmpeg's float decoder within a few 16-bit steps. Our
// output also holds the header frame and the encoder's delay, which ffmpeg
// leaves out: the offset is found by matching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/builtin_classes.h"
#include "platform/audio_testdevice.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

constexpr size_t kFade = 12000;  // samples after the start left to the fade-in


TEST(MpaPlay, AnMp3FilePlaysLikeTheReferenceDecoder) {
  const std::string dir = testsupport::DataDir() + "/mpeg-audio/file/";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, dir + "xing.mp3");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());

  const std::vector<PlatAudioFormat>& opens = run.Opens;
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back().Bits, 16);
  const int channels = opens.back().Channels;
  ASSERT_GE(channels, 1);
  const std::vector<int16_t> played = pcmcompare::S16Samples(run.Played);
  const std::vector<int16_t> ref = pcmcompare::S16Samples(testsupport::ReadFile(dir + "xing.s16"));
  std::vector<int16_t> ours;  // the first channel
  for (size_t i = 0; i < played.size(); i += static_cast<size_t>(channels)) ours.push_back(played[i]);
  ASSERT_GT(ours.size(), ref.size() / 2);

  // The offset: ours[i + offset] matches ref[i] over a stretch after the fade.
  const size_t best = pcmcompare::BestOffset(ours, ref, 4000, kFade, kFade + 2048);
  // lame's delay of 576 + 529 samples, and the header frame (silence)
  // when it reaches the device.
  EXPECT_TRUE(best == 576u + 529u || best == 1152u + 576u + 529u) << best;
  double peak = 0;
  const size_t to = std::min(ref.size(), ours.size() - best);
  EXPECT_GT(to, ref.size() - 1152);
  EXPECT_LT(pcmcompare::RmsError(ours, ref, best, kFade, to, &peak), 1.0);
  EXPECT_LE(peak, 2);
}

}  // namespace
