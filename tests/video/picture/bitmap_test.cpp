// BMP and TIFF decoders against ffmpeg's decodes of the same pictures
// (tools/fixtures/picture_fixtures.sh), and their handling of hostile
// headers; RLE8 and Video 1 decoding over a persistent frame.
#include <cstring>

#include "tests/video/picture/picture_support.h"

namespace {

using picturetest::PictureData;
using picturetest::PictureRun;

struct Fixture {
  FourCC Decoder;
  const char* File;
};

class BitmapFixtureTest : public testing::TestWithParam<Fixture> {};

TEST_P(BitmapFixtureTest, DecodesTheSourcePixels) {
  const Fixture& f = GetParam();
  PictureRun run(f.Decoder);
  ASSERT_EQ(run.Opened(), ERR_NONE);
  const Packet* out = nullptr;
  ASSERT_EQ(run.Decode(PictureData(f.File), &out), ERR_NONE);
  const VideoFormat& v = run.Output();
  EXPECT_EQ(out->Length, v.Pitch * v.Height);
  const std::string ours = picturetest::ToRgba(v, static_cast<const uint8_t*>(out->Data[0]));
  EXPECT_EQ(picturetest::FirstDifference(ours, PictureData(std::string(f.File) + ".rgba"), v.Width), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, BitmapFixtureTest,
    testing::Values(Fixture{BMP_DECODER_CLASS, "bmp_pal8.bmp"}, Fixture{BMP_DECODER_CLASS, "bmp_rgb4_byte.bmp"},
                    Fixture{BMP_DECODER_CLASS, "bmp_monob.bmp"}, Fixture{BMP_DECODER_CLASS, "bmp_bgr24.bmp"},
                    Fixture{BMP_DECODER_CLASS, "bmp_bgra.bmp"}, Fixture{BMP_DECODER_CLASS, "bmp_rgb555le.bmp"},
                    Fixture{BMP_DECODER_CLASS, "bmp_topdown.bmp"},
                    // ImageMagick's layouts (picture_variants.sh): run-length
                    // coding, OS/2 headers, bit-field masks.
                    Fixture{BMP_DECODER_CLASS, "bmp_rle8.bmp"}, Fixture{BMP_DECODER_CLASS, "bmp_rle8_short.bmp"},
                    // Rows coded past their end (padded to 320 pixels).
                    Fixture{BMP_DECODER_CLASS, "bmp_rle8_317.bmp"},
                    Fixture{BMP_DECODER_CLASS, "bmp_os2_bgr24.bmp"}, Fixture{BMP_DECODER_CLASS, "bmp_os2_pal8.bmp"},
                    Fixture{BMP_DECODER_CLASS, "bmp_rgb565.bmp"}, Fixture{BMP_DECODER_CLASS, "bmp_fields_bgra.bmp"},
                    // Horizontal differencing and tiles.
                    Fixture{TIFF_DECODER_CLASS, "tiff_pred_rgb24.tif"}, Fixture{TIFF_DECODER_CLASS, "tiff_pred_gray.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_tiles_rgb24.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_tiles_planar.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_raw_rgb24.tif"}, Fixture{TIFF_DECODER_CLASS, "tiff_raw_pal8.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_raw_gray.tif"}, Fixture{TIFF_DECODER_CLASS, "tiff_raw_monob.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_lzw_rgb24.tif"}, Fixture{TIFF_DECODER_CLASS, "tiff_lzw_pal8.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_lzw_gray.tif"}, Fixture{TIFF_DECODER_CLASS, "tiff_lzw_monob.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_deflate_rgb24.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_deflate_pal8.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_deflate_gray.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_deflate_monob.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_planar_rgb24.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_lzw_strips.tif"},
                    Fixture{TIFF_DECODER_CLASS, "tiff_zip_strips.tif"}));

// --- BMP -------------------------------------------------------------------------------

// A bitmap file of the given header fields and pixel bytes.
std::string Bmp(int32_t width, int32_t height, int bits, const std::string& table, const std::string& pixels,
                uint32_t coloursUsed = 0) {
  std::string b(54, '\0');
  auto put32 = [&b](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(10, static_cast<uint32_t>(54 + table.size()));
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  b[26] = 1;
  b[28] = static_cast<char>(bits);
  put32(46, coloursUsed);
  return b + table + pixels;
}

TEST(BmpTest, RowsAreTurnedTopDownAtTheFileStride) {
  // 5 pixels of 8 bits: rows of 8 bytes; 9 pixels of 4 bits: rows of 8 bytes.
  struct Case {
    int32_t Width;
    int Bits;
    int32_t Pitch;
  };
  for (const Case c : {Case{5, 8, 8}, Case{9, 4, 8}, Case{3, 24, 12}}) {
    SCOPED_TRACE(c.Bits);
    const std::string table = c.Bits <= 8 ? std::string(static_cast<size_t>(4 << c.Bits), '\x11') : "";
    std::string pixels(static_cast<size_t>(c.Pitch) * 2, '\0');
    pixels[0] = 1;            // the file's first row ...
    pixels[c.Pitch] = 2;      // ... and its second
    PictureRun run(BMP_DECODER_CLASS);
    const Packet* out = nullptr;
    ASSERT_EQ(run.Decode(Bmp(c.Width, 2, c.Bits, table, pixels), &out), ERR_NONE);
    EXPECT_EQ(run.Output().Pitch, c.Pitch);
    const auto* p = static_cast<const uint8_t*>(out->Data[0]);
    EXPECT_EQ(p[0], 2);  // the file's last row comes out on top
    EXPECT_EQ(p[c.Pitch], 1);
    // A negative height is a top-down file: the rows stay as they are.
    ASSERT_EQ(run.Decode(Bmp(c.Width, -2, c.Bits, table, pixels), &out), ERR_NONE);
    p = static_cast<const uint8_t*>(out->Data[0]);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[c.Pitch], 2);
  }
}

TEST(BmpTest, Rle4RunsAlternateTheirTwoIndices) {
  // 4 x 2: the bottom row a run of three (indices 1, 2, 1), the top row four
  // literal pixels; the pixel no run reaches is colour 0.
  std::string file = Bmp(4, 2, 4, std::string(64, '\0'), std::string("\x03\x12\x00\x00\x00\x04\x34\x56\x00\x01", 10));
  file[30] = 2;  // RLE4
  PictureRun run(BMP_DECODER_CLASS);
  const Packet* out = nullptr;
  ASSERT_EQ(run.Decode(file, &out), ERR_NONE);
  EXPECT_EQ(run.Output().Pixel.BitCount, 8);
  const std::string rows(static_cast<const char*>(out->Data[0]), 8);
  EXPECT_EQ(rows, std::string("\x03\x04\x05\x06\x01\x02\x01\x00", 8));
}

TEST(BmpTest, HostileHeadersAreRefused) {
  struct Case {
    const char* Name;
    std::string Bytes;
    ErrorCode Expected;
  };
  const std::string row(4, '\0');
  const Case cases[] = {
      {"short", std::string("BM") + std::string(40, '\0'), ERR_INVALID_DATA},
      {"magic", "XX" + Bmp(1, 1, 24, "", row).substr(2), ERR_INVALID_DATA},
      {"zero width", Bmp(0, 1, 24, "", row), ERR_INVALID_DATA},
      {"negative width", Bmp(-4, 1, 24, "", row), ERR_INVALID_DATA},
      {"zero height", Bmp(1, 0, 24, "", row), ERR_INVALID_DATA},
      {"most negative height", Bmp(1, INT32_MIN, 24, "", row), ERR_INVALID_DATA},
      {"pixels past the end", Bmp(1, 3, 24, "", row), ERR_INVALID_DATA},
      {"top-down pixels past the end", Bmp(1, -3, 24, "", row), ERR_INVALID_DATA},
      {"too many colours", Bmp(1, 1, 8, std::string(1028, '\0'), row, 257), ERR_INVALID_DATA},
      {"table past the end", Bmp(1, 1, 8, "", row), ERR_INVALID_DATA},
      {"12 bits", Bmp(1, 1, 12, "", row), ERR_NOT_SUPPORTED},
      // stride x height in 64 bits: a size whose product wraps 32 bits.
      {"huge", Bmp(0x10000, 0x10000, 32, "", row), ERR_NOT_SUPPORTED},
      {"huge top-down", Bmp(0x40000000, -0x40000000, 32, "", row), ERR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PictureRun run(BMP_DECODER_CLASS);
    const Packet* out = nullptr;
    EXPECT_EQ(run.Decode(c.Bytes, &out), c.Expected);
  }
}

// --- TIFF ------------------------------------------------------------------------------

// A little-endian TIFF: the directory's entries (tag, type, count, value),
// then extra data at offset 8 + 2 + 12 n + 4.
struct Entry {
  uint16_t Tag, Type;
  uint32_t Count, Value;
};

std::string Tiff(const std::vector<Entry>& entries, const std::string& extra = "") {
  std::string t = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
  auto put16 = [&t](uint32_t v) { t += static_cast<char>(v), t += static_cast<char>(v >> 8); };
  auto put32 = [&t, &put16](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(e.Tag);
    put16(e.Type);
    put32(e.Count);
    put32(e.Value);
  }
  put32(0);
  return t + extra;
}

uint32_t ExtraAt(size_t entries) { return static_cast<uint32_t>(8 + 2 + 12 * entries + 4); }

TEST(TiffTest, WhiteIsZeroAndPackedSamples) {
  // 1-bit WhiteIsZero, 10 pixels: sample 0 is white, 1 black.
  const size_t n = 6;
  const std::string pixels("\xA5\x80", 2);
  const std::string file = Tiff({{256, 3, 1, 10}, {257, 3, 1, 1}, {258, 3, 1, 1}, {262, 3, 1, 0},
                                 {273, 4, 1, ExtraAt(n)}, {278, 3, 1, 1}},
                                pixels);
  PictureRun run(TIFF_DECODER_CLASS);
  const Packet* out = nullptr;
  ASSERT_EQ(run.Decode(file, &out), ERR_NONE);
  const VideoFormat& v = run.Output();
  EXPECT_EQ(v.Pixel.Flags, PF_PALETTE | PF_GREY);
  EXPECT_EQ(v.Pixel.BitCount, 8);
  const auto* p = static_cast<const uint8_t*>(out->Data[0]);
  const uint8_t expected[10] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
  EXPECT_EQ(std::memcmp(p, expected, 10), 0);
  EXPECT_EQ(v.Palette[0], 255);
  EXPECT_EQ(v.Palette[PALETTE_ENTRY_SIZE], 0);
}

TEST(TiffTest, ColorMapFillsOnlyThePictureEntries) {
  // 4-bit palette: a map of 48 values gives entries 0 to 15.
  std::string map;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 16; ++i) {
      const uint16_t value = static_cast<uint16_t>((k * 16 + i) << 8 | 0x7F);
      map += static_cast<char>(value), map += static_cast<char>(value >> 8);
    }
  const size_t n = 6;
  const std::string pixels("\x0F\x10", 2);
  std::string file = Tiff({{256, 3, 1, 3}, {257, 3, 1, 1}, {258, 3, 1, 4}, {262, 3, 1, 3},
                           {273, 4, 1, ExtraAt(n) + static_cast<uint32_t>(map.size())}, {320, 3, 48, ExtraAt(n)}},
                          map + pixels);
  PictureRun run(TIFF_DECODER_CLASS);
  const Packet* out = nullptr;
  ASSERT_EQ(run.Decode(file, &out), ERR_NONE);
  const VideoFormat& v = run.Output();
  EXPECT_EQ(v.Pixel.Flags, PF_PALETTE);
  const auto* p = static_cast<const uint8_t*>(out->Data[0]);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 15);
  EXPECT_EQ(p[2], 1);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(v.Palette[i * PALETTE_ENTRY_SIZE + 0], i);
    EXPECT_EQ(v.Palette[i * PALETTE_ENTRY_SIZE + 1], 16 + i);
    EXPECT_EQ(v.Palette[i * PALETTE_ENTRY_SIZE + 2], 32 + i);
  }

