// The records of the gadgets at the top of the tree:
// - a Mode ('UIMD', element "mode") is a named alternative sub-tree of a
//   window (a normal view, a "fullscreen" view) that carries the hot keys,
//   menu and soft menu in force while it is current;
// - a WindowBase ('UIWB', abstract, below 'UIMD') is the platform-neutral
//   half of a top-level window: style, modes, focus, pointer capture and
//   hover, the update lock, key and pointer dispatch into its gadgets, hot
//   keys and popping up with an owner. The native window layer derives the
//   Window 'UIW_' from it and supplies the slots that need the platform
//   (Close, SetFullScreen, UpdateNow, UpdateSoftKeys);
// - a DesktopBase ('UDSK', desktop.h) is the root gadget describing the
//   screen.
// A gadget with GADGET_WINDOW is always a WindowBase.
//
// Everything here runs on the UI thread.
#pragma once

#include "engine/graph/pixel_format.h"
#include "ui/gadget/gadget.h"

inline constexpr FourCC CLASS_MODE = FOURCC("UIMD");
inline constexpr FourCC CLASS_WINDOW_BASE = FOURCC("UIWB");
inline constexpr FourCC CLASS_WINDOW = FOURCC("UIW_");       // the native window layer's Window
inline constexpr FourCC CLASS_APPLICATION = FOURCC("UIAP");  // the main window of a skin
inline constexpr FourCC CLASS_HOTKEY = FOURCC("UIHK");
inline constexpr FourCC CLASS_KEY = FOURCC("UIKY");          // a key handler among a gadget's children
inline constexpr FourCC CLASS_EDIT_BOX = FOURCC("UIEB");
inline constexpr FourCC CLASS_MENU = FOURCC("UIME");

// --- Mode ------------------------------------------------------------------------

inline constexpr uint32_t MODE_PARAM_HOTKEY = 0x1f0;     // node: hot keys in force while current
inline constexpr uint32_t MODE_PARAM_MENU = 0x1f1;       // node: menu
inline constexpr uint32_t MODE_PARAM_SOFT_MENU = 0x1f2;  // node: soft-key menu
inline constexpr uint32_t MODE_PARAM_PUBLIC = 0x1f3;     // bit MODE_PUBLIC: offered by ToggleMode
inline constexpr uint32_t MODE_PARAM_NO_REPLACE = 0x1f4;
inline constexpr uint32_t MODE_PARAM_SIP = 0x1f5;        // bit MODE_SIP: the input panel is wanted
inline constexpr uint32_t MODE_PARAM_FOLLOW_DIR = 0x1f6; // arrow keys follow the display direction

struct Mode {
  Gadget Base;
  Node* HotKey;    // 0x1f0
  Node* Menu;      // 0x1f1
  Node* SoftMenu;  // 0x1f2
  int32_t NoReplace;
  int32_t FollowDir;
};

// --- WindowBase ----------------------------------------------------------------

// Style word bits (bit params; all but OwnerCenter call StyleChanged).
inline constexpr uint32_t WINDOW_STYLE_WINDOWED = 0x1;
inline constexpr uint32_t WINDOW_STYLE_SOFT_KEY = 0x2;
inline constexpr uint32_t WINDOW_STYLE_TASK_BAR = 0x4;
inline constexpr uint32_t WINDOW_STYLE_TITLE_BAR = 0x8;
inline constexpr uint32_t WINDOW_STYLE_CAPTION = 0x80;
inline constexpr uint32_t WINDOW_STYLE_LANDSCAPE = 0x100;
inline constexpr uint32_t WINDOW_STYLE_CHILD = 0x400;
inline constexpr uint32_t WINDOW_STYLE_OWNER_CENTER = 0x800;

