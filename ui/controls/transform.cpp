// Transform: the translucent flag, fades on the gadget timer, and painting
// through a copy of what lies beneath.
#include "ui/controls/transform.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "ui/gadget/internal.h"
#include "ui/pixels/pixel_ops.h"
#include "ui/gadget/style.h"
#include "ui/gadget/timer.h"

using gadget_detail::GadgetHold;

namespace {

// Fades and scales a subtree. Showing or hiding sets a direction and starts a timer; each tick
// moves Current towards Opacity or 0, and the end of a hide makes the gadget really invisible.
// Painting reads Current and Scale: it saves the pixels beneath, lets the inherited class paint,
// then stretches and blends in place. Whatever changes the look goes through UpdateLook, which
// keeps the translucent flag in step and asks for a repaint.
Transform* AsTransform(Gadget* g) { return reinterpret_cast<Transform*>(g); }
// Looked up by CLASS_TRANSFORM, not by the node's own class, so that a class derived from the
// transform also reaches the methods above it and does not come back into these overrides.
const GadgetVmt* Inherited(Gadget* g) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_TRANSFORM));
}

// Without a style, or with STYLE_NO_COLOR as its back colour, nothing opaque is painted behind the
// subtree, so UpdateLook must mark the gadget translucent even at full opacity.
bool HasBackground(Transform* t) {
  Node* style = t->Base.Style;
  return style && static_cast<uint32_t>(Node_GetInt(style, STYLE_PARAM_BACK_COLOR)) != STYLE_NO_COLOR;
}

// Translucent while anything but its own opaque background at full size
// and opacity may show; invalidated when the look changed while active.
void UpdateLook(Transform* t) {
  Gadget* g = Transform_Gadget(t);
  const bool plain = t->Opacity == TRANSFORM_ONE && t->Current == TRANSFORM_ONE && t->Scale == TRANSFORM_ONE;
  (void)Gadget_ChangeFlags(g, GADGET_TRANSLUCENT, !plain || !HasBackground(t));
  // Does not depend on whether the flag changed: between two fade steps the flag stays set while
  // Current differs.
  if (g->Flags & GADGET_ACTIVE) Gadget_Invalidate(g, nullptr);
}

// Declared ahead because the function's address is also the timer's identity: FadeTimer asks for
// the timer by it and StopFade recognises the timer by it.
void FadeStep(Gadget* owner, GadgetTimer* timer);

GadgetTimer* FadeTimer(Transform* t) { return Gadget_GetTimer(Transform_Gadget(t), FadeStep); }

void StopFade(Transform* t) {
  // Timers are children of their gadget; those with another callback are left running.
  for (Gadget* c = Gadget_FirstChild(Transform_Gadget(t)); c; c = Gadget_Next(c))
    if (Node_IsA(Gadget_Node(c), CLASS_GADGET_TIMER) && reinterpret_cast<GadgetTimer*>(c)->Callback == FadeStep)
      (void)Timer_Stop(reinterpret_cast<GadgetTimer*>(c));
}

void FadeStep(Gadget* owner, GadgetTimer* timer) {
  Transform* t = AsTransform(owner);
  GadgetHold hold(owner);
  // Read anew on each tick, so a duration changed during a fade applies from the next step.
  const Tick duration = t->Showing ? t->AnimShow : t->AnimHide;
  // The step is a share of 1.0, not of the target: a duration of 1310 ticks gives 32768, so a fade
  // to 1.0 takes two periods and one to 0.5 takes one. The minimum of 1 keeps very long durations,
  // whose quotient is 0, from standing still. A duration set to 0 during the fade gives a step of
  // 1.0.
  const int32_t step = duration > 0 ? static_cast<int32_t>(std::max<int64_t>(1, TRANSFORM_FADE_STEP / duration))
                                    : TRANSFORM_ONE;
  const int32_t target = t->Showing ? t->Opacity : 0;
  bool done;
  if (t->Showing) {
    t->Current = std::min(target, t->Current + step);
    done = t->Current >= target;
  } else {
    t->Current = std::max(0, t->Current - step);
    done = t->Current <= 0;
  }
  if (done) {
    t->Current = target;
    (void)Timer_Stop(timer);
    // The gadget has stayed visible during the fade and is hidden only now. The inherited method
    // is called because the transform's own SetVisible would start over.
    if (!t->Showing) (void)Inherited(owner)->SetVisible(owner, false);
  }
  UpdateLook(t);
}

