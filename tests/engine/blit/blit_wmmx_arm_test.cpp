// The Wireless MMX 4:2:0 to 5-6-5 routine run on this processor: where it
// has the coprocessor, the generated routine against its portable twin on
// random pictures, rectangles, scale codes, directions and effects (source planes end at
// an unreadable page, the destination around the rectangle must keep its
// canary bytes); where it has not, the ARM block routine serves the same
// aligned formats.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/blit/blitter.h"
#include "engine/blit/wmmx_yuv.h"
#include "engine/blit/yuv_rgb.h"
#include "engine/graph/pixel_format.h"
#include "framework/device/cpu.h"
#include "tests/support/arm_only.h"
#include "tests/support/guarded_bytes.h"

namespace {

constexpr uint32_t kAligned16 = 0x400;  // pixel format flag: planes and pitch 16-byte aligned
constexpr uint16_t kCanary = 0x5A5A;

VideoFormat Rgb565(int width, int height) {
  VideoFormat f{};
  f.Width = width, f.Height = height;
  PixFmt_SetRgb(&f.Pixel, 16, 5, 6, 5, 0, 0, 0);
  f.Pixel.Flags |= kAligned16;
  (void)PixFmt_ComputePitch(&f);
  return f;
}

// Planar 4:2:0 of 16-byte aligned rows: three guarded planes, or (I420
// and YV12) one guarded buffer holding all three.
struct Source {
  VideoFormat Format{};
  GuardedBytes Y, U, V;
  bool OneBuffer;
  Source(int width, int height, std::mt19937& random, FourCC fourcc = 0)
      : Y(static_cast<size_t>(width) * height * (fourcc ? 3 : 2) / 2),
        U(static_cast<size_t>(width / 2) * (height / 2)), V(static_cast<size_t>(width / 2) * (height / 2)),
        OneBuffer(fourcc != 0) {
    Format.Width = width, Format.Height = height, Format.Pitch = width;
    Format.Pixel.Flags = (fourcc ? PF_FOURCC : PF_YUV420) | kAligned16;
    Format.Pixel.FourCC = fourcc;
    for (GuardedBytes* p : {&Y, &U, &V})
      for (size_t i = 0; i < p->size(); ++i) p->data()[i] = static_cast<uint8_t>(random());
  }
  // The planes as the blitter takes them (one buffer: its start only).
  void Planes(const void* (&planes)[MAXPLANES]) {
    planes[0] = Y.data();
    planes[1] = OneBuffer ? nullptr : U.data();
    planes[2] = OneBuffer ? nullptr : V.data();
  }
};

TEST(BlitWmmxArmTest, GeneratedRoutineGivesTheTwinsBytes) {
  SKIP_UNLESS_ARM();
  CpuInfo cpu{};
  Cpu_Detect(&cpu);
  if (!(cpu.Caps & CPU_WMMX)) GTEST_SKIP() << "no Wireless MMX on this processor";
  std::mt19937 random(2270);
  int served = 0, mirrored = 0, dithered = 0, scaled = 0, turned = 0, turnedScaled = 0, anyCodes = 0;
  for (int run = 0; run < 400; ++run) {
    // Widths a multiple of 32 and heights of 2 keep every plane's size a
    // multiple of 16, so each guarded plane starts 16-byte aligned.
    const FourCC layouts[3] = {0, FOURCC("I420"), FOURCC("YV12")};
    Source src(32 * (1 + static_cast<int>(random() % 4)), 2 * (4 + static_cast<int>(random() % 28)), random,
               layouts[random() % 3]);
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    if (random() % 2) fx.Flags |= BLITFX_DITHER;
    if (random() % 2) fx.Flags |= 0x80u;  // the reverse stripe order
    if (random() % 3 == 0) fx.Flags |= BLITFX_STRIPES;
    if (random() % 4 == 0) fx.Flags |= BLITFX_FLIP_SOURCE;
    if (random() % 2) {
      fx.Brightness = static_cast<int32_t>(random() % 129) - 64;
      fx.Contrast = static_cast<int32_t>(random() % 129) - 64;
      fx.Saturation = static_cast<int32_t>(random() % 129) - 64;
      fx.RedOffset = static_cast<int32_t>(random() % 65) - 32;
      fx.BlueOffset = static_cast<int32_t>(random() % 65) - 32;
    }
    // The fixed codes, or others (the scaled routine: any code, one
    // destination row or two per source row).
    const int32_t fixed[3] = {8, 16, 32}, others[6] = {11, 12, 20, 24, 6, 40};
    const bool anyCode = random() % 3 == 0;
    const int32_t cx = anyCode ? others[random() % 6] : fixed[random() % 3];
    const int32_t cy = anyCode ? others[random() % 6] : fixed[random() % 3];
    fx.ScaleX = ASPECT_ONE * 16 / cx;
    fx.ScaleY = ASPECT_ONE * 16 / cy;
    const bool swap = fx.Direction & DIR_SWAPXY;
    const int wide = (swap ? src.Format.Height * 16 / cy : src.Format.Width * 16 / cx) + 32;
    const int high = (swap ? src.Format.Width * 16 / cx : src.Format.Height * 16 / cy) + 16;
    const VideoFormat dst = Rgb565(wide, high);
    GuardedBytes out(static_cast<size_t>(dst.Pitch) * high);
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << src.Format.Width << "x" << src.Format.Height
                                    << (src.OneBuffer ? " one buffer" : "") << " codes " << cx << "," << cy
                                    << " direction " << fx.Direction << " flags 0x"
                                    << std::hex << fx.Flags);
    Blitter* b = Blit_Create(cpu.Caps, nullptr);
    ASSERT_EQ(Blit_Setup(b, &dst, &src.Format, &fx, nullptr), ERR_NONE);
    BlitRoutine& r = b->Routine[0];
    const BlitRoutineFn twin = Blit_PortableEntry(&r);
    ASSERT_NE(twin, nullptr);
    if (swap && anyCode) {
      EXPECT_NE(twin, &Blit_TwinWmmxYuv420) << "a turn at other codes is another routine's";
    } else {
      ASSERT_EQ(twin, &Blit_TwinWmmxYuv420);
      ASSERT_GT(r.Code.Used, 0);
      ASSERT_EQ(reinterpret_cast<const void*>(r.Entry), static_cast<const void*>(r.Code.Block));
      ++served;
      mirrored += r.MirrorX;
      scaled += cx != 16 || cy != 16;
      turned += swap;
      turnedScaled += swap && (cx != 16 || cy != 16);
      anyCodes += anyCode;
      dithered += (fx.Flags & BLITFX_DITHER) != 0;
    }
    const int dx = 8 * static_cast<int>(random() % 3), dy = 8 * static_cast<int>(random() % 2);
    Rect d{dx, dy, wide - dx - static_cast<int>(random() % 16), high - dy - static_cast<int>(random() % 16)};
    Rect s{0, 0, src.Format.Width, src.Format.Height};
    Blit_FitRects(b, &d, &s);
    std::vector<uint8_t> bytes[2];
    const BlitRoutineFn entries[2] = {r.Entry, twin};
    for (int variant = 0; variant < 2; ++variant) {
      std::fill_n(out.data(), out.size(), static_cast<uint8_t>(kCanary));
      r.Entry = entries[variant];
      void* dstPlanes[MAXPLANES] = {out.data()};
      const void* srcPlanes[MAXPLANES] = {};
      src.Planes(srcPlanes);
      Blit_Frame(b, dstPlanes, srcPlanes, nullptr, -1, -1);
      bytes[variant].assign(out.data(), out.data() + out.size());
    }
    r.Entry = entries[0];
    size_t first = 0;
    while (first < bytes[0].size() && bytes[0][first] == bytes[1][first]) ++first;
    EXPECT_TRUE(bytes[0] == bytes[1]) << "first difference at byte " << first << " rect " << d.x << "," << d.y << " "
                                      << d.Width << "x" << d.Height;
    // Nothing outside the fitted rectangle is written.
    for (int y = 0; y < high && !HasFailure(); ++y) {
      for (int x = 0; x < wide; ++x) {
        if (x >= d.x && x < d.x + d.Width && y >= d.y && y < d.y + d.Height) continue;
        uint16_t p;
        std::memcpy(&p, bytes[0].data() + static_cast<size_t>(y) * dst.Pitch + 2 * x, 2);
        ASSERT_EQ(p, kCanary) << "written at " << x << "," << y;
      }
    }
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_GT(served, 0);
  EXPECT_GT(mirrored, 0);
  EXPECT_GT(dithered, 0);
  EXPECT_GT(scaled, 0);
  EXPECT_GT(turned, 0);
  EXPECT_GT(turnedScaled, 0);
  EXPECT_GT(anyCodes, 0);
}

// Without the coprocessor the aligned formats go to the ARM block routine.
TEST(BlitWmmxArmTest, ProcessorsWithoutItUseTheBlockRoutine) {
  SKIP_UNLESS_ARM();
  CpuInfo cpu{};
  Cpu_Detect(&cpu);
  if (cpu.Caps & CPU_WMMX) GTEST_SKIP() << "this processor has Wireless MMX";
  std::mt19937 random(9);
  Source src(64, 32, random);
  const VideoFormat dst = Rgb565(64, 32);
  Blitter* b = Blit_Create(cpu.Caps, nullptr);
  ASSERT_EQ(Blit_Setup(b, &dst, &src.Format, nullptr, nullptr), ERR_NONE);
  const BlitRoutine& r = b->Routine[0];
  EXPECT_EQ(r.WmmxAligned, 0);
  EXPECT_EQ(Blit_PortableEntry(&r), &Blit_TwinYuv420Blocks);
  EXPECT_GT(r.Code.Used, 0);
  EXPECT_EQ(reinterpret_cast<const void*>(r.Entry), static_cast<const void*>(r.Code.Block));
  Blit_Destroy(b);
}

}  // namespace
