// Input into messages: keys with their states, auto-repeat and the text
// they type, hot keys, the pointer with capture, activation by a click,
// double clicks and the title bar's boxes and drag, the wheel, and the
// host window's focus. Runs on the thread that takes the messages.
#include <cstdlib>
#include <vector>

#include "platform/gui/screen_window.h"
#include "platform/gui/window_internal.h"

namespace platwin {

namespace {

// One registration. Window is a handle number, not a pointer, so an entry can outlive its window
// object. A live entry has a Key from 1 to 0xFF; 0x100 marks a free slot, which can't match a key
// masked to eight bits.
struct HotKey {
  uint32_t Window;
  int32_t Id;
  uint32_t Modifiers;
  uint32_t Key;
};
// HotKeyDown holds positions in this table plus one, so an entry must not move while a key may be
// held. Removal therefore leaves a hole instead of erasing.
std::vector<HotKey> g_hotKeys;

bool Down(uint32_t key) { return (Input().Keys[key & 0xFF] & 0x80) != 0; }

// Reads the current key states; HotKeyInput compares the result for equality, so Ctrl+Shift+K does
// not trigger a hot key registered as Ctrl+K.
uint32_t Modifiers() {
  uint32_t m = 0;
  if (Down(PLATVK_MENU)) m |= PLATMOD_ALT;
  if (Down(PLATVK_CONTROL)) m |= PLATMOD_CONTROL;
  if (Down(PLATVK_SHIFT)) m |= PLATMOD_SHIFT;
  if (Down(PLATVK_LWIN) || Down(PLATVK_RWIN)) m |= PLATMOD_WIN;
  return m;
}

bool IsModifierKey(uint32_t key) {
  return key == PLATVK_SHIFT || key == PLATVK_CONTROL || key == PLATVK_MENU || key == PLATVK_LWIN ||
         key == PLATVK_RWIN;
}

// Callers update the key states first, so a button's down message includes its own bit and its up
// message does not.
uint32_t PointerKeys() {
  uint32_t k = 0;
  if (Down(PLATVK_LBUTTON)) k |= PLATMK_LBUTTON;
  if (Down(PLATVK_RBUTTON)) k |= PLATMK_RBUTTON;
  if (Down(PLATVK_MBUTTON)) k |= PLATMK_MBUTTON;
  if (Down(PLATVK_SHIFT)) k |= PLATMK_SHIFT;
  if (Down(PLATVK_CONTROL)) k |= PLATMK_CONTROL;
  return k;
}

uint32_t ButtonKey(PlatButton b) {
  return b == PlatButton::Left ? PLATVK_LBUTTON : b == PlatButton::Right ? PLATVK_RBUTTON : PLATVK_MBUTTON;
}

// Relies on the down, up and double-click messages of a button having consecutive values in that
// order.
uint32_t ButtonMessage(PlatButton b, int kind) {  // kind 0 down, 1 up, 2 double
  const uint32_t base = b == PlatButton::Left ? PLATWM_LBUTTONDOWN
                        : b == PlatButton::Right ? PLATWM_RBUTTONDOWN
                                                 : PLATWM_MBUTTONDOWN;
  return base + static_cast<uint32_t>(kind);
}

// The position comes from the shared input state, not from the event, so pointer handlers must
// store the cursor before calling this. The message starts zeroed, which leaves Chars empty unless
// TakeKey fills it.
PlatMsg Make(Window* w, uint32_t message, uintptr_t wParam, intptr_t lParam, const InputEvent& e) {
  PlatMsg m{};
  m.Window = HandleOf(w);
  m.Message = message;
  m.WParam = wParam;
  m.LParam = lParam;
  m.Time = e.Time;
  m.X = Input().CursorX;
  m.Y = Input().CursorY;
  return m;
}

// With capture the pointer may lie outside the client area, so the offsets can be negative: a
// client edge at 50 and a pointer at 40 give -10.
intptr_t ClientPoint(Window* w, int32_t x, int32_t y) {
  const PlatRect c = ScreenClient(w);
  return PlatMakeLong(x - c.Left, y - c.Top);
}

// The characters a key types without text from the host: the control
// characters of Enter, Backspace, Tab and Escape, and Ctrl with a letter.
char16_t DefaultChar(uint32_t key) {
  // Ctrl+C gives 'C' - 'A' + 1 = 3.
  if (Down(PLATVK_CONTROL) && key >= 'A' && key <= 'Z') return static_cast<char16_t>(key - 'A' + 1);
  switch (key) {
    case PLATVK_RETURN: return 13;
    case PLATVK_BACK: return 8;
    case PLATVK_TAB: return 9;
    case PLATVK_ESCAPE: return 27;
    default: return 0;
  }
}

// Returns true only when *out holds a message. The key state is updated before anything else can
// return, so it stays right even if a hot key takes the event or no window has the focus.
bool TakeKey(const InputEvent& e, PlatMsg* out) {
  InputState& s = Input();
  const uint32_t key = e.Key & 0xFF;
  // Must be read before the state changes: it tells auto-repeat from a first press, and a real
  // release from a stray one.
  const bool wasDown = Down(key);
  if (e.Down) s.Keys[key] |= 0x80;
  else s.Keys[key] &= ~0x80;
  if (HotKeyInput(key, e.Down)) return false;
  if (!e.Down && !wasDown) return false;  // a release of a key never pressed here
  Window* target = FocusWindow() ? FocusWindow() : ActiveWindow();
  if (!target) return false;
  // When Alt itself is released its state is already cleared, so the key has to be tested as well.
  const bool sys = Down(PLATVK_MENU) || key == PLATVK_MENU;
  uint32_t message = e.Down ? PLATWM_KEYDOWN : PLATWM_KEYUP;
  if (sys) message += PLATWM_SYSKEYDOWN - PLATWM_KEYDOWN;
  uint32_t lParam = 1;
  if (e.Down && wasDown) lParam |= PLATKEY_PREVIOUS_DOWN;
  if (!e.Down) lParam |= PLATKEY_PREVIOUS_DOWN | PLATKEY_RELEASED;
  *out = Make(target, message, key, static_cast<int32_t>(lParam), e);
  if (e.Down) {
    // 0xFFFF suppresses the character altogether, while an empty text falls back to DefaultChar.
    if (e.Text[0] == 0xFFFF) {
      out->Chars[0] = 0;
    } else if (e.Text[0]) {
      for (size_t i = 0; i < 3 && e.Text[i]; ++i) out->Chars[i] = e.Text[i];
    } else {
      out->Chars[0] = DefaultChar(key);
    }
  }
  return true;
}

// A press or release on a window's title bar: dragging and the boxes.
bool TakeFrame(Window* w, const InputEvent& e) {
  InputState& s = Input();
  const FramePart part = HitFrame(w, e.X, e.Y);
  if (e.Button != PlatButton::Left) return false;
  if (e.Down) {
    s.Pressed = part;
    s.PressedWindow = w->Handle;
    if (part == FramePart::Caption) {
      const PlatRect frame = ScreenFrame(w);
      s.Dragging = w->Handle;
      // Remembers where the frame was gripped. With the frame's left at 100 and a press at 130 the
      // offset is 30, so a move to 150 puts the left at 120.
      s.DragDx = e.X - frame.Left;
      s.DragDy = e.Y - frame.Top;
    }
  }
  return false;
}

bool TakeButton(const InputEvent& e, PlatMsg* out) {
  InputState& s = Input();
  s.CursorX = e.X;
  s.CursorY = e.Y;
  const uint32_t key = ButtonKey(e.Button);
  const bool wasDown = Down(key);
  if (e.Down) s.Keys[key] |= 0x80;
  else s.Keys[key] &= ~0x80;
  if (!e.Down) {
    // The end of a drag is handled before hit testing, so the release yields no message wherever
    // the pointer is.
    if (s.Dragging && e.Button == PlatButton::Left) {
      s.Dragging = 0;
      s.Pressed = FramePart::None;
      return false;
    }
    if (s.Pressed != FramePart::None && e.Button == PlatButton::Left) {
      Window* w = FindId(s.PressedWindow);
      const FramePart pressed = s.Pressed;
      s.Pressed = FramePart::None;
      // A box acts only if the release lands on the same part of the same window as the press;
      // sliding off cancels it. The window is looked up again because it may have gone since.
      if (w && HitFrame(w, e.X, e.Y) == pressed) {
        if (pressed == FramePart::CloseBox) (void)PlatMsg_Post(HandleOf(w), PLATWM_CLOSE, 0, 0);
        if (pressed == FramePart::OkBox) (void)PlatMsg_Post(HandleOf(w), PLATWM_COMMAND, PLATID_OK, 0);
      }
      return false;
    }
    if (!wasDown) return false;
  }
  Window* capture = CaptureWindow();
  bool client = true;
  Window* target = capture ? capture : HitTest(e.X, e.Y, &client);
  if (!target) return false;
  if (!capture) {
    Window* top = TopLevelOf(target);
    bool enabled = true;
    // A disabled ancestor blocks the click just as a disabled target does.
    for (Window* a = target; a; a = a->Parent) enabled &= a->Enabled;
    if (!enabled) return false;
    if (e.Down && top != ActiveWindow() && !(top->ExStyle & PLATWS_EX_NOACTIVATE)) {
      // Activation may run window code that destroys the target, so only its handle is kept across
      // the call and the pointer is fetched anew.
      const uint32_t id = target->Handle;
      Activate(top, PLATWA_CLICKACTIVE, false);
      if (!(target = FindId(id))) return false;
    }
    if (!client) return TakeFrame(target, e);
  }
  int kind = e.Down ? 0 : 1;
  if (e.Down) {
    const uint32_t message = ButtonMessage(e.Button, 0);
    // A double click needs the same window and button, within the time and distance limits.
    // LastWasDouble makes the third of three quick clicks a plain press, and the fourth can be a
    // double again.
    const bool doubled = (target->Class->Style & PLATCS_DBLCLKS) && !s.LastWasDouble &&
                         s.LastDownWindow == target->Handle && s.LastDownMessage == message &&
                         e.Time - s.LastDownTime <= PLATWIN_DOUBLE_CLICK_MS &&
                         std::abs(e.X - s.LastDownX) <= PLATWIN_DOUBLE_CLICK_DISTANCE &&
                         std::abs(e.Y - s.LastDownY) <= PLATWIN_DOUBLE_CLICK_DISTANCE;
    if (doubled) kind = 2;
    s.LastWasDouble = doubled;
    s.LastDownWindow = target->Handle;
    s.LastDownMessage = message;
    s.LastDownTime = e.Time;
    s.LastDownX = e.X;
    s.LastDownY = e.Y;
  }
  *out = Make(target, ButtonMessage(e.Button, kind), PointerKeys(), ClientPoint(target, e.X, e.Y), e);
  return true;
}

bool TakeMove(const InputEvent& e, PlatMsg* out) {
  InputState& s = Input();
  s.CursorX = e.X;
  s.CursorY = e.Y;
  // While dragging, moves go to the window's position and not to its message queue; a window that
  // no longer exists ends the drag.
  if (s.Dragging) {
    if (Window* w = FindId(s.Dragging)) {
      const PlatRect frame = ScreenFrame(w);
      if (frame.Left != e.X - s.DragDx || frame.Top != e.Y - s.DragDy)
        (void)PlatWin_SetPos(HandleOf(w), nullptr, e.X - s.DragDx, e.Y - s.DragDy, 0, 0,
                             PLATSWP_NOSIZE | PLATSWP_NOZORDER | PLATSWP_NOACTIVATE);
    } else {
      s.Dragging = 0;
    }
    return false;
  }
  Window* capture = CaptureWindow();
  bool client = true;
  Window* target = capture ? capture : HitTest(e.X, e.Y, &client);
  if (!target) {
    (void)PlatWin_SetCursor(PLATCURSOR_ARROW);
    return false;
  }
  const uint32_t id = target->Handle;
  if (!capture) {
    (void)Call(target, PLATWM_SETCURSOR, reinterpret_cast<uintptr_t>(HandleOf(target)),
               PlatMakeLong(client ? PLATHT_CLIENT : 2, PLATWM_MOUSEMOVE));
    // The cursor handler may have destroyed the window. Outside the client area only the cursor is
    // updated, with no move message.
    if (!(target = FindId(id)) || !client) return false;
  }
  *out = Make(target, PLATWM_MOUSEMOVE, PointerKeys(), ClientPoint(target, e.X, e.Y), e);
  return true;
}

// The wheel goes to the focus window, or else the active one, not to the window under the pointer.
// The amount sits in the high word, 120 per notch, and the position stays in screen coordinates.
bool TakeWheel(const InputEvent& e, PlatMsg* out) {
  Window* target = FocusWindow() ? FocusWindow() : ActiveWindow();
  if (!target) return false;
  const uint32_t delta = static_cast<uint32_t>(e.Notches * 120) & 0xFFFF;
  *out = Make(target, PLATWM_MOUSEWHEEL, (delta << 16) | PointerKeys(), PlatMakeLong(e.X, e.Y), e);
  return true;
}

// Each UTF-16 unit is posted as its own message, so the result is false: nothing is handed back
// through an out parameter.
bool TakeText(const InputEvent& e) {
  Window* target = FocusWindow() ? FocusWindow() : ActiveWindow();
  if (!target) return false;
  for (const char16_t* c = e.Text; *c; ++c) (void)PlatMsg_Post(HandleOf(target), PLATWM_CHAR, *c, 1);
  return false;
}

}  // namespace

InputState& Input() {
  static InputState state;
  return state;
}

// True means *out is filled for the caller; false means the event was dropped or fully dealt with
// here, perhaps by posting messages.
bool TakeInput(const InputEvent& event, PlatMsg* out) {
  switch (event.Kind) {
    case InputKind::Key: return TakeKey(event, out);
    case InputKind::Text: return TakeText(event);
    case InputKind::Move: return TakeMove(event, out);
    case InputKind::Button: return TakeButton(event, out);
    case InputKind::Wheel: return TakeWheel(event, out);
    case InputKind::Focus: HostFocus(event.Down); return false;
    case InputKind::Close: HostClose(); return false;
    case InputKind::Resize: HostResize(event.X, event.Y); return false;
  }
  return false;
}

// Returns true if the key belongs to a hot key, and TakeKey then makes no key message from it.
// Each repeated down event that matches posts again.
bool HotKeyInput(uint32_t key, bool down) {
  InputState& s = Input();
  if (IsModifierKey(key)) return false;
  if (down) {
    const uint32_t modifiers = Modifiers();
    for (size_t i = 0; i < g_hotKeys.size(); ++i) {
      const HotKey& h = g_hotKeys[i];
      if (h.Key != key || (h.Modifiers & ~PLATMOD_KEYUP) != modifiers) continue;
      s.HotKeyDown[key] = static_cast<uint8_t>(i + 1);
      (void)PlatMsg_Post(reinterpret_cast<PlatWindow*>(static_cast<uintptr_t>(h.Window)), PLATWM_HOTKEY,
                         static_cast<uintptr_t>(h.Id), PlatMakeLong(static_cast<int32_t>(modifiers), key));
      return true;
    }
    return false;
  }
  // The release is matched by the remembered slot, not by the modifiers, so it is still recognised
  // when Ctrl was let go first.
  const uint8_t index = s.HotKeyDown[key];
  if (!index) return false;
  s.HotKeyDown[key] = 0;
  if (index <= g_hotKeys.size()) {
    const HotKey& h = g_hotKeys[index - 1];
    // The slot may have been freed or reused while the key was held, hence the second check of the
    // key.
    if (h.Key == key && (h.Modifiers & PLATMOD_KEYUP))
      (void)PlatMsg_Post(reinterpret_cast<PlatWindow*>(static_cast<uintptr_t>(h.Window)), PLATWM_HOTKEY,
                         static_cast<uintptr_t>(h.Id),
                         PlatMakeLong(static_cast<int32_t>((h.Modifiers & ~PLATMOD_KEYUP) | PLATMOD_KEYUP), key));
  }
  return true;
}

void ForgetHotKeys(Window* w) {
  for (size_t i = 0; i < g_hotKeys.size(); ++i)
    if (g_hotKeys[i].Window == w->Handle) g_hotKeys[i].Key = 0x100;  // kept as a hole: indexes stay
}

void ResetHotKeys() {
  // The remembered positions must be cleared along with the table, or a later release would refer
  // to a new entry.
  g_hotKeys.clear();
  for (uint8_t& k : Input().HotKeyDown) k = 0;
}

}  // namespace platwin