  // With 16-bit samples the map would name 65,536 entries: it is not
  // applied (the picture is then refused as a palette of 16 bits).
  std::string big(3 * 65536 * 2, '\x44');
  file = Tiff({{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 16}, {262, 3, 1, 3}, {273, 4, 1, ExtraAt(n)},
               {320, 3, 3 * 65536, ExtraAt(n)}},
              big);
  PictureRun wide(TIFF_DECODER_CLASS);
  EXPECT_EQ(wide.Decode(file, &out), ERR_NOT_SUPPORTED);
}

// LZW codes of a rising byte ramp: 9-bit codes switch to 10 bits after the
// table reaches entry 511 (one code early).
TEST(TiffTest, LzwSwitchesCodeWidthEarly) {
  // 300 distinct byte pairs make entries 258..; encode single bytes 0..255
  // repeated so that the table fills past 511.
  std::vector<int> codes{256};
  std::string expected;
  // Emit the literals 0..255 twice (each emission adds one entry): entries
  // 258.. grow to 258 + 511 - 1.
  for (int round = 0; round < 2; ++round)
    for (int b = 0; b < 256; ++b) {
      codes.push_back(b);
      expected += static_cast<char>(b);
    }
  codes.push_back(257);
  // Pack with the width the decoder expects after each code.
  std::string bits;
  std::string packed;
  uint32_t acc = 0;
  int have = 0, width = 9, next = 258;
  bool first = true;
  for (int code : codes) {
    acc = acc << width | static_cast<uint32_t>(code);
    have += width;
    while (have >= 8) {
      packed += static_cast<char>(acc >> (have - 8));
      have -= 8;
    }
    if (code == 256) {
      first = true;
      continue;
    }
    if (code == 257) break;
    if (!first && next < 4096) {
      ++next;
      if (next + 1 == (1 << width) && width < 12) ++width;
    }
    first = false;
  }
  if (have) packed += static_cast<char>(acc << (8 - have));
  const size_t n = 7;
  const std::string file = Tiff({{256, 4, 1, 512}, {257, 3, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 5}, {262, 3, 1, 1},
                                 {273, 4, 1, ExtraAt(n)}, {278, 3, 1, 1}},
                                packed);
  PictureRun run(TIFF_DECODER_CLASS);
  const Packet* out = nullptr;
  ASSERT_EQ(run.Decode(file, &out), ERR_NONE);
  EXPECT_EQ(std::string(static_cast<const char*>(out->Data[0]), 512), expected);

  // A first code equal to the next free entry (258 after a clear) names no
  // string yet: decoding ends there and the row stays black.
  const std::string bad = Tiff({{256, 4, 1, 512}, {257, 3, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 5}, {262, 3, 1, 1},
                                {273, 4, 1, ExtraAt(n)}, {278, 3, 1, 1}},
                               std::string("\x80\x40\xA0\x40", 4));  // 256, 258, 258 (9 bits each)
  ASSERT_EQ(run.Decode(bad, &out), ERR_NONE);
  EXPECT_EQ(std::string(static_cast<const char*>(out->Data[0]), 512), std::string(512, '\0'));
}

