// Pixels of the UI in software: per-format pixel operations, row converters
// between formats, the span writer the rasterizers fill with, the bilinear
// stretch blit that turns a decoded picture into a bitmap surface of the
// screen's format, and the tiled alpha draw that blends bitmaps onto locked
// pixels. Portable code only (no platform calls); UI thread only. This is
// independent of the video outputs' blitter.
//
// Colours handed in (colour keys, fill colours, the background and
// foreground of alpha maps) are colour params, 0x00BBGGRR: red in the low
// byte. Inside, the operations carry a colour as a PixelRgb.
//
// The formats with operations of their own, by canonical FOURCC
// (PixFmt_CanonicalFourCC) and pixel word (a native 32-bit or 16-bit word):
//   'R32_' 0x00RRGGBB     'R32A' 0xAARRGGBB     'B32A' 0xAABBGGRR
//   'B32S' 0xRRGGBBAA     'R16_' 5-6-5, red in bits 11-15
//   'R24_' three bytes blue, green, red (by masks, below)
//   'A8__' one byte of alpha or grey (palette flag, 8 bits, alpha-mask flag)
//   palette formats of 1, 2, 4 and 8 bits with a palette (indices of the
//     small ones most significant bits first)
//   planar YUV with three planes (4:2:0, 4:2:2, 4:4:4, 4:1:0; not NV12/NV21)
// Every other RGB format of 1 to 4 bytes per pixel goes by its masks; for 2
// and 4 bytes the PF_ALPHA flag (0x1000000) means the pixel word is stored
// byte-swapped (big-endian), which is how 'B32S' is 'B32A' turned around.
#pragma once

#include <cstdint>

#include "engine/graph/pixel_format.h"
#include "base/types.h"

// A colour as the operations carry it: 0xAABBGGRR, red in the low byte as in
// colour params. Reads of formats without alpha give alpha 0xff; writes to
// them ignore the top byte.
using PixelRgb = uint32_t;

// Where one row of a picture is. Packed formats use Plane[0]; planar YUV has
// the luma row in Plane[0] and the U and V rows that go with it (row >> the
// vertical chroma shift) in Plane[1] and Plane[2]. Sources are only read
// through it.
struct PixelRow {
  uint8_t* Plane[3];
};

// What the operations of a format can do.
inline constexpr uint32_t PIXEL_CAN_READ = 0x1;   // Read and Unpack give the pixels' colours
inline constexpr uint32_t PIXEL_CAN_WRITE = 0x2;  // Write and Blend change pixels

// The operations of one pixel format (Pixel_GetFormatOps). index counts
// pixels from the start of the row; alpha of Blend is 0 (keep the pixel) to
// 256 (the colour). A format without operations of its own reads white
// (0xffffffff) and writes nothing.
struct PixelOps {
  PixelRgb (*Read)(const PixelOps* ops, const PixelRow& row, int32_t index);
  void (*Write)(const PixelOps* ops, const PixelRow& row, int32_t index, PixelRgb rgb);
  // A pixel word of the format (as stored: a native 16- or 32-bit word, 24
  // bits little-endian, a byte, or a palette index) to a colour, and back.
  PixelRgb (*Unpack)(const PixelOps* ops, uint32_t word);
  uint32_t (*Pack)(const PixelOps* ops, PixelRgb rgb);
  // pixel = (alpha * rgb + (256 - alpha) * pixel) >> 8 for red, green, blue;
  // the pixel's alpha is kept.
  void (*Blend)(const PixelOps* ops, const PixelRow& row, int32_t index, PixelRgb rgb, int32_t alpha);
  uint32_t Caps;     // PIXEL_CAN_*
  FourCC Kind;       // the canonical FOURCC, 0 for layouts without one
  int32_t BitCount;  // bits per pixel of the first plane
  int32_t BytesPerPixel;
  bool Planar;          // planar YUV: three planes
  int32_t ChromaShift;  // planar YUV: horizontal chroma shift
  bool Swapped;         // formats by masks: 2- and 4-byte words stored byte-swapped
  // Formats by masks: red, green, blue and alpha masks shifted left by 8,
  // and per channel the mask's lowest bit plus its bit count; a channel of
  // n bits reads as its value << (8 - n) (n < 8) or its top 8 bits.
  uint64_t Mask[4];
  int32_t Shift[4];
  const uint8_t* Palette;  // palette formats: entries of red, green, blue and an unused byte (borrowed)
};

