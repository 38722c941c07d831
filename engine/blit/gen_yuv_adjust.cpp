// The generator of adjusted planar YUV copies (same subsampling, 1:1): the
// three planes one after the other in the routine's order, byte by byte;
// with the YUV adjust table (carried after the code) every byte goes
// through its plane's part of it, luma with the ordered 2x2 dither under
// BLITFX_DITHER; without it luma gets the brightness added with a clamp and
// chroma is copied. Its twin is Blit_TwinAdjustedPlanar (yuv_dest.h).
//
// The same walk serves planar YUV destinations whose chroma is sampled
// from another layout (twin Blit_TwinToPlanarYuv): 4:2:2 and 4:4:4 sources
// into 4:2:0 (two chroma rows averaged, or every second sample of every
// second row), and 8-bit palette sources through the palette YUV table,
// each chroma cell from its top-left index; and RGB sources converted with
// shifted adds (the choices of open_choices.h).
#include <cstdint>

#include "codegen/codegen.h"
#include "engine/blit/blitter.h"
#include "engine/blit/frame.h"
#include "engine/blit/generators.h"
#include "engine/blit/tables.h"
#include "engine/blit/yuv_dest.h"
#include "engine/graph/pixel_format.h"

namespace {

enum Reg : int { kValue = 0, kDstPitch = 3, kDst = 4, kSrc = 5, kColumns = 6, kRows = 7, kColumnStep = 8,
                 kDstAdvance = 9, kSrcAdvance = 10, kCount = 11, kDither = 12, kMap = 14 };
// In the averaging loop: the source chroma pitch, and the lower row's byte
// (the column count then waits in the frame).
constexpr int kPitch = kDither, kLower = kColumns;
// In the RGB loop: the three channels (the column count waits in the frame;
// no table and no dither there).
constexpr int kRed = kColumns, kGreen = kDither, kBlue = kMap;

// The stack frame below the saved registers.
constexpr int32_t kTableBase = 0, kRowDither = 4, kColumnCount = 8, kFrame = 16;
constexpr int32_t Arg(int32_t offset) { return offset + kFrame; }

// reg = (reg + (1 << shift) - 1) >> shift: a chroma count rounded up.
void ShiftUp(int reg, int shift) {
  if (!shift) return;
  CodeGen_ImmOp(CG_ADD, reg, reg, (1 << shift) - 1);
  CodeGen_RegOp(CG_MOV, reg, CODEGEN_NONE, reg, CG_LSR, shift);
}

// One destination plane and how it is read.
struct PlaneWalk {
  int Plane = 0;            // destination plane
  int SrcPlane = 0;         // source plane read
  int XShift = 0, YShift = 0;  // the plane's walking columns and rows: shifted right, rounded up
  int SrcPitchShift = 0, DstPitchShift = 0;
  int SrcColumnShift = 0;   // source bytes per column: 1 << this
  int SrcRowShift = 0;      // source rows per row: 1 << this
  bool Average = false;     // with the source row below, each byte halved before the add
  int32_t Map = -1;         // the byte offset of the plane's part of the table (-1: none)
  bool Dither = false;
  int32_t Brightness = 0;
  // RGB source pixels (0: bytes of YUV or palette indices): the bytes per
  // pixel, and each channel's field (bits and lowest bit), widened to 8
  // bits by shifting only.
  int RgbBytes = 0;
  int ChannelBits[3] = {}, ChannelShift[3] = {};
};

// reg = the 8-bit channel c of the pixel in kValue.
void Channel(const PlaneWalk& w, int c, int reg) {
  const int bits = w.ChannelBits[c], shift = w.ChannelShift[c];
  if (!bits) {
    CodeGen_ImmOp(CG_MOV, reg, CODEGEN_NONE, 0);
    return;
  }
  CodeGen_RegOp(CG_MOV, reg, CODEGEN_NONE, kValue, CG_LSR, shift);
  const int kept = bits > 8 ? 8 : bits;
  if (bits > 8) CodeGen_RegOp(CG_MOV, reg, CODEGEN_NONE, reg, CG_LSR, bits - 8);
  if (shift + bits < 32) CodeGen_ImmOp(CG_AND, reg, reg, (1 << kept) - 1);
  if (bits < 8) CodeGen_RegOp(CG_MOV, reg, CODEGEN_NONE, reg, CG_LSL, 8 - bits);
}

// kValue = the plane's sample of the RGB pixel at kSrc (which moves on by
// `step` bytes): Y = ((8R + 16G + 3B) >> 5) + 16, U = ((14B - 5R - 9G) >> 5)
// + 128, V = ((14R - 12G - 2B) >> 5) + 128, from shifted adds only.
void RgbSample(const PlaneWalk& w, int32_t step) {
  switch (w.RgbBytes) {
    case 2:
      CodeGen_SetHalf();
      CodeGen_ImmOp(CG_LDR_POST, kValue, kSrc, step);
      break;
    case 3:
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR_POST, kValue, kSrc, 1);
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR_POST, kRed, kSrc, 1);
      CodeGen_RegOp(CG_ORR, kValue, kValue, kRed, CG_LSL, 8);
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR_POST, kRed, kSrc, step - 2);
      CodeGen_RegOp(CG_ORR, kValue, kValue, kRed, CG_LSL, 16);
      break;
    default:
      CodeGen_ImmOp(CG_LDR_POST, kValue, kSrc, step);
      break;
  }
  Channel(w, 0, kRed);
  Channel(w, 1, kGreen);
  Channel(w, 2, kBlue);
  if (w.Plane == 0) {
    CodeGen_RegOp(CG_MOV, kValue, CODEGEN_NONE, kRed, CG_LSL, 3);
    CodeGen_RegOp(CG_ADD, kValue, kValue, kGreen, CG_LSL, 4);
    CodeGen_RegOp(CG_ADD, kValue, kValue, kBlue, CG_LSL, 1);
    CodeGen_RegOp(CG_ADD, kValue, kValue, kBlue);
  } else if (w.Plane == 1) {
    CodeGen_RegOp(CG_MOV, kValue, CODEGEN_NONE, kBlue, CG_LSL, 4);
    CodeGen_RegOp(CG_SUB, kValue, kValue, kBlue, CG_LSL, 1);
    CodeGen_RegOp(CG_SUB, kValue, kValue, kRed, CG_LSL, 2);
    CodeGen_RegOp(CG_SUB, kValue, kValue, kRed);
    CodeGen_RegOp(CG_SUB, kValue, kValue, kGreen, CG_LSL, 3);
    CodeGen_RegOp(CG_SUB, kValue, kValue, kGreen);
  } else {
    CodeGen_RegOp(CG_MOV, kValue, CODEGEN_NONE, kRed, CG_LSL, 4);
    CodeGen_RegOp(CG_SUB, kValue, kValue, kRed, CG_LSL, 1);
    CodeGen_RegOp(CG_SUB, kValue, kValue, kGreen, CG_LSL, 3);
    CodeGen_RegOp(CG_SUB, kValue, kValue, kGreen, CG_LSL, 2);
    CodeGen_RegOp(CG_SUB, kValue, kValue, kBlue, CG_LSL, 1);
  }
  CodeGen_RegOp(CG_MOV, kValue, CODEGEN_NONE, kValue, CG_ASR, 5);
  CodeGen_ImmOp(CG_ADD, kValue, kValue, w.Plane == 0 ? 16 : 128);
}