TEST(TiffTest, BadHeadersAndRefusals) {
  struct Case {
    const char* Name;
    std::string Bytes;
    ErrorCode Expected;
  };
  const uint32_t at = ExtraAt(5);
  const Case cases[] = {
      {"short", std::string("II*\0\x08\0\0", 7), ERR_INVALID_DATA},
      {"order", std::string("IM*\0\x08\0\0\0\0\0\0\0\0\0", 14), ERR_INVALID_DATA},
      {"43", std::string("II+\0\x08\0\0\0\0\0\0\0\0\0", 14), ERR_INVALID_DATA},
      {"directory past the end", std::string("II*\0\xF0\0\0\0\0\0\0\0\0\0", 14), ERR_INVALID_DATA},
      {"no entries", std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14), ERR_INVALID_DATA},
      {"no strips", Tiff({{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8}}), ERR_INVALID_DATA},
      {"no bits", Tiff({{256, 3, 1, 1}, {257, 3, 1, 1}, {273, 4, 1, 30}}, "xx"), ERR_INVALID_DATA},
      {"four samples", Tiff({{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 4, at}, {262, 3, 1, 2}, {273, 4, 1, at}},
                            std::string(8, '\x08')),
       ERR_NOT_SUPPORTED},
      {"12-bit grey", Tiff({{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 12}, {262, 3, 1, 1}, {273, 4, 1, at}}, "xx"),
       ERR_NOT_SUPPORTED},
      {"PackBits", PictureData("tiff_packbits_rgb24.tif"), ERR_NOT_SUPPORTED},
      // ffmpeg's YCbCr (photometric 6, 2x2 subsampled); CMYK made up.
      {"YCbCr", PictureData("tiff_ycbcr.tif"), ERR_NOT_SUPPORTED},
      {"CMYK", Tiff({{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8}, {262, 3, 1, 5}, {273, 4, 1, at}}, "xx"),
       ERR_NOT_SUPPORTED},
      {"huge", Tiff({{256, 4, 1, 0x10000}, {257, 4, 1, 0x10000}, {258, 3, 1, 8}, {262, 3, 1, 1}, {273, 4, 1, at}}, "xx"),
       ERR_NOT_SUPPORTED},
      // A count whose byte size wraps 32 bits: the entry is ignored.
      {"wrapping count", Tiff({{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8}, {273, 4, 0x40000001, at}}, "xx"),
       ERR_INVALID_DATA},
      // Strip offsets of a type without a size: their count is no measure
      // of the file (four billion strips of no rows each took minutes).
      {"sizeless strip offsets",
       Tiff({{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8}, {273, 9, 0xFFFFFFFF, at}, {278, 3, 1, 0}}, "xx"),
       ERR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PictureRun run(TIFF_DECODER_CLASS);
    const Packet* out = nullptr;
    EXPECT_EQ(run.Decode(c.Bytes, &out), c.Expected);
  }
}

