// The grid: measuring and distributing both axes, placing, creating and
// recycling cells, scrolling, focus walking, keys, wheel and drags.
#include "ui/lists/grid.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "ui/gadget/internal.h"
#include "ui/menu/hotkey.h"
#include "ui/gadget/window_base.h"

using gadget_detail::GadgetHold;

namespace {

// A press moves this many pixels (|dx| + |dy|) before it becomes a drag.
inline constexpr int32_t kDragSlop = 5;

Grid* AsGrid(Gadget* g) { return reinterpret_cast<Grid*>(g); }
const GridVmt* Vmt(Grid* g) { return Grid_Vmt(g); }

GridEntry* Entries(GridAxis* a) { return Array_Data<GridEntry>(&a->Entries); }
// Count + 1 for a measured axis and 0 before the first measuring or after a failed allocation. The
// functions below test it before they index the entries.
size_t EntryCount(const GridAxis* a) { return Array_Count<GridEntry>(&a->Entries); }
GridCellEntry* Table(Grid* g) { return Array_Data<GridCellEntry>(&g->Cells); }
size_t TableSize(Grid* g) { return Array_Count<GridCellEntry>(&g->Cells); }

int32_t ViewWidth(Grid* g) { return Gadget_Width(Grid_Gadget(g)); }
int32_t ViewHeight(Grid* g) { return Gadget_Height(Grid_Gadget(g)); }
// Content of 300 in a view of 100 scrolls up to 200; content smaller than the view does not
// scroll.
int32_t MaxScroll(const GridAxis* a, int32_t view) { return std::max(0, a->Extent - view); }

// The order of the cell table: by row, then by column. Whatever changes the table must keep it, or
// the binary search in LowerBound misses cells.
bool Before(int32_t colA, int32_t rowA, int32_t colB, int32_t rowB) {
  return rowA != rowB ? rowA < rowB : colA < colB;
}

// Index of the first table entry at or after (column, row).
size_t LowerBound(Grid* g, int32_t column, int32_t row) {
  GridCellEntry* t = Table(g);
  // The searched value 0 is a dummy; the comparison uses the captured column and row. The result
  // is the table size when every entry comes before the position.
  return static_cast<size_t>(std::lower_bound(t, t + TableSize(g), 0,
                                              [&](const GridCellEntry& e, int) {
                                                return Before(e.Column, e.Row, column, row);
                                              }) -
                             t);
}

void RemoveEntryOf(Grid* g, Gadget* cell) {
  // Searches by pointer, not by position, since callers may have a cell whose place has changed.
  // Grid_PlaceCell keeps at most one entry per cell, so the first match is enough.
  for (size_t i = 0; i < TableSize(g); ++i)
    if (Table(g)[i].Cell == cell) {
      Array_Remove(&g->Cells, i * sizeof(GridCellEntry), sizeof(GridCellEntry));
      return;
    }
}

bool Focusable(Gadget* c) {
  return (c->Flags & (GADGET_TABSTOP | GADGET_FOCUSABLE)) && !(c->Flags & (GADGET_DISABLED | GADGET_SKIP)) &&
         (c->Flags & GADGET_VISIBLE);
}

// The cell itself when focusable, else its first focusable descendant in
// document order (depth first), else NULL.
Gadget* FocusTarget(Gadget* c) {
  if (Focusable(c)) return c;
  if (Gadget_IsSkipped(c) || !(c->Flags & GADGET_VISIBLE)) return nullptr;
  // The sibling list runs from the last child to the first, because new children are put in front.
  // It is collected and walked backwards to get document order.
  std::vector<Gadget*> children;
  for (Gadget* k = Gadget_FirstChild(c); k; k = Gadget_Next(k)) children.push_back(k);
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (Gadget* f = FocusTarget(*it)) return f;
  return nullptr;
}

// --- measuring and distributing ---------------------------------------------------------------

void ResetAxis(GridAxis* a, int32_t count) {
  a->Count = count;
  a->StretchCount = 0;
  a->FixedTotal = 0;
  // One entry more than slots: slot i spans from entry i to entry i + 1, and the last entry holds
  // the total. Three columns need four entries.
  if (!Array_Resize(&a->Entries, (static_cast<size_t>(count) + 1) * sizeof(GridEntry), 0)) {
    // Without memory the axis becomes empty. Callers see an entry count of 0 and leave the cells
    // where they are.
    Array_Clear(&a->Entries);
    a->Count = 0;
    return;
  }
  // Size 0 is the starting point, so a slot that nothing measures takes no room.
  std::memset(Entries(a), 0, Array_Size(&a->Entries));
}

// Sizes (kept in Offset until now) become offsets.
void SizesToOffsets(GridAxis* a) {
  int32_t offset = 0;
  GridEntry* e = Entries(a);
  for (int32_t i = 0; i < a->Count; ++i) {
    const int32_t size = e[i].Offset;
    e[i].Offset = offset;
    e[i].Kind = size == 0 ? 0 : size > 0 ? 1 : 2;
    if (size > 0) offset += size;
    if (size < 0) ++a->StretchCount;
  }
  if (EntryCount(a)) e[a->Count] = GridEntry{offset, 0};
  a->FixedTotal = offset;
}

void Measure(Grid* g, int32_t width, int32_t height) {
  Gadget* gadget = Grid_Gadget(g);
  int32_t columns = std::max(g->Cols, 0), rows = std::max(g->Rows, 0);
  // Cells placed beyond Cols and Rows make the axes longer. A cell in row 4 of a grid whose Rows
  // is 0 gives five rows, which is how the edit list works without setting Rows.
  for (size_t i = 0; i < TableSize(g); ++i) {
    columns = std::max(columns, Table(g)[i].Column + 1);
    rows = std::max(rows, Table(g)[i].Row + 1);
  }
  ResetAxis(&g->ColumnAxis, columns);
  ResetAxis(&g->RowAxis, rows);
  if (!EntryCount(&g->ColumnAxis) || !EntryCount(&g->RowAxis)) return;
  // Each cell is offered an equal share: 300 pixels and three columns give 100. Counts of 0 and 1
  // leave the value as it is, so there is no division by zero.
  if (g->ColumnAxis.Count > 1) width /= g->ColumnAxis.Count;
  if (g->RowAxis.Count > 1) height /= g->RowAxis.Count;
  const bool hUniform = (gadget->Flags & GRID_HUNIFORM) != 0, vUniform = (gadget->Flags & GRID_VUNIFORM) != 0;
  MinSize size{-1, -1, width, height};
  // A derived class may set one size for all slots here. BaseMeasureCell leaves the -1, and then
  // the slots start at 0 and grow with their cells.
  Vmt(g)->MeasureCell(g, &size);
  // A uniform axis ignores measured sizes: each slot gets the equal share.
  if (hUniform) size.Width = width;
  if (vUniform) size.Height = height;
  GridEntry* cols = Entries(&g->ColumnAxis);
  GridEntry* rowEntries = Entries(&g->RowAxis);
  if (size.Width > 0)
    for (int32_t i = 0; i < g->ColumnAxis.Count; ++i) cols[i].Offset = size.Width;
  if (size.Height > 0)
    for (int32_t i = 0; i < g->RowAxis.Count; ++i) rowEntries[i].Offset = size.Height;
  // With both axes uniform the cells have no say, so they are not asked.
  if (!(hUniform && vUniform)) {
    for (size_t i = 0; i < TableSize(g); ++i) {
      // A copy, so that the entry stays usable even if the cell's own code changes the table while
      // it is measured.
      const GridCellEntry c = Table(g)[i];
      if (Gadget_IsSkipped(c.Cell)) continue;
      MinSize cell{-1, -1, width, height};
      Gadget_Vmt(c.Cell)->GetMinSize(c.Cell, &cell);
      if (hUniform) cell.Width = width;
      if (vUniform) cell.Height = height;
      int32_t& w = cols[c.Column].Offset;
      // The widest cell decides, but one stretching cell makes the whole column stretch. Widths 40
      // and 70 give 70; with 40, -1 and 70 the column stays at -1, because w >= 0 fails once it is
      // negative.
      if (cell.Width < 0 || (w >= 0 && w < cell.Width)) w = cell.Width;
      int32_t& h = rowEntries[c.Row].Offset;
      if (cell.Height < 0 || (h >= 0 && h < cell.Height)) h = cell.Height;
    }
  }
  SizesToOffsets(&g->ColumnAxis);
  SizesToOffsets(&g->RowAxis);
}

// Shares the free room among the stretching slots. Sizes 20, -1, 30 in a view of 110 leave 60: the
// offsets 0, 20, 20, 50 become 0, 20, 80, 110. It adds to the offsets in place, so every call
// needs a fresh Measure before it.
void Distribute(GridAxis* a, int32_t view) {
  GridEntry* e = Entries(a);
  const size_t n = EntryCount(a);
  if (a->StretchCount > 0) {
    // When the fixed slots alone are larger than the view the share is 0, not negative. The
    // remainder of the division stays unused at the end: 61 pixels for two slots give 30 each.
    const int32_t share = std::max(0, (view - a->FixedTotal) / a->StretchCount);
    int32_t grow = 0;
    for (size_t i = 0; i < n; ++i) {
      e[i].Offset += grow;
      if (e[i].Kind == 2) grow += share;
    }
  }
  a->Extent = n ? e[n - 1].Offset : 0;
}

// The entries in view on an axis: [first, last] with the first entry whose
// offset lies at or past the view's end included, bounded by the count.
void VisibleRange(GridAxis* a, int32_t view, int32_t bound, int32_t* first, int32_t* last) {
  const GridEntry* e = Entries(a);
  // The bound is the declared count, which may be lower than the measured one when cells were
  // placed beyond it.
  const int32_t count = std::min(a->Count, bound);
  *first = 0;
  *last = -1;
  // Last is -1 here, so a loop from first to last does not run.
  if (count <= 0) return;
  // The first entry whose next offset lies beyond the scroll position.
  int32_t lo = 0, hi = count;
  // Both searches rely on the offsets never decreasing. With rows of 20, a scroll of 25 and a view
  // of 20, row 1 is the first whose next offset, 40, exceeds 25; the end is 45, no row starts
  // there or later, and the range is 1 to 2 for three rows.
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    if (e[mid + 1].Offset > a->Scroll) hi = mid;
    else lo = mid + 1;
  }
  *first = lo;
  // Summed in 64 bits, since scroll plus view may not fit in 32.
  const int64_t end = int64_t{a->Scroll} + view;
  lo = *first;
  hi = count;
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    if (e[mid].Offset >= end) hi = mid;
    else lo = mid + 1;
  }
  *last = std::min(lo, count - 1);
}

