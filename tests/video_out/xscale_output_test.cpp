// The XScale LCD outputs on the simulated controller: the display driver's
// chain found in the descriptors, the own buffers and their chains as the
// DMA runs them frame by frame, flipping without tearing, the line table of
// the vertical zoom, and the panel hand-over with its bounded handshake.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "framework/device/cpu.h"
#include "framework/device/device.h"
#include "platform/gui/gdi.h"
#include "platform/media/modules.h"
#include "platform/sim/xscale.h"
#include "tests/video_out/sim_output_fixture.h"
#include "video_out/xscale/xscale_output.h"

namespace {

constexpr const char* kDevice = "screen = 240x320x16\nhardware = xscale\n";

class XScaleTest : public SimOutputTest {
 protected:
  XScaleTest() { cachedViews_ = true; }
  // Registers the three classes on a processor with (or without) the
  // XScale accumulator; answers the settings node or NULL.
  XScaleSettings* Make(bool xscale = true) {
    Platform* p = Platform_Of(context_);
    const uint32_t caps = p->Cpu.Caps;
    if (xscale) p->Cpu.Caps |= CPU_XSCALE_DSP;
    Class_Register(context_, g_XScaleClasses, nullptr);
    p->Cpu.Caps = caps;  // the blitter keeps this host's own routines
    return reinterpret_cast<XScaleSettings*>(Node_FindSingleton(context_, XSCALE_SETTINGS_CLASS));
  }
  XScaleOutput* Output(FourCC id = XSCALE_OUTPUT_CLASS) {
    return reinterpret_cast<XScaleOutput*>(Node_FindSingleton(context_, id));
  }
  ErrorCode Blit(XScaleOutput* x) {
    const Packet p = Frame();
    return x->Base.M.Blit(&x->Base, &p, nullptr, 0);
  }
  // A link changed while a frame runs takes effect after the frame the DMA
  // has already started: two frames show the change.
  static void NextFrames() {
    SimClock_Advance(SIMXSCALE_FRAME_US);
    SimClock_Advance(SIMXSCALE_FRAME_US);
  }
  // Places the picture zoomed to fit the viewport.
  void PlaceFit(XScaleOutput* x, const Rect& viewport) {
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = ZOOM_FIT;
    ASSERT_EQ(Node_Set(&x->Base.Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    Place(&x->Base, viewport);
  }
};

TEST_F(XScaleTest, OnlyAnXScaleWithItsControllerKeepsTheClasses) {
  struct Case {
    const char* Device;
    bool XScale;
    bool Settings, Output, Low;
  } const cases[] = {
      {"", true, false, false, false},  // the host: no controller
      {kDevice, false, false, false, false},
      {kDevice, true, true, true, false},  // 240 x 320 is too small for the half-height output
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Device);
    UseDevice(c.Device);
    EXPECT_EQ(Make(c.XScale) != nullptr, c.Settings);
    EXPECT_EQ(Output() != nullptr, c.Output);
    EXPECT_EQ(Output(XSCALE_LOW_OUTPUT_CLASS) != nullptr, c.Low);
  }
}

// A chain of one descriptor pointing to itself, and one of three whose
// end-of-frame mark is on the first: the frame starts after the mark, and
// the first flip goes by the branch register or by the display's last
// descriptor.
TEST_F(XScaleTest, TheDisplayChainIsFoundAndTheFirstFlipLinksToIt) {
  struct Case {
    int32_t Pieces, Marker;
    bool LastMapped;
  } const cases[] = {{1, 0, true}, {3, 0, true}, {3, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Pieces << " " << c.Marker);
    UseDevice(kDevice);
    ASSERT_TRUE(SimXScale_SetupDisplay(240, 320, c.Pieces, c.Marker));
    XScaleSettings* s = Make();
    ASSERT_NE(s, nullptr);
    const std::vector<uint32_t> chain = SimXScale_DisplayDescriptors();
    ASSERT_EQ(s->DisplayCount, c.Pieces);
    for (int32_t i = 0; i < c.Pieces; ++i) EXPECT_EQ(s->DisplayDesc[i], chain[static_cast<size_t>(i)]);
    EXPECT_EQ(s->DisplayRuns[0].Physical, SimXScale_DisplayFrame());
    EXPECT_EQ(s->DisplayLength, 240u * 320 * 2);
    EXPECT_EQ(s->DisplayLast != nullptr, c.LastMapped);

    XScaleOutput* x = Output();
    ASSERT_NE(x, nullptr);
    Place(&x->Base, Rect{0, 0, 240, 320});
    ASSERT_TRUE(x->ChainsReady);
    ASSERT_EQ(Blit(x), ERR_NONE);
    EXPECT_TRUE(s->LastPatched);
    NextFrames();
    const std::vector<uint32_t> ids = SimXScale_FrameIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), XSCALE_FRAME_ID + (static_cast<uint32_t>(x->Current) << 4));
  }
}

