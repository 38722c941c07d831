// The canvas of a toolkit window's paint: fills and text through the GDI in
// the current Style's colours and font, pixels through one off-screen DIB
// section per outermost lock, put on the screen when the last lock ends.
#include "app/window/native_ui.h"
#include "engine/graph/pixel_format.h"
#include "platform/gui/font.h"
#include "platform/gui/gdi.h"
#include "ui/pixels/raster.h"

namespace {

PlatDc* Dc(void* dc) { return static_cast<PlatDc*>(dc); }

Style* CurrentStyle(Canvas* c) { return Style_From(c->Style); }

// Ellipses and polygons are drawn in software into locked pixels, in the
// Style's background colour; like FillRect, nothing without one.
void FillEllipse(Canvas* c, const UiRect* clip, const int16_t* rect) {
  Style* s = CurrentStyle(c);
  if (!s || s->BackColor == STYLE_NO_COLOR || !clip || !rect) return;
  Canvas_RasterEllipse(c, clip, rect, s->BackColor);
}

void FillPolygon(Canvas* c, const UiRect* clip, const int16_t* points, int32_t count) {
  Style* s = CurrentStyle(c);
  if (!s || s->BackColor == STYLE_NO_COLOR || !clip || !points) return;
  Canvas_RasterPolygon(c, clip, points, count, s->BackColor);
}

}  // namespace

// PaintDc stays the window's context for the canvas's whole life, while CurrentDc moves to the
// off-screen surface during a lock. The format is kept as a pointer and must outlive the canvas.
void Canvas_InitNative(Canvas* c, const PixelFormat* format, void* dc) {
  *c = Canvas{};
  c->Format = format;
  c->FillRect = Win_FillRect;
  c->FillEllipse = FillEllipse;
  c->FillPolygon = FillPolygon;
  c->DrawText = Win_DrawText;
  c->LockPixels = Win_LockPixels;
  c->UnlockPixels = Win_UnlockPixels;
  c->GetDc = Win_GetDc;
  c->Opacity = c->Scale = 0x10000;
  c->CurrentDc = c->PaintDc = dc;
}

void Win_Paint(NativeWindow* w) {
  PlatWindow* handle = Win_Handle(w);
  PlatPaint paint{};
  PlatDc* dc = PlatWin_BeginPaint(handle, &paint);
  if (!dc) return;
  NativeDesktop* desk = Desk_Native(Window_Node(&w->Base));
  Canvas canvas;
  Canvas_InitNative(&canvas, desk ? &desk->Base.Screen.Pixel : nullptr, dc);
  Gadget* g = Window_Gadget(&w->Base);
  // Gadget coordinates plus the origin give client coordinates, and the clip goes the opposite
  // way. With Left at 10, a client rectangle starting at 0 becomes a clip starting at 10, and
  // drawing at 10 lands on client column 0.
  canvas.OriginX = -g->Left;
  canvas.OriginY = -g->Top;
  UiRect clip = UiRect_Offset({paint.Rect.Left, paint.Rect.Top, paint.Rect.Right, paint.Rect.Bottom}, g->Left, g->Top);
  // The client area starts below the command bar.
  const int32_t bar = Win_BarOffset(w);
  // With a bar of 26 rows and Top at 0, client row 26 becomes clip row 0, and drawing at row 0
  // goes back to client row 26.
  canvas.OriginY += bar;
  clip.Top -= bar;
  clip.Bottom -= bar;
  if (!UiRect_IsEmpty(clip)) {
    Gadget_Paint(g, &canvas, clip);
    // A surface left locked still reaches the screen.
    if (canvas.LockCount != 0) {
      // Unlocking acts only when the count falls to 0, so nested locks left over are folded into
      // one.
      canvas.LockCount = 1;
      Win_UnlockPixels(&canvas, nullptr);
    }
  }
  // Reached for an empty clip too: each successful BeginPaint needs its EndPaint.
  PlatWin_EndPaint(handle, &paint);
}

