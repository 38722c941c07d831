// The processor-specific filterbanks of the MPEG audio and AAC engines on
// the processor the tests run on (the ARM build runs this under qemu as
// several CPU models): the engines choose the forms the capability word
// calls for; where the CPU has ARMv6, its MPEG audio hybrid and synthesis
// give the portable results bit for bit and its AAC filterbank stays within
// a few steps of the generic one, on random input and on whole files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/aac/aac.h"
#include "audio/aac/aac_internal.h"
#include "audio/mpa/mpa_engine.h"
#include "framework/device/cpu.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/this_cpu.h"
#if defined(VELMORA_AUDIO_ARMV6)
#include "audio/arm/audio_armv6.h"
#endif

namespace {

using testsupport::ThisCpuCaps;

#if defined(VELMORA_AUDIO_ARMV6)
constexpr bool kArmV6Forms = true;
#else
constexpr bool kArmV6Forms = false;
#endif

// The AAC ARMv6 filterbank rounds every product of its rotations and
// butterflies to its high word where the generic one rounds each sum of full
// products once, and the FFT's stages carry those differences on: on
// 27-fraction-bit samples the two differ by at most this much, an eighth of
// a step of 16-bit output (measured: 53 on the random spectra below, up to
// 118 on the stereo fixtures).
constexpr int32_t kAacArmV6Bound = 256;

// |a - b|, limited to the int32 range.
int32_t Difference(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::min<int64_t>(std::abs(int64_t{a} - b), INT32_MAX));
}

TEST(AudioArmFormsTest, EnginesChooseTheFormsTheCapabilitiesCallFor) {
  for (uint32_t caps : {0u, CPU_ARMV5TE, CPU_WMMX, CPU_ARMV6, CPU_ARMV6 | CPU_WMMX}) {
    const bool v6 = kArmV6Forms && (caps & CPU_ARMV6);
    auto mpa = std::make_unique<MpegAudioState>();
    MpegAudio_Init(mpa.get(), caps);
#if defined(VELMORA_AUDIO_ARMV6)
    EXPECT_EQ(mpa->HybridFn, v6 ? MpegAudio_HybridArmV6 : MpegAudio_HybridPortable) << caps;
    EXPECT_EQ(mpa->SynthFn, v6 ? MpegAudio_SynthArmV6 : MpegAudio_SynthPortable) << caps;
#else
    EXPECT_EQ(mpa->HybridFn, MpegAudio_HybridPortable) << caps;
    EXPECT_EQ(mpa->SynthFn, MpegAudio_SynthPortable) << caps;
#endif
    auto aac = std::make_unique<AacState>();
    ASSERT_EQ(Aac_Init(aac.get(), caps, Mem_SystemAllocator(), false), 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(aac->Filterbank[i], caps & CPU_ARMV6 ? aac::g_FilterbankArmV6[i] : aac::g_FilterbankGeneric[i]);
      EXPECT_EQ(aac->Filterbank[i] != aac::g_FilterbankGeneric[i], v6) << caps << " sequence " << i;
    }
    Aac_Close(aac.get());
  }
}

#if defined(VELMORA_AUDIO_ARMV6)
// The ARMv6 forms can run here: they are built and the CPU has ARMv6.
bool ArmV6Runs() { return kArmV6Forms && (ThisCpuCaps() & CPU_ARMV6); }

// A value of a spectrum or subband block: mostly within a few times full
// scale (2^27), sometimes anywhere in the 32-bit range (damaged data, which
// must wrap the same way in both forms), sometimes zero.
int32_t RandomValue(std::mt19937& rng, int wide) {
  const uint32_t r = rng();
  if (r % 16 == 0) return 0;
  if (wide && r % 16 == 1) return static_cast<int32_t>(rng());
  return static_cast<int32_t>(rng() % (1u << 29)) - (1 << 28);
}

