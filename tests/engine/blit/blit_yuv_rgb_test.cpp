// The 4:2:0 to RGB block routine: its arithmetic on flat pictures (black,
// white, clamping, the signed form, dithering), its geometry in every
// direction and doubling against the planar copies (themselves checked
// against ffmpeg), routine 1's changed-block test, and the instruction set
// of its generated words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codegen/emit_const.h"
#include "engine/blit/blitter.h"
#include "engine/blit/color.h"
#include "engine/blit/yuv_rgb.h"
#include "engine/graph/pixel_format.h"
#include "framework/device/cpu.h"
#include "tests/support/arm_tools.h"

namespace {

// One buffer of planar 4:2:0 (I420: luma, U, V).
struct I420 {
  VideoFormat Format{};
  std::vector<uint8_t> Bytes;
  I420(int width, int height) {
    Format.Width = width, Format.Height = height, Format.Pitch = width;
    Format.Pixel.Flags = PF_FOURCC;
    Format.Pixel.FourCC = FOURCC("I420");
    Bytes.assign(static_cast<size_t>(width) * height * 3 / 2, 0);
  }
  uint8_t* Y() { return Bytes.data(); }
  uint8_t* U() { return Y() + Format.Width * Format.Height; }
  uint8_t* V() { return U() + Format.Width * Format.Height / 4; }
  void Fill(uint8_t y, uint8_t u, uint8_t v) {
    std::memset(Y(), y, static_cast<size_t>(Format.Width) * Format.Height);
    std::memset(U(), u, static_cast<size_t>(Format.Width) * Format.Height / 4);
    std::memset(V(), v, static_cast<size_t>(Format.Width) * Format.Height / 4);
  }
  void Pattern(uint32_t seed) {
    for (uint8_t& b : Bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  }
};

struct Rgb {
  VideoFormat Format{};
  std::vector<uint8_t> Bytes;
  Rgb(int width, int height, int bits, int r, int g, int b) {
    Format.Width = width, Format.Height = height;
    PixFmt_SetRgb(&Format.Pixel, bits, r, g, b, 0, 0, 0);
    (void)PixFmt_ComputePitch(&Format);
    Bytes.assign(static_cast<size_t>(Format.Pitch) * height, 0x5A);
  }
  uint32_t Pixel(int x, int y) const {
    uint32_t v = 0;
    std::memcpy(&v, Bytes.data() + static_cast<size_t>(y) * Format.Pitch + x * Format.Pixel.BitCount / 8,
                Format.Pixel.BitCount / 8);
    return v;
  }
};

// Whole picture into whole picture; answers the routine's caps.
int32_t Blit(Blitter* b, Rgb& dst, I420& src, const BlitFx& fx, const uint8_t* prev = nullptr) {
  int32_t caps = -1;
  EXPECT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, &caps), ERR_NONE);
  Rect d{0, 0, dst.Format.Width, dst.Format.Height}, s{0, 0, src.Format.Width, src.Format.Height};
  Blit_FitRects(b, &d, &s);
  void* planes[MAXPLANES] = {dst.Bytes.data()};
  const void* srcPlanes[MAXPLANES] = {src.Bytes.data()};
  const void* prevPlanes[MAXPLANES] = {prev};
  Blit_Frame(b, planes, srcPlanes, prev ? prevPlanes : nullptr, -1, -1);
  return caps;
}

TEST(BlitYuvRgbTest, DefaultCoefficients) {
  Blitter* b = Blit_Create(0, nullptr);
  Rgb dst(8, 8, 32, 8, 8, 8);
  I420 src(8, 8);
  EXPECT_EQ(Blit(b, dst, src, Blit_DefaultFx()), 0x1F);
  const int32_t* k = b->Routine[0].Coefficients;
  EXPECT_EQ(k[BLIT_YFACTOR], 76608);
  EXPECT_EQ(k[BLIT_VTOR], 104984);
  EXPECT_EQ(k[BLIT_RCONST], -14663680);
  EXPECT_EQ(k[BLIT_UTOG], -25746);
  EXPECT_EQ(k[BLIT_VTOG], -53490);
  EXPECT_EQ(k[BLIT_GCONST], 8915968);
  EXPECT_EQ(k[BLIT_UTOB], 132728);
  EXPECT_EQ(k[BLIT_BCONST], -18214912);
  EXPECT_EQ(Blit_PortableEntry(&b->Routine[0]), &Blit_TwinYuv420Blocks);
  Blit_Destroy(b);
}

