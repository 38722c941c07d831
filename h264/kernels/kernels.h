// The H.264 pixel kernels: one table of function pointers per slice
// context, filled with the portable kernels and then overridden per CPU
// capability. Every pixel operation of reconstruction goes through it; only
// the lossless accumulation helpers at the end are called directly.
//
// Common conventions:
// - Samples are 8-bit. Destinations lie in an MbBuffer (h264/recon/mb_buffer.h)
//   whose pitch is always AVC_MB_PITCH (32); no kernel takes a destination
//   stride, except the deblocking filters and WriteBack, which work on the
//   picture. The buffer is 16-byte aligned, so 4-wide blocks are 4-byte and
//   8-wide blocks 8-byte aligned at the positions callers use.
// - Coefficients and residuals are signed 16-bit values.
// - Kernels keep no state and are reentrant.
#pragma once

#include <cstdint>

#include "framework/device/cpu.h"  // CPU_WMMX, CPU_ARMV6, CPU_SSE2 ... select replacement kernel sets
#include "h264/recon/mb_buffer.h"

struct AvcRecon;

// ---------------------------------------------------------------------------
// Kernel types.
// ---------------------------------------------------------------------------

// Intra prediction of one block in place. dst: the block's first sample in
// an MbBuffer; the predictor reads the row above at dst - 32 (and on to the
// right for the above-right samples) and the column to the left at dst - 1,
// the above-left sample at dst - 33, and writes the whole block.
// avail: bit 0 set = the samples to the left are missing, bit 1 = above
// missing, bit 2 = above-right missing (the last sample above is repeated in
// their place), bit 3 = above-left missing. For 8x8 blocks bits 0..3 are
// those of the block's top-left 4x4 block and bits 8..11 those of the 4x4
// block to its right, so bit 10 means that the 8x8 block's above-right
// samples are missing. Sizes: 4x4 (PredIntra4x4), 8x8 (PredIntra8x8),
// 16x16 luma (PredIntra16x16), 8x8 of one chroma plane (PredChroma).
using AvcIntraPredFn = void (*)(uint8_t* dst, uint32_t avail);

// Luma motion compensation of one square block (4x4, 8x8 or 16x16 by slot).
// src: the full sample at the block's top-left corner in a padded reference
// plane of row stride srcStride bytes; the kernel reads from 2 rows and
// columns before to 3 after the block. The fraction (dx, dy), in quarter
// samples 0..3, is given by the slot. Put kernels write the prediction to
// dst; average kernels replace dst with (dst + prediction + 1) >> 1.
using AvcMcLumaFn = void (*)(uint8_t* dst, const uint8_t* src, int srcStride);

// Chroma motion compensation of one square block of one plane (2x2, 4x4 or
// 8x8 by slot): bilinear interpolation at the eighth-sample fraction dx, dy
// (0..7) from src, the full sample at the block's top-left corner (the
// kernel reads one row and column beyond the block). Put or average as for
// luma.
using AvcMcChromaFn = void (*)(uint8_t* dst, const uint8_t* src, int srcStride, int dx, int dy);

// Adds (dc + 32) >> 6 to each sample of the 4x4 block at dst, clipped to
// 0..255; dc is any 16-bit value.
using AvcAddDcFn = void (*)(uint8_t* dst, int dc);

// Inverse transform of a 4x4 (AddIdct4x4) or 8x8 (AddIdct8x8) block of
// dequantised coefficients, (x + 32) >> 6, added to the prediction at dst and
// clipped. coeffs: 16 values in the recon's coefficient layout (0 row-major,
// 32 column-major) or 64 values row-major; the block may be left modified,
// callers clear it before reuse. last: scan position of the last non-zero
// coefficient (0..15 or 0..63), which lets sparse blocks take a short path.
using AvcAddIdctFn = void (*)(uint8_t* dst, int16_t* coeffs, int last);

// Deblocking edge filters work in place in the picture (not in an
// MbBuffer): they take the plane's row stride.
//
// bS 4 (strong) edge filter. pix: the first sample after the edge (right of
// a vertical edge, below a horizontal edge) in a plane whose rows are
// stride bytes apart (any positive value; 32 for an MbBuffer); the samples
// before it are at pix - 1, pix - 2, ... (V) or pix - stride,
// pix - 2 x stride, ... (H), and the samples along the edge follow at
// pix + stride, ... (V) or pix + 1, ... (H). The filter reads 4 samples on
// each side of the edge and writes at most 3. alpha1 = alpha - 1 and
// beta1 = beta - 1 (0..254, 0..17); count: samples along the edge (16
// luma, 8 chroma).
using AvcDeblockStrongFn = void (*)(uint8_t* pix, int stride, int alpha1, int beta1, int count);

