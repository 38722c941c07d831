// Test helpers: a hand-driven clock and a named host time zone, both undone
// when the helper goes out of scope.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "platform/os/clock.h"

namespace testsupport {

// Replaces both host clocks while alive.
class ManualClock {
 public:
  ManualClock(uint32_t ticks = 0, int64_t fileTime = 0) : ticks_(ticks), fileTime_(fileTime) {
    source_ = PlatClockSource{&ManualClock::Ticks, &ManualClock::WallTime, this};
    PlatClock_Replace(&source_);
  }
  ~ManualClock() { PlatClock_Replace(nullptr); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void SetTicks(uint32_t ticks) { ticks_ = ticks; }
  void Advance(uint32_t ms) { ticks_ += ms; }
  void SetUnixTime(int64_t seconds) { fileTime_ = PLAT_FILETIME_UNIX_EPOCH + seconds * PLAT_FILETIME_PER_SECOND; }
  // A negative file time makes the wall clock fail.
  void SetFileTime(int64_t fileTime) { fileTime_ = fileTime; }

 private:
  static uint32_t Ticks(void* self) { return static_cast<ManualClock*>(self)->ticks_; }
  static bool WallTime(void* self, int64_t* fileTime) {
    auto* clock = static_cast<ManualClock*>(self);
    if (clock->fileTime_ < 0) return false;
    *fileTime = clock->fileTime_;
    return true;
  }
  uint32_t ticks_;
  int64_t fileTime_;
  PlatClockSource source_{};
};

// Sets TZ to a zone name while alive.
class HostZone {
 public:
  explicit HostZone(const char* name) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", name, 1);
    tzset();
  }
  ~HostZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  HostZone(const HostZone&) = delete;
  HostZone& operator=(const HostZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace testsupport
