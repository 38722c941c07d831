// SDL2 as the window and sound back ends use it (audio_sdl.cpp,
// screen_sdl.cpp): its functions are resolved when a window or the sound
// card is first wanted (platform/os/system_library.h), so runs without either
// start without loading SDL2 and the display and sound libraries it loads.
// Without the library there is neither: as when SDL's video or audio
// cannot start.
#pragma once

#include <SDL.h>

#include "platform/os/system_library.h"

#define PLAT_SDL_FUNCTIONS(X)                                                                                         \
  X(SDL_SetHint) X(SDL_GetError) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_free)                                \
  X(SDL_GetNumAudioDevices) X(SDL_OpenAudioDevice) X(SDL_CloseAudioDevice) X(SDL_PauseAudioDevice)                    \
  X(SDL_LockAudioDevice) X(SDL_UnlockAudioDevice)                                                                     \
  X(SDL_CreateWindow) X(SDL_DestroyWindow) X(SDL_GetWindowSize) X(SDL_CreateRenderer) X(SDL_DestroyRenderer)          \
  X(SDL_GetRendererOutputSize) X(SDL_GetRendererInfo) X(SDL_GL_GetProcAddress) X(SDL_RenderClear)                     \
  X(SDL_RenderCopy) X(SDL_RenderPresent) X(SDL_RenderReadPixels)                                                      \
  X(SDL_SetRenderDrawColor) X(SDL_CreateTexture) X(SDL_DestroyTexture) X(SDL_QueryTexture) X(SDL_LockTexture)         \
  X(SDL_UnlockTexture) X(SDL_UpdateTexture) X(SDL_SetTextureBlendMode) X(SDL_PollEvent) X(SDL_GetMouseState)          \
  X(SDL_CreateSystemCursor) X(SDL_SetCursor) X(SDL_ShowCursor) X(SDL_GetClipboardText) X(SDL_SetClipboardText)        \
  X(SDL_SetWindowTitle) X(SDL_SetWindowFullscreen) X(SDL_SetWindowMinimumSize) X(SDL_WaitEventTimeout)               \
  X(SDL_PushEvent) X(SDL_RegisterEvents)

struct PlatSdlApi {
  PLAT_SDL_FUNCTIONS(PLAT_LIBRARY_SLOT)
};

// SDL2's functions, NULL when the library cannot be loaded. The first call
// also tells SDL what it must know before any of its subsystems starts: to
// install no SIGINT/SIGTERM handlers of its own, which would turn Ctrl-C
// into an event nobody reads; the program decides what those signals do
// (platform/os/interrupt.h).
inline const PlatSdlApi* PlatSdl_Api() {
  static constexpr const char* kNames[] = {PLAT_SDL_FUNCTIONS(PLAT_LIBRARY_NAME)};
  static const PlatSdlApi* api = [] {
    const PlatSdlApi* table = PlatSystemLibrary_Table<PlatSdlApi>(VELMORA_SDL2_LIBRARY, kNames);
    if (table) table->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return table;
  }();
  return api;
}

// The functions once PlatSdl_Api() answered a table.
inline const PlatSdlApi& PlatSdl() { return *PlatSdl_Api(); }
