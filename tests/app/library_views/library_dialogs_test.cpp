// The library views' dialogs with the built-in skin on the headless device
// screen, over a real library (the committed scan folder read by the
// library's scan): the scan list's AddDir through the file dialog, the
// grid's ExportList read back by the M3U reader, the item edit dialog the
// grid's Edit opens (keywords and rating written on OK only, a new keyword
// kept once), its look against a golden, and the field selection button.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "app/window/dialog.h"
#include "app/library_views/library_lists.h"
#include "app/library_views/library_views.h"
#include "engine/readers/playlist_format.h"
#include "formats/playlist.h"
#include "framework/context/platform.h"
#include "framework/stream/stream.h"
#include "library/query.h"
#include "platform/gui/shell.h"
#include "tests/app/window/native_ui_fixture.h"
#include "tests/app/window/screen_golden.h"
#include "tests/support/player_harness.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/drawables.h"
#include "ui/lists/edit_list.h"
#include "ui/menu/menu.h"

namespace nativetest {
namespace {

namespace fs = std::filesystem;

// Runs the library's lists and dialogs inside the real skin: SetUp starts the program, loads the
// skin and scans a private copy of the test media, so each test begins with a filled library.
// Tests send events or set node parameters, then call Run to deliver what was queued before they
// look at the result. The grid and most checks use the library browser with key kKey, while
// Keywords filters a second one and leaves the first as it was. Gadgets made by Make without a
// parent belong to the fixture, which releases them before the base fixture goes.
FourCC Id(const char* t) { return FourCCFromChars(t[0], t[1], t[2], t[3]); }

class LibraryDialogsTest : public NativeUiTest {
 protected:
  void SetUp() override {
    Start("screen = 240x320x32\nworkarea_top = 26\nlibraries = aygshell\n", true, App_RegisterBuiltInClasses);
    Platform_Of(ctx_)->Database = 1;
    // The stream stays the test's own: it is closed here once the package has been read from it.
    Stream* s = Context_OpenResource(ctx_, 0, DESKTOP_BUILTIN_SKIN);
    ASSERT_NE(s, nullptr) << "no resource skin.cps";
    ASSERT_EQ(Desk_LoadPackage(&Desk()->Base, s), ERR_NONE);
    Stream_Close(s);
    ASSERT_NE(Show(u"main"), nullptr);
    manager_ = Library_FindManager(ctx_);
    ASSERT_NE(manager_, nullptr);
    browser_ = Library_GetBrowser(manager_, kKey);
    ASSERT_NE(browser_, nullptr);
    // The committed scan folder, copied and read by the library's scan.
    host_ = testsupport::TempPath("media");
    // fs::copy throws on a file that exists unless told to overwrite, so leftovers go first.
    // Working on a copy also lets tests add folders and write playlists without touching the
    // committed data.
    fs::remove_all(host_);
    fs::create_directories(host_);
    fs::copy(testsupport::DataDir() + "/library/scan", host_, fs::copy_options::recursive);
    root_ = testsupport::ProgramPath(host_);
    // Flags 1 keep the folder as a source after the scan, so the scan list has rows before a test
    // adds its own.
    ASSERT_EQ(Library_ScanFolder(manager_, root_.c_str(), 1), ERR_NONE);
    // Each call does one step and answers 0 when nothing is left. The bound keeps a scan that
    // never finishes from hanging the test.
    for (int steps = 0; steps < 20000 && Library_ScanStep(manager_); ++steps) {
    }
    Run();
    // Tests pick the item in row 1 and compare whole lists, which would prove little on a nearly
    // empty library.
    ASSERT_GT(Items().size(), 5u);
  }
  void TearDown() override {
    // Last made, first released: a grid is made after the template its rows are copied from, so it
    // goes before that template. An active gadget is deactivated before its release.
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) {
      if ((*it)->Flags & GADGET_ACTIVE) Gadget_Vmt(*it)->Deactivate(*it);
      Node_Release(Gadget_Node(*it));
    }
    owned_.clear();
    NativeUiTest::TearDown();
  }

  // Dialogs open, close and update through queued messages, so this stands between an event and
  // the checks on what it did.
  static void Run() { RouteQueuedMessages(); }

