// Runs ended from outside save what they have: the player window closes on
// Ctrl-C, SIGTERM or SIGHUP as the user closes it (config.xml and the
// library written) and exits with 128 + the signal; the scanner (libdb
// scan) saves what it found when stopped, and fails with a message when it
// cannot save. Each run is the built binary in a child process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/isolation.h"
#include "tests/support/program_process.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FileBytes;
using testsupport::ProgramRun;

// Waits up to 60 s until a file is longer than size bytes.
bool WaitForLength(const std::string& path, uintmax_t size) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(path, ec) && fs::file_size(path, ec) > size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

#ifdef VELMORA_LIBDB
// The DICT rows libdb dump prints of a library.db.
size_t Items(const std::string& library) {
  ProgramRun dump(VELMORA_LIBDB, {"dump", library});
  EXPECT_EQ(dump.Wait(), 0) << dump.Err();
  const std::string out = dump.Out();
  size_t n = 0;
  for (size_t at = 0; (at = out.find("\"FEXT\": \"mp3\"", at)) != std::string::npos; ++at) ++n;
  return n;
}
#endif

#ifdef VELMORA_PROGRAM
TEST(SignalSaveTest, TheWindowClosesOnASignalAndSavesAsTheUserClosesIt) {
  const std::string good = testsupport::DataDir() + "/player/mono.wav";  // 1 s
  const std::vector<std::string> list(30, good);
  for (const auto sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string data = testsupport::TempPath("data"), wav = testsupport::TempPath("out.wav");
    fs::remove_all(data);
    fs::remove(wav);
    ProgramRun run(VELMORA_PROGRAM, list,
                   {"VELMORA_DATA_DIR=" + data, "VELMORA_SCREEN=headless", "VELMORA_AUDIO_OUT=" + wav,
                    "VELMORA_AUDIO_PACE=realtime"});
    ASSERT_TRUE(WaitForLength(wav, 2 * 88200));  // two items played
    run.Signal(sig);
    EXPECT_EQ(run.Wait(), 128 + sig) << run.Err();
    // The close's saves: the settings, and the library with the plays.
    EXPECT_NE(FileBytes(data + "/config.xml").find("<"), std::string::npos);
#ifdef VELMORA_LIBDB
    ProgramRun dump(VELMORA_LIBDB, {"dump", data + "/library.db"});
    EXPECT_EQ(dump.Wait(), 0) << dump.Err();
    EXPECT_NE(dump.Out().find("\"FILE\": \"mono\""), std::string::npos);
    EXPECT_EQ(dump.Out().find("\"PLYC\": 0,"), std::string::npos);
    EXPECT_NE(dump.Out().find("\"PLYC\": "), std::string::npos);
#endif
  }
}
#endif

