/*
 * Simulates a 2D, overlay and IDCT graphics chip behind a table of driver entries registered as a
 * library under kLibrary. SimImageon_Install builds one Chip from the stored configuration, maps
 * its two memory pools and its register block, then registers the entries. The entries check
 * handles against the chip's sets, and drawing, overlay and block decoding all find pixels through
 * the same surface records. Blits and blocks are carried out at once on the CPU, while their
 * duration exists purely as simulated clock time. The IDCT path needs kernels from
 * SimImageon_SetKernels before an engine can be opened.
 */
#include "platform/sim/imageon.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "platform/media/ace_ddi.h"
#include "platform/media/modules.h"
#include "platform/gui/screen.h"
#include "platform/sim/compositor.h"
#include "platform/sim/hardware.h"
#include "platform/sim/physmem.h"

void SimImageon_Install();
void SimImageon_Remove();

// The chip's surfaces and engines, seen by the driver's entries.
struct AhiSurface {
  // Filled in at creation; liveness is decided by membership in the chip's sets, not by this
  // value.
  uint32_t Magic;
  // Doubles as the index into Chip::Pools, kPoolPhys and kPoolKind, so a negative value has to be
  // tested before any of those is indexed.
  int32_t Pool;  // 0 internal, 1 external, -1 the display
  // Offset counts from the start of the pool, and Bytes is the size of the original allocation. A
  // companion keeps both, even when its own picture is smaller.
  uint32_t Offset, Bytes;
  uint32_t Width, Height, Format;
  int32_t Pitch;  // of the first plane
  bool Owns;      // false: another surface's memory (a companion)
};

// Decoder state for one open engine. The calls carry a macroblock position but no block number, so
// LastPosition and Block together work out which of the six blocks a call means.
struct AhiIdct {
  uint32_t Magic;
  AhiSurface* Dst;
  // May be null or may die during a frame; Reconstruct tests each one before using it.
  AhiSurface* Ref[2];  // forward, backward
  uint32_t Property2, Property3;
  // 64 bits wide so that -1 differs from every 32-bit position, which makes the first block of a
  // frame start a new macroblock.
  int64_t LastPosition;
  // Next block of the current macroblock: 0 to 3 are luma, 4 is U, 5 is V, and 6 means the
  // macroblock is complete.
  int32_t Block;
};

namespace {

constexpr uint32_t kSurfaceMagic = 0x53494841;  // "AHIS"
constexpr uint32_t kIdctMagic = 0x49494841;     // "AHII"
// These three tables are indexed by pool number, 0 internal and 1 external, and must keep that
// order.
constexpr uint32_t kPoolPhys[2] = {SIMIMAGEON_INT_PHYS, SIMIMAGEON_EXT_PHYS};
constexpr uint32_t kPoolKind[2] = {AHI_MEM_INTERNAL, AHI_MEM_EXTERNAL};
constexpr uint32_t kPoolMax[2] = {0x100000, 0x800000};

struct Pool {
  uint32_t Size = 0;
  uint8_t* Memory = nullptr;
  // Holds the requested byte counts; the rounding to 16 is applied again whenever the map is
  // walked. Offsets are multiples of 16 and ranges never overlap, which keeps the unsigned gap
  // arithmetic in Allocate and LargestFree from wrapping.
  std::map<uint32_t, uint32_t> Used;  // offset -> bytes
};

struct Chip {
  // A copy taken at installation, so a later SimImageon_Configure leaves the running chip
  // unchanged.
  SimImageonConfig Config;
  bool Installed = false;
  int32_t Inits = 0;
  Pool Pools[2];
  std::set<AhiSurface*> Surfaces;  // every live surface, companions included
  std::set<AhiDevice*> Devices;
  std::set<AhiIdct*> Idcts;
  // Stands for the screen and is part of the chip itself. It is not in Surfaces, so it is neither
  // counted nor deleted with them.
  AhiSurface Display{};
  // Source and destination persist between blits. SurfFree does not reset them, which is why Copy
  // checks both again.
  AhiSurface* Src = nullptr;
  AhiSurface* Dst = nullptr;
  uint32_t SrcPlane = 0, DstPlane = 0;
  // Simulated time at which the queued 2D work ends; DrawIdle moves the clock up to it.
  uint64_t BusyUntil = 0;
  bool OverlayOn = false;
  AhiSurface* OverlaySurface = nullptr;
  AhiOverlayRecord Overlay{};
  // Copies of the latest engine's properties, kept here so that SimImageon_State can report them
  // after the engine is closed.
  uint32_t LastProperty2 = 0, LastProperty3 = 0;
};

// Guards g_nextConfig alone; the chip and the kernel pointer are used without it.
std::mutex g_configLock;
SimImageonConfig g_nextConfig;
const SimImageonKernels* g_kernels = nullptr;
Chip* g_chip = nullptr;

// Rounds up to 4096: 5000 becomes 8192, while 4096 stays as it is.
uint32_t PageAlign(uint32_t n) { return (n + 4095u) & ~4095u; }

bool LiveSurface(const AhiSurface* s) {
  // The pointer is looked up, never read through, so a freed or foreign handle can be rejected
  // without touching its memory. The display needs its own test because it is not in the set.
  return s && g_chip && (s == &g_chip->Display || g_chip->Surfaces.count(const_cast<AhiSurface*>(s)));
}
bool LiveDevice(AhiDevice* d) { return d && g_chip && g_chip->Devices.count(d); }

// --- surfaces -------------------------------------------------------------------------

uint32_t SurfaceBytes(uint32_t width, uint32_t height, uint32_t format) {
  // I420 has a full luma plane plus two quarter-size chroma planes, 1.5 bytes per pixel; every
  // other format counts as 2. For 176x144 that gives 38016 and 50688 bytes.
  return format == AHI_FMT_I420 ? width * height * 3 / 2 : width * height * 2;
}

// The plane's first byte, pitch and size in pixels (display: the screen).
uint8_t* PlaneOf(const AhiSurface* s, uint32_t plane, int32_t* pitch, int32_t* width, int32_t* height) {
  // A companion of the display inherits pool -1 but may carry I420. It then uses its own size and
  // pitch, and must be caught before the general display case below, which would return the
  // screen's.
  if (s->Pool < 0 && s->Format == AHI_FMT_I420) {
    // A planar surface over the display's memory (a borrowed display).
    uint8_t* base = PlatScreen_Pixels();
    const int32_t w = static_cast<int32_t>(s->Width), h = static_cast<int32_t>(s->Height);
    if (plane == 0 || plane == AHI_PLANE_Y) {
      *pitch = s->Pitch, *width = w, *height = h;
      return base;
    }
    *pitch = s->Pitch / 2, *width = w / 2, *height = h / 2;
    // U follows the luma plane directly and V follows U, a quarter of the luma size later. At
    // 176x144 luma takes 25344 bytes, so U starts at 25344 and V at 31680.
    const size_t luma = static_cast<size_t>(s->Pitch) * s->Height;
    return base + luma + (plane == AHI_PLANE_V ? luma / 4 : 0);
  }
  // The size comes from the screen at each call because the Display record itself holds zeros for
  // width, height and pitch.
  if (s->Pool < 0) {
    PlatScreenFormat f;
    PlatScreen_GetFormat(&f);
    *pitch = f.Pitch, *width = f.Width, *height = f.Height;
    return PlatScreen_Pixels();
  }
  uint8_t* base = g_chip->Pools[s->Pool].Memory + s->Offset;
  const int32_t w = static_cast<int32_t>(s->Width), h = static_cast<int32_t>(s->Height);
  // A surface that is not I420 has a single plane, so the plane argument is ignored for it.
  if (s->Format != AHI_FMT_I420 || plane == 0 || plane == AHI_PLANE_Y) {
    *pitch = s->Pitch, *width = w, *height = h;
    return base;
  }
  *pitch = s->Pitch / 2, *width = w / 2, *height = h / 2;
  const size_t luma = static_cast<size_t>(s->Pitch) * s->Height;
  return base + luma + (plane == AHI_PLANE_V ? luma / 4 : 0);
}

// First fit: walks the used ranges in offset order and stops at the first gap that is large
// enough, else tries the tail. With a size of 4096 and ranges of 100 bytes at 0 and 256 at 512, a
// request for 300 lands at 112 and one for 500 at 768.
bool Allocate(int pool, uint32_t bytes, uint32_t* offset) {
  Pool& p = g_chip->Pools[pool];
  uint32_t at = 0;
  for (const auto& [o, n] : p.Used) {
    if (o - at >= bytes) break;
    // The next candidate is the end of this range rounded up to 16, which keeps every offset
    // aligned.
    at = o + ((n + 15u) & ~15u);
  }
  // Rounding can push the candidate past the end of the pool, so that is tested first; otherwise
  // the subtraction would wrap to a huge free size.
  if (at > p.Size || p.Size - at < bytes) return false;
  p.Used[at] = bytes;
  *offset = at;
  return true;
}

// Measures gaps from the same rounded ends as Allocate, so a request of exactly the returned size,
// if not zero, fits.
uint32_t LargestFree(int pool) {
  const Pool& p = g_chip->Pools[pool];
  uint32_t at = 0, best = 0;
  for (const auto& [o, n] : p.Used) {
    best = std::max(best, o - at);
    at = o + ((n + 15u) & ~15u);
  }
  return p.Size > at ? std::max(best, p.Size - at) : best;
}

// --- the 2D engine --------------------------------------------------------------------

void Busy(uint64_t us) { g_chip->BusyUntil = std::max(g_chip->BusyUntil, SimClock_Now()) + us; }

// The display's pixels are read and written in its layout (f).
uint32_t ReadPixel(const AhiSurface* s, const PlatScreenFormat& f, const uint8_t* row, int32_t x) {
  // Colour pixels travel between ReadPixel and WritePixel as one value with red in the low byte,
  // then green, then blue. Samples of a planar surface in a pool travel as the bare byte.
  if (s->Pool < 0) return PlatPixel_Read(f.Layout, row + x * (f.Layout.Bits / 8));
  if (s->Format == AHI_FMT_RGB565) {
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    // The top bits are repeated in the low ones so that full scale stays full scale: red 31
    // becomes 248 | 7 = 255, and green 63 becomes 252 | 3 = 255.
    return ((r << 3) | (r >> 2)) | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2)) << 16;
  }
  return row[x];
}

