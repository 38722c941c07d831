// The x86-64 kernel sets, each forced in turn (the sets this processor
// has): every slot gives the portable set's bytes on random inputs, and
// the table holds the sets the capability word calls for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/device/cpu.h"
#include "h264/avc_internal.h"
#include "h264/kernels/kernels.h"
#include "tests/h264/avc_test_support.h"
#include "tests/h264/kernels/kernel_check.h"
#include "tests/support/this_cpu.h"
#include "devsupport/avc_probe.h"

namespace {

#if defined(VELMORA_AVC_X86)

using avccheck::Joined;

// The capability words of the x86-64 sets, least first.
constexpr uint32_t kSets[] = {CPU_SSE2, CPU_SSE2 | CPU_SSSE3, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2};

TEST(AvcX86KernelsTest, EachSetGivesThePortableBytes) {
  const uint32_t caps = testsupport::ThisCpuCaps();
  const AvcKernels portable = avccheck::PortableKernels();
  int checked = 0;
  for (uint32_t set : kSets) {
    if ((caps & set) != set) continue;
    auto recon = std::make_unique<AvcRecon>();
    Avc_SelectDsp(recon.get(), set);
    EXPECT_EQ(recon->CoeffLayout, AVC_LAYOUT_ROW_MAJOR);
    avccheck::CheckOptions options;
    options.Seed = set;
    options.Iterations = 24;
    const std::vector<std::string> failures = avccheck::CheckKernels(portable, recon->Kernels, options);
    EXPECT_TRUE(failures.empty()) << "set 0x" << std::hex << set << "\n" << Joined(failures);
    ++checked;
  }
  EXPECT_GT(checked, 0) << "an x86-64 processor without SSE2";
}

// The edges of an n x n block at dst whose plane gradients are the
// steepest there are: 0 before the middle of the row above and of the
// column to the left (and at the corner), 255 after it, or the reverse.
void SteepEdges(uint8_t* dst, int n, bool rising) {
  for (int i = -1; i < n; ++i) {
    const uint8_t v = (i < n / 2) == rising ? 0 : 255;
    dst[i - AVC_MB_PITCH] = v;
    dst[i * AVC_MB_PITCH - 1] = v;
  }
}

// Values the random inputs seldom reach: the DC add and the 8x8 DC path
// at the ends of their ranges, explicit weights whose products leave 16
// bits, a transform with large coefficients, edges at the most permissive
// limits, and plane prediction at its steepest gradients.
// Each set this processor has.
TEST(AvcX86KernelsTest, ExtremeValuesGiveThePortableBytes) {
  const AvcKernels portable = avccheck::PortableKernels();
  const uint32_t caps = testsupport::ThisCpuCaps();
  struct Run {
    const char* What;
    std::function<void(const AvcKernels&, uint8_t*)> Call;
  };
  std::vector<Run> runs = {
      {"AddDc4x4 32767", [](const AvcKernels& s, uint8_t* b) { s.AddDc4x4(b + AVC_MB_LUMA, 32767); }},
      {"AddDc4x4 -32768", [](const AvcKernels& s, uint8_t* b) { s.AddDc4x4(b + AVC_MB_LUMA, -32768); }},
      {"AddIdct8x8 DC 32767",
       [](const AvcKernels& s, uint8_t* b) {
         int16_t c[64] = {32767};
         s.AddIdct8x8(b + AVC_MB_LUMA, c, 0);
       }},
      {"AddIdct8x8 DC -32768",
       [](const AvcKernels& s, uint8_t* b) {
         int16_t c[64] = {-32768};
         s.AddIdct8x8(b + AVC_MB_LUMA, c, 0);
       }},
      {"AddIdct4x4 dense 2047",
       [](const AvcKernels& s, uint8_t* b) {
         int16_t c[16];
         for (int i = 0; i < 16; ++i) c[i] = static_cast<int16_t>(i % 3 ? 2047 : -2048);
         s.AddIdct4x4(b + AVC_MB_LUMA, c, 15);
       }},
      {"WeightPred 16x16 weight 127 offset 16320",
       [](const AvcKernels& s, uint8_t* b) { s.WeightPred[3](b + AVC_MB_LUMA, 7, 127, 16320); }},
      {"WeightPred 8x8 weight -128 shift 0",
       [](const AvcKernels& s, uint8_t* b) { s.WeightPred[2](b + AVC_MB_CB, 0, -128, 127); }},
      {"WeightPred 4x4 offset beyond 16 bits",
       [](const AvcKernels& s, uint8_t* b) { s.WeightPred[1](b + AVC_MB_LUMA, 40, 70000, -90000); }},
      {"BiWeightPred 16x16 shift 40",
       [](const AvcKernels& s, uint8_t* b) {
         s.BiWeightPred[3](b + AVC_MB_LUMA, b + AVC_MB_LUMA + 8, 40, 127, 127, 5);
       }},
      {"BiWeightPred 8x8 weights beyond 16 bits",
       [](const AvcKernels& s, uint8_t* b) { s.BiWeightPred[2](b + AVC_MB_CB, b + AVC_MB_CR, 8, 40000, -40000, 128); }},
      {"DeblockLumaV limits 254 17",
       [](const AvcKernels& s, uint8_t* b) { s.DeblockLumaV(b + AVC_MB_LUMA + 8, AVC_MB_PITCH, 0x1A1A1A1A, 254, 17); }},
      {"DeblockLumaHStrong limits 254 17",
       [](const AvcKernels& s, uint8_t* b) {
         s.DeblockLumaHStrong(b + AVC_MB_LUMA + 8 * AVC_MB_PITCH, AVC_MB_PITCH, 254, 17, 16);
       }},
  };
  for (const char* what : {"PredIntra16x16 plane rising", "PredIntra16x16 plane falling", "PredChroma plane rising",
                           "PredChroma plane falling"}) {
    const bool chroma = std::strncmp(what, "PredChroma", 10) == 0, rising = std::strstr(what, "rising") != nullptr;
    runs.push_back({what, [chroma, rising](const AvcKernels& s, uint8_t* b) {
                      uint8_t* dst = b + (chroma ? AVC_MB_CB : AVC_MB_LUMA);
                      SteepEdges(dst, chroma ? 8 : 16, rising);
                      (chroma ? s.PredChroma[AVC_PREDC_PLANE] : s.PredIntra16x16[AVC_PRED16_PLANE])(dst, 0);
                    }});
  }
  for (uint32_t set : kSets) {
    if ((caps & set) != set) continue;
    auto recon = std::make_unique<AvcRecon>();
    Avc_SelectDsp(recon.get(), set);
    const AvcKernels& k = recon->Kernels;
    for (const Run& run : runs) {
      for (int pattern = 0; pattern < 3; ++pattern) {
        alignas(16) MbBuffer a, b;
        for (size_t i = 0; i < sizeof a.Pixels; ++i)
          a.Pixels[i] = static_cast<uint8_t>(pattern == 0 ? (i & 1 ? 255 : 0) : pattern == 1 ? i * 97 : 250 + i % 6);
        b = a;
        run.Call(portable, a.Pixels);
        run.Call(k, b.Pixels);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << run.What << " pattern " << pattern << " set 0x" << std::hex << set;
      }
    }
  }
}

// The SSE2 set replaces motion compensation (but the 2x2 chroma entries),
// weighting (but 2x2), the DC add and both transforms, and the deblocking
// filters, and the 16x16 DC and plane and the chroma plane predictors;
// the lossless kernels, the other intra predictors and the write-back stay
// portable. The SSSE3 set replaces motion compensation entries again and
// nothing else, the AVX2 set the 16x16 luma entries, chroma motion
// compensation (but 2x2), the 4x4 inverse transform, the 8x8 and 16x16
// bi-prediction weighting and the luma deblocking filters, and fills the
// two-plane chroma filters (NULL in the other sets), and only over SSSE3. Without the SSE2 bit the table is the portable set.
TEST(AvcX86KernelsTest, TheTableHoldsTheSetsTheCapabilitiesCallFor) {
  const AvcKernels portable = avccheck::PortableKernels();
  auto recon = std::make_unique<AvcRecon>();
  Avc_SelectDsp(recon.get(), CPU_SSSE3 | CPU_AVX2);
  EXPECT_EQ(std::memcmp(&recon->Kernels, &portable, sizeof portable), 0);
  Avc_SelectDsp(recon.get(), CPU_SSE2 | CPU_AVX2);
  AvcKernels sse2Avx2 = recon->Kernels;
  Avc_SelectDsp(recon.get(), CPU_SSE2 | CPU_SSSE3 | CPU_AVX2);
  AvcKernels avx2 = recon->Kernels;
  Avc_SelectDsp(recon.get(), CPU_SSE2 | CPU_SSSE3);
  AvcKernels ssse3 = recon->Kernels;
  for (int g = 0; g < 6; ++g)
    for (int e = 0; e < 16; ++e)
      EXPECT_EQ(avx2.McLuma[g][e] != ssse3.McLuma[g][e],
                g == AVC_MC_PUT8 || g == AVC_MC_AVG8 || g == AVC_MC_PUT16 || g == AVC_MC_AVG16)
          << g << " " << e;
  for (int g : {AVC_MC_PUT8, AVC_MC_AVG8, AVC_MC_PUT16, AVC_MC_AVG16})
    std::copy(ssse3.McLuma[g], ssse3.McLuma[g] + 16, avx2.McLuma[g]);
  for (auto slot : {&AvcKernels::DeblockLumaVStrong, &AvcKernels::DeblockLumaHStrong}) {
    EXPECT_NE(avx2.*slot, ssse3.*slot);
    avx2.*slot = ssse3.*slot;
  }
  for (auto slot : {&AvcKernels::DeblockLumaV, &AvcKernels::DeblockLumaH}) {
    EXPECT_NE(avx2.*slot, ssse3.*slot);
    avx2.*slot = ssse3.*slot;
  }
  for (int e = 0; e < 6; ++e) {
    EXPECT_EQ(avx2.McChroma[e] != ssse3.McChroma[e], e % 3 != 0) << "McChroma " << e;
    avx2.McChroma[e] = ssse3.McChroma[e];
  }
  EXPECT_NE(avx2.AddIdct4x4, ssse3.AddIdct4x4);
  avx2.AddIdct4x4 = ssse3.AddIdct4x4;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(avx2.BiWeightPred[i] != ssse3.BiWeightPred[i], i >= 2) << "BiWeightPred " << i;
    avx2.BiWeightPred[i] = ssse3.BiWeightPred[i];
  }
  for (auto slot : {&AvcKernels::DeblockChromaVStrongPair, &AvcKernels::DeblockChromaHStrongPair}) {
    EXPECT_TRUE(avx2.*slot && !(ssse3.*slot));
    avx2.*slot = ssse3.*slot;
  }
  for (auto slot : {&AvcKernels::DeblockChromaVPair, &AvcKernels::DeblockChromaHPair}) {
    EXPECT_TRUE(avx2.*slot && !(ssse3.*slot));
    avx2.*slot = ssse3.*slot;
  }
  EXPECT_EQ(std::memcmp(&avx2, &ssse3, sizeof avx2), 0);
  Avc_SelectDsp(recon.get(), CPU_SSE2);
  const AvcKernels& k = recon->Kernels;
  for (int g = 0; g < 6; ++g)
    for (int e = 0; e < 16; ++e) EXPECT_NE(k.McLuma[g][e], portable.McLuma[g][e]) << g << " " << e;
  for (int e = 0; e < 6; ++e) EXPECT_EQ(k.McChroma[e] != portable.McChroma[e], e % 3 != 0) << "McChroma " << e;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(k.WeightPred[i] != portable.WeightPred[i], i > 0) << "WeightPred " << i;
    EXPECT_EQ(k.BiWeightPred[i] != portable.BiWeightPred[i], i > 0) << "BiWeightPred " << i;
  }
  EXPECT_NE(k.AddIdct8x8, portable.AddIdct8x8);
  EXPECT_NE(k.DeblockChromaH, portable.DeblockChromaH);
  EXPECT_EQ(k.AddResidual4x4, portable.AddResidual4x4);
  EXPECT_EQ(k.WriteBack, portable.WriteBack);
  EXPECT_EQ(k.PredIntra4x4[AVC_PRED_DC], portable.PredIntra4x4[AVC_PRED_DC]);
  for (int m = 0; m < 5; ++m)
    EXPECT_EQ(k.PredIntra16x16[m] != portable.PredIntra16x16[m], m == AVC_PRED16_DC || m == AVC_PRED16_PLANE) << m;
  for (int m = 0; m < 8; ++m) EXPECT_EQ(k.PredChroma[m] != portable.PredChroma[m], m == AVC_PREDC_PLANE) << m;
  EXPECT_NE(ssse3.McLuma[AVC_MC_PUT8][2], k.McLuma[AVC_MC_PUT8][2]);
  for (int e = 0; e < 6; ++e) EXPECT_EQ(ssse3.McChroma[e] != k.McChroma[e], e % 3 != 0) << "McChroma " << e;
  std::copy(&k.McLuma[0][0], &k.McLuma[0][0] + 96, &ssse3.McLuma[0][0]);
  std::copy(k.McChroma, k.McChroma + 6, ssse3.McChroma);
  EXPECT_EQ(std::memcmp(&ssse3, &k, sizeof k), 0);
  EXPECT_EQ(std::memcmp(&sse2Avx2, &k, sizeof k), 0);
}

// A CAVLC stream (8x8 transform, scaling matrices, B pictures) and a CABAC
// one (every partition size) with each set.
TEST(AvcX86KernelsTest, StreamsDecodeToTheReferencePicturesWithEachSet) {
  const uint32_t caps = testsupport::ThisCpuCaps();
  for (uint32_t set : kSets) {
    if ((caps & set) != set) continue;
    for (const char* name : {"cavlc_high", "cabac_partitions"}) {
      const std::string stream = avctest::Fixture(std::string(name) + ".264");
      const std::string reference = avctest::Fixture(std::string(name) + ".framemd5");
      SCOPED_TRACE(set);
      avctest::ExpectSameFrames(name, avcprobe::ProbeAnnexB(stream, 0, false, true, nullptr, set), reference);
    }
  }
}

#endif  // VELMORA_AVC_X86

}  // namespace
