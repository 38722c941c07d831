// The file stream on real host files, with host failures injected through
// the platform layer where the host cannot be made to fail on demand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/stream/stream.h"
#include "tests/framework/stream/stream_fixture.h"
#include "tests/support/isolation.h"

namespace {

// The text of a shortcut file naming target.
std::string Shortcut(const std::string& target) { return std::string("#").append(target).append("\n"); }

using testsupport::ReadFile;
using testsupport::TempPath;
using testsupport::WriteFile;

// Makes the next count calls of one operation fail with a host errno.
struct Fault {
  // Only calls of this operation are counted or failed; others pass untouched.
  PlatFileOp Op;
  int Error;
  int Count;
  // Counts the calls that are let through as well, so a test can tell how often the stream tried.
  int Calls = 0;
};

// The hook's result decides the call: 0 lets the host operation run, any other value is the errno
// it fails with. Once Count has run down to 0 the hook may stay installed without doing harm.
int Inject(void* data, PlatFileOp op) {
  auto* f = static_cast<Fault*>(data);
  if (op != f->Op) return 0;
  ++f->Calls;
  if (f->Count == 0) return 0;
  --f->Count;
  return f->Error;
}

std::string Digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

class FileStreamTest : public StreamTest {
 protected:
  Stream* OpenHost(const std::string& host, uint32_t flags) { return Open(Path(host), flags); }
};

TEST_F(FileStreamTest, WritesReadsAndSeeksAFile) {
  const std::string host = TempPath("a.bin");
  const std::string data = Digits(10000);
  Stream* w = OpenHost(host, SFLAG_WRITE | SFLAG_CREATE);
  ASSERT_NE(w, nullptr);
  size_t n;
  EXPECT_EQ(Stream_Write(w, data.data(), 6000, &n), ERR_NONE);
  EXPECT_EQ(Stream_Write(w, data.data() + 6000, 4000, &n), ERR_NONE);
  EXPECT_EQ(n, 4000u);
  EXPECT_EQ(Stream_Length(w), 10000);
  // Open with a null URL closes the file but leaves the node alive, so its result can be checked.
  // Stream_Close is still needed afterwards to let go of the node.
  EXPECT_EQ(Stream_Vmt(w)->Open(w, nullptr, 0), ERR_NONE);  // closing reports how the data ended
  Stream_Close(w);
  EXPECT_EQ(ReadFile(host), data);

  for (const std::u16string& url : {Path(host), u"file://" + Path(host)}) {
    Stream* r = Open(url, SFLAG_READ);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Node_ClassId(&r->Base), FOURCC("FILE"));
    EXPECT_EQ(Url(r), Path(host));
    EXPECT_EQ(Node_GetInt(&r->Base, STREAM_FLAGS), static_cast<int32_t>(SFLAG_READ));
    // The URL cannot be changed through the property; the stream stays on its file, as the reads
    // below show.
    EXPECT_EQ(Node_SetString(&r->Base, STREAM_URL, u"\\other"), ERR_NOT_SUPPORTED);
    EXPECT_EQ(Stream_Length(r), 10000);
    EXPECT_EQ(Read(r, 100), data.substr(0, 100));
    EXPECT_EQ(Stream_Seek(r, -10, SEEK_ORIGIN_END), 9990);
    ErrorCode e;
    // 20 bytes are asked for and 10 are left: a short read hands over what there is and reports
    // the end in the same call.
    EXPECT_EQ(Read(r, 20, &e), data.substr(9990));
    EXPECT_EQ(e, ERR_END_OF_FILE);
    // The read before stopped at 10000, so 5000 back from there is 5000.
    EXPECT_EQ(Stream_Seek(r, -5000, SEEK_ORIGIN_CURRENT), 5000);
    // A target before the start is refused and does not move the position: the next read still
    // begins at 5000.
    EXPECT_EQ(Stream_Seek(r, -1, SEEK_ORIGIN_START), -1);
    EXPECT_EQ(Read(r, 3), data.substr(5000, 3));
    // A duplicate opens the same file anew.
    Stream* d = Stream_Vmt(r)->Duplicate(r, SFLAG_READ);
    // The duplicate has a position of its own. It starts at 0 while r stands at 5003.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Read(d, 5), data.substr(0, 5));
    Stream_Close(d);
    Stream_Close(r);
  }
  // Reaching the end and refused seeks are told by return values and never go to the error hook.
  EXPECT_TRUE(reports.empty());
}

