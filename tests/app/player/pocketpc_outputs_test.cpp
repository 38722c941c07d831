// The video outputs of a Pocket PC with both the game display library and
// the display driver's DirectDraw library (CE layout), with the built-in
// classes registered as the program does: the player takes the output of
// the highest class priority that is left (DirectDraw 1100, or 1001 where
// its driver would only blit from system memory; the raw frame-buffer
// output 1095 where the driver has a raw frame buffer, else GAPI 1050 in
// its place; GDI 1000), and the output it takes shows a frame as the
// portable blitter makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/graph/format_manager.h"
#include "engine/output/output.h"
#include "engine/player/player.h"
#include "engine/output/screen_format.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "platform/os/device_profile.h"
#include "platform/gui/gdi.h"
#include "platform/gui/screen.h"
#include "platform/sim/ddraw.h"
#include "platform/sim/gx.h"
#include "tests/support/isolation.h"
#include "video_out/overlay.h"

namespace {

class PocketPcOutputsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Stop();
    unsetenv("VELMORA_DEVICE");
    PlatDevice_Load();
    SimGx_Reset();
    PlatScreen_Close();
  }
  void Stop() {
    if (!context_) return;
    Context_SetAppWindow(context_, nullptr);
    Context_Destroy(context_);
    context_ = nullptr;
  }
  // Starts the program's classes on the Pocket PC profile (plus lines),
  // with the DirectDraw driver configured by edit.
  void Start(const std::string& lines, void (*edit)(SimDDrawConfig*)) {
    Stop();
    const std::string path = testsupport::TempPath("pocketpc.device");
    ASSERT_TRUE(testsupport::WriteFile(
        path, testsupport::ReadFile(testsupport::DataDir() + "/devices/pocketpc-gapi.device") + lines));
    setenv("VELMORA_DEVICE", path.c_str(), 1);
    PlatDevice_Load();
    context_ = Context_Create(nullptr, nullptr);  // installs the profile's simulated devices
    ASSERT_NE(context_, nullptr);
    if (edit) {
      SimDDrawConfig c = SimDDraw_Config();
      edit(&c);
      SimDDraw_Configure(c);
    }
    ASSERT_EQ(Context_Start(context_, App_RegisterBuiltInClasses), ERR_NONE);
    Context_SetAppWindow(context_, &window_);
  }
  FourCC Chosen() {
    Node* player = Node_FindSingleton(context_, PLAYER_CLASS);
    int32_t id = 0;
    if (!player || Node_Get(player, PLAYER_VOUT, &id, sizeof(id)) != ERR_NONE) return 0;
    return static_cast<FourCC>(id);
  }
  Context* context_ = nullptr;
  Node window_{};
};

