// The video service's channel and entry streams against the local fake
// service (tools/netpeer/video_service.py): the requests they make, the
// entries they keep, the format they choose and the fallbacks they take.
// Which formats play is decided by stand-in reader, codec and RTSP classes,
// with or without an H.263 decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/demux/demux.h"
#include "engine/graph/packet.h"
#include "framework/stream/wait_record.h"
#include "framework/stream/xml.h"
#include "framework/text/wcs.h"
#include "net/channels/channel.h"
#include "net/channels/video_channel.h"
#include "tests/net/download_fixture.h"

namespace {

using net_test::FakePeer;

std::vector<std::u16string> g_rtspOpened;

// Succeeds without connecting anywhere, so a test can tell from the list alone which URL would
// have been played.
ErrorCode FakeRtspOpen(Stream*, const char16_t* url, uint32_t) {
  if (url) g_rtspOpened.push_back(url);
  return ERR_NONE;
}

// Stand-ins for the readers, the decoders and the RTSP stream.
#define STAND_IN_BASES                                                                        \
  MetaClass(FLOW_CLASS), MetaFlags(CFLAG_ABSTRACT), MetaEnd(FOURCC("NODE"), true),            \
      MetaClass(FORMAT_CLASS), MetaFlags(CFLAG_ABSTRACT), MetaEnd(FOURCC("NODE"), true),      \
      MetaClass(FOURCC("TRDR")), MetaText(CTEXT_EXTENSIONS, u"flv:V;mov:V"), MetaEnd(FORMAT_CLASS, true), \
      MetaClass(FOURCC("TDEC")),                                                              \
      MetaText(CTEXT_CONTENT_TYPES, u"vcodec/h264,vcodec/mp4v,acodec/0xAAC0,acodec/0x0050,acodec/0x0057"), \
      MetaEnd(FLOW_CLASS, true), MetaClass(FOURCC("TRTS")), MetaText(CTEXT_SCHEMES, u"rtsp"), \
      META_METHOD(StreamVmt, Open, FakeRtspOpen), MetaEnd(FOURCC("STRM"), true)
// The shared macro ends with a class that expects another after it. TNUL does nothing but close
// the table when there is no H.263 decoder to do so.
const MetaEntry kWithoutH263[] = {STAND_IN_BASES, MetaClass(FOURCC("TNUL")), MetaEnd(FOURCC("NODE"))};
const MetaEntry kWithH263[] = {STAND_IN_BASES, MetaClass(FOURCC("T263")), MetaText(CTEXT_CONTENT_TYPES, u"vcodec/h263"),
                               MetaEnd(FLOW_CLASS)};

class VideoTest : public net_test::DownloadTest {
 protected:
  void SetUp() override { StartWith(true); }
  void TearDown() override {
    // The channel was created in the context, so it is released before the base teardown. It is
    // null if the test never asked for one.
    Node_Release(channel_ ? &channel_->Base.Base : nullptr);
    channel_ = nullptr;
    DownloadTest::TearDown();
    net_test::g_extraBlocks.clear();
    g_rtspOpened.clear();
  }
  void StartWith(bool h263) {
    // The tables must be chosen before the base set-up, which is why switching the decoder takes a
    // whole restart.
    net_test::g_extraBlocks = {g_ChannelClasses, g_VideoChannelClasses, h263 ? kWithH263 : kWithoutH263};
    DownloadTest::SetUp();
  }
  // Replaces the fixture's context in the middle of a test, so nodes obtained earlier must not be
  // used afterwards.
  void RestartWith(bool h263) {
    TearDown();
    StartWith(h263);
  }

