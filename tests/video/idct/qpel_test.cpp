// Quarter-sample motion compensation: the half-sample filter at its
// characteristic lines, all 64 position kernels against a separable
// quarter-sample reference written here (every source alignment, guard
// bytes), and the engine's quarter-sample members: vector decoding, the
// lists they leave, bidirectional averaging and the 16x16 read bound.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "tests/video/idct/soft_idct_fixture.h"

namespace idct_test {
namespace {

// --- a reference ------------------------------------------------------------------------------------

// The 8-tap half sample between line[i] and line[i + 1] of a line of n + 1
// samples, mirrored at both ends of the line.
int HalfRef(const std::vector<int>& line, int i, int rounding) {
  const int n = static_cast<int>(line.size()) - 1;
  auto at = [&](int k) {
    if (k < 0) k = -1 - k;
    if (k > n) k = 2 * n + 1 - k;
    return line[k];
  };
  static constexpr int kTaps[8] = {-1, 3, -6, 20, 20, -6, 3, -1};
  int sum = 16 - rounding;
  for (int t = 0; t < 8; ++t) sum += kTaps[t] * at(i - 3 + t);
  return std::clamp(sum >> 5, 0, 255);
}

// Quarter position q (0..3) of sample i along a line of n + 1 samples.
int QuarterRef(const std::vector<int>& line, int i, int q, int rounding) {
  auto avg = [rounding](int a, int b) { return (a + b + 1 - rounding) >> 1; };
  switch (q) {
    case 0: return line[i];
    case 1: return avg(HalfRef(line, i, rounding), line[i]);
    case 2: return HalfRef(line, i, rounding);
    default: return avg(HalfRef(line, i, rounding), line[i + 1]);
  }
}

// Block n x n at (dx, dy): horizontally on n + 1 rows, then vertically.
void PositionRef(const uint8_t* src, int pitch, int n, int dx, int dy, int rounding, uint8_t* dst, int dstPitch) {
  std::vector<std::vector<int>> rows(n + 1, std::vector<int>(n));
  for (int y = 0; y <= n; ++y) {
    std::vector<int> line(n + 1);
    for (int x = 0; x <= n; ++x) line[x] = src[y * pitch + x];
    for (int x = 0; x < n; ++x) rows[y][x] = QuarterRef(line, x, dx, rounding);
  }
  for (int x = 0; x < n; ++x) {
    std::vector<int> column(n + 1);
    for (int y = 0; y <= n; ++y) column[y] = rows[y][x];
    for (int y = 0; y < n; ++y) dst[y * dstPitch + x] = static_cast<uint8_t>(QuarterRef(column, y, dy, rounding));
  }
}

std::array<McKernel, 64> Table() {
  std::array<McKernel, 64> t{};
  IdctKernels k;
  Idct_SelectKernels(&k, 0);
  Qpel_FillKernels(t.data(), k.Put[0], k.Copy16);
  return t;
}

TEST(QpelTest, FilterLinesAndPositions) {
  const auto table = Table();
  const std::vector<int> ramp = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  const struct {
    const char* Name;
    std::vector<int> Line;
    int Position;  // dx of the 8x8 kernel, dy 0
    std::array<int, 8> Want[2];  // Rounding 0, 1
  } cases[] = {
      {"ramp", ramp, 2, {{{14, 25, 35, 45, 55, 65, 75, 86}}, {{14, 25, 35, 45, 55, 65, 75, 86}}}},
      {"clamped", {0, 0, 0, 0, 255, 255, 0, 0, 0, 0}, 2,
       {{{0, 16, 0, 112, 255, 112, 0, 16}}, {{0, 16, 0, 112, 255, 112, 0, 16}}}},
      {"small", {0, 0, 4, 0, 0, 0, 0, 0, 0, 0}, 2, {{{0, 3, 3, 0, 0, 0, 0, 0}}, {{0, 2, 2, 0, 0, 0, 0, 0}}}},
      {"ramp (1, 0)", ramp, 1, {{{12, 23, 33, 43, 53, 63, 73, 83}}, {{12, 22, 32, 42, 52, 62, 72, 83}}}},
      {"ramp (3, 0)", ramp, 3, {{{17, 28, 38, 48, 58, 68, 78, 88}}, {{17, 27, 37, 47, 57, 67, 77, 88}}}},
  };
  for (const auto& c : cases) {
    for (int r = 0; r < 2; ++r) {
      // Every row the same line: the 8x8 kernel's first row.
      uint8_t src[10 * 16];
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 16; ++x) src[y * 16 + x] = static_cast<uint8_t>(x < 10 ? c.Line[x] : 0);
      uint8_t dst[8 * 8];
      table[32 * r + c.Position](src, dst, 16, 8);
      for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], c.Want[r][i]) << c.Name << " rounding " << r << " sample " << i;
    }
  }
  // A flat area stays flat at every position, size and rounding.
  std::vector<uint8_t> flat(20 * 20, 100);
  for (int e = 0; e < 64; ++e) {
    uint8_t dst[16 * 16];
    table[e](flat.data(), dst, 20, 16);
    const int n = (e & 16) ? 16 : 8;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) ASSERT_EQ(dst[y * 16 + x], 100) << "entry " << e;
  }
}

