/*
 * Turns pictures into the text lines of a checksum list. The pack functions copy only the visible
 * pixels, leaving out the padding that a pitch adds to rows; the packed bytes can then go to
 * FrameMd5_Hex, and its result to FrameMd5_Line. No state is kept between calls.
 */
#include "video_out/framemd5.h"

#include <cinttypes>
#include <cstdio>

#include "platform/crypto/md5.h"

std::string FrameMd5_Header() {
  return "#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: 1/16384\n#media_type 0: video\n";
}

std::string FrameMd5_Line(int64_t pts, int64_t duration, int32_t size, const std::string& md5) {
  // The widest line fits: three 64-bit values of up to 20 characters, a size of up to 11, 32 hash
  // digits and the separators make about 115 characters.
  char line[160];
  std::snprintf(line, sizeof(line), "0, %10" PRId64 ", %10" PRId64 ", %8" PRId64 ", %8d, %s\n", pts, pts, duration,
                size, md5.c_str());
  return line;
}

std::string FrameMd5_Hex(const void* data, size_t size) {
  char hex[PLAT_MD5_HEX_CHARS + 1];
  PlatMd5Hex(data, size, hex);
  return hex;
}

std::string FrameMd5_PackPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                                 int pitch, int chromaPitch) {
  std::string bytes;
  // Exact for even sizes only. A 3 x 3 picture reserves 13 bytes but packs 9 + 4 + 4 = 17, and the
  // string grows by itself.
  bytes.reserve(static_cast<size_t>(width) * height * 3 / 2);
  for (int row = 0; row < height; ++row)
    bytes.append(reinterpret_cast<const char*>(y + static_cast<intptr_t>(row) * pitch), static_cast<size_t>(width));
  // An odd width or height has a last chroma column or row of its own.
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  for (const uint8_t* plane : {u, v})
    for (int row = 0; row < chromaHeight; ++row)
      bytes.append(reinterpret_cast<const char*>(plane + static_cast<intptr_t>(row) * chromaPitch),
                   static_cast<size_t>(chromaWidth));
  return bytes;
}

namespace {

// The stored row of picture row y: bottom-up pictures (DIR_MIRRORY, as
// bitmaps store them) from the last row up.
int32_t StoredRow(const VideoFormat& v, int32_t y) { return (v.Direction & DIR_MIRRORY) ? v.Height - 1 - y : y; }

}  // namespace

std::string FrameMd5_PackRgb(const VideoFormat& v, const uint8_t* pixels) {
  std::string bytes;
  const int bits = v.Pixel.BitCount;
  if (!pixels || v.Width <= 0 || v.Height <= 0) return bytes;
  if (v.Pixel.Flags & PF_PALETTE) {
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return bytes;
    const int top = (1 << bits) - 1;
    uint8_t colours[256][3];
    for (int i = 0; i <= top; ++i) {
      const uint8_t* e = v.Palette ? v.Palette + i * PALETTE_ENTRY_SIZE : nullptr;
      // Spreads the indices over 0 to 255: with 4 bits, index 5 gives 5 * 255 / 15 = 85.
      const auto grey = static_cast<uint8_t>(i * 255 / top);
      for (int c = 0; c < 3; ++c) colours[i][c] = e ? e[c] : grey;
    }
    bytes.reserve(static_cast<size_t>(v.Width) * v.Height * 3);
    for (int32_t y = 0; y < v.Height; ++y) {
      const uint8_t* row = pixels + static_cast<intptr_t>(StoredRow(v, y)) * v.Pitch;
      for (int32_t x = 0; x < v.Width; ++x) {
        // Packed indices: the first pixel in the high bits of its byte.
        const int64_t bit = int64_t{x} * bits;
        // With 2 bits, pixel 5 starts at bit 10, so byte 1 is shifted right by 8 - 2 - 2 = 4 and
        // masked with 3.
        const int index = (row[bit >> 3] >> (8 - bits - (bit & 7))) & top;
        bytes.append(reinterpret_cast<const char*>(colours[index]), 3);
      }
    }
    return bytes;
  }
  if (!(v.Pixel.Flags & PF_RGB) || bits <= 0 || bits % 8 != 0 || bits > 32) return bytes;
  // Counts pixel bytes only, so the same picture stored with another pitch packs to the same
  // bytes.
  const size_t rowBytes = static_cast<size_t>(v.Width) * static_cast<size_t>(bits / 8);
  bytes.reserve(rowBytes * static_cast<size_t>(v.Height));
  for (int32_t y = 0; y < v.Height; ++y)
    bytes.append(reinterpret_cast<const char*>(pixels + static_cast<intptr_t>(StoredRow(v, y)) * v.Pitch), rowBytes);
  return bytes;
}
