// The RTP stream fed hand-built packets: header parsing, sequence order,
// times, the records it writes and the payload table.
#include "net/rtp/rtp_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/graph/packet_record.h"
#include "framework/text/wcs.h"
#include "net/rtp/record.h"
#include "tests/net/http_peer.h"
#include "tests/net/net_fixture.h"
#include "tests/platform/manual_clock.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct RtpHeader {
  uint16_t seq = 0;
  uint32_t ts = 0;
  uint8_t pt = 0;
  bool marker = false;
  uint32_t ssrc = 0x11223344;
  uint8_t csrc = 0;
  int extensionWords = -1;  // -1: no extension
  int padding = -1;         // -1: no padding; else the count in the last byte
};

Bytes Packet(const RtpHeader& h, const Bytes& payload) {
  Bytes b = {static_cast<uint8_t>(0x80 | (h.padding >= 0 ? 0x20 : 0) | (h.extensionWords >= 0 ? 0x10 : 0) | h.csrc),
             static_cast<uint8_t>((h.marker ? 0x80 : 0) | h.pt),
             static_cast<uint8_t>(h.seq >> 8),
             static_cast<uint8_t>(h.seq),
             static_cast<uint8_t>(h.ts >> 24),
             static_cast<uint8_t>(h.ts >> 16),
             static_cast<uint8_t>(h.ts >> 8),
             static_cast<uint8_t>(h.ts),
             static_cast<uint8_t>(h.ssrc >> 24),
             static_cast<uint8_t>(h.ssrc >> 16),
             static_cast<uint8_t>(h.ssrc >> 8),
             static_cast<uint8_t>(h.ssrc)};
  b.insert(b.end(), 4 * h.csrc, 0xCC);
  if (h.extensionWords >= 0) {
    b.insert(b.end(), {0xBE, 0xDE, 0, static_cast<uint8_t>(h.extensionWords)});
    b.insert(b.end(), 4 * h.extensionWords, 0xEE);
  }
  b.insert(b.end(), payload.begin(), payload.end());
  if (h.padding >= 0) {
    b.insert(b.end(), 3, 0);
    b.push_back(static_cast<uint8_t>(h.padding));
  }
  return b;
}

struct Record {
  uint8_t kind, track, pt;
  int32_t time;  // data and duration records
  Bytes body;
};

int32_t LE32(const uint8_t* p) { return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

std::vector<Record> ParseRecords(const Bytes& bytes) {
  std::vector<Record> out;
  size_t pos = 0;
  while (pos + 12 <= bytes.size()) {
    EXPECT_EQ(std::string(bytes.begin() + pos, bytes.begin() + pos + 4), "RTP$");
    const uint32_t total = static_cast<uint32_t>(LE32(&bytes[pos + 8]));
    EXPECT_GE(total, 12u);
    EXPECT_LE(pos + total, bytes.size());
    Record r{bytes[pos + 4], bytes[pos + 5], bytes[pos + 6], 0, Bytes(bytes.begin() + pos + 12, bytes.begin() + pos + total)};
    if ((r.kind == RTP_RECORD_DATA || r.kind == RTP_RECORD_DURATION) && r.body.size() >= 4) {
      r.time = LE32(r.body.data());
      r.body.erase(r.body.begin(), r.body.begin() + 4);
    }
    out.push_back(r);
    pos += total;
  }
  EXPECT_EQ(pos, bytes.size());
  return out;
}

void RegisterRtp(Context* c) {
  net_test::RegisterNetClasses(c);
  Class_Register(c, g_RtpPayloadClasses, nullptr);
  Class_Register(c, g_Mpeg4PayloadClass, nullptr);
  Class_Register(c, g_RtpStreamClass, nullptr);
}

// Whole records in bytes.
size_t Records(const Bytes& bytes) {
  size_t count = 0;
  for (size_t pos = 0; pos + 12 <= bytes.size(); ++count) {
    const uint32_t total = static_cast<uint32_t>(LE32(&bytes[pos + 8]));
    if (total < 12 || pos + total > bytes.size()) break;
    pos += total;
  }
  return count;
}

class RtpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = Context_Create(nullptr, App_SetIdentity);
    ASSERT_EQ(Context_Start(context_, RegisterRtp), ERR_NONE);
  }
  void TearDown() override {
    for (Node* n : nodes_) Node_Release(n);
    Context_Destroy(context_);
  }
  // A stream with one track and no socket, as a URL would leave it.
  RtpStream* NewSession(const char16_t* url = u"rtp://@127.0.0.1:9") {
    Node* n = Node_Create(context_, RTP_STREAM_CLASS);
    EXPECT_NE(n, nullptr);
    nodes_.push_back(n);
    RtpStream* s = reinterpret_cast<RtpStream*>(n);
    Wcs_Copy(s->Url, MAXPATH, url);
    EXPECT_NE(Rtp_AddTrack(s), nullptr);
    return s;
  }
  static bool Feed(RtpStream* s, const Bytes& datagram) {
    RtpPacket p;
    if (!Rtp_ParseHeader(datagram.data(), static_cast<int32_t>(datagram.size()), &p)) return false;
    return Rtp_Reorder(s, Rtp_Track(s, 0), &p);
  }
  static std::vector<Record> Take(RtpStream* s) {
    Bytes out(s->Output.Read, s->Output.Write);
    s->Output.Read = s->Output.Write;
    return ParseRecords(out);
  }
  // The payload bytes of the data records, in order.
  static Bytes DataBytes(const std::vector<Record>& records) {
    Bytes b;
    for (const Record& r : records)
      if (r.kind == RTP_RECORD_DATA) b.insert(b.end(), r.body.begin(), r.body.end());
    return b;
  }
  Context* context_ = nullptr;
  std::vector<Node*> nodes_;
};


