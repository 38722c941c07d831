// MVES on the MPEG-1 fixture: one unaligned video stream named by its
// content, the probe, blocks timed at the start and where a seek landed,
// and seeks by the byte rate the decoder found.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/graph/codec.h"
#include "engine/demux/demux.h"
#include "engine/graph/probe.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "tests/support/es_reader_fixture.h"
#include "tests/support/isolation.h"
#include "video/mpeg1/mpeg1.h"

namespace {

class MpegVideoStreamTest : public testsupport::EsReaderTest {
 protected:
  void SetUp() override {
    std::ifstream f(testsupport::DataDir() + "/mpeg1/a.m1v", std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 40000u);
    Open({g_IdctCodecClass, g_Mpeg1Classes, g_MpegVideoStreamClass}, std::move(bytes), MPEG_VIDEO_STREAM_CLASS,
         MPEG1_DECODER_CLASS, IDCT_CODEC_INPUT);
  }

  MpegVideoStream* r() { return reinterpret_cast<MpegVideoStream*>(reader_); }
  // The byte rate the decoder knows for its input.
  void SetRate(int32_t rate) { reinterpret_cast<IdctCodec*>(codec_)->InFormat.ByteRate = rate; }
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
