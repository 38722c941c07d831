/*
 * Checks how pixel formats are classified, named, sized, compared and converted to pixel values,
 * and how rectangles are clipped, mapped and filled. Small builders make the PixelFormat and
 * VideoFormat inputs and leave what they are not given at zero. Larger sets of inputs sit in a
 * table local to the test, with literal expected results that do not depend on the functions under
 * test. The tests share no state and can run in any order.
 */
#include "engine/graph/pixel_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// BitCount stays 0, so a bit depth reported for such a format has to come from the FOURCC and not
// from the field.
PixelFormat Fcc(FourCC f, uint32_t extraFlags = 0) { return PixelFormat{PF_FOURCC | extraFlags, f, 0, 0, 0, 0, 0}; }
PixelFormat Flagged(uint32_t flags) { return PixelFormat{flags, 0, 0, 0, 0, 0, 0}; }
// An alpha mask passed here is only stored. It takes PF_ALPHA_MASK in extraFlags to make it count.
PixelFormat Rgb(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0, uint32_t extraFlags = 0) {
  return PixelFormat{PF_RGB | extraFlags, 0, bits, r, g, b, a};
}
PixelFormat Palette(int bits, uint32_t extraFlags = 0) { return PixelFormat{PF_PALETTE | extraFlags, 0, bits, 0, 0, 0, 0}; }

// Pitch stays 0 until PixFmt_ComputePitch or the test itself sets it.
VideoFormat Video(int32_t w, int32_t h, const PixelFormat& pf, int32_t direction = 0) {
  VideoFormat v{};
  v.Width = w;
  v.Height = h;
  v.Pixel = pf;
  v.Direction = direction;
  return v;
}

