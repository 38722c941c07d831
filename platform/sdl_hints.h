// What SDL is told before any of its subsystems starts (audio_sdl.cpp,
// screen_sdl.cpp): it installs no SIGINT/SIGTERM handlers of its own, which
// would turn Ctrl-C into an event nobody reads; the program decides what
// those signals do (platform/interrupt.h).
#pragma once

#include <SDL.h>

inline void PlatSdl_SetHints() { SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); }
