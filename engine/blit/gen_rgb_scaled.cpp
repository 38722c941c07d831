// The generator of the RGB and palette source routine for the cases the
// 1:1 generator (gen_rgb.cpp) leaves: any scale codes, palette sources of
// 1, 2, 4 and 8 bits, and routine 1 of the plain 16-bit copy. Pixel by
// pixel in the walking order, each read at the position of a 1/16-pixel
// walk (x) and of a 1/16-row walk (y), converted by moving each field's top
// bits or by the palette's pixel table (carried in the code), and stored.
// The twin is Blit_TwinRgbToRgb.
#include <cstdint>

#include "codegen/codegen.h"
#include "engine/blit/blitter.h"
#include "engine/blit/frame.h"
#include "engine/blit/gen_pixel.h"
#include "engine/blit/generators.h"
#include "engine/blit/rgb.h"
#include "engine/graph/pixel_format.h"

namespace {

enum Reg : int {
  kValue = 0,   // the source pixel (or palette index)
  kField = 1,
  kOut = 2,     // the destination pixel
  kDstPitch = 3,
  kDst = 4,
  kSrc = 5,     // the source row of the vertical position
  kColumn = 6,  // pixels done in the row (routine 1)
  kDiff = 7,
  kTable = 8,   // the palette's pixel table
  kPos = 9,     // horizontal position in 1/16 source pixels
  kEnd = 10,    // the destination pointer at the end of the row
  kSrcPitch = 11,
  kAddress = 12,
  kScratch = 14,
};

// The stack frame below the saved registers.
constexpr int32_t kRowDst = 0, kRowsLeft = 4, kRowPos = 8, kSpan = 12, kSrcBase = 16, kRowStep = 20,
                  kColumns = 24, kRowIndex = 28, kFrame = 32;
constexpr int32_t Arg(int32_t offset) { return offset + kFrame; }

// MOV rd, rm, LSL rs (a shift by a register, which CodeGen_RegOp does not
// encode).
void ShiftLeftByRegister(int rd, int rm, int rs) {
  const uint32_t word = 0xE1A00010u | static_cast<uint32_t>(rd) << 12 | static_cast<uint32_t>(rs) << 8 |
                        static_cast<uint32_t>(rm);
  CodeGen_Append(CodeGen_EmitWord(word, rd, rm, rs, 0, 0));
}

// kValue = the source pixel at position kPos of row kSrc.
void ReadPixel(int bits) {
  switch (bits) {
    case 1: case 2: case 4: {
      // Packed indices, the first pixel in the high bits: the byte moved
      // left by the pixel's place so that it ends at bit 8 - bits.
      const int log = bits == 1 ? 0 : bits == 2 ? 1 : 2;
      CodeGen_RegOp(CG_MOV, kAddress, CODEGEN_NONE, kPos, CG_LSR, 4);
      CodeGen_SetByte();
      CodeGen_RegOp(CG_LDR, kValue, kSrc, kAddress, CG_LSR, 3 - log);
      CodeGen_ImmOp(CG_AND, kAddress, kAddress, (8 >> log) - 1);
      if (log) CodeGen_RegOp(CG_MOV, kAddress, CODEGEN_NONE, kAddress, CG_LSL, log);
      ShiftLeftByRegister(kValue, kValue, kAddress);
      CodeGen_RegOp(CG_MOV, kValue, CODEGEN_NONE, kValue, CG_LSR, 8 - bits);
      CodeGen_ImmOp(CG_AND, kValue, kValue, (1 << bits) - 1);
      return;
    }
    case 8:
      CodeGen_SetByte();
      CodeGen_RegOp(CG_LDR, kValue, kSrc, kPos, CG_LSR, 4);
      return;
    case 16:
      CodeGen_RegOp(CG_MOV, kAddress, CODEGEN_NONE, kPos, CG_LSR, 4);
      CodeGen_RegOp(CG_ADD, kAddress, kSrc, kAddress, CG_LSL, 1);
      CodeGen_SetHalf();
      CodeGen_ImmOp(CG_LDR, kValue, kAddress, 0);
      return;
    default: {
      // The bytes of the pixel in memory order.
      const int bytes = bits / 8;
      CodeGen_RegOp(CG_MOV, kAddress, CODEGEN_NONE, kPos, CG_LSR, 4);
      if (bytes == 3) {
        CodeGen_RegOp(CG_ADD, kAddress, kAddress, kAddress, CG_LSL, 1);
        CodeGen_RegOp(CG_ADD, kAddress, kSrc, kAddress);
      } else {
        CodeGen_RegOp(CG_ADD, kAddress, kSrc, kAddress, CG_LSL, 2);
      }
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR, kValue, kAddress, 0);
      for (int i = 1; i < bytes; ++i) {
        CodeGen_SetByte();
        CodeGen_ImmOp(CG_LDR, kField, kAddress, i);
        CodeGen_RegOp(CG_ORR, kValue, kValue, kField, CG_LSL, 8 * i);
      }
      return;
    }
  }
}

}  // namespace

