/*
 * Simulates a DirectDraw driver behind two vtable layouts, classic and CE, that share one surface
 * implementation. SimDDraw_Install picks the layout and registers DDRAW.DLL, whose
 * DirectDrawCreate hands out a Library; Query then gives the layout's interface, and Create makes
 * surfaces within the limits of g_config. Surface calls of both layouts recover the Surface from
 * the interface pointer and meet in shared functions such as LockSurface and BltSurface. A mutex
 * guards the shown overlay, the surface list and the configuration. Overlay changes reach the
 * device screen through Notify, while SimDDraw_Compose paints the overlay into a picture for its
 * caller.
 */
#include "platform/sim/ddraw.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/media/ddraw.h"
#include "platform/gui/gdi.h"
#include "platform/media/modules.h"
#include "platform/gui/screen.h"
#include "platform/sim/compositor.h"
#include "platform/sim/hardware.h"

namespace {

// Packs the first character into the low byte, as FOURCC codes lie in memory: "YV12" gives
// 0x32315659. The array type admits only four-character literals.
constexpr uint32_t Four(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}
constexpr int32_t kSwap = 1, kMirrorX = 2, kMirrorY = 4;  // DIR_* of the pixel formats

enum class Kind : uint8_t { Primary, Offscreen, Overlay, Back };
const char* KindName(Kind k) {
  switch (k) {
    case Kind::Primary: return "primary";
    case Kind::Offscreen: return "offscreen";
    case Kind::Overlay: return "overlay";
    case Kind::Back: return "back";
  }
  return "?";
}

// One object carries both interfaces. A client holds the address of Classic or Ce, and FromClassic
// or FromCe subtracts that member's offset to get back here. An overlay and its back buffer point
// at each other, and the overlay owns one reference on the buffer.
struct Surface {
  DDrawSurfaceClassic Classic;
  DDrawSurfaceCe Ce;
  int32_t Refs;
  Kind What;
  bool Lost, Locked;
  uint32_t Caps;
  DDrawPixelFormat Format;
  int32_t Width, Height, Pitch;
  // A primary has memory only under the CE layout with PrimaryShadow set. Emptiness is how Bits,
  // UnlockSurface and BltSurface tell whether pixels live on the screen or must be copied there.
  std::vector<uint8_t> Memory;  // not for the screen's primary
  Surface* Back;                // a flipping overlay's back buffer
  Surface* Front;               // the back buffer's overlay
};

struct Clipper {
  DDrawClipper I;
  int32_t Refs;
};

// Object comes first, so its address is the Library's own and LibOf can cast it without an offset.
// The three interfaces share one reference count.
struct Library {
  DDrawObject Object;
  DDrawClassic Classic;
  DDrawCe Ce;
  int32_t Refs;
};

std::recursive_mutex g_lock;
int g_layout = 0;  // 0 none, 1 classic, 2 CE
SimDDrawConfig g_config;
std::vector<Surface*> g_surfaces;
// The shown overlay.
Surface* g_shown = nullptr;
// Meaningful only while g_shown is set. OverlaySurface stores rectangles of positive size only,
// which the divisions in SimDDraw_Compose rely on.
DDrawRect g_src{}, g_dst{};
bool g_keyed = false;
// Held as a raw pixel in the screen's own format, not as RGB, so it compares directly with what
// PrimaryRaw reads.
uint32_t g_key = 0;  // the primary's destination overlay key
bool g_rawEscape = false;  // the CE layout answers GETRAWFRAMEBUFFER

Surface* FromClassic(DDrawSurfaceClassic* s) {
  return reinterpret_cast<Surface*>(reinterpret_cast<uint8_t*>(s) - offsetof(Surface, Classic));
}
Surface* FromCe(DDrawSurfaceCe* s) {
  return reinterpret_cast<Surface*>(reinterpret_cast<uint8_t*>(s) - offsetof(Surface, Ce));
}
Library* LibOf(DDrawObject* o) { return reinterpret_cast<Library*>(o); }
Library* LibOf(DDrawClassic* c) {
  return reinterpret_cast<Library*>(reinterpret_cast<uint8_t*>(c) - offsetof(Library, Classic));
}
Library* LibOf(DDrawCe* c) { return reinterpret_cast<Library*>(reinterpret_cast<uint8_t*>(c) - offsetof(Library, Ce)); }

void FourText(uint32_t f, char out[5]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(f >> (8 * i));
  out[4] = 0;
}

// --- pixel formats ------------------------------------------------------------------------------

bool Planar420(uint32_t f) {
  return f == Four("YV12") || f == Four("IYUV") || f == Four("I420") || f == Four("IMC2") || f == Four("IMC4") ||
         f == Four("NV12");
}
bool Packed422(uint32_t f) {
  for (uint32_t n : {Four("YUY2"), Four("YUNV"), Four("V422"), Four("YUYV"), Four("YVYU"), Four("UYVY"), Four("Y422"),
                     Four("UYNV")})
    if (f == n) return true;
  return false;
}

PlatScreenFormat Screen() {
  PlatScreenFormat f;
  PlatScreen_GetFormat(&f);
  return f;
}

DDrawPixelFormat ScreenPixelFormat() {
  const PlatScreenFormat f = Screen();
  DDrawPixelFormat p{};
  p.Size = sizeof(p);
  p.BitCount = static_cast<uint32_t>(f.Layout.Bits);
  if (f.Layout.Bits <= 8) {
    p.Flags = DDPF_PALETTEINDEXED8;
  } else {
    p.Flags = DDPF_RGB;
    p.RMask = f.Layout.RMask, p.GMask = f.Layout.GMask, p.BMask = f.Layout.BMask;
  }
  return p;
}

// Bytes of a surface of that format and its pitch; 0 for a format the
// driver does not take.
size_t Layout(const DDrawPixelFormat& p, int32_t width, int32_t height, int32_t* pitch) {
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  if (p.Flags & DDPF_FOURCC) {
    const uint32_t f = p.FourCC;
    // An odd height rounds the chroma rows up: 100 x 51 gives pitch 104 and 104 * (51 + 26) = 8008
    // bytes.
    if (Planar420(f)) {
      *pitch = static_cast<int32_t>((w + 7) & ~size_t{7});
      // Chroma: two planes of half the pitch, or rows of the whole pitch
      // holding both (interleaved or side by side): half the luma's rows.
      return static_cast<size_t>(*pitch) * (h + (h + 1) / 2);
    }
    if (f == Four("YV16")) {
      *pitch = static_cast<int32_t>((w + 7) & ~size_t{7});
      // Chroma keeps every row at half the pitch, so its two planes together are as large as the
      // luma.
      return static_cast<size_t>(*pitch) * h * 2;
    }
    // Two pixels share four bytes, so the width is rounded up to whole pairs: 5 pixels take 12
    // bytes.
    if (Packed422(f)) {
      *pitch = static_cast<int32_t>(((w + 1) & ~size_t{1}) * 2);
      return static_cast<size_t>(*pitch) * h;
    }
    return 0;
  }
  // RGB rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and get pitch 16. Other
  // depths, such as 4 bits, return 0, which Create treats as a refusal.
  if (!(p.Flags & (DDPF_RGB | DDPF_PALETTEINDEXED8)) || (p.BitCount != 8 && p.BitCount != 16 && p.BitCount != 24 &&
                                                         p.BitCount != 32))
    return 0;
  *pitch = static_cast<int32_t>((w * p.BitCount / 8 + 3) & ~size_t{3});
  return static_cast<size_t>(*pitch) * h;
}

// --- the primary in memory --------------------------------------------------------------------------

// Memory of a surface (the screen or the shadow for the primary).
uint8_t* Bits(Surface* s) {
  // A shadowed primary fails this test and is handed out as its own memory, which reaches the
  // screen only when it is copied there.
  if (s->What == Kind::Primary && s->Memory.empty()) return PlatScreen_Pixels();
  return s->Memory.data();
}

// The primary's logical size (width and height exchanged when it lies turned).
void PrimarySize(int32_t* width, int32_t* height) {
  const PlatScreenFormat f = Screen();
  *width = f.Width, *height = f.Height;
  // Only the CE layout has turned primaries: a 240 x 320 screen with kSwap counts as 320 x 240.
  if (g_layout == 2 && (g_config.Direction & kSwap)) std::swap(*width, *height);
}

// The signed steps and first pixel of a CE surface lying in memory as
// direction says (memory rows of pitch bytes, physical size w x h).
void Orient(uint8_t* base, int32_t w, int32_t h, int32_t bpp, int32_t pitch, int32_t direction, uint8_t** first,
            int32_t* xStep, int32_t* yStep, int32_t* width, int32_t* height) {
  // Starts with plain steps along the physical axes. A mirror moves the first pixel to the far
  // edge and negates that axis's step; the exchange comes last, so it swaps steps that already
  // carry their signs.
  int32_t xs = bpp, ys = pitch;
  uint8_t* p = base;
  if (direction & kMirrorX) p += static_cast<ptrdiff_t>(xs) * (w - 1), xs = -xs;
  if (direction & kMirrorY) p += static_cast<ptrdiff_t>(ys) * (h - 1), ys = -ys;
  // Example: 240 x 320 at 2 bytes and pitch 480 with kSwap and kMirrorX starts at base + 478, with
  // xStep 480, yStep -2 and size 320 x 240.
  if (direction & kSwap) std::swap(xs, ys), std::swap(w, h);
  *first = p, *xStep = xs, *yStep = ys, *width = w, *height = h;
}

// --- composing ---------------------------------------------------------------------------------------

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
// Same arithmetic as the compositor's YuvToRgb, so an overlay has the same colours whichever of
// the two draws it; keep both in step.
uint32_t YuvToRgb(int32_t y, int32_t u, int32_t v) {
  const int32_t c = 298 * (y - 16), d = u - 128, e = v - 128;
  return uint32_t{Clamp((c + 409 * e + 128) >> 8)} << 16 | uint32_t{Clamp((c - 100 * d - 208 * e + 128) >> 8)} << 8 |
         Clamp((c + 516 * d + 128) >> 8);
}
// Scales a masked field to 0..255: value 0x400 under mask 0x7E0 shifts down to 32 and gives 32 *
// 255 / 63 = 129. An empty mask is answered first, because the shift loop would find no set bit to
// stop at.
uint32_t Component(uint32_t value, uint32_t mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const uint32_t m = mask >> shift;
  return ((value >> shift) & m) * 255 / m;
}

// 0x00RRGGBB of the pixel (x, y) of a surface's memory.
uint32_t Sample(const DDrawPixelFormat& p, const uint8_t* m, int32_t pitch, int32_t width, int32_t height, int32_t x,
                int32_t y) {
  const size_t px = static_cast<size_t>(pitch);
  if (p.Flags & DDPF_FOURCC) {
    const uint32_t f = p.FourCC;
    const uint8_t* row = m + y * px;
    if (Packed422(f)) {
      // x & ~1 goes to the start of the pixel pair, whose four bytes hold two lumas and one U and
      // V. In YUY2, x = 5 starts at byte 8 and takes its luma from byte 10.
      const uint8_t* q = row + (x & ~1) * 2;
      const bool uyvy = f == Four("UYVY") || f == Four("Y422") || f == Four("UYNV");
      const int32_t luma = uyvy ? q[1 + 2 * (x & 1)] : q[2 * (x & 1)];
      int32_t u = uyvy ? q[0] : q[1], v = uyvy ? q[2] : q[3];
      if (f == Four("YVYU")) std::swap(u, v);
      return YuvToRgb(luma, u, v);
    }
    const int32_t luma = row[x];
    const size_t lumaBytes = px * height;
    if (f == Four("YV16")) {
      // The V plane comes before U, each with one row of px / 2 bytes per luma row, so y is not
      // halved here.
      const uint8_t* v = m + lumaBytes;
      const uint8_t* u = v + (px / 2) * height;
      return YuvToRgb(luma, u[y * (px / 2) + x / 2], v[y * (px / 2) + x / 2]);
    }
    const size_t ch = static_cast<size_t>(y / 2);
    if (f == Four("NV12")) {
      // U and V alternate, so x & ~1 finds the pair for two neighbouring pixels in a row of full
      // pitch.
      const uint8_t* uv = m + lumaBytes + ch * px + (x & ~1);
      return YuvToRgb(luma, uv[0], uv[1]);
    }
    if (f == Four("IMC2") || f == Four("IMC4")) {  // V and U halves side by side (IMC4: U first)
      const uint8_t* c = m + lumaBytes + ch * px;
      const int32_t first = c[x / 2], second = c[px / 2 + x / 2];
      return f == Four("IMC4") ? YuvToRgb(luma, first, second) : YuvToRgb(luma, second, first);
    }
    // The rounding up must match Layout, or the second plane would be read from the wrong place.
    // With pitch 104 and height 51 a chroma plane has 52 * 26 = 1352 bytes, and the second starts
    // at 5304 + 1352 = 6656.
    const size_t chromaPitch = px / 2, planeBytes = chromaPitch * ((height + 1) / 2);
    const uint8_t* a = m + lumaBytes;
    const uint8_t* b = a + planeBytes;
    const int32_t ca = a[ch * chromaPitch + x / 2], cb = b[ch * chromaPitch + x / 2];
    // YV12 stores V before U; IYUV and I420 store U first.
    return f == Four("YV12") ? YuvToRgb(luma, cb, ca) : YuvToRgb(luma, ca, cb);
  }
  (void)width;
  const int bytes = static_cast<int>(p.BitCount / 8);
  uint32_t v = 0;
  // Copies just this pixel's bytes into a zeroed word, so a 16- or 24-bit pixel at the end of the
  // memory is not read past. The masks then apply as on a little-endian machine.
  std::memcpy(&v, m + y * px + x * bytes, static_cast<size_t>(bytes));
  return Component(v, p.RMask) << 16 | Component(v, p.GMask) << 8 | Component(v, p.BMask);
}

// Reads the device screen, not a primary's shadow, so a key painted into a shadow counts only
// after an unlock or blit has copied it out.
uint32_t PrimaryRaw(int32_t x, int32_t y) {
  const PlatScreenFormat f = Screen();
  const int bytes = f.Layout.Bits <= 8 ? 1 : f.Layout.Bits / 8;
  uint32_t v = 0;
  std::memcpy(&v, PlatScreen_Pixels() + static_cast<size_t>(y) * f.Pitch + x * bytes, static_cast<size_t>(bytes));
  return v;
}

// Hands the shown overlay (or none) to the device screen's overlay plane.
void Notify() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  // Looks at g_shown afresh instead of taking a surface from the caller. Callers have left their
  // own locked block by now, and the state may have changed since.
  Surface* s = g_shown;
  if (!s) {
    (void)PlatScreen_SetOverlay(nullptr);
    return;
  }
  PlatScreenOverlay o{};
  o.FourCC = (s->Format.Flags & DDPF_FOURCC) ? s->Format.FourCC : 0;
  o.Layout.Bits = static_cast<int32_t>(s->Format.BitCount);
  o.Layout.RMask = s->Format.RMask, o.Layout.GMask = s->Format.GMask, o.Layout.BMask = s->Format.BMask;
  // FlipSurface changes this address and an unlock ends a change of the pixels, which is why both
  // call Notify again for the shown surface.
  o.Pixels = s->Memory.data();
  o.Pitch = s->Pitch, o.Width = s->Width, o.Height = s->Height;
  o.SrcX = g_src.Left, o.SrcY = g_src.Top, o.SrcWidth = g_src.Right - g_src.Left, o.SrcHeight = g_src.Bottom - g_src.Top;
  o.DstX = g_dst.Left, o.DstY = g_dst.Top, o.DstWidth = g_dst.Right - g_dst.Left, o.DstHeight = g_dst.Bottom - g_dst.Top;
  o.Keyed = g_keyed;
  if (g_keyed) {
    const PlatScreenFormat f = Screen();
    uint8_t raw[4];
    std::memcpy(raw, &g_key, sizeof(raw));
    // The screen's plane gets the key as a colour decoded through the screen's layout, while
    // SimDDraw_Compose compares the raw value.
    o.Key = PlatPixel_Read(f.Layout, raw);
  }
  (void)PlatScreen_SetOverlay(&o);
}

