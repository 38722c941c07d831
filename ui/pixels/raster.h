// The canvas rasterizers: filled ellipses and polygons drawn in software
// into locked pixels, in one colour. They are what the Canvas's FillEllipse
// and FillPolygon do (circle and polygon gadgets): a native canvas takes
// the colour from its Style and calls Canvas_RasterEllipse or
// Canvas_RasterPolygon; code that already holds locked pixels calls the
// Pixel_ forms. UI thread only.
//
// Coordinates: the shape and the clip rectangle are in the same (gadget)
// coordinates; the locked pixels start at the clip's top-left pixel and
// cover the whole clip. Colours are 0x00BBGGRR, written opaque.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "ui/gadget/canvas.h"
#include "ui/pixels/pixel_ops.h"

// Fills the ellipse inside rect (left, top, right, bottom), clipped to clip.
// Radii are (right - left) / 2 and (bottom - top) / 2: nothing is drawn when
// either is 0 or less (1 pixel high, narrower than 2 pixels). Each row's
// half width comes from a 129-entry quarter circle in 16.16 fixed point
// (products in 64 bits).
void Pixel_FillEllipse(const PixelSurface* surface, const UiRect* clip, const int16_t* rect, uint32_t colour);

// Fills the polygon of count (x, y) points, each joined to the one before it
// and the first to the last, clipped to clip, by the even-odd rule (the
// middle of a self-crossing star stays empty). Horizontal sides are left out;
// fewer than two other sides draw nothing. The edge list lives in a small
// fixed buffer, or on the heap for larger polygons: ERR_OUT_OF_MEMORY (and
// nothing drawn) when that fails, else ERR_NONE.
ErrorCode Pixel_FillPolygon(const PixelSurface* surface, const UiRect* clip, const int16_t* points, int32_t count,
                            uint32_t colour);

// The same on a canvas: when there is something to draw, locks the clip's
// pixels (LockPixels with clip, in the canvas's pixel format), draws and
// unlocks. A lock that fails draws nothing but is still undone by
// UnlockPixels (the failed lock has raised the lock count). Nothing is
// locked for an empty clip, an empty shape or a canvas without a format.
void Canvas_RasterEllipse(Canvas* canvas, const UiRect* clip, const int16_t* rect, uint32_t colour);
void Canvas_RasterPolygon(Canvas* canvas, const UiRect* clip, const int16_t* points, int32_t count, uint32_t colour);