TEST(PixelFormat, ClassifiesFamiliesByFlagOrFourCC) {
  struct Case {
    const char* name;
    PixelFormat pf;
    bool p420, p422, packed, yuv, compressed;
    int bpp;
    bool planar;
    int xs, ys, ps;
    // The canonical name can lose the plane order: YV12 and IYUV both become I420, although YV12
    // stores V before U. Code that needs the order must look at the original format. A 0 means
    // that there is no name.
    FourCC canonical;
  } cases[] = {
      {"flag 4:2:0", Flagged(PF_YUV420), true, false, false, true, false, 8, true, 1, 1, 1, FOURCC("I420")},
      {"flag IMC4", Flagged(PF_YUV420_SHARED), true, false, false, true, false, 8, true, 1, 1, 0, FOURCC("IMC4")},
      {"YV12", Fcc(FOURCC("YV12")), true, false, false, true, false, 8, true, 1, 1, 1, FOURCC("I420")},
      {"IYUV", Fcc(FOURCC("IYUV")), true, false, false, true, false, 8, true, 1, 1, 1, FOURCC("I420")},
      {"NV12", Fcc(FOURCC("NV12")), true, false, false, true, false, 8, true, 1, 1, 0, FOURCC("NV12")},
      {"IMC2", Fcc(FOURCC("IMC2")), true, false, false, true, false, 8, true, 1, 1, 0, FOURCC("IMC4")},
      {"YV16", Fcc(FOURCC("YV16")), false, true, false, true, false, 8, true, 1, 0, 1, FOURCC("YV16")},
      {"flag 4:2:2", Flagged(PF_YUV422), false, true, false, true, false, 8, true, 1, 0, 1, FOURCC("YV16")},
      {"I444", Fcc(FOURCC("I444")), false, false, false, true, false, 8, true, 0, 0, 0, FOURCC("I444")},
      {"flag 4:4:4", Flagged(PF_YUV444), false, false, false, true, false, 8, true, 0, 0, 0, FOURCC("I444")},
      {"YVU9", Fcc(FOURCC("YVU9")), false, false, false, true, false, 8, true, 2, 2, 2, FOURCC("YUV9")},
      {"flag 4:1:0", Flagged(PF_YUV410), false, false, false, true, false, 8, true, 2, 2, 2, FOURCC("YUV9")},
      {"YUY2", Fcc(FOURCC("YUY2")), false, false, true, true, false, 16, false, 0, 0, 0, FOURCC("YUY2")},
      {"YUNV", Fcc(FOURCC("YUNV")), false, false, true, true, false, 16, false, 0, 0, 0, FOURCC("YUY2")},
      {"Y422", Fcc(FOURCC("Y422")), false, false, true, true, false, 16, false, 0, 0, 0, FOURCC("UYVY")},
      {"VYUY", Fcc(FOURCC("VYUY")), false, false, true, true, false, 16, false, 0, 0, 0, FOURCC("VYUY")},
      {"XVID", Fcc(FOURCC("XVID")), false, false, false, false, true, 0, false, 0, 0, 0, FOURCC("XVID")},
      // A FOURCC names a layout only with its flag.
      {"YV12 unflagged", PixelFormat{0, FOURCC("YV12"), 0, 0, 0, 0, 0}, false, false, false, false, false, 0, false,
       0, 0, 0, 0},
      {"RGB 5:6:5", Rgb(16, 0xF800, 0x07E0, 0x001F), false, false, false, false, false, 16, false, 0, 0, 0,
       FOURCC("R16_")},
      {"palette 4", Palette(4), false, false, false, false, false, 4, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PixFmt_IsPlanar420(&c.pf), c.p420);
    EXPECT_EQ(PixFmt_IsPlanar422(&c.pf), c.p422);
    EXPECT_EQ(PixFmt_IsPacked422(&c.pf), c.packed);
    EXPECT_EQ(PixFmt_IsYuv(&c.pf), c.yuv);
    EXPECT_EQ(PixFmt_IsCompressed(&c.pf), c.compressed);
    EXPECT_EQ(PixFmt_BitsPerPixel(&c.pf), c.bpp);
    // Starting at -1 shows that the outputs are written even when the answer is false: for YUY2
    // all three must come back as 0. Planar results are right shifts, so 1, 1, 1 for I420 halves
    // and 2, 2, 2 for YUV9 quarters.
    int xs = -1, ys = -1, ps = -1;
    EXPECT_EQ(PixFmt_ChromaShifts(&c.pf, &xs, &ys, &ps), c.planar);
    EXPECT_EQ(xs, c.xs);
    EXPECT_EQ(ys, c.ys);
    EXPECT_EQ(ps, c.ps);
    EXPECT_EQ(PixFmt_CanonicalFourCC(&c.pf), c.canonical);
  }
  int x = -1;
  EXPECT_TRUE(PixFmt_ChromaShifts(&cases[0].pf, &x, nullptr, nullptr));  // outputs are optional
  EXPECT_EQ(x, 1);
}

TEST(PixelFormat, CanonicalRgbNames) {
  struct Case {
    PixelFormat pf;
    // The name follows the masks and not just BitCount: 5:5:5 in 16 bits is R15_ and 5:6:5 is
    // R16_. A leading B means that red sits in the low bits. Combinations without a name give 0,
    // such as 4:4:4, or PF_ALPHA with red in the high bits.
    FourCC want;
  } cases[] = {
      {Rgb(16, 0x7C00, 0x03E0, 0x001F), FOURCC("R15_")},
      {Rgb(24, 0xFF0000, 0xFF00, 0xFF), FOURCC("R24_")},
      {Rgb(32, 0xFF, 0xFF00, 0xFF0000), FOURCC("B32_")},
      {Rgb(16, 0x001F, 0x07E0, 0xF800), FOURCC("B16_")},
      // An alpha mask that is not flagged valid does not count.
      {Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), FOURCC("R32_")},
      {Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, PF_ALPHA_MASK), FOURCC("R32A")},
      {Rgb(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, PF_ALPHA_MASK), FOURCC("B32A")},
      {Rgb(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, PF_ALPHA | PF_ALPHA_MASK), FOURCC("B32S")},
      {Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, PF_ALPHA | PF_ALPHA_MASK), 0},
      {Rgb(24, 0xFF0000, 0xFF00, 0xFF, 0, PF_ALPHA), 0},
      {Rgb(16, 0xF000, 0x0F00, 0x00F0), 0},
      {Palette(8, PF_ALPHA_MASK), FOURCC("A8__")},
      {Palette(8), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PixFmt_CanonicalFourCC(&c.pf), c.want) << std::hex << c.pf.RMask;
}

