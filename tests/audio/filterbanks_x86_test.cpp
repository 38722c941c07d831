// The x86-64 forms of the audio filterbanks against the portable ones: the
// engines choose them by the capability word, and each gives the portable
// results bit for bit on random input: the MPEG audio synthesis its samples
// and ring (every phase of the ring, values up to the whole 32-bit range so
// that outputs saturate), the Layer III hybrid filterbank its samples and
// overlap, the AAC filterbank its samples and overlap (and the requantisation
// of its small magnitudes its words).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "audio/aac/aac.h"
#include "audio/aac/aac_internal.h"
#include "audio/mpa/mpa_engine.h"
#include "audio/mpa/mpa_tables.h"
#include "framework/device/cpu.h"
#include "tests/support/this_cpu.h"
#if defined(VELMORA_AUDIO_X86)
#include "audio/x86/audio_x86.h"
#endif

namespace {

#if defined(VELMORA_AUDIO_X86)

// Words around every output, which no form may write.
constexpr int kGuard = 8;
constexpr int32_t kGuardWord = 0x5A5A5A5A;
bool Guarded(const std::vector<int32_t>& v, size_t inner) {
  for (size_t i = 0; i < kGuard; ++i)
    if (v[i] != kGuardWord || v[kGuard + inner + i] != kGuardWord) return false;
  return true;
}

struct SynthForm {
  const char* Name;
  uint32_t Cap;
  MpaSynthFn Fn;
};
const SynthForm kSynthForms[] = {{"sse2", CPU_SSE2, MpegAudio_SynthSse2}, {"avx2", CPU_AVX2, MpegAudio_SynthAvx2}};

TEST(AudioX86FormsTest, EngineChoosesTheBestSynthesisTheCapabilitiesAllow) {
  const struct {
    uint32_t Caps;
    MpaSynthFn Expected;
  } cases[] = {{0, MpegAudio_SynthPortable},
               {CPU_SSE2, MpegAudio_SynthSse2},
               {CPU_SSE2 | CPU_SSSE3, MpegAudio_SynthSse2},
               {CPU_SSE2 | CPU_SSSE3 | CPU_AVX2, MpegAudio_SynthAvx2}};
  for (const auto& c : cases) {
    auto st = std::make_unique<MpegAudioState>();
    MpegAudio_Init(st.get(), c.Caps);
    EXPECT_EQ(st->SynthFn, c.Expected) << "caps 0x" << std::hex << c.Caps;
    EXPECT_EQ(st->SynthBlocksFn, c.Caps & CPU_AVX2 ? MpegAudio_SynthBlocksAvx2 : nullptr);
    EXPECT_EQ(st->SmallLinesFn, c.Caps & CPU_AVX2 ? MpegAudio_SmallLinesAvx2 : nullptr);
    EXPECT_EQ(st->MidSideFn, c.Caps & CPU_AVX2 ? MpegAudio_MidSideAvx2 : nullptr);
    EXPECT_EQ(st->AliasFn, c.Caps & CPU_AVX2 ? MpegAudio_AliasReduceAvx2 : nullptr);
    EXPECT_EQ(st->HybridFn, c.Caps & CPU_AVX2   ? MpegAudio_HybridAvx2
                            : c.Caps & CPU_SSE2 ? MpegAudio_HybridSse2
                                                : MpegAudio_HybridPortable);
  }
}

// A subband sample: mostly within a few times full scale (2^27), some
// zero, and in `wide` blocks some anywhere in the 32-bit range (damaged
// data, which must wrap and saturate the same way in every form).
int32_t RandomValue(std::mt19937& rng, bool wide) {
  const uint32_t r = rng();
  if (r % 16 == 0) return 0;
  if (wide && r % 16 == 1) return static_cast<int32_t>(rng());
  if (r % 16 == 2) return r & 32 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(rng() % (1u << 29)) - (1 << 28);
}

TEST(AudioX86FormsTest, SynthesisGivesThePortableResults) {
  for (const SynthForm& form : kSynthForms) {
    if (!(testsupport::ThisCpuCaps() & form.Cap)) {
      std::printf("%s: not on this CPU\n", form.Name);
      continue;
    }
    std::mt19937 rng(0x53594E02);
    std::vector<int16_t> ringA(MPA_SYNTH_RING_HALVES), ringB(MPA_SYNTH_RING_HALVES);
    int phase = 0;
    for (int block = 0; block < 400; ++block) {
      int32_t subbands[32];
      const bool silent = block % 37 == 36;  // a block of zeros after loud ones
      for (int32_t& v : subbands) v = silent ? 0 : RandomValue(rng, block % 5 == 4);
      // The samples between guard words that must stay as they are.
      std::vector<int32_t> pcmA(32 + 2 * kGuard, kGuardWord), pcmB(32 + 2 * kGuard, kGuardWord);
      MpegAudio_SynthPortable(ringA.data(), phase, subbands, pcmA.data() + kGuard);
      form.Fn(ringB.data(), phase, subbands, pcmB.data() + kGuard);
      ASSERT_EQ(pcmA, pcmB) << form.Name << " block " << block << " phase " << phase;
      ASSERT_TRUE(Guarded(pcmB, 32)) << form.Name << " block " << block;
      ASSERT_EQ(ringA, ringB) << form.Name << " block " << block << " phase " << phase;
      phase = (phase + 15) & 15;
    }
  }
}

// Bands of every width up to 40 lines, with zeros, both signs and, in some,
// one magnitude of 16 or more (first, last, inside the groups of eight or in
// the rest after them), which must be reported.
TEST(AudioX86FormsTest, SmallLinesGiveTheTableWords) {
  if (!(testsupport::ThisCpuCaps() & CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(0x534D4C01);
  int32_t small[16];
  for (int x = 0; x < 16; ++x) small[x] = x == 0 ? 0 : static_cast<int32_t>(rng() >> 2);
  for (int count = 0; count <= 40; ++count) {
    for (int large = -1; large < count; large += (count < 10 ? 1 : 7)) {
      std::vector<int32_t> quantised(count);
      for (int32_t& v : quantised) v = static_cast<int32_t>(rng() % 31) - 15;
      if (large >= 0) quantised[large] = (rng() & 1 ? 1 : -1) * static_cast<int32_t>(16 + rng() % 8000);
      std::vector<int32_t> lines(count + 2 * kGuard, kGuardWord);
      const bool reported = MpegAudio_SmallLinesAvx2(quantised.data(), lines.data() + kGuard, count, small);
      ASSERT_EQ(reported, large >= 0) << "count " << count << " large at " << large;
      ASSERT_TRUE(Guarded(lines, count)) << "count " << count;
      if (large >= 0) continue;
      for (int i = 0; i < count; ++i) {
        const int32_t v = quantised[i];
        ASSERT_EQ(lines[kGuard + i], v < 0 ? -small[-v] : small[v]) << "count " << count << " line " << i;
      }
    }
  }
}

// Middle/side stops before the first group of eight lines that holds a
// magnitude of 2^30 or more (those need 64-bit sums), wherever it lies, and
// leaves the lines from there on as they were.
TEST(AudioX86FormsTest, MidSideGivesTheFullPrecisionResults) {
  if (!(testsupport::ThisCpuCaps() & CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(0x4D534901);
  const int kInvSqrt2 = 1518500250;
  for (int count : {0, 5, 8, 13, 16, 100, 576}) {
    for (int wide = -1; wide < count; wide += 1 + count / 9) {
      std::vector<int32_t> left(count), right(count);
      for (int i = 0; i < count; ++i) {
        left[i] = static_cast<int32_t>(rng() % (1u << 31)) - (1 << 30);  // up to the limit
        right[i] = static_cast<int32_t>(rng() % (1u << 31)) - (1 << 30);
      }
      if (wide >= 0) (rng() & 1 ? left : right)[wide] = rng() & 2 ? 1 << 30 : INT32_MIN;
      // Both channels between guard words.
      std::vector<int32_t> l(count + 2 * kGuard, kGuardWord), r(l);
      std::copy(left.begin(), left.end(), l.begin() + kGuard);
      std::copy(right.begin(), right.end(), r.begin() + kGuard);
      const int done = MpegAudio_MidSideAvx2(l.data() + kGuard, r.data() + kGuard, count);
      ASSERT_EQ(done, wide >= 0 ? wide / 8 * 8 : count / 8 * 8) << "count " << count << " wide at " << wide;
      ASSERT_TRUE(Guarded(l, count) && Guarded(r, count)) << "count " << count;
      for (int i = 0; i < count; ++i) {
        const int64_t m = left[i], s = right[i];
        const int32_t expectL = i < done ? static_cast<int32_t>(((m + s) * kInvSqrt2 >> 32) * 2) : left[i];
        const int32_t expectR = i < done ? static_cast<int32_t>(((m - s) * kInvSqrt2 >> 32) * 2) : right[i];
        ASSERT_EQ(l[kGuard + i], expectL) << "count " << count << " line " << i;
        ASSERT_EQ(r[kGuard + i], expectR) << "count " << count << " line " << i;
      }
    }
  }
}

// Alias reduction at every count of boundaries, values to the whole 32-bit
// range (where the products' sums wrap, the same way in both).
TEST(AudioX86FormsTest, AliasReductionGivesThePortableResults) {
  if (!(testsupport::ThisCpuCaps() & CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this CPU";
  auto st = std::make_unique<MpegAudioState>();
  MpegAudio_Init(st.get(), 0);  // builds the shared tables
  const MpaSharedTables& t = MpaTables();
  std::mt19937 rng(0x414C4901);
  for (int boundaries = 0; boundaries <= 31; ++boundaries) {
    std::vector<int32_t> lines(576 + 2 * kGuard, kGuardWord);
    for (int i = 0; i < 576; ++i) lines[kGuard + i] = RandomValue(rng, boundaries % 4 == 3);
    std::vector<int32_t> expect = lines;
    int32_t* x = expect.data() + kGuard;
    for (int sb = 1; sb <= boundaries; ++sb)
      for (int i = 0; i < 8; ++i) {
        const int32_t a = x[18 * sb - 1 - i], c = x[18 * sb + i];
        x[18 * sb - 1 - i] = MpaShl(MpaSub(MpaMulHigh(a, t.AliasCs[i]), MpaMulHigh(c, t.AliasCa[i])), 1);
        x[18 * sb + i] = MpaShl(MpaAdd(MpaMulHigh(c, t.AliasCs[i]), MpaMulHigh(a, t.AliasCa[i])), 1);
      }
    MpegAudio_AliasReduceAvx2(lines.data() + kGuard, boundaries, t.AliasCs, t.AliasCa);
    ASSERT_EQ(lines, expect) << "boundaries " << boundaries;
  }
}

// Runs of every length a granule can ask for (partly filled groups of
// lanes), each from another phase of the ring.
TEST(AudioX86FormsTest, SynthesisOfSeveralBlocksGivesThePortableResults) {
  if (!(testsupport::ThisCpuCaps() & CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(0x53594E03);
  std::vector<int16_t> ringA(MPA_SYNTH_RING_HALVES), ringB(MPA_SYNTH_RING_HALVES);
  int phase = 0;
  for (int run = 0; run < 60; ++run) {
    const int count = 1 + run % 18;
    std::vector<int32_t> subbands(count * 32);
    for (int32_t& v : subbands) v = RandomValue(rng, run % 7 == 6);
    std::vector<int32_t> pcmA(count * 32 + 2 * kGuard, kGuardWord), pcmB(pcmA);
    for (int b = 0; b < count; ++b)
      MpegAudio_SynthPortable(ringA.data(), (phase - b) & 15, subbands.data() + b * 32, pcmA.data() + kGuard + b * 32);
    MpegAudio_SynthBlocksAvx2(ringB.data(), phase, subbands.data(), pcmB.data() + kGuard, count);
    ASSERT_EQ(pcmA, pcmB) << "run " << run << " count " << count;
    ASSERT_TRUE(Guarded(pcmB, count * 32)) << "run " << run;
    ASSERT_EQ(ringA, ringB) << "run " << run << " count " << count;
    phase = (phase - count) & 15;
  }
}

// Every block type, plain and mixed, with the overlap carried from granule
// to granule; spectra that end anywhere (the subbands above the last
// non-zero line only release their overlap, whether or not they share a
// group of lanes with lower ones) and values from small to the whole 32-bit
// range (where the sums wrap, the same way in both).
TEST(AudioX86FormsTest, HybridGivesThePortableResults) {
  const struct {
    const char* Name;
    uint32_t Cap;
    MpaHybridFn Fn;
  } forms[] = {{"sse2", CPU_SSE2, MpegAudio_HybridSse2}, {"avx2", CPU_AVX2, MpegAudio_HybridAvx2}};
  // Ends around the groups of four and of eight subbands (72 and 144 lines).
  const int kEnds[] = {0, 1, 17, 18, 19, 36, 71, 72, 73, 143, 144, 145, 161, 300, 431, 432, 450, 575, 576};
  for (const auto& form : forms) {
    if (!(testsupport::ThisCpuCaps() & form.Cap)) {
      std::printf("%s: not on this CPU\n", form.Name);
      continue;
    }
    std::mt19937 rng(0x48594202);
    // Output (576 words) and overlap between guard words.
    std::vector<int32_t> outA(576 + 2 * kGuard, kGuardWord), outB(outA), overlapA(outA), overlapB(outA);
    std::fill(overlapA.begin() + kGuard, overlapA.end() - kGuard, 0);
    overlapB = overlapA;
    for (int round = 0; round < 6; ++round) {
      for (int blockType = 0; blockType < 4; ++blockType) {
        for (int mixed = 0; mixed < 2; ++mixed) {
          for (int end : kEnds) {
            std::vector<int32_t> spectrumA(576, 0);
            for (int i = 0; i < end; ++i) spectrumA[i] = RandomValue(rng, round == 5);
            if (round < 2)
              std::transform(spectrumA.begin(), spectrumA.end(), spectrumA.begin(), [](int32_t v) { return v >> 8; });
            std::vector<int32_t> spectrumB = spectrumA;
            MpegAudio_HybridPortable(spectrumA.data(), outA.data() + kGuard, overlapA.data() + kGuard, blockType, mixed);
            form.Fn(spectrumB.data(), outB.data() + kGuard, overlapB.data() + kGuard, blockType, mixed);
            ASSERT_EQ(outA, outB) << form.Name << " round " << round << " type " << blockType << " mixed " << mixed
                                  << " end " << end;
            ASSERT_EQ(overlapA, overlapB) << form.Name << " round " << round << " type " << blockType << " mixed "
                                          << mixed << " end " << end;
            ASSERT_TRUE(Guarded(outB, 576) && Guarded(overlapB, 576)) << form.Name << " round " << round;
          }
        }
      }
    }
  }
}

TEST(AudioX86FormsTest, AacChoosesTheAvx2FilterbankWhenAllowed) {
  for (uint32_t caps : {0u, CPU_SSE2, CPU_SSE2 | CPU_SSSE3, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2}) {
    auto aac = std::make_unique<AacState>();
    ASSERT_EQ(Aac_Init(aac.get(), caps, Mem_SystemAllocator(), false), 0);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(aac->Filterbank[i], caps & CPU_AVX2 ? aac::g_FilterbankAvx2[i] : aac::g_FilterbankGeneric[i]) << caps;
    EXPECT_EQ(aac->ReadyBand, caps & CPU_AVX2 ? aac::Spectral_ReadyBandAvx2 : aac::Spectral_ReadyBand) << caps;
    Aac_Close(aac.get());
  }
}

// Every window sequence with every pair of window shapes, the overlap
// carried from frame to frame, spectra from silence to far beyond full
// scale (where the sums wrap, the same way in both).
TEST(AudioX86FormsTest, AacFilterbankGivesTheGenericResults) {
  if (!(testsupport::ThisCpuCaps() & CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(0x41414302);
  // Overlap and frame (2048 words) between guard words.
  std::vector<int32_t> bufA(2048 + 2 * kGuard, kGuardWord), bufB(2048 + 2 * kGuard, kGuardWord), scratch(1024);
  int32_t* const frameA = bufA.data() + kGuard + 1024;
  int32_t* const frameB = bufB.data() + kGuard + 1024;
  for (int round = 0; round < 14; ++round) {
    for (int sequence = 0; sequence < 4; ++sequence) {
      for (int shapes = 0; shapes < 4; ++shapes) {
        const uint32_t magnitude = 1u << (10 + 2 * (round % 11));  // up to 2^30
        for (int i = 0; i < 1024; ++i) {
          const uint32_t r = rng();
          frameA[i] = r % 8 == 0 ? static_cast<int32_t>(rng() % (2 * magnitude) - magnitude) : 0;
          if (round == 13 && r % 64 == 1) frameA[i] = r & 2 ? INT32_MAX : INT32_MIN;
        }
        std::copy(frameA, frameA + 1024, frameB);
        aac::g_FilterbankGeneric[sequence](shapes & 1, shapes >> 1, frameA, scratch.data());
        aac::g_FilterbankAvx2[sequence](shapes & 1, shapes >> 1, frameB, scratch.data());
        ASSERT_EQ(bufA, bufB) << "round " << round << " sequence " << sequence << " shapes " << shapes;
        ASSERT_TRUE(Guarded(bufB, 2048)) << "round " << round << " sequence " << sequence;
      }
    }
  }
}

// Bands of every width a band has (multiples of 4), magnitudes mostly small
// and sometimes far beyond 15 (the OR tells it), signs at random, rows over
// the whole 32-bit range: the same words, the same OR, nothing written
// outside the band.
TEST(AudioX86FormsTest, AacReadyBandGivesThePortableResults) {
  if (!(testsupport::ThisCpuCaps() & CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(0x52454459);
  int32_t row[16];
  std::vector<int16_t> quant(128);
  for (int round = 0; round < 400; ++round) {
    for (int32_t& v : row) v = static_cast<int32_t>(rng());
    const int count = 4 * static_cast<int>(1 + rng() % 32);
    const int largest = round % 3 == 0 ? 8191 : 15;
    for (int i = 0; i < count; ++i)
      quant[i] = static_cast<int16_t>((rng() % (largest + 1)) << 1 | (rng() & 1));
    std::vector<int32_t> outA(count + 2 * kGuard, kGuardWord), outB(count + 2 * kGuard, kGuardWord);
    const int orA = aac::Spectral_ReadyBand(row, quant.data(), outA.data() + kGuard, count);
    const int orB = aac::Spectral_ReadyBandAvx2(row, quant.data(), outB.data() + kGuard, count);
    ASSERT_EQ(orA, orB) << "round " << round;
    ASSERT_EQ(outA, outB) << "round " << round << " count " << count;
    ASSERT_TRUE(Guarded(outB, count)) << "round " << round;
  }
}

#endif

}  // namespace