// Turns content offsets into view positions by taking off the scroll. Column and row must be below
// the measured counts, as entry index + 1 is read too.
UiRect CellRect(Grid* g, int32_t column, int32_t row) {
  const GridEntry* c = Entries(&g->ColumnAxis);
  const GridEntry* r = Entries(&g->RowAxis);
  const int32_t x = g->ColumnAxis.Scroll, y = g->RowAxis.Scroll;
  return UiRect{c[column].Offset - x, r[row].Offset - y, c[column + 1].Offset - x, r[row + 1].Offset - y};
}

bool InView(Grid* g, Gadget* cell) {
  // Judged by the rectangle the cell was last given, not by its place in the table.
  const UiRect view{0, 0, ViewWidth(g), ViewHeight(g)};
  return !UiRect_IsEmpty(UiRect_Intersect(Gadget_Rect(cell), view));
}

// The grid is laid out again: through its window when its size may
// change, else at once (a grid of fixed size is not reached otherwise
// until the window's next layout).
void RequestRelayout(Grid* g) {
  Gadget* gadget = Grid_Gadget(g);
  // The flag also makes GridMinSize measure again instead of answering from the old axes.
  gadget->Flags |= GADGET_LAYOUT_PENDING;
  Gadget_RequestLayout(gadget, AXIS_BOTH);
  // If the flag is still set after the request, the grid is laid out right here, provided it is
  // live and not skipped.
  if ((gadget->Flags & GADGET_LAYOUT_PENDING) && Gadget_IsLive(gadget) && !Gadget_IsSkipped(gadget))
    Gadget_Layout(gadget);
}

