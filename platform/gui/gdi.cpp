/*
 * Draws fills, copies and text through device contexts, into memory bitmaps or onto the screen.
 * Drawing adds the context's origin, cuts the result to its clip region and writes through a
 * Target, a plain view of pixels, pitch and layout; a fill hook, when set, takes over screen fills
 * instead. Screen pixels are touched between PlatScreen_Lock and PlatScreen_Unlock. A bitmap
 * records the context holding it, which keeps it out of other contexts and from being deleted
 * while selected. Failure counters, the live count, the escape tables and the hook are shared by
 * the whole process.
 */
#include "platform/gui/gdi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/gui/fbdev.h"
#include "platform/gui/font.h"
#include "platform/gui/region.h"
#include "platform/gui/screen.h"

// Must stay where it was allocated: the layout of an 8-bit DIB section points at OwnPalette in the
// same object, and a copy would still point at the first one's palette. HeldBy is the context the
// bitmap is selected into, NULL when it is free.
struct PlatBitmap {
  PlatPixelLayout Layout{};
  uint8_t OwnPalette[256 * 4]{};
  int32_t Width = 0, Height = 0, Pitch = 0;
  bool TopDown = true;
  std::vector<uint8_t> Pixels;
  PlatDc* HeldBy = nullptr;
};

struct PlatDc {
  bool Screen = false;
  PlatBitmap Stock;  // selected into a new memory context
  PlatBitmap* Selected = nullptr;
  // A window's screen context: its client origin on the screen and what of
  // the screen it may draw on (screen coordinates; NULL: all).
  int32_t OriginX = 0, OriginY = 0;
  // Owned by the context: PlatGdi_CreateWindowDC makes it and PlatGdi_ReleaseDC deletes it.
  PlatRegion* Clip = nullptr;
  // Text.
  PlatFont* Font = nullptr;  // NULL: the system font
  uint32_t TextColor = 0;
  uint32_t BkColor = 0x00FFFFFF;
  int32_t BkMode = PLATGDI_OPAQUE;
};

