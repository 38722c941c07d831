/*
 * Shows video through DirectDraw: as a hardware overlay, by device copies from an offscreen
 * surface, or by drawing straight into the primary. Create loads the library and takes the classic
 * interface or else the CE one, and Install fills the member table with templates built for that
 * layout. Init picks the mode and makes the surfaces, Update works out rectangles and effects and
 * remakes the surface when its size no longer fits, and Blit draws a frame and flips or copies it.
 * All share the DDrawOutput, which the classic variant guards with a recursive lock.
 */
#include "video_out/ddraw/ddraw_output.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "engine/graph/pixel_format.h"
#include "engine/output/screen_format.h"
#include "framework/context/crash.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "framework/stream/stream.h"
#include "platform/os/fault_guard.h"
#include "platform/gui/gdi.h"

// Rows are tried from top to bottom, so their order is the order of preference; the second number
// is the class to which the Format setting can restrict the search. The row with code 0 ends the
// loop in Init and must stay last.
const DDrawFourCCRow g_DDrawFourCCs[] = {
    {FOURCC("YV12"), 1}, {FOURCC("IYUV"), 1}, {FOURCC("I420"), 1}, {FOURCC("IMC2"), 1}, {FOURCC("IMC4"), 1},
    {FOURCC("YV16"), 1}, {FOURCC("YUY2"), 2}, {FOURCC("YUNV"), 2}, {FOURCC("V422"), 2}, {FOURCC("YUYV"), 2},
    {FOURCC("YVYU"), 2}, {FOURCC("UYVY"), 2}, {FOURCC("Y422"), 2}, {FOURCC("UYNV"), 2}, {0, 0},
};

// Makes both steps positive with Pitch the larger one, and returns direction bits that record what
// was changed. The swap comes first because the mirror tests need the final roles of the two
// steps. For example 320x240 with XPitch 480 and Pitch -2 becomes 240x320 with Pitch 480 and
// XPitch -2; then Surface moves by -2 * 239 = -478 bytes, XPitch becomes 2, and the result is
// DIR_SWAPXY | DIR_MIRRORX.
int32_t DDrawCe_NormalizeDesc(DDrawDescCe* d) {
  int32_t direction = 0;
  const auto magnitude = [](int32_t v) { return v < 0 ? -int64_t{v} : int64_t{v}; };
  if (magnitude(d->Pitch) < magnitude(d->XPitch)) {
    std::swap(d->Width, d->Height);
    std::swap(d->Pitch, d->XPitch);
    direction |= DIR_SWAPXY;
  }
  // Pointer moves in integers: a description read without a lock has none.
  auto move = [d](int64_t bytes) {
    if (d->Surface) d->Surface = reinterpret_cast<void*>(reinterpret_cast<intptr_t>(d->Surface) + bytes);
  };
  if (d->XPitch < 0) {
    // With a negative step the pointer names the pixel at the highest address of the row; the
    // other end, Width - 1 steps on, is where a walk with the positive step has to begin.
    move(int64_t{d->XPitch} * (static_cast<int64_t>(d->Width) - 1));
    d->XPitch = -d->XPitch;
    direction |= DIR_MIRRORX;
  }
  if (d->Pitch < 0) {
    move(int64_t{d->Pitch} * (static_cast<int64_t>(d->Height) - 1));
    d->Pitch = -d->Pitch;
    direction |= DIR_MIRRORY;
  }
  return direction;
}

