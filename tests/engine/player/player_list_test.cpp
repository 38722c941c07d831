// The play order and the list commands: shuffled orders as the model of
// the generator (tools/fixtures/shuffle_orders.py) computes them, the end
// of the list with and without repeat, Prev, Stop, inserting before the
// current item, and the limits of the list.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/graph/flow.h"
#include "tests/engine/player/player_test_fixture.h"
#include "tests/framework/device/device_fixture.h"
#include "tests/support/isolation.h"

namespace player_test {
namespace {

struct OrderCase {
  uint32_t Seed;
  int32_t Count;
  int32_t Current;  // -1: the order is built at a wrap (the current item not kept first)
  uint32_t SeedAfter;
  std::vector<int32_t> Order;
};

std::vector<OrderCase> OrderCases() {
  std::vector<OrderCase> cases;
  std::ifstream in(testsupport::DataDir() + "/player/shuffle_orders.txt");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    OrderCase c;
    fields >> c.Seed >> c.Count >> c.Current >> c.SeedAfter;
    for (int32_t v = 0; fields >> v;) c.Order.push_back(v);
    cases.push_back(c);
  }
  return cases;
}

class PlayerListTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    Media m;
    m.Frames = 60;  // six seconds
    m.Duration = 6 * TICKSPERSEC;
    for (const char16_t* url : {u"memtest://a.pfk", u"memtest://b.pfk", u"memtest://c.pfk"}) files_.push_back(Add(url, m));
  }
  // The list a, b, c with item index open (not playing).
  void OpenAbc(int32_t index) {
    ASSERT_EQ(Open({u"memtest://a.pfk", u"memtest://b.pfk", u"memtest://c.pfk"}, index), ERR_NONE);
    ASSERT_TRUE(Rounds([&] { return Get(PLAYER_LOADING) == 1 && !core()->Media.PendingOpen; }, 100));
  }
  std::u16string ItemUrl(int32_t i) {
    char16_t url[MAXPATH];
    EXPECT_EQ(Node_GetString(player(), PLAYER_ITEM_URL + static_cast<uint32_t>(i), url, MAXPATH), ERR_NONE);
    return url;
  }
  ErrorCode Command(uint32_t id, const int32_t* data = nullptr) {
    return Node_Set(player(), id, data, data ? sizeof(*data) : 0);
  }
  static void OnParam(void* data, uint32_t id, int32_t) { static_cast<std::vector<uint32_t>*>(data)->push_back(id); }

  std::vector<player_fakes::FakeFile*> files_;
};

TEST_F(PlayerListTest, ShuffledOrdersFollowTheGenerator) {
  const std::vector<OrderCase> cases = OrderCases();
  ASSERT_FALSE(cases.empty());
  for (const OrderCase& oc : cases) {
    SCOPED_TRACE(oc.Seed);
    PlayerLock lock(core(), true);
    core()->List.Shuffle = 1;
    core()->List.Items.assign(static_cast<size_t>(oc.Count), player::PlaylistItem{});
    core()->List.Current = std::max(oc.Current, 0);
    core()->List.Seed = oc.Seed;
    Player_BuildOrder(core(), oc.Current >= 0);
    EXPECT_EQ(core()->List.Order, oc.Order);
    EXPECT_EQ(core()->List.Seed, oc.SeedAfter);
    core()->List.Items.clear();
    core()->List.Order.clear();
  }
}

TEST_F(PlayerListTest, RepeatAllWithShuffleReshufflesAtTheWrap) {
  OpenAbc(0);
  ASSERT_EQ(Set(PLAYER_SHUFFLE, 1), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_REPEAT, 1), ERR_NONE);
  const OrderCase wrap = OrderCases().front();  // five items, built at a wrap
  for (const char16_t* url : {u"memtest://d.pfk", u"memtest://e.pfk"}) {
    const int32_t count = Get(PLAYER_LIST_COUNT);
    ASSERT_EQ(Player_InsertFile(player(), count, url, nullptr, 0), count + 1);
  }
  ASSERT_EQ(Get(PLAYER_LIST_COUNT), wrap.Count);
  {
    PlayerLock lock(core(), true);
    Player_BuildOrder(core(), true);
    // The current item is last in the order: the next step wraps.
    std::iter_swap(core()->List.Order.begin(), core()->List.Order.end() - 1);
    core()->List.Seed = wrap.Seed;
  }
  ASSERT_EQ(Command(PLAYER_NEXT_AUTO), ERR_NONE);
  EXPECT_EQ(core()->List.Order, wrap.Order);
  EXPECT_EQ(Get(PLAYER_LIST_CURR), wrap.Order[0]);  // the item just played may come first again
  EXPECT_EQ(Get(PLAYER_LIST_IDX), 0);
}

