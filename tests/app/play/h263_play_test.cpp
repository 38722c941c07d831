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

// Every picture is shown, the first key picture too: the FLV reader makes
// its video stream known with that picture's tag, before any decoder is
// connected, and the decoders tried on the stream before the right one
// leave the packet queued.
TEST(H263PlayTest, FlvFileShowsTheReferencePictures) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  testsupport::FrameMd5Clear();
  const std::string dir = testsupport::DataDir() + "/h263/";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(testsupport::RegisterWithReferenceIdct, dir + "a.flv");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  testsupport::ExpectReferencePictures(dir + "a_flv.framemd5", 25);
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
