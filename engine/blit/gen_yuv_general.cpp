// The generators of the general YUV to RGB routine and of the half-size
// routine: any planar YUV with separate chroma planes into RGB of 8, 16, 24
// or 32 bits at any scale codes, pixel by pixel in the walking order (16-bit
// pixels stored in pairs, one word each, when the rows run along x), with
// every coefficient built by one move instruction (so the routine computes
// with the reduced values its twin, Blit_TwinYuvToRgb, uses too). The
// half-size routine is the same walk at codes 32 x 32 whose smoothing
// averages the 2x2 luma cell of each destination pixel.
//
// Positions follow the routine frame: a vertical position in 1/16 source
// rows per destination row and a horizontal one in 1/16 source pixels per
// destination pixel; the samples are read at position >> 4 (chroma further
// shifted by its subsampling) through shifted register offsets, so any
// scale code needs no unrolled pattern.
#include <cstdint>

#include "codegen/codegen.h"
#include "codegen/emit_const.h"
#include "engine/blit/blitter.h"
#include "engine/blit/color.h"
#include "engine/blit/frame.h"
#include "engine/blit/gen_pixel.h"
#include "engine/blit/generators.h"
#include "engine/blit/yuv_rgb.h"

namespace {

// Registers inside the loops.
enum Reg : int {
  kT = 0,        // scratch; coefficients
  kValue = 1,    // a channel
  kPixel = 2,    // the pixel being packed
  kDstPitch = 3,
  kDst = 4,
  kY0 = 5,       // luma row of the position
  kY1 = 6,       // the row below (smoothing)
  kURow = 7, kVRow = 8,
  kPos = 9,      // horizontal position in 1/16 source pixels
  kEnd = 10,     // the destination pointer at the end of the row
  kLuma = 11,    // the luma term
  kU = 12, kV = 14,
  kWord = kDstPitch,  // a pair of 16-bit pixels (the pitch is only read before the loops when not turned)
};

// The stack frame below the saved registers.
constexpr int32_t kRowDst = 0, kRowsLeft = 4, kRowPos = 8, kSpan = 12, kLastX = 16, kLastY = 20, kWeightTop = 24,
                  kWeightBottom = 28, kErrors = 32, kYBase = 44, kUBase = 48, kVBase = 52, kChromaPitch = 56,
                  kSrcPitch = 60, kRowStep = 64, kFrame = 72;
constexpr int32_t Arg(int32_t offset) { return offset + kFrame; }

enum class Luma { kPoint, kBox, kBilinear };

// reg = count * code >> 4 with count - 1 taken first: the last source
// column or row a walk of count steps reaches.
void LastPosition(int dst, int count, int32_t code) {
  CodeGen_ImmOp(CG_SUB, kT, count, 1);
  CodeGen_ImmOp(CG_MOV, dst, CODEGEN_NONE, code);
  CodeGen_RegOp(CG_MUL, dst, kT, dst);
  CodeGen_RegOp(CG_MOV, dst, CODEGEN_NONE, dst, CG_LSR, 4);
}

bool BuildYuvPixels(BlitRoutine* r) {
  if (!Blit_ServesGeneralYuv(r)) return false;
  const int32_t cx = r->ScaleCodeX > 0 ? r->ScaleCodeX : 16, cy = r->ScaleCodeY > 0 ? r->ScaleCodeY : 16;
  if (cx > 255 || cy > 255) return false;
  const bool signedForm = r->SignedCoefficients != 0;
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) && !signedForm;
  const bool box = r->Interpolate && Blit_SelectRule(r) == BLIT_RULE_YUV420_TO_RGB16_HALF;
  const Luma luma = box ? Luma::kBox : r->Interpolate ? Luma::kBilinear : Luma::kPoint;
  const int bytes = r->DstBits / 8;
  const int32_t across = r->DstStep * bytes;
  const bool pairs = bytes == 2 && !r->Swap;
  int32_t k[BLIT_COEFFICIENTS];
  for (int i = 0; i < BLIT_COEFFICIENTS; ++i) k[i] = CodeGen_ReducedConst(r->Coefficients[i]);
  // Bilinear weights multiply YFactor / 256; the box multiplies a quarter.
  const int32_t weightFactor = static_cast<int32_t>(static_cast<uint32_t>(k[BLIT_YFACTOR]) >> 8);

