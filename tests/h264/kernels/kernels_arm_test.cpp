// The H.264 kernel sets of the processor the tests run on (the ARM build
// runs this under qemu as several CPU models): the set chosen for this
// CPU gives the portable set's bytes, the table holds the set each
// capability word calls for, and whole streams decode to the reference
// pictures with it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/device/cpu.h"
#include "h264/avc_internal.h"
#include "h264/kernels/kernels.h"
#if defined(VELMORA_AVC_WMMX)
#include "h264/arm/kernels_wmmx.h"
#endif
#include "tests/h264/avc_test_support.h"
#include "tests/h264/kernels/kernel_check.h"
#include "tests/support/guarded_plane.h"
#include "tests/support/this_cpu.h"
#include "devsupport/avc_probe.h"

namespace {

using testsupport::ThisCpuCaps;

using avccheck::Joined;
AvcKernels Portable() { return avccheck::PortableKernels(); }

TEST(AvcArmKernelsTest, TheSetOfThisCpuGivesThePortableBytes) {
  const uint32_t caps = ThisCpuCaps();
  auto recon = std::make_unique<AvcRecon>();
  Avc_SelectDsp(recon.get(), caps);
  avccheck::CheckOptions options;
  options.TestLayout = recon->CoeffLayout;
  options.SourcePitches = {64, (caps & CPU_WMMX) ? 72 : 68};
  options.Iterations = 24;
  const std::vector<std::string> failures = avccheck::CheckKernels(Portable(), recon->Kernels, options);
  EXPECT_TRUE(failures.empty()) << "CPU caps 0x" << std::hex << caps << "\n" << Joined(failures);

  // The DC add at the ends of its range: d of 255 and more saturates to
  // 255, of -255 and less to 0.
  const AvcKernels portable = Portable();
  for (int dc : {32767, -32768, 255 * 64, 256 * 64, 512 * 64 - 1, -255 * 64, -256 * 64, -512 * 64, 254 * 64 + 31,
                 -254 * 64 - 33, 0, -32, 31}) {
    alignas(16) uint8_t a[4 * AVC_MB_PITCH], b[4 * AVC_MB_PITCH];
    for (size_t i = 0; i < sizeof a; ++i) a[i] = static_cast<uint8_t>(i * 37);
    std::memcpy(b, a, sizeof a);
    portable.AddDc4x4(a, dc);
    recon->Kernels.AddDc4x4(b, dc);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "dc " << dc;
  }
}

// Which slots each capability word replaces in this build: the ARMv6 set
// motion compensation and the DC add; the Wireless MMX set those and the
// 4x4 transform and residual kernels, with the column-major coefficient
// layout, and it wins when both bits are set (no CPU has both, so only the
// table shows it).
TEST(AvcArmKernelsTest, TheTableHoldsTheSetTheCapabilitiesCallFor) {
  const AvcKernels portable = Portable();
  auto recon = std::make_unique<AvcRecon>();
#if defined(VELMORA_AVC_ARMV6)
  constexpr bool kArmV6 = true;
#else
  constexpr bool kArmV6 = false;
#endif
#if defined(VELMORA_AVC_WMMX)
  constexpr bool kWmmx = true;
  AvcKernels wmmx = portable;
  Avc_WmmxKernels(&wmmx);
#else
  constexpr bool kWmmx = false;
#endif
  for (uint32_t caps : {0u, CPU_ARMV6, CPU_WMMX, CPU_ARMV6 | CPU_WMMX}) {
    Avc_SelectDsp(recon.get(), caps);
    AvcKernels k = recon->Kernels;
    const bool byWmmx = kWmmx && (caps & CPU_WMMX);
    const bool replaced = byWmmx || (kArmV6 && (caps & CPU_ARMV6));
    EXPECT_EQ(recon->CoeffLayout, byWmmx ? AVC_LAYOUT_COLUMN_MAJOR : AVC_LAYOUT_ROW_MAJOR) << caps;
    for (int g = 0; g < 6; ++g)
      for (int e = 0; e < 16; ++e) EXPECT_EQ(k.McLuma[g][e] != portable.McLuma[g][e], replaced) << g << " " << e;
    for (int e = 0; e < 6; ++e)
      EXPECT_EQ(k.McChroma[e] != portable.McChroma[e], replaced && e % 3 != 0) << "McChroma " << e;
    EXPECT_EQ(k.AddDc4x4 != portable.AddDc4x4, replaced);
    EXPECT_EQ(k.AddIdct4x4 != portable.AddIdct4x4, byWmmx);
    EXPECT_EQ(k.AddResidual4x4 != portable.AddResidual4x4, byWmmx);
#if defined(VELMORA_AVC_WMMX)
    // With the Wireless MMX bit, exactly its set: nothing of the ARMv6 one.
    if (byWmmx) {
      EXPECT_EQ(std::memcmp(&k, &wmmx, sizeof k), 0) << caps;
    }
#endif
    // Everything else is the portable set.
    std::copy(&portable.McLuma[0][0], &portable.McLuma[0][0] + 96, &k.McLuma[0][0]);
    std::copy(portable.McChroma, portable.McChroma + 6, k.McChroma);
    k.AddDc4x4 = portable.AddDc4x4;
    k.AddIdct4x4 = portable.AddIdct4x4;
    k.AddResidual4x4 = portable.AddResidual4x4;
    EXPECT_EQ(std::memcmp(&k, &portable, sizeof k), 0) << caps;
  }
}

// The column-major 4x4 kernels only read their blocks (the decoder may
// keep a block after the kernel ran): sparse ones (the short path) and
// dense ones, with the transform at the ends of its 16-bit range.
TEST(AvcArmKernelsTest, ColumnMajorKernelsLeaveTheirBlocksAsTheyWere) {
  auto recon = std::make_unique<AvcRecon>();
  Avc_SelectDsp(recon.get(), ThisCpuCaps());
  if (recon->CoeffLayout != AVC_LAYOUT_COLUMN_MAJOR) GTEST_SKIP() << "row-major set on this CPU";
  const AvcKernels& k = recon->Kernels;
  alignas(16) MbBuffer buffer;
  std::memset(&buffer, 128, sizeof buffer);
  uint8_t* dst = buffer.Pixels + AVC_MB_LUMA;
  struct Case {
    int16_t Values[3];  // elements 0, 1 (row 1 column 0) and 4 (row 0 column 1)
    int Last;
  };
  for (const Case& c : {Case{{2047, -2047, 2047}, 2}, Case{{-32, 0, 700}, 1}, Case{{7, 3, -9}, 15}}) {
    int16_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = static_cast<int16_t>(c.Last < 3 ? 0 : (i * 389 % 4095) - 2047);
    block[0] = c.Values[0];
    block[1] = c.Values[1];
    block[4] = c.Values[2];
    int16_t before[16];
    std::memcpy(before, block, sizeof block);
    k.AddIdct4x4(dst, block, c.Last);
    EXPECT_EQ(std::memcmp(before, block, sizeof block), 0) << "AddIdct4x4 last " << c.Last;
    k.AddResidual4x4(dst, block);
    EXPECT_EQ(std::memcmp(before, block, sizeof block), 0) << "AddResidual4x4";
  }
}

// A CAVLC stream (8x8 transform, scaling matrices, B pictures) and a CABAC
// one (every partition size) with this CPU's kernels.
TEST(AvcArmKernelsTest, StreamsDecodeToTheReferencePicturesWithThisCpusSet) {
  const uint32_t caps = ThisCpuCaps();
  for (const char* name : {"cavlc_high", "cabac_partitions"}) {
    const std::string stream = avctest::Fixture(std::string(name) + ".264");
    const std::string reference = avctest::Fixture(std::string(name) + ".framemd5");
    avctest::ExpectSameFrames(name, avcprobe::ProbeAnnexB(stream, 0, false, true, nullptr, caps), reference);
  }
}

// Motion compensation of this CPU's set reads no further than its
// allowance before and after what the portable kernel reads (3 and 4 bytes
// for the ARMv6 set, 7 and 11 for Wireless MMX): each block's source is put
// against an inaccessible page, on the side of its first and on the side of
// its last byte read, 0..7 bytes further away than the allowance so that
// every source misalignment meets the guard.
TEST(AvcArmKernelsTest, MotionCompensationReadsWithinItsAllowance) {
  testsupport::GuardedPlane plane;
  ASSERT_TRUE(plane.Ready());
  auto recon = std::make_unique<AvcRecon>();
  Avc_SelectDsp(recon.get(), ThisCpuCaps());
  const AvcKernels portable = Portable();
  const AvcKernels& k = recon->Kernels;
  const bool wmmx = recon->CoeffLayout == AVC_LAYOUT_COLUMN_MAJOR;
  const int kBefore = wmmx ? 7 : 3, kAfter = wmmx ? 11 : 4;
  for (int pitch : {64, wmmx ? 72 : 68}) {
    for (int g = 0; g < 6; ++g) {
      const int w = 4 << (g % 3);
      for (int e = 0; e < 16; ++e) {
        const int dx = e & 3, dy = e >> 2;
        // The portable kernel's reads: six-tap reaches 2 before and 3 after.
        const int col0 = dx ? -2 : 0, col1 = dx ? w + 2 : w - 1;
        const int row0 = dy ? -2 : 0, row1 = dy ? w + 2 : w - 1;
        for (int t = 0; t < 16; ++t) {
          const uint8_t* src = t < 8 ? plane.First() - row0 * pitch - col0 + kBefore + t
                                     : plane.End() - 1 - kAfter - (t - 8) - row1 * pitch - col1;
          alignas(16) MbBuffer a, b;
          std::memset(&a, 7, sizeof a);
          std::memset(&b, 7, sizeof b);
          portable.McLuma[g][e](a.Pixels + AVC_MB_LUMA, src, pitch);
          k.McLuma[g][e](b.Pixels + AVC_MB_LUMA, src, pitch);
          EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << g << " " << e << " pitch " << pitch << " place " << t;
        }
      }
    }
    // Chroma reads one row and column beyond the block.
    for (int e : {1, 2, 4, 5}) {
      const int w = 2 << (e % 3);
      for (int d : {0, 7}) {
        const int more = d ? 1 : 0;
        for (int t = 0; t < 16; ++t) {
          const int last = (w - 1 + more) * pitch + w - 1 + more;
          const uint8_t* src = t < 8 ? plane.First() + kBefore + t : plane.End() - 1 - kAfter - (t - 8) - last;
          alignas(16) MbBuffer a, b;
          std::memset(&a, 7, sizeof a);
          std::memset(&b, 7, sizeof b);
          portable.McChroma[e](a.Pixels + AVC_MB_CB, src, pitch, d, d);
          k.McChroma[e](b.Pixels + AVC_MB_CB, src, pitch, d, d);
          EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "McChroma " << e << " d " << d << " pitch " << pitch << " place " << t;
        }
      }
    }
  }
}

}  // namespace