namespace {

// Contexts and bitmaps handed out and not yet given back. Stock bitmaps belong to their context
// and are not counted, nor are fonts.
std::atomic<int32_t> g_live{0};
std::atomic<int32_t> g_fail[static_cast<int>(PlatGdiCall::Count)];

struct Escape {
  PlatEscapeFn Fn = nullptr;
  void* Data = nullptr;
};
std::mutex g_escapeLock;
std::vector<std::pair<int32_t, Escape>> g_escapes;

// The handlers of the fault path: a slot is filled before its code is
// published, and its code withdrawn before it is changed, so a reader
// without the lock sees either nothing or a whole slot.
struct FaultEscape {
  std::atomic<int32_t> Code{0};
  PlatEscapeFn Fn = nullptr;
  void* Data = nullptr;
};
FaultEscape g_faultEscapes[PLATGDI_FAULT_ESCAPES];

std::mutex g_fillLock;
PlatFillFn g_fill;
void* g_fillData;

// Uses up one planned failure of the call, if there is one left. The exchange loop keeps two
// threads from both taking the last one; when it loses a race, v is reloaded and tested again.
bool Fails(PlatGdiCall call) {
  std::atomic<int32_t>& n = g_fail[static_cast<int>(call)];
  int32_t v = n.load();
  while (v > 0)
    if (n.compare_exchange_weak(v, v - 1)) return true;
  return false;
}

// A drawing surface as BitBlt sees it.
struct Target {
  uint8_t* Pixels = nullptr;
  int32_t Width = 0, Height = 0, Pitch = 0;
  bool TopDown = true;
  PlatPixelLayout Layout{};
  uint8_t* Row(int32_t y) const {
    // Callers count rows from the top. In a bottom-up bitmap of height 10, row 0 is the tenth
    // stored row and row 9 the first.
    return Pixels + static_cast<ptrdiff_t>(TopDown ? y : Height - 1 - y) * Pitch;
  }
};

Target OfBitmap(PlatBitmap* b) {
  Target t;
  t.Pixels = b->Pixels.data();
  t.Width = b->Width;
  t.Height = b->Height;
  t.Pitch = b->Pitch;
  t.TopDown = b->TopDown;
  t.Layout = b->Layout;
  return t;
}

Target OfScreen(const PlatScreenFormat& f, uint8_t* pixels) {
  Target t;
  t.Pixels = pixels;
  t.Width = f.Width;
  t.Height = f.Height;
  t.Pitch = f.Pitch;
  t.Layout = f.Layout;
  return t;
}

// Odd depths round up to whole bytes: 15 bits take (15 + 7) / 8 = 2.
int BytesPerPixel(int32_t bits) { return bits <= 8 ? 1 : (bits + 7) / 8; }

void ScreenLayout(PlatPixelLayout* out) {
  PlatScreenFormat f;
  PlatScreen_GetFormat(&f);
  *out = f.Layout;
}

void MakeStock(PlatBitmap* b) {
  ScreenLayout(&b->Layout);
  b->Width = b->Height = 1;
  // Four bytes hold the single pixel at any depth up to 32 bits.
  b->Pitch = 4;
  b->Pixels.assign(4, 0);
}

// Clips a copy of width x height between two surfaces; false when nothing is left.
bool Clip(const Target& d, int32_t& x, int32_t& y, const Target& s, int32_t& sx, int32_t& sy, int32_t& w, int32_t& h) {
  // Moves a negative start to 0, shifting the other surface's start and shortening the length by
  // the same amount: x -3, sx 5, w 10 becomes x 0, sx 8, w 7.
  auto cut = [&](int32_t& pos, int32_t& other, int32_t& len) {
    if (pos < 0) other -= pos, len += pos, pos = 0;
  };
  cut(x, sx, w);
  cut(y, sy, h);
  // The source is cut after the destination. This can only raise x and y, so the starts made
  // non-negative above stay so.
  cut(sx, x, w);
  cut(sy, y, h);
  w = std::min({w, d.Width - x, s.Width - sx});
  h = std::min({h, d.Height - y, s.Height - sy});
  return w > 0 && h > 0;
}

}  // namespace

PlatDc* PlatGdi_GetDC() {
  if (Fails(PlatGdiCall::GetDC)) return nullptr;
  PlatDc* dc = new (std::nothrow) PlatDc;
  if (!dc) return nullptr;
  // Selected stays NULL in a screen context, so code has to test Screen before it turns to the
  // selected bitmap.
  dc->Screen = true;
  ++g_live;
  return dc;
}

PlatDc* PlatGdi_CreateWindowDC(int32_t originX, int32_t originY, const PlatRegion* clip) {
  if (Fails(PlatGdiCall::GetDC)) return nullptr;
  PlatDc* dc = new (std::nothrow) PlatDc;
  if (!dc) return nullptr;
  dc->Screen = true;
  dc->OriginX = originX;
  dc->OriginY = originY;
  dc->Clip = PlatRgn_Create();
  if (!dc->Clip) {
    delete dc;
    return nullptr;
  }
  if (clip) PlatRgn_Combine(dc->Clip, clip, nullptr, PLATRGN_COPY);
  ++g_live;
  return dc;
}

void PlatGdi_ReleaseDC(PlatDc* dc) {
  // Memory contexts are ignored here and screen contexts in PlatGdi_DeleteDC, so each kind must go
  // back through its own function.
  if (!dc || !dc->Screen) return;
  PlatRgn_Delete(dc->Clip);
  delete dc;
  --g_live;
}

PlatDc* PlatGdi_CreateCompatibleDC(PlatDc*) {
  if (Fails(PlatGdiCall::CreateCompatibleDC)) return nullptr;
  PlatDc* dc = new (std::nothrow) PlatDc;
  if (!dc) return nullptr;
  MakeStock(&dc->Stock);
  // The stock bitmap counts as held from the start, and PlatGdi_SelectObject keeps it so. That
  // stops PlatGdi_DeleteObject from freeing a member of the context, and other contexts from
  // selecting it.
  dc->Stock.HeldBy = dc;
  dc->Selected = &dc->Stock;
  ++g_live;
  return dc;
}

