// The Wireless MMX 4:2:0 to 5-6-5 routine on any host: which routines it
// serves, its coefficient block, its reduced-precision arithmetic (black,
// white, saturation, ordered dithering) through the portable twin, its
// geometry in every direction against the block routine, and the
// instruction set of its generated words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/blit/blitter.h"
#include "engine/blit/color.h"
#include "engine/blit/wmmx_yuv.h"
#include "engine/blit/yuv_rgb.h"
#include "engine/graph/pixel_format.h"
#include "framework/device/cpu.h"
#include "tests/engine/blit/yuv_planes.h"
#include "tests/support/arm_tools.h"

namespace {

constexpr uint32_t kAligned16 = 0x400;  // pixel format flag: planes and pitch 16-byte aligned
constexpr uint32_t kWmmxCpu = CPU_ARMV5TE | CPU_WMMX;

// Separate planes of planar 4:2:0.
struct Yuv420 : YuvPlanes {
  VideoFormat Format{};
  Yuv420(int width, int height, uint32_t extraFlags = kAligned16) {
    Format.Width = width, Format.Height = height, Format.Pitch = width;
    Format.Pixel.Flags = PF_YUV420 | extraFlags;
    Y.assign(static_cast<size_t>(width) * height, 0);
    U.assign(static_cast<size_t>(width / 2) * (height / 2), 128);
    V = U;
  }
};

struct Rgb565 {
  VideoFormat Format{};
  std::vector<uint16_t> Pixels;
  Rgb565(int width, int height, int r = 5, int g = 6, int b = 5) {
    Format.Width = width, Format.Height = height;
    PixFmt_SetRgb(&Format.Pixel, 16, r, g, b, 0, 0, 0);
    Format.Pixel.Flags |= kAligned16;
    (void)PixFmt_ComputePitch(&Format);
    Pixels.assign(static_cast<size_t>(Format.Pitch / 2) * height, 0x5A5A);
  }
  uint16_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * (Format.Pitch / 2) + x]; }
};

// The portable entries: these tests check the twin's arithmetic on every
// processor (the generated routines need the coprocessor; the ARM tests
// run them against the twin).
void UseTwins(Blitter* b) {
  for (BlitRoutine& r : b->Routine)
    if (r.Entry) r.Entry = Blit_PortableEntry(&r);
}

// Whole picture into whole picture.
void Blit(Blitter* b, Rgb565& dst, Yuv420& src, const BlitFx& fx) {
  ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
  UseTwins(b);
  Rect d{0, 0, dst.Format.Width, dst.Format.Height}, s{0, 0, src.Format.Width, src.Format.Height};
  Blit_FitRects(b, &d, &s);
  void* planes[MAXPLANES] = {dst.Pixels.data()};
  const void* srcPlanes[MAXPLANES] = {src.Y.data(), src.U.data(), src.V.data()};
  Blit_Frame(b, planes, srcPlanes, nullptr, -1, -1);
}

