/*
 * Keeps the single pixel surface behind a mutex, converts pixels between palette and masked RGB
 * layouts, and feeds the window back end. The format is made from the device profile on first use
 * or by a reset, the pixel memory only when something asks for it. Writers mark the surface dirty,
 * and those that finish a picture also wake the presenting thread. PlatScreen_Present takes the
 * mark, hands over a changed overlay first, then shows the pixels and polls the window's events.
 * Colours travel between layouts as 0x00BBGGRR.
 */
#include "platform/gui/screen.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/charset.h"
#include "platform/os/device_profile.h"
#include "platform/gui/screen_window.h"
#include "platform/sim/display.h"

namespace {

// Format.Layout.Palette points at Palette in this same object for 8-bit screens, so a copied
// PlatScreenFormat still reads the live palette here.
struct Screen {
  std::mutex Lock;
  PlatScreenFormat Format{};
  uint8_t Palette[256 * 4]{};
  std::vector<uint8_t> Pixels;
  bool Ready = false;
  // The overlay plane: its description with Pixels pointing into the copy.
  bool OverlayOn = false;
  // Kept apart from the dirty mark, so that a present of new surface pixels alone does not hand
  // the overlay over again.
  bool OverlayChanged = false;
  PlatScreenOverlay Overlay{};
  std::vector<uint8_t> OverlayPixels;
};

Screen& TheScreen() {
  static Screen screen;
  return screen;
}

// Something was drawn since the last present.
std::atomic<bool> g_dirty{false};
// A wake-up of the window's event wait is on its way for what was drawn:
// one is enough until the next present.
std::atomic<bool> g_wakeSent{false};

// The window is presented by the thread that waits for its events, which
// sleeps while nothing happens: a picture drawn by another thread (a video
// output) wakes it, so the picture shows as soon as it is drawn.
void WakePresenter() {
  if (PlatScreen_Backend() != PlatScreenBackend::Window) return;
  // The exchange lets just the first drawer after a present send the wake-up; the rest find the
  // flag set.
  if (!g_wakeSent.exchange(true)) PlatScreenWindow_Wake();
}

// Position of the mask's lowest set bit: 5 for 0x7e0. A zero mask gives 0 instead of looping
// forever.
int Shift(uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++s;
  return s;
}

// Length of the run of ones from the lowest set bit: 6 for 0x7e0, 0 for an empty mask.
int Width(uint32_t mask) {
  mask >>= Shift(mask);
  int n = 0;
  while (mask & 1) mask >>= 1, ++n;
  return n;
}

// Takes one component out of a pixel as eight bits. Narrow components are filled with zero bits,
// not stretched: a full five-bit 0x1f becomes 0xf8, not 0xff.
uint32_t Component(uint32_t value, uint32_t mask) {
  const int bits = Width(mask);
  if (bits == 0) return 0;
  const uint32_t c = (value & mask) >> Shift(mask);
  return bits >= 8 ? c >> (bits - 8) : c << (8 - bits);
}

// The reverse of Component; the low bits that do not fit are dropped, so 0xff in five bits becomes
// 0x1f and reads back as 0xf8.
uint32_t Place(uint32_t c8, uint32_t mask) {
  const int bits = Width(mask);
  if (bits == 0) return 0;
  const uint32_t c = bits >= 8 ? c8 << (bits - 8) : c8 >> (8 - bits);
  return (c << Shift(mask)) & mask;
}

// Rounds up to whole bytes: 15 bits take 2, and depths under 8 still use a byte per pixel.
int Bytes(const PlatPixelLayout& l) { return l.Bits <= 8 ? 1 : (l.Bits + 7) / 8; }

// Puts the pixel together low byte first, one byte at a time, so it needs no alignment and also
// serves three-byte pixels.
uint32_t Load(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

void Store(uint8_t* p, int bytes, uint32_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void MakeFormat(Screen& s, const PlatDeviceProfile& profile) {
  PlatScreenFormat& f = s.Format;
  f = PlatScreenFormat{};
  // At least one pixel each way, so the surface is never empty once made; PixelsOf relies on that
  // to tell an unmade surface.
  f.Width = profile.ScreenWidth > 0 ? profile.ScreenWidth : 1;
  f.Height = profile.ScreenHeight > 0 ? profile.ScreenHeight : 1;
  f.Layout.Bits = profile.ScreenBits;
  if (f.Layout.Bits <= 8) {
    f.Layout.Bits = 8;
    uint32_t entries[256];
    SimDisplay_GetPalette(entries, 256);
    for (int i = 0; i < 256; ++i) {
      s.Palette[i * 4 + 0] = static_cast<uint8_t>(entries[i]);
      s.Palette[i * 4 + 1] = static_cast<uint8_t>(entries[i] >> 8);
      s.Palette[i * 4 + 2] = static_cast<uint8_t>(entries[i] >> 16);
      s.Palette[i * 4 + 3] = 0;
    }
    f.Layout.Palette = s.Palette;
  } else if (f.Layout.Bits <= 16) {
    f.Layout.Bits = 16;
    // Any green width but 5 gives the 5-6-5 layout; 5 gives 5-5-5 with the top bit unused.
    const bool six = profile.GreenBits != 5;
    f.Layout.BMask = 0x1f;
    f.Layout.GMask = six ? 0x7e0 : 0x3e0;
    f.Layout.RMask = six ? 0xf800 : 0x7c00;
  } else {
    f.Layout.Bits = profile.ScreenBits >= 32 ? 32 : 24;
    f.Layout.BMask = 0xff;
    f.Layout.GMask = 0xff00;
    f.Layout.RMask = 0xff0000;
  }
  // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits take 9 bytes and get a pitch
  // of 12.
  f.Pitch = ((f.Width * Bytes(f.Layout)) + 3) & ~3;
  // The pixels come with the first use (PixelsOf): runs that draw nothing
  // (audio played headless) never touch them.
  s.Pixels.clear();
  // Clearing alone would keep the old surface's memory.
  s.Pixels.shrink_to_fit();
  s.Ready = true;
  // A new screen is shown once even where nothing draws on it (a desktop's
  // windows without a command bar): its window appears on the display.
  g_dirty = true;
}

// The surface's pixels, made (black) on first use; under s.Lock.
uint8_t* PixelsOf(Screen& s) {
  if (s.Pixels.empty()) s.Pixels.assign(static_cast<size_t>(s.Format.Pitch) * s.Format.Height, 0);
  return s.Pixels.data();
}

Screen& Ready() {
  Screen& s = TheScreen();
  if (!s.Ready) {
    // Asked before the lock is taken: a reset inside this call locks the same mutex, which is not
    // recursive.
    const PlatDeviceProfile* profile = PlatDevice_Current();  // may reset the screen itself
    std::lock_guard<std::mutex> hold(s.Lock);
    // Tested again because that call, or another thread, may have made the format in the meantime.
    if (!s.Ready) MakeFormat(s, *profile);
  }
  return s;
}

bool WindowWanted() {
  const char* choice = std::getenv("VELMORA_SCREEN");
  if (choice && std::strcmp(choice, "headless") == 0) return false;
  return PlatScreenWindow_Available();
}

}  // namespace

uint32_t PlatPixel_Read(const PlatPixelLayout& l, const uint8_t* p) {
  if (l.Bits <= 8) {
    if (!l.Palette) return 0;
    const uint8_t* e = l.Palette + *p * 4;
    return uint32_t{e[0]} | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16;
  }
  const uint32_t v = Load(p, Bytes(l));
  // A 5-6-5 pixel 0xf800 has red 0x1f and nothing else, and gives 0x0000f8.
  return Component(v, l.RMask) | Component(v, l.GMask) << 8 | Component(v, l.BMask) << 16;
}

void PlatPixel_Write(const PlatPixelLayout& l, uint8_t* p, uint32_t color) {
  const int r = color & 0xff, g = (color >> 8) & 0xff, b = (color >> 16) & 0xff;
  if (l.Bits <= 8) {
    // The start distance lies above the largest possible one, 3 * 255 * 255 = 195075, so entry 0
    // is always taken at first. On a tie the lower index stays, and without a palette index 0 is
    // written.
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; l.Palette && i < 256; ++i) {
      const uint8_t* e = l.Palette + i * 4;
      const int d = (e[0] - r) * (e[0] - r) + (e[1] - g) * (e[1] - g) + (e[2] - b) * (e[2] - b);
      if (d < bestDistance) best = i, bestDistance = d;
    }
    *p = static_cast<uint8_t>(best);
    return;
  }
  Store(p, Bytes(l), Place(r, l.RMask) | Place(g, l.GMask) | Place(b, l.BMask));
}

void PlatPixel_ToRgbRow(const PlatPixelLayout& l, const uint8_t* s, uint32_t* d, int32_t count) {
  if (l.Bits <= 8) {
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* e = l.Palette ? l.Palette + s[i] * 4 : nullptr;
      // Red goes to the high byte here, the opposite of PlatPixel_Read; a missing palette gives
      // black.
      d[i] = e ? uint32_t{e[0]} << 16 | uint32_t{e[1]} << 8 | e[2] : 0;
    }
    return;
  }
  const int bytes = Bytes(l);
  if (bytes == 4 && l.RMask == 0xff0000 && l.GMask == 0xff00 && l.BMask == 0xff) {
    // One pass (the compiler makes it vector code): the layout's bytes with
    // the unused one cleared.
    for (int32_t i = 0; i < count; ++i) {
      uint32_t v;
      // Copied rather than read through a cast pointer, since the row need not be aligned for
      // 32-bit access.
      std::memcpy(&v, s + static_cast<size_t>(i) * 4, 4);
      d[i] = v & 0xFFFFFF;
    }
    return;
  }
  // Each component: its place in the pixel and the shift that takes it to
  // eight bits (left for narrower ones, as Component does).
  struct Channel {
    uint32_t Mask;
    int Shift, Bits;
    // Must stay in step with Component, or a row converted here would differ from the same pixels
    // read one by one.
    uint32_t Of(uint32_t v) const {
      if (Bits == 0) return 0;
      const uint32_t c = (v & Mask) >> Shift;
      return Bits >= 8 ? c >> (Bits - 8) : c << (8 - Bits);
    }
  };
  const Channel r{l.RMask, Shift(l.RMask), Width(l.RMask)}, g{l.GMask, Shift(l.GMask), Width(l.GMask)},
      b{l.BMask, Shift(l.BMask), Width(l.BMask)};
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t v = Load(s + i * bytes, bytes);
    d[i] = r.Of(v) << 16 | g.Of(v) << 8 | b.Of(v);
  }
}