// PCMU (static type 0) has no class: the base payload passes each payload
// on as one unit, so every packet is one data record of its payload.
TEST_F(RtpStreamTest, PacketsComeOutInSequenceOrder) {
  const struct {
    const char* what;
    std::vector<uint16_t> sent;
    Bytes want;  // payload bytes (each packet carries the low byte of its number)
  } cases[] = {
      {"wrap from 65535 to 0", {65534, 65535, 0, 1}, {0xFE, 0xFF, 0x00, 0x01}},
      {"swapped pair", {10, 12, 11, 13}, {10, 11, 12, 13}},
      {"duplicate dropped", {5, 6, 6, 7, 5}, {5, 6, 7}},
  };
  for (const auto& c : cases) {
    RtpStream* s = NewSession();
    for (uint16_t seq : c.sent) Feed(s, Packet({.seq = seq}, {static_cast<uint8_t>(seq)}));
    EXPECT_EQ(DataBytes(Take(s)), c.want) << c.what;
  }
}

TEST_F(RtpStreamTest, AGapHoldsPacketsUntilTheQueueIsFull) {
  RtpStream* s = NewSession();
  Feed(s, Packet({.seq = 100}, {0}));
  // 101 is lost: 102.. wait.
  for (int i = 2; i <= 1 + RTP_MAX_QUEUED; ++i) Feed(s, Packet({.seq = static_cast<uint16_t>(100 + i)}, {uint8_t(i)}));
  EXPECT_EQ(DataBytes(Take(s)), Bytes{0});
  EXPECT_EQ(Rtp_Track(s, 0)->Queued, RTP_MAX_QUEUED);
  // One more: delivery goes on after the gap with everything held.
  Feed(s, Packet({.seq = static_cast<uint16_t>(102 + RTP_MAX_QUEUED)}, {uint8_t(2 + RTP_MAX_QUEUED)}));
  Bytes want;
  for (int i = 2; i <= 2 + RTP_MAX_QUEUED; ++i) want.push_back(uint8_t(i));
  EXPECT_EQ(DataBytes(Take(s)), want);
  EXPECT_EQ(Rtp_Track(s, 0)->Queued, 0);
  // The lost packet arriving late is dropped.
  EXPECT_FALSE(Feed(s, Packet({.seq = 101}, {1})));
  EXPECT_TRUE(Take(s).empty());
}

// Packets wait for a lost one only so long: then they go out after the
// gap, also when no further packet comes (as at the end of a session).
TEST_F(RtpStreamTest, AGapHoldsPacketsOnlyForAWhile) {
  testsupport::ManualClock clock(1000);
  RtpStream* s = NewSession();
  RtpTrack* t = Rtp_Track(s, 0);
  Feed(s, Packet({.seq = 100}, {0}));
  Feed(s, Packet({.seq = 102}, {2}));  // 101 is lost
  clock.Advance(RTP_GAP_WAIT_MS / 2);
  Feed(s, Packet({.seq = 103}, {3}));
  Feed(s, Packet({.seq = 105}, {5}));  // so is 104
  Rtp_ReleaseOverdue(s, t);
  EXPECT_EQ(DataBytes(Take(s)), Bytes{0});
  clock.Advance(RTP_GAP_WAIT_MS / 2);  // the first gap is overdue, the second waits from now
  Rtp_ReleaseOverdue(s, t);
  EXPECT_EQ(DataBytes(Take(s)), (Bytes{2, 3}));
  EXPECT_EQ(t->Queued, 1);
  clock.Advance(RTP_GAP_WAIT_MS - 1);
  Rtp_ReleaseOverdue(s, t);
  EXPECT_TRUE(Take(s).empty());
  clock.Advance(1);
  Rtp_ReleaseOverdue(s, t);
  EXPECT_EQ(DataBytes(Take(s)), Bytes{5});
  EXPECT_EQ(t->Queued, 0);
  EXPECT_FALSE(Feed(s, Packet({.seq = 104}, {4})));  // too late
}