namespace {

constexpr uint32_t kColorKey = 0x200020;  // red 0x20, green 0, blue 0x20
constexpr int32_t kOne = 0x10000;
constexpr int32_t kMaxSide = 2048;  // inputs this wide or high never get an overlay
constexpr Tick kNoClock = -3;       // a frame's time when the clock reports none
constexpr FourCC kPlayerClass = FOURCC("PLAY");
constexpr uint32_t kPlayerReapply = 0x90;

DDrawOutput* AsDd(Overlay* o) { return reinterpret_cast<DDrawOutput*>(o); }

// The classic variant's lock (none in the CE variant).
class Guard {
 public:
  // A null Lock makes the guard do nothing. The mutex is recursive because Update still holds it
  // when it calls Show through the member table, and Show takes it again.
  explicit Guard(DDrawOutput* d) : m_(static_cast<std::recursive_mutex*>(d->Lock)) {
    if (m_) m_->lock();
  }
  ~Guard() {
    if (m_) m_->unlock();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  std::recursive_mutex* m_;
};

// --- the two interface layouts ----------------------------------------------------------------------

struct Classic {
  using Dd = DDrawClassic;
  using Surf = DDrawSurfaceClassic;
  using Desc = DDrawDescClassic;
  using BltFx = DDrawBltFxClassic;
  static constexpr bool kCe = false;
  static constexpr uint32_t kPrimaryCaps = DDSCAPS_PRIMARYSURFACE;
  static constexpr uint32_t kVideoCaps = DDSCAPS_VIDEOMEMORY;
  static constexpr uint32_t kOverlayCaps = DDSCAPS_VIDEOMEMORY | DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
  static constexpr uint32_t kFlipBits = DDSCAPS_FLIP | DDSCAPS_COMPLEX;
  static constexpr uint32_t kLockFlags = DDLOCK_WAIT;
  static constexpr uint32_t kBltCopy = DDBLT_WAIT;
  static constexpr uint32_t kBltFill = DDBLT_COLORFILL;
  static constexpr uint32_t kFlipFlags = DDFLIP_WAIT;
  static constexpr uint32_t kHide = DDOVER_HIDE;
  static Dd*& dd(DDrawOutput* d) { return d->Dd; }
  static Surf*& primary(DDrawOutput* d) { return d->Primary; }
  static Surf*& video(DDrawOutput* d) { return d->Video; }
  static Surf*& back(DDrawOutput* d) { return d->Back; }
  static int32_t Normalize(Desc*) { return 0; }
  static void* Pointer(const Desc& desc) { return desc.Surface; }
};

struct Ce {
  using Dd = DDrawCe;
  using Surf = DDrawSurfaceCe;
  using Desc = DDrawDescCe;
  using BltFx = DDrawBltFxCe;
  static constexpr bool kCe = true;
  static constexpr uint32_t kPrimaryCaps = DDSCAPS_CE_PRIMARYSURFACE;
  static constexpr uint32_t kVideoCaps = DDSCAPS_CE_VIDEOMEMORY;
  static constexpr uint32_t kOverlayCaps = DDSCAPS_CE_VIDEOMEMORY | DDSCAPS_CE_OVERLAY | DDSCAPS_CE_FLIP;
  static constexpr uint32_t kFlipBits = DDSCAPS_CE_FLIP;
  static constexpr uint32_t kLockFlags = DDLOCK_CE_WAITNOTBUSY;
  static constexpr uint32_t kBltCopy = DDBLT_CE_WAITNOTBUSY;
  static constexpr uint32_t kBltFill = DDBLT_CE_WAITNOTBUSY | DDBLT_COLORFILL;
  static constexpr uint32_t kFlipFlags = DDFLIP_CE_WAITNOTBUSY;
  static constexpr uint32_t kHide = DDOVER_CE_HIDE;
  static Dd*& dd(DDrawOutput* d) { return d->DdCe; }
  static Surf*& primary(DDrawOutput* d) { return d->PrimaryCe; }
  static Surf*& video(DDrawOutput* d) { return d->VideoCe; }
  static Surf*& back(DDrawOutput* d) { return d->BackCe; }
  static int32_t Normalize(Desc* desc) { return DDrawCe_NormalizeDesc(desc); }
  static void* Pointer(const Desc& desc) { return desc.Surface; }
};

template <typename T>
void ReleaseOf(T*& p) {
  if (p) p->V->Release(p);
  p = nullptr;
}

// --- formats and descriptions ---------------------------------------------------------------------

// The description's pixel format and size as a VideoFormat.
template <typename L>
void DescToFormat(const typename L::Desc& desc, int32_t direction, VideoFormat* out) {
  VideoFormat f{};
  f.Direction = direction;
  f.Aspect = ASPECT_ONE;
  f.Width = static_cast<int32_t>(desc.Width);
  f.Height = static_cast<int32_t>(desc.Height);
  f.Pitch = desc.Pitch;
  const DDrawPixelFormat& p = desc.PixelFormat;
  if (p.Flags & DDPF_FOURCC) {
    f.Pixel.Flags = PF_FOURCC;
    f.Pixel.FourCC = p.FourCC;
  } else if (p.Flags & DDPF_RGB) {
    f.Pixel.Flags = PF_RGB;
    f.Pixel.BitCount = static_cast<int32_t>(p.BitCount);
    f.Pixel.RMask = p.RMask, f.Pixel.GMask = p.GMask, f.Pixel.BMask = p.BMask;
  } else {
    int32_t bits = 0;
    if (p.Flags & DDPF_PALETTEINDEXED8) bits = 8;
    else if (!L::kCe && (p.Flags & DDPF_PALETTEINDEXED1)) bits = 1;
    else if (!L::kCe && (p.Flags & DDPF_PALETTEINDEXED2)) bits = 2;
    else if (!L::kCe && (p.Flags & DDPF_PALETTEINDEXED4)) bits = 4;
    if (bits) {
      f.Pixel.Flags = PF_PALETTE;
      f.Pixel.BitCount = bits;
    }
  }
  *out = f;
}

// A description of the format's size (and pixel format); false for a
// pixel format the library has no words for.
template <typename L>
bool FormatToDesc(const VideoFormat& f, bool withPixelFormat, typename L::Desc* out) {
  // Built in a local, so *out is untouched when the function returns false. Without a pixel format
  // the choice is left to the driver, and the conversion cannot fail.
  typename L::Desc d{};
  d.Size = sizeof(d);
  d.Flags = DDSD_HEIGHT | DDSD_WIDTH;
  d.Width = static_cast<uint32_t>(f.Width);
  d.Height = static_cast<uint32_t>(f.Height);
  if (withPixelFormat) {
    DDrawPixelFormat& p = d.PixelFormat;
    p.Size = sizeof(p);
    const PixelFormat& pf = f.Pixel;
    if (pf.Flags & PF_FOURCC) {
      p.Flags = DDPF_FOURCC;
      p.FourCC = pf.FourCC;
    } else if (pf.Flags & PF_RGB) {
      p.Flags = DDPF_RGB;
      p.BitCount = static_cast<uint32_t>(pf.BitCount);
      p.RMask = pf.RMask, p.GMask = pf.GMask, p.BMask = pf.BMask;
    } else if (pf.Flags & PF_PALETTE) {
      p.BitCount = static_cast<uint32_t>(pf.BitCount);
      switch (pf.BitCount) {
        case 8: p.Flags = DDPF_PALETTEINDEXED8; break;
        case 4: p.Flags = L::kCe ? 0 : DDPF_PALETTEINDEXED4; break;
        case 2: p.Flags = L::kCe ? 0 : DDPF_PALETTEINDEXED2; break;
        case 1: p.Flags = L::kCe ? 0 : DDPF_PALETTEINDEXED1; break;
        default: p.Flags = 0; break;
      }
      if (!p.Flags) return false;
    } else {
      return false;
    }
    d.Flags |= DDSD_PIXELFORMAT;
  }
  *out = d;
  return true;
}

// Rounds an alignment up to a power of two between 1 and 16: 0 gives 1, 6 gives 8, and 20 stops at
// 16.
int32_t PowerOfTwoAtLeast(uint32_t v) {
  int32_t a = 1;
  while (a < 16 && static_cast<uint32_t>(a) < v) a <<= 1;
  return a;
}

// --- surfaces -------------------------------------------------------------------------------------------

// The plane pointers of a locked surface: every plane of a FOURCC surface
// lies behind its first, where the blitter finds it.
void SurfacePlanes(void* bits, void* planes[MAXPLANES]) {
  for (int i = 0; i < MAXPLANES; ++i) planes[i] = nullptr;
  planes[0] = bits;
}

// Fills a locked surface of format f with a pixel value (Y, U, V in bytes
// 0, 1, 2 for YUV: the first chroma plane or half gets byte 1); false for
// a format it has no fill for.
bool FillSurface(uint8_t* bits, const VideoFormat& f, int32_t width, int32_t height, int32_t pitch, uint32_t value) {
  int xs = 0, ys = 0, ps = 0;
  if (PixFmt_ChromaShifts(&f.Pixel, &xs, &ys, &ps) && PixFmt_BitsPerPixel(&f.Pixel) == 8) {
    PixFmt_FillRect(bits, pitch, 0, 0, width, height, 8, value & 0xFF);
    // Chroma starts right after pitch * height luma bytes. For a 320x240 surface with pitch 320
    // and all three shifts 1, that is byte 76800; each chroma plane is then 160x120 with pitch
    // 160, and the second one begins 160 * 120 = 19200 bytes after the first.
    uint8_t* chroma = bits + static_cast<ptrdiff_t>(pitch) * height;
    const uint8_t first = static_cast<uint8_t>(value >> 8), second = static_cast<uint8_t>(value >> 16);
    const int32_t cw = width >> xs, ch = height >> ys, cp = pitch >> ps;
    if (f.Pixel.FourCC == FOURCC("NV12") || f.Pixel.FourCC == FOURCC("NV21")) {
      for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < cw; ++x) {
          chroma[static_cast<ptrdiff_t>(y) * pitch + 2 * x] = first;
          chroma[static_cast<ptrdiff_t>(y) * pitch + 2 * x + 1] = second;
        }
    } else if (ps == 0) {  // IMC2, IMC4: both halves side by side in rows of the whole pitch
      PixFmt_FillRect(chroma, pitch, 0, 0, cw, ch, 8, first);
      PixFmt_FillRect(chroma + pitch / 2, pitch, 0, 0, cw, ch, 8, second);
    } else {
      PixFmt_FillRect(chroma, cp, 0, 0, cw, ch, 8, first);
      PixFmt_FillRect(chroma + static_cast<ptrdiff_t>(cp) * ch, cp, 0, 0, cw, ch, 8, second);
    }
    return true;
  }
  if (PixFmt_IsPacked422(&f.Pixel)) {
    PixFmt_FillRect(bits, pitch, 0, 0, width / 2, height, 32, value);
    return true;
  }
  if (const int bpp = PixFmt_BitsPerPixel(&f.Pixel)) {
    PixFmt_FillRect(bits, pitch, 0, 0, width, height, bpp, value);
    return true;
  }
  return false;
}

// Fills a surface black; false when it cannot be locked, has no fill or
// the fill faulted (the driver's memory went away under it).
template <typename L>
bool ClearSurface(typename L::Surf* s) {
  typename L::Desc desc{};
  desc.Size = sizeof(desc);
  if (s->V->Lock(s, nullptr, &desc, L::kLockFlags, nullptr) != DDRAW_OK) return false;
  const int32_t direction = L::Normalize(&desc);
  VideoFormat f;
  DescToFormat<L>(desc, direction, &f);
  (void)PixFmt_FillYuvMasks(&f.Pixel);
  auto* bits = static_cast<uint8_t*>(L::Pointer(desc));
  const int32_t width = static_cast<int32_t>(desc.Width), height = static_cast<int32_t>(desc.Height);
  // Black has to be computed for the format, since in YUV a pixel of zero bytes is not black.
  const uint32_t black = PixFmt_ColorToPixel(0, &f.Pixel);
  // Volatile because it is written between sigsetjmp and a possible jump back, when an ordinary
  // local could end up with an indeterminate value. If the fill faults, it is still false, and the
  // guard is disarmed and the surface unlocked as usual.
  volatile bool done = false;
  if (bits && width > 0 && height > 0 && desc.Pitch > 0) {
    FaultGuard guard;
    FaultGuard_Arm(&guard);
    if (sigsetjmp(guard.Jump, 1) == 0) done = FillSurface(bits, f, width, height, desc.Pitch, black);
    FaultGuard_Disarm(&guard);
  }
  s->V->Unlock(s, nullptr);
  return done;
}

template <typename L>
void ReleaseVideo(DDrawOutput* d) {
  // The back buffer goes before the surface it is attached to, and the overlay is hidden while the
  // primary still exists, because UpdateOverlay needs both surfaces. Done therefore calls this
  // before it releases the primary.
  ReleaseOf(L::back(d));
  if (auto*& v = L::video(d)) {
    if (d->Mode == DDRAW_MODE_OVERLAY && L::primary(d))
      (void)v->V->UpdateOverlay(v, nullptr, L::primary(d), nullptr, L::kHide, nullptr);
    ReleaseOf(v);
  }
}

// The enumeration hands over surfaces with a reference of their own. The first is kept and its
// reference becomes the caller's, with 1 asking for more; the next one is released and 0 ends the
// enumeration.
int32_t KeepFirst(DDrawSurfaceCe* s, DDrawDescCe*, void* context) {
  auto** first = static_cast<DDrawSurfaceCe**>(context);
  if (!*first) {
    *first = s;
    return 1;
  }
  s->V->Release(s);
  return 0;
}

// Makes the video surface of the surface format (with or without its
// pixel format); 1 when it exists afterwards.
template <typename L>
int CreateVideoSurface(DDrawOutput* d, bool withPixelFormat) {
  // Remembered so that Update can remake the surface the same way when the size changes.
  // d->SurfaceFormat is both request and result: it goes in as the wanted size and pixel format
  // and comes back as what the driver really made.
  d->WithPixelFormat = withPixelFormat;
  ReleaseOf(L::back(d));
  if (L::video(d)) {
    if (L::kCe && d->Mode == DDRAW_MODE_OVERLAY && L::primary(d))
      (void)L::video(d)->V->UpdateOverlay(L::video(d), nullptr, L::primary(d), nullptr, L::kHide, nullptr);
    ReleaseOf(L::video(d));
  }
  typename L::Desc desc;
  if (!FormatToDesc<L>(d->SurfaceFormat, withPixelFormat, &desc)) return 0;
  desc.Flags |= DDSD_CAPS;
  desc.Caps = L::kVideoCaps;
  if (d->Mode == DDRAW_MODE_OVERLAY) {
    desc.Caps = L::kOverlayCaps;
    desc.Flags |= DDSD_BACKBUFFERCOUNT;
    desc.BackBufferCount = 1;
  }
  auto* dd = L::dd(d);
  typename L::Surf* s = nullptr;
  bool flipping = true;
  if (dd->V->CreateSurface(dd, &desc, &s, nullptr) != DDRAW_OK || !s) {
    s = nullptr;
    if (d->Mode != DDRAW_MODE_OVERLAY) return 0;
    // A driver that cannot flip may still offer a single overlay, so overlay mode asks a second
    // time without the flip bits and the back buffer. Blit then finds no back surface and draws
    // into the visible one. In the other modes there is nothing to drop, and the refusal is final.
    flipping = false;
    desc.Caps &= ~L::kFlipBits;
    desc.Flags &= ~DDSD_BACKBUFFERCOUNT;
    desc.BackBufferCount = 0;
    if (dd->V->CreateSurface(dd, &desc, &s, nullptr) != DDRAW_OK || !s) return 0;
  }
  L::video(d) = s;
  if (d->Mode == DDRAW_MODE_OVERLAY && flipping) {
    if constexpr (L::kCe) {
      DDrawSurfaceCe* first = nullptr;
      (void)s->V->EnumAttachedSurfaces(s, &first, KeepFirst);
      L::back(d) = first;
    } else {
      const uint32_t caps = DDSCAPS_BACKBUFFER;
      DDrawSurfaceClassic* back = nullptr;
      if (s->V->GetAttachedSurface(s, &caps, &back) == DDRAW_OK) L::back(d) = back;
    }
  }
  typename L::Desc got{};
  got.Size = sizeof(got);
  if (s->V->GetSurfaceDesc(s, &got) == DDRAW_OK) {
    const int32_t direction = L::Normalize(&got);
    // Taken from the surface itself, because a request without a pixel format leaves the format to
    // the driver, and the blitter must be set up for the real layout.
    DescToFormat<L>(got, direction, &d->SurfaceFormat);
  }
  // A failed clear counts as a refusal, so both surfaces are given back and the caller can try
  // another format. Failure to clear the back buffer below is tolerated.
  if (!ClearSurface<L>(s)) {
    ReleaseOf(L::back(d));
    ReleaseOf(L::video(d));
    return 0;
  }
  if (L::back(d)) (void)ClearSurface<L>(L::back(d));
  return 1;
}

// A video surface the blitter can fill from the input: one it has no
// routine for would show black for ever, so it is given back and the
// choice moves on as if the driver had refused it.
template <typename L>
bool CreateFillableSurface(DDrawOutput* d, bool withPixelFormat) {
  if (!CreateVideoSurface<L>(d, withPixelFormat)) return false;
  Overlay* o = &d->Base;
  const BlitFx fx = Blit_DefaultFx();
  if (!o->Blit || Blit_Setup(o->Blit, &d->SurfaceFormat, &o->InFormat.Video, &fx, nullptr) == ERR_NONE) return true;
  ReleaseVideo<L>(d);
  return false;
}

// --- members ---------------------------------------------------------------------------------------

template <typename L>
void Show(Overlay* o);

// Chooses among three modes. An overlay is tried first, then, if BlitZoom allows, an offscreen
// surface that the device copies to the primary, and last drawing into the primary itself. The
// fields set for an overlay are undone when none can be made. ERR_DEVICE comes back for a crashed
// output or a primary that cannot be created or described; finding no overlay is not an error.
template <typename L>
ErrorCode Init(Overlay* o) {
  DDrawOutput* d = AsDd(o);
  Guard guard(d);
  if (d->Crashed) return ERR_DEVICE;
  // A native window paints the key and clips (the headless --play has none).
  const bool window = Platform_HasAppWindow(Context_Of(o));
  o->ColorKey = d->UseColKey && window ? static_cast<int32_t>(kColorKey) : -1;
  o->ForcedFx = 0;
  o->WindowClipped = 0;
  if constexpr (L::kCe) {
    const DDrawCapsCe& c = d->CapsCe;
    if (c.MinOverlayStretch && c.MaxOverlayStretch) {
      // The limits come in thousandths and are kept in 16.16 fixed point: 500 becomes 500 * 65536
      // / 1000 = 32768, one half. The product needs 64 bits, as values from 32768 up would
      // overflow a signed 32-bit one. A zero in either limit is taken as 1:1 only.
      d->MinStretch = static_cast<int32_t>(int64_t{c.MinOverlayStretch} * kOne / 1000);
      d->MaxStretch = static_cast<int32_t>(int64_t{c.MaxOverlayStretch} * kOne / 1000);
    } else {
      d->MinStretch = d->MaxStretch = kOne;
    }
    d->PosAlign = PowerOfTwoAtLeast(c.AlignBoundaryDest);
    d->SizeAlign = PowerOfTwoAtLeast(c.AlignSizeDest);
  } else {
    const DDrawCapsClassic& c = d->CapsClassic;
    if (c.Caps & DDCAPS_OVERLAYSTRETCH) {
      d->MinStretch = static_cast<int32_t>(int64_t{c.MinOverlayStretch} * kOne / 1000);
      d->MaxStretch = static_cast<int32_t>(int64_t{c.MaxOverlayStretch} * kOne / 1000);
    } else {
      d->MinStretch = d->MaxStretch = kOne;
    }
    d->PosAlign = (c.Caps & DDCAPS_ALIGNBOUNDARYDEST) ? PowerOfTwoAtLeast(c.AlignBoundaryDest) : 1;
    d->SizeAlign = (c.Caps & DDCAPS_ALIGNSIZEDEST) ? PowerOfTwoAtLeast(c.AlignSizeDest) : 1;
  }

  // The primary, as the output format.
  auto* dd = L::dd(d);
  typename L::Desc desc{};
  desc.Size = sizeof(desc);
  desc.Flags = DDSD_CAPS;
  desc.Caps = L::kPrimaryCaps;
  typename L::Surf* primary = nullptr;
  if (dd->V->CreateSurface(dd, &desc, &primary, nullptr) != DDRAW_OK || !primary) return ERR_DEVICE;
  L::primary(d) = primary;
  typename L::Desc got{};
  got.Size = sizeof(got);
  if (primary->V->GetSurfaceDesc(primary, &got) != DDRAW_OK) {
    ReleaseOf(L::primary(d));
    return ERR_DEVICE;
  }
  const int32_t direction = L::Normalize(&got);
  o->Surface.Type = PACKET_VIDEO;
  DescToFormat<L>(got, direction, &o->Surface.Video);
  (void)PixFmt_FillYuvMasks(&o->Surface.Video.Pixel);

  o->IsOverlay = 1;
  // Set again on every Init, because an earlier one that found no overlay cleared it.
  o->M.Show = Show<L>;
  VideoFormat& sf = d->SurfaceFormat;
  sf = o->InFormat.Video;
  (void)PixFmt_AlignSize(&sf.Pixel, &sf.Width, &sf.Height);
  d->Mode = DDRAW_MODE_OVERLAY;

  bool made = false;
  if (sf.Width < kMaxSide && sf.Height < kMaxSide && !d->Blit) {
    // Format steers the search: 0 tries the input's own pixel format, then the FOURCC table, then
    // whatever the driver picks; 1 or 2 tries the table rows of that class; 3 goes straight to the
    // driver's choice. The search stops at the first surface that can be created and cleared and
    // that the blitter, if there is one, can fill.
    if (d->Format == 0) made = CreateFillableSurface<L>(d, true);
    if (!made && PixFmt_ChromaShifts(&o->InFormat.Video.Pixel, nullptr, nullptr, nullptr)) {
      for (const DDrawFourCCRow* row = g_DDrawFourCCs; row->Code && !made; ++row) {
        if (d->Format != 0 && d->Format != row->Class) continue;
        // Wiped for each row, since a refused candidate may have left the driver's own pixel
        // format in it.
        sf.Pixel = PixelFormat{};
        sf.Pixel.Flags = PF_FOURCC;
        sf.Pixel.FourCC = row->Code;
        made = CreateFillableSurface<L>(d, true);
      }
    }
    if (!made && (d->Format == 0 || d->Format == 3)) made = CreateFillableSurface<L>(d, false);
  }
  if (!made) {
    o->ColorKey = -1;
    o->IsOverlay = 0;
    o->M.Show = nullptr;
    d->SizeAlign = d->PosAlign = 1;
    // From 1/256 to 256 times in 16.16, as no overlay hardware limits the scale in the remaining
    // modes.
    d->MinStretch = 0x100;
    d->MaxStretch = 0x1000000;
    d->Mode = DDRAW_MODE_PRIMARY;
    if (d->BlitZoom) {
      // The mode has to be set before the call, because CreateVideoSurface reads it to ask for
      // plain video memory instead of an overlay with a back buffer.
      d->Mode = DDRAW_MODE_BLIT;
      if (!CreateFillableSurface<L>(d, false)) d->Mode = DDRAW_MODE_PRIMARY;
    }
  }
  if constexpr (!L::kCe) {
    if (d->Mode == DDRAW_MODE_BLIT && d->Video && window) {
      DDrawClipper* clipper = nullptr;
      if (dd->V->CreateClipper(dd, 0, &clipper, nullptr) == DDRAW_OK && clipper) {
        d->Clipper = clipper;
        (void)clipper->V->SetHWnd(clipper, 0, Platform_Of(o)->AppWindow);
        (void)d->Primary->V->SetClipper(d->Primary, clipper);
        // Set only when a clipper exists to keep device copies inside the window. OnRepaint then
        // may copy the frame again, and Update need not have the old place repainted.
        o->WindowClipped = 1;
      }
    }
  }
  if (d->Mode != DDRAW_MODE_BLIT) o->ForcedFx = BLITFX_FLIP_SOURCE;
  return ERR_NONE;
}

// Leaves the interface itself alone, so that Init can run again afterwards, as SettingChanged
// does. The pointers end up null, which lets Delete call this once more without effect.
template <typename L>
void Done(Overlay* o) {
  DDrawOutput* d = AsDd(o);
  Guard guard(d);
  if constexpr (!L::kCe) ReleaseOf(d->Clipper);
  ReleaseVideo<L>(d);
  ReleaseOf(L::primary(d));
}

template <typename L>
void Show(Overlay* o) {
  DDrawOutput* d = AsDd(o);
  Guard guard(d);
  auto* v = L::video(d);
  auto* primary = L::primary(d);
  if (d->Mode != DDRAW_MODE_OVERLAY || !v || !primary || d->Crashed) return;
  const DDrawRect& s = d->OverlaySrc;
  const DDrawRect& t = d->OverlayDst;
  // Right and Bottom are exclusive, so a difference of 0 means empty. An empty rectangle is not
  // passed on: the overlay is hidden with null rectangles instead.
  const bool valid = s.Right - s.Left > 0 && s.Bottom - s.Top > 0 && t.Right - t.Left > 0 && t.Bottom - t.Top > 0;
  const bool keyed = o->ColorKey != -1;
  uint32_t flags;
  if constexpr (L::kCe) {
    flags = o->Shown && valid ? DDOVER_CE_SHOW : DDOVER_CE_HIDE;
    DDrawOverlayFxCe fx{};
    DDrawOverlayFxCe* pfx = nullptr;
    if (keyed) {
      flags |= DDOVER_CE_KEYDESTOVERRIDE;
      fx.Size = sizeof(fx);
      // The CE call carries the key itself as an override, while the classic one refers to the key
      // that Update has set on the primary.
      fx.DestKey.Low = fx.DestKey.High =
          PixFmt_ColorToPixel(static_cast<uint32_t>(o->ColorKey), &o->Surface.Video.Pixel);
      pfx = &fx;
    }
    (void)v->V->UpdateOverlay(v, valid ? &s : nullptr, primary, valid ? &t : nullptr, flags, pfx);
  } else {
    DDrawOverlayFxClassic fx{};
    fx.Size = sizeof(fx);
    flags = 0;
    if (d->PlaceFx.Flags & (BLITFX_SMOOTH | BLITFX_SMOOTH_FINE)) {
      flags |= DDOVER_DDFX;
      fx.DDFX = DDOVERFX_ARITHSTRETCHY;
    }
    flags |= o->Shown && valid ? DDOVER_SHOW : DDOVER_HIDE;
    if (keyed) flags |= DDOVER_KEYDEST;
    (void)v->V->UpdateOverlay(v, valid ? &s : nullptr, primary, valid ? &t : nullptr, flags, &fx);
  }
}

DDrawRect ToRect(const Rect& r) { return DDrawRect{r.x, r.y, r.x + r.Width, r.y + r.Height}; }

// Splits the requested effects in two: the blitter applies direction and adjustments at 1:1 while
// writing the surface, and the device does the scaling when it shows or copies that surface. The
// viewport and the scales give the place on the screen, from which the source on the surface and
// the input rectangle follow. Show comes last, because it reads the rectangles, flags and key
// prepared here.
template <typename L>
void Update(Overlay* o) {
  DDrawOutput* d = AsDd(o);
  if (!o->Initialised || !o->Blit) return;
  int32_t inWidth = o->InFormat.Video.Width, inHeight = o->InFormat.Video.Height;
  (void)PixFmt_AlignSize(&o->InFormat.Video.Pixel, &inWidth, &inHeight);
  if (d->Mode == DDRAW_MODE_PRIMARY) {
    Overlay_UpdateRects(o);
    return;
  }
  Guard guard(d);
  const Rect oldOut = o->OutRect;
  BlitFx& place = d->PlaceFx;
  place = BlitFx{};
  place.Flags = o->Fx.Flags;
  place.ScaleX = o->Fx.ScaleX;
  place.ScaleY = o->Fx.ScaleY;
  place.Direction = o->Fx.Direction & ~7;
  if constexpr (!L::kCe) {
    if (o->InFormat.Video.Pixel.Flags & PF_BLIT_HINT) place.Flags |= BLITFX_SMOOTH_FINE;
    const uint32_t filter = d->Mode == DDRAW_MODE_BLIT ? DDFXCAPS_BLTARITHSTRETCHY : DDFXCAPS_OVERLAYARITHSTRETCHY;
    if (!(d->CapsClassic.FXCaps & filter)) place.Flags &= ~(BLITFX_SMOOTH | BLITFX_SMOOTH_FINE);
  }
  d->SurfaceFx = o->Fx;
  d->SurfaceFx.ScaleX = d->SurfaceFx.ScaleY = kOne;
  if (o->Fx.Direction & DIR_SWAPXY) std::swap(place.ScaleX, place.ScaleY);

  // A turn by a quarter needs a surface of the exchanged size.
  const int32_t turn = (o->InFormat.Video.Direction ^ o->Fx.Direction) & DIR_SWAPXY;
  const int32_t surfaceTurn = L::kCe ? (turn ^ (d->SurfaceFormat.Direction & DIR_SWAPXY)) : turn;
  int32_t needWidth = inWidth, needHeight = inHeight;
  if (surfaceTurn) std::swap(needWidth, needHeight);
  if (needWidth != d->SurfaceFormat.Width || needHeight != d->SurfaceFormat.Height) {
    if constexpr (L::kCe) {
      d->SurfaceFormat.Direction = 0;
      d->SurfaceFormat.Width = o->InFormat.Video.Width;
      d->SurfaceFormat.Height = o->InFormat.Video.Height;
      if (turn) std::swap(d->SurfaceFormat.Width, d->SurfaceFormat.Height);
    } else {
      d->SurfaceFormat.Width = needWidth;
      d->SurfaceFormat.Height = needHeight;
    }
    if (!CreateVideoSurface<L>(d, d->WithPixelFormat) && L::kCe) {
      // A zero size differs from the size a real input needs, so the next Update tries to create
      // the surface again.
      d->SurfaceFormat.Width = d->SurfaceFormat.Height = 0;
      return;
    }
  }

  Rect source{};
  if constexpr (L::kCe) {
    // The CE path places the picture in screen orientation and then transforms the result to the
    // primary's memory layout; the classic path works in the primary's own coordinates and
    // transforms back to get OutRect. Both hand the alignment and stretch limits found by Init to
    // the same placing routine.
    o->OutRect = o->Viewport;
    Rect screenSource{};
    PixFmt_UntransformRect(nullptr, &screenSource, &d->SurfaceFormat);
    (void)Blit_PlaceScaledFull(&o->OutRect, &screenSource, &place, d->SizeAlign, d->PosAlign, d->MinStretch,
                               d->MaxStretch);
    PixFmt_TransformRect(&o->OutRect, &o->DstRect, &o->Surface.Video);
    PixFmt_TransformRect(&screenSource, &source, &d->SurfaceFormat);
  } else {
    PixFmt_TransformRect(&o->Viewport, &o->DstRect, &o->Surface.Video);
    source = Rect{0, 0, d->SurfaceFormat.Width, d->SurfaceFormat.Height};
    (void)Blit_PlaceScaledFull(&o->DstRect, &source, &place, d->SizeAlign, d->PosAlign, d->MinStretch,
                               d->MaxStretch);
    PixFmt_UntransformRect(&o->DstRect, &o->OutRect, &o->Surface.Video);
  }
  Rect input{0, 0, o->InFormat.Video.Width, o->InFormat.Video.Height};
  (void)Blit_Setup(o->Blit, &d->SurfaceFormat, &o->InFormat.Video, &d->SurfaceFx, &o->Caps);
  Blit_FitRects(o->Blit, &source, &input);
  d->Source = source;
  o->SrcRect = input;

  // The rectangles handed to the library: the source on the surface as the
  // driver sees it, the destination on the primary.
  if constexpr (L::kCe) {
    Rect shown{};
    PixFmt_UntransformRect(&source, &shown, &d->SurfaceFormat);
    d->OverlaySrc = ToRect(shown);
    d->OverlayDst = ToRect(o->OutRect);
  } else {
    d->OverlaySrc = ToRect(source);
    d->OverlayDst = ToRect(o->DstRect);
  }

  // The windows repaint what the video left (unless the clipper keeps it
  // inside the window) and the viewport around the new place.
  if (d->Mode == DDRAW_MODE_BLIT && !o->WindowClipped) Platform_RedrawRect(Context_Of(o), &oldOut, false, nullptr);
  Platform_RedrawRect(Context_Of(o), &o->Viewport, true, nullptr);

  if (o->ColorKey != -1 && L::primary(d)) {
    // The key must be settled before Show runs at the end, since Show reads o->ColorKey to decide
    // whether to ask for keying. If the classic driver refuses the key, -1 makes the overlay
    // appear without one.
    const uint32_t key = PixFmt_ColorToPixel(static_cast<uint32_t>(o->ColorKey), &o->Surface.Video.Pixel);
    const DDrawColorKey ck{key, key};
    auto* primary = L::primary(d);
    if (primary->V->SetColorKey(primary, DDCKEY_DESTOVERLAY, &ck) != DDRAW_OK) {
      if constexpr (L::kCe) return;
      o->ColorKey = -1;
    }
  }
  if (o->M.Show) o->M.Show(o);
}

// Restores a lost surface and tries the call again while the restore works.
template <typename Surf, typename Fn>
int32_t WithRestore(Surf* s, Fn call) {
  int32_t e = call();
  while (e == DDRAW_ERR_SURFACELOST && s->V->Restore(s) == DDRAW_OK) e = call();
  return e;
}

template <typename L>
void BltToPrimary(DDrawOutput* d) {
  auto* primary = L::primary(d);
  auto* v = L::video(d);
  (void)WithRestore(primary, [&] {
    // The two rectangles may differ in size; the device then stretches, which is how this mode
    // zooms.
    return primary->V->Blt(primary, &d->OverlayDst, v, &d->OverlaySrc, L::kBltCopy, nullptr);
  });
}

// Locks the target, draws through the blitter and then makes the result visible. Primary mode
// writes to the screen directly, blit mode fills the video surface and has it copied, and overlay
// mode fills the back buffer, if there is one, and flips. A target that is missing or cannot be
// locked gives ERR_NOT_SUPPORTED with nothing drawn.
template <typename L>
ErrorCode Blit(Overlay* o, const Packet* packet, const void* const* last, int32_t key) {
  DDrawOutput* d = AsDd(o);
  typename L::Surf* target = d->Mode == DDRAW_MODE_PRIMARY ? L::primary(d) : L::video(d);
  // A frame without a clock time is drawn straight into the visible overlay, with no flip.
  const bool toBack = d->Mode == DDRAW_MODE_OVERLAY && L::back(d) && packet->RefTime != kNoClock;
  if (toBack) target = L::back(d);
  if (!target || d->Crashed) return ERR_NOT_SUPPORTED;
  Guard guard(d);
  typename L::Desc desc{};
  desc.Size = sizeof(desc);
  const int32_t e = WithRestore(target, [&] { return target->V->Lock(target, nullptr, &desc, L::kLockFlags, nullptr); });
  if (e != DDRAW_OK) return ERR_NOT_SUPPORTED;
  (void)L::Normalize(&desc);
  void* planes[MAXPLANES];
  SurfacePlanes(L::Pointer(desc), planes);
  // Bits 4 to 7 of key are the frame bits: 0x35 gives 3.
  Blit_SetFrameBits(o->Blit, (key >> 4) & 15);
  Blit_Frame(o->Blit, planes, packet->Data, last, desc.Pitch, -1);
  // Unlocked before the copy or the flip, because DirectDraw refuses both on a locked surface.
  target->V->Unlock(target, nullptr);
  if (d->Mode == DDRAW_MODE_BLIT) BltToPrimary<L>(d);
  // A front surface lost with its back buffer is restored too: without it
  // every later flip would fail and the picture would stand still.
  if (toBack) {
    auto* front = L::video(d);
    (void)WithRestore(front, [&] { return front->V->Flip(front, nullptr, L::kFlipFlags); });
  }
  return ERR_NONE;
}

// The clear routine: the output rectangle filled black by the device.
template <typename L>
void ClearRect(DDrawOutput* d) {
  Overlay* o = &d->Base;
  Guard guard(d);
  auto* primary = L::primary(d);
  // In overlay mode the picture is not on the primary, so there is nothing there to blacken.
  if (d->Mode == DDRAW_MODE_OVERLAY || !primary || !o->Shown) return;
  typename L::BltFx fx{};
  fx.Size = sizeof(fx);
  fx.FillColor = 0;
  const DDrawRect r = ToRect(o->OutRect);
  (void)WithRestore(primary, [&] { return primary->V->Blt(primary, &r, nullptr, nullptr, L::kBltFill, &fx); });
}

template <typename L>
void Install(DDrawOutput* d) {
  Overlay* o = &d->Base;
  o->M.Init = Init<L>;
  o->M.Done = Done<L>;
  o->M.Reset = Overlay_Restart;
  o->M.Update = Update<L>;
  o->M.Show = Show<L>;
  o->M.Blit = Blit<L>;
  d->Clear = ClearRect<L>;
  o->SupportsSuspend = 1;
}

// --- construction ----------------------------------------------------------------------------------

bool WindowsFileExists(Overlay* o, const char16_t* name) {
  char16_t path[MAXPATH];
  return Platform_GetWindowsPath(Context_Of(o), path, MAXPATH, name) == ERR_NONE && File_Exists(o, path);
}

// The crash notice comes in the fault handler: no heap and no library
// calls there, so the output only stops drawing (the process is ending).
int OnCrash(void* data) {
  // Init, Show and Blit test this flag and return before they touch the library.
  static_cast<DDrawOutput*>(data)->Crashed = 1;
  return 0;
}

// The CE set-up over the library's object; 0 when the CE layout serves.
ErrorCode InitCe(DDrawOutput* d, DDrawObject* object) {
  // On success the generic object has been released and d->DdCe owns the interface. Both failure
  // returns come before that release, so the object then still belongs to Create.
  Overlay* o = &d->Base;
  const DeviceFacts* facts = Device_Of(o);
  if (facts && facts->Model == DEVICE_MODEL_AXIM_X50) return ERR_NOT_SUPPORTED;
  void* iface = nullptr;
  if (object->V->QueryInterface(object, &DDRAW_IID_CE, &iface) != DDRAW_OK || !iface) return ERR_DEVICE;
  object->V->Release(object);
  auto* dd = static_cast<DDrawCe*>(iface);
  d->DdCe = dd;
  d->Ce = 1;
  (void)dd->V->SetCooperativeLevel(dd, nullptr, 0);
  DDrawCapsCe& c = d->CapsCe;
  c = DDrawCapsCe{};
  c.Size = sizeof(c);
  (void)dd->V->GetCaps(dd, &c, nullptr);
  if (c.MinOverlayStretch && c.MaxOverlayStretch) {
    d->MinStretch = static_cast<int32_t>(int64_t{c.MinOverlayStretch} * kOne / 1000);
    d->MaxStretch = static_cast<int32_t>(int64_t{c.MaxOverlayStretch} * kOne / 1000);
  } else {
    d->MinStretch = d->MaxStretch = kOne;
  }
  d->UseColKey = (c.OverlayCaps & DDOVERLAYCAPS_CKEYDEST) ? 1 : 0;
  // An overlay that can only show 1:1 counts as none, so the output starts with overlays turned
  // off.
  d->Blit = !(c.OverlayCaps & DDOVERLAYCAPS_OVERLAYSUPPORT) || (d->MinStretch == kOne && d->MaxStretch == kOne);
  d->BlitZoom = 1;

  bool shadow = false;
  DDrawDescCe desc{};
  desc.Size = sizeof(desc);
  desc.Flags = DDSD_CAPS;
  desc.Caps = DDSCAPS_CE_PRIMARYSURFACE;
  // A short-lived primary, made only to find out what memory the screen uses. If it is system
  // memory, zooming by device copies is turned off and the surface pointer is compared with that
  // of the raw frame buffer; a difference means that drawing goes to a shadow of the screen.
  DDrawSurfaceCe* primary = nullptr;
  if (dd->V->CreateSurface(dd, &desc, &primary, nullptr) == DDRAW_OK && primary) {
    DDrawDescCe got{};
    got.Size = sizeof(got);
    if (primary->V->GetSurfaceDesc(primary, &got) == DDRAW_OK) {
      if (got.Caps & DDSCAPS_CE_SYSTEMMEMORY) {
        d->BlitZoom = 0;
        DDrawDescCe locked{};
        locked.Size = sizeof(locked);
        void* pointer = nullptr;
        if (primary->V->Lock(primary, nullptr, &locked, DDLOCK_CE_WAITNOTBUSY, nullptr) == DDRAW_OK) {
          (void)DDrawCe_NormalizeDesc(&locked);
          pointer = locked.Surface;
          primary->V->Unlock(primary, nullptr);
        }
        PlatRawFrameBufferInfo info{};
        PlatDc* dc = PlatGdi_GetDC();
        if (dc && PlatGdi_ExtEscape(dc, PLATGDI_GETRAWFRAMEBUFFER, 0, nullptr, sizeof(info), &info) > 0 &&
            info.FramePointer) {
          // Both addresses must name the same corner before they can be compared. The locked one
          // went through DDrawCe_NormalizeDesc; this one is moved in the same way, for example by
          // -2 * 239 = -478 bytes with StrideX -2 and PixelsX 240.
          intptr_t raw = reinterpret_cast<intptr_t>(info.FramePointer);
          if (info.StrideX < 0) raw += static_cast<intptr_t>(int64_t{info.StrideX} * (info.PixelsX - 1));
          if (info.StrideY < 0) raw += static_cast<intptr_t>(int64_t{info.StrideY} * (info.PixelsY - 1));
          shadow = pointer && reinterpret_cast<void*>(raw) != pointer;
        }
        PlatGdi_ReleaseDC(dc);
      } else if (WindowsFileExists(o, u"WinQVP.dll")) {
        d->BlitZoom = 0;
      }
    }
    primary->V->Release(primary);
  }
  // Lowered only for an output that starts without overlays, and then if the driver reports no
  // video memory or the primary is a shadow. An output with a stretching overlay keeps its
  // priority.
  if (d->Blit && (c.VidMemTotal == 0 || shadow)) Node_SetClassPriority(&o->Base, DDRAW_LOWERED_PRIORITY);
  Install<Ce>(d);
  return ERR_NONE;
}

// Tries the classic interface first and falls back to the CE one when the object does not offer
// it. The capabilities read on either path give the starting values of UseColKey, Blit and
// BlitZoom; the surfaces used for showing video wait for Init. On failure the interface and the
// library are given back here.
ErrorCode Create(DDrawOutput* d) {
  Overlay* o = &d->Base;
  d->Format = 0;
  DDrawCreateFn create = nullptr;
  d->Library = Platform_LoadLibrary(u"DDRAW.DLL");
  (void)Platform_GetProc(&d->Library, reinterpret_cast<void**>(&create), "DirectDrawCreate", false);
  DDrawObject* object = nullptr;
  if (!d->Library || !create || create(nullptr, &object, nullptr) != DDRAW_OK || !object) {
    Platform_FreeLibrary(&d->Library);
    return ERR_DEVICE;
  }
  void* iface = nullptr;
  if (object->V->QueryInterface(object, &DDRAW_IID_CLASSIC, &iface) == DDRAW_OK && iface) {
    object->V->Release(object);
    auto* dd = static_cast<DDrawClassic*>(iface);
    d->Dd = dd;
    (void)dd->V->SetCooperativeLevel(dd, nullptr, DDSCL_NORMAL);
    DDrawCapsClassic& c = d->CapsClassic;
    c = DDrawCapsClassic{};
    c.Size = sizeof(c);
    (void)dd->V->GetCaps(dd, &c, nullptr);
    d->UseColKey = (c.Caps & DDCAPS_COLORKEY) ? 1 : 0;
    d->Blit = !(c.Caps & DDCAPS_OVERLAY) && c.MaxVisibleOverlays == 0;
    d->BlitZoom = (c.Caps & DDCAPS_BLTSTRETCH) ? 1 : 0;
    const DeviceFacts* facts = Device_Of(o);
    // The two model rules come after the capabilities because they overrule them.
    if (facts && facts->Model == DEVICE_MODEL_NEXIO_XP40) d->UseColKey = 0;
    if (facts && facts->Model == DEVICE_MODEL_NEONODE) d->Blit = 1;
    VideoFormat screen{};
    Platform_GetScreenFormat(Context_Of(o), &screen);
    // 102400 pixels is 320x320: a 240x320 screen with 76800 falls under the limit, a 480x640 one
    // with 307200 does not. The product is widened to 64 bits before multiplying.
    if (facts && facts->Type != DEVICE_TYPE_POCKETPC && facts->Type != DEVICE_TYPE_SMARTPHONE && facts->Ver < 500 &&
        int64_t{screen.Width} * screen.Height <= 102400)
      Node_SetClassPriority(&o->Base, DDRAW_LOWERED_PRIORITY);
    Install<Classic>(d);
    // The lock exists in the classic variant alone, and Delete takes its presence as the sign that
    // the crash listener was added.
    d->Lock = new std::recursive_mutex;
    Node_AddListener(&Context_Of(o)->Base.Base, CONTEXT_CRASH_NOTICE, OnCrash, d);
    return ERR_NONE;
  }
  if (InitCe(d, object) == ERR_NONE) return ERR_NONE;
  // With DdCe unset, InitCe failed before taking the object over, so its reference is still ours
  // to release.
  if (!d->DdCe) object->V->Release(object);
  ReleaseOf(d->DdCe);
  Platform_FreeLibrary(&d->Library);
  return ERR_DEVICE;
}

void Delete(DDrawOutput* d) {
  Overlay* o = &d->Base;
  // Done comes first, as it releases surfaces made by the interface and holds the lock while doing
  // so. The interface, the mutex and the library follow, the library last because the release
  // calls run code inside it.
  if (d->Ce) Done<Ce>(o);
  else if (d->Dd) Done<Classic>(o);
  if (d->Lock) Node_RemoveListener(&Context_Of(o)->Base.Base, CONTEXT_CRASH_NOTICE, OnCrash, d);
  ReleaseOf(d->Dd);
  ReleaseOf(d->DdCe);
  delete static_cast<std::recursive_mutex*>(d->Lock);
  d->Lock = nullptr;
  Platform_FreeLibrary(&d->Library);
}

// A setting changed: an initialised output is made again with it.
ErrorCode SettingChanged(DDrawOutput* d) {
  Overlay* o = &d->Base;
  if (!o->Initialised) return ERR_NONE;
  // Mode and surfaces depend on the settings, so both are rebuilt through the member table, which
  // already holds the right layout. Init works out no rectangles, so the recompute has to follow
  // it.
  if (o->M.Done) o->M.Done(o);
  if (o->M.Init) (void)o->M.Init(o);
  Overlay_Recompute(o, true);
  if (Node* player = Node_FindSingleton(o, kPlayerClass)) (void)Node_SendEvent(player, kPlayerReapply);
  return ERR_NONE;
}

ErrorCode OnClear(DDrawOutput* d) {
  if (d->Clear && d->Base.Initialised) d->Clear(d);
  return ERR_NONE;
}

// The viewport was painted over: in mode 1 the device copies the frame
// again (the clipper keeps it inside the window).
ErrorCode OnRepaint(DDrawOutput* d, uint32_t, const void*, size_t) {
  Overlay* o = &d->Base;
  // An overlay needs no new copy, primary mode has no surface holding the last frame, and without
  // a clipper the copy could draw over other windows.
  if (!o->Initialised || d->Mode != DDRAW_MODE_BLIT || !o->WindowClipped) return ERR_NONE;
  if (d->Ce) {
    if (d->PrimaryCe && d->VideoCe) {
      Guard guard(d);
      BltToPrimary<Ce>(d);
    }
  } else if (d->Primary && d->Video) {
    Guard guard(d);
    BltToPrimary<Classic>(d);
  }
  return ERR_NONE;
}

}  // namespace

