// Portable H.264 pixel kernels against the standard's formulas, written out
// here sample by sample in their plainest form, plus the edge cases of the
// slot contracts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "framework/runtime/memory.h"
#include "h264/avc_internal.h"
#include "h264/kernels/kernels.h"
#include "tests/h264/kernels/kernel_check.h"

namespace {

// Bytes from one sample of the macroblock buffer to the one directly below it. The references
// below reach the row above a block at pos - P and the column to its left at pos - 1, so their
// index arithmetic depends on this pitch.
constexpr int P = AVC_MB_PITCH;

// Filled straight from Avc_PortableKernels rather than through Avc_SelectDsp, so these tests
// exercise the portable set whatever the CPU running them offers.
AvcKernels Portable() {
  AvcKernels k;
  Avc_PortableKernels(&k);
  return k;
}

// Clamps by comparison and not through ClipTable, so an error in that table cannot cancel out
// between the kernels and the references here.
int Clip1(int v) { return std::clamp(v, 0, 255); }

// One generator with a fixed seed, created on first use and shared by the tests. A full run is
// repeatable, but the data a test sees depends on the draws made before it: running one test
// alone, or adding a Rand call, changes the samples of what follows.
std::mt19937& Rng() {
  static std::mt19937 rng(20240611);
  return rng;
}
// Both ends are included, so Rand(0, 1) is a coin toss. The distribution requires lo <= hi.
int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Rng()); }

void FillRandom(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(Rand(0, 255));
}

// The whole of Pixels is random, not just the block under test. That gives the predictors
// neighbours to read and makes stray writes visible to the tests that compare the buffer with an
// earlier copy.
MbBuffer RandomBuffer() {
  MbBuffer b;
  FillRandom(b.Pixels, sizeof b.Pixels);
  return b;
}

// Samples of an NxN block of the buffer at pos, row-major.
std::vector<int> Block(const MbBuffer& b, int pos, int n) {
  // Samples are widened to int so the result compares directly with the references' vectors, and a
  // failed assertion prints numbers instead of characters.
  std::vector<int> out;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) out.push_back(b.Pixels[pos + y * P + x]);
  return out;
}

// ---------------------------------------------------------------------------
// Intra 4x4 and 8x8: the standard's sample formulas over p[x, -1] and
// p[-1, y], which for 8x8 are first filtered.
// ---------------------------------------------------------------------------

struct Neighbours {
  // Seventeen entries are the corner plus the 16 samples above and above-right that an 8x8 block
  // uses. A 4x4 block fills the first nine and leaves the rest zero.
  int Top[17];   // Top[x + 1] = p[x, -1] for x = -1..15
  int Left[8];   // Left[y] = p[-1, y]
  int T(int x) const { return Top[x + 1]; }
  // L(-1) yields the corner, just as T(-1) does. The diagonal formulas rely on it: in mode 4 at y
  // - x = 1, the first operand is L(-1).
  int L(int y) const { return y < 0 ? Top[0] : Left[y]; }
};

// Collects the neighbours without looking at whether the top or left side is available; the buffer
// holds bytes there in any case. Ignoring a missing side is left to Filter8x8 and to the DC case
// of RefAngular.
Neighbours ReadNeighbours(const MbBuffer& b, int pos, int n, bool aboveRightMissing) {
  Neighbours nb{};
  for (int x = -1; x < 2 * n; ++x) {
    // With the above-right samples missing, the last sample above the block stands in for them.
    // For n = 4, x = 4..7 all read the sample at x = 3.
    const int sx = aboveRightMissing && x >= n ? n - 1 : x;
    nb.Top[x + 1] = b.Pixels[pos - P + sx];
  }
  for (int y = 0; y < n; ++y) nb.Left[y] = b.Pixels[pos + y * P - 1];
  return nb;
}

// Reference sample filtering of 8x8 intra prediction.
Neighbours Filter8x8(const Neighbours& p, bool top, bool left, bool corner) {
  // Reads come from p and writes go to f. Filtering in place would feed already filtered samples
  // into their neighbours' sums. Sides that are missing keep their raw values.
  Neighbours f = p;
  if (top) {
    // Without the corner, the first sample takes over its weight. With a corner of 10 followed by
    // 20 and 30, the result is (10 + 40 + 30 + 2) >> 2 = 20; without the corner it is (60 + 30 +
    // 2) >> 2 = 23.
    f.Top[1] = corner ? (p.T(-1) + 2 * p.T(0) + p.T(1) + 2) >> 2 : (3 * p.T(0) + p.T(1) + 2) >> 2;
    for (int x = 1; x <= 14; ++x) f.Top[x + 1] = (p.T(x - 1) + 2 * p.T(x) + p.T(x + 1) + 2) >> 2;
    // x = 15 has no neighbour to its right, so it counts three times itself. The loop above stops
    // at 14 for that reason.
    f.Top[16] = (p.T(14) + 3 * p.T(15) + 2) >> 2;
  }
  // The corner is smoothed with the nearest sample of each side that is present. A missing side's
  // weight goes to the corner itself, and with neither side present the corner stays as it was.
  if (corner) {
    if (top && left)
      f.Top[0] = (p.T(0) + 2 * p.T(-1) + p.L(0) + 2) >> 2;
    else if (top)
      f.Top[0] = (3 * p.T(-1) + p.T(0) + 2) >> 2;
    else if (left)
      f.Top[0] = (3 * p.T(-1) + p.L(0) + 2) >> 2;
  }
  if (left) {
    // Same scheme as the top row, but the left column has only eight samples, so the end with
    // weight three is at y = 7.
    f.Left[0] = corner ? (p.T(-1) + 2 * p.L(0) + p.L(1) + 2) >> 2 : (3 * p.L(0) + p.L(1) + 2) >> 2;
    for (int y = 1; y <= 6; ++y) f.Left[y] = (p.L(y - 1) + 2 * p.L(y) + p.L(y + 1) + 2) >> 2;
    f.Left[7] = (p.L(6) + 3 * p.L(7) + 2) >> 2;
  }
  return f;
}

