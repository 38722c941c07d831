/*
 * Emits the ARM instruction sequences that blit routine generators build on: entry and exit, plane
 * setup, a plane copy loop, counters and pointers held in stack words, and a table stub. The
 * functions run at generation time and append to the code being generated, so their order is the
 * order of execution. BlitFrame_Enter comes first and BlitFrame_Leave last, with the same frame
 * size; between them the call's stack arguments are found at that size plus a BLITFRAME_ offset.
 */
#include "engine/blit/frame.h"

#include "codegen/codegen.h"
#include "codegen/emit_const.h"
#include "engine/blit/blitter.h"

namespace {

// Registers 0 to 3 arrive with the first four arguments of BlitRoutineFn. The routine pointer in
// register 0 may be overwritten, because the settings are already built into the code.
enum Reg : int { kValue = 0, kDstPlanes = 1, kSrcPlanes = 2, kDstPitch = 3, kDst = 4, kSrc = 5, kColumns = 6,
                 kRows = 7, kColumnStep = 8, kDstAdvance = 9, kSrcAdvance = 10, kCount = 11, kPitch = 12 };

// reg = (reg + (1 << shift) - 1) >> shift: a chroma count rounded up.
void ShiftUp(int reg, int shift) {
  if (!shift) return;
  // For 5 columns and a shift of 1 the emitted code computes (5 + 1) >> 1 = 3, so an odd edge
  // keeps its chroma sample.
  CodeGen_ImmOp(CG_ADD, reg, reg, (1 << shift) - 1);
  CodeGen_RegOp(CG_MOV, reg, CODEGEN_NONE, reg, CG_LSR, shift);
}

}  // namespace

// Leaves the pointers, counts and steps of one plane in registers for a byte loop. Registers 1 to
// 3 are only read, so it can be emitted again for the next plane.
void BlitFrame_PlaneWalk(const BlitRoutine* r, int plane, int xShift, int yShift, int srcPitchShift,
                         int dstPitchShift, int32_t frame) {
  CodeGen_ImmOp(CG_LDR, kDst, kDstPlanes, 4 * plane);
  CodeGen_ImmOp(CG_LDR, kSrc, kSrcPlanes, 4 * plane);
  CodeGen_ImmOp(CG_LDR, kColumns, CODEGEN_SP, frame + BLITFRAME_COLUMNS);
  CodeGen_ImmOp(CG_LDR, kRows, CODEGEN_SP, frame + BLITFRAME_ROWS);
  ShiftUp(kColumns, xShift);
  ShiftUp(kRows, yShift);
  // The source moves on by its pitch less the columns read.
  CodeGen_ImmOp(CG_LDR, kSrcAdvance, CODEGEN_SP, frame + BLITFRAME_SRC_PITCH);
  // An arithmetic shift keeps the sign of a negative pitch.
  if (srcPitchShift) CodeGen_RegOp(CG_MOV, kSrcAdvance, CODEGEN_NONE, kSrcAdvance, CG_ASR, srcPitchShift);
  CodeGen_RegOp(CG_SUB, kSrcAdvance, kSrcAdvance, kColumns);
  // Destination steps: along a column by DstStep bytes (or by the pitch
  // when x and y are exchanged), from row to row by the other; after a row
  // the pointer moves by the row step less the columns walked.
  CodeGen_RegOp(CG_MOV, kPitch, CODEGEN_NONE, kDstPitch, CG_ASR, dstPitchShift);
  const int across = r->DstStep < 0 ? -1 : 1;
  if (r->Swap) {
    // kDstAdvance = across - columns * pitch
    CodeGen_RegOp(CG_MOV, kColumnStep, CODEGEN_NONE, kPitch);
    // With 4 columns and a pitch of 100, the column walk moves 400 bytes; adding 1 - 400 leaves
    // the pointer one byte beside the row's start.
    CodeGen_RegOp(CG_MUL, kDstAdvance, kColumns, kPitch);
    CodeGen_ImmOp(CG_RSB, kDstAdvance, kDstAdvance, 0);
    CodeGen_ImmOp(CG_ADD, kDstAdvance, kDstAdvance, across);
  } else {
    // kDstAdvance = pitch - columns * across
    CodeGen_ImmOp(CG_MOV, kColumnStep, CODEGEN_NONE, across);
    // Mirrored, 4 columns move the pointer by -4, so a pitch of 100 needs an advance of 104 to
    // reach the next row.
    CodeGen_RegOp(across > 0 ? CG_SUB : CG_ADD, kDstAdvance, kPitch, kColumns);
  }
}

