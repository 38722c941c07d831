// The field list, the browser grid and the library item over the library
// the scan makes of the committed scan folder: selections that survive or
// vanish with data changes, inverting, unknown years, hidden views that
// make no query, playing, deleting and reordering rows, the item's fields
// and dates.
#include <algorithm>

#include "framework/text/date.h"

#include "tests/app/library_views/library_views_fixture.h"
#include "ui/menu/hotkey.h"

namespace libviewtest {
namespace {

constexpr int kTimeoutMs = 60000;

std::u16string RowText(DbFieldList* f, int32_t row) {
  char16_t text[FIELD_TEXT_CHARS] = {};
  (void)ListView_Vmt(&f->Base)->GetCell(&f->Base, row, 0, text, FIELD_TEXT_CHARS);
  return text;
}
int32_t Rows(DbFieldList* f) { return Node_GetInt(ListView_Node(&f->Base), LIST_PARAM_ROWS); }
int32_t RowOf(DbFieldList* f, const std::u16string& text) {
  for (int32_t row = 1; row < Rows(f); ++row)
    if (RowText(f, row) == text) return row;
  ADD_FAILURE() << "no row " << Narrow(text);
  return -1;
}
void Check(DbFieldList* f, int32_t row, bool on) { ListView_Vmt(&f->Base)->SetChecked(&f->Base, row, on); }
bool Checked(DbFieldList* f, int32_t row) { return ListView_Vmt(&f->Base)->IsChecked(&f->Base, row); }
int32_t GridRows(DbBrowser* b) { return b->Base.Rows; }
Node* Of(DbBrowser* b) { return Grid_Node(&b->Base); }

using FieldListTest = LibraryViewTest;

TEST_F(FieldListTest, ACheckedValueFiltersTheGridAndVanishesWithItsItems) {
  ASSERT_NO_FATAL_FAILURE(ScanFixtures());
  DbFieldList* artists = MakeFieldList(0);
  DbBrowser* grid = MakeGrid(false);
  const int32_t all = static_cast<int32_t>(AllItems().size());
  EXPECT_EQ(GridRows(grid), all);
  EXPECT_EQ(RowText(artists, 0), u"All");
  EXPECT_TRUE(Checked(artists, 0));

  const int32_t old = RowOf(artists, u"Old Artist");
  const int32_t comment = RowOf(artists, u"Comment Artist");
  Check(artists, old, true);
  Check(artists, comment, true);
  EXPECT_FALSE(Checked(artists, 0));
  EXPECT_EQ(Node_GetInt(ListView_Node(&artists->Base), FIELD_LIST_PARAM_SELECTED), 1);
  EXPECT_EQ(GridRows(grid), 3);  // the id3v1 MP3, the FLAC and the Ogg file

  // The only item of one checked value leaves the library: that value is
  // dropped, the other stays checked.
  int32_t oldItem = -1;
  for (int32_t id : AllItems())
    if (Text(id, "TPE1") == u"Old Artist") oldItem = id;
  ASSERT_GE(oldItem, 0);
  ASSERT_EQ(Library_DeleteItem(browser_, oldItem), ERR_NONE);
  Library_NotifyChanged(manager_);
  h_->Pump();
  EXPECT_EQ(RowOf(artists, u"Comment Artist") > 0, true);
  EXPECT_TRUE(Checked(artists, RowOf(artists, u"Comment Artist")));
  EXPECT_FALSE(Checked(artists, 0));
  EXPECT_EQ(GridRows(grid), 2);

  // The last checked value goes as well: "All" returns and the grid lists
  // everything again.
  for (int32_t id : AllItems())
    if (Text(id, "TPE1") == u"Comment Artist") {
      ASSERT_EQ(Library_DeleteItem(browser_, id), ERR_NONE);
    }
  Library_NotifyChanged(manager_);
  h_->Pump();
  EXPECT_TRUE(Checked(artists, 0));
  EXPECT_EQ(Node_GetInt(ListView_Node(&artists->Base), FIELD_LIST_PARAM_SELECTED), 0);
  EXPECT_EQ(GridRows(grid), all - 3);
}

TEST_F(FieldListTest, InvertSwapsTheChecksAndEveryValueCheckedIsAll) {
  ASSERT_NO_FATAL_FAILURE(ScanFixtures());
  DbFieldList* years = MakeFieldList(4);
  const int32_t values = Rows(years) - 1;
  ASSERT_GE(values, 3);
  // Nothing checked: nothing to invert.
  ASSERT_EQ(Node_SendEvent(ListView_Node(&years->Base), FIELD_LIST_PARAM_INVERT), ERR_NONE);
  EXPECT_TRUE(Checked(years, 0));

  Check(years, 1, true);
  ASSERT_EQ(Node_SendEvent(ListView_Node(&years->Base), FIELD_LIST_PARAM_INVERT), ERR_NONE);
  EXPECT_FALSE(Checked(years, 1));
  for (int32_t row = 2; row <= values; ++row) EXPECT_TRUE(Checked(years, row)) << row;
  EXPECT_EQ(years->SelectedCount, values - 1);

  Check(years, 1, true);  // now every value
  ASSERT_EQ(Node_SendEvent(ListView_Node(&years->Base), FIELD_LIST_PARAM_INVERT), ERR_NONE);
  EXPECT_TRUE(Checked(years, 0));
  for (int32_t row = 1; row <= values; ++row) EXPECT_FALSE(Checked(years, row)) << row;

  // Unchecking "All" is not possible; Reset returns to it.
  Check(years, 0, false);
  EXPECT_TRUE(Checked(years, 0));
  Check(years, 2, true);
  ASSERT_EQ(Node_SendEvent(ListView_Node(&years->Base), FIELD_LIST_PARAM_RESET), ERR_NONE);
  EXPECT_TRUE(Checked(years, 0));
  EXPECT_EQ(years->SelectedCount, 0);
}

// An empty library lists "All" alone.
TEST_F(FieldListTest, AnEmptyLibraryListsOnlyAll) {
  DbFieldList* artists = MakeFieldList(0);
  EXPECT_EQ(Rows(artists), 1);
  EXPECT_TRUE(Checked(artists, 0));
}

TEST_F(FieldListTest, YearsAreNumericAndYearZeroIsUnknown) {
  ASSERT_NO_FATAL_FAILURE(ScanFixtures());
  DbFieldList* years = MakeFieldList(4);
  std::vector<std::u16string> shown;
  for (int32_t row = 1; row < Rows(years); ++row) shown.push_back(RowText(years, row));
  // Items without a year (the pictures, the WAV file, ...) are the year 0.
  EXPECT_NE(std::find(shown.begin(), shown.end(), u"<Unknown>"), shown.end());
  EXPECT_EQ(std::find(shown.begin(), shown.end(), u"0"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), u"1999"), shown.end());

