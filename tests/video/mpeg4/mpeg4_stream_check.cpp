// The MPEG-4 Part 2 decoder on its fixtures (tools/fixtures/mpeg4_fixtures.sh)
// against ffmpeg's decodes: bit for bit with the AVDCT back end (ffmpeg's
// simple IDCT), within PSNR bounds with the engine's own IDCT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/avdct_idct.h"
#include "tests/support/isolation.h"
#include "tools/h264/avc_probe.h"
#include "tools/m4vdec/m4v_decode.h"
#include "video/mpeg4/mpeg4.h"

namespace {

std::string Read(const std::string& name) {
  std::ifstream f(testsupport::DataDir() + "/mpeg4/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Stream {
  const char* File;
  const char* Reference;
  bool Samples;
};

m4vdec::Result DecodeWith(const Stream& s, bool avdct) {
  m4vdec::Options o;
  o.Samples = s.Samples;
  if (avdct) o.InstallKernels = testsupport::AvDct_InstallKernels;
  return m4vdec::Decode(Read(s.File), o);
}

class Mpeg4StreamTest : public ::testing::TestWithParam<Stream> {};

TEST_P(Mpeg4StreamTest, DecodesBitExactWithTheReferenceIdct) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  const Stream& s = GetParam();
  const std::string ref = Read(s.Reference);
  ASSERT_FALSE(ref.empty()) << s.Reference;
  const std::vector<std::string> want = avcprobe::FrameMd5Hashes(ref);
  const m4vdec::Result r = DecodeWith(s, true);
  // The newest reference picture waits for the next one and is not shown
  // when the stream ends there.
  EXPECT_GE(r.Md5.size() + 1, want.size()) << s.File;
  EXPECT_LE(r.Md5.size(), want.size()) << s.File;
  int mismatches = 0, first = -1;
  for (size_t i = 0; i < std::min(want.size(), r.Md5.size()); ++i)
    if (r.Md5[i] != want[i]) {
      ++mismatches;
      if (first < 0) first = static_cast<int>(i);
    }
  EXPECT_EQ(mismatches, 0) << s.File << ": first differing picture " << first;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mpeg4StreamTest,
                         ::testing::Values(Stream{"mv4.m4v", "mv4.framemd5", false},
                                           Stream{"aic.m4v", "aic.framemd5", false},
                                           Stream{"qpel.m4v", "qpel.framemd5", false},
                                           Stream{"odd.m4v", "odd.framemd5", false}),
                         [](const auto& info) {
                           std::string n = info.param.File;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