TEST_F(FileStreamTest, FilesOverFourGigabytesKeepTheirPositions) {
  const std::string host = TempPath("big.bin");
  Stream* s = OpenHost(host, SFLAG_READ | SFLAG_WRITE | SFLAG_CREATE);
  ASSERT_NE(s, nullptr);
  // The value is 5368709127, above 2^32. Cut to 32 bits it would become 1073741831, so any
  // narrowing on the way shows up as a wrong position.
  const filepos_t far = (filepos_t{5} << 30) + 7;  // a sparse file: no space is used
  const filepos_t length = far + 3;
  ASSERT_EQ(Node_Set(&s->Base, STREAM_LENGTH, &length, sizeof(length)), ERR_NONE);
  EXPECT_EQ(Stream_Length(s), length);
  EXPECT_EQ(Stream_Seek(s, far, SEEK_ORIGIN_START), far);
  size_t n;
  EXPECT_EQ(Stream_Write(s, "xyz", 3, &n), ERR_NONE);
  // The three bytes written at far end exactly at the old length, so the file has not grown and 3
  // before its end is far again.
  EXPECT_EQ(Stream_Seek(s, -3, SEEK_ORIGIN_END), far);
  EXPECT_EQ(Read(s, 3), "xyz");
  // Cutting keeps the position.
  const filepos_t cut = 10;
  EXPECT_EQ(Node_Set(&s->Base, STREAM_LENGTH, &cut, sizeof(cut)), ERR_NONE);
  EXPECT_EQ(Stream_Length(s), 10);
  // The read left the position at far + 3, and it stays there although the file now ends at 10.
  EXPECT_EQ(Stream_Seek(s, 0, SEEK_ORIGIN_CURRENT), far + 3);
  const int32_t small = 4;
  // The size handed over must be that of filepos_t. A 4-byte value is refused instead of being
  // widened, and the length stays 10.
  EXPECT_EQ(Node_Set(&s->Base, STREAM_LENGTH, &small, sizeof(small)), ERR_INVALID_DATA);
  Stream_Close(s);
  EXPECT_EQ(std::filesystem::file_size(host), 10u);
}

TEST_F(FileStreamTest, FilesThatDoNotOpenAreReported) {
  const std::string missing = TempPath("missing.mp3");
  EXPECT_EQ(OpenHost(missing, SFLAG_READ), nullptr);
  EXPECT_EQ(OpenHost(missing, SFLAG_WRITE), nullptr);  // writing needs an existing file without create
  // This failure leaves no report, which is why four failed opens give three entries below.
  EXPECT_EQ(OpenHost(missing, SFLAG_READ | SFLAG_SILENT), nullptr);
  EXPECT_EQ(OpenHost(testsupport::TempDir(), SFLAG_READ), nullptr);  // a folder is no file
  const std::u16string p = Path(missing);
  // The code depends on the access asked for: a missing file is "not found" when reading but a
  // device error when writing. The folder counts as not found too.
  EXPECT_EQ(reports, (std::vector<ErrorReport>{{FOURCC("ERR_"), ERR_FILE_NOT_FOUND, p},
                                               {FOURCC("ERR_"), ERR_DEVICE, p},
                                               {FOURCC("ERR_"), ERR_FILE_NOT_FOUND, Path(testsupport::TempDir())}}));
  // The failed open for writing must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(missing));

  // Unreadable: the host refuses access. Root reads every file, so the
  // refusal is injected as well.
  const std::string locked = TempPath("locked.mp3");
  ASSERT_TRUE(WriteFile(locked, "secret"));
  reports.clear();
  if (geteuid() != 0) {
    chmod(locked.c_str(), 0);
    EXPECT_EQ(OpenHost(locked, SFLAG_READ), nullptr);
    // Access is given back so that ReadFile below can look at the content.
    chmod(locked.c_str(), 0600);
  } else {
    // One EACCES for the next open. The stream must map it to the same code that a real refusal
    // gives, since both branches share the check below.
    Fault denied{PlatFileOp::Open, EACCES, 1};
    PlatFile_SetFaultHook(Inject, &denied);
    EXPECT_EQ(OpenHost(locked, SFLAG_READ), nullptr);
    PlatFile_SetFaultHook(nullptr, nullptr);
  }
  EXPECT_EQ(reports, (std::vector<ErrorReport>{{FOURCC("ERR_"), ERR_FILE_NOT_FOUND, Path(locked)}}));
  EXPECT_EQ(ReadFile(locked), "secret");

  // A path longer than the program's 260-unit buffers is refused, never
  // cut down to a shorter name that may exist.
  const std::string dir = testsupport::TempDir() + "/";
  // The folder and the n's come to 279 characters. The first 259 plus a terminator fill 260 units
  // exactly, so cutName is the very name that a truncating copy would produce.
  const std::string longName = dir + std::string(259 - dir.size() + 20, 'n');
  const std::string cutName = longName.substr(0, 259);
  ASSERT_TRUE(WriteFile(longName, "long"));
  ASSERT_TRUE(WriteFile(cutName, "cut"));
  // This must fail even though cutName exists, or the caller would get the content of a different
  // file.
  EXPECT_EQ(OpenHost(longName, SFLAG_READ | SFLAG_SILENT), nullptr);
  Stream* cut = OpenHost(cutName, SFLAG_READ | SFLAG_SILENT);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(Read(cut, 10), "cut");
  Stream_Close(cut);
}

