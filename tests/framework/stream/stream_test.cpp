/*
 * Tests how a URL scheme chooses a stream class, the defaults of the base class, the memory,
 * resource, buffered and filter streams, and the joining of extension lists. A test stream class,
 * registered at set-up, reads from and writes to a Recorder, which shows the exact lengths that
 * skipping and buffering pass on. The Recorder must be attached before the stream is read, written
 * or closed through its methods, and must live as long as these calls go on.
 */
#include "framework/stream/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/object/class.h"
#include "tests/framework/stream/stream_fixture.h"
#include "tests/support/isolation.h"

namespace {

// A stream that serves bytes from a string and records what it is asked.
struct Recorder {
  std::string source;
  size_t readPos = 0;
  std::vector<size_t> reads;  // lengths asked of Read
  std::string sink;
  // The default never limits a write. A test lowers it to make the sink run full at a chosen byte.
  size_t sinkLimit = SIZE_MAX;  // writes past this many bytes fail (a full disk)
  std::vector<size_t> writes;
  int closes = 0;
};

// SetBlocking calls of test streams (also those made before a recorder is
// attached).
std::vector<bool> g_blocking;

// Base has to stay the first member: streams are cast between Stream and TestStream, which works
// only while both start at the same address.
struct TestStream {
  Stream Base;
  // MakeTest sets this. A stream created from a URL gets no recorder, so the tests only create and
  // close those.
  Recorder* Rec;
};

Recorder* Rec(Stream* s) { return reinterpret_cast<TestStream*>(s)->Rec; }

ErrorCode Test_Read(Stream* s, void* buffer, size_t length, size_t* read) {
  Recorder* r = Rec(s);
  r->reads.push_back(length);
  // readPos never passes the end of source, so the subtraction cannot wrap. A short read delivers
  // its bytes together with the end code.
  const size_t n = std::min(length, r->source.size() - r->readPos);
  std::memcpy(buffer, r->source.data() + r->readPos, n);
  r->readPos += n;
  if (read) *read = n;
  return n < length ? ERR_END_OF_FILE : ERR_NONE;
}

ErrorCode Test_Write(Stream* s, const void* buffer, size_t length, size_t* written) {
  Recorder* r = Rec(s);
  r->writes.push_back(length);
  // Room left in the sink, with the inner min keeping the subtraction from wrapping. With a limit
  // of 4106 and 4096 bytes held, a write of 904 stores 10 and fails.
  const size_t n = std::min(length, r->sinkLimit - std::min(r->sinkLimit, r->sink.size()));
  r->sink.append(static_cast<const char*>(buffer), n);
  if (written) *written = n;
  return n < length ? ERR_WRITE : ERR_NONE;
}

ErrorCode Test_Open(Stream* s, const char16_t* url, uint32_t) {
  // Only closing, which is a null URL, is served and counted.
  if (url) return ERR_NOT_SUPPORTED;
  Rec(s)->closes++;
  return ERR_NONE;
}

ErrorCode Test_SetBlocking(Stream*, bool blocking) {
  // Must not touch the recorder, since Stream_Create may call this before one is attached.
  g_blocking.push_back(blocking);
  return ERR_NONE;
}

// Adds nothing of its own, so the tests see the behaviour of StreamFilter itself.
struct Filter {
  StreamFilter Base;
};

// The entries from a MetaClass to its MetaEnd describe one class, and MetaEnd names the class it
// builds on. Methods not listed here come from that base.
const MetaEntry kTestClasses[] = {
    MetaClass(FOURCC("TSTR")),
    MetaSize<TestStream>(),
    MetaText(CTEXT_SCHEMES, u"test"),
    MetaPriority(1200),
    META_METHOD(StreamVmt, Open, Test_Open),
    META_METHOD(StreamVmt, Read, Test_Read),
    META_METHOD(StreamVmt, Write, Test_Write),
    META_METHOD(StreamVmt, SetBlocking, Test_SetBlocking),
    MetaEnd(FOURCC("STRM"), true),
    MetaClass(FOURCC("TFLT")),
    MetaSize<Filter>(),
    MetaEnd(FOURCC("STRP")),
};

class StreamClassTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    Class_Register(ctx(), kTestClasses, nullptr);
  }
  // A new test stream (a new reference) recording into r.
  Stream* MakeTest(Recorder* r) {
    auto* s = reinterpret_cast<TestStream*>(Node_Create(ctx(), FOURCC("TSTR")));
    EXPECT_NE(s, nullptr);
    s->Rec = r;
    return &s->Base;
  }
  // A buffered stream over a new test stream.
  Stream* MakeBuffered(Recorder* r) {
    Node* b = Node_Create(ctx(), FOURCC("BUFS"));
    EXPECT_NE(b, nullptr);
    // The property takes the address of the node pointer, not the node. Callers close only the
    // outer stream and leave the inner one to it.
    Node* inner = &MakeTest(r)->Base;
    EXPECT_EQ(Node_Set(b, STREAM_INNER, &inner, sizeof(inner)), ERR_NONE);
    return reinterpret_cast<Stream*>(b);
  }
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // i * 7 alone would repeat every 256 bytes. The slow i / 251 term shifts each stretch, so a
  // block read from a wrong offset does not compare equal by chance.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST_F(StreamClassTest, TheSchemeChoosesTheClass) {
  struct Case {
    std::u16string url;
    FourCC cls;
  } cases[] = {
      {u"\\music\\a.mp3", FOURCC("FILE")},
      {u"file://\\music\\a.mp3", FOURCC("FILE")},
      {u"  RES://lang.zip", FOURCC("RESS")},
      {u"test://x", FOURCC("TSTR")},
      {u"", FOURCC("FILE")},
  };
  // Leading spaces and the case of the scheme do not matter, and a URL without a scheme means a
  // file. The streams are only created, not opened, so none of the names has to exist.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    Stream* s = Stream_Create(ctx(), c.url.c_str(), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Node_ClassId(&s->Base), c.cls);
    Stream_Close(s);
  }
  EXPECT_TRUE(reports.empty());

  EXPECT_EQ(Stream_Create(ctx(), u"ftp://host/a.mp3", 0), nullptr);
  // The report carries the scheme in upper case as its text.
  EXPECT_EQ(reports, (std::vector<ErrorReport>{{FOURCC("ERR_"), ERR_PROTOCOL, u"FTP"}}));
  EXPECT_EQ(Stream_Open(ctx(), u"ftp://host/a.mp3", SFLAG_READ | SFLAG_SILENT), nullptr);
  // The silent open failed as well but added no report.
  EXPECT_EQ(reports.size(), 1u);

  // A non-blocking stream is told so right after creation.
  g_blocking.clear();
  Stream* s = Stream_Create(ctx(), u"test://x", SFLAG_NONBLOCKING);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(g_blocking, (std::vector<bool>{false}));
  Stream_Close(s);

  EXPECT_EQ(Stream_ProtocolPriority(ctx(), u"\\a.mp3"), 10000);
  EXPECT_EQ(Stream_ProtocolPriority(ctx(), u"File://\\a.mp3"), 10000);
  // This is the priority given in kTestClasses; a scheme that no class serves gets 1, as gopher
  // shows below.
  EXPECT_EQ(Stream_ProtocolPriority(ctx(), u"test://x"), 1200);
  EXPECT_EQ(Stream_ProtocolPriority(ctx(), u"res://x"), 1000);
  EXPECT_EQ(Stream_ProtocolPriority(ctx(), u"gopher://x"), 1);
}

