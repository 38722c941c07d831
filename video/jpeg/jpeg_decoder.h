// The JPEG decoder: class MJPG (type JpegDecoder, parent CCID) decodes JPEG
// pictures (Huffman coded, 8-bit samples; baseline and progressive, one or
// three components, component 0 sampled 1x1, 2x1 or 2x2 and the others
// 1x1) for still pictures and motion JPEG. A frame may state those layouts
// with every factor of a direction multiplied alike (ffmpeg writes 4:2:2 as
// 2x2 with 1x2 chroma, 4:4:4 as 1x2 everywhere): its MCU is then handed to
// the IDCT as the stacked macroblocks of the plain layout. It parses the markers itself and
// hands every 8x8 block to its IDCT node, which writes the planar picture
// (4:2:0, 4:2:2 or 4:4:4; grey pictures as 4:4:4 with neutral chroma).
//
// A baseline scan is decoded as soon as its SOS is read. A progressive frame
// keeps a snapshot per scan (its reader position, parameters and copies of
// the Huffman tables then in force; at most JPEG_MAX_SCANS) and decodes
// them all together at the end, MCU by MCU, so no coefficient store for the
// whole picture is needed: only the upper block rows of an MCU row of the
// components sampled more than once down.
//
// Unaligned input (the web stream) is cut into frames at each SOI that is
// followed by a marker. Pictures from a picture file reader (class RAWI)
// report their EXIF text tags through the reader's MetaHook.
//
// Everything runs on the player's process thread.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/bits/bitreader.h"
#include "engine/idct/idct_codec.h"

inline constexpr FourCC JPEG_DECODER_CLASS = FOURCC("MJPG");
inline constexpr int32_t JPEG_ERROR_UNSUPPORTED = 0x200;          // MJPG0200, of motion JPEG
inline constexpr int32_t JPEG_ERROR_UNSUPPORTED_PICTURE = 0x201;  // MJPG0201, of a picture file
inline constexpr int JPEG_MAX_SCANS = 32;
inline constexpr int JPEG_MAX_MCU_BLOCKS = 10;  // as many as a frame may code per MCU
// Set on the frame format: JPEG's levels are full range.
inline constexpr uint32_t JPEG_FRAME_FLAG = PF_FULL_RANGE;

struct JpegHuffman {
  uint16_t* Table;  // VLC table (engine/bits/vlc.h), 9-bit first level; NULL: none
  int32_t Capacity;
};

// One block of an MCU as a scan codes it.
struct JpegMcuBlock {
  uint8_t Quant;      // quantisation table
  uint8_t Component;  // frame component index (selects the DC predictor)
  uint8_t AcTable;    // Huffman table index 4..7
  uint8_t DcTable;    // Huffman table index 0..3
};

// What a scan decodes with: the reader over its data and its parameters.
// The decoder's current scan, and each kept progressive scan.
struct JpegScanState {
  BitReader Bits;
  const uint8_t* DataEnd;  // no byte at or past it is read: zeros enter instead
  int32_t PadBytes;        // zero bytes loaded past DataEnd
  int32_t Ss, Se, Ah, Al;
  int32_t ScanBlocks;     // BlockList entries the scan fills
  int32_t ScanComponent;  // progressive one-component scan: its component index; -1 otherwise
  JpegMcuBlock BlockList[JPEG_MAX_MCU_BLOCKS];  // at their places in a whole MCU
  int32_t DcPred[3];
  int32_t EobRun;  // end-of-band run left (progressive AC scans)
  int32_t RestartInterval, RestartCountdown;  // progressive interleaved scans count blocks
  int32_t BlockCol, BlockRow;  // position in a progressive one-component scan
  JpegHuffman Huffman[8];      // kept scans: their own copies; unused for the current one
};
static_assert(std::is_standard_layout_v<JpegScanState> && std::is_trivially_copyable_v<JpegScanState>);

struct JpegDecoder {
  IdctCodec Base;
  int32_t Reported;      // MJPG0200 was reported for this input
  int32_t ScansStarted;  // in the frame being decoded
  int32_t RestartInterval;  // MCUs between restart markers (DRI), 0 none
  int16_t* Coef;            // 64 coefficients (natural order) and 64 of work space, 16-byte aligned
  JpegHuffman Huffman[8];   // class x 4 + id: 0-3 DC tables, 4-7 AC tables
  uint8_t QuantTable[4][64];  // in zigzag order, as DQT stores them
  int32_t SampH[3], SampV[3], ComponentId[3], QuantSel[3];
  int32_t BlocksPerMcu, McuCols, McuRows;
  // A multiplied layout: macroblocks of the plain layout per MCU across and
  // down (1 and 1 otherwise), and the plain layout's macroblocks in the picture.
  int32_t SubH, SubV, MbCols, MbRows;
  int32_t Components;   // of the frame header in force (0 none)
  int32_t Progressive;  // the frame is SOF2
  int32_t BlocksPerLine[3], BlockRows[3];  // each component's blocks inside the picture
  int32_t DcReset;      // predictors restart from it: 1024 baseline, 0 progressive
  JpegScanState Cur;
  uint8_t Scan[64];     // zigzag index -> natural position
  int32_t SavedCount;
  JpegScanState* Saved[JPEG_MAX_SCANS];
  // Frame finder over gathered input.
  int32_t FinderState;  // 0..3 bytes of FF D8 FF matched; -1 right after a find
  int32_t ScanOffset;   // bytes after the read position already looked at
  int16_t CoefArea[128 + 8];
  int16_t McuCoef[JPEG_MAX_MCU_BLOCKS][64];  // a multiplied layout's MCU, decoded before it is handed on
  int32_t McuEnd[JPEG_MAX_MCU_BLOCKS];
  int32_t AdobeTransform;  // of the frame's Adobe segment: 0 RGB, 1 YCbCr ...; -1 none
  int32_t Rgb;             // the three components are R, G and B (turned into YCbCr once decoded)
};
static_assert(std::is_standard_layout_v<JpegDecoder> && std::is_trivially_copyable_v<JpegDecoder>);

// Decodes one frame of data (the DecodeFrame member).
ErrorCode Jpeg_DecodeFrame(IdctCodec* codec, const uint8_t* data, int32_t length, Tick time);

// Reads the EXIF text tags of an APP1 payload (the bytes after its length
// field) and reports them through hook (stream -1).
void Jpeg_ParseExif(const void* anyNode, const uint8_t* payload, int32_t length, const MetaHook* hook);

extern const MetaEntry g_JpegDecoderClass[];
