// The canvas rasterizers against a reference rasterizer written in the test
// with the same formulas (64-bit arithmetic, a quarter circle from the
// floating-point square root, the active edges bubble-sorted every row),
// and their locking on a canvas.
#include "ui/pixels/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/ui/memory_canvas.h"

namespace {

constexpr PixelFormat kR32{PF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
constexpr uint32_t kColour = 0x00336699;      // 0x00BBGGRR
constexpr uint32_t kColourWord = 0x00996633;  // as an 'R32_' pixel
// Differs from kColourWord and from 0, so a pixel that was never written can be told from a
// painted or a cleared one.
constexpr uint32_t kUntouched = 0x5A5A5A5A;

// Widened before the subtraction, so rectangles at the ends of the 32-bit range do not overflow.
int64_t Width(const UiRect& r) { return int64_t{r.Right} - r.Left; }
int64_t Height(const UiRect& r) { return int64_t{r.Bottom} - r.Top; }

// Which pixels of the clip a shape covers.
struct Coverage {
  // W and H have to stay declared before Set, because members are initialised in this order and
  // the size of Set is computed from them.
  int64_t W, H;
  std::vector<bool> Set;
  explicit Coverage(const UiRect& clip) : W(Width(clip)), H(Height(clip)), Set(static_cast<size_t>(W * H)) {}
  // Covers x0 up to but not including x1, relative to the clip, and nothing if x1 <= x0. There is
  // no bounds check: callers clamp to 0 and W first.
  void Span(int64_t row, int64_t x0, int64_t x1) {
    for (int64_t x = x0; x < x1; ++x) Set[static_cast<size_t>(row * W + x)] = true;
  }
  bool At(int64_t x, int64_t y) const { return Set[static_cast<size_t>(y * W + x)]; }
};

// Takes left, top, right, bottom. For each row the distance from the centre is scaled to 0..128,
// looked up on a circle of radius 128 and scaled back to rx. In a 10x10 circle row 1 has dy = 4, i
// = 102, quarter = 77 and half = 3, so columns 2 to 7 are covered.
Coverage ReferenceEllipse(const UiRect& clip, const int16_t* rect) {
  Coverage c(clip);
  const int64_t left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
  const int64_t rx = (right - left) / 2, ry = (bottom - top) / 2;
  // A rectangle less than 2 pixels wide or high, or one turned upside down, covers nothing. This
  // also keeps the division by ry below valid.
  if (rx <= 0 || ry <= 0) return c;
  // 0x800000 is 128 with 16 fraction bits, the radius of the quarter circle.
  const int64_t step = 0x800000 / ry, cx = left + rx - clip.Left;
  for (int64_t row = std::max<int64_t>(clip.Top, top); row < std::min<int64_t>(bottom, clip.Bottom); ++row) {
    const int64_t dy = top + ry - row;
    const int64_t i = (step * std::llabs(dy) + 0x8000) >> 16;
    // The rows lie within ry of the centre, so i is at most 128 and the root never gets a negative
    // number. At 128 the width is 0, which leaves the top row of the 10x10 circle empty.
    const int64_t quarter = static_cast<int64_t>(std::floor(std::sqrt(128.0 * 128.0 - double(i * i))));
    const int64_t half = (quarter * (rx << 9) + 0x8000) >> 16;
    c.Span(row - clip.Top, std::max<int64_t>(0, cx - half), std::min(c.W, cx + half));
  }
  return c;
}

// Fills by the even-odd rule: on each row the crossings with the edges are sorted and every second
// gap is covered. Points are x, y pairs, and the polygon closes itself.
Coverage ReferencePolygon(const UiRect& clip, const std::vector<int16_t>& points) {
  Coverage c(clip);
  struct Edge {
    int64_t X, Y0, Y1, Slope;
  };
  std::vector<Edge> edges;
  const size_t n = points.size() / 2;
  for (size_t k = 0; k < n; ++k) {
    // The first point is joined to the last one, which gives the closing edge.
    const size_t j = k == 0 ? n - 1 : k - 1;
    int64_t x0 = points[2 * k], y0 = points[2 * k + 1], x1 = points[2 * j], y1 = points[2 * j + 1];
    // A horizontal edge crosses no row, and its slope would divide by zero.
    if (y0 == y1) continue;
    // Edges run downwards from here on, so X is the position at Y0, the first row.
    if (y0 > y1) std::swap(x0, x1), std::swap(y0, y1);
    // The slope has 16 fraction bits. The edge from (14, 2) to (8, 12) gets -39321, so one row
    // down it is at 14 + ((-39321 + 0x8000) >> 16) = 13.
    edges.push_back({x0 - clip.Left, y0 - clip.Top, y1 - clip.Top, (x1 - x0) * 65536 / (y1 - y0)});
  }
  if (edges.size() < 2) return c;
  for (int64_t i = 0; i < c.H; ++i) {
    std::vector<int64_t> xs;
    // Y1 is excluded, so where one edge ends and the next begins the shared point counts once and
    // the crossings stay in pairs. Crossings outside the clip are clamped and not dropped, for the
    // same reason.
    for (const Edge& e : edges)
      if (e.Y0 <= i && i < e.Y1)
        xs.push_back(std::clamp<int64_t>(e.X + ((e.Slope * (i - e.Y0) + 0x8000) >> 16), 0, c.W));
    for (size_t a = 0; a < xs.size(); ++a)
      for (size_t b = 0; b + 1 < xs.size() - a; ++b)
        if (xs[b] > xs[b + 1]) std::swap(xs[b], xs[b + 1]);
    for (size_t k = 0; k + 1 < xs.size(); k += 2) c.Span(i, xs[k], xs[k + 1]);
  }
  return c;
}

// 'R32_' pixels of the clip's size.
struct Grid {
  UiRect Clip;
  std::vector<uint32_t> Pixels;
  explicit Grid(const UiRect& clip) : Clip(clip), Pixels(static_cast<size_t>(Width(clip) * Height(clip)), kUntouched) {}
  // The surface points into Pixels, so the grid has to outlive it and must not be resized
  // meanwhile.
  PixelSurface Surface() {
    return PixelSurface{reinterpret_cast<uint8_t*>(Pixels.data()), static_cast<int32_t>(Width(Clip) * 4), &kR32};
  }
  // Pixels that differ from the coverage.
  int Mismatches(const Coverage& c) const {
    int bad = 0;
    // Counts both kinds of error: covered pixels without the colour and pixels outside the shape
    // that were touched.
    for (size_t i = 0; i < Pixels.size(); ++i) bad += Pixels[i] != (c.Set[i] ? kColourWord : kUntouched);
    return bad;
  }
  int Painted() const {
    int n = 0;
    for (uint32_t p : Pixels) n += p == kColourWord;
    return n;
  }
};

// A star of n points around (cx, cy), every point joined to the second next.
std::vector<int16_t> Star(int n, int cx, int cy, double radius) {
  std::vector<int16_t> points;
  for (int k = 0; k < n; ++k) {
    // Steps of two visit all the points only for odd n; for 5 the order is 0, 2, 4, 1, 3. The
    // first point is straight above the centre.
    const double a = 2 * M_PI * ((2 * k) % n) / n;
    points.push_back(static_cast<int16_t>(std::lround(cx + radius * std::sin(a))));
    points.push_back(static_cast<int16_t>(std::lround(cy - radius * std::cos(a))));
  }
  return points;
}

// A ring of count points whose radius alternates between two values.
std::vector<int16_t> Zigzag(int count, int cx, int cy) {
  std::vector<int16_t> points;
  for (int k = 0; k < count; ++k) {
    const double a = 2 * M_PI * k / count, r = (k % 2) ? 36 : 30;
    points.push_back(static_cast<int16_t>(std::lround(cx + r * std::cos(a))));
    points.push_back(static_cast<int16_t>(std::lround(cy + r * std::sin(a))));
  }
  return points;
}

TEST(Raster, EllipsesMatchTheReference) {
  struct Case {
    const char* Name;
    UiRect Clip;
    int16_t Rect[4];
    bool Empty;
  } cases[] = {
      {"10x10 circle", {0, 0, 10, 10}, {0, 0, 10, 10}, false},
      {"its lower half", {0, 5, 10, 10}, {0, 0, 10, 10}, false},
      {"1 pixel high", {0, 0, 10, 10}, {0, 0, 10, 1}, true},
      {"narrower than 2 pixels", {0, 0, 10, 10}, {4, 0, 5, 10}, true},
      {"upside down", {0, 0, 10, 10}, {0, 10, 10, 0}, true},
      {"past the clip on every side", {0, 0, 16, 12}, {-5, -3, 25, 17}, false},
      {"away from the clip's origin", {100, -40, 131, -21}, {97, -44, 120, -20}, false},
      {"the widest, at its left end", {-32768, -40, -32700, 40}, {-32768, -32768, 32767, 32767}, false},
      {"the widest, at its top", {-50, -32768, 50, -32600}, {-32768, -32768, 32767, 32767}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Grid grid(c.Clip);
    const PixelSurface s = grid.Surface();
    Pixel_FillEllipse(&s, &c.Clip, c.Rect, kColour);
    EXPECT_EQ(grid.Mismatches(ReferenceEllipse(c.Clip, c.Rect)), 0);
    // Guards against a case that passes only because both rasterizers drew nothing.
    EXPECT_EQ(grid.Painted() == 0, c.Empty);
  }
  // Clipped to its lower half, the circle has the same rows as unclipped.
  Grid whole(UiRect{0, 0, 10, 10}), lower(UiRect{0, 5, 10, 10});
  const int16_t circle[4] = {0, 0, 10, 10};
  const PixelSurface ws = whole.Surface(), ls = lower.Surface();
  Pixel_FillEllipse(&ws, &whole.Clip, circle, kColour);
  Pixel_FillEllipse(&ls, &lower.Clip, circle, kColour);
  // 50 pixels are the five rows of 10 that the lower clip leaves out.
  EXPECT_TRUE(std::equal(lower.Pixels.begin(), lower.Pixels.end(), whole.Pixels.begin() + 50));
}

TEST(Raster, PolygonsMatchTheReference) {
  struct Case {
    const char* Name;
    UiRect Clip;
    std::vector<int16_t> Points;
    bool Empty;
  } cases[] = {
      {"triangle with a horizontal side", {0, 0, 16, 14}, {2, 2, 14, 2, 8, 12}, false},
      {"the same, clipped away from the origin", {5, 5, 12, 12}, {2, 2, 14, 2, 8, 12}, false},
      {"self-crossing star", {0, 0, 32, 32}, Star(5, 16, 16, 14), false},
      {"a sliver across the whole 16-bit range", {-100, 0, 100, 8}, {-32768, 0, 32767, 3, -32768, 6}, false},
      {"5000 points (edges on the heap)", {0, 0, 80, 80}, Zigzag(5000, 40, 40), false},
      {"only horizontal sides", {0, 0, 16, 16}, {3, 3, 9, 3}, true},
      {"a single point", {0, 0, 16, 16}, {3, 3}, true},
      {"no points", {0, 0, 16, 16}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Grid grid(c.Clip);
    const PixelSurface s = grid.Surface();
    // Shapes without any area also return ERR_NONE; they just paint nothing.
    EXPECT_EQ(Pixel_FillPolygon(&s, &c.Clip, c.Points.data(), static_cast<int32_t>(c.Points.size() / 2), kColour),
              ERR_NONE);
    EXPECT_EQ(grid.Mismatches(ReferencePolygon(c.Clip, c.Points)), 0);
    EXPECT_EQ(grid.Painted() == 0, c.Empty);
  }
  // The star's middle stays empty (even-odd), its points are filled.
  Grid star(UiRect{0, 0, 32, 32});
  const std::vector<int16_t> points = Star(5, 16, 16, 14);
  const PixelSurface s = star.Surface();
  EXPECT_EQ(Pixel_FillPolygon(&s, &star.Clip, points.data(), 5, kColour), ERR_NONE);
  // Index y * 32 + x, here the centre (16, 16). The next one is (16, 5), just inside the top
  // point, which lies at y = 2.
  EXPECT_EQ(star.Pixels[16 * 32 + 16], kUntouched);
  EXPECT_EQ(star.Pixels[5 * 32 + 16], kColourWord);
}

// On a canvas: the clip is locked only when there is something to draw, and
// a failed lock is undone too.
TEST(Raster, CanvasLocksTheClipOnlyToDraw) {
  uitest::MemoryCanvas m(40, 30);
  // An origin other than zero shows whether the clip is moved exactly once on its way to the lock.
  m.Base.OriginX = 3;
  m.Base.OriginY = 2;
  Canvas* c = &m.Base;
  const UiRect clip{4, 5, 24, 20};
  const int16_t ellipse[4] = {0, 0, 30, 26};
  Canvas_RasterEllipse(c, &clip, ellipse, kColour);
  ASSERT_EQ(m.LockRects.size(), 1u);
  // The lock gets the clip in the canvas's own pixels: {4, 5, 24, 20} becomes {7, 7, 27, 22}.
  EXPECT_TRUE(UiRect_Equal(m.LockRects[0], UiRect_Offset(clip, 3, 2)));
  EXPECT_EQ(c->LockCount, 0);
  // Memory canvas pixels hold the colour as it stands.
  const Coverage want = ReferenceEllipse(clip, ellipse);
  int bad = 0;
  for (int32_t y = 0; y < m.Height; ++y)
    for (int32_t x = 0; x < m.Width; ++x) {
      // Takes off the origin and then the clip's corner, as the coverage counts from there: memory
      // pixel (7, 7) is coverage (0, 0).
      const int64_t cx = x - 3 - clip.Left, cy = y - 2 - clip.Top;
      const bool inside = cx >= 0 && cy >= 0 && cx < Width(clip) && cy < Height(clip) && want.At(cx, cy);
      bad += m.Pixels[y * m.Width + x] != (inside ? kColour : 0u);
    }
  EXPECT_EQ(bad, 0);

  // Three ways of having nothing to draw: an ellipse with a half height of 0, a polygon with only
  // horizontal sides, and an empty clip. None may add to the one lock recorded above.
  const int16_t flat[4] = {0, 0, 30, 1};
  const int16_t horizontal[4] = {1, 1, 9, 1};
  const int16_t triangle[6] = {1, 1, 9, 1, 5, 8};
  Canvas_RasterEllipse(c, &clip, flat, kColour);
  Canvas_RasterPolygon(c, &clip, horizontal, 2, kColour);
  const UiRect empty{4, 5, 4, 20};
  Canvas_RasterPolygon(c, &empty, triangle, 3, kColour);
  EXPECT_EQ(m.LockRects.size(), 1u);

  // A lock that fails: nothing drawn, the count brought back.
  struct Counts {
    int Locks = 0, Unlocks = 0;
  };
  // Static, so that the lambdas below can use it without a capture and still convert to function
  // pointers.
  static Counts counts;
  c->LockPixels = [](Canvas* canvas, const UiRect*, CanvasSurface*) -> ErrorCode {
    // The count goes up although the lock fails, so the caller owes an unlock even then. Without
    // it LockCount would stay at 1 after the first shape.
    ++canvas->LockCount, ++counts.Locks;
    return ERR_OUT_OF_MEMORY;
  };
  c->UnlockPixels = [](Canvas* canvas, void*) { --canvas->LockCount, ++counts.Unlocks; };
  // Clears the ellipse drawn earlier, so that any pixel other than 0 at the end comes from the
  // failed locks.
  std::fill(m.Pixels.begin(), m.Pixels.end(), 0u);
  Canvas_RasterPolygon(c, &clip, triangle, 3, kColour);
  Canvas_RasterEllipse(c, &clip, ellipse, kColour);
  EXPECT_EQ(counts.Locks, 2);
  EXPECT_EQ(counts.Unlocks, 2);
  EXPECT_EQ(c->LockCount, 0);
  EXPECT_EQ(std::count(m.Pixels.begin(), m.Pixels.end(), 0u), static_cast<long>(m.Pixels.size()));
}

}  // namespace
