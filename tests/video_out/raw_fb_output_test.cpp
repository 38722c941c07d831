// The raw frame-buffer output: the surface it makes of each frame-buffer
// layout the driver reports, a frame drawn into a fake fbdev file, the
// game-display record and its write test against memory that is not the
// screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/graph/pixel_format.h"
#include "platform/os/device_profile.h"
#include "platform/gui/fbdev.h"
#include "platform/gui/gdi.h"
#include "platform/gui/screen.h"
#include "tests/framework/object/node_fixture.h"
#include "tests/support/isolation.h"
#include "video_out/fb/raw_fb_output.h"

namespace {

PlatRawFrameBufferInfo g_raw{};
int32_t AnswerRaw(void*, int32_t, int32_t, const void*, int32_t outSize, void* out) {
  if (outSize < static_cast<int32_t>(sizeof(g_raw))) return -1;
  std::memcpy(out, &g_raw, sizeof(g_raw));
  return 1;
}

PlatGxDeviceInfo g_gx{};
int32_t AnswerGx(void*, int32_t, int32_t, const void*, int32_t outSize, void* out) {
  if (outSize < static_cast<int32_t>(sizeof(g_gx))) return -1;
  std::memcpy(out, &g_gx, sizeof(g_gx));
  return 1;
}

PlatFbGeometry g_fake{};
bool FakeGeometry(int, PlatFbGeometry* out) {
  *out = g_fake;
  return true;
}

class RawFbTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    for (const MetaEntry* block : {g_FlowClasses, g_OutputClasses, g_IdctClass, g_OverlayClass})
      Class_Register(ctx(), block, nullptr);
  }
  void TearDown() override {
    ContextTest::TearDown();
    PlatGdi_SetEscape(PLATGDI_GETRAWFRAMEBUFFER, nullptr, nullptr);
    PlatGdi_SetEscape(PLATGDI_GETGXINFO, nullptr, nullptr);
    PlatFbdev_SetQueryHook(nullptr);
    PlatFbdev_Reset();
    unsetenv("VELMORA_FBDEV");
    unsetenv("VELMORA_DEVICE");
    PlatDevice_Load();
  }
  // A fresh Context (the output goes with the old one).
  void Restart() {
    ContextTest::TearDown();
    ctx_ = Context{};
    SetUp();
  }
  // The output as the class registration makes it; NULL when it dropped out.
  RawFbOutput* Register() {
    Class_Register(ctx(), g_RawFbOutputClass, nullptr);
    return reinterpret_cast<RawFbOutput*>(Node_FindSingleton(ctx(), RAW_FB_OUTPUT_CLASS));
  }
  void UseDevice(const std::string& lines) {
    const std::string path = testsupport::TempPath("raw.device");
    ASSERT_TRUE(testsupport::WriteFile(path, lines));
    setenv("VELMORA_DEVICE", path.c_str(), 1);
    PlatDevice_Load();
  }
  // Gives the output the committed QCIF picture's format (into *f) and a
  // viewport of its size, and shows it.
  static void Place(RawFbOutput* r, PacketFormat* f) {
    Node* node = &r->Base.Base;
    *f = PacketFormat{};
    f->Type = PACKET_VIDEO;
    f->Video.Width = 176, f->Video.Height = 144, f->Video.Pitch = 176, f->Video.Aspect = ASPECT_ONE;
    f->Video.Pixel.Flags = PF_YUV420;
    ASSERT_EQ(Node_Set(node, OUTPUT_IN | PARAM_PIN_FORMAT, f, sizeof(*f)), ERR_NONE);
    const Rect viewport{0, 0, 176, 144};
    ASSERT_EQ(Node_Set(node, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    ASSERT_EQ(Node_SetBool(node, VOUT_VISIBLE, true), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(node, VOUT_UPDATE), ERR_NONE);
  }
  // Sends the output the committed picture (tests/data/video_out/src.yuv)
  // as one frame, *p its packet.
  void Send(RawFbOutput* r, Packet* p) {
    yuv_ = testsupport::ReadFile(testsupport::DataDir() + "/video_out/src.yuv");
    ASSERT_EQ(yuv_.size(), 176u * 144 * 3 / 2);
    *p = Packet{};
    auto* y = reinterpret_cast<uint8_t*>(yuv_.data());
    p->Data[0] = y, p->Data[1] = y + 176 * 144, p->Data[2] = y + 176 * 144 * 5 / 4;
    const FlowState state{DROP_NONE, FLOW_TIME_NONE};
    ASSERT_EQ(r->Base.InProcess(&r->Base.Base, p, &state), ERR_NONE);
  }

  std::string yuv_;
};

TEST_F(RawFbTest, TheSurfaceFollowsTheReportedStrides) {
  static std::vector<uint8_t> memory(320 * 240 * 2 + 64);
  uint8_t* base = memory.data() + 16;
  struct Case {
    PlatRawFrameBufferInfo Info;
    int32_t Width, Height, Pitch, Direction;
    uint32_t ForcedFx;
    ptrdiff_t Start;  // FrameStart - FramePointer
    const char* Screen;
  } const cases[] = {
      {{1, 16, base, 2, 480, 240, 320}, 240, 320, 480, 0, BLITFX_FLIP_SOURCE, 0, "240x320x16"},
      // A landscape-scanned panel: rows run down the screen.
      {{1, 16, base + 640 * 319, -640, 2, 320, 240}, 240, 320, 640, DIR_SWAPXY | DIR_MIRRORY,
       BLITFX_FLIP_SOURCE | BLITFX_STRIPES, -640 * 319, "320x240x16"},
      // Mirrored both ways: the first pixel is the buffer's last.
      {{2, 16, base + 480 * 319 + 478, -2, -480, 240, 320}, 240, 320, 480, DIR_MIRRORX | DIR_MIRRORY,
       BLITFX_FLIP_SOURCE, -2 * 239 - 480 * 319, "240x320x16"},
  };
  PlatGdi_SetEscape(PLATGDI_GETRAWFRAMEBUFFER, AnswerRaw, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Info.StrideX);
    UseDevice(std::string("screen = ") + c.Screen + "\n");
    g_raw = c.Info;
    RawFbOutput* r = Register();
    ASSERT_NE(r, nullptr);
    const VideoFormat& s = r->Base.Surface.Video;
    // The surface as stored: turned when the rows run down the screen.
    EXPECT_EQ(s.Width, c.Width);
    EXPECT_EQ(s.Height, c.Height);
    EXPECT_EQ(s.Pitch, c.Pitch);
    EXPECT_EQ(s.Direction, c.Direction);
    EXPECT_EQ(r->Base.ForcedFx, c.ForcedFx);
    EXPECT_EQ(r->FrameStart - static_cast<uint8_t*>(c.Info.FramePointer), c.Start);
    EXPECT_GE(r->FrameStart, memory.data());  // the first pixel lies inside the buffer
    EXPECT_EQ(s.Pixel.GMask, c.Info.Format == 1 ? 0x7e0u : 0x3e0u);
    Restart();
  }
  // Neither 5:6:5 nor 5:5:5: the class drops out.
  g_raw = cases[0].Info;
  g_raw.Format = 3;
  EXPECT_EQ(Register(), nullptr);
}

