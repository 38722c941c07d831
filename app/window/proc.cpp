// The window procedure of toolkit windows and the run loop: the window
// manager's messages become the toolkit's events (creation and placement,
// activation and focus, painting, keys through the key table, the pointer,
// commands of native menus, timers and the tick list, hot keys).
#include <algorithm>
#include <cstring>
#include <string>

#include "app/window/native_ui.h"
#include "app/startup/remote_bridge.h"
#include "app/startup/wmp_plugin_host.h"
#include "engine/player/player.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/context/power.h"
#include "framework/object/context.h"
#include "framework/object/node.h"
#include "framework/runtime/memory.h"
#include "framework/runtime/thread.h"
#include "platform/gui/gdi.h"
#include "platform/os/instance.h"
#include "platform/os/log.h"
#include "platform/gui/screen.h"
#include "platform/os/text.h"
#include "ui/menu/entry.h"

namespace {

// KeyCode modifier bits.
constexpr int32_t kDisplayOff = 4;  // Power_GetDisplayState
constexpr uintptr_t kSipInfoChanged = 0x3002;  // SPI_SETSIPINFO
// Modifier bits lie above the low 16 bits, so masking with 0xFFFF gives the bare key. Ctrl+S, for
// example, is 0x20053.
constexpr uint32_t kShift = 0x10000, kCtrl = 0x20000, kAlt = 0x40000, kWin = 0x80000, kHold = 0x100000;

// The key table: virtual key -> KeyCode, searched in order.
struct KeyRow {
  uint16_t Key, Code;
};
// The order matters for the way back: 0x5B and 0x5C share the code 0x9053, and
// Win_VirtualKeyFromKeyCode returns the first row that matches, 0x5B.
constexpr KeyRow kSingleRows[] = {
    {0xB0, 0x9003}, {0xB1, 0x9002}, {0xB2, 0x9000}, {0xB3, 0x9001}, {0x25, 0x9011}, {0x27, 0x9012},
    {0x26, 0x9013}, {0x28, 0x9014}, {0x0D, 0x9020}, {0x1B, 0x9022}, {0x20, 0x9021}, {0x2E, 0x9025},
    {0x08, 0x9026}, {0x11, 0x9051}, {0x10, 0x9050}, {0x12, 0x9052}, {0x5B, 0x9053}, {0x5C, 0x9053},
};

// The code of a virtual key (the key itself when no row has it).
uint32_t Translate(uint32_t key) {
  for (const KeyRow& r : kSingleRows)
    if (r.Key == key) return r.Code;
  // The three ranges keep their order, so only the base moves: 0xC3 becomes 0x9042, 0x74 becomes
  // 0x9034 and 0x65 becomes 0x9065.
  if (key >= 0xC1 && key <= 0xCF) return 0x9040 + (key - 0xC1);
  if (key >= 0x70 && key <= 0x7F) return 0x9030 + (key - 0x70);
  if (key >= 0x60 && key <= 0x69) return 0x9060 + (key - 0x60);
  return key;
}

// Can be NULL, so callers test the result before they use the desktop.
NativeDesktop* DeskOf(NativeWindow* w) { return Desk_Native(Window_Node(&w->Base)); }

void InputSeen(NativeWindow* w) {
  if (NativeDesktop* d = DeskOf(w)) Desk_InputSeen(d);
}

// Sends a key event into the window's gadgets; true when consumed.
bool SendKeyEvent(NativeWindow* w, uint32_t event, uint32_t code) {
  InputSeen(w);
  const uint32_t key = code & 0xFFFF;
  // The Win bit is flipped, not set, for these keys: 0x800C1 becomes 0xC1, and 0xC1 without the
  // bit becomes 0x800C1. Translate works from the key saved above, so the flip touches only the
  // modifier part.
  if (key >= 0xC1 && key <= 0xCF) code ^= kWin;
  uint32_t alt = 0;
  // A character event carries a character, not a virtual key, and must skip the table: 0x25 is a
  // percent sign as a character but the left arrow as a key.
  if (event != UIEV_KEY_CHAR) {
    // The hold bit is left out of this test so that a repeating Enter or Tab keeps its second
    // code. Enter has one only without modifiers. Tab also has one with Shift: 0x10009 gives alt
    // 0x9024, while the code itself stays 0x10009 because no row or range covers 9.
    const uint32_t plain = code & ~kHold;
    if (plain == 0x0D) alt = 0x9010;
    else if ((plain & ~kShift) == 9) alt = (plain & kShift) ? 0x9024 : 0x9023;
    code = (code & ~0xFFFFu) | Translate(key);
  }
  KeyEvent e{code, alt, 0};
  NodeHold hold(Window_Node(&w->Base));
  return Win_DispatchKey(&w->Base, event, &e) == ERR_NONE;
}

// The toolkit window a native handle belongs to: the handle itself or its
// nearest ancestor of the program's class.
NativeWindow* WindowOfHandle(PlatWindow* handle) {
  // A native child control has no toolkit window of its own in this lookup, so the walk climbs to
  // the first handle that has one and then takes the window that gadget belongs to. This is how
  // keys typed into an edit control reach the right window.
  for (PlatWindow* h = handle; h; h = PlatWin_GetParent(h))
    if (NativeWindow* w = Win_FromHandle(h)) return Win_Native(Gadget_GetWindow(Window_Gadget(&w->Base)));
  return nullptr;
}

Context* ContextOf(NativeWindow* w) { return Node_Context(Window_Node(&w->Base)); }

// A key release keeps a display that was switched off off.
void KeepDisplayOff(NativeWindow* w) {
  if (Power_GetDisplayState() == kDisplayOff) (void)Power_SetDisplay(ContextOf(w), false, true);
}

// Turns a mouse message into a PointerEvent in the coordinates of the gadget area. The extra
// argument carries bits that wParam lacks, such as the double-click marks; for the wheel it is
// replaced by the number of steps.
void Pointer(NativeWindow* w, uint32_t event, uintptr_t wParam, intptr_t lParam, uint32_t extra) {
  Gadget* g = Window_Gadget(&w->Base);
  Point p{PlatLowWord(lParam), PlatHighWord(lParam)};
  uint32_t flags = extra;
  if (event == UIEV_WHEEL) {
    PlatRect frame{};
    int32_t cx = 0, cy = 0;
    (void)PlatWin_ClientToScreen(Win_Handle(w), &cx, &cy);
    (void)frame;
    // Wheel messages give the position in screen coordinates, unlike the other mouse messages, so
    // the client area's origin is subtracted to bring them in line.
    p.x -= cx;
    p.y -= cy;
    // The high word of wParam holds the wheel delta, 120 to a notch. One notch of 120 gives -1,
    // stored unsigned in the flags, and a delta of 60 is cut to 0 by the integer division.
    flags = static_cast<uint32_t>(static_cast<int32_t>(PlatHighWord(static_cast<intptr_t>(wParam))) / -120);
  } else {
    // These are the buttons still held, so a release event no longer includes the button that went
    // up. The Shift and Ctrl bits have the same values as in key codes.
    if (wParam & PLATMK_LBUTTON) flags |= 1;
    if (wParam & PLATMK_RBUTTON) flags |= 4;
    if (wParam & PLATMK_MBUTTON) flags |= 0x10;
    if (wParam & PLATMK_SHIFT) flags |= 0x10000;
    if (wParam & PLATMK_CONTROL) flags |= 0x20000;
  }
  // Gadget coordinates start below the command bar: with an offset of 26, a click at y 30 arrives
  // as y 4.
  p.y -= Win_BarOffset(w);
  (void)g;
  PointerEvent e{p, flags};
  NodeHold hold(Window_Node(&w->Base));
  (void)Win_DispatchPointer(&w->Base, event, &e);
  InputSeen(w);
}

bool Active(NativeWindow* w) { return (Window_Gadget(&w->Base)->Flags & GADGET_FOCUSED) != 0; }

bool IsAppWindow(NativeWindow* w) {
  NativeDesktop* d = DeskOf(w);
  return d && d->Base.App == Window_Node(&w->Base);
}

// On a desktop the player window's title names the item playing ("Title -
// Velmora"), or the program alone; the desktop's window shows it in its
// title bar. A handheld's shell keeps the program's name.
int ShowPlayingTitle(void* data) {
  auto* w = static_cast<NativeWindow*>(data);
  PlatWindow* handle = Win_Handle(w);
  Node* player = Win_Player(w);
  const DeviceFacts* facts = Device_Of(Window_Node(&w->Base));
  if (!handle || !player || !facts || !(facts->UiCaps & DEVICE_CAP_DESKTOP)) return 0;
  char16_t name[MAXPATH] = {}, item[MAXPATH] = {};
  (void)Node_Get(&ContextOf(w)->Base.Base, CONTEXT_PROJ_NAME, name, sizeof(name));
  // A failed read counts as no item, which leaves the program's name alone as the title.
  if (Node_GetString(player, PLAYER_AUTO_TITLE, item, MAXPATH) != ERR_NONE) item[0] = 0;
  // With nothing loaded the display title is the program's name itself.
  const bool named = item[0] && std::u16string(item) != name;
  const std::u16string title = named ? std::u16string(item) + u" - " + name : std::u16string(name);
  (void)PlatWin_SetText(handle, title.c_str());
  PlatScreen_SetTitle(title.c_str());
  return 0;
}

// The enumeration step of the owned-window walk: a top-level window owned
// by the current target becomes the new target (answers 0 to stop).
int App_FindOwnedWindow(PlatWindow* window, PlatWindow** target) {
  if (PlatWin_GetOwner(window) != *target) return 1;
  *target = window;
  return 0;
}

// From a disabled window to the owned window that has the input.
PlatWindow* InputTarget(PlatWindow* handle) {
  // Each round moves one step down a chain of modal windows: a disabled main window leads to its
  // dialog, and a dialog that is itself disabled leads to the one it opened. The limit of 32 ends
  // the walk in any case.
  PlatWindow* target = handle;
  for (int depth = 0; depth < 32 && !PlatWin_IsEnabled(target); ++depth) {
    PlatWindow* tops[128];
    // The count is capped at the array's length, so a larger count of windows cannot lead the loop
    // past the end.
    const size_t n = std::min<size_t>(PlatWin_GetTopLevels(tops, 128), 128);
    PlatWindow* before = target;
    for (size_t i = 0; i < n && App_FindOwnedWindow(tops[i], &target); ++i) {
    }
    // No listed window is owned by this one, so another round would find the same; the disabled
    // window itself is the answer.
    if (target == before) break;
  }
  return target;
}

// A visible window that this window owns (a popup menu, a dialog), or NULL.
PlatWindow* FindOpenPopup(NativeWindow* w) {
  PlatWindow* handle = Win_Handle(w);
  PlatWindow* tops[128];
  const size_t n = std::min<size_t>(PlatWin_GetTopLevels(tops, 128), 128);
  for (size_t i = 0; i < n; ++i)
    if (PlatWin_GetOwner(tops[i]) == handle && PlatWin_IsVisible(tops[i])) return tops[i];
  return nullptr;
}

// Whether the window or one of its parents or owners is of the program's class.
bool OfProgram(PlatWindow* h) {
  // The parent is tried before the owner, so a control leads to its dialog and the dialog to the
  // window that owns it. A null handle answers false, which OnActivate takes as a switch to
  // another program.
  for (int depth = 0; h && depth < 64; ++depth) {
    char16_t cls[40] = {};
    int order = 1;
    if (PlatWin_GetClassName(h, cls, 40) &&
        PlatText_Compare(cls, std::char_traits<char16_t>::length(cls), Win_ClassName(),
                         std::char_traits<char16_t>::length(Win_ClassName()), true, &order) &&
        order == 0)
      return true;
    PlatWindow* up = PlatWin_GetParent(h);
    h = up ? up : PlatWin_GetOwner(h);
  }
  return false;
}

// Handles both directions of an activation change: taskbar and shell first, then the player's
// state, the thread's priority and, when the other side is foreign, the application window. lParam
// is the window on the other side of the switch.
void OnActivate(NativeWindow* w, uintptr_t wParam, intptr_t lParam) {
  const bool activating = (wParam & 0xFFFF) != PLATWA_INACTIVE;
  PlatWindow* handle = Win_Handle(w);
  Gadget* g = Window_Gadget(&w->Base);
  if (activating) {
    // A window with neither style asks for the taskbar to be hidden while it is active.
    Win_ShowTaskbar(w, (w->Base.Style & (WINDOW_STYLE_WINDOWED | WINDOW_STYLE_TASK_BAR)) != 0, 1);
  } else if (PlatWindow* popup = FindOpenPopup(w)) {
    (void)PlatWin_Send(popup, PLATWM_CANCELMODE, 0, 0);
  }
  if (Win_Shell().HandleActivate) (void)Win_Shell().HandleActivate(handle, wParam, lParam, &w->Activation, 0);
  if (Node* player = Win_Player(w)) {
    (void)Node_SetBool(player, PLAYER_FOREGROUND, activating);
    // Losing the activation takes the player out of full screen, so that its picture does not stay
    // over the window coming forward.
    if (!activating) {
      (void)Node_SetBool(player, PLAYER_FULLSCREEN, false);
      (void)Power_SetDisplay(ContextOf(w), true, false);
    }
  }
  // Only a window without an owner sets the priority. Moving between it and its dialogs would
  // otherwise be decided by whichever window handled its message last.
  if (!w->Base.Owner) Thread_SetPriority(Thread_Current(), activating ? UI_ACTIVE_PRIORITY : 0);
  // A switch to or from another program.
  if (!OfProgram(reinterpret_cast<PlatWindow*>(lParam))) {
    NativeDesktop* d = DeskOf(w);
    Gadget* app = d ? Gadget_From(d->Base.App) : nullptr;
    NativeWindow* appWindow = app ? Win_Native(app) : nullptr;
    // The application window can differ from w, for instance when a dialog loses the activation.
    // It is left alone when it has no native handle or is already closing.
    if (appWindow && Win_Handle(appWindow) && !Window_IsClosing(app)) {
      if (Node* player = Win_Player(appWindow)) (void)Node_SetBool(player, PLAYER_BACKGROUND, !activating);
      if (!activating) {
        Win_UpdateHotkeysNative(appWindow, -1);
        Win_ShowTaskbar(appWindow, true, 1);
      }
    }
  }
  // Only the loss is recorded here; the active state is set when PLATWM_SETFOCUS arrives.
  if (!activating) Win_SetActive(&w->Base, false);
  (void)g;
}

}  // namespace

