// The launcher menu module as the launcher shell and the player use it:
// loaded by path, its module and items made through its exports, Execute
// handing the batch command to the running player or starting the program
// beside the library, and registration with a running shell.
#include <gtest/gtest.h>
#include <semaphore.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/datadir.h"
#include "platform/os/instance.h"
#include "platform/os/registry_store.h"
#include "platform/gui/window.h"
#include "shell/qyx/qyx.h"
#include "shell/qyx/qyx_internal.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/driven_program.h"

namespace {

using shelltest::KeyExists;
using shelltest::Library;
using shelltest::ProgramForm;
using shelltest::ReadString;

// Tests the launcher menu library with two fixtures. The first loads a private copy, makes menu
// items by type name and executes them: an item acts only when the registered path is that of its
// own library, and then hands a batch command to a running player or starts the program beside the
// library. The second checks the keys that registration writes and removes. There the test itself
// plays the launcher shell, so its thread must run messages while registration waits on another
// thread.
constexpr PlatRegHive kLm = PlatRegHive::LocalMachine;
constexpr const char16_t* kMenu = u"Software\\Qyx Software House\\Shared\\Qyx Menu";
constexpr const char16_t* kModules = u"Software\\Qyx Software House\\Shared\\Qyx Menu\\Modules";

// A copy of the library in a folder of its own, beside a fake program.
class QyxModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Execute starts the program that lies beside the library, so a private folder decides which
    // one that is, and the record file tells whether it ran.
    folder_ = testsupport::TempPath("install dir");
    std::filesystem::create_directory(folder_);
    path_ = folder_ + "/libqyx.so";
    std::filesystem::copy_file(VELMORA_QYX, path_);
    record_ = testsupport::TempPath("player-argv.txt");
    shelltest::WriteFakeProgram(folder_ + "/velmora", record_);
    library_ = std::make_unique<Library>(path_);
    ASSERT_TRUE(library_->Loaded()) << dlerror();
    auto getModule = library_->Get<QyxMenuGetModuleFn>("QyxMenu_GetModule");
    ASSERT_NE(getModule, nullptr);
    ASSERT_EQ(getModule(&module_), S_OK);
  }
  void TearDown() override {
    // The module's code lies in the library, so its reference goes before the library is closed.
    if (module_) module_->Release();
    library_.reset();
  }
  // Sets the path under which the module counts as installed. Execute compares it with the path of
  // the loaded copy and answers E_FAIL when they differ, so a test that wants a command carried
  // out calls this first.
  void RegisterPath(const std::u16string& path) {
    PlatRegKey key;
    ASSERT_EQ(PlatReg_OpenKey(kLm, kModules, true, &key), ERR_NONE);
    ASSERT_EQ(PlatReg_WriteString(&key, u"Velmora", path.c_str()), ERR_NONE);
  }
  // Executes the item of a type name.
  HResult Execute(const char16_t* type) {
    void* out = nullptr;
    EXPECT_EQ(module_->CreateItem(type, nullptr, IID_IQyxItem, &out), S_OK);
    // EXPECT does not stop the helper, so a CreateItem that gave no item has to end here and not
    // in a call through null.
    if (!out) return E_POINTER;
    auto* item = static_cast<IQyxItemLite*>(out);
    const HResult r = item->Execute(nullptr);
    item->Release();
    return r;
  }
  std::string folder_, path_, record_;
  std::unique_ptr<Library> library_;
  IQyxModuleLite* module_ = nullptr;
};

