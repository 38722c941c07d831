// The window records, their geometry and visibility, z-order, activation,
// focus and capture, update regions and painting, timers and the message
// queue. Input is turned into messages in window_input.cpp; frames are
// drawn in window_frame.cpp.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/os/clock.h"
#include "platform/os/device_profile.h"
#include "platform/gui/gdi.h"
#include "platform/gui/screen.h"
#include "platform/gui/window_internal.h"

namespace platwin {

namespace {

// What threads share: the handle map, one queue per thread, the input events and the condition
// that cross-thread senders wait on. Lock() guards all of it. The window records themselves and
// the globals below are not covered by that lock.
struct Tables {
  std::unordered_map<uint32_t, Window*> Windows;
  // Handles are numbers, not addresses, and 0 stands for no window. PlatWin_Create starts again
  // from 0x10 when the counter wraps to 0.
  uint32_t NextHandle = 0x10;
  std::map<std::thread::id, std::unique_ptr<Queue>> Queues;
  std::deque<InputEvent> InputQueue;
  // One condition serves all waiting senders, so each re-checks its own message when woken. It is
  // signalled when a sent message has been answered and when a window record is freed.
  std::condition_variable SentDone;
};

// A function-local static is built on first use, so calls made during static initialisation
// elsewhere find it ready. Its contents still need Lock().
Tables& T() {
  static Tables t;
  return t;
}

// UI-thread state.
std::vector<std::unique_ptr<WindowClass>> g_classes;
// The order is the z-order. Visible() subtracts the windows that come before one in this list,
// HitTest() takes the first match, and NextPaint() walks it backwards.
std::vector<Window*> g_topLevels;  // front first
// The three pointers do not own their windows. Unlink() clears whichever points at a record before
// the record is freed, so code that frees a window must go through it.
Window* g_active = nullptr;
Window* g_focus = nullptr;
Window* g_capture = nullptr;
// Round 0 means "not inside PlatMsg_Pump"; Take() then applies none of its once-per-round limits.
uint32_t g_round = 0;  // pump rounds
// Mirrors the length of InputQueue, so that Take() can see whether presenting the screen brought
// input without taking the lock again. Each push and pop of InputQueue must change it too.
std::atomic<uint32_t> g_inputWaiting{0};

constexpr int32_t kCaption = kCaptionHeight;

// A thick frame wins over a plain border when both bits are set: 3 pixels against 1, and 0 without
// either.
int32_t BorderOf(uint32_t style) {
  if (style & PLATWS_THICKFRAME) return 3;
  return (style & PLATWS_BORDER) ? 1 : 0;
}
// Compares against the whole mask, so a style holding just part of the caption's bits has no
// caption.
bool HasCaption(uint32_t style) { return (style & PLATWS_CAPTION) == PLATWS_CAPTION; }

// The client rectangle in frame coordinates.
PlatRect LocalClient(const Window* w) {
  // A 100 by 80 window with a thick frame and no caption gives {3, 3, 97, 77}; a caption moves the
  // top down by kCaption more.
  const int32_t b = BorderOf(w->Style), c = HasCaption(w->Style) ? kCaption : 0;
  const int32_t width = w->Rect.Right - w->Rect.Left, height = w->Rect.Bottom - w->Rect.Top;
  PlatRect r{b, b + c, width - b, height - b};
  // A window smaller than its frame gets an empty client area, not an inverted one: 4 pixels wide
  // with 3-pixel borders gives left 3 and right 1, and right is raised to 3.
  r.Right = std::max(r.Right, r.Left);
  r.Bottom = std::max(r.Bottom, r.Top);
  return r;
}

PlatRect ScreenBounds() {
  PlatScreenFormat f;
  PlatScreen_GetFormat(&f);
  return {0, 0, f.Width, f.Height};
}

// The frame's shape as a region in screen coordinates.
void FrameRegion(const Window* w, PlatRegion* out) {
  const PlatRect frame = ScreenFrame(w);
  PlatRgn_SetRect(out, frame);
  if (w->Shape) {
    // The shape is kept relative to the frame's top left corner, so moving a window needs no
    // change to it. A copy is shifted to the screen because the window's own region must stay as
    // it is.
    PlatRegion* shape = PlatRgn_Create();
    PlatRgn_Combine(shape, w->Shape, nullptr, PLATRGN_COPY);
    PlatRgn_Offset(shape, frame.Left, frame.Top);
    PlatRgn_Combine(out, out, shape, PLATRGN_AND);
    PlatRgn_Delete(shape);
  }
}

// Looks at the window's own flags alone. A child can pass this while an ancestor is hidden;
// IsShown() checks the whole chain.
bool ShownSelf(const Window* w) { return w->Visible && !w->Minimized && !w->Destroying; }

// Owns a region for the length of a scope, so early returns do not leak it. Copying is deleted
// because two owners would delete the same region; the conversion lets it be passed straight to
// the region calls.
class Rgn {
 public:
  Rgn() : r_(PlatRgn_Create()) {}
  ~Rgn() { PlatRgn_Delete(r_); }
  Rgn(const Rgn&) = delete;
  Rgn& operator=(const Rgn&) = delete;
  PlatRegion* get() const { return r_; }
  operator PlatRegion*() const { return r_; }

