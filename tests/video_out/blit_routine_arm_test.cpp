// Generated blit routines run on this processor against the portable entry
// of the same routine: random planar formats, directions, picture and
// rectangle sizes; each source plane ends at an unreadable page (an
// over-read faults) and the whole destination, around the rectangle too,
// must come out the same.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/pixel_format.h"
#include "tests/support/arm_only.h"
#include "tests/video_out/guarded_bytes.h"
#include "video_out/blitter.h"

namespace {

struct Layout {
  const char* name;
  uint32_t flags;
  FourCC fourcc;
  int cx, cy, pitchShift;
  bool oneBuffer;
};
constexpr Layout kLayouts[] = {
    {"4:2:0", PF_YUV420, 0, 1, 1, 1, false},       {"4:2:2", PF_YUV422, 0, 1, 0, 1, false},
    {"4:4:4", PF_YUV444, 0, 0, 0, 0, false},       {"4:1:0", PF_YUV410, 0, 2, 2, 2, false},
    {"I420", PF_FOURCC, FOURCC("I420"), 1, 1, 1, true}, {"YV12", PF_FOURCC, FOURCC("YV12"), 1, 1, 1, true},
};

// A picture's planes: separate guarded planes, or one guarded buffer.
struct Picture {
  VideoFormat Format{};
  std::vector<GuardedBytes*> Buffers;
  void* Planes[MAXPLANES] = {};
  Picture(const Layout& l, int width, int height, std::mt19937& random) {
    Format.Width = width, Format.Height = height, Format.Pitch = width;
    Format.Pixel.Flags = l.flags;
    Format.Pixel.FourCC = l.fourcc;
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(width >> l.pitchShift) * (height >> l.cy);
    if (l.oneBuffer) {
      Buffers.push_back(new GuardedBytes(luma + 2 * chroma));
    } else {
      for (size_t size : {luma, chroma, chroma}) Buffers.push_back(new GuardedBytes(size));
    }
    for (size_t i = 0; i < Buffers.size(); ++i) {
      Planes[i] = Buffers[i]->data();
      const size_t size = l.oneBuffer ? luma + 2 * chroma : (i == 0 ? luma : chroma);
      for (size_t b = 0; b < size; ++b) Buffers[i]->data()[b] = static_cast<uint8_t>(random());
    }
    Sizes = {l.oneBuffer ? luma + 2 * chroma : luma, chroma, chroma};
  }
  ~Picture() {
    for (GuardedBytes* b : Buffers) delete b;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> all;
    for (size_t i = 0; i < Buffers.size(); ++i) all.insert(all.end(), Buffers[i]->data(), Buffers[i]->data() + Sizes[i]);
    return all;
  }
  void Fill(uint8_t value) {
    for (size_t i = 0; i < Buffers.size(); ++i) std::fill_n(Buffers[i]->data(), Sizes[i], value);
  }
  std::vector<size_t> Sizes;
};

TEST(BlitRoutineArmTest, GeneratedRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  std::mt19937 random(77);
  int generated = 0;
  for (int run = 0; run < 300; ++run) {
    const Layout& srcLayout = kLayouts[random() % 6];
    // The destination has the same subsampling.
    const Layout* dstLayout = &srcLayout;
    for (int tries = 0; tries < 8; ++tries) {
      const Layout& l = kLayouts[random() % 6];
      if (l.cx == srcLayout.cx && l.cy == srcLayout.cy) dstLayout = &l;
    }
    const int unit = 1 << (srcLayout.cx > srcLayout.cy ? srcLayout.cx : srcLayout.cy);
    auto dimension = [&](int most) { return unit * (2 + static_cast<int>(random() % (most / unit))); };
    Picture src(srcLayout, dimension(48), dimension(40), random);
    Picture dst(*dstLayout, dimension(56), dimension(48), random);
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    if (srcLayout.cx != srcLayout.cy) fx.Direction &= ~DIR_SWAPXY;
    fx.Flags = random() % 2 ? 0x80u : 0u;  // the reverse stripe order
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcLayout.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << dstLayout->name << " " << dst.Format.Width
                                    << "x" << dst.Format.Height << " direction " << fx.Direction);
    Blitter* b = Blit_Create(0, nullptr);
    ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
    BlitRoutine& r = b->Routine[0];
    ASSERT_GT(r.Code.Used, 0);
    ASSERT_EQ(reinterpret_cast<const void*>(r.Entry), static_cast<const void*>(r.Code.Block));
    ++generated;
    const int dx = static_cast<int>(random() % 8), dy = static_cast<int>(random() % 8);
    Rect d{dx, dy, dst.Format.Width - dx - static_cast<int>(random() % 8),
           dst.Format.Height - dy - static_cast<int>(random() % 8)};
    Rect s{0, 0, src.Format.Width, src.Format.Height};
    Blit_FitRects(b, &d, &s);
    std::vector<uint8_t> outputs[2];
    const BlitRoutineFn entries[2] = {r.Entry, Blit_PortableEntry(&r)};
    ASSERT_NE(entries[1], nullptr);
    for (int variant = 0; variant < 2; ++variant) {
      dst.Fill(0x5A);
      r.Entry = entries[variant];
      const void* srcPlanes[MAXPLANES] = {src.Planes[0], src.Planes[1], src.Planes[2]};
      Blit_Frame(b, dst.Planes, srcPlanes, nullptr, -1, -1);
      outputs[variant] = dst.Bytes();
    }
    size_t first = 0;
    while (first < outputs[0].size() && outputs[0][first] == outputs[1][first]) ++first;
    EXPECT_TRUE(outputs[0] == outputs[1]) << "first difference at byte " << first << " of " << outputs[0].size()
                                          << " rect " << d.x << "," << d.y << " " << d.Width << "x" << d.Height;
    r.Entry = entries[0];
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 300);
}

}  // namespace
