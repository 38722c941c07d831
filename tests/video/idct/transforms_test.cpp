// The inverse transforms: exact values of characteristic blocks, the
// transposing forms against the normal ones, and the IEEE 1180-1990
// accuracy procedure for the 8x8 transforms before their clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/video/idct/kernel_check.h"
#include "video/idct/kernels.h"

namespace {

// Checks the inverse DCT kernels in two ways: through Transform, which runs a kernel on a copy of
// a block and returns its pixels, and through the Values forms, whose unclamped results are
// measured against a floating-point DCT. For the second way RunIeee1180 makes random pixels,
// transforms them forward exactly, rounds the coefficients and gives the same coefficients to the
// exact inverse and to the kernel. The generators start from fixed states, so a failure repeats.
// The pitch of 16 is twice the block width, which keeps the bytes beside a block apart from its
// pixels.
constexpr int kPitch = 16;

struct Block {
  // The tests here set only the first 64 entries, one 8x8 block in row order; the rest stay zero.
  alignas(16) int16_t Coeffs[128] = {};
};

// Runs a transform into a kPitch-wide area; returns the 8x8 (or smaller)
// top-left pixels row by row.
std::vector<uint8_t> Transform(InvDctFn fn, Block b, const uint8_t* pred, int size = 8) {
  // The fill value makes a pixel that a transform fails to write show up as 0xAA in the result.
  std::vector<uint8_t> area(8 * kPitch, 0xAA);
  fn(b.Coeffs, area.data(), kPitch, pred);
  std::vector<uint8_t> out;
  for (int y = 0; y < size; ++y) out.insert(out.end(), area.begin() + y * kPitch, area.begin() + y * kPitch + size);
  return out;
}

// A lone first coefficient gives a flat block of c0 / 8, rounded: 100 gives 12.5 and so 13. With a
// prediction the sum is clamped, not the residual: -1000 gives -125, which is 75 on a prediction
// of 200 but 0 on none.
TEST(InvDctTest, CharacteristicBlocksOfEveryEightByEightForm) {
  const InvDctFn forms[] = {InvDct_Full8, InvDct_Reduced8, InvDct_Full8Transposed, InvDct_Reduced8Transposed};
  alignas(8) uint8_t flat200[64];
  std::memset(flat200, 200, sizeof(flat200));
  struct Case {
    int16_t C0;
    const uint8_t* Pred;
    uint8_t Want;
  } cases[] = {{100, nullptr, 13}, {-1000, nullptr, 0}, {-1000, flat200, 75}, {0, flat200, 200}, {0, nullptr, 0}};
  for (const Case& c : cases) {
    Block b;
    b.Coeffs[0] = c.C0;
    for (InvDctFn fn : forms)
      EXPECT_EQ(Transform(fn, b, c.Pred), std::vector<uint8_t>(64, c.Want)) << "c0 " << c.C0;
  }

  // Only coefficient 1 = 64: rows 11, 9, 6, 2, 0, 0, 0, 0 (the transposing
  // forms give the values down each column instead).
  const uint8_t row[8] = {11, 9, 6, 2, 0, 0, 0, 0};
  Block b;
  // Sample x is 64 * 0.3536 * cos((2x + 1) pi / 16) / 2, so x = 0 gives 11.1. From x = 4 on the
  // values are negative, starting at -2.2, and clamp to 0.
  b.Coeffs[1] = 64;
  std::vector<uint8_t> rows, columns;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      rows.push_back(row[x]);
      columns.push_back(row[y]);
    }
  EXPECT_EQ(Transform(InvDct_Full8, b, nullptr), rows);
  EXPECT_EQ(Transform(InvDct_Reduced8, b, nullptr), rows);
  EXPECT_EQ(Transform(InvDct_Full8Transposed, b, nullptr), columns);
  EXPECT_EQ(Transform(InvDct_Reduced8Transposed, b, nullptr), columns);
}