 private:
  PlatRegion* r_;
};

// What of the window (its client area, or its frame) is visible on the
// screen, in screen coordinates; child windows are left out.
void Visible(const Window* w, bool client, PlatRegion* out, bool clipChildren = true) {
  // Emptied first, so that a window which is not shown yields an empty region.
  PlatRgn_SetRect(out, {0, 0, 0, 0});
  if (!IsShown(w)) return;
  Rgn part;
  FrameRegion(w, part);
  PlatRgn_Combine(out, part, nullptr, PLATRGN_COPY);
  if (client) PlatRgn_CombineRect(out, ScreenClient(w), PLATRGN_AND);
  PlatRgn_CombineRect(out, ScreenBounds(), PLATRGN_AND);
  // Climbs one level per turn. When the loop ends, c is the top-level ancestor, which the walk
  // over g_topLevels then uses as its stopping point.
  const Window* c = w;
  while (c->Parent) {
    const Window* parent = c->Parent;
    FrameRegion(parent, part);
    // A child shows only where its parent's client area and shape let it, so each ancestor narrows
    // the result further.
    PlatRgn_CombineRect(part, ScreenClient(parent), PLATRGN_AND);
    PlatRgn_Combine(out, out, part, PLATRGN_AND);
    for (const Window* s : parent->Children) {
      // Children are listed front first: siblings before c cover it, those after it lie beneath
      // and take nothing away.
      if (s == c) break;
      if (!ShownSelf(s)) continue;
      FrameRegion(s, part);
      PlatRgn_Combine(out, out, part, PLATRGN_DIFF);
    }
    c = parent;
  }
  for (const Window* t : g_topLevels) {
    if (t == c) break;
    if (!ShownSelf(t)) continue;
    FrameRegion(t, part);
    PlatRgn_Combine(out, out, part, PLATRGN_DIFF);
  }
  for (const Window* ch : w->Children) {
    // Reshape() passes false here because the children belong to the area the window covers;
    // painting passes true so that a parent does not draw over them.
    if (!clipChildren || !ShownSelf(ch)) continue;
    FrameRegion(ch, part);
    PlatRgn_Combine(out, out, part, PLATRGN_DIFF);
  }
}

// Adds a screen region to the update region of the window (its visible
// client part) and marks its frame when the region meets it.
void ExposeWindow(Window* w, const PlatRegion* area) {
  // Recomputes what is visible now and takes only the part of the area inside it, so a window that
  // is itself covered there gets nothing to repaint. Children are visited with the same screen
  // area.
  if (!IsShown(w)) return;
  Rgn part;
  Visible(w, true, part);
  PlatRgn_Combine(part, part, area, PLATRGN_AND);
  if (!PlatRgn_IsEmpty(part)) {
    const PlatRect client = ScreenClient(w);
    // Update regions are kept in client coordinates. With the client area at (10, 30), the screen
    // rectangle {15, 40, 20, 50} is stored as {5, 10, 10, 20}.
    PlatRgn_Offset(part, -client.Left, -client.Top);
    PlatRgn_Combine(w->Update, w->Update, part, PLATRGN_OR);
  }
  if (HasCaption(w->Style) || BorderOf(w->Style)) {
    Visible(w, false, part);
    PlatRgn_Combine(part, part, area, PLATRGN_AND);
    // With the client area cut out, what remains is border and caption; a change wholly inside the
    // client area leaves the frame alone.
    PlatRgn_CombineRect(part, ScreenClient(w), PLATRGN_DIFF);
    if (!PlatRgn_IsEmpty(part)) w->FrameDirty = true;
  }
  for (Window* c : w->Children) ExposeWindow(c, area);
}

void FillDesktop(const PlatRegion* area) {
  if (PlatRgn_IsEmpty(area)) return;
  PlatDc* dc = PlatGdi_GetDC();
  if (!dc) return;
  PlatRgn_ForEach(area, [&](const PlatRect& r) {
    (void)PlatGdi_FillRect(dc, r.Left, r.Top, r.Right, r.Bottom, PLATWIN_DESKTOP_COLOR);
  });
  PlatGdi_ReleaseDC(dc);
}

// A screen area no longer shows what it showed: every window beneath
// repaints its part; what no window covers gets the desktop colour.
void ExposeScreen(const PlatRegion* area) {
  if (PlatRgn_IsEmpty(area)) return;
  Rgn rest, frame;
  // Starts as the whole area and loses each shown window's frame; what is left belongs to the
  // desktop. Each window is still offered the full area, since ExposeWindow() clips to what that
  // window shows.
  PlatRgn_Combine(rest, area, nullptr, PLATRGN_COPY);
  for (Window* t : g_topLevels) {
    if (!ShownSelf(t)) continue;
    ExposeWindow(t, area);
    FrameRegion(t, frame);
    PlatRgn_Combine(rest, rest, frame, PLATRGN_DIFF);
  }
  FillDesktop(rest);
}

// The whole window (frame and client) and its children are to be painted.
void InvalidateTree(Window* w) {
  if (!IsShown(w)) return;
  // Shifting the client rectangle by its own origin gives {0, 0, width, height}. It replaces the
  // old update region, which it would contain anyway.
  PlatRgn_SetRect(w->Update, PlatRect_Offset(LocalClient(w), -LocalClient(w).Left, -LocalClient(w).Top));
  if (HasCaption(w->Style) || BorderOf(w->Style)) w->FrameDirty = true;
  for (Window* c : w->Children) InvalidateTree(c);
}

// Runs a change of a window's place, size, shape, visibility or z-order:
// what it covered before and does not cover after is exposed beneath, and
// the window (when shown) is painted whole.
template <typename Fn>
void Reshape(Window* w, Fn&& change) {
  // Children are part of what the window covers.
  Rgn before, after;
  // Must be measured before the change: afterwards the old place, shape and order can no longer be
  // worked out. Children are left in, so their area counts as covered.
  if (IsShown(w)) Visible(w, false, before, false);
  const uint32_t handle = w->Handle;
  change();
  // The window is looked up by number after the change, so the pointer is not used for a record
  // that has gone. In that case everything it had covered is exposed.
  if (!FindId(handle)) {
    ExposeScreen(before);
    return;
  }
  if (IsShown(w)) Visible(w, false, after, false);
  else PlatRgn_SetRect(after, {0, 0, 0, 0});
  // A window moved from x 0..100 to x 30..130 exposes only 0..30 beneath it; the part covered both
  // before and after is repainted by the window itself.
  PlatRgn_Combine(before, before, after, PLATRGN_DIFF);
  ExposeScreen(before);
  InvalidateTree(w);
}

// Works for children and top-level windows alike, and does nothing when the window is not in its
// list.
void RemoveFromZ(Window* w) {
  std::vector<Window*>& list = w->Parent ? w->Parent->Children : g_topLevels;
  list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

// Children never count as topmost, whatever their extended style says, because the band exists
// just for top-level windows.
bool Topmost(const Window* w) { return !w->Parent && (w->ExStyle & PLATWS_EX_TOPMOST); }

// Whether `a` is owned by `b`, directly or through other owners.
bool OwnedBy(const Window* a, const Window* b) {
  for (const Window* o = a->Owner; o; o = o->Owner)
    if (o == b) return true;
  return false;
}

// Puts the window at the top of its band (topmost windows above the rest),
// its owned windows above it in their order.
void BringToTop(Window* w) {
  if (w->Parent) {
    RemoveFromZ(w);
    w->Parent->Children.insert(w->Parent->Children.begin(), w);
    return;
  }
  // Collected before anything is removed, while the list still shows the owned windows in z-order.
  std::vector<Window*> owned;
  for (Window* t : g_topLevels)
    if (t != w && OwnedBy(t, w)) owned.push_back(t);
  RemoveFromZ(w);
  // The owned windows leave the list before the insertion point is sought, so that the point is
  // not counted from windows about to move.
  for (Window* o : owned) RemoveFromZ(o);
  auto at = g_topLevels.begin();
  // A plain window goes behind the leading topmost ones: with topmost A and B in front of plain C,
  // the new place is index 2. A topmost window goes to index 0.
  if (!Topmost(w))
    while (at != g_topLevels.end() && Topmost(*at)) ++at;
  at = g_topLevels.insert(at, w);
  // Owned windows in the same band go right above; topmost owned windows of
  // a plain owner go to the top of the topmost band.
  for (auto o = owned.rbegin(); o != owned.rend(); ++o) {
    if (Topmost(*o) && !Topmost(w)) {
      g_topLevels.insert(g_topLevels.begin(), *o);
      // Inserting at the front shifts the window and may reallocate the vector, so the old
      // iterator cannot be used and the position is looked up again.
      at = std::find(g_topLevels.begin(), g_topLevels.end(), w);
    } else {
      at = g_topLevels.insert(at, *o);
      ++at;
      at = std::find(g_topLevels.begin(), g_topLevels.end(), w);
    }
  }
}

// Puts the window directly beneath `after`, or at the very back when `after` is not in the same
// list. The search comes after the removal because erasing shifts the elements.
void PlaceBehind(Window* w, Window* after) {
  std::vector<Window*>& list = w->Parent ? w->Parent->Children : g_topLevels;
  RemoveFromZ(w);
  auto at = std::find(list.begin(), list.end(), after);
  list.insert(at == list.end() ? list.end() : at + 1, w);
}

void PlaceBottom(Window* w) {
  RemoveFromZ(w);
  (w->Parent ? w->Parent->Children : g_topLevels).push_back(w);
}

// Creates the calling thread's queue on first use. The map holds it by pointer, so its address
// stays the same while other threads add theirs, and windows can keep it in Owning.
Queue* QueueOfThisThread() {
  std::lock_guard<std::mutex> hold(Lock());
  auto& slot = T().Queues[std::this_thread::get_id()];
  if (!slot) {
    slot = std::make_unique<Queue>();
    slot->Thread = std::this_thread::get_id();
  }
  return slot.get();
}

// Class names match without regard to the case of A to Z; other letters must match exactly.
// Classes marked Gone are passed over, so their name can be registered again.
WindowClass* FindClass(const char16_t* name) {
  if (!name) return nullptr;
  for (auto& c : g_classes) {
    // The lengths are compared first, which also keeps name[i] below from reading past its
    // terminator.
    if (c->Gone || c->Name.size() != std::char_traits<char16_t>::length(name)) continue;
    bool same = true;
    for (size_t i = 0; i < c->Name.size() && same; ++i) {
      char16_t a = c->Name[i], b = name[i];
      if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
      if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
      same = a == b;
    }
    if (same) return c.get();
  }
  return nullptr;
}

// A window contains itself, and a null w is contained in nothing, so callers use this to ask
// whether focus or capture lies anywhere in a subtree.
bool Contains(const Window* root, const Window* w) {
  for (; w; w = w->Parent)
    if (w == root) return true;
  return false;
}

// The window to activate when the active one goes: its owner when that is
// shown and enabled, else the first such top-level window.
Window* NextToActivate(Window* leaving) {
  Window* owner = leaving ? leaving->Owner : nullptr;
  if (owner && ShownSelf(owner) && owner->Enabled && !(owner->ExStyle & PLATWS_EX_NOACTIVATE)) return owner;
  // The list runs front first, so this picks the highest window that qualifies.
  for (Window* t : g_topLevels)
    if (t != leaving && ShownSelf(t) && t->Enabled && !(t->ExStyle & PLATWS_EX_NOACTIVATE) && !Contains(leaving, t))
      return t;
  return nullptr;
}

// Reports the client area's size and then its position. SetPos and Show hold this back until
// Created is set, so the window procedure sees these messages after PLATWM_CREATE.
void SendSizeAndMove(Window* w) {
  const PlatRect c = LocalClient(w);
  const uint32_t handle = w->Handle;
  // Minimized is tested first, so a window that was maximized before being minimized reports as
  // minimized.
  const uint32_t kind = w->Minimized ? PLATSIZE_MINIMIZED : w->Maximized ? PLATSIZE_MAXIMIZED : PLATSIZE_RESTORED;
  (void)Call(w, PLATWM_SIZE, kind, PlatMakeLong(c.Right - c.Left, c.Bottom - c.Top));
  // The size handler may destroy the window, so it is looked up again before its record is read.
  if (!FindId(handle)) return;
  // The position uses the same base as Rect: the parent's client area for a child, the screen
  // otherwise. A left edge at 10 with a thick frame reports x 13.
  int32_t x = w->Rect.Left + c.Left, y = w->Rect.Top + c.Top;
  (void)Call(w, PLATWM_MOVE, 0, PlatMakeLong(x, y));
}

void DropTimers(Window* w) {
  std::lock_guard<std::mutex> hold(Lock());
  // Timers live in the queue of the thread that created the window and are matched by handle, so
  // they must go before the handle is given up.
  if (!w->Owning) return;
  auto& timers = w->Owning->Timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [w](const Timer& t) { return t.Window == w->Handle; }),
               timers.end());
}

// The last step of a window's life. Everything that can still reach the record must have been
// detached before; Unlink() does that.
void FreeRecord(Window* w) {
  {
    std::lock_guard<std::mutex> hold(Lock());
    // Erased before the delete, under the lock, so no later lookup can return the record. The
    // signal lets a sender whose message was not yet taken see that the window is gone and stop
    // waiting.
    T().Windows.erase(w->Handle);
    T().SentDone.notify_all();
  }
  // Windows counts the live windows of the class. A class marked Gone is kept while windows still
  // use its procedure and cursor, and is dropped with the last one.
  if (w->Class && --w->Class->Windows == 0 && w->Class->Gone) {
    WindowClass* cls = w->Class;
    g_classes.erase(std::remove_if(g_classes.begin(), g_classes.end(),
                                   [cls](const std::unique_ptr<WindowClass>& c) { return c.get() == cls; }),
                    g_classes.end());
  }
  PlatRgn_Delete(w->Shape);
  PlatRgn_Delete(w->Update);
  delete w;
}

void DestroyTree(Window* w);

// Takes the window out of everything and frees it, with its children.
void Unlink(Window* w) {
  // Children go first, while their Parent pointer is still good. The loop runs over a copy because
  // each call removes a child from the list. No window procedure is called here.
  for (Window* c : std::vector<Window*>(w->Children)) Unlink(c);
  RemoveFromZ(w);
  if (g_focus == w) g_focus = nullptr;
  if (g_capture == w) g_capture = nullptr;
  if (g_active == w) g_active = nullptr;
  DropTimers(w);
  ForgetHotKeys(w);
  // Windows this one owned stay alive without an owner; the pointer is cleared so that walks along
  // Owner do not reach a freed record.
  for (Window* t : g_topLevels)
    if (t->Owner == w) t->Owner = nullptr;
  FreeRecord(w);
}

// Sends PLATWM_DESTROY through the tree, each parent before its children, and frees nothing
// itself. PlatWin_Destroy() calls Unlink() afterwards.
void DestroyTree(Window* w) {
  const uint32_t handle = w->Handle;
  (void)Call(w, PLATWM_DESTROY, 0, 0);
  if (!FindId(handle)) return;
  for (Window* c : std::vector<Window*>(w->Children)) {
    if (!FindId(c->Handle) || c->Destroying) continue;
    // Set before the child's message, so that a handler calling PlatWin_Destroy() on the child
    // returns at once and does not destroy it twice.
    c->Destroying = true;
    DestroyTree(c);
  }
}

// The signed difference keeps working when the tick counter wraps: with Due at 0xFFFFFFF0 and now
// at 5 it is 21, so the timer is due. Periods must stay below 2^31 ms for this.
bool Due(const Timer& t, uint32_t now) { return static_cast<int32_t>(now - t.Due) >= 0; }

// Paints frames that need it and finds a window whose client area waits
// for WM_PAINT (one that has not had one this pump round when pumping).
Window* FindPaint(Queue* q, Window* w, uint32_t round) {
  // A hidden window or one of another thread's queue ends the search along its branch, children
  // included.
  if (!ShownSelf(w) || w->Owning != q) return nullptr;
  if (w->FrameDirty) {
    // Cleared before painting, so that a change made while the frame is drawn marks it again.
    w->FrameDirty = false;
    PaintFrame(w);
  }
  if (!PlatRgn_IsEmpty(w->Update)) {
    // The window may have shrunk since it was invalidated. Without the clip, a region outside the
    // client area would call for painting again and again.
    PlatRgn_CombineRect(w->Update, PlatRect_Offset(LocalClient(w), -LocalClient(w).Left, -LocalClient(w).Top),
                        PLATRGN_AND);
    if (!PlatRgn_IsEmpty(w->Update)) return w;
  }
  // The parent comes before its children, because it draws beneath them.
  for (Window* c : w->Children)
    if (Window* p = FindPaint(q, c, round)) return p;
  return nullptr;
}

std::map<uint32_t, uint32_t> g_paintRound;  // window -> the pump round it was last painted in

Window* NextPaint(Queue* q, uint32_t round) {
  // Back to front: what lies beneath is painted first.
  for (auto it = g_topLevels.rbegin(); it != g_topLevels.rend(); ++it) {
    if (Window* p = FindPaint(q, *it, round)) {
      if (!round) return p;
      // A window already painted in this round is passed over. One that invalidates itself while
      // painting would otherwise keep PlatMsg_Pump() from returning.
      if (g_paintRound[p->Handle] != round) return p;
    }
  }
  return nullptr;
}

// Quit is kept apart from Message so that PlatMsg_Get() can return false on it while
// PlatMsg_Peek() still reports something found.
enum class Took : uint8_t { None, Message, Quit };

// How often a queue looks at a replaced clock while it waits, ms.
constexpr int64_t kReplacedClockPollMs = 10;

// How long the queue may sleep from now (ms) before a timer of it is due;
// -1 without timers: until a post or input.
int64_t IdleWait(const Queue* q, uint32_t now) {
  int64_t sleep = -1;
  for (const Timer& timer : q->Timers) {
    // An overdue timer counts as 0, not as a negative wait that would read as "no timers". At
    // 1000, timers due at 1040 and 990 give 40 and 0, so the answer is 0.
    const int64_t left = std::max<int32_t>(static_cast<int32_t>(timer.Due - now), 0);
    if (sleep < 0 || left < sleep) sleep = left;
  }
  return sleep;
}

// Wakes the queue's thread from its wait (the lock held): the condition,
// or the window system's wait when it waits there.
void Wake(Queue* q) {
  q->Wake.notify_all();
  if (q->WaitsOnScreen) PlatScreen_Wake();
}

// Takes the next thing for this queue in a fixed order: sent messages, posted messages, quit,
// input, painting, timers. Each continue starts again from the top, so higher sources go first.
// Window procedures run with the lock released, since they call back into functions that take it.
// Round is nonzero only while pumping.
Took Take(Queue* q, PlatMsg* out, bool remove, bool wait, uint32_t round) {
  Tables& t = T();
  for (;;) {
    std::unique_lock<std::mutex> hold(Lock());
    if (!q->Sent.empty()) {
      SentMessage* s = q->Sent.front();
      q->Sent.pop_front();
      // The message lies on the sender's stack. Marking it taken under the lock commits the sender
      // to wait for Done, even when the handler destroys the window.
      s->Taken = true;
      hold.unlock();
      Window* w = FindId(s->Window);
      const intptr_t result = w ? Call(w, s->Message, s->WParam, s->LParam) : 0;
      // A window that the sent message destroyed (a command line handed
      // over that closes it): a waiting loop gets a null message, so that
      // it looks at its window again instead of sleeping on.
      const bool destroyed = w && !FindId(s->Window);
      hold.lock();
      // The result is stored before Done is set, both under the lock. Once the lock is released
      // the sender may return, and s must not be touched again.
      s->Result = result;
      s->Done = true;
      t.SentDone.notify_all();
      if (destroyed && wait && remove) {
        *out = PlatMsg{};
        out->Message = PLATWM_NULL;
        return Took::Message;
      }
      continue;
    }
    if (!q->Posted.empty()) {
      *out = q->Posted.front();
      // Peeking without removal leaves the message at the front, so the next call finds the same
      // one.
      if (remove) q->Posted.pop_front();
      return Took::Message;
    }
    // Quit is a flag looked at after the posted messages, so what was posted before or after
    // PlatMsg_PostQuit() is still delivered first.
    if (q->Quit) {
      *out = PlatMsg{};
      out->Message = PLATWM_QUIT;
      out->WParam = static_cast<uintptr_t>(q->QuitCode);
      if (remove) q->Quit = false;
      return Took::Quit;
    }
    if (!t.InputQueue.empty()) {
      // One event is turned into a message at a time, once nothing is posted. The handling of one
      // event can thus change focus or capture before the next is aimed.
      const InputEvent event = t.InputQueue.front();
      t.InputQueue.pop_front();
      --g_inputWaiting;
      // Released because the mutex is not recursive and window lookups take it.
      hold.unlock();
      PlatMsg m{};
      if (!TakeInput(event, &m)) continue;
      if (!remove) {
        hold.lock();
        // The event has already left the input queue, so its message is kept at the front of the
        // posted ones for the call that removes it.
        q->Posted.push_front(m);
      }
      *out = m;
      return Took::Message;
    }
    hold.unlock();
    // Idle: the screen is shown and the window's events read.
    if (PlatScreen_Backend() == PlatScreenBackend::Window) {
      (void)PlatScreen_Present();
      // Presenting may have read new events from the window system; they are served before
      // painting.
      if (g_inputWaiting.load()) continue;
    }
    // A paint message is not stored anywhere: it is made from the update region and comes again
    // until PlatWin_BeginPaint() or a validation empties that region.
    if (Window* p = NextPaint(q, round)) {
      if (round) g_paintRound[p->Handle] = round;
      *out = PlatMsg{};
      out->Window = HandleOf(p);
      out->Message = PLATWM_PAINT;
      out->Time = PlatClock_Ticks();
      return Took::Message;
    }
    const uint32_t now = PlatClock_Ticks();
    hold.lock();
    Timer* next = nullptr;
    for (Timer& timer : q->Timers) {
      // While pumping, a timer fires at most once per round, so a short period cannot keep the
      // pump going.
      if (round && timer.Round == round) continue;
      if (Due(timer, now) && (!next || static_cast<int32_t>(timer.Due - next->Due) < 0)) next = &timer;
    }
    if (next) {
      *out = PlatMsg{};
      out->Window = reinterpret_cast<PlatWindow*>(static_cast<uintptr_t>(next->Window));
      out->Message = PLATWM_TIMER;
      out->WParam = next->Id;
      out->Time = now;
      // A peek without removal leaves the timer due, so the same message is found again.
      if (remove) {
        // Counted from now, not from the missed due time, so late timers do not pile up. A 100 ms
        // timer due at 1000 and taken at 1350 fires once and is next due at 1450.
        next->Due = now + next->Period;
        next->Round = round;
      }
      return Took::Message;
    }
    if (!wait) return Took::None;
    // What came while the lock was let go (a post, a sent message, a quit or
    // input: their wake-ups found nobody waiting) is taken before sleeping.
    if (!q->Sent.empty() || !q->Posted.empty() || q->Quit || !t.InputQueue.empty()) continue;
    // Sleep until the earliest timer, a post, a sent message or input (the
    // window system's events among it): an idle queue costs nothing. A
    // replaced clock (tests) moves without telling, so it is looked at
    // again every few milliseconds.
    int64_t sleep = IdleWait(q, now);
    // With a replaced clock the wait is at most 10 ms: no timers (-1) becomes 10, 250 becomes 10,
    // and 4 stays 4.
    if (PlatClock_Replaced()) sleep = sleep < 0 ? kReplacedClockPollMs : std::min<int64_t>(sleep, kReplacedClockPollMs);
    // A timer came due since the ticks were read, so the loop goes round to take it.
    if (sleep == 0) continue;
    if (PlatScreen_Backend() == PlatScreenBackend::Window && PlatScreen_CanWait()) {
      // The window system's events wake the wait as posts do (Wake).
      q->WaitsOnScreen = true;
      // The flag is set before the lock is released, so a post from then on sees it and wakes the
      // screen's wait instead of only the condition.
      hold.unlock();
      PlatScreen_Wait(static_cast<int32_t>(sleep));
      hold.lock();
      q->WaitsOnScreen = false;
    } else if (sleep < 0) {
      // The wait gives up the lock and sleeps in one step, so no post can slip between the check
      // above and the sleep. Waking for no reason is harmless, as the loop checks every source
      // again.
      q->Wake.wait(hold);
    } else {
      q->Wake.wait_for(hold, std::chrono::milliseconds(sleep));
    }
  }
}

// Input belongs to no particular queue until a thread takes it, so all are woken. The caller holds
// the lock.
void WakeAll() {
  for (auto& [id, q] : T().Queues) Wake(q.get());
}

}  // namespace

