/*
 * Set algebra on pixel areas held as horizontal bands that index into one span list per region. A
 * combination cuts both operands at every band edge, merges the two span rows of each strip under
 * the operator and closes the strip as a band, fusing it with an equal one above. The result grows
 * in a local region and is moved to the destination last, which is what lets the destination be an
 * operand. The queries lean on the order this leaves: bands top-down, spans left to right, no band
 * without spans.
 */
#include "platform/gui/region.h"

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

namespace {

struct Span {
  int32_t Left, Right;
  bool operator==(const Span& o) const { return Left == o.Left && Right == o.Right; }
};

// Begin and End are indices rather than pointers, so they stay valid when the span list grows or
// the region is copied.
struct Band {
  int32_t Top, Bottom;
  uint32_t Begin, End;  // spans [Begin, End) of the region's span list
};

}  // namespace

struct PlatRegion {
  std::vector<Band> Bands;
  std::vector<Span> Spans;
};

namespace {

bool Keep(int32_t op, bool inA, bool inB) {
  switch (op) {
    case PLATRGN_AND: return inA && inB;
    case PLATRGN_OR: return inA || inB;
    case PLATRGN_XOR: return inA != inB;
    case PLATRGN_DIFF: return inA && !inB;
    default: return false;
  }
}

// Appends the spans [a, a + na) op [b, b + nb) to out.
void CombineSpans(const Span* a, size_t na, const Span* b, size_t nb, int32_t op, std::vector<Span>* out) {
  // inA and inB tell whether the sweep stands inside a span of that row, which decides if the
  // row's next edge is a Right or a Left. [0, 10) DIFF [4, 6) opens at 0, closes at 4, opens at 6
  // and closes at 10: [0, 4) and [6, 10).
  size_t i = 0, j = 0;
  bool inA = false, inB = false, open = false;
  int32_t start = 0;
  while (i < na || j < nb) {
    // A row that has run out answers INT32_MAX, so the other row's edges win the minimum.
    const int32_t xa = i < na ? (inA ? a[i].Right : a[i].Left) : INT32_MAX;
    const int32_t xb = j < nb ? (inB ? b[j].Right : b[j].Left) : INT32_MAX;
    const int32_t x = std::min(xa, xb);
    if (xa == x) {
      if (inA) ++i;
      inA = !inA;
    }
    // Not an else: edges at the same x must both be taken before the operator is asked. [0, 5) OR
    // [5, 9) leaves a and enters b at 5, so the span stays open and comes out as [0, 9).
    if (xb == x) {
      if (inB) ++j;
      inB = !inB;
    }
    const bool in = Keep(op, inA, inB);
    if (in && !open) {
      start = x;
      open = true;
    } else if (!in && open) {
      out->push_back({start, x});
      open = false;
    }
  }
}

// Appends a band whose spans are the last count entries of r's span list,
// merging it into the band above when that one touches it with equal spans.
void CloseBand(PlatRegion* r, int32_t top, int32_t bottom, uint32_t begin) {
  const uint32_t end = static_cast<uint32_t>(r->Spans.size());
  // A strip where the operator kept nothing becomes a gap between bands, not an empty band.
  if (begin == end) return;
  if (!r->Bands.empty()) {
    Band& prev = r->Bands.back();
    if (prev.Bottom == top && prev.End - prev.Begin == end - begin &&
        std::equal(r->Spans.begin() + prev.Begin, r->Spans.begin() + prev.End, r->Spans.begin() + begin)) {
      prev.Bottom = bottom;
      // The strip's spans repeat those of the band above and sit at the end of the list, so
      // cutting them off disturbs no other band.
      r->Spans.resize(begin);
      return;
    }
  }
  r->Bands.push_back({top, bottom, begin, end});
}

// The band of r covering row y, starting the search at *cursor (bands are
// visited top-down); NULL when none covers it.
const Band* BandAt(const PlatRegion* r, size_t* cursor, int32_t y) {
  while (*cursor < r->Bands.size() && r->Bands[*cursor].Bottom <= y) ++*cursor;
  // In a gap the cursor already rests on the next band below, ready for a later row.
  if (*cursor < r->Bands.size() && r->Bands[*cursor].Top <= y) return &r->Bands[*cursor];
  return nullptr;
}

int32_t Kind(const PlatRegion* r) {
  if (r->Bands.empty()) return PLATRGN_NULL;
  return r->Bands.size() == 1 && r->Spans.size() == 1 ? PLATRGN_SIMPLE : PLATRGN_COMPLEX;
}

}  // namespace

PlatRegion* PlatRgn_Create() { return new (std::nothrow) PlatRegion; }

PlatRegion* PlatRgn_CreateRect(const PlatRect& rect) {
  PlatRegion* r = PlatRgn_Create();
  if (r) PlatRgn_SetRect(r, rect);
  return r;
}

void PlatRgn_Delete(PlatRegion* region) { delete region; }

void PlatRgn_SetRect(PlatRegion* dst, const PlatRect& rect) {
  dst->Bands.clear();
  dst->Spans.clear();
  if (PlatRect_IsEmpty(rect)) return;
  dst->Spans.push_back({rect.Left, rect.Right});
  dst->Bands.push_back({rect.Top, rect.Bottom, 0, 1});
}

