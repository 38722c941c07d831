// The H.263 decoders on their fixtures (tools/fixtures/h263_fixtures.sh)
// against ffmpeg's decodes: bit for bit with the AVDCT back end (ffmpeg's
// simple IDCT), within PSNR bounds with the engine's own IDCT. Then the
// refusals, and the coefficient reader on crafted blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devsupport/avdct_idct.h"
#include "tests/support/isolation.h"
#include "devsupport/avc_probe.h"
#include "devsupport/m4v_decode.h"
#include "video/mpeg4/h263.h"
#include "video/mpeg4/mpeg4_tables.h"

namespace {

std::string Read(const std::string& name) {
  std::ifstream f(testsupport::DataDir() + "/h263/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

m4vdec::Result Decode(const std::string& file, bool avdct, FourCC codec = H263_CLASS) {
  m4vdec::Options o;
  o.Class = codec;
  if (codec == H263_INTEL_CLASS) o.StreamFourCC = FOURCC("I263");
  o.KeepPictures = true;
  if (avdct) o.InstallKernels = testsupport::AvDct_InstallKernels;
  const std::string bytes = Read(file);
  EXPECT_FALSE(bytes.empty()) << file;
  return m4vdec::Decode(bytes, o);
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

class H263StreamTest : public ::testing::TestWithParam<const char*> {};

// Baseline QCIF; 4CIF with group headers (two macroblock rows a group);
// H.263+ with a custom size, a custom clock, slices and alternating
// rounding; H.263+ slices with their headers.
TEST_P(H263StreamTest, DecodesBitExactWithTheReferenceIdct) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  const std::string name = GetParam();
  const std::vector<std::string> want = avcprobe::FrameMd5Hashes(Read(name + "_h263.framemd5"));
  ASSERT_FALSE(want.empty());
  const m4vdec::Result r = Decode(name + ".h263", true);
  EXPECT_TRUE(r.Reports.empty());
  ASSERT_EQ(r.Md5.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r.Md5[i], want[i]) << name << " picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, H263StreamTest, ::testing::Values("a", "cif4", "b", "slices"));

// The engine's own IDCT against the reference decode proven above: every
// picture at least 48 dB.
TEST(H263StreamTest, OwnIdctStaysWithinPsnrBounds) {
  for (const char* file : {"a.h263", "b.h263", "obmc.h263"}) {
    const m4vdec::Result own = Decode(file, false);
    const m4vdec::Result ref = Decode(file, true);
    ASSERT_EQ(own.Y.size(), ref.Y.size()) << file;
    ASSERT_EQ(own.Y.size(), 25u) << file;
    for (size_t i = 0; i < own.Y.size(); ++i)
      EXPECT_GE(Psnr(own.Y[i].data(), ref.Y[i].data(), own.Y[i].size()), 48.0) << file << " picture " << i;
  }
}

// Overlapped block motion compensation (Annex F), in a baseline and in an
// H.263+ picture header, against ffmpeg's decode with the same IDCT: the
// last P-pictures of each group (11 and 23, furthest from a key picture)
// at least 43 dB (without overlapping they fell to 22 dB).
// Not bit for bit, and not because of the stream: for the right-hand
// neighbour of a skipped macroblock, and for the left vector from which
// its look-ahead predicts the right-hand neighbour's vectors when the
// current macroblock has one vector, ffmpeg's decoder reads its vector
// table as the picture decoded three pictures before left it (the table is
// reused with its picture buffer). The next test shows that this decoder
// rebuilds what the encoder built.
TEST(H263StreamTest, OverlappedCompensationFollowsTheReference) {
  for (const char* name : {"obmc", "obmcp"}) {
    const std::string ref = Read(std::string(name) + "_11_23.y");
    const m4vdec::Result r = Decode(std::string(name) + ".h263", true);
    const size_t n = 176 * 144;
    ASSERT_EQ(r.Y.size(), 25u) << name;
    ASSERT_EQ(ref.size(), 2 * n) << name;
    for (int k = 0; k < 2; ++k)
      EXPECT_GE(Psnr(r.Y[k == 0 ? 11 : 23].data(), reinterpret_cast<const uint8_t*>(ref.data()) + k * n, n), 43.0)
          << name << " picture " << (k == 0 ? 11 : 23);
  }
}

// The luma of the drawn pictures of obmc_drawn.h263, as
// tools/fixtures/h263_obmc_reference.c draws them: a textured background
// and twelve small squares, each on its own course.
int DrawnLuma(int x, int y, int t) {
  int v = 64 + ((x * 3 + y * 5) & 63) + (((x >> 2) ^ (y >> 2)) & 1) * 32;
  for (int k = 0; k < 12; ++k) {
    const int u = x - (8 + (k % 4) * 42 + (k * 7 % 5 - 2) * t), w = y - (6 + (k / 4) * 46 + (k * 3 % 5 - 2) * t);
    if (u >= 0 && u < 14 && w >= 0 && w < 14) v = 30 + k * 15 + ((u * w) & 15);
  }
  return v;
}

// Overlapped compensation with four-vector macroblocks and skipped
// macroblocks beside moving ones: the squared luma error of every picture
// against the drawn one is the encoder's own (its PSNR statistics), so the
// pictures are the encoder's reconstruction. ffmpeg's decoder gives other
// sums from picture 1 on (309,978 in place of 310,326).
TEST(H263StreamTest, OverlappedCompensationRebuildsTheEncodersPictures) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  const std::string sums = Read("obmc_drawn.sse");
  std::vector<uint64_t> want;
  size_t pos = 0;
  while (pos < sums.size()) {
    const size_t end = sums.find('\n', pos);
    const std::string line = sums.substr(pos, end - pos);
    want.push_back(std::stoull(line.substr(line.find(' ') + 1)));
    pos = end == std::string::npos ? sums.size() : end + 1;
  }
  ASSERT_EQ(want.size(), 12u);
  const m4vdec::Result r = Decode("obmc_drawn.h263", true);
  EXPECT_TRUE(r.Reports.empty());
  ASSERT_EQ(r.Y.size(), want.size());
  constexpr int kWidth = 176, kHeight = 144;
  for (size_t t = 0; t < want.size(); ++t) {
    ASSERT_EQ(r.Y[t].size(), size_t{kWidth * kHeight});
    uint64_t sse = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int d = r.Y[t][y * kWidth + x] - DrawnLuma(x, y, static_cast<int>(t));
        sse += static_cast<uint64_t>(d * d);
      }
    EXPECT_EQ(sse, want[t]) << "picture " << t;
  }
}

// Unrestricted vectors, advanced intra coding, the deblocking filter and
// the alternative inter VLC of H.263+ are refused with one report (DIVX
// 0x204) and nothing shown; the Intel variant refuses every stream the same
// way.
TEST(H263StreamTest, UnsupportedStreamsAreReportedOnceAndNotShown) {
  const struct {
    const char* File;
    FourCC Codec;
  } cases[] = {{"umv.h263", H263_CLASS}, {"aic.h263", H263_CLASS}, {"loop.h263", H263_CLASS}, {"aiv.h263", H263_CLASS},
                 {"a.h263", H263_INTEL_CLASS}};
  for (const auto& c : cases) {
    const m4vdec::Result r = Decode(c.File, false, c.Codec);
    ASSERT_EQ(r.Reports.size(), 1u) << c.File;
    EXPECT_EQ(r.Reports[0].Group, MPEG4_ASP_CLASS) << c.File;
    EXPECT_EQ(r.Reports[0].Number, H263_ERR_UNSUPPORTED) << c.File;
    EXPECT_TRUE(r.Md5.empty()) << c.File;
  }
}

// The video tags of an FLV file as length-prefixed samples (without the
// tag's codec byte), as the FLV reader hands them on; with keepSize, every
// picture after the first says "no size" (code 7) in place of its QCIF code
// (3), which takes as many bits.
std::string FlvSamples(const std::string& flv, bool keepSize) {
  auto at = [&flv](size_t i) { return static_cast<uint8_t>(flv[i]); };
  std::string out;
  size_t pos = (size_t{at(5)} << 24 | size_t{at(6)} << 16 | size_t{at(7)} << 8 | at(8)) + 4;
  while (pos + 11 <= flv.size()) {
    const size_t n = size_t{at(pos + 1)} << 16 | size_t{at(pos + 2)} << 8 | at(pos + 3);
    if (pos + 11 + n > flv.size()) break;
    if (at(pos) == 9 && n > 1) {
      std::string body = flv.substr(pos + 12, n - 1);
      // Size code: bits 30..32 of the picture header.
      if (keepSize && !out.empty() && body.size() > 4) {
        EXPECT_EQ(((static_cast<uint8_t>(body[3]) & 3) << 1) | (static_cast<uint8_t>(body[4]) >> 7), 3);
        body[3] = static_cast<char>(body[3] | 3);
        body[4] = static_cast<char>(body[4] | 0x80);
      }
      const uint32_t len = static_cast<uint32_t>(body.size());
      out += {static_cast<char>(len >> 24), static_cast<char>(len >> 16), static_cast<char>(len >> 8), static_cast<char>(len)};
      out += body;
    }
    pos += 11 + n + 4;
  }
  return out;
}

// Flash H.263 packets with the reference IDCT are ffmpeg's pictures; a
// picture that gives no size keeps the previous one.
TEST(H263StreamTest, FlashPicturesMatchAndSizeCodeSevenKeepsTheSize) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  const std::vector<std::string> want = avcprobe::FrameMd5Hashes(Read("a_flv.framemd5"));
  ASSERT_EQ(want.size(), 25u);
  for (bool keepSize : {false, true}) {
    m4vdec::Options o;
    o.Class = H263_FLV_CLASS;
    o.StreamFourCC = FOURCC("FLV1");
    o.Samples = true;
    o.InstallKernels = testsupport::AvDct_InstallKernels;
    const m4vdec::Result r = m4vdec::Decode(FlvSamples(Read("a.flv"), keepSize), o);
    EXPECT_TRUE(r.Reports.empty());
    ASSERT_GE(r.Md5.size() + 1, want.size());
    ASSERT_LE(r.Md5.size(), want.size());
    for (size_t i = 0; i < r.Md5.size(); ++i) EXPECT_EQ(r.Md5[i], want[i]) << "picture " << i << " keep " << keepSize;
  }
}

// A decoder record with a zeroed block, reading crafted bits.
struct BlockReader {
  std::vector<uint8_t> Record = std::vector<uint8_t>(sizeof(H263Decoder) + 64, 0);
  std::vector<uint8_t> Data;
  alignas(16) int16_t Area[128 + 16] = {};
  H263Decoder* D = reinterpret_cast<H263Decoder*>((reinterpret_cast<uintptr_t>(Record.data()) + 15) & ~uintptr_t{15});