TEST_F(StreamClassTest, DefaultsOfTheBaseClass) {
  static const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The memory stream serves as the example here because it leaves these methods to the base
  // class.
  Stream* s = reinterpret_cast<Stream*>(Node_Create(ctx(), FOURCC("MEMS")));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Node_Set(&s->Base, STREAM_BLOCK, bytes, sizeof(bytes)), ERR_NONE);
  const StreamVmt* v = Stream_Vmt(s);
  size_t n = 99;
  EXPECT_EQ(v->Write(s, bytes, 2, &n), ERR_NOT_SUPPORTED);
  // The count is set to 0 even when writing is not supported at all.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(v->Open(s, u"x", SFLAG_READ), ERR_NOT_SUPPORTED);
  // Closing succeeds although opening by URL is refused, so callers can close any stream the same
  // way.
  EXPECT_EQ(v->Open(s, nullptr, 0), ERR_NONE);
  EXPECT_EQ(v->OpenDir(s, u"\\"), ERR_NOT_DIRECTORY);
  StreamDirEntry entry;
  EXPECT_EQ(v->EnumDir(s, u"", false, &entry), ERR_END_OF_FILE);
  EXPECT_EQ(v->SetBlocking(s, true), ERR_NONE);
  // Blocking is how the stream works anyway, so asking for it succeeds and only the other mode is
  // refused.
  EXPECT_EQ(v->SetBlocking(s, false), ERR_NOT_SUPPORTED);
  EXPECT_EQ(v->PrepareWait(s, true, nullptr), ERR_NOT_SUPPORTED);
  EXPECT_EQ(v->Reserved(s), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Node_Meta(&s->Base, STREAM_KIND, META_CONST), 0u);
  // The readers' parameters live on every stream.
  const MetaHook hook{nullptr, &n, 3};
  ASSERT_EQ(Node_Set(&s->Base, STREAM_META, &hook, sizeof(hook)), ERR_NONE);
  MetaHook back{};
  ASSERT_EQ(Node_Get(&s->Base, STREAM_META, &back, sizeof(back)), ERR_NONE);
  EXPECT_EQ(back.Data, &n);
  EXPECT_EQ(back.Stream, 3);
  ASSERT_EQ(Node_SetString(&s->Base, STREAM_CONTENT_TYPE, u"audio/mpeg"), ERR_NONE);
  char16_t type[32];
  ASSERT_EQ(Node_GetString(&s->Base, STREAM_CONTENT_TYPE, type, 32), ERR_NONE);
  EXPECT_EQ(std::u16string(type), u"audio/mpeg");

  // ReadBlock reads into the memory of a block record.
  uint8_t memory[8] = {};
  MemBlock block{memory, 0};
  // The 2 is the offset in the block and the 3 the length: source bytes 1, 2, 3 land in memory[2]
  // to memory[4].
  EXPECT_EQ(v->ReadBlock(s, &block, 2, 3, &n), ERR_NONE);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(memory[2], 1);
  EXPECT_EQ(memory[4], 3);
  // Three of the eight bytes are gone, so five come together with the end code, starting with the
  // value 4.
  EXPECT_EQ(v->ReadSome(s, memory, 8, &n), ERR_END_OF_FILE);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(memory[0], 4);
  // Nothing to duplicate: the memory stream has no URL.
  EXPECT_EQ(v->Duplicate(s, SFLAG_READ | SFLAG_SILENT), nullptr);
  Stream_Close(s);
}

