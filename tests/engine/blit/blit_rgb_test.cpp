// RGB and palette sources into RGB destinations: field conversion,
// palettes of 1 to 8 bits, scale codes, a quarter turn, and routine 1 of
// the plain 16-bit copy.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/blit/blitter.h"
#include "engine/graph/pixel_format.h"
#include "tests/support/arm_tools.h"

namespace {

// One packed plane whose pitch comes from PixFmt_ComputePitch, so pixels are addressed through
// Format.Pitch and not through the width. The bytes start as 0x5A, which lets a test recognise
// pixels that no routine stored.
struct Picture {
  VideoFormat Format{};
  std::vector<uint8_t> Bytes;
  Picture(int width, int height, int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t flags = PF_RGB) {
    Format.Width = width, Format.Height = height;
    Format.Pixel.Flags = flags;
    Format.Pixel.BitCount = bits;
    Format.Pixel.RMask = r, Format.Pixel.GMask = g, Format.Pixel.BMask = b;
    (void)PixFmt_ComputePitch(&Format);
    Bytes.assign(static_cast<size_t>(Format.Pitch) * height, 0x5A);
  }
  // Copies only the bytes of the pixel into a zeroed word, so 24-bit pixels read with a clear top
  // byte. This relies on a little-endian host and on pixels of whole bytes: below 8 bits nothing
  // is copied and the result is 0.
  uint32_t Get(int x, int y) const {
    uint32_t v = 0;
    std::memcpy(&v, Bytes.data() + static_cast<size_t>(y) * Format.Pitch + x * Format.Pixel.BitCount / 8,
                Format.Pixel.BitCount / 8);
    return v;
  }
  void Set(int x, int y, uint32_t v) {
    std::memcpy(Bytes.data() + static_cast<size_t>(y) * Format.Pitch + x * Format.Pixel.BitCount / 8, &v,
                Format.Pixel.BitCount / 8);
  }
};

// These makers share one signature so that the tables below can hold them as function pointers.
Picture Rgb565(int w, int h) { return Picture(w, h, 16, 0xF800, 0x07E0, 0x001F); }
Picture Rgb555(int w, int h) { return Picture(w, h, 16, 0x7C00, 0x03E0, 0x001F); }
Picture Rgb32(int w, int h) { return Picture(w, h, 32, 0xFF0000, 0x00FF00, 0x0000FF); }
Picture Rgb24(int w, int h) { return Picture(w, h, 24, 0xFF0000, 0x00FF00, 0x0000FF); }
Picture Indexed(int w, int h, int bits) { return Picture(w, h, bits, 0, 0, 0, PF_PALETTE); }

// Given prev, the frame call receives previous planes and takes routine 1, which compares against
// them; otherwise routine 0 copies unconditionally. The size of each picture serves as its
// rectangle, so a test that scales has to size dst to match fx.
ErrorCode Blit(Picture& dst, Picture& src, const BlitFx& fx = Blit_DefaultFx(), const uint8_t* prev = nullptr,
               int32_t* outCaps = nullptr) {
  Blitter* b = Blit_Create(0, nullptr);
  ErrorCode e = Blit_Setup(b, &dst.Format, &src.Format, &fx, outCaps);
  if (e == ERR_NONE) {
    Rect d{0, 0, dst.Format.Width, dst.Format.Height}, s{0, 0, src.Format.Width, src.Format.Height};
    Blit_FitRects(b, &d, &s);
    void* planes[MAXPLANES] = {dst.Bytes.data()};
    const void* srcPlanes[MAXPLANES] = {src.Bytes.data()};
    const void* prevPlanes[MAXPLANES] = {prev};
    Blit_Frame(b, planes, srcPlanes, prev ? prevPlanes : nullptr, -1, -1);
  }
  Blit_Destroy(b);
  return e;
}

// Narrow fields move to the top of wider ones and the new low bits stay 0, so 5:6:5 white becomes
// F8 FC F8 and not FF FF FF. The other way the low bits are cut: 0xFF8040 gives red 31, green 32
// and blue 8, packed as 0xFC08 in 5:6:5.
TEST(BlitRgbTest, FieldsKeepTheirTopBits) {
  struct Case {
    const char* name;
    Picture (*src)(int, int);
    Picture (*dst)(int, int);
    uint32_t in, out;
  } cases[] = {
      {"5:6:5 white to 32 bits", Rgb565, Rgb32, 0xFFFF, 0x00F8FCF8},
      {"5:6:5 black to 32 bits", Rgb565, Rgb32, 0x0000, 0},
      {"32 bits to 5:6:5", Rgb32, Rgb565, 0x00FF8040, 0xFC08},
      {"5:6:5 to 5:5:5 drops green's lowest bit", Rgb565, Rgb555, 0x07E0, 0x03E0},
      {"32 bits to 24 bits", Rgb32, Rgb24, 0x00123456, 0x123456},
      {"24 bits to 5:5:5", Rgb24, Rgb555, 0x00FF8040, 0x7E08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture src = c.src(8, 4), dst = c.dst(8, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) src.Set(x, y, c.in);
    // Starts at -1 so that the 0 checked below proves that setup wrote it.
    int32_t caps = -1;
    ASSERT_EQ(Blit(dst, src, Blit_DefaultFx(), nullptr, &caps), ERR_NONE);
    EXPECT_EQ(caps, 0);
    EXPECT_EQ(dst.Get(0, 0), c.out);
    // The first and the last pixel together show that the whole rectangle was covered.
    EXPECT_EQ(dst.Get(7, 3), c.out);
  }
}

// Palette indices of every size; those of 1, 2 and 4 bits are packed with
// the first pixel in the high bits; no palette stands for the grey ramp.
TEST(BlitRgbTest, PaletteSourcesLookUpTheirColours) {
  std::vector<uint8_t> palette(256 * PALETTE_ENTRY_SIZE, 0);
  for (int i = 0; i < 256; ++i) {
    // Red rises and green falls with the index, so a colour names its entry: index 3 is 0x03FC40.
    palette[i * 4 + 0] = static_cast<uint8_t>(i);        // red
    palette[i * 4 + 1] = static_cast<uint8_t>(255 - i);  // green
    palette[i * 4 + 2] = 0x40;                           // blue
  }
  struct Case {
    int bits;
    // With no palette the index is spread over the byte range: 4 bits times 0x11, 2 bits times
    // 0x55. The byte 0x6C holds the indices 1, 2, 3, 0 and so gives 0x55, 0xAA, 0xFF and 0.
    bool ramp;
    uint8_t first;  // the first source byte
    uint32_t expected[4];  // pixels 0 to 3 in 32-bit RGB
  } cases[] = {
      {8, false, 3, {0x03FC40, 0, 0, 0}},
      {4, false, 0x21, {0x02FD40, 0x01FE40, 0, 0}},
      {2, false, 0xE4, {0x03FC40, 0x02FD40, 0x01FE40, 0x00FF40}},
      {1, false, 0xA0, {0x01FE40, 0x00FF40, 0x01FE40, 0x00FF40}},
      {4, true, 0xF1, {0xFFFFFF, 0x111111, 0, 0}},
      {2, true, 0x6C, {0x555555, 0xAAAAAA, 0xFFFFFF, 0x000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits" << (c.ramp ? ", grey ramp" : ""));
    Picture src = Indexed(16, 4, c.bits), dst = Rgb32(16, 4);
    std::fill(src.Bytes.begin(), src.Bytes.end(), 0);
    src.Bytes[0] = c.first;
    // The palette belongs to the source format, so it has to be in place before Blit runs the
    // setup.
    src.Format.Palette = c.ramp ? nullptr : palette.data();
    ASSERT_EQ(Blit(dst, src), ERR_NONE);
    // Only pixels that come from the first byte are compared, and at most the four that expected
    // holds.
    const int pixels = c.bits == 8 ? 1 : 8 / c.bits;
    for (int x = 0; x < pixels && x < 4; ++x) EXPECT_EQ(dst.Get(x, 0), c.expected[x]) << "pixel " << x;
  }
  // An 8-bit palette format without a palette has no colours: no routine.
  Picture src = Indexed(16, 4, 8), dst = Rgb565(16, 4);
  EXPECT_NE(Blit(dst, src), ERR_NONE);
}

TEST(BlitRgbTest, ScaleCodesAndAQuarterTurn) {
  Picture src = Rgb565(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.Set(x, y, static_cast<uint32_t>(y * 16 + x));
  {
    // Doubled: every pixel and row twice.
    Picture dst = Rgb565(16, 16);
    BlitFx fx = Blit_DefaultFx();
    // Here the scale is destination size over source size, the inverse of the step codes: 2 *
    // ASPECT_ONE turns 8 pixels into 16.
    fx.ScaleX = fx.ScaleY = 2 * ASPECT_ONE;
    ASSERT_EQ(Blit(dst, src, fx), ERR_NONE);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(dst.Get(x, y), static_cast<uint32_t>((y / 2) * 16 + x / 2));
  }
  {
    // Halved: pixels and rows 0, 2, 4, 6.
    Picture dst = Rgb565(4, 4);
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = fx.ScaleY = ASPECT_ONE / 2;
    ASSERT_EQ(Blit(dst, src, fx), ERR_NONE);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) ASSERT_EQ(dst.Get(x, y), static_cast<uint32_t>(2 * y * 16 + 2 * x));
  }
  for (const int32_t direction : {DIR_SWAPXY | DIR_MIRRORX, DIR_SWAPXY | DIR_MIRRORY}) {
    SCOPED_TRACE(direction);
    // A quarter turn: source row y becomes a destination column.
    Picture dst = Rgb565(8, 8);
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = direction;
    ASSERT_EQ(Blit(dst, src, fx), ERR_NONE);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        // The mirror flags act on destination axes after the swap. With DIR_MIRRORX pixel (0, 0)
        // takes source column 0 of row 7, value 112, a clockwise turn; with DIR_MIRRORY it takes
        // column 7 of row 0, value 7, the opposite turn.
        const int sx = (direction & DIR_MIRRORY) ? 7 - y : y, sy = (direction & DIR_MIRRORX) ? 7 - x : x;
        ASSERT_EQ(dst.Get(x, y), static_cast<uint32_t>(sy * 16 + sx)) << x << "," << y;
      }
    }
  }
}

// Routine 1 of the plain 16-bit copy stores a group of four pixels of two
// rows only when one of its source words differs from the previous frame's.
TEST(BlitRgbTest, ChangedGroupsOfThePlainCopy) {
  Picture src = Rgb565(8, 4);
  for (size_t i = 0; i < src.Bytes.size(); ++i) src.Bytes[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> prev = src.Bytes;
  // Byte 9 of a row is the high byte of pixel 4, as a pixel takes two bytes. One flipped bit is
  // enough to mark the group.
  prev[src.Format.Pitch + 9] ^= 1;  // row 1, pixel 4: the group of pixels 4 to 7, rows 0 and 1
  Picture dst = Rgb565(8, 4);
  BlitFx fx = Blit_DefaultFx();
  fx.Flags = BLITFX_SLOW_VIDEO;
  ASSERT_EQ(Blit(dst, src, fx, prev.data()), ERR_NONE);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool changed = y < 2 && x >= 4;
      // Unchanged groups keep the filler 0x5A5A. No source pixel equals it, because neighbouring
      // source bytes always differ.
      EXPECT_EQ(dst.Get(x, y), changed ? src.Get(x, y) : 0x5A5Au) << x << "," << y;
    }
  }
}

// Covers 4 sources, 4 destinations and 8 directions, 128 routines in all. Setup alone generates
// the code, so no frame is run.
TEST(BlitRgbTest, GeneratedRoutinesHoldOnlyArmV4Instructions) {
  const bool tools = armtools::Require();
  Picture (*layouts[])(int, int) = {Rgb565, Rgb555, Rgb24, Rgb32};
  armtools::LintBatch lint;
  for (auto in : layouts) {
    for (auto out : layouts) {
      for (int32_t direction = 0; direction < 8; ++direction) {
        Picture src = in(8, 8), dst = out(8, 8);
        BlitFx fx = Blit_DefaultFx();
        fx.Direction = direction;
        // No processor flags are passed, so the code generated here must keep to the base
        // instruction set that the lint checks.
        Blitter* b = Blit_Create(0, nullptr);
        ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
        const BlitRoutine& r = b->Routine[0];
        EXPECT_GT(r.Code.Used, 0);
        // Without the ARM tools the test still proves that code was generated and only leaves out
        // the lint.
        if (tools && r.Code.Used > 0) {
          lint.Add(armtools::Words(r.Code.Block, r.Code.Used), "armv4",
                   std::to_string(src.Format.Pixel.BitCount) + " to " + std::to_string(dst.Format.Pixel.BitCount) +
                       " bits, direction " + std::to_string(direction));
        }
        Blit_Destroy(b);
      }
    }
  }
  // The batch is run once for all the routines; an empty answer means no complaint, otherwise the
  // text names the depths and the direction given above.
  EXPECT_EQ(lint.Run(), "");
}

}  // namespace
