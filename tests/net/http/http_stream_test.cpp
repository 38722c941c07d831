// The HTTP streams against tools/netpeer/http_fake.py on 127.0.0.1: the
// request text, the body layers, ranges and seeks, resumption, ICY,
// authentication, redirects, status codes, caching validators, limits,
// the proxy, time seeking, non-blocking reads and the page listing.
#include <algorithm>
#include <chrono>
#include <map>

#include "framework/stream/wait_record.h"
#include "framework/text/date.h"
#include "net/http/internal.h"
#include "tests/net/http_peer.h"

namespace net_test {
namespace {

using namespace std::chrono_literals;

class HttpStreamTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    NET_REQUIRE(!FindTool("python3").empty(), "needs python3 for the fake HTTP peer");
  }
  // A blocking stream opened on the fake's path (flags as given).
  Stream* OpenPath(FakePeer& fake, const std::string& path, ErrorCode* result, uint32_t flags = 0, size_t port = 0) {
    Stream* s = NewStream(u"http://");
    *result = Open(s, W(fake.base(port) + path), flags);
    return s;
  }
  std::string Agent() {
    char16_t line[MAXPATH];
    EXPECT_EQ(Node_GetString(Node_FindSingleton(context_, NETW_CLASS), NETW_USER_AGENT, line, MAXPATH), ERR_NONE);
    return N(line);
  }
};

constexpr const char* kDefaultPragma =
    "Icy-MetaData:1\r\nPragma: no-cache,rate=1.000000,stream-time=0,stream-offset=4294967295:4294967295,"
    "request-context=1,max-duration=2147492981\r\n";
constexpr const char* kTail = "Accept-Encoding: gzip,deflate\r\nAccept-Language: en, en;q=0.9\r\nConnection: close\r\n\r\n";

TEST_F(HttpStreamTest, SendsTheRequestLinesInOrderWithTheAgentOfTheUrlAndAnEscapedTarget) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(fake.port()) + "\r\n";
  const std::string wmv = "User-Agent: NSPlayer/10.0.0.3802\r\n";
  struct Case {
    const char16_t* Scheme;
    std::u16string Path;
    const char16_t* Pragma;     // NULL: the default
    const char16_t* UserAgent;  // STREAM_USER_AGENT, NULL none
    std::string Expected;       // after the Host line; "" for the default lines with the settings' agent
  } cases[] = {
      {u"http://", u"/echo", nullptr, nullptr, ""},
      {u"http://", u"/echo/clip.asf", nullptr, nullptr, std::string(kDefaultPragma) + wmv + kTail},
      {u"mms://", u"/echo/live", nullptr, nullptr, ""},
      {u"http://", u"/echo", u"Pragma: xPlayStrm=1\r\nPragma: client-id=7\r\n", u"Tester/2",
       "Pragma: xPlayStrm=1\r\nPragma: client-id=7\r\nUser-Agent: Tester/2\r\n" + std::string(kTail)},
      {u"http://", u"/echo/a b\x01\x7f\"caf\u00e9?q=x y", u"", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(N(c.Path));
    const size_t before = fake.Requests().size();
    Stream* s = NewStream(c.Scheme);
    ASSERT_NE(s, nullptr);
    if (c.Pragma) {
      ASSERT_EQ(Node_SetString(&s->Base, STREAM_PRAGMA_SET, c.Pragma), ERR_NONE);
    }
    if (c.UserAgent) {
      ASSERT_EQ(Node_SetString(&s->Base, STREAM_USER_AGENT, c.UserAgent), ERR_NONE);
    }
    ASSERT_EQ(Open(s, std::u16string(c.Scheme) + u"127.0.0.1:" + W(std::to_string(fake.port())) + c.Path), ERR_NONE);
    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    std::string expected = c.Expected;
    if (expected.empty()) expected = std::string(c.Pragma ? "" : kDefaultPragma) + Agent() + kTail;
    const std::string target = c.Path == u"/echo/a b\x01\x7f\"caf\u00e9?q=x y"
                                   ? "/echo/a%20b%01%7F%22caf%C3%A9?q=x%20y"
                                   : N(c.Path);
    EXPECT_EQ(requests.back().Head, "GET " + target + " HTTP/1.1\r\n" + host + expected);
    // The body is the request as the peer saw it.
    EXPECT_EQ(ReadAll(s), requests.back().Head);
  }
  EXPECT_TRUE(errors_.empty());
}

// Texts that could start request lines of their own are refused before
// anything is sent.
TEST_F(HttpStreamTest, RefusesLineBreaksInUrlsAndMalformedExtraLines) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  Stream* s = NewStream(u"http://");
  for (const char16_t* pragma : {u"Pragma: a\r\nPragma: b", u"Pragma: a\nX: b\r\n", u"\r\n", u"X: \x80\r\n"})
    EXPECT_EQ(Node_SetString(&s->Base, STREAM_PRAGMA_SET, pragma), ERR_INVALID_PARAM);
  EXPECT_EQ(Open(s, W(fake.base() + "/echo\r\nX-Injected: 1")), ERR_OPEN_URL);
  // A request over 16 KB is refused rather than cut.
  std::u16string lines;
  for (int i = 0; i < 1000; ++i) lines += u"X-Line: 0123456789\r\n";
  ASSERT_EQ(Node_SetString(&s->Base, STREAM_PRAGMA_SET, lines.c_str()), ERR_NONE);
  EXPECT_EQ(Open(s, W(fake.base() + "/echo")), ERR_OPEN_URL);
  EXPECT_EQ(Open(s, W("http://127.0.0.1\r\n:" + std::to_string(fake.port()) + "/echo")), ERR_OPEN_URL);
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_EQ(errors_.size(), 3u);
}

