// The library manager with a stand-in player: plays are counted once per
// item and start of playback, the count stops at its top; browsers by key;
// panes get their ids and the library-changed event, a removed pane none;
// a re-check step handles at most 20 local items.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "framework/object/context.h"
#include "library/library_manager.h"
#include "tests/library/manager_fixture.h"

namespace {

TEST_F(LibraryManagerTest, CountsOnePlayPerItemAndStartAndStopsAtTheTop) {
  const int32_t a = Add(u"\\Music\\a.mp3"), b = Add(u"\\Music\\b.mp3"), c = Add(u"\\Music\\c.mp3");
  ASSERT_GT(a, 0);
  Select(a);
  EXPECT_EQ(Plays(a), 0u);  // chosen, not yet playing
  SetPlaying(true);
  EXPECT_EQ(Plays(a), 1u);
  SetPlaying(false);  // pause and resume: the same play
  SetPlaying(true);
  EXPECT_EQ(Plays(a), 1u);
  Select(b);  // another item while playing
  EXPECT_EQ(Plays(b), 1u);
  EXPECT_EQ(Plays(a), 1u);
  EXPECT_NE(Table_GetInt(Table_FindColumn(lib_->Dict, FOURCC("PLYD")), static_cast<uint32_t>(b)), 0u);
  ASSERT_EQ(Table_SetInt(Table_FindColumn(lib_->Dict, FOURCC("PLYC")), static_cast<uint32_t>(c), LIBRARY_MAX_PLAYS),
            ERR_NONE);
  Select(c);
  EXPECT_EQ(Plays(c), LIBRARY_MAX_PLAYS);  // no wrap to "never played"
  Select(-1);
  Select(a);
  EXPECT_EQ(Plays(a), 2u);
}

struct PaneLog {
  std::vector<int32_t> Events;
  LibraryBrowser* Browser = nullptr;
  int32_t RemoveId = 0;  // a pane this one removes when called
};

void OnPane(void* data, int32_t event) {
  auto* log = static_cast<PaneLog*>(data);
  log->Events.push_back(event);
  if (log->RemoveId) (void)Library_RemovePane(log->Browser, log->RemoveId);
}

TEST_F(LibraryManagerTest, BrowsersByKeyAndPanesTakeTheChangedEvent) {
  EXPECT_EQ(Library_GetBrowser(manager_, LIBRARY_PLAYER_KEY), browser_);
  EXPECT_NE(Library_GetBrowser(manager_, 1), browser_);
  PaneLog first, second, third;
  int32_t ids[3] = {};
  ASSERT_EQ(Library_AddPane(browser_, &first, OnPane, &ids[0]), ERR_NONE);
  ASSERT_EQ(Library_AddPane(browser_, &second, OnPane, &ids[1]), ERR_NONE);
  ASSERT_EQ(Library_AddPane(browser_, &third, OnPane, &ids[2]), ERR_NONE);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[2], 3);
  // The first pane removes the third while the event goes round: the
  // third is not called.
  first.Browser = browser_;
  first.RemoveId = ids[2];
  Library_NotifyChanged(manager_);
  EXPECT_EQ(first.Events, std::vector<int32_t>{PANE_LIBRARY_CHANGED});
  EXPECT_EQ(second.Events, std::vector<int32_t>{PANE_LIBRARY_CHANGED});
  EXPECT_TRUE(third.Events.empty());
  EXPECT_EQ(Library_RemovePane(browser_, ids[2]), ERR_DATA_NOT_FOUND);
  // Ids follow the highest in use.
  int32_t next = 0;
  ASSERT_EQ(Library_RemovePane(browser_, ids[0]), ERR_NONE);
  ASSERT_EQ(Library_AddPane(browser_, nullptr, nullptr, &next), ERR_NONE);
  EXPECT_EQ(next, 3);
}

TEST_F(LibraryManagerTest, AReCheckStepHandlesTwentyLocalItemsAtMost) {
  // Items whose files do not exist in a folder that is there and holds
  // another file: each re-check deletes what it handles.
  const std::string folder = testsupport::TempPath("music");
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/kept.txt") << "x";
  std::u16string base;
  for (char ch : folder) base += ch == '/' ? u'\\' : static_cast<char16_t>(ch);  // the program's form
  for (int i = 0; i < 25; ++i) {
    std::u16string url = base + u"\\f" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".mp3";
    const int32_t row = Add(url.c_str());
    ASSERT_GT(row, 0);
    ASSERT_EQ(Table_SetInt(Table_FindColumn(lib_->Dict, FOURCC("UDSC")), static_cast<uint32_t>(row), 1), ERR_NONE);
  }
  EXPECT_NE(Library_ScanStep(manager_), 0);
  EXPECT_EQ(lib_->Dict->LiveCount, 5u);
  EXPECT_NE(Library_ScanStep(manager_), 0);
  EXPECT_EQ(lib_->Dict->LiveCount, 0u);
  int steps = 0;
  while (Library_ScanStep(manager_) && steps < 100) ++steps;
  EXPECT_LT(steps, 100);
  EXPECT_FALSE(Library_GetBusy(manager_));
}

}  // namespace