TEST_F(RtpStreamTest, HoldKeepsEverythingBack) {
  RtpStream* s = NewSession();
  Rtp_Track(s, 0)->NextSequence = RTP_SEQ_HOLD;
  for (int i = 0; i < RTP_MAX_QUEUED + 5; ++i) Feed(s, Packet({.seq = static_cast<uint16_t>(i)}, {uint8_t(i)}));
  EXPECT_TRUE(Take(s).empty());
  EXPECT_EQ(Rtp_Track(s, 0)->Queued, RTP_MAX_QUEUED);
}

TEST_F(RtpStreamTest, HeaderParsingFindsThePayloadOrDropsThePacket) {
  const Bytes payload = {1, 2, 3};
  const struct {
    const char* what;
    Bytes packet;
    bool ok;
  } cases[] = {
      {"plain", Packet({}, payload), true},
      {"two CSRCs", Packet({.csrc = 2}, payload), true},
      {"extension of 2 words", Packet({.extensionWords = 2}, payload), true},
      {"CSRC and extension", Packet({.csrc = 1, .extensionWords = 1}, payload), true},
      {"padding of 4", Packet({.padding = 4}, payload), true},
      {"padding beyond the payload", Packet({.padding = 100}, payload), false},
      {"extension beyond the packet", Bytes{0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE}, false},
      {"version 1", Bytes{0x40, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9}, false},
      {"11 bytes", Bytes(11, 0x80), false},
  };
  for (const auto& c : cases) {
    RtpPacket p;
    ASSERT_EQ(Rtp_ParseHeader(c.packet.data(), static_cast<int32_t>(c.packet.size()), &p), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(Bytes(p.Raw + p.PayloadOffset, p.Raw + p.PayloadOffset + p.PayloadLength), payload) << c.what;
    }
  }
}

TEST_F(RtpStreamTest, TimesCountFromTheFirstTimestampAndOnlyTheFirstUnitCarriesOne) {
  RtpStream* s = NewSession(u"rtp://@127.0.0.1:9/mpeg4-generic");
  RtpTrack* t = Rtp_Track(s, 0);
  // Dynamic type 96 named by the URL: the MPEG-4 generic payload, AAC-hbr.
  Feed(s, Packet({.seq = 1, .ts = 0xFFFFFF00u, .pt = 96, .marker = true}, {0, 16, 0, 0x10, 0xAA, 0xBB}));
  ASSERT_NE(t->Payload, nullptr);
  EXPECT_EQ(Node_ClassId(t->Payload), MPEG4_PAYLOAD_CLASS);
  for (const char16_t* item : {u"sizelength=13", u"indexlength=3", u"indexdeltalength=3"})
    EXPECT_EQ(Payload_SetFmtp(t->Payload, &t->Format, item), ERR_NONE);
  // Two AUs (sizes 2 and 1) in one packet 3 s after the first, across the
  // 32-bit wrap of the time stamps.
  const uint32_t ts = 0xFFFFFF00u + 3 * 90000;
  Feed(s, Packet({.seq = 2, .ts = ts, .pt = 96, .marker = true}, {0, 32, 0, 0x10, 0, 0x08, 1, 2, 3}));
  const std::vector<Record> records = Take(s);
  std::vector<std::pair<int32_t, Bytes>> data;
  for (const Record& r : records)
    if (r.kind == RTP_RECORD_DATA) data.emplace_back(r.time, r.body);
  // Before its parameters the payload took the whole data section as one unit.
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0], (std::pair<int32_t, Bytes>{0, {0xAA, 0xBB}}));
  EXPECT_EQ(data[1], (std::pair<int32_t, Bytes>{3 * TICKSPERSEC, {1, 2}}));
  EXPECT_EQ(data[2], (std::pair<int32_t, Bytes>{-1, {3}}));
  EXPECT_EQ(records.front().kind, RTP_RECORD_FORMAT);
  EXPECT_EQ(records.front().pt, 96);
}