  // The fake service, with the settings pointing at it.
  bool StartService() {
    const std::string data = testsupport::DataDir();
    // The RTSP address given to the peer is the one a stream test later expects to find in
    // g_rtspOpened.
    fake_ = std::make_unique<FakePeer>(
        "video_service.py", std::vector<std::string>{"--media", data + "/mp4", "--media", data + "/flv", "--rtsp",
                                                     "rtsp://127.0.0.1:9/clip.sdp"});
    if (!fake_->ok()) return false;
    Node* set = Node_FindSingleton(context_, VIDEO_CHANNEL_SET_CLASS);
    // The feed base ends with a slash and the web host does not: requests are expected as
    // /feeds/api/videos/v18 under the first and /get_video under the second. False means the peer
    // did not start or a setting was refused.
    return Node_SetString(set, VIDEO_SET_FEED_BASE, W(fake_->base() + "/feeds/api/").c_str()) == ERR_NONE &&
           Node_SetString(set, VIDEO_SET_WEB_HOST, W(fake_->base()).c_str()) == ERR_NONE;
  }
  void SetPreferred(int32_t format) {
    // Writes the field directly instead of going through Node_Set, so no property code runs and
    // nothing is notified.
    reinterpret_cast<VideoChannelSet*>(Node_FindSingleton(context_, VIDEO_CHANNEL_SET_CLASS))->Format = format;
  }

  // The targets of the requests so far.
  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    for (const auto& r : fake_->Requests()) {
      // Cuts the target out of the request line. For "GET /x HTTP/1.1" the spaces are at 3 and 6,
      // so two characters from position 4 are kept.
      const size_t a = r.Head.find(' '), b = r.Head.find(' ', a + 1);
      out.push_back(r.Head.substr(a + 1, b - a - 1));
    }
    return out;
  }

  // --- the channel ---
  VideoChannel* Channel() {
    // Made on first use and kept until TearDown, so all the calls in a test work on the same
    // channel and its page and order persist between them.
    if (!channel_) channel_ = reinterpret_cast<VideoChannel*>(Node_Create(context_, VIDEO_CHANNEL_CLASS));
    return channel_;
  }
  ::Channel* Base() { return &Channel()->Base; }
  // Has to follow each query before entries, counts or Targets are read, since the query may still
  // be running when the call that started it returns.
  bool WaitIdle() {
    return PumpUntil([&] { return !Channel()->Base.QueryBusy; });
  }
  std::vector<std::u16string> EntryIds() {
    std::vector<std::u16string> ids;
    // The first null entry ends the walk, so entries must be numbered from 0 without gaps.
    for (int32_t i = 0; ChannelEntry* e = Channel_Vmt(Base())->GetEntry(Base(), i); ++i)
      ids.push_back(ChannelEntry_Text(e, CHANNEL_ENTRY_ID));
    return ids;
  }

  // --- parsing one entry from memory ---
  VideoEntry* Parse(const std::string& xml, int32_t preferred) {
    Stream* s = reinterpret_cast<Stream*>(Node_Create(context_, FOURCC("MEMS")));
    EXPECT_EQ(Node_Set(&s->Base, STREAM_BLOCK, xml.data(), xml.size()), ERR_NONE);
    TextReader r{};
    VideoEntry* e = nullptr;
    // Null can mean that the document did not open as an entry or that the parser turned it down;
    // the caller cannot tell which. An entry that is returned has to be released by the caller.
    if (Xml_Open(&r, s, context_, u"entry", false)) e = Video_ParseEntry(context_, &r, preferred);
    // Takes the reader off the stream before the stream is closed, so it is not left pointing at
    // it.
    Text_Open(&r, nullptr, nullptr);
    Stream_Close(s);
    return e;
  }

  std::unique_ptr<FakePeer> fake_;
  VideoChannel* channel_ = nullptr;
};

// --- entry parsing ---------------------------------------------------------------------

std::string Entry(const std::string& media, const std::string& more = "") {
  return "<?xml version='1.0' encoding='UTF-8'?><entry><id>http://h/feeds/api/videos/abc</id><media:group>" + media +
         "</media:group>" + more + "</entry>";
}
std::string Content(int format, const std::string& url = "http://h/v") {
  return "<media:content url='" + url + "' yt:format='" + std::to_string(format) + "'/>";
}

