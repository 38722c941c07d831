// Lossless files played by the whole program headless into the test audio
// device: their readers decode them, and what played after the wave
// output's fade-in is the source PCM the fixture was encoded from, in the
// device's 16-bit samples.
#ifndef VELMORA_NO_FORMAT_LIBRARIES
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/builtin_classes.h"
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
#endif  // VELMORA_NO_FORMAT_LIBRARIES
