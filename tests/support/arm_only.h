// Tests of generated ARM code: the code runs only on an ARM processor;
// elsewhere those checks have nothing to run and are skipped.
#pragma once

#include <gtest/gtest.h>

#define SKIP_UNLESS_ARM()                                                        \
  do {                                                                           \
    if (!testsupport::kArm) GTEST_SKIP() << "generated ARM code runs only on ARM"; \
  } while (0)

namespace testsupport {

#if defined(__arm__)
inline constexpr bool kArm = true;
#else
inline constexpr bool kArm = false;
#endif

}  // namespace testsupport
