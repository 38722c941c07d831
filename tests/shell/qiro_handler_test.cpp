// The URL protocol handler library as a browser's URL layer uses it: loaded
// by path, its class made through the class factory, and Start handing the
// URL to the scheme's open command as exactly one argument, telling the
// browser of success only when the program started.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/registry_store.h"
#include "shell/qiro_handler/qiro_handler.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shelltest::Library;
using shelltest::ProgramForm;

// Loads the handler library by path, makes its object through the class factory and calls it
// through its interfaces, as a host would. The fixture holds the factory and the object's root
// interface for the tests. A test writes a scheme's open command to the registry store, calls
// Start with a sink that records results, and compares the return value, the reported result and
// what the started program wrote down. References are counted by hand, because the library's
// answer on unloading depends on them.
struct RecordingSink final : IInternetProtocolSinkLite {
  HResult QueryInterface(const ComGuid&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The sink lives on the test's stack, so counting does nothing: a Release from the library must
  // not free it.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HResult Switch(void*) override { return S_OK; }
  HResult ReportProgress(uint32_t, const char16_t*) override { return S_OK; }
  HResult ReportData(uint32_t, uint32_t, uint32_t) override { return S_OK; }
  HResult ReportResult(HResult result, uint32_t, const char16_t*) override {
    // Kept in order of arrival, so a test can tell one report from none or from two.
    Results.push_back(result);
    return S_OK;
  }
  std::vector<HResult> Results;
};

// Creates the scheme's open command key when it is absent, so a test need not prepare it. A failed
// ASSERT here ends only this helper; the calling test goes on with the failure recorded.
void SetOpenCommand(const char16_t* scheme, const std::u16string& command) {
  std::u16string path(scheme);
  path += u"\\shell\\open\\command";
  PlatRegKey key;
  ASSERT_EQ(PlatReg_OpenClassesKey(path.c_str(), true, &key), ERR_NONE);
  ASSERT_EQ(PlatReg_WriteString(&key, u"", command.c_str()), ERR_NONE);
}

class QiroHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = std::make_unique<Library>(VELMORA_QIRO_HANDLER);
    ASSERT_TRUE(library_->Loaded()) << dlerror();
    auto getClassObject = library_->Get<DllGetClassObjectFn>("DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    void* out = nullptr;
    ASSERT_EQ(getClassObject(CLSID_QiroHandler, IID_IClassFactory, &out), S_OK);
    factory_ = static_cast<IClassFactoryLite*>(out);
    // The object is first made as IUnknown and then asked for the root interface. Each successful
    // call hands out a reference, so the IUnknown one is released as soon as the second is held.
    ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IUnknown, &out), S_OK);
    auto* unknown = static_cast<IUnknownLite*>(out);
    ASSERT_EQ(unknown->QueryInterface(IID_IInternetProtocolRoot, &out), S_OK);
    unknown->Release();
    root_ = static_cast<IInternetProtocolRootLite*>(out);
  }
  // The interfaces are released before the library is closed, because the code of Release lies in
  // the library. The null checks cover a SetUp that stopped early and a test that released a
  // pointer itself.
  void TearDown() override {
    if (root_) root_->Release();
    if (factory_) factory_->Release();
    library_.reset();
  }
  std::unique_ptr<Library> library_;
  IClassFactoryLite* factory_ = nullptr;
  IInternetProtocolRootLite* root_ = nullptr;
};

