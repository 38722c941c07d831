// The test-only IDCT back end over libavcodec's AVDCT: a block decoded
// through it directly and through the software IDCT engine gives the same
// bytes, and stays within one of the engine's own transform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "devsupport/avdct_idct.h"
#include "tests/video/idct/soft_idct_fixture.h"

namespace idct_test {
namespace {

class AvDctTest : public SoftIdctTest {
 protected:
  void SetUp() override { ASSERT_TRUE(testsupport::AvDct_Available()); }
};

TEST_F(AvDctTest, OneBlockDecodesTheSameBothWays) {
  alignas(16) int16_t coeffs[128] = {};
  const struct {
    int Index, Value;
  } terms[] = {{0, 620}, {1, -85}, {8, 44}, {2, 17}, {9, -23}, {16, 9}, {3, -6}, {24, 5}, {10, 3}, {63, -2}};
  for (const auto& t : terms) coeffs[t.Index] = static_cast<int16_t>(t.Value);

  alignas(16) int16_t a[128], b[128];
  uint8_t direct[64], own[64];
  std::memcpy(a, coeffs, sizeof(a));
  testsupport::AvDct_Full8(a, direct, 8, nullptr);
  std::memcpy(b, coeffs, sizeof(b));
  InvDct_Full8(b, own, 8, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_LE(std::abs(direct[i] - own[i]), 1) << i;

  // The engine with the back end in its kernel table: block Y0 of an intra
  // macroblock, and a DC-only inter residual on a flat prediction.
  Make();
  ASSERT_EQ(Configure(32, 32, 2), 2);
  testsupport::AvDct_InstallKernels(&e()->K);
  ASSERT_EQ(m().FrameStart(idct(), 0, nullptr, 0, -1, -1, 0, 0), ERR_NONE);
  m().MbStart(idct(), 0, 0);
  std::memcpy(a, coeffs, sizeof(a));
  m().IntraBlock(idct(), a, 64, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(Luma(0, x, y), direct[8 * y + x]) << x << "," << y;

  Paint(0, [](int, int) { return 90; });
  ASSERT_EQ(m().FrameStart(idct(), 1, nullptr, 1, 0, -1, 1, 0), ERR_NONE);
  const PackedMv zero[6] = {};
  m().MbStart(idct(), 1, 1);
  m().MbMotion(idct(), zero, nullptr);
  alignas(16) int16_t dc[128] = {};
  dc[0] = 4;  // the simple IDCT rounds this DC down to 0, (4 + 4) >> 3 would give 1
  uint8_t flat[64], want[64];
  std::memset(flat, 90, sizeof(flat));
  alignas(16) int16_t c[128] = {};
  c[0] = 4;
  testsupport::AvDct_Full8(c, want, 8, flat);
  m().InterBlock(idct(), dc, 1);
  EXPECT_EQ(want[0], 90);
  EXPECT_EQ(Luma(1, 16, 16), want[0]);
}

}  // namespace
}  // namespace idct_test
