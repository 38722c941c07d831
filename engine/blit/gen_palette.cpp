// The generator of the routine that turns planar YUV into palettes of 2 or
// 4 bits taken as a grey ramp: luma only, one destination byte per step
// (four 2-bit or two 4-bit pixels, the first in the high bits, or in the
// low bits when mirrored), each pixel v = Y - 16 + Brightness clamped to
// 0..255 by conditional moves and its top bits kept; inverted formats get
// the byte complemented. With dithering one error register carries the
// dropped low bits from pixel to pixel, across bytes and rows. The twin is
// Blit_TwinYuvToLowBitPalette; the pixel order (which the error follows) is
// the one open_choices.h records.
#include <cstdint>

#include "codegen/codegen.h"
#include "engine/blit/blitter.h"
#include "engine/blit/frame.h"
#include "engine/blit/generators.h"
#include "engine/blit/yuv_rgb.h"
#include "engine/graph/pixel_format.h"

namespace {

enum Reg : int {
  kSample = 0,
  kByte = 1,    // the byte being packed
  kError = 2,   // the dithering error
  kDstPitch = 3,
  kDst = 4,
  kRow0 = 5,    // source rows of the byte's pixels: one, or one per pixel when turned (5 to 8)
  kPos = 9,     // horizontal position in 1/16 source pixels
  kEnd = 10,    // the destination pointer at the end of the line
  kBias = 11,   // Brightness - 16
  kScratch = 12,
};

// The stack frame below the saved registers.
constexpr int32_t kLineDst = 0, kLinesLeft = 4, kLinePos = 8, kSpan = 12, kYBase = 16, kSrcPitch = 20, kFrame = 24;
constexpr int32_t Arg(int32_t offset) { return offset + kFrame; }

}  // namespace

