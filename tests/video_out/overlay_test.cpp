// The overlay output base on the memory surface: the frame gate, drawing,
// the zoom modes, the pixel aspect, re-initialisation with odd formats,
// the plane buffers; and the headless output that writes what it shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/graph/pixel_format.h"
#include "tests/framework/object/node_fixture.h"
#include "tests/support/isolation.h"
#include "video_out/framemd5.h"
#include "video_out/headless_output.h"
#include "video_out/memory_surface.h"

namespace {

constexpr uint32_t kInFormat = OUTPUT_IN | PARAM_PIN_FORMAT;

PacketFormat Yuv(int32_t width, int32_t height) {
  PacketFormat f{};
  f.Type = PACKET_VIDEO;
  f.Video.Width = width;
  f.Video.Height = height;
  f.Video.Pitch = width;
  f.Video.Pixel.Flags = PF_YUV420;
  return f;
}

// A planar 4:2:0 picture with a pattern in every plane.
struct Frame {
  std::vector<uint8_t> Y, U, V;
  Packet P{};
  Frame(int width, int height, Tick time, uint8_t seed = 0) {
    Y.resize(static_cast<size_t>(width) * height);
    U.resize(Y.size() / 4);
    V.resize(Y.size() / 4);
    for (size_t i = 0; i < Y.size(); ++i) Y[i] = static_cast<uint8_t>(i * 7 + seed);
    for (size_t i = 0; i < U.size(); ++i) U[i] = static_cast<uint8_t>(i * 3 + seed), V[i] = static_cast<uint8_t>(i + 50);
    P.Data[0] = Y.data();
    P.Data[1] = U.data();
    P.Data[2] = V.data();
    P.RefTime = time;
  }
};

class OverlayTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    for (const MetaEntry* block : {g_FlowClasses, g_OutputClasses, g_IdctClass, g_OverlayClass, g_MemorySurfaceClass})
      Class_Register(ctx(), block, nullptr);
    node_ = Node_Create(ctx(), MEMORY_SURFACE_CLASS);
    ASSERT_NE(node_, nullptr);
  }
  void TearDown() override {
    Node_Release(node_);
    ContextTest::TearDown();
  }
  Overlay* out() { return reinterpret_cast<Overlay*>(node_); }
  MemorySurface* surface() { return reinterpret_cast<MemorySurface*>(node_); }
  ErrorCode SetInput(const PacketFormat& f) { return Node_Set(node_, kInFormat, &f, sizeof(f)); }
  ErrorCode Offer(const Packet* p, int32_t drop, Tick now) {
    const FlowState state{drop, now};
    return out()->InProcess(node_, p, &state);
  }
  // The effective scales after a requested zoom mode in a viewport.
  void Zoom(int32_t mode, Rect viewport) {
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = mode;
    ASSERT_EQ(Node_Set(node_, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    ASSERT_EQ(Node_Set(node_, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(node_, VOUT_UPDATE), ERR_NONE);
  }
  Node* node_ = nullptr;
};

TEST_F(OverlayTest, TheFrameGateShowsDueFramesAndOneFramePerClockStepWhilePaused) {
  ASSERT_EQ(SetInput(Yuv(176, 144)), ERR_NONE);
  ASSERT_EQ(Node_SetBool(node_, VOUT_PLAY, true), ERR_NONE);
  Frame due(176, 144, 1654), early(176, 144, 1655);
  EXPECT_EQ(Offer(&early.P, DROP_NONE, 1000), ERR_BUFFER_FULL);  // 655 ticks ahead
  EXPECT_EQ(Offer(&due.P, DROP_NONE, 1000), ERR_NONE);
  EXPECT_EQ(Node_GetInt(node_, OUTPUT_TOTAL), 1);

  // Paused with the clock standing: the second frame for the same time waits.
  ASSERT_EQ(Node_SetBool(node_, VOUT_PLAY, false), ERR_NONE);
  Frame a(176, 144, 2000), b(176, 144, 2040);
  EXPECT_EQ(Offer(&a.P, DROP_NONE, 2000), ERR_NONE);
  EXPECT_EQ(Offer(&b.P, DROP_NONE, 2000), ERR_BUFFER_FULL);
  EXPECT_EQ(Offer(&b.P, DROP_NONE, 2040), ERR_NONE);

  // Playing, a picture the gate would let through early waits until the
  // clock has moved on from the one before by as much as their times lie
  // apart (no two shown a tick apart), but never past its own time.
  ASSERT_EQ(Node_SetBool(node_, VOUT_PLAY, true), ERR_NONE);
  Frame p0(176, 144, 10000), p1(176, 144, 10655), p2(176, 144, 11310), p3(176, 144, 11965);
  EXPECT_EQ(Offer(&p0.P, DROP_NONE, 10000), ERR_NONE);
  EXPECT_EQ(Offer(&p1.P, DROP_NONE, 10001), ERR_BUFFER_FULL);
  EXPECT_EQ(Offer(&p1.P, DROP_NONE, 10654), ERR_BUFFER_FULL);
  EXPECT_EQ(Offer(&p1.P, DROP_NONE, 10655), ERR_NONE);
  EXPECT_EQ(Offer(&p2.P, DROP_NONE, 11330), ERR_NONE);  // 20 ticks late
  EXPECT_EQ(Offer(&p3.P, DROP_NONE, 11964), ERR_BUFFER_FULL);
  EXPECT_EQ(Offer(&p3.P, DROP_NONE, 11965), ERR_NONE);  // its time: not held to 11985
  EXPECT_EQ(Node_GetInt(node_, OUTPUT_TOTAL), 7);

  // Drops are counted, pictures shown again are not.
  EXPECT_EQ(Offer(nullptr, DROP_LATE, 3000), ERR_NONE);
  EXPECT_EQ(Offer(&a.P, DROP_LATE, 3000), ERR_NONE);
  EXPECT_EQ(Offer(&a.P, DROP_NONE, FLOW_TIME_SHOW_UNCOUNTED), ERR_NONE);
  EXPECT_EQ(Node_GetInt(node_, OUTPUT_DROPPED), 2);
  EXPECT_EQ(Node_GetInt(node_, OUTPUT_TOTAL), 7);
}

TEST_F(OverlayTest, AShownFrameIsCopiedIntoTheSurface) {
  ASSERT_EQ(SetInput(Yuv(176, 144)), ERR_NONE);
  ASSERT_EQ(out()->Initialised, 1);
  Frame f(176, 144, 0, 9);
  ASSERT_EQ(Offer(&f.P, DROP_NONE, FLOW_TIME_NONE), ERR_NONE);
  const VideoFormat& s = out()->Surface.Video;
  const std::string ours = FrameMd5_PackPicture(static_cast<uint8_t*>(surface()->Data[0]),
                                                static_cast<uint8_t*>(surface()->Data[1]),
                                                static_cast<uint8_t*>(surface()->Data[2]), 176, 144, s.Pitch, s.Pitch / 2);
  const std::string theirs = FrameMd5_PackPicture(f.Y.data(), f.U.data(), f.V.data(), 176, 144, 176, 88);
  EXPECT_TRUE(ours == theirs);
  EXPECT_EQ(surface()->Locks, 0);
  // A producer that hands over no chroma planes gets nothing drawn.
  Frame broken(176, 144, 40, 77);
  broken.P.Data[1] = broken.P.Data[2] = nullptr;
  ASSERT_EQ(Offer(&broken.P, DROP_NONE, FLOW_TIME_NONE), ERR_NONE);
  EXPECT_EQ(static_cast<uint8_t*>(surface()->Data[0])[5], f.Y[5]);
  EXPECT_EQ(Node_GetInt(node_, VOUT_CAPS), 0x1F);  // the planar copy honours every adjustment
}

TEST_F(OverlayTest, ZoomModesScaleIntoTheViewport) {
  ASSERT_EQ(SetInput(Yuv(320, 240)), ERR_NONE);
  struct Case {
    int32_t Mode;
    int32_t Scale;  // 16.16, both axes (square pixels)
  };
  for (const Case c : {Case{ZOOM_FIT, 0xC000}, Case{ZOOM_FILL, 0x15555}, Case{ZOOM_FIT_WIDTH, 0xC000},
                       Case{ZOOM_FIT_HEIGHT, 0x15555}, Case{-0x8000, 0x6000}}) {
    Zoom(c.Mode, Rect{0, 0, 240, 320});
    EXPECT_EQ(out()->Fx.ScaleY, c.Scale) << "mode " << c.Mode;
    EXPECT_EQ(out()->Fx.ScaleX, c.Scale) << "mode " << c.Mode;
  }
  // Stretching keeps both axes apart.
  Zoom(ZOOM_STRETCH, Rect{0, 0, 240, 320});
  EXPECT_EQ(out()->Fx.ScaleX, 0xC000);
  EXPECT_EQ(out()->Fx.ScaleY, 0x15555);
}

TEST_F(OverlayTest, SmallPicturesGetFinerSmoothing) {
  for (const auto& [width, height, fine] : {std::tuple{176, 144, true}, std::tuple{320, 240, false}}) {
    ASSERT_EQ(SetInput(Yuv(width, height)), ERR_NONE);
    BlitFx fx = Blit_DefaultFx();
    fx.Flags = BLITFX_SMOOTH;
    ASSERT_EQ(Node_Set(node_, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
    ASSERT_EQ(Node_SendEvent(node_, VOUT_UPDATE), ERR_NONE);
    EXPECT_EQ((out()->Fx.Flags & BLITFX_SMOOTH_FINE) != 0, fine) << width;
  }
}

TEST_F(OverlayTest, ADisplayAspectGivesThePixelAspectThatShapesThePicture) {
  ASSERT_EQ(SetInput(Yuv(720, 576)), ERR_NONE);
  const Fraction display{-16, 9};
  ASSERT_EQ(Node_Set(node_, VOUT_ASPECT, &display, sizeof(display)), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(node_, VOUT_UPDATE), ERR_NONE);
  // 16 x 576 / (9 x 720) = 64/45.
  EXPECT_EQ(out()->PixelAspect.Num, 64);
  EXPECT_EQ(out()->PixelAspect.Den, 45);
  // A stream aspect of 0 and a display aspect with a zero denominator give
  // square pixels.
  const Fraction broken{-16, 0};
  ASSERT_EQ(Node_Set(node_, VOUT_ASPECT, &broken, sizeof(broken)), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(node_, VOUT_UPDATE), ERR_NONE);
  EXPECT_EQ(out()->PixelAspect.Num, out()->PixelAspect.Den);
}

TEST_F(OverlayTest, InputsWithoutSizeOrOfCompressedDataAreHandled) {
  // A size not known yet: a 2 x 2 stand-in, and no rectangles to report.
  ASSERT_EQ(SetInput(Yuv(0, 0)), ERR_NONE);
  EXPECT_EQ(out()->InFormat.Video.Width, 2);
  EXPECT_EQ(out()->NoSurface, 1);
  Rect r{};
  EXPECT_NE(Node_Get(node_, VOUT_OUT_RECT, &r, sizeof(r)), ERR_NONE);
  Zoom(ZOOM_FIT, Rect{0, 0, 100, 100});  // no division by the missing size
  // Compressed data needs a decoder first.
  PacketFormat compressed = Yuv(176, 144);
  compressed.Video.Pixel.Flags = PF_FOURCC;
  compressed.Video.Pixel.FourCC = FOURCC("MP4V");
  EXPECT_EQ(SetInput(compressed), ERR_INVALID_DATA);
  EXPECT_EQ(out()->Initialised, 0);
}

TEST(VOutPlanesTest, PlanesAreAlignedAndHugePicturesRefused) {
  Planes planes{};
  VideoFormat f = Yuv(177, 145).Video;
  f.Pitch = 178;
  ASSERT_EQ(VOut_AllocPlanes(planes, &f), ERR_NONE);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(planes[i], nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(planes[i]) % 16, 0u);
  }
  std::memset(planes[0], 1, 178 * 145);
  std::memset(planes[1], 2, 89 * 72);
  VOut_FreePlanes(planes);
  EXPECT_EQ(planes[0], nullptr);
  for (const auto& [width, height] : {std::pair{16385, 16}, std::pair{16, 16385}, std::pair{0, 16}}) {
    VideoFormat huge = Yuv(width, height).Video;
    EXPECT_EQ(VOut_AllocPlanes(planes, &huge), ERR_OUT_OF_MEMORY) << width << "x" << height;
    EXPECT_EQ(planes[0], nullptr);
  }
}

class HeadlessOutputTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    path_ = testsupport::TempPath("v.md5");
  }
  void Register() {
    for (const MetaEntry* block :
         {g_FlowClasses, g_OutputClasses, g_IdctClass, g_OverlayClass, g_MemorySurfaceClass, g_HeadlessVideoClass})
      Class_Register(ctx(), block, nullptr);
  }
  std::string path_;
};

TEST_F(HeadlessOutputTest, WritesAFramemd5LinePerShownPicture) {
  setenv("VELMORA_VIDEO_OUT", path_.c_str(), 1);
  Register();
  Node* node = Node_Create(ctx(), HEADLESS_VIDEO_CLASS);
  unsetenv("VELMORA_VIDEO_OUT");
  ASSERT_NE(node, nullptr);
  PacketFormat f = Yuv(176, 144);
  f.PacketRate = Fraction{25, 1};
  ASSERT_EQ(Node_Set(node, kInFormat, &f, sizeof(f)), ERR_NONE);
  auto* o = reinterpret_cast<Overlay*>(node);
  // A zoom or a turn asked for by the player does not change what is written.
  BlitFx fx = Blit_DefaultFx();
  fx.ScaleX = ZOOM_FILL;
  fx.Direction = DIR_MIRRORX;
  ASSERT_EQ(Node_Set(node, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
  const Rect viewport{0, 0, 640, 480};
  ASSERT_EQ(Node_Set(node, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(node, VOUT_UPDATE), ERR_NONE);
  Frame a(176, 144, 0, 1), b(176, 144, 655, 2), c(176, 144, 1310, 3);
  const FlowState untimed{DROP_NONE, FLOW_TIME_NONE}, again{DROP_NONE, FLOW_TIME_SHOW_UNCOUNTED};
  ASSERT_EQ(o->InProcess(node, &a.P, &untimed), ERR_NONE);
  ASSERT_EQ(o->InProcess(node, &a.P, &again), ERR_NONE);  // shown again: not written
  ASSERT_EQ(o->InProcess(node, &b.P, &untimed), ERR_NONE);
  // An odd size (in buffers of an even one) is written whole.
  f.Video.Width = 175;
  f.Video.Height = 143;
  ASSERT_EQ(Node_Set(node, kInFormat, &f, sizeof(f)), ERR_NONE);
  ASSERT_EQ(o->InProcess(node, &c.P, &untimed), ERR_NONE);
  Node_Release(node);

  std::string expected = FrameMd5_Header();
  for (const Frame* frame : {&a, &b, &c}) {
    const bool odd = frame == &c;
    const std::string bytes = FrameMd5_PackPicture(frame->Y.data(), frame->U.data(), frame->V.data(), odd ? 175 : 176,
                                                   odd ? 143 : 144, 176, 88);
    expected += FrameMd5_Line(frame->P.RefTime, 655, static_cast<int32_t>(bytes.size()),
                              FrameMd5_Hex(bytes.data(), bytes.size()));
  }
  EXPECT_EQ(testsupport::ReadFile(path_), expected);
}

TEST_F(HeadlessOutputTest, IsNotAvailableWithoutItsVariable) {
  unsetenv("VELMORA_VIDEO_OUT");
  Register();
  EXPECT_EQ(Node_Create(ctx(), HEADLESS_VIDEO_CLASS), nullptr);
}

}  // namespace
