// RLE8 (RLE_) and Microsoft Video 1 (CRAM): video frames decoded over a
// frame buffer that keeps the previous frame. Both codings are bottom-up;
// the frame buffer is top-down, so bitmap row r is frame row height-1-r.
// Neither fails on damaged data: decoding stops where the data ends or
// leaves the frame, and the rest keeps the previous frame's pixels.
#include <cstring>

#include "engine/blit/picture_copy.h"
#include "video/picture/picture.h"

namespace {

FrameDecoder* AsFrame(Codec* c) { return reinterpret_cast<FrameDecoder*>(c); }

void FreeFrame(FrameDecoder* d) {
  VOut_FreePlanes(d->Frame);
  for (void*& p : d->Frame) p = nullptr;
  std::memset(d->Base.PendingPacket.Data, 0, sizeof(d->Base.PendingPacket.Data));
}

// Allocates the frame buffer (zeroed) for the output format and aims the
// output packet at it.
ErrorCode AllocFrame(FrameDecoder* d) {
  VideoFormat& v = d->Base.OutFormat.Video;
  PixFmt_ComputePitch(&v);
  if (!Picture_SizeAllowed(v.Width, v.Height, v.Pitch)) return ERR_NOT_SUPPORTED;
  if (VOut_AllocPlanes(d->Frame, &v) != ERR_NONE) return ERR_OUT_OF_MEMORY;
  std::memset(d->Frame[0], 0, static_cast<size_t>(int64_t{v.Pitch} * v.Height));
  for (int i = 0; i < MAXPLANES; ++i) d->Base.PendingPacket.Data[i] = d->Frame[i];
  return ERR_NONE;
}

// The output format: the input's, with the pixel layout given and the
// input's palette (if any) carried in owned extra data.
ErrorCode CopyInput(Codec* c, const PixelFormat& pixel) {
  if (!Packet_FormatCopy(&c->OutFormat, &c->InFormat)) return ERR_OUT_OF_MEMORY;
  VideoFormat& v = c->OutFormat.Video;
  const uint8_t* palette = c->InFormat.Video.Palette;
  (void)Packet_FormatSetExtra(&c->OutFormat, 0);
  v.Palette = nullptr;
  v.Direction = 0;
  v.Pixel = pixel;
  if (pixel.Flags & PF_PALETTE) {
    if (!Packet_FormatSetExtra(&c->OutFormat, 256 * PALETTE_ENTRY_SIZE)) return ERR_OUT_OF_MEMORY;
    if (palette) std::memcpy(c->OutFormat.Extra, palette, 256 * PALETTE_ENTRY_SIZE);
    v.Palette = static_cast<uint8_t*>(c->OutFormat.Extra);
  }
  if (v.Height < 0) v.Height = -v.Height;
  return ERR_NONE;
}

// A frame is ready: the packet's planes are the frame buffer.
int Deliver(Codec* c, const Packet* packet) {
  Packet& out = c->PendingPacket;
  out.Length = PixFmt_FrameSize(&c->OutFormat.Video);
  out.RefTime = packet->RefTime;
  out.Key = PACKET_KEY;
  return 0;
}

}  // namespace

// --- RLE8 ----------------------------------------------------------------------------

ErrorCode Rle_UpdateInput(Codec* c) {
  FrameDecoder* d = AsFrame(c);
  FreeFrame(d);
  if (c->InFormat.Type != PACKET_VIDEO) return ERR_NONE;
  if (c->InFormat.Video.Pixel.BitCount != 8) return ERR_NOT_SUPPORTED;
  PixelFormat pixel{};
  pixel.Flags = PF_PALETTE;
  pixel.BitCount = 8;
  if (const ErrorCode e = CopyInput(c, pixel)) return e;
  return AllocFrame(d);
}

int Rle_Process(Codec* c, const Packet* packet, const FlowState*) {
  FrameDecoder* d = AsFrame(c);
  if (!packet) return ERR_NEED_MORE_DATA;
  if (!d->Frame[0]) return ERR_NEED_MORE_DATA;
  const VideoFormat& v = c->OutFormat.Video;
  const auto* src = static_cast<const uint8_t*>(packet->Data[0]);
  Picture_DecodeRle(src, src ? packet->Length : 0, 8, static_cast<uint8_t*>(d->Frame[0]), v.Width, v.Height, v.Pitch);
  return Deliver(c, packet);
}

