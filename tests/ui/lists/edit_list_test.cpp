// The edit list over a fake singleton with an array of 4-byte elements and
// a choice param: rows from the array, Add and Delete on the working copy,
// the focus after deleting the last row, Commit, the rows' places, and a
// new choice typed in a row reaching the choice param.
#include <cstring>
#include <string>
#include <vector>

#include "framework/text/wcs.h"
#include "tests/ui/skin_fixture.h"
#include "ui/lists/edit_list.h"
#include "ui/controls/enum_box.h"
#include "ui/lists/scroll_area.h"

namespace skintest {
namespace {

constexpr uint32_t kItems = 0x100;
constexpr uint32_t kChoice = 0x101;

struct FakeArrays {
  Node Base;
  Array Items;
  int32_t Choice;
};

struct Choice {
  int32_t Value;
  std::u16string Text;
};
std::vector<Choice> g_choices;

ErrorCode ListChoices(FakeArrays*, uint32_t, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, sizeof(int32_t));
  if (!list) return ERR_INVALID_PARAM;
  for (const Choice& c : g_choices)
    if (!Array_Append(&list->Values, &c.Value, sizeof(c.Value), 0) ||
        !Array_AppendText(&list->Texts, c.Text.c_str(), false, 0))
      return ERR_OUT_OF_MEMORY;
  return ERR_NONE;
}

// A new choice text gets the next multiple of ten.
ErrorCode AddChoice(FakeArrays* f, uint32_t, const void* data, size_t) {
  if (!data) return ERR_INVALID_DATA;
  g_choices.push_back({static_cast<int32_t>(g_choices.size() + 1) * 10, static_cast<const char16_t*>(data)});
  Node_Notify(&f->Base, kChoice);
  return ERR_NONE;
}

const MetaEntry kFakeClass[] = {
    MetaClass(FOURCC("TEDL")),
    MetaSize<FakeArrays>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaName(kItems, u"Items"),
    MetaType(kItems, TYPE_ARRAY),
    META_STORE(kItems, TYPE_ARRAY, FakeArrays, Items),
    MetaArrayItem(kItems, sizeof(int32_t)),
    MetaGet<Param_GetEnumList>(kItems | PARAM_ENUM_LIST),
    MetaName(kChoice, u"Choice"),
    MetaType(kChoice, TYPE_INT | TFLAG_NOTIFIES | TFLAG_CHOICES),
    META_STORE(kChoice, TYPE_INT, FakeArrays, Choice),
    MetaGet<ListChoices>(kChoice | PARAM_ENUM_LIST),
    MetaSet<AddChoice>(kChoice | PARAM_ENUM_LIST),
    MetaEnd(FOURCC("NODE")),
};

class EditListTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    Class_Register(ctx_, g_ScrollAreaClass, nullptr);
    Class_Register(ctx_, g_GridClasses, nullptr);
    Class_Register(ctx_, g_EnumClasses, nullptr);
    Class_Register(ctx_, kFakeClass, nullptr);
    fake_ = reinterpret_cast<FakeArrays*>(Node_FindSingleton(ctx_, FOURCC("TEDL")));
    g_choices = {{10, u"ten"}, {20, u"twenty"}, {30, u"thirty"}};
  }

  void SetItems(const std::vector<int32_t>& items) {
    Array a;
    Array_InitOn(&a, nullptr);
    ASSERT_TRUE(Array_Append(&a, items.data(), items.size() * sizeof(int32_t), 0));
    ASSERT_EQ(Node_Set(&fake_->Base, kItems, &a, sizeof(a)), ERR_NONE);
    Array_Free(&a);
  }
  std::vector<int32_t> Items() const {
    return {Array_Data<int32_t>(&fake_->Items), Array_Data<int32_t>(&fake_->Items) + Array_Count<int32_t>(&fake_->Items)};
  }

  // An edit list on the fake's Items and Choice, shown.
  EditList* Show(const std::string& attributes = "Action=\"tedl.Items\" Enum=\"tedl.Choice\"") {
    EXPECT_EQ(LoadText("<SKIN><template NAME=\"PropEditList\"><enumbox/></template>"
                       "<application NAME=\"app\"><editlist NAME=\"list\" WIDTH=\"200\" HEIGHT=\"200\" " +
                       attributes + "/></application></SKIN>"),
              ERR_NONE);
    EXPECT_NE(SkinTest::Show(u"app", 240, 240), nullptr);
    return EditList_From(Gadget_Node(Find(u"list")));
  }

  static int32_t ValueOf(EditList* list, int32_t row) {
    ReportPanel* p = EditList_GetRow(list, row);
    return p ? Node_GetInt(Gadget_Node(&p->Base), REPORT_PANEL_PARAM_VALUE) : -1;
  }
  static std::vector<int32_t> Values(EditList* list) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < EditList_RowCount(list); ++i) out.push_back(ValueOf(list, i));
    return out;
  }
  static Gadget* ControlOf(EditList* list, int32_t row) {
    ReportPanel* p = EditList_GetRow(list, row);
    return p ? Gadget_From(p->Control) : nullptr;
  }

  FakeArrays* fake_ = nullptr;
};