bool PlatPixel_SameLayout(const PlatPixelLayout& a, const PlatPixelLayout& b) {
  if (a.Bits != b.Bits) return false;
  // Equal addresses settle it at once; otherwise all 256 entries of four bytes are compared, the
  // unused byte included.
  if (a.Bits <= 8) return a.Palette == b.Palette || (a.Palette && b.Palette && !std::memcmp(a.Palette, b.Palette, 1024));
  return a.RMask == b.RMask && a.GMask == b.GMask && a.BMask == b.BMask;
}

void PlatPixel_ConvertRow(const PlatPixelLayout& dst, uint8_t* d, const PlatPixelLayout& src, const uint8_t* s,
                          int32_t count) {
  if (count <= 0) return;
  if (PlatPixel_SameLayout(dst, src)) {
    // memmove, so the two rows may overlap when the layouts agree.
    std::memmove(d, s, static_cast<size_t>(count) * Bytes(src));
    return;
  }
  const int db = Bytes(dst), sb = Bytes(src);
  // Each pixel passes through 0x00BBGGRR. A palette destination searches its whole palette for
  // every pixel, which makes that direction the slow one.
  for (int32_t i = 0; i < count; ++i) PlatPixel_Write(dst, d + i * db, PlatPixel_Read(src, s + i * sb));
}

