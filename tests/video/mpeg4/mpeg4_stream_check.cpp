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

#include "devsupport/avdct_idct.h"
#include "tests/support/isolation.h"
#include "devsupport/avc_probe.h"
#include "devsupport/m4v_decode.h"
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
                                           // MPEG quantisation, default and own matrices (mismatch control).
                                           Stream{"mq.m4v", "mq.framemd5", false},
                                           Stream{"cqm.m4v", "cqm.framemd5", false},
                                           // Interlaced: field DCT, field prediction, field direct
                                           // mode; four vectors with the top field first.
                                           Stream{"interlaced.m4v", "interlaced.framemd5", false},
                                           Stream{"interlaced_tff.m4v", "interlaced_tff.framemd5", false},
                                           Stream{"qpel.m4v", "qpel.framemd5", false},
                                           Stream{"odd.m4v", "odd.framemd5", false},
                                           Stream{"max.m4v", "max.framemd5", false},
                                           // Data partitioning with video packets (B-pictures with empty ones).
                                           Stream{"dp.m4v", "dp.framemd5", false},
                                           // Global motion, quarter-pel and packed B-pictures.
                                           Stream{"xvid.samples", "xvid.framemd5", true}),
                         [](const auto& info) {
                           std::string n = info.param.File;
                           return n.substr(0, n.find('.'));
                         });

// Y PSNR of two pictures of equal size.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / se);
}

// The engine's own IDCT against the reference decode (the AVDCT decode,
// proven bit-exact above): every picture at least 48 dB, the average at
// least 52 dB.
TEST(Mpeg4StreamTest, OwnIdctStaysWithinPsnrBounds) {
  for (const Stream& s : {Stream{"mv4.m4v", "", false}, Stream{"qpel.m4v", "", false}, Stream{"mq.m4v", "", false},
                          Stream{"cqm.m4v", "", false}, Stream{"interlaced.m4v", "", false},
                          Stream{"xvid.samples", "", true}}) {
    m4vdec::Options o;
    o.Samples = s.Samples;
    o.KeepPictures = true;
    const std::string bytes = Read(s.File);
    const m4vdec::Result own = m4vdec::Decode(bytes, o);
    o.InstallKernels = testsupport::AvDct_InstallKernels;
    const m4vdec::Result ref = m4vdec::Decode(bytes, o);
    ASSERT_EQ(own.Y.size(), ref.Y.size()) << s.File;
    ASSERT_GT(own.Y.size(), 20u) << s.File;
    double sum = 0;
    for (size_t i = 0; i < own.Y.size(); ++i) {
      const double p = Psnr(own.Y[i], ref.Y[i]);
      EXPECT_GE(p, 48.0) << s.File << " picture " << i;
      sum += p;
    }
    EXPECT_GE(sum / static_cast<double>(own.Y.size()), 52.0) << s.File;
  }
}

// A stream cut so that it starts with P-pictures: they are decoded from
// empty references but not shown; the pictures from the key picture on
// match the reference's last ones.
TEST(Mpeg4StreamTest, StreamStartingWithPPicturesIsShownFromItsKeyPicture) {
  const std::vector<std::string> want = avcprobe::FrameMd5Hashes(Read("pfirst.framemd5"));
  const m4vdec::Result r = DecodeWith(Stream{"pfirst.m4v", "", false}, true);
  ASSERT_EQ(r.Md5.size(), 10u);
  for (size_t i = 0; i < r.Md5.size(); ++i) EXPECT_EQ(r.Md5[i], want[want.size() - 10 + i]) << i;
}

// Refusals show nothing: an interlaced VOL with quarter-pel is reported
// (0x201); a picture over 1008 x 1008 is refused with VOUT 0x100.
TEST(Mpeg4StreamTest, RefusedStreamsAreReportedAndNotShown) {
  const m4vdec::Result interlaced = DecodeWith(Stream{"interlaced_qpel.m4v", "", false}, false);
  ASSERT_EQ(interlaced.Reports.size(), 1u);
  EXPECT_EQ(interlaced.Reports[0].Group, MPEG4_ASP_CLASS);
  EXPECT_EQ(interlaced.Reports[0].Number, MPEG4_ERR_INTERLACED);
  EXPECT_EQ(interlaced.Md5.size(), 0u);

  const m4vdec::Result over = DecodeWith(Stream{"over.m4v", "", false}, false);
  ASSERT_EQ(over.Reports.size(), 1u);
  EXPECT_EQ(over.Reports[0].Group, VIDEO_OUT_GROUP);
  EXPECT_EQ(over.Reports[0].Number, VOUT_ERR_SIZE);
  EXPECT_EQ(over.Md5.size(), 0u);
}

}  // namespace
