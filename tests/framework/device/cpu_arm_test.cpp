// CPU detection on the processor the tests run on. The ARM build runs this
// under qemu as several CPU models (QEMU_CPU); elsewhere no ARM capability
// may be found.
#include "framework/device/cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/context/platform.h"
#include "platform/os/cpu.h"

#if defined(__x86_64__)
#include <cpuid.h>

namespace {
// LZCNT: the ABM bit of the extended leaf.
bool HasLzcnt() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5));
}
}  // namespace
#endif

namespace {

struct Expected {
  const char* Model;
  uint32_t Caps;
  int32_t Qadd, Qadd16, Accumulator;
  uint32_t CacheSize;
};
// What each emulated processor must answer: ARMv5TE (ARM926EJ-S); XScale
// with Wireless MMX (PXA270), whose accumulator keeps 64 bits; XScale
// without it (PXA255), whose accumulator keeps 40; ARMv6 (ARM1136).
constexpr Expected kModels[] = {
    {"arm926", CPU_ALWAYS | CPU_ARMV5TE, 32, 0, 0, 0},
    {"pxa270", CPU_ALWAYS | CPU_ARMV5TE | CPU_XSCALE_DSP | CPU_WMMX, 32, 0, 2, 0x8000},
    {"pxa255", CPU_ALWAYS | CPU_ARMV5TE | CPU_XSCALE_DSP, 32, 0, 1, 0x8000},
    {"arm1136", CPU_ALWAYS | CPU_ARMV5TE | CPU_ARMV6, 32, 32, 0, 0},
};

// The expectations for this processor; NULL when it is an ARM the table
// does not know.
const Expected* ForThisCpu() {
#if defined(__arm__)
  const char* model = std::getenv("QEMU_CPU");
  if (!model) return nullptr;
  for (const Expected& e : kModels)
    if (std::string(model) == e.Model) return &e;
  return nullptr;
#elif defined(__x86_64__)
  // SSE2 always, SSSE3, AVX2 and BMI2 (with LZCNT) where the processor has
  // them, within the limit of VELMORA_CPU_FLAGS.
  static const Expected kX86{"",
                             (CPU_ALWAYS | CPU_SSE2 | (__builtin_cpu_supports("ssse3") ? CPU_SSSE3 : 0) |
                              (__builtin_cpu_supports("avx2") ? CPU_AVX2 : 0) |
                              (__builtin_cpu_supports("bmi2") && HasLzcnt() ? CPU_BMI2 : 0)) &
                                 Cpu_FlagsLimit(std::getenv("VELMORA_CPU_FLAGS")),
                             0, 0, 0, 0};
  return &kX86;
#else
  static constexpr Expected kNotArm{"", CPU_ALWAYS, 0, 0, 0, 0};
  return &kNotArm;
#endif
}

TEST(CpuDetect, CapabilitiesOfThisProcessor) {
  const Expected* e = ForThisCpu();
  if (!e) GTEST_SKIP() << "a processor without expectations";
  CpuInfo info;
  Cpu_Detect(&info);
  EXPECT_EQ(info.Caps, e->Caps);
  EXPECT_EQ(info.ICacheSize, e->CacheSize);
  EXPECT_EQ(info.DCacheSize, e->CacheSize);
  ASSERT_NE(info.Name, nullptr);
#if defined(__arm__)
  EXPECT_EQ(std::u16string(info.Name), u"ARM");
#endif
}

TEST(CpuDetect, ProbesAnswerWhatTheInstructionsDo) {
  const Expected* e = ForThisCpu();
  if (!e) GTEST_SKIP() << "a processor without expectations";
  // Absent instructions fault inside the probe and answer 0.
  EXPECT_EQ(Cpu_ProbeArmV5TE(), e->Qadd);
  EXPECT_EQ(Cpu_ProbeArmV6(), e->Qadd16);
  EXPECT_EQ(Cpu_ProbeXScaleAcc(), e->Accumulator);
}

TEST(CpuDetect, KernelBitsAgreeWithTheProbes) {
  PlatCpuFacts facts;
  PlatCpu_Query(&facts);
  if (!facts.Arm) {
    EXPECT_FALSE(facts.Edsp || facts.Iwmmxt);
    return;
  }
  ASSERT_TRUE(facts.Known);
  EXPECT_EQ(facts.Edsp, Cpu_ProbeArmV5TE() == 32);
  EXPECT_EQ(facts.ArmArchitecture >= 6, Cpu_ProbeArmV6() == 32);
  EXPECT_EQ(facts.Iwmmxt, Cpu_ProbeXScaleAcc() == 2);
  // A user process never reads the identification registers.
  CpuIdRegs regs;
  Cpu_ReadIdRegs(nullptr, &regs);
  EXPECT_EQ(regs.MainId, 0u);
}

TEST(CpuDetect, ThePlatformShowsTheCpu) {
  Context* context = Context_Create(nullptr, nullptr);
  ASSERT_NE(context, nullptr);
  Platform* p = Platform_Of(context);
  CpuInfo info;
  Cpu_Detect(&info);
  EXPECT_EQ(p->Cpu.Caps, info.Caps);
  EXPECT_EQ(std::u16string(p->CpuText), std::u16string(info.Name));
  Context_Destroy(context);
}

}  // namespace
