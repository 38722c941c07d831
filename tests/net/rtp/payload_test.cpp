// The RTP payloads fed hand-built packet payloads; the sink records units.
#include "net/rtp/payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/readers/format_helpers.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "tests/support/isolation.h"
#include "tests/support/packet_sink.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::RecordingSink;

void RegisterPayloads(Context* context) {
  Class_Register(context, g_RtpPayloadClasses, nullptr);
  Class_Register(context, g_Mpeg4PayloadClass, nullptr);
  Class_Register(context, g_MpegVideoPayloadClass, nullptr);
  Class_Register(context, g_H263PayloadClasses, nullptr);
}

class RtpPayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = Context_Create(nullptr, nullptr);
    ASSERT_EQ(Context_Start(context_, RegisterPayloads), ERR_NONE);
  }
  void TearDown() override {
    for (Node* n : nodes_) Node_Release(n);
    Context_Destroy(context_);
  }
  Node* Make(FourCC id) {
    Node* n = Node_Create(context_, id);
    EXPECT_NE(n, nullptr);
    nodes_.push_back(n);
    return n;
  }
  ErrorCode Feed(Node* payload, const Bytes& data, bool marker = true) {
    sink_.Sink.Marker = marker ? 1 : 0;
    return Payload_Depacketize(payload, data.data(), static_cast<int32_t>(data.size()), &sink_.Sink);
  }
  Context* context_ = nullptr;
  std::vector<Node*> nodes_;
  RecordingSink sink_;
};

Bytes Fill(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(RtpPayloadTest, TheBasePassesPayloadsThroughAndAddsNoFormat) {
  Node* p = Make(PAYLOAD_CLASS);
  PacketFormat format{};
  int32_t clock = 90000;
  EXPECT_EQ(Payload_InitFormat(p, &format, &clock), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Payload_SetFmtp(p, &format, u"anything=1"), ERR_NONE);
  EXPECT_EQ(Feed(p, {1, 2, 3}), ERR_NONE);
  EXPECT_EQ(Payload_Reset(p), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{1, 2, 3}}));
  EXPECT_EQ(clock, 90000);
}

TEST_F(RtpPayloadTest, MpaDropsTheFourByteHeaderAndRejectsShorterPackets) {
  Node* p = Make(MPA_PAYLOAD_CLASS);
  PacketFormat format{};
  int32_t clock = 90000;
  EXPECT_EQ(Payload_InitFormat(p, &format, &clock), ERR_NONE);
  EXPECT_EQ(format.Type, PACKET_AUDIO);
  EXPECT_EQ(format.Audio.FormatTag, 0x50);
  EXPECT_EQ(clock, 90000);
  EXPECT_EQ(Feed(p, {0, 0, 0}), ERR_INVALID_DATA);
  EXPECT_EQ(Feed(p, {0, 0, 0, 0}), ERR_NONE);
  EXPECT_EQ(Feed(p, {0, 0, 0, 9, 0xFF, 0xFB}), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{}, {0xFF, 0xFB}}));
}

TEST_F(RtpPayloadTest, AvcSplitsSingleUnitsAndAggregates) {
  Node* p = Make(AVC_PAYLOAD_CLASS);
  PacketFormat format{};
  int32_t clock = 90000;
  EXPECT_EQ(Payload_InitFormat(p, &format, &clock), ERR_NONE);
  EXPECT_EQ(format.Type, PACKET_VIDEO);
  EXPECT_EQ(format.Video.Pixel.FourCC, FOURCC("H264"));
  EXPECT_EQ(format.Video.Pixel.Flags, 0x81u);
  EXPECT_EQ(format.Video.Aspect, 0x10000);

  EXPECT_EQ(Feed(p, {0x65, 1, 2}), ERR_NONE);
  // STAP-A with two units, then a size claiming more than remains.
  EXPECT_EQ(Feed(p, {0x78, 0, 2, 0x67, 7, 0, 1, 0x68, 0, 9, 0x06}), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{0, 0, 1, 0x65, 1, 2}, {0, 0, 1, 0x67, 7}, {0, 0, 1, 0x68}}));

  const struct {
    Bytes packet;
    ErrorCode want;
  } refused[] = {{{}, ERR_INVALID_DATA},         {{0x00, 1}, ERR_INVALID_DATA}, {{0x1E, 1}, ERR_INVALID_DATA},
                 {{0x1F}, ERR_INVALID_DATA},     {{0x7C}, ERR_INVALID_DATA},    {{0x19, 1, 2}, ERR_NOT_SUPPORTED},
                 {{0x1A, 1}, ERR_NOT_SUPPORTED}, {{0x1B, 1}, ERR_NOT_SUPPORTED}, {{0x1D, 0x80}, ERR_NOT_SUPPORTED}};
  sink_.Units.clear();
  for (const auto& c : refused) EXPECT_EQ(Feed(p, c.packet), c.want) << int(c.packet.empty() ? -1 : c.packet[0]);
  EXPECT_TRUE(sink_.Units.empty());
}