// A transposing form must give the pixels that the normal form gives for the transposed
// coefficients. The prediction is passed unturned to both, because only the coefficient layout
// differs. Odd rounds use a prediction and even rounds none.
TEST(InvDctTest, TransposingFormsEqualTheNormalFormsOnTheTransposedBlock) {
  std::mt19937 rng(3);
  for (int it = 0; it < 2000; ++it) {
    Block b, t;
    const int count = std::uniform_int_distribution<int>(1, 20)(rng);
    for (int i = 0; i < count; ++i)
      b.Coeffs[rng() % 64] = static_cast<int16_t>(std::uniform_int_distribution<int>(-2048, 2047)(rng));
    // Swaps row and column: t[1] takes b[8], and t[8] takes b[1].
    for (int i = 0; i < 64; ++i) t.Coeffs[i] = b.Coeffs[(i % 8) * 8 + i / 8];
    alignas(8) uint8_t pred[64];
    for (uint8_t& p : pred) p = static_cast<uint8_t>(rng());
    const uint8_t* p = it % 2 ? pred : nullptr;
    EXPECT_EQ(Transform(InvDct_Full8Transposed, b, p), Transform(InvDct_Full8, t, p)) << it;
    // The reduced forms: coefficient rows (normal: columns) 4..7 zero.
    for (int i = 32; i < 64; ++i) b.Coeffs[i] = 0;
    // t has to be rebuilt after the clearing; the zero rows 4..7 of b become the zero columns 4..7
    // that the normal reduced form requires.
    for (int i = 0; i < 64; ++i) t.Coeffs[i] = b.Coeffs[(i % 8) * 8 + i / 8];
    EXPECT_EQ(Transform(InvDct_Reduced8Transposed, b, p), Transform(InvDct_Reduced8, t, p)) << it;
  }
}

// The three bytes are neighbours, so a carry from one sum into the next would show: with 86, 172
// overflows to 255, 169 reaches exactly 255 and 32 must still become 118. The values 256 and -256
// lie beyond what a byte can hold.
TEST(InvDctTest, DcAddSaturatesEveryByteOnItsOwn) {
  struct Case {
    int Dc;
    uint8_t Pred[3];
    uint8_t Want[3];
  } cases[] = {
      {13, {0, 0, 0}, {13, 13, 13}},       {10, {250, 245, 0}, {255, 255, 10}}, {-10, {5, 10, 255}, {0, 0, 245}},
      {86, {172, 169, 32}, {255, 255, 118}}, {256, {0, 1, 255}, {255, 255, 255}}, {-256, {255, 0, 254}, {0, 0, 0}},
      {0, {7, 8, 9}, {7, 8, 9}},
  };
  for (const Case& c : cases) {
    for (InvDctDcAddFn fn : {InvDct_DcAdd8, InvDct_DcAdd4}) {
      alignas(8) uint8_t pred[64] = {};
      // The prediction is packed at 8 bytes per row for both sizes, while the destination uses
      // kPitch.
      std::memcpy(pred + 8, c.Pred, 3);  // row 1
      // Nine rows, so that the first byte below an 8-row block can be checked inside the array.
      alignas(8) uint8_t dst[9 * kPitch];
      std::memset(dst, 0xAA, sizeof(dst));
      fn(c.Dc, dst, kPitch, pred);
      EXPECT_EQ(std::vector<uint8_t>(dst + kPitch, dst + kPitch + 3), std::vector<uint8_t>(c.Want, c.Want + 3))
          << "dc " << c.Dc;
      // The two checks below look at the first byte right of row 0 and the first byte under the
      // block, offsets 8 and 128 for the large form, 4 and 64 for the small one.
      const int size = fn == InvDct_DcAdd8 ? 8 : 4;
      EXPECT_EQ(dst[size], 0xAA) << "wrote beyond the row";
      EXPECT_EQ(dst[size * kPitch], 0xAA) << "wrote beyond the block";
    }
  }
}

