// The URL-part stream on real files: URLs written by UrlPart_Format open
// on their window, the date item guards against changed files, and the
// window arithmetic holds beyond 32 bits.
#include "framework/stream/stream_urlpart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "framework/text/format.h"
#include "tests/framework/stream/stream_fixture.h"
#include "tests/support/isolation.h"

namespace {

using testsupport::TempPath;
using testsupport::WriteFile;

std::string Digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

std::u16string DateText(DateSeconds date) {
  char16_t text[16];
  Fmt_Print(text, 16, u"%d", date);
  return text;
}

// Memory streams of scheme "long", whatever the rest of their URL.
const std::string kLongUrlData = Digits(2000);
ErrorCode LongUrl_Open(Stream* stream, const char16_t* url, uint32_t) {
  return Node_Set(&stream->Base, STREAM_BLOCK, url ? kLongUrlData.data() : nullptr, url ? kLongUrlData.size() : 0);
}
const MetaEntry kLongUrlStreamClass[] = {
    MetaClass(FOURCC("TLNG")),
    MetaSize<MemoryStream>(),
    MetaText(CTEXT_SCHEMES, u"long"),
    META_METHOD(StreamVmt, Open, LongUrl_Open),
    MetaEnd(FOURCC("MEMS")),
};

class UrlPartTest : public StreamTest {
 protected:
  // A file of 10,000 known bytes; its path in the program's form.
  std::u16string MakeFile(const std::string& name) {
    const std::string host = TempPath(name);
    EXPECT_TRUE(WriteFile(host, data_));
    return Path(host);
  }

  std::u16string Format(const std::u16string& inner, filepos_t offset, filepos_t length, const char16_t* type,
                        ErrorCode expect = ERR_NONE) {
    char16_t url[URLPART_INNER_CHARS + 64];
    EXPECT_EQ(UrlPart_Format(ctx(), url, CountOf(url), inner.c_str(), offset, length, type), expect);
    return url;
  }

  // Opens url on a fresh UPAT node and answers the open's result.
  ErrorCode OpenResult(const std::u16string& url) {
    Stream* s = reinterpret_cast<Stream*>(Node_Create(ctx(), FOURCC("UPAT")));
    EXPECT_NE(s, nullptr);
    const ErrorCode e = Stream_Vmt(s)->Open(s, url.c_str(), SFLAG_READ | SFLAG_SILENT);
    Stream_Close(s);
    return e;
  }

  static std::u16string ContentType(Stream* s) {
    char16_t type[64];
    if (Node_GetString(&s->Base, STREAM_CONTENT_TYPE, type, CountOf(type)) != ERR_NONE) return u"<none>";
    return type;
  }

