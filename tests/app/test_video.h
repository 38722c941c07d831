// The end-to-end tests of video: the program's built-in classes with the
// test video output (tests/support/framemd5_output.h), and the check of the
// pictures it was shown against ffmpeg's framemd5 of the same file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/builtin_classes.h"
#include "framework/class.h"
#include "tests/support/framemd5_output.h"
#include "tests/support/isolation.h"

namespace testsupport {

// A registrar for PlayToEnd: the built-in classes and the test video
// output, which the player then picks over the null one.
inline void RegisterWithTestVideo(Context* context) {
  App_RegisterBuiltInClasses(context);
  Class_Register(context, g_FrameMd5OutputClasses, nullptr);
}

// The pictures the test output was shown are those of the reference
// framemd5 file, count of them, in order; the record is cleared after.
inline void ExpectReferencePictures(const std::string& framemd5Path, size_t count) {
  const std::vector<std::string> expected = FrameMd5ReferenceHashes(ReadFile(framemd5Path));
  const std::vector<FrameMd5> frames = FrameMd5Frames();
  FrameMd5Clear();
  ASSERT_EQ(expected.size(), count);
  ASSERT_EQ(frames.size(), expected.size()) << FrameMd5Text(frames);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].Md5, expected[i]) << "picture " << i;
}


}  // namespace testsupport
