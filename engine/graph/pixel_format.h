// Pictures: the PixelFormat and VideoFormat records that describe every
// picture in the system (decoder output, IDCT buffers, output surfaces,
// skin bitmaps) and the pure helpers that interpret them: classification of
// YUV families, RGB masks, palettes and compressed FOURCCs, their geometry
// (chroma subsampling, bits per pixel, pitch, frame size, alignment),
// rectangles mapped through a picture's direction, comparison, canonical
// FOURCCs for content types, and colour-to-pixel conversion.
#pragma once

#include <cstdint>

#include "base/types.h"

// ---------------------------------------------------------------------------
// PixelFormat flags.
inline constexpr uint32_t PF_FOURCC = 0x1;           // FourCC names the layout (compressed or YUV)
inline constexpr uint32_t PF_PALETTE = 0x2;          // palette format, BitCount 1, 2, 4 or 8
inline constexpr uint32_t PF_RGB = 0x4;              // RGB by masks
inline constexpr uint32_t PF_YUV420 = 0x10;          // planar 4:2:0, Y then U then V planes
inline constexpr uint32_t PF_INVERTED = 0x20;        // component values inverted
inline constexpr uint32_t PF_UNALIGNED = 0x80;       // packets are not aligned to frames
inline constexpr uint32_t PF_HALF_SIZE = 0x100;      // frame held at half size (rectangles halved)
inline constexpr uint32_t PF_YUV422 = 0x1000;        // planar 4:2:2
inline constexpr uint32_t PF_YUV444 = 0x2000;        // planar 4:4:4
inline constexpr uint32_t PF_NO_PREROTATE = 0x4000;  // never turned automatically by an output
inline constexpr uint32_t PF_YUV410 = 0x10000;       // planar 4:1:0 (YUV9)
inline constexpr uint32_t PF_FRAME_TIMES = 0x20000;  // packet times are their own frames' times
inline constexpr uint32_t PF_FULL_RANGE = 0x40000;   // YUV levels 0..255 (JPEG, full-range video), not 16..235
inline constexpr uint32_t PF_STILL = 0x100000;       // single pictures rather than moving video
inline constexpr uint32_t PF_BLIT_HINT = 0x200000;   // read by the blitter when it compiles a routine
inline constexpr uint32_t PF_YUV420_SHARED = 0x400000;  // planar 4:2:0, U and V side by side (IMC4)
inline constexpr uint32_t PF_ALPHA = 0x1000000;      // alpha present
inline constexpr uint32_t PF_ALPHA_MASK = 0x4000000; // AMask valid

// Direction bits of a VideoFormat.
inline constexpr int32_t DIR_SWAPXY = 0x1;    // stored turned by a quarter: x and y exchanged
inline constexpr int32_t DIR_MIRRORX = 0x2;
inline constexpr int32_t DIR_MIRRORY = 0x4;   // bottom-up rows

// Square pixels in 16.16 (0 means the same).
inline constexpr int32_t ASPECT_ONE = 0x10000;

// Bytes per palette entry: R, G, B and an unused byte.
inline constexpr int PALETTE_ENTRY_SIZE = 4;

// The layout of one picture's pixels. For packed YUV the three first masks
// are the byte masks of Y, U and V.
struct PixelFormat {
  uint32_t Flags;   // PF_*
  uint32_t FourCC;  // layout or coding; first character in the low byte
  int32_t BitCount;
  uint32_t RMask;
  uint32_t GMask;
  uint32_t BMask;
  uint32_t AMask;
};

// One picture: its geometry, direction and pixel layout.
struct VideoFormat {
  int32_t Direction;  // DIR_*
  int32_t Aspect;     // pixel aspect ratio, 16.16; 0 and ASPECT_ONE are square
  int32_t Width;      // pixels
  int32_t Height;     // pixels
  int32_t Pitch;      // bytes per row of the first plane
  PixelFormat Pixel;
  int32_t Spare;      // carried along by copies, never interpreted by the pipeline
  // Palette formats: up to 256 entries of PALETTE_ENTRY_SIZE bytes, normally
  // inside the packet format's Extra (borrowed, never freed through here).
  uint8_t* Palette;
};

// The four characters, each through the system's upper-case mapping (a
// character whose capital does not fit a byte is kept).
FourCC PixFmt_UpperFourCC(FourCC fourcc);

// --- classification ----------------------------------------------------------
// Families by flag, or by FOURCC when PF_FOURCC is set:
//   planar 4:2:0  PF_YUV420, PF_YUV420_SHARED; I420 IYUV YV12 NV12 NV21 IMC2 IMC4
//   planar 4:2:2  PF_YUV422; YV16        planar 4:4:4  PF_YUV444; I444
//   planar 4:1:0  PF_YUV410; YUV9 YVU9
//   packed 4:2:2  V422 Y422 YUY2 YVYU YUNV UYNV YUYV VYUY UYVY
bool PixFmt_IsPlanar420(const PixelFormat* pf);
bool PixFmt_IsPlanar422(const PixelFormat* pf);
bool PixFmt_IsPacked422(const PixelFormat* pf);
bool PixFmt_IsYuv(const PixelFormat* pf);  // any family above
bool PixFmt_IsCompressed(const PixelFormat* pf);  // PF_FOURCC and not YUV

// Chroma subsampling of planar YUV as shifts: x, y and the chroma pitch
// (chroma row length = Pitch >> pitch shift). Any output may be NULL.
// 4:2:0 1, 1, 1 (pitch shift 0 for NV12, NV21, IMC2, IMC4 and
// PF_YUV420_SHARED, whose chroma rows are as long as the luma rows);
// 4:2:2 1, 0, 1; 4:4:4 0, 0, 0; 4:1:0 2, 2, 2. Anything else: all 0, false.
bool PixFmt_ChromaShifts(const PixelFormat* pf, int* xShift, int* yShift, int* pitchShift);

