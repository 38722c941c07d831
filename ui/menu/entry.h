// What the native menus need of the menu entries ('UIME', a button with a
// text; a nested entry is a submenu): their params, and two operations the
// entry class installs. The soft-key bar, the command bar and popup menus
// of the native layer are built from a menu gadget's entries with these.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/gadget/gadget.h"

// Params of 'UIME' that the native menus read.
inline constexpr uint32_t MENU_PARAM_TEXT = 0x200;  // string: "&" marks the accelerator, "\t" starts the shortcut
// The entry's command id in native menus and its place on the soft-key
// bar (-1 none), kept with the entry by the native layer: int, volatile.
inline constexpr uint32_t MENU_PARAM_NATIVE_ID = 0x2f0;
inline constexpr uint32_t MENU_PARAM_NATIVE_POS = 0x2f1;
// A button's checked state (param "Down").
inline constexpr uint32_t MENU_CHECKED = BUTTON_DOWN;

// Called for an entry that enum expansion made (deleting 0) or is about to
// delete (deleting 1).
using MenuIdFn = void (*)(Node* entry, void* data, int deleting);

struct MenuEntryOps {
  // The entry's Text without "&" (unless kept) and cut before "\t"; answers
  // the length.
  size_t (*GetItemText)(Node* entry, char16_t* out, size_t size, bool keepAmpersands);
  // Prepares a menu subtree before it is shown: each Enum entry becomes one
  // entry per choice of its action param (callback told of each made and
  // deleted).
  void (*ExpandEnums)(Node* menu, MenuIdFn callback, void* data);
};
// Installs the entry class's operations (NULL withdraws them). Without
// them the text is the Text param without "&" and nothing is expanded.
void Menu_SetEntryOps(const MenuEntryOps* ops);
const MenuEntryOps* Menu_GetEntryOps();

// A 'UIME' node.
bool Menu_IsEntry(Node* node);
// An entry that is visible, not skipped and has a non-empty text.
bool Menu_IsItemVisible(Node* entry);
size_t Menu_GetItemText(Node* entry, char16_t* out, size_t size, bool keepAmpersands);
void Menu_ExpandEnums(Node* menu, MenuIdFn callback, void* data);
// Enum expansion inserts each choice's entry after the one before it, so
// the choices run in list order inside a child list that otherwise runs
// against the document. Reverses every run of entries that one Enum entry
// generated, in a list of siblings in either order, so a walk that puts
// the siblings in document order lists the choices in theirs too.
void Menu_ReverseEnumRuns(std::vector<Gadget*>& siblings);
