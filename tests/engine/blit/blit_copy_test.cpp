// The blitter's C copiers (scaled planar copies, planar YUV into NV12 and
// NV21), the choice of a copier where no generated routine serves a pair,
// the plane table's one-buffer layouts, the frame bits and the YUV to RGB
// coefficient block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/blit/blitter.h"
#include "engine/blit/color.h"
#include "engine/blit/copy.h"
#include "engine/graph/pixel_format.h"
#include "framework/device/cpu.h"

namespace {

// A plane whose byte at (x, y) is x + 16 * y (wrapping).
std::vector<uint8_t> Ramp(int width, int height) {
  // At a width of 16 the high nibble of a byte is its row and the low nibble its column, so a
  // copied byte tells where it came from. Beyond 16 rows or columns the values repeat.
  std::vector<uint8_t> p(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(x + 16 * y);
  return p;
}

// A code is the source step per destination pixel in sixteenths: 16 copies one to one, 8 doubles
// and 32 halves. Position i reads source position i * code / 16 rounded down, so at code 4 row 5
// reads row 1 and at code 32 it reads row 10.
TEST(BlitCopyTest, PlaneScaledFollowsTheFixedCodes) {
  const std::vector<uint8_t> src = Ramp(16, 16);
  struct Case {
    int32_t code;
    std::vector<uint8_t> row0;    // first destination row, 4 bytes
    std::vector<int> sourceRows;  // source row of each of 6 destination rows
  } cases[] = {
      {4, {0, 0, 0, 0}, {0, 0, 0, 0, 1, 1}},
      {8, {0, 0, 1, 1}, {0, 0, 1, 1, 2, 2}},
      {16, {0, 1, 2, 3}, {0, 1, 2, 3, 4, 5}},
      {32, {0, 2, 4, 6}, {0, 2, 4, 6, 8, 10}},
      {64, {0, 4, 8, 12}, {0, 4, 8, 12, 16 % 16, 20 % 16}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    // A fifth row at code 64 would read source row 16, one past the end of the ramp.
    const int rows = k.code == 64 ? 4 : 6;  // 64 reads every fourth row of 16
    // The destination pitch of 8 is twice the copied width of 4, so the filler 0xEE in the second
    // half of a row reveals a copier that writes too far.
    std::vector<uint8_t> dst(8 * 6, 0xEE);
    Blit_CopyPlaneScaled(src.data(), dst.data(), 4, rows, 16, 8, k.code, k.code);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 4), k.row0);
    for (int row = 0; row < rows; ++row) {
      // The first column of the ramp is 16 * y, so the high nibble alone names the source row.
      EXPECT_EQ(dst[static_cast<size_t>(row) * 8] >> 4, k.sourceRows[row]) << "row " << row;
      EXPECT_EQ(dst[static_cast<size_t>(row) * 8 + 4], 0xEE) << "exactly width bytes";
    }
  }
}

// A planar YUV picture with one vector per plane; cx and cy are the shifts from luma to chroma
// size. Ptr points into the vectors, so it has to be set again after a vector is replaced.
struct Planes {
  VideoFormat Format{};
  std::vector<uint8_t> Y, U, V;
  void* Ptr[MAXPLANES] = {};
  Planes(uint32_t flags, int width, int height, int cx, int cy, uint8_t fill = 0) {
    Format.Width = width;
    Format.Height = height;
    Format.Pitch = width;
    Format.Pixel.Flags = flags;
    Y.assign(static_cast<size_t>(width) * height, fill);
    // Chroma rows are packed without gaps: 8 x 4 luma with shifts 1 and 1 gives 4 x 2, or 8
    // samples per plane.
    U.assign(static_cast<size_t>(width >> cx) * (height >> cy), fill);
    V.assign(U.size(), fill);
    Ptr[0] = Y.data(), Ptr[1] = U.data(), Ptr[2] = V.data();
  }
};

// One NV12 or NV21 buffer: luma, then interleaved chroma rows.
struct NvBuffer {
  VideoFormat Format{};
  std::vector<uint8_t> Data;
  explicit NvBuffer(FourCC fourcc, int width, int height) {
    Format.Width = width;
    Format.Height = height;
    Format.Pitch = width;
    Format.Pixel.Flags = PF_FOURCC;
    Format.Pixel.FourCC = fourcc;
    // Chroma adds half the luma size: 8 x 4 takes 32 bytes of luma and two rows of 8 bytes that
    // hold 4 pairs each.
    Data.assign(static_cast<size_t>(width) * height * 3 / 2, 0xEE);
  }
};

// Runs a whole-picture blit; the answer of Blit_Setup.
ErrorCode Blit(const VideoFormat& dst, void* const* dstPlanes, const VideoFormat& src, const void* const* srcPlanes,
               const BlitFx* fx, BlitRoutineFn* entry = nullptr) {
  Blitter* b = Blit_Create(0, nullptr);
  // Setup picks the routine from the two formats and the effects, so it comes before the
  // rectangles are fitted and the frame is run. When it fails, the frame is skipped, the
  // destination stays untouched and entry is not written.
  ErrorCode e = Blit_Setup(b, &dst, &src, fx, nullptr);
  if (e == ERR_NONE) {
    Rect d{0, 0, dst.Width, dst.Height}, s{0, 0, src.Width, src.Height};
    Blit_FitRects(b, &d, &s);
    Blit_Frame(b, dstPlanes, srcPlanes, nullptr, -1, -1);
    // The entry is read while the blitter still exists; Blit_Destroy follows on both paths.
    if (entry) *entry = b->Routine[0].Entry;
  }
  Blit_Destroy(b);
  return e;
}

TEST(BlitCopyTest, PlanarYuvIntoNv12AndNv21) {
  constexpr int kW = 8, kH = 4;
  struct Case {
    const char* name;
    uint32_t flags;
    int cx, cy;
    FourCC nv;
    BlitRoutineFn copier;
  } cases[] = {
      {"4:2:0 to NV12", PF_YUV420, 1, 1, FOURCC("NV12"), Blit_CopyToNvFrom420},
      {"4:2:0 to NV21", PF_YUV420, 1, 1, FOURCC("NV21"), Blit_CopyToNvFrom420},
      {"4:2:2 to NV12", PF_YUV422, 1, 0, FOURCC("NV12"), Blit_CopyToNvFrom422},
      {"4:4:4 to NV21", PF_YUV444, 0, 0, FOURCC("NV21"), Blit_CopyToNvFrom444},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Planes src(k.flags, kW, kH, k.cx, k.cy);
    src.Y = Ramp(kW, kH);
    const int cw = kW >> k.cx, ch = kH >> k.cy;
    for (int i = 0; i < cw * ch; ++i) {
      // U runs from 100 and V from 200. With at most 32 samples per plane the two ranges never
      // meet, so swapped chroma cannot pass unnoticed.
      src.U[i] = static_cast<uint8_t>(100 + i);
      src.V[i] = static_cast<uint8_t>(200 + i);
    }
    // Assigning the ramp replaced the storage of Y, so the pointer set by the constructor no
    // longer refers to it.
    src.Ptr[0] = src.Y.data();
    NvBuffer dst(k.nv, kW, kH);
    void* dstPlanes[MAXPLANES] = {dst.Data.data()};
    const void* srcPlanes[MAXPLANES] = {src.Ptr[0], src.Ptr[1], src.Ptr[2]};
    BlitRoutineFn entry = nullptr;
    ASSERT_EQ(Blit(dst.Format, dstPlanes, src.Format, srcPlanes, nullptr, &entry), ERR_NONE);
    // The copier is compared as well as the bytes, since another routine could produce the same
    // picture. Both NV orders share one copier per source layout.
    EXPECT_EQ(entry, k.copier);
    EXPECT_TRUE(std::equal(src.Y.begin(), src.Y.end(), dst.Data.begin())) << "luma copied";
    const bool uFirst = k.nv == FOURCC("NV12");
    for (int y = 0; y < kH / 2; ++y) {
      for (int x = 0; x < kW / 2; ++x) {
        // The chroma sample of the 2x2 block's top-left pixel.
        const int at = (y << (1 - k.cy)) * cw + (x << (1 - k.cx));
        // A chroma row is as long as a luma row, with U and V alternating. For 4:4:4 at x 2, y 1
        // the sample index is 2 * 8 + 4 = 20, so NV21 holds V 220 at byte 32 + 8 + 4 = 44 and U
        // 120 at byte 45.
        const uint8_t* pair = dst.Data.data() + kW * kH + y * kW + 2 * x;
        EXPECT_EQ(pair[uFirst ? 0 : 1], src.U[at]) << x << "," << y;
        EXPECT_EQ(pair[uFirst ? 1 : 0], src.V[at]) << x << "," << y;
      }
    }
  }
  // Turned, mirrored in x or scaled, an NV destination has no routine.
  Planes src(PF_YUV420, kW, kH, 1, 1);
  NvBuffer dst(FOURCC("NV12"), kW, kH);
  void* dstPlanes[MAXPLANES] = {dst.Data.data()};
  const void* srcPlanes[MAXPLANES] = {src.Ptr[0], src.Ptr[1], src.Ptr[2]};
  for (const auto& [direction, scale] : {std::pair{DIR_SWAPXY, 0x10000}, {DIR_MIRRORX, 0x10000}, {0, 0x8000}}) {
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = direction;
    fx.ScaleX = fx.ScaleY = scale;
    // Setup itself refuses these cases, and ERR_OUT_OF_MEMORY is its answer when no routine can be
    // had. The scale 0x10000 stands for one, so only the last case fails because of its size.
    EXPECT_EQ(Blit(dst.Format, dstPlanes, src.Format, srcPlanes, &fx), ERR_OUT_OF_MEMORY) << direction << " " << scale;
  }
}

// A half-size 4:2:0 copy runs the planar copier: every second luma and
// chroma sample of every second row. The source is IMC2 (one buffer, V then
// U side by side in each chroma row), which also proves the plane table.
TEST(BlitCopyTest, HalfSizeCopyOfAOneBufferSource) {
  constexpr int kW = 16, kH = 8;
  VideoFormat src{};
  src.Width = kW, src.Height = kH, src.Pitch = kW;
  src.Pixel.Flags = PF_FOURCC;
  src.Pixel.FourCC = FOURCC("IMC2");
  std::vector<uint8_t> buffer(static_cast<size_t>(kW) * kH * 3 / 2);
  // The 128 luma bytes hold their own offsets, which just fit a byte without wrapping.
  std::iota(buffer.begin(), buffer.begin() + kW * kH, 0);
  for (int row = 0; row < kH / 2; ++row) {
    // Chroma rows lie a full luma pitch apart, V in the first 8 bytes and U in the last 8.
    uint8_t* chroma = buffer.data() + kW * kH + row * kW;
    for (int x = 0; x < kW / 2; ++x) {
      chroma[x] = static_cast<uint8_t>(200 + row * 8 + x);          // V
      chroma[kW / 2 + x] = static_cast<uint8_t>(100 + row * 8 + x);  // U, half a pitch on
    }
  }
  Planes dst(PF_YUV420, kW / 2, kH / 2, 1, 1, 0xEE);
  // Only the first plane pointer is given; the places of U and V have to follow from the FourCC,
  // the pitch and the height.
  const void* srcPlanes[MAXPLANES] = {buffer.data()};
  BlitFx fx = Blit_DefaultFx();
  fx.ScaleX = fx.ScaleY = 0x8000;
  BlitRoutineFn entry = nullptr;
  ASSERT_EQ(Blit(dst.Format, dst.Ptr, src, srcPlanes, &fx, &entry), ERR_NONE);
  EXPECT_EQ(entry, Blit_CopyPlanar);
  // Destination pixel (7, 3) comes from source column 14 of row 6, which holds 6 * 16 + 14 = 110.
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x) EXPECT_EQ(dst.Y[y * (kW / 2) + x], 2 * y * kW + 2 * x);
  for (int y = 0; y < kH / 4; ++y) {
    for (int x = 0; x < kW / 4; ++x) {
      // The chroma is halved once more: sample (3, 1) of U comes from column 6 of chroma row 2, so
      // it is 100 + 16 + 6 = 122.
      EXPECT_EQ(dst.U[y * (kW / 4) + x], 100 + 2 * y * 8 + 2 * x);
      EXPECT_EQ(dst.V[y * (kW / 4) + x], 200 + 2 * y * 8 + 2 * x);
    }
  }
}

