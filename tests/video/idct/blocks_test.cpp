// Block reconstruction through the engine's members: where each block of a
// macroblock lands (normal and transposed buffers), macroblocks and blocks
// outside the picture writing nothing, inter prediction against the
// per-sample formulas with the borders extended, out-of-bounds vectors
// predicting nothing, skipped-macroblock copies, and the half-size vector
// decoding.
#include <gtest/gtest.h>

#include "tests/video/idct/kernel_check.h"
#include "tests/video/idct/soft_idct_fixture.h"

namespace idct_test {
namespace {

class BlocksTest : public SoftIdctTest {
 protected:
  // A QCIF engine with reference 1 painted and frame 0 started into buffer
  // 0 from it (forward), or from 1 and 2 (bidirectional).
  void Start(bool bidirectional = false) {
    Make();
    ASSERT_EQ(Configure(176, 144, 3), 3);
    for (int i = 1; i < 3; ++i) Paint(i, [i](int x, int y) { return (x * 3 + y * 5 + i * 60) & 0xff; });
    Paint(0, [](int, int) { return 7; }, 7);
    ASSERT_EQ(m().FrameStart(idct(), 0, nullptr, 0, 1, bidirectional ? 2 : -1, 0, 0), ERR_NONE);
  }
  void IntraMacroblock(int x, int y, int first = 10) {
    m().MbStart(idct(), x, y);
    for (int b = 0; b < 6; ++b) {
      Dc(block_, first + 10 * b);
      m().IntraBlock(idct(), block_, 1, 0);
    }
  }
  alignas(16) int16_t block_[128];
};

TEST_F(BlocksTest, BlocksOfAMacroblockLandWhereTheLayoutPutsThem) {
  Start();
  IntraMacroblock(0, 0);
  const uint8_t* base = e()->Buf[0].Base;
  // QCIF: S = 240, luma at 32 x 240 + 32, Y1 8 further, Y2 8 rows down,
  // U at L + 1,920 + 16.
  const struct {
    int64_t Offset;
    uint8_t Value;
  } at[] = {{7712, 10}, {7712 + 7, 10}, {7712 + 8, 20}, {7712 + 1920, 30}, {7712 + 1928, 40},
            {7712 + 7 * 240 + 15, 20}, {51856, 50}, {51856 + 12480, 60}, {7712 + 16 * 240, 7}, {7712 + 16, 7}};
  for (const auto& a : at) EXPECT_EQ(base[a.Offset], a.Value) << "offset " << a.Offset;

  // Transposed buffers: Y1 lies 8 rows below Y0, Y2 8 columns right.
  e()->IdctSwap = 1;
  PacketFormat turned = e()->Out;
  turned.Video.Direction ^= DIR_SWAPXY;
  std::swap(turned.Video.Width, turned.Video.Height);
  ASSERT_EQ(Node_Set(node_, IDCT_OUTPUT | PARAM_PIN_FORMAT, &turned, sizeof(turned)), ERR_NONE);
  ASSERT_EQ(m().FrameStart(idct(), 1, nullptr, 0, -1, -1, 0, 0), ERR_NONE);
  IntraMacroblock(1, 0);  // column 1: rows 16..31 of the turned buffer
  const int s = e()->S;   // 208
  auto turnedLuma = [&](int col, int row) { return e()->Buf[0].Base[(32 + row) * s + 32 + col]; };
  EXPECT_EQ(turnedLuma(0, 16), 10);
  EXPECT_EQ(turnedLuma(0, 24), 20);
  EXPECT_EQ(turnedLuma(8, 16), 30);
  EXPECT_EQ(turnedLuma(8, 24), 40);
}

// An intra block of length 1 gives what its transform gives: DC terms
// whose x 8 wraps in int16 and beyond the sample range included, and
// blocks that pass length 1 with other coefficients set.
TEST_F(BlocksTest, IntraBlocksOfLengthOneGiveTheirTransformsSamples) {
  Start();
  const struct {
    int16_t Dc;
    int Other;  // index of a further coefficient (value 40), 0: none
  } cases[] = {{0, 0},    {8, 0},     {-8, 0},  {7, 0},     {1000, 0},  {2047, 0},  {2048, 0}, {4095, 0},
               {4096, 0}, {-4097, 0}, {-300, 0}, {32767, 0}, {-32768, 0}, {800, 8}, {800, 1},  {800, 63}};
  for (const auto& c : cases) {
    alignas(16) int16_t block[128] = {}, copy[128] = {};
    block[0] = c.Dc;
    if (c.Other) block[c.Other] = 40;
    std::memcpy(copy, block, sizeof(block));
    alignas(16) uint8_t want[64];
    e()->K.Reduced8(copy, want, 8, nullptr);
    m().MbStart(idct(), 0, 0);
    m().IntraBlock(idct(), block, 1, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(Luma(0, x, y), want[8 * y + x]) << c.Dc << " " << c.Other << " " << x << "," << y;
  }
}

TEST_F(BlocksTest, MacroblocksOutsideThePictureWriteNothing) {
  Start();
  const std::vector<uint8_t> before = Bytes(0);
  const PackedMv zero[6] = {};
  const struct {
    int X, Y;
  } outside[] = {{11, 0}, {0, 9}, {-1, 0}, {0, -1}, {1 << 20, 3}, {3, 0x7fffffff}};
  for (const auto& o : outside) {
    IntraMacroblock(o.X, o.Y);
    m().MbStart(idct(), o.X, o.Y);
    m().MbMotion(idct(), zero, nullptr);
    for (int b = 0; b < 6; ++b) {
      Dc(block_, 200);
      m().InterBlock(idct(), block_, 1);
    }
    m().MbCopy(idct(), o.X, o.Y, 0);
    EXPECT_EQ(Bytes(0), before) << "macroblock " << o.X << "," << o.Y;
  }
  // Blocks beyond the sixth of a macroblock write nothing either.
  IntraMacroblock(10, 8);
  const std::vector<uint8_t> done = Bytes(0);
  Dc(block_, 3);
  m().IntraBlock(idct(), block_, 1, 0);
  EXPECT_EQ(Bytes(0), done);
  EXPECT_EQ(Luma(0, 175, 143), 10 + 30);
}

TEST_F(BlocksTest, InterBlocksPredictByTheFormulasAndSkipVectorsOutOfBounds) {
  for (int rounding = 0; rounding < 2; ++rounding) {
    Start();
    ASSERT_EQ(Node_SetInt(node_, IDCT_ROUNDING, rounding), ERR_NONE);
    ASSERT_EQ(m().FrameStart(idct(), 0, nullptr, 0, 1, -1, 0, 0), ERR_NONE);
    // Macroblock (0, 0) from 5.5 samples left and 3.5 above the picture:
    // the border repeats the edge samples.
    const PackedMv mv[6] = {Mv(-11, -7), Mv(-11, -7), Mv(-11, -7), Mv(-11, -7), Mv(3, 1), Mv(0, 0)};
    m().MbStart(idct(), 0, 0);
    m().MbMotion(idct(), mv, nullptr);
    for (int b = 0; b < 6; ++b) m().InterBlock(idct(), block_, 0);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        // The reference sample (x', y') clamped into the picture.
        auto ref = [&](int rx, int ry) {
          rx = std::clamp(rx, 0, 175);
          ry = std::clamp(ry, 0, 143);
          return (rx * 3 + ry * 5 + 60) & 0xff;
        };
        const int sx = x - 6, sy = y - 4;  // -11 >> 1, -7 >> 1
        const uint8_t cell[2 * 2] = {static_cast<uint8_t>(ref(sx, sy)), static_cast<uint8_t>(ref(sx + 1, sy)),
                                     static_cast<uint8_t>(ref(sx, sy + 1)), static_cast<uint8_t>(ref(sx + 1, sy + 1))};
        ASSERT_EQ(Luma(0, x, y), idctcheck::HalfSample(cell, 2, 3, rounding)) << x << "," << y << " rounding " << rounding;
      }
    }
    // A vector 40 lines above the picture is refused: the picture keeps
    // what it had, also when a residual is added.
    const std::vector<uint8_t> before = Bytes(0);
    const PackedMv far[6] = {Mv(0, -112), Mv(0, -112), Mv(0, -112), Mv(0, -112), Mv(0, -2000), Mv(0, -2000)};
    m().MbStart(idct(), 2, 0);
    m().MbMotion(idct(), far, nullptr);
    for (int b = 0; b < 6; ++b) m().InterBlock(idct(), block_, 0);
    EXPECT_EQ(Bytes(0), before);
  }
}

TEST_F(BlocksTest, BidirectionalBlocksAverageAndNeedTheBackwardSource) {
  Start(true);
  const PackedMv fwd[6] = {}, bwd[6] = {};
  m().MbStart(idct(), 1, 1);
  m().MbMotion(idct(), fwd, bwd);
  for (int b = 0; b < 6; ++b) m().InterBlock(idct(), block_, 0);
  for (int y = 16; y < 32; y += 3)
    for (int x = 16; x < 32; x += 3) EXPECT_EQ(Luma(0, x, y), (Luma(1, x, y) + Luma(2, x, y) + 1) >> 1);
  // A valid forward and an out-of-bounds backward vector without residual
  // leave the picture unchanged.
  const std::vector<uint8_t> before = Bytes(0);
  const PackedMv away[6] = {Mv(0, 4000), Mv(0, 4000), Mv(0, 4000), Mv(0, 4000), Mv(0, 2000), Mv(0, 2000)};
  m().MbStart(idct(), 2, 2);
  m().MbMotion(idct(), fwd, away);
  for (int b = 0; b < 6; ++b) m().InterBlock(idct(), block_, 0);
  EXPECT_EQ(Bytes(0), before);
}

TEST_F(BlocksTest, SkippedMacroblocksCopyTheirReference) {
  Start(true);
  m().MbCopy(idct(), 3, 2, 1);
  for (int y = 32; y < 48; ++y)
    for (int x = 48; x < 64; ++x) ASSERT_EQ(Luma(0, x, y), Luma(2, x, y));
  EXPECT_EQ(Luma(0, 47, 32), 7);
  const uint8_t* u0 = e()->Buf[0].Base + e()->LumaBytes;
  const uint8_t* u2 = e()->Buf[2].Base + e()->LumaBytes;
  const int64_t cs = e()->S / 2, at = (16 + 16) * cs + 16 + 24;
  EXPECT_EQ(u0[at], u2[at]);
  // Without the reference nothing is copied.
  ASSERT_EQ(m().FrameStart(idct(), 1, nullptr, 0, -1, -1, 0, 0), ERR_NONE);
  const std::vector<uint8_t> before = Bytes(0);
  m().MbCopy(idct(), 4, 2, 0);
  EXPECT_EQ(Bytes(0), before);
}

// At half size a vector (3, 5) in half samples reads row 1, column 0 of
// the reduced reference with the reduced-size kernel 3 + 4 x 1 = 7.
const uint8_t* g_src;
void RecordSource(const uint8_t* src, uint8_t*, int, int) { g_src = src; }

TEST_F(BlocksTest, HalfSizeVectorsAddressQuarterSamplesOfTheReducedPicture) {
  Make();
  ASSERT_EQ(Configure(176, 144, 2), 2);
  ASSERT_EQ(Node_SetInt(node_, IDCT_SHIFT, 1), ERR_NONE);
  ASSERT_EQ(e()->Shift, 1);
  e()->K.Scaled[0][7] = RecordSource;
  ASSERT_EQ(m().FrameStart(idct(), 1, nullptr, 0, 1, -1, 0, 0), ERR_NONE);
  const PackedMv mv[6] = {Mv(3, 5)};
  m().MbStart(idct(), 1, 1);
  m().MbMotion(idct(), mv, nullptr);
  g_src = nullptr;
  m().InterBlock(idct(), block_, 0);
  const int s = e()->S;  // 152
  EXPECT_EQ(g_src, e()->Buf[1].Base + (32 + 8 + 1) * s + 32 + 8);
}

}  // namespace
}  // namespace idct_test