void Win_FillRect(Canvas* c, const UiRect* rect) {
  Style* s = CurrentStyle(c);
  if (!s || s->BackColor == STYLE_NO_COLOR || !rect) return;
  // CurrentDc and the origin change together in a lock, so the same sum is right for the screen
  // and for the off-screen surface.
  const UiRect r = UiRect_Offset(*rect, c->OriginX, c->OriginY);
  (void)PlatGdi_FillRect(Dc(c->CurrentDc), r.Left, r.Top, r.Right, r.Bottom, s->BackColor);
}

void Win_DrawText(Canvas* c, const UiRect* clip, const char16_t* text, Point position) {
  Style* s = CurrentStyle(c);
  if (!s || !clip || !text) return;
  PlatDc* dc = Dc(c->CurrentDc);
  // The previous font is put back at the end, so the context is not left holding a font owned by
  // the Style.
  PlatFont* old = PlatGdi_SelectFont(dc, Style_GetFont(s, true));
  (void)PlatGdi_SetTextColor(dc, s->Color);
  uint32_t options = PLATGDI_ETO_CLIPPED;
  if (s->BackColor == STYLE_NO_COLOR) {
    (void)PlatGdi_SetBkMode(dc, PLATGDI_TRANSPARENT);
  } else {
    (void)PlatGdi_SetBkColor(dc, s->BackColor);
    (void)PlatGdi_SetBkMode(dc, PLATGDI_OPAQUE);
    // With a background colour the whole clip box is filled, not just the area behind the letters.
    options |= PLATGDI_ETO_OPAQUE;
  }
  const UiRect r = UiRect_Offset(*clip, c->OriginX, c->OriginY);
  const PlatRect box{r.Left, r.Top, r.Right, r.Bottom};
  int32_t count = 0;
  while (text[count]) ++count;
  (void)PlatGdi_ExtTextOut(dc, position.x + c->OriginX, position.y + c->OriginY, options, &box, text, count);
  (void)PlatGdi_SelectFont(dc, old);
}

// Only the outermost call creates a surface, sized to its rectangle; nested calls get addresses
// inside it. Every call, failed or not, must be matched by Win_UnlockPixels. The screen's pixels
// are not copied in, while the last unlock puts the whole rectangle on the screen.
ErrorCode Win_LockPixels(Canvas* c, const UiRect* rect, CanvasSurface* out) {
  if (!rect) return ERR_INVALID_PARAM;
  if (c->LockCount++ == 0) {
    const ErrorCode e =
        Dib_Create(&c->Surface, rect->Right - rect->Left, rect->Bottom - rect->Top, c->PaintDc, c->Format);
    if (e != ERR_NONE) return e;  // the count stays raised: the last unlock brings it back
    c->SavedOriginX = c->OriginX;
    c->SavedOriginY = c->OriginY;
    c->LockedLeft = rect->Left;
    c->LockedTop = rect->Top;
    // The locked rectangle's corner becomes pixel (0, 0): with Left at 40 the origin is -40, so
    // coordinate 40 falls on column 0. Fills and text follow through CurrentDc.
    c->OriginX = -rect->Left;
    c->OriginY = -rect->Top;
    c->CurrentDc = c->Surface.MemoryDc;
  }
  // A caller may lock without asking for an address, just to send its drawing off-screen.
  if (!out) return ERR_NONE;
  // Reached by a nested lock when the outermost one could not create its surface.
  if (!c->Surface.Bits) return ERR_OUT_OF_MEMORY;
  // A nested lock addresses the one surface: a rectangle reaching outside
  // it would point outside the pixels, and is refused.
  const int64_t x = int64_t{c->OriginX} + rect->Left, y = int64_t{c->OriginY} + rect->Top;
  // Computed in 64 bits so that extreme coordinates can't wrap around and pass the check below.
  const int64_t w = int64_t{rect->Right} - rect->Left, h = int64_t{rect->Bottom} - rect->Top;
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > c->Surface.Width || y + h > c->Surface.Height)
    return ERR_INVALID_PARAM;
  // For an outer lock at (40, 20) of 100 by 50 pixels, a nested one at (60, 30) has x = 20 and y =
  // 10; at 4 bytes a pixel and a pitch of 400 the offset is 4000 + 80 = 4080.
  out->Pixels = c->Surface.Bits + c->Surface.Pitch * y + c->Surface.BytesPerPixel * x;
  out->Kind = c->Surface.Kind;
  out->BytesPerPixel = c->Surface.BytesPerPixel;
  out->Pitch = c->Surface.Pitch;
  return ERR_NONE;
}

