// Session descriptions: the tracks, formats and records the parser makes
// of hand-written texts, and SdpStream receiving what a file describes.
#include "net/rtp/sdp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/graph/packet_record.h"
#include "framework/text/wcs.h"
#include "net/rtp/record.h"
#include "tests/net/net_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

int32_t LE32(const uint8_t* p) { return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

struct Record {
  uint8_t kind, track;
  Bytes body;
};

std::vector<Record> ParseRecords(const uint8_t* begin, const uint8_t* end) {
  std::vector<Record> out;
  while (end - begin >= 12) {
    const uint32_t total = static_cast<uint32_t>(LE32(begin + 8));
    if (total < 12 || total > static_cast<size_t>(end - begin)) break;
    out.push_back({begin[4], begin[5], Bytes(begin + 12, begin + total)});
    begin += total;
  }
  return out;
}

void RegisterSdp(Context* c) {
  net_test::RegisterNetClasses(c);
  Class_Register(c, g_RtpPayloadClasses, nullptr);
  Class_Register(c, g_Mpeg4PayloadClass, nullptr);
  Class_Register(c, g_RtpStreamClass, nullptr);
  Class_Register(c, g_SdpStreamClass, nullptr);
}

struct Tags {
  std::vector<std::pair<FourCC, std::u16string>> got;
  static void On(void* data, FourCC key, int32_t, const char16_t* text) {
    static_cast<Tags*>(data)->got.emplace_back(key, text);
  }
};

class SdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = Context_Create(nullptr, App_SetIdentity);
    ASSERT_EQ(Context_Start(context_, RegisterSdp), ERR_NONE);
  }
  void TearDown() override {
    for (Node* n : nodes_) Node_Release(n);
    Context_Destroy(context_);
  }
  Node* New(FourCC id) {
    Node* n = Node_Create(context_, id);
    EXPECT_NE(n, nullptr);
    nodes_.push_back(n);
    return n;
  }
  RtpStream* Session(const char16_t* url) {
    auto* s = reinterpret_cast<RtpStream*>(New(RTP_STREAM_CLASS));
    Wcs_Copy(s->Url, MAXPATH, url);
    s->Meta = MetaHook{Tags::On, &tags_, 0};
    return s;
  }
  static std::vector<Record> Take(RtpStream* s) {
    auto r = ParseRecords(s->Output.Read, s->Output.Write);
    s->Output.Read = s->Output.Write;
    return r;
  }
  static std::u16string Text(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
  Context* context_ = nullptr;
  std::vector<Node*> nodes_;
  Tags tags_;
};

TEST_F(SdpTest, RtspDescriptionMakesTracksWithControlUrls) {
  RtpStream* s = Session(u"rtsp://127.0.0.1:8554/av");
  const std::u16string text = Text(
      "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Session\r\ni=A title\r\n"
      "a=control:*\r\na=range:npt=0-120.5\r\n"
      "m=application 0 RTP/AVP 107\r\na=control:stream=9\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=cliprect:0,0,144,176\r\n"
      "a=fmtp:96 packetization-mode=1;profile-level-id=42C01E\r\na=control:stream=0\r\n"
      "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:rtsp://127.0.0.1:8554/av/audio\r\n"
      "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n");  // no control: dropped
  ASSERT_EQ(Sdp_Parse(s, text.c_str(), SdpMode::Rtsp, nullptr), ERR_NONE);
  ASSERT_EQ(Rtp_TrackCount(s), 2u);
  RtpTrack* video = Rtp_Track(s, 0);
  RtpTrack* audio = Rtp_Track(s, 1);
  EXPECT_EQ(std::u16string(video->ControlUrl), u"rtsp://127.0.0.1:8554/av/stream=0");
  EXPECT_EQ(std::u16string(audio->ControlUrl), u"rtsp://127.0.0.1:8554/av/audio");
  EXPECT_EQ(video->Index, 0);
  EXPECT_EQ(audio->Index, 1);
  EXPECT_EQ(video->PayloadType, 96);
  EXPECT_EQ(video->Format.Video.Width, 176);
  EXPECT_EQ(video->Format.Video.Height, 144);
  EXPECT_EQ(audio->Format.Audio.FormatTag, 7);
  EXPECT_EQ(audio->Format.Audio.SampleRate, 8000);
  EXPECT_EQ(audio->Format.Audio.Channels, 1);
  EXPECT_EQ(audio->Clock, 8000);
  EXPECT_EQ(s->Duration, 1974272);
  ASSERT_EQ(tags_.got.size(), 1u);
  EXPECT_EQ(tags_.got[0].first, FOURCC("TIT2"));
  EXPECT_EQ(tags_.got[0].second, u"A title");

  const auto records = Take(s);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, RTP_RECORD_DURATION);
  EXPECT_EQ(LE32(records[0].body.data()), 1974272);
  EXPECT_EQ(records[1].kind, RTP_RECORD_FORMAT);
  EXPECT_EQ(records[1].track, 0);
  EXPECT_EQ(records[2].kind, RTP_RECORD_FORMAT);
  EXPECT_EQ(records[2].track, 1);
}