// The settings UseColKey, Blit, BlitZoom and Format run SettingChanged after they are stored, so a
// change reaches an initialised output at once. The range of Format, 0 to 3, matches the cases
// that Init tells apart.
const MetaEntry g_DDrawOutputClass[] = {
    MetaClass(DDRAW_OUTPUT_CLASS),
    MetaText(CTEXT_NAME, u"DirectDraw"),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaPriority(DDRAW_OUTPUT_PRIORITY),
    MetaSize<DDrawOutput>(),
    MetaCreate<Create>(),
    MetaDelete<Delete>(),
    META_BOOL_SETTING(DDRAW_USE_COLOR_KEY, u"UseColKey", DDrawOutput, UseColKey),
    MetaPostSet<SettingChanged>(DDRAW_USE_COLOR_KEY),
    META_BOOL_SETTING(DDRAW_BLIT, u"Blit", DDrawOutput, Blit),
    MetaPostSet<SettingChanged>(DDRAW_BLIT),
    META_BOOL_SETTING(DDRAW_BLIT_ZOOM, u"BlitZoom", DDrawOutput, BlitZoom),
    MetaPostSet<SettingChanged>(DDRAW_BLIT_ZOOM),
    MetaType(0x0c, TYPE_NONE | TFLAG_SAVE | TFLAG_SETTING),
    MetaName(DDRAW_FORMAT, u"Format"),
    MetaType(DDRAW_FORMAT, Type_WithFormat(TYPE_INT | TFLAG_SAVE | TFLAG_SETTING, DISPLAY_KEYWORDS)),
    MetaEnum(DDRAW_FORMAT, FOURCC("DRAF")),
    MetaMin(DDRAW_FORMAT, 0),
    MetaMax(DDRAW_FORMAT, 3),
    META_STORE(DDRAW_FORMAT, TYPE_INT, DDrawOutput, Format),
    MetaPostSet<SettingChanged>(DDRAW_FORMAT),
    MetaEvent<OnClear>(VOUT_CLEAR),
    MetaSet<OnRepaint>(DDRAW_REPAINT),
    MetaEnd(OVERLAY_CLASS),
};