TEST(BlitWmmxTest, ServesAlignedFourTwoZeroIntoFiveSixFiveWithTheDefaultBlock) {
  Blitter* b = Blit_Create(kWmmxCpu, nullptr);
  Yuv420 src(32, 16);
  Rgb565 dst(32, 16);
  int32_t caps = 0;
  ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, nullptr, &caps), ERR_NONE);
  const BlitRoutine& r = b->Routine[0];
  EXPECT_EQ(Blit_PortableEntry(&r), &Blit_TwinWmmxYuv420);
  EXPECT_EQ(caps, 0x1F);
  EXPECT_EQ(r.SrcAlign, 8);
  EXPECT_EQ(r.DstPosAlign, 8);
  EXPECT_EQ(r.DstSizeAlign, 8);
  EXPECT_GT(r.Code.Used, 0);
  BlitWmmxBlock block{};
  ASSERT_TRUE(Blit_WmmxBlock(&r, &block));
  const uint16_t lanes[8] = {0x019A, 0x0064, 0x00D0, 0x0206, 0xFF20, 0x0088, 0xFEEA, 0x012B};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block.Lanes[i], lanes[i]) << "lane " << i;
  EXPECT_FALSE(block.Subtract[BLIT_WMMX_VTOR]);
  EXPECT_TRUE(block.Subtract[BLIT_WMMX_UTOG]);
  EXPECT_TRUE(block.Subtract[BLIT_WMMX_VTOG]);
  EXPECT_FALSE(block.Subtract[BLIT_WMMX_UTOB]);
  Blit_Destroy(b);

  // Without the coprocessor, without the alignment flag on either side, or
  // a case the routine does not cover: the routines of other processors.
  struct Case {
    const char* name;
    uint32_t cpu, srcFlags, dstFlags;
    int r, g, b;
    int32_t direction, scale;
    BlitRoutineFn entry;
  } cases[] = {
      {"no Wireless MMX", CPU_ARMV5TE, kAligned16, kAligned16, 5, 6, 5, 0, ASPECT_ONE, &Blit_TwinYuv420Blocks},
      {"unaligned source", kWmmxCpu, 0, kAligned16, 5, 6, 5, 0, ASPECT_ONE, &Blit_TwinYuv420Blocks},
      {"unaligned destination", kWmmxCpu, kAligned16, 0, 5, 6, 5, 0, ASPECT_ONE, &Blit_TwinYuv420Blocks},
      {"5-5-5", kWmmxCpu, kAligned16, kAligned16, 5, 5, 5, 0, ASPECT_ONE, &Blit_TwinYuvToRgb},
      {"turned", kWmmxCpu, kAligned16, kAligned16, 5, 6, 5, DIR_SWAPXY, ASPECT_ONE, &Blit_TwinWmmxYuv420},
      {"turned and doubled", kWmmxCpu, kAligned16, kAligned16, 5, 6, 5, DIR_SWAPXY, 2 * ASPECT_ONE, &Blit_TwinWmmxYuv420},
      {"turned and halved", kWmmxCpu, kAligned16, kAligned16, 5, 6, 5, DIR_SWAPXY, ASPECT_ONE / 2, &Blit_TwinWmmxYuv420},
      {"doubled", kWmmxCpu, kAligned16, kAligned16, 5, 6, 5, 0, 2 * ASPECT_ONE, &Blit_TwinWmmxYuv420},
      {"halved", kWmmxCpu, kAligned16, kAligned16, 5, 6, 5, 0, ASPECT_ONE / 2, &Blit_TwinWmmxYuv420},
      {"scaled by 4/5", kWmmxCpu, kAligned16, kAligned16, 5, 6, 5, 0, ASPECT_ONE * 4 / 5, &Blit_TwinWmmxYuv420},
      {"turned and scaled by 4/5", kWmmxCpu, kAligned16, kAligned16, 5, 6, 5, DIR_SWAPXY, ASPECT_ONE * 4 / 5,
       &Blit_TwinYuvToRgb},
      {"mirrored both ways", kWmmxCpu, kAligned16, kAligned16, 5, 6, 5, DIR_MIRRORX | DIR_MIRRORY, ASPECT_ONE,
       &Blit_TwinWmmxYuv420},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blitter* other = Blit_Create(c.cpu, nullptr);
    Yuv420 in(32, 16, c.srcFlags);
    Rgb565 out(32, 16, c.r, c.g, c.b);
    out.Format.Pixel.Flags = (out.Format.Pixel.Flags & ~kAligned16) | c.dstFlags;
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = c.direction;
    fx.ScaleX = fx.ScaleY = c.scale;
    ASSERT_EQ(Blit_Setup(other, &out.Format, &in.Format, &fx, nullptr), ERR_NONE);
    EXPECT_EQ(Blit_PortableEntry(&other->Routine[0]), c.entry);
    Blit_Destroy(other);
  }
}

TEST(BlitWmmxTest, FlatPicturesGiveBlackWhiteAndSaturatedFields) {
  struct Case {
    uint8_t y, u, v;
    uint16_t pixel;
  } cases[] = {
      {16, 128, 128, 0x0000},   // black
      {235, 128, 128, 0xFFFF},  // white
      {255, 128, 128, 0xFFFF},  // saturated above: every field full
      {0, 128, 128, 0x0000},    // saturated below
      {81, 90, 240, 0xF800},    // studio red: green and blue below 0
      {41, 240, 110, 0x001F},   // studio blue
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Y " << int(c.y) << " U " << int(c.u) << " V " << int(c.v));
    Blitter* b = Blit_Create(kWmmxCpu, nullptr);
    Yuv420 src(16, 8);
    src.Fill(c.y, c.u, c.v);
    Rgb565 dst(16, 8);
    Blit(b, dst, src, Blit_DefaultFx());
    ASSERT_EQ(b->Routine[0].Entry, &Blit_TwinWmmxYuv420);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(dst.At(x, y), c.pixel) << "at " << x << "," << y;
    Blit_Destroy(b);
  }
}