TEST_F(VideoTest, EntryChoosesThePlayableFormat) {
  const std::string mixed = Content(1, "rtsp://h/1") + Content(5) + Content(6, "rtsp://h/6");
  // Chosen is the channel's own format number, which can differ from the code in the feed: code 5
  // comes out as 10. With preference 7 the mixed entry gives 10 when H.263 can be decoded and 6
  // when it cannot.
  const struct {
    bool H263;
    std::string Media;
    int32_t Preferred;
    int32_t Chosen;  // 0: no entry
  } cases[] = {
      {true, mixed, 7, 10},
      {false, mixed, 7, 6},
      {true, mixed, 1, 1},
      {true, Content(18) + Content(21), 7, 18},  // 720p never plays here: the playable choice stays
      {true, Content(18) + Content(19), 18, 18},
      {true, Content(13), 7, 0},
      {true, Content(18, "file:///etc/passwd"), 18, 0},
      {true, Content(18, "tcpserver://127.0.0.1:9") + Content(7, "https://h/7"), 7, 7},
      {true, "", 7, 0},
  };
  for (const auto& c : cases) {
    // Each case needs its own class table, and that is read only during set-up.
    RestartWith(c.H263);
    VideoEntry* e = Parse(Entry(c.Media), c.Preferred);
    SCOPED_TRACE(c.Media);
    if (!c.Chosen) {
      // A refused URL rules out just its own content: the file URL alone leaves no entry, while
      // the tcpserver URL beside an https one still gives format 7.
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Format, c.Chosen);
    EXPECT_TRUE(e->Base.Playable);
    EXPECT_EQ(std::u16string(ChannelEntry_Text(&e->Base, CHANNEL_ENTRY_ID)), u"abc");
    Node_Release(&e->Base.Base);
  }
  // Written out by hand because the Entry helper puts in an id. The content is playable, so the id
  // is the sole reason for the null.
  EXPECT_EQ(Parse("<entry><media:group>" + Content(18) + "</media:group></entry>", 18), nullptr) << "no id";
}

