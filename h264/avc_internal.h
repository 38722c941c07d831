// Records and routines shared by the files of the H.264 decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/bits/bitreader.h"
#include "h264/avc.h"
#include "h264/syntax/avc_bits.h"
#include "h264/kernels/kernels.h"
#include "h264/recon/mb_buffer.h"

// ---------------------------------------------------------------------------
// Limits and special values.
// ---------------------------------------------------------------------------
inline constexpr int AVC_MAX_WIDTH_MBS = 63;     // macroblock positions are (row << 6) | column
inline constexpr int AVC_MAX_FRAME_MBS = 139264;  // the largest frame of any level
inline constexpr int AVC_MAX_HEIGHT_MBS = 1055;   // sqrt(8 x the largest frame)
inline constexpr int AVC_MAX_REFS = 32;           // entries of a reference list
inline constexpr int AVC_POC_UNSET = 0x40000000;
inline constexpr int AVC_POC_LOWER = 0x1000000;   // subtracted from queued POCs at an IDR or reset
inline constexpr uint8_t AVC_CODE_NO_MOTION = 62;  // reference code: list not used or intra
inline constexpr uint8_t AVC_CODE_UNAVAILABLE = 63;
inline constexpr uint8_t AVC_NOT_IN_LIST = 32;    // RefIndexOfSlot: the code is not in the list

// Reference codes: the low four bits are the slot of the picture (its
// identity: codes of one picture compare equal as code & 15); bits 4 and 5
// number the repeats of one picture within a list (first, second, third,
// fourth and later), so that each of the first four copies has explicit
// weights of its own. Codes 62 and 63 are the special values above.
inline constexpr uint8_t kAvcRepeatBits[4] = {0, 32, 16, 48};
inline constexpr int AVC_SLICE_P = 0, AVC_SLICE_B = 1, AVC_SLICE_I = 2, AVC_SLICE_SP = 3, AVC_SLICE_SI = 4;

// Pixel flags of the output format.
inline constexpr int AVC_PIXEL_BASE = 0x400800;  // planar 4:2:0, row-interleaved chroma
inline constexpr int AVC_PIXEL_LEFT_KEPT = 0x400;
inline constexpr int AVC_PIXEL_FULL_RANGE = PF_FULL_RANGE;
inline constexpr int AVC_PIXEL_BT709 = 0x80000;

// ---------------------------------------------------------------------------
// Parameter sets.
// ---------------------------------------------------------------------------

// Scaling lists in raster order (Present 2 marks a copy that matches no real
// matrix, so that the first comparison always differs).
struct AvcScalingMatrix {
  int Present;
  uint8_t ListPresent[8];
  uint8_t List4x4[6][16];  // intra Y, Cb, Cr, inter Y, Cb, Cr
  uint8_t List8x8[2][64];  // intra Y, inter Y
};

struct AvcSps {
  AvcSps* Next;
  int Id;
  uint8_t Valid;  // cleared when refused: slices that refer to it fail
  uint8_t DeltaPicOrderAlwaysZero;
  uint8_t GapsAllowed;
  uint8_t MayReorder;  // B pictures possible: reference pictures keep motion data
  uint8_t FrameMbsOnly;
  uint8_t Direct8x8Inference;
  uint8_t TransformBypass;
  uint8_t HrdPresent;
  uint8_t PicStructPresent;
  uint8_t MaxMvLengthH, MaxMvLengthV;
  int ProfileIdc;
  int LevelIdc;
  int ChromaFormatIdc;
  int BitDepthLuma, BitDepthChroma;
  int Log2MaxFrameNum;  // 4..16
  int PocType;          // 0..2
  int Log2MaxPocLsb;    // 4..16
  int OffsetForNonRefPic;
  int OffsetForTopToBottomField;
  int RefFramesInPocCycle;  // 0..255
  int PocCycleSums[256];    // entry i: sum of the first i offset_for_ref_frame values
  int NumRefFrames;         // 0..16
  int WidthMbs, HeightMbs;
  int FramePitch;    // (WidthMbs + 4) x 16: luma row pitch with 32 border pixels each side
  int LumaAreaSize;  // FramePitch x (HeightMbs + 4) x 16; the chroma area follows, half that size
  int CropLeft, CropTop;  // pixels
  int DisplayWidth, DisplayHeight;
  int PixelFlags;
  int Aspect;            // 16.16 sample aspect ratio, 0 when not given
  int NumReorderFrames;  // 0..15
  uint32_t TimeUnits, TimeScale;  // only with a fixed frame rate, else 0
  int InitialCpbRemovalDelayLength, CpbRemovalDelayLength, DpbOutputDelayLength;
  AvcScalingMatrix ScalingMatrix;
};