// Showing or hiding fades over AnimShow or AnimHide; a duration of 0 or
// less changes at once (a negative one would otherwise step away from its
// target for ever).
ErrorCode TransformSetVisible(Gadget* g, bool visible) {
  Transform* t = AsTransform(g);
  GadgetHold hold(g);
  const Tick duration = visible ? t->AnimShow : t->AnimHide;
  const int32_t target = visible ? t->Opacity : 0;
  // Taken before anything changes. Showing again during a hide finds the gadget still visible, so
  // Current carries on from where the fade had got to.
  const bool wasVisible = (g->Flags & GADGET_VISIBLE) != 0;
  if (duration > 0 && visible && !wasVisible) t->Current = 0;  // showing from hidden starts from nothing
  t->Showing = visible ? 1 : 0;
  GadgetTimer* timer = duration > 0 ? FadeTimer(t) : nullptr;
  // No fade without a timer, while inactive, or when Current is already at the target; those cases
  // fall through to the immediate change.
  if (timer && (g->Flags & GADGET_ACTIVE) && t->Current != target) {
    (void)Timer_Start(timer, TRANSFORM_FADE_PERIOD);
    UpdateLook(t);
    // Passes true for a hide as well, since the subtree must go on being painted while it fades
    // out; FadeStep passes false at the end.
    return Inherited(g)->SetVisible(g, true);
  }
  // A fade still under way from an earlier call must end here, or its next tick would act on
  // Current again.
  StopFade(t);
  t->Current = target;
  UpdateLook(t);
  return Inherited(g)->SetVisible(g, visible);
}

// A copy of the locked pixels of rect (rows of width * bytes).
struct PixelCopy {
  // Rows are packed without the padding that a surface's pitch may add.
  std::vector<uint8_t> Bytes;
  int32_t RowBytes = 0;
  uint8_t* Row(int32_t y) { return Bytes.data() + static_cast<size_t>(y) * RowBytes; }
};

void CopyOut(const CanvasSurface& s, int32_t width, int32_t height, PixelCopy* copy) {
  copy->RowBytes = width * s.BytesPerPixel;
  copy->Bytes.resize(static_cast<size_t>(copy->RowBytes) * height);
  // Copied row by row because Pitch may differ from RowBytes. Pixels points at the top left of the
  // locked rectangle, not of the canvas.
  for (int32_t y = 0; y < height; ++y) std::memcpy(copy->Row(y), s.Pixels + y * s.Pitch, copy->RowBytes);
}

// What the subtree painted (in s) stretched about (originX, originY) of the
// area by scale; pixels the stretch does not reach show what lay beneath.
void Stretch(const CanvasSurface& s, int32_t width, int32_t height, int32_t originX, int32_t originY, int32_t scale,
             PixelCopy* beneath) {
  // The result goes into the surface it is read from, so a separate copy is needed; otherwise
  // later pixels would read ones already overwritten.
  PixelCopy painted;
  CopyOut(s, width, height, &painted);
  const int32_t bytes = s.BytesPerPixel;
  for (int32_t y = 0; y < height; ++y) {
    const int64_t sy = static_cast<int64_t>(y + originY) * TRANSFORM_ONE / scale - originY;
    for (int32_t x = 0; x < width; ++x) {
      // Works backwards from each target pixel to its source. At scale 2.0 with the area starting
      // 4 pixels into the gadget, x = 10 reads (10 + 4) / 2 - 4 = 3, while x = 0 gives -2, which
      // is outside and shows what lay beneath. The caller passes only positive scales, so the
      // division is defined.
      const int64_t sx = static_cast<int64_t>(x + originX) * TRANSFORM_ONE / scale - originX;
      const bool inside = sx >= 0 && sy >= 0 && sx < width && sy < height;
      const uint8_t* from = inside ? painted.Row(static_cast<int32_t>(sy)) + sx * bytes : beneath->Row(y) + x * bytes;
      std::memcpy(s.Pixels + y * s.Pitch + x * bytes, from, bytes);
    }
  }
}

void TransformPaint(Gadget* g, Canvas* c, const UiRect* clip) {
  Transform* t = AsTransform(g);
  const UiRect r = UiRect_Intersect(Gadget_Rect(g), *clip);
  // Leaves before the canvas is touched, so there is nothing to restore.
  if (UiRect_IsEmpty(r) || t->Current <= 0) return;
  const int32_t savedOpacity = c->Opacity, savedScale = c->Scale;
  Node* savedStyle = c->Style;
  // A 16.16 product: 0.5 inside 0.5 is 0x8000 * 0x8000 >> 16 = 0x4000, a quarter.
  c->Opacity = static_cast<int32_t>(static_cast<int64_t>(c->Opacity) * t->Current >> 16);
  c->Scale = static_cast<int32_t>(static_cast<int64_t>(c->Scale) * t->Scale >> 16);
  if (t->Base.Style) c->Style = t->Base.Style;

  const bool blend = t->Current < TRANSFORM_ONE, stretch = t->Scale != TRANSFORM_ONE && t->Scale > 0;
  CanvasSurface s{};
  PixelOps ops{};
  // Kept apart from locked because the unlock belongs to the call, not to its use: a lock that
  // succeeds on a format that fails the tests below must still be released.
  const bool lockCalled = (blend || stretch) && c->LockPixels && c->UnlockPixels && c->Format;
  const bool locked = lockCalled && c->LockPixels(c, &r, &s) == ERR_NONE && s.Pixels &&
                      Pixel_GetFormatOps(&ops, c->Format, nullptr) && !ops.Planar &&
                      (ops.Caps & (PIXEL_CAN_READ | PIXEL_CAN_WRITE)) == (PIXEL_CAN_READ | PIXEL_CAN_WRITE) &&
                      s.BytesPerPixel == ops.BytesPerPixel;
  const int32_t width = r.Right - r.Left, height = r.Bottom - r.Top;
  PixelCopy beneath;
  if (locked) CopyOut(s, width, height, &beneath);
  // Without usable pixels the subtree is painted directly, and only the canvas's Opacity and Scale
  // carry the effect.
  Inherited(g)->Paint(g, c, clip);
  if (locked) {
    // Stretching comes before blending, so that the fade applies to the pixels that end up on
    // screen. The origin is the offset of the clipped area within the gadget, which keeps the
    // fixed point at the gadget's top left.
    if (stretch) Stretch(s, width, height, r.Left - g->Left, r.Top - g->Top, t->Scale, &beneath);
    if (blend) {
      // The copy back at 1 - opacity: 0 keeps what was painted, 256 the copy.
      const int32_t alpha = (TRANSFORM_ONE - t->Current) >> 8;
      // At Current 0xC000 alpha is 0x4000 >> 8 = 64, so a quarter of the old pixel is mixed back
      // in.
      for (int32_t y = 0; y < height; ++y) {
        const PixelRow row{{s.Pixels + y * s.Pitch, nullptr, nullptr}};
        const PixelRow old{{beneath.Row(y), nullptr, nullptr}};
        for (int32_t x = 0; x < width; ++x) ops.Blend(&ops, row, x, ops.Read(&ops, old, x), alpha);
      }
    }
  }
  if (lockCalled) c->UnlockPixels(c, nullptr);
  // Restored so that gadgets painted next on this canvas do not inherit the products or the style.
  c->Opacity = savedOpacity;
  c->Scale = savedScale;
  c->Style = savedStyle;
}

