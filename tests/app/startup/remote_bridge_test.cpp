// The Bluetooth remote-control bridge on a device that carries the audio
// stack (its library in the Windows folder, older or newer by file date):
// skins read as the stack reads them, taps of a fake stack turned into
// media keys, and hand-overs to the system's media player.
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/startup/remote_bridge.h"
#include "platform/os/instance.h"
#include "platform/os/path.h"
#include "platform/os/registry_store.h"
#include "tests/app/window/native_ui_fixture.h"

namespace nativetest {
namespace {

struct Message {
  uint32_t Id;
  uintptr_t WParam;
  intptr_t LParam;
  bool operator==(const Message&) const = default;
};
std::vector<Message> g_received;

intptr_t TargetProc(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == PLATWM_KEYDOWN || message == PLATWM_KEYUP) g_received.push_back({message, wParam, lParam});
  return PlatWin_DefProc(window, message, wParam, lParam);
}

constexpr intptr_t Point(int x, int y) { return static_cast<intptr_t>(static_cast<uint32_t>(x) | uint32_t(y) << 16); }

class RemoteBridgeTest : public NativeUiTest {
 protected:
  void SetUp() override {}  // each test starts the device it needs
  void TearDown() override {
    if (target_) (void)PlatWin_Destroy(target_);
    target_ = nullptr;
    NativeUiTest::TearDown();
  }
  // A device whose stack library is dated year (0: no library), with the
  // skin registry values given (in the key the stack of that date reads).
  void StartDevice(int year, const std::vector<std::pair<std::u16string, std::string>>& values = {}) {
    if (ctx_) {
      if (target_) (void)PlatWin_Destroy(target_);
      target_ = nullptr;
      Stop();
    }
    std::remove(std::getenv("VELMORA_REGISTRY"));
    windows_ = testsupport::TempPath("windows");
    std::filesystem::remove_all(windows_);
    std::filesystem::create_directories(windows_);
    if (year) {
      const std::string library = windows_ + "/BtCeAvIf.dll";
      ASSERT_TRUE(testsupport::WriteFile(library, "stack"));
      struct tm t {};
      t.tm_year = year - 1900;
      t.tm_mon = 5;
      t.tm_mday = 1;
      const utimbuf times{timegm(&t), timegm(&t)};
      ASSERT_EQ(utime(library.c_str(), &times), 0);
    }
    for (const auto& [name, path] : values) {
      for (const char16_t* key : {u"Software\\Microsoft\\MediaPlayer\\Skins",
                                  u"Software\\Microsoft\\Windows Media Player\\Parameters"}) {
        PlatRegKey k;
        ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, key, true, &k), ERR_NONE);
        char16_t program[MAXPATH];
        ASSERT_EQ(PlatPath_FromHost(path.c_str(), program, MAXPATH), ERR_NONE);
        ASSERT_EQ(PlatReg_WriteString(&k, name.c_str(), program), ERR_NONE);
      }
    }
    Start("screen = 240x320x16\nlibraries = aygshell\nwindows = " + windows_ + "\nmedia_player = " +
          testsupport::TempPath("player.sh") + "\n");
    static const PlatWindowClass cls{u"RemoteTarget", 0, TargetProc, 0};
    (void)PlatWin_RegisterClass(&cls);
    target_ = PlatWin_Create(0, u"RemoteTarget", u"target", PLATWS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    ASSERT_NE(target_, nullptr);
    Remote_SetTarget(target_);
    g_received.clear();
  }
  std::vector<std::pair<uint32_t, uint32_t>> Buttons() {
    uint32_t centres[REMOTE_MAX_BUTTONS], keys[REMOTE_MAX_BUTTONS];
    const size_t n = Remote_GetButtons(centres, keys, REMOTE_MAX_BUTTONS);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t i = 0; i < n; ++i) out.emplace_back(centres[i], keys[i]);
    return out;
  }
  // The fake stack: finds the window by class and title and taps.
  void Tap(int x, int y) {
    PlatWindow* bridge = PlatWin_Find(REMOTE_CLASS_NAME, REMOTE_TITLE);
    ASSERT_NE(bridge, nullptr);
    ASSERT_TRUE(PlatMsg_Post(bridge, PLATWM_LBUTTONDOWN, 1, Point(x, y)));
    ASSERT_TRUE(PlatMsg_Post(bridge, PLATWM_LBUTTONUP, 0, Point(x, y)));
    (void)PlatMsg_Pump();
  }
  intptr_t Copy(uint64_t number, const std::u16string& bytes) {
    const PlatCopyData copy{number, static_cast<uint32_t>(bytes.size() * 2), bytes.data()};
    return PlatWin_Send(Remote_BridgeWindow(), PLATWM_COPYDATA, 0, reinterpret_cast<intptr_t>(&copy));
  }

  std::string windows_;
  PlatWindow* target_ = nullptr;
};

