// The grid with fixed cells from the skin and with cells a test grid
// creates on demand: stretching columns, focus walking with and without
// Cycle, rows with nothing focusable, drags with their threshold, damping
// and spring-back, recycling under a cache limit, and a 5,000-row grid
// scrolled to its last row.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/ui/skin_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/lists/grid.h"
#include "ui/menu/hotkey.h"

namespace skintest {
namespace {

// A cell of a given minimum size (0: none, so its column or row stretches).
struct TestCell {
  // The grid cell comes first, so a Gadget pointer from the toolkit can be cast to TestCell and
  // back.
  GridCell Base;
  int32_t W;
  int32_t H;
};

// A size left at 0 is reported as -1, the value that lets the column or row stretch; a set size
// such as W="25" is reported as it is.
void CellMinSize(Gadget* g, MinSize* size) {
  const auto* c = reinterpret_cast<TestCell*>(g);
  size->Width = c->W ? c->W : -1;
  size->Height = c->H ? c->H : -1;
}

// What the test grid does.
struct GridLog {
  std::set<int32_t> PlainRows;  // rows whose cells hold nothing focusable
  int Created = 0;
  int Recycled = 0;
  int Bound = 0;
};
// Global because the class methods below are plain functions that get no pointer to the test;
// SetUp resets it.
GridLog g_grid;

void MeasureCell(Grid*, MinSize* size) { size->Height = 20; }

// Reuses the cell offered in *recycled and sets that slot to null to show it was taken; with none
// offered it creates a new one. Returns null when creation fails, and then counts nothing.
Gadget* CreateCell(Grid* grid, int32_t, int32_t row, Gadget** recycled) {
  Gadget* cell = nullptr;
  if (*recycled) {
    cell = *recycled;
    *recycled = nullptr;
    ++g_grid.Recycled;
  } else {
    cell = Gadget_CreateChild(Node_Context(Grid_Node(grid)), nullptr, nullptr, FOURCC("TCEL"));
    if (!cell) return nullptr;
    ++g_grid.Created;
  }
  // Done for new and recycled cells alike: a recycled one may last have served a row with the
  // other tab-stop setting.
  reinterpret_cast<TestCell*>(cell)->H = 20;
  (void)Gadget_ChangeFlags(cell, GADGET_TABSTOP, !g_grid.PlainRows.count(row));
  return cell;
}

void BindCell(Grid*, Gadget*, int32_t, int32_t) { ++g_grid.Bound; }

// CTEXT_NAME gives the tag a skin uses, and MetaEnd names the base class. W and H are stored
// straight into TestCell, while the grid's three methods are replaced by the functions above.
const MetaEntry kClasses[] = {
    MetaClass(FOURCC("TCEL")),
    MetaSize<TestCell>(),
    MetaText(CTEXT_NAME, u"testcell"),
    MetaName(0x200, u"W"),
    MetaType(0x200, TYPE_INT),
    META_STORE(0x200, TYPE_INT, TestCell, W),
    MetaName(0x201, u"H"),
    MetaType(0x201, TYPE_INT),
    META_STORE(0x201, TYPE_INT, TestCell, H),
    META_METHOD(GadgetVmt, GetMinSize, CellMinSize),
    MetaEnd(CLASS_GRID_CELL, true),

    MetaClass(FOURCC("TGRD")),
    MetaSize<Grid>(),
    MetaText(CTEXT_NAME, u"testgrid"),
    META_METHOD(GridVmt, MeasureCell, MeasureCell),
    META_METHOD(GridVmt, CreateCell, CreateCell),
    META_METHOD(GridVmt, BindCell, BindCell),
    MetaEnd(CLASS_GRID),
};

class GridTest : public SkinTest {
 protected:
  // The base fixture runs first, and the library's grid classes are registered ahead of the test
  // classes derived from them.
  void SetUp() override {
    SkinTest::SetUp();
    g_grid = {};
    Class_Register(ctx_, g_ScrollAreaClass, nullptr);
    Class_Register(ctx_, g_GridClasses, nullptr);
    Class_Register(ctx_, kClasses, nullptr);
  }
  // Frees the previous skin tree first, so a test can build several times without duplicate names.
  // The markup must name its grid "g". Failed expectations do not stop the test, so callers check
  // the result for null.
  Grid* Build(const std::string& grid) {
    Desk_FreeSkinTree(Desk());
    EXPECT_EQ(LoadText("<SKIN><application NAME=\"app\">" + grid + "</application></SKIN>"), ERR_NONE);
    EXPECT_NE(Show(u"app", 300, 300), nullptr);
    return Grid_From(Gadget_Node(Find(u"g")));
  }
  // A test grid of 100 x 100 with rows of 20 and one column, sized.
  Grid* Rows(int32_t rows, const std::string& attributes = "") {
    // CreateCell reads PlainRows when it makes a cell, so a test fills that set before calling
    // this.
    Grid* g = Build("<testgrid NAME=\"g\" LEFT=\"0\" TOP=\"0\" WIDTH=\"100\" HEIGHT=\"100\" HUniform=\"1\" "
                    "TabStop=\"1\" " + attributes + "/>");
    if (g) Grid_SetSize(g, 1, rows, false);
    return g;
  }
  // True when the grid took the key, false when it left the key to others.
  static bool Key(Grid* g, uint32_t key) {
    KeyEvent e{key, 0, 0};
    return Gadget_HandleEvent(Grid_Gadget(g), UIEV_KEY_DOWN, reinterpret_cast<intptr_t>(&e), nullptr) == ERR_NONE;
  }
  // Moves and releases carry the capture flag, as they do after a press; the press itself does
  // not.
  static void Pointer(Grid* g, uint32_t code, int32_t x, int32_t y) {
    PointerEvent e{{x, y}, code == UIEV_POINTER_DOWN ? 0 : POINTER_FROM_CAPTURE};
    (void)Gadget_HandleEvent(Grid_Gadget(g), code, reinterpret_cast<intptr_t>(&e), nullptr);
  }
};

TEST_F(GridTest, StretchingColumnsShareWhatTheFixedOnesLeave) {
  Grid* g = Build(
      "<grid NAME=\"g\" LEFT=\"0\" TOP=\"0\" WIDTH=\"200\" HEIGHT=\"50\">"
      "<testcell NAME=\"a\" x=\"0\" W=\"25\" H=\"10\"/><testcell NAME=\"b\" x=\"1\" W=\"15\" H=\"10\"/>"
      "<testcell NAME=\"c\" x=\"2\" H=\"10\"/><testcell NAME=\"d\" x=\"3\" H=\"10\"/></grid>");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->ColumnAxis.Count, 4);
  // 25 + 15 are fixed. The other 160 of the 200 pixels are split between c and d, 80 each, giving
  // the edges 40, 120 and 200.
  EXPECT_EQ(g->ColumnAxis.FixedTotal, 40);
  EXPECT_EQ(g->ColumnAxis.Extent, 200);
  EXPECT_EQ(uitest::RectText(Gadget_Rect(Find(u"a"))), "(0,0,25,10)");
  EXPECT_EQ(uitest::RectText(Gadget_Rect(Find(u"b"))), "(25,0,40,10)");
  EXPECT_EQ(uitest::RectText(Gadget_Rect(Find(u"c"))), "(40,0,120,10)");
  EXPECT_EQ(uitest::RectText(Gadget_Rect(Find(u"d"))), "(120,0,200,10)");
  // A cell moved by its coordinates.
  ASSERT_EQ(Node_SetInt(Gadget_Node(Find(u"a")), GRID_CELL_PARAM_Y, 1), ERR_NONE);
  // The cell leaves its old slot empty, and its new row starts at 10, below the row b, c and d
  // still hold.
  EXPECT_EQ(Grid_FindCell(g, 0, 1), Find(u"a"));
  EXPECT_EQ(Grid_FindCell(g, 0, 0), nullptr);
  EXPECT_EQ(uitest::RectText(Gadget_Rect(Find(u"a"))), "(0,10,25,20)");
}

TEST_F(GridTest, ArrowsWalkTheCellsWrappingOnlyWithCycle) {
  // Each pass builds a new grid, so the walk starts again with no current cell.
  for (const bool cycle : {false, true}) {
    SCOPED_TRACE(cycle);
    g_grid.PlainRows = {1};
    Grid* g = Rows(4, cycle ? "" : "Cycle=\"0\"");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(Gadget_SetFocus(Grid_Gadget(g)), ERR_NONE);
    EXPECT_TRUE(Key(g, KEY_DOWN));  // from no cell: the first one
    EXPECT_EQ(g->CurrentRow, 0);
    EXPECT_TRUE(Grid_FindCell(g, 0, 0)->Flags & GADGET_FOCUSED);
    EXPECT_TRUE(Key(g, KEY_DOWN));  // row 1 holds nothing focusable
    EXPECT_EQ(g->CurrentRow, 2);
    // A held key's repeat moves the focus just as a first press does.
    EXPECT_TRUE(Key(g, KEY_DOWN | KEY_HOLD));
    EXPECT_EQ(g->CurrentRow, 3);
    // At the last row the grid with Cycle takes the key and wraps to row 0; without it the key is
    // refused and the row stays 3.
    EXPECT_EQ(Key(g, KEY_DOWN), cycle);
    EXPECT_EQ(g->CurrentRow, cycle ? 0 : 3);
    EXPECT_EQ(g->CurrentColumn, 0);
    EXPECT_FALSE(Key(g, KEY_LEFT));  // one uniform column: Left is not the grid's
  }
}

TEST_F(GridTest, DragsScrollPastTheirThresholdAndSpringBack) {
  Grid* g = Rows(20);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->RowAxis.Extent, 400);
  Pointer(g, UIEV_POINTER_DOWN, 50, 50);
  Pointer(g, UIEV_POINTER_MOVE, 50, 45);
  // Five pixels are still within the threshold. The sixth starts the drag, and the scroll then
  // takes the whole distance, 6, not just the part past the threshold.
  EXPECT_EQ(g->RowAxis.Scroll, 0);
  EXPECT_FALSE(g->Dragging);
  Pointer(g, UIEV_POINTER_MOVE, 50, 44);
  EXPECT_TRUE(g->Dragging);
  EXPECT_EQ(g->RowAxis.Scroll, 6);
  Pointer(g, UIEV_POINTER_UP, 50, 44);
  EXPECT_FALSE(g->Dragging);
  EXPECT_EQ(g->RowAxis.Scroll, 6);
  // 100 pixels over the top show the content 100 * 100 / 300 down.
  Grid_ScrollTo(g, 0, 0);
  Pointer(g, UIEV_POINTER_DOWN, 50, 10);
  Pointer(g, UIEV_POINTER_MOVE, 50, 110);
  // Both damped figures fit over * 100 / (200 + over): 100 over gives 33, and 60 over gives 23.
  EXPECT_EQ(g->RowAxis.Scroll, -33);
  EXPECT_EQ(Grid_FindCell(g, 0, 0)->Top, 33);
  Pointer(g, UIEV_POINTER_UP, 50, 110);
  EXPECT_EQ(g->RowAxis.Scroll, 0);
  EXPECT_EQ(Grid_FindCell(g, 0, 0)->Top, 0);
  // And past the end: 300 is the most, 60 over show 23.
  Grid_ScrollTo(g, 0, 300);
  Pointer(g, UIEV_POINTER_DOWN, 50, 90);
  Pointer(g, UIEV_POINTER_MOVE, 50, 30);
  EXPECT_EQ(g->RowAxis.Scroll, 300 + 60 * 100 / 260);
  Pointer(g, UIEV_POINTER_UP, 50, 30);
  EXPECT_EQ(g->RowAxis.Scroll, 300);
}

