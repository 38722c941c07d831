/*
 * Opens, queries and lists real files in the test's temporary folder through the UTF-16,
 * backslash-separated paths that the PlatFile and PlatDir calls take. The cases are the awkward
 * ones: a pipe, paths that name no file, and names too long for the caller's buffer.
 */
#include "platform/os/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/os/path.h"
#include "tests/support/isolation.h"

namespace {

std::u16string Path(const std::string& host) {
  char16_t out[1024];
  EXPECT_EQ(PlatPath_FromHost(host.c_str(), out, 1024), ERR_NONE);
  return out;
}

TEST(PlatFile, APipeOpensWithoutWaitingForAWriter) {
  const std::string fifo = testsupport::TempPath("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PlatFile f;
  // A plain blocking open of a pipe for reading waits for a writer. None exists here, so such an
  // open would hang the test.
  ASSERT_EQ(PlatFile_Open(Path(fifo).c_str(), PLATFILE_READ, &f), ERR_NONE);
  PlatFileInfo info;
  ASSERT_EQ(PlatFile_Info(f, &info), ERR_NONE);
  EXPECT_FALSE(info.Regular);
  EXPECT_FALSE(info.Directory);
  // -1 says that there is no size, which 0 could not tell from an empty file.
  EXPECT_EQ(info.Size, -1);
  EXPECT_EQ(PlatFile_Close(f, false), ERR_NONE);
}

TEST(PlatFile, PathsThatNameNoFile) {
  const std::string file = testsupport::TempPath("f");
  ASSERT_TRUE(testsupport::WriteFile(file, "x"));
  PlatFile f;
  // A missing file, a path below a plain file, an empty path, an unpaired surrogate and a folder
  // all give the same error, and the handle is reset each time.
  for (const std::u16string& p : {Path(testsupport::TempPath("none")), Path(file) + u"\\below", std::u16string(u""),
                                  std::u16string(u"\\bad\xD800name"), Path(testsupport::TempDir())}) {
    EXPECT_EQ(PlatFile_Open(p.c_str(), PLATFILE_READ, &f), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(f, PLAT_FILE_NONE);
  }
  PlatFileInfo info;
  EXPECT_EQ(PlatFile_Stat(u"\\bad\xD800name", &info), ERR_FILE_NOT_FOUND);
}

TEST(PlatFile, ListingPassesOverNamesThatDoNotFit) {
  const std::string dir = testsupport::TempPath("d");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_TRUE(testsupport::WriteFile(dir + "/short", "1"));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/much-longer-name", "2"));
  PlatDir* d;
  ASSERT_EQ(PlatDir_Open(Path(dir).c_str(), &d), ERR_NONE);
  std::vector<std::u16string> names;
  // Room for seven units and the terminator: "short" fits, the 16 units of the other name do not.
  // The long name must be skipped without ending the loop, whichever of the two the system lists
  // first.
  char16_t name[8];
  PlatFileInfo info;
  while (PlatDir_Next(d, name, 8, &info) == ERR_NONE) names.push_back(name);
  PlatDir_Close(d);
  EXPECT_EQ(names, std::vector<std::u16string>{u"short"});
}

}  // namespace
