// The "RTP$" records from the RTP stream's writers read back by RtpFormat
// over an input that hands them on in pieces of every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/demux/demux.h"
#include "engine/graph/packet_record.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "net/rtp/record.h"
#include "net/rtp/rtp_stream.h"
#include "platform/os/meminfo.h"
#include "tests/net/net_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- an input that gives at most Chunk bytes a read, and nothing every other read

constexpr FourCC kChunkClass = FOURCC("TCHK");
// Serves both as the demuxer's block limit and as the count asked of each Demuxer_Fill in Read, so
// that one fill may use the whole allowance.
constexpr int32_t kBlocks = 256;

// Base comes first so that the node pointer can be cast to this type. Data is borrowed: the vector
// has to outlive the node. Position and Starve are not set by the tests and count on starting at
// zero.
struct ChunkStream {
  Stream Base;
  const Bytes* Data;
  size_t Position;
  size_t Chunk;
  int32_t Starve;
};

// Starve flips on each call before the end, so the first read gives nothing, the second gives
// bytes, the third nothing again. The end is tested before the flip and is therefore reported
// without a starved read in front of it.
ErrorCode Chunk_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  auto* c = reinterpret_cast<ChunkStream*>(stream);
  if (read) *read = 0;
  if (c->Position >= c->Data->size()) return ERR_END_OF_FILE;
  c->Starve ^= 1;
  if (c->Starve) return ERR_NEED_MORE_DATA;
  const size_t n = std::min({length, c->Chunk, c->Data->size() - c->Position});
  std::memcpy(buffer, c->Data->data() + c->Position, n);
  c->Position += n;
  if (read) *read = n;
  // A short read hands over its bytes together with ERR_NEED_MORE_DATA: with length 64 and Chunk
  // 5, *read is 5 and the caller must keep those bytes despite the code.
  return n < length ? ERR_NEED_MORE_DATA : ERR_NONE;
}

const MetaEntry kChunkClassBlock[] = {
    MetaClass(kChunkClass),
    MetaSize<ChunkStream>(),
    META_METHOD(StreamVmt, Read, Chunk_Read),
    MetaEnd(FOURCC("STRM")),
};

// --- a consumer that keeps what it is given -----------------------------------------------

constexpr FourCC kKeeperClass = FOURCC("TKEP");
// The pin's number is ORed with PARAM_PIN_FORMAT and PARAM_PIN_PROCESS in the class block to give
// the ids its getters and setter answer to.
constexpr uint32_t kKeeperIn = 0x100;

struct Received {
  Tick Time;
  Bytes Data;
};

// Log is a pointer owned by the node: Keeper_Create allocates it and Keeper_Delete frees it, so
// whatever a test wants from it must be copied out before the node is released.
struct Keeper {
  Node Base;
  Pin Peer;
  PacketFormat Format;
  std::vector<Received>* Log;
};

