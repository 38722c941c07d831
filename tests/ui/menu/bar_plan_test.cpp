// The cells a menu bar plans for a level (heads and tails around
// separators) and the Pad reflow.
#include <string>
#include <vector>

#include "tests/ui/skin_fixture.h"
#include "ui/menu/bar.h"
#include "ui/menu/bar_plan.h"

namespace skintest {
namespace {

class MenuBarPlanTest : public SkinTest {
 protected:
  // The plan as text: H and T for heads and tails, an entry's text with ^
  // after a head and $ before a tail; each followed by @column,row.
  std::string Plan(const std::string& entries, MenuPlanOptions options) {
    Desk_FreeSkinTree(Desk());
    EXPECT_EQ(LoadText("<SKIN><menu NAME=\"level\">" + entries + "</menu></SKIN>"), ERR_NONE);
    Array cells;
    Array_InitOn(&cells, nullptr);
    EXPECT_TRUE(MenuBar_PlanLevel(Gadget_Node(Find(u"level")), options, &cells));
    std::string out;
    for (size_t i = 0; i < Array_Count<MenuCell>(&cells); ++i) {
      const MenuCell& c = Array_Data<MenuCell>(&cells)[i];
      if (!out.empty()) out += " ";
      if (c.Kind == MENU_CELL_HEAD) out += "H";
      if (c.Kind == MENU_CELL_TAIL) out += "T";
      if (c.Kind == MENU_CELL_ENTRY) {
        char16_t text[64];
        (void)Menu_GetItemText(c.Entry, text, CountOf(text), false);
        out += Narrow(text);
        if (c.Marks & MENU_ITEM_HEAD) out += "^";
        if (c.Marks & MENU_ITEM_TAIL) out += "$";
      }
      out += "@" + std::to_string(c.Column) + "," + std::to_string(c.Row);
    }
    Array_Free(&cells);
    return out;
  }
  static std::string Entries(std::initializer_list<const char*> texts) {
    std::string out;
    for (const char* t : texts) out += std::string("<menu TEXT=\"") + t + "\"/>";
    return out;
  }
};

TEST_F(MenuBarPlanTest, SeparatorsBecomeOneTailAndOneHead) {
  const MenuPlanOptions both{true, true, false};
  struct Case {
    std::string Entries;
    MenuPlanOptions Options;
    const char* Plan;
  };
  const Case cases[] = {
      {Entries({"A", "-", "-", "B"}), both, "H@0,0 A^$@1,0 T@2,0 H@3,0 B^$@4,0 T@5,0"},
      // A level ending in a separator ends with its head.
      {Entries({"A", "-"}), both, "H@0,0 A^$@1,0 T@2,0 H@3,0"},
      {Entries({"-", "A", "B"}), both, "H@0,0 A^@1,0 B$@2,0 T@3,0"},
      {"", both, "H@0,0"},
      // Hidden entries and enum stand-ins are passed over.
      {"<menu TEXT=\"A\"/><menu TEXT=\"gone\" VISIBLE=\"0\"/><menu ENUM=\"1\"/>", both, "H@0,0 A^$@1,0 T@2,0"},
      {Entries({"A", "-", "B"}), {false, false, false}, "A@0,0 -@1,0 B@2,0"},
      {Entries({"A", "-", "B"}), {false, true, true}, "A$@0,0 T@0,1 B$@0,2 T@0,3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Plan(c.Entries, c.Options), c.Plan) << c.Entries;
}

TEST(MenuBarPad, CellsFillTheRectangleDownColumnsOrAlongRows) {
  struct Case {
    int32_t Count, CellWidth, CellHeight, Width, Height;
    bool Vertical;
    int32_t Columns, Rows;
    int32_t LastColumn, LastRow;  // of the last cell
  };
  const Case cases[] = {
      {5, 10, 10, 30, 25, false, 3, 2, 2, 0},
      {5, 10, 10, 25, 30, true, 2, 3, 0, 2},
      {5, 10, 0, 30, 25, false, 5, 1, 4, 0},   // no cell height: one row
      {3, 10, 40, 30, 25, false, 3, 1, 2, 0},  // taller than the bar: still one row
  };
  for (const Case& c : cases) {
    int32_t columns = 0, rows = 0, column = -1, row = -1;
    MenuBar_PadGrid(c.Count, c.CellWidth, c.CellHeight, c.Width, c.Height, c.Vertical, &columns, &rows);
    MenuBar_PadCell(c.Count - 1, columns, rows, c.Vertical, &column, &row);
    EXPECT_EQ(columns, c.Columns) << c.Count << " cells, vertical " << c.Vertical;
    EXPECT_EQ(rows, c.Rows);
    EXPECT_EQ(column, c.LastColumn);
    EXPECT_EQ(row, c.LastRow);
  }
}

}  // namespace
}  // namespace skintest
