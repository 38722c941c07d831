// The blitter's lookup tables and the portable routines that read them: the
// lookup form of 4:2:0 to RGB against the arithmetic form, the inverse
// palette and planar YUV into 8-bit palettes, the YUV adjust table and the
// adjusted planar copy, and planar YUV into packed 4:2:2 against the planar
// copy's geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/blit/blitter.h"
#include "engine/blit/color.h"
#include "engine/blit/lookup.h"
#include "engine/blit/tables.h"
#include "engine/blit/yuv_dest.h"
#include "engine/blit/yuv_rgb.h"
#include "engine/graph/pixel_format.h"
#include "framework/device/cpu.h"
#include "framework/runtime/memory.h"
#include "tests/engine/blit/yuv_planes.h"
#include "tests/support/arm_tools.h"

namespace {

// One buffer of planar YUV: I420 (4:2:0) or, with the flag, separate-plane
// layouts of other subsampling held in one vector.
struct Yuv : YuvPlanes {
  VideoFormat Format{};
  Yuv(int width, int height, uint32_t flags = PF_YUV420) {
    Format.Width = width, Format.Height = height, Format.Pitch = width;
    Format.Pixel.Flags = flags;
    int cx = 0, cy = 0, cp = 0;
    (void)PixFmt_ChromaShifts(&Format.Pixel, &cx, &cy, &cp);
    Y.assign(static_cast<size_t>(width) * height, 0);
    U.assign(static_cast<size_t>(width >> cp) * (height >> cy), 0);
    V.assign(U.size(), 0);
  }
  void* Planes[3] = {};
  void** Ptrs() {
    Planes[0] = Y.data(), Planes[1] = U.data(), Planes[2] = V.data();
    return Planes;
  }
};

// A destination of one plane (RGB, palette or packed YUV).
struct Surface {
  VideoFormat Format{};
  std::vector<uint8_t> Bytes;
  Surface(int width, int height, const PixelFormat& pf, uint8_t* palette = nullptr) {
    Format.Width = width, Format.Height = height;
    Format.Pixel = pf;
    Format.Palette = palette;
    (void)PixFmt_ComputePitch(&Format);
    if (!Format.Pitch) Format.Pitch = width * PixFmt_BitsPerPixel(&pf) / 8;
    Bytes.assign(static_cast<size_t>(Format.Pitch) * height, 0x5A);
  }
  const uint8_t* At(int x, int y) const {
    return Bytes.data() + static_cast<size_t>(y) * Format.Pitch + x * PixFmt_BitsPerPixel(&Format.Pixel) / 8;
  }
  uint32_t Pixel(int x, int y) const {
    uint32_t v = 0;
    std::memcpy(&v, At(x, y), static_cast<size_t>(PixFmt_BitsPerPixel(&Format.Pixel) / 8));
    return v;
  }
};

PixelFormat RgbFormat(int bits, int r, int g, int b) {
  PixelFormat pf{};
  PixFmt_SetRgb(&pf, bits, r, g, b, 0, 0, 0);
  return pf;
}
PixelFormat Palette8() {
  PixelFormat pf{};
  pf.Flags = PF_PALETTE;
  pf.BitCount = 8;
  return pf;
}
PixelFormat Packed(const char* fourcc) {
  PixelFormat pf{};
  pf.Flags = PF_FOURCC;
  pf.FourCC = static_cast<FourCC>(fourcc[0] | fourcc[1] << 8 | fourcc[2] << 16 | static_cast<uint32_t>(fourcc[3]) << 24);
  return pf;
}

// The whole source into the whole destination (planes of the destination:
// its bytes, or three planes); answers the set-up's result and *caps.
ErrorCode Blit(Blitter* b, const VideoFormat& dst, void** dstPlanes, Yuv& src, const BlitFx& fx,
               int32_t* caps = nullptr) {
  if (const ErrorCode e = Blit_Setup(b, &dst, &src.Format, &fx, caps)) return e;
  Rect d{0, 0, dst.Width, dst.Height}, s{0, 0, src.Format.Width, src.Format.Height};
  Blit_FitRects(b, &d, &s);
  Blit_Frame(b, dstPlanes, src.Ptrs(), nullptr, -1, -1);
  return ERR_NONE;
}
ErrorCode Blit(Blitter* b, Surface& dst, Yuv& src, const BlitFx& fx, int32_t* caps = nullptr) {
  void* planes[MAXPLANES] = {dst.Bytes.data()};
  return Blit(b, dst.Format, planes, src, fx, caps);
}

// Whether a generated routine's code ends with its whole table.
bool CarriesTable(const BlitRoutine& r) {
  return r.Code.Used >= r.TableSize &&
         std::memcmp(r.Code.Block + r.Code.Used - r.TableSize, r.Table, static_cast<size_t>(r.TableSize)) == 0;
}

BlitFx Fx(uint32_t flags) {
  BlitFx fx = Blit_DefaultFx();
  fx.Flags = flags;
  return fx;
}

// --- the lookup form -----------------------------------------------------------------------------------------

TEST(BlitLookupTest, TableLayoutFollowsTheFieldWidths) {
  struct Case {
    int bits[3];
    bool packed;
    int32_t size, green, blue;
  } cases[] = {
      {{5, 6, 5}, false, 4352, 1536, 1536},  // one clamp table without turning
      {{5, 6, 5}, true, 5632, 2816, 1536},   // green's own, blue shares red's
      {{5, 5, 5}, true, 4352, 1536, 1536},
      {{3, 3, 2}, true, 5632, 1536, 2816},   // blue's own right after the shared one
      {{5, 6, 4}, true, 6912, 2816, 4096},
      {{8, 8, 8}, true, 4352, 1536, 1536},
  };
  for (const Case& c : cases) {
    BlitRoutine r{};
    for (int i = 0; i < 3; ++i) r.DstMaskBits[i] = c.bits[i];
    r.Coefficients[BLIT_YFACTOR] = 76608;
    ASSERT_TRUE(Blit_BuildRgbLookupTables(&r, c.packed));
    EXPECT_EQ(r.TableSize, c.size);
    EXPECT_EQ(Blit_RgbLookupBase(&r, c.packed, 1), c.green);
    EXPECT_EQ(Blit_RgbLookupBase(&r, c.packed, 2), c.blue);
    uint32_t y235;
    std::memcpy(&y235, r.Table + 4 * 235, 4);
    EXPECT_EQ(y235, (235u * 76608u) << 4);
    // Clamp tables: below 0, within, above 255; turned when packed.
    const int32_t red = BLIT_RGB_LOOKUP_RED;
    EXPECT_EQ(r.Table[red - 512], 0);
    EXPECT_EQ(r.Table[red + 767], c.packed ? ((255 >> (8 - c.bits[0])) | (255 << c.bits[0])) & 0xFF : 255);
    const int turn = c.packed ? (8 - c.bits[0]) & 7 : 0;
    EXPECT_EQ(r.Table[red + 100], ((100 >> turn) | (100 << (8 - turn))) & 0xFF);
    Blit_FreeRoutine(&r);
  }
}

// Every Y and a grid of U, V: the lookup form's channels are within one
// step of the arithmetic form's, and black and white come out exact.
TEST(BlitLookupTest, LookupChannelsFollowTheArithmetic) {
  for (const bool adjusted : {false, true}) {
    Blitter* b = Blit_Create(0, nullptr);
    Yuv src(4, 4);
    Surface dst(4, 4, RgbFormat(32, 8, 8, 8));
    BlitFx fx = Fx(BLITFX_LOOKUP);
    if (adjusted) fx.Brightness = 12, fx.Contrast = 20, fx.Saturation = -30, fx.RedOffset = 8;
    ASSERT_EQ(Blit(b, dst, src, fx), ERR_NONE);
    const BlitRoutine& r = b->Routine[0];
    ASSERT_NE(r.Table, nullptr);
    EXPECT_EQ(r.Caps, 0x1F);
    auto word = [&](int32_t i) {
      uint32_t w;
      std::memcpy(&w, r.Table + 4 * i, 4);
      return w;
    };
    int worst = 0;
    for (int u = 0; u < 256; u += 5) {
      for (int v = 0; v < 256; v += 7) {
        const uint32_t ut = word(Blit_RgbTableIndexU(r.TableSize) + u), vt = word(Blit_RgbTableIndexV(r.TableSize) + v);
        int32_t bases[3];
        Blit_ChromaBases(&r, u, v, bases);
        for (int y = 0; y < 256; ++y) {
          const uint32_t yt = word(y);
          const uint32_t sums[3] = {yt + vt, yt + (ut << 16) + (vt << 16), yt + ut};
          for (int c = 0; c < 3; ++c) {
            const auto lookup = static_cast<int>(Blit_LookupChannel(&r, c, sums[c], nullptr) >> r.DstMaskShift[c]);
            const uint32_t value =
                y * static_cast<uint32_t>(r.Coefficients[BLIT_YFACTOR]) + static_cast<uint32_t>(bases[c]);
            const auto exact =
                static_cast<int>(Blit_YuvChannel(&r, c, static_cast<int32_t>(value), nullptr) >> r.DstMaskShift[c]);
            worst = std::max(worst, std::abs(lookup - exact));
          }
        }
      }
    }
    EXPECT_LE(worst, 1) << "adjusted " << adjusted;
    if (!adjusted) {
      src.Fill(16, 128, 128);
      ASSERT_EQ(Blit(b, dst, src, fx), ERR_NONE);
      EXPECT_EQ(dst.Pixel(1, 2) & 0xFFFFFF, 0u);
      src.Fill(235, 128, 128);
      ASSERT_EQ(Blit(b, dst, src, fx), ERR_NONE);
      EXPECT_EQ(dst.Pixel(3, 3) & 0xFFFFFF, 0xFFFFFFu);
    }
    Blit_Destroy(b);
  }
}

// Dithered through turned tables: a flat row averages to the exact
// channel, where the plain lookup repeats one truncated value.
TEST(BlitLookupTest, DitheredLookupAveragesToTheExactValue) {
  for (const uint32_t flags : {BLITFX_LOOKUP, BLITFX_LOOKUP | BLITFX_DITHER}) {
    Blitter* b = Blit_Create(0, nullptr);
    Yuv src(64, 4);
    src.Fill(120, 128, 128);
    Surface dst(64, 4, RgbFormat(16, 5, 6, 5));
    ASSERT_EQ(Blit(b, dst, src, Fx(flags)), ERR_NONE);
    // The error runs along the blocks' conversion order: both rows of a
    // row pair together average to the value.
    int sum = 0, first = static_cast<int>(dst.Pixel(0, 0) & 0x1F), same = 0;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 64; ++x) {
        sum += static_cast<int>(dst.Pixel(x, y) & 0x1F);
        same += static_cast<int>(dst.Pixel(x, y) & 0x1F) == first;
      }
    }
    const double exact = (120 * 76608 + 128 * 132728 - 18214912) / 65536.0 / 8.0;
    if (flags & BLITFX_DITHER) {
      EXPECT_NEAR(sum / 128.0, exact, 0.1);
      EXPECT_LT(same, 128);
    } else {
      EXPECT_EQ(same, 128);
      EXPECT_EQ(first, static_cast<int>(exact));
    }
    Blit_Destroy(b);
  }
}

