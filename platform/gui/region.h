// Regions: sets of pixels made of rectangles, as the window manager and
// the GDI use them for update areas, visible areas, clipping and window
// shapes.
//
// A region is kept in bands: rows of equal horizontal spans, top-down,
// each band a sorted list of disjoint [left, right) spans; neighbouring
// bands with equal spans are merged. Every operation works in one sweep
// over both operands' band edges, so a region of a few thousand spans (a
// bitmap's shape) combines in linear time.
//
// Not thread-safe: a region is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// A rectangle (left, top, right, bottom); right and bottom lie outside.
struct PlatRect {
  int32_t Left, Top, Right, Bottom;
};

inline bool PlatRect_IsEmpty(const PlatRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }
inline PlatRect PlatRect_Intersect(const PlatRect& a, const PlatRect& b) {
  return {a.Left > b.Left ? a.Left : b.Left, a.Top > b.Top ? a.Top : b.Top, a.Right < b.Right ? a.Right : b.Right,
          a.Bottom < b.Bottom ? a.Bottom : b.Bottom};
}
inline PlatRect PlatRect_Offset(const PlatRect& r, int32_t dx, int32_t dy) {
  return {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
}
inline bool PlatRect_Contains(const PlatRect& r, int32_t x, int32_t y) {
  return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

struct PlatRegion;

// Combination operators (the system's numbers).
inline constexpr int32_t PLATRGN_AND = 1;
inline constexpr int32_t PLATRGN_OR = 2;
inline constexpr int32_t PLATRGN_XOR = 3;
inline constexpr int32_t PLATRGN_DIFF = 4;
inline constexpr int32_t PLATRGN_COPY = 5;
// What a combination answers.
inline constexpr int32_t PLATRGN_ERROR = 0;
inline constexpr int32_t PLATRGN_NULL = 1;     // empty
inline constexpr int32_t PLATRGN_SIMPLE = 2;   // one rectangle
inline constexpr int32_t PLATRGN_COMPLEX = 3;  // more

// An empty region, or one rectangle (empty when the rectangle is); NULL
// when out of memory. PlatRgn_Delete frees it (NULL allowed).
PlatRegion* PlatRgn_Create();
PlatRegion* PlatRgn_CreateRect(const PlatRect& rect);
void PlatRgn_Delete(PlatRegion* region);

// dst = a op b (b is not read for COPY); dst may be a or b. Answers the
// kind of the result, PLATRGN_ERROR for a bad operator or a missing operand.
int32_t PlatRgn_Combine(PlatRegion* dst, const PlatRegion* a, const PlatRegion* b, int32_t op);
// dst = the rectangle.
void PlatRgn_SetRect(PlatRegion* dst, const PlatRect& rect);
// dst = dst op the rectangle.
int32_t PlatRgn_CombineRect(PlatRegion* dst, const PlatRect& rect, int32_t op);
void PlatRgn_Offset(PlatRegion* region, int32_t dx, int32_t dy);

bool PlatRgn_IsEmpty(const PlatRegion* region);
bool PlatRgn_Contains(const PlatRegion* region, int32_t x, int32_t y);
bool PlatRgn_Equal(const PlatRegion* a, const PlatRegion* b);
// The smallest rectangle around the region ({0, 0, 0, 0} when empty).
PlatRect PlatRgn_Box(const PlatRegion* region);
// Whether any pixel of the rectangle lies in the region.
bool PlatRgn_Meets(const PlatRegion* region, const PlatRect& rect);

// The region's rectangles (disjoint, top-down, left to right within a band):
// their count, and up to max of them copied to out (out may be NULL).
size_t PlatRgn_GetRects(const PlatRegion* region, PlatRect* out, size_t max);
// Calls fn for every rectangle in that order.
template <typename Fn>
void PlatRgn_ForEach(const PlatRegion* region, Fn&& fn);

// --- implementation of PlatRgn_ForEach -------------------------------------------

// The band walk behind PlatRgn_ForEach: calls visit(data, rect) per rectangle.
void PlatRgn_Walk(const PlatRegion* region, void (*visit)(void* data, const PlatRect& rect), void* data);

template <typename Fn>
void PlatRgn_ForEach(const PlatRegion* region, Fn&& fn) {
  using F = std::remove_reference_t<Fn>;
  PlatRgn_Walk(
      region, [](void* data, const PlatRect& r) { (*static_cast<F*>(data))(r); },
      const_cast<void*>(static_cast<const void*>(&fn)));
}