TEST_F(RtpStreamTest, TransportStreamsPassRawAndUnknownDynamicTypesToo) {
  char16_t type[64];
  RtpStream* ts = NewSession();
  Feed(ts, Packet({.seq = 1, .pt = 33}, {0x47, 1, 2}));
  Feed(ts, Packet({.seq = 2, .pt = 33}, {0x47, 3}));
  EXPECT_EQ(Bytes(ts->Output.Read, ts->Output.Write), (Bytes{0x47, 1, 2, 0x47, 3}));
  ASSERT_EQ(Node_GetString(&ts->Base.Base, STREAM_CONTENT_TYPE, type, 64), ERR_NONE);
  EXPECT_EQ(std::u16string(type), u"video/mp2t");

  RtpStream* unknown = NewSession(u"rtp://@127.0.0.1:9/x-nothing");
  Feed(unknown, Packet({.seq = 1, .pt = 97}, {5, 6}));
  EXPECT_EQ(Rtp_Track(unknown, 0)->Payload, nullptr);
  EXPECT_EQ(Bytes(unknown->Output.Read, unknown->Output.Write), (Bytes{5, 6}));
  EXPECT_EQ(Node_GetString(&unknown->Base.Base, STREAM_CONTENT_TYPE, type, 64), ERR_INVALID_DATA);

  RtpStream* mpa = NewSession();
  Feed(mpa, Packet({.seq = 1, .pt = 14}, {0, 0, 0, 0, 0xFF}));
  ASSERT_EQ(Node_GetString(&mpa->Base.Base, STREAM_CONTENT_TYPE, type, 64), ERR_NONE);
  EXPECT_EQ(std::u16string(type), u"rtp_format");
}

TEST_F(RtpStreamTest, ThePayloadTableMakesPayloadsAndFormats) {
  const struct {
    int32_t type;
    const char16_t* name;
    FourCC cls;        // 0: none made
    int32_t kind, tag, rate, channels, clock, flags;
  } cases[] = {
      {14, nullptr, MPA_PAYLOAD_CLASS, PACKET_AUDIO, 0x50, 0, 0, 90000, 0},
      {-1, u"H264", AVC_PAYLOAD_CLASS, PACKET_VIDEO, 0, 0, 0, 90000, 0},
      {-1, u"PCMU", PAYLOAD_CLASS, PACKET_AUDIO, 7, 8000, 1, 8000, 0},
      {0, nullptr, PAYLOAD_CLASS, PACKET_AUDIO, 7, 8000, 1, 8000, 0},
      {10, nullptr, PAYLOAD_CLASS, PACKET_AUDIO, 1, 44100, 2, 44100, AF_BYTE_SWAPPED},
      {11, nullptr, PAYLOAD_CLASS, PACKET_AUDIO, 1, 44100, 1, 44100, AF_BYTE_SWAPPED},
      {-1, u"mpeg4-generic", MPEG4_PAYLOAD_CLASS, PACKET_NONE, 0, 0, 0, 90000, 0},
      {-1, u"x-unknown", 0, PACKET_NONE, 0, 0, 0, 0, 0},
      {96, nullptr, 0, PACKET_NONE, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    RtpStream* s = NewSession();
    RtpTrack* t = Rtp_Track(s, 0);
    (void)Rtp_CreatePayload(s, t, &t->Format, c.type, c.name);
    const std::string what = c.name ? std::string(c.name, c.name + Wcs_Len(c.name)) : std::to_string(c.type);
    if (!c.cls) {
      EXPECT_EQ(t->Payload, nullptr) << what;
      continue;
    }
    ASSERT_NE(t->Payload, nullptr) << what;
    EXPECT_EQ(Node_ClassId(t->Payload), c.cls) << what;
    EXPECT_EQ(t->Format.Type, c.kind) << what;
    EXPECT_EQ(t->Clock, c.clock) << what;
    if (c.kind == PACKET_AUDIO) {
      EXPECT_EQ(t->Format.Audio.FormatTag, c.tag) << what;
      EXPECT_EQ(t->Format.Audio.SampleRate, c.rate) << what;
      EXPECT_EQ(t->Format.Audio.Channels, c.channels) << what;
      EXPECT_EQ(t->Format.Audio.Flags & AF_BYTE_SWAPPED, c.flags) << what;
    }
    if (c.type >= 0) {
      EXPECT_EQ(t->PayloadType, c.type) << what;
    }
  }
  RtpStream* s = NewSession();
  (void)Rtp_CreatePayload(s, Rtp_Track(s, 0), &Rtp_Track(s, 0)->Format, 33, nullptr);
  EXPECT_TRUE(s->RawTs);
}

TEST_F(RtpStreamTest, ReceiverReportsCarryTheSenderReportTimeAndAPaddedCname) {
  RtpStream* s = NewSession();
  RtpTrack* t = Rtp_Track(s, 0);
  const Bytes sr = {0x80, 200, 0, 6, 0xAA, 0xBB, 0xCC, 0xDD, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(Rtp_ParseSenderReport(t, sr.data(), static_cast<int32_t>(sr.size())));
  EXPECT_EQ(t->SrSsrc, 0xAABBCCDDu);
  std::strcpy(s->Cname, "123456");
  uint8_t out[512];
  const size_t n = Rtp_BuildReceiverReport(s, t, 0xAABBCCDD, out, sizeof out);
  ASSERT_EQ(n, 32u + 20u);  // RR, then SDES: 8 + 2 + 6 + 1 null, padded to 20
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x81, 201, 0, 7}));
  EXPECT_EQ(Bytes(out + 8, out + 12), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
  EXPECT_EQ(Bytes(out + 24, out + 28), (Bytes{0x56, 0x78, 0x9A, 0xBC}));  // LSR: the middle 32 bits
  EXPECT_EQ(Bytes(out + 32, out + 36), (Bytes{0x81, 202, 0, 4}));
  EXPECT_EQ(Bytes(out + 40, out + 48), (Bytes{1, 6, '1', '2', '3', '4', '5', '6'}));
  EXPECT_EQ(Bytes(out + 48, out + 52), Bytes(4, 0));
  EXPECT_FALSE(Rtp_ParseSenderReport(t, sr.data(), 12));
}

