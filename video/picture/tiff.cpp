// TIFF decoder (TIFF): the first image file directory, strips stored
// uncompressed, with LZW or with Deflate, chunky or planar samples, 1-, 2-
// and 4-bit samples unpacked to bytes. Output: 8-bit palette (grey
// pictures too) or packed RGB with the first sample in the lowest bits.
//
// Every strip is stored from its own first row, never past the rows it
// holds, so a damaged strip damages only itself.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/bits/bitreader.h"
#include "video/picture/picture.h"

namespace {

TiffDecoder* AsTiff(Codec* c) { return reinterpret_cast<TiffDecoder*>(c); }

constexpr int64_t kUnlimited = INT64_MAX;
constexpr size_t kInflatePiece = 4096;

uint32_t Read16(const TiffDecoder* d, const uint8_t* p) {
  return d->BigEndian ? uint32_t{p[0]} << 8 | p[1] : uint32_t{p[1]} << 8 | p[0];
}

uint32_t Read32(const TiffDecoder* d, const uint8_t* p) {
  return d->BigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                      : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

int TypeSize(uint32_t type) {
  switch (type) {
    case 1: case 2: return 1;
    case 3: return 2;
    case 4: return 4;
    case 5: return 8;
    default: return 0;
  }
}

// The i-th value of an entry's BYTE, SHORT or LONG values (0 for others).
uint32_t ReadValue(const TiffDecoder* d, const uint8_t* values, uint32_t type, int64_t i) {
  switch (type) {
    case 1: return values[i];
    case 3: return Read16(d, values + 2 * i);
    case 4: return Read32(d, values + 4 * i);
    default: return 0;
  }
}

// The store state of one plane or picture: where source bytes go. A
// source row holds RowPixels pixels (a strip's: the picture width; a
// tile's: the tile width) placed from column TileX on; what lies right of
// the picture is dropped.
void StoreByte(TiffDecoder* d, uint8_t value) {
  uint8_t* row = d->Base.Picture.Block + int64_t{d->StoreRow} * d->Pitch;
  const int32_t column = d->SrcRowBytes - d->RowLeft;
  if (d->Planar == 2) {
    const int64_t pixel = int64_t{d->TileX} + column;
    if (column < d->RowPixels && pixel < d->Width) row[pixel * d->Samples + d->Plane] = value;
  } else if (d->Unpack) {
    const int per = 8 / d->Unpack;
    const int mask = (1 << d->Unpack) - 1;
    for (int j = 0; j < per; ++j) {
      const int64_t pixel = int64_t{column} * per + j;
      if (pixel >= d->RowPixels || d->TileX + pixel >= d->Width) break;  // the spare bits of the row's last byte
      row[d->TileX + pixel] = static_cast<uint8_t>((value >> (8 - d->Unpack * (j + 1))) & mask);
    }
  } else {
    const int64_t at = int64_t{d->TileX} * (d->BitsTotal / 8) + column;
    if (at < d->DstRowBytes) row[at] = value;
  }
}

// Stores n source bytes at the cursor, row piece by row piece; false once
// the picture (or plane) is full.
bool PutBytes(TiffDecoder* d, const uint8_t* bytes, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (d->StoreRow >= d->Height) return false;
    if (d->RowLeft == 0) d->RowLeft = d->SrcRowBytes;
    StoreByte(d, bytes[i]);
    if (--d->RowLeft == 0) ++d->StoreRow;
  }
  return d->StoreRow < d->Height;
}

// The string table of the LZW strips, made once per picture (a picture can
// have a strip per row).
struct LzwTables {
  std::vector<uint16_t> prefix = std::vector<uint16_t>(4096);
  std::vector<uint8_t> suffix = std::vector<uint8_t>(4096);
  std::vector<uint8_t> stack = std::vector<uint8_t>(4096);
};

// LZW with the early code-width change of TIFF; at most `expected` bytes
// are stored.
void Lzw(TiffDecoder* d, LzwTables& tables, const uint8_t* data, int64_t length, int64_t expected) {
  uint8_t small[8] = {};
  if (length < 4) {
    std::memcpy(small, data, static_cast<size_t>(length));
    data = small;
  }
  BitReader r;
  // The reader may look 4 bytes ahead of its position: it is given the data
  // less 4 bytes, so its end is the data's end.
  Bits_Init(&r, data, static_cast<size_t>(std::max<int64_t>(length, 4) - 4));
  auto bitsLeft = [&r] { return static_cast<int64_t>(r.End - r.Ptr) * 8 - r.Used + 32; };
  std::vector<uint16_t>& prefix = tables.prefix;
  std::vector<uint8_t>& suffix = tables.suffix;
  std::vector<uint8_t>& stack = tables.stack;
  int next = 258, width = 9, prev = -1;
  uint8_t prevFirst = 0;
  while (expected > 0 && bitsLeft() >= width) {
    const int code = static_cast<int>(Bits_Read(&r, width));
    if (code == 257) break;
    if (code == 256) {
      next = 258;
      width = 9;
      prev = -1;
      continue;
    }
    if (code > next || (code == next && prev < 0)) break;  // corrupt
    // The string, built backwards.
    size_t top = stack.size();
    int c = code;
    if (code == next) {
      stack[--top] = prevFirst;
      c = prev;
    }
    while (c >= 258) {
      stack[--top] = suffix[static_cast<size_t>(c)];
      c = prefix[static_cast<size_t>(c)];
    }
    stack[--top] = static_cast<uint8_t>(c);
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(stack.size() - top), expected);
    if (!PutBytes(d, stack.data() + top, n)) break;
    expected -= n;
    if (prev >= 0 && next < 4096) {
      prefix[static_cast<size_t>(next)] = static_cast<uint16_t>(prev);
      suffix[static_cast<size_t>(next)] = stack[top];
      ++next;
      if (next + 1 == (1 << width) && width < 12) ++width;
    }
    prev = code;
    prevFirst = stack[top];
  }
}

