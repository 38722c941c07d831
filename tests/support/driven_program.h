// The program with a driver of its input (tests/app/person_view_driver.cpp)
// as a process of its own, headless, on the built-in skin: commands go to
// it through a named pipe, one line each, and its answers come back in a
// log (see the driver for the commands). The test audio device takes what
// plays (into a file of the test's folder), running free or at the pace
// of the clock. It runs as a handheld (a Pocket PC of the host's screen,
// with soft keys) unless the test names a device profile itself.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/isolation.h"
#include "tests/support/program_process.h"

namespace testsupport {

class DrivenProgram {
 public:
  // Long enough for a sanitized start on a loaded machine.
  static constexpr int kWaitMs = 90000;

  explicit DrivenProgram(bool realtime = false)
      : input_(TempPath("driver-input")), log_(TempPath("driver.log")), audio_(TempPath("played.wav")) {
    (void)mkfifo(input_.c_str(), 0600);
    if (const char* screen = getenv("VELMORA_SCREEN")) screen_ = screen;
    setenv("VELMORA_SCREEN", "headless", 1);
    setenv("VELMORA_DRIVER", input_.c_str(), 1);
    setenv("VELMORA_DRIVER_LOG", log_.c_str(), 1);
    setenv("VELMORA_AUDIO_OUT", audio_.c_str(), 1);
    if (realtime) setenv("VELMORA_AUDIO_PACE", "realtime", 1);
    if (!getenv("VELMORA_DEVICE")) {
      // A profile file without keys is a Pocket PC with the host's screen.
      const std::string handheld = TempPath("handheld.device");
      (void)WriteFile(handheld, "# the host's screen as a Pocket PC\n");
      setenv("VELMORA_DEVICE", handheld.c_str(), 1);
      handheld_ = true;
    }
  }
  ~DrivenProgram() {
    (void)Close();
    if (handheld_) unsetenv("VELMORA_DEVICE");
    for (const char* name : {"VELMORA_DRIVER", "VELMORA_DRIVER_LOG", "VELMORA_AUDIO_OUT", "VELMORA_AUDIO_PACE"})
      unsetenv(name);
    if (screen_.empty()) unsetenv("VELMORA_SCREEN");
    else setenv("VELMORA_SCREEN", screen_.c_str(), 1);
  }
  // Starts the program with the arguments and waits until its window can
  // be reached.
  bool Start(const std::vector<std::string>& args) {
#ifdef VELMORA_PERSON_DRIVER
    pid_ = StartProgram(VELMORA_PERSON_DRIVER, args);
#endif
    return pid_ > 0 && WaitForFilledFolder(TempDir() + "/runtime/Velmora/windows", kWaitMs);
  }
  // Closes the program's window as a person would; the program's exit
  // status (128 when a signal ended it, -1 when it had to be killed or
  // never started).
  int Close() {
    if (pid_ <= 0) return -1;
    (void)Send("close", 5000);
    const int status = WaitForExit(pid_, kWaitMs);
    if (status < 0) {
      kill(pid_, SIGKILL);
      (void)waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return status;
  }
  // Waits until the audio device has opened (something is playing).
  bool WaitForSound() const {
    for (int i = 0; i < kWaitMs / 20; ++i) {
      std::error_code ec;
      if (std::filesystem::exists(audio_, ec)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Hands one command to the driver and waits until it has been done;
  // the lines it answered before its "done" line, or {"unknown"} when the
  // driver refused it, or {"timeout"}.
  std::vector<std::string> Send(const std::string& command, int waitMs = kWaitMs) {
    const size_t before = ReadLines(log_).size();
    if (!Write(command + "\n", waitMs)) return {"timeout"};
    for (int i = 0; i < waitMs / 20; ++i) {
      const std::vector<std::string> lines = ReadLines(log_);
      for (size_t at = before; at < lines.size(); ++at) {
        if (lines[at] == "unknown " + command) return {"unknown"};
        if (lines[at] != "done " + command) continue;
        return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                        lines.begin() + static_cast<std::ptrdiff_t>(at));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {"timeout"};
  }
  // Sends "state" until its answer is the wanted one ("state MODE PAGE
  // ACTIVE"); the last answer.
  std::string WaitForState(const std::string& wanted) {
    std::string last;
    for (int i = 0; i < kWaitMs / 100; ++i) {
      const std::vector<std::string> answer = Send("state");
      last = answer.empty() ? "" : answer.back();
      if (last == wanted || last == "timeout") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
  }
  // The lines of the named report list.
  std::vector<std::string> Report(const std::string& name) {
    std::vector<std::string> lines;
    const std::string head = "report " + name + ": ";
    for (const std::string& l : Send("report " + name))
      if (l.compare(0, head.size(), head) == 0) lines.push_back(l.substr(head.size()));
    return lines;
  }

 private:
  // Writes to the pipe once the driver reads it.
  bool Write(const std::string& text, int waitMs) {
    for (int i = 0; i < waitMs / 10; ++i) {
      const int fd = open(input_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        return whole;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string input_, log_, audio_, screen_;
  bool handheld_ = false;  // the constructor named the handheld profile
  pid_t pid_ = -1;
};

}  // namespace testsupport
