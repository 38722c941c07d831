// The media player's UI plug-in host with test plug-ins registered in the
// store as a device registers them: their transport calls as media keys,
// their settings calls on the player, a plug-in that faults, the enabled
// list through config.xml, and the refusals.
#include <sys/stat.h>

#include <filesystem>

#include "app/startup/wmp_plugin_host.h"
#include "engine/player/player.h"
#include "framework/context/config.h"
#include "platform/media/modules.h"
#include "platform/os/path.h"
#include "platform/os/registry_store.h"
#include "tests/app/window/native_ui_fixture.h"

namespace nativetest {
namespace {

// Both ids serve as registry key names under UIPlugins and under CLSID. The faulting one's text is
// also the label its row is expected to show, as Device gives it no FriendlyName.
constexpr const char16_t* kGood = u"{11111111-2222-3333-4444-555555555555}";
constexpr const char16_t* kFaulting = u"{66666666-7777-8888-9999-AAAAAAAAAAAA}";
// The tests count on the good plug-in taking the first row and the faulting one the second, the
// order in which Device registers them.
constexpr uint32_t kGoodRow = WMP_ROW, kFaultingRow = WMP_ROW + 1;

// The player's params the plug-ins reach.
struct FakePlayer {
  Node Base;
  int32_t Repeat, Shuffle, Volume, Mute;
};
// Publishes the node as the platform's player; the delete function takes the pointer back, so that
// the platform is not left pointing at a freed node.
ErrorCode FakePlayerCreate(FakePlayer* p) {
  Platform_Of(p)->Player = &p->Base;
  return ERR_NONE;
}
void FakePlayerDelete(FakePlayer* p) { Platform_Of(p)->Player = nullptr; }
// The singleton flag lets the tests find the player by its class. Each META_STORE ties a param to
// its field, so a value set through the node interface can be read back unchanged with
// Node_GetInt.
const MetaEntry kFakePlayer[] = {
    MetaClass(FOURCC("TPLY")),
    MetaSize<FakePlayer>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaCreate<FakePlayerCreate>(),
    MetaDelete<FakePlayerDelete>(),
    MetaType(PLAYER_REPEAT, TYPE_INT),
    META_STORE(PLAYER_REPEAT, TYPE_INT, FakePlayer, Repeat),
    MetaType(PLAYER_SHUFFLE, TYPE_BOOL),
    META_STORE(PLAYER_SHUFFLE, TYPE_BOOL, FakePlayer, Shuffle),
    MetaType(PLAYER_VOLUME, TYPE_INT),
    META_STORE(PLAYER_VOLUME, TYPE_INT, FakePlayer, Volume),
    MetaType(PLAYER_MUTE, TYPE_BOOL),
    META_STORE(PLAYER_MUTE, TYPE_BOOL, FakePlayer, Mute),
    MetaEnd(FOURCC("NODE")),
};

void RegisterWithHost(Context* context) {
  RegisterClasses(context);
  Class_Register(context, kFakePlayer, nullptr);
  Class_Register(context, g_WmpPluginHostClass, nullptr);
}

// Key messages in order of arrival: the key code, then 0 for down or 1 for up.
std::vector<std::pair<uint32_t, intptr_t>> g_keys;
intptr_t KeyProc(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == PLATWM_KEYDOWN || message == PLATWM_KEYUP)
    g_keys.emplace_back(static_cast<uint32_t>(wParam), message == PLATWM_KEYUP ? 1 : 0);
  return PlatWin_DefProc(window, message, wParam, lParam);
}

// Writes one string value, under the classes root if classes is set, else under LocalMachine. A
// failed ASSERT_EQ returns from this helper only: the test is marked failed but its caller runs
// on.
void WriteKey(const std::u16string& path, const char16_t* name, const std::u16string& text, bool classes = false) {
  PlatRegKey k;
  ASSERT_EQ(classes ? PlatReg_OpenClassesKey(path.c_str(), true, &k)
                    : PlatReg_OpenKey(PlatRegHive::LocalMachine, path.c_str(), true, &k),
            ERR_NONE);
  ASSERT_EQ(PlatReg_WriteString(&k, name, text.c_str()), ERR_NONE);
}

class WmpPluginHostTest : public NativeUiTest {
 protected:
  // Left empty because the registry and the library have to be in place before Run starts the
  // context.
  void SetUp() override {}
  void TearDown() override {
    // Comes first because it needs the context, which the base class then tears down.
    Deactivate();
    NativeUiTest::TearDown();
  }
  // The device: player version 10 (or 9), the two plug-ins registered,
  // their library with mode.
  void Device(int version = 10, mode_t mode = 0755) {
    library_ = testsupport::TempPath("plugins.so");
    std::filesystem::copy_file(VELMORA_WMP_TEST_PLUGIN, library_, std::filesystem::copy_options::overwrite_existing);
    // Set explicitly after the copy, which brings the source's permissions along. Unlike the mode
    // of a newly created file, chmod is not cut by the umask, so 0666 really lets others write.
    chmod(library_.c_str(), mode);
    char16_t path[MAXPATH];
    ASSERT_EQ(PlatPath_FromHost(library_.c_str(), path, MAXPATH), ERR_NONE);
    // This key is all that tells the two versions apart here: with 9 it is not written, and the
    // host class is then expected to be missing.
    if (version >= 10) WriteKey(u"SOFTWARE\\Microsoft\\MediaPlayer\\ASFCodecs", u"x", u"");
    for (const char16_t* clsid : {kGood, kFaulting}) {
      const std::u16string key = std::u16string(u"SOFTWARE\\Microsoft\\MediaPlayer\\UIPlugins\\") + clsid;
      PlatRegKey k;
      ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, key.c_str(), true, &k), ERR_NONE);
      ASSERT_EQ(PlatReg_WriteDword(&k, u"Capabilities", 1), ERR_NONE);
      // The library's path goes into the key's unnamed value. Both class ids name the same
      // library.
      WriteKey(std::u16string(u"CLSID\\") + clsid + u"\\InprocServer32", u"", path, true);
    }
    WriteKey(std::u16string(u"SOFTWARE\\Microsoft\\MediaPlayer\\UIPlugins\\") + kGood, u"FriendlyName", u"Headset");
  }
  void Run() {
    Start("screen = 240x320x16\nlibraries = aygshell\n", true, RegisterWithHost);
    // Null when the class was refused, so tests check it before they use a row.
    host_ = Node_FindSingleton(ctx_, WMP_HOST_CLASS);
  }
  // Keeps the registry as it is. The window goes while its context still exists, and Run looks the
  // host up again because the old node ended with the old context.
  void Restart() {
    Deactivate();
    Stop();
    Run();
  }
  // The application window comes: the enabled plug-ins start.
  void Activate() {
    static const PlatWindowClass cls{u"KeyWindow", 0, KeyProc, 0};
    (void)PlatWin_RegisterClass(&cls);
    window_ = PlatWin_Create(0, u"KeyWindow", u"keys", PLATWS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    // The key window is set before the application window, whose coming starts the plug-ins, so
    // their keys have a target from the start.
    Wmp_SetWindow(ctx_, window_);
    Context_SetAppWindow(ctx_, Node_FindSingleton(ctx_, FOURCC("TPLY")));
    // Drops whatever arrived during the start, so a test compares only the keys it causes itself.
    g_keys.clear();
  }
  // Takes the application window away first, so the plug-ins stop while the key window still
  // exists. May be called twice, or without a context: TearDown runs it again after a test's own
  // call.
  void Deactivate() {
    if (ctx_) Context_SetAppWindow(ctx_, nullptr);
    if (window_) (void)PlatWin_Destroy(window_);
    window_ = nullptr;
  }
  // The core the good plug-in holds, asked of the library as the host
  // loaded it.
  IWMPCoreLite* Core() {
    char16_t path[MAXPATH];
    PlatLibrary* plugins = nullptr;
    if (PlatPath_FromHost(library_.c_str(), path, MAXPATH) != ERR_NONE || PlatLibrary_Open(path, &plugins) != ERR_NONE)
      return nullptr;
    auto core = reinterpret_cast<IWMPCoreLite* (*)()>(PlatLibrary_GetProc(plugins, "WmpTestPlugin_Core"));
    IWMPCoreLite* answer = core ? core() : nullptr;
    // Gives back only the reference opened here. The tests use the answer while the host keeps the
    // plug-in running, and do not release it.
    PlatLibrary_Close(plugins);
    return answer;
  }
  int32_t Row(uint32_t id) { return Node_GetInt(host_, id); }

  std::string library_;
  Node* host_ = nullptr;
  PlatWindow* window_ = nullptr;
};