void Inflate(TiffDecoder* d, const uint8_t* data, int64_t length, int64_t expected) {
  z_stream z{};
  if (inflateInit2(&z, 15) != Z_OK) return;
  uint8_t piece[kInflatePiece];
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(std::min<int64_t>(length, UINT32_MAX));
  while (expected > 0) {
    z.next_out = piece;
    z.avail_out = sizeof(piece);
    const int r = inflate(&z, Z_SYNC_FLUSH);
    const int64_t got = std::min<int64_t>(static_cast<int64_t>(sizeof(piece) - z.avail_out), expected);
    if (got > 0 && !PutBytes(d, piece, got)) break;
    expected -= got;
    if (r != Z_OK || got == 0) break;
  }
  inflateEnd(&z);
}

struct Directory {
  int64_t Width = -1, Height = -1;
  uint32_t Compression = 1;
  uint32_t Predictor = 1;
  int64_t RowsPerStrip = kUnlimited;
  // The strip offsets, or the tile offsets of a tiled picture.
  const uint8_t* Strips = nullptr;
  uint32_t StripType = 0;
  int64_t StripCount = 0;
  int64_t TileWidth = 0, TileLength = 0;  // 0: the picture is in strips
  int SampleBits[3] = {};
  uint32_t Flags = PF_RGB;
  uint32_t Masks[3] = {};
  bool Refused = false;
  uint8_t Palette[256 * PALETTE_ENTRY_SIZE]{};
};

void GreyRamp(Directory& dir, int total) {
  const int top = (1 << total) - 1;
  for (int i = 0; i <= top; ++i) {
    uint8_t* e = dir.Palette + i * PALETTE_ENTRY_SIZE;
    e[0] = e[1] = e[2] = static_cast<uint8_t>(i * 255 / top);
  }
}

