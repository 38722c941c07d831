// The generator of the lookup form of the 4:2:0 block routine: the block
// walk and store plan of BlitGen_Yuv420ToRgb, with every multiply replaced
// by loads from the lookup Table, which the routine carries after its code.
// Its twin is Blit_TwinYuv420Lookup (lookup.h).
//
// The table's address comes from a two-instruction stub right in front of
// it (the address of the next words, then a return), called once at entry:
// the distance from the routine's start to the table is then never an
// immediate the address form cannot encode.
#include <cstdint>

#include "codegen/codegen.h"
#include "engine/blit/blitter.h"
#include "engine/blit/frame.h"
#include "engine/blit/gen_block.h"
#include "engine/blit/generators.h"
#include "engine/blit/lookup.h"
#include "engine/blit/tables.h"
#include "engine/blit/yuv_rgb.h"

namespace {

using namespace blitblock;

// The generator's registers beside the walk's (gen_block.h): kY also holds
// a luma sample's table word, kChannel a channel's clamped byte.
enum : int { kTable = 10, kUTerm = 11, kVTerm = 12, kGreenTerm = 14 };
// The dithering carries, one word per channel in the frame.
constexpr int32_t kCarries = kChannelWords;

}  // namespace

bool BlitGen_Yuv420Lookup(BlitRoutine* r) {
  BlitBlockPlan p;
  if (!Blit_ServesYuv420Lookup(r) || !r->Table || !Blit_BlockPlan(r, &p)) return false;
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) != 0;
  r->SrcAlign = r->DstPosAlign = 2;
  r->DstSizeAlign = 4;
  r->Caps = BLIT_CAPS_DITHER | BLIT_CAPS_BRIGHTNESS | BLIT_CAPS_CONTRAST | BLIT_CAPS_SATURATION | BLIT_CAPS_OFFSETS;
  const int32_t uTable = 4 * Blit_RgbTableIndexU(r->TableSize), vTable = 4 * Blit_RgbTableIndexV(r->TableSize);

  CodeNode* rowLoop = CodeGen_NewLabel(false);
  CodeNode* blockLoop = CodeGen_NewLabel(false);
  CodeNode* nextBlock = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);
  CodeNode* tableAddress = CodeGen_NewLabel(false);

  Enter(r, p, done);
  if (dither) {
    CodeGen_ImmOp(CG_MOV, 0, CODEGEN_NONE, static_cast<int32_t>(BLIT_LOOKUP_DITHER_START));
    for (int c = 0; c < 3; ++c) CodeGen_ImmOp(CG_STR, 0, CODEGEN_SP, kCarries + 4 * c);
  }
  CodeGen_Branch(CODEGEN_BL, CG_AL, tableAddress);

  BeginBlocks(r, rowLoop, blockLoop, nextBlock);
  // The chroma terms: u = U table[U], v = V table[V]; green's halves of
  // both moved up and added.
  CodeGen_SetByte();
  CodeGen_ImmOp(CG_LDR, kY, kU, 0);
  CodeGen_ImmOp(CG_ADD, kScratch, kTable, uTable);
  CodeGen_RegOp(CG_LDR, kUTerm, kScratch, kY, CG_LSL, 2);
  CodeGen_SetByte();
  CodeGen_ImmOp(CG_LDR, kY, kV, 0);
  CodeGen_ImmOp(CG_ADD, kScratch, kTable, vTable);
  CodeGen_RegOp(CG_LDR, kVTerm, kScratch, kY, CG_LSL, 2);
  CodeGen_RegOp(CG_MOV, kGreenTerm, CODEGEN_NONE, kUTerm, CG_LSL, 16);
  CodeGen_RegOp(CG_ADD, kGreenTerm, kGreenTerm, kVTerm, CG_LSL, 16);
  const int terms[3] = {kVTerm, kGreenTerm, kUTerm};

  for (const BlitBlockStep& s : p.Steps) {
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR, kY, s.Row ? kY1 : kY0, s.Column);
    CodeGen_RegOp(CG_LDR, kY, kTable, kY, CG_LSL, 2);
    for (int c = 0; c < 3; ++c) {
      const int n = r->DstMaskBits[c], shift = r->DstMaskShift[c];
      CodeGen_RegOp(CG_ADD, kChannel, kY, terms[c]);
      if (dither) {
        // The byte the channel's last lookup gave, its dropped bits onto
        // the table index.
        CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kCarries + 4 * c);
        CodeGen_RegOp(CG_ADD, kChannel, kChannel, kScratch, CG_LSL, 20 - n);
      }
      CodeGen_SetByte();
      CodeGen_RegOp(CG_LDR, kChannel, kTable, kChannel, CG_LSR, 20);
      if (dither) {
        CodeGen_ImmOp(CG_STR, kChannel, CODEGEN_SP, kCarries + 4 * c);
        if (n < 8) CodeGen_ImmOp(CG_AND, kChannel, kChannel, (1 << n) - 1);
      } else if (n < 8) {
        CodeGen_RegOp(CG_MOV, kChannel, CODEGEN_NONE, kChannel, CG_LSR, 8 - n);
      }
      // The word's first field is moved in, the others added by exclusive or.
      Pack(s, kChannel, shift, s.Fresh && c == 0);
    }
    Store(s);
  }

  Leave(p, rowLoop, blockLoop, nextBlock, done);
  // The table's address stub, then the table.
  CodeGen_Align(4);
  BlitFrame_TableStub(r, tableAddress, kTable);
  return true;
}