void PlatGdi_DeleteDC(PlatDc* dc) {
  if (!dc || dc->Screen) return;
  // The caller's bitmap is let go, not deleted. Afterwards it can be deleted or selected
  // elsewhere.
  if (dc->Selected && dc->Selected != &dc->Stock) dc->Selected->HeldBy = nullptr;
  delete dc;
  --g_live;
}

// The pointer stored in bits leads straight into the bitmap's own pixels, so it is good only until
// the bitmap is deleted. On failure it is NULL.
PlatBitmap* PlatGdi_CreateDIBSection(PlatDc*, const PlatBitmapInfo* info, void** bits) {
  if (bits) *bits = nullptr;
  if (Fails(PlatGdiCall::CreateDIBSection) || !info || info->Width <= 0 || info->Height == 0) return nullptr;
  const int32_t b = info->BitCount;
  if (b != 8 && b != 16 && b != 24 && b != 32) return nullptr;
  if (info->Compression == PLATGDI_BI_BITFIELDS && (b == 8 || b == 24)) return nullptr;
  if (info->Compression != PLATGDI_BI_BITFIELDS && info->Compression != PLATGDI_BI_RGB) return nullptr;
  // With 16384 as the limit a row takes at most 65536 bytes, which keeps the pitch arithmetic
  // within 32 bits, and the height can be negated below without overflow.
  if (info->Width > 16384 || info->Height > 16384 || info->Height < -16384) return nullptr;
  auto* bm = new (std::nothrow) PlatBitmap;
  if (!bm) return nullptr;
  bm->Layout.Bits = b;
  if (b == 8) {
    ScreenLayout(&bm->Layout);
    if (bm->Layout.Palette) std::memcpy(bm->OwnPalette, bm->Layout.Palette, sizeof(bm->OwnPalette));
    // The screen's palette was copied first, because this assignment replaces the layout that led
    // to it. From here on the bitmap has colours of its own, all zero if the screen has no
    // palette.
    bm->Layout = PlatPixelLayout{8, 0, 0, 0, bm->OwnPalette};
  } else if (info->Compression == PLATGDI_BI_BITFIELDS) {
    bm->Layout.RMask = info->Masks[0];
    bm->Layout.GMask = info->Masks[1];
    bm->Layout.BMask = info->Masks[2];
  } else if (b == 16) {
    // Five bits for each channel, with the top bit unused.
    bm->Layout.RMask = 0x7c00, bm->Layout.GMask = 0x3e0, bm->Layout.BMask = 0x1f;
  } else {
    bm->Layout.RMask = 0xff0000, bm->Layout.GMask = 0xff00, bm->Layout.BMask = 0xff;
  }
  bm->Width = info->Width;
  bm->Height = info->Height < 0 ? -info->Height : info->Height;
  bm->TopDown = info->Height < 0;
  // Rows are padded to four bytes: 3 pixels of 24 bits need 9 bytes and take ((72 + 31) / 32) * 4
  // = 12.
  bm->Pitch = ((bm->Width * b + 31) / 32) * 4;
  try {
    bm->Pixels.assign(static_cast<size_t>(bm->Pitch) * bm->Height, 0);
  } catch (const std::bad_alloc&) {
    delete bm;
    return nullptr;
  }
  ++g_live;
  if (bits) *bits = bm->Pixels.data();
  return bm;
}

