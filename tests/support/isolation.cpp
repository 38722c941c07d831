/*
 * Gives each gtest test its own folder tree and environment variables, and finds the files the
 * tests read. InstallIsolation registers an environment, whose SetUp creates a root for the
 * process, and a listener, which builds a folder below that root as a test starts and deletes it
 * as the test ends. Both go through MakeTestFolder, which sets g_current; TempDir and TempPath
 * read that variable, so their answers change from test to test. The conformance lookups answer an
 * empty string for missing data and leave it to the caller to skip or fail.
 */
#include "tests/support/isolation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

std::string g_root;     // per-process folder
std::string g_current;  // per-test folder

// The last argument makes setenv replace a value inherited from the shell or left by the preceding
// test.
void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

void MakeTestFolder(const std::string& name) {
  namespace fs = std::filesystem;
  g_current = g_root + "/" + name;
  // OnTestEnd ignores deletion errors, so a folder of the same name may still hold old files. This
  // overload throws, so a failure to clear it does not pass unnoticed.
  fs::remove_all(g_current);
  fs::create_directories(g_current + "/home");
  fs::create_directories(g_current + "/config");
  fs::create_directories(g_current + "/data");
  fs::create_directories(g_current + "/runtime");
  fs::create_directories(g_current + "/velmora");
  // create_directories leaves the mode to the umask, while the XDG specification wants the runtime
  // folder open to its owner only.
  chmod((g_current + "/runtime").c_str(), 0700);
  SetEnv("HOME", g_current + "/home");
  SetEnv("XDG_CONFIG_HOME", g_current + "/config");
  SetEnv("XDG_DATA_HOME", g_current + "/data");
  SetEnv("XDG_RUNTIME_DIR", g_current + "/runtime");
  SetEnv("VELMORA_DATA_DIR", g_current + "/velmora");
  SetEnv("VELMORA_REGISTRY", g_current + "/velmora/registry.txt");
  unsetenv("VELMORA_DEVICE");
  SetEnv("SDL_AUDIODRIVER", "dummy");
  // The window checks under a virtual display (tools/ui_screen_check.sh)
  // name the real driver; every other run has the dummy one.
  const char* video = getenv("VELMORA_TEST_SDL_VIDEODRIVER");
  SetEnv("SDL_VIDEODRIVER", video && *video ? video : "dummy");
  // Text in one face whatever the machine has (fonts-dejavu-core).
  SetEnv("VELMORA_FONT", "DejaVu Sans");
  // The machine's decoders (GStreamer) only where a test asks for them.
  SetEnv("VELMORA_SYSTEM_DECODERS", "0");
}

class IsolationListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::string name = std::string(info.test_suite_name()) + "." + info.name();
    // Names of parameterized tests contain slashes, which would nest folders: "Sizes/Codec.Runs/0"
    // becomes the single level "Sizes_Codec.Runs_0", which one remove_all of g_current takes away
    // whole.
    for (char& c : name)
      if (c == '/') c = '_';
    MakeTestFolder(name);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::error_code ec;
    std::filesystem::remove_all(g_current, ec);
  }
};

class IsolationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer.
    // Without a private root no test may run, hence the abort.
    if (!mkdtemp(pattern.data())) abort();
    g_root = pattern;
    // Covers code that runs before the first test's folder exists.
    MakeTestFolder("_global");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  }
};

}  // namespace

// The reference follows g_current: a caller that needs the path beyond the running test has to
// copy it.
const std::string& TempDir() { return g_current; }

std::string TempPath(const std::string& name) { return g_current + "/" + name; }

std::string DataDir() { return std::string(VELMORA_SOURCE_DIR) + "/tests/data"; }

namespace {

// Where the conformance streams are looked for: $VELMORA_CONFORMANCE when
// set, else ../shared/conformance beside the checkout.
std::string ConformanceRoot() {
  if (const char* env = getenv("VELMORA_CONFORMANCE"); env && *env) return env;
  return std::string(VELMORA_SOURCE_DIR) + "/../shared/conformance";
}

}  // namespace

std::string ConformanceDir() {
  namespace fs = std::filesystem;
  const std::string root = ConformanceRoot();
  std::error_code ec;
  // canonical resolves the ".." of the default root; if it fails, its path is empty and so is the
  // answer.
  return fs::is_directory(root, ec) ? fs::canonical(root, ec).string() : "";
}

std::string ConformanceSet(const std::string& set) {
  const std::string root = ConformanceDir();
  std::error_code ec;
  // Without the check for an empty root, the set "h264" would be looked up as "/h264".
  return !root.empty() && std::filesystem::is_directory(root + "/" + set, ec) ? root + "/" + set : "";
}

std::string MissingConformance(const std::string& set) {
  // Uses ConformanceRoot, because ConformanceDir is empty in just the case this message describes.
  return "conformance data missing: " + ConformanceRoot() + "/" + set +
         " (put ../shared beside the checkout or set VELMORA_CONFORMANCE)";
}

bool UnderCi() {
  const char* ci = getenv("CI");
  if (!ci || !*ci) return false;
  const std::string value = ci;
  return value != "0" && value != "false" && value != "FALSE" && value != "False";
}

void DeathTestsInAFreshProcess() {
#if defined(__arm__)
  GTEST_FLAG_SET(death_test_style, "fast");
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  // A file that cannot be opened adds nothing to the stream, so it looks the same as an empty
  // file.
  return s.str();
}

// Call once, before RUN_ALL_TESTS. GoogleTest takes ownership of both objects, and it runs the
// environment's SetUp before the first OnTestStart, which needs g_root.
void InstallIsolation() {
  ::testing::AddGlobalTestEnvironment(new IsolationEnvironment);
  ::testing::UnitTest::GetInstance()->listeners().Append(new IsolationListener);
}

}  // namespace testsupport
