/*
 * Checks that the available memory is read from text in the format of /proc/meminfo and given in
 * bytes, and that a figure set by a test replaces the host's.
 */
#include <algorithm>
#include <cstdint>
#include "platform/os/meminfo.h"

#include <gtest/gtest.h>

namespace {

// MemAvailable is preferred, and MemFree counts where it is absent: 300 kB gives 307200 bytes.
// Names that merely begin alike must not match.
TEST(MemInfoTest, ParsesAvailableMemory) {
  struct Case {
    const char* text;
    bool ok;
    size_t bytes;
  } cases[] = {
      {"MemTotal:       16318412 kB\nMemFree:          812340 kB\nMemAvailable:    9731844 kB\n", true,
       static_cast<size_t>(std::min<unsigned long long>(9731844ull * 1024, SIZE_MAX))},
      {"MemTotal:  1000 kB\nMemFree:    300 kB\nBuffers: 1 kB\n", true, 300 * 1024},  // older kernels
      {"MemAvailableX: 5 kB\nMemFreeish: 1 kB\n", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    size_t bytes = 0;
    EXPECT_EQ(PlatMem_ParseMeminfo(c.text, &bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

TEST(MemInfoTest, HostFigureAndTestOverride) {
  EXPECT_GT(PlatMem_FreePhysical(), 0u);
  PlatMem_SetFreePhysical(12345);
  EXPECT_EQ(PlatMem_FreePhysical(), 12345u);
  // Zero is a figure like any other; only the negative value below brings the host's back, which
  // also keeps the override from reaching later tests.
  PlatMem_SetFreePhysical(0);
  EXPECT_EQ(PlatMem_FreePhysical(), 0u);
  PlatMem_SetFreePhysical(-1);
  EXPECT_GT(PlatMem_FreePhysical(), 0u);
}

}  // namespace
