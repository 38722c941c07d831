// The library browser: pane selections and filters combined for each pane,
// the merged album-artist and artist list, and the typed access to items,
// playlists and the state row. Pane queries and merged lists are checked
// against the query model and a merge written beside it
// (tools/fixtures/libbrowser_fixtures.py) on generated libraries.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library/text_fold.h"
#include "tests/library/manager_fixture.h"
#include "tests/library/query_words.h"

namespace {

// The braces still select the iterator constructor, as pointers do not convert to uint32_t. The
// ids are copied, so the result outlives the Array.
std::vector<uint32_t> IdsOf(const Array* a) {
  return {Array_Data<uint32_t>(a), Array_Data<uint32_t>(a) + Array_Count<uint32_t>(a)};
}

// An Array holding values; freed with the holder.
struct Held {
  Array A{};
  Held() = default;
  template <typename T>
  explicit Held(const std::vector<T>& values) {
    // An empty vector appends nothing, which leaves A zeroed like a default Held.
    if (!values.empty()) {
      EXPECT_TRUE(Array_Append(&A, values.data(), values.size() * sizeof(T), 0));
    }
  }
  // Lets a Held serve for input and output alike: whatever a library call stored in A is released
  // at the end of the scope.
  ~Held() { Array_Free(&A); }
  // A copy would share the storage and free it twice.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

struct PaneEvents {
  std::vector<int32_t> Events;
};
// data is the PaneEvents given to NewPane; the browser keeps the bare pointer, so the object has
// to outlive the pane's use.
void OnPane(void* data, int32_t event) { static_cast<PaneEvents*>(data)->Events.push_back(event); }

class LibraryBrowserTest : public LibraryManagerTest {
 protected:
  // An item with these cells (empty texts stay unset).
  struct ItemCells {
    const char16_t* File;
    const char16_t* Artist;
    const char16_t* AlbumArtist;
    const char16_t* Genre;
    std::vector<uint32_t> Keywords;
  };
  int32_t AddItem(const ItemCells& cells) {
    // File "a" becomes \Music\a.mp3. The name is the item's identity here, so each item of a test
    // needs its own.
    const std::u16string url = std::u16string(u"\\Music\\") + cells.File + u".mp3";
    const int32_t row = Library_BrowserFindOrAddItem(browser_, url.c_str(), true, -1, false, false);
    EXPECT_GT(row, 0);
    const std::pair<FourCC, const char16_t*> texts[] = {
        {FOURCC("TPE1"), cells.Artist}, {FOURCC("TPE2"), cells.AlbumArtist}, {FOURCC("TCON"), cells.Genre}};
    // The cells are written straight to the table and not through browser calls, so the library
    // lock is held until the function returns.
    LibraryLock lock(lib_);
    for (const auto& [column, text] : texts)
      if (text && *text) {
        EXPECT_EQ(Table_SetText(Table_FindColumn(lib_->Dict, column), row, text), ERR_NONE);
      }
    // KEYW stores row numbers of the keyword table, so Keywords takes what AddKeyword returned,
    // not texts.
    if (!cells.Keywords.empty()) {
      Held ids(cells.Keywords);
      EXPECT_EQ(Table_SetIdList(Table_FindColumn(lib_->Dict, FOURCC("KEYW")), row, &ids.A), ERR_NONE);
    }
    return row;
  }
  int32_t AddKeyword(const char16_t* text) { return Library_FindOrAddKeyword(lib_->Kwds, text, true); }

