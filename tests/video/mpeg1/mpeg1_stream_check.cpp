// The MPEG-1 decoder on its fixtures (tools/fixtures/mpeg1_fixtures.sh)
// against ffmpeg's decode: bit for bit with the AVDCT back end (ffmpeg's
// simple IDCT), within PSNR bounds with the engine's own IDCT; MPEG-2 is
// reported and, with no owner to take it over, decoded as MPEG-1.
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
#include "video/mpeg1/mpeg1.h"

namespace {

std::string Read(const std::string& name) {
  std::ifstream f(testsupport::DataDir() + "/mpeg1/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

m4vdec::Result Decode(const std::string& bytes, bool avdct, bool keep) {
  m4vdec::Options o;
  o.Class = MPEG1_DECODER_CLASS;
  o.StreamFourCC = FOURCC("MPEG");
  o.KeepPictures = keep;
  if (avdct) o.InstallKernels = testsupport::AvDct_InstallKernels;
  return m4vdec::Decode(bytes, o);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / se);
}

// I, P and B pictures (two B between references): every picture shown
// matches ffmpeg's, in display order; the newest reference, held back for
// the next one, is shown when the stream ends.
TEST(Mpeg1StreamCheck, DecodesBitExactWithTheReferenceIdct) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  const std::string bytes = Read("a.m1v");
  const std::vector<std::string> want = avcprobe::FrameMd5Hashes(Read("a.framemd5"));
  ASSERT_FALSE(bytes.empty() || want.empty());
  const m4vdec::Result r = Decode(bytes, true, false);
  ASSERT_EQ(r.Md5.size(), want.size());
  for (size_t i = 0; i < r.Md5.size(); ++i) EXPECT_EQ(r.Md5[i], want[i]) << "picture " << i;
  EXPECT_TRUE(r.Reports.empty());
}

// The engine's own IDCT against the AVDCT decode: every picture at least
// 48 dB.
TEST(Mpeg1StreamCheck, OwnIdctStaysWithinPsnrBounds) {
  const std::string bytes = Read("a.m1v");
  ASSERT_FALSE(bytes.empty());
  const m4vdec::Result own = Decode(bytes, false, true);
  const m4vdec::Result ref = Decode(bytes, true, true);
  ASSERT_EQ(own.Y.size(), ref.Y.size());
  ASSERT_GT(own.Y.size(), 20u);
  for (size_t i = 0; i < own.Y.size(); ++i) EXPECT_GE(Psnr(own.Y[i], ref.Y[i]), 48.0) << "picture " << i;
}

// An MPEG-2 stream (ffmpeg's) is reported once and nothing of it is shown:
// its pictures decoded as MPEG-1 would be garbage.
TEST(Mpeg1StreamCheck, Mpeg2IsReportedOnceAndNotShown) {
  const std::string bytes = Read("a.m2v");
  ASSERT_FALSE(bytes.empty());
  const m4vdec::Result r = Decode(bytes, false, false);
  ASSERT_EQ(r.Reports.size(), 1u);
  EXPECT_EQ(r.Reports[0].Group, MPEG1_DECODER_CLASS);
  EXPECT_EQ(r.Reports[0].Number, MPEG1_ERR_MPEG2);
  EXPECT_EQ(r.Md5.size(), 0u);
}

}  // namespace