TEST_F(StreamClassTest, SkipReadsInPiecesAndKeepsWhatIsLeft) {
  Recorder r;
  r.source = Pattern(3000);
  Stream* s = MakeTest(&r);
  filepos_t count = 2500;
  EXPECT_EQ(Stream_Vmt(s)->Skip(s, &count), ERR_NONE);
  EXPECT_EQ(count, 0);
  // 2500 is read and thrown away in pieces of at most 1024: 1024 + 1024 + 452.
  EXPECT_EQ(r.reads, (std::vector<size_t>{1024, 1024, 452}));
  count = 1000;
  EXPECT_EQ(Stream_Vmt(s)->Skip(s, &count), ERR_END_OF_FILE);
  // count goes in as the wish and comes out as the rest: 500 of the 3000 bytes were left, so 500
  // of the 1000 remain.
  EXPECT_EQ(count, 500);
  Stream_Close(s);
}

TEST_F(StreamClassTest, MemoryStreamReadsAndClampsSeeks) {
  const std::string data = "0123456789";
  Stream* s = reinterpret_cast<Stream*>(Node_Create(ctx(), FOURCC("MEMS")));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Node_Set(&s->Base, STREAM_BLOCK, data.data(), data.size()), ERR_NONE);
  EXPECT_EQ(Stream_Length(s), 10);
  EXPECT_EQ(Read(s, 4), "0123");
  // Seeks outside the block are clamped to its ends, whereas the file stream refuses a target
  // before the start.
  EXPECT_EQ(Stream_Seek(s, -5, SEEK_ORIGIN_START), 0);
  EXPECT_EQ(Stream_Seek(s, 5, SEEK_ORIGIN_END), 10);
  EXPECT_EQ(Stream_Seek(s, -3, SEEK_ORIGIN_CURRENT), 7);
  ErrorCode e;
  EXPECT_EQ(Read(s, 5, &e), "789");
  EXPECT_EQ(e, ERR_END_OF_FILE);
  EXPECT_EQ(Stream_Seek(s, -100, SEEK_ORIGIN_CURRENT), 0);
  // Length plus INT64_MAX does not fit 64 bits. The result must still be the end and not wrap to a
  // negative position.
  EXPECT_EQ(Stream_Seek(s, INT64_MAX, SEEK_ORIGIN_END), 10);
  // A new block rewinds.
  ASSERT_EQ(Node_Set(&s->Base, STREAM_BLOCK, data.data() + 8, 2), ERR_NONE);
  EXPECT_EQ(Read(s, 2), "89");
  Stream_Close(s);
}