TEST_F(PlayerListTest, TheEndOfTheListStopsAfterExitAtEndIsNotified) {
  OpenAbc(2);
  std::vector<uint32_t> notified;
  const PlayerParamHook hook{OnParam, &notified};
  ASSERT_EQ(Node_Set(player(), PLAYER_PARAM_HOOK, &hook, sizeof(hook)), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_EXIT_AT_END, 1), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  notified.clear();
  EXPECT_EQ(Command(PLAYER_NEXT_AUTO), ERR_NEED_MORE_DATA);  // nothing left to play
  EXPECT_EQ(Get(PLAYER_PLAY), 0);
  EXPECT_EQ(Get(PLAYER_LIST_CURR), 2);
  ASSERT_FALSE(notified.empty());
  EXPECT_EQ(notified.front(), PLAYER_EXIT_AT_END);
  EXPECT_NE(std::find(notified.begin(), notified.end(), PLAYER_PLAY), notified.end());
  ASSERT_EQ(Node_Set(player(), PLAYER_PARAM_HOOK, nullptr, 0), ERR_NONE);
}

TEST_F(PlayerListTest, RepeatTrackReopensTheSameItem) {
  OpenAbc(1);
  ASSERT_EQ(Set(PLAYER_REPEAT, 2), ERR_NONE);
  const int opens = files_[1]->Opens.load();
  ASSERT_EQ(Command(PLAYER_NEXT_AUTO), ERR_NONE);
  ASSERT_TRUE(Rounds([&] { return !core()->Media.PendingOpen; }, 100));
  EXPECT_EQ(Get(PLAYER_LIST_CURR), 1);
  EXPECT_EQ(Get(PLAYER_LOADING), 1);
  EXPECT_EQ(files_[1]->Opens.load(), opens);  // a local media restarts without opening again
  EXPECT_EQ(files_[2]->Opens.load(), 0);
}

TEST_F(PlayerListTest, PrevRestartsAfterTwoSecondsElseGoesBack) {
  const int32_t on = 1;
  struct Case {
    uint32_t PlayedMs;
    int32_t Current;  // after Prev
  };
  for (const Case c : {Case{3000, 1}, Case{1000, 0}}) {
    SCOPED_TRACE(c.PlayedMs);
    OpenAbc(1);
    ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
    ASSERT_TRUE(Rounds([&] { return Get(PLAYER_STATE) == PLAYER_STATE_RUNNING; }, 50));
    for (uint32_t ms = 0; ms < c.PlayedMs; ms += 50) {
      Advance(50);
      h_->RunInput();
      h_->RunProcess();
    }
    ASSERT_EQ(Command(PLAYER_PREV, &on), ERR_NONE);
    ASSERT_TRUE(Rounds([&] { return !core()->Media.PendingOpen && core()->Playback.Resync.load() == 0; }, 200));
    EXPECT_EQ(Get(PLAYER_LIST_CURR), c.Current);
    EXPECT_LT(Player_GetPosition(core(), nullptr), TICKSPERSEC / 2);
  }
}

