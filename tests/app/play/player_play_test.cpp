// The whole program headless: the built-in classes, the player attached to
// a dummy window, WAV files played as a list to its end into the test audio
// device (running free). What the device played must equal the reference
// decoder's 16-bit PCM of the file after the wave output's fade-in
// (references.txt, made by tools/fixtures/player_fixtures.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/player/player.h"
#include "framework/object/node.h"
#include "platform/audio/testdevice.h"
#include "tests/app/headless_fixture.h"
#include "tests/support/framemd5_output.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

constexpr int kTimeoutMs = 60000;

struct Reference {
  std::string File;  // relative to tests/data
  size_t From = 0;   // first byte of the reference decoder's PCM compared
  size_t Fade = 0;   // samples of the fade-in
  size_t Bytes = 0;
  std::string Md5;   // of the bytes after the fade-in
};

std::vector<Reference> References() {
  std::vector<Reference> refs;
  std::ifstream in(testsupport::DataDir() + "/player/references.txt");
  for (std::string line; std::getline(in, line);) {
    Reference r;
    std::istringstream fields(line);
    if (fields >> r.File >> r.From >> r.Fade >> r.Bytes >> r.Md5) refs.push_back(r);
  }
  return refs;
}

Reference Find(const std::string& file, size_t from = 0) {
  for (const Reference& r : References())
    if (r.File == file && r.From == from) return r;
  ADD_FAILURE() << "no reference for " << file;
  return {};
}

class PlayerPlayTest : public testsupport::HeadlessPlayerTest {
 protected:
  // What played equals the reference after the fade-in.
  void ExpectPlayed(const Reference& ref) {
    const std::string played = PlatAudioTest_Played();
    const std::vector<PlatAudioFormat> opens = PlatAudioTest_OpenAttempts();
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.back().Bits, 16);
    ASSERT_EQ(played.size(), ref.Bytes);
    ASSERT_GE(played.size(), 2 * ref.Fade);
    EXPECT_EQ(testsupport::Md5Hex(played.substr(2 * ref.Fade)), ref.Md5);
    EXPECT_TRUE(h_->Errors().empty());
  }
};

class PlayerPlayFileTest : public PlayerPlayTest, public testing::WithParamInterface<const char*> {};

TEST_P(PlayerPlayFileTest, PlaysTheFileToTheEndOfTheList) {
  const Reference ref = Find(GetParam());
  h_->SetList({testsupport::ProgramPath(testsupport::DataDir() + "/" + ref.File)});
  ASSERT_TRUE(h_->Start());
  ASSERT_TRUE(h_->WaitForStop(kTimeoutMs));
  EXPECT_GE(h_->Notified(FMNG_LOADED), 1);
  ExpectPlayed(ref);
}

INSTANTIATE_TEST_SUITE_P(Wav, PlayerPlayFileTest,
                         testing::Values("formats/s16.wav", "formats/u8.wav", "formats/s24.wav", "player/mono.wav"));

TEST_F(PlayerPlayTest, SeekContinuesFromTheBytesOfItsTime) {
  const Reference ref = Find("player/seek.wav", 441000);
  h_->SetList({testsupport::ProgramPath(testsupport::DataDir() + "/" + ref.File)});
  ASSERT_EQ(h_->SetInt(PLAYER_LIST_CURR, 0), ERR_NONE);
  ASSERT_TRUE(h_->WaitFor([&] { return h_->Notified(FMNG_LOADED) >= 1; }, kTimeoutMs));
  ASSERT_EQ(h_->SetInt(PLAYER_POSITION, 5 * TICKSPERSEC / 2), ERR_NONE);
  ASSERT_EQ(h_->SetInt(PLAYER_PLAY, 1), ERR_NONE);
  ASSERT_TRUE(h_->WaitForStop(kTimeoutMs));
  ExpectPlayed(ref);
}

}  // namespace

// What plays is always named: a file without a title tag by its name
// without the extension (underscores kept), a tagged one by its tag; with
// nothing loaded the title is empty.
TEST(PlayerTitleTest, AnUntaggedFileIsNamedByItsFileName) {
  const std::string untagged = testsupport::TempPath("my_tone.wav");
  ASSERT_TRUE(testsupport::WriteFile(untagged, testsupport::ReadFile(testsupport::DataDir() + "/ui/person_view/tone.wav")));
  const testsupport::ScopedTestDevice device(PlatAudioPace::Free);
  testsupport::PlayerHarness::Options options;
  options.Registrar = App_RegisterBuiltInClasses;
  options.Untimed = true;
  testsupport::PlayerHarness h(options);
  ASSERT_TRUE(h.ok() && h.AttachForComparison());
  auto title = [&] {
    char16_t text[MAXPATH] = {};
    (void)Node_GetString(h.player(), PLAYER_TITLE, text, MAXPATH);
    return std::u16string(text);
  };
  EXPECT_EQ(title(), u"");
  h.SetList({testsupport::ProgramPath(untagged), testsupport::ProgramPath(testsupport::DataDir() + "/engine/raw/tagged.mp3")});
  ASSERT_TRUE(h.Start(0));
  EXPECT_TRUE(h.WaitFor([&] { return title() == u"my_tone"; }, 20000)) << std::string(title().begin(), title().end());
  ASSERT_TRUE(h.Start(1));
  EXPECT_TRUE(h.WaitFor([&] { return title() == u"Raw title"; }, 20000)) << "the tag names it";
  (void)h.SetInt(PLAYER_PLAY, 0);
}

// An MP3's embedded cover (tests/data/engine/raw/tagged.mp3: a 32 x 24
// JPEG in its ID3 tag) reaches the video output once its stream has one:
// the skin's cover frame shows it. Through the program's headless video
// output, which writes a line per picture shown.
TEST(PlayerCoverTest, AnEmbeddedCoverReachesTheVideoOutput) {
  const std::string shown = testsupport::TempPath("cover.md5");
  setenv("VELMORA_VIDEO_OUT", shown.c_str(), 1);
  const testsupport::PlayedFile run =
      testsupport::PlayToEnd(App_RegisterBuiltInClasses, testsupport::DataDir() + "/engine/raw/tagged.mp3");
  unsetenv("VELMORA_VIDEO_OUT");
  ASSERT_TRUE(run.Stopped);
  EXPECT_FALSE(run.Played.empty()) << "the sound still plays";
  std::istringstream in(testsupport::ReadFile(shown));
  std::vector<long long> sizes;
  for (std::string line; std::getline(in, line);) {
    long long stream = 0, dts = 0, pts = 0, duration = 0, size = 0;
    if (!line.empty() && line[0] != '#' &&
        std::sscanf(line.c_str(), "%lld, %lld, %lld, %lld, %lld", &stream, &dts, &pts, &duration, &size) == 5)
      sizes.push_back(size);
  }
  ASSERT_FALSE(sizes.empty()) << "the cover was never shown";
  EXPECT_EQ(sizes.front(), 32 * 24 * 3 / 2);
}