TEST_F(RtpPayloadTest, AvcRebuildsFragmentedUnitsAndDropsBrokenOnes) {
  Node* p = Make(AVC_PAYLOAD_CLASS);
  // NRI 3 in the indicator, type 5 in the header.
  EXPECT_EQ(Feed(p, {0x7C, 0x85, 1, 2}), ERR_NONE);
  EXPECT_EQ(Feed(p, {0x7C, 0x05, 3}), ERR_NONE);
  EXPECT_EQ(Feed(p, {0x7C, 0x45, 4}), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{0, 0, 1, 0x65, 1, 2, 3, 4}}));

  // Lost start: the middle and end fragments are dropped.
  sink_.Units.clear();
  EXPECT_EQ(Feed(p, {0x7C, 0x05, 5}), ERR_NONE);
  EXPECT_EQ(Feed(p, {0x7C, 0x45, 6}), ERR_NONE);
  EXPECT_TRUE(sink_.Units.empty());

  // Lost end: the next start gives up the open unit.
  EXPECT_EQ(Feed(p, {0x5C, 0x81, 7}), ERR_NONE);
  EXPECT_EQ(Feed(p, {0x5C, 0x81, 8}), ERR_NONE);
  EXPECT_EQ(Feed(p, {0x5C, 0x41, 9}), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{0, 0, 1, 0x41, 8, 9}}));

  // Reset drops the open unit.
  sink_.Units.clear();
  EXPECT_EQ(Feed(p, {0x5C, 0x81, 7}), ERR_NONE);
  EXPECT_EQ(Payload_Reset(p), ERR_NONE);
  EXPECT_EQ(Feed(p, {0x5C, 0x41, 9}), ERR_NONE);
  EXPECT_TRUE(sink_.Units.empty());

  // A unit beyond the cap is dropped whole, up to the next start.
  const Bytes chunk = Cat({0x7C, 0x05}, Bytes(60000, 0xAB));
  EXPECT_EQ(Feed(p, {0x7C, 0x85, 1}), ERR_NONE);
  ErrorCode last = ERR_NONE;
  for (size_t sent = 0; sent <= AVC_PAYLOAD_MAX_UNIT && last == ERR_NONE; sent += chunk.size() - 2) last = Feed(p, chunk);
  EXPECT_EQ(last, ERR_INVALID_DATA);
  EXPECT_EQ(Feed(p, {0x7C, 0x45, 2}), ERR_NONE);
  EXPECT_TRUE(sink_.Units.empty());
  EXPECT_EQ(Feed(p, {0x7C, 0xC5, 3}), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{0, 0, 1, 0x65, 3}}));
}

Bytes Extra(const PacketFormat& f) {
  const auto* b = static_cast<const uint8_t*>(f.Extra);
  return f.ExtraLength > 0 ? Bytes(b, b + f.ExtraLength) : Bytes{};
}

