// Playlist imports on a thread of their own (as the player's processing
// thread imports a list it opens) while the UI thread steps the scan of a
// folder and takes the panes' events: the panes are called on the UI thread
// only, and the library saved at the close loads whole.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/startup/builtin_classes.h"
#include "framework/context/platform.h"
#include "framework/object/context.h"
#include "framework/runtime/thread.h"
#include "framework/stream/stream.h"
#include "library/library_manager.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"
#include "devsupport/db_json.h"

namespace fs = std::filesystem;

namespace {

constexpr int kImports = 40;

// UiThread is written before the pane is added and only read afterwards, so it can be a plain
// integer. The counters are atomic because a call on the wrong thread would otherwise race with
// the UI thread.
struct PaneCalls {
  uint32_t UiThread = 0;
  std::atomic<int> Calls{0};
  std::atomic<int> OffThread{0};
};

// The thread check covers every event, while Calls counts only PANE_LIBRARY_CHANGED.
void OnPane(void* data, int32_t event) {
  auto* p = static_cast<PaneCalls*>(data);
  if (event == PANE_LIBRARY_CHANGED) ++p->Calls;
  if (Thread_CurrentId() != p->UiThread) ++p->OffThread;
}

TEST(LibraryImportThreads, ImportsOffTheUiThreadBesideTheScan) {
  const std::string root = testsupport::TempPath("media");
  for (int i = 0; i < 6; ++i) {
    fs::create_directories(root + "/d" + std::to_string(i));
    fs::copy_file(testsupport::DataDir() + "/mpeg-audio/file/xing.mp3",
                  root + "/d" + std::to_string(i) + "/s" + std::to_string(i) + ".mp3");
  }
  // Two entries name files the folder scan also finds, so both threads reach the same items. The
  // temporary stream closes at the end of the statement, so the list is complete before it is
  // opened.
  std::ofstream(root + "/list.m3u") << "#EXTM3U\nd0/s0.mp3\nd1/s1.mp3\nhttp://radio.example/a.mp3\nnew/n.mp3\n";
  {
    testsupport::PlayerHarness::Options options;
    options.Registrar = App_RegisterBuiltInClasses;
    // The harness belongs to the inner block, so it is destroyed before library.db is read below.
    testsupport::PlayerHarness h(options);
    ASSERT_TRUE(h.ok());
    Platform_Of(h.ctx())->Database = 1;
    LibraryManager* manager = Library_FindManager(h.ctx());
    ASSERT_NE(manager, nullptr);
    LibraryBrowser* browser = Library_GetBrowser(manager, LIBRARY_PLAYER_KEY);
    ASSERT_NE(browser, nullptr);
    PaneCalls pane;
    pane.UiThread = Thread_CurrentId();
    int32_t paneId = 0;
    ASSERT_EQ(Library_AddPane(browser, &pane, OnPane, &paneId), ERR_NONE);

    const std::u16string list = testsupport::ProgramPath(root + "/list.m3u");
    std::atomic<bool> done{false};
    std::atomic<int> stored{0};
    // The thread borrows h, manager, list and the atomics by reference, so it must be joined
    // before this block ends.
    std::thread player([&] {
      Array classes{};
      const FourCC m3u = FOURCC("M3U_");
      if (!Array_Append(&classes, &m3u, sizeof(m3u), 16)) return;
      for (int i = 0; i < kImports; ++i) {
        if (Stream* s = Stream_Open(h.ctx(), list.c_str(), SFLAG_READ | SFLAG_SILENT)) {
          if (Library_ImportPlaylist(manager, &classes, s, list.c_str(), nullptr, 0, 0) > 0) ++stored;
          Stream_Close(s);
        }
      }
      Array_Free(&classes);
      done = true;
    });
    ASSERT_EQ(Library_ScanFolder(manager, testsupport::ProgramPath(root).c_str(), 1), ERR_NONE);
    int steps = 0;
    // Library_ScanStep comes first in the condition, so it runs on every pass, and an idle scan
    // does not end the loop while imports still run. The step limit ends it even if done is never
    // set, as after a failed append.
    while ((Library_ScanStep(manager) || !done) && steps < 100000) {
      h.Pump();
      ++steps;
    }
    // After the join no import can add work, so the next loop can step the scan until it answers
    // 0. It shares the counter and has at least 100000 steps left.
    player.join();
    while (Library_ScanStep(manager) && steps < 200000) ++steps;
    h.Pump();
    EXPECT_EQ(stored, kImports);
    EXPECT_GT(pane.Calls, 0);
    EXPECT_EQ(pane.OffThread, 0);
    // Forty imports of one path, and a scan of the folder that holds it, leave a single list row.
    EXPECT_EQ(browser->LibraryNode->Plst->LiveCount, 1u);
    EXPECT_EQ(Library_RemovePane(browser, paneId), ERR_NONE);
  }
  // The close saved the library: it loads to its end.
  Context plain{};
  Context_Init(&plain, nullptr, nullptr, nullptr);
  DbJson_RegisterClasses(&plain);
  const std::string saved = testsupport::ReadFile(std::string(getenv("VELMORA_DATA_DIR")) + "/library.db");
  EXPECT_EQ(DbJson_Status(DbJson_DumpBytes(&plain, saved)), "{\"status\": \"ok\"}\n");
  Context_Done(&plain);
}

}  // namespace
