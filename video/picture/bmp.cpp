// BMP decoder (BMP_): a Windows bitmap file becomes one top-down picture in
// its own pixel layout (1 to 8-bit palette, 16-bit 5:5:5, 24 or 32-bit
// RGB). Bottom-up files (positive height) are turned over row by row;
// top-down files (negative height) are copied as they are.
#include <cstring>

#include "base/byte_order.h"
#include "video/picture/picture.h"

namespace {

constexpr int64_t kHeaderBytes = 54;

}  // namespace

ErrorCode Bmp_UpdateInput(Codec* codec) {
  auto* d = reinterpret_cast<BmpDecoder*>(codec);
  const ErrorCode e = Picture_UpdateInput(&d->Base, nullptr);
  if (e == ERR_NONE && codec->InFormat.Type == PACKET_VIDEO) {
    PixelFormat& p = codec->OutFormat.Video.Pixel;
    PixFmt_SetRgb(&p, 24, 8, 8, 8, 0, 0, 0);
  }
  return e;
}

int Bmp_Process(Codec* codec, const Packet* packet, const FlowState*) {
  auto* d = reinterpret_cast<BmpDecoder*>(codec);
  if (!packet) return ERR_NEED_MORE_DATA;
  const auto* data = static_cast<const uint8_t*>(packet->Data[0]);
  const int64_t size = packet->Length;
  if (!data || size < kHeaderBytes || data[0] != 'B' || data[1] != 'M') return ERR_INVALID_DATA;

  const int64_t offBits = Le32(data + 10);
  const int64_t infoSize = Le32(data + 14);
  const auto width = static_cast<int32_t>(Le32(data + 18));
  const auto rawHeight = static_cast<int32_t>(Le32(data + 22));
  const int bits = Le16(data + 28);
  const uint32_t compression = Le32(data + 30);
  const uint32_t coloursUsed = Le32(data + 46);
  // Width and height are signed: a negative height is a top-down file.
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return ERR_INVALID_DATA;
  const bool topDown = rawHeight < 0;
  const int64_t height = topDown ? -int64_t{rawHeight} : rawHeight;

  VideoFormat v{};
  v.Width = width;
  v.Height = static_cast<int32_t>(height);
  v.Aspect = ASPECT_ONE;
  uint8_t palette[256 * PALETTE_ENTRY_SIZE]{};
  if (bits == 24 || bits == 32) {
    PixFmt_SetRgb(&v.Pixel, bits, 8, 8, 8, 0, 0, 0);
  } else if (bits == 16) {
    PixFmt_SetRgb(&v.Pixel, 16, 5, 5, 5, 0, 0, 0);
  } else if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
    const int64_t entries = coloursUsed ? int64_t{coloursUsed} : int64_t{1} << bits;
    const int64_t table = 14 + infoSize;
    if (entries > 256 || table + entries * 4 > size) return ERR_INVALID_DATA;
    for (int64_t i = 0; i < entries; ++i) {
      const uint8_t* e = data + table + 4 * i;
      uint8_t* o = palette + i * PALETTE_ENTRY_SIZE;
      o[0] = e[2];
      o[1] = e[1];
      o[2] = e[0];
      o[3] = e[3];
    }
    v.Pixel.Flags = PF_PALETTE;
    v.Pixel.BitCount = bits;
  } else {
    return ERR_NOT_SUPPORTED;
  }
  v.Pixel.FourCC = compression;  // kept, not interpreted
  const int64_t stride = (int64_t{width} * bits + 31) / 32 * 4;
  if (!Picture_SizeAllowed(width, height, stride)) return ERR_NOT_SUPPORTED;
  v.Pitch = static_cast<int32_t>(stride);

  ByteBuffer& picture = d->Base.Picture;
  if (picture.Block) Buffer_Clear(&picture);
  if (!Buffer_Reserve(&picture, static_cast<size_t>(stride * height), 0)) return ERR_OUT_OF_MEMORY;
  if (const ErrorCode e = Picture_SetOutput(codec, &v, palette)) return e;
  if (offBits + stride * height > size) return ERR_INVALID_DATA;
  for (int64_t y = 0; y < height; ++y) {
    const int64_t fileRow = topDown ? y : height - 1 - y;
    std::memcpy(picture.Block + y * stride, data + offBits + fileRow * stride, static_cast<size_t>(stride));
  }
  picture.Write = picture.Block + stride * height;

  Packet& out = codec->PendingPacket;
  out = Packet{};
  out.Data[0] = picture.Block;
  out.Length = static_cast<int32_t>(stride * height);
  out.RefTime = packet->RefTime;
  out.Key = PACKET_KEY;
  return 0;
}