// The lookup form is generated for each field layout, direction, doubling,
// with and without dithering and as routine 1, with ARMv4 instructions
// only, and carries its whole table.
TEST(BlitLookupTest, GeneratedRoutinesHoldOnlyArmV4Instructions) {
  const bool tools = armtools::Require();
  struct Layout {
    int bits, r, g, b;
  } layouts[] = {{16, 5, 6, 5}, {16, 5, 5, 5}, {16, 4, 4, 4}, {32, 8, 8, 8}};
  armtools::LintBatch lint;
  for (const Layout& l : layouts) {
    for (int direction = 0; direction < 8; ++direction) {
      for (const uint32_t flags : {BLITFX_LOOKUP, BLITFX_LOOKUP | BLITFX_DITHER | BLITFX_SLOW_VIDEO}) {
        for (const int32_t scale : {ASPECT_ONE, 2 * ASPECT_ONE}) {
          if (l.bits == 32 && scale != ASPECT_ONE) continue;
          Blitter* b = Blit_Create(CPU_ARMV5TE, nullptr);
          Yuv src(16, 16);
          Surface dst(32, 32, RgbFormat(l.bits, l.r, l.g, l.b));
          BlitFx fx = Fx(flags);
          fx.Direction = direction, fx.ScaleX = scale;
          ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
          for (int i = 0; i < ((flags & BLITFX_SLOW_VIDEO) ? 2 : 1); ++i) {
            const BlitRoutine& r = b->Routine[i];
            SCOPED_TRACE(testing::Message() << l.r << l.g << l.b << " direction " << direction << " flags 0x"
                                            << std::hex << flags << std::dec << " scale " << scale << " routine " << i);
            EXPECT_EQ(r.SignedCoefficients, 0);
            ASSERT_GT(r.Code.Used, r.TableSize);
            const std::vector<uint32_t> words = armtools::Words(r.Code.Block, r.Code.Used);
            EXPECT_TRUE(CarriesTable(r));
            if (tools) {
              lint.Add(words, "armv4",
                       (testing::Message() << l.r << l.g << l.b << " direction " << direction << " flags 0x"
                                           << std::hex << flags << std::dec << " scale " << scale << " routine " << i)
                           .GetString());
            }
          }
          Blit_Destroy(b);
        }
      }
    }
  }
  EXPECT_EQ(lint.Run(), "");
}