void PlatScreen_Reset(const PlatDeviceProfile& profile) {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> hold(s.Lock);
  MakeFormat(s, profile);
  // An overlay that was up has to be taken off the window too; the next present does so on seeing
  // this flag.
  if (s.OverlayOn) s.OverlayChanged = true;
  s.OverlayOn = false;
  s.OverlayPixels.clear();
}

void PlatScreen_GetFormat(PlatScreenFormat* out) {
  Screen& s = Ready();
  std::lock_guard<std::mutex> hold(s.Lock);
  *out = s.Format;
}

// Returns with the mutex held. Until PlatScreen_Unlock the same thread must not call the functions
// here that lock it themselves, such as PlatScreen_GetPixel or PlatScreen_Present.
uint8_t* PlatScreen_Lock() {
  Screen& s = Ready();
  s.Lock.lock();
  g_dirty = true;
  return PixelsOf(s);
}

void PlatScreen_Unlock() {
  TheScreen().Lock.unlock();
  // Only after the unlock, so the woken thread does not run straight into this thread's hold.
  WakePresenter();
}

uint8_t* PlatScreen_Pixels() {
  Screen& s = Ready();
  std::lock_guard<std::mutex> hold(s.Lock);
  // Marks the surface but wakes nobody: the writes come after this call, and their end is not
  // known here.
  g_dirty = true;  // whoever asks for the address means to write there
  return PixelsOf(s);
}

