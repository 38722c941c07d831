// The generator of planar YUV into packed 4:2:2 at 1:1: one destination
// line per outer step, one word (a pixel pair) per inner step, in every
// direction and from 4:2:0, 4:2:2 and 4:4:4 sources. Its twin is
// Blit_TwinPlanarToPacked422 (yuv_dest.h): the same pairs, the same chroma
// choice, the same brightness clamp.
//
// A word is stored as two halfwords: a destination pitch need only be even
// (two bytes per pixel), and a word store at an address that is not a
// multiple of 4 would, on these processors, write the aligned word around
// it instead.
#include <cstdint>

#include "codegen/codegen.h"
#include "codegen/emit_const.h"
#include "engine/blit/blitter.h"
#include "engine/blit/frame.h"
#include "engine/blit/gen_pixel.h"
#include "engine/blit/generators.h"
#include "engine/blit/yuv_dest.h"

namespace {

enum Reg : int {
  kFirst = 0,    // the first luma sample of the pair in the walk; scratch
  kU = 1, kV = 2,
  kDstPitch = 3,
  kDst = 4, kLuma = 5, kUPtr = 6, kVPtr = 7,
  kCount = 8,    // words left in the line
  kSecond = 9,   // the second luma sample; scratch
  kLumaStep = 10,  // turned: the source pitch
  kWord = 11,
  kScratch = 12,
  kChromaStep = 14,  // turned: the chroma pointers' step per word
};

// The stack frame below the saved registers.
constexpr int32_t kDstBase = 0, kLumaBase = 4, kWords = 16, kLines = 20, kLine = 24, kSrcPitch = 28,
                  kChromaPitch = 32, kFrame = 40;
constexpr int32_t kUBase = kLumaBase + 4, kVBase = kLumaBase + 8;
constexpr int32_t Arg(int32_t offset) { return offset + kFrame; }

}  // namespace

