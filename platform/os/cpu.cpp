/*
 * Reports what the processor can do and stands in for privileged state. PlatCpu_Query gathers
 * facts without risky instructions, while the probes execute one and rely on Guarded to turn a
 * fault into 0. Kernel mode and the interrupt mask are plain flags here and change nothing in the
 * processor.
 */
#include "platform/os/cpu.h"

#include <sys/auxv.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cstring>

#include "platform/os/fault_guard.h"
#include "platform/sim/hardware.h"

namespace {

thread_local bool t_kernelMode = false;
std::atomic<bool> g_interruptsDisabled{false};

#if defined(__arm__)
// Runs a probe under a fault guard; 0 when it faults.
int32_t Guarded(int32_t (*probe)()) {
  FaultGuard guard;
  // Volatile, because a local changed after sigsetjmp has no reliable value once a jump returns
  // there.
  volatile int32_t result = 0;
  FaultGuard_Arm(&guard);
  if (sigsetjmp(guard.Jump, 1) == 0) result = probe();
  FaultGuard_Disarm(&guard);
  return result;
}

// Linux's hardware capability bits for ARM.
constexpr unsigned long kHwcapEdsp = 1ul << 7;
constexpr unsigned long kHwcapIwmmxt = 1ul << 9;

int32_t Qadd() {
  int32_t r = 2;
  // Each step doubles the value: 2, 4, 8, 16, 32.
  for (int i = 0; i < 4; ++i) __asm__ volatile("qadd %0, %0, %0" : "+r"(r));
  return r;
}

int32_t Qadd16() {
  int32_t r = 2;
  // The assembler is raised to ARMv6 for this one instruction and then set back, so the rest of
  // the unit is still assembled for ARMv5TE.
  for (int i = 0; i < 4; ++i) __asm__ volatile(".arch armv6\n\tqadd16 %0, %0, %0\n\t.arch armv5te" : "+r"(r));
  return r;
}

int32_t Accumulator() {
  const uint32_t value = 0x1000000;
  uint32_t low = 0, high = 0;
  // MAR acc0, value, value; MRA low, high, acc0
  __asm__ volatile("mcrr p0, 0, %2, %3, c0\n\tmrrc p0, 0, %0, %1, c0"
                   : "=&r"(low), "=&r"(high)
                   : "r"(value), "r"(value));
  // The value has only bit 24 set, so a high half that keeps just its lowest bits reads back as 0
  // and the answer is 1.
  if (low != value) return 0;
  return high == value ? 2 : 1;
}
#endif

}  // namespace

void PlatCpu_Query(PlatCpuFacts* out) {
  *out = PlatCpuFacts{};
#if defined(__arm__)
  out->Name = u"ARM";
  out->Arm = true;
  const unsigned long hwcap = getauxval(AT_HWCAP);
  // getauxval answers 0 for a missing entry, so zero means that nothing was reported.
  out->Known = hwcap != 0;
  out->Edsp = hwcap & kHwcapEdsp;
  out->Iwmmxt = hwcap & kHwcapIwmmxt;
  if (const char* platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
      platform && platform[0] == 'v' && platform[1] >= '1' && platform[1] <= '9')
    out->ArmArchitecture = platform[1] - '0';
#elif defined(__x86_64__)
  out->Name = u"x86-64";
  __builtin_cpu_init();
  out->Sse2 = __builtin_cpu_supports("sse2");
  out->Ssse3 = __builtin_cpu_supports("ssse3");
  out->Avx2 = __builtin_cpu_supports("avx2");
  // LZCNT is the extended leaf's ABM bit (not a name every compiler's
  // feature query knows).
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid answers 0 when the processor lacks the leaf, and ecx is then not consulted.
  const bool lzcnt = __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5));
  out->Bmi2 = __builtin_cpu_supports("bmi2") && lzcnt;
#elif defined(__aarch64__)
  out->Name = u"AArch64";
#else
  out->Name = u"unknown";
#endif
}

int32_t PlatCpu_ProbeQadd() {
#if defined(__arm__)
  return Guarded(Qadd);
#else
  return 0;
#endif
}

int32_t PlatCpu_ProbeQadd16() {
#if defined(__arm__)
  return Guarded(Qadd16);
#else
  return 0;
#endif
}

int32_t PlatCpu_ProbeAccumulator() {
#if defined(__arm__)
  return Guarded(Accumulator);
#else
  return 0;
#endif
}

uint32_t PlatCpu_Mode() {
#if defined(__arm__)
  uint32_t cpsr;
  __asm__ volatile("mrs %0, cpsr" : "=r"(cpsr));
  return cpsr & 0x1f;
#else
  return 0;
#endif
}

bool PlatCpu_SetKernelMode(bool on) {
  // The previous mode is returned so that a caller can restore it, which lets nested changes
  // unwind correctly.
  const bool previous = t_kernelMode;
  t_kernelMode = on;
  return previous;
}

bool PlatCpu_KernelMode() { return t_kernelMode; }

void PlatCpu_SetInterruptsDisabled(bool disabled) {
  g_interruptsDisabled = disabled;
  // The flag changes either way; the log entry is added only while the simulated hardware is
  // active.
  if (SimHw_Active()) SimLog_Add(disabled ? "irq.disable" : "irq.enable");
}

bool PlatCpu_InterruptsDisabled() { return g_interruptsDisabled; }
