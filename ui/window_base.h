// The records of the gadgets at the top of the tree, as far as the gadget
// tree itself reads them: a Mode ('UIMD') is a named alternative sub-tree of
// a window, a WindowBase ('UIWB') the platform-neutral half of a top-level
// window (focus, pointer capture, hover, style), a DesktopBase ('UDSK') the
// root gadget describing the screen. Their classes are built on these
// records; a gadget with GADGET_WINDOW is always a WindowBase.
#pragma once

#include "engine/pixel_format.h"
#include "ui/gadget.h"

struct Mode {
  Gadget Base;
  Node* HotKey;    // 0x1f0: hot keys in force while the mode is current
  Node* Menu;      // 0x1f1
  Node* SoftMenu;  // 0x1f2
  int32_t NoReplace;
  int32_t FollowDir;
};

// Style word bits of a window.
inline constexpr uint32_t WINDOW_STYLE_WINDOWED = 0x1;

// Param of a window notified whenever the focus inside it changes.
inline constexpr uint32_t WINDOW_PARAM_FOCUS_CHANGED = 0x222;

struct WindowBase {
  Mode Base;
  int32_t UpdateLock;
  int32_t LayoutRunning;
  uint32_t Style;
  uint32_t CloseReason;  // param id of the event that closed it
  WindowBase* Owner;
  Node* Desktop;         // the desktop singleton
  Mode* CurrentMode;
  Mode* PreviousMode;
  void* NativeHandle;
  Gadget* Capture;       // holds the pointer capture
  Gadget* Hover;         // the gadget under the pointer
  Gadget* FocusInactive; // focus remembered while the window is inactive
  int32_t ActiveState;
  Node* HotkeyNode;      // the hot keys in force
};

struct WindowBaseVmt {
  GadgetVmt Base;
  ErrorCode (*Run)(WindowBase* window, WindowBase* owner);
  ErrorCode (*Close)(WindowBase* window);
  ErrorCode (*SetFullScreen)(WindowBase* window, bool on);
  ErrorCode (*Scroll)(WindowBase* window, int32_t dx, int32_t dy);
  ErrorCode (*BringToFront)(WindowBase* window);
  ErrorCode (*UpdateNow)(WindowBase* window);
  void (*BeginUpdate)(WindowBase* window);
  void (*EndUpdate)(WindowBase* window);
  void (*SetCapture)(WindowBase* window, Gadget* gadget);
  void (*SetHover)(WindowBase* window, Gadget* gadget);
  void (*UpdateShape)(WindowBase* window);
  ErrorCode (*RotationChanged)(WindowBase* window);
  void (*UpdateSoftKeys)(WindowBase* window, uint32_t what);
  ErrorCode (*RegisterHotkey)(WindowBase* window, Node* hotkey, int32_t id);
  void (*UnregisterHotkey)(WindowBase* window, Node* hotkey);
  int (*NeedsSystemHotkey)(WindowBase* window, Node* hotkey);
  void (*SetAllKeys)(WindowBase* window, bool on);
  ErrorCode (*TrackPopup)(WindowBase* window, Node* menu, Point at);
  ErrorCode (*StyleChanged)(WindowBase* window);
};

struct DesktopBase {
  Gadget Base;
  VideoFormat Screen;  // size, pitch and pixel format as the platform reports them
  int32_t DpiX;        // screen dpi after skin zoom, 16.16
  int32_t DpiY;
  Array ImageFormats;  // rows of {format, decoder class, probe text}
  Array PendingRelease;
  int32_t Reload;
  EdgeCodes SavedRect;
  Node* App;
};

static_assert(std::is_standard_layout_v<WindowBase> && std::is_standard_layout_v<DesktopBase>);

inline WindowBase* Window_From(Gadget* g) {
  return g && Gadget_IsWindow(g) ? reinterpret_cast<WindowBase*>(g) : nullptr;
}
inline const WindowBaseVmt* Window_Vmt(const WindowBase* w) {
  return reinterpret_cast<const WindowBaseVmt*>(w->Base.Base.Base.Base.Vmt);
}
inline Gadget* Window_Gadget(WindowBase* w) { return &w->Base.Base; }
// Windows enforce their size limits only while Windowed is set.
inline bool Window_IsWindowed(const WindowBase* w) { return (w->Style & WINDOW_STYLE_WINDOWED) != 0; }

// Cancels the capture (SetCapture none, then UIEV_POINTER_CANCEL to the old
// capture gadget) and clears the hover gadget.
void Win_CancelPointer(WindowBase* window);