TEST_F(RtpPayloadTest, AvcBuildsParameterSetsFromTheSdp) {
  Node* p = Make(AVC_PAYLOAD_CLASS);
  PacketFormat format{};
  EXPECT_EQ(Payload_SetFmtp(p, &format, u"packetization-mode=1"), ERR_NONE);
  EXPECT_EQ(reinterpret_cast<AvcPayload*>(p)->PacketizationMode, 1);
  EXPECT_EQ(format.ExtraLength, 0);
  // Z0IA = 67 42 00, aM4= = 68 ce, AQ== = 01.
  EXPECT_EQ(Payload_SetFmtp(p, &format, u"sprop-parameter-sets=Z0IA,aM4=,AQ=="), ERR_NONE);
  EXPECT_EQ(Extra(format), (Bytes{'V', 'S', 'S', '1', 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 1}));

  // 600 + 600 bytes do not both fit: the second set is left out whole.
  std::u16string item = u"sprop-parameter-sets=";
  for (int set = 0; set < 2; ++set) {
    if (set) item += u',';
    for (int i = 0; i < 200; ++i) item += u"Z0IA";
  }
  EXPECT_EQ(Payload_SetFmtp(p, &format, item.c_str()), ERR_NONE);
  ASSERT_EQ(format.ExtraLength, 4 + 3 + 600);
  EXPECT_EQ(Extra(format)[7], 0x67);
  EXPECT_EQ(Extra(format).back(), 0x00);
  // One set larger than the area: none at all.
  item = u"sprop-parameter-sets=";
  for (int i = 0; i < 400; ++i) item += u"Z0IA";
  EXPECT_EQ(Payload_SetFmtp(p, &format, item.c_str()), ERR_NONE);
  EXPECT_EQ(Extra(format), (Bytes{'V', 'S', 'S', '1'}));
  Packet_FormatClear(&format);
}

TEST_F(RtpPayloadTest, LatmTurnsTheMuxConfigIntoAnAudioConfig) {
  Node* p = Make(LATM_PAYLOAD_CLASS);
  PacketFormat format{};
  int32_t clock = 44100;
  EXPECT_EQ(Payload_InitFormat(p, &format, &clock), ERR_NONE);
  EXPECT_EQ(format.Type, PACKET_AUDIO);
  EXPECT_EQ(format.Audio.FormatTag, 0xAAC0);
  EXPECT_TRUE(format.Audio.Flags & AF_FRAMED);
  // config=40002420: one subframe, AudioSpecificConfig 12 10 (LC, 44100 Hz, 2 channels).
  ASSERT_TRUE(Packet_FormatSetExtra(&format, 4));
  std::memcpy(format.Extra, "\x40\x00\x24\x20", 4);
  EXPECT_EQ(Payload_SetFmtp(p, &format, u"config=40002420"), ERR_NONE);
  EXPECT_EQ(Extra(format), (Bytes{0x12, 0x10, 0x00}));
  EXPECT_EQ(reinterpret_cast<LatmPayload*>(p)->SubFrames, 0);
  EXPECT_EQ(Payload_SetFmtp(p, &format, u"cpresent=0"), ERR_NONE);
  EXPECT_EQ(Extra(format), (Bytes{0x12, 0x10, 0x00}));
  // audioMuxVersion 1 is not supported: the format is cleared.
  std::memcpy(format.Extra, "\x80\x00\x24", 3);
  EXPECT_EQ(Payload_SetFmtp(p, &format, u"config=800024"), ERR_NOT_SUPPORTED);
  EXPECT_EQ(format.Type, PACKET_NONE);
  EXPECT_EQ(format.ExtraLength, 0);
}

TEST_F(RtpPayloadTest, LatmGathersUnitsUpToTheMarkerAndSplitsSubframes) {
  Node* p = Make(LATM_PAYLOAD_CLASS);
  PacketFormat format{};
  ASSERT_TRUE(Packet_FormatSetExtra(&format, 3));
  std::memcpy(format.Extra, "\x41\x00\x24", 3);  // numSubFrames 1
  ASSERT_EQ(Payload_SetFmtp(p, &format, u"config=410024"), ERR_NONE);
  Packet_FormatClear(&format);

  // Two subframes in one packet, the first 300 bytes long (255 + 45).
  const Bytes first = Fill(300, 1);
  EXPECT_EQ(Feed(p, Cat(Cat(Cat({255, 45}, first), {2}), {7, 8})), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{first, {7, 8}}));

  // One unit over three packets: nothing before the marker.
  sink_.Units.clear();
  EXPECT_EQ(Feed(p, {3, 1}, false), ERR_NONE);
  EXPECT_EQ(Feed(p, {2}, false), ERR_NONE);
  EXPECT_TRUE(sink_.Units.empty());
  EXPECT_EQ(Feed(p, {3, 1, 9}), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{1, 2, 3}, {9}}));

  // A length beyond the data stops the packet; no bytes left: an empty unit.
  sink_.Units.clear();
  EXPECT_EQ(Feed(p, {9, 1}), ERR_NONE);
  EXPECT_EQ(Feed(p, {1, 5}), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{5}, {}}));

  // A unit growing beyond the cap is dropped up to its marked packet.
  sink_.Units.clear();
  const Bytes big(LATM_PAYLOAD_MAX_UNIT / 2, 255);
  EXPECT_EQ(Feed(p, big, false), ERR_NONE);
  EXPECT_EQ(Feed(p, big, false), ERR_NONE);
  EXPECT_EQ(Feed(p, {1}, false), ERR_INVALID_DATA);
  EXPECT_EQ(Feed(p, {1, 4}, false), ERR_NONE);
  EXPECT_EQ(Feed(p, {1, 5}), ERR_NONE);
  EXPECT_TRUE(sink_.Units.empty());
  EXPECT_EQ(Feed(p, {1, 6, 0}), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{6}, {}}));

  // Reset forgets gathered packets.
  sink_.Units.clear();
  EXPECT_EQ(Feed(p, {1, 1}, false), ERR_NONE);
  EXPECT_EQ(Payload_Reset(p), ERR_NONE);
  EXPECT_EQ(Feed(p, {1, 2, 1, 3}), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{2}, {3}}));
}

