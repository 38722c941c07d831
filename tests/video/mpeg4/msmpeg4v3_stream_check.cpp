// The MS-MPEG4 v3 decoder on its fixtures (tools/fixtures/msmpeg4v3_fixtures.sh)
// against ffmpeg's decodes: bit for bit with the AVDCT back end (ffmpeg's
// simple IDCT), within PSNR bounds with the engine's own IDCT. Together the
// fixtures use all six run/level tables.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devsupport/avdct_idct.h"
#include "tests/support/isolation.h"
#include "devsupport/avc_probe.h"
#include "devsupport/m4v_decode.h"
#include "video/mpeg4/msmpeg4v3.h"

namespace {

std::string Read(const std::string& name) {
  std::ifstream f(testsupport::DataDir() + "/msmpeg4/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

m4vdec::Result Decode(const std::string& name, bool avdct, bool keep) {
  m4vdec::Options o;
  o.Samples = true;
  o.Class = MSMPEG4V3_CLASS;
  o.StreamFourCC = FOURCC("DIV3");
  o.Width = 176;
  o.Height = 144;
  o.KeepPictures = keep;
  if (avdct) o.InstallKernels = testsupport::AvDct_InstallKernels;
  const std::string bytes = Read(name + ".samples");
  EXPECT_FALSE(bytes.empty()) << name;
  return m4vdec::Decode(bytes, o);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / se);
}

const char* const kFixtures[] = {"a", "mandelbrot", "life"};

TEST(MsMpeg4V3StreamTest, DecodesBitExactWithTheReferenceIdct) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  for (const char* name : kFixtures) {
    const std::vector<std::string> want = avcprobe::FrameMd5Hashes(Read(std::string(name) + ".avi.framemd5"));
    ASSERT_EQ(want.size(), 25u) << name;
    const m4vdec::Result r = Decode(name, true, false);
    EXPECT_TRUE(r.Reports.empty()) << name;
    ASSERT_EQ(r.Md5.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r.Md5[i], want[i]) << name << " picture " << i;
  }
}

// The engine's own IDCT against the reference decode (the AVDCT decode,
// proven bit-exact above): every picture at least 48 dB.
TEST(MsMpeg4V3StreamTest, OwnIdctStaysWithinPsnrBounds) {
  for (const char* name : kFixtures) {
    const m4vdec::Result own = Decode(name, false, true);
    const m4vdec::Result ref = Decode(name, true, true);
    ASSERT_EQ(own.Y.size(), 25u) << name;
    ASSERT_EQ(ref.Y.size(), own.Y.size()) << name;
    for (size_t i = 0; i < own.Y.size(); ++i) EXPECT_GE(Psnr(own.Y[i], ref.Y[i]), 48.0) << name << " picture " << i;
  }
}

}  // namespace