TEST_F(VideoTest, EntryFieldsAndRatings) {
  const struct {
    const char* Average;
    const char* Min;
    const char* Max;
    int32_t Hundredths;  // of the average; -1 no rating
  } ratings[] = {{"4.5", "1", "5", 450}, {"4.55", "1", "5", 455}, {"4.05", "1", "5", 405},
                 {"4", "1", "5", 400},   {"3.0", "3", "3", -1},   {"2.5", "0", "0", -1}};
  for (const auto& r : ratings) {
    const std::string more = std::string("<gd:rating min='") + r.Min + "' max='" + r.Max + "' average='" + r.Average +
                             "'/><yt:statistics viewCount='77'/><author><name>Ann</name></author>"
                             "<published>2008-03-04T05:06:07.000Z</published>";
    // The first thumbnail has a file URL and must be passed over for the http one. The title holds
    // a two-byte UTF-8 character that has to become a single UTF-16 unit.
    const std::string media = Content(18) + "<media:thumbnail url='file:///x.jpg'/><media:thumbnail url='http://h/t.jpg'/>"
                                            "<media:title>Caf\xc3\xa9</media:title><yt:duration seconds='200000'/>";
    VideoEntry* e = Parse(Entry(media, more), 18);
    ASSERT_NE(e, nullptr) << r.Average;
    Node* n = &e->Base.Base;
    Fraction f{};
    const ErrorCode got = Node_Get(n, CHANNEL_ENTRY_RATING, &f, sizeof(f));
    if (r.Hundredths < 0) {
      // When minimum and maximum are equal, as in 3 to 3 or 0 to 0, there is no range to scale
      // over, so the entry reports no rating instead of dividing by zero.
      EXPECT_EQ(got, ERR_INVALID_DATA) << r.Average;
    } else {
      ASSERT_EQ(got, ERR_NONE);
      // The average is mapped from 1..5 to 0..1: 4.5 gives (450 - 100) / 400 = 0.875. 4.05 must
      // give 0.7625, which catches a parser that drops the zero after the point.
      EXPECT_NEAR(static_cast<double>(f.Num) / f.Den, (r.Hundredths - 100) / 400.0, 1e-9) << r.Average;
    }
    char16_t text[MAXPATH];
    ASSERT_EQ(Node_GetString(n, CHANNEL_ENTRY_THUMBNAIL, text, MAXPATH), ERR_NONE);
    EXPECT_EQ(std::u16string(text), u"http://h/t.jpg");
    ASSERT_EQ(Node_GetString(n, CHANNEL_ENTRY_TITLE, text, MAXPATH), ERR_NONE);
    EXPECT_EQ(std::u16string(text), u"Caf\u00e9");
    Tick duration = 0;
    ASSERT_EQ(Node_Get(n, CHANNEL_ENTRY_DURATION, &duration, sizeof(duration)), ERR_NONE);
    EXPECT_EQ(duration, INT32_MAX) << "200000 s does not fit a tick count";
    EXPECT_EQ(Node_GetInt(n, CHANNEL_ENTRY_VIEWS), 77);
    EXPECT_NE(Node_GetInt(n, CHANNEL_ENTRY_PUBLISHED), 0);
    // The XML has no keywords, and an absent field is answered with an error, not with an empty
    // string.
    EXPECT_EQ(Node_GetString(n, CHANNEL_ENTRY_KEYWORDS, text, MAXPATH), ERR_INVALID_DATA);
    ASSERT_EQ(Channel_Vmt(Base()) != nullptr, true);
    // The entry's URL is the service scheme with the id, not the media address; the stream opened
    // from it looks the media up again.
    ASSERT_EQ(reinterpret_cast<const ChannelEntryVmt*>(n->Vmt)->GetUrl(&e->Base, text, MAXPATH), ERR_NONE);
    EXPECT_EQ(std::u16string(text), std::u16string(VIDEO_ENTRY_SCHEME) + u"://abc");
    Node_Release(n);
  }
}

// --- the channel against the fake ---------------------------------------------------------

