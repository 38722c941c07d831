// Test isolation: before every test the data folder, the registry store, the
// XDG folders and HOME point into a fresh temporary folder, and SDL uses its
// dummy drivers. No test touches the real home, plays sound or opens a window.
#pragma once

#include <string>

namespace testsupport {

// The fresh folder of the running test (removed after the test).
const std::string& TempDir();

// A path inside TempDir().
std::string TempPath(const std::string& name);

// Folder of the project's committed test data (tests/data).
std::string DataDir();

// Folder of the shared conformance streams: $VELMORA_CONFORMANCE when set,
// else ../shared/conformance beside the checkout; "" when it is missing.
std::string ConformanceDir();
// The folder of one set of conformance streams ("h264", "mpeg-audio") in
// it, or "" when it is missing.
std::string ConformanceSet(const std::string& set);
// What is missing when ConformanceSet(set) is "", and where it was looked for.
std::string MissingConformance(const std::string& set);
// Whether the tests run under continuous integration ($CI set, and not
// "", "0" or "false"), where data that is missing fails a test instead of
// skipping it.
bool UnderCi();

}  // namespace testsupport

// Binds folder to the conformance set's folder. When it is missing the test
// ends here: skipped on a developer's clone, failed under CI, with a message
// naming what is missing.
#define VELMORA_REQUIRE_CONFORMANCE(folder, set)                      \
  const std::string folder = testsupport::ConformanceSet(set);        \
  if (folder.empty()) {                                               \
    if (testsupport::UnderCi()) FAIL() << testsupport::MissingConformance(set); \
    GTEST_SKIP() << testsupport::MissingConformance(set);             \
  }

namespace testsupport {

// Death tests of this test run in a fresh process (gtest's "threadsafe"
// style: the test program executes itself again). Under the ARM build's
// user-mode emulation a program cannot execute itself: there the death
// test forks without it, and the child starts with the parent's state.
void DeathTestsInAFreshProcess();

// Writes bytes to a file; false on failure.
bool WriteFile(const std::string& path, const std::string& bytes);
// Reads a whole file; empty on failure.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