// --- the inverse palette and 8-bit palettes ------------------------------------------------------------------

// Black, white, studio red, then black again (ties go to the lowest index).
std::vector<uint8_t> SmallPalette(int count) {
  std::vector<uint8_t> p(256 * PALETTE_ENTRY_SIZE, 0);
  const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {32, 32, 32}};
  for (int i = 0; i < count; ++i) std::memcpy(&p[i * PALETTE_ENTRY_SIZE], colours[i], 3);
  return p;
}

TEST(BlitInversePaletteTest, CellsHoldTheNearestColourAndItsYuv) {
  std::vector<uint8_t> palette = SmallPalette(3);
  BlitRoutine r{};
  r.Fx = Blit_DefaultFx();
  Blit_ComputeYuvToRgb(&r);
  ASSERT_TRUE(Blit_BuildInversePalette(&r, palette.data(), 256, true));
  ASSERT_EQ(r.TableSize, BLIT_INVERSE_PALETTE_SIZE);
  struct Case {
    int32_t y, u, v;
    uint8_t entry[4];
  } cases[] = {
      {255, 128, 128, {1, 234, 128, 128}},  // a component of 255 reads cell 7: white
      {235, 140, 120, {1, 234, 128, 128}},
      {16, 128, 128, {0, 16, 128, 128}},    // black, the lowest of the equal blacks
      {-10, 128, 128, {0, 16, 128, 128}},   // a negative component: cell 15, centre -16
      {81, 90, 240, {2, 81, 91, 239}},      // studio red
  };
  for (const Case& c : cases) {
    const uint32_t offset = Blit_InversePaletteOffset(c.y, c.u, c.v);
    EXPECT_EQ(std::vector<uint8_t>(r.Table + offset, r.Table + offset + 4), std::vector<uint8_t>(c.entry, c.entry + 4))
        << c.y << " " << c.u << " " << c.v;
  }
  EXPECT_EQ(Blit_InversePaletteOffset(255, 0, 0), 4u * (7 * 256));
  EXPECT_EQ(Blit_InversePaletteOffset(-16, 0, 0), 4u * (15 * 256));
  // Without YUV: the cell centre is the colour, the entry holds its RGB.
  Blit_FreeRoutine(&r);
  ASSERT_TRUE(Blit_BuildInversePalette(&r, palette.data(), 3, false));
  const uint32_t reddish = Blit_InversePaletteOffset(240, 16, 48);
  EXPECT_EQ(std::vector<uint8_t>(r.Table + reddish, r.Table + reddish + 4), (std::vector<uint8_t>{2, 255, 0, 0}));
  Blit_FreeRoutine(&r);
}