void ResetOpacity(Transform* t) {
  t->Current = t->Opacity;
  UpdateLook(t);
}

ErrorCode OpacityChanged(Transform* t) {
  // Runs after the new Opacity is stored; the painted opacity jumps to it without a fade.
  t->Current = t->Opacity;
  UpdateLook(t);
  return ERR_NONE;
}

ErrorCode LookChanged(Transform* t) {
  UpdateLook(t);
  return ERR_NONE;
}

ErrorCode TransformCreate(Transform* t) {
  // Set explicitly because painting stops at a Current of 0.
  t->Opacity = t->Current = t->Scale = TRANSFORM_ONE;
  UpdateLook(t);
  return ERR_NONE;
}

}  // namespace

Transform* Transform_From(Node* node) {
  return node && Node_IsA(node, CLASS_TRANSFORM) ? reinterpret_cast<Transform*>(node) : nullptr;
}

// AnimShow and AnimHide need no handler, being read when a fade starts and steps. The style has
// one because its back colour helps decide the translucent flag.
const MetaEntry g_TransformClass[] = {
    MetaClass(CLASS_TRANSFORM),
    MetaSize<Transform>(),
    MetaVmtSize<TransformVmt>(),
    MetaText(CTEXT_NAME, u"transform"),
    MetaCreate<TransformCreate>(),
    MetaName(TRANSFORM_PARAM_OPACITY, u"Opacity"),
    MetaType(TRANSFORM_PARAM_OPACITY, TYPE_FIXED),
    META_STORE(TRANSFORM_PARAM_OPACITY, TYPE_FIXED, Transform, Opacity),
    MetaPostSet<OpacityChanged>(TRANSFORM_PARAM_OPACITY),
    MetaName(TRANSFORM_PARAM_SCALE, u"Scale"),
    MetaType(TRANSFORM_PARAM_SCALE, TYPE_FIXED),
    META_STORE(TRANSFORM_PARAM_SCALE, TYPE_FIXED, Transform, Scale),
    MetaPostSet<LookChanged>(TRANSFORM_PARAM_SCALE),
    MetaName(TRANSFORM_PARAM_ANIM_SHOW, u"AnimShow"),
    MetaType(TRANSFORM_PARAM_ANIM_SHOW, TYPE_TICK),
    META_STORE(TRANSFORM_PARAM_ANIM_SHOW, TYPE_TICK, Transform, AnimShow),
    MetaName(TRANSFORM_PARAM_ANIM_HIDE, u"AnimHide"),
    MetaType(TRANSFORM_PARAM_ANIM_HIDE, TYPE_TICK),
    META_STORE(TRANSFORM_PARAM_ANIM_HIDE, TYPE_TICK, Transform, AnimHide),
    MetaType(TRANSFORM_PARAM_CURRENT, TYPE_FIXED | TFLAG_VOLATILE),
    META_STORE(TRANSFORM_PARAM_CURRENT, TYPE_FIXED, Transform, Current),
    MetaPostSet<LookChanged>(TRANSFORM_PARAM_CURRENT),
    MetaPostSet<LookChanged>(GADGET_PARAM_STYLE),
    META_METHOD(GadgetVmt, SetVisible, TransformSetVisible),
    META_METHOD(GadgetVmt, Paint, TransformPaint),
    META_METHOD(TransformVmt, ResetOpacity, ResetOpacity),
    MetaEnd(CLASS_DRAWABLE),
};
