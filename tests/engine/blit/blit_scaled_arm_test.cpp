// The pixel-walk routines run on this processor against their portable
// twins: the general YUV to RGB routine and the half-size one, the low-bit
// grey palettes and the RGB and palette sources, each at random scale
// codes, directions, effects and sizes. Every source plane ends at an
// unreadable page (an over-read faults) and the whole destination, around
// the rectangle too, must come out the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/blit/blitter.h"
#include "engine/blit/rgb.h"
#include "engine/blit/yuv_rgb.h"
#include "engine/graph/pixel_format.h"
#include "framework/device/cpu.h"
#include "tests/engine/blit/blit_differential.h"
#include "tests/support/arm_only.h"

namespace {

using blitdiff::Picture;
using blitdiff::RunBothEntries;
using blitdiff::kLayouts;
using blitdiff::Layout;

using blitdiff::ScaleOf;
constexpr auto& kCodes = blitdiff::kScaleCodes;

// A source of layout l, of random size in whole chroma samples.
void RandomYuv(Picture& src, const Layout& l, std::mt19937& random) {
  // One chroma sample covers 1 << shift luma samples, so multiples of the larger unit divide
  // evenly along both axes. With both shifts 1 the unit is 2, giving widths 4 to 42 and heights 4
  // to 34; a shift of 2 makes it 4, giving widths 8 to 44 and heights 8 to 36.
  const int unit = 1 << std::max(l.cx, l.cy);
  src.Yuv(l, unit * (2 + static_cast<int>(random() % (40 / unit))), unit * (2 + static_cast<int>(random() % (32 / unit))),
          &random);
}

// The source's width and height as the destination's axes see them;
// answers whether the direction turns the picture.
bool TurnedSize(const Picture& src, const BlitFx& fx, int* w, int* h) {
  const bool swap = fx.Direction & DIR_SWAPXY;
  *w = swap ? src.Format.Height : src.Format.Width;
  *h = swap ? src.Format.Width : src.Format.Height;
  return swap;
}

// Every fourth run, 60 of the 240, asks RandomGeneralCase for the half-size form and the rest for
// the general one. The comparison itself happens in RunBothEntries; the counters afterwards show
// that the random draws did reach the special forms, since agreement over paths never taken would
// prove nothing.
TEST(BlitScaledArmTest, GeneralAndHalfSizeYuvRoutinesGiveTheTwinsBytes) {
  SKIP_UNLESS_ARM();
  CpuInfo cpu{};
  Cpu_Detect(&cpu);
  // The seed is fixed, so a failing run number names the same case when the same build runs again.
  // Adding, removing or reordering a draw shifts the cases after it.
  std::mt19937 random(4242);
  int half = 0, smooth = 0, signedForm = 0, dithered = 0;
  for (int run = 0; run < 240; ++run) {
    const bool halfSize = run % 4 == 0;
    const blitdiff::GeneralCase c = blitdiff::RandomGeneralCase(random, halfSize);
    const Layout& l = *c.layout;
    const blitdiff::RgbLayout& rgb = *c.rgb;
    const int codeX = c.codeX, codeY = c.codeY;
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    fx.ScaleX = ScaleOf(codeX), fx.ScaleY = ScaleOf(codeY);
    if (random() % 2) fx.Flags |= BLITFX_DITHER;
    if (random() % 3 == 0) fx.Flags |= halfSize ? BLITFX_SMOOTH : BLITFX_SMOOTH_FINE;
    if (random() % 2) fx.Flags |= 0x80u;  // the reverse stripe order
    if (random() % 4 == 0) fx.Flags |= BLITFX_STRIPES;
    if (random() % 4 == 0) fx.Flags |= BLITFX_FLIP_SOURCE;
    if (random() % 2) {
      // The remainder lies in 0 to 128, so these three adjustments run from -64 to 64 with both
      // ends included; the blue offset runs from -32 to 32. In the other half of the runs all four
      // keep their defaults.
      fx.Brightness = static_cast<int32_t>(random() % 129) - 64;
      fx.Contrast = static_cast<int32_t>(random() % 129) - 64;
      fx.Saturation = static_cast<int32_t>(random() % 129) - 64;
      fx.BlueOffset = static_cast<int32_t>(random() % 65) - 32;
    }
    // The mask passes on only a capability this processor reported, because the generated code is
    // executed here. On a processor without ARMv5TE both branches give 0, which is why signedForm
    // is checked only under that capability at the end.
    const uint32_t caps = random() % 2 ? cpu.Caps & CPU_ARMV5TE : 0;
    Picture src;
    RandomYuv(src, l, random);
    int w, h;
    const bool swap = TurnedSize(src, fx, &w, &h);
    Picture dst;
    // A code counts source sixteenths per destination pixel, so a 40-pixel side at code 32 becomes
    // 40 * 16 / 32 = 20, and the 8 added gives 28, leaving room around the picture. When turned, w
    // is the source's height, so it must be divided by codeY.
    dst.Packed(PF_RGB, rgb.bits, rgb.r, rgb.g, rgb.b, w * 16 / (swap ? codeY : codeX) + 8,
               h * 16 / (swap ? codeX : codeY) + 8, nullptr);
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << l.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << rgb.bits << " bits, codes " << codeX << "x"
                                    << codeY << " direction " << fx.Direction << " flags 0x" << std::hex << fx.Flags
                                    << std::dec << " caps " << caps);
    Blitter* b = Blit_Create(caps, nullptr);
    if (const BlitRoutine* r = RunBothEntries(b, fx, dst, src, nullptr, random, Blit_TwinYuvToRgb)) {
      // Counts a run only if the routine itself carries code 32 on both axes and the formats are
      // 4:2:0 into 16 bits; having asked for half size is not enough.
      half += r->ScaleCodeX == 32 && r->ScaleCodeY == 32 && rgb.bits == 16 && l.cx == 1 && l.cy == 1;
      smooth += r->Interpolate;
      signedForm += r->SignedCoefficients;
      dithered += (fx.Flags & BLITFX_DITHER) && !r->SignedCoefficients;
    }
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_GT(half, 0);
  EXPECT_GT(smooth, 0);
  EXPECT_GT(dithered, 0);
  if (cpu.Caps & CPU_ARMV5TE) {
    EXPECT_GT(signedForm, 0);
  }
}

TEST(BlitScaledArmTest, LowBitPaletteRoutinesGiveTheTwinsBytes) {
  SKIP_UNLESS_ARM();
  std::mt19937 random(515);
  for (int run = 0; run < 160; ++run) {
    const Layout& l = kLayouts[random() % 6];
    const int bits = random() % 2 ? 2 : 4;
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    const bool doubleX = random() % 3 == 0, doubleY = random() % 3 == 0;
    fx.ScaleX = doubleX ? 2 * ASPECT_ONE : ASPECT_ONE;
    fx.ScaleY = doubleY ? 2 * ASPECT_ONE : ASPECT_ONE;
    if (random() % 2) fx.Flags |= BLITFX_DITHER;
    if (random() % 2) fx.Flags |= 0x80u;
    if (random() % 4 == 0) fx.Flags |= BLITFX_STRIPES;
    if (random() % 4 == 0) fx.Flags |= BLITFX_FLIP_SOURCE;
    if (random() % 2) fx.Brightness = static_cast<int32_t>(random() % 129) - 64;
    const uint32_t inverted = random() % 2 ? PF_INVERTED : 0;
    Picture src;
    RandomYuv(src, l, random);
    int w, h;
    const bool swap = TurnedSize(src, fx, &w, &h);
    Picture dst;
    // The doubling must follow the source axis that lands on each side. A 20 x 12 source, turned
    // and doubled in y only, has w = 12 and h = 20, so the destination is 12 * 2 + 8 = 32 wide and
    // 20 + 8 = 28 high.
    dst.Packed(PF_PALETTE | inverted, bits, 0, 0, 0, w * ((swap ? doubleY : doubleX) ? 2 : 1) + 8,
               h * ((swap ? doubleX : doubleY) ? 2 : 1) + 8, nullptr);
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << l.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << bits << " bits" << (inverted ? " inverted" : "")
                                    << " doubled " << doubleX << doubleY << " direction " << fx.Direction
                                    << " flags 0x" << std::hex << fx.Flags);
    Blitter* b = Blit_Create(0, nullptr);
    RunBothEntries(b, fx, dst, src, nullptr, random, Blit_TwinYuvToLowBitPalette);
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
}

TEST(BlitScaledArmTest, RgbAndPaletteSourcesGiveTheTwinsBytes) {
  SKIP_UNLESS_ARM();
  struct Rgb {
    int bits;
    // Each RGB row has a nonzero red mask, so in.r alone tells RGB from palette further down; a
    // row with red 0 would be taken for a palette.
    uint32_t r, g, b;  // all 0: palette indices
  };
  constexpr Rgb kSources[] = {{1, 0, 0, 0},  {2, 0, 0, 0},  {4, 0, 0, 0},  {8, 0, 0, 0},
                              {8, 0xE0, 0x1C, 0x03}, {16, 0xF800, 0x07E0, 0x001F}, {16, 0x7C00, 0x03E0, 0x001F},
                              {24, 0xFF0000, 0x00FF00, 0x0000FF}, {32, 0x0000FF, 0x00FF00, 0xFF0000}};
  constexpr Rgb kDestinations[] = {{16, 0xF800, 0x07E0, 0x001F}, {16, 0x7C00, 0x03E0, 0x001F},
                                   {24, 0xFF0000, 0x00FF00, 0x0000FF}, {32, 0xFF0000, 0x00FF00, 0x0000FF}};
  std::vector<uint8_t> palette(256 * PALETTE_ENTRY_SIZE);
  std::mt19937 random(31337);
  for (uint8_t& p : palette) p = static_cast<uint8_t>(random());
  int changed = 0;
  for (int run = 0; run < 240; ++run) {
    // Every fourth run: routine 1 of the plain 5:6:5 copy against a
    // previous frame that differs in places.
    const bool changedGroups = run % 4 == 0;
    const Rgb& in = changedGroups ? kSources[5] : kSources[random() % 9];
    const Rgb& out = changedGroups ? kDestinations[0] : kDestinations[random() % 4];
    const int codeX = changedGroups ? 16 : kCodes[random() % 9], codeY = changedGroups ? 16 : kCodes[random() % 9];
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    fx.ScaleX = ScaleOf(codeX), fx.ScaleY = ScaleOf(codeY);
    if (random() % 4 == 0) fx.Flags |= BLITFX_STRIPES;
    if (random() % 4 == 0) fx.Flags |= BLITFX_FLIP_SOURCE;
    if (changedGroups) fx.Flags |= BLITFX_SLOW_VIDEO;
    Picture src;
    // Widths are multiples of 8, from 8 to 48, so a row fills whole bytes even at 1 bit per pixel;
    // heights run from 4 to 33.
    src.Packed(in.r ? PF_RGB : PF_PALETTE, in.bits, in.r, in.g, in.b, 8 * (1 + static_cast<int>(random() % 6)),
               4 + static_cast<int>(random() % 30), &random);
    if (!in.r && random() % 4) src.Format.Palette = palette.data();  // else the grey ramp (below 8 bits)
    // Overrides the draw above: an 8-bit palette source gets a palette in every run, while 1, 2
    // and 4 bits go without one in about a quarter of theirs.
    if (!in.r && in.bits == 8) src.Format.Palette = palette.data();
    Picture prev;
    if (changedGroups) {
      prev.Format = src.Format;
      prev.Add(src.Buffers[0]->size(), &random);
      const uint8_t* s = src.Buffers[0]->data();
      uint8_t* p = prev.Buffers[0]->data();
      // Every byte of the previous frame is rewritten here: about one in 24 differs from the new
      // frame in its lowest bit and the rest are equal, so the routine meets both changed and
      // unchanged stretches.
      for (size_t i = 0; i < src.Buffers[0]->size(); ++i) p[i] = random() % 24 ? s[i] : static_cast<uint8_t>(s[i] ^ 1);
    }
    int w, h;
    const bool swap = TurnedSize(src, fx, &w, &h);
    Picture dst;
    dst.Packed(PF_RGB, out.bits, out.r, out.g, out.b, w * 16 / (swap ? codeY : codeX) + 8,
               h * 16 / (swap ? codeX : codeY) + 8, nullptr);
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << in.bits << (in.r ? " bits RGB" : " bits palette")
                                    << " " << src.Format.Width << "x" << src.Format.Height << " -> " << out.bits
                                    << " bits, codes " << codeX << "x" << codeY << " direction " << fx.Direction
                                    << " flags 0x" << std::hex << fx.Flags);
    Blitter* b = Blit_Create(0, nullptr);
    RunBothEntries(b, fx, dst, src, changedGroups ? &prev : nullptr, random, Blit_TwinRgbToRgb);
    changed += b->Routine[changedGroups ? 1 : 0].Index == 1;
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_GT(changed, 0);
}

}  // namespace