// --- surfaces ---------------------------------------------------------------------------------------

extern const DDrawSurfaceClassic::Vtbl kSurfaceClassic;
// Declared ahead because NewSurface stores the addresses of both tables, while their definitions
// need the functions further down.
extern const DDrawSurfaceCe::Vtbl kSurfaceCe;

// Returns the surface with one reference and enters it in g_surfaces. The caller must hold g_lock
// and have checked format and size: for a format Layout does not take, Memory would be empty and
// Pitch 0.
Surface* NewSurface(Kind what, uint32_t caps, const DDrawPixelFormat& format, int32_t width, int32_t height) {
  auto* s = new Surface{};
  s->Classic.V = &kSurfaceClassic;
  s->Ce.V = &kSurfaceCe;
  s->Refs = 1;
  s->What = what;
  s->Caps = caps;
  s->Format = format;
  s->Width = width, s->Height = height;
  if (what == Kind::Primary) {
    const PlatScreenFormat f = Screen();
    s->Pitch = f.Pitch;
    // The shadow has the screen's pitch and height, so a single memcpy of the whole vector brings
    // it to the screen.
    if (g_layout == 2 && g_config.PrimaryShadow) s->Memory.assign(static_cast<size_t>(f.Pitch) * f.Height, 0);
  } else {
    s->Memory.assign(Layout(format, width, height, &s->Pitch), 0);
  }
  g_surfaces.push_back(s);
  return s;
}

