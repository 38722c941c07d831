// Two real processes of the program (the test program of handover_app.cpp,
// headless): a second start hands its command line to the first and ends;
// the first brings its modal dialog to the front and its application
// window receives the text; a start during the first one's start-up is not
// lost.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/isolation.h"
#include "tests/support/program_process.h"

namespace {

constexpr const char* kSkin =
    "<SKIN>"
    "<application NAME=\"main\" Title=\"Main\"><mode NAME=\"m\" DEFAULT=\"1\"/></application>"
    "%s"
    "</SKIN>";
constexpr const char* kDialogs =
    "<window NAME=\"dlg\" Title=\"Dialog\"><mode NAME=\"d\" DEFAULT=\"1\"/></window>"
    "<window NAME=\"other\" Title=\"Other\"><mode NAME=\"o\" DEFAULT=\"1\"/></window>";

// Long enough for a sanitized start on a loaded machine.
constexpr int kWaitMs = 90000;

class HandoverProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef VELMORA_TESTS_EMULATED
    GTEST_SKIP() << "under user-mode emulation a program cannot start another";
#endif
    record_ = testsupport::TempPath("record.txt");
    setenv("VELMORA_TEST_RECORD", record_.c_str(), 1);
    setenv("VELMORA_SCREEN", "headless", 1);
    unsetenv("VELMORA_TEST_SLOW_START");
    unsetenv("VELMORA_TEST_CRASH");
    UseSkin("");
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      if (kill(pid, 0) == 0) kill(pid, SIGKILL);
      (void)waitpid(pid, nullptr, 0);
    }
    unsetenv("VELMORA_TEST_RECORD");
    unsetenv("VELMORA_TEST_SKIN");
    unsetenv("VELMORA_TEST_SLOW_START");
  }
  void UseSkin(const char* windows) {
    char text[1024];
    std::snprintf(text, sizeof(text), kSkin, windows);
    const std::string path = testsupport::TempPath("skin.xml");
    ASSERT_TRUE(testsupport::WriteFile(path, text));
    setenv("VELMORA_TEST_SKIN", path.c_str(), 1);
  }
  // Starts the program in a folder with arguments.
  pid_t Start(const std::vector<std::string>& args, const std::string& folder = "") {
    const pid_t pid = testsupport::StartProgram(VELMORA_HANDOVER_APP, args, folder);
    if (pid > 0) started_.push_back(pid);
    return pid;
  }
  // The exit status, or -1 when it did not end in time.
  static int Wait(pid_t pid) { return testsupport::WaitForExit(pid, kWaitMs); }
  std::vector<std::string> Record() { return testsupport::ReadLines(record_); }
  bool Recorded(const std::string& line) {
    for (const std::string& l : Record())
      if (l == line) return true;
    return false;
  }
  // Waits until the record holds the line (after the line after, when given).
  bool WaitFor(const std::string& line, const std::string& after = "") {
    return testsupport::WaitForLine(record_, line, after, kWaitMs);
  }
  // Waits until the first start's window can be reached.
  static bool WaitForWindow() {
    return testsupport::WaitForFilledFolder(testsupport::TempDir() + "/runtime/Velmora/windows", kWaitMs);
  }
  // Ends the first start through a hand-over and checks it ended well.
  void Finish(pid_t first) {
    EXPECT_EQ(Wait(Start({"--exit-test"})), 0);
    EXPECT_EQ(Wait(first), 0);
  }
  static std::string ProgramPath(const std::string& host) {
    std::string path = host;
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  std::string record_;
  std::vector<pid_t> started_;
};

TEST_F(HandoverProcessTest, ASecondStartHandsOverItsFileAndEnds) {
  const pid_t first = Start({});
  ASSERT_TRUE(WaitForWindow());
  const std::string music = testsupport::TempPath("music");
  std::filesystem::create_directory(music);
  // A relative name arrives absolute: the first start has another folder.
  EXPECT_EQ(Wait(Start({"clip one.mp3"}, music)), 0);
  EXPECT_TRUE(Recorded("command line \"" + ProgramPath(music) + "\\clip one.mp3\"")) << testing::PrintToString(Record());
  // No arguments hand over the empty text.
  EXPECT_EQ(Wait(Start({})), 0);
  int empty = 0;
  for (const std::string& l : Record()) empty += l == "command line ";
  EXPECT_EQ(empty, 2);  // the first start's own, and the hand-over
  Finish(first);
}

// A hand-over whose handling closes the window (a new skin, an install)
// ends the first start too: its window stops listening for other starts
// while the copy that closes it is still being handled, and the listener
// gets the window's answer only once that handling is over.
TEST_F(HandoverProcessTest, AHandOverThatClosesTheWindowEndsTheFirstStart) {
  const pid_t first = Start({});
  ASSERT_TRUE(WaitForWindow());
  ASSERT_TRUE(WaitFor("active Main"));  // its run loop runs
  EXPECT_EQ(Wait(Start({"--close-test"})), 0);
  EXPECT_TRUE(WaitFor("command line --close-test"));
  EXPECT_EQ(Wait(first), 0);
}

TEST_F(HandoverProcessTest, WithADialogOpenTheDialogComesToTheFrontAndTheTextReachesTheMainWindow) {
  UseSkin(kDialogs);
  const pid_t first = Start({});
  ASSERT_TRUE(WaitForWindow());
  ASSERT_TRUE(WaitFor("active Other"));
  EXPECT_EQ(Wait(Start({"--batch", "Evening"})), 0);
  EXPECT_TRUE(WaitFor("command line --batch Evening"));
  EXPECT_TRUE(WaitFor("active Dialog", "active Other")) << testing::PrintToString(Record());
  Finish(first);
}

TEST_F(HandoverProcessTest, AStartDuringTheFirstOnesStartUpIsNotLost) {
  setenv("VELMORA_TEST_SLOW_START", "1500", 1);
  const pid_t first = Start({});
  unsetenv("VELMORA_TEST_SLOW_START");
  // Once the first start holds the lock, before its window exists.
  const std::string lock = testsupport::TempDir() + "/runtime/Velmora/instance.lock";
  bool held = false;
  for (int i = 0; i < kWaitMs / 10 && !held; ++i) {
    const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      held = flock(fd, LOCK_EX | LOCK_NB) != 0;
      close(fd);
    }
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(held);
  const std::string path = testsupport::TempPath("late.mp3");
  EXPECT_EQ(Wait(Start({path})), 0);
  EXPECT_TRUE(Recorded("command line " + ProgramPath(path))) << testing::PrintToString(Record());
  Finish(first);
}

TEST_F(HandoverProcessTest, AFaultUnderTheApplicationMainWritesTheCrashReport) {
  setenv("VELMORA_TEST_CRASH", "1", 1);
  const pid_t crashing = Start({});
  unsetenv("VELMORA_TEST_CRASH");
  EXPECT_EQ(Wait(crashing), 1);
  bool written = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(testsupport::TempDir()))
    written |= entry.path().filename() == "crash.txt";
  EXPECT_TRUE(written);
}

}  // namespace
