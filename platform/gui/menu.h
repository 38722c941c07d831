// Native menus and the bars that show them: menus of items (strings,
// separators and submenus, grayed or checked, each with a data word),
// popup menus tracked modally on the device screen, the soft-key menu bar
// at the bottom of the screen and the command bar at the top of a window.
//
// Menus are handles (never reused within a run; a handle of a destroyed
// menu is refused). Items are addressed by command id (searched in
// submenus too) or by position. Flags and messages carry the system's
// numbers.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gui/region.h"

struct PlatWindow;
struct PlatMenu;

// Item flags.
inline constexpr uint32_t PLATMF_STRING = 0x0;
inline constexpr uint32_t PLATMF_BYCOMMAND = 0x0;
inline constexpr uint32_t PLATMF_ENABLED = 0x0;
inline constexpr uint32_t PLATMF_UNCHECKED = 0x0;
inline constexpr uint32_t PLATMF_GRAYED = 0x1;
inline constexpr uint32_t PLATMF_CHECKED = 0x8;
inline constexpr uint32_t PLATMF_POPUP = 0x10;
inline constexpr uint32_t PLATMF_BYPOSITION = 0x400;
inline constexpr uint32_t PLATMF_SEPARATOR = 0x800;

// The class name of popup menu windows.
inline constexpr const char16_t* PLATMENU_CLASS = u"MNU";

PlatMenu* PlatMenu_Create();       // a menu bar
PlatMenu* PlatMenu_CreatePopup();  // a popup menu
// Destroys the menu with its submenus.
bool PlatMenu_Destroy(PlatMenu* menu);
bool PlatMenu_IsMenu(PlatMenu* menu);

// Inserts before the item at position (position beyond the end, or with
// PLATMF_BYCOMMAND an id that is not found: at the end). idOrSubmenu is the
// command id, or with PLATMF_POPUP the submenu (then owned by this menu).
bool PlatMenu_Insert(PlatMenu* menu, uint32_t item, uint32_t flags, uintptr_t idOrSubmenu, const char16_t* text);
bool PlatMenu_Append(PlatMenu* menu, uint32_t flags, uintptr_t idOrSubmenu, const char16_t* text);
// Deletes the item (a submenu is destroyed with it).
bool PlatMenu_Delete(PlatMenu* menu, uint32_t item, uint32_t flags);
// Sets PLATMF_GRAYED or PLATMF_CHECKED as given in flags; answer the
// previous state (PLATMF_GRAYED or PLATMF_CHECKED), -1 when there is no
// such item.
int32_t PlatMenu_Enable(PlatMenu* menu, uint32_t item, uint32_t flags);
int32_t PlatMenu_Check(PlatMenu* menu, uint32_t item, uint32_t flags);
int32_t PlatMenu_GetCount(PlatMenu* menu);  // -1 for no menu
PlatMenu* PlatMenu_GetSubMenu(PlatMenu* menu, int32_t position);

// What an item holds.
struct PlatMenuItem {
  uint32_t Flags;     // PLATMF_POPUP, _SEPARATOR, _GRAYED, _CHECKED
  uint32_t Id;
  PlatMenu* SubMenu;
  uintptr_t Data;
  char16_t Text[128];
};
bool PlatMenu_GetItem(PlatMenu* menu, uint32_t item, bool byPosition, PlatMenuItem* out);
bool PlatMenu_SetItemData(PlatMenu* menu, uint32_t item, bool byPosition, uintptr_t data);
// The position of the item whose data word is data; -1 when none.
int32_t PlatMenu_FindData(PlatMenu* menu, uintptr_t data);

// --- tracking -------------------------------------------------------------------------

// Alignment and behaviour flags of PlatMenu_Track.
inline constexpr uint32_t PLATTPM_CENTERALIGN = 0x4;
inline constexpr uint32_t PLATTPM_RIGHTALIGN = 0x8;
inline constexpr uint32_t PLATTPM_VCENTERALIGN = 0x10;
inline constexpr uint32_t PLATTPM_BOTTOMALIGN = 0x20;
inline constexpr uint32_t PLATTPM_NONOTIFY = 0x80;
inline constexpr uint32_t PLATTPM_RETURNCMD = 0x100;

// Shows the popup menu at (x, y) (the corner or edge the flags name),
// kept on the screen and, when exclude is given, off that rectangle, and
// runs it modally: arrow keys, Enter and Escape, pointer moves and taps;
// submenus open beside their item. The owner hears WM_INITMENUPOPUP for
// each menu opened (not with PLATTPM_NONOTIFY). With PLATTPM_RETURNCMD the
// chosen id is answered (0: none); otherwise the owner is posted
// WM_COMMAND with it and the answer is 1 for a choice. Other windows'
// messages run meanwhile. A tap outside the menus cancels it.
uint32_t PlatMenu_Track(PlatMenu* menu, uint32_t flags, int32_t x, int32_t y, PlatWindow* owner,
                        const PlatRect* exclude);
