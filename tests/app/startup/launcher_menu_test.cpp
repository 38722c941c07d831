// LauncherMenuSetting over a stub of the launcher menu module placed in
// the program's folder, and the checks every outside library passes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/startup/launcher_menu.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "platform/os/datadir.h"
#include "platform/media/modules.h"
#include "platform/os/path.h"
#include "tests/support/isolation.h"

namespace {

// Passed to Context_Start as the registrar. The launcher menu class is the one class it adds,
// which is what lets Start find the setting's singleton.
void Register(Context* context) { Class_Register(context, g_LauncherMenuClass, nullptr); }

std::u16string ProgramForm(const std::string& host) {
  char16_t path[MAXPATH];
  EXPECT_EQ(PlatPath_FromHost(host.c_str(), path, MAXPATH), ERR_NONE);
  return path;
}

// Each test puts the stub in place with PlaceModule, if it wants one, before Start creates the
// context. SetUp has pointed the program folder at an empty test folder by then.
class LauncherMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testsupport::TempPath("program");
    std::filesystem::create_directories(folder_);
    PlatDataDir_SetProgramFolder(ProgramForm(folder_).c_str());
  }
  void TearDown() override {
    // The context goes before the program folder is reset. Stop does nothing the second time, so a
    // test may already have called it.
    Stop();
    PlatDataDir_SetProgramFolder(nullptr);
  }
  // The stub as the program's libqyx.so, with mode.
  std::string PlaceModule(mode_t mode) {
    const std::string path = folder_ + "/libqyx.so";
    std::filesystem::copy_file(VELMORA_QYX_STUB, path, std::filesystem::copy_options::overwrite_existing);
    // The copy brings the stub's own permissions along. chmod then sets exactly the mode asked
    // for, which the umask does not alter.
    chmod(path.c_str(), mode);
    return path;
  }
  void Start() {
    context_ = Context_Create(nullptr, App_SetIdentity);
    ASSERT_EQ(Context_Start(context_, Register), ERR_NONE);
    // Looked up anew for each context, so setting_ is for use between Start and Stop only.
    setting_ = Node_FindSingleton(context_, LAUNCHER_MENU_CLASS);
    ASSERT_NE(setting_, nullptr);
  }
  void Stop() {
    if (context_) Context_Destroy(context_);
    context_ = nullptr;
  }
  int32_t Registered() { return Node_GetInt(setting_, LAUNCHER_MENU_REGISTERED); }
  void SetRegistered(int32_t v) { EXPECT_EQ(Node_SetInt(setting_, LAUNCHER_MENU_REGISTERED, v), ERR_NONE); }

  std::string folder_;
  Context* context_ = nullptr;
  Node* setting_ = nullptr;
};