TEST_F(HttpStreamTest, ReadsBodiesThroughEachTransferLayer) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  const int n = 150000;
  struct Case {
    const char* Query;
    filepos_t LengthAtOpen;
  } cases[] = {
      {"", n},
      {"&chunked=1", -1},
      {"&enc=gzip", -1},
      {"&enc=zlib", -1},   // deflate as the standard has it (zlib-wrapped)
      {"&enc=raw", -1},    // deflate as some servers send it
      {"&enc=gzip&chunked=1", -1},
      {"&length=-5", -1},  // a negative length is no length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Query);
    ErrorCode opened;
    Stream* s = OpenPath(fake, "/data?n=" + std::to_string(n) + c.Query, &opened);
    ASSERT_EQ(opened, ERR_NONE);
    EXPECT_EQ(Length(s), c.LengthAtOpen);
    ErrorCode end;
    const std::string body = ReadAll(s, 7919, &end);
    EXPECT_EQ(end, ERR_END_OF_FILE);
    EXPECT_EQ(body.size(), static_cast<size_t>(n));
    EXPECT_TRUE(body == Pattern(0, n));
    if (c.LengthAtOpen < 0 && std::string(c.Query) != "&length=-5") {
      EXPECT_EQ(Length(s), n);  // told by the end
  }
  EXPECT_TRUE(errors_.empty());
    }
}

TEST_F(HttpStreamTest, SeeksBySkippingNearAndByRangesFar) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  const int n = 300000;
  ErrorCode opened;
  Stream* s = OpenPath(fake, "/data?n=" + std::to_string(n), &opened);
  ASSERT_EQ(opened, ERR_NONE);
  std::string piece(100, '\0');
  size_t got = 0;
  ASSERT_EQ(Stream_Read(s, piece.data(), 100, &got), ERR_NONE);
  // Forward by 1000: answered at once, skipped on the same connection.
  EXPECT_EQ(Stream_Seek(s, 1000, SEEK_ORIGIN_CURRENT), 1100);
  ASSERT_EQ(Stream_Read(s, piece.data(), 100, &got), ERR_NONE);
  EXPECT_TRUE(piece == Pattern(1100, 1200));
  EXPECT_EQ(fake.Requests().size(), 1u);
  // Far forward: a range; the length stays the whole resource's.
  EXPECT_EQ(Stream_Seek(s, 250000, SEEK_ORIGIN_START), 250000);
  ASSERT_EQ(Stream_Read(s, piece.data(), 100, &got), ERR_NONE);
  EXPECT_TRUE(piece == Pattern(250000, 250100));
  EXPECT_EQ(Length(s), n);
  ASSERT_EQ(fake.Requests().size(), 2u);
  EXPECT_NE(fake.Requests()[1].Head.find("\r\nRange: bytes=250000-\r\n"), std::string::npos);
  // Back near the start: from the beginning without a range, skipping.
  EXPECT_EQ(Stream_Seek(s, 500, SEEK_ORIGIN_START), 500);
  ASSERT_EQ(Stream_Read(s, piece.data(), 100, &got), ERR_NONE);
  EXPECT_TRUE(piece == Pattern(500, 600));
  EXPECT_EQ(fake.Requests()[2].Head.find("Range:"), std::string::npos);
  // From the end.
  EXPECT_EQ(Stream_Seek(s, -100, SEEK_ORIGIN_END), n - 100);
  EXPECT_EQ(ReadAll(s), Pattern(n - 100, n));
  EXPECT_EQ(Stream_Seek(s, -1, SEEK_ORIGIN_START), -1);
  EXPECT_TRUE(errors_.empty());
}

// A server that ignores ranges restarts the body: the stream skips what it
// had, up to 64 KB; a seek further than that fails and leaves the stream
// where it was.
TEST_F(HttpStreamTest, FollowsAServerThatIgnoresRangesOnlyWithin64KB) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  ErrorCode opened;
  Stream* s = OpenPath(fake, "/data?n=200000&ranges=ignore", &opened);
  ASSERT_EQ(opened, ERR_NONE);
  std::string piece(100, '\0');
  size_t got = 0;
  ASSERT_EQ(Stream_Read(s, piece.data(), 100, &got), ERR_NONE);
  EXPECT_EQ(Stream_Seek(s, 70000, SEEK_ORIGIN_START), -1);  // asked with a range, answered from 0
  EXPECT_NE(fake.Requests().back().Head.find("Range: bytes=70000-"), std::string::npos);
  ASSERT_EQ(Stream_Read(s, piece.data(), 100, &got), ERR_NONE);
  EXPECT_TRUE(piece == Pattern(100, 200));
  const size_t requests = fake.Requests().size();
  EXPECT_EQ(Stream_Seek(s, 150000, SEEK_ORIGIN_START), -1);  // known now: not even asked
  EXPECT_EQ(fake.Requests().size(), requests);
  EXPECT_EQ(Stream_Seek(s, 0, SEEK_ORIGIN_START), 0);
  EXPECT_TRUE(ReadAll(s) == Pattern(0, 200000));
  // The reopen behind such a seek: the skip back would be over 64 KB.
  Http(s)->Position = 100000;
  EXPECT_EQ(http_detail::Http_Reopen(Http(s), SFLAG_REOPEN | SFLAG_NO_PAUSE | SFLAG_SILENT), ERR_END_OF_FILE);
}

