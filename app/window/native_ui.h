// The toolkit on the device screen's window manager: the desktop 'DESK',
// the Window 'UIW_' with one native window per window gadget, the
// window-move and window-size gadgets 'UIWM' and 'UIWS', the gadget timer
// 'UITM', the tick entry 'UIIL' and the Style 'UISY', the canvas that
// paints through the GDI, the native menus built from menu gadgets, and the
// window procedure that turns the window manager's messages into the
// toolkit's events.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/object/node_hold.h"
#include "platform/gui/menu.h"
#include "platform/media/shell_library.h"
#include "platform/gui/window.h"
#include "ui/gadget/canvas.h"
#include "ui/gadget/desktop.h"
#include "ui/gadget/style.h"
#include "ui/gadget/timer.h"
#include "ui/gadget/window_base.h"

struct PixelFormat;

inline constexpr FourCC CLASS_WINDOW_MOVE = FOURCC("UIWM");
inline constexpr FourCC CLASS_WINDOW_SIZE = FOURCC("UIWS");

// Private messages of toolkit windows.
inline constexpr uint32_t MSG_LAYOUT_FRAME = 1177;
inline constexpr uint32_t MSG_CLEAR_PENDING = 1178;
inline constexpr uint32_t MSG_NODE_NOTIFY = 1179;
inline constexpr uint32_t MSG_ERROR_TEXT = 1180;
inline constexpr uint32_t MSG_BRING_TO_FRONT = 1181;
// The shell's change notification of storage cards: wParam 0, lParam a
// post token (window_hooks.cpp).
inline constexpr uint32_t MSG_SHELL_CHANGE = 0x8101;
inline constexpr uint32_t SHCNE_MEDIAINSERTED = 0x20;
inline constexpr uint32_t SHCNE_MEDIAREMOVED = 0x40;
inline constexpr uint32_t SHCNE_DRIVEREMOVED = 0x80;
inline constexpr uint32_t SHCNE_DRIVEADD = 0x100;
// A card that comes back within this time is not reported.
inline constexpr uint32_t CARD_REMOVAL_DELAY_MS = 2000;
// WM_HIBERNATE runs the reclaim list below this much free memory.
inline constexpr size_t HIBERNATE_FREE_BYTES = 0x40000;
// The UI thread's priority while its main window is active.
inline constexpr int UI_ACTIVE_PRIORITY = 50;

// Window timers of toolkit windows.
inline constexpr uintptr_t TIMER_VIDEO_COVER = 500;
inline constexpr uintptr_t TIMER_HOTKEYS = 501;
inline constexpr uintptr_t TIMER_TICKS = 502;
inline constexpr uintptr_t TIMER_CARD = 503;

// Command ids of native menus.
inline constexpr uint32_t MENU_FIRST_ID = 1001;       // soft-key popups and command-bar menus
inline constexpr uint32_t MENU_POPUP_FIRST_ID = 3001; // popup menus
inline constexpr uint32_t MENU_ENUM_LAST_ID = 2023;   // ids of enum-made entries: 1001..2023

// The gadget param answering a gadget's own native window (none: the
// gadget has no native window of its own).
inline constexpr uint32_t GADGET_PARAM_NATIVE_WINDOW = 0xad;

// The shell's activation record.
struct ShellActivation {
  uint32_t Size;  // 12
  uint32_t Reserved[2];
};

struct NativeWindow {
  WindowBase Base;
  int32_t Created;   // WM_CREATE finished
  int32_t MenuOpen;  // a native menu or popup is open
  char16_t* PendingCardPath;
  PlatWindow* Bar;   // the soft-key menu bar or the command bar
  int32_t BarHeight; // 0 for a soft-key bar
  uint32_t SoftKeyPopups;
  int32_t SoftKeyCount;
  int32_t SoftKeySip;
  PlatMenu* NativeMenu;  // the command bar's menu
  int32_t HasRegion;     // a window shape is set
  ShellActivation Activation;
  int32_t HotkeysOn;     // 0 off, 1 on, -1 forced off
  int32_t AllKeys;
  // Saved on entering full screen.
  Mode* SavedMode;
  int16_t SavedRect[4];
  int16_t SavedScreen[2];
  int32_t SavedBarHeight;
};

struct NativeDesktop {
  DesktopBase Base;
  TickEntry* Ticks;       // newest first
  int32_t Idle;           // a tick round ran with no input since
  int32_t TickSuspension; // param 0x107: ticks stopped while non-zero
  Node* AllKeysOwner;
};

static_assert(std::is_standard_layout_v<NativeWindow> && std::is_standard_layout_v<NativeDesktop>);

inline constexpr uint32_t DESKTOP_PARAM_TICK_SUSPENSION = 0x107;

