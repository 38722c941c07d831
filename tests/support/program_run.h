// A program run as a user runs it, for tests of whole runs: the built binary
// with arguments and extra environment variables in the test's isolated
// environment, its standard output and error going to files, signalled and
// waited for by the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/capability.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/isolation.h"
#include "tests/support/program_process.h"

extern "C" const char* __lsan_default_suppressions();

namespace testsupport {

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ProgramRun {
 public:
  struct Options {
    // Without root's right to pass over permissions (CAP_DAC_OVERRIDE and
    // CAP_DAC_READ_SEARCH leave the bounding set), so that a read-only
    // folder is read-only to the run whoever runs the tests.
    bool KeepPermissions = false;
  };
  ProgramRun(const char* program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment = {})
      : ProgramRun(program, arguments, environment, Options{}) {}
  ProgramRun(const char* program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, const Options& options)
      : out_(TempPath("stdout" + std::to_string(++count_) + ".txt")),
        err_(TempPath("stderr" + std::to_string(count_) + ".txt")) {
    // A window's fonts come through Fontconfig, which keeps what it parsed
    // for the life of the process: the tests' own list of such blocks.
    const std::string suppressions = TempPath("lsan.txt");
    std::ofstream(suppressions) << __lsan_default_suppressions();
    std::vector<std::string> env = environment;
    env.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" + suppressions);
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
      if (options.KeepPermissions)
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) (void)prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  // The exit code; -signal when a signal ended it.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1000;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  // The exit status (128 when a signal ended it), or -1 when the program
  // still runs after waitMs (it is left running; the destructor kills it).
  int WaitAtMost(int waitMs) {
    const int status = WaitForExit(pid_, waitMs);
    if (status != -1) pid_ = 0;
    return status;
  }
  void Signal(int sig) const { kill(pid_, sig); }
  std::string Out() const { return FileBytes(out_); }
  std::string Err() const { return FileBytes(err_); }
  ~ProgramRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      (void)Wait();
    }
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

 private:
  static inline int count_ = 0;  // runs in this process: each its own output files
  std::string out_, err_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
