// Saturating narrowings of 64-bit intermediate results to the 32-bit
// fields (ticks, coordinates, sizes) that hold them.
#pragma once

#include <cstdint>

// v saturated to the whole int32 range [INT32_MIN, INT32_MAX].
constexpr int32_t ClampToInt32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v));
}

// v saturated to [0, INT32_MAX]: times, sizes and counts that are never
// negative.
constexpr int32_t ClampToNonNegativeInt32(int64_t v) {
  return v < 0 ? 0 : (v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v));
}