PlatBitmap* PlatGdi_CreateBitmap(int32_t width, int32_t height, int32_t planes, int32_t bits, const void* data) {
  if (Fails(PlatGdiCall::CreateBitmap) || width <= 0 || height <= 0 || planes != 1 || width > 16384 || height > 16384)
    return nullptr;
  PlatPixelLayout screen;
  ScreenLayout(&screen);
  // No conversion is done on creation, so the data must already have the screen's depth.
  if (bits != screen.Bits) return nullptr;
  auto* bm = new (std::nothrow) PlatBitmap;
  if (!bm) return nullptr;
  // The palette pointer comes along with the layout, so an 8-bit bitmap made here shares the
  // screen's palette, unlike a DIB section.
  bm->Layout = screen;
  bm->Width = width;
  bm->Height = height;
  // Rows are padded to two bytes, not four: 3 pixels of 8 bits take ((24 + 15) / 16) * 2 = 4. The
  // caller's data must be laid out the same way and hold pitch times height bytes.
  bm->Pitch = ((width * bits + 15) / 16) * 2;
  try {
    bm->Pixels.assign(static_cast<size_t>(bm->Pitch) * height, 0);
  } catch (const std::bad_alloc&) {
    delete bm;
    return nullptr;
  }
  if (data) std::memcpy(bm->Pixels.data(), data, bm->Pixels.size());
  ++g_live;
  return bm;
}

PlatBitmap* PlatGdi_SelectObject(PlatDc* dc, PlatBitmap* bitmap) {
  if (Fails(PlatGdiCall::SelectObject) || !dc || dc->Screen || !bitmap) return nullptr;
  // A bitmap can be in one context at a time. A refusal changes nothing, so the earlier selection
  // stays in force.
  if (bitmap->HeldBy && bitmap->HeldBy != dc) return nullptr;
  PlatBitmap* old = dc->Selected;
  // The old bitmap is released before the new one is marked as held. If both are the same bitmap,
  // it therefore ends up held, as it should be.
  if (old) old->HeldBy = old == &dc->Stock ? dc : nullptr;
  dc->Selected = bitmap;
  bitmap->HeldBy = dc;
  return old;
}

bool PlatGdi_DeleteObject(PlatBitmap* bitmap) {
  // A selected bitmap is refused; select another one in its place, or delete the context, first.
  if (!bitmap || bitmap->HeldBy) return false;
  delete bitmap;
  --g_live;
  return true;
}

namespace {

void Copy(const Target& d, int32_t x, int32_t y, const Target& s, int32_t srcX, int32_t srcY, int32_t width,
          int32_t height) {
  // After clipping, both rectangles lie inside their surfaces, so the row pointers below need no
  // checks of their own.
  if (!Clip(d, x, y, s, srcX, srcY, width, height)) return;
  const int db = BytesPerPixel(d.Layout.Bits), sb = BytesPerPixel(s.Layout.Bits);
  for (int32_t row = 0; row < height; ++row)
    PlatPixel_ConvertRow(d.Layout, d.Row(y + row) + x * db, s.Layout, s.Row(srcY + row) + srcX * sb, width);
}

}  // namespace

bool PlatGdi_BitBlt(PlatDc* dst, int32_t x, int32_t y, int32_t width, int32_t height, PlatDc* src, int32_t srcX,
                    int32_t srcY, uint32_t rop) {
  if (Fails(PlatGdiCall::BitBlt) || !dst || !src || rop != PLATGDI_SRCCOPY) return false;
  const bool screen = dst->Screen || src->Screen;
  PlatScreenFormat f{};
  if (screen) PlatScreen_GetFormat(&f);
  x += dst->OriginX, y += dst->OriginY;
  srcX += src->OriginX, srcY += src->OriginY;
  // Locked once even when both contexts are the screen; both targets then share the one pixel
  // pointer.
  uint8_t* pixels = screen ? PlatScreen_Lock() : nullptr;
  const Target d = dst->Screen ? OfScreen(f, pixels) : OfBitmap(dst->Selected);
  const Target s = src->Screen ? OfScreen(f, pixels) : OfBitmap(src->Selected);
  if (!dst->Clip) {
    Copy(d, x, y, s, srcX, srcY, width, height);
  } else {
    const PlatRect area{x, y, x + width, y + height};
    // Only the destination's clip region is applied. Each piece moves the source start by as much
    // as the destination start: with x 10 and a piece starting at 15, reading begins at srcX + 5.
    PlatRgn_ForEach(dst->Clip, [&](const PlatRect& c) {
      const PlatRect r = PlatRect_Intersect(area, c);
      if (!PlatRect_IsEmpty(r))
        Copy(d, r.Left, r.Top, s, srcX + (r.Left - x), srcY + (r.Top - y), r.Right - r.Left, r.Bottom - r.Top);
    });
  }
  if (screen) PlatScreen_Unlock();
  return true;
}