// A landscape-scanned panel (rows run down the screen, x backwards): the
// screen read through the panel's strides shows what the portable blitter
// makes of the frame at 1:1, and nothing lands outside the buffer.
TEST_F(RawFbTest, ATurnedPanelShowsThePictureUpright) {
  UseDevice("screen = 240x320x16\n");
  std::vector<uint8_t> panel(240 * 320 * 2);
  uint8_t* origin = panel.data() + 640 * 239;  // the pixel (0, 0) of the screen
  g_raw = PlatRawFrameBufferInfo{1, 16, origin, -640, 2, 240, 320};
  PlatGdi_SetEscape(PLATGDI_GETRAWFRAMEBUFFER, AnswerRaw, nullptr);
  RawFbOutput* r = Register();
  ASSERT_NE(r, nullptr);
  PacketFormat f;
  ASSERT_NO_FATAL_FAILURE(Place(r, &f));
  ASSERT_EQ(r->Base.Surface.Video.Direction, DIR_SWAPXY | DIR_MIRRORY);
  Packet p;
  ASSERT_NO_FATAL_FAILURE(Send(r, &p));

  VideoFormat dst{};
  dst.Width = 176, dst.Height = 144, dst.Pitch = 352, dst.Aspect = ASPECT_ONE;
  dst.Pixel = r->Base.Surface.Video.Pixel;
  std::vector<uint8_t> expected(352 * 144);
  void* planes[MAXPLANES] = {expected.data()};
  ASSERT_EQ(VOut_CopyFrame(nullptr, &f.Video, &dst, p.Data, planes, nullptr), ERR_NONE);
  int mismatches = 0;
  for (int row = 0; row < 144; ++row)
    for (int x = 0; x < 176; ++x)
      mismatches += std::memcmp(origin - 640 * x + 2 * row, expected.data() + row * 352 + 2 * x, 2) != 0;
  EXPECT_EQ(mismatches, 0);
}

