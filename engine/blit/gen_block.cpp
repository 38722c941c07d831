/*
 * Emits the ARM code around a block converter: set-up, two nested loops, word packing, stores and
 * exit. The calls go in running order: Enter, then BeginBlocks, then Pack and Store for the steps
 * of a block, then Leave, all sharing the caller's label nodes. Enter works out in advance how far
 * the pointers move and keeps those distances and the end addresses in the stack frame, because
 * few registers are left for the loops. Both loops end by comparing the destination pointer with
 * an end address, so no counter is kept.
 */
#include "engine/blit/gen_block.h"

#include "codegen/codegen.h"
#include "codegen/emit_const.h"
#include "engine/blit/blitter.h"
#include "engine/blit/frame.h"
#include "engine/blit/yuv_rgb.h"

namespace blitblock {

namespace {

// The stack frame below the saved registers.
constexpr int32_t kDstEnd = 0, kColumnEnd = 4, kColumnsWalked = 8, kRowAdvance = 12, kLumaAdvance = 16,
                  kChromaAdvance = 20, kFrame = 40;
// The walk's six words must end exactly where the three channel words begin, and those must fit in
// the frame.
static_assert(kChannelWords == kChromaAdvance + 4 && kChannelWords + 12 <= kFrame);
constexpr int32_t Arg(int32_t offset) { return offset + kFrame; }

// dst = count * step (count in a register, dst != count).
void Times(int dst, int count, BlitStore step) {
  if (step.PitchTimes) {
    CodeGen_RegOp(CG_MUL, dst, count, kDstPitch);
    // The shift is exact only for a power of two: 2 pitches shift by 1, but 3 would shift by 2 and
    // give 4.
    if (step.PitchTimes > 1) CodeGen_RegOp(CG_MOV, dst, CODEGEN_NONE, dst, CG_LSL, BlitFrame_Log2(step.PitchTimes));
    return;  // a step is pitches or bytes, never both
  }
  const int32_t magnitude = step.Offset < 0 ? -step.Offset : step.Offset;
  CodeGen_MulConst(dst, count, magnitude);
  // The product is made from the magnitude and then negated, so 10 blocks of -4 bytes give 40,
  // then -40.
  if (step.Offset < 0) CodeGen_ImmOp(CG_RSB, dst, dst, 0);
}

// reg += step (a power-of-two number of pitches, or bytes).
void Advance(int reg, BlitStore step) {
  if (step.PitchTimes) CodeGen_RegOp(CG_ADD, reg, reg, kDstPitch, CG_LSL, BlitFrame_Log2(step.PitchTimes));
  if (step.Offset) CodeGen_AddConst(reg, step.Offset);
}

}  // namespace

void Enter(const BlitRoutine* r, const BlitBlockPlan& p, CodeNode* done) {
  // Prologue: planes, counts, and the steps kept in the frame.
  BlitFrame_Enter(kFrame);
  CodeGen_ImmOp(CG_LDR, kDst, 1, 0);
  CodeGen_ImmOp(CG_LDR, kY0, 2, 0);
  CodeGen_ImmOp(CG_LDR, kU, 2, 4);
  CodeGen_ImmOp(CG_LDR, kV, 2, 8);
  CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, Arg(BLITFRAME_SRC_PITCH));
  CodeGen_RegOp(CG_ADD, kY1, kY0, kScratch);
  // These two registers hold the counts only during set-up; the generator is free to reuse them
  // afterwards.
  const int blocks = 10, pairs = 11;
  CodeGen_ImmOp(CG_LDR, blocks, CODEGEN_SP, Arg(BLITFRAME_COLUMNS));
  CodeGen_ImmOp(CG_LDR, pairs, CODEGEN_SP, Arg(BLITFRAME_ROWS));
  // The arithmetic shift keeps a negative count negative for the signed test below. Columns that
  // do not fill a block are dropped: 7 columns with RepeatX 1 give 3 blocks.
  CodeGen_RegOp(CG_MOV, blocks, CODEGEN_NONE, blocks, CG_ASR, BlitFrame_Log2(2 * p.RepeatX));
  CodeGen_RegOp(CG_MOV, pairs, CODEGEN_NONE, pairs, CG_ASR, BlitFrame_Log2(2 * p.RepeatY));
  // The loops test at their bottom, so a zero count would run one block and step past the end
  // address.
  BlitFrame_SkipWhenEmpty(blocks, pairs, CG_LE, done);
  // Luma: two rows on, less the two columns of every block.
  CodeGen_RegOp(CG_MOV, 0, CODEGEN_NONE, kScratch, CG_LSL, 1);
  CodeGen_RegOp(CG_SUB, 0, 0, blocks, CG_LSL, 1);
  CodeGen_ImmOp(CG_STR, 0, CODEGEN_SP, kLumaAdvance);
  // Chroma: one chroma row on, less one sample per block.
  CodeGen_RegOp(CG_MOV, 0, CODEGEN_NONE, kScratch, CG_ASR, r->SrcChromaPitchShift);
  CodeGen_RegOp(CG_SUB, 0, 0, blocks);
  CodeGen_ImmOp(CG_STR, 0, CODEGEN_SP, kChromaAdvance);
  // The destination bytes a row of blocks walks, the step to the next row
  // pair from its end, and the end of the last row pair.
  Times(12, blocks, p.BlockStep);
  CodeGen_ImmOp(CG_STR, 12, CODEGEN_SP, kColumnsWalked);
  CodeGen_ImmOp(CG_MOV, 0, CODEGEN_NONE, 0);
  Advance(0, p.RowStep);
  // Subtracting the signed walk also serves mirrored rows: a walk of -40 bytes adds 40 back before
  // the row step.
  CodeGen_RegOp(CG_SUB, 0, 0, 12);
  CodeGen_ImmOp(CG_STR, 0, CODEGEN_SP, kRowAdvance);
  Times(0, pairs, p.RowStep);
  CodeGen_RegOp(CG_ADD, 0, kDst, 0);
  CodeGen_ImmOp(CG_STR, 0, CODEGEN_SP, kDstEnd);
}

