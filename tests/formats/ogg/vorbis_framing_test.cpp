// The Vorbis framing codecs against the Ogg reader's form of the same
// stream: Matroska's packed headers (both muxers' files, both header
// layouts) and Ogg pages cut into arbitrary packets give the packets the
// reference tool lists for the Ogg file, with the same parsed information;
// times follow the input's; damaged set-ups are refused.
#include "formats/ogg/vorbis_framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/graph/codec.h"
#include "engine/graph/flow.h"
#include "engine/tags/tag.h"
#include "formats/mkv/mkv_reader.h"
#include "formats/ogg/ogg.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"

namespace {

using readertest::Lines;
using readertest::Md5;
using readertest::ParsePackets;
using readertest::PacketRef;

std::string OggData(const std::string& name) { return testsupport::ReadFile(testsupport::DataDir() + "/ogg/" + name); }

// --- the consumer: keeps the bytes each packet record points at ------------------------

constexpr FourCC kRecordSinkClass = FOURCC("TRSK");
constexpr uint32_t kRecordSinkIn = 0x100;

struct Received {
  std::string Bytes;
  Tick Time;
  int32_t Key;
};

struct ReceiveLog {
  std::vector<Received> Packets;
  std::vector<std::pair<FourCC, std::u16string>> Tags;
  int Formats = 0;                // formats with the parsed information
  std::deque<ErrorCode> Answers;  // the next answers (then ERR_NONE)
};

struct RecordSink {
  Node Base;
  Pin In;
  PacketFormat Format;
  ReceiveLog* Log;
};

ErrorCode RecordSink_Process(Node* node, const Packet* packet, const FlowState*) {
  auto* s = reinterpret_cast<RecordSink*>(node);
  if (!s->Log->Answers.empty()) {
    const ErrorCode answer = s->Log->Answers.front();
    s->Log->Answers.pop_front();
    if (answer != ERR_NONE) return answer;
  }
  if (!packet) return ERR_NONE;
  EXPECT_EQ(packet->Length, static_cast<int32_t>(sizeof(ogg_packet)));
  EXPECT_EQ(s->Format.ExtraLength, -1);
  const auto* op = static_cast<const ogg_packet*>(packet->Data[0]);
  s->Log->Packets.push_back({std::string(reinterpret_cast<const char*>(op->packet), static_cast<size_t>(op->bytes)),
                             packet->RefTime, packet->Key});
  return ERR_NONE;
}
ErrorCode RecordSink_SetFormat(RecordSink* s, uint32_t, const void* data, size_t size) {
  const ErrorCode e = Flow_SetFormat(&s->Format, data, size);
  if (e == ERR_NONE && s->Format.ExtraLength == -1 && s->Format.Extra) ++s->Log->Formats;
  return e;
}
ErrorCode RecordSink_GetProcess(RecordSink*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = RecordSink_Process;
  if (size != sizeof(fn)) return ERR_INVALID_DATA;
  std::memcpy(out, &fn, size);
  return ERR_NONE;
}
void RecordSink_Delete(RecordSink* s) { Packet_FormatClear(&s->Format); }

const MetaEntry kRecordSinkClassBlock[] = {
    MetaClass(kRecordSinkClass),
    MetaSize<RecordSink>(),
    MetaDelete<RecordSink_Delete>(),
    MetaType(kRecordSinkIn, TYPE_PIN | TFLAG_INPUT),
    META_STORE(kRecordSinkIn, TYPE_PIN, RecordSink, In),
    MetaSet<RecordSink_SetFormat>(kRecordSinkIn | PARAM_PIN_FORMAT),
    MetaGet<RecordSink_GetProcess>(kRecordSinkIn | PARAM_PIN_PROCESS),
    MetaEnd(FOURCC("NODE")),
};

void OnTag(void* data, FourCC key, int32_t, const char16_t* text) {
  static_cast<ReceiveLog*>(data)->Tags.push_back({key, text});
}

// --- Ogg streams made and taken apart with the framing library ------------------------

// The packets of an Ogg file's first logical stream.
std::vector<std::string> PacketsOf(const std::string& file) {
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_sync_init(&sync);
  bool started = false;
  std::vector<std::string> packets;
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) ogg_stream_init(&stream, ogg_page_serialno(&page));
    started = true;
    if (ogg_stream_pagein(&stream, &page) != 0) continue;
    ogg_packet op;
    while (ogg_stream_packetout(&stream, &op) == 1)
      packets.emplace_back(reinterpret_cast<const char*>(op.packet), static_cast<size_t>(op.bytes));
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return packets;
}