// Flat pictures through both arithmetic forms (the signed one is the
// ARMv5TE form) and both pixel sizes.
TEST(BlitYuvRgbTest, FlatPicturesGiveBlackWhiteAndClampedPixels) {
  struct Case {
    uint8_t y, u, v;
    uint32_t rgb32, rgb565;
  } cases[] = {
      {16, 128, 128, 0x000000, 0x0000},   // black
      {235, 128, 128, 0xFFFFFF, 0xFFFF},  // white
      {255, 128, 128, 0xFFFFFF, 0xFFFF},  // clamped above: a 5-bit field is 31, not 0
      {0, 128, 128, 0x000000, 0x0000},    // clamped below
      {81, 90, 240, 0xFF0000, 0xF800},    // studio red: blue and green clamp to 0
  };
  for (const uint32_t cpu : {0u, CPU_ARMV5TE}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "cpu " << cpu << " Y " << int(c.y) << " U " << int(c.u) << " V " << int(c.v));
      Blitter* b = Blit_Create(cpu, nullptr);
      I420 src(8, 8);
      src.Fill(c.y, c.u, c.v);
      Rgb wide(8, 8, 32, 8, 8, 8), narrow(8, 8, 16, 5, 6, 5);
      Blit(b, wide, src, Blit_DefaultFx());
      EXPECT_EQ(b->Routine[0].SignedCoefficients, cpu ? 1 : 0);
      Blit(b, narrow, src, Blit_DefaultFx());
      // The two forms round differently by at most one step.
      for (int shift : {0, 8, 16}) {
        const int got = static_cast<int>((wide.Pixel(3, 5) >> shift) & 0xFF);
        EXPECT_NEAR(got, static_cast<int>((c.rgb32 >> shift) & 0xFF), cpu ? 1 : 0) << "byte at " << shift;
      }
      EXPECT_EQ(narrow.Pixel(6, 7) & 0xF800, c.rgb565 & 0xF800);
      EXPECT_EQ(narrow.Pixel(6, 7) & 0x001F, c.rgb565 & 0x001F);
      Blit_Destroy(b);
    }
  }
}

TEST(BlitYuvRgbTest, SignedFormInvertsTheTopBit) {
  BlitRoutine r{};
  r.SignedCoefficients = 1;
  r.DstMaskBits[0] = 8;
  // Black's channel is the lowest third of the range: tripled it
  // saturates to 0x80000000, whose top byte 0x80 inverts to 0.
  EXPECT_EQ(Blit_YuvChannel(&r, 0, -0x2AAAAAAA - 100, nullptr), 0u);
  EXPECT_EQ(Blit_YuvChannel(&r, 0, 0x2AAAAAAA + 100, nullptr), 0xFFu);
  EXPECT_EQ(Blit_YuvChannel(&r, 0, 0, nullptr), 0x80u);
}

TEST(BlitYuvRgbTest, DitheringAlternatesAroundAHalfStep) {
  BlitRoutine r{};
  r.DstMaskBits[0] = 5;
  r.DstMaskShift[0] = 11;
  uint32_t error = BLIT_DITHER_START;
  std::vector<uint32_t> dithered, plain;
  for (int i = 0; i < 6; ++i) {
    dithered.push_back(Blit_YuvChannel(&r, 0, 100 << 16, &error) >> 11);
    plain.push_back(Blit_YuvChannel(&r, 0, 100 << 16, nullptr) >> 11);
  }
  EXPECT_EQ(dithered, (std::vector<uint32_t>{12, 13, 12, 13, 12, 13}));
  EXPECT_EQ(plain, (std::vector<uint32_t>(6, 12)));
  // Whole frames: a flat grey row averages to the exact value.
  Blitter* b = Blit_Create(0, nullptr);
  I420 src(64, 4);
  src.Fill(120, 128, 128);
  Rgb dst(64, 4, 16, 5, 6, 5);
  BlitFx fx = Blit_DefaultFx();
  fx.Flags = BLITFX_DITHER;
  Blit(b, dst, src, fx);
  int sum = 0;
  for (int x = 0; x < 64; ++x) sum += static_cast<int>(dst.Pixel(x, 0) & 0x1F);
  const double exact = (120 * 76608 + 128 * 132728 - 18214912) / 65536.0 / 8.0;
  EXPECT_NEAR(sum / 64.0, exact, 0.05);
  Blit_Destroy(b);
}