// Predicts one sample at (x, y) of an n x n block. For n = 8 the caller must pass neighbours that
// went through Filter8x8. Only mode 2 looks at top and left; the other modes use their neighbours
// unconditionally, so the caller has to skip combinations where those are missing.
int RefAngular(int mode, const Neighbours& p, int n, bool top, bool left, int x, int y) {
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  auto f3 = [](int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; };
  switch (mode) {
    case 0: return p.T(x);
    case 1: return p.L(y);
    case 2: {
      int st = 0, sl = 0;
      for (int i = 0; i < n; ++i) st += p.T(i), sl += p.L(i);
      // log2 of n. With both sides present, 2n samples are averaged, hence shift + 1: for n = 4
      // and eight samples of 100, (800 + 4) >> 3 = 100.
      const int shift = n == 4 ? 2 : 3;
      if (top && left) return (st + sl + n) >> (shift + 1);
      if (left) return (sl + n / 2) >> shift;
      if (top) return (st + n / 2) >> shift;
      return 128;
    }
    case 3:
      // The bottom-right sample would need T(2n), one past the last neighbour, so T(2n - 1) is
      // counted three times instead. For n = 4 this is the sample at x = y = 3.
      if (x == n - 1 && y == n - 1) return (p.T(2 * n - 2) + 3 * p.T(2 * n - 1) + 2) >> 2;
      return f3(p.T(x + y), p.T(x + y + 1), p.T(x + y + 2));
    case 4:
      // Samples on one down-right diagonal share a value. Above the main diagonal it comes from
      // the top row, below it from the left column, and on it from the corner with one sample of
      // each side.
      if (x > y) return f3(p.T(x - y - 2), p.T(x - y - 1), p.T(x - y));
      if (x < y) return f3(p.L(y - x - 2), p.L(y - x - 1), p.L(y - x));
      return f3(p.T(0), p.T(-1), p.L(0));
    case 5: {
      // z tells where the steep diagonal through the sample meets the border. Even z from 0 falls
      // between two top samples and averages them, odd z uses the three-tap filter, -1 is centred
      // on the corner, and lower values run down the left column. For x = 0, y = 3, z is -3 and
      // the operands are L(2), L(1), L(0).
      const int z = 2 * x - y;
      if (z >= 0 && z % 2 == 0) return avg(p.T(x - (y >> 1) - 1), p.T(x - (y >> 1)));
      if (z >= 0) return f3(p.T(x - (y >> 1) - 2), p.T(x - (y >> 1) - 1), p.T(x - (y >> 1)));
      if (z == -1) return f3(p.L(0), p.T(-1), p.T(0));
      return f3(p.L(y - 2 * x - 1), p.L(y - 2 * x - 2), p.L(y - 2 * x - 3));
    }
    case 6: {
      // Mode 5 with the roles of x and y, and of the top row and left column, exchanged.
      const int z = 2 * y - x;
      if (z >= 0 && z % 2 == 0) return avg(p.L(y - (x >> 1) - 1), p.L(y - (x >> 1)));
      if (z >= 0) return f3(p.L(y - (x >> 1) - 2), p.L(y - (x >> 1) - 1), p.L(y - (x >> 1)));
      if (z == -1) return f3(p.L(0), p.T(-1), p.T(0));
      return f3(p.T(x - 2 * y - 1), p.T(x - 2 * y - 2), p.T(x - 2 * y - 3));
    }
    case 7:
      if (y % 2 == 0) return avg(p.T(x + (y >> 1)), p.T(x + (y >> 1) + 1));
      return f3(p.T(x + (y >> 1)), p.T(x + (y >> 1) + 1), p.T(x + (y >> 1) + 2));
    default: {
      // This direction runs off the lower end of the left column. For n = 4, z = 5 still blends
      // L(2) with three times L(3), and larger z repeats L(3), since no samples below the block
      // are used.
      const int z = x + 2 * y;
      if (z > 2 * n - 3) return p.L(n - 1);
      if (z == 2 * n - 3) return (p.L(n - 2) + 3 * p.L(n - 1) + 2) >> 2;
      if (z % 2 == 0) return avg(p.L(y + (x >> 1)), p.L(y + (x >> 1) + 1));
      return f3(p.L(y + (x >> 1)), p.L(y + (x >> 1) + 1), p.L(y + (x >> 1) + 2));
    }
  }
}

TEST(AvcKernelsTest, Intra4x4And8x8FollowTheStandardForEveryModeAndAvailability) {
  const AvcKernels k = Portable();
  for (int n : {4, 8}) {
    for (int mode = 0; mode < 9; ++mode) {
      for (uint32_t bits = 0; bits < 16; ++bits) {
        // RefAngular handles a missing top or left side in mode 2 only, so pairs of mode and
        // availability that IntraModeValid rejects have no expected result here.
        if (!avccheck::IntraModeValid(mode, bits)) continue;
        // An 8x8 block is named by the first of its four 4x4 blocks, so the 8x8 pass visits 0, 4,
        // 8 and 12.
        for (int block = 0; block < 16; block += n == 4 ? 1 : 4) {
          // The position table counts in units of four bytes, hence the factor here and in the
          // tests below.
          const int pos = 4 * kAvcBlockLumaPos[block];
          const bool arMissing = (bits & 4) != 0;
          // The 8x8 predictors take "above-right missing" in bit 0x400 instead of bit 4. Bit 4 is
          // then set at random to show that they ignore it: bits = 5 becomes 0x401 or 0x405.
          const uint32_t avail = n == 4 ? bits : (bits & 11) | (arMissing ? 0x400 : 0) | (Rand(0, 1) ? 4 : 0);
          MbBuffer b = RandomBuffer();
          Neighbours p = ReadNeighbours(b, pos, n, arMissing);
          const bool top = !(bits & 2), left = !(bits & 1), corner = !(bits & 8);
          if (n == 8) p = Filter8x8(p, top, left, corner);
          (n == 4 ? k.PredIntra4x4 : k.PredIntra8x8)[mode](b.Pixels + pos, avail);
          std::vector<int> want;
          for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) want.push_back(RefAngular(mode, p, n, top, left, x, y));
          ASSERT_EQ(Block(b, pos, n), want) << n << "x" << n << " mode " << mode << " avail " << avail << " block "
                                            << block;
        }
      }
    }
  }
}

// The above-right samples of a 4x4 block at the macroblock's right edge
// continue row 3 into row 4 of the buffer.
TEST(AvcKernelsTest, AboveRightOfTheTopRightBlockComesFromRowFour) {
  const AvcKernels k = Portable();
  MbBuffer b{};
  // Bytes to the right of the row above this block are not its above-right samples by picture
  // position, so the two runs get clearly different values, 10 and 250, to show which one a
  // predictor read.
  const int pos = 4 * kAvcBlockLumaPos[5];  // top-right 4x4 block
  for (int x = 0; x < 4; ++x) b.Pixels[pos - P + x] = 10;
  for (int x = 0; x < 4; ++x) b.Pixels[AVC_MB_ABOVE_RIGHT + x] = 250;
  // The last sample of the first row averages T(3) and T(4), that is 10 and 250, giving 130.
  // Prediction writes only the block, so the same neighbours serve the second call.
  k.PredIntra4x4[AVC_PRED_VERTICAL_LEFT](b.Pixels + pos, 0);
  EXPECT_EQ(b.Pixels[pos + 3], (10 + 250 + 1) >> 1);
  k.PredIntra4x4[AVC_PRED_VERTICAL_LEFT](b.Pixels + pos, 4);  // above-right missing: 10 repeats
  EXPECT_EQ(b.Pixels[pos + 3], 10);
}

// ---------------------------------------------------------------------------
// Intra 16x16 and chroma.
// ---------------------------------------------------------------------------

