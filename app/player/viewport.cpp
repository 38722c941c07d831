// The viewport: the border around the video, the colour key, the GDI
// output's drawing context, taps and the pointer's hiding.
#include "app/player/viewport.h"

#include "app/player/app.h"
#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "framework/object/class.h"
#include "ui/gadget/style.h"
#include "ui/gadget/timer.h"
#include "ui/gadget/window_base.h"
#include "video_out/gdi/gdi_output.h"

namespace {

Viewport* AsViewport(Gadget* g) { return reinterpret_cast<Viewport*>(g); }

const GadgetVmt* Inherited(Gadget* g) {
  // The lookup names this class rather than the node's own, so the result is the table below the
  // viewport's even for a node of a derived class.
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_VIEWPORT));
}

void Toggle(Node* player, uint32_t id) { (void)Node_SetInt(player, id, Node_GetInt(player, id) ? 0 : 1); }

void HideCursor(Gadget* g, GadgetTimer* timer) {
  (void)Timer_Stop(timer);
  (void)Node_SetInt(Gadget_Node(g), GADGET_PARAM_CURSOR, 0);
}

ErrorCode Create(Viewport* v) {
  v->Player = Node_FindSingleton(Gadget_Node(Viewport_Gadget(v)), PLAYER_CLASS);
  // Paint and the tap handling use Player unchecked and rely on creation failing here.
  if (!v->Player) return ERR_NOT_SUPPORTED;
  Viewport_Gadget(v)->Flags |= GADGET_OPAQUE;
  return ERR_NONE;
}

void Activate(Gadget* g) {
  // The inherited call comes first because arming does nothing while GADGET_ACTIVE is not set.
  Inherited(g)->Activate(g);
  Viewport_ArmMouseHide(AsViewport(g));
}

void Deactivate(Gadget* g) {
  // The pointer may be hidden at this moment, so it is shown again, and the timer is stopped so
  // that it cannot hide it after the viewport has gone inactive.
  if (AsViewport(g)->MouseHide) {
    (void)Node_SetInt(Gadget_Node(g), GADGET_PARAM_CURSOR, 1);
    if (GadgetTimer* t = Gadget_GetTimer(g, HideCursor)) (void)Timer_Stop(t);
  }
  Inherited(g)->Deactivate(g);
}

UiRect Intersect(const UiRect& a, const UiRect& b) { return UiRect_Intersect(a, b); }

void FillPart(Canvas* c, const UiRect& part, const UiRect& clip) {
  const UiRect r = Intersect(part, clip);
  // Empty or inverted rectangles are dropped here, so Paint can pass strips of no width or height.
  if (r.Left < r.Right && r.Top < r.Bottom) c->FillRect(c, &r);
}

// The offset of the gadget's coordinates (its parent's) in its window.
Point OffsetInWindow(Gadget* g) {
  Point at{0, 0};
  // The walk starts at the parent because the gadget's own position is already in its parent's
  // coordinates, and it ends before the window. A parent at (10, 20) in a panel at (5, 0) gives
  // (15, 20).
  for (Gadget* p = Gadget_Parent(g); p && !Gadget_IsWindow(p); p = Gadget_Parent(p)) {
    at.x += p->Left;
    at.y += p->Top;
  }
  return at;
}

