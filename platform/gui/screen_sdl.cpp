// The device screen's window over SDL2: a window of the screen's size drawn
// with SDL's renderer. Each presented picture is converted row by row into
// a streaming texture (no second copy of the picture); once an overlay
// plane is set, the overlay is drawn from a texture of its own format (YUV
// where it is), scaled onto its destination rectangle, and the screen's
// picture over it, clear where it holds the key colour.
//
// The renderer is a hardware one where the display has one. Where OpenGL
// is only a software rasteriser (a virtual display, a machine without a
// graphics driver), SDL's software renderer draws into the window's
// surface, which X11 shows from shared memory: the same pictures at a
// fraction of the cost of rasterising them through the software OpenGL.
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/charset.h"
#include "platform/os/device_profile.h"
#include "platform/os/environment.h"
#include "platform/os/log.h"
#include "platform/gui/screen.h"
#include "platform/gui/screen_window.h"
#include "platform/gui/sdl_api.h"
#include "platform/gui/window.h"

namespace {

SDL_Window* g_window = nullptr;
bool g_closed = false;
SDL_Renderer* g_renderer = nullptr;
// The screen's picture: ARGB with alpha 0 where a key colour shows the
// overlay, else RGB (no alpha to set, and the window surface's own format:
// the software renderer copies it as it stands).
SDL_Texture* g_screen = nullptr;
SDL_Texture* g_overlay = nullptr;
int g_screenW = 0, g_screenH = 0;
Uint32 g_screenFormat = 0;
bool g_overlayOn = false;
PlatScreenOverlay g_desc{};
std::vector<uint8_t> g_overlayPixels;
bool g_overlayDirty = false;
bool g_fullScreen = false;  // on a desktop: the window covers the display
std::string g_title = "Velmora";

constexpr uint32_t Four(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

Uint32 SdlFormat(uint32_t fourcc) {
  switch (fourcc) {
    case Four('Y', 'V', '1', '2'): return SDL_PIXELFORMAT_YV12;
    case Four('I', 'Y', 'U', 'V'): case Four('I', '4', '2', '0'): return SDL_PIXELFORMAT_IYUV;
    case Four('Y', 'U', 'Y', '2'): return SDL_PIXELFORMAT_YUY2;
    case Four('U', 'Y', 'V', 'Y'): return SDL_PIXELFORMAT_UYVY;
    case Four('Y', 'V', 'Y', 'U'): return SDL_PIXELFORMAT_YVYU;
    case Four('N', 'V', '1', '2'): return SDL_PIXELFORMAT_NV12;
    default: return SDL_PIXELFORMAT_RGB888;
  }
}

void DropTextures() {
  if (g_overlay) PlatSdl().SDL_DestroyTexture(g_overlay);
  if (g_screen) PlatSdl().SDL_DestroyTexture(g_screen);
  g_overlay = g_screen = nullptr;
  g_screenW = g_screenH = 0;
  g_overlayDirty = g_overlayOn;
}

void DropRenderer() {
  DropTextures();
  if (g_renderer) PlatSdl().SDL_DestroyRenderer(g_renderer);
  g_renderer = nullptr;
}

// The window goes; the overlay and the choice of the renderer stay.
void DestroyWindow() {
  DropRenderer();
  if (g_window) PlatSdl().SDL_DestroyWindow(g_window);
  g_window = nullptr;
}

// A desktop's screen is a window the user sizes, maximises and puts on the
// whole display; a handheld's keeps the device's size.
bool Resizable() { return PlatDevice_Current()->Desktop; }

// The smallest screen the skins lay out for, in pixels.
constexpr int kMinimumSide = 240;

bool OpenWindow(int32_t width, int32_t height) {
  Uint32 flags = 0;
  if (Resizable()) flags |= SDL_WINDOW_RESIZABLE | (g_fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  g_window = PlatSdl().SDL_CreateWindow(g_title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                                        height, flags);
  if (!g_window) {
    Plat_Log("window: %s", PlatSdl().SDL_GetError());
    return false;
  }
  if (Resizable()) PlatSdl().SDL_SetWindowMinimumSize(g_window, kMinimumSide, kMinimumSide);
  g_closed = false;
  return true;
}

// The last picture again, from the textures the renderer keeps: what the
// window system lost when the window was covered or minimised.
void Redraw() {
  if (!g_renderer || !g_screen) return;
  const bool overlay = g_overlayOn && g_overlay;
  const bool keyed = g_overlayOn && g_desc.Keyed;
  // The screen's picture covers the whole window; only a keyed one lets
  // what lies under it through.
  if (keyed) {
    (void)PlatSdl().SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    (void)PlatSdl().SDL_RenderClear(g_renderer);
  }
  const SDL_Rect src{g_desc.SrcX, g_desc.SrcY, g_desc.SrcWidth, g_desc.SrcHeight};
  const SDL_Rect dst{g_desc.DstX, g_desc.DstY, g_desc.DstWidth, g_desc.DstHeight};
  if (overlay && keyed) (void)PlatSdl().SDL_RenderCopy(g_renderer, g_overlay, &src, &dst);
  (void)PlatSdl().SDL_RenderCopy(g_renderer, g_screen, nullptr, nullptr);
  if (overlay && !keyed) (void)PlatSdl().SDL_RenderCopy(g_renderer, g_overlay, &src, &dst);
  PlatSdl().SDL_RenderPresent(g_renderer);
}

// Copies the picture into the screen texture, 0x00RRGGBB; keyed, with
// alpha: opaque, or clear where it holds the key colour (key 0x00RRGGBB).
bool FillScreenTexture(const uint8_t* pixels, int32_t pitch, const PlatPixelLayout& layout, int32_t width,
                       int32_t height, bool keyed, uint32_t key) {
  void* texels = nullptr;
  int texPitch = 0;
  if (PlatSdl().SDL_LockTexture(g_screen, nullptr, &texels, &texPitch) != 0) return false;
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(texels) + static_cast<size_t>(y) * texPitch);
    PlatPixel_ToRgbRow(layout, pixels + static_cast<size_t>(y) * pitch, row, width);
    if (keyed) {
      for (int32_t x = 0; x < width; ++x)
        if (row[x] != key) row[x] |= 0xFF000000u;
    }
  }
  PlatSdl().SDL_UnlockTexture(g_screen);
  return true;
}

// Whether the renderer rasterises through a software OpenGL (the GL
// renderers answer the name of the driver behind them).
bool SoftwareGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (PlatSdl().SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0)
    return false;
  constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
  using GetString = const unsigned char* (*)(unsigned);
  const auto getString = reinterpret_cast<GetString>(PlatSdl().SDL_GL_GetProcAddress("glGetString"));
  const char* name = getString ? reinterpret_cast<const char*>(getString(kGlRenderer)) : nullptr;
  if (!name) return false;
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (std::strstr(name, software)) return true;
  return false;
}