int RefPlane(const MbBuffer& b, int pos, int n, int x, int y) {
  auto T = [&](int i) { return b.Pixels[pos - P + i]; };  // i = -1: the corner
  auto L = [&](int i) { return b.Pixels[pos + i * P - 1]; };
  const int half = n / 2;
  int h = 0, v = 0;
  for (int i = 0; i < half; ++i) {
    // Differences are taken symmetrically about the centre sample and weighted by their distance.
    // At the last i the second index is -1, so the corner takes part: for n = 16, i = 7 gives 8 *
    // (T(15) - T(-1)).
    h += (i + 1) * (T(half + i) - T(half - 2 - i));
    v += (i + 1) * (L(half + i) - L(half - 2 - i));
  }
  const int a = 16 * (L(n - 1) + T(n - 1));
  // The two factors bring both sizes to the same scale of 32 per sample of slope. For a top row
  // rising by 1 per sample, h is 408 for n = 16 and 60 for n = 8; both 5 * 408 + 32 and 34 * 60 +
  // 32 are 2072, and 2072 >> 6 = 32.
  const int bb = n == 16 ? (5 * h + 32) >> 6 : (34 * h + 32) >> 6;
  const int c = n == 16 ? (5 * v + 32) >> 6 : (34 * v + 32) >> 6;
  // The gradients are measured from the sample at half - 1 in both directions. The plane can leave
  // the 8-bit range towards the corners, so the final value is clipped.
  return Clip1((a + bb * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5);
}

// DC of the n x n area at (xo, yo) of the block at pos: both sides when
// present, else the preferred side, then the other, else 128.
int RefDc(const MbBuffer& b, int pos, int xo, int yo, int n, bool top, bool left, bool preferTop) {
  int st = 0, sl = 0;
  // Both sums are formed even when a side is flagged missing; the bytes are in the buffer, and
  // only the sums of available sides are used below.
  for (int i = 0; i < n; ++i) st += b.Pixels[pos - P + xo + i], sl += b.Pixels[pos + (yo + i) * P - 1];
  // Covers just the two sizes passed in: 4 for a chroma quadrant and 16 for luma. Another n would
  // need its own shift.
  const int shift = n == 4 ? 2 : 4;
  if (top && left) return (st + sl + n) >> (shift + 1);
  if (preferTop ? top : left) return ((preferTop ? st : sl) + n / 2) >> shift;
  if (preferTop ? left : top) return ((preferTop ? sl : st) + n / 2) >> shift;
  return 128;
}

// Chroma DC of the 4x4 quadrant at (xo, yo): the corner quadrants use both
// sides; the top-right one only the samples above (the left ones when those
// are missing), the bottom-left one only the samples to the left.
int RefChromaDc(const MbBuffer& b, int pos, int xo, int yo, bool top, bool left) {
  if (xo == yo) return RefDc(b, pos, xo, yo, 4, top, left, false);
  // RefDc averages both sides whenever it is told both exist. Passing false for the left side when
  // the top is present is what keeps the left samples out of this quadrant; the line below does
  // the reverse.
  if (xo) return RefDc(b, pos, xo, yo, 4, top, top ? false : left, true);
  return RefDc(b, pos, xo, yo, 4, left ? false : top, left, false);
}

TEST(AvcKernelsTest, Intra16x16AndChromaFollowTheStandard) {
  const AvcKernels k = Portable();
  for (uint32_t avail = 0; avail < 16; ++avail) {
    // Only these two flags affect the expected values, and only for DC. The other predictors are
    // expected to give the same formula for all 16 words, reading the buffer whether or not a
    // neighbour is flagged missing, and bits 4 and 8 must change nothing.
    const bool top = !(avail & 2), left = !(avail & 1);
    for (int slot = 0; slot < 4; ++slot) {
      MbBuffer b = RandomBuffer();
      const MbBuffer before = b;
      k.PredIntra16x16[slot](b.Pixels + AVC_MB_LUMA, avail);
      std::vector<int> want;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          switch (slot) {
            case AVC_PRED16_DC: want.push_back(RefDc(before, AVC_MB_LUMA, 0, 0, 16, top, left, false)); break;
            case AVC_PRED16_HORIZONTAL: want.push_back(before.Pixels[AVC_MB_LUMA + y * P - 1]); break;
            case AVC_PRED16_VERTICAL: want.push_back(before.Pixels[AVC_MB_LUMA - P + x]); break;
            default: want.push_back(RefPlane(before, AVC_MB_LUMA, 16, x, y));
          }
        }
      ASSERT_EQ(Block(b, AVC_MB_LUMA, 16), want) << "16x16 slot " << slot << " avail " << avail;
    }
    // The loop relies on the chroma slots from DC to plane being consecutive values.
    for (int slot = AVC_PREDC_DC; slot <= AVC_PREDC_PLANE; ++slot) {
      for (int plane : {AVC_MB_CB, AVC_MB_CR}) {
        MbBuffer b = RandomBuffer();
        const MbBuffer before = b;
        k.PredChroma[slot](b.Pixels + plane, avail);
        std::vector<int> want;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            // x & 4 and y & 4 give the origin, 0 or 4, of the 4x4 quadrant holding the sample;
            // each quadrant has its own DC value.
            const int xo = x & 4, yo = y & 4;
            switch (slot) {
              case AVC_PREDC_DC: want.push_back(RefChromaDc(before, plane, xo, yo, top, left)); break;
              case AVC_PREDC_HORIZONTAL: want.push_back(before.Pixels[plane + y * P - 1]); break;
              case AVC_PREDC_VERTICAL: want.push_back(before.Pixels[plane - P + x]); break;
              default: want.push_back(RefPlane(before, plane, 8, x, y));
            }
          }
        ASSERT_EQ(Block(b, plane, 8), want) << "chroma slot " << slot << " avail " << avail;
      }
    }
  }
}

TEST(AvcKernelsTest, DoNothingPredictorsLeaveTheBufferAlone) {
  const AvcKernels k = Portable();
  const MbBuffer before = RandomBuffer();
  MbBuffer b = before;
  // These slots must hold callable kernels, not null pointers. The comparison below spans the
  // whole buffer, so a write to the neighbours would fail as well as one to the block.
  for (int slot : {0, 5, 6, 7}) k.PredChroma[slot](b.Pixels + AVC_MB_CB, 0);
  k.PredIntra16x16[4](b.Pixels + AVC_MB_LUMA, 0);
  EXPECT_EQ(std::memcmp(b.Pixels, before.Pixels, sizeof b.Pixels), 0);
}

// ---------------------------------------------------------------------------
// Motion compensation.
// ---------------------------------------------------------------------------

// A reference plane with a 32-sample margin round a 24x24 area.
struct RefPlaneData {
  // The plane is 96 x 96 samples. Blocks start at most 7 from the origin and are up to 16 wide, so
  // with the filter's reach the reads span -2 to 25, well inside the margin.
  static constexpr int kStride = 96;
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(kStride * 96);
  const uint8_t* Origin() const { return Bytes.data() + 32 * kStride + 32; }
  int G(int x, int y) const { return Origin()[y * kStride + x]; }
};

// The weights sum to 32 and the result is not scaled. One pass is therefore rounded with + 16 and
// >> 5, and two passes with + 512 and >> 10; a flat area of 100 gives 3200 and then 100 again.
int Tap6(int a, int b, int c, int d, int e, int f) { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; }

