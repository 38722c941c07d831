// The JPEG decoder through the software IDCT engine against ffmpeg's decodes
// of the same files, its refusals and its handling of damaged headers.
#include <cstring>

#include "engine/tags/tag.h"
#include "framework/device/cpu.h"
#include "framework/object/value_text.h"
#include "framework/text/date.h"
#include "tests/support/this_cpu.h"
#include "tests/video/jpeg/jpeg_harness.h"
#include "video/jpeg/jpeg_tables.h"

namespace jpeg_test {
namespace {

// Grey pictures come out with neutral chroma.
void ExpectClose(const Picture& shown, const Picture& ref, bool grey, const char* name) {
  ASSERT_EQ(shown.Width, ref.Width) << name;
  ASSERT_EQ(shown.Height, ref.Height) << name;
  EXPECT_GE(Psnr(shown.Luma, ref.Luma), 45.0) << name;
  if (grey) {
    EXPECT_EQ(shown.Cb, std::vector<uint8_t>(shown.Cb.size(), 128)) << name;
    EXPECT_EQ(shown.Cr, std::vector<uint8_t>(shown.Cr.size(), 128)) << name;
  } else {
    EXPECT_GE(Psnr(shown.Cb, ref.Cb), 45.0) << name;
    EXPECT_GE(Psnr(shown.Cr, ref.Cr), 45.0) << name;
  }
}

TEST_F(JpegTest, PicturesMatchTheReferenceDecodeWithinTheBound) {
  for (const ReferenceCase& k : kReferenceCases) {
    const Picture shown = Decode(k.File);
    ExpectClose(shown, Reference(k.Reference, k.Width, k.Height, k.Xs, k.Ys, k.Grey), k.Grey, k.File);
  }
  EXPECT_TRUE(Reports().empty());
}

// The four tables a motion-JPEG frame without DHT is decoded with are those
// cjpeg writes when it does not optimise them.
TEST(JpegTables, StandardTablesAreTheOnesCjpegWrites) {
  const std::vector<uint8_t> dht = FileBytes("cjpeg_dht.bin");
  size_t at = 0;
  int seen = 0;
  while (at + 17 <= dht.size()) {
    const int index = (dht[at] >> 4) * 4 + (dht[at] & 15);
    int which = 0;
    while (which < 4 && JPEG_STANDARD_TABLE_INDEX[which] != index) ++which;
    ASSERT_LT(which, 4) << "table " << index;
    const JpegHuffmanSpec& t = g_JpegStandardTables[which];
    int total = 0;
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(t.Counts[i], dht[at + 1 + i]) << "table " << index << " length " << i + 1;
      total += dht[at + 1 + i];
    }
    ASSERT_EQ(t.SymbolCount, total);
    ASSERT_LE(at + 17 + total, dht.size());
    EXPECT_EQ(std::vector<uint8_t>(t.Symbols, t.Symbols + total),
              std::vector<uint8_t>(dht.begin() + long(at) + 17, dht.begin() + long(at) + 17 + total))
        << "table " << index;
    at += 17 + total;
    ++seen;
  }
  EXPECT_EQ(seen, 4);
}

// The file without its DHT segments, as motion JPEG often comes.
std::vector<uint8_t> WithoutDht(std::vector<uint8_t> bytes) {
  for (size_t i = 2; i + 4 <= bytes.size();) {
    const size_t length = size_t(bytes[i + 2]) << 8 | bytes[i + 3];
    if (bytes[i + 1] == 0xDA) break;
    if (bytes[i + 1] == 0xC4)
      bytes.erase(bytes.begin() + long(i), bytes.begin() + long(i + 2 + length));
    else
      i += 2 + length;
  }
  return bytes;
}

// The file with `count` fill bytes (FF) before each restart marker of its
// scan data (after its SOS: there an FF is followed by 00 or a marker).
std::vector<uint8_t> WithFill(const std::vector<uint8_t>& bytes, int count) {
  std::vector<uint8_t> out;
  bool scan = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (scan && bytes[i] == 0xFF && i + 1 < bytes.size() && (bytes[i + 1] & 0xF8) == 0xD0)
      out.insert(out.end(), static_cast<size_t>(count), 0xFF);
    if (i > 0 && bytes[i - 1] == 0xFF && bytes[i] == 0xDA) scan = true;
    out.push_back(bytes[i]);
  }
  return out;
}

