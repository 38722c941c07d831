/*
 * Takes a Context through creation, start, use and destruction and checks what each stage leaves
 * in the Platform and on disk. Create only builds the Context, while Start also registers the test
 * classes and applies config.xml. Those classes note broadcasts and saves in g_events, which is
 * reset before each fixture test. Persistence is checked by destroying the Context and starting
 * another over the same data folder, so a change has to fall between Start and Destroy to be seen
 * by the next run. The last test needs no Context and counts the users of the code generation
 * lock.
 */
#include "framework/context/platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "framework/context/registry.h"
#include "framework/object/class.h"
#include "framework/runtime/codegen_use.h"
#include "framework/runtime/thread.h"
#include "framework/stream/stream.h"
#include "framework/text/wcs.h"
#include "platform/os/file.h"
#include "platform/os/registry_store.h"
#include "tests/framework/context/platform_fixture.h"

namespace platform_test {
namespace {

int g_windowNotes;
int CountWindowNote(void*) {
  ++g_windowNotes;
  return 0;
}

TEST_F(PlatformTest, CreateBuildsThePlatformWithItsIdentity) {
  Context* context = Create();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(Node_ClassId(plat()), FOURCC("PLAT"));
  EXPECT_EQ(Node_FindSingleton(context, FOURCC("PLAT")), plat());
  EXPECT_EQ(ParamText(plat(), CONTEXT_PROJ_NAME), u"Velmora");
  EXPECT_EQ(context->ProjFourCC, APP_PROJECT_FOURCC);
  // The allocator, texts and charsets are parts of the Platform itself, so these pointers live no
  // longer than it does.
  EXPECT_EQ(context->NodeAlloc, &platform()->Heap.Ops);
  EXPECT_EQ(context->Texts, &platform()->Texts);
  EXPECT_EQ(context->Charsets, &platform()->Charsets);
  EXPECT_EQ(context->ErrorHook, &Error_ShowReport);
  EXPECT_EQ(platform()->Device.Lang, FOURCC("EN__"));
  // Only the framework's own classes until the start.
  EXPECT_EQ(Class_Find(context, FOURCC("CFGX")), nullptr);
  EXPECT_FALSE(platform()->Started);

  // The Platform's block pool serves media blocks.
  MemBlock block{};
  ASSERT_TRUE(Mem_AllocBlock(context, MEM_BLOCK_SIZE, &block, false));
  Mem_FreeBlock(context, &block);
  EXPECT_EQ(block.Data, nullptr);
}

TEST_F(PlatformTest, StartRegistersBroadcastsAndAppliesInOrder) {
  ASSERT_TRUE(testsupport::WriteFile(DataFile("config.xml"),
                                     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                     "<CONFIG>\r\n  <TSET Volume=\"7\"/>\r\n</CONFIG>\r\n"));
  Start();
  EXPECT_TRUE(platform()->Started);
  ASSERT_NE(Singleton(FOURCC("CFGX")), nullptr);
  ASSERT_NE(settings(), nullptr);
  // The start-up broadcast sees the defaults, the configuration-applied one
  // the saved values.
  EXPECT_EQ(g_events.Seen, (std::vector<std::string>{"startup:0", "loaded:7"}));
  EXPECT_EQ(platform()->ChangeFlags, 0u);
  EXPECT_TRUE(platform()->Database);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PlatformTest, SavedParametersComeBackOnTheNextStart) {
  Start();
  EXPECT_TRUE(std::filesystem::exists(DataFile("player.lock")));
  EXPECT_FALSE(platform()->LastRunUnclean);
  ASSERT_EQ(Node_SetInt(&settings()->Base, P_VOLUME, 42), ERR_NONE);
  ASSERT_EQ(Node_SetInt(&settings()->Base, P_COMMAND, 9), ERR_NONE);  // not saved
  const FourCC german = FOURCC("DE__");
  ASSERT_EQ(Node_Set(plat(), PLATFORM_LANG, &german, sizeof(german)), ERR_NONE);
  EXPECT_EQ(platform()->ChangeFlags, PLATFORM_CHANGED_UI);

  // The window goes with the context still set: one save.
  Node window{};
  Context_SetAppWindow(context_, &window);
  g_events.ProbeReads = 0;
  // The application window is still set, so Destroy saves. The getter of P_PROBE runs once per
  // save, and its counter was cleared just before.
  Destroy();
  EXPECT_EQ(g_events.ProbeReads, 1);
  EXPECT_FALSE(std::filesystem::exists(DataFile("player.lock")));

  Start();
  EXPECT_FALSE(platform()->LastRunUnclean);
  EXPECT_EQ(settings()->Volume, 42);
  EXPECT_EQ(settings()->Command, 0);
  EXPECT_EQ(platform()->Device.Lang, german);
  // This time the language came from the file, which must not raise the change flag that setting
  // it by hand did.
  EXPECT_EQ(platform()->ChangeFlags, 0u);
}

TEST_F(PlatformTest, AKilledRunLeavesTheLockForTheNextStart) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Start();
    // SIGKILL cannot be caught, so no clean-up code runs in the child and its lock file stays
    // behind.
    raise(SIGKILL);  // dies between start and destroy
    // Should the signal fail, this still leaves the child without running the exit handlers
    // inherited from the test program; WIFSIGNALED then reports the difference.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(std::filesystem::exists(DataFile("player.lock")));

