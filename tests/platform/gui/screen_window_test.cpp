// The device screen's window in a desktop session whose display does not
// answer: the screen is headless and says why, rather than running in a
// window of SDL's offscreen driver, which nobody sees and which would pass
// for a shown one. The choice is made once per process, so each case runs
// in a child of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/gui/screen.h"

namespace {

#ifndef VELMORA_AUDIO_NO_SDL  // without SDL (the ARM build) the screen is always headless
TEST(ScreenWindowDeathTest, AnUnansweringDisplayGivesNoWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("VELMORA_SCREEN");
        setenv("DISPLAY", ":59999", 1);  // no server answers there
        std::_Exit(PlatScreen_Backend() == PlatScreenBackend::Headless ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "no window: ");
}
#endif

}  // namespace
