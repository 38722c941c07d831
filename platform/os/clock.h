// Host clocks: a millisecond tick counter and the wall clock. Both can be
// replaced (tests drive time by hand instead of sleeping).
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary start (monotonic; never goes back when
// the wall clock is set). Wraps at 2^32, about every 49.7 days: take
// differences of two readings in unsigned arithmetic.
uint32_t PlatClock_Ticks();

// The current UTC time as a file time: 100-nanosecond units since
// 1601-01-01 00:00 UTC. False when the host cannot tell the time.
bool PlatClock_WallTime(int64_t* fileTime);

// File time of the Unix epoch (1970-01-01 00:00 UTC) and units per second.
inline constexpr int64_t PLAT_FILETIME_UNIX_EPOCH = 116444736000000000;
inline constexpr int64_t PLAT_FILETIME_PER_SECOND = 10000000;

// A replacement for either clock. A null function keeps the host's clock
// for that reading. Data is handed back to both functions.
struct PlatClockSource {
  uint32_t (*Ticks)(void* data);
  bool (*WallTime)(void* data, int64_t* fileTime);
  void* Data;
};

// Installs source (it must stay valid until replaced again); nullptr
// restores the host clocks. Install before other threads read the clock.
void PlatClock_Replace(const PlatClockSource* source);
// Whether a replacement is installed.
bool PlatClock_Replaced();
