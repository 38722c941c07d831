// The mini-GDI: device contexts and bitmaps over the device screen
// (platform/gui/screen.h), the part of the system's drawing interface that the
// video outputs use, and the display driver's escapes.
//
// - A screen context (PlatGdi_GetDC) draws on the device screen; a memory
//   context (PlatGdi_CreateCompatibleDC) draws on the bitmap selected into
//   it (none at first: a memory context starts with a 1 x 1 stand-in).
// - Bitmaps: DIB sections (pixels the caller writes directly, any of 8,
//   16, 24 or 32 bits, RGB by masks with compression 3 or the default
//   masks with 0; a negative height means rows top-down) and device
//   bitmaps in the screen's own layout (CreateBitmap copies the pixels).
// - BitBlt with SRCCOPY copies a rectangle between contexts, converting
//   the pixels; rectangles are clipped to both sides.
// - Escapes go to handlers registered per code; QUERYESCSUPPORT answers
//   whether a code has one.
// - Every call that can fail can be made to fail for tests
//   (PlatGdi_FailCalls).
//
// Thread-safe; a context or bitmap is used by one thread at a time.
#pragma once

#include <cstdint>

struct PlatDc;      // a device context
struct PlatBitmap;  // a bitmap
struct PlatRegion;
struct PlatFont;
struct PlatRect;
struct PlatTextMetrics;

inline constexpr uint32_t PLATGDI_SRCCOPY = 0xCC0020;
inline constexpr uint32_t PLATGDI_CLR_INVALID = 0xFFFFFFFFu;
// GetDeviceCaps indexes.
inline constexpr int32_t PLATGDI_HORZRES = 8;
inline constexpr int32_t PLATGDI_VERTRES = 10;
inline constexpr int32_t PLATGDI_BITSPIXEL = 12;
inline constexpr int32_t PLATGDI_LOGPIXELSX = 88;  // dots per inch: 96 both ways
inline constexpr int32_t PLATGDI_LOGPIXELSY = 90;
// Compression of a DIB.
inline constexpr int32_t PLATGDI_BI_RGB = 0;
inline constexpr int32_t PLATGDI_BI_BITFIELDS = 3;

// Display driver escapes.
inline constexpr int32_t PLATGDI_QUERYESCSUPPORT = 8;
inline constexpr int32_t PLATGDI_GETGXINFO = 0x20000;
inline constexpr int32_t PLATGDI_GETRAWFRAMEBUFFER = 0x20001;

// What GETRAWFRAMEBUFFER fills (the output record, of this size).
struct PlatRawFrameBufferInfo {
  uint16_t Format;  // 1 RGB 5:6:5, 2 RGB 5:5:5 (or GX format flags); other values: a layout the caller cannot use
  uint16_t Bpp;
  void* FramePointer;
  int32_t StrideX;  // signed bytes to the next pixel in x
  int32_t StrideY;  // signed bytes to the next row
  int32_t PixelsX, PixelsY;
};
// Raw frame-buffer formats.
inline constexpr uint16_t PLATGDI_RAW_565 = 1;
inline constexpr uint16_t PLATGDI_RAW_555 = 2;

// What GETGXINFO fills (the output record, of this size); Version is set
// to 100 by the caller.
struct PlatGxDeviceInfo {
  int32_t Version;
  void* FrameBuffer;
  int32_t Stride;  // bytes per row
  int32_t Width, Height;
  int32_t Bpp;
  uint32_t FormatFlags;  // GX format flags (0x8 landscape)
};

// The header of a DIB section.
struct PlatBitmapInfo {
  int32_t Width;
  int32_t Height;  // negative: rows top-down
  int32_t BitCount;
  int32_t Compression;  // PLATGDI_BI_*
  uint32_t ImageSize;
  uint32_t Masks[3];  // red, green, blue with PLATGDI_BI_BITFIELDS
};

PlatDc* PlatGdi_GetDC();  // the whole screen
// A screen context of a window (the window layer makes them): the
// context's (0, 0) lies at origin on the screen, and it draws only inside
// clip (screen coordinates; copied; NULL: nowhere).
PlatDc* PlatGdi_CreateWindowDC(int32_t originX, int32_t originY, const PlatRegion* clip);
// Frees a screen context (of the screen or a window).
void PlatGdi_ReleaseDC(PlatDc* dc);
PlatDc* PlatGdi_CreateCompatibleDC(PlatDc* dc);
void PlatGdi_DeleteDC(PlatDc* dc);
// A DIB section; *bits receives its pixels (NULL on failure).
PlatBitmap* PlatGdi_CreateDIBSection(PlatDc* dc, const PlatBitmapInfo* info, void** bits);
// A device bitmap (planes 1, bits the screen's) filled from data (rows of
// width * bits / 8 bytes rounded up to even, top-down), or NULL.
PlatBitmap* PlatGdi_CreateBitmap(int32_t width, int32_t height, int32_t planes, int32_t bits, const void* data);
// Selects a bitmap into a memory context; answers the bitmap selected
// before (the stand-in at first), or NULL on failure.
PlatBitmap* PlatGdi_SelectObject(PlatDc* dc, PlatBitmap* bitmap);
// Frees a bitmap that no context holds; false otherwise.
bool PlatGdi_DeleteObject(PlatBitmap* bitmap);
bool PlatGdi_BitBlt(PlatDc* dst, int32_t x, int32_t y, int32_t width, int32_t height, PlatDc* src, int32_t srcX,
                    int32_t srcY, uint32_t rop);