// Dequantisation tables shared by a PPS and the slice contexts using them.
struct AvcDequantTables {
  int Count;
  void* Buffers[8];  // owned, NULL when the list uses a shared or flat table
  size_t Sizes[8];
};

struct AvcPps {
  AvcPps* Next;
  int Id;
  int SpsId;
  uint8_t Valid;
  uint8_t Cabac;
  uint8_t BottomFieldPicOrderPresent;
  uint8_t WeightedPred;
  uint8_t WeightedBipredIdc;
  uint8_t DeblockingControlPresent;
  uint8_t ConstrainedIntraPred;
  uint8_t RedundantPicCntPresent;
  uint8_t Transform8x8;
  int NumRefIdxL0Default, NumRefIdxL1Default;  // 1..32
  int InitQp, InitQs;                          // 0..51
  int ChromaQpOffset, SecondChromaQpOffset;    // -12..12
  AvcScalingMatrix ScalingMatrix;
  // Dequantisation cache: the matrices the tables were built from.
  AvcScalingMatrix BuiltSps, BuiltPps;
  const int32_t* Dequant[8];  // intra Y, Cb, Cr, inter Y, Cb, Cr (4x4), intra, inter 8x8
  AvcDequantTables* DequantTables;
};

// ---------------------------------------------------------------------------
// Pictures.
// ---------------------------------------------------------------------------
struct AvcPicture {
  int8_t Slot;       // reference slot 0..15, -1 none
  int8_t RefCount;   // holders: output queue, reference arrays, slice context, HeldPicture
  uint8_t StructureCode;  // SEI pic_struct when the picture started, 255 none
  uint8_t IsKey;          // a random-access point
  uint8_t HasUserRecord;
  uint8_t Queued;
  uint8_t FirstRefSlots[4];  // first list-0 and list-1 slots, for use as co-located picture
  int FieldsPresent;         // 1 top, 2 bottom: 3 for every frame
  int Poc, TopPoc, BottomPoc;
  int OutputPoc;  // key of output order
  int FrameNum;
  int Generation;  // the pool generation whose geometry the buffers have
  AvcPicture* FreeLink;
  void* FrameBlock;
  size_t FrameBlockSize;
  uint8_t* FrameBase;  // start of the luma area, borders included
  uint8_t* MbMap;      // HeightMbs x 64 bytes, reference pictures of reordering streams
  uint32_t* MotionL0;  // WidthMbs x HeightMbs x 16 motion words; P pictures share one buffer
  uint32_t* MotionL1;
  size_t MbMapSize;
  size_t MotionSize;
  uint8_t* Planes[4];  // Y, U, V and the frame block
  uint8_t UserRecord[AVC_USER_MAX];
};

// ---------------------------------------------------------------------------
// Reconstruction state (inside the slice context).
// ---------------------------------------------------------------------------

// Explicit weights of one reference code: log2 denominators are in AvcRecon.
struct AvcWeight {
  int16_t LumaWeight, LumaOffset;
  int16_t CbWeight, CbOffset;
  int16_t CrWeight, CrOffset;
};

struct AvcRecon {
  MbBuffer* Current;  // the macroblock being reconstructed: one of Buffers
  MbBuffer* Other;    // the macroblock before it
  uint8_t WeightMode;   // 0 default, 1 explicit, 2 implicit
  uint8_t DeblockMode;  // 0 off, 1 on, 2 on without crossing slice edges
  uint8_t Cabac;
  uint8_t ChromaWeightsUsed;
  uint8_t CoeffLayout;  // AVC_LAYOUT_*: how 4x4 coefficient blocks are stored, set by Avc_SelectDsp
  uint8_t Layout8x8;    // always 0: 8x8 blocks are row-major
  AvcWriteBack Dest;    // picture positions of the current macroblock
  int WidthMbs, HeightMbs;
  int Stride;        // luma and chroma row pitch
  int ChromaOffset;  // chroma area from a frame buffer's base
  int MaxRefX, MaxRefY;  // largest reference position in quarter samples
  int LumaLog2Denom, ChromaLog2Denom;
  uint8_t* Frame;  // the picture being decoded (its luma area with borders)
  // Reference planes by the low five bits of a reference code: entries slot
  // and 16 + slot hold the picture's frame base; slots without a picture
  // read from the current picture's own buffer.
  uint8_t* RefPlanes[2][32];
  AvcKernels Kernels;
  MbBuffer Buffers[2];
  AvcWeight Weights[128];       // list 0 by reference code, then list 1 at 64 + code
  int8_t ImplicitWeight[1024];  // (l0 slot & 31) << 5 | (l1 slot & 31): w0 - 32
};