TEST_F(GridTest, RecyclingKeepsTheCurrentCell) {
  Grid* g = Rows(50);
  ASSERT_NE(g, nullptr);
  // Five rows of 20 fill the view, so six leaves room for the current cell when it is scrolled
  // out.
  g->CacheLimit = 6;
  ASSERT_EQ(Gadget_SetFocus(Grid_Gadget(g)), ERR_NONE);
  Grid_FocusCell(g, 0, 0);
  Gadget* current = Grid_FindCell(g, 0, 0);
  ASSERT_NE(current, nullptr);
  // Each stop is a multiple of 20, so five whole rows show; 900 shows rows 45 to 49, the last of
  // the 50.
  for (const int32_t y : {200, 400, 600, 900, 0, 300}) {
    Grid_ScrollTo(g, 0, y);
    // The same pointer is expected, not just some cell for row 0: a reused current cell would lose
    // its focus.
    EXPECT_EQ(Grid_FindCell(g, 0, 0), current) << y;
    for (int32_t row = y / 20; row < y / 20 + 5; ++row) EXPECT_NE(Grid_FindCell(g, 0, row), nullptr) << row;
  }
  EXPECT_GT(g_grid.Recycled, 0);
  // The start and the stops cover six different views of five rows, 30 cells if none were reused.
  EXPECT_LE(g_grid.Created, 8);
}

