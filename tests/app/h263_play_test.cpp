// Flash H.263 played end to end from an FLV file through the reference IDCT
// (tests/app/reference_idct.h), so every picture shown must be ffmpeg's bit
// for bit (tests/data/h263, tools/fixtures/h263_fixtures.sh). Only where the
// back end is built.
#ifdef VELMORA_TEST_AVDCT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/reference_idct.h"
#include "tests/app/test_video.h"
#include "tests/support/player_harness.h"

namespace {

// Each picture shown is the reference picture of its time (25 a second).
// The file's first video tag, its key picture, does not reach the decoder
// (the stream is published with that tag, before the chain is built), so
// the pictures up to the next key picture (12) are decoded from nothing and
// hidden: the pictures from 12 on are shown.
TEST(H263PlayTest, FlvFileShowsTheReferencePictures) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  testsupport::FrameMd5Clear();
  const std::string dir = testsupport::DataDir() + "/h263/";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(testsupport::RegisterWithReferenceIdct, dir + "a.flv");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  const std::vector<std::string> expected =
      testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(dir + "a_flv.framemd5"));
  const std::vector<testsupport::FrameMd5> frames = testsupport::FrameMd5Frames();
  testsupport::FrameMd5Clear();
  ASSERT_EQ(expected.size(), 25u);
  ASSERT_GE(frames.size(), 13u) << testsupport::FrameMd5Text(frames);
  for (const testsupport::FrameMd5& f : frames) {
    const size_t index = static_cast<size_t>((int64_t{f.Time} * 25 + TICKSPERSEC / 2) / TICKSPERSEC);
    ASSERT_LT(index, expected.size()) << f.Time;
    EXPECT_EQ(f.Md5, expected[index]) << "picture " << index;
  }
  EXPECT_EQ(frames.back().Md5, expected.back());
}

// A raw H.263 stream (read by the MPEG video elementary-stream reader) shows
// all its pictures, the last one, which no start code ends, too.
TEST(H263PlayTest, ElementaryStreamShowsTheReferencePictures) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  testsupport::FrameMd5Clear();
  const std::string dir = testsupport::DataDir() + "/h263/";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(testsupport::RegisterWithReferenceIdct, dir + "a.h263");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  testsupport::ExpectReferencePictures(dir + "a_h263.framemd5", 25);
}

}  // namespace
#endif
