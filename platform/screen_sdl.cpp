// The device screen's window over SDL2: a window of the screen's size whose
// window surface receives each presented picture.
#include <SDL.h>

#include <cstring>

#include "platform/log.h"
#include "platform/screen_window.h"

namespace {

// Null while no window is open. The surface used by Show and Read belongs to it.
SDL_Window* g_window = nullptr;
// Set by Poll and cleared only when Show creates a window; Close leaves it as it is.
bool g_closed = false;

}  // namespace

bool PlatScreenWindow_Available() {
  // The initializer runs once, so a failed start of SDL's video is remembered and not tried again.
  static const bool available = [] {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    Plat_Log("no window: %s", SDL_GetError());
    return false;
  }();
  return available;
}

bool PlatScreenWindow_Show(const uint32_t* pixels, int32_t width, int32_t height) {
  if (!PlatScreenWindow_Available()) return false;
  if (g_window) {
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    // A window of another size is not resized but replaced by a new one below.
    if (w != width || h != height) PlatScreenWindow_Close();
  }
  if (!g_window) {
    g_window = SDL_CreateWindow("Velmora", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, 0);
    if (!g_window) {
      Plat_Log("window: %s", SDL_GetError());
      return false;
    }
    g_closed = false;
  }
  // Fetched on each call rather than kept, as SDL owns the surface and it does not outlive the
  // window.
  SDL_Surface* surface = SDL_GetWindowSurface(g_window);
  if (!surface) return false;
  // The window surface has its own format: convert from 0x00RRGGBB rows.
  if (SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGB888, pixels, width * 4, surface->format->format,
                        surface->pixels, surface->pitch) != 0)
    return false;
  return SDL_UpdateWindowSurface(g_window) == 0;
}

bool PlatScreenWindow_Poll() {
  if (!g_window) return !g_closed;
  SDL_Event event;
  // Empties the whole queue; events other than the two closing ones are dropped.
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT ||
        (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
      g_closed = true;
  }
  return !g_closed;
}

bool PlatScreenWindow_Read(uint32_t* out, size_t count, int32_t width, int32_t height) {
  // count is in pixels: 320 x 240 needs 76800.
  if (!g_window || count < static_cast<size_t>(width) * height) return false;
  SDL_Surface* surface = SDL_GetWindowSurface(g_window);
  // The conversion copies width x height pixels without checking the surface's bounds, so the
  // sizes must match.
  if (!surface || surface->w != width || surface->h != height) return false;
  return SDL_ConvertPixels(width, height, surface->format->format, surface->pixels, surface->pitch,
                           SDL_PIXELFORMAT_RGB888, out, width * 4) == 0;
}

void PlatScreenWindow_Close() {
  if (g_window) SDL_DestroyWindow(g_window);
  g_window = nullptr;
}