// What the driver reported is there to read, not to write.
TEST_F(RawFbTest, TheDriversRecordIsShownReadOnly) {
  static std::vector<uint8_t> memory(320 * 240 * 2);
  UseDevice("screen = 320x240x16\n");
  g_raw = PlatRawFrameBufferInfo{2, 16, memory.data() + 640 * 319, -640, 2, 320, 240};
  PlatGdi_SetEscape(PLATGDI_GETRAWFRAMEBUFFER, AnswerRaw, nullptr);
  RawFbOutput* r = Register();
  ASSERT_NE(r, nullptr);
  Node* node = &r->Base.Base;
  struct Case {
    uint32_t Id;
    int32_t Value;
  } const ints[] = {{RAW_FB_WIDTH, 320}, {RAW_FB_HEIGHT, 240}, {RAW_FB_PITCH_X, -640}, {RAW_FB_PITCH_Y, 2}};
  for (const Case& c : ints) {
    SCOPED_TRACE(c.Id);
    EXPECT_EQ(Node_GetInt(node, c.Id), c.Value);
    const int32_t other = 7;
    EXPECT_NE(Node_Set(node, c.Id, &other, sizeof(other)), ERR_NONE);
    EXPECT_EQ(Node_GetInt(node, c.Id), c.Value);
  }
  for (const auto& [id, value] : {std::pair{RAW_FB_BPP, 16}, {RAW_FB_FORMAT, 2}}) {
    int16_t v = 0;
    ASSERT_EQ(Node_Get(node, id, &v, sizeof(v)), ERR_NONE);
    EXPECT_EQ(v, value);
    EXPECT_NE(Node_Set(node, id, &v, sizeof(v)), ERR_NONE);
  }
  void* pointer = nullptr;
  ASSERT_EQ(Node_Get(node, RAW_FB_POINTER, &pointer, sizeof(pointer)), ERR_NONE);
  EXPECT_EQ(pointer, memory.data() + 640 * 319);
  EXPECT_NE(Node_Set(node, RAW_FB_POINTER, &pointer, sizeof(pointer)), ERR_NONE);
}

// A plain file stands in for /dev/fb0: a frame lands in it at 1:1 as the
// portable blitter makes it, and nothing is written past its end.
TEST_F(RawFbTest, AFrameIsDrawnIntoTheConsoleFrameBuffer) {
  UseDevice("screen = 176x144x16\n");
  const std::string path = testsupport::TempPath("fb0");
  ASSERT_TRUE(testsupport::WriteFile(path, std::string(176 * 2 * 144, '\0')));
  setenv("VELMORA_FBDEV", path.c_str(), 1);
  g_fake = PlatFbGeometry{176, 144, 0, 0, 16, 6, 352};
  PlatFbdev_SetQueryHook(FakeGeometry);
  RawFbOutput* r = Register();
  ASSERT_NE(r, nullptr);

  PacketFormat f;
  ASSERT_NO_FATAL_FAILURE(Place(r, &f));
  Packet p;
  ASSERT_NO_FATAL_FAILURE(Send(r, &p));

  VideoFormat dst = r->Base.Surface.Video;
  std::vector<uint8_t> expected(static_cast<size_t>(dst.Pitch) * dst.Height);
  void* planes[MAXPLANES] = {expected.data()};
  ASSERT_EQ(VOut_CopyFrame(nullptr, &f.Video, &dst, p.Data, planes, nullptr), ERR_NONE);
  PlatFbdev_Reset();  // unmaps: the file holds what was drawn
  const std::string written = testsupport::ReadFile(path);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_EQ(std::memcmp(written.data(), expected.data(), expected.size()), 0);
}

// Systems above 4.20 also take the game-display record, but only memory
// whose first word shows on the screen when written.
TEST_F(RawFbTest, TheGameDisplayRecordNeedsMemoryThatIsTheScreen) {
  static std::vector<uint8_t> decoy(240 * 320 * 2);
  struct Case {
    const char* Version;
    bool Screen;  // the record points at the screen's memory
    bool Found;
  } const cases[] = {{"4.21", true, true}, {"4.21", false, false}, {"4.20", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Version) + (c.Screen ? " screen" : " decoy"));
    UseDevice(std::string("screen = 240x320x16\nversion = ") + c.Version + "\n");
    g_gx = PlatGxDeviceInfo{100, c.Screen ? PlatScreen_Pixels() : decoy.data(), 480, 240, 320, 16, 0x80};
    PlatGdi_SetEscape(PLATGDI_GETGXINFO, AnswerGx, nullptr);
    PlatRawFrameBufferInfo info{};
    EXPECT_EQ(Fb_RawQuery(ctx(), &info), c.Found);
    if (c.Found) {
      EXPECT_EQ(info.StrideX, 2);
      EXPECT_EQ(info.StrideY, 480);
      EXPECT_EQ(info.Format, 0x80);
    }
  }
  EXPECT_EQ(decoy[0], 0);  // the write test put the word back
}

}  // namespace