TEST_F(QiroHandlerTest, StartHandsTheUrlToTheSchemesProgramAsOneArgument) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "under user-mode emulation a program cannot start another";
#endif
  // One fake program at a path with blanks, one without.
  const std::string record = testsupport::TempPath("argv.txt");
  std::filesystem::create_directory(testsupport::TempPath("bin dir"));
  const std::string blank = testsupport::TempPath("bin dir/fake prog");
  const std::string plain = testsupport::TempPath("fake");
  shelltest::WriteFakeProgram(blank, record);
  shelltest::WriteFakeProgram(plain, record);
  // The prefix has 17 characters, so with 1983 letters the URL is exactly 2000 long, a length that
  // Start has to refuse.
  const std::string longUrl = "rtsp://127.0.0.1/" + std::string(1983, 'a');
  struct Case {
    const char* what;
    const char16_t* scheme;  // registered with command, when given
    std::u16string command;
    std::u16string url;
    std::string argument;  // "" when nothing may start
  };
  // The rows share one store: a command written by one row stays until a later row replaces it.
  // The pnm row depends on no row registering that scheme, even though rtsp has a command at that
  // point.
  const Case cases[] = {
      {"an rtsp URL arrives whole", u"rtsp", ProgramForm(plain) + u" \"%1\"", u"rtsp://127.0.0.1:8554/live/a b?x=1&y",
       "rtsp://127.0.0.1:8554/live/a b?x=1&y"},
      {"a quote arrives as %22", u"rtsp", ProgramForm(plain) + u" \"%1\"", u"rtsp://h/a\"b\" c", "rtsp://h/a%22b%22 c"},
      {"a quoted program path with blanks", u"rtsp", u"\"" + ProgramForm(blank) + u"\" --flag \"%1\"",
       u"rtsp://h/x", "rtsp://h/x"},
      {"no ':' takes the leading letters", u"mms", ProgramForm(plain) + u" %1", u"mms//h/x", "mms//h/x"},
      {"a scheme without command", u"rtsp", ProgramForm(plain), u"pnm://h/x", ""},
      {"a URL too long to pass whole", u"rtsp", ProgramForm(plain), std::u16string(longUrl.begin(), longUrl.end()), ""},
      {"an empty scheme", u"rtsp", ProgramForm(plain), u"://h/x", ""},
      {"a program that cannot start", u"rtsp", u"\"\\no such folder\\prog\" \"%1\"", u"rtsp://h/x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A record left by the row before would satisfy the wait below at once, or look like a start
    // that must not happen.
    std::filesystem::remove(record);
    SetOpenCommand(c.scheme, c.command);
    RecordingSink sink;
    // The sink must hear the same result that Start returns, and hear it exactly once.
    const HResult expected = c.argument.empty() ? E_FAIL : S_OK;
    EXPECT_EQ(root_->Start(c.url.c_str(), &sink, nullptr, 0, 0), expected);
    EXPECT_EQ(sink.Results, std::vector<HResult>{expected});
    if (c.argument.empty()) {
      EXPECT_FALSE(std::filesystem::exists(record));
      continue;
    }
    // The script writes its argument count first, so "1" shows that a URL with blanks was not
    // split. The count is 1 also for the row whose command holds --flag: the URL is the only
    // argument expected to reach the program.
    EXPECT_EQ(shelltest::WaitForLines(record), (std::vector<std::string>{"1", "[" + c.argument + "]"}));
  }
}

