// The Bitmap 'UIBM': a picture's surface in the screen's format (an 8-bit
// alpha map, or 32-bit RGB with alpha for translucent pictures), the
// window shape its colour key marks, and its painting: tiled through the
// GDI, or blended into locked pixels.
#include <algorithm>
#include <cstring>

#include "app/window/native_controls.h"
#include "engine/graph/pixel_format.h"
#include "platform/gui/gdi.h"
#include "platform/gui/region.h"
#include "ui/pixels/pixel_ops.h"

namespace {

Bitmap* AsBitmap(Gadget* g) { return reinterpret_cast<Bitmap*>(g); }
Node* AsNode(Bitmap* b) { return Data_Node(&b->Base.Base); }
const GadgetVmt* Inherited(Bitmap* b) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(AsNode(b), CLASS_BITMAP));
}

// One byte of alpha per pixel and no colour of its own: Paint supplies the Style's two colours
// when it blends such a surface.
PixelFormat AlphaMapFormat() {
  PixelFormat pf{};
  pf.Flags = PF_PALETTE | PF_ALPHA_MASK;
  pf.BitCount = 8;
  return pf;
}

PixelFormat TranslucentFormat() {
  PixelFormat pf{};
  PixFmt_SetRgb(&pf, 32, 8, 8, 8, 0, 0, 0);
  pf.Flags |= PF_ALPHA_MASK;
  pf.AMask = 0xFF000000;
  return pf;
}

// Puts the Bitmap back to its empty state: no shape, no pixels, ColorKey -1. CreateSurface, Unload
// and Delete all go through here, so the shape and the pixels it was made from are dropped
// together.
void FreeSurface(Bitmap* b) {
  PlatRgn_Delete(b->Shape);
  b->Shape = nullptr;
  if (b->Surface.Bitmap) Dib_Free(&b->Surface);
  b->Surface = DibSurface{};
  b->ColorKey = -1;
}

// Chooses the pixel layout, creates the surface and hands the layout actually used back through
// format and surface. The cases are ordered: an alpha map ignores the mask, and a mask takes
// precedence over translucency. Without any of them the caller's own layout stays.
ErrorCode CreateSurface(BitmapBase* base, VideoFormat* format, int32_t mask, Planes* surface) {
  auto* b = reinterpret_cast<Bitmap*>(base);
  FreeSurface(b);
  const Gadget* g = &base->Base.Base;
  PixelFormat pf = format->Pixel;
  if (g->Flags & BITMAP_ALPHA_MAP) {
    pf = AlphaMapFormat();
  } else if (mask != -1) {
    PixelOps ops;
    (void)Pixel_GetFormatOps(&ops, &pf, format->Palette);
    // The key is kept packed in the surface's layout so that FinishSurface can compare raw pixels.
    // The alpha byte is forced to full first: a mask of 0xFF00FF is packed from 0xFFFF00FF.
    b->ColorKey = static_cast<int32_t>(ops.Pack(&ops, static_cast<uint32_t>(mask) | 0xFF000000u));
  } else if (g->Flags & GADGET_TRANSLUCENT) {
    pf = TranslucentFormat();
  }
  PlatDc* screen = PlatGdi_GetDC();
  const ErrorCode e = screen ? Dib_Create(&b->Surface, format->Width, format->Height, screen, &pf) : ERR_OUT_OF_MEMORY;
  PlatGdi_ReleaseDC(screen);
  // Whatever failed, the caller sees ERR_OUT_OF_MEMORY and an empty Bitmap; the key set above is
  // cleared as well.
  if (e != ERR_NONE || !b->Surface.Bits) {
    FreeSurface(b);
    return ERR_OUT_OF_MEMORY;
  }
  // The caller has to write pixels in this layout and with this pitch, which may differ from what
  // it asked for.
  format->Pixel = pf;
  format->Pitch = b->Surface.Pitch;
  (*surface)[0] = b->Surface.Bits;
  return ERR_NONE;
}