bool BlitGen_YuvToLowBitPalette(BlitRoutine* r) {
  if (!Blit_ServesLowBitPalette(r)) return false;
  const int bits = r->DstBits, perByte = 8 / bits, perByteLog = bits == 2 ? 2 : 1;
  const int32_t dropped = (1 << (8 - bits)) - 1;
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) != 0;
  const bool invert = (r->DstPixel.Flags & PF_INVERTED) != 0;
  const int32_t cx = r->ScaleCodeX, cy = r->ScaleCodeY, step = r->DstStep < 0 ? -1 : 1;
  const int32_t bias = r->Fx.Brightness - 16;

  CodeNode* lineLoop = CodeGen_NewLabel(false);
  CodeNode* byteLoop = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);
  CodeNode* biasLiteral = CodeGen_NewLabel(false);

  BlitFrame_Enter(kFrame);
  CodeGen_ImmOp(CG_LDR, kSample, 1, 0);
  CodeGen_ImmOp(CG_STR, kSample, CODEGEN_SP, kLineDst);
  CodeGen_ImmOp(CG_LDR, kSample, 2, 0);
  CodeGen_ImmOp(CG_STR, kSample, CODEGEN_SP, kYBase);
  CodeGen_ImmOp(CG_LDR, kSample, CODEGEN_SP, Arg(BLITFRAME_SRC_PITCH));
  CodeGen_ImmOp(CG_STR, kSample, CODEGEN_SP, kSrcPitch);
  const int columns = kDst, rows = kRow0;
  CodeGen_ImmOp(CG_LDR, columns, CODEGEN_SP, Arg(BLITFRAME_COLUMNS));
  CodeGen_ImmOp(CG_LDR, rows, CODEGEN_SP, Arg(BLITFRAME_ROWS));
  BlitFrame_SkipWhenEmpty(columns, rows, CG_LE, done);
  // A line: a destination row of whole bytes, or (turned) the destination
  // column of bytes that a group of source rows fills. The span is the
  // destination bytes a line walks.
  if (r->Swap) {
    CodeGen_RegOp(CG_MUL, kSample, columns, kDstPitch);
    CodeGen_SetFlags();
    CodeGen_RegOp(CG_MOV, rows, CODEGEN_NONE, rows, CG_LSR, perByteLog);
    CodeGen_Branch(CODEGEN_B, CG_EQ, done);
  } else {
    CodeGen_SetFlags();
    CodeGen_RegOp(CG_MOV, kSample, CODEGEN_NONE, columns, CG_LSR, perByteLog);
    CodeGen_Branch(CODEGEN_B, CG_EQ, done);
    if (step < 0) CodeGen_ImmOp(CG_RSB, kSample, kSample, 0);
  }
  CodeGen_ImmOp(CG_STR, kSample, CODEGEN_SP, kSpan);
  CodeGen_ImmOp(CG_STR, rows, CODEGEN_SP, kLinesLeft);
  CodeGen_LabelRef(CODEGEN_REF_LOAD, kBias, biasLiteral, 0);
  CodeGen_ImmOp(CG_MOV, kError, CODEGEN_NONE, dropped >> 1);
  CodeGen_ImmOp(CG_MOV, kSample, CODEGEN_NONE, 0);
  CodeGen_ImmOp(CG_STR, kSample, CODEGEN_SP, kLinePos);

  CodeGen_Append(lineLoop);
  CodeGen_ImmOp(CG_LDR, kSample, CODEGEN_SP, kLinePos);
  CodeGen_RegOp(CG_MOV, kSample, CODEGEN_NONE, kSample, CG_LSR, 4);
  CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kSrcPitch);
  CodeGen_ImmOp(CG_LDR, kRow0, CODEGEN_SP, kYBase);
  CodeGen_RegOp(CG_MUL, kByte, kSample, kScratch);
  CodeGen_RegOp(CG_ADD, kRow0, kRow0, kByte);
  if (r->Swap) {
    // The source rows of the group's pixels: (k * code) >> 4 rows on.
    for (int k = 1; k < perByte; ++k) {
      const int rowsOn = (k * cy) >> 4, reg = kRow0 + k;
      if (rowsOn == 0) {
        CodeGen_RegOp(CG_MOV, reg, CODEGEN_NONE, kRow0);
      } else {
        CodeGen_RegOp(CG_ADD, reg, kRow0, kScratch, CG_LSL, rowsOn >= 2 ? 1 : 0);
        if (rowsOn == 3) CodeGen_RegOp(CG_ADD, reg, reg, kScratch);
      }
    }
  }
  CodeGen_ImmOp(CG_LDR, kDst, CODEGEN_SP, kLineDst);
  CodeGen_ImmOp(CG_LDR, kEnd, CODEGEN_SP, kSpan);
  CodeGen_RegOp(CG_ADD, kEnd, kDst, kEnd);
  CodeGen_ImmOp(CG_MOV, kPos, CODEGEN_NONE, 0);

  CodeGen_Append(byteLoop);
  for (int k = 0; k < perByte; ++k) {
    // The pixel's sample: along the row at position + k * code, or (turned)
    // at the position of row k of the group.
    if (r->Swap || k == 0) {
      CodeGen_SetByte();
      CodeGen_RegOp(CG_LDR, kSample, r->Swap ? kRow0 + k : kRow0, kPos, CG_LSR, 4);
    } else {
      CodeGen_ImmOp(CG_ADD, kScratch, kPos, k * cx);
      CodeGen_SetByte();
      CodeGen_RegOp(CG_LDR, kSample, kRow0, kScratch, CG_LSR, 4);
    }
    if (dither) CodeGen_RegOp(CG_ADD, kSample, kSample, kError);
    CodeGen_RegOp(CG_ADD, kSample, kSample, kBias);
    CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, kSample, 0);
    CodeGen_SetCond(CG_LT);
    CodeGen_ImmOp(CG_MOV, kSample, CODEGEN_NONE, 0);
    CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, kSample, 255);
    CodeGen_SetCond(CG_GT);
    CodeGen_ImmOp(CG_MOV, kSample, CODEGEN_NONE, 255);
    if (dither) CodeGen_ImmOp(CG_AND, kError, kSample, dropped);
    const int shift = step > 0 ? 8 - bits * (k + 1) : bits * k;
    CodeGen_RegOp(CG_MOV, kSample, CODEGEN_NONE, kSample, CG_LSR, 8 - bits);
    if (k == 0) CodeGen_RegOp(CG_MOV, kByte, CODEGEN_NONE, kSample, CG_LSL, shift);
    else CodeGen_RegOp(CG_ORR, kByte, kByte, kSample, CG_LSL, shift);
  }
  if (invert) CodeGen_ImmOp(CG_EOR, kByte, kByte, 0xFF);
  CodeGen_SetByte();
  CodeGen_ImmOp(CG_STR, kByte, kDst, 0);
  if (r->Swap) {
    CodeGen_RegOp(CG_ADD, kDst, kDst, kDstPitch);
    CodeGen_ImmOp(CG_ADD, kPos, kPos, cx);
  } else {
    CodeGen_ImmOp(CG_ADD, kDst, kDst, step);
    CodeGen_ImmOp(CG_ADD, kPos, kPos, perByte * cx);
  }
  CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kDst, kEnd);
  CodeGen_Branch(CODEGEN_B, CG_NE, byteLoop);

  CodeGen_ImmOp(CG_LDR, kSample, CODEGEN_SP, kLineDst);
  if (r->Swap) CodeGen_ImmOp(CG_ADD, kSample, kSample, step);
  else CodeGen_RegOp(CG_ADD, kSample, kSample, kDstPitch);
  CodeGen_ImmOp(CG_STR, kSample, CODEGEN_SP, kLineDst);
  BlitFrame_AddToWord(kSample, kLinePos, r->Swap ? perByte * cy : cy);
  BlitFrame_CountDown(kSample, kLinesLeft, lineLoop);

  BlitFrame_Leave(done, kFrame);
  CodeGen_Align(4);
  CodeGen_Append(biasLiteral);
  CodeGen_Data(&bias, 4);
  return true;
}
