// The player with the media library in use, headless through the whole
// program: played items are counted, a pause stores the resume pair and
// the leaving commands clear it, the detach stores the list and the place
// in the state row (read back by the next start), LibraryList takes ids
// that no longer name items, titles come from the library without losing
// the list's own, and with the library switched off nothing of
// it runs and no library.db is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/player/player.h"
#include "engine/player/player_internal.h"
#include "library/library_manager.h"
#include "tests/app/headless_fixture.h"
#include "tests/support/isolation.h"

namespace {

constexpr int kTimeoutMs = 60000;

std::string LibraryFile() { return std::string(getenv("VELMORA_DATA_DIR")) + "/library.db"; }
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::u16string Wav(const char* name) { return testsupport::ProgramPath(testsupport::DataDir() + "/" + name); }

class PlayerLibraryTest : public testsupport::HeadlessPlayerTest {
 protected:
  LibraryBrowser* Browser() { return Library_GetBrowser(Library_FindManager(h_->ctx()), LIBRARY_PLAYER_KEY); }
  int32_t Cell(int32_t item, const char (&column)[5]) {
    int32_t value = -1;
    EXPECT_EQ(Library_GetItemInt(Browser(), item, FourCCFromChars(column[0], column[1], column[2], column[3]), &value),
              ERR_NONE);
    return value;
  }
  std::vector<int32_t> LibraryList() {
    Array ids{};
    EXPECT_EQ(Node_Get(h_->player(), PLAYER_LIBRARY_LIST, &ids, sizeof(ids)), ERR_NONE);
    std::vector<int32_t> out(Array_Data<int32_t>(&ids), Array_Data<int32_t>(&ids) + Array_Count<int32_t>(&ids));
    Array_Free(&ids);
    return out;
  }
  int32_t CurrentId() { return h_->GetInt(PLAYER_CURRENT_LIB_ID); }
  // The items' titles (PLAYER_ITEM_TITLE) or the names the list shows
  // (PLAYER_ITEM_DISPLAY).
  std::vector<std::u16string> Titles(uint32_t kind = PLAYER_ITEM_TITLE) {
    std::vector<std::u16string> titles;
    char16_t title[MAXPATH];
    for (int32_t i = 0, n = h_->GetInt(PLAYER_LIST_COUNT); i < n; ++i)
      titles.push_back(Node_GetString(h_->player(), kind + static_cast<uint32_t>(i), title, MAXPATH) == ERR_NONE
                           ? title
                           : u"?");
    return titles;
  }
  // Opens item index without playing and waits until it is loaded.
  void Open(int32_t index) {
    const int loaded = h_->Notified(FMNG_LOADED);
    ASSERT_EQ(h_->SetInt(PLAYER_LIST_CURR, index), ERR_NONE);
    ASSERT_TRUE(h_->WaitFor([&] { return h_->Notified(FMNG_LOADED) > loaded; }, kTimeoutMs));
  }
};

TEST_F(PlayerLibraryTest, PlayedItemsAreCountedAndTheDetachStoresTheList) {
  h_->SetList({Wav("formats/s16.wav"), Wav("player/mono.wav")});
  const std::vector<int32_t> ids = LibraryList();
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_TRUE(h_->Start());
  ASSERT_TRUE(h_->WaitForStop(kTimeoutMs));
  h_->Pump();
  for (const int32_t id : ids) {
    EXPECT_EQ(Cell(id, "PLYC"), 1) << id;
    EXPECT_NE(Cell(id, "PLYD"), 0) << id;
  }
  ASSERT_EQ(h_->SetInt(PLAYER_LIST_CURR, 1), ERR_NONE);
  h_->Detach();
  EXPECT_EQ(h_->GetInt(PLAYER_LIST_COUNT), 0);  // stored, so emptied

  // The next start reads the same list and place from library.db.
  h_.reset();
  testsupport::PlayerHarness::Options options;
  options.Registrar = App_RegisterBuiltInClasses;
  h_ = std::make_unique<testsupport::PlayerHarness>(options);
  ASSERT_TRUE(h_->ok());
  Array stored{};
  ASSERT_EQ(Library_GetStateList(Browser(), FOURCC("ITEM"), &stored), ERR_NONE);
  EXPECT_EQ(std::vector<int32_t>(Array_Data<int32_t>(&stored),
                                 Array_Data<int32_t>(&stored) + Array_Count<int32_t>(&stored)),
            ids);
  Array_Free(&stored);
  int32_t state[6] = {};
  ASSERT_EQ(Library_GetNowPlaying(Browser(), &state[0], &state[1], &state[2], &state[3], &state[4], &state[5]),
            ERR_NONE);
  EXPECT_EQ(state[0], 1);   // the index
  EXPECT_EQ(state[2], -1);  // no video stream
}

TEST_F(PlayerLibraryTest, APauseStoresTheResumePairAndNextClearsIt) {
  h_->SetList({Wav("player/seek.wav"), Wav("formats/s16.wav")});
  ASSERT_NO_FATAL_FAILURE(Open(0));
  const int32_t item = CurrentId();
  ASSERT_GE(item, 0);
  const Fraction at{2, 5};
  ASSERT_EQ(Node_Set(h_->player(), PLAYER_PERCENT, &at, sizeof(at)), ERR_NONE);
  ASSERT_EQ(h_->SetInt(PLAYER_PLAY, 0), ERR_NONE);  // a pause
  Fraction percent{};
  ASSERT_EQ(Node_Get(h_->player(), PLAYER_PERCENT, &percent, sizeof(percent)), ERR_NONE);
  const int32_t num = Cell(item, "RSUM"), den = Cell(item, "RSUN");
  EXPECT_EQ(num, percent.Num);
  EXPECT_EQ(den, percent.Den);
  ASSERT_GT(den, 0);
  EXPECT_NEAR(static_cast<double>(num) / den, 0.4, 0.01);
  ASSERT_EQ(h_->SetInt(PLAYER_NEXT, 1), ERR_NONE);
  EXPECT_EQ(Cell(item, "RSUM"), 0);
  EXPECT_EQ(Cell(item, "RSUN"), 0);
}

TEST_F(PlayerLibraryTest, LibraryListSkipsIdsThatNameNoItem) {
  h_->SetList({Wav("formats/s16.wav"), Wav("formats/u8.wav"), Wav("player/mono.wav")});
  const std::vector<int32_t> ids = LibraryList();
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_EQ(Library_DeleteItem(Browser(), ids[1]), ERR_NONE);
  EXPECT_EQ(LibraryList(), (std::vector<int32_t>{ids[0], ids[2]}));

  // Set: every id becomes an item of its path; the deleted one stays empty.
  Array set{};
  const std::vector<int32_t> wanted = {ids[2], ids[1], ids[0]};
  ASSERT_TRUE(Array_Append(&set, wanted.data(), wanted.size() * sizeof(int32_t), 0));
  EXPECT_EQ(Node_Set(h_->player(), PLAYER_LIBRARY_LIST, &set, sizeof(set)), ERR_INVALID_PARAM);
  Array_Free(&set);
  EXPECT_EQ(h_->GetInt(PLAYER_LIST_COUNT), 3);
  char16_t url[MAXPATH];
  ASSERT_EQ(Node_GetString(h_->player(), PLAYER_ITEM_URL + 0, url, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(url), Wav("player/mono.wav"));
  ASSERT_EQ(Node_GetString(h_->player(), PLAYER_ITEM_URL + 1, url, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(url), u"");
  EXPECT_EQ(LibraryList(), (std::vector<int32_t>{ids[2], ids[0]}));
  // No data empties the list.
  EXPECT_EQ(Node_Set(h_->player(), PLAYER_LIBRARY_LIST, nullptr, 0), ERR_INVALID_PARAM);
  EXPECT_EQ(h_->GetInt(PLAYER_LIST_COUNT), 0);
}

// A list reordered around the open item (a row of the Now Playing list
// moved) keeps that item current and open; a list without it opens the
// item now at the current place.
TEST_F(PlayerLibraryTest, AListSetAroundTheOpenItemKeepsItOpen) {
  h_->SetList({Wav("formats/s16.wav"), Wav("formats/u8.wav"), Wav("player/mono.wav")});
  const std::vector<int32_t> ids = LibraryList();
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_EQ(h_->SetInt(PLAYER_LIST_CURR, 2), ERR_NONE);
  PlayerCore* core = Player_Core(h_->player());
  ASSERT_TRUE(h_->WaitFor([&] { return h_->GetInt(PLAYER_CURRENT_LIB_ID) == ids[2]; }, 10000));
  ASSERT_EQ(core->Media.NeedsReopen, 0);
  auto setList = [&](const std::vector<int32_t>& wanted) {
    Array set{};
    ASSERT_TRUE(Array_Append(&set, wanted.data(), wanted.size() * sizeof(int32_t), 0));
    EXPECT_EQ(Node_Set(h_->player(), PLAYER_LIBRARY_LIST, &set, sizeof(set)), ERR_INVALID_PARAM);
    Array_Free(&set);
  };
  setList({ids[2], ids[0], ids[1]});
  EXPECT_EQ(h_->GetInt(PLAYER_LIST_CURR), 0);
  EXPECT_EQ(core->Media.NeedsReopen, 0);
  setList({ids[0], ids[1]});
  EXPECT_EQ(core->Media.NeedsReopen, 1);
}

TEST_F(PlayerLibraryTest, TheDetachStoresOnlyItemsStillInTheLibrary) {
  h_->SetList({Wav("formats/s16.wav"), Wav("formats/u8.wav"), Wav("player/mono.wav")});
  const std::vector<int32_t> ids = LibraryList();
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_EQ(Library_DeleteItem(Browser(), ids[1]), ERR_NONE);
  h_->Detach();
  EXPECT_EQ(h_->GetInt(PLAYER_LIST_COUNT), 0);
  Array stored{};
  ASSERT_EQ(Library_GetStateList(Browser(), FOURCC("ITEM"), &stored), ERR_NONE);
  EXPECT_EQ(std::vector<int32_t>(Array_Data<int32_t>(&stored),
                                 Array_Data<int32_t>(&stored) + Array_Count<int32_t>(&stored)),
            (std::vector<int32_t>{ids[0], ids[2]}));
  Array_Free(&stored);
}

TEST_F(PlayerLibraryTest, ItemsTakeTheLibrarysTitlesAndKeepTheirOwn) {
  h_->SetList({Wav("formats/s16.wav")});
  ASSERT_EQ(Node_SetString(h_->player(), PLAYER_ITEM_TITLE, u"Mine"), ERR_NONE);
  // A list inserted through the library: its entry titles reach the items,
  // the item already there keeps its own.
  EXPECT_EQ(Player_InsertFile(h_->player(), 0, Wav("playlists/list.m3u").c_str(), nullptr, 0), 2);
  EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"First", u"mono.wav", u"Mine"}));
  // The file name the library keeps as the title of an untagged item shows
  // without its extension, as an item without a title does.
  EXPECT_EQ(Titles(PLAYER_ITEM_DISPLAY), (std::vector<std::u16string>{u"First", u"mono", u"Mine"}));
  // Set by ids, the items carry the library's titles.
  std::vector<int32_t> ids = LibraryList();
  ASSERT_EQ(ids.size(), 3u);
  std::swap(ids[0], ids[2]);
  Array set{};
  ASSERT_TRUE(Array_Append(&set, ids.data(), ids.size() * sizeof(int32_t), 0));
  EXPECT_EQ(Node_Set(h_->player(), PLAYER_LIBRARY_LIST, &set, sizeof(set)), ERR_INVALID_PARAM);
  Array_Free(&set);
  EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"s16.wav", u"mono.wav", u"First"}));
  EXPECT_EQ(Titles(PLAYER_ITEM_DISPLAY), (std::vector<std::u16string>{u"s16", u"mono", u"First"}));
}