// Accepts a block only when Data is 0, the size is even, not zero and within maxBytes, and the
// last character is a terminator. On failure *out is left untouched, so callers must check the
// result first.
bool Win_CopyDataText(intptr_t lParam, uint32_t maxBytes, std::u16string* out) {
  const auto* copy = reinterpret_cast<const PlatCopyData*>(lParam);
  if (!copy || copy->Data != 0 || copy->Size == 0 || (copy->Size & 1) || !copy->Bytes || copy->Size > maxBytes)
    return false;
  std::u16string text(copy->Size / 2, u'\0');
  // The bytes are copied into a string first because the sender's block need not be aligned for
  // char16_t.
  std::memcpy(text.data(), copy->Bytes, copy->Size);
  // Six bytes holding "ab" and a zero give a text of two characters; the same size without the
  // closing zero is refused.
  if (text.back() != 0) return false;
  text.pop_back();
  *out = std::move(text);
  return true;
}

namespace {

// WM_COPYDATA: the command line of another start of the program.
intptr_t OnCopyData(NativeWindow* w, intptr_t lParam) {
  std::u16string text;
  if (!Win_CopyDataText(lParam, PLATHANDOVER_MAX_DATA, &text)) return 0;
  NativeDesktop* d = DeskOf(w);
  // The text is a local that ends with this function, so a handler that needs the command line
  // later must copy it. The answer is 1 for every well-formed text, even when there is no
  // application window to receive it.
  if (Gadget* app = d ? Gadget_From(d->Base.App) : nullptr) {
    NodeHold hold(Gadget_Node(app));
    (void)Gadget_HandleEvent(app, UIEV_COMMAND_LINE, reinterpret_cast<intptr_t>(text.c_str()), nullptr);
  }
  return 1;
}

// The shell's card notification; a removal is reported only when the card
// stays away for CARD_REMOVAL_DELAY_MS.
void OnCard(NativeWindow* w, const PostedItem& item) {
  PlatWindow* handle = Win_Handle(w);
  if (item.Event == SHCNE_MEDIAREMOVED || item.Event == SHCNE_DRIVEREMOVED) {
    // A second removal replaces the path of the first and starts the delay again, so at most one
    // removal is waiting. PendingCardPath being set is what marks that state.
    delete[] w->PendingCardPath;
    w->PendingCardPath = new char16_t[item.Text.size() + 1];
    std::memcpy(w->PendingCardPath, item.Text.c_str(), (item.Text.size() + 1) * sizeof(char16_t));
    (void)PlatWin_SetTimer(handle, TIMER_CARD, CARD_REMOVAL_DELAY_MS);
  } else if (item.Event == SHCNE_MEDIAINSERTED || item.Event == SHCNE_DRIVEADD) {
    (void)PlatWin_KillTimer(handle, TIMER_CARD);
    // The card came back before the delay ran out, so the removal and this insertion cancel out
    // and neither is reported.
    if (w->PendingCardPath) {
      delete[] w->PendingCardPath;
      w->PendingCardPath = nullptr;
    } else {
      Win_ReportCard(w, item.Text.c_str(), 0);
    }
  }
}

void OnCardTimer(NativeWindow* w) {
  (void)PlatWin_KillTimer(Win_Handle(w), TIMER_CARD);
  char16_t* path = w->PendingCardPath;
  // The field is cleared before the report. If reporting led to another card message, OnCard would
  // otherwise free the path that is still being read here.
  w->PendingCardPath = nullptr;
  if (path) Win_ReportCard(w, path, 1);
  delete[] path;
}

// Posts of other threads: the record behind the token.
void OnPosted(NativeWindow* w, uint32_t message, uintptr_t wParam, intptr_t token) {
  PostedItem item{};
  // An error text must also carry its tag in wParam; without it the token is not even looked up.
  if (message == MSG_ERROR_TEXT && wParam != FOURCC("ERR_")) return;
  // The message and the window must match the token as well, so a number that was never posted for
  // them yields no record and is ignored.
  if (!Win_TakePost(token, message, Win_Handle(w), &item)) return;
  if (message == MSG_NODE_NOTIFY) {
    if (item.Subject) Node_DeliverPosted(item.Subject, item.Id);
  } else if (message == MSG_ERROR_TEXT) {
    Win_ShowError(ContextOf(w), w, item.Text.c_str());
  } else {
    OnCard(w, item);
  }
}

// Recomputes the gadget's rectangle in screen coordinates, which is why a plain move needs it too.
// With a client area of 240 by 294 at screen position (0, 26) and a bar of 26, the gadget gets (0,
// 52) to (240, 320).
void OnSize(NativeWindow* w, bool sized) {
  PlatWindow* handle = Win_Handle(w);
  PlatRect c{};
  if (!PlatWin_GetClientRect(handle, &c)) return;
  const bool full = Window_IsFullScreen(Window_Gadget(&w->Base));
  if (w->Bar && w->BarHeight > 0 && !full) {
    // Only a size change can alter the bar's width; on a move the bar travels with its parent.
    if (sized) (void)PlatWin_Move(w->Bar, 0, 0, c.Right, w->BarHeight, true);
    c.Top += w->BarHeight;
  }
  int32_t x = 0, y = 0;
  (void)PlatWin_ClientToScreen(handle, &x, &y);
  const UiRect r{c.Left + x, c.Top + y, c.Right + x, c.Bottom + y};
  Gadget* g = Window_Gadget(&w->Base);
  // Compared before Gadget_SetRect, which would make both sides equal. The shape depends on the
  // size, so a move does not rebuild it.
  const bool changed = Gadget_Width(g) != r.Right - r.Left || Gadget_Height(g) != r.Bottom - r.Top;
  (void)Gadget_SetRect(g, r);
  if (w->HasRegion && changed) Win_UpdateShape(&w->Base);
}

// An edit control's background under a Style without BackColor.
constexpr uint32_t kEditBackground = 0x00FFFFFF;

// The gadget inside g whose own native window is control (param 0xad).
Gadget* ControlGadget(Gadget* g, PlatWindow* control) {
  // Depth first: each child is tested before its own children, and g itself is not tested.
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) {
    void* own = nullptr;
    if (Node_Get(Gadget_Node(c), GADGET_PARAM_NATIVE_WINDOW, &own, sizeof(own)) == ERR_NONE && own == control) return c;
    if (Gadget* inner = ControlGadget(c, control)) return inner;
  }
  return nullptr;
}

