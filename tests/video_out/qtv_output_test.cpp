// The QTv display output against the simulated display driver: which
// devices keep the class, the frame record it sends, the probe of the
// record length, and when it stops and sends again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "framework/context/crash.h"
#include "platform/gui/gdi.h"
#include "platform/sim/compositor.h"
#include "platform/sim/qtv.h"
#include "tests/platform/os/crash_child.h"
#include "tests/video_out/sim_output_fixture.h"
#include "video_out/qtv/qtv_output.h"

namespace {

constexpr const char16_t* kTyTnEvent = u"{9925697E-8F64-469a-8A2F-9C047B6B62AF}";

class QtvTest : public SimOutputTest {
 protected:
  // A device whose Windows folder holds these files.
  void UsePhone(bool hardware, std::initializer_list<const char*> files, const char* screen = "240x320x16") {
    const std::string windows = testsupport::TempPath("windows");
    mkdir(windows.c_str(), 0700);
    for (const char* f : {"msm_time.dll", "msm7500usbfn.dll", "WinQVP.dll"}) std::remove((windows + "/" + f).c_str());
    for (const char* f : files) ASSERT_TRUE(testsupport::WriteFile(windows + "/" + f, "MZ"));
    UseDevice(std::string("screen = ") + screen + "\nwindows = " + windows + (hardware ? "\nhardware = qtv\n" : "\n"));
  }
  QtvOutput* Make() { return reinterpret_cast<QtvOutput*>(Register(g_QtvOutputClass, QTV_OUTPUT_CLASS)); }
  // The record lengths of the frame escapes logged, "first" ones negative.
  static std::vector<int> Sends(const std::vector<std::string>& log) {
    std::vector<int> lengths;
    for (const std::string& line : log) {
      int n = 0;
      if (std::sscanf(line.c_str(), "qtv.first len=%d", &n) == 1) lengths.push_back(-n);
      else if (std::sscanf(line.c_str(), "qtv.next len=%d", &n) == 1) lengths.push_back(n);
      else if (line == "qtv.stop") lengths.push_back(0);
    }
    return lengths;
  }
  void Blit(QtvOutput* q) {
    const Packet p = Frame();
    ASSERT_EQ(q->Base.Base.M.Blit(&q->Base.Base, &p, nullptr, 0), ERR_NONE);
  }
};

TEST_F(QtvTest, OnlyAPhoneWithTheChipsetAndTheEscapesKeepsTheClass) {
  struct Case {
    bool Hardware;
    std::initializer_list<const char*> Files;
    bool Kept;
  } const cases[] = {
      {false, {}, false},                                  // the host
      {true, {}, false},                                   // no chipset files
      {false, {"msm_time.dll"}, false},                    // the driver lacks the escapes
      {true, {"msm_time.dll"}, true},
      {true, {"msm7500usbfn.dll"}, true},
      {true, {"msm_time.dll", "WinQVP.dll"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Hardware << " " << c.Files.size());
    UsePhone(c.Hardware, c.Files);
    EXPECT_EQ(Make() != nullptr, c.Kept);
  }
}

TEST_F(QtvTest, TheFrameRecordDescribesTheBufferAndThePlace) {
  UsePhone(true, {"msm_time.dll"});
  QtvOutput* q = Make();
  ASSERT_NE(q, nullptr);
  Place(&q->Base.Base, Rect{0, 0, 240, 320});
  Blit(q);
  uint32_t r[30];
  ASSERT_EQ(SimQtv_LastRecord(r), 80);
  EXPECT_EQ(r[0], 0u);
  EXPECT_EQ(r[1], 2u);  // NV12
  EXPECT_EQ(r[2], q->Buffers[q->Current].Run.Physical);
  EXPECT_EQ(r[3], r[2] + 176 * 144);
  EXPECT_EQ(r[4], 176u);
  EXPECT_EQ(r[5], 0u);
  EXPECT_EQ(r[6], 175u);  // inclusive right and bottom
  EXPECT_EQ(r[7], 0u);
  EXPECT_EQ(r[8], 143u);
  const Rect& out = q->Base.Base.OutRect;
  EXPECT_EQ(r[9], static_cast<uint32_t>(out.x));
  EXPECT_EQ(r[10], static_cast<uint32_t>(out.y));
  EXPECT_EQ(r[11], 0x80u);
  EXPECT_EQ(r[12], 0x2004u);  // the key 0x200020 in 5:6:5
  EXPECT_EQ(r[16], static_cast<uint32_t>(out.Width) | static_cast<uint32_t>(out.Height) << 16);
  EXPECT_EQ(r[17], 0u);
  EXPECT_EQ(q->Count, QTV_MAX_BUFFERS);
}

TEST_F(QtvTest, TheRecordLengthIsProbedFrom80Or88Upwards) {
  struct Case {
    bool DriverMode;
    int32_t Accepted;  // 0 any, -1 none
    std::vector<int> First, Second;  // lengths of the first and second blit's escapes
  } const cases[] = {
      {false, 0, {-80}, {80}},
      {true, 0, {-88}, {88}},
      {false, 96, {-80, -84, -88, -92, -96}, {96}},
      {false, -1, {-80, -84, -88, -92, -96, -100, -104, -108, -112}, {112}},
      {true, -1, {-88, -92, -96, -100, -104, -108, -112, -116, -120}, {120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.DriverMode << " " << c.Accepted);
    UsePhone(true, {"msm_time.dll"});
    if (c.DriverMode) SimNamed_Create(kTyTnEvent);  // the driver's own event
    QtvOutput* q = Make();
    if (c.DriverMode) SimNamed_Close(kTyTnEvent);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->DrvMode, c.DriverMode ? 1 : 0);
    SimQtv_SetAcceptedLength(c.Accepted);
    Place(&q->Base.Base, Rect{0, 0, 240, 320});
    (void)SimLog_Take();
    Blit(q);
    EXPECT_EQ(Sends(SimLog_Take()), c.First);
    Blit(q);
    EXPECT_EQ(Sends(SimLog_Take()), c.Second);
  }
}

TEST_F(QtvTest, ChangesStopTheDriverAndSendAgainWhenTheyShould) {
  UsePhone(true, {"msm_time.dll"});
  QtvOutput* q = Make();
  ASSERT_NE(q, nullptr);
  Node* node = &q->Base.Base.Base;
  Place(&q->Base.Base, Rect{0, 0, 240, 320});
  Blit(q);
  (void)SimLog_Take();

  // A new driver mode while a frame shows: stop, and a new probe from 88.
  SimQtv_SetAcceptedLength(92);
  ASSERT_EQ(Node_SetBool(node, QTV_DRV_MODE, true), ERR_NONE);
  EXPECT_EQ(Sends(SimLog_Take()), (std::vector<int>{0, -88, -92}));

  // After a flush nothing is sent again until a frame is drawn.
  ASSERT_EQ(Node_SendEvent(node, FLOW_FLUSH), ERR_NONE);
  q->Base.Base.M.Update(&q->Base.Base);
  EXPECT_EQ(Sends(SimLog_Take()), (std::vector<int>{0}));
  Blit(q);
  EXPECT_EQ(Sends(SimLog_Take()), (std::vector<int>{-92}));

  // A source one pixel wide is never shown, and the driver stops.
  Place(&q->Base.Base, Rect{0, 0, 240, 320}, 1);
  EXPECT_TRUE(q->Invalid);
  Blit(q);
  EXPECT_EQ(Sends(SimLog_Take()), (std::vector<int>{0}));
}

// What the phone shows: the driver's overlay where the screen holds the
// colour key, equal within 2 per channel to the picture the blitter makes
// in RGB; elsewhere the screen. A stop takes the overlay away.
TEST_F(QtvTest, TheComposedScreenShowsTheFrameWhereTheKeyIs) {
  UsePhone(true, {"msm_time.dll"}, "240x320x32");
  QtvOutput* q = Make();
  ASSERT_NE(q, nullptr);
  Overlay* o = &q->Base.Base;
  Place(o, Rect{0, 0, 240, 320});
  // The window paints the key, and a black band over the top.
  ASSERT_NO_FATAL_FAILURE(PaintKey(100));
  Blit(q);
  ASSERT_TRUE(SimComp_OverlayShown());

  std::vector<uint32_t> screen;
  int32_t width = 0, height = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectComposedKeyedFrame(o, 100, &screen, &width, &height));
  const std::string png = testsupport::TempPath("screen.png");
  EXPECT_TRUE(SimComp_WritePng(png.c_str(), screen, width, height));
  EXPECT_EQ(testsupport::ReadFile(png).substr(1, 3), "PNG");

  o->M.Done(o);
  EXPECT_FALSE(SimComp_OverlayShown());
}

// Without physical memory the output writes into the screen's raw frame
// buffer as the driver's record describes it; a record without a frame
// pointer, or of a layout other than 5:6:5 and 5:5:5, fails Init with a
// device error. A frame lands inside the memory the record names (the
// address sanitizer watches its ends), as the portable blitter makes it
// where the memory is upright.
PlatRawFrameBufferInfo g_raw{};
int32_t AnswerRaw(void*, int32_t, int32_t, const void*, int32_t outSize, void* out) {
  if (outSize < static_cast<int32_t>(sizeof(g_raw))) return -1;
  std::memcpy(out, &g_raw, sizeof(g_raw));
  return 1;
}

TEST_F(QtvTest, WithoutPhysicalMemoryTheRawFrameBufferTakesTheFrames) {
  struct Case {
    const char* Name;
    const char* Screen;
    uint16_t Format;
    int32_t StrideX, StrideY, PixelsX, PixelsY;
    bool Pointer;
    ErrorCode Result;
    int32_t Width, Height, Pitch, Direction;
    ptrdiff_t PointerAt;  // the record's pointer (the screen's first pixel) in the memory
  } const cases[] = {
      {"portrait 5:6:5", "240x320x16", 1, 2, 480, 240, 320, true, ERR_NONE, 240, 320, 480, 0, 0},
      {"5:6:5 by its flags", "240x320x16", 128, 2, 480, 240, 320, true, ERR_NONE, 240, 320, 480, 0, 0},
      // Rows run down the screen, x backwards.
      {"landscape-scanned", "320x240x16", 1, -640, 2, 320, 240, true, ERR_NONE, 240, 320, 640,
       DIR_SWAPXY | DIR_MIRRORY, 640 * 319},
      {"5:5:5 mirrored both ways", "240x320x16", 2, -2, -480, 240, 320, true, ERR_NONE, 240, 320, 480,
       DIR_MIRRORX | DIR_MIRRORY, 480 * 319 + 478},
      {"format 3", "240x320x16", 3, 2, 480, 240, 320, true, ERR_DEVICE},
      {"no frame pointer", "240x320x16", 1, 2, 480, 240, 320, false, ERR_DEVICE},
  };
  PlatGdi_SetEscape(PLATGDI_GETRAWFRAMEBUFFER, AnswerRaw, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UsePhone(true, {"msm_time.dll"}, c.Screen);
    QtvOutput* q = Make();
    ASSERT_NE(q, nullptr);
    Overlay* o = &q->Base.Base;
    // Exactly the bytes the record's steps reach.
    std::vector<uint8_t> memory(
        static_cast<size_t>(std::abs(c.StrideX) * (c.PixelsX - 1) + std::abs(c.StrideY) * (c.PixelsY - 1) + 2), 0);
    g_raw = PlatRawFrameBufferInfo{c.Format, 16, c.Pointer ? memory.data() + c.PointerAt : nullptr,
                                   c.StrideX,  c.StrideY, c.PixelsX, c.PixelsY};
    SimFault_Arm("phys.alloc", 1000);
    if (c.Result != ERR_NONE) {
      PacketFormat f{};
      f.Type = PACKET_VIDEO;
      f.Video.Width = 176, f.Video.Height = 144, f.Video.Pitch = 176, f.Video.Aspect = ASPECT_ONE;
      f.Video.Pixel.Flags = PF_YUV420;
      (void)Node_Set(&o->Base, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f));
      EXPECT_EQ(o->M.Init(o), c.Result);
      continue;
    }
    Place(o, Rect{0, 0, 176, 144});
    ASSERT_NE(q->Fallback, nullptr);
    EXPECT_EQ(q->Count, 0);
    EXPECT_EQ(o->IsOverlay, 0);
    EXPECT_EQ(o->ForcedFx, BLITFX_FLIP_SOURCE);
    const VideoFormat& s = o->Surface.Video;
    EXPECT_EQ(s.Width, c.Width);
    EXPECT_EQ(s.Height, c.Height);
    EXPECT_EQ(s.Pitch, c.Pitch);
    EXPECT_EQ(s.Direction, c.Direction);
    EXPECT_EQ(q->Fallback, memory.data());  // the stored picture's first pixel: the memory's lowest
    Blit(q);
    if (c.Direction != 0) continue;
    VideoFormat dst = s;
    dst.Width = 176, dst.Height = 144;
    std::vector<uint8_t> expected(static_cast<size_t>(dst.Pitch) * dst.Height);
    void* planes[MAXPLANES] = {expected.data()};
    const Packet p = Frame();
    ASSERT_EQ(VOut_CopyFrame(nullptr, &o->InFormat.Video, &dst, p.Data, planes, nullptr), ERR_NONE);
    // The generated ARM routines may round a component one step apart
    // from the portable ones; a misplaced picture differs by far more.
    int worst = 0;
    for (int32_t y = 0; y < 144; ++y)
      for (int32_t x = 0; x < 176; ++x) {
        uint16_t a, b;
        std::memcpy(&a, memory.data() + y * 480 + x * 2, 2);
        std::memcpy(&b, expected.data() + y * dst.Pitch + x * 2, 2);
        for (const auto& [shift, mask] : {std::pair{11, 31}, std::pair{5, 63}, std::pair{0, 31}})
          worst = std::max(worst, std::abs((a >> shift & mask) - (b >> shift & mask)));
      }
    EXPECT_LE(worst, 1);
  }
  PlatGdi_SetEscape(PLATGDI_GETRAWFRAMEBUFFER, nullptr, nullptr);
}