void WritePixel(const AhiSurface* s, const PlatScreenFormat& f, uint8_t* row, int32_t x, uint32_t value,
                const AhiSurface* from) {
  // Tells whether the value holds a packed colour or one plane sample, which the value itself
  // can't show.
  const bool colour = from->Pool < 0 || from->Format == AHI_FMT_RGB565;
  if (s->Pool < 0) {
    PlatPixel_Write(f.Layout, row + x * (f.Layout.Bits / 8), value);
    return;
  }
  if (s->Format == AHI_FMT_RGB565 && colour) {
    const uint32_t r = value & 0xFF, g = (value >> 8) & 0xFF, b = (value >> 16) & 0xFF;
    const uint16_t v = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    std::memcpy(row + 2 * x, &v, 2);
    return;
  }
  row[x] = static_cast<uint8_t>(value);
}

// Copies src (scaled, nearest sample) into dst between the set surfaces'
// planes; rotation 1 exchanges x and y.
void Copy(const AhiRect& dst, const AhiRect& src, bool transpose) {
  Chip& c = *g_chip;
  // Either surface may have been freed since it was set, in which case the blit does nothing and
  // takes no simulated time.
  if (!LiveSurface(c.Src) || !LiveSurface(c.Dst)) return;
  int32_t sp, sw, sh, dp, dw, dh;
  const uint8_t* s = PlaneOf(c.Src, c.SrcPlane, &sp, &sw, &sh);
  uint8_t* d = PlaneOf(c.Dst, c.DstPlane, &dp, &dw, &dh);
  const int32_t w = dst.Right - dst.Left, h = dst.Bottom - dst.Top;
  const int32_t srcW = src.Right - src.Left, srcH = src.Bottom - src.Top;
  if (w <= 0 || h <= 0 || srcW <= 0 || srcH <= 0) return;
  PlatScreenFormat f;
  PlatScreen_GetFormat(&f);
  // The screen is locked only when it is written; every path from here must reach the matching
  // unlock, so the loops skip pixels instead of returning.
  if (c.Dst->Pool < 0) PlatScreen_Lock();
  for (int32_t y = 0; y < h; ++y) {
    const int32_t dy = dst.Top + y;
    // Clipping is done pixel by pixel while the scale still comes from the full rectangles, so a
    // partly hidden blit shows the same samples as a fully visible one.
    if (dy < 0 || dy >= dh) continue;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t dx = dst.Left + x;
      if (dx < 0 || dx >= dw) continue;
      // 64-bit products keep large rectangles from overflowing. A source 8 wide drawn 4 wide gives
      // samples 0, 2, 4 and 6.
      int32_t sx = src.Left + static_cast<int32_t>(int64_t{x} * srcW / w);
      int32_t sy = src.Top + static_cast<int32_t>(int64_t{y} * srcH / h);
      if (transpose) {
        // With the axes exchanged, the destination row selects the source column, so the source
        // width is scaled by the destination height and the other way round.
        sx = src.Left + static_cast<int32_t>(int64_t{y} * srcW / h);
        sy = src.Top + static_cast<int32_t>(int64_t{x} * srcH / w);
      }
      // A sample outside the source plane leaves the destination pixel as it was.
      if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) continue;
      WritePixel(c.Dst, f, d + static_cast<ptrdiff_t>(dy) * dp, dx,
                 ReadPixel(c.Src, f, s + static_cast<ptrdiff_t>(sy) * sp, sx), c.Src);
    }
  }
  if (c.Dst->Pool < 0) PlatScreen_Unlock();
  // The copy is already complete; this only books its cost, a fixed 20 plus one per destination
  // row, including clipped rows.
  Busy(20 + static_cast<uint64_t>(h));
}