FourCC Id(const char* s) {
  return static_cast<FourCC>(static_cast<uint8_t>(s[0]) | static_cast<uint8_t>(s[1]) << 8 |
                             static_cast<uint8_t>(s[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

std::string Name(FourCC id) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>(id >> (8 * i) & 0xff);
  return s;
}

TEST_F(PocketPcOutputsTest, ThePlayerTakesTheOutputOfTheHighestPriorityAndItShowsTheFrame) {
  struct Case {
    const char* Name;
    std::string Lines;
    void (*Edit)(SimDDrawConfig*);
    const char* Chosen;
    std::vector<const char*> Left;  // video outputs registered beside it
    std::vector<const char*> Gone;  // and those that are not
  } const cases[] = {
      // The CE driver also answers GETRAWFRAMEBUFFER: the raw frame-buffer
      // output stays (1095), and GAPI is not registered.
      {"overlays with stretching", "", nullptr, "DRAW", {"RAWD", "GDI_"}, {"GAPI"}},
      // Blitting by default without video memory: DirectDraw ranks 1001.
      {"blitting without video memory", "", [](SimDDrawConfig* c) { c->Overlay = false, c->VidMemTotal = 0; },
       "RAWD", {"DRAW", "GDI_"}, {"GAPI"}},
      // A shadow primary in system memory, blitting by default.
      {"shadow primary",
       "",
       [](SimDDrawConfig* c) {
         c->PrimarySystemMemory = true, c->PrimaryShadow = true, c->MinOverlayStretch = c->MaxOverlayStretch = 1000;
       },
       "RAWD", {"DRAW", "GDI_"}, {"GAPI"}},
      // Without the DirectDraw library the driver has no raw frame buffer:
      // GAPI takes the raw frame-buffer output's place.
      {"no DirectDraw library", "hardware = none\n", nullptr, "GAPI", {"GDI_"}, {"DRAW", "RAWD"}},
      {"neither library", "hardware = none\ngx = none\n", nullptr, "GDI_", {}, {"DRAW", "RAWD", "GAPI"}},
  };
  const std::string yuv = testsupport::ReadFile(testsupport::DataDir() + "/video_out/src.yuv");
  ASSERT_EQ(yuv.size(), 176u * 144 * 3 / 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(c.Lines, c.Edit);
    ASSERT_EQ(Name(Chosen()), c.Chosen);
    for (const char* id : c.Left) EXPECT_NE(Node_FindSingleton(context_, Id(id)), nullptr) << id;
    for (const char* gone : c.Gone) EXPECT_EQ(Node_FindSingleton(context_, Id(gone)), nullptr) << gone;
    for (const char* gone : {"DIRC", "QTVO", "S1D1", "270G"}) EXPECT_EQ(Node_FindSingleton(context_, Id(gone)), nullptr);

    // The chosen output shows the picture at 1:1.
    auto* o = reinterpret_cast<Overlay*>(Node_FindSingleton(context_, Chosen()));
    ASSERT_NE(o, nullptr);
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.Width = 176, f.Video.Height = 144, f.Video.Pitch = 176, f.Video.Aspect = ASPECT_ONE;
    f.Video.Pixel.Flags = PF_YUV420;
    const Rect viewport{32, 88, 176, 144};
    ASSERT_EQ(Node_Set(&o->Base, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)), ERR_NONE);
    ASSERT_EQ(Node_Set(&o->Base, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    ASSERT_EQ(Node_SetBool(&o->Base, VOUT_VISIBLE, true), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_UPDATE), ERR_NONE);
    ASSERT_TRUE(o->Initialised);
    // The window paints the key colour where the video goes.
    if (o->ColorKey != -1) {
      PlatDc* dc = PlatGdi_GetDC();
      ASSERT_NE(dc, nullptr);
      ASSERT_TRUE(PlatGdi_FillRect(dc, 0, 0, 240, 320, static_cast<uint32_t>(o->ColorKey)));
      PlatGdi_ReleaseDC(dc);
    }
    Packet p{};
    auto* y = reinterpret_cast<uint8_t*>(const_cast<char*>(yuv.data()));
    p.Data[0] = y, p.Data[1] = y + 176 * 144, p.Data[2] = y + 176 * 144 * 5 / 4;
    const FlowState state{DROP_NONE, FLOW_TIME_NONE};
    ASSERT_EQ(o->InProcess(&o->Base, &p, &state), ERR_NONE);

    VideoFormat dst{};
    Platform_GetScreenFormat(context_, &dst);
    dst.Width = 176, dst.Height = 144;
    (void)PixFmt_ComputePitch(&dst);
    std::vector<uint8_t> expected(static_cast<size_t>(dst.Pitch) * dst.Height);
    void* planes[MAXPLANES] = {expected.data()};
    ASSERT_EQ(VOut_CopyFrame(nullptr, &f.Video, &dst, p.Data, planes, nullptr), ERR_NONE);
    std::vector<uint32_t> screen;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(SimDDraw_Compose(&screen, &width, &height));
    ASSERT_EQ(width, 240);
    PlatScreenFormat sf;
    PlatScreen_GetFormat(&sf);
    // Compared at the screen's 5:6:5 precision: within 2 of the 8-bit
    // values after both are reduced to it (the overlay is composed from
    // YUV at full precision, the blitter rounds into 5:6:5).
    int worst = 0;
    for (int32_t row = 0; row < 144; ++row)
      for (int32_t col = 0; col < 176; ++col) {
        const uint32_t want = PlatPixel_Read(sf.Layout, expected.data() + row * dst.Pitch + col * 2);  // 0x00BBGGRR
        const uint32_t got = screen[static_cast<size_t>(viewport.y + row) * width + viewport.x + col];  // 0x00RRGGBB
        const int wr = want & 0xff, wg = want >> 8 & 0xff, wb = want >> 16 & 0xff;
        const int gr = got >> 16 & 0xff, gg = got >> 8 & 0xff, gb = got & 0xff;
        worst = std::max({worst, std::abs((wr >> 3) - (gr >> 3)), std::abs((wg >> 2) - (gg >> 2)),
                          std::abs((wb >> 3) - (gb >> 3))});
      }
    EXPECT_LE(worst, 1);
    Stop();
  }
}

}  // namespace