TEST(PixelFormat, PitchAndFrameSize) {
  struct Case {
    PixelFormat pf;
    int32_t width, height;
    // At 24 bits, 101 pixels take 303 bytes, padded to 304. At 1 bit, 9 pixels take 2 bytes and
    // the pitch stays 2, which rules out padding to 4. Planar and packed YUV rows are not padded.
    // The planar frame is a multiple of the luma size: YV12 has 101 * 10 = 1010 bytes of luma and
    // half as much again, 1515.
    int32_t pitch, frame;
  } cases[] = {
      {Rgb(24, 0xFF0000, 0xFF00, 0xFF), 101, 10, 304, 3040},  // rows padded to 4 bytes
      {Palette(4), 101, 10, 52, 520},                          // rows padded to 2 bytes
      {Palette(1), 9, 2, 2, 4},
      {Fcc(FOURCC("YV12")), 101, 10, 101, 1515},
      {Fcc(FOURCC("I420")), 176, 144, 176, 38016},
      {Fcc(FOURCC("YV16")), 176, 144, 176, 50688},
      {Fcc(FOURCC("I444")), 176, 144, 176, 76032},
      {Fcc(FOURCC("YUV9")), 176, 144, 176, 28512},  // luma and two 1/16 chroma planes
      {Fcc(FOURCC("UYVY")), 101, 10, 202, 2020},
      {Fcc(FOURCC("MP4V")), 176, 144, 0, 0},
      {Rgb(32, 0xFF0000, 0xFF00, 0xFF), INT32_MAX, 1, 0, 0},  // no pitch fits: none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    VideoFormat v = Video(c.width, c.height, c.pf);
    // The return value is the bit depth, not the pitch. It is still 32 in the last case, where the
    // pitch is too large and becomes 0.
    EXPECT_EQ(PixFmt_ComputePitch(&v), PixFmt_BitsPerPixel(&c.pf));
    EXPECT_EQ(v.Pitch, c.pitch);
    EXPECT_EQ(PixFmt_FrameSize(&v), c.frame);
    v.Height = -v.Height;  // bottom-up heights count by magnitude
    EXPECT_EQ(PixFmt_FrameSize(&v), c.frame);
  }
  // A width of 0 with a pitch set by hand shows that the size is computed from Pitch. The product
  // far exceeds 32 bits, so the result stops at INT32_MAX instead of wrapping.
  VideoFormat huge = Video(0, 0x7FFFFFF, Fcc(FOURCC("I444")));
  huge.Pitch = 0x7FFFFFF;
  EXPECT_EQ(PixFmt_FrameSize(&huge), INT32_MAX);
}