TEST(QpelTest, EveryKernelMatchesTheReferenceAtEveryAlignment) {
  const auto table = Table();
  std::mt19937 rng(7);
  constexpr int kPitch = 40, kGuard = 16, kDstPitch = 24;
  for (int it = 0; it < 4; ++it) {
    alignas(8) uint8_t plane[20 * kPitch];
    const int style = it % 2;
    for (uint8_t& b : plane) b = static_cast<uint8_t>(style ? (rng() & 1) * 255 : rng());
    for (int align = 0; align < 8; ++align) {
      const uint8_t* src = plane + 8 + align;
      for (int e = 0; e < 64; ++e) {
        const int n = (e & 16) ? 16 : 8, r = e >> 5, dx = e & 3, dy = (e >> 2) & 3;
        std::vector<uint8_t> want(kGuard + 16 * kDstPitch + kGuard, 0xA5), got = want;
        PositionRef(src, kPitch, n, dx, dy, r, want.data() + kGuard, kDstPitch);
        table[e](src, got.data() + kGuard, kPitch, kDstPitch);
        ASSERT_EQ(got, want) << "entry " << e << " (" << dx << ", " << dy << ") size " << n << " rounding " << r
                             << " align " << align;
      }
    }
  }
}

// --- the engine's members ---------------------------------------------------------------------------

struct Read {
  const uint8_t* Src;
  int Pitch;
};
std::vector<Read> g_reads;
void Record(const uint8_t* src, uint8_t*, int srcPitch, int) { g_reads.push_back({src, srcPitch}); }

class QpelEngineTest : public SoftIdctTest {
 protected:
  void Start(bool bidirectional = false, int rounding = 0) {
    Make(SOFT_IDCT_ASP_CLASS);
    ASSERT_EQ(Configure(176, 144, 3, PF_YUV420, IDCT_MODE_QPEL), 3);
    ASSERT_EQ(Node_SetInt(node_, IDCT_ROUNDING, rounding), ERR_NONE);
    Paint(1, [](int, int) { return 10; }, 100);
    Paint(2, [](int, int) { return 11; }, 101);
    ASSERT_EQ(m().FrameStart(idct(), 3, nullptr, 0, 1, bidirectional ? 2 : -1, 0, 0), ERR_NONE);
  }
  SoftIdctAsp* asp() { return reinterpret_cast<SoftIdctAsp*>(node_); }
  alignas(16) int16_t block_[128] = {};
};

