// The window procedure of toolkit windows and the run loop: the window
// manager's messages become the toolkit's events (creation and placement,
// activation and focus, painting, keys through the key table, the pointer,
// commands of native menus, timers and the tick list, hot keys).
#include <algorithm>
#include <string>

#include "app/native_ui.h"
#include "framework/context/context.h"
#include "framework/object/node.h"
#include "ui/menu_entry.h"

namespace {

// KeyCode modifier bits.
constexpr uint32_t kShift = 0x10000, kCtrl = 0x20000, kAlt = 0x40000, kWin = 0x80000, kHold = 0x100000;

// The key table: virtual key -> KeyCode, searched in order.
struct KeyRow {
  uint16_t Key, Code;
};
// Both lookups take the first row that matches, so row order decides when two keys share a code:
// 0x5B and 0x5C both become 0x9053, and 0x9053 turns back into 0x5B.
constexpr KeyRow kSingleRows[] = {
    {0xB0, 0x9003}, {0xB1, 0x9002}, {0xB2, 0x9000}, {0xB3, 0x9001}, {0x25, 0x9011}, {0x27, 0x9012},
    {0x26, 0x9013}, {0x28, 0x9014}, {0x0D, 0x9020}, {0x1B, 0x9022}, {0x20, 0x9021}, {0x2E, 0x9025},
    {0x08, 0x9026}, {0x11, 0x9051}, {0x10, 0x9050}, {0x12, 0x9052}, {0x5B, 0x9053}, {0x5C, 0x9053},
};

// The code of a virtual key (the key itself when no row has it).
uint32_t Translate(uint32_t key) {
  for (const KeyRow& r : kSingleRows)
    if (r.Key == key) return r.Code;
  // The ranges are shifted by a fixed offset, so 0xC3 gives 0x9042 and 0x73 gives 0x9033.
  // Win_VirtualKeyFromKeyCode undoes the same three ranges; change both together.
  if (key >= 0xC1 && key <= 0xCF) return 0x9040 + (key - 0xC1);
  if (key >= 0x70 && key <= 0x7F) return 0x9030 + (key - 0x70);
  if (key >= 0x60 && key <= 0x69) return 0x9060 + (key - 0x60);
  return key;
}

NativeDesktop* DeskOf(NativeWindow* w) { return Desk_Native(Window_Node(&w->Base)); }

void InputSeen(NativeWindow* w) {
  if (NativeDesktop* d = DeskOf(w)) Desk_InputSeen(d);
}

// Sends a key event into the window's gadgets; true when consumed.
bool SendKeyEvent(NativeWindow* w, uint32_t event, uint32_t code) {
  InputSeen(w);
  const uint32_t key = code & 0xFFFF;
  // Flips the Win bit for this key range. A hot key of 0xC1 with PLATMOD_WIN arrives as 0x800C1,
  // loses the bit here and goes out as plain 0x9040.
  if (key >= 0xC1 && key <= 0xCF) code ^= kWin;
  uint32_t alt = 0;
  // A char event carries a character, not a virtual key, so it must skip the table: '%' is 0x25
  // and would turn into 0x9011.
  if (event != UIEV_KEY_CHAR) {
    // The repeat bit is masked out so that a held key keeps its second code. Enter gets one only
    // without modifiers. Tab allows Shift alone: 0x10009 gives 0x9024, while Ctrl+Tab gets none.
    const uint32_t plain = code & ~kHold;
    if (plain == 0x0D) alt = 0x9010;
    else if ((plain & ~kShift) == 9) alt = (plain & kShift) ? 0x9024 : 0x9023;
    // Only the low 16 bits are translated and the modifiers stay in place: 0x20025 becomes
    // 0x29011.
    code = (code & ~0xFFFFu) | Translate(key);
  }
  KeyEvent e{code, alt, 0};
  NodeKeep hold(Window_Node(&w->Base));
  return Win_DispatchKey(&w->Base, event, &e) == ERR_NONE;
}

// The toolkit window a native handle belongs to: the handle itself or its
// nearest ancestor of the program's class.
NativeWindow* WindowOfHandle(PlatWindow* handle) {
  // Climbing the parents lets a native child control resolve to the window around it. A null
  // handle never enters the loop and gives nullptr.
  for (PlatWindow* h = handle; h; h = PlatWin_GetParent(h))
    if (NativeWindow* w = Win_FromHandle(h)) return Win_Native(Gadget_GetWindow(Window_Gadget(&w->Base)));
  return nullptr;
}

// Turns a mouse message into a PointerEvent relative to the gadget area. The caller passes the
// double-click bit in extra; button and modifier bits are added here from wParam.
void Pointer(NativeWindow* w, uint32_t event, uintptr_t wParam, intptr_t lParam, uint32_t extra) {
  Gadget* g = Window_Gadget(&w->Base);
  Point p{PlatLowWord(lParam), PlatHighWord(lParam)};
  uint32_t flags = extra;
  if (event == UIEV_WHEEL) {
    PlatRect frame{};
    int32_t cx = 0, cy = 0;
    (void)PlatWin_ClientToScreen(Win_Handle(w), &cx, &cy);
    (void)frame;
    // Wheel messages carry screen coordinates, unlike the other mouse messages, so the client
    // origin is subtracted: 300 on screen with the origin at 100 gives 200.
    p.x -= cx;
    p.y -= cy;
    // For the wheel, flags holds the step count instead of button bits, with the sign turned
    // round: a delta of 120 gives -1, 240 gives -2, and less than a full 120 gives 0.
    flags = static_cast<uint32_t>(static_cast<int32_t>(PlatHighWord(static_cast<intptr_t>(wParam))) / -120);
  } else {
    if (wParam & PLATMK_LBUTTON) flags |= 1;
    if (wParam & PLATMK_RBUTTON) flags |= 4;
    if (wParam & PLATMK_MBUTTON) flags |= 0x10;
    if (wParam & PLATMK_SHIFT) flags |= 0x10000;
    if (wParam & PLATMK_CONTROL) flags |= 0x20000;
  }
  // Gadget coordinates start below the bar, while the message counts from the top of the client
  // area.
  p.y -= Win_BarOffset(w);
  (void)g;
  PointerEvent e{p, flags};
  NodeKeep hold(Window_Node(&w->Base));
  (void)Win_DispatchPointer(&w->Base, event, &e);
  InputSeen(w);
}

// Reads the toolkit's own focus flag rather than asking the window manager. Presses, the wheel and
// the return of the hot keys all depend on it.
bool Active(NativeWindow* w) { return (Window_Gadget(&w->Base)->Flags & GADGET_FOCUSED) != 0; }

void OnSize(NativeWindow* w, bool sized) {
  PlatWindow* handle = Win_Handle(w);
  PlatRect c{};
  if (!PlatWin_GetClientRect(handle, &c)) return;
  const bool full = Window_IsFullScreen(Window_Gadget(&w->Base));
  // The bar takes its strip off the top of the gadget area: a client height of 320 with a bar of
  // 26 leaves 294. In full screen the gadgets get the whole client area.
  if (w->Bar && w->BarHeight > 0 && !full) {
    if (sized) (void)PlatWin_Move(w->Bar, 0, 0, c.Right, w->BarHeight, true);
    c.Top += w->BarHeight;
  }
  int32_t x = 0, y = 0;
  (void)PlatWin_ClientToScreen(handle, &x, &y);
  const UiRect r{c.Left + x, c.Top + y, c.Right + x, c.Bottom + y};
  Gadget* g = Window_Gadget(&w->Base);
  // The comparison must come before Gadget_SetRect, which gets the new rectangle. A plain move
  // leaves the size alone, so the shape is not rebuilt.
  const bool changed = Gadget_Width(g) != r.Right - r.Left || Gadget_Height(g) != r.Bottom - r.Top;
  (void)Gadget_SetRect(g, r);
  if (w->HasRegion && changed) Win_UpdateShape(&w->Base);
}

void OnCommand(NativeWindow* w, uintptr_t wParam) {
  const uint32_t id = static_cast<uint32_t>(wParam & 0xFFFF);
  Node* entry = nullptr;
  // Ids in this range are looked up in the popup the window has in use, the others in its own
  // menu. A found entry wins over the Cancel and OK meanings below.
  if (id >= 3000 && id <= 40119) {
    Node* popup = nullptr;
    (void)Node_GetValue(Window_Node(&w->Base), WINDOW_PARAM_MENU_IN_USE, TYPE_NODE, &popup, sizeof(popup));
    entry = Menu_FindById(popup, id);
  } else {
    entry = Menu_FindById(Win_GetMenu(w), id);
  }
  if (entry) {
    NodeKeep hold(entry);
    (void)Node_SendEvent(entry, BUTTON_PARAM_PUSH);
  } else if (id == PLATID_CANCEL) {
    (void)Node_SendEvent(Window_Node(&w->Base), WINDOW_PARAM_CANCEL);
  } else if (id == PLATID_OK) {
    (void)Node_SendEvent(Window_Node(&w->Base), WINDOW_PARAM_OK);
  }
}

// Hot keys come back on once no menu of the window is open.
void RestoreHotkeys(NativeWindow* w) {
  PlatWindow* handle = Win_Handle(w);
  if (Active(w) && w->HotkeysOn == 0) {
    bool menuOpen = false;
    PlatWindow* tops[64];
    // The reported count is capped at the array's size, so the loop stays inside tops.
    const size_t n = std::min<size_t>(PlatWin_GetTopLevels(tops, 64), 64);
    for (size_t i = 0; i < n; ++i) {
      char16_t cls[8] = {};
      PlatWin_GetClassName(tops[i], cls, 8);
      // A visible menu window counts only while MenuOpen is set. After PLATWM_CANCELMODE with no
      // menu opened, the hot keys therefore return on the first timer tick.
      if (PlatWin_IsVisible(tops[i]) && std::u16string(cls) == PLATMENU_CLASS && w->MenuOpen) menuOpen = true;
    }
    if (!menuOpen) Win_UpdateHotkeysNative(w, 1);
  }
  // HotkeysOn is read again because the call above may have changed it. While a menu is still open
  // neither condition holds, so the timer runs on and checks again.
  if (w->HotkeysOn > 0 || !Active(w)) {
    w->MenuOpen = 0;
    (void)PlatWin_KillTimer(handle, TIMER_HOTKEYS);
  }
}

void Link(PlatWindow* handle, Gadget* g) {
  const ShellEntries& shell = Win_Shell();
  if (shell.GetProp && shell.SetProp) (void)shell.SetProp(handle, u"gadget", g);
  else (void)PlatWin_SetUserData(handle, reinterpret_cast<intptr_t>(g));
}

}  // namespace

