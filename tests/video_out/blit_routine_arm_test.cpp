// Generated blit routines run on this processor against the portable entry
// of the same routine: random formats, directions, scales, effects, picture
// and rectangle sizes; each source plane ends at an unreadable page (an
// over-read faults) and the whole destination, around the rectangle too,
// must come out the same.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/pixel_format.h"
#include "tests/support/arm_only.h"
#include "tests/video_out/guarded_bytes.h"
#include "framework/cpu.h"
#include "video_out/blitter.h"

namespace {

// Describes a planar YUV format: cx and cy are the shifts from luma to chroma size, pitchShift the
// one from luma to chroma pitch. With oneBuffer the three planes follow each other in a single
// allocation.
struct Layout {
  const char* name;
  uint32_t flags;
  FourCC fourcc;
  int cx, cy, pitchShift;
  bool oneBuffer;
};
// The tests pick entries by position (0 is 4:2:0, 1 and 2 are 4:2:2 and 4:4:4, 3 is 4:1:0, 4 and 5
// are the single buffer layouts), so the order must stay, and a new entry needs the "% 6" draws
// changed.
constexpr Layout kLayouts[] = {
    {"4:2:0", PF_YUV420, 0, 1, 1, 1, false},       {"4:2:2", PF_YUV422, 0, 1, 0, 1, false},
    {"4:4:4", PF_YUV444, 0, 0, 0, 0, false},       {"4:1:0", PF_YUV410, 0, 2, 2, 2, false},
    {"I420", PF_FOURCC, FOURCC("I420"), 1, 1, 1, true}, {"YV12", PF_FOURCC, FOURCC("YV12"), 1, 1, 1, true},
};

// A picture's planes: separate guarded planes, or one guarded buffer.
struct Picture {
  VideoFormat Format{};
  // Owned by the picture and freed in the destructor. They are held by pointer, so the addresses
  // stored in Planes stay valid while the vector grows.
  std::vector<GuardedBytes*> Buffers;
  // A single buffer layout sets only the first entry; the others stay null and the blitter has to
  // find the chroma from the format.
  void* Planes[MAXPLANES] = {};
  Picture(const Layout& l, int width, int height, std::mt19937& random) {
    Format.Width = width, Format.Height = height, Format.Pitch = width;
    Format.Pixel.Flags = l.flags;
    Format.Pixel.FourCC = l.fourcc;
    const size_t luma = static_cast<size_t>(width) * height;
    // The luma pitch equals the width here, so no padding hides an over-read. A 48x40 picture in
    // 4:1:0 has chroma planes of 12 x 10 = 120 bytes.
    const size_t chroma = static_cast<size_t>(width >> l.pitchShift) * (height >> l.cy);
    if (l.oneBuffer) {
      Buffers.push_back(new GuardedBytes(luma + 2 * chroma));
    } else {
      // Each plane gets its own guard, so reading past the end of one faults instead of running
      // into the next.
      for (size_t size : {luma, chroma, chroma}) Buffers.push_back(new GuardedBytes(size));
    }
    for (size_t i = 0; i < Buffers.size(); ++i) {
      Planes[i] = Buffers[i]->data();
      const size_t size = l.oneBuffer ? luma + 2 * chroma : (i == 0 ? luma : chroma);
      for (size_t b = 0; b < size; ++b) Buffers[i]->data()[b] = static_cast<uint8_t>(random());
    }
    // Always three entries, but the loops go by Buffers, so a single buffer layout uses only the
    // first, which covers all its planes.
    Sizes = {l.oneBuffer ? luma + 2 * chroma : luma, chroma, chroma};
  }
  ~Picture() {
    for (GuardedBytes* b : Buffers) delete b;
  }
  // Joins the planes in order. The byte offset in a failure message counts through this joined
  // sequence, so an offset beyond the luma size lies in chroma.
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

// Both variants' destination bytes are the same; otherwise the first
// difference is reported with the fitted rectangle.
void ExpectSameBytes(const std::vector<uint8_t> (&outputs)[2], const Rect& d) {
  // Runs to the size of the output when nothing differs; the message is printed only on failure,
  // when it names a real position.
  size_t first = 0;
  while (first < outputs[0].size() && outputs[0][first] == outputs[1][first]) ++first;
  EXPECT_TRUE(outputs[0] == outputs[1]) << "first difference at byte " << first << " of " << outputs[0].size()
                                        << " rect " << d.x << "," << d.y << " " << d.Width << "x" << d.Height;
}

TEST(BlitRoutineArmTest, GeneratedRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  // A fixed seed repeats the same runs each time, so the run number in a failure message is enough
  // to find the case again.
  std::mt19937 random(77);
  int generated = 0;
  for (int run = 0; run < 300; ++run) {
    const Layout& srcLayout = kLayouts[random() % 6];
    // The destination has the same subsampling.
    const Layout* dstLayout = &srcLayout;
    // Looks for a different layout of equal subsampling, the last match winning. 4:2:0, I420 and
    // YV12 can pair with each other; the other three match only themselves, and a search without a
    // match leaves the source's own layout.
    for (int tries = 0; tries < 8; ++tries) {
      const Layout& l = kLayouts[random() % 6];
      if (l.cx == srcLayout.cx && l.cy == srcLayout.cy) dstLayout = &l;
    }
    // The larger chroma shift decides the step for sizes, so chroma sizes come out whole even with
    // the axes exchanged: 4 for 4:1:0, 2 for 4:2:0 and 4:2:2, 1 for 4:4:4.
    const int unit = 1 << (srcLayout.cx > srcLayout.cy ? srcLayout.cx : srcLayout.cy);
    // Starts at two units and may end slightly above the argument: for 48 and a unit of 2 the
    // result is an even number from 4 to 50.
    auto dimension = [&](int most) { return unit * (2 + static_cast<int>(random() % (most / unit))); };
    Picture src(srcLayout, dimension(48), dimension(40), random);
    Picture dst(*dstLayout, dimension(56), dimension(48), random);
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    // Exchanging the axes would exchange the two chroma shifts as well. For 4:2:2 that gives
    // chroma halved vertically, which the destination layout does not have.
    if (srcLayout.cx != srcLayout.cy) fx.Direction &= ~DIR_SWAPXY;
    fx.Flags = random() % 2 ? 0x80u : 0u;  // the reverse stripe order
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcLayout.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << dstLayout->name << " " << dst.Format.Width
                                    << "x" << dst.Format.Height << " direction " << fx.Direction);
    Blitter* b = Blit_Create(0, nullptr);
    ASSERT_EQ(Blit_Setup(b, &dst.Format, &src.Format, &fx, nullptr), ERR_NONE);
    BlitRoutine& r = b->Routine[0];
    // Together with the next check this proves that generated code is installed. Without them a
    // blitter that fell back to the portable entry would be compared with itself and pass.
    ASSERT_GT(r.Code.Used, 0);
    ASSERT_EQ(reinterpret_cast<const void*>(r.Entry), static_cast<const void*>(r.Code.Block));
    ++generated;
    // The rectangle starts 0 to 7 pixels inside the destination and ends 0 to 7 short of the far
    // edges, which gives unaligned starts and a border where stray writes show.
    const int dx = static_cast<int>(random() % 8), dy = static_cast<int>(random() % 8);
    Rect d{dx, dy, dst.Format.Width - dx - static_cast<int>(random() % 8),
           dst.Format.Height - dy - static_cast<int>(random() % 8)};
    Rect s{0, 0, src.Format.Width, src.Format.Height};
    // Adjusts both rectangles to what the blitter can do, so it has to follow the setup and come
    // before the blit. The failure message prints the adjusted destination.
    Blit_FitRects(b, &d, &s);
    std::vector<uint8_t> outputs[2];
    // Taken before the loop, as the loop overwrites the entry: index 0 is the generated routine,
    // index 1 the portable one.
    const BlitRoutineFn entries[2] = {r.Entry, Blit_PortableEntry(&r)};
    ASSERT_NE(entries[1], nullptr);
    for (int variant = 0; variant < 2; ++variant) {
      // Both variants start from the same fill, so a byte written outside the rectangle by just
      // one of them shows up as a difference.
      dst.Fill(0x5A);
      // Only the entry changes between the variants. Setup, tables and rectangles are shared, so a
      // difference can come only from the routine itself.
      r.Entry = entries[variant];
      const void* srcPlanes[MAXPLANES] = {src.Planes[0], src.Planes[1], src.Planes[2]};
      Blit_Frame(b, dst.Planes, srcPlanes, nullptr, -1, -1);
      outputs[variant] = dst.Bytes();
    }
    ExpectSameBytes(outputs, d);
    // Puts the generated entry back, so the blitter is destroyed in the state its setup left it
    // in.
    r.Entry = entries[0];
    Blit_Destroy(b);
    // The comparison does not stop the test by itself. Leaving at the first bad run keeps the
    // output short and the failing parameters easy to find.
    if (HasFailure()) break;
  }
  // Each run has to reach the comparison with generated code; a loop left early normally fails
  // here too.
  EXPECT_EQ(generated, 300);
}

// The 4:2:0 to RGB block routine, in both arithmetic forms (plain ARMv4
// and, where the processor has it, ARMv5TE), with dithering, adjustments
// and routine 1 against a previous frame that differs in places.
TEST(BlitRoutineArmTest, YuvToRgbRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  CpuInfo cpu{};
  // The real capabilities decide which arithmetic form can be generated, and at the end whether
  // the signed form is expected at all.
  Cpu_Detect(&cpu);
  struct Rgb {
    const char* name;
    int bits;
    uint32_t r, g, b;
  };
  constexpr Rgb kRgb[] = {{"5:6:5", 16, 0xF800, 0x07E0, 0x001F}, {"5:5:5", 16, 0x7C00, 0x03E0, 0x001F},
                          {"4:4:4 in 16", 16, 0x0F00, 0x00F0, 0x000F}, {"8:8:8", 32, 0xFF0000, 0x00FF00, 0x0000FF},
                          {"BGR 8:8:8", 32, 0x0000FF, 0x00FF00, 0xFF0000}};
  // Planar 4:2:0 layouts: 4:2:0 in planes of its own, I420 and YV12 in one
  // buffer, as routine 1 needs for its previous frame.
  std::mt19937 random(1234);
  // Besides the total, these count how often the random choices reached a given form, so the test
  // cannot pass without having tried it.
  int generated = 0, signedForm = 0, dithered = 0, changed = 0;
  for (int run = 0; run < 300; ++run) {
    // About a third of the runs compare against a previous frame, and use routine 1 instead of
    // routine 0.
    const bool changedBlocks = random() % 3 == 0;
    // With a previous frame only I420 and YV12 are drawn. Otherwise half the runs use separate
    // 4:2:0 planes and the other half one of the two single buffer layouts.
    const Layout& srcLayout = changedBlocks ? kLayouts[4 + random() % 2] : kLayouts[random() % 2 ? 0 : 4 + random() % 2];
    const Rgb& rgb = kRgb[random() % 5];
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    if (random() % 2) fx.Flags |= BLITFX_DITHER;
    if (random() % 2) fx.Flags |= 0x80u;  // the reverse stripe order
    // Set in just those runs that go on to use routine 1 and pass a previous frame to the blit.
    if (changedBlocks) fx.Flags |= BLITFX_SLOW_VIDEO;
    if (random() % 2) {
      // Brightness, contrast and saturation range from -64 to 64 and the red offset from -32 to
      // 32, so both signs and zero can occur.
      fx.Brightness = static_cast<int32_t>(random() % 129) - 64;
      fx.Contrast = static_cast<int32_t>(random() % 129) - 64;
      fx.Saturation = static_cast<int32_t>(random() % 129) - 64;
      fx.RedOffset = static_cast<int32_t>(random() % 65) - 32;
    }
    // Doubling is drawn separately for each axis and only for 16-bit destinations; 32-bit ones
    // stay at 1:1.
    const bool doubleX = rgb.bits == 16 && random() % 3 == 0, doubleY = rgb.bits == 16 && random() % 3 == 0;
    fx.ScaleX = doubleX ? 2 * ASPECT_ONE : ASPECT_ONE;
    fx.ScaleY = doubleY ? 2 * ASPECT_ONE : ASPECT_ONE;
    // Half the runs hide the processor's capabilities, so the plain form is tested on newer
    // processors as well.
    const uint32_t caps = random() % 2 ? cpu.Caps : 0;
    // Sizes are multiples of 4, from 8x8 up to 52x44.
    Picture src(srcLayout, 4 * (2 + static_cast<int>(random() % 12)), 4 * (2 + static_cast<int>(random() % 10)),
                random);
    // Random at first. Where the layout has a single buffer it is replaced below by a slightly
    // altered copy of the source, since two unrelated pictures would differ almost everywhere.
    Picture prev(srcLayout, src.Format.Width, src.Format.Height, random);
    if (srcLayout.oneBuffer) {
      // The previous frame: the source with some samples moved by one or
      // two lowest bits (no change) and some by more.
      std::vector<uint8_t> bytes = src.Bytes();
      for (uint8_t& b : bytes) {
        // Of 16 values, one flips bit 6, a step of 64; three flip the lowest bit, a step of 1;
        // twelve leave the sample alone. Blocks thus fall on both sides of the routine's decision.
        const uint32_t k = random() % 16;
        if (k == 0) b ^= 0x40;
        else if (k < 4) b ^= 0x01;
      }
      std::copy(bytes.begin(), bytes.end(), prev.Buffers[0]->data());
    }
    const bool swap = fx.Direction & DIR_SWAPXY;
    // Room for a doubled picture plus a margin of 8, with the axes exchanged where the direction
    // asks for it: a 20x12 source turned on its side gets a destination of 32x48.
    const int wide = (swap ? src.Format.Height : src.Format.Width) * 2 + 8;
    const int high = (swap ? src.Format.Width : src.Format.Height) * 2 + 8;
    std::vector<uint8_t> dstBytes[2];
    VideoFormat dst{};
    dst.Width = wide, dst.Height = high;
    dst.Pixel.Flags = PF_RGB;
    dst.Pixel.BitCount = rgb.bits;
    dst.Pixel.RMask = rgb.r, dst.Pixel.GMask = rgb.g, dst.Pixel.BMask = rgb.b;
    (void)PixFmt_ComputePitch(&dst);
    // The destination is guarded as well, so a write past its last row faults at once instead of
    // damaging other memory.
    GuardedBytes out(static_cast<size_t>(dst.Pitch) * high);
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcLayout.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << rgb.name << " direction " << fx.Direction
                                    << " flags 0x" << std::hex << fx.Flags << std::dec << " caps " << caps
                                    << " doubled " << doubleX << doubleY);
    Blitter* b = Blit_Create(caps, nullptr);
    ASSERT_EQ(Blit_Setup(b, &dst, &src.Format, &fx, nullptr), ERR_NONE);
    // Runs without a previous frame are handled by routine 0, the others by routine 1, so the
    // checks and the exchange of entries must address the one that will run.
    BlitRoutine& r = b->Routine[changedBlocks ? 1 : 0];
    ASSERT_GT(r.Code.Used, 0);
    ASSERT_EQ(reinterpret_cast<const void*>(r.Entry), static_cast<const void*>(r.Code.Block));
    ++generated;
    signedForm += r.SignedCoefficients;
    // Counts only dithered runs in the plain form; a dithered run with signed coefficients does
    // not satisfy the check at the end.
    dithered += (fx.Flags & BLITFX_DITHER) && !r.SignedCoefficients;
    changed += r.Index == 1;
    const int dx = static_cast<int>(random() % 8), dy = static_cast<int>(random() % 8);
    Rect d{dx, dy, wide - dx - static_cast<int>(random() % 8), high - dy - static_cast<int>(random() % 8)};
    Rect s{0, 0, src.Format.Width, src.Format.Height};
    Blit_FitRects(b, &d, &s);
    const BlitRoutineFn entries[2] = {r.Entry, Blit_PortableEntry(&r)};
    ASSERT_NE(entries[1], nullptr);
    for (int variant = 0; variant < 2; ++variant) {
      std::fill_n(out.data(), out.size(), 0x5A);
      r.Entry = entries[variant];
      void* dstPlanes[MAXPLANES] = {out.data()};
      const void* srcPlanes[MAXPLANES] = {src.Planes[0], src.Planes[1], src.Planes[2]};
      const void* prevPlanes[MAXPLANES] = {prev.Planes[0], prev.Planes[1], prev.Planes[2]};
      // The previous frame is passed only where routine 1 is under test; null otherwise.
      Blit_Frame(b, dstPlanes, srcPlanes, changedBlocks ? prevPlanes : nullptr, -1, -1);
      dstBytes[variant].assign(out.data(), out.data() + out.size());
    }
    ExpectSameBytes(dstBytes, d);
    r.Entry = entries[0];
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 300);
  EXPECT_GT(dithered, 0);
  EXPECT_GT(changed, 0);
  // The signed form depends on this capability, so a processor without it is not asked to have
  // produced any.
  if (cpu.Caps & CPU_ARMV5TE) {
    EXPECT_GT(signedForm, 0);
  }
}

