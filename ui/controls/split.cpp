// Split panes: finding the bar and the items, the sizing modes, layout,
// minimum size and the bar drag.
#include "ui/controls/split.h"

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "ui/gadget/internal.h"

using gadget_detail::HeldChildren;
using gadget_detail::GadgetHold;

namespace {

// Divides a gadget's area between two items and a draggable bar, with one pixel offset, Position,
// as the state that layout and dragging share. Activation looks up the three parts and notes which
// item, if either, carries an extent from the skin. The first position query on a complete split
// with a size turns that extent into Position and clears the mode, so later queries return the
// stored value. Layout places the parts from Position; a drag on the bar changes Position in the
// parent split and lays it out again.
Split* AsSplit(Gadget* g) { return reinterpret_cast<Split*>(g); }
bool Vertical(const Split* s) { return s->Horizontal != 0; }  // the items are stacked along y
int32_t Along(const Split* s, int32_t width, int32_t height) { return Vertical(s) ? height : width; }
int32_t Total(Split* s) { return Along(s, Gadget_Width(&s->Base), Gadget_Height(&s->Base)); }

// The extent the skin gives the item along the split axis, or -1: both of
// its edges on that axis are set from the same side and differ.
int32_t GivenExtent(Split* s, Gadget* item) {
  // The codes are indexed by axis, with the opposite edge two places on: 0 and 2 along x, 1 and 3
  // along y. Offsets of 10 and 210 of the same kind give 200; so do 210 and 10, since the sign is
  // dropped.
  const EdgeCodes codes = Gadget_GetEdges(item);
  const int axis = Vertical(s) ? 1 : 0;
  const int16_t start = codes.Code[axis], end = codes.Code[axis + 2];
  const int32_t kind = EdgeCode_Kind(start);
  if (kind == EDGE_UNSET || kind > EDGE_CENTER || kind != EdgeCode_Kind(end)) return -1;
  const int32_t extent = EdgeCode_Offset(end) - EdgeCode_Offset(start);
  if (extent == 0) return -1;
  return extent < 0 ? -extent : extent;
}

MinSize AskMinSize(Gadget* g, int32_t availWidth, int32_t availHeight) {
  // -1 stands for "no size yet". Implementations such as SplitMinSize only raise the fields, so
  // one that is still negative afterwards was left alone and counts as 0.
  MinSize size{-1, -1, availWidth, availHeight};
  Gadget_Vmt(g)->GetMinSize(g, &size);
  if (size.Width < 0) size.Width = 0;
  if (size.Height < 0) size.Height = 0;
  return size;
}

// Uses the bar's minimum size, not its current rectangle, so the result is usable before the bar
// has been placed for the first time.
int32_t BarExtent(Split* s) {
  const MinSize size = AskMinSize(s->Bar, Gadget_Width(&s->Base), Gadget_Height(&s->Base));
  return Along(s, size.Width, size.Height);
}

bool Complete(const Split* s) { return s->Bar && s->Near && s->Far; }

void FindParts(Split* s) {
  // Cleared first, so a part that is gone since the last activation does not linger. With a single
  // item only Far is set and the split stays incomplete; a second bar or a third item is ignored.
  s->Bar = s->Near = s->Far = nullptr;
  for (Gadget* c = Gadget_FirstChild(&s->Base); c; c = Gadget_Next(c)) {
    Node* n = Gadget_Node(c);
    if (Node_IsA(n, CLASS_SPLIT_BAR)) {
      if (!s->Bar) s->Bar = c;
    } else if (Node_IsA(n, CLASS_SPLIT_ITEM)) {
      if (!s->Far) s->Far = c;
      else if (!s->Near) s->Near = c;
    }
  }
}

void SplitActivate(Gadget* g) {
  Split* s = AsSplit(g);
  FindParts(s);
  // With no extent on either item the mode stays SPLIT_SIZED and Position keeps the value it has.
  // When both items carry one, Near wins. The parts must be found before this, because GivenExtent
  // reads their edges.
  s->Sizing = SPLIT_SIZED;
  if (s->Near && GivenExtent(s, s->Near) >= 0) s->Sizing = SPLIT_BY_NEAR;
  else if (s->Far && GivenExtent(s, s->Far) >= 0) s->Sizing = SPLIT_BY_FAR;
  GadgetBase_Activate(g);
}

ErrorCode SplitRemoveChild(TreeNode* parent, TreeNode* child) {
  Split* s = AsSplit(gadget_detail::AsGadget(parent));
  Gadget* c = gadget_detail::AsGadget(child);
  // The cached pointers are dropped before the child leaves, so layout, measuring and dragging
  // cannot reach a removed gadget. Without one of its parts the split counts as incomplete until
  // FindParts runs again on activation.
  if (s->Bar == c) s->Bar = nullptr;
  if (s->Near == c) s->Near = nullptr;
  if (s->Far == c) s->Far = nullptr;
  return GadgetBase_RemoveChild(parent, child);
}

// The split places the bar and the items itself: the Align layout leaves
// them where it put them.
void PlaceCustom(Gadget* g, const UiRect& r) {
  // Replaces only the align field and keeps the other flag bits.
  g->Flags = (g->Flags & ~GADGET_ALIGN_MASK) | (static_cast<uint32_t>(ALIGN_CUSTOM) << GADGET_ALIGN_SHIFT);
  (void)Gadget_SetRect(g, r);
}

void SplitLayout(Gadget* g) {
  Split* s = AsSplit(g);
  if (!Complete(s)) {
    // This path returns before the base layout, so the pending mark is cleared here.
    g->Flags &= ~GADGET_LAYOUT_PENDING;
    return;
  }
  GadgetHold hold(g);
  const int32_t width = Gadget_Width(g), height = Gadget_Height(g);
  const int32_t total = Total(s);
  // May resolve a pending sizing mode, so the first layout with a size is where the skin's extent
  // takes effect.
  const int32_t position = Split_GetPosition(s);
  const int32_t bar = BarExtent(s);
  int32_t farStart = position + bar;
  // Keeps the far item from getting a negative extent: with a total of 100, position 98 and a bar
  // of 6, it would start at 104, so it starts at 100 and is empty.
  if (farStart > total) farStart = total;
  if (Vertical(s)) {
    PlaceCustom(s->Near, UiRect{0, 0, width, position});
    PlaceCustom(s->Bar, UiRect{0, position, width, position + bar});
    PlaceCustom(s->Far, UiRect{0, farStart, width, height});
  } else {
    PlaceCustom(s->Near, UiRect{0, 0, position, height});
    PlaceCustom(s->Bar, UiRect{position, 0, position + bar, height});
    PlaceCustom(s->Far, UiRect{farStart, 0, width, height});
  }
  GadgetBase_Layout(g);
}

// The items and the bar one after the other along the axis; across it the
// largest of them.
void SplitMinSize(Gadget* g, MinSize* size) {
  if (Gadget_IsSkipped(g)) return;
  Split* s = AsSplit(g);
  // The sum is 64-bit so that adding three extents cannot overflow; it is capped at INT16_MAX
  // below.
  int64_t along = 0, across = 0;
  if (Complete(s)) {
    for (Gadget* part : {s->Far, s->Bar, s->Near}) {
      if (Gadget_IsSkipped(part)) continue;
      const MinSize m = AskMinSize(part, size->AvailWidth, size->AvailHeight);
      along += Along(s, m.Width, m.Height);
      // Width and height are swapped on purpose: this picks the extent across the split axis.
      const int32_t other = Along(s, m.Height, m.Width);
      if (other > across) across = other;
    }
  }
  const auto alongSize = static_cast<int32_t>(along > INT16_MAX ? INT16_MAX : along);
  const auto acrossSize = static_cast<int32_t>(across);
  const int32_t width = Vertical(s) ? acrossSize : alongSize;
  const int32_t height = Vertical(s) ? alongSize : acrossSize;
  // Only raises what the caller passed in, so a larger size already asked for stands.
  if (size->Width < width) size->Width = width;
  if (size->Height < height) size->Height = height;
}

// --- the bar ------------------------------------------------------------------------

Split* OwnerSplit(Gadget* bar) {
  Gadget* parent = Gadget_Parent(bar);
  return parent && Node_IsA(Gadget_Node(parent), CLASS_SPLIT) ? AsSplit(parent) : nullptr;
}

void SetPushed(SplitBar* b, bool on) {
  Gadget* g = &b->Base.Base;
  b->Dragging = on ? 1 : 0;
  // Listeners hear of it only when the flag really changed, so a repeated release sends nothing.
  if (Gadget_ChangeFlags(g, CONTROL_PUSHED, on)) Node_Notify(Gadget_Node(g), CONTROL_PARAM_PUSHED);
}

ErrorCode SplitBarEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  auto* b = reinterpret_cast<SplitBar*>(g);
  const auto* e = reinterpret_cast<const PointerEvent*>(arg);
  switch (code) {
    case UIEV_POINTER_DOWN:
      if (!e) break;
      // Press stays fixed for the whole drag. The move handler measures against it in the bar's
      // own coordinates, and the capture keeps moves coming when the pointer leaves the bar.
      b->Press = e->Pos;
      SetPushed(b, true);
      Gadget_CapturePointer(g);
      return ERR_NONE;
    case UIEV_POINTER_UP: case UIEV_POINTER_CANCEL:
      SetPushed(b, false);
      break;
    case UIEV_POINTER_MOVE: {
      Split* s = OwnerSplit(g);
      if (!b->Dragging || !e || !s) break;
      // The bar travels with the pointer, so this is the step since the last layout, not since the
      // press. Pressed at 3 and moved to 10, the delta is 7; once the bar has moved by 7 the same
      // pointer reads 3 again.
      const int32_t delta = Vertical(s) ? e->Pos.y - b->Press.y : e->Pos.x - b->Press.x;
      const int32_t limit = Total(s) - Along(s, Gadget_Width(g), Gadget_Height(g));
      int64_t position = int64_t{Split_GetPosition(s)} + delta;
      if (position > limit) position = limit;
      // Tested after the upper limit, so that a bar larger than the split, whose limit is
      // negative, ends at 0.
      if (position < 0) position = 0;
      // Split_GetPosition has already settled a pending mode, so the layout keeps the value
      // written here. A drag held against either end changes nothing and skips the layout.
      if (position != s->Position) {
        s->Position = static_cast<int32_t>(position);
        Gadget_Layout(&s->Base);
        Gadget_Invalidate(&s->Base, nullptr);
      }
      return ERR_NONE;
    }
    default:
      break;
  }
  return Control_HandleEvent(g, code, arg, out);
}

}  // namespace

