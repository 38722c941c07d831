#include "framework/device/cpu.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string Name(const char16_t* t) { return t ? t : u"<none>"; }

TEST(CpuIdentify, IdentificationRegistersGiveNamesAndCapabilities) {
  const struct {
    uint32_t MainId;
    const char16_t* Vendor;
    const char16_t* Processor;
    uint32_t Caps;
  } cases[] = {
      {0x69054117, u"Intel", u"PXA27x", 0x2007},        // XScale generation 2, product 17
      {0x69052D06, u"Intel", u"PXA25x/26x", 0x2003},    // generation 1
      {0x69056891, u"Intel", u"PXA31x", 0x12007},       // generation 3
      {0x6901B119, u"Intel", u"SA1110", 0x2000},
      {0x410FB362, nullptr, u"1136J", 0xA009},
      {0x41069265, nullptr, u"926E", 0x2009},
      {0x41129200, nullptr, u"920T", 0x2008},
      {0x41FFF000, nullptr, nullptr, 0x2008},           // an ARM part without a name
      {0x54029252, u"TI", u"925T", 0x2008},
      {0x54029262, u"TI", u"926T", 0x2009},
      {0x4E000000, nullptr, nullptr, 0x2000},           // another maker
  };
  for (const auto& c : cases) {
    CpuInfo info{u"ARM", nullptr, nullptr, CPU_ALWAYS, 0, 0};
    Cpu_Identify(CpuIdRegs{c.MainId, 0x0D152152, {}}, &info);
    SCOPED_TRACE(c.MainId);
    EXPECT_EQ(Name(info.Vendor), Name(c.Vendor));
    EXPECT_EQ(Name(info.Processor), Name(c.Processor));
    EXPECT_EQ(info.Caps, c.Caps);
    // Cache sizes: 512 << the size fields of the cache type.
    EXPECT_EQ(info.ICacheSize, 512u << 5);
    EXPECT_EQ(info.DCacheSize, 512u << 5);
  }
  // Unreadable registers add nothing.
  CpuInfo info{u"ARM", nullptr, nullptr, CPU_ALWAYS, 0, 0};
  Cpu_Identify(CpuIdRegs{}, &info);
  EXPECT_EQ(info.Caps, CPU_ALWAYS);
  EXPECT_EQ(info.ICacheSize, 0u);
}

// The limit reads names separated by commas, spaces or '+', "0" and "none"
// for no capability, and ignores unknown names; the bits that are not
// capabilities always pass, and an empty value limits nothing.
TEST(CpuFlagsLimit, NamesSelectTheCapabilities) {
  const uint32_t always = CPU_ALWAYS | CPU_ARM_MADE;
  struct Case {
    const char* Value;
    uint32_t Allowed;
  };
  const Case cases[] = {
      {"0", always},
      {"none", always},
      {"sse2", always | CPU_SSE2},
      {"sse2+ssse3", always | CPU_SSE2 | CPU_SSSE3},
      {"sse2, ssse3,avx2", always | CPU_SSE2 | CPU_SSSE3 | CPU_AVX2 | CPU_BMI2},
      {"sse2+bmi2", always | CPU_SSE2 | CPU_BMI2},
      {"armv6 wmmx", always | CPU_ARMV6 | CPU_WMMX},
      {"armv5te,xscale-dsp,xscale-v3", always | CPU_ARMV5TE | CPU_XSCALE_DSP | CPU_XSCALE_V3},
      {"sse", always},
      {"avx2x,sse2", always | CPU_SSE2},
  };
  for (const Case& c : cases) EXPECT_EQ(Cpu_FlagsLimit(c.Value), c.Allowed) << "'" << c.Value << "'";
  EXPECT_EQ(Cpu_FlagsLimit(nullptr), ~0u);
  EXPECT_EQ(Cpu_FlagsLimit(""), ~0u);
}

}  // namespace
