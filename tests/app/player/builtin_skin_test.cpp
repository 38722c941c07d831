// The built-in skin (the resource "skin.cps") with the program's classes
// on the headless device screen: it loads without the loader's message,
// every element names a class or a template of the skin, every attribute
// takes (a path names a node, an expression compiles), the player window
// "main" has its five modes and its two page browsers, and every button
// of every batch reaches its target and lands on its mode and page. Then
// the screens of the window's modes, and of the library's pages over a
// small scanned library and the channel's results from the local fake
// video service, against their goldens (tests/data/ui/skin/), within a
// tolerance for the font renderer; this run's screens are written to
// <build>/artefacts/ui/skin/, and tools/ui/update-goldens.sh copies them
// over the goldens once a person has looked at them.
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "app/library_views/channel_views.h"
#include "app/library_views/library_views.h"
#include "app/player/app.h"
#include "engine/player/player.h"
#include "framework/context/platform.h"
#include "platform/audio/testdevice.h"
#include "platform/gui/shell.h"
#include "tests/app/window/native_ui_fixture.h"
#include "tests/app/window/screen_golden.h"
#include "tests/net/http_peer.h"
#include "tests/support/player_harness.h"
#include "ui/controls/batch.h"
#include "ui/controls/control.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/page_browser.h"
#include "ui/gadget/timer.h"
#include "ui/gadget/window_base.h"

