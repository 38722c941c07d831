// The blitter: the one engine through which video outputs and the frame
// copies of the IDCT layer turn a decoded picture into pixels of a
// destination surface. Blit_Setup prepares it for a destination format, a
// source format and an effects record (BlitFx, engine/output/output.h);
// Blit_FitRects fits a destination and a source rectangle to the prepared
// routine; Blit_Frame runs the routine once per frame.
//
// A routine is one of three kinds behind the same call (BlitRoutineFn):
// generated ARM code (built by the routine generators through the code
// generator), a C copier (engine/blit/copy.h: nearest-neighbour scaled
// copies of planar YUV, planar YUV into NV12/NV21), or a portable twin of a
// generated routine (on x86-64, for the YUV to RGB walks, its SSE2 or AVX2
// form of the same bytes, engine/blit/x86/yuv_rgb_x86.h). The choice
// between them, the alignments, the scale codes and the rectangles are the
// same on every processor. The portable twins here serve:
// - planar YUV into planar YUV of the same subsampling (1:1 copies; the C
//   copiers scale);
// - planar 4:2:0 with separate U and V planes into RGB of 16 or 32 bits by
//   masks: the block routine (1:1, and 16 bits doubled in either axis) with
//   colour adjustments, dithering and routine 1's changed-block test
//   (engine/blit/yuv_rgb.h); other scale codes pixel by pixel, nearest
//   neighbour, with the same arithmetic and no dithering;
// - the lookup form of the block routine (BLITFX_LOOKUP; engine/blit/
//   lookup.h), planar YUV into 8-bit palettes through an inverse palette
//   (palette8.h), planar YUV into packed 4:2:2 and adjusted planar copies
//   (yuv_dest.h), with the tables of engine/blit/tables.h;
// - with Wireless MMX and both formats 16-byte aligned, planar 4:2:0 into
//   5-6-5 at reduced precision (engine/blit/wmmx_yuv.h);
// - all eight directions (swap, mirror x, mirror y).
// Other pairs of formats are refused by Blit_Setup with ERR_OUT_OF_MEMORY
// (no routine can be made).
//
// A blitter has no lock: its owner calls it from one thread at a time.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/types.h"
#include "codegen/codegen.h"
#include "engine/output/output.h"
#include "engine/graph/packet.h"

struct Allocator;
struct BlitRoutine;

// The call of a routine: dstPlanes and srcPlanes hold the start of each
// plane at the first pixel (left unchanged); dstPitch is the signed byte
// step between destination rows in the routine's row order, srcPitch the
// signed step between source rows; columns and rows are the destination
// rectangle's width and height, exchanged when the direction swaps x and y;
// prevOffset the byte distance from the source luma to the previous frame's
// (0 for routine 0).
using BlitRoutineFn = void (*)(const BlitRoutine* routine, void* const* dstPlanes, const void* const* srcPlanes,
                               int32_t dstPitch, int32_t srcPitch, int32_t columns, int32_t rows,
                               intptr_t prevOffset);

// One prepared conversion routine.
struct BlitRoutine {
  BlitRoutineFn Entry;  // NULL: none (a failed or no compilation)
  PixelFormat DstPixel;  // what the routine was made for
  PixelFormat SrcPixel;
  BlitFx Fx;
  int32_t Index;  // 0 main routine, 1 changed-pixels routine
  int32_t Caps;   // effects honoured: BLIT_CAPS_* bits
  // Alignment in pixels of the source position, the destination position
  // and the destination size (powers of two).
  int32_t SrcAlign, DstPosAlign, DstSizeAlign;
  int32_t SrcBits, DstBits;  // bits per pixel of the luma or packed plane
  // Planar chroma shifts: x, y and chroma pitch (0 for other formats).
  int32_t SrcChromaX, SrcChromaY, SrcChromaPitchShift, DstChromaX, DstChromaY, DstChromaPitchShift;
  int32_t DstStep;  // -1 when the destination is mirrored in x, else 1
  int32_t ScaleCodeX, ScaleCodeY;
  // Destination RGB masks: bit count and lowest bit of red, green, blue.
  int32_t DstMaskBits[3], DstMaskShift[3];
  uint8_t Swap, MirrorX, MirrorY, SourceBottomUp, Stripes, StripeReverse;
  // What the routine generators read and build.
  uint8_t ArmV5te;             // CPU_ARMV5TE
  uint8_t SignedCoefficients;  // the signed coefficient form (ARMv5TE, no palette, dither or lookup)
  uint8_t WmmxAligned;         // CPU_WMMX and both formats 16-byte aligned
  uint8_t LookupPreferred;     // BLITFX_LOOKUP
  uint8_t Interpolate;         // smoothing asked for and possible
  uint8_t SrcIsYuv;
  int32_t SrcClass, DstClass;  // Blit_FormatClass of each side
  uint32_t CpuCaps;
  int32_t FrameBits;           // per-frame field flags (Blit_SetFrameBits)
  int32_t Coefficients[8];     // YUV to RGB: YFactor, GConst, RConst, BConst, VtoG, VtoR, UtoG, UtoB
  uint8_t* Table;              // a lookup table the routine owns (from Alloc), or NULL
  int32_t TableSize;
  CodeBuffer Code;             // the generated code
  Allocator* Alloc;
};

