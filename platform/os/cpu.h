// The host processor: what the kernel tells of it (the auxiliary vector:
// hardware capability bits and the platform name, which stay right under
// an emulator whose /proc/cpuinfo shows the machine it runs on), probe
// instructions run under a fault guard, and the privileged state a user
// process cannot have, simulated.
#pragma once

#include <cstdint>

struct PlatCpuFacts {
  const char16_t* Name;     // the architecture's name ("ARM", "x86-64", ...)
  bool Arm;                 // a 32-bit ARM processor
  bool Known;               // the kernel reported capability bits
  int32_t ArmArchitecture;  // 4, 5, 6, 7 ... from the platform name ("v5l"); 0 when unknown
  bool Edsp;                // the ARMv5TE DSP instructions
  bool Iwmmxt;              // Intel Wireless MMX
  bool Sse2;                // x86-64: SSE2 (every x86-64 processor has it)
  bool Ssse3;               // x86-64: SSSE3
  bool Avx2;                // x86-64: AVX2, with the system saving the wide registers
  bool Bmi2;                // x86-64: BMI2 and LZCNT (shifts and counts without CL)
};
void PlatCpu_Query(PlatCpuFacts* out);

// Probe instructions, each under a fault guard (an undefined instruction
// answers 0; on processors other than ARM every probe answers 0):
// QADD of 2 to itself four times (32 where the instruction exists);
int32_t PlatCpu_ProbeQadd();
// the same with QADD16 (ARMv6);
int32_t PlatCpu_ProbeQadd16();
// 0x1000000 written to both halves of the XScale accumulator (coprocessor
// 0, register 0) and read back: 1 when the low half survives, 2 when the
// high half does too, else 0.
int32_t PlatCpu_ProbeAccumulator();

// The processor's mode bits (CPSR bits 0-4); 0x10 (user) in a user process
// on ARM, 0 elsewhere.
uint32_t PlatCpu_Mode();

// Simulated privileged state: a user process can neither enter kernel mode
// nor mask interrupts, so both are flags that tests can see. Kernel mode
// is per thread; the interrupt mask is process-wide.
bool PlatCpu_SetKernelMode(bool on);  // answers the previous mode
bool PlatCpu_KernelMode();
void PlatCpu_SetInterruptsDisabled(bool disabled);
bool PlatCpu_InterruptsDisabled();