bool BlitGen_PlanarToPacked422(BlitRoutine* r) {
  BlitPacked422Layout l{};
  if (!Blit_ServesPlanarToPacked422(r) || !Blit_Packed422Layout(&r->DstPixel, &l)) return false;
  r->SrcAlign = r->DstPosAlign = r->DstSizeAlign = 2;
  r->Caps = BLIT_CAPS_BRIGHTNESS;
  const int32_t brightness = BlitPixel_LumaBrightness(r);
  const bool swap = r->Swap != 0;
  const int first = r->MirrorX ? l.Y1 : l.Y0, second = r->MirrorX ? l.Y0 : l.Y1;

  CodeNode* lineLoop = CodeGen_NewLabel(false);
  CodeNode* wordLoop = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);

  BlitFrame_Enter(kFrame);
  CodeGen_ImmOp(CG_LDR, kDst, 1, 0);
  CodeGen_AddConst(kDst, Blit_Packed422WordStart(r));
  CodeGen_ImmOp(CG_STR, kDst, CODEGEN_SP, kDstBase);
  BlitFrame_KeepSource(r, kScratch, kFrame, kLumaBase, kSrcPitch, kChromaPitch);
  // Destination lines are the walk's rows, or its columns when turned;
  // pixel pairs run along the other.
  CodeGen_ImmOp(CG_LDR, kCount, CODEGEN_SP, Arg(swap ? BLITFRAME_ROWS : BLITFRAME_COLUMNS));
  CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, Arg(swap ? BLITFRAME_COLUMNS : BLITFRAME_ROWS));
  CodeGen_RegOp(CG_MOV, kCount, CODEGEN_NONE, kCount, CG_ASR, 1);
  BlitFrame_SkipWhenEmpty(kCount, kScratch, CG_LE, done);
  CodeGen_ImmOp(CG_STR, kCount, CODEGEN_SP, kWords);
  CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kLines);
  CodeGen_ImmOp(CG_MOV, kScratch, CODEGEN_NONE, 0);
  CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kLine);

  // Line L: the destination L pitches on; the source row L (its chroma
  // row L >> chroma y), or when turned the source column L (chroma column
  // L >> chroma x).
  CodeGen_Append(lineLoop);
  CodeGen_ImmOp(CG_LDR, kFirst, CODEGEN_SP, kLine);
  CodeGen_ImmOp(CG_LDR, kDst, CODEGEN_SP, kDstBase);
  CodeGen_Mla(CG_MLA, kDst, kFirst, kDstPitch, kDst);
  CodeGen_ImmOp(CG_LDR, kLuma, CODEGEN_SP, kLumaBase);
  CodeGen_ImmOp(CG_LDR, kUPtr, CODEGEN_SP, kUBase);
  CodeGen_ImmOp(CG_LDR, kVPtr, CODEGEN_SP, kVBase);
  if (swap) {
    CodeGen_RegOp(CG_ADD, kLuma, kLuma, kFirst);
    CodeGen_RegOp(CG_MOV, kWord, CODEGEN_NONE, kFirst, CG_ASR, r->SrcChromaX);
    CodeGen_ImmOp(CG_LDR, kLumaStep, CODEGEN_SP, kSrcPitch);
    CodeGen_ImmOp(CG_LDR, kChromaStep, CODEGEN_SP, kChromaPitch);
    // Two source rows per word: one chroma row, or two without vertical
    // subsampling.
    if (r->SrcChromaY == 0) CodeGen_RegOp(CG_MOV, kChromaStep, CODEGEN_NONE, kChromaStep, CG_LSL, 1);
  } else {
    CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kSrcPitch);
    CodeGen_Mla(CG_MLA, kLuma, kFirst, kScratch, kLuma);
    CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kFirst, CG_ASR, r->SrcChromaY);
    CodeGen_ImmOp(CG_LDR, kSecond, CODEGEN_SP, kChromaPitch);
    CodeGen_RegOp(CG_MUL, kWord, kScratch, kSecond);
  }
  CodeGen_RegOp(CG_ADD, kUPtr, kUPtr, kWord);
  CodeGen_RegOp(CG_ADD, kVPtr, kVPtr, kWord);
  CodeGen_ImmOp(CG_LDR, kCount, CODEGEN_SP, kWords);

  CodeGen_Append(wordLoop);
  if (swap) {
    CodeGen_SetByte();
    CodeGen_RegOp(CG_LDR, kSecond, kLuma, kLumaStep);
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR, kFirst, kLuma, 0);
    CodeGen_RegOp(CG_ADD, kLuma, kLuma, kLumaStep, CG_LSL, 1);
    CodeGen_SetByte();
    CodeGen_RegOp(CG_LDR_POST, kU, kUPtr, kChromaStep);
    CodeGen_SetByte();
    CodeGen_RegOp(CG_LDR_POST, kV, kVPtr, kChromaStep);
  } else {
    // Without horizontal subsampling the pair's second chroma sample is
    // skipped.
    const int32_t chromaStep = 2 >> r->SrcChromaX;
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR_POST, kFirst, kLuma, 1);
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR_POST, kSecond, kLuma, 1);
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR_POST, kU, kUPtr, chromaStep);
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR_POST, kV, kVPtr, chromaStep);
  }
  BlitPixel_Brighten(kFirst, brightness);
  BlitPixel_Brighten(kSecond, brightness);
  CodeGen_RegOp(CG_MOV, kWord, CODEGEN_NONE, kFirst, CG_LSL, 8 * first);
  CodeGen_RegOp(CG_ORR, kWord, kWord, kSecond, CG_LSL, 8 * second);
  CodeGen_RegOp(CG_ORR, kWord, kWord, kU, CG_LSL, 8 * l.U);
  CodeGen_RegOp(CG_ORR, kWord, kWord, kV, CG_LSL, 8 * l.V);
  CodeGen_SetHalf();
  CodeGen_ImmOp(CG_STR, kWord, kDst, 0);
  CodeGen_RegOp(CG_MOV, kWord, CODEGEN_NONE, kWord, CG_LSR, 16);
  CodeGen_SetHalf();
  CodeGen_ImmOp(CG_STR, kWord, kDst, 2);
  CodeGen_ImmOp(CG_ADD, kDst, kDst, r->MirrorX ? -4 : 4);
  CodeGen_SetFlags();
  CodeGen_ImmOp(CG_SUB, kCount, kCount, 1);
  CodeGen_Branch(CODEGEN_B, CG_NE, wordLoop);

  CodeGen_ImmOp(CG_LDR, kFirst, CODEGEN_SP, kLine);
  CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kLines);
  CodeGen_ImmOp(CG_ADD, kFirst, kFirst, 1);
  CodeGen_ImmOp(CG_STR, kFirst, CODEGEN_SP, kLine);
  CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kFirst, kScratch);
  CodeGen_Branch(CODEGEN_B, CG_NE, lineLoop);

  BlitFrame_Leave(done, kFrame);
  return true;
}
