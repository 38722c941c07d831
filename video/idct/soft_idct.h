// The software IDCT engine: class SIDC (type SoftIdct, parent IDCT) is the
// back end every codec over IDCT (class CCID) reconstructs its pictures
// through. It owns up to five frame buffers with a 32-pixel border on every
// side of every plane (video/idct/geometry.h), turns coefficient blocks and
// motion vectors into pixels macroblock by macroblock through the kernel
// table (video/idct/kernels.h), and hands finished frames to the consumer
// on its Output pin. It reconstructs at full, half or quarter size (Shift),
// can keep its buffers transposed for a turned display, and scales or
// transposes the contents of existing buffers when either changes.
//
// Class SIDA (type SoftIdctAsp, parent SIDC, priority 1030) adds the two
// motion tools of the advanced simple profile: quarter-sample motion
// compensation (Mode bit IDCT_MODE_QPEL) and global motion compensation
// (IDCT_MODE_GMC).
//
// Calling order per frame (Idct members): FrameStart; per macroblock MbStart,
// then MbCopy, or six IntraBlock, or MbMotion / MbMotion4 (or MbGmc) and six
// InterBlock (or InterBlockMc), one per block in the order Y0, Y1, Y2, Y3,
// U, V (4:2:2: Y0, Y1, U, V; 4:4:4: Y, U, V); FrameEnd; Send or DropFrame.
// A macroblock outside the buffers, and blocks beyond the last of a
// macroblock, write nothing.
//
// Everything runs on the thread of the codec that drives the engine; the
// engine keeps no lock. The SlowVid listener only writes one word.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/idct/idct.h"
#include "framework/runtime/memory.h"
#include "video/idct/kernels.h"

inline constexpr FourCC SOFT_IDCT_CLASS = FOURCC("SIDC");
inline constexpr FourCC SOFT_IDCT_ASP_CLASS = FOURCC("SIDA");

// Mode bits of the IDCT interface.
inline constexpr int32_t IDCT_MODE_QPEL = 0x1;  // quarter-sample motion compensation (SIDA)
inline constexpr int32_t IDCT_MODE_BIT2 = 0x2;  // carried into the produced pixel flags
inline constexpr int32_t IDCT_MODE_GMC = 0x4;   // global motion compensation (SIDA)
inline constexpr int32_t IDCT_MODE_OBMC = 0x8;  // overlapped block motion compensation (MbObmc)
inline constexpr int32_t IDCT_MODE_INTERLACED = 0x10;  // field transforms and prediction (FieldDct, MbFieldMotion...)

// Pixel flags the engine adds to the format it produces: planes and pitch
// 16-byte aligned, at least 16 readable pixels beyond the right and bottom
// edges, and the mark of Mode bit 0x2.
inline constexpr uint32_t PF_IDCT_ALIGNED = 0x400;
inline constexpr uint32_t PF_IDCT_BORDER = 0x800;
inline constexpr uint32_t PF_IDCT_MODE2 = 0x10000000;

inline constexpr int SOFT_IDCT_BUFFERS = 5;  // buffer limit after a Format set
inline constexpr int SOFT_IDCT_BORDER = 32;  // luma border on every side

// Frame flags of a buffer (4 bits), given to the consumer in Packet.Key
// bits 4..7.
struct SoftIdctBuffer {
  uint8_t* Base;  // 32-byte aligned inside Mem; NULL for a buffer without memory
  MemBlock Mem;
  int32_t FrameNo;  // -1 none
  int32_t BordersFilled;
  int64_t Allocated;  // bytes of Mem
  int32_t FrameFlags;
};

struct SoftIdct;
// Routine slots have the types of the members they are installed in.
using SoftIdctIntraFn = void (*)(Idct* idct, int16_t* coeffs, int length, int scan);
using SoftIdctInterFn = void (*)(Idct* idct, int16_t* coeffs, int length);
// Writes one 8x8 global-motion prediction at dst (rows dstPitch apart) and
// moves on to the next block.
using SoftIdctWarpFn = void (*)(SoftIdct* e, uint8_t* dst, int dstPitch);
using SoftIdctMotionFn = void (*)(Idct* idct, const PackedMv* forward, const PackedMv* backward);

