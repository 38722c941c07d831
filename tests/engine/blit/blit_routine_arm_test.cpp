// Generated blit routines run on this processor against the portable entry
// of the same routine: random formats, directions, scales, effects, picture
// and rectangle sizes; each source plane ends at an unreadable page (an
// over-read faults) and the whole destination, around the rectangle too,
// must come out the same.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/blit/blitter.h"
#include "engine/graph/pixel_format.h"
#include "framework/device/cpu.h"
#include "tests/engine/blit/blit_differential.h"
#include "tests/support/arm_only.h"

namespace {

using blitdiff::kLayouts;
using blitdiff::Layout;
using blitdiff::Picture;
using blitdiff::RunBothEntries;

// A destination layout of the source's subsampling: the last of a few
// random tries that has it, else the source's own.
const Layout& SameSubsampling(const Layout& srcLayout, std::mt19937& random) {
  const Layout* dstLayout = &srcLayout;
  for (int tries = 0; tries < 8; ++tries) {
    const Layout& l = kLayouts[random() % 6];
    if (l.cx == srcLayout.cx && l.cy == srcLayout.cy) dstLayout = &l;
  }
  return *dstLayout;
}

// A planar source and a destination of the same subsampling, of random
// sizes in whole chroma samples.
void PlanarPair(const Layout& srcLayout, const Layout& dstLayout, Picture& src, Picture& dst, std::mt19937& random) {
  const int unit = 1 << (srcLayout.cx > srcLayout.cy ? srcLayout.cx : srcLayout.cy);
  auto dimension = [&](int most) { return unit * (2 + static_cast<int>(random() % (most / unit))); };
  src.Yuv(srcLayout, dimension(48), dimension(40), &random);
  dst.Yuv(dstLayout, dimension(56), dimension(48), &random);
}

// A planar run: a random source layout, a destination of the same
// subsampling, both pictures, and effects of a random direction (not
// turned when the chroma's shifts differ) and stripe order.
struct PlanarRun {
  const Layout* SrcLayout;
  const Layout* DstLayout;
  Picture Src, Dst;
  BlitFx Fx;
  explicit PlanarRun(std::mt19937& random) {
    SrcLayout = &kLayouts[random() % 6];
    DstLayout = &SameSubsampling(*SrcLayout, random);
    PlanarPair(*SrcLayout, *DstLayout, Src, Dst, random);
    Fx = Blit_DefaultFx();
    Fx.Direction = static_cast<int32_t>(random() % 8);
    if (SrcLayout->cx != SrcLayout->cy) Fx.Direction &= ~DIR_SWAPXY;
    Fx.Flags = random() % 2 ? 0x80u : 0u;  // the reverse stripe order
  }
  testing::Message Describe(int run) const {
    return testing::Message() << "run " << run << ": " << SrcLayout->name << " " << Src.Format.Width << "x"
                              << Src.Format.Height << " -> " << DstLayout->name << " " << Dst.Format.Width << "x"
                              << Dst.Format.Height << " direction " << Fx.Direction;
  }
};

// A 4:2:0 source layout of the block routine: with changed blocks a
// one-buffer layout (I420 or YV12, as routine 1 needs for its previous
// frame), else also 4:2:0 in planes of its own.
const Layout& BlockLayout(bool changedBlocks, std::mt19937& random) {
  return changedBlocks ? kLayouts[4 + random() % 2] : kLayouts[random() % 2 ? 0 : 4 + random() % 2];
}

// The effects of a block routine's run: flags, then a random direction,
// dithering, stripe order, routine 1 with changed blocks, half the time
// adjustments with the colour offset `offset`, and into 16 bits doubling
// in either axis (doubled[0] x, doubled[1] y).
BlitFx BlockFx(uint32_t flags, bool changedBlocks, int bits, int32_t BlitFx::*offset, std::mt19937& random,
               bool (&doubled)[2]) {
  BlitFx fx = Blit_DefaultFx();
  fx.Flags = flags;
  fx.Direction = static_cast<int32_t>(random() % 8);
  if (random() % 2) fx.Flags |= BLITFX_DITHER;
  if (random() % 2) fx.Flags |= 0x80u;  // the reverse stripe order
  if (changedBlocks) fx.Flags |= BLITFX_SLOW_VIDEO;
  if (random() % 2) {
    fx.Brightness = static_cast<int32_t>(random() % 129) - 64;
    fx.Contrast = static_cast<int32_t>(random() % 129) - 64;
    fx.Saturation = static_cast<int32_t>(random() % 129) - 64;
    fx.*offset = static_cast<int32_t>(random() % 65) - 32;
  }
  doubled[0] = bits == 16 && random() % 3 == 0;
  doubled[1] = bits == 16 && random() % 3 == 0;
  fx.ScaleX = doubled[0] ? 2 * ASPECT_ONE : ASPECT_ONE;
  fx.ScaleY = doubled[1] ? 2 * ASPECT_ONE : ASPECT_ONE;
  return fx;
}

// A 4:2:0 source of random size, its previous frame (one-buffer layouts:
// the source with changes in places) and an RGB destination room for the
// turned picture doubled and 8 pixels more.
void BlockPictures(const Layout& srcLayout, const BlitFx& fx, int bits, uint32_t r, uint32_t g, uint32_t b,
                   Picture& src, Picture& prev, Picture& dst, std::mt19937& random) {
  src.Yuv(srcLayout, 4 * (2 + static_cast<int>(random() % 12)), 4 * (2 + static_cast<int>(random() % 10)), &random);
  prev.Yuv(srcLayout, src.Format.Width, src.Format.Height, &random);
  if (srcLayout.oneBuffer) blitdiff::MakePrevious(src, prev, random);
  const bool swap = fx.Direction & DIR_SWAPXY;
  const int wide = (swap ? src.Format.Height : src.Format.Width) * 2 + 8;
  const int high = (swap ? src.Format.Width : src.Format.Height) * 2 + 8;
  dst.Packed(PF_RGB, bits, r, g, b, wide, high, nullptr);
}

TEST(BlitRoutineArmTest, GeneratedRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  std::mt19937 random(77);
  int generated = 0;
  for (int run = 0; run < 300; ++run) {
    PlanarRun p(random);
    SCOPED_TRACE(p.Describe(run));
    Blitter* b = Blit_Create(0, nullptr);
    generated += RunBothEntries(b, p.Fx, p.Dst, p.Src, nullptr, random) != nullptr;
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 300);
}

// The 4:2:0 to RGB block routine, in both arithmetic forms (plain ARMv4
// and, where the processor has it, ARMv5TE), with dithering, adjustments
// and routine 1 against a previous frame that differs in places.
TEST(BlitRoutineArmTest, YuvToRgbRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  CpuInfo cpu{};
  Cpu_Detect(&cpu);
  struct Rgb {
    const char* name;
    int bits;
    uint32_t r, g, b;
  };
  constexpr Rgb kRgb[] = {{"5:6:5", 16, 0xF800, 0x07E0, 0x001F}, {"5:5:5", 16, 0x7C00, 0x03E0, 0x001F},
                          {"4:4:4 in 16", 16, 0x0F00, 0x00F0, 0x000F}, {"8:8:8", 32, 0xFF0000, 0x00FF00, 0x0000FF},
                          {"BGR 8:8:8", 32, 0x0000FF, 0x00FF00, 0xFF0000}};
  std::mt19937 random(1234);
  int generated = 0, signedForm = 0, dithered = 0, changed = 0;
  for (int run = 0; run < 300; ++run) {
    const bool changedBlocks = random() % 3 == 0;
    const Layout& srcLayout = BlockLayout(changedBlocks, random);
    const Rgb& rgb = kRgb[random() % 5];
    bool doubled[2];
    const BlitFx fx = BlockFx(0, changedBlocks, rgb.bits, &BlitFx::RedOffset, random, doubled);
    const uint32_t caps = random() % 2 ? cpu.Caps : 0;
    Picture src, prev, dst;
    BlockPictures(srcLayout, fx, rgb.bits, rgb.r, rgb.g, rgb.b, src, prev, dst, random);
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcLayout.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << rgb.name << " direction " << fx.Direction
                                    << " flags 0x" << std::hex << fx.Flags << std::dec << " caps " << caps
                                    << " doubled " << doubled[0] << doubled[1]);
    Blitter* b = Blit_Create(caps, nullptr);
    if (const BlitRoutine* r = RunBothEntries(b, fx, dst, src, changedBlocks ? &prev : nullptr, random)) {
      ++generated;
      signedForm += r->SignedCoefficients;
      dithered += (fx.Flags & BLITFX_DITHER) && !r->SignedCoefficients;
      changed += r->Index == 1;
    }
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 300);
  EXPECT_GT(dithered, 0);
  EXPECT_GT(changed, 0);
  if (cpu.Caps & CPU_ARMV5TE) {
    EXPECT_GT(signedForm, 0);
  }
}

