// Painting: the occlusion-aware painter of a child list, the coverage it
// relies on, invalidation and the drawing helpers for subclasses.
//
// A child list is painted top-most first: the first child meeting the clip
// splits the clip into bands around its rectangle; what lies beneath it is
// painted only in the bands, beneath it only when it is translucent (then
// inside one pixel lock) or paints nothing. Both the coverage and the
// painter recurse once per sibling and band; past kMaxBandDepth levels of
// one list the rest of it is painted back to front, which gives the same
// pixels and keeps one paint from growing without bound.
#include <vector>

#include "ui/gadget/gadget.h"
#include "ui/gadget/internal.h"

using namespace gadget_detail;

namespace {

constexpr int kCoverNone = 0;   // nothing of the area is painted
constexpr int kCoverFull = 32;  // every pixel of the area is painted opaquely
constexpr int kCoverMixed = 64; // anything else
constexpr int kMaxBandDepth = 8;

bool IsShownChild(const Gadget* c) { return (c->Flags & (GADGET_VISIBLE | GADGET_SKIP)) == GADGET_VISIBLE; }

// The first child from `from` on that is shown and meets area, with the part
// of its rectangle inside the area.
Gadget* FirstMeeting(Gadget* from, const UiRect& area, UiRect* inside) {
  for (Gadget* c = from; c; c = Gadget_Next(c)) {
    if (!IsShownChild(c)) continue;
    const UiRect r = UiRect_Intersect(Gadget_Rect(c), area);
    if (!UiRect_IsEmpty(r)) {
      *inside = r;
      return c;
    }
  }
  return nullptr;
}

// The bands of area around inner: above and below span the area's width,
// left and right the inner rows. Empty bands are left out.
struct Bands {
  UiRect Above, Left, Right, Below;
  Bands(const UiRect& a, const UiRect& i)
      : Above{a.Left, a.Top, a.Right, i.Top},
        Left{a.Left, i.Top, i.Left, i.Bottom},
        Right{i.Right, i.Top, a.Right, i.Bottom},
        Below{a.Left, i.Bottom, a.Right, a.Bottom} {}
};

int ListCoverage(Gadget* first, const UiRect& area, int depth);

// A gadget's own coverage of r (in its parent's coordinates).
int OwnCoverage(Gadget* c, const UiRect& r) {
  if (c->Flags & GADGET_TRANSLUCENT) return kCoverMixed;
  if (c->Flags & GADGET_OPAQUE) return kCoverFull;
  if (Gadget_IsSkipped(c) || !Gadget_FirstChild(c)) return kCoverNone;
  return ListCoverage(Gadget_FirstChild(c), UiRect_Offset(r, -c->Left, -c->Top), 0);
}

int ListCoverage(Gadget* first, const UiRect& area, int depth) {
  if (depth >= kMaxBandDepth) return kCoverMixed;  // not worked out: assume anything
  UiRect inner;
  Gadget* c = FirstMeeting(first, area, &inner);
  if (!c) return kCoverNone;
  Gadget* rest = Gadget_Next(c);
  bool allCovered, someCovered = false;
  if (rest) {
    allCovered = true;
    bool sawNone = false;
    const Bands bands(area, inner);
    for (const UiRect& band : {bands.Above, bands.Left, bands.Right, bands.Below}) {
      if (UiRect_IsEmpty(band)) continue;
      const int b = ListCoverage(rest, band, depth + 1);
      if (b == kCoverMixed || (b == kCoverFull && sawNone)) return kCoverMixed;
      if (b == kCoverFull) {
        someCovered = true;
      } else {
        sawNone = true;
        allCovered = false;
      }
    }
  } else {
    allCovered = UiRect_Equal(inner, area);
  }
  int a = OwnCoverage(c, inner);
  if (a != kCoverFull && rest) {
    // A translucent gadget over an opaquely painted area counts as opaque.
    const int b = ListCoverage(rest, inner, depth + 1);
    if (a == kCoverNone || b == kCoverFull) a = b;
  }
  if (a == kCoverFull && !allCovered) return kCoverMixed;
  if (a == kCoverNone && someCovered) return kCoverMixed;
  return a;
}

void PaintBackToFront(Gadget* first, Canvas* canvas, const UiRect& clip) {
  std::vector<Gadget*> list;
  for (Gadget* c = first; c; c = Gadget_Next(c)) list.push_back(c);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (!IsShownChild(*it)) continue;
    const UiRect r = UiRect_Intersect(Gadget_Rect(*it), clip);
    if (!UiRect_IsEmpty(r)) Gadget_Paint(*it, canvas, r);
  }
}

