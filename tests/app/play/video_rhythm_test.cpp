// The rhythm of the pictures: a 25 fps H.264 file with its sound plays
// through the program's own classes and the headless video output (the
// overlay's frame gate, as every window output has it), on a hand-driven
// clock and audio device, the workers run round by round a millisecond
// apart, as an idle machine would run them. Each picture must be shown
// once, in order, at its own time, one frame interval after the one
// before: none late, none dropped, no two bunched together (the frame gate
// alone lets a picture through up to 40 ms early, which showed the first
// two pictures a millisecond apart).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/output/output.h"
#include "engine/player/player.h"
#include "engine/player/player_internal.h"
#include "engine/graph/timer.h"
#include "platform/audio/testdevice.h"
#include "tests/platform/manual_clock.h"
#include "tests/support/isolation.h"
#include "tests/app/test_video.h"
#include "tests/support/player_harness.h"

namespace {

// A picture shown: the hand-driven host clock (ms) and the media clock
// (ticks) at that moment.
struct Shown {
  uint32_t Ms;
  Tick Clock;
};

TEST(VideoRhythmTest, PicturesOfA25FpsVideoAreShownEvenlyAtTheirTimes) {
  const std::string video = testsupport::DataDir() + "/ui/video_view/rhythm.mp4";
  // Its first 4 s: 100 pictures.
  std::vector<double> due = testsupport::ReferenceTimes(testsupport::DataDir() + "/ui/video_view/rhythm.framemd5");
  ASSERT_GE(due.size(), 100u);
  due.resize(100);
  // The headless output registers only when asked for by name.
  setenv("VELMORA_VIDEO_OUT", testsupport::TempPath("rhythm.md5").c_str(), 1);
  testsupport::ManualClock clock(5000);
  PlatAudioTest_Install(PlatAudioTestConfig{});
  {
    testsupport::PlayerHarness::Options options;
    options.Registrar = App_RegisterBuiltInClasses;
    options.ManualWorkers = true;
    testsupport::PlayerHarness h(options);
    ASSERT_TRUE(h.ok());
    ASSERT_TRUE(h.AttachForComparison());
    h.SetList({std::u16string(video.begin(), video.end())});
    ASSERT_EQ(h.SetInt(PLAYER_LIST_CURR, 0), ERR_NONE);
    ASSERT_EQ(h.SetInt(PLAYER_PLAY, 1), ERR_NONE);
    PlayerCore* core = Player_Core(h.player());

    std::vector<Shown> shown;
    int32_t dropped = 0;
    // 4 s of pictures and a second to spare, a millisecond at a time: the
    // device plays a millisecond, the input reads, the process thread
    // takes a few rounds (decoding and offering what is due).
    for (uint32_t ms = 0; ms < 5000; ++ms) {
      clock.Advance(1);
      PlatAudioTest_Advance(1);
      (void)h.Pump();
      h.RunInput();
      for (int round = 0; round < 4; ++round) h.RunProcess();
      Node* out = core->Pipeline.VideoOutput;
      if (!out) continue;
      const int32_t total = Node_GetInt(out, OUTPUT_TOTAL);
      dropped = Node_GetInt(out, OUTPUT_DROPPED);
      const Tick now = core->Media.Clock ? static_cast<Tick>(Node_GetInt(core->Media.Clock, TIMER_TIME)) : -1;
      while (static_cast<int32_t>(shown.size()) < total) shown.push_back(Shown{ms, now});
      if (shown.size() >= due.size()) break;
    }
    (void)h.SetInt(PLAYER_PLAY, 0);

    EXPECT_EQ(dropped, 0);
    ASSERT_EQ(shown.size(), due.size()) << "pictures shown of " << due.size();
    // Ticks: 1 ms is 16.384 ticks; the slack is two rounds of the clock.
    constexpr double kSlack = 2 * 16.384;
    const double interval = due[1] - due[0];
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_GE(shown[i].Clock, due[i] - kSlack) << "picture " << i << " early";
      EXPECT_LE(shown[i].Clock, due[i] + kSlack) << "picture " << i << " late";
      if (i == 0) continue;
      // One frame interval (40 ms) after the one before, within 3 ms (the
      // first shows before the clock runs, which starts a round or two on).
      const double apart = (shown[i].Ms - shown[i - 1].Ms) * 16.384;
      EXPECT_NEAR(apart, interval, kSlack + 16.384) << "pictures " << i - 1 << " and " << i;
    }
  }
  PlatAudioTest_Uninstall();
  unsetenv("VELMORA_VIDEO_OUT");
}

}  // namespace
