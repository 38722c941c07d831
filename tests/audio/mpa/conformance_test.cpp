// MPEG audio against real references: the ISO/IEC 11172-4 compliance streams
// (shared conformance data) and the lame-, ffmpeg- and mpg123-made fixtures,
// decoded with the forms of this processor (VELMORA_CPU_FLAGS limits them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/isolation.h"
#include "tests/support/this_cpu.h"
#include "devsupport/mpa_pcm.h"

namespace {

namespace fs = std::filesystem;

// ISO/IEC 11172-4 bounds in 16-bit units (full scale 32768): limited
// accuracy RMS < 2^-11 / sqrt(12); full accuracy RMS < 2^-15 / sqrt(12) and
// peak <= 2^-14.
const double kLimitedRms = 16.0 / std::sqrt(12.0);
const double kFullRms = 1.0 / std::sqrt(12.0);
const int kFullPeak = 2;

std::vector<int16_t> ReadPcm(const std::string& path) {
  const std::string bytes = testsupport::ReadFile(path);
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
  return pcm;
}

MpaPcm Decode(const std::string& path) {
  const std::string bytes = testsupport::ReadFile(path);
  return MpaDecodeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), MpaChannels::PerFrame,
                         testsupport::ThisCpuCaps());
}

struct Error {
  double Rms = 0;
  int Peak = 0;
  size_t Compared = 0;
};

// Error of ours against ref, ours shifted by offset samples.
Error Compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, size_t refFrom, size_t refTo,
              long offset) {
  Error e;
  double sum = 0;
  for (size_t i = refFrom; i < refTo; ++i) {
    const long j = static_cast<long>(i) + offset;
    if (j < 0 || j >= static_cast<long>(ours.size())) continue;
    const int d = ours[static_cast<size_t>(j)] - ref[i];
    sum += double(d) * d;
    e.Peak = std::max(e.Peak, std::abs(d));
    ++e.Compared;
  }
  e.Rms = e.Compared ? std::sqrt(sum / e.Compared) : 0;
  return e;
}

std::vector<std::string> Streams(const std::string& dir, const std::vector<std::string>& prefixes, bool nonstandard) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".bit") continue;
    if ((name.find("nonstandard") != std::string::npos) != nonstandard) continue;
    for (const auto& p : prefixes)
      if (name.rfind(p, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MpaConformanceTest, ComplianceStreamsReachLimitedAccuracy) {
  VELMORA_REQUIRE_CONFORMANCE(dir, "mpeg-audio");
  const auto names = Streams(dir, {"l1-", "l2-", "l3-"}, false);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    const std::string base = dir + "/" + name.substr(0, name.size() - 4);
    const std::vector<int16_t> ref = ReadPcm(base + ".pcm");
    const MpaPcm ours = Decode(base + ".bit");
    // The references carry the synthesis tail and zero padding after the
    // last frame, or lack the last frame: compare what both hold, and check
    // that no more than one frame of the reference's signal is missing.
    size_t refEnd = ref.size();
    while (refEnd > 0 && ref[refEnd - 1] == 0) --refEnd;
    const size_t n = std::min(ours.Samples.size(), ref.size());
    const size_t frame = 1152u * std::max(ours.Channels, 1);
    EXPECT_GE(n + frame, refEnd) << name << ": frames missing";
    const Error e = Compare(ours.Samples, ref, 0, n, 0);
    const bool full = e.Rms < kFullRms && e.Peak <= kFullPeak;
    std::printf("%-28s RMS %.3f  peak %5d  %s\n", name.c_str(), e.Rms, e.Peak,
                full ? "full accuracy" : "limited accuracy");
    EXPECT_LT(e.Rms, kLimitedRms) << name;
  }
}

// Non-standard streams (tags, VBR headers, damaged side information, rate
// changes, corrupt and tiny files): where a reference decoding exists its
// signal must appear in ours (the reference may trim the encoder delay, drop
// frames around damage or stop at a rate change), else only silence may come
// out. Everything runs under the sanitizers: nothing crashes or reads out of
// bounds.
TEST(MpaConformanceTest, NonStandardStreamsGiveTheirOutputOrSilence) {
  VELMORA_REQUIRE_CONFORMANCE(dir, "mpeg-audio");
  const auto names = Streams(dir, {"l2-", "l3-"}, true);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    const std::string base = dir + "/" + name.substr(0, name.size() - 4);
    const MpaPcm ours = Decode(base + ".bit");
    if (!fs::exists(base + ".pcm")) {
      std::printf("%-44s no reference, %zu samples\n", name.c_str(), ours.Samples.size());
      continue;
    }
    const std::vector<int16_t> ref = ReadPcm(base + ".pcm");
    auto silent = [](const std::vector<int16_t>& v) { return std::all_of(v.begin(), v.end(), [](int16_t x) { return x == 0; }); };
    if (silent(ref)) {
      const bool quiet = silent(ours.Samples);
      std::printf("%-44s expects no audio: %s\n", name.c_str(), quiet ? "silent" : "AUDIO");
      EXPECT_TRUE(quiet) << name;
      continue;
    }
    // Align on the end of the reference (its last 8 %), within three frames.
    const long channels = std::max(ours.Channels, 1);
    const size_t from = ref.size() - ref.size() / 12;
    Error best = Compare(ours.Samples, ref, from, from + std::min<size_t>(ref.size() / 12, 4096), 0);
    long bestOffset = 0;
    if (best.Compared == 0 || best.Rms >= kLimitedRms) best.Rms = 1e9;
    for (long offset = -3 * 1152 * channels; offset <= 3 * 1152 * channels; offset += channels) {
      const Error e = Compare(ours.Samples, ref, from, from + std::min<size_t>(ref.size() / 12, 4096), offset);
      if (e.Compared > 0 && e.Rms < best.Rms && best.Rms >= kLimitedRms) best = e, bestOffset = offset;
    }
    const Error tail = Compare(ours.Samples, ref, from, ref.size(), bestOffset);
    const bool matches = tail.Compared * 10 >= (ref.size() - from) * 9 && tail.Rms < kLimitedRms;
    std::printf("%-44s offset %6ld  RMS %.3f  peak %5d  %s\n", name.c_str(), bestOffset, tail.Rms, tail.Peak,
                matches ? "matches" : "differs");
    // Layer I free-format frames of two rates without matching headers:
    // every decoder reads them its own way (the reference tools here give
    // three different results); only safety is checked.
    if (name == "l2-nonstandard-fl1_fl2_ff.bit") continue;
    EXPECT_TRUE(matches) << name;
  }
}