void PaintList(Gadget* first, Canvas* canvas, const UiRect& clip, int depth) {
  if (depth >= kMaxBandDepth) {
    PaintBackToFront(first, canvas, clip);
    return;
  }
  UiRect r;
  Gadget* c = FirstMeeting(first, clip, &r);
  if (!c) return;
  Gadget* rest = Gadget_Next(c);
  if (!rest) {
    Gadget_Paint(c, canvas, r);
    return;
  }
  const int a = OwnCoverage(c, r);
  if (a == kCoverNone || (a == kCoverMixed && canvas->LockCount > 0)) {
    PaintList(rest, canvas, clip, depth + 1);
    Gadget_Paint(c, canvas, r);
    return;
  }
  const Bands bands(clip, r);
  for (const UiRect& band : {bands.Above, bands.Left})
    if (!UiRect_IsEmpty(band)) PaintList(rest, canvas, band, depth + 1);
  if (a == kCoverMixed) {
    // The translucent area is composed in one pixel lock: what lies beneath,
    // then the gadget over it.
    const bool lock = canvas->LockPixels != nullptr;
    if (lock) (void)canvas->LockPixels(canvas, &r, nullptr);
    PaintList(rest, canvas, r, depth + 1);
    Gadget_Paint(c, canvas, r);
    if (lock && canvas->UnlockPixels) canvas->UnlockPixels(canvas, nullptr);
  } else {
    Gadget_Paint(c, canvas, r);
  }
  for (const UiRect& band : {bands.Right, bands.Below})
    if (!UiRect_IsEmpty(band)) PaintList(rest, canvas, band, depth + 1);
}

// The rectangle made relative to the area and clamped to its size; false
// when nothing is left.
bool ClipToArea(const UiRect& area, UiRect* rect) {
  const int32_t w = area.Right - area.Left, h = area.Bottom - area.Top;
  auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  *rect = {clamp(rect->Left, w), clamp(rect->Top, h), clamp(rect->Right, w), clamp(rect->Bottom, h)};
  return !UiRect_IsEmpty(*rect);
}

// Moves the origin by the area's offset for the lifetime of the object.
class AreaOrigin {
 public:
  AreaOrigin(Canvas* canvas, const UiRect& area) : canvas_(canvas), x_(canvas->OriginX), y_(canvas->OriginY) {
    canvas->OriginX += area.Left;
    canvas->OriginY += area.Top;
  }
  ~AreaOrigin() {
    canvas_->OriginX = x_;
    canvas_->OriginY = y_;
  }
  AreaOrigin(const AreaOrigin&) = delete;
  AreaOrigin& operator=(const AreaOrigin&) = delete;

 private:
  Canvas* canvas_;
  int32_t x_, y_;
};

}  // namespace

void GadgetBase_Paint(Gadget* g, Canvas* canvas, const UiRect* clip) {
  if (Gadget_IsSkipped(g) || !Gadget_FirstChild(g)) return;
  const UiRect inner = UiRect_Offset(*clip, -g->Left, -g->Top);
  const UiRect ownArea{g->Left, g->Top, g->Right, g->Bottom};
  AreaOrigin origin(canvas, ownArea);
  PaintList(Gadget_FirstChild(g), canvas, inner, 0);
}

void GadgetBase_Invalidate(Gadget* g, const UiRect* rect) {
  if ((g->Flags & (GADGET_VISIBLE | GADGET_SKIP)) != GADGET_VISIBLE || Gadget_IsWindow(g)) return;
  Gadget* parent = Gadget_Parent(g);
  if (!parent) return;
  const UiRect own{0, 0, Gadget_Width(g), Gadget_Height(g)};
  const UiRect r = UiRect_Intersect(UiRect_Offset(rect ? *rect : own, g->Left, g->Top), Gadget_Rect(g));
  if (!UiRect_IsEmpty(r)) Gadget_Invalidate(parent, &r);
}

ErrorCode Gadget_AreaLockPixels(Canvas* canvas, const UiRect& area, UiRect rect, CanvasSurface* out) {
  if (!ClipToArea(area, &rect) || !canvas->LockPixels) return ERR_INVALID_PARAM;
  AreaOrigin origin(canvas, area);
  return canvas->LockPixels(canvas, &rect, out);
}

void Gadget_AreaFillRect(Canvas* canvas, const UiRect& area, UiRect rect) {
  if (!ClipToArea(area, &rect) || !canvas->FillRect) return;
  AreaOrigin origin(canvas, area);
  canvas->FillRect(canvas, &rect);
}

void Gadget_AreaDrawText(Canvas* canvas, const UiRect& area, UiRect rect, const char16_t* text, Point position) {
  if (!ClipToArea(area, &rect) || !canvas->DrawText) return;
  AreaOrigin origin(canvas, area);
  canvas->DrawText(canvas, &rect, text, position);
}

void Gadget_AreaPaint(Canvas* canvas, const UiRect& area, UiRect rect, Gadget* g) {
  if (!ClipToArea(area, &rect)) return;
  AreaOrigin origin(canvas, area);
  (void)Gadget_SetRect(g, rect);
  Gadget_Paint(g, canvas, rect);
}
