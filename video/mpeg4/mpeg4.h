// The MPEG-4 Part 2 video decoders.
//
// Class MP4B (type Mpeg4VideoBase, parent CCID, abstract) is the base of
// the decoder family: it owns the bit reader over the current frame, the
// macroblock state the family shares, the choice of the IDCT buffer each
// picture is decoded into and of the one shown, B-pictures packed behind a
// P-picture in one packet, and the size limit. The syntax comes from the
// subclass through the members ParseHeader, DecodeI, DecodeP, DecodeB and
// DecodeInterBlock.
//
// Class DIVX (display name "QiroASP") decodes simple and advanced simple
// profile streams (ISO/IEC 14496-2): stream headers in mpeg4_headers.cpp,
// the macroblock layer in mpeg4_mb.cpp.
//
// Macroblocks are addressed as (row << 6) | column; pictures are at most
// 63 macroblocks wide and high (1008 x 1008). Everything runs on the thread
// that delivers packets to the codec.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/bits/bitreader.h"
#include "engine/idct/idct_codec.h"
#include "video/idct/soft_idct.h"

inline constexpr FourCC MPEG4_BASE_CLASS = FOURCC("MP4B");
inline constexpr FourCC MPEG4_ASP_CLASS = FOURCC("DIVX");
inline constexpr FourCC VIDEO_OUT_GROUP = FOURCC("VOUT");

// Report numbers (class DIVX) and the size refusal (group VOUT).
inline constexpr int32_t MPEG4_ERR_QPEL = 0x200;
inline constexpr int32_t MPEG4_ERR_INTERLACED = 0x201;
inline constexpr int32_t MPEG4_ERR_GMC = 0x202;
inline constexpr int32_t VOUT_ERR_SIZE = 0x100;
inline constexpr int32_t MPEG4_MAX_SIZE = 1008;

// Picture kinds (VopType).
enum : int32_t { VOP_I = 0, VOP_P = 1, VOP_B = 2, VOP_S = 3, VOP_NOT_CODED = 4 };

// Identified encoders.
enum : uint8_t { ENCODER_UNKNOWN = 0, ENCODER_DIVX = 1, ENCODER_XVID = 2, ENCODER_FFMPEG = 3 };

struct Mpeg4Codec;
struct Mpeg4PartitionedMb {
  int16_t Dc[6];  // intra DC differentials
  int16_t Index;  // macroblock index
  uint8_t Type;   // mcbpc type, DP_SKIPPED for a not-coded macroblock
  uint8_t Cbpc, Cbpy, AcPred, Quant, Gmc;
};
inline constexpr uint8_t DP_SKIPPED = 0xFF;
// What an interlaced P-picture's macroblock leaves for the direct mode of
// the B-pictures after it: its field vectors (vertical in field lines) and
// the reference fields they select, when it was field predicted.
struct Mpeg4FieldVectors {
  PackedMv Mv[2];  // top field, bottom field
  uint8_t Field;   // field predicted
  uint8_t Select[2];
};
using Mpeg4ParseFn = int (*)(Mpeg4Codec* c);
using Mpeg4DecodeFn = void (*)(Mpeg4Codec* c);
using Mpeg4ChromaFn = PackedMv (*)(PackedMv v);
// Decodes one block's coefficients into Block (raster order, dequantised)
// with the TCOEF table, the scan and the first scan position; answers the
// scan position after the last coefficient minus 64, or a value above 0
// for a block that ran past its 64 positions or held an invalid code.
using Mpeg4BlockFn = int (*)(Mpeg4Codec* c, const uint16_t* table, const uint8_t* scan, int first);

// Entries of the motion-vector store: four PackedMv per macroblock.
struct MbVectors {
  PackedMv V[4];
};