TEST_F(VideoTest, FeedRequestsPerSectionOrderAndPage) {
  NET_REQUIRE(StartService(), "python3 is needed for the fake video service");
  Node* set = Node_FindSingleton(context_, VIDEO_CHANNEL_SET_CLASS);
  // The name holds characters that would split a path or start a query, so the targets below must
  // carry them as %2F, %3F and %3D.
  ASSERT_EQ(Node_SetString(set, VIDEO_SET_USER, u"a/b?c=d"), ERR_NONE);
  // The time parameter belongs to some sections only: 0, 5 and 9 send it, while 6, 7, 16 and 17 do
  // not.
  const struct {
    int32_t Section;
    const char* Target;
  } sections[] = {
      {0, "/feeds/api/standardfeeds/top_rated?time=this_week&max-results=6&start-index=1&orderby=relevance"},
      {5, "/feeds/api/standardfeeds/most_responded?time=this_week&max-results=6&start-index=1&orderby=relevance"},
      {6, "/feeds/api/standardfeeds/recently_featured?max-results=6&start-index=1&orderby=relevance"},
      {7, "/feeds/api/standardfeeds/watch_on_mobile?max-results=6&start-index=1&orderby=relevance"},
      {16, "/feeds/api/users/a%2Fb%3Fc%3Dd/uploads?max-results=6&start-index=1&orderby=relevance"},
      {17, "/feeds/api/users/a%2Fb%3Fc%3Dd/favorites?max-results=6&start-index=1&orderby=relevance"},
      {9, "/feeds/api/users/tandrix/uploads?time=this_week&max-results=6&start-index=1&orderby=relevance"},
  };
  for (const auto& s : sections) {
    ASSERT_EQ(Channel_Vmt(Base())->SelectSection(Base(), s.Section), ERR_NONE);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Targets().back(), s.Target);
  }

  // The first page keeps the playable entries with an id and a safe URL.
  ASSERT_EQ(Channel_Vmt(Base())->SelectSection(Base(), 0), ERR_NONE);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(EntryIds(), (std::vector<std::u16string>{u"v18", u"mixed"}));
  EXPECT_EQ(Base()->ResultCount, 2);
  // The total is the size of the whole feed, so it can be far above ResultCount, which counts the
  // entries kept from this page.
  EXPECT_EQ(Node_GetInt(&Base()->Base, CHANNEL_TOTAL_COUNT), 30);
  // Pages of the long feed: the third (page 2) starts at 13.
  EXPECT_FALSE(Channel_Vmt(Base())->HasPreviousPage(Base()));
  ASSERT_EQ(Channel_Vmt(Base())->NextPage(Base()), ERR_NONE);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(Channel_Vmt(Base())->NextPage(Base()), ERR_NONE);
  ASSERT_TRUE(WaitIdle());
  // The start index counts from 1 with six entries to a page, so page 2 gives 2 * 6 + 1 = 13.
  EXPECT_NE(Targets().back().find("&start-index=13&"), std::string::npos) << Targets().back();
  EXPECT_TRUE(Channel_Vmt(Base())->HasPreviousPage(Base()));
  // A changed order reloads the page; an unchanged one does nothing.
  const size_t before = Targets().size();
  ASSERT_EQ(Node_SetInt(&Base()->Base, CHANNEL_ORDER, 2), ERR_NONE);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(Node_SetInt(&Base()->Base, CHANNEL_ORDER, 2), ERR_NONE);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Targets().size(), before + 1);
  // The start index is still 13: changing the order keeps the current page and does not go back to
  // the first.
  EXPECT_NE(Targets().back().find("&start-index=13&orderby=viewCount"), std::string::npos) << Targets().back();

  // Twelve results in pages of six: no page after the second.
  ASSERT_EQ(Channel_Vmt(Base())->SelectSection(Base(), 2), ERR_NONE);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Node_GetInt(&Base()->Base, CHANNEL_TOTAL_COUNT), 12);
  ASSERT_EQ(Channel_Vmt(Base())->NextPage(Base()), ERR_NONE);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(EntryIds(), (std::vector<std::u16string>{u"vflv", u"r4", u"flat", u"v18b", u"notoken"}));
  // The second page covers results 7 to 12 and the total is 12, so a third page would start at 13,
  // past the end.
  EXPECT_FALSE(Channel_Vmt(Base())->HasNextPage(Base()));
  EXPECT_EQ(Channel_Vmt(Base())->NextPage(Base()), ERR_INVALID_DATA);
}

TEST_F(VideoTest, SearchTextIsSentAsUtf8PercentEncoded) {
  NET_REQUIRE(StartService(), "python3 is needed for the fake video service");
  // The text mixes characters that need care: the accented letter becomes two UTF-8 bytes, a space
  // becomes %20 and a plus %2B, and the encoded & and = cannot begin another parameter.
  ASSERT_EQ(Channel_Vmt(Base())->QueryText(Base(), u"caf\u00e9 C++ &x=1"), ERR_NONE);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Targets().back(),
            "/feeds/api/videos?vq=caf%C3%A9%20C%2B%2B%20%26x%3D1&max-results=6&start-index=1&orderby=relevance");
  EXPECT_EQ(Base()->ResultCount, 2);
}