TEST_F(QpelEngineTest, VectorsAreQuarterSamplesAndTheListsMoveToChroma) {
  Start();
  asp()->QpelKernels[5] = Record;  // 8x8, Rounding 0, position (1, 1)
  g_reads.clear();
  const PackedMv list[6] = {Mv(5, -3), Mv(0, 0), Mv(0, 0), Mv(0, 0), Mv(0, 0), Mv(0, 0)};
  m().MbStart(idct(), 2, 2);
  const uint8_t* y0 = e()->Fwd.Pos;
  m().MbMotion4(idct(), list, nullptr);
  ASSERT_EQ(g_reads.size(), 1u);
  EXPECT_EQ(g_reads[0].Src, y0 + 1 - e()->S);  // 5 >> 2 = 1, -3 >> 2 = -1
  EXPECT_EQ(e()->FwdList, list + 4);
  // One vector for the whole macroblock, the lists still at their fifth
  // entries.
  m().MbStart(idct(), 2, 2);
  m().MbMotion(idct(), list, list);
  EXPECT_EQ(e()->FwdList, list + 4);
  EXPECT_EQ(e()->BwdList, list + 4);
}

TEST_F(QpelEngineTest, MacroblocksAddTheirResidualAndPredictChromaByHalfSamples) {
  Start();
  const PackedMv list[6] = {Mv(2, 0), Mv(2, 0), Mv(2, 0), Mv(2, 0), Mv(1, 0), Mv(1, 0)};
  m().MbStart(idct(), 1, 1);
  m().MbMotion(idct(), list, nullptr);
  for (int b = 0; b < 6; ++b) {
    Dc(block_, b == 0 ? 5 : 0);
    m().InterBlock(idct(), block_, b == 0 ? 1 : 0);
  }
  EXPECT_EQ(Luma(0, 16, 16), 15);  // flat 10 predicted, + 5
  EXPECT_EQ(Luma(0, 24, 16), 10);
  EXPECT_EQ(Luma(0, 31, 31), 10);
  const uint8_t* u = e()->Buf[0].Base + e()->LumaBytes + (16 + 8) * (e()->S / 2) + 16 + 8;
  EXPECT_EQ(u[0], 100);
}

TEST_F(QpelEngineTest, BidirectionalBlocksRoundUpWhateverTheRounding) {
  Start(true, 1);
  const PackedMv zero[6] = {};
  m().MbStart(idct(), 0, 0);
  m().MbMotion4(idct(), zero, zero);
  EXPECT_EQ(Luma(0, 3, 3), 11);  // (10 + 11 + 1) >> 1
  m().MbStart(idct(), 1, 0);
  m().MbMotion(idct(), zero, zero);
  EXPECT_EQ(Luma(0, 20, 3), 11);
}

TEST_F(QpelEngineTest, SixteenBySixteenReadsStayInsideTheBuffer) {
  // The macroblock at the bottom right, vectors sweeping down past the
  // buffer's end: every 17 x 17 read made lies inside the reference, and
  // a source that only an 8x8 read would allow is refused.
  Start();
  for (int e16 = 16; e16 < 32; ++e16) asp()->QpelKernels[e16] = Record;
  const uintptr_t low = reinterpret_cast<uintptr_t>(e()->Buf[1].Base);
  const uintptr_t end = low + static_cast<uintptr_t>(e()->BufferBytes);
  g_reads.clear();
  int refused = 0;
  for (int dy = 0; dy < 4 * 400; dy += 3) {
    const PackedMv mv[6] = {Mv(5, dy), Mv(5, dy), Mv(5, dy), Mv(5, dy)};
    const size_t before = g_reads.size();
    m().MbStart(idct(), 10, 8);
    m().MbMotion(idct(), mv, nullptr);
    if (g_reads.size() == before) ++refused;
  }
  ASSERT_FALSE(g_reads.empty());
  EXPECT_GT(refused, 0);
  for (const Read& r : g_reads) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(r.Src);
    EXPECT_GE(first, low);
    EXPECT_LT(first + 16 * static_cast<uintptr_t>(r.Pitch) + 16, end);
  }
  // The real kernels over the same sweep (AddressSanitizer watches).
  Start();
  for (int dy = 0; dy < 4 * 400; dy += 7) {
    const PackedMv mv[6] = {Mv(7, dy)};
    m().MbStart(idct(), 10, 8);
    m().MbMotion(idct(), mv, nullptr);
  }
}

}  // namespace
}  // namespace idct_test
