// Input into a window: key dispatch along the focus chain, arrow keys
// turned with the display, hot keys with their short and long presses,
// pointer capture and hover, activation and hot-key registration.
#include <cstring>
#include <vector>

#include "framework/context/advanced.h"
#include "framework/object/class.h"
#include "framework/object/hotkey.h"
#include "ui/gadget/desktop.h"
#include "ui/gadget/internal.h"
#include "ui/gadget/window_base.h"

using namespace gadget_detail;

namespace {

// NULL until Win_SetHotkeyOps stores a table. Swapping it touches no existing registration: hot
// keys pass through the new table only at the next Win_UpdateHotkeys or Win_RegisterModeHotkeys.
const HotkeyOps* g_hotkeyOps = nullptr;

constexpr uint32_t kKeyLeft = 0x9011;
constexpr uint32_t kKeyRight = 0x9012;
constexpr uint32_t kKeyUp = 0x9013;
constexpr uint32_t kKeyDown = 0x9014;
constexpr uint32_t kPlayerDirection = 0x7d;  // the player's display direction
constexpr FourCC kPlayerClass = FOURCC("PLAY");

// ERR_REDIRECTED ends dispatch just like ERR_NONE, but it is passed up unchanged so that the
// caller of Win_DispatchKey can still tell the two apart.
bool Handled(ErrorCode e) { return e == ERR_NONE || e == ERR_REDIRECTED; }

// Focused child first (deepest first), then the key handlers among the
// children, then the gadget itself; the first to handle the key ends it.
ErrorCode DispatchKeyChain(Gadget* g, uint32_t code, KeyEvent* event, int depth) {
  GadgetHold hold(g);
  // The cap bounds the recursion. At depth 1024 the focused child is no longer followed, yet the
  // key handlers and the gadget itself still get the key.
  if (depth < 1024) {
    if (Gadget* focused = Gadget_FindFocusedChild(g)) {
      const ErrorCode e = DispatchKeyChain(focused, code, event, depth + 1);
      if (Handled(e)) return e;
    }
  }
  HeldChildren children(g);
  for (Gadget* c : children) {
    // An earlier handler in this loop may have moved or skipped a sibling, so the parent and the
    // skip flag are tested just before each call.
    if (Gadget_IsSkipped(c) || Gadget_Parent(c) != g || !Node_IsA(Gadget_Node(c), CLASS_KEY)) continue;
    const ErrorCode e = Gadget_HandleEvent(c, code, reinterpret_cast<intptr_t>(event), nullptr);
    if (Handled(e)) return e;
  }
  return Gadget_HandleEvent(g, code, reinterpret_cast<intptr_t>(event), nullptr);
}

// --- hot keys ---------------------------------------------------------------------

uint32_t HotkeyKey(Gadget* hk) { return static_cast<uint32_t>(Node_GetInt(Gadget_Node(hk), HOTKEY_PARAM_KEY)); }

// The command of a hot key is a bool or bit param.
bool CommandIsSwitch(Gadget* hk) {
  ParamRef ref{};
  // A hot key with no readable action, or whose target has no param info, counts as no switch and
  // so may still answer a held key.
  if (Node_Get(Gadget_Node(hk), CONTROL_PARAM_ACTION, &ref, sizeof(ref)) != ERR_NONE || !ref.Node_) return false;
  ParamInfo info{};
  if (!Node_GetParamInfo(ref.Node_, ref.Id, &info)) return false;
  const uint32_t type = Type_Code(info.TypeWord);
  return type == TYPE_BOOL || type == TYPE_BIT;
}

// The hot keys of a node in document order.
std::vector<Gadget*> Hotkeys(Node* node) {
  std::vector<Gadget*> list;
  Gadget* g = Gadget_From(node);
  if (!g) return list;
  for (Gadget* c : DocumentOrder(g))
    if (Node_IsA(Gadget_Node(c), CLASS_HOTKEY)) list.push_back(c);
  return list;
}

Gadget* FindHotkey(const std::vector<Gadget*>& list, uint32_t key) {
  // Code 0 means no key; without this test it would match a hot key whose Key param reads 0. When
  // several visible hot keys share a key, the first in the list wins.
  if (!key) return nullptr;
  for (Gadget* hk : list)
    if ((hk->Flags & (GADGET_VISIBLE | GADGET_SKIP)) == GADGET_VISIBLE && HotkeyKey(hk) == key) return hk;
  return nullptr;
}

void Push(Gadget* hk) {
  GadgetHold hold(hk);
  (void)Node_SendEvent(Gadget_Node(hk), BUTTON_PARAM_PUSH);
}

// --- pointer ------------------------------------------------------------------------

// A point in window coordinates in the coordinates of a gadget of it.
Point ToGadget(WindowBase* w, Gadget* g, Point p) {
  // Walks up from the gadget, taking off each offset below the window. With a gadget at Left 10 in
  // a panel at Left 30, window x 50 becomes 50 - 10 - 30 = 10.
  for (Gadget* a = g; a && a != Window_Gadget(w); a = Gadget_Parent(a)) {
    p.x -= a->Left;
    p.y -= a->Top;
  }
  return p;
}

bool InsideWindow(WindowBase* w, Gadget* g) {
  return g && Gadget_IsDescendant(Window_Gadget(w), g) && Gadget_IsLive(g);
}

// Drops the hover gadget when the pointer no longer lies inside it.
void CheckHover(WindowBase* w, Point p) {
  Gadget* hover = w->Hover;
  if (!hover) return;
  const Point local = ToGadget(w, hover, p);
  // The right and bottom edges are exclusive: a gadget 20 wide contains local x 0 to 19. A gadget
  // that has left the window or is no longer live loses the hover wherever the pointer is.
  const bool inside = InsideWindow(w, hover) && local.x >= 0 && local.y >= 0 && local.x < Gadget_Width(hover) &&
                      local.y < Gadget_Height(hover);
  if (!inside) Window_Vmt(w)->SetHover(w, nullptr);
}

}  // namespace