// The window's renderer: the default one, unless that rasterises in
// software, then SDL's software renderer over the window's surface (asked
// for at once by later windows of the process).
SDL_Renderer* CreateRenderer() {
  static bool software = false;
  if (!software) {
    SDL_Renderer* renderer = PlatSdl().SDL_CreateRenderer(g_window, -1, 0);
    if (!renderer || !SoftwareGl(renderer)) return renderer;
    PlatSdl().SDL_DestroyRenderer(renderer);
    software = true;
    // The window's surface itself is shared memory, not a texture of a
    // GL renderer.
    (void)PlatSdl().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  return PlatSdl().SDL_CreateRenderer(g_window, -1, SDL_RENDERER_SOFTWARE);
}

// The picture through the renderer: overlay, then the screen over it.
bool ShowRendered(const uint8_t* pixels, int32_t pitch, const PlatPixelLayout& layout, int32_t width, int32_t height) {
  if (!g_renderer) {
    g_renderer = CreateRenderer();
    if (!g_renderer) {
      Plat_Log("renderer: %s", PlatSdl().SDL_GetError());
      return false;
    }
  }
  // The key colour lets the overlay through.
  const bool keyed = g_overlayOn && g_desc.Keyed;
  const Uint32 screenFormat = keyed ? SDL_PIXELFORMAT_ARGB8888 : SDL_PIXELFORMAT_RGB888;
  if (!g_screen || g_screenW != width || g_screenH != height || g_screenFormat != screenFormat) {
    if (g_screen) PlatSdl().SDL_DestroyTexture(g_screen);
    g_screen = PlatSdl().SDL_CreateTexture(g_renderer, screenFormat, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!g_screen) return false;
    g_screenW = width, g_screenH = height, g_screenFormat = screenFormat;
  }
  const uint32_t key = (g_desc.Key & 0xff) << 16 | (g_desc.Key & 0xff00) | (g_desc.Key >> 16 & 0xff);
  if (!FillScreenTexture(pixels, pitch, layout, width, height, keyed, key)) return false;
  (void)PlatSdl().SDL_SetTextureBlendMode(g_screen, keyed ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);

  if (g_overlayOn && g_overlayDirty) {
    const Uint32 format = SdlFormat(g_desc.FourCC);
    int w = 0, h = 0;
    Uint32 current = 0;
    if (g_overlay) (void)PlatSdl().SDL_QueryTexture(g_overlay, &current, nullptr, &w, &h);
    if (!g_overlay || current != format || w != g_desc.Width || h != g_desc.Height) {
      if (g_overlay) PlatSdl().SDL_DestroyTexture(g_overlay);
      g_overlay =
          PlatSdl().SDL_CreateTexture(g_renderer, format, SDL_TEXTUREACCESS_STREAMING, g_desc.Width, g_desc.Height);
    }
    if (g_overlay) (void)PlatSdl().SDL_UpdateTexture(g_overlay, nullptr, g_overlayPixels.data(), g_desc.Pitch);
    g_overlayDirty = false;
  }
  Redraw();
  return true;
}

}  // namespace