TEST(BlitPalette8Test, FlatColoursTakeTheirPaletteIndex) {
  std::vector<uint8_t> palette = SmallPalette(3);
  struct Case {
    uint8_t y, u, v, index;
  } cases[] = {{16, 128, 128, 0}, {235, 128, 128, 1}, {81, 90, 240, 2}};
  for (const int direction : {0, DIR_SWAPXY | DIR_MIRRORX}) {
    for (const Case& c : cases) {
      Blitter* b = Blit_Create(0, nullptr);
      Yuv src(8, 6);
      src.Fill(c.y, c.u, c.v);
      Surface dst(direction ? 6 : 8, direction ? 8 : 6, Palette8(), palette.data());
      BlitFx fx = Blit_DefaultFx();
      fx.Direction = direction;
      int32_t caps = 0;
      ASSERT_EQ(Blit(b, dst, src, fx, &caps), ERR_NONE);
      EXPECT_EQ(caps, 0x1F);
      EXPECT_EQ(dst.Bytes, std::vector<uint8_t>(dst.Bytes.size(), c.index)) << int(c.y);
      Blit_Destroy(b);
    }
  }
  // No palette to build the table from: no routine.
  Blitter* b = Blit_Create(0, nullptr);
  Yuv src(8, 8);
  Surface bare(8, 8, Palette8());
  EXPECT_EQ(Blit(b, bare, src, Blit_DefaultFx()), ERR_OUT_OF_MEMORY);
  Blit_Destroy(b);
}

