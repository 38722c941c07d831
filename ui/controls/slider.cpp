// The slider and its thumb: reading and writing the position, placing the
// thumb, pointer drags and arrow steps.
#include "ui/controls/slider.h"

#include <algorithm>
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/runtime/muldiv.h"
#include "ui/gadget/internal.h"
#include "ui/menu/hotkey.h"

using gadget_detail::GadgetHold;

namespace {

Slider* AsSlider(Gadget* g) { return reinterpret_cast<Slider*>(g); }
Node* Target(Slider* s) { return s->Base.Action.Node_; }
// TargetType holds the type code together with flags such as TFLAG_REPEATABLE and TFLAG_NOTIFIES,
// so comparisons with TYPE_ values go through this.
uint32_t TargetCode(Slider* s) { return Type_Code(s->Base.TargetType); }
bool HasLimits(uint32_t code) { return code == TYPE_INT || code == TYPE_TICK; }

// A span past 32 bits keeps its proportion: both halve until it fits.
SliderPosition Narrow(int64_t pos, int64_t range) {
  // The full 32-bit span 4294967295 halves once to 2147483647, and the position halves with it, so
  // the ratio holds to within rounding.
  while (range > INT32_MAX) {
    range >>= 1;
    pos >>= 1;
  }
  return SliderPosition{static_cast<int32_t>(std::clamp<int64_t>(pos, 0, range)), static_cast<int32_t>(range)};
}

// Both limits are read as signed 32-bit values, so a negative minimum keeps its sign, then widened
// so that hi - lo cannot overflow.
void Limits(Slider* s, int64_t* lo, int64_t* hi) {
  *lo = static_cast<int32_t>(Node_Meta(Target(s), s->Base.Action.Id, META_MIN));
  *hi = static_cast<int32_t>(Node_Meta(Target(s), s->Base.Action.Id, META_MAX));
}

// Moves the thumb to the target's current position. Without a thumb or a readable position the
// slider is disabled instead, and SliderSetDisabled then hides any thumb there is.
void PlaceThumb(Slider* s) {
  SliderPosition p{};
  const bool known = Target(s) && Slider_GetPosition(s, &p);
  if (s->Thumb && known) Gadget_Move(s->Thumb, Slider_ThumbRect(s, p));
  (void)Gadget_SetDisabled(Slider_Gadget(s), !(s->Thumb && known));
}

// The SyncFromTarget override: it moves the thumb first, so listeners of CONTROL_PARAM_DATA find
// it already in its new place.
void SliderSync(Control* c) {
  auto* s = reinterpret_cast<Slider*>(c);
  PlaceThumb(s);
  Node_Notify(Slider_Node(s), CONTROL_PARAM_DATA);
}

// Runs after Vertical, Inverse or Page is set, since each of them changes where or how long the
// thumb is for the same target value.
ErrorCode Resync(Slider* s) {
  SliderSync(&s->Base);
  return ERR_NONE;
}

ErrorCode SliderInsertChild(TreeNode* parent, TreeNode* child, TreeNode* before) {
  const ErrorCode err = GadgetBase_InsertChild(parent, child, before);
  if (err == ERR_NONE && Node_IsA(&child->Base, CLASS_THUMB)) {
    auto* s = reinterpret_cast<Slider*>(parent);
    s->Thumb = reinterpret_cast<Gadget*>(child);
    // Before the slider is active the thumb is only remembered; SliderLayout measures and places
    // it later. A second thumb replaces the first as the one that is moved.
    if (Slider_Gadget(s)->Flags & GADGET_ACTIVE) PlaceThumb(s);
  }
  return err;
}

ErrorCode SliderRemoveChild(TreeNode* parent, TreeNode* child) {
  auto* s = reinterpret_cast<Slider*>(parent);
  // The pointer is dropped before the base unlinks the child, so nothing run by the removal can
  // reach the thumb through the slider.
  if (s->Thumb == reinterpret_cast<Gadget*>(child)) s->Thumb = nullptr;
  return GadgetBase_RemoveChild(parent, child);
}

void SliderLayout(Gadget* g) {
  GadgetBase_Layout(g);
  Slider* s = AsSlider(g);
  if (!s->Thumb) return;
  // The -1 sizes mark "no answer". A thumb that leaves them gets the slider's thickness as its
  // length: a horizontal slider 20 high gets a thumb 20 wide.
  MinSize size{-1, -1, Gadget_Width(g), Gadget_Height(g)};
  Gadget_Vmt(s->Thumb)->GetMinSize(s->Thumb, &size);
  s->ThumbWidth = size.Width >= 0 ? size.Width : Gadget_Height(g);
  s->ThumbHeight = size.Height >= 0 ? size.Height : Gadget_Width(g);
  PlaceThumb(s);
}

ErrorCode SliderSetDisabled(Gadget* g, bool disabled) {
  const ErrorCode err = GadgetBase_SetDisabled(g, disabled);
  Slider* s = AsSlider(g);
  // Tests the flag as the base call left it, not the argument. Hiding the thumb also stops drags,
  // because the pointer code requires a visible thumb.
  if (s->Thumb) (void)Gadget_SetVisible(s->Thumb, !(g->Flags & GADGET_DISABLED));
  return err;
}

ErrorCode StepBy(Slider* s, int32_t direction) {
  SliderPosition p{};
  if (!Slider_GetPosition(s, &p)) return ERR_NONE;
  // The sum is made in 64 bits because a position near INT32_MAX plus a step would overflow. At 99
  // of 100 a forward step of 2 gives 101, which is clamped to 100.
  const int64_t pos = int64_t{p.Pos} + int64_t{direction} * Slider_Step(p.Range);
  // Both sides count along the track: Set undoes Inverse as Get applied it.
  return Slider_SetPosition(s, SliderPosition{static_cast<int32_t>(std::clamp<int64_t>(pos, 0, p.Range)), p.Range});
}

// Pointer events drag the thumb and arrow keys step it; everything else, and every event while no
// target is bound, goes to the base control.
ErrorCode SliderHandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  Slider* s = AsSlider(g);
  if (!Target(s)) return Control_HandleEvent(g, code, arg, out);
  switch (code) {
    case UIEV_POINTER_DOWN: case UIEV_POINTER_UP: case UIEV_POINTER_MOVE: case UIEV_POINTER_CANCEL: {
      // Focus changes, target writes and notifications below can run other code, so the gadget is
      // held until the case returns.
      GadgetHold hold(g);
      const auto* e = code == UIEV_POINTER_CANCEL ? nullptr : reinterpret_cast<const PointerEvent*>(arg);
      // Moves and releases that don't belong to a captured drag are swallowed without touching the
      // target.
      if ((code == UIEV_POINTER_UP || code == UIEV_POINTER_MOVE) && !Control_IsCaptured(g, e)) return ERR_NONE;
      if (code == UIEV_POINTER_DOWN) {
        (void)Gadget_FocusNearest(g);
        Gadget_CapturePointer(g);
      }
      const bool dragging = code != UIEV_POINTER_CANCEL && s->Thumb && (s->Thumb->Flags & GADGET_VISIBLE);
      const bool pushed = dragging && code != UIEV_POINTER_UP;
      bool followed = false;
      // Entered when the pushed state flips, at the start and end of a drag. A repeatable target
      // is told 1 before the first position is written and 0 after the last; a cancel sends 0 and
      // writes no position.
      if (Gadget_ChangeFlags(g, CONTROL_PUSHED, pushed)) {
        if (s->Base.TargetType & TFLAG_REPEATABLE) {
          // The final position lands before the target learns that the
          // drag ended.
          if (code == UIEV_POINTER_UP && e) {
            (void)Slider_SetFromPoint(s, e->Pos);
            // Keeps the release position from being written a second time below, after the target
            // was told that the drag ended.
            followed = true;
          }
          const int32_t state = pushed ? 1 : 0;
          if (Target(s)) (void)Node_Set(Target(s), s->Base.Action.Id | PARAM_REPEAT_STATE, &state, sizeof(state));
        }
        Node_Notify(Slider_Node(s), CONTROL_PARAM_PUSHED);
      }
      if (dragging && e && !followed && Target(s)) (void)Slider_SetFromPoint(s, e->Pos);
      return ERR_NONE;
    }
    case UIEV_KEY_DOWN: case UIEV_KEY_UP: case UIEV_HOTKEY: {
      const auto* e = reinterpret_cast<const KeyEvent*>(arg);
      if (!e) break;
      const bool back = Hotkey_Match(e, s->Vertical ? KEY_UP : KEY_LEFT, true);
      const bool forward = Hotkey_Match(e, s->Vertical ? KEY_DOWN : KEY_RIGHT, true);
      if (!back && !forward) break;
      // A key release is consumed but doesn't step, otherwise one press would move the slider
      // twice.
      if (code != UIEV_KEY_UP) (void)StepBy(s, back ? -1 : 1);
      return ERR_NONE;
    }
    default:
      break;
  }
  return Control_HandleEvent(g, code, arg, out);
}

