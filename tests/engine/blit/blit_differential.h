// Differential runs of generated blit routines on this processor: a
// routine is set up, a random rectangle fitted, and the generated code and
// its portable entry run in turn into the same destination, whose bytes
// (around the rectangle too) must come out the same. Source planes end at
// an unreadable page, so an over-read faults.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "engine/blit/blitter.h"
#include "engine/graph/pixel_format.h"
#include "tests/support/guarded_bytes.h"

namespace blitdiff {

// A planar YUV layout: chroma shifts, pitch shift of the chroma rows, and
// whether the three planes share one buffer.
struct Layout {
  const char* name;
  uint32_t flags;
  FourCC fourcc;
  int cx, cy, pitchShift;
  bool oneBuffer;
};
inline constexpr Layout kLayouts[] = {
    {"4:2:0", PF_YUV420, 0, 1, 1, 1, false},       {"4:2:2", PF_YUV422, 0, 1, 0, 1, false},
    {"4:4:4", PF_YUV444, 0, 0, 0, 0, false},       {"4:1:0", PF_YUV410, 0, 2, 2, 2, false},
    {"I420", PF_FOURCC, FOURCC("I420"), 1, 1, 1, true}, {"YV12", PF_FOURCC, FOURCC("YV12"), 1, 1, 1, true},
};

// RGB destinations by masks of every depth the YUV routines write.
struct RgbLayout {
  int bits;
  uint32_t r, g, b;
};
inline constexpr RgbLayout kRgbLayouts[] = {{8, 0xE0, 0x1C, 0x03},           {16, 0xF800, 0x07E0, 0x001F},
                                            {16, 0x7C00, 0x03E0, 0x001F},    {24, 0xFF0000, 0x00FF00, 0x0000FF},
                                            {32, 0xFF0000, 0x00FF00, 0x0000FF}, {32, 0x0000FF, 0x00FF00, 0xFF0000}};

// Scale codes (code / 16 source pixels per destination pixel) and the
// scale of one.
inline constexpr int kScaleCodes[] = {8, 11, 12, 16, 20, 24, 32, 40, 64};
inline int32_t ScaleOf(int code) { return ASPECT_ONE * 16 / code; }

// A random case of the general YUV to RGB walk: a layout, a destination
// and scale codes; the half-size case is 4:2:0 into 16 bits at 32 x 32.
// 4:2:0 into 16 or 32 bits at 1:1 (and doubled into 16) is the block
// routine's, so another code is taken there.
struct GeneralCase {
  const Layout* layout;
  const RgbLayout* rgb;
  int codeX, codeY;
};
inline GeneralCase RandomGeneralCase(std::mt19937& random, bool halfSize) {
  GeneralCase c{};
  c.layout = halfSize ? &kLayouts[random() % 2 ? 0 : 4] : &kLayouts[random() % 6];
  c.rgb = halfSize ? &kRgbLayouts[1 + random() % 2] : &kRgbLayouts[random() % 6];
  c.codeX = halfSize ? 32 : kScaleCodes[random() % 9];
  c.codeY = halfSize ? 32 : kScaleCodes[random() % 9];
  if (!halfSize && c.layout->cx == 1 && c.layout->cy == 1 && (c.codeX == 16 || c.codeX == 8) &&
      (c.codeY == 16 || c.codeY == 8))
    c.codeX = 20;
  return c;
}

// A picture in guarded buffers, one per plane (or one for all).
struct Picture {
  VideoFormat Format{};
  std::vector<std::unique_ptr<GuardedBytes>> Buffers;
  void* Planes[MAXPLANES] = {};

  // A buffer for the next plane, filled with random bytes when random is
  // given.
  void Add(size_t size, std::mt19937* random) {
    Buffers.push_back(std::make_unique<GuardedBytes>(size));
    GuardedBytes& b = *Buffers.back();
    if (random)
      for (size_t i = 0; i < size; ++i) b.data()[i] = static_cast<uint8_t>((*random)());
    Planes[Buffers.size() - 1] = b.data();
  }
  // Planar YUV of the layout.
  void Yuv(const Layout& l, int width, int height, std::mt19937* random) {
    Format.Width = width, Format.Height = height, Format.Pitch = width;
    Format.Pixel.Flags = l.flags;
    Format.Pixel.FourCC = l.fourcc;
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(width >> l.pitchShift) * (height >> l.cy);
    if (l.oneBuffer) {
      Add(luma + 2 * chroma, random);
    } else {
      for (size_t size : {luma, chroma, chroma}) Add(size, random);
    }
  }
  // One packed plane: RGB of the masks or, with flags PF_PALETTE, indices
  // of bits (the masks 0). Its pitch is the format's own.
  void Packed(uint32_t flags, int bits, uint32_t r, uint32_t g, uint32_t b, int width, int height,
              std::mt19937* random) {
    Format.Width = width, Format.Height = height;
    Format.Pixel.Flags = flags;
    Format.Pixel.BitCount = bits;
    Format.Pixel.RMask = r, Format.Pixel.GMask = g, Format.Pixel.BMask = b;
    (void)PixFmt_ComputePitch(&Format);
    Add(static_cast<size_t>(Format.Pitch) * height, random);
  }
  // Every byte of every buffer, in order.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> all;
    for (const auto& b : Buffers) all.insert(all.end(), b->data(), b->data() + b->size());
    return all;
  }
  void Fill(uint8_t value) {
    for (const auto& b : Buffers) std::fill_n(b->data(), b->size(), value);
  }
};

