// The H.263 decoders on the MPEG-4 decoder base MP4B.
//
// Class H263 (display name "H.263") decodes ITU-T H.263 pictures: the
// baseline syntax with four-vector macroblocks and overlapped block motion
// compensation (advanced prediction), and the extended picture type of
// H.263+ with a custom picture clock, slices in scan order and advanced
// prediction as its only options. Every picture start code
// ends a frame. HFLV ("FLV H.263") reads the Flash picture header; I263
// ("Intel H.263") refuses its input. They share the motion-vector
// prediction and decoding, the macroblock stamps and the H.263 inverse
// quantisation of the MPEG-4 macroblock layer; they have no B-pictures,
// no intra prediction and no quarter-pel or global motion.
//
// Streams the decoders cannot show are reported once per input as DIVX
// 0x204. Everything runs on the thread that delivers packets to the codec.
#pragma once

#include <cstdint>
#include <type_traits>

#include "video/mpeg4/mpeg4.h"

inline constexpr FourCC H263_CLASS = FOURCC("H263");
inline constexpr FourCC H263_FLV_CLASS = FOURCC("HFLV");
inline constexpr FourCC H263_INTEL_CLASS = FOURCC("I263");

// Report number (class DIVX): "This type of H.263 video is not supported!"
inline constexpr int32_t H263_ERR_UNSUPPORTED = 0x204;

struct H263Decoder {
  Mpeg4Codec Base;
  uint8_t Umv;          // unrestricted-vector bit of the picture header (recorded only)
  uint8_t FlvVersion;   // 0 or 1: the Flash header's version (its escape form)
  uint8_t CustomClock;  // the extended picture type set a custom picture clock
  uint8_t Slices;       // slice structure: slice headers in place of group headers
  uint8_t Obmc;         // advanced prediction: overlapped block motion compensation
  // The coefficients of an overlapped macroblock, read before its
  // prediction (which needs the vectors of the macroblock after it): six
  // blocks of 64 with the work space the IDCT uses, 16-byte aligned inside.
  int16_t ObmcArea[6 * 128 + 8];
  PackedMv ObmcList[22];  // the vectors handed to MbObmc
};
static_assert(std::is_standard_layout_v<H263Decoder> && std::is_trivially_copyable_v<H263Decoder>);

// --- headers (h263_headers.cpp) -------------------------------------------------------------------------

// True at a frame boundary: a byte-aligned picture start code after the
// read position.
bool H263_FindFrame(IdctCodec* codec);
// 1 when a picture header was accepted.
int H263_ParseHeader(Mpeg4Codec* c);
int H263_ParseFlvHeader(Mpeg4Codec* c);
int H263_RejectIntel(Mpeg4Codec* c);
// The output size of a coded size, from the input format's proportions.
void H263_FitSize(const Mpeg4Codec* c, int32_t codedWidth, int32_t codedHeight, int32_t* width, int32_t* height);

// --- macroblocks (h263_mb.cpp) ---------------------------------------------------------------------------

void H263_DecodeI(Mpeg4Codec* c);
void H263_DecodeP(Mpeg4Codec* c);
// Reads a group-of-blocks header at the reader; answers the macroblock
// index its group starts at.
int H263_GobHeader(Mpeg4Codec* c);
// Reads a slice header at the reader; answers the macroblock index the
// slice starts at (MbLimit when it names none of the picture).
int H263_SliceHeader(Mpeg4Codec* c);
// Bits of a slice's macroblock address for the picture size.
int H263_SliceAddressBits(const Mpeg4Codec* c);
void H263_IntraMb(Mpeg4Codec* c, int p);
// One block's coefficients (raster order, dequantised, saturated to
// -2048..2047). Answers the scan position after the last coefficient minus
// 64, or a value above 0 for a run past the block's 64 positions or an
// invalid code: the block is then invalid data.
int H263_ReadBlock(Mpeg4Codec* c, const uint16_t* table, const uint8_t* scan, int first);

extern const MetaEntry g_H263Classes[];
