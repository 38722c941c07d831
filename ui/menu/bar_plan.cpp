// Planning a menu bar level's cells and the Pad reflow.
#include "ui/menu/bar_plan.h"

#include <algorithm>
#include <vector>

#include "ui/gadget/internal.h"
#include "ui/menu/menu.h"
#include "ui/menu/bar.h"
#include "ui/menu/entry.h"

namespace {

// Places cells one after another and remembers just enough to pair heads with tails. With both
// templates the level A, -, B becomes head 0, A 1, tail 2, head 3, B 4, tail 5, and A and B each
// carry both marks.
class Planner {
 public:
  Planner(const MenuPlanOptions& options, Array* out) : options_(options), out_(out) {}

  bool Head() {
    if (!options_.HeadTemplate || lastWasHead_) return true;
    if (!Place(MENU_CELL_HEAD, nullptr)) return false;
    lastWasHead_ = true;
    return true;
  }
  bool Tail() {
    if (!options_.TailTemplate || pending_ < 0) return true;
    // The mark goes on an entry placed earlier, found by index because the array may have grown
    // since.
    Cells()[pending_].Marks |= MENU_ITEM_TAIL;
    pending_ = -1;
    lastWasHead_ = false;
    return Place(MENU_CELL_TAIL, nullptr);
  }
  bool Entry(Node* entry) {
    // Read before Place and the reset below, since only the entry directly after a head gets the
    // mark.
    const bool afterHead = lastWasHead_;
    if (!Place(MENU_CELL_ENTRY, entry)) return false;
    if (afterHead) Cells()[Count() - 1].Marks |= MENU_ITEM_HEAD;
    pending_ = static_cast<int32_t>(Count() - 1);
    lastWasHead_ = false;
    return true;
  }
  // One template is enough to turn separators into group breaks. With only a tail template, a
  // separator yields a tail and no head.
  bool Separators() const { return options_.HeadTemplate || options_.TailTemplate; }

 private:
  MenuCell* Cells() { return Array_Data<MenuCell>(out_); }
  size_t Count() const { return Array_Count<MenuCell>(out_); }
  bool Place(MenuCellKind kind, Node* entry) {
    const MenuCell cell{kind, entry, column_, row_, 0};
    if (!Array_Append(out_, &cell, sizeof(cell), 16 * sizeof(cell))) return false;
    if (options_.Vertical) ++row_;
    else ++column_;
    return true;
  }

  MenuPlanOptions options_;
  Array* out_;
  int32_t column_ = 0;
  int32_t row_ = 0;
  bool lastWasHead_ = false;
  int32_t pending_ = -1;  // index of the last entry placed since the last tail
};

// Rounds up, so 7 cells in threes need (7 + 2) / 3 = 3 lines. Needs b above 0, which the callers
// ensure.
int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// The children in document order, the entries an Enum entry generated in
// the order of its choices.
std::vector<Gadget*> EntryOrder(Gadget* level) {
  std::vector<Gadget*> order = gadget_detail::DocumentOrder(level);
  Menu_ReverseEnumRuns(order);
  return order;
}

}  // namespace

bool MenuBar_PlanLevel(Node* level, const MenuPlanOptions& options, Array* out) {
  Planner plan(options, out);
  // The head comes before the level is looked at, so a null or empty level still gets a head cell
  // if there is a template, but no tail.
  if (!plan.Head()) return false;
  if (level) {
    for (Gadget* c : EntryOrder(reinterpret_cast<Gadget*>(level))) {
      Node* entry = Gadget_Node(c);
      if (!Menu_IsEntry(entry) || !Menu_IsItemVisible(entry)) continue;
      const bool ok = plan.Separators() && Menu_IsSeparator(entry) ? plan.Tail() && plan.Head() : plan.Entry(entry);
      if (!ok) return false;
    }
  }
  return plan.Tail();
}

// Only the size across the fill direction matters. Seven cells 30 high in a height of 100 give 3
// rows and 3 columns; with a cell height of 0 they give 1 row and 7 columns.
void MenuBar_PadGrid(int32_t count, int32_t cellWidth, int32_t cellHeight, int32_t width, int32_t height,
                     bool vertical, int32_t* columns, int32_t* rows) {
  if (count < 1) count = 1;
  if (vertical) {
    const int32_t cell = cellWidth > 0 ? cellWidth : (width > 0 ? width : 1);
    *columns = width / cell > 1 ? width / cell : 1;
    *rows = CeilDiv(count, *columns);
  } else {
    const int32_t cell = cellHeight > 0 ? cellHeight : (height > 0 ? height : 1);
    *rows = height / cell > 1 ? height / cell : 1;
    *columns = CeilDiv(count, *rows);
  }
}

// Takes the shape MenuBar_PadGrid gave for the same vertical value. With 3 rows, index 4 lands in
// column 1, row 1.
void MenuBar_PadCell(int32_t index, int32_t columns, int32_t rows, bool vertical, int32_t* column, int32_t* row) {
  if (vertical) {
    *row = index / (columns > 0 ? columns : 1);
    *column = index % (columns > 0 ? columns : 1);
  } else {
    *column = index / (rows > 0 ? rows : 1);
    *row = index % (rows > 0 ? rows : 1);
  }
}