TEST_F(RemoteBridgeTest, WithoutSkinValuesTheDefaultFileServesEveryValueTried) {
  StartDevice(2004);
  // The older stack tries four values; the default file's six buttons it
  // knows come for each, up to twenty.
  const auto buttons = Buttons();
  ASSERT_EQ(buttons.size(), REMOTE_MAX_BUTTONS);
  EXPECT_EQ(buttons[0], std::make_pair(uint32_t(Point(200, 100)), REMOTE_KEY_PLAY_PAUSE));
  EXPECT_EQ(buttons[1], std::make_pair(uint32_t(Point(216, 100)), REMOTE_KEY_NEXT));
  EXPECT_EQ(buttons[6], buttons[0]);
  EXPECT_EQ(testsupport::ReadFile(windows_ + "/widcommaudio.skn").substr(0, 32), " PlayPause      NA 200,100,0,0\n ");
  PlatRegKey k;
  char16_t value[MAXPATH];
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"Software\\Microsoft\\Windows Media Player\\Parameters",
                            false, &k),
            ERR_NONE);
  ASSERT_EQ(PlatReg_ReadString(&k, u"DefaultPortraitSkin", value, MAXPATH), ERR_NONE);
  EXPECT_EQ(Narrow(value).substr(Narrow(value).size() - 17), "\\widcommaudio.skn");

  // The Next button of the default file.
  Tap(216, 100);
  EXPECT_EQ(g_received, (std::vector<Message>{{PLATWM_KEYDOWN, REMOTE_KEY_NEXT, 0},
                                             {PLATWM_KEYUP, REMOTE_KEY_NEXT, static_cast<intptr_t>(0x80000000u)}}));
  g_received.clear();
  Tap(217, 100);  // beside every centre
  EXPECT_TRUE(g_received.empty());
}

TEST_F(RemoteBridgeTest, PlayPauseStopIsTheNewerStacksKeyword) {
  const std::string skin = testsupport::TempPath("custom.skn");
  ASSERT_TRUE(testsupport::WriteFile(skin, "  playpausestop  NA 10,10,20,20\r\nnext NA 1,2,x,4\n"));
  for (const int year : {2004, 2006}) {
    SCOPED_TRACE(year);
    StartDevice(year, {{u"DefaultPortraitSkin", skin}});
    const auto buttons = Buttons();
    ASSERT_FALSE(buttons.empty());
    const bool found = buttons[0] == std::make_pair(uint32_t(Point(20, 20)), REMOTE_KEY_PLAY_PAUSE);
    EXPECT_EQ(found, year == 2006);
  }
}

TEST_F(RemoteBridgeTest, AHandOverStartsTheMediaPlayerAndItsActivationIsIgnored) {
  const std::string out = testsupport::TempPath("player.out");
  ASSERT_TRUE(testsupport::WriteFile(testsupport::TempPath("player.sh"),
                                     "#!/bin/sh\nprintf '%s' \"$1\" > '" + out + ".tmp' && mv '" + out + ".tmp' '" +
                                         out + "'\n"));
  chmod(testsupport::TempPath("player.sh").c_str(), 0700);
  StartDevice(2006);
  ASSERT_NE(Remote_BridgeWindow(), nullptr);
  // Malformed copies are ignored: a number, an odd size, no terminator.
  for (const auto& [number, bytes] : {std::pair<uint64_t, std::u16string>{7, std::u16string(u"a b\0", 4)},
                                      {0, std::u16string(u"a b")}}) {
    EXPECT_EQ(Copy(number, bytes), 0);
    EXPECT_NE(Remote_BridgeWindow(), nullptr);
  }
  const PlatCopyData odd{0, 3, u"ab"};
  EXPECT_EQ(PlatWin_Send(Remote_BridgeWindow(), PLATWM_COPYDATA, 0, reinterpret_cast<intptr_t>(&odd)), 0);
  EXPECT_EQ(Copy(0, std::u16string(REMOTE_MAX_COPY_BYTES, u'a') + u'\0'), 0);  // longer than the cap
  EXPECT_EQ(Remote_WasForwarded(), 0);

  // A good one: the text, with its blank and quote, is one argument.
  EXPECT_EQ(Copy(0, std::u16string(u"\\My Music\\a \"b\".mp3\0", 20)), 1);
  EXPECT_EQ(Remote_BridgeWindow(), nullptr);
  EXPECT_EQ(Remote_WasForwarded(), 1);
  // The player's window coming to the front now is the media player's
  // start taking the screen: the window leaves the bridge gone.
  ASSERT_EQ(LoadText("<SKIN><application NAME=\"main\"><mode NAME=\"m\" DEFAULT=\"1\"/></application></SKIN>"),
            ERR_NONE);
  NativeWindow* window = Show(u"main");
  ASSERT_NE(window, nullptr);
  (void)PlatWin_Send(Handle(window), PLATWM_ACTIVATE, PLATWA_ACTIVE, 0);
  EXPECT_EQ(Remote_BridgeWindow(), nullptr);
  clock_.Advance(REMOTE_FORWARD_QUIET_MS);
  EXPECT_EQ(Remote_WasForwarded(), 0);
  // Later, its activation takes the bridge's keys again.
  (void)PlatWin_Send(Handle(window), PLATWM_ACTIVATE, PLATWA_ACTIVE, 0);
  EXPECT_NE(Remote_BridgeWindow(), nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testsupport::ReadFile(out), "\\My Music\\a \"b\".mp3");
  // The bridge comes back when the key-owning window changes.
  Remote_SetTarget(target_);
  EXPECT_NE(Remote_BridgeWindow(), nullptr);
}

}  // namespace
}  // namespace nativetest
