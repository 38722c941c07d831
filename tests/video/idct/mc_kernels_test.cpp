// Values of the motion-compensation kernels at characteristic inputs (the
// kernel-check harness compares every slot with the formulas on random
// data; these pin the rounding cases and what a kernel may read).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "video/idct/kernels.h"

namespace {

constexpr int kPitch = 16;

struct Plane {
  alignas(8) uint8_t Bytes[12 * kPitch] = {};
  // a at (0,0), b at (1,0), c at (0,1), d at (1,1) of every 2x2 cell.
  void Cells(int a, int b, int c, int d) {
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < kPitch; ++x)
        Bytes[y * kPitch + x] = static_cast<uint8_t>(y % 2 ? (x % 2 ? d : c) : (x % 2 ? b : a));
  }
};

IdctKernels Kernels() {
  IdctKernels k;
  Idct_SelectKernels(&k, 0);
  return k;
}

TEST(McKernelsTest, RoundingOfHalfAndQuarterSamplePositions) {
  const IdctKernels k = Kernels();
  struct Case {
    const char* Name;
    McKernel Fn;
    int A, B, C, D;
    uint8_t Want;  // top-left output sample
  } cases[] = {
      {"H rounding 0", k.Put[1], 0, 1, 0, 1, 1},      {"H rounding 1", k.Put[5], 0, 1, 0, 1, 0},
      {"HV rounding 0", k.Put[3], 0, 0, 0, 2, 1},     {"HV rounding 1", k.Put[7], 0, 0, 0, 2, 0},
      {"V rounding 0", k.Put[2], 0, 0, 1, 1, 1},      {"V rounding 1", k.Put[6], 0, 0, 1, 1, 0},
      {"all 255 HV", k.Put[7], 255, 255, 255, 255, 255},
      {"reduced (1,1) rounding 0", k.Scaled[0][5], 0, 0, 0, 8, 1},
      {"reduced (1,1) rounding 1", k.Scaled[1][5], 0, 0, 0, 8, 0},
      {"reduced (0,1) rounding 0", k.Scaled[0][4], 4, 4, 0, 0, 3},  // (3 x 4 + 0 + 2) >> 2
  };
  for (const Case& c : cases) {
    Plane p;
    p.Cells(c.A, c.B, c.C, c.D);
    alignas(8) uint8_t dst[16 * kPitch] = {};
    c.Fn(p.Bytes, dst, kPitch, kPitch);
    EXPECT_EQ(dst[0], c.Want) << c.Name;
  }
  // Average: dst 0, a = 0, b = 1 -> (0 + 1 + 1) >> 1.
  Plane p;
  p.Cells(0, 1, 0, 1);
  alignas(8) uint8_t work[64] = {};
  k.Avg[1](p.Bytes, work, kPitch);
  EXPECT_EQ(work[0], 1);
}

TEST(McKernelsTest, KernelsReadOnlyTheSamplesTheirPositionNeeds) {
  // Poisoning everything outside the W (+1) x H (+1) source area changes no
  // output: V reads nine rows, H nine columns, HV both, the copy neither.
  const IdctKernels k = Kernels();
  const struct {
    int Entry, Cols, Rows;
  } cases[] = {{0, 8, 8}, {1, 9, 8}, {2, 8, 9}, {3, 9, 9}, {5, 9, 8}, {6, 8, 9}, {7, 9, 9}};
  for (const auto& c : cases) {
    std::vector<uint8_t> clean(12 * kPitch), poisoned;
    for (size_t i = 0; i < clean.size(); ++i) clean[i] = static_cast<uint8_t>(i * 37);
    poisoned = clean;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < kPitch; ++x)
        if (y >= c.Rows || x >= c.Cols) poisoned[y * kPitch + x] ^= 0x5A;
    alignas(8) uint8_t a[8 * kPitch], b[8 * kPitch];
    k.Put[c.Entry](clean.data(), a, kPitch, kPitch);
    k.Put[c.Entry](poisoned.data(), b, kPitch, kPitch);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(std::memcmp(a + y * kPitch, b + y * kPitch, 8), 0) << "Put[" << c.Entry << "]";
  }
}

TEST(McKernelsTest, StripWritesExactlyItsRows) {
  const IdctKernels k = Kernels();
  Plane p;
  p.Cells(10, 20, 30, 40);
  for (int e : {0, 3, 4, 7}) {
    alignas(8) uint8_t dst[16 * 8];
    std::memset(dst, 0xEE, sizeof(dst));
    k.Strip[e](p.Bytes, dst, kPitch, 8, 4);
    for (int i = 0; i < 4 * 8; ++i) EXPECT_NE(dst[i], 0xEE) << "Strip[" << e << "] byte " << i;
    for (int i = 4 * 8; i < 16 * 8; ++i) ASSERT_EQ(dst[i], 0xEE) << "Strip[" << e << "] wrote row " << i / 8;
  }
  // The put strips of Rounding 1 round down: HV of 0, 0, 0, 2 gives 0
  // where Rounding 0 gives 1; H of 0, 1 gives 0.
  p.Cells(0, 0, 0, 2);
  alignas(8) uint8_t r0[8 * 8] = {}, r1[8 * 8] = {};
  k.Strip[3](p.Bytes, r0, kPitch, 8, 2);
  k.StripRnd1[3](p.Bytes, r1, kPitch, 8, 2);
  EXPECT_EQ(r0[0], 1);
  EXPECT_EQ(r1[0], 0);
  p.Cells(0, 1, 0, 1);
  k.StripRnd1[1](p.Bytes, r1, kPitch, 8, 2);
  EXPECT_EQ(r1[0], 0);
}

}  // namespace
