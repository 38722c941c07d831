// The capability word of the processor the tests run on (under qemu, of
// the CPU model it emulates), for the tests of processor-specific code.
#pragma once

#include <cstdint>

#include "framework/device/cpu.h"

namespace testsupport {

inline uint32_t ThisCpuCaps() {
  CpuInfo info;
  Cpu_Detect(&info);
  return info.Caps;
}

}  // namespace testsupport