// bS 1..3 edge filter along 16 luma or 8 chroma samples, in four segments
// (4 luma or 2 chroma samples each). tcBytes: one byte per segment, low byte
// first, each tC0 + 1 for the segment or 0 to leave it alone. pix, stride,
// alpha1, beta1 as for the strong filters (3 samples read on each side,
// at most 2 written).
using AvcDeblockFn = void (*)(uint8_t* pix, int stride, uint32_t tcBytes, int alpha1, int beta1);

// Both chroma planes of an edge in one call, for edges whose two planes
// have the same thresholds (equal chroma QP offsets): cb and cr are each
// plane's pix, the rest as for the one-plane chroma filters (8 samples
// along the edge in each plane).
using AvcDeblockStrongPairFn = void (*)(uint8_t* cb, uint8_t* cr, int stride, int alpha1, int beta1);
using AvcDeblockPairFn = void (*)(uint8_t* cb, uint8_t* cr, int stride, uint32_t tcBytes, int alpha1, int beta1);

// Explicit weighting in place: each sample becomes
// clip((sample x weight + offset) >> log2Denom). offset is already scaled and
// rounded by the caller: (o << log2Denom) + (log2Denom > 0 ? 1 << (log2Denom - 1) : 0).
// Block 2x2, 4x4, 8x8 or 16x16 by slot.
using AvcWeightFn = void (*)(uint8_t* dst, int log2Denom, int weight, int offset);

// Weighted sum of two predictions: each sample of dst becomes
// clip((dst x w0 + src2 x w1 + rounding) >> shift). src2: a block with the
// MbBuffer pitch (32). A shift of 32 or more is taken as 31.
using AvcBiWeightFn = void (*)(uint8_t* dst, const uint8_t* src2, int shift, int w0, int w1, int rounding);

// Copies a finished macroblock (luma rows 4..19 columns 16..31, the two 8x8
// chroma blocks) from buf to the picture positions of wb.
using AvcWriteBackFn = void (*)(const AvcWriteBack* wb, const MbBuffer* buf);

// Lossless (transform bypass): adds value to the one sample at dst, modulo
// 256 without clipping.
using AvcAddResidual1Fn = void (*)(uint8_t* dst, int value);

// Lossless: adds 16 (4x4, in the coefficient layout) or 64 (8x8, row-major)
// residuals to the block at dst, modulo 256 without clipping. The residuals
// are only read.
using AvcAddResidualFn = void (*)(uint8_t* dst, const int16_t* residuals);

// ---------------------------------------------------------------------------
// The table. Slot order and array sizes are shared with the replacement
// sets.
// ---------------------------------------------------------------------------

// PredIntra4x4 / PredIntra8x8 index: Intra4x4PredMode / Intra8x8PredMode.
enum : int {
  AVC_PRED_VERTICAL = 0,
  AVC_PRED_HORIZONTAL = 1,
  AVC_PRED_DC = 2,
  AVC_PRED_DIAG_DOWN_LEFT = 3,
  AVC_PRED_DIAG_DOWN_RIGHT = 4,
  AVC_PRED_VERTICAL_RIGHT = 5,
  AVC_PRED_HORIZONTAL_DOWN = 6,
  AVC_PRED_VERTICAL_LEFT = 7,
  AVC_PRED_HORIZONTAL_UP = 8,
};

// PredIntra16x16 index (not the standard's mode numbers: vertical 0,
// horizontal 1, DC 2, plane 3 map to 2, 1, 0, 3). The fifth entry does
// nothing.
enum : int { AVC_PRED16_DC = 0, AVC_PRED16_HORIZONTAL = 1, AVC_PRED16_VERTICAL = 2, AVC_PRED16_PLANE = 3 };

// PredChroma index: intra_chroma_pred_mode + 1 (0 and 5..7 do nothing, so
// a mode up to 6 is harmless; callers refuse larger ones).
enum : int { AVC_PREDC_DC = 1, AVC_PREDC_HORIZONTAL = 2, AVC_PREDC_VERTICAL = 3, AVC_PREDC_PLANE = 4 };

// McLuma groups; within a group the entry is dx + 4 x dy (quarter samples).
enum : int {
  AVC_MC_PUT4 = 0,
  AVC_MC_PUT8 = 1,
  AVC_MC_PUT16 = 2,
  AVC_MC_AVG4 = 3,
  AVC_MC_AVG8 = 4,
  AVC_MC_AVG16 = 5,
};

