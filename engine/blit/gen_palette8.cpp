// The generator of planar YUV into 8-bit palettes: one destination row per
// outer step, one pixel per inner step; the source is sampled at a
// horizontal position in 1/16 pixels (luma at position >> 4, chroma at
// position >> (4 + chroma x shift), both by scaled register offsets) and a
// vertical one per row. The pixel is the first byte of the inverse
// palette's entry for the three components. Dithering keeps the three
// errors in the stack frame. Its twin is Blit_TwinYuvToPalette8
// (palette8.h).
//
// The inverse palette travels after the code and its address comes from a
// stub in front of it, as in the lookup form of the 4:2:0 routine.
#include <cstdint>

#include "codegen/codegen.h"
#include "engine/blit/blitter.h"
#include "engine/blit/frame.h"
#include "engine/blit/generators.h"
#include "engine/blit/palette8.h"
#include "engine/blit/tables.h"

namespace {

enum Reg : int {
  kYs = 0, kUs = 1, kVs = 2,  // the samples, then the components with their errors
  kDstPitch = 3,
  kDst = 4, kYRow = 5, kURow = 6, kVRow = 7,
  kPos = 8,      // horizontal position in 1/16 source pixels
  kCount = 9,    // pixels left in the row
  kTable = 10,
  kEntry = 11,   // the entry's address
  kScratch = 12,
  kStepX = 14,   // ScaleCodeX
};

// The stack frame below the saved registers.
constexpr int32_t kDstRow = 0, kPosY = 4, kRowsLeft = 8, kYBase = 12, kUBase = 16, kVBase = 20, kSrcPitch = 24,
                  kChromaPitch = 28, kErrors = 32, kFrame = 48;
constexpr int32_t Arg(int32_t offset) { return offset + kFrame; }

// reg = clamp(reg, BLIT_PALETTE8_LOW, BLIT_PALETTE8_HIGH).
void Hold(int reg) {
  CodeGen_ImmOp(CG_CMN, CODEGEN_NONE, reg, -BLIT_PALETTE8_LOW);
  CodeGen_SetCond(CG_LT);
  CodeGen_ImmOp(CG_MVN, reg, CODEGEN_NONE, -BLIT_PALETTE8_LOW - 1);
  CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, reg, BLIT_PALETTE8_HIGH + 1);
  CodeGen_SetCond(CG_GE);
  CodeGen_ImmOp(CG_MOV, reg, CODEGEN_NONE, BLIT_PALETTE8_HIGH + 1);
  CodeGen_SetCond(CG_GE);
  CodeGen_ImmOp(CG_SUB, reg, reg, 1);
}

}  // namespace

