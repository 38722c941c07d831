// The pixel-walk generators (general and half-size YUV to RGB, low-bit grey
// palettes, RGB and palette sources at any scale): every routine of a
// format matrix is generated on this host too, beside the twin that runs
// here, and holds only the instructions of its processor (its words
// disassembled and assembled again for ARMv4, or ARMv5TE with that
// capability, come back the same).
#include <gtest/gtest.h>

#include <vector>

#include "engine/blit/blitter.h"
#include "engine/blit/rgb.h"
#include "engine/blit/yuv_rgb.h"
#include "engine/graph/pixel_format.h"
#include "framework/device/cpu.h"
#include "tests/support/arm_tools.h"

namespace {

// The pitch equals the width because luma takes one byte per sample. No planes are attached:
// set-up is given only the description, and these tests draw no frame.
VideoFormat Yuv(uint32_t flags, int width, int height) {
  VideoFormat f{};
  f.Width = width, f.Height = height, f.Pitch = width;
  f.Pixel.Flags = flags;
  return f;
}

// The colour fields are bit masks, all 0 for palettes. The pitch is computed last, since it
// depends on the width and bit count set before it.
VideoFormat Packed(uint32_t flags, int bits, uint32_t r, uint32_t g, uint32_t b, int width, int height) {
  VideoFormat f{};
  f.Width = width, f.Height = height;
  f.Pixel.Flags = flags;
  f.Pixel.BitCount = bits;
  f.Pixel.RMask = r, f.Pixel.GMask = g, f.Pixel.BMask = b;
  (void)PixFmt_ComputePitch(&f);
  return f;
}

// A code is the source step in sixteenths per destination pixel: 16 gives ASPECT_ONE, 32 half of
// it and 8 twice. The division truncates for codes that do not divide evenly, and a code must not
// be 0.
int32_t ScaleOf(int code) { return ASPECT_ONE * 16 / code; }

// Sets up every routine of the case in both directions (plain and turned
// with both mirrors) and lints the generated words of each.
void ExpectGeneratedAndLinted(const VideoFormat& dst, const VideoFormat& src, BlitFx fx, uint32_t cpu,
                              BlitRoutineFn twin, bool tools, int* checked) {
  for (const int32_t direction : {0, 7}) {
    SCOPED_TRACE(testing::Message() << "direction " << direction);
    fx.Direction = direction;
    Blitter* b = Blit_Create(cpu, nullptr);
    // A fatal assertion leaves only this helper, so the caller's loop still goes on to its next
    // case.
    ASSERT_EQ(Blit_Setup(b, &dst, &src, &fx, nullptr), ERR_NONE);
    for (int index = 0; index < ((fx.Flags & BLITFX_SLOW_VIDEO) ? 2 : 1); ++index) {
      const BlitRoutine& r = b->Routine[index];
      // Pins which family the set-up chose; without it, a case that fell to another generator
      // could still lint and pass.
      EXPECT_EQ(Blit_PortableEntry(&r), twin);
      ASSERT_GT(r.Code.Used, 0) << "routine " << index;
      if (tools) {
        // An empty string means the lint found nothing to report. Any nonzero cpu selects armv5te,
        // which fits because the callers pass only 0 or CPU_ARMV5TE.
        EXPECT_EQ(armtools::Lint(armtools::Words(r.Code.Block, r.Code.Used), cpu ? "armv5te" : "armv4"), "")
            << "routine " << index;
        ++*checked;
      }
    }
    Blit_Destroy(b);
  }
}

TEST(BlitScaledGenTest, YuvToRgbWalksHoldOnlyTheirProcessorsInstructions) {
  // Without the tools, set-up, twin and code size are still checked; only the lint is skipped. The
  // count then stays 0, hence the condition around the last expectation.
  const bool tools = armtools::Require();
  struct Case {
    const char* name;
    uint32_t src;
    // Here r, g and b are field widths in bits for PixFmt_SetRgb, unlike the masks in the table of
    // RGB and palette cases below.
    int bits, r, g, b;
    int codeX, codeY;
    uint32_t flags, cpu;
  } cases[] = {
      {"4:2:2 into 3:3:2", PF_YUV422, 8, 3, 3, 2, 16, 16, 0, 0},
      {"4:4:4 into 5:6:5 at 11 x 20, dithered", PF_YUV444, 16, 5, 6, 5, 11, 20, BLITFX_DITHER, 0},
      {"4:1:0 into 24 bits, smoothed", PF_YUV410, 24, 8, 8, 8, 12, 24, BLITFX_SMOOTH_FINE, 0},
      {"4:2:0 into 32 bits at 20, signed form", PF_YUV420, 32, 8, 8, 8, 20, 20, 0, CPU_ARMV5TE},
      {"4:2:2 into 5:5:5 doubled, signed and smoothed", PF_YUV422, 16, 5, 5, 5, 8, 8, BLITFX_SMOOTH_FINE, CPU_ARMV5TE},
      {"half size into 5:6:5", PF_YUV420, 16, 5, 6, 5, 32, 32, 0, 0},
      {"half size into 5:6:5, box average, dithered", PF_YUV420, 16, 5, 6, 5, 32, 32, BLITFX_SMOOTH | BLITFX_DITHER,
       0},
      {"half size into 5:6:5, box average, signed form", PF_YUV420, 16, 5, 6, 5, 32, 32, BLITFX_SMOOTH, CPU_ARMV5TE},
  };
  int checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = ScaleOf(c.codeX), fx.ScaleY = ScaleOf(c.codeY);
    fx.Flags = c.flags;
    fx.Brightness = 12;
    VideoFormat dst{};
    // Large enough for the biggest enlargement in the table: 32 source pixels at code 8 give 32 *
    // 16 / 8 = 64.
    dst.Width = 64, dst.Height = 64;
    PixFmt_SetRgb(&dst.Pixel, c.bits, c.r, c.g, c.b, 0, 0, 0);
    (void)PixFmt_ComputePitch(&dst);
    ExpectGeneratedAndLinted(dst, Yuv(c.src, 32, 32), fx, c.cpu, Blit_TwinYuvToRgb, tools, &checked);
  }
  if (tools) {
    EXPECT_GT(checked, 0);
  }
}

