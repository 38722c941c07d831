// Small helpers of the pixel code (inside ui/pixels only): colours as
// PixelRgb words, unaligned pixel loads and stores, and the packing of the
// two common screen formats.
#pragma once

#include <cstdint>
#include <cstring>

#include "ui/pixels/pixel_ops.h"

namespace pixel_word {

template <typename T>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

inline constexpr PixelRgb Rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0xFF) {
  return r | g << 8 | b << 16 | a << 24;
}
inline constexpr uint32_t Red(PixelRgb c) { return c & 0xFF; }
inline constexpr uint32_t Green(PixelRgb c) { return (c >> 8) & 0xFF; }
inline constexpr uint32_t Blue(PixelRgb c) { return (c >> 16) & 0xFF; }
inline constexpr uint32_t Alpha(PixelRgb c) { return c >> 24; }
inline constexpr PixelRgb Grey(uint32_t v) { return Rgb(v, v, v); }
// A colour param (0x00BBGGRR) as an opaque colour.
inline constexpr PixelRgb Opaque(uint32_t colour) { return colour | 0xFF000000u; }
inline constexpr uint32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint32_t>(v)); }

// (alpha * c + (256 - alpha) * p) >> 8 for red, green and blue; p's alpha
// is kept. alpha 0..256.
inline constexpr PixelRgb Mix(PixelRgb c, PixelRgb p, int32_t alpha) {
  const uint32_t a = static_cast<uint32_t>(alpha), k = 256 - a;
  return Rgb((a * Red(c) + k * Red(p)) >> 8, (a * Green(c) + k * Green(p)) >> 8, (a * Blue(c) + k * Blue(p)) >> 8,
             Alpha(p));
}

// Same pixel layout (flags that say nothing about the layout left out).
bool SameLayout(const PixelFormat* a, const PixelFormat* b);

// 'R32_' 0x00RRGGBB.
inline constexpr PixelRgb UnpackR32(uint32_t w) { return Rgb((w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF); }
inline constexpr uint32_t PackR32(PixelRgb c) { return Red(c) << 16 | Green(c) << 8 | Blue(c); }
// 'R16_' 5-6-5, red in bits 11-15; each field read as its value shifted to the top of 8 bits.
inline constexpr PixelRgb UnpackR16(uint32_t w) {
  return Rgb(((w >> 11) & 0x1F) << 3, ((w >> 5) & 0x3F) << 2, (w & 0x1F) << 3);
}
inline constexpr uint32_t PackR16(PixelRgb c) {
  return ((Green(c) >> 2) << 5) | (Blue(c) >> 3) | ((Red(c) >> 3) << 11);
}
// 0xAARRGGBB <-> 0xAABBGGRR.
inline constexpr uint32_t SwapRedBlue(uint32_t w) {
  return (w & 0xFF00FF00u) | ((w >> 16) & 0xFF) | ((w & 0xFF) << 16);
}

inline constexpr PixelRgb UnpackB32(uint32_t w) { return w | 0xFF000000u; }  // 0x00BBGGRR
inline constexpr uint32_t PackB32(PixelRgb c) { return c & 0xFFFFFF; }
inline constexpr uint32_t Same(uint32_t w) { return w; }                         // 0xAABBGGRR
inline constexpr uint32_t ByteSwap(uint32_t w) { return __builtin_bswap32(w); }  // 0xRRGGBBAA
// 24 bits little-endian: bytes blue, green, red.
inline constexpr PixelRgb UnpackR24(uint32_t w) { return UnpackR32(w & 0xFFFFFF); }

// Pixel layouts whose colours are read and written without any state (the
// converters' fast paths): kBytes per pixel, Unpack and Pack of the stored
// word, Get and Put of a pixel.
template <typename Word, PixelRgb (*UnpackWord)(uint32_t), uint32_t (*PackWord)(PixelRgb)>
struct WordCodec {
  static constexpr int kBytes = sizeof(Word);
  static PixelRgb Unpack(uint32_t w) { return UnpackWord(w); }
  static uint32_t Pack(PixelRgb c) { return static_cast<Word>(PackWord(c)); }
  static PixelRgb Get(const uint8_t* p) { return UnpackWord(Load<Word>(p)); }
  static void Put(uint8_t* p, PixelRgb c) { Store<Word>(p, static_cast<Word>(PackWord(c))); }
};
using R32Codec = WordCodec<uint32_t, UnpackR32, PackR32>;
using R16Codec = WordCodec<uint16_t, UnpackR16, PackR16>;
using R32ACodec = WordCodec<uint32_t, SwapRedBlue, SwapRedBlue>;
using B32ACodec = WordCodec<uint32_t, Same, Same>;
using B32Codec = WordCodec<uint32_t, UnpackB32, PackB32>;
using B32SCodec = WordCodec<uint32_t, ByteSwap, ByteSwap>;
struct R24Codec {
  static constexpr int kBytes = 3;
  static PixelRgb Unpack(uint32_t w) { return UnpackR24(w); }
  static uint32_t Pack(PixelRgb c) { return PackR32(c); }
  static PixelRgb Get(const uint8_t* p) { return Rgb(p[2], p[1], p[0]); }
  static void Put(uint8_t* p, PixelRgb c) {
    p[0] = static_cast<uint8_t>(Blue(c)), p[1] = static_cast<uint8_t>(Green(c)), p[2] = static_cast<uint8_t>(Red(c));
  }
};

}  // namespace pixel_word