TEST_F(PlayerListTest, StopRewindsALocalFileAndClosesALiveStream) {
  OpenAbc(0);
  ASSERT_EQ(Set(PLAYER_POSITION, 3 * TICKSPERSEC), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  ASSERT_TRUE(Rounds([&] { return core()->Playback.Resync.load() == 0; }, 200));
  (void)Command(PLAYER_STOP);
  ASSERT_TRUE(Rounds([&] { return core()->Playback.Resync.load() == 0; }, 200));
  EXPECT_EQ(Get(PLAYER_PLAY), 0);
  EXPECT_EQ(Get(PLAYER_LOADING), 1);
  EXPECT_LT(Player_GetPosition(core(), nullptr), TICKSPERSEC);

  player_fakes::FakeFile* live = Add(u"http://radio/live.pfk", Media{});
  live->UnknownLength = true;
  ASSERT_EQ(Open({u"http://radio/live.pfk"}), ERR_NONE);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_LOADING) == 1; }, 100));
  ASSERT_EQ(Get(PLAYER_IS_LIVE), 1);
  (void)Command(PLAYER_STOP);
  EXPECT_EQ(Get(PLAYER_LOADING), 0);
}

TEST_F(PlayerListTest, InsertingBeforeTheCurrentItemKeepsTheItemThatPlaysCurrent) {
  OpenAbc(1);
  Add(u"memtest://y.pfk", Media{});
  const int opens = files_[1]->Opens.load();
  ASSERT_EQ(Player_InsertFile(player(), 0, u"memtest://x.pfk", u"X", 0), 1);
  EXPECT_EQ(Get(PLAYER_LIST_CURR), 2);
  EXPECT_EQ(ItemUrl(2), u"memtest://b.pfk");
  char16_t pos[32];
  ASSERT_EQ(Node_GetString(player(), PLAYER_LIST_POS, pos, 32), ERR_NONE);
  EXPECT_EQ(std::u16string(pos), u"3 / 4");
  // Inserting after it changes nothing; steps start from the item that plays.
  ASSERT_EQ(Player_InsertFile(player(), 3, u"memtest://y.pfk", nullptr, 0), 4);
  EXPECT_EQ(Get(PLAYER_LIST_CURR), 2);
  ASSERT_EQ(Command(PLAYER_NEXT_FILE), ERR_NONE);
  EXPECT_EQ(ItemUrl(Get(PLAYER_LIST_CURR)), u"memtest://y.pfk");
  EXPECT_EQ(files_[1]->Opens.load(), opens);
}

TEST_F(PlayerListTest, TheListHoldsAtMost4096Items) {
  ASSERT_EQ(Set(PLAYER_LIST_COUNT, PLAYER_MAX_ITEMS), ERR_NONE);
  EXPECT_EQ(Player_InsertFile(player(), 0, u"memtest://a.pfk", nullptr, 0), 0);
  EXPECT_NE(Set(PLAYER_LIST_COUNT, PLAYER_MAX_ITEMS + 1), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_LIST_COUNT), PLAYER_MAX_ITEMS);
  // Setting the URL of item Count appends one.
  ASSERT_EQ(Set(PLAYER_LIST_COUNT, 2), ERR_NONE);
  ASSERT_EQ(Node_SetString(player(), PLAYER_ITEM_URL + 2, u"memtest://c.pfk"), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_LIST_COUNT), 3);
}

TEST_F(PlayerListTest, BulkInsertTakesItsOwnRecordOnly) {
  const char16_t* urls[] = {u"memtest://a.pfk", u"memtest://b.pfk"};
  const int32_t offsets[] = {0, 64};
  const PlayerBulkInsert bulk{1, 2, urls, offsets, 0};
  ASSERT_EQ(Node_Set(player(), PLAYER_BULK_INSERT, &bulk, sizeof(bulk)), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_LIST_COUNT), 3);
  EXPECT_EQ(ItemUrl(2), u"memtest://b.pfk");
  EXPECT_EQ(core()->List.Items[2].StartOffset, 64);
  // Only the record's own size is taken (20 bytes is the size on 32-bit hosts).
  EXPECT_EQ(Node_Set(player(), PLAYER_BULK_INSERT, &bulk, sizeof(bulk) - sizeof(void*)), ERR_INVALID_PARAM);
}

