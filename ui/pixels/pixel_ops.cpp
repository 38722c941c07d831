#include "ui/pixels/pixel_ops.h"

#include <cstddef>
#include <cstring>

#include "ui/pixels/pixel_word.h"

using namespace pixel_word;

namespace {

// --- formats by masks --------------------------------------------------------

uint32_t Channel(const PixelOps* ops, uint32_t word, int c) {
  // A field narrower than 8 bits lands at the top of the byte with zeros below it. With mask
  // 0x7C00 the stored mask is 0x7C0000 and the shift 15, so the word 0x7C00 gives 0xF8, not 0xFF.
  // The 64-bit step keeps bits 24 to 31 of the word from being lost in the shift by 8.
  return static_cast<uint32_t>(((static_cast<uint64_t>(word) << 8) & ops->Mask[c]) >> ops->Shift[c]);
}
// The inverse of Channel, cutting off low bits without rounding: 0xFF with mask 0x7C00 becomes
// 0x7F80 after the shifts and 0x7C00 after the mask. An absent channel has a zero mask and adds
// nothing to the word.
uint32_t Field(const PixelOps* ops, uint32_t value, int c) {
  return static_cast<uint32_t>(((static_cast<uint64_t>(value) << ops->Shift[c]) >> 8) & (ops->Mask[c] >> 8));
}

PixelRgb UnpackMasks(const PixelOps* ops, uint32_t word) {
  // The masks describe the word before swapping, so the bytes must be put in order before a
  // channel is taken out; PackMasks swaps last for the same reason.
  if (ops->Swapped)
    word = ops->BytesPerPixel == 2 ? __builtin_bswap16(static_cast<uint16_t>(word)) : __builtin_bswap32(word);
  // Without an alpha mask the pixel counts as opaque; Channel would give 0 here.
  const uint32_t a = ops->Mask[3] ? Channel(ops, word, 3) : 0xFF;
  return Rgb(Channel(ops, word, 0), Channel(ops, word, 1), Channel(ops, word, 2), a);
}
uint32_t PackMasks(const PixelOps* ops, PixelRgb c) {
  const uint32_t w = Field(ops, Red(c), 0) | Field(ops, Green(c), 1) | Field(ops, Blue(c), 2) | Field(ops, Alpha(c), 3);
  if (!ops->Swapped) return w;
  return ops->BytesPerPixel == 2 ? __builtin_bswap16(static_cast<uint16_t>(w)) : __builtin_bswap32(w);
}

uint8_t* At(const PixelRow& row, int32_t index, int32_t bytes) {
  return row.Plane[0] + static_cast<ptrdiff_t>(index) * bytes;
}

uint32_t LoadBytes(const uint8_t* p, int32_t bytes) {
  switch (bytes) {
    case 1: return p[0];
    case 2: return Load<uint16_t>(p);
    // Put together byte by byte, lowest first, because a 4-byte load would read past the last
    // pixel of a row.
    case 3: return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    default: return Load<uint32_t>(p);
  }
}
void StoreBytes(uint8_t* p, int32_t bytes, uint32_t w) {
  switch (bytes) {
    case 1: p[0] = static_cast<uint8_t>(w); break;
    case 2: Store<uint16_t>(p, static_cast<uint16_t>(w)); break;
    case 3:
      p[0] = static_cast<uint8_t>(w), p[1] = static_cast<uint8_t>(w >> 8), p[2] = static_cast<uint8_t>(w >> 16);
      break;
    default: Store<uint32_t>(p, w); break;
  }
}

PixelRgb ReadMasks(const PixelOps* ops, const PixelRow& row, int32_t i) {
  return UnpackMasks(ops, LoadBytes(At(row, i, ops->BytesPerPixel), ops->BytesPerPixel));
}
void WriteMasks(const PixelOps* ops, const PixelRow& row, int32_t i, PixelRgb c) {
  StoreBytes(At(row, i, ops->BytesPerPixel), ops->BytesPerPixel, PackMasks(ops, c));
}

// --- formats with operations of their own -----------------------------------

// Word formats over their codecs.
template <class Codec>
struct CodecOps {
  static PixelRgb Unpack(const PixelOps*, uint32_t w) { return Codec::Unpack(w); }
  static uint32_t Pack(const PixelOps*, PixelRgb c) { return Codec::Pack(c); }
  static PixelRgb Read(const PixelOps*, const PixelRow& row, int32_t i) {
    return Codec::Get(At(row, i, Codec::kBytes));
  }
  static void Write(const PixelOps*, const PixelRow& row, int32_t i, PixelRgb c) {
    Codec::Put(At(row, i, Codec::kBytes), c);
  }
  // Replaces the four mask functions together; Blend and Caps are left for Pixel_GetFormatOps to
  // set.
  static void Set(PixelOps* ops) { ops->Read = Read, ops->Write = Write, ops->Unpack = Unpack, ops->Pack = Pack; }
};

// Palette formats: indices of BitCount bits, the small ones most
// significant bits first.
uint32_t PaletteIndex(const PixelOps* ops, const uint8_t* row, int32_t i) {
  // The leftmost pixel sits in the highest bits. At 2 bits, pixel 5 is in byte 1 and is shifted
  // down by 2 * (3 - 1) = 4; at 1 bit, pixel 10 is in byte 1 and is shifted down by 5.
  switch (ops->BitCount) {
    case 8: return row[i];
    case 4: return (row[i >> 1] >> (4 * (1 - (i & 1)))) & 0xF;
    case 2: return (row[i >> 2] >> (2 * (3 - (i & 3)))) & 0x3;
    default: return (row[i >> 3] >> (7 - (i & 7))) & 0x1;
  }
}
PixelRgb UnpackPalette(const PixelOps* ops, uint32_t index) {
  // Masking the index to BitCount bits keeps it inside the palette, which must therefore hold
  // 2^BitCount entries, 16 for a 4-bit format.
  const uint8_t* e = ops->Palette + static_cast<size_t>(index & ((1u << ops->BitCount) - 1)) * PALETTE_ENTRY_SIZE;
  return Rgb(e[0], e[1], e[2]);
}
PixelRgb ReadPalette(const PixelOps* ops, const PixelRow& row, int32_t i) {
  return UnpackPalette(ops, PaletteIndex(ops, row.Plane[0], i));
}

// 'A8__': grey in, the average of red, green and blue out.
PixelRgb UnpackA8(const PixelOps*, uint32_t w) { return Grey(w & 0xFF); }
// Pure red gives 255 / 3 = 85, and the largest sum, 765, gives 255, so the result fits a byte.
uint32_t PackAverage(const PixelOps*, PixelRgb c) { return (Red(c) + Green(c) + Blue(c)) / 3; }
PixelRgb ReadA8(const PixelOps*, const PixelRow& row, int32_t i) { return Grey(row.Plane[0][i]); }
void WriteA8(const PixelOps* ops, const PixelRow& row, int32_t i, PixelRgb c) {
  row.Plane[0][i] = static_cast<uint8_t>(PackAverage(ops, c));
}

// Planar YUV, BT.601 in 13-bit fixed point; chroma at index >> the shift.
PixelRgb ReadYuv(const PixelOps* ops, const PixelRow& row, int32_t i) {
  // Luma 16 is black and 235 is full scale: 9576 * 219 >> 13 is 255. Values outside that range,
  // and strong chroma, can leave 0..255, which is why each channel is clamped.
  const int32_t y = 9576 * (row.Plane[0][i] - 16);
  const int32_t u = row.Plane[1][i >> ops->ChromaShift] - 128;
  const int32_t v = row.Plane[2][i >> ops->ChromaShift] - 128;
  return Rgb(Clamp255((y + 13123 * v) >> 13), Clamp255((y - 3218 * u - 6686 * v) >> 13),
             Clamp255((y + 16591 * u) >> 13));
}
void WriteYuv(const PixelOps* ops, const PixelRow& row, int32_t i, PixelRgb c) {
  const int32_t r = static_cast<int32_t>(Red(c)), g = static_cast<int32_t>(Green(c)), b = static_cast<int32_t>(Blue(c));
  // White gives 7035 * 255 / 8192 = 218, plus 16 = 234, which ReadYuv turns back into 254, so a
  // round trip is not exact.
  row.Plane[0][i] = static_cast<uint8_t>(Clamp255((4128 * g + 2105 * r + 802 * b) / 8192 + 16));
  // Pixels sharing a chroma sample each overwrite it, without averaging. With a shift of 1, pixels
  // 0 and 1 both write sample 0 and the later write stays.
  row.Plane[1][i >> ops->ChromaShift] = static_cast<uint8_t>(Clamp255((3596 * b - 2384 * g - 1212 * r) / 8192 + 128));
  row.Plane[2][i >> ops->ChromaShift] = static_cast<uint8_t>(Clamp255((3596 * r - 3015 * g - 582 * b) / 8192 + 128));
}

// --- defaults and blending ------------------------------------------------------

PixelRgb ReadWhite(const PixelOps*, const PixelRow&, int32_t) { return 0xFFFFFFFF; }
void WriteNothing(const PixelOps*, const PixelRow&, int32_t, PixelRgb) {}
void BlendNothing(const PixelOps*, const PixelRow&, int32_t, PixelRgb, int32_t) {}
// Needs a format that can be read as well as written, since the present pixel is mixed with the
// colour. Pixel_GetFormatOps installs it just for writable formats, and each of those has a reader
// too.
void BlendPixel(const PixelOps* ops, const PixelRow& row, int32_t i, PixelRgb c, int32_t alpha) {
  ops->Write(ops, row, i, Mix(c, ops->Read(ops, row, i), alpha));
}

// Planar YUV in three planes (NV12 and NV21 keep U and V in one), with its
// chroma shifts.
bool IsThreePlaneYuv(const PixelFormat* pf, int* xShift, int* yShift = nullptr, int* pitchShift = nullptr) {
  if ((pf->Flags & PF_FOURCC) &&
      (PixFmt_UpperFourCC(pf->FourCC) == FOURCC("NV12") || PixFmt_UpperFourCC(pf->FourCC) == FOURCC("NV21")))
    return false;
  return PixFmt_ChromaShifts(pf, xShift, yShift, pitchShift);
}

// Storing the mask 8 bits higher lets Channel manage with a right shift even for a narrow field at
// bit 0: mask 0x1F gets shift 5, and 0x1F00 >> 5 is 0xF8. A zero mask gets shift 0 and reads as 0.
void SetMask(PixelOps* ops, int c, uint32_t mask) {
  ops->Mask[c] = static_cast<uint64_t>(mask) << 8;
  ops->Shift[c] = mask ? PixFmt_LowestBit(mask) + PixFmt_CountBits(mask) : 0;
}

}  // namespace

