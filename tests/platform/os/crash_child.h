// Crash tests run the fault in a child process: fork, let the child set up
// and fault on purpose, and look at how it ended and what it left.
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

namespace crash_test {

// A page that faults on every access.
inline volatile uint8_t* FaultingPage() {
  static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return static_cast<volatile uint8_t*>(page);
}
inline constexpr uintptr_t kFaultOffset = 0x48;
inline uintptr_t FaultAddress() { return reinterpret_cast<uintptr_t>(FaultingPage()) + kFaultOffset; }
inline int ReadFault() { return FaultingPage()[kFaultOffset]; }
inline void WriteFault() { FaultingPage()[kFaultOffset] = 1; }

// Recurses until the stack runs out.
inline volatile int g_stop = 0;
inline int Recurse(int depth) {
  volatile char pad[512];
  pad[depth % sizeof(pad)] = static_cast<char>(depth);
  if (g_stop) return 0;
  return Recurse(depth + 1) + pad[0];
}

struct ChildResult {
  int Status = 0;      // as waitpid gives it
  std::string Output;  // what the child wrote to its descriptor
  bool ExitedWith(int code) const { return WIFEXITED(Status) && WEXITSTATUS(Status) == code; }
};

// Runs body in a forked child, which ends with exit code 99 should body
// return (and is ended after 60 seconds should it hang).
inline ChildResult RunInChild(const std::function<void(int out)>& body) {
  ChildResult result;
  FaultingPage();  // mapped before the fork: the same page in both
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(60);
    body(fds[1]);
    _exit(99);
  }
  close(fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) != 0;) {
    if (n < 0) break;
    result.Output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  waitpid(pid, &result.Status, 0);
  return result;
}

inline void Say(int fd, const std::string& text) { (void)!write(fd, text.data(), text.size()); }

}  // namespace crash_test