void Win_SetHotkeyOps(const HotkeyOps* ops) { g_hotkeyOps = ops; }
const HotkeyOps* Win_GetHotkeyOps() { return g_hotkeyOps; }

uint32_t Win_RotateArrowKey(Context* context, uint32_t code) {
  static constexpr uint32_t kRing[4] = {kKeyUp, kKeyRight, kKeyDown, kKeyLeft};
  Node* player = Node_FindSingleton(context, kPlayerClass);
  const int32_t dir = player ? Node_GetInt(player, kPlayerDirection) : 0;
  // Counts clockwise quarter turns along kRing. Direction 1 gives 3 turns, so Up (index 0) becomes
  // Left (index 3); direction 4 gives 2, Up to Down; direction 5 gives 1, Up to Right. Without a
  // player the direction is 0 and nothing turns.
  int turns = 0;
  if (dir & 1)
    turns = (dir & 4) ? 1 : 3;
  else if (dir & 4)
    turns = 2;
  const uint32_t key = code & KEY_MASK;
  for (int i = 0; i < 4; ++i)
    if (kRing[i] == key) return (code & ~KEY_MASK) | kRing[(i + turns) % 4];
  return code;
}

ErrorCode Win_MoveFocusSpatial(WindowBase* w, uint32_t eventCode, uint32_t key, uint32_t otherKey) {
  const std::vector<Gadget*> list = Hotkeys(w->HotkeyNode);
  Gadget* hk = FindHotkey(list, key);
  // A held key with no hot key of its own falls back to the plain one, so each further key-down
  // with KEY_HOLD pushes it again. Switch commands are left out, since repeats would flip them
  // back and forth.
  if (!hk && (key & KEY_HOLD)) {
    hk = FindHotkey(list, key & ~KEY_HOLD);
    if (hk && CommandIsSwitch(hk)) hk = nullptr;
  }
  if (!hk) return ERR_INVALID_PARAM;
  if (eventCode == UIEV_HOTKEY) {
    Push(hk);
    return ERR_NONE;
  }
  const bool down = eventCode == UIEV_KEY_DOWN;
  // A long-press hot key fires on key-down and marks itself with HOTKEY_FIRED, which the later
  // release of the plain key reads. Its own release is consumed without a push.
  if (HotkeyKey(hk) & KEY_HOLD) {
    if (down) {
      hk->Flags |= HOTKEY_FIRED;
      Push(hk);
    }
    return ERR_NONE;
  }
  // Looks for a long-press partner under either code of the key. If there is one, the plain hot
  // key can't fire on key-down, because it isn't yet known whether the press will be short or
  // long.
  Gadget* holds[2] = {FindHotkey(list, (key & ~KEY_HOLD) | KEY_HOLD),
                      otherKey ? FindHotkey(list, (otherKey & ~KEY_HOLD) | KEY_HOLD) : nullptr};
  if (!holds[0] && !holds[1]) {
    if (down) Push(hk);
    return ERR_NONE;
  }
  // The press only clears old marks. For hot keys K and K with KEY_HOLD: down K clears the mark,
  // down K with KEY_HOLD pushes the long one and sets it, and up K then pushes nothing. Without
  // the middle event, up K pushes the short one.
  if (down) {
    for (Gadget* h : holds)
      if (h) h->Flags &= ~HOTKEY_FIRED;
    return ERR_NONE;
  }
  bool fired = false;
  for (Gadget* h : holds)
    if (h && (h->Flags & HOTKEY_FIRED)) fired = true;
  if (!fired) Push(hk);
  return ERR_NONE;
}