  // A checked year filters by number.
  DbBrowser* grid = MakeGrid(false);
  Check(years, RowOf(years, u"1999"), true);
  EXPECT_EQ(GridRows(grid), 2);
  // Select set to another column starts again from "All".
  ASSERT_EQ(Node_SetInt(ListView_Node(&years->Base), FIELD_LIST_PARAM_SELECT, 1), ERR_NONE);
  EXPECT_TRUE(Checked(years, 0));
  EXPECT_EQ(GridRows(grid), static_cast<int32_t>(AllItems().size()));
  EXPECT_NE(Node_SetInt(ListView_Node(&years->Base), FIELD_LIST_PARAM_SELECT, 10), ERR_NONE);
}

// Hidden views keep what they showed while other panes change; shown
// again, they load the current result.
TEST_F(FieldListTest, HiddenViewsMakeNoQueryUntilShown) {
  ASSERT_NO_FATAL_FAILURE(ScanFixtures());
  DbFieldList* artists = MakeFieldList(0);
  DbFieldList* albums = MakeFieldList(1);
  DbBrowser* grid = MakeGrid(false);
  const int32_t albumRows = Rows(albums);
  const int32_t gridRows = GridRows(grid);
  SetVisible(ListView_Gadget(&albums->Base), false);
  SetVisible(Grid_Gadget(&grid->Base), false);
  Check(artists, RowOf(artists, u"Tune Artist"), true);
  EXPECT_EQ(Rows(albums), albumRows);
  EXPECT_EQ(GridRows(grid), gridRows);
  SetVisible(ListView_Gadget(&albums->Base), true);
  SetVisible(Grid_Gadget(&grid->Base), true);
  EXPECT_EQ(Rows(albums), 2);  // "All" and "Tune Album"
  EXPECT_EQ(RowText(albums, 1), u"Tune Album");
  EXPECT_EQ(GridRows(grid), 1);
}

using BrowserGridTest = LibraryViewTest;

// The player's rounds are run here: with its own threads and a device
// that plays as fast as it is written, a short item can be over before
// this thread looks.
class BrowserGridPlayTest : public LibraryViewTest {
 protected:
  BrowserGridPlayTest() { manualWorkers_ = true; }
};

TEST_F(BrowserGridPlayTest, PlayingARowMakesTheResultThePlaylistWithThatRowCurrent) {
  ASSERT_NO_FATAL_FAILURE(ScanFixtures());
  DbBrowser* grid = MakeGrid(false);
  const std::vector<int32_t> rows = List(Of(grid), DB_BROWSER_PARAM_SOURCE);
  ASSERT_GE(rows.size(), 5u);
  // Row 4 of the list: its cell, its item, and PlayMe.
  Gadget* cell = Grid_GetCell(&grid->Base, 0, 4);
  ASSERT_NE(cell, nullptr);
  TreeNode* found = Tree_FindChild(&cell->Base, nullptr, CLASS_DB_ITEM, true);
  DbItem* item = DbItem_From(found ? &found->Base : Gadget_Node(cell));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Item, rows[4]);
  EXPECT_EQ(Node_GetInt(Gadget_Node(&item->Base), DB_ITEM_PARAM_QUEUED), 0);
  ASSERT_EQ(Node_SendEvent(Gadget_Node(&item->Base), DB_ITEM_PARAM_PLAY_ME), ERR_NONE);
  EXPECT_EQ(List(h_->player(), PLAYER_LIBRARY_LIST), rows);
  EXPECT_EQ(h_->GetInt(PLAYER_LIST_CURR), 4);
  EXPECT_EQ(h_->GetInt(PLAYER_CURRENT_LIB_ID), rows[4]);
  ASSERT_TRUE(h_->RunUntil([&] { return Node_GetInt(Gadget_Node(&item->Base), DB_ITEM_PARAM_LOADED) == 1; }, 1000))
      << "at " << h_->GetInt(PLAYER_LIST_CURR) << ", library item " << h_->GetInt(PLAYER_CURRENT_LIB_ID);
  EXPECT_EQ(h_->GetInt(PLAYER_CURRENT_LIB_ID), rows[4]);
  EXPECT_EQ(grid->PlayingIndex, 4);
  EXPECT_EQ(Node_GetInt(Gadget_Node(&item->Base), DB_ITEM_PARAM_QUEUED), 1);
  (void)h_->SetInt(PLAYER_PLAY, 0);
}