uint32_t Win_KeyCodeFromVirtualKey(uint32_t key, intptr_t lParam) {
  uint32_t code = key & 0xFFFF;
  if (PlatWin_GetKeyState(PLATVK_SHIFT) < 0) code |= kShift;
  if (PlatWin_GetKeyState(PLATVK_CONTROL) < 0) code |= kCtrl;
  if (PlatWin_GetKeyState(PLATVK_MENU) < 0) code |= kAlt;
  if (PlatWin_GetKeyState(PLATVK_LWIN) < 0 || PlatWin_GetKeyState(PLATVK_RWIN) < 0) code |= kWin;
  // The previous-state bit of lParam marks auto-repeat on a key-down, which becomes kHold.
  if (static_cast<uint32_t>(lParam) & PLATKEY_PREVIOUS_DOWN) code |= kHold;
  return code;
}

uint32_t Win_VirtualKeyFromKeyCode(uint32_t code) {
  // Modifiers are dropped before the search. Codes without a row or range, such as 0x9023 for Tab,
  // come back unchanged.
  code &= 0xFFFF;
  for (const KeyRow& r : kSingleRows)
    if (r.Code == code) return r.Key;
  if (code >= 0x9040 && code <= 0x904E) return 0xC1 + (code - 0x9040);
  if (code >= 0x9030 && code <= 0x903F) return 0x70 + (code - 0x9030);
  if (code >= 0x9060 && code <= 0x9069) return 0x60 + (code - 0x9060);
  return code;
}

