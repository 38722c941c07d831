// Item import and tag update over the program's classes: the rows that
// URLs become, lookups (local paths exact, URLs ignoring case), playlists
// imported twice, a scripted list reader with keywords, list-level values
// and a feed, and an item filled from a stand-in source's tags and stream
// facts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/graph/format_manager.h"
#include "engine/readers/playlist_format.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "framework/text/wcs.h"
#include "library/library_manager.h"
#include "library/media_info.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

// Reads exactly four characters, so name must have at least that many. It serves column names
// passed as strings at run time, where the constants use FOURCC.
FourCC Id(const char* name) { return FourCCFromChars(name[0], name[1], name[2], name[3]); }

// --- a scripted playlist reader ------------------------------------------------------------

struct ScriptEntry {
  std::u16string Url, Title;
  Tick Length;
  // A vector of pairs keeps the order and allows the same tag twice, as the two KEYW values of one
  // entry need.
  std::vector<std::pair<FourCC, std::u16string>> Tags;
};
struct Script {
  bool Feed = false;
  std::vector<std::pair<FourCC, std::u16string>> ListTags;
  std::vector<ScriptEntry> Entries;
};
// The reader's callbacks receive only the PlaylistFormat, so the script reaches them through this
// global. A test fills it before calling Import.
Script g_Script;
constexpr FourCC kScriptedList = FOURCC("TPLS");

ErrorCode ScriptOpen(PlaylistFormat* list) {
  list->IsFeed = g_Script.Feed;
  return ERR_NONE;
}

ErrorCode ScriptRead(PlaylistFormat* list, char16_t* url, size_t urlSize, char16_t* title, size_t titleSize,
                     Tick* length) {
  // Word is the cursor and is raised before use, so it has to start at -1 for the first call to
  // give entry 0. With two entries the calls see 0, 1 and then 2, which ends the list.
  const auto n = static_cast<size_t>(++list->Word);
  // List-level tags carry the index -1 and go out once, on the first call. This comes before the
  // end check, so even a script without entries reports them.
  if (n == 0)
    for (const auto& [tag, text] : g_Script.ListTags) Playlist_ReportTag(list, tag, -1, text.c_str());
  if (n >= g_Script.Entries.size()) return ERR_END_OF_FILE;
  const ScriptEntry& e = g_Script.Entries[n];
  // The entry's tags are reported under its own index before its URL is returned, so the importer
  // has to hold them until the entry arrives.
  for (const auto& [tag, text] : e.Tags) Playlist_ReportTag(list, tag, static_cast<int32_t>(n), text.c_str());
  Wcs_Copy(url, urlSize, e.Url.c_str());
  // The caller may pass null for the title or the length; the URL buffer is required.
  if (title) Wcs_Copy(title, titleSize, e.Title.c_str());
  if (length) *length = e.Length;
  return ERR_NONE;
}

const MetaEntry kScriptedListClass[] = {
    MetaClass(kScriptedList),
    MetaSize<PlaylistFormat>(),
    META_PLAYLIST_MEMBER(ReadEntry, ScriptRead),
    META_PLAYLIST_MEMBER(Open, ScriptOpen),
    MetaEnd(PLAYLIST_FORMAT_CLASS),
};

// --- a stand-in source of tags (the player's part) ------------------------------------------

constexpr FourCC kFakeSource = FOURCC("TSRC");
std::u16string g_SourceUrl;
// Keyed by tag and number: 0 holds the values of the whole source, 1 and up those of its streams.
std::map<std::pair<FourCC, int32_t>, std::u16string> g_SourceTags;

// Answers the URL for id 0x201 and refuses other ids. The size is in bytes here, so it is divided
// by the unit size for Wcs_Copy, which counts characters.
ErrorCode SourceGet(Node*, uint32_t id, void* out, size_t size) {
  if (id != 0x201) return ERR_INVALID_PARAM;
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), g_SourceUrl.c_str());
  return ERR_NONE;
}