// Params of 'UIWB'.
inline constexpr uint32_t WINDOW_PARAM_CLOSE = 0x201;
inline constexpr uint32_t WINDOW_PARAM_MINIMIZED = 0x202;
inline constexpr uint32_t WINDOW_PARAM_MAXIMIZED = 0x203;
inline constexpr uint32_t WINDOW_PARAM_POPUP = 0x204;
inline constexpr uint32_t WINDOW_PARAM_MODE = 0x205;
inline constexpr uint32_t WINDOW_PARAM_MENU_BAR = 0x206;
inline constexpr uint32_t WINDOW_PARAM_OK = 0x20c;
inline constexpr uint32_t WINDOW_PARAM_CANCEL = 0x20d;
inline constexpr uint32_t WINDOW_PARAM_TAB_NEXT = 0x20e;
inline constexpr uint32_t WINDOW_PARAM_TAB_PREV = 0x20f;
inline constexpr uint32_t WINDOW_PARAM_TOGGLE_MODE = 0x210;
inline constexpr uint32_t WINDOW_PARAM_MENU_IN_USE = 0x211;
inline constexpr uint32_t WINDOW_PARAM_LANDSCAPE = 0x212;
inline constexpr uint32_t WINDOW_PARAM_ALL_KEYS = 0x214;
inline constexpr uint32_t WINDOW_PARAM_TITLE = 0x215;
inline constexpr uint32_t WINDOW_PARAM_CHILD = 0x216;
inline constexpr uint32_t WINDOW_PARAM_CLOSE_CALLBACK = 0x217;
inline constexpr uint32_t WINDOW_PARAM_ALWAYS_ON_TOP = 0x221;
// Notified whenever the focus inside the window changes.
inline constexpr uint32_t WINDOW_PARAM_FOCUS_CHANGED = 0x222;
inline constexpr uint32_t WINDOW_PARAM_PRESS_KEY = 0x223;
inline constexpr uint32_t WINDOW_PARAM_NATIVE_HANDLE = 0x225;
inline constexpr uint32_t WINDOW_PARAM_OWNER_CENTER = 0x226;

// The first id under which a window registers the hot keys of its mode.
inline constexpr int32_t WINDOW_HOTKEY_FIRST_ID = 1000;

struct WindowBase;

// One-shot callback run when the window is hidden: (data, window, the id
// of the event that closed it).
struct WindowCloseCallback {
  void (*Fn)(void* data, WindowBase* window, uint32_t reason);
  void* Data;
};

struct WindowBase {
  Mode Base;
  int32_t UpdateLock;
  int32_t LayoutRunning;
  uint32_t Style;
  uint32_t CloseReason;  // param id of the event that closed it
  WindowBase* Owner;
  Node* Desktop;         // the desktop singleton
  Mode* CurrentMode;
  Mode* PreviousMode;    // the mode to return to when full screen ends
  void* NativeHandle;
  Gadget* Capture;       // holds the pointer capture
  Gadget* Hover;         // the gadget under the pointer
  Gadget* FocusInactive; // focus remembered while the window is inactive
  int32_t ActiveState;   // above 0 active, 0 inactive, below 0 in the background
  Node* HotkeyNode;      // the hot keys in force
  WindowCloseCallback CloseCallback;
  char16_t Title[MAXPATH];
};