TEST(BlitCopyTest, FormatClasses) {
  auto rgb = [](int bits) {
    PixelFormat p{};
    p.Flags = PF_RGB;
    p.BitCount = bits;
    return p;
  };
  auto palette = [](int bits) {
    PixelFormat p{};
    p.Flags = PF_PALETTE;
    p.BitCount = bits;
    return p;
  };
  PixelFormat i420{}, yuy2{};
  i420.Flags = PF_FOURCC, i420.FourCC = FOURCC("I420");
  yuy2.Flags = PF_FOURCC, yuy2.FourCC = FOURCC("YUY2");
  const struct {
    PixelFormat pf;
    // The second argument of Blit_FormatClass only matters for three of these formats: I420, YUY2
    // and the 8-bit palette get another class when it is true. A depth without a class, such as
    // 12-bit RGB, gives -1.
    int32_t plain, paired;
  } cases[] = {{i420, 10, 12}, {yuy2, 11, 13}, {palette(1), 1, 1}, {palette(4), 3, 3}, {palette(8), 4, 14},
               {rgb(16), 6, 6},  {rgb(32), 8, 8},  {rgb(12), -1, -1}};
  for (const auto& k : cases) {
    EXPECT_EQ(Blit_FormatClass(&k.pf, false), k.plain);
    EXPECT_EQ(Blit_FormatClass(&k.pf, true), k.paired);
  }
}

