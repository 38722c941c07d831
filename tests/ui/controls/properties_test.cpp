// Properties and settings pages over a fake settings class with every type
// and display format the builder tells apart: the rows and their controls,
// a class with only hidden params left out of the page choices, Src set
// while detached, Reset, and the folder browse.
#include <cstring>
#include <string>

#include "tests/ui/properties_dump.h"
#include "tests/ui/fixed_width_style.h"
#include "tests/ui/skin_fixture.h"
#include "ui/controls/properties.h"
#include "ui/lists/scroll_area.h"
#include "ui/gadget/style.h"
#include "ui/controls/slider.h"

namespace skintest {
namespace {

struct FakeSettings {
  Node Base;
  int32_t Shuffle;
  int32_t Mode;
  int32_t Volume;
  int32_t Count;
  int32_t Buffer;
  char16_t Name[32];
  char16_t Version[32];
  char16_t Empty[32];
  char16_t Folder[260];
  int32_t Locked;
  Tick Delay;
  int32_t Hidden;
  int32_t Loop;
};

ErrorCode FakeCreate(FakeSettings* s) {
  s->Volume = s->Count = s->Buffer = s->Locked = s->Hidden = 7;
  std::memcpy(s->Version, u"1.2", sizeof(u"1.2"));
  std::memcpy(s->Folder, u"\\music", sizeof(u"\\music"));
  return ERR_NONE;
}

// A plain int param of the fake class.
#define FAKE_INT(id, name, typeWord, member) \
  MetaName((id), (name)), MetaType((id), (typeWord)), META_STORE((id), TYPE_INT, FakeSettings, member)
#define FAKE_TEXT(id, name, typeWord, member) \
  MetaName((id), (name)), MetaType((id), (typeWord)), META_STORE_STRING((id), FakeSettings, member)

constexpr uint32_t kListed = TFLAG_SETTING;

const MetaEntry kFakeClasses[] = {
    MetaClass(FOURCC("TSET")),
    MetaSize<FakeSettings>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS),
    MetaText(CTEXT_NAME, u"Fake settings"),
    MetaCreate<FakeCreate>(),
    META_BOOL_SETTING(0x100, u"Shuffle", FakeSettings, Shuffle),
    MetaText(0x100, u"Shuffle"),
    FAKE_INT(0x101, u"Mode", Type_WithFormat(TYPE_INT | kListed, DISPLAY_KEYWORDS), Mode),
    MetaKeywords(0x101, u"low,high"),
    MetaText(0x101, u"Mode"),
    FAKE_INT(0x102, u"Volume", TYPE_INT | kListed, Volume),
    MetaMin(0x102, 0),
    MetaMax(0x102, 100),
    MetaText(0x102, u"Volume"),
    FAKE_INT(0x103, u"Count", TYPE_INT | kListed, Count),
    MetaText(0x103, u"Count"),
    FAKE_INT(0x104, u"Buffer", Type_WithFormat(TYPE_INT | kListed, DISPLAY_KBYTES), Buffer),
    MetaText(0x104, u"Buffer"),
    FAKE_TEXT(0x105, u"Name", TYPE_STRING | kListed, Name),
    MetaText(0x105, u"Name"),
    FAKE_TEXT(0x106, u"Version", TYPE_STRING | TFLAG_READONLY | kListed, Version),
    MetaText(0x106, u"Version"),
    FAKE_TEXT(0x107, u"Empty", TYPE_STRING | TFLAG_READONLY | kListed, Empty),
    MetaText(0x107, u"Empty"),
    FAKE_TEXT(0x108, u"Folder", Type_WithFormat(TYPE_STRING | kListed, DISPLAY_FOLDER), Folder),
    MetaText(0x108, u"Folder"),
    FAKE_INT(0x109, u"Locked", TYPE_INT | TFLAG_READONLY | kListed, Locked),
    MetaText(0x109, u"Locked"),
    MetaName(0x10a, u"Delay"),
    MetaType(0x10a, TYPE_TICK | kListed),
    META_STORE(0x10a, TYPE_TICK, FakeSettings, Delay),
    MetaText(0x10a, u"Delay"),
    FAKE_INT(0x10b, u"Hidden", TYPE_INT, Hidden),
    MetaText(0x10b, u"Hidden"),
    MetaName(PROPERTIES_GAP_ID, u"Gap"),
    MetaType(PROPERTIES_GAP_ID, TYPE_NONE | kListed),
    MetaName(0x10c, u"Loop"),
    MetaType(0x10c, TYPE_BOOL | kListed),
    META_STORE(0x10c, TYPE_BOOL, FakeSettings, Loop),
    MetaText(0x10c, u"Loop"),
    MetaEnd(FOURCC("NODE"), true),