TEST_F(LauncherMenuTest, RegisteringTwiceCallsTheModuleOnce) {
  const std::string module = PlaceModule(0755);
  Start();
  // The same file, loaded again, is the program's copy of the module.
  void* stub = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only for a library already in the process, so a non-null one shows
  // that Start loaded the module and that the counter read below is that copy's.
  ASSERT_NE(stub, nullptr);
  auto calls = reinterpret_cast<int (*)()>(dlsym(stub, "QyxStub_RegisterCalls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(Registered(), 0);
  SetRegistered(1);
  SetRegistered(1);
  // The second SetRegistered(1) changes nothing and stays out of the count. Going back to 0 is a
  // change and raises it to 2.
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(Registered(), 1);
  SetRegistered(0);
  EXPECT_EQ(calls(), 2);
  EXPECT_EQ(Registered(), 0);
  // Gives back the reference that dlopen added, even with RTLD_NOLOAD.
  dlclose(stub);
}

TEST_F(LauncherMenuTest, WithoutAUsableModuleTheSettingReadsZero) {
  // Mode 0 stands for no module at all and has to come first, while the folder is still empty.
  // 0666 is writable by group and others, 0775 by the group only.
  for (const mode_t mode : {mode_t{0}, mode_t{0666}, mode_t{0775}}) {
    SCOPED_TRACE(mode);
    if (mode) PlaceModule(mode);  // writable by others or by the group: refused
    Start();
    EXPECT_EQ(Registered(), 0);
    // Setting the value still returns ERR_NONE without a module, but the value stays 0.
    SetRegistered(1);
    EXPECT_EQ(Registered(), 0);
    Stop();
  }
}

TEST_F(LauncherMenuTest, OnlyAnAbsolutePathToAPrivateRegularFileIsLoaded) {
  const std::string module = PlaceModule(0755);
  const std::string link = folder_ + "/link.so";
  ASSERT_EQ(symlink(module.c_str(), link.c_str()), 0);
  struct Case {
    std::u16string Path;
    ErrorCode Expected;
  } cases[] = {
      {ProgramForm(module), ERR_NONE},
      {u"libqyx.so", ERR_INVALID_PARAM},
      {ProgramForm(link), ERR_UNAUTHORIZED},
      {ProgramForm(folder_), ERR_UNAUTHORIZED},
      {ProgramForm(folder_ + "/missing.so"), ERR_FILE_NOT_FOUND},
      {ProgramForm(testsupport::TempPath("data.txt")), ERR_INVALID_DATA},
  };
  // The table above only holds the path. The file has to exist by the time PlatLibrary_Open runs.
  ASSERT_TRUE(testsupport::WriteFile(testsupport::TempPath("data.txt"), "not a library"));
  // With 0644 the permissions pass, so the refusal comes from the content: ERR_INVALID_DATA, not
  // ERR_UNAUTHORIZED.
  chmod(testsupport::TempPath("data.txt").c_str(), 0644);
  for (const Case& c : cases) {
    PlatLibrary* library = nullptr;
    EXPECT_EQ(PlatLibrary_Open(c.Path.c_str(), &library), c.Expected);
    EXPECT_EQ(library != nullptr, c.Expected == ERR_NONE);
    if (library) {
      EXPECT_NE(PlatLibrary_GetProc(library, "QyxRegister"), nullptr);
    }
    // Also reached with null after a refused open, which the call has to accept.
    PlatLibrary_Close(library);
  }
}

// Whoever may write a folder above the library may put another file in its
// place: every folder on the way is checked as the file is, through links
// too. Root's sticky folder (as /tmp) passes.
TEST_F(LauncherMenuTest, ALibraryInAFolderOthersMayWriteIsRefused) {
  const std::string module = PlaceModule(0755);
  const std::string parent = testsupport::TempDir();
  const std::string outside = testsupport::TempPath("loose");
  std::filesystem::create_directories(outside + "/inner");
  const std::string linked = testsupport::TempPath("linked");
  ASSERT_EQ(symlink((outside + "/inner").c_str(), linked.c_str()), 0);
  // Written through the link, so the file really lies in loose/inner. Opening the folder "loose"
  // must count although the path used never names it.
  std::filesystem::copy_file(module, linked + "/libqyx.so");
  const struct {
    std::string Folder;
    mode_t Mode;
    std::string Library;
    ErrorCode Expected;
  } cases[] = {
      {folder_, 0755, module, ERR_NONE},
      {folder_, 0777, module, ERR_UNAUTHORIZED},
      {folder_, 0775, module, ERR_UNAUTHORIZED},
      {parent, 0777, module, ERR_UNAUTHORIZED},
      {outside, 0755, linked + "/libqyx.so", ERR_NONE},
      {outside, 0777, linked + "/libqyx.so", ERR_UNAUTHORIZED},
  };
  for (const auto& c : cases) {
    // The mode shows in decimal: 0777 reads as 511, 0775 as 509.
    SCOPED_TRACE(c.Folder + " " + std::to_string(c.Mode));
    ASSERT_EQ(chmod(c.Folder.c_str(), c.Mode), 0);
    PlatLibrary* library = nullptr;
    EXPECT_EQ(PlatLibrary_Open(ProgramForm(c.Library).c_str(), &library), c.Expected);
    PlatLibrary_Close(library);
    // Back to 0755 so that each case has a single loosened folder. Left at 0777, folder_ would by
    // itself cause the refusal expected from parent.
    ASSERT_EQ(chmod(c.Folder.c_str(), 0755), 0);
  }
  // The module's folder open to all: the setting finds no usable module.
  ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
  Start();
  EXPECT_EQ(Registered(), 0);
  Stop();
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
}

}  // namespace