// --- RLE8 and Video 1 ------------------------------------------------------------------

PacketFormat FrameInput(FourCC fourcc, int32_t width, int32_t height, int bits, uint8_t* palette) {
  PacketFormat f{};
  f.Type = PACKET_VIDEO;
  f.Video.Width = width;
  f.Video.Height = height;
  f.Video.Pixel.Flags = PF_FOURCC;
  f.Video.Pixel.FourCC = fourcc;
  f.Video.Pixel.BitCount = bits;
  f.Video.Palette = palette;
  return f;
}

std::string FrameBytes(PictureRun& run, const Packet* out) {
  const VideoFormat& v = run.Output();
  return std::string(static_cast<const char*>(out->Data[0]), static_cast<size_t>(v.Pitch) * v.Height);
}

TEST(RleTest, RunsLiteralsDeltasAndWraps) {
  uint8_t palette[1024] = {};
  const PacketFormat in = FrameInput(FOURCC("RLE8"), 4, 3, 8, palette);
  PictureRun run(RLE_DECODER_CLASS, 0, &in);
  ASSERT_EQ(run.Opened(), ERR_NONE);
  const Packet* out = nullptr;
  // Bottom row: a run of 6 wraps into the middle row; a literal of 3 (with
  // its pad byte) continues there and wraps once more; end of bitmap.
  ASSERT_EQ(run.Decode(std::string("\x06\x07\x00\x03\x01\x02\x03\x00\x00\x01", 10), &out), ERR_NONE);
  EXPECT_EQ(FrameBytes(run, out), std::string("\x03\x00\x00\x00" "\x07\x07\x01\x02" "\x07\x07\x07\x07", 12));
  // A delta and the end: the previous frame stays.
  ASSERT_EQ(run.Decode(std::string("\x00\x02\x05\x01\x00\x01", 6), &out), ERR_NONE);
  EXPECT_EQ(FrameBytes(run, out), std::string("\x03\x00\x00\x00" "\x07\x07\x01\x02" "\x07\x07\x07\x07", 12));
  // A delta whose column passes the width wraps upward; a run then stops at
  // the top row's end; what follows is not read.
  ASSERT_EQ(run.Decode(std::string("\x00\x02\x06\x00\x09\x05\x00\x02\x00\x09\x01\x06", 12), &out), ERR_NONE);
  EXPECT_EQ(FrameBytes(run, out), std::string("\x05\x05\x05\x05" "\x07\x07\x05\x05" "\x07\x07\x07\x07", 12));
}