// Every direction and doubling: the picture turned, mirrored and doubled
// by the planar copies, then converted 1:1, gives the same pixels.
TEST(BlitYuvRgbTest, DirectionsAndDoublingMatchThePlanarGeometry) {
  struct Size {
    int bits, codeX, codeY;
  } sizes[] = {{16, 16, 16}, {16, 8, 16}, {16, 16, 8}, {16, 8, 8}, {32, 16, 16}};
  I420 src(24, 20);
  src.Pattern(5);
  for (const Size& z : sizes) {
    for (int32_t direction = 0; direction < 8; ++direction) {
      SCOPED_TRACE(testing::Message() << z.bits << " bits, codes " << z.codeX << "x" << z.codeY << ", direction "
                                      << direction);
      const bool swap = direction & DIR_SWAPXY;
      // The scale codes are along the source's axes.
      const int sw = 24 * 16 / z.codeX, sh = 20 * 16 / z.codeY;
      const int w = swap ? sh : sw, h = swap ? sw : sh;
      BlitFx fx = Blit_DefaultFx();
      fx.Direction = direction;
      fx.ScaleX = ASPECT_ONE * 16 / z.codeX;
      fx.ScaleY = ASPECT_ONE * 16 / z.codeY;
      Blitter* b = Blit_Create(0, nullptr);
      // Reference: the planar picture in the destination's geometry, then
      // converted without a turn.
      I420 turned(w, h);
      {
        ASSERT_EQ(Blit_Setup(b, &turned.Format, &src.Format, &fx, nullptr), ERR_NONE);
        Rect d{0, 0, w, h}, s{0, 0, 24, 20};
        Blit_FitRects(b, &d, &s);
        ASSERT_EQ(d.Width, w);
        void* planes[MAXPLANES] = {turned.Bytes.data()};
        const void* srcPlanes[MAXPLANES] = {src.Bytes.data()};
        Blit_Frame(b, planes, srcPlanes, nullptr, -1, -1);
      }
      Rgb expected(w, h, z.bits, z.bits == 16 ? 5 : 8, z.bits == 16 ? 6 : 8, z.bits == 16 ? 5 : 8);
      Blit(b, expected, turned, Blit_DefaultFx());
      Rgb got(w, h, z.bits, z.bits == 16 ? 5 : 8, z.bits == 16 ? 6 : 8, z.bits == 16 ? 5 : 8);
      Blit(b, got, src, fx);
      EXPECT_EQ(Blit_PortableEntry(&b->Routine[0]), &Blit_TwinYuv420Blocks);
      EXPECT_TRUE(got.Bytes == expected.Bytes);
      Blit_Destroy(b);
    }
  }
}