// The column end is recomputed for every row pair from the current kDst, which Leave has already
// moved on.
void BeginBlocks(const BlitRoutine* r, CodeNode* rowLoop, CodeNode* blockLoop, CodeNode* nextBlock) {
  CodeGen_Append(rowLoop);
  CodeGen_ImmOp(CG_LDR, 0, CODEGEN_SP, kColumnsWalked);
  CodeGen_RegOp(CG_ADD, 0, kDst, 0);
  CodeGen_ImmOp(CG_STR, 0, CODEGEN_SP, kColumnEnd);

  CodeGen_Append(blockLoop);
  if (r->Index == 1) {
    // Unchanged since the previous frame (beyond the two lowest bits of
    // every sample): nothing is stored.
    CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, Arg(BLITFRAME_PREV_OFFSET));
    CodeGen_ImmOp(CG_MOV, kWord, CODEGEN_NONE, 0);
    const int bases[6][2] = {{kY0, 0}, {kY0, 1}, {kY1, 0}, {kY1, 1}, {kU, 0}, {kV, 0}};
    for (const auto& b : bases) {
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR, kY, b[0], b[1]);
      // The previous sample lies prevOffset bytes from the current one. The load's offset is taken
      // by that register, so the column is added to the address first.
      CodeGen_ImmOp(CG_ADD, kChannel, b[0], b[1]);
      CodeGen_SetByte();
      CodeGen_RegOp(CG_LDR, kChannel, kChannel, kScratch);
      CodeGen_RegOp(CG_EOR, kY, kY, kChannel);
      CodeGen_RegOp(CG_ORR, kWord, kWord, kY);
    }
    // Only bits 2 to 7 of the gathered differences count. 0x80 against 0x83 differs by 0x03 and is
    // skipped, while 0x7F against 0x80 differs by 0xFF and is redrawn.
    CodeGen_ImmOp(CG_TST, CODEGEN_NONE, kWord, 0xFC);
    CodeGen_Branch(CODEGEN_B, CG_EQ, nextBlock);
  }
}

