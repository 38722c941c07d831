// What the shell libraries' tests share: loading a library as a host
// does, a fake program that records its arguments, and the store in the
// system's path form.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/path.h"
#include "platform/os/registry_store.h"
#include "tests/support/isolation.h"
#include "tests/support/program_process.h"

namespace shelltest {

// Long enough for a sanitized start on a loaded machine.
constexpr int kWaitMs = 90000;

// A library loaded by path, unloaded at the end.
class Library {
 public:
  explicit Library(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool Loaded() const { return handle_ != nullptr; }
  template <typename Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

// A host path in the program's form.
inline std::u16string ProgramForm(const std::string& host) {
  char16_t out[MAXPATH];
  EXPECT_EQ(PlatPath_FromHost(host.c_str(), out, MAXPATH), ERR_NONE) << host;
  return out;
}

// A script at path that writes its argument count and each argument in
// brackets, one a line, to record (whole, once it is done).
inline void WriteFakeProgram(const std::string& path, const std::string& record) {
  std::ofstream(path) << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '"
                      << record << ".tmp' && mv '" << record << ".tmp' '" << record << "'\n";
  chmod(path.c_str(), 0755);
}

// The lines of a file once it exists; empty when it never came.
inline std::vector<std::string> WaitForLines(const std::string& path, int waitMs = kWaitMs) {
  for (int i = 0; i < waitMs / 10; ++i) {
    if (std::filesystem::exists(path)) return testsupport::ReadLines(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

inline std::u16string ReadString(PlatRegHive hive, const char16_t* path, const char16_t* name) {
  PlatRegKey key;
  char16_t text[1024];
  if (PlatReg_OpenKey(hive, path, false, &key) != ERR_NONE || PlatReg_ReadString(&key, name, text, 1024) != ERR_NONE)
    return u"<none>";
  return text;
}

inline bool KeyExists(PlatRegHive hive, const char16_t* path) {
  PlatRegKey key;
  return PlatReg_OpenKey(hive, path, false, &key) == ERR_NONE;
}

}  // namespace shelltest


namespace shelltest {

// The program with a recording application window (tests/app/
// handover_app.cpp), headless, as the running player: it records every
// hand-over's text as "command line <text>" and the active window as
// "active <title>".
class RunningPlayer {
 public:
  RunningPlayer() : record_(testsupport::TempPath("player-record.txt")) {
    setenv("VELMORA_TEST_RECORD", record_.c_str(), 1);
    setenv("VELMORA_SCREEN", "headless", 1);
  }
  ~RunningPlayer() {
    if (first_ > 0) {
      // Closed through a hand-over, as a user's second start would.
      (void)testsupport::WaitForExit(testsupport::StartProgram(VELMORA_HANDOVER_APP, {"--exit-test"}), kWaitMs);
      if (testsupport::WaitForExit(first_, kWaitMs) < 0) {
        kill(first_, SIGKILL);
        (void)waitpid(first_, nullptr, 0);
      }
    }
    unsetenv("VELMORA_TEST_RECORD");
    unsetenv("VELMORA_TEST_SKIN");
  }
  // The skin's windows beside the application "main" (a dialog "dlg" is
  // opened modally over it, then a window "other").
  void UseWindows(const std::string& windows) {
    const std::string path = testsupport::TempPath("player-skin.xml");
    ASSERT_TRUE(testsupport::WriteFile(path, "<SKIN><application NAME=\"main\" Title=\"Main\"><mode NAME=\"m\" "
                                             "DEFAULT=\"1\"/></application>" + windows + "</SKIN>"));
    setenv("VELMORA_TEST_SKIN", path.c_str(), 1);
  }
  // Starts the first instance and waits until its window can be reached.
  bool Run() {
    if (getenv("VELMORA_TEST_SKIN") == nullptr) UseWindows("");
    first_ = testsupport::StartProgram(VELMORA_HANDOVER_APP, {});
    return testsupport::WaitForFilledFolder(testsupport::TempDir() + "/runtime/Velmora/windows", kWaitMs);
  }
  // Waits until the record holds the line (after the line after, when given).
  bool WaitFor(const std::string& line, const std::string& after = "") {
    return testsupport::WaitForLine(record_, line, after, kWaitMs);
  }
  std::vector<std::string> Record() const { return testsupport::ReadLines(record_); }

 private:
  std::string record_;
  pid_t first_ = -1;
};

}  // namespace shelltest