// Restart markers after every MCU (with fill bytes before them or not), and
// the standard tables taken for a frame that carries none, give the very
// same picture.
TEST_F(JpegTest, RestartsAndMissingTablesDecodeIdentically) {
  const Picture plain = Decode("norestart.jpg");
  const Picture restarts = Decode("restart.jpg");
  EXPECT_EQ(restarts.Luma, plain.Luma);
  EXPECT_EQ(restarts.Cb, plain.Cb);
  EXPECT_EQ(restarts.Cr, plain.Cr);
  for (const int fill : {1, 3}) {
    const std::vector<uint8_t> filled = WithFill(FileBytes("restart.jpg"), fill);
    ASSERT_GT(filled.size(), FileBytes("restart.jpg").size() + 10 * fill);
    ASSERT_EQ(Open(), ERR_NONE);
    ASSERT_EQ(Feed(filled), ERR_NONE);
    const Picture shown = Shown();
    EXPECT_EQ(shown.Luma, plain.Luma) << fill;
    EXPECT_EQ(shown.Cr, plain.Cr) << fill;
  }

  const std::vector<uint8_t> bare = WithoutDht(FileBytes("norestart.jpg"));
  ASSERT_LT(bare.size(), FileBytes("norestart.jpg").size());
  ASSERT_EQ(Open(), ERR_NONE);
  ASSERT_EQ(Feed(bare), ERR_NONE);
  const Picture fromStandard = Shown();
  EXPECT_EQ(fromStandard.Luma, plain.Luma);
  EXPECT_EQ(fromStandard.Cr, plain.Cr);
}

// R, G and B components (cjpeg -rgb: their identifiers and an Adobe
// segment) come out as full-range YCbCr, against ffmpeg's decode turned so.
TEST_F(JpegTest, RgbComponentsAreTurnedIntoYcbcr) {
  const Picture shown = Decode("rgb.jpg");
  ExpectClose(shown, Reference("rgb.yuv", 176, 144, 0, 0, false), false, "rgb.jpg");
  EXPECT_TRUE(Reports().empty());
}

// A 33rd scan is said with one report and left out: the picture is built
// from the first 32, as ffmpeg decodes cjpeg's picture of those 32 scans.
TEST_F(JpegTest, ThirtyThreeScansShowTheFirst32AndReportOnce) {
  const Picture shown = Decode("scans33.jpg");
  ExpectClose(shown, Reference("scans32.yuv", 176, 144, 1, 1, false), false, "scans33.jpg");
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], std::make_pair(JPEG_DECODER_CLASS, JPEG_ERROR_UNSUPPORTED));
}

// A camera's multipart stream fed in pieces as unaligned input: each
// picture is cut at the next one's SOI (the text between them passed over)
// or at the end of the stream, and decoded like the whole file, its own
// frame header setting the format.
TEST_F(JpegTest, CameraStreamIsCutIntoItsPictures) {
  const char* files[] = {"420.jpg", "444.jpg", "gray.jpg"};
  std::vector<Picture> whole;
  std::vector<uint8_t> stream;
  for (const char* f : files) {
    whole.push_back(Decode(f));
    const std::string head = "--frame\r\nContent-Type: image/jpeg\r\n\r\n";
    stream.insert(stream.end(), head.begin(), head.end());
    const std::vector<uint8_t> picture = FileBytes(f);
    stream.insert(stream.end(), picture.begin(), picture.end());
    stream.insert(stream.end(), {'\r', '\n'});
  }
  ASSERT_EQ(Open(PF_UNALIGNED), ERR_NONE);
  const int before = sink_->Kept.Packets;
  std::vector<Picture> shown;
  for (size_t at = 0; at < stream.size(); at += 1000) {
    const std::vector<uint8_t> piece(stream.begin() + long(at), stream.begin() + long(std::min(at + 1000, stream.size())));
    const int packets = sink_->Kept.Packets;
    (void)Feed(piece, at == 0 ? 0 : TICK_NOT_SET);
    if (sink_->Kept.Packets > packets) shown.push_back(Shown());
  }
  // The last picture waits for the start of the next, or for the end of
  // the stream (a missing packet), which shows it before the end goes on.
  ASSERT_EQ(sink_->Kept.Packets - before, 2);
  const FlowState end{DROP_NONE, TICK_NOT_SET};
  const int nulls = sink_->Kept.NullPackets;
  EXPECT_EQ(Codec_IdctInputProcess(codec_, nullptr, &end), ERR_NONE);
  ASSERT_EQ(sink_->Kept.Packets - before, 3);
  EXPECT_EQ(sink_->Kept.NullPackets, nulls + 1);
  shown.push_back(Shown());
  // Nothing is left to show again.
  EXPECT_EQ(Codec_IdctInputProcess(codec_, nullptr, &end), ERR_NONE);
  EXPECT_EQ(sink_->Kept.Packets - before, 3);
  ASSERT_EQ(shown.size(), 3u);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].Width, whole[i].Width) << files[i];
    EXPECT_EQ(shown[i].ChromaWidth, whole[i].ChromaWidth) << files[i];
    EXPECT_TRUE(shown[i].Luma == whole[i].Luma) << files[i];
    EXPECT_TRUE(shown[i].Cb == whole[i].Cb) << files[i];
  }
}

