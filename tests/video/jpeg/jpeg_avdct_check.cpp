// The JPEG decoder through the software IDCT engine with libavcodec's simple
// IDCT in its kernel table: every picture equals ffmpeg's decode of the
// same file (-idct simple, C code) bit for bit.
#include <iterator>
#include <vector>

#include "devsupport/avdct_idct.h"
#include "tests/video/jpeg/jpeg_harness.h"

namespace jpeg_test {
namespace {

TEST_F(JpegTest, PicturesEqualTheReferenceDecodeWithTheSameIdct) {
  ASSERT_TRUE(testsupport::AvDct_Available());
  testsupport::AvDct_InstallKernels(&e()->K);
  const std::vector<ReferenceCase> cases(std::begin(kReferenceCases), std::end(kReferenceCases));
  for (const ReferenceCase& k : cases) {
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