// The crash report's notice stops the overlay from the fault handler
// without waiting for any lock: one thread stands inside a display escape
// (holding the escape table's lock) for good, another holds the simulated
// driver's log and the compositor, and the report still ends the process,
// with the overlay stopped before anything is written.
int g_crashOut = -1;
std::atomic<bool> g_inEscape{false};
int32_t HoldEscape(void*, int32_t, int32_t, const void*, int32_t, void*) {
  g_inEscape = true;
  for (;;) pause();
}
int ReportOverlay(void*) {
  crash_test::Say(g_crashOut, SimComp_OverlayShown() ? "overlay shown;" : "overlay stopped;");
  return 0;
}

TEST_F(QtvTest, TheCrashNoticeStopsTheOverlayWithoutWaiting) {
  UsePhone(true, {"msm_time.dll"});
  const crash_test::ChildResult child = crash_test::RunInChild([this](int out) {
    g_crashOut = out;
    dup2(out, STDERR_FILENO);
    // Called after the output's own listener (the newest is called first).
    Node_AddListener(&context_->Base.Base, CONTEXT_CRASH_NOTICE, ReportOverlay, nullptr);
    QtvOutput* q = Make();
    if (!q) return;
    Place(&q->Base.Base, Rect{0, 0, 176, 144});
    const Packet p = Frame();
    if (q->Base.Base.M.Blit(&q->Base.Base, &p, nullptr, 0) != ERR_NONE || !SimComp_OverlayShown()) return;
    constexpr int32_t kHold = 0x7FFF0001;
    PlatGdi_SetEscape(kHold, HoldEscape, nullptr);
    std::thread([] {
      PlatDc* dc = PlatGdi_GetDC();
      (void)PlatGdi_ExtEscape(dc, kHold, 0, nullptr, 0, nullptr);
    }).detach();
    static std::atomic<bool> holding{false};
    std::thread([] { SimHw_HoldLocks(&holding); }).detach();
    while (!g_inEscape || !holding) usleep(100);
    Crash_Install(context_);
    crash_test::WriteFault();
  });
  EXPECT_TRUE(child.ExitedWith(1)) << child.Status;
  EXPECT_EQ(child.Output.rfind("overlay stopped;", 0), 0u) << child.Output;
}

}  // namespace