TEST_F(FileStreamTest, AFullDiskIsAnErrorNeverSuccess) {
  // /dev/full answers every write with ENOSPC.
  Stream* s = OpenHost("/dev/full", SFLAG_WRITE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Stream_Length(s), -1);  // a device has no length
  size_t n = 99;
  // Without a buffer the write reaches the device at once. The count is set on failure too: n goes
  // from 99 to 0.
  EXPECT_EQ(Stream_Write(s, "abc", 3, &n), ERR_WRITE);
  EXPECT_EQ(n, 0u);
  Stream_Close(s);

  // Buffered: the failure comes when the buffer is handed on at close.
  s = OpenHost("/dev/full", SFLAG_WRITE | SFLAG_BUFFERED);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Stream_Write(s, "abc", 3, &n), ERR_NONE);
  // The write above already returned success for bytes that were only waiting, so the result of
  // closing is where the writer learns of the loss.
  EXPECT_EQ(Stream_Vmt(s)->Open(s, nullptr, 0), ERR_WRITE);
  Stream_Close(s);

  // A host that notices the full disk only when the file is closed.
  const std::string host = TempPath("late.bin");
  s = OpenHost(host, SFLAG_WRITE | SFLAG_CREATE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Stream_Write(s, "abc", 3, &n), ERR_NONE);
  // Hooked in only after the open and the write, so both succeed and the close alone fails.
  Fault late{PlatFileOp::Close, ENOSPC, 1};
  PlatFile_SetFaultHook(Inject, &late);
  EXPECT_EQ(Stream_Vmt(s)->Open(s, nullptr, 0), ERR_WRITE);
  Stream_Close(s);

  // A file opened for writing without create keeps what it held when the
  // write fails.
  ASSERT_TRUE(WriteFile(host, "keep"));
  s = OpenHost(host, SFLAG_WRITE);
  ASSERT_NE(s, nullptr);
  // This replaces the earlier hook and fails one write before any byte reaches the file.
  Fault full{PlatFileOp::Write, ENOSPC, 1};
  PlatFile_SetFaultHook(Inject, &full);
  EXPECT_EQ(Stream_Write(s, "lost", 4, &n), ERR_WRITE);
  EXPECT_EQ(n, 0u);
  // The failure was already returned by the write and nothing is waiting, so closing succeeds.
  EXPECT_EQ(Stream_Vmt(s)->Open(s, nullptr, 0), ERR_NONE);
  Stream_Close(s);
  EXPECT_EQ(ReadFile(host), "keep");
}