// Three buffers: each frame is drawn into the buffer after the one on the
// panel and shows at the next frame boundary, every panel line fetched
// from the frame line the zoom's line table names. One buffer: the panel
// always shows it.
TEST_F(XScaleTest, FramesFlipThroughOneOrThreeBuffers) {
  struct Case {
    bool Flip;
    int32_t Buffers;
    std::vector<int32_t> Shown;  // the buffer on the panel after each of three blits
  } const cases[] = {{true, 3, {1, 2, 0}}, {false, 1, {0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Buffers);
    UseDevice(kDevice);
    XScaleSettings* s = Make();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(Node_SetBool(&s->Base, XSCALE_FLIP, c.Flip), ERR_NONE);
    XScaleOutput* x = Output();
    ASSERT_NE(x, nullptr);
    PlaceFit(x, Rect{0, 0, 240, 320});
    ASSERT_EQ(s->BufferCount, c.Buffers);
    ASSERT_TRUE(x->ChainsReady);
    // The picture is zoomed up: some panel lines repeat a frame line.
    int32_t repeats = 0;
    for (int32_t i = 1; i < s->Height; ++i) repeats += s->LineTable[i] == s->LineTable[i - 1];
    EXPECT_GT(repeats, 0);
    for (int32_t shown : c.Shown) {
      ASSERT_EQ(Blit(x), ERR_NONE);
      NextFrames();
      EXPECT_EQ(x->Current, shown);
      const std::vector<uint32_t> ids = SimXScale_FrameIds();
      ASSERT_FALSE(ids.empty());
      EXPECT_EQ(ids.front(), XSCALE_FRAME_ID + (static_cast<uint32_t>(shown) << 4));
      EXPECT_EQ(ids.back(), ids.front());
      const std::vector<uint8_t> panel = SimXScale_Panel();
      ASSERT_EQ(panel.size(), 240u * 320 * 2);
      const uint8_t* frame = s->Buffers[shown].Frame;
      for (int32_t line = 0; line < 320; ++line)
        ASSERT_EQ(std::memcmp(panel.data() + line * 480, frame + s->LineTable[line] * 480, 480), 0) << line;
    }
  }
}

TEST_F(XScaleTest, OnlyTwoAllocatableBuffersKeepOne) {
  UseDevice(kDevice);
  XScaleSettings* s = Make();
  ASSERT_NE(s, nullptr);
  // Buffer 0 is the display's own; the descriptors of 1, its frame and the
  // descriptors of 2 are had, the frame of 2 is not.
  SimFault_Arm("phys.alloc", 1, 3);
  XScaleOutput* x = Output();
  ASSERT_NE(x, nullptr);
  Place(&x->Base, Rect{0, 0, 240, 320});
  EXPECT_EQ(s->BufferCount, 1);
  EXPECT_TRUE(s->DisplayIsBuffer0);
}

TEST_F(XScaleTest, ASmallViewportDrawsIntoTheDisplayWithoutFlipping) {
  UseDevice(kDevice);
  XScaleSettings* s = Make();
  ASSERT_NE(s, nullptr);
  XScaleOutput* x = Output();
  ASSERT_NE(x, nullptr);
  Place(&x->Base, Rect{0, 0, 120, 160});
  EXPECT_FALSE(x->ChainsReady);
  const uint32_t before = SimReg_Peek(SIMXSCALE_LCD_PHYS + SIMXSCALE_FDADR0, 4);
  ASSERT_EQ(Blit(x), ERR_NONE);
  NextFrames();
  EXPECT_EQ(SimReg_Peek(SIMXSCALE_LCD_PHYS + SIMXSCALE_FBR0, 4), 0u);
  EXPECT_EQ(SimReg_Peek(SIMXSCALE_LCD_PHYS + SIMXSCALE_FDADR0, 4), before);
  EXPECT_FALSE(s->OwnActive);
}

// The device whose panel the 2700G drives: the panel is taken over on the
// first flip and given back when the video goes; a control word whose bit
// 16 never changes ends either handshake within its bound.
class XScaleHandOverTest : public XScaleTest {
 protected:
  void SetUp() override {
    const std::string windows = testsupport::TempPath("windows");
    mkdir(windows.c_str(), 0700);
    ASSERT_TRUE(testsupport::WriteFile(windows + "/pvrvadd.dll", "MZ"));
    UseDevice("screen = 480x640x16\nhardware = xscale\noem = Dell Axim X50\nwindows = " + windows + "\n");
    // The 2700G's library lies in the Windows folder (the file alone is
    // not a library that loads).
    ASSERT_EQ(Platform_GetWindowsPath(context_, library_, MAXPATH, u"pvrvadd.dll"), ERR_NONE);
    ASSERT_TRUE(PlatModule_Register(library_, nullptr, 0));
    g_frame.assign(480 * 640 * 2, 0);
    PlatRawFrameBufferInfo info{1, 16, g_frame.data(), 2, 960, 480, 640};
    g_info = info;
    PlatGdi_SetEscape(PLATGDI_GETRAWFRAMEBUFFER, Answer, nullptr);
  }
  void TearDown() override {
    PlatGdi_SetEscape(PLATGDI_GETRAWFRAMEBUFFER, nullptr, nullptr);
    PlatModule_Unregister(library_);
    XScaleTest::TearDown();
  }
  char16_t library_[MAXPATH] = {};
  static int32_t Answer(void*, int32_t, int32_t, const void*, int32_t size, void* out) {
    if (size < static_cast<int32_t>(sizeof(g_info))) return -1;
    std::memcpy(out, &g_info, sizeof(g_info));
    return 1;
  }
  static inline std::vector<uint8_t> g_frame;
  static inline PlatRawFrameBufferInfo g_info;
  static uint32_t Control() { return SimReg_Peek(SIMXSCALE_CONTROL_PHYS, 4); }
  static uint32_t Gpio(uint32_t offset) { return SimReg_Peek(SIMXSCALE_GPIO_PHYS + offset, 4); }
};

TEST_F(XScaleHandOverTest, ThePanelIsTakenAndGivenBack) {
  XScaleSettings* s = Make();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->HandOver);
  XScaleOutput* x = Output();
  ASSERT_NE(x, nullptr);
  Place(&x->Base, Rect{0, 0, 480, 640});
  ASSERT_TRUE(x->ChainsReady);
  ASSERT_EQ(Blit(x), ERR_NONE);
  EXPECT_EQ(Control() & 0x1000A, 0x1000Au);
  EXPECT_EQ(SimReg_Peek(SIMXSCALE_LCD_PHYS + SIMXSCALE_LCCR1, 4), 0x1056FDDFu);
  EXPECT_EQ(Gpio(0x60) >> 20, 0xAAAu);
  EXPECT_EQ(Gpio(0x64) & 0x0FFFFFFF, 0x0AAAAAAAu);
  NextFrames();
  EXPECT_EQ(SimXScale_FrameIds().front(), XSCALE_FRAME_ID + (static_cast<uint32_t>(x->Current) << 4));

  x->Base.M.Done(&x->Base);
  EXPECT_EQ(Control() & 0x1000A, 0u);
  EXPECT_EQ(Gpio(0x60) >> 20, 0u);
  EXPECT_EQ(Gpio(0x64) & 0x0FFFFFFF, 0u);
}