// RGB sources into RGB at 1:1: every pair of a few layouts, directions.
TEST(BlitRoutineArmTest, RgbToRgbRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  struct Rgb {
    int bits;
    uint32_t r, g, b;
  };
  // The masks give the layouts: the 8-bit source has 3 bits of red, 3 of green and 2 of blue, and
  // the two 32-bit sources differ in the order of red and blue.
  constexpr Rgb kSources[] = {{8, 0xE0, 0x1C, 0x03},           {16, 0xF800, 0x07E0, 0x001F},
                              {16, 0x7C00, 0x03E0, 0x001F},    {24, 0xFF0000, 0x00FF00, 0x0000FF},
                              {32, 0xFF0000, 0x00FF00, 0x0000FF}, {32, 0x000000FF, 0x0000FF00, 0x00FF0000}};
  constexpr Rgb kDestinations[] = {{16, 0xF800, 0x07E0, 0x001F}, {16, 0x7C00, 0x03E0, 0x001F},
                                   {24, 0xFF0000, 0x00FF00, 0x0000FF}, {32, 0xFF0000, 0x00FF00, 0x0000FF}};
  std::mt19937 random(99);
  int generated = 0;
  for (int run = 0; run < 200; ++run) {
    const Rgb& in = kSources[random() % 6];
    const Rgb& out = kDestinations[random() % 4];
    // Builds a complete RGB format from a table entry. The pitch is computed last, since it
    // depends on the width and the bit count.
    auto format = [](const Rgb& f, int w, int h) {
      VideoFormat v{};
      v.Width = w, v.Height = h;
      v.Pixel.Flags = PF_RGB;
      v.Pixel.BitCount = f.bits;
      v.Pixel.RMask = f.r, v.Pixel.GMask = f.g, v.Pixel.BMask = f.b;
      (void)PixFmt_ComputePitch(&v);
      return v;
    };
    const VideoFormat srcFormat = format(in, 4 + static_cast<int>(random() % 40), 4 + static_cast<int>(random() % 30));
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    const bool swap = fx.Direction & DIR_SWAPXY;
    // Eight pixels larger each way than the source as it will lie after turning. The scales stay
    // at their defaults, so the blit is 1:1 and leaves a border to check.
    const VideoFormat dstFormat = format(out, (swap ? srcFormat.Height : srcFormat.Width) + 8,
                                         (swap ? srcFormat.Width : srcFormat.Height) + 8);
    // Sized by the pitch, so any padding at the end of a row is inside the buffer and the
    // unreadable page starts right after the last row.
    GuardedBytes src(static_cast<size_t>(srcFormat.Pitch) * srcFormat.Height);
    for (size_t i = 0; i < src.size(); ++i) src.data()[i] = static_cast<uint8_t>(random());
    GuardedBytes dst(static_cast<size_t>(dstFormat.Pitch) * dstFormat.Height);
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << in.bits << " bits -> " << out.bits << " bits, "
                                    << srcFormat.Width << "x" << srcFormat.Height << " direction " << fx.Direction);
    Blitter* b = Blit_Create(0, nullptr);
    ASSERT_EQ(Blit_Setup(b, &dstFormat, &srcFormat, &fx, nullptr), ERR_NONE);
    BlitRoutine& r = b->Routine[0];
    ASSERT_GT(r.Code.Used, 0);
    ASSERT_EQ(reinterpret_cast<const void*>(r.Entry), static_cast<const void*>(r.Code.Block));
    ++generated;
    const int dx = static_cast<int>(random() % 8), dy = static_cast<int>(random() % 8);
    Rect d{dx, dy, dstFormat.Width - dx - static_cast<int>(random() % 8),
           dstFormat.Height - dy - static_cast<int>(random() % 8)};
    Rect s{0, 0, srcFormat.Width, srcFormat.Height};
    Blit_FitRects(b, &d, &s);
    const BlitRoutineFn entries[2] = {r.Entry, Blit_PortableEntry(&r)};
    std::vector<uint8_t> outputs[2];
    for (int variant = 0; variant < 2; ++variant) {
      std::fill_n(dst.data(), dst.size(), 0x5A);
      // The same blitter and rectangles serve both variants; only the code that moves the pixels
      // changes.
      r.Entry = entries[variant];
      void* dstPlanes[MAXPLANES] = {dst.data()};
      const void* srcPlanes[MAXPLANES] = {src.data()};
      Blit_Frame(b, dstPlanes, srcPlanes, nullptr, -1, -1);
      outputs[variant].assign(dst.data(), dst.data() + dst.size());
    }
    ExpectSameBytes(outputs, d);
    r.Entry = entries[0];
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 200);
}

