// A Musepack file (behind an ID3v2 tag) played by the whole program
// headless into the test audio device: what played after the wave output's
// fade-in is mpcdec's decode of the file, within the one step by which the
// output's rounding to 16 bits may differ from mpcdec's cut toward zero.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "tests/app/source_pcm.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

TEST(MusepackPlay, PlaysAsMpcdecDecodes) {
  const std::string dir = testsupport::DataDir() + "/lossless/";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, dir + "mpc.mpc");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  ASSERT_FALSE(run.Opens.empty());
  EXPECT_EQ(run.Opens.back().Bits, 16);
  EXPECT_EQ(run.Opens.back().Channels, 2);
  EXPECT_EQ(run.Opens.back().SampleRate, 44100);

  const std::vector<int> played = sourcepcm::As16(run.Played, 16);
  const std::vector<int> ref = sourcepcm::As16(testsupport::ReadFile(dir + "mpc_ref.pcm"), 16);
  ASSERT_LE(played.size(), ref.size());
  ASSERT_GE(played.size(), ref.size() * 9 / 10);
  EXPECT_LE(pcmcompare::LargestDifferenceAfterFade(played, ref, 44100, 2), 1);
}

}  // namespace