TEST(PixelFormat, AlignSizeRoundsToTheChromaGrid) {
  struct Case {
    PixelFormat pf;
    // The answer does not say whether the size changed: I444 keeps 175x143 and answers 1, while
    // YV16 widens to 176 and answers 0. Sizes go up to a multiple of 2 or, for YUV9, of 4, so 173
    // becomes 176. At INT32_MAX rounding up would overflow, and the result is the even number
    // below.
    int32_t w, h, wantW, wantH, answer;
  } cases[] = {
      {Fcc(FOURCC("I420")), 175, 143, 176, 144, 1},
      {Flagged(PF_YUV420), 175, 143, 176, 144, 1},
      {Fcc(FOURCC("YV16")), 175, 143, 176, 143, 0},
      {Fcc(FOURCC("YUY2")), 175, 143, 176, 143, 0},
      {Fcc(FOURCC("YUV9")), 173, 141, 176, 144, 1},
      {Flagged(PF_YUV410), 173, 141, 176, 144, 0},
      {Fcc(FOURCC("I444")), 175, 143, 175, 143, 1},
      {Rgb(16, 0xF800, 0x07E0, 0x001F), 175, 143, 175, 143, 0},
      {Fcc(FOURCC("I420")), INT32_MAX, INT32_MAX, INT32_MAX - 1, INT32_MAX - 1, 1},
  };
  for (const Case& c : cases) {
    int32_t w = c.w, h = c.h;
    EXPECT_EQ(PixFmt_AlignSize(&c.pf, &w, &h), c.answer) << c.w;
    EXPECT_EQ(w, c.wantW);
    EXPECT_EQ(h, c.wantH);
  }
}

TEST(PixelFormat, YuvMasks) {
  struct Case {
    PixelFormat pf;
    bool filled;
    int bits;
    // Y, U and V go into RMask, GMask and BMask. For packed formats they select bits of a
    // little-endian word holding two pixels: YUY2 stores Y U Y V, so Y is 0x00FF00FF. For planar
    // formats they give the order of the components: V comes second in YV12, so its mask is
    // 0xFF00.
    uint32_t y, u, v;
  } cases[] = {
      {Fcc(FOURCC("YUY2")), true, 16, 0x00FF00FF, 0x0000FF00, 0xFF000000},
      {Fcc(FOURCC("UYVY")), true, 16, 0xFF00FF00, 0x000000FF, 0x00FF0000},
      {Fcc(FOURCC("YVYU")), true, 16, 0x00FF00FF, 0xFF000000, 0x0000FF00},
      {Fcc(FOURCC("YV12")), true, 8, 0xFF, 0xFF0000, 0xFF00},
      {Fcc(FOURCC("NV21")), true, 8, 0xFF, 0xFF0000, 0xFF00},
      {Fcc(FOURCC("I420")), true, 8, 0xFF, 0xFF00, 0xFF0000},
      {Fcc(FOURCC("YV12"), PF_YUV420), true, 8, 0xFF, 0xFF00, 0xFF0000},  // the family flag decides
      {Flagged(PF_YUV444), true, 8, 0xFF, 0xFF00, 0xFF0000},
      {Rgb(16, 1, 2, 3), false, 16, 1, 2, 3},
      {Fcc(FOURCC("XVID")), false, 0, 0, 0, 0},
  };
  // Copies each case, because PixFmt_FillYuvMasks writes into the format. When it answers false,
  // the masks must be as before, like the 1, 2, 3 of the RGB case.
  for (Case c : cases) {
    SCOPED_TRACE(c.pf.FourCC);
    EXPECT_EQ(PixFmt_FillYuvMasks(&c.pf), c.filled);
    EXPECT_EQ(c.pf.BitCount, c.bits);
    EXPECT_EQ(c.pf.RMask, c.y);
    EXPECT_EQ(c.pf.GMask, c.u);
    EXPECT_EQ(c.pf.BMask, c.v);
  }
}