  // The ids are copied into a vector so that the query's array can be freed here and callers have
  // nothing to release.
  std::vector<int32_t> Items() {
    Array ids;
    Array_InitOn(&ids, nullptr);
    EXPECT_EQ(Library_QueryItems(browser_, -1, nullptr, &ids), ERR_NONE);
    std::vector<int32_t> out(Array_Data<int32_t>(&ids), Array_Data<int32_t>(&ids) + Array_Count<int32_t>(&ids));
    Array_Free(&ids);
    return out;
  }
  // Gives the program's form of the path, with backslashes; tests that compare it with shown text
  // turn them into slashes first.
  std::u16string Path(int32_t item) {
    char16_t path[MAXPATH] = {};
    EXPECT_EQ(Library_GetItemPath(browser_, item, path, MAXPATH), ERR_NONE);
    return path;
  }
  // The texts of the item's keywords, read through a browser of the
  // test's own (a pane filter on the views' browser would change them).
  std::vector<std::u16string> Keywords(int32_t item) {
    std::vector<std::u16string> out;
    // A different key gives a browser apart from the one the grid reads through.
    LibraryBrowser* own = Library_GetBrowser(manager_, kKey + 1);
    int32_t pane = 0;
    // The pane's filter lets through this one item, so the values of the keyword column that
    // remain are the item's own. The pane is removed at the end, since the next call asks for the
    // same key and must not find the old filter.
    EXPECT_EQ(Library_AddPane(own, nullptr, nullptr, &pane), ERR_NONE);
    Array filter, ids;
    Array_InitOn(&filter, nullptr);
    Array_InitOn(&ids, nullptr);
    EXPECT_TRUE(Query_AddList(&filter, static_cast<uint32_t>(item)));
    EXPECT_EQ(Library_SetPaneFilter(own, pane, &filter, nullptr, 0), ERR_NONE);
    EXPECT_EQ(Library_GetColumnValues(own, -1, &ids, nullptr, Id("KEYW"), false), ERR_NONE);
    for (size_t i = 0; i < Array_Count<int32_t>(&ids); ++i) {
      char16_t text[512] = {};
      (void)Library_GetItemText(own, Array_Data<int32_t>(&ids)[i], Id("KEYW"), text, 512);
      out.emplace_back(text);
    }
    (void)Library_RemovePane(own, pane);
    Array_Free(&filter);
    Array_Free(&ids);
    return out;
  }
  // Counts the keywords the library holds, not those of an item, which is how a test sees whether
  // a new one was stored, and how many times.
  int32_t KeywordCount() {
    Array ids;
    Array_InitOn(&ids, nullptr);
    EXPECT_EQ(Library_QueryForPane(browser_, Id("KWDS"), -1, nullptr, &ids), ERR_NONE);
    const auto n = static_cast<int32_t>(Array_Count<int32_t>(&ids));
    Array_Free(&ids);
    return n;
  }

  // A view made and activated; released at the end.
  Gadget* Make(FourCC classId, Gadget* parent = nullptr) {
    // Only creates the gadget; callers set its parameters first and activate it themselves where
    // needed.
    Gadget* g = Gadget_CreateChild(ctx_, parent, nullptr, classId);
    EXPECT_NE(g, nullptr);
    // A child is left to its parent; only gadgets without one are noted for TearDown.
    if (g && !parent) owned_.push_back(g);
    return g;
  }
  // A query grid over the whole library, rows copies of a one-item template.
  DbBrowser* MakeGrid() {
    // The template comes first, with its item as a child, because the grid is given its node
    // below.
    Gadget* tmpl = Make(CLASS_TEMPLATE);
    Make(CLASS_DB_ITEM, tmpl);
    Gadget* g = Make(CLASS_DB_BROWSER);
    Node* n = Gadget_Node(g);
    // The same key as browser_, so the grid's item ids can be used directly with the fixture's
    // library calls.
    EXPECT_EQ(Node_SetInt(n, DB_BROWSER_PARAM_DB_NUM, kKey), ERR_NONE);
    EXPECT_EQ(Node_SetNode(n, DB_BROWSER_PARAM_ITEM_TEMPLATE, Gadget_Node(tmpl)), ERR_NONE);
    Gadget_Vmt(g)->Activate(g);
    return DbBrowser_From(n);
  }
  FileList* Files() { return reinterpret_cast<FileList*>(Find(u"fd_files")); }
  // Types a path into the open file dialog, as its path field does.
  void Type(const std::u16string& path) {
    // What follows depends on the dialog: for a file to be saved the typed path ends it at once,
    // while a folder still needs the OK event.
    ASSERT_TRUE(Shown(FILE_DIALOG_NAME));
    (void)Node_Set(Gadget_Node(&Files()->Base.Base.Base.Base), FILE_LIST_PARAM_DIRECT_PATH, path.c_str(),
                   (path.size() + 1) * sizeof(char16_t));
    Run();
  }