TEST_F(SdpTest, SessionAttributes) {
  const struct {
    const char* what;
    std::string sdp;
    const char16_t* control;  // of the one track
    Tick duration;
    int32_t rangeKnown;
  } cases[] = {
      {"session control replaces the base", "a=control:rtsp://h/base\r\nm=audio 0 RTP/AVP 0\r\na=control:t1\r\n",
       u"rtsp://h/base/t1", TICK_NOT_SET, 0},
      {"live range sets nothing", "a=range:npt=now-10\r\nm=audio 0 RTP/AVP 0\r\na=control:t\r\n",
       u"rtsp://h/x/t", TICK_NOT_SET, 0},
      {"open range", "a=range:npt=1.5-\r\nm=audio 0 RTP/AVP 0\r\na=control:t\r\n", u"rtsp://h/x/t", TICK_NOT_SET, 1},
      {"end before start", "a=range:npt=5-2\r\nm=audio 0 RTP/AVP 0\r\na=control:t\r\n", u"rtsp://h/x/t", 0, 1},
      {"bare LF lines, control compared without case",
       "m=audio 0 RTP/AVP 0\na=control:RTSP://h/Other\n", u"RTSP://h/Other", TICK_NOT_SET, 0},
  };
  for (const auto& c : cases) {
    RtpStream* s = Session(u"rtsp://h/x");
    ASSERT_EQ(Sdp_Parse(s, Text(c.sdp).c_str(), SdpMode::Rtsp, nullptr), ERR_NONE) << c.what;
    ASSERT_EQ(Rtp_TrackCount(s), 1u) << c.what;
    EXPECT_EQ(std::u16string(Rtp_Track(s, 0)->ControlUrl), c.control) << c.what;
    EXPECT_EQ(s->Duration, c.duration) << c.what;
    EXPECT_EQ(s->RangeKnown, c.rangeKnown) << c.what;
  }
}

TEST_F(SdpTest, FmtpConfigAndParametersAfterBlanks) {
  RtpStream* s = Session(u"rtsp://h/x");
  const std::u16string text = Text(
      "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/44100/2\r\n"
      "a=fmtp:97 profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3; config=1210\r\n"
      "a=control:a\r\n");
  ASSERT_EQ(Sdp_Parse(s, text.c_str(), SdpMode::Rtsp, nullptr), ERR_NONE);
  ASSERT_EQ(Rtp_TrackCount(s), 1u);
  RtpTrack* t = Rtp_Track(s, 0);
  ASSERT_EQ(t->Format.ExtraLength, 2);
  EXPECT_EQ(static_cast<uint8_t*>(t->Format.Extra)[0], 0x12);
  EXPECT_EQ(static_cast<uint8_t*>(t->Format.Extra)[1], 0x10);
  EXPECT_EQ(t->Format.Audio.SampleRate, 44100);
  EXPECT_EQ(t->Format.Audio.Channels, 2);
  EXPECT_EQ(t->Clock, 44100);
  const auto* p = reinterpret_cast<const Mpeg4Payload*>(t->Payload);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->SizeLength, 13);
  EXPECT_EQ(p->IndexDeltaLength, 3);
}

TEST_F(SdpTest, RefusedTexts) {
  const struct {
    const char* what;
    std::string sdp;
    ErrorCode result;
  } cases[] = {
      {"control with a control character", "m=audio 0 RTP/AVP 0\r\na=control:t\x01x\r\n", ERR_INVALID_DATA},
      {"no media", "v=0\r\ns=x\r\n", ERR_NONE},
      {"unknown dynamic type", "m=video 0 RTP/AVP 120\r\na=control:t\r\n", ERR_NONE},
      {"malformed numbers", "m=audio x RTP/AVP\r\na=rtpmap:\r\na=fmtp:\r\na=range:npt=-\r\n", ERR_NONE},
  };
  for (const auto& c : cases) {
    RtpStream* s = Session(u"rtsp://h/x");
    EXPECT_EQ(Sdp_Parse(s, Text(c.sdp).c_str(), SdpMode::Rtsp, nullptr), c.result) << c.what;
    EXPECT_EQ(Rtp_TrackCount(s), 0u) << c.what;
  }
}