bool Win_KeyMessage(const PlatMsg* msg) {
  if (!msg) return false;
  const uint32_t m = msg->Message;
  if (m != PLATWM_KEYDOWN && m != PLATWM_SYSKEYDOWN && m != PLATWM_KEYUP && m != PLATWM_SYSKEYUP &&
      m != PLATWM_CHAR && m != PLATWM_SYSCHAR)
    return false;
  NativeWindow* w = WindowOfHandle(msg->Window);
  if (!w) return false;
  const uint32_t key = static_cast<uint32_t>(msg->WParam);
  if (m == PLATWM_KEYDOWN || m == PLATWM_SYSKEYDOWN)
    return SendKeyEvent(w, UIEV_KEY_DOWN, Win_KeyCodeFromVirtualKey(key, msg->LParam));
  // A key-up message has its previous-state bit set as a rule, so lParam is replaced by 0 to keep
  // kHold off releases.
  if (m == PLATWM_KEYUP || m == PLATWM_SYSKEYUP) return SendKeyEvent(w, UIEV_KEY_UP, Win_KeyCodeFromVirtualKey(key, 0));
  return SendKeyEvent(w, UIEV_KEY_CHAR, Win_KeyCodeFromVirtualKey(key, 0));
}

ErrorCode Win_RunLoop(WindowBase* wb, WindowBase* owner) {
  const ErrorCode e = Win_Popup(wb, owner);
  // Only a window without an Owner runs a loop here; with one, the call returns as soon as the
  // popup is done.
  if (e != ERR_NONE || wb->Owner) return e;
  NodeKeep hold(Window_Node(wb));
  PlatMsg msg{};
  // PLATWM_DESTROY clears NativeHandle, which ends the loop. The hold above covers this read after
  // the native window is gone.
  while (wb->NativeHandle && PlatWin_IsWindow(static_cast<PlatWindow*>(wb->NativeHandle))) {
    if (!PlatMsg_Get(&msg)) break;
    // Keys are offered to the gadgets before translation, so a consumed key-down produces no char
    // message.
    if (Win_KeyMessage(&msg)) continue;
    (void)PlatMsg_Translate(&msg);
    (void)PlatMsg_Dispatch(&msg);
  }
  return ERR_NONE;
}

