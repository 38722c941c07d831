// The GAPI output over the simulated game display library: the surface,
// start offset and effects each declared scan order gives; frames shown on
// the device screen equal the portable blitter's output whatever the
// order; where the library is found (by name, or only in the Windows
// folder); the raw frame-buffer output handing over to it; the display
// opened and closed with the application window, and the pointer of model
// 35 kept for good.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/graph/pixel_format.h"
#include "engine/output/screen_format.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "platform/gui/gdi.h"
#include "platform/gui/screen.h"
#include "platform/sim/gx.h"
#include "tests/video_out/sim_output_fixture.h"
#include "video_out/fb/raw_fb_output.h"
#include "video_out/gapi/gapi_output.h"

namespace {

constexpr uint32_t k565 = GX_FORMAT_565;

// Two colours (0x00BBGGRR) of a 5:6:5 screen at most one step apart per
// component: the generated ARM routines may round a pixel differently from
// one routine to another, while a misplaced or mirrored picture differs by
// far more.
bool Near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>(a >> shift & 0xff) - static_cast<int>(b >> shift & 0xff);
    if (d > 8 || d < -8) return false;
  }
  return true;
}

std::string Device(const std::string& gx, const std::string& extra = "") {
  return "platform = PocketPC\nmissing = none\nscreen = 240x320x16\ngreen_bits = 6\nwindows = ${HOME}/Windows\n"
         "gx = " + gx + "\n" + extra;
}

class GapiTest : public SimOutputTest {
 protected:
  void TearDown() override {
    if (context_) Context_SetAppWindow(context_, nullptr);
    SimOutputTest::TearDown();
    SimGx_Reset();
    PlatScreen_Close();
  }
  GapiOutput* Make() { return reinterpret_cast<GapiOutput*>(Register(g_GapiOutputClass, GAPI_OUTPUT_CLASS)); }
  // The output of a device, with the application window made.
  GapiOutput* Open(const std::string& device) {
    UseDevice(device);
    GapiOutput* g = Make();
    if (g) Context_SetAppWindow(context_, &window_);
    return g;
  }
  Node window_{};
};

TEST_F(GapiTest, TheDeclaredScanOrderGivesTheSurface) {
  struct Case {
    const char* Gx;
    const char* Extra;
    int32_t Width, Height, Pitch, Direction, StartOffset;
    uint32_t Forced, Refused;
  } const cases[] = {
      // Portrait rows: nothing to turn.
      {"240x320x16 2 480 0x80", "", 240, 320, 480, 0, 0, BLITFX_FLIP_SOURCE, 0},
      // A landscape-scanned buffer: its rows run down the screen.
      {"240x320x16 -640 2 0x80", "", 320, 240, 640, DIR_SWAPXY | DIR_MIRRORY, 239 * -640, BLITFX_FLIP_SOURCE, 0},
      // No x step: one pixel against y, so mirrored both ways.
      {"240x320x16 0 -480 0x80", "", 240, 320, 480, DIR_MIRRORX | DIR_MIRRORY, 239 * -2 + 319 * -480,
       BLITFX_FLIP_SOURCE, 0},
      // No y step while x runs backwards in big steps: rotated, rows down.
      {"240x320x16 -640 0 0x80", "", 320, 240, 640, DIR_SWAPXY | DIR_MIRRORY, 239 * -640, BLITFX_FLIP_SOURCE, 0},
      // System memory refuses the changed-pixels routine and forces nothing.
      {"240x320x16 2 480 0x80 dram", "", 240, 320, 480, 0, 0, 0, BLITFX_SLOW_VIDEO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Gx) + " " + c.Extra);
    GapiOutput* g = Open(Device(c.Gx, c.Extra));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->Open, 1);
    const VideoFormat& s = g->Base.Surface.Video;
    EXPECT_EQ(s.Width, c.Width);
    EXPECT_EQ(s.Height, c.Height);
    EXPECT_EQ(s.Pitch, c.Pitch);
    EXPECT_EQ(s.Direction, c.Direction);
    EXPECT_EQ(g->StartOffset, c.StartOffset);
    EXPECT_EQ(g->Base.ForcedFx, c.Forced);
    EXPECT_EQ(g->Base.RefusedFx, c.Refused);
    EXPECT_EQ(s.Pixel.GMask, 0x7E0u);
    // The properties are there to read, not to write.
    Node* node = &g->Base.Base;
    EXPECT_EQ(Node_GetInt(node, GAPI_WIDTH), 240);
    EXPECT_EQ(Node_GetInt(node, GAPI_FORMAT), 0x80);
    const int32_t other = 1;
    EXPECT_NE(Node_Set(node, GAPI_WIDTH, &other, sizeof(other)), ERR_NONE);
    EXPECT_EQ(Node_GetInt(node, GAPI_WIDTH), 240);
  }
}