struct AvcKernels {
  AvcIntraPredFn PredIntra4x4[9];
  AvcIntraPredFn PredIntra8x8[9];
  AvcIntraPredFn PredIntra16x16[5];  // entry 4 is the do-nothing kernel of PredChroma[0]
  AvcIntraPredFn PredChroma[8];
  AvcMcLumaFn McLuma[6][16];  // [group][dx + 4 dy]
  AvcMcChromaFn McChroma[6];  // put 2x2, 4x4, 8x8, average 2x2, 4x4, 8x8
  AvcAddDcFn AddDc4x4;
  AvcAddIdctFn AddIdct4x4;
  AvcAddIdctFn AddIdct8x8;
  AvcDeblockStrongFn DeblockLumaVStrong;
  AvcDeblockStrongFn DeblockChromaVStrong;
  AvcDeblockStrongFn DeblockLumaHStrong;
  AvcDeblockStrongFn DeblockChromaHStrong;
  AvcDeblockFn DeblockLumaV;
  AvcDeblockFn DeblockChromaV;
  AvcDeblockFn DeblockLumaH;
  AvcDeblockFn DeblockChromaH;
  AvcWeightFn WeightPred[4];      // 2x2, 4x4, 8x8, 16x16
  AvcBiWeightFn BiWeightPred[4];  // 2x2, 4x4, 8x8, 16x16
  AvcWriteBackFn WriteBack;
  AvcAddResidual1Fn AddResidual1;
  AvcAddResidualFn AddResidual4x4;
  AvcAddResidualFn AddResidual8x8;
  // The chroma filters on both planes at once: NULL in sets without them,
  // whose callers filter the planes one by one.
  AvcDeblockStrongPairFn DeblockChromaVStrongPair;
  AvcDeblockStrongPairFn DeblockChromaHStrongPair;
  AvcDeblockPairFn DeblockChromaVPair;
  AvcDeblockPairFn DeblockChromaHPair;
};

// Coefficient-layout byte values (a byte offset into the 4x4 scan tables).
inline constexpr uint8_t AVC_LAYOUT_ROW_MAJOR = 0;
inline constexpr uint8_t AVC_LAYOUT_COLUMN_MAJOR = 32;

// ---------------------------------------------------------------------------
// Clipping to 0..255 by lookup: ClipTable[v] for v in -768..1023 (768
// zeros, the identity, 768 entries of 255).
// ---------------------------------------------------------------------------
struct AvcClipStorage {
  uint8_t Bytes[1792];
};
extern const AvcClipStorage kAvcClipStorage;
inline constexpr const uint8_t* ClipTable = kAvcClipStorage.Bytes + 768;

// ---------------------------------------------------------------------------
// Selection.
// ---------------------------------------------------------------------------

// Fills every slot with the portable kernels.
void Avc_PortableKernels(AvcKernels* k);

// Called once per slice context when it is created: fills recon's kernel
// table for the CPU capability word (portable, then the ARMv6 and the
// Wireless MMX replacements where this build has them, Wireless MMX last;
// on x86-64 the SSE2 set, then the SSSE3 one over it, then AVX2),
// sets the coefficient-layout byte that the chosen 4x4 kernels read, clears
// the 8x8 layout byte and points the current and other buffer pointers at
// the recon's two MbBuffers.
void Avc_SelectDsp(AvcRecon* recon, uint32_t cpuCaps);

// ---------------------------------------------------------------------------
// Lossless accumulation (called directly, not through the table). The block
// at dst holds the residual of a transform-bypass block added onto a zero
// prediction; these turn it into the final samples by adding, row by row
// from the top (Vertical) or column by column from the left (Horizontal),
// the sample above or to the left, starting with the neighbour outside the
// block (row dst - 32 or column dst - 1). Modulo 256. 8x8 runs the 4x4 form
// on its quarters in raster order, 16x16 the 8x8 form on its quarters: that
// is the accumulation of 16x16 luma and 8x8 chroma blocks, whose
// predictors copy their neighbours unfiltered.
//
// The From forms start instead from `size` given samples (reference[x] for
// column x, or reference[y] for row y): the 8x8 luma predictors copy the
// low-pass filtered neighbours, which the caller takes from the prediction.
// ---------------------------------------------------------------------------
void Avc_AccumulateVertical4x4(uint8_t* dst);
void Avc_AccumulateHorizontal4x4(uint8_t* dst);
void Avc_AccumulateVertical8x8(uint8_t* dst);
void Avc_AccumulateHorizontal8x8(uint8_t* dst);
void Avc_AccumulateVertical16x16(uint8_t* dst);
void Avc_AccumulateHorizontal16x16(uint8_t* dst);
void Avc_AccumulateVerticalFrom(uint8_t* dst, const uint8_t* reference, int size);
void Avc_AccumulateHorizontalFrom(uint8_t* dst, const uint8_t* reference, int size);
