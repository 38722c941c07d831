// The MPEG-1 video decoder and the MPEG video elementary stream reader.
//
// Class MPG1 (type Mpeg1Decoder, parent CCID, display name "QiroMPEG1")
// decodes ISO/IEC 11172-2 streams: it parses the syntax and hands every
// macroblock to the IDCT node it is connected to. MPEG-2 streams are
// refused at their first extension start code (0x201, "MPG10201"), which
// gives the owner the chance to choose another decoder; without one the
// pictures decode as MPEG-1.
//
// Class MVES (type MpegVideoStream, parent FMTB) reads elementary video
// files and raw inputs (MPEG-1/2, MPEG-4 Part 2, H.263) without parsing
// them: the decoders find the pictures.
//
// Macroblocks are addressed as (row << 6) | column; pictures are at most
// 63 macroblocks wide and high (1008 x 1008). Everything runs on the thread
// that delivers packets to the codec.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/bits/bitreader.h"
#include "engine/idct/idct_codec.h"
#include "engine/readers/raw_format.h"

inline constexpr FourCC MPEG1_DECODER_CLASS = FOURCC("MPG1");
inline constexpr FourCC MPEG_VIDEO_STREAM_CLASS = FOURCC("MVES");

// Report numbers (class MPG1).
inline constexpr int32_t MPEG1_ERR_MPEG2 = 0x201;
inline constexpr int32_t MPEG1_MAX_SIZE = 1008;
inline constexpr int32_t MPEG1_MAX_MB = 63;

// A first luma word with this value: the direction has no vector.
inline constexpr PackedMv MPEG1_NO_VECTOR = static_cast<PackedMv>(0x80000000u);

// The vectors of one prediction direction: the predictor in the units the
// picture codes them (full or half pel), then the six PackedMv of the
// macroblock (four equal luma vectors, then Cb and Cr) in half pels of
// their plane.
struct Mpeg1MotionRecord {
  int16_t PredX, PredY;
  PackedMv Mv[6];
};

struct Mpeg1Decoder {
  IdctCodec Base;
  BitReader Bits;
  uint8_t HaveSequence;     // a sequence header was parsed since the input was set
  uint8_t Reported;         // the one report (or replacement request) of this input was made
  uint8_t FinderInPicture;  // the frame finder passed a slice of the current picture
  uint8_t IntraOnly;        // no P or B picture started since the input was set
  uint8_t Mpeg2;            // the input is MPEG-2 video: refused, nothing of it is decoded
  uint32_t FinderState;     // last four bytes seen by the finder
  int32_t FinderScan;       // bytes after the read position already scanned
  int32_t DestPrevFrame;    // frame number the destination buffer held before
  int32_t RefIndex;         // buffer of the newest reference picture (0 or 1)
  int32_t StampBase, CurrentStamp;
  int32_t Quant;
  int32_t SkipRun;
  int32_t DcPred[3];  // Y, Cb, Cr in units of 8 (reset value 128)
  uint8_t FullPelForward, FullPelBackward;
  uint8_t ForwardRSize, BackwardRSize;  // f_code - 1
  uint8_t Holding;                      // the newest reference waits to be shown
  Mpeg1MotionRecord ForwardMv, BackwardMv;
  int16_t* Coef;  // 64 coefficients (raster order) and 64 of IDCT work space, 16-byte aligned
  int32_t MbWidth, MbHeight, MbEnd;
  int32_t PictureType;   // 1 I, 2 P, 3 B
  int32_t PictureState;  // -1 no picture header, 1 header read, 0 frame started
  int32_t Width, Height, AspectCode;
  uint8_t Scan[64];  // scan position -> raster position
  uint8_t IntraMatrix[64];
  uint8_t NonIntraMatrix[64];
  // Quant times each matrix entry, in scan order, for the quantiser in
  // MulQuant (-1: to be made again, after a matrix changed).
  int32_t MulQuant;
  int32_t IntraMul[64];
  int32_t NonIntraMul[64];
  uint8_t MbStamp[MPEG1_MAX_MB * 64];
  int16_t CoefArea[128 + 8];
};
static_assert(std::is_standard_layout_v<Mpeg1Decoder> && std::is_trivially_copyable_v<Mpeg1Decoder>);

// --- decoder (mpeg1_decoder.cpp) ------------------------------------------------------------------

ErrorCode Mpeg1_UpdateInput(IdctCodec* codec);
ErrorCode Mpeg1_UpdateSize(IdctCodec* codec);
void Mpeg1_Discontinuity(IdctCodec* codec);
void Mpeg1_ResetFinder(IdctCodec* codec);
bool Mpeg1_FindFrame(IdctCodec* codec);
// The stream ended: the newest reference, still held back, becomes the
// picture to show; true when there was one.
bool Mpeg1_Drain(IdctCodec* codec);
ErrorCode Mpeg1_DecodeFrame(IdctCodec* codec, const uint8_t* data, int32_t length, Tick time);
// 1 when the owner took the stream over, else 0.
int Mpeg1_ReportError(Mpeg1Decoder* c, int32_t number);

// --- slices (mpeg1_slice.cpp) ---------------------------------------------------------------------

// Decodes the slice whose start code (0x101..0x1AF) was just read, on a
// started frame. ERR_INVALID_DATA for a slice that cannot be placed.
ErrorCode Mpeg1_DecodeSlice(Mpeg1Decoder* c, uint32_t startCode);

extern const MetaEntry g_Mpeg1Classes[];

// --- the elementary stream reader (mpeg1_stream.cpp) ------------------------------------------------

// MVES's instance: the raw video reader's head (SeekPos, SeekTime).
using MpegVideoStream = RawVideoFormat;

ErrorCode Mpeg1_OpenStream(MpegVideoStream* stream);
// The FOURCC of a stream from its first 20 bytes (fewer: fallback).
FourCC Mpeg1_StreamKind(const uint8_t* head, int32_t length, FourCC fallback);

extern const MetaEntry g_MpegVideoStreamClass[];
