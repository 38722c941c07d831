/*
 * Builds the processor's capability word and names at start-up. On ARM, Cpu_Detect uses just one
 * source: the identification registers if they can be read, else the kernel's facts, else the
 * probe instructions. The helpers only add bits to the record, so it must be zeroed first, and the
 * limit from the environment is applied last, over whatever they found. The remaining functions
 * are thin wrappers over the platform layer.
 */
#include "framework/device/cpu.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "platform/os/cpu.h"
#include "platform/os/environment.h"
#include "platform/os/device_profile.h"

namespace {

constexpr uint32_t kProbeWorks = 32;        // four saturating doublings of 2
constexpr uint32_t kAccCacheSize = 0x8000;  // XScale caches, 32 KB each
constexpr uint32_t kPrivilegedMode = 0x1f;  // mode bits all set

// Maker codes of the main id register.
constexpr uint32_t kMakerArm = 0x41;
constexpr uint32_t kMakerTi = 0x54;
constexpr uint32_t kMakerIntel = 0x69;

// One row of a part table. Caps holds only what the part number itself proves; for the XScale
// chips it is not used, as their bits come from the architecture and generation fields.
struct PartName {
  uint32_t Part;
  const char16_t* Name;
  uint32_t Caps;
};
constexpr PartName kArmParts[] = {
    {0x920, u"920T", 0},
    {0x922, u"922T", 0},
    {0x926, u"926E", CPU_ARMV5TE},
    {0x940, u"940T", 0},
    {0x946, u"946E", CPU_ARMV5TE},
    {0xA22, u"1022E", CPU_ARMV5TE},
    {0xB36, u"1136J", CPU_ARMV6 | CPU_ARMV5TE},
};
constexpr PartName kTiParts[] = {
    {0x915, u"915T", 0},
    {0x925, u"925T", 0},
    {0x926, u"926T", CPU_ARMV5TE},
};
// XScale product numbers (bits 4-8) and their chip names.
constexpr PartName kXScaleChips[] = {
    {3, u"PXA30x", 0}, {9, u"PXA31x", 0}, {16, u"PXA25x/26x", 0}, {17, u"PXA27x", 0}, {18, u"PXA210", 0},
};

const PartName* FindPart(std::span<const PartName> table, uint32_t part) {
  for (const PartName& p : table)
    if (p.Part == part) return &p;
  return nullptr;
}

// The probes' answer (the fallback when nothing identifies the
// processor): QADD first; without it nothing else is tried.
void CapsFromProbes(CpuInfo* info) {
  if (Cpu_ProbeArmV5TE() != kProbeWorks) return;
  info->Caps |= CPU_ARMV5TE;
  if (Cpu_ProbeArmV6() == kProbeWorks) info->Caps |= CPU_ARMV6;
  // Any non-zero answer means the accumulator exists; 2 also means the full 64 bits survived,
  // which is taken as Wireless MMX. The cache sizes are assumed from that, not measured.
  if (const int32_t acc = Cpu_ProbeXScaleAcc()) {
    info->Caps |= CPU_XSCALE_DSP;
    info->ICacheSize = info->DCacheSize = kAccCacheSize;
    if (acc == 2) info->Caps |= CPU_WMMX;
  }
}

// The kernel's capability bits. Wireless MMX is an XScale coprocessor whose
// first register is the accumulator; an XScale without it (PXA25x) shows
// only in the accumulator probe.
void CapsFromKernel(const PlatCpuFacts& facts, CpuInfo* info) {
  // Architecture 6 and later include the ARMv5TE instructions, so both bits are set even when the
  // kernel does not list the DSP extension.
  if (facts.Edsp || facts.ArmArchitecture >= 6) info->Caps |= CPU_ARMV5TE;
  if (facts.ArmArchitecture >= 6) info->Caps |= CPU_ARMV6;
  int32_t acc = 0;
  if (facts.Iwmmxt)
    acc = 2;
  else if (facts.Edsp && facts.ArmArchitecture == 5)
    acc = Cpu_ProbeXScaleAcc();
  if (acc) {
    info->Caps |= CPU_XSCALE_DSP;
    info->ICacheSize = info->DCacheSize = kAccCacheSize;
    if (acc == 2) info->Caps |= CPU_WMMX;
  }
}

// The names VELMORA_CPU_FLAGS knows.
struct FlagName {
  const char* Name;
  uint32_t Bit;
};
constexpr FlagName kFlagNames[] = {
    {"armv5te", CPU_ARMV5TE}, {"xscale-dsp", CPU_XSCALE_DSP}, {"wmmx", CPU_WMMX}, {"armv6", CPU_ARMV6},
    {"xscale-v3", CPU_XSCALE_V3}, {"sse2", CPU_SSE2}, {"ssse3", CPU_SSSE3}, {"avx2", CPU_AVX2 | CPU_BMI2},
    {"bmi2", CPU_BMI2},
};
constexpr uint32_t kNotCapabilities = CPU_ALWAYS | CPU_ARM_MADE;

void CapsFromVectorUnits(const PlatCpuFacts& facts, CpuInfo* info) {
  if (facts.Sse2) info->Caps |= CPU_SSE2;
  if (facts.Ssse3) info->Caps |= CPU_SSSE3;
  if (facts.Avx2) info->Caps |= CPU_AVX2;
  if (facts.Bmi2) info->Caps |= CPU_BMI2;
}

}  // namespace