// Pages of the packets: the headers on their own pages, then perPage
// packets to a page.
std::string PagesOf(std::vector<std::string> packets, size_t perPage) {
  ogg_stream_state os;
  ogg_stream_init(&os, 0x1234);
  std::string out;
  int64_t granule = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet op{};
    op.packet = reinterpret_cast<unsigned char*>(packets[i].data());
    op.bytes = static_cast<long>(packets[i].size());
    op.b_o_s = i == 0;
    op.e_o_s = i + 1 == packets.size();
    granule += i < 3 ? 0 : 256;
    op.granulepos = granule;
    op.packetno = static_cast<ogg_int64_t>(i);
    ogg_stream_packetin(&os, &op);
    if (i < 3 || (i - 2) % perPage == 0 || op.e_o_s) {
      ogg_page page;
      while (ogg_stream_flush(&os, &page)) {
        out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
        out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
      }
    }
  }
  ogg_stream_clear(&os);
  return out;
}

// The pages of an Ogg stream, each whole.
std::vector<std::string> PagesIn(const std::string& stream) {
  std::vector<std::string> pages;
  for (size_t at = 0; at + 27 <= stream.size();) {
    const size_t segments = static_cast<uint8_t>(stream[at + 26]);
    size_t size = 27 + segments;
    for (size_t i = 0; i < segments; ++i) size += static_cast<uint8_t>(stream[at + 27 + i]);
    pages.push_back(stream.substr(at, size));
    at += size;
  }
  return pages;
}

// Xiph lacing of headers (the Matroska layout): count - 1, the laced sizes
// of all but the last, the headers.
std::string Laced(const std::vector<std::string>& headers) {
  std::string out(1, static_cast<char>(headers.size() - 1));
  for (size_t i = 0; i + 1 < headers.size(); ++i) {
    size_t n = headers[i].size();
    for (; n >= 255; n -= 255) out += '\xFF';
    out += static_cast<char>(n);
  }
  for (const std::string& h : headers) out += h;
  return out;
}

// Headers each after a 16-bit big-endian length.
std::string LengthPrefixed(const std::vector<std::string>& headers) {
  std::string out;
  for (const std::string& h : headers) {
    out += static_cast<char>(h.size() >> 8);
    out += static_cast<char>(h.size() & 0xFF);
    out += h;
  }
  return out;
}

class VorbisFramingTest : public readertest::ReaderTest {
 protected:
  VorbisFramingTest()
      : ReaderTest({g_FlowClasses, g_CodecClasses, g_VorbisFramingClasses, kRecordSinkClassBlock,
                    g_MatroskaReaderClasses, g_OggReaderClasses}) {}

  void SetUp() override {
    ReaderTest::SetUp();
    packets_ = PacketsOf(OggData("packed.ogg"));
    ASSERT_GT(packets_.size(), 5u);
    ASSERT_EQ(packets_[1].size(), 300u);  // the comment header
  }
  void TearDown() override {
    if (codec_) Node_Release(&codec_->Base);
    if (sink_) Node_Release(&sink_->Base);
    ReaderTest::TearDown();
  }