TEST_F(BrowserGridTest, AGivenListDeletesMovesAndAnnouncesOnlyChanges) {
  ASSERT_NO_FATAL_FAILURE(ScanFixtures());
  DbBrowser* grid = MakeGrid(true);
  const std::vector<int32_t> all = AllItems();
  const std::vector<int32_t> given(all.begin(), all.begin() + 4);
  int announced = 0;
  auto count = [](void* data) {
    ++*static_cast<int*>(data);
    return 0;
  };
  Node_AddListener(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW, count, &announced);
  ASSERT_EQ(SetList(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW, given), ERR_NONE);
  EXPECT_EQ(Node_GetInt(Of(grid), DB_BROWSER_PARAM_IS_NOW), 1);
  EXPECT_EQ(GridRows(grid), 4);
  const int afterSet = announced;
  ASSERT_EQ(SetList(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW, given), ERR_NONE);
  EXPECT_EQ(announced, afterSet);  // the same list again announces nothing

  // MoveUp on the first row and MoveDown on the last do nothing.
  Grid_FocusCell(&grid->Base, 0, 0);
  ASSERT_EQ(Node_SendEvent(Of(grid), DB_BROWSER_PARAM_MOVE_UP), ERR_NONE);
  Grid_FocusCell(&grid->Base, 0, 3);
  ASSERT_EQ(Node_SendEvent(Of(grid), DB_BROWSER_PARAM_MOVE_DOWN), ERR_NONE);
  EXPECT_EQ(List(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW), given);
  EXPECT_EQ(announced, afterSet);
  // MoveUp of row 3 swaps it with row 2 and follows it.
  ASSERT_EQ(Node_SendEvent(Of(grid), DB_BROWSER_PARAM_MOVE_UP), ERR_NONE);
  EXPECT_EQ(List(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW), (std::vector<int32_t>{given[0], given[1], given[3], given[2]}));
  EXPECT_EQ(grid->Base.CurrentRow, 2);
  EXPECT_EQ(announced, afterSet + 1);
  // The keys as the window hands them: Alt+Down and Alt+Up move the current
  // row, Delete (also held) and Backspace remove it.
  auto press = [&](uint32_t key) {
    KeyEvent e{key, key, 0};
    return Gadget_HandleEvent(Grid_Gadget(&grid->Base), UIEV_KEY_DOWN, reinterpret_cast<intptr_t>(&e), nullptr);
  };
  ASSERT_EQ(press(KEY_ALT | KEY_DOWN), ERR_NONE);
  EXPECT_EQ(List(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW), (std::vector<int32_t>{given[0], given[1], given[2], given[3]}));
  EXPECT_EQ(grid->Base.CurrentRow, 3);
  ASSERT_EQ(press(KEY_ALT | KEY_UP), ERR_NONE);
  EXPECT_EQ(List(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW), (std::vector<int32_t>{given[0], given[1], given[3], given[2]}));
  EXPECT_EQ(grid->Base.CurrentRow, 2);

  // Deleting the playing row leaves no row playing.
  grid->PlayingIndex = 1;
  Grid_FocusCell(&grid->Base, 0, 1);
  ASSERT_EQ(press(0x9025 | KEY_HOLD), ERR_NONE);  // Delete, held
  EXPECT_EQ(List(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW), (std::vector<int32_t>{given[0], given[3], given[2]}));
  EXPECT_EQ(grid->PlayingIndex, -1);
  EXPECT_EQ(GridRows(grid), 3);
  for (int32_t row = 0; row < 3; ++row) {
    Gadget* cell = Grid_GetCell(&grid->Base, 0, row);
    ASSERT_NE(cell, nullptr);
    TreeNode* found = Tree_FindChild(&cell->Base, nullptr, CLASS_DB_ITEM, true);
    Node* item = found ? &found->Base : Gadget_Node(cell);
    EXPECT_EQ(Node_GetInt(item, DB_ITEM_PARAM_LOADED), 0) << row;
    EXPECT_EQ(Node_GetInt(item, DB_ITEM_PARAM_IS_NOW), 1) << row;
  }
  Grid_FocusCell(&grid->Base, 0, 2);
  ASSERT_EQ(press(0x9026), ERR_NONE);  // Backspace
  EXPECT_EQ(List(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW), (std::vector<int32_t>{given[0], given[3]}));
  // Source (not the now-playing list) clears IsNow; Reset empties it.
  ASSERT_EQ(SetList(Of(grid), DB_BROWSER_PARAM_SOURCE, given), ERR_NONE);
  EXPECT_EQ(Node_GetInt(Of(grid), DB_BROWSER_PARAM_IS_NOW), 0);
  ASSERT_EQ(Node_SendEvent(Of(grid), DB_BROWSER_PARAM_RESET), ERR_NONE);
  EXPECT_EQ(GridRows(grid), 0);
  Node_RemoveListener(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW, count, &announced);
  EXPECT_EQ(Node_SendEvent(Of(grid), DB_BROWSER_PARAM_EDIT), ERR_NOT_SUPPORTED);  // no current row
}