TEST_F(RtpPayloadTest, ClassesAreFoundByTheirPayloadContentType) {
  const struct {
    FourCC id;
    const char16_t* type;
  } cases[] = {{MPA_PAYLOAD_CLASS, u"payload/mpa"},
               {LATM_PAYLOAD_CLASS, u"payload/mp4a-latm"},
               {AVC_PAYLOAD_CLASS, u"payload/h264"},
               {MPEG4_PAYLOAD_CLASS, u"payload/mpeg4-generic"},
               {MPEG_VIDEO_PAYLOAD_CLASS, u"payload/mpv"}};
  for (const auto& c : cases)
    EXPECT_EQ(Class_FindByText(context_, nullptr, PAYLOAD_CLASS, CTEXT_CONTENT_TYPES, c.type), c.id) << c.id;
}

Bytes ReadFile(const std::string& name) {
  std::ifstream in(testsupport::DataDir() + "/net/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Length-prefixed records (lengths big-endian of `width` bytes).
std::vector<Bytes> Records(const Bytes& file, int width) {
  std::vector<Bytes> out;
  for (size_t pos = 0; pos + width <= file.size();) {
    size_t n = 0;
    for (int i = 0; i < width; ++i) n = n << 8 | file[pos + i];
    pos += width;
    if (n > file.size() - pos) break;
    out.emplace_back(file.begin() + pos, file.begin() + pos + n);
    pos += n;
  }
  return out;
}

// The NAL units of an Annex B byte stream, without their start codes.
std::vector<Bytes> Nals(const Bytes& stream) {
  std::vector<Bytes> out;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (k + 1 < starts.size() && end > starts[k] && stream[end - 1] == 0) --end;  // 4-byte start codes
    out.emplace_back(stream.begin() + starts[k], stream.begin() + end);
  }
  return out;
}

// Sends every captured RTP packet's payload through the payload with its
// marker; answers the units grouped by marked packet (the access units).
std::vector<std::vector<Bytes>> Replay(Node* payload, RecordingSink* sink, const std::string& name) {
  const std::vector<Bytes> packets = Records(ReadFile(name), 2);
  EXPECT_FALSE(packets.empty()) << name << ": run tools/fixtures/rtp_capture.py";
  std::vector<std::vector<Bytes>> groups;
  for (const Bytes& rtp : packets) {
    if (rtp.size() < 12) continue;
    size_t head = 12 + 4 * (rtp[0] & 0x0F);
    if ((rtp[0] & 0x10) && rtp.size() >= head + 4) head += 4 + 4 * (rtp[head + 2] << 8 | rtp[head + 3]);
    size_t tail = rtp.size();
    if (rtp[0] & 0x20) tail -= rtp.back();
    if (head > tail) continue;
    sink->Sink.Marker = rtp[1] >> 7;
    EXPECT_EQ(Payload_Depacketize(payload, rtp.data() + head, static_cast<int32_t>(tail - head), &sink->Sink), ERR_NONE);
    if (sink->Sink.Marker) {
      groups.push_back(sink->Units);
      sink->Units.clear();
    }
  }
  if (!sink->Units.empty()) groups.push_back(sink->Units);
  sink->Units.clear();
  return groups;
}

TEST_F(RtpPayloadTest, CapturedStreamsGiveBackTheSourcePackets) {
  // MPEG audio: the frames go on as a byte stream.
  {
    Node* p = Make(MPA_PAYLOAD_CLASS);
    Bytes sent, source;
    for (const auto& group : Replay(p, &sink_, "mpa.rtp"))
      for (const Bytes& u : group) sent.insert(sent.end(), u.begin(), u.end());
    for (const Bytes& u : Records(ReadFile("mpa.units"), 4)) source.insert(source.end(), u.begin(), u.end());
    ASSERT_GT(sent.size(), 1000u);
    ASSERT_LE(sent.size(), source.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), source.begin()));
  }
  // LATM: one AAC frame per unit, with the configuration of the SDP.
  {
    Node* p = Make(LATM_PAYLOAD_CLASS);
    PacketFormat format{};
    const Bytes config = {0x40, 0x00, 0x24, 0x10, 0x3F, 0xC0};
    ASSERT_TRUE(Packet_FormatSetExtra(&format, static_cast<int32_t>(config.size())));
    std::memcpy(format.Extra, config.data(), config.size());
    ASSERT_EQ(Payload_SetFmtp(p, &format, u"config=400024103fc0"), ERR_NONE);
    EXPECT_EQ(Extra(format)[0], 0x12);  // AAC-LC at 44100 Hz
    EXPECT_EQ(Extra(format)[1], 0x08);  // one channel
    Packet_FormatClear(&format);
    std::vector<Bytes> sent;
    for (const auto& group : Replay(p, &sink_, "latm.rtp")) sent.insert(sent.end(), group.begin(), group.end());
    EXPECT_EQ(sent, Records(ReadFile("latm.units"), 4));
  }
  // H.264: the NAL units of each access unit (single units and FU-A), in
  // order, each after a start code.
  {
    Node* p = Make(AVC_PAYLOAD_CLASS);
    std::vector<std::vector<Bytes>> sent;
    bool fragmented = false;
    for (const Bytes& rtp : Records(ReadFile("h264.rtp"), 2)) fragmented |= rtp.size() > 12 && (rtp[12] & 0x1F) == 28;
    EXPECT_TRUE(fragmented);
    for (const auto& group : Replay(p, &sink_, "h264.rtp")) {
      std::vector<Bytes> nals;
      for (const Bytes& u : group) {
        ASSERT_GE(u.size(), 4u);
        EXPECT_EQ(Bytes(u.begin(), u.begin() + 3), (Bytes{0, 0, 1}));
        nals.emplace_back(u.begin() + 3, u.end());
      }
      sent.push_back(nals);
    }
    std::vector<std::vector<Bytes>> source;
    for (const Bytes& u : Records(ReadFile("h264.units"), 4)) source.push_back(Nals(u));
    EXPECT_EQ(sent, source);
  }
}