TEST_F(HttpStreamTest, ARangeFromThePositionGivesTheWholeLength) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  Stream* s = NewStream(u"http://");
  ASSERT_EQ(Open(s, W(fake.base() + "/data?n=6000")), ERR_NONE);
  Http(s)->Position = 5000;
  ASSERT_EQ(http_detail::Http_Reopen(Http(s), SFLAG_REOPEN | SFLAG_NO_PAUSE), ERR_NONE);
  EXPECT_NE(fake.Requests().back().Head.find("Range: bytes=5000-\r\n"), std::string::npos);
  EXPECT_EQ(Length(s), 6000);  // Content-Length 1000 from 5000
  EXPECT_EQ(ReadAll(s), Pattern(5000, 6000));
  // Lengths and positions beyond 32 bits.
  Stream* big = NewStream(u"http://");
  ASSERT_EQ(Open(big, W(fake.base() + "/data?n=10&length=5000000000")), ERR_NONE);
  EXPECT_EQ(Length(big), 5000000000);
  EXPECT_EQ(Stream_Seek(big, 4500000000, SEEK_ORIGIN_START), -1);  // the peer cannot serve it
  const auto requests = fake.Requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const FakePeer::Request& r) {
    return r.Head.find("\r\nRange: bytes=4500000000-\r\n") != std::string::npos;
  }));
}

// A server that ignores ranges sends the body from its start again: what
// was read is skipped, however far the resume point lies.
TEST_F(HttpStreamTest, ResumesAfterTheServerClosesMidBody) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  for (const std::string query : {"close=40000&ranges=yes", "close=40000&ranges=ignore", "close=200000&ranges=ignore"}) {
    SCOPED_TRACE(query);
    const size_t before = fake.Requests().size();
    ErrorCode opened;
    Stream* s = OpenPath(fake, "/data?n=300000&" + query, &opened);
    ASSERT_EQ(opened, ERR_NONE);
    EXPECT_TRUE(ReadAll(s, 5000) == Pattern(0, 300000));
    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), before + 2);
    const std::string at = query.substr(6, query.find('&') - 6);
    EXPECT_NE(requests.back().Head.find("Range: bytes=" + at + "-"), std::string::npos);
  }
  EXPECT_TRUE(errors_.empty());
}

// A server that stops sending: before its answer the open gives up after
// the time-out (the network settings' TimeOut) and says so with the URL;
// in the body the stream resumes where it was and gives up, with the
// message, only when the resumes stall too. A live stream (no length)
// goes on with what its new answer brings. Read without blocking, as the
// player reads.
TEST_F(HttpStreamTest, AStalledServerTimesOutAndTheBodyResumes) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  ASSERT_EQ(Node_SetInt(Node_FindSingleton(context_, NETW_CLASS), NETW_TIMEOUT, 1), ERR_NONE);
  const std::string whole = Pattern(0, 300000);
  const struct {
    std::string Path;
    std::string Delivered;  // read before the end
    ErrorCode End;
    size_t Requests;  // made in all
  } cases[] = {
      {"/silent", "", ERR_TIMEOUT, 1},                             // accepts, never answers
      // The header, then nothing, every time: the stall is seen a TimeOut
      // late (a wait of a second), one resume, and the TimeOut is spent.
      {"/data?n=300000&stall=0&every=1", "", ERR_TIMEOUT, 2},
      {"/data?n=300000&stall=100000", whole, ERR_END_OF_FILE, 2},  // stops once in the body
      {"/data?n=300000&stall=100000&ranges=ignore", whole, ERR_END_OF_FILE, 2},
      {"/data?n=300000&stall=100000&ranges=ignore&length=none", Pattern(0, 100000) + whole, ERR_END_OF_FILE, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    errors_.clear();
    const size_t before = fake.Requests().size();
    Stream* s = NewStream(u"http://", false);
    EXPECT_EQ(Node_GetInt(&s->Base, STREAM_TIMEOUT), 1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Open(s, W(fake.base() + c.Path)), ERR_NONE);
    ErrorCode end;
    const std::string body = ReadWaiting(s, &end);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_EQ(end, c.End);
    EXPECT_TRUE(body == c.Delivered) << body.size();
    EXPECT_EQ(fake.Requests().size() - before, c.Requests);
    if (c.End == ERR_TIMEOUT) {
      EXPECT_EQ(errors_, std::vector<std::u16string>{W(fake.base() + c.Path + "\nThe server did not answer in time!")});
    } else {
      EXPECT_TRUE(errors_.empty());
    }
  }
}

