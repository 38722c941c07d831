// The x86-64 kernel sets of the software IDCT engine, each forced in turn:
// every slot gives the portable kernel's bytes (the kernel-check harness)
// at several source pitches, and the transforms also with coefficients
// whose sums wrap; the table holds a set only when the capability word has
// it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/device/cpu.h"
#include "tests/support/this_cpu.h"
#include "tests/video/idct/fixture_decodes.h"
#include "tests/video/idct/kernel_check.h"
#include "video/idct/kernels.h"

namespace {

#if defined(VELMORA_IDCT_X86)

// The capability words of the x86-64 sets, least first.
constexpr uint32_t kSets[] = {CPU_SSE2, CPU_SSE2 | CPU_SSSE3, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2};

TEST(IdctX86KernelsTest, EachSetGivesThePortableBytes) {
  const uint32_t caps = testsupport::ThisCpuCaps();
  ASSERT_TRUE(caps & CPU_SSE2) << "an x86-64 processor without SSE2";
  for (uint32_t set : kSets) {
    if ((caps & set) != set) continue;
    IdctKernels k;
    Idct_SelectKernels(&k, set);
    const struct {
      int Pitch, Limit;
    } runs[] = {{40, 2048}, {72, 2048}, {1304, 2048}, {40, 32767}};
    for (const auto& run : runs) {
      idctcheck::Options options;
      options.Seed = static_cast<uint32_t>(run.Pitch + run.Limit) ^ set;
      options.SourcePitch = run.Pitch;
      options.CoefficientLimit = run.Limit;
      for (const std::string& failure : idctcheck::CheckKernels(k, options))
        ADD_FAILURE() << "set 0x" << std::hex << set << std::dec << ", pitch " << run.Pitch << ", coefficients up to "
                      << run.Limit << ": " << failure;
    }
  }
}

TEST(IdctX86KernelsTest, TheCapabilityWordChoosesTheSet) {
  IdctKernels portable, sse2, ssse3, avx2;
  Idct_SelectKernels(&portable, 0);
  Idct_SelectKernels(&sse2, CPU_SSE2);
  Idct_SelectKernels(&ssse3, CPU_SSE2 | CPU_SSSE3);
  Idct_SelectKernels(&avx2, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2);
  EXPECT_EQ(portable.Full8, InvDct_Full8);
  EXPECT_NE(sse2.Full8, InvDct_Full8);
  EXPECT_NE(sse2.Put[3], portable.Put[3]);
  EXPECT_NE(sse2.Qpel[5], portable.Qpel[5]);
  EXPECT_NE(ssse3.Qpel[5], sse2.Qpel[5]);
  EXPECT_EQ(ssse3.Full8, sse2.Full8);
  EXPECT_NE(avx2.Full8, sse2.Full8);
  EXPECT_EQ(avx2.Qpel[5], ssse3.Qpel[5]);
  // What the set leaves to the portable kernels.
  EXPECT_EQ(sse2.Full4, InvDct_Full4);
  EXPECT_FALSE(sse2.DcThroughTransform);
}

// The decoders of the family on their fixtures: the pictures with each set
// this processor has are the portable kernels' pictures, byte for byte.
TEST(IdctX86KernelsTest, TheFixturesDecodeAsWithThePortableKernels) {
  const uint32_t caps = testsupport::ThisCpuCaps();
  ASSERT_TRUE(caps & CPU_SSE2);
  for (const idctfixtures::Fixture& f : idctfixtures::kFixtures) {
    const std::string bytes = idctfixtures::Read(f);
    ASSERT_FALSE(bytes.empty()) << f.File;
    const std::vector<std::string> portable = idctfixtures::Decode(f, bytes, "none");
    ASSERT_FALSE(portable.empty()) << f.File;
    for (const char* set : {"sse2", "sse2,ssse3", "sse2,ssse3,avx2"}) {
      if ((std::strstr(set, "ssse3") && !(caps & CPU_SSSE3)) || (std::strstr(set, "avx2") && !(caps & CPU_AVX2)))
        continue;
      EXPECT_EQ(idctfixtures::Decode(f, bytes, set), portable) << f.File << " with VELMORA_CPU_FLAGS=" << set;
    }
  }
}

#endif

}  // namespace