  // Replaces whatever filter the pane had. Held copies the pointers and not the texts, so the
  // strings have to live until the call returns; a null pointer stands for a value that is not
  // there.
  ErrorCode Select(int32_t pane, const char (&column)[5], std::vector<const char16_t*> values, bool numeric = false) {
    Held v(values);
    return Library_SetPaneSelection(browser_, pane, FourCCFromChars(column[0], column[1], column[2], column[3]),
                                    numeric, &v.A);
  }
  // The pane's own selection is left out of its query, since a pane must go on listing the values
  // it could select instead. With no tokens a null pointer is passed, not an empty Array.
  std::vector<uint32_t> Query(int32_t pane, const std::vector<uint32_t>* tokens = nullptr) {
    Held t(tokens ? *tokens : std::vector<uint32_t>{}), out;
    EXPECT_EQ(Library_QueryForPane(browser_, LIBRARY_ITEMS, pane, tokens ? &t.A : nullptr, &out.A), ERR_NONE);
    return IdsOf(&out.A);
  }
  // Asks for the filter words alone; the sort keys are an optional second answer.
  std::vector<uint32_t> Filter() {
    Held out;
    EXPECT_EQ(Library_GetBrowserFilter(browser_, &out.A, nullptr), ERR_NONE);
    return IdsOf(&out.A);
  }
  std::u16string ArtistOf(uint32_t row, FourCC column) {
    char16_t text[260];
    EXPECT_EQ(Library_GetItemText(browser_, static_cast<int32_t>(row), column, text, 260), ERR_NONE);
    return text;
  }
  // Without events the pane gets no callback, for tests that don't look at notifications.
  int32_t NewPane(PaneEvents* events = nullptr) {
    int32_t id = 0;
    EXPECT_EQ(Library_AddPane(browser_, events, events ? OnPane : nullptr, &id), ERR_NONE);
    return id;
  }
};

TEST_F(LibraryBrowserTest, SelectionsCombineForEachPane) {
  const uint32_t live = static_cast<uint32_t>(AddKeyword(u"Live"));
  const uint32_t studio = static_cast<uint32_t>(AddKeyword(u"Studio"));
  const int32_t abbaPop = AddItem({u"a", u"ABBA", u"", u"Pop", {live}});
  const int32_t abbaRock = AddItem({u"b", u"Abba", u"", u"Rock", {studio}});
  const int32_t cherPop = AddItem({u"c", u"Cher", u"ABBA", u"Pop", {studio, live}});
  const int32_t cherRock = AddItem({u"d", u"Cher", u"", u"Rock", {}});
  PaneEvents artistEvents, genreEvents, itemEvents;
  // The items pane never gets a selection, so its query shows the filters of both other panes
  // combined.
  const int32_t artist = NewPane(&artistEvents), genre = NewPane(&genreEvents), items = NewPane(&itemEvents);
  const auto all = std::vector<uint32_t>{uint32_t(abbaPop), uint32_t(abbaRock), uint32_t(cherPop), uint32_t(cherRock)};

  // The cases run in order on the same browser and build on each other: the second sets nothing
  // and reads the state left by the first, and each later selection in the artist pane replaces
  // the one before.
  const struct {
    const char* what;
    std::function<void()> set;
    int32_t pane;
    std::vector<uint32_t> want;
  } cases[] = {
      {"artist ABBA and genre Pop: the item pane has both",
       [&] {
         ASSERT_EQ(Select(artist, "TPE1", {u"ABBA"}), ERR_NONE);
         ASSERT_EQ(Select(genre, "TCON", {u"Pop"}), ERR_NONE);
       },
       items, {uint32_t(abbaPop)}},
      {"... the artist pane's own list has the genre alone", [] {}, artist, {uint32_t(abbaPop), uint32_t(cherPop)}},
      {"album artist ABBA matches album artist or artist, any case",
       [&] {
         // Without this the genre pane would still hold Pop and abbaRock would be missing from the
         // result.
         ASSERT_EQ(Library_ClearPaneFilters(browser_), ERR_NONE);
         ASSERT_EQ(Select(artist, "TPE2", {u"abba"}), ERR_NONE);
       },
       items, {uint32_t(abbaPop), uint32_t(abbaRock), uint32_t(cherPop)}},
      {"keyword live in any case", [&] { ASSERT_EQ(Select(artist, "KEYW", {u"LIVE"}), ERR_NONE); }, items,
       {uint32_t(abbaPop), uint32_t(cherPop)}},
      {"two values are either", [&] { ASSERT_EQ(Select(artist, "TCON", {u"rock", nullptr, u"pop"}), ERR_NONE); },
       items, all},
      {"no value selects nothing", [&] { ASSERT_EQ(Select(artist, "TCON", {nullptr}), ERR_NONE); }, items, {}},
      {"a number that does not parse is skipped",
       [&] { ASSERT_EQ(Select(artist, "TYER", {u"x", u"1999"}, true), ERR_NONE); }, items, {}},
      {"no values at all is no filter",
       [&] { ASSERT_EQ(Library_SetPaneSelection(browser_, artist, FOURCC("TPE1"), false, nullptr), ERR_NONE); },
       items, all},
  };
  // A null among real values is skipped, yet a list of nothing but null selects no item, whereas
  // passing no list at all removes the filter. The year case comes out empty because AddItem sets
  // no TYER, so the valid 1999 matches nothing either.
  for (const auto& c : cases) {
    c.set();
    EXPECT_EQ(Query(c.pane), c.want) << c.what;
  }

  // The combined filter in words: one pane alone, several in SAND.
  ASSERT_EQ(Select(artist, "TPE1", {u"ABBA"}), ERR_NONE);
  ASSERT_EQ(Select(genre, "KEYW", {u"Live"}), ERR_NONE);
  // Panes are joined in the order of their ids. The keyword becomes a nested selection: KEYW has
  // to hold a row whose TIT2 is "Live", so the filter names the text and not the row number.
  EXPECT_EQ(Filter(), Q({"SAND", "FLD_", "TPE1", "IS__", Str{"ABBA"}, "FLD_", "KEYW", "SELE", "FLD_", "TIT2", "IS__",
                         Str{"Live"}, "SEND"}));
  EXPECT_EQ(Query(items), std::vector<uint32_t>{uint32_t(abbaPop)});
  ASSERT_EQ(Library_ClearPaneFilters(browser_), ERR_NONE);
  // With no pane filtering, the answer is the word for everything, not an empty list.
  EXPECT_EQ(Filter(), Q({"ALL_"}));
  // A column the library doesn't know is refused when it is selected, not later when a query runs.
  EXPECT_EQ(Select(artist, "XXXX", {u"a"}), ERR_INVALID_PARAM);

  // Events: the other panes hear of a change, not of the same filter again.
  artistEvents.Events.clear();
  genreEvents.Events.clear();
  itemEvents.Events.clear();
  ASSERT_EQ(Select(genre, "TCON", {u"Pop"}), ERR_NONE);
  // The second, identical call must add no event, so each list below holds exactly one.
  ASSERT_EQ(Select(genre, "TCON", {u"Pop"}), ERR_NONE);
  EXPECT_EQ(artistEvents.Events, std::vector<int32_t>{PANE_FILTER_CHANGED});
  EXPECT_EQ(itemEvents.Events, std::vector<int32_t>{PANE_FILTER_CHANGED});
  // The pane that made the change is not told of it.
  EXPECT_TRUE(genreEvents.Events.empty());
  ASSERT_EQ(Library_ClearPaneFilters(browser_), ERR_NONE);
  // Clearing is announced even to the pane whose own filter went away, unlike a selection.
  EXPECT_EQ(genreEvents.Events, std::vector<int32_t>{PANE_FILTERS_CLEARED});

  // Pane ids: after removing pane 1 of 1..3 the next is 4.
  ASSERT_EQ(Library_RemovePane(browser_, artist), ERR_NONE);
  EXPECT_EQ(NewPane(), 4);
}

TEST_F(LibraryBrowserTest, ALongSelectionIsCutAsTheCellsAre) {
  // 300 two-byte characters: both the cell and the selection keep 255.
  const std::u16string name(300, u'\u00e9');
  // The cell is cut to 255 characters when written. If the selection kept all 300, it could never
  // equal the cell and the item would not be found.
  const int32_t item = AddItem({u"a", name.c_str(), u"", u"", {}});
  // A second item shows that the selection still filters and does not match everything.
  AddItem({u"b", u"other", u"", u"", {}});
  const int32_t pane = NewPane(), items = NewPane();
  ASSERT_EQ(Select(pane, "TPE1", {name.c_str()}), ERR_NONE);
  EXPECT_EQ(Query(items), std::vector<uint32_t>{uint32_t(item)});
}

TEST_F(LibraryBrowserTest, LimitsAndKeysComeFromEveryPane) {
  std::vector<uint32_t> rows;
  // Names run from e down to a while row numbers go up, so the order by artist is the reverse of
  // the order by row and the two can't be confused.
  for (const char16_t* name : {u"e", u"d", u"c", u"b", u"a"})
    rows.push_back(static_cast<uint32_t>(AddItem({name, name, u"", u"", {}})));
  const int32_t first = NewPane(), second = NewPane(), third = NewPane();
  const std::vector<SortKey> byArtist = {{FOURCC("TPE1"), 0}}, byTitleDown = {{FOURCC("TIT2"), SORT_DESCENDING}};
  Held k1(byArtist), k2(byTitleDown);
  // The limits are 4, 0 and 3. Zero sets no limit, so the smallest real one is 3. It belongs to
  // the pane that is queried, so a pane's own limit counts although its own selection does not.
  ASSERT_EQ(Library_SetPaneFilter(browser_, first, nullptr, &k1.A, 4), ERR_NONE);
  ASSERT_EQ(Library_SetPaneFilter(browser_, second, nullptr, &k2.A, 0), ERR_NONE);
  ASSERT_EQ(Library_SetPaneFilter(browser_, third, nullptr, nullptr, 3), ERR_NONE);
  // Ascending artist a..e first, cut to the smallest limit.
  EXPECT_EQ(Query(third), (std::vector<uint32_t>{rows[4], rows[3], rows[2]}));
  // Pane -1: the tokens alone, unsorted and unlimited.
  const std::vector<uint32_t> notA = Q({"FLD_", "TPE1", "NOT_", "IS__", Str{"a"}});
  // The four rows come in row order and exceed the limit of 3, which shows that neither the keys
  // nor the limits of the panes were applied.
  EXPECT_EQ(Query(-1, &notA), (std::vector<uint32_t>{rows[0], rows[1], rows[2], rows[3]}));
  Held keys;
  ASSERT_EQ(Library_GetBrowserFilter(browser_, nullptr, &keys.A), ERR_NONE);
  // One key from each of the first two panes; the third has none to add.
  ASSERT_EQ(Array_Count<SortKey>(&keys.A), 2u);
  // Keys follow pane order, so the title only decides between items with the same artist.
  EXPECT_EQ(Array_Data<SortKey>(&keys.A)[1].Column, FOURCC("TIT2"));
}

TEST_F(LibraryBrowserTest, ColumnValuesMergeArtistsInTheFold) {
  // This item and the next differ only in the case of the artist, and the one after has the same
  // name as album artist. All three have to merge into one entry.
  const int32_t a = AddItem({u"a", u"ABBA", u"", u"", {}});
  AddItem({u"b", u"abba", u"", u"", {}});
  const int32_t c = AddItem({u"c", u"Cher", u"Abba", u"", {}});
  const int32_t d = AddItem({u"d", u"Zoe", u"Beatles", u"", {}});
  const int32_t pane = NewPane();
  Held out;
  // Starts at -1, so a call that leaves it unwritten is noticed.
  int32_t tagged = -1;
  ASSERT_EQ(Library_GetColumnValues(browser_, pane, &out.A, &tagged, FOURCC("TPE2"), false), ERR_NONE);
  EXPECT_EQ(tagged, 1);
  ASSERT_EQ(sizeof(ColumnValueEntry), 8u);
  std::vector<std::pair<uint32_t, uint8_t>> got;
  for (size_t i = 0; i < Array_Count<ColumnValueEntry>(&out.A); ++i)
    got.emplace_back(Array_Data<ColumnValueEntry>(&out.A)[i].Item, Array_Data<ColumnValueEntry>(&out.A)[i].Tag);
  // The items without album artist give the empty name first; ABBA once, as
  // an artist.
  ASSERT_EQ(got.size(), 5u);
  // ABBA is an artist of two items and the album artist of a third. The entry keeps the first item
  // with that artist and the artist tag, not the item that has it as album artist.
  EXPECT_EQ(got[1], (std::pair<uint32_t, uint8_t>{uint32_t(a), COLUMN_VALUE_ARTIST}));
  // Beatles exists as album artist only, so it keeps that tag. Its item appears again below under
  // its artist, Zoe.
  EXPECT_EQ(got[2], (std::pair<uint32_t, uint8_t>{uint32_t(d), COLUMN_VALUE_ALBUM_ARTIST}));
  EXPECT_EQ(got[3], (std::pair<uint32_t, uint8_t>{uint32_t(c), COLUMN_VALUE_ARTIST}));
  EXPECT_EQ(got[4], (std::pair<uint32_t, uint8_t>{uint32_t(d), COLUMN_VALUE_ARTIST}));
  // Without the tagged answer: plain distinct album artists.
  ASSERT_EQ(Library_GetColumnValues(browser_, pane, &out.A, nullptr, FOURCC("TPE2"), true), ERR_NONE);
  // The empty name, Abba and Beatles. The entries are now plain 4-byte ids and replace the earlier
  // contents of the Array; three 8-byte entries would have read as six ids.
  EXPECT_EQ(IdsOf(&out.A).size(), 3u);
}

TEST_F(LibraryBrowserTest, ItemsAndTheStateRow) {
  const int32_t item = AddItem({u"a", u"A", u"", u"", {}});
  const int32_t other = AddItem({u"b", u"B", u"", u"", {}});
  EXPECT_EQ(Library_IsItem(browser_, item), 1);
  char16_t path[260];
  ASSERT_EQ(Library_GetItemPath(browser_, item, path, 260), ERR_NONE);
  EXPECT_EQ(std::u16string(path), u"\\Music\\a.mp3");
  EXPECT_EQ(Library_SetItemInt(browser_, item, FOURCC("RSUM"), 2), ERR_NONE);
  int32_t value = 0;
  ASSERT_EQ(Library_GetItemInt(browser_, item, FOURCC("RSUM"), &value), ERR_NONE);
  EXPECT_EQ(value, 2);
  // The row number is used again below on purpose, to show what each call does with an item that
  // is gone.
  ASSERT_EQ(Library_DeleteItem(browser_, item), ERR_NONE);
  EXPECT_EQ(Library_IsItem(browser_, item), 0);
  // A row number far beyond the table is answered with 0 and not treated as an error.
  EXPECT_EQ(Library_IsItem(browser_, 1 << 20), 0);
  EXPECT_EQ(Library_IsItem(nullptr, other), 0);
  ASSERT_EQ(Library_GetItemInt(browser_, item, FOURCC("RSUM"), &value), ERR_NONE);
  // Reading a deleted item succeeds and yields 0. The variable held 2 before the call, so the zero
  // was really written.
  EXPECT_EQ(value, 0);
  EXPECT_NE(Library_SetItemInt(browser_, item, FOURCC("RSUM"), 3), ERR_NONE);  // a freed slot keeps nothing

  // Now playing: stream -1 and index 255 read back as given.
  const struct {
    // -1 and 255 sit at the edges of what the state row has to tell apart: a stream that is not
    // chosen, and an index with every bit of one byte set.
    int32_t index, audio, video, subtitle, num, den;
  } states[] = {{3, -1, 0, -1, 2, 5}, {255, 2, -1, 7, 0, 0}};
  for (const auto& s : states) {
    ASSERT_EQ(Library_SetNowPlaying(browser_, s.index, s.audio, s.video, s.subtitle, s.num, s.den), ERR_NONE);
    int32_t got[6] = {};
    ASSERT_EQ(Library_GetNowPlaying(browser_, &got[0], &got[1], &got[2], &got[3], &got[4], &got[5]), ERR_NONE);
    EXPECT_EQ(std::vector<int32_t>(got, got + 6),
              (std::vector<int32_t>{s.index, s.audio, s.video, s.subtitle, s.num, s.den}));
  }
  // The state list is set and read back as item row numbers, in the same form as a playlist's
  // items.
  Held list(std::vector<uint32_t>{uint32_t(other)}), back;
  ASSERT_EQ(Library_SetStateList(browser_, FOURCC("ITEM"), &list.A), ERR_NONE);
  ASSERT_EQ(Library_GetStateList(browser_, FOURCC("ITEM"), &back.A), ERR_NONE);
  EXPECT_EQ(IdsOf(&back.A), std::vector<uint32_t>{uint32_t(other)});
}

TEST_F(LibraryBrowserTest, PlaylistCommitsTellTheOtherPanes) {
  const int32_t item = AddItem({u"a", u"A", u"", u"", {}});
  PaneEvents mine, theirs;
  const int32_t pane = NewPane(&mine);
  NewPane(&theirs);
  // The row stays pending until Library_CommitPlaylist, so its contents can be set in several
  // steps.
  const int32_t row = Library_NewPlaylist(browser_);
  ASSERT_GT(row, 0);
  Held ids(std::vector<uint32_t>{uint32_t(item)});
  // A new list is filled while pending.
  ASSERT_EQ(Library_SetPlaylistItems(browser_, FOURCC("ITEM"), row, &ids.A), ERR_NONE);
  ASSERT_EQ(Library_SetPlaylistText(browser_, row, FOURCC("TIT2"), u"Mix"), ERR_NONE);
  // The pane passed here is the one making the change, so it is left out of the notification.
  ASSERT_EQ(Library_CommitPlaylist(browser_, pane, row), ERR_NONE);
  EXPECT_TRUE(mine.Events.empty());
  // Exactly one event: filling and naming the pending list told nobody, and only the commit did.
  EXPECT_EQ(theirs.Events, std::vector<int32_t>{PANE_LIBRARY_CHANGED});
  Held back;
  ASSERT_EQ(Library_GetPlaylistItems(browser_, row, FOURCC("ITEM"), &back.A), ERR_NONE);
  EXPECT_EQ(IdsOf(&back.A), std::vector<uint32_t>{uint32_t(item)});
  // A second list of the same name fails its commit and is freed.
  const int32_t twin = Library_NewPlaylist(browser_);
  ASSERT_EQ(Library_SetPlaylistText(browser_, twin, FOURCC("TIT2"), u"Mix"), ERR_NONE);
  EXPECT_EQ(Library_CommitPlaylist(browser_, pane, twin), ERR_DUPLICATE_KEY);
  EXPECT_NE(Library_SetPlaylistText(browser_, twin, FOURCC("TIT2"), u"Other"), ERR_NONE);  // freed
  // With true, the delete takes the playlist's items out of the library too, as the next check
  // shows.
  ASSERT_EQ(Library_DeletePlaylist(browser_, row, true), ERR_NONE);
  EXPECT_EQ(Library_IsItem(browser_, item), 0);
}

// --- against the model -----------------------------------------------------------------------------

std::string Field(const std::string& line, const std::string& key) {
  // A plain text search, enough for the flat lines of the case file. It relies on exactly one
  // space after the colon and handles neither escaped quotes nor nested lists.
  const std::string tag = "\"" + key + "\": ";
  const size_t at = line.find(tag);
  // A missing key gives an empty text, the same as no value.
  if (at == std::string::npos) return "";
  const size_t start = at + tag.size();
  size_t end;
  // Lists keep their brackets and strings their quotes, while a bare value stops before the next
  // comma or brace: "pane": 2, gives 2.
  if (line[start] == '[') end = line.find(']', start) + 1;
  else if (line[start] == '"') end = line.find('"', start + 1) + 1;
  else end = line.find_first_of(",}", start);
  return line.substr(start, end - start);
}
// Drops the first and last character without looking at them, so it is meant for string fields; a
// missing field passes through as empty.
std::string Unquote(const std::string& s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : s; }

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, at);) parts.push_back(part);
  // std::getline gives no part after a final separator, so it is added here: "a," yields "a" and
  // an empty text. An empty input yields no parts at all.
  if (!text.empty() && text.back() == at) parts.emplace_back();
  return parts;
}