// Not recursive: code holding it must not call Find(), QueueOfThisThread() or a window procedure.
// It covers Tables and the contents of the queues.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// The handle is a number dressed as a pointer and is never dereferenced, so a stale one is simply
// not found. The returned record is not protected once the lock is released.
Window* Find(PlatWindow* handle) {
  const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
  if (!id) return nullptr;
  std::lock_guard<std::mutex> hold(Lock());
  auto it = T().Windows.find(id);
  return it == T().Windows.end() ? nullptr : it->second;
}

PlatRect ScreenFrame(const Window* w) {
  PlatRect r = w->Rect;
  if (w->Parent) {
    // A child's Rect is relative to its parent's client area, so this climbs the whole chain. With
    // the parent's frame at (100, 50) and a 1-pixel border without caption, a child at (10, 5)
    // lies at (111, 56).
    const PlatRect p = ScreenClient(w->Parent);
    r = PlatRect_Offset(r, p.Left, p.Top);
  }
  return r;
}

PlatRect ScreenClient(const Window* w) {
  const PlatRect frame = ScreenFrame(w);
  return PlatRect_Offset(LocalClient(w), frame.Left, frame.Top);
}

bool IsShown(const Window* w) {
  for (; w; w = w->Parent)
    if (!ShownSelf(w)) return false;
  return true;
}