// AAC-hbr: 13-bit sizes, 3-bit index and index delta.
Node* MakeHbr(RtpPayloadTest* t, Node* p, PacketFormat* format) {
  for (const char16_t* item : {u"mode=AAC-hbr", u"sizelength=13", u"indexlength=3", u"indexdeltalength=3"})
    EXPECT_EQ(Payload_SetFmtp(p, format, item), ERR_NONE);
  (void)t;
  return p;
}

// An AU-header section of 16-bit headers (13-bit size, 3-bit index) and
// the units after it.
Bytes HbrPacket(const std::vector<Bytes>& units) {
  const size_t bits = 16 * units.size();
  Bytes b = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  for (const Bytes& u : units) {
    b.push_back(static_cast<uint8_t>(u.size() >> 5));
    b.push_back(static_cast<uint8_t>(u.size() << 3));
  }
  for (const Bytes& u : units) b.insert(b.end(), u.begin(), u.end());
  return b;
}

TEST_F(RtpPayloadTest, Mpeg4GenericFormatsFromTheSdp) {
  Node* p = Make(MPEG4_PAYLOAD_CLASS);
  PacketFormat format{};
  int32_t clock = 90000;
  EXPECT_EQ(Payload_InitFormat(p, &format, &clock), ERR_NONE);
  EXPECT_EQ(format.Type, PACKET_NONE);
  EXPECT_EQ(Payload_SetFmtp(p, &format, u"mode=AAC-hbr;sizelength=13"), ERR_NONE);
  EXPECT_EQ(format.Type, PACKET_AUDIO);
  EXPECT_EQ(format.Audio.FormatTag, 0xAAC0);
  EXPECT_TRUE(format.Audio.Flags & AF_FRAMED);
  EXPECT_EQ(Payload_SetFmtp(p, &format, u"streamtype=4"), ERR_NONE);  // a change of kind clears
  EXPECT_EQ(format.Type, PACKET_VIDEO);
  EXPECT_EQ(format.Audio.FormatTag, 0);
  EXPECT_EQ(Payload_SetFmtp(p, &format, u"objectType=32"), ERR_NONE);  // MPEG-4 visual
  EXPECT_EQ(format.Type, PACKET_VIDEO);
  EXPECT_EQ(format.Video.Pixel.FourCC, Format_FindMp4ObjectType(32)->CodecId);
  EXPECT_EQ(Payload_SetFmtp(p, &format, u"objectType=250"), ERR_NONE);  // not in the table: no change
  EXPECT_EQ(format.Type, PACKET_VIDEO);
  EXPECT_EQ(Payload_SetFmtp(p, &format, u"sizelength=13"), ERR_NONE);
  EXPECT_EQ(reinterpret_cast<Mpeg4Payload*>(p)->SizeLength, 13);
  Packet_FormatClear(&format);
}