// Dragging a row of a given list: press on a row, move past half a row,
// release over the drop row. A press that moves less is the row's tap and
// moves nothing; a cancelled drag moves nothing.
TEST_F(BrowserGridTest, DraggingARowOfAGivenListMovesItToTheDropRow) {
  ASSERT_NO_FATAL_FAILURE(ScanFixtures());
  DbBrowser* grid = MakeGrid(true);
  const std::vector<int32_t> all = AllItems();
  ASSERT_GE(all.size(), 4u);
  const std::vector<int32_t> given(all.begin(), all.begin() + 4);
  Gadget* row = Gadget_From(Gadget_Node(Gadget_FirstChild(Gadget_From(grid->ItemTemplate))));
  ASSERT_EQ(Node_SetInt(Gadget_Node(row), GADGET_PARAM_HEIGHT, 20), ERR_NONE);
  ASSERT_EQ(SetList(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW, given), ERR_NONE);
  Gadget* g = Grid_Gadget(&grid->Base);
  (void)Gadget_SetRect(g, UiRect{0, 0, 200, 100});
  Gadget_Vmt(g)->Layout(g);
  ASSERT_EQ(Grid_RowHeight(&grid->Base, 0), 20);
  int announced = 0;
  auto count = [](void* data) {
    ++*static_cast<int*>(data);
    return 0;
  };
  Node_AddListener(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW, count, &announced);
  auto pointer = [&](uint32_t code, int32_t y) {
    PointerEvent e{Point{50, y}, 0};
    return Gadget_HandleEvent(g, code, reinterpret_cast<intptr_t>(&e), nullptr);
  };
  auto drag = [&](std::initializer_list<int32_t> ys) {
    auto y = ys.begin();
    (void)pointer(UIEV_POINTER_DOWN, *y);
    for (++y; y + 1 != ys.end(); ++y) (void)pointer(UIEV_POINTER_MOVE, *y);
    (void)pointer(UIEV_POINTER_UP, *y);
  };
  const int32_t playing = grid->PlayingIndex = 1;  // given[1] is marked as playing
  struct Case {
    const char* what;
    std::initializer_list<int32_t> ys;  // press, moves, release (pixels)
    std::vector<int32_t> order;         // indexes into given
    int32_t playingRow;
    int32_t focused;                    // the row focused after it, -1 unchanged
    int announced;                      // list announcements so far
  };
  const Case cases[] = {
      {"a tap with a small shake", {10, 14, 6, 18}, {0, 1, 2, 3}, playing, -1, 0},
      {"row 0 down to row 2", {10, 25, 50, 50}, {1, 2, 0, 3}, 0, 2, 1},
      {"row 3 up to row 0, released above the rows", {70, 55, 20, -30}, {3, 1, 2, 0}, 1, 0, 2},
      {"row 2 past the end", {50, 70, 400, 400}, {3, 1, 0, 2}, 1, 3, 3},
      {"down and back to its own row", {30, 60, 34, 34}, {3, 1, 0, 2}, 1, 1, 3},
  };
  for (const Case& c : cases) {
    const int32_t before = grid->Base.CurrentRow;
    drag(c.ys);
    std::vector<int32_t> want;
    for (int32_t i : c.order) want.push_back(given[i]);
    EXPECT_EQ(List(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW), want) << c.what;
    EXPECT_EQ(grid->PlayingIndex, c.playingRow) << c.what;
    EXPECT_EQ(grid->Base.CurrentRow, c.focused < 0 ? before : c.focused) << c.what;
    EXPECT_EQ(announced, c.announced) << c.what;
  }
  // A drag whose capture is taken away moves nothing, not even on the
  // release that follows.
  (void)pointer(UIEV_POINTER_DOWN, 10);
  ASSERT_EQ(pointer(UIEV_POINTER_MOVE, 60), ERR_NONE);
  ASSERT_EQ(Gadget_HandleEvent(g, UIEV_POINTER_CANCEL, 0, nullptr), ERR_NONE);
  (void)pointer(UIEV_POINTER_UP, 60);
  EXPECT_EQ(List(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW),
            (std::vector<int32_t>{given[3], given[1], given[0], given[2]}));
  EXPECT_EQ(announced, 3);
  Node_RemoveListener(Of(grid), DB_BROWSER_PARAM_SOURCE_NOW, count, &announced);
}

