// CPU detection: the capability word (CpuCaps) that decoders and the
// blitter test once, when they are set up, to choose between the portable
// code and faster paths (ARMv5TE DSP instructions, the XScale accumulator,
// Intel Wireless MMX, ARMv6 SIMD; SSE2, SSSE3 and AVX2 on x86-64), the
// processor's names and cache sizes.
//
// Detection runs once, when the Platform is created. The identification
// registers are read where the program runs privileged; elsewhere (always
// in a user process on this host) the ARM capabilities come from the
// kernel's capability bits, or, when the kernel gives none, from probe
// instructions run under a fault guard. On processors other than ARM no
// ARM capability is ever set; x86-64 processors report their vector
// extensions, other processors run the portable code.
//
// The environment variable VELMORA_CPU_FLAGS limits what detection reports,
// to run the portable code or a lesser kernel set on a capable processor:
// a list of capability names separated by commas, spaces or '+' (armv5te,
// xscale-dsp, wmmx, armv6, xscale-v3, sse2, ssse3, avx2, bmi2), or "0" or
// "none" for none of them (empty: no limit). "avx2" lets bmi2 through as
// well: the two come together in the best set. Only capabilities the processor has
// are kept; a name that is not known is reported on stderr and ignored.
#pragma once

#include <cstdint>

// Capability bits (CpuCaps).
inline constexpr uint32_t CPU_ARMV5TE = 0x0001;     // saturating arithmetic, preload, DSP multiplies
inline constexpr uint32_t CPU_XSCALE_DSP = 0x0002;  // the XScale accumulator (coprocessor 0)
inline constexpr uint32_t CPU_WMMX = 0x0004;        // Intel Wireless MMX
inline constexpr uint32_t CPU_ARM_MADE = 0x0008;    // the identification register names ARM or TI
inline constexpr uint32_t CPU_ALWAYS = 0x2000;      // set on every processor
inline constexpr uint32_t CPU_ARMV6 = 0x8000;       // ARMv6 SIMD media instructions
inline constexpr uint32_t CPU_XSCALE_V3 = 0x10000;  // third-generation XScale
inline constexpr uint32_t CPU_SSE2 = 0x20000;       // x86-64: SSE2
inline constexpr uint32_t CPU_SSSE3 = 0x40000;      // x86-64: SSSE3
inline constexpr uint32_t CPU_AVX2 = 0x80000;       // x86-64: AVX2
inline constexpr uint32_t CPU_BMI2 = 0x100000;      // x86-64: BMI2 and LZCNT (shifts without cl)

// The capability bits a VELMORA_CPU_FLAGS value lets through (see above);
// all of them (~0) for NULL or an empty value. Bits that are not
// capabilities (CPU_ALWAYS, CPU_ARM_MADE) always pass.
uint32_t Cpu_FlagsLimit(const char* value);

struct CpuInfo {
  const char16_t* Name;       // the CPU name ("ARM" on ARM processors); never NULL after Cpu_Detect
  const char16_t* Vendor;     // the maker's name ("Intel", "TI"), or NULL
  const char16_t* Processor;  // the processor or chip name, or NULL
  uint32_t Caps;              // CpuCaps
  uint32_t ICacheSize;        // bytes, 0 when unknown
  uint32_t DCacheSize;
};

// The identification registers (coprocessor 15): main id (maker in bits
// 24-31, architecture in bits 16-23, part number in bits 4-15) and cache
// type; zero when unreadable.
struct CpuIdRegs {
  uint32_t MainId;
  uint32_t CacheType;
  uint32_t Spare[2];
};

// Fills the record.
void Cpu_Detect(CpuInfo* info);
// Zeroes regs, then reads them when the processor runs privileged (mode
// bits all set), switching the thread to kernel mode for the read where
// the system lets it.
void Cpu_ReadIdRegs(void* reserved, CpuIdRegs* regs);
// Names, bits and cache sizes from readable identification registers
// (regs.MainId not 0), added to info.
void Cpu_Identify(const CpuIdRegs& regs, CpuInfo* info);
// Switches the thread to or from kernel mode; answers the previous mode,
// 0 when the system cannot switch.
int32_t Cpu_SetKMode(int32_t on);
// Whether the system has the kernel-mode switch (looked up once).
bool Cpu_LoadSetKMode();

// Probes, each answering 0 when the instruction is absent: QADD of 2 to
// itself four times (32 where it works), the same with QADD16, and the
// XScale accumulator (1 when the low half of a 64-bit value survives, 2
// when the high half does too).
int32_t Cpu_ProbeArmV5TE();
int32_t Cpu_ProbeArmV6();
int32_t Cpu_ProbeXScaleAcc();

// Masks and unmasks interrupts around programming of display hardware
// registers. A user process cannot: the state is simulated (platform/os/cpu.h).
void Irq_Disable();
void Irq_Enable();