TEST_F(QyxModuleTest, TheModuleAndItsItemsAnswerTheShellsInterfaces) {
  void* out = nullptr;
  EXPECT_EQ(module_->QueryInterface(IID_IQyxModule, nullptr), E_INVALIDARG);
  ASSERT_EQ(module_->QueryInterface(IID_IQyxModule, &out), S_OK);
  // The query answers with the very pointer the fixture holds, but it still adds a reference,
  // which the next line gives back so that TearDown's Release is the last one.
  EXPECT_EQ(out, module_);
  static_cast<IUnknownLite*>(out)->Release();
  ASSERT_EQ(module_->QueryInterface(IID_IUnknown, &out), S_OK);
  static_cast<IUnknownLite*>(out)->Release();
  EXPECT_EQ(module_->QueryInterface(IID_IQyxItem, &out), E_NOINTERFACE);
  EXPECT_EQ(module_->Version(), 1);
  EXPECT_EQ(module_->Reserved1(), 0);
  EXPECT_EQ(module_->Reserved2(), 0);
  // Type names compare without case; an unknown one answers 1.
  for (const char16_t* type : {u"VelmoraV", u"velmoran", u"VELMORAL", u"VelmoraF", u"vElMoRaU"}) {
    out = nullptr;
    ASSERT_EQ(module_->CreateItem(type, nullptr, IID_IQyxItem, &out), S_OK);
    // Taken out of the shared variable before the next query overwrites it, since this pointer is
    // needed for the Release.
    auto* item = static_cast<IQyxItemLite*>(out);
    EXPECT_EQ(item->QueryInterface(IID_IQyxModule, &out), E_NOINTERFACE);
    EXPECT_EQ(item->Reserved0(), 0);
    EXPECT_EQ(item->Reserved7(), 0);
    item->Release();
  }
  // By the COM rule a positive result is not a failure, so a caller has to compare with S_OK
  // before it uses the item.
  EXPECT_EQ(module_->CreateItem(u"VelmoraX", nullptr, IID_IQyxItem, &out), 1);
  EXPECT_EQ(module_->CreateItem(u"VelmoraV", nullptr, IID_IQyxModule, &out), E_NOINTERFACE);
}

TEST_F(QyxModuleTest, WithoutAPlayerTheProgramBesideTheLibraryStartsWithTheCommand) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "under user-mode emulation a program cannot start another";
#endif
  RegisterPath(ProgramForm(path_));
  EXPECT_EQ(Execute(u"VelmoraN"), S_OK);
  // The first line is the script's argument count: the switch and the command arrive as two
  // separate arguments.
  EXPECT_EQ(shelltest::WaitForLines(record_), (std::vector<std::string>{"2", "[--batch]", "[view_now]"}));
}

TEST_F(QyxModuleTest, ACopyRegisteredForAnotherPathDoesNothing) {
  std::u16string upper = ProgramForm(path_);
  // The last 9 characters are the file name libqyx.so. File names on this host differ by case, so
  // the comparison of paths must not ignore it.
  upper.replace(upper.size() - 9, 9, u"LIBQYX.SO");  // another copy on this host
  for (const std::u16string& registered : {ProgramForm(testsupport::TempPath("elsewhere/libqyx.so")), upper,
                                           std::u16string()}) {
    RegisterPath(registered);
    EXPECT_EQ(Execute(u"VelmoraV"), E_FAIL);
  }
  PlatRegKey key;
  ASSERT_EQ(PlatReg_OpenKey(kLm, kModules, false, &key), ERR_NONE);
  // Now the value is missing altogether, which must end like a value that names another path.
  ASSERT_EQ(PlatReg_DeleteValue(&key, u"Velmora"), ERR_NONE);
  EXPECT_EQ(Execute(u"VelmoraV"), E_FAIL);
  // A program started by mistake writes its record a moment later, so its absence is checked only
  // after a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(QyxModuleTest, ARunningPlayerReceivesTheCommandAndItsDialogComesToTheFront) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "under user-mode emulation a program cannot start another";
#endif
  RegisterPath(ProgramForm(path_));
  shelltest::RunningPlayer player;
  player.UseWindows(
      "<window NAME=\"dlg\" Title=\"Dialog\"><mode NAME=\"d\" DEFAULT=\"1\"/></window>"
      "<window NAME=\"other\" Title=\"Other\"><mode NAME=\"o\" DEFAULT=\"1\"/></window>");
  ASSERT_TRUE(player.Run());
  // The other window must be in front before the command is sent; otherwise the dialog coming to
  // the front would prove nothing.
  ASSERT_TRUE(player.WaitFor("active Other"));
  EXPECT_EQ(Execute(u"VelmoraN"), S_OK);
  EXPECT_TRUE(player.WaitFor("command line --batch view_now"));
  // Only a line after "active Other" counts. The dialog may already have been recorded as active
  // while the player was starting, and that earlier line must not satisfy the wait.
  EXPECT_TRUE(player.WaitFor("active Dialog", "active Other")) << testing::PrintToString(player.Record());
  EXPECT_FALSE(std::filesystem::exists(record_));  // nothing else was started
}

