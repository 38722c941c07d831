// The UI's pixel operations against the reference code of
// tests/ui/pixels/pixel_reference.h: row converters and span fills for every pair
// of formats, the stretch blit (scaled, keyed, mirrored and flipped) and the
// tiled alpha draw.
#include "ui/pixels/pixel_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/ui/pixels/pixel_reference.h"

using namespace pixeltest;

namespace {

// What reaches a destination pixel: a source with alpha brings it along;
// otherwise the key gets alpha 0 and everything else 255 (seen only by
// destinations with alpha).
Rgba Output(const TestFormat& src, Rgba c, int32_t key) {
  // A key of -1 means no key, so every pixel of a source without alpha becomes opaque.
  if (!HasAlpha(src)) c.A = (key != -1 && Colour(c) == static_cast<uint32_t>(key)) ? 0 : 255;
  return c;
}

// The bytes of a row's pixels (count of them), as whole bytes.
size_t RowBytes(const TestFormat& f, int count) { return (static_cast<size_t>(count) * f.Bits + 7) / 8; }

// Pixel value x of a packed row (palette indices, or the pixel's bytes).
uint32_t Value(Image& im, int x, int y) {
  const int bits = im.F->Bits;
  if (bits >= 8) {
    // Starts at zero because a pixel of two or three bytes fills only part of v.
    uint32_t v = 0;
    std::memcpy(&v, im.Row(y) + x * (bits / 8), bits / 8);
    return v;
  }
  const int perByte = 8 / bits;
  // The leftmost pixel sits in the highest bits. With 4 bits per pixel, x = 0 is shifted down by 4
  // and x = 1 by 0.
  return (im.Row(y)[x / perByte] >> (bits * (perByte - 1 - x % perByte))) & ((1u << bits) - 1);
}
// The counterpart of Value. For pixels smaller than a byte, v must fit in the pixel's bits, as it
// is not masked and would spill into the neighbours.
void SetValue(Image& im, int x, int y, uint32_t v) {
  const int bits = im.F->Bits;
  if (bits >= 8) {
    std::memcpy(im.Row(y) + x * (bits / 8), &v, bits / 8);
    return;
  }
  // With 2 bits per pixel, x = 5 lies in byte 1 at shift 2 * (4 - 1 - 1) = 4, so only the bits
  // 0x30 of that byte change.
  const int perByte = 8 / bits, shift = bits * (perByte - 1 - x % perByte);
  uint8_t& b = im.Row(y)[x / perByte];
  b = static_cast<uint8_t>((b & ~(((1u << bits) - 1) << shift)) | (v << shift));
}

// The rows of a picture converted from another of the same size, as the
// reference does it: identical formats move their bytes (or their pixel
// values, mirrored; YUV then goes through colours), others go through
// colours. flip: the rows go bottom-up.
void ReferenceConvert(Image& src, Image& dst, bool mirror, int32_t key, bool flip = false) {
  const int w = src.Width;
  const bool identical = src.F == dst.F;
  for (int y = 0; y < src.Height; ++y) {
    // The source is read top-down in either case; a flip changes only the row written to.
    const int row = flip ? src.Height - 1 - y : y;
    if (identical && !mirror) {
      // Whole bytes move, including unused bits at the end: 13 pixels of 1 bit take 2 bytes, and
      // the last 3 bits are copied too.
      std::memcpy(dst.Row(row), src.Row(y), RowBytes(*src.F, w));
      // The chroma width is rounded up: 13 pixels with an XShift of 1 give (13 + 1) >> 1 = 7
      // samples.
      if (src.F->Kind == Layout::Yuv)
        for (int p = 1; p < 3; ++p)
          std::memcpy(dst.Chroma(p, row), src.Chroma(p, y), (w + (1 << src.F->XShift) - 1) >> src.F->XShift);
    } else if (identical && src.F->Kind != Layout::Yuv) {
      // Moves raw values, so palette indices survive even where two entries have the same colour.
      for (int x = 0; x < w; ++x) SetValue(dst, x, row, Value(src, w - 1 - x, y));
    } else {
      for (int x = 0; x < w; ++x) Write(dst, x, row, Output(*src.F, Read(src, mirror ? w - 1 - x : x, y), key));
    }
  }
}

// Compares the complete planes, not only the pixels drawn. As both pictures start with the same
// random bytes, a write outside the expected area shows up as a difference.
void ExpectSame(Image& got, Image& want, const std::string& what) {
  for (int p = 0; p < 3; ++p) EXPECT_EQ(got.Plane[p], want.Plane[p]) << what << ", plane " << p;
}

// --- converters and span fills ----------------------------------------------------

TEST(PixelOps, ConvertsRowsBetweenEveryPairOfFormats) {
  // Counting the seed up gives each picture other contents while every run stays repeatable.
  uint32_t seed = 1;
  for (const TestFormat& from : kFormats)
    for (const TestFormat& to : kFormats)
      for (bool mirror : {false, true}) {
        const std::string what = std::string(from.Name) + " to " + to.Name + (mirror ? " mirrored" : "");
        // A width of 13 ends in the middle of a byte for formats below 8 bits, and in the middle
        // of a chroma sample where chroma is halved.
        Image src(from, 13, 3), dst(to, 13, 3);
        src.Randomize(seed++);
        dst.Randomize(seed++);
        // Copied after Randomize, so that bytes the conversion must not touch are equal from the
        // start.
        Image want(dst);
        // Taken from the source itself, so at least its top left pixel has the key colour.
        const int32_t key = static_cast<int32_t>(Colour(Read(src, 0, 0)));
        PixelConverter c;
        const bool built = Pixel_BuildConverter(&c, &from.Pixel, src.Video.Palette, &to.Pixel, mirror, key);
        // A format that cannot be written is still accepted as the destination of its own kind,
        // because that needs no conversion of colours.
        ASSERT_EQ(built, &from == &to || Writable(to)) << what;
        // The rows are run even when the converter was refused. It must then do nothing, since
        // want stays the untouched copy.
        for (int y = 0; y < src.Height; ++y)
          Pixel_ConvertRow(&c, Pixel_RowAddress(&src.Video, src.Ptr, y), Pixel_RowAddress(&dst.Video, dst.Ptr, y),
                           src.Width);
        if (built) ReferenceConvert(src, want, mirror, key);
        ExpectSame(dst, want, what);
      }
}

TEST(PixelOps, PalettePicturesReachFiveSixFiveThroughTheirPalette) {
  Image src(Format("palette 8"), 4, 1), dst(Format("R16_"), 4, 1);
  // Each entry takes four bytes: red, green, blue and one that does not affect the result.
  const uint8_t entries[] = {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0x84, 0x86, 0x88, 0};
  std::memcpy(src.Palette.data(), entries, sizeof entries);
  for (int x = 0; x < 4; ++x) src.Row(0)[x] = static_cast<uint8_t>(x);
  PixelConverter c;
  ASSERT_TRUE(Pixel_BuildConverter(&c, &src.F->Pixel, src.Video.Palette, &dst.F->Pixel, false, -1));
  Pixel_ConvertRow(&c, Pixel_RowAddress(&src.Video, src.Ptr, 0), Pixel_RowAddress(&dst.Video, dst.Ptr, 0), 4);
  // The low bits are cut off, not rounded: 0x84 gives 16, 0x86 gives 33 and 0x88 gives 17,
  // together 0x8431.
  const uint16_t want[] = {0xF800, 0x07E0, 0x001F, (0x84 >> 3) << 11 | (0x86 >> 2) << 5 | 0x88 >> 3};
  EXPECT_EQ(std::memcmp(dst.Row(0), want, sizeof want), 0);
}

TEST(PixelOps, SpanWriterFillsAndRampsEveryWritableFormat) {
  uint32_t seed = 100;
  for (const TestFormat& f : kFormats) {
    if (!Writable(f)) continue;
    Image got(f, 16, 2);
    got.Randomize(seed++);
    Image want(got);
    const uint32_t colour = 0x00C08040 + seed;
    PixelSpanWriter w;
    Pixel_InitSpanWriter(&w, &f.Pixel, colour);
    // The end is exclusive: pixels 3 to 10 are filled, which is why the span from 9 to 9 below is
    // empty.
    Pixel_FillSpan(&w, Pixel_RowAddress(&got.Video, got.Ptr, 0), 3, 11);
    Pixel_FillSpan(&w, Pixel_RowAddress(&got.Video, got.Ptr, 0), 9, 9);  // empty
    Pixel_RampSpan(&w, Pixel_RowAddress(&got.Video, got.Ptr, 1), 2, 14, 256, 16);
    for (int x = 3; x < 11; ++x) Write(want, x, 0, FromColour(colour));
    // The weight is in 16.16 fixed point. Over 12 pixels it falls by 240 / 12 = 20 each, so it
    // runs 256, 236 and so on down to 36 at x = 13; the end value 16 itself is not reached.
    const int64_t step = (static_cast<int64_t>(16 - 256) << 16) / 12;
    for (int x = 2; x < 14; ++x) {
      const int a = static_cast<int>(((int64_t{256} << 16) + step * (x - 2)) >> 16);
      const Rgba p = Read(want, x, 1), c = FromColour(colour);
      // 256 is full weight, so the first pixel of the ramp takes the colour exactly. The alpha of
      // the destination is kept.
      Write(
          want, x, 1,
          {(a * c.R + (256 - a) * p.R) >> 8, (a * c.G + (256 - a) * p.G) >> 8, (a * c.B + (256 - a) * p.B) >> 8, p.A});
    }
    ExpectSame(got, want, f.Name);
  }
}

// --- stretch blit ------------------------------------------------------------------

struct RefTap {
  // The two source positions to mix and the share of Second in 256ths.
  int First, Second, Weight;
  // False where the position was clamped to an edge. It stays true for a weight of 0, and the key
  // threshold in ReferenceStretch depends on it.
  bool Mixing;
};
// Maps the centre of destination pixel i to a source position in 16.16 fixed point. From 2 to 4
// pixels the step is 32768 and the positions are -16384, 16384, 49152 and 81920: the first and
// last are clamped to the edges, the middle two get the weights 64 and 192.
RefTap Tap(int srcSize, int dstSize, int i) {
  // Widened before multiplying, since 40000 * 65536 does not fit in a signed 32-bit int.
  const int64_t step = (static_cast<int64_t>(srcSize) * 65536) / dstSize;
  const int64_t pos = step / 2 - 0x8000 + step * i;
  // Tested before dividing, because division truncates towards zero and a small negative position
  // would pass as pixel 0 with a weight.
  if (pos < 0) return {0, 0, 0, false};
  // Keeps First + 1 inside the source, and covers a source of one pixel, where there is nothing to
  // mix.
  if (pos / 65536 >= srcSize - 1) return {srcSize - 1, srcSize - 1, 0, false};
  const int first = static_cast<int>(pos / 65536);
  return {first, first + 1, static_cast<int>((pos >> 8) & 0xFF), true};
}

int Lerp(int p00, int p01, int p10, int p11, int fx, int fy) {
  // The four weights add up to 65536, and the result is cut off once at the end. Mixing 0 and 255
  // with fx = 64 and fy = 0 gives 63.75, stored as 63.
  return ((p00 * (256 - fx) + p01 * fx) * (256 - fy) + (p10 * (256 - fx) + p11 * fx) * fy) >> 16;
}

void ReferenceStretch(Image& src, Image& dst, int32_t key, uint32_t background) {
  // Only a difference in direction turns the picture; two pictures mirrored alike are copied
  // straight.
  const int differ = src.Video.Direction ^ dst.Video.Direction;
  const bool mirror = differ & DIR_MIRRORX, flip = differ & DIR_MIRRORY;
  auto at = [&](int x, int y) { return Read(src, mirror ? src.Width - 1 - x : x, y); };
  const Rgba keyColour = FromColour(static_cast<uint32_t>(key));
  // A source stored by masks holds its key pixels at reduced precision, so the key goes through
  // the same rounding before it is compared.
  const uint32_t keyMatch = Colour(ByMasks(*src.F) ? RoundTrip(*src.F, keyColour) : keyColour);
  for (int i = 0; i < dst.Height; ++i) {
    const int row = flip ? dst.Height - 1 - i : i;
    for (int j = 0; j < dst.Width; ++j) {
      Rgba c;
      // At equal size each pixel is taken alone, without the background standing in for key
      // pixels.
      if (src.Width == dst.Width && src.Height == dst.Height) {
        c = at(j, i);
      } else {
        const RefTap x = Tap(src.Width, dst.Width, j), y = Tap(src.Height, dst.Height, i);
        Rgba p[4] = {at(x.First, y.First), at(x.Second, y.First), at(x.First, y.Second), at(x.Second, y.Second)};
        const int fx = x.Weight, fy = y.Weight;
        const int weight[4] = {(256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy, fx * fy};
        // The total weight of key pixels, out of 65536.
        int share = 0;
        for (int k = 0; k < 4; ++k)
          if (key != -1 && Colour(p[k]) == keyMatch) {
            // The weight is counted before the pixel is replaced. The background then stands in,
            // so the key colour does not bleed into mixed edges.
            share += weight[k];
            p[k] = FromColour(background);
          }
        // The limit is 40000 when both axes mix and 160 * 256 = 40960 otherwise. Both are strict:
        // a share of exactly 40960 makes the key only in the first case.
        if (share > ((x.Mixing && y.Mixing) ? 40000 : 160 * 256)) {
          // The unrounded key colour, so that Output recognises it and gives it alpha 0.
          c = keyColour;
        } else {
          c.R = Lerp(p[0].R, p[1].R, p[2].R, p[3].R, fx, fy);
          c.G = Lerp(p[0].G, p[1].G, p[2].G, p[3].G, fx, fy);
          c.B = Lerp(p[0].B, p[1].B, p[2].B, p[3].B, fx, fy);
          c.A = Lerp(p[0].A, p[1].A, p[2].A, p[3].A, fx, fy);
        }
      }
      // For a source without alpha, Output replaces the mixed alpha with 0 or 255.
      Write(dst, j, row, Output(*src.F, c, key));
    }
  }
}

TEST(PixelOps, StretchBlitMatchesTheReferenceForEveryPairOfFormats) {
  struct Geometry {
    int SrcWidth, SrcHeight, DstWidth, DstHeight, DstDirection;
    bool Keyed;
  };
  const Geometry geometries[] = {
      {7, 5, 11, 3, 0, true},                         // wider, lower
      {5, 4, 2, 7, DIR_MIRRORX | DIR_MIRRORY, true},  // narrower, taller, turned both ways
      {6, 3, 6, 3, DIR_MIRRORX, true},                // same size, mirrored
      {6, 3, 6, 3, DIR_MIRRORY, false},               // same size, flipped
      {9, 9, 4, 4, 0, false},                         // smaller without a key
  };
  uint32_t seed = 1000;
  for (const TestFormat& from : kFormats)
    for (const TestFormat& to : kFormats) {
      if (!Writable(to) && &from != &to) continue;
      for (const Geometry& g : geometries) {
        // A destination that cannot be written allows only moving pixels of its own format, and
        // scaling would need new colours.
        if (!Writable(to) && (g.SrcWidth != g.DstWidth || g.SrcHeight != g.DstHeight)) continue;
        const std::string what = std::string(from.Name) + " to " + to.Name + " " + std::to_string(g.DstWidth) + "x" +
                                 std::to_string(g.DstHeight) + " direction " + std::to_string(g.DstDirection);
        Image src(from, g.SrcWidth, g.SrcHeight), dst(to, g.DstWidth, g.DstHeight, g.DstDirection);
        src.Randomize(seed++);
        dst.Randomize(seed++);
        Image want(dst);
        const int32_t key = g.Keyed ? static_cast<int32_t>(Colour(Read(src, 0, 0))) : -1;
        const uint32_t background = 0x00336699;
        ASSERT_EQ(Pixel_StretchBlit(&src.Video, &dst.Video, src.Ptr, dst.Ptr, key, background), ERR_NONE) << what;
        // Equal format and size is a plain move, so bits that a trip through colours would lose
        // must survive. ReferenceStretch would not keep them.
        if (&from == &to && src.Width == dst.Width && src.Height == dst.Height)
          ReferenceConvert(src, want, g.DstDirection & DIR_MIRRORX, key, g.DstDirection & DIR_MIRRORY);
        else
          ReferenceStretch(src, want, key, background);
        ExpectSame(dst, want, what);
      }
    }
}

TEST(PixelOps, StretchBlitEdgeCases) {
  const TestFormat& r32 = Format("R32_");
  // Colours have red in the lowest byte, while the words of R32_ have it in the third: kRed,
  // 0x0000FF, is stored as 0xFF0000.
  const uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kKey = 0xFF00FF, kRed = 0x0000FF;
  // Returns the stored words as they are, so it suits only formats of four bytes per pixel.
  auto words = [](Image& im, int y) {
    std::vector<uint32_t> out(im.Width);
    std::memcpy(out.data(), im.Row(y), out.size() * 4);
    return out;
  };
  auto put = [&](Image& im, int y, std::vector<uint32_t> colours) {
    for (size_t x = 0; x < colours.size(); ++x) Write(im, static_cast<int>(x), y, FromColour(colours[x]));
  };
  {
    SCOPED_TRACE("a 2x1 black and white picture scaled to 4x1: the 8-bit weights and the half-step start");
    Image src(r32, 2, 1), dst(r32, 4, 1);
    put(src, 0, {kBlack, kWhite});
    ASSERT_EQ(Pixel_StretchBlit(&src.Video, &dst.Video, src.Ptr, dst.Ptr, -1, 0), ERR_NONE);
    EXPECT_EQ(words(dst, 0), (std::vector<uint32_t>{0x000000, 0x3F3F3F, 0xBFBFBF, 0xFFFFFF}));
  }
  {
    SCOPED_TRACE("a keyed picture scaled down keeps hard edges");
    Image src(r32, 6, 2), dst(r32, 4, 2), alpha(Format("R32A"), 4, 2);
    put(src, 0, {kKey, kKey, kKey, kKey, kRed, kRed});
    put(src, 1, {kRed, kRed, kRed, kRed, kKey, kRed});
    ASSERT_EQ(Pixel_StretchBlit(&src.Video, &dst.Video, src.Ptr, dst.Ptr, kKey, kWhite), ERR_NONE);
    // Three of four weights on the key make the key; one of four mixes in the background.
    EXPECT_EQ(words(dst, 0), (std::vector<uint32_t>{0xFF00FF, 0xFF00FF, 0xFF00FF, 0xFF0000}));
    // The last two pixels each have a key pixel of weight 64. White takes its place, giving green
    // and blue 255 * 64 >> 8 = 0x3F while red stays full.
    EXPECT_EQ(words(dst, 1), (std::vector<uint32_t>{0xFF0000, 0xFF0000, 0xFF3F3F, 0xFF3F3F}));
    ASSERT_EQ(Pixel_StretchBlit(&src.Video, &alpha.Video, src.Ptr, alpha.Ptr, kKey, kWhite), ERR_NONE);
    // The colours are those of the R32_ result; the top byte adds alpha 0 for the key and 255 for
    // the rest.
    EXPECT_EQ(words(alpha, 0), (std::vector<uint32_t>{0x00FF00FF, 0x00FF00FF, 0x00FF00FF, 0xFFFF0000}));
    EXPECT_EQ(words(alpha, 1), (std::vector<uint32_t>{0xFFFF0000, 0xFFFF0000, 0xFFFF3F3F, 0xFFFF3F3F}));
    // Mixed along one axis only (one source row), a key weight of 160 of 256 is not yet the key.
    Image line(r32, 3, 1), wider(r32, 4, 1);
    put(line, 0, {kRed, kKey, kRed});
    ASSERT_EQ(Pixel_StretchBlit(&line.Video, &wider.Video, line.Ptr, wider.Ptr, kKey, kWhite), ERR_NONE);
    // The middle pixels have a key share of 160 * 256 = 40960, which equals the one-axis limit and
    // does not exceed it. White is mixed in instead: 255 * 160 >> 8 = 0x9F.
    EXPECT_EQ(words(wider, 0), (std::vector<uint32_t>{0xFF0000, 0xFF9F9F, 0xFF9F9F, 0xFF0000}));
    // A 5-6-5 source holds the key only to 5 and 6 bits: its key pixels are still the key.
    Image coarse(Format("R16_"), 6, 1), fine(r32, 4, 1);
    put(coarse, 0, {kKey, kKey, kKey, kKey, kRed, kRed});
    ASSERT_EQ(Pixel_StretchBlit(&coarse.Video, &fine.Video, coarse.Ptr, fine.Ptr, kKey, kWhite), ERR_NONE);
    // Red comes back as 0xF8 because five bits cannot hold 0xFF.
    EXPECT_EQ(words(fine, 0), (std::vector<uint32_t>{0xFF00FF, 0xFF00FF, 0xFF00FF, 0xF80000}));
  }
  {
    SCOPED_TRACE("mirrored and flipped together");
    Image src(r32, 3, 2), dst(r32, 3, 2, DIR_MIRRORX | DIR_MIRRORY);
    put(src, 0, {1, 2, 3});
    put(src, 1, {4, 5, 6});
    ASSERT_EQ(Pixel_StretchBlit(&src.Video, &dst.Video, src.Ptr, dst.Ptr, -1, 0), ERR_NONE);
    // The last source row comes first and is read from the right: 6, 5, 4, each in the red byte.
    EXPECT_EQ(words(dst, 0), (std::vector<uint32_t>{0x060000, 0x050000, 0x040000}));
    EXPECT_EQ(words(dst, 1), (std::vector<uint32_t>{0x030000, 0x020000, 0x010000}));
  }
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "a source 40000 pixels wide (the step overflows 32 bits)" : "a source 40000 rows high");
    Image src(r32, wide ? 40000 : 1, wide ? 1 : 40000), dst(r32, wide ? 3 : 1, wide ? 1 : 3);
    // Dividing by 157 keeps the ramp in a byte: 39999 / 157 = 254.
    for (int i = 0; i < 40000; ++i) Write(src, wide ? i : 0, wide ? 0 : i, Rgba{i / 157, i / 157, i / 157, 255});
    Image want(dst);
    ASSERT_EQ(Pixel_StretchBlit(&src.Video, &dst.Video, src.Ptr, dst.Ptr, -1, 0), ERR_NONE);
    ReferenceStretch(src, want, -1, 0);
    ExpectSame(dst, want, "");
    // The middle pixel comes from the middle of the picture.
    EXPECT_EQ(Read(dst, wide ? 1 : 0, wide ? 0 : 1).R, 20000 / 157);
  }
  {
    SCOPED_TRACE("refusals");
    Image src(r32, 4, 4), dst(Format("palette 8"), 2, 2), ok(r32, 2, 2);
    EXPECT_EQ(Pixel_StretchBlit(&src.Video, &dst.Video, src.Ptr, dst.Ptr, -1, 0), ERR_NOT_SUPPORTED);
    // A valid format with only its width set to zero, so nothing else can cause the refusal.
    VideoFormat empty = ok.Video;
    empty.Width = 0;
    EXPECT_EQ(Pixel_StretchBlit(&src.Video, &empty, src.Ptr, ok.Ptr, -1, 0), ERR_INVALID_PARAM);
    Image yuv(Format("YUV 4:2:0"), 2, 2);
    // A planar destination needs all three planes; a missing chroma plane must be refused.
    void* lumaOnly[3] = {yuv.Ptr[0], nullptr, nullptr};
    EXPECT_EQ(Pixel_StretchBlit(&src.Video, &yuv.Video, src.Ptr, lumaOnly, -1, 0), ERR_INVALID_PARAM);
  }
}

