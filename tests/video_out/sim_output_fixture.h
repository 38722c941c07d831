// A program Context on a simulated device: the device profile's lines are
// loaded before the Context is made, the output classes registered by hand,
// and one frame of the committed QCIF picture at hand to send.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/flow.h"
#include "engine/output.h"
#include "framework/class.h"
#include "framework/platform.h"
#include "platform/device_profile.h"
#include "platform/sim/hardware.h"
#include "platform/sim/physmem.h"
#include "tests/support/isolation.h"
#include "video_out/idct.h"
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
