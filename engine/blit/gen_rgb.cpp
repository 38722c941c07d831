// The generator of the RGB to RGB routine at 1:1: pixel by pixel, every
// direction, each field moved to the destination's width by its top bits.
// The other scale codes, palette sources and routine 1 of the plain 16-bit
// copy are built by BlitGen_RgbToRgbScaled (gen_rgb_scaled.cpp).
#include <cstdint>

#include "codegen/codegen.h"
#include "engine/blit/blitter.h"
#include "engine/blit/frame.h"
#include "engine/blit/gen_pixel.h"
#include "engine/blit/generators.h"
#include "engine/blit/rgb.h"
#include "engine/graph/pixel_format.h"

namespace {

enum Reg : int { kValue = 0, kField = 1, kOut = 2, kDstPitch = 3, kDst = 4, kSrc = 5, kCount = 6, kRows = 7,
                 kColumns = 8, kDstRow = 9, kSrcRow = 10, kSrcPitch = 11, kByte = 12 };

}  // namespace

bool BlitGen_RgbToRgb(BlitRoutine* r) {
  if (!Blit_ServesRgbToRgb(r) || (r->SrcPixel.Flags & PF_PALETTE) || r->ScaleCodeX != 16 || r->ScaleCodeY != 16)
    return false;
  const bool plainCopy = r->SrcBits == 16 && r->DstBits == 16 && PixFmt_Equal(&r->SrcPixel, &r->DstPixel);
  if (r->Index == 1 && plainCopy) return false;
  const uint32_t masks[3] = {r->SrcPixel.RMask, r->SrcPixel.GMask, r->SrcPixel.BMask};
  int srcBits[3], srcShift[3];
  for (int c = 0; c < 3; ++c) {
    srcBits[c] = PixFmt_CountBits(masks[c]);
    srcShift[c] = PixFmt_LowestBit(masks[c]);
    if (srcBits[c] > 8 || r->DstMaskBits[c] > 8) return false;
  }
  const int inBytes = r->SrcBits / 8, outBytes = r->DstBits / 8;
  r->Caps = 0;

  CodeNode* rowLoop = CodeGen_NewLabel(false);
  CodeNode* columnLoop = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);
  BlitFrame_Enter(0);
  CodeGen_ImmOp(CG_LDR, kDstRow, 1, 0);
  CodeGen_ImmOp(CG_LDR, kSrcRow, 2, 0);
  CodeGen_ImmOp(CG_LDR, kSrcPitch, CODEGEN_SP, BLITFRAME_SRC_PITCH);
  CodeGen_ImmOp(CG_LDR, kColumns, CODEGEN_SP, BLITFRAME_COLUMNS);
  CodeGen_ImmOp(CG_LDR, kRows, CODEGEN_SP, BLITFRAME_ROWS);
  BlitFrame_SkipWhenEmpty(kColumns, kRows, CG_LE, done);
  // Along a walking column the destination moves by a pixel (or by the
  // pitch when turned), from row to row by the other.
  const int32_t across = r->DstStep * outBytes;

  CodeGen_Append(rowLoop);
  CodeGen_RegOp(CG_MOV, kDst, CODEGEN_NONE, kDstRow);
  CodeGen_RegOp(CG_MOV, kSrc, CODEGEN_NONE, kSrcRow);
  CodeGen_RegOp(CG_MOV, kCount, CODEGEN_NONE, kColumns);
  CodeGen_Append(columnLoop);
  // Read: a halfword, or the bytes of the pixel in memory order.
  if (inBytes == 2) {
    CodeGen_SetHalf();
    CodeGen_ImmOp(CG_LDR_POST, kValue, kSrc, 2);
  } else {
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR_POST, kValue, kSrc, 1);
    for (int i = 1; i < inBytes; ++i) {
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR_POST, kByte, kSrc, 1);
      CodeGen_RegOp(CG_ORR, kValue, kValue, kByte, CG_LSL, 8 * i);
    }
  }
  // Each field: its kept top bits moved into the destination's place (a
  // plain copy moves the whole pixel).
  if (plainCopy) CodeGen_RegOp(CG_MOV, kOut, CODEGEN_NONE, kValue);
  else BlitPixel_MoveFields(r, kOut, kField, kValue, srcBits, srcShift);
  // Write and step.
  if (outBytes == 3) {
    BlitPixel_Store(kOut, kDst, 3);
    BlitPixel_Next(r, kDst, across);
  } else {
    if (outBytes == 2) CodeGen_SetHalf();
    if (r->Swap) CodeGen_RegOp(CG_STR_POST, kOut, kDst, kDstPitch);
    else CodeGen_ImmOp(CG_STR_POST, kOut, kDst, across);
  }
  CodeGen_SetFlags();
  CodeGen_ImmOp(CG_SUB, kCount, kCount, 1);
  CodeGen_Branch(CODEGEN_B, CG_NE, columnLoop);
  if (r->Swap) CodeGen_ImmOp(CG_ADD, kDstRow, kDstRow, across);
  else CodeGen_RegOp(CG_ADD, kDstRow, kDstRow, kDstPitch);
  CodeGen_RegOp(CG_ADD, kSrcRow, kSrcRow, kSrcPitch);
  CodeGen_SetFlags();
  CodeGen_ImmOp(CG_SUB, kRows, kRows, 1);
  CodeGen_Branch(CODEGEN_B, CG_NE, rowLoop);
  BlitFrame_Leave(done, 0);
  return true;
}