void Plane(const BlitRoutine* r, const PlaneWalk& w) {
  const int plane = w.Plane, xShift = w.XShift, yShift = w.YShift, srcPitchShift = w.SrcPitchShift,
            dstPitchShift = w.DstPitchShift;
  const int32_t map = w.Map, brightness = w.Brightness;
  const bool dither = w.Dither;
  CodeNode* rowLoop = CodeGen_NewLabel(false);
  CodeNode* columnLoop = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);
  CodeGen_ImmOp(CG_LDR, kDst, 1, 4 * plane);
  CodeGen_ImmOp(CG_LDR, kSrc, 2, 4 * w.SrcPlane);
  CodeGen_ImmOp(CG_LDR, kColumns, CODEGEN_SP, Arg(BLITFRAME_COLUMNS));
  CodeGen_ImmOp(CG_LDR, kRows, CODEGEN_SP, Arg(BLITFRAME_ROWS));
  ShiftUp(kColumns, xShift);
  ShiftUp(kRows, yShift);
  // The source moves on by its pitch less the columns read.
  CodeGen_ImmOp(CG_LDR, kSrcAdvance, CODEGEN_SP, Arg(BLITFRAME_SRC_PITCH));
  if (srcPitchShift) CodeGen_RegOp(CG_MOV, kSrcAdvance, CODEGEN_NONE, kSrcAdvance, CG_ASR, srcPitchShift);
  if (w.Average) CodeGen_RegOp(CG_MOV, kPitch, CODEGEN_NONE, kSrcAdvance);
  if (w.SrcRowShift) CodeGen_RegOp(CG_MOV, kSrcAdvance, CODEGEN_NONE, kSrcAdvance, CG_LSL, w.SrcRowShift);
  // Bytes per column: (RGB bytes or 1) << SrcColumnShift.
  const int32_t columnBytes = (w.RgbBytes ? w.RgbBytes : 1) << w.SrcColumnShift;
  for (int bit = 0; bit < 31; ++bit)
    if (columnBytes & (1 << bit)) CodeGen_RegOp(CG_SUB, kSrcAdvance, kSrcAdvance, kColumns, CG_LSL, bit);
  const bool columnsInFrame = w.Average || w.RgbBytes;
  // Along a column by DstStep bytes (by the pitch when turned), from row to
  // row by the other; after a row the pointer moves by the row step less
  // the columns walked.
  const int across = r->DstStep < 0 ? -1 : 1;
  if (r->Swap) {
    CodeGen_RegOp(CG_MOV, kColumnStep, CODEGEN_NONE, kDstPitch, CG_ASR, dstPitchShift);
    CodeGen_RegOp(CG_MUL, kDstAdvance, kColumns, kColumnStep);
    CodeGen_ImmOp(CG_RSB, kDstAdvance, kDstAdvance, 0);
    CodeGen_ImmOp(CG_ADD, kDstAdvance, kDstAdvance, across);
  } else {
    CodeGen_RegOp(CG_MOV, kDstAdvance, CODEGEN_NONE, kDstPitch, CG_ASR, dstPitchShift);
    CodeGen_RegOp(across > 0 ? CG_SUB : CG_ADD, kDstAdvance, kDstAdvance, kColumns);
    CodeGen_ImmOp(CG_MOV, kColumnStep, CODEGEN_NONE, across);
  }
  if (map >= 0) {
    CodeGen_ImmOp(CG_LDR, kMap, CODEGEN_SP, kTableBase);
    if (map) CodeGen_ImmOp(CG_ADD, kMap, kMap, map);
  }
  if (dither) {
    // Even rows start at offset 3, odd rows at 0; along a row 3, 1 or 0, 2.
    CodeGen_ImmOp(CG_MOV, kDither, CODEGEN_NONE, 3);
    CodeGen_ImmOp(CG_STR, kDither, CODEGEN_SP, kRowDither);
  }
  CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, kColumns, 0);
  CodeGen_Branch(CODEGEN_B, CG_EQ, done);
  CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, kRows, 0);
  CodeGen_Branch(CODEGEN_B, CG_EQ, done);
  if (columnsInFrame) CodeGen_ImmOp(CG_STR, kColumns, CODEGEN_SP, kColumnCount);
  CodeGen_Append(rowLoop);
  if (columnsInFrame) CodeGen_ImmOp(CG_LDR, kCount, CODEGEN_SP, kColumnCount);
  else CodeGen_RegOp(CG_MOV, kCount, CODEGEN_NONE, kColumns);
  if (dither) CodeGen_ImmOp(CG_LDR, kDither, CODEGEN_SP, kRowDither);
  CodeGen_Append(columnLoop);
  if (w.RgbBytes) {
    RgbSample(w, columnBytes);
  } else if (w.Average) {
    CodeGen_SetByte();
    CodeGen_RegOp(CG_LDR, kLower, kSrc, kPitch);
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR_POST, kValue, kSrc, columnBytes);
    CodeGen_RegOp(CG_MOV, kValue, CODEGEN_NONE, kValue, CG_LSR, 1);
    CodeGen_RegOp(CG_ADD, kValue, kValue, kLower, CG_LSR, 1);
  } else {
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR_POST, kValue, kSrc, columnBytes);
  }
  if (map >= 0) {
    if (dither) {
      CodeGen_RegOp(CG_ADD, kValue, kValue, kDither);
      CodeGen_ImmOp(CG_EOR, kDither, kDither, 2);
    }
    CodeGen_SetByte();
    CodeGen_RegOp(CG_LDR, kValue, kMap, kValue);
  } else if (brightness > 0) {
    CodeGen_ImmOp(CG_ADD, kValue, kValue, brightness);
    CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, kValue, 255);
    CodeGen_SetCond(CG_GT);
    CodeGen_ImmOp(CG_MOV, kValue, CODEGEN_NONE, 255);
  } else if (brightness < 0) {
    CodeGen_SetFlags();
    CodeGen_ImmOp(CG_SUB, kValue, kValue, -brightness);
    CodeGen_SetCond(CG_LT);
    CodeGen_ImmOp(CG_MOV, kValue, CODEGEN_NONE, 0);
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

// The routine: the planes one after the other, with the table (when the
// routine has one) carried after the code.
void Emit(const BlitRoutine* r, const PlaneWalk (&walks)[3]) {
  const bool table = r->Table != nullptr;
  CodeNode* tableAddress = CodeGen_NewLabel(false);
  CodeNode* tableData = CodeGen_NewLabel(false);

  CodeGen_Prologue();
  CodeGen_ImmOp(CG_SUB, CODEGEN_SP, CODEGEN_SP, kFrame);
  if (table) {
    CodeGen_Branch(CODEGEN_BL, CG_AL, tableAddress);
    CodeGen_ImmOp(CG_STR, kDither, CODEGEN_SP, kTableBase);
  }
  for (const PlaneWalk& w : walks) Plane(r, w);
  CodeGen_ImmOp(CG_ADD, CODEGEN_SP, CODEGEN_SP, kFrame);
  CodeGen_Epilogue();
  if (table) {
    // The table's address stub, then the table.
    CodeGen_Align(4);
    CodeGen_Append(tableAddress);
    CodeGen_LabelRef(CODEGEN_REF_ADDRESS, kDither, tableData, 0);
    CodeGen_RegOp(CG_MOV, CODEGEN_PC, CODEGEN_NONE, CODEGEN_LR);
    CodeGen_Append(tableData);
    CodeGen_Data(r->Table, r->TableSize);
  }
}

}  // namespace

