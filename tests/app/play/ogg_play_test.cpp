// Ogg files made by oggenc and speexenc (tools/fixtures/ogg_play_fixtures.sh)
// played by the whole program headless: every sample of the reference
// decode reaches the test audio device, however the input thread's reads
// fall against the first packets' delivery. Each file is longer than the
// reader's first input block, so its end comes from the read-ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/player/player.h"
#include "engine/player/player_internal.h"
#include "platform/audio/testdevice.h"
#include "tests/audio/pcm_compare.h"
#include "tests/platform/manual_clock.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"
#include "tests/support/target_libraries.h"

namespace {

constexpr int kRuns = 20;

struct OggCase {
  const char* File;       // in tests/data/ogg
  const char* Reference;  // the reference decode, in tests/data/ogg
  int Rate;
  int Channels;
  // Samples ours plays before the reference's first and after its last:
  // the Speex decoder plays the encoder's look-ahead (223 samples in wide
  // band) and the last frame whole, which speexdec leaves out.
  size_t Lead = 0;
  size_t Trail = 0;
  // Vorbis's floating-point output is rounded to 16 bits, the reference's
  // may be truncated: one step apart at most (more where the build's
  // library decodes in other arithmetic).
  int Tolerance = 1;
};

class OggPlay : public testing::TestWithParam<OggCase> {
 protected:
  std::string Path() const { return testsupport::DataDir() + "/ogg/" + GetParam().File; }

  // What played holds the whole reference decode, equal after the fade-in.
  void ExpectEverySample(const std::string& played) const {
    const OggCase& c = GetParam();
    const std::vector<int16_t> all = pcmcompare::S16Samples(played);
    const std::vector<int16_t> ref =
        pcmcompare::S16Samples(testsupport::ReadFile(testsupport::DataDir() + "/ogg/" + c.Reference));
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(all.size(), c.Lead + ref.size() + c.Trail);
    const std::vector<int16_t> ours(all.begin() + static_cast<long>(c.Lead), all.end() - static_cast<long>(c.Trail));
    EXPECT_LE(pcmcompare::LargestDifferenceAfterFade(ours, ref, c.Rate, c.Channels), c.Tolerance);
  }
};

// The input reads the whole file before the first packet goes out. The
// work after the open then reads the duration from the file's end, which
// moves the reader: what it held must be read again, although the input
// had already reported its end (the media ended after the first block).
TEST_P(OggPlay, InputThatEndedBeforeTheFirstPacketIsReadAgain) {
  const testsupport::ScopedTestDevice device(PlatAudioPace::Free);
  bool stopped = false;
  {
    testsupport::PlayerHarness::Options options;
    options.Registrar = App_RegisterBuiltInClasses;
    options.ManualWorkers = true;
    options.Untimed = true;
    testsupport::PlayerHarness h(options);
    ASSERT_TRUE(h.ok() && h.AttachForComparison());
    h.SetList({testsupport::ProgramPath(Path())});
    ASSERT_TRUE(h.Start());
    PlayerCore* core = Player_Core(h.player());
    ASSERT_TRUE(h.RunUntil([&] { return h.GetInt(PLAYER_STATE) == PLAYER_STATE_SYNCING; }, 100));
    for (int i = 0; i < 100 && !core->Playback.InputEnded.load(); ++i) h.RunInput();
    ASSERT_TRUE(core->Playback.InputEnded.load());
    stopped = h.RunUntilStopped(50);
    EXPECT_TRUE(h.Errors().empty());
  }
  ASSERT_TRUE(stopped);
  ExpectEverySample(PlatAudioTest_Played());
}

TEST_P(OggPlay, EveryRunFreeRunningPlaysEverySample) {
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    const testsupport::PlayedFile played = testsupport::PlayToEnd(App_RegisterBuiltInClasses, Path());
    ASSERT_TRUE(played.Stopped);
    EXPECT_TRUE(played.Errors.empty());
    ASSERT_NO_FATAL_FAILURE(ExpectEverySample(played.Played));
  }
}

