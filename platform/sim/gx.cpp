/*
 * Models a display as one flat byte buffer with the pixel at (0, 0) somewhere inside it, so that
 * rows and columns may run backwards in memory. SimGx_Configure works out the steps and the buffer
 * from the declared properties, Begin hands out the origin, and End copies the pixels to the
 * device screen through Show. SimGx_Register offers these entries to the module registry as a
 * table of names and functions. All of them share one Display guarded by g_lock, which is released
 * before the registry is called.
 */
#include "platform/sim/gx.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/modules.h"
#include "platform/gui/screen.h"

namespace {

struct Display {
  SimGxConfig Config{};
  std::vector<uint8_t> Memory;
  // Before is also the offset of the origin in Memory; together the two make up its whole size.
  int64_t Before = 0, After = 0;  // bytes of Memory before and after the origin
  int32_t StepX = 0, StepY = 0;   // effective byte steps
  SimGxState State{};
  // Kept so that SimGx_Reset can unregister each of them.
  std::vector<std::u16string> Names;
};

// Not recursive: code that holds it, such as OriginLocked and Show on behalf of their callers,
// must not call an entry or a SimGx_ function.
std::mutex g_lock;
Display& Get() {
  static Display* d = new Display;  // never destroyed: entries may run late
  return *d;
}

uint8_t* OriginLocked(Display& d) {
  return d.Memory.empty() ? nullptr : d.Memory.data() + d.Before;
}

// The layout of the display's pixels as the format flags declare them.
PlatPixelLayout LayoutOf(const GxDisplayProperties& p) {
  PlatPixelLayout l{};
  l.Bits = static_cast<int32_t>(p.Bpp);
  // The properties only say that a palette is used, so its colours come from the device screen.
  // The flags are tested in this order and the first match wins; with none of them set the pixel
  // is read as 8-8-8.
  if (p.Format & GX_FORMAT_PALETTE) {
    PlatScreenFormat s;
    PlatScreen_GetFormat(&s);
    l.Palette = s.Layout.Palette;
  } else if (p.Format & GX_FORMAT_444) {
    l.RMask = 0xF00, l.GMask = 0xF0, l.BMask = 0xF;
  } else if (p.Format & GX_FORMAT_565) {
    l.RMask = 0xF800, l.GMask = 0x7E0, l.BMask = 0x1F;
  } else if (p.Format & GX_FORMAT_555) {
    l.RMask = 0x7C00, l.GMask = 0x3E0, l.BMask = 0x1F;
  } else {
    l.RMask = 0xFF0000, l.GMask = 0xFF00, l.BMask = 0xFF;
  }
  return l;
}

// Copies the display's memory, pixel by pixel in the declared order, onto
// the device screen.
void Show(Display& d) {
  const uint8_t* origin = OriginLocked(d);
  if (!origin) return;
  const GxDisplayProperties& p = d.Config.Properties;
  const PlatPixelLayout from = LayoutOf(p);
  PlatScreenFormat s;
  PlatScreen_GetFormat(&s);
  // The smaller of both sizes is copied, so neither the display's memory nor the screen is overrun
  // when they differ.
  const int32_t w = std::min(static_cast<int32_t>(p.Width), s.Width);
  const int32_t h = std::min(static_cast<int32_t>(p.Height), s.Height);
  const int32_t bytes = std::max(1, s.Layout.Bits / 8);
  const bool inverted = (p.Format & GX_FORMAT_INVERTED) != 0;
  uint8_t* screen = PlatScreen_Lock();
  if (screen) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* px = origin + static_cast<ptrdiff_t>(x) * d.StepX + static_cast<ptrdiff_t>(y) * d.StepY;
        uint32_t c = PlatPixel_Read(from, px);
        // Inverting works on the 24-bit colour, after the pixel is decoded: 0xFF0000 becomes
        // 0x00FFFF.
        if (inverted) c = ~c & 0xFFFFFF;
        PlatPixel_Write(s.Layout, screen + static_cast<ptrdiff_t>(y) * s.Pitch + static_cast<ptrdiff_t>(x) * bytes, c);
      }
  }
  PlatScreen_Unlock();
}

int Open(void* window, uint32_t) {
  std::lock_guard<std::mutex> guard(g_lock);
  Display& d = Get();
  if (d.Config.OpenFails) return 0;
  d.State.Open = true;
  d.State.Window = window;
  ++d.State.Opens;
  return 1;
}

// Opens do not nest: one close ends the display however often it was opened, and a second one
// answers 0.
int Close() {
  std::lock_guard<std::mutex> guard(g_lock);
  Display& d = Get();
  const bool was = d.State.Open;
  d.State.Open = false;
  return was ? 1 : 0;
}

void* Begin() {
  std::lock_guard<std::mutex> guard(g_lock);
  Display& d = Get();
  if (!d.State.Open || d.Config.BeginDrawFails) return nullptr;
  uint8_t* origin = OriginLocked(d);
  // Counted only when a pointer is really handed out, so a failed begin-draw needs no end-draw.
  if (origin) ++d.State.Drawing;
  return origin;
}

int End() {
  std::lock_guard<std::mutex> guard(g_lock);
  Display& d = Get();
  // Only the count of begun draws matters here, not whether the display is open, so a draw begun
  // before a close can still be ended and shown.
  if (d.State.Drawing <= 0) return 0;
  --d.State.Drawing;
  ++d.State.EndDraws;
  Show(d);
  return 1;
}

GxDisplayProperties Properties() {
  std::lock_guard<std::mutex> guard(g_lock);
  return Get().Config.Properties;
}