int32_t PlatRgn_Combine(PlatRegion* dst, const PlatRegion* a, const PlatRegion* b, int32_t op) {
  if (!dst || !a) return PLATRGN_ERROR;
  if (op == PLATRGN_COPY) {
    if (dst != a) *dst = *a;
    return Kind(dst);
  }
  if (!b || op < PLATRGN_AND || op > PLATRGN_DIFF) return PLATRGN_ERROR;
  std::vector<int32_t> edges;
  edges.reserve((a->Bands.size() + b->Bands.size()) * 2);
  for (const PlatRegion* r : {a, b})
    for (const Band& band : r->Bands) {
      edges.push_back(band.Top);
      edges.push_back(band.Bottom);
    }
  // Between two neighbouring edges neither operand changes its spans, so testing the strip's first
  // row is enough. Bands [0, 10) and [5, 15) give the edges 0, 5, 10, 15 and so three strips.
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  PlatRegion out;
  // One cursor per operand; they only move forward, which is right because y0 rises with each
  // strip.
  size_t ca = 0, cb = 0;
  for (size_t e = 0; e + 1 < edges.size(); ++e) {
    const int32_t y0 = edges[e], y1 = edges[e + 1];
    const Band* ba = BandAt(a, &ca, y0);
    const Band* bb = BandAt(b, &cb, y0);
    if (!ba && !bb) continue;
    const uint32_t begin = static_cast<uint32_t>(out.Spans.size());
    const Span* sa = ba ? a->Spans.data() + ba->Begin : nullptr;
    const Span* sb = bb ? b->Spans.data() + bb->Begin : nullptr;
    CombineSpans(sa, ba ? ba->End - ba->Begin : 0, sb, bb ? bb->End - bb->Begin : 0, op, &out.Spans);
    CloseBand(&out, y0, y1, begin);
  }
  *dst = std::move(out);
  return Kind(dst);
}

int32_t PlatRgn_CombineRect(PlatRegion* dst, const PlatRect& rect, int32_t op) {
  PlatRegion r;
  PlatRgn_SetRect(&r, rect);
  return PlatRgn_Combine(dst, dst, &r, op);
}

void PlatRgn_Offset(PlatRegion* region, int32_t dx, int32_t dy) {
  for (Band& b : region->Bands) b.Top += dy, b.Bottom += dy;
  for (Span& s : region->Spans) s.Left += dx, s.Right += dx;
}

bool PlatRgn_IsEmpty(const PlatRegion* region) { return !region || region->Bands.empty(); }

bool PlatRgn_Contains(const PlatRegion* region, int32_t x, int32_t y) {
  if (!region) return false;
  // Finds the first band that ends below y. It may also start below y, when the row lies in a gap,
  // hence the test of Top.
  auto band = std::upper_bound(region->Bands.begin(), region->Bands.end(), y,
                               [](int32_t v, const Band& b) { return v < b.Bottom; });
  if (band == region->Bands.end() || band->Top > y) return false;
  for (uint32_t i = band->Begin; i < band->End; ++i)
    if (x >= region->Spans[i].Left && x < region->Spans[i].Right) return true;
  return false;
}

bool PlatRgn_Equal(const PlatRegion* a, const PlatRegion* b) {
  if (PlatRgn_IsEmpty(a) || PlatRgn_IsEmpty(b)) return PlatRgn_IsEmpty(a) == PlatRgn_IsEmpty(b);
  if (a->Bands.size() != b->Bands.size() || a->Spans != b->Spans) return false;
  for (size_t i = 0; i < a->Bands.size(); ++i)
    if (a->Bands[i].Top != b->Bands[i].Top || a->Bands[i].Bottom != b->Bands[i].Bottom) return false;
  return true;
}

PlatRect PlatRgn_Box(const PlatRegion* region) {
  if (PlatRgn_IsEmpty(region)) return {0, 0, 0, 0};
  // Left and Right start inverted so that the first band replaces them; top and bottom follow
  // directly from the order of the bands.
  PlatRect box{INT32_MAX, region->Bands.front().Top, INT32_MIN, region->Bands.back().Bottom};
  for (const Band& b : region->Bands) {
    box.Left = std::min(box.Left, region->Spans[b.Begin].Left);
    box.Right = std::max(box.Right, region->Spans[b.End - 1].Right);
  }
  return box;
}

bool PlatRgn_Meets(const PlatRegion* region, const PlatRect& rect) {
  if (PlatRgn_IsEmpty(region) || PlatRect_IsEmpty(rect)) return false;
  for (const Band& b : region->Bands) {
    if (b.Bottom <= rect.Top) continue;
    // Later bands start lower still, so none of them can reach the rectangle.
    if (b.Top >= rect.Bottom) break;
    for (uint32_t i = b.Begin; i < b.End; ++i)
      if (region->Spans[i].Left < rect.Right && region->Spans[i].Right > rect.Left) return true;
  }
  return false;
}

void PlatRgn_Walk(const PlatRegion* region, void (*visit)(void* data, const PlatRect& rect), void* data) {
  if (!region) return;
  // The visitor must not change this region: the loops hold positions in its lists.
  for (const Band& b : region->Bands)
    for (uint32_t i = b.Begin; i < b.End; ++i)
      visit(data, PlatRect{region->Spans[i].Left, b.Top, region->Spans[i].Right, b.Bottom});
}

size_t PlatRgn_GetRects(const PlatRegion* region, PlatRect* out, size_t max) {
  size_t n = 0;
  PlatRgn_ForEach(region, [&](const PlatRect& r) {
    if (out && n < max) out[n] = r;
    // Counts past max as well, so a call with a NULL out tells how large the buffer must be.
    ++n;
  });
  return n;
}