// One time-out is one TimeOut, resumes included: a server that stalls
// right after its header, or mid-body for longer than the TimeOut without
// ranges (each resume starts again from the start and stalls at the same
// place), ends the stream with the message about one TimeOut after the
// last byte, not after one TimeOut per attempt. A stall of the first
// answer only is passed by a resume.
TEST_F(HttpStreamTest, StallsEndAfterOneTimeOutWithTheResumes) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  ASSERT_EQ(Node_SetInt(Node_FindSingleton(context_, NETW_CLASS), NETW_TIMEOUT, 2), ERR_NONE);
  const struct {
    std::string Path;
    size_t Delivered;
    ErrorCode End;
  } cases[] = {
      {"/data?n=300000&stall=0&every=1", 0, ERR_TIMEOUT},
      {"/data?n=300000&stall=100000&every=1&pause=5000&ranges=ignore", 100000, ERR_TIMEOUT},
      {"/data?n=300000&stall=100000&pause=5000&ranges=ignore", 300000, ERR_END_OF_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    errors_.clear();
    Stream* s = NewStream(u"http://", false);
    ASSERT_EQ(Open(s, W(fake.base() + c.Path)), ERR_NONE);
    ErrorCode end;
    std::string body;
    std::chrono::steady_clock::time_point last;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      char block[16384];
      size_t got = 0;
      end = Stream_Read(s, block, sizeof(block), &got);
      if (got) last = std::chrono::steady_clock::now();
      body.append(block, got);
      if (end != ERR_NONE && end != ERR_NEED_MORE_DATA) break;
      if (!got) std::this_thread::sleep_for(5ms);
      if (std::chrono::steady_clock::now() - start > 20s) break;
    }
    const auto stalled = std::chrono::steady_clock::now() - (body.empty() ? start : last);
    EXPECT_EQ(end, c.End);
    EXPECT_EQ(body.size(), c.Delivered);
    EXPECT_TRUE(body == Pattern(0, c.Delivered));
    if (c.End == ERR_TIMEOUT) {
      EXPECT_GE(stalled, 1900ms);  // from the open, a little before the first read
      EXPECT_LT(stalled, 3500ms);  // was 8 s: a TimeOut per attempt
      EXPECT_EQ(errors_, std::vector<std::u16string>{W(fake.base() + c.Path + "\nThe server did not answer in time!")});
    } else {
      EXPECT_TRUE(errors_.empty());
    }
  }
}

// Chunked and encoded bodies skip forward through their layers; farther,
// and back, they are asked for again (an encoded one without encoding, so
// that its positions are the resource's). Interleaved titles refuse seeks.
TEST_F(HttpStreamTest, LayeredBodiesSkipThroughTheirLayersOrAreAskedForAgain) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  const int n = 200000;
  for (const std::string query : {"&chunked=1", "&enc=gzip", "&enc=gzip&chunked=1"}) {
    SCOPED_TRACE(query);
    ErrorCode opened;
    Stream* s = OpenPath(fake, "/data?n=" + std::to_string(n) + query, &opened);
    ASSERT_EQ(opened, ERR_NONE);
    std::string piece(10, '\0');
    ASSERT_EQ(Stream_Read(s, piece.data(), 10, nullptr), ERR_NONE);
    const size_t before = fake.Requests().size();
    EXPECT_EQ(Stream_Seek(s, 1000, SEEK_ORIGIN_CURRENT), 1010);
    ASSERT_EQ(Stream_Read(s, piece.data(), 10, nullptr), ERR_NONE);
    EXPECT_TRUE(piece == Pattern(1010, 1020));
    EXPECT_EQ(fake.Requests().size(), before);  // on the same connection
    EXPECT_EQ(Stream_Seek(s, 150000, SEEK_ORIGIN_START), 150000);
    ASSERT_EQ(Stream_Read(s, piece.data(), 10, nullptr), ERR_NONE);
    EXPECT_TRUE(piece == Pattern(150000, 150010));
    const std::string head = fake.Requests().back().Head;
    EXPECT_NE(head.find("Range: bytes=150000-"), std::string::npos) << head;
    if (query.find("enc=") != std::string::npos) {
      EXPECT_NE(head.find("Accept-Encoding: identity\r\n"), std::string::npos) << head;
    }
    EXPECT_EQ(Stream_Seek(s, 0, SEEK_ORIGIN_START), 0);
    EXPECT_TRUE(ReadAll(s) == Pattern(0, n));
  }
  ErrorCode opened;
  Stream* icy = OpenPath(fake, "/icy", &opened);
  ASSERT_EQ(opened, ERR_NONE);
  char buffer[10];
  ASSERT_EQ(Stream_Read(icy, buffer, 10, nullptr), ERR_NONE);
  EXPECT_EQ(Stream_Seek(icy, 0, SEEK_ORIGIN_CURRENT), 10);
  EXPECT_EQ(Stream_Seek(icy, 1000, SEEK_ORIGIN_CURRENT), -1);
  EXPECT_EQ(Stream_Seek(icy, 0, SEEK_ORIGIN_START), -1);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(HttpStreamTest, IcyStreamDeliversOnlyAudioAndReportsItsTitles) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  std::vector<std::pair<FourCC, std::u16string>> tags;
  Stream* s = NewStream(u"http://");
  MetaHook hook{[](void* data, FourCC key, int32_t stream, const char16_t* text) {
                  EXPECT_EQ(stream, 3);
                  static_cast<decltype(tags)*>(data)->emplace_back(key, text);
                },
                &tags, 3};
  ASSERT_EQ(Node_Set(&s->Base, STREAM_META, &hook, sizeof(hook)), ERR_NONE);
  ASSERT_EQ(Open(s, W(fake.base() + "/icy")), ERR_NONE);
  EXPECT_EQ(Text(s, STREAM_CONTENT_TYPE), u"AUDIO/MPEG");
  const std::string audio = ReadAll(s, 3000);
  EXPECT_EQ(audio.size(), 5u * 8192 + 100);  // 8192 audio bytes per block, no metadata among them
  EXPECT_TRUE(audio == Pattern(0, 5 * 8192 + 100));
  const decltype(tags) expected = {{FOURCC("TIT2"), u"Fake Radio"},
                                   {FOURCC("TCON"), u"Test"},
                                   {FOURCC("TIT2"), u"First Song"},
                                   {FOURCC("TIT2"), u"Don't Stop"}};
  EXPECT_EQ(tags, expected);
}