// --- tiled alpha draw ----------------------------------------------------------------

int Wrap(int v, int size) { return ((v % size) + size) % size; }

void ReferenceAlphaBlit(Image& dst, Image& src, int xOffset, int yOffset, int32_t key, const PixelColours* colours) {
  const Layout from = src.F->Kind;
  // Rounded to the precision of the source format, for the same reason as keyMatch in
  // ReferenceStretch.
  const Rgba keyColour = RoundTrip(*src.F, FromColour(static_cast<uint32_t>(key)));
  for (int y = 0; y < dst.Height; ++y)
    for (int x = 0; x < dst.Width; ++x) {
      // Offsets may be negative: -1 in a source 5 wide wraps to column 4.
      const int sx = Wrap(xOffset + x, src.Width), sy = Wrap(yOffset + y, src.Height);
      const Rgba d = Read(dst, x, y);
      // Weights count in 256ths, so t = 255 would fall just short of the full colour: 255 over 0
      // gives 254. The callers therefore write that case directly.
      auto mix = [&](const Rgba& c, const Rgba& p, int t) {
        return Rgba{(t * c.R + (256 - t) * p.R) >> 8, (t * c.G + (256 - t) * p.G) >> 8,
                    (t * c.B + (256 - t) * p.B) >> 8, 255};
      };
      // Alpha 0 writes nothing, which leaves the destination as it was.
      if (from == Layout::R32A) {
        const Rgba s = Read(src, sx, sy);
        if (s.A == 255)
          Write(dst, x, y, s);
        else if (s.A)
          Write(dst, x, y, mix(s, d, s.A));
      } else if (colours && dst.F->Kind != Layout::A8) {
        // The A8 byte is the share of the foreground, not a colour.
        const int t = src.Row(sy)[sx];
        const Rgba fg = FromColour(colours->Foreground);
        const bool hasBg = colours->Background != -1;
        // Without a background the destination itself is mixed in. With one, a map value of 0
        // still writes, because the background has to cover the destination.
        const Rgba base = hasBg ? FromColour(static_cast<uint32_t>(colours->Background)) : d;
        if (t == 255)
          Write(dst, x, y, fg);
        else if (t || hasBg)
          Write(dst, x, y, mix(fg, base, t));
      } else if (key == -1 || Colour(Read(src, sx, sy)) != Colour(keyColour)) {
        // Copies raw pixels, which works only because both sides have the same format here. A8
        // onto A8 ends up here too, with or without colours.
        const int bytes = src.F->Bits / 8;
        std::memcpy(dst.Row(y) + x * bytes, src.Row(sy) + sx * bytes, bytes);
      }
    }
}