// The program itself on its built-in skin: the batch shows the now-playing
// page (the browser mode at the page of type 1, which holds the list), in
// front of the window or behind a dialog that stays in front.
TEST_F(QyxModuleTest, TheRunningProgramShowsTheNowPlayingPage) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "under user-mode emulation a program cannot start another";
#endif
  RegisterPath(ProgramForm(path_));
  testsupport::DrivenProgram program;
  ASSERT_TRUE(program.Start({}));
  // The state line gives the mode, the page's type and the title of the window in front. Waiting
  // for it also makes sure that the program is up before the command is sent.
  ASSERT_EQ(program.WaitForState("state meta -1 Velmora"), "state meta -1 Velmora");
  EXPECT_EQ(Execute(u"VelmoraN"), S_OK);
  EXPECT_EQ(program.WaitForState("state browser 1 Velmora"), "state browser 1 Velmora");
  // Back to the meta mode and a dialog opened, by the soft key's menu
  // (Now Playing is its third entry, Media Properties the third from the
  // end).
  for (const char* key : {"f2", "down", "down", "down", "return"}) ASSERT_TRUE(program.Send(std::string("key ") + key).empty());
  // The page number stays 1 after the return to the meta mode, so this state differs from the -1
  // seen at the start.
  ASSERT_EQ(program.WaitForState("state meta 1 Velmora"), "state meta 1 Velmora");
  for (const char* key : {"f2", "up", "up", "up", "return"}) ASSERT_TRUE(program.Send(std::string("key ") + key).empty());
  ASSERT_EQ(program.WaitForState("state meta 1 Media Properties"), "state meta 1 Media Properties");
  EXPECT_EQ(Execute(u"VelmoraN"), S_OK);
  // The mode changes to browser while the title stays that of the dialog: the page is shown behind
  // it and the dialog keeps the front.
  EXPECT_EQ(program.WaitForState("state browser 1 Media Properties"), "state browser 1 Media Properties");
  EXPECT_EQ(program.Close(), 0);
  EXPECT_FALSE(std::filesystem::exists(record_));  // nothing else was started
}

// --- registration ---------------------------------------------------------------------

// The launcher shell's main window on this (the UI) thread: a front frame
// asks it to unload its plug-ins, which it reports on the named semaphore.
std::atomic<int> g_unloadRequests{0};
// When false, the shell takes the request but never posts the semaphore, which drives registration
// to the end of its wait.
bool g_postUnloaded = true;

// Plays the shell's side of the unload: counts the request, then posts the semaphore that the
// registering side waits on. The count goes up even when no post follows, so a test can tell an
// ignored request from one that never came.
intptr_t ShellProc(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == QYX_MSG_UNLOAD_PLUGINS) {
    ++g_unloadRequests;
    if (g_postUnloaded) {
      // Opened without O_CREAT, so the semaphore has to exist already. If it does not, the open
      // fails and nothing is posted.
      sem_t* s = sem_open(QyxShell_EventName().c_str(), 0);
      if (s != SEM_FAILED) {
        sem_post(s);
        sem_close(s);
      }
    }
    return 0;
  }
  return PlatWin_DefProc(window, message, wParam, lParam);
}

class QyxRegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = std::make_unique<Library>(VELMORA_QYX);
    ASSERT_TRUE(library_->Loaded()) << dlerror();
    register_ = library_->Get<QyxRegisterFn>("QyxRegister");
    isRegistered_ = library_->Get<QyxIsRegisteredFn>("QyxIsRegistered");
    ASSERT_NE(register_, nullptr);
    ASSERT_NE(isRegistered_, nullptr);
    // Both globals outlive a test, so they are put back before the next one.
    g_unloadRequests = 0;
    g_postUnloaded = true;
  }
  void TearDown() override {
    // Withdrawing needs the window pointer, so it comes before the window layer is reset.
    if (shell_) PlatWinDir_Withdraw(shell_);
    PlatWin_ResetForTests();
    // An injected wait belongs to the linked-in copy of the module and would carry over into later
    // tests.
    Qyx_SetWait(nullptr);
  }
  // Creates the shell's window on the calling thread and publishes it in the window directory,
  // where registration can find it. From then on this thread has to run messages, or the unload
  // request is not handled.
  void RunShell() {
    setenv("VELMORA_SCREEN", "headless", 1);
    PlatWin_ResetForTests();
    const PlatWindowClass cls{QYX_SHELL_WINDOW, 0, ShellProc, 0};
    ASSERT_TRUE(PlatWin_RegisterClass(&cls));
    shell_ = PlatWin_Create(0, QYX_SHELL_WINDOW, u"Qyx", PLATWS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    ASSERT_NE(shell_, nullptr);
    ASSERT_TRUE(PlatWinDir_Publish(QYX_SHELL_PRODUCT, shell_, QYX_SHELL_WINDOW, u"Qyx", QYX_MSG_UNLOAD_PLUGINS));
  }
  // Calls fn on another thread while this one runs the shell's messages.
  HResult WhileShellRuns(QyxRegisterFn fn, int32_t install) {
    std::atomic<bool> done{false};
    HResult result = E_FAIL;
    // Registration blocks until the shell answers, and the answer comes from the message loop
    // below. Called directly on this thread, it would wait for a reply that nobody could give.
    std::thread other([&] {
      result = fn(u"Velmora", install);
      done = true;
    });
    while (!done) {
      (void)PlatMsg_Pump();
      // A short sleep keeps the loop from taking a whole processor while it waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The worker stores the result before it sets the flag, and the join makes sure the thread has
    // ended before its captured locals go out of scope.
    other.join();
    return result;
  }
  std::unique_ptr<Library> library_;
  QyxRegisterFn register_ = nullptr;
  QyxIsRegisteredFn isRegistered_ = nullptr;
  PlatWindow* shell_ = nullptr;
};

TEST_F(QyxRegisterTest, RegisteringWritesTheMenuAndUnregisteringRemovesWhatIsNotShared) {
  char16_t folder[MAXPATH];
  ASSERT_EQ(PlatDataDir_ProgramFolder(folder, MAXPATH), ERR_NONE);
  // The expected module path is built from the running program's folder, not from the path the
  // library was loaded by.
  const std::u16string module = std::u16string(folder) + u"\\libqyx.so";
  // Another program's entry in the shared keys.
  PlatRegKey other;
  ASSERT_EQ(PlatReg_OpenKey(kLm, u"Software\\Qyx Software House\\Shared\\Qyx Menu\\1.0\\Multimedia\\Other", true,
                            &other),
            ERR_NONE);
  EXPECT_EQ(isRegistered_(u"Velmora"), 0);
  ASSERT_EQ(register_(u"Velmora", 1), S_OK);
  EXPECT_EQ(isRegistered_(u"Velmora"), 1);
  // A menu key alone does not count as a registration: the other program has one, made above, but
  // this test gives it no entry among the modules.
  EXPECT_EQ(isRegistered_(u"Other"), 0);
  EXPECT_EQ(ReadString(kLm, kModules, u"Velmora"), module);
  const std::u16string group = std::u16string(kMenu) + u"\\1.0\\Multimedia\\Velmora";
  EXPECT_EQ(ReadString(kLm, group.c_str(), u"DrawType"), u"List");
  EXPECT_EQ(ReadString(kLm, group.c_str(), u"Text"), u"Velmora");
  EXPECT_EQ(ReadString(kLm, group.c_str(), u"ImagePath"), module + u",-1000");
  struct Entry {
    const char16_t* text;
    const char16_t* type;
    uint32_t index;
  };
  const Entry entries[] = {{u"View", u"VelmoraV", 0}, {u"Now Playing", u"VelmoraN", 1}, {u"Library", u"VelmoraL", 2},
                           {u"Open File", u"VelmoraF", 3}, {u"Open URL", u"VelmoraU", 4}};
  for (const Entry& e : entries) {
    const std::u16string key = group + u"\\" + e.text;
    EXPECT_EQ(ReadString(kLm, key.c_str(), u"Text"), e.text);
    EXPECT_EQ(ReadString(kLm, key.c_str(), u"Type"), std::u16string(e.type) + u"|Velmora");
    // The image number is the index plus one, written as a single digit: index 0 gives ",-1" and
    // index 4 gives ",-5".
    EXPECT_EQ(ReadString(kLm, key.c_str(), u"ImagePath"), module + u",-" + std::u16string(1, u'1' + e.index));
    PlatRegKey k;
    // Both start at 99, which no entry uses, so a read that leaves them untouched cannot pass for
    // a zero.
    uint32_t index = 99, inactive = 99;
    ASSERT_EQ(PlatReg_OpenKey(kLm, key.c_str(), false, &k), ERR_NONE);
    EXPECT_EQ(PlatReg_ReadDword(&k, u"Index", &index), ERR_NONE);
    EXPECT_EQ(PlatReg_ReadDword(&k, u"Inactive", &inactive), ERR_NONE);
    EXPECT_EQ(index, e.index);
    EXPECT_EQ(inactive, 0u);
  }
  const std::u16string customize = std::u16string(kMenu) + u"\\Customize\\Multimedia\\Velmora";
  EXPECT_TRUE(KeyExists(kLm, customize.c_str()));

  ASSERT_EQ(register_(u"Velmora", 0), S_OK);
  EXPECT_EQ(isRegistered_(u"Velmora"), 0);
  EXPECT_FALSE(KeyExists(kLm, group.c_str()));
  // The Multimedia key under Customize goes as well once it holds nothing more, but Customize
  // itself and the module list stay. Under 1.0 the Multimedia key has to stay for the other
  // program's entry.
  EXPECT_FALSE(KeyExists(kLm, (std::u16string(kMenu) + u"\\Customize\\Multimedia").c_str()));
  EXPECT_TRUE(KeyExists(kLm, (std::u16string(kMenu) + u"\\Customize").c_str()));
  EXPECT_TRUE(KeyExists(kLm, kModules));
  EXPECT_TRUE(KeyExists(kLm, (std::u16string(kMenu) + u"\\1.0\\Multimedia\\Other").c_str()));
  // A name that would name another key is refused.
  EXPECT_EQ(register_(u"a\\b", 1), E_INVALIDARG);
  EXPECT_EQ(register_(u"", 1), E_INVALIDARG);
  // The refusal comes before anything is written, so not even the part of the name before the
  // backslash became a key.
  EXPECT_FALSE(KeyExists(kLm, (std::u16string(kMenu) + u"\\1.0\\Multimedia\\a").c_str()));
}

TEST_F(QyxRegisterTest, ARunningShellUnloadsItsPluginsFirst) {
  RunShell();
  EXPECT_EQ(WhileShellRuns(register_, 1), S_OK);
  // One registration sends exactly one unload request.
  EXPECT_EQ(g_unloadRequests.load(), 1);
  EXPECT_EQ(isRegistered_(u"Velmora"), 1);
}

TEST_F(QyxRegisterTest, AShellThatNeverAnswersIsWaitedForOnlyUpToTheWait) {
  RunShell();
  g_postUnloaded = false;
  // This copy of the module (linked in) takes an injected wait.
  static std::atomic<uint32_t> waited{0};
  // Answers false at once, as a wait that ran out would, so the test spends no real time on it.
  // The lambda captures nothing, which is why the noted length is kept in a static variable.
  Qyx_SetWait([](void*, uint32_t ms) {
    waited = ms;
    return false;
  });
  // Calls the linked-in function, not the one loaded by path, because the injected wait is set in
  // the linked-in copy. A shell that stays silent does not make registration fail: it goes on and
  // answers S_OK.
  EXPECT_EQ(WhileShellRuns(QyxRegister, 1), S_OK);
  EXPECT_EQ(waited.load(), QYX_UNLOAD_WAIT_MS);
  EXPECT_EQ(g_unloadRequests.load(), 1);
  EXPECT_EQ(QyxIsRegistered(u"Velmora"), 1);
}

}  // namespace