TEST_F(XScaleHandOverTest, AHandshakeBitThatNeverChangesEndsWithinItsBound) {
  XScaleSettings* s = Make();
  ASSERT_NE(s, nullptr);
  XScaleOutput* x = Output();
  ASSERT_NE(x, nullptr);
  Place(&x->Base, Rect{0, 0, 480, 640});

  // The 2700G never gives the panel up: the flip fails.
  SimReg_Stick(SIMXSCALE_CONTROL_PHYS, 1u << 16, 0);
  uint64_t before = SimClock_Now();
  EXPECT_EQ(Blit(x), ERR_DEVICE);
  // Its 1 ms tries, beside the bounded waits for the panel's state and for
  // the controller to stop.
  EXPECT_LE(SimClock_Now() - before, uint64_t{XSCALE_TAKE_TRIES + XSCALE_DISABLE_TRIES + 110} * 1000);

  // It never takes the panel back: the return gives up, pins left as they are.
  SimReg_Stick(SIMXSCALE_CONTROL_PHYS, 0, 0);
  ASSERT_EQ(Blit(x), ERR_NONE);
  SimReg_Stick(SIMXSCALE_CONTROL_PHYS, 1u << 16, 1u << 16);
  before = SimClock_Now();
  x->Base.M.Done(&x->Base);
  EXPECT_LE(SimClock_Now() - before, uint64_t{4} * XSCALE_RETURN_READS);
  EXPECT_EQ(Gpio(0x60) >> 20, 0xAAAu);
}

}  // namespace