// Captured datagrams: each a 16-bit big-endian length and its bytes.
std::vector<Bytes> Capture(const std::string& name) {
  std::ifstream in(testsupport::DataDir() + "/net/" + name, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<Bytes> out;
  for (size_t pos = 0; pos + 2 <= file.size();) {
    const size_t n = file[pos] << 8 | file[pos + 1];
    pos += 2;
    if (n > file.size() - pos) break;
    out.emplace_back(file.begin() + pos, file.begin() + pos + n);
    pos += n;
  }
  return out;
}

// ffmpeg's MPEG audio packets sent to an "rtp" URL on loopback, with
// packets of another sender mixed in: the records carry the first sender's
// audio, in order, after one format record.
TEST_F(RtpStreamTest, AnRtpUrlReceivesFromItsFirstSenderOnly) {
  const std::vector<Bytes> packets = Capture("mpa.rtp");
  NET_REQUIRE(!packets.empty(), "tests/data/net/mpa.rtp: run tools/fixtures/rtp_capture.py");
  const uint16_t port = net_test::FreePort(SOCK_DGRAM);
  const std::string text = "rtp://@127.0.0.1:" + std::to_string(port);
  const std::u16string url(text.begin(), text.end());
  Stream* s = Stream_Create(context_, url.c_str(), SFLAG_NONBLOCKING);
  ASSERT_NE(s, nullptr);
  nodes_.push_back(&s->Base);
  ASSERT_EQ(Stream_Vmt(s)->Open(s, url.c_str(), SFLAG_READ | SFLAG_NONBLOCKING), ERR_NONE);

  net_test::Sock sender = net_test::Bound(SOCK_DGRAM), intruder = net_test::Bound(SOCK_DGRAM);
  const sockaddr_in to = net_test::Loopback(port);
  // A datagram longer than the receive buffer is dropped whole, not parsed cut.
  Bytes oversized = packets[0];
  oversized[3] = static_cast<uint8_t>(oversized[3] - 1);
  oversized.resize(RTP_MAX_DATAGRAM + 100, 0x77);
  ASSERT_TRUE(net_test::SendTo(sender.fd(), std::string(oversized.begin(), oversized.end()), to));
  Bytes want, got;
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_TRUE(net_test::SendTo(sender.fd(), std::string(packets[i].begin(), packets[i].end()), to));
    want.insert(want.end(), packets[i].begin() + 16, packets[i].end());
    // Another host's packet one ahead of the sender's, with its own bytes.
    Bytes fake = packets[i];
    fake[3] = static_cast<uint8_t>(fake[3] + 1);
    std::fill(fake.begin() + 16, fake.end(), 0x55);
    ASSERT_TRUE(net_test::SendTo(intruder.fd(), std::string(fake.begin(), fake.end()), to));
    if (i % 8 == 7 || i + 1 == packets.size()) {
      // Read what came so far.
      for (int round = 0; round < 100; ++round) {
        uint8_t buffer[4096];
        size_t n = 0;
        (void)Stream_Read(s, buffer, sizeof buffer, &n);
        got.insert(got.end(), buffer, buffer + n);
        if (n == 0) {
          if (Records(got) >= i + 2) break;
          usleep(2000);
        }
      }
    }
  }
  const std::vector<Record> records = ParseRecords(got);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().kind, RTP_RECORD_FORMAT);
  EXPECT_EQ(records.front().pt, 14);
  EXPECT_EQ(DataBytes(records), want);
}