// --- overlay --------------------------------------------------------------------------

void ShowOverlay() {
  Chip& c = *g_chip;
  // The plane is described by physical pool addresses, which a surface on the display's memory
  // does not have.
  if (!c.OverlayOn || !LiveSurface(c.OverlaySurface) || c.OverlaySurface->Pool < 0) {
    SimComp_SetOverlay(nullptr);
    return;
  }
  const AhiSurface* s = c.OverlaySurface;
  const AhiOverlayRecord& r = c.Overlay;
  SimOverlayPlane p{};
  const uint32_t phys = kPoolPhys[s->Pool] + s->Offset;
  const uint32_t luma = static_cast<uint32_t>(s->Pitch) * s->Height;
  p.Format = s->Format == AHI_FMT_I420 ? SimOverlayFormat::Yuv420 : SimOverlayFormat::Rgb565;
  p.Planes[0] = phys;
  p.Planes[1] = phys + luma;
  p.Planes[2] = phys + luma + luma / 4;
  p.Pitch = s->Pitch;
  p.Width = static_cast<int32_t>(s->Width), p.Height = static_cast<int32_t>(s->Height);
  p.SrcX = r.SrcLeft, p.SrcY = r.SrcTop, p.SrcWidth = r.SrcRight - r.SrcLeft, p.SrcHeight = r.SrcBottom - r.SrcTop;
  p.DstX = r.DstLeft, p.DstY = r.DstTop, p.DstWidth = r.DstRight - r.DstLeft, p.DstHeight = r.DstBottom - r.DstTop;
  // Mirror bits 0 and 1 are mapped to direction bits 4 and 2, so a mirror value of 3 gives 6.
  p.Direction = ((r.Mirror & 2) ? 2 : 0) | ((r.Mirror & 1) ? 4 : 0);
  p.Keyed = r.KeyMask != 0;
  if (p.Keyed) {
    // The key is in the display's pixel layout.
    PlatScreenFormat f;
    PlatScreen_GetFormat(&f);
    uint8_t key[4];
    // The key's bytes are taken in memory order and decoded like a screen pixel, which puts the
    // colour key in the form PlatPixel_Read returns.
    std::memcpy(key, &r.KeyValue, 4);
    p.ColorKey = PlatPixel_Read(f.Layout, key);
  }
  SimComp_SetOverlay(&p);
}

// --- the IDCT engine ------------------------------------------------------------------

constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Unpacks the groups into a natural-order block along the scan.
void Unpack(const uint32_t* groups, uint32_t count, const uint8_t* scan, int16_t* block) {
  // Each group is three words: four run bytes, highest first, then four 16-bit levels, also high
  // half first. A run counts the zeros skipped before its level. With runs 0 and 2 and levels 5
  // and 3, the 5 goes to scan position 0 and the 3 to position 3, which is block index 16 in
  // zigzag order. Starting at -1 lets a run of 0 reach position 0.
  int32_t pos = -1;
  // Sixteen groups of four levels fill all 64 coefficients, so more are not read; null groups
  // leave the block as it is.
  for (uint32_t g = 0; groups && g < count && g < 16; ++g) {
    const uint32_t* w = groups + 3 * g;
    // This marker ends the list even if count promises more groups.
    if (w[0] == 0xFFFFFFFFu) break;
    const uint32_t levels[4] = {w[1] >> 16, w[1] & 0xFFFF, w[2] >> 16, w[2] & 0xFFFF};
    for (int i = 0; i < 4; ++i) {
      const uint32_t run = (w[0] >> (24 - 8 * i)) & 0xFF;
      // Ends this group alone; the next one continues from the same scan position.
      if (run == 0xFF) break;
      pos += static_cast<int32_t>(run) + 1;
      // Damaged runs could otherwise index past the scan table; the coefficients unpacked so far
      // are kept.
      if (pos >= 64) return;
      block[scan[pos]] = static_cast<int16_t>(levels[i]);
    }
  }
}

// The block's destination plane and position in it.
uint8_t* BlockAt(AhiSurface* s, uint32_t position, int32_t block, int32_t* pitch, int32_t* x, int32_t* y,
                 int32_t* width, int32_t* height) {
  // Positions number the 16x16 macroblocks row by row. At width 176 there are 11 per row, so
  // position 13 is column 2, row 1: luma block 3 starts at (40, 24) and the chroma blocks at (16,
  // 8). The minimum of 1 prevents a division by zero for surfaces narrower than 16.
  const uint32_t perRow = std::max<uint32_t>(1, s->Width / 16);
  const int32_t mx = static_cast<int32_t>(position % perRow), my = static_cast<int32_t>(position / perRow);
  const uint32_t plane = block < 4 ? AHI_PLANE_Y : block == 4 ? AHI_PLANE_U : AHI_PLANE_V;
  uint8_t* base = PlaneOf(s, plane, pitch, width, height);
  if (block < 4) {
    *x = mx * 16 + (block & 1) * 8;
    *y = my * 16 + (block >> 1) * 8;
  } else {
    *x = mx * 8;
    *y = my * 8;
  }
  return base;
}