// One directory entry.
void ApplyTag(TiffDecoder* d, Directory& dir, uint32_t tag, uint32_t type, int64_t count, const uint8_t* values) {
  const uint32_t single = count >= 1 ? ReadValue(d, values, type, 0) : 0;
  switch (tag) {
    case 256: dir.Width = single; break;
    case 257: dir.Height = single; break;
    case 258: {
      if (count > 3) {
        dir.Refused = true;
        break;
      }
      d->Samples = static_cast<int32_t>(count);
      int total = 0;
      for (int64_t i = 0; i < count; ++i) {
        const uint32_t bits = ReadValue(d, values, type, i);
        dir.SampleBits[i] = static_cast<int>(std::min<uint32_t>(bits, 64));
        dir.Masks[i] = total + dir.SampleBits[i] <= 32 && dir.SampleBits[i] < 32
                           ? ((1u << dir.SampleBits[i]) - 1) << total
                           : 0;
        total += dir.SampleBits[i];
      }
      d->BitsTotal = total;
      if (total == 1 || total == 2 || total == 4) {
        d->Unpack = total;
        GreyRamp(dir, total);
      } else if (total % 8 != 0 || total > 32) {
        dir.Refused = true;  // not whole bytes, or wider than any output pixel
      }
      break;
    }
    case 259: dir.Compression = single; break;
    case 262:
      switch (single) {
        case 0:
          for (int i = 0; i < 256; ++i)
            for (int k = 0; k < 3; ++k) dir.Palette[i * PALETTE_ENTRY_SIZE + k] ^= 0xFF;
          dir.Flags = PF_PALETTE | PF_GREY;
          break;
        case 1: dir.Flags = PF_PALETTE | PF_GREY; break;
        case 2: dir.Flags = PF_RGB; break;
        case 3: dir.Flags = PF_PALETTE; break;
        // Separated (CMYK), YCbCr, CIE L*a*b* and the rest: samples that are
        // no RGB, grey or palette index would show as noise.
        default: dir.Refused = true; break;
      }
      break;
    case 273:
    case 324:
      // Offsets are 16- or 32-bit; of another type the count is no
      // measure of the bytes there.
      if (type != 3 && type != 4) break;
      dir.Strips = values;
      dir.StripType = type;
      dir.StripCount = count;
      break;
    case 317: dir.Predictor = single; break;
    case 322: dir.TileWidth = single; break;
    case 323: dir.TileLength = single; break;
    case 278:
      if (single > 0) dir.RowsPerStrip = single;  // else the whole picture is one strip
      break;
    case 284:
      if (single == 2) {
        bool all8 = d->Samples > 0;
        for (int i = 0; i < d->Samples; ++i) all8 = all8 && dir.SampleBits[i] == 8;
        if (!all8) dir.Refused = true;
        d->Planar = 2;
      } else {
        d->Planar = 1;
      }
      break;
    case 320: {
      dir.Flags = PF_PALETTE;
      // Only a map of at most 256 entries fits the palette.
      if (d->BitsTotal < 1 || d->BitsTotal > 8 || type != 3) break;
      const int64_t entries = int64_t{1} << d->BitsTotal;
      if (count < 3 * entries) break;
      for (int64_t i = 0; i < entries; ++i)
        for (int k = 0; k < 3; ++k)
          dir.Palette[i * PALETTE_ENTRY_SIZE + k] =
              static_cast<uint8_t>(ReadValue(d, values, type, k * entries + i) >> 8);
      break;
    }
    default: break;
  }
}

int64_t RowBytes(int64_t width, int64_t bits) { return (width * bits + 7) / 8; }

// Horizontal differencing (predictor 2) undone over the pixels x0 to
// x0 + width - 1 of rows y0 to y0 + height - 1: each byte adds the same
// sample of the pixel to its left (8-bit samples only); each strip or tile
// row starts afresh at its first pixel.
void UndoDifferences(uint8_t* picture, int64_t x0, int64_t y0, int64_t width, int64_t height, int64_t pitch,
                     int samples) {
  for (int64_t y = y0; y < y0 + height; ++y) {
    uint8_t* row = picture + y * pitch + x0 * samples;
    for (int64_t i = samples; i < width * samples; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
  }
}

// One strip or tile: rows x rowPixels pixels of one plane stored from
// picture row `row`, column x.
struct Segment {
  int64_t Offset;
  int64_t Row, X, Rows, RowPixels;
  int Plane;
};

}  // namespace

