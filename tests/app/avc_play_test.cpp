// Raw H.264 files played end to end: the built-in classes with the framemd5
// test output (and with the program's headless video output), the player attached to a dummy window, the list played to
// its end. The pictures shown must be ffmpeg's (tests/data/h264/node, made
// by tools/fixtures/avc_node_fixtures.sh), all of them, in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/builtin_classes.h"
#include "engine/player.h"
#include "framework/class.h"
#include "h264/avc_node.h"
#include "platform/audio_testdevice.h"
#include "tests/support/framemd5_output.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

constexpr int kTimeoutMs = 60000;

void RegisterWithTestVideo(Context* context) {
  App_RegisterBuiltInClasses(context);
  Class_Register(context, g_FrameMd5OutputClasses, nullptr);
}

// The hashes of an ffmpeg framemd5 text, in order.
std::vector<std::string> ReferenceHashes(const std::string& text) {
  std::vector<std::string> hashes;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma != std::string::npos) hashes.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
  }
  return hashes;
}

// Plays s.264 to its end through the classes registrar registers, with the
// test audio device running free.
void PlayTheStream(void (*registrar)(Context*)) {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  PlatAudioTest_Install(config);
  {
    testsupport::PlayerHarness::Options options;
    options.Registrar = registrar;
    options.Untimed = true;
    testsupport::PlayerHarness h(options);
    ASSERT_TRUE(h.ok());
    ASSERT_TRUE(h.AttachForComparison());
    h.SetList({testsupport::ProgramPath(testsupport::DataDir() + "/h264/node/s.264")});
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.WaitForStop(kTimeoutMs));
    EXPECT_TRUE(h.Errors().empty());
  }
  PlatAudioTest_Uninstall();
}

std::vector<std::string> Expected() {
  return ReferenceHashes(testsupport::ReadFile(testsupport::DataDir() + "/h264/node/s.framemd5"));
}

TEST(AvcPlayTest, RawStreamPlaysToTheEndWithTheReferencePictures) {
  testsupport::FrameMd5Clear();
  PlayTheStream(RegisterWithTestVideo);
  const std::vector<std::string> expected = Expected();
  ASSERT_EQ(expected.size(), 25u);
  const std::vector<testsupport::FrameMd5> frames = testsupport::FrameMd5Frames();
  ASSERT_EQ(frames.size(), expected.size()) << testsupport::FrameMd5Text(frames);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].Md5, expected[i]) << "picture " << i;
  }
  testsupport::FrameMd5Clear();
}

// The program's own headless video output, chosen by VELMORA_VIDEO_OUT,
// writes the same pictures as framemd5 lines.
TEST(AvcPlayTest, HeadlessVideoOutputWritesTheReferencePictures) {
  const std::string path = testsupport::TempPath("v.md5");
  setenv("VELMORA_VIDEO_OUT", path.c_str(), 1);
  PlayTheStream(App_RegisterBuiltInClasses);
  unsetenv("VELMORA_VIDEO_OUT");
  const std::vector<std::string> expected = Expected();
  ASSERT_EQ(expected.size(), 25u);
  EXPECT_EQ(ReferenceHashes(testsupport::ReadFile(path)), expected);
}

}  // namespace