void DropSurface(Surface* s) {
  // Clears g_shown before the delete, so that nothing goes on to read a freed surface. The caller
  // holds g_lock.
  if (g_shown == s || (s->Front && g_shown == s->Front)) g_shown = nullptr;
  std::erase(g_surfaces, s);
  delete s;
}

uint32_t Release(Surface* s) {
  bool hidden = false;
  uint32_t left;
  {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    left = static_cast<uint32_t>(--s->Refs);
    if (left == 0) {
      SimLog_Add("ddraw.release %s", KindName(s->What));
      if (s->Back) {
        // The back buffer goes with its overlay, unless someone holds it.
        s->Back->Front = nullptr;
        // Gives up the overlay's own reference. A client that got the buffer from CGetAttached or
        // EEnum keeps it alive, and as Front is already null, its later release does not touch the
        // deleted overlay.
        if (--s->Back->Refs <= 0) DropSurface(s->Back);
      }
      if (s->Front) s->Front->Back = nullptr;
      // Must be noted before DropSurface, which clears g_shown.
      hidden = g_shown == s;
      DropSurface(s);
    }
  }
  if (hidden) Notify();
  return left;
}

// Whether the surface is lost now (and fault point "ddraw.lost" loses it).
bool IsLost(Surface* s) {
  // The fault leaves a lasting mark: the surface stays lost for later calls until RestoreSurface
  // clears it.
  if (SimFault_Hit("ddraw.lost")) s->Lost = true;
  return s->Lost;
}

// The two description structs differ in layout but share these member names, so one template
// serves both. It sets only the common part; Describe clears the rest beforehand.
template <typename Desc>
void FillCommon(Surface* s, Desc* d) {
  d->Flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
  d->Width = static_cast<uint32_t>(s->Width);
  d->Height = static_cast<uint32_t>(s->Height);
  d->Pitch = s->Pitch;
  d->PixelFormat = s->Format;
  d->Caps = s->Caps;
}

// Size is the caller's and survives the clearing. The Surface pointer is filled in for a lock
// only, so a plain query leaves it null.
void Describe(Surface* s, DDrawDescClassic* d, bool locked) {
  const uint32_t size = d->Size;
  std::memset(static_cast<void*>(d), 0, sizeof(*d));
  d->Size = size;
  FillCommon(s, d);
  if (locked) d->Surface = Bits(s);
}

void Describe(Surface* s, DDrawDescCe* d, bool locked) {
  const uint32_t size = d->Size;
  std::memset(static_cast<void*>(d), 0, sizeof(*d));
  d->Size = size;
  FillCommon(s, d);
  d->XPitch = static_cast<int32_t>(s->Format.BitCount / 8);
  // The bit count of a FOURCC format is not used for the step between pixels: packed 4:2:2
  // advances 2 bytes, and planar formats advance 1 byte in the luma plane.
  if (s->Format.Flags & DDPF_FOURCC) d->XPitch = Packed422(s->Format.FourCC) ? 2 : 1;
  d->SurfaceSize = static_cast<uint32_t>(s->Memory.size());
  // For a turned primary the pitches become signed steps, so that Surface + y * Pitch + x * XPitch
  // reaches logical pixel (x, y). Surface may then point at the end of a row or of the memory, and
  // width and height may trade places.
  if (s->What == Kind::Primary && g_config.Direction) {
    const PlatScreenFormat f = Screen();
    uint8_t* first;
    int32_t xs, ys, w, h;
    Orient(Bits(s), f.Width, f.Height, d->XPitch, f.Pitch, g_config.Direction, &first, &xs, &ys, &w, &h);
    d->XPitch = xs, d->Pitch = ys, d->Width = static_cast<uint32_t>(w), d->Height = static_cast<uint32_t>(h);
    if (locked) d->Surface = first;
    return;
  }
  if (locked) d->Surface = Bits(s);
}

