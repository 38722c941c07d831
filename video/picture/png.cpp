// PNG decoder (PNG_): signature, chunks, zlib data inflated row by row
// into the picture, scanline filters and Adam7 interlacing.
//
// Rows are inflated with their filter byte at the row's final place and
// unfiltered one byte to the left, over the filter byte, so a
// non-interlaced picture needs no row buffer; the picture is reserved one
// byte longer than pitch x height for the last row's data. Interlaced
// passes go through a two-row work buffer and are placed pixel by pixel,
// packed pixels at their bit positions. Packed pixels stay packed for the
// blitter, except where alpha (tRNS, also of RGB pictures) turns the
// picture into 32-bit RGBA:
// rows are expanded in place, from their ends backwards, after decoding.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "framework/object/class.h"
#include "video/picture/picture.h"

namespace {

PngDecoder* AsPng(Codec* c) { return reinterpret_cast<PngDecoder*>(c); }

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

struct Pass {
  int X0, Y0, XShift, YShift;
};
constexpr Pass kAdam7[7] = {{0, 0, 3, 3}, {4, 0, 3, 3}, {0, 4, 2, 3}, {2, 0, 2, 2},
                            {0, 2, 1, 2}, {1, 0, 1, 1}, {0, 1, 0, 1}};

// One decode's working state.
struct Decode {
  PngDecoder* D = nullptr;
  VideoFormat Video{};
  uint8_t Palette[256 * PALETTE_ENTRY_SIZE]{};
  int Depth = 0;
  int Samples = 0;  // 1 grey or palette, 2 grey with alpha, 3 RGB, 4 RGBA
  int ColourType = 0;
  bool Interlaced = false;
  bool HeaderSeen = false;
  bool DataStarted = false;  // the first IDAT set the layout
  bool DataEnded = false;    // stream end, error or all rows done
  bool Alpha = false;        // output is 32-bit RGBA from 1-, 2- or 3-sample pixels
  int TransparentGrey = -1;  // grey tRNS: the sample value shown transparent
  int TransparentRgb[3] = {-1, -1, -1};  // RGB tRNS: the colour shown transparent
  int64_t Width = 0, Height = 0;
  int64_t Pitch = 0;
  // Current row being inflated.
  int32_t RowLength = 0;  // bytes including the filter byte
  int32_t RowFilled = 0;
  int64_t Row = 0;        // row within the picture or the pass
  int PassIndex = 0;
  int64_t PassWidth = 0;
  int64_t RowsDone = 0;   // non-interlaced: rows fully decoded
  std::vector<uint8_t> Work;  // interlaced: two rows of (pitch + 1)
  z_stream Zs{};
  bool ZsOpen = false;