bool PlatScreenWindow_Available() {
  static const bool available = [] {
    // Without a desktop session SDL would settle for a window nobody sees,
    // after its display libraries complained on standard error.
    if (!PlatEnv_DesktopSession()) return false;
    if (!PlatSdl_Api()) return false;
    // Nor may SDL settle for its offscreen driver when the session's display
    // does not answer: a window nobody sees would pass for a shown one. Only
    // the desktop's own drivers are asked for ($SDL_VIDEODRIVER, when set,
    // still chooses).
    (void)PlatSdl().SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    if (PlatSdl().SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    Plat_Log("no window: %s", PlatSdl().SDL_GetError());
    return false;
  }();
  return available;
}

void PlatScreenWindow_SetOverlay(const PlatScreenOverlay* overlay) {
  g_overlayOn = overlay != nullptr;
  if (overlay) {
    g_desc = *overlay;
    const size_t bytes = static_cast<size_t>(overlay->Pitch) *
                         (overlay->FourCC == Four('Y', 'U', 'Y', '2') || overlay->FourCC == Four('U', 'Y', 'V', 'Y') ||
                                  overlay->FourCC == Four('Y', 'V', 'Y', 'U') || overlay->FourCC == 0
                              ? overlay->Height
                              : overlay->Height + (overlay->Height + 1) / 2);
    g_overlayPixels.assign(overlay->Pixels, overlay->Pixels + bytes);
    g_desc.Pixels = g_overlayPixels.data();
    g_overlayDirty = true;
  }
}

bool PlatScreenWindow_Show(const uint8_t* pixels, int32_t pitch, const PlatPixelLayout& layout, int32_t width,
                           int32_t height) {
  if (!PlatScreenWindow_Available()) return false;
  // A desktop's window keeps the size the user gave it: the screen follows
  // it (PlatInput_HostResize) and a picture of the old size is stretched
  // over it meanwhile.
  if (g_window && !Resizable()) {
    int w = 0, h = 0;
    PlatSdl().SDL_GetWindowSize(g_window, &w, &h);
    if (w != width || h != height) DestroyWindow();
  }
  if (!g_window && !OpenWindow(width, height)) return false;
  return ShowRendered(pixels, pitch, layout, width, height);
}

namespace {

// The device's virtual key of a host key: letters by the layout's letter,
// the rest by position.
uint32_t VirtualKey(const SDL_Keysym& key) {
  if (key.sym >= 'a' && key.sym <= 'z') return static_cast<uint32_t>(key.sym - 'a' + 'A');
  const SDL_Scancode s = key.scancode;
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return '1' + (s - SDL_SCANCODE_1);
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12) return 0x70 + (s - SDL_SCANCODE_F1);
  if (s >= SDL_SCANCODE_F13 && s <= SDL_SCANCODE_F16) return 0x7C + (s - SDL_SCANCODE_F13);
  if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9) return 0x61 + (s - SDL_SCANCODE_KP_1);
  switch (s) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_KP_0: return 0x60;
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return PLATVK_RETURN;
    case SDL_SCANCODE_ESCAPE: return PLATVK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return PLATVK_BACK;
    case SDL_SCANCODE_TAB: return PLATVK_TAB;
    case SDL_SCANCODE_SPACE: return PLATVK_SPACE;
    case SDL_SCANCODE_LEFT: return PLATVK_LEFT;
    case SDL_SCANCODE_UP: return PLATVK_UP;
    case SDL_SCANCODE_RIGHT: return PLATVK_RIGHT;
    case SDL_SCANCODE_DOWN: return PLATVK_DOWN;
    case SDL_SCANCODE_PAGEUP: return 0x21;
    case SDL_SCANCODE_PAGEDOWN: return 0x22;
    case SDL_SCANCODE_END: return 0x23;
    case SDL_SCANCODE_HOME: return 0x24;
    case SDL_SCANCODE_INSERT: return 0x2D;
    case SDL_SCANCODE_DELETE: return PLATVK_DELETE;
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: return PLATVK_SHIFT;
    case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: return PLATVK_CONTROL;
    case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: return PLATVK_MENU;
    case SDL_SCANCODE_LGUI: return PLATVK_LWIN;
    case SDL_SCANCODE_RGUI: return PLATVK_RWIN;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x6A;
    case SDL_SCANCODE_KP_PLUS: return 0x6B;
    case SDL_SCANCODE_KP_MINUS: return 0x6D;
    case SDL_SCANCODE_KP_PERIOD: return 0x6E;
    case SDL_SCANCODE_KP_DIVIDE: return 0x6F;
    case SDL_SCANCODE_SEMICOLON: return 0xBA;
    case SDL_SCANCODE_EQUALS: return 0xBB;
    case SDL_SCANCODE_COMMA: return 0xBC;
    case SDL_SCANCODE_MINUS: return 0xBD;
    case SDL_SCANCODE_PERIOD: return 0xBE;
    case SDL_SCANCODE_SLASH: return 0xBF;
    case SDL_SCANCODE_GRAVE: return 0xC0;
    case SDL_SCANCODE_LEFTBRACKET: return 0xDB;
    case SDL_SCANCODE_BACKSLASH: return 0xDC;
    case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;
    case SDL_SCANCODE_APOSTROPHE: return 0xDE;
    case SDL_SCANCODE_AUDIONEXT: return PLATVK_MEDIA_NEXT;
    case SDL_SCANCODE_AUDIOPREV: return PLATVK_MEDIA_PREV;
    case SDL_SCANCODE_AUDIOSTOP: return PLATVK_MEDIA_STOP;
    case SDL_SCANCODE_AUDIOPLAY: return PLATVK_MEDIA_PLAY;
    case SDL_SCANCODE_AUDIOMUTE: return 0xAD;
    case SDL_SCANCODE_VOLUMEDOWN: return 0xAE;
    case SDL_SCANCODE_VOLUMEUP: return 0xAF;
    default: return 0;
  }
}