// ---------------------------------------------------------------------------
// Macroblock layer: descriptors, caches and per-column stores.
// ---------------------------------------------------------------------------

// Macroblock descriptor (16-bit; the low byte is kept per macroblock as its
// type code): bits 0..1 shape (3 16x16, 2 16x8, 1 8x16, 0 8x8 or I_NxN),
// intra, skipped, 8x8 transform, direct, P_8x8ref0, I_PCM, and bits 12..15
// the list use of partitions 0 and 1 (for I_16x16: bits 5..10 its
// coded_block_pattern, bits 14..15 its prediction mode in kernel order).
inline constexpr int AVC_MB_SHAPE = 3;
inline constexpr int AVC_MB_INTRA = 4;
inline constexpr int AVC_MB_SKIP = 8;
inline constexpr int AVC_MB_T8X8 = 0x20;
inline constexpr int AVC_MB_DIRECT = 0x40;
inline constexpr int AVC_MB_REF0 = 0x100;
inline constexpr int AVC_MB_PCM = 0x800;
inline constexpr int AVC_MB_P_SKIP = 11;  // 16x16 and skipped
inline constexpr int AVC_MB_B_SKIP = 0x48;
inline constexpr int AVC_MB_B_DIRECT = 0x40;
inline constexpr uint8_t AVC_MB_NONE = 13;       // neighbour type: no macroblock there (bit 3: counts as skipped)
inline constexpr uint8_t AVC_MB_UNDECODED = 0xFF;  // per-picture record of a macroblock not decoded

// coded_block_pattern in the decoder's form: luma 8x8 flags in bits 0..3,
// chroma DC in bit 4, chroma AC in bit 5 (the standard's chroma value 1 is
// 16, 2 is 48); bit 9 marks I_16x16, whose mb_qp_delta is always read.
inline constexpr int AVC_CBP_CHROMA_DC = 16;
inline constexpr int AVC_CBP_CHROMA_AC = 32;
inline constexpr int AVC_CBP_I16 = 0x200;

// Cache index (8 wide) of each luma 4x4 block in decoding order; the left
// neighbour of index i is i - 1, the upper one i - 8. Chroma blocks of the
// non-zero cache: Cb 9, 10, 17, 18 and Cr 33, 34, 41, 42.
inline constexpr uint8_t kAvcCacheIndex[16] = {12, 13, 20, 21, 14, 15, 22, 23, 28, 29, 36, 37, 30, 31, 38, 39};
inline constexpr uint8_t kAvcChromaCacheIndex[8] = {9, 10, 17, 18, 33, 34, 41, 42};
// Raster position (row x 4 + column) of each luma 4x4 block in decoding order.
inline constexpr uint8_t kAvcBlockRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// Motion words: bits 0..5 the reference code, bits 6..19 the horizontal and
// bits 20..31 the vertical component, signed, in quarter samples.
inline constexpr uint32_t Avc_MvWord(int code, int mvx, int mvy) {
  return static_cast<uint32_t>(code) | (static_cast<uint32_t>(mvx) & 0x3FFF) << 6 | static_cast<uint32_t>(mvy) << 20;
}
inline constexpr int Avc_MvX(uint32_t w) { return static_cast<int32_t>(w << 12) >> 18; }
inline constexpr int Avc_MvY(uint32_t w) { return static_cast<int32_t>(w) >> 20; }
inline constexpr int Avc_MvCode(uint32_t w) { return static_cast<int>(w & 63); }
inline constexpr uint32_t AVC_MV_NO_MOTION = AVC_CODE_NO_MOTION;
inline constexpr uint32_t AVC_MV_UNAVAILABLE = AVC_CODE_UNAVAILABLE;

// The caches of the macroblock being decoded and its neighbours.
struct AvcMbCache {
  // TotalCoeff of each 4x4 block (0..16), 128 for a neighbour that is not
  // available; bit 6 marks the blocks of an 8x8-transform block with
  // coefficients. Luma at kAvcCacheIndex, chroma at kAvcChromaCacheIndex.
  uint8_t Nz[48];
  uint8_t Modes[40];  // intra 4x4/8x8 prediction modes; 2 where a neighbour has none
  uint8_t Avail[16];  // intra availability per luma 4x4 block in decoding order
  uint8_t TypeA, TypeB, TypeC, TypeD;  // left, upper, upper-right, upper-left types
  uint32_t Mv[2][40];   // motion words per list (rows 0..4 of the 8-wide index)
  uint32_t Mvd[2][40];  // motion-vector differences (CABAC)
};

