/*
 * Drives a display library loaded at run time so that frames can be written directly into display
 * memory. Create binds the library's entries and listens for the application window; a new window
 * opens the display, stores its properties and runs Gapi_Init, which turns them into the surface's
 * size, pitch, direction and start offset. Each Lock then obtains the memory pointer and applies
 * that offset, and Unlock ends the drawing. Open guards this order: Lock and Gapi_Init fail until
 * a display has been opened with a usable size.
 */
#include "video_out/gapi/gapi_output.h"

#include <cstdlib>
#include <utility>

#include "engine/graph/pixel_format.h"
#include "engine/output/screen_format.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/context.h"
#include "framework/object/error.h"
#include "framework/object/value_text.h"
#include "platform/os/device_profile.h"

namespace {

constexpr uint32_t kFullScreenHideStart = 0x10;  // SHFullScreen states
constexpr uint32_t kFullScreenShowTaskbar = 0x1;
constexpr int32_t kRotationQueryFrom = 421;      // systems that answer the rotation anew after an open
constexpr int32_t kPitchFixFrom = 421;

// The cast relies on Base being the first member of a standard-layout struct, which the header
// asserts.
GapiOutput* AsGapi(Overlay* o) { return reinterpret_cast<GapiOutput*>(o); }
Context* ContextOf(GapiOutput* g) { return Context_Of(&g->Base); }

// Versions are compared as major * 100 + minor, so 4.21 becomes 421. The device's own facts go
// first, and the platform profile serves when there are none.
int32_t SystemVersion(GapiOutput* g) {
  if (const DeviceFacts* f = Device_Of(&g->Base)) return f->Ver;
  const PlatDeviceProfile* p = PlatDevice_Current();
  return p->VersionMajor * 100 + p->VersionMinor;
}

// Binds one entry of the library into its slot.
template <typename F>
void Bind(void** module, F* slot, const char* name, bool optional) {
  // Starts as null, so a lookup that leaves it untouched clears the slot instead of keeping a
  // pointer into an unloaded library.
  void* fn = nullptr;
  (void)Platform_GetProc(module, &fn, name, optional);
  *slot = reinterpret_cast<F>(fn);
}

// Loads gx.dll (the Windows folder's copy once LoadRetried is set) and
// binds its entries; a copy lacking a required entry is unloaded, and the
// Windows folder's copy is tried once.
bool LoadLibrary(GapiOutput* g) {
  char16_t name[MAXPATH] = u"gx.dll";
  // When the Windows folder's path cannot be had, the empty name makes the load below be skipped.
  if (g->LoadRetried && Platform_GetWindowsPath(ContextOf(g), name, MAXPATH, u"gx.dll") != ERR_NONE) name[0] = 0;
  // A second pass comes here with the first copy possibly still loaded, so that one is released
  // before its handle is overwritten.
  Platform_FreeLibrary(&g->GxModule);
  g->GxModule = name[0] ? Platform_LoadLibrary(name) : nullptr;
  Bind(&g->GxModule, &g->OpenDisplay, GX_ENTRY_OPEN, false);
  Bind(&g->GxModule, &g->CloseDisplay, GX_ENTRY_CLOSE, false);
  Bind(&g->GxModule, &g->BeginDraw, GX_ENTRY_BEGIN, false);
  Bind(&g->GxModule, &g->EndDraw, GX_ENTRY_END, false);
  Bind(&g->GxModule, &g->GetDisplayProperties, GX_ENTRY_PROPERTIES, false);
  Bind(&g->GxModule, &g->SetViewport, GX_ENTRY_VIEWPORT, true);
  Bind(&g->GxModule, &g->IsDisplayDram, GX_ENTRY_DRAM, true);
  // Tested after the binding, because a missing required entry also clears the module. LoadRetried
  // is set before the call, which limits the recursion to one further pass.
  if (!g->GxModule && !g->LoadRetried) {
    g->LoadRetried = 1;
    return LoadLibrary(g);
  }
  return g->GxModule != nullptr;
}

// Opens the display for a new application window, or closes it when the
// window goes.
ErrorCode OnWindowChanged(GapiOutput* g) {
  const Platform* p = Platform_Of(&g->Base);
  Node* window = p ? p->AppWindow : nullptr;
  if (window == g->Window) return ERR_NONE;
  // Stored before the display is opened, so a failed open is not tried again for the same window,
  // only after the window changes.
  g->Window = window;
  if (window && !g->Open) {
    // The module is tested first, since without it the entry pointer may be null.
    bool opened = g->GxModule && g->OpenDisplay(window, GX_FULLSCREEN);
    if (!opened) {
      if (g->LoadRetried) return ERR_NOT_SUPPORTED;
      g->LoadRetried = 1;
      // The first copy may load and still refuse to open the display, so the Windows folder's copy
      // gets a chance here too, unless LoadLibrary has already used it.
      opened = LoadLibrary(g) && g->OpenDisplay(window, GX_FULLSCREEN);
      if (!opened) return ERR_NOT_SUPPORTED;
    }
    if (g->FullScreen) {
      // The start icon and the task bar stay visible.
      (void)g->FullScreen(window, kFullScreenHideStart);
      (void)g->FullScreen(window, kFullScreenShowTaskbar);
    }
    const GxDisplayProperties props = g->GetDisplayProperties();
    g->Width = static_cast<int32_t>(props.Width);
    g->Height = static_cast<int32_t>(props.Height);
    g->PitchX = props.PitchX;
    g->PitchY = props.PitchY;
    g->Bpp = static_cast<int32_t>(props.Bpp);
    g->Format = static_cast<int32_t>(props.Format);
    // Open is still 0 here, so the display is closed at once and later Lock calls are refused.
    if (g->Width == 0 || g->Height == 0) {
      (void)g->CloseDisplay();
      return ERR_DEVICE;
    }
    g->Open = 1;
    g->FixedPointer = nullptr;
    // IsDisplayDram is an optional entry; without it the memory counts as not being system memory.
    g->Dram = g->IsDisplayDram && g->IsDisplayDram() != 0 ? 1 : 0;
    const DeviceFacts* facts = Device_Of(&g->Base);
    if (g->Dram && !(g->Format & GX_FORMAT_LANDSCAPE) && facts && facts->Model == GAPI_FIXED_POINTER_MODEL) {
      if (g->SetViewport) (void)g->SetViewport(0, 0, 0, 0);
      // A null result leaves FixedPointer unset, and Lock then begins the drawing anew for each
      // frame.
      g->FixedPointer = static_cast<uint8_t*>(g->BeginDraw());  // drawing stays begun
    }
    if (SystemVersion(g) >= kRotationQueryFrom)
      if (DeviceFacts* f = Device_Of(&g->Base)) f->Rotation = DEVICE_ROTATION_UNKNOWN;
    (void)Gapi_Init(&g->Base);
    return ERR_NONE;
  }
  // With a fixed pointer the display stays open, as Lock goes on using that memory. A change from
  // one window straight to another does not reopen the display either.
  if (!window && g->Open && !g->FixedPointer) {
    (void)g->CloseDisplay();
    g->Open = 0;
  }
  return ERR_NONE;
}

int OnWindow(void* data) {
  (void)OnWindowChanged(static_cast<GapiOutput*>(data));
  return 0;
}

// A successful Lock must be followed by Unlock, because BeginDraw stays in effect in between
// unless the pointer is fixed. Only planes[0] is filled, as the surface is a single packed plane.
ErrorCode Lock(Overlay* o, Planes planes, int whole) {
  GapiOutput* g = AsGapi(o);
  if (!g->Open) return ERR_INVALID_PARAM;
  uint8_t* begin = g->FixedPointer;
  if (!begin) {
    if (g->Dram && g->SetViewport) {
      const Rect& r = whole ? o->OutRect : o->Viewport;
      int32_t top = r.y, height = r.Height;
      // The viewport is handed over in display lines, half as many as the rectangle's for a
      // half-size surface: top 40 and height 240 become 20 and 120.
      if (o->Surface.Video.Pixel.Flags & PF_HALF_SIZE) top /= 2, height /= 2;
      (void)g->SetViewport(static_cast<uint32_t>(top), static_cast<uint32_t>(height), 0, 0);
    }
    begin = static_cast<uint8_t*>(g->BeginDraw());
    if (!begin) return ERR_NOT_SUPPORTED;
  }
  // StartOffset comes from the last Gapi_Init and can be negative.
  g->Pointer = begin + g->StartOffset;
  planes[0] = g->Pointer;
  return ERR_NONE;
}

void Unlock(Overlay* o) {
  GapiOutput* g = AsGapi(o);
  // Ending the drawing would give up a pointer that is meant to stay valid across frames, so a
  // fixed one is left alone.
  if (!g->FixedPointer && g->EndDraw) (void)g->EndDraw();
}

void Reset(Overlay* o) { (void)Gapi_Init(o); }

// Fails only when no usable library is found. A display that does not open is no failure here,
// since a later window change can still open it.
ErrorCode Create(GapiOutput* g) {
  if (!LoadLibrary(g)) return ERR_NOT_SUPPORTED;
  g->AygshellModule = Platform_LoadLibrary(u"aygshell.dll");
  Bind(&g->AygshellModule, &g->FullScreen, "SHFullScreen", true);
  Overlay* o = &g->Base;
  o->M.Init = Gapi_Init;
  o->M.Reset = Reset;
  o->M.Lock = Lock;
  o->M.Unlock = Unlock;
  Node* context = &ContextOf(g)->Base.Base;
  Node_AddListener(context, PLATFORM_APP_WINDOW, OnWindow, g);
  // A window made before the class was registered counts as a change.
  (void)OnWindowChanged(g);
  return ERR_NONE;
}

void Delete(GapiOutput* g) {
  // The listener goes first, so no window change can call into a library that has been unloaded.
  Node_RemoveListener(&ContextOf(g)->Base.Base, PLATFORM_APP_WINDOW, OnWindow, g);
  Platform_FreeLibrary(&g->GxModule);
  Platform_FreeLibrary(&g->AygshellModule);
}

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// The pixel format the display's format flags declare.
void SetPixels(GapiOutput* g, VideoFormat* s) {
  // The first matching flag decides, so a palette display ignores the RGB flags. With none of them
  // set, the pixel format stays as cleared by Gapi_Init.
  Context* context = ContextOf(g);
  const uint32_t f = static_cast<uint32_t>(g->Format);
  const int bits = g->Bpp;
  PixelFormat& px = s->Pixel;
  if (f & GX_FORMAT_PALETTE) {
    VideoFormat screen{};
    Platform_GetScreenFormat(context, &screen);
    px = PixelFormat{};
    px.Flags = PF_PALETTE;
    px.BitCount = bits;
    // The palette is borrowed from the screen's format, as the display properties carry none.
    s->Palette = screen.Palette;
  } else if (f & GX_FORMAT_444) {
    PixFmt_SetRgb(&px, bits, 4, 4, 4, 0, 0, 0);
  } else if (f & GX_FORMAT_565) {
    const DeviceFacts* facts = Device_Of(&g->Base);
    if (facts && (facts->UiCaps & DEVICE_CAP_RGB444))
      PixFmt_SetRgb(&px, bits, 4, 4, 4, 1, 2, 1);  // the top bits of each 5:6:5 field
    else
      PixFmt_SetRgb(&px, bits, 5, 6, 5, 0, 0, 0);
  } else if (f & GX_FORMAT_555) {
    PixFmt_SetRgb(&px, bits, 5, 5, 5, 0, 0, 0);
  } else if (f & GX_FORMAT_888) {
    PixFmt_SetRgb(&px, bits, 8, 8, 8, 0, 0, 0);
  }
  if (f & GX_FORMAT_INVERTED) px.Flags |= PF_INVERTED;
}

}  // namespace

