// MS-MPEG4 v3 played end to end: an AVI file with the DIV3 stream of
// tests/data/msmpeg4 (tools/fixtures/msmpeg4v3_fixtures.sh) through the
// built-in classes, the test video output and an IDCT engine that runs
// libavcodec's simple IDCT, so every picture shown must be ffmpeg's
// (-idct simple) bit for bit. Only where the back end is built.
#ifdef VELMORA_TEST_AVDCT
#include <gtest/gtest.h>

#include <string>

#include "tests/app/reference_idct.h"
#include "tests/support/player_harness.h"

namespace {

TEST(MsMpeg4V3PlayTest, Div3AviShowsTheReferencePictures) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  testsupport::FrameMd5Clear();
  const std::string file = testsupport::DataDir() + "/msmpeg4/a.avi";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(testsupport::RegisterWithReferenceIdct, file);
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  testsupport::ExpectReferencePictures(file + ".framemd5", 25);
}

}  // namespace
#endif  // VELMORA_TEST_AVDCT
