// Shared by the stream implementation files.
#pragma once

#include <cstddef>

namespace stream_detail {

// Stores a byte count where the caller asked for one (the pointer may be
// NULL).
inline void SetCount(size_t* out, size_t value) {
  if (out) *out = value;
}

}  // namespace stream_detail