// Places the cells; without creation false as soon as a visible cell is
// missing.
bool PlaceCells(Grid* g, bool create) {
  // Nothing measured, nothing to place. The answer is true, so SetScroll does not ask for a layout
  // on this account.
  if (!EntryCount(&g->ColumnAxis) || !EntryCount(&g->RowAxis)) return true;
  // Moving and creating cells runs code of other classes; the hold keeps the grid alive
  // throughout.
  GadgetHold hold(Grid_Gadget(g));
  for (size_t i = 0; i < TableSize(g); ++i) {
    const GridCellEntry c = Table(g)[i];
    // A cell placed since the last measuring may lie beyond the axes. It has no offsets yet and
    // waits for the next layout.
    if (!Gadget_IsSkipped(c.Cell) && c.Column < g->ColumnAxis.Count && c.Row < g->RowAxis.Count)
      (void)Gadget_SetRect(c.Cell, CellRect(g, c.Column, c.Row));
  }
  int32_t c0, c1, r0, r1;
  // Bounded by Cols and Rows, so cells are made on demand only within the declared size. A grid
  // filled with Grid_PlaceCell alone, with both at 0, creates none.
  VisibleRange(&g->ColumnAxis, ViewWidth(g), g->Cols, &c0, &c1);
  VisibleRange(&g->RowAxis, ViewHeight(g), g->Rows, &r0, &r1);
  for (int32_t row = r0; row <= r1; ++row)
    for (int32_t column = c0; column <= c1; ++column) {
      if (Grid_FindCell(g, column, row)) continue;
      if (!create) return false;
      // A position for which no cell can be made stays empty and is tried again by the next
      // layout.
      if (Gadget* cell = Grid_CreateCell(g, column, row)) (void)Gadget_SetRect(cell, CellRect(g, column, row));
    }
  ScrollArea_NotifyAll(&g->Base);
  return true;
}

int32_t Clamp(int32_t v, const GridAxis* a, int32_t view) { return std::clamp(v, 0, MaxScroll(a, view)); }

// All scrolling ends here: bars, keys, drags and showing a child. Without clamp the position may
// lie beyond the ends, which only a drag uses.
void SetScroll(Grid* g, int32_t x, int32_t y, bool clamp) {
  if (clamp) {
    x = Clamp(x, &g->ColumnAxis, ViewWidth(g));
    y = Clamp(y, &g->RowAxis, ViewHeight(g));
  }
  // An unchanged position stops here, so nothing is placed or repainted for it.
  if (x == g->ColumnAxis.Scroll && y == g->RowAxis.Scroll) return;
  g->ColumnAxis.Scroll = x;
  g->RowAxis.Scroll = y;
  Gadget* gadget = Grid_Gadget(g);
  GadgetHold hold(gadget);
  // The cheap way first: if every visible position has its cell, moving the cells is enough.
  // Otherwise a layout is needed, which may create the missing ones.
  if (PlaceCells(g, false)) {
    Gadget_Broadcast(gadget, UIEV_LAYOUT_DONE, 0, nullptr);
  } else {
    RequestRelayout(g);
  }
  Gadget_Invalidate(gadget, nullptr);
}

// The first entry whose next offset lies beyond the scroll position.
int32_t FirstVisible(GridAxis* a, int32_t view) {
  // The axis's own count is the bound here, so rows that exist only through placed cells are
  // scrolled like declared ones.
  int32_t first = 0, last = 0;
  VisibleRange(a, view, a->Count, &first, &last);
  return first;
}

int32_t OffsetAt(GridAxis* a, int32_t index) {
  if (!EntryCount(a)) return 0;
  // An index of Count is allowed and gives the end of the content; anything outside is brought
  // back to the nearest valid entry.
  return Entries(a)[std::clamp<int32_t>(index, 0, a->Count)].Offset;
}

// Scrolls by whole slots, counted from the first visible one. With rows of 20 and a scroll of 25,
// row 1 is first: one step down goes to 40, one step up to 0, before SetScroll limits it. A
// direction of 0 keeps its axis where it is.
void ScrollCells(Grid* g, int32_t dx, int32_t dy) {
  const int32_t x = dx ? OffsetAt(&g->ColumnAxis, FirstVisible(&g->ColumnAxis, ViewWidth(g)) + dx) : g->ColumnAxis.Scroll;
  const int32_t y = dy ? OffsetAt(&g->RowAxis, FirstVisible(&g->RowAxis, ViewHeight(g)) + dy) : g->RowAxis.Scroll;
  SetScroll(g, x, y, true);
}

// The scroll that shows the span [start, end) of content on an axis.
int32_t ShowSpan(GridAxis* a, int32_t view, int32_t start, int32_t end) {
  const GridEntry* e = Entries(a);
  const int32_t n = static_cast<int32_t>(EntryCount(a));
  // The span starts before the view: go to the last slot boundary not past it, so a start of 50
  // with rows of 20 scrolls to 40.
  if (start < a->Scroll) {
    int32_t i = 0;
    while (i + 1 < n && e[i + 1].Offset <= start) ++i;
    return n ? e[i].Offset : 0;
  }
  // The span ends behind the view: go to the first boundary that brings the end in. An end of 95
  // in a view of 50 needs at least 45, which gives 60 with rows of 20. If no boundary is far
  // enough the scroll stays.
  if (end > a->Scroll + view) {
    const int32_t need = end - view;
    for (int32_t i = 0; i < n; ++i)
      if (e[i].Offset >= need) return e[i].Offset;
  }
  return a->Scroll;
}

// --- slots -----------------------------------------------------------------------------

void GetScroll(ScrollArea* a, bool vertical, Fraction* out) {
  Grid* g = reinterpret_cast<Grid*>(a);
  GridAxis* axis = vertical ? &g->RowAxis : &g->ColumnAxis;
  *out = Fraction{axis->Scroll, MaxScroll(axis, vertical ? ViewHeight(g) : ViewWidth(g))};
}

// The fraction runs over the scrollable distance, not over the whole content: 1/2 with content of
// 300 in a view of 100 scrolls to 100.
void SetScrollFraction(ScrollArea* a, bool vertical, const Fraction* f) {
  Grid* g = reinterpret_cast<Grid*>(a);
  GridAxis* axis = vertical ? &g->RowAxis : &g->ColumnAxis;
  // n * (extent - view) in 64 bits: a long grid overflows 32.
  const int32_t v = ScrollArea_Scale(f->Num, MaxScroll(axis, vertical ? ViewHeight(g) : ViewWidth(g)), f->Den);
  if (vertical) SetScroll(g, g->ColumnAxis.Scroll, v, true);
  else SetScroll(g, v, g->RowAxis.Scroll, true);
}