TEST_F(PlayerListTest, ItemsAreSavedSettingsForTheConfiguration) {
  h_->SetList({u"memtest://a.pfk", u"memtest://b.pfk"});
  std::vector<uint32_t> saved;
  for (const ParamInfo& p : Flow_ListParams(player()))
    if (p.Id >= PLAYER_ITEM_URL && p.Id < PLAYER_ITEM_DISPLAY && (p.TypeWord & TFLAG_SAVE)) saved.push_back(p.Id);
  EXPECT_EQ(saved, (std::vector<uint32_t>{0x1000, 0x2000, 0x4000, 0x1001, 0x2001, 0x4001}));
  // Read back in that order, the first id of an item appends it.
  ASSERT_EQ(Set(PLAYER_LIST_COUNT, 0), ERR_NONE);
  ASSERT_EQ(Node_SetString(player(), PLAYER_ITEM_URL, u"memtest://a.pfk"), ERR_NONE);
  ASSERT_EQ(Node_SetString(player(), PLAYER_ITEM_TITLE + 1, u"B"), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_LIST_COUNT), 2);
}

TEST_F(PlayerListTest, FoldersAreAddedOnceThoughLinksLeadBack) {
  const std::string root = testsupport::TempPath("media");
  std::filesystem::create_directories(root + "/sub");
  for (const char* name : {"/a.pfk", "/sub/b.pfk", "/notes.txt"}) std::ofstream(root + name) << "x";
  std::filesystem::create_directory_symlink(root, root + "/sub/loop");
  const std::u16string folder = testsupport::ProgramPath(root);
  EXPECT_EQ(Player_AddDirectory(player(), 0, folder.c_str(), u"pfk:A", u"", 0), 2);
  std::vector<std::u16string> urls = {ItemUrl(0), ItemUrl(1)};
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::u16string>{folder + u"\\a.pfk", folder + u"\\sub\\b.pfk"}));
  // Nothing at depth 10.
  EXPECT_EQ(Player_AddDirectory(player(), 0, folder.c_str(), u"pfk:A", u"", 10), 0);
}

// A device whose documents folder and storage card hold media.
class PlayerFindFilesTest : public PlayerListTest {
 protected:
  void SetUp() override {
    for (const char* file : {"docs/a.pfk", "docs/notes.txt", "docs/1/2/3/4/deep.pfk", "docs/1/2/3/4/5/deeper.pfk",
                             "sd/b.pfk"})
      device_test::HomeFile(file, "x");
    device_test::UseProfileWith("", "documents = ${HOME}/docs\ncard = SD : ${HOME}/sd");
    PlayerListTest::SetUp();
  }
};

TEST_F(PlayerFindFilesTest, TheListBecomesTheMediaOfTheStorageFolders) {
  h_->SetList({u"memtest://a.pfk"});
  ASSERT_EQ(Set(PLAYER_FIND_FILES, 0), ERR_NONE);
  const auto home = [](const char* path) { return testsupport::ProgramPath(device_test::HomePath(path)); };
  ASSERT_EQ(Get(PLAYER_LIST_COUNT), 3);
  std::vector<std::u16string> docs = {ItemUrl(0), ItemUrl(1)};
  std::sort(docs.begin(), docs.end());
  // Four levels below a storage folder, no deeper; the documents first.
  EXPECT_EQ(docs, (std::vector<std::u16string>{home("docs/1/2/3/4/deep.pfk"), home("docs/a.pfk")}));
  EXPECT_EQ(ItemUrl(2), home("sd/b.pfk"));
  EXPECT_EQ(Get(PLAYER_LIST_IDX), 0);
}

TEST(PlayerListEntries, EntriesOfARemoteListMustBeRemote) {
  struct Case {
    const char16_t* List;
    const char16_t* Entry;
    bool Kept;
  };
  const Case cases[] = {
      {u"\\music\\list.m3u", u"\\music\\a.mp3", true},
      {u"\\music\\list.m3u", u"http://h/a.mp3", true},
      {u"http://h/list.m3u", u"http://h/a.mp3", true},
      {u"http://h/list.pls", u"MMS://h/a.wmv", true},
      {u"http://h/list.asx", u"rtsp://h/a", true},
      {u"http://h/list.asx", u"\\etc\\passwd", false},
      {u"http://h/list.asx", u"file://\\etc\\passwd", false},
      {u"https://h/feed.rss", u"res://x/y", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Player_KeepListEntry(c.List, c.Entry), c.Kept);
}

}  // namespace
}  // namespace player_test