// g_lock is held only while the description is filled, not until UnlockSurface. Both layouts' Lock
// calls drop their rectangle, so the description covers the whole surface.
template <typename Desc>
int32_t LockSurface(Surface* s, Desc* desc, uint32_t flags) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  SimLog_Add("ddraw.lock %s flags=%u", KindName(s->What), flags);
  if (!desc) return DDRAW_ERR_INVALIDPARAMS;
  if (IsLost(s)) return DDRAW_ERR_SURFACELOST;
  s->Locked = true;
  Describe(s, desc, true);
  return DDRAW_OK;
}

int32_t UnlockSurface(Surface* s) {
  bool shown;
  {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    SimLog_Add("ddraw.unlock %s", KindName(s->What));
    s->Locked = false;
    // Writes to a shadowed primary become visible here; without a shadow the client has written to
    // the screen's pixels directly.
    if (s->What == Kind::Primary && !s->Memory.empty()) {
      uint8_t* screen = PlatScreen_Lock();
      std::memcpy(screen, s->Memory.data(), s->Memory.size());
      PlatScreen_Unlock();
    }
    shown = g_shown == s;
  }
  // Called once the block above has ended, so that an overlay's fresh pixels are announced.
  // Unlocking a surface that is not shown changes nothing on the screen.
  if (shown) Notify();
  return DDRAW_OK;
}

int32_t RestoreSurface(Surface* s) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  const bool failed = SimFault_Hit("ddraw.restore");
  SimLog_Add("ddraw.restore %s %s", KindName(s->What), failed ? "failed" : "ok");
  if (failed) return DDRAW_ERR_GENERIC;
  // Loss is only a flag here, so the pixels are still as they were.
  s->Lost = false;
  return DDRAW_OK;
}

// Blt: a colour fill of the destination, or a nearest-sample stretch of a
// source of the same pixel layout.
int32_t BltSurface(Surface* d, const DDrawRect* dr, Surface* s, const DDrawRect* sr, uint32_t flags, uint32_t fill) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  SimLog_Add("ddraw.blt %s%s%s%s flags=0x%X", KindName(d->What), s ? "[" : "", s ? KindName(s->What) : "", s ? "]" : "",
             flags);
  // Only the destination passes through the fault point; the source is just checked, so one blit
  // counts as one hit at most.
  if (IsLost(d) || (s && s->Lost)) return DDRAW_ERR_SURFACELOST;
  int32_t dw, dh;
  if (d->What == Kind::Primary) PrimarySize(&dw, &dh);
  else dw = d->Width, dh = d->Height;
  const DDrawRect whole{0, 0, dw, dh};
  const DDrawRect to = dr ? *dr : whole;
  const int32_t bytes = static_cast<int32_t>(d->Format.BitCount / 8);
  if (d->Format.Flags & DDPF_FOURCC || bytes <= 0) return DDRAW_ERR_INVALIDPARAMS;
  const bool turned = d->What == Kind::Primary && g_layout == 2 && g_config.Direction;
  if (turned) return DDRAW_ERR_INVALIDPARAMS;  // the device cannot blit onto a turned primary
  uint8_t* dm = Bits(d);
  if (!s) {
    if (!(flags & DDBLT_COLORFILL)) return DDRAW_ERR_INVALIDPARAMS;
    // fill is a raw pixel in the destination's format, of which the low bytes are used. Parts of
    // the rectangle outside the surface are skipped, and an empty rectangle fills nothing.
    for (int32_t y = std::max(to.Top, 0); y < std::min(to.Bottom, dh); ++y)
      for (int32_t x = std::max(to.Left, 0); x < std::min(to.Right, dw); ++x)
        std::memcpy(dm + static_cast<size_t>(y) * d->Pitch + x * bytes, &fill, static_cast<size_t>(bytes));
  } else {
    if (s->Format.Flags & DDPF_FOURCC || s->Format.BitCount != d->Format.BitCount) return DDRAW_ERR_INVALIDPARAMS;
    const DDrawRect from = sr ? *sr : DDrawRect{0, 0, s->Width, s->Height};
    const int32_t tw = to.Right - to.Left, th = to.Bottom - to.Top;
    const int32_t fw = from.Right - from.Left, fh = from.Bottom - from.Top;
    if (tw <= 0 || th <= 0 || fw <= 0 || fh <= 0) return DDRAW_ERR_INVALIDPARAMS;
    if ((tw != fw || th != fh) && !g_config.BltStretch) return DDRAW_ERR_INVALIDPARAMS;
    // Unlike the destination, the source is not clipped: a rectangle reaching outside is refused,
    // since the loops below compute positions from it without further checks.
    if (from.Left < 0 || from.Top < 0 || from.Right > s->Width || from.Bottom > s->Height)
      return DDRAW_ERR_INVALIDPARAMS;
    const uint8_t* sm = Bits(s);
    for (int32_t y = std::max(to.Top, 0); y < std::min(to.Bottom, dh); ++y) {
      // Counts from the unclipped edge, so clipping does not shift the picture: with to.Top = -10,
      // th = 100 and fh = 50, the first drawn row y = 0 reads source row 5.
      const int32_t sy = from.Top + static_cast<int32_t>(int64_t{y - to.Top} * fh / th);
      for (int32_t x = std::max(to.Left, 0); x < std::min(to.Right, dw); ++x) {
        const int32_t sx = from.Left + static_cast<int32_t>(int64_t{x - to.Left} * fw / tw);
        std::memcpy(dm + static_cast<size_t>(y) * d->Pitch + x * bytes,
                    sm + static_cast<size_t>(sy) * s->Pitch + sx * bytes, static_cast<size_t>(bytes));
      }
    }
  }
  if (d->What == Kind::Primary && !d->Memory.empty()) {
    uint8_t* screen = PlatScreen_Lock();
    std::memcpy(screen, d->Memory.data(), d->Memory.size());
    PlatScreen_Unlock();
  }
  return DDRAW_OK;
}

int32_t FlipSurface(Surface* s, uint32_t flags) {
  bool shown;
  {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    SimLog_Add("ddraw.flip flags=%u", flags);
    if (!s->Back) return DDRAW_ERR_NOTFOUND;
    if (IsLost(s)) return DDRAW_ERR_SURFACELOST;
    // Swapping the vectors exchanges the buffers without copying pixels, while the surfaces and
    // their interface pointers stay in place. A pixel pointer from an earlier lock belongs to the
    // other surface afterwards, so clients must lock again.
    std::swap(s->Memory, s->Back->Memory);
    shown = g_shown == s;
  }
  if (shown) Notify();
  return DDRAW_OK;
}

int32_t KeySurface(Surface* s, uint32_t flags, const DDrawColorKey* key) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  SimLog_Add("ddraw.key flags=%u value=0x%X", flags, key ? key->Low : 0);
  if (s->What != Kind::Primary || flags != DDCKEY_DESTOVERLAY || !key || !g_config.ColorKey)
    return DDRAW_ERR_INVALIDPARAMS;
  // The screen's plane receives the new key with the next Notify, while SimDDraw_Compose uses it
  // right away.
  g_key = key->Low;
  return DDRAW_OK;
}