// A call without a packet is accepted and leaves no entry. The bytes are copied, so the log does
// not depend on the packet's buffer after the call.
ErrorCode Keeper_Process(Node* node, const Packet* packet, const FlowState*) {
  auto* k = reinterpret_cast<Keeper*>(node);
  if (packet) {
    const auto* b = static_cast<const uint8_t*>(packet->Data[0]);
    k->Log->push_back({packet->RefTime, Bytes(b, b + packet->Length)});
  }
  return ERR_NONE;
}
ErrorCode Keeper_Create(Keeper* k) {
  k->Log = new std::vector<Received>;
  return ERR_NONE;
}
void Keeper_Delete(Keeper* k) {
  Packet_FormatClear(&k->Format);
  delete k->Log;
}
// A plain memory copy: the Extra pointer in the result still belongs to the keeper, so the caller
// must not clear it.
ErrorCode Keeper_GetFormat(Keeper* k, uint32_t, void* out, size_t size) {
  if (size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
  std::memcpy(out, &k->Format, size);
  return ERR_NONE;
}
// Null data clears the format, whatever the size; otherwise the size must match exactly, and a
// failed copy is reported as out of memory.
ErrorCode Keeper_SetFormat(Keeper* k, uint32_t, const void* data, size_t size) {
  if (!data) {
    Packet_FormatClear(&k->Format);
    return ERR_NONE;
  }
  if (size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
  return Packet_FormatCopy(&k->Format, static_cast<const PacketFormat*>(data)) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}
// Hands out the address of Keeper_Process, through which packets reach the keeper; size is that of
// a function pointer, not of a packet.
ErrorCode Keeper_GetProcess(Keeper*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = Keeper_Process;
  if (size != sizeof(fn)) return ERR_INVALID_DATA;
  std::memcpy(out, &fn, size);
  return ERR_NONE;
}

const MetaEntry kKeeperClassBlock[] = {
    MetaClass(kKeeperClass),
    MetaSize<Keeper>(),
    MetaCreate<Keeper_Create>(),
    MetaDelete<Keeper_Delete>(),
    MetaType(kKeeperIn, TYPE_PIN | TFLAG_INPUT),
    META_STORE(kKeeperIn, TYPE_PIN, Keeper, Peer),
    MetaGet<Keeper_GetFormat>(kKeeperIn | PARAM_PIN_FORMAT),
    MetaSet<Keeper_SetFormat>(kKeeperIn | PARAM_PIN_FORMAT),
    MetaGet<Keeper_GetProcess>(kKeeperIn | PARAM_PIN_PROCESS),
    MetaEnd(FOURCC("NODE")),
};

void RegisterAll(Context* c) {
  net_test::RegisterNetClasses(c);
  Class_Register(c, g_DemuxerClass, nullptr);
  Class_Register(c, g_RtpFormatClass, nullptr);
  Class_Register(c, g_RtpPayloadClasses, nullptr);
  Class_Register(c, g_RtpStreamClass, nullptr);
  Class_Register(c, kChunkClassBlock, nullptr);
  Class_Register(c, kKeeperClassBlock, nullptr);
}

// A test writes records into writer_, takes them with Written and passes them to Read, which runs
// them through a new demuxer and leaves the outcome in duration_, formats_ and received_. Those
// results stay usable after the nodes are gone, until the next Read replaces them.
class RtpFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shift needs the 64-bit operand: 1 << 32 does not fit a plain int. The value is 4 GiB.
    PlatMem_SetFreePhysical(int64_t{1} << 32);
    context_ = Context_Create(nullptr, App_SetIdentity);
    ASSERT_EQ(Context_Start(context_, RegisterAll), ERR_NONE);
    writer_ = reinterpret_cast<RtpStream*>(Node_Create(context_, RTP_STREAM_CLASS));
    ASSERT_NE(writer_, nullptr);
  }
  // The nodes go before the context they were created in.
  void TearDown() override {
    ClearFormats();
    Node_Release(&writer_->Base.Base);
    Context_Destroy(context_);
  }

  // Copies what lies between the two pointers without moving Output.Read, so the writer still
  // holds the bytes afterwards.
  Bytes Written() { return Bytes(writer_->Output.Read, writer_->Output.Write); }

  // One connected keeper per stream, made as the streams appear.
  static int OnStreams(void* data, void*, void*) {
    auto* self = static_cast<RtpFormatTest*>(data);
    Demuxer* d = self->demuxer_;
    // The number of keepers doubles as the index of the next stream, so repeated calls only add
    // what is new. With no keepers and StreamCount 2, pins FORMAT_STREAM_PIN + 0 and + 1 are
    // connected, and received_[i] later belongs to stream i.
    while (self->keepers_.size() < static_cast<size_t>(d->StreamCount)) {
      Node* k = Node_Create(self->context_, kKeeperClass);
      self->keepers_.push_back(reinterpret_cast<Keeper*>(k));
      const uint32_t pin = FORMAT_STREAM_PIN + static_cast<uint32_t>(self->keepers_.size() - 1);
      EXPECT_EQ(Pin_Connect(&d->Base, pin, k, kKeeperIn), ERR_NONE);
    }
    return 0;
  }

  // Reads the bytes through RtpFormat, chunk bytes at a time, to the end.
  void Read(const Bytes& bytes, size_t chunk) {
    // The pointers left from an earlier Read are to released nodes; kept, they would also make
    // OnStreams believe its streams were already served.
    keepers_.clear();
    auto* input = reinterpret_cast<ChunkStream*>(Node_Create(context_, kChunkClass));
    input->Data = &bytes;
    input->Chunk = chunk;
    demuxer_ = reinterpret_cast<Demuxer*>(Node_Create(context_, RTP_FORMAT_CLASS));
    // Set before the input and the first Demuxer_Process, so that streams found while reading get
    // their keepers at once.
    const DemuxHook hook{&RtpFormatTest::OnStreams, this};
    ASSERT_EQ(Node_Set(&demuxer_->Base, FORMAT_STREAMS_CHANGED, &hook, sizeof(hook)), ERR_NONE);
    // Every piece read before the ready record is a block of its own: room
    // for a format record cut into single bytes.
    ASSERT_EQ(Node_SetInt(&demuxer_->Base, FORMAT_BLOCK_LIMIT, kBlocks), ERR_NONE);
    ASSERT_EQ(Node_SetNode(&demuxer_->Base, FORMAT_INPUT, &input->Base.Base), ERR_NONE);
    bool ended = false;
    // The bound turns a reader that makes no progress into a failed check on ended instead of a
    // test that hangs.
    for (int i = 0; i < 100000; ++i) {
      DemuxProcessState state{-1, 0, 0, 0};
      const ErrorCode e = Demuxer_Process(demuxer_, &state);
      if (e == ERR_END_OF_FILE) {
        ended = true;
        break;
      }
      // The fill's own result is ignored because a starved read is normal here; the next
      // Demuxer_Process tells whether to go on, fill again or stop.
      if (e == ERR_NEED_MORE_DATA) {
        int32_t used = 0;
        (void)Demuxer_Fill(demuxer_, kBlocks, &used);
      } else {
        ASSERT_TRUE(e == ERR_NONE || e == ERR_SYNCHRONIZED || e == ERR_DROPPING) << e;
      }
    }
    EXPECT_TRUE(ended) << "chunk " << chunk;
    // Everything of interest is taken out of the demuxer and the keepers here, before they are
    // released below.
    duration_ = demuxer_->Duration;
    received_.clear();
    ClearFormats();
    for (Keeper* k : keepers_) {
      received_.push_back(*k->Log);
      PacketFormat f{};
      (void)Packet_FormatCopy(&f, &k->Format);
      // The vector's entry takes over the Extra block of f, which is why f is not cleared here;
      // ClearFormats frees it.
      formats_.push_back(f);
    }
    (void)Format_Reset(demuxer_, nullptr);
    // The consumers go first, then the demuxer, and last the input it was reading from.
    for (Keeper* k : keepers_) Node_Release(&k->Base);
    Node_Release(&demuxer_->Base);
    Node_Release(&input->Base.Base);
  }
  // Frees each format's Extra block before the entries are dropped; with no entries it does
  // nothing, so it may be called at any time.
  void ClearFormats() {
    for (PacketFormat& f : formats_) Packet_FormatClear(&f);
    formats_.clear();
  }

  Context* context_ = nullptr;
  RtpStream* writer_ = nullptr;
  // Points to a live node only while Read runs; OnStreams reaches the demuxer through it.
  Demuxer* demuxer_ = nullptr;
  std::vector<Keeper*> keepers_;
  std::vector<std::vector<Received>> received_;
  std::vector<PacketFormat> formats_;
  Tick duration_ = 0;
};