// Effect capabilities of a routine (the video output's Caps).
inline constexpr int32_t BLIT_CAPS_DITHER = 0x01;
inline constexpr int32_t BLIT_CAPS_BRIGHTNESS = 0x02;
inline constexpr int32_t BLIT_CAPS_CONTRAST = 0x04;
inline constexpr int32_t BLIT_CAPS_SATURATION = 0x08;
inline constexpr int32_t BLIT_CAPS_OFFSETS = 0x10;

// BlitFx flags the blitter reads besides those of engine/output/output.h.
inline constexpr uint32_t BLITFX_FLIP_SOURCE = 0x4;     // read the source bottom-up when that saves a mirror
inline constexpr uint32_t BLITFX_STRIPES = 0x10;        // inverts the stripe decision
inline constexpr uint32_t BLITFX_REVERSE_ORDER = 0x80;  // write the destination from its end
inline constexpr uint32_t BLITFX_USE_MARGIN = 0x200;    // the source may widen into the picture's margin

// Pixel format flag: the planes and the pitch are 16-byte aligned (the
// Wireless MMX routines need both sides so).
inline constexpr uint32_t BLIT_PF_ALIGNED16 = 0x400;

struct Blitter {
  BlitFx Fx;  // of the last Blit_Setup
  VideoFormat DstFormat;
  VideoFormat SrcFormat;
  Rect DstRect, SrcRect;  // written by Blit_FitRects
  BlitRoutine Routine[2];
  int32_t ScaleCodeX, ScaleCodeY;
  uint32_t CpuCaps;
  Allocator* Alloc;
};
static_assert(std::is_standard_layout_v<Blitter> && std::is_trivially_copyable_v<Blitter>);

// The default effects: all zero with both scales 1.0.
BlitFx Blit_DefaultFx();

// A zero-filled blitter from the allocator (the system allocator when
// NULL), or NULL when out of memory.
Blitter* Blit_Create(uint32_t cpuCaps, Allocator* allocator);
// NULL does nothing.
void Blit_Destroy(Blitter* blitter);
// Prepares the blitter for a destination and a source format and effects
// (NULL: Blit_DefaultFx). ERR_INVALID_PARAM without a blitter,
// ERR_OUT_OF_MEMORY when no routine serves the pair; *outCaps (when given)
// receives the routine's Caps.
[[nodiscard]] ErrorCode Blit_Setup(Blitter* blitter, const VideoFormat* dst, const VideoFormat* src, const BlitFx* fx,
                                   int32_t* outCaps);
// Fits both rectangles (in and out) to the scale codes, direction and
// alignments of the prepared routine and keeps them. NULL does nothing.
void Blit_FitRects(Blitter* blitter, Rect* dst, Rect* src);
// Converts one frame over the fitted rectangles. prevPlanes: the previous
// frame's planes or NULL. A negative pitch stands for the stored format's.
void Blit_Frame(Blitter* blitter, void* const* dstPlanes, const void* const* srcPlanes, const void* const* prevPlanes,
                int32_t dstPitch, int32_t srcPitch);
// Places a source rectangle scaled by fx's ScaleX and ScaleY (16.16, each
// clamped to minScale..maxScale) inside a destination rectangle (both in
// and out): centred when smaller, cropped equally when larger, clipped to
// the viewport when given, aligned (sizeAlign, posAlign: powers of two)
// and the source clipped to where it was. ERR_INVALID_PARAM without a
// rectangle or fx.
[[nodiscard]] ErrorCode Blit_PlaceScaled(Rect* dst, Rect* src, const BlitFx* fx, int32_t sizeAlign, int32_t posAlign,
                                         int32_t minScale, int32_t maxScale, const Rect* viewport);
[[nodiscard]] ErrorCode Blit_PlaceScaledFull(Rect* dst, Rect* src, const BlitFx* fx, int32_t sizeAlign,
                                             int32_t posAlign, int32_t minScale, int32_t maxScale);
// 1 when all ten words are equal, else 0.
int Blit_SameFx(const BlitFx* a, const BlitFx* b);
// Stores a frame's four field flags in both routines (with 0x100 added
// under BLITFX_DEINTERLACE).
void Blit_SetFrameBits(Blitter* blitter, int32_t bits);
// The portable entry of a routine whose formats, codes and directions are
// set: the twin of its generated routine or a C copier; NULL when neither
// serves it. Checks compare generated routines with it.
BlitRoutineFn Blit_PortableEntry(const BlitRoutine* routine);
// Frees the routine's generated code and table.
void Blit_FreeRoutine(BlitRoutine* routine);
// A 16.16 scale as a scale code: n/16 source pixels per destination pixel
// (16 is 1:1, 8 doubles, 32 halves; at least 1). lowBitPalette: only 8 or 16.
int32_t Blit_ScaleCode(int32_t scale, bool lowBitPalette);