TEST_F(FileStreamTest, AVanishedMediumIsReopenedAtThePosition) {
  const std::string host = TempPath("card.bin");
  const std::string data = Digits(100);
  ASSERT_TRUE(WriteFile(host, data));
  Stream* s = OpenHost(host, SFLAG_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Read(s, 10), data.substr(0, 10));

  Fault gone{PlatFileOp::Read, EIO, 1};
  PlatFile_SetFaultHook(Inject, &gone);
  ErrorCode e;
  // The failing read is not repeated within the call: the caller gets no bytes and ERR_READ, and
  // the position stays at 10 for the next read.
  EXPECT_EQ(Read(s, 10, &e), "");
  EXPECT_EQ(e, ERR_READ);
  EXPECT_EQ(Read(s, 10, &e), data.substr(10, 10));  // reopened where it stood
  EXPECT_EQ(e, ERR_NONE);

  // A seek is tried three times, reopening between attempts.
  Fault badHandle{PlatFileOp::Seek, EBADF, 1};
  PlatFile_SetFaultHook(Inject, &badHandle);
  // One failure stays hidden from the caller, because the second attempt succeeds.
  EXPECT_EQ(Stream_Seek(s, 50, SEEK_ORIGIN_START), 50);
  EXPECT_EQ(Read(s, 2), data.substr(50, 2));
  // 100 failures outlast the three attempts, so the seek has to give up with -1.
  Fault always{PlatFileOp::Seek, EBADF, 100};
  PlatFile_SetFaultHook(Inject, &always);
  EXPECT_EQ(Stream_Seek(s, 0, SEEK_ORIGIN_START), -1);
  Fault other{PlatFileOp::Seek, EOVERFLOW, 1};
  PlatFile_SetFaultHook(Inject, &other);
  EXPECT_EQ(Stream_Seek(s, 0, SEEK_ORIGIN_START), -1);
  EXPECT_EQ(other.Calls, 1);  // no retry for an error of the request itself

  // While the medium stays away every read fails; once it is back the
  // stream carries on.
  PlatFile_SetFaultHook(nullptr, nullptr);
  EXPECT_EQ(Stream_Seek(s, 20, SEEK_ORIGIN_START), 20);
  Fault away{PlatFileOp::Read, EIO, 1};
  PlatFile_SetFaultHook(Inject, &away);
  // A POSIX host keeps an open file readable after its name is gone, so the rename alone would
  // break nothing. The injected EIO fails the read, and the missing name then makes reopening
  // fail.
  ASSERT_EQ(std::rename(host.c_str(), (host + ".away").c_str()), 0);
  EXPECT_EQ(Read(s, 5, &e), "");
  EXPECT_EQ(e, ERR_READ);
  ASSERT_EQ(std::rename((host + ".away").c_str(), host.c_str()), 0);
  // It takes one failed read more than in the first case. There the file could be reopened during
  // the failing read; here it was away at that moment, so this call has to reopen it and data
  // comes only with the next.
  EXPECT_EQ(Read(s, 5, &e), "");  // this read reopens
  EXPECT_EQ(e, ERR_READ);
  EXPECT_EQ(Read(s, 5), data.substr(20, 5));
  EXPECT_TRUE(reports.empty());
  Stream_Close(s);
}