  // A codec of class id whose output goes to the recording sink.
  void MakeCodec(FourCC id) {
    codec_ = reinterpret_cast<Codec*>(Node_Create(ctx_, id));
    sink_ = reinterpret_cast<RecordSink*>(Node_Create(ctx_, kRecordSinkClass));
    ASSERT_TRUE(codec_ && sink_);
    sink_->Log = &log_;
    const MetaHook hook{OnTag, &log_, 1};
    ASSERT_EQ(Node_Set(&codec_->Base, CODEC_META, &hook, sizeof(hook)), ERR_NONE);
    ASSERT_EQ(Pin_Connect(&codec_->Base, CODEC_OUTPUT, &sink_->Base, kRecordSinkIn), ERR_NONE);
  }
  ErrorCode SetInput(int32_t tag, const std::string& extra, int32_t byteRate = 0) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = tag;
    f.ByteRate = byteRate;
    if (!extra.empty()) {
      EXPECT_TRUE(Packet_FormatSetExtra(&f, static_cast<int32_t>(extra.size())));
      std::memcpy(f.Extra, extra.data(), extra.size());
    }
    const ErrorCode e = Node_Set(&codec_->Base, CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f));
    Packet_FormatClear(&f);
    return e;
  }
  ErrorCode Offer(const std::string& bytes, Tick time, int32_t key = PACKET_KEY) {
    PacketProcessFn fn = nullptr;
    EXPECT_EQ(Node_Get(&codec_->Base, CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)), ERR_NONE);
    Packet p{};
    p.Data[0] = const_cast<char*>(bytes.data());
    p.Length = static_cast<int32_t>(bytes.size());
    p.RefTime = time;
    p.Key = key;
    const FlowState state{DROP_NONE, TICK_NOT_SET};
    return fn(&codec_->Base, &p, &state);
  }
  const vorbis_info* OutputInfo() const {
    return codec_->OutFormat.ExtraLength == -1 ? static_cast<const vorbis_info*>(codec_->OutFormat.Extra) : nullptr;
  }
  // The output format and the input's written-back values are the stream's.
  void ExpectStreamFormat() {
    const PacketFormat& out = codec_->OutFormat;
    EXPECT_EQ(out.Type, PACKET_AUDIO);
    EXPECT_EQ(out.Audio.FormatTag, OGG_VORBIS_FORMAT_TAG);
    EXPECT_EQ(out.Audio.SampleRate, 16000);
    EXPECT_EQ(out.Audio.Channels, 1);
    ASSERT_NE(OutputInfo(), nullptr);
    EXPECT_EQ(OutputInfo()->rate, 16000);
    EXPECT_EQ(out.ByteRate, OutputInfo()->bitrate_nominal / 8);
    EXPECT_EQ(codec_->InFormat.ByteRate, out.ByteRate);
    EXPECT_EQ(codec_->InFormat.Audio.SampleRate, 16000);
    EXPECT_EQ(codec_->InFormat.Audio.Channels, 1);
  }
  // The title of the 300-byte comment header went to the tag hook.
  bool TitleReported() const {
    for (const auto& [key, text] : log_.Tags)
      if (key == TAG_TITLE && text == std::u16string(242, u'T')) return true;
    return false;
  }
  // Sizes and MD5s of the packets received, as the reference lines have them.
  std::vector<std::string> ReceivedSizesAndHashes() const {
    std::vector<std::string> out;
    for (const Received& r : log_.Packets) out.push_back(std::to_string(r.Bytes.size()) + "," + Md5(r.Bytes));
    return out;
  }
  static std::vector<std::string> SizesAndHashes(const std::vector<PacketRef>& refs) {
    std::vector<std::string> out;
    for (const PacketRef& r : refs) out.push_back(std::to_string(r.size) + "," + r.md5);
    return out;
  }

  std::vector<std::string> packets_;  // of packed.ogg: three headers, then the audio
  Codec* codec_ = nullptr;
  RecordSink* sink_ = nullptr;
  ReceiveLog log_;
};