TEST(MpaConformanceTest, FixturesMatchTheReferenceDecoders) {
  const std::string dir = testsupport::DataDir() + "/mpeg-audio";
  const char* const names[] = {"mpeg2_22k_joint.mp3",   "mpeg2_16k_ms.mp3",     "mpeg25_8k_mono.mp3",
                               "mpeg25_11k_stereo.mp3", "mpeg25_12k_joint.mp3", "mpeg1_free.mp3",
                               "mpeg1_32k_mono.mp3",    "layer2_48k.mp2",       "layer2_24k.mp2"};
  for (const char* name : names) {
    const std::string path = dir + "/" + name;
    const std::vector<int16_t> ref = ReadPcm(path.substr(0, path.size() - 4) + ".pcm");
    ASSERT_FALSE(ref.empty()) << name;
    const MpaPcm ours = Decode(path);
    EXPECT_EQ(ours.Samples.size(), ref.size()) << name;
    const Error e = Compare(ours.Samples, ref, 0, std::min(ours.Samples.size(), ref.size()), 0);
    std::printf("%-24s %d Hz %d ch  RMS %.3f  peak %d\n", name, ours.SampleRate, ours.Channels, e.Rms, e.Peak);
    EXPECT_LT(e.Rms, kLimitedRms) << name;
  }
}

// The engine's own 27-fraction-bit output, interleaved, as floats of full
// scale 1.0, and the count of granules it muted.
std::vector<double> DecodeExact(const std::string& path, int* muted) {
  const std::string bytes = testsupport::ReadFile(path);
  auto st = std::make_unique<MpegAudioState>();
  MpegAudio_Init(st.get(), testsupport::ThisCpuCaps());
  std::vector<int32_t> scratch(MPA_SCRATCH_WORDS);
  std::vector<double> out;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t pos = 0;
  while (MpegAudio_DecodeFrame(st.get(), data + pos, static_cast<int32_t>(bytes.size() - pos), scratch.data()) ==
         ERR_NONE) {
    pos += static_cast<size_t>(st->Consumed);
    MpegAudio_Synthesize(st.get(), scratch.data());
    for (int i = 0; i < st->Samples; ++i)
      for (int c = 0; c < st->Channels; ++c) out.push_back(std::ldexp(st->OutputPlanes[c][i], -MPA_FRAC_BITS));
  }
  *muted = st->MutedGranules;
  return out;
}

std::vector<float> ReadFloats(const std::string& path) {
  const std::string bytes = testsupport::ReadFile(path);
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// Middle/side stereo at full precision: a joint-stereo file stays within 3
// steps of 16 bits of the reference decoder's floating-point output.
TEST(MpaConformanceTest, JointStereoIsWithinThreeStepsOfTheReference) {
  const std::string dir = testsupport::DataDir() + "/mpeg-audio/";
  const std::vector<float> ref = ReadFloats(dir + "joint_44k.f32");
  int muted = 0;
  const std::vector<double> ours = DecodeExact(dir + "joint_44k.mp3", &muted);
  ASSERT_EQ(ours.size(), ref.size());
  double peak = 0;
  for (size_t i = 0; i < ref.size(); ++i) peak = std::max(peak, std::fabs(ours[i] - ref[i]) * 32768);
  std::printf("joint stereo: largest difference %.2f steps of 16 bits\n", peak);
  EXPECT_LE(peak, 3.0);
  EXPECT_EQ(muted, 0);
}

// Granules whose values the 32-bit words cannot hold (a global gain raised
// by damage) are muted and counted, never clipped to full scale: the
// damaged copy keeps every sample and stays within 1.5 times the level of
// the clean file as the reference decoder gives it.
TEST(MpaConformanceTest, DamagedGranulesAreMutedNotClipped) {
  const std::string dir = testsupport::DataDir() + "/mpeg-audio/";
  const std::vector<float> ref = ReadFloats(dir + "joint_44k.f32");
  float cleanPeak = 0;
  for (float v : ref) cleanPeak = std::max(cleanPeak, std::fabs(v));
  int muted = 0;
  const std::vector<double> ours = DecodeExact(dir + "joint_44k_damaged.mp3", &muted);
  EXPECT_EQ(ours.size(), ref.size());
  double peak = 0;
  for (double v : ours) peak = std::max(peak, std::fabs(v));
  EXPECT_LE(peak, 1.5 * cleanPeak);
  EXPECT_GE(muted, 3);
}

}  // namespace