namespace nativetest {
namespace {

// Element names the loader may pass over, as no class of this build has
// them: none yet.
const std::set<std::string> kUnregisteredElements = {};

// The dialogs the batches and menus open; their own text may come with
// another part of the skin. Until it does, paths through them do not
// resolve, and only those are let through.
const char* const kDialogs[] = {"urldialog", "settingsdialog"};

struct Report {
  std::string Element, Attribute, Text;
};

void RecordAttribute(void* data, Node* node, const char16_t* attribute, const char16_t* text) {
  static_cast<std::vector<Report>*>(data)->push_back({Narrow(Tree_Name(reinterpret_cast<TreeNode*>(node))),
                                                       Narrow(attribute), Narrow(text)});
}

std::vector<std::string> g_boxes;
void RecordBox(const char16_t*, const char16_t* text, uint32_t) { g_boxes.push_back(Narrow(text)); }

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string SkinText() { return testsupport::ReadFile(testsupport::DataDir() + "/../../resources/skin/skin.xml"); }

class BuiltinSkinTest : public NativeUiTest {
 protected:
  void SetUp() override {}
  void TearDown() override {
    PlatAudioTest_Uninstall();
    Skin_SetAttributeReporter(nullptr, nullptr);
    PlatShell_SetHooks(nullptr);
    NativeUiTest::TearDown();
  }
  // The program's classes on a screen of that size; the built-in skin
  // loaded, with what the loader passed over recorded.
  void StartAndLoad(const std::string& screen) {
    // The test audio device, on a clock that does not move: the time
    // shown stays where it is.
    PlatAudioTestConfig audio;
    audio.Capture = false;
    PlatAudioTest_Install(audio);
    ASSERT_NO_FATAL_FAILURE(
        Start("screen = " + screen + "x32\nworkarea_top = 26\nlibraries = aygshell\n", true, App_RegisterBuiltInClasses));
    g_boxes.clear();
    PlatShellHooks hooks{};
    hooks.MessageBox = RecordBox;
    PlatShell_SetHooks(&hooks);
    Skin_SetAttributeReporter(RecordAttribute, &reports_);
    Stream* s = Context_OpenResource(ctx_, 0, DESKTOP_BUILTIN_SKIN);
    ASSERT_NE(s, nullptr) << "no resource skin.cps";
    ASSERT_EQ(Desk_LoadPackage(&Desk()->Base, s), ERR_NONE);
    Stream_Close(s);
    Desk_PrepareHotkeys(DeskGadget());
    Skin_SetAttributeReporter(nullptr, nullptr);
  }
  // Whether the path goes through one of kDialogs that the skin lacks.
  bool ThroughMissingDialog(const std::string& path) {
    for (const char* d : kDialogs)
      if (path.rfind(std::string(d) + ".", 0) == 0 && !Find(std::u16string(d, d + std::strlen(d)).c_str())) return true;
    return false;
  }
  // Pumps the window on the test clock until done() holds (at most 30 s).
  bool Settle(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      clock_.Advance(10);
      (void)PlatMsg_Pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void RunBatch(const char* batch) {
    const std::u16string wide(batch, batch + std::strlen(batch));
    ASSERT_EQ(Desk_RunBatch(Desktop_Node(&Desk()->Base), wide.c_str()), ERR_NONE);
    for (int i = 0; i < 5; ++i) {
      clock_.Advance(10);
      (void)PlatMsg_Pump();
    }
  }
  // The screen as <name>_<size>.png in <build>/artefacts/ui/skin/, against
  // its golden: at most 1% of the pixels may differ by more than 3% in a
  // channel (text edges follow the machine's font renderer).
  void CompareWithGolden(const std::string& name) {
    const std::string folder = std::string(VELMORA_ARTEFACT_DIR) + "/ui/skin";
    (void)std::system(("mkdir -p '" + folder + "'").c_str());
    std::vector<uint32_t> screen;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(SimComp_Compose(&screen, &w, &h));
    ASSERT_TRUE(SimComp_WritePng((folder + "/" + name).c_str(), screen, w, h));
    screengolden::Picture golden;
    if (!screengolden::ReadPng(testsupport::DataDir() + "/ui/skin/" + name, &golden) || golden.Width != w ||
        golden.Height != h) {
      ADD_FAILURE() << "no golden " << name << " of " << w << "x" << h << " (this run's screen: " << folder << "/"
                    << name << ")";
      return;
    }
    EXPECT_LE(screengolden::CountDifferent(screen, golden.Pixels, 8), screen.size() / 100)
        << name << " against " << folder << "/" << name;
  }
  std::vector<Report> reports_;
};

TEST_F(BuiltinSkinTest, LoadsWholeAndEveryNameResolves) {
  ASSERT_NO_FATAL_FAILURE(StartAndLoad("240x320"));
  EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
  for (const Report& r : reports_)
    EXPECT_TRUE(ThroughMissingDialog(r.Text)) << r.Element << ": " << r.Attribute << "=\"" << r.Text << "\" did not take";

  // Every element names a class of the program or a template defined
  // before it.
  const std::string text = SkinText();
  ASSERT_FALSE(text.empty());
  std::set<std::string> templates;
  const std::regex element(R"(<([A-Za-z_][A-Za-z0-9_]*)([^>]*)>)"), name(R"(NAME="([^"]*)\")");
  for (std::sregex_iterator i(text.begin(), text.end(), element), end; i != end; ++i) {
    std::string tag = (*i)[1];
    std::smatch named;
    const std::string attributes = (*i)[2];
    if (tag == "SKIN") continue;
    tag = Lower(tag);
    if (tag == "template" && std::regex_search(attributes, named, name)) {
      templates.insert(Lower(named[1]));
    }
    const std::u16string wide(tag.begin(), tag.end());
    if (templates.count(tag) || kUnregisteredElements.count(tag)) continue;
    EXPECT_NE(Class_FindByText(ctx_, nullptr, FOURCC("UIGD"), CTEXT_NAME, wide.c_str()), 0u)
        << "element <" << tag << "> names no class";
  }

  // The player window, its modes and page browsers.
  Gadget* main = Find(u"main");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(Node_IsA(Gadget_Node(main), CLASS_PLAYER_APP));
  for (const char16_t* mode : {u"meta", u"video", u"fullscreen", u"browser", u"channelmode"}) {
    TreeNode* m = Tree_FindChild(&main->Base, mode, CLASS_MODE, false);
    EXPECT_NE(m, nullptr) << Narrow(mode);
  }
  for (const char16_t* browser : {u"hhbrowser", u"channelsbrowser"})
    EXPECT_NE(Tree_FindChild(&main->Base, browser, CLASS_PAGE_BROWSER, true), nullptr) << Narrow(browser);

  // The batches: directly under the desktop, each button with a target.
  const std::set<std::string> wanted = {"open_file",     "open_url",          "view_playing",      "view_library",
                                        "view_now",      "add_now",           "replace_now",       "switch_nowtovideo",
                                        "switch_nowtometa", "show_channel_info", "switch_channels_main",
                                        "show_channels_props"};
  std::set<std::string> found;
  for (Gadget* b = Gadget_FirstChild(DeskGadget()); b; b = Gadget_Next(b)) {
    if (!Node_IsA(Gadget_Node(b), CLASS_BATCH)) continue;
    const std::string batch = NameOf(b);
    found.insert(batch);
    int buttons = 0;
    for (Gadget* c = Gadget_FirstChild(b); c; c = Gadget_Next(c), ++buttons) {
      ParamRef target{};
      ASSERT_EQ(Node_Get(Gadget_Node(c), CONTROL_PARAM_ACTION, &target, sizeof(target)), ERR_NONE);
      // These two batches open a dialog (checked above through what the
      // loader passed over).
      if (!target.Node_ && (batch == "open_url" || batch == "show_channels_props") &&
          (ThroughMissingDialog("urldialog.") || ThroughMissingDialog("settingsdialog.")))
        continue;
      EXPECT_NE(target.Node_, nullptr) << batch << " button " << buttons;
      EXPECT_NE(target.Id, 0u) << batch << " button " << buttons;
    }
    EXPECT_GT(buttons, 0) << batch;
  }
  EXPECT_EQ(found, wanted);
}

// Screens of the window's modes, each reached through a batch, on the four
// screens the layout is made for, against their goldens: at most 1% of the pixels may differ by more than 3% in a
// channel (text edges follow the machine's font renderer).
class BuiltinSkinScreenTest : public BuiltinSkinTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BuiltinSkinScreenTest, ModesMatchTheirGoldens) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "the emulated build draws with the built-in bitmap font";
#endif
  const std::string size = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartAndLoad(size));
  // Two files in the list, the first (tagged) opened but not playing.
  std::u16string line;
  for (const char* file : {"/tags/ffmpeg_v24.mp3", "/player/mono.wav"}) {
    char16_t path[MAXPATH];
    ASSERT_EQ(PlatPath_FromHost((testsupport::DataDir() + file).c_str(), path, CountOf(path)), ERR_NONE);
    line += u"\"" + std::u16string(path) + u"\" ";
  }
  (void)Node_SetString(&ctx_->Base.Base, PLATFORM_CMDLINE, line.c_str());
  Node* player = Node_FindSingleton(ctx_, PLAYER_CLASS);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(Node_SetInt(player, PLAYER_PLAY_AT_OPEN, 0), ERR_NONE);
  NativeWindow* main = Show(u"main");
  ASSERT_NE(main, nullptr);
  char16_t title[64] = {};
  for (int i = 0; i < 2000; ++i) {
    if (Node_GetInt(player, PLAYER_LIST_COUNT) == 2 &&
        Node_GetString(player, PLAYER_TITLE, title, CountOf(title)) == ERR_NONE && title[0])
      break;
    clock_.Advance(10);
    (void)PlatMsg_Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(Narrow(title), "A Title");
  // Paused at the start, so that the time and the seek bar hold still.
  ASSERT_EQ(Node_SetInt(player, PLAYER_PLAY, 0), ERR_NONE);
  const Fraction start{0, 1};
  ASSERT_EQ(Node_Set(player, PLAYER_PERCENT, &start, sizeof(start)), ERR_NONE);
  for (int i = 0; i < 2000 && Node_GetInt(player, PLAYER_STATE) != PLAYER_STATE_STOPPED; ++i) {
    clock_.Advance(10);
    (void)PlatMsg_Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const char* batch : {"view_playing", "switch_nowtovideo", "view_now"}) {
    SCOPED_TRACE(batch);
    ASSERT_NO_FATAL_FAILURE(RunBatch(batch));
    CompareWithGolden(std::string(batch) + "_" + size + ".png");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BuiltinSkinScreenTest, ::testing::Values("240x320", "480x640", "320x240", "800x600"));


// The page under a gadget that shows, or none.
Gadget* ShownPage(Gadget* under) {
  for (Gadget* c = Gadget_FirstChild(under); c; c = Gadget_Next(c)) {
    if (Node_IsA(Gadget_Node(c), CLASS_PAGE)) {
      if (c->Flags & GADGET_VISIBLE) return c;
    } else if (Gadget* page = ShownPage(c)) {
      return page;
    }
  }
  return nullptr;
}

// Every batch that moves the window lands on a mode and, in a page
// browser, on a page of the type it asks for, which then shows.
TEST_F(BuiltinSkinTest, BatchesLandOnTheirModesAndPages) {
  ASSERT_NO_FATAL_FAILURE(StartAndLoad("240x320"));
  NativeWindow* window = Show(u"main");
  ASSERT_NE(window, nullptr);
  Gadget* main = Find(u"main");
  const struct {
    const char* Batch;
    const char* Mode;
    const char16_t* Browser;
    int32_t Page;
  } kCases[] = {
      {"view_library", "browser", u"hhbrowser", 5},        {"view_now", "browser", u"hhbrowser", 1},
      {"view_library", "browser", u"hhbrowser", 5},        {"add_now", "browser", u"hhbrowser", 1},
      {"view_library", "browser", u"hhbrowser", 5},        {"replace_now", "browser", u"hhbrowser", 1},
      {"switch_nowtometa", "meta", u"hhbrowser", 1},       {"switch_nowtovideo", "video", u"hhbrowser", 1},
      {"view_playing", "meta", nullptr, 0},                {"switch_channels_main", "channelmode", u"channelsbrowser", 0},
      {"show_channel_info", "channelmode", u"channelsbrowser", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Batch);
    ASSERT_NO_FATAL_FAILURE(RunBatch(c.Batch));
    Mode* mode = Window_From(main)->CurrentMode;
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(NameOf(reinterpret_cast<Gadget*>(mode)), c.Mode);
    if (!c.Browser) continue;
    TreeNode* found = Tree_FindChild(&main->Base, c.Browser, CLASS_PAGE_BROWSER, true);
    ASSERT_NE(found, nullptr);
    Gadget* browser = Gadget_From(&found->Base);
    EXPECT_EQ(Node_GetInt(Gadget_Node(browser), PAGE_BROWSER_PARAM_CURRENT), c.Page);
    if (std::string(c.Mode) == (c.Browser == std::u16string(u"hhbrowser") ? "browser" : "channelmode")) {
      Gadget* page = ShownPage(browser);
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(Node_GetInt(Gadget_Node(page), PAGE_PARAM_TYPE), c.Page);
    }
  }
}

// The library's pages over a small library read by the library's own scan,
// and the channel's results from the local fake video service, against
// their goldens.
class BuiltinSkinPagesTest : public BuiltinSkinTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    BuiltinSkinTest::TearDown();
    peer_.reset();
  }
  Node* Named(const char16_t* name) {
    Gadget* g = Find(name);
    EXPECT_NE(g, nullptr) << Narrow(name);
    return g ? Gadget_Node(g) : nullptr;
  }
  std::unique_ptr<net_test::FakePeer> peer_;
};

TEST_P(BuiltinSkinPagesTest, LibraryAndChannelPagesMatchTheirGoldens) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "the emulated build draws with the built-in bitmap font";
#endif
  const std::string size = GetParam();
  peer_ = net_test::StartVideoService();
  ASSERT_TRUE(peer_);
  ASSERT_NO_FATAL_FAILURE(StartAndLoad(size));
  Platform_Of(ctx_)->Database = 1;
  LibraryManager* manager = Library_FindManager(ctx_);
  ASSERT_NE(manager, nullptr);
  const std::string root = testsupport::TempPath("media");
  std::filesystem::create_directories(root);
  std::filesystem::copy(testsupport::DataDir() + "/library/scan", root, std::filesystem::copy_options::recursive);
  ASSERT_EQ(Library_ScanFolder(manager, testsupport::ProgramPath(root).c_str(), 1), ERR_NONE);
  for (int steps = 0; steps < 20000 && Library_ScanStep(manager);) ++steps;
  ASSERT_NE(Show(u"main"), nullptr);

