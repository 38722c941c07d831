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

// Folder of the shared conformance streams, or "" when this machine has none.
std::string ConformanceDir();

// Writes bytes to a file; false on failure.
bool WriteFile(const std::string& path, const std::string& bytes);
// Reads a whole file; empty on failure.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