// Routine 1 stores a block only when one of its samples moved by more than
// the two lowest bits since the previous frame.
TEST(BlitYuvRgbTest, ChangedBlockRoutineSkipsUnchangedBlocks) {
  I420 src(16, 8);
  src.Pattern(9);
  BlitFx fx = Blit_DefaultFx();
  fx.Flags = BLITFX_SLOW_VIDEO;
  struct Case {
    const char* name;
    size_t at;  // byte of the previous frame changed
    uint8_t from, to;
    bool written;
  } cases[] = {
      {"identical", 0, 0, 0, false},
      {"luma of row 1, 0x03 against 0x02", 16 + 1, 0x03, 0x02, false},
      {"luma of row 1, 0x03 against 0x04", 16 + 1, 0x03, 0x04, true},
      {"V sample, 0x80 against 0x90", 16 * 8 + 32, 0x80, 0x90, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blitter* b = Blit_Create(0, nullptr);
    std::vector<uint8_t> prev = src.Bytes;
    if (c.from != c.to) {
      src.Bytes[c.at] = c.from;
      prev[c.at] = c.to;
    }
    Rgb dst(16, 8, 16, 5, 6, 5);
    Blit(b, dst, src, fx, prev.data());
    EXPECT_EQ(b->Routine[1].Index, 1);
    // Only the first block (2x2 pixels at the top left) may be written.
    EXPECT_EQ(dst.Pixel(0, 0) != 0x5A5A, c.written);
    EXPECT_EQ(dst.Pixel(1, 1) != 0x5A5A, c.written);
    size_t untouched = 0;
    for (uint8_t byte : dst.Bytes) untouched += byte == 0x5A;
    EXPECT_EQ(untouched, dst.Bytes.size() - (c.written ? 8 : 0));
    Blit_Destroy(b);
  }
}

TEST(BlitYuvRgbTest, GeneratedRoutinesHoldOnlyTheirProcessorsInstructions) {
  const bool tools = armtools::Require();
  struct Format {
    int bits, r, g, b;
  } formats[] = {{16, 5, 6, 5}, {16, 5, 5, 5}, {32, 8, 8, 8}};
  int checked = 0;
  armtools::LintBatch lint;
  for (const uint32_t cpu : {0u, CPU_ARMV5TE}) {
    for (const Format& f : formats) {
      for (int32_t direction = 0; direction < 8; ++direction) {
        for (const uint32_t flags : {0u, BLITFX_DITHER | BLITFX_SLOW_VIDEO}) {
          for (const int32_t scale : {ASPECT_ONE, 2 * ASPECT_ONE}) {
            if (f.bits == 32 && scale != ASPECT_ONE) continue;
            SCOPED_TRACE(testing::Message() << "cpu " << cpu << " bits " << f.bits << " direction " << direction
                                            << " flags " << flags << " scale " << scale);
            Blitter* b = Blit_Create(cpu, nullptr);
            I420 src(16, 16);
            Rgb dst(32, 32, f.bits, f.r, f.g, f.b);
            BlitFx fx = Blit_DefaultFx();
            fx.Direction = direction;
            fx.Flags = flags;
            fx.ScaleX = fx.ScaleY = scale;
            ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
            for (int index = 0; index < ((flags & BLITFX_SLOW_VIDEO) ? 2 : 1); ++index) {
              const BlitRoutine& r = b->Routine[index];
              ASSERT_GT(r.Code.Used, 0);
              if (tools) {
                lint.Add(armtools::Words(r.Code.Block, r.Code.Used), cpu ? "armv5te" : "armv4",
                         (testing::Message() << "cpu " << cpu << " bits " << f.bits << " direction " << direction
                                             << " flags " << flags << " scale " << scale << " routine " << index)
                             .GetString());
                ++checked;
              }
            }
            Blit_Destroy(b);
          }
        }
      }
    }
  }
  if (tools) {
    EXPECT_GT(checked, 0);
  }
  EXPECT_EQ(lint.Run(), "");
}

// The general routine: every planar subsampling, RGB of 8 to 32 bits, any
// scale code, with the coefficients reduced to one move's immediate.
struct Planar {
  VideoFormat Format{};
  std::vector<uint8_t> Y, U, V;
  Planar(int width, int height, uint32_t flags, int cx, int cy) {
    Format.Width = width, Format.Height = height, Format.Pitch = width;
    Format.Pixel.Flags = flags;
    Y.assign(static_cast<size_t>(width) * height, 0);
    U.assign(static_cast<size_t>(width >> cx) * (height >> cy), 128);
    V = U;
  }
  ErrorCode Into(Rgb& dst, const BlitFx& fx, Blitter* b) {
    if (const ErrorCode e = Blit_Setup(b, &dst.Format, &Format, &fx, nullptr)) return e;
    Rect d{0, 0, dst.Format.Width, dst.Format.Height}, s{0, 0, Format.Width, Format.Height};
    Blit_FitRects(b, &d, &s);
    void* planes[MAXPLANES] = {dst.Bytes.data()};
    const void* srcPlanes[MAXPLANES] = {Y.data(), U.data(), V.data()};
    Blit_Frame(b, planes, srcPlanes, nullptr, -1, -1);
    return ERR_NONE;
  }
};

TEST(BlitYuvRgbTest, GeneralRoutineComputesWithReducedCoefficients) {
  // With default settings the reduced coefficients are these.
  const int32_t defaults[] = {76608, 8915968, -14663680, -18214912, -53490, 104984, -25746, 132728};
  const int32_t reduced[] = {75776, 8912896, -14614529, -18087937, -53249, 104448, -25601, 132096};
  for (int i = 0; i < BLIT_COEFFICIENTS; ++i) EXPECT_EQ(CodeGen_ReducedConst(defaults[i]), reduced[i]) << i;
  struct Sub {
    const char* name;
    uint32_t flags;
    int cx, cy;
  } subs[] = {{"4:2:2", PF_YUV422, 1, 0}, {"4:4:4", PF_YUV444, 0, 0}, {"4:1:0", PF_YUV410, 2, 2}};
  struct Dst {
    int bits, r, g, b;
  } dsts[] = {{8, 3, 3, 2}, {16, 5, 6, 5}, {24, 8, 8, 8}, {32, 8, 8, 8}};
  for (const Sub& sub : subs) {
    for (const Dst& dd : dsts) {
      SCOPED_TRACE(testing::Message() << sub.name << " into " << dd.bits << " bits");
      Planar src(16, 8, sub.flags, sub.cx, sub.cy);
      std::fill(src.Y.begin(), src.Y.end(), 180);
      std::fill(src.U.begin(), src.U.end(), 100);
      std::fill(src.V.begin(), src.V.end(), 160);
      Rgb dst(16, 8, dd.bits, dd.r, dd.g, dd.b);
      Blitter* b = Blit_Create(0, nullptr);
      ASSERT_EQ(src.Into(dst, Blit_DefaultFx(), b), ERR_NONE);
      EXPECT_EQ(Blit_PortableEntry(&b->Routine[0]), &Blit_TwinYuvToRgb);
      // R = (180 * 75776 + 160 * 104448 - 14614529) >> 16 = 240, G = 175, B = 133.
      const int channels[3] = {240, 175, 133};
      uint32_t expected = 0;
      int shift = 0;
      for (int c = 2; c >= 0; --c) {
        const int bits = c == 0 ? dd.r : c == 1 ? dd.g : dd.b;
        expected |= static_cast<uint32_t>(channels[c] >> (8 - bits)) << shift;
        shift += bits;
      }
      EXPECT_EQ(dst.Pixel(5, 3), expected);
      EXPECT_EQ(dst.Pixel(15, 7), expected);
      Blit_Destroy(b);
    }
  }
}

// Where each destination pixel reads: luma at (column * code) >> 4, chroma
// at that >> the chroma shift; smoothing weighs the right neighbour by the
// position's sixteenths.
TEST(BlitYuvRgbTest, GeneralRoutineSamplesByTheScaleCode) {
  Planar src(32, 4, PF_YUV422, 1, 0);
  for (int x = 0; x < 32; ++x)
    for (int y = 0; y < 4; ++y) src.Y[y * 32 + x] = static_cast<uint8_t>(16 + 6 * x);
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 4; ++y) src.U[y * 16 + x] = static_cast<uint8_t>(x & 1 ? 60 : 200);
  Rgb dst(44, 4, 32, 8, 8, 8);
  BlitFx fx = Blit_DefaultFx();
  fx.ScaleX = ASPECT_ONE * 16 / 11;  // code 11
  Blitter* b = Blit_Create(0, nullptr);
  ASSERT_EQ(src.Into(dst, fx, b), ERR_NONE);
  ASSERT_EQ(b->Routine[0].ScaleCodeX, 11);
  BlitRoutine reduced = b->Routine[0];
  for (int32_t& k : reduced.Coefficients) k = CodeGen_ReducedConst(k);
  for (int col = 0; col < 44; ++col) {
    const int sx = (col * 11) >> 4;
    int32_t bases[3];
    Blit_ChromaBases(&reduced, src.U[sx >> 1], 128, bases);
    const uint32_t luma = src.Y[sx] * static_cast<uint32_t>(reduced.Coefficients[BLIT_YFACTOR]);
    uint32_t pixel = 0;
    for (int c = 0; c < 3; ++c) pixel |= Blit_YuvChannel(&reduced, c, static_cast<int32_t>(luma + bases[c]), nullptr);
    ASSERT_EQ(dst.Pixel(col, 1), pixel) << "column " << col;
  }
  // Doubled and smoothed: odd columns lie halfway between two samples.
  Rgb smooth(64, 8, 32, 8, 8, 8);
  fx = Blit_DefaultFx();
  fx.ScaleX = fx.ScaleY = 2 * ASPECT_ONE;
  fx.Flags = BLITFX_SMOOTH_FINE;
  std::fill(src.U.begin(), src.U.end(), 128);
  ASSERT_EQ(src.Into(smooth, fx, b), ERR_NONE);
  ASSERT_TRUE(b->Routine[0].Interpolate);
  for (int col = 2; col < 60; col += 2) {
    const int left = static_cast<int>(smooth.Pixel(col, 2) & 0xFF), middle = static_cast<int>(smooth.Pixel(col + 1, 2) & 0xFF),
              right = static_cast<int>(smooth.Pixel(col + 2, 2) & 0xFF);
    EXPECT_NEAR(middle, (left + right) / 2, 1) << "column " << col + 1;
  }
  Blit_Destroy(b);
}

