// CPU detection: the capability word that decoders and the blitter test to
// choose their code paths, the processor's names and cache sizes.
#pragma once

#include <cstdint>

// Capability bits (CpuCaps).
inline constexpr uint32_t CPU_ALWAYS = 0x2000;  // set on every processor

struct CpuInfo {
  const char16_t* Name;       // the CPU name; NULL when detection found none
  const char16_t* Vendor;     // the maker's name, or NULL
  const char16_t* Processor;  // the processor or chip name, or NULL
  uint32_t Caps;              // CpuCaps
  uint32_t ICacheSize;        // bytes, 0 when unknown
  uint32_t DCacheSize;
};

// Fills the record; detection runs once, when the Platform is created.
void Cpu_Detect(CpuInfo* info);