int32_t OverlaySurface(Surface* s, const DDrawRect* src, Surface* dst, const DDrawRect* dr, uint32_t flags,
                       bool show, bool hide, bool keyed) {
  {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    SimLog_Add("ddraw.overlay flags=0x%X src=%d,%d,%d,%d dst=%d,%d,%d,%d", flags, src ? src->Left : -1,
               src ? src->Top : -1, src ? src->Right : -1, src ? src->Bottom : -1, dr ? dr->Left : -1,
               dr ? dr->Top : -1, dr ? dr->Right : -1, dr ? dr->Bottom : -1);
    if (s->What != Kind::Overlay || !dst || dst->What != Kind::Primary) return DDRAW_ERR_INVALIDPARAMS;
    if (IsLost(s)) return DDRAW_ERR_SURFACELOST;
    // Hide is tested first, so it wins when both flags are set, and it needs no rectangles. Hiding
    // a surface that is not the shown one leaves the shown one alone.
    if (hide) {
      if (g_shown == s) g_shown = nullptr;
    } else if (show) {
      if (!src || !dr) return DDRAW_ERR_INVALIDPARAMS;
      const int32_t sw = src->Right - src->Left, sh = src->Bottom - src->Top;
      const int32_t dw = dr->Right - dr->Left, dh = dr->Bottom - dr->Top;
      // The source must lie within the surface because Sample does no bounds check. The
      // destination may reach off the screen, as SimDDraw_Compose clips it.
      if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || src->Left < 0 || src->Top < 0 || src->Right > s->Width ||
          src->Bottom > s->Height)
        return DDRAW_ERR_INVALIDPARAMS;
      // There is a single plane, so this replaces another shown overlay. Nothing is stored before
      // the rectangles have passed, so refused ones leave the picture as it was.
      g_shown = s;
      g_src = *src, g_dst = *dr;
      g_keyed = keyed;
    } else {
      return DDRAW_ERR_INVALIDPARAMS;
    }
  }
  Notify();
  return DDRAW_OK;
}

// --- classic surface -----------------------------------------------------------------------------

uint32_t CRelease(DDrawSurfaceClassic* self) { return Release(FromClassic(self)); }
int32_t CBlt(DDrawSurfaceClassic* self, const DDrawRect* dst, DDrawSurfaceClassic* src, const DDrawRect* srcRect,
             uint32_t flags, DDrawBltFxClassic* fx) {
  return BltSurface(FromClassic(self), dst, src ? FromClassic(src) : nullptr, srcRect, flags, fx ? fx->FillColor : 0);
}
int32_t CFlip(DDrawSurfaceClassic* self, DDrawSurfaceClassic*, uint32_t flags) {
  return FlipSurface(FromClassic(self), flags);
}
int32_t CGetAttached(DDrawSurfaceClassic* self, const uint32_t* caps, DDrawSurfaceClassic** out) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  Surface* s = FromClassic(self);
  if (!out || !caps || !(*caps & DDSCAPS_BACKBUFFER) || !s->Back) return DDRAW_ERR_NOTFOUND;
  // The client gets a reference of its own and has to release it; the overlay's stays separate.
  ++s->Back->Refs;
  *out = &s->Back->Classic;
  return DDRAW_OK;
}
int32_t CGetDesc(DDrawSurfaceClassic* self, DDrawDescClassic* desc) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  if (!desc) return DDRAW_ERR_INVALIDPARAMS;
  Describe(FromClassic(self), desc, false);
  return DDRAW_OK;
}
int32_t CLock(DDrawSurfaceClassic* self, const DDrawRect*, DDrawDescClassic* desc, uint32_t flags, void*) {
  return LockSurface(FromClassic(self), desc, flags);
}
int32_t CRestore(DDrawSurfaceClassic* self) { return RestoreSurface(FromClassic(self)); }
// The clipper is accepted on a primary but not stored, so no reference is taken and blits are
// still clipped only to the surface's bounds.
int32_t CSetClipper(DDrawSurfaceClassic* self, DDrawClipper* clipper) {
  SimLog_Add("ddraw.clipper %s", clipper ? "attached" : "removed");
  return FromClassic(self)->What == Kind::Primary ? DDRAW_OK : DDRAW_ERR_INVALIDPARAMS;
}
int32_t CSetKey(DDrawSurfaceClassic* self, uint32_t flags, const DDrawColorKey* key) {
  return KeySurface(FromClassic(self), flags, key);
}
int32_t CUnlock(DDrawSurfaceClassic* self, void*) { return UnlockSurface(FromClassic(self)); }
int32_t COverlay(DDrawSurfaceClassic* self, const DDrawRect* src, DDrawSurfaceClassic* dst, const DDrawRect* dr,
                 uint32_t flags, DDrawOverlayFxClassic*) {
  return OverlaySurface(FromClassic(self), src, dst ? FromClassic(dst) : nullptr, dr, flags, flags & DDOVER_SHOW,
                        flags & DDOVER_HIDE, flags & DDOVER_KEYDEST);
}
// The entries are positional and must follow the order of the members in Vtbl.
const DDrawSurfaceClassic::Vtbl kSurfaceClassic = {CRelease, CBlt,      CFlip,       CGetAttached, CGetDesc, CLock,
                                                    CRestore, CSetClipper, CSetKey, CUnlock,      COverlay};

// --- CE surface ---------------------------------------------------------------------------------------

uint32_t ERelease(DDrawSurfaceCe* self) { return Release(FromCe(self)); }
int32_t EBlt(DDrawSurfaceCe* self, const DDrawRect* dst, DDrawSurfaceCe* src, const DDrawRect* srcRect, uint32_t flags,
             DDrawBltFxCe* fx) {
  return BltSurface(FromCe(self), dst, src ? FromCe(src) : nullptr, srcRect, flags, fx ? fx->FillColor : 0);
}
// The CE way to a back buffer, through a callback instead of CGetAttached's out parameter. A
// surface without one, or a null callback, is still a success with no call made.
int32_t EEnum(DDrawSurfaceCe* self, void* context, DDrawEnumCeFn fn) {
  Surface* back;
  {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    back = FromCe(self)->Back;
    if (!back || !fn) return DDRAW_OK;
    // Taken under the lock so the buffer cannot go away before the callback runs. It is not
    // dropped afterwards, so it passes to the callback, which has to release it.
    ++back->Refs;
  }
  DDrawDescCe desc{};
  desc.Size = sizeof(desc);
  {
    // The block ends before fn is called, so the client's code does not run under g_lock.
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Describe(back, &desc, false);
  }
  (void)fn(&back->Ce, &desc, context);
  return DDRAW_OK;
}
int32_t EFlip(DDrawSurfaceCe* self, DDrawSurfaceCe*, uint32_t flags) { return FlipSurface(FromCe(self), flags); }
int32_t EGetDesc(DDrawSurfaceCe* self, DDrawDescCe* desc) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  if (!desc) return DDRAW_ERR_INVALIDPARAMS;
  Describe(FromCe(self), desc, false);
  return DDRAW_OK;
}
int32_t ELock(DDrawSurfaceCe* self, const DDrawRect*, DDrawDescCe* desc, uint32_t flags, void*) {
  return LockSurface(FromCe(self), desc, flags);
}
int32_t ERestore(DDrawSurfaceCe* self) { return RestoreSurface(FromCe(self)); }
int32_t ESetKey(DDrawSurfaceCe* self, uint32_t flags, const DDrawColorKey* key) {
  return KeySurface(FromCe(self), flags, key);
}
int32_t EUnlock(DDrawSurfaceCe* self, const DDrawRect*) { return UnlockSurface(FromCe(self)); }
int32_t EOverlay(DDrawSurfaceCe* self, const DDrawRect* src, DDrawSurfaceCe* dst, const DDrawRect* dr, uint32_t flags,
                 DDrawOverlayFxCe* fx) {
  // In this layout the key can travel with the call. It is stored before OverlaySurface runs,
  // because the Notify in there hands it to the screen.
  const bool keyed = (flags & DDOVER_CE_KEYDESTOVERRIDE) && fx;
  if (keyed) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_key = fx->DestKey.Low;
  }
  return OverlaySurface(FromCe(self), src, dst ? FromCe(dst) : nullptr, dr, flags, flags & DDOVER_CE_SHOW,
                        flags & DDOVER_CE_HIDE, keyed);
}
const DDrawSurfaceCe::Vtbl kSurfaceCe = {ERelease, EBlt,    EEnum,   EFlip,   EGetDesc,
                                          ELock,    ERestore, ESetKey, EUnlock, EOverlay};