// Per-macroblock record of the current picture kept for the deblocking
// filter, which filters each macroblock row as soon as it is decoded (and
// whatever waited for a later slice once the picture is complete).
struct AvcMbInfo {
  uint8_t Type;  // descriptor low byte, AVC_MB_UNDECODED when not decoded
  uint8_t Qp;    // 0 for I_PCM
  uint8_t DeblockMode;  // of the macroblock's slice: 0 off, 1 on, 2 within the slice
  int8_t FilterOffsetA, FilterOffsetB;
  int8_t ChromaQpOffset[2];
  uint8_t HasList1;  // Mv[1] holds list-1 motion (B slices); else no block uses list 1
  // A P macroblock of one partition (P_Skip, P_L0_16x16): its 16 list-0
  // motion words are one.
  uint8_t Uniform;
  // The luma 4x4 blocks with coefficients: bit 4 y + x of Nz and bit
  // 4 x + y of NzColumns for block (x, y).
  uint16_t Nz, NzColumns;
  // Inner edges whose motion differs enough for bS 1: bit 4 x + y for the
  // vertical edge left of block (x, y) (x 1..3), bit 16 + 4 y + x for the
  // horizontal edge above it (y 1..3). Zero for intra macroblocks.
  uint32_t InnerMotion;
  int Slice;           // slice number within the picture
  uint32_t Mv[2][16];  // motion words of inter macroblocks, raster order
};

// Per-column stores of the macroblock layer (index: column + 1, so that the
// columns left of the first and right of the last exist).
struct AvcColumnStore {
  uint8_t Type[66];
  uint8_t Nz[66][8];     // bottom-row counts: 4 luma, 2 Cb, 2 Cr
  uint8_t Modes[66][4];  // bottom-row intra modes
  uint8_t Cbp[66];       // coded-block words (CABAC)
  uint8_t ChromaMode[66];
  uint32_t Mv[2][66][4];  // bottom-row motion words per list
  uint32_t Mvd[2][66][4];
  alignas(16) uint8_t Line[66][32];  // bottom luma (16), Cb (8), Cr (8) rows, before deblocking
};

// Inter prediction of one square block: block = the first luma 4x4 block
// (decoding order) of the square, code the reference code, (mvx, mvy) in
// quarter samples, size 0 4x4, 1 8x8, 2 16x16.
using AvcPredictFn = void (*)(AvcSliceContext* sc, int block, int code, int mvx, int mvy, int size);

// ---------------------------------------------------------------------------
// Slice context: the bit reader first, then the arithmetic decoder's range,
// then everything one slice needs.
// ---------------------------------------------------------------------------

// Syntax values of the slice header that the decoder does not otherwise
// keep, for diagnostics.
struct AvcSliceSyntax {
  int FirstMbInSlice;
  int SliceType;  // as coded, 0..9
  int PpsId;
  int FrameNum;
  int IdrPicId;
  int PocLsb;
  int DeltaPocBottom;
  int DeltaPoc[2];
  int SliceQpDelta;
  int DisableDeblockingFilterIdc;
  int HeaderEndBit;  // bit position after the header, counted from the NAL header byte
};

struct alignas(64) AvcSliceContext {
  BitReader Bits;
  uint32_t Range;

  // Slice header values.
  uint8_t SliceType;      // AVC_SLICE_*
  uint8_t PrevSliceType;  // type of the slice before within the picture, 255 none
  // The first slice header has marked and queued its picture: a failure
  // after that point leaves the picture open for the access unit's other
  // slices.
  uint8_t PictureOpen;
  uint8_t IsReference;    // nal_ref_idc != 0
  uint8_t IsIdr;
  uint8_t DirectSpatial;
  uint8_t WeightMode;
  uint8_t DeblockMode;
  uint8_t RedundantPicCnt;  // 255 when above 255
  uint8_t Cabac, ConstrainedIntraPred, Transform8x8, WeightedPred, WeightedBipredIdc;
  uint8_t DeblockingControlPresent, RedundantPicCntPresent;
  uint8_t TransformBypass, Direct8x8Inference, FrameMbsOnly, DeltaPicOrderAlwaysZero, HighProfile444;
  uint8_t ColocatedIsLongTerm;
  uint8_t ColocatedFirstRefs[2];
  int FirstMb;  // (mb_y << 6) | mb_x
  int MbLimit;  // HeightMbs << 6
  AvcPicture* CurrentPicture;
  int CurrentPoc;
  int NumRefIdxActive[2];
  uint8_t RefList[2][AVC_MAX_REFS];     // reference codes
  uint8_t RefIndexOfSlot[2][64];        // code -> first reference index, AVC_NOT_IN_LIST when absent
  AvcPicture* RefPicture[2][AVC_MAX_REFS];  // the picture of each entry, NULL when missing
  AvcPicture* SlotPicture[16];
  uint8_t IsLongTermSlot[16];
  AvcPicture* LongTermList[16];  // copies of the instance's arrays, each holding a reference
  AvcPicture* ShortTermList[16];
  int LongTermListCount, ShortTermListCount;
  uint32_t FirstRefWord;  // the first list-0 code in each byte
  const uint8_t* ColocatedMap;
  const uint32_t* ColocatedMotion[2];
  int16_t TemporalScale[32];  // DistScaleFactor by the low five bits of a list-0 code
  int Qp;                     // 0..51
  int InitQp;
  const uint8_t* ChromaQpTable;        // indexed by QP 0..51, offset applied
  const uint8_t* SecondChromaQpTable;
  int CabacInitIdc;  // 0..2, 3 for I and SI, -1 for CAVLC
  int FilterOffsetA, FilterOffsetB;  // -12..12
  uint8_t CabacContexts[460];
  AvcDequantTables* DequantTables;
  const int32_t* Dequant[8];
  const AvcSps* Sps;  // of the current picture
  const AvcPps* Pps;  // of the current slice
  const AvcPps* DequantPps;  // the PPS the dequantisation tables came from
  AvcSliceSyntax Syntax;
  AvcRecon Recon;