ErrorCode Gapi_Init(Overlay* o) {
  GapiOutput* g = AsGapi(o);
  Context* context = ContextOf(g);
  if (!g->Open) {
    Error_Report(o, &o->Base, GAPI_OUTPUT_CLASS, 0x200);
    return ERR_NOT_SUPPORTED;
  }
  int32_t w = g->Width, h = g->Height;
  const int32_t bpp = g->Bpp;
  DeviceScreen screen{};
  Platform_GetScreen(context, &screen);
  if (w == screen.Width && h < screen.Height) {
    // A display that leaves out the bottom of the screen while the work
    // area is that part alone: the whole screen is the display's.
    const int32_t top = PlatDevice_Current()->WorkAreaTop, bottom = screen.Height;
    if (top == 0 && bottom == h) h = screen.Height;
  }
  VideoFormat& s = o->Surface.Video;
  s = VideoFormat{};
  o->Surface.Type = PACKET_VIDEO;
  s.Aspect = ASPECT_ONE;
  SetPixels(g, &s);

  // Steps in bits; a missing one is derived from the other.
  int32_t xs = g->PitchX * 8, ys = g->PitchY * 8;
  if (xs == 0)
    xs = ys < 0 ? -bpp : bpp;
  else if (ys == 0)
    ys = xs < 0 ? bpp : -bpp;
  const bool rotated = Abs(ys) < Abs(xs);  // the buffer's rows run down the screen
  if (rotated) {
    // The longer step must hold a whole line of the other dimension. At 16 bits, a step of 3840
    // holds 240 pixels but not 320, so 240 x 320 was given for the other orientation and becomes
    // 320 x 240.
    if (bpp * w <= Abs(xs) && Abs(xs) < bpp * h) std::swap(w, h);
    ys = ys < 0 ? -bpp : bpp;
  } else {
    if (bpp * h <= Abs(ys) && Abs(ys) < bpp * w) std::swap(w, h);
    xs = xs < 0 ? -bpp : bpp;
  }
  // A negative step means the memory runs backwards along that axis, so the start moves back to
  // the lowest address. With w = 240 and xs = -5120 bits that is 239 * -640 = -152960 bytes; the
  // mirror flags below make up for it.
  g->StartOffset = (xs < 0 ? (w - 1) * xs / 8 : 0) + (ys < 0 ? (h - 1) * ys / 8 : 0);
  s.Width = w;
  s.Height = h;
  if (rotated) {
    s.Pitch = Abs(xs) / 8;
    s.Direction = DIR_SWAPXY | (xs < 0 ? DIR_MIRRORY : 0) | (ys < 0 ? DIR_MIRRORX : 0);
    // The surface is described in memory order, with its width along a memory row. w and h keep
    // the screen's orientation for the tests further down.
    std::swap(s.Width, s.Height);
  } else {
    s.Pitch = Abs(ys) / 8;
    s.Direction = (xs < 0 ? DIR_MIRRORX : 0) | (ys < 0 ? DIR_MIRRORY : 0);
  }

  const DeviceFacts* facts = Device_Of(o);
  const uint32_t deviceFlags = facts ? facts->UiCaps : 0;
  if (g->Dram) {
    o->RefusedFx = BLITFX_SLOW_VIDEO;
  } else {
    o->ForcedFx = BLITFX_FLIP_SOURCE;
    // The two stripe cases exclude each other: one bit applies to landscape, the other to
    // portrait, and a square display gets neither.
    if (h < w && (deviceFlags & 0x4)) o->ForcedFx = BLITFX_FLIP_SOURCE | BLITFX_STRIPES;
    if (h > w && (deviceFlags & 0x2)) o->ForcedFx |= BLITFX_STRIPES;
  }
  // A 640-byte step for this size is replaced by 480, the length of 240 pixels of two bytes each.
  if (SystemVersion(g) >= kPitchFixFrom && s.Width == 240 && s.Height == 320 && s.Pitch == 640) s.Pitch = 480;
  // Tests w and h rather than the surface's size, which is already swapped for a rotated buffer.
  if (w == 240 && h == 320) Platform_AdjustForScreen(context, &s, false);
  return ERR_NONE;
}