// A palette format never counts as having alpha, even with the alpha flag set, because its pixels
// are indices.
bool Pixel_HasAlpha(const PixelFormat* format) {
  return (format->Flags & PF_ALPHA_MASK) && !(format->Flags & PF_PALETTE);
}

bool Pixel_GetFormatOps(PixelOps* ops, const PixelFormat* format, const uint8_t* palette) {
  *ops = PixelOps{};
  ops->Read = ReadWhite;
  ops->Write = WriteNothing;
  ops->Unpack = UnpackMasks;
  ops->Pack = PackMasks;
  ops->Blend = BlendNothing;
  ops->Kind = PixFmt_CanonicalFourCC(format);
  ops->BitCount = PixFmt_BitsPerPixel(format);
  // Rounds up, so 15 bits take 2 bytes and a 4-bit format counts as 1.
  ops->BytesPerPixel = (ops->BitCount + 7) / 8;
  if (format->Flags & PF_RGB) {
    SetMask(ops, 0, format->RMask);
    SetMask(ops, 1, format->GMask);
    SetMask(ops, 2, format->BMask);
    if (Pixel_HasAlpha(format)) SetMask(ops, 3, format->AMask);
  }
  const int32_t bits = ops->BitCount;
  int xShift = 0;
  // This test comes first, so a palette that was passed in decides even if Kind is 'A8__'; without
  // one the format falls through to the tests below.
  if ((format->Flags & PF_PALETTE) && palette && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
    // Only the pointer is kept: the palette must outlive the ops and whatever converter holds a
    // copy of them.
    ops->Palette = palette;
    ops->Read = ReadPalette;
    ops->Unpack = UnpackPalette;
    ops->Caps = PIXEL_CAN_READ;  // no inverse palette: palette pixels are only ever copied
  } else if (ops->Kind == FOURCC("A8__")) {
    ops->Read = ReadA8;
    ops->Write = WriteA8;
    ops->Unpack = UnpackA8;
    ops->Pack = PackAverage;
    ops->Caps = PIXEL_CAN_READ | PIXEL_CAN_WRITE;
  } else if (IsThreePlaneYuv(format, &xShift)) {
    ops->Planar = true;
    ops->ChromaShift = xShift;
    ops->Read = ReadYuv;
    ops->Write = WriteYuv;
    ops->Unpack = UnpackA8;  // grey
    ops->Pack = PackAverage;
    ops->Caps = PIXEL_CAN_READ | PIXEL_CAN_WRITE;
  } else if ((format->Flags & PF_RGB) && bits >= 8 && bits <= 32) {
    // PF_ALPHA marks the byte-swapped layouts here, while PF_ALPHA_MASK tells whether there is an
    // alpha channel. Formats of 1 or 3 bytes are not swapped.
    ops->Swapped = (ops->BytesPerPixel == 2 || ops->BytesPerPixel == 4) && (format->Flags & PF_ALPHA);
    ops->Caps = PIXEL_CAN_READ | PIXEL_CAN_WRITE;
    ops->Read = ReadMasks;
    ops->Write = WriteMasks;
    // These kinds trade the mask functions for their codec; other layouts, 24-bit ones included,
    // keep working through the masks set above.
    switch (ops->Kind) {
      case FOURCC("R32_"): CodecOps<R32Codec>::Set(ops); break;
      case FOURCC("R16_"): CodecOps<R16Codec>::Set(ops); break;
      case FOURCC("R32A"): CodecOps<R32ACodec>::Set(ops); break;
      case FOURCC("B32A"): CodecOps<B32ACodec>::Set(ops); break;
      case FOURCC("B32S"): CodecOps<B32SCodec>::Set(ops); break;
      default: break;
    }
  } else {
    return false;
  }
  if (ops->Caps & PIXEL_CAN_WRITE) ops->Blend = BlendPixel;
  return true;
}

