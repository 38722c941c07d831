/*
 * Works out what a picture record means: which pixel family it belongs to, how many bytes it
 * takes, where a rectangle lands in it and which value a colour has in it. The classification
 * tests come first in the flow, since geometry, masks and colour conversion branch on their
 * answers, and a format qualifies by a family flag or by a listed FOURCC. Nothing is kept between
 * calls: the tables are constant and results go out through return values or the caller's records.
 * The frame size is taken from the stored Pitch, so that must be set beforehand, for instance by
 * the pitch computation. Sizes and positions that could overflow are worked out in 64 bits and
 * then brought back to 32.
 */
#include "engine/graph/pixel_format.h"

#include <climits>
#include <cstring>

#include "base/clamp.h"
#include "platform/os/text.h"

namespace {

// The FOURCC of a PF_FOURCC format, 0 for the others.
FourCC LayoutFourCC(const PixelFormat* pf) { return (pf->Flags & PF_FOURCC) ? pf->FourCC : 0; }

template <size_t N>
bool OneOf(FourCC v, const FourCC (&list)[N]) {
  // LayoutFourCC gives 0 when PF_FOURCC is clear, so 0 means "no layout named" and must not match
  // a list, whatever the list holds.
  if (!v) return false;
  for (FourCC x : list)
    if (x == v) return true;
  return false;
}

// A FOURCC added to a family list also has to be considered in kFullPitchChroma, the mask lists of
// PixFmt_FillYuvMasks and the aliases of PixFmt_CanonicalFourCC, because those are separate lists
// that do not follow this one.
constexpr FourCC kPlanar420[] = {FOURCC("I420"), FOURCC("IYUV"), FOURCC("YV12"), FOURCC("NV12"),
                                 FOURCC("NV21"), FOURCC("IMC2"), FOURCC("IMC4")};
// 4:2:0 layouts whose chroma rows are as long as the luma rows.
constexpr FourCC kFullPitchChroma[] = {FOURCC("NV12"), FOURCC("NV21"), FOURCC("IMC2"), FOURCC("IMC4")};
constexpr FourCC kPlanar422[] = {FOURCC("YV16")};
constexpr FourCC kPlanar444[] = {FOURCC("I444")};
constexpr FourCC kPlanar410[] = {FOURCC("YUV9"), FOURCC("YVU9")};
constexpr FourCC kPacked422[] = {FOURCC("V422"), FOURCC("Y422"), FOURCC("YUY2"), FOURCC("YVYU"), FOURCC("YUNV"),
                                 FOURCC("UYNV"), FOURCC("YUYV"), FOURCC("VYUY"), FOURCC("UYVY")};

bool IsPlanar444(const PixelFormat* pf) {
  return (pf->Flags & PF_YUV444) || OneOf(LayoutFourCC(pf), kPlanar444);
}
bool IsPlanar410(const PixelFormat* pf) {
  return (pf->Flags & PF_YUV410) || OneOf(LayoutFourCC(pf), kPlanar410);
}
bool IsPlanar(const PixelFormat* pf) {
  return PixFmt_IsPlanar420(pf) || PixFmt_IsPlanar422(pf) || IsPlanar444(pf) || IsPlanar410(pf);
}

// A 64-bit size brought back to 32 bits; what does not fit (or is negative)
// saturates.
int32_t Saturate(int64_t v) { return v < 0 ? 0 : (v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v)); }

// Rectangle arithmetic in 64 bits, brought back to the nearest 32-bit value.
// The position of a span of size at pos seen from the other end of extent.
int32_t Mirror(int32_t extent, int32_t size, int32_t pos) {
  // With extent 100, size 30 and pos 10 this gives 60, and mirroring 60 gives 10 again. The
  // untransform relies on that to undo a mirror with the same call.
  return ClampToInt32(static_cast<int64_t>(extent) - size - pos);
}

// v rounded up to a multiple of m (a power of two); the largest such
// multiple when that does not fit.
int32_t RoundUp(int32_t v, int32_t m) {
  // Adding m - 1 passes the next multiple unless v already is one, and the AND clears the low
  // bits: 5 with m = 2 gives 6. The sum is 64-bit because INT32_MAX would overflow; for m = 2 that
  // input ends at 2147483646.
  const int64_t r = (static_cast<int64_t>(v) + m - 1) & ~static_cast<int64_t>(m - 1);
  return r > INT32_MAX ? (INT32_MAX & ~(m - 1)) : static_cast<int32_t>(r);
}