// Both muxers' Matroska files through the Matroska reader and the packed
// codec: the packets are the Ogg file's (bytes as the reference tool lists
// them), the times the Matroska file's, and the parsed information equals
// the Ogg reader's.
TEST_F(VorbisFramingTest, PackedMatroskaTracksGiveTheOggReadersStream) {
  ASSERT_EQ(OpenFile(testsupport::DataDir() + "/ogg/packed.ogg"), ERR_NONE);
  ASSERT_EQ(session_->ReaderClass(), OGG_CLASS);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  const auto* oggInfo = static_cast<const vorbis_info*>(d()->Streams[0]->Format.Extra);
  ASSERT_NE(oggInfo, nullptr);
  const vorbis_info ogg = *oggInfo;
  const long oggBlocks[2] = {vorbis_info_blocksize(const_cast<vorbis_info*>(oggInfo), 0),
                             vorbis_info_blocksize(const_cast<vorbis_info*>(oggInfo), 1)};
  const std::vector<PacketRef> oggPackets = ParsePackets(Lines(OggData("packed.packets")));

  for (const char* name : {"packed.mka", "packed_mkvmerge.mka"}) {
    SCOPED_TRACE(name);
    log_ = ReceiveLog{};
    if (codec_) Node_Release(&codec_->Base);
    if (sink_) Node_Release(&sink_->Base);
    MakeCodec(VORBIS_PACKED_CLASS);
    ASSERT_EQ(OpenFile(testsupport::DataDir() + "/ogg/" + name), ERR_NONE);
    ASSERT_EQ(session_->ReaderClass(), MATROSKA_CLASS);
    ASSERT_EQ(d()->Streams[0]->Format.Audio.FormatTag, MKV_FORMAT_VORBIS_PACKED);
    ASSERT_EQ(Pin_Connect(&d()->Base, FORMAT_STREAM_PIN, &codec_->Base, CODEC_INPUT), ERR_NONE);
    ExpectStreamFormat();
    const vorbis_info* info = OutputInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, ogg.version);
    EXPECT_EQ(info->channels, ogg.channels);
    EXPECT_EQ(info->bitrate_upper, ogg.bitrate_upper);
    EXPECT_EQ(info->bitrate_nominal, ogg.bitrate_nominal);
    EXPECT_EQ(info->bitrate_lower, ogg.bitrate_lower);
    EXPECT_EQ(vorbis_info_blocksize(const_cast<vorbis_info*>(info), 0), oggBlocks[0]);
    EXPECT_EQ(vorbis_info_blocksize(const_cast<vorbis_info*>(info), 1), oggBlocks[1]);
    EXPECT_EQ(log_.Formats, 1);

    ASSERT_EQ(session_->Run(), ERR_NONE);
    EXPECT_EQ(ReceivedSizesAndHashes(), SizesAndHashes(oggPackets));
    const std::vector<PacketRef> mine = ParsePackets(Lines(OggData(std::string(name) + ".packets")));
    ASSERT_EQ(log_.Packets.size(), mine.size());
    // mkvmerge laces frames: those after a block's first carry no time.
    size_t timed = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
      if (log_.Packets[i].Time != TICK_NOT_SET) {
        EXPECT_EQ(log_.Packets[i].Time, mine[i].time) << i;
        ++timed;
      }
      EXPECT_EQ((log_.Packets[i].Key & PACKET_KEY) != 0, mine[i].key) << i;
    }
    EXPECT_GE(timed, 2u);
    session_->Close();
  }
}