// The visible part of the content: a view of 100 over 400 gives 100/400. Smaller content gives a
// full page, and empty content 1/1, so the denominator is never 0.
void GetPage(ScrollArea* a, bool vertical, Fraction* out) {
  Grid* g = reinterpret_cast<Grid*>(a);
  GridAxis* axis = vertical ? &g->RowAxis : &g->ColumnAxis;
  const int32_t view = vertical ? ViewHeight(g) : ViewWidth(g);
  *out = axis->Extent > 0 ? Fraction{std::min(view, axis->Extent), axis->Extent} : Fraction{1, 1};
}

void ScrollBy(ScrollArea* a, int32_t dx, int32_t dy) { ScrollCells(reinterpret_cast<Grid*>(a), dx, dy); }

void BaseMeasureCell(Grid*, MinSize*) {}
// A plain grid makes no cells of its own and shows those placed in it. Grid_CreateCell releases a
// recycled cell that is left untouched here.
Gadget* BaseCreateCell(Grid*, int32_t, int32_t, Gadget**) { return nullptr; }
void BaseBindCell(Grid*, Gadget*, int32_t, int32_t) {}

// --- gadget operations -------------------------------------------------------------------

ErrorCode GridCreate(Grid* g) {
  Array_InitOn(&g->ColumnAxis.Entries, nullptr);
  Array_InitOn(&g->RowAxis.Entries, nullptr);
  Array_InitOn(&g->Cells, nullptr);
  // -1 means no current cell; 0 would name the first one.
  g->CurrentColumn = g->CurrentRow = -1;
  Grid_Gadget(g)->Flags |= GRID_CYCLE | GRID_SCROLL;
  return ERR_NONE;
}

void GridDelete(Grid* g) {
  Array_Free(&g->ColumnAxis.Entries);
  Array_Free(&g->RowAxis.Entries);
  Array_Free(&g->Cells);
}

// The order matters: Measure finds the sizes, Distribute needs them for the extent, the clamp
// needs the extent, and placing needs the final scroll.
void GridLayout(Gadget* gadget) {
  Grid* g = AsGrid(gadget);
  GadgetHold hold(gadget);
  Measure(g, Gadget_Width(gadget), Gadget_Height(gadget));
  if (EntryCount(&g->ColumnAxis) && EntryCount(&g->RowAxis)) {
    Distribute(&g->ColumnAxis, Gadget_Width(gadget));
    Distribute(&g->RowAxis, Gadget_Height(gadget));
    // A drag may hold the content beyond its ends. Clamping now would snap it back under the
    // pointer, so that is left to EndDrag.
    if (!g->Dragging) {
      g->ColumnAxis.Scroll = Clamp(g->ColumnAxis.Scroll, &g->ColumnAxis, Gadget_Width(gadget));
      g->RowAxis.Scroll = Clamp(g->RowAxis.Scroll, &g->RowAxis, Gadget_Height(gadget));
    }
    (void)PlaceCells(g, true);
  }
  GadgetBase_Layout(gadget);
}

void GridMinSize(Gadget* gadget, MinSize* size) {
  Grid* g = AsGrid(gadget);
  if (!Gadget_IsSkipped(gadget)) {
    // Measured again only while a layout is pending; otherwise the axes of the last one still
    // hold. This leaves the offsets undistributed until GridLayout runs.
    if (gadget->Flags & GADGET_LAYOUT_PENDING) Measure(g, size->AvailWidth, size->AvailHeight);
    // An axis with a stretching slot asks for no size of its own, since it adapts to what it gets.
    if (EntryCount(&g->ColumnAxis) && !g->ColumnAxis.StretchCount)
      size->Width = std::max(size->Width, g->ColumnAxis.FixedTotal);
    if (EntryCount(&g->RowAxis) && !g->RowAxis.StretchCount) size->Height = std::max(size->Height, g->RowAxis.FixedTotal);
  }
  GadgetBase_GetMinSize(gadget, size);
}

void FocusInside(Grid* g, Gadget* cell) {
  Gadget* gadget = Grid_Gadget(g);
  // Changing the current cell does not pull the focus in from elsewhere: without the focused flag
  // on the grid nothing moves.
  if (!(gadget->Flags & GADGET_FOCUSED)) return;
  Gadget* target = cell ? FocusTarget(cell) : nullptr;
  (void)Gadget_SetFocus(target ? target : gadget);
}

// A grid that gets the focus hands it on to its current cell. The flag is checked after the base
// call, so a refused focus is not passed on, and the comparison with the grid itself prevents
// endless recursion.
ErrorCode GridSetFocus(Gadget* gadget) {
  const ErrorCode err = GadgetBase_SetFocus(gadget);
  Grid* g = AsGrid(gadget);
  if (Gadget* cell = Grid_FindCell(g, g->CurrentColumn, g->CurrentRow)) {
    Gadget* target = FocusTarget(cell);
    if (target && target != gadget && (gadget->Flags & GADGET_FOCUSED)) (void)Gadget_SetFocus(target);
  }
  return err;
}

ErrorCode GridInsertChild(TreeNode* parent, TreeNode* child, TreeNode* before) {
  const ErrorCode err = GadgetBase_InsertChild(parent, child, before);
  Grid* g = reinterpret_cast<Grid*>(parent);
  // A cell the grid made for a position is placed there already, by the
  // layout that made it.
  Gadget* cell = reinterpret_cast<Gadget*>(child);
  // Placing is the cell Grid_CreateCell is inserting at this moment. Asking for a layout here
  // would start another one from inside the layout that creates it.
  if (err != ERR_NONE || cell == g->Placing) return err;
  if (Node_IsA(&child->Base, CLASS_GRID_CELL)) {
    auto* gridCell = reinterpret_cast<GridCell*>(child);
    // Negative coordinates count as 0, because Grid_PlaceCell refuses them.
    Grid_PlaceCell(g, cell, std::max(0, gridCell->X), std::max(0, gridCell->Y));
  }
  // A cell of the table (placed before it became a child, or just now) is
  // measured and placed at once: the layout the insertion asked for does
  // not reach a grid of fixed size.
  for (size_t i = 0; i < TableSize(g); ++i)
    if (Table(g)[i].Cell == cell) {
      RequestRelayout(g);
      break;
    }
  return err;
}