TEST_F(QiroHandlerTest, TheOtherMethodsAnswerTheirConstantsAndTheLibraryCountsItsObjects) {
  void* out = nullptr;
  ASSERT_EQ(root_->QueryInterface(IID_IInternetProtocol, &out), S_OK);
  auto* protocol = static_cast<IInternetProtocolLite*>(out);
  // Out still holds the pointer from the query before, so the null check after this shows that a
  // refused query clears it.
  EXPECT_EQ(root_->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Starts at 5, so the zero expected later must have been written by Read.
  uint32_t read = 5;
  uint64_t position = 0;
  char buffer[4];
  EXPECT_EQ(protocol->Continue(nullptr), S_OK);
  EXPECT_EQ(protocol->Abort(E_FAIL, 0), S_OK);
  EXPECT_EQ(protocol->Terminate(0), E_NOTIMPL);
  EXPECT_EQ(protocol->Suspend(), E_NOTIMPL);
  EXPECT_EQ(protocol->Resume(), E_NOTIMPL);
  EXPECT_EQ(protocol->Read(buffer, sizeof(buffer), &read), S_OK);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(protocol->Seek(0, 0, &position), E_NOTIMPL);
  EXPECT_EQ(protocol->LockRequest(0), S_OK);
  EXPECT_EQ(protocol->UnlockRequest(), S_OK);
  // Gives back the reference from the query above. While it was held, the object would stay alive
  // and the library could not report itself free at the end.
  protocol->Release();

  auto getClassObject = library_->Get<DllGetClassObjectFn>("DllGetClassObject");
  auto canUnload = library_->Get<DllCanUnloadNowFn>("DllCanUnloadNow");
  EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  // A non-null outer object asks for aggregation, which the factory refuses.
  RecordingSink outer;
  EXPECT_EQ(factory_->CreateInstance(&outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(canUnload(), S_FALSE);
  root_->Release();
  // Cleared so that TearDown does not release it a second time.
  root_ = nullptr;
  EXPECT_EQ(factory_->LockServer(1), S_OK);
  factory_->Release();
  factory_ = nullptr;
  EXPECT_EQ(canUnload(), S_FALSE);  // locked
  auto* factory = static_cast<IClassFactoryLite*>(nullptr);
  // The first factory is gone, so a new one is fetched to undo the lock. The lock counts for the
  // library as a whole, not for the factory that took it.
  ASSERT_EQ(getClassObject(CLSID_QiroHandler, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  factory->Release();
  EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(QiroHandlerTest, RegisteringWritesTheClassAndUnregisteringKeepsTheClassIdKey) {
  auto registerServer = library_->Get<DllRegisterServerFn>("DllRegisterServer");
  // Both exports have the same signature, so one function type serves for the two.
  auto unregisterServer = library_->Get<DllRegisterServerFn>("DllUnregisterServer");
  ASSERT_NE(registerServer, nullptr);
  ASSERT_NE(unregisterServer, nullptr);
  const PlatRegHive hive = PlatRegHive::CurrentUser;
  const char16_t* classKey = u"Software\\Classes\\CLSID\\{50CABFC1-93C2-4749-A1E4-874CC896FE12}";
  const std::u16string server = std::u16string(classKey) + u"\\InprocServer32";
  // A neighbour under the shared CLSID key. It must outlive unregistering, which may remove the
  // handler's own class key but not the parent.
  PlatRegKey other;
  ASSERT_EQ(PlatReg_OpenClassesKey(u"CLSID\\{00000000-0000-0000-0000-000000000001}", true, &other), ERR_NONE);

  ASSERT_EQ(registerServer(), S_OK);
  EXPECT_EQ(shelltest::ReadString(hive, classKey, u""), u"QiroHandler Class");
  // The registered server path is expected in canonical form, with links and dot parts resolved,
  // and then in the program's own path form.
  const std::string library = std::filesystem::canonical(VELMORA_QIRO_HANDLER).string();
  EXPECT_EQ(shelltest::ReadString(hive, server.c_str(), u""), ProgramForm(library));
  EXPECT_EQ(shelltest::ReadString(hive, server.c_str(), u"ThreadingModel"), u"Free");

  ASSERT_EQ(unregisterServer(), S_OK);
  EXPECT_FALSE(shelltest::KeyExists(hive, classKey));
  EXPECT_TRUE(shelltest::KeyExists(hive, u"Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}"));
}

// A browser's request on a running player: the handler starts the program
// for rtsp, whose second instance hands the URL to the first.
TEST_F(QiroHandlerTest, AnRtspUrlReachesTheRunningPlayerThroughASecondStart) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "under user-mode emulation a program cannot start another";
#endif
  shelltest::RunningPlayer player;
  // The player has to be up before Start, so that the program launched by the handler becomes the
  // second instance and passes its URL on.
  ASSERT_TRUE(player.Run());
  SetOpenCommand(u"rtsp", u"\"" + ProgramForm(VELMORA_HANDOVER_APP) + u"\" \"%1\"");
  RecordingSink sink;
  const char16_t* url = u"rtsp://127.0.0.1:8554/live/cam";
  ASSERT_EQ(root_->Start(url, &sink, nullptr, 0, 0), S_OK);
  EXPECT_EQ(sink.Results, std::vector<HResult>{S_OK});
  // S_OK says only that the program started. The URL arrives later, through another process, so
  // the player's record is polled.
  EXPECT_TRUE(player.WaitFor("command line rtsp://127.0.0.1:8554/live/cam")) << testing::PrintToString(player.Record());
}

}  // namespace