TEST(PixelOps, AlphaBlitTilesBlendsAndCopies) {
  struct Case {
    const char* Name;
    const char* From;
    const char* To;
    int XOffset, YOffset;
    bool Keyed;
    // Background comes before Foreground, so {-1, 0x0000FF00} means no background.
    PixelColours Colours;
    bool WithColours;
    ErrorCode Result;
  } cases[] = {
      {"R32A onto R32_", "R32A", "R32_", -1, 7, false, {}, false, ERR_NONE},
      {"R32A onto R16_", "R32A", "R16_", 12, -9, false, {}, false, ERR_NONE},
      {"A8 in two colours onto R32_", "A8__", "R32_", 3, 0, false, {0x00203040, 0x00F0E0D0}, true, ERR_NONE},
      {"A8 without background onto R16_", "A8__", "R16_", -4, -4, false, {-1, 0x0000FF00}, true, ERR_NONE},
      {"R32_ copied past a key", "R32_", "R32_", 2, 1, true, {}, false, ERR_NONE},
      {"R16_ copied past a key", "R16_", "R16_", -7, 2, true, {}, false, ERR_NONE},
      {"R24_ copied", "R24_", "R24_", 0, 0, false, {}, false, ERR_NONE},
      {"A8 copied onto A8", "A8__", "A8__", 1, 1, false, {}, false, ERR_NONE},
      {"R32_ onto R16_ is no pair", "R32_", "R16_", 0, 0, false, {}, false, ERR_NOT_SUPPORTED},
      {"A8 without colours onto R32_", "A8__", "R32_", 0, 0, false, {}, false, ERR_NOT_SUPPORTED},
  };
  uint32_t seed = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A 5x3 source does not divide 12x7 evenly, so tiles are cut off in both directions.
    Image src(Format(c.From), 5, 3), dst(Format(c.To), 12, 7);
    src.Randomize(seed++);
    dst.Randomize(seed++);
    // Alpha 0 and 255 in every third pixel each.
    for (int y = 0; y < src.Height; ++y)
      for (int x = 0; x < src.Width; ++x) {
        // k = 0 sets alpha 0, k = 1 sets 255, and k = 2 keeps the random value.
        const int k = (y * src.Width + x) % 3;
        if (src.F->Kind == Layout::A8 && k < 2) src.Row(y)[x] = k ? 255 : 0;
        if (src.F->Kind == Layout::R32A && k < 2) src.Row(y)[4 * x + 3] = k ? 255 : 0;
      }
    Image want(dst);
    const int32_t key = c.Keyed ? static_cast<int32_t>(Colour(Read(src, 0, 0))) : -1;
    const PixelSurface s{src.Row(0), src.Video.Pitch, &src.F->Pixel}, d{dst.Row(0), dst.Video.Pitch, &dst.F->Pixel};
    const PixelColours* colours = c.WithColours ? &c.Colours : nullptr;
    ASSERT_EQ(Pixel_AlphaBlit(&d, dst.Width, dst.Height, &s, src.Width, src.Height, c.XOffset, c.YOffset, key, colours),
              c.Result);
    // For a refused pair want stays as it was, so the comparison also checks that nothing was
    // drawn.
    if (c.Result == ERR_NONE) ReferenceAlphaBlit(want, src, c.XOffset, c.YOffset, key, colours);
    ExpectSame(dst, want, c.Name);
    // With offsets of -4, destination pixel (4, 1) reads column 0 and row -3, which wraps to row 0
    // in a source 3 high.
    if (c.WithColours && c.Colours.Background == -1) {
      // Where the map is 0 the destination shows through.
      Image before(want);
      // The destination was the last picture filled, so seed - 1 brings back its contents from
      // before the draw.
      before.Randomize(seed - 1);
      EXPECT_EQ(Read(dst, 4, 1), Read(before, 4, 1));  // from source pixel (0, 0), which holds 0
    }
  }
}

}  // namespace
