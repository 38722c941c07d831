// The menu bar over a skin's menu and templates: the cells it builds around
// separators, walking into a sub-level and back up (the entry it came from
// keeps the focus), pushing a leaf, a choice list that changes under an
// enumerated entry, and the Pad reflow.
#include <string>
#include <utility>
#include <vector>

#include "tests/ui/skin_fixture.h"
#include "ui/lists/grid.h"
#include "ui/menu/menu.h"
#include "ui/menu/bar.h"
#include "ui/lists/scroll_area.h"

namespace skintest {
namespace {

// A target with a choice list (Choice) and a pushed value (Chosen).
struct Target {
  Gadget Base;
  int32_t Choice;
  int32_t Chosen;
};

std::vector<std::u16string> g_choices;

ErrorCode ChoiceList(Target*, uint32_t, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, sizeof(int32_t));
  if (!list) return ERR_INVALID_PARAM;
  for (size_t i = 0; i < g_choices.size(); ++i) {
    const auto value = static_cast<int32_t>(i);
    if (!Array_Append(&list->Values, &value, sizeof(value), 0) ||
        !Array_AppendText(&list->Texts, g_choices[i].c_str(), false, 0))
      return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

constexpr uint32_t kChoice = 0x200;
constexpr uint32_t kChosen = 0x201;

const MetaEntry kTargetClass[] = {
    MetaClass(FOURCC("TMBT")),
    MetaSize<Target>(),
    MetaText(CTEXT_NAME, u"target"),
    MetaName(kChoice, u"Choice"),
    MetaType(kChoice, TYPE_INT | TFLAG_NOTIFIES | TFLAG_CHOICES),
    META_STORE(kChoice, TYPE_INT, Target, Choice),
    MetaOptions(kChoice, POPT_NOTIFY),
    MetaGet<ChoiceList>(kChoice | PARAM_ENUM_LIST),
    MetaName(kChosen, u"Chosen"),
    MetaType(kChosen, TYPE_INT),
    META_STORE(kChosen, TYPE_INT, Target, Chosen),
    MetaEnd(FOURCC("UIGD")),
};

int CountCall(void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

class MenuBarTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    Class_Register(ctx_, g_ScrollAreaClass, nullptr);
    Class_Register(ctx_, g_GridClasses, nullptr);
    Class_Register(ctx_, g_MenuBarClass, nullptr);
    Class_Register(ctx_, kTargetClass, nullptr);
    g_choices = {u"red", u"green"};
  }

  // A skin with the menu m (the given entries), the three templates and a
  // menu bar with the given attributes in the application.
  void Build(const std::string& entries, const std::string& attributes, int32_t width = 300,
             const std::string& appAttributes = "") {
    ASSERT_EQ(LoadText("<SKIN><menu NAME=\"m\" TEXT=\"Main\">" + entries +
                       "</menu><template NAME=\"ti\"><menubaritem NAME=\"item\" WIDTH=\"40\" HEIGHT=\"20\"/>"
                       "</template><template NAME=\"th\"><group NAME=\"head\"/></template>"
                       "<template NAME=\"tt\"><group NAME=\"tail\"/></template><application NAME=\"app\" " +
                       appAttributes + ">"
                       "<target NAME=\"t\"/><menubar NAME=\"bar\" MenuItem=\"ti\" " +
                       attributes + "/></application></SKIN>"),
              ERR_NONE);
    ASSERT_NE(Show(u"app", width, 100), nullptr);
    bar_ = MenuBar_From(Gadget_Node(Find(u"bar")));
    ASSERT_NE(bar_, nullptr);
  }
  Node* BarNode() { return Grid_Node(&bar_->Base); }
  Node* N(const char16_t* name) { return Gadget_Node(Find(name)); }

  static std::string Title(Gadget* cell) {
    char16_t text[64] = {};
    if (!cell || Node_GetString(Gadget_Node(cell), MENU_ITEM_PARAM_TITLE, text, 64) != ERR_NONE) return "";
    return Narrow(text);
  }
  // The cells in order: H and T for heads and tails, an item's title with
  // ^ when marked MenuHead and $ when marked MenuTail.
  std::string Cells() {
    std::string out;
    for (size_t i = 0; i < Array_Count<Gadget*>(&bar_->Order); ++i) {
      Gadget* cell = Array_Data<Gadget*>(&bar_->Order)[i];
      if (!out.empty()) out += " ";
      const std::string name = Narrow(Tree_Name(&cell->Base));
      if (name == "head") out += "H";
      else if (name == "tail") out += "T";
      else {
        out += Title(cell);
        const uint32_t state = reinterpret_cast<MenuBarItem*>(cell)->State;
        if (state & MENU_ITEM_HEAD) out += "^";
        if (state & MENU_ITEM_TAIL) out += "$";
      }
    }
    return out;
  }
  std::string Focused() {
    return Title(Grid_FindCell(&bar_->Base, bar_->Base.CurrentColumn, bar_->Base.CurrentRow));
  }
  std::string LevelTitle() {
    char16_t text[64] = {};
    EXPECT_EQ(Node_GetString(BarNode(), MENU_BAR_PARAM_TITLE, text, 64), ERR_NONE);
    return Narrow(text);
  }
  // Pushes the item cell of that title.
  void Push(const std::string& title) {
    for (size_t i = 0; i < Array_Count<Gadget*>(&bar_->Order); ++i) {
      Gadget* cell = Array_Data<Gadget*>(&bar_->Order)[i];
      if (Title(cell) == title) {
        ASSERT_EQ(Button_CallPush(reinterpret_cast<Button*>(cell)), ERR_NONE);
        return;
      }
    }
    ADD_FAILURE() << "no item " << title;
  }

  MenuBar* bar_ = nullptr;
};

std::string Entries(std::initializer_list<const char*> texts) {
  std::string out;
  for (const char* t : texts) out += std::string("<menu TEXT=\"") + t + "\"/>";
  return out;
}

TEST_F(MenuBarTest, SeparatorsGiveTailsAndHeadsFromTheTemplates) {
  const std::pair<std::string, const char*> cases[] = {
      {Entries({"A", "-", "-", "B"}), "H A^$ T H B^$ T"},
      // A trailing separator leaves its head last and no tail after it.
      {Entries({"A", "B", "-"}), "H A^ B$ T H"},
  };
  for (const auto& [entries, cells] : cases) {
    Desk_FreeSkinTree(Desk());
    Build(entries, "Menu=\"m\" MenuHead=\"th\" MenuTail=\"tt\"");
    EXPECT_EQ(Cells(), cells) << entries;
  }
  // Without head and tail templates a separator is an item of its own;
  // without a Menu the bar shows its window's and is the window's menu bar.
  Desk_FreeSkinTree(Desk());
  Build(Entries({"A", "-", "B"}), "", 300, "Menu=\"m\"");
  EXPECT_EQ(Cells(), "A - B");
  EXPECT_EQ(Focused(), "A");
  Node* recorded = nullptr;
  EXPECT_EQ(Node_GetValue(N(u"app"), WINDOW_PARAM_MENU_BAR, TYPE_NODE, &recorded, sizeof(recorded)), ERR_NONE);
  EXPECT_EQ(recorded, BarNode());
}

TEST_F(MenuBarTest, UpFocusesTheEntryItCameFromAndALeafFinishes) {
  Build("<menu TEXT=\"&amp;File\"><menu TEXT=\"Open\"/></menu><menu TEXT=\"Edit\"><menu TEXT=\"Cut\" "
        "ACTION=\"app.t.Chosen\" VALUE=\"7\"/><menu TEXT=\"Copy\"/></menu><menu TEXT=\"View\"/>",
        "Menu=\"m\"");
  int finished = 0;
  Node_AddListener(BarNode(), MENU_BAR_PARAM_FINISHED, CountCall, &finished);
  EXPECT_EQ(Cells(), "File Edit View");
  EXPECT_EQ(Node_GetInt(BarNode(), MENU_BAR_PARAM_ROOT), 1);

  Push("Edit");
  EXPECT_EQ(Cells(), "Cut Copy");
  EXPECT_EQ(LevelTitle(), "Edit");
  EXPECT_EQ(Node_GetInt(BarNode(), MENU_BAR_PARAM_ROOT), 0);
  EXPECT_EQ(Focused(), "Cut");

  ASSERT_EQ(Node_SendEvent(BarNode(), MENU_BAR_PARAM_UP), ERR_NONE);
  EXPECT_EQ(Cells(), "File Edit View");
  EXPECT_EQ(Focused(), "Edit");
  EXPECT_EQ(finished, 0);

  // Up at the root finishes; a leaf finishes first, then pushes its value.
  ASSERT_EQ(Node_SendEvent(BarNode(), MENU_BAR_PARAM_UP), ERR_NONE);
  EXPECT_EQ(finished, 1);
  Push("Edit");
  Push("Cut");
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(Cells(), "File Edit View");
  EXPECT_EQ(reinterpret_cast<Target*>(Find(u"t"))->Chosen, 7);
  Node_RemoveListener(BarNode(), MENU_BAR_PARAM_FINISHED, CountCall, &finished);
}

TEST_F(MenuBarTest, AChangedChoiceListRebuildsAndKeepsTheFocus) {
  Build("<menu TEXT=\"First\"/><menu ENUM=\"1\" ACTION=\"app.t.Choice\"/>", "Menu=\"m\"");
  EXPECT_EQ(Cells(), "First red green");
  Grid_FocusCell(&bar_->Base, 2, 0);
  ASSERT_EQ(Focused(), "green");

  g_choices = {u"blue", u"green", u"white"};
  Node_Notify(N(u"t"), kChoice | PARAM_ENUM_LIST);
  EXPECT_EQ(Cells(), "First blue green white");
  EXPECT_EQ(Focused(), "green");

  // A target deleted under the bar is simply no longer followed.
  Tree_Delete(&Find(u"t")->Base);
  Desk_FreeSkinTree(Desk());
}

TEST_F(MenuBarTest, PadFillsTheRectangleDownEachColumn) {
  Build(Entries({"A", "B", "C", "D", "E"}), "Menu=\"m\" Pad=\"1\"", 200);
  ASSERT_EQ(Gadget_SetRect(Grid_Gadget(&bar_->Base), UiRect{0, 0, 200, 45}), ERR_NONE);
  // Cells of 40 x 20 in 45 pixels: two rows, three columns.
  EXPECT_EQ(bar_->Base.Rows, 2);
  EXPECT_EQ(bar_->Base.Cols, 3);
  EXPECT_EQ(Title(Grid_FindCell(&bar_->Base, 0, 1)), "B");
  EXPECT_EQ(Title(Grid_FindCell(&bar_->Base, 2, 0)), "E");
}

}  // namespace
}  // namespace skintest