void VisibleRegion(const Window* w, bool client, PlatRegion* out) { Visible(w, client, out); }

Window* TopLevelOf(Window* w) {
  while (w && w->Parent) w = w->Parent;
  return w;
}

namespace {

// Descends to the frontmost child under the point. A point on a child's frame stops there with
// client false. The test uses the shaped region, so a point in a cut-out part falls through to
// what lies beneath.
Window* HitChild(Window* w, int32_t x, int32_t y, bool* client) {
  Rgn part;
  for (Window* c : w->Children) {
    if (!ShownSelf(c)) continue;
    FrameRegion(c, part);
    if (!PlatRgn_Contains(part, x, y)) continue;
    if (PlatRect_Contains(ScreenClient(c), x, y)) return HitChild(c, x, y, client);
    *client = false;
    return c;
  }
  *client = true;
  return w;
}

}  // namespace

// Returns the deepest shown window at a screen point, or null over the desktop. Enabled is not
// looked at, so disabled windows are found too.
Window* HitTest(int32_t x, int32_t y, bool* client) {
  Rgn part;
  for (Window* t : g_topLevels) {
    if (!ShownSelf(t)) continue;
    FrameRegion(t, part);
    if (!PlatRgn_Contains(part, x, y)) continue;
    if (PlatRect_Contains(ScreenClient(t), x, y)) return HitChild(t, x, y, client);
    *client = false;
    return t;
  }
  *client = false;
  return nullptr;
}

FramePart HitFrame(const Window* w, int32_t x, int32_t y) {
  const PlatRect frame = ScreenFrame(w);
  if (!PlatRect_Contains(frame, x, y) || PlatRect_Contains(ScreenClient(w), x, y)) return FramePart::None;
  if (!HasCaption(w->Style)) return FramePart::Border;
  const int32_t b = BorderOf(w->Style);
  const PlatRect caption{frame.Left + b, frame.Top + b, frame.Right - b, frame.Top + b + kCaption};
  if (!PlatRect_Contains(caption, x, y)) return FramePart::Border;
  int32_t right = caption.Right;
  if (w->Style & PLATWS_SYSMENU) {
    // The boxes are squares of the caption's height, counted from the right. The close box takes
    // the corner and the OK box the square left of it; without a system menu the OK box takes the
    // corner itself.
    if (x >= right - kCaption) return FramePart::CloseBox;
    right -= kCaption;
  }
  if ((w->ExStyle & PLATWS_EX_CAPTIONOKBTN) && x >= right - kCaption) return FramePart::OkBox;
  return FramePart::Caption;
}

// Runs a window's own procedure when one was set, else its class's. The lock must not be held, and
// the window may be gone on return, so callers keep the handle and look it up again.
intptr_t Call(Window* w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!w || !w->Class) return 0;
  const PlatWndProc proc = w->Proc ? w->Proc : w->Class->Proc;
  return proc ? proc(HandleOf(w), message, wParam, lParam) : 0;
}

// Makes a top-level window active, or none when w is null. Each message may destroy either window
// or activate another, so both are tracked by number and looked up again after each call.
void Activate(Window* w, uint32_t how, bool) {
  Window* old = g_active;
  if (old == w) return;
  const uint32_t oldId = old ? old->Handle : 0, newId = w ? w->Handle : 0;
  // Set before any message goes out, so handlers already see the new state and a nested call for
  // the same window returns at once.
  g_active = w;
  if (w) BringToTop(w);
  if (w) InvalidateTree(w);  // it may have been covered
  if (old) (void)Call(old, PLATWM_ACTIVATE, PLATWA_INACTIVE, reinterpret_cast<intptr_t>(HandleOf(w)));
  w = FindId(newId);
  // Focus may not stay outside the active window's tree. The pointer is cleared before the
  // message, so the handler does not find the focus still set.
  if (g_focus && (!w || TopLevelOf(g_focus) != w)) {
    Window* f = g_focus;
    g_focus = nullptr;
    (void)Call(f, PLATWM_KILLFOCUS, reinterpret_cast<uintptr_t>(HandleOf(w)), 0);
  }
  w = FindId(newId);
  // If a handler activated another window meanwhile, that later choice stands and this one gets no
  // activation message.
  if (w && g_active == w)
    (void)Call(w, PLATWM_ACTIVATE, how, reinterpret_cast<intptr_t>(reinterpret_cast<PlatWindow*>(
                                            static_cast<uintptr_t>(FindId(oldId) ? oldId : 0))));
}

}  // namespace platwin

using namespace platwin;

// --- classes ------------------------------------------------------------------------

bool PlatWin_RegisterClass(const PlatWindowClass* windowClass) {
  if (!windowClass || !windowClass->Name || !*windowClass->Name || !windowClass->Proc) return false;
  // Names are unique without regard to ASCII case, so "Button" is refused while "BUTTON" is
  // registered.
  if (FindClass(windowClass->Name)) return false;
  auto c = std::make_unique<WindowClass>();
  c->Name = windowClass->Name;
  c->Style = windowClass->Style;
  c->Proc = windowClass->Proc;
  c->Cursor = windowClass->Cursor;
  g_classes.push_back(std::move(c));
  return true;
}

bool PlatWin_UnregisterClass(const char16_t* name) {
  WindowClass* c = FindClass(name);
  // Refused while windows of the class exist, because they hold a pointer to it.
  if (!c || c->Windows) return false;
  g_classes.erase(std::remove_if(g_classes.begin(), g_classes.end(),
                                 [c](const std::unique_ptr<WindowClass>& p) { return p.get() == c; }),
                  g_classes.end());
  return true;
}

// --- windows ------------------------------------------------------------------------

PlatWindow* PlatWin_Create(uint32_t exStyle, const char16_t* className, const char16_t* title, uint32_t style,
                           int32_t x, int32_t y, int32_t width, int32_t height, PlatWindow* parent, void* param) {
  WindowClass* cls = FindClass(className);
  Window* p = Find(parent);
  // A parent handle that names no window fails the call and is not treated as "no parent". Child
  // windows cannot do without a parent.
  if (!cls || (parent && !p) || ((style & PLATWS_CHILD) && !p)) return nullptr;
  auto* w = new Window;
  w->Class = cls;
  w->Owning = QueueOfThisThread();
  // The window stays hidden through PLATWM_CREATE; PlatWin_Show() at the end does the exposing and
  // activating. PlatWin_GetStyle() puts the visible bit back from the Visible flag.
  w->Style = style & ~PLATWS_VISIBLE;
  w->ExStyle = exStyle;
  w->Rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
  w->Enabled = !(style & PLATWS_DISABLED);
  w->Title = title ? title : u"";
  w->Update = PlatRgn_Create();
  if (style & PLATWS_CHILD) {
    w->Parent = p;
    p->Children.insert(p->Children.begin(), w);
  } else {
    // For a window that is not a child, the parent argument names an owner, and a child given
    // there stands for its top-level window.
    w->Owner = p ? TopLevelOf(p) : nullptr;
    g_topLevels.push_back(w);
    BringToTop(w);
  }
  // Counted from here on, so the class cannot be unregistered during PLATWM_CREATE; FreeRecord()
  // takes the count back.
  ++cls->Windows;
  {
    std::lock_guard<std::mutex> hold(Lock());
    w->Handle = T().NextHandle++;
    if (T().NextHandle == 0) T().NextHandle = 0x10;
    T().Windows[w->Handle] = w;
  }
  const uint32_t handle = w->Handle;
  // Lives on the stack and points at the caller's strings, so a handler must copy what it wants to
  // keep after PLATWM_CREATE.
  PlatCreateInfo info{param, parent, x, y, width, height, style, exStyle, title, className};
  const intptr_t answer = Call(w, PLATWM_CREATE, 0, reinterpret_cast<intptr_t>(&info));
  if (!FindId(handle)) return nullptr;
  // The window procedure refused. The window is taken apart directly, so it gets no
  // PLATWM_DESTROY.
  if (answer == -1) {
    Unlink(w);
    return nullptr;
  }
  w->Created = true;
  SendSizeAndMove(w);
  if (!FindId(handle)) return nullptr;
  // Children are shown without activation; top-level windows take it if they may.
  if (style & PLATWS_VISIBLE) (void)PlatWin_Show(HandleOf(w), (style & PLATWS_CHILD) ? PLATSW_SHOWNA : PLATSW_SHOW);
  return FindId(handle) ? reinterpret_cast<PlatWindow*>(static_cast<uintptr_t>(handle)) : nullptr;
}

bool PlatWin_Destroy(PlatWindow* window) {
  Window* w = Find(window);
  // Returns true for a window already being destroyed, which makes calls from its own destroy
  // handler harmless, and false for an unknown handle.
  if (!w || w->Destroying) return w != nullptr;
  const uint32_t handle = w->Handle;
  // Owned windows go first.
  for (Window* t : std::vector<Window*>(g_topLevels))
    if (FindId(t->Handle) && t->Owner == w) (void)PlatWin_Destroy(HandleOf(t));
  if (!(w = FindId(handle))) return true;
  // Hidden first: the activation moves on and what it covered is repainted.
  if (w->Visible) (void)PlatWin_Show(HandleOf(w), PLATSW_HIDE);
  // Hiding sends messages, and their handlers may have destroyed the window already.
  if (!(w = FindId(handle)) || w->Destroying) return true;
  w->Destroying = true;
  if (g_capture && Contains(w, g_capture)) g_capture = nullptr;
  if (g_focus && Contains(w, g_focus)) {
    Window* f = g_focus;
    g_focus = nullptr;
    (void)Call(f, PLATWM_KILLFOCUS, 0, 0);
  }
  // Two steps: the whole tree hears PLATWM_DESTROY while all records still exist, and then
  // Unlink() frees them. Each step looks the window up again because handlers may have removed it.
  if ((w = FindId(handle))) DestroyTree(w);
  if ((w = FindId(handle))) Unlink(w);
  return true;
}

