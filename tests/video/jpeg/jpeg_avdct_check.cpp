// The JPEG decoder through the software IDCT engine with libavcodec's simple
// IDCT in its kernel table: every picture equals ffmpeg's decode of the
// same file (-idct simple, C code) bit for bit.
#include "tests/support/avdct_idct.h"
#include "tests/video/jpeg/jpeg_harness.h"

namespace jpeg_test {
namespace {

struct Case {
  const char* File;
  const char* Reference;
  int Width, Height, Xs, Ys;
  bool Grey;
  ErrorCode Result = ERR_NONE;
};
constexpr Case kCases[] = {
    {"420.jpg", "420.yuv", 176, 144, 1, 1, false},
    {"422.jpg", "422.yuv", 176, 144, 1, 0, false},
    {"444.jpg", "444.yuv", 176, 144, 0, 0, false},
    {"gray.jpg", "gray.yuv", 176, 144, 0, 0, true},
    {"cjpeg.jpg", "cjpeg.yuv", 176, 144, 1, 1, false},
    {"progressive.jpg", "progressive.yuv", 176, 144, 1, 1, false},
    {"progressive_restart.jpg", "progressive_restart.yuv", 176, 144, 1, 1, false},
    {"progressive_gray.jpg", "progressive_gray.yuv", 176, 144, 0, 0, true},
    {"progressive100.jpg", "progressive100.yuv", 100, 100, 1, 1, false},
    // A 33rd scan is refused: the picture of the first 32 is shown.
    {"scans33.jpg", "scans32.yuv", 176, 144, 1, 1, false, ERR_NOT_SUPPORTED},
};

TEST_F(JpegTest, PicturesEqualTheReferenceDecodeWithTheSameIdct) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  testsupport::AvDct_InstallKernels(&e()->K);
  for (const Case& k : kCases) {
    const Picture shown = Decode(k.File, k.Result);
    const Picture ref = Reference(k.Reference, k.Width, k.Height, k.Xs, k.Ys, k.Grey);
    ASSERT_EQ(shown.Width, ref.Width) << k.File;
    ASSERT_EQ(shown.Height, ref.Height) << k.File;
    EXPECT_TRUE(shown.Luma == ref.Luma) << k.File;
    if (!k.Grey) {
      EXPECT_TRUE(shown.Cb == ref.Cb) << k.File;
      EXPECT_TRUE(shown.Cr == ref.Cr) << k.File;
    }
  }
}

}  // namespace
}  // namespace jpeg_test
