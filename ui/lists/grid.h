// The grid ('UIGR', type `Grid`, element "grid", below the scroll area)
// lays gadgets out in columns and rows and scrolls over them. Its cells
// are gadgets: a subclass creates them on demand for the cells that come
// into view (CreateCell), fills them for their position (BindCell) and may
// recycle cells that scrolled away; a skin places fixed cells with
// "gridcell" elements ('UIGC'). Menu bars, edit lists, settings pages, the
// library browser and the channel list are grids.
//
// Axis offsets, extents and scroll positions are 32-bit: a library
// browser has a row per item, and 16 bits end at about 1,600 rows of 20
// pixels. Cell rectangles stay 16-bit; only the cells in view are near.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "framework/runtime/array.h"
#include "ui/lists/scroll_area.h"

inline constexpr FourCC CLASS_GRID = FOURCC("UIGR");
inline constexpr FourCC CLASS_GRID_CELL = FOURCC("UIGC");

// Params of 'UIGR'.
inline constexpr uint32_t GRID_PARAM_HUNIFORM = 0x230;  // bit GRID_HUNIFORM
inline constexpr uint32_t GRID_PARAM_VUNIFORM = 0x231;  // bit GRID_VUNIFORM
inline constexpr uint32_t GRID_PARAM_CYCLE = 0x232;     // bit GRID_CYCLE
inline constexpr uint32_t GRID_PARAM_ROWS = 0x233;      // int, notifies
inline constexpr uint32_t GRID_PARAM_COLS = 0x234;      // int, notifies
inline constexpr uint32_t GRID_PARAM_SCROLL = 0x235;    // bit GRID_SCROLL

// Gadget flag bits of a grid.
inline constexpr uint32_t GRID_VUNIFORM = 0x2000000;   // every row as high as the height / rows
inline constexpr uint32_t GRID_HUNIFORM = 0x4000000;   // every column as wide as the width / columns
inline constexpr uint32_t GRID_CYCLE = 0x8000000;      // focus moves wrap around
inline constexpr uint32_t GRID_SCROLL = 0x10000000;    // pointer drags scroll

// Params of 'UIGC'.
inline constexpr uint32_t GRID_CELL_PARAM_X = 0x100;
inline constexpr uint32_t GRID_CELL_PARAM_Y = 0x101;

// An axis entry: its start and kind (0 empty, 1 fixed, 2 stretching).
struct GridEntry {
  int32_t Offset;
  int32_t Kind;
};

struct GridAxis {
  int32_t Count;         // entries in use
  int32_t StretchCount;  // stretching entries
  Array Entries;         // Count + 1 GridEntry; the last one's offset is the end
  int32_t FixedTotal;    // sum of the fixed sizes
  int32_t Extent;        // offset of the last entry after distribution
  int32_t Scroll;        // pixels
};

// A cell of the table, sorted by row, then column.
struct GridCellEntry {
  Gadget* Cell;
  int32_t Column;
  int32_t Row;
};

struct Grid {
  ScrollArea Base;
  GridAxis ColumnAxis;
  GridAxis RowAxis;
  Array Cells;            // GridCellEntry
  int32_t CurrentColumn;  // -1 for none
  int32_t CurrentRow;
  Gadget* Placing;        // the cell being created: never recycled
  int32_t Cols;
  int32_t Rows;
  int32_t CacheLimit;     // cells kept at most before recycling; 0 unlimited
  Point Press;            // pointer and scroll positions at the last press
  int32_t PressScrollX;
  int32_t PressScrollY;
  int32_t Dragging;
  int32_t Pressed;        // a press is held
};

struct GridVmt {
  ScrollAreaVmt Base;
  // The grid's own default cell size (Width, Height; -1 none); the base
  // does nothing.
  void (*MeasureCell)(Grid* grid, MinSize* size);
  // A new cell for the position, or NULL. *recycled is a cell that scrolled
  // away: the subclass takes it by clearing the pointer.
  Gadget* (*CreateCell)(Grid* grid, int32_t column, int32_t row, Gadget** recycled);
  void (*BindCell)(Grid* grid, Gadget* cell, int32_t column, int32_t row);
};

struct GridCell {
  Gadget Base;
  int32_t X;
  int32_t Y;
};

static_assert(std::is_standard_layout_v<Grid> && std::is_standard_layout_v<GridCell>);

inline const GridVmt* Grid_Vmt(const Grid* g) { return reinterpret_cast<const GridVmt*>(g->Base.Base.Base.Base.Base.Vmt); }
inline Gadget* Grid_Gadget(Grid* g) { return &g->Base.Base.Base; }
inline Node* Grid_Node(Grid* g) { return &g->Base.Base.Base.Base.Base; }
Grid* Grid_From(Node* node);

Gadget* Grid_FindCell(Grid* grid, int32_t column, int32_t row);
Gadget* Grid_GetCell(Grid* grid, int32_t column, int32_t row);
Gadget* Grid_CreateCell(Grid* grid, int32_t column, int32_t row);
void Grid_PlaceCell(Grid* grid, Gadget* cell, int32_t column, int32_t row);
void Grid_SetSize(Grid* grid, int32_t columns, int32_t rows, bool keep);
void Grid_Clear(Grid* grid);
void Grid_RemoveRow(Grid* grid, int32_t row);
void Grid_FocusCell(Grid* grid, int32_t column, int32_t row);
// Moves the focus by (dx, dy) cells, passing over cells with nothing
// focusable; true when it moved.
bool Grid_MoveFocus(Grid* grid, int32_t dx, int32_t dy);
// Scrolls to the pixel positions (clamped unless dragging).
void Grid_ScrollTo(Grid* grid, int32_t x, int32_t y);
// The row at y pixels from the grid's top (scrolling counted), clamped to
// the rows there are; -1 when there is none.
int32_t Grid_RowAt(Grid* grid, int32_t y);
// The height of a row in pixels, 0 when there is no such row.
int32_t Grid_RowHeight(Grid* grid, int32_t row);

// The class blocks of 'UIGR' and 'UIGC'.
extern const MetaEntry g_GridClasses[];