ErrorCode GridRemoveChild(TreeNode* parent, TreeNode* child) {
  Grid* g = reinterpret_cast<Grid*>(parent);
  Gadget* cell = reinterpret_cast<Gadget*>(child);
  for (size_t i = 0; i < TableSize(g); ++i)
    if (Table(g)[i].Cell == cell) {
      // If the current cell leaves, no other takes its place. This must be checked before the
      // entry with its position is removed.
      if (Table(g)[i].Column == g->CurrentColumn && Table(g)[i].Row == g->CurrentRow)
        g->CurrentColumn = g->CurrentRow = -1;
      RemoveEntryOf(g, cell);
      break;
    }
  return GadgetBase_RemoveChild(parent, child);
}

// --- pointer -----------------------------------------------------------------------------

// Beyond the ends the content follows the pointer ever less.
int32_t Damp(int32_t v, int32_t most) {
  if (v < 0) return static_cast<int32_t>(int64_t{v} * 100 / (200 - int64_t{v}));
  if (v > most) {
    const int64_t e = int64_t{v} - most;
    return most + static_cast<int32_t>(e * 100 / (e + 200));
  }
  return v;
}

void EndDrag(Grid* g) {
  g->Pressed = 0;
  if (!g->Dragging) return;
  // Cleared before the scroll is set, so a layout started by it clamps again. SetScroll then
  // brings back content that was pulled past its end.
  g->Dragging = 0;
  SetScroll(g, g->ColumnAxis.Scroll, g->RowAxis.Scroll, true);
}

ErrorCode HandlePointer(Grid* g, uint32_t code, const PointerEvent* e) {
  Gadget* gadget = Grid_Gadget(g);
  GadgetHold hold(gadget);
  if (code == UIEV_POINTER_DOWN && e) {
    // Position and scroll at the press are kept, and each move is computed from them. Adding up
    // single moves would pile up errors, above all with the damping.
    g->Press = e->Pos;
    g->PressScrollX = g->ColumnAxis.Scroll;
    g->PressScrollY = g->RowAxis.Scroll;
    g->Pressed = 1;
    g->Dragging = 0;
    return GadgetBase_HandleEvent(gadget, code, reinterpret_cast<intptr_t>(e), nullptr);
  }
  if (code == UIEV_POINTER_CANCEL) {
    const bool was = g->Dragging != 0;
    EndDrag(g);
    // ERR_INVALID_PARAM says the event was not used: without a drag there was nothing to cancel.
    return was ? ERR_NONE : ERR_INVALID_PARAM;
  }
  if (!e || !g->Pressed) return GadgetBase_HandleEvent(gadget, code, reinterpret_cast<intptr_t>(e), nullptr);
  const bool captured = Control_IsCaptured(gadget, e);
  // A move after the capture was lost ends the press just as a release does. Only the end of a
  // real drag is swallowed; a plain click goes on to the base class.
  if (code == UIEV_POINTER_UP || (code == UIEV_POINTER_MOVE && !captured)) {
    const bool was = g->Dragging != 0;
    EndDrag(g);
    return was ? ERR_NONE : GadgetBase_HandleEvent(gadget, code, reinterpret_cast<intptr_t>(e), nullptr);
  }
  if (code != UIEV_POINTER_MOVE) return ERR_INVALID_PARAM;
  // A uniform axis is not dragged, so its distance counts as 0 for the threshold too.
  const int32_t dx = (gadget->Flags & GRID_HUNIFORM) ? 0 : e->Pos.x - g->Press.x;
  const int32_t dy = (gadget->Flags & GRID_VUNIFORM) ? 0 : e->Pos.y - g->Press.y;
  if (!g->Dragging) {
    // The distance must exceed the slop: 3 and 2 make 5 and are still a click, 4 and 2 make 6 and
    // start the drag.
    if (std::abs(dx) + std::abs(dy) <= kDragSlop) return ERR_INVALID_PARAM;
    // The children's press is cancelled; the grid takes the pointer.
    g->Dragging = 1;
    if (WindowBase* w = Window_From(Gadget_GetWindow(gadget))) {
      if (w->Capture != gadget) Win_CancelPointer(w);
    }
    Gadget_CapturePointer(gadget);
  }
  // Subtracted, because the content follows the pointer: moving up by 30 raises the scroll by 30.
  const int32_t x = Damp(g->PressScrollX - dx, MaxScroll(&g->ColumnAxis, ViewWidth(g)));
  const int32_t y = Damp(g->PressScrollY - dy, MaxScroll(&g->RowAxis, ViewHeight(g)));
  // Not clamped, or the damped overshoot would be lost.
  SetScroll(g, x, y, false);
  return ERR_NONE;
}

bool IsKey(const KeyEvent* e, uint32_t key) { return Hotkey_Match(e, key, true); }