// The chroma planes have a row step and pitch of their own: with both shifts 1 and a pitch of 640,
// row 5 uses chroma row 2 at offset 2 * 320 = 640. Planes 1 and 2 must be U and V in that order,
// as ReadYuv takes them; for other formats they stay null.
PixelRow Pixel_RowAddress(const VideoFormat* format, void* const* planes, int32_t row) {
  PixelRow r{};
  r.Plane[0] = static_cast<uint8_t*>(planes[0]) + static_cast<ptrdiff_t>(row) * format->Pitch;
  int xShift = 0, yShift = 0, pitchShift = 0;
  if (IsThreePlaneYuv(&format->Pixel, &xShift, &yShift, &pitchShift)) {
    const ptrdiff_t offset = static_cast<ptrdiff_t>(row >> yShift) * (format->Pitch >> pitchShift);
    r.Plane[1] = static_cast<uint8_t*>(planes[1]) + offset;
    r.Plane[2] = static_cast<uint8_t*>(planes[2]) + offset;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Row converters

namespace {

void StepNothing(const PixelConverter*, const PixelRow&, const PixelRow&, int32_t) {}

void StepCopy(const PixelConverter* c, const PixelRow& src, const PixelRow& dst, int32_t count) {
  // Rounds up to whole bytes: 5 pixels of 4 bits copy 3 bytes, so the unused half of the last byte
  // is overwritten as well.
  std::memcpy(dst.Plane[0], src.Plane[0], (static_cast<size_t>(count) * c->CopyBits + 7) / 8);
  if (c->Src.Planar) {
    // An odd width still needs its last chroma sample: 5 pixels with a shift of 1 copy 3 bytes per
    // plane.
    const size_t chroma = (static_cast<size_t>(count) + (size_t{1} << c->Src.ChromaShift) - 1) >> c->Src.ChromaShift;
    std::memcpy(dst.Plane[1], src.Plane[1], chroma);
    std::memcpy(dst.Plane[2], src.Plane[2], chroma);
  }
}

// Identical packed formats, right to left: the pixel values are moved as
// they are (palette indices included).
void StepMirrorCopy(const PixelConverter* c, const PixelRow& src, const PixelRow& dst, int32_t count) {
  // Source and destination must be separate rows, because the left end is written before it would
  // be read for the right end.
  const int32_t bits = c->CopyBits;
  if (bits >= 8) {
    const int32_t bytes = bits / 8;
    for (int32_t i = 0; i < count; ++i) std::memcpy(At(dst, i, bytes), At(src, count - 1 - i, bytes), bytes);
    return;
  }
  // Pixel_BuildConverter lets only 1, 2 and 4 bits come this far, so the division is exact and no
  // pixel crosses a byte.
  const int32_t perByte = 8 / bits;
  const uint32_t mask = (1u << bits) - 1;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t from = count - 1 - i;
    const int shiftFrom = bits * (perByte - 1 - from % perByte);
    const int shiftTo = bits * (perByte - 1 - i % perByte);
    const uint32_t v = (src.Plane[0][from / perByte] >> shiftFrom) & mask;
    uint8_t& out = dst.Plane[0][i / perByte];
    // Changes just this pixel's bits, keeping its neighbours in the byte, including those beyond
    // count.
    out = static_cast<uint8_t>((out & ~(mask << shiftTo)) | (v << shiftTo));
  }
}

void StepPixels(const PixelConverter* c, const PixelRow& src, const PixelRow& dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) c->Dst.Write(&c->Dst, dst, i, c->Src.Read(&c->Src, src, i));
}
void StepPixelsMirrored(const PixelConverter* c, const PixelRow& src, const PixelRow& dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) c->Dst.Write(&c->Dst, dst, i, c->Src.Read(&c->Src, src, count - 1 - i));
}

