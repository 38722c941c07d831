// The raw H.264 reader: its one stream, the blocks handed on as packets
// (timed only at the start and where a seek landed) and the seek
// arithmetic, with and without a byte rate known downstream.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/graph/codec.h"
#include "engine/demux/demux.h"
#include "engine/graph/probe.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "h264/avc_node.h"
#include "tests/h264/avc_test_support.h"
#include "tests/support/es_reader_fixture.h"

namespace {

class AvcStreamTest : public testsupport::EsReaderTest {
 protected:
  void SetUp() override {
    Open({g_AvcClasses}, avctest::Fixture("node/s.264"), AVC_STREAM_CLASS, AVC_DECODER_CLASS, CODEC_INPUT);
  }

  AvcStream* r() { return reinterpret_cast<AvcStream*>(reader_); }
  // The byte rate the codec knows for its input.
  void SetRate(int32_t rate) { reinterpret_cast<Codec*>(codec_)->InFormat.ByteRate = rate; }
};

TEST_F(AvcStreamTest, OneUnframedVideoStream) {
  const PacketFormat& f = stream()->Format;
  EXPECT_EQ(f.Type, PACKET_VIDEO);
  EXPECT_EQ(f.Video.Pixel.Flags, PF_FOURCC | PF_UNALIGNED);
  EXPECT_EQ(f.Video.Pixel.FourCC, FOURCC("H264"));
  EXPECT_EQ(stream()->Fragmented, 1);
  EXPECT_EQ(d()->ReadAheadThreshold, 0x20000);
  EXPECT_EQ(d()->NoThresholdWait, 1);
  // The probe: a start code, then an SPS or an access unit delimiter.
  const char16_t* probe = Node_GetClassText(reader_, CTEXT_PROBE);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(Probe_Match(reinterpret_cast<const uint8_t*>(bytes_.data()), 64, probe), 70);
  for (const char* head : {"\0\0\0\1\x27", "\0\0\0\1\x09"})
    EXPECT_EQ(Probe_Match(reinterpret_cast<const uint8_t*>(head), 5, probe), 70);
  for (const char* head : {"\0\0\0\1\x65", "\0\0\1\x67\0"})
    EXPECT_EQ(Probe_Match(reinterpret_cast<const uint8_t*>(head), 5, probe), 0);
}

// Blocks go on whole; the one at the start is timed 0, the one where a
// seek landed its seek time, every other one is untimed.
TEST_F(AvcStreamTest, BlocksAreTimedAtTheStartAndWhereASeekLanded) {
  std::vector<std::pair<filepos_t, Tick>> packets = ReadAll();
  ASSERT_GE(packets.size(), 2u);  // the file spans more than one block
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].second, i == 0 ? 0 : TICK_NOT_SET);
    if (i == 0) {
      EXPECT_EQ(packets[i].first, 0);
    } else {
      EXPECT_GT(packets[i].first, packets[i - 1].first);
    }
  }

  ASSERT_EQ(Avc_SeekStream(r(), -1, 1000, false), ERR_NONE);
  packets = ReadAll();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0].first, 1000);
  EXPECT_EQ(packets[0].second, 1);  // no byte rate: timed, but neither 0 nor untimed
  for (size_t i = 1; i < packets.size(); ++i) EXPECT_EQ(packets[i].second, TICK_NOT_SET);
}

TEST_F(AvcStreamTest, SeekArithmeticInSixtyFourBits) {
  struct Case {
    int32_t Rate;
    Tick Time;
    filepos_t Position;
    ErrorCode Result;  // ERR_NONE: the landing is checked
    filepos_t SeekPos;
    Tick SeekTime;
  };
  const Case cases[] = {
      {0, 0, 1000, ERR_NONE, 1000, 1},
      {20000, 0, 1000, ERR_NONE, 1000, 819},  // 1000 x 16384 / 20000
      {0, 0, -1, ERR_NONE, 0, 0},
      {0, -5, -1, ERR_NONE, 0, -5},
      {0, 5000, -1, ERR_NOT_SUPPORTED, 0, 0},
      {20000, 16384, -1, ERR_NONE, 20000, 16384},
      {20000, 1000, -1, ERR_NONE, 1220, 1000},  // 1000 x 20000 / 16384, truncated
      // Products beyond 32 bits: a position far into a long file, a long
      // time at a high rate.
      {1000000, 0, int64_t{3} << 32, ERR_NONE, int64_t{3} << 32, 211106232},
      {INT32_MAX, INT32_MAX, -1, ERR_NONE, int64_t{INT32_MAX} * INT32_MAX / 16384, INT32_MAX},
      {1, 0, int64_t{1} << 40, ERR_NONE, int64_t{1} << 40, INT32_MAX},  // beyond the tick range: held at its end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " " << c.Time << " " << c.Position);
    SetRate(c.Rate);
    r()->SeekPos = 77;
    r()->SeekTime = 77;
    const ErrorCode e = Avc_SeekStream(r(), c.Time, c.Position, false);
    if (c.Result != ERR_NONE) {
      EXPECT_EQ(e, c.Result);
      continue;
    }
    EXPECT_EQ(r()->SeekPos, c.SeekPos);
    EXPECT_EQ(r()->SeekTime, c.SeekTime);
  }
}

}  // namespace