bool BlitGen_RgbToRgbScaled(BlitRoutine* r) {
  if (!Blit_ServesRgbToRgb(r)) return false;
  const bool palette = (r->SrcPixel.Flags & PF_PALETTE) != 0;
  if (palette && !r->Table) return false;
  const int32_t cx = r->ScaleCodeX > 0 ? r->ScaleCodeX : 16, cy = r->ScaleCodeY > 0 ? r->ScaleCodeY : 16;
  if (cx > 255 || cy > 255) return false;
  const int outBytes = r->DstBits / 8;
  const int32_t across = r->DstStep * outBytes;
  const bool plainCopy = !palette && r->SrcBits == 16 && outBytes == 2 && cx == 16 && cy == 16 &&
                         PixFmt_Equal(&r->SrcPixel, &r->DstPixel);
  const bool skipSame = r->Index == 1 && plainCopy;
  const uint32_t masks[3] = {r->SrcPixel.RMask, r->SrcPixel.GMask, r->SrcPixel.BMask};
  int srcBits[3], srcShift[3];
  for (int c = 0; c < 3; ++c) {
    srcBits[c] = PixFmt_CountBits(masks[c]);
    srcShift[c] = PixFmt_LowestBit(masks[c]);
    if (!palette && (srcBits[c] > 8 || r->DstMaskBits[c] > 8)) return false;
  }
  r->Caps = 0;

  CodeNode* rowLoop = CodeGen_NewLabel(false);
  CodeNode* pixelLoop = CodeGen_NewLabel(false);
  CodeNode* convert = CodeGen_NewLabel(false);
  CodeNode* next = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);
  CodeNode* table = CodeGen_NewLabel(false);

  BlitFrame_Enter(kFrame);
  CodeGen_ImmOp(CG_LDR, kValue, 1, 0);
  CodeGen_ImmOp(CG_STR, kValue, CODEGEN_SP, kRowDst);
  CodeGen_ImmOp(CG_LDR, kValue, 2, 0);
  CodeGen_ImmOp(CG_STR, kValue, CODEGEN_SP, kSrcBase);
  CodeGen_ImmOp(CG_LDR, kSrcPitch, CODEGEN_SP, Arg(BLITFRAME_SRC_PITCH));
  const int columns = kDst, rows = kSrc;
  CodeGen_ImmOp(CG_LDR, columns, CODEGEN_SP, Arg(BLITFRAME_COLUMNS));
  CodeGen_ImmOp(CG_LDR, rows, CODEGEN_SP, Arg(BLITFRAME_ROWS));
  BlitFrame_SkipWhenEmpty(columns, rows, CG_LE, done);
  CodeGen_ImmOp(CG_STR, rows, CODEGEN_SP, kRowsLeft);
  CodeGen_ImmOp(CG_STR, columns, CODEGEN_SP, kColumns);
  BlitFrame_RowSpan(r, columns, outBytes, kValue, kField, kSpan, kRowStep);
  CodeGen_ImmOp(CG_MOV, kValue, CODEGEN_NONE, 0);
  CodeGen_ImmOp(CG_STR, kValue, CODEGEN_SP, kRowPos);
  CodeGen_ImmOp(CG_STR, kValue, CODEGEN_SP, kRowIndex);
  if (palette) CodeGen_LabelRef(CODEGEN_REF_ADDRESS, kTable, table, 0);

  CodeGen_Append(rowLoop);
  CodeGen_ImmOp(CG_LDR, kValue, CODEGEN_SP, kRowPos);
  CodeGen_RegOp(CG_MOV, kValue, CODEGEN_NONE, kValue, CG_LSR, 4);
  CodeGen_RegOp(CG_MUL, kField, kValue, kSrcPitch);
  CodeGen_ImmOp(CG_LDR, kSrc, CODEGEN_SP, kSrcBase);
  CodeGen_RegOp(CG_ADD, kSrc, kSrc, kField);
  CodeGen_ImmOp(CG_LDR, kDst, CODEGEN_SP, kRowDst);
  CodeGen_ImmOp(CG_LDR, kEnd, CODEGEN_SP, kSpan);
  CodeGen_RegOp(CG_ADD, kEnd, kDst, kEnd);
  CodeGen_ImmOp(CG_MOV, kPos, CODEGEN_NONE, 0);
  if (skipSame) CodeGen_ImmOp(CG_MOV, kColumn, CODEGEN_NONE, 0);

  CodeGen_Append(pixelLoop);
  if (skipSame) {
    // At every fourth pixel with four left: the 8 bytes of this row pair
    // (the row and the next, or the previous and this one on odd rows)
    // equal to the previous frame's skip four pixels.
    CodeGen_ImmOp(CG_TST, CODEGEN_NONE, kColumn, 3);
    CodeGen_Branch(CODEGEN_B, CG_NE, convert);
    CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kColumns);
    CodeGen_ImmOp(CG_ADD, kAddress, kColumn, 4);
    CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kAddress, kScratch);
    CodeGen_Branch(CODEGEN_B, CG_GT, convert);
    CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kRowIndex);
    CodeGen_RegOp(CG_MOV, kAddress, CODEGEN_NONE, kSrc);
    CodeGen_ImmOp(CG_TST, CODEGEN_NONE, kScratch, 1);
    CodeGen_SetCond(CG_NE);
    CodeGen_RegOp(CG_SUB, kAddress, kAddress, kSrcPitch);
    CodeGen_RegOp(CG_ADD, kAddress, kAddress, kColumn, CG_LSL, 1);
    CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, Arg(BLITFRAME_PREV_OFFSET));
    CodeGen_RegOp(CG_ADD, kScratch, kAddress, kScratch);
    CodeGen_ImmOp(CG_MOV, kDiff, CODEGEN_NONE, 0);
    for (int row = 0; row < 2; ++row) {
      if (row) {
        CodeGen_RegOp(CG_ADD, kAddress, kAddress, kSrcPitch);
        CodeGen_RegOp(CG_ADD, kScratch, kScratch, kSrcPitch);
      }
      for (int i = 0; i < 8; ++i) {
        CodeGen_SetByte();
        CodeGen_ImmOp(CG_LDR, kValue, kAddress, i);
        CodeGen_SetByte();
        CodeGen_ImmOp(CG_LDR, kField, kScratch, i);
        CodeGen_RegOp(CG_EOR, kValue, kValue, kField);
        CodeGen_RegOp(CG_ORR, kDiff, kDiff, kValue);
      }
    }
    CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, kDiff, 0);
    CodeGen_Branch(CODEGEN_B, CG_NE, convert);
    if (r->Swap) CodeGen_RegOp(CG_ADD, kDst, kDst, kDstPitch, CG_LSL, 2);
    else CodeGen_ImmOp(CG_ADD, kDst, kDst, 4 * across);
    CodeGen_ImmOp(CG_ADD, kPos, kPos, 4 * cx);
    CodeGen_ImmOp(CG_ADD, kColumn, kColumn, 4);
    CodeGen_Branch(CODEGEN_B, CG_AL, next);
  }
  CodeGen_Append(convert);
  ReadPixel(r->SrcBits);
  if (palette) {
    if (outBytes == 2) {
      CodeGen_RegOp(CG_ADD, kAddress, kTable, kValue, CG_LSL, 1);
      CodeGen_SetHalf();
      CodeGen_ImmOp(CG_LDR, kOut, kAddress, 0);
    } else {
      CodeGen_RegOp(CG_LDR, kOut, kTable, kValue, CG_LSL, 2);
    }
  } else if (plainCopy) {
    CodeGen_RegOp(CG_MOV, kOut, CODEGEN_NONE, kValue);
  } else {
    // Each field: its kept top bits moved into the destination's place.
    BlitPixel_MoveFields(r, kOut, kField, kValue, srcBits, srcShift);
  }
  BlitPixel_Store(kOut, kDst, outBytes);
  BlitPixel_Next(r, kDst, across);
  CodeGen_ImmOp(CG_ADD, kPos, kPos, cx);
  if (skipSame) CodeGen_ImmOp(CG_ADD, kColumn, kColumn, 1);
  CodeGen_Append(next);
  CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kDst, kEnd);
  CodeGen_Branch(CODEGEN_B, CG_NE, pixelLoop);

  BlitFrame_AddWordTo(kValue, kField, kRowDst, kRowStep);
  BlitFrame_AddToWord(kValue, kRowPos, cy);
  BlitFrame_AddToWord(kValue, kRowIndex, 1);
  BlitFrame_CountDown(kValue, kRowsLeft, rowLoop);

  BlitFrame_Leave(done, kFrame);
  if (palette) {
    // The palette's pixel table, carried in the code.
    CodeGen_Align(16);
    CodeGen_Append(table);
    CodeGen_Data(r->Table, r->TableSize);
  }
  return true;
}