// The two coefficients give 80 / 8 = 10 and 16 / 8 = 2, so both rows are 10 + 2 and 10 - 2.
TEST(InvDctTest, QuarterSizeTransform) {
  Block b;
  b.Coeffs[0] = 80;
  b.Coeffs[1] = 16;
  EXPECT_EQ(Transform(InvDct_Full2, b, nullptr, 2), (std::vector<uint8_t>{12, 8, 12, 8}));
}

TEST(InvDctTest, KernelCheckPassesForThePortableTable) {
  IdctKernels k;
  // Capability bits of 0 ask for kernels that need no processor extension.
  Idct_SelectKernels(&k, 0);
  for (const std::string& failure : idctcheck::CheckKernels(k)) ADD_FAILURE() << failure;
}

// ---------------------------------------------------------------------------
// IEEE 1180-1990: random blocks in [-L, H], their exact forward DCT rounded
// and clipped to [-2048, 2047], then the exact inverse (rounded, clipped to
// [-256, 255]) against the transform under test (clipped likewise).
// ---------------------------------------------------------------------------

class Ieee1180Random {
 public:
  // The procedure's generator (32-bit state).
  int Next(int l, int h) {
    // Relies on unsigned arithmetic wrapping at 32 bits.
    state_ = state_ * 1103515245u + 12345u;
    const uint32_t i = state_ & 0x7ffffffeu;
    // i is always below 0x7fffffff, so x stays below l + h + 1. For l = h = 5 it lies in [0, 11),
    // truncates to 0..10 and returns -5..5.
    const double x = static_cast<double>(i) / static_cast<double>(0x7fffffff) * (l + h + 1);
    return static_cast<int>(x) - l;
  }

 private:
  uint32_t state_ = 1;
};

// The factor for u = 0 makes the rows orthonormal, which is why the transposed matrix is the
// inverse. A flat block of value v gets the first coefficient 8v.
struct DctBasis {
  double C[8][8];  // C[u][x] = s(u) cos((2x + 1) u pi / 16) / 2
  DctBasis() {
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x)
        C[u][x] = (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * M_PI / 16.0) / 2.0;
  }
};

// Separable exact transforms: out = C in C^T (forward), C^T in C (inverse).
void Separable(const DctBasis& b, const double* in, double* out, bool inverse) {
  // Holds the result of the row pass, which the column pass then reads; swapping the indices of C
  // turns the forward transform into the inverse.
  double tmp[64];
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) {
      double s = 0;
      for (int j = 0; j < 8; ++j) s += (inverse ? b.C[j][k] : b.C[k][j]) * in[8 * r + j];
      tmp[8 * r + k] = s;
    }
  for (int c = 0; c < 8; ++c)
    for (int k = 0; k < 8; ++k) {
      double s = 0;
      for (int j = 0; j < 8; ++j) s += (inverse ? b.C[j][k] : b.C[k][j]) * tmp[8 * j + c];
      out[8 * k + c] = s;
    }
}

void ForwardDct(const DctBasis& b, const int* in, double* out) {
  double d[64];
  for (int i = 0; i < 64; ++i) d[i] = in[i];
  Separable(b, d, out, false);
}

void InverseDct(const DctBasis& b, const int* in, double* out) {
  double d[64];
  for (int i = 0; i < 64; ++i) d[i] = in[i];
  Separable(b, d, out, true);
}

int RoundClip(double v, int lo, int hi) {
  // Halves round upwards for negative values too: 2.5 becomes 3 and -2.5 becomes -2. A plain cast
  // would cut towards zero.
  const int r = static_cast<int>(std::floor(v + 0.5));
  return r < lo ? lo : r > hi ? hi : r;
}

// The worst figures are the largest among the 64 pixel positions, the overall ones are averaged
// over all positions and blocks. Means are kept as absolute values.
struct Ieee1180Result {
  int PeakError = 0;
  double WorstPixelMse = 0, OverallMse = 0, WorstPixelMean = 0, OverallMean = 0;
};

