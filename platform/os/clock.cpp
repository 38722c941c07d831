/*
 * Reads the host's monotonic and wall clocks, unless an installed source supplies the reading
 * through its own function.
 */
#include "platform/os/clock.h"

#include <time.h>

#include <atomic>

namespace {

std::atomic<const PlatClockSource*> g_source{nullptr};

}  // namespace

uint32_t PlatClock_Ticks() {
  const PlatClockSource* source = g_source.load(std::memory_order_acquire);
  if (source && source->Ticks) return source->Ticks(source->Data);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Truncation to 32 bits is the wrap every reader expects.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

bool PlatClock_WallTime(int64_t* fileTime) {
  // The source is looked up on each reading, so a replacement takes effect at the next call.
  const PlatClockSource* source = g_source.load(std::memory_order_acquire);
  if (source && source->WallTime) return source->WallTime(source->Data, fileTime);
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  *fileTime = PLAT_FILETIME_UNIX_EPOCH + static_cast<int64_t>(now.tv_sec) * PLAT_FILETIME_PER_SECOND + now.tv_nsec / 100;
  return true;
}

// Only the pointer is kept. The release store pairs with the acquire loads above, so a reader that
// sees the source also sees the fields filled in before this call.
void PlatClock_Replace(const PlatClockSource* source) { g_source.store(source, std::memory_order_release); }

bool PlatClock_Replaced() { return g_source.load(std::memory_order_acquire) != nullptr; }
