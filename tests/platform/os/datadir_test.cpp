/*
 * Checks how the data folder is chosen and created, and how files are replaced, against real
 * folders under the test's temporary path. Tests build host paths, convert them for the platform
 * calls, then judge the outcome with stat, file contents and a count of folder entries. An
 * unchanged inode stands for a skipped write, and a count of one shows that no temporary file
 * stayed behind. Write failures come from a hook that reads two globals, which are set before the
 * hook is installed.
 */
#include "platform/os/datadir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/file.h"
#include "platform/os/path.h"
#include "tests/support/isolation.h"

namespace {

std::u16string Path(const std::string& host) {
  char16_t out[1024];
  EXPECT_EQ(PlatPath_FromHost(host.c_str(), out, 1024), ERR_NONE);
  return out;
}

std::string Host(const char16_t* path) {
  char out[4096];
  EXPECT_EQ(PlatPath_ToHost(path, out, sizeof(out)), ERR_NONE);
  return out;
}

// A null value removes the variable, which lets a case tell an unset variable from an empty one.
void SetOrUnset(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// A fresh folder of the test's own.
std::string Folder() {
  // Tests call this again when counting and rely on getting the same folder back;
  // create_directories accepts one that already exists.
  const std::string folder = testsupport::TempPath("out");
  std::filesystem::create_directories(folder);
  return folder;
}

// Entries of a folder (temporary leftovers show up here).
size_t CountFiles(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(PlatDataDir, FolderComesFromTheEnvironment) {
  // The first variable wins and is used as it stands, while the XDG and home values get the name
  // appended: /x/cfg becomes /x/cfg/Velmora.
  struct Case {
    const char* data;
    const char* xdg;
    const char* home;
    ErrorCode result;
    const char* expected;
  } cases[] = {
      {"/d/velmora", "/x", "/h", ERR_NONE, "/d/velmora"},
      {nullptr, "/x/cfg", "/h", ERR_NONE, "/x/cfg/Velmora"},
      {"", "/x/cfg", "/h", ERR_NONE, "/x/cfg/Velmora"},         // empty counts as unset
      {nullptr, "relative/cfg", "/h", ERR_NONE, "/h/.config/Velmora"},  // relative XDG value is ignored
      {nullptr, nullptr, "/h", ERR_NONE, "/h/.config/Velmora"},
      {nullptr, nullptr, nullptr, ERR_NOT_SUPPORTED, ""},
  };
  for (const Case& c : cases) {
    SetOrUnset("VELMORA_DATA_DIR", c.data);
    SetOrUnset("XDG_CONFIG_HOME", c.xdg);
    SetOrUnset("HOME", c.home);
    char16_t out[MAXPATH];
    EXPECT_EQ(PlatDataDir_Folder(u"Velmora", out, MAXPATH), c.result) << c.expected;
    // A failed case compares an empty string, so the buffer is not converted after an error.
    EXPECT_EQ(c.result == ERR_NONE ? Host(out) : std::string(), c.expected);
  }
  setenv("VELMORA_DATA_DIR", "/d", 1);
  char16_t out[MAXPATH];
  // An empty name is refused even though the variable alone would give a folder.
  EXPECT_EQ(PlatDataDir_Folder(u"", out, MAXPATH), ERR_NOT_SUPPORTED);
  // Even /d needs three places with its terminator, one more than offered; the result is then an
  // empty string, not a cut path.
  EXPECT_EQ(PlatDataDir_Folder(u"Velmora", out, 2), ERR_BUFFER_FULL);
  EXPECT_EQ(out[0], 0);
}

TEST(PlatDataDir, CreateMakesPrivateFoldersWithTheirParents) {
  const std::string folder = testsupport::TempPath("a/b/Velmora");
  ASSERT_EQ(PlatDataDir_Create(Path(folder).c_str()), ERR_NONE);
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(testsupport::TempPath("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(PlatDataDir_Create(Path(folder).c_str()), ERR_NONE);  // already there

  // A regular file stands where a parent folder is needed, and that is reported as not found.
  ASSERT_TRUE(testsupport::WriteFile(testsupport::TempPath("file"), "x"));
  EXPECT_EQ(PlatDataDir_Create(Path(testsupport::TempPath("file/sub")).c_str()), ERR_FILE_NOT_FOUND);
}

TEST(PlatFileReplace, WritesAPrivateFileAndReplacesTheOldOne) {
  const std::string file = Folder() + "/config.xml";
  ASSERT_TRUE(testsupport::WriteFile(file, "old contents"));
  // Opens the old file to other users, so the 0600 check below proves that the mode is not carried
  // over.
  chmod(file.c_str(), 0644);
  ASSERT_EQ(PlatFile_Replace(Path(file).c_str(), "new", 3), ERR_NONE);
  EXPECT_EQ(testsupport::ReadFile(file), "new");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(CountFiles(Folder()), 1u);

  ASSERT_EQ(PlatFile_Replace(Path(file).c_str(), "", 0), ERR_NONE);  // an empty file is a file too
  EXPECT_EQ(testsupport::ReadFile(file), "");
  EXPECT_EQ(PlatFile_Replace(Path(testsupport::TempPath("missing/x")).c_str(), "x", 1), ERR_FILE_NOT_FOUND);
}

// A save of the bytes the file holds writes nothing (the file keeps its
// inode); other bytes, or a file that is not private, are written.
TEST(PlatFileReplace, TheSameBytesAreNotWrittenAgain) {
  const std::string file = Folder() + "/library.db";
  struct stat before, after;
  ASSERT_EQ(PlatFile_ReplaceIfChanged(Path(file).c_str(), "abc", 3), ERR_NONE);  // no file yet
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_EQ(PlatFile_ReplaceIfChanged(Path(file).c_str(), "abc", 3), ERR_NONE);
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Each value is saved over the one before. "abd" has the length of "abc", so comparing sizes is
  // not enough; the empty value has no bytes to differ, so its size must count.
  for (const std::string& bytes : {std::string("abd"), std::string("abcd"), std::string()}) {
    ASSERT_EQ(PlatFile_ReplaceIfChanged(Path(file).c_str(), bytes.data(), bytes.size()), ERR_NONE);
    EXPECT_EQ(testsupport::ReadFile(file), bytes);
  }
  // The file is already empty here, so the mode is the sole reason for the next save to write.
  chmod(file.c_str(), 0644);
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_EQ(PlatFile_ReplaceIfChanged(Path(file).c_str(), "", 0), ERR_NONE);
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(CountFiles(Folder()), 1u);
}

int g_faultErrno;
PlatFileOp g_faultOp;
// Returns the chosen errno for one operation and 0 for the others, which lets a Close fault come
// after a successful write.
int Fault(void*, PlatFileOp op) { return op == g_faultOp ? g_faultErrno : 0; }

TEST(PlatFileReplace, AFailedWriteKeepsTheOldFileAndSaysWhy) {
  const std::string file = Folder() + "/registry.txt";
  struct Case {
    PlatFileOp op;
    int error;
    ErrorCode result;
  } cases[] = {
      {PlatFileOp::Open, EROFS, ERR_UNAUTHORIZED},  // a read-only folder
      {PlatFileOp::Open, EACCES, ERR_UNAUTHORIZED},
      {PlatFileOp::Write, ENOSPC, ERR_WRITE},       // a full disk
      {PlatFileOp::Close, EIO, ERR_WRITE},          // noticed only when flushed
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testsupport::WriteFile(file, "previous"));
    g_faultOp = c.op;
    g_faultErrno = c.error;
    PlatFile_SetFaultHook(Fault, nullptr);
    const ErrorCode result = PlatFile_Replace(Path(file).c_str(), "replacement", 11);
    // Removed before the checks, so the fault cannot reach later saves.
    PlatFile_SetFaultHook(nullptr, nullptr);
    EXPECT_EQ(result, c.result) << static_cast<int>(c.op);
    EXPECT_EQ(testsupport::ReadFile(file), "previous");
    EXPECT_EQ(CountFiles(Folder()), 1u) << "a temporary file was left behind";
  }
}

}  // namespace