// reduced: coefficient columns 4..7 are cleared before both inverses.
Ieee1180Result RunIeee1180(bool reduced, int l, int h, int sign) {
  const DctBasis basis;
  Ieee1180Random random;
  constexpr int kBlocks = 10000;
  double sumErr[64] = {}, sumSq[64] = {};
  Ieee1180Result r;
  for (int n = 0; n < kBlocks; ++n) {
    int pixels[64], coeffs[64];
    double dct[64], ref[64];
    // The generator starts afresh in each run, so a run with sign -1 sees the same blocks negated.
    for (int& p : pixels) p = sign * random.Next(l, h);
    ForwardDct(basis, pixels, dct);
    for (int i = 0; i < 64; ++i) coeffs[i] = RoundClip(dct[i], -2048, 2047);
    if (reduced)
      for (int i = 0; i < 64; ++i)
        if (i % 8 >= 4) coeffs[i] = 0;
    // The reference starts from the rounded coefficients too, so the rounding after the forward
    // transform does not count as an error of the kernel.
    InverseDct(basis, coeffs, ref);
    Block b;
    for (int i = 0; i < 64; ++i) b.Coeffs[i] = static_cast<int16_t>(coeffs[i]);
    int32_t got[64];
    (reduced ? InvDct_Reduced8Values : InvDct_Full8Values)(b.Coeffs, got);
    for (int i = 0; i < 64; ++i) {
      const int want = RoundClip(ref[i], -256, 255);
      const int have = got[i] < -256 ? -256 : got[i] > 255 ? 255 : got[i];
      const int err = have - want;
      r.PeakError = std::max(r.PeakError, std::abs(err));
      // Signed errors cancel unless the kernel leans one way, so this sum finds bias, while the
      // squares below measure size.
      sumErr[i] += err;
      sumSq[i] += err * err;
    }
  }
  double totalErr = 0, totalSq = 0;
  for (int i = 0; i < 64; ++i) {
    r.WorstPixelMse = std::max(r.WorstPixelMse, sumSq[i] / kBlocks);
    r.WorstPixelMean = std::max(r.WorstPixelMean, std::fabs(sumErr[i]) / kBlocks);
    // Keeps the sign across positions, so opposite leanings offset each other in OverallMean but
    // not in WorstPixelMean.
    totalErr += sumErr[i];
    totalSq += sumSq[i];
  }
  r.OverallMse = totalSq / (64.0 * kBlocks);
  r.OverallMean = std::fabs(totalErr) / (64.0 * kBlocks);
  return r;
}

// Each limit applies to 10000 blocks: with errors of at most 1, a pixel position may be off in 600
// of them (0.06), and all 640000 samples together in 12800 (0.02).
TEST(InvDctTest, Ieee1180AccuracyOfTheFullAndReducedTransforms) {
  const struct {
    int L, H;
  } ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  for (bool reduced : {false, true}) {
    for (const auto& range : ranges) {
      for (int sign : {1, -1}) {
        const Ieee1180Result r = RunIeee1180(reduced, range.L, range.H, sign);
        SCOPED_TRACE(testing::Message() << (reduced ? "Reduced8" : "Full8") << " L " << range.L << " H " << range.H
                                        << " sign " << sign);
        EXPECT_LE(r.PeakError, 1);
        EXPECT_LE(r.WorstPixelMse, 0.06);
        EXPECT_LE(r.OverallMse, 0.02);
        EXPECT_LE(r.WorstPixelMean, 0.015);
        EXPECT_LE(r.OverallMean, 0.0015);
      }
    }
  }
  // Zero in, zero out.
  for (auto fn : {InvDct_Full8Values, InvDct_Reduced8Values}) {
    Block b;
    // Left unset, so the zeros checked below must have been written by the transform.
    int32_t out[64];
    fn(b.Coeffs, out);
    for (int32_t v : out) EXPECT_EQ(v, 0);
  }
}

}  // namespace