// The 8x8 prediction from a reference plane at (x, y) moved by the vector
// (quarter units, half-sample precision), its samples outside the plane
// repeating the nearest edge sample.
void Predict(const AhiSurface* ref, uint32_t plane, int32_t x, int32_t y, uint32_t vector, bool average,
             uint32_t rounding, uint8_t* out) {
  int32_t pitch, w, h;
  const uint8_t* base = PlaneOf(ref, plane, &pitch, &w, &h);
  // The low half is x and the high half y, both signed. The first shift leaves half-sample units;
  // then the low bit is the half step and the rest whole samples. So 6 becomes 3, one sample and a
  // half, and -6 becomes -3, which is -2 plus a half.
  const int32_t vx = static_cast<int16_t>(vector & 0xFFFF) >> 1, vy = static_cast<int16_t>(vector >> 16) >> 1;
  const int32_t sx = x + (vx >> 1), sy = y + (vy >> 1);
  // Selects the kernel: 0 whole samples, 1 half in x, 2 half in y, 3 half in both.
  const int position = (vx & 1) + 2 * (vy & 1);
  // Nine rows and columns, because half-sample positions need one neighbour beyond the 8x8 block.
  // Rows are 12 bytes apart, the stride given to the kernels.
  uint8_t window[9 * 12];
  for (int32_t r = 0; r < 9; ++r)
    for (int32_t col = 0; col < 9; ++col) {
      // Clamping both coordinates keeps vectors that point outside the picture within the plane's
      // memory.
      const int32_t px = std::clamp(sx + col, 0, w - 1), py = std::clamp(sy + r, 0, h - 1);
      window[r * 12 + col] = base[static_cast<ptrdiff_t>(py) * pitch + px];
    }
  // Averaging works on what out already holds, so the first prediction must have been written
  // there.
  if (average)
    g_kernels->Avg[position](window, out, 12);
  else
    g_kernels->Put[4 * rounding + position](window, out, 12, 8);
}

// Decodes one block: finds its place, unpacks its coefficients, builds the prediction from the
// live references and lets the kernel write the result. Blocks of a macroblock must arrive in the
// order Y0 to Y3, U, V, one call each, even for a block without coefficients.
void Reconstruct(AhiIdct* e, const uint32_t* groups, uint32_t count, const uint32_t* forward,
                 const uint32_t* backward, uint32_t position, const uint8_t* scan, bool intra) {
  if (!g_kernels || !LiveSurface(e->Dst)) return;
  // A new position, or a seventh call for the same one, begins again at the first luma block.
  if (position != e->LastPosition || e->Block >= 6) {
    e->LastPosition = position;
    e->Block = 0;
  }
  // Counted before the bounds test below, so a block outside the plane still uses up its number
  // and the later ones stay in step.
  const int32_t block = e->Block++;
  int32_t pitch, x, y, w, h;
  uint8_t* plane = BlockAt(e->Dst, position, block, &pitch, &x, &y, &w, &h);
  if (x + 8 > w || y + 8 > h) return;
  // Must start as zeros, since Unpack writes just the coefficients present, and only in the first
  // 64 entries.
  alignas(16) int16_t coeffs[128] = {};
  Unpack(groups, count, scan, coeffs);
  uint8_t* dst = plane + static_cast<ptrdiff_t>(y) * pitch + x;
  alignas(16) uint8_t pred[64];
  const uint8_t* predicted = nullptr;
  const uint32_t planeId = block < 4 ? AHI_PLANE_Y : block == 4 ? AHI_PLANE_U : AHI_PLANE_V;
  // Picks the half of the Put table: property 3 equal to 1, the value set at opening, uses entries
  // 0 to 3, any other value 4 to 7.
  const uint32_t rounding = e->Property3 == 1 ? 0 : 1;
  if (!intra) {
    bool any = false;
    if (forward && LiveSurface(e->Ref[0])) {
      Predict(e->Ref[0], planeId, x, y, *forward, false, rounding, pred);
      any = true;
    }
    // With a forward prediction in place the backward one is averaged into it; alone, it is
    // written like a forward one.
    if (backward && LiveSurface(e->Ref[1])) {
      if (any)
        Predict(e->Ref[1], planeId, x, y, *backward, true, 0, pred);
      else
        Predict(e->Ref[1], planeId, x, y, *backward, false, rounding, pred);
      any = true;
    }
    if (any) predicted = pred;
  }
  // Nothing to add to the prediction, so it is copied directly. Without a live reference the
  // destination keeps its pixels. An intra block never takes this way, because even without
  // coefficients it has to be written.
  if (!intra && count == 0) {
    if (predicted)
      for (int r = 0; r < 8; ++r) std::memcpy(dst + static_cast<ptrdiff_t>(r) * pitch, pred + 8 * r, 8);
    return;
  }
  // A null prediction is passed for intra blocks and for those whose references are missing.
  g_kernels->Transform(coeffs, dst, pitch, predicted);
}

// Fills the caller's 64 bytes with the scan order and returns them, so the storage must outlive
// the use of the result. Bit 2 wins over bit 4, and neither gives zigzag.
const uint8_t* ScanOf(uint32_t flags, uint8_t* storage) {
  if (flags & 2) {  // alternate horizontal
    static constexpr uint8_t kAltH[64] = {0,  1,  2,  3,  8,  9,  16, 17, 10, 11, 4,  5,  6,  7,  15, 14,
                                          13, 12, 19, 18, 24, 25, 32, 33, 26, 27, 20, 21, 22, 23, 28, 29,
                                          30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37, 38, 39, 44, 45,
                                          46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63};
    std::memcpy(storage, kAltH, 64);
  } else if (flags & 4) {  // alternate vertical: the transposed alternate horizontal
    ScanOf(2, storage);
    // Swaps row and column of every entry: index 17, row 2 and column 1, becomes 1 * 8 + 2 = 10.
    for (int i = 0; i < 64; ++i) storage[i] = static_cast<uint8_t>((storage[i] & 7) * 8 + (storage[i] >> 3));
  } else {
    std::memcpy(storage, kZigzag, 64);
  }
  return storage;
}

AhiIdct* LiveIdct(AhiIdct* e) { return e && g_chip && g_chip->Idcts.count(e) ? e : nullptr; }

// Shows the raw signed halves, x first, in the units of the call; "-" marks a missing vector.
std::string VectorText(const uint32_t* v) {
  if (!v) return "-";
  char text[32];
  std::snprintf(text, sizeof(text), "%d,%d", static_cast<int16_t>(*v & 0xFFFF), static_cast<int16_t>(*v >> 16));
  return text;
}

// --- the driver's entries -------------------------------------------------------------

int32_t Init(uint32_t) {
  if (!g_chip) return 1;
  ++g_chip->Inits;
  SimLog_Add("ahi.init");
  return AHI_OK;
}

int32_t Term() {
  if (!g_chip) return 1;
  --g_chip->Inits;
  SimLog_Add("ahi.term");
  return AHI_OK;
}