namespace {

// The colour is converted once, for the first pixel; the rest of the first
// row repeats its bytes (each copy doubling what is done) and the other
// rows copy the first.
void Fill(const Target& t, PlatRect r, uint32_t color) {
  // Cut to the surface here, since the pieces callers pass may reach beyond its edges.
  r = PlatRect_Intersect(r, PlatRect{0, 0, t.Width, t.Height});
  if (PlatRect_IsEmpty(r)) return;
  const size_t b = static_cast<size_t>(BytesPerPixel(t.Layout.Bits));
  const size_t rowBytes = static_cast<size_t>(r.Right - r.Left) * b;
  uint8_t* first = t.Row(r.Top) + static_cast<size_t>(r.Left) * b;
  PlatPixel_Write(t.Layout, first, color);
  // Copying no more than what is already done keeps source and destination apart, as memcpy
  // requires. Five pixels of 4 bytes take copies of 4, 8 and 4 bytes after the first pixel.
  for (size_t done = b; done < rowBytes;) {
    const size_t n = std::min(done, rowBytes - done);
    std::memcpy(first + done, first, n);
    done += n;
  }
  for (int32_t y = r.Top + 1; y < r.Bottom; ++y)
    std::memcpy(t.Row(y) + static_cast<size_t>(r.Left) * b, first, rowBytes);
}

// Calls fn for each piece of the rectangle (the context's coordinates) that
// the context may draw on, in device coordinates.
template <typename Fn>
void ForEachPiece(const PlatDc* dc, const PlatRect& rect, Fn&& fn) {
  // The pieces are cut to the clip region but not to the surface's size; whoever writes pixels has
  // to do that. A memory context has origin 0 and no region, so fn gets the rectangle unchanged,
  // once.
  const PlatRect r = PlatRect_Offset(rect, dc->OriginX, dc->OriginY);
  if (PlatRect_IsEmpty(r)) return;
  if (!dc->Clip) {
    fn(r);
    return;
  }
  PlatRgn_ForEach(dc->Clip, [&](const PlatRect& c) {
    const PlatRect piece = PlatRect_Intersect(r, c);
    if (!PlatRect_IsEmpty(piece)) fn(piece);
  });
}

}  // namespace

bool PlatGdi_FillRect(PlatDc* dc, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color) {
  if (!dc) return false;
  PlatFillFn hook;
  void* hookData;
  {
    // The function and its data are copied together so that they match, and the lock is dropped
    // before the hook runs, so the hook may itself call PlatGdi_SetFillHook.
    std::lock_guard<std::mutex> guard(g_fillLock);
    hook = g_fill;
    hookData = g_fillData;
  }
  const PlatRect rect{left, top, right, bottom};
  // The hook replaces the drawing altogether: the screen is not locked here, and the hook gets one
  // call for each visible piece, in screen coordinates.
  if (dc->Screen && hook) {
    ForEachPiece(dc, rect, [&](const PlatRect& r) { hook(hookData, r.Left, r.Top, r.Right, r.Bottom, color); });
    return true;
  }
  PlatScreenFormat f{};
  if (dc->Screen) PlatScreen_GetFormat(&f);
  uint8_t* pixels = dc->Screen ? PlatScreen_Lock() : nullptr;
  const Target t = dc->Screen ? OfScreen(f, pixels) : OfBitmap(dc->Selected);
  ForEachPiece(dc, rect, [&](const PlatRect& r) { Fill(t, r, color); });
  if (dc->Screen) PlatScreen_Unlock();
  return true;
}