TEST(PixelFormat, SetRgbAndBitHelpers) {
  // Starting from a FOURCC format shows that PixFmt_SetRgb replaces the flags: only PF_RGB is left
  // afterwards.
  PixelFormat pf = Fcc(FOURCC("XVID"));
  PixFmt_SetRgb(&pf, 16, 5, 6, 5, 0, 0, 0);
  EXPECT_EQ(pf.Flags, PF_RGB);
  EXPECT_EQ(pf.BitCount, 16);
  EXPECT_EQ(pf.RMask, 0xF800u);
  EXPECT_EQ(pf.GMask, 0x07E0u);
  EXPECT_EQ(pf.BMask, 0x001Fu);
  // Blue takes bits 0 to 4, green 5 to 9, bit 10 is skipped and red takes 11 to 15.
  PixFmt_SetRgb(&pf, 16, 5, 5, 5, 1, 0, 0);  // one unused bit between red and green
  EXPECT_EQ(pf.RMask, 0xF800u);
  EXPECT_EQ(pf.GMask, 0x03E0u);
  // The last argument leaves 8 unused bits below blue, which moves all three masks up by a byte.
  PixFmt_SetRgb(&pf, 32, 8, 8, 8, 0, 0, 8);
  EXPECT_EQ(pf.RMask, 0xFF000000u);
  EXPECT_EQ(pf.GMask, 0x00FF0000u);
  EXPECT_EQ(pf.BMask, 0x0000FF00u);
  // Green would begin at bit 32. Shifting a 32-bit value that far is undefined in C++, so the zero
  // masks need more than a plain shift.
  PixFmt_SetRgb(&pf, 32, 8, 8, 8, 0, 0, 24);  // green and red shifted out of the word
  EXPECT_EQ(pf.BMask, 0xFF000000u);
  EXPECT_EQ(pf.GMask, 0u);
  EXPECT_EQ(pf.RMask, 0u);

  EXPECT_EQ(PixFmt_CountBits(0), 0);
  EXPECT_EQ(PixFmt_CountBits(0x07E0), 6);
  EXPECT_EQ(PixFmt_CountBits(0xFFFFFFFF), 32);
  // Zero gives 0, the same answer as a mask whose bit 0 is set; a caller that must tell them apart
  // has to test for an empty mask first.
  EXPECT_EQ(PixFmt_LowestBit(0), 0);
  EXPECT_EQ(PixFmt_LowestBit(0x07E0), 5);
  EXPECT_EQ(PixFmt_LowestBit(0x80000000), 31);
}

TEST(PixelFormat, Equality) {
  const PixelFormat rgb = Rgb(16, 0xF800, 0x07E0, 0x001F, 0);
  PixelFormat otherAlpha = rgb;
  otherAlpha.AMask = 0x1234;  // alpha is not compared
  PixelFormat otherGreen = rgb;
  otherGreen.GMask = 0x03E0;
  const PixelFormat pal8 = Palette(8), pal4 = Palette(4);
  PixelFormat pal8Masks = pal8;
  pal8Masks.RMask = 1;  // masks mean nothing to a palette format
  const PixelFormat xvid = Fcc(FOURCC("XVID")), divx = Fcc(FOURCC("DIVX"));
  EXPECT_TRUE(PixFmt_Equal(&rgb, &otherAlpha));
  EXPECT_FALSE(PixFmt_Equal(&rgb, &otherGreen));
  EXPECT_FALSE(PixFmt_Equal(&pal8, &pal4));
  EXPECT_TRUE(PixFmt_Equal(&pal8, &pal8Masks));
  EXPECT_FALSE(PixFmt_Equal(&xvid, &divx));
  EXPECT_FALSE(PixFmt_Equal(&xvid, &rgb));
  // A null format compares unequal instead of being read.
  EXPECT_FALSE(PixFmt_Equal(&xvid, nullptr));

  VideoFormat a = Video(176, 144, xvid), b = a;
  b.Direction = DIR_MIRRORY;  // direction is not part of the comparison
  EXPECT_TRUE(PixFmt_VideoFormatEqual(&a, &b));
  // Pitch was 0 in both copies, so this one field is enough to make them differ.
  b.Pitch = 4;
  EXPECT_FALSE(PixFmt_VideoFormatEqual(&a, &b));
  const Rect r1{1, 2, 3, 4}, r2{1, 2, 3, 5};
  EXPECT_TRUE(PixFmt_RectEqual(&r1, &r1));
  EXPECT_FALSE(PixFmt_RectEqual(&r1, &r2));
}