// 5,000 rows: the row axis runs past what 16 bits hold, and the last row is
// reached by scrolling.
TEST_F(BrowserGridTest, ScrollsThroughFiveThousandRows) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 5000; ++i) {
    const std::u16string url = u"http://127.0.0.1/item" + std::u16string(1, u'a' + i % 26) +
                               std::u16string(1, u'a' + (i / 26) % 26) + std::u16string(1, u'a' + i / 676) + u".mp3";
    const int32_t id = Library_BrowserFindOrAddItem(browser_, url.c_str(), true, -1, false, false);
    ASSERT_GE(id, 0);
    ids.push_back(id);
  }
  DbBrowser* grid = MakeGrid(true);
  Gadget* row = Gadget_From(Gadget_Node(Gadget_FirstChild(Gadget_From(grid->ItemTemplate))));
  ASSERT_EQ(Node_SetInt(Gadget_Node(row), GADGET_PARAM_HEIGHT, 20), ERR_NONE);
  ASSERT_EQ(SetList(Of(grid), DB_BROWSER_PARAM_SOURCE, ids), ERR_NONE);
  Gadget* g = Grid_Gadget(&grid->Base);
  (void)Gadget_SetRect(g, UiRect{0, 0, 200, 100});
  Gadget_Vmt(g)->Layout(g);
  ASSERT_EQ(grid->Base.RowAxis.Count, 5000);
  EXPECT_GT(grid->Base.RowAxis.Extent, 65535);
  Grid_ScrollTo(&grid->Base, 0, grid->Base.RowAxis.Extent);
  EXPECT_EQ(grid->Base.RowAxis.Scroll, grid->Base.RowAxis.Extent - 100);
  Gadget* last = Grid_GetCell(&grid->Base, 0, 4999);
  ASSERT_NE(last, nullptr);
  TreeNode* found = Tree_FindChild(&last->Base, nullptr, CLASS_DB_ITEM, true);
  EXPECT_EQ(Node_GetInt(found ? &found->Base : Gadget_Node(last), DB_ITEM_PARAM_ITEM), ids.back());
  EXPECT_LE(Array_Count<GridCellEntry>(&grid->Base.Cells), 21u);  // the cache limit, plus the one placed
}

