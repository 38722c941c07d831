// Frame-buffer geometry and the down-scaling rules of the IDCT engine.
#include <gtest/gtest.h>

#include "video/idct/geometry.h"

namespace {

TEST(IdctGeometryTest, SizesOfCommonFormats) {
  struct Case {
    int W, H, Xs, Ys, Shift;
    bool Transposed;
    int S, Rows;
    int64_t Luma, Bytes;
  } cases[] = {
      {176, 144, 1, 1, 0, false, 240, 208, 49920, 75840},  // QCIF 4:2:0
      {176, 144, 1, 1, 0, true, 208, 240, 49920, 75840 - 8 * (120 - 104)},
      {176, 144, 1, 1, 1, false, 152, 136, 20672, 20672 + 2 * (5168 + 4 * 76)},
      {177, 145, 1, 1, 0, false, 256, 224, 57344, 57344 + 2 * (14336 + 4 * 128)},  // aligned up to 16
      {64, 64, 0, 0, 0, false, 128, 128, 16384, 16384 + 2 * 16384},                  // 4:4:4: no chroma slack
      {0, 144, 1, 1, 0, false, 0, 0, 0, 0},                                           // no size: no memory
  };
  for (const Case& c : cases) {
    IdctGeometry g;
    ASSERT_EQ(SoftIdct_Geometry(c.W, c.H, c.Xs, c.Ys, c.Shift, c.Transposed, &g), ERR_NONE) << c.W << "x" << c.H;
    EXPECT_EQ(g.Stride, c.S) << c.W << "x" << c.H;
    EXPECT_EQ(g.Height, c.Rows);
    EXPECT_EQ(g.LumaBytes, c.Luma);
    EXPECT_EQ(g.BufferBytes, c.Bytes);
  }
}

TEST(IdctGeometryTest, PicturesOverTheCapsAreRefusedWithoutOverflow) {
  struct Case {
    int W, H;
    ErrorCode Want;
  } cases[] = {
      {65535, 65535, ERR_NOT_SUPPORTED},  // 32-bit products would wrap to a small buffer
      {16385, 16, ERR_NOT_SUPPORTED},
      {16, 16385, ERR_NOT_SUPPORTED},
      {16384, 16384, ERR_NOT_SUPPORTED},  // over 2^28 bytes per buffer
      {-16, 16, ERR_NOT_SUPPORTED},
      {12000, 12000, ERR_NONE},
      {16384, 1024, ERR_NONE},
  };
  for (const Case& c : cases) {
    IdctGeometry g{1, 1, 1, 1};
    EXPECT_EQ(SoftIdct_Geometry(c.W, c.H, 1, 1, 0, false, &g), c.Want) << c.W << "x" << c.H;
    if (c.Want == ERR_NONE) {
      EXPECT_LE(g.BufferBytes, IDCT_MAX_BUFFER_BYTES);
      EXPECT_GE(g.LumaBytes, int64_t{c.W} * c.H);
    } else {
      EXPECT_EQ(g.BufferBytes, 0);
    }
  }
}

TEST(IdctGeometryTest, DownScalingRules) {
  // Width alignment: 1272 -> 1280 >> 3 = 160 keeps Shift 2; 1288 -> 1296 >> 3
  // = 162 drops to 1.
  EXPECT_EQ(SoftIdct_AlignShift(1272, 1, 2), 2);
  EXPECT_EQ(SoftIdct_AlignShift(1288, 1, 2), 1);
  EXPECT_EQ(SoftIdct_AlignShift(48, 1, 2), 1);
  EXPECT_EQ(SoftIdct_AlignShift(1288, 1, 0), 0);
  EXPECT_EQ(SoftIdct_AlignShift(0, 1, 2), 2);

  // A 2048 x 1536 picture on a 240 x 320 screen with less than 6,291,456
  // bytes free gets Shift 2 (512 x 384); with enough memory it keeps the
  // player's Shift.
  const int64_t pixels = 2048 * 1536, screen = 240 * 320;
  EXPECT_EQ(SoftIdct_AutoShift(pixels, 6291455, screen, 0), 2);
  EXPECT_EQ(SoftIdct_AutoShift(pixels, 6291456, screen, 0), 0);
  EXPECT_EQ(SoftIdct_AutoShift(pixels, 0, pixels / 4, 0), 1);
  EXPECT_EQ(SoftIdct_AutoShift(pixels, 0, screen, 2), 2);
  EXPECT_EQ(SoftIdct_AutoShift(0x100000 - 1, 0, 1, 0), 0);
}

}  // namespace