ErrorCode GridHandleEvent(Gadget* gadget, uint32_t code, intptr_t arg, void* out) {
  Grid* g = AsGrid(gadget);
  switch (code) {
    case UIEV_POINTER_DOWN: case UIEV_POINTER_UP: case UIEV_POINTER_MOVE: case UIEV_POINTER_CANCEL:
      if (gadget->Flags & GRID_SCROLL) return HandlePointer(g, code, reinterpret_cast<const PointerEvent*>(arg));
      break;
    case UIEV_KEY_DOWN: case UIEV_HOTKEY: {
      const auto* e = reinterpret_cast<const KeyEvent*>(arg);
      // Keys are handled only by a grid that is a tab stop; for others they go on to the control.
      if (!e || !(gadget->Flags & GADGET_TABSTOP)) break;
      int32_t dx = 0, dy = 0;
      // With a single uniform row up and down have nowhere to go, so the keys are left to others.
      // The same holds for columns.
      const bool vLocked = (gadget->Flags & GRID_VUNIFORM) && g->RowAxis.Count <= 1;
      const bool hLocked = (gadget->Flags & GRID_HUNIFORM) && g->ColumnAxis.Count <= 1;
      if (IsKey(e, KEY_UP) && !vLocked) dy = -1;
      else if (IsKey(e, KEY_DOWN) && !vLocked) dy = 1;
      else if (IsKey(e, KEY_LEFT) && !hLocked) dx = -1;
      else if (IsKey(e, KEY_RIGHT) && !hLocked) dx = 1;
      // A key that moves nothing, as at the edge without cycling, is not used up.
      if ((dx || dy) && Grid_MoveFocus(g, dx, dy)) return ERR_NONE;
      break;
    }
    case UIEV_WHEEL:
      if (arg) {
        // The wheel's signed step count comes in Flags. Each step sends one scroll event, down for
        // positive counts: 3 sends three.
        const auto steps = static_cast<int32_t>(reinterpret_cast<const PointerEvent*>(arg)->Flags);
        for (int32_t i = 0; i < std::abs(steps); ++i)
          (void)Node_SendEvent(Grid_Node(g), steps > 0 ? SCROLL_PARAM_DOWN : SCROLL_PARAM_UP);
        return ERR_NONE;
      }
      break;
    case UIEV_SHOW_CHILD:
      if (arg && EntryCount(&g->ColumnAxis) && EntryCount(&g->RowAxis)) {
        const auto* r = reinterpret_cast<const UiRect*>(arg);
        GridAxis* cols = &g->ColumnAxis;
        GridAxis* rows = &g->RowAxis;
        // The rectangle is relative to the view; adding the scroll turns it into content
        // coordinates, which ShowSpan compares with the offsets.
        const int32_t x = ShowSpan(cols, ViewWidth(g), r->Left + cols->Scroll, r->Right + cols->Scroll);
        const int32_t y = ShowSpan(rows, ViewHeight(g), r->Top + rows->Scroll, r->Bottom + rows->Scroll);
        SetScroll(g, x, y, true);
        return ERR_NONE;
      }
      break;
    // The focused gadget may lie deep inside a cell, so the loop climbs to the grid's direct child
    // and looks that up. The current cell thus follows the focus, and GridSetFocus and
    // Grid_MoveFocus continue from there.
    case UIEV_CHILD_FOCUS:
      if (arg && out) {
        // The cell holding the child becomes current.
        for (Gadget* c = static_cast<Gadget*>(out); c && c != gadget; c = Gadget_Parent(c)) {
          if (Gadget_Parent(c) != gadget) continue;
          for (size_t i = 0; i < TableSize(g); ++i)
            if (Table(g)[i].Cell == c) {
              g->CurrentColumn = Table(g)[i].Column;
              g->CurrentRow = Table(g)[i].Row;
            }
          break;
        }
      }
      break;
    default:
      break;
  }
  return Control_HandleEvent(gadget, code, arg, out);
}

// --- params ------------------------------------------------------------------------------

ErrorCode SetCount(Grid* g, uint32_t id, const void* data, size_t size) {
  int32_t v = 0;
  if (!data || size != sizeof(v)) return ERR_INVALID_PARAM;
  std::memcpy(&v, data, sizeof(v));
  v = std::max(0, v);
  Grid_SetSize(g, id == GRID_PARAM_COLS ? v : g->Cols, id == GRID_PARAM_ROWS ? v : g->Rows, true);
  return ERR_NONE;
}

// Runs after one of the grid's flag bits was set, since these change how the axes are measured.
ErrorCode Relayout(Grid* g) {
  RequestRelayout(g);
  return ERR_NONE;
}

// A grid cell placed again when its coordinates change.
ErrorCode CellMoved(GridCell* c) {
  // A cell outside a grid just keeps its coordinates; GridInsertChild uses them when it is
  // inserted.
  Grid* g = Grid_From(Gadget_Node(Gadget_Parent(&c->Base)));
  if (g) {
    Grid_PlaceCell(g, &c->Base, std::max(0, c->X), std::max(0, c->Y));
    RequestRelayout(g);
  }
  return ERR_NONE;
}

// Deletes the cells that pick selects; a and b are handed to it as they are, as it is a plain
// function and cannot capture. The cells are collected first, because each deletion changes the
// table.
void DeleteCells(Grid* g, bool (*pick)(const GridCellEntry&, int32_t, int32_t), int32_t a, int32_t b) {
  std::vector<Gadget*> doomed;
  for (size_t i = 0; i < TableSize(g); ++i)
    if (pick(Table(g)[i], a, b)) doomed.push_back(Table(g)[i].Cell);
  for (Gadget* c : doomed) {
    // The entry goes before the cell, so GridRemoveChild finds none and leaves the current
    // position alone. Grid_RemoveRow relies on this when it adjusts CurrentRow afterwards.
    RemoveEntryOf(g, c);
    // A cell that is not, or not yet, a child only loses its entry and stays with its owner.
    if (Gadget_Parent(c) == Grid_Gadget(g)) Tree_Delete(&c->Base);
  }
}

}  // namespace

Grid* Grid_From(Node* node) { return node && Node_IsA(node, CLASS_GRID) ? reinterpret_cast<Grid*>(node) : nullptr; }

// Only looks, by binary search, and never creates; Grid_GetCell does that.
Gadget* Grid_FindCell(Grid* g, int32_t column, int32_t row) {
  if (column < 0 || row < 0) return nullptr;
  const size_t i = LowerBound(g, column, row);
  if (i < TableSize(g) && Table(g)[i].Column == column && Table(g)[i].Row == row) return Table(g)[i].Cell;
  return nullptr;
}

// The row under a view position, or -1 without measured rows. With rows of 20 and a scroll of 40,
// y = 5 is 45 in the content and gives row 2. Points above the first or below the last row give
// that row.
int32_t Grid_RowAt(Grid* g, int32_t y) {
  GridAxis* a = &g->RowAxis;
  if (a->Count <= 0 || EntryCount(a) < static_cast<size_t>(a->Count) + 1) return -1;
  const int64_t at = int64_t{y} + a->Scroll;
  const GridEntry* e = Entries(a);
  // The last row that starts at or before the point.
  int32_t lo = 0, hi = a->Count;
  while (hi - lo > 1) {
    const int32_t mid = (lo + hi) / 2;
    if (e[mid].Offset <= at) lo = mid;
    else hi = mid;
  }
  return lo;
}

int32_t Grid_RowHeight(Grid* g, int32_t row) {
  GridAxis* a = &g->RowAxis;
  if (row < 0 || row >= a->Count || EntryCount(a) < static_cast<size_t>(a->Count) + 1) return 0;
  return Entries(a)[row + 1].Offset - Entries(a)[row].Offset;
}

