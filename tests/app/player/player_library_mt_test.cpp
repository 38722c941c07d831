// A playlist file reached while the list plays: the player's processing
// thread imports it into the media library and reads its items under the
// library's lock, while the UI thread takes the notices; its entries take
// the list file's place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/player/player.h"
#include "library/library_manager.h"
#include "tests/app/headless_fixture.h"
#include "tests/support/isolation.h"

namespace fs = std::filesystem;

namespace {

class PlayerLibraryThreads : public testsupport::HeadlessPlayerTest {};

TEST_F(PlayerLibraryThreads, AListOpenedAsAnItemJoinsTheListThroughTheLibrary) {
  const std::string root = testsupport::TempPath("lists");
  fs::create_directories(root + "/sub");
  fs::copy_file(testsupport::DataDir() + "/formats/u8.wav", root + "/sub/a.wav");
  fs::copy_file(testsupport::DataDir() + "/player/mono.wav", root + "/b.wav");
  std::ofstream(root + "/list.m3u") << "#EXTM3U\nsub/a.wav\nb.wav\n";
  h_->SetList({testsupport::ProgramPath(testsupport::DataDir() + "/formats/s16.wav"),
               testsupport::ProgramPath(root + "/list.m3u")});
  ASSERT_TRUE(h_->Start());
  ASSERT_TRUE(h_->WaitForStop(60000));
  h_->Pump();
  ASSERT_EQ(h_->GetInt(PLAYER_LIST_COUNT), 3);
  char16_t url[MAXPATH];
  ASSERT_EQ(Node_GetString(h_->player(), PLAYER_ITEM_URL + 1, url, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(url), testsupport::ProgramPath(root + "/sub/a.wav"));
  ASSERT_EQ(Node_GetString(h_->player(), PLAYER_ITEM_URL + 2, url, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(url), testsupport::ProgramPath(root + "/b.wav"));
  LibraryBrowser* browser = Library_GetBrowser(Library_FindManager(h_->ctx()), LIBRARY_PLAYER_KEY);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->LibraryNode->Plst->LiveCount, 1u);
  EXPECT_TRUE(h_->Errors().empty());
}

}  // namespace
