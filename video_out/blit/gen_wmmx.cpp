// The generator of the Wireless MMX 4:2:0 to 5-6-5 routine (its decisions
// and twin: video_out/blit/wmmx_yuv.h). One step converts the eight pixels
// of both rows of a row pair from four U and four V samples: the chroma
// terms once in four lanes, each row's luma in two halves of four lanes
// with the chroma lanes interleaved with themselves, and one 64-bit store
// per half and row. The coefficient block, the clamping bounds and the
// 5-6-5 masks stay in registers for the whole routine.
#include <cstdint>

#include "video_out/blit/frame.h"
#include "video_out/blit/generators.h"
#include "video_out/blit/wmmx_yuv.h"
#include "video_out/blitter.h"
#include "video_out/codegen/codegen.h"
#include "video_out/codegen/emit_wmmx.h"

namespace {

// General registers.
enum Reg : int {
  kScratch = 0, kDstPitch = 3, kDst0 = 4, kDst1 = 5, kY0 = 6, kY1 = 7, kU = 8, kV = 9,
  kRowBytes = 10,  // destination bytes a row walks
  kPairs = 11, kSrcPitch = 12, kRowEnd = 14,
};

constexpr int W(int n) { return CODEGEN_WR0 + n; }
// Data registers: the chroma channels in four lanes, working lanes, and
// the constants.
constexpr int kChroma[3] = {W(0), W(1), W(2)};
constexpr int kWork[3] = {W(3), W(4), W(5)};
constexpr int kLuma = W(6), kPixel = W(7), kDither = W(8), kMaskGreen = W(9), kMaskRedBlue = W(10),
              kTop = W(11), kZero = W(12), kYFactor = W(13), kConstants = W(14), kMagnitudes = W(15);
constexpr int kShift8 = CODEGEN_WCGR0, kShift3 = CODEGEN_WCGR0 + 1;

// The frame below the saved general registers: wR10..wR15 and wCGR0..1
// (kept for the caller), then the steps of a row pair.
constexpr int32_t kSavedData = 0, kSavedControl = 48, kLumaAdvance = 56, kChromaAdvance = 60, kDstAdvance = 64,
                  kFrame = 72;
constexpr int32_t Arg(int32_t offset) { return offset + kFrame; }

// A halfword shuffle that fills all four lanes with lane k.
constexpr int Broadcast(int k) { return k * 0x55; }

}  // namespace

