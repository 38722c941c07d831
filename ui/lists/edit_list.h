// The edit list ('UIIT', element "editlist", a grid) edits the array param
// named by its Action: one row per element, each a report panel ('UIRT',
// element "panel_report") holding the element's bytes, with a copy of the
// desktop template "PropEditList" (or "PropEnum" with FixedItems) as its
// control, bound to the panel's value. The values the elements take are
// the choices of the param named by Enum. Rows are added and deleted on a
// working copy of the array; Commit writes it to the target.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "framework/object/node.h"
#include "ui/lists/grid.h"

inline constexpr FourCC CLASS_EDIT_LIST = FOURCC("UIIT");
inline constexpr FourCC CLASS_REPORT_PANEL = FOURCC("UIRT");

// Params of 'UIIT'.
inline constexpr uint32_t EDIT_LIST_PARAM_ENUM = 0x240;         // (node, param id) whose choices the items take
inline constexpr uint32_t EDIT_LIST_PARAM_ADD = 0x241;          // event: appends a row
inline constexpr uint32_t EDIT_LIST_PARAM_DELETE = 0x242;       // event: removes the current row
inline constexpr uint32_t EDIT_LIST_PARAM_CURRENT = 0x243;      // node, set only: the panel whose control has the focus
inline constexpr uint32_t EDIT_LIST_PARAM_FIXED_ITEMS = 0x244;  // bool: rows from "PropEnum"
inline constexpr uint32_t EDIT_LIST_PARAM_ADD_NEW = 0x245;      // event: a new choice through the first row

// Params of 'UIRT'.
inline constexpr uint32_t REPORT_PANEL_PARAM_OWNER = 0x100;    // (node, param id) told when the control takes the focus
inline constexpr uint32_t REPORT_PANEL_PARAM_CONTROL = 0x101;  // node: its control, listened to
inline constexpr uint32_t REPORT_PANEL_PARAM_VALUE = 0x102;    // the element's bytes, owned by the panel
inline constexpr uint32_t REPORT_PANEL_PARAM_CHOICES = 0x103;  // pointer to the owner's EnumList
inline constexpr uint32_t REPORT_PANEL_PARAM_ENUM = 0x104;     // (node, param id) new choices go to

// Desktop templates of the rows.
inline constexpr const char16_t* EDIT_LIST_TEMPLATE = u"PropEditList";
inline constexpr const char16_t* EDIT_LIST_TEMPLATE_FIXED = u"PropEnum";
// Row height in 96-dpi units.
inline constexpr int32_t EDIT_LIST_ROW_HEIGHT = 18;

struct EditList {
  Grid Base;
  ParamRef Enum;
  int32_t FixedItems;
  EnumList Choices;      // of Enum; the panels point at it
  uint32_t ElementSize;  // of the target array, in bytes
  Array Items;           // working copy of the target array
  Gadget* RowTemplate;   // borrowed from the desktop while active
  int32_t CurrentRow;    // -1 for none
  Node* Listened;        // Enum's node while listened to (a reference held)
  uint32_t ListenedId;
};

struct ReportPanel {
  Gadget Base;
  ParamRef Owner;
  Node* Control;
  Array Value;          // one element's bytes
  EnumList* Choices;
  ParamRef Enum;
  Node* Listened;       // the control while listened to (a reference held)
};

static_assert(std::is_standard_layout_v<EditList> && std::is_standard_layout_v<ReportPanel>);

inline Gadget* EditList_Gadget(EditList* l) { return Grid_Gadget(&l->Base); }
inline Node* EditList_Node(EditList* l) { return Grid_Node(&l->Base); }
EditList* EditList_From(Node* node);
ReportPanel* ReportPanel_From(Node* node);

// The panel of a row, or NULL.
ReportPanel* EditList_GetRow(EditList* list, int32_t row);
int32_t EditList_RowCount(EditList* list);

// The class blocks of 'UIIT' and 'UIRT'.
extern const MetaEntry g_EditListClasses[];