// Every block type, mixed or not, spectra with their last non-zero line
// anywhere, the overlap carried from granule to granule: output and overlap
// are the portable ones.
TEST(AudioArmFormsTest, MpegAudioHybridGivesThePortableResults) {
  if (!ArmV6Runs()) GTEST_SKIP() << "no ARMv6 on this CPU";
  std::mt19937 rng(0x4D503301);
  std::vector<int32_t> overlapA(576), overlapB(576);
  for (int round = 0; round < 48; ++round) {
    for (int blockType = 0; blockType < 4; ++blockType) {
      for (int mixed = 0; mixed < 2; ++mixed) {
        std::vector<int32_t> spectrum(576);
        const int lines = round % 4 == 0 ? static_cast<int>(rng() % 40) : static_cast<int>(rng() % 577);
        for (int i = 0; i < lines; ++i) spectrum[i] = RandomValue(rng, round % 3 == 2);
        std::vector<int32_t> a = spectrum, b = spectrum;
        std::vector<int32_t> outA(576, -1), outB(576, -2);
        MpegAudio_HybridPortable(a.data(), outA.data(), overlapA.data(), blockType, mixed);
        MpegAudio_HybridArmV6(b.data(), outB.data(), overlapB.data(), blockType, mixed);
        ASSERT_EQ(outA, outB) << "round " << round << " block type " << blockType << " mixed " << mixed;
        ASSERT_EQ(overlapA, overlapB) << "round " << round << " block type " << blockType << " mixed " << mixed;
      }
    }
  }
}

// Blocks of subband samples through every phase of the ring, some so large
// that the outputs saturate: the samples and the ring are the portable ones.
TEST(AudioArmFormsTest, MpegAudioSynthesisGivesThePortableResults) {
  if (!ArmV6Runs()) GTEST_SKIP() << "no ARMv6 on this CPU";
  std::mt19937 rng(0x53594E01);
  std::vector<int16_t> ringA(MPA_SYNTH_RING_HALVES), ringB(MPA_SYNTH_RING_HALVES);
  int phase = 0;
  for (int block = 0; block < 160; ++block) {
    int32_t subbands[32];
    for (int32_t& v : subbands) v = RandomValue(rng, block % 5 == 4);
    int32_t pcmA[32], pcmB[32];
    MpegAudio_SynthPortable(ringA.data(), phase, subbands, pcmA);
    MpegAudio_SynthArmV6(ringB.data(), phase, subbands, pcmB);
    ASSERT_TRUE(std::equal(pcmA, pcmA + 32, pcmB)) << "block " << block;
    ASSERT_EQ(ringA, ringB) << "block " << block;
    phase = (phase + 15) & 15;
  }
}

// Every window sequence with every pair of window shapes, the overlap
// carried between frames, spectra of every scale: the ARMv6 filterbank's
// output and overlap stay within the bound of the generic one's.
TEST(AudioArmFormsTest, AacFilterbankStaysWithinItsBoundOfTheGenericOne) {
  if (!ArmV6Runs()) GTEST_SKIP() << "no ARMv6 on this CPU";
  std::mt19937 rng(0x41414301);
  std::vector<int32_t> bufA(2048), bufB(2048), scratch(1024);
  int32_t worst = 0;
  for (int round = 0; round < 12; ++round) {
    for (int sequence = 0; sequence < 4; ++sequence) {
      for (int shapes = 0; shapes < 4; ++shapes) {
        // Spectral lines of a frame: the inverse transform sums 1024 of
        // them into each sample, so full-scale spectra are about 2^22.
        const int magnitude = 1 << (14 + round % 9);
        for (int i = 0; i < 1024; ++i)
          bufA[1024 + i] = rng() % 8 == 0 ? static_cast<int32_t>(rng() % (2u * magnitude)) - magnitude : 0;
        std::copy(bufA.begin() + 1024, bufA.end(), bufB.begin() + 1024);
        aac::g_FilterbankGeneric[sequence](shapes & 1, shapes >> 1, bufA.data() + 1024, scratch.data());
        aac::g_FilterbankArmV6[sequence](shapes & 1, shapes >> 1, bufB.data() + 1024, scratch.data());
        for (int i = 0; i < 2048; ++i) worst = std::max(worst, Difference(bufA[i], bufB[i]));
        ASSERT_LE(worst, kAacArmV6Bound) << "round " << round << " sequence " << sequence << " shapes " << shapes;
        bufB = bufA;  // the next frame starts from the same overlap
      }
    }
  }
  RecordProperty("largest_difference", worst);
}
#endif

