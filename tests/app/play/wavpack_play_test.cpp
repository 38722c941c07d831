// WavPack files played by the whole program headless into the test audio
// device: what played after the wave output's fade-in is the source PCM
// the fixture was encoded from, in the device's 16-bit samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "tests/app/source_pcm.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

TEST(WavPackPlay, FilesPlayTheirSourcePcm) {
  struct Case {
    const char* File;       // in tests/data/lossless
    const char* Reference;  // the source PCM
    int Bits;               // of the reference's samples
    int Rate;
    int Channels;
    int Tolerance;          // in 16-bit steps, for a depth the device plays reduced
  };
  const Case cases[] = {
      {"wv_s16.wv", "s16.pcm", 16, 44100, 2, 0},
      {"wv_s24.wv", "s24.pcm", 24, 48000, 2, 1},
      {"wv_u8.wv", "u8.pcm", 8, 22050, 1, 0},
  };
  const std::string dir = testsupport::DataDir() + "/lossless/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, dir + c.File);
    ASSERT_TRUE(run.Stopped);
    EXPECT_TRUE(run.Errors.empty());
    ASSERT_FALSE(run.Opens.empty());
    EXPECT_EQ(run.Opens.back().Bits, 16);
    EXPECT_EQ(run.Opens.back().Channels, c.Channels);
    EXPECT_EQ(run.Opens.back().SampleRate, c.Rate);

    const std::vector<int> played = sourcepcm::As16(run.Played, 16);
    const std::vector<int> ref = sourcepcm::As16(testsupport::ReadFile(dir + c.Reference), c.Bits);
    ASSERT_LE(played.size(), ref.size());
    ASSERT_GE(played.size(), ref.size() * 9 / 10);
    EXPECT_LE(pcmcompare::LargestDifferenceAfterFade(played, ref, c.Rate, c.Channels), c.Tolerance);
  }
}

}  // namespace
