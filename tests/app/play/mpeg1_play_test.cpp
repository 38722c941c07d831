// MPEG-1 video played end to end from an elementary stream file: the
// built-in classes with the test video output and an IDCT engine over
// libavcodec's simple IDCT, so every picture shown must be ffmpeg's
// (tests/data/mpeg1, tools/fixtures/mpeg1_fixtures.sh), in display order,
// the last picture (which no start code ends) and the last reference
// (which waits for a next one) too.
// Only where the back end is built (not in the cross and threading builds).
#ifdef VELMORA_TEST_AVDCT
#include <gtest/gtest.h>

#include <string>

#include "tests/app/reference_idct.h"
#include "tests/support/player_harness.h"

namespace {

TEST(Mpeg1PlayTest, ElementaryStreamShowsTheReferencePictures) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  testsupport::FrameMd5Clear();
  const std::string file = testsupport::DataDir() + "/mpeg1/a.m1v";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(testsupport::RegisterWithReferenceIdct, file);
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  testsupport::ExpectReferencePictures(testsupport::DataDir() + "/mpeg1/a.framemd5", 25);
}

}  // namespace
#endif  // VELMORA_TEST_AVDCT