  // The library: its first page, then the artists, then every item.
  ASSERT_NO_FATAL_FAILURE(RunBatch("view_library"));
  CompareWithGolden("view_library_" + size + ".png");
  Node* pages = Named(u"hhbrowser");
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(Node_SetInt(pages, PAGE_BROWSER_PARAM_CURRENT, 10), ERR_NONE);
  ASSERT_TRUE(Settle([] { return true; }));
  CompareWithGolden("library_artist_" + size + ".png");

  // Each field page lists its own field, the first five under a field
  // selection that names it.
  const std::pair<const char16_t*, int32_t> fieldPages[] = {
      {u"f_artist", 0}, {u"f_album", 1},  {u"f_genre", 3},   {u"f_year", 4}, {u"f_rating", 5},
      {u"f_playcount", 6}, {u"f_network", 7}, {u"f_tag", 8}, {u"f_albumartist", 9}};
  for (const auto& [name, column] : fieldPages) {
    Gadget* instance = Find(name);
    ASSERT_NE(instance, nullptr) << Narrow(name);
    TreeNode* list = Tree_FindChild(&Gadget_Parent(instance)->Base, u"fieldlist", CLASS_DB_FIELD_LIST, false);
    ASSERT_NE(list, nullptr) << Narrow(name);
    EXPECT_EQ(Node_GetInt(&list->Base, FIELD_LIST_PARAM_SELECT), column) << Narrow(name);
    TreeNode* select = Tree_FindChild(&Gadget_Parent(instance)->Base, u"fieldsel", CLASS_DB_FIELD_SELECT, false);
    EXPECT_EQ(select != nullptr, column <= 5) << Narrow(name);
  }