// The optional system and shell entries, looked up by the desktop (NULL
// when the device lacks them).
struct ShellEntries {
  PlatSetWindowRgnFn SetWindowRgn;
  PlatGetPropFn GetProp;
  PlatSetPropFn SetProp;
  void* UnregisterFunc1;  // never present here
  void* AllKeys;
  void* SipShowIM;
  void* SipGetInfo;
  PlatSHCreateMenuBarFn CreateMenuBar;
  PlatSHInitDialogFn InitDialog;
  PlatSHFullScreenFn FullScreen;
  PlatSHHandleWMActivateFn HandleActivate;
  PlatSHHandleWMSettingChangeFn HandleSettingChange;
  PlatSHSendBackToFocusWindowFn SendBackToFocusWindow;
  PlatSHRecognizeGestureFn RecognizeGesture;
};
const ShellEntries& Win_Shell();
// The window class every toolkit window has ("w" + the product name).
const char16_t* Win_ClassName();

// --- the desktop (native_desktop.cpp) ------------------------------------------------

NativeDesktop* Desk_Native(const void* anyNode);
ErrorCode Desk_Construct(NativeDesktop* desktop);
void Desk_Destruct(NativeDesktop* desktop);
ErrorCode Desk_Startup(NativeDesktop* desktop);
// Arms (0 ms while idle, else 200 ms) or stops the tick timer on the
// application window.
void Desk_ArmTicker(NativeDesktop* desktop);
// One round of the tick list (timer 502).
void Desk_RunTicks(NativeDesktop* desktop);
// Input postpones the tick list.
void Desk_InputSeen(NativeDesktop* desktop);
// The application window's native handle, or NULL.
PlatWindow* Desk_AppWindow(NativeDesktop* desktop);

// A gadget that showed a cursor of its own while answering the cursor
// query keeps it when the desktop shows the cursor for it.
void Desk_CursorChosenBy(Gadget* g);

// Gadget timers: WM_TIMER of an id that is no window timer. False when no
// live gadget timer has the id.
bool Timer_Expire(uintptr_t id);

// --- windows (native_window.cpp) ------------------------------------------------------

NativeWindow* Win_Native(Gadget* g);
// The window gadget of a native window (the "gadget" property, or the user
// data word), or NULL.
NativeWindow* Win_FromHandle(PlatWindow* handle);
PlatWindow* Win_Handle(NativeWindow* w);
ErrorCode Win_Create(NativeWindow* w);
void Win_Destroy(NativeWindow* w);
// The native side of a gadget event for a gadget with a native window of
// its own (a window, or a native control answering param 0xad): focus,
// visibility, enabling and moves reach the native window. The caller then
// runs its class's own handling.
void Win_HandleEventNative(Gadget* g, uint32_t code, intptr_t arg, void* out);
ErrorCode Win_SetFullScreen(WindowBase* w, bool on);
void Win_ShowTaskbar(NativeWindow* w, bool show, uint32_t what);
// The window that hid the taskbar, or NULL.
PlatWindow* Win_TaskbarOwner();
void Win_BringToFrontNative(NativeWindow* w, bool owned);
void Win_UpdateSoftKeys(WindowBase* w, uint32_t what);
void Win_UpdateShape(WindowBase* w);
ErrorCode Win_TrackPopupMenu(NativeWindow* w, Node* menu, Point at, int32_t hAlign, int32_t vAlign,
                             const UiRect* exclude);
void Win_UpdateHotkeysNative(NativeWindow* w, int32_t on);
// The mode's SoftMenu in SoftKey mode, else its Menu; NULL when hidden.
Node* Win_GetMenu(NativeWindow* w);
// The window's rectangle relative to its client origin.
void Win_GetClientOrigin(NativeWindow* w, UiRect* out);
void Win_LimitSize(NativeWindow* w, int32_t* width, int32_t* height);
// A gadget's offset inside the native window of its nearest ancestor that
// has one (the window's client area below the command bar).
Point Win_GetOffsetInWindow(Gadget* g);
// Unites the shape regions of the pictures of the gadget's subtree into
// region, each moved by (dx, dy) plus its place.
void Region_AddImageMasks(PlatRegion* region, Gadget* g, int32_t dx, int32_t dy);
// The bar height the client area starts below (0 in full screen).
int32_t Win_BarOffset(NativeWindow* w);

// --- the window procedure (window_proc.cpp) --------------------------------------------

intptr_t Win_WindowProc(PlatWindow* handle, uint32_t message, uintptr_t wParam, intptr_t lParam);
ErrorCode Win_RunLoop(WindowBase* w, WindowBase* owner);
// A key message for the gadget tree; true when it was consumed.
bool Win_KeyMessage(const PlatMsg* msg);
// F1 and F2 of a window that takes all keys run the soft-key bar's keys.
void Win_ForwardSoftKey(NativeWindow* w, uint32_t message, uint32_t key, intptr_t lParam);
// KeyCode with modifier bits of a virtual key; the Hold bit from lParam.
uint32_t Win_KeyCodeFromVirtualKey(uint32_t virtualKey, intptr_t lParam);
// The virtual key a KeyCode's low 16 bits come from (the key table read
// backwards; the code itself when no row gives it).
uint32_t Win_VirtualKeyFromKeyCode(uint32_t code);

