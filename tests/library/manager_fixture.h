// Library tests with the media library, its manager and a stand-in
// player ('PLAY' with Play, the current library id and the Title event):
// the player's browser is made in SetUp.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "framework/object/context.h"
#include "library/library_manager.h"
#include "tests/library/sink_stream.h"
#include "tests/support/isolation.h"

struct FakePlayer {
  Node Base;
  int32_t Play;
  int32_t Item;
};

const MetaEntry kFakePlayerClass[] = {
    MetaClass(PLAYER_CLASS),
    MetaSize<FakePlayer>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaType(PLAYER_PLAY, TYPE_BOOL),
    META_STORE(PLAYER_PLAY, TYPE_BOOL, FakePlayer, Play),
    MetaType(PLAYER_CURRENT_LIB_ID, TYPE_INT),
    META_STORE(PLAYER_CURRENT_LIB_ID, TYPE_INT, FakePlayer, Item),
    MetaType(PLAYER_TITLE, TYPE_EVENT),
    MetaEnd(FOURCC("NODE")),
};

class LibraryManagerTest : public testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Context_Done(&ctx_); }

  // A fresh Context whose library starts from this library.db (empty: none).
  void Restart(const std::string& file) {
    Context_Done(&ctx_);
    ctx_ = Context{};
    const std::string path = std::string(getenv("VELMORA_DATA_DIR")) + "/library.db";
    std::remove(path.c_str());
    if (!file.empty()) {
      ASSERT_TRUE(testsupport::WriteFile(path, file));
    }
    Start();
  }

  void Start() {
    Context_Init(&ctx_, nullptr, nullptr, nullptr);
    Sink_RegisterClasses(&ctx_);
    (void)Node_SetString(&ctx_.Base.Base, CONTEXT_PROJ_NAME, u"Velmora");
    Class_Register(&ctx_, g_MediaLibraryClasses, nullptr);
    Class_Register(&ctx_, kFakePlayerClass, nullptr);
    Class_Register(&ctx_, g_LibraryManagerClasses, nullptr);
    player_ = reinterpret_cast<FakePlayer*>(Node_FindSingleton(&ctx_, PLAYER_CLASS));
    manager_ = Library_FindManager(&ctx_);
    ASSERT_NE(player_, nullptr);
    ASSERT_NE(manager_, nullptr);
    browser_ = Library_GetBrowser(manager_, LIBRARY_PLAYER_KEY);
    ASSERT_NE(browser_, nullptr);
    lib_ = browser_->LibraryNode;
  }

  int32_t Add(const char16_t* url) { return Library_FindOrAddItem(lib_->Dict, url, true, false, -1, false, false); }
  uint32_t Plays(int32_t item) {
    return Table_GetInt(Table_FindColumn(lib_->Dict, FOURCC("PLYC")), static_cast<uint32_t>(item));
  }
  // The player moves to item (its Title changes) or starts / stops playing.
  void Select(int32_t item) {
    player_->Item = item;
    Node_Notify(&player_->Base, PLAYER_TITLE);
  }
  void SetPlaying(bool on) {
    player_->Play = on;
    Node_Notify(&player_->Base, PLAYER_PLAY);
  }

  Context ctx_{};
  FakePlayer* player_ = nullptr;
  LibraryManager* manager_ = nullptr;
  LibraryBrowser* browser_ = nullptr;
  MediaLibrary* lib_ = nullptr;
};