TEST_F(FileStreamTest, ShortcutsLeadToLocalFiles) {
  const std::string song = TempPath("song.mp3");
  ASSERT_TRUE(WriteFile(song, "ID3 song data"));
  const std::string other = TempPath("other.mp3");
  ASSERT_TRUE(WriteFile(other, "other data"));
  std::string windowsForm = song;  // '\' separators
  std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');

  // A text is followed if it holds '#', perhaps after a number as in 25#, and then one absolute
  // path with at most one line end. A second line end or more text makes it an ordinary file,
  // which must open under its own name and read back unchanged.
  struct Case {
    std::string text;
    bool follows;
  } cases[] = {
      {"25#\"" + song + "\"\r\n", true},
      {"#" + song + "\n", true},
      {"#" + song + "\r", true},
      {"#" + song, true},
      {"#" + windowsForm + "\r\n", true},
      {"#\"" + song + "\" trailing words\r\n", true},
      {"#" + song + "\r\n#" + other + "\r\n", false},  // two lines
      {"#" + song + "\nmore", false},
      {"#" + song + "\n\n", false},
      {"#EXTM3U\nsong.mp3", false},  // a small playlist
      {"#EXTM3U\r\n", false},        // relative: not followed
      {"#:" + song + "\n", false},
      {"x#" + song + "\n", false},
      {"#\"" + song + "\n", false},  // no closing quote
      {"#http://host/a.mp3\n", false},
      {"#/dev/zero\n", false},  // fails below: only plain files are followed
  };
  const std::string link = TempPath("link.lnk");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(WriteFile(link, c.text));
    reports.clear();
    Stream* s = OpenHost(link, SFLAG_READ);
    // The path is absolute and so is followed, but a device is refused. The open then fails under
    // the target's name and does not fall back to the shortcut's own text.
    if (c.text == "#/dev/zero\n") {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(reports, (std::vector<ErrorReport>{{FOURCC("ERR_"), ERR_FILE_NOT_FOUND, u"\\dev\\zero"}}));
      continue;
    }
    ASSERT_NE(s, nullptr);
    if (c.follows) {
      EXPECT_EQ(Url(s), Path(song));
      EXPECT_EQ(Read(s, 100), "ID3 song data");
    } else {
      EXPECT_EQ(Url(s), Path(link));
      EXPECT_EQ(Read(s, 300), c.text);
    }
    Stream_Close(s);
  }

  // Opened for writing, a shortcut is the file it is.
  ASSERT_TRUE(WriteFile(link, Shortcut(song)));
  // If write access were followed too, a writer would change the song instead of the shortcut.
  Stream* s = OpenHost(link, SFLAG_READ | SFLAG_WRITE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Url(s), Path(link));
  Stream_Close(s);

  // A shortcut to a missing file fails as that file.
  reports.clear();
  ASSERT_TRUE(WriteFile(link, Shortcut(TempPath("gone.mp3"))));
  EXPECT_EQ(OpenHost(link, SFLAG_READ), nullptr);
  // The report names the target and not the shortcut the caller asked for.
  EXPECT_EQ(reports, (std::vector<ErrorReport>{{FOURCC("ERR_"), ERR_FILE_NOT_FOUND, Path(TempPath("gone.mp3"))}}));

  // Chains are followed; cycles end.
  const std::string second = TempPath("second.lnk");
  ASSERT_TRUE(WriteFile(second, "#" + song + "\n"));
  ASSERT_TRUE(WriteFile(link, Shortcut(second)));
  s = OpenHost(link, SFLAG_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Read(s, 100), "ID3 song data");
  Stream_Close(s);
  // The shortcut names itself. Following must stop, and the file then opens as plain text under
  // its own name.
  ASSERT_TRUE(WriteFile(link, Shortcut(link)));
  s = OpenHost(link, SFLAG_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Url(s), Path(link));
  Stream_Close(s);
  ASSERT_TRUE(WriteFile(second, "#" + link + "\n"));
  ASSERT_TRUE(WriteFile(link, Shortcut(second)));
  s = OpenHost(link, SFLAG_READ);
  ASSERT_NE(s, nullptr);
  // A cycle of two may end on either file. Both begin with '#', so the first byte shows that one
  // of them opened as plain text.
  EXPECT_EQ(Read(s, 1), "#");
  Stream_Close(s);
}