// Palettes of 2 and 4 bits (a grey ramp): luma only, the first pixel in
// the high bits, no expansion of the studio range.
TEST(BlitYuvRgbTest, LowBitPalettesTakeTheTopBitsOfLuma) {
  struct Case {
    const char* name;
    int bits;
    uint32_t flags;  // destination format flags besides the palette
    int32_t direction, brightness;
    uint8_t luma[4];   // the first source pixels of row 0
    uint8_t first;     // the first destination byte
  } cases[] = {
      {"4 bits: black and the top of the range", 4, 0, 0, 0, {16, 255, 0, 0}, 0x0E},
      {"4 bits, brightness 20", 4, 0, 0, 20, {16, 100, 0, 0}, 0x16},
      {"4 bits, inverted", 4, PF_INVERTED, 0, 0, {16, 255, 0, 0}, 0xF1},
      {"2 bits", 2, 0, 0, 0, {16, 80, 144, 255}, 0x1B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    I420 src(8, 4);
    src.Fill(16, 128, 128);
    for (int y = 0; y < 4; ++y) std::memcpy(src.Y() + 8 * y, c.luma, 4);
    Rgb dst(8, 4, 8, 0, 0, 0);
    dst.Format.Pixel.Flags = PF_PALETTE | c.flags;
    dst.Format.Pixel.BitCount = c.bits;
    dst.Format.Pixel.RMask = dst.Format.Pixel.GMask = dst.Format.Pixel.BMask = 0;
    (void)PixFmt_ComputePitch(&dst.Format);
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = c.direction;
    fx.Brightness = c.brightness;
    Blitter* b = Blit_Create(0, nullptr);
    EXPECT_EQ(Blit(b, dst, src, fx), 0x03);
    EXPECT_EQ(dst.Bytes[0], c.first);
    EXPECT_EQ(dst.Bytes[3 * dst.Format.Pitch], c.first);
    // Mirrored, the first source pixel lands in the low bits of the last byte.
    fx.Direction = DIR_MIRRORX;
    Blit(b, dst, src, fx);
    const int pixels = 8 / c.bits;
    uint8_t reversed = 0;
    for (int i = 0; i < pixels; ++i) reversed |= ((c.first >> (8 - c.bits * (i + 1))) & ((1 << c.bits) - 1)) << (c.bits * i);
    EXPECT_EQ(dst.Bytes[dst.Format.Pitch - 1], reversed);
    Blit_Destroy(b);
  }
  // Dithered, a flat grey between two levels averages to it.
  I420 src(64, 4);
  src.Fill(16 + 40, 128, 128);  // 40 / 16 = 2.5 levels
  Rgb dst(64, 4, 8, 0, 0, 0);
  dst.Format.Pixel.Flags = PF_PALETTE;
  dst.Format.Pixel.BitCount = 4;
  dst.Format.Pixel.RMask = dst.Format.Pixel.GMask = dst.Format.Pixel.BMask = 0;
  (void)PixFmt_ComputePitch(&dst.Format);
  BlitFx fx = Blit_DefaultFx();
  fx.Flags = BLITFX_DITHER;
  Blitter* b = Blit_Create(0, nullptr);
  Blit(b, dst, src, fx);
  int sum = 0;
  for (int i = 0; i < 32; ++i) sum += (dst.Bytes[i] >> 4) + (dst.Bytes[i] & 15);
  EXPECT_NEAR(sum / 64.0, 2.5, 0.05);
  Blit_Destroy(b);
}

}  // namespace