void Win_UnlockPixels(Canvas* c, void*) {
  if (c->LockCount <= 0) return;
  // Without a bitmap the outermost lock failed before it changed the origin or CurrentDc, so there
  // is nothing to restore or copy.
  if (--c->LockCount != 0 || !c->Surface.Bitmap) return;
  c->CurrentDc = c->PaintDc;
  c->OriginX = c->SavedOriginX;
  c->OriginY = c->SavedOriginY;
  (void)PlatGdi_BitBlt(Dc(c->PaintDc), c->SavedOriginX + c->LockedLeft, c->SavedOriginY + c->LockedTop,
                       c->Surface.Width, c->Surface.Height, Dc(c->Surface.MemoryDc), 0, 0, PLATGDI_SRCCOPY);
  // Must follow the copy, which reads from the surface's memory context.
  Dib_Free(&c->Surface);
}

// The context is lent, not given. During a lock it is the off-screen one, and its origin belongs
// to it, so a caller should not keep either across a lock or unlock.
void Win_GetDc(Canvas* c, CanvasDc* out) {
  if (!out) return;
  out->Dc = c->CurrentDc;
  out->OriginX = c->OriginX;
  out->OriginY = c->OriginY;
}

ErrorCode Dib_Create(DibSurface* s, int32_t width, int32_t height, void* dc, const PixelFormat* format) {
  *s = DibSurface{};
  // A null format counts as 0 bits and is turned away on the next line, which is what allows
  // format to be read freely further down.
  const int32_t bits = format ? format->BitCount : 0;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return ERR_OUT_OF_MEMORY;
  PlatBitmapInfo info{};
  info.Width = width;
  info.Height = -height;  // rows top-down
  info.BitCount = bits;
  // 16 and 32 bits pass their colour masks along, as the GDI uses the masks only with BITFIELDS.
  info.Compression = bits == 16 || bits == 32 ? PLATGDI_BI_BITFIELDS : PLATGDI_BI_RGB;
  // DIB rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 15 bytes, and (15 + 3) &
  // ~3 gives 16.
  const int32_t pitch = width > 0 ? ((width * bits / 8) + 3) & ~3 : 0;
  info.ImageSize = static_cast<uint32_t>(pitch) * static_cast<uint32_t>(height > 0 ? height : 0);
  info.Masks[0] = format->RMask;
  info.Masks[1] = format->GMask;
  info.Masks[2] = format->BMask;
  void* pixels = nullptr;
  PlatBitmap* bitmap = width > 0 && height > 0 ? PlatGdi_CreateDIBSection(Dc(dc), &info, &pixels) : nullptr;
  PlatDc* memory = bitmap ? PlatGdi_CreateCompatibleDC(Dc(dc)) : nullptr;
  // A size of 0 or less arrives here as a null bitmap. The surface is filled in only after all
  // three steps succeed, so on failure it stays blank.
  if (!bitmap || !memory || !PlatGdi_SelectObject(memory, bitmap)) {
    PlatGdi_DeleteDC(memory);
    (void)PlatGdi_DeleteObject(bitmap);
    return ERR_OUT_OF_MEMORY;
  }
  s->Bitmap = bitmap;
  s->MemoryDc = memory;
  s->Width = width;
  s->Height = height;
  s->Bits = static_cast<uint8_t*>(pixels);
  s->Kind = PixFmt_CanonicalFourCC(format);
  s->BytesPerPixel = (bits + 7) / 8;
  s->Pitch = pitch;
  return ERR_NONE;
}

void Dib_Free(DibSurface* s) {
  // The context goes first because the GDI does not delete a bitmap that is still selected into
  // one. Blanking the structure then makes the tests of Bitmap and Bits elsewhere see "no
  // surface".
  PlatGdi_DeleteDC(static_cast<PlatDc*>(s->MemoryDc));
  (void)PlatGdi_DeleteObject(static_cast<PlatBitmap*>(s->Bitmap));
  *s = DibSurface{};
}