// A seeded relay drops, reorders and duplicates packets and wraps their
// sequence numbers; packets from another port are mixed in. The records
// hold every packet the relay sent, once each, in sequence order.
TEST_F(RtpStreamTest, PacketsThroughALossyRelayComeOutInOrder) {
  const std::string python = net_test::FindTool("python3");
  NET_REQUIRE(!python.empty(), "python3 is needed for the relay");
  constexpr int kPackets = 600;
  const uint16_t port = net_test::FreePort(SOCK_DGRAM), relayPort = net_test::FreePort(SOCK_DGRAM);
  const std::string text = "rtp://@127.0.0.1:" + std::to_string(port);
  const std::u16string url(text.begin(), text.end());
  Stream* s = Stream_Create(context_, url.c_str(), SFLAG_NONBLOCKING);
  ASSERT_NE(s, nullptr);
  nodes_.push_back(&s->Base);
  ASSERT_EQ(Stream_Vmt(s)->Open(s, url.c_str(), SFLAG_READ | SFLAG_NONBLOCKING), ERR_NONE);

  const std::string log = testing::TempDir() + "rtp_relay_" + std::to_string(port) + ".log";
  net_test::Process relay;
  ASSERT_TRUE(relay.Start({python, net_test::SourceDir() + "/tools/netpeer/rtp_relay.py", "--listen",
                           std::to_string(relayPort), "--to", std::to_string(port), "--count",
                           std::to_string(kPackets), "--log", log, "--seed", "7", "--wrap", "65236"}));
  for (int i = 0; i < 500 && net_test::Bound(SOCK_DGRAM, relayPort).ok(); ++i) usleep(10000);

  Bytes got;
  auto drain = [&] {
    uint8_t buffer[8192];
    size_t n = 0;
    do {
      n = 0;
      (void)Stream_Read(s, buffer, sizeof buffer, &n);
      got.insert(got.end(), buffer, buffer + n);
    } while (n > 0);
  };
  net_test::Sock sender = net_test::Bound(SOCK_DGRAM), intruder = net_test::Bound(SOCK_DGRAM);
  for (uint32_t i = 0; i < kPackets; ++i) {
    const Bytes payload = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
    const Bytes p = Packet({.seq = static_cast<uint16_t>(i), .ts = 160 * i}, payload);
    ASSERT_TRUE(net_test::SendTo(sender.fd(), std::string(p.begin(), p.end()), net_test::Loopback(relayPort)));
    if (i > 20 && i % 10 == 0) {
      // Another host sends numbers the stream is about to expect.
      const Bytes fake = Packet({.seq = static_cast<uint16_t>(i + 65236 + 3)}, {0xFF, 0xFF, 0xFF, 0xFF});
      ASSERT_TRUE(net_test::SendTo(intruder.fd(), std::string(fake.begin(), fake.end()), net_test::Loopback(port)));
    }
    usleep(500);
    drain();
  }
  EXPECT_EQ(relay.Wait(20000), 0);
  for (int i = 0; i < 50; ++i) {
    drain();
    usleep(2000);
  }

  std::vector<uint32_t> sent;
  std::ifstream in(log);
  for (int seq = 0, index = 0; in >> seq >> index;) sent.push_back(static_cast<uint32_t>(index));
  std::sort(sent.begin(), sent.end());
  sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
  ASSERT_GT(sent.size(), size_t{kPackets * 9 / 10});
  ASSERT_LT(sent.size(), size_t{kPackets});  // the relay lost some
  std::vector<uint32_t> received;
  const Bytes data = DataBytes(ParseRecords(got));
  for (size_t i = 0; i + 4 <= data.size(); i += 4)
    received.push_back(uint32_t(data[i]) << 24 | data[i + 1] << 16 | data[i + 2] << 8 | data[i + 3]);
  EXPECT_EQ(received, sent);
  std::remove(log.c_str());
}