int32_t DevEnum(uint32_t* id, AhiDevInfo* info, uint32_t index) {
  if (!g_chip || g_chip->Inits <= 0) return 1;
  const SimImageonConfig& c = g_chip->Config;
  SimLog_Add("ahi.enum %u", index);
  // With FirstDevice 2, indices 0 and 1 return 2, index 2 describes the chip with id 0x102, and
  // index 3 returns AHI_NO_MORE. EnumNeverEnds gives 2 for every index, so the caller never sees
  // the end.
  if (c.EnumNeverEnds || index < c.FirstDevice) return 2;
  if (index > c.FirstDevice) return AHI_NO_MORE;
  *id = 0x100 + index;
  std::memset(info, 0, sizeof(*info));
  std::snprintf(info->Name, sizeof(info->Name), "%s", c.Name);
  std::snprintf(info->Version, sizeof(info->Version), "%s", c.Version);
  info->Revision = 3;
  info->ChipId = c.ChipId;
  info->RevisionId = 0x11;
  info->InternalTotal = g_chip->Pools[0].Size;
  info->ExternalTotal = g_chip->Pools[1].Size;
  info->TotalMemory = info->InternalTotal + info->ExternalTotal;
  info->Caps[0] = 0x1F;
  return AHI_OK;
}

int32_t DevOpen(AhiDevice** handle, uint32_t id, const char*, uint32_t) {
  // The id has to be the one DevEnum hands out. The fault test comes last, so it is reached only
  // by calls that would otherwise succeed.
  if (!g_chip || g_chip->Inits <= 0 || id != 0x100 + g_chip->Config.FirstDevice || SimFault_Hit("ahi.open")) return 1;
  auto* d = new AhiDevice{id, nullptr};
  void* view = SimVm_Reserve(SIMIMAGEON_REG_SIZE);
  // If the registers can't be mapped, the reserved range is given back and the device still opens,
  // with Registers null.
  if (view && SimReg_MapInto(view, SIMIMAGEON_REG_PHYS, SIMIMAGEON_REG_SIZE))
    d->Registers = static_cast<uint8_t*>(view);
  else if (view)
    SimVm_Release(view);
  g_chip->Devices.insert(d);
  *handle = d;
  SimLog_Add("ahi.open");
  return AHI_OK;
}

int32_t DevClose(AhiDevice* d) {
  if (!LiveDevice(d)) return 1;
  // The register view belongs to the device. Surfaces and engines belong to the chip and survive
  // this call.
  if (d->Registers) SimVm_Release(const_cast<uint8_t*>(d->Registers));
  g_chip->Devices.erase(d);
  delete d;
  SimLog_Add("ahi.close");
  return AHI_OK;
}

int32_t DevClientVersion(AhiDevice* d, const char*) { return LiveDevice(d) ? AHI_OK : 1; }

int32_t DispModeGet(AhiDevice* d, AhiDispMode* mode) {
  if (!LiveDevice(d)) return 1;
  PlatScreenFormat f;
  PlatScreen_GetFormat(&f);
  *mode = AhiDispMode{};
  // The mode's size is the display's as the rotation turns it.
  const bool turned = g_chip->Config.Rotation & 1;
  mode->Width = static_cast<uint32_t>(turned ? f.Height : f.Width);
  mode->Height = static_cast<uint32_t>(turned ? f.Width : f.Height);
  mode->Format = f.Layout.Bits == 16 ? AHI_FMT_RGB565 : 0;
  mode->Rotation = g_chip->Config.Rotation;
  mode->Mirror = g_chip->Config.Mirror;
  return AHI_OK;
}

int32_t DispModeEnum(AhiDevice*, AhiDispMode*, uint32_t) { return 1; }

int32_t DispSurfGet(AhiDevice* d, AhiSurface** surface) {
  if (!LiveDevice(d)) return 1;
  *surface = &g_chip->Display;
  return AHI_OK;
}

int32_t SurfLargestFree(AhiDevice* d, uint32_t, uint32_t* size, uint32_t* other, uint32_t kind) {
  if (!LiveDevice(d)) return 1;
  // Any kind other than internal is answered for the external pool; other receives the figure for
  // the remaining one.
  const int pool = kind == AHI_MEM_INTERNAL ? 0 : 1;
  *size = LargestFree(pool);
  if (other) *other = LargestFree(1 - pool);
  return AHI_OK;
}

int32_t SurfAlloc(AhiDevice* d, AhiSurface** surface, const AhiSize* size, uint32_t format, uint32_t kind) {
  if (!LiveDevice(d) || !size || (format != AHI_FMT_I420 && format != AHI_FMT_RGB565)) return 1;
  const uint32_t bytes = SurfaceBytes(size->Width, size->Height, format);
  // An unknown kind becomes -1 and fails below, after being logged like other failed requests.
  const int pool = kind == AHI_MEM_INTERNAL ? 0 : kind == AHI_MEM_EXTERNAL ? 1 : -1;
  uint32_t offset = 0;
  const bool ok = pool >= 0 && bytes > 0 && Allocate(pool, bytes, &offset);
  SimLog_Add("ahi.alloc kind=%u fmt=%u %ux%u %s", kind, format, size->Width, size->Height, ok ? "ok" : "fail");
  if (!ok) return 3;
  auto* s = new AhiSurface{kSurfaceMagic, pool, offset, bytes, size->Width, size->Height, format,
                           static_cast<int32_t>(format == AHI_FMT_I420 ? size->Width : size->Width * 2), true};
  g_chip->Surfaces.insert(s);
  *surface = s;
  return AHI_OK;
}

int32_t SurfReuse(AhiDevice* d, AhiSurface** surface, AhiSurface* of, const AhiSize* size, uint32_t format,
                  uint32_t) {
  if (!LiveDevice(d) || !LiveSurface(of) || !size) return 1;
  // The new shape has to fit the original allocation. An I420 surface of 176x144 has 38016 bytes,
  // enough for RGB565 at 176x108.
  if (of->Pool >= 0 && SurfaceBytes(size->Width, size->Height, format) > of->Bytes) return 3;
  // The display's record has a byte count of 0, so its limit is taken from the screen's real pitch
  // and height.
  if (of == &g_chip->Display) {
    PlatScreenFormat f;
    PlatScreen_GetFormat(&f);
    if (SurfaceBytes(size->Width, size->Height, format) > static_cast<uint32_t>(f.Pitch) * f.Height) return 3;
    SimLog_Add("ahi.reuse display %ux%u", size->Width, size->Height);
  }
  // Copying the record shares pool, offset and byte count; then the shape is replaced. Clearing
  // Owns keeps SurfFree from releasing a range that belongs to the first surface.
  auto* s = new AhiSurface(*of);
  s->Width = size->Width, s->Height = size->Height, s->Format = format;
  s->Pitch = static_cast<int32_t>(format == AHI_FMT_I420 ? size->Width : size->Width * 2);
  s->Owns = false;
  g_chip->Surfaces.insert(s);
  *surface = s;
  return AHI_OK;
}