bool PlatWin_IsWindow(PlatWindow* window) { return Find(window) != nullptr; }

bool PlatWin_IsOwnThread(PlatWindow* window) {
  Window* w = Find(window);
  return w && w->Owning && w->Owning->Thread == std::this_thread::get_id();
}

intptr_t PlatWin_Send(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Window* w = Find(window);
  if (!w) return 0;
  // On the window's own thread this is a plain call, ahead of anything waiting in the queue.
  if (w->Owning->Thread == std::this_thread::get_id()) return Call(w, message, wParam, lParam);
  // The queue gets a pointer to this local, so the function must not return while the queue or the
  // receiver can still reach it. The wait has no time limit, and this thread serves nothing from
  // its own queue meanwhile.
  SentMessage s{w->Handle, message, wParam, lParam};
  std::unique_lock<std::mutex> hold(Lock());
  Queue* q = w->Owning;
  q->Sent.push_back(&s);
  Wake(q);
  // A window that goes while the message waits ends the wait; one that goes
  // while the message runs (its handling destroys it) does not: the receiver
  // still reads the message's data and writes its answer into `s`.
  T().SentDone.wait(hold, [&] { return s.Done || (!s.Taken && !T().Windows.count(s.Window)); });
  if (!s.Done) {
    // The window went while the message waited: it is not run.
    q->Sent.erase(std::remove(q->Sent.begin(), q->Sent.end(), &s), q->Sent.end());
    return 0;
  }
  return s.Result;
}

intptr_t PlatWin_DefProc(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Window* w = Find(window);
  if (!w) return 0;
  switch (message) {
    case PLATWM_CLOSE:
      (void)PlatWin_Destroy(window);
      return 0;
    case PLATWM_ACTIVATE:
      // An activated window takes the focus unless it already lies on it or one of its children.
      // The low 16 bits hold the kind of activation.
      if ((wParam & 0xFFFF) != PLATWA_INACTIVE && g_active == w && !(g_focus && Contains(w, g_focus)))
        (void)PlatWin_SetFocus(window);
      return 0;
    case PLATWM_PAINT: {
      PlatPaint paint{};
      // Beginning the paint empties the update region, so a window that ignores PLATWM_PAINT is
      // not asked again without end.
      if (PlatWin_BeginPaint(window, &paint)) PlatWin_EndPaint(window, &paint);
      return 0;
    }
    case PLATWM_SETCURSOR: {
      // The parent is asked first, and a nonzero answer means it has set the cursor.
      if (w->Parent && Call(w->Parent, PLATWM_SETCURSOR, wParam, lParam)) return 1;
      if ((lParam & 0xFFFF) == PLATHT_CLIENT) {
        (void)PlatWin_SetCursor(w->Class->Cursor);
        return 1;
      }
      (void)PlatWin_SetCursor(PLATCURSOR_ARROW);
      return 0;
    }
    default:
      return 0;
  }
}

// The inverse of LocalClient(): a client area {0, 0, 100, 50} with a thick frame and no caption
// needs {-3, -3, 103, 53}, and that window again has 100 by 50 inside.
PlatRect PlatWin_AdjustRect(const PlatRect& client, uint32_t style, uint32_t) {
  const int32_t b = BorderOf(style), c = HasCaption(style) ? kCaption : 0;
  return {client.Left - b, client.Top - b - c, client.Right + b, client.Bottom + b};
}

bool PlatWin_GetRect(PlatWindow* window, PlatRect* out) {
  Window* w = Find(window);
  if (!w || !out) return false;
  *out = ScreenFrame(w);
  return true;
}

bool PlatWin_GetClientRect(PlatWindow* window, PlatRect* out) {
  Window* w = Find(window);
  if (!w || !out) return false;
  const PlatRect c = LocalClient(w);
  *out = {0, 0, c.Right - c.Left, c.Bottom - c.Top};
  return true;
}

bool PlatWin_ClientToScreen(PlatWindow* window, int32_t* x, int32_t* y) {
  Window* w = Find(window);
  if (!w) return false;
  const PlatRect c = ScreenClient(w);
  *x += c.Left;
  *y += c.Top;
  return true;
}

bool PlatWin_ScreenToClient(PlatWindow* window, int32_t* x, int32_t* y) {
  Window* w = Find(window);
  if (!w) return false;
  const PlatRect c = ScreenClient(w);
  *x -= c.Left;
  *y -= c.Top;
  return true;
}

bool PlatWin_Move(PlatWindow* window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
  (void)repaint;  // the window is always repainted: the screen keeps no copy of it
  return PlatWin_SetPos(window, nullptr, x, y, width, height, PLATSWP_NOZORDER | PLATSWP_NOACTIVATE);
}

// Place, size, order and visibility change in one Reshape(), so what is uncovered is worked out
// once. Activation and the size messages follow, each after a fresh lookup.
bool PlatWin_SetPos(PlatWindow* window, PlatWindow* insertAfter, int32_t x, int32_t y, int32_t width,
                    int32_t height, uint32_t flags) {
  Window* w = Find(window);
  if (!w) return false;
  const uint32_t handle = w->Handle;
  PlatRect r = w->Rect;
  // Moving shifts all four edges, so the size is kept when PLATSWP_NOSIZE is set: {10, 10, 110,
  // 60} moved to (50, 20) is {50, 20, 150, 70}.
  if (!(flags & PLATSWP_NOMOVE)) r = PlatRect_Offset(r, x - r.Left, y - r.Top);
  if (!(flags & PLATSWP_NOSIZE)) r.Right = r.Left + std::max(width, 0), r.Bottom = r.Top + std::max(height, 0);
  const bool moved = r.Left != w->Rect.Left || r.Top != w->Rect.Top;
  const bool sized = (r.Right - r.Left) != (w->Rect.Right - w->Rect.Left) ||
                     (r.Bottom - r.Top) != (w->Rect.Bottom - w->Rect.Top);
  Window* after = Find(insertAfter);
  Reshape(w, [&] {
    w->Rect = r;
    // A window given another place or size no longer counts as maximized, so a later maximize
    // saves this rectangle for restoring.
    if (moved || sized) w->Maximized = false;
    if (!(flags & PLATSWP_NOZORDER)) {
      if (insertAfter == PLATHWND_TOPMOST && !w->Parent) {
        w->ExStyle |= PLATWS_EX_TOPMOST;
        BringToTop(w);
      } else if (insertAfter == PLATHWND_NOTOPMOST && !w->Parent) {
        w->ExStyle &= ~PLATWS_EX_TOPMOST;
        BringToTop(w);
      } else if (insertAfter == PLATHWND_BOTTOM) {
        PlaceBottom(w);
      } else if (after && after != w && after->Parent == w->Parent) {
        PlaceBehind(w, after);
      } else if (insertAfter == PLATHWND_TOP) {
        BringToTop(w);
      }
    }
    if (flags & PLATSWP_SHOWWINDOW) w->Visible = true;
    if (flags & PLATSWP_HIDEWINDOW) w->Visible = false;
  });
  if (!(w = FindId(handle))) return true;
  // The active window must not stay hidden, so activation moves on even under PLATSWP_NOACTIVATE.
  if ((flags & PLATSWP_HIDEWINDOW) && g_active == w) Activate(NextToActivate(w), PLATWA_ACTIVE, false);
  if (!(w = FindId(handle))) return true;
  if (!(flags & PLATSWP_NOACTIVATE) && !(flags & PLATSWP_NOZORDER) && !w->Parent && ShownSelf(w) && w->Enabled &&
      !(w->ExStyle & PLATWS_EX_NOACTIVATE))
    Activate(w, PLATWA_ACTIVE, false);
  if ((w = FindId(handle)) && (moved || sized) && w->Created) SendSizeAndMove(w);
  return true;
}

// Returns whether the window was visible and not minimized before the call, not whether the
// command succeeded.
bool PlatWin_Show(PlatWindow* window, int32_t command) {
  Window* w = Find(window);
  if (!w) return false;
  const bool was = w->Visible && !w->Minimized;
  const uint32_t handle = w->Handle;
  bool activate = false, sizeChanged = false;
  switch (command) {
    case PLATSW_HIDE:
      if (!w->Visible) return was;
      Reshape(w, [&] { w->Visible = false; });
      break;
    case PLATSW_MINIMIZE:
      Reshape(w, [&] { w->Minimized = true; });
      sizeChanged = true;
      break;
    case PLATSW_MAXIMIZE: {
      const PlatDeviceProfile* profile = PlatDevice_Current();
      PlatRect area = ScreenBounds();
      // Keeps the work area's top between 0 and the screen's bottom, so the maximized rectangle
      // cannot turn over.
      area.Top = std::min(std::max(profile->WorkAreaTop, 0), area.Bottom);
      Reshape(w, [&] {
        // Saved only on the first of several maximizes; a second one would otherwise overwrite the
        // normal rectangle with the maximized one.
        if (!w->Maximized) w->Restore = w->Rect;
        w->Maximized = true;
        w->Minimized = false;
        w->Visible = true;
        if (!w->Parent) w->Rect = area;
      });
      activate = sizeChanged = true;
      break;
    }
    case PLATSW_RESTORE:
      Reshape(w, [&] {
        // Both lines read the flags, so they must run before the flags are cleared.
        if (w->Maximized) w->Rect = w->Restore;
        sizeChanged = w->Maximized || w->Minimized;
        w->Maximized = w->Minimized = false;
        w->Visible = true;
      });
      activate = true;
      break;
    case PLATSW_SHOWNA:
    case PLATSW_SHOWNOACTIVATE:
      if (!w->Visible) Reshape(w, [&] { w->Visible = true; });
      break;
    default:  // SW_SHOW, SW_SHOWNORMAL and the rest
      if (!w->Visible) Reshape(w, [&] { w->Visible = true; });
      activate = true;
      break;
  }
  if (!(w = FindId(handle))) return was;
  if (!IsShown(w)) {
    // Nothing inside a window that is no longer shown may keep capture, activation or focus.
    // Activate() may already have moved the focus, so it is checked again after that call.
    if (g_capture && Contains(w, g_capture)) g_capture = nullptr;
    if (g_active && Contains(w, g_active)) Activate(NextToActivate(w), PLATWA_ACTIVE, false);
    if ((w = FindId(handle)) && g_focus && Contains(w, g_focus)) {
      Window* f = g_focus;
      g_focus = nullptr;
      (void)Call(f, PLATWM_KILLFOCUS, 0, 0);
    }
  } else if (activate && !w->Parent && w->Enabled && !(w->ExStyle & PLATWS_EX_NOACTIVATE)) {
    Activate(w, PLATWA_ACTIVE, false);
  }
  if ((w = FindId(handle)) && sizeChanged && w->Created) SendSizeAndMove(w);
  return was;
}

