#include <gtest/gtest.h>

namespace testsupport {
void InstallIsolation();
}

// Blocks that GLib (under GStreamer) lets go of on purpose: it grows its
// quark table by copying and keeps no pointer to the old block, which
// readers without a lock may still hold. Fontconfig keeps blocks of the
// configuration files it parsed for the life of the process. Nothing of
// the program's own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  testsupport::InstallIsolation();
  return RUN_ALL_TESTS();
}