TEST(BlitScaledGenTest, LowBitPaletteRoutinesHoldOnlyArmV4Instructions) {
  const bool tools = armtools::Require();
  int checked = 0;
  for (const int bits : {2, 4}) {
    for (const bool doubled : {false, true}) {
      for (const uint32_t flags : {0u, BLITFX_DITHER}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, doubled " << doubled << " flags " << flags);
        BlitFx fx = Blit_DefaultFx();
        fx.ScaleX = fx.ScaleY = doubled ? 2 * ASPECT_ONE : ASPECT_ONE;
        fx.Flags = flags;
        fx.Brightness = -20;
        // Inversion rides on the dither flag, so the plain cases cover the ordinary palette and
        // the dithered ones the inverted; the two are not crossed. Eight cases in two directions
        // make 16 lints.
        const VideoFormat dst = Packed(PF_PALETTE | (flags ? PF_INVERTED : 0), bits, 0, 0, 0, 64, 64);
        ExpectGeneratedAndLinted(dst, Yuv(PF_YUV420, 32, 32), fx, 0, Blit_TwinYuvToLowBitPalette, tools, &checked);
      }
    }
  }
  if (tools) {
    EXPECT_GT(checked, 0);
  }
}

TEST(BlitScaledGenTest, ScaledRgbAndPaletteRoutinesHoldOnlyArmV4Instructions) {
  const bool tools = armtools::Require();
  // Every entry has the same bytes, since this test examines instructions and not the colours
  // drawn. The vector must outlive the loop because each palette source holds a bare pointer into
  // it.
  std::vector<uint8_t> palette(256 * PALETTE_ENTRY_SIZE, 0x33);
  struct Case {
    const char* name;
    uint32_t flags;
    int bits;
    uint32_t r, g, b;
    int dstBits;
    int codeX, codeY;
    uint32_t fxFlags;
  } cases[] = {
      {"1-bit palette into 5:6:5", PF_PALETTE, 1, 0, 0, 0, 16, 16, 16, 0},
      {"2-bit palette into 24 bits at 8 x 16", PF_PALETTE, 2, 0, 0, 0, 24, 8, 16, 0},
      {"4-bit palette into 32 bits at 11 x 20", PF_PALETTE, 4, 0, 0, 0, 32, 11, 20, 0},
      {"8-bit palette into 5:6:5 at 32", PF_PALETTE, 8, 0, 0, 0, 16, 32, 32, 0},
      {"3:3:2 into 32 bits at 12 x 24", PF_RGB, 8, 0xE0, 0x1C, 0x03, 32, 12, 24, 0},
      {"24 bits into 5:5:5 at 20", PF_RGB, 24, 0xFF0000, 0x00FF00, 0x0000FF, 16, 20, 20, 0},
      {"32 bits into 24 bits at 8", PF_RGB, 32, 0x0000FF, 0x00FF00, 0xFF0000, 24, 8, 8, 0},
      {"5:6:5 copy, routine 1", PF_RGB, 16, 0xF800, 0x07E0, 0x001F, 16, 16, 16, BLITFX_SLOW_VIDEO},
  };
  int checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = ScaleOf(c.codeX), fx.ScaleY = ScaleOf(c.codeY);
    fx.Flags = c.fxFlags;
    VideoFormat src = Packed(c.flags, c.bits, c.r, c.g, c.b, 32, 32);
    if (c.flags & PF_PALETTE) src.Palette = palette.data();
    VideoFormat dst{};
    dst.Width = 64, dst.Height = 64;
    // A 16-bit destination is 5:6:5 except for the 24-bit source, which gets 5:5:5, so both
    // layouts are generated without another column in the table.
    if (c.dstBits == 16) PixFmt_SetRgb(&dst.Pixel, 16, 5, c.bits == 24 ? 5 : 6, 5, 0, 0, 0);
    else PixFmt_SetRgb(&dst.Pixel, c.dstBits, 8, 8, 8, 0, 0, 0);
    (void)PixFmt_ComputePitch(&dst);
    ExpectGeneratedAndLinted(dst, src, fx, 0, Blit_TwinRgbToRgb, tools, &checked);
  }
  if (tools) {
    EXPECT_GT(checked, 0);
  }
}

}  // namespace
