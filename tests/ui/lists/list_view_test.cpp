// The list view through a test list whose rows come from a table: the
// scroll params of empty and long lists, relayout after Rows, the keys and
// type-ahead, the check zone, scripted pointer sequences and the painted
// rows, compared pixel by pixel with a picture drawn from the rules.
#include <cstring>
#include <string>
#include <vector>

#include "tests/ui/memory_canvas.h"
#include "tests/ui/skin_fixture.h"
#include "tests/ui/test_list.h"
#include "ui/menu/hotkey.h"
#include "framework/text/lang.h"
#include "ui/lists/list_view.h"
#include "ui/lists/report_list.h"
#include "ui/gadget/style.h"

namespace skintest {
namespace {

// Text is 6 pixels per character and 10 high: a pad of 1 and rows of 12.
void MeasureText(Style*, const char16_t* text, int32_t* width, int32_t* height) {
  int32_t n = 0;
  while (text && text[n]) ++n;
  *width = 6 * n;
  *height = n ? 10 : 0;
}

ErrorCode StyleCreate(Style* s) {
  s->BackColor = STYLE_NO_COLOR;
  return ERR_NONE;
}

using testlist::g_model;
using testlist::IsChecked;

const MetaEntry kClasses[] = {
    MetaClass(CLASS_STYLE),
    MetaSize<Style>(),
    MetaVmtSize<StyleVmt>(),
    MetaText(CTEXT_NAME, u"style"),
    MetaCreate<StyleCreate>(),
    MetaName(STYLE_PARAM_BACK_COLOR, u"BackColor"),
    MetaType(STYLE_PARAM_BACK_COLOR, TYPE_INT),
    META_STORE(STYLE_PARAM_BACK_COLOR, TYPE_INT, Style, BackColor),
    // What the memory canvas fills with.
    MetaType(uitest::kStyleColour, TYPE_INT),
    META_STORE(uitest::kStyleColour, TYPE_INT, Style, BackColor),
    META_METHOD(StyleVmt, MeasureText, MeasureText),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("TRPT")),
    MetaSize<ReportList>(),
    MetaText(CTEXT_NAME, u"testreport"),
    MetaEnd(CLASS_REPORT_LIST),
};

class ListViewTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    g_model = {};
    Class_Register(ctx_, g_ScrollAreaClass, nullptr);
    Class_Register(ctx_, g_ListViewClass, nullptr);
    Class_Register(ctx_, g_ReportListClass, nullptr);
    Class_Register(ctx_, kClasses, nullptr);
    Class_Register(ctx_, testlist::kTestListClass, nullptr);
  }
  // An application holding styles and a 60 x 60 list with the attributes.
  ListView* Build(const std::string& attributes, const std::string& more = "") {
    Desk_FreeSkinTree(Desk());
    EXPECT_EQ(LoadText("<SKIN><style NAME=\"s\"/><application NAME=\"app\">" + more +
                       "<testlist NAME=\"l\" LEFT=\"0\" TOP=\"0\" WIDTH=\"60\" HEIGHT=\"60\" " + attributes +
                       "/></application></SKIN>"),
              ERR_NONE);
    EXPECT_NE(Show(u"app", 100, 100), nullptr);
    return ListView_From(Gadget_Node(Find(u"l")));
  }
  static void Rows(ListView* l, int32_t rows) { EXPECT_EQ(Node_SetInt(ListView_Node(l), LIST_PARAM_ROWS, rows), ERR_NONE); }
  static Fraction Get(ListView* l, uint32_t id) {
    Fraction f{-7, -7};
    EXPECT_EQ(Node_Get(ListView_Node(l), id, &f, sizeof(f)), ERR_NONE);
    return f;
  }
  static void Key(ListView* l, uint32_t key, uint32_t code = UIEV_KEY_DOWN) {
    KeyEvent e{key, 0, 0};
    EXPECT_EQ(Gadget_HandleEvent(ListView_Gadget(l), code, reinterpret_cast<intptr_t>(&e), nullptr), ERR_NONE);
  }
  static void Pointer(ListView* l, uint32_t code, int32_t x, int32_t y, uint32_t flags = 0) {
    PointerEvent e{{x, y}, flags};
    (void)Gadget_HandleEvent(ListView_Gadget(l), code, reinterpret_cast<intptr_t>(&e), nullptr);
  }
};