// RGB sources into RGB at 1:1: every pair of a few layouts, directions.
TEST(BlitRoutineArmTest, RgbToRgbRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  struct Rgb {
    int bits;
    uint32_t r, g, b;
  };
  constexpr Rgb kSources[] = {{8, 0xE0, 0x1C, 0x03},           {16, 0xF800, 0x07E0, 0x001F},
                              {16, 0x7C00, 0x03E0, 0x001F},    {24, 0xFF0000, 0x00FF00, 0x0000FF},
                              {32, 0xFF0000, 0x00FF00, 0x0000FF}, {32, 0x000000FF, 0x0000FF00, 0x00FF0000}};
  constexpr Rgb kDestinations[] = {{16, 0xF800, 0x07E0, 0x001F}, {16, 0x7C00, 0x03E0, 0x001F},
                                   {24, 0xFF0000, 0x00FF00, 0x0000FF}, {32, 0xFF0000, 0x00FF00, 0x0000FF}};
  std::mt19937 random(99);
  int generated = 0;
  for (int run = 0; run < 200; ++run) {
    const Rgb& in = kSources[random() % 6];
    const Rgb& out = kDestinations[random() % 4];
    Picture src, dst;
    // The source's bytes are drawn once the destination is known.
    src.Packed(PF_RGB, in.bits, in.r, in.g, in.b, 4 + static_cast<int>(random() % 40), 4 + static_cast<int>(random() % 30),
               nullptr);
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    const bool swap = fx.Direction & DIR_SWAPXY;
    dst.Packed(PF_RGB, out.bits, out.r, out.g, out.b, (swap ? src.Format.Height : src.Format.Width) + 8,
               (swap ? src.Format.Width : src.Format.Height) + 8, nullptr);
    for (size_t i = 0; i < src.Buffers[0]->size(); ++i) src.Buffers[0]->data()[i] = static_cast<uint8_t>(random());
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << in.bits << " bits -> " << out.bits << " bits, "
                                    << src.Format.Width << "x" << src.Format.Height << " direction "
                                    << fx.Direction);
    Blitter* b = Blit_Create(0, nullptr);
    generated += RunBothEntries(b, fx, dst, src, nullptr, random) != nullptr;
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 200);
}