    // Only a param that is not listed: no settings page.
    MetaClass(FOURCC("THID")),
    MetaSize<FakeSettings>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS),
    MetaText(CTEXT_NAME, u"Hidden settings"),
    FAKE_INT(0x10b, u"Hidden", TYPE_INT, Hidden),
    MetaEnd(FOURCC("NODE")),
};

#undef FAKE_INT
#undef FAKE_TEXT

// The row templates of the built-in skin, in their simplest form.
const char kTemplates[] =
    "<template NAME=\"PropCheckBox\"><button/></template>"
    "<template NAME=\"propslider\"><slider/></template>"
    "<template NAME=\"PropEnum\"><button/></template>"
    "<template NAME=\"PropButton\"><button/></template>";

std::string g_pickedStart;
const char16_t* g_pick = u"";
ErrorCode FakePicker(Properties* page, const char16_t* start) {
  g_pickedStart = proptest::Narrow(start);
  Properties_FolderPicked(page, g_pick);
  return ERR_NONE;
}

class PropertiesTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    Class_Register(ctx_, g_SliderClasses, nullptr);
    Class_Register(ctx_, g_ScrollAreaClass, nullptr);
    Class_Register(ctx_, g_GridClasses, nullptr);
    Class_Register(ctx_, g_PropertiesClasses, nullptr);
    Class_Register(ctx_, kFakeClasses, nullptr);
    Class_Register(ctx_, g_EditBoxClasses, nullptr);
    Class_Register(ctx_, kFixedWidthStyleClass, nullptr);
    fake_ = reinterpret_cast<FakeSettings*>(Node_FindSingleton(ctx_, FOURCC("TSET")));
    g_pickedStart.clear();
    Properties_SetFolderPicker(FakePicker);
  }
  void TearDown() override {
    Properties_SetFolderPicker(nullptr);
    SkinTest::TearDown();
  }
  // A settings page on the fake class in a shown window (setPage false:
  // on the class the attributes name).
  Settings* Build(const std::string& attributes = "", bool setPage = true) {
    EXPECT_EQ(LoadText(std::string("<SKIN>") + kTemplates +
                       "<application NAME=\"app\"><style NAME=\"label\"/><style NAME=\"focus\"/><settings NAME=\"page\" WIDTH=\"200\" HEIGHT=\"200\" " +
                       attributes + "/></application></SKIN>"),
              ERR_NONE);
    EXPECT_NE(Show(u"app", 240, 240), nullptr);
    auto* page = reinterpret_cast<Settings*>(Find(u"page"));
    const FourCC id = FOURCC("TSET");
    if (page && setPage) {
      EXPECT_EQ(Node_Set(Properties_Node(&page->Base), SETTINGS_PARAM_PAGE, &id, sizeof(id)), ERR_NONE);
    }
    return page;
  }
  FakeSettings* fake_ = nullptr;
};