intptr_t Win_WindowProc(PlatWindow* handle, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Creation is handled before the lookup below because Link has not yet tied the handle to its
  // gadget.
  if (message == PLATWM_CREATE) {
    const auto* info = reinterpret_cast<const PlatCreateInfo*>(lParam);
    Gadget* g = info ? static_cast<Gadget*>(info->Param) : nullptr;
    NativeWindow* w = Win_Native(g);
    // Returning -1 makes the window manager abandon the creation.
    if (!w) return -1;
    Link(handle, g);
    // While Created is 0, move and size messages are ignored, so OnSize does not run on a
    // half-prepared window.
    w->Created = 0;
    w->Base.NativeHandle = handle;
    w->Activation = ShellActivation{12, {0, 0}};
    Win_UpdateSoftKeys(&w->Base, 0);
    w->Created = 1;
    if (w->Base.Title[0]) {
      (void)PlatWin_SetText(handle, w->Base.Title);
    } else {
      char16_t name[MAXPATH] = {};
      (void)Node_Get(&Node_Context(Gadget_Node(g))->Base.Base, CONTEXT_PROJ_NAME, name, sizeof(name));
      (void)PlatWin_SetText(handle, name);
    }
    PlatRect screen{};
    PlatShell_GetWorkArea(&screen);
    if (w->Bar && w->BarHeight > 0 && (w->Base.Owner || screen.Right > 240)) (void)PlatBar_AddAdornments(w->Bar, 0);
    Win_UpdateShape(&w->Base);
    return 0;
  }
  NativeWindow* w = Win_FromHandle(handle);
  if (!w) return PlatWin_DefProc(handle, message, wParam, lParam);
  NodeKeep hold(Window_Node(&w->Base));
  Gadget* g = Window_Gadget(&w->Base);
  switch (message) {
    case PLATWM_DESTROY:
      // Full screen is left first, while NativeHandle is still set. The fields are cleared after
      // their objects are destroyed, so no stale handle stays behind.
      if (Window_IsFullScreen(g)) (void)Win_SetFullScreen(&w->Base, false);
      if (w->Bar) (void)PlatWin_Destroy(w->Bar);
      w->Bar = nullptr;
      w->BarHeight = 0;
      if (w->NativeMenu) PlatMenu_Destroy(w->NativeMenu);
      w->NativeMenu = nullptr;
      w->HasRegion = 0;
      w->Base.NativeHandle = nullptr;
      w->Created = 0;
      return 0;
    case PLATWM_MOVE:
    case PLATWM_SIZE:
      if (w->Created) OnSize(w, message == PLATWM_SIZE);
      return 0;
    case PLATWM_ACTIVATE:
      if ((wParam & 0xFFFF) != PLATWA_INACTIVE) {
        // A disabled window does not take the activation: it returns before the shell and the
        // default procedure see the message.
        if (g->Flags & GADGET_DISABLED) {
          Win_BringToFrontNative(w, true);
          return 0;
        }
        Win_ShowTaskbar(w, (w->Base.Style & (WINDOW_STYLE_WINDOWED | WINDOW_STYLE_TASK_BAR)) != 0, 1);
      }
      if (Win_Shell().HandleActivate) (void)Win_Shell().HandleActivate(handle, wParam, lParam, &w->Activation, 0);
      if ((wParam & 0xFFFF) == PLATWA_INACTIVE) Win_SetActive(&w->Base, false);
      break;
    case PLATWM_SETFOCUS:
      if (!Active(w)) Win_SetActive(&w->Base, true);
      return 0;
    case PLATWM_KILLFOCUS: {
      // Focus moving to a native child resolves to this same window, which then stays active. A
      // null wParam resolves to no window and deactivates it.
      NativeWindow* to = WindowOfHandle(reinterpret_cast<PlatWindow*>(wParam));
      if (to != w) Win_SetActive(&w->Base, false);
      return 0;
    }
    case PLATWM_PAINT:
      Win_Paint(w);
      return 0;
    case PLATWM_CLOSE:
      Win_SetActive(&w->Base, false);
      g->Flags |= WINDOW_CLOSING;
      // The owner is enabled again before the default procedure destroys this window; otherwise
      // the window manager could not hand activation back to it.
      if (w->Base.Owner) (void)Gadget_SetDisabled(Window_Gadget(w->Base.Owner), false);
      (void)Gadget_SetSkip(g, true);
      break;
    case PLATWM_CANCELMODE:
      Win_CancelPointer(&w->Base);
      // Hot keys go off here, and the 200 ms timer lets RestoreHotkeys decide when they return.
      Win_UpdateHotkeysNative(w, 0);
      (void)PlatWin_SetTimer(handle, TIMER_HOTKEYS, 200);
      break;
    case PLATWM_SETCURSOR:
      // Outside the client area the default procedure picks the cursor. Returning 1 below stops it
      // from setting one.
      if ((lParam & 0xFFFF) == PLATHT_CLIENT) {
        int32_t x = 0, y = 0;
        PlatWin_GetCursorPos(&x, &y);
        (void)PlatWin_ScreenToClient(handle, &x, &y);
        PointerEvent e{{x, y - Win_BarOffset(w)}, 0};
        if (Win_DispatchPointer(&w->Base, UIEV_POINTER_HOVER, &e)) return 1;
      }
      break;
    case PLATWM_COMMAND:
      OnCommand(w, wParam);
      // After a command the hot keys are tried at once instead of waiting for the next tick.
      if (Active(w)) RestoreHotkeys(w);
      return 0;
    case PLATWM_TIMER:
      if (wParam == TIMER_TICKS) {
        if (NativeDesktop* d = DeskOf(w)) Desk_RunTicks(d);
      } else if (wParam == TIMER_HOTKEYS) {
        RestoreHotkeys(w);
      } else if (wParam < TIMER_VIDEO_COVER || wParam > TIMER_CARD) {
        (void)Timer_Expire(wParam);
      }
      return 0;
    case PLATWM_INITMENUPOPUP:
      // The popups are filled now, just before the system shows the menu.
      Win_FillMenuBarPopups(w);
      Win_UpdateHotkeysNative(w, 0);
      w->MenuOpen = 1;
      (void)PlatWin_SetTimer(handle, TIMER_HOTKEYS, 200);
      return 0;
    case PLATWM_MOUSEMOVE:
      Pointer(w, UIEV_POINTER_MOVE, wParam, lParam, 0);
      break;
    case PLATWM_LBUTTONDOWN:
    case PLATWM_RBUTTONDOWN:
    case PLATWM_MBUTTONDOWN:
    case PLATWM_LBUTTONDBLCLK:
    case PLATWM_RBUTTONDBLCLK:
    case PLATWM_MBUTTONDBLCLK: {
      // An inactive window drops presses, but releases and moves still go through.
      if (!Active(w)) return 0;
      // The double-click bit joins the button's own bit: a left double click with Shift held gives
      // 0x10003.
      uint32_t extra = 0;
      if (message == PLATWM_LBUTTONDBLCLK) extra = 2;
      else if (message == PLATWM_RBUTTONDBLCLK || message == PLATWM_MBUTTONDBLCLK) extra = 8;
      Pointer(w, UIEV_POINTER_DOWN, wParam, lParam, extra);
      return 0;
    }
    case PLATWM_LBUTTONUP:
    case PLATWM_RBUTTONUP:
    case PLATWM_MBUTTONUP:
      Pointer(w, UIEV_POINTER_UP, wParam, lParam, 0);
      return 0;
    case PLATWM_MOUSEWHEEL:
      if (Active(w)) Pointer(w, UIEV_WHEEL, wParam, lParam, 0);
      return 0;
    case PLATWM_HOTKEY: {
      const uint32_t key = static_cast<uint32_t>(PlatHighWord(lParam)) & 0xFFFF;
      const uint32_t modifiers = static_cast<uint32_t>(lParam) & 0xFFFF;
      const bool released = (modifiers & PLATMOD_KEYUP) != 0;
      if (released == (key == PLATVK_ESCAPE)) return 0;  // a release raises it, the back key on its press
      // The modifiers come from the message itself, not from the current key state as in
      // Win_KeyCodeFromVirtualKey.
      uint32_t code = key;
      if (modifiers & PLATMOD_ALT) code |= kAlt;
      if (modifiers & PLATMOD_CONTROL) code |= kCtrl;
      if (modifiers & PLATMOD_SHIFT) code |= kShift;
      if (modifiers & PLATMOD_WIN) code |= kWin;
      (void)SendKeyEvent(w, UIEV_HOTKEY, code);
      return 0;
    }
    case MSG_LAYOUT_FRAME:
      if (!(w->Base.Style & (WINDOW_STYLE_WINDOWED | WINDOW_STYLE_TASK_BAR))) Win_ShowTaskbar(w, false, 1);
      return 0;
    case MSG_BRING_TO_FRONT:
      (void)PlatWin_SetActive(handle);
      return 0;
    default:
      break;
  }
  // Cases that break end up here. The message is repacked so that key messages dispatched by
  // another loop take the same path as in Win_RunLoop; what is not consumed gets default handling.
  PlatMsg key{};
  key.Window = handle;
  key.Message = message;
  key.WParam = wParam;
  key.LParam = lParam;
  if (Win_KeyMessage(&key)) return 0;
  return PlatWin_DefProc(handle, message, wParam, lParam);
}
