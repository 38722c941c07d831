// The Imageon chip's output against the simulated chip and its driver
// library: which devices keep the class and its decoder, the driver
// version rules, the overlay (YUV) and blitter (RGB) paths on the composed
// screen, the graphics-depth switch and its bounded wait, the deferred
// driver term, and the pure search for the older drivers' unmap routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/context/crash.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/context.h"
#include "platform/gui/gdi.h"
#include "platform/os/registry_store.h"
#include "platform/gui/screen.h"
#include "platform/sim/compositor.h"
#include "platform/sim/imageon.h"
#include "tests/video_out/sim_output_fixture.h"
#include "video_out/imageon/imageon_output.h"

namespace {

// The error hook is a plain function, so the numbers are collected in a global. Reports from other
// classes are filtered out, and tests compare with exact lists or counts.
std::vector<int32_t> g_reports;
void OnError(Context*, Node*, FourCC group, int32_t number, FmtArgs) {
  if (group == IMAGEON_OUTPUT_CLASS) g_reports.push_back(number);
}

class ImageonTest : public SimOutputTest {
 protected:
  // No device is made here. The chip's configuration has to be known before the device exists, so
  // each test builds both through Make, often once per case.
  void SetUp() override { g_reports.clear(); }
  ImageonOutput* Make(const SimImageonConfig& config, const char* screen = "240x320x32", bool chip = true) {
    // The order matters: the simulated chip is configured first, then the device and context are
    // set up, then the hook is installed, and the class is registered last, so that reports made
    // during registration are caught too. The result is null when the class does not stay.
    SimImageon_Configure(config);
    UseDevice(std::string("screen = ") + screen + (chip ? "\nhardware = imageon\n" : "\n"));
    context_->ErrorHook = OnError;
    return reinterpret_cast<ImageonOutput*>(Register(g_ImageonOutputClass, IMAGEON_OUTPUT_CLASS));
  }
  static SimImageonConfig Config() { return SimImageon_DefaultConfig(); }
  // Sets a viewport and a zoom that stretches the picture over it.
  static void Stretch(Overlay* o, const Rect& viewport) {
    // Scale and viewport are set as parameters, and the update event makes the output work out its
    // rectangles and surfaces from both together.
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = fx.ScaleY = ZOOM_STRETCH;
    ASSERT_EQ(Node_Set(&o->Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    ASSERT_EQ(Node_Set(&o->Base, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_UPDATE), ERR_NONE);
  }
  // The worst channel difference between the screen at the output
  // rectangle and the committed picture converted as the GDI output does.
  int WorstAgainstPicture(Overlay* o) {
    // The reference picture is made by the software conversion into 32-bit RGB with 176 x 4 bytes
    // a row. It is then compared pixel by pixel, so this works for unscaled, upright output alone,
    // which the size checks on OutRect enforce.
    VideoFormat rgb{};
    rgb.Width = 176, rgb.Height = 144, rgb.Pitch = 176 * 4, rgb.Aspect = ASPECT_ONE;
    PixFmt_SetRgb(&rgb.Pixel, 32, 8, 8, 8, 0, 0, 0);
    std::vector<uint32_t> expected(176 * 144);
    const Packet p = Frame();
    void* planes[MAXPLANES] = {expected.data()};
    EXPECT_EQ(VOut_CopyFrame(nullptr, &o->InFormat.Video, &rgb, p.Data, planes, nullptr), ERR_NONE);
    std::vector<uint32_t> screen;
    int32_t width = 0, height = 0;
    EXPECT_TRUE(SimComp_Compose(&screen, &width, &height));
    const Rect& out = o->OutRect;
    EXPECT_EQ(out.Width, 176);
    EXPECT_EQ(out.Height, 144);
    int worst = 0;
    for (int32_t y = 0; y < 144; ++y)
      for (int32_t x = 0; x < 176; ++x) {
        const uint32_t got = screen[static_cast<size_t>(out.y + y) * width + out.x + x];
        const uint32_t want = expected[static_cast<size_t>(y) * 176 + x];
        // Each 8-bit channel is compared by itself, since a difference of the whole words would
        // let one channel hide another. The top byte is left out.
        for (int shift : {0, 8, 16})
          worst = std::max(worst, std::abs(static_cast<int>((got >> shift) & 0xFF) -
                                           static_cast<int>((want >> shift) & 0xFF)));
      }
    return worst;
  }
  void Blit(Overlay* o) {
    const Packet p = Frame();
    ASSERT_EQ(o->M.Blit(o, &p, nullptr, 0), ERR_NONE);
  }
};

TEST_F(ImageonTest, TheClassAndItsDecoderStayWhereTheChipAndDriverAllow) {
  struct Case {
    const char* name;
    bool chip;
    const char* version;
    uint32_t external;
    bool output, decoder;
  };
  // Two conditions are kept apart: 1.26 is new enough for the output but not for the decoder, and
  // 1.29 without external memory loses the decoder despite its version.
  const Case cases[] = {
      {"no chip", false, "1.29", 2 << 20, false, false},
      {"new driver", true, "1.29", 2 << 20, true, true},
      {"1.27", true, "1.27", 2 << 20, true, true},
      {"1.26 keeps the output only", true, "1.26", 2 << 20, true, false},
      {"no external memory", true, "1.29", 0, true, false},
      {"unreadable version counts as 2.x", true, "new", 2 << 20, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimImageonConfig config = Config();
    config.Version = c.version;
    config.ExternalBytes = c.external;
    ImageonOutput* a = Make(config, "240x320x32", c.chip);
    ASSERT_EQ(a != nullptr, c.output);
    // A null result was the expected outcome at this point, and there is no node left to question.
    if (!a) continue;
    EXPECT_EQ(a->HasDecoder, c.decoder);
    EXPECT_EQ(a->Base.Idct != nullptr, c.decoder);
    // It is not enough that the output has no decoder attached: its class must be absent as well,
    // or another node could still create one.
    const NodeClass* decoderClass = Class_Find(context_, IMAGEON_DECODER_CLASS);
    EXPECT_EQ(decoderClass != nullptr, c.decoder);
    EXPECT_EQ(VOut_IdctClassFor(&a->Base, IMAGEON_OUTPUT_CLASS) != 0, c.decoder);
    EXPECT_EQ(Node_GetInt(&a->Base.Base, IMAGEON_CHIP_ID), static_cast<int32_t>(config.ChipId));
    EXPECT_EQ(Node_GetInt(&a->Base.Base, IMAGEON_EXT_TOTAL), static_cast<int32_t>(c.external));
    EXPECT_EQ(a->UnMap, nullptr);
  }
}

TEST_F(ImageonTest, OnlyOneOutputDrivesTheChip) {
  ImageonOutput* a = Make(Config());
  ASSERT_NE(a, nullptr);
  // The first output still exists in its own context, so a refusal in the second one shows that
  // the chip is guarded across contexts and not per context.
  Context* second = Context_Create(nullptr, nullptr);
  ASSERT_NE(second, nullptr);
  for (const MetaEntry* block : {g_FlowClasses, g_OutputClasses, g_IdctClass, g_OverlayClass, g_ImageonOutputClass})
    Class_Register(second, block, nullptr);
  EXPECT_EQ(Node_FindSingleton(second, IMAGEON_OUTPUT_CLASS), nullptr);
  Context_Destroy(second);
}

TEST_F(ImageonTest, DriverVersionsAndDeviceFailuresDecideInit) {
  struct Case {
    const char* name;
    const char* version;
    bool neverEnds;
    const char* fault;
    bool initialised;
    std::vector<int32_t> reports;
  };
  // The lists hold the report numbers expected from Init. A device that cannot be found is silent,
  // while a failed open and a driver that is too old each give one report.
  const Case cases[] = {
      {"1.24 shows video", "1.24", false, nullptr, true, {}},
      {"1.23 is too old", "1.23", false, nullptr, false, {0x202}},
      {"the device does not open", "1.29", false, "ahi.open", false, {0x201}},
      {"no device ever enumerates", "1.29", true, nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimImageonConfig config = Config();
    config.Version = c.version;
    config.EnumNeverEnds = c.neverEnds;
    ImageonOutput* a = Make(config);
    ASSERT_NE(a, nullptr);
    // The fault is armed after Make, so registration still works and the failure falls into Init,
    // which runs when the input format is set below.
    if (c.fault) SimFault_Arm(c.fault, 1);
    g_reports.clear();
    (void)SimLog_Take();
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.Width = 176, f.Video.Height = 144, f.Video.Pitch = 176, f.Video.Aspect = ASPECT_ONE;
    f.Video.Pixel.Flags = PF_YUV420;
    (void)Node_Set(&a->Base.Base, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f));
    EXPECT_EQ(a->Base.Initialised != 0, c.initialised);
    EXPECT_EQ(g_reports, c.reports);
    // The state is read after the attempt, whether it worked or not: a successful Init leaves one
    // open device, and a failed one must leave none behind.
    const SimImageonState state = SimImageon_State();
    EXPECT_EQ(state.OpenDevices, c.initialised ? 1 : 0);
    EXPECT_EQ(state.InitCount, c.initialised ? 1 : 0);  // a failed Init gives the driver back
    // Enumerations stop at IMAGEON_MAX_DEVICES indexes.
    EXPECT_LE(Count(SimLog_Take(), "ahi.enum"), IMAGEON_MAX_DEVICES);
  }
}

TEST_F(ImageonTest, YuvVideoShowsOnTheOverlayWhereTheKeyIs) {
  ImageonOutput* a = Make(Config());
  ASSERT_NE(a, nullptr);
  Overlay* o = &a->Base;
  Place(o, Rect{32, 40, 176, 144});
  EXPECT_FALSE(a->RgbPath);
  EXPECT_EQ(o->ColorKey, 0x200020);
  EXPECT_EQ(a->Usable, 1);
  PlatDc* dc = PlatGdi_GetDC();
  ASSERT_NE(dc, nullptr);
  // The overlay shows through where the screen has the key colour, and no player window exists
  // here to paint it. Without this fill the composed screen would not show the video.
  ASSERT_TRUE(PlatGdi_FillRect(dc, 0, 0, 240, 320, 0x200020));  // the window paints the key
  PlatGdi_ReleaseDC(dc);
  Blit(o);
  ASSERT_TRUE(SimComp_OverlayShown());
  EXPECT_LE(WorstAgainstPicture(o), 2);
  // The mask covers all 24 colour bits, so the key has to match exactly.
  EXPECT_EQ(a->OverlayState.KeyMask, 0xFFFFFFu);

  // Hiding the overlay is not enough: Done must also free the surfaces and close the device, which
  // the counts below confirm.
  o->M.Done(o);
  EXPECT_FALSE(SimComp_OverlayShown());
  const SimImageonState state = SimImageon_State();
  EXPECT_EQ(state.Surfaces, 0);
  EXPECT_EQ(state.OpenDevices, 0);
}

TEST_F(ImageonTest, WithoutExternalMemoryTheBlitterCopiesRgbOntoTheDisplay) {
  SimImageonConfig config = Config();
  // Without external memory the output takes the RGB path. It draws on the display itself, so it
  // needs no colour key and ColorKey is -1.
  config.ExternalBytes = 0;
  ImageonOutput* a = Make(config);
  ASSERT_NE(a, nullptr);
  Overlay* o = &a->Base;
  Place(o, Rect{32, 40, 176, 144});
  EXPECT_TRUE(a->RgbPath);
  EXPECT_EQ(o->ColorKey, -1);
  (void)SimLog_Take();
  Blit(o);
  EXPECT_EQ(Count(SimLog_Take(), "ahi.blt"), 1);
  // With no overlay shown, the comparison below sees the copied pixels themselves. Cutting 8 bits
  // to 5 loses up to 7, so a difference of 8 is allowed here where the overlay path allows 2.
  EXPECT_FALSE(SimComp_OverlayShown());
  // The frame buffer is RGB 5:6:5: the screen holds the picture reduced to it.
  EXPECT_LE(WorstAgainstPicture(o), 8);
}

TEST_F(ImageonTest, AnRgbFrameBufferThatDoesNotFitIsMadeAtHalfSize) {
  struct Case {
    const char* name;
    uint32_t internal;
    int32_t width, height, stretches, copies;
  };
  // A full frame takes 176 x 144 x 2 = 50688 bytes. That fits in 65536 but not in 49152, while the
  // half-size frame needs 12672.
  const Case cases[] = {
      {"full size", 64 * 1024, 176, 144, 0, 1},
      {"half size", 48 * 1024, 88, 72, 1, 0},  // 176 x 144 x 2 bytes do not fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimImageonConfig config = Config();
    config.ExternalBytes = 0;
    config.InternalBytes = c.internal;
    ImageonOutput* a = Make(config);
    ASSERT_NE(a, nullptr);
    Overlay* o = &a->Base;
    Place(o, Rect{32, 40, 176, 144});
    ASSERT_TRUE(a->RgbPath);
    EXPECT_EQ(a->Allocated, 1);
    EXPECT_EQ(a->FrameFormat.Width, c.width);
    EXPECT_EQ(a->FrameFormat.Height, c.height);
    // The place on the screen does not depend on the buffer's size. The chip stretches 88 x 72 up
    // to 32,40-208,184, where 208 = 32 + 176 and 184 = 40 + 144, and a full-size buffer is copied
    // to the same rectangle.
    EXPECT_EQ(o->OutRect.Width, 176);
    EXPECT_EQ(o->OutRect.Height, 144);
    (void)SimLog_Take();
    Blit(o);
    const std::vector<std::string> log = SimLog_Take();
    EXPECT_EQ(Count(log, "ahi.stretch 32,40-208,184 from 0,0-88,72"), c.stretches);
    EXPECT_EQ(Count(log, "ahi.blt 32,40-208,184 from 0,0"), c.copies);
  }
}

TEST_F(ImageonTest, TheRgbFrameBufferHoldsThePictureTurnedAsTheDisplayStoresIt) {
  struct Case {
    const char* name;
    uint32_t rotation, mirror;  // of the display mode
    int32_t asked;              // the player's direction (mirrors before the exchange)
    int32_t direction;          // of the frame buffer (mirrors after the exchange)
    int32_t width, height;
  };
  // Mirrors combine by toggling: rotation 1 alone gives an exchange with a mirror in x, and a
  // display mirrored in x as well cancels that, which leaves DIR_SWAPXY. Each direction with an
  // exchange turns 176 x 144 into 144 x 176.
  const Case cases[] = {
      {"upright", 0, 0, 0, 0, 176, 144},
      {"rotation 1", 1, 0, 0, DIR_SWAPXY | DIR_MIRRORX, 144, 176},
      {"rotation 2", 2, 0, 0, DIR_MIRRORX | DIR_MIRRORY, 176, 144},
      {"rotation 3", 3, 0, 0, DIR_SWAPXY | DIR_MIRRORY, 144, 176},
      {"mirrored in x", 0, 2, 0, DIR_MIRRORX, 176, 144},
      {"rotation 1 mirrored in x", 1, 2, 0, DIR_SWAPXY, 144, 176},
      {"asked: mirror y", 0, 0, DIR_MIRRORY, DIR_MIRRORY, 176, 144},
      {"rotation 1, asked: mirror y", 1, 0, DIR_MIRRORY, DIR_SWAPXY | DIR_MIRRORX | DIR_MIRRORY, 144, 176},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimImageonConfig config = Config();
    config.ExternalBytes = 0;
    config.Rotation = c.rotation;
    config.Mirror = c.mirror;
    ImageonOutput* a = Make(config);
    ASSERT_NE(a, nullptr);
    Overlay* o = &a->Base;
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = c.asked;
    // The direction is set before Place, so the buffer is allocated turned at once. The log must
    // show exactly one allocation of the turned size.
    ASSERT_EQ(Node_Set(&o->Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    (void)SimLog_Take();
    Place(o, Rect{0, 0, 240, 320});
    ASSERT_TRUE(a->RgbPath);
    const std::vector<std::string> log = SimLog_Take();
    EXPECT_EQ(a->FrameFormat.Direction, c.direction);
    EXPECT_EQ(a->FrameFormat.Width, c.width);
    EXPECT_EQ(a->FrameFormat.Height, c.height);
    EXPECT_EQ(Count(log, "ahi.alloc kind=64 fmt=5 " + std::to_string(c.width) + "x" + std::to_string(c.height) + " ok"), 1);

    // A white square near the top left corner of a black picture lands
    // where the frame buffer's direction places it.
    std::vector<uint8_t> y(176 * 144, 16), uv(88 * 72, 128);
    // The square covers columns and rows 8 to 15. Luma 235 on 16 with chroma 128 is white on black
    // in video range, so the converted pixel is 0xFFFF and cannot be confused with the background.
    for (int row = 8; row < 16; ++row) std::fill_n(y.begin() + row * 176 + 8, 8, 235);
    Packet p{};
    p.Data[0] = y.data(), p.Data[1] = uv.data(), p.Data[2] = uv.data();
    ASSERT_EQ(o->M.Blit(o, &p, nullptr, 0), ERR_NONE);
    int32_t pixels = 0, rows = 0;
    // The surface is read directly and not through the composed screen, because the display's own
    // rotation would undo the turn that is being tested.
    const std::vector<uint8_t> stored = SimImageon_ReadPlane(a->Slots[0].Surface, 0, &pixels, &rows);
    ASSERT_EQ(pixels, c.width);
    const size_t bytes = 2 * static_cast<size_t>(pixels);
    // The opposite square begins at 160, 128, where a wrong mirror in both directions would put
    // the white one.
    const Rect square{8, 8, 8, 8}, opposite{176 - 16, 144 - 16, 8, 8};
    // The upright rectangle is converted to the buffer's direction, and one pixel near its middle
    // is tested, 4 in from the corner, so rounding at the edges does not matter. A position
    // outside the stored bytes counts as not white and is not read.
    auto white = [&](const Rect& upright) {
      Rect r{};
      PixFmt_TransformRect(&upright, &r, &a->FrameFormat);
      const size_t at = static_cast<size_t>(r.y + 4) * bytes + 2 * static_cast<size_t>(r.x + 4);
      if (at + 1 >= stored.size()) return false;
      // The low byte comes first in the surface, so the 16-bit pixel is put together by hand.
      return (stored[at] | stored[at + 1] << 8) == 0xFFFF;
    };
    EXPECT_TRUE(white(square));
    EXPECT_FALSE(white(opposite));
  }
}

TEST_F(ImageonTest, TheGraphicsDepthSwitchesAtTheBlankAndGivesUpWhenItNeverComes) {
  struct Case {
    const char* name;
    bool stuck;
    uint32_t value;
    int writes;
  };
  const Case cases[] = {
      {"the blank comes", false, 0, 3},  // off, on, off
      {"never in the blank", true, 0, 0},
      {"always in the blank", true, AHI_STATUS_VBLANK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageonOutput* a = Make(Config(), "240x320x16");
    ASSERT_NE(a, nullptr);
    Overlay* o = &a->Base;
    // The status bit is frozen either clear or set. Both must end in giving up, so the wait has to
    // see the bit change: a mere test for a set bit would pass at once in the third case.
    if (c.stuck) SimReg_Stick(SIMIMAGEON_REG_PHYS + AHI_REG_DISPLAY_STATUS, AHI_STATUS_VBLANK, c.value);
    // The starting value is neither of the two the output writes. 0x75 becomes 0x72 or 0x76, so
    // the upper bits must survive while the low three change, and a register still at 0x75 proves
    // nothing was written.
    SimReg_Store(SIMIMAGEON_REG_PHYS + AHI_REG_GRAPHICS_DEPTH, 4, 0x75);
    Place(o, Rect{0, 0, 240, 320});
    Stretch(o, Rect{0, 0, 240, 320});
    ASSERT_TRUE(a->CoversScreen);
    const uint64_t before = SimClock_Now();
    (void)SimLog_Take();
    // Hiding, showing and hiding again gives one register write for each change when the blank
    // comes. The log was emptied just before, so earlier switches are not counted.
    ASSERT_EQ(Node_SetBool(&o->Base, VOUT_VISIBLE, false), ERR_NONE);
    ASSERT_EQ(Node_SetBool(&o->Base, VOUT_VISIBLE, true), ERR_NONE);
    ASSERT_EQ(Node_SetBool(&o->Base, VOUT_VISIBLE, false), ERR_NONE);
    const std::vector<std::string> log = SimLog_Take();
    EXPECT_EQ(Count(log, "ahi.reg 0x414="), c.writes);
    if (c.writes) {
      EXPECT_EQ(Count(log, "ahi.reg 0x414=0x72"), 1);  // low bits 2: on
      EXPECT_EQ(SimReg_Peek(SIMIMAGEON_REG_PHYS + AHI_REG_GRAPHICS_DEPTH, 4), 0x76u);  // 6: off again
    } else {
      // Each wait reads at most its bound, a microsecond a read.
      EXPECT_LE(SimClock_Now() - before, uint64_t{4} * IMAGEON_VBLANK_READS + 10000);
      EXPECT_EQ(SimReg_Peek(SIMIMAGEON_REG_PHYS + AHI_REG_GRAPHICS_DEPTH, 4), 0x75u);
    }
  }
}

TEST_F(ImageonTest, ScaledVideoIsStretchedIntoStagingSurfacesByTheChip) {
  struct Case {
    const char* name;
    int32_t scaleX, scaleY;
    bool flip;
    int32_t width, height;  // of the staging surfaces; 0: none
  };
  // Scales are 16.16 fixed point, 65536 being 1.0. At 1.5 the picture would be 264 x 216, and the
  // 240 wide viewport cuts it to 240 x 216. 67501 makes 176 about 181.3, and the surface is 182
  // wide. Near 1.0 is ignored when both scales agree, as the fourth case shows.
  const Case cases[] = {
      {"1.0", 65536, 65536, true, 0, 0},
      {"0.98 counts as 1.0", 64225, 64225, true, 0, 0},
      {"1.03 counts as 1.0", 67501, 67501, true, 0, 0},
      {"1.03 and 1.0 differ", 67501, 65536, false, 182, 144},
      {"1.5, cut to the viewport", 98304, 98304, false, 240, 216},
      {"0.5 with two surfaces", 32768, 32768, true, 88, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageonOutput* a = Make(Config());
    ASSERT_NE(a, nullptr);
    Overlay* o = &a->Base;
    ASSERT_EQ(Node_SetBool(&o->Base, IMAGEON_STRETCH_FLIP, c.flip), ERR_NONE);
    // The output is placed unscaled first and the log emptied, so that just the allocations caused
    // by the new scale are counted below.
    Place(o, Rect{0, 0, 240, 320});
    (void)SimLog_Take();
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = c.scaleX, fx.ScaleY = c.scaleY;
    ASSERT_EQ(Node_Set(&o->Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_UPDATE), ERR_NONE);
    const std::vector<std::string> update = SimLog_Take();
    Blit(o);
    const std::vector<std::string> blit = SimLog_Take();
    const std::string size = "ahi.alloc kind=";
    int staging = 0;
    // A line counts when it is an allocation that ends in the staging size and ok, so failed
    // attempts and frame buffers of other sizes are left out.
    for (const std::string& line : update)
      staging += line.rfind(size, 0) == 0 &&
                 line.find(" " + std::to_string(c.width) + "x" + std::to_string(c.height) + " ok") != std::string::npos;
    // With no staging surface the overlay reads the frame buffer directly, and the destination
    // keeps the picture's own width of 176 even for scales of 0.98 and 1.03.
    if (c.width == 0) {
      EXPECT_EQ(a->StagingWidth, 0);
      EXPECT_EQ(Count(blit, "ahi.stretch"), 0);
      EXPECT_EQ(o->DstRect.Width, 176);
    } else {
      EXPECT_EQ(a->StagingWidth, c.width);
      EXPECT_EQ(a->StagingHeight, c.height);
      EXPECT_EQ(staging, c.flip ? 2 : 1);
      EXPECT_EQ(Count(blit, "ahi.stretch"), 3);  // U, V, Y
      // Of the three stretches one must have the full staging size, the luma plane. The two chroma
      // planes are smaller and do not match this text.
      EXPECT_EQ(Count(blit, "ahi.stretch 0,0-" + std::to_string(c.width) + "," + std::to_string(c.height) + " "), 1);
      // The overlay shows the staging surface at its size.
      EXPECT_EQ(a->OverlayState.SrcRight, c.width);
      EXPECT_EQ(a->OverlayState.DstRight - a->OverlayState.DstLeft, c.width);
    }
  }
}

TEST_F(ImageonTest, OnATurnedDisplayScaledVideoTriesExternalBuffersFirstThenAnyMemoryThenNoScaling) {
  struct Case {
    const char* name;
    uint32_t rotation, internal, external;
    int32_t bufferKind, stagingKind;  // 0: no staging
    int32_t width;                    // of the destination, along its longer side
  };
  // The third case is sized to fit one thing: the buffer needs 176 x 144 x 3 / 2 = 38016 of the
  // 40960 bytes, and the 2944 left cannot hold a staging surface of 88 x 72 x 3 / 2 = 9504. The
  // output then drops the scaling and keeps the video, so the width stays 176.
  const Case cases[] = {
      {"turned: buffer external, staging internal", 1, 192 * 1024, 2 << 20, 32, 64, 88},
      {"turned, no internal memory: staging beside the buffer", 1, 0, 2 << 20, 32, 32, 88},
      {"turned, room for the buffer only: shown unscaled", 1, 0, 40960, 32, 0, 176},
      {"upright: buffer internal, staging external", 0, 192 * 1024, 2 << 20, 64, 32, 88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimImageonConfig config = Config();
    config.Rotation = c.rotation;
    config.InternalBytes = c.internal;
    config.ExternalBytes = c.external;
    ImageonOutput* a = Make(config);
    ASSERT_NE(a, nullptr);
    Overlay* o = &a->Base;
    // One staging surface is enough for these cases; a second would change the memory figures they
    // are built on.
    ASSERT_EQ(Node_SetBool(&o->Base, IMAGEON_STRETCH_FLIP, false), ERR_NONE);
    Place(o, Rect{0, 0, 240, 320});
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = fx.ScaleY = 32768;
    ASSERT_EQ(Node_Set(&o->Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_UPDATE), ERR_NONE);
    ASSERT_EQ(a->Allocated, 1);
    EXPECT_EQ(a->Slots[0].Kind, c.bufferKind);
    // The staging surfaces follow the frame buffers in Slots, so the first one is at index
    // IMAGEON_MAX_BUFFERS. Kind 0 there means that none was made.
    EXPECT_EQ(a->Slots[IMAGEON_MAX_BUFFERS].Kind, c.stagingKind);
    // Sizes along the picture's longer side (the display may be turned).
    EXPECT_EQ(std::max(a->StagingWidth, a->StagingHeight), c.stagingKind ? c.width : 0);
    EXPECT_EQ(std::max(o->DstRect.Width, o->DstRect.Height), c.width);
  }
}

TEST_F(ImageonTest, OnATurnedDisplayTheOverlayHasNoKeyWhenTheShownSurfaceLiesInExternalMemory) {
  struct Case {
    const char* name;
    uint32_t rotation, internal;
    int32_t scale;
    int32_t shownKind;  // of the staging surface when there is one, else of buffer 0
    int32_t key;
  };
  // What decides is the surface the overlay reads. In the fourth case the frame buffer is
  // external, but the staging surface in front of it is internal, so the key stays.
  const Case cases[] = {
      {"upright, buffer external", 0, 0, 65536, 32, 0x200020},
      {"turned, buffer internal", 1, 192 * 1024, 65536, 64, 0x200020},
      {"turned, buffer external", 1, 0, 65536, 32, -1},
      {"turned, staging internal before an external buffer", 1, 192 * 1024, 32768, 64, 0x200020},
      {"turned, staging external", 1, 0, 32768, 32, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimImageonConfig config = Config();
    config.Rotation = c.rotation;
    config.InternalBytes = c.internal;
    ImageonOutput* a = Make(config);
    ASSERT_NE(a, nullptr);
    Overlay* o = &a->Base;
    ASSERT_EQ(Node_SetBool(&o->Base, IMAGEON_STRETCH_FLIP, false), ERR_NONE);
    Place(o, Rect{0, 0, 240, 320});
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = fx.ScaleY = c.scale;
    ASSERT_EQ(Node_Set(&o->Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_UPDATE), ERR_NONE);
    // The video must not fill the screen here, so that a missing key can be put down to the memory
    // kind and the rotation.
    ASSERT_FALSE(a->CoversScreen);
    ASSERT_EQ(a->Allocated, 1);
    // At scale 65536 nothing is stretched and the overlay shows buffer 0; at any other scale in
    // the table it shows the first staging surface.
    const ImageonSlot& shown = a->Slots[c.scale == 65536 ? 0 : IMAGEON_MAX_BUFFERS];
    // The memory kind is asserted before the key, because a case whose surface landed elsewhere
    // would test nothing.
    ASSERT_EQ(shown.Kind, c.shownKind);
    EXPECT_EQ(o->ColorKey, c.key);
    // Without a key the mask has to be zero too, so that no bit of the screen colour is compared.
    EXPECT_EQ(a->OverlayState.KeyMask, c.key < 0 ? 0u : 0xFFFFFFu);
  }
}

TEST_F(ImageonTest, ASmoothlyStretchedSourceLeavesOutItsLastTwoPixelsEachWay) {
  struct Case {
    const char* name;
    uint32_t fxFlags, pixelFlags;
    int32_t scale;
    const char* stretch;  // the luma plane's stretch (empty: none)
  };
  // The source shrinks from 176 x 144 to 174 x 142 as soon as smoothing is asked for, by the fx
  // flags or by the input's format, and the mode in the log changes from 1 to 5. The destination
  // keeps its size, also when the picture is reduced.
  const Case cases[] = {
      {"plain stretch", 0, 0, 98304, "ahi.stretch 0,0-240,216 from 0,0-176,144 mode=1"},
      {"smooth", BLITFX_SMOOTH, 0, 98304, "ahi.stretch 0,0-240,216 from 0,0-174,142 mode=5"},
      {"smooth at half size", BLITFX_SMOOTH_FINE, 0, 32768, "ahi.stretch 0,0-88,72 from 0,0-174,142 mode=5"},
      {"the input asks for it", 0, PF_BLIT_HINT, 98304, "ahi.stretch 0,0-240,216 from 0,0-174,142 mode=5"},
      {"smooth, unscaled: nothing to stretch", BLITFX_SMOOTH, 0, 65536, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageonOutput* a = Make(Config());
    ASSERT_NE(a, nullptr);
    Overlay* o = &a->Base;
    Place(o, Rect{0, 0, 240, 320});
    if (c.pixelFlags) {
      PacketFormat f{};
      // The current format is read back and one flag added, so the size and layout set by Place
      // stay as they are.
      ASSERT_EQ(Node_Get(&o->Base, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)), ERR_NONE);
      f.Video.Pixel.Flags |= c.pixelFlags;
      ASSERT_EQ(Node_Set(&o->Base, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f)), ERR_NONE);
    }
    BlitFx fx = Blit_DefaultFx();
    fx.Flags = c.fxFlags;
    fx.ScaleX = fx.ScaleY = c.scale;
    ASSERT_EQ(Node_Set(&o->Base, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(&o->Base, VOUT_UPDATE), ERR_NONE);
    (void)SimLog_Take();
    Blit(o);
    const std::vector<std::string> log = SimLog_Take();
    if (*c.stretch) {
      // All planes go through the stretch, but the expected text describes the luma plane alone,
      // so it must be found exactly once.
      ASSERT_EQ(Count(log, "ahi.stretch"), 3);
      EXPECT_EQ(std::count(log.begin(), log.end(), std::string(c.stretch)), 1);
    } else {
      EXPECT_EQ(Count(log, "ahi.stretch"), 0);
    }
  }
}

TEST_F(ImageonTest, ShortOfMemoryTheDisplaySurfaceServesOnlyWhileTheVideoFillsTheScreen) {
  for (bool reuse : {true, false}) {
    SCOPED_TRACE(reuse);
    SimImageonConfig config = Config();
    config.InternalBytes = 0;
    // Even one 176 x 144 frame is far larger than 4096 bytes, and internal memory is zero, so
    // every normal allocation fails.
    config.ExternalBytes = 4096;  // no frame fits
    ImageonOutput* a = Make(config, "240x320x16");
    ASSERT_NE(a, nullptr);
    Overlay* o = &a->Base;
    g_reports.clear();
    // The permission is set before Place, since the search for memory starts there.
    ASSERT_EQ(Node_SetBool(&o->Base, IMAGEON_PRIMARY_REUSE, reuse), ERR_NONE);
    Place(o, Rect{0, 0, 240, 320});
    EXPECT_EQ(a->Allocated, 0);  // a picture that does not fill the screen gets nothing
    EXPECT_EQ(std::count(g_reports.begin(), g_reports.end(), 0x200), 1);
    (void)SimLog_Take();
    // Filling the screen is what makes the display surface usable: the frame overwrites everything
    // on it, and there is nothing else left to show.
    Stretch(o, Rect{0, 0, 240, 320});
    ASSERT_TRUE(a->CoversScreen);
    EXPECT_EQ(Count(SimLog_Take(), "ahi.reuse display"), reuse ? 1 : 0);
    EXPECT_EQ(a->DisplayBorrowed, reuse);
    EXPECT_EQ(a->Allocated, reuse ? 1 : 0);
    if (reuse) {
      // The borrowed surface is marked by a kind of its own, which sets it apart from memory
      // allocated with kinds 64 and 32.
      EXPECT_EQ(a->Slots[0].Kind, -4);
      EXPECT_EQ(o->ColorKey, -1);  // the display shows the frame itself
      Blit(o);
    }
    // Once the video leaves part of the screen free, the display surface has to be given back. No
    // other memory fits, so the output ends with nothing allocated.
    Stretch(o, Rect{20, 20, 200, 280});
    EXPECT_FALSE(a->CoversScreen);
    EXPECT_FALSE(a->DisplayBorrowed);
    EXPECT_EQ(a->Allocated, 0);
    // Allocation has now failed several times, yet the count is still one: the report must not
    // repeat with every change of the viewport.
    EXPECT_EQ(std::count(g_reports.begin(), g_reports.end(), 0x200), 1);  // once per Init
  }
}

TEST_F(ImageonTest, NoReleaseKeepsTheDriverUpUntilItIsCleared) {
  ImageonOutput* a = Make(Config());
  ASSERT_NE(a, nullptr);
  Overlay* o = &a->Base;
  // The flag has to be set before Done runs, because it decides there whether the driver is ended
  // or left up.
  ASSERT_EQ(Node_SetBool(&o->Base, IMAGEON_NO_RELEASE, true), ERR_NONE);
  Place(o, Rect{32, 40, 176, 144});
  o->M.Done(o);
  EXPECT_EQ(SimImageon_State().InitCount, 1);  // the term is deferred
  (void)SimLog_Take();
  // A second Init must notice that the driver is still running. A second start would need a second
  // term, and the single one below would no longer balance it.
  ASSERT_EQ(o->M.Init(o), ERR_NONE);
  EXPECT_EQ(Count(SimLog_Take(), "ahi.init"), 0);  // the driver is still up
  o->M.Done(o);
  // The output is already down when the flag is cleared, so clearing it has to carry out the
  // deferred term by itself, and just once.
  ASSERT_EQ(Node_SetBool(&o->Base, IMAGEON_NO_RELEASE, false), ERR_NONE);
  EXPECT_EQ(SimImageon_State().InitCount, 0);
  EXPECT_EQ(Count(SimLog_Take(), "ahi.term"), 1);
}

TEST_F(ImageonTest, TheDisplayModeGivesTheRotationSource) {
  SimImageonConfig config = Config();
  config.Rotation = 1;
  config.Mirror = 2;
  ImageonOutput* a = Make(config);
  ASSERT_NE(a, nullptr);
  const DeviceFacts* facts = Device_Of(context_);
  ASSERT_NE(facts, nullptr);
  ASSERT_NE(facts->RotationHook, nullptr);
  // Rotation 1 of the display mode is reported as 3, and its mirror in x toggles DIR_MIRRORX in
  // that value.
  EXPECT_EQ(facts->RotationHook(facts->RotationData), 3 ^ DIR_MIRRORX);
  EXPECT_EQ(SimImageon_State().OpenDevices, 0);  // opened for the question only
}

TEST_F(ImageonTest, ParamsReadTheRegistryAndTheChipsFreeMemory) {
  ImageonOutput* a = Make(Config());
  ASSERT_NE(a, nullptr);
  Node* node = &a->Base.Base;
  // Free memory is asked of the driver, opening the device for the question.
  EXPECT_EQ(Node_GetInt(node, IMAGEON_INT_FREE), 192 * 1024 * 3 / 2);
  // Both figures are the free bytes times 3 / 2, so 2 MB of external memory reads as 3 MB.
  EXPECT_EQ(Node_GetInt(node, IMAGEON_EXT_FREE), 2 * 1024 * 1024 * 3 / 2);
  EXPECT_EQ(SimImageon_State().OpenDevices, 0);
  Place(&a->Base, Rect{32, 40, 176, 144});
  // Placing the output takes one internal buffer of 176 x 144 x 3 / 2 = 38016 bytes. That leaves
  // 196608 - 38016 = 158592 free, which reads as 237888.
  EXPECT_EQ(Node_GetInt(node, IMAGEON_INT_FREE), (192 * 1024 - 176 * 144 * 3 / 2) * 3 / 2);

  // DevBmp mirrors the display driver's registry value.
  PlatRegKey key;
  // A value left over from before would upset the first read, so it is deleted. When the key does
  // not exist there is nothing to delete, and the parameter must read 0 either way.
  if (PlatReg_OpenKey(PlatRegHive::LocalMachine, u"System\\GDI\\Drivers\\ATI", false, &key) == ERR_NONE)
    (void)PlatReg_DeleteValue(&key, u"DisableDeviceBitmap");
  EXPECT_EQ(Node_GetInt(node, IMAGEON_DEV_BMP), 0);
  Platform* platform = Platform_Of(node);
  ASSERT_NE(platform, nullptr);
  // The flags are cleared first, so the bit found below comes from this one change.
  platform->ChangeFlags = 0;
  ASSERT_EQ(Node_SetBool(node, IMAGEON_DEV_BMP, true), ERR_NONE);
  EXPECT_EQ(Node_GetInt(node, IMAGEON_DEV_BMP), 1);
  EXPECT_EQ(platform->ChangeFlags & 4u, 4u);  // the device must be reset
  // The value is checked in the registry as well, because reading the parameter alone would also
  // pass if it were merely kept in memory.
  ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, u"System\\GDI\\Drivers\\ATI", false, &key), ERR_NONE);
  uint32_t value = 0;
  ASSERT_EQ(PlatReg_ReadDword(&key, u"DisableDeviceBitmap", &value), ERR_NONE);
  EXPECT_EQ(value, 1u);
  (void)PlatReg_DeleteValue(&key, u"DisableDeviceBitmap");
}

TEST_F(ImageonTest, TheCrashNoticeReleasesTheChip) {
  ImageonOutput* a = Make(Config());
  ASSERT_NE(a, nullptr);
  Place(&a->Base, Rect{32, 40, 176, 144});
  Blit(&a->Base);
  ASSERT_EQ(SimImageon_State().OpenDevices, 1);
  // The notice goes to the context and not to the output, so this also covers the way from there
  // to the chip. Done is not called: device, surfaces and overlay must all be gone through the
  // notice alone.
  Node_Notify(&context_->Base.Base, CONTEXT_CRASH_NOTICE);
  const SimImageonState state = SimImageon_State();
  EXPECT_EQ(state.OpenDevices, 0);
  EXPECT_EQ(state.Surfaces, 0);
  EXPECT_FALSE(state.OverlayOn);
}

TEST(ImageonDriverTest, VersionTextsCompareAsMajorDotMinor) {
  struct Case {
    const char* text;
    bool decoder, output;
  };
  const Case cases[] = {{"1.29", true, true}, {"1.27", true, true}, {"1.26", false, true}, {"1.24", false, true},
                        {"1.23", false, false}, {"2.0", true, true}, {"0.99", false, false}, {"x", true, true},
                        {"", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The second argument is the minor version required within major 1: 27 for the decoder and 24
    // for the output. A higher major passes whatever its minor, as 2.0 does, and a lower one
    // fails, so 0.99 is refused although 99 is above 27.
    EXPECT_EQ(Imageon_DriverAtLeast(c.text, 27), c.decoder);
    EXPECT_EQ(Imageon_DriverAtLeast(c.text, 24), c.output);
  }
}

TEST(ImageonDriverTest, TheUnmapSearchOnlyReadsAndNeedsExactlyOneCandidate) {
  // Builds a zeroed image with single words placed in it. Positions are word indexes, so a word at
  // 90 sits at byte 360, which is the unit of the offsets the search returns.
  auto image = [](std::initializer_list<std::pair<size_t, uint32_t>> words, size_t size = 4096) {
    std::vector<uint8_t> b(size, 0);
    for (const auto& [at, w] : words) std::memcpy(b.data() + 4 * at, &w, 4);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool found;
    size_t offset;
  };
  // Counted from the middle word, the start may lie up to 15 words before, so 84 for 100 is one
  // too far, and the last word may follow 7 words later but not 8. Of two starts the nearer wins,
  // 96 x 4 = 384. Word 1017 lies at byte 4068, inside the last 32 of 4096.
  const Case cases[] = {
      {"one routine", image({{90, 0xE92D4070}, {100, 0xE3A06A06}, {103, 0xE3866002}}), true, 360},
      {"the nearest start", image({{86, 0xE92D0001}, {96, 0xE92D4070}, {100, 0xE3A06A06}, {107, 0xE3866002}}), true,
       384},
      {"no second word", image({{90, 0xE92D4070}, {100, 0xE3A06A06}, {108, 0xE3866002}}), false, 0},
      {"no start within fifteen words", image({{84, 0xE92D4070}, {100, 0xE3A06A06}, {101, 0xE3866002}}), false, 0},
      {"two routines", image({{10, 0xE92D4070}, {12, 0xE3A06A06}, {13, 0xE3866002}, {200, 0xE92D4070},
                              {202, 0xE3A06A06}, {203, 0xE3866002}}),
       false, 0},
      {"in the last 32 bytes", image({{1010, 0xE92D4070}, {1017, 0xE3A06A06}, {1018, 0xE3866002}}), false, 0},
      {"too small", image({}, 16), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t offset = 0;
    EXPECT_EQ(Imageon_FindUnMap(c.bytes.data(), c.bytes.size(), &offset), c.found);
    // The offset means something on success alone, so failed searches are judged by their return
    // value.
    if (c.found) {
      EXPECT_EQ(offset, c.offset);
    }
  }
}

}  // namespace