TEST(BlitColorTest, CoefficientBlocks) {
  struct Case {
    const char* name;
    int32_t brightness, contrast, saturation;
    // Asks for the signed form, whose factors are about 256/3 times the 16.16 ones: 76608 becomes
    // 0x63C000.
    bool armV5te;
    // Whether the signed form survives. With doubled contrast its constants leave the 32-bit
    // range, so the flag is cleared and the block equals that of the plain doubled case.
    bool signedKept;
    int32_t y, vtor, utog, vtog, utob, rconst;
  } cases[] = {
      // Each rounding of a negative factor moves it one step down.
      {"default", 0, 0, 0, false, false, 76608, 104984, -25746, -53490, 132728, -14663680},
      {"contrast doubles", 0, 64, 0, false, false, 153216, 209968, -51491, -106979, 265456,
       -14663680 * 2 - 0x800000},
      {"negative contrast counts half", 0, -64, 0, false, false, 38304, 52492, -12873, -26745, 66364,
       -14663680 / 2 + 0x800000 / 2},
      {"brightness moves the constants", 20, 0, 0, false, false, 76608, 104984, -25746, -53490, 132728,
       20 * 76608 - 14663680},
      {"signed form on ARMv5TE", 0, 0, 0, true, true, 0x63C000, 8958634, -2196823, -4564311, 11326122,
       -1967128576},
      {"signed form overflows: 16.16 instead", 0, 64, 0, true, false, 153216, 209968, -51491, -106979, 265456,
       -14663680 * 2 - 0x800000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BlitRoutine r{};
    r.Fx = Blit_DefaultFx();
    r.Fx.Brightness = k.brightness;
    r.Fx.Contrast = k.contrast;
    r.Fx.Saturation = k.saturation;
    r.SignedCoefficients = k.armV5te;
    Blit_ComputeYuvToRgb(&r);
    // The flag is both input and output: it tells which of the two forms the block now holds, so
    // it has to agree with the numbers.
    EXPECT_EQ(r.SignedCoefficients != 0, k.signedKept);
    EXPECT_EQ(r.Coefficients[BLIT_YFACTOR], k.y);
    EXPECT_EQ(r.Coefficients[BLIT_VTOR], k.vtor);
    EXPECT_EQ(r.Coefficients[BLIT_UTOG], k.utog);
    EXPECT_EQ(r.Coefficients[BLIT_VTOG], k.vtog);
    EXPECT_EQ(r.Coefficients[BLIT_UTOB], k.utob);
    EXPECT_EQ(r.Coefficients[BLIT_RCONST], k.rconst);
  }
  // Black and white: Y 16 and 235 with neutral chroma give 0 and 255 in
  // every channel with the default block, after the routines' clamp.
  BlitRoutine r{};
  r.Fx = Blit_DefaultFx();
  Blit_ComputeYuvToRgb(&r);
  const int32_t* c = r.Coefficients;
  for (const auto& [y, expected] : {std::pair{16, 0}, {235, 255}}) {
    // White lands just below 256: (235 - 16) * 76608 = 16777152, which shifts down to 255. Black
    // comes out at exactly 0 in red.
    const int64_t luma = int64_t{y} * c[BLIT_YFACTOR];
    auto channel = [](int64_t v) { return std::clamp<int64_t>(v >> 16, 0, 255); };
    EXPECT_EQ(channel(luma + 128 * c[BLIT_VTOR] + c[BLIT_RCONST]), expected);
    EXPECT_EQ(channel(luma + 128 * (c[BLIT_UTOG] + c[BLIT_VTOG]) + c[BLIT_GCONST]), expected);
    EXPECT_EQ(channel(luma + 128 * c[BLIT_UTOB] + c[BLIT_BCONST]), expected);
  }
}

TEST(BlitCopyTest, FrameBitsAndTheArmFlags) {
  // The same blitter is set up twice below, so the second half also proves that nothing of the
  // first setup lingers.
  Blitter* b = Blit_Create(CPU_ARMV5TE, nullptr);
  Planes src(PF_YUV420, 16, 16, 1, 1), dst(PF_YUV420, 16, 16, 1, 1);
  BlitFx fx = Blit_DefaultFx();
  fx.Flags = BLITFX_DEINTERLACE;
  ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
  // Deinterlacing sets bit 0x100 during setup. Blit_SetFrameBits then adds the bits of the frame
  // beside it, in both routines, and must not clear it.
  EXPECT_EQ(b->Routine[0].FrameBits, 0x100);
  Blit_SetFrameBits(b, 0x5);
  EXPECT_EQ(b->Routine[0].FrameBits, 0x105);
  EXPECT_EQ(b->Routine[1].FrameBits, 0x105);
  EXPECT_TRUE(b->Routine[0].ArmV5te);
  EXPECT_TRUE(b->Routine[0].SignedCoefficients);
  fx.Flags = BLITFX_DITHER;
  ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
  EXPECT_FALSE(b->Routine[0].SignedCoefficients) << "dithering keeps the 16.16 form";
  Blit_SetFrameBits(b, 0x5);
  // Without the deinterlace flag the new setup has dropped 0x100, so only the bits of the frame
  // remain.
  EXPECT_EQ(b->Routine[0].FrameBits, 0x5);
  Blit_Destroy(b);
}

}  // namespace

