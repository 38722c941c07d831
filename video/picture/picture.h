// Picture decoders that are not over an IDCT: PNG (PNG_), TIFF (TIFF) and
// BMP (BMP_) turn a whole file, delivered as one packet by a picture file
// class (RPNG, RTIF, RBMP on RAWI), into one uncompressed picture; RLE8
// (RLE_) and Microsoft Video 1 (CRAM) decode video frames over a frame
// buffer that persists from frame to frame.
//
// PNG, TIFF and BMP share one head (PictureDecoder) and three members: the
// output set-up, the flush and the re-delivery of the last picture.
//
// Every size taken from a file is checked in 64 bits against the picture
// caps below before anything is allocated by it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/graph/codec.h"
#include "framework/runtime/buffer.h"

inline constexpr FourCC PNG_DECODER_CLASS = FOURCC("PNG_");
inline constexpr FourCC TIFF_DECODER_CLASS = FOURCC("TIFF");
inline constexpr FourCC BMP_DECODER_CLASS = FOURCC("BMP_");
inline constexpr FourCC RLE_DECODER_CLASS = FOURCC("RLE_");
inline constexpr FourCC CRAM_DECODER_CLASS = FOURCC("CRAM");

// Picture file classes (parent RAWI).
inline constexpr FourCC PNG_FILE_CLASS = FOURCC("RPNG");
inline constexpr FourCC JPEG_FILE_CLASS = FOURCC("RJPG");
inline constexpr FourCC TIFF_FILE_CLASS = FOURCC("RTIF");
inline constexpr FourCC BMP_FILE_CLASS = FOURCC("RBMP");

// PixelFormat flag of palette pictures whose palette is a grey ramp.
inline constexpr uint32_t PF_GREY = 0x8000;

// Report number of an unsupported picture (group = the decoder's class id).
inline constexpr int32_t PICTURE_NOT_SUPPORTED = 0x200;

// Caps of a decoded picture: pixels per side and bytes of the whole picture.
inline constexpr int64_t PICTURE_MAX_SIDE = 16384;
inline constexpr int64_t PICTURE_MAX_BYTES = int64_t{1} << 28;

// The head shared by PNG, TIFF and BMP.
struct PictureDecoder {
  Codec Base;
  ByteBuffer Picture;  // the decoded rows, top-down at the output pitch; Write - Block = bytes delivered
};
static_assert(std::is_standard_layout_v<PictureDecoder>);

struct PngDecoder {
  PictureDecoder Base;
  int32_t Reported;        // PNG_0200 was reported for the current input
  const uint8_t* ReadPos;  // chunk parsing position in the packet
};
static_assert(std::is_standard_layout_v<PngDecoder>);

struct TiffDecoder {
  PictureDecoder Base;
  int32_t Reported;        // TIFF0200 was reported for the current input
  int32_t BigEndian;       // the file starts "MM"
  const uint8_t* ReadPos;  // read position in the packet
  int32_t BitsTotal;       // bits per source pixel (sum of BitsPerSample)
  int32_t SrcRowBytes;     // bytes of one source row (one plane's row when planar)
  int32_t DstRowBytes;     // bytes of one output row
  int32_t Planar;          // PlanarConfiguration: 1 chunky, 2 planar
  int32_t Samples;         // SamplesPerPixel (the count of BitsPerSample)
  int32_t RowLeft;         // source bytes still missing from the current row
  // The store cursor in Picture: the row, with RowLeft, and the plane.
  int32_t StoreRow;
  int32_t Plane;
  int32_t Width;           // pixels per row
  int32_t Height;          // rows
  int32_t Pitch;           // output bytes per row
  int32_t Unpack;          // 1, 2 or 4: source bits per pixel unpacked to bytes; 0 none
  int32_t TileX;           // picture column of the current strip's or tile's first pixel
  int32_t RowPixels;       // pixels of one source row of the current strip or tile
};
static_assert(std::is_standard_layout_v<TiffDecoder>);

