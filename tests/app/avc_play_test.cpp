// H.264 played end to end: the built-in classes with the framemd5 test
// output (or the program's headless video output), the player attached to a
// dummy window, the list played to its end.
// The pictures shown must be ffmpeg's, all of them, in order: a raw stream
// (tests/data/h264/node, made by tools/fixtures/avc_node_fixtures.sh) and an
// MP4 file with B-frames and AAC sound (tests/data/mp4, mp4_fixtures.sh),
// whose sound must also match ffmpeg's decode within the AAC bound, and an
// MPEG transport stream (tests/data/ts, mpeg_fixtures.sh).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/builtin_classes.h"
#include "engine/player.h"
#include "framework/class.h"
#include "h264/avc_node.h"
#include "platform/audio_testdevice.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/framemd5_output.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

constexpr int kTimeoutMs = 60000;

void RegisterWithTestVideo(Context* context) {
  App_RegisterBuiltInClasses(context);
  Class_Register(context, g_FrameMd5OutputClasses, nullptr);
}

// Plays the file to its end through the classes registrar registers (the
// test video output by default), without errors.
void PlayToTheEnd(const std::string& path, void (*registrar)(Context*) = RegisterWithTestVideo) {
  testsupport::PlayerHarness::Options options;
  options.Registrar = registrar;
  options.Untimed = true;
  testsupport::PlayerHarness h(options);
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(h.AttachForComparison());
  h.SetList({testsupport::ProgramPath(path)});
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.WaitForStop(kTimeoutMs));
  EXPECT_TRUE(h.Errors().empty());
}

// The pictures the test output was shown are those of the reference
// framemd5 file, count of them, in order; the record is cleared after.
void ExpectReferencePictures(const std::string& framemd5Path, size_t count) {
  const std::vector<std::string> expected = testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(framemd5Path));
  ASSERT_EQ(expected.size(), count);
  const std::vector<testsupport::FrameMd5> frames = testsupport::FrameMd5Frames();
  testsupport::FrameMd5Clear();
  ASSERT_EQ(frames.size(), expected.size()) << testsupport::FrameMd5Text(frames);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].Md5, expected[i]) << "picture " << i;
}

TEST(AvcPlayTest, RawStreamPlaysToTheEndWithTheReferencePictures) {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  PlatAudioTest_Install(config);
  testsupport::FrameMd5Clear();
  PlayToTheEnd(testsupport::DataDir() + "/h264/node/s.264");
  PlatAudioTest_Uninstall();
  ExpectReferencePictures(testsupport::DataDir() + "/h264/node/s.framemd5", 25);
}

// The program's own headless video output, chosen by VELMORA_VIDEO_OUT,
// writes the same pictures as framemd5 lines.
TEST(AvcPlayTest, HeadlessVideoOutputWritesTheReferencePictures) {
  const std::string path = testsupport::TempPath("v.md5");
  setenv("VELMORA_VIDEO_OUT", path.c_str(), 1);
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  PlatAudioTest_Install(config);
  PlayToTheEnd(testsupport::DataDir() + "/h264/node/s.264", App_RegisterBuiltInClasses);
  PlatAudioTest_Uninstall();
  unsetenv("VELMORA_VIDEO_OUT");
  const std::vector<std::string> expected =
      testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(testsupport::DataDir() + "/h264/node/s.framemd5"));
  ASSERT_EQ(expected.size(), 25u);
  EXPECT_EQ(testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(path)), expected);
}

// The sound starts up to two AAC frames into the reference: the first
// frames are primed, and audio before the first picture is not played.
TEST(AvcPlayTest, Mp4FileShowsTheReferencePicturesAndPlaysItsSound) {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  PlatAudioTest_Install(config);
  testsupport::FrameMd5Clear();
  const std::string dir = testsupport::DataDir() + "/mp4/";
  PlayToTheEnd(dir + "av.mp4");
  const std::string played = PlatAudioTest_Played();
  const std::vector<PlatAudioFormat> opens = PlatAudioTest_OpenAttempts();
  PlatAudioTest_Uninstall();

  ExpectReferencePictures(dir + "av.mp4.framemd5", 50);

  ASSERT_FALSE(opens.empty());
  ASSERT_EQ(opens.back().Channels, 1);
  ASSERT_EQ(opens.back().Bits, 16);
  const auto samples = [](const std::string& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
  };
  const std::vector<int16_t> ours = samples(played);
  const std::vector<int16_t> ref = samples(testsupport::ReadFile(dir + "av.mp4.s16"));
  // After the wave output's fade-in, the whole frame offset that matches.
  constexpr size_t kFade = 8192;
  ASSERT_GT(ours.size(), kFade + 4096);
  size_t offset = 0;
  double best = -1e9;
  for (size_t frames = 0; frames <= 2; ++frames) {
    const size_t at = frames * 1024;
    if (ours.size() + at > ref.size()) break;
    std::vector<int16_t> tail(ref.begin() + static_cast<long>(at + kFade), ref.begin() + static_cast<long>(at + ours.size()));
    std::vector<int16_t> mine(ours.begin() + static_cast<long>(kFade), ours.end());
    const double snr = pcmcompare::SnrDb(mine, tail, tail.size());
    if (snr > best) best = snr, offset = at;
  }
  EXPECT_GE(best, 60.0) << "offset " << offset;
  EXPECT_EQ(ours.size() + offset, ref.size()) << "nothing lost at the end";
}

// The H.264 of an MPEG transport stream (with B-pictures, timed by their
// decoding stamps) shows every picture as the reference decoder does.
TEST(AvcPlayTest, TransportStreamShowsTheReferencePictures) {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  PlatAudioTest_Install(config);
  testsupport::FrameMd5Clear();
  const std::string file = testsupport::DataDir() + "/ts/h264_aac.ts";
  PlayToTheEnd(file);
  PlatAudioTest_Uninstall();
  ExpectReferencePictures(file + ".framemd5", 25);
}

}  // namespace
