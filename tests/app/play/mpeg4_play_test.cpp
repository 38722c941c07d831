// MPEG-4 Part 2 video played end to end through the reference IDCT
// (tests/app/reference_idct.h), so every picture shown must be ffmpeg's
// bit for bit: an MP4 file with B-pictures and no sound (tests/data/mp4_video,
// tools/fixtures/mp4_video_fixtures.sh). Only where the back end is built.
#ifdef VELMORA_TEST_AVDCT
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Elementary streams (an interlaced one too) and transport streams: every
// picture is shown, the last one too (no start code follows it), each at
// ffmpeg's time. A transport stream's times count from its first stamp, the
// first picture's decode time: with B-pictures (mv4.ts) that picture shows
// a frame later; without them (lowdelay.ts, its first PES packet split in
// several) at once.
TEST(Mpeg4PlayTest, RawAndTransportStreamsShowEveryPictureAtItsOwnTime) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  const std::string dir = testsupport::DataDir() + "/mpeg4/";
  const struct {
    const char* File;
    const char* Reference;
    double Shift;  // ticks
  } cases[] = {{"mv4.m4v", "mv4.framemd5", 0},
               {"interlaced.m4v", "interlaced.framemd5", 0},
               {"mv4.ts", "mv4.framemd5", TICKSPERSEC / 25.0},
               {"lowdelay.ts", "lowdelay.framemd5", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    testsupport::ExpectPlaysAsTheReference(testsupport::RegisterWithReferenceIdct, dir + c.File, dir + c.Reference, 25,
                                           c.Shift);
  }
}

}  // namespace
#endif