struct BmpDecoder {
  PictureDecoder Base;
};
static_assert(std::is_standard_layout_v<BmpDecoder>);

// RLE8 and Video 1: the output packet's planes are Frame for good.
struct FrameDecoder {
  Codec Base;
  Planes Frame;  // VOut_AllocPlanes for the output format
};
static_assert(std::is_standard_layout_v<FrameDecoder>);

// --- shared members ------------------------------------------------------------------

// UpdateInput of PNG and TIFF: frees Picture; for a video input the output
// is the input's format as 24-bit RGB (R 0xFF, G 0xFF00, B 0xFF0000).
// *reported = the input is a still picture (PF_STILL).
ErrorCode Picture_UpdateInput(PictureDecoder* d, int32_t* reported);
// Flush of PNG, TIFF and BMP: Picture emptied.
void Picture_Flush(Codec* codec);
// FLOW_RESEND of PNG, TIFF and BMP: the last picture again, uncounted;
// ERR_INVALID_DATA when there is none.
ErrorCode Picture_Resend(PictureDecoder* d);
// FLOW_RESEND of RLE8 and Video 1: the frame buffer again, uncounted.
ErrorCode Frame_Resend(FrameDecoder* d);

// Makes out the output format when it differs from the current one
// (pixel format, size or palette): palette formats carry the 256-entry
// palette (PALETTE_ENTRY_SIZE bytes each) in the format's extra data. The
// new format is pushed to the consumer. ERR_OUT_OF_MEMORY when the palette
// cannot be stored.
ErrorCode Picture_SetOutput(Codec* codec, const VideoFormat* video, const uint8_t* palette);
// True when a picture of this size fits the caps (width, height > 0).
bool Picture_SizeAllowed(int64_t width, int64_t height, int64_t pitch);
// Reports group/PICTURE_NOT_SUPPORTED once (*reported set) and answers
// ERR_NOT_SUPPORTED.
ErrorCode Picture_ReportUnsupported(Codec* codec, int32_t* reported);

// --- decoders ---------------------------------------------------------------------------

ErrorCode Png_UpdateInput(Codec* codec);
int Png_Process(Codec* codec, const Packet* packet, const FlowState* state);
ErrorCode Tiff_UpdateInput(Codec* codec);
int Tiff_Process(Codec* codec, const Packet* packet, const FlowState* state);
ErrorCode Bmp_UpdateInput(Codec* codec);
int Bmp_Process(Codec* codec, const Packet* packet, const FlowState* state);
ErrorCode Rle_UpdateInput(Codec* codec);
int Rle_Process(Codec* codec, const Packet* packet, const FlowState* state);
ErrorCode Cram_UpdateInput(Codec* codec);
int Cram_Process(Codec* codec, const Packet* packet, const FlowState* state);

// Run-length coded bitmap rows (RLE8, or RLE4 when bits is 4; the
// bottom-up coding of bitmaps and AVI frames) over a top-down picture of one
// byte per pixel, rows pitch apart. Pixels the data does not reach keep
// their values; decoding stops at the end of the data, at the end of the
// bitmap or when no row is left. Runs and literals that pass the end of a
// row go on in the row above (AVI frames), or with clipRows are cut there
// (bitmap files, whose encoders code each row padded to a whole word and end
// it with an end of line).
void Picture_DecodeRle(const uint8_t* src, int64_t size, int bits, uint8_t* picture, int64_t width, int64_t height,
                       int64_t pitch, bool clipRows = false);

// PNG scanline filter: type 0..4 (others copy), src the filtered bytes,
// prev the unfiltered row above or NULL, dst may be src - 1 (in place,
// one byte to the left); bpp >= 1.
void Png_Unfilter(int type, const uint8_t* src, const uint8_t* prev, uint8_t* dst, int bpp, int32_t bytes);

// Class blocks: the decoders (after CODC) and the picture file classes
// (after RAWI).
extern const MetaEntry g_PictureDecoderClasses[];
extern const MetaEntry g_PictureFileClasses[];