// Fills [left, right) x [top, bottom) with a colour (0x00BBGGRR), clipped.
// On the screen a display driver with an accelerated fill (the hook below)
// draws it.
bool PlatGdi_FillRect(PlatDc* dc, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color);
// The display driver's accelerated fill of the screen; NULL removes it.
using PlatFillFn = void (*)(void* data, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color);
void PlatGdi_SetFillHook(PlatFillFn fn, void* data);
// Colour 0x00BBGGRR, or PLATGDI_CLR_INVALID outside.
uint32_t PlatGdi_GetPixel(PlatDc* dc, int32_t x, int32_t y);
int32_t PlatGdi_GetDeviceCaps(PlatDc* dc, int32_t index);
// The driver's answer: > 0 done, 0 not supported, < 0 failed.
int32_t PlatGdi_ExtEscape(PlatDc* dc, int32_t code, int32_t inSize, const void* in, int32_t outSize, void* out);

// Text (fonts in platform/gui/font.h). A context starts with the system font,
// black text on white and the opaque background mode. ExtTextOut places the
// top left of the text's cell at (x, y); ETO_OPAQUE fills rect with the
// background colour first, the opaque mode fills the text's cell; ETO_CLIPPED
// keeps the text inside rect. Glyphs are blended by their coverage.
inline constexpr int32_t PLATGDI_TRANSPARENT = 1;
inline constexpr int32_t PLATGDI_OPAQUE = 2;
inline constexpr uint32_t PLATGDI_ETO_OPAQUE = 2;
inline constexpr uint32_t PLATGDI_ETO_CLIPPED = 4;
// Each answers what was set before.
PlatFont* PlatGdi_SelectFont(PlatDc* dc, PlatFont* font);  // NULL selects the system font
uint32_t PlatGdi_SetTextColor(PlatDc* dc, uint32_t color);
uint32_t PlatGdi_SetBkColor(PlatDc* dc, uint32_t color);
int32_t PlatGdi_SetBkMode(PlatDc* dc, int32_t mode);
bool PlatGdi_ExtTextOut(PlatDc* dc, int32_t x, int32_t y, uint32_t options, const PlatRect* rect,
                        const char16_t* text, int32_t count);
// The extent of count units in the selected font (see PlatFont_Measure).
bool PlatGdi_GetTextExtentExPoint(PlatDc* dc, const char16_t* text, int32_t count, int32_t maxExtent, int32_t* fit,
                                  int32_t* partial, int32_t* width, int32_t* height);
bool PlatGdi_GetTextMetrics(PlatDc* dc, PlatTextMetrics* out);

// ExtEscape for the crash report's listeners, which run in the fault
// handler while the other threads are stopped (one of them may hold any
// lock): only the handlers set with PlatGdi_SetFaultEscape are reached,
// from a fixed table read without a lock, so nothing waits or allocates
// on the way. 0 for a code without such a handler.
int32_t PlatGdi_ExtEscapeInFault(PlatDc* dc, int32_t code, int32_t inSize, const void* in, int32_t outSize,
                                 void* out);

// An escape handler; NULL removes the code's handler.
using PlatEscapeFn = int32_t (*)(void* data, int32_t code, int32_t inSize, const void* in, int32_t outSize,
                                 void* out);
void PlatGdi_SetEscape(int32_t code, PlatEscapeFn fn, void* data);
// The handler of a code in the fault handler (PlatGdi_ExtEscapeInFault):
// it may do only async-signal-safe work (no lock, no heap, no logging).
// NULL removes it. At most PLATGDI_FAULT_ESCAPES codes have one; false
// when the table is full.
inline constexpr int PLATGDI_FAULT_ESCAPES = 8;
bool PlatGdi_SetFaultEscape(int32_t code, PlatEscapeFn fn, void* data);

// Calls that can be made to fail.
enum class PlatGdiCall : uint8_t { GetDC, CreateCompatibleDC, CreateDIBSection, CreateBitmap, SelectObject, BitBlt, Count };
// The next count calls of that kind fail (0 ends it).
void PlatGdi_FailCalls(PlatGdiCall call, int32_t count);
// Contexts and bitmaps alive (tests look for leaks).
int32_t PlatGdi_LiveObjects();