// Only records the values for SimGx_State; Show copies the same area whatever the viewport.
int SetViewport(uint32_t top, uint32_t height, uint32_t, uint32_t) {
  std::lock_guard<std::mutex> guard(g_lock);
  Display& d = Get();
  d.State.ViewportTop = top;
  d.State.ViewportHeight = height;
  ++d.State.Viewports;
  return 1;
}

int IsDram() {
  std::lock_guard<std::mutex> guard(g_lock);
  return Get().Config.Dram ? 1 : 0;
}

void* Fn(auto f) { return reinterpret_cast<void*>(f); }

// The entries of a complete copy; an incomplete one lacks the begin-draw.
std::vector<PlatModuleEntry> Entries(const SimGxConfig& c, bool incomplete) {
  // The static_casts make the compiler check each function against its declared signature, which
  // is lost once Fn turns it into a plain pointer. The optional entries follow the configuration
  // at the time of registering; configuring again does not alter a table already registered.
  std::vector<PlatModuleEntry> e = {
      {GX_ENTRY_OPEN, Fn(static_cast<GxOpenDisplayFn>(Open))},
      {GX_ENTRY_CLOSE, Fn(static_cast<GxCloseDisplayFn>(Close))},
      {GX_ENTRY_END, Fn(static_cast<GxEndDrawFn>(End))},
      {GX_ENTRY_PROPERTIES, Fn(static_cast<GxGetDisplayPropertiesFn>(Properties))},
  };
  if (!incomplete) e.push_back({GX_ENTRY_BEGIN, Fn(static_cast<GxBeginDrawFn>(Begin))});
  if (c.HasViewport) e.push_back({GX_ENTRY_VIEWPORT, Fn(static_cast<GxSetViewportFn>(SetViewport))});
  if (c.HasDramQuery) e.push_back({GX_ENTRY_DRAM, Fn(static_cast<GxIsDisplayDramBufferFn>(IsDram))});
  return e;
}

// Tables stay valid while registered or loaded: they are kept for the
// process (few are ever made).
const PlatModuleEntry* KeepTable(std::vector<PlatModuleEntry> entries) {
  static std::vector<std::vector<PlatModuleEntry>*>* kept = new std::vector<std::vector<PlatModuleEntry>*>;
  // Comparing names in order is enough, because Entries pairs each name with one fixed function
  // and adds them in a fixed order. Repeated registrations thus reuse a table.
  for (const auto* t : *kept) {
    if (t->size() != entries.size()) continue;
    bool same = true;
    for (size_t i = 0; i < entries.size() && same; ++i) same = (*t)[i].Name == entries[i].Name;
    if (same) return t->data();
  }
  // Each table is a heap object of its own, so its address holds when the outer vector grows.
  kept->push_back(new std::vector<PlatModuleEntry>(std::move(entries)));
  return kept->back()->data();
}

}  // namespace

void SimGx_Configure(const SimGxConfig& config) {
  std::lock_guard<std::mutex> guard(g_lock);
  Display& d = Get();
  d.Config = config;
  // The program's open display stays open; what it drew does not.
  const SimGxState was = d.State;
  d.State = SimGxState{};
  d.State.Open = was.Open;
  d.State.Window = was.Window;
  d.Memory.clear();
  d.Before = d.After = 0;
  const GxDisplayProperties& p = config.Properties;
  // Leaves Memory empty, which makes Begin and SimGx_Origin answer NULL.
  if (p.Width == 0 || p.Height == 0 || p.Bpp == 0) return;
  const int32_t pixel = static_cast<int32_t>(std::max<uint32_t>(1, p.Bpp / 8));
  int32_t sx = p.PitchX, sy = p.PitchY;
  if (sx == 0)
    sx = sy < 0 ? -pixel : pixel;
  else if (sy == 0)
    sy = sx < 0 ? pixel : -pixel;
  d.StepX = sx;
  d.StepY = sy;
  const int64_t w1 = p.Width - 1, h1 = p.Height - 1;
  // A negative step needs room before the origin, a positive one after it, and the last pixel its
  // own bytes. For 240 x 320 at 16 bits with steps 2 and -480, Before is 480 * 319 = 153120 and
  // After is 2 * 239 + 2 = 480, together 153600 = 240 * 320 * 2.
  d.Before = (sx < 0 ? -sx * w1 : 0) + (sy < 0 ? -sy * h1 : 0);
  d.After = (sx > 0 ? sx * w1 : 0) + (sy > 0 ? sy * h1 : 0) + pixel;
  d.Memory.assign(static_cast<size_t>(d.Before + d.After), 0);
}

void SimGx_Register(const char16_t* name, bool incomplete) {
  std::vector<PlatModuleEntry> entries;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Display& d = Get();
    entries = Entries(d.Config, incomplete);
    d.Names.emplace_back(name);
  }
  // Taken before the call, since the vector is moved from in the argument list and could already
  // be empty there.
  const size_t count = entries.size();
  (void)PlatModule_Register(name, KeepTable(std::move(entries)), count);
}

void SimGx_Reset() {
  std::vector<std::u16string> names;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Display& d = Get();
    // The names are taken out under the lock and unregistered after it is released. Unlike
    // SimGx_Configure, the reset also forgets an open display.
    names.swap(d.Names);
    d.Config = SimGxConfig{};
    d.State = SimGxState{};
    d.Memory.clear();
    d.Before = d.After = 0;
  }
  for (const std::u16string& n : names) PlatModule_Unregister(n.c_str());
}

SimGxState SimGx_State() {
  std::lock_guard<std::mutex> guard(g_lock);
  return Get().State;
}

uint8_t* SimGx_Origin() {
  std::lock_guard<std::mutex> guard(g_lock);
  return OriginLocked(Get());
}

void SimGx_Span(int64_t* before, int64_t* after) {
  std::lock_guard<std::mutex> guard(g_lock);
  *before = Get().Before;
  *after = Get().After;
}