// The lookup form of the 4:2:0 block routine: field layouts, directions,
// doubling, dithering (turned tables), adjustments and routine 1.
TEST(BlitRoutineArmTest, LookupRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  struct Rgb {
    int bits;
    uint32_t r, g, b;
  };
  // The fourth entry is an irregular layout: 5 bits of red, 5 of green and 4 of blue, with bits 4
  // and 5 left unused between green and blue. It checks that the tables are built from the masks
  // and not from a few known formats.
  constexpr Rgb kRgb[] = {{16, 0xF800, 0x07E0, 0x001F}, {16, 0x7C00, 0x03E0, 0x001F}, {16, 0x0F00, 0x00F0, 0x000F},
                          {16, 0xF800, 0x07C0, 0x000F}, {32, 0xFF0000, 0x00FF00, 0x0000FF}};
  std::mt19937 random(5150);
  int generated = 0, dithered = 0, changed = 0;
  for (int run = 0; run < 200; ++run) {
    const bool changedBlocks = random() % 3 == 0;
    const Layout& srcLayout = changedBlocks ? kLayouts[4 + random() % 2] : kLayouts[random() % 2 ? 0 : 4 + random() % 2];
    const Rgb& rgb = kRgb[random() % 5];
    BlitFx fx = Blit_DefaultFx();
    // Assigned and not combined, so the default flags are dropped; the choices below are then
    // added to it.
    fx.Flags = BLITFX_LOOKUP;
    fx.Direction = static_cast<int32_t>(random() % 8);
    if (random() % 2) fx.Flags |= BLITFX_DITHER;
    if (random() % 2) fx.Flags |= 0x80u;  // the reverse stripe order
    if (changedBlocks) fx.Flags |= BLITFX_SLOW_VIDEO;
    if (random() % 2) {
      fx.Brightness = static_cast<int32_t>(random() % 129) - 64;
      fx.Contrast = static_cast<int32_t>(random() % 129) - 64;
      fx.Saturation = static_cast<int32_t>(random() % 129) - 64;
      // The blue offset varies here where the test above varies the red one, so between them both
      // ends of the colour range are moved.
      fx.BlueOffset = static_cast<int32_t>(random() % 65) - 32;
    }
    const bool doubleX = rgb.bits == 16 && random() % 3 == 0, doubleY = rgb.bits == 16 && random() % 3 == 0;
    fx.ScaleX = doubleX ? 2 * ASPECT_ONE : ASPECT_ONE;
    fx.ScaleY = doubleY ? 2 * ASPECT_ONE : ASPECT_ONE;
    Picture src(srcLayout, 4 * (2 + static_cast<int>(random() % 12)), 4 * (2 + static_cast<int>(random() % 10)),
                random);
    Picture prev(srcLayout, src.Format.Width, src.Format.Height, random);
    if (srcLayout.oneBuffer) {
      std::vector<uint8_t> bytes = src.Bytes();
      // The same mix as in the test above: one sample in 16 moves by 64, three by 1 and the rest
      // stay equal, so that changed and unchanged blocks both occur.
      for (uint8_t& b : bytes) {
        const uint32_t k = random() % 16;
        if (k == 0) b ^= 0x40;
        else if (k < 4) b ^= 0x01;
      }
      std::copy(bytes.begin(), bytes.end(), prev.Buffers[0]->data());
    }
    const bool swap = fx.Direction & DIR_SWAPXY;
    const int wide = (swap ? src.Format.Height : src.Format.Width) * 2 + 8;
    const int high = (swap ? src.Format.Width : src.Format.Height) * 2 + 8;
    VideoFormat dst{};
    dst.Width = wide, dst.Height = high;
    dst.Pixel.Flags = PF_RGB;
    dst.Pixel.BitCount = rgb.bits;
    dst.Pixel.RMask = rgb.r, dst.Pixel.GMask = rgb.g, dst.Pixel.BMask = rgb.b;
    (void)PixFmt_ComputePitch(&dst);
    GuardedBytes out(static_cast<size_t>(dst.Pitch) * high);
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcLayout.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << rgb.bits << " bits masks " << std::hex << rgb.r
                                    << " " << rgb.g << " " << rgb.b << " flags 0x" << fx.Flags << std::dec
                                    << " direction " << fx.Direction << " doubled " << doubleX << doubleY);
    // No capabilities are passed, so the result does not depend on the processor the test runs on.
    Blitter* b = Blit_Create(0, nullptr);
    ASSERT_EQ(Blit_Setup(b, &dst, &src.Format, &fx, nullptr), ERR_NONE);
    BlitRoutine& r = b->Routine[changedBlocks ? 1 : 0];
    ASSERT_GT(r.Code.Used, 0);
    ASSERT_EQ(reinterpret_cast<const void*>(r.Entry), static_cast<const void*>(r.Code.Block));
    ++generated;
    // Each dithered run counts here; there is no signed form to leave out as in the test above.
    dithered += (fx.Flags & BLITFX_DITHER) != 0;
    changed += r.Index == 1;
    const int dx = static_cast<int>(random() % 8), dy = static_cast<int>(random() % 8);
    Rect d{dx, dy, wide - dx - static_cast<int>(random() % 8), high - dy - static_cast<int>(random() % 8)};
    Rect s{0, 0, src.Format.Width, src.Format.Height};
    Blit_FitRects(b, &d, &s);
    const BlitRoutineFn entries[2] = {r.Entry, Blit_PortableEntry(&r)};
    ASSERT_NE(entries[1], nullptr);
    std::vector<uint8_t> outputs[2];
    for (int variant = 0; variant < 2; ++variant) {
      std::fill_n(out.data(), out.size(), 0x5A);
      r.Entry = entries[variant];
      void* dstPlanes[MAXPLANES] = {out.data()};
      const void* srcPlanes[MAXPLANES] = {src.Planes[0], src.Planes[1], src.Planes[2]};
      const void* prevPlanes[MAXPLANES] = {prev.Planes[0], prev.Planes[1], prev.Planes[2]};
      Blit_Frame(b, dstPlanes, srcPlanes, changedBlocks ? prevPlanes : nullptr, -1, -1);
      outputs[variant].assign(out.data(), out.data() + out.size());
    }
    ExpectSameBytes(outputs, d);
    r.Entry = entries[0];
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 200);
  EXPECT_GT(dithered, 0);
  EXPECT_GT(changed, 0);
}