Gadget* Grid_GetCell(Grid* g, int32_t column, int32_t row) {
  if (Gadget* cell = Grid_FindCell(g, column, row)) return cell;
  return Grid_CreateCell(g, column, row);
}

// Makes the cell for a position, offering a no longer visible one for reuse once the cache is
// full. The new cell is in the table before it becomes a child. NULL when none could be made or
// inserted.
Gadget* Grid_CreateCell(Grid* g, int32_t column, int32_t row) {
  if (column < 0 || row < 0) return nullptr;
  Gadget* gadget = Grid_Gadget(g);
  GadgetHold hold(gadget);
  Gadget* recycled = nullptr;
  const size_t count = TableSize(g);
  // A limit of 0 or less means no recycling. Above that it is no hard cap: if every cell is still
  // needed, the table grows past it.
  if (g->CacheLimit > 0 && count >= static_cast<size_t>(g->CacheLimit)) {
    const GridCellEntry first = Table(g)[0];
    // A position before the first cell means the view moves back, so the cells at the far end are
    // tried first, and the other way round.
    const bool fromEnd = column < first.Column || row < first.Row;
    for (size_t k = 0; k < count && !recycled; ++k) {
      const GridCellEntry e = Table(g)[fromEnd ? count - 1 - k : k];
      // Never reused: the cell being inserted, the current one, which may hold the focus, and
      // those in view.
      if (e.Cell == g->Placing || (e.Column == g->CurrentColumn && e.Row == g->CurrentRow) || InView(g, e.Cell))
        continue;
      recycled = e.Cell;
    }
    if (recycled) {
      // The caller (this function) holds the reference the grid held.
      RemoveEntryOf(g, recycled);
      (void)Tree_SetParent(&recycled->Base, nullptr, nullptr);
    }
  }
  Gadget* cell = Vmt(g)->CreateCell(g, column, row, &recycled);
  // CreateCell takes the recycled cell by clearing the pointer. If it is still set, nobody wanted
  // the cell and its reference is released here.
  if (recycled) Node_Release(Gadget_Node(recycled));
  if (!cell) return nullptr;
  // Saved and put back at the end, since creating a cell can lead to another creation before this
  // one is done.
  Gadget* before = g->Placing;
  g->Placing = cell;
  Grid_PlaceCell(g, cell, column, row);
  if (Gadget_Parent(cell) != gadget) {
    if (Gadget_Parent(cell)) (void)Tree_SetParent(&cell->Base, nullptr, nullptr);
    if (Tree_SetParent(&cell->Base, &gadget->Base, gadget->Base.FirstChild) != ERR_NONE) {
      // Undoes the placing, so the table does not keep a pointer to the released cell.
      RemoveEntryOf(g, cell);
      Node_Release(Gadget_Node(cell));
      cell = nullptr;
    }
  }
  g->Placing = before;
  return cell;
}

// Puts a cell at a position or moves it there. It changes only the table and the cell's alignment;
// making it a child and asking for a layout is up to the caller.
void Grid_PlaceCell(Grid* g, Gadget* cell, int32_t column, int32_t row) {
  if (!cell || column < 0 || row < 0) return;
  cell->Flags = (cell->Flags & ~GADGET_ALIGN_MASK) | (ALIGN_CUSTOM << GADGET_ALIGN_SHIFT);
  // The old entry is dropped first, so a moved cell is not listed twice. It must happen before
  // LowerBound, as the removal shifts the indexes.
  RemoveEntryOf(g, cell);
  const size_t i = LowerBound(g, column, row);
  const GridCellEntry entry{cell, column, row};
  if (i < TableSize(g) && Table(g)[i].Column == column && Table(g)[i].Row == row) {
    // The position keeps a single entry. The cell that was there leaves the table but is not
    // deleted.
    Table(g)[i] = entry;
  } else if (!Array_Insert(&g->Cells, i * sizeof(GridCellEntry), &entry, sizeof(entry), 0)) {
    return;
  }
  Vmt(g)->BindCell(g, cell, column, row);
}

void Grid_SetSize(Grid* g, int32_t columns, int32_t rows, bool keep) {
  if (columns == g->Cols && rows == g->Rows) return;
  GadgetHold hold(Grid_Gadget(g));
  // Clearing sets both counts to 0, so every cell is made and bound again for the new size.
  if (!keep) Grid_Clear(g);
  g->Cols = std::max(0, columns);
  g->Rows = std::max(0, rows);
  // Cells beyond the new size go, also those placed there by hand. The others stay with their
  // content.
  DeleteCells(
      g, [](const GridCellEntry& e, int32_t c, int32_t r) { return e.Column >= c || e.Row >= r; }, g->Cols, g->Rows);
  Node_Notify(Grid_Node(g), GRID_PARAM_ROWS);
  Node_Notify(Grid_Node(g), GRID_PARAM_COLS);
  RequestRelayout(g);
}

// Deletes all cells and sets both counts to 0. It asks for no layout itself; Grid_SetSize does so
// once the new counts are in.
void Grid_Clear(Grid* g) {
  GadgetHold hold(Grid_Gadget(g));
  g->Cols = g->Rows = 0;
  DeleteCells(g, [](const GridCellEntry&, int32_t, int32_t) { return true; }, 0, 0);
  Node_Notify(Grid_Node(g), GRID_PARAM_ROWS);
  Node_Notify(Grid_Node(g), GRID_PARAM_COLS);
}

void Grid_RemoveRow(Grid* g, int32_t row) {
  GadgetHold hold(Grid_Gadget(g));
  // Must run before the renumbering, or the row that moves up would be deleted as well.
  DeleteCells(g, [](const GridCellEntry& e, int32_t r, int32_t) { return e.Row == r; }, row, 0);
  for (size_t i = 0; i < TableSize(g); ++i)
    if (Table(g)[i].Row > row) --Table(g)[i].Row;  // order is kept: every later row moves alike
  // Rows may be 0 while there are rows, when these come from placed cells alone.
  if (g->Rows > 0) --g->Rows;
  Node_Notify(Grid_Node(g), GRID_PARAM_ROWS);
  // Keeps the current row in range: with three rows and row 2 current, removing one leaves Rows at
  // 2, and the current row becomes 1. With Rows at 0 there is none.
  if (g->Rows == 0) g->CurrentRow = -1;
  else if (g->CurrentRow == g->Rows) --g->CurrentRow;
  RequestRelayout(g);
}

