// Regions against a per-pixel model: every operator over rectangles that
// overlap, touch, nest and lie apart, random ones too, and the bands they
// leave (equal neighbours merged, so a union of stacked rectangles of one
// width is one rectangle).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/gui/region.h"

namespace {

// Checks region operations by drawing the resulting rectangles into a small grid and comparing it
// with one computed straight from the input lists, pixel by pixel. Operands are built up by
// unions, so building is tested along with combining. The grid is indexed without a bounds check,
// so test rectangles must stay within 0 to kSize, right and bottom edges exclusive. The last test
// pins what a grid cannot show, such as how many rectangles a shape is split into.
constexpr int kSize = 24;

struct Grid {
  bool Px[kSize][kSize] = {};
};

Grid Draw(const PlatRegion* r) {
  Grid g;
  PlatRgn_ForEach(r, [&](const PlatRect& rect) {
    for (int y = rect.Top; y < rect.Bottom; ++y)
      for (int x = rect.Left; x < rect.Right; ++x) {
        // A pixel covered twice would look the same in the finished grid, so overlap has to be
        // caught while drawing.
        EXPECT_FALSE(g.Px[y][x]) << "rectangles overlap at " << x << "," << y;
        g.Px[y][x] = true;
      }
  });
  return g;
}

Grid Model(const std::vector<PlatRect>& a, const std::vector<PlatRect>& b, int32_t op) {
  Grid g;
  auto in = [](const std::vector<PlatRect>& list, int x, int y) {
    for (const PlatRect& r : list)
      if (PlatRect_Contains(r, x, y)) return true;
    return false;
  };
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool ia = in(a, x, y), ib = in(b, x, y);
      // An operator other than AND, OR and XOR falls through to the difference, a without b.
      g.Px[y][x] = op == PLATRGN_AND ? ia && ib : op == PLATRGN_OR ? ia || ib : op == PLATRGN_XOR ? ia != ib : ia && !ib;
    }
  return g;
}

// The caller owns the region and must delete it.
PlatRegion* Make(const std::vector<PlatRect>& rects) {
  PlatRegion* r = PlatRgn_Create();
  for (const PlatRect& rect : rects) PlatRgn_CombineRect(r, rect, PLATRGN_OR);
  return r;
}

TEST(RegionTest, OperatorsMatchThePixelModel) {
  const std::vector<std::pair<std::vector<PlatRect>, std::vector<PlatRect>>> cases = {
      {{{2, 2, 10, 10}}, {{6, 6, 14, 14}}},                      // overlapping
      {{{2, 2, 10, 10}}, {{10, 2, 14, 10}}},                     // touching side by side
      {{{2, 2, 20, 20}}, {{6, 6, 10, 10}}},                      // nested
      {{{0, 0, 4, 4}}, {{10, 10, 12, 12}}},                      // apart
      {{{0, 0, 8, 8}, {4, 4, 12, 12}}, {{2, 6, 20, 7}, {0, 0, 1, 24}}},  // several each
      {{}, {{3, 3, 5, 5}}},                                       // empty
  };
  for (int32_t op : {PLATRGN_AND, PLATRGN_OR, PLATRGN_XOR, PLATRGN_DIFF})
    for (const auto& [a, b] : cases) {
      PlatRegion* ra = Make(a);
      PlatRegion* rb = Make(b);
      PlatRegion* out = PlatRgn_Create();
      PlatRgn_Combine(out, ra, rb, op);
      const Grid got = Draw(out), want = Model(a, b, op);
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) ASSERT_EQ(got.Px[y][x], want.Px[y][x]) << "op " << op << " at " << x << "," << y;
      // The point query is checked apart from the rectangle walk, also for pixels outside the
      // region.
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) ASSERT_EQ(PlatRgn_Contains(out, x, y), want.Px[y][x]);
      PlatRgn_Delete(ra);
      PlatRgn_Delete(rb);
      PlatRgn_Delete(out);
    }
}

TEST(RegionTest, RandomRegionsMatchThePixelModel) {
  std::mt19937 rng(7);
  // kSize itself can be drawn because edges are exclusive; two equal draws give an empty
  // rectangle.
  std::uniform_int_distribution<int> coord(0, kSize);
  auto rect = [&] {
    int a = coord(rng), b = coord(rng), c = coord(rng), d = coord(rng);
    return PlatRect{std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)};
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<PlatRect> a, b;
    for (int i = 0; i < 4; ++i) a.push_back(rect()), b.push_back(rect());
    // Relies on the operators being numbered 1 to 4, which gives each 50 of the 200 rounds.
    const int32_t op = 1 + round % 4;
    PlatRegion* ra = Make(a);
    PlatRegion* rb = Make(b);
    // The destination is also the first operand; the model works from the lists, so overwriting ra
    // cannot affect it.
    PlatRgn_Combine(ra, ra, rb, op);  // in place
    const Grid got = Draw(ra), want = Model(a, b, op);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) ASSERT_EQ(got.Px[y][x], want.Px[y][x]) << "round " << round;
    PlatRgn_Delete(ra);
    PlatRgn_Delete(rb);
  }
}

TEST(RegionTest, BandsMergeAndBoxesHold) {
  PlatRegion* r = Make({{2, 0, 8, 3}, {2, 3, 8, 9}});
  PlatRect rects[4];
  ASSERT_EQ(PlatRgn_GetRects(r, rects, 4), 1u);
  EXPECT_EQ(rects[0].Bottom, 9);
  // The hole leaves {2,0,8,4}, {2,4,4,6}, {6,4,8,6} and {2,6,8,9}; it touches no outer edge, so
  // the box stays.
  PlatRgn_CombineRect(r, {4, 4, 6, 6}, PLATRGN_DIFF);
  EXPECT_EQ(PlatRgn_GetRects(r, nullptr, 0), 4u);  // above, left, right, below
  const PlatRect box = PlatRgn_Box(r);
  EXPECT_EQ(box.Left, 2);
  EXPECT_EQ(box.Bottom, 9);
  EXPECT_TRUE(PlatRgn_Meets(r, {0, 0, 3, 1}));
  // This is exactly the hole, inside the box, so comparing boxes alone would answer wrongly.
  EXPECT_FALSE(PlatRgn_Meets(r, {4, 4, 6, 6}));
  PlatRgn_Offset(r, 10, 10);
  // The old top left pixel (2, 0), shifted by 10 each way.
  EXPECT_TRUE(PlatRgn_Contains(r, 12, 10));
  PlatRegion* copy = PlatRgn_Create();
  EXPECT_EQ(PlatRgn_Combine(copy, r, nullptr, PLATRGN_COPY), PLATRGN_COMPLEX);
  EXPECT_TRUE(PlatRgn_Equal(copy, r));
  EXPECT_EQ(PlatRgn_Combine(copy, r, nullptr, 9), PLATRGN_ERROR);
  PlatRgn_Delete(copy);
  PlatRgn_Delete(r);
}

}  // namespace