TEST_F(ListViewTest, RowsKeepTheCurrentRowAndTheScrollParamsInRange) {
  ListView* l = Build("Style=\"s\"");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->RowHeight, 12);
  // Empty.
  EXPECT_EQ(l->Current, -1);
  EXPECT_EQ(Get(l, SCROLL_PARAM_PAGE_V).Num, 1);
  EXPECT_EQ(Get(l, SCROLL_PARAM_PAGE_V).Den, 1);
  EXPECT_EQ(Get(l, SCROLL_PARAM_V).Num, 0);
  EXPECT_EQ(Get(l, SCROLL_PARAM_V).Den, 0);
  // Rows on an empty selection selects row 0; fewer rows than the current
  // one move it to the new last row.
  Rows(l, 10);
  EXPECT_EQ(l->Current, 0);
  EXPECT_EQ(l->Visible, 5);
  EXPECT_EQ(Get(l, SCROLL_PARAM_PAGE_V).Num, 5);
  EXPECT_EQ(Get(l, SCROLL_PARAM_PAGE_V).Den, 10);
  List_SetCurrentRow(l, 8, true);
  EXPECT_EQ(l->Top, 4);
  Rows(l, 6);
  EXPECT_EQ(l->Current, 5);
  EXPECT_EQ(l->Top, 1);
  Rows(l, 0);
  EXPECT_EQ(l->Current, -1);
  EXPECT_EQ(l->Top, 0);
  Rows(l, 3);
  EXPECT_EQ(l->Current, 0);
  // A long list scrolled to its end through the fraction: the product of
  // the numerator and the row count does not fit 32 bits.
  Rows(l, 100000);
  const Fraction end{2000000000, 2000000000};
  ASSERT_EQ(Node_Set(ListView_Node(l), SCROLL_PARAM_V, &end, sizeof(end)), ERR_NONE);
  EXPECT_EQ(l->Top, 100000 - 5);
  EXPECT_EQ(Get(l, SCROLL_PARAM_V).Num, 99995);
  EXPECT_EQ(Get(l, SCROLL_PARAM_V).Den, 99995);
  const Fraction half{1, 2};
  ASSERT_EQ(Node_Set(ListView_Node(l), SCROLL_PARAM_V, &half, sizeof(half)), ERR_NONE);
  EXPECT_EQ(l->Top, 49998);
}

TEST_F(ListViewTest, RowsShareTheLeftoverHeightUnlessFixed) {
  struct Case {
    const char* Attributes;
    int32_t RowHeight, Visible;
  } cases[] = {
      {"Style=\"s\" HEIGHT=\"64\"", 12, 5},  // (64 - 5 * 12) / 5 = 0: no growth
      {"Style=\"s\" HEIGHT=\"70\"", 14, 5},  // 10 over: two more pixels each
      {"Style=\"s\" HEIGHT=\"70\" FixedHeight=\"1\"", 12, 5},
      {"Style=\"s\" RowHeight=\"20\"", 20, 3},
      {"", 0, 0},  // neither a style nor a row height: nothing fits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Attributes);
    ListView* l = Build(c.Attributes);
    ASSERT_NE(l, nullptr);
    Rows(l, 8);
    EXPECT_EQ(l->Visible, c.Visible);
    EXPECT_EQ(l->RowHeight, c.RowHeight);
  }
  // Nothing painted without rows that fit.
  ListView* l = Build("");
  Rows(l, 8);
  uitest::MemoryCanvas canvas(60, 60);
  Gadget_Paint(ListView_Gadget(l), &canvas.Base, UiRect{0, 0, 60, 60});
  EXPECT_TRUE(canvas.Texts.empty());
}

