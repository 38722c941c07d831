// The list button ('UILH', abstract, below the button 'UIBT'): a button
// that shows its current choice in its first label child and offers the
// choices in a popup menu of its own. Subclasses decide what the choices
// are and when the menu opens; the base only holds the two parts:
//
// - the label: its first Label child;
// - the menu: a hidden Menu made below the button, holding one enum entry
//   whose Action names the enumerated param, opened below the button
//   through its window's TrackPopup.
//
// Nothing else: the base adds no params and no behaviour of a button of
// its own, so every button param and event works as on 'UIBT'.
//
// UI thread only.
#pragma once

#include "framework/object/param_ref.h"
#include "ui/controls/control.h"

inline constexpr FourCC CLASS_LIST_BUTTON = FOURCC("UILH");

struct ListButton {
  Button Base;
  Node* Menu;   // the popup menu it made, NULL before
};

static_assert(std::is_standard_layout_v<ListButton>);

inline Gadget* ListButton_Gadget(ListButton* b) { return Button_Gadget(&b->Base); }
inline Node* ListButton_Node(ListButton* b) { return Button_Node(&b->Base); }

// Makes the popup menu (once) with its enum entry bound to action.
ErrorCode ListButton_MakeMenu(ListButton* button, const ParamRef& action);
// Deletes the menu it made.
void ListButton_FreeMenu(ListButton* button);
// Shows text in the label; nothing without a label.
void ListButton_SetLabel(ListButton* button, const char16_t* text);
// Opens the menu below the button, x units right of its left edge.
ErrorCode ListButton_OpenMenu(ListButton* button, int32_t x);

// The class block of 'UILH'.
extern const MetaEntry g_ListButtonClass[];
