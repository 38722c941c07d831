// The window manager of the device screen and the message queue: the
// program's windows (top-level, owned, child and topmost), their z-order,
// activation, focus, pointer capture, timers, update and window regions,
// and the queue that carries messages with the system's numbers.
//
// Windows paint straight into the device screen (platform/gui/screen.h)
// through screen contexts clipped to what of them is visible (gdi.h); the
// window manager keeps no pixels of its own. What a change uncovers is
// added to the update regions of the windows beneath, and uncovered screen
// is filled with the desktop colour.
//
// Messages: posted messages wait in the queue of the thread that made the
// window; input (keys, pointer, wheel, host focus) waits in one input
// queue and is turned into messages when it is taken, against the windows
// as they are then. A taker gets, in this order: messages sent from other
// threads (run on the way), posted messages, WM_QUIT, input, then WM_PAINT
// and WM_TIMER, which come only when nothing else waits. Timers run on
// the injectable clock (platform/os/clock.h); a timer of period 0 fires
// whenever the queue is otherwise empty. When nothing waits the screen is
// presented and the window back end's events are read.
//
// Handles are numbers that are never reused within a run: a handle of a
// destroyed window is refused by every call (PlatWin_IsWindow answers
// false), never followed.
//
// Threads: PlatMsg_Post and PlatWin_IsWindow from any thread; everything
// else on the thread that made the windows concerned (the UI thread).
// Window procedures run on that thread, with no lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gui/region.h"

struct PlatDc;
struct PlatWindow;  // a window handle (opaque; never dereferenced)

// --- messages (the system's numbers) ------------------------------------------------

inline constexpr uint32_t PLATWM_NULL = 0x0000;
inline constexpr uint32_t PLATWM_CREATE = 0x0001;       // lParam: const PlatCreateInfo*; -1 refuses
inline constexpr uint32_t PLATWM_DESTROY = 0x0002;
inline constexpr uint32_t PLATWM_MOVE = 0x0003;         // lParam: client x, y (signed 16 bits each)
inline constexpr uint32_t PLATWM_SIZE = 0x0005;         // wParam: PLATSIZE_*; lParam: client width, height
inline constexpr uint32_t PLATWM_ACTIVATE = 0x0006;     // wParam: PLATWA_*; lParam: the other window
inline constexpr uint32_t PLATWM_SETFOCUS = 0x0007;     // wParam: the window that lost the focus
inline constexpr uint32_t PLATWM_KILLFOCUS = 0x0008;    // wParam: the window that gets it
inline constexpr uint32_t PLATWM_ENABLE = 0x000A;       // wParam: enabled
inline constexpr uint32_t PLATWM_PAINT = 0x000F;
inline constexpr uint32_t PLATWM_SETTEXT = 0x000C;     // lParam: const char16_t*
inline constexpr uint32_t PLATWM_GETTEXT = 0x000D;     // wParam: units with the terminator; lParam: char16_t*
inline constexpr uint32_t PLATWM_GETTEXTLENGTH = 0x000E;
inline constexpr uint32_t PLATWM_CLOSE = 0x0010;
inline constexpr uint32_t PLATWM_QUIT = 0x0012;
inline constexpr uint32_t PLATWM_SETTINGCHANGE = 0x001A;
inline constexpr uint32_t PLATWM_CANCELMODE = 0x001F;
inline constexpr uint32_t PLATWM_SETCURSOR = 0x0020;    // wParam: window under the pointer; lParam: hit code, message
inline constexpr uint32_t PLATWM_SETFONT = 0x0030;
inline constexpr uint32_t PLATWM_GETFONT = 0x0031;
inline constexpr uint32_t PLATWM_COPYDATA = 0x004A;
inline constexpr uint32_t PLATWM_KEYDOWN = 0x0100;      // wParam: virtual key; lParam: see PLATKEY_*
inline constexpr uint32_t PLATWM_KEYUP = 0x0101;
inline constexpr uint32_t PLATWM_CHAR = 0x0102;         // wParam: UTF-16 unit
inline constexpr uint32_t PLATWM_SYSKEYDOWN = 0x0104;   // keys while Alt is down
inline constexpr uint32_t PLATWM_SYSKEYUP = 0x0105;
inline constexpr uint32_t PLATWM_SYSCHAR = 0x0106;
inline constexpr uint32_t PLATWM_COMMAND = 0x0111;      // wParam: notification << 16 | id; lParam: control
inline constexpr uint32_t PLATWM_TIMER = 0x0113;        // wParam: timer id
inline constexpr uint32_t PLATWM_INITMENUPOPUP = 0x0117;  // wParam: the menu; lParam: its position
// An edit control paints: wParam its context, lParam the control. The
// parent may set the context's text and background colours, which the
// control then draws with (black on white unless it does).
inline constexpr uint32_t PLATWM_CTLCOLOREDIT = 0x0133;
inline constexpr uint32_t PLATWM_MOUSEMOVE = 0x0200;    // wParam: PLATMK_*; lParam: client x, y
inline constexpr uint32_t PLATWM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t PLATWM_LBUTTONUP = 0x0202;
inline constexpr uint32_t PLATWM_LBUTTONDBLCLK = 0x0203;
inline constexpr uint32_t PLATWM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t PLATWM_RBUTTONUP = 0x0205;
inline constexpr uint32_t PLATWM_RBUTTONDBLCLK = 0x0206;
inline constexpr uint32_t PLATWM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t PLATWM_MBUTTONUP = 0x0208;
inline constexpr uint32_t PLATWM_MBUTTONDBLCLK = 0x0209;
inline constexpr uint32_t PLATWM_MOUSEWHEEL = 0x020A;   // wParam: delta (120 a notch) << 16 | PLATMK_*; lParam: screen x, y
inline constexpr uint32_t PLATWM_CUT = 0x0300;
inline constexpr uint32_t PLATWM_COPY = 0x0301;
inline constexpr uint32_t PLATWM_PASTE = 0x0302;
inline constexpr uint32_t PLATWM_CLEAR = 0x0303;
inline constexpr uint32_t PLATWM_UNDO = 0x0304;
inline constexpr uint32_t PLATWM_HOTKEY = 0x0312;       // wParam: id; lParam: virtual key << 16 | modifiers
inline constexpr uint32_t PLATWM_HIBERNATE = 0x03FF;
inline constexpr uint32_t PLATWM_USER = 0x0400;