  // The artist page's head is its field selection: a right press on it
  // opens the menu of fields below it (its screen kept as
  // field_menu_<size>.png in the artefacts, to look at), five Downs and
  // Enter choose Year (the fifth entry from the top: the fields run in
  // their own order), and the page lists the years under the head "Year".
  Gadget* artistPage = Find(u"f_artist") ? Gadget_Parent(Find(u"f_artist")) : nullptr;
  ASSERT_NE(artistPage, nullptr);
  TreeNode* headNode = Tree_FindChild(&artistPage->Base, u"fieldsel", CLASS_DB_FIELD_SELECT, false);
  TreeNode* listNode = Tree_FindChild(&artistPage->Base, u"fieldlist", CLASS_DB_FIELD_LIST, false);
  ASSERT_TRUE(headNode && listNode);
  Gadget* artists = Gadget_From(&listNode->Base);
  Gadget* head = Gadget_From(&headNode->Base);
  static std::function<void()> inMenu;
  inMenu = [&] {
    std::vector<uint32_t> shot;
    int32_t w = 0, h = 0;
    if (SimComp_Compose(&shot, &w, &h))
      (void)SimComp_WritePng((std::string(VELMORA_ARTEFACT_DIR) + "/ui/skin/field_menu_" + size + ".png").c_str(), shot,
                             w, h);
    for (uint32_t k : {PLATVK_DOWN, PLATVK_DOWN, PLATVK_DOWN, PLATVK_DOWN, PLATVK_DOWN, PLATVK_RETURN}) {
      PlatInput_Key(k, true);
      PlatInput_Key(k, false);
    }
  };
  GadgetTimer* timer = Gadget_GetTimer(artists, [](Gadget*, GadgetTimer*) {
    if (inMenu) inMenu();
    inMenu = nullptr;
  });
  ASSERT_NE(timer, nullptr);
  ASSERT_EQ(Timer_Start(timer, 0), ERR_NONE);
  const Point at = Win_GetOffsetInWindow(head);
  int32_t x = at.x + 20, y = at.y + 10;
  ASSERT_TRUE(PlatWin_ClientToScreen(Handle(Win_Native(Find(u"main"))), &x, &y));
  PlatInput_Button(PlatButton::Right, true, x, y);
  PlatInput_Button(PlatButton::Right, false, x, y);
  ASSERT_TRUE(Settle([&] { return Node_GetInt(Gadget_Node(artists), FIELD_LIST_PARAM_SELECT) == 4; }));
  (void)Timer_Stop(timer);
  EXPECT_EQ(inMenu, nullptr) << "the menu did not open";
  EXPECT_EQ(Node_GetInt(Gadget_Node(head), FIELD_SELECT_PARAM_SELECT), 4);
  for (int i = 0; i < 5; ++i) (void)Settle([] { return true; });
  CompareWithGolden("library_artist_year_" + size + ".png");
  ASSERT_EQ(Node_SetInt(pages, PAGE_BROWSER_PARAM_CURRENT, 2), ERR_NONE);
  Node* items = Named(u"library");
  ASSERT_TRUE(Settle([&] { return Node_GetInt(items, GRID_PARAM_ROWS) > 5; }));
  CompareWithGolden("library_items_" + size + ".png");

  // The channel: a search, then its first page of results.
  ASSERT_NO_FATAL_FAILURE(RunBatch("switch_channels_main"));
  Node* channel = Named(u"channel");
  Node* results = Named(u"channel_items");
  ASSERT_TRUE(channel && results);
  ASSERT_EQ(Node_SetString(channel, CHANNEL_VIEW_TEXT_QUERY, u"tone"), ERR_NONE);
  ASSERT_TRUE(Settle([&] {
    return Node_GetInt(channel, CHANNEL_VIEW_QUERY_BUSY) == 0 && Node_GetInt(results, GRID_PARAM_ROWS) > 0;
  }));
  for (int i = 0; i < 5; ++i) (void)Settle([] { return true; });
  EXPECT_EQ(Node_GetInt(Named(u"channelsbrowser"), PAGE_BROWSER_PARAM_CURRENT), 1);
  CompareWithGolden("channel_list_" + size + ".png");
}

INSTANTIATE_TEST_SUITE_P(Sizes, BuiltinSkinPagesTest, ::testing::Values("240x320", "480x640"));

}  // namespace
}  // namespace nativetest
