/*
 * Builds the picture a simulated display shows and saves it as a PNG. A device model publishes an
 * overlay through SimComp_SetOverlay; SimComp_Compose copies the primary's pixels, snapshots that
 * description under the lock, fetches its planes from simulated memory and samples them over the
 * screen. The shown flag is an atomic apart from the description, so a fault handler can hide the
 * overlay without the lock. SimComp_WritePng needs no compression library, as it emits stored
 * deflate blocks with its own checksums.
 */
#include "platform/sim/compositor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>

#include <unistd.h>

#include "platform/gui/screen.h"
#include "platform/sim/hardware.h"
#include "platform/sim/physmem.h"

namespace {

std::mutex g_lock;
// Written under the lock, except by SimComp_HideOverlayInFault.
std::atomic<bool> g_shown{false};
SimOverlayPlane g_plane;

// Tries simulated RAM first, then a device's register window; false when neither yields the range.
bool Fetch(uint32_t physical, void* out, uint32_t size) {
  if (SimPhys_Read(physical, out, size)) return true;
  const uint8_t* w = SimReg_Memory(physical, size);
  if (!w) return false;
  std::memcpy(out, w, size);
  return true;
}

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// BT.601 studio range to 0x00RRGGBB.
uint32_t YuvToRgb(int32_t y, int32_t u, int32_t v) {
  // Fixed point with 8 fraction bits, where + 128 rounds. White (y = 235, u = v = 128) gives c =
  // 298 * 219 = 65262, and (65262 + 128) >> 8 = 255.
  const int32_t c = 298 * (y - 16), d = u - 128, e = v - 128;
  const uint8_t r = Clamp((c + 409 * e + 128) >> 8);
  const uint8_t g = Clamp((c - 100 * d - 208 * e + 128) >> 8);
  const uint8_t b = Clamp((c + 516 * d + 128) >> 8);
  return uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

uint32_t Expand565(uint16_t p) {
  const uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
  // Repeats each field's top bits below it to reach the full range: r = 31 gives 248 | 7 = 255,
  // where a plain shift would stop at 248.
  return ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
}

// The overlay frame's pixel at (x, y), or false when its memory is missing.
bool Sample(const SimOverlayPlane& p, const std::vector<std::vector<uint8_t>>& planes, int32_t x, int32_t y,
            uint32_t* out) {
  // SimComp_Compose does not clip the source rectangle to the frame, so this test turns positions
  // outside it into "no pixel".
  if (x < 0 || y < 0 || x >= p.Width || y >= p.Height) return false;
  const size_t pitch = static_cast<size_t>(p.Pitch);
  switch (p.Format) {
    case SimOverlayFormat::Rgb565: {
      uint16_t v;
      std::memcpy(&v, planes[0].data() + y * pitch + 2 * x, 2);
      *out = Expand565(v);
      return true;
    }
    case SimOverlayFormat::Rgb32: {
      uint32_t v;
      std::memcpy(&v, planes[0].data() + y * pitch + 4 * x, 4);
      *out = v & 0xFFFFFF;
      return true;
    }
    case SimOverlayFormat::Nv12: {
      // One U, V byte pair serves a 2 x 2 block: x = 5, y = 3 reads bytes 4 and 5 of chroma row 1.
      const uint8_t* uv = planes[1].data() + (y / 2) * pitch + (x / 2) * 2;
      *out = YuvToRgb(planes[0][y * pitch + x], uv[0], uv[1]);
      return true;
    }
    case SimOverlayFormat::Yuv420: {
      const size_t half = pitch / 2, at = (y / 2) * half + x / 2;
      *out = YuvToRgb(planes[0][y * pitch + x], planes[1][at], planes[2][at]);
      return true;
    }
    case SimOverlayFormat::Imc4: {
      const uint8_t* c = planes[1].data() + (y / 2) * pitch + x / 2;
      *out = YuvToRgb(planes[0][y * pitch + x], c[0], c[pitch / 2]);
      return true;
    }
  }
  return false;
}

// Folds data into a running CRC-32. The caller seeds it with all ones and inverts the result, so
// one sum can span several calls.
void Crc(uint32_t* crc, const uint8_t* data, size_t size) {
  static uint32_t table[256];
  if (!table[1])
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  for (size_t i = 0; i < size; ++i) *crc = table[(*crc ^ data[i]) & 0xFF] ^ (*crc >> 8);
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Chunk(std::FILE* f, const char* type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> head;
  Put32(&head, static_cast<uint32_t>(data.size()));
  head.insert(head.end(), type, type + 4);
  // A PNG chunk's sum covers its type and data but not its length, so it starts 4 bytes into head.
  uint32_t crc = 0xFFFFFFFFu;
  Crc(&crc, head.data() + 4, 4);
  Crc(&crc, data.data(), data.size());
  std::vector<uint8_t> tail;
  Put32(&tail, crc ^ 0xFFFFFFFFu);
  std::fwrite(head.data(), 1, head.size(), f);
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::fwrite(tail.data(), 1, tail.size(), f);
}

}  // namespace

void SimComp_SetOverlay(const SimOverlayPlane* plane) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Hiding leaves the old description in g_plane; SimComp_Compose tests this flag under the lock
  // before it copies the plane.
  g_shown = plane != nullptr;
  if (plane) g_plane = *plane;
}

bool SimComp_OverlayShown() { return g_shown.load(); }

void SimComp_HideOverlayInFault() { g_shown.store(false); }

void SimComp_HoldLock(std::atomic<bool>* held) {
  g_lock.lock();
  // Set only once the lock is taken, so whoever sees true knows that later attempts to lock will
  // block.
  held->store(true);
  for (;;) pause();
}

bool SimComp_Compose(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) {
  PlatScreenFormat f;
  PlatScreen_GetFormat(&f);
  if (f.Width <= 0 || f.Height <= 0) return false;
  *width = f.Width;
  *height = f.Height;
  pixels->assign(static_cast<size_t>(f.Width) * f.Height, 0);
  for (int32_t y = 0; y < f.Height; ++y)
    for (int32_t x = 0; x < f.Width; ++x) {
      // The outer bytes trade places: red 0x0000FF becomes 0xFF0000.
      const uint32_t bgr = PlatScreen_GetPixel(x, y);
      (*pixels)[static_cast<size_t>(y) * f.Width + x] =
          (bgr & 0xFF) << 16 | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
    }
  SimOverlayPlane p;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // From here on the result is true even without an overlay: the primary alone is a valid
    // picture when the plane is hidden, has an empty size or cannot be fetched.
    if (!g_shown) return true;
    p = g_plane;
  }
  if (p.DstWidth <= 0 || p.DstHeight <= 0 || p.SrcWidth <= 0 || p.SrcHeight <= 0 || p.Pitch <= 0) return true;
  // The frame's planes as the controller fetches them.
  const bool yuv = p.Format == SimOverlayFormat::Nv12 || p.Format == SimOverlayFormat::Yuv420 ||
                   p.Format == SimOverlayFormat::Imc4;
  std::vector<std::vector<uint8_t>> planes(3);
  const size_t luma = static_cast<size_t>(p.Pitch) * p.Height;
  planes[0].resize(luma);
  if (!Fetch(p.Planes[0], planes[0].data(), static_cast<uint32_t>(luma))) return true;
  if (p.Format == SimOverlayFormat::Nv12 || p.Format == SimOverlayFormat::Imc4) {
    // Both chroma components share rows of full pitch, half as many as luma has: pitch 320 and
    // height 240 make 76800 luma and 38400 chroma bytes.
    planes[1].resize(luma / 2);
    if (!Fetch(p.Planes[1], planes[1].data(), static_cast<uint32_t>(luma / 2))) return true;
  } else if (yuv) {
    for (int i = 1; i < 3; ++i) {
      planes[i].resize(luma / 4);
      if (!Fetch(p.Planes[i], planes[i].data(), static_cast<uint32_t>(luma / 4))) return true;
    }
  }
  const bool swap = p.Direction & 1;
  for (int32_t dy = 0; dy < p.DstHeight; ++dy) {
    const int32_t sy = p.DstY + dy;
    if (sy < 0 || sy >= f.Height) continue;
    for (int32_t dx = 0; dx < p.DstWidth; ++dx) {
      const int32_t sx = p.DstX + dx;
      if (sx < 0 || sx >= f.Width) continue;
      uint32_t& screen = (*pixels)[static_cast<size_t>(sy) * f.Width + sx];
      if (p.Keyed) {
        // The key is 0x00BBGGRR but the composed pixels are already 0x00RRGGBB, so it is reordered
        // before comparing.
        const uint32_t key = (p.ColorKey & 0xFF) << 16 | (p.ColorKey & 0xFF00) | ((p.ColorKey >> 16) & 0xFF);
        if (screen != key) continue;
      }
      // Destination position to source position, through the direction.
      int32_t u = dx, v = dy, uw = p.DstWidth, vh = p.DstHeight;
      // The extents are exchanged along with the positions, so the mirroring below and the scaling
      // work on source axes.
      if (swap) std::swap(u, v), std::swap(uw, vh);
      if (p.Direction & 2) u = uw - 1 - u;
      if (p.Direction & 4) v = vh - 1 - v;
      // The product may exceed 32 bits, hence int64_t. With uw = 100 and SrcWidth = 50, u = 99
      // maps to 49.
      const int32_t fx = p.SrcX + static_cast<int32_t>(int64_t{u} * p.SrcWidth / uw);
      const int32_t fy = p.SrcY + static_cast<int32_t>(int64_t{v} * p.SrcHeight / vh);
      uint32_t rgb;
      if (Sample(p, planes, fx, fy, &rgb)) screen = rgb;
    }
  }
  return true;
}

bool SimComp_WritePng(const char* path, const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) return false;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::fwrite(kSignature, 1, 8, f);
  std::vector<uint8_t> header;
  Put32(&header, static_cast<uint32_t>(width));
  Put32(&header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB
  Chunk(f, "IHDR", header);
  // Rows (filter 0) in stored deflate blocks of at most 65535 bytes.
  std::vector<uint8_t> raw;
  for (int32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      raw.insert(raw.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)});
    }
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  for (size_t at = 0; at < raw.size() || at == 0;) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    // A stored block's header holds its length, low byte first, then the complement: n = 65535
    // gives FF FF 00 00.
    z.insert(z.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                       static_cast<uint8_t>(~n >> 8)});
    z.insert(z.end(), raw.begin() + static_cast<ptrdiff_t>(at), raw.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
    if (last) break;
  }
  uint32_t a = 1, b = 0;
  // Adler-32 over the uncompressed bytes, which zlib expects after the blocks, high byte first. b
  // must add the a just updated, so the order matters.
  for (uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  Put32(&z, b << 16 | a);
  Chunk(f, "IDAT", z);
  Chunk(f, "IEND", {});
  return std::fclose(f) == 0;
}
