// A WMA file in ASF played through the whole program headless into the test
// audio device: what it played matches ffmpeg's decode of the file
// (tests/data/asf/audio.f32, tools/fixtures/asf_fixtures.sh).
#include <gtest/gtest.h>

#include <string>

#include "app/builtin_classes.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

TEST(AsfPlayTest, WmaPlaysAsTheReferenceDecodes) {
  const testsupport::PlayedFile run =
      testsupport::PlayToEnd(App_RegisterBuiltInClasses, testsupport::DataDir() + "/asf/audio.asf");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  ASSERT_FALSE(run.Opens.empty());
  EXPECT_EQ(run.Opens.back().Channels, 1);
  EXPECT_EQ(run.Opens.back().SampleRate, 32000);
  // Our decoder plays one frame (2048 samples) that ffmpeg leaves out at
  // the start; from there on every sample is compared.
  constexpr size_t kFrame = 2048;
  ASSERT_GT(run.Played.size(), kFrame * 2);
  const pcmcompare::PlayedComparison cmp = pcmcompare::ComparePlayed(
      run.Played.substr(kFrame * 2), testsupport::ReadFile(testsupport::DataDir() + "/asf/audio.f32"), 0, 32000, 1);
  ASSERT_EQ(cmp.Ours, cmp.Reference);
  EXPECT_GE(cmp.Snr, 60.0);
}

}  // namespace