bool PlatWin_IsVisible(PlatWindow* window) {
  Window* w = Find(window);
  return w && IsShown(w);
}

bool PlatWin_IsMinimized(PlatWindow* window) {
  Window* w = Find(window);
  return w && w->Minimized;
}

bool PlatWin_IsMaximized(PlatWindow* window) {
  Window* w = Find(window);
  return w && w->Maximized;
}

// Returns the earlier state, true when the window was disabled. Nothing is sent when the state
// does not change.
bool PlatWin_Enable(PlatWindow* window, bool enable) {
  Window* w = Find(window);
  if (!w) return false;
  const bool wasDisabled = !w->Enabled;
  if (w->Enabled == enable) return wasDisabled;
  w->Enabled = enable;
  // The style bit repeats the Enabled flag for PlatWin_GetStyle(), so the two must change
  // together.
  if (enable) w->Style &= ~PLATWS_DISABLED;
  else w->Style |= PLATWS_DISABLED;
  const uint32_t handle = w->Handle;
  if (!enable && g_focus && Contains(w, g_focus)) {
    Window* f = g_focus;
    g_focus = nullptr;
    (void)Call(f, PLATWM_KILLFOCUS, 0, 0);
  }
  if (!enable && g_capture && Contains(w, g_capture)) g_capture = nullptr;
  if ((w = FindId(handle))) (void)Call(w, PLATWM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

bool PlatWin_IsEnabled(PlatWindow* window) {
  Window* w = Find(window);
  return w && w->Enabled;
}

uint32_t PlatWin_GetStyle(PlatWindow* window) {
  Window* w = Find(window);
  return w ? (w->Style | (w->Visible ? PLATWS_VISIBLE : 0)) : 0;
}

uint32_t PlatWin_GetExStyle(PlatWindow* window) {
  Window* w = Find(window);
  return w ? w->ExStyle : 0;
}

PlatWindow* PlatWin_GetParent(PlatWindow* window) {
  Window* w = Find(window);
  return w ? HandleOf(w->Parent) : nullptr;
}

PlatWindow* PlatWin_GetOwner(PlatWindow* window) {
  Window* w = Find(window);
  return w ? HandleOf(w->Owner) : nullptr;
}

PlatWindow* PlatWin_GetTopLevel(PlatWindow* window) { return HandleOf(TopLevelOf(Find(window))); }

size_t PlatWin_GetTopLevels(PlatWindow** out, size_t max) {
  // Fills at most max entries, front first, but returns the full number, so a caller can tell that
  // its array was too small.
  for (size_t i = 0; i < g_topLevels.size() && i < max; ++i) out[i] = HandleOf(g_topLevels[i]);
  return g_topLevels.size();
}

size_t PlatWin_GetChildren(PlatWindow* window, PlatWindow** out, size_t max) {
  Window* w = Find(window);
  if (!w) return 0;
  for (size_t i = 0; i < w->Children.size() && i < max; ++i) out[i] = HandleOf(w->Children[i]);
  return w->Children.size();
}

namespace {

bool SameText(const std::u16string& a, const char16_t* b) { return a == b; }

}  // namespace

// A null class or title matches any. The class compares without regard to ASCII case, the title
// exactly, and the frontmost match wins.
PlatWindow* PlatWin_Find(const char16_t* className, const char16_t* title) {
  WindowClass* cls = className ? FindClass(className) : nullptr;
  if (className && !cls) return nullptr;
  for (Window* t : g_topLevels)
    if ((!cls || t->Class == cls) && (!title || SameText(t->Title, title))) return HandleOf(t);
  return nullptr;
}

namespace {

// Always terminates a real buffer and returns the units copied: "Hello" with count 4 gives "Hel"
// and 3. Without a buffer it returns the full length, for sizing one.
size_t CopyText(const std::u16string& text, char16_t* out, size_t count) {
  if (!out || !count) return text.size();
  const size_t n = std::min(text.size(), count - 1);
  std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(n), out);
  out[n] = 0;
  return n;
}

}  // namespace

bool PlatWin_GetClassName(PlatWindow* window, char16_t* out, size_t count) {
  Window* w = Find(window);
  if (!w) return false;
  CopyText(w->Class->Name, out, count);
  return true;
}

bool PlatWin_SetText(PlatWindow* window, const char16_t* text) {
  Window* w = Find(window);
  if (!w) return false;
  w->Title = text ? text : u"";
  if (HasCaption(w->Style)) w->FrameDirty = true;
  return true;
}

size_t PlatWin_GetText(PlatWindow* window, char16_t* out, size_t count) {
  Window* w = Find(window);
  return w ? CopyText(w->Title, out, count) : 0;
}

PlatWindow* PlatWin_FromPoint(int32_t x, int32_t y) {
  bool client = false;
  return HandleOf(HitTest(x, y, &client));
}

bool PlatWin_SetProp(PlatWindow* window, const char16_t* name, void* value) {
  Window* w = Find(window);
  if (!w || !name) return false;
  // Setting a name again replaces its value. The pointers are just stored: nothing here frees the
  // old value.
  for (auto& [key, v] : w->Props)
    if (key == name) {
      v = value;
      return true;
    }
  w->Props.emplace_back(name, value);
  return true;
}

void* PlatWin_GetProp(PlatWindow* window, const char16_t* name) {
  Window* w = Find(window);
  if (!w || !name) return nullptr;
  for (auto& [key, v] : w->Props)
    if (key == name) return v;
  return nullptr;
}

void* PlatWin_RemoveProp(PlatWindow* window, const char16_t* name) {
  Window* w = Find(window);
  if (!w || !name) return nullptr;
  for (auto it = w->Props.begin(); it != w->Props.end(); ++it)
    if (it->first == name) {
      void* v = it->second;
      w->Props.erase(it);
      return v;
    }
  return nullptr;
}

intptr_t PlatWin_SetUserData(PlatWindow* window, intptr_t value) {
  Window* w = Find(window);
  if (!w) return 0;
  const intptr_t old = w->UserData;
  w->UserData = value;
  return old;
}

intptr_t PlatWin_GetUserData(PlatWindow* window) {
  Window* w = Find(window);
  return w ? w->UserData : 0;
}

PlatWndProc PlatWin_SetProc(PlatWindow* window, PlatWndProc proc) {
  Window* w = Find(window);
  if (!w || !proc) return nullptr;
  // The procedure in effect, the class's when none was set, is read before it is replaced, so the
  // caller can pass messages on to it.
  const PlatWndProc old = PlatWin_GetProc(window);
  w->Proc = proc;
  return old;
}

PlatWndProc PlatWin_GetProc(PlatWindow* window) {
  Window* w = Find(window);
  if (!w) return nullptr;
  return w->Proc ? w->Proc : (w->Class ? w->Class->Proc : nullptr);
}

// --- activation, focus, capture ------------------------------------------------------

PlatWindow* PlatWin_SetActive(PlatWindow* window) {
  PlatWindow* old = HandleOf(g_active);
  // A child stands for its top-level window. A null handle goes through and leaves no window
  // active.
  Window* w = TopLevelOf(Find(window));
  if (window && !w) return nullptr;
  if (w && (!w->Enabled || !ShownSelf(w))) return nullptr;
  Activate(w, PLATWA_ACTIVE, false);
  return old;
}

PlatWindow* PlatWin_GetActive() { return HandleOf(g_active); }

PlatWindow* PlatWin_SetFocus(PlatWindow* window) {
  PlatWindow* oldHandle = HandleOf(g_focus);
  Window* w = Find(window);
  if (window && !w) return nullptr;
  if (w == g_focus) return oldHandle;
  const uint32_t id = w ? w->Handle : 0;
  // Focus may lie only in the active window, so that one is activated first, and a disabled or
  // hidden top-level window refuses the focus.
  if (w && TopLevelOf(w) != g_active) {
    Window* top = TopLevelOf(w);
    if (!top->Enabled || !ShownSelf(top)) return nullptr;
    Activate(top, PLATWA_ACTIVE, false);
    w = FindId(id);
    if (!w) return nullptr;
    // The activation handler may have set the focus here itself, as PlatWin_DefProc() can; sending
    // the focus messages again would double them.
    if (w == g_focus) return oldHandle;
  }
  Window* old = g_focus;
  g_focus = w;
  if (old) (void)Call(old, PLATWM_KILLFOCUS, reinterpret_cast<uintptr_t>(HandleOf(w)), 0);
  // The other window's handler may have moved the focus on or destroyed this window; the message
  // goes out only if neither happened.
  if ((w = FindId(id)) && g_focus == w) (void)Call(w, PLATWM_SETFOCUS, reinterpret_cast<uintptr_t>(oldHandle), 0);
  return oldHandle;
}

PlatWindow* PlatWin_GetFocus() { return HandleOf(g_focus); }

PlatWindow* PlatWin_SetCapture(PlatWindow* window) {
  PlatWindow* old = HandleOf(g_capture);
  // A null or unknown handle releases the capture. No message tells the previous holder.
  g_capture = Find(window);
  return old;
}

bool PlatWin_ReleaseCapture() {
  g_capture = nullptr;
  return true;
}

PlatWindow* PlatWin_GetCapture() { return HandleOf(g_capture); }

void PlatWin_GetCursorPos(int32_t* x, int32_t* y) {
  *x = Input().CursorX;
  *y = Input().CursorY;
}

// --- regions and painting ------------------------------------------------------------

bool PlatWin_SetRegion(PlatWindow* window, PlatRegion* region, bool) {
  Window* w = Find(window);
  if (!w) {
    // The region belongs to this call even when it fails, so the caller must not delete or reuse
    // it in either case.
    PlatRgn_Delete(region);
    return false;
  }
  Reshape(w, [&] {
    // Replaced inside Reshape(), so the area covered before is measured with the old shape and the
    // area after with the new one.
    PlatRgn_Delete(w->Shape);
    w->Shape = region;
  });
  return true;
}

bool PlatWin_Invalidate(PlatWindow* window, const PlatRect* rect) {
  Window* w = Find(window);
  if (!w) return false;
  const PlatRect c = LocalClient(w);
  const PlatRect all{0, 0, c.Right - c.Left, c.Bottom - c.Top};
  // Rectangles are in client coordinates and cut to the client area; the message loop later turns
  // the region into PLATWM_PAINT.
  PlatRgn_CombineRect(w->Update, rect ? PlatRect_Intersect(*rect, all) : all, PLATRGN_OR);
  return true;
}

bool PlatWin_InvalidateRegion(PlatWindow* window, const PlatRegion* region) {
  Window* w = Find(window);
  if (!w) return false;
  if (!region) return PlatWin_Invalidate(window, nullptr);
  const PlatRect c = LocalClient(w);
  Rgn add;
  PlatRgn_Combine(add, region, nullptr, PLATRGN_COPY);
  PlatRgn_CombineRect(add, {0, 0, c.Right - c.Left, c.Bottom - c.Top}, PLATRGN_AND);
  PlatRgn_Combine(w->Update, w->Update, add, PLATRGN_OR);
  return true;
}

bool PlatWin_Validate(PlatWindow* window, const PlatRect* rect) {
  Window* w = Find(window);
  if (!w) return false;
  if (rect) PlatRgn_CombineRect(w->Update, *rect, PLATRGN_DIFF);
  else PlatRgn_SetRect(w->Update, {0, 0, 0, 0});
  return true;
}

bool PlatWin_GetUpdateRect(PlatWindow* window, PlatRect* out) {
  Window* w = Find(window);
  if (!w || PlatRgn_IsEmpty(w->Update)) {
    if (out) *out = {0, 0, 0, 0};
    return false;
  }
  // The bounding box, which can be larger than the region itself when that is made of separate
  // parts.
  if (out) *out = PlatRgn_Box(w->Update);
  return true;
}

bool PlatWin_Update(PlatWindow* window) {
  Window* w = Find(window);
  if (!w) return false;
  if (w->FrameDirty && IsShown(w)) {
    w->FrameDirty = false;
    PaintFrame(w);
  }
  // Calls the window procedure directly, so the painting is done on return and does not wait for
  // the queue.
  if (IsShown(w) && !PlatRgn_IsEmpty(w->Update)) (void)Call(w, PLATWM_PAINT, 0, 0);
  return true;
}

namespace {

// Invalidating wins when both flags are given. A null area means the whole client area, and for
// the children their whole client areas.
void RedrawOne(Window* w, const PlatRegion* area, uint32_t flags) {
  if (flags & PLATRDW_INVALIDATE) {
    (void)PlatWin_InvalidateRegion(HandleOf(w), area);
  } else if (flags & PLATRDW_VALIDATE) {
    if (area) PlatRgn_Combine(w->Update, w->Update, area, PLATRGN_DIFF);
    else PlatRgn_SetRect(w->Update, {0, 0, 0, 0});
  }
  if (!(flags & PLATRDW_ALLCHILDREN)) return;
  for (Window* c : w->Children) {
    if (!area) {
      RedrawOne(c, nullptr, flags);
      continue;
    }
    // The area in the child's client coordinates.
    Rgn part;
    PlatRgn_Combine(part, area, nullptr, PLATRGN_COPY);
    const PlatRect parent = ScreenClient(w), child = ScreenClient(c);
    // With the parent's client area at x 100 and the child's at 130, the offset is -30, so x 40 in
    // the parent becomes x 10 in the child.
    PlatRgn_Offset(part, parent.Left - child.Left, parent.Top - child.Top);
    RedrawOne(c, part, flags);
  }
}

void UpdateTree(uint32_t handle) {
  Window* w = FindId(handle);
  if (!w) return;
  // Children are noted by handle before painting, because a paint handler may destroy some of
  // them.
  std::vector<uint32_t> children;
  for (Window* c : w->Children) children.push_back(c->Handle);
  (void)PlatWin_Update(HandleOf(w));
  for (uint32_t c : children) UpdateTree(c);
}

}  // namespace

// A region wins over a rectangle. With a window both are in its client coordinates; without one
// they are in screen coordinates and apply to all top-level windows and their children.
bool PlatWin_Redraw(PlatWindow* window, const PlatRect* rect, const PlatRegion* region, uint32_t flags) {
  std::vector<uint32_t> roots;
  Rgn area;
  const bool whole = !rect && !region;
  if (region) PlatRgn_Combine(area, region, nullptr, PLATRGN_COPY);
  else if (rect) PlatRgn_SetRect(area, *rect);
  if (window) {
    Window* w = Find(window);
    if (!w) return false;
    RedrawOne(w, whole ? nullptr : area.get(), flags);
    roots.push_back(w->Handle);
  } else {
    for (Window* t : g_topLevels) {
      if (whole) {
        RedrawOne(t, nullptr, flags | PLATRDW_ALLCHILDREN);
      } else {
        Rgn part;
        PlatRgn_Combine(part, area, nullptr, PLATRGN_COPY);
        const PlatRect c = ScreenClient(t);
        PlatRgn_Offset(part, -c.Left, -c.Top);
        RedrawOne(t, part, flags | PLATRDW_ALLCHILDREN);
      }
      roots.push_back(t->Handle);
    }
  }
  // Painting starts after all marking is done, since its handlers may change the window lists
  // being walked above.
  if (flags & PLATRDW_UPDATENOW)
    for (uint32_t r : roots) UpdateTree(r);
  return true;
}

bool PlatWin_Scroll(PlatWindow* window, int32_t dx, int32_t dy, const PlatRect* rect) {
  (void)dx;
  (void)dy;
  // The pixels are not moved: the area is repainted whole, which gives the
  // same picture.
  return PlatWin_Invalidate(window, rect);
}

PlatDc* PlatWin_BeginPaint(PlatWindow* window, PlatPaint* paint) {
  Window* w = Find(window);
  if (!w || !paint) return nullptr;
  Rgn clip;
  Visible(w, true, clip);
  const PlatRect c = ScreenClient(w);
  Rgn update;
  PlatRgn_Combine(update, w->Update, nullptr, PLATRGN_COPY);
  // Taken while the region is still in client coordinates, which is what the handler expects; the
  // next line shifts the region to the screen for clipping.
  paint->Rect = PlatRgn_Box(update);
  PlatRgn_Offset(update, c.Left, c.Top);
  PlatRgn_Combine(clip, clip, update, PLATRGN_AND);
  // Emptied before drawing starts, so an invalidation made while painting is kept and brings
  // another paint message.
  PlatRgn_SetRect(w->Update, {0, 0, 0, 0});
  paint->Dc = PlatGdi_CreateWindowDC(c.Left, c.Top, clip);
  return paint->Dc;
}

void PlatWin_EndPaint(PlatWindow*, PlatPaint* paint) {
  if (!paint) return;
  PlatGdi_ReleaseDC(paint->Dc);
  paint->Dc = nullptr;
}

// Clipped to what is visible at this moment, not to the update region, and leaves that region as
// it is.
PlatDc* PlatWin_GetDC(PlatWindow* window) {
  Window* w = Find(window);
  if (!w) return nullptr;
  Rgn clip;
  Visible(w, true, clip);
  const PlatRect c = ScreenClient(w);
  return PlatGdi_CreateWindowDC(c.Left, c.Top, clip);
}

// --- timers ------------------------------------------------------------------------------

bool PlatWin_SetTimer(PlatWindow* window, uintptr_t id, uint32_t periodMs) {
  Window* w = Find(window);
  if (!w) return false;
  const uint32_t now = PlatClock_Ticks();
  std::lock_guard<std::mutex> hold(Lock());
  for (Timer& t : w->Owning->Timers)
    if (t.Window == w->Handle && t.Id == id) {
      // Replaced, a timer that fired in this pump round waits for the next.
      t.Period = periodMs;
      t.Due = now + periodMs;
      return true;
    }
  // The round 0 lets a new timer fire in the current pump round. The queue is woken because it may
  // be sleeping for a time worked out without this timer.
  w->Owning->Timers.push_back({w->Handle, id, periodMs, now + periodMs, 0});
  Wake(w->Owning);
  return true;
}

bool PlatWin_KillTimer(PlatWindow* window, uintptr_t id) {
  Window* w = Find(window);
  if (!w) return false;
  std::lock_guard<std::mutex> hold(Lock());
  auto& timers = w->Owning->Timers;
  const auto before = timers.size();
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const Timer& t) { return t.Window == w->Handle && t.Id == id; }),
               timers.end());
  return timers.size() != before;
}