uint32_t PlatScreen_GetPixel(int32_t x, int32_t y) {
  Screen& s = Ready();
  std::lock_guard<std::mutex> hold(s.Lock);
  const PlatScreenFormat& f = s.Format;
  // No real colour can equal this answer, as colours leave the top byte zero.
  if (x < 0 || y < 0 || x >= f.Width || y >= f.Height) return 0xFFFFFFFFu;
  return PlatPixel_Read(f.Layout, PixelsOf(s) + static_cast<size_t>(y) * f.Pitch + x * Bytes(f.Layout));
}

namespace {

constexpr uint32_t Four(char a, char b, char c, char d) {
  // The step through uint8_t keeps a negative char from spreading its sign over the other bytes.
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// Bytes of an overlay picture in its format; 0 for one that cannot be shown.
size_t OverlayBytes(const PlatScreenOverlay& o) {
  const size_t pitch = static_cast<size_t>(o.Pitch), h = static_cast<size_t>(o.Height);
  switch (o.FourCC) {
    case Four('Y', 'V', '1', '2'): case Four('I', 'Y', 'U', 'V'): case Four('I', '4', '2', '0'):
    // Full-height luma, then chroma worth half the rows, rounded up: pitch 8 and height 5 take 8 *
    // (5 + 3) = 64 bytes.
    case Four('N', 'V', '1', '2'): return pitch * (h + (h + 1) / 2);
    case Four('Y', 'U', 'Y', '2'): case Four('U', 'Y', 'V', 'Y'): case Four('Y', 'V', 'Y', 'U'): return pitch * h;
    case 0: return o.Layout.Bits >= 16 ? pitch * h : 0;
    default: return 0;
  }
}

}  // namespace

bool PlatScreen_OverlayFormat(uint32_t fourcc) {
  // A one-pixel picture of 32 bits: its size is nonzero exactly when the format is known.
  PlatScreenOverlay probe{};
  probe.FourCC = fourcc;
  probe.Layout.Bits = 32;
  probe.Pitch = probe.Height = 1;
  return OverlayBytes(probe) != 0;
}

bool PlatScreen_SetOverlay(const PlatScreenOverlay* overlay) {
  // Hiding needs no format, so it does not bring the screen into being.
  Screen& s = overlay ? Ready() : TheScreen();
  if (overlay) {
    const PlatScreenOverlay& o = *overlay;
    const size_t bytes = OverlayBytes(o);
    // All checks come before the lock and the first write, so a refused picture leaves the current
    // overlay as it was.
    if (!bytes || !o.Pixels || o.Width <= 0 || o.Height <= 0 || o.SrcX < 0 || o.SrcY < 0 || o.SrcWidth <= 0 ||
        o.SrcHeight <= 0 || o.SrcX + o.SrcWidth > o.Width || o.SrcY + o.SrcHeight > o.Height || o.DstWidth <= 0 ||
        o.DstHeight <= 0)
      return false;
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Overlay = o;
    if (o.FourCC == 0) {
      // RGB pictures go to the window as 0x00RRGGBB rows.
      s.OverlayPixels.resize(static_cast<size_t>(o.Width) * o.Height * 4);
      const int bytesPerPixel = Bytes(o.Layout);
      for (int32_t y = 0; y < o.Height; ++y)
        for (int32_t x = 0; x < o.Width; ++x) {
          const uint32_t c = PlatPixel_Read(o.Layout, o.Pixels + static_cast<size_t>(y) * o.Pitch + x * bytesPerPixel);
          // Swaps red and blue, from PlatPixel_Read's order to the window's.
          const uint32_t rgb = (c & 0xff) << 16 | (c & 0xff00) | (c >> 16 & 0xff);
          std::memcpy(s.OverlayPixels.data() + (static_cast<size_t>(y) * o.Width + x) * 4, &rgb, 4);
        }
      // The copy is packed without row padding, so the caller's pitch no longer applies.
      s.Overlay.Pitch = o.Width * 4;
    } else {
      s.OverlayPixels.assign(o.Pixels, o.Pixels + bytes);
    }
    // Set anew each time: the copy's memory may have moved, and the caller's pixels need not
    // outlive the call.
    s.Overlay.Pixels = s.OverlayPixels.data();
    s.OverlayOn = true;
  } else {
    std::lock_guard<std::mutex> hold(s.Lock);
    // Nothing was shown, so neither a present nor a wake-up is due.
    if (!s.OverlayOn) return true;
    s.OverlayOn = false;
    s.OverlayPixels.clear();
  }
  s.OverlayChanged = true;
  g_dirty = true;
  WakePresenter();
  return true;
}

bool PlatScreen_OverlayShown() {
  Screen& s = Ready();
  std::lock_guard<std::mutex> hold(s.Lock);
  return s.OverlayOn;
}

PlatScreenBackend PlatScreen_Backend() {
  // Decided once, at the first call; a later change of the environment has no effect.
  static const bool window = WindowWanted();
  return window ? PlatScreenBackend::Window : PlatScreenBackend::Headless;
}

bool PlatScreen_Present() {
  if (PlatScreen_Backend() != PlatScreenBackend::Window) return true;
  Screen& s = Ready();
  // Cleared before the dirty mark is taken, so a picture drawn from here on can send a wake-up of
  // its own.
  g_wakeSent = false;
  // The mark is taken before the pixels are read: a drawing that arrives during the show sets it
  // again and gets the next present.
  if (g_dirty.exchange(false)) {
    std::lock_guard<std::mutex> hold(s.Lock);
    const PlatScreenFormat& f = s.Format;
    if (s.OverlayChanged) {
      PlatScreenWindow_SetOverlay(s.OverlayOn ? &s.Overlay : nullptr);
      s.OverlayChanged = false;
    }
    (void)PlatScreenWindow_Show(PixelsOf(s), f.Pitch, f.Layout, f.Width, f.Height);
  }
  // Polled even when nothing was drawn, so that events are handled and a closed window is noticed.
  return PlatScreenWindow_Poll();
}

bool PlatScreen_ReadWindow(uint32_t* out, size_t count) {
  Screen& s = Ready();
  std::lock_guard<std::mutex> hold(s.Lock);
  return PlatScreenWindow_Read(out, count, s.Format.Width, s.Format.Height);
}

bool PlatScreen_CanWait() { return PlatScreen_Backend() == PlatScreenBackend::Window && PlatScreenWindow_CanWait(); }

void PlatScreen_Wait(int32_t timeoutMs) { PlatScreenWindow_Wait(timeoutMs); }

// Sends a wake-up every time, without the one-per-present limit of WakePresenter.
void PlatScreen_Wake() { PlatScreenWindow_Wake(); }

void PlatScreen_SetFullScreen(bool on) {
  if (PlatScreen_Backend() != PlatScreenBackend::Window) return;
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> hold(s.Lock);
  PlatScreenWindow_SetFullScreen(on);
}

void PlatScreen_SetTitle(const char16_t* title) {
  if (PlatScreen_Backend() != PlatScreenBackend::Window) return;
  // A UTF-16 unit needs at most three bytes in UTF-8. The zero fill and the byte held back below
  // keep the text terminated; a NULL title or a failed conversion gives an empty one.
  char text[MAXPATH * 3] = {};
  if (title && PlatCharset_FromWide(PLAT_CODE_PAGE_UTF8, title, std::char_traits<char16_t>::length(title), text,
                                    sizeof(text) - 1, nullptr) != ERR_NONE)
    text[0] = 0;
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> hold(s.Lock);
  PlatScreenWindow_SetTitle(text);
}

// Only the window goes; the surface and the overlay's copy stay in memory.
void PlatScreen_Close() {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> hold(s.Lock);
  PlatScreenWindow_Close();
  if (s.OverlayOn) s.OverlayChanged = true;  // the next window gets it again
}
