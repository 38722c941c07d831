// A list of the same file twice, played headless: the second item starts
// as the first did, faded in from silence by the wave output, whatever the
// coding and whether the reader's streams connect before or after the
// open's flush (the output lives on from one item to the next).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "app/startup/builtin_classes.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

int16_t FirstValue(const std::string& pcm, size_t at) {
  int16_t v = 0;
  std::memcpy(&v, pcm.data() + at, sizeof(v));
  return v;
}

TEST(ItemFadePlay, EveryItemFadesInAsTheFirstDid) {
  const std::string data = testsupport::DataDir();
  const char* const files[] = {
      "player/mono.wav",                // PCM
      "lossless/s16.flac",              // FLAC
      "ogg/mono16k.ogg",                // Vorbis
      "aac/stereo_22k_ms.aac",          // AAC
      "wma/syn_v2_blocks.wav",          // WMA
      "mpeg-audio/mpeg2_22k_joint.mp3"  // MP3
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::string path = data + "/" + file;
    const std::string list = testsupport::TempPath("twice.m3u");
    ASSERT_TRUE(testsupport::WriteFile(list, path + "\n" + path + "\n"));
    const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, list);
    ASSERT_TRUE(run.Stopped);
    EXPECT_TRUE(run.Errors.empty());
    const size_t half = run.Played.size() / 2;
    ASSERT_GT(half, 0u);
    ASSERT_EQ(half % 2, 0u);
    // The fade starts at 0; the second item plays exactly as the first.
    EXPECT_EQ(FirstValue(run.Played, 0), 0);
    EXPECT_EQ(FirstValue(run.Played, half), 0);
    EXPECT_TRUE(run.Played.compare(0, half, run.Played, half, half) == 0);
  }
}

}  // namespace
