// Files the player cannot play, played headless: each is refused with a
// message that says what it is (tools/fixtures/refused_fixtures.sh), never
// with a generic text, and random bytes named as MPEG audio are no media.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/builtin_classes.h"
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
      // Files whose header a reader read without finding a stream it shows,
      // and a stream of a codec the program lacks.
      {data + "/refused/alac.m4a", u"Unknown file format!"},
      {data + "/refused/pcm_s24.mov", u"Unknown file format!"},
      {data + "/refused/flac.mkv", u"Audio codec (FLAC) not supported by the player!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, c.File);
    // One message; the same once more where the play command came after an
    // open that failed on the process thread (play then opens again).
    ASSERT_GE(run.Errors.size(), 1u);
    ASSERT_LE(run.Errors.size(), 2u);
    for (const std::u16string& e : run.Errors) {
      EXPECT_EQ(e, run.Errors[0]);
      EXPECT_NE(e.find(c.Message), std::u16string::npos) << std::string(e.begin(), e.end());
    }
    EXPECT_TRUE(run.Played.empty());
  }
}

}  // namespace
