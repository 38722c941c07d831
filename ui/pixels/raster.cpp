#include "ui/pixels/raster.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>

namespace {

// Entry i: floor(sqrt(128 * 128 - i * i)), the quarter circle of radius 128.
constexpr std::array<uint8_t, 129> MakeQuarterCircle() {
  std::array<uint8_t, 129> t{};
  for (int i = 0; i <= 128; ++i) {
    int r = 0;
    while ((r + 1) * (r + 1) <= 128 * 128 - i * i) ++r;
    t[i] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr std::array<uint8_t, 129> kQuarterCircle = MakeQuarterCircle();
static_assert(kQuarterCircle[0] == 128 && kQuarterCircle[128] == 0);

PixelRow RowAt(const PixelSurface& s, int64_t row) {
  return PixelRow{{s.Pixels + static_cast<ptrdiff_t>(row) * s.Pitch, nullptr, nullptr}};
}

int64_t Width(const UiRect& r) { return static_cast<int64_t>(r.Right) - r.Left; }
int64_t Height(const UiRect& r) { return static_cast<int64_t>(r.Bottom) - r.Top; }

// --- ellipse ---------------------------------------------------------------------

bool EllipseHasArea(const int16_t* rect) { return (rect[2] - rect[0]) / 2 > 0 && (rect[3] - rect[1]) / 2 > 0; }

void FillEllipseRows(const PixelSurface& s, const UiRect& clip, const int16_t* rect, uint32_t colour) {
  const int64_t left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
  const int64_t rx = (right - left) / 2, ry = (bottom - top) / 2;
  PixelSpanWriter writer;
  Pixel_InitSpanWriter(&writer, s.Format, colour);
  const int64_t step = 0x800000 / ry;  // 128 in 16.16 over the vertical radius
  const int64_t cx = left + rx - clip.Left;
  const int64_t width = Width(clip);
  const int64_t end = std::min<int64_t>(bottom, clip.Bottom);
  for (int64_t row = std::max<int64_t>(clip.Top, top); row < end; ++row) {
    const int64_t dy = top + ry - row;  // rows above the centre are positive
    const int64_t index = std::min<int64_t>((step * (dy < 0 ? -dy : dy) + 0x8000) >> 16, 128);
    const int64_t half = (kQuarterCircle[index] * (rx << 9) + 0x8000) >> 16;
    const int64_t x0 = std::max<int64_t>(0, cx - half), x1 = std::min(width, cx + half);
    if (x0 < x1) Pixel_FillSpan(&writer, RowAt(s, row - clip.Top), static_cast<int32_t>(x0), static_cast<int32_t>(x1));
  }
}

// --- polygon ---------------------------------------------------------------------

// One non-horizontal side, relative to the clip, stored top-down: x at the
// upper end, the upper row and the row below the lower end, dx/dy in 16.16
// (64 bits: a 16-bit span shifted by 16 does not fit 32), and x on the
// current row.
struct Edge {
  int64_t XUpper;
  int64_t YUpper;
  int64_t YLower;
  int64_t Slope;
  int64_t X;
};

// The sides of a polygon, in a fixed buffer that suits the usual shapes or,
// for more sides than that, on the heap (the point count comes from the
// skin: it never sizes the stack).
class EdgeList {
 public:
  EdgeList(const UiRect& clip, const int16_t* points, int32_t count) {
    if (!points || count < 2) return;
    int32_t sides = 0;
    for (int32_t k = 0; k < count; ++k)
      if (Y(points, k) != Y(points, Previous(k, count))) ++sides;
    edges_ = fixedEdges_;
    active_ = fixedActive_;
    if (sides > kFixed) {
      heapEdges_.reset(new (std::nothrow) Edge[sides]);
      heapActive_.reset(new (std::nothrow) int32_t[sides]);
      if (!heapEdges_ || !heapActive_) {
        failed_ = true;
        return;
      }
      edges_ = heapEdges_.get();
      active_ = heapActive_.get();
    }
    for (int32_t k = 0; k < count; ++k) {
      const int32_t j = Previous(k, count);
      int64_t x0 = X(points, k), y0 = Y(points, k), x1 = X(points, j), y1 = Y(points, j);
      if (y0 == y1) continue;
      if (y0 > y1) std::swap(x0, x1), std::swap(y0, y1);
      Edge& e = edges_[size_++];
      e.XUpper = x0 - clip.Left;
      e.YUpper = y0 - clip.Top;
      e.YLower = y1 - clip.Top;
      e.Slope = (x1 - x0) * 65536 / (y1 - y0);
      e.X = 0;
    }
  }
  EdgeList(const EdgeList&) = delete;
  EdgeList& operator=(const EdgeList&) = delete;

  bool Failed() const { return failed_; }
  bool HasArea() const { return size_ >= 2; }

  // Even-odd spans on every row of the clip: between the first and second
  // active edge by x, the third and fourth ...
  void Fill(const PixelSurface& s, int64_t width, int64_t height, uint32_t colour) {
    PixelSpanWriter writer;
    Pixel_InitSpanWriter(&writer, s.Format, colour);
    std::sort(edges_, edges_ + size_, [](const Edge& a, const Edge& b) { return a.YUpper < b.YUpper; });
    int64_t bottom = 0;
    for (int32_t k = 0; k < size_; ++k) bottom = std::max(bottom, edges_[k].YLower);
    const int64_t end = std::min(height, bottom);
    int32_t next = 0, active = 0;
    for (int64_t row = std::max<int64_t>(0, edges_[0].YUpper); row < end; ++row) {
      int32_t kept = 0;
      for (int32_t k = 0; k < active; ++k)
        if (edges_[active_[k]].YLower > row) active_[kept++] = active_[k];
      active = kept;
      for (; next < size_ && edges_[next].YUpper <= row; ++next)
        if (edges_[next].YLower > row) active_[active++] = next;
      for (int32_t k = 0; k < active; ++k) {
        Edge& e = edges_[active_[k]];
        e.X = std::clamp<int64_t>(e.XUpper + ((e.Slope * (row - e.YUpper) + 0x8000) >> 16), 0, width);
      }
      // Edges of equal x make the same spans in either order.
      std::sort(active_, active_ + active, [this](int32_t a, int32_t b) { return edges_[a].X < edges_[b].X; });
      const PixelRow line = RowAt(s, row);
      for (int32_t k = 0; k + 1 < active; k += 2) {
        const int64_t x0 = edges_[active_[k]].X, x1 = edges_[active_[k + 1]].X;
        if (x0 < x1) Pixel_FillSpan(&writer, line, static_cast<int32_t>(x0), static_cast<int32_t>(x1));
      }
    }
  }

 private:
  static int32_t Previous(int32_t k, int32_t count) { return k == 0 ? count - 1 : k - 1; }
  static int64_t X(const int16_t* points, int32_t k) { return points[2 * static_cast<ptrdiff_t>(k)]; }
  static int64_t Y(const int16_t* points, int32_t k) { return points[2 * static_cast<ptrdiff_t>(k) + 1]; }

  static constexpr int32_t kFixed = 32;
  Edge fixedEdges_[kFixed];
  int32_t fixedActive_[kFixed];
  std::unique_ptr<Edge[]> heapEdges_;
  std::unique_ptr<int32_t[]> heapActive_;
  Edge* edges_ = nullptr;
  int32_t* active_ = nullptr;
  int32_t size_ = 0;
  bool failed_ = false;
};

// Locks the clip's pixels of a canvas for one drawing and unlocks after it,
// also when the lock failed.
template <typename Draw>
void WithLockedClip(Canvas* canvas, const UiRect* clip, Draw draw) {
  CanvasSurface out{};
  if (canvas->LockPixels(canvas, clip, &out) == ERR_NONE && out.Pixels)
    draw(PixelSurface{out.Pixels, out.Pitch, canvas->Format});
  if (canvas->UnlockPixels) canvas->UnlockPixels(canvas, nullptr);
}

bool CanDraw(const Canvas* canvas, const UiRect* clip) {
  return canvas && clip && canvas->Format && canvas->LockPixels && !UiRect_IsEmpty(*clip);
}

}  // namespace

void Pixel_FillEllipse(const PixelSurface* surface, const UiRect* clip, const int16_t* rect, uint32_t colour) {
  if (!surface || !clip || !rect || UiRect_IsEmpty(*clip) || !EllipseHasArea(rect)) return;
  FillEllipseRows(*surface, *clip, rect, colour);
}

ErrorCode Pixel_FillPolygon(const PixelSurface* surface, const UiRect* clip, const int16_t* points, int32_t count,
                            uint32_t colour) {
  if (!surface || !clip || UiRect_IsEmpty(*clip)) return ERR_NONE;
  EdgeList edges(*clip, points, count);
  if (edges.Failed()) return ERR_OUT_OF_MEMORY;
  if (edges.HasArea()) edges.Fill(*surface, Width(*clip), Height(*clip), colour);
  return ERR_NONE;
}

void Canvas_RasterEllipse(Canvas* canvas, const UiRect* clip, const int16_t* rect, uint32_t colour) {
  if (!CanDraw(canvas, clip) || !rect || !EllipseHasArea(rect)) return;
  WithLockedClip(canvas, clip, [&](const PixelSurface& s) { FillEllipseRows(s, *clip, rect, colour); });
}

void Canvas_RasterPolygon(Canvas* canvas, const UiRect* clip, const int16_t* points, int32_t count, uint32_t colour) {
  if (!CanDraw(canvas, clip)) return;
  EdgeList edges(*clip, points, count);
  if (edges.Failed() || !edges.HasArea()) return;
  WithLockedClip(canvas, clip, [&](const PixelSurface& s) { edges.Fill(s, Width(*clip), Height(*clip), colour); });
}
