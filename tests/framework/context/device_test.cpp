#include "framework/device/device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/context/platform.h"
#include "framework/stream/stream.h"
#include "framework/text/wcs.h"
#include "platform/os/device_profile.h"
#include "platform/media/modules.h"
#include "platform/os/path.h"
#include "platform/os/registry_store.h"
#include "platform/os/resource.h"
#include "platform/gui/shell.h"
#include "tests/framework/context/platform_fixture.h"
#include "tests/framework/device/device_fixture.h"

// Embedded by the build from tests/data/stream/resources.
extern const PlatResourceTable g_TestResources;

namespace platform_test {
namespace {

using device_test::HomeFile;
using device_test::HomePath;
using device_test::UseProfile;
using device_test::UseProfileWith;

std::u16string ProgramPath(const std::string& host) {
  char16_t out[MAXPATH];
  return PlatPath_FromHost(host.c_str(), out, MAXPATH) == ERR_NONE ? out : u"<unmapped>";
}

// --- the model table -------------------------------------------------------------

struct ModelCase {
  const char16_t* Oem;
  int32_t Model;
  uint32_t Bits;
};

TEST(DeviceModel, MakersTextGivesModelAndFamilyBits) {
  const ModelCase cases[] = {
      // iPAQ models by their series: the H3870 is an H3800.
      {u"hp iPAQ h3870", DEVICE_MODEL_IPAQ_H3800, DEVICE_CAP_IPAQ},
      {u"Compaq iPAQ H3630", 1, DEVICE_CAP_IPAQ | DEVICE_CAP_RGB444},
      {u"Compaq iPAQ H3760", 2, DEVICE_CAP_IPAQ | DEVICE_CAP_RGB444},
      {u"HP iPAQ hx4700", 37, DEVICE_CAP_IPAQ},
      {u"HP iPAQ rx3715", 0, DEVICE_CAP_IPAQ},
      {u"Dell Axim X50v", DEVICE_MODEL_AXIM_X50, 0},
      {u"Dell Axim X50", DEVICE_MODEL_AXIM_X50, 0},
      {u"Dell Axim X5", DEVICE_MODEL_AXIM_X5, 0},
      {u"Dell Axim X30", 0, 0},
      {u"FSC Pocket LOOX 610", 0, 0},
      {u"FSC Pocket LOOX 720", 40, 0},
      {u"HP Jornada 720", 18, DEVICE_CAP_JORNADA},
      {u"HP Jornada 568", 0, DEVICE_CAP_JORNADA},
      {u"TOSHIBA e740", 6, DEVICE_CAP_IPAQ},
      {u"Toshiba e330", 0, DEVICE_CAP_IPAQ},
      {u"Casio PW10A", 5, DEVICE_CAP_RGB444},
      {u"Compal P6C", 13, 0},
      {u"Pocket PC J710", 12, 0},
      {u"KRS Navigation NAV720", 75, 0},  // the first row that matches wins
      {u"Mio NAV730", 71, 0},
      {u"Gigabyte gSmart", 70, 0},
      {u"Gigabyte", 0, 0},
      {u"Neonode N2", DEVICE_MODEL_NEONODE, 0},
      {u"NOVOGO", DEVICE_MODEL_NOVOGO, 0},
      {u"GPS Navigation System", 74, 0},
      {u"HTC Typhoon", 35, 0},
      {u"Nexio XP40", DEVICE_MODEL_NEXIO_XP40, 0},
      {u"Nexio XP30", 62, 0},
      {u"Palm Treo 750", 69, 0},
      {u"Samsung SGH-i780", 76, 0},
      {u"Microsoft DeviceEmulator", DEVICE_MODEL_EMULATOR, 0},
      {u"", 0, 0},
  };
  for (const ModelCase& c : cases) {
    uint32_t bits = 0xdead;
    EXPECT_EQ(Device_ModelFromOem(c.Oem, &bits), c.Model) << std::string(c.Oem, c.Oem + Wcs_Len(c.Oem));
    EXPECT_EQ(bits, c.Bits) << std::string(c.Oem, c.Oem + Wcs_Len(c.Oem));
  }
}

// --- facts per device ------------------------------------------------------------

struct FactsCase {
  const char* Profile;  // "" for the host
  int32_t Type;
  const char16_t* TypeName;
  int32_t Ver;
  const char16_t* VerName;
  int32_t Model;
  uint32_t UiCaps;
  FourCC Lang;
};

TEST_F(PlatformTest, DeviceFactsFollowTheProfile) {
  const FactsCase cases[] = {
      // The host is a desktop: a plain system with a mouse, for which the
      // skins lay out their desktop views. Language of the locale.
      {"", DEVICE_TYPE_CE, u"Windows CE", 502, u"5.02", -1, DEVICE_CAPS_INITIAL | DEVICE_CAP_DESKTOP, 0},
      {"pocketpc-2003", DEVICE_TYPE_POCKETPC, u"PocketPC", 420, u"4.20", DEVICE_MODEL_IPAQ_H3800,
       DEVICE_CAPS_INITIAL | DEVICE_CAP_IPAQ, FOURCC("DE__")},
      {"pocketpc-phone", DEVICE_TYPE_POCKETPC, u"PocketPC", 421, u"4.21", DEVICE_MODEL_AXIM_X50, DEVICE_CAPS_INITIAL,
       FOURCC("EN__")},
      // A Smartphone has no pointer and a number pad.
      {"smartphone", DEVICE_TYPE_SMARTPHONE, u"Smartphone", 502, u"5.02", 0,
       DEVICE_CAP_DPAD | DEVICE_CAP_BLANKING | DEVICE_CAP_NUMPAD, FOURCC("FR__")},
      {"pocketpc-cards", DEVICE_TYPE_POCKETPC, u"PocketPC", 501, u"5.01", 12, DEVICE_CAPS_INITIAL, FOURCC("JA__")},
  };
  for (const FactsCase& c : cases) {
    SCOPED_TRACE(c.Profile);
    if (*c.Profile)
      UseProfile(c.Profile);
    else
      unsetenv("VELMORA_DEVICE");
    Create();
    const DeviceFacts& d = platform()->Device;
    EXPECT_EQ(d.Type, c.Type);
    EXPECT_EQ(ParamText(plat(), PLATFORM_TYPE_NAME), c.TypeName);
    EXPECT_EQ(Node_GetInt(plat(), PLATFORM_VER), c.Ver);
    EXPECT_EQ(ParamText(plat(), PLATFORM_VER_NAME), c.VerName);
    if (c.Model >= 0) {
      EXPECT_EQ(Node_GetInt(plat(), PLATFORM_MODEL), c.Model);
    }
    EXPECT_EQ(d.UiCaps, c.UiCaps);
    if (c.Lang) {
      EXPECT_EQ(d.Lang, c.Lang);
    }
    EXPECT_EQ(Node_GetInt(plat(), PLATFORM_WMV), 9);
    EXPECT_EQ(Node_GetBool(plat(), PLATFORM_MOUSE), (c.UiCaps & DEVICE_CAP_MOUSE) != 0);
    EXPECT_EQ(Node_GetBool(plat(), PLATFORM_NUMPAD), (c.UiCaps & DEVICE_CAP_NUMPAD) != 0);
    EXPECT_EQ(Node_GetBool(plat(), PLATFORM_DESKTOP), (c.UiCaps & DEVICE_CAP_DESKTOP) != 0);
    EXPECT_EQ(ParamText(plat(), PLATFORM_OEM_INFO), std::u16string(d.OemInfo));
  }
}

TEST_F(PlatformTest, DeviceFactsAreReadOnly) {
  UseProfile("pocketpc-2003");
  Create();
  EXPECT_NE(Node_SetInt(plat(), PLATFORM_MODEL, 7), ERR_NONE);
  EXPECT_NE(Node_SetBool(plat(), PLATFORM_MOUSE, false), ERR_NONE);
  EXPECT_NE(Node_SetString(plat(), PLATFORM_OEM_INFO, u"x"), ERR_NONE);
  EXPECT_EQ(platform()->Device.Model, DEVICE_MODEL_IPAQ_H3800);
  EXPECT_TRUE(Node_GetBool(plat(), PLATFORM_MOUSE));
  // The CPU facts are shown beside them.
  EXPECT_EQ(static_cast<uint32_t>(Node_GetInt(plat(), PLATFORM_CPU_CAPS)), platform()->Cpu.Caps);
  EXPECT_EQ(ParamText(plat(), PLATFORM_CPU), std::u16string(platform()->CpuText));
}

TEST_F(PlatformTest, PlatformTypeAnswersThatAreNotATypeName) {
  // A refused request is a Smartphone's answer; any other failure, or an
  // unknown text, a plain system.
  UseProfileWith("smartphone", "platform_error = denied");
  Create();
  EXPECT_EQ(platform()->Device.Type, DEVICE_TYPE_SMARTPHONE);
  EXPECT_TRUE(platform()->Device.UiCaps & DEVICE_CAP_NUMPAD);
  UseProfileWith("smartphone", "platform_error = failed");
  Create();
  EXPECT_EQ(platform()->Device.Type, DEVICE_TYPE_CE);
  EXPECT_EQ(ParamText(plat(), PLATFORM_TYPE_NAME), u"Windows CE");
  EXPECT_TRUE(platform()->Device.UiCaps & DEVICE_CAP_MOUSE);
  UseProfileWith("smartphone", "platform = Jupiter");
  Create();
  EXPECT_EQ(platform()->Device.Type, DEVICE_TYPE_CE);
}

TEST_F(PlatformTest, OldStyleShellBit) {
  struct Case {
    const char* Base;
    const char* Lines;
    bool Old;
  } cases[] = {
      {"pocketpc-2003", "workarea_top = 0", true},      // shell library, work area from the top
      {"pocketpc-2003", "workarea_top = 26", false},    // below the title bar
      {"smartphone", "workarea_top = 0", false},        // never on a Smartphone
      {"pocketpc-2003", "libraries = ceshell\nversion = 2.11", true},  // an old system without the library
      {"pocketpc-2003", "libraries = ceshell\nversion = 3.00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lines);
    UseProfileWith(c.Base, c.Lines);
    Create();
    EXPECT_EQ((platform()->Device.UiCaps & DEVICE_CAP_OLD_SHELL) != 0, c.Old);
  }
}

TEST_F(PlatformTest, MediaDecoderVersionFromTheRegistry) {
  PlatRegKey key;
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Microsoft\\MediaPlayer\\ASFCodecs", true, &key),
            ERR_NONE);
  Create();
  EXPECT_EQ(Node_GetInt(plat(), PLATFORM_WMV), 10);
}

// --- folders -------------------------------------------------------------------------

TEST_F(PlatformTest, StorageFoldersAreTheDocumentsFolderThenTheCards) {
  UseProfile("pocketpc-cards");
  Create();
  char16_t out[MAXPATH];
  // This device lacks the shell library that knows the documents folder.
  Platform_GetDocumentsFolder(context_, out, MAXPATH);
  EXPECT_EQ(std::u16string(out), u"");
  EXPECT_FALSE(Platform_GetStorageFolder(context_, 0, out, MAXPATH, false));
  ASSERT_TRUE(Platform_GetStorageFolder(context_, 1, out, MAXPATH, false));
  EXPECT_EQ(std::u16string(out), ProgramPath(HomePath("cards/sd")));
  ASSERT_TRUE(Platform_GetStorageFolder(context_, 1, out, MAXPATH, true));
  EXPECT_EQ(std::u16string(out), ProgramPath(HomePath("cards/cf")));
  EXPECT_FALSE(Platform_GetStorageFolder(context_, 2, out, MAXPATH, true));
  EXPECT_FALSE(Platform_GetStorageFolder(context_, 0, out, 4, true));  // never cut
  EXPECT_EQ(std::u16string(out), u"");

  UseProfile("pocketpc-2003");
  Create();
  ASSERT_TRUE(Platform_GetStorageFolder(context_, 0, out, MAXPATH, false));
  EXPECT_EQ(std::u16string(out), ProgramPath(HomePath("My Documents")));
  EXPECT_FALSE(Platform_GetStorageFolder(context_, 1, out, MAXPATH, false));
  EXPECT_FALSE(Platform_GetStorageFolder(context_, 0, out, MAXPATH, true));
}

TEST_F(PlatformTest, WindowsPathIsTheDevicesWindowsFolder) {
  char16_t out[MAXPATH];
  Create();  // the host has none
  ASSERT_EQ(Platform_GetWindowsPath(context_, out, MAXPATH, u"a.dll"), ERR_NONE);
  EXPECT_EQ(std::u16string(out), u"\\Windows\\a.dll");
  EXPECT_EQ(Platform_GetWindowsPath(context_, out, 12, u"a.dll"), ERR_BUFFER_FULL);
  EXPECT_EQ(std::u16string(out), u"");
  UseProfile("pocketpc-2003");
  Create();
  ASSERT_EQ(Platform_GetWindowsPath(context_, out, MAXPATH, u"a.dll"), ERR_NONE);
  EXPECT_EQ(std::u16string(out), ProgramPath(HomePath("Windows/a.dll")));
}

// Libraries are the registered modules: a file that no module stands for
// is not one. A copy registered in the Windows folder is found and its
// path remembered; a remembered path that no longer loads is forgotten.
const PlatModuleEntry kCodec[] = {{"Entry", nullptr}};

TEST_F(PlatformTest, FindDllRemembersWhereTheLibraryWas) {
  UseProfile("pocketpc-2003");
  Create();
  EXPECT_FALSE(Platform_FindDll(context_, u"codec.dll"));
  HomeFile("Windows/codec.dll");
  EXPECT_FALSE(Platform_FindDll(context_, u"codec.dll"));  // a file, but no library
  const std::u16string inWindows = ProgramPath(HomePath("Windows/codec.dll"));
  ASSERT_TRUE(PlatModule_Register(inWindows.c_str(), kCodec, 1));
  ASSERT_TRUE(Platform_FindDll(context_, u"codec.dll"));
  PlatRegKey key;
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora\\DLLPath", false, &key), ERR_NONE);
  char16_t remembered[MAXPATH];
  ASSERT_EQ(PlatReg_ReadString(&key, u"codec.dll", remembered, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(remembered), inWindows);

  // A remembered path that no longer loads is forgotten, and the library
  // found again by name where it is now.
  const std::u16string elsewhere = ProgramPath(HomePath("moved/codec.dll"));
  ASSERT_TRUE(PlatModule_Register(elsewhere.c_str(), kCodec, 1));
  ASSERT_EQ(PlatReg_WriteString(&key, u"codec.dll", elsewhere.c_str()), ERR_NONE);
  EXPECT_TRUE(Platform_FindDll(context_, u"codec.dll"));  // still there
  ASSERT_EQ(PlatReg_ReadString(&key, u"codec.dll", remembered, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(remembered), elsewhere);
  PlatModule_Unregister(elsewhere.c_str());
  EXPECT_TRUE(Platform_FindDll(context_, u"codec.dll"));
  ASSERT_EQ(PlatReg_ReadString(&key, u"codec.dll", remembered, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(remembered), inWindows);
  PlatModule_Unregister(inWindows.c_str());
  EXPECT_FALSE(Platform_FindDll(context_, u"codec.dll"));  // the file alone is left
  EXPECT_EQ(PlatReg_ReadString(&key, u"codec.dll", remembered, MAXPATH), ERR_FILE_NOT_FOUND);
}

// --- libraries -----------------------------------------------------------------------

int BuiltInEntry() { return 7; }
const PlatModuleEntry kBuiltIn[] = {{"Entry", reinterpret_cast<void*>(BuiltInEntry)}};

// Entries are bound one after the other; a missing one that is not optional
// frees the library, so the handle alone tells whether all were there.
TEST_F(PlatformTest, EntriesOfALibraryAreBoundByName) {
  ASSERT_TRUE(PlatModule_Register(u"builtin.dll", kBuiltIn, 1));
  void* library = Platform_LoadLibrary(u"BUILTIN.DLL");
  ASSERT_NE(library, nullptr);
  void* fn = nullptr;
  EXPECT_EQ(Platform_GetProc(&library, &fn, "Entry", false), reinterpret_cast<void*>(BuiltInEntry));
  EXPECT_EQ(fn, reinterpret_cast<void*>(BuiltInEntry));
  EXPECT_EQ(Platform_GetProc(&library, &fn, "Optional", true), nullptr);
  EXPECT_EQ(fn, nullptr);
  EXPECT_NE(library, nullptr);
  EXPECT_EQ(Platform_GetProc(&library, &fn, "Needed", false), nullptr);
  EXPECT_EQ(library, nullptr);  // freed
  EXPECT_EQ(Platform_GetProc(&library, &fn, "Entry", true), nullptr);  // no library: nothing
  library = Platform_LoadLibrary(u"builtin");
  Platform_FreeLibrary(&library);
  EXPECT_EQ(library, nullptr);
  Platform_FreeLibrary(&library);
  EXPECT_EQ(Platform_LoadLibrary(u"missing.dll"), nullptr);

  // A built-in module is a library that can be found, and nothing is
  // remembered for it.
  Start();
  EXPECT_TRUE(Platform_FindDll(context_, u"builtin.dll"));
  PlatRegKey key;
  char16_t value[MAXPATH];
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora\\DLLPath", true, &key), ERR_NONE);
  EXPECT_EQ(PlatReg_ReadString(&key, u"builtin.dll", value, MAXPATH), ERR_FILE_NOT_FOUND);
  PlatModule_Unregister(u"builtin.dll");
  EXPECT_FALSE(Platform_FindDll(context_, u"builtin.dll"));
}

// --- screen ------------------------------------------------------------------------

TEST_F(PlatformTest, ScreenFormatIsProbedFromTheFirstPixel) {
  struct Case {
    const char* Profile;
    const char* Lines;
    int32_t Bits;
    uint32_t R, G, B;
  } cases[] = {
      {"pocketpc-2003", "", 16, 0xF800, 0x07E0, 0x001F},        // 5:6:5
      {"pocketpc-phone", "", 16, 0x7C00, 0x03E0, 0x001F},       // 5:5:5
      {"pocketpc-2003", "oem = Casio PW10A", 16, 0xF00, 0x0F0, 0x00F},  // 4:4:4 by model
      {"smartphone", "screen = 176x220x32", 32, 0xFF0000, 0x00FF00, 0x0000FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Profile);
    UseProfileWith(c.Profile, c.Lines);
    Create();
    DeviceScreen s;
    Platform_GetScreen(context_, &s);
    EXPECT_EQ(s.Bits, c.Bits);
    EXPECT_FALSE(s.Palette);
    EXPECT_EQ(s.RMask, c.R);
    EXPECT_EQ(s.GMask, c.G);
    EXPECT_EQ(s.BMask, c.B);
  }
  UseProfile("pocketpc-cards");
  Create();
  DeviceScreen s;
  Platform_GetScreen(context_, &s);
  EXPECT_EQ(s.Width, 240);
  EXPECT_EQ(s.Height, 320);
  EXPECT_TRUE(s.Palette);
  ASSERT_NE(s.PaletteEntries, nullptr);
  EXPECT_EQ(s.PaletteEntries[255 * 4 + 0], 255);  // the last entry is white
  EXPECT_EQ(s.PaletteEntries[255 * 4 + 2], 255);
}

int32_t HookRotation(void* data) { return *static_cast<int32_t*>(data); }

TEST_F(PlatformTest, RotationFromTheSystemTheHookOrTheRegistry) {
  // Above version 4.20 the system answers.
  UseProfile("pocketpc-phone");
  Create();
  EXPECT_EQ(Platform_GetRotation(context_), 5);
  UseProfileWith("pocketpc-phone", "orientation = 270");
  Create();
  EXPECT_EQ(Platform_GetRotation(context_), 3);

  // 4.20 is not asked: the hook, then the registry.
  UseProfileWith("pocketpc-phone", "version = 4.20");
  Create();
  EXPECT_EQ(Platform_GetRotation(context_), 0);
  PlatRegKey key;
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"System\\GDI\\ROTATION", true, &key), ERR_NONE);
  ASSERT_EQ(PlatReg_WriteDword(&key, u"Angle", 180), ERR_NONE);
  EXPECT_EQ(Platform_GetRotation(context_), 0);  // cached
  int32_t answer = -1;
  Platform_SetRotationHook(context_, HookRotation, &answer);
  EXPECT_EQ(Platform_GetRotation(context_), 6);  // the hook does not know
  answer = 3;
  Platform_SetRotationHook(context_, HookRotation, &answer);
  EXPECT_EQ(Platform_GetRotation(context_), 3);
}

// --- shell and data ------------------------------------------------------------------

struct ShellRecord {
  std::vector<std::string> Opened;
  std::vector<std::u16string> Boxes;
  uint32_t LastFlags = 0;
};
ShellRecord g_shell;

ErrorCode RecordOpen(const char* target) {
  g_shell.Opened.push_back(target);
  return ERR_NONE;
}
void RecordBox(const char16_t* title, const char16_t* text, uint32_t flags) {
  g_shell.Boxes.push_back(std::u16string(title) + u"|" + text);
  g_shell.LastFlags = flags;
}

class ShellTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    g_shell = ShellRecord{};
    const PlatShellHooks hooks{RecordOpen, nullptr, RecordBox, nullptr};
    PlatShell_SetHooks(&hooks);
  }
  void TearDown() override {
    PlatShell_SetHooks(nullptr);
    PlatformTest::TearDown();
  }
};

TEST_F(ShellTest, UrlsArePassedAsOneArgumentAndOptionLikeTextIsRefused) {
  Create();
  ASSERT_EQ(Node_SetString(plat(), PLATFORM_LAUNCH_URL, u"http://example.org/a b?c=$(d)"), ERR_NONE);
  EXPECT_EQ(Node_SetString(plat(), PLATFORM_LAUNCH_URL, u"--help"), ERR_NONE);  // answered 0, not opened
  EXPECT_EQ(PlatShell_Open(u"http://a/\nb", false), ERR_INVALID_PARAM);
  EXPECT_EQ(PlatShell_Open(u"", false), ERR_INVALID_PARAM);
  Platform_ShellOpen(u"\\tmp\\x y.txt");  // a path goes to the host's form
  EXPECT_EQ(g_shell.Opened, (std::vector<std::string>{"http://example.org/a b?c=$(d)", "/tmp/x y.txt"}));
}

TEST_F(ShellTest, HelpIsOpenedFromTheResourcesCopiedIntoTheDataFolder) {
  Start();
  Node* context = &context_->Base.Base;
  ASSERT_EQ(Node_SendEvent(plat(), PLATFORM_HELP), ERR_NONE);  // no help file: nothing
  EXPECT_TRUE(g_shell.Opened.empty());

  PlatResource_Replace(&g_TestResources);
  ASSERT_EQ(Node_SetString(context, CONTEXT_HELP_FILE, u"all_bytes.bin"), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(plat(), PLATFORM_HELP), ERR_NONE);
  PlatResource_Replace(nullptr);
  ASSERT_EQ(g_shell.Opened.size(), 1u);
  EXPECT_EQ(g_shell.Opened[0], DataFile("all_bytes.bin"));
  EXPECT_EQ(testsupport::ReadFile(DataFile("all_bytes.bin")),
            testsupport::ReadFile(testsupport::DataDir() + "/stream/resources/all_bytes.bin"));

  // A help file that is nowhere opens nothing.
  ASSERT_EQ(Node_SetString(context, CONTEXT_HELP_FILE, u"missing.htm"), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(plat(), PLATFORM_HELP), ERR_NONE);
  EXPECT_EQ(g_shell.Opened.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(DataFile("missing.htm")));
}

TEST_F(ShellTest, ClipboardAndMessageBox) {
  Create();
  char16_t text[16];
  ASSERT_EQ(Node_SetString(plat(), PLATFORM_COPY_TO_CLIPBOARD, u"copied"), ERR_NONE);
  ASSERT_EQ(Node_SetString(plat(), PLATFORM_COPY_TO_CLIPBOARD, u""), ERR_NONE);  // does nothing
  PlatShell_GetClipboard(text, CountOf(text));
  EXPECT_EQ(std::u16string(text), u"copied");
  int32_t choices = 7;
  ASSERT_EQ(Node_Get(plat(), PLATFORM_COPY_TO_CLIPBOARD | PARAM_HAS_CHOICES, &choices, sizeof(choices)), ERR_NONE);
  EXPECT_EQ(choices, 0);

  Platform_MessageBox(context_, 0x10, u"Title", u"%d files in %s", 3, u"x");
  EXPECT_EQ(g_shell.Boxes, (std::vector<std::u16string>{u"Title|3 files in x"}));
  EXPECT_EQ(g_shell.LastFlags, 0x50010u);
}

TEST(DeviceRandom, NumbersVary) {
  // 32 numbers from a working generator are never all equal.
  const uint32_t first = Platform_Random();
  bool varied = false;
  for (int i = 0; i < 32 && !varied; ++i) varied = Platform_Random() != first;
  EXPECT_TRUE(varied);
}

}  // namespace
}  // namespace platform_test
