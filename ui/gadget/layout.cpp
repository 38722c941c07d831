// Gadget geometry: edge and limit codes, rectangles from codes, minimum
// sizes, the Align layout, layout requests, SetRect and moves.
//
// Positions are computed in 64 bits and clamped to the 16-bit record only
// when a rectangle is stored, so no sum of offsets can wrap.
#include <vector>

#include "base/clamp.h"
#include "framework/object/node.h"
#include "ui/gadget/gadget.h"
#include "ui/gadget/internal.h"
#include "ui/gadget/window_base.h"

using namespace gadget_detail;

namespace {

// Turns edge codes into rectangles and keeps the gadget tree laid out. Decode, PlaceAxis and
// ComputeRect resolve one gadget against an area, and both measuring and layout use them, taking
// the children by Align group while ShrinkArea adjusts the shared area. The param setters store
// codes and then call Gadget_RequestLayout, which marks gadgets up to the window and starts the
// layout there. GadgetBase_Layout gives each child its rectangle, and GadgetBase_SetRect goes on
// into the child's own layout when its size changed or a layout was pending.
struct Edge {
  // A distance from the named edge or centre, but a percentage of the area's extent for
  // EDGE_PERCENT.
  int64_t Offset;
  int32_t Kind;  // EdgeKind; codes with kinds above 4 count as unset
};

Edge Decode(int16_t code) {
  const int32_t kind = EdgeCode_Kind(code);
  // Mapping unknown kinds to unset lets the other functions test for a missing edge with a plain
  // zero check.
  return {EdgeCode_Offset(code), kind <= EDGE_PERCENT ? kind : EDGE_UNSET};
}

struct Rect64 {
  int64_t Left, Top, Right, Bottom;
};

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }
int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }

// The position of an edge between the start and end of the parent's area.
// Measuring a centred child places kinds 1 and 2 relative to the other
// end, so that its extent past the area shows.
int64_t Place(const Edge& e, int64_t start, int64_t end, bool centredMeasure) {
  switch (e.Kind) {
    case EDGE_START:
      // In an area from 0 to 100, a start offset of 10 lands at -90 here and an end offset of -10
      // at 90, so the measured extent is 180 instead of 80.
      return centredMeasure ? e.Offset + start - end : start + e.Offset;
    case EDGE_END:
      return centredMeasure ? e.Offset + end - start : end + e.Offset;
    case EDGE_CENTER:
      return ((start + end) >> 1) + e.Offset;
    default:
      // A percentage is measured from the area's start: 25 percent of 200 to 600 is 300.
      return start + (end - start) * e.Offset / 100;
  }
}

// The gadget's minimum size, asked at most once per rectangle.
class SizeQuery {
 public:
  SizeQuery(Gadget* g, int32_t availHeight) : gadget_(g), availHeight_(availHeight) {}
  int64_t Width(int32_t availWidth) { return Ask(availWidth).Width; }
  int64_t Height(int32_t availWidth) { return Ask(availWidth).Height; }

 private:
  const MinSize& Ask(int32_t availWidth) {
    // The first call settles both sizes, and a later call's width is ignored. That is consistent,
    // because ComputeRect passes a different width for the height only when both horizontal edges
    // are given, and then the width was never asked for.
    if (!asked_) {
      // Both sizes start at -1, so a gadget that has nothing to report leaves them negative and
      // they become GADGET_NO_SIZE.
      size_ = {-1, -1, availWidth, availHeight_};
      Gadget_Vmt(gadget_)->GetMinSize(gadget_, &size_);
      if (size_.Width < 0) size_.Width = GADGET_NO_SIZE;
      if (size_.Height < 0) size_.Height = GADGET_NO_SIZE;
      asked_ = true;
    }
    return size_;
  }
  Gadget* gadget_;
  int32_t availHeight_;
  MinSize size_{};
  bool asked_ = false;
};