// From system 4.21 on, a 240x320 display reporting 640 bytes a row is
// driven with 480, and opening the display makes the screen rotation be
// asked for anew.
TEST_F(GapiTest, TheSystemVersionDecidesTheRowPitch) {
  struct Case {
    const char* Profile;
    int32_t Pitch, Rotation;
  } const cases[] = {{"pocketpc-420-gapi.device", 640, 5}, {"pocketpc-421-gapi.device", 480, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Profile);
    const std::string lines = testsupport::ReadFile(testsupport::DataDir() + "/devices/" + c.Profile);
    ASSERT_FALSE(lines.empty());
    UseDevice(lines);
    GapiOutput* g = Make();
    ASSERT_NE(g, nullptr);
    Device_Of(context_)->Rotation = 5;  // a rotation read before (the device's own is 0)
    Context_SetAppWindow(context_, &window_);
    EXPECT_EQ(Device_Of(context_)->Rotation, c.Rotation);
    EXPECT_EQ(g->PitchY, 640);
    EXPECT_EQ(g->Base.Surface.Video.Pitch, c.Pitch);
    EXPECT_EQ(g->Base.Surface.Video.Direction, 0);
  }
}

// Frames reach the window through the library's memory: the screen shows
// what the portable blitter makes of the frame at 1:1 (to the rounding of
// one step), and every order stays inside the memory the library declared
// (ASan watches it).
TEST_F(GapiTest, TheScreenShowsWhatThePortableBlitterMakes) {
  for (const char* gx : {"240x320x16 2 480 0x80", "240x320x16 -640 2 0x80", "240x320x16 0 -480 0x80",
                         "240x320x16 640 -2 0x80"}) {
    SCOPED_TRACE(gx);
    GapiOutput* g = Open(Device(gx));
    ASSERT_NE(g, nullptr);
    Overlay* o = &g->Base;
    Place(o, Rect{0, 0, 176, 144});
    const Packet p = Frame();
    const FlowState state{DROP_NONE, FLOW_TIME_NONE};
    ASSERT_EQ(o->InProcess(&o->Base, &p, &state), ERR_NONE);
    EXPECT_GE(SimGx_State().EndDraws, 1);
    EXPECT_EQ(SimGx_State().Drawing, 0);

    VideoFormat dst{};
    Platform_GetScreenFormat(context_, &dst);
    dst.Width = 176, dst.Height = 144;
    (void)PixFmt_ComputePitch(&dst);
    std::vector<uint8_t> expected(static_cast<size_t>(dst.Pitch) * dst.Height);
    void* planes[MAXPLANES] = {expected.data()};
    const VideoFormat src = o->InFormat.Video;
    ASSERT_EQ(VOut_CopyFrame(nullptr, &src, &dst, p.Data, planes, nullptr), ERR_NONE);
    PlatScreenFormat f;
    PlatScreen_GetFormat(&f);
    std::vector<uint32_t> window(static_cast<size_t>(f.Width) * f.Height);
    const bool fromWindow = PlatScreen_Backend() == PlatScreenBackend::Window && PlatScreen_Present() &&
                            PlatScreen_ReadWindow(window.data(), window.size());
    int mismatches = 0;
    for (int y = 0; y < 144; ++y)
      for (int x = 0; x < 176; ++x) {
        const uint32_t want = PlatPixel_Read(f.Layout, expected.data() + y * dst.Pitch + x * 2);
        uint32_t got = PlatScreen_GetPixel(x, y);
        if (fromWindow) {
          const uint32_t w = window[static_cast<size_t>(y) * f.Width + x];
          got = (w >> 16 & 0xff) | (w & 0xff00) | (w & 0xff) << 16;
        }
        mismatches += !Near(got, want);
      }
    EXPECT_EQ(mismatches, 0);
  }
}