TEST_F(WmpPluginHostTest, APluginsCallsBecomeKeysAndPlayerSettings) {
  Device();
  Run();
  ASSERT_NE(host_, nullptr);
  EXPECT_EQ(Narrow(Node_GetLangText(host_, WMP_HOST_CLASS, kGoodRow)), "Headset");
  EXPECT_EQ(Narrow(Node_GetLangText(host_, WMP_HOST_CLASS, kFaultingRow)), Narrow(kFaulting));
  // Unknown plug-ins start unchecked.
  EXPECT_EQ(Row(kGoodRow), 0);
  ASSERT_EQ(Node_SetInt(host_, kGoodRow, 1), ERR_NONE);
  Activate();
  IWMPCoreLite* core = Core();
  ASSERT_NE(core, nullptr);

  IWMPControlsLite* controls = nullptr;
  ASSERT_EQ(core->get_controls(&controls), S_OK);
  EXPECT_EQ(controls->play(), S_OK);
  EXPECT_EQ(controls->play(), S_OK);
  (void)PlatMsg_Pump();
  // Each play() gives one press and one release, so two calls make four entries; the second is not
  // dropped although playing was already asked for.
  const std::vector<std::pair<uint32_t, intptr_t>> presses = {{179, 0}, {179, 1}, {179, 0}, {179, 1}};
  EXPECT_EQ(g_keys, presses);
  controls->Release();

  IWMPSettingsLite* settings = nullptr;
  ASSERT_EQ(core->get_settings(&settings), S_OK);
  Node* player = Node_FindSingleton(ctx_, FOURCC("TPLY"));
  EXPECT_EQ(settings->put_volume(40), S_OK);
  EXPECT_EQ(Node_GetInt(player, PLAYER_VOLUME), 40);
  // -1 is COM's true value, which the player stores as 1; getMode below turns it back into -1. The
  // mode's name is matched without regard to case, as "LOOP" shows.
  EXPECT_EQ(settings->setMode(u"loop", -1), S_OK);
  EXPECT_EQ(Node_GetInt(player, PLAYER_REPEAT), 1);
  EXPECT_EQ(settings->setMode(u"bounce", -1), S_OK);  // no such mode: nothing
  EXPECT_EQ(Node_GetInt(player, PLAYER_SHUFFLE), 0);
  VariantBool loop = 0;
  EXPECT_EQ(settings->getMode(u"LOOP", &loop), S_OK);
  EXPECT_EQ(loop, -1);
  settings->Release();

  // Checked again when it can no longer be made (its class is no longer
  // registered): having run in this run it stays checked, and the window
  // will ask for a restart.
  ASSERT_EQ(Node_SetInt(host_, kGoodRow, 0), ERR_NONE);
  const std::u16string server = std::u16string(u"CLSID\\") + kGood + u"\\InprocServer32";
  PlatRegKey k;
  ASSERT_EQ(PlatReg_OpenClassesKey(server.c_str(), true, &k), ERR_NONE);
  char16_t path[MAXPATH];
  // The path is kept so that the registration can be put back once the check is done.
  ASSERT_EQ(PlatReg_ReadString(&k, u"", path, MAXPATH), ERR_NONE);
  ASSERT_EQ(PlatReg_DeleteValue(&k, u""), ERR_NONE);
  Platform_Of(ctx_)->ChangeFlags = 0;
  ASSERT_EQ(Node_SetInt(host_, kGoodRow, 1), ERR_NONE);
  EXPECT_EQ(Row(kGoodRow), 1);
  EXPECT_EQ(Platform_Of(ctx_)->ChangeFlags, PLATFORM_CHANGED_UI);
  ASSERT_EQ(PlatReg_WriteString(&k, u"", path), ERR_NONE);

  // The window goes: the plug-in lets the host go.
  Deactivate();
  // Null because the plug-in no longer holds a core, which shows that it was told to let go.
  EXPECT_EQ(Core(), nullptr);
}