// Completes one axis and places both edges. size(): the minimum size along
// the axis, GADGET_NO_SIZE when unknown.
template <typename SizeFn>
void PlaceAxis(Edge s, Edge e, int64_t start, int64_t end, bool stretch, bool centredMeasure, SizeFn size,
               int64_t* outStart, int64_t* outEnd) {
  const Edge parentStart{0, EDGE_START}, parentEnd{0, EDGE_END};
  // With neither edge set, the gadget fills the area when stretching; otherwise it sits at the
  // start and takes its minimum size.
  if (!s.Kind && !e.Kind) {
    s = parentStart;
    if (stretch) e = parentEnd;
  }
  if (!s.Kind || !e.Kind) {
    const int64_t extent = size();
    const bool startGiven = s.Kind != EDGE_UNSET;
    // References, so the changes below reach s and e, from which the positions are placed.
    Edge& given = startGiven ? s : e;
    Edge& other = startGiven ? e : s;
    if (extent != GADGET_NO_SIZE) {
      // A lone percent edge ignores the minimum size and runs to the opposite side of the area.
      if (given.Kind == EDGE_PERCENT) {
        other = startGiven ? parentEnd : parentStart;
      } else {
        // The extent is split the same way whichever edge is given: with an extent of 51 and
        // offset 0, both cases run from 25 before the centre to 26 after it.
        if (given.Kind == EDGE_CENTER) given.Offset += startGiven ? -(extent >> 1) : extent - (extent >> 1);
        // The missing edge takes the same kind, so both follow the same reference: a start offset
        // of 10 and an extent of 30 give an end at start offset 40.
        other = {given.Offset + (startGiven ? extent : -extent), given.Kind};
      }
    } else {
      // Without a known size, a centre or percent edge cannot be honoured and falls back to its
      // own side of the area. A start or end offset is kept, and the other edge goes to the far
      // side.
      if (given.Kind == EDGE_CENTER || given.Kind == EDGE_PERCENT) given = startGiven ? parentStart : parentEnd;
      other = startGiven ? parentEnd : parentStart;
    }
  }
  *outStart = Place(s, start, end, centredMeasure);
  *outEnd = Place(e, start, end, centredMeasure);
}

// The rectangle the codes give against an area; the gadget's minimum size
// is asked with the available width and height when an edge is missing.
Rect64 ComputeRect(Gadget* g, const EdgeCodes& codes, const Rect64& area, bool stretch, bool centredMeasure,
                   int32_t availWidth, int32_t availHeight) {
  SizeQuery query(g, availHeight);
  Rect64 r{};
  const Edge left = Decode(codes.Code[0]), top = Decode(codes.Code[1]);
  const Edge right = Decode(codes.Code[2]), bottom = Decode(codes.Code[3]);
  PlaceAxis(left, right, area.Left, area.Right, stretch, centredMeasure, [&] { return query.Width(availWidth); },
            &r.Left, &r.Right);
  // The horizontal axis must be placed first: when both its edges are given, the height is asked
  // for the real width, which matters to content whose height depends on it.
  const int32_t widthNow = left.Kind && right.Kind ? ClampToInt32(r.Right - r.Left) : availWidth;
  PlaceAxis(top, bottom, area.Top, area.Bottom, stretch, centredMeasure, [&] { return query.Height(widthNow); },
            &r.Top, &r.Bottom);
  return r;
}

// An axis's extent set to a limit, keeping the edge the limit's kind names.
void ApplyLimit(int16_t code, bool minimum, int64_t* start, int64_t* end) {
  const Edge limit = Decode(code);
  // An unset limit and a negative minimum have no effect.
  if (!limit.Kind || (minimum && limit.Offset < 0)) return;
  const int64_t extent = *end - *start;
  if (minimum ? extent >= limit.Offset : extent <= limit.Offset) return;
  switch (limit.Kind) {
    case EDGE_START:
      *end = *start + limit.Offset;
      break;
    case EDGE_END:
      *start = *end - limit.Offset;
      break;
    // Other kinds keep the centre: 10 to 30 with a minimum of 40 becomes 0 to 40.
    default:
      *start = (*start + *end - limit.Offset) / 2;
      *end = *start + limit.Offset;
      break;
  }
}

void ApplyLimits(const EdgeCodes& limits, Rect64* r) {
  // On each axis the minimum comes before the maximum, so the maximum wins a conflict: a minimum
  // of 100 and a maximum of 80 give 80.
  ApplyLimit(limits.Code[0], true, &r->Left, &r->Right);
  ApplyLimit(limits.Code[2], false, &r->Left, &r->Right);
  ApplyLimit(limits.Code[1], true, &r->Top, &r->Bottom);
  ApplyLimit(limits.Code[3], false, &r->Top, &r->Bottom);
}

