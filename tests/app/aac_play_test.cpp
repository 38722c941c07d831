// AAC played through the whole program headless into the test audio
// device: a raw AAC file (ADTS after junk) and the AAC of MPEG transport
// and program streams.
// What the device played after the wave output's fade-in must match
// ffmpeg's decode (tools/fixtures/aac_node_fixtures.sh) within the AAC
// decoder's bound. Alignment: our decoder uses the first frame only to
// prime its overlap; ffmpeg outputs it for a raw stream, and drops it as
// the MP4 file's priming samples.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/builtin_classes.h"
#include "engine/player.h"
#include "platform/audio_testdevice.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

constexpr int kTimeoutMs = 60000;

struct PlayCase {
  const char* File;       // relative to tests/data
  const char* Reference;  // ffmpeg's f32le decode, relative to tests/data
  size_t SkipFrames;      // frames of the reference before ours start
  int Rate;
  int Channels;
  bool AudioOnly;  // nothing to report (a file with video has no video decoder yet)
};

class AacPlay : public testing::TestWithParam<PlayCase> {};

TEST_P(AacPlay, PlaysAsTheReferenceDecodes) {
  const PlayCase& c = GetParam();
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  PlatAudioTest_Install(config);
  {
    testsupport::PlayerHarness::Options options;
    options.Registrar = App_RegisterBuiltInClasses;
    options.Untimed = true;
    testsupport::PlayerHarness h(options);
    ASSERT_TRUE(h.ok());
    ASSERT_TRUE(h.AttachForComparison());
    h.SetList({testsupport::ProgramPath(testsupport::DataDir() + "/" + c.File)});
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.WaitForStop(kTimeoutMs));
    if (c.AudioOnly) {
      EXPECT_TRUE(h.Errors().empty());
    }
  }
  const std::string played = PlatAudioTest_Played();
  const std::vector<PlatAudioFormat> opens = PlatAudioTest_OpenAttempts();
  PlatAudioTest_Uninstall();
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back().Bits, 16);
  EXPECT_EQ(opens.back().Channels, c.Channels);
  EXPECT_EQ(opens.back().SampleRate, c.Rate);

  const std::string refBytes = testsupport::ReadFile(testsupport::DataDir() + "/" + c.Reference);
  std::vector<float> ref(refBytes.size() / 4);
  std::memcpy(ref.data(), refBytes.data(), ref.size() * 4);
  ref.erase(ref.begin(), ref.begin() + static_cast<long>(c.SkipFrames * 1024 * c.Channels));
  std::vector<double> ours(played.size() / 2);
  for (size_t i = 0; i < ours.size(); ++i) {
    int16_t v;
    std::memcpy(&v, played.data() + 2 * i, 2);
    ours[i] = v / 32768.0;
  }
  ASSERT_EQ(ours.size(), ref.size());
  // The fade-in: 0x8000 / (0x50000 / (rate x channels)) samples.
  const size_t step = 0x50000 / (c.Rate * c.Channels);
  const size_t fade = (0x8000 + step - 1) / step;
  ours.erase(ours.begin(), ours.begin() + static_cast<long>(fade));
  ref.erase(ref.begin(), ref.begin() + static_cast<long>(fade));
  EXPECT_GE(pcmcompare::SnrDb(ours, ref, ref.size()), 60.0);
}

INSTANTIATE_TEST_SUITE_P(Files, AacPlay,
                         testing::Values(PlayCase{"aac/node_junk.aac", "aac/node_stereo_22k.f32", 1, 22050, 2, true},
                                         // The AAC of an MPEG transport stream (its H.264 plays beside it).
                                         PlayCase{"ts/h264_aac.ts", "ts/h264_aac.f32", 1, 44100, 1, false},
                                         // ADTS in an MPEG program stream.
                                         PlayCase{"mpeg/adts.mpg", "mpeg/adts.f32", 1, 44100, 1, true}),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
