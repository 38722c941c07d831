// Planar YUV destinations from RGB, palette and finer-chroma YUV sources:
// the RGB to YUV weights, the palette YUV table and packed indices, the
// chroma reduction of 4:2:2 (two rows averaged byte-wise) and 4:4:4 (point
// sampled), which source pixel each chroma cell takes in every direction,
// and the capabilities and alignments the set-up reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/blit/blitter.h"
#include "engine/blit/tables.h"
#include "engine/blit/yuv_dest.h"
#include "engine/graph/pixel_format.h"
#include "framework/device/cpu.h"
#include "tests/support/arm_tools.h"

namespace {

// One picture in up to three planes: planar YUV of any subsampling, or a
// single plane of RGB or palette indices.
struct Picture {
  VideoFormat Format{};
  std::vector<uint8_t> Y, U, V;
  void* Planes[3] = {};
  // Every plane starts filled with 0x5A, so a sample the blit fails to write keeps 90 and shows up
  // in the comparisons. A planar YUV picture gets a luma pitch of one byte per pixel; other
  // formats get their pixel size, but at least a byte per pixel, so a 16-pixel row of 1-bit
  // indices uses 2 bytes of a 16-byte pitch. U and V stay empty when the format has no chroma
  // shifts.
  Picture(int width, int height, const PixelFormat& pf, uint8_t* palette = nullptr) {
    Format.Width = width, Format.Height = height;
    Format.Pixel = pf;
    Format.Palette = palette;
    Format.Pitch = width * std::max(PixFmt_BitsPerPixel(&pf), 8) / 8;
    int cx = 0, cy = 0, cp = 0;
    if (PixFmt_ChromaShifts(&pf, &cx, &cy, &cp)) {
      Format.Pitch = width;
      U.assign(static_cast<size_t>(width >> cp) * (height >> cy), 0x5A);
      V.assign(U.size(), 0x5A);
    }
    Y.assign(static_cast<size_t>(Format.Pitch) * height, 0x5A);
  }
  // The pointers are taken afresh from the vectors on each call, so they stay right after a plane
  // is reassigned. The array belongs to the picture and must not be used after it is gone. Missing
  // chroma planes are passed as null.
  void** Ptrs() {
    Planes[0] = Y.data(), Planes[1] = U.empty() ? nullptr : U.data(), Planes[2] = V.empty() ? nullptr : V.data();
    return Planes;
  }
  // Derived from the plane size rather than stored: a 16x8 picture in 4:2:0 has 32 chroma bytes in
  // 4 rows, so 8 per row. Without chroma planes the result is 0.
  int ChromaPitch() const { return static_cast<int>(U.size()) / (Format.Height >> ChromaY()); }
  int ChromaX() const { return Shift(true); }
  int ChromaY() const { return Shift(false); }
  int Shift(bool x) const {
    int cx = 0, cy = 0;
    (void)PixFmt_ChromaShifts(&Format.Pixel, &cx, &cy, nullptr);
    return x ? cx : cy;
  }
  // A linear congruential generator with the state wrapping at 32 bits; each byte is bits 16 to 23
  // of the state. The state runs on from Y into U and V, so the planes differ, and the same seed
  // always gives the same picture. Empty planes take no steps.
  void Pattern(uint32_t seed) {
    for (auto* plane : {&Y, &U, &V})
      for (uint8_t& b : *plane) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  }
};

// YUV formats need only their flag; the bit count matters for palette sources, where it gives the
// index depth.
PixelFormat Flags(uint32_t flags, int bits = 0) {
  PixelFormat pf{};
  pf.Flags = flags;
  pf.BitCount = bits;
  return pf;
}
PixelFormat Rgb(int bits, int r, int g, int b) {
  PixelFormat pf{};
  PixFmt_SetRgb(&pf, bits, r, g, b, 0, 0, 0);
  return pf;
}

// Starting from the defaults keeps the remaining fields, such as the scale, at values the set-up
// accepts; a zeroed BlitFx would not do that.
BlitFx Fx(int32_t direction = 0, int32_t brightness = 0) {
  BlitFx fx = Blit_DefaultFx();
  fx.Direction = direction, fx.Brightness = brightness;
  return fx;
}

// The whole source into the whole destination; answers the set-up's result.
ErrorCode Blit(Blitter* b, Picture& dst, Picture& src, const BlitFx& fx, int32_t* caps = nullptr) {
  // A refused set-up returns before any pixel is written, leaving the destination at its fill
  // value.
  if (const ErrorCode e = Blit_Setup(b, &dst.Format, &src.Format, &fx, caps)) return e;
  Rect d{0, 0, dst.Format.Width, dst.Format.Height}, s{0, 0, src.Format.Width, src.Format.Height};
  // Blit_Frame is given no rectangles, so the fitted ones reach it only through the blitter; this
  // call has to come between set-up and frame.
  Blit_FitRects(b, &d, &s);
  Blit_Frame(b, dst.Ptrs(), src.Ptrs(), nullptr, -1, -1);
  return ERR_NONE;
}

// Writes the lowest byte first, so 0x0000FF at 24 bits is stored as FF 00 00. Only whole-byte
// depths work: below 8 bits the byte count is 0 and nothing is written.
void Put(Picture& p, int x, int y, uint32_t value) {
  const int bytes = PixFmt_BitsPerPixel(&p.Format.Pixel) / 8;
  uint8_t* at = p.Y.data() + static_cast<size_t>(y) * p.Format.Pitch + x * bytes;
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Y is ((8R + 16G + 3B) >> 5) + 16, U is ((14B - 5R - 9G) >> 5) + 128 and V is ((14R - 12G - 2B)
// >> 5) + 128. For 888 red, Y is (2040 >> 5) + 16 = 79, and U is (-1275 >> 5) + 128 = -40 + 128 =
// 88, because the shift rounds towards minus infinity. A truncating division would give 89.
TEST(BlitToYuvTest, RgbWeightsOverThirtyTwoInStudioRange) {
  struct Case {
    const char* name;
    PixelFormat pf;
    uint32_t pixel;
    int32_t brightness;
    uint8_t y, u, v;
  } cases[] = {
      // 5-bit fields widen to 248, 6-bit to 252; the chroma sums -36 and
      // -48 shift arithmetically to -2.
      {"565 white", Rgb(16, 5, 6, 5), 0xFFFF, 0, 227, 126, 126},
      {"565 black", Rgb(16, 5, 6, 5), 0x0000, 0, 16, 128, 128},
      {"555 green", Rgb(16, 5, 5, 5), 0x03E0, 0, 140, 58, 35},
      {"888 white", Rgb(32, 8, 8, 8), 0xFFFFFF, 0, 231, 128, 128},
      {"888 red", Rgb(32, 8, 8, 8), 0xFF0000, 0, 79, 88, 239},
      {"24-bit blue", Rgb(24, 8, 8, 8), 0x0000FF, 0, 39, 239, 112},
      // Brightness moves luma only, saturating at both ends.
      {"565 white brighter", Rgb(16, 5, 6, 5), 0xFFFF, 20, 247, 126, 126},
      {"888 white saturates", Rgb(32, 8, 8, 8), 0xFFFFFF, 30, 255, 128, 128},
      {"black darker", Rgb(24, 8, 8, 8), 0x000000, -20, 0, 128, 128},
  };
  for (const Case& c : cases) {
    // The source is a single colour, so each chroma sample must have the same value whatever the
    // destination's subsampling and whichever pixel it is taken from.
    for (const uint32_t dstFlags : {PF_YUV420, PF_YUV422, PF_YUV444, PF_YUV410}) {
      SCOPED_TRACE(testing::Message() << c.name << " into flags 0x" << std::hex << dstFlags);
      Blitter* b = Blit_Create(0, nullptr);
      Picture src(8, 8, c.pf), dst(8, 8, Flags(dstFlags));
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) Put(src, x, y, c.pixel);
      // Starts at -1 so that a set-up which never stores the capabilities fails the comparison
      // below.
      int32_t caps = -1;
      ASSERT_EQ(Blit(b, dst, src, Fx(0, c.brightness), &caps), ERR_NONE);
      EXPECT_EQ(caps, BLIT_CAPS_BRIGHTNESS);
      // Whole planes are compared, so one sample left unwritten or written wrongly at an edge is
      // enough to fail.
      EXPECT_EQ(dst.Y, std::vector<uint8_t>(dst.Y.size(), c.y));
      EXPECT_EQ(dst.U, std::vector<uint8_t>(dst.U.size(), c.u));
      EXPECT_EQ(dst.V, std::vector<uint8_t>(dst.V.size(), c.v));
      Blit_Destroy(b);
    }
  }
}

// The table is built with finer weights than the direct RGB path: R 2105, G 4128 and B 802,
// shifted down by 13. White therefore gives (255 * 7035 >> 13) + 16 = 234 here but 231 from an RGB
// source, and the two sets of expected values can't be exchanged. Red gives (255 * 2105 >> 13) +
// 16 = 81.
TEST(BlitToYuvTest, PaletteTableHoldsEachColoursYuv) {
  std::vector<uint8_t> palette(256 * PALETTE_ENTRY_SIZE, 0);
  const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
  // Each entry holds red, green and blue in its first three bytes; the entry size is the stride,
  // and anything beyond the colour stays zero.
  for (int i = 0; i < 4; ++i) std::memcpy(&palette[i * PALETTE_ENTRY_SIZE], colours[i], 3);
  struct Case {
    int bits;
    bool withPalette;
    int32_t brightness;
    int index;
    uint8_t y, u, v;
  } cases[] = {
      {8, true, 0, 0, 16, 128, 128},   {8, true, 0, 1, 234, 128, 128}, {8, true, 0, 2, 81, 91, 239},
      {8, true, 0, 3, 40, 239, 110},   {8, true, 30, 1, 255, 128, 128},  // brightness in luma, clamped
      {8, true, -30, 0, 0, 128, 128},  {2, false, 0, 1, 88, 128, 128},   // the grey ramp 0x55
      {4, false, 0, 15, 234, 128, 128},
  };
  for (const Case& c : cases) {
    // The routine is filled in by hand, with no blitter, so the builder is seen to need just the
    // effects and the index depth besides the palette.
    BlitRoutine r{};
    r.Fx = Blit_DefaultFx();
    r.Fx.Brightness = c.brightness;
    r.SrcBits = c.bits;
    // Without a palette, packed indices stand for evenly spaced greys: index 1 of 2 bits is 255 /
    // 3 = 85, and (85 * 7035 >> 13) + 16 = 88.
    ASSERT_TRUE(Blit_BuildPaletteYuvTable(&r, c.withPalette ? palette.data() : nullptr));
    EXPECT_EQ(r.TableSize, BLIT_YUV_ADJUST_SIZE);
    // One block holds three tables, each looked up by palette index: luma from offset 0, then U
    // and V at their own offsets. Brightness is already in the luma part, so 234 + 30 is stored as
    // 255 and 16 - 30 as 0.
    EXPECT_EQ(r.Table[c.index], c.y) << "index " << c.index << " bits " << c.bits;
    EXPECT_EQ(r.Table[BLIT_YUV_ADJUST_U + c.index], c.u) << "index " << c.index;
    EXPECT_EQ(r.Table[BLIT_YUV_ADJUST_V + c.index], c.v) << "index " << c.index;
    Blit_FreeRoutine(&r);
  }
  BlitRoutine r{};
  r.SrcBits = 8;
  EXPECT_FALSE(Blit_BuildPaletteYuvTable(&r, nullptr));  // an 8-bit palette has no stand-in
}

// Packed indices are read first pixel in the high bits; each chroma cell
// takes its top-left pixel's colour.
TEST(BlitToYuvTest, PaletteSourcesOfEveryDepth) {
  for (const int bits : {1, 2, 4, 8}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    Blitter* b = Blit_Create(0, nullptr);
    // Sixteen pixels fill whole bytes at each depth, so no row ends inside a byte.
    Picture src(16, 8, Flags(PF_PALETTE, bits)), dst(16, 8, Flags(PF_YUV420));
    src.Pattern(static_cast<uint32_t>(bits));
    // Packed depths stand for the grey ramp; the 8-bit source brings its
    // own palette, a grey ramp of 256 levels.
    std::vector<uint8_t> grey8(256 * PALETTE_ENTRY_SIZE, 0);
    for (int i = 0; i < 256; ++i) std::fill_n(&grey8[i * PALETTE_ENTRY_SIZE], 3, static_cast<uint8_t>(i));
    if (bits == 8) src.Format.Palette = grey8.data();
    int32_t caps = -1;
    ASSERT_EQ(Blit(b, dst, src, Fx(), &caps), ERR_NONE);
    EXPECT_EQ(caps, BLIT_CAPS_BRIGHTNESS);
    const int levels = (1 << bits) - 1;
    // An independent unpacking to check against. At 2 bits, pixel 5 starts at bit 10, which is
    // byte 1 with a shift of 8 - 2 - 2 = 4; at 8 bits the shift is always 0.
    auto index = [&](int x, int y) {
      const int bit = x * bits;
      return (src.Y[static_cast<size_t>(y) * src.Format.Pitch + (bit >> 3)] >> (8 - bits - (bit & 7))) & levels;
    };
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const int level = index(x, y) * 255 / levels;
        // In a grey the three channels are equal, so their weights add up. Index 7 of 4 bits is
        // level 7 * 255 / 15 = 119, which gives (119 * 7035 >> 13) + 16 = 118.
        const int expected = ((level * (4128 + 2105 + 802)) >> 13) + 16;
        ASSERT_EQ(dst.Y[y * 16 + x], expected) << x << "," << y;
      }
    // A grey has no colour difference, so chroma is the neutral 128 at every level even though the
    // indices vary from pixel to pixel.
    EXPECT_EQ(dst.U, std::vector<uint8_t>(dst.U.size(), 128));
    Blit_Destroy(b);
  }
}

// 4:2:2 rows averaged with each byte halved first (255 and 0 give 127);
// 4:4:4 keeps sample (0, 0) of each cell and drops the other three.
TEST(BlitToYuvTest, FinerChromaIsReducedTo420) {
  // Halving before adding drops the low bit of each operand: 3 and 5 give 1 + 2 = 3, not 4, and 1
  // and 1 give 0. It also keeps the sum within a byte, at most 127 + 127 = 254.
  struct Case {
    uint8_t a, b, out;
  } averages[] = {{255, 0, 127}, {0, 255, 127}, {1, 1, 0}, {3, 5, 3}, {255, 255, 254}, {200, 100, 150}};
  for (const Case& c : averages) {
    Blitter* b = Blit_Create(0, nullptr);
    Picture src(8, 8, Flags(PF_YUV422)), dst(8, 8, Flags(PF_YUV420));
    for (int row = 0; row < 8; ++row) {
      // Chroma rows are 4 bytes wide and alternate between the two values. V has them the other
      // way round, so one blit checks both orders of each pair.
      std::fill_n(src.U.begin() + row * 4, 4, (row & 1) ? c.b : c.a);
      std::fill_n(src.V.begin() + row * 4, 4, (row & 1) ? c.a : c.b);
    }
    std::fill(src.Y.begin(), src.Y.end(), 77);
    int32_t caps = -1;
    ASSERT_EQ(Blit(b, dst, src, Fx(), &caps), ERR_NONE);
    EXPECT_EQ(caps, 0x1F);
    EXPECT_EQ(dst.Y, std::vector<uint8_t>(64, 77));
    EXPECT_EQ(dst.U, std::vector<uint8_t>(16, c.out)) << int{c.a} << " and " << int{c.b};
    EXPECT_EQ(dst.V, std::vector<uint8_t>(16, c.out)) << int{c.b} << " and " << int{c.a};
    Blit_Destroy(b);
  }
  Blitter* b = Blit_Create(0, nullptr);
  Picture src(8, 8, Flags(PF_YUV444)), dst(8, 8, Flags(PF_YUV420));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Values are unique to each position and reach at most 16 * 7 + 7 = 119, so the result tells
      // which source sample was taken. V runs the opposite way, so swapped planes would be
      // noticed.
      src.U[y * 8 + x] = static_cast<uint8_t>(16 * y + x);
      src.V[y * 8 + x] = static_cast<uint8_t>(255 - (16 * y + x));
    }
  ASSERT_EQ(Blit(b, dst, src, Fx()), ERR_NONE);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Cell (x, y) reads source sample (2x, 2y), hence 16 * 2y + 2x. Cell (3, 2) must hold 70; an
      // average of its four samples would come to about 78.
      EXPECT_EQ(dst.U[y * 4 + x], 32 * y + 2 * x) << x << "," << y;
      EXPECT_EQ(dst.V[y * 4 + x], 255 - (32 * y + 2 * x)) << x << "," << y;
    }
  Blit_Destroy(b);
}