// The luma sample at integer (x, y) plus quarter fraction (fx, fy), named as
// in the standard's interpolation: G, b, h, j and their averages.
int RefLuma(const RefPlaneData& pl, int x, int y, int fx, int fy) {
  auto G = [&](int xx, int yy) { return pl.G(xx, yy); };
  // b1 and h1 are the unrounded, unclipped horizontal and vertical half-sample sums. They stay
  // separate from b and h because j needs the raw values.
  auto b1 = [&](int xx, int yy) {
    return Tap6(G(xx - 2, yy), G(xx - 1, yy), G(xx, yy), G(xx + 1, yy), G(xx + 2, yy), G(xx + 3, yy));
  };
  auto h1 = [&](int xx, int yy) {
    return Tap6(G(xx, yy - 2), G(xx, yy - 1), G(xx, yy), G(xx, yy + 1), G(xx, yy + 2), G(xx, yy + 3));
  };
  auto b = [&](int xx, int yy) { return Clip1((b1(xx, yy) + 16) >> 5); };
  auto h = [&](int xx, int yy) { return Clip1((h1(xx, yy) + 16) >> 5); };
  auto j = [&](int xx, int yy) {
    // The second pass runs over the raw b1 sums of six rows. Using the rounded and clipped b
    // instead would lose precision and give a different centre sample.
    const int j1 = Tap6(b1(xx, yy - 2), b1(xx, yy - 1), b1(xx, yy), b1(xx, yy + 1), b1(xx, yy + 2), b1(xx, yy + 3));
    return Clip1((j1 + 512) >> 10);
  };
  auto avg = [](int a, int c) { return (a + c + 1) >> 1; };
  // The half samples on the far sides of the square: s is b one row down and m is h one column to
  // the right. Positions in the right or lower part average with these instead of b and h.
  const int s = b(x, y + 1), m = h(x + 1, y);
  // Indexed by fx first, so each inner group lists the four vertical fractions of one horizontal
  // fraction. fx = 1, fy = 2 selects 'i', the average of h and j.
  static const char kNames[4][4] = {{'G', 'd', 'h', 'n'}, {'a', 'e', 'i', 'p'}, {'b', 'f', 'j', 'q'}, {'c', 'g', 'k', 'r'}};
  switch (kNames[fx][fy]) {
    case 'G': return G(x, y);
    case 'a': return avg(G(x, y), b(x, y));
    case 'b': return b(x, y);
    case 'c': return avg(G(x + 1, y), b(x, y));
    case 'd': return avg(G(x, y), h(x, y));
    case 'h': return h(x, y);
    case 'n': return avg(G(x, y + 1), h(x, y));
    case 'e': return avg(b(x, y), h(x, y));
    case 'g': return avg(b(x, y), m);
    case 'p': return avg(h(x, y), s);
    case 'r': return avg(m, s);
    case 'f': return avg(b(x, y), j(x, y));
    case 'i': return avg(h(x, y), j(x, y));
    case 'j': return j(x, y);
    case 'k': return avg(j(x, y), m);
    default: return avg(j(x, y), s);  // q
  }
}

void FillPlane(RefPlaneData* pl, int style) {
  for (size_t i = 0; i < pl->Bytes.size(); ++i) {
    // Since the stride is even, i + row has the parity of column + row, so the last style is a
    // checkerboard that alternates in both directions, while style 1 alternates only from row to
    // row.
    const size_t row = i / RefPlaneData::kStride;
    pl->Bytes[i] = style == 0   ? static_cast<uint8_t>(Rand(0, 255))
                   : style == 1 ? (row % 2 ? 255 : 0)  // rows of 0 and 255: clipping at both ends
                                : ((i + row) % 2 ? 255 : 0);
  }
}

TEST(AvcKernelsTest, LumaMotionCompensationMatchesTheInterpolationAtEveryPosition) {
  const AvcKernels k = Portable();
  for (int style = 0; style < 3; ++style) {
    RefPlaneData pl;
    FillPlane(&pl, style);
    for (int g = 0; g < 6; ++g) {
      // Groups 0 to 2 are block sizes 4, 8 and 16 that store the prediction. Groups 3 to 5 are the
      // same sizes but average it with what the buffer already holds.
      const int n = 4 << (g % 3);
      const bool average = g >= 3;
      for (int pos = 0; pos < 16; ++pos) {
        // The low two bits of the position are the horizontal quarter fraction and the next two
        // the vertical one, so position 6 is fx = 2, fy = 1.
        const int fx = pos & 3, fy = pos >> 2;
        const int x0 = Rand(0, 7), y0 = Rand(0, 7);
        MbBuffer b = RandomBuffer();
        const MbBuffer before = b;
        const int at = n == 16 ? AVC_MB_LUMA : n == 8 ? 4 * kAvcBlockLumaPos[4] : 4 * kAvcBlockLumaPos[13];
        k.McLuma[g][pos](b.Pixels + at, pl.Origin() + y0 * RefPlaneData::kStride + x0, RefPlaneData::kStride);
        std::vector<int> want;
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x) {
            const int pred = RefLuma(pl, x0 + x, y0 + y, fx, fy);
            want.push_back(average ? (before.Pixels[at + y * P + x] + pred + 1) >> 1 : pred);
          }
        ASSERT_EQ(Block(b, at, n), want) << "group " << g << " position " << pos << " style " << style;
        // Nothing outside the block changes.
        for (int i = 0; i < static_cast<int>(sizeof b.Pixels); ++i) {
          const int row = (i - at) / P, col = i - at - row * P;
          // The i >= at test is needed because division truncates towards zero: the byte exactly
          // one pitch before the block gets row -1 and column 0, which the remaining conditions
          // would accept as inside.
          if (i >= at && row < n && col >= 0 && col < n) continue;
          ASSERT_EQ(b.Pixels[i], before.Pixels[i]) << "group " << g << " position " << pos << " byte " << i;
        }
      }
    }
  }
}

TEST(AvcKernelsTest, ChromaMotionCompensationIsTheBilinearFormula) {
  const AvcKernels k = Portable();
  RefPlaneData pl;
  FillPlane(&pl, 0);
  for (int e = 0; e < 6; ++e) {
    // Entries 0 to 2 are sizes 2, 4 and 8 that store, and 3 to 5 the same sizes that average with
    // the buffer.
    const int n = 2 << (e % 3);
    for (int dx = 0; dx < 8; ++dx)
      for (int dy = 0; dy < 8; ++dy) {
        MbBuffer b = RandomBuffer();
        const MbBuffer before = b;
        const int at = AvcBlockCbOffset(n == 8 ? 0 : n == 4 ? 12 : 7) + AVC_MB_CR_FROM_CB;
        const int x0 = Rand(0, 7), y0 = Rand(0, 7);
        k.McChroma[e](b.Pixels + at, pl.Origin() + y0 * RefPlaneData::kStride + x0, RefPlaneData::kStride, dx, dy);
        std::vector<int> want;
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x) {
            const int A = pl.G(x0 + x, y0 + y), B = pl.G(x0 + x + 1, y0 + y);
            const int C = pl.G(x0 + x, y0 + y + 1), D = pl.G(x0 + x + 1, y0 + y + 1);
            // The four weights sum to 64. At dx = dy = 0 this returns A unchanged, and at dx = 4,
            // dy = 0 it reduces to (A + B + 1) >> 1. One column and one row beyond the block are
            // read even where their weight is zero.
            const int pred = ((8 - dx) * (8 - dy) * A + dx * (8 - dy) * B + (8 - dx) * dy * C + dx * dy * D + 32) >> 6;
            want.push_back(e >= 3 ? (before.Pixels[at + y * P + x] + pred + 1) >> 1 : pred);
          }
        ASSERT_EQ(Block(b, at, n), want) << "entry " << e << " dx " << dx << " dy " << dy;
      }
  }
}

// ---------------------------------------------------------------------------
// Residuals.
// ---------------------------------------------------------------------------