Bytes ReadFile(const std::string& name) {
  std::ifstream in(testsupport::DataDir() + "/net/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Records of a capture file: each a big-endian length of width bytes, then
// its bytes.
std::vector<Bytes> Entries(const Bytes& file, int width) {
  std::vector<Bytes> out;
  size_t pos = 0;
  while (pos + static_cast<size_t>(width) <= file.size()) {
    size_t n = 0;
    for (int i = 0; i < width; ++i) n = n << 8 | file[pos + static_cast<size_t>(i)];
    pos += static_cast<size_t>(width);
    if (pos + n > file.size()) break;
    out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(pos), file.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  return out;
}

// The SDP file ffmpeg wrote for an AAC session (its port made one of the
// test's): SdpStream listens where the file says and turns the sender's
// packets into the source's access units.
TEST_F(SdpTest, SdpFileWrittenByTheSenderPlays) {
  const Bytes file = ReadFile("aac.sdp");
  const std::vector<Bytes> packets = Entries(ReadFile("aac.rtp"), 2);
  const std::vector<Bytes> units = Entries(ReadFile("aac.units"), 4);
  NET_REQUIRE(!file.empty() && !packets.empty() && !units.empty(), "tests/data/net/aac.*: run tools/fixtures/rtp_capture.py");
  uint16_t port = 0;
  for (int i = 0; i < 20 && !port; ++i) {
    const uint16_t p = net_test::FreePort(SOCK_DGRAM);
    if (net_test::Bound(SOCK_DGRAM, static_cast<uint16_t>(p + 1)).ok()) port = p;
  }
  ASSERT_NE(port, 0);
  std::string sdp(file.begin(), file.end());
  const size_t at = sdp.find("m=audio ");
  ASSERT_NE(at, std::string::npos);
  const size_t digits = sdp.find(' ', at + 8);
  sdp.replace(at + 8, digits - (at + 8), std::to_string(port));

  Node* memory = New(FOURCC("MEMS"));
  ASSERT_EQ(Node_Set(memory, STREAM_BLOCK, sdp.data(), sdp.size()), ERR_NONE);
  Node* sdpStream = New(SDP_STREAM_CLASS);
  // The player hands over the first bytes it read, then the input past them.
  ASSERT_EQ(Node_Set(sdpStream, SDP_STREAM_PROBE, sdp.data(), 10), ERR_NONE);
  size_t skipped = 0;
  char skip[10];
  ASSERT_EQ(Stream_Read(reinterpret_cast<Stream*>(memory), skip, sizeof skip, &skipped), ERR_NONE);
  ASSERT_EQ(Node_Set(sdpStream, STREAM_INPUT, &memory, sizeof memory), ERR_NONE);
  auto* s = reinterpret_cast<RtpStream*>(sdpStream);
  ASSERT_EQ(Rtp_TrackCount(s), 1u);
  EXPECT_EQ(std::u16string(s->Url), u"rtp://127.0.0.1");
  ASSERT_NE(Rtp_Track(s, 0)->RtpSocket, nullptr);
  ASSERT_NE(Rtp_Track(s, 0)->RtcpSocket, nullptr);
  char16_t type[64];
  ASSERT_EQ(Node_Get(sdpStream, STREAM_CONTENT_TYPE, type, sizeof type), ERR_NONE);
  EXPECT_EQ(std::u16string(type), u"rtp_format");

  (void)Stream_Vmt(&s->Base)->SetBlocking(&s->Base, false);
  net_test::Sock sender = net_test::Bound(SOCK_DGRAM);
  Bytes got;
  auto drain = [&] {
    uint8_t buffer[8192];
    size_t n = 0;
    (void)Stream_Read(&s->Base, buffer, sizeof buffer, &n);
    got.insert(got.end(), buffer, buffer + n);
  };
  for (const Bytes& p : packets) {
    ASSERT_TRUE(net_test::SendTo(sender.fd(), std::string(p.begin(), p.end()), net_test::Loopback(port)));
    usleep(500);
    drain();
  }
  for (int i = 0; i < 50; ++i) {
    usleep(2000);
    drain();
  }
  std::vector<uint8_t> kinds;
  std::vector<Bytes> received;
  for (const Record& r : ParseRecords(got.data(), got.data() + got.size())) {
    if (kinds.empty() || kinds.back() != r.kind) kinds.push_back(r.kind);
    if (r.kind == RTP_RECORD_DATA) received.emplace_back(r.body.begin() + 4, r.body.end());
  }
  EXPECT_EQ(kinds, (std::vector<uint8_t>{RTP_RECORD_FORMAT, RTP_RECORD_READY, RTP_RECORD_DATA}));
  // The sender leaves out a few frames at the ends of the file: the units
  // received are a run of the source's, every one whole.
  ASSERT_GE(received.size() + 5, units.size());
  ASSERT_LE(received.size(), units.size());
  EXPECT_TRUE(std::search(units.begin(), units.end(), received.begin(), received.end()) != units.end());
}

// A multicast connection line: every track's two sockets join the group,
// and packets sent to the group come out as records.
TEST_F(SdpTest, MulticastSdpFileJoinsTheGroupOnBothPorts) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "qemu's user-mode emulator does not pass IP_MULTICAST_IF on";
#endif
  net_test::NetNamespace ns;
  NET_REQUIRE(ns.ready(), "needs root and ip(8) for a network namespace");
  const std::string sdp = "v=0\r\nc=IN IP4 239.255.0.3/1\r\nm=audio 5010 RTP/AVP 14\r\n";
  Node* memory = New(FOURCC("MEMS"));
  ASSERT_EQ(Node_Set(memory, STREAM_BLOCK, sdp.data(), sdp.size()), ERR_NONE);
  Node* sdpStream = New(SDP_STREAM_CLASS);
  ASSERT_EQ(Node_Set(sdpStream, STREAM_INPUT, &memory, sizeof memory), ERR_NONE);
  auto* s = reinterpret_cast<RtpStream*>(sdpStream);
  EXPECT_TRUE(s->Multicast);
  EXPECT_EQ(s->Ttl, 1);
  ASSERT_EQ(Rtp_TrackCount(s), 1u);
  (void)Stream_Vmt(&s->Base)->SetBlocking(&s->Base, false);
  Bytes got;
  for (uint16_t port : {5010, 5011}) {
    Stream* sender = Stream_Create(context_, u"udp://", 0);
    ASSERT_NE(sender, nullptr);
    const std::u16string url = u"udp://239.255.0.3:" + Text(std::to_string(port)) + u"@127.0.0.1:0";
    ASSERT_EQ(Stream_Vmt(sender)->Open(sender, url.c_str(), 0), ERR_NONE);
    ASSERT_EQ(Node_SetString(&sender->Base, STREAM_MULTICAST_IF, u"udp://127.0.0.1"), ERR_NONE);
    // An MPEG audio packet on the RTP port, a sender report on the RTCP port.
    const Bytes rtp = {0x80, 14, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0xAB};
    const Bytes report = {0x80, 200, 0, 6, 0, 0, 0, 9, 0, 0, 0x12, 0x34, 0, 0, 0x56, 0x78};
    const Bytes& p = port == 5010 ? rtp : report;
    size_t written = 0;
    EXPECT_EQ(Stream_Write(sender, p.data(), p.size(), &written), ERR_NONE);
    Stream_Close(sender);
  }
  for (int i = 0; i < 200 && (got.empty() || Rtp_Track(s, 0)->SrNtpSeconds == 0); ++i) {
    uint8_t buffer[1024];
    size_t n = 0;
    (void)Stream_Read(&s->Base, buffer, sizeof buffer, &n);
    got.insert(got.end(), buffer, buffer + n);
    if (n == 0) usleep(5000);
  }
  std::vector<Bytes> data;
  for (const Record& r : ParseRecords(got.data(), got.data() + got.size()))
    if (r.kind == RTP_RECORD_DATA) data.emplace_back(r.body.begin() + 4, r.body.end());
  EXPECT_EQ(data, (std::vector<Bytes>{{0xAB}}));
  EXPECT_EQ(Rtp_Track(s, 0)->SrNtpSeconds, 0x1234u);
  (void)Node_Set(sdpStream, STREAM_INPUT, nullptr, 0);  // the sockets belong to the namespace
}

TEST_F(SdpTest, SdpFileWithoutUsableTrackIsRefused) {
  const std::string sdp = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=application 5000 RTP/AVP 96\r\n";
  Node* memory = New(FOURCC("MEMS"));
  ASSERT_EQ(Node_Set(memory, STREAM_BLOCK, sdp.data(), sdp.size()), ERR_NONE);
  Node* sdpStream = New(SDP_STREAM_CLASS);
  EXPECT_EQ(Node_Set(sdpStream, STREAM_INPUT, &memory, sizeof memory), ERR_NOT_SUPPORTED);
}

}  // namespace