TEST_F(RtpPayloadTest, Mpeg4GenericSplitsPacketsIntoAccessUnits) {
  PacketFormat format{};
  Node* p = MakeHbr(this, Make(MPEG4_PAYLOAD_CLASS), &format);
  // Three AUs in one packet, in order.
  EXPECT_EQ(Feed(p, HbrPacket({{1, 2}, {3}, {4, 5, 6}})), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{1, 2}, {3}, {4, 5, 6}}));

  // A fragment (marker clear, its only header used up), then its end.
  sink_.Units.clear();
  EXPECT_EQ(Feed(p, HbrPacket({{7, 8}}), false), ERR_NONE);
  EXPECT_TRUE(sink_.Units.empty());
  EXPECT_EQ(Feed(p, HbrPacket({{9}})), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{7, 8, 9}}));

  const struct {
    const char* what;
    Bytes packet;
  } refused[] = {
      {"one byte", {0}},
      {"header section beyond the packet", {0, 64, 0, 0x10}},
      {"sizes beyond the data", HbrPacket({{1, 2}, {3}}).size() > 0 ? Bytes{0, 32, 0, 0x10, 0, 0x18, 1, 2, 3} : Bytes{}},
      {"first size beyond the data, another header after it", {0, 32, 0, 0x28, 0, 0x08, 1, 2}},
      {"fewer header bits than a size and an index", {0, 8, 0, 1, 2}},
  };
  sink_.Units.clear();
  for (const auto& c : refused) EXPECT_EQ(Feed(p, c.packet), ERR_INVALID_DATA) << c.what;
  // The second unit went out before the third was found too long.
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{1, 2}}));
  Packet_FormatClear(&format);
}

TEST_F(RtpPayloadTest, Mpeg4GenericWithoutHeadersTakesTheWholeDataSection) {
  Node* p = Make(MPEG4_PAYLOAD_CLASS);
  EXPECT_EQ(Feed(p, {0, 0, 1, 2, 3}), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{1, 2, 3}}));
  // Constant sizes: every AU header is only an index; two 2-byte units.
  PacketFormat format{};
  Node* c = Make(MPEG4_PAYLOAD_CLASS);
  for (const char16_t* item : {u"constantsize=2", u"indexlength=4", u"indexdeltalength=4"})
    EXPECT_EQ(Payload_SetFmtp(c, &format, item), ERR_NONE);
  sink_.Units.clear();
  EXPECT_EQ(Feed(c, {0, 8, 0x00, 1, 2, 3, 4}), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{1, 2}, {3, 4}}));
  // A field length the bit reader cannot take is refused.
  EXPECT_EQ(Payload_SetFmtp(c, &format, u"sizelength=40"), ERR_NONE);
  EXPECT_EQ(Feed(c, {0, 8, 0, 1}), ERR_NOT_SUPPORTED);
}