// Half 0 or 1 picks one 16-bit half and 2 picks both, so shift 11 becomes 11 and 27. The first
// move clears the rest of the word; later fields go into bits that are still 0, where exclusive or
// simply inserts them.
void Pack(const BlitBlockStep& s, int value, int shift, bool first) {
  for (const int half : {0, 1}) {
    if (s.Half != 2 && s.Half != half) continue;
    CodeGen_RegOp(first ? CG_MOV : CG_EOR, kWord, first ? CODEGEN_NONE : kWord, value, CG_LSL, shift + 16 * half);
    first = false;
  }
}

void Store(const BlitBlockStep& s) {
  for (int32_t i = 0; i < s.StoreCount; ++i) {
    const BlitStore& at = s.Stores[i];
    int base = kDst;
    if (at.PitchTimes == 1 && at.Offset == 0) {
      CodeGen_RegOp(CG_STR, kWord, kDst, kDstPitch);
      continue;
    }
    if (at.PitchTimes) {
      // kY is free as address scratch because the step's sample has been used by now; kDst stays
      // put, as the block's other stores count from it.
      base = kY;
      if (at.PitchTimes == 1) {
        CodeGen_RegOp(CG_ADD, kY, kDst, kDstPitch);
      } else {
        CodeGen_RegOp(CG_ADD, kY, kDst, kDstPitch, CG_LSL, 1);
        // Three pitches are built as two plus one, since a single shifted add cannot form them.
        if (at.PitchTimes == 3) CodeGen_RegOp(CG_ADD, kY, kY, kDstPitch);
      }
    }
    CodeGen_ImmOp(CG_STR, kWord, base, at.Offset);
  }
}

void Leave(const BlitBlockPlan& p, CodeNode* rowLoop, CodeNode* blockLoop, CodeNode* nextBlock, CodeNode* done) {
  // A skipped block lands here too, so its pointers advance exactly as those of a drawn one.
  CodeGen_Append(nextBlock);
  Advance(kDst, p.BlockStep);
  CodeGen_ImmOp(CG_ADD, kY0, kY0, 2);
  CodeGen_ImmOp(CG_ADD, kY1, kY1, 2);
  CodeGen_ImmOp(CG_ADD, kU, kU, 1);
  CodeGen_ImmOp(CG_ADD, kV, kV, 1);
  CodeGen_ImmOp(CG_LDR, 0, CODEGEN_SP, kColumnEnd);
  CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kDst, 0);
  // Testing for inequality works whether the destination moves up or down in memory, but it relies
  // on the end being an exact multiple of the same step.
  CodeGen_Branch(CODEGEN_B, CG_NE, blockLoop);

  CodeGen_ImmOp(CG_LDR, 0, CODEGEN_SP, kRowAdvance);
  CodeGen_RegOp(CG_ADD, kDst, kDst, 0);
  CodeGen_ImmOp(CG_LDR, 0, CODEGEN_SP, kLumaAdvance);
  CodeGen_RegOp(CG_ADD, kY0, kY0, 0);
  CodeGen_RegOp(CG_ADD, kY1, kY1, 0);
  CodeGen_ImmOp(CG_LDR, 0, CODEGEN_SP, kChromaAdvance);
  CodeGen_RegOp(CG_ADD, kU, kU, 0);
  CodeGen_RegOp(CG_ADD, kV, kV, 0);
  CodeGen_ImmOp(CG_LDR, 0, CODEGEN_SP, kDstEnd);
  CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kDst, 0);
  // Each row pair moves kDst by RowStep in total, so it meets the end address after exactly the
  // counted pairs.
  CodeGen_Branch(CODEGEN_B, CG_NE, rowLoop);

  // The empty case branches to done with the frame already taken, so it has to leave through the
  // same release.
  BlitFrame_Leave(done, kFrame);
}

}  // namespace blitblock