  const std::string data_ = Digits(10000);
};

TEST_F(UrlPartTest, FormatWritesTheItemsInOrder) {
  const std::u16string file = MakeFile("a.mp3");
  const std::u16string date = DateText(File_GetDate(ctx(), file.c_str()));
  ASSERT_NE(date, u"0");
  struct Case {
    std::u16string inner;
    filepos_t offset, length;
    const char16_t* type;
    std::u16string expect;
  } cases[] = {
      // Offset 0 writes no ofs item; a local file adds its date.
      {file, 0, 5000, u"image/jpeg", u"urlpart://" + file + u"$len=5000#mime=image/jpeg#date=" + date + u"#"},
      {file, 123, 0, nullptr, u"urlpart://" + file + u"$ofs=123#date=" + date + u"#"},
      // Positions beyond 32 bits; a remote URL has no date.
      {u"http://host/a$b.mp3", filepos_t{5} << 30, filepos_t{3} << 32, u"",
       u"urlpart://http://host/a$b.mp3$ofs=5368709120#len=12884901888#"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.inner, c.offset, c.length, c.type), c.expect);

  // Refused: no inner URL, and content types that would shift the items.
  for (const char16_t* type : {u"image/jpeg#ofs=9", u"a$b"})
    EXPECT_EQ(Format(file, 10, 20, type, ERR_INVALID_DATA), u"");
  EXPECT_EQ(Format(u"", 10, 20, nullptr, ERR_INVALID_DATA), u"");
  char16_t small[24] = u"x";
  EXPECT_EQ(UrlPart_Format(ctx(), small, CountOf(small), nullptr, 0, 1, nullptr), ERR_INVALID_DATA);
  // A URL that does not fit is not cut.
  EXPECT_EQ(UrlPart_Format(ctx(), small, CountOf(small), u"http://host/file.mp3", 1000, 1, nullptr), ERR_BUFFER_FULL);
  EXPECT_EQ(small[0], 0);
}

TEST_F(UrlPartTest, OpensOnTheWindowAndSeeksWithinIt) {
  const std::u16string file = MakeFile("song.mp3");
  const std::u16string url = Format(file, 1000, 500, u"image/png");
  Stream* s = Open(url, SFLAG_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Node_ClassId(&s->Base), FOURCC("UPAT"));
  EXPECT_EQ(Url(s), url);
  EXPECT_EQ(Stream_Length(s), 500);
  EXPECT_EQ(ContentType(s), u"image/png");
  // Other ids are the inner stream's.
  EXPECT_EQ(Node_GetInt(&s->Base, STREAM_FLAGS), static_cast<int32_t>(SFLAG_READ));
  EXPECT_EQ(Node_SetString(&s->Base, STREAM_URL, u"\\other"), ERR_NOT_SUPPORTED);  // the file stream's answer
  EXPECT_EQ(Read(s, 10), data_.substr(1000, 10));

  // Positions answered are the inner stream's own.
  struct Case {
    filepos_t position;
    int origin;
    filepos_t expect;
  } seeks[] = {
      {0, SEEK_ORIGIN_START, 1000},  {100, SEEK_ORIGIN_START, 1100}, {9000, SEEK_ORIGIN_START, 1500},
      {-10, SEEK_ORIGIN_END, 1490},  {-9000, SEEK_ORIGIN_END, 1000}, {5, SEEK_ORIGIN_CURRENT, 1005},
      {0, 7, ERR_INVALID_PARAM},
  };
  for (const Case& c : seeks)
    EXPECT_EQ(Stream_Seek(s, c.position, c.origin), c.expect) << c.position << " from " << c.origin;
  // Reads are not limited to the window.
  Stream_Seek(s, -2, SEEK_ORIGIN_END);
  EXPECT_EQ(Read(s, 6), data_.substr(1498, 6));
  filepos_t skip = 2;
  EXPECT_EQ(Stream_Vmt(s)->Skip(s, &skip), ERR_NONE);
  EXPECT_EQ(Stream_Seek(s, 0, SEEK_ORIGIN_CURRENT), 1506);

  // A duplicate opens the same window anew.
  Stream* d = Stream_Vmt(s)->Duplicate(s, SFLAG_READ);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Read(d, 4), data_.substr(1000, 4));
  Stream_Close(d);
  Stream_Close(s);
  EXPECT_TRUE(reports.empty());

  // Also when the URL is longer than the usual buffers: an inner URL of
  // 1,000 characters (a network URL; local paths are shorter).
  Class_Register(ctx(), kLongUrlStreamClass, nullptr);
  const std::u16string longUrl = Format(u"long://" + std::u16string(993, u'x'), 1000, 500, u"image/png");
  ASSERT_GT(longUrl.size(), 1024u);
  s = Open(longUrl, SFLAG_READ);
  ASSERT_NE(s, nullptr);
  d = Stream_Vmt(s)->Duplicate(s, SFLAG_READ);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Stream_Length(d), 500);
  EXPECT_EQ(Read(d, 4), kLongUrlData.substr(1000, 4));
  Stream_Close(d);
  Stream_Close(s);
}

TEST_F(UrlPartTest, WindowsWithoutItemsRunFromTheStartToTheEnd) {
  const std::u16string file = MakeFile("whole.bin");
  // The last '$' ends the inner URL; without ofs or len the window is the
  // whole inner stream.
  Stream* s = Open(u"urlpart://" + file + u"$", SFLAG_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Stream_Length(s), -1);
  EXPECT_EQ(ContentType(s), u"");  // the file stream has none
  EXPECT_EQ(Read(s, 3), data_.substr(0, 3));
  EXPECT_EQ(Stream_Seek(s, 20, SEEK_ORIGIN_START), 20);
  EXPECT_EQ(Stream_Seek(s, -4, SEEK_ORIGIN_END), 9996);
  Stream_Close(s);

  // An inner URL holding '$', items in any order, unknown and empty items
  // ignored.
  const std::u16string dollar = MakeFile("a$b.bin");
  s = Open(u"urlpart://" + dollar + u"$len=4#x=1#junk##ofs=26#", SFLAG_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Stream_Length(s), 4);
  EXPECT_EQ(Read(s, 4), data_.substr(26, 4));
  Stream_Close(s);
}

TEST_F(UrlPartTest, AChangedFileNoLongerOpens) {
  const std::u16string file = MakeFile("changed.mp3");
  const std::u16string dated = Format(file, 10, 10, nullptr);
  EXPECT_EQ(OpenResult(dated), ERR_NONE);
  namespace fs = std::filesystem;
  const std::string host = TempPath("changed.mp3");
  fs::last_write_time(host, fs::last_write_time(host) - std::chrono::hours(1));
  EXPECT_EQ(OpenResult(dated), ERR_INVALID_DATA);
  // Without a date item the URL still opens.
  EXPECT_EQ(OpenResult(u"urlpart://" + file + u"$ofs=10#len=10#"), ERR_NONE);
}

