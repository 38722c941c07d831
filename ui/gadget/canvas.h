// The Canvas: what every gadget paints through. The native window layer
// builds a fresh one, zeroed, for each paint of a toolkit window, fills in
// the pixel format, the origin and the operations, and hands it to the
// window gadget's Paint. Painters set the Style before they fill or draw and
// lock pixels when they need them; the gadget tree's own painter only moves
// the origin and locks the pixels of translucent areas.
//
// Rectangles given to the operations are gadget coordinates of the painter
// (left, top, right, bottom): the origin is added to get device coordinates.
#pragma once

#include <cstdint>

#include "base/types.h"

struct Node;
struct PixelFormat;

// A rectangle as (left, top, right, bottom); right and bottom are outside.
// Empty when right <= left or bottom <= top.
struct UiRect {
  int32_t Left;
  int32_t Top;
  int32_t Right;
  int32_t Bottom;
};

inline bool UiRect_IsEmpty(const UiRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }
inline bool UiRect_Equal(const UiRect& a, const UiRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}
// The common part of two rectangles (possibly empty).
inline UiRect UiRect_Intersect(const UiRect& a, const UiRect& b) {
  return {a.Left > b.Left ? a.Left : b.Left, a.Top > b.Top ? a.Top : b.Top, a.Right < b.Right ? a.Right : b.Right,
          a.Bottom < b.Bottom ? a.Bottom : b.Bottom};
}
inline UiRect UiRect_Offset(const UiRect& r, int32_t dx, int32_t dy) {
  return {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
}

// What LockPixels answers: the pixel at the locked rectangle's top left and
// the layout of the surface around it.
struct CanvasSurface {
  uint8_t* Pixels;
  uint32_t Kind;           // pixel kind of the screen format
  int32_t BytesPerPixel;
  int32_t Pitch;           // bytes from one row to the next
};

// What GetDc answers: the current native drawing context and the origin.
struct CanvasDc {
  void* Dc;
  int32_t OriginX;
  int32_t OriginY;
};

// An off-screen surface of the screen's pixel format: native bitmap and
// memory context (both owned by the native layer), size, bits and layout.
struct DibSurface {
  void* Bitmap;
  void* MemoryDc;
  int32_t Width;
  int32_t Height;
  uint8_t* Bits;
  uint32_t Kind;
  int32_t BytesPerPixel;  // (bit count + 7) / 8
  int32_t Pitch;          // width * bit count / 8, rounded up to a multiple of 4
};

struct Canvas {
  int32_t LockCount;          // LockPixels nesting depth
  const PixelFormat* Format;  // the screen's pixel format (the desktop's)
  Node* Style;                // current Style; FillRect and DrawText do nothing without one
  int32_t OriginX;            // added to gadget coordinates to get device coordinates
  int32_t OriginY;
  // Fills the rectangle with the Style's background colour.
  void (*FillRect)(Canvas* canvas, const UiRect* rect);
  // Fills the ellipse inside rect (four 16-bit values), clipped to clip.
  void (*FillEllipse)(Canvas* canvas, const UiRect* clip, const int16_t* rect);
  // Fills the polygon of count (x, y) pairs of 16-bit values, clipped to clip.
  void (*FillPolygon)(Canvas* canvas, const UiRect* clip, const int16_t* points, int32_t count);
  // Draws text at position, clipped to clip, in the Style's font and colours.
  void (*DrawText)(Canvas* canvas, const UiRect* clip, const char16_t* text, Point position);
  // Locks the pixels of rect (nested locks share one surface); out may be NULL.
  ErrorCode (*LockPixels)(Canvas* canvas, const UiRect* rect, CanvasSurface* out);
  // Ends one lock; the last one puts the surface on the screen.
  void (*UnlockPixels)(Canvas* canvas, void* unused);
  void (*GetDc)(Canvas* canvas, CanvasDc* out);
  // Applied by transforms to what they paint (16.16; the native layer
  // starts both at 1.0).
  int32_t Opacity;
  int32_t Scale;
  void* CurrentDc;
  void* PaintDc;
  DibSurface Surface;         // the off-screen surface while pixels are locked
  // Saved by the outermost lock: the origin and the locked rectangle's top left.
  int32_t SavedOriginX;
  int32_t SavedOriginY;
  int32_t LockedLeft;
  int32_t LockedTop;
};
