// Golden screens: a committed PNG (8-bit RGB or RGBA, not interlaced, as
// ImageMagick or the compositor writes it) read back and compared with a
// screen within a tolerance, for what the font renderer may draw slightly
// differently between machines.
#pragma once

#include <zlib.h>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace screengolden {

struct Picture {
  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // 0x00RRGGBB, rows top down
};

inline uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// False for a file that is no such PNG.
inline bool ReadPng(const std::string& path, Picture* out) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (data.size() < 8 || !std::equal(kSignature, kSignature + 8, data.begin())) return false;
  std::vector<uint8_t> packed;
  uint32_t width = 0, height = 0, channels = 0;
  for (size_t at = 8; at + 12 <= data.size();) {
    const uint32_t length = BigEndian32(&data[at]);
    if (length > data.size() - at - 12) return false;
    const std::string type(reinterpret_cast<const char*>(&data[at + 4]), 4);
    const uint8_t* body = &data[at + 8];
    if (type == "IHDR") {
      if (length < 13) return false;
      width = BigEndian32(body);
      height = BigEndian32(body + 4);
      const uint8_t depth = body[8], colour = body[9], interlace = body[12];
      channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
      if (depth != 8 || !channels || interlace || width == 0 || height == 0 || width > 4096 || height > 4096)
        return false;
    } else if (type == "IDAT") {
      packed.insert(packed.end(), body, body + length);
    }
    at += 12 + length;
  }
  if (!channels) return false;
  const size_t stride = size_t{width} * channels;
  std::vector<uint8_t> raw((stride + 1) * height);
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, packed.data(), packed.size()) != Z_OK || rawSize != raw.size()) return false;
  std::vector<uint8_t> previous(stride, 0), row(stride);
  out->Width = static_cast<int32_t>(width);
  out->Height = static_cast<int32_t>(height);
  out->Pixels.assign(size_t{width} * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= channels ? row[i - channels] : 0, b = previous[i], c = i >= channels ? previous[i - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return false;
      }
      row[i] = static_cast<uint8_t>(in[i] + predicted);
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &row[x * channels];
      out->Pixels[size_t{y} * width + x] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
    previous.swap(row);
  }
  return true;
}

// The pixels whose largest channel difference exceeds tolerance.
inline size_t CountDifferent(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance) {
  size_t count = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF)) > tolerance) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// Clears [left, right) x [top, bottom) of a width-wide picture, for what
// differs from run to run; clipped to the picture.
inline void Blank(std::vector<uint32_t>* pixels, int32_t width, int32_t left, int32_t top, int32_t right,
                  int32_t bottom) {
  if (width <= 0) return;
  const int32_t height = static_cast<int32_t>(pixels->size() / static_cast<size_t>(width));
  left = std::max(left, 0);
  right = std::min(right, width);
  for (int32_t y = std::max(top, 0); y < std::min(bottom, height) && left < right; ++y)
    std::fill(pixels->begin() + y * width + left, pixels->begin() + y * width + right, 0u);
}

}  // namespace screengolden
