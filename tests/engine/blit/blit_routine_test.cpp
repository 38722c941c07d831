// The blitter's selection table (the same on every processor) and the words
// of its generated routines: every planar copy routine, in every direction
// and subsampling, holds only ARMv4 instructions.
#include <gtest/gtest.h>

#include <string>

#include "engine/blit/blitter.h"
#include "engine/blit/generators.h"
#include "engine/graph/pixel_format.h"
#include "tests/support/arm_tools.h"

namespace {

// Every field but Flags stays zero, so a format made here is known by its flag bits alone, with no
// FOURCC, bit count or masks.
PixelFormat Flags(uint32_t flags) {
  PixelFormat p{};
  p.Flags = flags;
  return p;
}
// Only the PF_FOURCC flag is set, with none of the PF_YUV bits, so a test of those bits on Flags
// says nothing about the subsampling of such a format.
PixelFormat Fourcc(FourCC fourcc) {
  PixelFormat p{};
  p.Flags = PF_FOURCC;
  p.FourCC = fourcc;
  return p;
}
// Sixteen bits give 5:6:5 masks and every other count gives 8:8:8 masks, so a 5:5:5 case would
// need masks of its own.
PixelFormat Rgb(int bits) {
  PixelFormat p{};
  p.Flags = PF_RGB;
  p.BitCount = bits;
  if (bits == 16) p.RMask = 0xF800, p.GMask = 0x07E0, p.BMask = 0x001F;
  else p.RMask = 0xFF0000, p.GMask = 0x00FF00, p.BMask = 0x0000FF;
  return p;
}
// Carries no colour table: the selection cases need just the kind of format and its bit count.
PixelFormat Palette(int bits) {
  PixelFormat p{};
  p.Flags = PF_PALETTE;
  p.BitCount = bits;
  return p;
}

// Fills in a routine's description by hand and asks for its rule, so no code is generated or run.
// Neighbouring cases often differ in one input to show what tips the choice: with Wireless MMX at
// codes 20 and 12, the upright picture gets BLIT_RULE_WMMX_SCALED and the turned one falls through
// to BLIT_RULE_YUV_TO_RGB.
TEST(BlitSelectionTest, FirstRuleThatHolds) {
  struct Case {
    const char* name;
    PixelFormat src, dst;
    // Source step per destination pixel in sixteenths: 16 is 1:1, 8 doubles and 32 halves. The
    // pair 8, 16 therefore doubles across and leaves the height alone.
    int32_t cx, cy;
    bool swap, wmmx, interpolate;
    int rule;
  } cases[] = {
      {"RGB to RGB", Rgb(16), Rgb(32), 32, 16, false, false, false, BLIT_RULE_RGB_TO_RGB},
      {"RGB to 8-bit palette", Rgb(16), Palette(8), 16, 16, false, false, false, BLIT_RULE_NONE},
      {"RGB to planar 1:1", Rgb(16), Fourcc(FOURCC("I420")), 16, 16, false, false, false, BLIT_RULE_TO_PLANAR_FROM_RGB},
      {"RGB to planar scaled", Rgb(16), Fourcc(FOURCC("I420")), 32, 32, false, false, false, BLIT_RULE_NONE},
      {"planar copy", Flags(PF_YUV420), Fourcc(FOURCC("YV12")), 16, 16, true, false, false, BLIT_RULE_PLANAR_TO_PLANAR},
      {"4:2:2 into 4:2:0", Flags(PF_YUV422), Flags(PF_YUV420), 16, 16, false, false, false,
       BLIT_RULE_PLANAR_TO_PLANAR},
      {"4:2:2 turned into 4:2:2", Flags(PF_YUV422), Flags(PF_YUV422), 16, 16, true, false, false, BLIT_RULE_NONE},
      {"4:1:0 into 4:2:0 (its chroma would stay unwritten)", Flags(PF_YUV410), Flags(PF_YUV420), 16, 16, false, false,
       false, BLIT_RULE_NONE},
      {"4:4:4 into 4:2:2", Flags(PF_YUV444), Flags(PF_YUV422), 16, 16, false, false, false, BLIT_RULE_NONE},
      {"planar into NV12 is no rule", Fourcc(FOURCC("I420")), Fourcc(FOURCC("NV12")), 16, 16, false, false, false, BLIT_RULE_NONE},
      {"planar scaled", Fourcc(FOURCC("I420")), Fourcc(FOURCC("I420")), 32, 32, false, false, false, BLIT_RULE_NONE},
      {"into YUY2", Fourcc(FOURCC("I420")), Fourcc(FOURCC("YUY2")), 16, 16, false, false, false, BLIT_RULE_PLANAR_TO_PACKED422},
      {"4:1:0 into YUY2", Flags(PF_YUV410), Fourcc(FOURCC("YUY2")), 16, 16, false, false, false, BLIT_RULE_NONE},
      {"packed source", Fourcc(FOURCC("YUY2")), Rgb(16), 16, 16, false, false, false, BLIT_RULE_NONE},
      {"4-bit palette", Fourcc(FOURCC("I420")), Palette(4), 8, 8, false, false, false, BLIT_RULE_LOW_BIT_PALETTE},
      {"Wireless MMX fixed codes", Fourcc(FOURCC("I420")), Rgb(16), 8, 32, true, true, false, BLIT_RULE_WMMX_FIXED},
      {"Wireless MMX any code", Fourcc(FOURCC("I420")), Rgb(16), 20, 12, false, true, false, BLIT_RULE_WMMX_SCALED},
      {"Wireless MMX turned and scaled", Fourcc(FOURCC("I420")), Rgb(16), 20, 12, true, true, false, BLIT_RULE_YUV_TO_RGB},
      {"4:2:0 to 32-bit RGB 1:1", Fourcc(FOURCC("I420")), Rgb(32), 16, 16, false, false, false, BLIT_RULE_YUV420_TO_RGB},
      {"4:2:0 doubled to 5:6:5", Fourcc(FOURCC("I420")), Rgb(16), 8, 16, false, false, false,
       BLIT_RULE_YUV420_TO_RGB_SCALED},
      {"4:2:0 doubled and smoothed", Fourcc(FOURCC("I420")), Rgb(16), 8, 8, false, false, true, BLIT_RULE_YUV_TO_RGB},
      {"4:2:0 halved to 5:6:5", Fourcc(FOURCC("I420")), Rgb(16), 32, 32, false, false, false,
       BLIT_RULE_YUV420_TO_RGB16_HALF},
      {"4:2:0 halved to 32 bits", Fourcc(FOURCC("I420")), Rgb(32), 32, 32, false, false, false, BLIT_RULE_YUV_TO_RGB},
      {"4:2:2 to RGB", Flags(PF_YUV422), Rgb(16), 16, 16, false, false, false, BLIT_RULE_YUV_TO_RGB},
  };
  for (const Case& k : cases) {
    BlitRoutine r{};
    r.SrcPixel = k.src;
    r.DstPixel = k.dst;
    r.ScaleCodeX = k.cx;
    r.ScaleCodeY = k.cy;
    r.Swap = k.swap;
    r.WmmxAligned = k.wmmx;
    r.Interpolate = k.interpolate;
    // Derived from the source format here because no setup runs to fill it in; it has to agree
    // with SrcPixel.
    r.SrcIsYuv = PixFmt_IsYuv(&k.src);
    EXPECT_EQ(Blit_SelectRule(&r), k.rule) << k.name;
  }
}

// Sets up a 1:1 copy of each format onto itself in each direction, then gathers the generated
// words for one check after the loops. The words are inspected and never executed, so the test
// does not depend on the processor it runs on.
TEST(BlitRoutineTest, PlanarCopyRoutinesHoldOnlyArmV4Instructions) {
  // Without the tools the word check is skipped, but the setup results and code sizes are still
  // tested.
  const bool tools = armtools::Require();
  const PixelFormat formats[] = {Flags(PF_YUV420), Flags(PF_YUV422), Flags(PF_YUV444), Flags(PF_YUV410),
                                 Fourcc(FOURCC("I420")), Fourcc(FOURCC("IMC4"))};
  armtools::LintBatch lint;
  for (const PixelFormat& pf : formats) {
    for (int direction = 0; direction < 8; ++direction) {
      VideoFormat f{};
      // One description serves as source and destination, which keeps the scale at 1:1. A side of
      // 64 also divides evenly by the coarsest chroma step, 4 for 4:1:0, giving 16 samples.
      f.Width = f.Height = f.Pitch = 64;
      f.Pixel = pf;
      BlitFx fx = Blit_DefaultFx();
      fx.Direction = direction;
      // Zero capabilities keep the generator from using processor extensions, which the armv4
      // check below relies on.
      Blitter* b = Blit_Create(0, nullptr);
      // 4:2:2 halves chroma across but not down, so turning it would need the opposite subsampling
      // in the destination. No rule takes that case, as the selection table also expects, and
      // setup reports it as ERR_OUT_OF_MEMORY.
      const bool turnsUnevenChroma = (direction & DIR_SWAPXY) && (pf.Flags & PF_YUV422);
      ASSERT_EQ(Blit_Setup(b, &f, &f, &fx, nullptr), turnsUnevenChroma ? ERR_OUT_OF_MEMORY : ERR_NONE);
      if (!turnsUnevenChroma) {
        const BlitRoutine& r = b->Routine[0];
        EXPECT_GT(r.Code.Used, 0) << "flags 0x" << std::hex << pf.Flags << " direction " << direction;
        EXPECT_EQ(r.Caps, 0x1F);  // adjustments go through the adjusted copy
        // The size expectation above does not stop the test, so an empty routine has to be kept
        // out of the batch here.
        if (tools && r.Code.Used > 0) {
          lint.Add(armtools::Words(r.Code.Block, r.Code.Used), "armv4",
                   (testing::Message() << "flags 0x" << std::hex << pf.Flags << " direction " << direction).GetString());
        }
      }
      Blit_Destroy(b);
    }
  }
  EXPECT_EQ(lint.Run(), "");
}

}  // namespace
