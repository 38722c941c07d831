// A raw AAC file (ADTS after junk) played through the whole program
// headless into the test audio device: what the device played after the
// wave output's fade-in must match ffmpeg's decode of the stream
// (tests/data/aac/node_stereo_22k.f32, tools/fixtures/aac_node_fixtures.sh)
// within the AAC decoder's bound, aligned by the first frame, which ffmpeg
// outputs and our decoder uses only to prime its overlap.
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

std::u16string ProgramPath(const std::string& path) {
  std::u16string text(path.begin(), path.end());
  for (char16_t& ch : text)
    if (ch == u'/') ch = u'\\';
  return text;
}

TEST(AacPlay, RawFileWithJunkPlaysAsTheReferenceDecodes) {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  PlatAudioTest_Install(config);
  {
    testsupport::PlayerHarness::Options options;
    options.Registrar = App_RegisterBuiltInClasses;
    options.Untimed = true;
    testsupport::PlayerHarness h(options);
    ASSERT_TRUE(h.ok());
    h.Attach();
    ASSERT_EQ(h.SetInt(PLAYER_REPEAT, 0), ERR_NONE);
    ASSERT_EQ(h.SetInt(PLAYER_VOLUME, 100), ERR_NONE);
    h.SetList({ProgramPath(testsupport::DataDir() + "/aac/node_junk.aac")});
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.WaitForStop(kTimeoutMs));
    EXPECT_TRUE(h.Errors().empty());
  }
  const std::string played = PlatAudioTest_Played();
  const std::vector<PlatAudioFormat> opens = PlatAudioTest_OpenAttempts();
  PlatAudioTest_Uninstall();
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back().Bits, 16);
  EXPECT_EQ(opens.back().Channels, 2);
  EXPECT_EQ(opens.back().SampleRate, 22050);

  const std::string refBytes = testsupport::ReadFile(testsupport::DataDir() + "/aac/node_stereo_22k.f32");
  std::vector<float> ref(refBytes.size() / 4);
  std::memcpy(ref.data(), refBytes.data(), ref.size() * 4);
  ref.erase(ref.begin(), ref.begin() + 2 * 1024);
  std::vector<double> ours(played.size() / 2);
  for (size_t i = 0; i < ours.size(); ++i) {
    int16_t v;
    std::memcpy(&v, played.data() + 2 * i, 2);
    ours[i] = v / 32768.0;
  }
  ASSERT_EQ(ours.size(), ref.size());
  // The fade-in: 0x8000 / (0x50000 / (rate x channels)) samples.
  const size_t fade = (0x8000 + 0x50000 / (22050 * 2) - 1) / (0x50000 / (22050 * 2));
  ours.erase(ours.begin(), ours.begin() + fade);
  ref.erase(ref.begin(), ref.begin() + fade);
  EXPECT_GE(pcmcompare::SnrDb(ours, ref, ref.size()), 60.0);
}

}  // namespace
