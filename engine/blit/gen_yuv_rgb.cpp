// The generator of the 4:2:0 to RGB block routine: one 2x2 source block
// (one U, one V sample) per step, converted and stored by the block plan
// its twin follows too (engine/blit/yuv_rgb.h).
#include <cstdint>

#include "codegen/codegen.h"
#include "engine/blit/blitter.h"
#include "engine/blit/color.h"
#include "engine/blit/gen_block.h"
#include "engine/blit/gen_pixel.h"
#include "engine/blit/generators.h"
#include "engine/blit/yuv_rgb.h"

namespace {

using namespace blitblock;

// The generator's registers beside the walk's (gen_block.h): kY is also
// the channel with dithering, kChannel Y * YFactor, kScratch a dithering
// error.
enum : int { kYFactor = 10, kRBase = 11, kGBase = 12, kBBase = 14 };
constexpr int kBase[3] = {kRBase, kGBase, kBBase};
// The dithering errors, one word per channel in the frame.
constexpr int32_t kErrors = kChannelWords;

// A literal word loaded by pc-relative loads; placed after the code.
struct Literal {
  CodeNode* Label;
  int32_t Value;
};

}  // namespace

bool BlitGen_Yuv420ToRgb(BlitRoutine* r) {
  BlitBlockPlan p;
  if (!Blit_ServesYuv420Blocks(r) || !Blit_BlockPlan(r, &p)) return false;
  const bool signedForm = r->SignedCoefficients != 0;
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) && !signedForm;
  r->SrcAlign = r->DstPosAlign = 2;
  r->DstSizeAlign = 4;
  r->Caps = BLIT_CAPS_DITHER | BLIT_CAPS_BRIGHTNESS | BLIT_CAPS_CONTRAST | BLIT_CAPS_SATURATION | BLIT_CAPS_OFFSETS;

  Literal lit[BLIT_COEFFICIENTS + 1];
  for (int i = 0; i < BLIT_COEFFICIENTS; ++i) lit[i] = {CodeGen_NewLabel(false), r->Coefficients[i]};
  // The signed form's packed words start from the top bit of every field
  // (of both halves of a 16-bit pair), which the packing inverts.
  uint32_t tops = 0;
  for (int c = 0; c < 3; ++c) tops |= 1u << (r->DstMaskShift[c] + r->DstMaskBits[c] - 1);
  if (p.PixelBytes == 2) tops |= tops << 16;
  lit[BLIT_COEFFICIENTS] = {CodeGen_NewLabel(false), static_cast<int32_t>(tops)};
  auto load = [&](int reg, int index) { CodeGen_LabelRef(CODEGEN_REF_LOAD, reg, lit[index].Label, 0); };

  CodeNode* rowLoop = CodeGen_NewLabel(false);
  CodeNode* blockLoop = CodeGen_NewLabel(false);
  CodeNode* nextBlock = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);

  Enter(r, p, done);
  if (dither) {
    CodeGen_ImmOp(CG_MVN, 0, CODEGEN_NONE, static_cast<int32_t>(0x80000000u));
    for (int c = 0; c < 3; ++c) CodeGen_ImmOp(CG_STR, 0, CODEGEN_SP, kErrors + 4 * c);
  }

  BeginBlocks(r, rowLoop, blockLoop, nextBlock);
  // The chroma bases: R = V * VtoR + RConst, G = U * UtoG + V * VtoG +
  // GConst, B = U * UtoB + BConst.
  CodeGen_SetByte();
  CodeGen_ImmOp(CG_LDR, kY, kU, 0);
  CodeGen_SetByte();
  CodeGen_ImmOp(CG_LDR, kChannel, kV, 0);
  load(kYFactor, BLIT_VTOR);
  load(kRBase, BLIT_RCONST);
  CodeGen_Mla(CG_MLA, kRBase, kChannel, kYFactor, kRBase);
  load(kYFactor, BLIT_VTOG);
  load(kGBase, BLIT_GCONST);
  CodeGen_Mla(CG_MLA, kGBase, kChannel, kYFactor, kGBase);
  load(kYFactor, BLIT_UTOG);
  CodeGen_Mla(CG_MLA, kGBase, kY, kYFactor, kGBase);
  load(kYFactor, BLIT_UTOB);
  load(kBBase, BLIT_BCONST);
  CodeGen_Mla(CG_MLA, kBBase, kY, kYFactor, kBBase);
  load(kYFactor, BLIT_YFACTOR);

  for (const BlitBlockStep& s : p.Steps) {
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR, kY, s.Row ? kY1 : kY0, s.Column);
    if (s.Fresh && signedForm) load(kWord, BLIT_COEFFICIENTS);
    if (dither) CodeGen_RegOp(CG_MUL, kChannel, kY, kYFactor);
    const int value = dither ? kY : kChannel;
    for (int c = 0; c < 3; ++c) {
      const int n = r->DstMaskBits[c], shift = r->DstMaskShift[c];
      if (dither) {
        CodeGen_RegOp(CG_ADD, value, kChannel, kBase[c]);
        CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kErrors + 4 * c);
        CodeGen_RegOp(CG_ADD, value, value, kScratch, CG_LSR, 8 + n);
      } else {
        CodeGen_Mla(CG_MLA, value, kY, kYFactor, kBase[c]);
      }
      if (signedForm) {
        CodeGen_RegOp(CG_QDADD, value, value, value);
        CodeGen_RegOp(CG_MOV, value, CODEGEN_NONE, value, CG_LSR, 32 - n);
      } else {
        BlitPixel_ClampChannel(value, kScratch, n, dither ? kErrors + 4 * c : -1);
      }
      // The word's first field is moved in, the others added by exclusive or.
      Pack(s, value, shift, s.Fresh && c == 0 && !signedForm);
    }
    Store(s);
  }

  Leave(p, rowLoop, blockLoop, nextBlock, done);
  CodeGen_Align(4);
  for (const Literal& l : lit) {
    CodeGen_Append(l.Label);
    CodeGen_Data(&l.Value, 4);
  }
  return true;
}
