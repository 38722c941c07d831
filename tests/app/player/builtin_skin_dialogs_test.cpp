// The dialogs of the built-in skin (the resource skin.cps, built from
// resources/skin/) with the program's classes on the headless device screen: every
// name the program looks up exists with its class, the row templates of the
// settings pages and the dialog frame instantiate, and the file dialog, the
// settings dialog, the hot-key editor and the library's update dialog look
// as their goldens (tests/data/ui/skin/<name>_<width>x<height>.png) at
// 240 x 320 and 480 x 640. Without a golden the screen is written there to be reviewed
// and committed (under CI=true that fails); tools/ui/squeeze_png.py makes
// it small first.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "app/library_views/library_lists.h"
#include "app/window/dialog.h"
#include "app/window/native_controls.h"
#include "engine/player/player.h"
#include "tests/app/window/native_ui_fixture.h"
#include "tests/app/window/screen_golden.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/drawables.h"
#include "ui/controls/enum_box.h"
#include "ui/lists/hotkey_list.h"
#include "ui/controls/properties.h"
#include "ui/lists/scroll_area.h"

namespace nativetest {
namespace {

namespace fs = std::filesystem;

struct ScreenSize {
  int32_t Width, Height;
};

class BuiltinSkinDialogsTest : public NativeUiTest, public ::testing::WithParamInterface<ScreenSize> {
 protected:
  void SetUp() override {
    const ScreenSize size = GetParam();
    Start("screen = " + std::to_string(size.Width) + "x" + std::to_string(size.Height) +
              "x32\nworkarea_top = 26\nlibraries = aygshell\n",
          true, App_RegisterBuiltInClasses);
    Stream* s = Context_OpenResource(ctx_, 0, DESKTOP_BUILTIN_SKIN);
    ASSERT_NE(s, nullptr) << "no resource skin.cps";
    ASSERT_EQ(Desk_LoadPackage(&Desk()->Base, s), ERR_NONE);
    Stream_Close(s);
    Desk_PrepareHotkeys(DeskGadget());
  }
  // The named gadget below the given one, searched through its whole
  // subtree.
  static Gadget* Below(Gadget* root, const char16_t* name) {
    TreeNode* t = root ? Tree_FindChild(&root->Base, name, FOURCC("UIGD"), true) : nullptr;
    return t ? Gadget_From(&t->Base) : nullptr;
  }
  // Pumps with the clock running a little, for timers and layout.
  void Settle() {
    for (int i = 0; i < 10; ++i) {
      clock_.Advance(10);
      (void)PlatMsg_Pump();
    }
  }
  std::string ScreenName(const std::string& name) {
    return name + "_" + std::to_string(GetParam().Width) + "x" + std::to_string(GetParam().Height);
  }
  // The whole screen against its golden, within a tolerance for the font
  // renderer: glyph edges may differ, rows, colours and places may not.
  void ExpectGolden(const std::string& name) {
    Settle();
    const std::string shot = ScreenName(name);
    const std::vector<uint32_t> screen = Screen(shot);
    const std::string golden = testsupport::DataDir() + "/ui/skin/" + shot + ".png";
    if (!fs::exists(golden)) {
      if (testsupport::UnderCi()) FAIL() << "missing " << golden;
      fs::create_directories(fs::path(golden).parent_path());
      fs::copy_file(std::string(VELMORA_ARTEFACT_DIR) + "/ui/" + shot + ".png", golden);
      GTEST_SKIP() << "wrote " << golden << ": review and commit it";
    }
    screengolden::Picture expected;
    ASSERT_TRUE(screengolden::ReadPng(golden, &expected)) << golden;
    ASSERT_EQ(expected.Pixels.size(), screen.size()) << golden;
    EXPECT_LE(screengolden::CountDifferent(screen, expected.Pixels, 64), screen.size() / 100)
        << shot << " against " << golden << " (this run: <build>/artefacts/ui/" << shot << ".png)";
  }
};

TEST_P(BuiltinSkinDialogsTest, EveryLookedUpNameExistsWithItsClass) {
  const struct {
    const char16_t* Name;
    FourCC Class;
  } names[] = {
      {FILE_DIALOG_NAME, CLASS_FILE_DIALOG},     {ENUM_INPUT_DIALOG, CLASS_INPUT_DIALOG},
      {INPUT_DIALOG_QUERY_NAME, FOURCC("UILA")}, {INPUT_DIALOG_RESULT_NAME, FOURCC("UIEB")},
      {u"urldialog", CLASS_URL_DIALOG},          {u"settingsdialog", CLASS_DIALOG},
      {u"equalizerdialog", CLASS_DIALOG},        {u"colordialog", CLASS_DIALOG},
      {u"hotkeysdialog", CLASS_DIALOG},          {u"hotkeykeydialog", CLASS_DIALOG},
      {u"hotkeycmddialog", CLASS_DIALOG},        {u"bd_report", FOURCC("UIBE")},
      {u"mp_report", FOURCC("UIMP")},          {u"ScanList", CLASS_DIALOG},
      {u"sl_folders", CLASS_SCAN_LIST},         {u"SourcesDialog", CLASS_SOURCES_DIALOG},
      {u"ContentEdit", FOURCC("UIED")},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(Narrow(n.Name));
    Node* node = NodeOf(n.Name);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(Node_IsA(node, n.Class));
  }
  // The dialogs the program opens are direct children of the desktop.
  for (const char16_t* name : {static_cast<const char16_t*>(FILE_DIALOG_NAME), static_cast<const char16_t*>(ENUM_INPUT_DIALOG), u"urldialog", u"settingsdialog", u"ScanList", u"SourcesDialog"})
    EXPECT_EQ(Gadget_Parent(Find(name)), DeskGadget()) << Narrow(name);
  // The row templates of the settings pages and the dialog frame.
  for (const char16_t* name : {PROPERTIES_TEMPLATE_CHECK_BOX, PROPERTIES_TEMPLATE_SLIDER, PROPERTIES_TEMPLATE_ENUM,
                               PROPERTIES_TEMPLATE_BUTTON, u"PropEditList", u"DIALOG_BODY", u"simple_menuitem"})
    EXPECT_NE(Properties_FindTemplate(ctx_, name), nullptr) << Narrow(name);
  // The settings dialog writes at once and holds its page where batches
  // find it; the equalizer and colour pages show those singletons.
  EXPECT_EQ(Node_GetInt(NodeOf(u"settingsdialog"), DIALOG_PARAM_DIRECT), 1);
  Node* settings = NodeOf(u"settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(Node_IsA(settings, CLASS_SETTINGS));
  for (const auto& [name, singleton] : {std::pair{u"eq_props", FOURCC("EQUA")}, std::pair{u"co_props", FOURCC("COLO")}}) {
    Node* src = nullptr;
    ASSERT_EQ(Node_Get(NodeOf(name), PROPERTIES_PARAM_SRC, &src, sizeof(src)), ERR_NONE);
    EXPECT_EQ(src, Node_FindSingleton(ctx_, singleton)) << Narrow(name);
  }
  // The hot-key editor runs its two dialogs.
  auto* list = HotkeyList_From(NodeOf(u"hk_list"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->DlgKey, NodeOf(u"hotkeykeydialog"));
  EXPECT_EQ(list->DlgCmd, NodeOf(u"hotkeycmddialog"));
}

// Every language key the skin text names ("#" with a group and four
// hexadecimal digits) has an English text.
TEST_P(BuiltinSkinDialogsTest, EveryLanguageKeyHasAnEnglishText) {
  const std::string text = testsupport::ReadFile(testsupport::DataDir() + "/../../resources/skin/skin.xml");
  ASSERT_FALSE(text.empty());
  const std::regex key(R"(#([A-Z_]{4})([0-9A-F]{4}))");
  int keys = 0;
  for (std::sregex_iterator i(text.begin(), text.end(), key), end; i != end; ++i, ++keys) {
    const std::string group = (*i)[1];
    const FourCC id = FourCCFromChars(group[0], group[1], group[2], group[3]);
    const char16_t* english = Node_GetLangText(Gadget_Node(DeskGadget()), id, std::stoi((*i)[2], nullptr, 16));
    EXPECT_TRUE(english && *english) << (*i)[0];
  }
  EXPECT_GT(keys, 0);
}

// Each dialog shown: the frame's copy holds the using element's parts, and
// its title row shows the window's title.
TEST_P(BuiltinSkinDialogsTest, DialogFramesHoldTheirParts) {
  const struct {
    const char16_t* Dialog;
    const char16_t* Inside;  // a gadget of the BODY part
    const char16_t* Button;  // a gadget of the BUTTONS part
  } dialogs[] = {
      {FILE_DIALOG_NAME, u"fd_files", u"fd_ok"},   {ENUM_INPUT_DIALOG, INPUT_DIALOG_RESULT_NAME, u"di_ok"},
      {u"urldialog", u"ud_url", u"ud_ok"},          {u"settingsdialog", u"settings", u"sd_close"},
      {u"equalizerdialog", u"eq_props", u"eq_reset"}, {u"colordialog", u"co_props", u"co_close"},
      {u"hotkeysdialog", u"hk_list", u"hk_close"},     {u"benchdialog", u"bd_report", u"bd_close"},
      {u"mediapropdialog", u"mp_report", u"mp_close"}, {u"ContentEdit", u"ce_tags", u"ce_ok"},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(Narrow(d.Dialog));
    Gadget* dialog = Find(d.Dialog);
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(Show(d.Dialog), nullptr);
    Settle();
    Gadget* body = Below(dialog, u"body");
    ASSERT_NE(body, nullptr);
    for (const char16_t* part : {d.Inside, d.Button}) {
      Gadget* g = Below(body, part);
      ASSERT_NE(g, nullptr) << Narrow(part);
      EXPECT_TRUE(Gadget_IsShown(g)) << Narrow(part);
      EXPECT_GT(Gadget_Width(g), 0) << Narrow(part);
    }
    char16_t title[64] = {}, shown[64] = {};
    (void)Node_GetString(Gadget_Node(dialog), WINDOW_PARAM_TITLE, title, 64);
    (void)Node_GetString(Gadget_Node(Below(body, u"title")), LABEL_PARAM_TEXT, shown, 64);
    EXPECT_EQ(std::u16string(shown), std::u16string(title));
    (void)Node_SendEvent(Gadget_Node(dialog), WINDOW_PARAM_CANCEL);
    Settle();
  }
}

TEST_P(BuiltinSkinDialogsTest, TheFileDialogLooksAsItsGolden) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "the emulated build draws with the built-in bitmap font";
#endif
  const std::string host = testsupport::TempPath("media");
  fs::remove_all(host);
  for (const char* d : {"Albums", "Talks"}) fs::create_directories(host + "/" + d);
  for (const char* f : {"evening.wav", "morning.mp3", "notes.txt"}) std::ofstream(host + "/" + f) << "data";
  char16_t start[MAXPATH];
  ASSERT_EQ(PlatPath_FromHost(host.c_str(), start, MAXPATH), ERR_NONE);
  // As Dialog_OpenFile sets it up for the player's Open, shown without the
  // modal loop of its Popup.
  auto* dialog = reinterpret_cast<FileDialog*>(Find(FILE_DIALOG_NAME));
  ASSERT_NE(dialog, nullptr);
  dialog->Multiple = 1;
  dialog->TypeClass = FOURCC("FMTM");
  ASSERT_EQ(Node_SetString(Dialog_Node(&dialog->Base), FILE_DIALOG_PARAM_START_PATH, start), ERR_NONE);
  ASSERT_EQ(Node_SetString(Dialog_Node(&dialog->Base), WINDOW_PARAM_TITLE, u"File Selection"), ERR_NONE);
  ASSERT_NE(Show(FILE_DIALOG_NAME), nullptr);
  // The start folder's name varies from run to run: the path field and
  // the list show its entries only.
  ExpectGolden("file_dialog");
}

TEST_P(BuiltinSkinDialogsTest, TheSettingsDialogLooksAsItsGolden) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "the emulated build draws with the built-in bitmap font";
#endif
  ASSERT_NE(Show(u"settingsdialog"), nullptr);
  ExpectGolden("settings_dialog");
}

// The settings pages' edit boxes are native child windows: each shows only
// where the page shows it, never over the dialog's button bar, and one
// wholly outside the page is hidden, also after the page scrolls. Checked
// by hit testing each box's pixels on the screen.
TEST_P(BuiltinSkinDialogsTest, SettingsEditBoxesStayInsideTheirPage) {
  NativeWindow* w = Show(u"settingsdialog");
  ASSERT_NE(w, nullptr);
  Gadget* page = Find(u"settings");
  ASSERT_NE(page, nullptr);
  int32_t x0 = 0, y0 = 0;
  ASSERT_TRUE(PlatWin_ClientToScreen(Handle(w), &x0, &y0));
  const auto onScreen = [&](Gadget* g) {
    const Point p = Win_GetOffsetInWindow(g);
    return UiRect{x0 + p.x, y0 + p.y, x0 + p.x + Gadget_Width(g), y0 + p.y + Gadget_Height(g)};
  };
  for (const Fraction scroll : {Fraction{0, 1}, Fraction{1, 2}, Fraction{1, 1}}) {
    SCOPED_TRACE("scrolled " + std::to_string(scroll.Num) + "/" + std::to_string(scroll.Den));
    (void)Node_Set(Gadget_Node(page), SCROLL_PARAM_V, &scroll, sizeof(scroll));
    Settle();
    const UiRect shown = onScreen(page);
    int boxes = 0, outside = 0;
    std::vector<Gadget*> stack{page};
    while (!stack.empty()) {
      Gadget* g = stack.back();
      stack.pop_back();
      for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) stack.push_back(c);
      void* handle = nullptr;
      if (!Node_IsA(Gadget_Node(g), CLASS_EDIT_BOX) ||
          Node_Get(Gadget_Node(g), GADGET_PARAM_NATIVE_WINDOW, &handle, sizeof(handle)) != ERR_NONE || !handle)
        continue;
      ++boxes;
      const UiRect box = onScreen(g);
      if (UiRect_IsEmpty(UiRect_Intersect(box, shown))) {
        ++outside;
        EXPECT_FALSE(PlatWin_IsVisible(static_cast<PlatWindow*>(handle))) << "a box outside the page shows";
        continue;
      }
      int wrong = 0;
      for (int32_t y = box.Top; y < box.Bottom; ++y)
        for (int32_t x = box.Left; x < box.Right; ++x) {
          const bool inPage = x >= shown.Left && x < shown.Right && y >= shown.Top && y < shown.Bottom;
          if ((PlatWin_FromPoint(x, y) == handle) != inPage && ++wrong <= 3) {
            ADD_FAILURE() << "at " << x << "," << y << (inPage ? ": the box is missing" : ": the box shows outside the page");
          }
        }
    }
    EXPECT_GT(boxes, 0);
    if (scroll.Num == 0 && GetParam().Height == 320) {
      EXPECT_GT(outside, 0) << "the small screen's page should extend below its area";
    }
  }
}

TEST_P(BuiltinSkinDialogsTest, TheHotKeyEditorLooksAsItsGolden) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "the emulated build draws with the built-in bitmap font";
#endif
  ASSERT_NE(Show(u"hotkeysdialog"), nullptr);
  ExpectGolden("hotkeys_dialog");
}

TEST_P(BuiltinSkinDialogsTest, TheSourcesDialogLooksAsItsGolden) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "the emulated build draws with the built-in bitmap font";
#endif
  ASSERT_NE(Show(u"SourcesDialog"), nullptr);
  ExpectGolden("sources_dialog");
}

INSTANTIATE_TEST_SUITE_P(Screens, BuiltinSkinDialogsTest, ::testing::Values(ScreenSize{240, 320}, ScreenSize{480, 640}),
                         [](const ::testing::TestParamInfo<ScreenSize>& info) {
                           return std::to_string(info.param.Width) + "x" + std::to_string(info.param.Height);
                         });

}  // namespace
}  // namespace nativetest