// Paced: the device plays only as its manual clock moves, and the tick
// count (the output's clock) with it.
TEST_P(OggPlay, EveryRunPacedByTheDeviceClockPlaysEverySample) {
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    testsupport::ManualClock ticks(1000);
    const testsupport::ScopedTestDevice device(PlatAudioPace::Manual);
    bool stopped = false;
    {
      testsupport::PlayerHarness::Options options;
      options.Registrar = App_RegisterBuiltInClasses;
      options.Untimed = true;
      testsupport::PlayerHarness h(options);
      ASSERT_TRUE(h.ok() && h.AttachForComparison());
      h.SetList({testsupport::ProgramPath(Path())});
      ASSERT_TRUE(h.Start());
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!stopped && std::chrono::steady_clock::now() < deadline) {
        ticks.Advance(50);
        PlatAudioTest_Advance(50);
        (void)h.Pump();
        stopped = h.GetInt(PLAYER_PLAY) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the pipeline's turn
      }
      EXPECT_TRUE(h.Errors().empty());
    }
    ASSERT_TRUE(stopped);
    ASSERT_NO_FATAL_FAILURE(ExpectEverySample(PlatAudioTest_Played()));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, OggPlay,
                         testing::Values(OggCase{"oggenc.ogg", "oggenc.s16", 44100, 2},
                                         OggCase{"speexenc.spx", "speexenc.s16", 16000, 1, 223, 97,
                                                 std::max(1, testsupport::kSpeexLargestDifference)}),
                         [](const auto& info) { return std::string(info.index == 0 ? "Vorbis" : "Speex"); });

// Chained files whose second part has another rate and channel count: the
// first part plays to its last sample before the device opens again for
// the second, which plays whole too; also when the first part ends while
// the player still fills its buffers to start.
struct ChainCase {
  const char* Name;  // NAME.ogg, with NAME.1.s16 and NAME.2.s16 for its parts
  int32_t Rate1, Channels1, Rate2, Channels2;
};

class OggChainPlay : public testing::TestWithParam<ChainCase> {};

TEST_P(OggChainPlay, EachPartPlaysEverySampleAcrossTheFormatChange) {
  const ChainCase& c = GetParam();
  const std::string base = testsupport::DataDir() + "/ogg/" + c.Name;
  const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, base + ".ogg");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  ASSERT_GE(run.Opens.size(), 2u);
  EXPECT_EQ(run.Opens.front().Channels, c.Channels1);
  EXPECT_EQ(run.Opens.front().SampleRate, c.Rate1);
  EXPECT_EQ(run.Opens.back().Channels, c.Channels2);
  EXPECT_EQ(run.Opens.back().SampleRate, c.Rate2);
  const std::vector<int16_t> first = pcmcompare::S16Samples(testsupport::ReadFile(base + ".1.s16"));
  const std::vector<int16_t> second = pcmcompare::S16Samples(testsupport::ReadFile(base + ".2.s16"));
  const std::vector<int16_t> all = pcmcompare::S16Samples(run.Played);
  ASSERT_EQ(all.size(), first.size() + second.size());
  const auto split = all.begin() + static_cast<long>(first.size());
  EXPECT_LE(pcmcompare::LargestDifferenceAfterFade(std::vector<int16_t>(all.begin(), split), first, c.Rate1,
                                                   c.Channels1),
            1);
  EXPECT_LE(pcmcompare::LargestDifferenceAfterFade(std::vector<int16_t>(split, all.end()), second, c.Rate2,
                                                   c.Channels2),
            1);
}

INSTANTIATE_TEST_SUITE_P(Files, OggChainPlay,
                         testing::Values(ChainCase{"chained_rates", 32000, 2, 22050, 1},
                                         ChainCase{"chained", 22050, 2, 16000, 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