template <typename Word>
void StepPaletteTable(const PixelConverter* c, const PixelRow& src, const PixelRow& dst, int32_t count) {
  const uint8_t* in = src.Plane[0];
  for (int32_t i = 0; i < count; ++i) Store<Word>(At(dst, i, sizeof(Word)), static_cast<Word>(c->Table[in[i]]));
}

using StepFn = void (*)(const PixelConverter*, const PixelRow&, const PixelRow&, int32_t);

template <class From, class To>
void StepCodecs(const PixelConverter*, const PixelRow& src, const PixelRow& dst, int32_t count) {
  const uint8_t* in = src.Plane[0];
  uint8_t* out = dst.Plane[0];
  for (int32_t i = 0; i < count; ++i, in += From::kBytes, out += To::kBytes) To::Put(out, From::Get(in));
}

// Both formats with a codec: a loop without calls per pixel.
template <class From>
StepFn CodecStepTo(FourCC to) {
  // A null result is no failure: the builder then stays with StepPixels.
  switch (to) {
    case FOURCC("R32_"): return StepCodecs<From, R32Codec>;
    case FOURCC("R16_"): return StepCodecs<From, R16Codec>;
    case FOURCC("R24_"): return StepCodecs<From, R24Codec>;
    case FOURCC("R32A"): return StepCodecs<From, R32ACodec>;
    case FOURCC("B32A"): return StepCodecs<From, B32ACodec>;
    case FOURCC("B32_"): return StepCodecs<From, B32Codec>;
    case FOURCC("B32S"): return StepCodecs<From, B32SCodec>;
    default: return nullptr;
  }
}
StepFn CodecStep(FourCC from, FourCC to) {
  switch (from) {
    case FOURCC("R32_"): return CodecStepTo<R32Codec>(to);
    case FOURCC("R16_"): return CodecStepTo<R16Codec>(to);
    case FOURCC("R24_"): return CodecStepTo<R24Codec>(to);
    case FOURCC("R32A"): return CodecStepTo<R32ACodec>(to);
    case FOURCC("B32A"): return CodecStepTo<B32ACodec>(to);
    case FOURCC("B32_"): return CodecStepTo<B32Codec>(to);
    case FOURCC("B32S"): return CodecStepTo<B32SCodec>(to);
    default: return nullptr;
  }
}

