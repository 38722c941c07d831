// Running the program as another device: a profile file of tests/data/
// devices, or one written by the test, named by VELMORA_DEVICE for the
// Contexts created afterwards (the isolation clears it after each test).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/isolation.h"

namespace device_test {

inline std::string ProfilePath(const std::string& name) { return testsupport::DataDir() + "/devices/" + name + ".device"; }

// Runs as the committed profile of that name.
inline void UseProfile(const std::string& name) { setenv("VELMORA_DEVICE", ProfilePath(name).c_str(), 1); }

// Runs as a profile made of the committed one (when base is not empty)
// followed by the given lines, which replace its values.
inline void UseProfileWith(const std::string& base, const std::string& lines) {
  std::string text = base.empty() ? "" : testsupport::ReadFile(ProfilePath(base));
  text += "\n" + lines + "\n";
  const std::string path = testsupport::TempPath("test.device");
  testsupport::WriteFile(path, text);
  setenv("VELMORA_DEVICE", path.c_str(), 1);
}

// A file (and its folders) below the test's home folder.
inline std::string HomeFile(const std::string& relative, const std::string& bytes = "") {
  const std::string path = std::string(std::getenv("HOME")) + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testsupport::WriteFile(path, bytes);
  return path;
}

inline std::string HomePath(const std::string& relative) { return std::string(std::getenv("HOME")) + "/" + relative; }

}  // namespace device_test
