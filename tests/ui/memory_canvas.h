// A Canvas over a block of 32-bit pixels in memory, which records what the
// painter asked of it: the fills each pixel got, the pixel locks and the
// texts drawn. A pixel holds the Style's colour as it stands (0x00BBGGRR):
// FillRect writes it, and FillEllipse and FillPolygon rasterize it in that
// format.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/graph/pixel_format.h"
#include "framework/object/node.h"
#include "ui/gadget/canvas.h"
#include "ui/pixels/raster.h"

namespace uitest {

// The param of a Style holding the fill colour.
inline constexpr uint32_t kStyleColour = 0x200;

// 32-bit pixels 0x00BBGGRR.
inline constexpr PixelFormat kMemoryCanvasFormat{PF_RGB, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0};

struct MemoryCanvas {
  Canvas Base;
  int32_t Width;
  int32_t Height;
  std::vector<uint32_t> Pixels;
  std::vector<uint8_t> Fills;    // FillRect calls that reached each pixel
  std::vector<UiRect> LockRects; // device rectangles of the outermost locks
  struct DrawnText {
    Point At;  // gadget coordinates
    std::u16string Text;
  };
  std::vector<DrawnText> Texts;  // DrawText calls with a Style

  MemoryCanvas(int32_t width, int32_t height)
      : Base{}, Width(width), Height(height), Pixels(width * height), Fills(width * height) {
    Base.Format = &kMemoryCanvasFormat;
    Base.FillRect = &FillRect;
    Base.FillEllipse = &FillEllipse;
    Base.FillPolygon = &FillPolygon;
    Base.DrawText = &DrawText;
    Base.LockPixels = &LockPixels;
    Base.UnlockPixels = &UnlockPixels;
    Base.Opacity = Base.Scale = 0x10000;
  }
  MemoryCanvas(const MemoryCanvas&) = delete;
  MemoryCanvas& operator=(const MemoryCanvas&) = delete;

  static MemoryCanvas* Of(Canvas* c) { return reinterpret_cast<MemoryCanvas*>(c); }

  // The device rectangle of a gadget rectangle, clipped to the pixels.
  UiRect Device(const UiRect& r) const {
    const UiRect d = UiRect_Offset(r, Base.OriginX, Base.OriginY);
    return UiRect_Intersect(d, UiRect{0, 0, Width, Height});
  }

  static void FillRect(Canvas* c, const UiRect* rect) {
    MemoryCanvas* m = Of(c);
    if (!c->Style) return;
    const auto colour = static_cast<uint32_t>(Node_GetInt(c->Style, kStyleColour));
    const UiRect d = m->Device(*rect);
    for (int32_t y = d.Top; y < d.Bottom; ++y)
      for (int32_t x = d.Left; x < d.Right; ++x) {
        m->Pixels[y * m->Width + x] = colour;
        ++m->Fills[y * m->Width + x];
      }
  }

  // The part of a gadget rectangle that lies on the pixels (locks cover no more).
  UiRect OnPixels(const UiRect& r) const {
    return UiRect_Intersect(r, UiRect{-Base.OriginX, -Base.OriginY, Width - Base.OriginX, Height - Base.OriginY});
  }

  static void FillEllipse(Canvas* c, const UiRect* clip, const int16_t* rect) {
    if (!c->Style) return;
    const UiRect inside = Of(c)->OnPixels(*clip);
    Canvas_RasterEllipse(c, &inside, rect, static_cast<uint32_t>(Node_GetInt(c->Style, kStyleColour)));
  }

  static void FillPolygon(Canvas* c, const UiRect* clip, const int16_t* points, int32_t count) {
    if (!c->Style) return;
    const UiRect inside = Of(c)->OnPixels(*clip);
    Canvas_RasterPolygon(c, &inside, points, count, static_cast<uint32_t>(Node_GetInt(c->Style, kStyleColour)));
  }

  static void DrawText(Canvas* c, const UiRect*, const char16_t* text, Point at) {
    if (c->Style && text) Of(c)->Texts.push_back({at, text});
  }

  static ErrorCode LockPixels(Canvas* c, const UiRect* rect, CanvasSurface* out) {
    MemoryCanvas* m = Of(c);
    const UiRect d = m->Device(*rect);
    if (c->LockCount++ == 0) m->LockRects.push_back(d);
    if (!out) return ERR_NONE;
    if (UiRect_IsEmpty(d)) return ERR_INVALID_PARAM;
    out->Pixels = reinterpret_cast<uint8_t*>(&m->Pixels[d.Top * m->Width + d.Left]);
    out->Kind = 0;
    out->BytesPerPixel = 4;
    out->Pitch = m->Width * 4;
    return ERR_NONE;
  }

  static void UnlockPixels(Canvas* c, void*) { --c->LockCount; }
};

static_assert(std::is_standard_layout_v<MemoryCanvas>);

}  // namespace uitest