TEST_F(PropertiesTest, EveryTypeAndFormatGetsItsControl) {
  ASSERT_NE(fake_, nullptr);
  Settings* page = Build();
  ASSERT_NE(page, nullptr);
  // No Empty (read-only, no text), no Hidden; Count has no maximum and
  // format 0 (label only); Locked, a read-only int without a maximum,
  // shows its value.
  EXPECT_EQ(proptest::Dump(&page->Base),
            "Shuffle | UIBT | Shuffle\n"
            "Mode | UIBT | Mode\n"
            "Volume | UISL | Volume\n"
            "Count | - | -\n"
            "Buffer / KB | UIEB | Buffer\n"
            "Name | UIEB | Name\n"
            "Version | value | -\n"
            "Folder | UIBT | _02a7\n"
            "Locked | value | -\n"
            "Delay | UIEB | Delay\n"
            " | - | -\n"
            "Loop | UIBT | Loop\n");
  // The numeric edit box is in numeric mode and commits on Enter.
  Gadget* row = Grid_FindCell(&page->Base.Base, 0, 4);
  ASSERT_NE(row, nullptr);
  Gadget* box = nullptr;
  for (Gadget* c : proptest::Children(row))
    if (Node_IsA(Gadget_Node(c), CLASS_EDIT_BOX)) box = c;
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(Node_GetInt(Gadget_Node(box), EDITBOX_PARAM_MODE), EDITBOX_SIGNED);
  EXPECT_EQ(Node_GetInt(Gadget_Node(box), EDITBOX_PARAM_ENTER_COMMIT), 1);
  // The first tab stop has the focus.
  Gadget* first = proptest::Children(Grid_FindCell(&page->Base.Base, 0, 0)).back();
  EXPECT_TRUE(Gadget_Has(first, GADGET_FOCUSED) || Gadget_Has(Gadget_FirstChild(first), GADGET_FOCUSED));
}

TEST_F(PropertiesTest, PageChoicesAndTitle) {
  Settings* page = Build();
  ASSERT_NE(page, nullptr);
  char16_t title[64] = {};
  ASSERT_EQ(Node_GetString(Properties_Node(&page->Base), SETTINGS_PARAM_PAGE_TITLE, title, 64), ERR_NONE);
  EXPECT_EQ(proptest::Narrow(title), "Fake settings");
  EnumList list{};
  ASSERT_EQ(Node_Get(Properties_Node(&page->Base), SETTINGS_PARAM_PAGE | PARAM_ENUM_LIST, &list, sizeof(list)),
            ERR_NONE);
  bool fake = false, hidden = false;
  for (size_t i = 0; i < Array_Count<FourCC>(&list.Values); ++i) {
    fake = fake || Array_Data<FourCC>(&list.Values)[i] == FOURCC("TSET");
    hidden = hidden || Array_Data<FourCC>(&list.Values)[i] == FOURCC("THID");
  }
  EnumList_Free(&list);
  EXPECT_TRUE(fake);
  EXPECT_FALSE(hidden);
}

TEST_F(PropertiesTest, SrcSetWhileDetachedBuildsOnAttach) {
  ASSERT_EQ(LoadText(std::string("<SKIN>") + kTemplates +
                     "<application NAME=\"app\"><properties NAME=\"page\" WIDTH=\"200\" HEIGHT=\"200\"/>"
                     "</application></SKIN>"),
            ERR_NONE);
  auto* page = Properties_From(Gadget_Node(Find(u"page")));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(Node_SetNode(Properties_Node(page), PROPERTIES_PARAM_SRC, &fake_->Base), ERR_NONE);
  EXPECT_EQ(proptest::Dump(page), "");
  ASSERT_NE(Show(u"app", 240, 240), nullptr);
  EXPECT_NE(proptest::Dump(page), "");
  EXPECT_EQ(proptest::Dump(page).substr(0, 24), "Shuffle | UIBT | Shuffle");
  // The same source again does not rebuild: the rows stay the same gadgets.
  Gadget* before = Grid_FindCell(&page->Base, 0, 0);
  ASSERT_EQ(Node_SetNode(Properties_Node(page), PROPERTIES_PARAM_SRC, &fake_->Base), ERR_NONE);
  EXPECT_EQ(Grid_FindCell(&page->Base, 0, 0), before);
}