using namespace platwin;

// Registering an id the window already uses replaces that entry in place. The whole table is
// scanned before anything is written, so a clash with another entry fails and leaves the old
// registration intact.
bool PlatWin_RegisterHotKey(PlatWindow* window, int32_t id, uint32_t modifiers, uint32_t virtualKey) {
  Window* w = Find(window);
  if (!w || !virtualKey || virtualKey > 0xFF) return false;
  HotKey* same = nullptr;
  HotKey* hole = nullptr;
  for (HotKey& h : g_hotKeys) {
    if (h.Key == 0x100) {
      if (!hole) hole = &h;
      continue;
    }
    if (h.Window == w->Handle && h.Id == id) {
      same = &h;
      continue;
    }
    // The key-up flag is ignored here: two entries differing only in it would match the same
    // press.
    if (h.Key == virtualKey && (h.Modifiers & ~PLATMOD_KEYUP) == (modifiers & ~PLATMOD_KEYUP)) return false;
  }
  const HotKey entry{w->Handle, id, modifiers, virtualKey};
  if (same) *same = entry;
  else if (hole) *hole = entry;
  else g_hotKeys.push_back(entry);
  return true;
}

bool PlatWin_UnregisterHotKey(PlatWindow* window, int32_t id) {
  Window* w = Find(window);
  if (!w) return false;
  for (HotKey& h : g_hotKeys)
    if (h.Key != 0x100 && h.Window == w->Handle && h.Id == id) {
      h.Key = 0x100;
      return true;
    }
  return false;
}

int32_t PlatWin_SetCursor(int32_t cursor) {
  InputState& s = Input();
  const int32_t old = s.Cursor;
  // The host is called only on a change, so setting the same cursor on every move costs little.
  if (old != cursor) {
    s.Cursor = cursor;
    PlatScreenWindow_SetCursor(cursor);
  }
  return old;
}

int32_t PlatWin_GetCursor() { return Input().Cursor; }

int16_t PlatWin_GetKeyState(uint32_t virtualKey) {
  // A held key gives 0x8001, which is -32767 as a signed 16-bit value, so callers can test for a
  // negative result.
  return Down(virtualKey) ? static_cast<int16_t>(0x8000 | 1) : 0;
}