ErrorCode Win_DispatchKey(WindowBase* w, uint32_t code, KeyEvent* event) {
  if (!event) return ERR_INVALID_PARAM;
  Gadget* g = Window_Gadget(w);
  GadgetHold hold(g);
  Context* context = Node_Context(Gadget_Node(g));
  const DesktopBase* desk = Desk_Find(Gadget_Node(g));
  const bool follow = w->Base.FollowDir || (w->CurrentMode && w->CurrentMode->FollowDir);
  // Arrows turn only in the desktop's application window, when the window or its current mode asks
  // for it and the advanced setting is on. An AltCode of 0 passes through the turn unchanged and
  // then takes the already turned Code.
  if (desk && desk->App == Gadget_Node(g) && follow && Context_GetAdvanced(context, ADVP_KEY_DIR)) {
    event->Code = Win_RotateArrowKey(context, event->Code);
    event->AltCode = Win_RotateArrowKey(context, event->AltCode);
  }
  if (!event->AltCode) event->AltCode = event->Code;
  const ErrorCode e = DispatchKeyChain(g, code, event, 0);
  if (Handled(e)) return e;
  // Hot keys are tried only after the gadgets have declined the key. The second try swaps the two
  // codes, so a hot key bound to either one matches, and Code has priority.
  if (w->HotkeyNode) {
    if (Win_MoveFocusSpatial(w, code, event->Code, event->AltCode) == ERR_NONE) return ERR_NONE;
    if (event->AltCode != event->Code && Win_MoveFocusSpatial(w, code, event->AltCode, event->Code) == ERR_NONE)
      return ERR_NONE;
  }
  return ERR_INVALID_PARAM;
}

bool Win_DispatchPointer(WindowBase* w, uint32_t code, const PointerEvent* event) {
  if (!event) return false;
  Gadget* g = Window_Gadget(w);
  GadgetHold hold(g);
  const Point p = event->Pos;

  if (code == UIEV_WHEEL) {
    std::vector<Gadget*> chain{g};
    for (Gadget* f = Gadget_FindFocusedChild(g); f; f = Gadget_FindFocusedChild(f)) chain.push_back(f);
    // The wheel goes from the deepest focused gadget up to the window, each getting the point in
    // its own coordinates. Only ERR_NONE stops it here; ERR_REDIRECTED does not.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      GadgetHold h(*it);
      PointerEvent local = *event;
      local.Pos = ToGadget(w, *it, p);
      if (Gadget_HandleEvent(*it, code, reinterpret_cast<intptr_t>(&local), nullptr) == ERR_NONE) return true;
    }
    return false;
  }

  if (code == UIEV_POINTER_HOVER) {
    Gadget* target = Gadget_Vmt(g)->FindPointerTarget(g, code, event);
    if (DesktopBase* desk = Desk_Find(Gadget_Node(g))) Desktop_Vmt(desk)->SetCursorFor(desk, target);
    return target != nullptr;
  }

  if (Gadget* capture = w->Capture) {
    GadgetHold h(capture);
    (void)Gadget_Vmt(capture)->CapturePoint(capture, code, p);
    const bool inside = InsideWindow(w, capture);
    if (inside) {
      PointerEvent local = *event;
      local.Pos = ToGadget(w, capture, p);
      Point untranslated = p;
      (void)Gadget_HandleEvent(capture, code, reinterpret_cast<intptr_t>(&local), &untranslated);
    }
    // The handler may already have released the capture or given it to another gadget, so it is
    // dropped only if it is still the one served here. A capture gadget that has left the window
    // loses it on any event.
    if ((code == UIEV_POINTER_UP || !inside) && w->Capture == capture) Window_Vmt(w)->SetCapture(w, nullptr);
    CheckHover(w, p);
    return true;
  }

  // Cleared here so that the test after the notifications can detect a deactivation during this
  // event, as Win_SetActive sets the flag again.
  g->Flags &= ~WINDOW_INACTIVE;
  CheckHover(w, p);
  Gadget* target = Gadget_Vmt(g)->FindPointerTarget(g, code, event);
  if (!target) return false;
  GadgetHold ht(target);
  std::vector<Gadget*> path;
  for (Gadget* a = target; a && a != g; a = Gadget_Parent(a)) path.push_back(a);
  // The whole path is held before the first notification, because a handler may remove gadgets
  // that are still to be notified.
  std::vector<GadgetHold> held;
  held.reserve(path.size());
  for (Gadget* a : path) held.emplace_back(a);
  for (Gadget* a : path) Node_Notify(Gadget_Node(a), GADGET_PARAM_KEEP_ALIVE);
  if (g->Flags & WINDOW_INACTIVE) return true;
  // The target is checked again, since the notifications may have disabled or removed it. A move
  // sets the hover only when there is none, so a gadget keeps it until CheckHover finds the
  // pointer outside.
  if ((target->Flags & GADGET_ACTIVE) && InsideWindow(w, target)) {
    if (code == UIEV_POINTER_DOWN && !Button_IsNoPush(target))
      Window_Vmt(w)->SetCapture(w, target);
    else if (code == UIEV_POINTER_MOVE && !w->Hover)
      Window_Vmt(w)->SetHover(w, target);
  }
  return true;
}