  // bits: '0'/'1' characters.
  int Run(const std::string& bits, int quant, int first, uint8_t flvVersion = 0) {
    Data.assign(bits.size() / 8 + 9, 0);
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i] == '1') Data[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    Mpeg4Codec& c = D->Base;
    c.Block = Area;
    c.Quant = quant;
    D->FlvVersion = flvVersion;
    std::memset(Area, 0x55, sizeof(Area));
    std::memset(Area, 0, 64 * sizeof(int16_t));
    Bits_Init(&c.Bits, Data.data(), Data.size() - 8);
    return H263_ReadBlock(&c, mpeg4::g_TcoefInter, mpeg4::g_Zigzag, first);
  }
};

// The escape (0000011) with last, run and a signed level: the position
// never passes 63, and dequantised values saturate to -2048..2047.
TEST(H263BlockTest, EscapesAreBoundedAndSaturated) {
  const std::string esc = "0000011";
  const struct {
    const char* Name;
    std::string Bits;
    int Quant, First;
    uint8_t Flv;
    int Result;           // above 0: invalid data
    int At, Value;        // the coefficient at raster index At
  } cases[] = {
      // last 1, run 0, level 1 at quantiser 10: 2 x 10 + 9.
      {"level 1", esc + "1" + "000000" + "00000001", 10, 0, 0, 1 - 64, 0, 29},
      // run 63 from position 1 would reach 64.
      {"run past 63", esc + "1" + "111111" + "00000001", 10, 1, 0, 1, 0, 0},
      // run 63 from 0 is the last position (raster 63).
      {"run to 63", esc + "1" + "111111" + "00000001", 10, 0, 0, 0, 63, 29},
      // level 127 at quantiser 31: 7905, saturated.
      {"saturated up", esc + "1" + "000000" + "01111111", 31, 0, 0, 1 - 64, 0, 2047},
      // -128 then u = 0, v = -32: level -1024 x 62 - 31, saturated.
      {"long level", esc + "1" + "000000" + "10000000" + "00000" + "100000", 31, 0, 0, 1 - 64, 0, -2048},
      // Flash version 1: the 11-bit level form, 1000 at quantiser 2: 4001.
      {"flv 11-bit", esc + "1" + "1" + "000000" + "01111101000", 2, 0, 1, 1 - 64, 0, 2047},
      // Flash version 1, 7-bit level -3 at quantiser 2: -(12 + 1).
      {"flv 7-bit", esc + "0" + "1" + "000000" + "1111101", 2, 0, 1, 1 - 64, 0, -13},
      // An invalid code.
      {"invalid", "000000000000", 10, 0, 0, 1, 0, 0},
  };
  for (const auto& t : cases) {
    BlockReader b;
    EXPECT_EQ(b.Run(t.Bits, t.Quant, t.First, t.Flv), t.Result) << t.Name;
    EXPECT_EQ(b.Area[t.At], t.Value) << t.Name;
    for (int i = 64; i < 128; ++i) ASSERT_EQ(b.Area[i], 0x5555) << t.Name << ": written past the block at " << i;
  }
}