  // Macroblock layer.
  int MbPos;       // (mb_y << 6) | mb_x of the current macroblock
  int MbX, MbY;    // its position in quarter samples of the padded planes
  int SliceNum;    // slices started in the current picture
  int SkipRun;     // CAVLC mb_skip_run still pending, -1 none
  int LastPos;     // scan position of the last coefficient of the last block
  uint8_t PictureDeblock;  // the picture is filtered: macroblock records are kept
  int DeblockNext;         // the next macroblock to filter, index y x WidthMbs + x
  uint8_t PrevQpDeltaNonZero;
  uint8_t ChromaPredMode;  // intra_chroma_pred_mode + 1 of the current macroblock
  uint8_t SubTypes[4];     // sub-macroblock bytes of the current macroblock
  uint8_t RefNonZero[2];   // CABAC: per list, the quarters of the macroblock whose ref_idx is above 0
  // CABAC coded-block word: coded_block_pattern in the decoder's form (bits
  // 0..5, bit 9 I_16x16), the coded_block_flags of the luma, Cb and Cr DC
  // blocks (bits 6..8), and the stored words of the left (bits 11..18) and
  // upper (bits 21..28) macroblocks.
  uint32_t CbpWord;
  AvcMbCache Cache;
  uint32_t SavedUpperLeft[2];  // per list: bottom-right word of the macroblock above
  AvcColumnStore* Columns;
  AvcMbInfo* MbInfo;  // one record per macroblock of the picture
  size_t MbInfoCount;
  AvcPredictFn Predict[4];  // list 0 only, bi list-0 half, list 1 only, bi list-1 half
  alignas(16) int16_t Coeffs[16 + 64];
  alignas(16) MbBuffer Temp;  // second prediction of weighted bi-prediction

  // Slice driver state.
  AvcInstance* Instance;
  int Flags;  // decode flags of the current call
  int NalLengthSize;
  const uint8_t* NalData;  // the part of the access unit not yet split
  int NalLeft;
  uint8_t NalType, NalRefIdc;
  const uint8_t* NalStart;  // the NAL header byte of the current unit (bit position 0)
  int RbspEndBit;           // bit position of the rbsp_stop_one_bit
  uint8_t* NalCopy;
  int NalCopyCapacity;
  AvcSliceContext* FreeLink;
};