// Method table of 'UIWB', after the Gadget slots.
struct WindowBaseVmt {
  GadgetVmt Base;
  ErrorCode (*Run)(WindowBase* window, WindowBase* owner);
  ErrorCode (*Close)(WindowBase* window);                      // native only
  ErrorCode (*SetFullScreen)(WindowBase* window, bool on);     // native only
  ErrorCode (*Scroll)(WindowBase* window, int32_t dx, int32_t dy);
  ErrorCode (*BringToFront)(WindowBase* window);
  ErrorCode (*UpdateNow)(WindowBase* window);                  // native only
  void (*BeginUpdate)(WindowBase* window);
  void (*EndUpdate)(WindowBase* window);
  void (*SetCapture)(WindowBase* window, Gadget* gadget);
  void (*SetHover)(WindowBase* window, Gadget* gadget);
  void (*UpdateShape)(WindowBase* window);
  ErrorCode (*RotationChanged)(WindowBase* window);
  void (*UpdateSoftKeys)(WindowBase* window, uint32_t what);    // native only
  ErrorCode (*RegisterHotkey)(WindowBase* window, Node* hotkey, int32_t id);
  void (*UnregisterHotkey)(WindowBase* window, Node* hotkey);
  int (*NeedsSystemHotkey)(WindowBase* window, Node* hotkey);
  void (*SetAllKeys)(WindowBase* window, bool on);
  // Shows the menu as a popup at a point in the window's coordinates:
  // hAlign below 0 puts its right edge there, 0 its middle, above 0 its
  // left edge (vAlign: bottom, middle, top); it avoids covering exclude
  // (may be NULL).
  ErrorCode (*TrackPopup)(WindowBase* window, Node* menu, Point at, int32_t hAlign, int32_t vAlign,
                          const UiRect* exclude);
  ErrorCode (*StyleChanged)(WindowBase* window);
};

// --- DesktopBase ---------------------------------------------------------------

// One row of the desktop's image-format table: a picture format, the codec
// class that decodes it and the raw picture class's probe expression.
struct ImageFormatRow {
  FourCC Format;
  FourCC Decoder;
  const char16_t* Probe;  // class text, lives with the class
};

struct DesktopBase {
  Gadget Base;
  VideoFormat Screen;  // size, pitch and pixel format as the platform reports them
  int32_t DpiX;        // screen dpi after skin zoom, 16.16
  int32_t DpiY;
  Array ImageFormats;  // ImageFormatRow
  Array PendingRelease;  // Node*, released by the desktop's tick entry
  int32_t Reload;      // param 0x101
  EdgeCodes SavedRect; // the application window's place, kept across a reload
  Node* App;           // param "App": the running application window
  char16_t Skin[MAXPATH];        // "Skin": the skin file, empty for the built-in one
  char16_t SkinFolder[MAXPATH];  // "SkinFolder"
  int32_t Gadgets;     // gadgets the current skin made (elements and template copies)
};

static_assert(std::is_standard_layout_v<Mode> && std::is_standard_layout_v<WindowBase> &&
              std::is_standard_layout_v<DesktopBase>);

inline WindowBase* Window_From(Gadget* g) {
  return g && Gadget_IsWindow(g) ? reinterpret_cast<WindowBase*>(g) : nullptr;
}
inline const WindowBaseVmt* Window_Vmt(const WindowBase* w) {
  return reinterpret_cast<const WindowBaseVmt*>(w->Base.Base.Base.Base.Vmt);
}
inline Gadget* Window_Gadget(WindowBase* w) { return &w->Base.Base; }
inline Node* Window_Node(WindowBase* w) { return &w->Base.Base.Base.Base; }
// Windows enforce their size limits only while Windowed is set.
inline bool Window_IsWindowed(const WindowBase* w) { return (w->Style & WINDOW_STYLE_WINDOWED) != 0; }
// A mode child of a window (windows derive from Mode and are no modes of
// their parent).
bool Mode_Is(Gadget* g);

// --- operations ------------------------------------------------------------------

// Cancels the capture (SetCapture none, then UIEV_POINTER_CANCEL to the old
// capture gadget) and clears the hover gadget.
void Win_CancelPointer(WindowBase* window);

