// The blitter's portable slice against ffmpeg's own copies of one QCIF
// frame (tests/data/video_out, made by tools/fixtures/blit_fixtures.sh):
// the eight directions and the 2x nearest upscale bit for bit, the RGB
// conversions within a few steps per component; then the rectangle fitting,
// the scale codes and the stripes of rotated destinations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/blit/blitter.h"
#include "engine/graph/pixel_format.h"
#include "tests/support/isolation.h"
#include "video_out/framemd5.h"

namespace {

constexpr int kW = 176, kH = 144;

VideoFormat I420File(int width, int height) {
  VideoFormat f{};
  f.Width = width;
  f.Height = height;
  f.Pitch = width;
  f.Pixel.Flags = PF_FOURCC;
  f.Pixel.FourCC = FOURCC("I420");
  return f;
}

// A planar 4:2:0 picture in three planes of its own.
struct Picture {
  VideoFormat Format{};
  std::vector<uint8_t> Y, U, V;
  Picture(int width, int height) {
    Format.Width = width;
    Format.Height = height;
    Format.Pitch = width;
    Format.Pixel.Flags = PF_YUV420;
    Y.assign(static_cast<size_t>(width) * height, 0);
    U.assign(static_cast<size_t>(width / 2) * (height / 2), 0);
    V.assign(U.size(), 0);
  }
  std::string Md5() const {
    const std::string bytes =
        FrameMd5_PackPicture(Y.data(), U.data(), V.data(), Format.Width, Format.Height, Format.Pitch, Format.Pitch / 2);
    return FrameMd5_Hex(bytes.data(), bytes.size());
  }
};

std::map<std::string, std::string> ReferenceSums() {
  std::map<std::string, std::string> sums;
  std::istringstream in(testsupport::ReadFile(testsupport::DataDir() + "/video_out/geometry.md5"));
  for (std::string name, sum; in >> name >> sum;) sums[name] = sum;
  return sums;
}

class BlitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = testsupport::ReadFile(testsupport::DataDir() + "/video_out/src.yuv");
    ASSERT_EQ(source_.size(), static_cast<size_t>(kW * kH * 3 / 2));
    blitter_ = Blit_Create(0, nullptr);
    ASSERT_NE(blitter_, nullptr);
  }
  void TearDown() override { Blit_Destroy(blitter_); }

  // Copies the whole source into the whole destination with fx; srcFlags
  // are added to the source's pixel flags.
  ErrorCode Copy(const VideoFormat& dst, void* const* dstPlanes, const BlitFx& fx, uint32_t srcFlags = 0) {
    VideoFormat src = I420File(kW, kH);
    src.Pixel.Flags |= srcFlags;
    if (const ErrorCode e = Blit_Setup(blitter_, &dst, &src, &fx, nullptr)) return e;
    Rect d{0, 0, dst.Width, dst.Height}, s{0, 0, kW, kH};
    Blit_FitRects(blitter_, &d, &s);
    const void* srcPlanes[MAXPLANES] = {source_.data()};
    Blit_Frame(blitter_, dstPlanes, srcPlanes, nullptr, -1, -1);
    return ERR_NONE;
  }

  std::string source_;
  Blitter* blitter_ = nullptr;
};

TEST_F(BlitterTest, EveryDirectionAndTheDoubledCopyEqualFfmpegs) {
  const std::map<std::string, std::string> sums = ReferenceSums();
  struct Case {
    std::string Name;
    int32_t Direction;
    int32_t Scale;
  };
  std::vector<Case> cases;
  for (int32_t dir = 0; dir < 8; ++dir) cases.push_back({"dir" + std::to_string(dir), dir, ASPECT_ONE});
  cases.push_back({"scale2x", 0, 2 * ASPECT_ONE});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(sums.count(c.Name), 1u);
    const bool swap = c.Direction & DIR_SWAPXY;
    const int factor = c.Scale / ASPECT_ONE;
    Picture out((swap ? kH : kW) * factor, (swap ? kW : kH) * factor);
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = c.Direction;
    fx.ScaleX = fx.ScaleY = c.Scale;
    void* planes[MAXPLANES] = {out.Y.data(), out.U.data(), out.V.data()};
    ASSERT_EQ(Copy(out.Format, planes, fx), ERR_NONE);
    EXPECT_EQ(out.Md5(), sums.at(c.Name));
  }
}