// The reduced copy keeps every adjustment: brightness on luma, and the
// adjust table (here saturation halving chroma about 128) applied to the
// averaged chroma.
TEST(BlitToYuvTest, ReducedCopiesApplyTheAdjustments) {
  Blitter* b = Blit_Create(0, nullptr);
  Picture src(8, 8, Flags(PF_YUV422)), dst(8, 8, Flags(PF_YUV420));
  std::fill(src.Y.begin(), src.Y.end(), 250);
  // The rows average to 90 + 110 = 200. That value differs from both inputs, so a routine that
  // sampled one row instead would fail.
  for (int row = 0; row < 8; ++row) std::fill_n(src.U.begin() + row * 4, 4, (row & 1) ? 220 : 180);
  std::fill(src.V.begin(), src.V.end(), 128);
  BlitFx fx = Fx(0, 20);
  ASSERT_EQ(Blit(b, dst, src, fx), ERR_NONE);
  // 250 + 20 saturates at 255, while U stays at 200, because brightness leaves chroma alone.
  EXPECT_EQ(dst.Y, std::vector<uint8_t>(64, 255));
  EXPECT_EQ(dst.U, std::vector<uint8_t>(16, 200));
  // The same blitter is set up again, so luma returning to 250 also shows that nothing of the
  // earlier brightness is carried over.
  fx.Brightness = 0, fx.Saturation = -64;
  ASSERT_EQ(Blit(b, dst, src, fx), ERR_NONE);
  EXPECT_EQ(dst.Y, std::vector<uint8_t>(64, 250));
  EXPECT_EQ(dst.U, std::vector<uint8_t>(16, 164));  // 128 + (200 - 128) / 2
  EXPECT_EQ(dst.V, std::vector<uint8_t>(16, 128));
  Blit_Destroy(b);
}