// The codes with the default of an Align group: an unset top becomes code
// 1 in the top group, an unset bottom code 2 in the bottom group, and the
// same for left and right.
EdgeCodes WithGroupDefaults(EdgeCodes codes, uint32_t group) {
  // Entries run left, top, right, bottom; -1 leaves floating and centred children as they are.
  // Without this default, a bottom child with no vertical codes would stretch over the whole
  // remaining height instead of taking its minimum height at the bottom.
  const int entry = group == ALIGN_TOP ? 1 : group == ALIGN_BOTTOM ? 3 : group == ALIGN_LEFT ? 0 : group == ALIGN_RIGHT ? 2 : -1;
  if (entry >= 0 && !Decode(codes.Code[entry]).Kind)
    codes.Code[entry] = EdgeCode_Make(0, entry >= 2 ? EDGE_END : EDGE_START);
  return codes;
}

// The available area after a child of an Align group took its place: top
// and bottom children move the area's top or bottom past themselves, left
// and right children its left or right; the others leave it.
void ShrinkArea(uint32_t group, const Rect64& child, Rect64* area) {
  switch (group) {
    case ALIGN_TOP:
      // With an area from 0 to 200, a top child ending at 30 leaves 30 to 200, and the next top
      // child starts at 30.
      area->Top = child.Bottom;
      break;
    case ALIGN_BOTTOM:
      area->Bottom = child.Top;
      break;
    case ALIGN_LEFT:
      area->Left = child.Right;
      break;
    case ALIGN_RIGHT:
      area->Right = child.Left;
      break;
    default:
      break;
  }
}

UiRect ToUiRect(const Rect64& r) { return {ClampToInt32(r.Left), ClampToInt32(r.Top), ClampToInt32(r.Right), ClampToInt32(r.Bottom)}; }

bool FixedAlong(Gadget* g, uint32_t axes) {
  const EdgeCodes codes = Gadget_GetEdges(g);
  const bool x = Decode(codes.Code[0]).Kind && Decode(codes.Code[2]).Kind;
  const bool y = Decode(codes.Code[1]).Kind && Decode(codes.Code[3]).Kind;
  // An axis that was not asked about counts as fixed; one that was needs both its edges set.
  return (!(axes & AXIS_X) || x) && (!(axes & AXIS_Y) || y);
}

bool EnforcesLimits(Gadget* g) {
  const WindowBase* w = Window_From(g);
  // Limits bind every gadget that is not a window, but a window only while it is windowed.
  return !w || Window_IsWindowed(w);
}

}  // namespace

// --- codes ---------------------------------------------------------------------

EdgeCodes Gadget_GetEdges(Gadget* g) {
  // The result of the read is dropped, so the codes start zeroed to give callers defined values.
  EdgeCodes codes{};
  (void)Node_GetValue(Gadget_Node(g), GADGET_PARAM_EDGES, TYPE_EDGE_CODES, &codes, sizeof(codes));
  return codes;
}

EdgeCodes Gadget_GetLimits(Gadget* g) {
  EdgeCodes codes{};
  (void)Node_GetValue(Gadget_Node(g), GADGET_PARAM_LIMITS, TYPE_EDGE_CODES, &codes, sizeof(codes));
  return codes;
}

void Gadget_SetEdges(Gadget* g, const EdgeCodes& codes) {
  // Stores the codes without asking for a layout; the param setters below do that themselves.
  Node_SetValue(Gadget_Node(g), GADGET_PARAM_EDGES, TYPE_EDGE_CODES, &codes);
}

void Gadget_SetLimits(Gadget* g, const EdgeCodes& codes) {
  Node_SetValue(Gadget_Node(g), GADGET_PARAM_LIMITS, TYPE_EDGE_CODES, &codes);
}

void Gadget_ApplyLimits(Gadget* g, UiRect* rect) {
  Rect64 r{rect->Left, rect->Top, rect->Right, rect->Bottom};
  ApplyLimits(Gadget_GetLimits(g), &r);
  *rect = ToUiRect(r);
}

