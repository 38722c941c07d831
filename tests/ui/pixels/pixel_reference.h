// Reference pixel code for the tests of ui/pixels: every surface format the
// UI draws in, pictures of them with random contents, and straight
// per-pixel reading and writing written from the formats' byte layouts
// (little-endian words), independent of the code under test.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/graph/pixel_format.h"

namespace pixeltest {

// Each name fixes where Read and Write put the colour bytes. R16Swapped holds the same 5-6-5 word
// as R16 with its high byte first.
enum class Layout { R32, R16, R16Swapped, R15, R24, R32A, B32A, B32S, A8, Palette, Yuv };

struct TestFormat {
  const char* Name;
  Layout Kind;
  PixelFormat Pixel;
  int Bits;                        // of the first plane
  // A chroma sample serves the pixels that share x >> XShift and y >> YShift. PitchShift derives
  // the chroma pitch from that of the first plane, so a pitch of 32 with a shift of 1 gives chroma
  // rows of 16 bytes.
  int XShift, YShift, PitchShift;  // planar YUV
};

inline const TestFormat kFormats[] = {
    {"R32_", Layout::R32, {PF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, 32, 0, 0, 0},
    {"R16_", Layout::R16, {PF_RGB, 0, 16, 0xF800, 0x07E0, 0x1F, 0}, 16, 0, 0, 0},
    {"R16 byte-swapped", Layout::R16Swapped, {PF_RGB | PF_ALPHA, 0, 16, 0xF800, 0x07E0, 0x1F, 0}, 16, 0, 0, 0},
    {"R15_", Layout::R15, {PF_RGB, 0, 16, 0x7C00, 0x03E0, 0x1F, 0}, 16, 0, 0, 0},
    {"R24_", Layout::R24, {PF_RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 24, 0, 0, 0},
    {"R32A", Layout::R32A, {PF_RGB | PF_ALPHA_MASK, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 32, 0, 0, 0},
    {"B32A", Layout::B32A, {PF_RGB | PF_ALPHA_MASK, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 32, 0, 0, 0},
    {"B32S", Layout::B32S, {PF_RGB | PF_ALPHA | PF_ALPHA_MASK, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 32, 0, 0, 0},
    {"A8__", Layout::A8, {PF_PALETTE | PF_ALPHA_MASK, 0, 8, 0, 0, 0, 0}, 8, 0, 0, 0},
    {"palette 8", Layout::Palette, {PF_PALETTE, 0, 8, 0, 0, 0, 0}, 8, 0, 0, 0},
    {"palette 4", Layout::Palette, {PF_PALETTE, 0, 4, 0, 0, 0, 0}, 4, 0, 0, 0},
    {"palette 2", Layout::Palette, {PF_PALETTE, 0, 2, 0, 0, 0, 0}, 2, 0, 0, 0},
    {"palette 1", Layout::Palette, {PF_PALETTE, 0, 1, 0, 0, 0, 0}, 1, 0, 0, 0},
    {"YUV 4:2:0", Layout::Yuv, {PF_YUV420, 0, 0, 0, 0, 0, 0}, 8, 1, 1, 1},
    {"YUV 4:2:2", Layout::Yuv, {PF_YUV422, 0, 0, 0, 0, 0, 0}, 8, 1, 0, 1},
    {"YUV 4:4:4", Layout::Yuv, {PF_YUV444, 0, 0, 0, 0, 0, 0}, 8, 0, 0, 0},
    {"YUV 4:1:0", Layout::Yuv, {PF_YUV410, 0, 0, 0, 0, 0, 0}, 8, 2, 2, 2},
};

// Matches the whole name, so the underscores count. A name that is not in the table gives the
// first entry, 'R32_'.
inline const TestFormat& Format(const char* name) {
  for (const TestFormat& f : kFormats)
    if (std::string(f.Name) == name) return f;
  return kFormats[0];
}

// The layouts for which Read returns a stored alpha; for the others it returns 255.
inline bool HasAlpha(const TestFormat& f) {
  return f.Kind == Layout::R32A || f.Kind == Layout::B32A || f.Kind == Layout::B32S;
}
inline bool Writable(const TestFormat& f) { return f.Kind != Layout::Palette; }
// The formats whose pixel is one word with a bit field per component. Palette indices, the single
// A8 byte and the YUV planes are left out.
inline bool ByMasks(const TestFormat& f) {
  return f.Kind != Layout::Palette && f.Kind != Layout::A8 && f.Kind != Layout::Yuv;
}

struct Rgba {
  int R, G, B, A;
  bool operator==(const Rgba&) const = default;
};
// Alpha is dropped here, and FromColour takes it as a separate argument. {0x99, 0x66, 0x33, 255}
// becomes 0x00336699.
inline uint32_t Colour(const Rgba& c) { return c.R | c.G << 8 | c.B << 16; }  // 0x00BBGGRR
inline Rgba FromColour(uint32_t c, int a = 255) { return {int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF), a}; }

// A picture in one of the formats, its planes in vectors.
struct Image {
  // Not owned: the format has to outlive the picture, as the entries of kFormats do.
  const TestFormat* F;
  int Width, Height;
  VideoFormat Video{};
  std::vector<uint8_t> Plane[3];
  std::vector<uint8_t> Palette = std::vector<uint8_t>(256 * 4);
  void* Ptr[3] = {};

  Image(const TestFormat& f, int width, int height, int direction = 0) : F(&f), Width(width), Height(height) {
    Video.Width = width;
    Video.Height = height;
    Video.Direction = direction;
    Video.Pixel = f.Pixel;
    // Packed rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which
    // gives 16 bytes. Planar rows are rounded up to 16 pixels, so the pitch still divides evenly
    // by the chroma shifts.
    Video.Pitch = f.Kind == Layout::Yuv ? (width + 15) / 16 * 16 : (width * f.Bits + 31) / 32 * 4;
    Plane[0].resize(static_cast<size_t>(Video.Pitch) * height);
    if (f.Kind == Layout::Yuv) {
      // The number of chroma rows is rounded up so that the last odd row has samples too: a height
      // of 5 with a YShift of 1 gives 3 rows.
      const size_t chroma =
          static_cast<size_t>(Video.Pitch >> f.PitchShift) * ((height + (1 << f.YShift) - 1) >> f.YShift);
      Plane[1].resize(chroma);
      Plane[2].resize(chroma);
    }
    Refresh();
  }
  // A memberwise copy would leave Ptr and Video.Palette pointing into the other picture's vectors.
  // This one allocates its own planes, copies the contents and points at them again.
  Image(const Image& o) : Image(*o.F, o.Width, o.Height, o.Video.Direction) {
    for (int i = 0; i < 3; ++i) Plane[i] = o.Plane[i];
    Palette = o.Palette;
    Refresh();
  }
  // Must run again after a plane or the palette has been reallocated. Planes the format lacks are
  // empty and get a null pointer.
  void Refresh() {
    Video.Palette = F->Kind == Layout::Palette ? Palette.data() : nullptr;
    for (int i = 0; i < 3; ++i) Ptr[i] = Plane[i].empty() ? nullptr : Plane[i].data();
  }
  Image& operator=(const Image&) = delete;

  // The same seed gives the same bytes, so a failing picture can be reproduced.
  void Randomize(uint32_t seed) {
    std::mt19937 random(seed);
    for (auto& plane : Plane)
      for (uint8_t& b : plane) b = static_cast<uint8_t>(random());
    for (size_t i = 0; i < Palette.size(); ++i) Palette[i] = (i % 4 == 3) ? 0 : static_cast<uint8_t>(random());
    // Repeat the first pixel here and there, so that it can serve as a key.
    if (F->Bits >= 8 && F->Kind != Layout::Yuv) {
      // Only formats with whole bytes per pixel get here. About one pixel in four becomes a copy
      // of pixel (0, 0).
      const int bytes = F->Bits / 8;
      for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
          if (random() % 4 == 0)
            for (int k = 0; k < bytes; ++k) Row(y)[x * bytes + k] = Plane[0][k];
    }
  }

  uint8_t* Row(int y) { return Plane[0].data() + static_cast<size_t>(y) * Video.Pitch; }
  // Takes the row of the picture, not of the plane, and plane 1 or 2. With a YShift of 1, rows 6
  // and 7 both give chroma row 3.
  uint8_t* Chroma(int plane, int y) {
    return Plane[plane].data() + static_cast<size_t>(y >> F->YShift) * (Video.Pitch >> F->PitchShift);
  }
};

inline int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Narrow components are shifted up with zeros in the low bits, so a full 5-bit component reads as
// 248 and not 255.
inline Rgba Read(Image& im, int x, int y) {
  const uint8_t* p = im.Row(y);
  switch (im.F->Kind) {
    case Layout::R32: p += 4 * x; return {p[2], p[1], p[0], 255};
    case Layout::R24: p += 3 * x; return {p[2], p[1], p[0], 255};
    case Layout::R16:
    case Layout::R16Swapped: {
      p += 2 * x;
      const int w = im.F->Kind == Layout::R16 ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
      return {(w >> 11) << 3, ((w >> 5) & 63) << 2, (w & 31) << 3, 255};
    }
    case Layout::R15: {
      p += 2 * x;
      const int w = p[0] | p[1] << 8;
      return {((w >> 10) & 31) << 3, ((w >> 5) & 31) << 3, (w & 31) << 3, 255};
    }
    case Layout::R32A: p += 4 * x; return {p[2], p[1], p[0], p[3]};
    case Layout::B32A: p += 4 * x; return {p[0], p[1], p[2], p[3]};
    case Layout::B32S: p += 4 * x; return {p[3], p[2], p[1], p[0]};
    case Layout::A8: return {p[x], p[x], p[x], 255};
    case Layout::Palette: {
      const int bits = im.F->Bits, perByte = 8 / bits;
      // The leftmost pixel sits in the highest bits of its byte. With 4 bits, x = 0 shifts by 4
      // and x = 1 by 0; the mask then removes the neighbours.
      const int index = (p[x / perByte] >> (bits * (perByte - 1 - x % perByte))) & ((1 << bits) - 1);
      const uint8_t* e = &im.Palette[index * 4];
      return {e[0], e[1], e[2], 255};
    }
    case Layout::Yuv: {
      // Fixed point with 13 fraction bits, luma counted from 16. For a grey pixel u and v are 0,
      // and luma 235 gives 9576 * 219 >> 13 = 255.
      const int yy = 9576 * (p[x] - 16);
      const int u = im.Chroma(1, y)[x >> im.F->XShift] - 128, v = im.Chroma(2, y)[x >> im.F->XShift] - 128;
      return {Clamp((yy + 13123 * v) >> 13), Clamp((yy - 3218 * u - 6686 * v) >> 13), Clamp((yy + 16591 * u) >> 13),
              255};
    }
  }
  return {};
}

// Keeps the top bits of components wider than the format's, without rounding. A palette picture is
// left unchanged, which is why Writable excludes it.
inline void Write(Image& im, int x, int y, const Rgba& c) {
  uint8_t* p = im.Row(y);
  const auto b = [](int v) { return static_cast<uint8_t>(v); };
  switch (im.F->Kind) {
    case Layout::R32: p += 4 * x, p[0] = b(c.B), p[1] = b(c.G), p[2] = b(c.R), p[3] = 0; break;
    case Layout::R24: p += 3 * x, p[0] = b(c.B), p[1] = b(c.G), p[2] = b(c.R); break;
    case Layout::R16:
    case Layout::R16Swapped: {
      p += 2 * x;
      const int w = (c.R >> 3) << 11 | (c.G >> 2) << 5 | c.B >> 3;
      if (im.F->Kind == Layout::R16)
        p[0] = b(w), p[1] = b(w >> 8);
      else
        p[0] = b(w >> 8), p[1] = b(w);
      break;
    }
    case Layout::R15: {
      p += 2 * x;
      const int w = (c.R >> 3) << 10 | (c.G >> 3) << 5 | c.B >> 3;
      p[0] = b(w), p[1] = b(w >> 8);
      break;
    }
    case Layout::R32A: p += 4 * x, p[0] = b(c.B), p[1] = b(c.G), p[2] = b(c.R), p[3] = b(c.A); break;
    case Layout::B32A: p += 4 * x, p[0] = b(c.R), p[1] = b(c.G), p[2] = b(c.B), p[3] = b(c.A); break;
    case Layout::B32S: p += 4 * x, p[0] = b(c.A), p[1] = b(c.B), p[2] = b(c.G), p[3] = b(c.R); break;
    // The plain average of the three components; c.A is not stored.
    case Layout::A8: p[x] = b((c.R + c.G + c.B) / 3); break;
    case Layout::Palette: break;
    case Layout::Yuv:
      // The division truncates toward zero before the offset is added: white gives 7035 * 255 /
      // 8192 = 218, plus 16 = 234. Pixels that share a chroma sample overwrite each other's, so
      // the last one written decides it.
      p[x] = b(Clamp((4128 * c.G + 2105 * c.R + 802 * c.B) / 8192 + 16));
      im.Chroma(1, y)[x >> im.F->XShift] = b(Clamp((3596 * c.B - 2384 * c.G - 1212 * c.R) / 8192 + 128));
      im.Chroma(2, y)[x >> im.F->XShift] = b(Clamp((3596 * c.R - 3015 * c.G - 582 * c.B) / 8192 + 128));
      break;
  }
}

// A colour as a format by masks keeps it (the key as a source pixel reads).
inline Rgba RoundTrip(const TestFormat& f, const Rgba& c) {
  // A picture of one pixel is enough. In 'R16_' the colour (153, 102, 51) comes back as (152, 100,
  // 48).
  Image one(f, 1, 1);
  Write(one, 0, 0, c);
  return Read(one, 0, 0);
}

}  // namespace pixeltest