ErrorCode ThumbCreate(Gadget* g) { return Thumb_Construct(g); }

}  // namespace

Slider* Slider_From(Node* node) {
  return node && Node_IsA(node, CLASS_SLIDER) ? reinterpret_cast<Slider*>(node) : nullptr;
}

// Gives the position as counted along the track, from the left or top. Returns false and leaves
// out untouched when the target yields no ratio.
bool Slider_GetPosition(Slider* s, SliderPosition* out) {
  int64_t pos = 0, range = 0;
  if (!Control_GetTargetRatio(&s->Base, &pos, &range)) return false;
  // With Inverse, a target at 30 of 100 shows at 70.
  if (s->Inverse) pos = range - pos;
  *out = Narrow(pos, range);
  return true;
}

// Writes a track position to the target, scaled to its limits for int and tick types or as a
// fraction. With limits -10 to 10, position 30 of 40 gives -10 + 20 * 30 / 40 = 5; with Inverse
// the position becomes 10 and the value -5.
ErrorCode Slider_SetPosition(Slider* s, SliderPosition p) {
  Node* target = Target(s);
  if (!target) return ERR_INVALID_DATA;
  int64_t pos = p.Pos, range = p.Range;
  if (s->Inverse) pos = range - pos;
  // Slider_SetFromPoint passes a negative range when the thumb is longer than the track. Negating
  // both keeps the ratio, -10 of -20 becoming 10 of 20, and gives the clamp ordered bounds.
  if (range < 0) {
    range = -range;
    pos = -pos;
  }
  pos = std::clamp<int64_t>(pos, 0, range);
  ErrorCode err = ERR_NONE;
  const uint32_t code = TargetCode(s);
  if (HasLimits(code)) {
    int64_t lo = 0, hi = 0;
    Limits(s, &lo, &hi);
    // (hi - lo) * pos spans up to 2^32 * 2^31: 64 bits hold it.
    const int64_t v = lo + (range ? MulDivRound64(hi - lo, pos, range) : 0);
    // The limits may run downwards, with lo above hi, so they are sorted for the clamp, which
    // needs ordered bounds.
    const auto value = static_cast<int32_t>(std::clamp<int64_t>(v, std::min(lo, hi), std::max(lo, hi)));
    err = Node_Set(target, s->Base.Action.Id, &value, sizeof(value));
  } else if (code == TYPE_FRACTION) {
    const Fraction f{static_cast<int32_t>(pos), static_cast<int32_t>(range)};
    err = Node_Set(target, s->Base.Action.Id, &f, sizeof(f));
  } else {
    return ERR_NOT_SUPPORTED;
  }
  // The target is read again because the write may have unbound it. Targets flagged TFLAG_NOTIFIES
  // are not synced here.
  if (Target(s) && !(s->Base.TargetType & TFLAG_NOTIFIES)) Control_SyncFromTarget(&s->Base);
  return err;
}

