// Tests that run a program as processes of its own: starting it, waiting
// for its end, and reading the lines it records.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Starts program with the arguments (in folder, when given); the child's
// process id, or -1.
inline pid_t StartProgram(const char* program, const std::vector<std::string>& args, const std::string& folder = "") {
  // Made before the fork: the child may not allocate before exec (another
  // thread may have held the allocator's lock at the fork).
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    execv(program, argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status of a started program (128 when a signal ended it), or -1
// when it did not end within waitMs.
inline int WaitForExit(pid_t pid, int waitMs) {
  for (int i = 0; pid > 0 && i < waitMs / 10; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The lines of a text file (none when it is missing).
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits up to waitMs until the file holds the line (after the line after,
// when given).
inline bool WaitForLine(const std::string& path, const std::string& line, const std::string& after, int waitMs) {
  for (int i = 0; i < waitMs / 20; ++i) {
    bool seen = after.empty();
    for (const std::string& l : ReadLines(path)) {
      if (seen && l == line) return true;
      seen |= l == after;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits up to waitMs until a folder exists and holds something.
inline bool WaitForFilledFolder(const std::string& folder, int waitMs) {
  for (int i = 0; i < waitMs / 20; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_empty(folder, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace testsupport