// Credentials travel only where they were given, only after a challenge,
// and never show in parameters or error texts.
TEST_F(HttpStreamTest, AuthenticatesOnceWithTheCredentialsOfTheUrl) {
  FakePeer fake(2);
  ASSERT_TRUE(fake.ok());
  const std::string port = std::to_string(fake.port());
  struct Case {
    std::string Url;
    ErrorCode Result;
    size_t Requests;
    const char* Body;
  } cases[] = {
      {"http://alice:s3cret@127.0.0.1:" + port + "/basic", ERR_NONE, 2, "secret body"},
      {"http://alice:wrong@127.0.0.1:" + port + "/basic", ERR_UNAUTHORIZED, 2, nullptr},
      {"http://127.0.0.1:" + port + "/basic", ERR_UNAUTHORIZED, 1, nullptr},
      {"http://alice:s3cret@127.0.0.1:" + port + "/digest", ERR_NONE, 2, "digest passed"},
      {"http://al%69ce:s3cret@127.0.0.1:" + port + "/digest?qop=", ERR_NONE, 2, "digest passed"},
      {"http://alice:s3cret@127.0.0.1:" + port + "/digest?algorithm=MD5-sess", ERR_UNAUTHORIZED, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    errors_.clear();
    const size_t before = fake.Requests().size();
    Stream* s = NewStream(u"http://");
    EXPECT_EQ(Open(s, W(c.Url)), c.Result);
    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), before + c.Requests);
    EXPECT_EQ(requests[before].Head.find("Authorization"), std::string::npos);
    for (size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].Head.find("s3cret"), std::string::npos);
    if (c.Url.find("MD5-sess") != std::string::npos) {  // a challenge that cannot be answered
      EXPECT_EQ(requests.back().Head.find("Authorization"), std::string::npos);
    }
    if (c.Body) {
      EXPECT_EQ(ReadAll(s), c.Body);
    }
    if (c.Result == ERR_UNAUTHORIZED) {
      ASSERT_EQ(errors_.size(), 1u);
      EXPECT_EQ(errors_[0], u"Unauthorized request!");
    }
    for (uint32_t id : {STREAM_URL, STREAM_FULL_URL}) EXPECT_EQ(Text(s, id).find(u"s3cret"), std::u16string::npos);
  }
  const auto requests = fake.Requests();
  EXPECT_NE(requests[1].Head.find("Authorization: Basic YWxpY2U6czNjcmV0\r\n"), std::string::npos);
  EXPECT_NE(requests[6].Head.find("Authorization: Digest username=\"alice\", realm=\"fake realm\", nonce="),
            std::string::npos);
  // A redirect to another port after the login gets no credentials.
  Stream* s = NewStream(u"http://");
  ASSERT_EQ(Open(s, W("http://alice:s3cret@127.0.0.1:" + port + "/basic?to=" + std::to_string(fake.port(1)))),
            ERR_NONE);
  const auto last = fake.Requests().back();
  EXPECT_EQ(last.Port, fake.port(1));
  EXPECT_EQ(last.Head.find("Authorization"), std::string::npos);
  EXPECT_EQ(Text(s, STREAM_URL), W(fake.base(1) + "/echo"));
}

TEST_F(HttpStreamTest, DigestResponsesMatchTheStandardsExampleAndCurl) {
  char response[33];
  Http_DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                      "0a4f113b", "/dir/index.html", true, response);
  EXPECT_STREQ(response, "6629fae49393a05397450978507c4ef1");
  // The fake's check agrees with curl's Digest.
  const std::string curl = FindTool("curl");
  NET_REQUIRE(!curl.empty(), "needs curl");
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  EXPECT_TRUE(RunTool({curl, "-sf", "--digest", "-u", "alice:s3cret", fake.base() + "/digest"}));
  EXPECT_FALSE(RunTool({curl, "-sf", "--digest", "-u", "alice:wrong", fake.base() + "/digest"}));
}

