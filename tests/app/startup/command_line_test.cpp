// The program's command line, run as a user runs it (the built binary in
// the test's isolated environment): what each kind of argument answers and
// exits with, that --help and --version write nothing to the data folder,
// and that Ctrl-C or SIGTERM end a playing run with its output written.
#include <gtest/gtest.h>

#ifdef VELMORA_PROGRAM

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/isolation.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

using testsupport::FileBytes;

// The program started with arguments and extra environment variables
// (NAME=VALUE).
class ProgramRun : public testsupport::ProgramRun {
 public:
  ProgramRun(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
      : testsupport::ProgramRun(VELMORA_PROGRAM, arguments, environment) {}
};

struct Case {
  std::vector<std::string> Arguments;
  int ExitCode;
  const char* Stdout;  // a text the output holds ("" none asked)
  const char* Stderr;  // a text standard error holds, "" when it must be empty
  bool WritesDataFolder;
};

TEST(CommandLineTest, ArgumentsAnswerAndExitAsTheUsageSays) {
  const Case cases[] = {
      {{"--help"}, 0, "Usage: velmora [--play] FILE...", "", false},
      {{"-h"}, 0, "VELMORA_AUDIO_OUT", "", false},
      {{"--version"}, 0, "Velmora v", "", false},
      {{}, 0, "", "", true},  // the player window with its (empty) list
      {{"--bogus"}, 2, "", "velmora: unknown option --bogus\nTry 'velmora --help'.\n", false},
      {{"song.mp3", "-x"}, 2, "", "unknown option -x", false},
      {{"--play"}, 2, "", "--play needs at least one FILE", false},
      {{"--play", "song.mp3"}, 1, "", "velmora: song.mp3: File not found!\n", true},
      {{"song.mp3", "--play"}, 1, "", "velmora: song.mp3: File not found!\n", true},
      // The player window of the built-in skin, run headless to the end of
      // its list: a file that is not there fails the run; an unknown batch
      // does nothing.
      {{"song.mp3"}, 1, "", "Velmora: File not found!", true},
      {{"--batch", "-x"}, 0, "", "", true},
      {{"--play", "-x.mp3"}, 1, "", "velmora: -x.mp3: File not found!\n", true},
  };
  const std::string data = testsupport::TempPath("data");
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.Arguments) line += " " + a;
    SCOPED_TRACE("velmora" + line);
    fs::remove_all(data);
    ProgramRun run(c.Arguments, {"VELMORA_DATA_DIR=" + data, "VELMORA_EXIT_AT_END=1", "VELMORA_SCREEN=headless"});
    EXPECT_EQ(run.Wait(), c.ExitCode);
    EXPECT_NE(run.Out().find(c.Stdout), std::string::npos) << run.Out();
    if (*c.Stderr)
      EXPECT_NE(run.Err().find(c.Stderr), std::string::npos) << run.Err();
    else
      EXPECT_EQ(run.Err(), "");
    EXPECT_EQ(fs::exists(data), c.WritesDataFolder);
  }
}

// The PCM bytes of a WAV file whose header agrees with its length; "" and
// a failure otherwise.
std::string WavData(const std::string& bytes) {
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    ADD_FAILURE() << "not a WAV file";
    return "";
  }
  EXPECT_EQ(u32(4), bytes.size() - 8);
  for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + u32(at + 4)) {
    if (bytes.compare(at, 4, "data") != 0) continue;
    EXPECT_EQ(u32(at + 4), bytes.size() - at - 8);
    return bytes.substr(at + 8);
  }
  ADD_FAILURE() << "no data chunk";
  return "";
}