TEST_F(ListViewTest, KeysWalkAroundAndTypeAheadFindsTheNextMatch) {
  ListView* l = Build("Style=\"s\"");
  g_model.Texts = {u"apple", u"Banana", u"avocado", u"beet", u"cherry", u"bean", u"Blue", u"apricot"};
  Rows(l, 8);
  Key(l, KEY_UP);
  EXPECT_EQ(l->Current, 7);
  EXPECT_EQ(l->Top, 3);
  Key(l, KEY_DOWN);
  EXPECT_EQ(l->Current, 0);
  EXPECT_EQ(l->Top, 0);
  Key(l, KEY_DOWN | KEY_HOLD);  // Hold is ignored
  EXPECT_EQ(l->Current, 1);
  Key(l, KEY_DOWN, UIEV_KEY_UP);  // swallowed
  EXPECT_EQ(l->Current, 1);
  // Typing: from a matching current row on, else from the top.
  struct Step {
    char16_t Typed;
    int32_t Current;
  } steps[] = {{u'b', 3}, {u'B', 5}, {u'b', 6}, {u'b', 6}, {u'a', 0}, {u'A', 2}, {u'z', 2}, {u'c', 4}};
  for (const Step& s : steps) {
    KeyEvent e{s.Typed, 0, 0};
    ASSERT_EQ(Gadget_HandleEvent(ListView_Gadget(l), UIEV_KEY_CHAR, reinterpret_cast<intptr_t>(&e), nullptr), ERR_NONE);
    EXPECT_EQ(l->Current, s.Current) << static_cast<char>(s.Typed);
  }
  // Without a current row kept the arrows scroll.
  l->HasCurrent = 0;
  List_SetCurrentRow(l, 0, true);
  Key(l, KEY_DOWN);
  EXPECT_EQ(l->Current, 0);
  EXPECT_EQ(l->Top, 1);
}

