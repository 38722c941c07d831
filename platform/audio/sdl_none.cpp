// Builds without SDL2 (the ARM cross build): the wave-out layer has only
// its test device.
#include "platform/audio/backend.h"

namespace plataudio {
Backend* Sdl() { return nullptr; }
}  // namespace plataudio
