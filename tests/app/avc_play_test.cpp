// Raw H.264 files played end to end: the built-in classes with the framemd5
// test output, the player attached to a dummy window, the list played to
// its end. The pictures shown must be ffmpeg's (tests/data/h264/node, made
// by tools/fixtures/avc_node_fixtures.sh), all of them, in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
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

TEST(AvcPlayTest, RawStreamPlaysToTheEndWithTheReferencePictures) {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  PlatAudioTest_Install(config);
  testsupport::FrameMd5Clear();
  {
    testsupport::PlayerHarness::Options options;
    options.Registrar = RegisterWithTestVideo;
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
  const std::vector<std::string> expected =
      testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(testsupport::DataDir() + "/h264/node/s.framemd5"));
  ASSERT_EQ(expected.size(), 25u);
  const std::vector<testsupport::FrameMd5> frames = testsupport::FrameMd5Frames();
  ASSERT_EQ(frames.size(), expected.size()) << testsupport::FrameMd5Text(frames);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].Md5, expected[i]) << "picture " << i;
  }
  testsupport::FrameMd5Clear();
}

}  // namespace