TEST_F(RtpFormatTest, RecordsReadBackWhateverPiecesTheyArriveIn) {
  // A duration before any format; then a PCM track (framed units) and a
  // video track whose first format record wins.
  Rtp_WriteDurationRecord(writer_, 5 * TICKSPERSEC);
  RtpTrack* audio = Rtp_AddTrack(writer_);
  RtpTrack* video = Rtp_AddTrack(writer_);
  audio->PayloadType = 10;
  audio->Format.Type = PACKET_AUDIO;
  audio->Format.Audio = AudioFormat{1, 2, 44100, 4, AF_FRAMED | AF_BYTE_SWAPPED, 16, 0, 0};
  ASSERT_TRUE(Packet_FormatSetExtra(&audio->Format, 3));
  std::memcpy(audio->Format.Extra, "\x01\x02\x03", 3);
  Rtp_WriteFormatRecord(writer_, audio);
  video->PayloadType = 96;
  video->Format.Type = PACKET_VIDEO;
  video->Format.Video.Width = 176;
  video->Format.Video.Height = 144;
  video->Format.Video.Pixel.FourCC = FOURCC("H264");
  video->Format.Video.Pixel.Flags = 0x81;
  Rtp_WriteFormatRecord(writer_, video);
  video->Format.Video.Width = 352;  // a second format for the track: ignored
  Rtp_WriteFormatRecord(writer_, video);
  Rtp_WriteReadyRecord(writer_);
  const uint8_t a1[] = {1, 2, 3, 4}, a2[] = {5, 6}, v1[] = {0, 0, 1, 0x65, 9};
  // PendingTime goes out with one data record and is then used up, hence the new values 200 and
  // 300 before the later ones; the audio units are expected at 100, no time, and 300.
  audio->PendingTime = 100;
  Rtp_WriteDataRecord(&audio->Sink, a1, 4, a2, 2);  // one unit in two parts
  Rtp_WriteDataRecord(&audio->Sink, a2, 2, nullptr, 0);  // the same packet's second unit: no time
  video->PendingTime = 200;
  Rtp_WriteDataRecord(&video->Sink, v1, 5, nullptr, 0);
  audio->PendingTime = 300;
  Rtp_WriteDataRecord(&audio->Sink, a1, 1, nullptr, 0);
  const Bytes bytes = Written();

  // The sizes sit around the record layout: 12 is a record's header and 92 that header with the
  // smallest format body of 80 bytes, while 91 and 13 cut one byte before or after such a
  // boundary. The last size lets a single read take everything.
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{12}, size_t{13}, size_t{91},
                       size_t{92}, bytes.size()}) {
    Read(bytes, chunk);
    EXPECT_EQ(duration_, 5 * TICKSPERSEC) << chunk;
    // Three format records were written for two tracks, so a count of two and the width of 176
    // below show that the repeated one changed nothing.
    ASSERT_EQ(formats_.size(), 2u) << chunk;
    EXPECT_EQ(formats_[0].Type, PACKET_AUDIO);
    EXPECT_EQ(formats_[0].Audio.SampleRate, 44100);
    EXPECT_EQ(formats_[0].Audio.Flags, AF_FRAMED | AF_BYTE_SWAPPED);
    ASSERT_EQ(formats_[0].ExtraLength, 3);
    EXPECT_EQ(std::memcmp(formats_[0].Extra, "\x01\x02\x03", 3), 0);
    EXPECT_EQ(formats_[1].Type, PACKET_VIDEO);
    EXPECT_EQ(formats_[1].Video.Width, 176) << chunk;
    // The video format was written with flags 0x81, which lack this bit; it has to be added on the
    // way through the reader.
    EXPECT_EQ(formats_[1].Video.Pixel.Flags & 0x20000, 0x20000u);
    ASSERT_EQ(received_.size(), 2u);
    // Framed units come out whole however the input was cut: even at one byte a read, the 4 + 2
    // bytes of the first record make one packet of six.
    ASSERT_EQ(received_[0].size(), 3u) << chunk;
    EXPECT_EQ(received_[0][0].Time, 100);
    EXPECT_EQ(received_[0][0].Data, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(received_[0][1].Time, TICK_NOT_SET);
    EXPECT_EQ(received_[0][1].Data, (Bytes{5, 6}));
    EXPECT_EQ(received_[0][2].Time, 300);
    // Video of this kind goes on as a byte stream, cut where the input was.
    ASSERT_GE(received_[1].size(), 1u);
    EXPECT_EQ(received_[1][0].Time, 200);
    Bytes joined;
    for (const Received& r : received_[1]) {
      joined.insert(joined.end(), r.Data.begin(), r.Data.end());
      // Compared by address to single out the first piece, the only one that may carry the
      // record's time. With small chunks the five bytes can arrive as several packets.
      if (&r != &received_[1][0]) {
        EXPECT_EQ(r.Time, TICK_NOT_SET);
      }
    }
    EXPECT_EQ(joined, Bytes(v1, v1 + 5)) << chunk;
  }
}