TEST_F(EditListTest, EmptyArrayShowsNoRowsAndAddMakesTheFirst) {
  ASSERT_NE(fake_, nullptr);
  EditList* list = Show();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(EditList_RowCount(list), 0);
  EXPECT_EQ(Grid_FindCell(&list->Base, 0, 0), nullptr);

  ASSERT_EQ(Node_SendEvent(EditList_Node(list), EDIT_LIST_PARAM_ADD), ERR_NONE);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{10}));  // the first choice
  Gadget* control = ControlOf(list, 0);
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(Node_IsA(Gadget_Node(control), CLASS_ENUM_BOX));
  EXPECT_TRUE(Gadget_Has(control, GADGET_FOCUSED));
  char16_t name[32] = {};
  ASSERT_EQ(Node_GetString(Gadget_Node(control), ENUM_PARAM_NAME, name, 32), ERR_NONE);
  EXPECT_EQ(std::u16string(name), u"ten");
  EXPECT_TRUE(Items().empty());  // not before Commit

  ASSERT_EQ(Node_SendEvent(EditList_Node(list), CONTROL_PARAM_COMMIT), ERR_NONE);
  EXPECT_EQ(Items(), (std::vector<int32_t>{10}));
}

TEST_F(EditListTest, RowsEditTheWorkingCopyAndCommitWritesIt) {
  SetItems({10, 30, 20});
  EditList* list = Show();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{10, 30, 20}));
  EXPECT_TRUE(Gadget_Has(ControlOf(list, 0), GADGET_FOCUSED));
  EXPECT_EQ(list->CurrentRow, 0);

  // The second row's box steps to the next choice: only its panel changes.
  ASSERT_EQ(Node_SendEvent(Gadget_Node(ControlOf(list, 1)), ENUM_PARAM_NEXT), ERR_NONE);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{10, 10, 20}));  // wraps after the last
  EXPECT_EQ(Items(), (std::vector<int32_t>{10, 30, 20}));

  // Deleting the last row focuses the new last one.
  ASSERT_EQ(Gadget_SetFocus(ControlOf(list, 2)), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(EditList_Node(list), EDIT_LIST_PARAM_DELETE), ERR_NONE);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{10, 10}));
  EXPECT_TRUE(Gadget_Has(ControlOf(list, 1), GADGET_FOCUSED));
  EXPECT_EQ(list->CurrentRow, 1);

  ASSERT_EQ(Node_SendEvent(EditList_Node(list), CONTROL_PARAM_COMMIT), ERR_NONE);
  EXPECT_EQ(Items(), (std::vector<int32_t>{10, 10}));

  // A row in the middle: the one after it moves up and takes the focus.
  ASSERT_EQ(Node_SendEvent(EditList_Node(list), EDIT_LIST_PARAM_ADD), ERR_NONE);
  ASSERT_EQ(Gadget_SetFocus(ControlOf(list, 1)), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(Gadget_Node(ControlOf(list, 1)), ENUM_PARAM_NEXT), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(EditList_Node(list), EDIT_LIST_PARAM_DELETE), ERR_NONE);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{10, 10}));
  EXPECT_TRUE(Gadget_Has(ControlOf(list, 1), GADGET_FOCUSED));
}