struct RgbRow {
  FourCC Name;
  int32_t BitCount;
  uint32_t R, G, B, A;
};
// Rows are matched exactly on bit count and masks, so the 5-5-5 layouts are found under BitCount
// 16, not 15. R names have red in the highest colour bits, B names have blue there.
constexpr RgbRow kRgbTable[] = {
    {FOURCC("R16_"), 16, 0xF800, 0x07E0, 0x001F, 0},
    {FOURCC("R32_"), 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {FOURCC("R24_"), 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {FOURCC("R15_"), 16, 0x7C00, 0x03E0, 0x001F, 0},
    {FOURCC("R32A"), 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {FOURCC("B16_"), 16, 0x001F, 0x07E0, 0xF800, 0},
    {FOURCC("B32_"), 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {FOURCC("B24_"), 24, 0xFF, 0xFF00, 0xFF0000, 0},
    {FOURCC("B15_"), 16, 0x001F, 0x03E0, 0x7C00, 0},
    {FOURCC("B32A"), 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
};

// One direction step: applies the mirror bits of m to r, exchanged when r
// swaps x and y.
int32_t ApplyMirrors(int32_t r, int32_t m) {
  // The mirrors in r count as coming before its exchange of axes, so a mirror added after the
  // exchange lands on the other axis: r = DIR_SWAPXY with m = DIR_MIRRORX becomes DIR_SWAPXY |
  // DIR_MIRRORY. XOR lets two mirrors of the same axis cancel.
  if (r & DIR_SWAPXY) {
    if (m & DIR_MIRRORX) r ^= DIR_MIRRORY;
    if (m & DIR_MIRRORY) r ^= DIR_MIRRORX;
  } else {
    r ^= m & (DIR_MIRRORX | DIR_MIRRORY);
  }
  return r;
}

template <typename T>
void Swap(T& a, T& b) {
  T t = a;
  a = b;
  b = t;
}

template <typename T>
void FillUnits(uint8_t* row, int32_t width, T value) {
  // The copy goes through memcpy because row may not be aligned for T, and the index is widened
  // before the multiplication so that the byte offset cannot overflow 32 bits.
  for (int32_t i = 0; i < width; ++i) std::memcpy(row + static_cast<size_t>(i) * sizeof(T), &value, sizeof(T));
}

}  // namespace

FourCC PixFmt_UpperFourCC(FourCC fourcc) {
  FourCC out = 0;
  for (int i = 0; i < 4; ++i) {
    const char16_t c = static_cast<char16_t>((fourcc >> (8 * i)) & 0xFF);
    // A capital can lie outside one byte: 0xFF, y with diaeresis, has its Unicode capital at
    // 0x178. Storing that would spill into the neighbouring character, so the original is kept.
    const char16_t u = PlatText_ToUpper(c);
    out |= static_cast<FourCC>(u <= 0xFF ? u : c) << (8 * i);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Classification

bool PixFmt_IsPlanar420(const PixelFormat* pf) {
  return (pf->Flags & (PF_YUV420 | PF_YUV420_SHARED)) || OneOf(LayoutFourCC(pf), kPlanar420);
}

bool PixFmt_IsPlanar422(const PixelFormat* pf) {
  return (pf->Flags & PF_YUV422) || OneOf(LayoutFourCC(pf), kPlanar422);
}

bool PixFmt_IsPacked422(const PixelFormat* pf) { return OneOf(LayoutFourCC(pf), kPacked422); }

bool PixFmt_IsYuv(const PixelFormat* pf) { return IsPlanar(pf) || PixFmt_IsPacked422(pf); }

// A family flag is enough to make a format YUV, so a record with both PF_FOURCC and such a flag
// does not count as compressed even if its FOURCC is in no list.
bool PixFmt_IsCompressed(const PixelFormat* pf) { return (pf->Flags & PF_FOURCC) && !PixFmt_IsYuv(pf); }

bool PixFmt_ChromaShifts(const PixelFormat* pf, int* xShift, int* yShift, int* pitchShift) {
  int x = 0, y = 0, p = 0;
  bool planar = true;
  // For a Pitch of 640, I420 has chroma rows of 320 bytes, while NV12 keeps 640 because U and V
  // share the row. The 4:4:4 branch below is empty since the zeros are already right, but it has
  // to exist so that planar stays true.
  if (PixFmt_IsPlanar420(pf)) {
    x = y = 1;
    p = ((pf->Flags & PF_YUV420_SHARED) || OneOf(LayoutFourCC(pf), kFullPitchChroma)) ? 0 : 1;
  } else if (PixFmt_IsPlanar422(pf)) {
    x = p = 1;
  } else if (IsPlanar444(pf)) {
  } else if (IsPlanar410(pf)) {
    x = y = p = 2;
  } else {
    planar = false;
  }
  if (xShift) *xShift = x;
  if (yShift) *yShift = y;
  if (pitchShift) *pitchShift = p;
  return planar;
}

// ---------------------------------------------------------------------------
// Geometry

int PixFmt_BitsPerPixel(const PixelFormat* pf) {
  // Palette and RGB flags are tested before the YUV families, so BitCount decides whenever one of
  // them is set.
  if (pf->Flags & (PF_PALETTE | PF_RGB)) return pf->BitCount;
  if (IsPlanar(pf)) return 8;
  if (PixFmt_IsPacked422(pf)) return 16;
  return 0;
}

int PixFmt_ComputePitch(VideoFormat* vf) {
  const int bpp = PixFmt_BitsPerPixel(&vf->Pixel);
  // Rows round up to different units. Five pixels of 24-bit RGB are 120 bits, which gives 16
  // bytes; five 8-bit palette pixels are 40 bits and give 6 bytes; five planar luma pixels give 5.
  const int64_t bits = static_cast<int64_t>(vf->Width) * bpp;
  int64_t pitch;
  if (vf->Pixel.Flags & PF_RGB)
    pitch = (bits + 31) / 32 * 4;
  else if (vf->Pixel.Flags & PF_PALETTE)
    pitch = (bits + 15) / 16 * 2;
  else
    pitch = (bits + 7) / 8;
  // A negative width or a row too long for 32 bits ends as Pitch 0. A format of unknown depth gets
  // there too, as its bit count is 0.
  vf->Pitch = (bits < 0 || pitch > INT32_MAX) ? 0 : static_cast<int32_t>(pitch);
  return bpp;
}

int32_t PixFmt_FrameSize(const VideoFormat* vf) {
  // Pitch may be negative for rows stored upwards, hence the change of sign.
  int64_t size = static_cast<int64_t>(vf->Pitch) * vf->Height;
  if (size < 0) size = -size;
  // Returning here keeps the factors below within 64 bits, since Pitch x Height alone can reach
  // 2^62. With Pitch 640 and Height 480 the luma plane is 307200 bytes, and 4:2:0 makes it 460800.
  // The 3/2 also holds for full-pitch chroma, where U and V share half as many full-length rows.
  if (size > INT32_MAX) return INT32_MAX;
  const PixelFormat* pf = &vf->Pixel;
  if (PixFmt_IsPlanar420(pf))
    size = size * 3 / 2;
  else if (PixFmt_IsPlanar422(pf))
    size *= 2;
  else if (IsPlanar444(pf))
    size *= 3;
  else if (IsPlanar410(pf))
    size = size * 9 / 8;
  return Saturate(size);
}

int PixFmt_AlignSize(const PixelFormat* pf, int32_t* width, int32_t* height) {
  if (PixFmt_IsPlanar420(pf)) {
    *width = RoundUp(*width, 2);
    *height = RoundUp(*height, 2);
    return 1;
  }
  // Two neighbouring pixels share one chroma sample here but rows do not, so the height is left
  // alone.
  if (PixFmt_IsPlanar422(pf) || PixFmt_IsPacked422(pf)) {
    *width = RoundUp(*width, 2);
    return 0;
  }
  // One chroma sample covers 4 x 4 pixels, so 641 x 481 becomes 644 x 484.
  if (IsPlanar410(pf)) {
    *width = RoundUp(*width, 4);
    *height = RoundUp(*height, 4);
    return static_cast<int>(pf->Flags & PF_FOURCC);
  }
  if (IsPlanar444(pf)) return static_cast<int>(pf->Flags & PF_FOURCC);
  return 0;
}

// ---------------------------------------------------------------------------
// Masks

bool PixFmt_FillYuvMasks(PixelFormat* pf) {
  // For packed layouts the masks describe a 32-bit little-endian unit holding two pixels. YUY2
  // stores Y, U, Y, V, so Y takes bytes 0 and 2 (0x00FF00FF), U byte 1 and V byte 3.
  static constexpr FourCC kYuyv[] = {FOURCC("YUY2"), FOURCC("V422"), FOURCC("YUNV"), FOURCC("YUYV")};
  static constexpr FourCC kUyvy[] = {FOURCC("UYVY"), FOURCC("UYNV"), FOURCC("Y422")};
  static constexpr FourCC kYvyu[] = {FOURCC("YVYU")};
  static constexpr FourCC kPlanarVU[] = {FOURCC("YV16"), FOURCC("YVU9"), FOURCC("NV21"), FOURCC("YV12"),
                                         FOURCC("IMC2")};
  static constexpr FourCC kPlanarUV[] = {FOURCC("I420"), FOURCC("NV12"), FOURCC("IMC4"), FOURCC("YUV9"),
                                         FOURCC("IYUV")};
  // Planar masks express plane order instead: Y is byte 0, the first chroma plane byte 1, the
  // second byte 2. A family flag means U before V and overrides the FOURCC, which is why the
  // V-first list is consulted only when no such flag is set.
  constexpr uint32_t kFamilies = PF_YUV420 | PF_YUV420_SHARED | PF_YUV422 | PF_YUV444 | PF_YUV410;
  const FourCC f = LayoutFourCC(pf);
  uint32_t y, u, v;
  if (OneOf(f, kYuyv)) {
    y = 0x00FF00FF, u = 0x0000FF00, v = 0xFF000000;
  } else if (OneOf(f, kUyvy)) {
    y = 0xFF00FF00, u = 0x000000FF, v = 0x00FF0000;
  } else if (OneOf(f, kYvyu)) {
    y = 0x00FF00FF, u = 0xFF000000, v = 0x0000FF00;
  } else if (!(pf->Flags & kFamilies) && OneOf(f, kPlanarVU)) {
    y = 0xFF, u = 0xFF0000, v = 0xFF00;
  } else if ((pf->Flags & kFamilies) || OneOf(f, kPlanarUV)) {
    y = 0xFF, u = 0xFF00, v = 0xFF0000;
  } else {
    // Nothing has been written to pf yet, so a refused format stays as it was. Besides RGB,
    // palette and compressed formats this covers VYUY, and I444 given by FOURCC alone.
    return false;
  }
  pf->BitCount = PixFmt_BitsPerPixel(pf);
  pf->RMask = y;
  pf->GMask = u;
  pf->BMask = v;
  return true;
}

void PixFmt_SetRgb(PixelFormat* pf, int bits, int redBits, int greenBits, int blueBits, int redGap, int greenGap,
                   int blueShift) {
  auto mask = [](int width, int shift) -> uint32_t {
    // Shifting by 32 or more bits is ruled out before it happens, and the field is built in 64
    // bits so that a wide one can be shifted first and then cut to 32.
    if (width <= 0 || shift < 0 || shift >= 32) return 0;
    const uint64_t field = width >= 32 ? 0xFFFFFFFFull : ((1ull << width) - 1);
    return static_cast<uint32_t>(field << shift);
  };
  // Flags is replaced as a whole, which drops any alpha or YUV flag, while FourCC and AMask keep
  // their old contents.
  pf->Flags = PF_RGB;
  pf->BitCount = bits;
  pf->BMask = mask(blueBits, blueShift);
  // greenGap lies between blue and green, redGap between green and red. Widths 5, 6, 5 without
  // gaps or shift give blue 0x1F, green 0x1F past it at 0x7E0 and red at 0xF800, the R16_ row of
  // the table.
  pf->GMask = mask(greenBits, blueBits + greenGap + blueShift);
  pf->RMask = mask(redBits, greenBits + blueBits + redGap + greenGap + blueShift);
}

int PixFmt_CountBits(uint32_t mask) {
  int n = 0;
  // Each pass clears the lowest set bit, so 0xF800 takes five passes.
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

int PixFmt_LowestBit(uint32_t mask) {
  // Without this test the loop below would never end, as a zero mask has no bit to stop at.
  if (!mask) return 0;
  int n = 0;
  for (; !(mask & 1); mask >>= 1) ++n;
  return n;
}

FourCC PixFmt_CanonicalFourCC(const PixelFormat* pf) {
  const uint32_t flags = pf->Flags;
  // Family flags win over the FOURCC, in this order, so a record carrying both is named by its
  // flag.
  if (flags & PF_YUV420) return FOURCC("I420");
  if (flags & PF_YUV420_SHARED) return FOURCC("IMC4");
  if (flags & PF_YUV422) return FOURCC("YV16");
  if (flags & PF_YUV410) return FOURCC("YUV9");
  if (flags & PF_YUV444) return FOURCC("I444");
  if (flags & PF_FOURCC) {
    switch (pf->FourCC) {
      // YV12 stores V before U, yet shares a name with I420, as YVU9 does with YUV9. The plane
      // order therefore cannot be recovered from the canonical name.
      case FOURCC("YV12"): case FOURCC("IYUV"): return FOURCC("I420");
      case FOURCC("V422"): case FOURCC("YUNV"): case FOURCC("YUYV"): return FOURCC("YUY2");
      case FOURCC("Y422"): case FOURCC("UYNV"): return FOURCC("UYVY");
      case FOURCC("IMC2"): return FOURCC("IMC4");
      case FOURCC("YVU9"): return FOURCC("YUV9");
      default: return pf->FourCC;
    }
  }
  if (flags & PF_RGB) {
    if (!(flags & PF_ALPHA)) {
      // AMask counts only with PF_ALPHA_MASK; otherwise it is compared as 0, so leftover bits in
      // it cannot prevent a match. Formats with PF_ALPHA skip the table and can only become B32S.
      const uint32_t alpha = (flags & PF_ALPHA_MASK) ? pf->AMask : 0;
      for (const RgbRow& row : kRgbTable)
        if (row.BitCount == pf->BitCount && row.R == pf->RMask && row.G == pf->GMask && row.B == pf->BMask &&
            row.A == alpha)
          return row.Name;
    } else if ((flags & PF_ALPHA_MASK) && pf->RMask == 0xFF && pf->GMask == 0xFF00 && pf->BMask == 0xFF0000 &&
               pf->AMask == 0xFF000000) {
      return FOURCC("B32S");
    }
    return 0;
  }
  if ((flags & PF_PALETTE) && pf->BitCount == 8 && (flags & PF_ALPHA_MASK)) return FOURCC("A8__");
  return 0;
}

// ---------------------------------------------------------------------------
// Comparison

bool PixFmt_Equal(const PixelFormat* a, const PixelFormat* b) {
  // Flags are compared first, so the tests below can read a's flags for both sides. YUV masks take
  // no part in the result.
  if (!a || !b || a->Flags != b->Flags) return false;
  if ((a->Flags & PF_PALETTE) && a->BitCount != b->BitCount) return false;
  if ((a->Flags & PF_RGB) && (a->BitCount != b->BitCount || a->RMask != b->RMask || a->GMask != b->GMask ||
                              a->BMask != b->BMask))
    return false;
  if ((a->Flags & PF_FOURCC) && a->FourCC != b->FourCC) return false;
  return true;
}

bool PixFmt_VideoFormatEqual(const VideoFormat* a, const VideoFormat* b) {
  // Direction, Aspect, Spare and Palette are not compared, so two equal formats may still be
  // turned differently or use other colours.
  return a && b && a->Width == b->Width && a->Height == b->Height && a->Pitch == b->Pitch &&
         PixFmt_Equal(&a->Pixel, &b->Pixel);
}

bool PixFmt_RectEqual(const Rect* a, const Rect* b) {
  return a && b && a->x == b->x && a->y == b->y && a->Width == b->Width && a->Height == b->Height;
}

// ---------------------------------------------------------------------------
// Direction and rectangles

int32_t PixFmt_CombineDirection(int32_t a, int32_t b, int32_t c) {
  int32_t r = ApplyMirrors(c, b);
  r ^= (a ^ b) & DIR_SWAPXY;
  return ApplyMirrors(r, a);
}

int32_t PixFmt_MirrorsFirst(int32_t direction) {
  // Moving a mirror across the exchange changes its axis: DIR_SWAPXY | DIR_MIRRORX becomes
  // DIR_SWAPXY | DIR_MIRRORY. Without the exchange the order makes no difference.
  if (!(direction & DIR_SWAPXY)) return direction;
  const int32_t x = direction & DIR_MIRRORX, y = direction & DIR_MIRRORY;
  return (direction & ~(DIR_MIRRORX | DIR_MIRRORY)) | (x ? DIR_MIRRORY : 0) | (y ? DIR_MIRRORX : 0);
}

int32_t PixFmt_DefaultAspect(int32_t, int32_t) { return ASPECT_ONE; }

void PixFmt_ClipRect(Rect* r, const VideoFormat* vf) {
  int64_t x = r->x, y = r->y, w = r->Width, h = r->Height;
  // Cutting the left or top edge must shorten the span as well: x = -10 with width 50 becomes x =
  // 0 with width 40.
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  // A rectangle starting beyond the edge gets a negative size here: x = 120 in a picture 100 wide
  // leaves -20, which empties the result. One starting exactly at the edge keeps its position with
  // width 0.
  if (w > vf->Width - x) w = vf->Width - x;
  if (h > vf->Height - y) h = vf->Height - y;
  if (w < 0 || h < 0)
    *r = Rect{0, 0, 0, 0};
  else
    *r = Rect{ClampToInt32(x), ClampToInt32(y), ClampToInt32(w), ClampToInt32(h)};
}

void PixFmt_TransformRect(const Rect* in, Rect* out, const VideoFormat* vf) {
  if (!in) {
    *out = Rect{0, 0, vf->Width, vf->Height};
    return;
  }
  // Working on a copy lets in and out be the same rectangle.
  Rect r = *in;
  if (vf->Pixel.Flags & PF_HALF_SIZE) {
    r.x >>= 1;
    r.y >>= 1;
    r.Width >>= 1;
    r.Height >>= 1;
  }
  // The exchange precedes the mirrors because Width and Height of vf belong to the stored axes.
  // For a stored 100 x 200 picture with DIR_SWAPXY | DIR_MIRRORX, {10, 20, 30, 40} becomes {20,
  // 10, 40, 30}, then x = 100 - 40 - 20 = 40.
  if (vf->Direction & DIR_SWAPXY) {
    Swap(r.x, r.y);
    Swap(r.Width, r.Height);
  }
  if (vf->Direction & DIR_MIRRORX) r.x = Mirror(vf->Width, r.Width, r.x);
  if (vf->Direction & DIR_MIRRORY) r.y = Mirror(vf->Height, r.Height, r.y);
  PixFmt_ClipRect(&r, vf);
  *out = r;
}

void PixFmt_UntransformRect(const Rect* in, Rect* out, const VideoFormat* vf) {
  Rect r = in ? *in : Rect{0, 0, vf->Width, vf->Height};
  // Steps run in the reverse order of PixFmt_TransformRect, so {40, 10, 40, 30} from the example
  // there returns to {10, 20, 30, 40}. What clipping cut off, or halving rounded away, does not
  // come back: an x of 5 returns as 4.
  if (vf->Direction & DIR_MIRRORX) r.x = Mirror(vf->Width, r.Width, r.x);
  if (vf->Direction & DIR_MIRRORY) r.y = Mirror(vf->Height, r.Height, r.y);
  if (vf->Direction & DIR_SWAPXY) {
    Swap(r.x, r.y);
    Swap(r.Width, r.Height);
  }
  if (vf->Pixel.Flags & PF_HALF_SIZE) {
    r.x = ClampToInt32(int64_t{r.x} * 2);
    r.y = ClampToInt32(int64_t{r.y} * 2);
    r.Width = ClampToInt32(int64_t{r.Width} * 2);
    r.Height = ClampToInt32(int64_t{r.Height} * 2);
  }
  *out = r;
}

// ---------------------------------------------------------------------------
// Pixels

void PixFmt_FillRect(uint8_t* plane, int32_t pitch, int32_t x, int32_t y, int32_t width, int32_t height,
                     int bitsPerPixel, uint32_t value) {
  if (!plane || width <= 0 || height <= 0) return;
  // The rectangle is not clipped to the plane, so the caller must keep it inside. The row offset
  // is computed in ptrdiff_t, which also lets a negative pitch step backwards.
  uint8_t* row = plane + static_cast<ptrdiff_t>(y) * pitch;
  switch (bitsPerPixel) {
    case 1: case 2: case 4: {
      const int perByte = 8 / bitsPerPixel;
      // The value is cut to one pixel and repeated across a byte: 1 at 2 bits per pixel gives
      // 0x55.
      const uint32_t v = value & ((1u << bitsPerPixel) - 1);
      uint8_t fill = 0;
      for (int i = 0; i < perByte; ++i) fill = static_cast<uint8_t>(fill | v << (i * bitsPerPixel));
      // Both ends round down to whole bytes. At 4 bits, width 7 fills 3 bytes and leaves the last
      // pixel, and x = 3 starts at byte 1, which is pixel 2.
      const int32_t bytes = width / perByte;
      if (!bytes) return;
      row += x / perByte;
      for (int32_t j = 0; j < height; ++j, row += pitch) std::memset(row, fill, static_cast<size_t>(bytes));
      break;
    }
    case 8:
      row += x;
      for (int32_t j = 0; j < height; ++j, row += pitch)
        std::memset(row, static_cast<uint8_t>(value), static_cast<size_t>(width));
      break;
    case 16:
      row += static_cast<ptrdiff_t>(x) * 2;
      for (int32_t j = 0; j < height; ++j, row += pitch) FillUnits(row, width, static_cast<uint16_t>(value));
      break;
    case 32:
      row += static_cast<ptrdiff_t>(x) * 4;
      for (int32_t j = 0; j < height; ++j, row += pitch) FillUnits(row, width, value);
      break;
    default:
      break;
  }
}

uint32_t PixFmt_ColorToPixel(uint32_t colour, const PixelFormat* pf) {
  // Components are signed because the U and V sums below can go negative.
  const int32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  const uint32_t invert = (pf->Flags & PF_INVERTED) ? 0xFF : 0;
  if (PixFmt_IsYuv(pf)) {
    // Fixed point with 13 fraction bits: white gives Y 234 and U and V 128, black gives 16, 128,
    // 128. U and V divide by 8192 instead of shifting, since division rounds towards zero; white's
    // V sum is -255, and a shift would turn it into 127.
    const uint32_t y = (static_cast<uint32_t>(((4128 * g + 2105 * r + 802 * b) >> 13) + 16)) ^ invert;
    const uint32_t u = (static_cast<uint32_t>((3596 * b - 2384 * g - 1212 * r) / 8192 + 128)) ^ invert;
    const uint32_t v = (static_cast<uint32_t>((3596 * r - 3015 * g - 582 * b) / 8192 + 128)) ^ invert;
    uint32_t ym = pf->RMask, um = pf->GMask, vm = pf->BMask;
    // Planar formats described by flag may never have had masks filled in, so the U-before-V
    // layout stands in for them.
    if (!ym && !um && !vm) ym = 0xFF, um = 0xFF00, vm = 0xFF0000;
    // Dividing a byte mask by 255 leaves a 1 at the bottom of every byte it covers, so the product
    // copies the component there: 0x00FF00FF / 255 is 0x00010001, and Y = 0xEA becomes 0x00EA00EA.
    return y * (ym / 255) + u * (um / 255) + v * (vm / 255);
  }
  if (pf->Flags & PF_RGB) {
    auto place = [](uint32_t component, uint32_t mask) -> uint32_t {
      // For a mask of adjacent bits, shift is the position just above its top bit, so the
      // component's highest bit lands on the mask's highest. With 0xF800 the shift is 16, and 0xFF
      // becomes 0xFF00, masked to 0xF800. A mask reaching bit 31 needs a shift of 32, hence the
      // 64-bit step.
      const int shift = PixFmt_LowestBit(mask) + PixFmt_CountBits(mask);
      return static_cast<uint32_t>((static_cast<uint64_t>(component) << shift) >> 8) & mask;
    };
    // Alpha bits stay 0, as AMask is not used.
    return place(r ^ invert, pf->RMask) | place(g ^ invert, pf->GMask) | place(b ^ invert, pf->BMask);
  }
  return 0;
}
