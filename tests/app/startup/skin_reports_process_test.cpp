// The player's reports as a person reaches them: the real program
// (tests/app/person_view_driver.cpp), headless on the built-in skin, plays
// the MP4 fixture with H.264 and AAC, and the soft key "Menu" opens the
// menu whose entries start the benchmark and show the media properties.
// ffprobe's facts of the fixture:
//   ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames,
//     r_frame_rate,width,height,sample_rate,channels,duration tests/data/mp4/av.mp4
// H.264 176 x 144 at 25/1, 50 frames in 2.000 s; AAC at 44100 Hz in one
// channel, 2.000 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/window/screen_golden.h"
#include "tests/support/driven_program.h"
#include "tests/support/isolation.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 50;
constexpr int kDurationMs = 2000;
constexpr int kFrameMs = 1000 / 25;
constexpr int kSampleRate = 44100;
constexpr int kAacFrame = 1024;  // samples

class SkinReportsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef VELMORA_TESTS_EMULATED
    GTEST_SKIP() << "under user-mode emulation a program cannot start another";
#endif
    // A copy in the test's folder: the media properties show its path.
    file_ = testsupport::TempPath("av.mp4");
    fs::copy_file(testsupport::DataDir() + "/mp4/av.mp4", file_);
  }
  // Chooses the menu entry that many places above the soft menu's end
  // (1 is the last, Exit), by keys, once the file plays.
  static void ChooseFromEnd(testsupport::DrivenProgram& program, int fromEnd) {
    ASSERT_TRUE(program.WaitForSound());
    ASSERT_TRUE(program.Send("key f2").empty());
    for (int i = 0; i < fromEnd + 1; ++i) ASSERT_TRUE(program.Send("key up").empty());
    ASSERT_TRUE(program.Send("key return").empty());
  }
  // A screen's file in the build's artefacts, in ui/ or ui/skin/ (those
  // tools/ui/update-goldens.sh copies over the goldens).
  static std::string Artefact(const std::string& folderName, const std::string& name) {
    const std::string folder = std::string(VELMORA_ARTEFACT_DIR) + "/" + folderName;
    fs::create_directories(folder);
    return folder + "/" + name + ".png";
  }
  std::string file_;
};

// The value after "KEY : " among the lines, or "" without the line.
std::string ValueOf(const std::vector<std::string>& lines, const std::string& key) {
  for (const std::string& l : lines)
    if (l.compare(0, key.size() + 3, key + " : ") == 0) return l.substr(key.size() + 3);
  return "";
}

// Milliseconds of a time text "MM:SS.mmm", or -1.
int Milliseconds(const std::string& text) {
  int minutes = 0, seconds = 0, ms = 0;
  return std::sscanf(text.c_str(), "%d:%d.%d", &minutes, &seconds, &ms) == 3 ? (minutes * 60 + seconds) * 1000 + ms
                                                                             : -1;
}

TEST_F(SkinReportsProcessTest, TheBenchmarkEntryRunsTheFileAndShowsItsCounters) {
  testsupport::DrivenProgram program;
  ASSERT_TRUE(program.Start({file_}));
  ChooseFromEnd(program, 1);  // Benchmark, above Exit
  // The dialog comes up when the run has ended.
  ASSERT_EQ(program.WaitForState("state meta -1 Benchmark"), "state meta -1 Benchmark");
  const std::vector<std::string> lines = program.Report("bd_report");
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  SCOPED_TRACE(all);
  EXPECT_EQ(ValueOf(lines, "Video Frames"), std::to_string(kFrames));
  EXPECT_NEAR(Milliseconds(ValueOf(lines, "Original Time")), kDurationMs, kFrameMs);
  EXPECT_EQ(ValueOf(lines, "Original Frame Rate"), "25.000");
  EXPECT_EQ(ValueOf(lines, "Original Sample Rate"), std::to_string(kSampleRate));
  // Every sample of the file, within the coder's one frame of priming.
  EXPECT_NEAR(std::atoi(ValueOf(lines, "Audio Samples").c_str()), kDurationMs * kSampleRate / 1000, kAacFrame);
  // The file's media data was read, its header before the run.
  const int kilobytes = std::atoi(ValueOf(lines, "Amount of Data").c_str());
  EXPECT_GT(kilobytes, 0);
  EXPECT_LE(kilobytes, static_cast<int>(fs::file_size(file_) / 1024));
  // A run measured; its rates follow from its counts.
  const int benchMs = Milliseconds(ValueOf(lines, "Bench. Time"));
  EXPECT_GT(benchMs, 0);
  EXPECT_FALSE(ValueOf(lines, "Bench. Frame Rate").empty());
  EXPECT_FALSE(ValueOf(lines, "Average Speed").empty());
  // Kept for a person to look at, not compared.
  EXPECT_TRUE(program.Send("shot " + Artefact("ui", "benchmark_run")).empty());
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(SkinReportsProcessTest, TheMediaPropertiesPageShowsThePlayingFilesStreams) {
  // At the pace of the clock, so that every frame shows: the page's
  // played-frame lines differ from run to run in the count only.
  testsupport::DrivenProgram program(true);
  ASSERT_TRUE(program.Start({file_}));
  ChooseFromEnd(program, 2);  // Media Properties, above Benchmark
  ASSERT_EQ(program.WaitForState("state meta -1 Media Properties"), "state meta -1 Media Properties");
  const std::vector<std::string> lines = program.Report("mp_report");
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  SCOPED_TRACE(all);
  EXPECT_EQ(ValueOf(lines, "Video Size"), "176 x 144");
  EXPECT_EQ(ValueOf(lines, "Frame Rate"), "25.000");
  EXPECT_EQ(ValueOf(lines, "Audio Format"), std::to_string(kSampleRate) + " Hz 1 Ch");
  // Our decoders' class names, one per stream.
  std::vector<std::string> codecs;
  for (const std::string& l : lines)
    if (l.compare(0, 8, "Codec : ") == 0) codecs.push_back(l.substr(8));
  EXPECT_EQ(codecs, (std::vector<std::string>{"QiroAVC", "QiroAAC"}));

  // The page against its golden, but for the URL's row: it shows the
  // test's temporary folder. The count of played frames differs from run
  // to run in a digit or two, which the tolerance takes.
  const std::string shot = Artefact("ui/skin", "media_properties_640x480");
  ASSERT_TRUE(program.Send("shot " + shot).empty());
  EXPECT_EQ(program.Close(), 0);
  screengolden::Picture screen, expected;
  ASSERT_TRUE(screengolden::ReadPng(shot, &screen));
  const std::string golden = testsupport::DataDir() + "/ui/skin/media_properties_640x480.png";
  if (!fs::exists(golden)) {
    if (testsupport::UnderCi()) FAIL() << "missing " << golden;
    fs::copy_file(shot, golden);
    GTEST_SKIP() << "wrote " << golden << ": review and commit it";
  }
  ASSERT_TRUE(screengolden::ReadPng(golden, &expected)) << golden;
  ASSERT_EQ(expected.Pixels.size(), screen.Pixels.size()) << golden;
  ASSERT_EQ(screen.Width, 640);
  constexpr int32_t kUrlTop = 46, kUrlBottom = 64;
  for (screengolden::Picture* p : {&screen, &expected})
    screengolden::Blank(&p->Pixels, p->Width, 0, kUrlTop, p->Width, kUrlBottom);
  EXPECT_LE(screengolden::CountDifferent(screen.Pixels, expected.Pixels, 64), screen.Pixels.size() / 100)
      << shot << " against " << golden;
}

}  // namespace