void RunStep(const PixelConverter* c, const PixelRow& src, const PixelRow& dst, int32_t count) {
  c->Step(c, src, dst, count);
}
// Runs the conversion as if the destination had no alpha, then goes over the row again to set it.
// With an AlphaWord of 0xFF000000 and a KeyWord of 0x0000FF00, a pixel of that colour ends with
// alpha 0 and the others with 255. The fixed 4-byte pixels rely on AlphaFix being set for 32-bit
// destinations alone.
void RunWithAlpha(const PixelConverter* c, const PixelRow& src, const PixelRow& dst, int32_t count) {
  c->Step(c, src, dst, count);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* p = At(dst, i, 4);
    // The alpha bits are cleared first because a raw copy brings along whatever the source held in
    // its unused bits, which would spoil the key comparison.
    const uint32_t colour = Load<uint32_t>(p) & ~c->AlphaWord;
    Store<uint32_t>(p, (c->Keyed && colour == c->KeyWord) ? colour : colour | c->AlphaWord);
  }
}

}  // namespace

// Same pixel layout: the flags that say nothing about it (still picture,
// frame times ...) are left out.
bool pixel_word::SameLayout(const PixelFormat* a, const PixelFormat* b) {
  constexpr uint32_t kLayout = PF_FOURCC | PF_PALETTE | PF_RGB | PF_YUV420 | PF_YUV420_SHARED | PF_YUV422 | PF_YUV444 |
                               PF_YUV410 | PF_INVERTED | PF_ALPHA | PF_ALPHA_MASK;
  PixelFormat x = *a, y = *b;
  x.Flags &= kLayout;
  y.Flags &= kLayout;
  return PixFmt_Equal(&x, &y) && (!Pixel_HasAlpha(a) || a->AMask == b->AMask);
}

