// The x86-64 forms of the WMA synthesis kernels against the portable ones:
// the same words for every block length and scale, on random inputs from
// small to the full 32-bit range (where the transform's sums wrap), with
// guard words after the block and its scratch; and the capability word
// choosing the form.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "audio/wma_internal.h"
#include "framework/device/cpu.h"
#include "tests/support/this_cpu.h"

namespace {

#if defined(__x86_64__)

TEST(WmaX86KernelsTest, Dct4GivesThePortableWords) {
  if (!(testsupport::ThisCpuCaps() & CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this processor";
  constexpr int kGuard = 8;
  constexpr int32_t kGuardWord = 0x5A5A5A5A;
  std::mt19937 rng(74);
  for (int length : {128, 256, 512, 1024, 2048, 4096}) {
    for (double scale : {1.0, 22.6}) {
      // Value sizes: quiet, typical, full range, and only the extremes.
      for (int bits : {8, 24, 32, 0}) {
        std::vector<int32_t> in(length);
        for (int32_t& v : in) {
          const auto r = static_cast<int32_t>(rng());
          v = bits == 0 ? (r & 1 ? INT32_MAX : INT32_MIN) : bits == 32 ? r : r >> (32 - bits);
        }
        std::vector<int32_t> expected = in, expectedScratch(length);
        wma::Dct4(expected.data(), length, wma::Pf_FromDouble(scale), expectedScratch.data());
        std::vector<int32_t> x(length + kGuard, kGuardWord), scratch(length + kGuard, kGuardWord);
        std::copy(in.begin(), in.end(), x.begin());
        wma::Dct4_Avx2(x.data(), length, wma::Pf_FromDouble(scale), scratch.data());
        int first = -1;
        for (int n = 0; n < length && first < 0; ++n)
          if (x[n] != expected[n]) first = n;
        EXPECT_EQ(first, -1) << "L " << length << " scale " << scale << " bits " << bits << ": word " << first
                             << " is " << x[first] << ", portable " << expected[first];
        for (int g = 0; g < kGuard; ++g) {
          EXPECT_EQ(x[length + g], kGuardWord) << "L " << length << ": written past the block";
          EXPECT_EQ(scratch[length + g], kGuardWord) << "L " << length << ": written past the scratch";
        }
      }
    }
  }
}

TEST(WmaX86KernelsTest, TheCapabilityWordChoosesTheForm) {
  wma::SynthKernels portable, sse2, avx2;
  wma::Synth_SelectKernels(&portable, 0);
  wma::Synth_SelectKernels(&sse2, CPU_SSE2 | CPU_SSSE3);
  wma::Synth_SelectKernels(&avx2, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2);
  EXPECT_EQ(portable.Dct4, wma::Dct4);
  EXPECT_EQ(sse2.Dct4, wma::Dct4);
  EXPECT_EQ(avx2.Dct4, wma::Dct4_Avx2);
}

#endif

}  // namespace