bool BlitGen_AdjustedPlanar(BlitRoutine* r) {
  if (!Blit_PlanarCopyAdjusts(r) || r->SrcChromaX != r->DstChromaX || r->SrcChromaY != r->DstChromaY) return false;
  if (r->Table && r->TableSize != BLIT_YUV_ADJUST_SIZE) return false;
  r->Caps = BLIT_CAPS_DITHER | BLIT_CAPS_BRIGHTNESS | BLIT_CAPS_CONTRAST | BLIT_CAPS_SATURATION | BLIT_CAPS_OFFSETS;
  const bool table = r->Table != nullptr;
  const bool dither = table && (r->Fx.Flags & BLITFX_DITHER);
  // A luma byte moved by 255 or more is 0 or 255 whatever it was.
  int32_t brightness = r->Fx.Brightness;
  if (brightness > 255) brightness = 255;
  if (brightness < -255) brightness = -255;
  PlaneWalk walks[3];
  for (int plane = 0; plane < 3; ++plane) {
    PlaneWalk& w = walks[plane];
    w.Plane = w.SrcPlane = plane;
    if (plane) {
      w.XShift = r->SrcChromaX, w.YShift = r->SrcChromaY;
      w.SrcPitchShift = r->SrcChromaPitchShift, w.DstPitchShift = r->DstChromaPitchShift;
    }
    w.Map = table ? (plane == 0 ? 0 : plane == 1 ? BLIT_YUV_ADJUST_U : BLIT_YUV_ADJUST_V) : -1;
    w.Dither = plane == 0 && dither;
    w.Brightness = plane == 0 ? brightness : 0;
  }
  Emit(r, walks);
  return true;
}