TEST_F(WmpPluginHostTest, AFaultingPluginIsUncheckedAndTheListSurvivesARestart) {
  Device();
  Run();
  ASSERT_EQ(Node_SetInt(host_, kGoodRow, 1), ERR_NONE);
  ASSERT_EQ(Node_SetInt(host_, kFaultingRow, 1), ERR_NONE);
  Activate();
  // The program goes on without the faulting plug-in.
  EXPECT_NE(Core(), nullptr);
  EXPECT_EQ(Row(kFaultingRow), 0);
  EXPECT_EQ(Row(kGoodRow), 1);
  EXPECT_EQ(Node_GetInt(host_, WMP_SET), 1);

  // The saved list decides at the next start.
  ASSERT_EQ(Config_Save(ctx_), ERR_NONE);
  // The faulting plug-in is still registered, so its row comes back, but unchecked as it was
  // saved.
  Restart();
  ASSERT_NE(host_, nullptr);
  EXPECT_EQ(Node_GetInt(host_, WMP_SET), 1);
  EXPECT_EQ(Row(kGoodRow), 1);
  EXPECT_EQ(Row(kFaultingRow), 0);
  ComGuid saved{};
  ASSERT_EQ(Node_Get(host_, WMP_ROW_CLSID, &saved, sizeof(saved)), ERR_NONE);
  ComGuid good{};
  ASSERT_TRUE(ComGuid_Parse(kGood, &good));
  EXPECT_TRUE(saved == good);
}