// Planar YUV into 8-bit palettes: random palettes, every planar layout,
// directions, scales, dithering and stripe orders.
TEST(BlitRoutineArmTest, Palette8RoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  std::mt19937 random(8088);
  // The scales for x and y are drawn separately, so the 36 pairs include growing one way while
  // shrinking the other.
  constexpr int32_t kScales[] = {ASPECT_ONE, 2 * ASPECT_ONE, ASPECT_ONE / 2, 0x18000, 0xB000, 4 * ASPECT_ONE};
  int generated = 0;
  for (int run = 0; run < 200; ++run) {
    const Layout& srcLayout = kLayouts[random() % 6];
    Picture src(srcLayout, 4 * (2 + static_cast<int>(random() % 10)), 4 * (2 + static_cast<int>(random() % 8)),
                random);
    // The format only points at these bytes, so the palette must outlive every use of the blitter
    // in this run.
    std::vector<uint8_t> palette(256 * PALETTE_ENTRY_SIZE);
    for (uint8_t& b : palette) b = static_cast<uint8_t>(random());
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    // As in the first test, axes are exchanged only where both chroma shifts are equal.
    if (srcLayout.cx != srcLayout.cy) fx.Direction &= ~DIR_SWAPXY;
    if (random() % 2) fx.Flags |= BLITFX_DITHER;
    if (random() % 2) fx.Flags |= 0x80u;  // the reverse stripe order
    if (random() % 3 == 0) fx.Brightness = static_cast<int32_t>(random() % 65) - 32;
    fx.ScaleX = kScales[random() % 6];
    fx.ScaleY = kScales[random() % 6];
    VideoFormat dst{};
    // From 8x8 to 71x55, chosen without regard to the source or the scales. The picture may be
    // larger or smaller than the destination, and fitting the rectangles has to settle it.
    dst.Width = 8 + static_cast<int>(random() % 64);
    dst.Height = 8 + static_cast<int>(random() % 48);
    dst.Pixel.Flags = PF_PALETTE;
    dst.Pixel.BitCount = 8;
    dst.Palette = palette.data();
    (void)PixFmt_ComputePitch(&dst);
    GuardedBytes out(static_cast<size_t>(dst.Pitch) * dst.Height);
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcLayout.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << dst.Width << "x" << dst.Height << " flags 0x"
                                    << std::hex << fx.Flags << " scales " << fx.ScaleX << " " << fx.ScaleY << std::dec
                                    << " direction " << fx.Direction);
    Blitter* b = Blit_Create(0, nullptr);
    ASSERT_EQ(Blit_Setup(b, &dst, &src.Format, &fx, nullptr), ERR_NONE);
    BlitRoutine& r = b->Routine[0];
    ASSERT_GT(r.Code.Used, 0);
    ASSERT_EQ(reinterpret_cast<const void*>(r.Entry), static_cast<const void*>(r.Code.Block));
    ++generated;
    const int dx = static_cast<int>(random() % 8), dy = static_cast<int>(random() % 8);
    Rect d{dx, dy, dst.Width - dx - static_cast<int>(random() % 8), dst.Height - dy - static_cast<int>(random() % 8)};
    Rect s{0, 0, src.Format.Width, src.Format.Height};
    Blit_FitRects(b, &d, &s);
    const BlitRoutineFn entries[2] = {r.Entry, Blit_PortableEntry(&r)};
    ASSERT_NE(entries[1], nullptr);
    std::vector<uint8_t> outputs[2];
    for (int variant = 0; variant < 2; ++variant) {
      std::fill_n(out.data(), out.size(), 0x5A);
      r.Entry = entries[variant];
      void* dstPlanes[MAXPLANES] = {out.data()};
      const void* srcPlanes[MAXPLANES] = {src.Planes[0], src.Planes[1], src.Planes[2]};
      Blit_Frame(b, dstPlanes, srcPlanes, nullptr, -1, -1);
      outputs[variant].assign(out.data(), out.data() + out.size());
    }
    // Compares palette indices and not colours: two entries with nearly the same colour still
    // count as different, so both routines must choose the very same index.
    ExpectSameBytes(outputs, d);
    r.Entry = entries[0];
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 200);
}