// Starts from the bits that must always pass and adds one entry per known name: "armv5te+wmmx"
// gives 0x2008 | 0x0001 | 0x0004 = 0x200D. "0" and "none" add nothing but do not cancel other
// names, so "none,sse2" still lets SSE2 through.
uint32_t Cpu_FlagsLimit(const char* value) {
  if (!value || !*value) return ~0u;
  uint32_t allowed = kNotCapabilities;
  const char* p = value;
  while (*p) {
    const size_t length = std::strcspn(p, ", +");
    if (length) {
      bool known = (length == 1 && *p == '0') || (length == 4 && !std::strncmp(p, "none", 4));
      for (const FlagName& f : kFlagNames)
        if (std::strlen(f.Name) == length && !std::strncmp(p, f.Name, length)) {
          allowed |= f.Bit;
          known = true;
        }
      if (!known) std::fprintf(stderr, "VELMORA_CPU_FLAGS: unknown capability '%.*s' ignored\n", static_cast<int>(length), p);
    }
    p += length;
    // Steps over one separator but never past the terminator; a run of separators gives
    // zero-length names, which are skipped.
    if (*p) ++p;
  }
  return allowed;
}

void Cpu_Identify(const CpuIdRegs& regs, CpuInfo* info) {
  const uint32_t id = regs.MainId;
  if (!id) return;
  // Each size field has three bits, so the result runs from 512 bytes to 64 KB; a field of 5 gives
  // 512 << 5 = 16 KB.
  info->ICacheSize = 512u << ((regs.CacheType >> 6) & 7);
  info->DCacheSize = 512u << ((regs.CacheType >> 18) & 7);
  const uint32_t maker = id >> 24;
  const uint32_t architecture = (id >> 16) & 0xff;
  const uint32_t part = (id >> 4) & 0xfff;
  if (maker == kMakerTi || maker == kMakerArm) {
    if (maker == kMakerTi) info->Vendor = u"TI";
    info->Caps |= CPU_ARM_MADE;
    const std::span<const PartName> parts = maker == kMakerTi ? std::span<const PartName>(kTiParts) : kArmParts;
    // An unlisted part keeps the maker bit but gets no name and no further capabilities.
    if (const PartName* p = FindPart(parts, part)) {
      info->Processor = p->Name;
      info->Caps |= p->Caps;
    }
  } else if (maker == kMakerIntel) {
    info->Vendor = u"Intel";
    if (architecture == 5) info->Caps |= CPU_ARMV5TE | CPU_XSCALE_DSP;
    // Must return before the chip lookup: the low five bits of 0xB11 are 17, which would name this
    // processor PXA27x.
    if (part == 0xB11) {
      info->Processor = u"SA1110";
      return;
    }
    // For example, id 0x69052D06 has architecture 5, generation 1 and product number 16: it gets
    // the ARMv5TE and accumulator bits, no Wireless MMX, and the name PXA25x/26x.
    const uint32_t generation = (id >> 13) & 7;
    if (generation == 2) info->Caps |= CPU_WMMX;
    if (generation == 3) info->Caps |= CPU_WMMX | CPU_XSCALE_V3;
    if (const PartName* chip = FindPart(kXScaleChips, (id >> 4) & 0x1f)) info->Processor = chip->Name;
  }
}

void Cpu_Detect(CpuInfo* info) {
  *info = CpuInfo{};
  PlatCpuFacts facts;
  PlatCpu_Query(&facts);
  info->Name = facts.Name;
  info->Caps = CPU_ALWAYS;
  if (facts.Arm) {
    CpuIdRegs regs;
    Cpu_ReadIdRegs(nullptr, &regs);
    if (regs.MainId)
      Cpu_Identify(regs, info);
    else if (facts.Known)
      CapsFromKernel(facts, info);
    else
      CapsFromProbes(info);
  }
  CapsFromVectorUnits(facts, info);
  // The mask can only clear bits, so naming a capability the processor lacks does not turn it on.
  info->Caps &= Cpu_FlagsLimit(PlatEnv_Get("VELMORA_CPU_FLAGS"));
}

bool Cpu_LoadSetKMode() { return PlatDevice_HasEntry(PlatEntry::SetKMode); }

// Answers 0 or 1 so that the result can be handed back later to restore the mode.
int32_t Cpu_SetKMode(int32_t on) {
  if (!Cpu_LoadSetKMode()) return 0;
  return PlatCpu_SetKernelMode(on != 0) ? 1 : 0;
}

void Cpu_ReadIdRegs(void*, CpuIdRegs* regs) {
  *regs = CpuIdRegs{};
  // Paired with the call at the end, which restores the earlier mode whether or not the registers
  // were read. If they were not, MainId stays 0 and Cpu_Detect turns to its other sources.
  const int32_t previous = Cpu_SetKMode(1);
  // Coprocessor 15 answers only in a privileged mode; a user process never
  // is one, whatever the kernel-mode switch says.
  if (PlatCpu_Mode() == kPrivilegedMode) {
#if defined(__arm__)
    __asm__ volatile("mrc p15, 0, %0, c0, c0, 0\n\tmrc p15, 0, %1, c0, c0, 1"
                     : "=r"(regs->MainId), "=r"(regs->CacheType));
#endif
  }
  Cpu_SetKMode(previous);
}

// The probes hand back raw results: the two QADD ones count as present only when equal to
// kProbeWorks, while the accumulator's answer is graded 0, 1 or 2.
int32_t Cpu_ProbeArmV5TE() { return PlatCpu_ProbeQadd(); }
int32_t Cpu_ProbeArmV6() { return PlatCpu_ProbeQadd16(); }
int32_t Cpu_ProbeXScaleAcc() { return PlatCpu_ProbeAccumulator(); }

void Irq_Disable() { PlatCpu_SetInterruptsDisabled(true); }
void Irq_Enable() { PlatCpu_SetInterruptsDisabled(false); }