// The standard's 4x4 inverse transform: rows (horizontal frequencies) first.
std::array<int, 16> RefIdct4x4(const int16_t* c) {
  int f[4][4], h[4][4];
  for (int i = 0; i < 4; ++i) {
    const int d0 = c[i * 4], d1 = c[i * 4 + 1], d2 = c[i * 4 + 2], d3 = c[i * 4 + 3];
    // The halving is an arithmetic shift, so -1 >> 1 stays -1 and does not become 0. The kernels
    // must round odd negative coefficients the same way.
    const int e0 = d0 + d2, e1 = d0 - d2, e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
    f[i][0] = e0 + e3, f[i][1] = e1 + e2, f[i][2] = e1 - e2, f[i][3] = e0 - e3;
  }
  for (int j = 0; j < 4; ++j) {
    const int g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
    const int g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
    h[0][j] = g0 + g3, h[1][j] = g1 + g2, h[2][j] = g1 - g2, h[3][j] = g0 - g3;
  }
  std::array<int, 16> r;
  // Scaling happens once, after both passes. A lone DC of 64 passes through them as 64 and ends as
  // (64 + 32) >> 6 = 1 in each of the 16 samples.
  for (int i = 0; i < 16; ++i) r[i] = (h[i / 4][i % 4] + 32) >> 6;
  return r;
}

// One unscaled pass over eight values. The even inputs yield b0, b2, b4 and b6, the odd ones b1,
// b3, b5 and b7, and each output pair i and 7 - i is the sum and difference of one from each
// group.
void RefIdct8(const int* d, int* out) {
  const int a0 = d[0] + d[4], a4 = d[0] - d[4], a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
  const int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const int a1 = -d[3] + d[5] - d[7] - (d[7] >> 1), a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const int a5 = -d[1] + d[7] + d[5] + (d[5] >> 1), a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  const int o[8] = {b0 + b7, b2 + b5, b4 + b3, b6 + b1, b6 - b1, b4 - b3, b2 - b5, b0 - b7};
  std::copy(o, o + 8, out);
}

std::array<int, 64> RefIdct8x8(const int16_t* c) {
  int g[8][8];
  for (int i = 0; i < 8; ++i) {
    int d[8];
    for (int j = 0; j < 8; ++j) d[j] = c[i * 8 + j];
    // Rows are transformed into g first and columns second, with the intermediate values kept in
    // int and rounded only at the end.
    RefIdct8(d, g[i]);
  }
  std::array<int, 64> r;
  for (int j = 0; j < 8; ++j) {
    int d[8], m[8];
    for (int i = 0; i < 8; ++i) d[i] = g[i][j];
    RefIdct8(d, m);
    for (int i = 0; i < 8; ++i) r[i * 8 + j] = (m[i] + 32) >> 6;
  }
  return r;
}

// Blocks with every possible last position: the kernels' sparse paths must
// agree with the full transform. Coefficients stay in the range where the
// standard bounds the intermediate values.
TEST(AvcKernelsTest, InverseTransformsMatchTheStandardOnEverySparsePath) {
  const AvcKernels k = Portable();
  for (int n : {4, 8}) {
    // last counts in scan order, not in raster order, so the coefficients have to be placed
    // through the zigzag table for the kernel's claim about the block to hold.
    const uint8_t* scan = n == 4 ? avccheck::kZigzag4x4 : avccheck::kZigzag8x8;
    for (int last = 0; last < n * n; ++last) {
      for (int it = 0; it < 6; ++it) {
        int16_t c[64] = {};
        for (int i = 0; i <= last; ++i)
          if (i == last || Rand(0, 1)) c[scan[i]] = static_cast<int16_t>(Rand(-1500, 1500));
        // The first try puts 1 or -1 at the last scan position, so that position is certain to be
        // nonzero there.
        if (it == 0) c[scan[last]] = static_cast<int16_t>(last % 2 ? -1 : 1);  // odd values exercise the >> 1
        // The kernel works on a copy, so the reference below still sees the original coefficients
        // if the kernel changes its block.
        int16_t copy[64];
        std::memcpy(copy, c, sizeof c);
        const int pos = 4 * kAvcBlockLumaPos[n == 4 ? 6 : 8];
        MbBuffer b = RandomBuffer();
        const MbBuffer before = b;
        (n == 4 ? k.AddIdct4x4 : k.AddIdct8x8)(b.Pixels + pos, copy, last);
        std::vector<int> want;
        if (n == 4) {
          const auto r = RefIdct4x4(c);
          for (int i = 0; i < 16; ++i) want.push_back(Clip1(before.Pixels[pos + (i / 4) * P + i % 4] + r[i]));
        } else {
          const auto r = RefIdct8x8(c);
          for (int i = 0; i < 64; ++i) want.push_back(Clip1(before.Pixels[pos + (i / 8) * P + i % 8] + r[i]));
        }
        ASSERT_EQ(Block(b, pos, n), want) << n << "x" << n << " last " << last << " try " << it;
      }
    }
  }
}

TEST(AvcKernelsTest, DcOnlyTransformEqualsTheDcAdd) {
  const AvcKernels k = Portable();
  // Includes the values around the rounding steps of (dc + 32) >> 6: -33 gives -1, -32 to 31 give
  // 0, and 32 to 95 give 1.
  for (int dc : {-32768, -5000, -33, -32, -31, 0, 31, 32, 95, 1000, 32767}) {
    MbBuffer a = RandomBuffer();
    MbBuffer b = a;
    int16_t c[16] = {static_cast<int16_t>(dc)};
    const int pos = 4 * kAvcBlockLumaPos[3];
    k.AddIdct4x4(a.Pixels + pos, c, 0);
    k.AddDc4x4(b.Pixels + pos, dc);
    EXPECT_EQ(Block(a, pos, 4), Block(b, pos, 4)) << dc;
  }
  // The 16-bit extremes saturate every sample.
  MbBuffer b = RandomBuffer();
  // (32767 + 32) >> 6 is 512, more than any sample needs to reach 255. The opposite call then adds
  // -512 to those 255s, which lands below zero and clips to 0.
  k.AddDc4x4(b.Pixels + AVC_MB_CB, 32767);
  EXPECT_EQ(Block(b, AVC_MB_CB, 4), std::vector<int>(16, 255));
  k.AddDc4x4(b.Pixels + AVC_MB_CB, -32768);
  EXPECT_EQ(Block(b, AVC_MB_CB, 4), std::vector<int>(16, 0));
}

// Coefficients of a corrupt stream can push the transform far beyond the
// clip table; the result still clips (and nothing is read out of bounds).
TEST(AvcKernelsTest, HugeCoefficientsClipInsteadOfOverrunningTheTable) {
  const AvcKernels k = Portable();
  MbBuffer b = RandomBuffer();
  int16_t c4[16];
  std::fill(c4, c4 + 16, int16_t{32767});
  k.AddIdct4x4(b.Pixels + AVC_MB_LUMA, c4, 15);
  const auto r4 = RefIdct4x4(c4);
  EXPECT_EQ(b.Pixels[AVC_MB_LUMA], 255);
  // Confirms that the input really is extreme. Each row's first value is 65534 + 49150 = 114684,
  // the column pass makes it 401394, and (401394 + 32) >> 6 = 6272, well above 1023, the highest
  // index tried on ClipTable below.
  EXPECT_GT(r4[0], 1023);
  int16_t c8[64];
  std::fill(c8, c8 + 64, int16_t{-32768});
  k.AddIdct8x8(b.Pixels + AVC_MB_LUMA, c8, 63);
  EXPECT_EQ(b.Pixels[AVC_MB_LUMA], 0);
}