int32_t Split_GetPosition(Split* s) {
  const int32_t total = Total(s);
  // A split not yet given its size keeps the mode for the layout that gives it one.
  if (s->Sizing != SPLIT_SIZED && total > 0 && Complete(s)) {
    if (s->Sizing == SPLIT_BY_NEAR) {
      const int32_t near = GivenExtent(s, s->Near);
      s->Position = near < total ? near : total;
    } else {
      const int32_t far = GivenExtent(s, s->Far);
      // With a total of 400, a far extent of 120 and a bar of 6 the position is 274, and the far
      // item runs from 280 to 400. A far extent larger than the total is cut to it, which gives a
      // negative position that becomes 0.
      const int32_t position = total - (far < total ? far : total) - BarExtent(s);
      s->Position = position > 0 ? position : 0;
    }
    // From here on Position is a plain pixel offset: when the split is resized the near item keeps
    // its extent and the far one takes the difference.
    s->Sizing = SPLIT_SIZED;
  }
  return s->Position;
}

// The split overrides RemoveChild because it caches child pointers. The item adds no fields or
// methods of its own, and the bar inherits the control's behaviour except for its events.
const MetaEntry g_SplitClasses[] = {
    MetaClass(CLASS_SPLIT),
    MetaSize<Split>(),
    MetaText(CTEXT_NAME, u"split"),
    MetaName(SPLIT_PARAM_HORIZONTAL, u"Horizontal"),
    MetaType(SPLIT_PARAM_HORIZONTAL, TYPE_BOOL),
    META_STORE(SPLIT_PARAM_HORIZONTAL, TYPE_BOOL, Split, Horizontal),
    MetaName(SPLIT_PARAM_PROPORTIONAL, u"Proportional"),
    MetaType(SPLIT_PARAM_PROPORTIONAL, TYPE_BOOL),
    META_STORE(SPLIT_PARAM_PROPORTIONAL, TYPE_BOOL, Split, Proportional),
    META_METHOD(TreeVmt, RemoveChild, SplitRemoveChild),
    META_METHOD(GadgetVmt, Activate, SplitActivate),
    META_METHOD(GadgetVmt, Layout, SplitLayout),
    META_METHOD(GadgetVmt, GetMinSize, SplitMinSize),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_SPLIT_ITEM),
    MetaSize<Gadget>(),
    MetaText(CTEXT_NAME, u"splititem"),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_SPLIT_BAR),
    MetaSize<SplitBar>(),
    MetaText(CTEXT_NAME, u"splitbar"),
    META_METHOD(GadgetVmt, HandleEvent, SplitBarEvent),
    MetaEnd(CLASS_CONTROL),
};