int32_t SurfFree(AhiDevice* d, AhiSurface* s) {
  if (!LiveDevice(d) || !LiveSurface(s) || s == &g_chip->Display) return 1;
  // The overlay is hidden before the record is deleted, so the compositor is not left showing
  // memory that may be handed out again.
  if (g_chip->OverlaySurface == s) {
    g_chip->OverlaySurface = nullptr;
    ShowOverlay();
  }
  // Only an owner releases pool memory, and an owner always comes from SurfAlloc, so its pool
  // number is a valid index.
  if (s->Owns) g_chip->Pools[s->Pool].Used.erase(s->Offset);
  g_chip->Surfaces.erase(s);
  delete s;
  SimLog_Add("ahi.free");
  return AHI_OK;
}

int32_t SurfLock(AhiDevice* d, AhiSurface* s, void** pointer, uint32_t plane) {
  if (!LiveDevice(d) || !LiveSurface(s)) return 1;
  int32_t pitch, w, h;
  *pointer = PlaneOf(s, plane, &pitch, &w, &h);
  return AHI_OK;
}

int32_t SurfUnlock(AhiDevice* d, AhiSurface* s, uint32_t) { return LiveDevice(d) && LiveSurface(s) ? AHI_OK : 1; }

int32_t SurfPlaneInfo(AhiDevice* d, AhiSurface* s, AhiSurfInfoRecord* info, uint32_t plane) {
  if (!LiveDevice(d) || !LiveSurface(s)) return 1;
  int32_t pitch, w, h;
  // Chroma planes of I420 report half the width, height and pitch; the format stays that of the
  // whole surface.
  PlaneOf(s, plane, &pitch, &w, &h);
  *info = AhiSurfInfoRecord{static_cast<uint32_t>(w), static_cast<uint32_t>(h), s->Format, pitch,
                            s->Pool < 0 ? 0 : kPoolKind[s->Pool]};
  return AHI_OK;
}

int32_t SurfInfo(AhiDevice* d, AhiSurface* s, AhiSurfInfoRecord* info) { return SurfPlaneInfo(d, s, info, 0); }

int32_t DrawRopSet(AhiDevice* d, uint32_t, uint32_t) { return LiveDevice(d) ? AHI_OK : 1; }

int32_t DrawSurfSrcSet(AhiDevice* d, AhiSurface* s, uint32_t plane) {
  if (!LiveDevice(d) || !LiveSurface(s)) return 1;
  g_chip->Src = s, g_chip->SrcPlane = plane;
  return AHI_OK;
}

int32_t DrawSurfDstSet(AhiDevice* d, AhiSurface* s, uint32_t plane) {
  if (!LiveDevice(d) || !LiveSurface(s)) return 1;
  g_chip->Dst = s, g_chip->DstPlane = plane;
  return AHI_OK;
}

int32_t DrawIdle(AhiDevice* d, uint32_t) {
  if (!LiveDevice(d)) return 1;
  const uint64_t now = SimClock_Now();
  // Idling moves the simulated clock forward instead of waiting; the pixels were already written
  // when each blit was called.
  if (g_chip->BusyUntil > now) SimClock_Advance(g_chip->BusyUntil - now);
  return AHI_OK;
}

int32_t DispWaitVBlank(AhiDevice* d, uint32_t) {
  if (!LiveDevice(d)) return 1;
  const uint64_t phase = SimClock_Now() % SIMIMAGEON_FRAME_US;
  // The blank is the last part of each frame. With a frame of 16000 and a blank of 1000, phase
  // 4000 advances by 11000, and phase 15500 returns at once. ReadReg uses the same phase, so
  // polling the status agrees with this wait.
  const uint64_t start = SIMIMAGEON_FRAME_US - SIMIMAGEON_VBLANK_US;
  if (phase < start) SimClock_Advance(start - phase);
  SimLog_Add("ahi.vblank");
  return AHI_OK;
}

int32_t DrawBitBlt(AhiDevice* d, const AhiRect* dst, const AhiPoint* src, uint32_t) {
  if (!LiveDevice(d) || !dst || !src) return 1;
  // The source rectangle takes the destination's size, which makes the scaling in Copy one to one.
  const AhiRect from{src->X, src->Y, src->X + dst->Right - dst->Left, src->Y + dst->Bottom - dst->Top};
  SimLog_Add("ahi.blt %d,%d-%d,%d from %d,%d", dst->Left, dst->Top, dst->Right, dst->Bottom, src->X, src->Y);
  Copy(*dst, from, false);
  return AHI_OK;
}

int32_t DrawStretchBlt(AhiDevice* d, const AhiRect* dst, const AhiRect* src, uint32_t mode) {
  if (!LiveDevice(d) || !dst || !src) return 1;
  SimLog_Add("ahi.stretch %d,%d-%d,%d from %d,%d-%d,%d mode=%u", dst->Left, dst->Top, dst->Right, dst->Bottom,
             src->Left, src->Top, src->Right, src->Bottom, mode);
  Copy(*dst, *src, false);
  return AHI_OK;
}

int32_t DrawRotateBlt(AhiDevice* d, const AhiRect* dst, const AhiPoint* src, uint32_t rotation, uint32_t, uint32_t) {
  if (!LiveDevice(d) || !dst || !src) return 1;
  const int32_t w = dst->Right - dst->Left, h = dst->Bottom - dst->Top;
  // Bit 0 decides whether the axes are exchanged. A destination of 30x20 then reads a source of
  // 20x30, again one to one.
  const bool turn = rotation & 1;
  const AhiRect from{src->X, src->Y, src->X + (turn ? h : w), src->Y + (turn ? w : h)};
  SimLog_Add("ahi.rotate %d,%d-%d,%d rot=%u", dst->Left, dst->Top, dst->Right, dst->Bottom, rotation);
  Copy(*dst, from, turn);
  return AHI_OK;
}

int32_t DispOverlayCaps(AhiDevice* d, void*) { return LiveDevice(d) ? AHI_OK : 1; }

int32_t DispOverlayState(AhiDevice* d, uint32_t on, uint32_t) {
  if (!LiveDevice(d)) return 1;
  g_chip->OverlayOn = on != 0;
  SimLog_Add("ahi.overlay %s", on ? "on" : "off");
  ShowOverlay();
  return AHI_OK;
}

int32_t DispOverlayPos(AhiDevice* d, const AhiPoint*, uint32_t) { return LiveDevice(d) ? AHI_OK : 1; }