// --- the queue ---------------------------------------------------------------------------

bool PlatMsg_Post(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Held from lookup to push, so the window cannot be freed in between. The map is searched
  // directly because Find() would take the same lock again.
  std::lock_guard<std::mutex> hold(Lock());
  auto it = T().Windows.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)));
  if (it == T().Windows.end()) return false;
  PlatMsg m{};
  m.Window = window;
  m.Message = message;
  m.WParam = wParam;
  m.LParam = lParam;
  m.Time = PlatClock_Ticks();
  // The cursor position is that of the moment of posting, not of delivery.
  m.X = Input().CursorX;
  m.Y = Input().CursorY;
  it->second->Owning->Posted.push_back(m);
  Wake(it->second->Owning);
  return true;
}

void PlatMsg_PostQuit(int32_t code) {
  Queue* q = QueueOfThisThread();
  std::lock_guard<std::mutex> hold(Lock());
  q->Quit = true;
  q->QuitCode = code;
}

// Waits for the next message. Returns false on quit, with the quit message and its code still
// written to out.
bool PlatMsg_Get(PlatMsg* out) { return Take(QueueOfThisThread(), out, true, true, 0) == Took::Message; }

int64_t PlatMsg_IdleWait() {
  Queue* q = QueueOfThisThread();
  const uint32_t now = PlatClock_Ticks();
  std::lock_guard<std::mutex> hold(Lock());
  return IdleWait(q, now);
}

