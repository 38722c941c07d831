// Menu entries ('UIME', element "menu", a button with a text; a nested
// entry is a submenu) and the operations that prepare a menu before it is
// shown. An entry marked Enum stands for a whole list: preparing the menu
// makes one entry per choice of its action param beside it (the ones made
// the time before are deleted first); without choices one disabled "None"
// entry stands there. The native menus read entries through
// ui/menu/entry.h.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/controls/control.h"
#include "ui/menu/entry.h"

inline constexpr uint32_t MENU_PARAM_ENUM = 0x201;        // bit MENU_ENUM
inline constexpr uint32_t MENU_PARAM_ENUM_HEAD = 0x203;   // bit MENU_ENUM_HEAD
inline constexpr uint32_t MENU_PARAM_ICON = 0x204;        // node: the icon bitmap
inline constexpr uint32_t MENU_PARAM_EXPANDABLE = 0x205;  // bit MENU_EXPANDABLE

struct MenuEntry {
  Button Base;
  char16_t Text[MAXPATH];
  Node* Icon;
  int32_t NativeId;
  int32_t NativePos;
};

static_assert(std::is_standard_layout_v<MenuEntry>);

// A 'UIME' node without Enum.
bool Menu_IsItem(Node* node);
// The outermost entry above (or at) the entry.
Node* Menu_GetRoot(Node* entry);
// The node's first 'UIME' child, or NULL.
Node* Menu_FindItem(Node* node);
// Makes an entry under parent before the sibling (NULL: first) with param
// 0xb2 = source, the text, the action (with Expandable and onPush copied
// from source) and the value; then callback(entry, data, 0). NULL when it
// cannot be made.
Gadget* Menu_CreateItem(Gadget* parent, Gadget* before, Node* source, const char16_t* text, const ParamRef* action,
                        const void* value, size_t valueSize, MenuIdFn callback, void* data);
// A hidden menu under parent holding one Enum entry (a menu of the choices
// of whatever action that entry gets), or NULL when it cannot be made.
Gadget* Menu_CreateEnumMenu(Gadget* parent);
// The desktop's bitmap of that name (made and loaded from the file of that
// name when missing) becomes the entry's Icon.
void Menu_SetIcon(Node* entry, const char16_t* name);

// The class block of 'UIME'; Menu_Install hands the native menus the
// entry operations.
extern const MetaEntry g_MenuEntryClass[];
void Menu_Install();