// In every direction each destination chroma sample comes from the
// top-left source pixel of its cell (averaged with the row below for a
// 4:2:2 source). Where the source pixels land is taken from the plain 4:4:4
// copy of a picture whose chroma holds each pixel's coordinates.
TEST(BlitToYuvTest, EveryDirectionTakesEachCellsTopLeftSourcePixel) {
  // Width and height differ, so a routine that confuses them in the swapped directions can't pass.
  // Both are multiples of 8, the alignment these routines report.
  constexpr int kW = 16, kH = 8;
  struct Source {
    const char* name;
    PixelFormat pf;
  } sources[] = {{"RGB 32", Rgb(32, 8, 8, 8)}, {"RGB 16", Rgb(16, 5, 6, 5)}, {"4:2:2", Flags(PF_YUV422)},
                 {"4:4:4", Flags(PF_YUV444)}};
  for (const Source& s : sources) {
    const bool yuv = PixFmt_IsYuv(&s.pf);
    for (const uint32_t dstFlags : {PF_YUV420, PF_YUV422, PF_YUV444, PF_YUV410}) {
      // The finer-chroma reductions exist only towards 4:2:0, so YUV sources skip the other
      // destinations.
      if (yuv && dstFlags != PF_YUV420) continue;
      for (int direction = 0; direction < 8; ++direction) {
        SCOPED_TRACE(testing::Message() << s.name << " into 0x" << std::hex << dstFlags << std::dec << " direction "
                                        << direction);
        const bool swap = direction & DIR_SWAPXY;
        // Swapping the axes turns a 16x8 source into an 8x16 destination, and the blit stays at
        // 1:1.
        const int w = swap ? kH : kW, h = swap ? kW : kH;
        Blitter* b = Blit_Create(0, nullptr);
        // Where each source pixel lands: U = x, V = y.
        Picture where(kW, kH, Flags(PF_YUV444)), landed(w, h, Flags(PF_YUV444));
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) {
            where.U[y * kW + x] = static_cast<uint8_t>(x);
            where.V[y * kW + x] = static_cast<uint8_t>(y);
          }
        // This copy has full chroma resolution on both sides, so landed.U and landed.V give, for
        // each destination pixel, the column and row it came from. The checks below use it as a
        // map and need no direction arithmetic of their own.
        ASSERT_EQ(Blit(b, landed, where, Fx(direction)), ERR_NONE);

        Picture src(kW, kH, s.pf), dst(w, h, Flags(dstFlags));
        // The seed changes with the direction, so each direction works on different pixels.
        src.Pattern(static_cast<uint32_t>(direction * 7 + 1));
        ASSERT_EQ(Blit(b, dst, src, Fx(direction)), ERR_NONE);
        // The expected luma and chroma of source pixel (x, y).
        auto lumaAt = [&](int x, int y) -> int {
          if (yuv) return src.Y[y * kW + x];
          uint32_t v = 0;
          const int bytes = s.pf.BitCount / 8;
          // Copies just the pixel's own bytes into a zeroed word, so a 16-bit pixel leaves the
          // upper half clear before the masks are applied.
          std::memcpy(&v, &src.Y[static_cast<size_t>(y) * src.Format.Pitch + x * bytes], static_cast<size_t>(bytes));
          int c[3];
          const uint32_t masks[3] = {s.pf.RMask, s.pf.GMask, s.pf.BMask};
          for (int i = 0; i < 3; ++i) {
            const int n = PixFmt_CountBits(masks[i]);
            // Narrow fields are moved to the top of the byte without repeating their high bits, so
            // a full 5-bit field becomes 248 rather than 255.
            c[i] = static_cast<int>(((v & masks[i]) >> PixFmt_LowestBit(masks[i])) << (8 - n));
          }
          return ((8 * c[0] + 16 * c[1] + 3 * c[2]) >> 5) + 16 + 1000 * (((14 * c[2] - 5 * c[0] - 9 * c[1]) >> 5) + 128) +
                 1000000 * (((14 * c[0] - 12 * c[1] - 2 * c[2]) >> 5) + 128);
        };
        auto chromaAt = [&](const std::vector<uint8_t>& plane, int x, int y) -> int {
          const int cx = src.ChromaX(), cp = src.ChromaPitch();
          const int a = plane[(y >> src.ChromaY()) * cp + (x >> cx)];
          // Chroma halved across but not down identifies 4:2:2. The row below exists because y is
          // the upper of the two source rows its 4:2:0 cell covers.
          if (src.ChromaY() == 0 && cx == 1) return (a >> 1) + (plane[((y >> src.ChromaY()) + 1) * cp + (x >> cx)] >> 1);
          return a;
        };
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // Luma has no subsampling, so each destination pixel must match exactly the source
            // pixel that landed there.
            const int sx = landed.U[y * w + x], sy = landed.V[y * w + x];
            ASSERT_EQ(dst.Y[y * w + x], lumaAt(sx, sy) % 1000) << x << "," << y;
          }
        const int dcx = dst.ChromaX(), dcy = dst.ChromaY(), cp = dst.ChromaPitch();
        for (int cy = 0; cy < (h >> dcy); ++cy)
          for (int cx = 0; cx < (w >> dcx); ++cx) {
            // The cell's top-left pixel in the source.
            int bx = 1 << 30, by = 1 << 30;
            // Goes over all destination pixels of the cell, since the wanted source pixel can land
            // in any corner of it, depending on the direction.
            for (int y = cy << dcy; y < (cy + 1) << dcy; ++y)
              for (int x = cx << dcx; x < (cx + 1) << dcx; ++x) {
                const int sx = landed.U[y * w + x], sy = landed.V[y * w + x];
                // Picks the smallest row, then the smallest column within it. If a direction
                // reverses the columns, cell 0 covers source columns 15 and 14, and 14 is taken
                // although it lies on the cell's right.
                if (sy < by || (sy == by && sx < bx)) bx = sx, by = sy;
              }
            // Undoes the packing of lumaAt: the middle three decimal digits are U, and what
            // remains above them is V.
            const int u = yuv ? chromaAt(src.U, bx, by) : lumaAt(bx, by) / 1000 % 1000;
            const int v = yuv ? chromaAt(src.V, bx, by) : lumaAt(bx, by) / 1000000;
            ASSERT_EQ(dst.U[cy * cp + cx], u) << "cell " << cx << "," << cy;
            ASSERT_EQ(dst.V[cy * cp + cx], v) << "cell " << cx << "," << cy;
          }
        Blit_Destroy(b);
      }
    }
  }
}