TEST(BlitPalette8Test, DitheringMixesColoursAndStaysInRange) {
  // Mid grey between black and white: about half of each when dithered.
  std::vector<uint8_t> blackWhite = SmallPalette(2);
  for (const uint32_t flags : {0u, BLITFX_DITHER}) {
    Blitter* b = Blit_Create(0, nullptr);
    Yuv src(64, 8);
    src.Fill(126, 128, 128);
    Surface dst(64, 8, Palette8(), blackWhite.data());
    ASSERT_EQ(Blit(b, dst, src, Fx(flags)), ERR_NONE);
    int whites = 0;
    for (uint8_t p : dst.Bytes) whites += p == 1;
    if (flags) EXPECT_NEAR(whites / double(dst.Bytes.size()), (126 - 16) / 218.0, 0.03);
    else EXPECT_EQ(whites, 0);
    Blit_Destroy(b);
  }
  // White into black and dark grey: the error never lets a component
  // leave the cells' range, so every pixel is the nearer grey (an
  // unbounded error would wrap into black's cells).
  std::vector<uint8_t> dark = SmallPalette(4);
  std::memcpy(&dark[1 * PALETTE_ENTRY_SIZE], &dark[3 * PALETTE_ENTRY_SIZE], 3);
  std::memcpy(&dark[2 * PALETTE_ENTRY_SIZE], &dark[3 * PALETTE_ENTRY_SIZE], 3);
  Blitter* b = Blit_Create(0, nullptr);
  Yuv src(64, 8);
  src.Fill(235, 128, 128);
  Surface dst(64, 8, Palette8(), dark.data());
  ASSERT_EQ(Blit(b, dst, src, Fx(BLITFX_DITHER)), ERR_NONE);
  EXPECT_EQ(dst.Bytes, std::vector<uint8_t>(dst.Bytes.size(), 1));
  Blit_Destroy(b);
}

// The palette routine is generated for every source subsampling,
// direction, a few scale codes, with and without dithering, with ARMv4
// instructions only, and carries the inverse palette.
TEST(BlitPalette8Test, GeneratedRoutinesHoldOnlyArmV4Instructions) {
  const bool tools = armtools::Require();
  std::vector<uint8_t> palette = SmallPalette(4);
  armtools::LintBatch lint;
  for (const uint32_t flags : {PF_YUV420, PF_YUV422, PF_YUV444, PF_YUV410}) {
    for (int direction = 0; direction < 8; ++direction) {
      for (const int32_t scale : {ASPECT_ONE, 2 * ASPECT_ONE, ASPECT_ONE / 2, 0x18000}) {
        for (const uint32_t fxFlags : {0u, BLITFX_DITHER}) {
          Blitter* b = Blit_Create(CPU_ARMV5TE, nullptr);
          Yuv src(16, 16, flags);
          Surface dst(32, 32, Palette8(), palette.data());
          BlitFx fx = Fx(fxFlags);
          fx.Direction = direction, fx.ScaleX = scale, fx.ScaleY = scale;
          ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
          const BlitRoutine& r = b->Routine[0];
          SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << std::dec << " direction " << direction
                                          << " scale " << scale << " dither " << fxFlags);
          ASSERT_GT(r.Code.Used, BLIT_INVERSE_PALETTE_SIZE);
          EXPECT_TRUE(CarriesTable(r));
          if (tools) {
            lint.Add(armtools::Words(r.Code.Block, r.Code.Used), "armv4",
                     (testing::Message() << "flags 0x" << std::hex << flags << std::dec << " direction " << direction
                                         << " scale " << scale << " dither " << fxFlags)
                         .GetString());
          }
          Blit_Destroy(b);
        }
      }
    }
  }
  EXPECT_EQ(lint.Run(), "");
}

// --- the YUV adjust table and the adjusted planar copy -------------------------------------------------------

TEST(BlitYuvAdjustTest, TableBytesFollowTheAdjustments) {
  struct Case {
    int32_t brightness, contrast, saturation, offsetR, offsetG, offsetB;
    uint32_t flags;
    int32_t index;  // into the table
    uint8_t value;
  } cases[] = {
      {0, 0, 0, 0, 10, 0, 0, 150, 160},             // luma shifted by OffsetG
      {0, 0, 0, 0, 10, 0, 0, 250, 255},             // and clamped
      // Below the middle each rounding of a negative product (128 taken
      // off, then an arithmetic shift) lands one step lower: luma passes
      // one, chroma two (saturation, then contrast).
      {0, 0, 0, 0, 10, 0, 0, 100, 109},
      {0, 0, 0, 0, 10, 0, 0, 260 + 100, 88},        // U moves by OffsetB - OffsetG
      {0, 0, 0, 0, 0, 20, 0, 260 + 200, 220},
      {0, 0, 0, 30, 10, 0, 0, 516 + 200, 220},      // V by OffsetR - OffsetG
      {0, 64, 0, 0, 0, 0, 0, 200, 255},             // contrast doubles about 128
      {0, 64, 0, 0, 0, 0, 0, 128, 128},
      {0, -64, 0, 0, 0, 0, 0, 200, 164},            // -64 halves: (64 - 32) / 64
      {0, 0, -64, 0, 0, 0, 0, 260 + 200, 164},      // saturation halves chroma
      {0, 0, -64, 0, 0, 0, 0, 200, 200},            // and leaves luma
      {5, 0, 0, 0, 0, 0, BLITFX_DITHER, 200, 203},  // dithered luma built for index + 2
      {0, 0, 0, 0, 0, 0, BLITFX_DITHER, 259, 255},
  };
  for (const Case& c : cases) {
    BlitRoutine r{};
    r.Fx = Blit_DefaultFx();
    r.Fx.Brightness = c.brightness, r.Fx.Contrast = c.contrast, r.Fx.Saturation = c.saturation;
    r.Fx.RedOffset = c.offsetR, r.Fx.GreenOffset = c.offsetG, r.Fx.BlueOffset = c.offsetB;
    r.Fx.Flags = c.flags;
    ASSERT_TRUE(Blit_BuildYuvAdjustTable(&r));
    EXPECT_EQ(r.TableSize, BLIT_YUV_ADJUST_SIZE);
    EXPECT_EQ(r.Table[c.index], c.value) << "index " << c.index << " contrast " << c.contrast << " saturation "
                                         << c.saturation;
    Blit_FreeRoutine(&r);
  }
}