void Picture_DecodeRle(const uint8_t* src, int64_t size, int bits, uint8_t* picture, int64_t width, int64_t height,
                       int64_t pitch, bool clipRows) {
  if (!src) size = 0;
  int64_t row = 0, column = 0;  // bitmap row (0 = bottom)
  int64_t at = 0;
  // Writes one pixel and steps on, wrapping to the row above; false once no
  // row is left.
  auto put = [&](uint8_t value) {
    if (column >= width && clipRows) return true;  // past the row's end: dropped
    if (column >= width) {
      column = 0;
      if (++row >= height) return false;
    }
    picture[(height - 1 - row) * pitch + column] = value;
    ++column;
    return true;
  };
  const bool nibbles = bits == 4;
  bool more = true;
  while (more && row < height && size - at >= 2) {
    const uint8_t a = src[at], b = src[at + 1];
    at += 2;
    if (a > 0) {
      // RLE4 runs alternate the two indices of b, the high one first.
      for (int i = 0; i < a && more; ++i) more = put(nibbles ? ((i & 1) ? b & 15 : b >> 4) : b);
    } else if (b == 0) {
      ++row;
      column = 0;
    } else if (b == 1) {
      break;
    } else if (b == 2) {
      if (size - at < 2) break;
      column += src[at];
      row += src[at + 1];
      at += 2;
      while (column > width && row < height) {
        column -= width;
        ++row;
      }
    } else {
      // b literal pixels, then padding to a whole 16-bit word.
      const int64_t bytes = nibbles ? (b + 1) / 2 : b;
      for (int i = 0; i < b && at + (nibbles ? i / 2 : i) < size && more; ++i) {
        const uint8_t byte = src[at + (nibbles ? i / 2 : i)];
        more = put(nibbles ? ((i & 1) ? byte & 15 : byte >> 4) : byte);
      }
      at += bytes + (bytes & 1);
    }
  }
}

// --- Video 1 ----------------------------------------------------------------------------

ErrorCode Cram_UpdateInput(Codec* c) {
  FrameDecoder* d = AsFrame(c);
  FreeFrame(d);
  if (c->InFormat.Type != PACKET_VIDEO) return ERR_NONE;
  const bool palette = c->InFormat.Video.Palette != nullptr || c->InFormat.Video.Pixel.BitCount == 8;
  PixelFormat pixel{};
  if (palette) {
    pixel.Flags = PF_PALETTE;
    pixel.BitCount = 8;
  } else {
    PixFmt_SetRgb(&pixel, 16, 5, 5, 5, 0, 0, 0);
  }
  if (const ErrorCode e = CopyInput(c, pixel)) return e;
  VideoFormat& v = c->OutFormat.Video;
  v.Width = (v.Width + 3) & ~3;
  v.Height = (v.Height + 3) & ~3;
  return AllocFrame(d);
}

int Cram_Process(Codec* c, const Packet* packet, const FlowState*) {
  FrameDecoder* d = AsFrame(c);
  if (!packet) return ERR_NEED_MORE_DATA;
  if (!d->Frame[0]) return ERR_NEED_MORE_DATA;
  const VideoFormat& v = c->OutFormat.Video;
  const bool rgb = v.Pixel.BitCount == 16;
  const auto* src = static_cast<const uint8_t*>(packet->Data[0]);
  const int64_t size = src ? packet->Length : 0;
  auto* frame = static_cast<uint8_t*>(d->Frame[0]);
  const int64_t blocksWide = v.Width / 4, blocksHigh = v.Height / 4, pitch = v.Pitch;
  const int64_t total = blocksWide * blocksHigh;
  const int pixelBytes = rgb ? 2 : 1;
  int64_t at = 0;
  int64_t skip = 0;
  auto colour = [&](int64_t i) -> uint32_t {
    return rgb ? static_cast<uint32_t>(src[at + 2 * i] | src[at + 2 * i + 1] << 8) : src[at + i];
  };
  for (int64_t block = 0; block < total; ++block) {
    if (skip > 0) {
      --skip;
      continue;
    }
    if (size - at < 2) break;
    const uint32_t u = static_cast<uint32_t>(src[at] | src[at + 1] << 8);
    at += 2;
    if ((u & 0xFC00) == 0x8400) {
      skip = u - 0x8401;
      continue;
    }
    uint32_t colours[8];
    bool fill;
    if (rgb) {
      fill = (u & 0x8000) != 0;
    } else {
      fill = (u >> 8) >= 0x80 && (u >> 8) <= 0x8F;
    }
    int count = 0;
    if (fill) {
      colours[0] = rgb ? u : (u & 0xFF);
    } else {
      if (size - at < 2 * pixelBytes) break;
      const bool eight = rgb ? (colour(0) & 0x8000) != 0 : (u >> 8) >= 0x90;
      count = eight ? 8 : 2;
      if (size - at < int64_t{count} * pixelBytes) break;
      for (int i = 0; i < count; ++i) colours[i] = colour(i);
      at += int64_t{count} * pixelBytes;
    }
    // The block's bottom-left pixel in the top-down frame.
    const int64_t bx = block % blocksWide, by = block / blocksWide;
    uint8_t* bottom = frame + (v.Height - 1 - by * 4) * pitch + bx * 4 * pixelBytes;
    for (int k = 0; k < 16; ++k) {
      const int x = k & 3, y = k >> 2;
      uint32_t value;
      if (fill) {
        value = colours[0];
      } else {
        const int pair = count == 8 ? 2 * ((y >> 1) * 2 + (x >> 1)) : 0;
        value = (u >> k) & 1 ? colours[pair] : colours[pair + 1];
      }
      uint8_t* p = bottom - y * pitch + x * pixelBytes;
      if (rgb) {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
      } else {
        p[0] = static_cast<uint8_t>(value);
      }
    }
  }
  return Deliver(c, packet);
}