TEST(BlitToYuvTest, SelectionCapsAndAlignment) {
  struct Case {
    const char* name;
    PixelFormat src;
    uint32_t dst;
    bool served;
    int32_t caps;
  } cases[] = {
      {"RGB 16", Rgb(16, 5, 6, 5), PF_YUV420, true, BLIT_CAPS_BRIGHTNESS},
      {"RGB 24", Rgb(24, 8, 8, 8), PF_YUV422, true, BLIT_CAPS_BRIGHTNESS},
      {"RGB 32", Rgb(32, 8, 8, 8), PF_YUV410, true, BLIT_CAPS_BRIGHTNESS},
      {"palette 4", Flags(PF_PALETTE, 4), PF_YUV444, true, BLIT_CAPS_BRIGHTNESS},
      {"4:2:2", Flags(PF_YUV422), PF_YUV420, true, 0x1F},
      {"4:4:4", Flags(PF_YUV444), PF_YUV420, true, 0x1F},
      // 4:1:0 would leave the 4:2:0 chroma unwritten; 8-bit RGB has no
      // routine; 4:4:4 into 4:2:2 is no reduction to 4:2:0.
      {"4:1:0", Flags(PF_YUV410), PF_YUV420, false, 0},
      {"RGB 8", Rgb(8, 3, 3, 2), PF_YUV420, false, 0},
      {"4:4:4 to 4:2:2", Flags(PF_YUV444), PF_YUV422, false, 0},
  };
  for (const Case& c : cases) {
    Blitter* b = Blit_Create(0, nullptr);
    Picture src(16, 16, c.src), dst(16, 16, Flags(c.dst));
    int32_t caps = -1;
    // No effects are passed, so set-up must accept null in their place.
    const ErrorCode e = Blit_Setup(b, &dst.Format, &src.Format, nullptr, &caps);
    if (!c.served) {
      // A format pair without a routine is reported with the out-of-memory code; callers can't
      // tell the two apart from the result.
      EXPECT_EQ(e, ERR_OUT_OF_MEMORY) << c.name;
      Blit_Destroy(b);
      continue;
    }
    ASSERT_EQ(e, ERR_NONE) << c.name;
    EXPECT_EQ(caps, c.caps) << c.name;
    const BlitRoutine& r = b->Routine[0];
    // The alignment is 8 for every served pair, whatever the subsampling, so it holds even for a
    // 4:4:4 destination.
    EXPECT_EQ(r.SrcAlign, 8) << c.name;
    EXPECT_EQ(r.DstPosAlign, 8) << c.name;
    EXPECT_EQ(r.DstSizeAlign, 8) << c.name;
    // Only at 1:1.
    BlitFx doubled = Blit_DefaultFx();
    // Doubling both scales is refused even for a pair that has just been accepted, which shows
    // that the scale takes part in choosing the routine.
    doubled.ScaleX = doubled.ScaleY = 2 * ASPECT_ONE;
    EXPECT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &doubled, nullptr), ERR_OUT_OF_MEMORY) << c.name;
    Blit_Destroy(b);
  }
}