// Pops the window up (slot Run of the base): records the owner, picks a
// mode when none is current (the first in document order with Default,
// else the first), unskips and shows the window, focuses its default
// gadget, disables the owner and notifies Popup. ERR_INVALID_DATA when the
// window cannot be unskipped or shown.
ErrorCode Win_Popup(WindowBase* window, WindowBase* owner);
// Mode setter: ERR_INVALID_DATA for a value that is not a mode of this
// window.
ErrorCode Win_SetMode(WindowBase* window, Mode* mode);
// The public mode after the current one (child-list order, wrapping),
// leaving out the one named "fullscreen". ERR_END_OF_FILE when none.
ErrorCode Win_ToggleMode(WindowBase* window);
// Focus moves to the next or previous tab stop (wrapping). ERR_END_OF_FILE
// when there is none.
ErrorCode Win_TabNext(WindowBase* window);
ErrorCode Win_TabPrev(WindowBase* window);
// The update lock: the last EndUpdate lays the window out and invalidates
// it whole.
void Win_BeginUpdate(WindowBase* window);
void Win_EndUpdate(WindowBase* window);
// Close reason OK or Cancel, then Close.
ErrorCode Win_OnOK(WindowBase* window);
ErrorCode Win_OnCancel(WindowBase* window);

// Key events into the window: 0 handled, ERR_REDIRECTED handled and
// stopped, anything else not handled. event->AltCode 0 becomes the code.
ErrorCode Win_DispatchKey(WindowBase* window, uint32_t code, KeyEvent* event);
// Pointer events (point in the window's coordinates): true when handled.
bool Win_DispatchPointer(WindowBase* window, uint32_t code, const PointerEvent* event);
// An arrow key turned by the player's display direction; other keys and
// the modifier bits stay as they are.
uint32_t Win_RotateArrowKey(Context* context, uint32_t code);
// The hot keys of the window in force for a key: pushes the matching one
// (see the window source for the short and long press rules); 0 when one
// matched, ERR_INVALID_PARAM when none did.
ErrorCode Win_MoveFocusSpatial(WindowBase* window, uint32_t eventCode, uint32_t key, uint32_t otherKey);

// Activation of the window (focus given back or remembered, capture
// cancelled, UIEV_FOCUS, then the hot keys).
void Win_SetActive(WindowBase* window, bool active);
// Registers the hot keys in force (ids from 1000) for the active state.
void Win_UpdateHotkeys(WindowBase* window, int32_t active);
// Unregisters every hot key in force.
void Win_RegisterModeHotkeys(WindowBase* window);
// Sets the all-keys grab when AllKeys is set, or when hot keys are in force,
// the window is active and the advanced setting AllKeys is on.
void Win_UpdateAllKeys(WindowBase* window);
// The deepest gadget on the focus chain (a Focusable one gives its nearest
// TabStop ancestor-or-self); NULL when nothing is focused.
Gadget* Gadget_GetFocused(WindowBase* window);
// Copies the mode's non-empty HotKey, Menu and SoftMenu into its window's
// params and the SIP bit into the window's flags.
void Mode_GetNode(Mode* mode);

// --- the hot-key gadget, as the window uses it ------------------------------------
//
// A hot key ('UIHK', a button) is read through its params: Key (0x200),
// Action (0xf0) and the Push event (0x116). Where it is registered as a
// system hot key is the hot-key class's decision, which it hands to the
// window base through these operations; without them no hot key is
// registered and commands are not converted.

inline constexpr uint32_t HOTKEY_PARAM_KEY = 0x200;
// The id the native window registered the hot key under (int, volatile;
// kept by the hot-key class for the native layer).
inline constexpr uint32_t HOTKEY_PARAM_NATIVE_ID = 0x2f3;
inline constexpr uint32_t CONTROL_PARAM_ACTION = 0xf0;
inline constexpr uint32_t BUTTON_PARAM_PUSH = 0x116;

struct HotkeyOps {
  // Registers the hot key with the window (or with none) under id for the
  // window's active state.
  void (*SetRegistration)(Node* hotkey, WindowBase* window, int32_t id, int32_t active);
  // Turns the hot key's command text into its action, or the reverse.
  void (*RegisterMode)(Node* hotkey, WindowBase* window);
};
// Installs the operations (NULL withdraws them); the table must outlive
// every window.
void Win_SetHotkeyOps(const HotkeyOps* ops);
const HotkeyOps* Win_GetHotkeyOps();

// The class block of 'UIMD' and 'UIWB'.
extern const MetaEntry g_WindowBaseClasses[];