struct Mpeg4Codec {
  IdctCodec Base;
  BitReader Bits;
  int32_t PacketStart;   // macroblock index where the current video packet began
  uint32_t FinderState;  // last four bytes seen by the frame finder
  int32_t FinderScan;    // bytes after the read position already scanned
  int32_t DstPrevFrame;  // frame number the destination buffer held before
  int32_t CurFrame;      // Base.FrameCount of the last I-, P- or S-picture
  int32_t StampBase, CurStamp;
  Mpeg4ParseFn ParseHeader;
  Mpeg4DecodeFn DecodeI, DecodeP, DecodeB;
  int32_t TimeRes, TimeBits;
  int32_t MbWidth, MbHeight, MbLimit;
  int32_t QuantBits, MpegQuant, EncoderBuild;
  uint8_t SpriteEnable, WarpPoints, Encoder, VopRounding, FinderPhase, HeaderValid, ReportErrors, NeedVol;
  uint8_t SizeFromInput, Interlaced, QuarterPel;
  // Interlaced VOPs: top_field_first, alternate_vertical_scan_flag, and the
  // field DCT flag of the current macroblock.
  uint8_t TopFieldFirst, AltScan, MbFieldDct;
  int32_t VopType, Quant;
  Mpeg4ChromaFn ChromaMv;  // NULL without quarter-pel
  int32_t FcodeForward, FcodeBackward, ResyncBits, DcThreshold;
  int16_t* Block;  // 64 coefficients and 64 of IDCT work space, 16-byte aligned
  int32_t AcPred, PredDir, Cbp;
  Mpeg4BlockFn DecodeInterBlock;
  MbVectors* MvStore;  // entry p & MvMask
  uint8_t* MvAlloc;    // the whole-picture store (with a zeroed guard row before row 0)
  int32_t MvMask, MvState;
  int32_t Trd, TrbRest, LastRefTime;
  // The VOP's own time (modulo_time_base seconds and vop_time_increment, in
  // increments), and where the times of a stream whose packets carry no
  // picture times start: a VOP time and its tick.
  int64_t VopTime, OriginVop;
  // VOP times of the newest reference and the one before it, and the
  // frame period the field times of direct mode count in (the first
  // B-picture's distance from its past reference).
  int64_t LastRefVop, PrevRefVop, FieldPeriod;
  Mpeg4FieldVectors* FieldMvs;  // per macroblock index (allocated with the first interlaced P-picture)
  int32_t RefSeconds, PrevRefSeconds, OriginTicks;
  uint8_t* Held;
  int32_t HeldCap, HeldLen;
  int32_t RefSlot;
  uint8_t IntraMatrix[64], InterMatrix[64];
  GmcParams Gmc;
  int32_t DataPartitioned;
  int32_t HideCount, IntraSeen, RateUnknown;
  // Intra prediction: DC of every block of the last two macroblock rows
  // ((p x 8 + block) & 1023, pixel scale), and the first row and column of
  // quantised AC levels of the blocks (with the quantiser they were coded
  // at) for AC prediction.
  int16_t DcPred[1024];
  int16_t AcRow[64][6][8];  // per column: blocks' first rows (entries 1..7)
  int16_t AcCol[64][6][8];  // per column: blocks' first columns (entries 1..7)
  uint8_t AcQuant[64][6];   // the quantiser each stored block was coded at
  int32_t Corrupt;           // the current picture met an invalid code
  // The vector sets of the current macroblock's motion call: the IDCT reads
  // them during the block calls that follow.
  PackedMv Sets[2][6];
  // Data partitioning: what the first partitions said of each macroblock
  // of a video packet (allocated with the first partitioned picture).
  struct Mpeg4PartitionedMb* DpInfo;
  uint8_t MbStamp[4096];
  MbVectors MvRing[64 + 1];  // the one-row ring (entry 64 aligns the store)
  int16_t BlockArea[128 + 8];
};
static_assert(std::is_standard_layout_v<Mpeg4Codec> && std::is_trivially_copyable_v<Mpeg4Codec>);

// --- base (mpeg4_base.cpp) ------------------------------------------------------------------------

