// An FLV file of H.264 and AAC played through the whole program headless:
// the pictures shown are ffmpeg's decode of the file, all of them in order,
// and the audio the test device played matches ffmpeg's decode within the
// AAC decoder's bound (tools/fixtures/flv_fixtures.sh made both references).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/test_video.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/framemd5_output.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

TEST(FlvPlayTest, H264AndAacPlayAsTheReferenceDecodes) {
  const std::string dir = testsupport::DataDir() + "/flv/";
  testsupport::FrameMd5Clear();
  const testsupport::PlayedFile run = testsupport::PlayToEnd(testsupport::RegisterWithTestVideo, dir + "h264_aac.flv");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());

  testsupport::ExpectReferencePictures(dir + "h264_aac.framemd5", 25);

  ASSERT_FALSE(run.Opens.empty());
  EXPECT_EQ(run.Opens.back().Channels, 1);  // the AAC set-up's, not the tag's
  EXPECT_EQ(run.Opens.back().SampleRate, 44100);
  // From the first frame on, as ffmpeg decodes it.
  const pcmcompare::PlayedComparison cmp =
      pcmcompare::ComparePlayed(run.Played, testsupport::ReadFile(dir + "h264_aac.f32"), 0, 44100, 1);
  ASSERT_EQ(cmp.Ours, cmp.Reference);
  EXPECT_GE(cmp.Snr, 60.0);
}

}  // namespace
