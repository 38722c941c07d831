// The H.264 kernel sets of the processor the tests run on (the ARM build
// runs this under qemu as several CPU models): the set chosen for this
// CPU gives the portable set's bytes, the table holds the set each
// capability word calls for, and whole streams decode to the reference
// pictures with it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/cpu.h"
#include "h264/avc_internal.h"
#include "h264/kernels.h"
#include "tests/h264/avc_test_support.h"
#include "tests/h264/kernel_check.h"
#include "tools/h264/avc_probe.h"

namespace {

uint32_t ThisCpu() {
  CpuInfo info;
  Cpu_Detect(&info);
  return info.Caps;
}

using avccheck::Joined;
AvcKernels Portable() { return avccheck::PortableKernels(); }

TEST(AvcArmKernelsTest, TheSetOfThisCpuGivesThePortableBytes) {
  const uint32_t caps = ThisCpu();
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

// Which slots each capability word replaces in this build.
TEST(AvcArmKernelsTest, TheTableHoldsTheSetTheCapabilitiesCallFor) {
  const AvcKernels portable = Portable();
  auto recon = std::make_unique<AvcRecon>();
#if defined(VELMORA_AVC_ARMV6)
  constexpr bool kArmV6 = true;
#else
  constexpr bool kArmV6 = false;
#endif
  for (uint32_t caps : {0u, CPU_ARMV6}) {
    Avc_SelectDsp(recon.get(), caps);
    AvcKernels k = recon->Kernels;
    const bool replaced = kArmV6 && (caps & CPU_ARMV6);
    EXPECT_EQ(recon->CoeffLayout, AVC_LAYOUT_ROW_MAJOR) << caps;
    for (int g = 0; g < 6; ++g)
      for (int e = 0; e < 16; ++e) EXPECT_EQ(k.McLuma[g][e] != portable.McLuma[g][e], replaced) << g << " " << e;
    for (int e = 0; e < 6; ++e)
      EXPECT_EQ(k.McChroma[e] != portable.McChroma[e], replaced && e % 3 != 0) << "McChroma " << e;
    EXPECT_EQ(k.AddDc4x4 != portable.AddDc4x4, replaced);
    // Everything else is the portable set.
    std::copy(&portable.McLuma[0][0], &portable.McLuma[0][0] + 96, &k.McLuma[0][0]);
    std::copy(portable.McChroma, portable.McChroma + 6, k.McChroma);
    k.AddDc4x4 = portable.AddDc4x4;
    EXPECT_EQ(std::memcmp(&k, &portable, sizeof k), 0) << caps;
  }
}

// A CAVLC stream (8x8 transform, scaling matrices, B pictures) and a CABAC
// one (every partition size) with this CPU's kernels.
TEST(AvcArmKernelsTest, StreamsDecodeToTheReferencePicturesWithThisCpusSet) {
  const uint32_t caps = ThisCpu();
  for (const char* name : {"cavlc_high", "cabac_partitions"}) {
    const std::string stream = avctest::Fixture(std::string(name) + ".264");
    const std::string reference = avctest::Fixture(std::string(name) + ".framemd5");
    avctest::ExpectSameFrames(name, avcprobe::ProbeAnnexB(stream, 0, false, true, nullptr, caps), reference);
  }
}

// Motion compensation of this CPU's set reads no further than 3 bytes
// before and 4 after what the portable kernel reads: each block's source is
// put against an inaccessible page, on the side of its first and on the side
// of its last byte read, 0..3 bytes further away than the allowance so that
// every source misalignment meets the guard.
class GuardedPlane {
 public:
  GuardedPlane() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<uint8_t*>(mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) base_ = nullptr;
    if (!base_) return;
    for (size_t i = 0; i < 4 * page_; ++i) base_[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + 3 * page_, page_, PROT_NONE);
  }
  ~GuardedPlane() {
    if (base_) munmap(base_, 4 * page_);
  }
  bool Ready() const { return base_ != nullptr; }
  const uint8_t* First() const { return base_ + page_; }     // first readable byte
  const uint8_t* End() const { return base_ + 3 * page_; }  // after the last one

 private:
  size_t page_ = 0;
  uint8_t* base_ = nullptr;
};

TEST(AvcArmKernelsTest, MotionCompensationReadsWithinItsAllowance) {
  GuardedPlane plane;
  ASSERT_TRUE(plane.Ready());
  auto recon = std::make_unique<AvcRecon>();
  Avc_SelectDsp(recon.get(), ThisCpu());
  const AvcKernels portable = Portable();
  const AvcKernels& k = recon->Kernels;
  constexpr int kBefore = 3, kAfter = 4;
  for (int pitch : {64, 68}) {
    for (int g = 0; g < 6; ++g) {
      const int w = 4 << (g % 3);
      for (int e = 0; e < 16; ++e) {
        const int dx = e & 3, dy = e >> 2;
        // The portable kernel's reads: six-tap reaches 2 before and 3 after.
        const int col0 = dx ? -2 : 0, col1 = dx ? w + 2 : w - 1;
        const int row0 = dy ? -2 : 0, row1 = dy ? w + 2 : w - 1;
        for (int t = 0; t < 8; ++t) {
          const uint8_t* src = t < 4 ? plane.First() - row0 * pitch - col0 + kBefore + t
                                     : plane.End() - 1 - kAfter - (t - 4) - row1 * pitch - col1;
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
        for (int t = 0; t < 8; ++t) {
          const int last = (w - 1 + more) * pitch + w - 1 + more;
          const uint8_t* src = t < 4 ? plane.First() + kBefore + t : plane.End() - 1 - kAfter - (t - 4) - last;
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