// Valid format and ready records come first, so the reader meets each bad header after an accepted
// start.
TEST_F(RtpFormatTest, RecordsOfImpossibleLengthsStopTheReader) {
  RtpTrack* t = Rtp_AddTrack(writer_);
  t->Format.Type = PACKET_AUDIO;
  t->Format.Audio.Flags = AF_FRAMED;
  Rtp_WriteFormatRecord(writer_, t);
  Rtp_WriteReadyRecord(writer_);
  const Bytes good = Written();
  // Builds the 12-byte record header: tag, kind, three zero bytes, then the total in little-endian
  // order. The total counts the header itself, so a 79-byte body gives 91, stored as 5B 00 00 00.
  auto header = [](uint8_t kind, uint32_t total) {
    return Bytes{'R', 'T', 'P', '$', kind, 0, 0, 0, uint8_t(total), uint8_t(total >> 8), uint8_t(total >> 16),
                 uint8_t(total >> 24)};
  };
  // The bad lengths miss their limits by one: 11 against a 12-byte header, 79 against 80, and
  // RTP_RECORD_MAX + 1. The last case has a plausible total of 16, leaving only its tag to be
  // refused.
  const struct {
    const char* what;
    Bytes tail;
  } cases[] = {
      {"total below the header", header(RTP_RECORD_DATA, 11)},
      {"format body below 80 bytes", header(RTP_RECORD_FORMAT, 12 + 79)},
      {"over 4 MiB", header(RTP_RECORD_DATA, RTP_RECORD_MAX + 1)},
      {"another tag", Bytes{'R', 'T', 'P', '#', 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Bytes bytes = good;
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    bytes.insert(bytes.end(), 64, 0);  // more input follows: no end of input yet
    FormatReader* r = nullptr;
    auto* input = reinterpret_cast<ChunkStream*>(Node_Create(context_, kChunkClass));
    input->Data = &bytes;
    input->Chunk = bytes.size();
    auto* d = reinterpret_cast<Demuxer*>(Node_Create(context_, RTP_FORMAT_CLASS));
    ASSERT_EQ(Node_SetNode(&d->Base, FORMAT_INPUT, &input->Base.Base), ERR_NONE);
    r = Format_Primary(d);
    int32_t used = 0;
    // Every other read of the input yields nothing, so a single fill might bring in no bytes;
    // several are made before the reader is asked for packets.
    for (int i = 0; i < 4; ++i) (void)Demuxer_Fill(d, 64, &used);
    ErrorCode e = ERR_NONE;
    // ReadPacket is called directly, and the valid records in front may each return ERR_NONE; the
    // first other code ends the loop and is the one checked. Ten calls bound it if no error comes.
    for (int i = 0; i < 10 && e == ERR_NONE; ++i) e = d->ReadPacket(d, r);
    EXPECT_EQ(e, ERR_INVALID_DATA) << c.what;
    (void)Format_Reset(d, nullptr);
    Node_Release(&d->Base);
    Node_Release(&input->Base.Base);
  }
}

}  // namespace
