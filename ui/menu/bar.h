// The menu bar, menu bar items, popup menus and Notify.
//
// A menu bar ('UIMB', element "menubar", a grid) shows the entries of one
// menu level as cells copied from its templates: an item copy per entry,
// a head copy at the start and after every separator, a tail copy before
// every separator and at the end (the plan of ui/menu/bar_plan.h). Up
// goes back to the parent level, focusing the entry it came from;
// Finished returns to the root. The bar rebuilds when a choice list that
// its enumerated entries expand changes. With Pad the cells are reflowed
// to fill the bar's rectangle.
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

#include "ui/controls/control.h"
#include "ui/lists/grid.h"

inline constexpr FourCC CLASS_MENU_BAR = FOURCC("UIMB");
inline constexpr FourCC CLASS_MENU_BAR_ITEM = FOURCC("UIMI");
inline constexpr FourCC CLASS_POPUP_MENU = FOURCC("UIPM");
inline constexpr FourCC CLASS_NOTIFY = FOURCC("UINF");

// Params of the menu bar.
inline constexpr uint32_t MENU_BAR_PARAM_MENU = 0x300;         // node: the level shown (none: the window's menu)
inline constexpr uint32_t MENU_BAR_PARAM_ITEM = 0x301;         // template node: the cell of an entry
inline constexpr uint32_t MENU_BAR_PARAM_VERTICAL = 0x303;     // bit MENU_BAR_VERTICAL
inline constexpr uint32_t MENU_BAR_PARAM_UP = 0x304;           // event
inline constexpr uint32_t MENU_BAR_PARAM_ROOT = 0x305;         // bool, read-only: the level has no parent
inline constexpr uint32_t MENU_BAR_PARAM_FINISHED = 0x306;     // event, notifies
inline constexpr uint32_t MENU_BAR_PARAM_TITLE = 0x307;        // string, read-only: the level's text
inline constexpr uint32_t MENU_BAR_PARAM_PAD = 0x308;          // bit MENU_BAR_PAD
inline constexpr uint32_t MENU_BAR_PARAM_FOCUS_TITLE = 0x309;  // text: the item to focus after a rebuild
inline constexpr uint32_t MENU_BAR_PARAM_NO_PUSH_FINISH = 0x30a;
inline constexpr uint32_t MENU_BAR_PARAM_HEAD = 0x30b;         // template node: the cell before a group
inline constexpr uint32_t MENU_BAR_PARAM_TAIL = 0x30c;         // template node: the cell after a group
// Flag bits of the menu bar.
inline constexpr uint32_t MENU_BAR_VERTICAL = 0x20000000;      // cells go down, not across
inline constexpr uint32_t MENU_BAR_PAD = 0x40000000;           // cells reflow to fill the rectangle
inline constexpr uint32_t MENU_BAR_NO_PUSH_FINISH = 0x80000000;  // pushing a leaf does not fire Finished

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

struct MenuBar {
  Grid Base;
  Node* Menu;          // the level set on the bar (watched)
  Node* Shown;         // the level built: Menu or the window's menu (watched)
  Node* ItemTemplate;  // 'UITE' nodes (watched)
  Node* HeadTemplate;
  Node* TailTemplate;
  Array Watched;       // MenuBarWatch*: the choice lists of the level's enum entries
  Array Order;         // Gadget*: the cells in the order they were placed
  Node* Window;        // the window whose menu-bar slot names this bar
};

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

static_assert(std::is_standard_layout_v<MenuBar> && std::is_standard_layout_v<MenuBarItem> && std::is_standard_layout_v<PopupMenu> &&
              std::is_standard_layout_v<Notify>);

// The entry's text (as a menu bar reads it, 64 units at most) is "-".
bool Menu_IsSeparator(Node* entry);

// Binds the item to an entry (NULL: none) whether or not it is the one it
// has: state bits, action and the hidden copy of a leaf, then notifies
// Title, Separator, SubMenu, Icon and Expandable.
void MenuBarItem_SetMenu(MenuBarItem* item, Node* entry);

MenuBar* MenuBar_From(Node* node);

// The class blocks of 'UIMI' and 'UINF', of 'UIPM', and of 'UIMB'.
extern const MetaEntry g_MenuBarItemClasses[];
extern const MetaEntry g_PopupMenuClass[];
extern const MetaEntry g_MenuBarClass[];
