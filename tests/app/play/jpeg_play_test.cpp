// Motion JPEG played end to end: the built-in classes with the test video
// output and an IDCT engine that runs libavcodec's simple IDCT, so every
// picture shown must be ffmpeg's (-idct simple) bit for bit: an AVI file
// (tests/data/jpeg, tools/fixtures/jpeg_fixtures.sh) and the same pictures
// served as a multipart stream by a loopback HTTP peer. Only where the
// back end is built (not in the cross and threading builds).
#ifdef VELMORA_TEST_AVDCT
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/app/reference_idct.h"
#include "tests/app/test_video.h"
#include "tests/net/http_peer.h"
#include "tests/support/player_harness.h"

namespace {

using testsupport::RegisterWithReferenceIdct;

TEST(JpegPlayTest, MotionJpegAviShowsTheReferencePictures) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  testsupport::FrameMd5Clear();
  const std::string file = testsupport::DataDir() + "/jpeg/mjpeg.avi";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(RegisterWithReferenceIdct, file);
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  testsupport::ExpectReferencePictures(file + ".framemd5", 5);
}

// A refused picture file (arithmetic coding) shows nothing, one of more
// than 32 scans is shown from its first 32; each says so once, as a
// picture, not as motion JPEG.
TEST(JpegPlayTest, RefusedPictureShowsNothingAndSaysItIsAPicture) {
  const struct {
    const char* Name;
    size_t Pictures;
  } cases[] = {{"scans33.jpg", 1}, {"arithmetic.jpg", 0}};
  for (const auto& c : cases) {
    const char* name = c.Name;
    testsupport::FrameMd5Clear();
    const testsupport::PlayedFile run =
        testsupport::PlayToEnd(RegisterWithReferenceIdct, testsupport::DataDir() + "/jpeg/" + name);
    EXPECT_EQ(testsupport::FrameMd5Frames().size(), c.Pictures) << name;
    ASSERT_EQ(run.Errors.size(), 1u) << name;
    EXPECT_EQ(run.Errors[0], u"MJPG: This type of JPEG image format is not supported.") << name;
  }
  testsupport::FrameMd5Clear();
}

// The camera serves the AVI's five pictures; each is cut from the byte
// stream when the next one starts, the last when the stream ends, and all
// five are shown, as the file shows them.
TEST(JpegPlayTest, WebCameraStreamShowsThePicturesAsTheyArrive) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  const std::string python = net_test::FindTool("python3");
  ASSERT_FALSE(python.empty()) << "python3 is needed for the camera";
  const std::string file = testsupport::DataDir() + "/jpeg/mjpeg.avi";
  const std::string ready = testsupport::TempPath("camera.port");
  net_test::Process camera;
  ASSERT_TRUE(camera.Start({python, net_test::SourceDir() + "/tools/netpeer/mjpeg_camera.py", file}, "", ready));
  int port = 0;
  for (int i = 0; i < 3000 && port == 0; ++i) {
    std::ifstream in(ready);
    if (!(in >> port)) usleep(10000);
  }
  ASSERT_NE(port, 0) << "the camera did not start";
  testsupport::FrameMd5Clear();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/video";
  const testsupport::PlayedFile run =
      testsupport::PlayUrlToEnd(RegisterWithReferenceIdct, std::u16string(url.begin(), url.end()), 30000);
  EXPECT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  const std::vector<std::string> expected =
      testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(file + ".framemd5"));
  ASSERT_EQ(expected.size(), 5u);
  const std::vector<testsupport::FrameMd5> frames = testsupport::FrameMd5Frames();
  testsupport::FrameMd5Clear();
  ASSERT_EQ(frames.size(), expected.size()) << testsupport::FrameMd5Text(frames);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].Md5, expected[i]) << "picture " << i;
  EXPECT_EQ(camera.Wait(5000), 0);
}

}  // namespace
#endif  // VELMORA_TEST_AVDCT
