// Playlists in the whole program, headless: a list file opened as an item
// is replaced by its entries (resolved against the list's folder) which
// then play in order; lists are inserted as their entries and written back
// through each playlist class.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/player/player.h"
#include "formats/playlist.h"
#include "framework/object/node.h"
#include "platform/audio/testdevice.h"
#include "platform/os/file.h"
#include "tests/app/headless_fixture.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

constexpr int kTimeoutMs = 60000;

std::u16string Data(const std::string& name) { return testsupport::ProgramPath(testsupport::DataDir() + "/" + name); }

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class PlaylistPlayTest : public testsupport::HeadlessPlayerTest {
 protected:
  std::u16string Text(uint32_t id) {
    char16_t text[MAXPATH];
    return Node_GetString(h_->player(), id, text, MAXPATH) == ERR_NONE ? text : u"?";
  }
  std::vector<std::u16string> Urls() {
    std::vector<std::u16string> urls;
    for (int32_t i = 0, n = h_->GetInt(PLAYER_LIST_COUNT); i < n; ++i)
      urls.push_back(Text(PLAYER_ITEM_URL + static_cast<uint32_t>(i)));
    return urls;
  }
};

struct ListCase {
  const char* File;  // in tests/data/playlists
  std::u16string FirstTitle;
};

class PlaylistFilePlay : public PlaylistPlayTest, public testing::WithParamInterface<ListCase> {};

// An M3U, and the same list named .m3u8 (M3U in UTF-8).
TEST_P(PlaylistFilePlay, AListFilePlaysItsEntriesInOrderAndStops) {
  h_->SetList({Data(std::string("playlists/") + GetParam().File)});
  ASSERT_TRUE(h_->Start());
  ASSERT_TRUE(h_->WaitForStop(kTimeoutMs));
  EXPECT_EQ(Urls(), (std::vector<std::u16string>{Data("formats/u8.wav"), Data("player/mono.wav")}));
  EXPECT_EQ(Text(PLAYER_ITEM_TITLE), GetParam().FirstTitle);
  EXPECT_EQ(h_->GetInt(PLAYER_LIST_CURR), 1);
  EXPECT_EQ(h_->Notified(FMNG_LOADED), 2);
  EXPECT_FALSE(PlatAudioTest_Played().empty());
  EXPECT_TRUE(h_->Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Lists, PlaylistFilePlay,
                         testing::Values(ListCase{"list.m3u", u"First"}, ListCase{"list.m3u8", u"Premi\u00e8re"}),
                         [](const auto& info) { return info.index == 0 ? std::string("m3u") : std::string("m3u8"); });

TEST_F(PlaylistPlayTest, AListNamingItselfDoesNotRecurse) {
  h_->SetList({Data("playlists/self.m3u")});
  EXPECT_EQ(h_->SetInt(PLAYER_LIST_CURR, 0), ERR_NOT_SUPPORTED);
  ASSERT_TRUE(h_->WaitFor([&] { return h_->GetInt(PLAYER_LOADING) == 0 && !h_->Errors().empty(); }, kTimeoutMs));
  EXPECT_EQ(Urls(), std::vector<std::u16string>{Data("playlists/self.m3u")});
  ASSERT_EQ(h_->Errors().size(), 1u);
  EXPECT_NE(h_->Errors()[0].find(u"Unknown file format!"), std::u16string::npos);
}

// A line of text that names a file beside it is a list whatever its name.
TEST_F(PlaylistPlayTest, AOneLineTextNamingAFilePlaysIt) {
  const std::string wav = testsupport::TempPath("u8.wav"), text = testsupport::TempPath("one.txt");
  ASSERT_TRUE(testsupport::WriteFile(wav, FileBytes(testsupport::DataDir() + "/formats/u8.wav")));
  ASSERT_TRUE(testsupport::WriteFile(text, "u8.wav\n"));
  h_->SetList({testsupport::ProgramPath(text)});
  ASSERT_TRUE(h_->Start());
  ASSERT_TRUE(h_->WaitForStop(kTimeoutMs));
  EXPECT_EQ(Urls(), std::vector<std::u16string>{testsupport::ProgramPath(wav)});
  EXPECT_FALSE(PlatAudioTest_Played().empty());
  EXPECT_TRUE(h_->Errors().empty());
}

TEST_F(PlaylistPlayTest, InsertingAListInsertsItsEntries) {
  h_->SetList({u"\\a.wav", u"\\b.wav"});
  EXPECT_EQ(Player_InsertFile(h_->player(), 1, Data("playlists/list.m3u").c_str(), nullptr, 0), 3);
  EXPECT_EQ(Urls(), (std::vector<std::u16string>{u"\\a.wav", Data("formats/u8.wav"), Data("player/mono.wav"),
                                                 u"\\b.wav"}));
  EXPECT_EQ(Player_InsertFile(h_->player(), 0, u"", nullptr, 0), -1);
}

TEST_F(PlaylistPlayTest, SavedListsReadBackThroughEachClass) {
  const std::u16string hostile = u"Tom & \"Jerry\" <live>\nFile2=\\etc";
  h_->SetList({Data("formats/u8.wav"), u"http://example.com/a.mp3"});
  ASSERT_EQ(Node_SetString(h_->player(), PLAYER_ITEM_TITLE, hostile.c_str()), ERR_NONE);
  for (const char* ext : {"m3u", "pls", "asx"}) {
    SCOPED_TRACE(ext);
    const std::u16string file = testsupport::ProgramPath(testsupport::TempPath(std::string("saved.") + ext));
    const FourCC id = ext[0] == 'm' ? M3U_PLAYLIST_CLASS : ext[0] == 'p' ? PLS_PLAYLIST_CLASS : ASX_PLAYLIST_CLASS;
    ASSERT_EQ(Player_SavePlaylist(h_->player(), file.c_str(), id), ERR_NONE);
    h_->SetList({});
    EXPECT_EQ(Player_InsertFile(h_->player(), 0, file.c_str(), nullptr, 0), 2);
    EXPECT_EQ(Urls(), (std::vector<std::u16string>{Data("formats/u8.wav"), u"http://example.com/a.mp3"}));
    std::u16string want = hostile;
    if (id != ASX_PLAYLIST_CLASS) want[want.find(u'\n')] = u' ';
    EXPECT_EQ(Text(PLAYER_ITEM_TITLE), want);
    ASSERT_EQ(Node_SetString(h_->player(), PLAYER_ITEM_TITLE, hostile.c_str()), ERR_NONE);
  }
}

int FailWrites(void*, PlatFileOp op) { return op == PlatFileOp::Write ? ENOSPC : 0; }

TEST_F(PlaylistPlayTest, AFailedSaveKeepsTheOldFile) {
  const std::string host = testsupport::TempPath("kept.m3u");
  const std::u16string file = testsupport::ProgramPath(host);
  h_->SetList({u"\\first.wav"});
  ASSERT_EQ(Player_SavePlaylist(h_->player(), file.c_str(), M3U_PLAYLIST_CLASS), ERR_NONE);
  const std::string before = FileBytes(host);
  h_->SetList({u"\\second.wav"});
  PlatFile_SetFaultHook(FailWrites, nullptr);
  EXPECT_NE(Player_SavePlaylist(h_->player(), file.c_str(), M3U_PLAYLIST_CLASS), ERR_NONE);
  PlatFile_SetFaultHook(nullptr, nullptr);
  EXPECT_EQ(FileBytes(host), before);
}

}  // namespace
