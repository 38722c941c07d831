/*
 * Converts paths between host bytes and the UTF-16 form with backslashes, and checks that nothing
 * is lost either way. Bytes that are not valid UTF-8 become single escape units, so any such name
 * can be turned back into the same bytes. A result that does not fit is refused with an empty
 * string, never shortened, since a shortened path could name another file. The two helpers wrap
 * the calls so that a test sees both the text and the error code.
 */
#include "platform/os/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/isolation.h"

namespace {

// The buffer starts full of '?', so an empty result shows that the call itself wrote the
// terminator. The size counts the terminator too.
std::u16string FromHost(const std::string& host, size_t size = MAXPATH, ErrorCode* error = nullptr) {
  std::u16string out(size, u'?');
  ErrorCode e = PlatPath_FromHost(host.c_str(), out.data(), size);
  if (error) *error = e;
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  return out;
}

// Same scheme as FromHost, but the size is in bytes, of which one character may take several.
std::string ToHost(const std::u16string& path, size_t size = PLAT_HOST_PATH_MAX, ErrorCode* error = nullptr) {
  std::string out(size, '?');
  ErrorCode e = PlatPath_ToHost(path.c_str(), out.data(), size);
  if (error) *error = e;
  out.resize(strlen(out.c_str()));
  return out;
}

TEST(PlatPath, MapsSeparatorsAndText) {
  struct Case {
    std::string host;
    std::u16string path;
  } cases[] = {
      {"/", u"\\"},
      {"/home/ann/Music/a b.mp3", u"\\home\\ann\\Music\\a b.mp3"},
      {"/M\xC3\xBCsik/\xE2\x82\xAC/\xF0\x9F\x8E\xB5.ogg", u"\\M\u00FCsik\\\u20AC\\\U0001F3B5.ogg"},
      {"/odd\\name", u"\\odd\uF05Cname"},
      {"/bad\xFF\xC3(", u"\\bad\xDCFF\xDCC3("},
      // Overlong, encoded surrogate, truncated sequence: bytes escaped one by one.
      {"/\xC0\xAF\xED\xA0\x80\xE2\x82", u"\\\xDCC0\xDCAF\xDCED\xDCA0\xDC80\xDCE2\xDC82"},
      // The stand-in character itself is escaped so that it cannot be mistaken for '\'.
      {"/x\xEF\x81\x9C", u"\\x\xDCEF\xDC81\xDC9C"},
  };
  // Each case runs in both directions. An invalid byte becomes 0xDC00 plus its value: in "\xC3("
  // the C3 starts no valid sequence and gives U+DCC3, while the bracket stays itself. A backslash
  // within a host name becomes U+F05C, because as '\' it would come back as a separator.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ErrorCode e;
    EXPECT_EQ(FromHost(c.host, MAXPATH, &e), c.path);
    EXPECT_EQ(e, ERR_NONE);
    EXPECT_EQ(ToHost(c.path, PLAT_HOST_PATH_MAX, &e), c.host);
    EXPECT_EQ(e, ERR_NONE);
  }
  EXPECT_EQ(ToHost(u"/a\\b"), "/a/b");  // both separators are read
}

TEST(PlatPath, RefusesWhatDoesNotFit) {
  // 259 units fit a 260-unit buffer with the terminator; 260 do not.
  std::string fits = "/" + std::string(258, 'a');
  std::string tooLong = "/" + std::string(259, 'a');
  ErrorCode e;
  EXPECT_EQ(FromHost(fits, MAXPATH, &e).size(), 259u);
  EXPECT_EQ(e, ERR_NONE);
  EXPECT_EQ(FromHost(tooLong, MAXPATH, &e), u"");
  EXPECT_EQ(e, ERR_BUFFER_FULL);
  // A character outside the Basic Multilingual Plane takes two units.
  std::string pairAtEnd = "/" + std::string(257, 'a') + "\xF0\x9F\x8E\xB5";
  // 1 + 257 + 2 makes 260 units, one too many with the terminator. The whole path is refused; half
  // a pair must not be left at the end.
  EXPECT_EQ(FromHost(pairAtEnd, MAXPATH, &e), u"");
  EXPECT_EQ(e, ERR_BUFFER_FULL);

  // Three bytes and the terminator fill the four exactly.
  EXPECT_EQ(ToHost(u"\\ab", 4, &e), "/ab");
  EXPECT_EQ(ToHost(u"\\\u00E9", 3, &e), "");  // two bytes for the é
  EXPECT_EQ(e, ERR_BUFFER_FULL);
  // An unpaired high surrogate is none of the escapes, so it has no host bytes. The literal is
  // split because 'b' is a hex digit and would otherwise be read as part of \xD800.
  EXPECT_EQ(ToHost(u"\\a\xD800" u"b", PLAT_HOST_PATH_MAX, &e), "");
  EXPECT_EQ(e, ERR_INVALID_DATA);
}

TEST(PlatPath, OddNamesOnDiskSurviveTheRoundTrip) {
  // The last length leaves out the folder and one separator, so it relies on a temporary path that
  // is short and ASCII, where bytes and units are equal in number.
  const std::string names[] = {
      "back\\slash.mp3",
      "latin1-\xE9t\xE9.mp3",
      std::string(259 - testsupport::TempDir().size() - 1, 'n'),  // whole path 259 units
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string host = testsupport::TempPath(name);
    ASSERT_TRUE(testsupport::WriteFile(host, "x"));
    char16_t path[MAXPATH];
    ASSERT_EQ(PlatPath_FromHost(host.c_str(), path, MAXPATH), ERR_NONE);
    char back[PLAT_HOST_PATH_MAX];
    ASSERT_EQ(PlatPath_ToHost(path, back, sizeof(back)), ERR_NONE);
    EXPECT_EQ(std::string(back), host);
    // Reading through the converted path shows that it still reaches the file on disk.
    EXPECT_EQ(testsupport::ReadFile(back), "x");
  }
  // One unit longer: the file can be created on the host, yet its path has no form that fits
  // MAXPATH.
  std::string host260 = testsupport::TempPath(std::string(260 - testsupport::TempDir().size() - 1, 'n'));
  ASSERT_TRUE(testsupport::WriteFile(host260, "x"));
  char16_t path[MAXPATH];
  EXPECT_EQ(PlatPath_FromHost(host260.c_str(), path, MAXPATH), ERR_BUFFER_FULL);
}

TEST(PlatPath, ArgumentsAreMadeAbsoluteUrlsKept) {
  // The working directory belongs to the whole process, so it is remembered here and put back at
  // the end for the tests that follow.
  char cwd[PLAT_HOST_PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(testsupport::TempDir().c_str()), 0);
  char16_t out[MAXPATH];
  EXPECT_EQ(PlatPath_FromArgument("song.mp3", out, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(out), FromHost(testsupport::TempDir() + "/song.mp3"));
  EXPECT_EQ(PlatPath_FromArgument("/abs/x.mp3", out, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(out), u"\\abs\\x.mp3");
  // A URL keeps its forward slashes and is not joined to the working directory, but its bytes are
  // still decoded: C3 A9 becomes U+00E9.
  EXPECT_EQ(PlatPath_FromArgument("http://host/a b/c\xC3\xA9.mp3", out, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(out), u"http://host/a b/c\u00E9.mp3");
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