// Only letters change: the digits of "dx50" and the underscore stay. 0xE9 becomes 0xC9, while 0xFF
// is kept because its capital lies outside Latin-1.
TEST(PixelFormat, UpperFourCC) {
  EXPECT_EQ(PixFmt_UpperFourCC(FOURCC("xvid")), FOURCC("XVID"));
  EXPECT_EQ(PixFmt_UpperFourCC(FOURCC("h26")), FOURCC("H26"));  // a zero byte stays
  EXPECT_EQ(PixFmt_UpperFourCC(FourCCFromChars('d', 'x', '5', '0')), FOURCC("DX50"));
  // Latin-1 letters have their capitals; the capital of 0xFF is no byte.
  EXPECT_EQ(PixFmt_UpperFourCC(FourCCFromChars('\xe9', 'a', '\xff', '_')), FourCCFromChars('\xc9', 'A', '\xff', '_'));
}

TEST(PixelFormat, CombineDirection) {
  struct Case {
    // The first argument is undone before the other two apply, so a swap with an X mirror there
    // gives its inverse, a swap with a Y mirror. In the case of MIRRORY, SWAPXY and MIRRORX, the
    // undone Y mirror is itself, the swap turns it into an X mirror, and the third argument
    // cancels that, leaving the swap.
    int32_t a, b, c, want;
  } cases[] = {
      {0, 0, 5, 5},
      {0, 6, 0, 6},
      {0, DIR_MIRRORX, DIR_SWAPXY, DIR_SWAPXY | DIR_MIRRORY},  // mirrors exchange under a swap
      {0, DIR_MIRRORY, DIR_SWAPXY, DIR_SWAPXY | DIR_MIRRORX},
      {DIR_SWAPXY | DIR_MIRRORX, 0, 0, DIR_SWAPXY | DIR_MIRRORY},
      {DIR_SWAPXY, DIR_SWAPXY, 0, 0},
      {DIR_MIRRORY, DIR_SWAPXY, DIR_MIRRORX, DIR_SWAPXY},
      {DIR_MIRRORX, DIR_MIRRORX, DIR_MIRRORY, DIR_MIRRORY},
  };
  for (const Case& c : cases) EXPECT_EQ(PixFmt_CombineDirection(c.a, c.b, c.c), c.want) << c.a << c.b << c.c;
  // Even a television size, where pixels are often not square, gets the aspect of one.
  EXPECT_EQ(PixFmt_DefaultAspect(720, 576), ASPECT_ONE);
}