#ifdef VELMORA_LIBDB
// Stopped by a signal, the scanner saves what it found and ends with the
// signal; the saved file loads whole.
TEST(SignalSaveTest, AStoppedScanKeepsWhatItFound) {
  const std::string media = testsupport::TempPath("media");
  fs::create_directories(media);
  for (int i = 0; i < 120; ++i)
    fs::copy_file(testsupport::DataDir() + "/mpeg-audio/file/xing.mp3", media + "/s" + std::to_string(i) + ".mp3");
  for (const auto sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string data = testsupport::TempPath("data");
    fs::remove_all(data);
    ProgramRun run(VELMORA_LIBDB, {"scan", media, "--data", data});
    // Signalled once the library is open (its folder made): the handlers
    // are in place by then.
    ASSERT_TRUE(testsupport::WaitForFilledFolder(data, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.Signal(sig);
    EXPECT_EQ(run.Wait(), -sig);
    EXPECT_NE(run.Err().find("stopped by signal " + std::to_string(sig) + "; what the scan found is saved"),
              std::string::npos)
        << run.Err();
    ProgramRun check(VELMORA_LIBDB, {"check", data + "/library.db"});
    EXPECT_EQ(check.Wait(), 0) << check.Out();
    EXPECT_LE(Items(data + "/library.db"), 120u);
  }
}

// A save that fails (a read-only data folder, even to root) is told on
// stderr with the reason and fails the scan; the earlier file stays.
TEST(SignalSaveTest, AScanThatCannotSaveSaysSoAndFails) {
  const std::string media = testsupport::TempPath("media"), data = testsupport::TempPath("data");
  fs::create_directories(media);
  fs::copy_file(testsupport::DataDir() + "/mpeg-audio/file/xing.mp3", media + "/a.mp3");
  {
    ProgramRun init(VELMORA_LIBDB, {"init", data});
    ASSERT_EQ(init.Wait(), 0) << init.Err();
  }
  const std::string before = FileBytes(data + "/library.db");
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(chmod(data.c_str(), 0555), 0);
  ProgramRun::Options options;
  options.KeepPermissions = true;
  ProgramRun run(VELMORA_LIBDB, {"scan", media, "--data", data}, {}, options);
  EXPECT_EQ(run.Wait(), 1);
  chmod(data.c_str(), 0700);
  EXPECT_NE(run.Err().find("libdb: Media Library: The media library could not be saved to " + data +
                           "/library.db (Unauthorized request!). The previous file is kept.\n"),
            std::string::npos)
      << run.Err();
  EXPECT_EQ(run.Out(), "");
  EXPECT_EQ(FileBytes(data + "/library.db"), before);
}

// libdb check answers as the player loads library.db: a database of another
// class is refused, a folder in its place is said to be one (no abort).
TEST(SignalSaveTest, LibdbCheckAgreesWithThePlayer) {
  const std::string data = testsupport::TempPath("data");
  {
    ProgramRun init(VELMORA_LIBDB, {"init", data});
    ASSERT_EQ(init.Wait(), 0) << init.Err();
  }
  std::string other = FileBytes(data + "/library.db");
  ASSERT_EQ(other.compare(0, 4, "CTDB"), 0);
  other.replace(0, 4, "DBIX");
  ASSERT_TRUE(testsupport::WriteFile(testsupport::TempPath("other.db"), other));
  fs::create_directories(testsupport::TempPath("folder.db"));
  const struct {
    std::string File;
    int Exit;
    const char* Out;
    const char* Err;
  } cases[] = {
      {data + "/library.db", 0, "{\"status\": \"ok\"}\n", ""},
      {testsupport::TempPath("other.db"), 1, "{\"code\": -5, \"status\": \"error\"}\n", ""},
      {testsupport::TempPath("folder.db"), 2, "", "is a folder, not a file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    ProgramRun check(VELMORA_LIBDB, {"check", c.File});
    EXPECT_EQ(check.Wait(), c.Exit);
    EXPECT_EQ(check.Out(), c.Out);
    if (*c.Err)
      EXPECT_NE(check.Err().find(c.Err), std::string::npos) << check.Err();
    else
      EXPECT_EQ(check.Err(), "");
  }
}
#endif

#ifdef VELMORA_PROGRAM
// A play with a read-only data folder says, in words, which files could
// not be saved where and why (the library's report comes at the very end
// of the run).
TEST(SignalSaveTest, APlayWithAReadOnlyDataFolderSaysWhatWasNotSaved) {
  const std::string data = testsupport::TempPath("data"), song = testsupport::TempPath("a.mp3");
  fs::copy_file(testsupport::DataDir() + "/mpeg-audio/file/xing.mp3", song);
  {
    ProgramRun first(VELMORA_PROGRAM, {"--play", song},
                     {"VELMORA_DATA_DIR=" + data, "VELMORA_AUDIO_OUT=" + testsupport::TempPath("a.wav")});
    ASSERT_EQ(first.Wait(), 0) << first.Err();
  }
  ASSERT_EQ(chmod(data.c_str(), 0555), 0);
  ProgramRun::Options options;
  options.KeepPermissions = true;
  ProgramRun run(VELMORA_PROGRAM, {"--play", song},
                 {"VELMORA_DATA_DIR=" + data, "VELMORA_AUDIO_OUT=" + testsupport::TempPath("b.wav")}, options);
  run.Wait();
  chmod(data.c_str(), 0700);
  EXPECT_NE(run.Err().find("The media library could not be saved to " + data +
                           "/library.db (Unauthorized request!). The previous file is kept."),
            std::string::npos)
      << run.Err();
  EXPECT_EQ(run.Err().find(": : "), std::string::npos) << run.Err();
  EXPECT_EQ(run.Err().find("Data write error"), std::string::npos) << run.Err();
}
#endif

}  // namespace