// The params read the stored display properties directly, so they show what the library reported,
// not the sizes and steps that Gapi_Init swaps or corrects in its own variables.
const MetaEntry g_GapiOutputClass[] = {
    MetaClass(GAPI_OUTPUT_CLASS),
    MetaText(CTEXT_NAME, u"GAPI"),
    MetaFlags(CFLAG_SINGLETON),
    MetaPriority(GAPI_OUTPUT_PRIORITY),
    MetaSize<GapiOutput>(),
    MetaCreate<Create>(),
    MetaDelete<Delete>(),
    MetaName(GAPI_WIDTH, u"Width"),
    MetaType(GAPI_WIDTH, TYPE_INT | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(GAPI_WIDTH, TYPE_INT, GapiOutput, Width),
    MetaOptions(GAPI_WIDTH, POPT_NO_SET),
    MetaName(GAPI_HEIGHT, u"Height"),
    MetaType(GAPI_HEIGHT, TYPE_INT | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(GAPI_HEIGHT, TYPE_INT, GapiOutput, Height),
    MetaOptions(GAPI_HEIGHT, POPT_NO_SET),
    MetaName(GAPI_PITCH_X, u"PitchX"),
    MetaType(GAPI_PITCH_X, TYPE_INT | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(GAPI_PITCH_X, TYPE_INT, GapiOutput, PitchX),
    MetaOptions(GAPI_PITCH_X, POPT_NO_SET),
    MetaName(GAPI_PITCH_Y, u"PitchY"),
    MetaType(GAPI_PITCH_Y, TYPE_INT | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(GAPI_PITCH_Y, TYPE_INT, GapiOutput, PitchY),
    MetaOptions(GAPI_PITCH_Y, POPT_NO_SET),
    MetaName(GAPI_BPP, u"BPP"),
    MetaType(GAPI_BPP, TYPE_INT | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(GAPI_BPP, TYPE_INT, GapiOutput, Bpp),
    MetaOptions(GAPI_BPP, POPT_NO_SET),
    MetaName(GAPI_FORMAT, u"Format"),
    MetaType(GAPI_FORMAT, Type_WithFormat(TYPE_INT | TFLAG_READONLY | TFLAG_SETTING, DISPLAY_HEX)),
    META_STORE(GAPI_FORMAT, TYPE_INT, GapiOutput, Format),
    MetaOptions(GAPI_FORMAT, POPT_NO_SET),
    MetaName(GAPI_POINTER, u"Pointer"),
    MetaType(GAPI_POINTER, TYPE_POINTER | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(GAPI_POINTER, TYPE_POINTER, GapiOutput, Pointer),
    MetaOptions(GAPI_POINTER, POPT_NO_SET),
    MetaName(GAPI_DRAM, u"DRAM"),
    MetaType(GAPI_DRAM, TYPE_BOOL | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(GAPI_DRAM, TYPE_BOOL, GapiOutput, Dram),
    MetaOptions(GAPI_DRAM, POPT_NO_SET),
    MetaEnd(OVERLAY_CLASS),
};
