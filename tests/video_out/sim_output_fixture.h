// A program Context on a simulated device: the device profile's lines are
// loaded before the Context is made, the output classes registered by hand,
// and one frame of the committed QCIF picture at hand to send.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/graph/flow.h"
#include "engine/idct/idct.h"
#include "engine/output/output.h"
#include "engine/graph/pixel_format.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "platform/os/device_profile.h"
#include "platform/gui/gdi.h"
#include "platform/sim/compositor.h"
#include "platform/sim/hardware.h"
#include "platform/sim/physmem.h"
#include "tests/support/isolation.h"
#include "video_out/overlay.h"

class SimOutputTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Context_Destroy(context_);
    context_ = nullptr;
    unsetenv("VELMORA_DEVICE");
    if (cachedViews_) SimPhys_Reset(SimPhys_DefaultConfig());
    PlatDevice_Load();
  }
  // Loads a device profile of these lines and makes a fresh Context.
  void UseDevice(const std::string& lines) {
    Context_Destroy(context_);
    context_ = nullptr;
    if (cachedViews_) {
      // RAM written through cached mappings reaches the devices only when
      // written back, as on the device.
      SimPhysConfig config = SimPhys_DefaultConfig();
      config.CachedViews = true;
      ASSERT_TRUE(SimPhys_Reset(config));
    }
    const std::string path = testsupport::TempPath("sim.device");
    ASSERT_TRUE(testsupport::WriteFile(path, lines));
    setenv("VELMORA_DEVICE", path.c_str(), 1);
    PlatDevice_Load();
    context_ = Context_Create(nullptr, nullptr);
    ASSERT_NE(context_, nullptr);
    for (const MetaEntry* block : {g_FlowClasses, g_OutputClasses, g_IdctClass, g_OverlayClass})
      Class_Register(context_, block, nullptr);
  }
  // The output the registration of block made, or NULL when it dropped out.
  Overlay* Register(const MetaEntry* block, FourCC id) {
    Class_Register(context_, block, nullptr);
    return reinterpret_cast<Overlay*>(Node_FindSingleton(context_, id));
  }
  // Gives the output the QCIF picture's format, a viewport, and shows it.
  // A narrower picture keeps the rows of the QCIF picture.
  void Place(Overlay* o, const Rect& viewport, int32_t width = 176) {
    Node* node = &o->Base;
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.Width = width, f.Video.Height = 144, f.Video.Pitch = 176, f.Video.Aspect = ASPECT_ONE;
    f.Video.Pixel.Flags = PF_YUV420;
    ASSERT_EQ(Node_Set(node, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)), ERR_NONE);
    ASSERT_EQ(Node_Set(node, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    ASSERT_EQ(Node_SetBool(node, VOUT_VISIBLE, true), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(node, VOUT_UPDATE), ERR_NONE);
    ASSERT_TRUE(o->Initialised);
  }
  // A packet of the committed picture (tests/data/video_out/src.yuv).
  Packet Frame() {
    if (yuv_.empty()) yuv_ = testsupport::ReadFile(testsupport::DataDir() + "/video_out/src.yuv");
    EXPECT_EQ(yuv_.size(), 176u * 144 * 3 / 2);
    Packet p{};
    auto* y = reinterpret_cast<uint8_t*>(yuv_.data());
    p.Data[0] = y, p.Data[1] = y + 176 * 144, p.Data[2] = y + 176 * 144 * 5 / 4;
    return p;
  }
  // The picture of Frame() as the 32-bit RGB the blitter makes of o's
  // input format: 176x144 pixels, 0x00RRGGBB.
  std::vector<uint32_t> FrameInRgb(const Overlay* o) {
    VideoFormat rgb{};
    rgb.Width = 176, rgb.Height = 144, rgb.Pitch = 176 * 4, rgb.Aspect = ASPECT_ONE;
    PixFmt_SetRgb(&rgb.Pixel, 32, 8, 8, 8, 0, 0, 0);
    std::vector<uint32_t> pixels(176 * 144);
    const Packet p = Frame();
    void* planes[MAXPLANES] = {pixels.data()};
    EXPECT_EQ(VOut_CopyFrame(nullptr, &o->InFormat.Video, &rgb, p.Data, planes, nullptr), ERR_NONE);
    return pixels;
  }
  // The window paints the colour key 0x200020 over the 240x320 screen and
  // black over its top band rows (none: 0).
  static void PaintKey(int32_t band) {
    PlatDc* dc = PlatGdi_GetDC();
    ASSERT_NE(dc, nullptr);
    ASSERT_TRUE(PlatGdi_FillRect(dc, 0, 0, 240, 320, 0x200020));
    if (band) {
      ASSERT_TRUE(PlatGdi_FillRect(dc, 0, 0, 240, band, 0x000000));
    }
    PlatGdi_ReleaseDC(dc);
  }
  // The largest difference of the three 8-bit channels of two pixels.
  static int ChannelDistance(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int shift : {0, 8, 16})
      worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst;
  }
  // A 176x144 picture (want) against where a 240-pixel-wide screen shows it
  // (out): the worst channel distance, and the black pixels of the rows
  // above band, which are not compared.
  struct Shown {
    int Worst = 0, Black = 0;
  };
  static Shown CompareShown(const std::vector<uint32_t>& screen, const Rect& out, const std::vector<uint32_t>& want,
                            int32_t band) {
    Shown shown;
    for (int32_t y = 0; y < 144; ++y)
      for (int32_t x = 0; x < 176; ++x) {
        const uint32_t got = screen[static_cast<size_t>(out.y + y) * 240 + out.x + x];
        if (out.y + y < band) {
          shown.Black += got == 0;
          continue;
        }
        shown.Worst = std::max(shown.Worst, ChannelDistance(got, want[static_cast<size_t>(y) * 176 + x]));
      }
    return shown;
  }
  // The composed 240-pixel-wide screen (into *screen, *width, *height) shows
  // o's picture at its size (176x144) within 2 per channel of the
  // blitter's RGB where the key is, and black rows above band.
  void ExpectComposedKeyedFrame(const Overlay* o, int32_t band, std::vector<uint32_t>* screen, int32_t* width,
                                int32_t* height) {
    const std::vector<uint32_t> expected = FrameInRgb(o);
    ASSERT_TRUE(SimComp_Compose(screen, width, height));
    ASSERT_EQ(*width, 240);
    const Rect& out = o->OutRect;
    ASSERT_EQ(out.Width, 176);
    ASSERT_EQ(out.Height, 144);
    const Shown shown = CompareShown(*screen, out, expected, band);
    EXPECT_LE(shown.Worst, 2);
    EXPECT_EQ(shown.Black, 176 * std::max(0, band - out.y));  // no key, no overlay
  }
  // Log lines that start with prefix.
  static int Count(const std::vector<std::string>& log, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : log) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  Context* context_ = nullptr;
  bool cachedViews_ = false;  // set before UseDevice
  std::string yuv_;
};