// Bytes of a header-only picture: SOI, a frame header and one scan header.
std::vector<uint8_t> Header(uint8_t sof, int w, int h, int components, uint8_t sampling, std::vector<uint8_t> sos,
                            uint8_t chromaSampling = 0x11) {
  std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  b.insert(b.end(), 64, 1);
  const int length = 8 + 3 * components;
  b.insert(b.end(), {0xFF, sof, 0, uint8_t(length), 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w),
                     uint8_t(components)});
  for (int i = 0; i < components; ++i) b.insert(b.end(), {uint8_t(i + 1), uint8_t(i ? chromaSampling : sampling), 0});
  b.insert(b.end(), sos.begin(), sos.end());
  b.insert(b.end(), 64, 0x55);  // scan data
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}
std::vector<uint8_t> Sos(std::vector<uint8_t> components, uint8_t ss, uint8_t se, uint8_t ahal) {
  std::vector<uint8_t> b = {0xFF, 0xDA, 0, uint8_t(6 + components.size()), uint8_t(components.size() / 2)};
  b.insert(b.end(), components.begin(), components.end());
  b.insert(b.end(), {ss, se, ahal});
  return b;
}

// What is refused and how: unsupported kinds with a report (once per
// input), malformed headers without one; nothing is read out of bounds.
TEST_F(JpegTest, RefusalsAndDamagedHeaders) {
  const std::vector<uint8_t> all = {1, 0x00, 2, 0x11, 3, 0x11};
  struct Refusal {
    const char* What;
    std::vector<uint8_t> Bytes;
    ErrorCode Result;
    bool Reported;
  };
  const Refusal cases[] = {
      {"arithmetic coding", FileBytes("arithmetic.jpg"), ERR_NOT_SUPPORTED, true},
      {"4:4:0 sampling", Header(0xC0, 16, 16, 3, 0x12, Sos(all, 0, 63, 0)), ERR_NOT_SUPPORTED, true},
      {"more blocks than an MCU may hold", Header(0xC0, 16, 16, 3, 0x44, Sos(all, 0, 63, 0), 0x22),
       ERR_NOT_SUPPORTED, true},
      {"components in separate baseline scans", Header(0xC0, 16, 16, 3, 0x22, Sos({1, 0x00}, 0, 63, 0)),
       ERR_NOT_SUPPORTED, true},
      {"4:1:1 sampling", Header(0xC0, 16, 16, 3, 0x41, Sos(all, 0, 63, 0)), ERR_NOT_SUPPORTED, true},
      {"spectral band start after its end", Header(0xC2, 16, 16, 3, 0x22, Sos({1, 0x00}, 9, 3, 0)),
       ERR_INVALID_DATA, false},
      {"spectral band beyond the block", Header(0xC2, 16, 16, 3, 0x22, Sos({1, 0x00}, 1, 200, 0)),
       ERR_INVALID_DATA, false},
      {"scan before any frame header",
       [] {
         std::vector<uint8_t> b = {0xFF, 0xD8};
         const std::vector<uint8_t> s = Sos({1, 0x00}, 0, 63, 0);
         b.insert(b.end(), s.begin(), s.end());
         return b;
       }(),
       ERR_INVALID_DATA, false},
      {"picture beyond the engine's size", Header(0xC0, 65535, 65535, 3, 0x22, Sos(all, 0, 63, 0)),
       ERR_NOT_SUPPORTED, false},
  };
  for (const Refusal& r : cases) {
    Reports().clear();
    ASSERT_EQ(Open(), ERR_NONE);
    EXPECT_EQ(Feed(r.Bytes), r.Result) << r.What;
    EXPECT_EQ(Reports().size(), r.Reported ? 1u : 0u) << r.What;
    // Once per input.
    (void)Feed(r.Bytes);
    EXPECT_EQ(Reports().size(), r.Reported ? 1u : 0u) << r.What;
  }
}