  // The entries of a playlist file as our M3U reader reads them.
  std::vector<std::u16string> ReadM3u(const std::u16string& path) {
    std::vector<std::u16string> urls;
    Stream* s = Stream_Open(ctx_, path.c_str(), SFLAG_READ);
    auto* list = reinterpret_cast<PlaylistFormat*>(Node_Create(ctx_, M3U_PLAYLIST_CLASS));
    EXPECT_TRUE(s && list);
    // PLAYLIST_STREAM takes the address of a node pointer, so the stream's base node needs a
    // variable of its own.
    Node* node = s ? &s->Base : nullptr;
    if (s && list && Node_Set(&list->Base, PLAYLIST_STREAM, &node, sizeof(node)) == ERR_NONE) {
      char16_t url[PLAYLIST_URL_SIZE], title[PLAYLIST_TITLE_SIZE];
      Tick length = 0;
      // Reading normally ends when ReadEntry returns something other than ERR_NONE; the guard
      // limits a reader that never does to 100 entries.
      for (int guard = 0; guard < 100; ++guard) {
        if (list->ReadEntry(list, url, PLAYLIST_URL_SIZE, title, PLAYLIST_TITLE_SIZE, &length) != ERR_NONE) break;
        urls.emplace_back(url);
      }
      // The stream is taken from the reader before the reader is released and the stream closed,
      // so the reader is never left holding a closed stream.
      Node* none = nullptr;
      (void)Node_Set(&list->Base, PLAYLIST_STREAM, &none, sizeof(none));
    }
    if (list) Node_Release(&list->Base);
    if (s) Stream_Close(s);
    return urls;
  }

