// DbMonitor: card reports of the application window offer a library scan
// by the MediaScanUpdate setting; cards come from an injector (the
// window's card notifications) and, where the test may mount, from a
// tmpfs mounted at the device's card folder.
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/library_views/db_monitor.h"
#include "library/library_manager.h"
#include "library/media_info.h"
#include "library/media_library.h"
#include "library/table.h"
#include "platform/gui/shell.h"
#include "tests/app/window/native_ui_fixture.h"

namespace nativetest {
namespace {

constexpr const char* kSkin =
    "<SKIN><application NAME=\"main\"><mode NAME=\"normal\" DEFAULT=\"1\"/></application></SKIN>";

std::vector<std::string> g_titles;
void RecordBox(const char16_t* title, const char16_t*, uint32_t) { g_titles.push_back(Narrow(title)); }

void RegisterWithMonitor(Context* context) {
  RegisterClasses(context);
  for (const MetaEntry* block : {g_TableClasses, g_MediaLibraryClasses, g_MediaInfoClass, g_LibraryManagerClasses,
                                 g_DbMonitorClass})
    Class_Register(context, block, nullptr);
}

class DbMonitorTest : public NativeUiTest {
 protected:
  void SetUp() override {
    card_ = testsupport::TempPath("card");
    std::filesystem::create_directories(card_);
    Start("screen = 240x320x16\nlibraries = aygshell\ncard = Storage Card : " + card_ + "\n", true,
          RegisterWithMonitor);
    g_titles.clear();
    PlatShellHooks hooks{};
    hooks.MessageBox = RecordBox;
    PlatShell_SetHooks(&hooks);
  }
  void TearDown() override {
    PlatShell_SetHooks(nullptr);
    NativeUiTest::TearDown();
  }
  // The application window with MediaScanUpdate = setting.
  void Open(int32_t setting) {
    ASSERT_EQ(Node_SetInt(Node_FindSingleton(ctx_, MEDIA_LIBRARY_CLASS), LIBRARY_SCAN_ON_UPDATE, setting), ERR_NONE);
    ASSERT_EQ(LoadText(kSkin), ERR_NONE);
    ASSERT_NE(Show(u"main"), nullptr);
  }
  DbMonitor* Monitor() { return reinterpret_cast<DbMonitor*>(Node_FindSingleton(ctx_, DB_MONITOR_CLASS)); }
  // A card away for awayMs (0: not put back).
  void Remove(uint32_t awayMs) {
    ASSERT_TRUE(Win_PostCardEvent(SHCNE_MEDIAREMOVED, u"\\Storage Card"));
    (void)PlatMsg_Pump();
    clock_.Advance(awayMs ? awayMs : CARD_REMOVAL_DELAY_MS + 100);
    (void)PlatMsg_Pump();
    if (awayMs) {
      ASSERT_TRUE(Win_PostCardEvent(SHCNE_MEDIAINSERTED, u"\\Storage Card"));
      (void)PlatMsg_Pump();
    }
  }
  bool Scanning() { return Library_GetBusy(Library_FindManager(ctx_)); }

  std::string card_;
};

TEST_F(DbMonitorTest, ARemovalAsksOrScansBySettingAndABriefOneNothing) {
  struct Case {
    int32_t Setting;
    uint32_t AwayMs;  // 0: stays away
    std::vector<std::string> Titles;
    bool Scans;
  } cases[] = {
      {LIBRARY_SCAN_PROMPT, 1500, {}, false},
      {LIBRARY_SCAN_PROMPT, 0, {"Flash Card Removal"}, false},
      {LIBRARY_SCAN_SILENT, 0, {}, true},
      {LIBRARY_SCAN_NEVER, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << c.Setting << ", away " << c.AwayMs);
    Stop();
    SetUp();
    Open(c.Setting);
    ASSERT_NE(Monitor(), nullptr);
    // With the setting 0 no card report comes here.
    EXPECT_EQ(Monitor()->Registered, c.Setting != LIBRARY_SCAN_NEVER);
    const bool before = Scanning();
    Remove(c.AwayMs);
    EXPECT_EQ(g_titles, c.Titles);
    if (c.Scans) {
      EXPECT_EQ(Monitor()->Mode, DB_MONITOR_REMOVED);
      EXPECT_TRUE(Scanning());
    } else {
      EXPECT_EQ(Scanning(), before);
    }
  }
}

TEST_F(DbMonitorTest, TheSettingTurnedOffLaterDeregisters) {
  Open(LIBRARY_SCAN_PROMPT);
  ASSERT_EQ(Monitor()->Registered, 1);
  ASSERT_EQ(Node_SetInt(Node_FindSingleton(ctx_, MEDIA_LIBRARY_CLASS), LIBRARY_SCAN_ON_UPDATE, LIBRARY_SCAN_NEVER),
            ERR_NONE);
  EXPECT_EQ(Monitor()->Registered, 0);
  Remove(0);
  EXPECT_TRUE(g_titles.empty());
}

// The kernel's mount table: a file system mounted at the card folder (in a
// mount namespace of the test's own) is a card inserted.
TEST_F(DbMonitorTest, AFileSystemMountedAtTheCardFolderIsACardInserted) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "this test may not make a mount namespace (not root, or no CAP_SYS_ADMIN)";
  Open(LIBRARY_SCAN_PROMPT);
  ASSERT_EQ(mount("velmora-card", card_.c_str(), "tmpfs", 0, "size=64k"), 0);
  // The watcher reads the table on the kernel's mark, or within a second.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_titles.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)PlatMsg_Pump();
  }
  EXPECT_EQ(g_titles, std::vector<std::string>{"Flash Card Insertion"});
  (void)umount(card_.c_str());
}

}  // namespace
}  // namespace nativetest