void Win_SetActive(WindowBase* w, bool active) {
  Gadget* g = Window_Gadget(w);
  GadgetHold hold(g);
  if (((g->Flags & GADGET_FOCUSED) != 0) != active) {
    if (active) {
      g->Flags |= GADGET_FOCUSED;
      Gadget* remembered = w->FocusInactive;
      w->FocusInactive = nullptr;
      if (remembered && Gadget_IsDescendant(g, remembered)) (void)Gadget_SetFocus(remembered);
    } else {
      Gadget* focused = nullptr;
      // The deepest focused gadget has to be found before the focus moves to the window itself,
      // which would lose the chain. It is what the next activation restores, provided it is still
      // inside the window.
      for (Gadget* f = Gadget_FindFocusedChild(g); f; f = Gadget_FindFocusedChild(f)) focused = f;
      g->Flags &= ~GADGET_FOCUSED;
      (void)Gadget_SetFocus(g);
      w->FocusInactive = focused;
      Win_CancelPointer(w);
      g->Flags |= WINDOW_INACTIVE;
    }
    (void)Gadget_HandleEvent(g, UIEV_FOCUS, active ? 1 : 0, nullptr);
    Node_Notify(Gadget_Node(g), GADGET_PARAM_FOCUS);
    Node_Notify(Gadget_Node(g), WINDOW_PARAM_FOCUS_CHANGED);
  }
  // Runs even when the focus state did not change. Deactivating a window in the background
  // (ActiveState below 0) is left out, as it would overwrite that state with 0.
  if (active || w->ActiveState >= 0) Win_UpdateHotkeys(w, active ? 1 : 0);
}

void Win_UpdateAllKeys(WindowBase* w) {
  const bool on = Window_TakesAllKeys(Window_Gadget(w)) ||
                  (w->HotkeyNode && w->ActiveState > 0 && Context_GetAdvanced(Window_Node(w), ADVP_ALL_KEYS));
  Window_Vmt(w)->SetAllKeys(w, on);
}

void Win_UpdateHotkeys(WindowBase* w, int32_t active) {
  Gadget* focused = Gadget_GetFocused(w);
  // A focused edit box makes the hot keys inactive even in an active window. The changed value
  // must be stored before Win_UpdateAllKeys, which reads ActiveState.
  if (focused && Node_IsA(Gadget_Node(focused), CLASS_EDIT_BOX)) active = 0;
  w->ActiveState = active;
  Win_UpdateAllKeys(w);
  if (!g_hotkeyOps || !g_hotkeyOps->SetRegistration) return;
  Gadget* node = Gadget_From(w->HotkeyNode);
  if (!node) return;
  GadgetHold hold(node);
  HeldChildren children(node);
  // Only hot keys use up an id: the children hot key, other gadget, hot key get 1000, none and
  // 1001.
  int32_t id = WINDOW_HOTKEY_FIRST_ID;
  for (Gadget* c : children)
    if (Node_IsA(Gadget_Node(c), CLASS_HOTKEY)) g_hotkeyOps->SetRegistration(Gadget_Node(c), w, id++, active);
}

void Win_RegisterModeHotkeys(WindowBase* w) {
  if (!g_hotkeyOps || !g_hotkeyOps->SetRegistration) return;
  // Works on the set HotkeyNode points to at the time of the call, so it has to run before that
  // field is switched to another set.
  Gadget* node = Gadget_From(w->HotkeyNode);
  if (!node) return;
  GadgetHold hold(node);
  HeldChildren children(node);
  for (Gadget* c : children)
    if (Node_IsA(Gadget_Node(c), CLASS_HOTKEY)) g_hotkeyOps->SetRegistration(Gadget_Node(c), nullptr, 0, 0);
}
