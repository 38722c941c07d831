/*
 * Wraps std::getenv: a NULL name yields NULL, and an empty variable does not count as naming a
 * desktop session.
 */
#include "platform/os/environment.h"

#include <cstdlib>
#include <initializer_list>

const char* PlatEnv_Get(const char* name) { return name ? std::getenv(name) : nullptr; }

bool PlatEnv_DesktopSession() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}