PlatFont* PlatGdi_SelectFont(PlatDc* dc, PlatFont* font) {
  if (!dc) return nullptr;
  // A context without a font reports the system font, so the caller can select the returned value
  // back later. The context does not own its font and never deletes it.
  PlatFont* old = dc->Font ? dc->Font : PlatFont_Stock();
  dc->Font = font;
  return old;
}

uint32_t PlatGdi_SetTextColor(PlatDc* dc, uint32_t color) {
  if (!dc) return PLATGDI_CLR_INVALID;
  const uint32_t old = dc->TextColor;
  // The top byte is dropped, leaving three channels of eight bits, which is what Blend works on.
  dc->TextColor = color & 0xFFFFFF;
  return old;
}

uint32_t PlatGdi_SetBkColor(PlatDc* dc, uint32_t color) {
  if (!dc) return PLATGDI_CLR_INVALID;
  const uint32_t old = dc->BkColor;
  dc->BkColor = color & 0xFFFFFF;
  return old;
}

int32_t PlatGdi_SetBkMode(PlatDc* dc, int32_t mode) {
  // 0 reports failure and leaves the mode as it was.
  if (!dc || (mode != PLATGDI_TRANSPARENT && mode != PLATGDI_OPAQUE)) return 0;
  const int32_t old = dc->BkMode;
  dc->BkMode = mode;
  return old;
}

namespace {

PlatFont* FontOf(const PlatDc* dc) { return dc->Font ? dc->Font : PlatFont_Stock(); }

uint32_t Blend(uint32_t under, uint32_t over, uint32_t coverage) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t a = (under >> shift) & 0xFF, b = (over >> shift) & 0xFF;
    // Adding 127 rounds to the nearest value: 100 under 200 at coverage 64 gives (19100 + 12800 +
    // 127) / 255 = 125.
    out |= ((a * (255 - coverage) + b * coverage + 127) / 255) << shift;
  }
  return out;
}

}  // namespace

