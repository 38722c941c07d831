// The headless player of --play in a started program, through the player
// harness: a list goes on past entries that cannot play (also inside a
// playlist), each of them is reported once under the name the user typed,
// and a list set to repeat plays once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "app/startup/headless_play.h"
#include "engine/player/player.h"
#include "platform/audio/testdevice.h"
#include "platform/gui/window.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

namespace fs = std::filesystem;

// The PCM bytes of tests/data/player/mono.wav (1 s, 16-bit mono).
constexpr size_t kGoodPcmBytes = 88200;

PlatAudioTestConfig FreeRunning() {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  return config;
}

class HeadlessPlayTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatAudioTest_Install(FreeRunning());
    testsupport::PlayerHarness::Options options;
    options.Registrar = App_RegisterPlaybackClasses;  // as the program does
    h_ = std::make_unique<testsupport::PlayerHarness>(options);
    ASSERT_TRUE(h_->ok());
    // Names typed relative to the folder the run starts in.
    ASSERT_TRUE(getcwd(cwd_, sizeof(cwd_)));
    ASSERT_EQ(chdir(testsupport::TempDir().c_str()), 0);
    fs::copy_file(testsupport::DataDir() + "/player/mono.wav", "good.wav");
  }
  void TearDown() override {
    (void)chdir(cwd_);
    h_.reset();
    PlatAudioTest_Uninstall();
  }
  static void Write(const std::string& name, const std::string& bytes) { std::ofstream(name) << bytes; }

  std::unique_ptr<testsupport::PlayerHarness> h_;
  char cwd_[4096] = {};
};

TEST_F(HeadlessPlayTest, EveryEntryThatCanPlayPlaysAndEachOtherIsNamedOnce) {
  fs::create_directory("folder");
  Write("empty.mp3", "");
  Write("list.m3u", "gone.wav\ngood.wav\ngone2.wav\n");
  const HeadlessRun run = Headless_Play(h_->ctx(), {"nope.wav", "good.wav", "folder", "empty.mp3", "list.m3u"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(PlatAudioTest_Played().size(), 2 * kGoodPcmBytes);  // good.wav, then the list's
  std::vector<std::string> messages = run.Messages;
  std::sort(messages.begin(), messages.end());
  const std::string dir = testsupport::TempDir();
  std::vector<std::string> expected = {
      "nope.wav: File not found!",
      "folder: This is a folder, not a media file!",
      "empty.mp3: The file is empty!",
      dir + "/gone.wav: File not found!",
      dir + "/gone2.wav: File not found!",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(messages, expected);
}

TEST_F(HeadlessPlayTest, AListFileWhoseFirstEntryIsMissingPlaysTheRest) {
  Write("list.m3u", "gone.wav\ngood.wav\n");
  const HeadlessRun run = Headless_Play(h_->ctx(), {"list.m3u"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(PlatAudioTest_Played().size(), kGoodPcmBytes);
  EXPECT_EQ(run.Messages, std::vector<std::string>{testsupport::TempDir() + "/gone.wav: File not found!"});
}

// On a sound card (the saved settings hold) as with the free-running device.
TEST_F(HeadlessPlayTest, AListSetToRepeatPlaysOnceAndKeepsTheSetting) {
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "real device" : "free-running device");
    if (paced) setenv("VELMORA_AUDIO_PACE", "realtime", 1);
    PlatAudioTest_Install(FreeRunning());
    ASSERT_EQ(h_->SetInt(PLAYER_REPEAT, 1), ERR_NONE);
    ASSERT_EQ(h_->SetInt(PLAYER_SHUFFLE, 1), ERR_NONE);
    const HeadlessRun run = Headless_Play(h_->ctx(), {"good.wav", "good.wav"});
    unsetenv("VELMORA_AUDIO_PACE");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.Messages.empty());
    EXPECT_EQ(PlatAudioTest_Played().size(), 2 * kGoodPcmBytes);
    EXPECT_EQ(h_->GetInt(PLAYER_REPEAT), 1);
    EXPECT_EQ(h_->GetInt(PLAYER_SHUFFLE), 1);
  }
}

// Random bytes named as MP4 audio are refused by every reader and reported
// as no media; the run ends with a failure.
TEST_F(HeadlessPlayTest, RandomBytesNamedAsMp4AreAnUnknownFormat) {
  const std::string noise = testsupport::ReadFile(testsupport::DataDir() + "/mpeg-audio/random_bytes_1.bin");
  for (const std::string name : {"noise.mp4", "noise.m4a"}) {
    SCOPED_TRACE(name);
    Write(name, noise);
    const HeadlessRun run = Headless_Play(h_->ctx(), {name});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Messages, std::vector<std::string>{name + ": Unknown file format!"});
    EXPECT_TRUE(PlatAudioTest_Played().empty());
  }
}

// An entry of an unknown format between entries that play, in either
// place after one that played: the list plays on at the entry after it.
TEST_F(HeadlessPlayTest, AnUnknownFormatAfterAPlayedEntryIsSteppedOver) {
  Write("noext", testsupport::ReadFile(testsupport::DataDir() + "/mpeg-audio/random_bytes_1.bin"));
  const std::vector<std::vector<std::string>> lists = {
      {"good.wav", "noext", "good.wav", "good.wav"},
      {"good.wav", "good.wav", "noext", "good.wav"},
  };
  for (const std::vector<std::string>& list : lists) {
    SCOPED_TRACE(list[1] + " " + list[2]);
    PlatAudioTest_Install(FreeRunning());
    const HeadlessRun run = Headless_Play(h_->ctx(), list);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(PlatAudioTest_Played().size(), 3 * kGoodPcmBytes);
    EXPECT_EQ(run.Messages, std::vector<std::string>{"noext: Unknown file format!"});
  }
}

}  // namespace

// q and Escape in the device screen's window end the run: a second of sound
// played at the clock's pace stops at once.
TEST_F(HeadlessPlayTest, QuitKeysEndTheRun) {
  for (const uint32_t key : {uint32_t{'Q'}, PLATVK_ESCAPE}) {
    SCOPED_TRACE(key);
    PlatAudioTest_Uninstall();
    PlatAudioTestConfig paced;
    paced.Pace = PlatAudioPace::Realtime;
    PlatAudioTest_Install(paced);
    PlatInput_Key(key, true);
    PlatInput_Key(key, false);
    const HeadlessRun run = Headless_Play(h_->ctx(), {"good.wav"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_LT(PlatAudioTest_Played().size(), kGoodPcmBytes / 2);
  }
}
