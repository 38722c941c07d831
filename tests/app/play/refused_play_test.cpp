// Files the player cannot play, played headless: each is refused with a
// message that says what it is (tools/fixtures/refused_fixtures.sh), never
// with a generic text, and random bytes named as MPEG audio are no media.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/player/player.h"
#include "platform/audio/testdevice.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

TEST(RefusedPlay, TheMessageNamesWhatIsRefused) {
  const std::string data = testsupport::DataDir();
  // Random bytes hold many a lone frame header, but no frames in a row.
  const std::string randomMp3 = testsupport::TempPath("random.mp3");
  ASSERT_TRUE(testsupport::WriteFile(randomMp3, testsupport::ReadFile(data + "/mpeg-audio/random_bytes_1.bin")));
  // Two frames in a row that end the file, behind other bytes: headers
  // that agree by chance.
  const std::string twoFrames = testsupport::TempPath("two_frames.mp3");
  ASSERT_TRUE(
      testsupport::WriteFile(twoFrames, testsupport::ReadFile(data + "/encoder_files/mp3_two_late_frames.bin")));
  // A note saved as text: a short line looks like a one-entry list, but it
  // names nothing a list holds.
  const std::string note = testsupport::TempPath("note.txt");
  ASSERT_TRUE(testsupport::WriteFile(note, "Buy milk and bread\n"));
  struct Case {
    std::string File;
    std::u16string Message;  // a part of the one message reported
  };
  const Case cases[] = {
      // The profile from an ADTS header, and from an MP4 configuration.
      {data + "/aac/main_profile.aac", u"The AAC Main profile is not supported (only Low Complexity)."},
      {data + "/refused/aac_ltp.m4a", u"The AAC LTP profile is not supported (only Low Complexity)."},
      {data + "/refused/float32.aifc", u"Audio codec (fl32) not supported by the player!"},
      {data + "/refused/float64.aifc", u"Audio codec (fl64) not supported by the player!"},
      {data + "/lossless/wv_float.wv", u"Audio codec (0003) not supported by the player!"},
      {randomMp3, u"Unknown file format!"},
      {twoFrames, u"Unknown file format!"},
      {note, u"Unknown file format!"},
      // A stream of a codec the program lacks, or does not read in that
      // container, is named by its codec.
      {data + "/refused/alac.m4a", u"Audio codec (alac) not supported by the player!"},
      {data + "/refused/pcm_s24.mov", u"Audio codec (in24) not supported by the player!"},
      {data + "/refused/flac.mkv", u"Audio codec (FLAC) not supported by the player!"},
      {data + "/refused/flac.oga", u"Audio codec (FLAC) not supported by the player!"},
      {data + "/refused/opus.ogg", u"Audio codec (Opus) not supported by the player!"},
      {data + "/refused/speex.flv", u"Audio codec (SPX) not supported by the player!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, c.File);
    // One message, also where the play command came after an open that
    // failed on the process thread (play does not open it again).
    ASSERT_EQ(run.Errors.size(), 1u);
    EXPECT_NE(run.Errors[0].find(c.Message), std::u16string::npos)
        << std::string(run.Errors[0].begin(), run.Errors[0].end());
    EXPECT_TRUE(run.Played.empty());
  }
}

// Play pressed after the open of the item failed (on the process thread)
// does not open it again to say the same twice; choosing the item again
// does, and says it again.
TEST(RefusedPlay, PlayAfterARefusedOpenSaysNothingMoreUntilChosenAgain) {
  const testsupport::ScopedTestDevice device(PlatAudioPace::Free);
  testsupport::PlayerHarness::Options options;
  options.Registrar = App_RegisterBuiltInClasses;
  options.ManualWorkers = true;
  testsupport::PlayerHarness h(options);
  ASSERT_TRUE(h.ok() && h.AttachForComparison());
  // Random bytes named as MPEG audio: no reader takes them.
  const std::string randomMp3 = testsupport::TempPath("random.mp3");
  ASSERT_TRUE(testsupport::WriteFile(
      randomMp3, testsupport::ReadFile(testsupport::DataDir() + "/mpeg-audio/random_bytes_1.bin")));
  h.SetList({testsupport::ProgramPath(randomMp3)});
  const auto said = [&](size_t n) { return h.Errors().size() >= n; };
  (void)h.SetInt(PLAYER_LIST_CURR, 0);  // refused at once, or on the process thread
  ASSERT_TRUE(h.RunUntil([&] { return said(1); }, 100));
  (void)h.SetInt(PLAYER_PLAY, 1);
  EXPECT_FALSE(h.RunUntil([&] { return said(2); }, 50));
  EXPECT_EQ(h.GetInt(PLAYER_PLAY), 0);
  (void)h.SetInt(PLAYER_LIST_CURR, 0);  // refused at once, or on the process thread
  ASSERT_TRUE(h.RunUntil([&] { return said(2); }, 100));
  const std::vector<std::u16string> errors = h.Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], errors[1]);
}

}  // namespace