// Tries a raw copy first, then checks that the source can be read and the destination written,
// then picks the fastest Step that fits. On false, Run may still be called and leaves the
// destination unchanged. A key of -1 means none, and a key matters only where alpha is filled in.
bool Pixel_BuildConverter(PixelConverter* c, const PixelFormat* src, const uint8_t* srcPalette, const PixelFormat* dst,
                          bool mirror, int32_t key) {
  *c = PixelConverter{};
  c->Run = RunStep;
  c->Step = StepNothing;
  c->Mirror = mirror;
  PixelFormat written = *dst;
  // Dropping alpha from the working copy of the format lets a source that differs from the
  // destination only in alpha match SameLayout and take the raw copy.
  if (Pixel_HasAlpha(dst) && !Pixel_HasAlpha(src)) {
    written.Flags &= ~PF_ALPHA_MASK;
    written.AMask = 0;
    if (dst->BitCount == 32) {
      c->AlphaFix = true;
      // RunWithAlpha works on words as they lie in memory, so the mask is swapped along with the
      // layout: 0xFF000000 becomes 0x000000FF.
      c->AlphaWord = (dst->Flags & PF_ALPHA) ? __builtin_bswap32(dst->AMask) : dst->AMask;
    }
  }
  (void)Pixel_GetFormatOps(&c->Src, src, srcPalette);
  (void)Pixel_GetFormatOps(&c->Dst, &written, nullptr);
  if (c->AlphaFix) {
    c->Run = RunWithAlpha;
    c->Keyed = key != -1;
    // The key is packed by the destination's ops because it is compared after conversion, not with
    // the source pixels.
    if (c->Keyed) c->KeyWord = c->Dst.Pack(&c->Dst, Opaque(static_cast<uint32_t>(key))) & ~c->AlphaWord;
  }
  // Mirrored copies move whole pixel values: not for YUV, whose pixels share
  // chroma, nor for sizes that do not divide bytes or fill whole ones.
  const int32_t bits = c->Src.BitCount;
  const bool movable = !PixFmt_IsYuv(src) && (bits % 8 == 0 || bits == 1 || bits == 2 || bits == 4);
  // Placed before the capability check so that palette pixels, which have no writer, can still be
  // copied to the same layout.
  if (SameLayout(src, &written) && bits > 0 && (!mirror || movable)) {
    c->CopyBits = bits;
    c->Step = mirror ? StepMirrorCopy : StepCopy;
    return true;
  }
  if (!(c->Src.Caps & PIXEL_CAN_READ) || !(c->Dst.Caps & PIXEL_CAN_WRITE)) {
    // RunWithAlpha would alter the destination even with a Step that does nothing, so the plain
    // runner is put back.
    c->Run = RunStep;
    return false;
  }
  if (mirror) {
    c->Step = StepPixelsMirrored;
    return true;
  }
  c->Step = StepPixels;
  // Fast paths: 8-bit palettes through a table of pixel words, and the
  // layouts with a codec.
  const int32_t dstBytes = c->Dst.BytesPerPixel;
  if (c->Src.Palette && c->Src.BitCount == 8 && (written.Flags & PF_RGB) && (dstBytes == 2 || dstBytes == 4)) {
    // Each index is unpacked and packed once here, leaving a lookup and a store per pixel. The
    // destination ops already swap bytes where needed, so the table holds words ready for memory.
    for (uint32_t i = 0; i < 256; ++i) c->Table[i] = c->Dst.Pack(&c->Dst, c->Src.Unpack(&c->Src, i));
    c->Step = dstBytes == 4 ? StepPaletteTable<uint32_t> : StepPaletteTable<uint16_t>;
  } else if (const StepFn codecs = CodecStep(c->Src.Kind, c->Dst.Kind)) {
    c->Step = codecs;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Span writer

namespace {

template <typename Word>
void FillWords(const PixelSpanWriter* w, const PixelRow& row, int32_t x0, int32_t x1) {
  const Word word = static_cast<Word>(w->Word);
  for (int32_t x = x0; x < x1; ++x) Store<Word>(At(row, x, sizeof(Word)), word);
}
void FillBytes(const PixelSpanWriter* w, const PixelRow& row, int32_t x0, int32_t x1) {
  // The check is needed because an inverted span would turn into a huge size_t; the loops of the
  // other fills simply do not run.
  if (x1 > x0) std::memset(row.Plane[0] + x0, static_cast<int>(w->Word & 0xFF), static_cast<size_t>(x1 - x0));
}
void FillPixels(const PixelSpanWriter* w, const PixelRow& row, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) w->Ops.Write(&w->Ops, row, x, w->Colour);
}

}  // namespace

void Pixel_InitSpanWriter(PixelSpanWriter* w, const PixelFormat* format, uint32_t colour) {
  *w = PixelSpanWriter{};
  (void)Pixel_GetFormatOps(&w->Ops, format, nullptr);
  w->Colour = Opaque(colour);
  w->Word = w->Ops.Pack(&w->Ops, w->Colour);
  w->Fill = FillPixels;
  // Packed formats whose every pixel is the same word take it as it is.
  if (!(w->Ops.Caps & PIXEL_CAN_WRITE) || w->Ops.Planar) return;
  // Sizes without a case, such as 24 bits, also keep FillPixels.
  switch (w->Ops.BitCount) {
    case 8: w->Fill = FillBytes; break;
    case 16: w->Fill = FillWords<uint16_t>; break;
    case 32: w->Fill = FillWords<uint32_t>; break;
    default: break;
  }
}

void Pixel_RampSpan(const PixelSpanWriter* w, const PixelRow& row, int32_t x0, int32_t x1, int32_t alpha0,
                    int32_t alpha1) {
  // Also keeps the division below from dividing by zero.
  if (x1 <= x0) return;
  // Alpha advances in 16.16 fixed point, and x1 is excluded. From 0 to 255 over 4 pixels the step
  // is 63.75 and the pixels get 0, 63, 127 and 191; alpha1 itself belongs to x1, where an
  // adjoining span can start. The step truncates toward zero, so the ramp does not overshoot
  // alpha1.
  const int64_t step = (static_cast<int64_t>(alpha1 - alpha0) << 16) / (static_cast<int64_t>(x1) - x0);
  int64_t alpha = static_cast<int64_t>(alpha0) << 16;
  for (int32_t x = x0; x < x1; ++x, alpha += step)
    w->Ops.Blend(&w->Ops, row, x, w->Colour, static_cast<int32_t>(alpha >> 16));
}