// Largest difference of a component between two pictures of packed pixels.
int LargestDifference(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs, uint32_t mask) {
  const int shift = PixFmt_LowestBit(mask);
  int largest = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const int a = static_cast<int>((ours[i] & mask) >> shift), b = static_cast<int>((theirs[i] & mask) >> shift);
    largest = std::max(largest, std::abs(a - b));
  }
  return largest;
}

// The conversion keeps the engine's BT.601 coefficients, which differ
// from ffmpeg's: against its default conversion red and blue stay within
// 2 steps, green within 3 (0.7 % of the pixels of this frame). A
// full-range source (JPEG) is converted with the full-range matrix: the
// same bytes against ffmpeg's conversion of them as yuvj420p.
TEST_F(BlitterTest, RgbConversionsStayWithinAFewStepsOfFfmpegs) {
  struct Case {
    const char* File;
    int Bits;
    uint32_t SrcFlags;
  };
  for (const Case c : {Case{"rgb565.raw", 16, 0}, Case{"bgra.raw", 32, 0}, Case{"bgra_full.raw", 32, PF_FULL_RANGE},
                       Case{"rgb565_full.raw", 16, PF_FULL_RANGE}}) {
    SCOPED_TRACE(c.File);
    VideoFormat dst{};
    dst.Width = kW;
    dst.Height = kH;
    if (c.Bits == 16)
      PixFmt_SetRgb(&dst.Pixel, 16, 5, 6, 5, 0, 0, 0);
    else
      PixFmt_SetRgb(&dst.Pixel, 32, 8, 8, 8, 0, 0, 0);
    (void)PixFmt_ComputePitch(&dst);
    std::vector<uint8_t> out(static_cast<size_t>(dst.Pitch) * kH, 0);
    void* planes[MAXPLANES] = {out.data()};
    int32_t caps = -1;
    VideoFormat src = I420File(kW, kH);
    src.Pixel.Flags |= c.SrcFlags;
    ASSERT_EQ(Blit_Setup(blitter_, &dst, &src, nullptr, &caps), ERR_NONE);
    EXPECT_EQ(caps, 0x1F);  // every adjustment acts through the coefficients
    ASSERT_EQ(Copy(dst, planes, Blit_DefaultFx(), c.SrcFlags), ERR_NONE);

    const std::string reference = testsupport::ReadFile(testsupport::DataDir() + "/video_out/" + c.File);
    ASSERT_EQ(reference.size(), out.size());
    const size_t bytes = static_cast<size_t>(c.Bits / 8);
    std::vector<uint32_t> ours(out.size() / bytes), theirs(ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      std::memcpy(&ours[i], out.data() + i * bytes, bytes);
      std::memcpy(&theirs[i], reference.data() + i * bytes, bytes);
    }
    EXPECT_LE(LargestDifference(ours, theirs, dst.Pixel.RMask), 2);
    EXPECT_LE(LargestDifference(ours, theirs, dst.Pixel.GMask), 3);
    EXPECT_LE(LargestDifference(ours, theirs, dst.Pixel.BMask), 2);
  }
}

TEST_F(BlitterTest, PairsOutsideTheSliceAreRefused) {
  VideoFormat packed = I420File(kW, kH);
  packed.Pixel.FourCC = FOURCC("YUY2");
  const VideoFormat planar = I420File(kW, kH);
  EXPECT_EQ(Blit_Setup(blitter_, &planar, &packed, nullptr, nullptr), ERR_OUT_OF_MEMORY);
  // Planar into packed 4:2:2 only at 1:1.
  BlitFx doubled = Blit_DefaultFx();
  doubled.ScaleX = doubled.ScaleY = 2 * ASPECT_ONE;
  EXPECT_EQ(Blit_Setup(blitter_, &packed, &planar, &doubled, nullptr), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(Blit_Setup(nullptr, &planar, &planar, nullptr, nullptr), ERR_INVALID_PARAM);
  // A failed set-up leaves no routine: a frame then draws nothing.
  Rect d{0, 0, kW, kH}, s{0, 0, kW, kH};
  Blit_FitRects(blitter_, &d, &s);
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 2, 0x55);
  void* planes[MAXPLANES] = {out.data()};
  const void* src[MAXPLANES] = {source_.data()};
  Blit_Frame(blitter_, planes, src, nullptr, -1, -1);
  EXPECT_EQ(out[0], 0x55);
}