TEST_F(StreamClassTest, ResourcesReadBackByteForByte) {
  const std::string dir = testsupport::DataDir() + "/stream/resources/";
  const std::string all = testsupport::ReadFile(dir + "all_bytes.bin");
  ASSERT_EQ(all.size(), 5120u);

  // Resource names are found in any case, but the URL is given back as the caller wrote it.
  for (const char16_t* url : {u"res://all_bytes.bin", u"RES://ALL_BYTES.BIN"}) {
    Stream* s = Open(url, SFLAG_READ);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Node_ClassId(&s->Base), FOURCC("RESS"));
    EXPECT_EQ(Stream_Length(s), 5120);
    EXPECT_EQ(Url(s), url);
    ErrorCode e;
    EXPECT_EQ(Read(s, 6000, &e), all);
    EXPECT_EQ(e, ERR_END_OF_FILE);
    Stream* copy = Stream_Vmt(s)->Duplicate(s, SFLAG_READ);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Read(copy, 5120), all);
    Stream_Close(copy);
    Stream_Close(s);
  }

  // Through the buffered stream as well.
  Stream* b = Open(u"res://all_bytes.bin", SFLAG_READ | SFLAG_BUFFERED);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Node_ClassId(&b->Base), FOURCC("BUFS"));
  // The first two reads cross the 4096-byte buffer and take 5000 of the 5120 bytes, so the third
  // finds 120 and comes back short.
  std::string got = Read(b, 1);
  got += Read(b, 4999);
  got += Read(b, 500);
  EXPECT_EQ(got, all);
  Stream_Close(b);

  // Either separator and any case lead to the same resource.
  Stream* text = Open(u"res://sub\\mixed.case.TXT", SFLAG_READ);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(Read(text, 100), testsupport::ReadFile(dir + "sub/Mixed.Case.txt"));
  Stream_Close(text);

  Stream* empty = Open(u"res://empty.dat", SFLAG_READ);
  ASSERT_NE(empty, nullptr);
  // An empty resource opens and has length 0, which keeps it apart from a missing one.
  EXPECT_EQ(Stream_Length(empty), 0);
  ErrorCode e;
  EXPECT_EQ(Read(empty, 1, &e), "");
  EXPECT_EQ(e, ERR_END_OF_FILE);
  Stream_Close(empty);

  // A missing resource is not reported: callers look elsewhere next.
  EXPECT_EQ(Open(u"res://missing.zip", SFLAG_READ), nullptr);
  EXPECT_EQ(Open(u"res://sub", SFLAG_READ), nullptr);
  EXPECT_TRUE(reports.empty());
  EXPECT_NE(PlatResource_Find(u"empty.dat", PLAT_RESOURCE_ID), nullptr);
  // The id is part of the key: the same name under another id is not found.
  EXPECT_EQ(PlatResource_Find(u"empty.dat", 1001), nullptr);
}