// A reference: its plane-set base, the block position and the range of
// allowed source addresses of a block (an 8x8 read starting below High
// stays inside the buffer; at half and quarter size 4x4 and 2x2).
struct SoftIdctRef {
  uint8_t* Base;
  uint8_t* Pos;
  uintptr_t Low, High;
};

struct SoftIdct {
  Idct Base;
  // The kernels, portable then per CPU capability; tests substitute slots.
  IdctKernels K;
  McKernel ActiveKernels[4];     // K.Put of the current Rounding (Shift 0)
  const McKernel* ScaledKernels;  // K.Scaled[Rounding] (Shift 1 and 2)

  // Routine slots by family.
  SoftIdctIntraFn IntraNormal, IntraSwap;
  SoftIdctInterFn InterFwd, InterBidir, InterSwapFwd, InterSwapBidir;
  SoftIdctInterFn DefaultInter;  // of the frame; what MbMotion puts back

  // Block cursor.
  int32_t Stride;
  int32_t IncIndex;  // next entry of Inc
  int32_t Skip;      // no macroblock to write into: block calls do nothing
  uint8_t* DstBase;  // plane-set base of the destination buffer; NULL: nothing to write into
  uint8_t* Dst;
  SoftIdctRef Fwd, Bwd, Cur;
  const PackedMv* FwdList;
  const PackedMv* BwdList;
  const PackedMv* ObmcList;  // the 22 vectors of the macroblock MbObmc predicts

  // Output.
  Pin Output;
  PacketProcessFn OutProcess;
  PacketFormat Out;  // the produced format; Video is the buffer format
  int32_t FormatChanged;
  Packet OutPacket;

  int32_t SlowVid;
  int32_t Mode, SupportedModes;
  int32_t IdctSwap;  // ADVP IDCTSwap

  // Geometry (video/idct/geometry.h).
  int32_t S, H;
  int64_t BufferBytes, LumaBytes;
  int32_t Xs, Ys;
  int32_t Rounding, Shift, UnscaledWidth, UnscaledHeight, BufWidth, BufHeight;
  int32_t Aspect;  // 0: the codec's
  int32_t MbCols, MbRows;  // macroblocks (MCUs) the buffers hold, from the geometry in force

  int32_t LastSent, Shown, Limit, Count, ExtraBuffer;
  SoftIdctBuffer Buf[SOFT_IDCT_BUFFERS];
  int32_t DstIndex;

  int32_t Inc[6];  // BlockIncrementList: step << 1, | 1 before a chroma block; 0 ends
  uint8_t* Work;   // 16-byte aligned, 512 bytes, inside WorkArea
  uint8_t WorkArea[512 + 16];
  int32_t BorderRows, FieldStride;
  int32_t PictureStructure;  // 1 top field, 2 bottom field, 3 frame
  int32_t SecondField;
  // The block-pointer list of a macroblock predicted by an interlaced
  // member: offsets of the six blocks' predictions in the work area.
  int32_t Listed[6];
  int32_t ListedIndex;

  // Slots the subclass SIDA fills.
  SoftIdctMotionFn QpelMotion, QpelMotion4;
  SoftIdctWarpFn Warp;
};
static_assert(std::is_standard_layout_v<SoftIdct> && std::is_trivially_copyable_v<SoftIdct>);

// Global-motion parameters of one S-picture (computed by the MPEG-4
// decoder), handed to SetupGmc. Positions and the matrix in 16.16.
struct GmcParams {
  int32_t Points;    // 1 translation, 2 or 3 affine
  int32_t Accuracy;  // sprite_warping_accuracy + 1, 1..4
  int32_t LumaX, LumaY;      // luma position of the top-left sample of macroblock (0, 0)
  int32_t ChromaX, ChromaY;  // the same for the chroma planes
  // Moving one sample right adds M00 to U and M10 to V; one row down adds
  // M01 to U and M11 to V.
  int32_t M00, M01, M10, M11;
};