bool BlitGen_SampledPlanar(BlitRoutine* r) {
  const int kind = Blit_ToPlanarYuvSource(r);
  const bool palette = kind == BLIT_TO_YUV_PALETTE, rgb = kind == BLIT_TO_YUV_RGB;
  if (kind != BLIT_TO_YUV_REDUCE && !rgb && !(palette && r->SrcBits == 8)) return false;
  if (r->Table && r->TableSize != BLIT_YUV_ADJUST_SIZE) return false;
  if (palette && !r->Table) return false;
  const bool table = r->Table != nullptr;
  const bool dither = !palette && table && (r->Fx.Flags & BLITFX_DITHER);
  int32_t brightness = palette ? 0 : r->Fx.Brightness;
  if (brightness > 255) brightness = 255;
  if (brightness < -255) brightness = -255;
  // The destination's chroma cell in the walk (the axes exchanged when
  // turned).
  const int wx = r->Swap ? r->DstChromaY : r->DstChromaX, wy = r->Swap ? r->DstChromaX : r->DstChromaY;
  PlaneWalk walks[3];
  for (int plane = 0; plane < 3; ++plane) {
    PlaneWalk& w = walks[plane];
    w.Plane = plane;
    w.SrcPlane = palette || rgb ? 0 : plane;
    if (rgb) {
      w.RgbBytes = r->SrcBits / 8;
      const uint32_t masks[3] = {r->SrcPixel.RMask, r->SrcPixel.GMask, r->SrcPixel.BMask};
      for (int c = 0; c < 3; ++c) {
        w.ChannelBits[c] = PixFmt_CountBits(masks[c]);
        w.ChannelShift[c] = PixFmt_LowestBit(masks[c]);
      }
    }
    w.Map = table ? (plane == 0 ? 0 : plane == 1 ? BLIT_YUV_ADJUST_U : BLIT_YUV_ADJUST_V) : -1;
    w.Dither = plane == 0 && dither;
    w.Brightness = plane == 0 ? brightness : 0;
    if (!plane) continue;
    w.XShift = wx, w.YShift = wy;
    w.DstPitchShift = r->DstChromaPitchShift;
    if (palette || rgb) {
      // The top-left pixel of each cell.
      w.SrcColumnShift = wx, w.SrcRowShift = wy;
    } else {
      // More chroma rows but the same columns: rows averaged in pairs;
      // more columns as well: point sampled.
      w.SrcPitchShift = r->SrcChromaPitchShift;
      w.SrcColumnShift = wx - r->SrcChromaX, w.SrcRowShift = wy - r->SrcChromaY;
      w.Average = w.SrcRowShift > 0 && w.SrcColumnShift == 0;
    }
  }
  Emit(r, walks);
  return true;
}
