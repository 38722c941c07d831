// The x86-64 kernel sets of the software IDCT engine, each forced in turn:
// every slot gives the portable kernel's bytes (the kernel-check harness)
// at several source pitches, and the transforms also with coefficients
// whose sums wrap; the table holds a set only when the capability word has
// it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/device/cpu.h"
#include "tests/support/isolation.h"
#include "tests/support/this_cpu.h"
#include "tests/video/idct/kernel_check.h"
#include "tools/m4vdec/m4v_decode.h"
#include "video/idct/kernels.h"
#include "video/mpeg1/mpeg1.h"
#include "video/mpeg4/h263.h"
#include "video/mpeg4/msmpeg4v3.h"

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
  struct Fixture {
    const char* File;
    FourCC Class;
    FourCC Stream;
    bool Samples;
    int Width, Height;
  };
  const Fixture fixtures[] = {
      {"mpeg4/mv4.m4v", 0, 0, false, 0, 0},
      {"mpeg4/interlaced.m4v", 0, 0, false, 0, 0},
      {"mpeg4/qpel.m4v", 0, 0, false, 0, 0},
      {"mpeg4/dp.m4v", 0, 0, false, 0, 0},
      {"mpeg4/xvid.samples", 0, 0, true, 0, 0},
      {"mpeg1/a.m1v", MPEG1_DECODER_CLASS, FOURCC("MPEG"), false, 0, 0},
      {"h263/b.h263", H263_CLASS, 0, false, 0, 0},
      {"h263/obmc.h263", H263_CLASS, 0, false, 0, 0},
      {"msmpeg4/life.samples", MSMPEG4V3_CLASS, FOURCC("DIV3"), true, 176, 144},
  };
  const uint32_t caps = testsupport::ThisCpuCaps();
  ASSERT_TRUE(caps & CPU_SSE2);
  for (const Fixture& f : fixtures) {
    std::ifstream file(testsupport::DataDir() + "/" + f.File, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << f.File;
    m4vdec::Options o;
    o.Class = f.Class;
    o.StreamFourCC = f.Stream;
    o.Samples = f.Samples;
    o.Width = f.Width;
    o.Height = f.Height;
    // Each decode starts its own context, which reads the limit.
    ASSERT_EQ(setenv("VELMORA_CPU_FLAGS", "none", 1), 0);
    const m4vdec::Result portable = m4vdec::Decode(bytes, o);
    ASSERT_FALSE(portable.Md5.empty()) << f.File;
    for (const char* set : {"sse2", "sse2,ssse3", "sse2,ssse3,avx2"}) {
      if ((std::strstr(set, "ssse3") && !(caps & CPU_SSSE3)) || (std::strstr(set, "avx2") && !(caps & CPU_AVX2)))
        continue;
      ASSERT_EQ(setenv("VELMORA_CPU_FLAGS", set, 1), 0);
      const m4vdec::Result r = m4vdec::Decode(bytes, o);
      EXPECT_EQ(r.Md5, portable.Md5) << f.File << " with VELMORA_CPU_FLAGS=" << set;
    }
  }
  unsetenv("VELMORA_CPU_FLAGS");
}

#endif

}  // namespace