// WM_ACTIVATE states.
inline constexpr uint32_t PLATWA_INACTIVE = 0;
inline constexpr uint32_t PLATWA_ACTIVE = 1;
inline constexpr uint32_t PLATWA_CLICKACTIVE = 2;
// WM_SIZE kinds.
inline constexpr uint32_t PLATSIZE_RESTORED = 0;
inline constexpr uint32_t PLATSIZE_MINIMIZED = 1;
inline constexpr uint32_t PLATSIZE_MAXIMIZED = 2;
// Key message lParam bits: repeat count 1 in bits 0-15, then these.
inline constexpr uint32_t PLATKEY_PREVIOUS_DOWN = 1u << 30;  // auto-repeat
inline constexpr uint32_t PLATKEY_RELEASED = 1u << 31;
// Pointer message key flags.
inline constexpr uint32_t PLATMK_LBUTTON = 0x01;
inline constexpr uint32_t PLATMK_RBUTTON = 0x02;
inline constexpr uint32_t PLATMK_SHIFT = 0x04;
inline constexpr uint32_t PLATMK_CONTROL = 0x08;
inline constexpr uint32_t PLATMK_MBUTTON = 0x10;
// The hit code of WM_SETCURSOR for the client area.
inline constexpr uint32_t PLATHT_CLIENT = 1;
// WM_COMMAND ids of the standard buttons.
inline constexpr uint32_t PLATID_OK = 1;
inline constexpr uint32_t PLATID_CANCEL = 2;

