#include "video_out/framemd5.h"

#include <cinttypes>
#include <cstdio>

#include "platform/crypto/md5.h"

std::string FrameMd5_Header() {
  return "#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: 1/16384\n#media_type 0: video\n";
}

std::string FrameMd5_Line(int64_t pts, int64_t duration, int32_t size, const std::string& md5) {
  char line[160];
  std::snprintf(line, sizeof(line), "0, %10" PRId64 ", %10" PRId64 ", %8" PRId64 ", %8d, %s\n", pts, pts, duration,
                size, md5.c_str());
  return line;
}

std::string FrameMd5_Hex(const void* data, size_t size) {
  uint8_t digest[PLAT_MD5_BYTES];
  PlatMd5(data, size, digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::string FrameMd5_PackPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                                 int pitch, int chromaPitch) {
  std::string bytes;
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
