// The end-to-end tests of video: the program's built-in classes with the
// test video output (tests/support/framemd5_output.h), and the check of the
// pictures it was shown against ffmpeg's framemd5 of the same file.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "framework/object/class.h"
#include "tests/support/framemd5_output.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace testsupport {

// A registrar for PlayToEnd: the built-in classes and the test video
// output, which the player then picks over the null one.
inline void RegisterWithTestVideo(Context* context) {
  App_RegisterBuiltInClasses(context);
  Class_Register(context, g_FrameMd5OutputClasses, nullptr);
}

// The presentation times of the pictures of a reference framemd5 file, in
// ticks, plus shift.
inline std::vector<double> ReferenceTimes(const std::string& framemd5Path, double shift = 0) {
  std::istringstream in(ReadFile(framemd5Path));
  int64_t num = 0, den = 0;
  std::vector<double> times;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#tb 0: ", 0) == 0) {
      std::sscanf(line.c_str() + 7, "%" SCNd64 "/%" SCNd64, &num, &den);
      continue;
    }
    long long stream = 0, dts = 0, pts = 0;
    if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%lld, %lld, %lld", &stream, &dts, &pts) != 3 ||
        den <= 0)
      continue;
    times.push_back(shift + static_cast<double>(pts) * TICKSPERSEC * static_cast<double>(num) / static_cast<double>(den));
  }
  return times;
}

// The times of the pictures the test output was shown (the record is
// kept) are the presentation times of the reference framemd5 file, in its
// time base: within 2 ticks, the rounding of a frame's duration in ticks.
inline void ExpectReferenceTimes(const std::string& framemd5Path, double shift = 0) {
  const std::vector<double> expected = ReferenceTimes(framemd5Path, shift);
  ASSERT_FALSE(expected.empty());
  const std::vector<FrameMd5> frames = FrameMd5Frames();
  ASSERT_EQ(frames.size(), expected.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_NEAR(frames[i].Time, expected[i], 2.0) << "picture " << i;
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

// Plays the file to its end without errors (through registrar's classes)
// and expects the reference framemd5's count pictures at its times, each
// moved by shift ticks (NaN: the times are not compared).
inline void ExpectPlaysAsTheReference(void (*registrar)(Context*), const std::string& file,
                                      const std::string& framemd5Path, size_t count, double shift = 0) {
  FrameMd5Clear();
  const PlayedFile run = PlayToEnd(registrar, file);
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  if (!std::isnan(shift)) ExpectReferenceTimes(framemd5Path, shift);
  ExpectReferencePictures(framemd5Path, count);
}

}  // namespace testsupport
