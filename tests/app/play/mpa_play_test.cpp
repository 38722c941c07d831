// MPEG audio files played by the whole program headless into the test
// audio device: what played, after the wave output's fade-in, matches the
// reference decoder within a few 16-bit steps, from the first frame on.
// Layers I (an ISO compliance stream), II (ffmpeg) and III (lame without a
// tag), and a lame file with its Xing header, whose header frame is not
// sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "platform/audio/testdevice.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

constexpr size_t kFade = 12000;  // samples after the start left to the fade-in


// Every frame plays, the first one too: the file's samples are the
// reference's (16-bit, interleaved) from its first on, as many (or, for a
// reference that runs on past the file's frames, its start), within the
// rounding of decoders of other arithmetic.
void ExpectFramesFromTheFirst(const std::string& file, const std::string& reference, bool referenceRunsOn = false) {
  const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, file);
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  ASSERT_FALSE(run.Opens.empty());
  const std::vector<int16_t> ours = pcmcompare::S16Samples(run.Played);
  std::vector<int16_t> ref = pcmcompare::S16Samples(testsupport::ReadFile(reference));
  ASSERT_GT(ours.size(), kFade + 2048);
  if (referenceRunsOn && ref.size() > ours.size()) ref.resize(ours.size());
  ASSERT_EQ(ours.size(), ref.size());
  double peak = 0;
  EXPECT_LT(pcmcompare::RmsError(ours, ref, 0, kFade, ref.size(), &peak), 1.5);
  EXPECT_LE(peak, 4);
}

TEST(MpaPlay, EveryFramePlaysFromTheFirst) {
  const std::string dir = testsupport::DataDir() + "/mpeg-audio/";
  for (const char* file : {"layer2_48k.mp2", "mpeg1_32k_mono.mp3"}) {
    SCOPED_TRACE(file);
    const std::string name = file;
    ExpectFramesFromTheFirst(dir + name, dir + name.substr(0, name.size() - 4) + ".pcm");
  }
}

TEST(MpaPlay, LayerOneFromTheFirstFrame) {
  VELMORA_REQUIRE_CONFORMANCE(folder, "mpeg-audio");
  // The compliance reference goes on beyond the stream's 49 frames.
  ExpectFramesFromTheFirst(folder + "/l1-fl1.bit", folder + "/l1-fl1.pcm", true);
}

// The file's first channel against ffmpeg's decode (NAME.s16): lame's
// delay left out as its header says, the header frame not played.
void ExpectLikeTheReference(const std::string& name) {
  const std::string dir = testsupport::DataDir() + "/mpeg-audio/file/";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, dir + name + ".mp3");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());

  const std::vector<PlatAudioFormat>& opens = run.Opens;
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back().Bits, 16);
  const int channels = opens.back().Channels;
  ASSERT_GE(channels, 1);
  const std::vector<int16_t> played = pcmcompare::S16Samples(run.Played);
  const std::vector<int16_t> ref = pcmcompare::S16Samples(testsupport::ReadFile(dir + name + ".s16"));
  std::vector<int16_t> ours;  // the first channel
  for (size_t i = 0; i < played.size(); i += static_cast<size_t>(channels)) ours.push_back(played[i]);
  ASSERT_GT(ours.size(), ref.size() / 2);

  // The offset: ours[i + offset] matches ref[i] over a stretch after the fade.
  const size_t best = pcmcompare::BestOffset(ours, ref, 4000, kFade, kFade + 2048);
  // lame's delay of 576 + 529 samples, which ffmpeg leaves out as the
  // header says; the header frame itself does not play.
  EXPECT_EQ(best, 576u + 529u);
  double peak = 0;
  const size_t to = std::min(ref.size(), ours.size() - best);
  EXPECT_GT(to, ref.size() - 1152);
  EXPECT_LT(pcmcompare::RmsError(ours, ref, best, kFade, to, &peak), 1.0);
  EXPECT_LE(peak, 2);
}

// lame's files with their header frame: with a Xing table, and with an
// Info header in frames protected by a CRC.
TEST(MpaPlay, AnMp3FilePlaysLikeTheReferenceDecoder) {
  for (const std::string name : {"xing", "crc"}) {
    SCOPED_TRACE(name);
    ExpectLikeTheReference(name);
  }
}

}  // namespace