// Edge params 0x80-0x9b: the id's bits 3-4 give the kind, bit 2 chooses the
// limit codes, bits 0-1 the entry.
ErrorCode Gadget_GetEdgeParam(Gadget* g, uint32_t id, void* out, size_t size) {
  // For example, 0x92 has entry 2, the right edge, bit 2 clear, so an edge and not a limit, and
  // kind bits 2, which the setter stores as kind 3.
  const int entry = static_cast<int>(id & 3);
  if (id & 4) return WriteInt(out, size, EdgeCode_Offset(Gadget_GetLimits(g).Code[entry]));
  const int16_t coords[4] = {g->Left, g->Top, g->Right, g->Bottom};
  // An edge reads back as its actual coordinate whatever kind the id names, while a limit reads
  // back as its stored offset.
  return WriteInt(out, size, coords[entry]);
}

ErrorCode Gadget_SetEdgeParam(Gadget* g, uint32_t id, const void* data, size_t size) {
  int32_t value;
  if (!ReadInt(data, size, &value)) return ERR_INVALID_PARAM;
  const bool limit = (id & 4) != 0;
  const int entry = static_cast<int>(id & 3);
  EdgeCodes codes = limit ? Gadget_GetLimits(g) : Gadget_GetEdges(g);
  const int16_t code = EdgeCode_Make(value, static_cast<int32_t>((id >> 3) & 3) + 1);
  // Writing the same code again stops here and costs no layout.
  if (codes.Code[entry] == code) return ERR_NONE;
  codes.Code[entry] = code;
  if (limit)
    Gadget_SetLimits(g, codes);
  else
    Gadget_SetEdges(g, codes);
  // Odd entries are top and bottom, so they affect the vertical axis.
  Gadget_RequestLayout(g, (entry & 1) ? AXIS_Y : AXIS_X);
  return ERR_NONE;
}

ErrorCode Gadget_GetSizeParam(Gadget* g, uint32_t id, void* out, size_t size) {
  return WriteInt(out, size, id == GADGET_PARAM_HEIGHT ? Gadget_Height(g) : Gadget_Width(g));
}

ErrorCode Gadget_SetSizeParam(Gadget* g, uint32_t id, const void* data, size_t size) {
  int32_t value;
  if (!ReadInt(data, size, &value)) return ERR_INVALID_PARAM;
  const bool vertical = id == GADGET_PARAM_HEIGHT;
  const int s = vertical ? 1 : 0, e = s + 2;
  EdgeCodes codes = Gadget_GetEdges(g);
  // A size needs one edge to hold on to. A right or bottom aligned gadget gets its far edge pinned
  // and others their start edge, so it grows away from the side it is attached to. Windows are
  // left without a pinned edge.
  if (!Decode(codes.Code[s]).Kind && !Decode(codes.Code[e]).Kind && !Gadget_IsWindow(g)) {
    if (Gadget_GetAlign(g) == (vertical ? ALIGN_BOTTOM : ALIGN_RIGHT))
      codes.Code[e] = EdgeCode_Make(0, EDGE_END);
    else
      codes.Code[s] = EdgeCode_Make(0, EDGE_START);
  }
  const Edge start = Decode(codes.Code[s]), end = Decode(codes.Code[e]);
  // The size is added to the start when there is one: start offset 10 and size 100 give an end
  // offset of 110 of the same kind. With just an end, the start moves instead: -5 becomes -105. A
  // window with neither edge stores the size under the start's unset kind.
  if (start.Kind || !end.Kind)
    codes.Code[e] = EdgeCode_Make(ClampToInt32(start.Offset + value), EdgeCode_Kind(codes.Code[s]));
  else
    codes.Code[s] = EdgeCode_Make(ClampToInt32(end.Offset - value), end.Kind);
  Gadget_SetEdges(g, codes);
  Gadget_RequestLayout(g, vertical ? AXIS_Y : AXIS_X);
  return ERR_NONE;
}

// --- layout --------------------------------------------------------------------