// Ordered dithering adds each offset 0..7 once per eight pixels of a row
// (green half of it, each twice), so the fields of those eight pixels sum
// to the undithered channel value (twice it for green), here 98, 99, 99
// for a flat grey of Y 100.
TEST(BlitWmmxTest, OrderedDitheringKeepsTheMeanOfEveryEightPixels) {
  Yuv420 src(16, 8);
  src.Fill(100, 128, 128);
  Rgb565 plain(16, 8), dithered(16, 8);
  Blitter* b = Blit_Create(kWmmxCpu, nullptr);
  Blit(b, plain, src, Blit_DefaultFx());
  BlitFx fx = Blit_DefaultFx();
  fx.Flags = BLITFX_DITHER;
  Blit(b, dithered, src, fx);
  const uint16_t flat = static_cast<uint16_t>((98 >> 3) << 11 | (99 >> 2) << 5 | (99 >> 3));
  for (int y = 0; y < 8; ++y) {
    for (int group = 0; group < 2; ++group) {
      int sums[3] = {};
      for (int x = 8 * group; x < 8 * group + 8; ++x) {
        EXPECT_EQ(plain.At(x, y), flat);
        const uint16_t p = dithered.At(x, y);
        sums[0] += p >> 11, sums[1] += (p >> 5) & 63, sums[2] += p & 31;
      }
      EXPECT_EQ(sums[0], 98) << "row " << y;
      EXPECT_EQ(sums[1], 2 * 99) << "row " << y;
      EXPECT_EQ(sums[2], 99) << "row " << y;
    }
    // The two rows of a pair place the offsets differently.
    if (y % 2 == 1) {
      bool differ = false;
      for (int x = 0; x < 8; ++x) differ |= dithered.At(x, y) != dithered.At(x, y - 1);
      EXPECT_TRUE(differ) << "row " << y;
    }
  }
  Blit_Destroy(b);
}

