/*
 * Holds the library's count in one function-local static, starting at zero.
 */
#include "shell/com_object.h"

std::atomic<int32_t>& ShellModule_Count() {
  static std::atomic<int32_t> count{0};
  return count;
}