// Pixel i of a row as a number (1 to 4 bytes, little-endian).
uint32_t PixelAt(const uint8_t* row, int32_t i, int32_t bytes) {
  uint32_t v = 0;
  // Starts at the highest byte, so the first byte in memory ends up lowest: the bytes 11 22 33
  // (hex) give 0x332211.
  for (int32_t k = bytes - 1; k >= 0; --k) v = v << 8 | row[static_cast<ptrdiff_t>(i) * bytes + k];
  return v;
}

// Turns the key-coloured pixels into a region, joining each horizontal run as a rectangle one row
// high. It needs the finished pixels and the ColorKey left by CreateSurface; without a key, a
// border request or pixels, it changes nothing.
void FinishSurface(BitmapBase* base, VideoFormat*, bool border, Planes*) {
  auto* b = reinterpret_cast<Bitmap*>(base);
  if (b->ColorKey == -1 || !border || !b->Surface.Bits) return;
  const DibSurface& s = b->Surface;
  const auto key = static_cast<uint32_t>(b->ColorKey);
  PlatRegion* shape = PlatRgn_Create();
  PlatRegion* row = PlatRgn_Create();
  const int32_t bytes = std::clamp(s.BytesPerPixel, 1, 4);
  // Limits the comparison to the bytes a pixel has: 0xFFFF for two bytes. Four bytes are a case of
  // their own because shifting a 32-bit value by 32 is undefined.
  const uint32_t compared = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
  for (int32_t y = 0; shape && row && y < s.Height; ++y) {
    const uint8_t* pixels = s.Bits + static_cast<ptrdiff_t>(y) * s.Pitch;
    // The runs of a row are gathered in this small region first, so the growing shape is combined
    // at most once per row.
    PlatRgn_SetRect(row, {0, 0, 0, 0});
    bool any = false;
    for (int32_t x = 0; x < s.Width;) {
      if (PixelAt(pixels, x, bytes) != (key & compared)) {
        ++x;
        continue;
      }
      // x stops at the first pixel past the run, which is the exclusive right edge: key pixels 2
      // to 4 give the rectangle from 2 to 5.
      const int32_t x0 = x;
      while (x < s.Width && PixelAt(pixels, x, bytes) == (key & compared)) ++x;
      (void)PlatRgn_CombineRect(row, {x0, y, x, y + 1}, PLATRGN_OR);
      any = true;
    }
    if (any) (void)PlatRgn_Combine(shape, shape, row, PLATRGN_OR);
  }
  PlatRgn_Delete(row);
  // The Bitmap owns the region from here until FreeSurface. With the key cleared, Paint draws all
  // the pixels instead of leaving out the key colour.
  b->Shape = shape;
  b->ColorKey = -1;
}

// The layout of the surface's pixels as the blending reads them.
PixelFormat SurfaceFormat(const Bitmap* b, const PixelFormat* screen) {
  if (b->Surface.Kind == FOURCC("A8__")) return AlphaMapFormat();
  if (b->Surface.Kind == FOURCC("R32A")) return TranslucentFormat();
  return *screen;
}

// C++ remainders keep the sign of v, so n is added before the second remainder: Wrap(-3, 10) is
// (-3 + 10) % 10 = 7. n must be above 0, which Paint checks beforehand.
int32_t Wrap(int32_t v, int32_t n) { return ((v % n) + n) % n; }