ErrorCode Mpeg4_Create(Mpeg4Codec* c);
ErrorCode Mpeg4_UpdateInput(IdctCodec* codec);
void Mpeg4_UpdateBuffers(IdctCodec* codec);
ErrorCode Mpeg4_UpdateSize(IdctCodec* codec);
// The input ended: the newest reference picture, held back while B-pictures
// may follow, becomes the picture to show; true when there was one.
bool Mpeg4_Drain(IdctCodec* codec);
void Mpeg4_Discontinuity(IdctCodec* codec);
void Mpeg4_ResetFinder(IdctCodec* codec);
ErrorCode Mpeg4_DecodeFrame(IdctCodec* codec, const uint8_t* data, int32_t length, Tick time);
// 1 when the owner took the stream over, else 0 (reported as class DIVX).
int Mpeg4_ReportError(Mpeg4Codec* c, int32_t number);
void Mpeg4_SetFrameRate(Mpeg4Codec* c, int32_t resolution, int32_t increment);
void Mpeg4_ResetPrediction(Mpeg4Codec* c);

// --- stream headers (mpeg4_headers.cpp) ---------------------------------------------------------------

bool Mpeg4_FindFrame(IdctCodec* codec);
int Mpeg4_ParseHeaders(Mpeg4Codec* c);
void Mpeg4_ParseUserData(Mpeg4Codec* c);
void Mpeg4_ParseSpriteTrajectory(Mpeg4Codec* c);
void Mpeg4_ReadQuantMatrix(Mpeg4Codec* c, uint8_t* matrix);
void Mpeg4_SelectChromaMv(Mpeg4Codec* c, bool quarterPel);
PackedMv Mpeg4_ChromaMvHalve(PackedMv v);
PackedMv Mpeg4_ChromaMvHalveOr(PackedMv v);
PackedMv Mpeg4_ChromaMvHalveBit2(PackedMv v);
// Encoder identification of one user-data text.
void Mpeg4_IdentifyEncoder(Mpeg4Codec* c, const char16_t* text);

// --- macroblocks (mpeg4_mb.cpp) -------------------------------------------------------------------------

void Mpeg4_DecodeI(Mpeg4Codec* c);
void Mpeg4_DecodeP(Mpeg4Codec* c);
void Mpeg4_DecodeB(Mpeg4Codec* c);
void Mpeg4_DecodeIDp(Mpeg4Codec* c);
void Mpeg4_DecodePDp(Mpeg4Codec* c);
int Mpeg4_DecodeInterBlock(Mpeg4Codec* c, const uint16_t* table, const uint8_t* scan, int first);
int Mpeg4_DecodeInterBlockMpeg(Mpeg4Codec* c, const uint16_t* table, const uint8_t* scan, int first);
PackedMv Mpeg4_ReadMv(Mpeg4Codec* c, int fcode, PackedMv pred);
PackedMv Mpeg4_Average4Mv(const PackedMv* v, bool quarterPel);
int32_t Mpeg4_GmcComponent(int fcode, const GmcParams* g, int p, int component, bool quarterPel);