bool BlitGen_YuvToPalette8(BlitRoutine* r) {
  if (!Blit_ServesYuvToPalette8(r) || !r->Table || r->TableSize != BLIT_INVERSE_PALETTE_SIZE) return false;
  r->Caps = BLIT_CAPS_DITHER | BLIT_CAPS_BRIGHTNESS | BLIT_CAPS_CONTRAST | BLIT_CAPS_SATURATION | BLIT_CAPS_OFFSETS;
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) != 0;
  const int32_t cx = r->ScaleCodeX > 0 ? r->ScaleCodeX : 16, cy = r->ScaleCodeY > 0 ? r->ScaleCodeY : 16;
  const int32_t across = r->DstStep < 0 ? -1 : 1;

  CodeNode* rowLoop = CodeGen_NewLabel(false);
  CodeNode* pixelLoop = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);
  CodeNode* tableAddress = CodeGen_NewLabel(false);
  CodeNode* stepX = CodeGen_NewLabel(false);

  BlitFrame_Enter(kFrame);
  CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, Arg(BLITFRAME_ROWS));
  CodeGen_ImmOp(CG_LDR, kCount, CODEGEN_SP, Arg(BLITFRAME_COLUMNS));
  BlitFrame_SkipWhenEmpty(kScratch, kCount, CG_LE, done);
  CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kRowsLeft);
  CodeGen_ImmOp(CG_LDR, kScratch, 1, 0);
  CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kDstRow);
  BlitFrame_KeepSource(r, kScratch, kFrame, kYBase, kSrcPitch, kChromaPitch);
  CodeGen_ImmOp(CG_MOV, kScratch, CODEGEN_NONE, 0);
  CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kPosY);
  if (dither)
    for (int m = 0; m < 3; ++m) CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kErrors + 4 * m);
  CodeGen_Branch(CODEGEN_BL, CG_AL, tableAddress);
  CodeGen_LabelRef(CODEGEN_REF_LOAD, kStepX, stepX, 0);

  // Row: the source row at the vertical position, its chroma row by the
  // vertical subsampling.
  CodeGen_Append(rowLoop);
  CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kPosY);
  CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kScratch, CG_ASR, 4);
  CodeGen_ImmOp(CG_LDR, kYRow, CODEGEN_SP, kYBase);
  CodeGen_ImmOp(CG_LDR, kEntry, CODEGEN_SP, kSrcPitch);
  CodeGen_Mla(CG_MLA, kYRow, kScratch, kEntry, kYRow);
  CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kScratch, CG_ASR, r->SrcChromaY);
  CodeGen_ImmOp(CG_LDR, kEntry, CODEGEN_SP, kChromaPitch);
  CodeGen_RegOp(CG_MUL, kPos, kScratch, kEntry);
  CodeGen_ImmOp(CG_LDR, kURow, CODEGEN_SP, kUBase);
  CodeGen_RegOp(CG_ADD, kURow, kURow, kPos);
  CodeGen_ImmOp(CG_LDR, kVRow, CODEGEN_SP, kVBase);
  CodeGen_RegOp(CG_ADD, kVRow, kVRow, kPos);
  CodeGen_ImmOp(CG_LDR, kDst, CODEGEN_SP, kDstRow);
  CodeGen_ImmOp(CG_LDR, kCount, CODEGEN_SP, Arg(BLITFRAME_COLUMNS));
  CodeGen_ImmOp(CG_MOV, kPos, CODEGEN_NONE, 0);

  CodeGen_Append(pixelLoop);
  CodeGen_SetByte();
  CodeGen_RegOp(CG_LDR, kYs, kYRow, kPos, CG_LSR, 4);
  CodeGen_SetByte();
  CodeGen_RegOp(CG_LDR, kUs, kURow, kPos, CG_LSR, 4 + r->SrcChromaX);
  CodeGen_SetByte();
  CodeGen_RegOp(CG_LDR, kVs, kVRow, kPos, CG_LSR, 4 + r->SrcChromaX);
  CodeGen_RegOp(CG_ADD, kPos, kPos, kStepX);
  if (dither) {
    for (int m = 0; m < 3; ++m) {
      CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kErrors + 4 * m);
      CodeGen_RegOp(CG_ADD, m, m, kScratch);
      Hold(m);
    }
  }
  // The entry: bits 5 to 8 of Y, U and V.
  CodeGen_ImmOp(CG_AND, kScratch, kYs, 0x1E0);
  CodeGen_RegOp(CG_ADD, kEntry, kTable, kScratch, CG_LSL, 5);
  CodeGen_ImmOp(CG_AND, kScratch, kUs, 0x1E0);
  CodeGen_RegOp(CG_ADD, kEntry, kEntry, kScratch, CG_LSL, 1);
  CodeGen_ImmOp(CG_AND, kScratch, kVs, 0x1E0);
  CodeGen_RegOp(CG_ADD, kEntry, kEntry, kScratch, CG_LSR, 3);
  CodeGen_SetByte();
  CodeGen_ImmOp(CG_LDR, kScratch, kEntry, 0);
  CodeGen_SetByte();
  if (r->Swap) CodeGen_RegOp(CG_STR_POST, kScratch, kDst, kDstPitch);
  else CodeGen_ImmOp(CG_STR_POST, kScratch, kDst, across);
  if (dither) {
    // What the chosen colour missed of each component goes to the next pixel.
    for (int m = 0; m < 3; ++m) {
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR, kScratch, kEntry, 1 + m);
      CodeGen_RegOp(CG_SUB, m, m, kScratch);
      CodeGen_ImmOp(CG_STR, m, CODEGEN_SP, kErrors + 4 * m);
    }
  }
  CodeGen_SetFlags();
  CodeGen_ImmOp(CG_SUB, kCount, kCount, 1);
  CodeGen_Branch(CODEGEN_B, CG_NE, pixelLoop);

  // Next row: the destination one row on (a pixel when turned), the
  // vertical position by ScaleCodeY.
  CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kDstRow);
  if (r->Swap) CodeGen_ImmOp(CG_ADD, kScratch, kScratch, across);
  else CodeGen_RegOp(CG_ADD, kScratch, kScratch, kDstPitch);
  CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kDstRow);
  CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kPosY);
  CodeGen_LabelRef(CODEGEN_REF_LOAD, kEntry, stepX, 4);
  CodeGen_RegOp(CG_ADD, kScratch, kScratch, kEntry);
  CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kPosY);
  BlitFrame_CountDown(kScratch, kRowsLeft, rowLoop);

  BlitFrame_Leave(done, kFrame);
  // The scale codes, the table's address stub, then the table.
  CodeGen_Align(4);
  CodeGen_Append(stepX);
  CodeGen_Data(&cx, 4);
  CodeGen_Data(&cy, 4);
  BlitFrame_TableStub(r, tableAddress, kTable);
  return true;
}
