// H.264 played end to end: the built-in classes with the framemd5 test
// output (or the program's headless video output), the player attached to a
// dummy window, the list played to its end.
// The pictures shown must be ffmpeg's, all of them, in order: a raw stream
// (tests/data/h264/node, made by tools/fixtures/avc_node_fixtures.sh) and an
// MP4 file with B-frames and AAC sound (tests/data/mp4, mp4_fixtures.sh),
// whose sound must also match ffmpeg's decode within the AAC bound, one
// with B-frames and no sound (tests/data/mp4_video, mp4_video_fixtures.sh),
// and an MPEG transport stream (tests/data/ts, mpeg_fixtures.sh).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/player/player.h"
#include "platform/audio/testdevice.h"
#include "tests/app/test_video.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/framemd5_output.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

using testsupport::ExpectReferencePictures;
using testsupport::ExpectReferenceTimes;
using testsupport::RegisterWithTestVideo;

// Plays the file to its end through the classes registrar registers (the
// test video output by default), expecting no errors; the caller checks
// that it stopped.
testsupport::PlayedFile PlayWithoutErrors(const std::string& path, void (*registrar)(Context*) = RegisterWithTestVideo) {
  testsupport::PlayedFile run = testsupport::PlayToEnd(registrar, path);
  EXPECT_TRUE(run.Errors.empty());
  return run;
}

TEST(AvcPlayTest, RawStreamPlaysToTheEndWithTheReferencePictures) {
  testsupport::FrameMd5Clear();
  ASSERT_TRUE(PlayWithoutErrors(testsupport::DataDir() + "/h264/node/s.264").Stopped);
  ExpectReferencePictures(testsupport::DataDir() + "/h264/node/s.framemd5", 25);
}

// The program's own headless video output, chosen by VELMORA_VIDEO_OUT,
// writes the same pictures as framemd5 lines.
TEST(AvcPlayTest, HeadlessVideoOutputWritesTheReferencePictures) {
  const std::string path = testsupport::TempPath("v.md5");
  setenv("VELMORA_VIDEO_OUT", path.c_str(), 1);
  const bool stopped = PlayWithoutErrors(testsupport::DataDir() + "/h264/node/s.264", App_RegisterBuiltInClasses).Stopped;
  unsetenv("VELMORA_VIDEO_OUT");
  ASSERT_TRUE(stopped);
  const std::vector<std::string> expected =
      testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(testsupport::DataDir() + "/h264/node/s.framemd5"));
  ASSERT_EQ(expected.size(), 25u);
  EXPECT_EQ(testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(path)), expected);
}

// The pictures come at ffmpeg's presentation times: the edit list starts
// the presentation at the first picture's composition time, and the sound
// starts with it, so all of the sound plays, as ffmpeg decodes it.
TEST(AvcPlayTest, Mp4FileShowsTheReferencePicturesAndPlaysItsSound) {
  testsupport::FrameMd5Clear();
  const std::string dir = testsupport::DataDir() + "/mp4/";
  const testsupport::PlayedFile run = PlayWithoutErrors(dir + "av.mp4");
  ASSERT_TRUE(run.Stopped);
  const std::string& played = run.Played;
  const std::vector<PlatAudioFormat>& opens = run.Opens;

  ExpectReferenceTimes(dir + "av.mp4.framemd5");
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
  EXPECT_EQ(offset, 0u) << "the sound starts with the first picture";
  EXPECT_EQ(ours.size() + offset, ref.size()) << "nothing lost at the end";
}

// An MP4 file with video alone and B-pictures (tests/data/mp4_video,
// mp4_video_fixtures.sh): its edit list and composition offsets put the
// first decoding time before the first picture; with no sound to end the
// play the video stream ends it, after every reference picture.
TEST(AvcPlayTest, VideoOnlyMp4WithBPicturesEndsAfterTheReferencePictures) {
  testsupport::FrameMd5Clear();
  const std::string file = testsupport::DataDir() + "/mp4_video/h264_b.mp4";
  const testsupport::PlayedFile run = PlayWithoutErrors(file);
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Opens.empty()) << "no sound device for a file without sound";
  ExpectReferenceTimes(file + ".framemd5");
  ExpectReferencePictures(file + ".framemd5", 25);
}

// The H.264 of an MPEG transport stream (with B-pictures, timed by their
// decoding stamps) shows every picture as the reference decoder does.
// A stream refused at set-up (an interlaced parameter set in the MP4's
// avcC) shows nothing and says only why: no second line about an
// unsupported codec.
TEST(AvcPlayTest, StreamRefusedAtSetUpSaysOnlyWhy) {
  testsupport::FrameMd5Clear();
  const testsupport::PlayedFile run =
      testsupport::PlayToEnd(RegisterWithTestVideo, testsupport::DataDir() + "/h264/interlaced.mp4");
  EXPECT_TRUE(run.Stopped);
  ASSERT_EQ(run.Errors.size(), 1u);
  EXPECT_NE(run.Errors[0].find(u"Interlaced video is not supported!"), std::u16string::npos);
  EXPECT_TRUE(testsupport::FrameMd5Frames().empty());
}