TEST_F(RtpPayloadTest, Mpeg4GenericDropsAUnitBeyondTheCap) {
  PacketFormat format{};
  Node* p = MakeHbr(this, Make(MPEG4_PAYLOAD_CLASS), &format);
  const Bytes chunk(8000, 0xAB);
  ErrorCode last = ERR_NONE;
  for (size_t sent = 0; sent <= MPEG4_PAYLOAD_MAX_UNIT && last == ERR_NONE; sent += chunk.size())
    last = Feed(p, HbrPacket({chunk}), false);
  EXPECT_EQ(last, ERR_INVALID_DATA);
  EXPECT_EQ(Feed(p, HbrPacket({chunk}), false), ERR_NONE);
  EXPECT_EQ(Feed(p, HbrPacket({{1}})), ERR_NONE);  // the end of the dropped unit
  EXPECT_TRUE(sink_.Units.empty());
  EXPECT_EQ(Feed(p, HbrPacket({{2}})), ERR_NONE);
  EXPECT_EQ(sink_.Units, (std::vector<Bytes>{{2}}));
  Packet_FormatClear(&format);
}

TEST_F(RtpPayloadTest, Mpeg4GenericCapturesGiveBackTheAacFrames) {
  // ffmpeg packs several AUs into a packet; GStreamer's payloader with small
  // packets sends every AU in fragments.
  for (const char* name : {"aac", "aac_gst"}) {
    PacketFormat format{};
    Node* p = MakeHbr(this, Make(MPEG4_PAYLOAD_CLASS), &format);
    std::vector<Bytes> sent;
    for (const auto& group : Replay(p, &sink_, std::string(name) + ".rtp"))
      sent.insert(sent.end(), group.begin(), group.end());
    // The senders leave out a few frames at the ends of the file.
    const std::vector<Bytes> want = Records(ReadFile(std::string(name) + ".units"), 4);
    ASSERT_GE(sent.size() + 5, want.size()) << name;
    ASSERT_LE(sent.size(), want.size()) << name;
    EXPECT_NE(std::search(want.begin(), want.end(), sent.begin(), sent.end()), want.end()) << name;
    Packet_FormatClear(&format);
  }
  // The session description ffmpeg wrote names the parameters used above.
  const Bytes sdp = ReadFile("aac.sdp");
  EXPECT_NE(std::string(sdp.begin(), sdp.end()).find("mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3"),
            std::string::npos);
}

// H.263 in RFC 2190 (modes A, B and C by the F and P bits) and RFC 2429
// (P bit, V bit and PLEN): every header length is checked against the
// packet; what is left goes to the sink whole.
TEST_F(RtpPayloadTest, H263HeadersAreStrippedByTheirLengths) {
  const Bytes body = Fill(100, 7);
  const struct {
    FourCC Class;
    Bytes Packet;
    ErrorCode Result;
    Bytes Unit;  // empty with Result != 0
  } cases[] = {
      {H263_PAYLOAD_CLASS, Cat({0x00, 0x40, 0, 0}, body), ERR_NONE, body},                     // mode A
      {H263_PAYLOAD_CLASS, Cat({0x80, 0, 0, 0, 0, 0, 0, 0}, body), ERR_NONE, body},            // mode B
      {H263_PAYLOAD_CLASS, Cat(Bytes(12, 0xC0), body), ERR_NONE, body},                       // mode C
      {H263_PAYLOAD_CLASS, {0x00, 0, 0}, ERR_INVALID_DATA, {}},                                // 3 bytes
      {H263_PAYLOAD_CLASS, {0x80, 0, 0, 0, 0, 0, 0}, ERR_INVALID_DATA, {}},                    // short mode B
      {H263_PAYLOAD_CLASS, Bytes(11, 0xC0), ERR_INVALID_DATA, {}},                             // short mode C
      {H263_PLUS_PAYLOAD_CLASS, Cat({0x04, 0x00}, body), ERR_NONE, Cat({0, 0}, body)},         // P, PLEN 0
      {H263_PLUS_PAYLOAD_CLASS, Cat({0x00, 0x00}, body), ERR_NONE, body},                      // no P
      {H263_PLUS_PAYLOAD_CLASS, Cat({0x02, 0x00, 0x55}, body), ERR_NONE, body},                // VRC byte
      {H263_PLUS_PAYLOAD_CLASS, Cat({0x05, 0x08}, body), ERR_NONE, Cat({0, 0}, Bytes(body.begin() + 33, body.end()))},
      {H263_PLUS_PAYLOAD_CLASS, Cat({0x00, 0x18}, Bytes(2, 0)), ERR_INVALID_DATA, {}},         // PLEN 3 > 2 left
      {H263_PLUS_PAYLOAD_CLASS, {0x04}, ERR_INVALID_DATA, {}},                                 // 1 byte
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    sink_.Units.clear();
    Node* p = Make(cases[i].Class);
    EXPECT_EQ(Feed(p, cases[i].Packet), cases[i].Result) << "case " << i;
    if (cases[i].Result == ERR_NONE)
      EXPECT_EQ(sink_.Units, (std::vector<Bytes>{cases[i].Unit})) << "case " << i;
    else
      EXPECT_TRUE(sink_.Units.empty()) << "case " << i;
  }
  PacketFormat format{};
  int32_t clock = 90000;
  ASSERT_EQ(Payload_InitFormat(Make(H263_PLUS_PAYLOAD_CLASS), &format, &clock), ERR_NONE);
  EXPECT_EQ(format.Type, PACKET_VIDEO);
  EXPECT_EQ(format.Video.Pixel.Flags, PF_FOURCC | PF_UNALIGNED);
  EXPECT_EQ(format.Video.Pixel.FourCC, FOURCC("H263"));
  EXPECT_EQ(clock, 90000);
}