inline constexpr intptr_t PlatMakeLong(int32_t low, int32_t high) {
  return static_cast<intptr_t>(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                                                    (static_cast<uint32_t>(low) & 0xFFFF)));
}
inline constexpr int32_t PlatLowWord(intptr_t v) { return static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFF); }
inline constexpr int32_t PlatHighWord(intptr_t v) { return static_cast<int16_t>(static_cast<uint32_t>(v) >> 16); }

// A message as it is taken from the queue.
struct PlatMsg {
  PlatWindow* Window;
  uint32_t Message;
  uintptr_t WParam;
  intptr_t LParam;
  uint32_t Time;     // PlatClock_Ticks when it was made
  int32_t X, Y;      // the pointer on the screen then
  // The characters a key-down gives (TranslateMessage turns them into
  // WM_CHAR or WM_SYSCHAR); zero-terminated.
  char16_t Chars[4];
};

// --- windows ------------------------------------------------------------------------

// Window styles.
inline constexpr uint32_t PLATWS_POPUP = 0x80000000;
inline constexpr uint32_t PLATWS_CHILD = 0x40000000;
inline constexpr uint32_t PLATWS_VISIBLE = 0x10000000;
inline constexpr uint32_t PLATWS_DISABLED = 0x08000000;
inline constexpr uint32_t PLATWS_CAPTION = 0x00C00000;  // a title bar (and a border)
inline constexpr uint32_t PLATWS_BORDER = 0x00800000;
inline constexpr uint32_t PLATWS_SYSMENU = 0x00080000;  // the close box on the title bar
inline constexpr uint32_t PLATWS_THICKFRAME = 0x00040000;
inline constexpr uint32_t PLATWS_TABSTOP = 0x00010000;
// Extended styles.
inline constexpr uint32_t PLATWS_EX_TOPMOST = 0x00000008;
inline constexpr uint32_t PLATWS_EX_CLIENTEDGE = 0x00000200;  // a sunken edge (edit controls draw it)
inline constexpr uint32_t PLATWS_EX_NOACTIVATE = 0x08000000;  // not activated by clicks or showing
inline constexpr uint32_t PLATWS_EX_CAPTIONOKBTN = 0x80000000;  // an OK box on the title bar (WM_COMMAND IDOK)
// Class styles.
inline constexpr uint32_t PLATCS_VREDRAW = 0x1;
inline constexpr uint32_t PLATCS_HREDRAW = 0x2;
inline constexpr uint32_t PLATCS_DBLCLKS = 0x8;  // double clicks come as WM_xBUTTONDBLCLK

// ShowWindow commands.
inline constexpr int32_t PLATSW_HIDE = 0;
inline constexpr int32_t PLATSW_SHOWNORMAL = 1;
inline constexpr int32_t PLATSW_SHOWNOACTIVATE = 4;
inline constexpr int32_t PLATSW_SHOW = 5;
inline constexpr int32_t PLATSW_MINIMIZE = 6;
inline constexpr int32_t PLATSW_SHOWNA = 8;
inline constexpr int32_t PLATSW_MAXIMIZE = 12;
inline constexpr int32_t PLATSW_RESTORE = 13;

// SetWindowPos: the window to place behind (or one of these) and flags.
inline PlatWindow* const PLATHWND_TOP = nullptr;
inline PlatWindow* const PLATHWND_BOTTOM = reinterpret_cast<PlatWindow*>(1);
inline PlatWindow* const PLATHWND_TOPMOST = reinterpret_cast<PlatWindow*>(-1);
inline PlatWindow* const PLATHWND_NOTOPMOST = reinterpret_cast<PlatWindow*>(-2);
inline constexpr uint32_t PLATSWP_NOSIZE = 0x01;
inline constexpr uint32_t PLATSWP_NOMOVE = 0x02;
inline constexpr uint32_t PLATSWP_NOZORDER = 0x04;
inline constexpr uint32_t PLATSWP_NOACTIVATE = 0x10;
inline constexpr uint32_t PLATSWP_SHOWWINDOW = 0x40;
inline constexpr uint32_t PLATSWP_HIDEWINDOW = 0x80;