TEST_F(WmpPluginHostTest, TheClassIsRefusedOrTheLibraryIs) {
  // A player before version 10: no class.
  Device(9);
  Run();
  EXPECT_EQ(Node_FindSingleton(ctx_, WMP_HOST_CLASS), nullptr);
  Stop();
  // Removes the registry file, so that the second device does not inherit the first one's keys.
  std::remove(std::getenv("VELMORA_REGISTRY"));

  // A library others may write: refused, the row unchecked.
  Device(10, 0666);
  Run();
  ASSERT_NE(host_, nullptr);
  ASSERT_EQ(Node_SetInt(host_, kGoodRow, 1), ERR_NONE);
  Activate();
  EXPECT_EQ(Core(), nullptr);
  EXPECT_EQ(Row(kGoodRow), 0);

  // One host per process: a second Context's drops out.
  Context* second = Context_Create(nullptr, App_SetIdentity);
  ASSERT_NE(second, nullptr);
  // The start itself succeeds: a refused host class is left out without failing the context. The
  // first context is still running here and holds the process's one host.
  ASSERT_EQ(Context_Start(second, [](Context* c) { Class_Register(c, g_WmpPluginHostClass, nullptr); }), ERR_NONE);
  EXPECT_EQ(Node_FindSingleton(second, WMP_HOST_CLASS), nullptr);
  Context_Destroy(second);
}

TEST(ComGuidTest, TextRoundTrip) {
  ComGuid g{};
  ASSERT_TRUE(ComGuid_Parse(u"{4C5E8F9F-AD3E-4BF9-9753-FCD30D6D38DD}", &g));
  EXPECT_TRUE(g == IID_IWMPPluginUI);
  char16_t text[64];
  ComGuid_Format(g, text, 64);
  EXPECT_EQ(Narrow(text), "{4C5E8F9F-AD3E-4BF9-9753-FCD30D6D38DD}");
  // In turn: empty text, a last group one digit short, a letter in place of the first dash, and a
  // last digit that is not hexadecimal.
  for (const char16_t* bad : {u"", u"{4C5E8F9F-AD3E-4BF9-9753-FCD30D6D38D}", u"{4C5E8F9FXAD3E-4BF9-9753-FCD30D6D38DD}",
                              u"{4C5E8F9F-AD3E-4BF9-9753-FCD30D6D38DG}"})
    EXPECT_FALSE(ComGuid_Parse(bad, &g)) << Narrow(bad);
}

}  // namespace
}  // namespace nativetest