// The first picture of a one-buffer layout's changed-block test: the
// source with some samples moved by the lowest bit (no change) and some by
// more.
inline void MakePrevious(const Picture& src, Picture& prev, std::mt19937& random) {
  std::vector<uint8_t> bytes = src.Bytes();
  for (uint8_t& b : bytes) {
    const uint32_t k = random() % 16;
    if (k == 0) b ^= 0x40;
    else if (k < 4) b ^= 0x01;
  }
  std::copy(bytes.begin(), bytes.end(), prev.Buffers[0]->data());
}

namespace detail {

inline void RunBothEntries(Blitter* b, const BlitFx& fx, Picture& dst, const Picture& src, const Picture* prev,
                           std::mt19937& random, BlitRoutineFn twin, bool generated, const BlitRoutine** ran) {
  ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
  BlitRoutine& r = b->Routine[prev ? 1 : 0];
  if (twin) {
    ASSERT_EQ(Blit_PortableEntry(&r), twin);
  }
  if (generated) {
    ASSERT_GT(r.Code.Used, 0);
    ASSERT_EQ(reinterpret_cast<const void*>(r.Entry), static_cast<const void*>(r.Code.Block));
  }
  const int dx = static_cast<int>(random() % 8), dy = static_cast<int>(random() % 8);
  Rect d{dx, dy, dst.Format.Width - dx - static_cast<int>(random() % 8),
         dst.Format.Height - dy - static_cast<int>(random() % 8)};
  Rect s{0, 0, src.Format.Width, src.Format.Height};
  Blit_FitRects(b, &d, &s);
  const BlitRoutineFn entries[2] = {r.Entry, Blit_PortableEntry(&r)};
  ASSERT_NE(entries[1], nullptr);
  const void* srcPlanes[MAXPLANES] = {src.Planes[0], src.Planes[1], src.Planes[2]};
  const void* prevPlanes[MAXPLANES] = {};
  if (prev) std::copy(prev->Planes, prev->Planes + 3, prevPlanes);
  std::vector<uint8_t> outputs[2];
  for (int variant = 0; variant < 2; ++variant) {
    dst.Fill(0x5A);
    r.Entry = entries[variant];
    Blit_Frame(b, dst.Planes, srcPlanes, prev ? prevPlanes : nullptr, -1, -1);
    outputs[variant] = dst.Bytes();
  }
  r.Entry = entries[0];
  size_t first = 0;
  while (first < outputs[0].size() && outputs[0][first] == outputs[1][first]) ++first;
  EXPECT_TRUE(outputs[0] == outputs[1]) << "first difference at byte " << first << " of " << outputs[0].size()
                                        << " rect " << d.x << "," << d.y << " " << d.Width << "x" << d.Height;
  *ran = &r;
}

}  // namespace detail

// Sets b up from src into dst with fx; routine 1 against prev when prev is
// given, else routine 0. The routine must be generated (its entry its code)
// and, when twin is given, have twin as its portable entry. Then fits a
// rectangle whose edges lie up to 7 pixels inside dst and runs the
// generated and the portable entry into dst: every byte must agree.
// Answers the routine run, or null when it could not be (the failure is
// reported).
inline const BlitRoutine* RunBothEntries(Blitter* b, const BlitFx& fx, Picture& dst, const Picture& src,
                                         const Picture* prev, std::mt19937& random, BlitRoutineFn twin = nullptr) {
  const BlitRoutine* ran = nullptr;
  detail::RunBothEntries(b, fx, dst, src, prev, random, twin, true, &ran);
  return ran;
}

// The same for the entry Blit_Setup chose on this processor, whatever it
// is (a processor's own form of the twin, or the twin itself), against the
// portable entry.
inline const BlitRoutine* RunChosenAndPortable(Blitter* b, const BlitFx& fx, Picture& dst, const Picture& src,
                                               std::mt19937& random, BlitRoutineFn twin) {
  const BlitRoutine* ran = nullptr;
  detail::RunBothEntries(b, fx, dst, src, nullptr, random, twin, false, &ran);
  return ran;
}

}  // namespace blitdiff