TEST_F(HttpStreamTest, FollowsThirtyOneRedirectsButNotAThirtySecond) {
  FakePeer fake(2);
  ASSERT_TRUE(fake.ok());
  struct Case {
    std::string Path;
    ErrorCode Result;
    const char* Body;
  } cases[] = {
      {"/redirect?n=31", ERR_NONE, "landed"},
      {"/redirect?n=32", ERR_OPEN_URL, nullptr},
      {"/redirect?n=2&to=" + std::to_string(fake.port(1)), ERR_NONE, "landed"},
      {"/self", ERR_NONE, "self body"},                                // a Location equal to the URL
      {"/redirect?n=1&loc=file:///etc/passwd", ERR_OPEN_URL, nullptr},  // only http, https
      {"/redirect?n=1&loc=tcp://127.0.0.1:1/", ERR_OPEN_URL, nullptr},
      {"/redirect?n=1&loc=../data?n=5", ERR_NONE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    ErrorCode opened;
    Stream* s = OpenPath(fake, c.Path, &opened);
    EXPECT_EQ(opened, c.Result);
    if (c.Body) {
      EXPECT_EQ(ReadAll(s), c.Body);
    }
  }
  EXPECT_EQ(fake.Requests().back().Head.substr(0, 19), "GET /data?n=5 HTTP/");
  // A loop says so, with the URL it ended at.
  errors_.clear();
  ErrorCode opened;
  OpenPath(fake, "/redirect?n=40", &opened);
  EXPECT_EQ(opened, ERR_OPEN_URL);
  EXPECT_EQ(errors_, std::vector<std::u16string>{W(fake.base() + "/redirect?n=8\nToo many redirects!")});
}

TEST_F(HttpStreamTest, MapsStatusCodesAndRetriesOnlyWhatMayPass) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  struct Case {
    int Status;
    ErrorCode Result;
    size_t Requests;
  } cases[] = {
      {403, ERR_FILE_NOT_FOUND, 1}, {404, ERR_FILE_NOT_FOUND, 1}, {410, ERR_FILE_NOT_FOUND, 1},
      {415, ERR_FILE_NOT_FOUND, 1}, {500, ERR_FILE_NOT_FOUND, 1}, {503, ERR_FILE_NOT_FOUND, 1},
      {400, ERR_OPEN_URL, 4},       {418, ERR_OPEN_URL, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Status);
    errors_.clear();
    const size_t before = fake.Requests().size();
    const std::string path = "/status?code=" + std::to_string(c.Status);
    ErrorCode opened;
    OpenPath(fake, path, &opened);
    EXPECT_EQ(opened, c.Result);
    EXPECT_EQ(fake.Requests().size(), before + c.Requests);
    ASSERT_EQ(errors_.size(), 1u);  // reported once
    if (c.Result == ERR_FILE_NOT_FOUND) {
      EXPECT_EQ(errors_[0], u"File not found!\n" + W(fake.base() + path));
    }
  }
  // An answer that is no HTTP response is asked for again, then said to be
  // none.
  errors_.clear();
  const size_t before = fake.Requests().size();
  ErrorCode opened;
  OpenPath(fake, "/garbage", &opened);
  EXPECT_EQ(opened, ERR_OPEN_URL);
  EXPECT_EQ(fake.Requests().size(), before + 4);
  EXPECT_EQ(errors_, std::vector<std::u16string>{W(fake.base() + "/garbage\nThe server's answer is not HTTP!")});
  // Silent opens are not reported; a refused connection is retried.
  errors_.clear();
  Stream* s = NewStream(u"http://");
  EXPECT_EQ(Open(s, W("http://127.0.0.1:" + std::to_string(FreePort()) + "/"), SFLAG_SILENT), ERR_OPEN_URL);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(HttpStreamTest, AnswerEqualToTheCachedCopyIsNotModifiedUnlessUncacheable) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  const std::string lastModified = "Tue, 10 Jun 2003 04:00:00 GMT";
  const DateSeconds modified = Date_ParseRfc822(W(lastModified).c_str());
  struct Case {
    std::string Query;
    const char16_t* CachedETag;
    DateSeconds CachedModified;
    ErrorCode Result;
  } cases[] = {
      {"&etag=%22v1%22", u"v1", 0, ERR_NOT_MODIFIED},
      {"&etag=%22v1%22", u"v2", 0, ERR_NONE},
      {"&etag=%22v1%22&cc=no-cache", u"v1", 0, ERR_NONE},  // no-cache beats a matching ETag
      {"&lastmod=" + lastModified, nullptr, modified, ERR_NOT_MODIFIED},
      {"&lastmod=" + lastModified + "&cc=max-age=60", nullptr, 0, ERR_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Query);
    errors_.clear();
    Stream* s = NewStream(u"http://");
    if (c.CachedETag) {
      ASSERT_EQ(Node_SetString(&s->Base, STREAM_CACHED_ETAG, c.CachedETag), ERR_NONE);
    }
    if (c.CachedModified) {
      ASSERT_EQ(Node_Set(&s->Base, STREAM_CACHED_MODIFIED, &c.CachedModified, 4), ERR_NONE);
    }
    EXPECT_EQ(Open(s, W(fake.base() + "/data?n=10" + c.Query)), c.Result);
    EXPECT_TRUE(errors_.empty());
    if (c.Result == ERR_NONE && c.Query.find("no-cache") != std::string::npos) {
      EXPECT_EQ(Text(s, STREAM_ETAG), u"");
    }
    if (c.Query.find("max-age") != std::string::npos) {
      // Without Expires: Last-Modified plus max-age.
      EXPECT_EQ(Node_GetInt(&s->Base, STREAM_LAST_MODIFIED), modified);
      EXPECT_EQ(Node_GetInt(&s->Base, STREAM_EXPIRES), modified + 60);
    }
  }
}

