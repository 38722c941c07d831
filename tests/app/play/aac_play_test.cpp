// AAC played through the whole program headless into the test audio
// device: a raw AAC file (ADTS after junk) and the AAC of MPEG transport
// and program streams.
// What the device played after the wave output's fade-in must match
// ffmpeg's decode (tools/fixtures/aac_node_fixtures.sh) within the AAC
// decoder's bound, from the first frame on: these containers leave the
// decoder's start-up in the sound (only an MP4 edit list takes it out).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/player/player.h"
#include "platform/audio/testdevice.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

struct PlayCase {
  const char* File;       // relative to tests/data
  const char* Reference;  // ffmpeg's f32le decode, relative to tests/data
  int Rate;
  int Channels;
  bool AudioOnly;  // nothing to report (a file with video has no video decoder yet)
};

class AacPlay : public testing::TestWithParam<PlayCase> {};

TEST_P(AacPlay, PlaysAsTheReferenceDecodes) {
  const PlayCase& c = GetParam();
  const testsupport::PlayedFile run =
      testsupport::PlayToEnd(App_RegisterBuiltInClasses, testsupport::DataDir() + "/" + c.File);
  ASSERT_TRUE(run.Stopped);
  if (c.AudioOnly) {
    EXPECT_TRUE(run.Errors.empty());
  }
  const std::string& played = run.Played;
  const std::vector<PlatAudioFormat>& opens = run.Opens;
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back().Bits, 16);
  EXPECT_EQ(opens.back().Channels, c.Channels);
  EXPECT_EQ(opens.back().SampleRate, c.Rate);

  const pcmcompare::PlayedComparison cmp = pcmcompare::ComparePlayed(
      played, testsupport::ReadFile(testsupport::DataDir() + "/" + c.Reference), 0, c.Rate, c.Channels);
  ASSERT_EQ(cmp.Ours, cmp.Reference);
  EXPECT_GE(cmp.Snr, 60.0);
}

// The process rounds run ahead of the input: the reader takes every block
// as soon as it is queued, so it has read the last byte of the transport
// stream before the input reports its end. The end of the input must not
// end the media while its packets still wait to be delivered.
TEST(AacPlayOrder, TransportStreamWhoseInputEndsAfterTheLastRead) {
  const testsupport::ScopedTestDevice device(PlatAudioPace::Free);
  bool stopped = false;
  {
    testsupport::PlayerHarness::Options options;
    options.Registrar = App_RegisterBuiltInClasses;
    options.ManualWorkers = true;
    options.Untimed = true;
    testsupport::PlayerHarness h(options);
    ASSERT_TRUE(h.ok() && h.AttachForComparison());
    h.SetList({testsupport::ProgramPath(testsupport::DataDir() + "/ts/h264_aac.ts")});
    ASSERT_TRUE(h.Start());
    stopped = h.RunUntilStopped(200);
  }
  ASSERT_TRUE(stopped);
  const pcmcompare::PlayedComparison cmp = pcmcompare::ComparePlayed(
      PlatAudioTest_Played(), testsupport::ReadFile(testsupport::DataDir() + "/ts/h264_aac.f32"), 0, 44100, 1);
  ASSERT_EQ(cmp.Ours, cmp.Reference);
  EXPECT_GE(cmp.Snr, 60.0);
}

// A raw AAC file names no rate: its decoder measures the byte rate from the
// frames it reads, and the reader learns it from there. Then the file has a
// duration (its data at that rate), and a seek to a time lands at the bytes
// of that time: the device's play head stands still until the seek, so
// what it played is the rest of the file from there, as ffmpeg decodes it.
TEST(AacPlaySeek, RawStreamSeeksByTheRateItsDecoderMeasured) {
  constexpr int kRate = 22050, kChannels = 2;
  const std::string reference = testsupport::ReadFile(testsupport::DataDir() + "/aac/node_stereo_22k.f32");
  const size_t referenceFrames = reference.size() / 4 / kChannels;
  ASSERT_GT(referenceFrames, 0u);
  const testsupport::ScopedTestDevice device(PlatAudioPace::Manual);
  constexpr Tick kTarget = 6 * TICKSPERSEC / 10;
  bool stopped = false;
  {
    testsupport::PlayerHarness::Options options;
    options.Registrar = App_RegisterBuiltInClasses;
    options.Untimed = true;
    testsupport::PlayerHarness h(options);
    ASSERT_TRUE(h.ok() && h.AttachForComparison());
    h.SetList({testsupport::ProgramPath(testsupport::DataDir() + "/aac/node_stereo_22k.aac")});
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.WaitFor([&] { return h.GetInt(PLAYER_DURATION) > 0; }, 60000));
    // The data over the measured rate against ffmpeg's length: within 5 %.
    const double duration = static_cast<double>(h.GetInt(PLAYER_DURATION)) / TICKSPERSEC;
    EXPECT_NEAR(duration, static_cast<double>(referenceFrames) / kRate, 0.05 * referenceFrames / kRate);
    ASSERT_TRUE(PlatAudioTest_Played().empty());

    ASSERT_EQ(h.SetInt(PLAYER_POSITION, kTarget), ERR_NONE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!stopped && std::chrono::steady_clock::now() < deadline) {
      PlatAudioTest_Advance(50);
      (void)h.Pump();
      stopped = h.GetInt(PLAYER_PLAY) == 0;
    }
    EXPECT_TRUE(h.Errors().empty());
  }
  ASSERT_TRUE(stopped);
  // What played is the reference from where the seek landed, the same
  // sound after the fade-in. The seek goes to the target's bytes at the
  // average rate, the decoder starts at the next whole frame and spends
  // that one on priming its overlap (as at the start of the file): the
  // sound goes on at most three frames after the target, and at most one
  // before it (the average rate of a variable stream).
  const size_t playedFrames = PlatAudioTest_Played().size() / 2 / kChannels;
  const auto target = static_cast<double>(int64_t{kTarget} * kRate / TICKSPERSEC);
  ASSERT_LE(playedFrames, referenceFrames);
  const size_t landed = referenceFrames - playedFrames;
  EXPECT_GE(static_cast<double>(landed), target - 1024);
  EXPECT_LE(static_cast<double>(landed), target + 3 * 1024);
  const pcmcompare::PlayedComparison cmp =
      pcmcompare::ComparePlayed(PlatAudioTest_Played(), reference, landed * kChannels, kRate, kChannels);
  ASSERT_EQ(cmp.Ours, cmp.Reference);
  EXPECT_GE(cmp.Snr, 60.0);
}

INSTANTIATE_TEST_SUITE_P(Files, AacPlay,
                         testing::Values(PlayCase{"aac/node_junk.aac", "aac/node_stereo_22k.f32", 22050, 2, true},
                                         // The AAC of an MPEG transport stream (its H.264 plays beside it).
                                         PlayCase{"ts/h264_aac.ts", "ts/h264_aac.f32", 44100, 1, false},
                                         // ADTS in an MPEG program stream.
                                         PlayCase{"mpeg/adts.mpg", "mpeg/adts.f32", 44100, 1, true}),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