// POC arithmetic: hostile streams can drive counts to the ends of the 32-bit
// range, so sums and differences are taken in 64 bits and brought back by
// saturation (order is kept) or by wrapping (as the syntax defines).
inline int32_t Avc_SaturatePoc(int64_t v) {
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// ---------------------------------------------------------------------------
// Bit positions in the current NAL unit, counted from its header byte.
// ---------------------------------------------------------------------------
inline int Avc_BitPos(const AvcSliceContext* sc) {
  return static_cast<int>(sc->Bits.Ptr - sc->NalStart) * 8 - (32 - sc->Bits.Used);
}

// True when the reader stands beyond the stop bit (the unit was too short).
inline bool Avc_PastEnd(const AvcSliceContext* sc) { return Avc_BitPos(sc) > sc->RbspEndBit; }

// Moves the reader to a bit position of the current unit.
void Avc_SeekBits(AvcSliceContext* sc, int bitPos);

// ---------------------------------------------------------------------------
// Memory.
// ---------------------------------------------------------------------------
void* Avc_Alloc(AvcInstance* inst, size_t size);
void* Avc_AllocZero(AvcInstance* inst, size_t size);
void Avc_Free(AvcInstance* inst, void* block, size_t size);

// ---------------------------------------------------------------------------
// Decoder instance and NAL units.
// ---------------------------------------------------------------------------
int Avc_NewSliceContext(AvcInstance* inst, uint32_t cpuCaps, int count);
void Avc_ReleaseSliceContext(AvcSliceContext* sc);
// Drops what the slice context holds of its picture (the picture, the
// reference-list copies, the dequantisation tables): after a first slice
// header that failed, and when the context is released.
void Avc_DropPicture(AvcSliceContext* sc);
// Appends the data (compacting first); false when it was dropped.
bool Avc_BufferInput(AvcInstance* inst, const uint8_t* data, int length);
void Avc_ResetInput(AvcInstance* inst);
int Avc_NextNal(AvcSliceContext* sc);
bool Avc_HasEscape(const uint8_t* data, int length);
// The offset of the first 00 00 01 at or after from in data[0, length),
// -1 when there is none.
int Avc_FindStartCode(const uint8_t* data, int from, int length);
int Avc_NalUnescape(uint8_t* dst, const uint8_t* src, int length);
bool Avc_GrowNalBuffer(AvcSliceContext* sc, int length);
int Avc_RbspEnd(const uint8_t* unit, int length);
// Decodes the slices of the rest of the access unit, starting with the one
// whose header was just parsed unless firstHeaderFailed (the picture is
// open, its first slice is not decodable), then finishes the picture and
// releases the slice context.
void Avc_DecodeSlices(AvcSliceContext* sc, bool firstHeaderFailed = false);

// ---------------------------------------------------------------------------
// Parameter sets and SEI.
// ---------------------------------------------------------------------------
ErrorCode Avc_ParseSps(AvcSliceContext* sc, AvcInstance* inst);
ErrorCode Avc_ParsePps(AvcSliceContext* sc, AvcInstance* inst);
ErrorCode Avc_ParseSei(AvcSliceContext* sc, AvcInstance* inst);
AvcSps* Avc_FindSps(AvcInstance* inst, int id);
AvcPps* Avc_FindPps(AvcInstance* inst, int id);
void Avc_SetDefaultScalingLists(AvcScalingMatrix* m);
AvcDequantTables* Avc_BuildDequant(AvcInstance* inst, AvcPps* pps, const AvcSps* sps);
void Avc_ReleaseDequant(AvcInstance* inst, AvcDequantTables* tables);
void Avc_FreeParameterSets(AvcInstance* inst);
extern const int32_t* const kAvcFlatDequant4x4;  // 52 rows of 16
extern const int32_t* const kAvcFlatDequant8x8;  // 52 rows of 64
extern const uint8_t kAvcZigzag4x4[16];
extern const uint8_t kAvcZigzag8x8[64];
extern const uint8_t kAvcZigzag4x4Transposed[16];  // the zigzag in column-major coefficient layout
extern const uint8_t kAvcIdentityScan[16];

// ---------------------------------------------------------------------------
// Slice header, picture order count and reference lists.
// ---------------------------------------------------------------------------
ErrorCode Avc_SliceHeader(AvcSliceContext* sc, AvcInstance* inst, const void* record);
void Avc_ComputePoc(AvcSliceContext* sc, AvcInstance* inst, const AvcSps* sps, int frameNum, int poc0, int poc1,
                    int pocOut[3]);
int Avc_InitRefLists(AvcSliceContext* sc, int log2MaxFrameNum);
int Avc_ReorderRefList(AvcSliceContext* sc, int list, int log2MaxFrameNum);
int Avc_ParsePredWeights(AvcSliceContext* sc);
int Avc_ImplicitWeights(AvcSliceContext* sc, int8_t* table, const uint8_t* list0, int count0, const uint8_t* list1,
                        int count1, int currentPoc);
void Avc_TemporalScale(AvcSliceContext* sc, const uint8_t* list0, int count, int16_t* out, int currentPoc,
                       int colocatedFirstL1Slot);
void Avc_SetupPictureBuffers(AvcSliceContext* sc, const AvcSps* sps, AvcPicture* pic);
extern const uint8_t kAvcChromaQp[52 + 24];  // QPc of clip(qPi, 0, 51) for qPi -12..63

// ---------------------------------------------------------------------------
// Picture pool, reference marking and output.
// ---------------------------------------------------------------------------
AvcPicture* Avc_NewPicture(AvcInstance* inst);
AvcPicture* Avc_TakePicture(AvcInstance* inst);
bool Avc_RebuildPool(AvcInstance* inst, const AvcSps* sps);
void* Avc_TakeSideBuffer(AvcInstance* inst, const AvcSps* sps);
void Avc_FreePool(AvcInstance* inst);
void Avc_FreeRetired(AvcInstance* inst);
void Avc_ReleasePicture(AvcInstance* inst, AvcPicture* pic);
void Avc_ReleaseEntry(AvcInstance* inst, AvcPicture** array, int* count, int index, bool closeGap);
void Avc_ReleaseArray(AvcInstance* inst, AvcPicture** array, int* count);
void Avc_ReleaseHeld(AvcInstance* inst);
void Avc_ReleaseReferences(AvcInstance* inst);
void Avc_IdrReset(AvcInstance* inst);
void Avc_LowerQueuedPocs(AvcInstance* inst);
int Avc_MarkReferences(AvcSliceContext* sc, AvcInstance* inst, const AvcSps* sps);
void Avc_SetLongTerm(AvcInstance* inst, int index, AvcPicture* pic);
AvcPicture* Avc_FindShortTerm(AvcPicture** array, int* count, int frameNum, AvcInstance* inst);
bool Avc_RecoveryTest(const AvcSliceContext* sc, const AvcInstance* inst);
ErrorCode Avc_OutputPicture(AvcInstance* inst, uint8_t** planesOut, void* userOut, int* structureOut, int flags,
                            const void* record, bool drain);
void Avc_PushUserData(AvcInstance* inst, const void* record);
void Avc_UpdateReorderDepth(AvcInstance* inst, const AvcSps* sps);

// ---------------------------------------------------------------------------
// Reconstruction set-up.
// ---------------------------------------------------------------------------
void Avc_PictureSetup(AvcRecon* recon, const AvcSps* sps, AvcPicture* pic, int chromaOffset);
void Avc_SliceSetup(AvcRecon* recon, AvcPicture* pic, int deblockMode, int weightMode, int cabac);

// ---------------------------------------------------------------------------
// Macroblock layer, residuals, prediction, reconstruction and deblocking.
// ---------------------------------------------------------------------------
bool Avc_PrepareMacroblockStores(AvcSliceContext* sc, AvcInstance* inst, const AvcSps* sps);
void Avc_FreeMacroblockStores(AvcSliceContext* sc, AvcInstance* inst);
void Avc_SliceStart(AvcSliceContext* sc);

// Motion-vector prediction and neighbour motion data.
void Avc_LoadMvNeighbours(AvcSliceContext* sc, int list);
void Avc_StoreMv(AvcSliceContext* sc, int list);
// Both lists of a B macroblock at once.
void Avc_LoadMvNeighboursB(AvcSliceContext* sc);
void Avc_StoreMvB(AvcSliceContext* sc);
uint32_t Avc_PredictMv(const uint32_t* entry, int width, int code);
uint32_t Avc_PredictMvDirectional(const uint32_t* entry, int width, int code, int shape, int part);
uint32_t Avc_PSkipMv(const AvcSliceContext* sc);
void Avc_DirectMotion(AvcSliceContext* sc, int quarterMask);
// The current macroblock's index in raster order (the per-picture records:
// motion words, deblocking records).
inline int Avc_MbIndex(const AvcSliceContext* sc) { return (sc->MbPos & 63) + sc->Recon.WidthMbs * (sc->MbPos >> 6); }
// Asks the cache for the co-located motion words that direct prediction of
// the macroblock two to the right will read (B slices): the co-located
// picture was decoded a while ago. A macroblock's 64 bytes may straddle
// two lines. Always inline: as a call the compiler finds it free of
// effects and drops it.
[[gnu::always_inline]] inline void Avc_PrefetchColocated(const AvcSliceContext* sc) {
  const int last = sc->Recon.WidthMbs * sc->Recon.HeightMbs - 1;
  const int ahead = Avc_MbIndex(sc) + 2;
  const int index = ahead < last ? ahead : last;
  for (const uint32_t* motion : sc->ColocatedMotion) {
    if (!motion) return;
    __builtin_prefetch(motion + 16 * index);
    __builtin_prefetch(motion + 16 * index + 15);
  }
}

// Macroblock steps shared by both entropy modes.
bool Avc_IntraAvailable(const AvcSliceContext* sc, uint8_t type);
bool Avc_IsNxN(uint8_t type);
uint32_t Avc_IntraSetup(AvcSliceContext* sc, bool nxn);
void Avc_PredictDirectQuarter(AvcSliceContext* sc, int quarter);
void Avc_PredictDirect(AvcSliceContext* sc, int quarterMask);
void Avc_MbFinish(AvcSliceContext* sc, int descriptor);
// Neighbour types at the start of a row (or slice), and the upper-right one
// after Avc_NextMb.
void Avc_RowNeighbours(AvcSliceContext* sc);
// (Inline, as Avc_NextMb: they run for every macroblock.)
inline void Avc_UpperRightNeighbour(AvcSliceContext* sc) {
  const int x = sc->MbPos & 63;
  sc->Cache.TypeC =
      sc->MbPos - 63 >= sc->FirstMb && x + 1 < sc->Recon.WidthMbs ? sc->Columns->Type[x + 2] : AVC_MB_NONE;
}
// The non-zero cache entries of the upper and left neighbours: from the
// column store and the previous macroblock, `missing` where the neighbour
// is outside the slice or picture.
void Avc_LoadNzNeighbours(AvcSliceContext* sc, uint8_t missing);

// CAVLC slice data.
bool Avc_MbIntra(AvcSliceContext* sc, int descriptor);
bool Avc_MbP(AvcSliceContext* sc, int descriptor);
bool Avc_MbB(AvcSliceContext* sc, int descriptor);
bool Avc_MbBDirect(AvcSliceContext* sc, bool skipped);
bool Avc_MbTail(AvcSliceContext* sc, int descriptor, int cbp);
void Avc_SliceI(AvcSliceContext* sc);
void Avc_SliceP(AvcSliceContext* sc);
void Avc_SliceB(AvcSliceContext* sc);

// CAVLC residual blocks: answer false for a block that does not parse.
bool Avc_ResidualBlock(AvcSliceContext* sc, int block, const int32_t* scale, const uint8_t* scan, int maxNumCoeff,
                       int16_t* out, int* totalOut);
bool Avc_LumaDc16x16(AvcSliceContext* sc, int16_t* out, int scale);
bool Avc_ChromaDc(AvcSliceContext* sc, int16_t* out, int scale);
bool Avc_Residual8x8(AvcSliceContext* sc, int quarter, const int32_t* scale, bool lossless);
// DC transforms with scaling: the I_16x16 luma DC levels in raster order
// to the DC of each 4x4 block in decoding order ((f x scale + 128) >> 8),
// and the 2x2 chroma DC levels ((f x scale) >> 7).
void Avc_LumaDcTransform(const int16_t* raster, int16_t* out, int scale);
void Avc_ChromaDcTransform(const int16_t* levels, int16_t* out, int scale);

// CABAC slice data.
void Avc_CabacSliceI(AvcSliceContext* sc);
void Avc_CabacSliceP(AvcSliceContext* sc);
void Avc_CabacSliceB(AvcSliceContext* sc);
bool Avc_CabacResidual(AvcSliceContext* sc, int descriptor, uint32_t word);

// Inter prediction.
void Avc_SetPredictRoutines(AvcSliceContext* sc);
void Avc_PredictPartition(AvcSliceContext* sc, int block, int widthBlocks, int heightBlocks);

// Reconstruction.
void Avc_RowStart(AvcSliceContext* sc, int column, int row);
inline void Avc_NextMb(AvcSliceContext* sc) {
  AvcRecon& rc = sc->Recon;
  ++sc->MbPos;
  sc->MbX += 64;
  rc.Dest.Luma += 16;
  rc.Dest.Cb += 8;
  rc.Dest.Cr += 8;
}
void Avc_LoadIntraNeighbours(AvcSliceContext* sc, bool aboveRight);
void Avc_MbDone(AvcSliceContext* sc, int type);
void Avc_RowDone(AvcSliceContext* sc);
void Avc_ExtendBorders(AvcSliceContext* sc);
void Avc_FinishPicture(AvcSliceContext* sc);

// Deblocking.
// The filter runs in macroblock order behind decoding: Avc_DeblockAdvance
// filters every macroblock from DeblockNext on up to the first one not yet
// decoded (called at the end of each row and slice); Avc_DeblockFinish
// filters the rest of a complete picture, passing over macroblocks that no
// slice decoded.
void Avc_DeblockAdvance(AvcSliceContext* sc);
void Avc_DeblockFinish(AvcSliceContext* sc);
void Avc_DeblockMb(AvcSliceContext* sc, int mbX, int mbY);
// The AvcMbInfo::InnerMotion mask of the inter macroblock in the cache.
uint32_t Avc_InnerMotionMask(const AvcMbCache& c, bool bSlice);
void Avc_FilterMb(AvcSliceContext* sc, int mbX, int mbY, const AvcMbInfo* left, const AvcMbInfo* top);