void Grid_FocusCell(Grid* g, int32_t column, int32_t row) {
  GadgetHold hold(Grid_Gadget(g));
  // May create the cell, so a position out of view can be focused too. If that fails there is no
  // current cell.
  Gadget* cell = Grid_GetCell(g, column, row);
  if (!cell) {
    g->CurrentColumn = g->CurrentRow = -1;
    return;
  }
  g->CurrentColumn = column;
  g->CurrentRow = row;
  FocusInside(g, cell);
}

// Steps in the given direction until a cell can take the focus, and makes it current. False when
// an edge is reached without cycling or when the walk is back at its start.
bool Grid_MoveFocus(Grid* g, int32_t dx, int32_t dy) {
  const int32_t columns = g->ColumnAxis.Count, rows = g->RowAxis.Count;
  if (columns <= 0 || rows <= 0) return false;
  const bool cycle = (Grid_Gadget(g)->Flags & GRID_CYCLE) != 0;
  int32_t column = g->CurrentColumn, row = g->CurrentRow;
  const bool none = column < 0 || row < 0;
  // Without a current cell the walk begins at the first one, and that cell is tried itself before
  // any step is made.
  if (none) column = row = 0;
  const int32_t startColumn = column, startRow = row;
  bool first = none;
  for (;;) {
    if (!first) {
      column += dx;
      row += dy;
      bool wrapped = false;
      // Wrapping stays in the same row or column: right from the last column leads to column 0 of
      // the same row, not to the next row.
      if (column < 0) column = columns - 1, wrapped = true;
      else if (column >= columns) column = 0, wrapped = true;
      if (row < 0) row = rows - 1, wrapped = true;
      else if (row >= rows) row = 0, wrapped = true;
      if (wrapped && !cycle) return false;
      // A full round without a target; without this test a grid with nothing to focus would loop
      // forever.
      if (column == startColumn && row == startRow) return false;
    }
    first = false;
    Gadget* cell = Grid_GetCell(g, column, row);
    if (cell && FocusTarget(cell)) {
      Grid_FocusCell(g, column, row);
      return true;
    }
  }
}

// During a drag the position is taken unclamped, so that the overshoot is kept.
void Grid_ScrollTo(Grid* g, int32_t x, int32_t y) { SetScroll(g, x, y, !g->Dragging); }

// The flags share the gadget's one Flags field, so each param stores a single bit of it. Setting
// any of them lays the grid out again.
#define GRID_BIT(id, name, bit)                                                                              \
  MetaName((id), (name)), MetaType((id), TYPE_BIT), META_STORE((id), TYPE_BIT, Gadget, Flags), MetaBit((id), (bit)), \
      MetaPostSet<Relayout>(id)

// Rows and Cols go through SetCount, so that cells are deleted and a layout follows. The
// coordinates of a grid cell are stored first and CellMoved runs after, because it reads them back
// from the cell.
const MetaEntry g_GridClasses[] = {
    MetaClass(CLASS_GRID),
    MetaSize<Grid>(),
    MetaVmtSize<GridVmt>(),
    MetaText(CTEXT_NAME, u"grid"),
    MetaCreate<GridCreate>(),
    MetaDelete<GridDelete>(),
    GRID_BIT(GRID_PARAM_HUNIFORM, u"HUniform", GRID_HUNIFORM),
    GRID_BIT(GRID_PARAM_VUNIFORM, u"VUniform", GRID_VUNIFORM),
    GRID_BIT(GRID_PARAM_CYCLE, u"Cycle", GRID_CYCLE),
    GRID_BIT(GRID_PARAM_SCROLL, u"Scroll", GRID_SCROLL),
    MetaName(GRID_PARAM_ROWS, u"Rows"),
    MetaType(GRID_PARAM_ROWS, TYPE_INT | TFLAG_NOTIFIES),
    MetaSet<SetCount>(GRID_PARAM_ROWS),
    META_STORE(GRID_PARAM_ROWS, TYPE_INT, Grid, Rows),
    MetaName(GRID_PARAM_COLS, u"Cols"),
    MetaType(GRID_PARAM_COLS, TYPE_INT | TFLAG_NOTIFIES),
    MetaSet<SetCount>(GRID_PARAM_COLS),
    META_STORE(GRID_PARAM_COLS, TYPE_INT, Grid, Cols),
    META_METHOD(TreeVmt, InsertChild, GridInsertChild),
    META_METHOD(TreeVmt, RemoveChild, GridRemoveChild),
    META_METHOD(GadgetVmt, HandleEvent, GridHandleEvent),
    META_METHOD(GadgetVmt, Layout, GridLayout),
    META_METHOD(GadgetVmt, GetMinSize, GridMinSize),
    META_METHOD(GadgetVmt, SetFocus, GridSetFocus),
    META_METHOD(ScrollAreaVmt, GetScroll, GetScroll),
    META_METHOD(ScrollAreaVmt, SetScroll, SetScrollFraction),
    META_METHOD(ScrollAreaVmt, GetPage, GetPage),
    META_METHOD(ScrollAreaVmt, ScrollBy, ScrollBy),
    META_METHOD(GridVmt, MeasureCell, BaseMeasureCell),
    META_METHOD(GridVmt, CreateCell, BaseCreateCell),
    META_METHOD(GridVmt, BindCell, BaseBindCell),
    MetaEnd(CLASS_SCROLL_AREA, true),

    MetaClass(CLASS_GRID_CELL),
    MetaSize<GridCell>(),
    MetaText(CTEXT_NAME, u"gridcell"),
    MetaName(GRID_CELL_PARAM_X, u"x"),
    MetaType(GRID_CELL_PARAM_X, TYPE_INT),
    META_STORE(GRID_CELL_PARAM_X, TYPE_INT, GridCell, X),
    MetaPostSet<CellMoved>(GRID_CELL_PARAM_X),
    MetaName(GRID_CELL_PARAM_Y, u"y"),
    MetaType(GRID_CELL_PARAM_Y, TYPE_INT),
    META_STORE(GRID_CELL_PARAM_Y, TYPE_INT, GridCell, Y),
    MetaPostSet<CellMoved>(GRID_CELL_PARAM_Y),
    MetaEnd(FOURCC("UIGD")),
};

#undef GRID_BIT