UiRect Slider_ThumbRect(Slider* s, SliderPosition p) {
  Gadget* g = Slider_Gadget(s);
  const int32_t track = s->Vertical ? Gadget_Height(g) : Gadget_Width(g);
  int32_t length = s->Vertical ? s->ThumbHeight : s->ThumbWidth;
  // A page makes the thumb show its share of the track, but not below the measured length: on a
  // track of 200, 1/4 gives 50, while 1/20 gives 10 and a 20 long thumb stays 20.
  if (s->Page.Num != 0) {
    const int64_t share = s->Page.Den ? int64_t{s->Page.Num} * track / s->Page.Den : 0;
    length = static_cast<int32_t>(std::max<int64_t>(length, std::min<int64_t>(share, track)));
  }
  // The thumb's start travels over track - length, not the whole track, so at full position its
  // end meets the track's end. A zero range puts it at the start.
  const int32_t offset = p.Range > 0 ? static_cast<int32_t>(MulDivRound64(track - length, p.Pos, p.Range)) : 0;
  if (s->Vertical) return UiRect{0, offset, Gadget_Width(g), offset + length};
  return UiRect{offset, 0, offset + length, Gadget_Height(g)};
}

// Centres the thumb on the point. With a track of 100 and a thumb of 20, a point at 50 becomes 40
// of 80, the middle. Points beyond the ends are clamped by Slider_SetPosition.
ErrorCode Slider_SetFromPoint(Slider* s, Point point) {
  Gadget* g = Slider_Gadget(s);
  const int32_t track = s->Vertical ? Gadget_Height(g) : Gadget_Width(g);
  // Only the length is wanted, page share included, so a zero position will do.
  const UiRect thumb = Slider_ThumbRect(s, SliderPosition{0, 0});
  const int32_t length = s->Vertical ? thumb.Bottom - thumb.Top : thumb.Right - thumb.Left;
  const int32_t at = s->Vertical ? point.y : point.x;
  return Slider_SetPosition(s, SliderPosition{at - length / 2, track - length});
}

