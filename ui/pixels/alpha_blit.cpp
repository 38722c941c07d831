// The tiled alpha draw: a bitmap repeated over locked pixels, blended by its
// own alpha, drawn as an alpha map in two colours, or copied past a colour
// key.
#include <cstddef>
#include <cstring>

#include "ui/pixels/pixel_ops.h"
#include "ui/pixels/pixel_word.h"

using namespace pixel_word;

namespace {

// One destination row from one source row, the source starting at column sx
// and repeating every srcWidth pixels.
struct TileRow {
  uint8_t* Out;
  const uint8_t* In;
  int32_t SrcWidth;
  int32_t Sx;
  int32_t Width;
};

// 'R32A' (0xAARRGGBB): 0 keeps, 255 copies, others blend.
template <class To>
void BlendRow(const TileRow& r) {
  int32_t sx = r.Sx;
  for (int32_t x = 0; x < r.Width; ++x) {
    const PixelRgb s = R32ACodec::Get(r.In + static_cast<ptrdiff_t>(sx) * 4);
    const uint32_t t = Alpha(s);
    uint8_t* p = r.Out + static_cast<ptrdiff_t>(x) * To::kBytes;
    if (t == 255)
      To::Put(p, s);
    else if (t)
      To::Put(p, Mix(s, To::Get(p), static_cast<int32_t>(t)));
    if (++sx == r.SrcWidth) sx = 0;
  }
}

// 'A8__': the foreground at 255, the background (or the pixel) at 0, mixed between.
template <class To>
void MapRow(const TileRow& r, PixelRgb foreground, PixelRgb background, bool hasBackground) {
  int32_t sx = r.Sx;
  for (int32_t x = 0; x < r.Width; ++x) {
    const uint32_t t = r.In[sx];
    uint8_t* p = r.Out + static_cast<ptrdiff_t>(x) * To::kBytes;
    if (t == 255)
      To::Put(p, foreground);
    else if (t)
      To::Put(p, Mix(foreground, hasBackground ? background : To::Get(p), static_cast<int32_t>(t)));
    else if (hasBackground)
      To::Put(p, background);
    if (++sx == r.SrcWidth) sx = 0;
  }
}

// Identical formats: runs of whole bytes, or pixel by pixel past the key.
void CopyRow(const TileRow& r, int32_t bytes, bool keyed, uint32_t keyWord, uint32_t colourMask) {
  int32_t sx = r.Sx;
  for (int32_t x = 0; x < r.Width;) {
    const int32_t n = r.SrcWidth - sx < r.Width - x ? r.SrcWidth - sx : r.Width - x;
    uint8_t* out = r.Out + static_cast<ptrdiff_t>(x) * bytes;
    const uint8_t* in = r.In + static_cast<ptrdiff_t>(sx) * bytes;
    if (!keyed) {
      std::memcpy(out, in, static_cast<size_t>(n) * bytes);
    } else {
      for (int32_t i = 0; i < n; ++i, out += bytes, in += bytes) {
        uint32_t w = 0;
        std::memcpy(&w, in, bytes);
        if ((w & colourMask) != keyWord) std::memcpy(out, in, bytes);
      }
    }
    x += n;
    sx = 0;
  }
}

int32_t Wrap(int32_t offset, int32_t size) {
  const int64_t m = static_cast<int64_t>(offset) % size;
  return static_cast<int32_t>(m < 0 ? m + size : m);
}

enum class Mode { Blend, Map, Copy };

}  // namespace

ErrorCode Pixel_AlphaBlit(const PixelSurface* dst, int32_t width, int32_t height, const PixelSurface* src,
                          int32_t srcWidth, int32_t srcHeight, int32_t xOffset, int32_t yOffset, int32_t key,
                          const PixelColours* colours) {
  if (!dst || !src || !dst->Pixels || !src->Pixels || !dst->Format || !src->Format || srcWidth <= 0 || srcHeight <= 0)
    return ERR_INVALID_PARAM;
  const FourCC to = PixFmt_CanonicalFourCC(dst->Format), from = PixFmt_CanonicalFourCC(src->Format);
  const bool toScreen = to == FOURCC("R32_") || to == FOURCC("R16_");
  PixelOps ops;
  (void)Pixel_GetFormatOps(&ops, src->Format, nullptr);
  Mode mode;
  if (from == FOURCC("R32A") && toScreen)
    mode = Mode::Blend;
  else if (from == FOURCC("A8__") && colours && toScreen)
    mode = Mode::Map;
  else if (SameLayout(src->Format, dst->Format) && !PixFmt_IsYuv(src->Format) && ops.BitCount % 8 == 0 &&
           ops.BitCount >= 8 && ops.BitCount <= 32)
    mode = Mode::Copy;
  else
    return ERR_NOT_SUPPORTED;
  if (width <= 0 || height <= 0) return ERR_NONE;

  const bool to32 = to == FOURCC("R32_");
  const PixelRgb foreground = colours ? Opaque(colours->Foreground) : 0;
  const bool hasBackground = colours && colours->Background != -1;
  const PixelRgb background = hasBackground ? Opaque(static_cast<uint32_t>(colours->Background)) : 0;
  // The key as a pixel word of the format, compared on the colour bits only.
  const bool keyed = key != -1 && !((src->Format->Flags & PF_PALETTE) && ops.Kind != FOURCC("A8__"));
  const uint32_t colourMask = ops.Pack(&ops, 0x00FFFFFF);
  const uint32_t keyWord = keyed ? ops.Pack(&ops, Opaque(static_cast<uint32_t>(key))) & colourMask : 0;

  const int32_t sx = Wrap(xOffset, srcWidth);
  int32_t sy = Wrap(yOffset, srcHeight);
  for (int32_t y = 0; y < height; ++y) {
    const TileRow row{dst->Pixels + static_cast<ptrdiff_t>(y) * dst->Pitch,
                      src->Pixels + static_cast<ptrdiff_t>(sy) * src->Pitch, srcWidth, sx, width};
    switch (mode) {
      case Mode::Blend: to32 ? BlendRow<R32Codec>(row) : BlendRow<R16Codec>(row); break;
      case Mode::Map:
        to32 ? MapRow<R32Codec>(row, foreground, background, hasBackground)
             : MapRow<R16Codec>(row, foreground, background, hasBackground);
        break;
      case Mode::Copy: CopyRow(row, ops.BytesPerPixel, keyed, keyWord, colourMask); break;
    }
    if (++sy == srcHeight) sy = 0;
  }
  return ERR_NONE;
}