  ~Decode() {
    if (ZsOpen) inflateEnd(&Zs);
  }
};

int BytesPerPixel(const Decode& s) { return std::max(1, s.Depth * s.Samples / 8); }

int32_t RowBytes(const Decode& s, int64_t width) {
  return static_cast<int32_t>((width * s.Depth * s.Samples + 7) / 8 + 1);
}

int64_t PassWidth(const Decode& s, int pass) {
  const Pass& p = kAdam7[pass];
  if (s.Width <= p.X0) return 0;
  return (s.Width - p.X0 + (int64_t{1} << p.XShift) - 1) >> p.XShift;
}

int64_t PassHeight(const Decode& s, int pass) {
  const Pass& p = kAdam7[pass];
  if (s.Height <= p.Y0) return 0;
  return (s.Height - p.Y0 + (int64_t{1} << p.YShift) - 1) >> p.YShift;
}

// The first pass from `pass` on that holds pixels; 7 when none is left.
int NextPass(const Decode& s, int pass) {
  while (pass < 7 && (PassWidth(s, pass) == 0 || PassHeight(s, pass) == 0)) ++pass;
  return pass;
}

void StartPass(Decode& s, int pass) {
  s.PassIndex = NextPass(s, pass);
  s.Row = 0;
  s.RowFilled = 0;
  if (s.PassIndex < 7) {
    s.PassWidth = PassWidth(s, s.PassIndex);
    s.RowLength = RowBytes(s, s.PassWidth);
  } else {
    s.DataEnded = true;
  }
}

// Where the current row is inflated.
uint8_t* RowTarget(Decode& s) {
  if (!s.Interlaced) return s.D->Base.Picture.Block + s.Row * s.Pitch;
  return s.Work.data() + (s.Row & 1) * (s.Pitch + 1);
}

// Copies an unfiltered pass row's pixels to their places in the picture.
void PlacePassRow(Decode& s, const uint8_t* row) {
  const Pass& p = kAdam7[s.PassIndex];
  uint8_t* out = s.D->Base.Picture.Block + ((s.Row << p.YShift) + p.Y0) * s.Pitch;
  const int bits = s.Depth * s.Samples;
  if (bits >= 8) {
    const int bpp = bits / 8;
    for (int64_t k = 0; k < s.PassWidth; ++k)
      std::memcpy(out + ((k << p.XShift) + p.X0) * bpp, row + k * bpp, static_cast<size_t>(bpp));
    return;
  }
  const int mask = (1 << bits) - 1;
  for (int64_t k = 0; k < s.PassWidth; ++k) {
    const int64_t inBit = k * bits;
    const int value = (row[inBit >> 3] >> (8 - bits - (inBit & 7))) & mask;
    const int64_t outBit = ((k << p.XShift) + p.X0) * bits;
    const int shift = 8 - bits - static_cast<int>(outBit & 7);
    uint8_t& b = out[outBit >> 3];
    b = static_cast<uint8_t>((b & ~(mask << shift)) | (value << shift));
  }
}

// The current row is complete: unfilter it and move on.
void FinishRow(Decode& s) {
  uint8_t* at = RowTarget(s);
  const int32_t bytes = s.RowLength - 1;
  if (!s.Interlaced) {
    const uint8_t* prev = s.Row > 0 ? at - s.Pitch : nullptr;
    Png_Unfilter(at[0], at + 1, prev, at, BytesPerPixel(s), bytes);
    ++s.Row;
    s.RowsDone = s.Row;
    s.RowFilled = 0;
    if (s.Row >= s.Height) s.DataEnded = true;
    return;
  }
  const uint8_t* prev = s.Row > 0 ? s.Work.data() + ((s.Row - 1) & 1) * (s.Pitch + 1) : nullptr;
  Png_Unfilter(at[0], at + 1, prev, at, BytesPerPixel(s), bytes);
  PlacePassRow(s, at);
  ++s.Row;
  s.RowFilled = 0;
  if (s.Row >= PassHeight(s, s.PassIndex)) StartPass(s, s.PassIndex + 1);
}

// Inflates one IDAT chunk's bytes into rows; never writes past the current
// row, so a stream that inflates to more than the picture stops there.
void InflateData(Decode& s, const uint8_t* data, uint32_t length) {
  z_stream& z = s.Zs;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = length;
  while (!s.DataEnded) {
    uint8_t* target = RowTarget(s);
    z.next_out = target + s.RowFilled;
    z.avail_out = static_cast<uInt>(s.RowLength - s.RowFilled);
    const uInt inBefore = z.avail_in;
    const uInt outBefore = z.avail_out;
    const int r = inflate(&z, Z_SYNC_FLUSH);
    s.RowFilled += static_cast<int32_t>(outBefore - z.avail_out);
    if (s.RowFilled == s.RowLength) FinishRow(s);
    if (r == Z_STREAM_END || (r != Z_OK && r != Z_BUF_ERROR)) {
      s.DataEnded = true;  // later chunks meet the same end
      break;
    }
    if (z.avail_in == inBefore && z.avail_out == outBefore) break;  // needs the next chunk
  }
}

// A 16-bit or otherwise refused layout.
bool Supported(int depth, int colourType) {
  switch (colourType) {
    case 0: case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8;
    default: return false;
  }
}

// IHDR: the layout and the inflate stream.
ErrorCode Header(Decode& s, const uint8_t* p, uint32_t length) {
  PngDecoder* d = s.D;
  if (length < 13) return ERR_INVALID_DATA;
  const int64_t width = Be32(p), height = Be32(p + 4);
  const int depth = p[8], colourType = p[9];
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return ERR_INVALID_DATA;
  if (!Supported(depth, colourType) || p[10] != 0 || p[11] != 0 || p[12] > 1)
    return Picture_ReportUnsupported(&d->Base.Base, &d->Reported);
  s.Width = width;
  s.Height = height;
  s.Depth = depth;
  s.ColourType = colourType;
  s.Samples = colourType == 2 ? 3 : colourType == 6 ? 4 : colourType == 4 ? 2 : 1;
  s.Interlaced = p[12] == 1;
  s.Alpha = colourType == 4 || colourType == 6;
  s.TransparentGrey = -1;
  for (int& v : s.TransparentRgb) v = -1;
  s.Work.clear();
  s.Video = VideoFormat{};
  s.Video.Width = static_cast<int32_t>(width);
  s.Video.Height = static_cast<int32_t>(height);
  s.Video.Aspect = ASPECT_ONE;
  // The grey ramp: also the entries a short PLTE leaves.
  const int top = (1 << depth) - 1;
  for (int i = 0; i < 256; ++i) {
    const auto g = static_cast<uint8_t>(i <= top ? i * 255 / top : 255);
    uint8_t* e = s.Palette + i * PALETTE_ENTRY_SIZE;
    e[0] = e[1] = e[2] = g;
    e[3] = 255;
  }
  if (s.ZsOpen) inflateEnd(&s.Zs);
  s.ZsOpen = false;
  s.Zs = z_stream{};
  if (inflateInit2(&s.Zs, 15) != Z_OK) return ERR_OUT_OF_MEMORY;
  s.ZsOpen = true;
  s.HeaderSeen = true;
  return ERR_NONE;
}

void PaletteChunk(Decode& s, const uint8_t* p, uint32_t length) {
  const uint32_t n = std::min<uint32_t>(length / 3, 256);
  for (uint32_t i = 0; i < n; ++i) std::memcpy(s.Palette + i * PALETTE_ENTRY_SIZE, p + 3 * i, 3);
}

void Transparency(Decode& s, const uint8_t* p, uint32_t length) {
  if (s.ColourType == 3) {
    const uint32_t n = std::min<uint32_t>(length, 256);
    for (uint32_t i = 0; i < 256; ++i) s.Palette[i * PALETTE_ENTRY_SIZE + 3] = i < n ? p[i] : 255;
    s.Alpha = true;
  } else if (s.ColourType == 0 && length >= 2) {
    // One grey sample value is transparent (at the picture's depth).
    s.TransparentGrey = (p[0] << 8 | p[1]) & ((1 << s.Depth) - 1);
    s.Alpha = true;
  } else if (s.ColourType == 2 && s.Depth == 8 && length >= 6) {
    // One colour is transparent (16-bit samples holding 8-bit values).
    for (int k = 0; k < 3; ++k) s.TransparentRgb[k] = (p[2 * k] << 8 | p[2 * k + 1]) & 0xFF;
    s.Alpha = true;
  }
}

// The first IDAT: the output format and the picture's memory.
ErrorCode StartData(Decode& s) {
  PngDecoder* d = s.D;
  VideoFormat& v = s.Video;
  if (s.Alpha) {
    v.Pixel = PixelFormat{PF_RGB | PF_ALPHA_MASK, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000};
  } else if (s.ColourType == 0 || s.ColourType == 3) {
    v.Pixel = PixelFormat{};
    v.Pixel.Flags = PF_PALETTE | (s.ColourType == 0 ? PF_GREY : 0);
    v.Pixel.BitCount = s.Depth;
  } else {
    v.Pixel = PixelFormat{PF_RGB, 0, 24, 0xFF, 0xFF00, 0xFF0000, 0};
  }
  PixFmt_ComputePitch(&v);
  s.Pitch = v.Pitch;
  if (!Picture_SizeAllowed(s.Width, s.Height, s.Pitch)) return Picture_ReportUnsupported(&d->Base.Base, &d->Reported);
  const size_t bytes = static_cast<size_t>(s.Pitch * s.Height + 1);
  Buffer_Clear(&d->Base.Picture);
  if (!Buffer_Reserve(&d->Base.Picture, bytes, 0)) return ERR_OUT_OF_MEMORY;
  // Whatever no row reaches (a damaged interlaced picture) shows as zeros.
  if (s.Interlaced) std::memset(d->Base.Picture.Block, 0, bytes);
  if (s.Interlaced) {
    s.Work.assign(static_cast<size_t>(2 * (s.Pitch + 1)), 0);
    StartPass(s, 0);
  } else {
    s.Row = 0;
    s.RowFilled = 0;
    s.RowLength = RowBytes(s, s.Width);
  }
  if (const ErrorCode e = Picture_SetOutput(&d->Base.Base, &v, s.Palette)) return e;
  s.DataStarted = true;
  return ERR_NONE;
}

// Alpha formats from 1-, 2- or 3-sample pixels: each row becomes RGBA,
// from its end backwards (the packed row lies at the row's start).
void ExpandRows(Decode& s, int64_t rows) {
  uint8_t* base = s.D->Base.Picture.Block;
  const int bits = s.Depth * s.Samples;
  const int mask = (1 << s.Depth) - 1;
  for (int64_t y = 0; y < rows; ++y) {
    uint8_t* row = base + y * s.Pitch;
    for (int64_t x = s.Width - 1; x >= 0; --x) {
      uint8_t rgba[4];
      if (s.Samples == 3) {
        std::memcpy(rgba, row + 3 * x, 3);
        const bool key = rgba[0] == s.TransparentRgb[0] && rgba[1] == s.TransparentRgb[1] &&
                         rgba[2] == s.TransparentRgb[2];
        rgba[3] = key ? 0 : 255;
      } else if (s.Samples == 2) {
        const uint8_t* e = s.Palette + row[2 * x] * PALETTE_ENTRY_SIZE;
        rgba[0] = e[0];
        rgba[1] = e[1];
        rgba[2] = e[2];
        rgba[3] = row[2 * x + 1];
      } else {
        const int64_t bit = x * bits;
        const int value = (row[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
        std::memcpy(rgba, s.Palette + value * PALETTE_ENTRY_SIZE, 4);
        if (s.ColourType == 0) rgba[3] = value == s.TransparentGrey ? 0 : 255;
      }
      std::memcpy(row + 4 * x, rgba, 4);
    }
  }
}

}  // namespace

void Png_Unfilter(int type, const uint8_t* src, const uint8_t* prev, uint8_t* dst, int bpp, int32_t bytes) {
  if (bpp < 1) bpp = 1;
  if (!prev) {
    if (type == 2) type = 0;   // Up without a row above: None
    if (type == 4) type = 1;   // Paeth: Sub
  }
  for (int32_t i = 0; i < bytes; ++i) {
    const int x = src[i];
    const int a = i >= bpp ? dst[i - bpp] : 0;
    int predictor = 0;
    switch (type) {
      case 1: predictor = a; break;
      case 2: predictor = prev[i]; break;
      case 3: predictor = (a + (prev ? prev[i] : 0)) >> 1; break;
      case 4: {
        const int b = prev[i];
        const int c = i >= bpp ? prev[i - bpp] : 0;
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        break;
      }
      default: break;
    }
    dst[i] = static_cast<uint8_t>(x + predictor);
  }
}

ErrorCode Png_UpdateInput(Codec* codec) {
  PngDecoder* d = AsPng(codec);
  d->ReadPos = nullptr;
  return Picture_UpdateInput(&d->Base, &d->Reported);
}

int Png_Process(Codec* codec, const Packet* packet, const FlowState*) {
  PngDecoder* d = AsPng(codec);
  if (!packet) return ERR_NEED_MORE_DATA;
  const auto* data = static_cast<const uint8_t*>(packet->Data[0]);
  const int64_t size = packet->Length;
  if (!data || size <= 15 || std::memcmp(data, kSignature, sizeof(kSignature)) != 0) return ERR_INVALID_DATA;
  if (d->Base.Picture.Block) Buffer_Clear(&d->Base.Picture);

  Decode s;
  s.D = d;
  int64_t pos = 8;
  ErrorCode failure = ERR_NONE;
  while (size - pos >= 8 && failure == ERR_NONE) {
    d->ReadPos = data + pos;
    const uint32_t length = Be32(d->ReadPos);
    const uint32_t type = Be32(d->ReadPos + 4);
    const uint8_t* body = d->ReadPos + 8;
    const int64_t left = size - pos - 8;
    const bool cut = int64_t{length} > left;
    const auto have = static_cast<uint32_t>(cut ? left : length);
    if (cut && type != 0x49444154) break;  // only image data is used as far as it goes
    switch (type) {
      case 0x49484452:  // IHDR; once image data started it changes nothing
        if (!s.DataStarted) failure = Header(s, body, have);
        break;
      case 0x504C5445:  // PLTE
        if (s.HeaderSeen && !s.DataStarted) PaletteChunk(s, body, have);
        break;
      case 0x74524E53:  // tRNS
        if (s.HeaderSeen && !s.DataStarted) Transparency(s, body, have);
        break;
      case 0x49444154:  // IDAT
        if (!s.HeaderSeen || s.DataEnded) break;
        if (!s.DataStarted) failure = StartData(s);
        if (failure == ERR_NONE) InflateData(s, body, have);
        break;
      default: break;
    }
    if (type == 0x49454E44 || cut) break;  // IEND
    pos += 8 + int64_t{length} + 4;
  }
  d->ReadPos = nullptr;
  if (failure != ERR_NONE) {
    if (d->Base.Picture.Block) Buffer_Clear(&d->Base.Picture);
    return failure;
  }
  if (!s.DataStarted) return ERR_INVALID_DATA;

  const int64_t rows = s.Interlaced ? s.Height : s.RowsDone;
  if (rows == 0) return ERR_INVALID_DATA;
  if (s.Alpha && s.ColourType != 6) ExpandRows(s, rows);
  ByteBuffer& picture = d->Base.Picture;
  picture.Write = picture.Block + rows * s.Pitch;
  Packet& out = codec->PendingPacket;
  out = Packet{};
  out.Data[0] = picture.Block;
  out.Length = static_cast<int32_t>(rows * s.Pitch);
  out.RefTime = packet->RefTime;
  out.Key = PACKET_KEY;
  return 0;
}