TEST_F(PropertiesTest, ResetZeroesOnlyWritableInts) {
  Settings* page = Build();
  ASSERT_NE(page, nullptr);
  fake_->Shuffle = 1;
  fake_->Delay = 99;
  ASSERT_EQ(Node_SendEvent(Properties_Node(&page->Base), PROPERTIES_PARAM_RESET), ERR_NONE);
  EXPECT_EQ(fake_->Volume, 0);
  EXPECT_EQ(fake_->Count, 0);
  EXPECT_EQ(fake_->Buffer, 0);
  EXPECT_EQ(fake_->Locked, 7);  // read-only
  EXPECT_EQ(fake_->Hidden, 7);  // not listed
  EXPECT_EQ(fake_->Shuffle, 1);
  EXPECT_EQ(fake_->Delay, 99);
}

TEST_F(PropertiesTest, FolderButtonBrowsesFromTheCurrentPath) {
  Settings* page = Build();
  ASSERT_NE(page, nullptr);
  Gadget* row = Grid_FindCell(&page->Base.Base, 0, 7);
  ASSERT_NE(row, nullptr);
  Button* button = nullptr;
  for (Gadget* c : proptest::Children(row))
    for (Gadget* b : proptest::Children(c))
      if (!button) button = Button_From(Gadget_Node(b));
  ASSERT_NE(button, nullptr);
  g_pick = u"";
  ASSERT_EQ(Button_CallPush(button), ERR_NONE);
  EXPECT_EQ(g_pickedStart, "\\music");
  EXPECT_EQ(proptest::Narrow(fake_->Folder), "\\music");  // nothing picked
  g_pick = u"\\videos";
  ASSERT_EQ(Button_CallPush(button), ERR_NONE);
  EXPECT_EQ(proptest::Narrow(fake_->Folder), "\\videos");
}

}  // namespace
}  // namespace skintest

namespace skintest {
namespace {

// With Style_Focus each row has a fill in that style, shown while the
// row's control has the focus.
TEST_F(PropertiesTest, FocusFillFollowsTheRowsControl) {
  Settings* page = Build("Style_Label=\"label\" Style_Focus=\"focus\"");
  ASSERT_NE(page, nullptr);
  auto fillOf = [&](int32_t row) -> Gadget* {
    for (Gadget* c : proptest::Children(Grid_FindCell(&page->Base.Base, 0, row)))
      if (Node_IsA(Gadget_Node(c), CLASS_FILL)) return c;
    return nullptr;
  };
  Gadget* first = fillOf(0);
  Gadget* second = fillOf(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(Gadget_Has(first, GADGET_VISIBLE));  // the first tab stop has the focus
  EXPECT_FALSE(Gadget_Has(second, GADGET_VISIBLE));
  Gadget* control = nullptr;
  for (Gadget* c : proptest::Children(Grid_FindCell(&page->Base.Base, 0, 1)))
    if (Gadget* b = proptest::Children(c).empty() ? nullptr : proptest::Children(c).front())
      if (Node_IsA(Gadget_Node(b), CLASS_CONTROL)) control = b;
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(Gadget_SetFocus(control), ERR_NONE);
  EXPECT_FALSE(Gadget_Has(first, GADGET_VISIBLE));
  EXPECT_TRUE(Gadget_Has(second, GADGET_VISIBLE));
}

}  // namespace
}  // namespace skintest

namespace skintest {
namespace {

// A settings page names its class in the skin as plain text or as a
// quoted FOURCC; either builds that class's rows.
TEST_F(PropertiesTest, PageWrittenInTheSkinTakesEffect) {
  for (const char* page : {"TSET", "'TSET'"}) {
    SCOPED_TRACE(page);
    Settings* settings = Build(std::string("Page=\"") + page + "\"", false);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->Page, FOURCC("TSET"));
    EXPECT_EQ(proptest::Dump(&settings->Base).substr(0, 24), "Shuffle | UIBT | Shuffle");
  }
  // A number stays a number: 0 names no page.
  Settings* none = Build("Page=\"0\"", false);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->Page, 0u);
  EXPECT_EQ(proptest::Dump(&none->Base), "");
}

}  // namespace
}  // namespace skintest