// Pieces of the macroblock layer that MS-MPEG4 v3 shares (mpeg4_mb.cpp).
void Mpeg4_BeginI(Mpeg4Codec* c);  // stamps, vectors and predictors of a new I-picture
void Mpeg4_BeginP(Mpeg4Codec* c);  // ... of a new P-picture
int16_t& Mpeg4_DcAt(Mpeg4Codec* c, int p, int block);  // stored DC (pixel scale) of a block
// DC of the left (A), upper-left (B) and upper (C) neighbours; firstRow:
// the blocks above are absent (1024).
void Mpeg4_DcNeighbours(Mpeg4Codec* c, int p, int b, bool firstRow, int* a, int* bb, int* cc);
// AC prediction of c->Block's levels (when AcPred) and their storage.
void Mpeg4_AcPredict(Mpeg4Codec* c, int p, int b, bool vertical, bool firstRow);
// H.263 inverse quantisation of one level: 2q|level| + (q odd ? q : q - 1),
// signed as the level; 0 stays 0. Without branches: it runs per coefficient.
inline int Mpeg4_H263Nonzero(int level, int q) {  // level not 0
  const int add = (q & 1) ? q : q - 1;
  const int sign = level >> 31;  // 0 or -1
  return 2 * q * level + ((add ^ sign) - sign);
}
inline int Mpeg4_H263Value(int level, int q) { return level ? Mpeg4_H263Nonzero(level, q) : 0; }
inline int16_t Mpeg4_Saturate(int v) {  // to -2048..2047
  return static_cast<int16_t>(v < -2048 ? -2048 : v > 2047 ? 2047 : v);
}
// Intra blocks with H.263 inverse quantisation are dequantised as they are
// read, except for their first row and column (raster index i < 8 or a
// multiple of 8), which stay quantised for AC prediction: the value to
// store of a level at raster index i.
inline int16_t Mpeg4_IntraH263Coefficient(int i, int level, int q) {
  const int16_t value = Mpeg4_Saturate(Mpeg4_H263Value(level, q));
  return (i < 8 || (i & 7) == 0) ? static_cast<int16_t>(level) : value;
}
// After AC prediction: the first row and column dequantised and saturated
// (entry 0 not: intra callers put their DC there).
inline void Mpeg4_DequantH263Edges(int16_t* block, int q) {
  for (int i = 1; i < 8; ++i) {
    block[i] = Mpeg4_Saturate(Mpeg4_H263Value(block[i], q));
    block[8 * i] = Mpeg4_Saturate(Mpeg4_H263Value(block[8 * i], q));
  }
}
// The length an intra block goes to the transform with: 1 when only its DC
// is set (the engine then fills the block flat, without a transform), else
// at least 14 (AC prediction may have set its first row and column).
// length: the scan position after its last coded coefficient; only AC
// prediction (first row and column) and mismatch control (entry 63) may
// have set others.
inline int Mpeg4_IntraLength(const int16_t* block, int length) {
  if (length <= 1) {
    int edges = block[63];
    for (int i = 1; i < 8; ++i) edges |= block[i] | block[8 * i];
    if (edges == 0) return 1;
  }
  return length > 14 ? length : 14;
}
void Mpeg4_ClearIntraPred(Mpeg4Codec* c, int p);  // predictors of inter neighbours reset
// Pieces of the macroblock layer the other decoders of the family (H.263,
// MS-MPEG4 v3) build their picture loops on.
// The stamps, vector store and predictors of a new I- or P-picture (VopType).
void Mpeg4_BeginPicture(Mpeg4Codec* c);
// An invalid variable-length code sets Corrupt.
uint32_t Mpeg4_ReadVlc(Mpeg4Codec* c, const uint16_t* table);
// Quant after a 2-bit DQUANT, kept within 1..31.
int Mpeg4_ReadDquant(Mpeg4Codec* c);
// The header of an intra macroblock up to its blocks: MCBPC (stuffing
// skipped), the AC prediction flag into *acPred when given, CBPY and
// DQUANT; sets Cbp and Quant. False when the picture ends here (an invalid
// code sets Corrupt).
bool Mpeg4_ReadIntraHeader(Mpeg4Codec* c, int32_t* acPred);
// The prediction of vector `block` (0..3; 0 for one vector) of macroblock p
// from its neighbours since PacketStart.
PackedMv Mpeg4_PredictMv(Mpeg4Codec* c, int block, int p);
// Stores vector v for block `block` of macroblock p (-1: all four).
void Mpeg4_StoreMv(Mpeg4Codec* c, int p, int block, PackedMv v);
// The stored vector of block `block` (0..3) of macroblock p.
PackedMv Mpeg4_StoredMv(Mpeg4Codec* c, int p, int block);
// A not-coded macroblock of a P-picture: zero vectors, copied from the reference.
void Mpeg4_SkipMb(Mpeg4Codec* c, int p);
// The prediction and residual of an inter macroblock of a P-picture from
// its stored vectors (type 2: four), after MbStart, with Cbp and Quant set;
// the blocks are read with DecodeInterBlock.
void Mpeg4_InterMb(Mpeg4Codec* c, int p, int type);

inline PackedMv Mpeg4_Mv(int x, int y) {
  return static_cast<PackedMv>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}
inline int Mpeg4_MvX(PackedMv v) { return static_cast<int16_t>(static_cast<uint32_t>(v) & 0xffff); }
inline int Mpeg4_MvY(PackedMv v) { return static_cast<int16_t>(static_cast<uint32_t>(v) >> 16); }

extern const MetaEntry g_Mpeg4Classes[];