// The lookup form of the 4:2:0 block routine: field layouts, directions,
// doubling, dithering (turned tables), adjustments and routine 1.
TEST(BlitRoutineArmTest, LookupRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  struct Rgb {
    int bits;
    uint32_t r, g, b;
  };
  constexpr Rgb kRgb[] = {{16, 0xF800, 0x07E0, 0x001F}, {16, 0x7C00, 0x03E0, 0x001F}, {16, 0x0F00, 0x00F0, 0x000F},
                          {16, 0xF800, 0x07C0, 0x000F}, {32, 0xFF0000, 0x00FF00, 0x0000FF}};
  std::mt19937 random(5150);
  int generated = 0, dithered = 0, changed = 0;
  for (int run = 0; run < 200; ++run) {
    const bool changedBlocks = random() % 3 == 0;
    const Layout& srcLayout = BlockLayout(changedBlocks, random);
    const Rgb& rgb = kRgb[random() % 5];
    bool doubled[2];
    const BlitFx fx = BlockFx(BLITFX_LOOKUP, changedBlocks, rgb.bits, &BlitFx::BlueOffset, random, doubled);
    Picture src, prev, dst;
    BlockPictures(srcLayout, fx, rgb.bits, rgb.r, rgb.g, rgb.b, src, prev, dst, random);
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcLayout.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << rgb.bits << " bits masks " << std::hex << rgb.r
                                    << " " << rgb.g << " " << rgb.b << " flags 0x" << fx.Flags << std::dec
                                    << " direction " << fx.Direction << " doubled " << doubled[0] << doubled[1]);
    Blitter* b = Blit_Create(0, nullptr);
    if (const BlitRoutine* r = RunBothEntries(b, fx, dst, src, changedBlocks ? &prev : nullptr, random)) {
      ++generated;
      dithered += (fx.Flags & BLITFX_DITHER) != 0;
      changed += r->Index == 1;
    }
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 200);
  EXPECT_GT(dithered, 0);
  EXPECT_GT(changed, 0);
}

