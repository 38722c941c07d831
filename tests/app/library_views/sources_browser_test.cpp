// The sources browser over the scanned library: its rows by media kind,
// sorting the grid's result both ways, storing and renaming lists, and
// podcast feeds refreshed from a loopback HTTP peer: not inside their
// refresh interval, pruned when the feed came whole, kept when it came cut
// short.
#include <cctype>
#include <fstream>

#include "app/library_views/library_lists.h"
#include "tests/app/library_views/library_views_fixture.h"
#include "tests/net/download_fixture.h"

namespace libviewtest {
namespace {

constexpr int32_t kPageTypes[] = {1, 2, 10, 11, 12, 13, 14, 18, 19, 20, 21};

class SourcesBrowserTest : public LibraryViewTest {
 protected:
  void SetUp() override {
    LibraryViewTest::SetUp();
    texts_[{Id("UIDS"), 0x400}] = u"Now Playing";
    texts_[{Id("UIDS"), 0x401}] = u"Current Selection";
    texts_[{Id("UIDS"), 0x410}] = u"Artist";
    texts_[{Id("UIDS"), 0x411}] = u"Album";
    texts_[{Id("UIDS"), 0x413}] = u"Genre";
  }

  // The page browser with a page of every browsing type, the grid as both
  // views, and the sources browser over them.
  SourcesBrowser* MakeSources() {
    Gadget* pages = Make(CLASS_PAGE_BROWSER);
    for (int32_t type : kPageTypes) {
      Gadget* page = Make(CLASS_PAGE, pages);
      EXPECT_EQ(Node_SetInt(Gadget_Node(page), PAGE_PARAM_TYPE, type), ERR_NONE);
    }
    grid_ = MakeGrid(true);
    Gadget* g = Make(CLASS_SOURCES_BROWSER);
    Node* n = Gadget_Node(g);
    EXPECT_EQ(Node_SetInt(n, SOURCES_PARAM_DB_NUM, kKey), ERR_NONE);
    EXPECT_EQ(Node_SetNode(n, SOURCES_PARAM_PAGES, Gadget_Node(pages)), ERR_NONE);
    const ParamRef list{Grid_Node(&grid_->Base), DB_BROWSER_PARAM_SOURCE};
    const ParamRef now{Grid_Node(&grid_->Base), DB_BROWSER_PARAM_SOURCE_NOW};
    EXPECT_EQ(Node_Set(n, SOURCES_PARAM_LIST_VIEW, &list, sizeof(list)), ERR_NONE);
    EXPECT_EQ(Node_Set(n, SOURCES_PARAM_NOW_VIEW, &now, sizeof(now)), ERR_NONE);
    Activate(g);
    return SourcesBrowser_From(n);
  }

  static std::vector<std::u16string> Texts(SourcesBrowser* s) {
    std::vector<std::u16string> out;
    char16_t text[260];
    for (int32_t row = 0; row < s->Base.Rows; ++row) {
      (void)ListView_Vmt(&s->Base)->GetCell(&s->Base, row, 1, text, 260);
      out.push_back(text);
    }
    return out;
  }
  static int32_t RowNamed(SourcesBrowser* s, const std::u16string& text) {
    const auto texts = Texts(s);
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i] == text) return static_cast<int32_t>(i);
    ADD_FAILURE() << "no row " << Narrow(text);
    return -1;
  }
  void Select(SourcesBrowser* s, int32_t row) { List_SetCurrentRow(&s->Base, row, true); }

  // The titles of what the grid lists, in order.
  std::vector<std::u16string> GridTitles() {
    std::vector<std::u16string> out;
    for (int32_t id : List(Grid_Node(&grid_->Base), DB_BROWSER_PARAM_SOURCE)) out.push_back(Text(id, "TIT2"));
    return out;
  }

  DbBrowser* grid_ = nullptr;
};

