// Single-user hardware: an output or settings node of a chip that only one
// user may drive takes a process-wide count that starts at -1; the first
// taker brings it to 0, any other is refused (ERR_DEVICE) and gives its
// count back at once, since the destructor of a constructor that failed
// never runs. The destructor of the one user gives it back.
#pragma once

#include <atomic>
#include <cstdint>

struct SingleUser {
  std::atomic<int32_t> Count{-1};
};

inline bool SingleUser_Take(SingleUser* user) {
  if (++user->Count == 0) return true;
  --user->Count;
  return false;
}

inline void SingleUser_Release(SingleUser* user) { --user->Count; }