TEST(AvcKernelsTest, LosslessAddsWrapAroundWithoutClipping) {
  const AvcKernels k = Portable();
  MbBuffer b{};
  const int pos = 4 * kAvcBlockLumaPos[0];
  b.Pixels[pos] = 250;
  // Starts from 250, so adding 10 gives 260, which wraps to 4. A clipping kernel would leave 255.
  int16_t r[64] = {10};
  r[1] = -1;  // 0 - 1 wraps to 255
  // Element 5 is row 1, column 1 of the 4x4 block, checked at pos + P + 1. Only the low byte of
  // the residual counts, so 263 on a zero sample leaves 7.
  r[5] = 256 + 7;
  k.AddResidual4x4(b.Pixels + pos, r);
  EXPECT_EQ(b.Pixels[pos], 4);
  EXPECT_EQ(b.Pixels[pos + 1], 255);
  EXPECT_EQ(b.Pixels[pos + P + 1], 7);
  EXPECT_EQ(b.Pixels[pos + 2], 0);

  MbBuffer c = RandomBuffer();
  const MbBuffer before = c;
  int16_t r8[64];
  // The full 16-bit range is valid input, because the sum is kept modulo 256.
  for (int16_t& v : r8) v = static_cast<int16_t>(Rand(-32768, 32767));
  k.AddResidual8x8(c.Pixels + AVC_MB_LUMA, r8);
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(c.Pixels[AVC_MB_LUMA + (i / 8) * P + i % 8],
              static_cast<uint8_t>(before.Pixels[AVC_MB_LUMA + (i / 8) * P + i % 8] + r8[i]));
  k.AddResidual1(c.Pixels + AVC_MB_CR, 300);
  EXPECT_EQ(c.Pixels[AVC_MB_CR], static_cast<uint8_t>(before.Pixels[AVC_MB_CR] + 300));
}

// Transform-bypass vertical or horizontal prediction: the residual is
// accumulated from the neighbour outside the block.
TEST(AvcKernelsTest, LosslessAccumulationSumsFromTheOutsideNeighbour) {
  // The functions take only a pointer: the block holds its residuals on entry and its samples on
  // return, so the pitch is implied by the buffer.
  struct Case {
    void (*Fn)(uint8_t*);
    int Size;
    bool Vertical;
  };
  const Case cases[] = {{Avc_AccumulateVertical4x4, 4, true},     {Avc_AccumulateHorizontal4x4, 4, false},
                        {Avc_AccumulateVertical8x8, 8, true},     {Avc_AccumulateHorizontal8x8, 8, false},
                        {Avc_AccumulateVertical16x16, 16, true},  {Avc_AccumulateHorizontal16x16, 16, false}};
  for (const Case& c : cases) {
    MbBuffer b = RandomBuffer();
    const MbBuffer before = b;
    c.Fn(b.Pixels + AVC_MB_LUMA);
    for (int y = 0; y < c.Size; ++y)
      for (int x = 0; x < c.Size; ++x) {
        // Prediction (the outside neighbour) plus the running sum of residuals.
        int sum = c.Vertical ? before.Pixels[AVC_MB_LUMA - P + x] : before.Pixels[AVC_MB_LUMA + y * P - 1];
        // The residuals are read from the saved copy because the function has overwritten them.
        // For a vertical case at y = 2, the sum is the sample above the block plus rows 0, 1 and 2
        // of that column.
        for (int i = 0; i <= (c.Vertical ? y : x); ++i)
          sum += before.Pixels[AVC_MB_LUMA + (c.Vertical ? i * P + x : y * P + i)];
        ASSERT_EQ(b.Pixels[AVC_MB_LUMA + y * P + x], sum & 255) << c.Size << (c.Vertical ? " V" : " H") << x << "," << y;
      }
  }
  // The From forms start from the given samples instead.
  for (const bool vertical : {true, false}) {
    MbBuffer b = RandomBuffer();
    const MbBuffer before = b;
    // One starting sample per column for the vertical form, or per row for the horizontal form.
    // They replace the neighbour in the buffer, which must not enter the sum.
    uint8_t reference[8];
    for (uint8_t& r : reference) r = static_cast<uint8_t>(Rand(0, 255));
    (vertical ? Avc_AccumulateVerticalFrom : Avc_AccumulateHorizontalFrom)(b.Pixels + AVC_MB_LUMA, reference, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        int sum = reference[vertical ? x : y];
        for (int i = 0; i <= (vertical ? y : x); ++i)
          sum += before.Pixels[AVC_MB_LUMA + (vertical ? i * P + x : y * P + i)];
        ASSERT_EQ(b.Pixels[AVC_MB_LUMA + y * P + x], sum & 255) << (vertical ? "V" : "H") << x << "," << y;
      }
    EXPECT_EQ(std::memcmp(b.Pixels, before.Pixels, AVC_MB_LUMA - P), 0) << "nothing above the block changes";
  }
}

// ---------------------------------------------------------------------------
// Weighted prediction, in the standard's own terms (log2 denominator,
// weights and unscaled offsets).
// ---------------------------------------------------------------------------
TEST(AvcKernelsTest, WeightingFollowsTheStandardIncludingExtremeWeights) {
  const AvcKernels k = Portable();
  for (int i = 0; i < 4; ++i) {
    // The four table entries are for widths 2, 4, 8 and 16.
    const int n = 2 << i;
    const int pos = n == 16 ? AVC_MB_LUMA : AVC_MB_CB;
    for (int it = 0; it < 60; ++it) {
      // The first eight tries step through each denominator from 0 to 7, and later ones draw it.
      // On every third try the weight is pinned to 127 or -128.
      const int logWD = it < 8 ? it : Rand(0, 7);
      const int w = it % 3 == 0 ? (it % 2 ? 127 : -128) : Rand(-128, 127);
      const int o = Rand(-128, 127);
      MbBuffer b = RandomBuffer();
      const MbBuffer before = b;
      // The kernel takes one addend holding both the scaled offset and the rounding term. With
      // logWD 2, w 5, o 3 and a sample of 10, it computes (50 + 12 + 2) >> 2 = 16, the same as
      // ((50 + 2) >> 2) + 3. For logWD 0 there is no rounding term.
      k.WeightPred[i](b.Pixels + pos, logWD, w, (o << logWD) + (logWD ? 1 << (logWD - 1) : 0));
      std::vector<int> want;
      for (int v : Block(before, pos, n))
        want.push_back(logWD >= 1 ? Clip1(((v * w + (1 << (logWD - 1))) >> logWD) + o) : Clip1(v * w + o));
      ASSERT_EQ(Block(b, pos, n), want) << n << " logWD " << logWD << " w " << w << " o " << o;

      // Explicit bi-prediction.
      const int w0 = Rand(-128, 127), w1 = it % 4 == 0 ? 127 : Rand(-128, 127);
      const int o0 = Rand(-128, 127), o1 = Rand(-128, 127);
      MbBuffer second = RandomBuffer();
      // The kernel writes its result over the first prediction, so the buffer must be restored
      // before each call.
      b = before;
      // Here too the offset and rounding are merged. For offsets 3 and 4 with logWD 2, the addend
      // is (8 + 1) << 2 = 36; under the shift of 3, 32 of it is the averaged offset 4 and the
      // other 4 is the rounding term.
      k.BiWeightPred[i](b.Pixels + pos, second.Pixels + pos, logWD + 1, w0, w1,
                        (((o0 + o1 + 1) & ~1) + 1) << logWD);
      want.clear();
      const std::vector<int> p0 = Block(before, pos, n), p1 = Block(second, pos, n);
      for (size_t s = 0; s < p0.size(); ++s)
        want.push_back(Clip1(((p0[s] * w0 + p1[s] * w1 + (1 << logWD)) >> (logWD + 1)) + ((o0 + o1 + 1) >> 1)));
      ASSERT_EQ(Block(b, pos, n), want) << "bi " << n << " logWD " << logWD;

      // Implicit bi-prediction: w0 + w1 = 64, no offsets.
      const int e = Rand(-96, 96);
      b = before;
      // With e from -96 to 96 the weights run from -64 to 128, beyond the explicit range, and
      // always sum to 64. The addend 32 is purely the rounding for a shift of 6.
      k.BiWeightPred[i](b.Pixels + pos, second.Pixels + pos, 6, 32 + e, 32 - e, 32);
      want.clear();
      for (size_t s = 0; s < p0.size(); ++s) want.push_back(Clip1((p0[s] * (32 + e) + p1[s] * (32 - e) + 32) >> 6));
      ASSERT_EQ(Block(b, pos, n), want) << "implicit " << n << " e " << e;
    }
  }
  // A shift of 32 or more is taken as 31.
  MbBuffer b{};
  std::fill(b.Pixels, b.Pixels + sizeof b.Pixels, uint8_t{200});
  // 200 * 127 + 2^30 is below 2^31, so a shift of 31 gives 0. A count reduced modulo 32 would
  // shift by 8 instead and clip to 255, which makes the two behaviours easy to tell apart.
  k.WeightPred[1](b.Pixels + AVC_MB_LUMA, 40, 127, 1 << 30);
  EXPECT_EQ(b.Pixels[AVC_MB_LUMA], ((200 * 127 + (1 << 30)) >> 31));
}