using LibraryItemTest = LibraryViewTest;

TEST_F(LibraryItemTest, FieldsComeFromTheBrowserAndDatesAreLocal) {
  ASSERT_NO_FATAL_FAILURE(ScanFixtures());
  int32_t flac = -1;
  for (int32_t id : AllItems())
    if (Text(id, "FEXT") == u"flac") flac = id;
  ASSERT_GE(flac, 0);
  Gadget* g = Make(CLASS_DB_ITEM);
  Node* n = Gadget_Node(g);
  char16_t text[MAXPATH];
  // No browser: empty texts and zeros.
  ASSERT_EQ(Node_SetInt(n, DB_ITEM_PARAM_ITEM, flac), ERR_NONE);
  ASSERT_EQ(Node_GetString(n, DB_ITEM_PARAM_TITLE, text, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(text), u"");
  EXPECT_EQ(Node_GetInt(n, DB_ITEM_PARAM_YEAR), 0);

  int titles = 0;
  auto count = [](void* data) {
    ++*static_cast<int*>(data);
    return 0;
  };
  Node_AddListener(n, DB_ITEM_PARAM_TITLE, count, &titles);
  ASSERT_EQ(Node_SetNode(n, DB_ITEM_PARAM_HUB, &browser_->Base), ERR_NONE);
  ASSERT_EQ(Node_SetInt(n, DB_ITEM_PARAM_ITEM, flac), ERR_NONE);
  EXPECT_EQ(titles, 1);  // a new item tells every field
  Node_RemoveListener(n, DB_ITEM_PARAM_TITLE, count, &titles);
  ASSERT_EQ(Node_GetString(n, DB_ITEM_PARAM_TITLE, text, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(text), u"Comment Title flac");
  ASSERT_EQ(Node_GetString(n, DB_ITEM_PARAM_ARTIST, text, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(text), u"Comment Artist");
  EXPECT_EQ(Node_GetInt(n, DB_ITEM_PARAM_YEAR), 1999);
  ASSERT_EQ(Node_GetString(n, DB_ITEM_PARAM_DURATION, text, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(text), u"0:01");
  ASSERT_EQ(Node_GetString(n, DB_ITEM_PARAM_URL, text, MAXPATH), ERR_NONE);
  EXPECT_NE(std::u16string(text).find(u"/song.flac"), std::u16string::npos);
  EXPECT_EQ(std::u16string(text).find(u'\\'), std::u16string::npos) << "shown as the host writes paths";
  ASSERT_EQ(Node_GetString(n, DB_ITEM_PARAM_ADDED_DATE, text, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(text).size(), 19u);
  // An item never read has no 'DTCR': an empty stream date.
  const int32_t url = Library_BrowserFindOrAddItem(browser_, u"http://127.0.0.1/a.mp3", true, -1, false, false);
  ASSERT_GE(url, 0);
  ASSERT_EQ(Node_SetInt(n, DB_ITEM_PARAM_ITEM, url), ERR_NONE);
  ASSERT_EQ(Node_GetString(n, DB_ITEM_PARAM_STREAM_DATE, text, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(text), u"");
  ASSERT_EQ(Node_GetString(n, DB_ITEM_PARAM_LAST_PLAYED, text, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(text), u"");
}

TEST(LibraryDateTest, DatesAreLocalTimeDayFirst) {
  setenv("TZ", "UTC", 1);
  Date_ReloadTimeZone();
  char16_t text[64];
  // 2001-01-01 00:00:00 UTC is second 0, which means no date.
  Library_FormatDate(0, text, 64);
  EXPECT_EQ(std::u16string(text), u"");
  Library_FormatDate(86400 * 31 + 3600 + 61, text, 64);
  EXPECT_EQ(std::u16string(text), u"01/02/2001 01:01:01");
  setenv("TZ", "CET-1", 1);
  Date_ReloadTimeZone();
  Library_FormatDate(86400 * 31 + 3600 + 61, text, 64);
  EXPECT_EQ(std::u16string(text), u"01/02/2001 02:01:01");
  setenv("TZ", "UTC", 1);
  Date_ReloadTimeZone();
}

}  // namespace
}  // namespace libviewtest
