// The direct frame-buffer output on simulated panels: the surface each row
// of the device table gives, which devices keep the class, kernel mode
// held only between Lock and Unlock, and a frame landing in the panel's
// memory as the portable blitter makes it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/graph/pixel_format.h"
#include "framework/device/device.h"
#include "platform/os/cpu.h"
#include "platform/sim/hardware.h"
#include "platform/sim/physmem.h"
#include "tests/video_out/sim_output_fixture.h"
#include "video_out/fb/direct_output.h"

namespace {

// Where a panel reached by a kernel address lies in the simulated device.
constexpr uint32_t kPanel = 0x30000000;

uint32_t Pages(uint32_t bytes) { return (bytes + SIMPHYS_PAGE_SIZE - 1) / SIMPHYS_PAGE_SIZE * SIMPHYS_PAGE_SIZE; }

class DirectTest : public SimOutputTest {
 protected:
  // A device of that model and screen whose panel memory exists; answers
  // the panel's memory (NULL when not made).
  uint8_t* UseModel(int32_t model, const std::string& screen, bool panel = true) {
    UseDevice("screen = " + screen + "\nmissing = none\n");
    if (testing::Test::HasFatalFailure()) return nullptr;
    Device_Of(context_)->Model = model;
    const DirectFrameBuffer* row = Direct_FindDevice(model);
    if (!row || !panel) return nullptr;
    const uint32_t bytes = static_cast<uint32_t>(row->Height) * (row->Pitch ? row->Pitch : 320) + 0x1000;
    if (row->Physical) {
      EXPECT_TRUE(SimReg_AddWindow(SimRegWindowDesc{"direct.fb", row->Address, Pages(row->MapSize), nullptr, nullptr,
                                                     nullptr}));
      return SimReg_Memory(row->Address, row->MapSize);
    }
    const uint32_t offset = row->Address % SIMPHYS_PAGE_SIZE;
    EXPECT_TRUE(SimReg_AddWindow(SimRegWindowDesc{"direct.fb", kPanel, Pages(bytes), nullptr, nullptr, nullptr}));
    SimHw_SetStaticAddress(row->Address, kPanel + offset);
    return SimReg_Memory(kPanel + offset, bytes - offset);
  }
  Overlay* Make() { return Register(g_DirectOutputClass, DIRECT_OUTPUT_CLASS); }
};

TEST_F(DirectTest, EachKnownDeviceGivesItsSurface) {
  struct Case {
    int32_t Model;
    const char* Screen;
    int32_t Width, Height, Pitch, Direction;
    uint32_t GMask;  // 0: a palette
  } const cases[] = {
      {1, "240x320x16", 320, 240, 640, DIR_SWAPXY | DIR_MIRRORX, 0x7E0},
      {3, "240x320x16", 320, 240, 640, DIR_SWAPXY | DIR_MIRRORY, 0x7E0},
      {34, "240x320x16", 240, 320, 512, 0, 0x7E0},
      {14, "1024x600x16", 1024, 600, 2048, 0, 0x7E0},
      {18, "640x240x16", 640, 240, 1280, 0, 0x7E0},  // a physical frame buffer
      {29, "640x240x16", 640, 240, 1600, 0, 0x7E0},
      {36, "240x320x16", 240, 320, 480, 0, 0x7E0},
      // The pitch follows the screen's depth: 8 bits, 320 bytes.
      {41, "240x320x8", 320, 240, 320, DIR_SWAPXY | DIR_MIRRORX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Model);
    (void)UseModel(c.Model, c.Screen);
    Overlay* o = Make();
    ASSERT_NE(o, nullptr);
    const VideoFormat& s = o->Surface.Video;
    EXPECT_EQ(s.Width, c.Width);
    EXPECT_EQ(s.Height, c.Height);
    EXPECT_EQ(s.Pitch, c.Pitch);
    EXPECT_EQ(s.Direction, c.Direction);
    EXPECT_EQ(o->ForcedFx, BLITFX_FLIP_SOURCE);
    if (c.GMask) {
      EXPECT_EQ(s.Pixel.GMask, c.GMask);
    } else {
      EXPECT_EQ(s.Pixel.Flags & (PF_PALETTE | PF_INVERTED), PF_PALETTE | PF_INVERTED);
      EXPECT_EQ(s.Pixel.BitCount, 8);
    }
    EXPECT_EQ(reinterpret_cast<DirectOutput*>(o)->Mapping, nullptr);  // released until the output is used
  }
}

TEST_F(DirectTest, OnlyADeviceWhoseMemoryIsThereKeepsTheClass) {
  struct Case {
    const char* Name;
    int32_t Model;
    bool Panel;
    bool Kept;
  } const cases[] = {
      {"unknown model", 0, true, false},
      {"model not in the table", 99, true, false},
      {"kernel address the device does not map", 8, false, false},
      {"physical frame buffer that cannot be mapped", 21, false, false},
      {"kernel address", 8, true, true},
      {"physical frame buffer", 21, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    (void)UseModel(c.Model, "240x320x16", c.Panel);
    EXPECT_EQ(Make() != nullptr, c.Kept);
  }
}

// Kernel mode only between Lock and Unlock; the frame lands in the
// panel's memory as the portable blitter makes it, and a physical frame
// buffer is mapped while the output is initialised, a reset too.
TEST_F(DirectTest, AFrameIsWrittenInKernelMode) {
  for (int32_t model : {8, 36}) {
    SCOPED_TRACE(model);
    uint8_t* panel = UseModel(model, "240x320x16");
    ASSERT_NE(panel, nullptr);
    Overlay* o = Make();
    ASSERT_NE(o, nullptr);
    Place(o, Rect{0, 0, 176, 144});
    const DirectFrameBuffer* row = Direct_FindDevice(model);
    EXPECT_EQ(reinterpret_cast<DirectOutput*>(o)->Mapping != nullptr, row->Physical);

    Planes planes{};
    EXPECT_FALSE(PlatCpu_KernelMode());
    ASSERT_EQ(o->M.Lock(o, planes, 1), ERR_NONE);
    EXPECT_TRUE(PlatCpu_KernelMode());
    o->M.Unlock(o);
    EXPECT_FALSE(PlatCpu_KernelMode());

    const Packet p = Frame();
    const FlowState state{DROP_NONE, FLOW_TIME_NONE};
    ASSERT_EQ(o->InProcess(&o->Base, &p, &state), ERR_NONE);
    EXPECT_FALSE(PlatCpu_KernelMode());
    VideoFormat dst = o->Surface.Video;
    dst.Width = 176, dst.Height = 144;
    std::vector<uint8_t> expected(static_cast<size_t>(dst.Pitch) * 144);
    void* out[MAXPLANES] = {expected.data()};
    const VideoFormat src = o->InFormat.Video;
    ASSERT_EQ(VOut_CopyFrame(nullptr, &src, &dst, p.Data, out, nullptr), ERR_NONE);
    // Equal to the rounding of one step per component (the generated ARM
    // routines may round a pixel differently from one routine to another).
    int mismatches = 0;
    for (int y = 0; y < 144; ++y)
      for (int x = 0; x < 176; ++x) {
        uint16_t a, b;
        std::memcpy(&a, panel + y * dst.Pitch + 2 * x, 2);
        std::memcpy(&b, expected.data() + y * dst.Pitch + 2 * x, 2);
        const int dr = (a >> 11) - (b >> 11), dg = (a >> 5 & 63) - (b >> 5 & 63), db = (a & 31) - (b & 31);
        mismatches += dr < -1 || dr > 1 || dg < -1 || dg > 1 || db < -1 || db > 1;
      }
    EXPECT_EQ(mismatches, 0);

    // A reset ends the output and starts it again: the frame buffer is
    // reached (and a physical one mapped) as before.
    ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_RESET), ERR_NONE);
    EXPECT_EQ(reinterpret_cast<DirectOutput*>(o)->Mapping != nullptr, row->Physical);
    ASSERT_EQ(o->M.Lock(o, planes, 1), ERR_NONE);
    EXPECT_NE(planes[0], nullptr);
    o->M.Unlock(o);
  }
}

}  // namespace