// ---------------------------------------------------------------------------
// Deblocking edge filters, against the standard's filtering of one set of
// samples p3..p0 | q0..q3 with alpha, beta, tC0 and bS.
// ---------------------------------------------------------------------------

void RefFilterSamples(int* p, int* q, bool chroma, int bS, int alpha, int beta, int tc0) {
  // Index 0 is the sample next to the edge on either side. All three differences must be strictly
  // below their thresholds, otherwise the line stays untouched.
  if (!(std::abs(p[0] - q[0]) < alpha && std::abs(p[1] - p[0]) < beta && std::abs(q[1] - q[0]) < beta)) return;
  // The originals are copied first because p and q are overwritten in place, and the later
  // formulas must still use unfiltered samples.
  const int p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3], q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  const bool ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
  if (bS < 4) {
    // For luma, the limit grows by one for each side that is smooth, so tc0 = 4 allows a change of
    // up to 6. Chroma has a fixed extra of one and never changes its second samples.
    const int tc = chroma ? tc0 + 1 : tc0 + ap + aq;
    const int delta = std::clamp((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, -tc, tc);
    p[0] = Clip1(p0 + delta);
    q[0] = Clip1(q0 - delta);
    if (!chroma && ap) p[1] = p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1, -tc0, tc0);
    if (!chroma && aq) q[1] = q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1, -tc0, tc0);
    return;
  }
  // The long smoothing filters apply only when the step at the edge is small as well. Chroma, and
  // luma sides that fail a test, fall through to the short form that changes just the nearest
  // sample.
  const bool near = std::abs(p0 - q0) < ((alpha >> 2) + 2);
  if (!chroma && ap && near) {
    p[0] = (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3;
    p[1] = (p2 + p1 + p0 + q0 + 2) >> 2;
    p[2] = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3;
  } else {
    p[0] = (2 * p1 + p0 + q1 + 2) >> 2;
  }
  if (!chroma && aq && near) {
    q[0] = (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3;
    q[1] = (p0 + q0 + q1 + q2 + 2) >> 2;
    q[2] = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
  } else {
    q[0] = (2 * q1 + q0 + p1 + 2) >> 2;
  }
}

// Fills a buffer so that edges are often, but not always, filtered: a flat
// level with a step at the edges and small noise.
MbBuffer EdgeBuffer() {
  MbBuffer b;
  // The step depends on the column alone, so vertical edges at multiples of four see it, while
  // differences across horizontal edges come from the noise. Clipping before the cast keeps a sum
  // such as 250 + 30 from wrapping to 24.
  const int level = Rand(0, 255), step = Rand(-30, 30), noise = Rand(0, 8);
  for (int i = 0; i < static_cast<int>(sizeof b.Pixels); ++i)
    b.Pixels[i] = static_cast<uint8_t>(Clip1(level + ((i % P) % 8 >= 4 ? step : 0) + Rand(-noise, noise)));
  return b;
}

TEST(AvcKernelsTest, EdgeFiltersFollowTheStandard) {
  const AvcKernels k = Portable();
  struct Case {
    bool Luma, Vertical, Strong;
  };
  for (const Case c : {Case{true, true, false}, Case{true, false, false}, Case{false, true, false},
                       Case{false, false, false}, Case{true, true, true}, Case{true, false, true},
                       Case{false, true, true}, Case{false, false, true}}) {
    for (int it = 0; it < 300; ++it) {
      // The lower bounds keep both thresholds positive after the subtraction of one in the kernel
      // calls below.
      const int alpha = Rand(4, 255), beta = Rand(2, 18);
      int tc0[4];
      uint32_t tcBytes = 0;
      for (int s = 0; s < 4; ++s) {
        tc0[s] = Rand(0, 3) == 0 ? -1 : Rand(0, 25);  // -1: segment not filtered
        // Each segment has one byte holding tc0 + 1, so that zero can mean "do not filter". Limits
        // of -1, 0, 4 and 25 pack to 0x1A050100.
        tcBytes |= static_cast<uint32_t>(tc0[s] + 1) << (8 * s);
      }
      // Strong filters are tried on the outer edge of the block, where the p samples lie outside
      // it, and normal ones on the inner edge four samples in.
      const int pos = (c.Luma ? AVC_MB_LUMA : AVC_MB_CB) + (c.Strong ? 0 : (c.Vertical ? 4 : 4 * P));
      const int along = c.Vertical ? P : 1, across = c.Vertical ? 1 : P;
      const int count = c.Luma ? 16 : 8;
      MbBuffer b = EdgeBuffer();
      MbBuffer want = b;
      for (int i = 0; i < count; ++i) {
        // An edge has four segments in both planes: four lines each for luma and two each for
        // chroma.
        const int seg = c.Luma ? i / 4 : i / 2;
        if (!c.Strong && tc0[seg] < 0) continue;
        int p[4], q[4];
        uint8_t* s = want.Pixels + pos + i * along;
        // Index 0 is nearest the edge, so p runs backwards from pos and q forwards. Neighbouring
        // lines share no samples, which lets the reference handle them one after another in place.
        for (int j = 0; j < 4; ++j) p[j] = s[-(j + 1) * across], q[j] = s[j * across];
        // Strengths below 4 are treated alike here because tc0 is passed separately, so 2 stands
        // for the normal filter. In the strong case tc0 is not read, even if it is -1.
        RefFilterSamples(p, q, !c.Luma, c.Strong ? 4 : 2, alpha, beta, tc0[seg]);
        for (int j = 0; j < 4; ++j) s[-(j + 1) * across] = static_cast<uint8_t>(p[j]), s[j * across] = static_cast<uint8_t>(q[j]);
      }
      if (c.Strong) {
        const AvcDeblockStrongFn fn = c.Luma ? (c.Vertical ? k.DeblockLumaVStrong : k.DeblockLumaHStrong)
                                             : (c.Vertical ? k.DeblockChromaVStrong : k.DeblockChromaHStrong);
        // The kernels take alpha and beta less one, the largest difference that still passes,
        // whereas the reference compares strictly below the full value. The strong filters get a
        // line count and no tc bytes.
        fn(b.Pixels + pos, P, alpha - 1, beta - 1, count);
      } else {
        const AvcDeblockFn fn = c.Luma ? (c.Vertical ? k.DeblockLumaV : k.DeblockLumaH)
                                       : (c.Vertical ? k.DeblockChromaV : k.DeblockChromaH);
        fn(b.Pixels + pos, P, tcBytes, alpha - 1, beta - 1);
      }
      ASSERT_EQ(std::memcmp(b.Pixels, want.Pixels, sizeof b.Pixels), 0)
          << (c.Luma ? "luma" : "chroma") << (c.Vertical ? " V" : " H") << (c.Strong ? " strong" : "") << " alpha "
          << alpha << " beta " << beta << " tcBytes " << tcBytes;
    }
  }
}

TEST(AvcKernelsTest, SegmentWithZeroTcIsLeftAloneEvenWhenThresholdsAllowFiltering) {
  const AvcKernels k = Portable();
  MbBuffer b{};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) b.Pixels[AVC_MB_LUMA - 16 + y * P + x] = x < 20 ? 100 : 110;
  const MbBuffer before = b;
  // A byte of 5 means tc0 = 4. The step from 100 to 110 gives a delta of (40 - 10 + 4) >> 3 = 4,
  // so the first sample right of the edge becomes 106 in the filtered segments and stays 110 in
  // the others.
  k.DeblockLumaV(b.Pixels + AVC_MB_LUMA + 4, P, 0x05000500u, 254, 17);  // segments 1 and 3 only
  for (int y = 0; y < 16; ++y) {
    const bool filtered = y / 4 == 1 || y / 4 == 3;
    EXPECT_EQ(b.Pixels[AVC_MB_LUMA + 4 + y * P] != before.Pixels[AVC_MB_LUMA + 4 + y * P], filtered) << y;
  }
}

