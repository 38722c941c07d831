// The DirectDraw output against the simulated DirectDraw library in both
// interface layouts: which devices keep the class and at which priority,
// the mode each driver ends in and the order of what it tries, the device
// calls of a frame (back buffer and flip, lost surfaces), the CE surface
// description made top-left (turned and mirrored surfaces written in
// bounds), and the composed screen against the GDI output's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/graph/pixel_format.h"
#include "framework/context/crash.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "platform/gui/screen.h"
#include "platform/gui/window.h"
#include "platform/sim/compositor.h"
#include "platform/sim/ddraw.h"
#include "tests/video_out/sim_output_fixture.h"
#include "video_out/ddraw/ddraw_output.h"
#include "video_out/gdi/gdi_output.h"

namespace {

class DDrawTest : public SimOutputTest {
 protected:
  // A device with the simulated library in a layout, configured by edit.
  void UseDriver(bool ce, void (*edit)(SimDDrawConfig*) = nullptr, const std::string& extra = "",
                 const char* screen = "240x320x16") {
    UseDevice(std::string("screen = ") + screen + "\nhardware = " + (ce ? "ddraw-ce" : "ddraw") + "\n" + extra);
    SimDDrawConfig c = SimDDraw_Config();
    if (edit) edit(&c);
    SimDDraw_Configure(c);
  }
  DDrawOutput* Make() { return reinterpret_cast<DDrawOutput*>(Register(g_DDrawOutputClass, DDRAW_OUTPUT_CLASS)); }
  void TearDown() override {
    UseAppWindow(false);
    SimOutputTest::TearDown();
  }
  // The application window: a node answering a native window, or none.
  struct AppWindowNode {
    Node Base;
    void* NativeHandle;
  };
  void UseAppWindow(bool on) {
    static constexpr FourCC kClass = FOURCC("TAPW");
    static const MetaEntry block[] = {
        MetaClass(kClass),
        MetaSize<AppWindowNode>(),
        MetaType(PLATFORM_WINDOW_NATIVE_HANDLE, TYPE_POINTER | TFLAG_VOLATILE),
        META_STORE(PLATFORM_WINDOW_NATIVE_HANDLE, TYPE_POINTER, AppWindowNode, NativeHandle),
        MetaEnd(FOURCC("NODE")),
    };
    static constexpr char16_t kWindowClass[] = u"DDrawTestApp";
    if (app_) {
      Platform_Of(context_)->AppWindow = nullptr;
      (void)PlatWin_Destroy(static_cast<PlatWindow*>(reinterpret_cast<AppWindowNode*>(app_)->NativeHandle));
      (void)PlatWin_UnregisterClass(kWindowClass);
      Node_Release(app_);
      app_ = nullptr;
    }
    if (!on) return;
    if (!Class_Find(context_, kClass)) Class_Register(context_, block, nullptr);
    const PlatWindowClass cls{kWindowClass, 0, PlatWin_DefProc, 0};
    ASSERT_TRUE(PlatWin_RegisterClass(&cls));
    // Hidden: it paints nothing over the primary.
    PlatWindow* window = PlatWin_Create(0, kWindowClass, u"", 0, 0, 0, 240, 320, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    app_ = Node_Create(context_, kClass);
    ASSERT_NE(app_, nullptr);
    reinterpret_cast<AppWindowNode*>(app_)->NativeHandle = window;
    Platform_Of(context_)->AppWindow = app_;
  }
  Node* app_ = nullptr;
  static int32_t Priority(DDrawOutput* d) {
    return Class_GetPriority(Node_Class(&d->Base.Base)) + CLASS_DEFAULT_PRIORITY;
  }
  // The formats of the surfaces asked for, in order ("YV12", "RGB16", ...),
  // " off" for off-screen ones, with the second try of the same overlay
  // (without flipping) left out.
  static std::vector<std::string> Tried(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& line : log) {
      char fmt[16];
      int w, h;
      unsigned caps;
      if (std::sscanf(line.c_str(), "ddraw.surface caps=0x%X %dx%d fmt=%15s", &caps, &w, &h, fmt) != 4) continue;
      if ((caps & 0x240) != 0) continue;  // the primary
      // Off-screen surfaces have neither layout's overlay bit.
      const std::string entry = std::string(fmt) + ((caps & 0x90) ? "" : " off");
      if (out.empty() || out.back() != entry) out.push_back(entry);
    }
    return out;
  }
  // Gives the output a picture of this format and size and a viewport.
  void PlaceFormat(Overlay* o, const PixelFormat& pixel, int32_t width, int32_t height, const Rect& viewport) {
    Node* node = &o->Base;
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.Width = width, f.Video.Height = height, f.Video.Aspect = ASPECT_ONE;
    f.Video.Pixel = pixel;
    f.Video.Pitch = width;
    ASSERT_EQ(Node_Set(node, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)), ERR_NONE);
    ASSERT_EQ(Node_Set(node, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    ASSERT_EQ(Node_SetBool(node, VOUT_VISIBLE, true), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(node, VOUT_UPDATE), ERR_NONE);
    ASSERT_TRUE(o->Initialised);
  }
  // Draws the QCIF picture, or a grey one of another input size.
  ErrorCode Blit(Overlay* o, Tick time = 0) {
    Packet p = Frame();
    const VideoFormat& in = o->InFormat.Video;
    if (in.Width != 176 || in.Height != 144) {
      const size_t luma = static_cast<size_t>(in.Pitch) * in.Height;
      grey_.assign(luma * 3 / 2, 128);
      p.Data[0] = grey_.data(), p.Data[1] = grey_.data() + luma, p.Data[2] = grey_.data() + luma * 5 / 4;
    }
    p.RefTime = time;
    return o->M.Blit(o, &p, nullptr, 0);
  }
  std::vector<uint8_t> grey_;
  static PixelFormat Yuv420() {
    PixelFormat p{};
    p.Flags = PF_YUV420;
    return p;
  }
};

// The description of a 240 x 320 16-bit surface lying in memory in each of
// the eight directions comes back as its top-left pixel with positive
// steps; the pointer never leaves the memory (a non-square surface shows
// whether width and height are taken in the right order).
TEST(DDrawCeNormalize, EveryDirectionGivesTheTopLeftPixel) {
  constexpr int32_t kWidth = 240, kHeight = 320, kPitch = 480;
  static uint8_t memory[kPitch * kHeight];
  for (int32_t direction = 0; direction < 8; ++direction) {
    SCOPED_TRACE(direction);
    DDrawDescCe d{};
    int32_t xs = 2, ys = kPitch, w = kWidth, h = kHeight;
    uint8_t* p = memory;
    if (direction & DIR_MIRRORX) p += xs * (w - 1), xs = -xs;
    if (direction & DIR_MIRRORY) p += ys * (h - 1), ys = -ys;
    if (direction & DIR_SWAPXY) std::swap(xs, ys), std::swap(w, h);
    d.Surface = p, d.XPitch = xs, d.Pitch = ys, d.Width = static_cast<uint32_t>(w), d.Height = static_cast<uint32_t>(h);
    EXPECT_EQ(DDrawCe_NormalizeDesc(&d), direction);
    EXPECT_EQ(d.Surface, static_cast<void*>(memory));
    EXPECT_EQ(d.XPitch, 2);
    EXPECT_EQ(d.Pitch, kPitch);
    EXPECT_EQ(d.Width, static_cast<uint32_t>(kWidth));
    EXPECT_EQ(d.Height, static_cast<uint32_t>(kHeight));
  }
}

TEST_F(DDrawTest, TheDriverDecidesTheDefaultsAndThePriority) {
  struct Case {
    const char* Name;
    bool Ce;
    void (*Edit)(SimDDrawConfig*);
    std::string Device;
    bool Kept;
    int32_t UseColKey, Blit, BlitZoom, Priority;
  } const cases[] = {
      {"classic", false, nullptr, "", true, 1, 0, 1, 1100},
      {"classic without overlays", false, [](SimDDrawConfig* c) { c->Overlay = false, c->ColorKey = false; }, "", true,
       0, 1, 1, 1100},
      {"classic, no stretching", false, [](SimDDrawConfig* c) { c->BltStretch = false; }, "", true, 1, 0, 0, 1100},
      {"classic on a Nexio XP40", false, nullptr, "oem = Nexio XP40\n", true, 0, 0, 1, 1100},
      {"classic on a Neonode", false, nullptr, "oem = Neonode N2\n", true, 1, 1, 1, 1100},
      // A plain system before 5.00 with a small screen ranks DirectDraw low.
      {"classic on a 4.20 system", false, nullptr, "platform = Jupiter\nversion = 4.20\n", true, 1, 0, 1, 1001},
      {"classic on a 4.20 Pocket PC", false, nullptr, "platform = PocketPC\nversion = 4.20\n", true, 1, 0, 1, 1100},
      {"CE", true, nullptr, "", true, 1, 0, 1, 1100},
      // Stretch limits of exactly 1.0, or unreported ones, mean blitting.
      {"CE 1000/1000", true, [](SimDDrawConfig* c) { c->MinOverlayStretch = c->MaxOverlayStretch = 1000; }, "", true,
       1, 1, 1, 1100},
      {"CE 0/8000", true, [](SimDDrawConfig* c) { c->MinOverlayStretch = 0; }, "", true, 1, 1, 1, 1100},
      {"CE blitting without video memory", true, [](SimDDrawConfig* c) { c->Overlay = false, c->VidMemTotal = 0; },
       "", true, 1, 1, 1, 1001},
      // A primary in system memory: no device stretching; a shadow of the
      // frame buffer lowers the priority where blitting is the default.
      {"CE primary in system memory", true, [](SimDDrawConfig* c) { c->PrimarySystemMemory = true; }, "", true, 1, 0,
       0, 1100},
      {"CE shadow primary, overlay", true,
       [](SimDDrawConfig* c) { c->PrimarySystemMemory = true, c->PrimaryShadow = true; }, "", true, 1, 0, 0, 1100},
      {"CE shadow primary, blitting", true,
       [](SimDDrawConfig* c) {
         c->PrimarySystemMemory = true, c->PrimaryShadow = true, c->MinOverlayStretch = c->MaxOverlayStretch = 1000;
       },
       "", true, 1, 1, 0, 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UseDriver(c.Ce, c.Edit, c.Device);
    DDrawOutput* d = Make();
    ASSERT_EQ(d != nullptr, c.Kept);
    EXPECT_EQ(d->Ce, c.Ce ? 1 : 0);
    EXPECT_EQ(d->UseColKey, c.UseColKey);
    EXPECT_EQ(d->Blit, c.Blit);
    EXPECT_EQ(d->BlitZoom, c.BlitZoom);
    EXPECT_EQ(Priority(d), c.Priority);
    EXPECT_EQ(d->Lock != nullptr, !c.Ce);  // only the classic variant locks
  }
}

// With an application window the overlay is keyed by the key colour in the
// primary's pixels, and a device blit is clipped to the window, so the
// repaint notice copies the frame again. The crash notice stops drawing
// without a call into the library.
TEST_F(DDrawTest, AnApplicationWindowKeysTheOverlayAndClipsTheBlit) {
  struct Case {
    const char* Name;
    bool Ce;
    void (*Edit)(SimDDrawConfig*);
    int32_t Mode;
    std::vector<std::string> Calls;  // the last key, overlay and clipper lines of the placing
  } const cases[] = {
      {"overlay", false, nullptr, DDRAW_MODE_OVERLAY,
       {"ddraw.key flags=4 value=0x2004", "ddraw.overlay flags=0x4400 src=0,0,176,144 dst=32,88,208,232"}},
      {"CE overlay", true, nullptr, DDRAW_MODE_OVERLAY,
       {"ddraw.key flags=4 value=0x2004", "ddraw.overlay flags=0x480 src=0,0,176,144 dst=32,88,208,232"}},
      {"blit", false, [](SimDDrawConfig* c) { c->Overlay = false; }, DDRAW_MODE_BLIT,
       {"ddraw.clipper created", "ddraw.clipper attached"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UseDriver(c.Ce, c.Edit);
    DDrawOutput* d = Make();
    ASSERT_NE(d, nullptr);
    Overlay* o = &d->Base;
    ASSERT_NO_FATAL_FAILURE(UseAppWindow(true));
    (void)SimLog_Take();
    PlaceFormat(o, Yuv420(), 176, 144, Rect{32, 88, 176, 144});
    ASSERT_EQ(d->Mode, c.Mode);
    const std::vector<std::string> log = SimLog_Take();
    std::vector<std::string> calls;
    for (const char* prefix : {"ddraw.key", "ddraw.overlay", "ddraw.clipper created", "ddraw.clipper attached"}) {
      auto last = std::find_if(log.rbegin(), log.rend(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
      if (last != log.rend()) calls.push_back(*last);
    }
    EXPECT_EQ(calls, c.Calls);
    EXPECT_EQ(o->ColorKey, c.Mode == DDRAW_MODE_OVERLAY ? 0x200020 : -1);
    EXPECT_EQ(o->WindowClipped, c.Mode == DDRAW_MODE_BLIT ? 1 : 0);
    ASSERT_EQ(Blit(o), ERR_NONE);
    (void)SimLog_Take();
    const uint8_t notice[12] = {};
    ASSERT_EQ(Node_Set(&o->Base, DDRAW_REPAINT, notice, sizeof(notice)), ERR_NONE);
    EXPECT_EQ(Count(SimLog_Take(), "ddraw.blt primary[offscreen]"), c.Mode == DDRAW_MODE_BLIT ? 1 : 0);
    Node_Notify(&context_->Base.Base, CONTEXT_CRASH_NOTICE);
    EXPECT_EQ(Blit(o), c.Ce ? ERR_NONE : ERR_NOT_SUPPORTED);  // only the classic variant listens
    EXPECT_EQ(SimLog_Take().empty(), !c.Ce);
    UseAppWindow(false);
  }
}

TEST_F(DDrawTest, WithoutAUsableLibraryTheClassDropsOut) {
  UseDevice("screen = 240x320x16\n");  // the host: no library
  EXPECT_EQ(Make(), nullptr);
  UseDriver(false);
  SimFault_Arm("ddraw.create", 1);
  EXPECT_EQ(Make(), nullptr);
  // The Axim X50 never takes the CE path.
  UseDriver(true, nullptr, "oem = Dell Axim X50\n");
  EXPECT_EQ(Make(), nullptr);
  EXPECT_EQ(SimDDraw_LiveSurfaces(), 0);
}

// Modes 0, 1 and 2, and the order in which an overlay degrades.
TEST_F(DDrawTest, EachDriverEndsInTheModeItCanDoAfterTryingInOrder) {
  struct Case {
    const char* Name;
    bool Ce;
    void (*Edit)(SimDDrawConfig*);
    int32_t Format;
    int32_t Width;
    int32_t InputBits;  // 0: planar 4:2:0
    int32_t Mode;
    std::vector<std::string> Tried;
  } const cases[] = {
      {"YV12 overlay", false, nullptr, 0, 176, 0, DDRAW_MODE_OVERLAY, {"YV12"}},
      {"CE YV12 overlay", true, nullptr, 0, 176, 0, DDRAW_MODE_OVERLAY, {"YV12"}},
      // YV16 is taken by the driver, but the blitter cannot fill it from
      // 4:2:0; packed 4:2:2 it can.
      {"only YV16", false, [](SimDDrawConfig* c) { c->FourCCs = {FOURCC("YV16")}; }, 0, 176, 0, DDRAW_MODE_OVERLAY,
       {"YV12", "IYUV", "I420", "IMC2", "IMC4", "YV16", "YUY2", "YUNV", "V422", "YUYV", "YVYU", "UYVY", "Y422", "UYNV",
        "RGB16"}},
      {"only YUY2", false, [](SimDDrawConfig* c) { c->FourCCs = {FOURCC("YUY2")}; }, 0, 176, 0, DDRAW_MODE_OVERLAY,
       {"YV12", "IYUV", "I420", "IMC2", "IMC4", "YV16", "YUY2"}},
      {"only IMC4", false, [](SimDDrawConfig* c) { c->FourCCs = {FOURCC("IMC4")}; }, 0, 176, 0, DDRAW_MODE_OVERLAY,
       {"YV12", "IYUV", "I420", "IMC2", "IMC4"}},
      // Format 2: the class-2 rows only, and no driver's format.
      {"Format 2 skips class 1", false, [](SimDDrawConfig* c) { c->FourCCs = {FOURCC("YV12")}; }, 2, 176, 0,
       DDRAW_MODE_BLIT,
       {"YUY2", "YUNV", "V422", "YUYV", "YVYU", "UYVY", "Y422", "UYNV", "RGB16 off"}},
      // Format 1: the six class-1 rows only, then no driver's format.
      {"Format 1, none taken", false, [](SimDDrawConfig* c) { c->FourCCs = {FOURCC("UYVY")}; }, 1, 176, 0,
       DDRAW_MODE_BLIT, {"YV12", "IYUV", "I420", "IMC2", "IMC4", "YV16", "RGB16 off"}},
      // Format 3: no row, the driver's own format.
      {"Format 3", false, nullptr, 3, 176, 0, DDRAW_MODE_OVERLAY, {"RGB16"}},
      // An RGB input tries its own format, then the driver's, no row.
      {"RGB input", false, nullptr, 0, 176, 32, DDRAW_MODE_OVERLAY, {"RGB32", "RGB16"}},
      // Overlays of no size the picture has: every row, the driver's format, then blitting.
      {"no overlay fits", false, [](SimDDrawConfig* c) { c->MaxOverlayWidth = 100; }, 0, 176, 0, DDRAW_MODE_BLIT,
       {"YV12", "IYUV", "I420", "IMC2", "IMC4", "YV16", "YUY2", "YUNV", "V422", "YUYV", "YVYU", "UYVY", "Y422", "UYNV",
        "RGB16", "RGB16 off"}},
      {"no overlay fits, no stretching", false,
       [](SimDDrawConfig* c) { c->MaxOverlayWidth = 100, c->BltStretch = false; }, 3, 176, 0, DDRAW_MODE_PRIMARY,
       {"RGB16"}},
      // A driver without overlays blits by default and tries none.
      {"no overlays", false, [](SimDDrawConfig* c) { c->Overlay = false; }, 0, 176, 0, DDRAW_MODE_BLIT, {"RGB16 off"}},
      {"no off-screen memory", false, [](SimDDrawConfig* c) { c->Overlay = false, c->OffscreenVideo = false; }, 0, 176,
       0, DDRAW_MODE_PRIMARY, {"RGB16 off"}},
      // 2048 pixels wide: never an overlay.
      {"2048 wide", false, nullptr, 0, 2048, 0, DDRAW_MODE_BLIT, {"RGB16 off"}},
      {"CE 2048 wide", true, nullptr, 0, 2048, 0, DDRAW_MODE_BLIT, {"RGB16 off"}},
      {"CE 2048 wide, no off-screen", true, [](SimDDrawConfig* c) { c->OffscreenVideo = false; }, 0, 2048, 0,
       DDRAW_MODE_PRIMARY, {"RGB16 off"}},
      {"CE blitting by default", true, [](SimDDrawConfig* c) { c->MinOverlayStretch = c->MaxOverlayStretch = 1000; },
       0, 176, 0, DDRAW_MODE_BLIT, {"RGB16 off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UseDriver(c.Ce, c.Edit);
    DDrawOutput* d = Make();
    ASSERT_NE(d, nullptr);
    Overlay* o = &d->Base;
    ASSERT_EQ(Node_SetInt(&o->Base, DDRAW_FORMAT, c.Format), ERR_NONE);
    (void)SimLog_Take();
    PixelFormat pixel = Yuv420();
    if (c.InputBits) PixFmt_SetRgb(&pixel, c.InputBits, 8, 8, 8, 0, 0, 0);
    PlaceFormat(o, pixel, c.Width, 144, Rect{0, 0, 240, 320});
    EXPECT_EQ(d->Mode, c.Mode);
    EXPECT_EQ(Tried(SimLog_Take()), c.Tried);
    // Only an overlay keeps the key and the Show member; blitting reads the
    // source bottom-up where that saves a mirror, except on the device.
    const bool overlay = c.Mode == DDRAW_MODE_OVERLAY;
    EXPECT_EQ(o->IsOverlay, overlay ? 1 : 0);
    EXPECT_EQ(o->M.Show != nullptr, overlay);
    if (!overlay) {
      EXPECT_EQ(o->ColorKey, -1);
    }
    EXPECT_EQ(o->ForcedFx, c.Mode == DDRAW_MODE_BLIT ? 0u : BLITFX_FLIP_SOURCE);
    EXPECT_EQ(Blit(o), ERR_NONE);
  }
}

// The device calls of one frame in each mode: the back buffer and a flip
// unless the clock reports no time, a Blt in mode 1, the primary in mode 2;
// lost surfaces restored and tried again, a restore that fails drops the
// frame.
TEST_F(DDrawTest, AFrameGoesWhereTheModeSaysAndLostSurfacesAreRestored) {
  struct Case {
    const char* Name;
    bool Ce;
    void (*Edit)(SimDDrawConfig*);
    Tick Time;
    bool Lose;
    int32_t RestoreFailures;
    ErrorCode Result;
    std::vector<std::string> Calls;  // lock, restore, blt and flip lines
  } const cases[] = {
      {"overlay", false, nullptr, 0, false, 0, ERR_NONE, {"ddraw.lock back flags=1", "ddraw.flip flags=1"}},
      {"CE overlay", true, nullptr, 0, false, 0, ERR_NONE, {"ddraw.lock back flags=8", "ddraw.flip flags=8"}},
      {"no clock time", false, nullptr, -3, false, 0, ERR_NONE, {"ddraw.lock overlay flags=1"}},
      {"no back buffer", false, [](SimDDrawConfig* c) { c->BackBuffer = false; }, 0, false, 0, ERR_NONE,
       {"ddraw.lock overlay flags=1"}},
      {"overlay lost", false, nullptr, 0, true, 0, ERR_NONE,
       {"ddraw.lock back flags=1", "ddraw.restore back ok", "ddraw.lock back flags=1", "ddraw.flip flags=1",
        "ddraw.restore overlay ok", "ddraw.flip flags=1"}},
      {"overlay lost for good", false, nullptr, 0, true, 1, ERR_NOT_SUPPORTED,
       {"ddraw.lock back flags=1", "ddraw.restore back failed"}},
      {"blit", false, [](SimDDrawConfig* c) { c->Overlay = false; }, 0, false, 0, ERR_NONE,
       {"ddraw.lock offscreen flags=1", "ddraw.blt primary[offscreen] flags=0x200"}},
      {"CE blit", true, [](SimDDrawConfig* c) { c->Overlay = false; }, 0, false, 0, ERR_NONE,
       {"ddraw.lock offscreen flags=8", "ddraw.blt primary[offscreen] flags=0x1000000"}},
      {"blit lost", false, [](SimDDrawConfig* c) { c->Overlay = false; }, 0, true, 0, ERR_NONE,
       {"ddraw.lock offscreen flags=1", "ddraw.restore offscreen ok", "ddraw.lock offscreen flags=1",
        "ddraw.blt primary[offscreen] flags=0x200", "ddraw.restore primary ok",
        "ddraw.blt primary[offscreen] flags=0x200"}},
      {"primary", false, [](SimDDrawConfig* c) { c->Overlay = false, c->BltStretch = false; }, 0, false, 0, ERR_NONE,
       {"ddraw.lock primary flags=1"}},
      {"CE primary lost", true, [](SimDDrawConfig* c) { c->Overlay = false, c->OffscreenVideo = false; }, 0, true, 0,
       ERR_NONE, {"ddraw.lock primary flags=8", "ddraw.restore primary ok", "ddraw.lock primary flags=8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UseDriver(c.Ce, c.Edit);
    DDrawOutput* d = Make();
    ASSERT_NE(d, nullptr);
    Overlay* o = &d->Base;
    PlaceFormat(o, Yuv420(), 176, 144, Rect{0, 0, 240, 320});
    if (c.Lose) SimDDraw_LoseSurfaces();
    if (c.RestoreFailures) SimFault_Arm("ddraw.restore", c.RestoreFailures);
    (void)SimLog_Take();
    EXPECT_EQ(Blit(o, c.Time), c.Result);
    std::vector<std::string> calls;
    for (const std::string& line : SimLog_Take())
      for (const char* prefix : {"ddraw.lock", "ddraw.restore", "ddraw.blt", "ddraw.flip"})
        if (line.rfind(prefix, 0) == 0) calls.push_back(line);
    EXPECT_EQ(calls, c.Calls);
  }
}

// The destination alignments and the overlay stretch limits the driver
// reports, as the placement uses them: powers of two up to 16, 16.16
// limits from thousandths; the classic layout only where its caps say so.
TEST_F(DDrawTest, AlignmentsAndStretchLimitsComeFromTheCaps) {
  struct Case {
    const char* Name;
    bool Ce;
    void (*Edit)(SimDDrawConfig*);
    int32_t PosAlign, SizeAlign, MinStretch, MaxStretch;
  } const cases[] = {
      {"classic", false, [](SimDDrawConfig* c) { c->AlignBoundaryDest = 5, c->AlignSizeDest = 3; }, 8, 4, 0x10000,
       0x80000},
      {"classic, large", false, [](SimDDrawConfig* c) { c->AlignBoundaryDest = 64, c->AlignSizeDest = 1; }, 16, 1,
       0x10000, 0x80000},
      {"classic, no stretching", false,
       [](SimDDrawConfig* c) { c->OverlayStretch = false, c->MinOverlayStretch = 500; }, 1, 1, 0x10000, 0x10000},
      {"classic, half", false, [](SimDDrawConfig* c) { c->MinOverlayStretch = 500; }, 1, 1, 0x8000, 0x80000},
      {"CE", true, [](SimDDrawConfig* c) { c->AlignBoundaryDest = 2, c->AlignSizeDest = 4; }, 2, 4, 0x10000, 0x80000},
      {"CE, unreported", true, [](SimDDrawConfig* c) { c->MaxOverlayStretch = 0, c->Overlay = true; }, 1, 1, 0x10000,
       0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UseDriver(c.Ce, c.Edit);
    DDrawOutput* d = Make();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(Node_SetBool(&d->Base.Base, DDRAW_BLIT, false), ERR_NONE);  // an overlay even where blitting is the default
    PlaceFormat(&d->Base, Yuv420(), 176, 144, Rect{0, 0, 240, 320});
    ASSERT_EQ(d->Mode, DDRAW_MODE_OVERLAY);
    EXPECT_EQ(d->PosAlign, c.PosAlign);
    EXPECT_EQ(d->SizeAlign, c.SizeAlign);
    EXPECT_EQ(d->MinStretch, c.MinStretch);
    EXPECT_EQ(d->MaxStretch, c.MaxStretch);
    EXPECT_EQ(d->Base.OutRect.x % c.PosAlign, 0);
    EXPECT_EQ(d->Base.OutRect.Width % c.SizeAlign, 0);
  }
  // A primary that cannot be made leaves the output uninitialised.
  UseDriver(false);
  DDrawOutput* d = Make();
  ASSERT_NE(d, nullptr);
  SimFault_Arm("ddraw.primary", 1);
  PacketFormat f{};
  f.Type = PACKET_VIDEO;
  f.Video.Width = 176, f.Video.Height = 144, f.Video.Pitch = 176, f.Video.Pixel = Yuv420();
  ASSERT_EQ(Node_Set(&d->Base.Base, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)), ERR_NONE);
  EXPECT_FALSE(d->Base.Initialised);
  EXPECT_EQ(SimDDraw_LiveSurfaces(), 0);
}

// Settings made while initialised take the output through Done and
// Init; the clear event fills the output rectangle in modes 1 and 2.
TEST_F(DDrawTest, SettingsRemakeTheSurfacesAndClearFillsTheOutputRectangle) {
  UseDriver(false);
  DDrawOutput* d = Make();
  ASSERT_NE(d, nullptr);
  Overlay* o = &d->Base;
  PlaceFormat(o, Yuv420(), 176, 144, Rect{0, 0, 240, 320});
  ASSERT_EQ(d->Mode, DDRAW_MODE_OVERLAY);
  (void)SimLog_Take();
  ASSERT_EQ(Node_SetBool(&o->Base, DDRAW_BLIT, true), ERR_NONE);
  EXPECT_EQ(d->Mode, DDRAW_MODE_BLIT);
  EXPECT_EQ(Tried(SimLog_Take()), (std::vector<std::string>{"RGB16 off"}));
  (void)SimLog_Take();
  ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_CLEAR), ERR_NONE);
  const std::vector<std::string> log = SimLog_Take();
  EXPECT_EQ(Count(log, "ddraw.blt primary flags=0x400"), 1);
  ASSERT_EQ(Node_SetBool(&o->Base, DDRAW_BLIT, false), ERR_NONE);
  EXPECT_EQ(d->Mode, DDRAW_MODE_OVERLAY);
  const int32_t live = SimDDraw_LiveSurfaces();
  EXPECT_EQ(live, 3);  // primary, overlay, back buffer
}

// The placement scales change places with a quarter turn (direction value
// 1), not with a mirror in x (value 2).
TEST_F(DDrawTest, OnlyAQuarterTurnExchangesThePlacementScales) {
  for (int32_t direction : {0, DIR_SWAPXY, DIR_MIRRORX, DIR_SWAPXY | DIR_MIRRORY}) {
    SCOPED_TRACE(direction);
    UseDriver(false);
    DDrawOutput* d = Make();
    ASSERT_NE(d, nullptr);
    Overlay* o = &d->Base;
    PlaceFormat(o, Yuv420(), 176, 144, Rect{0, 0, 240, 320});
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = 0x10000, fx.ScaleY = 0x18000, fx.Direction = direction;
    ASSERT_EQ(Node_Set(&o->Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_UPDATE), ERR_NONE);
    ASSERT_EQ(o->Fx.Direction & DIR_SWAPXY, direction & DIR_SWAPXY);
    const bool swapped = o->Fx.Direction & DIR_SWAPXY;
    EXPECT_EQ(d->PlaceFx.ScaleX, swapped ? o->Fx.ScaleY : o->Fx.ScaleX);
    EXPECT_EQ(d->PlaceFx.ScaleY, swapped ? o->Fx.ScaleX : o->Fx.ScaleY);
    // The overlay was made again for the turned picture.
    EXPECT_EQ(d->SurfaceFormat.Width, swapped ? 144 : 176);
    EXPECT_EQ(d->SurfaceFormat.Height, swapped ? 176 : 144);
    EXPECT_EQ(Blit(o), ERR_NONE);
  }
}

// What the screen shows through DirectDraw, in each mode, equals what the
// GDI output shows of the same frame within 2 per component; a CE primary
// that lies mirrored in memory holds the same picture mirrored (and is
// written inside its memory in every direction).
TEST_F(DDrawTest, TheComposedScreenEqualsTheGdiOutputs) {
  struct Case {
    const char* Name;
    bool Ce;
    void (*Edit)(SimDDrawConfig*);
    int32_t Mode;
    bool Mirrored;
  } const cases[] = {
      {"overlay", false, nullptr, DDRAW_MODE_OVERLAY, false},
      {"CE overlay", true, nullptr, DDRAW_MODE_OVERLAY, false},
      {"blit", false, [](SimDDrawConfig* c) { c->Overlay = false; }, DDRAW_MODE_BLIT, false},
      {"primary", false, [](SimDDrawConfig* c) { c->Overlay = false, c->BltStretch = false; }, DDRAW_MODE_PRIMARY,
       false},
      {"CE mirrored primary", true,
       [](SimDDrawConfig* c) { c->Overlay = false, c->OffscreenVideo = false, c->Direction = DIR_MIRRORX; },
       DDRAW_MODE_PRIMARY, true},
  };
  const Rect viewport{32, 88, 176, 144};  // the picture's own size: no scaling
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UseDriver(c.Ce, c.Edit, "", "240x320x32");
    // What GDI shows.
    Overlay* gdi = Register(g_GdiOutputClass, GDI_OUTPUT_CLASS);
    ASSERT_NE(gdi, nullptr);
    PlaceFormat(gdi, Yuv420(), 176, 144, viewport);
    ASSERT_EQ(Blit(gdi), ERR_NONE);
    std::vector<uint32_t> want;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(SimComp_Compose(&want, &width, &height));
    ASSERT_TRUE(Node_SetBool(&gdi->Base, VOUT_VISIBLE, false) == ERR_NONE);

    // The window paints the colour key where the video goes.
    ASSERT_NO_FATAL_FAILURE(PaintKey(0));
    DDrawOutput* d = Make();
    ASSERT_NE(d, nullptr);
    Overlay* o = &d->Base;
    PlaceFormat(o, Yuv420(), 176, 144, viewport);
    ASSERT_EQ(d->Mode, c.Mode);
    ASSERT_EQ(Blit(o), ERR_NONE);
    std::vector<uint32_t> got;
    ASSERT_TRUE(SimDDraw_Compose(&got, &width, &height));
    ASSERT_EQ(width, 240);
    ASSERT_EQ(height, 320);
    int worst = 0;
    for (int32_t y = viewport.y; y < viewport.y + viewport.Height; ++y)
      for (int32_t x = viewport.x; x < viewport.x + viewport.Width; ++x) {
        const int32_t gx = c.Mirrored ? width - 1 - x : x;
        worst = std::max(worst, ChannelDistance(got[static_cast<size_t>(y) * width + gx],
                                                want[static_cast<size_t>(y) * width + x]));
      }
    EXPECT_LE(worst, 2);
  }
}

// Every overlay format of the table that the blitter fills from 4:2:0
// starts black and then shows the frame as the blitter makes it in RGB,
// within 2 per component. A format the blitter has no routine for (planar
// 4:2:2 from 4:2:0) is given back, and the frame reaches the screen by
// blitting.
TEST_F(DDrawTest, EachOverlayFormatIsClearedAndShowsTheFrame) {
  struct Case {
    FourCC Code;
    int32_t Format;
    bool Fillable;
  } const cases[] = {
      {FOURCC("YV12"), 1, true},  {FOURCC("IYUV"), 1, true},  {FOURCC("I420"), 1, true},
      {FOURCC("IMC2"), 1, true},  {FOURCC("IMC4"), 1, true},  {FOURCC("YV16"), 1, false},
      {FOURCC("YUY2"), 2, true}, {FOURCC("YUNV"), 2, true}, {FOURCC("UYVY"), 2, true},
      {FOURCC("YVYU"), 2, true}, {FOURCC("Y422"), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Code);
    static uint32_t g_fourcc;
    g_fourcc = c.Code;
    UseDriver(false, [](SimDDrawConfig* config) { config->FourCCs = {g_fourcc}; }, "", "240x320x32");
    DDrawOutput* d = Make();
    ASSERT_NE(d, nullptr);
    Overlay* o = &d->Base;
    ASSERT_EQ(Node_SetInt(&o->Base, DDRAW_FORMAT, c.Format), ERR_NONE);
    (void)SimLog_Take();
    PlaceFormat(o, Yuv420(), 176, 144, Rect{32, 88, 176, 144});
    EXPECT_EQ(Count(SimLog_Take(), "ddraw.surface caps=0x4098 176x144 fmt=" + std::string(reinterpret_cast<const char*>(&c.Code), 4)), 1);
    ASSERT_EQ(d->Mode, c.Fillable ? DDRAW_MODE_OVERLAY : DDRAW_MODE_BLIT);
    if (c.Fillable) {
      EXPECT_EQ(d->SurfaceFormat.Pixel.FourCC, g_fourcc);
    }
    std::vector<uint32_t> screen;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(SimDDraw_Compose(&screen, &width, &height));
    const Rect& out = o->OutRect;
    ASSERT_EQ(out.Width, 176);
    ASSERT_EQ(out.Height, 144);
    EXPECT_LE(CompareShown(screen, out, std::vector<uint32_t>(176 * 144), 0).Worst, 2)
        << "not black before the first frame";

    ASSERT_EQ(Blit(o, -3), ERR_NONE);  // into the shown surface
    const std::vector<uint32_t> expected = FrameInRgb(o);
    ASSERT_TRUE(SimDDraw_Compose(&screen, &width, &height));
    EXPECT_LE(CompareShown(screen, out, expected, 0).Worst, 2);
  }
}

TEST_F(DDrawTest, ACePrimaryInAnyDirectionIsWrittenInsideItsMemory) {
  for (int32_t direction = 0; direction < 8; ++direction) {
    SCOPED_TRACE(direction);
    static int32_t g_direction;
    g_direction = direction;
    UseDriver(true, [](SimDDrawConfig* c) {
      c->Overlay = false, c->OffscreenVideo = false, c->Direction = g_direction;
      c->PrimaryShadow = true, c->PrimarySystemMemory = true;  // memory of its own: ASan sees every stray byte
    });
    DDrawOutput* d = Make();
    ASSERT_NE(d, nullptr);
    Overlay* o = &d->Base;
    // The picture's first row on the surface's first row and its first
    // column on the first column: a first pixel placed wrong is outside.
    PlaceFormat(o, Yuv420(), 176, 144, Rect{0, 0, 176, 144});
    ASSERT_EQ(d->Mode, DDRAW_MODE_PRIMARY);
    EXPECT_EQ(o->Surface.Video.Direction, direction);
    EXPECT_EQ(o->OutRect.x, 0);
    EXPECT_EQ(o->OutRect.y, 0);
    EXPECT_EQ(Blit(o), ERR_NONE);
  }
}

}  // namespace

namespace {

// The desktop window (SDL's renderer, dummy driver) shows the overlay the
// library shows: at the picture's size within 2 per component of the
// composed screen, scaled by the renderer close to it on average, and
// only where the screen holds the key colour.
TEST_F(DDrawTest, TheWindowShowsTheOverlayScaledByTheRenderer) {
  if (PlatScreen_Backend() != PlatScreenBackend::Window) GTEST_SKIP() << "no window back end in this build";
  struct Case {
    const char* Name;
    Rect Viewport;
    bool Keyed;
    int32_t Worst, Mean;  // largest difference and mean difference allowed
  } const cases[] = {
      {"at its size", Rect{32, 88, 176, 144}, false, 2, 1},
      {"scaled", Rect{0, 0, 240, 320}, false, 255, 4},
      {"keyed", Rect{32, 88, 176, 144}, true, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UseDriver(false, nullptr, "", "240x320x32");
    DDrawOutput* d = Make();
    ASSERT_NE(d, nullptr);
    Overlay* o = &d->Base;
    ASSERT_NO_FATAL_FAILURE(UseAppWindow(c.Keyed));
    ASSERT_NO_FATAL_FAILURE(PaintKey(120));  // the key, with a black band
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = fx.ScaleY = ZOOM_FIT;
    ASSERT_EQ(Node_Set(&o->Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    PlaceFormat(o, Yuv420(), 176, 144, c.Viewport);
    ASSERT_EQ(d->Mode, DDRAW_MODE_OVERLAY);
    ASSERT_EQ(Blit(o), ERR_NONE);
    ASSERT_TRUE(PlatScreen_OverlayShown());
    (void)PlatScreen_Present();
    std::vector<uint32_t> window(240 * 320), composed;
    ASSERT_TRUE(PlatScreen_ReadWindow(window.data(), window.size()));
    int32_t width = 0, height = 0;
    ASSERT_TRUE(SimDDraw_Compose(&composed, &width, &height));
    const Rect& out = o->OutRect;
    EXPECT_GT(out.Width, 0);
    int worst = 0;
    int64_t sum = 0, count = 0, black = 0;
    for (int32_t y = out.y; y < out.y + out.Height; ++y)
      for (int32_t x = out.x; x < out.x + out.Width; ++x) {
        const uint32_t a = window[static_cast<size_t>(y) * 240 + x], b = composed[static_cast<size_t>(y) * 240 + x];
        if (c.Keyed && y < 120) black += (a & 0xFFFFFF) == 0;
        for (int shift : {0, 8, 16}) {
          const int diff = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
          worst = std::max(worst, diff);
          sum += diff, ++count;
        }
      }
    EXPECT_LE(worst, c.Worst);
    EXPECT_LE(sum / std::max<int64_t>(count, 1), c.Mean);
    if (c.Keyed) {
      EXPECT_EQ(o->ColorKey, 0x200020);
      EXPECT_EQ(black, int64_t{out.Width} * std::max(0, 120 - out.y));
    }
    UseAppWindow(false);
  }
  PlatScreen_Close();
}

}  // namespace