int32_t DispOverlaySurf(AhiDevice* d, AhiSurface* s, const AhiOverlayRecord* record, uint32_t) {
  if (!LiveDevice(d) || !LiveSurface(s) || !record) return 1;
  // The record is copied, while the surface is kept by pointer; SurfFree clears that pointer when
  // the surface goes.
  g_chip->OverlaySurface = s;
  g_chip->Overlay = *record;
  SimLog_Add("ahi.overlay.surf dst=%d,%d-%d,%d src=%d,%d-%d,%d key=0x%X mask=0x%X mirror=%u", record->DstLeft,
             record->DstTop, record->DstRight, record->DstBottom, record->SrcLeft, record->SrcTop, record->SrcRight,
             record->SrcBottom, record->KeyValue, record->KeyMask, record->Mirror);
  ShowOverlay();
  return AHI_OK;
}

int32_t IdctOpen(AhiDevice* d, AhiIdct** idct, uint32_t) {
  if (!LiveDevice(d) || !g_kernels || SimFault_Hit("ahi.idct.open")) return 1;
  // Property 2 starts at 0 and property 3 at 1; position -1 means that no macroblock has begun.
  auto* e = new AhiIdct{kIdctMagic, nullptr, {nullptr, nullptr}, 0, 1, -1, 0};
  g_chip->Idcts.insert(e);
  *idct = e;
  SimLog_Add("ahi.idct.open");
  return AHI_OK;
}

int32_t IdctClose(AhiIdct* e) {
  if (!LiveIdct(e)) return 1;
  g_chip->Idcts.erase(e);
  delete e;
  SimLog_Add("ahi.idct.close");
  return AHI_OK;
}

int32_t IdctPropGet(AhiIdct* e, uint32_t property, void* value, uint32_t size) {
  // Properties 2 and 3 exist, each exactly four bytes; anything else is refused before value is
  // touched.
  if (!LiveIdct(e) || size != 4 || (property != 2 && property != 3)) return 1;
  std::memcpy(value, property == 2 ? &e->Property2 : &e->Property3, 4);
  return AHI_OK;
}

int32_t IdctPropSet(AhiIdct* e, uint32_t property, const void* value, uint32_t size) {
  if (!LiveIdct(e) || size != 4 || (property != 2 && property != 3)) return 1;
  std::memcpy(property == 2 ? &e->Property2 : &e->Property3, value, 4);
  g_chip->LastProperty2 = e->Property2, g_chip->LastProperty3 = e->Property3;
  SimLog_Add("ahi.idct.prop %u=%u", property, property == 2 ? e->Property2 : e->Property3);
  return AHI_OK;
}

int32_t IdctFrameStart(AhiIdct* e, AhiSurface* dst, AhiSurface* forward, AhiSurface* backward, uint32_t counter,
                       uint32_t) {
  if (!LiveIdct(e) || !LiveSurface(dst)) return 1;
  e->Dst = dst, e->Ref[0] = forward, e->Ref[1] = backward;
  // Without this reset, a frame that starts at the position where the last one stopped would
  // continue that macroblock's block count.
  e->LastPosition = -1, e->Block = 0;
  SimLog_Add("ahi.idct.start n=%u", counter);
  return AHI_OK;
}

int32_t IdctFrameEnd(AhiIdct* e, uint32_t counter) {
  if (!LiveIdct(e)) return 1;
  SimLog_Add("ahi.idct.end n=%u", counter);
  return AHI_OK;
}

int32_t IdctMComp8x8(AhiIdct* e, const uint32_t* groups, uint32_t count, const uint32_t* forward,
                     const uint32_t* backward, uint32_t position, uint32_t flags) {
  if (!LiveIdct(e)) return 1;
  SimLog_Add("ahi.idct.mc pos=%u groups=%u fwd=%s bwd=%s flag=%u", position, count, VectorText(forward).c_str(),
             VectorText(backward).c_str(), flags);
  uint8_t scan[64];
  // Flag 1 has neither alternate-scan bit, so predicted blocks use zigzag; the caller's flags are
  // logged but do not affect decoding.
  Reconstruct(e, groups, count, forward, backward, position, ScanOf(1, scan), false);
  return AHI_OK;
}

int32_t IdctMComp(AhiIdct* e, const void*) { return LiveIdct(e) ? 1 : 1; }

int32_t Idct8x8(AhiIdct* e, const uint32_t* groups, uint32_t count, uint32_t position, uint32_t scan) {
  if (!LiveIdct(e)) return 1;
  SimLog_Add("ahi.idct.intra pos=%u groups=%u scan=%u", position, count, scan);
  uint8_t order[64];
  // The scan argument selects the coefficient order. The final true makes Reconstruct ignore
  // references, so the block is written without a prediction.
  Reconstruct(e, groups, count, nullptr, nullptr, position, ScanOf(scan, order), true);
  return AHI_OK;
}

// --- the register block ---------------------------------------------------------------

uint32_t ReadReg(void*, uint32_t offset, int width) {
  // Starts from the stored register; for the status register the blank bit is then set or cleared
  // from the clock, whatever was written there.
  uint32_t value = SimReg_Peek(SIMIMAGEON_REG_PHYS + offset, width);
  if (offset == AHI_REG_DISPLAY_STATUS) {
    const bool blank = SimClock_Now() % SIMIMAGEON_FRAME_US >= SIMIMAGEON_FRAME_US - SIMIMAGEON_VBLANK_US;
    value = blank ? value | AHI_STATUS_VBLANK : value & ~AHI_STATUS_VBLANK;
  }
  return value;
}

void WriteReg(void*, uint32_t offset, int width, uint32_t value) {
  SimReg_Store(SIMIMAGEON_REG_PHYS + offset, width, value);
  SimLog_Add("ahi.reg 0x%X=0x%X", offset, value);
}

