// The list view ('UILV', type `ListView`, abstract, below the scroll area):
// the virtual list behind every row-oriented view. It holds no rows; a
// subclass answers per row the text or gadget of each column, the row's
// style bits and its check state, and acts when a row is pushed. The list
// keeps the row height, the scroll position (the top row), the current row,
// paints the rows with their styles, the focus background and the check
// column, and handles the pointer, wheel, keys and type-ahead.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/lists/scroll_area.h"

inline constexpr FourCC CLASS_LIST_VIEW = FOURCC("UILV");

// Params of 'UILV'.
inline constexpr uint32_t LIST_PARAM_CHECKED = 0x220;       // node: drawn for a checked row
inline constexpr uint32_t LIST_PARAM_UNCHECKED = 0x221;     // node: drawn for an unchecked row
inline constexpr uint32_t LIST_PARAM_STYLE_SELECTED = 0x222;
inline constexpr uint32_t LIST_PARAM_STYLE_PUSHED = 0x223;
inline constexpr uint32_t LIST_PARAM_STYLE_FOCUS = 0x224;
inline constexpr uint32_t LIST_PARAM_ROWS = 0x226;          // int, notifies
inline constexpr uint32_t LIST_PARAM_ALL = 0x227;           // event: check every row
inline constexpr uint32_t LIST_PARAM_NONE = 0x228;          // event: uncheck every row
inline constexpr uint32_t LIST_PARAM_MULTIPLE = 0x229;      // bool: rows carry check boxes
inline constexpr uint32_t LIST_PARAM_STYLE_STAND_OUT = 0x22a;
inline constexpr uint32_t LIST_PARAM_PUSH = 0x22b;          // event: push the current row
inline constexpr uint32_t LIST_PARAM_FIXED_HEIGHT = 0x22c;  // bool
inline constexpr uint32_t LIST_PARAM_SOLID = 0x22d;         // bit GADGET_OPAQUE
inline constexpr uint32_t LIST_PARAM_FOCUS_BACK = 0x22e;    // node: drawn behind the current row
inline constexpr uint32_t LIST_PARAM_ROW_HEIGHT = 0x22f;    // int, y-units; 0: the natural height
inline constexpr uint32_t LIST_PARAM_STYLE_SEPARATOR = 0x230;
inline constexpr uint32_t LIST_PARAM_CHECK_LIST = 0x231;    // bit LIST_CHECK_LIST

// Gadget flag bit: the check column is at the left edge (else the right).
inline constexpr uint32_t LIST_CHECK_LIST = 0x20000000;

// Row style bits (GetRowStyle).
inline constexpr uint32_t ROW_CHECK_BOX = 0x01;      // the row has a check box
inline constexpr uint32_t ROW_CHECK_ZONE = 0x02;     // the box is a zone of its own; the rest pushes
inline constexpr uint32_t ROW_TAP_SELECTS = 0x04;    // a single tap only selects
inline constexpr uint32_t ROW_SELECTED = 0x08;       // background from Style_Selected
inline constexpr uint32_t ROW_STAND_OUT = 0x20;      // background from Style_StandOut when set
inline constexpr uint32_t ROW_DOUBLE_PUSHES = 0x40;  // a double click pushes instead of toggling

// Characters of a cell's text buffer.
inline constexpr size_t LIST_CELL_CHARS = 260;

struct ListView {
  ScrollArea Base;
  int32_t Rows;
  int32_t Columns;        // drawn per row; 1 after construction
  int32_t Current;        // -1 for none
  int32_t PressedInBody;  // the last press hit the row body (1) or the check zone (0)
  int32_t Dragging;       // the pointer has started scrolling the list
  int32_t PressDouble;    // the last press was a double click
  int32_t Top;            // first visible row
  int32_t Visible;        // rows that fit, never more than Rows
  int32_t Multiple;
  int32_t HasCurrent;     // 0: Up and Down scroll instead of moving the current row
  int32_t NoLeftToggle;   // Left does not toggle a check box
  int32_t FixedHeight;
  int32_t RowHeight;      // in use, pixels
  int32_t NaturalHeight;  // "x" in the style plus twice Pad; also the check column's width
  int32_t Pad;            // max(1, text height / 10); 0 without a style
  Node* CheckedGadget;
  Node* UncheckedGadget;
  Node* FocusBack;
  Node* StyleSelected;
  Node* StyleFocus;
  Node* StylePushed;
  Node* StyleStandOut;
  Node* StyleSeparator;
  int32_t SearchColumn;   // column type-ahead compares
  int32_t RowHeightParam; // RowHeight, y-units; 0: natural height
  int32_t Pressing;       // the pointer went down on a row and is not up yet
  int32_t Cancelled;      // that press was cancelled (by a drag or a cancel)
};

struct ListViewVmt {
  ScrollAreaVmt Base;
  // Pixels; 0: the rest of the row.
  int32_t (*GetColumnWidth)(ListView* list, int32_t column);
  bool (*IsChecked)(ListView* list, int32_t row);
  void (*SetChecked)(ListView* list, int32_t row, bool checked);
  // A gadget to draw in the cell, or NULL with the text (size characters,
  // terminated) filled.
  Gadget* (*GetCell)(ListView* list, int32_t row, int32_t column, char16_t* text, size_t size);
  void (*PushRow)(ListView* list, int32_t row);
  uint32_t (*GetRowStyle)(ListView* list, int32_t row);
  void (*SetCurrentRow)(ListView* list, int32_t row, bool scrollIntoView);
};

static_assert(std::is_standard_layout_v<ListView>);

inline const ListViewVmt* ListView_Vmt(const ListView* l) {
  return reinterpret_cast<const ListViewVmt*>(l->Base.Base.Base.Base.Base.Vmt);
}
inline Gadget* ListView_Gadget(ListView* l) { return &l->Base.Base.Base; }
inline Node* ListView_Node(ListView* l) { return &l->Base.Base.Base.Base.Base; }
ListView* ListView_From(Node* node);

// Slot SetCurrentRow.
inline void List_SetCurrentRow(ListView* l, int32_t row, bool scroll) { ListView_Vmt(l)->SetCurrentRow(l, row, scroll); }
// Recomputes the visible rows and the row height; with selectFirst an empty
// selection of a non-empty list selects row 0.
void List_Relayout(ListView* list, bool selectFirst);
// Scrolls so that row is the top row (clamped); true when it moved.
bool List_ScrollTo(ListView* list, int32_t row);
// The row at a point of the list (its own coordinates), -1 for none;
// inCheck: the point lies in the row's check zone.
int32_t List_HitTest(ListView* list, Point point, bool* inCheck);
// The 'UILV' event handler, for subclasses that call the inherited one.
ErrorCode ListView_HandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out);

// The class block of 'UILV'.
extern const MetaEntry g_ListViewClass[];