// --- geometry -------------------------------------------------------------------

// BitCount for palette and RGB formats, 8 for the planar families (the luma
// plane), 16 for packed 4:2:2, else 0.
int PixFmt_BitsPerPixel(const PixelFormat* pf);
// Sets Pitch from Width: whole bytes, rounded up to 4 bytes for RGB and to
// 2 bytes for palette formats; a width that gives no valid pitch gives 0.
// Answers the bits per pixel.
int PixFmt_ComputePitch(VideoFormat* vf);
// Bytes of one frame: |Pitch x Height|, x 3/2 for 4:2:0, x 2 for planar
// 4:2:2, x 3 for 4:4:4, x 9/8 for 4:1:0 (its two chroma planes of 1/16).
// Saturates at INT32_MAX.
int32_t PixFmt_FrameSize(const VideoFormat* vf);
// Rounds a size up to the chroma alignment: 4:2:0 both to even (answers 1);
// 4:2:2 (planar and packed) the width to even (answers 0); 4:1:0 both to a
// multiple of 4 and 4:4:4 unchanged (both answer the PF_FOURCC bit); other
// formats unchanged (answers 0).
int PixFmt_AlignSize(const PixelFormat* pf, int32_t* width, int32_t* height);

// --- masks ------------------------------------------------------------------------

// Bit count and Y, U, V byte masks (in RMask, GMask, BMask) of the YUV
// formats that have them; false, and nothing changed, for the others.
bool PixFmt_FillYuvMasks(PixelFormat* pf);
// An RGB format, blue lowest, then green, then red: Flags = PF_RGB,
// BitCount = bits; each mask is (2^width - 1) shifted past the fields and
// gaps below it; a mask shifted by 32 or more is 0.
void PixFmt_SetRgb(PixelFormat* pf, int bits, int redBits, int greenBits, int blueBits, int redGap,
                   int greenGap, int blueShift);
int PixFmt_CountBits(uint32_t mask);
int PixFmt_LowestBit(uint32_t mask);  // 0 for 0

// The FOURCC naming a pixel format in content types: the planar families
// by flag ('I420', 'IMC4', 'YV16', 'YUV9', 'I444'), FOURCC aliases mapped
// to one name, RGB layouts to their 'R16_' .. 'B32A' names, 'B32S' and
// 'A8__'; 0 when it has none.
FourCC PixFmt_CanonicalFourCC(const PixelFormat* pf);

// --- comparison --------------------------------------------------------------------

// Equal Flags; palette formats also BitCount; RGB also BitCount and the R,
// G, B masks (alpha is not compared); FOURCC formats also the FOURCC. False
// when either is NULL.
bool PixFmt_Equal(const PixelFormat* a, const PixelFormat* b);
// Equal Width, Height, Pitch and PixelFormat.
bool PixFmt_VideoFormatEqual(const VideoFormat* a, const VideoFormat* b);
bool PixFmt_RectEqual(const Rect* a, const Rect* b);

// --- direction and rectangles ---------------------------------------------------------

// The direction of applying c, then b, then a. The directions it takes and
// gives are read with their mirrors before the exchange of x and y.
int32_t PixFmt_CombineDirection(int32_t a, int32_t b, int32_t c);
// A stored picture's direction (read as PixFmt_TransformRect reads it: x and
// y exchanged, then mirrored in the stored axes) as the same turn with its
// mirrors before the exchange, and back (the mapping is its own inverse).
int32_t PixFmt_MirrorsFirst(int32_t direction);
int32_t PixFmt_DefaultAspect(int32_t width, int32_t height);
// Clips a rectangle to the picture (0, 0, Width, Height); what is left
// negative becomes the empty rectangle at 0.
void PixFmt_ClipRect(Rect* r, const VideoFormat* vf);
// Maps a rectangle into the stored picture: halved for PF_HALF_SIZE, x and
// y exchanged for DIR_SWAPXY, mirrored for DIR_MIRRORX and DIR_MIRRORY,
// then clipped. A NULL rectangle gives the whole picture.
void PixFmt_TransformRect(const Rect* in, Rect* out, const VideoFormat* vf);
// The inverse, without clipping: mirrors, then the exchange, then doubling.
// A NULL rectangle stands for the whole stored picture.
void PixFmt_UntransformRect(const Rect* in, Rect* out, const VideoFormat* vf);

// --- pixels -------------------------------------------------------------------------------

// Fills a rectangle of one plane (pitch in bytes, may be negative) with a
// pixel value: 1, 2 and 4 bits per pixel fill whole bytes with the value
// repeated (x and width in pixels, cut to whole bytes); 8, 16 and 32 bits
// fill bytes, 16-bit and 32-bit units. Other depths and width 0: nothing.
void PixFmt_FillRect(uint8_t* plane, int32_t pitch, int32_t x, int32_t y, int32_t width, int32_t height,
                     int bitsPerPixel, uint32_t value);
// The pixel value of a colour 0x00BBGGRR: for YUV formats Y, U and V
// (studio range) each multiplied into place by its byte mask (masks all 0:
// Y, U, V in bytes 0, 1, 2); for RGB formats each component's top bits in
// its mask. PF_INVERTED inverts the components. 0 for other formats.
uint32_t PixFmt_ColorToPixel(uint32_t colour, const PixelFormat* pf);