TEST(CramTest, BlocksSkipsAndShortData) {
  // 30 pixels wide: the frame is 32 wide.
  const PacketFormat in = FrameInput(FOURCC("CRAM"), 30, 4, 16, nullptr);
  PictureRun run(CRAM_DECODER_CLASS, 0, &in);
  ASSERT_EQ(run.Opened(), ERR_NONE);
  EXPECT_EQ(run.Output().Width, 32);
  EXPECT_EQ(run.Output().Pixel.BitCount, 16);
  const Packet* out = nullptr;
  // Block 0: fill 0x8123 ... all eight blocks filled.
  std::string fills;
  for (int i = 0; i < 8; ++i) fills += std::string("\x23\x81", 2);
  ASSERT_EQ(run.Decode(fills, &out), ERR_NONE);
  auto pixel = [&](int x, int y) {
    const auto* p = static_cast<const uint8_t*>(out->Data[0]) + y * run.Output().Pitch + 2 * x;
    return p[0] | p[1] << 8;
  };
  EXPECT_EQ(pixel(31, 3), 0x8123);
  // 0x8403 skips three blocks; a two-colour block follows (flags 0x0001:
  // the bottom-left pixel c0); then an eight-colour block whose data is cut.
  const std::string frame = std::string("\x03\x84", 2) + std::string("\x01\x00\x11\x00\x22\x00", 6) +
                            std::string("\x00\x00\x00\x80\x01\x00", 6);
  ASSERT_EQ(run.Decode(frame, &out), ERR_NONE);
  EXPECT_EQ(pixel(0, 3), 0x8123);    // skipped
  EXPECT_EQ(pixel(11, 0), 0x8123);   // skipped (third block)
  EXPECT_EQ(pixel(12, 3), 0x0011);   // bottom-left of block 3: c0
  EXPECT_EQ(pixel(13, 3), 0x0022);
  EXPECT_EQ(pixel(15, 0), 0x0022);
  EXPECT_EQ(pixel(16, 3), 0x8123);   // the cut block keeps the previous frame
}

}  // namespace
