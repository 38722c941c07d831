// Video streams in the forms their containers give them, played end to end
// through the reference IDCT (tests/app/reference_idct.h), so every picture
// shown must be ffmpeg's bit for bit, at ffmpeg's presentation time
// (tests/data/video_play, tools/fixtures/video_container_fixtures.sh); and
// files that hold no stream the player can show, each refused with a
// message. Only where the back end is built.
#ifdef VELMORA_TEST_AVDCT
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/startup/builtin_classes.h"
#include "tests/app/reference_idct.h"
#include "tests/app/test_video.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

// Times count from the file's first time stamp. Where that is the first
// picture's decode time, one frame before its presentation (MPEG-1 in
// program and transport streams is stamped so), every picture shows one
// frame later than ffmpeg, which counts from the first presentation time.
// AVI has no time stamps: a picture held back for the B-pictures after it
// shows at the next one's decode time, as ffmpeg shows it.
TEST(VideoContainerPlay, PicturesAndTimesAreTheReferenceDecoders) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  const std::string dir = testsupport::DataDir() + "/video_play/";
  constexpr double kFrame = TICKSPERSEC / 25.0;
  const struct {
    const char* File;
    double Shift;  // ticks added to ffmpeg's times
  } cases[] = {
      // Set-up data in start-code form. Copied from a transport stream, the
      // file states 50 frames a second with every other chunk empty: the two
      // pictures the decoder hands out last are timed by that rate, not
      // compared.
      {"h264_annexb.avi", std::nan("")},
      {"sar.mkv", 0},          // display size as an aspect ratio
      {"mpeg4_b.mkv", 0},      // block times are presentation times
      {"mpeg4_b.avi", 0},
      {"mpeg1.mpg", kFrame},
      {"mpeg1.ts", kFrame},
      // Pictures over the ends of 2 KB packets, the reader's pause for a
      // picture far ahead of the clock between them: no picture decoded
      // from half its bytes. A packet's stamps are those of the first
      // picture starting in it (B-pictures among them), the pictures in
      // between have none and follow the frame rate.
      {"h264_b.vob", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    testsupport::ExpectPlaysAsTheReference(testsupport::RegisterWithReferenceIdct, dir + c.File,
                                           dir + c.File + ".framemd5", 25, c.Shift);
  }
}

// Nothing to show is said, never a silent end.
TEST(VideoContainerPlay, FilesWithNothingToShowAreRefusedWithAMessage) {
  const std::string data = testsupport::DataDir();
  const struct {
    std::string File;
    std::u16string Message;  // a part of the message reported
  } cases[] = {
      // An MP4 file without its movie box, named as an MPEG-4 video stream.
      {data + "/video_play/nomoov.m4v", u"Unknown file format!"},
      // YCbCr samples: no RGB, grey or palette picture.
      {data + "/picture/tiff_ycbcr.tif", u"This type of TIFF image format is not supported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    testsupport::FrameMd5Clear();
    const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, c.File);
    // The player now and then says "Unknown file format!" twice for one
    // file (a race of its own, outside these readers): each time it is
    // the message.
    ASSERT_FALSE(run.Errors.empty());
    for (const std::u16string& e : run.Errors)
      EXPECT_NE(e.find(c.Message), std::u16string::npos) << std::string(e.begin(), e.end());
    EXPECT_TRUE(testsupport::FrameMd5Frames().empty());
  }
}

}  // namespace
#endif  // VELMORA_TEST_AVDCT
