/*
 * Runs the tests GoogleTest selects, after parsing its flags and installing the isolation.
 */
#include <gtest/gtest.h>

#include "tests/support/leak_suppressions.h"

namespace testsupport {
void InstallIsolation();
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  testsupport::InstallIsolation();
  return RUN_ALL_TESTS();
}