TEST_F(StreamClassTest, BufferedReadsGoThroughOneBuffer) {
  Recorder big;
  big.source = Pattern(20000);
  Stream* b = MakeBuffered(&big);
  // The buffer is empty and the request larger than it, so the data goes directly to the caller.
  EXPECT_EQ(Read(b, 10000), big.source.substr(0, 10000));
  EXPECT_EQ(big.reads, (std::vector<size_t>{10000}));  // straight through
  Stream_Close(b);

  Recorder small;
  small.source = Pattern(5000);
  b = MakeBuffered(&small);
  EXPECT_EQ(Read(b, 100), small.source.substr(0, 100));
  // 100 bytes are wanted, but the inner stream is asked for a whole buffer.
  EXPECT_EQ(small.reads, (std::vector<size_t>{4096}));
  EXPECT_EQ(Read(b, 3900), small.source.substr(100, 3900));
  // 100 + 3900 = 4000 bytes still lie within the 4096 already read, so the inner stream is not
  // asked again.
  EXPECT_EQ(small.reads.size(), 1u);
  // 96 bytes from the buffer, then a refill that brings the last 904 and
  // the end of the stream, which ends the read.
  ErrorCode e;
  EXPECT_EQ(Read(b, 2000, &e), small.source.substr(4000));
  EXPECT_EQ(e, ERR_END_OF_FILE);
  EXPECT_EQ(small.reads, (std::vector<size_t>{4096, 4096}));
  EXPECT_EQ(Read(b, 10, &e), "");
  EXPECT_EQ(e, ERR_END_OF_FILE);
  // A buffered stream cannot seek.
  EXPECT_EQ(Stream_Seek(b, 0, SEEK_ORIGIN_START), -1);
  Stream_Close(b);
}

TEST_F(StreamClassTest, BufferedWritesArriveInOrderAndFailuresAreReported) {
  Recorder r;
  Stream* b = MakeBuffered(&r);
  const std::string data = Pattern(14100);
  size_t n;
  EXPECT_EQ(Stream_Write(b, data.data(), 100, &n), ERR_NONE);
  EXPECT_TRUE(r.writes.empty());
  EXPECT_EQ(Stream_Write(b, data.data() + 100, 4000, &n), ERR_NONE);
  // 100 + 4000 is 4100: the full buffer of 4096 goes on and 4 bytes wait.
  EXPECT_EQ(r.writes, (std::vector<size_t>{4096}));
  // 4 bytes wait; 4092 fill the buffer, the remaining 5908 go straight on.
  EXPECT_EQ(Stream_Write(b, data.data() + 4100, 10000, &n), ERR_NONE);
  EXPECT_EQ(n, 10000u);
  EXPECT_EQ(r.writes, (std::vector<size_t>{4096, 4096, 5908}));
  EXPECT_EQ(r.sink, data);
  EXPECT_EQ(Stream_Vmt(b)->Open(b, nullptr, 0), ERR_NONE);
  // Closing the outer stream closes the inner one too, once.
  EXPECT_EQ(r.closes, 1);
  Stream_Close(b);

  // The inner stream fills up: the failure reaches the writer at close.
  Recorder full;
  // 10 bytes more than one buffer, so the first flush fits and the second fails partway.
  full.sinkLimit = 4106;
  b = MakeBuffered(&full);
  EXPECT_EQ(Stream_Write(b, data.data(), 100, &n), ERR_NONE);
  // Still a success: of the 5000 bytes so far 4096 went on, and the other 904 wait in the buffer.
  EXPECT_EQ(Stream_Write(b, data.data() + 100, 4900, &n), ERR_NONE);
  EXPECT_EQ(full.writes, (std::vector<size_t>{4096}));
  EXPECT_EQ(Stream_Vmt(b)->Open(b, nullptr, 0), ERR_WRITE);
  // The flush at close stored just 10 of the 904 waiting bytes.
  EXPECT_EQ(full.sink, data.substr(0, 4106));
  // Detaching flushes first and reports the failure too.
  Node* none = nullptr;
  EXPECT_EQ(Stream_Write(b, data.data(), 10, &n), ERR_NONE);
  // The sink is already at its limit, so none of the 10 waiting bytes fit.
  EXPECT_EQ(Node_Set(&b->Base, STREAM_INNER, &none, sizeof(none)), ERR_WRITE);
  Stream_Close(b);
}