// ---------------------------------------------------------------------------
// Write-back, selection.
// ---------------------------------------------------------------------------
TEST(AvcKernelsTest, WriteBackCopiesTheMacroblockAndNothingElse) {
  const AvcKernels k = Portable();
  const MbBuffer mb = RandomBuffer();
  constexpr int kStride = 80;
  // The filler byte makes the later comparison cover the gaps between and around the planes, not
  // just the copied samples.
  std::vector<uint8_t> picture(kStride * 40, 0xEE);
  // The luma block goes to row 1, column 16. Both chroma blocks share rows from 24 on, with the
  // second plane half a stride to the right of the first, so one stride serves all three pointers.
  const AvcWriteBack wb{picture.data() + kStride + 16, picture.data() + 24 * kStride + 8,
                        picture.data() + 24 * kStride + kStride / 2 + 8, kStride};
  k.WriteBack(&wb, &mb);
  std::vector<uint8_t> want(kStride * 40, 0xEE);
  // Source positions are written as plain row and column numbers: luma from row 4, column 16, and
  // chroma from row 22, columns 8 and 24. A change of the buffer layout has to be carried over
  // here.
  for (int y = 0; y < 16; ++y) std::memcpy(&want[(1 + y) * kStride + 16], mb.Pixels + (4 + y) * P + 16, 16);
  for (int y = 0; y < 8; ++y) {
    std::memcpy(&want[(24 + y) * kStride + 8], mb.Pixels + (22 + y) * P + 8, 8);
    std::memcpy(&want[(24 + y) * kStride + kStride / 2 + 8], mb.Pixels + (22 + y) * P + 24, 8);
  }
  EXPECT_EQ(picture, want);
}

TEST(AvcKernelsTest, ClipTableCoversItsRange) {
  // Negative indexes are valid, so ClipTable must refer to a point inside its storage. The probes
  // sit at both ends of the range, around zero and at 255.
  EXPECT_EQ(ClipTable[-768], 0);
  EXPECT_EQ(ClipTable[-1], 0);
  EXPECT_EQ(ClipTable[0], 0);
  EXPECT_EQ(ClipTable[137], 137);
  EXPECT_EQ(ClipTable[255], 255);
  EXPECT_EQ(ClipTable[1023], 255);
}

// Without a replacement set for a CPU word, every slot is portable and 4x4
// blocks stay row-major (the ARM tests check the words that have one).
TEST(AvcKernelsTest, SelectionFillsThePortableSetAndTheBufferPointers) {
  const AvcKernels portable = Portable();
  auto recon = std::make_unique<AvcRecon>();
  // Capability words that call for no set this build has.
  std::vector<uint32_t> words = {0u, CPU_ARMV5TE | CPU_XSCALE_DSP};
#if !defined(VELMORA_AVC_ARMV6)
  words.push_back(CPU_ARMV6);
#endif
#if !defined(VELMORA_AVC_WMMX)
  words.push_back(CPU_WMMX);
#endif
#if !defined(VELMORA_AVC_ARMV6) && !defined(VELMORA_AVC_WMMX)
  // The word with both bits can be expected to give the portable set only when the build has
  // neither replacement; with either one built in, some slots would differ.
  words.push_back(CPU_ARMV6 | CPU_WMMX);
#endif
  for (uint32_t caps : words) {
    // Fills the object with a nonzero pattern before each selection, so a field that Avc_SelectDsp
    // failed to set cannot pass by being zero or by keeping the value of the previous round.
    std::memset(static_cast<void*>(recon.get()), 0xFF, sizeof(AvcRecon));
    Avc_SelectDsp(recon.get(), caps);
    EXPECT_EQ(std::memcmp(&recon->Kernels, &portable, sizeof portable), 0) << caps;
    EXPECT_EQ(recon->CoeffLayout, AVC_LAYOUT_ROW_MAJOR);
    EXPECT_EQ(recon->Layout8x8, 0);
    EXPECT_EQ(recon->Current, &recon->Buffers[0]);
    EXPECT_EQ(recon->Other, &recon->Buffers[1]);
  }
  // The 16x16 table's fifth entry is the chroma table's do-nothing kernel.
  EXPECT_EQ(portable.PredIntra16x16[4], portable.PredChroma[0]);

  // Every slice context of a decoder gets its table, its buffers 16-byte aligned.
  AvcInstance inst;
  // The word passed is one of those tested above, so the portable set is the expected one here
  // too. A failed init ends the test at once, before the slice context is used.
  ASSERT_EQ(Avc_Init(&inst, words.back(), Mem_SystemAllocator(), 0), ERR_NONE);
  const AvcRecon& r = inst.FreeSlices->Recon;
  EXPECT_EQ(std::memcmp(&r.Kernels, &portable, sizeof portable), 0);
  // The alignment depends on how the context was allocated, so it is checked on a decoder set up
  // through Avc_Init and not only on the standalone object above.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.Current->Pixels) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.Other->Pixels) % 16, 0u);
  Avc_Done(&inst);
}

}  // namespace