// ffmpeg's packets of a raw H.263 and H.263+ stream depacketise to the
// stream's bytes.
TEST_F(RtpPayloadTest, H263CapturesGiveBackTheRawStreams) {
  for (const auto& [name, id] : {std::pair{"h263", H263_PAYLOAD_CLASS}, std::pair{"h263p", H263_PLUS_PAYLOAD_CLASS}}) {
    Node* p = Make(id);
    Bytes sent, source;
    for (const auto& group : Replay(p, &sink_, std::string(name) + ".rtp"))
      for (const Bytes& u : group) sent.insert(sent.end(), u.begin(), u.end());
    for (const Bytes& u : Records(ReadFile(std::string(name) + ".units"), 4)) source.insert(source.end(), u.begin(), u.end());
    ASSERT_GT(source.size(), 50000u) << name;
    EXPECT_TRUE(sent == source) << name << ": " << sent.size() << " bytes for " << source.size();
  }
}

}  // namespace

namespace {

// MPEG video: the 4-byte video-specific header, 8 bytes with its T bit,
// is dropped; a payload shorter than its header reaches nothing.
TEST_F(RtpPayloadTest, MpegVideoDropsItsHeaderAndRefusesShorterPayloads) {
  Node* p = Make(MPEG_VIDEO_PAYLOAD_CLASS);
  PacketFormat format{};
  int32_t clock = 90000;
  ASSERT_EQ(Payload_InitFormat(p, &format, &clock), ERR_NONE);
  EXPECT_EQ(format.Type, PACKET_VIDEO);
  EXPECT_EQ(format.Video.Pixel.Flags, PF_FOURCC | PF_UNALIGNED);
  EXPECT_EQ(format.Video.Pixel.FourCC, FOURCC("MPEG"));
  EXPECT_EQ(format.Video.Aspect, 0x10000);
  EXPECT_EQ(clock, 90000);
  const struct {
    Bytes Payload;
    ErrorCode Result;
    std::vector<Bytes> Units;
  } cases[] = {
      {{0, 0, 0, 0, 7, 8}, ERR_NONE, {{7, 8}}},
      {{4, 0, 0, 0, 7, 8}, ERR_INVALID_DATA, {}},  // T: an 8-byte header
      {{4, 0, 0, 0, 0, 0, 0, 0, 9}, ERR_NONE, {{9}}},
      {{0, 0, 0}, ERR_INVALID_DATA, {}},
      {{0, 0, 0, 0}, ERR_NONE, {}},
  };
  for (const auto& c : cases) {
    sink_.Units.clear();
    EXPECT_EQ(Feed(p, c.Payload), c.Result) << c.Payload.size();
    EXPECT_EQ(sink_.Units, c.Units) << c.Payload.size();
  }
  sink_.Units.clear();
  EXPECT_EQ(Payload_Depacketize(p, nullptr, 0, &sink_.Sink), ERR_INVALID_DATA);

  // A captured MPEG-1 stream with pictures over several packets gives back
  // the stream byte for byte.
  Bytes sent, source;
  for (const auto& group : Replay(p, &sink_, "mpv.rtp"))
    for (const Bytes& u : group) sent.insert(sent.end(), u.begin(), u.end());
  for (const Bytes& u : Records(ReadFile("mpv.units"), 4)) source.insert(source.end(), u.begin(), u.end());
  ASSERT_GT(source.size(), 10000u);
  EXPECT_EQ(sent, source);
}

}  // namespace