// The low word of wParam is the id and the high word the notification code, with the control's
// handle in lParam. Notifications go to the control's gadget; the rest are looked up as menu
// entries, and only an id without an entry can mean OK or Cancel.
void OnCommand(NativeWindow* w, uintptr_t wParam, intptr_t lParam) {
  const uint32_t id = static_cast<uint32_t>(wParam & 0xFFFF);
  const uint32_t notification = static_cast<uint32_t>(wParam >> 16) & 0xFFFF;
  auto* control = reinterpret_cast<PlatWindow*>(lParam);
  // Codes 0 and 1 are those of menus and accelerators, so only higher ones from a direct child
  // count as control notifications. The return below applies even when no gadget is found, so a
  // control's id is never mistaken for a menu entry.
  if (notification > 1 && control && PlatWin_GetParent(control) == Win_Handle(w)) {
    if (Gadget* cg = ControlGadget(Window_Gadget(&w->Base), control)) {
      NodeHold hold(Gadget_Node(cg));
      (void)Gadget_HandleEvent(cg, UIEV_CONTROL_NOTIFY, static_cast<intptr_t>(notification), nullptr);
    }
    return;
  }
  Node* entry = nullptr;
  // This id range belongs to the popup menu in use, and every other id to the window's own menu.
  // If no popup can be read, popup stays NULL.
  if (id >= 3000 && id <= 40119) {
    Node* popup = nullptr;
    (void)Node_GetValue(Window_Node(&w->Base), WINDOW_PARAM_MENU_IN_USE, TYPE_NODE, &popup, sizeof(popup));
    entry = Menu_FindById(popup, id);
  } else {
    entry = Menu_FindById(Win_GetMenu(w), id);
  }
  if (entry) {
    // The entry is held because its action can change or replace the menu it belongs to.
    NodeHold hold(entry);
    (void)Node_SendEvent(entry, BUTTON_PARAM_PUSH);
  } else if (id == PLATID_CANCEL) {
    (void)Node_SendEvent(Window_Node(&w->Base), WINDOW_PARAM_CANCEL);
  } else if (id == PLATID_OK) {
    (void)Node_SendEvent(Window_Node(&w->Base), WINDOW_PARAM_OK);
  }
}