void Paint(Gadget* g, Canvas* c, const UiRect* clip) {
  Bitmap* b = AsBitmap(g);
  const DibSurface& s = b->Surface;
  if (!s.Bits || s.Width <= 0 || s.Height <= 0 || !clip || UiRect_IsEmpty(*clip)) return;
  // A canvas without a native context (one over memory) takes the pixels
  // too.
  if ((g->Flags & GADGET_TRANSLUCENT) || c->LockCount > 0 || !c->GetDc) {
    if (!c->Format) return;
    CanvasSurface out{};
    if (c->LockPixels(c, clip, &out) == ERR_NONE) {
      PixelColours colours{-1, 0};
      if (s.Kind == FOURCC("A8__")) {
        int32_t style[2];
        Canvas_GetStyleColors(c, style);
        colours = {style[0], static_cast<uint32_t>(style[1])};
      }
      const PixelFormat from = SurfaceFormat(b, c->Format);
      const PixelSurface dst{out.Pixels, out.Pitch, c->Format};
      const PixelSurface src{s.Bits, s.Pitch, &from};
      // ColorKey only tells whether a key is still in force; the blit is given the unpacked Mask.
      const int32_t key = b->ColorKey != -1 ? b->Base.Mask : -1;
      (void)Pixel_AlphaBlit(&dst, clip->Right - clip->Left, clip->Bottom - clip->Top, &src, s.Width, s.Height,
                            clip->Left, clip->Top, key, &colours);
    }
    // Also needed after a failed lock, since Win_LockPixels raises the count before it can fail.
    c->UnlockPixels(c, nullptr);
    return;
  }
  CanvasDc dc{};
  c->GetDc(c, &dc);
  if (!dc.Dc) return;
  // Tiles line up with the picture's (0, 0).
  for (int32_t y = clip->Top; y < clip->Bottom;) {
    // Each step ends at the picture's edge or the clip's, whichever comes first. With a height of
    // 10 and a clip from -3 to 12, the strips are 3 rows from row 7, 10 rows from row 0 and 2 rows
    // from row 0.
    const int32_t sy = Wrap(y, s.Height), rows = std::min(s.Height - sy, clip->Bottom - y);
    for (int32_t x = clip->Left; x < clip->Right;) {
      const int32_t sx = Wrap(x, s.Width), columns = std::min(s.Width - sx, clip->Right - x);
      (void)PlatGdi_BitBlt(static_cast<PlatDc*>(dc.Dc), x + dc.OriginX, y + dc.OriginY, columns, rows,
                           static_cast<PlatDc*>(s.MemoryDc), sx, sy, PLATGDI_SRCCOPY);
      x += columns;
    }
    y += rows;
  }
}

void GetMinSize(Gadget* g, MinSize* size) {
  Bitmap* b = AsBitmap(g);
  // Only ever raises the size. An unloaded picture has width and height 0 and so asks for nothing.
  size->Width = std::max(size->Width, b->Surface.Width);
  size->Height = std::max(size->Height, b->Surface.Height);
  Inherited(b)->GetMinSize(g, size);
}

void Unload(DataHolder* h) { FreeSurface(reinterpret_cast<Bitmap*>(h)); }
void Delete(Bitmap* b) { FreeSurface(b); }

ErrorCode Create(Bitmap* b) {
  // 0 would count as a key in FinishSurface and Paint, so "no key" has to be set explicitly.
  b->ColorKey = -1;
  return ERR_NONE;
}

// Hands out the region itself, not a copy: it stays the Bitmap's and is gone after the next
// FreeSurface. The result is null while there is no shape.
ErrorCode GetShape(Bitmap* b, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(PlatRegion*)) return ERR_INVALID_PARAM;
  std::memcpy(out, &b->Shape, sizeof(b->Shape));
  return ERR_NONE;
}

}  // namespace

const MetaEntry g_BitmapClass[] = {
    MetaClass(CLASS_BITMAP),
    MetaSize<Bitmap>(),
    MetaText(CTEXT_NAME, u"bitmap"),
    MetaCreate<Create>(),
    MetaDelete<Delete>(),
    MetaType(BITMAP_PARAM_SHAPE, TYPE_POINTER | TFLAG_VOLATILE | TFLAG_NODUMP | TFLAG_READONLY),
    MetaGet<GetShape>(BITMAP_PARAM_SHAPE),
    META_METHOD(DataHolderVmt, Unload, Unload),
    META_METHOD(BitmapBaseVmt, CreateSurface, CreateSurface),
    META_METHOD(BitmapBaseVmt, FinishSurface, FinishSurface),
    META_METHOD(GadgetVmt, GetMinSize, GetMinSize),
    META_METHOD(GadgetVmt, Paint, Paint),
    MetaEnd(CLASS_BITMAP_BASE),
};
