// Focus, tab order and pointer routing.
#include <vector>

#include "framework/object/node.h"
#include "ui/gadget/gadget.h"
#include "ui/gadget/internal.h"
#include "ui/gadget/window_base.h"

using namespace gadget_detail;

namespace {

// Moves the keyboard focus, finds tab stops and routes pointer events through the gadget tree.
// GADGET_FOCUSED marks a whole path of gadgets below a window, so a focus change clears the old
// branch and then marks the new one. The focus helpers pick a target and pass it to
// Gadget_SetFocus. Pointer events go down the tree in child coordinates until a gadget accepts
// them, and Gadget_BubblePointer carries them up again by the reverse conversion.
bool StopsFocusWalk(const Gadget* g) { return (g->Flags & (GADGET_FOCUSED | GADGET_WINDOW | GADGET_SKIP)) != 0; }

// A gadget leaves the focus chain: it, its parent and its listeners hear of it.
void LoseFocus(Gadget* g, Gadget* newFocus) {
  // The flag changes before any event goes out, so handlers already see the new state.
  g->Flags &= ~GADGET_FOCUSED;
  (void)Gadget_HandleEvent(g, UIEV_FOCUS, 0, newFocus);
  if (Gadget* parent = Gadget_Parent(g)) (void)Gadget_HandleEvent(parent, UIEV_CHILD_FOCUS, 0, g);
  Node_Notify(Gadget_Node(g), GADGET_PARAM_FOCUS);
}

void GainFocus(Gadget* g, Gadget* oldFocus) {
  g->Flags |= GADGET_FOCUSED;
  (void)Gadget_HandleEvent(g, UIEV_FOCUS, 1, oldFocus);
  if (Gadget* parent = Gadget_Parent(g)) (void)Gadget_HandleEvent(parent, UIEV_CHILD_FOCUS, 1, g);
  Node_Notify(Gadget_Node(g), GADGET_PARAM_FOCUS);
}

// All requested bits must be present together, and a disabled gadget never matches.
bool Matches(const Gadget* g, uint32_t bits) { return (g->Flags & bits) == bits && !(g->Flags & GADGET_DISABLED); }

// Depth-first search in tab order below root (root itself is not a
// candidate). Forward: each child list from its last element to its first;
// backward: child-list order; a gadget before its children.
class TabSearch {
 public:
  TabSearch(uint32_t bits, bool forward, Gadget* start) : bits_(bits), forward_(forward), start_(start) {
    // Without a start gadget the search counts as past it, so the first match wins.
    passed_ = start == nullptr;
  }
  Gadget* Children(Gadget* parent) {
    // Collected first because the forward order runs against the sibling links: three children are
    // visited as 2, 1, 0.
    std::vector<Gadget*> list;
    for (Gadget* c = Gadget_FirstChild(parent); c; c = Gadget_Next(c)) list.push_back(c);
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i)
      if (Gadget* found = Visit(list[forward_ ? n - 1 - i : i])) return found;
    return nullptr;
  }

 private:
  Gadget* Visit(Gadget* g) {
    // A hidden or skipped gadget takes its whole subtree out of the search.
    if ((g->Flags & (GADGET_VISIBLE | GADGET_SKIP)) != GADGET_VISIBLE) return nullptr;
    const bool match = Matches(g, bits_);
    // The start is never returned itself; reaching it lets later matches count. With tab stops A,
    // B, C in child-list order and start B, a forward search passes over C, meets B and returns A.
    if (g == start_) {
      passed_ = true;
      if (match) return nullptr;  // the children of a match are not searched
    } else if (match) {
      if (passed_) return g;
      // A match before the start gadget: skipped, and searched only to find
      // the start inside it.
      if (!start_ || !Gadget_IsDescendant(g, start_)) return nullptr;
    }
    return Children(g);
  }

  uint32_t bits_;
  bool forward_;
  Gadget* start_;
  bool passed_;
};

// Offers the event to the children containing its point, top-most first.
Gadget* OfferToChildren(Gadget* g, uint32_t code, const PointerEvent* event) {
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) {
    if ((c->Flags & (GADGET_VISIBLE | GADGET_SKIP)) != GADGET_VISIBLE) continue;
    if (!Gadget_Vmt(c)->ContainsPoint(c, event->Pos)) continue;
    PointerEvent inner = *event;
    // The copy is made relative to the child: (50, 30) becomes (10, 20) for a child at (40, 10).
    // Siblings still get the unshifted event.
    inner.Pos.x -= c->Left;
    inner.Pos.y -= c->Top;
    if (Gadget* target = Gadget_Vmt(c)->FindPointerTarget(c, code, &inner)) return target;
  }
  return nullptr;
}

}  // namespace

