// Lossless files played by the whole program headless into the test audio
// device: their readers decode them, and what played after the wave
// output's fade-in is the source PCM the fixture was encoded from, in the
// device's 16-bit samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "tests/app/headless_fixture.h"
#include "tests/app/source_pcm.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

struct PlayCase {
  const char* File;       // in tests/data/lossless
  const char* Reference;  // the source PCM, in tests/data/lossless
  int Bits;               // of the reference's samples
  int Rate;
  int Channels;
  int Tolerance;          // in 16-bit steps, for a depth the device plays reduced
};

class LosslessPlay : public testing::TestWithParam<PlayCase> {};

TEST_P(LosslessPlay, PlaysTheSourcePcm) {
  const PlayCase& c = GetParam();
  const std::string dir = testsupport::DataDir() + "/lossless/";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, dir + c.File);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectPlayedWithoutErrors(run, c.Rate, c.Channels));

  const std::vector<int> played = sourcepcm::As16(run.Played, 16);
  const std::vector<int> ref = sourcepcm::As16(testsupport::ReadFile(dir + c.Reference), c.Bits);
  ASSERT_LE(played.size(), ref.size());
  ASSERT_GE(played.size(), ref.size() * 9 / 10);
  EXPECT_LE(pcmcompare::LargestDifferenceAfterFade(played, ref, c.Rate, c.Channels), c.Tolerance);
}

// 24-bit sources reach the 16-bit device rounded (or with their dropped
// bits carried into the next sample): every played sample lies within a
// step of the source and the errors average out, where truncation would
// put them all below, half a step on average.
TEST(LosslessPlayDepth, TwentyFourBitsAreRoundedToSixteen) {
  const std::string dir = testsupport::DataDir() + "/lossless/";
  for (const char* file : {"s24.flac", "wv_s24.wv"}) {
    SCOPED_TRACE(file);
    const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, dir + file);
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectPlayedWithoutErrors(run, 48000, 2));
    const std::vector<int> played = sourcepcm::As16(run.Played, 16);
    const std::string source = testsupport::ReadFile(dir + "s24.pcm");
    const auto* b = reinterpret_cast<const uint8_t*>(source.data());
    ASSERT_LE(played.size() * 3, source.size());
    double sum = 0;
    int worst = 0;
    size_t count = 0;
    for (size_t i = pcmcompare::FadeInValues(48000, 2); i < played.size(); ++i, ++count) {
      const int exact = static_cast<int32_t>(static_cast<uint32_t>(b[3 * i] | b[3 * i + 1] << 8 | b[3 * i + 2] << 16)
                                             << 8) >> 8;
      const int error = played[i] * 256 - exact;  // in 24-bit steps
      worst = std::max(worst, std::abs(error));
      sum += error;
    }
    ASSERT_GT(count, 0u);
    EXPECT_LT(worst, 256);
    EXPECT_LT(std::abs(sum / static_cast<double>(count)), 8.0);
  }
}

const PlayCase kCases[] = {
    {"s16.flac", "s16.pcm", 16, 44100, 2, 0},
    {"s24.flac", "s24.pcm", 24, 48000, 2, 1},
    {"u8.flac", "u8.pcm", 8, 22050, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Files, LosslessPlay, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.File;
  for (char& ch : name)
    if (ch == '.') ch = '_';
  return name;
});

}  // namespace