TEST_F(UrlPartTest, BadUrlsAreRefused) {
  const std::u16string file = MakeFile("bad.mp3");
  const std::u16string base = u"urlpart://" + file + u"$";
  struct Case {
    std::u16string url;
    ErrorCode expect;
  } cases[] = {
      {u"urlpart://" + file, ERR_INVALID_DATA},  // no '$'
      {base + u"ofs=12x#", ERR_INVALID_DATA},
      {base + u"ofs=-5#", ERR_INVALID_DATA},
      {base + u"len=99999999999999999999#", ERR_INVALID_DATA},
      {base + u"ofs=9223372036854775807#len=2#", ERR_INVALID_DATA},  // the window's end overflows
      {base + u"date=#", ERR_INVALID_DATA},
      {base + u"ofs=10#len=1", ERR_INVALID_DATA},  // cut short: the window is unknown
      {u"urlpart://" + std::u16string(URLPART_INNER_CHARS, u'x') + u"$", ERR_INVALID_DATA},  // never cut
      {u"urlpart://nosuch://host/x$ofs=1#", ERR_NOT_SUPPORTED},
      {u"urlpart://" + Path(TempPath("missing.mp3")) + u"$ofs=1#", ERR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenResult(c.url), c.expect) << std::string(c.url.begin(), c.url.end());
  EXPECT_EQ(OpenResult(base), ERR_NONE);  // the base URL itself is fine
}

TEST_F(UrlPartTest, AClosedPartAnswersWithoutAnInnerStream) {
  Stream* s = reinterpret_cast<Stream*>(Node_Create(ctx(), FOURCC("UPAT")));
  ASSERT_NE(s, nullptr);
  const StreamVmt* vmt = Stream_Vmt(s);
  filepos_t length = 0;
  EXPECT_EQ(Node_Get(&s->Base, STREAM_LENGTH, &length, sizeof(length)), ERR_INVALID_DATA);
  EXPECT_EQ(Node_SetInt(&s->Base, STREAM_TIMEOUT, 5), ERR_INVALID_DATA);
  ErrorCode e;
  EXPECT_EQ(Read(s, 4, &e), "");
  EXPECT_EQ(e, ERR_INVALID_DATA);
  EXPECT_EQ(Stream_Seek(s, 0, SEEK_ORIGIN_START), ERR_INVALID_DATA);
  filepos_t skip = 4;
  EXPECT_EQ(vmt->Skip(s, &skip), ERR_NOT_SUPPORTED);
  EXPECT_EQ(vmt->PrepareWait(s, true, nullptr), ERR_NOT_SUPPORTED);
  EXPECT_EQ(vmt->SetBlocking(s, true), ERR_NONE);
  EXPECT_EQ(vmt->SetBlocking(s, false), ERR_NOT_SUPPORTED);

  // Opening and closing again.
  const std::u16string file = MakeFile("reopen.bin");
  EXPECT_EQ(vmt->Open(s, (u"urlpart://" + file + u"$ofs=7#").c_str(), SFLAG_READ), ERR_NONE);
  EXPECT_EQ(Read(s, 2), data_.substr(7, 2));
  EXPECT_EQ(vmt->Open(s, nullptr, 0), ERR_NONE);
  EXPECT_EQ(Url(s), u"<none>");
  Stream_Close(s);
}

TEST_F(UrlPartTest, AWindowBeyondFiveGigabytesRoundTrips) {
  // A sparse file: no space is used.
  const std::string host = TempPath("big.bin");
  const filepos_t offset = (filepos_t{5} << 30) + 3;
  {
    Stream* w = Open(Path(host), SFLAG_WRITE | SFLAG_CREATE);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(Stream_Seek(w, offset, SEEK_ORIGIN_START), offset);
    size_t n;
    ASSERT_EQ(Stream_Write(w, "window", 6, &n), ERR_NONE);
    Stream_Close(w);
  }
  const std::u16string url = Format(Path(host), offset, 6, u"text/plain");
  Stream* s = Open(url, SFLAG_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Read(s, 6), "window");
  EXPECT_EQ(Stream_Seek(s, 0, SEEK_ORIGIN_START), offset);
  EXPECT_EQ(Stream_Seek(s, 0, SEEK_ORIGIN_END), offset + 6);
  Stream_Close(s);
}

}  // namespace