// The output size of a coded size from the input's proportions.
TEST(H263HeaderTest, FitSizeKeepsTheInputProportions) {
  const struct {
    int32_t InW, InH, CodedW, CodedH, W, H;
  } cases[] = {
      {0, 0, 176, 144, 176, 144},      // no input size: the coded one
      {176, 144, 176, 144, 176, 144},  // the same
      {352, 288, 176, 144, 176, 144},  // smaller coded picture, same proportions
      {320, 240, 176, 144, 176, 132},  // 4:3 within 176 x 144
      {160, 160, 176, 144, 144, 144},  // square within 176 x 144
      {128, 96, 176, 144, 128, 96},    // a larger coded picture shows the input size
  };
  std::vector<uint8_t> record(sizeof(H263Decoder), 0);
  auto* c = reinterpret_cast<Mpeg4Codec*>(record.data());
  for (const auto& t : cases) {
    c->Base.InFormat.Video.Width = t.InW;
    c->Base.InFormat.Video.Height = t.InH;
    int32_t w = 0, h = 0;
    H263_FitSize(c, t.CodedW, t.CodedH, &w, &h);
    EXPECT_EQ(w, t.W) << t.InW << "x" << t.InH << " in " << t.CodedW << "x" << t.CodedH;
    EXPECT_EQ(h, t.H) << t.InW << "x" << t.InH << " in " << t.CodedW << "x" << t.CodedH;
  }
}

}  // namespace