TEST_F(PlayerLibraryTest, WithTheLibraryOffNothingOfItRuns) {
  // Switched off: from the next start.
  Node* library = Node_FindSingleton(h_->ctx(), MEDIA_LIBRARY_CLASS);
  ASSERT_NE(library, nullptr);
  ASSERT_EQ(Node_SetInt(library, LIBRARY_DISABLE, 1), ERR_NONE);
  h_.reset();
  std::remove(LibraryFile().c_str());
  testsupport::PlayerHarness::Options options;
  options.Registrar = App_RegisterBuiltInClasses;
  options.Untimed = true;
  h_ = std::make_unique<testsupport::PlayerHarness>(options);
  ASSERT_TRUE(h_->ok());
  ASSERT_TRUE(h_->AttachForComparison());
  h_->SetList({Wav("formats/s16.wav"), Wav("player/mono.wav")});
  EXPECT_TRUE(LibraryList().empty());
  ASSERT_TRUE(h_->Start());
  EXPECT_EQ(CurrentId(), -1);
  ASSERT_TRUE(h_->WaitForStop(kTimeoutMs));
  ASSERT_EQ(h_->SetInt(PLAYER_PLAY, 0), ERR_NONE);
  h_->Detach();
  EXPECT_EQ(h_->GetInt(PLAYER_LIST_COUNT), 2);  // kept by the player (KeepList)
  h_.reset();
  EXPECT_FALSE(Exists(LibraryFile()));
}

}  // namespace
