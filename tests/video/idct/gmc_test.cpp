// Global motion compensation: whole macroblocks against the warp written
// out per sample here (translation and affine, every accuracy and both
// roundings, the chroma blocks starting where their own plane says), the
// half-sample shortcut of the translation, the rounder at accuracy 1, and
// the identity reproducing the reference.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/video/idct/soft_idct_fixture.h"

namespace idct_test {
namespace {

class GmcTest : public SoftIdctTest {
 protected:
  void Start(int rounding, int (*fn)(int, int)) {
    Make(SOFT_IDCT_ASP_CLASS);
    ASSERT_EQ(Configure(176, 144, 2, PF_YUV420, IDCT_MODE_GMC), 2);
    ASSERT_EQ(Node_SetInt(node_, IDCT_ROUNDING, rounding), ERR_NONE);
    Paint(1, fn);
    // Chroma: its own pattern.
    const int cs = e()->S / 2;
    uint8_t* u = e()->Buf[1].Base + e()->LumaBytes;
    for (int y = 0; y < 72; ++y)
      for (int x = 0; x < 88; ++x) {
        u[(16 + y) * cs + 16 + x] = static_cast<uint8_t>(x * 5 + y * 2);
        u[e()->LumaBytes / 4 + (16 + y) * cs + 16 + x] = static_cast<uint8_t>(200 - x - y);
      }
    ASSERT_EQ(m().FrameStart(idct(), 1, nullptr, 0, 1, -1, 0, 0), ERR_NONE);
  }
  // The six blocks of macroblock (mbx, mby) warped, without residual.
  void Warp(const GmcParams& p, int mbx, int mby) {
    m().SetupGmc(idct(), &p);
    m().MbStart(idct(), mbx, mby);
    m().MbGmc(idct(), mbx, mby);
    for (int b = 0; b < 6; ++b) m().InterBlockMc(idct(), block_, 0);
  }
  alignas(16) int16_t block_[128] = {};
};

// The warp of one sample at 16.16 position (u, v) of a plane whose coded
// size is w x h, origin at plane (border bw, bh) of pitch.
int WarpRef(const uint8_t* plane, int pitch, int w, int h, int64_t u, int64_t v, bool affine, int accuracy,
            int rounding) {
  const int rounder = rounding ? 128 - (256 >> (2 * accuracy)) : 128;
  int mask = 15;
  if (affine) {
    mask = 15 - (15 >> accuracy);
    u = std::clamp<int64_t>(u, 0, int64_t{w} << 16);
    v = std::clamp<int64_t>(v, 0, int64_t{h} << 16);
  }
  const int64_t ix = u >> 16, iy = v >> 16;
  const int fx = static_cast<int>((u >> 12) & mask), fy = static_cast<int>((v >> 12) & mask);
  const uint8_t* s = plane + iy * pitch + ix;
  return ((16 - fy) * ((16 - fx) * s[0] + fx * s[1]) + fy * ((16 - fx) * s[pitch] + fx * s[pitch + 1]) + rounder) >> 8;
}

TEST_F(GmcTest, MacroblocksFollowTheWarpInBothPlanes) {
  const struct {
    GmcParams P;
    int Mbx, Mby;
  } cases[] = {
      // Affine: a slight rotation and zoom, each accuracy.
      {{2, 1, 0x53000, 0x21000, 0x2A800, 0x10800, 0x10400, 0x0800, -0x0600, 0xFC00}, 3, 2},
      {{3, 2, 0x53000, 0x21000, 0x2A800, 0x10800, 0x10400, 0x0800, -0x0600, 0xFC00}, 5, 4},
      {{2, 3, -0x8A000, 0x21000, -0x44000, 0x10800, 0x0F000, -0x1000, 0x0900, 0x11000}, 0, 0},
      {{2, 4, 0x5B000, 0x71000, 0x2D800, 0x38800, 0x11000, 0x0300, 0x0200, 0x0F800}, 10, 8},
      // Translation: quarter, sixteenth and half positions, clamped at the
      // left and top edges.
      {{1, 2, 0x24000, 0x13000, 0x12000, 0x09800, 0x10000, 0, 0, 0x10000}, 4, 3},
      {{1, 4, -0x171000, -0x17F000, -0xB8800, -0xBF800, 0x10000, 0, 0, 0x10000}, 0, 0},
      {{1, 2, 0x18000, 0x8000, 0xC000, 0x4000, 0x10000, 0, 0, 0x10000}, 9, 7},
  };
  for (int rounding = 0; rounding < 2; ++rounding) {
    for (const auto& c : cases) {
      Start(rounding, [](int x, int y) { return (x * 9 + y * 4 + ((x * y) & 31)) & 0xff; });
      Warp(c.P, c.Mbx, c.Mby);
      const bool affine = c.P.Points > 1;
      const int s = e()->S, cs = s / 2;
      const uint8_t* ref = e()->Buf[1].Base;
      const uint8_t* out = e()->Buf[0].Base;
      for (int plane = 0; plane < 3; ++plane) {
        const int n = plane ? 8 : 16, pitch = plane ? cs : s, border = plane ? 16 : 32;
        const int64_t base = plane == 0 ? 0 : e()->LumaBytes + (plane - 1) * (e()->LumaBytes / 4);
        const int64_t u0 = plane ? c.P.ChromaX : c.P.LumaX, v0 = plane ? c.P.ChromaY : c.P.LumaY;
        for (int py = 0; py < n; ++py) {
          for (int px = 0; px < n; ++px) {
            const int gx = n * c.Mbx + px, gy = n * c.Mby + py;
            int64_t u = u0 + int64_t{c.P.M00} * gx + int64_t{c.P.M01} * gy;
            int64_t v = v0 + int64_t{c.P.M10} * gx + int64_t{c.P.M11} * gy;
            if (!affine) {
              // The block start clamped, its samples at fixed offsets.
              const int bx = px & ~7, by = py & ~7;
              int64_t su = u0 + (int64_t{n * c.Mbx + bx} << 16), sv = v0 + (int64_t{n * c.Mby + by} << 16);
              su = std::clamp<int64_t>(su, -0x100000, int64_t{pitch - 2 * border} << 16);
              sv = std::clamp<int64_t>(sv, -0x100000, int64_t{(plane ? e()->H / 2 : e()->H) - 2 * border} << 16);
              u = su + (int64_t{px - bx} << 16);
              v = sv + (int64_t{py - by} << 16);
            }
            const uint8_t* origin = ref + base + int64_t{border} * pitch + border;
            const int want = WarpRef(origin, pitch, pitch - 2 * border, (plane ? e()->H / 2 : e()->H) - 2 * border, u,
                                     v, affine, c.P.Accuracy, rounding);
            const int got = out[base + int64_t{border + gy} * pitch + border + gx];
            ASSERT_EQ(got, want) << "plane " << plane << " sample " << px << "," << py << " mb " << c.Mbx << ","
                                 << c.Mby << " points " << c.P.Points << " rounding " << rounding;
          }
        }
      }
    }
  }
}

TEST_F(GmcTest, CharacteristicCases) {
  // Translation by half a sample with Rounding 1: (a + b) >> 1.
  Start(1, [](int x, int) { return x * 3; });
  Warp({1, 3, 0x8000, 0, 0, 0, 0x10000, 0, 0, 0x10000}, 2, 1);
  EXPECT_EQ(Luma(0, 32, 16), (96 + 99) >> 1);
  EXPECT_EQ(Luma(0, 47, 31), (141 + 144) >> 1);
  // Affine, accuracy 1: fractions 0 or 8; a = 0, b = 1 at fx = 8 gives 0
  // with the rounder 64 (Rounding 1) and 1 with 128 (Rounding 0).
  for (int rounding = 0; rounding < 2; ++rounding) {
    Start(rounding, [](int x, int) { return x & 1; });
    Warp({2, 1, 0x8000, 0, 0, 0, 0x10000, 0, 0, 0x10000}, 1, 1);
    EXPECT_EQ(Luma(0, 16, 16), rounding ? 0 : 1);
  }
  // The identity with zero offsets gives the reference back, both ways.
  for (int points : {1, 2}) {
    Start(0, [](int x, int y) { return (x * 11 + y * 7) & 0xff; });
    Warp({points, 4, 0, 0, 0, 0, 0x10000, 0, 0, 0x10000}, 4, 5);
    for (int y = 80; y < 96; ++y)
      for (int x = 64; x < 80; ++x) ASSERT_EQ(Luma(0, x, y), Luma(1, x, y)) << points;
  }
  // Without a forward reference nothing is warped.
  Start(0, [](int, int) { return 9; });
  ASSERT_EQ(m().FrameStart(idct(), 2, nullptr, 0, -1, -1, 0, 0), ERR_NONE);
  const std::vector<uint8_t> before = Bytes(0);
  Warp({2, 4, 0, 0, 0, 0, 0x10000, 0, 0, 0x10000}, 0, 0);
  EXPECT_EQ(Bytes(0), before);
}

}  // namespace
}  // namespace idct_test