// The cast drops the function's type, so the compiler can't check a signature against the one its
// caller uses. Parameters must be changed on both sides together.
#define AHI_ENTRY(name, fn) PlatModuleEntry{name, reinterpret_cast<void*>(fn)}
const PlatModuleEntry kEntries[] = {
    AHI_ENTRY("AhiInit", Init),
    AHI_ENTRY("AhiTerm", Term),
    AHI_ENTRY("AhiDevEnum", DevEnum),
    AHI_ENTRY("AhiDevOpen", DevOpen),
    AHI_ENTRY("AhiDevClose", DevClose),
    AHI_ENTRY("AhiDevClientVersion", DevClientVersion),
    AHI_ENTRY("AhiDispModeGet", DispModeGet),
    AHI_ENTRY("AhiDispModeEnum", DispModeEnum),
    AHI_ENTRY("AhiDispSurfGet", DispSurfGet),
    AHI_ENTRY("AhiSurfGetLargestFreeBlockSize", SurfLargestFree),
    AHI_ENTRY("AhiSurfAlloc", SurfAlloc),
    AHI_ENTRY("AhiSurfReuse", SurfReuse),
    AHI_ENTRY("AhiSurfFree", SurfFree),
    AHI_ENTRY("AhiSurfLock", SurfLock),
    AHI_ENTRY("AhiSurfUnlock", SurfUnlock),
    AHI_ENTRY("AhiSurfInfo", SurfInfo),
    AHI_ENTRY("AhiSurfPlaneInfo", SurfPlaneInfo),
    AHI_ENTRY("AhiDrawRopSet", DrawRopSet),
    AHI_ENTRY("AhiDrawSurfSrcSet", DrawSurfSrcSet),
    AHI_ENTRY("AhiDrawSurfDstSet", DrawSurfDstSet),
    AHI_ENTRY("AhiDrawIdle", DrawIdle),
    AHI_ENTRY("AhiDispWaitVBlank", DispWaitVBlank),
    AHI_ENTRY("AhiDrawBitBlt", DrawBitBlt),
    AHI_ENTRY("AhiDrawStretchBlt", DrawStretchBlt),
    AHI_ENTRY("AhiDrawRotateBlt", DrawRotateBlt),
    AHI_ENTRY("AhiDispOverlayCaps", DispOverlayCaps),
    AHI_ENTRY("AhiDispOverlayState", DispOverlayState),
    AHI_ENTRY("AhiDispOverlayPos", DispOverlayPos),
    AHI_ENTRY("AhiDispOverlaySurf", DispOverlaySurf),
    AHI_ENTRY("AhiIDCTOpen", IdctOpen),
    AHI_ENTRY("AhiIDCTClose", IdctClose),
    AHI_ENTRY("AhiIDCTPropGet", IdctPropGet),
    AHI_ENTRY("AhiIDCTPropSet", IdctPropSet),
    AHI_ENTRY("AhiIDCTFrameStart", IdctFrameStart),
    AHI_ENTRY("AhiIDCTFrameEnd", IdctFrameEnd),
    AHI_ENTRY("AhiIDCTMComp8x8", IdctMComp8x8),
    AHI_ENTRY("AhiIDCTMComp", IdctMComp),
    AHI_ENTRY("AhiIDCT8x8", Idct8x8),
};
#undef AHI_ENTRY

constexpr const char16_t* kLibrary = u"ACE_DDI.DLL";

}  // namespace

void SimImageon_Configure(const SimImageonConfig& config) {
  std::lock_guard<std::mutex> guard(g_configLock);
  // Takes effect at the next SimImageon_Install.
  g_nextConfig = config;
}

SimImageonConfig SimImageon_DefaultConfig() { return SimImageonConfig{}; }

// Keeps the pointer, not a copy, so the table must stay alive while it is set. It outlasts
// reinstallation; with null, IdctOpen fails and Reconstruct writes nothing.
void SimImageon_SetKernels(const SimImageonKernels* kernels) { g_kernels = kernels; }

SimImageonState SimImageon_State() {
  if (!g_chip) return SimImageonState{};
  int32_t surfaces = 0;
  // Counts owners alone, so the figure is the number of allocations not yet freed; companions are
  // left out.
  for (const AhiSurface* s : g_chip->Surfaces) surfaces += s->Owns;
  return SimImageonState{g_chip->Inits, static_cast<int32_t>(g_chip->Devices.size()), surfaces, g_chip->OverlayOn,
                         g_chip->LastProperty2, g_chip->LastProperty3};
}

std::vector<uint8_t> SimImageon_ReadPlane(const void* surface, int plane, int32_t* width, int32_t* height) {
  const auto* s = static_cast<const AhiSurface*>(surface);
  std::vector<uint8_t> out;
  // The result is empty for a dead surface or one on the display, and width and height are then
  // left unset.
  if (!LiveSurface(s) || s->Pool < 0) return out;
  int32_t pitch;
  const uint8_t* base =
      PlaneOf(s, plane == 0 ? AHI_PLANE_Y : plane == 1 ? AHI_PLANE_U : AHI_PLANE_V, &pitch, width, height);
  const int32_t bytes = s->Format == AHI_FMT_I420 ? *width : *width * 2;
  // Copies the visible bytes of each row, so the result is packed whatever the pitch.
  for (int32_t y = 0; y < *height; ++y) out.insert(out.end(), base + y * pitch, base + y * pitch + bytes);
  return out;
}

// Drops the chip of the previous installation (its surfaces and devices
// with it) and unregisters the driver.
void SimImageon_Remove() {
  // Done first, so the entries are unregistered before the state they work on is deleted. This
  // also runs when no chip exists.
  PlatModule_Unregister(kLibrary);
  if (!g_chip) return;
  for (AhiSurface* s : g_chip->Surfaces) delete s;
  for (AhiDevice* d : g_chip->Devices) {
    if (d->Registers) SimVm_Release(const_cast<uint8_t*>(d->Registers));
    delete d;
  }
  for (AhiIdct* e : g_chip->Idcts) delete e;
  delete g_chip;
  g_chip = nullptr;
}

void SimImageon_Install() {
  // Clears any earlier chip, so installing twice in a row starts afresh with empty sets and pools.
  SimImageon_Remove();
  g_chip = new Chip;
  {
    std::lock_guard<std::mutex> guard(g_configLock);
    g_chip->Config = g_nextConfig;
  }
  const uint32_t sizes[2] = {g_chip->Config.InternalBytes, g_chip->Config.ExternalBytes};
  for (int i = 0; i < 2; ++i) {
    // Sizes are rounded to whole pages and capped at 1 MB internal and 8 MB external.
    const uint32_t size = std::min(PageAlign(sizes[i]), kPoolMax[i]);
    g_chip->Pools[i].Size = size;
    if (size && SimReg_AddWindow(SimRegWindowDesc{i ? "ahi.ext" : "ahi.int", kPoolPhys[i], size, nullptr, nullptr,
                                                  nullptr}))
      g_chip->Pools[i].Memory = SimReg_Memory(kPoolPhys[i], size);
    // A pool without memory gets size 0, so allocations from it fail normally and PlaneOf never
    // builds on a null base.
    if (!g_chip->Pools[i].Memory) g_chip->Pools[i].Size = 0;
  }
  SimReg_AddWindow(SimRegWindowDesc{"ahi.reg", SIMIMAGEON_REG_PHYS, SIMIMAGEON_REG_SIZE, ReadReg, WriteReg, nullptr});
  g_chip->Display = AhiSurface{kSurfaceMagic, -1, 0, 0, 0, 0, AHI_FMT_RGB565, 0, false};
  // Comes last, when the chip, its pools and the display record are ready for the first call.
  PlatModule_Register(kLibrary, kEntries, std::size(kEntries));
}