ErrorCode GadgetBase_SetFocus(Gadget* g) {
  // The walk starts at g itself, so if g is already focused, only the focus below it is cleared.
  Gadget* stop = g;
  while (stop && !StopsFocusWalk(stop)) stop = Gadget_Parent(stop);
  // The old chain below the stop, cleared from the deepest gadget upward.
  std::vector<Gadget*> chain;
  for (Gadget* f = stop ? Gadget_FindFocusedChild(stop) : nullptr; f; f = Gadget_FindFocusedChild(f)) chain.push_back(f);
  Gadget* oldFocus = chain.empty() ? nullptr : chain.back();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) LoseFocus(*it, g);
  // A window or skipped gadget gains no focus of its own; the call has then just cleared the old
  // chain.
  if (!Gadget_IsWindow(g) && !Gadget_IsSkipped(g)) {
    std::vector<Gadget*> path;
    // Gathered upward and used in reverse, so ancestors gain focus before g, and those still
    // focused get no second event.
    for (Gadget* n = g; n && !(n->Flags & (GADGET_WINDOW | GADGET_SKIP)); n = Gadget_Parent(n)) path.push_back(n);
    for (auto it = path.rbegin(); it != path.rend(); ++it)
      if (!((*it)->Flags & GADGET_FOCUSED)) GainFocus(*it, oldFocus);
    // Every ancestor below the window brings its child on the path into view.
    for (Gadget* child = g, *a = Gadget_Parent(g); a && !Gadget_IsWindow(a); child = a, a = Gadget_Parent(a)) {
      // The event carries a pointer to this local, which is valid only during the call.
      const UiRect r = Gadget_Rect(child);
      (void)Gadget_HandleEvent(a, UIEV_SHOW_CHILD, reinterpret_cast<intptr_t>(&r), nullptr);
    }
  }
  if (Gadget* window = Gadget_GetWindow(g)) Node_Notify(Gadget_Node(window), WINDOW_PARAM_FOCUS_CHANGED);
  return ERR_NONE;
}

Gadget* Gadget_FindTabStop(Gadget* root, uint32_t bits, bool forward, Gadget* start) {
  // No match after the start gives null, as does a start outside root; the search does not wrap
  // around.
  if (!root) return nullptr;
  TabSearch search(bits, forward, start);
  return search.Children(root);
}

bool Gadget_FocusDefault(Gadget* g) {
  Gadget* target = Gadget_FindTabStop(g, GADGET_TABSTOP | GADGET_DEFAULT, true, nullptr);
  // Falls back to the first plain tab stop when none is marked as default.
  if (!target) target = Gadget_FindTabStop(g, GADGET_TABSTOP, true, nullptr);
  if (!target) return false;
  (void)Gadget_SetFocus(target);
  return true;
}

bool Gadget_FocusNearest(Gadget* g) {
  // Reaching a focused gadget or a window first ends the climb with false and leaves the focus
  // alone.
  for (Gadget* n = g; n && !(n->Flags & (GADGET_FOCUSED | GADGET_WINDOW)); n = Gadget_Parent(n)) {
    if (n->Flags & (GADGET_TABSTOP | GADGET_FOCUSABLE)) {
      (void)Gadget_SetFocus(n);
      return true;
    }
  }
  return false;
}

bool Gadget_ActivateAttached(Gadget* g, bool quiet) {
  Gadget* target = Gadget_From(Node_GetNode(Gadget_Node(g), GADGET_PARAM_ATTACHED));
  if (!target || (target->Flags & GADGET_DISABLED)) return false;
  (void)Gadget_SetFocus(target);
  // quiet suppresses just the event; the focus moves either way.
  if (!quiet) (void)Gadget_HandleEvent(target, UIEV_ATTACHED_PUSH, reinterpret_cast<intptr_t>(g), nullptr);
  return true;
}

Gadget* GadgetBase_FindPointerTarget(Gadget* g, uint32_t code, const PointerEvent* event) {
  if (Gadget* target = OfferToChildren(g, code, event)) return target;
  // g is asked after its children, and its handler gets a private copy of the event.
  PointerEvent own = *event;
  return Gadget_HandleEvent(g, code, reinterpret_cast<intptr_t>(&own), nullptr) == ERR_NONE ? g : nullptr;
}

bool GadgetBase_ContainsPoint(Gadget* g, Point p) {
  // Right and bottom are exclusive: Left 10 and Right 20 cover 10 to 19, so adjoining gadgets
  // share no point.
  return p.x >= g->Left && p.x < g->Right && p.y >= g->Top && p.y < g->Bottom;
}

Gadget* GadgetBase_CapturePoint(Gadget* g, uint32_t code, Point point) {
  Gadget* parent = Gadget_Parent(g);
  return parent ? Gadget_Vmt(parent)->CapturePoint(parent, code, point) : g;
}

ErrorCode Gadget_BubblePointer(Gadget* g, uint32_t code, const PointerEvent* event) {
  PointerEvent e = *event;
  if (g->Flags & GADGET_CAPTURED) e.Flags |= POINTER_FROM_CAPTURE;
  for (Gadget* child = g, *a = Gadget_Parent(g); a; child = a, a = Gadget_Parent(a)) {
    // Adding the child's corner undoes the shift made on the way down: (10, 20) in a child at (40,
    // 10) is (50, 30) in its parent.
    e.Pos.x += child->Left;
    e.Pos.y += child->Top;
    if (Gadget_HandleEvent(a, code, reinterpret_cast<intptr_t>(&e), nullptr) == ERR_NONE) return ERR_NONE;
    // The window is the last to be asked.
    if (Gadget_IsWindow(a)) break;
  }
  return ERR_INVALID_PARAM;
}

void Gadget_CapturePointer(Gadget* g) {
  // Returning here keeps a gadget that already has the capture from cancelling its own pointer.
  if (g->Flags & GADGET_CAPTURED) return;
  WindowBase* w = Window_From(Gadget_GetWindow(g));
  if (!w) return;
  Win_CancelPointer(w);
  // SetCapture is optional; without it the call just cancels the pointer.
  if (Window_Vmt(w)->SetCapture) Window_Vmt(w)->SetCapture(w, g);
}