// Fills ops for a format. palette: the entries of a palette format (borrowed
// for as long as ops is used), else ignored. Answers false when the format
// has no operations of its own (ops then read white and write nothing).
bool Pixel_GetFormatOps(PixelOps* ops, const PixelFormat* format, const uint8_t* palette);

// True when the format carries alpha in its pixels: the alpha-mask flag
// (0x4000000) on a format that is not a palette format.
bool Pixel_HasAlpha(const PixelFormat* format);

// The row of a picture whose planes start at planes[0..2] (Y, U, V for
// planar YUV; the chroma pitch is Pitch >> the chroma pitch shift): the
// row's address is plane + row * pitch. row counts from the first stored
// row, 0 <= row < Height.
PixelRow Pixel_RowAddress(const VideoFormat* format, void* const* planes, int32_t row);

// --- row converters --------------------------------------------------------

// Converts rows of one format into rows of another. Identical formats copy
// bytes; 8-bit palette, 'R24_' and 'R32_' sources into 'R32_' and 'R16_'
// have table or shift paths; everything else goes pixel by pixel through
// Read and Write (5-6-5 packing ((g >> 2) << 5) | (b >> 3) | ((r >> 3) << 11)).
// A destination with alpha fed from a source without it is written as if
// without alpha, and a 32-bit one then gets its alpha: 0 where the pixel is
// the colour key, 0xff elsewhere. A value type: nothing to free.
struct PixelConverter {
  void (*Run)(const PixelConverter* c, const PixelRow& src, const PixelRow& dst, int32_t count);
  void (*Step)(const PixelConverter* c, const PixelRow& src, const PixelRow& dst,
               int32_t count);  // Run without the alpha
  PixelOps Src;
  PixelOps Dst;         // as written (without alpha when the alpha is set afterwards)
  bool Mirror;          // the source is read right to left
  int32_t CopyBits;     // identical formats: bits per pixel of the first plane, else 0
  bool AlphaFix;        // 32-bit destination whose alpha is set after each row
  uint32_t AlphaWord;   // its alpha bits in the pixel word
  bool Keyed;           // a colour key takes alpha 0
  uint32_t KeyWord;     // the key as a pixel word without alpha
  uint32_t Table[256];  // 8-bit palette sources: pixel word per index
};

// Builds a converter from src (with srcPalette for a palette source) to dst.
// mirror: read the source from right to left. key: colour key 0x00BBGGRR
// for the alpha set after each row, or -1. Answers false for a pair it
// cannot convert (a source that cannot be read or a destination that cannot
// be written, unless the two are identical); c then converts nothing.
bool Pixel_BuildConverter(PixelConverter* c, const PixelFormat* src, const uint8_t* srcPalette, const PixelFormat* dst,
                          bool mirror, int32_t key);

// Converts count pixels of one row.
inline void Pixel_ConvertRow(const PixelConverter* c, const PixelRow& src, const PixelRow& dst, int32_t count) {
  c->Run(c, src, dst, count);
}

// --- span writer -----------------------------------------------------------

// Writes one colour into runs of pixels of a row. A value type: nothing to
// free.
struct PixelSpanWriter {
  void (*Fill)(const PixelSpanWriter* w, const PixelRow& row, int32_t x0, int32_t x1);
  PixelOps Ops;
  PixelRgb Colour;  // alpha 0xff: fills are opaque
  uint32_t Word;    // the colour as a pixel word
};