// Every direction and scale code the routine serves puts the pixels where
// they belong: each pixel is the exact conversion (the routine's 16.16
// coefficients) of its nearest source sample within one step of every
// field, and nothing is written around the rectangle.
TEST(BlitWmmxTest, DirectionsAndScalesPlaceTheNearestSamples) {
  int compared = 0;
  constexpr int32_t kFixed[] = {8, 16, 32}, kScaled[] = {11, 20, 24};
  for (const int32_t cx : {8, 16, 32, 11, 12, 20}) {
    for (const int32_t cy : (cx == 8 || cx == 16 || cx == 32) ? kFixed : kScaled) {
      for (int32_t direction = 0; direction < 8; ++direction) {
        const bool turned = direction & DIR_SWAPXY;
        if (turned && !(cx == 8 || cx == 16 || cx == 32)) continue;  // turned at the fixed codes only
        for (const uint32_t flags : {0u, 0x80u, BLITFX_STRIPES}) {
          SCOPED_TRACE(testing::Message() << "codes " << cx << "," << cy << " direction " << direction << " flags 0x"
                                          << std::hex << flags);
          // The source the 80x24 rectangle takes whole at these codes
          // (even sizes: one chroma sample for every two).
          auto need = [](int pixels, int32_t code) { return ((pixels * code + 15) / 16 + 1) & ~1; };
          Yuv420 src(turned ? need(24, cx) : need(80, cx), turned ? need(80, cy) : need(24, cy));
          src.Pattern(static_cast<uint32_t>(direction * 7 + cx + cy));
          BlitFx fx = Blit_DefaultFx();
          fx.Direction = direction;
          fx.Flags = flags;
          fx.ScaleX = ASPECT_ONE * 16 / cx;
          fx.ScaleY = ASPECT_ONE * 16 / cy;
          Rgb565 dst(96, 40);
          Blitter* b = Blit_Create(kWmmxCpu, nullptr);
          ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
          ASSERT_EQ(Blit_PortableEntry(&b->Routine[0]), &Blit_TwinWmmxYuv420);
          UseTwins(b);
          Rect d{8, 8, 80, 24}, s{0, 0, src.Format.Width, src.Format.Height};
          Blit_FitRects(b, &d, &s);
          ASSERT_EQ(d.x, 8);
          ASSERT_EQ(d.y, 8);
          ASSERT_EQ(d.Width, 80);
          ASSERT_EQ(d.Height, 24);
          ASSERT_EQ(s.x, 0);
          ASSERT_EQ(s.y, 0);
          void* planes[MAXPLANES] = {dst.Pixels.data()};
          const void* srcPlanes[MAXPLANES] = {src.Y.data(), src.U.data(), src.V.data()};
          Blit_Frame(b, planes, srcPlanes, nullptr, -1, -1);
          const int32_t* k = b->Routine[0].Coefficients;
          for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 96; ++x) {
              const uint16_t a = dst.At(x, y);
              if (x < 8 || x >= 88 || y < 8 || y >= 32) {
                ASSERT_EQ(a, 0x5A5A) << "written outside at " << x << "," << y;
                continue;
              }
              // The routine's column and row of the pixel: turned, its
              // rows run along the destination's x.
              const int across = direction & DIR_MIRRORX ? 87 - x : x - 8;
              const int down = direction & DIR_MIRRORY ? 31 - y : y - 8;
              const int col = turned ? down : across, row = turned ? across : down;
              const int sx = col * cx / 16, sy = row * cy / 16;
              const double luma = src.Y[static_cast<size_t>(sy) * src.Format.Width + sx] * double(k[BLIT_YFACTOR]);
              const size_t c = static_cast<size_t>(sy / 2) * (src.Format.Width / 2) + sx / 2;
              const double u = src.U[c], v = src.V[c];
              const double exact[3] = {luma + v * k[BLIT_VTOR] + k[BLIT_RCONST],
                                       luma + u * k[BLIT_UTOG] + v * k[BLIT_VTOG] + k[BLIT_GCONST],
                                       luma + u * k[BLIT_UTOB] + k[BLIT_BCONST]};
              const int fields[3] = {a >> 11, (a >> 5) & 63, a & 31};
              for (int i = 0; i < 3; ++i) {
                const int expected = std::clamp(static_cast<int>(exact[i] / 65536), 0, 255) >> (i == 1 ? 2 : 3);
                ASSERT_LE(std::abs(fields[i] - expected), 1) << "channel " << i << " at " << x << "," << y;
              }
            }
          }
          Blit_Destroy(b);
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 324);
}

TEST(BlitWmmxTest, GeneratedRoutinesHoldOnlyWirelessMmxAndArmV5teInstructions) {
  const bool tools = armtools::Require();
  int generated = 0;
  armtools::LintBatch lint;
  for (int32_t direction = 0; direction < 8; ++direction) {
    for (const uint32_t flags : {0u, BLITFX_DITHER | BLITFX_SLOW_VIDEO}) {
      for (const int32_t scale : {ASPECT_ONE / 2, ASPECT_ONE, 2 * ASPECT_ONE, ASPECT_ONE * 16 / 11}) {
      SCOPED_TRACE(testing::Message() << "direction " << direction << " flags " << flags << " scale " << scale);
      Blitter* b = Blit_Create(kWmmxCpu, nullptr);
      Yuv420 src(32, 32);
      Rgb565 dst(32, 32);
      BlitFx fx = Blit_DefaultFx();
      fx.Direction = direction;
      fx.Flags = flags;
      fx.ScaleX = scale;
      const int32_t other = scale == ASPECT_ONE || scale == ASPECT_ONE * 16 / 11 ? scale
                            : scale < ASPECT_ONE                                ? 2 * ASPECT_ONE
                                                                               : ASPECT_ONE / 2;
      fx.ScaleY = direction & DIR_MIRRORY ? scale : other;
      ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
      for (int index = 0; index < ((flags & BLITFX_SLOW_VIDEO) ? 2 : 1); ++index) {
        const BlitRoutine& r = b->Routine[index];
        if (Blit_PortableEntry(&r) != &Blit_TwinWmmxYuv420) continue;  // turned at 16/11: another routine
        ASSERT_GT(r.Code.Used, 0);
        ++generated;
        if (tools) {
          lint.Add(armtools::Words(r.Code.Block, r.Code.Used), "iwmmxt",
                   (testing::Message() << "direction " << direction << " flags " << flags << " scale " << scale
                                       << " routine " << index)
                       .GetString(),
                   "iwmmxt");
        }
      }
      Blit_Destroy(b);
      }
    }
  }
  EXPECT_EQ(generated, 84);
  EXPECT_EQ(lint.Run(), "");
}

}  // namespace