// Arrow step in position units: 2 for a range of 100, 4 for 200, 100 for 3200. StepBy clamps, so a
// step larger than the range just reaches the end.
int32_t Slider_Step(int32_t range) {
  if (range <= 128) return 2;
  if (range <= 256) return 4;
  return range / 32;
}

ErrorCode Thumb_Construct(Gadget* g) {
  // The old alignment bits must be cleared before the new value is or-ed in. Custom alignment fits
  // a thumb whose rectangle the slider sets itself through Gadget_Move.
  g->Flags = (g->Flags & ~GADGET_ALIGN_MASK) | (ALIGN_CUSTOM << GADGET_ALIGN_SHIFT);
  return ERR_NONE;
}

// The slider block derives from the control class and overrides tree, gadget and control methods.
// The thumb adds no fields to Gadget; its position and size are kept by the slider.
const MetaEntry g_SliderClasses[] = {
    MetaClass(CLASS_SLIDER),
    MetaSize<Slider>(),
    MetaText(CTEXT_NAME, u"slider"),
    MetaName(SLIDER_PARAM_VERTICAL, u"Vertical"),
    MetaType(SLIDER_PARAM_VERTICAL, TYPE_BOOL),
    META_STORE(SLIDER_PARAM_VERTICAL, TYPE_BOOL, Slider, Vertical),
    MetaPostSet<Resync>(SLIDER_PARAM_VERTICAL),
    MetaName(SLIDER_PARAM_INVERSE, u"Inverse"),
    MetaType(SLIDER_PARAM_INVERSE, TYPE_BOOL),
    META_STORE(SLIDER_PARAM_INVERSE, TYPE_BOOL, Slider, Inverse),
    MetaPostSet<Resync>(SLIDER_PARAM_INVERSE),
    MetaName(SLIDER_PARAM_PAGE, u"Page"),
    MetaType(SLIDER_PARAM_PAGE, TYPE_FRACTION),
    META_STORE(SLIDER_PARAM_PAGE, TYPE_FRACTION, Slider, Page),
    MetaOptions(SLIDER_PARAM_PAGE, POPT_SKIP_UNCHANGED),
    MetaPostSet<Resync>(SLIDER_PARAM_PAGE),
    META_METHOD(TreeVmt, InsertChild, SliderInsertChild),
    META_METHOD(TreeVmt, RemoveChild, SliderRemoveChild),
    META_METHOD(GadgetVmt, HandleEvent, SliderHandleEvent),
    META_METHOD(GadgetVmt, Layout, SliderLayout),
    META_METHOD(GadgetVmt, SetDisabled, SliderSetDisabled),
    META_METHOD(ControlVmt, SyncFromTarget, SliderSync),
    MetaEnd(CLASS_CONTROL, true),

    MetaClass(CLASS_THUMB),
    MetaSize<Gadget>(),
    MetaText(CTEXT_NAME, u"thumb"),
    MetaCreate<ThumbCreate>(),
    MetaEnd(FOURCC("UIGD")),
};