TEST(AvcPlayTest, TransportStreamShowsTheReferencePictures) {
  testsupport::FrameMd5Clear();
  const std::string file = testsupport::DataDir() + "/ts/h264_aac.ts";
  ASSERT_TRUE(PlayWithoutErrors(file).Stopped);
  ExpectReferencePictures(file + ".framemd5", 25);
}

}  // namespace

// A seek while paused shows the picture at the target (decoded from the key
// picture before it, as playing does) and holds it there, and the counter
// shows the target: seek.mp4 (tests/data/paused_seek,
// paused_seek_fixtures.sh) has key pictures at 0 and 10 s only, so the
// pictures at 5 s (a quarter of its 20 s), 14 s and 2 s need the pictures
// before them. Through the program's headless video output, which shows
// pictures as the desktop's output does (one per clock step while paused)
// and writes each one's line once the next one came or the output closed.
TEST(AvcPlayTest, SeekWhilePausedShowsThePictureAtTheTarget) {
  const std::string file = testsupport::DataDir() + "/paused_seek/seek.mp4";
  const std::vector<std::string> reference = testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(file + ".framemd5"));
  ASSERT_EQ(reference.size(), 100u);  // 5 pictures a second
  constexpr double kFrame = TICKSPERSEC / 5.0;
  for (const Fraction at : {Fraction{1, 4}, Fraction{7, 10}, Fraction{1, 10}}) {
    SCOPED_TRACE(testing::Message() << "seek to " << at.Num << "/" << at.Den);
    const std::string shownPath = testsupport::TempPath("seek.md5");
    setenv("VELMORA_VIDEO_OUT", shownPath.c_str(), 1);
    // The pictures written so far, as (time, hash).
    auto shown = [&] {
      std::vector<std::pair<long long, std::string>> lines;
      std::istringstream in(testsupport::ReadFile(shownPath));
      for (std::string line; std::getline(in, line);) {
        long long stream = 0, dts = 0, pts = 0, duration = 0, size = 0;
        char md5[33] = {};
        if (!line.empty() && line[0] != '#' &&
            std::sscanf(line.c_str(), "%lld, %lld, %lld, %lld, %lld, %32s", &stream, &dts, &pts, &duration, &size,
                        md5) == 6)
          lines.emplace_back(pts, md5);
      }
      return lines;
    };
    const long long target = int64_t{20} * TICKSPERSEC * at.Num / at.Den;
    Tick position = -1;
    int32_t playing = -1;
    size_t before = 0;
    {
      const testsupport::ScopedTestDevice device(PlatAudioPace::Free);
      testsupport::PlayerHarness::Options options;
      options.Registrar = App_RegisterBuiltInClasses;
      testsupport::PlayerHarness h(options);
      ASSERT_TRUE(h.ok() && h.AttachForComparison());
      h.SetList({testsupport::ProgramPath(file)});
      ASSERT_TRUE(h.Start());
      ASSERT_TRUE(h.WaitFor([&] { return shown().size() >= 1; }, 20000));
      ASSERT_EQ(h.SetInt(PLAYER_PLAY, 0), ERR_NONE);
      ASSERT_TRUE(h.WaitFor([&] { return h.GetInt(PLAYER_STATE) == PLAYER_STATE_STOPPED; }, 20000));
      before = shown().size();
      ASSERT_EQ(Node_Set(h.player(), PLAYER_PERCENT, &at, sizeof(at)), ERR_NONE);
      // The picture before the target is written once the target's came.
      EXPECT_TRUE(h.WaitFor(
          [&] {
            const auto lines = shown();
            return lines.size() > before && lines.back().first >= target - kFrame - 2;
          },
          20000))
          << testsupport::ReadFile(shownPath);
      for (int i = 0; i < 30; ++i) {  // the pre-roll after it shows nothing more
        h.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      playing = h.GetInt(PLAYER_PLAY);
      ASSERT_EQ(Node_Get(h.player(), PLAYER_POSITION, &position, sizeof(position)), ERR_NONE);
    }
    unsetenv("VELMORA_VIDEO_OUT");
    const auto lines = shown();  // the last one written as the output closed
    ASSERT_GT(lines.size(), before + 1);
    // ffmpeg's first picture is the first one shown; the reference picture
    // at a time is the one as many frames after it.
    ASSERT_EQ(lines.front().second, reference[0]);
    const size_t picture = static_cast<size_t>(std::llround((target - lines.front().first) / kFrame));
    ASSERT_LT(picture, reference.size());
    EXPECT_NEAR(static_cast<double>(lines.back().first), static_cast<double>(target), 2.0);
    EXPECT_EQ(lines.back().second, reference[picture]);
    EXPECT_EQ(lines[lines.size() - 2].second, reference[picture - 1]) << "decoded up to it";
    EXPECT_EQ(playing, 0) << "still paused";
    EXPECT_NEAR(position, target, TICKSPERSEC / 10) << "the counter shows the target";
  }
}