// RedrawWindow flags.
inline constexpr uint32_t PLATRDW_INVALIDATE = 0x01;
inline constexpr uint32_t PLATRDW_VALIDATE = 0x08;
inline constexpr uint32_t PLATRDW_ALLCHILDREN = 0x80;
inline constexpr uint32_t PLATRDW_UPDATENOW = 0x100;

using PlatWndProc = intptr_t (*)(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// A window class. Names compare ASCII case-insensitively.
struct PlatWindowClass {
  const char16_t* Name;
  uint32_t Style;      // PLATCS_*
  PlatWndProc Proc;
  int32_t Cursor;      // PLATCURSOR_* shown over the client area; 0 none
};

// What WM_CREATE receives.
struct PlatCreateInfo {
  void* Param;  // the creation parameter
  PlatWindow* Parent;
  int32_t X, Y, Width, Height;
  uint32_t Style, ExStyle;
  const char16_t* Title;
  const char16_t* ClassName;
};

// Registers a class; false when the name is taken or anything is missing.
bool PlatWin_RegisterClass(const PlatWindowClass* windowClass);
// False while windows of the class exist or when there is none.
bool PlatWin_UnregisterClass(const char16_t* name);

// Makes a window. Without PLATWS_CHILD it is a top-level window and parent
// is its owner (owned windows stay above their owner); with it, parent is
// the window it lies in and x, y are in parent's client coordinates.
// WM_CREATE, then WM_SIZE and WM_MOVE; a window made visible is shown
// (and activated, when top-level). NULL when the class is unknown, a child
// has no parent or WM_CREATE answers -1.
PlatWindow* PlatWin_Create(uint32_t exStyle, const char16_t* className, const char16_t* title, uint32_t style,
                           int32_t x, int32_t y, int32_t width, int32_t height, PlatWindow* parent, void* param);
// Destroys the window with its owned windows and children (WM_DESTROY to
// each, the window first). False for a handle that is no window.
bool PlatWin_Destroy(PlatWindow* window);
bool PlatWin_IsWindow(PlatWindow* window);
// Whether the calling thread made the window (runs its messages).
bool PlatWin_IsOwnThread(PlatWindow* window);

// Sends a message now (on another thread's window: waits until that
// thread has run it); 0 for a handle that is no window.
intptr_t PlatWin_Send(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The default handling: WM_CLOSE destroys, WM_ACTIVATE focuses the window
// being activated, WM_PAINT validates, WM_SETCURSOR shows the class
// cursor (after asking the parent), everything else answers 0.
intptr_t PlatWin_DefProc(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The frame the styles add around a client rectangle.
PlatRect PlatWin_AdjustRect(const PlatRect& client, uint32_t style, uint32_t exStyle);
// Screen coordinates of the window's frame; the client rectangle (from 0, 0).
bool PlatWin_GetRect(PlatWindow* window, PlatRect* out);
bool PlatWin_GetClientRect(PlatWindow* window, PlatRect* out);
// Client coordinates to screen coordinates and back.
bool PlatWin_ClientToScreen(PlatWindow* window, int32_t* x, int32_t* y);
bool PlatWin_ScreenToClient(PlatWindow* window, int32_t* x, int32_t* y);
// Places the window (x, y in the parent's client coordinates for a child).
bool PlatWin_Move(PlatWindow* window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
bool PlatWin_SetPos(PlatWindow* window, PlatWindow* insertAfter, int32_t x, int32_t y, int32_t width,
                    int32_t height, uint32_t flags);
// Answers whether the window was visible before.
bool PlatWin_Show(PlatWindow* window, int32_t command);
bool PlatWin_IsVisible(PlatWindow* window);  // it and its parents
bool PlatWin_IsMinimized(PlatWindow* window);
bool PlatWin_IsMaximized(PlatWindow* window);
// Answers whether the window was disabled before.
bool PlatWin_Enable(PlatWindow* window, bool enable);
bool PlatWin_IsEnabled(PlatWindow* window);
uint32_t PlatWin_GetStyle(PlatWindow* window);
uint32_t PlatWin_GetExStyle(PlatWindow* window);

// The parent of a child window, else NULL.
PlatWindow* PlatWin_GetParent(PlatWindow* window);
// The owner of a top-level window, else NULL.
PlatWindow* PlatWin_GetOwner(PlatWindow* window);
// The top-level window of a window (itself when top-level).
PlatWindow* PlatWin_GetTopLevel(PlatWindow* window);
// Top-level windows in z-order, front first; count copied at most.
size_t PlatWin_GetTopLevels(PlatWindow** out, size_t max);
// Children in z-order, front first.
size_t PlatWin_GetChildren(PlatWindow* window, PlatWindow** out, size_t max);
// The first top-level window whose class (when given) and title (when
// given) match; NULL when none.
PlatWindow* PlatWin_Find(const char16_t* className, const char16_t* title);
// The class name and the title; count in UTF-16 units with the terminator.
bool PlatWin_GetClassName(PlatWindow* window, char16_t* out, size_t count);
bool PlatWin_SetText(PlatWindow* window, const char16_t* text);
size_t PlatWin_GetText(PlatWindow* window, char16_t* out, size_t count);
// The deepest visible, enabled-or-not window under a screen point (child
// windows included), or NULL.
PlatWindow* PlatWin_FromPoint(int32_t x, int32_t y);

// Named properties and the user-data word of a window.
bool PlatWin_SetProp(PlatWindow* window, const char16_t* name, void* value);
void* PlatWin_GetProp(PlatWindow* window, const char16_t* name);
void* PlatWin_RemoveProp(PlatWindow* window, const char16_t* name);
intptr_t PlatWin_SetUserData(PlatWindow* window, intptr_t value);  // answers the old value
intptr_t PlatWin_GetUserData(PlatWindow* window);

// The window procedure slot: a subclass procedure replaces the window's
// procedure (messages reach it from then on) and is answered the one it
// replaces, to hand on what it does not handle. NULL for a handle that is
// no window or a NULL procedure.
PlatWndProc PlatWin_SetProc(PlatWindow* window, PlatWndProc proc);
PlatWndProc PlatWin_GetProc(PlatWindow* window);

// Activation (top-level windows; a child activates its top-level window),
// focus and capture. Each answers the window that had it before.
PlatWindow* PlatWin_SetActive(PlatWindow* window);
PlatWindow* PlatWin_GetActive();
PlatWindow* PlatWin_SetFocus(PlatWindow* window);
PlatWindow* PlatWin_GetFocus();
PlatWindow* PlatWin_SetCapture(PlatWindow* window);
bool PlatWin_ReleaseCapture();
PlatWindow* PlatWin_GetCapture();
// The pointer's last place on the screen.
void PlatWin_GetCursorPos(int32_t* x, int32_t* y);

// A window's shape in its own coordinates (frame top left = 0, 0); the
// window takes the region (NULL removes the shape). Pixels outside it are
// neither drawn nor hit.
bool PlatWin_SetRegion(PlatWindow* window, PlatRegion* region, bool redraw);

// Update regions (client coordinates; NULL: the whole client area).
bool PlatWin_Invalidate(PlatWindow* window, const PlatRect* rect);
bool PlatWin_InvalidateRegion(PlatWindow* window, const PlatRegion* region);
bool PlatWin_Validate(PlatWindow* window, const PlatRect* rect);
// The update region's bounds; false when it is empty.
bool PlatWin_GetUpdateRect(PlatWindow* window, PlatRect* out);
// Sends WM_PAINT now when the update region is not empty.
bool PlatWin_Update(PlatWindow* window);
// Invalidates or validates (rectangle or region, client coordinates; both
// NULL: all) on the window and with PLATRDW_ALLCHILDREN on its children,
// and with PLATRDW_UPDATENOW paints at once. A NULL window means every
// top-level window, with the rectangle in screen coordinates.
bool PlatWin_Redraw(PlatWindow* window, const PlatRect* rect, const PlatRegion* region, uint32_t flags);
// Moves the client rectangle's pixels by (dx, dy) (NULL: the whole client
// area) and invalidates what it uncovers.
bool PlatWin_Scroll(PlatWindow* window, int32_t dx, int32_t dy, const PlatRect* rect);

// Painting: a context on the visible part of the update region (client
// coordinates), which is validated.
struct PlatPaint {
  PlatDc* Dc;
  PlatRect Rect;  // the update region's bounds, client coordinates
};
PlatDc* PlatWin_BeginPaint(PlatWindow* window, PlatPaint* paint);
void PlatWin_EndPaint(PlatWindow* window, PlatPaint* paint);
// A context on the visible client area (PlatGdi_ReleaseDC frees it).
PlatDc* PlatWin_GetDC(PlatWindow* window);

// Timers: WM_TIMER (id) to the window every period ms; a timer of the same
// window and id is replaced. False for a handle that is no window.
bool PlatWin_SetTimer(PlatWindow* window, uintptr_t id, uint32_t periodMs);
bool PlatWin_KillTimer(PlatWindow* window, uintptr_t id);

// Hot keys: the key with exactly these modifiers (MOD_KEYUP aside) comes
// to the window as WM_HOTKEY instead of a key message, on the press, and
// with PLATMOD_KEYUP also on the release (lParam's modifiers then include
// PLATMOD_KEYUP). Only while a window of the program has the host's focus;
// nothing is grabbed from other programs. False when the key is taken.
inline constexpr uint32_t PLATMOD_ALT = 0x1;
inline constexpr uint32_t PLATMOD_CONTROL = 0x2;
inline constexpr uint32_t PLATMOD_SHIFT = 0x4;
inline constexpr uint32_t PLATMOD_WIN = 0x8;
inline constexpr uint32_t PLATMOD_KEYUP = 0x1000;
bool PlatWin_RegisterHotKey(PlatWindow* window, int32_t id, uint32_t modifiers, uint32_t virtualKey);
bool PlatWin_UnregisterHotKey(PlatWindow* window, int32_t id);

// Cursors (the system's ids). SetCursor answers the previous one; 0 hides
// the cursor.
inline constexpr int32_t PLATCURSOR_ARROW = 32512;
inline constexpr int32_t PLATCURSOR_WAIT = 32514;
inline constexpr int32_t PLATCURSOR_SIZENWSE = 32642;
inline constexpr int32_t PLATCURSOR_SIZENESW = 32643;
inline constexpr int32_t PLATCURSOR_HAND = 32649;
int32_t PlatWin_SetCursor(int32_t cursor);
int32_t PlatWin_GetCursor();

// Key states as the messages taken so far left them: bit 15 set while down.
int16_t PlatWin_GetKeyState(uint32_t virtualKey);

// The desktop colour of uncovered screen (0x00BBGGRR).
inline constexpr uint32_t PLATWIN_DESKTOP_COLOR = 0x00000000;
// Double clicks: the second press within this time and distance.
inline constexpr uint32_t PLATWIN_DOUBLE_CLICK_MS = 500;
inline constexpr int32_t PLATWIN_DOUBLE_CLICK_DISTANCE = 4;

// --- the queue ---------------------------------------------------------------------

// Posts to the window's thread; false for a handle that is no window.
bool PlatMsg_Post(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// WM_QUIT with the code once the posted messages are taken.
void PlatMsg_PostQuit(int32_t code);
// Waits for the next message; false for WM_QUIT (out->WParam holds the code).
bool PlatMsg_Get(PlatMsg* out);
// The next message without waiting; false when none. With remove, it is
// taken (WM_PAINT is never removed: painting validates it).
bool PlatMsg_Peek(PlatMsg* out, bool remove);
// Posts WM_CHAR (WM_SYSCHAR with Alt) for the characters of a key-down.
bool PlatMsg_Translate(const PlatMsg* msg);
// Runs the message's window procedure; timers and paints of windows that
// are gone are dropped.
intptr_t PlatMsg_Dispatch(const PlatMsg* msg);
// Takes, translates and dispatches every message that waits now, each
// timer that is due at most once; answers how many ran. For tests and
// modal steps that must not wait.
int32_t PlatMsg_Pump();
// Whether a posted message or input waits.
bool PlatMsg_Pending();
// How long the calling thread's queue sleeps now when nothing is posted,
// sent or typed: milliseconds until its earliest timer is due, -1 without
// timers (it wakes for input or a post only).
int64_t PlatMsg_IdleWait();

// --- input ---------------------------------------------------------------------------
//
// The window back end feeds these from the host's events; tests call them
// to type and point headless. Coordinates are the device screen's.

// Virtual keys that input uses by name.
inline constexpr uint32_t PLATVK_LBUTTON = 0x01;
inline constexpr uint32_t PLATVK_RBUTTON = 0x02;
inline constexpr uint32_t PLATVK_MBUTTON = 0x04;
inline constexpr uint32_t PLATVK_BACK = 0x08;
inline constexpr uint32_t PLATVK_TAB = 0x09;
inline constexpr uint32_t PLATVK_RETURN = 0x0D;
inline constexpr uint32_t PLATVK_SHIFT = 0x10;
inline constexpr uint32_t PLATVK_CONTROL = 0x11;
inline constexpr uint32_t PLATVK_MENU = 0x12;  // Alt
inline constexpr uint32_t PLATVK_ESCAPE = 0x1B;
inline constexpr uint32_t PLATVK_SPACE = 0x20;
inline constexpr uint32_t PLATVK_LEFT = 0x25;
inline constexpr uint32_t PLATVK_UP = 0x26;
inline constexpr uint32_t PLATVK_RIGHT = 0x27;
inline constexpr uint32_t PLATVK_DOWN = 0x28;
inline constexpr uint32_t PLATVK_END = 0x23;
inline constexpr uint32_t PLATVK_HOME = 0x24;
inline constexpr uint32_t PLATVK_INSERT = 0x2D;
inline constexpr uint32_t PLATVK_DELETE = 0x2E;
inline constexpr uint32_t PLATVK_LWIN = 0x5B;
inline constexpr uint32_t PLATVK_RWIN = 0x5C;
inline constexpr uint32_t PLATVK_F1 = 0x70;
inline constexpr uint32_t PLATVK_F2 = 0x71;
inline constexpr uint32_t PLATVK_MEDIA_NEXT = 0xB0;
inline constexpr uint32_t PLATVK_MEDIA_PREV = 0xB1;
inline constexpr uint32_t PLATVK_MEDIA_STOP = 0xB2;
inline constexpr uint32_t PLATVK_MEDIA_PLAY = 0xB3;

enum class PlatButton : uint8_t { Left, Right, Middle };

// A key goes down (again while held: auto-repeat) or up; text is what the
// key types (NULL: the usual control character of Enter, Backspace, Tab
// and Escape, and Ctrl with a letter; nothing else).
void PlatInput_Key(uint32_t virtualKey, bool down, const char16_t* text = nullptr);
// Text without a key (an input method's result): WM_CHAR to the focus.
void PlatInput_Text(const char16_t* text);
void PlatInput_PointerMove(int32_t x, int32_t y);
void PlatInput_Button(PlatButton button, bool down, int32_t x, int32_t y);
// notches > 0 away from the user.
void PlatInput_Wheel(int32_t x, int32_t y, int32_t notches);
// The program's host window gained or lost the host's focus: the active
// window is deactivated as by another program, or activated again.
void PlatInput_HostFocus(bool focused);
// The user asked the host window to close: WM_CLOSE to every visible
// top-level window without an owner (WM_QUIT when there is none).
void PlatInput_HostClose();
// The host window took a new size on a desktop (the user sized it, or it
// went into or out of full screen): the screen takes that size, the
// top-level windows that covered the old screen's work area stretch to the
// new one (WM_SIZE lays them out again) and every window is painted anew.
void PlatInput_HostResize(int32_t width, int32_t height);

// --- tests ---------------------------------------------------------------------------

// Destroys every window, forgets classes, timers, hot keys, queued
// messages and input, and the key states; no window procedure runs.
void PlatWin_ResetForTests();