// Every row is one row high, stacked below the one before, whether it came
// from the array or was added to the shown list; the rest of the list
// stays empty.
TEST_F(EditListTest, RowsStackOneRowHighEach) {
  SetItems({10});
  EditList* list = Show();
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Node_SendEvent(EditList_Node(list), EDIT_LIST_PARAM_ADD), ERR_NONE);
  auto expectStacked = [&](int32_t rows) {
    ASSERT_EQ(EditList_RowCount(list), rows);
    const int32_t height = Gadget_ScaleY(EditList_Gadget(list), EDIT_LIST_ROW_HEIGHT);
    for (int32_t i = 0; i < rows; ++i) {
      SCOPED_TRACE(i);
      const UiRect panel = Gadget_Rect(&EditList_GetRow(list, i)->Base);
      EXPECT_EQ(panel.Top, i * height);
      EXPECT_EQ(panel.Bottom, (i + 1) * height);
      EXPECT_EQ(panel.Right - panel.Left, 200);
      const UiRect control = Gadget_Rect(ControlOf(list, i));
      EXPECT_EQ(control.Bottom - control.Top, height);
    }
  };
  expectStacked(3);
  ASSERT_EQ(Gadget_SetFocus(ControlOf(list, 1)), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(EditList_Node(list), EDIT_LIST_PARAM_DELETE), ERR_NONE);
  expectStacked(2);
}

// A choice typed into a row's box is added to the choice param, which the
// list reads again; the row then holds it.
TEST_F(EditListTest, NewChoiceReachesTheChoiceParam) {
  SetItems({20});
  EditList* list = Show();
  ASSERT_NE(list, nullptr);
  Node* box = Gadget_Node(ControlOf(list, 0));
  ASSERT_EQ(Node_SetString(box, ENUM_PARAM_NEW_CHOICE, u"forty"), ERR_NONE);
  ASSERT_EQ(g_choices.size(), 4u);
  EXPECT_EQ(ValueOf(list, 0), 40);
  EXPECT_EQ(list->Choices.ElementSize, sizeof(int32_t));
  EXPECT_EQ(Array_Count<int32_t>(&list->Choices.Values), 4u);
  ASSERT_EQ(Node_SendEvent(EditList_Node(list), CONTROL_PARAM_COMMIT), ERR_NONE);
  EXPECT_EQ(Items(), (std::vector<int32_t>{40}));
}

// Without the choice param, the row template (FixedItems asks for
// "PropEnum") or an array as its Action, the list stays empty and Add and
// Commit do nothing.
TEST_F(EditListTest, WithoutEnumTemplateOrArrayNothingIsBuilt) {
  for (const char* attributes :
       {"Action=\"tedl.Items\"", "Action=\"tedl.Items\" Enum=\"tedl.Choice\" FixedItems=\"1\"",
        "Action=\"tedl.Choice\" Enum=\"tedl.Choice\"", "Enum=\"tedl.Choice\""}) {
    SCOPED_TRACE(attributes);
    SetItems({10, 20});
    EditList* list = Show(attributes);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(EditList_RowCount(list), 0);
    EXPECT_EQ(Grid_FindCell(&list->Base, 0, 0), nullptr);
    ASSERT_EQ(Node_SendEvent(EditList_Node(list), EDIT_LIST_PARAM_ADD), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(EditList_Node(list), CONTROL_PARAM_COMMIT), ERR_NONE);
    EXPECT_EQ(Items(), (std::vector<int32_t>{10, 20}));
  }
}

}  // namespace
}  // namespace skintest