void GadgetBase_GetMinSize(Gadget* g, MinSize* size) {
  if (Gadget_IsSkipped(g)) return;
  // The incoming sizes act as lower bounds, since every step below can only raise them.
  int64_t width = size->Width, height = size->Height;
  const EdgeCodes codes = Gadget_GetEdges(g);
  for (int axis = 0; axis < 2; ++axis) {
    const Edge s = Decode(codes.Code[axis]), e = Decode(codes.Code[axis + 2]);
    // Two edges of one kind fix the size whatever the parent measures: start offsets 10 and 110
    // mean 100. Percent edges are left out because they depend on the parent's extent.
    if (s.Kind && s.Kind == e.Kind && s.Kind <= EDGE_CENTER) {
      int64_t& v = axis ? height : width;
      v = Max64(v, e.Offset - s.Offset);
    }
  }
  if (EnforcesLimits(g)) {
    const EdgeCodes limits = Gadget_GetLimits(g);
    const Edge minWidth = Decode(limits.Code[0]), minHeight = Decode(limits.Code[1]);
    if (minWidth.Kind && minWidth.Offset >= 0) width = Max64(width, minWidth.Offset);
    if (minHeight.Kind && minHeight.Offset >= 0) height = Max64(height, minHeight.Offset);
  }
  // The children, group by group, against an area that grows from nothing.
  Rect64 area{0, 0, 0, 0};
  int64_t availWidth = size->AvailWidth, availHeight = size->AvailHeight;
  bool measured = false;
  const std::vector<Gadget*> children = DocumentOrder(g);
  auto raise = [&](const Rect64& r) {
    // The distance of each edge from zero counts as well as the extent, so a child from 10 to 40
    // needs 40, its margin included.
    width = Max64(width, Max64(Abs64(r.Right - r.Left), Max64(Abs64(r.Left), Abs64(r.Right))));
    height = Max64(height, Max64(Abs64(r.Bottom - r.Top), Max64(Abs64(r.Top), Abs64(r.Bottom))));
  };
  // The groups must run in the same order as in GadgetBase_Layout, or the measured size would not
  // fit the layout.
  for (uint32_t group = ALIGN_FLOAT; group <= ALIGN_CENTER; ++group) {
    for (Gadget* c : children) {
      if (Gadget_IsSkipped(c) || Gadget_GetAlign(c) != group) continue;
      // No stretching here: the area is still empty, so a child without edges must report its
      // minimum size.
      Rect64 r = ComputeRect(c, WithGroupDefaults(Gadget_GetEdges(c), group), area, false, group == ALIGN_CENTER,
                             ClampToInt32(availWidth), ClampToInt32(availHeight));
      if (EnforcesLimits(c)) ApplyLimits(Gadget_GetLimits(c), &r);
      // The area may turn inside out, and that is how sizes add up: a top child of 30 moves Top to
      // 30, a bottom child of 20 moves Bottom to -20, and the distance between them is 50.
      ShrinkArea(group, r, &area);
      if (group == ALIGN_TOP || group == ALIGN_BOTTOM) availHeight -= r.Bottom - r.Top;
      if (group == ALIGN_LEFT || group == ALIGN_RIGHT) availWidth -= r.Right - r.Left;
      raise(r);
      measured = true;
    }
  }
  // Skipped when no child was measured, since the empty area would raise an unknown size of -1 to
  // 0.
  if (measured) raise(area);
  size->Width = ClampToInt32(width);
  size->Height = ClampToInt32(height);
}

void GadgetBase_Layout(Gadget* g) {
  // Cleared before the children are placed, so a request made during the layout is not wiped out
  // afterwards.
  g->Flags &= ~GADGET_LAYOUT_PENDING;
  // Child coordinates are relative to this gadget, so the area starts at 0.
  Rect64 area{0, 0, Gadget_Width(g), Gadget_Height(g)};
  // Placing a child can run handlers that change the tree; the references keep the listed children
  // alive until the loops end.
  HeldChildren held(g);
  const std::vector<Gadget*> children = DocumentOrder(g);
  for (uint32_t group = ALIGN_FLOAT; group <= ALIGN_CENTER; ++group) {
    for (Gadget* c : children) {
      // The parent is checked again because an earlier child's handlers may have moved this one
      // elsewhere.
      if (Gadget_Parent(c) != g || Gadget_IsSkipped(c) || Gadget_GetAlign(c) != group) continue;
      const Rect64 r = ComputeRect(c, WithGroupDefaults(Gadget_GetEdges(c), group), area, true, false,
                                   ClampToInt32(area.Right - area.Left), ClampToInt32(area.Bottom - area.Top));
      (void)Gadget_SetRect(c, ToUiRect(r));
      // Uses the rectangle the child actually took, which limits or clamping may have changed, so
      // the next child adjoins it.
      ShrinkArea(group, Rect64{c->Left, c->Top, c->Right, c->Bottom}, &area);
    }
  }
}