TEST_F(HttpStreamTest, RefusesOversizedHeadersAndChunkLines) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  struct Case {
    const char* Path;
    ErrorCode Open, Read;
  } cases[] = {
      {"/bighead?line=8000", ERR_NONE, ERR_END_OF_FILE},
      {"/bighead?line=8200", ERR_INVALID_DATA, ERR_NONE},   // a line over 8 KB
      {"/bighead?count=700", ERR_INVALID_DATA, ERR_NONE},  // a header over 64 KB
      {"/chunkline?n=64", ERR_NONE, ERR_END_OF_FILE},
      {"/chunkline?n=65", ERR_NONE, ERR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    ErrorCode opened;
    Stream* s = OpenPath(fake, c.Path, &opened, SFLAG_SILENT | SFLAG_NO_RETRY);
    EXPECT_EQ(opened, c.Open);
    if (opened == ERR_NONE) {
      ErrorCode end;
      ReadAll(s, 100, &end);
      EXPECT_EQ(end, c.Read);
    }
  }
}

TEST_F(HttpStreamTest, AsksTheProxyForTheWholeUrl) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  Node* settings = Node_FindSingleton(context_, NETW_CLASS);
  ASSERT_EQ(Node_SetInt(settings, NETW_PROXY, NETW_PROXY_MANUAL), ERR_NONE);
  ASSERT_EQ(Node_SetString(settings, NETW_PROXY_ADDR, u"127.0.0.1"), ERR_NONE);
  ASSERT_EQ(Node_SetString(settings, NETW_PROXY_PORT, W(std::to_string(fake.port())).c_str()), ERR_NONE);
  for (const char16_t* url : {u"http://media.invalid:8080/a b.mp3", u"mms://media.invalid/live"}) {
    Stream* s = NewStream(url);
    ASSERT_EQ(Open(s, url), ERR_NONE);
    EXPECT_EQ(ReadAll(s), "proxied");
  }
  const auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(StartsWith(requests[0].Head,
                         "GET http://media.invalid:8080/a%20b.mp3 HTTP/1.1\r\nHost: media.invalid:8080\r\nIcy"))
      << requests[0].Head;
  EXPECT_TRUE(StartsWith(requests[1].Head, "GET http://media.invalid/live HTTP/1.1\r\nHost: media.invalid\r\n"))
      << requests[1].Head;
}

TEST_F(HttpStreamTest, SeeksByTimeOnlyWithAFlvPragma) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  const Tick threeSeconds = 3 * TICKSPERSEC;
  Stream* plain = NewStream(u"http://");
  ASSERT_EQ(Open(plain, W(fake.base() + "/data?n=100")), ERR_NONE);
  EXPECT_EQ(Node_Set(&plain->Base, STREAM_SEEK_TIME, &threeSeconds, sizeof(Tick)), ERR_NOT_SUPPORTED);

  Stream* s = NewStream(u"http://");
  ASSERT_EQ(Node_SetString(&s->Base, STREAM_PRAGMA_SET, u"googlevideo-flv:1\r\n"), ERR_NONE);
  ASSERT_EQ(Open(s, W(fake.base() + "/data?n=100&begin=9&len=4&x=1")), ERR_NONE);
  EXPECT_EQ(fake.Requests().back().Head.substr(0, 41), "GET /data?n=100&x=1&begin=0 HTTP/1.1\r\nHos");
  EXPECT_EQ(fake.Requests().back().Head.find("googlevideo"), std::string::npos);  // the pragma is not sent
  ASSERT_EQ(Node_Set(&s->Base, STREAM_SEEK_TIME, &threeSeconds, sizeof(Tick)), ERR_NONE);
  EXPECT_EQ(fake.Requests().back().Head.substr(0, 44), "GET /data?n=100&x=1&begin=3000 HTTP/1.1\r\nHos");
  EXPECT_EQ(ReadAll(s), Pattern(0, 100));
}