std::u16string FromUtf8Hex(const std::string& hex) {
  std::string bytes;
  // Two digits make one byte, so "c3a9" becomes the two bytes of one accented letter. An odd last
  // digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  // UTF-8 needs at least one byte for each UTF-16 unit, so this is room enough; the text is cut to
  // the n units written at the end.
  std::u16string out(bytes.size() + 1, u'\0');
  size_t at = 0, n = 0;
  char16_t units[2];
  // The decoder moves at forward and returns how many units it wrote, up to two for a surrogate
  // pair; 0 ends the loop.
  while (const size_t k = TextFold_Next(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &at, units))
    for (size_t i = 0; i < k; ++i) out[n++] = units[i];
  out.resize(n);
  return out;
}

TEST_F(LibraryBrowserTest, PanesAgreeWithTheModel) {
  const std::string dir = testsupport::DataDir() + "/library/browser/";
  std::ifstream cases(dir + "cases.jsonl");
  ASSERT_TRUE(cases) << "tests/data/library/browser is missing";
  std::string loaded;
  size_t queries = 0, merges = 0;
  for (std::string line; std::getline(cases, line);) {
    const std::string db = Unquote(Field(line, "db"));
    // Cases for the same library stand together in the file, so the manager restarts only when the
    // name changes.
    if (db != loaded) {
      Restart(testsupport::ReadFile(dir + db));
      loaded = db;
    }
    // The panes, as the set-up gives them.
    std::vector<int32_t> panes;
    // Panes are separated by '|' and their words by spaces. "sel" is followed by a column, a
    // numeric flag and the values; otherwise the second word is a limit and the rest are sort
    // keys.
    for (const std::string& pane : Split(Unquote(Field(line, "setup")), '|')) {
      const int32_t id = NewPane();
      panes.push_back(id);
      const std::vector<std::string> words = Split(pane, ' ');
      if (words[0] == "sel") {
        std::vector<std::u16string> texts;
        // A lone "-" means no values. Each real value has one lead character before its hex
        // digits, which is dropped, so that an empty text can still be written as a part.
        if (words[3] != "-")
          for (const std::string& v : Split(words[3], ',')) texts.push_back(FromUtf8Hex(v.substr(1)));
        // The pointers are taken only once texts is complete, because growing the vector moves the
        // strings and would leave earlier pointers dangling.
        std::vector<const char16_t*> values;
        for (const std::u16string& t : texts) values.push_back(t.c_str());
        Held v(values);
        ASSERT_EQ(Library_SetPaneSelection(browser_, id, FourCCFromChars(words[1][0], words[1][1], words[1][2], words[1][3]),
                                           words[2] == "1", &v.A),
                  ERR_NONE);
      } else {
        std::vector<SortKey> keys;
        // A key is four letters, one separator and its flags as a number, which start at position
        // 5.
        for (size_t i = 2; i < words.size(); ++i)
          keys.push_back({FourCCFromChars(words[i][0], words[i][1], words[i][2], words[i][3]),
                          static_cast<uint32_t>(std::stoul(words[i].substr(5)))});
        Held k(keys);
        ASSERT_EQ(Library_SetPaneFilter(browser_, id, nullptr, &k.A, static_cast<uint32_t>(std::stoul(words[1]))),
                  ERR_NONE);
      }
    }
    // The case gives a position in this set-up, not a pane id; ids go on counting after panes are
    // removed.
    const int32_t asked = panes[std::stoul(Field(line, "pane"))];
    std::string got;
    if (Unquote(Field(line, "kind")) == "query") {
      // Builds the list in the same form as the case file, so the comparison covers the order of
      // the ids as well as the set.
      for (const uint32_t id : Query(asked)) got += (got.empty() ? "" : ", ") + std::to_string(id);
      EXPECT_EQ("[" + got + "]", Field(line, "ids")) << line;
      ++queries;
    } else {
      Held out;
      int32_t tagged = 0;
      ASSERT_EQ(Library_GetColumnValues(browser_, asked, &out.A, &tagged, FOURCC("TPE2"),
                                        Field(line, "descending") == "true"),
                ERR_NONE);
      for (size_t i = 0; i < Array_Count<ColumnValueEntry>(&out.A); ++i) {
        const ColumnValueEntry& e = Array_Data<ColumnValueEntry>(&out.A)[i];
        // Each entry is written as item:tag, so a right name credited to the wrong item or with
        // the wrong tag fails too.
        got += (got.empty() ? "" : " ") + std::to_string(e.Item) + ":" + std::to_string(e.Tag);
      }
      EXPECT_EQ(got, Unquote(Field(line, "flat"))) << line;
      ++merges;
    }
    // The library is kept for the next case, so panes left behind would add their filters and
    // limits to it.
    for (const int32_t id : panes) ASSERT_EQ(Library_RemovePane(browser_, id), ERR_NONE);
  }
  // Guards against a short or empty case file, with which the loop would pass after comparing next
  // to nothing.
  EXPECT_GE(queries, 100u);
  EXPECT_GE(merges, 20u);
}

}  // namespace