// The sampled routines are generated for finer-chroma YUV (with and
// without adjustments), RGB and 8-bit palette sources in every direction,
// carry their table, and hold ARMv4 instructions only. Packed palette
// indices have no generated routine: the portable one serves them
// everywhere.
TEST(BlitToYuvTest, GeneratedRoutinesHoldOnlyArmV4Instructions) {
  // When the tools are missing, only the instruction check is left out; the checks on code size
  // and table still run.
  const bool tools = armtools::Require();
  std::vector<uint8_t> palette(256 * PALETTE_ENTRY_SIZE, 0x40);
  // A brightness of -300 lies beyond the whole luma range, so generation is also tried with an
  // offset that doesn't fit in a byte.
  struct Case {
    const char* name;
    PixelFormat src;
    uint32_t dst;
    int32_t brightness, saturation;
    uint32_t flags;
    bool generated;
  } cases[] = {
      {"4:2:2", Flags(PF_YUV422), PF_YUV420, 0, 0, 0, true},
      {"4:2:2 brighter", Flags(PF_YUV422), PF_YUV420, 20, 0, 0, true},
      {"4:4:4 darker", Flags(PF_YUV444), PF_YUV420, -300, 0, 0, true},
      {"4:2:2 dithered", Flags(PF_YUV422), PF_YUV420, 0, 10, BLITFX_DITHER, true},
      {"4:4:4 saturated", Flags(PF_YUV444), PF_YUV420, 0, -20, 0, true},
      {"palette 8", Flags(PF_PALETTE, 8), PF_YUV420, 10, 0, 0, true},
      {"palette 8 into 4:1:0", Flags(PF_PALETTE, 8), PF_YUV410, 0, 0, 0, true},
      {"palette 8 into 4:2:2", Flags(PF_PALETTE, 8), PF_YUV422, 0, 0, 0, true},
      {"palette 4", Flags(PF_PALETTE, 4), PF_YUV420, 0, 0, 0, false},
      {"RGB 16", Rgb(16, 5, 6, 5), PF_YUV420, 0, 0, 0, true},
      {"RGB 15 brighter", Rgb(16, 5, 5, 5), PF_YUV422, 40, 0, 0, true},
      {"RGB 24 darker", Rgb(24, 8, 8, 8), PF_YUV410, -40, 0, 0, true},
      {"RGB 32", Rgb(32, 8, 8, 8), PF_YUV444, 0, 0, 0, true},
  };
  armtools::LintBatch lint;
  for (const Case& c : cases) {
    for (int direction = 0; direction < 8; ++direction) {
      SCOPED_TRACE(testing::Message() << c.name << " direction " << direction);
      // Generated code is asked for by naming a CPU here; the other tests pass 0.
      Blitter* b = Blit_Create(CPU_ARMV5TE, nullptr);
      Picture src(16, 16, c.src, palette.data()), dst(16, 16, Flags(c.dst));
      BlitFx fx = Fx(direction, c.brightness);
      fx.Saturation = c.saturation, fx.Flags = c.flags;
      // Only the set-up runs and no frame is blitted, so the generated ARM code is examined as
      // data and the test works on any host.
      ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
      const BlitRoutine& r = b->Routine[0];
      if (!c.generated) {
        // The set-up still succeeds for these sources; no generated code means the portable
        // routine does the work.
        EXPECT_EQ(r.Code.Used, 0);
        Blit_Destroy(b);
        continue;
      }
      // The table is counted in the used size, so there must be more than the table for any
      // instructions to exist.
      ASSERT_GT(r.Code.Used, r.TableSize);
      if (r.Table) {
        // The table sits at the very end of the code block and must be an exact copy of the one
        // the routine holds.
        EXPECT_EQ(std::memcmp(r.Code.Block + r.Code.Used - r.TableSize, r.Table, static_cast<size_t>(r.TableSize)), 0);
      }
      if (tools) {
        // Checked against ARMv4 although the blitter was created for ARMv5TE, so a newer
        // instruction is reported even where the named CPU would run it.
        lint.Add(armtools::Words(r.Code.Block, r.Code.Used), "armv4",
                 (testing::Message() << c.name << " direction " << direction).GetString());
      }
      Blit_Destroy(b);
    }
  }
  // All cases are checked in one run after the loops, when their blitters are already destroyed,
  // so what was added must not refer back to a code block. An empty result means no complaints.
  EXPECT_EQ(lint.Run(), "");
}

}  // namespace
