// The generator of adjusted planar YUV copies (same subsampling, 1:1): the
// three planes one after the other in the routine's order, byte by byte;
// with the YUV adjust table (carried after the code) every byte goes
// through its plane's part of it, luma with the ordered 2x2 dither under
// BLITFX_DITHER; without it luma gets the brightness added with a clamp and
// chroma is copied. Its twin is Blit_TwinAdjustedPlanar (yuv_dest.h).
#include <cstdint>

#include "video_out/blit/frame.h"
#include "video_out/blit/gen_pixel.h"
#include "video_out/blit/generators.h"
#include "video_out/blit/tables.h"
#include "video_out/blit/yuv_dest.h"
#include "video_out/blitter.h"
#include "video_out/codegen/codegen.h"

namespace {

// r4 to r10 as BlitFrame_PlaneWalk leaves them.
enum Reg : int { kValue = 0, kDstPitch = 3, kDst = 4, kSrc = 5, kColumns = 6, kRows = 7, kColumnStep = 8,
                 kDstAdvance = 9, kSrcAdvance = 10, kCount = 11, kDither = 12, kMap = 14 };

// The stack frame below the saved registers.
constexpr int32_t kTableBase = 0, kRowDither = 4, kFrame = 8;

// One plane: `map` the byte offset of its part of the table (-1: none).
void Plane(const BlitRoutine* r, int plane, int xShift, int yShift, int srcPitchShift, int dstPitchShift,
           int32_t map, bool dither, int32_t brightness) {
  CodeNode* rowLoop = CodeGen_NewLabel(false);
  CodeNode* columnLoop = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);
  BlitFrame_PlaneWalk(r, plane, xShift, yShift, srcPitchShift, dstPitchShift, kFrame);
  if (map >= 0) {
    CodeGen_ImmOp(CG_LDR, kMap, CODEGEN_SP, kTableBase);
    if (map) CodeGen_ImmOp(CG_ADD, kMap, kMap, map);
  }
  if (dither) {
    // Even rows start at offset 3, odd rows at 0; along a row 3, 1 or 0, 2.
    CodeGen_ImmOp(CG_MOV, kDither, CODEGEN_NONE, 3);
    CodeGen_ImmOp(CG_STR, kDither, CODEGEN_SP, kRowDither);
  }
  BlitFrame_SkipWhenEmpty(kColumns, kRows, CG_EQ, done);
  CodeGen_Append(rowLoop);
  CodeGen_RegOp(CG_MOV, kCount, CODEGEN_NONE, kColumns);
  if (dither) CodeGen_ImmOp(CG_LDR, kDither, CODEGEN_SP, kRowDither);
  CodeGen_Append(columnLoop);
  CodeGen_SetByte();
  CodeGen_ImmOp(CG_LDR_POST, kValue, kSrc, 1);
  if (map >= 0) {
    if (dither) {
      CodeGen_RegOp(CG_ADD, kValue, kValue, kDither);
      CodeGen_ImmOp(CG_EOR, kDither, kDither, 2);
    }
    CodeGen_SetByte();
    CodeGen_RegOp(CG_LDR, kValue, kMap, kValue);
  } else {
    BlitPixel_Brighten(kValue, brightness);
  }
  CodeGen_SetByte();
  CodeGen_RegOp(CG_STR_POST, kValue, kDst, kColumnStep);
  CodeGen_SetFlags();
  CodeGen_ImmOp(CG_SUB, kCount, kCount, 1);
  CodeGen_Branch(CODEGEN_B, CG_NE, columnLoop);
  CodeGen_RegOp(CG_ADD, kDst, kDst, kDstAdvance);
  CodeGen_RegOp(CG_ADD, kSrc, kSrc, kSrcAdvance);
  if (dither) {
    CodeGen_ImmOp(CG_LDR, kDither, CODEGEN_SP, kRowDither);
    CodeGen_ImmOp(CG_EOR, kDither, kDither, 3);
    CodeGen_ImmOp(CG_STR, kDither, CODEGEN_SP, kRowDither);
  }
  CodeGen_SetFlags();
  CodeGen_ImmOp(CG_SUB, kRows, kRows, 1);
  CodeGen_Branch(CODEGEN_B, CG_NE, rowLoop);
  CodeGen_Append(done);
}

}  // namespace

bool BlitGen_AdjustedPlanar(BlitRoutine* r) {
  if (!Blit_PlanarCopyAdjusts(r) || r->SrcChromaX != r->DstChromaX || r->SrcChromaY != r->DstChromaY) return false;
  if (r->Table && r->TableSize != BLIT_YUV_ADJUST_SIZE) return false;
  r->Caps = BLIT_CAPS_DITHER | BLIT_CAPS_BRIGHTNESS | BLIT_CAPS_CONTRAST | BLIT_CAPS_SATURATION | BLIT_CAPS_OFFSETS;
  const bool table = r->Table != nullptr;
  const bool dither = table && (r->Fx.Flags & BLITFX_DITHER);
  const int32_t brightness = BlitPixel_LumaBrightness(r);
  CodeNode* tableAddress = CodeGen_NewLabel(false);

  BlitFrame_Enter(kFrame);
  if (table) {
    CodeGen_Branch(CODEGEN_BL, CG_AL, tableAddress);
    CodeGen_ImmOp(CG_STR, kDither, CODEGEN_SP, kTableBase);
  }
  Plane(r, 0, 0, 0, 0, 0, table ? 0 : -1, dither, brightness);
  Plane(r, 1, r->SrcChromaX, r->SrcChromaY, r->SrcChromaPitchShift, r->DstChromaPitchShift,
        table ? BLIT_YUV_ADJUST_U : -1, false, 0);
  Plane(r, 2, r->SrcChromaX, r->SrcChromaY, r->SrcChromaPitchShift, r->DstChromaPitchShift,
        table ? BLIT_YUV_ADJUST_V : -1, false, 0);
  BlitFrame_Leave(nullptr, kFrame);
  if (table) {
    // The table's address stub, then the table.
    CodeGen_Align(4);
    BlitFrame_TableStub(r, tableAddress, kDither);
  }
  return true;
}