// Never waits. A quit counts as found, and sent messages are run here even when remove is false.
bool PlatMsg_Peek(PlatMsg* out, bool remove) {
  return Take(QueueOfThisThread(), out, remove, false, 0) != Took::None;
}

bool PlatMsg_Translate(const PlatMsg* msg) {
  if (!msg || (msg->Message != PLATWM_KEYDOWN && msg->Message != PLATWM_SYSKEYDOWN) || !msg->Chars[0]) return false;
  const uint32_t message = msg->Message == PLATWM_KEYDOWN ? PLATWM_CHAR : PLATWM_SYSCHAR;
  // One character message per UTF-16 unit, so a character outside the basic plane arrives as two.
  // They go to the end of the queue, behind what is already posted.
  for (const char16_t* c = msg->Chars; *c; ++c) (void)PlatMsg_Post(msg->Window, message, *c, msg->LParam);
  return true;
}

intptr_t PlatMsg_Dispatch(const PlatMsg* msg) {
  if (!msg) return 0;
  Window* w = Find(msg->Window);
  if (!w) return 0;
  if (msg->Message == PLATWM_TIMER) {
    // A timer killed after it was taken does not fire.
    bool live = false;
    {
      std::lock_guard<std::mutex> hold(Lock());
      // A timer message is not tied to its timer once taken, so the timer is looked for again
      // under the lock, which is released before the call.
      for (const Timer& t : w->Owning->Timers) live |= t.Window == w->Handle && t.Id == msg->WParam;
    }
    if (!live) return 0;
  }
  return Call(w, msg->Message, msg->WParam, msg->LParam);
}

// Handles all that is ready without waiting and returns the number of messages dispatched. The
// round number limits timers and painting, so that they alone cannot keep it running.
int32_t PlatMsg_Pump() {
  Queue* q = QueueOfThisThread();
  // Skips 0 when the counter wraps, because 0 would switch the per-round limits off.
  const uint32_t round = ++g_round ? g_round : ++g_round;
  int32_t count = 0;
  PlatMsg m{};
  for (;;) {
    const Took took = Take(q, &m, true, false, round);
    if (took == Took::None) break;
    if (took == Took::Quit) {
      std::lock_guard<std::mutex> hold(Lock());
      q->Quit = true;  // kept for the loop that ends on it
      q->QuitCode = static_cast<int32_t>(m.WParam);
      break;
    }
    (void)PlatMsg_Translate(&m);
    (void)PlatMsg_Dispatch(&m);
    ++count;
  }
  g_paintRound.clear();
  return count;
}

bool PlatMsg_Pending() {
  Queue* q = QueueOfThisThread();
  std::lock_guard<std::mutex> hold(Lock());
  // Timers that are due and windows that need painting are not counted.
  return !q->Posted.empty() || !q->Sent.empty() || !T().InputQueue.empty() || q->Quit;
}

// --- input ---------------------------------------------------------------------------------

namespace {

// Can be called from any thread. The event, its count and the wake-up all happen under one lock,
// so a queue about to sleep cannot miss it.
void PushInput(const InputEvent& e) {
  std::lock_guard<std::mutex> hold(Lock());
  T().InputQueue.push_back(e);
  ++g_inputWaiting;
  WakeAll();
}

InputEvent Event(InputKind kind) {
  InputEvent e{};
  e.Kind = kind;
  e.Time = PlatClock_Ticks();
  return e;
}

void CopyText(char16_t (&out)[8], const char16_t* text) {
  size_t n = 0;
  for (; text && text[n] && n + 1 < 8; ++n) out[n] = text[n];
  out[n] = 0;
}

}  // namespace

void PlatInput_Key(uint32_t virtualKey, bool down, const char16_t* text) {
  InputEvent e = Event(InputKind::Key);
  e.Key = virtualKey & 0xFF;
  e.Down = down;
  if (text) {
    CopyText(e.Text, text);
    // Three cases stay apart: null text leaves the field empty, an empty string stores 0xFFFF, and
    // other text is copied, up to 7 units.
    if (!text[0]) e.Text[0] = 0xFFFF;  // explicitly none
  }
  PushInput(e);
}

void PlatInput_Text(const char16_t* text) {
  for (; text && *text;) {
    InputEvent e = Event(InputKind::Text);
    // An event holds 7 units and a terminator, so a text of 10 units becomes two events of 7 and
    // 3, in order.
    CopyText(e.Text, text);
    size_t n = 0;
    while (e.Text[n]) ++n;
    text += n;
    PushInput(e);
  }
}

void PlatInput_PointerMove(int32_t x, int32_t y) {
  InputEvent e = Event(InputKind::Move);
  e.X = x, e.Y = y;
  PushInput(e);
}

void PlatInput_Button(PlatButton button, bool down, int32_t x, int32_t y) {
  InputEvent e = Event(InputKind::Button);
  e.Button = button;
  e.Down = down;
  e.X = x, e.Y = y;
  PushInput(e);
}

void PlatInput_Wheel(int32_t x, int32_t y, int32_t notches) {
  InputEvent e = Event(InputKind::Wheel);
  e.X = x, e.Y = y, e.Notches = notches;
  PushInput(e);
}

void PlatInput_HostFocus(bool focused) {
  InputEvent e = Event(InputKind::Focus);
  e.Down = focused;
  PushInput(e);
}

void PlatInput_HostClose() { PushInput(Event(InputKind::Close)); }

void PlatInput_HostResize(int32_t width, int32_t height) {
  InputEvent e = Event(InputKind::Resize);
  e.X = width;
  e.Y = height;
  PushInput(e);
}

namespace platwin {

// Focus and close events of the host (window_input.cpp calls these).
void HostFocus(bool focused) {
  InputState& s = Input();
  // Repeated notices of the same state are dropped; a second loss of focus would otherwise find no
  // active window to remember.
  if (s.HostFocused == focused) return;
  s.HostFocused = focused;
  if (!focused) {
    Window* active = g_active;
    if (!active) return;
    // Remembered by number, because the window may be destroyed before the host window gets the
    // focus back.
    s.InactiveByHost = active->Handle;
    g_capture = nullptr;
    if (g_focus) {
      Window* f = g_focus;
      g_focus = nullptr;
      (void)Call(f, PLATWM_KILLFOCUS, 0, 0);
    }
    g_active = nullptr;
    if ((active = FindId(s.InactiveByHost))) (void)Call(active, PLATWM_ACTIVATE, PLATWA_INACTIVE, 0);
    return;
  }
  Window* w = FindId(s.InactiveByHost);
  s.InactiveByHost = 0;
  // A window activated in the meantime keeps its place. The old one comes back without Activate(),
  // so the z-order does not change.
  if (!w || g_active || !ShownSelf(w) || !w->Enabled) return;
  g_active = w;
  (void)Call(w, PLATWM_ACTIVATE, PLATWA_ACTIVE, 0);
}

// Asks each shown window without an owner to close, by posting, so that it can decline. When none
// could be asked, the loop is told to quit.
void HostClose() {
  bool any = false;
  for (Window* t : std::vector<Window*>(g_topLevels))
    if (FindId(t->Handle) && ShownSelf(t) && !t->Owner) any |= PlatMsg_Post(HandleOf(t), PLATWM_CLOSE, 0, 0);
  if (!any) PlatMsg_PostQuit(0);
}

void HostResize(int32_t width, int32_t height) {
  // Read before the resize, since the comparisons below need the old size.
  const PlatRect old = ScreenBounds();
  if (width <= 0 || height <= 0) return;
  if (width != old.Right || height != old.Bottom) PlatDevice_ResizeScreen(width, height);
  const int32_t top = std::max(PlatDevice_Current()->WorkAreaTop, 0);
  for (Window* t : std::vector<Window*>(g_topLevels)) {
    if (!FindId(t->Handle)) continue;
    // On a screen going from 800 by 480 to 1024 by 600 with the work area at 26, a window {0, 26,
    // 800, 480} becomes {0, 26, 1024, 600}.
    const PlatRect r = t->Rect;
    // A window over the whole work area stays over it.
    if (r.Left <= 0 && r.Top <= top && r.Right >= old.Right && r.Bottom >= old.Bottom)
      (void)PlatWin_SetPos(HandleOf(t), nullptr, r.Left, r.Top, width - r.Left, height - r.Top,
                           PLATSWP_NOZORDER | PLATSWP_NOACTIVATE);
    // The surface was made anew: everything is painted again.
    if (FindId(t->Handle))
      (void)PlatWin_Redraw(HandleOf(t), nullptr, nullptr, PLATRDW_INVALIDATE | PLATRDW_ALLCHILDREN);
  }
}

Window* ActiveWindow() { return g_active; }
Window* FocusWindow() { return g_focus; }
Window* CaptureWindow() { return g_capture; }

}  // namespace platwin

void PlatWin_ResetForTests() {
  // Frees the windows without sending any message. This comes before the classes are cleared,
  // because FreeRecord() still uses each window's class.
  for (Window* t : std::vector<Window*>(g_topLevels)) Unlink(t);
  g_topLevels.clear();
  g_classes.clear();
  g_active = g_focus = g_capture = nullptr;
  g_paintRound.clear();
  ResetHotKeys();
  Input() = InputState{};
  // Taken only now, as Unlink() takes the same lock itself. The queues are emptied but not erased,
  // so pointers to them stay good.
  std::lock_guard<std::mutex> hold(Lock());
  T().InputQueue.clear();
  g_inputWaiting = 0;
  for (auto& [id, q] : T().Queues) {
    q->Posted.clear();
    q->Timers.clear();
    q->Quit = false;
  }
}