TEST_F(StreamClassTest, FilterForwardsToItsInput) {
  Node* f = Node_Create(ctx(), FOURCC("TFLT"));
  ASSERT_NE(f, nullptr);
  Stream* s = reinterpret_cast<Stream*>(f);
  // Without an input the filter answers like the base class: blocking is fine, the rest is
  // refused.
  EXPECT_EQ(Stream_Vmt(s)->SetBlocking(s, true), ERR_NONE);
  EXPECT_EQ(Stream_Vmt(s)->SetBlocking(s, false), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Stream_Vmt(s)->PrepareWait(s, true, nullptr), ERR_NOT_SUPPORTED);

  Recorder r;
  Stream* input = MakeTest(&r);
  g_blocking.clear();
  EXPECT_EQ(Node_SetNode(f, STREAM_INPUT, &input->Base), ERR_NONE);
  // The same call that was refused above now succeeds, because the input answers it.
  EXPECT_EQ(Stream_Vmt(s)->SetBlocking(s, false), ERR_NONE);
  EXPECT_EQ(g_blocking, (std::vector<bool>{false}));
  EXPECT_EQ(Node_SetNode(f, STREAM_INPUT, f), ERR_NONE);  // a filter is a stream too
  // The context is a node but not a stream, so it is not accepted as an input.
  EXPECT_EQ(Node_SetNode(f, STREAM_INPUT, &ctx_.Base.Base), ERR_INVALID_DATA);
  // Undoes the filter's link to itself before the nodes are released.
  EXPECT_EQ(Node_SetNode(f, STREAM_INPUT, nullptr), ERR_NONE);
  Stream_Close(input);
  Node_Release(f);
}

// Classes with extension lists under a base of their own.
const MetaEntry kMediaClasses[] = {
    MetaClass(FOURCC("TBAS")), MetaFlags(CFLAG_ABSTRACT), MetaEnd(FOURCC("NODE"), true),
    MetaClass(FOURCC("TLOW")), MetaText(CTEXT_EXTENSIONS, u"avi:V;mp3:A"), MetaEnd(FOURCC("TBAS"), true),
    MetaClass(FOURCC("THI_")), MetaPriority(1100), MetaText(CTEXT_EXTENSIONS, u"mp3:A;m3u:P;"),
    MetaEnd(FOURCC("TBAS"), true),
    MetaClass(FOURCC("TNON")), MetaEnd(FOURCC("TBAS")),
};

TEST_F(StreamClassTest, ExtensionListsJoinInPriorityOrder) {
  Class_Register(ctx(), kMediaClasses, nullptr);
  auto text = [](const Array& a) { return std::u16string(Array_Data<char16_t>(&a)); };
  Array list;
  Array_InitOn(&list, nullptr);
  EXPECT_TRUE(Class_ListExtensions(ctx(), &list, FOURCC("TBAS"), nullptr));
  // THI_ has priority 1100 and comes first. Its trailing semicolon adds no empty entry, mp3:A
  // stays in twice, and TNON has no list to add.
  EXPECT_EQ(text(list), u"mp3:A;m3u:P;avi:V;mp3:A");
  EXPECT_TRUE(Class_ListExtensions(ctx(), &list, FOURCC("TBAS"), u"VP"));
  // The letters are a set of wanted types and not an order: m3u:P still leads because of its
  // class.
  EXPECT_EQ(text(list), u"m3u:P;avi:V");
  EXPECT_FALSE(Class_ListExtensions(ctx(), &list, FOURCC("TBAS"), u"I"));
  // Without a match the result is false, and the text of the call before is gone.
  EXPECT_EQ(text(list), u"");
  Array_Free(&list);

  EXPECT_EQ(Class_GetExtensionType(ctx(), FOURCC("TBAS"), u"mp3"), u'A');
  EXPECT_EQ(Class_GetExtensionType(ctx(), FOURCC("TBAS"), u"avi"), u'V');
  EXPECT_EQ(Class_GetExtensionType(ctx(), FOURCC("TBAS"), u"MP3"), u'u');  // exact comparison
  // A mere beginning of an extension does not count; 'u' is the answer for whatever is not listed.
  EXPECT_EQ(Class_GetExtensionType(ctx(), FOURCC("TBAS"), u"mp"), u'u');
  EXPECT_EQ(Class_GetExtensionType(ctx(), FOURCC("TBAS"), u""), u'u');
}

}  // namespace