ErrorCode Tiff_UpdateInput(Codec* codec) {
  TiffDecoder* d = AsTiff(codec);
  d->ReadPos = nullptr;
  return Picture_UpdateInput(&d->Base, &d->Reported);
}

int Tiff_Process(Codec* codec, const Packet* packet, const FlowState*) {
  TiffDecoder* d = AsTiff(codec);
  if (!packet) return ERR_NEED_MORE_DATA;
  const auto* data = static_cast<const uint8_t*>(packet->Data[0]);
  const int64_t size = packet->Length;
  if (!data || size <= 7) return ERR_INVALID_DATA;
  if (data[0] == 'M' && data[1] == 'M')
    d->BigEndian = 1;
  else if (data[0] == 'I' && data[1] == 'I')
    d->BigEndian = 0;
  else
    return ERR_INVALID_DATA;
  if (Read16(d, data + 2) != 42) return ERR_INVALID_DATA;
  const int64_t ifd = Read32(d, data + 4);
  if (ifd < 8 || ifd > size - 6) return ERR_INVALID_DATA;

  Directory dir;
  for (int i = 0; i < 256; ++i) {
    uint8_t* e = dir.Palette + i * PALETTE_ENTRY_SIZE;
    e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
  }
  d->Samples = 0;
  d->BitsTotal = 0;
  d->Planar = 1;
  d->Unpack = 0;
  const int64_t entries = Read16(d, data + ifd);
  if (entries < 1) return ERR_INVALID_DATA;
  for (int64_t i = 0; i < entries; ++i) {
    const int64_t at = ifd + 2 + 12 * i;
    if (at + 12 > size) break;
    d->ReadPos = data + at;
    const uint32_t tag = Read16(d, d->ReadPos), type = Read16(d, d->ReadPos + 2);
    const int64_t count = Read32(d, d->ReadPos + 4);
    const int64_t bytes = count * TypeSize(type);
    const uint8_t* values = d->ReadPos + 8;
    if (bytes > 4) {
      const int64_t offset = Read32(d, d->ReadPos + 8);
      if (offset + bytes > size) continue;  // values past the file: the entry is ignored
      values = data + offset;
    }
    ApplyTag(d, dir, tag, type, count, values);
  }
  d->ReadPos = nullptr;

  if (!dir.Strips || dir.Width <= 0 || dir.Height <= 0 || dir.StripCount <= 0) return ERR_INVALID_DATA;
  if (dir.Refused) return Picture_ReportUnsupported(codec, &d->Reported);
  if (d->Samples == 0) return ERR_INVALID_DATA;
  const bool palette = (dir.Flags & PF_PALETTE) != 0;
  const int outBits = d->Unpack ? 8 : d->BitsTotal;
  bool bytes8 = d->Unpack == 0;
  for (int i = 0; i < d->Samples; ++i) bytes8 = bytes8 && dir.SampleBits[i] == 8;
  const bool tiled = dir.TileWidth > 0 || dir.TileLength > 0;
  // Differencing is undone on 8-bit samples only; tiles are multiples of 16
  // pixels each way.
  if ((palette && (d->Samples != 1 || outBits != 8)) ||
      (dir.Compression != 1 && dir.Compression != 5 && dir.Compression != 8 && dir.Compression != 32946) ||
      (dir.Predictor != 1 && (dir.Predictor != 2 || !bytes8)) ||
      (tiled && (dir.TileWidth <= 0 || dir.TileLength <= 0 || dir.TileWidth % 16 || dir.TileLength % 16 ||
                 dir.TileWidth > PICTURE_MAX_SIDE || dir.TileLength > PICTURE_MAX_SIDE)))
    return Picture_ReportUnsupported(codec, &d->Reported);

  VideoFormat v{};
  v.Width = static_cast<int32_t>(std::min<int64_t>(dir.Width, INT32_MAX));
  v.Height = static_cast<int32_t>(std::min<int64_t>(dir.Height, INT32_MAX));
  v.Aspect = ASPECT_ONE;
  v.Pixel.Flags = dir.Flags;
  v.Pixel.BitCount = palette ? 8 : outBits;
  if (!palette) {
    v.Pixel.RMask = dir.Masks[0];
    v.Pixel.GMask = dir.Masks[1];
    v.Pixel.BMask = dir.Masks[2];
  }
  PixFmt_ComputePitch(&v);
  if (!Picture_SizeAllowed(dir.Width, dir.Height, v.Pitch)) return Picture_ReportUnsupported(codec, &d->Reported);
  if (const ErrorCode e = Picture_SetOutput(codec, &v, dir.Palette)) return e;

  ByteBuffer& picture = d->Base.Picture;
  if (picture.Block) Buffer_Clear(&picture);
  const int64_t total = int64_t{v.Pitch} * v.Height;
  if (!Buffer_Reserve(&picture, static_cast<size_t>(total), 0)) return ERR_OUT_OF_MEMORY;
  std::memset(picture.Block, 0, static_cast<size_t>(total));  // what no strip reaches stays black

  d->Width = v.Width;
  d->Height = v.Height;
  d->Pitch = v.Pitch;
  d->DstRowBytes = static_cast<int32_t>(RowBytes(dir.Width, outBits));
  // The strips (or tiles) in file order: planar pictures list every strip
  // of the first sample, then those of the next.
  const int planes = d->Planar == 2 ? d->Samples : 1;
  std::vector<Segment> segments;
  if (tiled) {
    const int64_t across = (dir.Width + dir.TileWidth - 1) / dir.TileWidth;
    const int64_t down = (dir.Height + dir.TileLength - 1) / dir.TileLength;
    for (int plane = 0; plane < planes; ++plane)
      for (int64_t ty = 0; ty < down; ++ty)
        for (int64_t tx = 0; tx < across; ++tx)
          segments.push_back({0, ty * dir.TileLength, tx * dir.TileWidth, dir.TileLength, dir.TileWidth, plane});
  } else {
    for (int plane = 0; plane < planes; ++plane)
      for (int64_t row = 0; row < dir.Height; row += std::min(dir.Height - row, dir.RowsPerStrip))
        segments.push_back({0, row, 0, std::min(dir.Height - row, dir.RowsPerStrip), dir.Width, plane});
  }
  std::optional<LzwTables> lzw;
  for (int64_t i = 0; i < dir.StripCount && i < static_cast<int64_t>(segments.size()); ++i) {
    const Segment& g = segments[static_cast<size_t>(i)];
    const int64_t offset = ReadValue(d, dir.Strips, dir.StripType, i);
    if (offset >= size) break;
    d->Plane = g.Plane;
    const int bits = d->Planar == 2 ? dir.SampleBits[g.Plane] : d->BitsTotal;
    d->SrcRowBytes = static_cast<int32_t>(RowBytes(g.RowPixels, bits));
    d->RowPixels = static_cast<int32_t>(g.RowPixels);
    d->TileX = static_cast<int32_t>(g.X);
    // Each strip or tile starts at its own first row.
    d->StoreRow = static_cast<int32_t>(g.Row);
    d->RowLeft = 0;
    const int64_t expected = std::min(g.Rows, dir.Height - g.Row) * d->SrcRowBytes;
    const uint8_t* at = data + offset;
    const int64_t available = size - offset;
    switch (dir.Compression) {
      case 1: (void)PutBytes(d, at, std::min(expected, available)); break;
      case 5:
        if (!lzw) lzw.emplace();
        Lzw(d, *lzw, at, available, expected);
        break;
      default: Inflate(d, at, available, expected); break;
    }
  }
  if (dir.Predictor == 2) {
    for (const Segment& g : segments)
      if (g.Plane == 0)
        UndoDifferences(picture.Block, g.X, g.Row, std::min(g.RowPixels, dir.Width - g.X),
                        std::min(g.Rows, dir.Height - g.Row), v.Pitch, d->Samples);
  }
  picture.Write = picture.Block + total;

  Packet& out = codec->PendingPacket;
  out = Packet{};
  out.Data[0] = picture.Block;
  out.Length = static_cast<int32_t>(total);
  out.RefTime = packet->RefTime;
  out.Key = PACKET_KEY;
  return 0;
}
