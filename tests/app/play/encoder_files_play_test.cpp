// Files as public encoders write them (tools/fixtures/encoder_files_fixtures.sh),
// played by the whole program headless into the test audio device: what
// played after the wave output's fade-in is the reference decoder's PCM,
// from start to end, at one offset throughout (no block lost or repeated).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "tests/app/headless_fixture.h"
#include "tests/app/source_pcm.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"
#include "tests/support/target_libraries.h"

namespace {

struct PlayCase {
  const char* File;       // in tests/data/encoder_files; its reference is <name>.pcm
  int Rate;
  int Channels;
  size_t Offset;          // values the played sound starts later than the reference
  int Tolerance;          // largest difference, in 16-bit steps
};

class EncoderFilePlay : public testing::TestWithParam<PlayCase> {};

TEST_P(EncoderFilePlay, PlaysTheReferenceThroughout) {
  const PlayCase& c = GetParam();
  const std::string dir = testsupport::DataDir() + "/encoder_files/";
  const std::string file = c.File;
  const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, dir + file);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectPlayedWithoutErrors(run, c.Rate, c.Channels));

  std::vector<int> played = sourcepcm::As16(run.Played, 16);
  const std::vector<int> ref =
      sourcepcm::As16(testsupport::ReadFile(dir + file.substr(0, file.rfind('.')) + ".pcm"), 16);
  ASSERT_GT(played.size(), c.Offset);
  played.erase(played.begin(), played.begin() + static_cast<long>(c.Offset));
  // The whole reference plays (a decoder's last partial block aside).
  EXPECT_GE(played.size() + 2048 * static_cast<size_t>(c.Channels), ref.size());
  EXPECT_LE(played.size(), ref.size() + 2048 * static_cast<size_t>(c.Channels));
  EXPECT_LE(pcmcompare::LargestDifferenceAfterFade(played, ref, c.Rate, c.Channels), c.Tolerance);
}

const PlayCase kCases[] = {
    // A damaged frame: the library's own tool goes on at the next frame.
    {"flac_damaged.flac", 22050, 1, 0, 0},
    // PCM in FLV, sound formats 3 (16 bits little-endian) and 0 (8 bits).
    {"flv_s16le.flv", 22050, 1, 0, 0},
    {"flv_u8.flv", 22050, 1, 0, 0},
    // WMA frames in Matroska blocks; the decoder's first block of output
    // (1,024 samples here) is one ffmpeg holds back.
    {"wma.mkv", 22050, 1, 1024, 2},
    // MP3 without an ID3 tag behind other data, up to tens of kilobytes.
    {"mp3_after_2048.mp3", 22050, 1, 0, 2},
    {"mp3_after_40000.mp3", 22050, 1, 0, 2},
    // Ogg Speex with one and with four frames per packet.
    {"speex_1frames.spx", 8000, 1, 0, testsupport::kSpeexLargestDifference},
    {"speex_4frames.spx", 8000, 1, 0, testsupport::kSpeexLargestDifference},
    // MP2 in M2TS as private data (stream type 0x06) with no AC-3 mark.
    {"mp2.m2ts", 22050, 1, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Files, EncoderFilePlay, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.File;
  for (char& ch : name)
    if (ch == '.') ch = '_';
  return name;
});

}  // namespace
