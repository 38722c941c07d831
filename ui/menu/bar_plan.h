// The cells a menu bar shows for one menu level, planned apart from the
// grid that holds them: a head cell at the start and after every
// separator, a tail cell before every separator and at the end, an entry
// cell for every other visible entry, each at the next column (or row,
// when vertical). A head never follows a head and a tail only follows an
// entry, so two separators in a row give one tail and one head, and a
// level ending in a separator ends with its head. Without head and tail
// templates a separator is an entry like any other.
//
// The Pad layout's reflow of the same cells into a rectangle lives here
// too.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "framework/runtime/array.h"
#include "ui/gadget/gadget.h"

enum MenuCellKind : int32_t { MENU_CELL_HEAD = 0, MENU_CELL_ENTRY = 1, MENU_CELL_TAIL = 2 };

struct MenuCell {
  MenuCellKind Kind;
  Node* Entry;     // MENU_CELL_ENTRY: the menu entry
  int32_t Column;
  int32_t Row;
  uint32_t Marks;  // MENU_ITEM_HEAD (first after a head), MENU_ITEM_TAIL (last before a tail)
};

struct MenuPlanOptions {
  bool HeadTemplate;
  bool TailTemplate;
  bool Vertical;
};

// Appends the cells of the level's entries (its 'UIME' children, visible
// ones only, in document order) to out (MenuCell). False when out cannot
// grow; it then holds the cells planned so far.
bool MenuBar_PlanLevel(Node* level, const MenuPlanOptions& options, Array* out);

// The Pad reflow of count cells of the given size into a width and
// height: without vertical as many rows as fit (at least one) and the
// columns needed, filled down each column first; with vertical the
// reverse. A zero cell size counts as the whole height (width).
void MenuBar_PadGrid(int32_t count, int32_t cellWidth, int32_t cellHeight, int32_t width, int32_t height,
                     bool vertical, int32_t* columns, int32_t* rows);
// The column and row of cell index in a Pad grid of that shape.
void MenuBar_PadCell(int32_t index, int32_t columns, int32_t rows, bool vertical, int32_t* column, int32_t* row);
