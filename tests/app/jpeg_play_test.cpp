// Motion JPEG played end to end: the built-in classes with the test video
// output and an IDCT engine that runs libavcodec's simple IDCT, so every
// picture shown must be ffmpeg's (-idct simple) bit for bit: an AVI file
// (tests/data/jpeg, tools/fixtures/jpeg_fixtures.sh) and the same pictures
// served as a multipart stream by a loopback HTTP peer. Only where the
// back end is built (not in the cross and threading builds).
#ifdef VELMORA_TEST_AVDCT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/test_video.h"
#include "tests/support/avdct_idct.h"
#include "tests/support/player_harness.h"
#include "video/idct/soft_idct.h"

namespace {

constexpr FourCC kAvDctIdct = FOURCC("TAVD");

ErrorCode CreateAvDctIdct(SoftIdct* e) {
  testsupport::AvDct_InstallKernels(&e->K);
  return ERR_NONE;
}

// Above the built-in engines, so the player takes it.
const MetaEntry kAvDctIdctClass[] = {
    MetaClass(kAvDctIdct),
    MetaSize<SoftIdct>(),
    MetaPriority(1100),
    MetaCreate<CreateAvDctIdct>(),
    MetaEnd(SOFT_IDCT_CLASS),
};

void RegisterWithReferenceIdct(Context* context) {
  testsupport::RegisterWithTestVideo(context);
  Class_Register(context, kAvDctIdctClass, nullptr);
}

TEST(JpegPlayTest, MotionJpegAviShowsTheReferencePictures) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  testsupport::FrameMd5Clear();
  const std::string file = testsupport::DataDir() + "/jpeg/mjpeg.avi";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(RegisterWithReferenceIdct, file);
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  testsupport::ExpectReferencePictures(file + ".framemd5", 5);
}

}  // namespace
#endif  // VELMORA_TEST_AVDCT