bool BlitGen_WmmxYuv420Fixed(BlitRoutine* r) {
  BlitWmmxBlock block;
  if (!Blit_ServesWmmxYuv420(r) || !Blit_WmmxBlock(r, &block)) return false;
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) != 0;
  const bool mirror = r->MirrorX != 0;

  // Literal double words, 8-byte aligned after the code.
  struct Literal {
    CodeNode* Label;
    uint16_t Lanes[4];
  };
  auto same = [](uint16_t v) { return Literal{CodeGen_NewLabel(false), {v, v, v, v}}; };
  Literal magnitudes{CodeGen_NewLabel(false), {block.Lanes[0], block.Lanes[1], block.Lanes[2], block.Lanes[3]}};
  Literal constants{CodeGen_NewLabel(false), {block.Lanes[4], block.Lanes[5], block.Lanes[6], block.Lanes[7]}};
  Literal top = same(255), zero = same(0), redBlue = same(0xF81F), green = same(0x00FC);
  // The dithering offsets of each row and half: red and blue, then green.
  Literal offsets[2][2][2] = {};
  for (int row = 0; row < 2 && dither; ++row)
    for (int half = 0; half < 2; ++half)
      for (int g = 0; g < 2; ++g) {
        Literal& l = offsets[row][half][g];
        l.Label = CodeGen_NewLabel(false);
        for (int i = 0; i < 4; ++i) l.Lanes[i] = static_cast<uint16_t>(kBlitWmmxDither[row][4 * half + i] >> g);
      }

  CodeNode* rowLoop = CodeGen_NewLabel(false);
  CodeNode* groupLoop = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);

  CodeGen_Prologue();
  CodeGen_ImmOp(CG_SUB, CODEGEN_SP, CODEGEN_SP, kFrame);
  for (int i = 0; i < 6; ++i) CodeGen_WmmxTransfer(CG_WSTRD, W(10 + i), CODEGEN_SP, kSavedData + 8 * i);
  for (int i = 0; i < 2; ++i) {
    CodeGen_WmmxFromControl(kScratch, CODEGEN_WCGR0 + i);
    CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kSavedControl + 4 * i);
  }
  CodeGen_ImmOp(CG_LDR, kDst0, 1, 0);
  CodeGen_ImmOp(CG_LDR, kY0, 2, 0);
  CodeGen_ImmOp(CG_LDR, kU, 2, 4);
  CodeGen_ImmOp(CG_LDR, kV, 2, 8);
  CodeGen_ImmOp(CG_LDR, kSrcPitch, CODEGEN_SP, Arg(BLITFRAME_SRC_PITCH));
  CodeGen_ImmOp(CG_LDR, kRowBytes, CODEGEN_SP, Arg(BLITFRAME_COLUMNS));
  CodeGen_ImmOp(CG_LDR, kPairs, CODEGEN_SP, Arg(BLITFRAME_ROWS));
  CodeGen_RegOp(CG_MOV, kRowBytes, CODEGEN_NONE, kRowBytes, CG_ASR, 3);  // groups
  CodeGen_RegOp(CG_MOV, kPairs, CODEGEN_NONE, kPairs, CG_ASR, 1);
  CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, kRowBytes, 0);
  CodeGen_Branch(CODEGEN_B, CG_LE, done);
  CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, kPairs, 0);
  CodeGen_Branch(CODEGEN_B, CG_LE, done);
  // Mirrored, a row's first four pixels end at the first pixel: the
  // pointers stay on the start of the four pixels stored next.
  if (mirror) CodeGen_ImmOp(CG_SUB, kDst0, kDst0, 6);
  CodeGen_RegOp(CG_ADD, kY1, kY0, kSrcPitch);
  CodeGen_RegOp(CG_ADD, kDst1, kDst0, kDstPitch);
  // Luma: two rows on, less the eight columns of every group; chroma: one
  // chroma row on, less four samples a group.
  CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kSrcPitch, CG_LSL, 1);
  CodeGen_RegOp(CG_SUB, kScratch, kScratch, kRowBytes, CG_LSL, 3);
  CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kLumaAdvance);
  CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kSrcPitch, CG_ASR, r->SrcChromaPitchShift);
  CodeGen_RegOp(CG_SUB, kScratch, kScratch, kRowBytes, CG_LSL, 2);
  CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kChromaAdvance);
  // Destination: two rows on from where the walk ends.
  CodeGen_RegOp(CG_MOV, kRowBytes, CODEGEN_NONE, kRowBytes, CG_LSL, 4);
  CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kDstPitch, CG_LSL, 1);
  CodeGen_RegOp(mirror ? CG_ADD : CG_SUB, kScratch, kScratch, kRowBytes);
  CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kDstAdvance);

  CodeGen_WmmxLoadLabel(CG_WLDRD, kMagnitudes, magnitudes.Label, 0);
  CodeGen_WmmxLoadLabel(CG_WLDRD, kConstants, constants.Label, 0);
  CodeGen_WmmxLoadLabel(CG_WLDRD, kTop, top.Label, 0);
  CodeGen_WmmxLoadLabel(CG_WLDRD, kZero, zero.Label, 0);
  CodeGen_WmmxLoadLabel(CG_WLDRD, kMaskRedBlue, redBlue.Label, 0);
  CodeGen_WmmxLoadLabel(CG_WLDRD, kMaskGreen, green.Label, 0);
  CodeGen_WmmxShuffle(kYFactor, kConstants, Broadcast(BLIT_WMMX_YFACTOR - 4));
  CodeGen_ImmOp(CG_MOV, kScratch, CODEGEN_NONE, 8);
  CodeGen_WmmxToControl(kShift8, kScratch);
  CodeGen_ImmOp(CG_MOV, kScratch, CODEGEN_NONE, 3);
  CodeGen_WmmxToControl(kShift3, kScratch);

  CodeGen_Append(rowLoop);
  CodeGen_RegOp(mirror ? CG_SUB : CG_ADD, kRowEnd, kDst0, kRowBytes);
  CodeGen_Append(groupLoop);
  // Chroma: u * 257 and v * 257 in four lanes, then each channel's
  // constant with its terms added or subtracted.
  const int u = kWork[0], v = kWork[1], term = kWork[2];
  CodeGen_WmmxTransfer(CG_WLDRW, u, kU, 0);
  CodeGen_WmmxTransfer(CG_WLDRW, v, kV, 0);
  CodeGen_WmmxOp(CG_WUNPCKILB, u, u, u);
  CodeGen_WmmxOp(CG_WUNPCKILB, v, v, v);
  struct Part {
    int Channel, Lane, Sample;
  };
  const Part parts[4] = {{0, BLIT_WMMX_VTOR, v}, {1, BLIT_WMMX_UTOG, u}, {1, BLIT_WMMX_VTOG, v}, {2, BLIT_WMMX_UTOB, u}};
  for (int c = 0; c < 3; ++c) CodeGen_WmmxShuffle(kChroma[c], kConstants, Broadcast(c));
  for (const Part& p : parts) {
    CodeGen_WmmxShuffle(term, kMagnitudes, Broadcast(p.Lane));
    CodeGen_WmmxOp(CG_WMULUM, term, p.Sample, term);
    CodeGen_WmmxOp(block.Subtract[p.Lane] ? CG_WSUBH : CG_WADDH, kChroma[p.Channel], kChroma[p.Channel], term);
  }
  for (int half = 0; half < 2; ++half) {
    for (int row = 0; row < 2; ++row) {
      CodeGen_WmmxTransfer(CG_WLDRW, kLuma, row ? kY1 : kY0, 4 * half);
      CodeGen_WmmxOp(CG_WUNPCKILB, kLuma, kLuma, kLuma);
      CodeGen_WmmxOp(CG_WMULUM, kLuma, kLuma, kYFactor);
      for (int c = 0; c < 3; ++c) {
        // Each chroma lane serves two neighbouring pixels.
        CodeGen_WmmxOp(half ? CG_WUNPCKIHH : CG_WUNPCKILH, kWork[c], kChroma[c], kChroma[c]);
        CodeGen_WmmxOp(CG_WADDH, kWork[c], kWork[c], kLuma);
        CodeGen_WmmxOp(CG_WMAXSH, kWork[c], kWork[c], kZero);
        CodeGen_WmmxOp(CG_WMINSH, kWork[c], kWork[c], kTop);
      }
      if (dither) {
        for (int g = 0; g < 2; ++g) {
          CodeGen_WmmxLoadLabel(CG_WLDRD, kDither, offsets[row][half][g].Label, 0);
          for (int c = 0; c < 3; ++c) {
            if ((c == 1) != (g == 1)) continue;
            CodeGen_WmmxOp(CG_WADDH, kWork[c], kWork[c], kDither);
            CodeGen_WmmxOp(CG_WMINSH, kWork[c], kWork[c], kTop);
          }
        }
      }
      // 5-6-5: (red << 8 | blue >> 3) & 0xF81F, green & 0xFC moved up 3.
      CodeGen_WmmxOp(CG_WSLLHG, kPixel, kWork[0], kShift8);
      CodeGen_WmmxOp(CG_WSRLHG, kWork[2], kWork[2], kShift3);
      CodeGen_WmmxOp(CG_WOR, kPixel, kPixel, kWork[2]);
      CodeGen_WmmxOp(CG_WAND, kPixel, kPixel, kMaskRedBlue);
      CodeGen_WmmxOp(CG_WAND, kWork[1], kWork[1], kMaskGreen);
      CodeGen_WmmxOp(CG_WSLLHG, kWork[1], kWork[1], kShift3);
      CodeGen_WmmxOp(CG_WOR, kPixel, kPixel, kWork[1]);
      // Mirrored: the four pixels reversed.
      if (mirror) CodeGen_WmmxShuffle(kPixel, kPixel, 0x1B);
      CodeGen_WmmxTransfer(CG_WSTRD, kPixel, row ? kDst1 : kDst0, mirror ? -8 * half : 8 * half);
    }
  }
  CodeGen_ImmOp(mirror ? CG_SUB : CG_ADD, kDst0, kDst0, 16);
  CodeGen_ImmOp(mirror ? CG_SUB : CG_ADD, kDst1, kDst1, 16);
  CodeGen_ImmOp(CG_ADD, kY0, kY0, 8);
  CodeGen_ImmOp(CG_ADD, kY1, kY1, 8);
  CodeGen_ImmOp(CG_ADD, kU, kU, 4);
  CodeGen_ImmOp(CG_ADD, kV, kV, 4);
  CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kDst0, kRowEnd);
  CodeGen_Branch(CODEGEN_B, CG_NE, groupLoop);

  CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kDstAdvance);
  CodeGen_RegOp(CG_ADD, kDst0, kDst0, kScratch);
  CodeGen_RegOp(CG_ADD, kDst1, kDst1, kScratch);
  CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kLumaAdvance);
  CodeGen_RegOp(CG_ADD, kY0, kY0, kScratch);
  CodeGen_RegOp(CG_ADD, kY1, kY1, kScratch);
  CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kChromaAdvance);
  CodeGen_RegOp(CG_ADD, kU, kU, kScratch);
  CodeGen_RegOp(CG_ADD, kV, kV, kScratch);
  CodeGen_SetFlags();
  CodeGen_ImmOp(CG_SUB, kPairs, kPairs, 1);
  CodeGen_Branch(CODEGEN_B, CG_NE, rowLoop);

  CodeGen_Append(done);
  for (int i = 0; i < 6; ++i) CodeGen_WmmxTransfer(CG_WLDRD, W(10 + i), CODEGEN_SP, kSavedData + 8 * i);
  for (int i = 0; i < 2; ++i) {
    CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kSavedControl + 4 * i);
    CodeGen_WmmxToControl(CODEGEN_WCGR0 + i, kScratch);
  }
  CodeGen_ImmOp(CG_ADD, CODEGEN_SP, CODEGEN_SP, kFrame);
  CodeGen_Epilogue();
  CodeGen_Align(8);
  auto place = [](const Literal& l) {
    CodeGen_Append(l.Label);
    CodeGen_Data(l.Lanes, 8);
  };
  for (const Literal* l : {&magnitudes, &constants, &top, &zero, &redBlue, &green}) place(*l);
  if (dither)
    for (auto& row : offsets)
      for (auto& half : row)
        for (const Literal& l : half) place(l);
  return true;
}
