/*
 * Emits ARM instructions through CodeGen rather than touching pixels itself: each C++ branch or
 * loop here is settled while the routine is generated, so only the chosen instructions end up in
 * it. A generator calls these between its own load and loop code, typically a conversion into a
 * register, then the store, then the step to the next pixel.
 */
#include "engine/blit/gen_pixel.h"

#include "codegen/codegen.h"
#include "engine/blit/blitter.h"

namespace {

constexpr int kDstPitch = 3;

}  // namespace

void BlitPixel_MoveFields(const BlitRoutine* r, int out, int field, int value, const int srcBits[3],
                          const int srcShift[3]) {
  bool first = true;
  for (int c = 0; c < 3; ++c) {
    const int sb = srcBits[c], db = r->DstMaskBits[c];
    if (!sb || !db) continue;
    const int kept = sb < db ? sb : db;
    // A 6-bit source field going to 5 bits at shift 5 keeps 5: the mask is 0x3E and move is 5 + 5
    // - 6 = 4, so bit 5 lands on bit 9.
    const uint32_t keep = ((1u << kept) - 1) << (sb - kept);
    // Shifting down before masking keeps the mask within eight bits for fields of up to 8 bits,
    // which an ARM immediate can hold.
    CodeGen_RegOp(CG_MOV, field, CODEGEN_NONE, value, CG_LSR, srcShift[c]);
    CodeGen_ImmOp(CG_AND, field, field, static_cast<int32_t>(keep));
    const int move = r->DstMaskShift[c] + db - sb;  // left when positive
    CodeGen_RegOp(first ? CG_MOV : CG_ORR, out, first ? CODEGEN_NONE : out, field, move >= 0 ? CG_LSL : CG_LSR,
                  move >= 0 ? move : -move);
    first = false;
  }
  // Without this, out would still hold an earlier value when it is stored.
  if (first) CodeGen_ImmOp(CG_MOV, out, CODEGEN_NONE, 0);
}

void BlitPixel_ClampChannel(int value, int scratch, int n, int32_t errorAt) {
  // Any of the top eight bits set: 0 below, 0xFFFFFF above.
  CodeGen_ImmOp(CG_TST, CODEGEN_NONE, value, static_cast<int32_t>(0xFF000000u));
  CodeGen_SetCond(CG_NE);
  // The sign spreads over the word and is inverted: a negative sum gives 0, a too large one all
  // ones, which the BIC trims to 24 bits.
  CodeGen_RegOp(CG_MVN, value, CODEGEN_NONE, value, CG_ASR, 31);
  CodeGen_SetCond(CG_NE);
  CodeGen_ImmOp(CG_BIC, value, value, static_cast<int32_t>(0xFF000000u));
  if (errorAt >= 0) {
    // Must precede the final shift, which discards these bits. For n = 5 the 19 dropped bits end
    // up at the top of the word.
    CodeGen_RegOp(CG_MOV, scratch, CODEGEN_NONE, value, CG_LSL, 8 + n);
    CodeGen_ImmOp(CG_STR, scratch, CODEGEN_SP, errorAt);
  }
  CodeGen_RegOp(CG_MOV, value, CODEGEN_NONE, value, CG_LSR, 24 - n);
}

void BlitPixel_Brighten(int reg, int32_t brightness) {
  if (brightness > 0) {
    CodeGen_ImmOp(CG_ADD, reg, reg, brightness);
    CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, reg, 255);
    CodeGen_SetCond(CG_GT);
    CodeGen_ImmOp(CG_MOV, reg, CODEGEN_NONE, 255);
  } else if (brightness < 0) {
    // The SUB has to set the flags for the LT move: 10 - 30 gives -20, so reg becomes 0.
    CodeGen_SetFlags();
    CodeGen_ImmOp(CG_SUB, reg, reg, -brightness);
    CodeGen_SetCond(CG_LT);
    CodeGen_ImmOp(CG_MOV, reg, CODEGEN_NONE, 0);
  }
}

int32_t BlitPixel_LumaBrightness(const BlitRoutine* r) {
  const int32_t brightness = r->Fx.Brightness;
  return brightness > 255 ? 255 : brightness < -255 ? -255 : brightness;
}

void BlitPixel_Store(int value, int dst, int bytes) {
  switch (bytes) {
    case 1:
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_STR, value, dst, 0);
      break;
    case 2:
      CodeGen_SetHalf();
      CodeGen_ImmOp(CG_STR, value, dst, 0);
      break;
    case 3:
      for (int i = 0; i < 3; ++i) {
        // Uses value up: afterwards it holds only the pixel shifted right by 16.
        if (i) CodeGen_RegOp(CG_MOV, value, CODEGEN_NONE, value, CG_LSR, 8);
        CodeGen_SetByte();
        CodeGen_ImmOp(CG_STR, value, dst, i);
      }
      break;
    default:
      CodeGen_ImmOp(CG_STR, value, dst, 0);
      break;
  }
}

void BlitPixel_Next(const BlitRoutine* r, int dst, int32_t across) {
  if (r->Swap) CodeGen_RegOp(CG_ADD, dst, dst, kDstPitch);
  else CodeGen_ImmOp(CG_ADD, dst, dst, across);
}
