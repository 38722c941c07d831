// Menu bar items, popup menus and Notify.
//
// A menu bar item ('UIMI', element "menubaritem", a button) stands for one
// menu entry in a menu bar: an entry with a sub-menu opens that level in
// the bar that made the item (its owner), a leaf entry is copied as a
// hidden child of the item and lends the item its action.
//
// A popup menu ('UIPM', element "popupmenu", a menu bar item) asks its
// window, when pushed, to show its menu as a popup beside it; PosX and
// PosY choose the anchor (below 0 the right or top edge, 0 the middle,
// above 0 the left or bottom edge).
//
// A Notify ('UINF', element "Notify", an invisible button) pushes itself
// whenever the param named by its Event changes.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "ui/control.h"

inline constexpr FourCC CLASS_MENU_BAR = FOURCC("UIMB");
inline constexpr FourCC CLASS_MENU_BAR_ITEM = FOURCC("UIMI");
inline constexpr FourCC CLASS_POPUP_MENU = FOURCC("UIPM");
inline constexpr FourCC CLASS_NOTIFY = FOURCC("UINF");

// Params of the menu bar that its items use.
inline constexpr uint32_t MENU_BAR_PARAM_MENU = 0x300;      // node: the level shown
inline constexpr uint32_t MENU_BAR_PARAM_FINISHED = 0x306;  // event
// Flag bit of the menu bar: pushing a leaf does not fire Finished.
inline constexpr uint32_t MENU_BAR_NO_PUSH_FINISH = 0x80000000;

inline constexpr uint32_t MENU_ITEM_PARAM_MENU = 0x200;
inline constexpr uint32_t MENU_ITEM_PARAM_TITLE = 0x201;
inline constexpr uint32_t MENU_ITEM_PARAM_SUB_MENU = 0x202;
inline constexpr uint32_t MENU_ITEM_PARAM_OWNER = 0x203;
inline constexpr uint32_t MENU_ITEM_PARAM_SEPARATOR = 0x204;
inline constexpr uint32_t MENU_ITEM_PARAM_ICON = 0x205;
inline constexpr uint32_t MENU_ITEM_PARAM_EXPANDABLE = 0x206;
inline constexpr uint32_t MENU_ITEM_PARAM_TAIL = 0x207;
inline constexpr uint32_t MENU_ITEM_PARAM_HEAD = 0x208;

// State bits of a menu bar item.
inline constexpr uint32_t MENU_ITEM_SEPARATOR = 0x01;
inline constexpr uint32_t MENU_ITEM_SUB_MENU = 0x02;
inline constexpr uint32_t MENU_ITEM_EXPANDABLE = 0x04;
inline constexpr uint32_t MENU_ITEM_TAIL = 0x08;  // the last entry before a tail
inline constexpr uint32_t MENU_ITEM_HEAD = 0x10;  // the first entry after a head

inline constexpr uint32_t POPUP_PARAM_POS_X = 0x300;
inline constexpr uint32_t POPUP_PARAM_POS_Y = 0x301;
inline constexpr uint32_t POPUP_PARAM_ENUM = 0x302;

inline constexpr uint32_t NOTIFY_PARAM_EVENT = 0x100;

struct MenuBarItem {
  Button Base;
  Node* Menu;    // the entry (for a leaf: its hidden copy below the item)
  Node* Owner;   // the menu bar that made the item
  uint32_t State;
  int32_t Watching;  // a deletion listener is on Menu
  Node* Made;        // what the item made below itself for Menu (a leaf's copy, a popup's list)
};

struct PopupMenu {
  MenuBarItem Base;
  int32_t PosX;
  int32_t PosY;
};

struct Notify {
  Button Base;
  ParamRef Event;
};

static_assert(std::is_standard_layout_v<MenuBarItem> && std::is_standard_layout_v<PopupMenu> &&
              std::is_standard_layout_v<Notify>);

// The entry's text (as a menu bar reads it, 64 units at most) is "-".
bool Menu_IsSeparator(Node* entry);

// Binds the item to an entry (NULL: none) whether or not it is the one it
// has: state bits, action and the hidden copy of a leaf, then notifies
// Title, Separator, SubMenu, Icon and Expandable.
void MenuBarItem_SetMenu(MenuBarItem* item, Node* entry);

// The class blocks of 'UIMI' and 'UINF', and of 'UIPM'.
extern const MetaEntry g_MenuBarItemClasses[];
extern const MetaEntry g_PopupMenuClass[];