// Adjusted planar copies: brightness alone, the adjust table with and
// without dithering, every layout and direction.
TEST(BlitRoutineArmTest, AdjustedPlanarRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  std::mt19937 random(6502);
  int generated = 0;
  for (int run = 0; run < 200; ++run) {
    const Layout& srcLayout = kLayouts[random() % 6];
    // The source's own layout is the fallback for when no other layout of equal subsampling is
    // drawn.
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
    // From -300 to 300, wider than the range of an 8-bit sample, so large values drive samples to
    // both limits.
    fx.Brightness = static_cast<int32_t>(random() % 601) - 300;
    // Three kinds of adjustment, about equally often. Flags are added with OR here, because the
    // stripe order has already been stored in them.
    switch (random() % 3) {
      case 0: break;  // brightness alone
      case 1: fx.Flags |= BLITFX_DITHER; break;
      default:
        fx.Contrast = static_cast<int32_t>(random() % 129) - 64;
        fx.Saturation = static_cast<int32_t>(random() % 129) - 64;
        fx.RedOffset = static_cast<int32_t>(random() % 65) - 32;
        // With the full adjustments dithering is a second, separate choice, so the adjust table is
        // tested both with and without it.
        if (random() % 2) fx.Flags |= BLITFX_DITHER;
        break;
    }
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcLayout.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << dstLayout->name << " " << dst.Format.Width
                                    << "x" << dst.Format.Height << " direction " << fx.Direction << " flags 0x"
                                    << std::hex << fx.Flags << std::dec << " brightness " << fx.Brightness);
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
    ExpectSameBytes(outputs, d);
    r.Entry = entries[0];
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 200);
}