// The headers in either layout, the 300-byte comment (its size laced as FF
// 2D) among them; Extra that holds no usable set-up, or the headers out of
// their order, is refused.
TEST_F(VorbisFramingTest, PackedHeaderLayouts) {
  const std::vector<std::string> headers(packets_.begin(), packets_.begin() + 3);
  std::string damagedId = Laced(headers);
  damagedId[4 + 7] = 9;  // the identification header's version
  std::string damagedSetup = Laced(headers);
  damagedSetup[damagedSetup.size() - 100] ^= 0x5A;
  damagedSetup.resize(damagedSetup.size() - 50);
  struct Case {
    const char* name;
    std::string extra;
    ErrorCode answer;
  };
  const Case cases[] = {
      {"laced", Laced(headers), ERR_NONE},
      {"length-prefixed", LengthPrefixed(headers), ERR_NONE},
      {"length-prefixed, cut", LengthPrefixed(headers).substr(0, 400), ERR_INVALID_DATA},
      {"laced, cut in the sizes", Laced(headers).substr(0, 3), ERR_INVALID_DATA},
      {"laced, headers cut", Laced(headers).substr(0, 200), ERR_INVALID_DATA},
      {"no extra", "", ERR_INVALID_DATA},
      {"damaged identification", damagedId, ERR_INVALID_DATA},
      {"damaged set-up", damagedSetup, ERR_INVALID_DATA},
      // A repeated header is refused (parsed again it would lose the first).
      {"comment twice", Laced({headers[0], headers[1], headers[1]}), ERR_INVALID_DATA},
      {"comment before identification", Laced({headers[1], headers[0], headers[2]}), ERR_INVALID_DATA},
      {"set-up before comment", Laced({headers[0], headers[2], headers[1]}), ERR_INVALID_DATA},
  };
  MakeCodec(VORBIS_PACKED_CLASS);
  EXPECT_EQ(Laced(headers).substr(0, 4), std::string("\x02\x1E\xFF\x2D", 4));
  EXPECT_EQ(LengthPrefixed(headers).substr(0, 2), std::string("\x00\x1E", 2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Tags.clear();
    EXPECT_EQ(SetInput(MKV_FORMAT_VORBIS_PACKED, c.extra), c.answer);
    if (c.answer != ERR_NONE) {
      EXPECT_EQ(codec_->OutFormat.Type, PACKET_NONE);
      EXPECT_EQ(sink_->Format.Type, PACKET_NONE);
      continue;
    }
    ExpectStreamFormat();
    EXPECT_TRUE(TitleReported());
  }
}

// Packets pass through in place with their time and key; a consumer's
// refusal goes back to the producer, who offers the same packet again.
TEST_F(VorbisFramingTest, PackedPacketsPassInPlace) {
  MakeCodec(VORBIS_PACKED_CLASS);
  ASSERT_EQ(SetInput(MKV_FORMAT_VORBIS_PACKED, Laced({packets_.begin(), packets_.begin() + 3})), ERR_NONE);
  log_.Answers = {ERR_BUFFER_FULL};
  EXPECT_EQ(Offer(packets_[3], 100), ERR_BUFFER_FULL);
  EXPECT_TRUE(log_.Packets.empty());
  EXPECT_EQ(Offer(packets_[3], 100), ERR_NONE);
  EXPECT_EQ(Offer(packets_[4], TICK_NOT_SET, 0), ERR_NONE);
  ASSERT_EQ(log_.Packets.size(), 2u);
  EXPECT_EQ(log_.Packets[0].Bytes, packets_[3]);
  EXPECT_EQ(log_.Packets[0].Time, 100);
  EXPECT_EQ(log_.Packets[0].Key, PACKET_KEY);
  EXPECT_EQ(log_.Packets[1].Bytes, packets_[4]);
  EXPECT_EQ(log_.Packets[1].Time, TICK_NOT_SET);
  EXPECT_EQ(log_.Packets[1].Key, 0);
}

// The Ogg file cut into packets anywhere: the Ogg reader's packets come out,
// the headers once, whatever the cut.
TEST_F(VorbisFramingTest, EmbeddedReframesPagesCutAnywhere) {
  const std::string file = OggData("packed.ogg");
  const std::vector<std::string> expected = SizesAndHashes(ParsePackets(Lines(OggData("packed.packets"))));
  for (size_t cut : {size_t{1}, size_t{97}, size_t{4096}, file.size()}) {
    SCOPED_TRACE(cut);
    log_ = ReceiveLog{};
    if (codec_) Node_Release(&codec_->Base);
    if (sink_) Node_Release(&sink_->Base);
    MakeCodec(VORBIS_EMBEDDED_CLASS);
    ASSERT_EQ(SetInput(0x674F, "", 2000), ERR_NONE);
    EXPECT_EQ(OutputInfo(), nullptr);  // until the headers are read
    for (size_t at = 0; at < file.size(); at += cut)
      (void)Offer(file.substr(at, cut), at == 0 ? 0 : TICK_NOT_SET);
    ExpectStreamFormat();
    EXPECT_EQ(log_.Formats, 1);
    EXPECT_TRUE(TitleReported());
    EXPECT_EQ(ReceivedSizesAndHashes(), expected);
    ASSERT_FALSE(log_.Packets.empty());
    EXPECT_EQ(log_.Packets[0].Time, 0);
  }
}

// Times: an input packet's time belongs to the oldest byte still buffered
// (1000 bytes at 16000 bytes per second are 1024 ticks back); each packet
// moves it on by its bytes at that rate; a flush keeps it.
TEST_F(VorbisFramingTest, EmbeddedTimesFollowTheByteRate) {
  std::vector<std::string> packets = packets_;
  // Nominal bit rate 128000: 16000 bytes per second.
  const uint32_t nominal = 128000;
  for (int i = 0; i < 4; ++i) packets[0][20 + i] = static_cast<char>(nominal >> (8 * i));
  const std::vector<std::string> pages = PagesIn(PagesOf(packets, 4));
  ASSERT_GE(pages.size(), 6u);
  ASSERT_GT(pages[2].size(), 1000u);  // the set-up header's page

  MakeCodec(VORBIS_EMBEDDED_CLASS);
  ASSERT_EQ(SetInput(0x674F, "", 16000), ERR_NONE);
  EXPECT_EQ(Offer(pages[0] + pages[1], TICK_NOT_SET), ERR_NEED_MORE_DATA);
  EXPECT_EQ(Offer(pages[2].substr(0, 1000), TICK_NOT_SET), ERR_NEED_MORE_DATA);
  (void)Offer(pages[2].substr(1000) + pages[3] + pages[4], 5000);
  EXPECT_EQ(codec_->OutFormat.ByteRate, 16000);
  ASSERT_GE(log_.Packets.size(), 2u);
  EXPECT_EQ(log_.Packets[0].Time, 5000 - 1024);
  auto after = [](const Received& r) { return r.Time + static_cast<Tick>(r.Bytes.size() * 16384 / 16000); };
  for (size_t i = 1; i < log_.Packets.size(); ++i) EXPECT_EQ(log_.Packets[i].Time, after(log_.Packets[i - 1])) << i;
  const Tick next = after(log_.Packets.back());
  ASSERT_EQ(Node_SendEvent(&codec_->Base, FLOW_FLUSH), ERR_NONE);
  const size_t flushed = log_.Packets.size();
  (void)Offer(pages[5], TICK_NOT_SET);
  ASSERT_GT(log_.Packets.size(), flushed);
  EXPECT_EQ(log_.Packets[flushed].Time, next);
}

// Input that never forms pages of the stream, a second serial number, and
// bytes past the buffering limit end without output and without harm; the
// stream read after them plays.
TEST_F(VorbisFramingTest, EmbeddedHostileInput) {
  const std::string file = OggData("packed.ogg");
  const std::string other = PagesOf(packets_, 4);  // another serial number: ignored
  MakeCodec(VORBIS_EMBEDDED_CLASS);
  ASSERT_EQ(SetInput(0x674F, ""), ERR_NONE);
  // A page header that promises more than ever comes, then more garbage.
  std::string partial = file.substr(0, 27 + 255);
  partial[26] = static_cast<char>(255);
  for (int i = 0; i < 32; ++i) (void)Offer(partial + std::string(65536, static_cast<char>(i)), TICK_NOT_SET);
  auto* e = reinterpret_cast<VorbisEmbedded*>(codec_);
  EXPECT_LE(e->Buffered, VORBIS_EMBEDDED_BUFFER_LIMIT);
  EXPECT_TRUE(log_.Packets.empty());
  for (size_t at = 0; at < file.size(); at += 500) (void)Offer(file.substr(at, 500), TICK_NOT_SET);
  (void)Offer(other, TICK_NOT_SET);
  EXPECT_EQ(ReceivedSizesAndHashes(), SizesAndHashes(ParsePackets(Lines(OggData("packed.packets")))));
}

}  // namespace