// Passes a frame of 0, so it belongs in a routine that has not lowered the stack pointer for
// locals.
void BlitFrame_CopyPlane(const BlitRoutine* r, int plane, int xShift, int yShift, int srcPitchShift,
                         int dstPitchShift) {
  CodeNode* rowLoop = CodeGen_NewLabel(false);
  CodeNode* columnLoop = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);
  BlitFrame_PlaneWalk(r, plane, xShift, yShift, srcPitchShift, dstPitchShift, 0);
  // Both loops test at the bottom; a count of zero would wrap round instead of ending.
  BlitFrame_SkipWhenEmpty(kColumns, kRows, CG_EQ, done);
  CodeGen_Append(rowLoop);
  CodeGen_RegOp(CG_MOV, kCount, CODEGEN_NONE, kColumns);
  CodeGen_Append(columnLoop);
  CodeGen_SetByte();
  CodeGen_ImmOp(CG_LDR_POST, kValue, kSrc, 1);
  CodeGen_SetByte();
  CodeGen_RegOp(CG_STR_POST, kValue, kDst, kColumnStep);
  // The subtraction must set the flags, since the branch after it tests them.
  CodeGen_SetFlags();
  CodeGen_ImmOp(CG_SUB, kCount, kCount, 1);
  CodeGen_Branch(CODEGEN_B, CG_NE, columnLoop);
  CodeGen_RegOp(CG_ADD, kDst, kDst, kDstAdvance);
  CodeGen_RegOp(CG_ADD, kSrc, kSrc, kSrcAdvance);
  CodeGen_SetFlags();
  CodeGen_ImmOp(CG_SUB, kRows, kRows, 1);
  CodeGen_Branch(CODEGEN_B, CG_NE, rowLoop);
  CodeGen_Append(done);
}

void BlitFrame_Enter(int32_t frame) {
  CodeGen_Prologue();
  // Lowered after the prologue, so locals start at the stack pointer and the arguments lie frame
  // bytes further up.
  if (frame) CodeGen_ImmOp(CG_SUB, CODEGEN_SP, CODEGEN_SP, frame);
}

void BlitFrame_Leave(CodeNode* done, int32_t frame) {
  // The label stands before the frame is released, so an early exit to it also gives the frame
  // back.
  if (done) CodeGen_Append(done);
  if (frame) CodeGen_ImmOp(CG_ADD, CODEGEN_SP, CODEGEN_SP, frame);
  CodeGen_Epilogue();
}

// cond is applied to each comparison with zero in turn: CG_EQ leaves on zero only, while a signed
// less-or-equal would leave on negative counts too.
void BlitFrame_SkipWhenEmpty(int a, int b, int cond, CodeNode* done) {
  CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, a, 0);
  CodeGen_Branch(CODEGEN_B, cond, done);
  CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, b, 0);
  CodeGen_Branch(CODEGEN_B, cond, done);
}

// Copies the three plane pointers and both pitches into locals, where they can be advanced without
// changing the caller's array. reg must not be kSrcPlanes, which is read again for each plane.
void BlitFrame_KeepSource(const BlitRoutine* r, int reg, int32_t frame, int32_t planesAt, int32_t pitchAt,
                          int32_t chromaPitchAt) {
  for (int plane = 0; plane < 3; ++plane) {
    CodeGen_ImmOp(CG_LDR, reg, kSrcPlanes, 4 * plane);
    CodeGen_ImmOp(CG_STR, reg, CODEGEN_SP, planesAt + 4 * plane);
  }
  CodeGen_ImmOp(CG_LDR, reg, CODEGEN_SP, frame + BLITFRAME_SRC_PITCH);
  CodeGen_ImmOp(CG_STR, reg, CODEGEN_SP, pitchAt);
  CodeGen_RegOp(CG_MOV, reg, CODEGEN_NONE, reg, CG_ASR, r->SrcChromaPitchShift);
  CodeGen_ImmOp(CG_STR, reg, CODEGEN_SP, chromaPitchAt);
}