TEST_F(FileStreamTest, FoldersListTheirEntries) {
  namespace fs = std::filesystem;
  const std::string dir = TempPath("music");
  fs::create_directories(dir + "/sub");
  ASSERT_TRUE(WriteFile(dir + "/.hidden.mp3", "h"));
  ASSERT_TRUE(WriteFile(dir + "/a.mp3", "12345"));
  ASSERT_TRUE(WriteFile(dir + "/b.txt", "xy"));
  ASSERT_TRUE(WriteFile(dir + "/latin1-\xE9.MP3", "odd"));
  // 2020-01-01 00:00:00 UTC is 599,529,600 s after 2001-01-01.
  const struct timeval times[2] = {{1577836800, 0}, {1577836800, 0}};
  ASSERT_EQ(utimes((dir + "/a.mp3").c_str(), times), 0);

  // An empty URL gives a file stream with no file behind it, which is enough for the directory
  // methods used here.
  Stream* s = Stream_Create(ctx(), u"", 0);
  ASSERT_NE(s, nullptr);
  const StreamVmt* v = Stream_Vmt(s);
  // Lists the folder as lines of name, type and size. They are sorted because a host gives
  // directory entries in no fixed order.
  auto list = [&](bool onlyMatching) {
    std::vector<std::u16string> out;
    EXPECT_EQ(v->OpenDir(s, Path(dir).c_str()), ERR_NONE);
    StreamDirEntry e;
    while (v->EnumDir(s, u"mp3:A", onlyMatching, &e) == ERR_NONE) {
      std::u16string line = e.Name;
      line += u' ';
      // A zero type means that the extension is not in the list. It becomes '0' here, so b.txt
      // gives "b.txt 0 2".
      line += e.Type ? e.Type : u'0';
      line += u' ';
      for (char c : std::to_string(e.Size)) line += static_cast<char16_t>(c);
      if (line.substr(0, 5) == u"a.mp3") {
        EXPECT_EQ(e.Date, 599529600);
      }
      EXPECT_EQ(e.Text[0], 0);
      out.push_back(line);
    }
    // The loop stops at any code but success. Asking again shows that the listing is at its end
    // and stays there.
    EXPECT_EQ(v->EnumDir(s, u"mp3:A", onlyMatching, &e), ERR_END_OF_FILE);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Folders pass the filter although they match no extension, and dot files are left out. The
  // extension matches in either case. The byte E9 is not valid UTF-8 here, so it is carried as the
  // lone surrogate DC00 + E9 = DCE9.
  EXPECT_EQ(list(true), (std::vector<std::u16string>{u"a.mp3 A 5", u"latin1-\xDCE9.MP3 A 3", u"sub D 0"}));
  EXPECT_EQ(list(false),
            (std::vector<std::u16string>{u"a.mp3 A 5", u"b.txt 0 2", u"latin1-\xDCE9.MP3 A 3", u"sub D 0"}));

  // A listed name opens the file it came from.
  Stream* odd = Open(Path(dir) + u"\\latin1-\xDCE9.MP3", SFLAG_READ);
  // The surrogate has to turn back into the byte E9, or the host would look for another name.
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(Read(odd, 10), "odd");
  Stream_Close(odd);

  EXPECT_EQ(v->OpenDir(s, Path(dir + "/a.mp3").c_str()), ERR_NOT_DIRECTORY);
  EXPECT_EQ(v->OpenDir(s, Path(dir + "/none").c_str()), ERR_FILE_NOT_FOUND);
  StreamDirEntry e;
  // The failed OpenDir calls leave no listing open, so there is nothing to enumerate.
  EXPECT_EQ(v->EnumDir(s, u"", false, &e), ERR_END_OF_FILE);
  Stream_Close(s);
}

TEST_F(FileStreamTest, FileHelpers) {
  const std::string dir = TempPath("d");
  std::filesystem::create_directories(dir);
  const std::string file = TempPath("f.txt");
  ASSERT_TRUE(WriteFile(file, "x"));
  const struct timeval times[2] = {{1577836800, 0}, {1577836800, 0}};
  ASSERT_EQ(utimes(file.c_str(), times), 0);
  const std::u16string f = Path(file), d = Path(dir), none = Path(TempPath("none"));

  EXPECT_TRUE(File_Exists(ctx(), f.c_str()));
  // Existing covers folders as well; File_IsDirectory tells the two apart.
  EXPECT_TRUE(File_Exists(ctx(), d.c_str()));
  EXPECT_TRUE(File_Exists(ctx(), (u"file://" + f).c_str()));
  EXPECT_FALSE(File_Exists(ctx(), none.c_str()));
  EXPECT_FALSE(File_IsDirectory(ctx(), f.c_str()));
  EXPECT_TRUE(File_IsDirectory(ctx(), d.c_str()));
  EXPECT_EQ(File_GetDate(ctx(), f.c_str()), 599529600);
  // A missing file has no date and gives 0.
  EXPECT_EQ(File_GetDate(ctx(), none.c_str()), 0);

  // A read-only file goes only with force.
  chmod(file.c_str(), 0444);
  // A POSIX host lets a read-only file be deleted if its folder is writable, so the refusal has to
  // come from File_Remove itself.
  EXPECT_FALSE(File_Remove(ctx(), f.c_str(), false));
  EXPECT_TRUE(File_Exists(ctx(), f.c_str()));
  EXPECT_TRUE(File_Remove(ctx(), f.c_str(), true));
  EXPECT_FALSE(File_Exists(ctx(), f.c_str()));
  // Force does not turn a missing file into a success.
  EXPECT_FALSE(File_Remove(ctx(), f.c_str(), true));
  EXPECT_FALSE(File_Remove(ctx(), d.c_str(), true));  // folders are not files
  EXPECT_TRUE(File_IsDirectory(ctx(), d.c_str()));
}

}  // namespace