// gx.dll by name, else the Windows folder's copy; a copy without a
// required entry is not used.
TEST_F(GapiTest, TheLibraryIsLookedForByNameThenInTheWindowsFolder) {
  struct Case {
    const char* Name;
    bool ByName, ByNameIncomplete, InWindows;
    bool Kept, Retried;
  } const cases[] = {
      {"nowhere", false, false, false, false, true},
      {"by name", true, false, false, true, false},
      {"in the Windows folder only", false, false, true, true, true},
      {"an incomplete copy by name", false, true, false, false, true},
      {"an incomplete copy by name, a whole one in the Windows folder", false, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UseDevice(Device("none"));
    SimGxConfig config{};
    config.Properties = GxDisplayProperties{240, 320, 2, 480, 16, k565};
    SimGx_Configure(config);
    char16_t windows[MAXPATH];
    ASSERT_EQ(Platform_GetWindowsPath(context_, windows, MAXPATH, u"gx.dll"), ERR_NONE);
    if (c.ByName || c.ByNameIncomplete) SimGx_Register(u"gx.dll", c.ByNameIncomplete);
    if (c.InWindows) SimGx_Register(windows);
    GapiOutput* g = Make();
    EXPECT_EQ(g != nullptr, c.Kept);
    if (g) {
      EXPECT_EQ(g->LoadRetried, c.Retried ? 1 : 0);
      EXPECT_NE(g->BeginDraw, nullptr);
      Context_SetAppWindow(context_, &window_);
      EXPECT_EQ(g->Open, 1);
      Context_SetAppWindow(context_, nullptr);
    }
    SimGx_Reset();
  }
}

// An open that fails with the library by name is tried again with the
// Windows folder's copy; failing there too, or zero properties, leave the
// display closed and Init refuses, so that another output is chosen.
TEST_F(GapiTest, ADisplayThatCannotBeOpenedLeavesTheOutputUnusable) {
  struct Case {
    const char* Name;
    bool OpenFails;
    uint32_t Width;
    bool Opened;
  } const cases[] = {
      {"opens", false, 240, true}, {"open fails", true, 240, false}, {"zero properties", false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UseDevice(Device("none"));
    SimGxConfig config{};
    config.Properties = GxDisplayProperties{c.Width, 320, 2, 480, 16, k565};
    config.OpenFails = c.OpenFails;
    SimGx_Configure(config);
    SimGx_Register(u"gx.dll");
    GapiOutput* g = Make();
    ASSERT_NE(g, nullptr);
    Context_SetAppWindow(context_, &window_);
    EXPECT_EQ(g->Open, c.Opened ? 1 : 0);
    EXPECT_EQ(g->LoadRetried, c.OpenFails ? 1 : 0);
    EXPECT_EQ(SimGx_State().Open, c.Opened);  // zero properties close the display again
    EXPECT_EQ(Gapi_Init(&g->Base), c.Opened ? ERR_NONE : ERR_NOT_SUPPORTED);
    Context_SetAppWindow(context_, nullptr);
    SimGx_Reset();
  }
}

// Without a frame buffer the raw output registers GAPI in its place.
TEST_F(GapiTest, TheRawFrameBufferOutputHandsOverToGapi) {
  UseDevice(Device("240x320x16 2 480 0x80"));
  EXPECT_EQ(Register(g_RawFbOutputClass, RAW_FB_OUTPUT_CLASS), nullptr);
  EXPECT_NE(Node_FindSingleton(context_, GAPI_OUTPUT_CLASS), nullptr);
  // Without a game display library neither is left.
  UseDevice(Device("none"));
  EXPECT_EQ(Register(g_RawFbOutputClass, RAW_FB_OUTPUT_CLASS), nullptr);
  EXPECT_EQ(Node_FindSingleton(context_, GAPI_OUTPUT_CLASS), nullptr);
}

// The display follows the application window; model 35 takes the memory
// once and keeps drawing begun (and the display open) for good.
TEST_F(GapiTest, TheDisplayFollowsTheWindowExceptAKeptPointer) {
  struct Case {
    const char* Profile;
    bool Fixed;
  } const cases[] = {{"pocketpc-gapi.device", false}, {"pocketpc-gapi-fixed.device", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Profile);
    const std::string lines = testsupport::ReadFile(testsupport::DataDir() + "/devices/" + c.Profile);
    ASSERT_FALSE(lines.empty());
    GapiOutput* g = Open(lines);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->Open, 1);
    EXPECT_EQ(g->FixedPointer != nullptr, c.Fixed);
    Overlay* o = &g->Base;
    Place(o, Rect{0, 16, 176, 144});
    const Packet p = Frame();
    const FlowState state{DROP_NONE, FLOW_TIME_NONE};
    ASSERT_EQ(o->InProcess(&o->Base, &p, &state), ERR_NONE);
    ASSERT_EQ(o->InProcess(&o->Base, &p, &state), ERR_NONE);
    const SimGxState s = SimGx_State();
    EXPECT_EQ(s.Drawing, c.Fixed ? 1 : 0);  // the kept pointer's begin-draw is never ended
    EXPECT_EQ(g->Pointer, SimGx_Origin());
    if (c.Fixed) {
      EXPECT_EQ(s.Viewports, 1);  // (0, 0) once, before the pointer was taken
      EXPECT_EQ(s.ViewportHeight, 0u);
    }
    Context_SetAppWindow(context_, nullptr);
    EXPECT_EQ(SimGx_State().Open, c.Fixed);
    EXPECT_EQ(g->Open, c.Fixed ? 1 : 0);
  }
}

// A system-memory display gets the video's rows as its viewport before
// each begin-draw; a begin-draw that fails leaves the frame undrawn.
TEST_F(GapiTest, LockSetsTheViewportAndFailsWithoutMemory) {
  GapiOutput* g = Open(Device("240x320x16 2 480 0x80 dram"));
  ASSERT_NE(g, nullptr);
  Overlay* o = &g->Base;
  Place(o, Rect{0, 40, 176, 144});
  Planes planes{};
  ASSERT_EQ(o->M.Lock(o, planes, 1), ERR_NONE);
  o->M.Unlock(o);
  EXPECT_EQ(SimGx_State().ViewportTop, static_cast<uint32_t>(o->OutRect.y));
  EXPECT_EQ(SimGx_State().ViewportHeight, static_cast<uint32_t>(o->OutRect.Height));
  ASSERT_EQ(o->M.Lock(o, planes, 0), ERR_NONE);
  o->M.Unlock(o);
  EXPECT_EQ(SimGx_State().ViewportTop, 40u);
  EXPECT_EQ(SimGx_State().ViewportHeight, 144u);

  SimGxConfig config{};
  config.Properties = GxDisplayProperties{240, 320, 2, 480, 16, k565};
  config.BeginDrawFails = true;
  SimGx_Configure(config);
  EXPECT_EQ(o->M.Lock(o, planes, 1), ERR_NOT_SUPPORTED);
}

}  // namespace
