// Records and routines shared by the files of the H.264 decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "h264/avc.h"
#include "h264/avc_bits.h"
#include "h264/kernels.h"
#include "h264/mb_buffer.h"
#include "video/bitreader.h"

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
inline constexpr int AVC_PIXEL_FULL_RANGE = 0x40000;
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
void Avc_BufferInput(AvcInstance* inst, const uint8_t* data, int length);
void Avc_ResetInput(AvcInstance* inst);
void Avc_TakeUserRecord(AvcInstance* inst, const void* record);
int Avc_NextNal(AvcSliceContext* sc);
bool Avc_HasEscape(const uint8_t* data, int length);
int Avc_NalUnescape(uint8_t* dst, const uint8_t* src, int length);
bool Avc_GrowNalBuffer(AvcSliceContext* sc, int length);
int Avc_RbspEnd(const uint8_t* unit, int length);
void Avc_DecodeSlices(AvcSliceContext* sc);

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