// A key press waits for the text it types (SDL sends it as an event of its
// own right after), so that both go in as one key.
struct PendingKey {
  bool Waiting = false;
  uint32_t Key = 0;
  void Flush() {
    if (Waiting) PlatInput_Key(Key, true, nullptr);
    Waiting = false;
  }
};

void ToUtf16(const char* text, char16_t* out, size_t count) {
  if (PlatCharset_ToWide(PLAT_CODE_PAGE_UTF8, text, std::strlen(text), out, count, nullptr) != ERR_NONE) out[0] = 0;
}

PlatButton ButtonOf(uint8_t b) {
  return b == SDL_BUTTON_RIGHT ? PlatButton::Right : b == SDL_BUTTON_MIDDLE ? PlatButton::Middle : PlatButton::Left;
}

void Closed() {
  if (!g_closed) PlatInput_HostClose();
  g_closed = true;
}

}  // namespace

bool PlatScreenWindow_Poll() {
  if (!g_window) return !g_closed;
  SDL_Event event;
  PendingKey pending;
  while (PlatSdl().SDL_PollEvent(&event)) {
    if (event.type == SDL_TEXTINPUT) {
      char16_t text[16];
      ToUtf16(event.text.text, text, 16);
      if (pending.Waiting) {
        PlatInput_Key(pending.Key, true, text);
        pending.Waiting = false;
      } else if (text[0]) {
        PlatInput_Text(text);
      }
      continue;
    }
    pending.Flush();
    switch (event.type) {
      case SDL_QUIT: Closed(); break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const uint32_t key = VirtualKey(event.key.keysym);
        if (!key) break;
        if (event.type == SDL_KEYUP) {
          PlatInput_Key(key, false);
        } else {
          pending.Waiting = true;
          pending.Key = key;
        }
        break;
      }
      case SDL_MOUSEMOTION: PlatInput_PointerMove(event.motion.x, event.motion.y); break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        PlatInput_Button(ButtonOf(event.button.button), event.type == SDL_MOUSEBUTTONDOWN, event.button.x,
                         event.button.y);
        break;
      case SDL_MOUSEWHEEL: {
        int x = 0, y = 0;
        PlatSdl().SDL_GetMouseState(&x, &y);
        const int notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        if (notches) PlatInput_Wheel(x, y, notches);
        break;
      }
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE: Closed(); break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: PlatInput_HostFocus(true); break;
          case SDL_WINDOWEVENT_FOCUS_LOST: PlatInput_HostFocus(false); break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (Resizable()) PlatInput_HostResize(event.window.data1, event.window.data2);
            Redraw();
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_MAXIMIZED: Redraw(); break;
          default: break;
        }
        break;
      default: break;
    }
  }
  pending.Flush();
  return !g_closed;
}