  CodeNode* rowLoop = CodeGen_NewLabel(false);
  CodeNode* pixelLoop = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);
  CodeNode* weightLiteral = CodeGen_NewLabel(false);

  BlitFrame_Enter(kFrame);
  CodeGen_ImmOp(CG_LDR, kT, 1, 0);
  CodeGen_ImmOp(CG_STR, kT, CODEGEN_SP, kRowDst);
  BlitFrame_KeepSource(r, kT, kFrame, kYBase, kSrcPitch, kChromaPitch);
  const int columns = kDst, rows = kY0;
  CodeGen_ImmOp(CG_LDR, columns, CODEGEN_SP, Arg(BLITFRAME_COLUMNS));
  CodeGen_ImmOp(CG_LDR, rows, CODEGEN_SP, Arg(BLITFRAME_ROWS));
  BlitFrame_SkipWhenEmpty(columns, rows, CG_LE, done);
  CodeGen_ImmOp(CG_STR, rows, CODEGEN_SP, kRowsLeft);
  // Smoothing takes its right and lower neighbours within the last column
  // and row the walk reaches.
  LastPosition(kValue, columns, cx);
  CodeGen_ImmOp(CG_STR, kValue, CODEGEN_SP, kLastX);
  LastPosition(kValue, rows, cy);
  CodeGen_ImmOp(CG_STR, kValue, CODEGEN_SP, kLastY);
  // Pairs of 16-bit pixels (never turned): the walk covers whole pairs
  // (the fitted rectangles have an even width).
  if (pairs) CodeGen_ImmOp(CG_BIC, columns, columns, 1);
  BlitFrame_RowSpan(r, columns, bytes, kT, kValue, kSpan, kRowStep);
  if (dither) {
    CodeGen_ImmOp(CG_MVN, kT, CODEGEN_NONE, static_cast<int32_t>(0x80000000u));
    for (int c = 0; c < 3; ++c) CodeGen_ImmOp(CG_STR, kT, CODEGEN_SP, kErrors + 4 * c);
  }
  CodeGen_ImmOp(CG_MOV, kT, CODEGEN_NONE, 0);
  CodeGen_ImmOp(CG_STR, kT, CODEGEN_SP, kRowPos);

  // A row: the source rows of the vertical position, the weights of the
  // lower row, the destination span.
  CodeGen_Append(rowLoop);
  CodeGen_ImmOp(CG_LDR, kT, CODEGEN_SP, kRowPos);
  CodeGen_RegOp(CG_MOV, kValue, CODEGEN_NONE, kT, CG_LSR, 4);
  CodeGen_ImmOp(CG_LDR, kU, CODEGEN_SP, kSrcPitch);
  CodeGen_ImmOp(CG_LDR, kY0, CODEGEN_SP, kYBase);
  CodeGen_RegOp(CG_MUL, kV, kValue, kU);
  CodeGen_RegOp(CG_ADD, kY0, kY0, kV);
  if (luma == Luma::kBox) {
    CodeGen_RegOp(CG_ADD, kY1, kY0, kU);
  } else if (luma == Luma::kBilinear) {
    CodeGen_ImmOp(CG_LDR, kV, CODEGEN_SP, kLastY);
    CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kValue, kV);
    CodeGen_SetCond(CG_LT);
    CodeGen_RegOp(CG_ADD, kY1, kY0, kU);
    CodeGen_SetCond(CG_GE);
    CodeGen_RegOp(CG_MOV, kY1, CODEGEN_NONE, kY0);
    // Lower weight fy * YFactor / 256, upper (16 - fy) * YFactor / 256.
    CodeGen_ImmOp(CG_AND, kT, kT, 15);
    CodeGen_LabelRef(CODEGEN_REF_LOAD, kV, weightLiteral, 0);
    CodeGen_RegOp(CG_MUL, kLuma, kT, kV);
    CodeGen_ImmOp(CG_STR, kLuma, CODEGEN_SP, kWeightBottom);
    CodeGen_ImmOp(CG_RSB, kT, kT, 16);
    CodeGen_RegOp(CG_MUL, kLuma, kT, kV);
    CodeGen_ImmOp(CG_STR, kLuma, CODEGEN_SP, kWeightTop);
  }
  if (r->SrcChromaY) CodeGen_RegOp(CG_MOV, kValue, CODEGEN_NONE, kValue, CG_LSR, r->SrcChromaY);
  CodeGen_ImmOp(CG_LDR, kU, CODEGEN_SP, kChromaPitch);
  CodeGen_RegOp(CG_MUL, kV, kValue, kU);
  CodeGen_ImmOp(CG_LDR, kURow, CODEGEN_SP, kUBase);
  CodeGen_RegOp(CG_ADD, kURow, kURow, kV);
  CodeGen_ImmOp(CG_LDR, kVRow, CODEGEN_SP, kVBase);
  CodeGen_RegOp(CG_ADD, kVRow, kVRow, kV);
  CodeGen_ImmOp(CG_LDR, kDst, CODEGEN_SP, kRowDst);
  if (pairs && across < 0) CodeGen_ImmOp(CG_SUB, kDst, kDst, 2);
  CodeGen_ImmOp(CG_LDR, kEnd, CODEGEN_SP, kSpan);
  CodeGen_RegOp(CG_ADD, kEnd, kDst, kEnd);
  CodeGen_ImmOp(CG_MOV, kPos, CODEGEN_NONE, 0);

  // One pixel: converted and packed into kPixel.
  auto convert = [&] {
    switch (luma) {
      case Luma::kPoint:
        CodeGen_SetByte();
        CodeGen_RegOp(CG_LDR, kT, kY0, kPos, CG_LSR, 4);
        CodeGen_MoveConst(kValue, k[BLIT_YFACTOR]);
        CodeGen_RegOp(CG_MUL, kLuma, kT, kValue);
        break;
      case Luma::kBox:
        // The four samples of the cell times a quarter of YFactor.
        CodeGen_RegOp(CG_ADD, kU, kY0, kPos, CG_LSR, 4);
        CodeGen_SetByte();
        CodeGen_ImmOp(CG_LDR, kT, kU, 0);
        CodeGen_SetByte();
        CodeGen_ImmOp(CG_LDR, kValue, kU, 1);
        CodeGen_RegOp(CG_ADD, kT, kT, kValue);
        CodeGen_RegOp(CG_ADD, kU, kY1, kPos, CG_LSR, 4);
        CodeGen_SetByte();
        CodeGen_ImmOp(CG_LDR, kValue, kU, 0);
        CodeGen_RegOp(CG_ADD, kT, kT, kValue);
        CodeGen_SetByte();
        CodeGen_ImmOp(CG_LDR, kValue, kU, 1);
        CodeGen_RegOp(CG_ADD, kT, kT, kValue);
        CodeGen_MoveConst(kValue, r->Coefficients[BLIT_YFACTOR] / 4);
        CodeGen_RegOp(CG_MUL, kLuma, kT, kValue);
        break;
      case Luma::kBilinear:
        // Each row interpolated across (16 * left + (right - left) * fx),
        // then the two rows weighted: the same sum, term by term, as each
        // neighbour times its weight times YFactor / 256.
        CodeGen_RegOp(CG_MOV, kU, CODEGEN_NONE, kPos, CG_LSR, 4);
        CodeGen_SetByte();
        CodeGen_RegOp(CG_LDR, kLuma, kY0, kU);
        CodeGen_SetByte();
        CodeGen_RegOp(CG_LDR, kValue, kY1, kU);
        CodeGen_ImmOp(CG_LDR, kV, CODEGEN_SP, kLastX);
        CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kU, kV);
        CodeGen_SetCond(CG_LT);
        CodeGen_ImmOp(CG_ADD, kU, kU, 1);
        CodeGen_SetByte();
        CodeGen_RegOp(CG_LDR, kT, kY0, kU);
        CodeGen_SetByte();
        CodeGen_RegOp(CG_LDR, kV, kY1, kU);
        CodeGen_ImmOp(CG_AND, kU, kPos, 15);
        CodeGen_RegOp(CG_SUB, kT, kT, kLuma);
        CodeGen_RegOp(CG_MUL, kPixel, kT, kU);
        CodeGen_RegOp(CG_ADD, kLuma, kPixel, kLuma, CG_LSL, 4);
        CodeGen_RegOp(CG_SUB, kV, kV, kValue);
        CodeGen_RegOp(CG_MUL, kPixel, kV, kU);
        CodeGen_RegOp(CG_ADD, kValue, kPixel, kValue, CG_LSL, 4);
        CodeGen_ImmOp(CG_LDR, kU, CODEGEN_SP, kWeightTop);
        CodeGen_RegOp(CG_MUL, kT, kLuma, kU);
        CodeGen_ImmOp(CG_LDR, kU, CODEGEN_SP, kWeightBottom);
        CodeGen_Mla(CG_MLA, kLuma, kValue, kU, kT);
        break;
    }
    // The chroma samples of the position.
    CodeGen_SetByte();
    CodeGen_RegOp(CG_LDR, kU, kURow, kPos, CG_LSR, 4 + r->SrcChromaX);
    CodeGen_SetByte();
    CodeGen_RegOp(CG_LDR, kV, kVRow, kPos, CG_LSR, 4 + r->SrcChromaX);
    for (int c = 0; c < 3; ++c) {
      // value = luma + the chroma terms of the channel + its constant.
      switch (c) {
        case 0:
          CodeGen_MoveConst(kT, k[BLIT_VTOR]);
          CodeGen_Mla(CG_MLA, kValue, kV, kT, kLuma);
          CodeGen_MoveConst(kT, k[BLIT_RCONST]);
          break;
        case 1:
          CodeGen_MoveConst(kT, k[BLIT_VTOG]);
          CodeGen_Mla(CG_MLA, kValue, kV, kT, kLuma);
          CodeGen_MoveConst(kT, k[BLIT_UTOG]);
          CodeGen_Mla(CG_MLA, kValue, kU, kT, kValue);
          CodeGen_MoveConst(kT, k[BLIT_GCONST]);
          break;
        default:
          CodeGen_MoveConst(kT, k[BLIT_UTOB]);
          CodeGen_Mla(CG_MLA, kValue, kU, kT, kLuma);
          CodeGen_MoveConst(kT, k[BLIT_BCONST]);
          break;
      }
      CodeGen_RegOp(CG_ADD, kValue, kValue, kT);
      const int n = r->DstMaskBits[c], shift = r->DstMaskShift[c];
      if (signedForm) {
        // Tripled with saturation; the field's top bit inverted.
        CodeGen_RegOp(CG_QDADD, kValue, kValue, kValue);
        CodeGen_RegOp(CG_MOV, kValue, CODEGEN_NONE, kValue, CG_LSR, 32 - n);
        CodeGen_ImmOp(CG_EOR, kValue, kValue, 1 << (n - 1));
      } else {
        if (dither) {
          CodeGen_ImmOp(CG_LDR, kT, CODEGEN_SP, kErrors + 4 * c);
          CodeGen_RegOp(CG_ADD, kValue, kValue, kT, CG_LSR, 8 + n);
        }
        BlitPixel_ClampChannel(kValue, kT, n, dither ? kErrors + 4 * c : -1);
      }
      if (c == 0)
        CodeGen_RegOp(CG_MOV, kPixel, CODEGEN_NONE, kValue, CG_LSL, shift);
      else
        CodeGen_RegOp(CG_ORR, kPixel, kPixel, kValue, CG_LSL, shift);
    }
  };

  CodeGen_Append(pixelLoop);
  if (pairs) {
    // Two 16-bit pixels in one word: the first in the low half, or in the
    // high half when mirrored (the pointer then addresses the pair's left
    // pixel).
    convert();
    CodeGen_RegOp(CG_MOV, kWord, CODEGEN_NONE, kPixel, CG_LSL, across < 0 ? 16 : 0);
    CodeGen_ImmOp(CG_ADD, kPos, kPos, cx);
    convert();
    CodeGen_RegOp(CG_ORR, kWord, kWord, kPixel, CG_LSL, across < 0 ? 0 : 16);
    CodeGen_ImmOp(CG_STR, kWord, kDst, 0);
    CodeGen_ImmOp(CG_ADD, kDst, kDst, 2 * across);
    CodeGen_ImmOp(CG_ADD, kPos, kPos, cx);
    CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kDst, kEnd);
    CodeGen_Branch(CODEGEN_B, CG_NE, pixelLoop);
  } else {
    convert();
    BlitPixel_Store(kPixel, kDst, bytes);
    BlitPixel_Next(r, kDst, across);
    CodeGen_ImmOp(CG_ADD, kPos, kPos, cx);
    CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kDst, kEnd);
    CodeGen_Branch(CODEGEN_B, CG_NE, pixelLoop);
  }

  BlitFrame_AddWordTo(kT, kValue, kRowDst, kRowStep);
  BlitFrame_AddToWord(kT, kRowPos, cy);
  BlitFrame_CountDown(kT, kRowsLeft, rowLoop);

  BlitFrame_Leave(done, kFrame);
  CodeGen_Align(4);
  CodeGen_Append(weightLiteral);
  CodeGen_Data(&weightFactor, 4);
  return true;
}

}  // namespace

bool BlitGen_YuvToRgb(BlitRoutine* r) {
  if (Blit_SelectRule(r) == BLIT_RULE_YUV420_TO_RGB16_HALF) return false;
  return BuildYuvPixels(r);
}

bool BlitGen_Yuv420ToRgb16Half(BlitRoutine* r) {
  if (Blit_SelectRule(r) != BLIT_RULE_YUV420_TO_RGB16_HALF) return false;
  return BuildYuvPixels(r);
}