TEST(BlitYuvAdjustTest, PlanarCopiesApplyBrightnessTableAndDither) {
  struct Case {
    int32_t brightness, saturation;
    uint32_t flags;
    uint8_t y, u;
    uint8_t lumaRow0[4], lumaRow1[4], chroma;
  } cases[] = {
      {20, 0, 0, 250, 140, {255, 255, 255, 255}, {255, 255, 255, 255}, 140},  // saturates at 255
      {20, 0, 0, 100, 140, {120, 120, 120, 120}, {120, 120, 120, 120}, 140},
      {-20, 0, 0, 10, 140, {0, 0, 0, 0}, {0, 0, 0, 0}, 140},                  // and at 0
      {0, -64, 0, 150, 200, {150, 150, 150, 150}, {150, 150, 150, 150}, 164},  // chroma through the table
      // The ordered 2x2 dither: +1, -1 on even rows, -2, 0 on odd rows.
      {0, 0, BLITFX_DITHER, 200, 140, {201, 199, 201, 199}, {198, 200, 198, 200}, 140},
  };
  for (const Case& c : cases) {
    Blitter* b = Blit_Create(0, nullptr);
    Yuv src(8, 4), dst(8, 4);
    src.Fill(c.y, c.u, c.u);
    BlitFx fx = Fx(c.flags);
    fx.Brightness = c.brightness, fx.Saturation = c.saturation;
    int32_t caps = 0;
    ASSERT_EQ(Blit(b, dst.Format, dst.Ptrs(), src, fx, &caps), ERR_NONE);
    EXPECT_EQ(caps, 0x1F);
    EXPECT_EQ(std::vector<uint8_t>(dst.Y.begin(), dst.Y.begin() + 4), std::vector<uint8_t>(c.lumaRow0, c.lumaRow0 + 4));
    EXPECT_EQ(std::vector<uint8_t>(dst.Y.begin() + 8, dst.Y.begin() + 12),
              std::vector<uint8_t>(c.lumaRow1, c.lumaRow1 + 4));
    EXPECT_EQ(dst.U[3], c.chroma);
    EXPECT_EQ(dst.V[5], c.chroma);
    Blit_Destroy(b);
  }
}

// The adjusted copy is generated for every subsampling and direction, by
// the table (with and without dithering) and by brightness alone, with
// ARMv4 instructions only.
TEST(BlitYuvAdjustTest, GeneratedRoutinesHoldOnlyArmV4Instructions) {
  const bool tools = armtools::Require();
  struct Adjust {
    int32_t brightness, contrast;
    uint32_t flags;
  } adjusts[] = {{20, 0, 0}, {-300, 0, 0}, {0, 10, 0}, {5, 0, BLITFX_DITHER}};
  armtools::LintBatch lint;
  for (const uint32_t flags : {PF_YUV420, PF_YUV444, PF_YUV410}) {
    for (int direction = 0; direction < 8; ++direction) {
      for (const Adjust& a : adjusts) {
        Blitter* b = Blit_Create(CPU_ARMV5TE, nullptr);
        Yuv src(16, 16, flags), dst(16, 16, flags);
        BlitFx fx = Fx(a.flags);
        fx.Direction = direction, fx.Brightness = a.brightness, fx.Contrast = a.contrast;
        ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
        const BlitRoutine& r = b->Routine[0];
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << std::dec << " direction " << direction
                                        << " brightness " << a.brightness);
        ASSERT_GT(r.Code.Used, r.TableSize);
        if (r.Table) {
          EXPECT_TRUE(CarriesTable(r));
        }
        if (tools) {
          lint.Add(armtools::Words(r.Code.Block, r.Code.Used), "armv4",
                   (testing::Message() << "flags 0x" << std::hex << flags << std::dec << " direction " << direction
                                       << " brightness " << a.brightness)
                       .GetString());
        }
        Blit_Destroy(b);
      }
    }
  }
  EXPECT_EQ(lint.Run(), "");
}

