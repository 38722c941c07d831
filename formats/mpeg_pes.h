// Time stamps of MPEG PES headers, shared by the program stream and the
// transport stream readers: 33-bit counts of a 90 kHz clock, played from
// the first stamp of the file (which plays at 0).
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/types.h"

inline constexpr int64_t PES_CLOCK_RATE = 90000;

// The 33-bit stamp of the 5-byte form: 3, 15 and 15 bits between marker
// bits.
inline int64_t Pes_ReadStamp(const uint8_t* p) {
  return static_cast<int64_t>((p[0] >> 1) & 7) << 30 | static_cast<int64_t>(p[1]) << 22 |
         static_cast<int64_t>(p[2] >> 1) << 15 | static_cast<int64_t>(p[3]) << 7 | (p[4] >> 1);
}

// Ticks of a stamp, truncated (a 33-bit stamp stays below 2^31 ticks).
inline int64_t Pes_StampTicks(int64_t stamp) { return stamp * TICKSPERSEC / PES_CLOCK_RATE; }

// The start of a file's times: the first stamp seen.
struct PesClock {
  int64_t Start;  // ticks of the first stamp
  int32_t Known;  // Start is set
};

// The time of a stamp: its ticks after the start, clamped to 0; the first
// stamp seen becomes the start.
inline Tick PesClock_Time(PesClock* clock, int64_t stamp) {
  const int64_t ticks = Pes_StampTicks(stamp);
  if (!clock->Known) {
    clock->Start = ticks;
    clock->Known = 1;
  }
  return static_cast<Tick>(std::clamp<int64_t>(ticks - clock->Start, 0, INT32_MAX));
}