TEST(CommandLineTest, CtrlCAndTerminationEndAPlayingRunWithItsOutputWritten) {
  const std::string good = testsupport::DataDir() + "/player/mono.wav";  // 1 s
  const std::vector<std::string> list(30, good);
  for (const auto& [sig, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string wav = testsupport::TempPath("out.wav");
    fs::remove(wav);
    std::vector<std::string> arguments{"--play"};
    arguments.insert(arguments.end(), list.begin(), list.end());
    ProgramRun run(arguments, {"VELMORA_AUDIO_OUT=" + wav, "VELMORA_AUDIO_PACE=realtime"});
    // Signalled once something has played.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (!(fs::exists(wav) && fs::file_size(wav, ec) > 8000) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.Signal(sig);
    EXPECT_EQ(run.Wait(), code) << run.Err();
    const std::string pcm = WavData(FileBytes(wav));
    EXPECT_GT(pcm.size(), 0u);
    EXPECT_LT(pcm.size(), list.size() * 88200);
  }
}

// The window run headless by a test: the list plays once, the window closes
// at its end, and the exit status says whether every item played; an item
// that fails says why on stderr, the others still play.
TEST(CommandLineTest, AHeadlessWindowRunEndsWithItsList) {
  const std::string good = testsupport::DataDir() + "/player/mono.wav";  // 1 s, 44.1 kHz mono
  const std::string bad = testsupport::TempPath("bad.mp4");
  {
    std::string bytes(100, '\0');  // binary, so not read as a list of names either
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37);
    std::ofstream(bad, std::ios::binary) << bytes;
  }
  const std::string skin = testsupport::DataDir() + "/ui/player.cps";
  struct Run {
    std::vector<std::string> Files;
    int ExitCode;
    size_t Seconds;      // of audio written
    const char* Stderr;  // "" when it must be empty
  };
  const Run runs[] = {
      {{good}, 0, 1, ""},
      {{good, good}, 0, 2, ""},
      {{"missing.wav"}, 1, 0, "Velmora: File not found!"},
      {{bad, good}, 1, 1, "bad.mp4: Unknown file format!"},
      {{good, bad}, 1, 1, "bad.mp4"},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(::testing::PrintToString(r.Files));
    const std::string wav = testsupport::TempPath("window.wav");
    fs::remove(wav);
    fs::remove_all(testsupport::TempPath("data"));
    std::vector<std::string> arguments{"--skin", skin};
    arguments.insert(arguments.end(), r.Files.begin(), r.Files.end());
    ProgramRun run(arguments, {"VELMORA_EXIT_AT_END=1", "VELMORA_SCREEN=headless", "VELMORA_AUDIO_OUT=" + wav,
                               "VELMORA_DATA_DIR=" + testsupport::TempPath("data")});
    EXPECT_EQ(run.Wait(), r.ExitCode) << run.Err();
    if (*r.Stderr)
      EXPECT_NE(run.Err().find(r.Stderr), std::string::npos) << run.Err();
    else
      EXPECT_EQ(run.Err(), "");
    const std::string pcm = fs::exists(wav) ? WavData(FileBytes(wav)) : "";
    EXPECT_EQ(pcm.size() / 88200, r.Seconds);
    // The switch leaves the user's settings as they were.
    EXPECT_EQ(FileBytes(testsupport::TempPath("data") + "/config.xml").find("ExitAtEnd=\"1\""), std::string::npos);
  }
}

// A decoder that refuses its stream reports it from the process thread
// while the main thread may be waiting for the player's locks: the report
// must never wait for them. Streams the H.264 decoder refuses, played
// 200 times, several at once: every run ends with its message.
TEST(CommandLineTest, StreamsADecoderRefusesEndEveryRunWithTheirMessage) {
  const std::string h264 = testsupport::DataDir() + "/h264/";
  const std::string refused[] = {"depth10.264", "interlaced.264", "wide1024.264", "yuv422.264"};
  constexpr int kRuns = 200, kAtOnce = 8;
  for (int first = 0; first < kRuns; first += kAtOnce) {
    std::vector<std::unique_ptr<ProgramRun>> runs;
    for (int i = first; i < std::min(first + kAtOnce, kRuns); ++i) {
      const std::string run = testsupport::TempPath("refused" + std::to_string(i - first));
      fs::remove_all(run);
      fs::create_directories(run);
      runs.push_back(std::make_unique<ProgramRun>(
          std::vector<std::string>{"--play", h264 + refused[i % std::size(refused)]},
          std::vector<std::string>{"VELMORA_DATA_DIR=" + run + "/data", "VELMORA_AUDIO_OUT=" + run + "/a.wav",
                                   "VELMORA_VIDEO_OUT=" + run + "/v.md5"}));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(refused[(first + i) % std::size(refused)] + " run " + std::to_string(first + i));
      // A bound far above a run's time: only a run that waits forever meets it.
      ASSERT_EQ(runs[i]->WaitAtMost(120000), 1) << runs[i]->Err();
      EXPECT_NE(runs[i]->Err().find(": QiroAVC: "), std::string::npos) << runs[i]->Err();
    }
  }
}

}  // namespace

#endif  // VELMORA_PROGRAM