// An allocator that serves the blitter itself and refuses everything after.
struct RefusingAllocator : Allocator {
  int Served = 0;
  RefusingAllocator() : Allocator(*Mem_SystemAllocator()) {
    Alloc = [](Allocator* self, size_t size, int flags) -> void* {
      auto* me = static_cast<RefusingAllocator*>(self);
      if (me->Served++ > 0) return nullptr;
      return Mem_SystemAllocator()->Alloc(Mem_SystemAllocator(), size, flags);
    };
    Free = [](Allocator*, void* block, size_t size) { Mem_SystemAllocator()->Free(Mem_SystemAllocator(), block, size); };
  }
};

// A routine whose table cannot be had is no routine: the set-up fails and
// a frame draws nothing.
TEST(BlitTablesTest, ATableThatCannotBeAllocatedLeavesNoRoutine) {
  std::vector<uint8_t> palette = SmallPalette(3);
  struct Case {
    const char* name;
    PixelFormat dst;
    uint8_t* palette;
    uint32_t flags;
  } cases[] = {{"lookup", RgbFormat(16, 5, 6, 5), nullptr, BLITFX_LOOKUP},
               {"inverse palette", Palette8(), palette.data(), 0},
               {"adjust", PixelFormat{PF_YUV420, 0, 0, 0, 0, 0, 0}, nullptr, BLITFX_DITHER}};
  for (const Case& c : cases) {
    RefusingAllocator refusing;
    Blitter* b = Blit_Create(0, &refusing);
    ASSERT_NE(b, nullptr);
    Yuv src(8, 8);
    src.Fill(200, 100, 100);
    Surface dst(8, 8, c.dst, c.palette);
    EXPECT_EQ(Blit(b, dst, src, Fx(c.flags)), ERR_OUT_OF_MEMORY) << c.name;
    EXPECT_EQ(b->Routine[0].Entry, nullptr) << c.name;
    EXPECT_EQ(b->Routine[0].Table, nullptr) << c.name;
    Rect d{0, 0, 8, 8}, s{0, 0, 8, 8};
    Blit_FitRects(b, &d, &s);
    void* planes[MAXPLANES] = {dst.Bytes.data(), dst.Bytes.data(), dst.Bytes.data()};
    Blit_Frame(b, planes, src.Ptrs(), nullptr, -1, -1);
    EXPECT_EQ(dst.Bytes, std::vector<uint8_t>(dst.Bytes.size(), 0x5A)) << c.name;
    Blit_Destroy(b);
  }
}

// --- packed 4:2:2 --------------------------------------------------------------------------------------------

TEST(BlitPacked422Test, LayoutsOrderTheSameSamples) {
  struct Case {
    const char* fourcc;
    uint8_t word[4];  // Y0 = 10, Y1 = 11, U = 100, V = 200
  } cases[] = {{"YUY2", {10, 100, 11, 200}}, {"YUYV", {10, 100, 11, 200}}, {"YVYU", {10, 200, 11, 100}},
               {"UYVY", {100, 10, 200, 11}}, {"Y422", {100, 10, 200, 11}}, {"VYUY", {200, 10, 100, 11}}};
  for (const Case& c : cases) {
    Blitter* b = Blit_Create(0, nullptr);
    Yuv src(8, 4);
    src.Fill(10, 100, 200);
    for (size_t i = 1; i < src.Y.size(); i += 2) src.Y[i] = 11;
    Surface dst(8, 4, Packed(c.fourcc));
    int32_t caps = 0;
    ASSERT_EQ(Blit(b, dst, src, Blit_DefaultFx(), &caps), ERR_NONE) << c.fourcc;
    EXPECT_EQ(caps, BLIT_CAPS_BRIGHTNESS);
    for (int x = 0; x < 8; x += 2)
      for (int y = 0; y < 4; ++y)
        EXPECT_EQ(std::vector<uint8_t>(dst.At(x, y), dst.At(x, y) + 4), std::vector<uint8_t>(c.word, c.word + 4))
            << c.fourcc << " at " << x << "," << y;
    Blit_Destroy(b);
  }
}