// Unlike SourceGet, size already counts characters. A negative number is read as 0, so a request
// with -1 finds the source's own value. For a missing tag the answer is 0 and out is left
// untouched.
int SourceReadTag(Node*, FourCC tag, int32_t number, char16_t* out, size_t size) {
  if (number < 0) number = 0;
  auto it = g_SourceTags.find({tag, number});
  if (it == g_SourceTags.end()) return 0;
  Wcs_Copy(out, size, it->second.c_str());
  return 1;
}

const MetaEntry kFakeSourceClass[] = {
    MetaClass(kFakeSource),
    MetaVmtSize<FormatManagerVmt>(),
    META_METHOD(NodeVmt, Get, SourceGet),
    META_METHOD(FormatManagerVmt, ReadTag, SourceReadTag),
    MetaEnd(FORMAT_MANAGER_CLASS),
};

// Adds the two test classes to the program's own, so that Import can name kScriptedList and
// Node_Create can make a kFakeSource.
void Register(Context* ctx) {
  App_RegisterBuiltInClasses(ctx);
  Class_Register(ctx, kScriptedListClass, nullptr);
  Class_Register(ctx, kFakeSourceClass, nullptr);
}

class LibraryImportTest : public testing::Test {
 protected:
  // A failed ASSERT ends SetUp and gtest then skips the test body, so the tests use manager_, lib_
  // and dict_ without checking them again.
  void SetUp() override {
    testsupport::PlayerHarness::Options options;
    options.Registrar = Register;
    h_ = std::make_unique<testsupport::PlayerHarness>(options);
    ASSERT_TRUE(h_->ok());
    Platform_Of(h_->ctx())->Database = 1;
    manager_ = Library_FindManager(h_->ctx());
    ASSERT_NE(manager_, nullptr);
    LibraryBrowser* browser = Library_GetBrowser(manager_, LIBRARY_PLAYER_KEY);
    ASSERT_NE(browser, nullptr);
    lib_ = browser->LibraryNode;
    dict_ = lib_->Dict;
    // The globals outlive each fixture; without this reset a script or tags from one test would
    // show up in the next.
    g_Script = Script{};
    g_SourceTags.clear();
  }
  void TearDown() override { h_.reset(); }

  // The text is cut to MAXPATH units. The row is cast to unsigned, so a -1 from a failed Find
  // would become 0xFFFFFFFF; check the row first where it may be missing.
  std::u16string Text(Table* t, int32_t row, const char* column) {
    char16_t text[MAXPATH];
    Table_GetText(Table_FindColumn(t, Id(column)), static_cast<uint32_t>(row), text, MAXPATH);
    return text;
  }
  uint32_t Int(Table* t, int32_t row, const char* column) {
    return Table_GetInt(Table_FindColumn(t, Id(column)), static_cast<uint32_t>(row));
  }
  // The same call as Add but with adding switched off, so a missing item gives -1 and the table
  // stays as it was. A strt of -1 stands for no entry index.
  int32_t Find(const std::u16string& url, int32_t strt = -1) {
    return Library_FindOrAddItem(dict_, url.c_str(), false, false, strt, false, false);
  }
  // Returns the existing row when the item is already there, and -1 when the URL is refused.
  int32_t Add(const std::u16string& url, int32_t strt = -1) {
    return Library_FindOrAddItem(dict_, url.c_str(), true, false, strt, false, false);
  }
  // Rows count from 1, and Capacity also covers rows that are not live, hence the check on each.
  std::vector<uint32_t> Lists() {
    std::vector<uint32_t> rows;
    for (uint32_t row = 1; row < lib_->Plst->Capacity; ++row)
      if (Table_IsLive(lib_->Plst, row)) rows.push_back(row);
    return rows;
  }
  // Copies the ids into a vector so that the Array can be freed here and callers can compare whole
  // lists, order included.
  std::vector<uint32_t> Ids(Table* t, uint32_t row, const char* column) {
    Array ids{};
    EXPECT_EQ(Table_GetIdList(Table_FindColumn(t, Id(column)), row, &ids), ERR_NONE);
    std::vector<uint32_t> out(Array_Data<uint32_t>(&ids), Array_Data<uint32_t>(&ids) + Array_Count<uint32_t>(&ids));
    Array_Free(&ids);
    return out;
  }
  // Imports the list at url through one class; the scripted reader reads
  // an empty memory stream in place of the file.
  int32_t Import(const std::u16string& url, FourCC cls, int32_t refresh = 0) {
    Array classes{};
    EXPECT_TRUE(Array_Append(&classes, &cls, sizeof(cls), 16));
    Stream* s = cls == kScriptedList ? reinterpret_cast<Stream*>(Node_Create(h_->ctx(), FOURCC("MEMS")))
                                     : Stream_Open(h_->ctx(), url.c_str(), SFLAG_READ | SFLAG_SILENT);
    EXPECT_NE(s, nullptr);
    // A stream that failed to open gives -1 without an import. The stream and the class array stay
    // this method's own, and both are released after the call.
    const int32_t row = s ? Library_ImportPlaylist(manager_, &classes, s, url.c_str(), nullptr, 0, refresh) : -1;
    Stream_Close(s);
    Array_Free(&classes);
    return row;
  }