// --- creating surfaces ----------------------------------------------------------------------------

// Makes the surface a description asks for (either layout); the caps
// words are those of the layout.
int32_t Create(const DDrawPixelFormat* asked, uint32_t flags, uint32_t caps, int32_t width, int32_t height,
               uint32_t backCount, Surface** out) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  // The capability bits differ between the layouts, so the tests below use only the names chosen
  // here.
  const bool ce = g_layout == 2;
  const uint32_t primaryCap = ce ? DDSCAPS_CE_PRIMARYSURFACE : DDSCAPS_PRIMARYSURFACE;
  const uint32_t overlayCap = ce ? DDSCAPS_CE_OVERLAY : DDSCAPS_OVERLAY;
  const uint32_t flipCap = ce ? DDSCAPS_CE_FLIP : DDSCAPS_FLIP;
  const uint32_t videoCap = ce ? DDSCAPS_CE_VIDEOMEMORY : DDSCAPS_VIDEOMEMORY;
  const uint32_t backCap = ce ? DDSCAPS_CE_BACKBUFFER : DDSCAPS_BACKBUFFER;
  DDrawPixelFormat format = (flags & DDSD_PIXELFORMAT) && asked ? *asked : ScreenPixelFormat();
  // % 100 keeps the depth to two digits, so "RGB32" and the four-character codes both fit.
  char name[8];
  if (format.Flags & DDPF_FOURCC) FourText(format.FourCC, name);
  else std::snprintf(name, sizeof(name), "RGB%u", format.BitCount % 100);
  const auto log = [&](const char* result) {
    SimLog_Add("ddraw.surface caps=0x%X %dx%d fmt=%s back=%u %s", caps, width, height, name,
               (flags & DDSD_BACKBUFFERCOUNT) ? backCount : 0, result);
  };
  *out = nullptr;
  // A primary takes its size and format from the screen, whatever the description asked for, and
  // none of the checks further down apply to it.
  if (caps & primaryCap) {
    if (SimFault_Hit("ddraw.primary")) {
      log("refused");
      return DDRAW_ERR_GENERIC;
    }
    int32_t w, h;
    PrimarySize(&w, &h);
    width = w, height = h;
    const uint32_t memory = ce && g_config.PrimarySystemMemory ? DDSCAPS_CE_SYSTEMMEMORY : videoCap;
    *out = NewSurface(Kind::Primary, primaryCap | memory, ScreenPixelFormat(), w, h);
    log("ok");
    return DDRAW_OK;
  }
  int32_t pitch;
  const bool overlay = caps & overlayCap;
  // Layout comes last in the chain, when both sizes are known to be positive, because it converts
  // them to size_t. Its pitch is not used here; NewSurface computes it again.
  bool refused = !(flags & DDSD_WIDTH) || !(flags & DDSD_HEIGHT) || width <= 0 || height <= 0 ||
                 Layout(format, width, height, &pitch) == 0;
  if (overlay) {
    refused = refused || !g_config.Overlay || width > g_config.MaxOverlayWidth || height > g_config.MaxOverlayHeight;
    // It is not enough that Layout can size a format: the configured device must list it as well.
    if ((format.Flags & DDPF_FOURCC) &&
        std::find(g_config.FourCCs.begin(), g_config.FourCCs.end(), format.FourCC) == g_config.FourCCs.end())
      refused = true;
    // RGB overlays only in the screen's depth.
    if (!(format.Flags & DDPF_FOURCC) && format.BitCount != ScreenPixelFormat().BitCount) refused = true;
    // A flipping overlay must state exactly one back buffer. Without the flip bit a nonzero count
    // is refused, as no buffer would be made for it.
    if ((caps & flipCap) && (!g_config.BackBuffer || !(flags & DDSD_BACKBUFFERCOUNT) || backCount != 1))
      refused = true;
    if (!(caps & flipCap) && (flags & DDSD_BACKBUFFERCOUNT) && backCount) refused = true;
  } else {
    // Offscreen surfaces must share the screen's depth, since BltSurface copies pixels without
    // converting them.
    refused = refused || (format.Flags & DDPF_FOURCC) || !g_config.OffscreenVideo ||
              format.BitCount != ScreenPixelFormat().BitCount;
  }
  if (refused) {
    log("refused");
    return overlay ? DDRAW_ERR_INVALIDPIXELFORMAT : DDRAW_ERR_OUTOFVIDEOMEMORY;
  }
  Surface* s = NewSurface(overlay ? Kind::Overlay : Kind::Offscreen, caps, format, width, height);
  if (overlay && (caps & flipCap)) {
    // Made with the overlay's format and size, so FlipSurface can swap the two memories as they
    // are. Its first reference is the one the overlay gives up in Release.
    s->Back = NewSurface(Kind::Back, (caps & ~flipCap) | backCap, format, width, height);
    s->Back->Front = s;
  }
  *out = s;
  log("ok");
  return DDRAW_OK;
}

// --- the library objects -----------------------------------------------------------------------------

extern const DDrawObject::Vtbl kObject;
extern const DDrawClassic::Vtbl kClassic;
extern const DDrawCe::Vtbl kCe;

// Frees only the library object. Surfaces hold no link to it and live on until their own release.
uint32_t LibRelease(Library* l) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  const int32_t left = --l->Refs;
  if (left == 0) {
    SimLog_Add("ddraw.release library");
    delete l;
  }
  return static_cast<uint32_t>(left);
}