// Planar YUV into 8-bit palettes: random palettes, every planar layout,
// directions, scales, dithering and stripe orders.
TEST(BlitRoutineArmTest, Palette8RoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  std::mt19937 random(8088);
  constexpr int32_t kScales[] = {ASPECT_ONE, 2 * ASPECT_ONE, ASPECT_ONE / 2, 0x18000, 0xB000, 4 * ASPECT_ONE};
  int generated = 0;
  for (int run = 0; run < 200; ++run) {
    const Layout& srcLayout = kLayouts[random() % 6];
    Picture src;
    src.Yuv(srcLayout, 4 * (2 + static_cast<int>(random() % 10)), 4 * (2 + static_cast<int>(random() % 8)), &random);
    std::vector<uint8_t> palette(256 * PALETTE_ENTRY_SIZE);
    for (uint8_t& b : palette) b = static_cast<uint8_t>(random());
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    if (srcLayout.cx != srcLayout.cy) fx.Direction &= ~DIR_SWAPXY;
    if (random() % 2) fx.Flags |= BLITFX_DITHER;
    if (random() % 2) fx.Flags |= 0x80u;  // the reverse stripe order
    if (random() % 3 == 0) fx.Brightness = static_cast<int32_t>(random() % 65) - 32;
    fx.ScaleX = kScales[random() % 6];
    fx.ScaleY = kScales[random() % 6];
    Picture dst;
    const int wide = 8 + static_cast<int>(random() % 64);
    dst.Packed(PF_PALETTE, 8, 0, 0, 0, wide, 8 + static_cast<int>(random() % 48), nullptr);
    dst.Format.Palette = palette.data();
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcLayout.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << dst.Format.Width << "x" << dst.Format.Height
                                    << " flags 0x"
                                    << std::hex << fx.Flags << " scales " << fx.ScaleX << " " << fx.ScaleY << std::dec
                                    << " direction " << fx.Direction);
    Blitter* b = Blit_Create(0, nullptr);
    generated += RunBothEntries(b, fx, dst, src, nullptr, random) != nullptr;
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 200);
}

// Adjusted planar copies: brightness alone, the adjust table with and
// without dithering, every layout and direction.
TEST(BlitRoutineArmTest, AdjustedPlanarRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  std::mt19937 random(6502);
  int generated = 0;
  for (int run = 0; run < 200; ++run) {
    PlanarRun p(random);
    BlitFx& fx = p.Fx;
    fx.Brightness = static_cast<int32_t>(random() % 601) - 300;
    switch (random() % 3) {
      case 0: break;  // brightness alone
      case 1: fx.Flags |= BLITFX_DITHER; break;
      default:
        fx.Contrast = static_cast<int32_t>(random() % 129) - 64;
        fx.Saturation = static_cast<int32_t>(random() % 129) - 64;
        fx.RedOffset = static_cast<int32_t>(random() % 65) - 32;
        if (random() % 2) fx.Flags |= BLITFX_DITHER;
        break;
    }
    SCOPED_TRACE(p.Describe(run) << " flags 0x" << std::hex << fx.Flags << std::dec << " brightness "
                                 << fx.Brightness);
    Blitter* b = Blit_Create(0, nullptr);
    generated += RunBothEntries(b, fx, p.Dst, p.Src, nullptr, random) != nullptr;
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 200);
}