// ffmpeg's sender report reaches a track with an RTCP socket after the
// sender's media; once 30000 bytes have come the track answers it with a
// receiver report and its CNAME, sent back to where the report came from.
TEST_F(RtpStreamTest, SenderReportsAreAnsweredWithReceiverReports) {
  const std::vector<Bytes> packets = Capture("aac.rtp"), reports = Capture("aac.rtcp");
  NET_REQUIRE(!packets.empty() && !reports.empty(), "tests/data/net/aac.rtcp: run tools/fixtures/rtp_capture.py");
  const Bytes& sr = reports.front();
  ASSERT_GE(sr.size(), 16u);
  ASSERT_EQ(sr[1], 200);
  uint16_t port = 0;
  for (int i = 0; i < 20 && !port; ++i) {
    const uint16_t p = net_test::FreePort(SOCK_DGRAM);
    if (net_test::Bound(SOCK_DGRAM, static_cast<uint16_t>(p + 1)).ok()) port = p;
  }
  ASSERT_NE(port, 0);
  const std::string text = "rtp://@127.0.0.1:" + std::to_string(port);
  const std::u16string url(text.begin(), text.end());
  Stream* s = Stream_Create(context_, url.c_str(), SFLAG_NONBLOCKING);
  ASSERT_NE(s, nullptr);
  nodes_.push_back(&s->Base);
  ASSERT_EQ(Stream_Vmt(s)->Open(s, url.c_str(), SFLAG_READ | SFLAG_NONBLOCKING), ERR_NONE);
  RtpStream* rtp = reinterpret_cast<RtpStream*>(s);
  RtpTrack* t = Rtp_Track(rtp, 0);
  const std::string rtcpText = "udp://@127.0.0.1:" + std::to_string(port + 1);
  const std::u16string rtcpUrl(rtcpText.begin(), rtcpText.end());
  t->RtcpSocket = Rtp_OpenTransport(rtp, rtcpUrl.c_str());
  ASSERT_NE(t->RtcpSocket, nullptr);

  net_test::Sock media = net_test::Bound(SOCK_DGRAM), control = net_test::Bound(SOCK_DGRAM);
  auto read = [&] {
    uint8_t buffer[8192];
    size_t n = 0;
    for (int i = 0; i < 20; ++i) {
      (void)Stream_Read(s, buffer, sizeof buffer, &n);
      usleep(1000);
    }
  };
  auto sendMedia = [&] {
    for (const Bytes& p : packets) {
      ASSERT_TRUE(net_test::SendTo(media.fd(), std::string(p.begin(), p.end()), net_test::Loopback(port)));
      usleep(500);
    }
    read();
  };
  sendMedia();
  ASSERT_TRUE(net_test::SendTo(control.fd(), std::string(sr.begin(), sr.end()), net_test::Loopback(port + 1)));
  read();
  EXPECT_EQ(t->SrSsrc, t->SourceSsrc);
  for (int round = 0; round < 4; ++round) sendMedia();  // 4 x 11 KB
  const std::string answer = net_test::ReceiveSome(control.fd());
  ASSERT_GE(answer.size(), 32u + 12u);
  const Bytes rr(answer.begin(), answer.end());
  EXPECT_EQ(Bytes(rr.begin(), rr.begin() + 4), (Bytes{0x81, 201, 0, 7}));
  EXPECT_EQ(Bytes(rr.begin() + 8, rr.begin() + 12), Bytes(sr.begin() + 4, sr.begin() + 8));  // the sender
  // LSR: the low half of the NTP seconds, the high half of the fraction.
  EXPECT_EQ(Bytes(rr.begin() + 24, rr.begin() + 28), Bytes(sr.begin() + 10, sr.begin() + 14));
  EXPECT_EQ(rr[32], 0x81);
  EXPECT_EQ(rr[33], 202);
  const size_t sdesWords = (rr[34] << 8 | rr[35]) + 1u;
  ASSERT_EQ(rr.size(), 32 + 4 * sdesWords);
  EXPECT_EQ(rr[40], 1);  // CNAME
  const size_t cname = rr[41];
  ASSERT_LE(42 + cname + 1, rr.size());
  for (size_t i = 0; i < cname; ++i) EXPECT_TRUE(rr[42 + i] >= '0' && rr[42 + i] <= '9');
  for (size_t i = 42 + cname; i < rr.size(); ++i) EXPECT_EQ(rr[i], 0) << i;  // end of items and padding

  // A report from another sender of the same host is not taken.
  Bytes forged = sr;
  forged[4] ^= 0xFF;
  const uint32_t before = t->SrNtpSeconds;
  forged[8] ^= 0xFF;
  ASSERT_TRUE(net_test::SendTo(control.fd(), std::string(forged.begin(), forged.end()), net_test::Loopback(port + 1)));
  read();
  EXPECT_EQ(t->SrNtpSeconds, before);
}