void Paint(Gadget* g, Canvas* c, const UiRect* clip) {
  Viewport* v = AsViewport(g);
  // The canvas's style is borrowed for the fills and put back before the inherited Paint runs.
  Node* old = c->Style;
  if (v->Base.Style) c->Style = v->Base.Style;
  PlayerVideoArea area{};
  reinterpret_cast<const PlayerVmt*>(v->Player->Vmt)->GetVideoArea(v->Player, &area);
  const UiRect self = Gadget_Rect(g);
  // Screen coordinates minus (dx, dy) are the canvas's (the viewport's
  // parent's).
  const Point origin = PlayerApp_ClientOrigin(Gadget_GetWindow(g));
  const Point inWindow = OffsetInWindow(g);
  const int32_t dx = origin.x + inWindow.x, dy = origin.y + inWindow.y;
  // With a client origin of (100, 50) and an offset of (10, 20), dx is 110 and dy 70, so a 320 x
  // 240 output at (150, 90) becomes {40, 20, 360, 260}. An output without size leaves the
  // rectangle empty, and the whole viewport is filled.
  UiRect video{};
  if (area.Output.Width > 0 && area.Output.Height > 0)
    video = {area.Output.x - dx, area.Output.y - dy, area.Output.x - dx + area.Output.Width,
             area.Output.y - dy + area.Output.Height};
  if (video.Left >= video.Right || video.Top >= video.Bottom) {
    FillPart(c, self, *clip);
  } else {
    // A key of -1 means that none is in use. The key colour is written into KeyStyle before the
    // fill, and the border style returns afterwards for the strips.
    if (area.ColorKey != -1 && v->KeyStyle) {
      Node* style = c->Style;
      (void)Node_SetInt(v->KeyStyle, STYLE_PARAM_BACK_COLOR, area.ColorKey);
      c->Style = v->KeyStyle;
      FillPart(c, video, *clip);
      c->Style = style;
    }
    // Four strips surround the video: top and bottom at full width, left and right only between
    // them. They do not overlap and leave the picture alone, which avoids flicker. For a viewport
    // {0, 0, 400, 300} and the video above they are 20 and 40 high, then 40 and 40 wide.
    const UiRect inside = Intersect(video, self);
    FillPart(c, {self.Left, self.Top, self.Right, inside.Top}, *clip);
    FillPart(c, {self.Left, inside.Bottom, self.Right, self.Bottom}, *clip);
    FillPart(c, {self.Left, inside.Top, inside.Left, inside.Bottom}, *clip);
    FillPart(c, {inside.Right, inside.Top, self.Right, inside.Bottom}, *clip);
  }
  c->Style = old;
  if (c->GetDc) {
    // The context painted with and the screen's origin in it: an output
    // that draws through the window's contexts draws its picture again
    // there (the paint may reach the screen after its last frame).
    CanvasDc dc{};
    c->GetDc(c, &dc);
    // Subtracting dx turns the canvas origin into that of the screen: with OriginX 0 and dx 110,
    // screen x 150 lands at 40 in the context.
    const GdiRepaint repaint{dc.Dc, dc.OriginX - dx, dc.OriginY - dy};
    (void)Node_Set(v->Player, PLAYER_VOUT_OPTION, &repaint, sizeof(repaint));
  }
  Inherited(g)->Paint(g, c, clip);
}

ErrorCode HandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  Viewport* v = AsViewport(g);
  if (code == UIEV_POINTER_UP || code == UIEV_POINTER_MOVE) {
    // Pointer movement or release shows the pointer and starts the waiting time anew.
    if (v->MouseHide) {
      (void)Node_SetInt(Gadget_Node(g), GADGET_PARAM_CURSOR, 1);
      Viewport_ArmMouseHide(v);
    }
    const auto* e = reinterpret_cast<const PointerEvent*>(arg);
    Gadget* window = Gadget_GetWindow(g);
    // While this gadget holds the capture, or for an event marked as coming from it, the event
    // ends here; otherwise the base class gets it.
    if ((window && Window_From(window)->Capture == g) || (e && (e->Flags & POINTER_FROM_CAPTURE))) return ERR_NONE;
    return Inherited(g)->HandleEvent(g, code, arg, out);
  }
  if (code == UIEV_POINTER_DOWN) {
    const auto* e = reinterpret_cast<const PointerEvent*>(arg);
    const uint32_t commands =
        Viewport_TapCommands(Node_GetInt(v->Player, PLAYER_ONE_CLICK_FULL) != 0,
                             Node_GetInt(v->Player, PLAYER_ONE_CLICK_PAUSE) != 0,
                             Node_GetInt(v->Player, PLAYER_PLAY) != 0, e && (e->Flags & 2));
    // The bits are independent, so one tap can flip two settings. A press is consumed even when no
    // bit is set.
    if (commands & TAP_TOGGLE_FULLSCREEN_PLAY) Toggle(v->Player, PLAYER_FULLSCREEN_PLAY);
    if (commands & TAP_TOGGLE_PLAY) Toggle(v->Player, PLAYER_PLAY);
    if (commands & TAP_TOGGLE_FULLSCREEN) Toggle(v->Player, PLAYER_FULLSCREEN);
    return ERR_NONE;
  }
  if (code == UIEV_POINTER_CANCEL) return ERR_NONE;
  return Inherited(g)->HandleEvent(g, code, arg, out);
}