TEST_F(VideoTest, WithoutTheServiceConfiguredNothingIsRequested) {
  // Selecting a section still succeeds when no address is set, but it starts no query, so there is
  // nothing to wait for.
  ASSERT_EQ(Channel_Vmt(Base())->SelectSection(Base(), 0), ERR_NONE);
  EXPECT_FALSE(Base()->QueryBusy);
  EXPECT_EQ(Base()->ResultCount, 0);
  Stream* s = NewStream((std::u16string(VIDEO_ENTRY_SCHEME) + u"://v18").c_str());
  ASSERT_NE(s, nullptr);
  // What the player reports of such a stream: its kind and channel class.
  EXPECT_EQ(Node_Meta(&s->Base, STREAM_KIND, META_CONST), uintptr_t{CHANNEL_STREAM_KIND});
  EXPECT_EQ(Node_Meta(&s->Base, CHANNEL_STREAM_CHANNEL_CLASS, META_CONST), uintptr_t{VIDEO_CHANNEL_CLASS});
  // The scheme is enough to create the stream; only opening it needs the service, and fails
  // without one.
  EXPECT_EQ(Open(s, std::u16string(VIDEO_ENTRY_SCHEME) + u"://v18"), ERR_NOT_SUPPORTED);
}

// --- entry streams --------------------------------------------------------------------------

class VideoStreamTest : public VideoTest {
 protected:
  // The preference is set before the stream is created and stays for later opens. If no stream can
  // be made, result is left untouched, so the caller's variable keeps its earlier value.
  Stream* OpenEntry(const std::string& id, int32_t preferred, bool blocking, ErrorCode* result) {
    SetPreferred(preferred);
    const std::u16string url = std::u16string(VIDEO_ENTRY_SCHEME) + u"://" + W(id);
    Stream* s = NewStream(url.c_str(), blocking);
    if (!s) return nullptr;
    *result = Open(s, url, blocking ? 0 : SFLAG_NONBLOCKING);
    return s;
  }
  static std::string File(const std::string& path) { return testsupport::ReadFile(testsupport::DataDir() + path); }
};

TEST_F(VideoStreamTest, FormatEighteenPlaysTheServiceFile) {
  NET_REQUIRE(StartService(), "python3 is needed for the fake video service");
  ErrorCode e = ERR_NONE;
  Stream* s = OpenEntry("v18", 18, true, &e);
  ASSERT_EQ(e, ERR_NONE);
  EXPECT_EQ(ReadAll(s), File("/mp4/av.mp4"));
  // The order matters: the feed gives the entry, the info request gives the token, and the media
  // request sends that token as t.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/feeds/api/videos/v18", "/get_video_info?&video_id=v18",
                                                 "/get_video?video_id=v18&t=Tv18&fmt=18"}));
}

TEST_F(VideoStreamTest, NotFoundStepsDownOnceBlockingAndRepeatedlyWithoutBlocking) {
  NET_REQUIRE(StartService(), "python3 is needed for the fake video service");
  // Format 19 of an entry that has only 18: one step finds it.
  ErrorCode e = ERR_NONE;
  Stream* s = OpenEntry("v18", 19, true, &e);
  ASSERT_EQ(e, ERR_NONE);
  EXPECT_EQ(ReadAll(s).size(), File("/mp4/av.mp4").size());
  std::vector<std::string> targets = Targets();
  // Format 19 is asked for as code 6; the service does not have it, and the next request is for
  // 18.
  EXPECT_EQ(std::vector<std::string>(targets.end() - 2, targets.end()),
            (std::vector<std::string>{"/get_video?video_id=v18&t=Tv18&fmt=6", "/get_video?video_id=v18&t=Tv18&fmt=18"}));

  // The FLV entry has codes 5 and 1 only: from 19 a blocking open stops
  // after one step, a non-blocking one goes on to format 12 (code 1).
  const size_t first = Targets().size();
  s = OpenEntry("vflv", 19, true, &e);
  EXPECT_EQ(e, ERR_FILE_NOT_FOUND);
  // The four requests are the feed, the token, code 6 and code 18.
  EXPECT_EQ(Targets().size(), first + 4);
  s = OpenEntry("vflv", 19, false, &e);
  ASSERT_EQ(e, ERR_NONE);
  // A successful non-blocking open does not yet prove that media was found, so the body and the
  // final error are checked as well.
  const std::string body = ReadWaiting(s, &e);
  EXPECT_EQ(e, ERR_END_OF_FILE);
  EXPECT_EQ(body, File("/flv/h264_aac.flv"));
  // The first two belong to the blocking open and the last three to the non-blocking one, which
  // took one step more.
  std::vector<std::string> media;
  // The prefix leaves out other entries and the info requests. Each media target here must contain
  // &fmt=, because substr throws when find returns npos.
  for (const std::string& t : Targets())
    if (t.rfind("/get_video?video_id=vflv", 0) == 0) media.push_back(t.substr(t.find("&fmt=")));
  // The time form of seeking belongs to format 19 only.
  EXPECT_EQ(media, (std::vector<std::string>{"&fmt=6&begin=0", "&fmt=18", "&fmt=6&begin=0", "&fmt=18", "&fmt=1"}));
}