// A multicast local address joins the group; every sender of the group is
// heard (no source lock) and no receiver reports go out.
TEST_F(RtpStreamTest, AMulticastUrlJoinsTheGroup) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "qemu's user-mode emulator does not pass IP_MULTICAST_IF on";
#endif
  net_test::NetNamespace ns;
  NET_REQUIRE(ns.ready(), "needs root and ip(8) for a network namespace");
  Stream* s = Stream_Create(context_, u"rtp://@239.255.0.2:5006", SFLAG_NONBLOCKING);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Stream_Vmt(s)->Open(s, u"rtp://@239.255.0.2:5006", SFLAG_READ | SFLAG_NONBLOCKING), ERR_NONE);
  RtpStream* rtp = reinterpret_cast<RtpStream*>(s);
  EXPECT_TRUE(rtp->Multicast);
  EXPECT_FALSE(rtp->LockSource);
  Bytes got;
  for (uint16_t seq = 1; seq <= 2; ++seq) {
    Stream* sender = Stream_Create(context_, u"udp://", 0);
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(Stream_Vmt(sender)->Open(sender, u"udp://239.255.0.2:5006@127.0.0.1:0", 0), ERR_NONE);
    ASSERT_EQ(Node_SetString(&sender->Base, STREAM_MULTICAST_IF, u"udp://127.0.0.1"), ERR_NONE);
    const Bytes p = Packet({.seq = seq}, {uint8_t(seq)});
    size_t written = 0;
    EXPECT_EQ(Stream_Write(sender, p.data(), p.size(), &written), ERR_NONE);
    Stream_Close(sender);
    for (int i = 0; i < 200 && DataBytes(ParseRecords(got)).size() < seq; ++i) {
      uint8_t buffer[1024];
      size_t n = 0;
      (void)Stream_Read(s, buffer, sizeof buffer, &n);
      got.insert(got.end(), buffer, buffer + n);
      if (n == 0) usleep(5000);
    }
  }
  EXPECT_EQ(DataBytes(ParseRecords(got)), (Bytes{1, 2}));
  EXPECT_EQ(Rtp_SendReceiverReport(rtp, Rtp_Track(rtp, 0), 1), ERR_NOT_SUPPORTED);
  Stream_Close(s);  // the sockets belong to the namespace
}

// In blocking mode the first read returns once anything came; later reads
// wait until they are filled.
TEST_F(RtpStreamTest, BlockingReadsWaitForData) {
  const uint16_t port = net_test::FreePort(SOCK_DGRAM);
  const std::string text = "rtp://@127.0.0.1:" + std::to_string(port);
  const std::u16string url(text.begin(), text.end());
  Stream* s = Stream_Create(context_, url.c_str(), 0);
  ASSERT_NE(s, nullptr);
  nodes_.push_back(&s->Base);
  ASSERT_EQ(Stream_Vmt(s)->Open(s, url.c_str(), SFLAG_READ), ERR_NONE);
  net_test::Sock sender = net_test::Bound(SOCK_DGRAM);
  std::thread late([&] {
    for (uint16_t seq = 1; seq <= 3; ++seq) {
      usleep(50000);
      const Bytes p = Packet({.seq = seq}, {uint8_t(seq), uint8_t(seq)});
      (void)net_test::SendTo(sender.fd(), std::string(p.begin(), p.end()), net_test::Loopback(port));
    }
  });
  uint8_t buffer[4096];
  size_t n = 0;
  EXPECT_EQ(Stream_Read(s, buffer, sizeof buffer, &n), ERR_NONE);
  Bytes got(buffer, buffer + n);
  // Format, ready and the first data record came first; two data records of
  // 18 bytes each follow.
  ASSERT_EQ(DataBytes(ParseRecords(got)), (Bytes{1, 1}));
  EXPECT_EQ(Stream_Read(s, buffer, 36, &n), ERR_NONE);
  EXPECT_EQ(n, 36u);
  got.insert(got.end(), buffer, buffer + n);
  late.join();
  EXPECT_EQ(DataBytes(ParseRecords(got)), (Bytes{1, 1, 2, 2, 3, 3}));
}

}  // namespace