namespace {

TEST(BlitPlaceScaledTest, CentresCropsClipsAndTurns) {
  struct Case {
    const char* name;
    Rect dst, src;
    int32_t scale;
    int32_t direction;
    bool viewport;
    // Clips the destination when viewport is set: the picture starts at 72, the view at 100, so 28
    // columns go from both rectangles and 176 - 28 = 148 remain.
    Rect view;
    // Centring gives (320 - 176) / 2 = 72. Doubling makes 352 x 288, so 32 columns and 48 rows too
    // many, which is 8 and 12 source pixels off each side. A width of 175 is cut to 174, and its
    // left edge of 73 moves down to the even 72.
    Rect wantDst, wantSrc;
  } cases[] = {
      {"smaller picture centred", {0, 0, 320, 240}, {0, 0, 176, 144}, 0x10000, 0, false, {}, {72, 48, 176, 144},
       {0, 0, 176, 144}},
      {"doubled picture cropped equally", {0, 0, 320, 240}, {0, 0, 176, 144}, 0x20000, 0, false, {},
       {0, 0, 320, 240}, {8, 12, 160, 120}},
      {"clipped on the left by the viewport", {0, 0, 320, 240}, {0, 0, 176, 144}, 0x10000, 0, true,
       {100, 0, 400, 400}, {100, 48, 148, 144}, {28, 0, 148, 144}},
      {"turned picture fills a turned screen", {0, 0, 144, 176}, {0, 0, 176, 144}, 0x10000, DIR_SWAPXY, false, {},
       {0, 0, 144, 176}, {0, 0, 176, 144}},
      {"odd size loses a column, centred", {0, 0, 320, 240}, {0, 0, 175, 144}, 0x10000, 0, false, {},
       {72, 48, 174, 144}, {0, 0, 175, 144}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Both rectangles are read and then overwritten by the call, so it works on copies.
    Rect dst = k.dst, src = k.src;
    BlitFx fx = Blit_DefaultFx();
    fx.ScaleX = fx.ScaleY = k.scale;
    fx.Direction = k.direction;
    // The two 2s are the alignment of the destination; 1 and 0x4000000 bound the scale, wide
    // enough to leave these cases alone.
    ASSERT_EQ(Blit_PlaceScaled(&dst, &src, &fx, 2, 2, 1, 0x4000000, k.viewport ? &k.view : nullptr), ERR_NONE);
    EXPECT_EQ(std::vector<int32_t>({dst.x, dst.y, dst.Width, dst.Height}),
              std::vector<int32_t>({k.wantDst.x, k.wantDst.y, k.wantDst.Width, k.wantDst.Height}));
    EXPECT_EQ(std::vector<int32_t>({src.x, src.y, src.Width, src.Height}),
              std::vector<int32_t>({k.wantSrc.x, k.wantSrc.y, k.wantSrc.Width, k.wantSrc.Height}));
  }
  Rect r{0, 0, 10, 10};
  BlitFx fx = Blit_DefaultFx();
  EXPECT_EQ(Blit_PlaceScaled(nullptr, &r, &fx, 2, 2, 1, 0x10000, nullptr), ERR_INVALID_PARAM);
  // A missing effects block is refused just like a missing rectangle, with an error code and not a
  // default.
  EXPECT_EQ(Blit_PlaceScaledFull(&r, &r, nullptr, 2, 2, 1, 0x10000), ERR_INVALID_PARAM);
  fx.ScaleX = fx.ScaleY = 0;  // with no lower bound: the smallest scale, no division by zero
  Rect d{0, 0, 100, 100}, s{0, 0, 50, 50};
  EXPECT_EQ(Blit_PlaceScaledFull(&d, &s, &fx, 2, 2, 0, 0x10000), ERR_NONE);
}

}  // namespace