  // Owns the program under test. The three pointers below lead into it and are dead once TearDown
  // resets it.
  std::unique_ptr<testsupport::PlayerHarness> h_;
  LibraryManager* manager_ = nullptr;
  MediaLibrary* lib_ = nullptr;
  Table* dict_ = nullptr;
};

TEST_F(LibraryImportTest, UrlsBecomeItemsByFolderNameAndExtension) {
  struct Case {
    const char16_t* Url;
    const char16_t *Path, *File, *Ext, *Title;
    // Expected flags follow from the URL alone, as none of these files is created: mp4 counts as
    // both audio and video, and a name without extension as neither.
    uint32_t Audio, Video, Image, Network;
  };
  // In the second case the doubled separator collapses and old\.. cancels out, which leaves
  // \Clips\. In the third the extension is matched whatever its case, yet FEXT keeps MKA as
  // written.
  const Case cases[] = {
      {u"\\Storage Card\\Music\\a.mp3", u"\\Storage Card\\Music\\", u"a", u"mp3", u"a.mp3", 1, 0, 0, 0},
      {u"\\Clips\\\\old\\..\\b.mp4", u"\\Clips\\", u"b", u"mp4", u"b.mp4", 1, 1, 0, 0},
      {u"\\Clips\\c.MKA", u"\\Clips\\", u"c", u"MKA", u"c.MKA", 1, 0, 0, 0},
      {u"\\Notes\\readme", u"\\Notes\\", u"readme", u"", u"readme", 0, 0, 0, 0},
      {u"http://Host.example/Path/d.mp3", u"http://Host.example/Path/", u"d", u"mp3", u"d.mp3", 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    // Narrows each UTF-16 unit to a char, which is enough because the case URLs are plain ASCII.
    SCOPED_TRACE(std::string(c.Url, c.Url + Wcs_Len(c.Url)));
    const int32_t row = Add(c.Url);
    ASSERT_GT(row, 0);
    EXPECT_EQ(Text(dict_, row, "PATH"), c.Path);
    EXPECT_EQ(Text(dict_, row, "FILE"), c.File);
    EXPECT_EQ(Text(dict_, row, "FEXT"), c.Ext);
    EXPECT_EQ(Text(dict_, row, "TIT2"), c.Title);
    EXPECT_EQ(Int(dict_, row, "SCUT"), 1u);
    EXPECT_EQ(Int(dict_, row, "SAUD"), c.Audio);
    EXPECT_EQ(Int(dict_, row, "SVID"), c.Video);
    EXPECT_EQ(Int(dict_, row, "SIMG"), c.Image);
    EXPECT_EQ(Int(dict_, row, "NETS"), c.Network);
    EXPECT_NE(Int(dict_, row, "DTAD"), 0u);
    EXPECT_EQ(Add(c.Url), row);  // found again, not added twice
  }
  // Local paths compare exactly (Linux names differ by case); URLs ignore it.
  EXPECT_EQ(Find(u"\\STORAGE CARD\\Music\\a.mp3"), -1);
  const int32_t upper = Add(u"\\Storage Card\\Music\\A.mp3");
  EXPECT_GT(upper, 0);
  EXPECT_NE(upper, Find(u"\\Storage Card\\Music\\a.mp3"));
  EXPECT_EQ(Find(u"HTTP://host.example/path/D.MP3"), Find(u"http://Host.example/Path/d.mp3"));
  // An entry index makes another item of the same file.
  const int32_t part = Add(u"\\Storage Card\\Music\\a.mp3", 2);
  EXPECT_NE(part, Find(u"\\Storage Card\\Music\\a.mp3"));
  EXPECT_EQ(Find(u"\\Storage Card\\Music\\a.mp3", 2), part);
  // Nothing for an empty url, nor for a path beyond the 260-unit buffers.
  EXPECT_EQ(Add(u""), -1);
  // 1 + 300 + 4 = 305 units. The path is refused whole, not cut to fit.
  EXPECT_EQ(Add(u"\\" + std::u16string(300, u'x') + u".mp3"), -1);
  char16_t path[MAXPATH];
  // Joining folder, name and an empty extension must not leave a trailing dot.
  Library_BuildItemPath(dict_, Find(u"\\Notes\\readme"), path, MAXPATH);
  EXPECT_EQ(std::u16string(path), u"\\Notes\\readme");
}

TEST_F(LibraryImportTest, AnM3uImportedTwiceIsOneListAndNotAnItem) {
  const std::string folder = testsupport::TempPath("lists");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(testsupport::DataDir() + "/mpeg-audio/file/xing.mp3", folder + "/x.mp3");
  std::ofstream(folder + "/mix.m3u") << "#EXTM3U\n#EXTINF:3,Named Song\nx.mp3\nhttp://radio.example/live.mp3\n";
  const std::u16string list = testsupport::ProgramPath(folder + "/mix.m3u");
  ASSERT_GT(Add(list), 0);  // the list file as the walk adds it
  const int32_t first = Import(list, FOURCC("M3U_"));
  ASSERT_GT(first, 0);
  // Importing the list removes the item row that was added for the list file above.
  EXPECT_EQ(Find(list), -1);
  const int32_t song = Find(testsupport::ProgramPath(folder + "/x.mp3"));
  const int32_t radio = Find(u"http://radio.example/live.mp3");
  ASSERT_GT(song, 0);
  ASSERT_GT(radio, 0);
  // The ids keep the order of the file, and the relative entry x.mp3 is found under the list's own
  // folder.
  EXPECT_EQ(Ids(lib_->Plst, first, "ITEM"), (std::vector<uint32_t>{uint32_t(song), uint32_t(radio)}));
  // This list gives no title of its own, so its row takes the file name without the extension.
  EXPECT_EQ(Text(lib_->Plst, first, "TIT2"), u"mix");
  EXPECT_EQ(Text(dict_, song, "TIT2"), u"Named Song");
  // Durations count 16384 ticks a second, so the 3 seconds of the EXTINF line become 49152.
  EXPECT_EQ(Int(dict_, song, "DURA"), 3u * 16384);
  // The local entry went to the reader at once; the remote one waits.
  EXPECT_TRUE(Library_GetBusy(manager_));
  EXPECT_EQ(Int(dict_, radio, "SCUT"), 1u);
  // The second import comes while the reader is still busy with the first one's entry, and it must
  // return the same row.
  EXPECT_EQ(Import(list, FOURCC("M3U_")), first);
  EXPECT_EQ(Lists().size(), 1u);
  // The reader's results: the entry's own tags and streams.
  int steps = 0;
  while (Library_ScanStep(manager_) && steps < 5000) ++steps;
  EXPECT_FALSE(Library_GetBusy(manager_));
  EXPECT_EQ(Int(dict_, song, "SAUD"), 1u);
  EXPECT_EQ(Int(dict_, song, "SCUT"), 0u);
}

TEST_F(LibraryImportTest, ScriptedListsCarryKeywordsListValuesAndFeeds) {
  g_Script.ListTags = {{Id("TIT2"), u"Favourites"}, {Id("TTRK"), u"7"}};
  // The second entry tests three things at once: a relative URL resolved against \Music\, LIVE
  // matching the earlier Live, and STRT 2 making it an item with an entry index, which is why it
  // is looked up with 2 below.
  g_Script.Entries = {
      {u"\\Music\\one.mp3", u"One", 0, {{Id("KEYW"), u"Live"}, {Id("KEYW"), u"Rare"}, {Id("TPE1"), u"Band"},
                                      {Id("TRCK"), u"4/9"}, {Id("STPT"), u"12"}}},
      {u"two.mp3", u"", 0, {{Id("KEYW"), u"LIVE"}, {Id("STRT"), u"2"}}},
  };
  const int32_t list = Import(u"\\Music\\fav.lst", kScriptedList);
  ASSERT_GT(list, 0);
  EXPECT_EQ(Text(lib_->Plst, list, "TIT2"), u"Favourites");
  const int32_t one = Find(u"\\Music\\one.mp3"), two = Find(u"\\Music\\two.mp3", 2);
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  EXPECT_EQ(Text(dict_, one, "TIT2"), u"One");
  EXPECT_EQ(Text(dict_, one, "TPE1"), u"Band");
  // Only the number before the slash is kept: "4/9" gives 4.
  EXPECT_EQ(Int(dict_, one, "TRCK"), 4u);
  EXPECT_EQ(Int(dict_, one, "STPT"), 12u);
  // Neither entry has a TTRK tag; the 7 comes from the list's tags and goes to the items of both
  // entries.
  EXPECT_EQ(Int(dict_, one, "TTRK"), 7u);
  EXPECT_EQ(Int(dict_, two, "TTRK"), 7u);
  // Keywords: two rows, the same text in another case reusing the first.
  const std::vector<uint32_t> keywords = Ids(dict_, one, "KEYW");
  ASSERT_EQ(keywords.size(), 2u);
  EXPECT_EQ(Ids(dict_, two, "KEYW"), std::vector<uint32_t>{keywords[0]});
  // With false as the last argument the call only looks up: "rare" finds the row made for "Rare",
  // and an unknown word gives -1 and adds nothing.
  EXPECT_EQ(Library_FindOrAddKeyword(lib_->Kwds, u"rare", false), static_cast<int32_t>(keywords[1]));
  EXPECT_EQ(Library_FindOrAddKeyword(lib_->Kwds, u"Unknown", false), -1);

  // A feed with a refresh interval: its items name it and are never read.
  g_Script = Script{};
  g_Script.Feed = true;
  g_Script.Entries = {{u"http://pod.example/ep1.mp3", u"Episode", 0, {}}, {u"ep2.mp3", u"", 0, {}}};
  const int32_t feed = Import(u"\\Feeds\\feed.rss", kScriptedList, 60);
  ASSERT_GT(feed, 0);
  EXPECT_EQ(Int(lib_->Plst, feed, "RFSH"), 60u);
  const int32_t episode = Find(u"\\Feeds\\ep2.mp3");
  // MSRC holds the feed's own URL, for the entry given by a relative name as well as for the
  // absolute one.
  EXPECT_EQ(Text(dict_, episode, "MSRC"), u"\\Feeds\\feed.rss");
  EXPECT_EQ(Text(dict_, Find(u"http://pod.example/ep1.mp3"), "MSRC"), u"\\Feeds\\feed.rss");
  int steps = 0;
  while (Library_ScanStep(manager_) && steps < 1000) ++steps;
  // The scan comes to rest although the feed's items are still marked in SCUT, so that mark alone
  // does not mean work is pending.
  EXPECT_FALSE(Library_GetBusy(manager_));
  EXPECT_EQ(Int(dict_, episode, "SCUT"), 1u);  // passed over by the scanner
}

TEST_F(LibraryImportTest, AnItemTakesTheSourcesTagsAndStreamKinds) {
  Node* source = Node_Create(h_->ctx(), kFakeSource);
  ASSERT_NE(source, nullptr);
  g_SourceUrl = u"\\Video\\still.mkv";
  // The update finds its row through the URL the source reports, so the item is added under that
  // same URL first.
  const int32_t row = Add(g_SourceUrl);
  // TPE2 and DURA are filled beforehand, and the source has neither. The update must clear the
  // text but keep the duration, 327680 ticks or 20 seconds.
  ASSERT_EQ(Table_SetText(Table_FindColumn(dict_, Id("TPE2")), static_cast<uint32_t>(row), u"old"), ERR_NONE);
  ASSERT_EQ(Table_SetInt(Table_FindColumn(dict_, Id("DURA")), static_cast<uint32_t>(row), 327680), ERR_NONE);
  // A title longer than the 260-unit buffer whose cut falls inside a
  // surrogate pair ends before the pair.
  g_SourceTags[{Id("TIT2"), 0}] = std::u16string(258, u'x') + u"\U0001F600";
  g_SourceTags[{Id("TEXT"), 0}] = u"Lyricist";
  g_SourceTags[{Id("TRDA"), 0}] = u"1999-05-01";
  g_SourceTags[{Id("TRCK"), 0}] = u"5/10";
  // The stream count stands under number 0, while the facts of each stream stand under its own
  // number, from 1.
  g_SourceTags[{MEDIA_TAG_STREAMS, 0}] = u"2";
  // The player numbers stream i as i + 1: a still picture and audio.
  g_SourceTags[{MEDIA_TAG_KIND, 1}] = u"1";
  g_SourceTags[{MEDIA_TAG_STILL, 1}] = u"1";
  g_SourceTags[{MEDIA_TAG_KIND, 2}] = u"2";
  ASSERT_EQ(Library_UpdateItemInfo(manager_, source, false), ERR_NONE);
  // The title has 258 + 2 = 260 units, and a 260-unit buffer holds 259 besides the terminator.
  // Cutting there would leave half a pair, so 258 remain.
  EXPECT_EQ(Text(dict_, row, "TIT2"), std::u16string(258, u'x'));
  // The source's TEXT tag is what fills the TCOM column.
  EXPECT_EQ(Text(dict_, row, "TCOM"), u"Lyricist");
  // The year is taken from the front of the date: "1999-05-01" gives 1999.
  EXPECT_EQ(Int(dict_, row, "TYER"), 1999u);
  EXPECT_EQ(Int(dict_, row, "TRCK"), 5u);
  EXPECT_EQ(Text(dict_, row, "TPE2"), u"");  // absent: cleared
  EXPECT_EQ(Int(dict_, row, "DURA"), 327680u);  // unknown to the source: the scan's stays
  EXPECT_EQ(Int(dict_, row, "SCUT"), 0u);
  // The still mark turns the first stream into a picture: SIMG is set and SVID stays 0, whatever
  // the mkv extension suggested when the item was added.
  EXPECT_EQ(Int(dict_, row, "SIMG"), 1u);
  EXPECT_EQ(Int(dict_, row, "SVID"), 0u);
  EXPECT_EQ(Int(dict_, row, "SAUD"), 1u);
  // Without a title tag the file's name; a known duration replaces the
  // scan's, a zero one does not.
  g_SourceTags.erase({Id("TIT2"), 0});
  // The passes depend on their order: "16384" first replaces 327680, then "0" must leave that
  // 16384 in place.
  for (const auto& [tag, kept] : {std::pair{u"16384", 16384u}, std::pair{u"0", 16384u}}) {
    g_SourceTags[{Id("DURA"), 0}] = tag;
    ASSERT_EQ(Library_UpdateItemInfo(manager_, source, false), ERR_NONE);
    EXPECT_EQ(Int(dict_, row, "DURA"), kept);
  }
  EXPECT_EQ(Text(dict_, row, "TIT2"), u"still.mkv");
  // Without a URL no item.
  g_SourceUrl.clear();
  // SourceGet still succeeds here and hands back an empty text, so the error comes from the empty
  // URL and not from a failed Get.
  EXPECT_EQ(Library_UpdateItemInfo(manager_, source, false), ERR_INVALID_DATA);
  Node_Release(source);
}

}  // namespace
