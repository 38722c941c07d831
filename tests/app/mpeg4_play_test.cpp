// MPEG-4 Part 2 video played end to end through the reference IDCT
// (tests/app/reference_idct.h), so every picture shown must be ffmpeg's
// bit for bit: an MP4 file with B-pictures and no sound (tests/data/mp4_video,
// tools/fixtures/mp4_video_fixtures.sh), and an elementary stream
// (tests/data/mpeg4, tools/fixtures/mpeg4_fixtures.sh). Only where the back
// end is built.
#ifdef VELMORA_TEST_AVDCT
#include <gtest/gtest.h>

#include <string>

#include "tests/app/reference_idct.h"
#include "tests/app/test_video.h"
#include "tests/support/player_harness.h"

namespace {

// Each reference picture waits for the next one while B-pictures may come
// between: the end of the file shows the last one too.
TEST(Mpeg4PlayTest, VideoOnlyMp4WithBPicturesShowsEveryReferencePicture) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  testsupport::FrameMd5Clear();
  const std::string file = testsupport::DataDir() + "/mp4_video/mpeg4_b.mp4";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(testsupport::RegisterWithReferenceIdct, file);
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  // At ffmpeg's presentation times: the edit list's start counts.
  testsupport::ExpectReferenceTimes(file + ".framemd5");
  testsupport::ExpectReferencePictures(file + ".framemd5", 25);
}

// An elementary stream (.m4v) comes in pieces that do not follow the
// pictures: the pieces' frames are found by the decoder, and the last one,
// which no start code ends, is decoded at the end of the input.
TEST(Mpeg4PlayTest, ElementaryStreamShowsEveryReferencePicture) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  testsupport::FrameMd5Clear();
  const std::string dir = testsupport::DataDir() + "/mpeg4/";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(testsupport::RegisterWithReferenceIdct, dir + "mv4.m4v");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  testsupport::ExpectReferencePictures(dir + "mv4.framemd5", 25);
}

}  // namespace
#endif