void PlatScreenWindow_SetCursor(int32_t cursor) {
  static SDL_Cursor* cursors[5] = {};
  if (!PlatScreenWindow_Available()) return;
  if (!cursor) {
    (void)PlatSdl().SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  int index = 0;
  SDL_SystemCursor system = SDL_SYSTEM_CURSOR_ARROW;
  switch (cursor) {
    case PLATCURSOR_WAIT: index = 1, system = SDL_SYSTEM_CURSOR_WAIT; break;
    case PLATCURSOR_SIZENWSE: index = 2, system = SDL_SYSTEM_CURSOR_SIZENWSE; break;
    case PLATCURSOR_SIZENESW: index = 3, system = SDL_SYSTEM_CURSOR_SIZENESW; break;
    case PLATCURSOR_HAND: index = 4, system = SDL_SYSTEM_CURSOR_HAND; break;
    default: break;
  }
  if (!cursors[index]) cursors[index] = PlatSdl().SDL_CreateSystemCursor(system);
  if (cursors[index]) PlatSdl().SDL_SetCursor(cursors[index]);
  (void)PlatSdl().SDL_ShowCursor(SDL_ENABLE);
}

bool PlatScreenWindow_Read(uint32_t* out, size_t count, int32_t width, int32_t height) {
  if (!g_window || !g_renderer || count < static_cast<size_t>(width) * height) return false;
  int w = 0, h = 0;
  if (PlatSdl().SDL_GetRendererOutputSize(g_renderer, &w, &h) != 0 || w != width || h != height) return false;
  return PlatSdl().SDL_RenderReadPixels(g_renderer, nullptr, SDL_PIXELFORMAT_RGB888, out, width * 4) == 0;
}

// The event that wakes a wait (SDL's user events: no event of SDL's own).
Uint32 WakeEvent() {
  static const Uint32 type = PlatSdl().SDL_RegisterEvents(1);
  return type;
}

bool PlatScreenWindow_CanWait() { return g_window != nullptr && WakeEvent() != static_cast<Uint32>(-1); }

void PlatScreenWindow_Wait(int32_t timeoutMs) {
  if (g_window) (void)PlatSdl().SDL_WaitEventTimeout(nullptr, timeoutMs);
}

void PlatScreenWindow_Wake() {
  if (!PlatScreenWindow_Available()) return;
  SDL_Event event{};
  event.type = WakeEvent();
  if (event.type != static_cast<Uint32>(-1)) (void)PlatSdl().SDL_PushEvent(&event);
}

void PlatScreenWindow_SetFullScreen(bool on) {
  if (g_fullScreen == (on && Resizable())) return;
  g_fullScreen = on && Resizable();
  if (g_window && Resizable())
    (void)PlatSdl().SDL_SetWindowFullscreen(g_window, g_fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void PlatScreenWindow_SetTitle(const char* title) {
  g_title = title && *title ? title : "Velmora";
  if (g_window) PlatSdl().SDL_SetWindowTitle(g_window, g_title.c_str());
}

void PlatScreenWindow_Close() {
  DestroyWindow();
  g_overlayOn = false;
  g_overlayPixels.clear();
}

bool PlatScreenWindow_SetClipboard(const char* text) {
  return PlatScreenWindow_Available() && PlatSdl().SDL_SetClipboardText(text ? text : "") == 0;
}

bool PlatScreenWindow_GetClipboard(std::string* out) {
  if (!PlatScreenWindow_Available()) return false;
  char* text = PlatSdl().SDL_GetClipboardText();  // an empty text when there is none; NULL without memory
  if (!text) return false;
  *out = text;
  PlatSdl().SDL_free(text);
  return true;
}