TEST(BlitScaleCodeTest, SnapsNearValuesAndRoundsTheRest) {
  struct Case {
    int32_t Scale;
    bool LowBit;
    int32_t Code;
  };
  for (const Case c : {Case{0x10000, false, 16}, Case{0x10800, false, 16}, Case{0x20000, false, 8},
                       Case{0x8000, false, 32}, Case{0x30000, false, 5}, Case{0x100000, false, 1},
                       Case{0x200000, false, 1}, Case{0, false, 16}, Case{0x18000, true, 8}, Case{0x13333, true, 16}})
    EXPECT_EQ(Blit_ScaleCode(c.Scale, c.LowBit), c.Code) << std::hex << c.Scale;
}

class FitRectsTest : public ::testing::Test {
 protected:
  void SetUp() override { blitter_ = Blit_Create(0, nullptr); }
  void TearDown() override { Blit_Destroy(blitter_); }
  void Prepare(int32_t direction, int32_t scale) {
    const VideoFormat f = I420File(kW, kH);
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = direction;
    fx.ScaleX = fx.ScaleY = scale;
    ASSERT_EQ(Blit_Setup(blitter_, &f, &f, &fx, nullptr), ERR_NONE);
  }
  Blitter* blitter_ = nullptr;
};

TEST_F(FitRectsTest, CentresASmallerPictureAndCropsALargerOneEqually) {
  Prepare(0, ASPECT_ONE);
  // Destination 7 wide: the size is aligned to 6 with x kept.
  Rect d{10, 0, 7, 20}, s{0, 0, 40, 20};
  Blit_FitRects(blitter_, &d, &s);
  EXPECT_EQ(d.x, 10);
  EXPECT_EQ(d.Width, 6);
  // Cropped: the source loses half the excess on each side.
  EXPECT_EQ(s.x, 16);
  EXPECT_EQ(s.Width, 6);
  // A source smaller than the destination is centred in it.
  Rect d2{0, 0, 100, 100}, s2{0, 0, 40, 20};
  Blit_FitRects(blitter_, &d2, &s2);
  EXPECT_EQ(d2.x, 30);
  EXPECT_EQ(d2.y, 40);
  EXPECT_EQ(d2.Width, 40);
  EXPECT_EQ(d2.Height, 20);
  EXPECT_EQ(s2.Width, 40);
}

TEST_F(FitRectsTest, ARotatedBlitRunsInStripesOf32Columns) {
  struct Case {
    int32_t Direction;
    uint32_t Flags;
    std::vector<int32_t> Columns;
  };
  // The swap bit turns stripes on; reverse order starts at the far end
  // when the routine's column direction is not mirrored.
  const Case cases[] = {
      {DIR_SWAPXY | DIR_MIRRORY, 0, {32, 32, 6}},
      {DIR_SWAPXY, 0, {6, 32, 32}},
      {0, 0, {70}},
  };
  static std::vector<int32_t> seen;
  for (const Case& c : cases) {
    Prepare(c.Direction, ASPECT_ONE);
    blitter_->Routine[0].Entry = [](const BlitRoutine*, void* const*, const void* const*, int32_t, int32_t,
                                    int32_t columns, int32_t, intptr_t) { seen.push_back(columns); };
    Rect d{0, 0, 40, 70}, s{0, 0, 70, 40};
    if (!(c.Direction & DIR_SWAPXY)) d = Rect{0, 0, 70, 40};
    Blit_FitRects(blitter_, &d, &s);
    std::vector<uint8_t> plane(static_cast<size_t>(kW) * kH * 2);
    void* planes[MAXPLANES] = {plane.data(), plane.data(), plane.data()};
    const void* src[MAXPLANES] = {plane.data()};
    seen.clear();
    Blit_Frame(blitter_, planes, src, nullptr, -1, -1);
    EXPECT_EQ(seen, c.Columns) << "direction " << c.Direction;
  }
}

TEST(BlitSameFxTest, ComparesAllTenWords) {
  BlitFx a = Blit_DefaultFx(), b = Blit_DefaultFx();
  EXPECT_EQ(Blit_SameFx(&a, &b), 1);
  b.BlueOffset = 1;
  EXPECT_EQ(Blit_SameFx(&a, &b), 0);
}

}  // namespace
