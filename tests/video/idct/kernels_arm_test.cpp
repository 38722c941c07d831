// The software IDCT engine's kernel set of the processor the tests run on
// (the ARM build runs this under qemu as several CPU models): the set
// chosen for this CPU gives the portable kernels' bytes, reads no further
// than its allowance, the table holds the set each capability word calls
// for, and the decoders' fixtures decode to the portable kernels' pictures
// with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/device/cpu.h"
#include "tests/support/guarded_plane.h"
#include "tests/support/this_cpu.h"
#include "tests/video/idct/fixture_decodes.h"
#include "tests/video/idct/kernel_check.h"
#include "video/idct/kernels.h"
#if defined(VELMORA_IDCT_WMMX)
#include "video/idct/arm/kernels_wmmx.h"
#endif

namespace {

using testsupport::ThisCpuCaps;

#if defined(VELMORA_IDCT_WMMX)
constexpr bool kWmmxBuilt = true;
#else
constexpr bool kWmmxBuilt = false;
#endif

// Pitches of a multiple of 8 (the misalignment taken once per call), and
// one that is not (taken per row).
TEST(IdctArmKernelsTest, TheSetOfThisCpuGivesThePortableBytes) {
  const uint32_t caps = ThisCpuCaps();
  IdctKernels k;
  Idct_SelectKernels(&k, caps);
  for (int pitch : {40, 1304, 44}) {
    idctcheck::Options options;
    options.Seed = static_cast<uint32_t>(pitch) ^ caps;
    options.SourcePitch = pitch;
    for (const std::string& failure : idctcheck::CheckKernels(k, options))
      ADD_FAILURE() << "CPU caps 0x" << std::hex << caps << std::dec << ", pitch " << pitch << ": " << failure;
  }
}

// The DC add at the ends of its range and in place: every byte saturates on
// its own, for any dc; dc 0 on its own prediction leaves it as it is.
TEST(IdctArmKernelsTest, TheDcAddOfThisCpuSaturatesEachByte) {
  IdctKernels k, portable;
  Idct_SelectKernels(&k, ThisCpuCaps());
  Idct_PortableKernels(&portable);
  alignas(16) uint8_t pred[64];
  for (int i = 0; i < 64; ++i) pred[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
  for (int dc : {1, -1, 86, 254, 255, 256, -255, -256, 4095, -4096, 1 << 30, -(1 << 30)}) {
    alignas(16) uint8_t want[8 * 16], got[8 * 16];
    std::memset(want, 7, sizeof want);
    std::memset(got, 7, sizeof got);
    portable.DcAdd8(dc, want, 16, pred);
    k.DcAdd8(dc, got, 16, pred);
    EXPECT_EQ(std::memcmp(want, got, sizeof want), 0) << "dc " << dc;
  }
  alignas(16) uint8_t block[64];
  std::memcpy(block, pred, sizeof block);
  k.DcAdd8(0, block, 8, block);
  EXPECT_EQ(std::memcmp(block, pred, sizeof block), 0);
}

// Which slots each capability word replaces in this build: the Wireless MMX
// bit the 8x8 put and average kernels, the 16x16 copy, the DC add and the
// quarter-sample table's copies; no other bit changes a kernel.
TEST(IdctArmKernelsTest, TheTableHoldsTheSetTheCapabilitiesCallFor) {
  // Tables compared whole: their padding zeroed first.
  IdctKernels portable;
  std::memset(&portable, 0, sizeof portable);
  Idct_PortableKernels(&portable);
  for (uint32_t caps : {0u, CPU_ARMV5TE, CPU_ARMV5TE | CPU_XSCALE_DSP, CPU_ARMV6, CPU_WMMX,
                        CPU_ARMV5TE | CPU_XSCALE_DSP | CPU_WMMX | CPU_XSCALE_V3}) {
    IdctKernels k;
    std::memset(&k, 0, sizeof k);
    Idct_SelectKernels(&k, caps);
    const bool replaced = kWmmxBuilt && (caps & CPU_WMMX);
    for (int e = 0; e < 8; ++e) EXPECT_EQ(k.Put[e] != portable.Put[e], replaced) << "Put " << e << " caps " << caps;
    EXPECT_EQ(k.Put[0], k.Put[4]);
    for (int e = 0; e < 4; ++e) EXPECT_EQ(k.Avg[e] != portable.Avg[e], replaced) << "Avg " << e;
    EXPECT_EQ(k.Copy16 != portable.Copy16, replaced);
    EXPECT_EQ(k.DcAdd8 != portable.DcAdd8, replaced);
    for (int e : {0, 32}) EXPECT_EQ(k.Qpel[e], k.Put[0]) << e;
    for (int e : {16, 48}) EXPECT_EQ(k.Qpel[e], k.Copy16) << e;
#if defined(VELMORA_IDCT_WMMX)
    if (replaced) {
      IdctKernels wmmx = portable;
      Idct_WmmxKernels(&wmmx);
      EXPECT_EQ(std::memcmp(&k, &wmmx, sizeof k), 0) << caps;
    }
#endif
    // Everything else is the portable set.
    std::copy(portable.Put, portable.Put + 8, k.Put);
    std::copy(portable.Avg, portable.Avg + 4, k.Avg);
    k.Copy16 = portable.Copy16;
    k.DcAdd8 = portable.DcAdd8;
    for (int e : {0, 16, 32, 48}) k.Qpel[e] = portable.Qpel[e];
    EXPECT_EQ(std::memcmp(&k, &portable, sizeof k), 0) << caps;
  }
}

// The put and average kernels and the 16x16 copy of this CPU's set read no
// further than 7 bytes before and after what the portable kernel reads:
// each block's source is put against an inaccessible page, on the side of
// its first and of its last byte read, 0..7 bytes further than the
// allowance, so that every source misalignment meets the guard.
TEST(IdctArmKernelsTest, MotionCompensationReadsWithinItsAllowance) {
  testsupport::GuardedPlane plane;
  ASSERT_TRUE(plane.Ready());
  IdctKernels k, portable;
  Idct_SelectKernels(&k, ThisCpuCaps());
  Idct_PortableKernels(&portable);
  constexpr int kAllowance = 7;
  for (int pitch : {40, 44}) {
    for (int slot = 0; slot < 13; ++slot) {  // Put 0..7, Avg 8..11, Copy16 12
      const int pos = slot < 8 ? slot & 3 : slot < 12 ? slot - 8 : 0;
      const int size = slot == 12 ? 16 : 8;
      const int lastCol = size - 1 + (pos & 1), lastRow = size - 1 + (pos >> 1);
      for (int t = 0; t < 16; ++t) {
        const uint8_t* src = t < 8 ? plane.First() + kAllowance + t
                                   : plane.End() - 1 - kAllowance - (t - 8) - lastRow * pitch - lastCol;
        alignas(16) uint8_t a[16 * 16], b[16 * 16];
        std::memset(a, 9, sizeof a);
        std::memset(b, 9, sizeof b);
        if (slot < 8) {
          portable.Put[slot](src, a, pitch, 16);
          k.Put[slot](src, b, pitch, 16);
        } else if (slot < 12) {
          portable.Avg[pos](src, a, pitch);
          k.Avg[pos](src, b, pitch);
        } else {
          portable.Copy16(src, a, pitch, 16);
          k.Copy16(src, b, pitch, 16);
        }
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "slot " << slot << " pitch " << pitch << " place " << t;
      }
    }
  }
}

// The decoders of the family on their fixtures: the pictures with this
// CPU's set are the portable kernels' pictures, byte for byte.
TEST(IdctArmKernelsTest, TheFixturesDecodeAsWithThePortableKernels) {
  for (const idctfixtures::Fixture& f : idctfixtures::kFixtures) {
    const std::string bytes = idctfixtures::Read(f);
    ASSERT_FALSE(bytes.empty()) << f.File;
    const std::vector<std::string> portable = idctfixtures::Decode(f, bytes, "none");
    ASSERT_FALSE(portable.empty()) << f.File;
    EXPECT_EQ(idctfixtures::Decode(f, bytes, nullptr), portable) << f.File << " with CPU caps 0x" << std::hex
                                                                 << ThisCpuCaps();
  }
}

}  // namespace