TEST_F(ListViewTest, KeyPushesToggleOrPushByTheRowStyle) {
  ListView* l = Build("Style=\"s\" Multiple=\"1\"");
  g_model.Styles = {ROW_CHECK_BOX, ROW_CHECK_BOX | ROW_CHECK_ZONE, ROW_TAP_SELECTS, 0};
  Rows(l, 4);
  Key(l, KEY_SPACE);  // toggles row 0 and moves on
  EXPECT_TRUE(IsChecked(l, 0));
  EXPECT_EQ(l->Current, 1);
  Key(l, KEY_ENTER);  // a zone of its own: Enter pushes
  EXPECT_FALSE(IsChecked(l, 1));
  EXPECT_EQ(g_model.Pushed, std::vector<int32_t>{1});
  Key(l, KEY_LEFT);   // Left toggles like Space
  EXPECT_TRUE(IsChecked(l, 1));
  EXPECT_EQ(l->Current, 2);
  Key(l, KEY_ACTION);
  EXPECT_EQ(g_model.Pushed, (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(Node_SendEvent(ListView_Node(l), LIST_PARAM_NONE), ERR_NONE);
  EXPECT_FALSE(IsChecked(l, 0) || IsChecked(l, 1));
}

TEST_F(ListViewTest, TheCheckZoneLiesAtTheCheckListEdge) {
  g_model.Styles = {ROW_CHECK_BOX | ROW_CHECK_ZONE, ROW_CHECK_BOX};
  struct Case {
    bool CheckList;
    int32_t X, Y;
    int32_t Row;
    bool InCheck;
  } cases[] = {
      {true, 18, 5, 0, true},  {true, 19, 5, 0, false}, {true, 59, 5, 0, false},
      {false, 42, 5, 0, true}, {false, 41, 5, 0, false}, {false, 2, 5, 0, false},
      {false, 2, 17, 1, true},  // no zone of its own: the whole row toggles
      {false, 2, 30, -1, false},
  };
  for (const Case& c : cases) {
    ListView* l = Build(std::string("Style=\"s\" Multiple=\"1\" CheckList=\"") + (c.CheckList ? "1" : "0") + "\"");
    Rows(l, 2);
    bool inCheck = !c.InCheck;
    EXPECT_EQ(List_HitTest(l, Point{c.X, c.Y}, &inCheck), c.Row) << c.X << "," << c.Y;
    EXPECT_EQ(inCheck, c.InCheck) << c.CheckList << " " << c.X << "," << c.Y;
  }
}

TEST_F(ListViewTest, PointerSequences) {
  ListView* l = Build("Style=\"s\" Multiple=\"1\"");
  g_model.Styles.assign(20, 0);
  g_model.Styles[1] = g_model.Styles[2] = ROW_CHECK_BOX | ROW_CHECK_ZONE;
  g_model.Styles[4] = ROW_TAP_SELECTS;
  g_model.Styles[0] = ROW_CHECK_BOX | ROW_DOUBLE_PUSHES;
  Rows(l, 20);
  Gadget* g = ListView_Gadget(l);

  // A tap on the body of a plain row pushes it on release.
  Pointer(l, UIEV_POINTER_DOWN, 40, 3 * 12 + 4);
  EXPECT_EQ(l->Current, 3);
  EXPECT_TRUE(Control_IsPushed(g));
  Pointer(l, UIEV_POINTER_UP, 40, 3 * 12 + 4);
  EXPECT_FALSE(Control_IsPushed(g));
  EXPECT_EQ(g_model.Pushed, std::vector<int32_t>{3});

  // A tap on a row that only selects pushes on a double click.
  g_model.Pushed.clear();
  Pointer(l, UIEV_POINTER_DOWN, 40, 4 * 12 + 4);
  Pointer(l, UIEV_POINTER_UP, 40, 4 * 12 + 4);
  EXPECT_TRUE(g_model.Pushed.empty());
  Pointer(l, UIEV_POINTER_DOWN, 40, 4 * 12 + 4, 2);
  Pointer(l, UIEV_POINTER_UP, 40, 4 * 12 + 4);
  EXPECT_EQ(g_model.Pushed, std::vector<int32_t>{4});

  // A check-zone press toggles at once and back when the pointer leaves
  // the row; a release on the row keeps the toggle.
  g_model.Pushed.clear();
  Pointer(l, UIEV_POINTER_DOWN, 5, 12 + 4);
  EXPECT_EQ(l->Current, 1);
  EXPECT_TRUE(IsChecked(l, 1));
  Pointer(l, UIEV_POINTER_MOVE, 5, 2 * 12 + 4);
  EXPECT_FALSE(IsChecked(l, 1));
  EXPECT_EQ(l->Top, 0);  // near the check edge the list does not scroll
  Pointer(l, UIEV_POINTER_MOVE, 5, 12 + 4);
  EXPECT_TRUE(IsChecked(l, 1));
  Pointer(l, UIEV_POINTER_UP, 5, 12 + 4);
  EXPECT_TRUE(IsChecked(l, 1));
  EXPECT_TRUE(g_model.Pushed.empty());
  // A cancel takes the toggle back too.
  Pointer(l, UIEV_POINTER_DOWN, 5, 2 * 12 + 4);
  EXPECT_TRUE(IsChecked(l, 2));
  (void)Gadget_HandleEvent(g, UIEV_POINTER_CANCEL, 0, nullptr);
  EXPECT_FALSE(IsChecked(l, 2));

  // On a row that is all check box with 0x40, a tap toggles; the double
  // click's press toggles back and its release pushes.
  Pointer(l, UIEV_POINTER_DOWN, 40, 4);
  Pointer(l, UIEV_POINTER_UP, 40, 4);
  EXPECT_EQ(l->Current, 0);
  EXPECT_TRUE(IsChecked(l, 0));
  EXPECT_TRUE(g_model.Pushed.empty());
  Pointer(l, UIEV_POINTER_DOWN, 40, 4, 2);
  Pointer(l, UIEV_POINTER_UP, 40, 4);
  EXPECT_FALSE(IsChecked(l, 0));
  EXPECT_EQ(g_model.Pushed, std::vector<int32_t>{0});

  // A drag of two rows scrolls the content along and cancels the press.
  List_SetCurrentRow(l, 0, true);
  g_model.Pushed.clear();
  Pointer(l, UIEV_POINTER_DOWN, 40, 3 * 12 + 4);
  EXPECT_EQ(l->Current, 3);
  Pointer(l, UIEV_POINTER_MOVE, 40, 2 * 12 + 4);  // one row: not yet
  EXPECT_EQ(l->Top, 0);
  EXPECT_FALSE(Control_IsPushed(g));  // off the current row
  Pointer(l, UIEV_POINTER_MOVE, 40, 1 * 12 + 4);
  EXPECT_EQ(l->Top, 2);
  EXPECT_FALSE(Control_IsPushed(g));
  // Row 3 lies under the pointer again; once dragging, every row counts.
  Pointer(l, UIEV_POINTER_MOVE, 40, 0 * 12 + 4);
  EXPECT_EQ(l->Top, 3);
  Pointer(l, UIEV_POINTER_UP, 40, 0 * 12 + 4);
  EXPECT_TRUE(g_model.Pushed.empty());
  EXPECT_EQ(l->Current, 3);
}

// The painted list: rows of 12 with a separator line at the bottom of
// each, the check column on the left, the current row in the focus style,
// selected and stand-out rows, and the list's background below the last
// row. Expected pixels come from the rules, not from a run.
TEST_F(ListViewTest, PaintsRowStylesSeparatorsAndTheCheckColumn) {
  constexpr int32_t kList = 0x100000, kSelected = 0x002000, kStandOut = 0x000030, kSeparator = 0x404040,
                    kFocus = 0x505000, kOn = 0x0000FF, kOff = 0x00FF00;
  Desk_FreeSkinTree(Desk());
  const auto colour = [](int32_t c) { return std::to_string(c); };
  ASSERT_EQ(LoadText("<SKIN><style NAME=\"list\" BackColor=\"" + colour(kList) + "\"/><style NAME=\"sel\" BackColor=\"" +
                     colour(kSelected) + "\"/><style NAME=\"out\" BackColor=\"" + colour(kStandOut) +
                     "\"/><style NAME=\"sep\" BackColor=\"" + colour(kSeparator) + "\"/><style NAME=\"foc\" BackColor=\"" +
                     colour(kFocus) +
                     "\"/><bitmap NAME=\"on\"/><bitmap NAME=\"off\"/><application NAME=\"app\">"
                     "<testlist NAME=\"l\" LEFT=\"0\" TOP=\"0\" WIDTH=\"60\" HEIGHT=\"60\" Style=\"list\" "
                     "Style_Selected=\"sel\" Style_StandOut=\"out\" Style_Separator=\"sep\" Style_Focus=\"foc\" "
                     "Multiple=\"1\" Checked=\"on\" UnChecked=\"off\"/></application></SKIN>"),
            ERR_NONE);
  ASSERT_NE(Show(u"app", 100, 100), nullptr);
  ListView* l = ListView_From(Gadget_Node(Find(u"l")));
  ASSERT_NE(l, nullptr);
  // The check marks: 12 x 12 blocks of one colour in the canvas's format.
  for (const auto& [name, c] : {std::pair{u"on", kOn}, std::pair{u"off", kOff}}) {
    auto* b = reinterpret_cast<Bitmap*>(Find(name));
    ASSERT_NE(b, nullptr);
    VideoFormat f{};
    f.Width = f.Height = 12;
    f.Pixel = uitest::kMemoryCanvasFormat;
    Planes planes{};
    ASSERT_EQ(Bitmap_Vmt(&b->Base)->CreateSurface(&b->Base, &f, -1, &planes), ERR_NONE);
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 12; ++x) std::memcpy(static_cast<uint8_t*>(planes[0]) + y * f.Pitch + 4 * x, &c, 4);
  }
  g_model.Texts = {u"one", u"two", u"three", u"four"};
  g_model.Styles = {ROW_CHECK_BOX, ROW_CHECK_BOX | ROW_SELECTED, ROW_STAND_OUT, ROW_STAND_OUT | ROW_SELECTED};
  g_model.Checked = {true, false};
  Rows(l, 4);
  ASSERT_EQ(l->Current, 0);

  uitest::MemoryCanvas canvas(60, 60);
  Gadget_Paint(ListView_Gadget(l), &canvas.Base, UiRect{0, 0, 60, 60});
  int wrong = 0;
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      const int32_t row = y / 12;
      int32_t want = kList;
      if (row < 4) {
        const int32_t backs[4] = {kFocus, kSelected, kStandOut, kStandOut};
        want = backs[row];
        if (y % 12 == 11) want = kSeparator;
        else if (x < 12 && row == 0) want = kOn;
        else if (x < 12 && row == 1) want = kOff;
      }
      if (static_cast<int32_t>(canvas.Pixels[y * 60 + x]) != want && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << canvas.Pixels[y * 60 + x] << " not " << want;
    }
  EXPECT_EQ(wrong, 0);
  // Each text right of the check column, inset by twice the pad and the pad.
  ASSERT_EQ(canvas.Texts.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(canvas.Texts[i].Text, g_model.Texts[i]);
    EXPECT_EQ(canvas.Texts[i].At.x, 12 + 2);
    EXPECT_EQ(canvas.Texts[i].At.y, 12 * i + 1);
  }
}

TEST_F(ListViewTest, AReportListsItsValuesAndGivesWholeLines) {
  Desk_FreeSkinTree(Desk());
  ASSERT_EQ(LoadText("<SKIN><style NAME=\"s\"/><application NAME=\"app\"><testreport NAME=\"r\" Style=\"s\" "
                     "LEFT=\"0\" TOP=\"0\" WIDTH=\"60\" HEIGHT=\"60\"/></application></SKIN>"),
            ERR_NONE);
  ASSERT_NE(Show(u"app", 100, 100), nullptr);
  ReportList* r = ReportList_From(Gadget_Node(Find(u"r")));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Base.HasCurrent, 0);  // Up and Down scroll a report
  constexpr FourCC kGroup = FOURCC("TRPT");
  ASSERT_TRUE(Lang_SetText(ctx_->Texts, false, kGroup, 1, u"Size"));
  ASSERT_TRUE(Lang_SetText(ctx_->Texts, false, kGroup, 2, u"Title"));
  ASSERT_TRUE(Lang_SetText(ctx_->Texts, false, kGroup, 3, u"Count"));
  const int32_t size = 42, count = 7;
  const char16_t empty[4] = {};
  EXPECT_TRUE(List_ReportAddValue(r, kGroup, 1, TYPE_INT, &size, sizeof(size)));
  EXPECT_FALSE(List_ReportAddValue(r, kGroup, 2, TYPE_STRING, empty, sizeof(empty)));  // no label without a value
  List_ReportAddBlank(r);
  EXPECT_TRUE(List_ReportAddValue(r, kGroup, 3, TYPE_INT, &count, sizeof(count)));
  List_ReportCommit(r);
  EXPECT_EQ(r->Base.Rows, 3);
  char16_t cell[LIST_CELL_CHARS];
  const char16_t* rows[] = {u"Size : 42", u"", u"Count : 7"};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ListView_Vmt(&r->Base)->GetCell(&r->Base, i, 0, cell, LIST_CELL_CHARS), nullptr);
    EXPECT_EQ(std::u16string(cell), rows[i]);
  }
  EXPECT_EQ(ListView_Vmt(&r->Base)->GetCell(&r->Base, 0, 0, cell, 5), nullptr);
  EXPECT_EQ(std::u16string(cell), u"Size");  // cut to the buffer
  // The text ends at the last whole line that fits with its CR LF and
  // the terminator.
  struct Case {
    size_t Chars;
    const char16_t* Text;
  } cases[] = {{11, u""}, {12, u"Size : 42\r\n"}, {14, u"Size : 42\r\n\r\n"}, {24, u"Size : 42\r\n\r\n"},
               {25, u"Size : 42\r\n\r\nCount : 7\r\n"}};
  for (const Case& c : cases) {
    std::u16string buffer(c.Chars, u'#');
    ASSERT_EQ(Node_Get(ListView_Node(&r->Base), REPORT_PARAM_TEXT, buffer.data(), c.Chars * sizeof(char16_t)), ERR_NONE);
    EXPECT_EQ(std::u16string(buffer.c_str()), c.Text) << c.Chars;
  }
  List_ReportFree(r);
  List_ReportCommit(r);
  EXPECT_EQ(r->Base.Rows, 0);
}

}  // namespace
}  // namespace skintest