struct GmcPlane {
  int32_t U, V;        // source position of the current block's top-left sample
  int32_t UMax, VMax;  // largest position allowed: the coded size of the plane
  int32_t U0, V0;      // position for macroblock (0, 0)
  int32_t DuDx, DvDx, DuDy, DvDy;
  int32_t FracMask;  // applied to the 4-bit sample fraction (affine)
  int32_t Rounder;   // of the bilinear sum
};

struct GmcBlockStep {
  uint8_t* Base;  // plane origin (top-left picture sample) of the forward reference
  int32_t StepU, StepV;  // from this block's start to the next one's
};

struct SoftIdctAsp {
  SoftIdct Base;
  GmcPlane* CurPlane;
  GmcBlockStep* CurStep;
  GmcPlane LumaPlane, ChromaPlane;
  GmcBlockStep Steps[6];
  int32_t Affine;
  // [32 x Rounding + (0: 8x8, 16: 16x16) + dx + 4 dy], positions in quarter samples.
  McKernel QpelKernels[64];
};
static_assert(std::is_standard_layout_v<SoftIdctAsp> && std::is_trivially_copyable_v<SoftIdctAsp>);

// Class blocks.
extern const MetaEntry g_SoftIdctClass[];
extern const MetaEntry g_SoftIdctAspClass[];

// --- engine internals shared by the routine files ------------------------------------------------

// Installs the members of the current scale, orientation and chroma class
// and recomputes the geometry (after a format, Shift, Mode or direction
// change); answers the consumer's answer to the new format.
ErrorCode SoftIdct_SetFormat(SoftIdct* e);
// ActiveKernels / ScaledKernels for the current Rounding.
void SoftIdct_SelectKernels(SoftIdct* e);
// Members and routine slots of the block reconstruction (blocks.cpp).
void SoftIdct_InstallRoutines(SoftIdct* e);
// MbStart, MbCopy, IntraBlock and MbMotion members of the current case.
void SoftIdct_InstallMembers(SoftIdct* e);
// The InterBlock routine of a frame with or without a backward reference.
SoftIdctInterFn SoftIdct_FrameInter(const SoftIdct* e, bool bidirectional);
// Advances the block cursor by the next list entry; answers false (and
// marks the macroblock done) after the last block.
bool SoftIdct_Advance(SoftIdct* e, bool fwd, bool bwd);
// The source of a block displaced by (dx, dy) samples (rows at pitch) from
// pos, or NULL when it does not start inside [Low, High - extra).
const uint8_t* SoftIdct_Source(const SoftIdctRef& ref, const uint8_t* pos, int64_t offset, uintptr_t extra);
// Luma predicted in place by the quarter-sample motion routines: the
// residual is added onto the picture, then chroma goes back to the frame's
// routine.
void SoftIdct_InterBlockInPlace(Idct* idct, int16_t* coeffs, int length);
// Global-motion block: prediction by e->Warp, then the residual (without
// global-motion parameters, the InterBlock member).
void SoftIdct_InterBlockGmc(Idct* idct, int16_t* coeffs, int length);
// The quarter-sample motion members of SIDA (qpel.cpp).
void SoftIdct_QpelBlock8(Idct* idct, const PackedMv* forward, const PackedMv* backward);
void SoftIdct_QpelBlock16(Idct* idct, const PackedMv* forward, const PackedMv* backward);
// The global-motion members of SIDA (gmc.cpp).
void SoftIdct_SetupGmc(Idct* idct, const void* params);
// The interlaced members (interlaced.cpp), and the InterBlock routine that
// takes each block's prediction from the block-pointer list.
void SoftIdct_InstallInterlaced(SoftIdct* e);
void SoftIdct_InterBlockListed(Idct* idct, int16_t* coeffs, int length);
// The interface member MbMotion of normal buffers (vector recorder).
void SoftIdct_MbMotion(Idct* idct, const PackedMv* forward, const PackedMv* backward);

// The half-sample filter primitives of the quarter-sample kernels (also
// for tests).
void Qpel_LowpassH8(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst, int rows);
void Qpel_LowpassH16(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst, int rows);
void Qpel_LowpassV8(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst);
void Qpel_LowpassV16(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst);