TEST_F(HttpStreamTest, ReadsWithoutBlockingThroughTheWaitRecord) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  const int n = 200000;
  Stream* s = NewStream(u"http://", false);
  ASSERT_EQ(Open(s, W(fake.base() + "/data?n=" + std::to_string(n) + "&chunked=1")), ERR_NONE);
  ErrorCode end;
  EXPECT_TRUE(ReadWaiting(s, &end) == Pattern(0, n));
  EXPECT_EQ(end, ERR_END_OF_FILE);
}

TEST_F(HttpStreamTest, GivesUpOnASilentServerAfterItsTimeOut) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  Stream* s = NewStream(u"http://");
  ASSERT_EQ(Node_SetInt(&s->Base, STREAM_TIMEOUT, 1), ERR_NONE);
  EXPECT_EQ(Node_GetInt(&Http(s)->Transport->Base, STREAM_TIMEOUT), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Open(s, W(fake.base() + "/silent")), ERR_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // one time-out: no retry
  EXPECT_EQ(errors_, std::vector<std::u16string>{W(fake.base() + "/silent\nThe server did not answer in time!")});
  EXPECT_EQ(fake.Requests().size(), 1u);
}

TEST_F(HttpStreamTest, ListsTheLinksOfAPageAsAFolder) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  const std::string dir = fake.base() + "/page";
  Stream* s = NewStream(u"http://");
  ASSERT_EQ(Stream_Vmt(s)->OpenDir(s, W(dir + "/?kind=listing").c_str()), ERR_NONE);
  EXPECT_EQ(fake.Requests().back().Head.find("Icy-MetaData"), std::string::npos);  // a page: no extra lines
  std::vector<std::pair<std::u16string, char16_t>> entries;
  StreamDirEntry entry;
  ErrorCode e;
  while ((e = Stream_Vmt(s)->EnumDir(s, u"mp3:A;mp4:V", true, &entry)) == ERR_NONE)
    entries.emplace_back(entry.Name, entry.Type);
  EXPECT_EQ(e, ERR_END_OF_FILE);
  const decltype(entries) expected = {
      {W(dir + "/song one.mp3"), u'A'},
      {W(dir + "/clip.mp4?x=1"), u'V'},
      {W(dir + "/sub"), u'D'},
      {W(dir + "/more.php"), u'D'},
      {u"http://other.example", u'D'},
      {W(dir) + u"/caf\u00e9.mp3", u'A'},
      {W(fake.base() + "/top/map.mp3"), u'A'},
      {W(dir + "/movie.mp4"), u'V'},
  };
  EXPECT_EQ(entries, expected);
  // Playlists and media served as pages are not folders.
  for (const char* kind : {"asx", "pls"})
    EXPECT_EQ(Stream_Vmt(s)->OpenDir(s, W(dir + "/?kind=" + kind).c_str()), ERR_NOT_DIRECTORY) << kind;
  EXPECT_EQ(Stream_Vmt(s)->OpenDir(s, W(fake.base() + "/data?n=10").c_str()), ERR_NOT_DIRECTORY);
}

TEST_F(HttpStreamTest, MmsStreamKeepsTheResponsePragmasAndTheAsfFraming) {
  FakePeer fake;
  ASSERT_TRUE(fake.ok());
  const std::u16string url = W("mms://127.0.0.1:" + std::to_string(fake.port()) + "/asf");
  Stream* s = NewStream(url.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(Node_IsA(&s->Base, MMSH_CLASS));
  EXPECT_EQ(Node_Meta(&s->Base, STREAM_KIND, META_CONST), 1u);
  ASSERT_EQ(Open(s, url), ERR_NONE);
  EXPECT_EQ(Text(s, STREAM_PRAGMA_GET), u"no-cache,client-id=1234567,features=\"seekable\"");
  const std::string body = ReadAll(s);
  EXPECT_EQ(body.substr(0, 4), std::string("$H\x10\0", 4));  // 8 bytes after the head, then the data
  EXPECT_EQ(body.substr(12, 8), "HEADERXX");
  EXPECT_EQ(body.substr(20, 4), std::string("$D\x0c\0", 4));
}

TEST_F(HttpStreamTest, ResolvesReferencesAgainstThePage) {
  struct Case {
    const char16_t* Ref;
    const char16_t* Base;
    const char16_t* Expected;
  } cases[] = {
      {u"c.mp3", u"http://h/a/b.mp3", u"http://h/a/c.mp3"},
      {u"../x/./y", u"http://h/a/b/c", u"http://h/a/x/y"},
      {u"../../../z", u"http://h/a/", u"http://h/z"},
      {u"/root?q=1", u"http://h:81/a/b?x", u"http://h:81/root?q=1"},
      {u"//other/p", u"https://h/a", u"https://other/p"},
      {u"?page=2", u"http://h/list?page=1", u"http://h/list?page=2"},
      {u"http://o/./p/../q", u"http://h/", u"http://o/q"},
      {u"d", u"http://h", u"http://h/d"},
  };
  for (const Case& c : cases) {
    char16_t out[HTTP_URL_CHARS];
    ASSERT_TRUE(http_detail::Http_Resolve(out, HTTP_URL_CHARS, c.Ref, c.Base));
    EXPECT_EQ(std::u16string(out), c.Expected) << N(c.Ref);
  }
}

}  // namespace
}  // namespace net_test