// Hot keys come back on once no menu of the window is open.
void RestoreHotkeys(NativeWindow* w) {
  // Called after a menu command and from TIMER_HOTKEYS every 200 ms, because the closing of a menu
  // is found by looking, not by a message.
  PlatWindow* handle = Win_Handle(w);
  if (Active(w) && w->HotkeysOn == 0) {
    bool menuOpen = false;
    PlatWindow* tops[64];
    const size_t n = std::min<size_t>(PlatWin_GetTopLevels(tops, 64), 64);
    for (size_t i = 0; i < n; ++i) {
      char16_t cls[8] = {};
      PlatWin_GetClassName(tops[i], cls, 8);
      // A visible native menu counts only while MenuOpen is set, since the list of top-level
      // windows can include menus of other programs.
      if (PlatWin_IsVisible(tops[i]) && std::u16string(cls) == PLATMENU_CLASS && w->MenuOpen) menuOpen = true;
    }
    if (!menuOpen && !FindOpenPopup(w)) Win_UpdateHotkeysNative(w, 1);
  }
  // The timer stops once the hot keys are on or the window is no longer active. Otherwise it keeps
  // running and the next tick tries again.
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

// The video may show in the active window, or in an inactive one when the player is set to show in
// the back. Without a player the answer is 0.
int Win_VideoMayShow(NativeWindow* w) {
  Node* player = Win_Player(w);
  if (!player) return 0;
  if (Active(w)) return 1;
  return Node_GetBool(player, PLAYER_SHOW_IN_BACK) ? 1 : 0;
}

// Returns the state that holds afterwards, which can differ from the request: asking to show the
// video while another window covers it returns 1 and changes nothing. Without a player the request
// itself is returned.
int Win_SetVideoHidden(NativeWindow* w, int hidden) {
  Node* player = Win_Player(w);
  if (!player) return hidden;
  const int current = Node_GetBool(player, PLAYER_CLIPPING) ? 1 : 0;
  // This early return leaves TIMER_VIDEO_COVER as it is, so callers that need the timer on or off
  // set that themselves.
  if (current == hidden) return current;
  PlatWindow* handle = Win_Handle(w);
  if (!hidden && !Window_IsFullScreen(Window_Gadget(&w->Base))) {
    // Another window over the video's area keeps it hidden.
    PlayerVideoArea area{};
    reinterpret_cast<const PlayerVmt*>(player->Vmt)->GetVideoArea(player, &area);
    const PlatRect video{area.Viewport.x, area.Viewport.y, area.Viewport.x + area.Viewport.Width,
                         area.Viewport.y + area.Viewport.Height};
    // An empty picture area cannot be covered, so the search is skipped.
    if (video.Right > video.Left && video.Bottom > video.Top) {
      PlatWindow* tops[128];
      const size_t n = std::min<size_t>(PlatWin_GetTopLevels(tops, 128), 128);
      for (size_t i = 0; i < n; ++i) {
        PlatRect r{};
        if (tops[i] == handle || !PlatWin_IsVisible(tops[i]) || !PlatWin_GetRect(tops[i], &r)) continue;
        // Rectangles that only touch do not overlap: a window ending at x 100 leaves a video
        // starting at x 100 free.
        if (r.Left < video.Right && video.Left < r.Right && r.Top < video.Bottom && video.Top < r.Bottom) return 1;
      }
    }
  }
  (void)Node_SetBool(player, PLAYER_CLIPPING, hidden != 0);
  // While the window may show video, a hidden picture is retried every 200 ms; the first
  // successful attempt to show it comes back here and stops the timer.
  if (hidden && Win_VideoMayShow(w)) (void)PlatWin_SetTimer(handle, TIMER_VIDEO_COVER, 200);
  else (void)PlatWin_KillTimer(handle, TIMER_VIDEO_COVER);
  return hidden;
}

// Reads the modifiers from the current key state, so it must run while the key message is being
// handled. The hold bit comes from lParam's previous-state bit, and a caller that passes 0 never
// gets it.
uint32_t Win_KeyCodeFromVirtualKey(uint32_t key, intptr_t lParam) {
  uint32_t code = key & 0xFFFF;
  if (PlatWin_GetKeyState(PLATVK_SHIFT) < 0) code |= kShift;
  if (PlatWin_GetKeyState(PLATVK_CONTROL) < 0) code |= kCtrl;
  if (PlatWin_GetKeyState(PLATVK_MENU) < 0) code |= kAlt;
  if (PlatWin_GetKeyState(PLATVK_LWIN) < 0 || PlatWin_GetKeyState(PLATVK_RWIN) < 0) code |= kWin;
  if (static_cast<uint32_t>(lParam) & PLATKEY_PREVIOUS_DOWN) code |= kHold;
  return code;
}

// The reverse of Translate. Modifiers are dropped, and a code outside the table and the ranges
// comes back unchanged.
uint32_t Win_VirtualKeyFromKeyCode(uint32_t code) {
  code &= 0xFFFF;
  for (const KeyRow& r : kSingleRows)
    if (r.Code == code) return r.Key;
  if (code >= 0x9040 && code <= 0x904E) return 0xC1 + (code - 0x9040);
  if (code >= 0x9030 && code <= 0x903F) return 0x70 + (code - 0x9030);
  if (code >= 0x9060 && code <= 0x9069) return 0x60 + (code - 0x9060);
  return code;
}

void Win_ForwardSoftKey(NativeWindow* w, uint32_t message, uint32_t key, intptr_t lParam) {
  // The soft keys of a soft-key bar (no command bar).
  if (key != PLATVK_F1 && key != PLATVK_F2) return;
  // A bar with zero height is how a soft-key bar is told from a command bar.
  if (!w->Bar || w->BarHeight != 0 || message != PLATWM_KEYDOWN) return;
  // Repeats of a held key are dropped, so one press posts exactly one pair.
  if (static_cast<uint32_t>(lParam) & PLATKEY_PREVIOUS_DOWN) return;
  // A hot-key message has the key in the high word of lParam and the modifiers in the low word:
  // F1, 0x70, becomes 0x700000. The second post adds the key-up bit, so the bar sees a complete
  // press and release.
  const intptr_t at = static_cast<intptr_t>(key) << 16;
  (void)PlatMsg_Post(w->Bar, PLATWM_HOTKEY, 0, at);
  (void)PlatMsg_Post(w->Bar, PLATWM_HOTKEY, 0, at + PLATMOD_KEYUP);
}

// True means a gadget consumed the key and the message needs no further handling. Other messages,
// and windows that are not the toolkit's, return false.
bool Win_KeyMessage(const PlatMsg* msg) {
  if (!msg) return false;
  const uint32_t m = msg->Message;
  if (m != PLATWM_KEYDOWN && m != PLATWM_SYSKEYDOWN && m != PLATWM_KEYUP && m != PLATWM_SYSKEYUP &&
      m != PLATWM_CHAR && m != PLATWM_SYSCHAR)
    return false;
  NativeWindow* w = WindowOfHandle(msg->Window);
  if (!w) return false;
  const uint32_t key = static_cast<uint32_t>(msg->WParam);
  if (m == PLATWM_KEYDOWN || m == PLATWM_SYSKEYDOWN) {
    if (SendKeyEvent(w, UIEV_KEY_DOWN, Win_KeyCodeFromVirtualKey(key, msg->LParam))) return true;
    // An unconsumed press can still serve the soft-key bar, but false is returned either way so
    // that normal handling goes on.
    if (m == PLATWM_KEYDOWN && w->AllKeys) Win_ForwardSoftKey(w, m, key, msg->LParam);
    return false;
  }
  if (m == PLATWM_KEYUP || m == PLATWM_SYSKEYUP) {
    KeepDisplayOff(w);
    // lParam is replaced by 0 because a key-up always has the previous-state bit set and would
    // look like a held key.
    return SendKeyEvent(w, UIEV_KEY_UP, Win_KeyCodeFromVirtualKey(key, 0));
  }
  return SendKeyEvent(w, UIEV_KEY_CHAR, Win_KeyCodeFromVirtualKey(key, 0));
}

// Opens the window and, only if it has no owner, runs messages until it is gone. A window with an
// owner returns at once and is served by the loop already running.
ErrorCode Win_RunLoop(WindowBase* wb, WindowBase* owner) {
  const ErrorCode e = Win_Popup(wb, owner);
  if (e != ERR_NONE || wb->Owner) return e;
  NodeHold hold(Window_Node(wb));
  PlatMsg msg{};
  // PLATWM_DESTROY clears NativeHandle, which ends the loop without a quit message; the hold keeps
  // wb readable for this test.
  while (wb->NativeHandle && PlatWin_IsWindow(static_cast<PlatWindow*>(wb->NativeHandle))) {
    if (!PlatMsg_Get(&msg)) break;
    if (msg.Message == PLATWM_HIBERNATE && Mem_FreePhysical() < HIBERNATE_FREE_BYTES) (void)Reclaim_Run(Window_Node(wb));
    // A consumed key press is not translated, so no character message follows it.
    if (Win_KeyMessage(&msg)) continue;
    (void)PlatMsg_Translate(&msg);
    (void)PlatMsg_Dispatch(&msg);
  }
  return ERR_NONE;
}

// After creation, a case that returns has finished the message, while one that breaks lets it go
// on to the key handling and the default procedure at the end. Turning a break into a return
// therefore also takes away the system's own handling.
intptr_t Win_WindowProc(PlatWindow* handle, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == PLATWM_CREATE) {
    const auto* info = reinterpret_cast<const PlatCreateInfo*>(lParam);
    Gadget* g = info ? static_cast<Gadget*>(info->Param) : nullptr;
    NativeWindow* w = Win_Native(g);
    // An answer of -1 makes the system give up creating the window.
    if (!w) return -1;
    Link(handle, g);
    // Move and size messages can arrive while the bar is being set up. Created stays 0 until then,
    // so they do not run OnSize on a half-built window.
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
    if (IsAppWindow(w)) {
      // Posts of other threads come here; other starts of the program find it.
      Context* context = ContextOf(w);
      Win_SetPostTarget(handle);
      Context_SetAppWindow(context, Window_Node(&w->Base));
      if (!w->Base.Owner) {
        char16_t title[MAXPATH] = {};
        (void)PlatWin_GetText(handle, title, MAXPATH);
        // Published after the title is set, because the title is part of the entry. A failure is
        // only logged, and the window works without it.
        if (!PlatWinDir_Publish(kAppProductName, handle, Win_ClassName(), title, MSG_BRING_TO_FRONT))
          Plat_Log("other starts of the program cannot reach this window");
        // The listener is called once right away, so the title is correct before the item next
        // changes. It keeps w as its data and must be removed in PLATWM_DESTROY.
        if (Node* player = Win_Player(w)) Node_AddListenerAndCall(player, PLAYER_AUTO_TITLE, ShowPlayingTitle, w);
      }
    }
    return 0;
  }
  NativeWindow* w = Win_FromHandle(handle);
  if (!w) return PlatWin_DefProc(handle, message, wParam, lParam);
  // Handlers below can close the window, yet w and g are still used after they return.
  NodeHold hold(Window_Node(&w->Base));
  Gadget* g = Window_Gadget(&w->Base);
  switch (message) {
    case PLATWM_DESTROY:
      PlatWinDir_Withdraw(handle);  // copies on their way are handled first
      Win_DropPosts(handle);
      if (Node* player = Win_Player(w)) Node_RemoveListener(player, PLAYER_AUTO_TITLE, ShowPlayingTitle, w);
      // Cleared only if this window is still the registered one, so closing a dialog does not
      // unregister the application window.
      if (Platform* p = Platform_Of(Window_Node(&w->Base)); p && p->AppWindow == Window_Node(&w->Base))
        Context_SetAppWindow(ContextOf(w), nullptr);
      for (uintptr_t id : {TIMER_VIDEO_COVER, TIMER_HOTKEYS, TIMER_CARD}) (void)PlatWin_KillTimer(handle, id);
      delete[] w->PendingCardPath;
      w->PendingCardPath = nullptr;
      if (Window_IsFullScreen(g)) (void)Win_SetFullScreen(&w->Base, false);
      if (w->Bar) (void)PlatWin_Destroy(w->Bar);
      w->Bar = nullptr;
      w->BarHeight = 0;
      if (w->NativeMenu) PlatMenu_Destroy(w->NativeMenu);
      w->NativeMenu = nullptr;
      w->HasRegion = 0;
      // Cleared after the steps above, which still work on a window with its handle; this is also
      // what ends Win_RunLoop.
      w->Base.NativeHandle = nullptr;
      w->Created = 0;
      return 0;
    case PLATWM_MOVE:
    case PLATWM_SIZE:
      if (w->Created) OnSize(w, message == PLATWM_SIZE);
      return 0;
    case PLATWM_ACTIVATE:
      if ((wParam & 0xFFFF) != PLATWA_INACTIVE) {
        // The media player's own activation after the remote bridge's hand-over.
        if (Remote_WasForwarded()) return 0;
        if (!w->Base.Owner) {
          Remote_SetTarget(handle);
          Wmp_SetWindow(Window_Node(&w->Base), handle);
        }
      }
      // A disabled window has a modal window in front of it. It is handed to
      // Win_BringToFrontNative, and OnActivate is skipped so that the player does not count as
      // being in the foreground.
      if ((wParam & 0xFFFF) != PLATWA_INACTIVE && (g->Flags & GADGET_DISABLED)) {
        Win_BringToFrontNative(w, true);
        return 0;
      }
      // The default procedure then gives an activated window the focus, which brings
      // PLATWM_SETFOCUS.
      OnActivate(w, wParam, lParam);
      break;
    case PLATWM_SETFOCUS:
      if (Active(w)) return 0;
      Win_SetActive(&w->Base, true);
      // A result of 1 means another window still covers the video, so the timer keeps trying.
      if (Win_SetVideoHidden(w, 0)) (void)PlatWin_SetTimer(handle, TIMER_VIDEO_COVER, 200);
      else if (Win_Player(w)) (void)PlatWin_Update(handle);
      return 0;
    case PLATWM_KILLFOCUS: {
      NativeWindow* to = WindowOfHandle(reinterpret_cast<PlatWindow*>(wParam));
      // Focus that moves to a control inside this window leads back to the same window, which
      // stays active.
      if (to == w) return 0;
      Win_SetActive(&w->Base, false);
      // The timer is stopped separately because Win_SetVideoHidden returns early, without touching
      // it, when the video is already hidden.
      if (!Win_VideoMayShow(w)) {
        (void)Win_SetVideoHidden(w, 1);
        (void)PlatWin_KillTimer(handle, TIMER_VIDEO_COVER);
      }
      return 0;
    }
    case PLATWM_PAINT:
      Win_Paint(w);
      return 0;
    case PLATWM_CLOSE:
      Win_SetActive(&w->Base, false);
      g->Flags |= WINDOW_CLOSING;
      // The owner is enabled before the default procedure destroys this window; a disabled owner
      // could not take the activation, and the system would pick another window.
      if (w->Base.Owner) (void)Gadget_SetDisabled(Window_Gadget(w->Base.Owner), false);
      (void)Win_SetVideoHidden(w, 1);
      (void)Gadget_SetSkip(g, true);
      break;
    case PLATWM_SETTINGCHANGE:
      if (Win_Shell().HandleSettingChange && !Win_TaskbarOwner())
        (void)Win_Shell().HandleSettingChange(handle, wParam, lParam, &w->Activation);
      if (wParam == kSipInfoChanged) (void)Gadget_HandleEvent(g, UIEV_SETTING_CHANGED, 0, nullptr);
      break;
    case PLATWM_CANCELMODE:
      Win_CancelPointer(&w->Base);
      (void)Win_SetVideoHidden(w, 1);
      // Hot keys go off while the mode is cancelled; the timer turns them back on through
      // RestoreHotkeys.
      Win_UpdateHotkeysNative(w, 0);
      (void)PlatWin_SetTimer(handle, TIMER_HOTKEYS, 200);
      break;
    case PLATWM_SETCURSOR:
      if ((lParam & 0xFFFF) == PLATHT_CLIENT) {
        int32_t x = 0, y = 0;
        // The message has only a hit-test code, so the position is read from the cursor.
        PlatWin_GetCursorPos(&x, &y);
        (void)PlatWin_ScreenToClient(handle, &x, &y);
        PointerEvent e{{x, y - Win_BarOffset(w)}, 0};
        // An answer of 1 keeps the default procedure from setting its own cursor over the one a
        // gadget chose.
        if (Win_DispatchPointer(&w->Base, UIEV_POINTER_HOVER, &e)) return 1;
      }
      break;
    case PLATWM_COPYDATA:
      return OnCopyData(w, lParam);
    case PLATWM_COMMAND:
      OnCommand(w, wParam, lParam);
      // The menu is done, so video and hot keys are restored now instead of at the next timer
      // tick.
      if (Active(w)) {
        (void)Win_SetVideoHidden(w, 0);
        RestoreHotkeys(w);
      }
      return 0;
    case PLATWM_CTLCOLOREDIT: {
      // A native edit control of a gadget paints in the gadget's Style.
      auto* control = reinterpret_cast<PlatWindow*>(lParam);
      Gadget* cg = control && PlatWin_GetParent(control) == handle ? ControlGadget(g, control) : nullptr;
      Style* s = cg ? Style_From(Node_GetNode(Gadget_Node(cg), GADGET_PARAM_STYLE)) : nullptr;
      if (!s) break;
      auto* dc = reinterpret_cast<PlatDc*>(wParam);
      (void)PlatGdi_SetTextColor(dc, s->Color);
      (void)PlatGdi_SetBkColor(dc, s->BackColor != STYLE_NO_COLOR ? s->BackColor : kEditBackground);
      return 1;
    }
    case PLATWM_TIMER:
      if (wParam == TIMER_VIDEO_COVER) {
        if (Win_VideoMayShow(w)) (void)Win_SetVideoHidden(w, 0);
      } else if (wParam == TIMER_CARD) {
        OnCardTimer(w);
      } else if (wParam == TIMER_TICKS) {
        if (NativeDesktop* d = DeskOf(w)) Desk_RunTicks(d);
      } else if (wParam == TIMER_HOTKEYS) {
        RestoreHotkeys(w);
      } else if (wParam < TIMER_VIDEO_COVER || wParam > TIMER_CARD) {
        (void)Timer_Expire(wParam);
      }
      return 0;
    case PLATWM_INITMENUPOPUP:
      (void)Win_SetVideoHidden(w, 1);
      // The popups are filled here because the system shows the menu right after this message
      // returns.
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
      // An inactive window ignores presses, while releases are passed on regardless, so a gadget
      // pressed earlier still learns that the button went up.
      if (!Active(w)) return 0;
      (void)Power_SetDisplay(ContextOf(w), true, false);
      uint32_t extra = 0;
      // Added to the button bits in Pointer: a left double-click arrives as 1 + 2 = 3, a right one
      // as 4 + 8 = 12.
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
      if (Active(w)) {
        (void)Power_SetDisplay(ContextOf(w), true, false);
        Pointer(w, UIEV_WHEEL, wParam, lParam, 0);
      }
      return 0;
    case PLATWM_HOTKEY: {
      const uint32_t key = static_cast<uint32_t>(PlatHighWord(lParam)) & 0xFFFF;
      const uint32_t modifiers = static_cast<uint32_t>(lParam) & 0xFFFF;
      const bool released = (modifiers & PLATMOD_KEYUP) != 0;
      if (key == PLATVK_ESCAPE && Win_Shell().SendBackToFocusWindow && PlatWin_GetFocus() != handle) {
        Win_Shell().SendBackToFocusWindow(message, wParam, lParam);  // a backspace in the focused edit
        return 0;
      }
      if (released) KeepDisplayOff(w);
      // For Escape the release is dropped and the press goes on; for other keys the press is
      // dropped and the release goes on.
      if (released == (key == PLATVK_ESCAPE)) return 0;  // a release raises it, the back key on its press
      uint32_t code = key;
      // Modifiers come from the message, not from the current key state, since they may already be
      // up when the release arrives.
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
    case MSG_CLEAR_PENDING: {
      Node* node = Window_Node(&w->Base);
      Node* pending = nullptr;
      (void)Node_GetValue(node, WINDOW_PARAM_MENU_IN_USE, TYPE_NODE, &pending, sizeof(pending));
      if (pending) {
        Node* none = nullptr;
        Node_SetValue(node, WINDOW_PARAM_MENU_IN_USE, TYPE_NODE, &none);
        Node_Notify(node, WINDOW_PARAM_MENU_IN_USE);
      }
      return 0;
    }
    case MSG_NODE_NOTIFY:
    case MSG_ERROR_TEXT:
      OnPosted(w, message, wParam, lParam);
      return 0;
    case MSG_SHELL_CHANGE:
      OnPosted(w, message, wParam, lParam);
      break;
    case MSG_BRING_TO_FRONT:
      // A modal dialog of the window takes the front in its place.
      (void)PlatWin_SetActive(InputTarget(handle));
      return 0;
    default:
      break;
  }
  // Keys sent here without passing through Win_RunLoop, such as from another message loop, still
  // get to the gadgets this way.
  PlatMsg key{};
  key.Window = handle;
  key.Message = message;
  key.WParam = wParam;
  key.LParam = lParam;
  if (Win_KeyMessage(&key)) return 0;
  return PlatWin_DefProc(handle, message, wParam, lParam);
}