TEST_F(GridTest, AGridOf5000RowsScrollsToItsLastRow) {
  Grid* g = Rows(5000);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->RowAxis.Extent, 100000);
  Fraction page{};
  ASSERT_EQ(Node_Get(Grid_Node(g), SCROLL_PARAM_PAGE_V, &page, sizeof(page)), ERR_NONE);
  EXPECT_EQ(page.Num, 100);
  EXPECT_EQ(page.Den, 100000);
  // To the end through the fraction: its product with the extent does not
  // fit 32 bits.
  const Fraction end{2000000000, 2000000000};
  ASSERT_EQ(Node_Set(Grid_Node(g), SCROLL_PARAM_V, &end, sizeof(end)), ERR_NONE);
  // The fraction is 1, so the scroll is the most possible: 100000 less the 100 visible.
  EXPECT_EQ(g->RowAxis.Scroll, 99900);
  ASSERT_EQ(Gadget_SetFocus(Grid_Gadget(g)), ERR_NONE);
  Grid_FocusCell(g, 0, 4999);
  Gadget* last = Grid_FindCell(g, 0, 4999);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->Flags & GADGET_FOCUSED);
  // Row 4999 covers 99980 to 100000 of the content; less the scroll of 99900 that is 80 to 100.
  EXPECT_EQ(uitest::RectText(Gadget_Rect(last)), "(0,80,100,100)");
  // A child out of view is brought into it: the row's end at the bottom.
  Grid_ScrollTo(g, 0, 0);
  const UiRect row10{0, 200, 100, 220};
  ASSERT_EQ(Gadget_HandleEvent(Grid_Gadget(g), UIEV_SHOW_CHILD, reinterpret_cast<intptr_t>(&row10), nullptr), ERR_NONE);
  // The rectangle ends at 220 and the view is 100 high, so 120 is the least scroll that shows it
  // whole.
  EXPECT_EQ(g->RowAxis.Scroll, 120);
}

TEST_F(GridTest, SizeChangesAndRemovedRowsKeepTheTableInOrder) {
  Grid* g = Rows(6);
  ASSERT_NE(g, nullptr);
  // Set directly, without focus, to have a current row behind the one removed.
  g->CurrentRow = 5;
  g->CurrentColumn = 0;
  Gadget* row3 = Grid_FindCell(g, 0, 3);
  ASSERT_NE(row3, nullptr);
  Grid_RemoveRow(g, 2);
  EXPECT_EQ(g->Rows, 5);
  EXPECT_EQ(g->CurrentRow, 4);
  // The pointer shows that the cell of row 3 moved up to row 2 and was not made anew.
  EXPECT_EQ(Grid_FindCell(g, 0, 2), row3);
  Grid_SetSize(g, 1, 2, true);
  EXPECT_EQ(Grid_FindCell(g, 0, 2), nullptr);
  EXPECT_NE(Grid_FindCell(g, 0, 1), nullptr);
  Grid_Clear(g);
  EXPECT_EQ(g->Rows, 0);
  EXPECT_EQ(Grid_FindCell(g, 0, 0), nullptr);
}

}  // namespace
}  // namespace skintest
