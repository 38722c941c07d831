// Files of more than two channels played by the whole program headless
// (tools/fixtures/multichannel_fixtures.sh: a tone of its own in every
// channel). A device that takes every channel plays each one as it is, in
// WAVE order, as ffmpeg decodes the file; a device that takes two plays
// the standard down-mix, as ffmpeg's -ac 2 makes it (centre and surrounds
// at -3 dB, no LFE, normalised so that nothing clips).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

constexpr int kRate = 16000;

struct PlayCase {
  const char* File;       // in tests/data/multichannel
  const char* Reference;  // every channel; NAME_stereo.s16 beside it is the down-mix
  int Channels;
  bool Lossless;          // bit-exact (the down-mix within 1), else within the lossy bound
};

struct PlayRun {
  testsupport::PlayedFile Played;
  std::vector<int16_t> Samples;
};

// Plays the file into a device that takes at most maxChannels.
PlayRun Play(const PlayCase& c, int maxChannels) {
  PlatAudioTestConfig device;
  device.Refuses = [maxChannels](const PlatAudioFormat& f) { return f.Channels > maxChannels; };
  PlayRun r;
  r.Played = testsupport::PlayUrlToEnd(
      App_RegisterBuiltInClasses,
      testsupport::ProgramPath(testsupport::DataDir() + "/multichannel/" + c.File), device);
  r.Samples = pcmcompare::S16Samples(r.Played.Played);
  return r;
}

// The lowest SNR over the channels of ours against ref, ours starting
// `offset` frames into ref, after the fade-in.
double WorstChannelSnr(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels,
                       size_t offset) {
  const size_t fade = pcmcompare::FadeInValues(kRate, channels) / channels + 1;
  double worst = 200;
  for (int ch = 0; ch < channels; ++ch) {
    double signal = 0, noise = 0;
    for (size_t i = fade; (i + 1) * channels <= ours.size() && (i + offset + 1) * channels <= ref.size(); ++i) {
      const double r = ref[(i + offset) * channels + ch], d = ours[i * channels + ch] - r;
      signal += r * r;
      noise += d * d;
    }
    worst = std::min(worst, noise == 0 ? 200 : 10 * std::log10(signal / noise));
  }
  return worst;
}

// The frame offset (below 2048) at which ours best matches ref: a lossy
// decoder's first frame primes its overlap, which the reference may output.
size_t BestFrameOffset(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels) {
  const size_t from = pcmcompare::FadeInValues(kRate, channels), to = from + 1600 * channels;
  size_t best = 0;
  double bestError = 1e18;
  for (size_t frames = 0; frames < 2048; ++frames) {
    const double e = pcmcompare::RmsError(ref, ours, frames * channels, from, to, nullptr);
    if (e < bestError) bestError = e, best = frames;
  }
  return best;
}

void Compare(const PlayCase& c, const PlayRun& run, const std::string& referenceName, int channels) {
  ASSERT_TRUE(run.Played.Stopped);
  EXPECT_TRUE(run.Played.Errors.empty());
  ASSERT_FALSE(run.Played.Opens.empty());
  EXPECT_EQ(run.Played.Opens.back().Channels, channels);
  const std::vector<int16_t> ref =
      pcmcompare::S16Samples(testsupport::ReadFile(testsupport::DataDir() + "/multichannel/" + referenceName));
  ASSERT_FALSE(ref.empty()) << referenceName;
  if (c.Lossless) {
    ASSERT_EQ(run.Samples.size(), ref.size());
    EXPECT_LE(pcmcompare::LargestDifferenceAfterFade(run.Samples, ref, kRate, channels), channels == c.Channels ? 0 : 1);
  } else {
    ASSERT_GE(run.Samples.size(), ref.size() * 7 / 10);
    const size_t offset = BestFrameOffset(run.Samples, ref, channels);
    EXPECT_GE(WorstChannelSnr(run.Samples, ref, channels, offset), 40.0) << "at offset " << offset;
  }
}

class MultichannelPlay : public testing::TestWithParam<PlayCase> {};

TEST_P(MultichannelPlay, EveryChannelPlaysWhereTheDeviceTakesThem) {
  const PlayCase& c = GetParam();
  const PlayRun run = Play(c, 8);
  Compare(c, run, c.Reference, c.Channels);
}

TEST_P(MultichannelPlay, TwoChannelDevicePlaysTheDownMix) {
  const PlayCase& c = GetParam();
  const PlayRun run = Play(c, 2);
  std::string stereo = c.Reference;
  stereo.insert(stereo.rfind('.'), "_stereo");
  Compare(c, run, stereo, 2);
  // The device was asked for every channel before two.
  EXPECT_TRUE(std::any_of(run.Played.Opens.begin(), run.Played.Opens.end(),
                          [&](const PlatAudioFormat& f) { return f.Channels == c.Channels; }));
}

const PlayCase kCases[] = {
    {"mc6.wav", "mc6.s16", 6, true},
    {"mc8.wav", "mc8.s16", 8, true},
    {"mc6.aac", "mc6_aac.s16", 6, false},
    {"mc8.aac", "mc8_aac.s16", 8, false},
    {"mc6.flac", "mc6.s16", 6, true},
    {"mc8.flac", "mc8.s16", 8, true},
    {"mc6.wv", "mc6.s16", 6, true},
    {"mc6.ogg", "mc6_ogg.s16", 6, false},
};

INSTANTIATE_TEST_SUITE_P(Files, MultichannelPlay, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.File;
  for (char& ch : name)
    if (ch == '.') ch = '_';
  return name;
});

}  // namespace
