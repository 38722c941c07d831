#include "framework/cpu.h"

// The portable code paths run everywhere; no faster path is claimed yet.
void Cpu_Detect(CpuInfo* info) {
  *info = CpuInfo{};
  info->Caps = CPU_ALWAYS;
}