// Grants only the interface of the installed layout, so a client that asks for both learns which
// device it runs on: under CE, DDRAW_IID_CLASSIC gives DDRAW_ERR_NOINTERFACE and a null pointer.
// Success adds a reference to the count shared by all interfaces.
int32_t Query(Library* l, const DDrawGuid* iid, void** out) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  if (!out || !iid) return DDRAW_ERR_INVALIDPARAMS;
  *out = nullptr;
  if (g_layout == 1 && DDraw_SameGuid(*iid, DDRAW_IID_CLASSIC)) *out = &l->Classic;
  else if (g_layout == 2 && DDraw_SameGuid(*iid, DDRAW_IID_CE)) *out = &l->Ce;
  if (!*out) return DDRAW_ERR_NOINTERFACE;
  ++l->Refs;
  return DDRAW_OK;
}

int32_t OQuery(DDrawObject* self, const DDrawGuid* iid, void** out) { return Query(LibOf(self), iid, out); }
uint32_t OAddRef(DDrawObject* self) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  return static_cast<uint32_t>(++LibOf(self)->Refs);
}
uint32_t ORelease(DDrawObject* self) { return LibRelease(LibOf(self)); }
const DDrawObject::Vtbl kObject = {OQuery, OAddRef, ORelease};

uint32_t ClipRelease(DDrawClipper* self) {
  // The interface is the first member, so its address is also the Clipper's.
  auto* c = reinterpret_cast<Clipper*>(self);
  if (--c->Refs > 0) return static_cast<uint32_t>(c->Refs);
  SimLog_Add("ddraw.release clipper");
  delete c;
  return 0;
}
int32_t ClipSetHWnd(DDrawClipper*, uint32_t, void* window) { return window ? DDRAW_OK : DDRAW_ERR_INVALIDPARAMS; }
const DDrawClipper::Vtbl kClipper = {ClipRelease, ClipSetHWnd};

int32_t CQuery(DDrawClassic* self, const DDrawGuid* iid, void** out) { return Query(LibOf(self), iid, out); }
uint32_t CAddRef(DDrawClassic* self) { return OAddRef(&LibOf(self)->Object); }
uint32_t CLibRelease(DDrawClassic* self) { return LibRelease(LibOf(self)); }
int32_t CCreateClipper(DDrawClassic*, uint32_t, DDrawClipper** out, void*) {
  SimLog_Add("ddraw.clipper created");
  if (!out) return DDRAW_ERR_INVALIDPARAMS;
  auto* c = new Clipper{};
  c->I.V = &kClipper;
  c->Refs = 1;
  *out = &c->I;
  return DDRAW_OK;
}
int32_t CCreateSurface(DDrawClassic*, DDrawDescClassic* d, DDrawSurfaceClassic** out, void*) {
  if (!d || !out) return DDRAW_ERR_INVALIDPARAMS;
  Surface* s;
  // Create nulls s before its first return, so a refusal gives the client a null pointer along
  // with the error.
  const int32_t e = Create(&d->PixelFormat, d->Flags, (d->Flags & DDSD_CAPS) ? d->Caps : 0,
                           static_cast<int32_t>(d->Width), static_cast<int32_t>(d->Height), d->BackBufferCount, &s);
  *out = s ? &s->Classic : nullptr;
  return e;
}
int32_t CGetCaps(DDrawClassic*, DDrawCapsClassic* driver, DDrawCapsClassic*) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  SimLog_Add("ddraw.caps");
  // The client states how large its struct is. A mismatch is refused before anything is written,
  // because the clearing below covers the full sizeof.
  if (!driver || driver->Size != sizeof(DDrawCapsClassic)) return DDRAW_ERR_INVALIDPARAMS;
  const SimDDrawConfig& c = g_config;
  *driver = DDrawCapsClassic{};
  driver->Size = sizeof(DDrawCapsClassic);
  // The alignment bits are set only for nonzero alignments, so flags and values cannot contradict
  // each other.
  driver->Caps = (c.Overlay ? DDCAPS_OVERLAY : 0) | (c.ColorKey ? DDCAPS_COLORKEY : 0) |
                 (c.BltStretch ? DDCAPS_BLTSTRETCH : 0) | (c.OverlayStretch ? DDCAPS_OVERLAYSTRETCH : 0) |
                 (c.AlignBoundaryDest ? DDCAPS_ALIGNBOUNDARYDEST : 0) | (c.AlignSizeDest ? DDCAPS_ALIGNSIZEDEST : 0);
  driver->FXCaps = c.FXCaps;
  driver->VidMemTotal = driver->VidMemFree = c.VidMemTotal;
  driver->MaxVisibleOverlays = c.Overlay ? c.MaxVisibleOverlays : 0;
  driver->NumFourCCCodes = static_cast<uint32_t>(c.FourCCs.size());
  driver->AlignBoundaryDest = c.AlignBoundaryDest;
  driver->AlignSizeDest = c.AlignSizeDest;
  driver->MinOverlayStretch = c.MinOverlayStretch;
  driver->MaxOverlayStretch = c.MaxOverlayStretch;
  return DDRAW_OK;
}
int32_t CCoop(DDrawClassic*, void*, uint32_t flags) {
  SimLog_Add("ddraw.coop flags=0x%X", flags);
  return DDRAW_OK;
}
const DDrawClassic::Vtbl kClassic = {CQuery, CAddRef, CLibRelease, CCreateClipper, CCreateSurface, CGetCaps, CCoop};

int32_t EQuery(DDrawCe* self, const DDrawGuid* iid, void** out) { return Query(LibOf(self), iid, out); }
uint32_t EAddRef(DDrawCe* self) { return OAddRef(&LibOf(self)->Object); }
uint32_t ELibRelease(DDrawCe* self) { return LibRelease(LibOf(self)); }
int32_t ECreateSurface(DDrawCe*, DDrawDescCe* d, DDrawSurfaceCe** out, void*) {
  if (!d || !out) return DDRAW_ERR_INVALIDPARAMS;
  Surface* s;
  const int32_t e = Create(&d->PixelFormat, d->Flags, (d->Flags & DDSD_CAPS) ? d->Caps : 0,
                           static_cast<int32_t>(d->Width), static_cast<int32_t>(d->Height), d->BackBufferCount, &s);
  *out = s ? &s->Ce : nullptr;
  return e;
}
int32_t EGetCaps(DDrawCe*, DDrawCapsCe* driver, DDrawCapsCe*) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  SimLog_Add("ddraw.caps");
  if (!driver || driver->Size != sizeof(DDrawCapsCe)) return DDRAW_ERR_INVALIDPARAMS;
  const SimDDrawConfig& c = g_config;
  *driver = DDrawCapsCe{};
  driver->Size = sizeof(DDrawCapsCe);
  driver->VidMemTotal = driver->VidMemFree = c.VidMemTotal;
  driver->NumFourCCCodes = static_cast<uint32_t>(c.FourCCs.size());
  // Reports less than CGetCaps from the same configuration: blit stretching, overlay stretching
  // and FXCaps are not passed on, and only the stretch limits below speak of scaling.
  driver->OverlayCaps = (c.Overlay ? DDOVERLAYCAPS_OVERLAYSUPPORT : 0) | (c.ColorKey ? DDOVERLAYCAPS_CKEYDEST : 0);
  driver->MaxVisibleOverlays = c.Overlay ? c.MaxVisibleOverlays : 0;
  driver->AlignBoundaryDest = c.AlignBoundaryDest;
  driver->AlignSizeDest = c.AlignSizeDest;
  driver->MinOverlayStretch = c.MinOverlayStretch;
  driver->MaxOverlayStretch = c.MaxOverlayStretch;
  return DDRAW_OK;
}
int32_t ECoop(DDrawCe*, void*, uint32_t flags) {
  SimLog_Add("ddraw.coop flags=0x%X", flags);
  return DDRAW_OK;
}
const DDrawCe::Vtbl kCe = {EQuery, EAddRef, ELibRelease, ECreateSurface, EGetCaps, ECoop};