// Video cover check: whether the video may show for the window (0 without
// a player of its own), and hiding or showing it (the player's param
// 0x3b); answers the value in force.
int Win_VideoMayShow(NativeWindow* w);
int Win_SetVideoHidden(NativeWindow* w, int hidden);

// --- posts from other threads (window_hooks.cpp) ---------------------------------------

// The context's post hook and the error output's callback (data: the
// desktop), installed by the desktop.
int Win_PostNotifyHook(void* context, Node* node, uint32_t id);
int Win_ReportErrorHook(void* desktop, FourCC classId, const char16_t* text);
// Raises the player's error event, leaves full screen, hides the video and
// shows the text in a message box.
void Win_ShowError(Context* context, NativeWindow* w, const char16_t* text);
// The text of a WM_COPYDATA (lParam a PlatCopyData): accepted only with
// the number 0 and a non-empty, even size of at most maxBytes whose last
// UTF-16 unit is 0; out without that terminator.
bool Win_CopyDataText(intptr_t lParam, uint32_t maxBytes, std::u16string* out);

// A storage card event (SHCNE_*) for the application window; any thread.
bool Win_PostCardEvent(uint32_t event, const char16_t* path);
// UI thread: the window posts go to (the application window; NULL: none).
void Win_SetPostTarget(PlatWindow* handle);
// What a post carried. Subject holds the reference the post took.
struct PostedItem {
  Node* Subject;
  uint32_t Id;
  std::u16string Text;
  uint32_t Event;
};
// Takes the record of a post to handle; false for a token that no post of
// this message to this window has.
bool Win_TakePost(intptr_t token, uint32_t message, PlatWindow* handle, PostedItem* out);
// Gives back what posts to the window still hold (NULL: every post).
void Win_DropPosts(PlatWindow* handle);
// Who is told of cards: (data, window, path, 1 removed / 0 inserted).
using CardReportFn = void (*)(void* data, NativeWindow* w, const char16_t* path, int removed);
void Win_SetCardReporter(CardReportFn fn, void* data);
void Win_ReportCard(NativeWindow* w, const char16_t* path, int removed);
// The player of the context's application window; NULL for any other.
Node* Win_Player(NativeWindow* w);

// --- painting (canvas_native.cpp) --------------------------------------------------------

void Win_Paint(NativeWindow* w);
void Win_FillRect(Canvas* canvas, const UiRect* rect);
void Win_DrawText(Canvas* canvas, const UiRect* clip, const char16_t* text, Point position);
ErrorCode Win_LockPixels(Canvas* canvas, const UiRect* rect, CanvasSurface* out);
void Win_UnlockPixels(Canvas* canvas, void* unused);
void Win_GetDc(Canvas* canvas, CanvasDc* out);
// A canvas with the native operations on a context (origin 0, 0).
void Canvas_InitNative(Canvas* canvas, const PixelFormat* format, void* dc);
ErrorCode Dib_Create(DibSurface* surface, int32_t width, int32_t height, void* dc, const PixelFormat* format);
void Dib_Free(DibSurface* surface);

// --- styles (style_native.cpp) ---------------------------------------------------------

// The Style's font (the system font without TextHeight).
PlatFont* Style_GetFont(Style* style, bool forDrawing);
void Font_MeasureText(Style* style, const char16_t* text, int32_t* width, int32_t* height);
ErrorCode Style_ReleaseCache(Style* style);

// --- native menus and screen metrics (native_menu.cpp) ---------------------------------

void Win_GetScreenDpi(int32_t* dpiX, int32_t* dpiY);
// The area a window may cover (four 16-bit values: left, top, right, bottom).
void Win_GetWorkArea(NativeWindow* w, int16_t out[4]);
void Menu_BuildNative(Node* menu, bool popup, bool skipSeparators, PlatMenu** handle, uint32_t* lastId,
                      int32_t position, bool hidden);
int32_t Menu_InsertItem(PlatMenu* menu, int32_t position, Node* entry, uint32_t flags, uintptr_t idOrSubmenu,
                        const char16_t* text);
bool Menu_Update(Node* menu, PlatMenu* states, PlatMenu* items, bool skipSeparators);
bool Menu_HasVisibleEntries(Node* entry);
void Menu_CollectUsedIds(Node* entry, uint8_t* used /* 1024 entries for 1000..2023 */);
void Menu_AssignFreeId(Node* entry, void* data, int deleting);
void Win_FillMenuBarPopups(NativeWindow* w);
// The entry with this command id among a menu gadget's entries, or NULL.
Node* Menu_FindById(Node* menu, uint32_t id);

// The class blocks: the desktop, gadget timers, tick entries and styles
// (DESK, UITM, UIIL, UISY), then the windows (UIW_, UIWM, UIWS).
extern const MetaEntry g_NativeDesktopClasses[];
extern const MetaEntry g_NativeWindowClasses[];