TEST_F(SourcesBrowserTest, PhotosAloneHideAlbumAndGenre) {
  ASSERT_NO_FATAL_FAILURE(ScanFixtures());
  SourcesBrowser* s = MakeSources();
  ASSERT_EQ(Array_Count<SourcesEntry>(&s->Entries), 11u);  // every page
  const int32_t lists = s->Base.Rows - 11;  // the default live lists and the scanned playlist
  auto texts = Texts(s);
  EXPECT_EQ(texts[0], u"Now Playing");
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Album"), texts.end());
  ASSERT_EQ(Node_SendEvent(ListView_Node(&s->Base), SOURCES_PARAM_BROWSE_PHOTO), ERR_NONE);
  texts = Texts(s);
  EXPECT_EQ(s->Base.Rows, 9 + lists);
  EXPECT_EQ(std::find(texts.begin(), texts.end(), u"Album"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), u"Genre"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Artist"), texts.end());
  // Current Selection now lists the pictures alone.
  DbBrowser* query = MakeGrid(false);
  Select(s, RowNamed(s, u"Current Selection"));
  ASSERT_EQ(query->Base.Rows, 1);
  EXPECT_EQ(Text(List(Grid_Node(&query->Base), DB_BROWSER_PARAM_SOURCE)[0], "FEXT"), u"png");
  // Video alone keeps Genre but not Album.
  ASSERT_EQ(Node_SendEvent(ListView_Node(&s->Base), SOURCES_PARAM_BROWSE_VIDEO), ERR_NONE);
  texts = Texts(s);
  EXPECT_EQ(std::find(texts.begin(), texts.end(), u"Album"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Genre"), texts.end());
  EXPECT_EQ(query->Base.Rows, 2);  // the MKV and the MP4 file
}

TEST_F(SourcesBrowserTest, TheSameSortTwiceReversesTheOrder) {
  ASSERT_NO_FATAL_FAILURE(ScanFixtures());
  SourcesBrowser* s = MakeSources();
  DbBrowser* query = MakeGrid(false);
  Select(s, RowNamed(s, u"Current Selection"));
  Node* n = ListView_Node(&s->Base);
  // Titles as the library compares them: "A.mp3" and "a.mp3" are equal.
  auto titles = [&] {
    std::vector<std::string> out;
    for (int32_t id : List(Grid_Node(&query->Base), DB_BROWSER_PARAM_SOURCE)) {
      std::string t = Narrow(Text(id, "TIT2"));
      for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.push_back(t);
    }
    return out;
  };
  ASSERT_EQ(Node_SetInt(n, SOURCES_PARAM_SORT, 6), ERR_NONE);  // by title
  const std::vector<std::string> up = titles();
  ASSERT_GT(up.size(), 5u);
  EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
  ASSERT_EQ(Node_SetInt(n, SOURCES_PARAM_SORT, 6), ERR_NONE);
  const std::vector<std::string> down = titles();
  const std::vector<std::string> reversed(up.rbegin(), up.rend());
  EXPECT_EQ(down, reversed);
  // Another sort starts ascending again.
  ASSERT_EQ(Node_SetInt(n, SOURCES_PARAM_SORT, 9), ERR_NONE);
  ASSERT_EQ(Node_SetInt(n, SOURCES_PARAM_SORT, 6), ERR_NONE);
  EXPECT_EQ(titles(), up);
}

TEST_F(SourcesBrowserTest, ListsAreStoredReplacedAndNeverRenamedEmpty) {
  ASSERT_NO_FATAL_FAILURE(ScanFixtures());
  SourcesBrowser* s = MakeSources();
  DbBrowser* query = MakeGrid(false);
  Node* n = ListView_Node(&s->Base);
  Select(s, RowNamed(s, u"Current Selection"));
  const std::vector<int32_t> all = List(Grid_Node(&query->Base), DB_BROWSER_PARAM_SOURCE);
  const int32_t rows = s->Base.Rows;
  ASSERT_EQ(Node_SetString(n, SOURCES_PARAM_LIST_NAME, u"Mine"), ERR_NONE);
  ASSERT_EQ(s->Base.Rows, rows + 1);
  const int32_t mine = RowNamed(s, u"Mine");
  // The playlist row hands its items to the grid.
  Select(s, mine);
  EXPECT_EQ(List(Grid_Node(&grid_->Base), DB_BROWSER_PARAM_SOURCE), all);
  EXPECT_EQ(Node_GetInt(n, SOURCES_BROWSER_PARAM_PAGE), 1);

  // Stored again under the same name from a narrower selection: replaced.
  ASSERT_EQ(Node_SendEvent(n, SOURCES_PARAM_BROWSE_PHOTO), ERR_NONE);
  Select(s, RowNamed(s, u"Current Selection"));
  ASSERT_EQ(Node_SetString(n, SOURCES_PARAM_LIST_NAME, u"Mine"), ERR_NONE);
  EXPECT_EQ(s->Base.Rows, rows - 1);  // two pages fewer, one list more
  Select(s, RowNamed(s, u"Mine"));
  EXPECT_EQ(List(Grid_Node(&grid_->Base), DB_BROWSER_PARAM_SOURCE).size(), 1u);

  // Renaming to nothing is refused; a real name renames.
  EXPECT_EQ(Node_SendEvent(n, SOURCES_PARAM_RENAME_LIST), ERR_NOT_SUPPORTED);  // no input dialog in this skin
  s->RenamingList = s->Base.Current >= 0 ? Array_Data<int32_t>(&s->Playlists)[0] : -1;
  s->RenamingLive = 0;
  EXPECT_NE(Node_SetString(n, SOURCES_PARAM_RENAMED_NAME, u""), ERR_NONE);
  EXPECT_EQ(RowNamed(s, u"Mine") >= 0, true);
  ASSERT_EQ(Node_SetString(n, SOURCES_PARAM_RENAMED_NAME, u"Yours"), ERR_NONE);
  EXPECT_GE(RowNamed(s, u"Yours"), 0);
  // A page row cannot be renamed.
  Select(s, 0);
  EXPECT_EQ(Node_SendEvent(n, SOURCES_PARAM_RENAME_LIST), ERR_INVALID_PARAM);
}

// A podcast feed served on loopback: fetched again only after its refresh
// interval, its old items pruned when the new feed came whole, and kept
// when the feed came cut short.
TEST_F(SourcesBrowserTest, PodcastsRefreshOnlyWhenDueAndAFeedCutShortDeletesNothing) {
  net_test::ShiftedClock clock;
  net_test::ShiftedClock::Shift(0);
  const std::string root = testsupport::TempPath("feeds");
  std::filesystem::create_directories(root);
  const std::string full = testsupport::ReadFile(testsupport::DataDir() + "/playlists/feed.rss");
  std::ofstream(root + "/feed.rss") << full;
  // The same feed with its first item alone.
  const size_t second = full.find("<item>", full.find("<item>") + 1);
  const size_t end = full.find("</channel>");
  ASSERT_NE(second, std::string::npos);
  std::ofstream(root + "/short.rss") << full.substr(0, second) << full.substr(end);
  net_test::FakePeer peer(1, root);
  ASSERT_TRUE(peer.ok());
  const std::string host = peer.base();
  const std::u16string base(host.begin(), host.end());

  // The podcast, imported as the library imports feeds, fetched just now.
  const std::u16string url = base + u"/files/feed.rss?type=application/rss%2Bxml";
  Array classes;
  Array_InitOn(&classes, nullptr);
  (void)Class_FindForMedia(h_->ctx(), &classes, PLAYLIST_FORMAT_CLASS, u"application/rss+xml", url.c_str(),
                         reinterpret_cast<const uint8_t*>(full.data()), std::min<size_t>(full.size(), 2048));
  Stream* file = Stream_Open(h_->ctx(), testsupport::ProgramPath(root + "/feed.rss").c_str(), SFLAG_READ);
  const size_t rss = Array_Count<FourCC>(&classes);
  const int32_t row = file && rss ? Library_ImportPlaylist(manager_, &classes, file, url.c_str(), nullptr, 0, 3600) : -1;
  if (file) Stream_Close(file);
  Array_Free(&classes);
  ASSERT_NE(rss, 0u);
  ASSERT_GT(row, 0);
  Array items;
  Array_InitOn(&items, nullptr);
  ASSERT_EQ(Library_GetPlaylistItems(browser_, row, Id("ITEM"), &items), ERR_NONE);
  const size_t imported = Array_Count<int32_t>(&items);
  ASSERT_GE(imported, 3u);
  const int32_t first = Array_Data<int32_t>(&items)[0];
  Array_Free(&items);

  SourcesBrowser* s = MakeSources();
  Node* n = ListView_Node(&s->Base);
  const int32_t podcast = s->Base.Rows - 1;
  int reloads = 0;
  auto count = [](void* data) {
    ++*static_cast<int*>(data);
    return 0;
  };
  Node_AddListener(n, SOURCES_PARAM_RELOAD, count, &reloads);
  Select(s, podcast);
  h_->Pump();
  EXPECT_EQ(s->RefreshingList, -1);  // inside its refresh interval: not fetched
  EXPECT_EQ(reloads, 0);
  EXPECT_TRUE(peer.Requests().empty());
  EXPECT_EQ(List(Grid_Node(&grid_->Base), DB_BROWSER_PARAM_SOURCE).size(), imported);
  EXPECT_EQ(Node_GetInt(n, SOURCES_PARAM_RELOAD | PARAM_ENABLED), 1);

  auto reload = [&](const std::u16string& path) {
    const int before = reloads;
    ASSERT_EQ(Library_SetPlaylistText(browser_, row, Id("PATH"), path.c_str()), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(n, SOURCES_PARAM_RELOAD), ERR_NONE);
    ASSERT_TRUE(h_->WaitFor([&] { return reloads > before; }, 30000));
  };
  // The full feed cut short after its first item, with no length to tell
  // the cut by: nothing is deleted.
  const size_t all = AllItems().size();
  ASSERT_NO_FATAL_FAILURE(reload(base + u"/files/feed.rss?type=application/rss%2Bxml&length=none&close=600"));
  EXPECT_EQ(AllItems().size(), all);
  EXPECT_EQ(List(Grid_Node(&grid_->Base), DB_BROWSER_PARAM_SOURCE).size(), imported);

  // A whole feed with one item: the others leave the library.
  ASSERT_NO_FATAL_FAILURE(reload(base + u"/files/short.rss?type=application/rss%2Bxml"));
  const std::vector<int32_t> now = List(Grid_Node(&grid_->Base), DB_BROWSER_PARAM_SOURCE);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0], first);
  EXPECT_EQ(AllItems().size(), all - (imported - 1));

  // Past the refresh interval, selecting it fetches it again.
  Select(s, 0);
  net_test::ShiftedClock::Shift(4 * 3600);  // the feed's interval is three hours
  const int before = reloads;
  Select(s, podcast);
  EXPECT_TRUE(h_->WaitFor([&] { return reloads > before; }, 30000));
  Node_RemoveListener(n, SOURCES_PARAM_RELOAD, count, &reloads);
  net_test::ShiftedClock::Shift(0);
}

}  // namespace
}  // namespace libviewtest