// Hands out the plain object with one reference; the client reaches the layout's interface through
// its Query. On the injected fault the out pointer is already null.
int32_t DirectDrawCreate(const DDrawGuid*, DDrawObject** out, void*) {
  SimLog_Add("ddraw.create");
  if (!out) return DDRAW_ERR_INVALIDPARAMS;
  *out = nullptr;
  if (SimFault_Hit("ddraw.create")) return DDRAW_ERR_GENERIC;
  auto* l = new Library{};
  l->Object.V = &kObject;
  l->Classic.V = &kClassic;
  l->Ce.V = &kCe;
  l->Refs = 1;
  *out = &l->Object;
  return DDRAW_OK;
}

// SimDDraw_Install passes the count 1 as a literal, so a further entry needs that call changed
// too.
const PlatModuleEntry kEntries[] = {{"DirectDrawCreate", reinterpret_cast<void*>(&DirectDrawCreate)}};

// GETRAWFRAMEBUFFER of a CE device: the screen as it lies in memory.
int32_t RawFrameBuffer(void*, int32_t, int32_t, const void*, int32_t outSize, void* out) {
  if (!out || outSize < static_cast<int32_t>(sizeof(PlatRawFrameBufferInfo))) return -1;
  const PlatScreenFormat f = Screen();
  auto* info = static_cast<PlatRawFrameBufferInfo*>(out);
  const int32_t bpp = f.Layout.Bits <= 8 ? 1 : f.Layout.Bits / 8;
  uint8_t* first;
  int32_t xs, ys, w, h;
  int32_t direction;
  {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    direction = g_config.Direction;
  }
  // Describes the device screen itself, even when the primary has a shadow. A client finds pixel
  // (x, y) at FramePointer + y * StrideY + x * StrideX, where either stride may be negative.
  Orient(PlatScreen_Pixels(), f.Width, f.Height, bpp, f.Pitch, direction, &first, &xs, &ys, &w, &h);
  // The green mask tells the 16-bit layouts apart: 0x7E0 has six bits and means 565, another mask
  // is reported as 555. Other depths get 0.
  info->Format = f.Layout.Bits == 16 ? (f.Layout.GMask == 0x7E0 ? PLATGDI_RAW_565 : PLATGDI_RAW_555) : 0;
  info->Bpp = static_cast<uint16_t>(f.Layout.Bits);
  info->FramePointer = first;
  info->StrideX = xs, info->StrideY = ys;
  info->PixelsX = w, info->PixelsY = h;
  return 1;
}

}  // namespace

std::vector<uint32_t> SimDDraw_DefaultFourCCs() {
  return {Four("YV12"), Four("IYUV"), Four("I420"), Four("YUY2"), Four("UYVY"), Four("YVYU"), Four("NV12")};
}

// Affects later calls only; existing surfaces keep their memory and size. SimDDraw_Install resets
// the configuration, so call this after it.
void SimDDraw_Configure(const SimDDrawConfig& config) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  g_config = config;
}

SimDDrawConfig SimDDraw_Config() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  return g_config;
}

void SimDDraw_LoseSurfaces() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  // Back buffers are marked too. Each surface stays lost until it is restored itself.
  for (Surface* s : g_surfaces) s->Lost = true;
}

int32_t SimDDraw_LiveSurfaces() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  // A back buffer counts as a surface of its own, so a flipping overlay adds two.
  return static_cast<int32_t>(g_surfaces.size());
}

bool SimDDraw_OverlayShown() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  return g_shown != nullptr;
}

bool SimDDraw_Compose(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) {
  // Gives the primary with the compositor's own plane on it; the DirectDraw overlay goes on top.
  // It runs before g_lock is taken, so the two locks are not nested here.
  if (!SimComp_Compose(pixels, width, height)) return false;
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  Surface* s = g_shown;
  if (!s) return true;
  const int32_t sw = g_src.Right - g_src.Left, sh = g_src.Bottom - g_src.Top;
  const int32_t dw = g_dst.Right - g_dst.Left, dh = g_dst.Bottom - g_dst.Top;
  for (int32_t y = std::max(g_dst.Top, 0); y < std::min(g_dst.Bottom, *height); ++y)
    for (int32_t x = std::max(g_dst.Left, 0); x < std::min(g_dst.Right, *width); ++x) {
      // Tests the raw screen pixel rather than the composed one, so what the compositor's plane
      // has drawn there does not affect the key.
      if (g_keyed && PrimaryRaw(x, y) != g_key) continue;
      // Offsets count from the unclipped left edge: a source 176 wide shown 352 wide at Left = 20
      // maps x = 121 to 101 * 176 / 352 = 50.
      const int32_t sx = g_src.Left + static_cast<int32_t>(int64_t{x - g_dst.Left} * sw / dw);
      const int32_t sy = g_src.Top + static_cast<int32_t>(int64_t{y - g_dst.Top} * sh / dh);
      (*pixels)[static_cast<size_t>(y) * *width + x] = Sample(s->Format, s->Memory.data(), s->Pitch, s->Width,
                                                              s->Height, sx, sy);
    }
  return true;
}

// Switches the simulated device: layout 1 is classic, 2 is CE, and 0 takes the module away.
// Configuration, key and shown overlay start afresh each time.
void SimDDraw_Install(int layout, bool colorKey) {
  bool hide;
  {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_layout = layout;
    g_config = SimDDrawConfig{};
    g_config.FourCCs = SimDDraw_DefaultFourCCs();
    g_config.ColorKey = colorKey;
    // Surfaces a previous device left behind are forgotten (their owners
    // are gone with their Context).
    hide = g_shown != nullptr;
    g_shown = nullptr;
    g_key = 0;
  }
  // g_shown is null by now, so Notify removes the plane from the screen, which otherwise would
  // keep the previous device's overlay.
  if (hide) Notify();
  // Removes the escape only if an earlier call set it for the CE layout, so a handler registered
  // elsewhere is left alone.
  if (g_rawEscape) PlatGdi_SetEscape(PLATGDI_GETRAWFRAMEBUFFER, nullptr, nullptr);
  g_rawEscape = layout == 2;
  if (layout == 0) {
    PlatModule_Unregister(u"DDRAW.DLL");
    return;
  }
  (void)PlatModule_Register(u"DDRAW.DLL", kEntries, 1);
  if (g_rawEscape) PlatGdi_SetEscape(PLATGDI_GETRAWFRAMEBUFFER, RawFrameBuffer, nullptr);
}