// Planar YUV destinations from other layouts: 4:2:2 and 4:4:4 sources into
// 4:2:0 layouts (with brightness, the adjust table and dithering), and
// 8-bit palette and RGB sources (one guarded plane) into every planar
// layout; every direction and stripe order.
TEST(BlitRoutineArmTest, SampledPlanarRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  std::mt19937 random(4242);
  // One random palette serves all the runs; it is declared outside the loop because the source
  // formats point into it.
  std::vector<uint8_t> palette(256 * PALETTE_ENTRY_SIZE);
  for (uint8_t& b : palette) b = static_cast<uint8_t>(random());
  // Positions in kLayouts, to be kept in step with that table.
  constexpr int kTo420[] = {0, 4, 5};  // 4:2:0, I420, YV12
  int generated = 0;
  for (int run = 0; run < 200; ++run) {
    // Sources: 4:2:2 or 4:4:4 into 4:2:0 layouts, or one plane (8-bit
    // palette indices; RGB 5-6-5, 5-5-5, 24 and 32 bits) into any layout.
    const int kind = run % 4;
    const bool onePlane = kind != 0;
    const Layout& srcLayout = kLayouts[1 + random() % 2];
    const Layout& dstLayout = onePlane ? kLayouts[random() % 6] : kLayouts[kTo420[random() % 3]];
    // Multiples of 8 suit every layout, 4:1:0 included, in either orientation, so no direction has
    // to be masked out here. The result for 48 lies between 16 and 56.
    auto dimension = [&](int most) { return 8 * (2 + static_cast<int>(random() % (most / 8))); };
    const int srcW = dimension(48), srcH = dimension(40);
    // Made in every run to keep the code straight, but read by the blitter only for kind 0.
    Picture yuvSrc(srcLayout, srcW, srcH, random);
    VideoFormat srcFormat = yuvSrc.Format;
    const char* srcName = srcLayout.name;
    if (kind == 1) {
      srcFormat = VideoFormat{};
      srcFormat.Pixel.Flags = PF_PALETTE;
      srcFormat.Pixel.BitCount = 8;
      srcFormat.Palette = palette.data();
      srcName = "palette 8";
    } else if (onePlane) {
      static constexpr struct {
        const char* name;
        int bits, r, g, b;
      } kRgb[] = {{"RGB 5-6-5", 16, 5, 6, 5}, {"RGB 5-5-5", 16, 5, 5, 5}, {"RGB 24", 24, 8, 8, 8}, {"RGB 32", 32, 8, 8, 8}};
      const auto& f = kRgb[random() % 4];
      srcFormat = VideoFormat{};
      // Takes the number of bits per channel instead of masks; the three zeros leave the channel
      // positions to the function.
      PixFmt_SetRgb(&srcFormat.Pixel, f.bits, f.r, f.g, f.b, 0, 0, 0);
      srcName = f.name;
    }
    // Set after the branches, because they reset the whole format and would wipe out the size.
    srcFormat.Width = srcW, srcFormat.Height = srcH;
    // Rows without padding, so the guarded page follows the last pixel directly: 16 pixels of 24
    // bits take 48 bytes. The planar format keeps the pitch it got from the picture.
    if (onePlane) srcFormat.Pitch = srcW * PixFmt_BitsPerPixel(&srcFormat.Pixel) / 8;
    GuardedBytes pixels(static_cast<size_t>(srcFormat.Pitch) * srcH);
    for (size_t i = 0; i < pixels.size(); ++i) pixels.data()[i] = static_cast<uint8_t>(random());
    Picture dst(dstLayout, dimension(56), dimension(48), random);
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    fx.Flags = random() % 2 ? 0x80u : 0u;  // the reverse stripe order
    fx.Brightness = static_cast<int32_t>(random() % 601) - 300;
    switch (random() % 3) {
      case 0: break;
      case 1: fx.Flags |= BLITFX_DITHER; break;
      default:
        fx.Contrast = static_cast<int32_t>(random() % 129) - 64;
        fx.Saturation = static_cast<int32_t>(random() % 129) - 64;
        fx.BlueOffset = static_cast<int32_t>(random() % 65) - 32;
        break;
    }
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcName << " "
                                    << srcW << "x" << srcH << " -> " << dstLayout.name << " " << dst.Format.Width
                                    << "x" << dst.Format.Height << " direction " << fx.Direction << " flags 0x"
                                    << std::hex << fx.Flags << std::dec << " brightness " << fx.Brightness);
    Blitter* b = Blit_Create(0, nullptr);
    ASSERT_EQ(Blit_Setup(b, &dst.Format, &srcFormat, &fx, nullptr), ERR_NONE);
    BlitRoutine& r = b->Routine[0];
    ASSERT_GT(r.Code.Used, 0);
    ASSERT_EQ(reinterpret_cast<const void*>(r.Entry), static_cast<const void*>(r.Code.Block));
    ++generated;
    const int dx = static_cast<int>(random() % 8), dy = static_cast<int>(random() % 8);
    Rect d{dx, dy, dst.Format.Width - dx - static_cast<int>(random() % 8),
           dst.Format.Height - dy - static_cast<int>(random() % 8)};
    Rect s{0, 0, srcW, srcH};
    Blit_FitRects(b, &d, &s);
    std::vector<uint8_t> outputs[2];
    const BlitRoutineFn entries[2] = {r.Entry, Blit_PortableEntry(&r)};
    ASSERT_NE(entries[1], nullptr);
    for (int variant = 0; variant < 2; ++variant) {
      dst.Fill(0x5A);
      r.Entry = entries[variant];
      const void* srcPlanes[MAXPLANES] = {yuvSrc.Planes[0], yuvSrc.Planes[1], yuvSrc.Planes[2]};
      // A packed or palette source has a single plane; the remaining entries are null.
      const void* onePlaneSrc[MAXPLANES] = {pixels.data()};
      Blit_Frame(b, dst.Planes, onePlane ? onePlaneSrc : srcPlanes, nullptr, -1, -1);
      outputs[variant] = dst.Bytes();
    }
    ExpectSameBytes(outputs, d);
    r.Entry = entries[0];
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 200);
}

