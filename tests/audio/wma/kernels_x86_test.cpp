// The x86-64 forms of the WMA engine's kernels against the portable ones:
// the transform's words for every block length and scale, on random inputs
// from small to the full 32-bit range (where its sums wrap), with guard
// words after the block and its scratch; the overlap-add's words for every
// block length and neighbour, guard words past the 2L samples; mid/side and
// the dequantisation of a band at counts around their step, with values and
// scales up to the extremes; the output's bytes for one and two channels at
// counts around its step, with guard bytes; and the capability word
// choosing the form.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "audio/wma/wma_internal.h"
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

TEST(WmaX86KernelsTest, WindowAddGivesThePortableWords) {
  if (!(testsupport::ThisCpuCaps() & CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this processor";
  constexpr int kGuard = 8;
  constexpr int32_t kGuardWord = 0x5A5A5A5A;
  std::mt19937 rng(11);
  const int lengths[] = {128, 256, 512, 1024, 2048, 4096};
  for (int length : lengths) {
    // Every neighbour length, shorter and longer (the edges then span the
    // whole block).
    for (int prev : lengths) {
      for (int next : {128, length, 4096}) {
        std::vector<int32_t> y(length), ola(2 * length + kGuard, kGuardWord);
        for (int32_t& v : y) v = static_cast<int32_t>(rng());  // full range: the sums wrap
        for (int n = 0; n < 2 * length; ++n) ola[n] = static_cast<int32_t>(rng());
        std::vector<int32_t> expected = ola;
        wma::Window_Add(y.data(), length, prev, next, expected.data());
        wma::Window_Add_Avx2(y.data(), length, prev, next, ola.data());
        EXPECT_TRUE(ola == expected) << "L " << length << " after " << prev << " before " << next;
      }
    }
  }
}

// Values of every size, with the extremes, for the spectrum kernels.
int32_t AnyValue(std::mt19937& rng) {
  const auto r = static_cast<int32_t>(rng());
  switch (rng() % 4) {
    case 0: return r >> 19;
    case 1: return r >> 3;
    case 2: return r;
    default: return r & 1 ? INT32_MAX : INT32_MIN;
  }
}

TEST(WmaX86KernelsTest, SpectrumKernelsGiveThePortableWords) {
  if (!(testsupport::ThisCpuCaps() & CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this processor";
  constexpr int kGuard = 8;
  constexpr int32_t kGuardWord = 0x5A5A5A5A;
  std::mt19937 rng(21);
  for (int count : {0, 1, 7, 8, 9, 17, 100, 2048}) {
    std::vector<int32_t> m(count + kGuard, kGuardWord), s(count + kGuard, kGuardWord);
    for (int k = 0; k < count; ++k) m[k] = AnyValue(rng), s[k] = AnyValue(rng);
    std::vector<int32_t> expectedM = m, expectedS = s;
    wma::MidSide(expectedM.data(), expectedS.data(), count);
    wma::MidSide_Avx2(m.data(), s.data(), count);
    EXPECT_TRUE(m == expectedM && s == expectedS) << "mid/side, " << count << " values";
    // Mantissas as scales hold them (2^30 .. 2^31 - 1) and beyond, every
    // ordinary shift.
    for (int32_t mantissa : {1 << 30, 1518500250, INT32_MAX, -1073741824, 12345}) {
      for (int shift : {0, 1, 5, 20, 31, 32, 45, 62}) {
        std::vector<int32_t> expected(count + kGuard, kGuardWord), got(count + kGuard, kGuardWord);
        wma::Dequantize_Band(m.data(), count, mantissa, shift, expected.data());
        wma::Dequantize_Band_Avx2(m.data(), count, mantissa, shift, got.data());
        EXPECT_TRUE(got == expected) << "dequantisation, " << count << " values, mantissa " << mantissa << " shift "
                                     << shift;
      }
    }
  }
}

TEST(WmaX86KernelsTest, PcmWriteGivesThePortableBytes) {
  constexpr int kGuard = 16;
  std::mt19937 rng(5);
  for (int channels : {1, 2}) {
    // Counts around the eight samples a step, and a long run.
    for (uint32_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 1000u}) {
      std::vector<int32_t> words[2];
      for (auto& w : words) {
        w.resize(count);
        // In range, beyond it on both sides, and the extremes.
        for (int32_t& v : w) {
          const auto r = static_cast<int32_t>(rng());
          const int pick = static_cast<int>(rng() % 4);
          v = pick == 0 ? r >> 11 : pick == 1 ? r >> 4 : pick == 2 ? r : (r & 1 ? INT32_MAX : INT32_MIN);
        }
      }
      const int32_t* src[2] = {words[0].data(), words[1].data()};
      const size_t bytes = 2 * static_cast<size_t>(channels) * count;
      std::vector<uint8_t> expected(bytes + kGuard, 0xA5), got(bytes + kGuard, 0xA5);
      wma::Pcm_Write(src, channels, count, expected.data());
      wma::Pcm_Write_Sse2(src, channels, count, got.data());
      EXPECT_TRUE(got == expected) << channels << " channels, " << count << " samples";
    }
  }
}

TEST(WmaX86KernelsTest, TheCapabilityWordChoosesTheForm) {
  wma::EngineKernels portable, sse2, avx2;
  wma::Engine_SelectKernels(&portable, 0);
  wma::Engine_SelectKernels(&sse2, CPU_SSE2 | CPU_SSSE3);
  wma::Engine_SelectKernels(&avx2, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2);
  EXPECT_EQ(portable.Dct4, wma::Dct4);
  EXPECT_EQ(portable.PcmWrite, wma::Pcm_Write);
  EXPECT_EQ(sse2.Dct4, wma::Dct4);
  EXPECT_EQ(sse2.PcmWrite, wma::Pcm_Write_Sse2);
  EXPECT_EQ(avx2.Dct4, wma::Dct4_Avx2);
  EXPECT_EQ(avx2.WindowAdd, wma::Window_Add_Avx2);
  EXPECT_EQ(avx2.MidSide, wma::MidSide_Avx2);
  EXPECT_EQ(avx2.DequantizeBand, wma::Dequantize_Band_Avx2);
}

#endif

}  // namespace