// The store between subtraction and branch leaves the flags alone. The body has run before the
// test, so the word must start at 1 or more.
void BlitFrame_CountDown(int reg, int32_t at, CodeNode* loop) {
  CodeGen_ImmOp(CG_LDR, reg, CODEGEN_SP, at);
  CodeGen_SetFlags();
  CodeGen_ImmOp(CG_SUB, reg, reg, 1);
  CodeGen_ImmOp(CG_STR, reg, CODEGEN_SP, at);
  CodeGen_Branch(CODEGEN_B, CG_NE, loop);
}

void BlitFrame_AddToWord(int reg, int32_t at, int32_t value) {
  CodeGen_ImmOp(CG_LDR, reg, CODEGEN_SP, at);
  CodeGen_ImmOp(CG_ADD, reg, reg, value);
  CodeGen_ImmOp(CG_STR, reg, CODEGEN_SP, at);
}

// Keeps the distance walked along a row apart from the step between rows. For 100 mirrored pixels
// of 2 bytes the span is -200 and the step the pitch; with axes exchanged the span is 100 * pitch
// and the step -2. span must not be kDstPitch, which is read after span is written.
void BlitFrame_RowSpan(const BlitRoutine* r, int columns, int bytes, int span, int step, int32_t spanAt,
                       int32_t stepAt) {
  const int32_t across = r->DstStep * bytes;
  if (r->Swap) {
    CodeGen_RegOp(CG_MUL, span, columns, kDstPitch);
    CodeGen_ImmOp(CG_MOV, step, CODEGEN_NONE, across);
  } else {
    CodeGen_MulConst(span, columns, bytes);
    if (across < 0) CodeGen_ImmOp(CG_RSB, span, span, 0);
    CodeGen_RegOp(CG_MOV, step, CODEGEN_NONE, kDstPitch);
  }
  CodeGen_ImmOp(CG_STR, span, CODEGEN_SP, spanAt);
  CodeGen_ImmOp(CG_STR, step, CODEGEN_SP, stepAt);
}

// Unlike BlitFrame_AddToWord, the amount is read when the routine runs. The sum also stays in reg,
// so scratch must be another register.
void BlitFrame_AddWordTo(int reg, int scratch, int32_t at, int32_t byAt) {
  CodeGen_ImmOp(CG_LDR, reg, CODEGEN_SP, at);
  CodeGen_ImmOp(CG_LDR, scratch, CODEGEN_SP, byAt);
  CodeGen_RegOp(CG_ADD, reg, reg, scratch);
  CodeGen_ImmOp(CG_STR, reg, CODEGEN_SP, at);
}

// The stub is called with a branch that sets the link register and returns with the table's
// address in reg. The data follows the return, so execution does not run into it.
void BlitFrame_TableStub(const BlitRoutine* r, CodeNode* stub, int reg) {
  CodeNode* table = CodeGen_NewLabel(false);
  CodeGen_Append(stub);
  CodeGen_LabelRef(CODEGEN_REF_ADDRESS, reg, table, 0);
  CodeGen_RegOp(CG_MOV, CODEGEN_PC, CODEGEN_NONE, CODEGEN_LR);
  CodeGen_Append(table);
  CodeGen_Data(r->Table, r->TableSize);
}

// Rounds up when v is no power of two: 16 gives 4, 5 gives 3, and 1 or less gives 0.
int BlitFrame_Log2(int32_t v) {
  int k = 0;
  while ((1 << k) < v) ++k;
  return k;
}
