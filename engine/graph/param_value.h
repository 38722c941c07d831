// Fixed-size parameter values in Get and Set hooks: the value is copied
// (packets and callers give no alignment promise) only when the size given
// is exactly the value's.
#pragma once

#include <cstddef>
#include <cstring>

#include "base/types.h"

// False, and *value untouched, without data or for another size.
template <typename T>
bool Param_ReadValue(const void* data, size_t size, T* value) {
  if (!data || size != sizeof(T)) return false;
  std::memcpy(value, data, sizeof(T));
  return true;
}

// ERR_INVALID_DATA without room or for another size.
template <typename T>
ErrorCode Param_WriteValue(void* out, size_t size, const T& value) {
  if (!out || size != sizeof(T)) return ERR_INVALID_DATA;
  std::memcpy(out, &value, sizeof(T));
  return ERR_NONE;
}