// Works from back to front: the opaque rectangle, then the text cell, then the glyphs blended over
// both. Any other order would paint over the text. The position given is the top left of the cell,
// and the baseline lies one ascent below it.
bool PlatGdi_ExtTextOut(PlatDc* dc, int32_t x, int32_t y, uint32_t options, const PlatRect* rect,
                        const char16_t* text, int32_t count) {
  if (!dc || count < 0 || (count && !text)) return false;
  PlatFont* font = FontOf(dc);
  PlatTextMetrics m{};
  PlatFont_GetMetrics(font, &m);
  int32_t width = 0;
  PlatFont_Measure(font, text, count, -1, nullptr, nullptr, &width, nullptr);
  // Stands for no limit, so the intersections below need no separate case for text that is not
  // clipped.
  const PlatRect everywhere{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
  const PlatRect limit = (options & PLATGDI_ETO_CLIPPED) && rect ? *rect : everywhere;
  PlatScreenFormat f{};
  if (dc->Screen) PlatScreen_GetFormat(&f);
  uint8_t* pixels = dc->Screen ? PlatScreen_Lock() : nullptr;
  const Target t = dc->Screen ? OfScreen(f, pixels) : OfBitmap(dc->Selected);
  // This fill depends on the option alone; it happens in transparent mode too.
  if ((options & PLATGDI_ETO_OPAQUE) && rect)
    ForEachPiece(dc, *rect, [&](const PlatRect& r) { Fill(t, r, dc->BkColor); });
  if (dc->BkMode == PLATGDI_OPAQUE) {
    // The overhang widens the cell so that the slant of the last glyph also gets background behind
    // it.
    const PlatRect cell = PlatRect_Intersect({x, y, x + width + m.Overhang, y + m.Height}, limit);
    ForEachPiece(dc, cell, [&](const PlatRect& r) { Fill(t, r, dc->BkColor); });
  }
  const int bytes = BytesPerPixel(t.Layout.Bits);
  const PlatRect bounds{0, 0, t.Width, t.Height};
  int32_t pen = x;
  const int32_t baseline = y + m.Ascent;
  for (int32_t i = 0; i < count; ++i) {
    char32_t c = text[i];
    // Pairs are joined just as PlatFont_Measure joins them, so the glyphs advance over the same
    // width that the background was sized for. The increment skips the second half.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    const PlatGlyph* g = PlatFont_Glyph(font, c);
    // The pen stays put, matching the zero advance PlatFont_Measure counts for such a character.
    if (!g) continue;
    const int32_t gx = pen + g->Left, gy = baseline - g->Top;
    const PlatRect box = PlatRect_Intersect({gx, gy, gx + g->Width, gy + g->Rows}, limit);
    ForEachPiece(dc, box, [&](const PlatRect& piece) {
      // Glyph pieces do not pass through Fill, so they are cut to the surface here.
      const PlatRect r = PlatRect_Intersect(piece, bounds);
      for (int32_t py = r.Top; py < r.Bottom; ++py)
        for (int32_t px = r.Left; px < r.Right; ++px) {
          // Goes back from device coordinates to the glyph's own bitmap: with an origin of 100 and
          // gx 7, px 110 reads column 3. Clipping thus skips columns without shifting the glyph.
          const uint32_t cov =
              g->Coverage[static_cast<size_t>(py - dc->OriginY - gy) * g->Width + (px - dc->OriginX - gx)];
          if (!cov) continue;
          uint8_t* p = t.Row(py) + px * bytes;
          // Full coverage needs no look at what lies beneath, which saves reading the pixel back.
          PlatPixel_Write(t.Layout, p, cov == 255 ? dc->TextColor : Blend(PlatPixel_Read(t.Layout, p), dc->TextColor, cov));
        }
    });
    pen += g->Advance;
  }
  if (dc->Screen) PlatScreen_Unlock();
  return true;
}

bool PlatGdi_GetTextExtentExPoint(PlatDc* dc, const char16_t* text, int32_t count, int32_t maxExtent, int32_t* fit,
                                  int32_t* partial, int32_t* width, int32_t* height) {
  if (!dc || count < 0) return false;
  // Unlike PlatGdi_ExtTextOut this accepts NULL text with a count: the width and fit are then 0,
  // and the height is still the font's.
  PlatFont_Measure(FontOf(dc), text, count, maxExtent, fit, partial, width, height);
  return true;
}

bool PlatGdi_GetTextMetrics(PlatDc* dc, PlatTextMetrics* out) {
  if (!dc || !out) return false;
  PlatFont_GetMetrics(FontOf(dc), out);
  return true;
}

// A fill that has already copied the old hook may still call it after this returns, so its data
// has to outlive such a call.
void PlatGdi_SetFillHook(PlatFillFn fn, void* data) {
  std::lock_guard<std::mutex> guard(g_fillLock);
  g_fill = fn;
  g_fillData = data;
}

uint32_t PlatGdi_GetPixel(PlatDc* dc, int32_t x, int32_t y) {
  if (!dc) return PLATGDI_CLR_INVALID;
  if (dc->Screen) {
    x += dc->OriginX, y += dc->OriginY;
    // A point outside the region reads as invalid even though the screen has a pixel there.
    if (dc->Clip && !PlatRgn_Contains(dc->Clip, x, y)) return PLATGDI_CLR_INVALID;
    return PlatScreen_GetPixel(x, y);
  }
  const Target t = OfBitmap(dc->Selected);
  if (x < 0 || y < 0 || x >= t.Width || y >= t.Height) return PLATGDI_CLR_INVALID;
  return PlatPixel_Read(t.Layout, t.Row(y) + x * BytesPerPixel(t.Layout.Bits));
}

int32_t PlatGdi_GetDeviceCaps(PlatDc* dc, int32_t index) {
  if (!dc) return 0;
  PlatScreenFormat f;
  // The answers describe the screen for memory contexts as well; the selected bitmap plays no
  // part.
  PlatScreen_GetFormat(&f);
  switch (index) {
    case PLATGDI_HORZRES: return f.Width;
    case PLATGDI_VERTRES: return f.Height;
    case PLATGDI_BITSPIXEL: return f.Layout.Bits;
    case PLATGDI_LOGPIXELSX: case PLATGDI_LOGPIXELSY: return 96;
    default: return 0;
  }
}

int32_t PlatGdi_ExtEscape(PlatDc* dc, int32_t code, int32_t inSize, const void* in, int32_t outSize, void* out) {
  if (!dc) return -1;
  // Held while a handler runs, and not recursive: a handler that calls PlatGdi_ExtEscape,
  // PlatGdi_SetEscape or PlatGdi_SetFaultEscape would wait for itself.
  std::lock_guard<std::mutex> hold(g_escapeLock);
  if (code == PLATGDI_QUERYESCSUPPORT) {
    if (!in || inSize < static_cast<int32_t>(sizeof(int32_t))) return -1;
    int32_t asked;
    // Copied bytewise, as the caller's buffer need not be aligned for an int32_t.
    std::memcpy(&asked, in, sizeof(asked));
    if (asked == PLATGDI_QUERYESCSUPPORT) return 1;
    PlatRawFrameBufferInfo probe{};
    if (asked == PLATGDI_GETRAWFRAMEBUFFER && PlatFbdev_Query(&probe)) return 1;
    for (const auto& [c, e] : g_escapes)
      if (c == asked) return 1;
    return 0;
  }
  // Registered handlers come first, so one set for PLATGDI_GETRAWFRAMEBUFFER takes the place of
  // the console's answer.
  for (const auto& [c, e] : g_escapes)
    if (c == code) return e.Fn(e.Data, code, inSize, in, outSize, out);
  // Without a driver of its own the raw frame buffer is the console's.
  if (code == PLATGDI_GETRAWFRAMEBUFFER && out && outSize >= static_cast<int32_t>(sizeof(PlatRawFrameBufferInfo)))
    return PlatFbdev_Query(static_cast<PlatRawFrameBufferInfo*>(out)) ? 1 : 0;
  return 0;
}

int32_t PlatGdi_ExtEscapeInFault(PlatDc* dc, int32_t code, int32_t inSize, const void* in, int32_t outSize,
                                 void* out) {
  // Code 0 marks an empty slot, so it can never name a handler. No lock is taken here, because the
  // interrupted thread might be holding it.
  if (!dc || code == 0) return 0;
  for (const FaultEscape& e : g_faultEscapes)
    if (e.Code.load(std::memory_order_acquire) == code) return e.Fn(e.Data, code, inSize, in, outSize, out);
  return 0;
}

bool PlatGdi_SetFaultEscape(int32_t code, PlatEscapeFn fn, void* data) {
  if (code == 0) return false;
  // Keeps writers apart from each other; readers in the fault path rely on the order of the stores
  // instead.
  std::lock_guard<std::mutex> hold(g_escapeLock);
  for (FaultEscape& e : g_faultEscapes)
    if (e.Code.load() == code) e.Code.store(0, std::memory_order_release);
  if (!fn) return true;
  // Replacing a handler always finds room, since its old slot was just emptied. False means a new
  // code met a full table.
  for (FaultEscape& e : g_faultEscapes)
    if (e.Code.load() == 0) {
      e.Fn = fn;
      e.Data = data;
      // The release store pairs with the acquire load in PlatGdi_ExtEscapeInFault: a reader that
      // sees the code also sees Fn and Data.
      e.Code.store(code, std::memory_order_release);
      return true;
    }
  return false;
}

void PlatGdi_SetEscape(int32_t code, PlatEscapeFn fn, void* data) {
  std::lock_guard<std::mutex> hold(g_escapeLock);
  // Removing first keeps one entry for each code; a NULL function just removes.
  std::erase_if(g_escapes, [code](const auto& item) { return item.first == code; });
  if (fn) g_escapes.emplace_back(code, Escape{fn, data});
}

void PlatGdi_FailCalls(PlatGdiCall call, int32_t count) {
  // Sets the number of coming calls that fail rather than adding to it, so 0 cancels what is left.
  if (call < PlatGdiCall::Count) g_fail[static_cast<int>(call)] = count;
}

int32_t PlatGdi_LiveObjects() { return g_live; }
