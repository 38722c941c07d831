// The GDI output on the device screen: what reaches the SDL window surface
// (dummy driver) equals the portable blitter's output for the same frame;
// the off-screen image's geometry and header per screen depth; palette
// screens; failing GDI calls; the effects it refuses; nothing leaked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/graph/pixel_format.h"
#include "engine/output/screen_format.h"
#include "platform/os/device_profile.h"
#include "platform/gui/gdi.h"
#include "platform/gui/screen.h"
#include "tests/framework/object/node_fixture.h"
#include "tests/support/isolation.h"
#include "video_out/gdi/gdi_output.h"

namespace {

constexpr uint32_t kInFormat = OUTPUT_IN | PARAM_PIN_FORMAT;

// ffmpeg's testsrc, one 176x144 4:2:0 picture.
struct Picture {
  int32_t Width = 176, Height = 144;
  std::string Bytes = testsupport::ReadFile(testsupport::DataDir() + "/video_out/src.yuv");
  Packet P{};
  Picture() {
    auto* y = reinterpret_cast<uint8_t*>(Bytes.data());
    P.Data[0] = y;
    P.Data[1] = y + Width * Height;
    P.Data[2] = y + Width * Height * 5 / 4;
  }
  PacketFormat Format() const {
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.Width = Width;
    f.Video.Height = Height;
    f.Video.Pitch = Width;
    f.Video.Aspect = ASPECT_ONE;
    f.Video.Pixel.Flags = PF_YUV420;
    return f;
  }
};

class GdiOutputTest : public ContextTest {
 protected:
  // A device with this screen ("240x320x16").
  void UseScreen(const std::string& screen, int greenBits = 6) {
    const std::string path = testsupport::TempPath("screen.device");
    ASSERT_TRUE(testsupport::WriteFile(path, "screen = " + screen + "\ngreen_bits = " + std::to_string(greenBits) + "\n"));
    setenv("VELMORA_DEVICE", path.c_str(), 1);
    PlatDevice_Load();
    live_ = PlatGdi_LiveObjects();
    for (const MetaEntry* block : {g_FlowClasses, g_OutputClasses, g_IdctClass, g_OverlayClass, g_GdiOutputClass})
      Class_Register(ctx(), block, nullptr);
    node_ = Node_FindSingleton(ctx(), GDI_OUTPUT_CLASS);
    ASSERT_NE(node_, nullptr);
  }
  void TearDown() override {
    ContextTest::TearDown();  // the output goes with its class
    node_ = nullptr;
    EXPECT_EQ(PlatGdi_LiveObjects(), live_);
    for (int c = 0; c < static_cast<int>(PlatGdiCall::Count); ++c) PlatGdi_FailCalls(static_cast<PlatGdiCall>(c), 0);
    PlatScreen_Close();
    unsetenv("VELMORA_DEVICE");
    PlatDevice_Load();
  }
  // Another device in the same test.
  void Restart() {
    TearDown();
    ctx_ = Context{};
    SetUp();
  }
  Overlay* out() { return reinterpret_cast<Overlay*>(node_); }
  GdiOutput* gdi() { return reinterpret_cast<GdiOutput*>(node_); }
  // Input, viewport and effects, as the player sets them.
  void Place(const PacketFormat& f, Rect viewport, uint32_t fxFlags = 0) {
    ASSERT_EQ(Node_Set(node_, kInFormat, &f, sizeof(f)), ERR_NONE);
    BlitFx fx = Blit_DefaultFx();
    fx.Flags = fxFlags;
    ASSERT_EQ(Node_Set(node_, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    ASSERT_EQ(Node_Set(node_, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    ASSERT_EQ(Node_SetBool(node_, VOUT_VISIBLE, true), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(node_, VOUT_UPDATE), ERR_NONE);
    ASSERT_EQ(out()->Initialised, 1);
  }
  ErrorCode Show(const Packet* p) {
    const FlowState state{DROP_NONE, FLOW_TIME_NONE};
    return out()->InProcess(node_, p, &state);
  }
  Node* node_ = nullptr;
  int32_t live_ = 0;
};

TEST_F(GdiOutputTest, TheWindowShowsWhatThePortableBlitterMakesOfTheFrame) {
  for (const char* screen : {"640x480x32", "240x320x16"}) {
    SCOPED_TRACE(screen);
    UseScreen(screen);
    Picture pic;
    ASSERT_EQ(pic.Bytes.size(), 176u * 144 * 3 / 2);
    Place(pic.Format(), Rect{0, 0, 176, 144});
    ASSERT_EQ(Show(&pic.P), ERR_NONE);
    EXPECT_EQ(out()->OutRect.Width, 176);
    EXPECT_EQ(out()->OutRect.Height, 144);
    ASSERT_TRUE(PlatScreen_Present());
    PlatScreenFormat f;
    PlatScreen_GetFormat(&f);
    std::vector<uint32_t> window(static_cast<size_t>(f.Width) * f.Height);
    // A build without a window back end (the ARM build) has no window to read.
    if (PlatScreen_Backend() != PlatScreenBackend::Window) GTEST_SKIP() << "no window back end in this build";
    ASSERT_TRUE(PlatScreen_ReadWindow(window.data(), window.size()));

    // The same frame through a blitter of its own into the screen's format.
    VideoFormat dst{};
    Platform_GetScreenFormat(ctx(), &dst);
    dst.Width = 176, dst.Height = 144;
    (void)PixFmt_ComputePitch(&dst);
    std::vector<uint8_t> expected(static_cast<size_t>(dst.Pitch) * dst.Height);
    void* dstPlanes[MAXPLANES] = {expected.data()};
    const VideoFormat src = pic.Format().Video;
    ASSERT_EQ(VOut_CopyFrame(nullptr, &src, &dst, pic.P.Data, dstPlanes, nullptr), ERR_NONE);
    int mismatches = 0;
    for (int y = 0; y < f.Height; ++y)
      for (int x = 0; x < f.Width; ++x) {
        uint32_t want = 0;  // black around the video
        if (x < 176 && y < 144) {
          const uint32_t c = PlatPixel_Read(f.Layout, expected.data() + y * dst.Pitch + x * f.Layout.Bits / 8);
          want = (c & 0xff) << 16 | (c & 0xff00) | (c >> 16 & 0xff);
        }
        mismatches += (window[static_cast<size_t>(y) * f.Width + x] & 0xffffff) != want;
      }
    EXPECT_EQ(mismatches, 0);
    Restart();
  }
}

// The image is 16-pixel aligned and only the video's part reaches the
// screen; its header follows the screen's depth.
TEST_F(GdiOutputTest, TheImageHeaderAndWidthFollowTheScreen) {
  struct Case {
    const char* Screen;
    int32_t Compression;
    uint32_t Masks[3];
  } const cases[] = {
      {"320x240x16", PLATGDI_BI_BITFIELDS, {0xf800, 0x7e0, 0x1f}},
      {"320x240x24", PLATGDI_BI_RGB, {0xff0000, 0xff00, 0xff}},
      {"320x240x32", PLATGDI_BI_BITFIELDS, {0xff0000, 0xff00, 0xff}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Screen);
    UseScreen(c.Screen);
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.Width = 100, f.Video.Height = 80, f.Video.Pitch = 100;
    f.Video.Pixel.Flags = PF_YUV420;
    Place(f, Rect{0, 0, 100, 80});
    EXPECT_EQ(gdi()->UseDib, 1);
    EXPECT_EQ(gdi()->DibFormat.Width, 112);
    EXPECT_LE(gdi()->DibRect.Width, 100);
    PlatBitmapInfo info;
    Gdi_DibInfo(gdi(), &info);
    EXPECT_EQ(info.Width, 112);
    EXPECT_EQ(info.Height, -80);  // top-down rows
    EXPECT_EQ(info.Compression, c.Compression);
    EXPECT_EQ(info.ImageSize, static_cast<uint32_t>(112 * 80 * info.BitCount / 8));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info.Masks[i], c.Masks[i]);

    // Paint the image white beyond the video: none of it reaches the screen.
    std::vector<uint8_t> y(100 * 80, 235), uv(50 * 40, 128);
    Packet p{};
    p.Data[0] = y.data(), p.Data[1] = uv.data(), p.Data[2] = uv.data();
    ASSERT_EQ(Show(&p), ERR_NONE);
    ASSERT_NE(gdi()->Image[0], nullptr);
    EXPECT_NE(PlatScreen_GetPixel(out()->OutRect.x, out()->OutRect.y), 0u);
    EXPECT_EQ(PlatScreen_GetPixel(out()->OutRect.x + gdi()->DibRect.Width, out()->OutRect.y), 0u);
    Restart();
  }
}

// The desktop window is sized and put full screen: the surface the player
// lays a full-screen picture over is the screen as it is now. A paint of
// the window over the picture is followed by its repaint notice, which
// draws the last picture again into the context painted with.
TEST_F(GdiOutputTest, TheSurfaceFollowsTheScreenAndARepaintDrawsThePictureAgain) {
  UseScreen("320x240x32");
  PacketFormat f{};
  f.Type = PACKET_VIDEO;
  f.Video.Width = 100, f.Video.Height = 80, f.Video.Pitch = 100;
  f.Video.Pixel.Flags = PF_YUV420;
  Place(f, Rect{0, 0, 100, 80});
  GdiRepaint repaint{};
  // No picture yet: nothing to draw.
  EXPECT_EQ(Node_Set(node_, GDI_REPAINT, &repaint, sizeof(repaint)), ERR_NONE);
  EXPECT_EQ(Node_Set(node_, GDI_REPAINT, &repaint, 4), ERR_INVALID_PARAM);
  std::vector<uint8_t> y(100 * 80, 235), uv(50 * 40, 128);
  Packet p{};
  p.Data[0] = y.data(), p.Data[1] = uv.data(), p.Data[2] = uv.data();
  ASSERT_EQ(Show(&p), ERR_NONE);
  const int32_t x = out()->OutRect.x + 10, top = out()->OutRect.y + 10;
  const uint32_t white = PlatScreen_GetPixel(x, top);
  ASSERT_NE(white, 0u);

  PlatDc* screen = PlatGdi_GetDC();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(PlatGdi_FillRect(screen, 0, 0, 320, 240, 0));
  ASSERT_EQ(PlatScreen_GetPixel(x, top), 0u);
  repaint.Dc = screen;
  EXPECT_EQ(Node_Set(node_, GDI_REPAINT, &repaint, sizeof(repaint)), ERR_NONE);
  EXPECT_EQ(PlatScreen_GetPixel(x, top), white);
  // A context whose screen origin lies elsewhere gets the picture there.
  ASSERT_TRUE(PlatGdi_FillRect(screen, 0, 0, 320, 240, 0));
  repaint.OriginX = 50;
  EXPECT_EQ(Node_Set(node_, GDI_REPAINT, &repaint, sizeof(repaint)), ERR_NONE);
  EXPECT_EQ(PlatScreen_GetPixel(x, top), 0u);
  EXPECT_EQ(PlatScreen_GetPixel(x + 50, top), white);
  PlatGdi_ReleaseDC(screen);

  PlatDevice_ResizeScreen(640, 480);
  PacketFormat surface{};
  ASSERT_EQ(Node_Get(node_, OVERLAY_SURFACE, &surface, sizeof(surface)), ERR_NONE);
  EXPECT_EQ(surface.Video.Width, 640);
  EXPECT_EQ(surface.Video.Height, 480);
}

TEST_F(GdiOutputTest, APaletteScreenGetsABitmapMadeForEveryFrame) {
  UseScreen("240x320x8");
  Picture pic;
  Place(pic.Format(), Rect{0, 0, 240, 320});
  EXPECT_EQ(gdi()->UseDib, 0);
  ASSERT_EQ(Show(&pic.P), ERR_NONE);
  const int32_t objects = PlatGdi_LiveObjects();
  ASSERT_NE(gdi()->Bitmap, nullptr);
  ASSERT_EQ(Show(&pic.P), ERR_NONE);  // the first frame's bitmap went
  EXPECT_EQ(PlatGdi_LiveObjects(), objects);
  // A bitmap that cannot be made loses that frame only.
  PlatGdi_FailCalls(PlatGdiCall::CreateBitmap, 1);
  EXPECT_EQ(Show(&pic.P), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(Show(&pic.P), ERR_NONE);
}

TEST_F(GdiOutputTest, AFailingImageLosesOneFrameAndSlowVideoIsNeverUsed) {
  UseScreen("240x320x16");
  Picture pic;
  Place(pic.Format(), Rect{0, 0, 240, 320}, BLITFX_SLOW_VIDEO);
  EXPECT_EQ(out()->Fx.Flags & BLITFX_SLOW_VIDEO, 0u);
  PlatGdi_FailCalls(PlatGdiCall::CreateDIBSection, 1);
  EXPECT_EQ(Show(&pic.P), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(gdi()->Image[0], nullptr);
  EXPECT_EQ(Show(&pic.P), ERR_NONE);
  EXPECT_NE(gdi()->Image[0], nullptr);
}

}  // namespace
