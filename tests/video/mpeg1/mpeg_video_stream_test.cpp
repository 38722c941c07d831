// MVES on the MPEG-1 fixture: one unaligned video stream named by its
// content, the probe, blocks timed at the start and where a seek landed,
// and seeks by the byte rate the decoder found.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/codec.h"
#include "engine/demux.h"
#include "engine/probe.h"
#include "framework/advanced.h"
#include "framework/class.h"
#include "framework/platform.h"
#include "framework/stream.h"
#include "tests/support/isolation.h"
#include "video/mpeg1/mpeg1.h"

namespace {

class MpegVideoStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    ctx_ = Context_Create(nullptr, nullptr);
    ASSERT_NE(ctx_, nullptr);
    for (const MetaEntry* block : {g_MemoryStreamClasses, g_StreamClasses, g_AdvancedClass, g_DemuxerClass,
                                   g_FlowClasses, g_CodecClasses, g_IdctCodecClass, g_Mpeg1Classes,
                                   g_MpegVideoStreamClass})
      Class_Register(ctx_, block, nullptr);
    std::ifstream f(testsupport::DataDir() + "/mpeg1/a.m1v", std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes_.size(), 40000u);
    input_ = Node_Create(ctx_, FOURCC("MEMS"));
    ASSERT_NE(input_, nullptr);
    auto* mem = reinterpret_cast<MemoryStream*>(input_);
    mem->Block = reinterpret_cast<const uint8_t*>(bytes_.data());
    mem->Size = bytes_.size();
    reader_ = Node_Create(ctx_, MPEG_VIDEO_STREAM_CLASS);
    codec_ = Node_Create(ctx_, MPEG1_DECODER_CLASS);
    ASSERT_TRUE(reader_ && codec_);
    ASSERT_EQ(Node_Set(reader_, FORMAT_INPUT, &input_, sizeof(input_)), ERR_NONE);
    ASSERT_EQ(d()->StreamCount, 1);
    ASSERT_EQ(Pin_Connect(reader_, FORMAT_STREAM_PIN, codec_, IDCT_CODEC_INPUT), ERR_NONE);
  }
  void TearDown() override {
    if (reader_) Node_Release(reader_);
    if (codec_) Node_Release(codec_);
    if (input_) Node_Release(input_);
    Context_Destroy(ctx_);
  }

  Demuxer* d() { return reinterpret_cast<Demuxer*>(reader_); }
  MpegVideoStream* r() { return reinterpret_cast<MpegVideoStream*>(reader_); }
  DemuxStream* stream() { return d()->Streams[0]; }
  // The byte rate the decoder knows for its input.
  void SetRate(int32_t rate) { reinterpret_cast<IdctCodec*>(codec_)->InFormat.ByteRate = rate; }

  // (file position, time) of every packet read; the queue is emptied.
  std::vector<std::pair<filepos_t, Tick>> ReadAll() {
    std::vector<std::pair<filepos_t, Tick>> packets;
    const QueueEntry* tail = nullptr;
    for (int round = 0; round < 100; ++round) {
      int32_t blocks = 0;
      (void)Demuxer_Fill(d(), 64, &blocks);
      FormatReader* reader = Format_Primary(d());
      const filepos_t position = reader->Position;
      const ErrorCode e = d()->ReadPacket(d(), reader);
      if (e == ERR_END_OF_FILE) break;
      if (e == ERR_NEED_MORE_DATA) continue;
      EXPECT_EQ(e, ERR_NONE);
      QueueEntry* last = stream()->QueueTail;
      if (last && (packets.empty() || last != tail)) packets.emplace_back(position, last->Time);
      tail = last;
    }
    Format_FlushStream(d(), stream());
    return packets;
  }

  Context* ctx_ = nullptr;
  std::string bytes_;
  Node* input_ = nullptr;
  Node* reader_ = nullptr;
  Node* codec_ = nullptr;
};

TEST_F(MpegVideoStreamTest, OneUnalignedStreamNamedByItsContent) {
  const PacketFormat& f = stream()->Format;
  EXPECT_EQ(f.Type, PACKET_VIDEO);
  EXPECT_EQ(f.Video.Pixel.Flags, PF_FOURCC | PF_UNALIGNED);
  EXPECT_EQ(f.Video.Pixel.FourCC, FOURCC("MPEG"));
  EXPECT_EQ(stream()->Fragmented, 1);
  EXPECT_EQ(d()->HeaderLimit, 0x20000);
  EXPECT_EQ(d()->NoThresholdWait, 1);
  EXPECT_EQ(Node_GetClassText(reader_, CTEXT_EXTENSIONS), std::u16string(u"m1v:V;m2v:V;m4v:V"));
  // The probe: an H.263 picture start, or a sequence header (MPEG-1/2 or
  // MPEG-4) before any other start code within 20 bytes.
  const char16_t* probe = Node_GetClassText(reader_, CTEXT_PROBE);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(Probe_Match(reinterpret_cast<const uint8_t*>(bytes_.data()), 64, probe), 70);
  const struct {
    std::vector<uint8_t> Head;
    int Rating;
  } cases[] = {
      {{0, 0, 0x80, 0x02}, 70},
      {{0, 0, 0x83, 0xFF}, 70},
      {{7, 7, 0, 0, 1, 0xB0, 1}, 70},
      {{0, 0, 1, 0xB8, 0, 0, 1, 0xB3}, 0},
      {{0, 0, 1, 0xB6, 0}, 0},
      {{0, 0, 0x84, 0x00}, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> head = c.Head;
    head.resize(32, 0x55);
    EXPECT_EQ(Probe_Match(head.data(), static_cast<int32_t>(head.size()), probe), c.Rating) << int(c.Head[3]);
  }
}

// Seeking by time needs the byte rate the decoder found: 10 s at
// 1 500 000 bits a second lands at byte 1 875 000, which is timed 10 s;
// the first block read where a seek landed carries its time, the others
// none.
TEST_F(MpegVideoStreamTest, SeeksByTheDecodersByteRate) {
  SetRate(0);
  EXPECT_EQ(Mpeg1_SeekStream(r(), 10 * TICKSPERSEC, -1, false), ERR_NOT_SUPPORTED);
  SetRate(187500);
  r()->SeekPos = 0;
  (void)Mpeg1_SeekStream(r(), 10 * TICKSPERSEC, -1, false);
  EXPECT_EQ(r()->SeekPos, 1875000);
  EXPECT_EQ(r()->SeekTime, 163840);
  (void)Mpeg1_SeekStream(r(), -1, 1875000, false);
  EXPECT_EQ(r()->SeekTime, 163840);

  std::vector<std::pair<filepos_t, Tick>> packets = ReadAll();
  EXPECT_TRUE(packets.empty());  // past the end of this file

  ASSERT_EQ(Mpeg1_SeekStream(r(), -1, 40000, false), ERR_NONE);
  packets = ReadAll();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0].first, 40000);
  EXPECT_EQ(packets[0].second, 3495);  // 40000 x 16384 / 187500
  for (size_t i = 1; i < packets.size(); ++i) EXPECT_EQ(packets[i].second, TICK_NOT_SET);

  ASSERT_EQ(Mpeg1_SeekStream(r(), 0, -1, false), ERR_NONE);
  packets = ReadAll();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0].first, 0);
  EXPECT_EQ(packets[0].second, 0);
}

}  // namespace
