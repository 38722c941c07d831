// The x86-64 forms of the YUV to RGB routines against their portable
// twins: the blitter chooses them by the capability word, and each gives
// the twin's bytes (around the rectangle too) on random pictures at random
// scale codes, directions, colour adjustments, smoothing and destination
// layouts; sources end at an unreadable page, so an over-read faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/blit/blitter.h"
#include "engine/blit/yuv_rgb.h"
#include "engine/graph/pixel_format.h"
#include "framework/device/cpu.h"
#include "tests/engine/blit/blit_differential.h"
#include "tests/support/this_cpu.h"
#if defined(VELMORA_BLIT_X86)
#include "engine/blit/x86/yuv_rgb_x86.h"
#endif

namespace {

#if defined(VELMORA_BLIT_X86)

using blitdiff::kLayouts;
using blitdiff::Layout;
using blitdiff::Picture;

using blitdiff::kRgbLayouts;
using blitdiff::ScaleOf;

// The capability sets whose forms run here: SSE2 alone and, where the
// processor has it, AVX2.
std::vector<uint32_t> FormSets() {
  // SSE2 belongs to every x86-64 processor, so an x86-64 build has at least one set to run. The
  // AVX2 set keeps the SSE2 bit, so the word looks like that of a real processor.
  std::vector<uint32_t> sets;
  const uint32_t caps = testsupport::ThisCpuCaps();
  if (caps & CPU_SSE2) sets.push_back(CPU_SSE2);
  if (caps & CPU_AVX2) sets.push_back(CPU_SSE2 | CPU_AVX2);
  return sets;
}

// Only the routine that Blit_Setup stored is compared here and the test itself draws nothing, so
// the capability words are literals and not cut down to what this processor has.
TEST(BlitYuvRgbX86Test, ChoosesTheFormByCapabilitiesAndLeavesDitheringToTheTwin) {
  Picture src, dst;
  src.Yuv(kLayouts[0], 32, 32, nullptr);
  dst.Packed(PF_RGB, 32, 0xFF0000, 0x00FF00, 0x0000FF, 48, 48, nullptr);
  for (const bool scaled : {false, true}) {
    for (const bool dither : {false, true}) {
      BlitFx fx = Blit_DefaultFx();
      // Codes count sixteenths of a source pixel per destination pixel: 20 shrinks 32 pixels to 32
      // * 16 / 20 = 25, which fits the 48 of the destination.
      if (scaled) fx.ScaleX = fx.ScaleY = ScaleOf(20);
      if (dither) fx.Flags |= BLITFX_DITHER;
      for (const uint32_t caps : {0u, CPU_SSE2, CPU_SSE2 | CPU_AVX2}) {
        Blitter* b = Blit_Create(caps, nullptr);
        ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
        const BlitRoutine& r = b->Routine[0];
        // The twin depends on the scale alone: 4:2:0 at one to one has its own block routine,
        // anything scaled takes the general walk.
        const BlitRoutineFn twin = scaled ? Blit_TwinYuvToRgb : Blit_TwinYuv420Blocks;
        EXPECT_EQ(Blit_PortableEntry(&r), twin);
        // Equality is tested against a condition, so both directions count: a twin chosen with
        // SSE2 and no dithering fails just as an x86 form chosen for dithering does.
        EXPECT_EQ(r.Entry == twin, caps == 0 || dither) << "scaled " << scaled << " dither " << dither << " caps " << caps;
        EXPECT_EQ(Blit_X86Entry(&r), r.Entry);
        Blit_Destroy(b);
      }
    }
  }
}

TEST(BlitYuvRgbX86Test, GeneralWalkGivesTheTwinsBytes) {
  // The fixed seed makes a failing run repeatable. All draws share this generator, so adding or
  // reordering one changes every later case, and the AVX2 set sees other pictures than the SSE2
  // set.
  std::mt19937 random(9090);
  int smooth = 0, box = 0, turned = 0;
  for (const uint32_t caps : FormSets()) {
    for (int run = 0; run < 160; ++run) {
      // Every fifth run, 32 of the 160, asks for a half-size case, which takes the plain smoothing
      // flag below instead of the fine one.
      const bool halfSize = run % 5 == 0;
      const blitdiff::GeneralCase c = blitdiff::RandomGeneralCase(random, halfSize);
      const Layout& l = *c.layout;
      const blitdiff::RgbLayout& rgb = *c.rgb;
      const int codeX = c.codeX, codeY = c.codeY;
      BlitFx fx = Blit_DefaultFx();
      fx.Direction = static_cast<int32_t>(random() % 8);
      fx.ScaleX = ScaleOf(codeX), fx.ScaleY = ScaleOf(codeY);
      if (random() % 3 == 0) fx.Flags |= halfSize ? BLITFX_SMOOTH : BLITFX_SMOOTH_FINE;
      if (random() % 4 == 0) fx.Flags |= BLITFX_STRIPES;
      if (random() % 2) {
        // Far enough that channels clamp at both ends.
        fx.Brightness = static_cast<int32_t>(random() % 257) - 128;
        fx.Contrast = static_cast<int32_t>(random() % 129) - 64;
        fx.Saturation = static_cast<int32_t>(random() % 129) - 64;
        fx.RedOffset = static_cast<int32_t>(random() % 65) - 32;
        fx.BlueOffset = static_cast<int32_t>(random() % 65) - 32;
      }
      Picture src;
      // Sizes are multiples of the coarser chroma step, so no chroma sample is cut. With cx = cy =
      // 1 the unit is 2, giving widths of 4 to 202 and heights of 4 to 26.
      const int unit = 1 << std::max(l.cx, l.cy);
      // Wide enough for several runs of 64 pixels in a row.
      src.Yuv(l, unit * (2 + static_cast<int>(random() % (200 / unit))),
              unit * (2 + static_cast<int>(random() % (24 / unit))), &random);
      const bool swap = fx.Direction & DIR_SWAPXY;
      const int w = swap ? src.Format.Height : src.Format.Width, h = swap ? src.Format.Width : src.Format.Height;
      Picture dst;
      // The codes belong to the source axes, so with swapped axes codeY sizes the destination
      // width. The 8 extra pixels leave a margin where a stray write shows: 100 pixels at code 32
      // give 50 + 8.
      dst.Packed(PF_RGB, rgb.bits, rgb.r, rgb.g, rgb.b, w * 16 / (swap ? codeY : codeX) + 8,
                 h * 16 / (swap ? codeX : codeY) + 8, nullptr);
      SCOPED_TRACE(testing::Message() << "caps " << caps << " run " << run << ": " << l.name << " "
                                      << src.Format.Width << "x" << src.Format.Height << " -> " << rgb.bits
                                      << " bits, codes " << codeX << "x" << codeY << " direction " << fx.Direction
                                      << " flags 0x" << std::hex << fx.Flags);
      Blitter* b = Blit_Create(caps, nullptr);
      if (const BlitRoutine* r = blitdiff::RunChosenAndPortable(b, fx, dst, src, random, Blit_TwinYuvToRgb)) {
        EXPECT_NE(r->Entry, Blit_TwinYuvToRgb);
        // The tallies read what the setup settled on, not the flags asked for, so a smoothing
        // request that was turned down does not count.
        smooth += r->Interpolate && !halfSize;
        box += r->Interpolate && halfSize && rgb.bits == 16 && l.cx == 1 && l.cy == 1;
        turned += swap;
      }
      Blit_Destroy(b);
      // Stops at the first bad run, so its trace is not buried under later ones.
      if (HasFailure()) return;
    }
  }
  // Guards against a test that passes emptily: the random cases must have reached fine smoothing,
  // the half-size 4:2:0 to 16-bit case and swapped axes.
  EXPECT_GT(smooth, 0);
  EXPECT_GT(box, 0);
  EXPECT_GT(turned, 0);
}

TEST(BlitYuvRgbX86Test, BlockRoutineAtOneToOneGivesTheTwinsBytes) {
  std::mt19937 random(3131);
  for (const uint32_t caps : FormSets()) {
    for (int run = 0; run < 96; ++run) {
      // Half the runs take layout 0, and a quarter each take layouts 4 and 5.
      const Layout& l = kLayouts[random() % 2 ? 0 : 4 + random() % 2];  // 4:2:0 planes, I420, YV12
      const blitdiff::RgbLayout& rgb = kRgbLayouts[1 + random() % 5];
      // Skipped layouts still use up a run, so fewer than 96 pictures may be compared.
      if (rgb.bits != 16 && rgb.bits != 32) continue;
      BlitFx fx = Blit_DefaultFx();
      fx.Direction = static_cast<int32_t>(random() % 8);
      if (random() % 4 == 0) fx.Flags |= BLITFX_FLIP_SOURCE;
      if (random() % 2) {
        fx.Brightness = static_cast<int32_t>(random() % 257) - 128;
        fx.Contrast = static_cast<int32_t>(random() % 129) - 64;
        fx.Saturation = static_cast<int32_t>(random() % 129) - 64;
        fx.GreenOffset = static_cast<int32_t>(random() % 65) - 32;
      }
      Picture src;
      // Even sizes keep the 2x2 chroma blocks whole: widths of 4 to 202, heights of 4 to 26.
      src.Yuv(l, 2 * (2 + static_cast<int>(random() % 100)), 2 * (2 + static_cast<int>(random() % 12)), &random);
      const bool swap = fx.Direction & DIR_SWAPXY;
      Picture dst;
      dst.Packed(PF_RGB, rgb.bits, rgb.r, rgb.g, rgb.b, (swap ? src.Format.Height : src.Format.Width) + 8,
                 (swap ? src.Format.Width : src.Format.Height) + 8, nullptr);
      SCOPED_TRACE(testing::Message() << "caps " << caps << " run " << run << ": " << l.name << " "
                                      << src.Format.Width << "x" << src.Format.Height << " -> " << rgb.bits
                                      << " bits, direction " << fx.Direction);
      Blitter* b = Blit_Create(caps, nullptr);
      if (const BlitRoutine* r = blitdiff::RunChosenAndPortable(b, fx, dst, src, random, Blit_TwinYuv420Blocks)) {
        EXPECT_NE(r->Entry, Blit_TwinYuv420Blocks);
      }
      Blit_Destroy(b);
      if (HasFailure()) return;
    }
  }
}

#endif

}  // namespace