void Gadget_RequestLayout(Gadget* g, uint32_t axes) {
  if (!InsideLiveWindow(g)) return;
  // Becomes true at the first gadget that is not floating and stays so. Such a gadget shares its
  // parent's area with siblings, so from there on every ancestor up to the window is marked, even
  // a floating one of fixed size.
  bool aligned = false;
  for (Gadget* n = g; n; n = Gadget_Parent(n)) {
    if (!aligned) {
      if (Gadget_GetAlign(n) != ALIGN_FLOAT)
        aligned = true;
      else if (FixedAlong(n, axes))
        return;  // its size cannot change: the next layout reaching it applies the change
    }
    // The mark lets the layout through a gadget whose own size stays the same, where
    // GadgetBase_SetRect would otherwise stop.
    n->Flags |= GADGET_LAYOUT_PENDING;
    if (Gadget_IsWindow(n)) {
      if (!Gadget_IsSkipped(n)) Gadget_Layout(n);
      return;
    }
  }
}

ErrorCode GadgetBase_SetRect(Gadget* g, const UiRect* rect) {
  if (!rect) return ERR_INVALID_PARAM;
  UiRect r = *rect;
  if (EnforcesLimits(g)) Gadget_ApplyLimits(g, &r);
  const int16_t before[4] = {g->Left, g->Top, g->Right, g->Bottom};
  g->Left = ClampCoord(r.Left);
  g->Top = ClampCoord(r.Top);
  g->Right = ClampCoord(r.Right);
  g->Bottom = ClampCoord(r.Bottom);
  // Compared after limits and clamping, so a request that ends in the same size does not count as
  // a change.
  const bool widthChanged = Gadget_Width(g) != before[2] - before[0];
  const bool heightChanged = Gadget_Height(g) != before[3] - before[1];
  // A pure move needs no layout, because the children's coordinates are relative to this gadget.
  if (!Gadget_IsSkipped(g) && ((g->Flags & GADGET_LAYOUT_PENDING) || widthChanged || heightChanged))
    Gadget_Layout(g);
  Node* node = Gadget_Node(g);
  const int16_t after[4] = {g->Left, g->Top, g->Right, g->Bottom};
  // Listeners hear of the change after the layout, when the children are in place. The loop relies
  // on the four edge params having consecutive ids in the order of the arrays.
  for (uint32_t i = 0; i < 4; ++i)
    if (after[i] != before[i]) Node_Notify(node, GADGET_PARAM_LEFT + i);
  if (widthChanged) Node_Notify(node, GADGET_PARAM_WIDTH);
  if (heightChanged) Node_Notify(node, GADGET_PARAM_HEIGHT);
  return ERR_NONE;
}

void Gadget_Move(Gadget* g, const UiRect& rect) {
  const UiRect old = Gadget_Rect(g);
  (void)Gadget_SetRect(g, rect);
  // Read back, since the stored rectangle can differ from the one requested.
  const UiRect now = Gadget_Rect(g);
  Gadget* parent = Gadget_Parent(g);
  if (!parent || (g->Flags & (GADGET_VISIBLE | GADGET_SKIP)) != GADGET_VISIBLE) return;
  const int32_t dx = now.Left - old.Left, dy = now.Top - old.Top;
  const int32_t w = now.Right - now.Left, h = now.Bottom - now.Top;
  const bool sameSize = w == old.Right - old.Left && h == old.Bottom - old.Top;
  // True when the gadget moved along one axis by less than its own extent, so the old and new
  // places overlap. It also holds for a gadget of nonzero size that did not move.
  const bool slid = (dy == 0 && (dx < 0 ? -dx : dx) < w) || (dx == 0 && (dy < 0 ? -dy : dy) < h);
  if (sameSize && slid) {
    // One rectangle covers both places: a width of 50 moved by 20 repaints a strip of 70 once
    // instead of two overlapping ones of 50.
    const UiRect both{old.Left < now.Left ? old.Left : now.Left, old.Top < now.Top ? old.Top : now.Top,
                      old.Right > now.Right ? old.Right : now.Right, old.Bottom > now.Bottom ? old.Bottom : now.Bottom};
    Gadget_Invalidate(parent, &both);
  } else {
    // After a resize, a diagonal move or a long jump the two places are repainted separately,
    // which spares the space between them.
    Gadget_Invalidate(parent, &old);
    Gadget_Invalidate(parent, &now);
  }
}