ErrorCode SetRect(Gadget* g, const UiRect* rect) {
  // The new rectangle must be in place before the video area is worked out from the viewport.
  const ErrorCode result = Inherited(g)->SetRect(g, rect);
  PlayerApp_UpdateVideoArea(nullptr, AsViewport(g), false);
  return result;
}

}  // namespace

uint32_t Viewport_TapCommands(bool oneClickFull, bool oneClickPause, bool playing, bool doubleTap) {
  // A double tap carries the single tap's toggle again, which cancels a first press already
  // handled as a single one. With OneClickPause, play flips twice and ends unchanged while full
  // screen flips once; with OneClickFull during playback, full screen flips back and play changes.
  // With both settings on, single and double taps act alike.
  if (oneClickFull && oneClickPause) return TAP_TOGGLE_FULLSCREEN_PLAY;
  if (oneClickFull) {
    if (doubleTap) return TAP_TOGGLE_PLAY | TAP_TOGGLE_FULLSCREEN;
    return playing ? TAP_TOGGLE_FULLSCREEN : TAP_TOGGLE_FULLSCREEN_PLAY;
  }
  if (oneClickPause) return doubleTap ? TAP_TOGGLE_PLAY | TAP_TOGGLE_FULLSCREEN : TAP_TOGGLE_PLAY;
  return doubleTap ? TAP_TOGGLE_FULLSCREEN_PLAY : 0;
}

void Viewport_ArmMouseHide(Viewport* v) {
  Gadget* g = Viewport_Gadget(v);
  if (!v->MouseHide || !(g->Flags & GADGET_ACTIVE)) return;
  // The timer is looked up by its callback, so Deactivate reaches the same one through HideCursor.
  if (GadgetTimer* t = Gadget_GetTimer(g, HideCursor)) (void)Timer_Start(t, v->MouseHide);
}

Viewport* Viewport_From(Node* node) {
  return node && Node_IsA(node, CLASS_VIEWPORT) ? reinterpret_cast<Viewport*>(node) : nullptr;
}

const MetaEntry g_ViewportClass[] = {
    MetaClass(CLASS_VIEWPORT),
    MetaSize<Viewport>(),
    MetaText(CTEXT_NAME, u"viewport"),
    MetaCreate<Create>(),
    MetaName(VIEWPORT_PARAM_MOUSE_HIDE, u"MouseHide"),
    MetaType(VIEWPORT_PARAM_MOUSE_HIDE, TYPE_TICK),
    META_STORE(VIEWPORT_PARAM_MOUSE_HIDE, TYPE_TICK, Viewport, MouseHide),
    META_METHOD(GadgetVmt, Activate, Activate),
    META_METHOD(GadgetVmt, Deactivate, Deactivate),
    META_METHOD(GadgetVmt, Paint, Paint),
    META_METHOD(GadgetVmt, HandleEvent, HandleEvent),
    META_METHOD(GadgetVmt, SetRect, SetRect),
    MetaEnd(CLASS_DRAWABLE),
};