// One MP3 file decoded with this CPU's forms and with the portable ones:
// the same samples.
TEST(AudioArmFormsTest, MpegAudioFileDecodesToThePortableSamples) {
  const std::string bytes = testsupport::ReadFile(testsupport::DataDir() + "/mpeg-audio/joint_44k.mp3");
  ASSERT_FALSE(bytes.empty());
  auto decode = [&](uint32_t caps) {
    auto st = std::make_unique<MpegAudioState>();
    MpegAudio_Init(st.get(), caps);
    std::vector<int32_t> scratch(MPA_SCRATCH_WORDS), out;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t pos = 0;
    for (;;) {
      const ErrorCode e = MpegAudio_DecodeFrame(st.get(), data + pos, static_cast<int32_t>(bytes.size() - pos),
                                                scratch.data());
      pos += static_cast<size_t>(st->Consumed);
      if (e != ERR_NONE) break;
      MpegAudio_Synthesize(st.get(), scratch.data());
      for (int c = 0; c < st->Channels; ++c) out.insert(out.end(), st->OutputPlanes[c], st->OutputPlanes[c] + st->Samples);
    }
    return out;
  };
  const std::vector<int32_t> portable = decode(0), ours = decode(ThisCpuCaps());
  ASSERT_GT(portable.size(), 44100u);
  EXPECT_TRUE(portable == ours) << "CPU caps 0x" << std::hex << ThisCpuCaps();
}

// One AAC file (short and long windows) decoded with this CPU's filterbank
// and with the generic one: the same number of samples, each within the
// bound.
TEST(AudioArmFormsTest, AacFileDecodesWithinTheBoundOfTheGenericSamples) {
  const std::string file = testsupport::ReadFile(testsupport::DataDir() + "/aac/stereo_44k_short.aac");
  ASSERT_FALSE(file.empty());
  std::vector<uint8_t> data(file.begin(), file.end());
  data.resize(data.size() + 8, 0);  // the bit reader looks up to 4 bytes ahead
  const int length = static_cast<int>(file.size());
  auto decode = [&](uint32_t caps) {
    auto st = std::make_unique<AacState>();
    std::vector<int32_t> out;
    EXPECT_EQ(Aac_Init(st.get(), caps, Mem_SystemAllocator(), false), 0);
    int pos = Aac_ParseHeader(st.get(), data.data(), length);
    EXPECT_GE(pos, 0);
    while (pos >= 0 && pos < length) {
      int32_t* planes[AAC_MAX_CHANNELS];
      int bytes = 0;
      const int used = Aac_DecodeFrame(st.get(), data.data() + pos, length - pos, planes, &bytes);
      pos += used ? used : 1;
      AudioFormat f = {};
      Aac_OutputFormat(st.get(), &f);
      for (int n = 0; n < bytes / 4; ++n)
        for (int c = 0; c < f.Channels; ++c) out.push_back(planes[c][n]);
    }
    Aac_Close(st.get());
    return out;
  };
  const std::vector<int32_t> generic = decode(0), ours = decode(ThisCpuCaps());
  ASSERT_EQ(generic.size(), ours.size());
  ASSERT_GT(generic.size(), 44100u);
  int32_t worst = 0;
  for (size_t i = 0; i < generic.size(); ++i) worst = std::max(worst, Difference(generic[i], ours[i]));
  EXPECT_LE(worst, kAacArmV6Bound) << "CPU caps 0x" << std::hex << ThisCpuCaps();
  RecordProperty("largest_difference", worst);

  // And within the engine's bound of the reference decoder's output (which
  // also holds the priming frame that the engine does not output).
  const std::string reference = testsupport::ReadFile(testsupport::DataDir() + "/aac/stereo_44k_short.f32");
  ASSERT_EQ(reference.size() / 4, ours.size() + 2 * 1024);
  std::vector<float> ref(ours.size());
  std::memcpy(ref.data(), reference.data() + 2 * 1024 * 4, ref.size() * 4);
  std::vector<double> scaled(ours.size());
  for (size_t i = 0; i < ours.size(); ++i) scaled[i] = ours[i] / 134217728.0;
  EXPECT_GE(pcmcompare::SnrDb(scaled, ref, ref.size()), 60.0);
}

}  // namespace