// Planar YUV destinations from other layouts: 4:2:2 and 4:4:4 sources into
// 4:2:0 layouts (with brightness, the adjust table and dithering), and
// 8-bit palette and RGB sources (one guarded plane) into every planar
// layout; every direction and stripe order.
TEST(BlitRoutineArmTest, SampledPlanarRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  std::mt19937 random(4242);
  std::vector<uint8_t> palette(256 * PALETTE_ENTRY_SIZE);
  for (uint8_t& b : palette) b = static_cast<uint8_t>(random());
  constexpr int kTo420[] = {0, 4, 5};  // 4:2:0, I420, YV12
  int generated = 0;
  for (int run = 0; run < 200; ++run) {
    // Sources: 4:2:2 or 4:4:4 into 4:2:0 layouts, or one plane (8-bit
    // palette indices; RGB 5-6-5, 5-5-5, 24 and 32 bits) into any layout.
    const int kind = run % 4;
    const bool onePlane = kind != 0;
    const Layout& srcLayout = kLayouts[1 + random() % 2];
    const Layout& dstLayout = onePlane ? kLayouts[random() % 6] : kLayouts[kTo420[random() % 3]];
    auto dimension = [&](int most) { return 8 * (2 + static_cast<int>(random() % (most / 8))); };
    const int srcW = dimension(48), srcH = dimension(40);
    Picture src;
    std::string srcName = srcLayout.name;
    if (!onePlane) {
      src.Yuv(srcLayout, srcW, srcH, &random);
    } else {
      if (kind == 1) {
        src.Format.Pixel.Flags = PF_PALETTE;
        src.Format.Pixel.BitCount = 8;
        src.Format.Palette = palette.data();
        srcName = "palette 8";
      } else {
        static constexpr struct {
          const char* name;
          int bits, r, g, b;
        } kRgb[] = {{"RGB 5-6-5", 16, 5, 6, 5}, {"RGB 5-5-5", 16, 5, 5, 5}, {"RGB 24", 24, 8, 8, 8}, {"RGB 32", 32, 8, 8, 8}};
        const auto& f = kRgb[random() % 4];
        PixFmt_SetRgb(&src.Format.Pixel, f.bits, f.r, f.g, f.b, 0, 0, 0);
        srcName = f.name;
      }
      src.Format.Width = srcW, src.Format.Height = srcH;
      src.Format.Pitch = srcW * PixFmt_BitsPerPixel(&src.Format.Pixel) / 8;
      src.Add(static_cast<size_t>(src.Format.Pitch) * srcH, &random);
    }
    Picture dst;
    dst.Yuv(dstLayout, dimension(56), dimension(48), &random);
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    fx.Flags = random() % 2 ? 0x80u : 0u;  // the reverse stripe order
    fx.Brightness = static_cast<int32_t>(random() % 601) - 300;
    switch (random() % 3) {
      case 0: break;
      case 1: fx.Flags |= BLITFX_DITHER; break;
      default:
        fx.Contrast = static_cast<int32_t>(random() % 129) - 64;
        fx.Saturation = static_cast<int32_t>(random() % 129) - 64;
        fx.BlueOffset = static_cast<int32_t>(random() % 65) - 32;
        break;
    }
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcName << " "
                                    << srcW << "x" << srcH << " -> " << dstLayout.name << " " << dst.Format.Width
                                    << "x" << dst.Format.Height << " direction " << fx.Direction << " flags 0x"
                                    << std::hex << fx.Flags << std::dec << " brightness " << fx.Brightness);
    Blitter* b = Blit_Create(0, nullptr);
    generated += RunBothEntries(b, fx, dst, src, nullptr, random) != nullptr;
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 200);
}

// Planar YUV into packed 4:2:2: every source layout whose chroma shifts are
// below 2, every packed layout, direction, brightness and stripe order.
TEST(BlitRoutineArmTest, PackedRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  const char* const kPacked[] = {"YUY2", "UYVY", "YVYU", "VYUY", "Y422", "YUNV"};
  std::mt19937 random(4242);
  int generated = 0;
  for (int run = 0; run < 200; ++run) {
    const Layout& srcLayout = kLayouts[std::vector<int>{0, 1, 2, 4, 5}[random() % 5]];
    const char* packed = kPacked[random() % 6];
    Picture src;
    src.Yuv(srcLayout, 2 * (2 + static_cast<int>(random() % 24)), 2 * (2 + static_cast<int>(random() % 20)), &random);
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    if (random() % 2) fx.Flags |= 0x80u;  // the reverse stripe order
    if (random() % 2) fx.Brightness = static_cast<int32_t>(random() % 601) - 300;
    const bool swap = fx.Direction & DIR_SWAPXY;
    Picture dst;
    VideoFormat& f = dst.Format;
    f.Width = (swap ? src.Format.Height : src.Format.Width) + 2 * static_cast<int>(random() % 5);
    f.Height = (swap ? src.Format.Width : src.Format.Height) + static_cast<int>(random() % 9);
    f.Pixel.Flags = PF_FOURCC;
    f.Pixel.FourCC = static_cast<FourCC>(packed[0] | packed[1] << 8 | packed[2] << 16 | packed[3] << 24);
    f.Pitch = 2 * f.Width + 2 * static_cast<int>(random() % 2);  // an even pitch, not always a multiple of 4
    dst.Add(static_cast<size_t>(f.Pitch) * f.Height, nullptr);
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcLayout.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << packed << " " << f.Width << "x" << f.Height
                                    << " pitch " << f.Pitch << " direction " << fx.Direction << " brightness "
                                    << fx.Brightness);
    Blitter* b = Blit_Create(0, nullptr);
    generated += RunBothEntries(b, fx, dst, src, nullptr, random) != nullptr;
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 200);
}

}  // namespace