TEST(PixelFormat, TransformRect) {
  const PixelFormat pf = Fcc(FOURCC("I420"));
  const Rect r{10, 20, 30, 40};
  struct Case {
    int32_t direction;
    uint32_t extraFlags;
    // A mirror measures from the far edge: 240 - 20 - 40 = 180 for Y and 320 - 10 - 30 = 280 for
    // X. With a swap, x and y are exchanged first and the mirror then uses the format's own width:
    // 320 - 20 - 40 = 260. The format therefore describes the picture after the swap.
    Rect want;
  } cases[] = {
      {0, 0, {10, 20, 30, 40}},
      {DIR_MIRRORY, 0, {10, 180, 30, 40}},
      {DIR_MIRRORX, 0, {280, 20, 30, 40}},
      {DIR_SWAPXY, 0, {20, 10, 40, 30}},
      {DIR_SWAPXY | DIR_MIRRORX, 0, {260, 10, 40, 30}},
      {DIR_SWAPXY | DIR_MIRRORY, 0, {20, 200, 40, 30}},
      {0, PF_HALF_SIZE, {5, 10, 15, 20}},
  };
  for (const Case& c : cases) {
    PixelFormat p = pf;
    p.Flags |= c.extraFlags;
    const VideoFormat v = Video(320, 240, p, c.direction);
    Rect out{};
    PixFmt_TransformRect(&r, &out, &v);
    EXPECT_TRUE(PixFmt_RectEqual(&out, &c.want))
        << c.direction << ": " << out.x << "," << out.y << "," << out.Width << "," << out.Height;
    Rect back{};
    PixFmt_UntransformRect(&out, &back, &v);
    // The half-size case is left out of this round trip; the way back is checked below with its
    // own 160x120 format.
    if (!c.extraFlags) {
      EXPECT_TRUE(PixFmt_RectEqual(&back, &r)) << c.direction;
    }
  }
  const VideoFormat half = Video(160, 120, [] {
    PixelFormat p = Fcc(FOURCC("I420"));
    p.Flags |= PF_HALF_SIZE;
    return p;
  }());
  const Rect halved{5, 10, 15, 20}, doubled{10, 20, 30, 40};
  Rect back{};
  PixFmt_UntransformRect(&halved, &back, &half);
  EXPECT_TRUE(PixFmt_RectEqual(&back, &doubled));

  const VideoFormat v = Video(320, 240, pf, DIR_MIRRORY);
  Rect whole{};
  // A null source rectangle stands for the whole picture, which a mirror maps onto itself.
  PixFmt_TransformRect(nullptr, &whole, &v);
  const Rect all{0, 0, 320, 240};
  EXPECT_TRUE(PixFmt_RectEqual(&whole, &all));
  // Clipped to the picture.
  const Rect over{300, -10, 50, 40};
  // The right edge 350 is cut to 320, leaving a width of 20. The top moves from -10 to 0 and takes
  // 10 off the height of 40.
  Rect clipped{};
  const VideoFormat upright = Video(320, 240, pf);
  PixFmt_TransformRect(&over, &clipped, &upright);
  const Rect wantClip{300, 0, 20, 30};
  EXPECT_TRUE(PixFmt_RectEqual(&clipped, &wantClip));
}

TEST(PixelFormat, ClipRect) {
  const VideoFormat v = Video(100, 50, Fcc(FOURCC("I420")));
  struct Case {
    // Moving an edge inward shortens the rectangle: -10 with width 30 becomes 0 with width 20.
    // With no overlap the position is zeroed too, so no negative width is left behind.
    Rect in, want;
  } cases[] = {
      {{-10, -5, 30, 20}, {0, 0, 20, 15}},
      {{90, 40, 30, 20}, {90, 40, 10, 10}},
      {{0, 0, 100, 50}, {0, 0, 100, 50}},
      {{-40, 0, 30, 20}, {0, 0, 0, 0}},   // wholly left of the picture
      {{120, 10, 30, 20}, {0, 0, 0, 0}},  // wholly right of it
  };
  // Copies each case because PixFmt_ClipRect changes the rectangle in place.
  for (Case c : cases) {
    PixFmt_ClipRect(&c.in, &v);
    EXPECT_TRUE(PixFmt_RectEqual(&c.in, &c.want)) << c.in.x << "," << c.in.y << "," << c.in.Width << "," << c.in.Height;
  }
}

