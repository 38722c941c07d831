// BMP decoder (BMP_): a Windows or OS/2 bitmap file becomes one top-down
// picture in its own pixel layout (1 to 8-bit palette, 16-bit 5:5:5, 24 or
// 32-bit RGB, or the layout its bit-field masks give). Bottom-up files
// (positive height) are turned over row by row; top-down files (negative
// height) are copied as they are. Run-length coded files (RLE8, RLE4)
// become 8-bit palette pictures whose pixels the runs do not reach are
// colour 0.
#include <cstring>

#include "base/byte_order.h"
#include "video/picture/picture.h"

namespace {

constexpr int64_t kFileHeaderBytes = 14;
constexpr int64_t kCoreHeaderBytes = 12;  // OS/2 1.x: 16-bit sizes, 3-byte colour table entries
constexpr int64_t kInfoHeaderBytes = 40;

// biCompression values.
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

struct Header {
  int64_t OffBits = 0;
  int32_t Width = 0;
  int32_t RawHeight = 0;
  int Bits = 0;
  uint32_t Compression = kRgb;
  int64_t ColoursUsed = 0;
  int64_t Table = 0;      // file offset of the colour table
  int64_t EntryBytes = 4;  // bytes per colour table entry
};

// The header fields, from a Windows (40 bytes or longer) or an OS/2 1.x
// (12 bytes) information header; false when neither fits the data.
bool ReadHeader(const uint8_t* data, int64_t size, Header* h) {
  if (size < kFileHeaderBytes + kCoreHeaderBytes || data[0] != 'B' || data[1] != 'M') return false;
  h->OffBits = Le32(data + 10);
  const int64_t infoSize = Le32(data + 14);
  h->Table = kFileHeaderBytes + infoSize;
  if (infoSize == kCoreHeaderBytes) {
    h->Width = Le16(data + 18);
    h->RawHeight = Le16(data + 20);
    h->Bits = Le16(data + 24);
    h->EntryBytes = 3;
    return true;
  }
  if (infoSize < kInfoHeaderBytes || size < kFileHeaderBytes + kInfoHeaderBytes) return false;
  h->Width = static_cast<int32_t>(Le32(data + 18));
  h->RawHeight = static_cast<int32_t>(Le32(data + 22));
  h->Bits = Le16(data + 28);
  h->Compression = Le32(data + 30);
  h->ColoursUsed = Le32(data + 46);
  // Bit-field masks follow a 40-byte header (or stand inside a longer one)
  // and count as part of the header before the colour table.
  if (infoSize == kInfoHeaderBytes && h->Compression == kBitFields) h->Table += 12;
  if (infoSize == kInfoHeaderBytes && h->Compression == kAlphaBitFields) h->Table += 16;
  return true;
}

// The RGB layout of bit-field masks; false for masks no picture can use.
bool BitFieldLayout(const uint8_t* data, int64_t size, const Header& h, PixelFormat* p) {
  const bool alphaField = h.Compression == kAlphaBitFields || Le32(data + 14) >= 56;
  if ((h.Bits != 16 && h.Bits != 32) || size < kFileHeaderBytes + kInfoHeaderBytes + (alphaField ? 16 : 12))
    return false;
  const uint8_t* masks = data + kFileHeaderBytes + kInfoHeaderBytes;
  p->Flags = PF_RGB;
  p->BitCount = h.Bits;
  p->RMask = Le32(masks);
  p->GMask = Le32(masks + 4);
  p->BMask = Le32(masks + 8);
  p->AMask = alphaField ? Le32(masks + 12) : 0;
  if (h.Bits == 16) p->AMask &= 0xFFFF;
  if (p->AMask) p->Flags |= PF_ALPHA_MASK;
  const uint32_t limit = h.Bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  return p->RMask && p->GMask && p->BMask && p->RMask <= limit && p->GMask <= limit && p->BMask <= limit;
}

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
  Header h;
  if (!data || !ReadHeader(data, size, &h)) return ERR_INVALID_DATA;
  const int32_t width = h.Width, rawHeight = h.RawHeight;
  const int bits = h.Bits;
  // Width and height are signed: a negative height is a top-down file.
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return ERR_INVALID_DATA;
  const bool topDown = rawHeight < 0;
  const int64_t height = topDown ? -int64_t{rawHeight} : rawHeight;
  const bool rle = h.Compression == kRle8 || h.Compression == kRle4;
  if (rle && (topDown || bits != (h.Compression == kRle8 ? 8 : 4))) return ERR_INVALID_DATA;
  if (h.Compression != kRgb && !rle && h.Compression != kBitFields && h.Compression != kAlphaBitFields)
    return ERR_NOT_SUPPORTED;

  VideoFormat v{};
  v.Width = width;
  v.Height = static_cast<int32_t>(height);
  v.Aspect = ASPECT_ONE;
  uint8_t palette[256 * PALETTE_ENTRY_SIZE]{};
  if (h.Compression == kBitFields || h.Compression == kAlphaBitFields) {
    if (!BitFieldLayout(data, size, h, &v.Pixel)) return ERR_INVALID_DATA;
  } else if (bits == 24 || bits == 32) {
    PixFmt_SetRgb(&v.Pixel, bits, 8, 8, 8, 0, 0, 0);
  } else if (bits == 16) {
    PixFmt_SetRgb(&v.Pixel, 16, 5, 5, 5, 0, 0, 0);
  } else if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
    const int64_t entries = h.ColoursUsed ? h.ColoursUsed : int64_t{1} << bits;
    if (entries > 256 || h.Table + entries * h.EntryBytes > size) return ERR_INVALID_DATA;
    for (int64_t i = 0; i < entries; ++i) {
      const uint8_t* e = data + h.Table + h.EntryBytes * i;
      uint8_t* o = palette + i * PALETTE_ENTRY_SIZE;
      o[0] = e[2];
      o[1] = e[1];
      o[2] = e[0];
      o[3] = h.EntryBytes == 4 ? e[3] : 0;
    }
    v.Pixel.Flags = PF_PALETTE;
    v.Pixel.BitCount = rle ? 8 : bits;
  } else {
    return ERR_NOT_SUPPORTED;
  }
  v.Pixel.FourCC = h.Compression;
  // Run-length coded pictures come out with a byte per pixel.
  const int64_t stride = (int64_t{width} * (rle ? 8 : bits) + 31) / 32 * 4;
  if (!Picture_SizeAllowed(width, height, stride)) return ERR_NOT_SUPPORTED;
  v.Pitch = static_cast<int32_t>(stride);

  ByteBuffer& picture = d->Base.Picture;
  if (picture.Block) Buffer_Clear(&picture);
  if (!Buffer_Reserve(&picture, static_cast<size_t>(stride * height), 0)) return ERR_OUT_OF_MEMORY;
  if (const ErrorCode e = Picture_SetOutput(codec, &v, palette)) return e;
  if (rle) {
    if (h.OffBits > size) return ERR_INVALID_DATA;
    std::memset(picture.Block, 0, static_cast<size_t>(stride * height));
    Picture_DecodeRle(data + h.OffBits, size - h.OffBits, bits, picture.Block, width, height, stride, true);
  } else {
    if (h.OffBits + stride * height > size) return ERR_INVALID_DATA;
    for (int64_t y = 0; y < height; ++y) {
      const int64_t fileRow = topDown ? y : height - 1 - y;
      std::memcpy(picture.Block + y * stride, data + h.OffBits + fileRow * stride, static_cast<size_t>(stride));
    }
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