// Planar YUV into packed 4:2:2: every source layout whose chroma shifts are
// below 2, every packed layout, direction, brightness and stripe order.
TEST(BlitRoutineArmTest, PackedRoutinesGiveThePortableBytes) {
  SKIP_UNLESS_ARM();
  const char* const kPacked[] = {"YUY2", "UYVY", "YVYU", "VYUY", "Y422", "YUNV"};
  std::mt19937 random(4242);
  int generated = 0;
  for (int run = 0; run < 200; ++run) {
    // Leaves out position 3, 4:1:0, whose chroma shifts are 2.
    const Layout& srcLayout = kLayouts[std::vector<int>{0, 1, 2, 4, 5}[random() % 5]];
    const char* packed = kPacked[random() % 6];
    // Even sizes from 4x4 to 50x42. In packed 4:2:2 two pixels share one pair of chroma samples,
    // and after turning either side can become the width.
    Picture src(srcLayout, 2 * (2 + static_cast<int>(random() % 24)), 2 * (2 + static_cast<int>(random() % 20)),
                random);
    BlitFx fx = Blit_DefaultFx();
    fx.Direction = static_cast<int32_t>(random() % 8);
    if (random() % 2) fx.Flags |= 0x80u;  // the reverse stripe order
    if (random() % 2) fx.Brightness = static_cast<int32_t>(random() % 601) - 300;
    const bool swap = fx.Direction & DIR_SWAPXY;
    VideoFormat dst{};
    // Up to 8 pixels wider than the turned source, in steps of 2 so that the width stays even. The
    // height has no such limit and grows by any number from 0 to 8.
    dst.Width = (swap ? src.Format.Height : src.Format.Width) + 2 * static_cast<int>(random() % 5);
    dst.Height = (swap ? src.Format.Width : src.Format.Height) + static_cast<int>(random() % 9);
    dst.Pixel.Flags = PF_FOURCC;
    // The first character goes into the lowest byte, so "YUY2" becomes 0x32595559.
    dst.Pixel.FourCC = static_cast<FourCC>(packed[0] | packed[1] << 8 | packed[2] << 16 | packed[3] << 24);
    dst.Pitch = 2 * dst.Width + 2 * static_cast<int>(random() % 2);  // an even pitch, not always a multiple of 4
    // Covers the extra 2 bytes that some pitches add to each row. They are part of the comparison,
    // so a routine that writes into the padding is noticed.
    GuardedBytes out(static_cast<size_t>(dst.Pitch) * dst.Height);
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << srcLayout.name << " " << src.Format.Width << "x"
                                    << src.Format.Height << " -> " << packed << " " << dst.Width << "x" << dst.Height
                                    << " pitch " << dst.Pitch << " direction " << fx.Direction << " brightness "
                                    << fx.Brightness);
    Blitter* b = Blit_Create(0, nullptr);
    ASSERT_EQ(Blit_Setup(b, &dst, &src.Format, &fx, nullptr), ERR_NONE);
    BlitRoutine& r = b->Routine[0];
    ASSERT_GT(r.Code.Used, 0);
    ASSERT_EQ(reinterpret_cast<const void*>(r.Entry), static_cast<const void*>(r.Code.Block));
    ++generated;
    const int dx = static_cast<int>(random() % 8), dy = static_cast<int>(random() % 8);
    Rect d{dx, dy, dst.Width - dx - static_cast<int>(random() % 8), dst.Height - dy - static_cast<int>(random() % 8)};
    Rect s{0, 0, src.Format.Width, src.Format.Height};
    // The rectangle may start at an odd x, while chroma is shared by pairs of pixels; the fitted
    // rectangle is the one both routines work on.
    Blit_FitRects(b, &d, &s);
    const BlitRoutineFn entries[2] = {r.Entry, Blit_PortableEntry(&r)};
    ASSERT_NE(entries[1], nullptr);
    std::vector<uint8_t> outputs[2];
    for (int variant = 0; variant < 2; ++variant) {
      std::fill_n(out.data(), out.size(), 0x5A);
      r.Entry = entries[variant];
      void* dstPlanes[MAXPLANES] = {out.data()};
      const void* srcPlanes[MAXPLANES] = {src.Planes[0], src.Planes[1], src.Planes[2]};
      Blit_Frame(b, dstPlanes, srcPlanes, nullptr, -1, -1);
      // Takes the whole buffer, border and row padding included, and not just the rectangle.
      outputs[variant].assign(out.data(), out.data() + out.size());
    }
    ExpectSameBytes(outputs, d);
    r.Entry = entries[0];
    Blit_Destroy(b);
    if (HasFailure()) break;
  }
  EXPECT_EQ(generated, 200);
}

}  // namespace