  // The browser key of the views under test; Keywords uses the next one, 251.
  static constexpr int32_t kKey = 250;
  LibraryManager* manager_ = nullptr;
  LibraryBrowser* browser_ = nullptr;
  // One folder in two forms: host_ for std::filesystem, root_ for calls into the program.
  std::string host_;
  std::u16string root_;
  std::vector<Gadget*> owned_;
};

TEST_F(LibraryDialogsTest, AddDirMakesTheChosenFolderACheckedSource) {
  // Made after the scan in SetUp, so the folder adds no items and is not yet a source.
  fs::create_directories(host_ + "/more");
  Gadget* g = Make(CLASS_SCAN_LIST);
  Gadget_Vmt(g)->Activate(g);
  ScanList* list = ScanList_From(Gadget_Node(g));
  ListView* l = &list->Base;
  const int32_t before = l->Rows;
  ASSERT_EQ(Node_SendEvent(Gadget_Node(g), SCAN_LIST_PARAM_ADD_DIR), ERR_NONE);
  Run();
  ASSERT_TRUE(Shown(FILE_DIALOG_NAME));
  EXPECT_EQ(reinterpret_cast<FileDialog*>(Find(FILE_DIALOG_NAME))->TypeClass, 0u);  // a folder
  // Cancel adds nothing.
  ASSERT_EQ(Node_SendEvent(NodeOf(FILE_DIALOG_NAME), WINDOW_PARAM_CANCEL), ERR_NONE);
  Run();
  EXPECT_EQ(l->Rows, before);

  ASSERT_EQ(Node_SendEvent(Gadget_Node(g), SCAN_LIST_PARAM_ADD_DIR), ERR_NONE);
  Run();
  ASSERT_NO_FATAL_FAILURE(Type(root_ + u"\\more"));
  ASSERT_EQ(Node_SendEvent(NodeOf(FILE_DIALOG_NAME), WINDOW_PARAM_OK), ERR_NONE);
  Run();
  ASSERT_EQ(l->Rows, before + 1);
  // The folder was typed without a separator at its end, but the list shows it with one: root\more
  // becomes root/more/.
  std::u16string added = root_ + u"\\more\\";
  std::replace(added.begin(), added.end(), u'\\', u'/');  // shown as the host writes paths
  int32_t row = -1;
  // Looks through all rows, so the test does not depend on where the list puts a new source.
  for (int32_t r = 0; r < l->Rows; ++r) {
    char16_t text[MAXPATH] = {};
    (void)ListView_Vmt(l)->GetCell(l, r, 0, text, MAXPATH);
    if (added == text) row = r;
  }
  ASSERT_GE(row, 0);
  EXPECT_TRUE(ListView_Vmt(l)->IsChecked(l, row));
  // Sources runs parallel to the rows, so the row's index finds the id of its source.
  const int32_t source = Array_Data<int32_t>(&list->Sources)[row];
  for (const char* kind : {"SAUD", "SVID", "SIMG", "SPLT"}) {
    // Starts at 0 and the call's result is ignored, so a read that fails without setting it fails
    // the check below as well.
    int32_t on = 0;
    (void)Library_GetSourceInt(browser_, source, Id(kind), &on);
    EXPECT_NE(on, 0) << kind;
  }
}

TEST_F(LibraryDialogsTest, ExportListWritesAPlaylistOurReaderReadsBack) {
  DbBrowser* grid = MakeGrid();
  ASSERT_NE(grid, nullptr);
  // The ids in the grid's order, copied before the export: entry i of the file must be row i.
  const std::vector<int32_t> rows(Array_Data<int32_t>(&grid->Items),
                                  Array_Data<int32_t>(&grid->Items) + Array_Count<int32_t>(&grid->Items));
  ASSERT_GT(rows.size(), 5u);
  ASSERT_EQ(Node_SendEvent(Grid_Node(&grid->Base), DB_BROWSER_PARAM_EXPORT_LIST), ERR_NONE);
  Run();
  ASSERT_TRUE(Shown(FILE_DIALOG_NAME));
  EXPECT_EQ(reinterpret_cast<FileDialog*>(Find(FILE_DIALOG_NAME))->Saving, 1);
  ASSERT_NO_FATAL_FAILURE(Type(root_ + u"\\export.m3u"));
  // The typed file name was enough to save and close, without an OK event.
  EXPECT_FALSE(Shown(FILE_DIALOG_NAME));
  // Entries are written relative to the list's folder.
  const std::vector<std::u16string> read = ReadM3u(root_ + u"\\export.m3u");
  ASSERT_EQ(read.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // The list may hold slashes while the library answers with backslashes, so separators are made
    // alike before comparing.
    std::u16string path = read[i];
    for (char16_t& c : path)
      if (c == u'/') c = u'\\';
    // An entry is relative when it has no leading backslash and no colon. Then sub/a.mp3, by now
    // sub\a.mp3, is completed to root_\sub\a.mp3.
    if (path.find(u"\\\\") != 0 && path.find(u':') == std::u16string::npos && path[0] != u'\\')
      path = root_ + u"\\" + path;
    EXPECT_EQ(path, Path(rows[i])) << i;
  }
}

TEST_F(LibraryDialogsTest, AnExportThatCannotBeWrittenIsTold) {
  DbBrowser* grid = MakeGrid();
  ASSERT_NE(grid, nullptr);
  // The hook is a plain function pointer, so its lambda can capture nothing and needs a static to
  // write to. A static outlives one run of the test, hence the clear.
  static std::vector<std::string> boxes;
  boxes.clear();
  PlatShellHooks hooks{};
  hooks.MessageBox = [](const char16_t*, const char16_t* text, uint32_t) { boxes.push_back(Narrow(text)); };
  PlatShell_SetHooks(&hooks);
  ASSERT_EQ(Node_SendEvent(Grid_Node(&grid->Base), DB_BROWSER_PARAM_EXPORT_LIST), ERR_NONE);
  Run();
  // A folder that is not there cannot take the file.
  ASSERT_NO_FATAL_FAILURE(Type(root_ + u"\\gone\\export.m3u"));
  PlatShell_SetHooks(nullptr);
  // The failed export must not have made the missing folder either.
  EXPECT_FALSE(fs::exists(host_ + "/gone"));
  // Told once, and the text names the file the user asked for.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("export.m3u"), std::string::npos) << boxes[0];
}

TEST_F(LibraryDialogsTest, TheEditDialogWritesKeywordsAndRatingOnlyOnOk) {
  DbBrowser* grid = MakeGrid();
  ASSERT_NE(grid, nullptr);
  Node* gridNode = Grid_Node(&grid->Base);
  EXPECT_NE(Node_SendEvent(gridNode, DB_BROWSER_PARAM_EDIT), ERR_NONE);  // no current row
  // Column 0, row 1. The grid has one column here, so the row is also the index into Items.
  Grid_FocusCell(&grid->Base, 0, 1);
  const int32_t item = Array_Data<int32_t>(&grid->Items)[1];
  // The state before any edit: the library's keyword count, the item's keywords and its rating.
  // Cancel must leave all three as they are.
  const int32_t keywords = KeywordCount();
  const std::vector<std::u16string> tags = Keywords(item);
  int32_t rating = -1;
  ASSERT_EQ(Library_GetItemInt(browser_, item, Id("POPM"), &rating), ERR_NONE);
  // The dialog exists from the loading of the skin, so it can be looked up before Edit shows it.
  Node* dialog = NodeOf(u"ContentEdit");
  EditDbDialog* e = EditDbDialog_From(dialog);
  ASSERT_NE(e, nullptr);

  // Opens the grid's dialog on its current item, adds the keyword text
  // twice (case aside), makes a row of it and sets the rating; closes with
  // the event given.
  auto edit = [&](uint32_t close, int32_t newRating) {
    // Run twice, first closed by Cancel and then by OK. The checks on the old rating and row count
    // hold both times only because the cancelled run wrote nothing.
    ASSERT_EQ(Node_SendEvent(gridNode, DB_BROWSER_PARAM_EDIT), ERR_NONE);
    Run();
    ASSERT_TRUE(Shown(u"ContentEdit"));
    char16_t url[1024] = {};
    ASSERT_EQ(Node_GetString(dialog, EDIT_DB_PARAM_URL, url, 1024), ERR_NONE);
    // Shown as the host writes the path.
    std::u16string shown = Path(item);
    std::replace(shown.begin(), shown.end(), u'\\', u'/');
    EXPECT_EQ(std::u16string(url), shown);
    EXPECT_EQ(Node_GetInt(dialog, EDIT_DB_PARAM_RATING), rating);
    // Counted anew in each run, so the new keyword is expected at index choices, right after the
    // existing ones.
    const size_t choices = Array_Count<int32_t>(&e->TagList.Values);
    for (const std::u16string text : {u"Evening", u"EVENING"})
      ASSERT_EQ(Node_Set(dialog, EDIT_DB_PARAM_TAG_LIST | PARAM_ENUM_LIST, text.c_str(), (text.size() + 1) * 2),
                ERR_NONE);
    // Two texts were given but one choice was added: the second differs only in case and is taken
    // as the same keyword.
    ASSERT_EQ(Array_Count<int32_t>(&e->TagList.Values), choices + 1);
    const int32_t pending = Array_Data<int32_t>(&e->TagList.Values)[choices];
    EXPECT_LT(pending, 0);
    EditList* list = EditList_From(NodeOf(u"ce_tags"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(EditList_RowCount(list), static_cast<int32_t>(tags.size()));
    // The new keyword twice: the item gets it once.
    for (int i = 0; i < 2; ++i) {
      // Add puts the new row at the end, where RowCount - 1 finds it.
      ASSERT_EQ(Node_SendEvent(EditList_Node(list), EDIT_LIST_PARAM_ADD), ERR_NONE);
      ReportPanel* row = EditList_GetRow(list, EditList_RowCount(list) - 1);
      ASSERT_NE(row, nullptr);
      ASSERT_EQ(Node_Set(Gadget_Node(&row->Base), REPORT_PANEL_PARAM_VALUE, &pending, sizeof(pending)), ERR_NONE);
    }
    ASSERT_EQ(Node_SetInt(dialog, EDIT_DB_PARAM_RATING, newRating), ERR_NONE);
    Run();
    char16_t shownRating[64] = {};
    ASSERT_EQ(Node_GetString(NodeOf(u"ce_ratingtext"), LABEL_PARAM_TEXT, shownRating, 64), ERR_NONE);
    // The label follows the rating while the dialog is still open. The plural is right for 2 to 5
    // only, so the runs use 3 and 4.
    EXPECT_EQ(Narrow(shownRating), std::to_string(newRating) + " Stars");
    ASSERT_EQ(Node_SendEvent(dialog, close), ERR_NONE);
    Run();
    EXPECT_FALSE(Shown(u"ContentEdit"));
  };

  // The ratings offered: none, then one to five stars, each with its text.
  EnumList ratings{};
  ASSERT_EQ(Node_Get(dialog, EDIT_DB_PARAM_RATING | PARAM_ENUM_LIST, &ratings, sizeof(ratings)), ERR_NONE);
  std::vector<std::string> texts;
  // The texts lie end to end, each closed by a zero, and there is one for each value. After "Not
  // Rated", 9 characters, t moves on by 10 to "1 Star".
  for (const auto* t = Array_Data<char16_t>(&ratings.Texts); texts.size() < Array_Count<int32_t>(&ratings.Values);
       t += std::char_traits<char16_t>::length(t) + 1)
    texts.push_back(Narrow(t));
  EXPECT_EQ(std::vector<int32_t>(Array_Data<int32_t>(&ratings.Values),
                                 Array_Data<int32_t>(&ratings.Values) + Array_Count<int32_t>(&ratings.Values)),
            (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  // The list was filled for the caller, who frees it; the texts have been copied out by now.
  EnumList_Free(&ratings);
  EXPECT_EQ(texts, (std::vector<std::string>{"Not Rated", "1 Star", "2 Stars", "3 Stars", "4 Stars", "5 Stars"}));

  ASSERT_NO_FATAL_FAILURE(edit(WINDOW_PARAM_CANCEL, 3));
  EXPECT_EQ(KeywordCount(), keywords);
  EXPECT_EQ(Keywords(item), tags);
  int32_t now = -1;
  ASSERT_EQ(Library_GetItemInt(browser_, item, Id("POPM"), &now), ERR_NONE);
  EXPECT_EQ(now, rating);

  ASSERT_NO_FATAL_FAILURE(edit(WINDOW_PARAM_OK, 4));
  // One more in the library, though two rows carried the new keyword.
  EXPECT_EQ(KeywordCount(), keywords + 1);
  std::vector<std::u16string> expected = tags;
  // Compared in order: the old keywords keep their places and the new one comes last, in the
  // spelling given first.
  expected.push_back(u"Evening");
  EXPECT_EQ(Keywords(item), expected);
  ASSERT_EQ(Library_GetItemInt(browser_, item, Id("POPM"), &now), ERR_NONE);
  EXPECT_EQ(now, 4);
}

// The edit dialog with three tag rows, one below the other, against its
// golden (tests/data/ui/skin/content_edit_240x320.png; written there when
// missing, to be reviewed and committed), but for the URL's text: it
// shows the test's temporary folder.
TEST_F(LibraryDialogsTest, TheEditDialogLooksAsItsGolden) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "the emulated build draws with the built-in bitmap font";
#endif
  DbBrowser* grid = MakeGrid();
  ASSERT_NE(grid, nullptr);
  Grid_FocusCell(&grid->Base, 0, 1);
  ASSERT_EQ(Node_SendEvent(Grid_Node(&grid->Base), DB_BROWSER_PARAM_EDIT), ERR_NONE);
  Run();
  ASSERT_TRUE(Shown(u"ContentEdit"));
  Node* dialog = NodeOf(u"ContentEdit");
  EditDbDialog* e = EditDbDialog_From(dialog);
  EditList* list = EditList_From(NodeOf(u"ce_tags"));
  ASSERT_NE(e, nullptr);
  ASSERT_NE(list, nullptr);
  // Three new keywords, a row each.
  ASSERT_EQ(EditList_RowCount(list), 0);
  for (const std::u16string text : {u"Evening", u"Morning", u"Night"}) {
    ASSERT_EQ(Node_Set(dialog, EDIT_DB_PARAM_TAG_LIST | PARAM_ENUM_LIST, text.c_str(), (text.size() + 1) * 2), ERR_NONE);
    // The keyword just added is the last choice; its value is what the new row is set to.
    const int32_t value = Array_Data<int32_t>(&e->TagList.Values)[Array_Count<int32_t>(&e->TagList.Values) - 1];
    ASSERT_EQ(Node_SendEvent(EditList_Node(list), EDIT_LIST_PARAM_ADD), ERR_NONE);
    ReportPanel* row = EditList_GetRow(list, EditList_RowCount(list) - 1);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(Node_Set(Gadget_Node(&row->Base), REPORT_PANEL_PARAM_VALUE, &value, sizeof(value)), ERR_NONE);
  }
  Run();
  // Moves the test's clock on and pumps again, so that messages due by then are handled before the
  // picture is taken.
  clock_.Advance(100);
  (void)PlatMsg_Pump();

  // Written beside the skin's other screens, which tools/ui/update-goldens.sh copies.
  const std::string shot = "skin/content_edit_240x320";
  // The folder has to be there before Screen, whose picture is looked for in it below.
  fs::create_directories(std::string(VELMORA_ARTEFACT_DIR) + "/ui/skin");
  std::vector<uint32_t> screen = Screen(shot);
  const std::string golden = testsupport::DataDir() + "/ui/" + shot + ".png";
  // Without a golden there is nothing to compare. A CI run fails; elsewhere this run's picture
  // becomes the golden and the test counts as skipped, not passed.
  if (!fs::exists(golden)) {
    if (testsupport::UnderCi()) FAIL() << "missing " << golden;
    fs::copy_file(std::string(VELMORA_ARTEFACT_DIR) + "/ui/" + shot + ".png", golden);
    GTEST_SKIP() << "wrote " << golden << ": review and commit it";
  }
  screengolden::Picture expected;
  ASSERT_TRUE(screengolden::ReadPng(golden, &expected)) << golden;
  // Both pictures must have the same number of pixels before they are blanked and compared one by
  // one.
  ASSERT_EQ(expected.Pixels.size(), screen.size()) << golden;
  // The field's place on the screen, blanked in both pictures alike so that the path in it cannot
  // count as a difference.
  const UiRect url = Gadget_GetWindowRect(Find(u"ce_url"));
  for (std::vector<uint32_t>* p : {&screen, &expected.Pixels})
    screengolden::Blank(p, expected.Width, url.Left, url.Top, url.Right, url.Bottom);
  // Up to one pixel in a hundred may differ: on a screen of 240x320, 76800 pixels, that is 768.
  EXPECT_LE(screengolden::CountDifferent(screen, expected.Pixels, 64), screen.size() / 100)
      << shot << " against " << golden << " (this run: <build>/artefacts/ui/" << shot << ".png)";
  // Closes the dialog without storing the three keywords.
  ASSERT_EQ(Node_SendEvent(dialog, WINDOW_PARAM_CANCEL), ERR_NONE);
  Run();
}

TEST_F(LibraryDialogsTest, TheFieldSelectionShowsItsColumnAndDrivesItsList) {
  Gadget* window = Find(u"main");
  ASSERT_NE(window, nullptr);
  // The list the button is to drive. It stays outside the window and is tied to the button only
  // through FIELD_SELECT_PARAM_VIEW below.
  Gadget* field = Make(CLASS_DB_FIELD_LIST);
  ASSERT_EQ(Node_SetInt(Gadget_Node(field), FIELD_LIST_PARAM_DB_NUM, kKey), ERR_NONE);
  Gadget_Vmt(field)->Activate(field);
  // Made whole, as a skin makes it, then placed in the window.
  Gadget* g = Gadget_CreateChild(ctx_, nullptr, nullptr, CLASS_DB_FIELD_SELECT);
  ASSERT_NE(g, nullptr);
  Node* button = Gadget_Node(g);
  Gadget* label = Gadget_CreateChild(ctx_, g, nullptr, CLASS_LABEL);
  ASSERT_NE(label, nullptr);
  ASSERT_EQ(Node_SetNode(button, FIELD_SELECT_PARAM_VIEW, Gadget_Node(field)), ERR_NONE);
  ASSERT_EQ(Tree_Vmt(&g->Base)->SetParent(&g->Base, &window->Base, nullptr), ERR_NONE);
  // Joining the window may already have activated the button, so it is activated here only when it
  // is not.
  if (!(g->Flags & GADGET_ACTIVE)) Gadget_Vmt(g)->Activate(g);
  auto shown = [&] {
    char16_t text[64] = {};
    (void)Node_GetString(Gadget_Node(label), LABEL_PARAM_TEXT, text, 64);
    return Narrow(text);
  };
  EXPECT_EQ(shown(), "Artist");
  ASSERT_EQ(Node_SetInt(button, FIELD_SELECT_PARAM_SELECT, 4), ERR_NONE);
  EXPECT_EQ(shown(), "Year");
  // The choice made on the button has reached the list it drives.
  EXPECT_EQ(Node_GetInt(Gadget_Node(field), FIELD_LIST_PARAM_SELECT), 4);
  // Columns count from 0, so the count itself is the first index out of range. It is refused and
  // the selection stays at 4.
  EXPECT_EQ(Node_SetInt(button, FIELD_SELECT_PARAM_SELECT, FIELD_COLUMN_COUNT), ERR_INVALID_DATA);
  EXPECT_EQ(Node_GetInt(button, FIELD_SELECT_PARAM_SELECT), 4);

  // Its popup menu holds one list of the columns, each choice setting
  // Select; a left press does not open it.
  Node* menu = DbFieldSelect_From(button)->Base.Menu;
  ASSERT_NE(menu, nullptr);
  Gadget* entry = Gadget_FirstChild(reinterpret_cast<Gadget*>(menu));
  ASSERT_NE(entry, nullptr);
  // A single entry stands for the whole list; the separate choices appear only when the enums are
  // expanded.
  EXPECT_EQ(Node_GetInt(Gadget_Node(entry), MENU_PARAM_ENUM), 1);
  // Where a choice is written: back to the Select parameter of the button itself.
  const ParamRef action = reinterpret_cast<Control*>(entry)->Action;
  EXPECT_EQ(action.Node_, button);
  EXPECT_EQ(action.Id, FIELD_SELECT_PARAM_SELECT);
  // As a native popup it lists the columns in their own order.
  Menu_ExpandEnums(menu, nullptr, nullptr);
  PlatMenu* native = nullptr;
  // Holds the last id handed out, so it starts one below the first id of a popup.
  uint32_t lastId = MENU_POPUP_FIRST_ID - 1;
  Menu_BuildNative(menu, true, false, &native, &lastId, -1, false);
  ASSERT_NE(native, nullptr);
  // Checked first because the loop reads three items by position.
  ASSERT_GE(PlatMenu_GetCount(native), 3);
  std::string columns;
  for (uint32_t i = 0; i < 3; ++i) {
    PlatMenuItem item{};
    ASSERT_TRUE(PlatMenu_GetItem(native, i, true, &item));
    columns += Narrow(item.Text) + ",";
  }
  EXPECT_EQ(columns, "Artist,Album,Title,");
  // The native menu was built for this test, which also destroys it.
  PlatMenu_Destroy(native);
  // The listener captures nothing and gets only the window's node as data, so what it saw goes
  // into a static, reset here in case the test runs again.
  static Node* opened = nullptr;
  opened = nullptr;
  auto onMenu = [](void* data) {
    (void)Node_GetValue(static_cast<Node*>(data), WINDOW_PARAM_MENU_IN_USE, TYPE_NODE, &opened, sizeof(opened));
    return 0;
  };
  // The window reports a menu in use through this parameter; if the press opened one, the listener
  // would store its node.
  Node_AddListener(Gadget_Node(window), WINDOW_PARAM_MENU_IN_USE, onMenu, Gadget_Node(window));
  PointerEvent left{{4, 4}, 1};
  (void)Gadget_Vmt(g)->HandleEvent(g, UIEV_POINTER_DOWN, reinterpret_cast<intptr_t>(&left), nullptr);
  Node_RemoveListener(Gadget_Node(window), WINDOW_PARAM_MENU_IN_USE, onMenu, Gadget_Node(window));
  EXPECT_EQ(opened, nullptr);
  // Made directly and not through Make, so TearDown does not know of it. It goes here, while the
  // field list it refers to still exists.
  Tree_Delete(&g->Base);
}

}  // namespace
}  // namespace nativetest