// colour: 0x00BBGGRR.
void Pixel_InitSpanWriter(PixelSpanWriter* w, const PixelFormat* format, uint32_t colour);

// Writes the colour to pixels x0 <= x < x1 of the row (nothing when x1 <= x0).
inline void Pixel_FillSpan(const PixelSpanWriter* w, const PixelRow& row, int32_t x0, int32_t x1) {
  w->Fill(w, row, x0, x1);
}

// Blends the colour into pixels x0 <= x < x1 with an alpha that goes
// linearly from alpha0 at x0 towards alpha1 (both 0 to 256) in 16.16 steps.
void Pixel_RampSpan(const PixelSpanWriter* w, const PixelRow& row, int32_t x0, int32_t x1, int32_t alpha0,
                    int32_t alpha1);

// --- stretch blit ----------------------------------------------------------

// Converts and scales the picture src (planes srcPlanes) into dst (planes
// dstPlanes), whole picture to whole picture. Where the two directions
// differ in DIR_MIRRORY the rows go bottom-up, in DIR_MIRRORX the source is
// read right to left (the exchange of x and y is not done here).
// Same size: each row is converted. Other sizes: bilinear with 8-bit
// weights, destination pixel centres mapped onto the source ((src size << 16)
// / dst size per step, in 64 bits), edge pixels repeated.
// key: colour key 0x00BBGGRR or -1. A scaled pixel whose key neighbours
// weigh more than 40000 of 65536 (160 of 256 where it is mixed along one
// axis only) becomes the key; otherwise key neighbours count as background
// (0x00BBGGRR). Destinations with alpha from sources without it get alpha 0
// at the key and 0xff elsewhere (32-bit destinations).
// Answers ERR_INVALID_PARAM for a missing format, plane or size,
// ERR_NOT_SUPPORTED for a pair the converters do not handle and
// ERR_OUT_OF_MEMORY when the work rows ((dst width + 2 * src width) * 4
// bytes) cannot be had.
[[nodiscard]] ErrorCode Pixel_StretchBlit(const VideoFormat* src, const VideoFormat* dst, const void* const* srcPlanes,
                                          void* const* dstPlanes, int32_t key, uint32_t background);

// --- tiled alpha draw ------------------------------------------------------

// A block of packed pixels: the first pixel, the bytes from one row to the
// next (negative for bottom-up) and the format. Borrowed.
struct PixelSurface {
  uint8_t* Pixels;
  int32_t Pitch;
  const PixelFormat* Format;
};

// The colours an alpha map is drawn in (0x00BBGGRR; Background -1: none).
struct PixelColours {
  int32_t Background;
  uint32_t Foreground;
};

// Fills width x height pixels of dst with the picture src (srcWidth x
// srcHeight) repeated in both directions, starting at source pixel
// (xOffset, yOffset), each taken modulo the picture's size (negative
// values wrap). Handles:
//   'R32A' onto 'R32_' or 'R16_': alpha 0 keeps the destination, 255
//     copies, others blend (t * src + (256 - t) * dst) >> 8;
//   'A8__' with colours onto 'R32_' or 'R16_': alpha 0 writes the
//     background (keeps the destination without one), 255 the foreground,
//     others blend the foreground over the background (or the destination);
//   identical formats of 8, 16, 24 or 32 bits: copy, skipping pixels equal
//     to key (0x00BBGGRR packed into the format; -1 none; palette formats
//     are copied whole).
// Answers ERR_NONE, ERR_INVALID_PARAM for a missing surface or an empty
// picture, or ERR_NOT_SUPPORTED for any other pair (nothing drawn).
[[nodiscard]] ErrorCode Pixel_AlphaBlit(const PixelSurface* dst, int32_t width, int32_t height, const PixelSurface* src,
                                        int32_t srcWidth, int32_t srcHeight, int32_t xOffset, int32_t yOffset,
                                        int32_t key, const PixelColours* colours);