// The text tags of an EXIF segment: Make and Model joined once, the date
// both as seconds and as year, a short value held in the entry itself.
TEST_F(JpegTest, ExifTextTags) {
  const std::vector<uint8_t> file = FileBytes("exif.jpg");
  ASSERT_GT(file.size(), 6u);
  ASSERT_EQ(file[3], 0xE1);
  const int32_t length = (file[4] << 8 | file[5]) - 2;
  std::vector<std::pair<FourCC, std::u16string>> tags;
  const auto collect = [](void* data, FourCC key, int32_t stream, const char16_t* text) {
    EXPECT_EQ(stream, -1);
    static_cast<std::vector<std::pair<FourCC, std::u16string>>*>(data)->push_back({key, text});
  };
  MetaHook hook{collect, &tags, 0};
  Jpeg_ParseExif(codec_, file.data() + 6, length, &hook);
  DateTime when{};
  when.Year = 2024;
  when.Month = 5;
  when.Day = 6;
  when.Hour = 7;
  when.Minute = 8;
  when.Second = 9;
  char16_t seconds[16];
  Str_FromInt(seconds, 16, Date_FromDateTime(&when, false), false);
  const std::vector<std::pair<FourCC, std::u16string>> expected = {
      {TAG_ARTIST, u"Ann"}, {FOURCC("DTCR"), seconds}, {TAG_YEAR, u"2024"}, {TAG_TITLE, u"Sky"},
      {TAG_ENCODED_BY, u"Velcam - Model 9"}};
  EXPECT_EQ(tags, expected);

  // An entry whose data would lie past the segment only when its offset and
  // count are added in 32 bits is ignored, as is one past the end.
  std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
  exif.insert(exif.end(), {0x3B, 0x01, 2, 0, 0x20, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF});  // Artist
  exif.insert(exif.end(), {0x0E, 0x01, 2, 0, 0x08, 0, 0, 0, 0x20, 0, 0, 0});            // ImageDescription
  tags.clear();
  Jpeg_ParseExif(codec_, exif.data(), static_cast<int32_t>(exif.size()), &hook);
  EXPECT_TRUE(tags.empty());
}

// Most blocks of motion JPEG are DC-only, and the engine fills those
// without a transform: under each kernel set, every DC value (past the
// 16-bit wrap of c0 x 8 too) gives the samples the set's 8x8 transforms give.
using JpegDcOnlyTest = idct_test::SoftIdctTest;
TEST_F(JpegDcOnlyTest, DcOnlyBlocksEqualTheTransformsForEveryValue) {
  Make();
  ASSERT_EQ(Configure(16, 16, 1), 1);
  const uint32_t have = testsupport::ThisCpuCaps();
  for (const uint32_t caps : {0u, CPU_SSE2, CPU_SSE2 | CPU_SSSE3, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2}) {
    if ((have & caps) != caps) continue;  // a set this processor cannot run
    Idct_SelectKernels(&e()->K, caps);
    ASSERT_EQ(m().FrameStart(idct(), 0, nullptr, 0, -1, -1, 0, 0), ERR_NONE);
    for (int c0 = -32768; c0 <= 32767; ++c0) {
      alignas(16) int16_t block[128] = {}, full[128] = {}, reduced[128] = {};
      block[0] = full[0] = reduced[0] = static_cast<int16_t>(c0);
      uint8_t wantFull[64], wantReduced[64], shown[64];
      e()->K.Full8(full, wantFull, 8, nullptr);
      e()->K.Reduced8(reduced, wantReduced, 8, nullptr);
      m().MbStart(idct(), 0, 0);
      m().IntraBlock(idct(), block, 1, 0);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) shown[8 * y + x] = Luma(0, x, y);
      ASSERT_EQ(std::memcmp(shown, wantFull, 64), 0) << "caps " << caps << " c0 " << c0;
      ASSERT_EQ(std::memcmp(shown, wantReduced, 64), 0) << "caps " << caps << " c0 " << c0;
    }
  }
}

}  // namespace
}  // namespace jpeg_test