TEST(PixelFormat, FillRect) {
  constexpr int32_t kPitch = 8;
  struct Case {
    int bpp;
    int32_t x, width;
    uint32_t value;
    // Below 8 bits the value is repeated to fill a byte and only whole bytes are written. At 2
    // bits, x 4 is byte 1, 9 pixels are 18 bits or 2 bytes, and 0x6 masked to 2 is 10 in binary,
    // giving 0xAA. Wider values are stored low byte first. A depth of 24 writes nothing, like a
    // width of 0.
    std::vector<uint8_t> row1;  // the second row; rows 0 and 2 stay 0xEE
  } cases[] = {
      {1, 8, 16, 1, {0xEE, 0xFF, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {2, 4, 9, 0x6, {0xEE, 0xAA, 0xAA, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},  // value masked to 2 bits, 2 whole bytes
      {4, 2, 5, 0x5, {0xEE, 0x55, 0x55, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {8, 3, 2, 0x1234, {0xEE, 0xEE, 0xEE, 0x34, 0x34, 0xEE, 0xEE, 0xEE}},
      {16, 1, 2, 0xABCD, {0xEE, 0xEE, 0xCD, 0xAB, 0xCD, 0xAB, 0xEE, 0xEE}},
      {32, 1, 1, 0x01020304, {0xEE, 0xEE, 0xEE, 0xEE, 0x04, 0x03, 0x02, 0x01}},
      {8, 3, 0, 0x00, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {24, 0, 2, 0x00, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    // Only the middle one of three rows is filled, so a write before or after it shows up in a
    // neighbour.
    std::vector<uint8_t> plane(3 * kPitch, 0xEE);
    PixFmt_FillRect(plane.data(), kPitch, c.x, 1, c.width, 1, c.bpp, c.value);
    EXPECT_EQ(std::vector<uint8_t>(plane.begin() + kPitch, plane.begin() + 2 * kPitch), c.row1) << c.bpp;
    EXPECT_EQ(std::vector<uint8_t>(plane.begin(), plane.begin() + kPitch), std::vector<uint8_t>(kPitch, 0xEE));
    EXPECT_EQ(std::vector<uint8_t>(plane.begin() + 2 * kPitch, plane.end()), std::vector<uint8_t>(kPitch, 0xEE));
  }
  // A negative pitch walks up from the given row.
  std::vector<uint8_t> plane(3 * kPitch, 0);
  // Starts at the last row and fills three rows of one byte each, ending at the start of the
  // buffer.
  PixFmt_FillRect(plane.data() + 2 * kPitch, -kPitch, 0, 0, 1, 3, 8, 7);
  EXPECT_EQ(plane[0], 7);
  EXPECT_EQ(plane[kPitch], 7);
  EXPECT_EQ(plane[2 * kPitch], 7);
}

TEST(PixelFormat, ColorToPixel) {
  const PixelFormat rgb565 = Rgb(16, 0xF800, 0x07E0, 0x001F);
  const PixelFormat rgb32 = Rgb(32, 0xFF0000, 0xFF00, 0xFF);
  const PixelFormat bgr555 = Rgb(16, 0x001F, 0x03E0, 0x7C00);
  PixelFormat yuy2 = Fcc(FOURCC("YUY2"));
  // Fills the masks in, so that the colour is spread over a whole two-pixel word: Y 0x10 twice, U
  // and V 0x80 once each.
  PixFmt_FillYuvMasks(&yuy2);
  PixelFormat inverted = rgb565;
  inverted.Flags |= PF_INVERTED;
  struct Case {
    // The colour holds red in its low byte and blue in the third: 0x563412 is red 0x12, green
    // 0x34, blue 0x56, hence 0x123456 in rgb32. An inverted format complements the pixel within
    // its 16 bits, so white gives 0 with no high bits set. A palette format has no direct pixel
    // value and gives 0.
    uint32_t colour;
    PixelFormat pf;
    uint32_t want;
  } cases[] = {
      {0xFFFFFF, rgb565, 0xFFFF},
      {0x0000FF, rgb565, 0xF800},
      {0x00FF00, rgb565, 0x07E0},
      {0x563412, rgb32, 0x123456},
      {0x0000FF, bgr555, 0x001F},
      {0xFFFFFF, inverted, 0x0000},
      // Studio-range YUV: black is Y 16, U and V 128 (bytes 0, 1, 2 without masks).
      {0x000000, Flagged(PF_YUV420), 0x808010},
      // Red: Y 81, and U, V divided toward zero: 91 and 239.
      {0x0000FF, Flagged(PF_YUV420), 0xEF5B51},
      {0x000000, yuy2, 0x80108010},
      {0x000000, Palette(8), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PixFmt_ColorToPixel(c.colour, &c.pf), c.want) << std::hex << c.colour;
}

}  // namespace