  Start();
  EXPECT_TRUE(platform()->LastRunUnclean);
  Destroy();
  EXPECT_FALSE(std::filesystem::exists(DataFile("player.lock")));
  Start();
  EXPECT_FALSE(platform()->LastRunUnclean);
}

TEST_F(PlatformTest, AppWindowChangesAreAnnouncedOnceAndClearingSaves) {
  Start();
  g_windowNotes = 0;
  Node_AddListener(plat(), PLATFORM_APP_WINDOW, CountWindowNote, nullptr);
  Node window{};
  Context_SetAppWindow(context_, &window);
  Context_SetAppWindow(context_, &window);
  EXPECT_EQ(g_windowNotes, 1);
  EXPECT_EQ(platform()->AppWindow, &window);
  EXPECT_FALSE(std::filesystem::exists(DataFile("config.xml")));

  // Going from a window to none announces the change and writes config.xml at once; setting one
  // wrote nothing.
  Context_SetAppWindow(context_, nullptr);
  EXPECT_EQ(g_windowNotes, 2);
  EXPECT_TRUE(std::filesystem::exists(DataFile("config.xml")));
  g_events.ProbeReads = 0;
  Node_RemoveListener(plat(), PLATFORM_APP_WINDOW, CountWindowNote, nullptr);
  Destroy();
  EXPECT_EQ(g_events.ProbeReads, 0);  // no window left: no save at the end
}

TEST_F(PlatformTest, BuildText) {
  Create();
  char16_t small[1];
  EXPECT_EQ(Node_Get(plat(), PLATFORM_BUILD_TEXT, small, 2), ERR_INVALID_PARAM);
  ASSERT_EQ(Node_SetString(plat(), CONTEXT_PROJ_VERSION, u"1.2"), ERR_NONE);
  ASSERT_EQ(Node_SetInt(plat(), CONTEXT_BUILD_VERSION, 0), ERR_NONE);
  // Build number 0 drops the build part and an empty CpuInfo drops the processor part, which
  // leaves the version alone. Further down, Cpu.Name is set and the wording comes from CpuText.
  platform()->Cpu = CpuInfo{};
  EXPECT_EQ(ParamText(plat(), PLATFORM_BUILD_TEXT), u"v1.2");

  ASSERT_EQ(Node_SetInt(plat(), CONTEXT_BUILD_VERSION, 77), ERR_NONE);
  platform()->Cpu.Name = u"ARM";
  Wcs_Copy(platform()->CpuText, PLATFORM_CPU_TEXT, u"ARM Intel PXA27x");
  EXPECT_EQ(ParamText(plat(), PLATFORM_BUILD_TEXT), u"v1.2 build 77 for ARM Intel PXA27x");
  // The size is given in bytes: 16 bytes hold seven characters and the terminator, so the text is
  // cut without an error.
  char16_t cut[8];
  ASSERT_EQ(Node_Get(plat(), PLATFORM_BUILD_TEXT, cut, sizeof(cut)), ERR_NONE);
  EXPECT_EQ(std::u16string(cut), u"v1.2 bu");
}

TEST_F(PlatformTest, ReportErrorAndUninstall) {
  Start();
  EXPECT_EQ(Node_Set(plat(), PLATFORM_REPORT_ERROR, nullptr, 0), ERR_NONE);
  EXPECT_TRUE(errors_.empty());
  ASSERT_EQ(Node_SetString(plat(), PLATFORM_REPORT_ERROR, u"50% done %s"), ERR_NONE);
  EXPECT_EQ(errors_, std::vector<std::u16string>{u"50% done %s"});  // the text is not a format

  const int32_t one = 1;
  ASSERT_EQ(Reg_Write(context_, FOURCC("PLAY"), 1, &one, 4, TYPE_INT), ERR_NONE);
  Broadcast_Event(context_, EVENT_UNINSTALL, nullptr);
  PlatRegKey key;
  // The whole key has to be gone after the uninstall event, not just the value written above.
  EXPECT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora", false, &key), ERR_FILE_NOT_FOUND);
}

TEST_F(PlatformTest, ResourcesBesideTheProgramOrBuiltIn) {
  Create();
  // Starts out non-empty so that the failed call can be seen to clear it.
  char16_t path[MAXPATH] = u"x";
  // No stream class handles "res" before the start.
  EXPECT_EQ(Context_ResolveResourcePath(context_, 0, u"lang.zip", path, MAXPATH), ERR_FILE_NOT_FOUND);
  EXPECT_EQ(path[0], 0);
  ASSERT_EQ(Context_Start(context_, nullptr), ERR_NONE);
  ASSERT_EQ(Context_ResolveResourcePath(context_, 0, u"lang.zip", path, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(path), u"res://lang.zip");
  Stream* archive = Context_OpenResource(context_, 0, u"lang.zip");
  EXPECT_NE(archive, nullptr);
  Stream_Close(archive);
  EXPECT_EQ(Context_OpenResource(context_, 0, u"no such resource"), nullptr);
  // The English texts came from the archive.
  EXPECT_EQ(std::u16string(Node_GetLangText(plat(), FOURCC("PLAT"), 0x6C)), u"Error");

  char16_t folder[MAXPATH];
  ASSERT_EQ(Platform_GetModuleFolder(context_, 0, folder, MAXPATH), ERR_NONE);
  const std::string beside = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/f09-resource.txt";
  ASSERT_TRUE(testsupport::WriteFile(beside, "x"));
  const ErrorCode found = Context_ResolveResourcePath(context_, 0, u"f09-resource.txt", path, MAXPATH);
  // Removed before the result is asserted, because a failing ASSERT returns at once and would
  // leave the file beside the program.
  std::filesystem::remove(beside);
  ASSERT_EQ(found, ERR_NONE);
  // The folder already ends in a separator, so the name is appended directly.
  EXPECT_EQ(std::u16string(path), std::u16string(folder) + u"f09-resource.txt");
}

TEST_F(PlatformTest, WithoutAProjNameNoFileIsTouched) {
  // No identity function means no project name. The context is kept apart from context_, so the
  // test destroys it itself.
  Context* context = Context_Create(nullptr, nullptr);
  ASSERT_EQ(Context_Start(context, RegisterTestClasses), ERR_NONE);
  char16_t path[MAXPATH];
  EXPECT_EQ(Platform_GetDataPath(context, path, MAXPATH, u"config.xml", true), ERR_NOT_SUPPORTED);
  // A saved class is registered, yet the save reports success and writes nothing, as the empty
  // folder shows at the end.
  EXPECT_EQ(Node_SendEvent(&context->Base.Base, PLATFORM_SAVE_CONFIG), ERR_NONE);
  Context_Destroy(context);
  EXPECT_TRUE(std::filesystem::is_empty(std::getenv("VELMORA_DATA_DIR")));
}

TEST(CodeGenUse, TheFirstUserMakesTheLockAndTheLastDeletesIt) {
  // A Context of another test may hold it: count from whatever is there.
  const bool before = CodeGen_Lock() != nullptr;
  CodeGen_Startup();
  CritSection* lock = CodeGen_Lock();
  ASSERT_NE(lock, nullptr);
  CodeGen_Startup();
  EXPECT_EQ(CodeGen_Lock(), lock);
  CodeGen_Shutdown();
  EXPECT_EQ(CodeGen_Lock(), lock);
  CodeGen_Shutdown();
  EXPECT_EQ(CodeGen_Lock() != nullptr, before);
}

}  // namespace
}  // namespace platform_test