// Ends the menu being tracked (as Escape would); false when none is.
bool PlatMenu_EndTracking();
// The popup menu window showing a menu, or NULL.
PlatWindow* PlatMenu_WindowOf(PlatMenu* menu);
// The screen rectangle of an item of a menu being shown; false otherwise.
bool PlatMenu_GetItemRect(PlatMenu* menu, int32_t position, PlatRect* out);

// --- the soft-key menu bar -------------------------------------------------------------
//
// A bar of buttons along the bottom of the screen, owned by its window,
// made from one of the program's bar layouts: 110 two plain soft keys,
// 111 the left one a popup, 112 the right one, 113 both, 114 eight popup
// buttons. Button n starts with the command id 40120 + 2n, an empty text
// and, when it is a popup, an empty popup menu. A plain button sends its
// parent WM_COMMAND with its id; a popup button shows its menu (with
// WM_INITMENUPOPUP first) and sends the chosen id. The F1 and F2 keys press
// the two soft keys (the bar takes them as hot keys), as do WM_HOTKEY
// messages to the bar with lParam key << 16 (+ PLATMOD_KEYUP on the release).

inline constexpr int32_t PLATBAR_SOFTKEYS = 110;
inline constexpr int32_t PLATBAR_SOFTKEYS_LEFT_POPUP = 111;
inline constexpr int32_t PLATBAR_SOFTKEYS_RIGHT_POPUP = 112;
inline constexpr int32_t PLATBAR_SOFTKEYS_BOTH_POPUP = 113;
inline constexpr int32_t PLATBAR_EIGHT_ITEMS = 114;
inline constexpr uint32_t PLATBAR_FIRST_ID = 40120;
inline constexpr int32_t PLATBAR_HEIGHT = 26;
// Menu bar flags.
inline constexpr uint32_t PLATBAR_EMPTY = 0x1;    // no buttons (the layout is not read)
inline constexpr uint32_t PLATBAR_NO_SIP = 0x4;   // no input-panel button

struct PlatMenuBarInfo {
  uint32_t Size;  // the record's size as the caller knows it
  PlatWindow* Parent;
  uint32_t Flags;
  int32_t ToolBarId;  // one of the layouts
  void* Resources;    // the module holding the layouts (the program)
  uint32_t Background;
  PlatWindow* Bar;    // out: the bar
};

// Button states and styles of PlatBar_SetButton.
inline constexpr uint32_t PLATBAR_STATE_ENABLED = 0x4;
inline constexpr uint32_t PLATBAR_STYLE_TEXT = 0x10;
inline constexpr int32_t PLATBAR_NO_IMAGE = -2;

bool PlatBar_CreateMenuBar(PlatMenuBarInfo* info);
int32_t PlatBar_ButtonCount(PlatWindow* bar);
bool PlatBar_DeleteButton(PlatWindow* bar, int32_t index);
// Makes button index a plain text button with this id (its popup, if any,
// is dropped).
bool PlatBar_SetPlainButton(PlatWindow* bar, int32_t index, uint32_t id);
// Sets the id and text of button index (a popup keeps its menu).
bool PlatBar_SetButton(PlatWindow* bar, int32_t index, uint32_t id, const char16_t* text);
// The popup menu of the button with this id; NULL when it has none.
PlatMenu* PlatBar_GetSubMenu(PlatWindow* bar, uint32_t id);
// A menu whose n-th item holds the popup of button n.
PlatMenu* PlatBar_GetMenu(PlatWindow* bar);
// Keys the bar hands to its parent instead of handling them.
bool PlatBar_OverrideKey(PlatWindow* bar, uint32_t key, uint32_t flags);

struct PlatBarButton {
  uint32_t Id;
  bool Popup;
  char16_t Text[64];
};
// For tests: the layout a bar was made from and its buttons.
int32_t PlatBar_GetLayout(PlatWindow* bar);
bool PlatBar_GetButton(PlatWindow* bar, int32_t index, PlatBarButton* out);

// --- the command bar --------------------------------------------------------------------
//
// A strip along the top of its parent's client area (a child window), which
// shows a menu bar: each item of the menu a button that opens its submenu
// (with WM_INITMENUPOPUP to the parent) and sends the chosen id as
// WM_COMMAND; adornments add a close box (WM_CLOSE) and an OK box
// (WM_COMMAND IDOK) at its right end.

inline constexpr int32_t PLATBAR_COMMAND_HEIGHT = 24;
inline constexpr uint32_t PLATBAR_ADORN_OK = 0x1;
inline constexpr uint32_t PLATBAR_ADORN_CLOSE = 0x2;

PlatWindow* PlatBar_CreateCommandBar(void* resources, PlatWindow* parent, int32_t id);
// Shows the menu's items as the bar's first buttons, replacing any menu
// it showed (the bar does not own the menu).
bool PlatBar_InsertMenuBar(PlatWindow* bar, PlatMenu* menu, int32_t button);
// The menu the command bar shows, or NULL.
PlatMenu* PlatBar_GetMenuBar(PlatWindow* bar);
bool PlatBar_Show(PlatWindow* bar, bool show);
int32_t PlatBar_Height(PlatWindow* bar);
bool PlatBar_AddAdornments(PlatWindow* bar, uint32_t flags);
