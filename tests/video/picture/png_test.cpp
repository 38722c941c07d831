// PNG decoder: every colour type, depth and filter against the source
// pixels (ffmpeg's pictures and a zlib writer's, tools/fixtures/
// picture_fixtures.sh), Adam7 with packed pixels, tRNS, and hostile input.
#include <zlib.h>

#include "tests/video/picture/picture_support.h"

namespace {

using picturetest::PictureData;
using picturetest::PictureRun;

std::string Be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::string Chunk(const char* type, const std::string& body) {
  return Be32(static_cast<uint32_t>(body.size())) + type + body + Be32(0);  // CRCs are never checked
}

std::string Ihdr(uint32_t w, uint32_t h, int depth, int colour, int interlace = 0) {
  return Chunk("IHDR", Be32(w) + Be32(h) + std::string{static_cast<char>(depth), static_cast<char>(colour), 0, 0,
                                                       static_cast<char>(interlace)});
}

std::string Deflate(const std::string& raw) {
  uLongf n = compressBound(raw.size());
  std::string z(n, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size()),
            Z_OK);
  z.resize(n);
  return z;
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

struct Fixture {
  const char* File;
  const char* Reference;
};

class PngFixtureTest : public testing::TestWithParam<Fixture> {};

TEST_P(PngFixtureTest, DecodesTheSourcePixels) {
  const Fixture& f = GetParam();
  PictureRun run(PNG_DECODER_CLASS);
  ASSERT_EQ(run.Opened(), ERR_NONE);
  const Packet* out = nullptr;
  ASSERT_EQ(run.Decode(PictureData(f.File), &out), ERR_NONE);
  ASSERT_NE(out, nullptr);
  const VideoFormat& v = run.Output();
  EXPECT_EQ(out->Length, v.Pitch * v.Height);
  const std::string ours = picturetest::ToRgba(v, static_cast<const uint8_t*>(out->Data[0]));
  EXPECT_EQ(picturetest::FirstDifference(ours, PictureData(f.Reference), v.Width), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PngFixtureTest,
    testing::Values(
        Fixture{"png_rgb24.png", "png_rgb24.png.rgba"}, Fixture{"png_rgba.png", "png_rgba.png.rgba"},
        Fixture{"png_pal8.png", "png_pal8.png.rgba"}, Fixture{"png_gray.png", "png_gray.png.rgba"},
        Fixture{"png_monob.png", "png_monob.png.rgba"}, Fixture{"png_ya8.png", "png_ya8.png.rgba"},
        Fixture{"png_pred_none.png", "png_pred_none.png.rgba"}, Fixture{"png_pred_sub.png", "png_pred_sub.png.rgba"},
        Fixture{"png_pred_up.png", "png_pred_up.png.rgba"}, Fixture{"png_pred_avg.png", "png_pred_avg.png.rgba"},
        Fixture{"png_pred_paeth.png", "png_pred_paeth.png.rgba"},
        Fixture{"png_pred_mixed.png", "png_pred_mixed.png.rgba"},
        // Adam7 at every depth: packed pixels placed at their bit positions.
        Fixture{"grey1_adam7.png", "grey1_adam7.rgba"}, Fixture{"grey2_adam7.png", "grey2_adam7.rgba"},
        Fixture{"grey4_adam7.png", "grey4_adam7.rgba"}, Fixture{"grey8_adam7.png", "grey8_adam7.rgba"},
        Fixture{"pal1_adam7.png", "pal1_adam7.rgba"}, Fixture{"pal2_adam7.png", "pal2_adam7.rgba"},
        Fixture{"pal4_adam7.png", "pal4_adam7.rgba"}, Fixture{"pal8_adam7.png", "pal8_adam7.rgba"},
        Fixture{"rgb_adam7.png", "rgb_adam7.rgba"}, Fixture{"rgba_adam7.png", "rgba_adam7.rgba"},
        Fixture{"ya_adam7.png", "ya_adam7.rgba"},
        // Pictures with empty passes.
        Fixture{"tiny1x1_adam7.png", "tiny1x1_adam7.rgba"}, Fixture{"tiny3x2_adam7.png", "tiny3x2_adam7.rgba"},
        Fixture{"narrow1x9_adam7.png", "narrow1x9_adam7.rgba"}, Fixture{"tall4x5_adam7.png", "tall4x5_adam7.rgba"},
        Fixture{"wide10x1_grey1.png", "wide10x1_grey1.rgba"},
        // tRNS: palette entries at packed depths, grey and RGB as one transparent value.
        Fixture{"pal2_trns.png", "pal2_trns.rgba"}, Fixture{"pal4_trns_adam7.png", "pal4_trns_adam7.rgba"},
        Fixture{"pal8_trns.png", "pal8_trns.rgba"}, Fixture{"grey1_trns.png", "grey1_trns.rgba"},
        Fixture{"grey4_trns_adam7.png", "grey4_trns_adam7.rgba"}, Fixture{"grey8_trns.png", "grey8_trns.rgba"},
        Fixture{"png_rgb_trns.png", "png_rgb_trns.png.rgba"}));

TEST(PngTest, OutputFormatsFollowTheColourType) {
  struct Case {
    const char* File;
    uint32_t Flags;
    int Bits;
  };
  const Case cases[] = {
      {"png_monob.png", PF_PALETTE | PF_GREY, 1},  // packed 1-bit grey stays packed: black and white entries
      {"pal4_adam7.png", PF_PALETTE, 4},
      {"png_rgb24.png", PF_RGB, 24},
      {"pal8_trns.png", PF_RGB | PF_ALPHA_MASK, 32},
      {"png_ya8.png", PF_RGB | PF_ALPHA_MASK, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    PictureRun run(PNG_DECODER_CLASS);
    const Packet* out = nullptr;
    ASSERT_EQ(run.Decode(PictureData(c.File), &out), ERR_NONE);
    const VideoFormat& v = run.Output();
    EXPECT_EQ(v.Pixel.Flags, c.Flags);
    EXPECT_EQ(v.Pixel.BitCount, c.Bits);
    if (c.Flags & PF_PALETTE) {
      ASSERT_NE(v.Palette, nullptr);
      if (c.Flags & PF_GREY) {
        EXPECT_EQ(v.Palette[0], 0);
        EXPECT_EQ(v.Palette[PALETTE_ENTRY_SIZE], 255);
      }
    } else {
      EXPECT_EQ(v.Pixel.RMask, 0xFFu);
      EXPECT_EQ(v.Pixel.BMask, 0xFF0000u);
    }
  }
}

// A 10-pixel 1-bit row is a filter byte and two data bytes: the second row
// (Up) adds the first row's bytes.
TEST(PngTest, NarrowPackedRowsAndFirstRowFilters) {
  const std::string raw = std::string("\x01\xA5\xC0", 3) +  // Sub on the first row
                          std::string("\x02\x0F\x40", 3) +  // Up
                          std::string("\x04\x01\x00", 3);   // Paeth
  const std::string png = kSignature + Ihdr(10, 3, 1, 0) + Chunk("IDAT", Deflate(raw)) + Chunk("IEND", "");
  PictureRun run(PNG_DECODER_CLASS);
  const Packet* out = nullptr;
  ASSERT_EQ(run.Decode(png, &out), ERR_NONE);
  const VideoFormat& v = run.Output();
  ASSERT_EQ(v.Pitch, 2);
  const auto* p = static_cast<const uint8_t*>(out->Data[0]);
  // Row 0: Sub with one byte per pixel: 0xA5, 0xC0 + 0xA5.
  EXPECT_EQ(p[0], 0xA5);
  EXPECT_EQ(p[1], 0x65);
  // Row 1: Up.
  EXPECT_EQ(p[2], 0xB4);
  EXPECT_EQ(p[3], 0xA5);
  // Row 2: Paeth with a row above: left 0 for the first byte, so above.
  EXPECT_EQ(p[4], 0xB5);
  EXPECT_EQ(p[5], 0xA5);
}

// Paeth on the first row is Sub; a picture inflating to more than its rows
// stops at the picture's end.
TEST(PngTest, FirstRowPaethIsSubAndExtraDataIsNotWritten) {
  std::string raw = std::string("\x04\x10\x01\x01", 4);
  raw += std::string(1 << 20, '\0');  // far more than the 1x... picture holds
  const std::string png = kSignature + Ihdr(3, 1, 8, 0) + Chunk("IDAT", Deflate(raw)) + Chunk("IEND", "");
  PictureRun run(PNG_DECODER_CLASS);
  const Packet* out = nullptr;
  ASSERT_EQ(run.Decode(png, &out), ERR_NONE);
  const auto* p = static_cast<const uint8_t*>(out->Data[0]);
  EXPECT_EQ(p[0], 0x10);
  EXPECT_EQ(p[1], 0x11);
  EXPECT_EQ(p[2], 0x12);
  EXPECT_EQ(out->Length, 4);
}

// IHDR, PLTE and tRNS after the image data started change nothing: the
// picture keeps the layout its memory was reserved for.
TEST(PngTest, HeaderChunksAfterImageDataAreIgnored) {
  const std::string raw = std::string("\x00\x01\x02", 3) + std::string("\x00\x02\x01", 3);
  const std::string z = Deflate(raw);
  const std::string png = kSignature + Ihdr(2, 2, 8, 3) + Chunk("PLTE", std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90", 9)) +
                          Chunk("IDAT", z.substr(0, 4)) + Ihdr(4000, 4000, 8, 6) +
                          Chunk("PLTE", std::string(9, '\xFF')) + Chunk("tRNS", std::string("\x00", 1)) +
                          Chunk("IDAT", z.substr(4)) + Chunk("IEND", "");
  PictureRun run(PNG_DECODER_CLASS);
  const Packet* out = nullptr;
  ASSERT_EQ(run.Decode(png, &out), ERR_NONE);
  const VideoFormat& v = run.Output();
  EXPECT_EQ(v.Width, 2);
  EXPECT_EQ(v.Height, 2);
  EXPECT_EQ(v.Pixel.Flags, PF_PALETTE);
  EXPECT_EQ(out->Length, 4);
  EXPECT_EQ(picturetest::ToRgba(v, static_cast<const uint8_t*>(out->Data[0])),
            std::string("\x40\x50\x60\xFF\x70\x80\x90\xFF\x70\x80\x90\xFF\x40\x50\x60\xFF", 16));
}

TEST(PngTest, TruncatedPictureDeliversTheRowsDecoded) {
  const std::string file = PictureData("png_rgb24.png");
  PictureRun full(PNG_DECODER_CLASS);
  const Packet* whole = nullptr;
  ASSERT_EQ(full.Decode(file, &whole), ERR_NONE);
  const std::string wholeBytes(static_cast<const char*>(whole->Data[0]), static_cast<size_t>(whole->Length));
  PictureRun cut(PNG_DECODER_CLASS);
  const Packet* part = nullptr;
  ASSERT_EQ(cut.Decode(file.substr(0, file.size() / 2), &part), ERR_NONE);
  const int32_t pitch = cut.Output().Pitch;
  ASSERT_GT(part->Length, 0);
  EXPECT_LT(part->Length, whole->Length);
  EXPECT_EQ(part->Length % pitch, 0);
  EXPECT_EQ(std::string(static_cast<const char*>(part->Data[0]), static_cast<size_t>(part->Length)),
            wholeBytes.substr(0, static_cast<size_t>(part->Length)));
}

TEST(PngTest, RefusalsAndBadInput) {
  struct Case {
    const char* Name;
    std::string Bytes;
    ErrorCode Expected;
  };
  const std::string data = Chunk("IDAT", Deflate(std::string(64, '\0'))) + Chunk("IEND", "");
  const Case cases[] = {
      {"signature only", kSignature, ERR_INVALID_DATA},
      {"not a PNG", std::string(40, 'x'), ERR_INVALID_DATA},
      {"no IHDR", kSignature + data, ERR_INVALID_DATA},
      {"short IHDR", kSignature + Chunk("IHDR", std::string(12, '\0')) + data, ERR_INVALID_DATA},
      {"zero width", kSignature + Ihdr(0, 4, 8, 0) + data, ERR_INVALID_DATA},
      {"16-bit RGB", kSignature + Ihdr(4, 4, 16, 2) + data, ERR_NOT_SUPPORTED},
      {"2-bit RGB", kSignature + Ihdr(4, 4, 2, 2) + data, ERR_NOT_SUPPORTED},
      {"interlace 2", kSignature + Ihdr(4, 4, 8, 0, 2) + data, ERR_NOT_SUPPORTED},
      // Declared output beyond the picture cap: refused before inflating.
      {"huge", kSignature + Ihdr(0x7FFFFFFF, 0x7FFFFFFF, 8, 6) + data, ERR_NOT_SUPPORTED},
      {"wide", kSignature + Ihdr(20000, 1, 1, 0) + data, ERR_NOT_SUPPORTED},
      {"chunk past the end", kSignature + Ihdr(4, 4, 8, 0) + Be32(0xFFFFFFF0) + "PLTE", ERR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PictureRun run(PNG_DECODER_CLASS);
    const Packet* out = nullptr;
    EXPECT_EQ(run.Decode(c.Bytes, &out), c.Expected);
  }
}

// An unsupported picture is reported once per input, with the decoder's
// own group and number.
TEST(PngTest, UnsupportedPictureIsReportedOnce) {
  const std::string png = kSignature + Ihdr(4, 4, 16, 2) + Chunk("IEND", "");
  PictureRun run(PNG_DECODER_CLASS);
  const Packet* out = nullptr;
  EXPECT_EQ(run.Decode(png, &out), ERR_NOT_SUPPORTED);
  EXPECT_EQ(run.Decode(png, &out), ERR_NOT_SUPPORTED);
  ASSERT_EQ(run.Reports().size(), 1u);
  EXPECT_EQ(run.Reports()[0].first, PNG_DECODER_CLASS);
  EXPECT_EQ(run.Reports()[0].second, PICTURE_NOT_SUPPORTED);
}

}  // namespace