TEST(BlitPacked422Test, BrightnessClampsLuma) {
  struct Case {
    int32_t brightness;
    uint8_t in, out;
  } cases[] = {{20, 250, 255}, {20, 100, 120}, {-20, 10, 0}, {-20, 100, 80}};
  for (const Case& c : cases) {
    Blitter* b = Blit_Create(0, nullptr);
    Yuv src(4, 2);
    src.Fill(c.in, 50, 60);
    Surface dst(4, 2, Packed("YUY2"));
    BlitFx fx = Blit_DefaultFx();
    fx.Brightness = c.brightness;
    ASSERT_EQ(Blit(b, dst, src, fx), ERR_NONE);
    EXPECT_EQ(std::vector<uint8_t>(dst.At(2, 1), dst.At(2, 1) + 4), (std::vector<uint8_t>{c.out, 50, c.out, 60}));
    Blit_Destroy(b);
  }
}

// Every direction from 4:2:0, 4:2:2 and 4:4:4: the luma of every pixel and
// the chroma of every pair are those the planar copy puts at the same
// place (for finer chroma than 4:2:0, the sample of the pair's first
// pixel in the source's order).
TEST(BlitPacked422Test, EveryDirectionMatchesThePlanarCopy) {
  for (const uint32_t flags : {PF_YUV420, PF_YUV422, PF_YUV444}) {
    for (int direction = 0; direction < 8; ++direction) {
      const bool swap = direction & DIR_SWAPXY;
      SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << std::dec << " direction " << direction);
      Yuv src(12, 8, flags);
      src.Pattern(static_cast<uint32_t>(direction + 1));
      const int w = swap ? 8 : 12, h = swap ? 12 : 8;
      BlitFx fx = Blit_DefaultFx();
      fx.Direction = direction;
      // The reference: the luma plane and a 4:4:4 copy's chroma, turned.
      Blitter* b = Blit_Create(0, nullptr);
      Yuv full(12, 8, PF_YUV444);
      full.Y = src.Y;
      int cx = 0, cy = 0;
      (void)PixFmt_ChromaShifts(&src.Format.Pixel, &cx, &cy, nullptr);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
          full.U[y * 12 + x] = src.U[(y >> cy) * (12 >> cx) + (x >> cx)];
          full.V[y * 12 + x] = src.V[(y >> cy) * (12 >> cx) + (x >> cx)];
        }
      Yuv turned(w, h, PF_YUV444);
      ASSERT_EQ(Blit(b, turned.Format, turned.Ptrs(), full, fx), ERR_NONE);
      Surface dst(w, h, Packed("YUY2"));
      ASSERT_EQ(Blit(b, dst, src, fx), ERR_NONE);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; x += 2) {
          const uint8_t* word = dst.At(x, y);
          EXPECT_EQ(word[0], turned.Y[y * w + x]) << x << "," << y;
          EXPECT_EQ(word[2], turned.Y[y * w + x + 1]) << x << "," << y;
          // The pair's first pixel in the source's order: its left one,
          // or its right one when mirrored in x.
          const int fx0 = (direction & DIR_MIRRORX) ? x + 1 : x;
          EXPECT_EQ(word[1], turned.U[y * w + fx0]) << x << "," << y;
          EXPECT_EQ(word[3], turned.V[y * w + fx0]) << x << "," << y;
        }
      }
      Blit_Destroy(b);
    }
  }
}

// The packed routine is generated for every source subsampling, layout,
// direction and brightness sign, with ARMv4 instructions only.
TEST(BlitPacked422Test, GeneratedRoutinesHoldOnlyArmV4Instructions) {
  const bool tools = armtools::Require();
  armtools::LintBatch lint;
  for (const uint32_t flags : {PF_YUV420, PF_YUV422, PF_YUV444}) {
    for (const char* fourcc : {"YUY2", "UYVY", "YVYU", "VYUY"}) {
      for (int direction = 0; direction < 8; ++direction) {
        for (const int32_t brightness : {0, 300, -7}) {
          Blitter* b = Blit_Create(CPU_ARMV5TE, nullptr);
          Yuv src(16, 16, flags);
          Surface dst(16, 16, Packed(fourcc));
          BlitFx fx = Blit_DefaultFx();
          fx.Direction = direction, fx.Brightness = brightness;
          ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
          const BlitRoutine& r = b->Routine[0];
          EXPECT_GT(r.Code.Used, 0) << fourcc << " direction " << direction;
          if (tools && r.Code.Used > 0) {
            lint.Add(armtools::Words(r.Code.Block, r.Code.Used), "armv4",
                     (testing::Message() << fourcc << " flags 0x" << std::hex << flags << std::dec << " direction "
                                         << direction << " brightness " << brightness)
                         .GetString());
          }
          Blit_Destroy(b);
        }
      }
    }
  }
  EXPECT_EQ(lint.Run(), "");
}

}  // namespace