TEST_F(VideoStreamTest, TokenlessRtspAndUnsafeEntries) {
  NET_REQUIRE(StartService(), "python3 is needed for the fake video service");
  ErrorCode e = ERR_NONE;
  OpenEntry("notoken", 18, true, &e);
  EXPECT_EQ(e, ERR_FILE_NOT_FOUND);

  // Preferred format 1: the feed's RTSP URL, without a token request.
  const size_t before = Targets().size();
  OpenEntry("mixed", 1, true, &e);
  EXPECT_EQ(e, ERR_NONE);
  EXPECT_EQ(g_rtspOpened, (std::vector<std::u16string>{u"rtsp://127.0.0.1:9/clip.sdp"}));
  const std::vector<std::string> targets = Targets();
  EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<ptrdiff_t>(before), targets.end()),
            (std::vector<std::string>{"/feeds/api/videos/mixed"}));

  // Media URLs of other schemes are never opened.
  for (const char* id : {"fileurl", "tcpurl"}) {
    OpenEntry(id, 1, true, &e);
    EXPECT_EQ(e, ERR_INVALID_DATA) << id;
  }
  // Still the single URL from the mixed entry, so neither refused entry reached the RTSP stream.
  EXPECT_EQ(g_rtspOpened.size(), 1u);
}

TEST_F(VideoStreamTest, FlvSeeksByTimeOrByBytePosition) {
  NET_REQUIRE(StartService(), "python3 is needed for the fake video service");
  ErrorCode e = ERR_NONE;
  Stream* s = OpenEntry("vflv", 10, true, &e);
  ASSERT_EQ(e, ERR_NONE);
  char head[16];
  size_t got = 0;
  ASSERT_EQ(Stream_Read(s, head, sizeof(head), &got), ERR_NONE);
  // One second of ticks has to arrive in the request as begin=1000, that is, in milliseconds.
  const Tick at = TICKSPERSEC;
  ASSERT_EQ(Node_Set(&s->Base, STREAM_SEEK_TIME, &at, sizeof(at)), ERR_NONE);
  // The target is checked after this read, by which time the request for the new position must
  // have been made.
  ASSERT_EQ(Stream_Read(s, head, sizeof(head), &got), ERR_NONE);
  EXPECT_EQ(Targets().back(), "/get_video?video_id=vflv&t=Tvflv&fmt=5&begin=1000");

  // Format 12: no "&fmt", a position beyond what is skipped on the open
  // connection travels as "&start=", and the FLV header the service
  // repeats is dropped.
  s = OpenEntry("vlong", 12, true, &e);
  ASSERT_EQ(e, ERR_NONE);
  // The vlong entry is expected to be the same FLV file three times in a row, which makes it long
  // enough for the seek below.
  const std::string file = File("/flv/h264_aac.flv") + File("/flv/h264_aac.flv") + File("/flv/h264_aac.flv");
  const filepos_t position = 70000;
  ASSERT_EQ(Stream_Seek(s, position, SEEK_ORIGIN_START), position);
  // Comparing all the remaining bytes also catches a repeated header that was left in, since it
  // would shift everything after it.
  EXPECT_EQ(ReadAll(s), file.substr(static_cast<size_t>(position)));
  EXPECT_EQ(Targets().back(), "/get_video?video_id=vlong&t=Tvlong&start=70000");
}

}  // namespace
