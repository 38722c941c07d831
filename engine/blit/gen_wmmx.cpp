// The generators of the Wireless MMX 4:2:0 to 5-6-5 routines (their
// decisions and twin: engine/blit/wmmx_yuv.h).
//
// Fixed codes (8, 16, 32): one step fills a group of eight destination
// pixels in each destination row of the step: two converted rows (source
// rows 0 and 1 of a pair; 0 and 2 of four when halving rows), each stored
// into one destination row (two when doubling rows). A group is two quads
// of lanes: per quad the luma of four destination pixels (widened, doubled
// when doubling columns, every second byte when halving them) and the
// chroma lanes of those pixels, computed from the chroma samples once per
// group and converted row pair (per quad when halving columns, per row
// when halving rows). Turned, a group is two routine columns of
// four rows, each column four adjacent pixels of its destination row.
//
// Other codes: one source row per step, stored into one destination row
// or two; the columns' luma and chroma bytes loaded at offsets unrolled
// over one cycle of the horizontal pattern.
//
// The coefficient block, clamping bounds and 5-6-5 masks stay in registers
// for the whole routine.
#include <cstdint>

#include "codegen/codegen.h"
#include "codegen/emit_wmmx.h"
#include "engine/blit/blitter.h"
#include "engine/blit/frame.h"
#include "engine/blit/generators.h"
#include "engine/blit/wmmx_yuv.h"

namespace {

// General registers.
enum Reg : int {
  kScratch = 0, kChromaPitch = 1, kDstPitch = 3, kDst0 = 4, kDst1 = 5, kY0 = 6, kY1 = 7, kU = 8, kV = 9,
  kRowBytes = 10,  // destination bytes a row walks
  kSteps = 11, kAddress = 12, kRowEnd = 14,
  kSrcPitch = 2,  // turned: the source pitch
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
// (kept for the caller), the advances of a step, and the dithering offsets
// (the loop reads them there: the literals after the code may lie beyond a
// coprocessor load's reach).
constexpr int32_t kSavedData = 0, kSavedControl = 48, kLumaAdvance = 56, kChromaAdvance = 60, kDstAdvance = 64,
                  kRowSourceBytes = 68, kDitherOffsets = 72, kFrame = 160;
// The scaled walk's slots: pitches, the vertical position (1/256 source
// rows), the dithering row parity (0 or 32: the offset of the odd row's
// offsets), and where the row being converted starts.
constexpr int32_t kSrcPitchAt = 56, kChromaPitchAt = 60, kPosition = 64, kParity = 68, kLumaStart = 136,
                  kUStart = 140, kVStart = 144, kDstRowStart = 148, kScaledRowBytes = 152;
constexpr int32_t Arg(int32_t offset) { return offset + kFrame; }

// Where the offsets of a row parity, quad and channel kind (0 red and
// blue, 1 green) are kept.
constexpr int32_t DitherAt(int parity, int quad, int green) {
  return kDitherOffsets + 8 * (4 * parity + 2 * quad + green);
}

// A halfword shuffle that fills all four lanes with lane k.
constexpr int Broadcast(int k) { return k * 0x55; }

// A chroma term: the channel it goes into, its coefficient lane, the
// register of its samples.
struct Part {
  int Channel, Lane, Sample;
};

// A literal double word placed after the code.
struct Literal {
  CodeNode* Label;
  uint16_t Lanes[4];
};

// The routine of r: the fixed codes' (or turned) walk, or the scaled one.
bool Generate(BlitRoutine* r, bool scaled) {
  BlitWmmxBlock block;
  if (!Blit_ServesWmmxYuv420(r) || !Blit_WmmxBlock(r, &block)) return false;
  if (scaled != (Blit_SelectRule(r) == BLIT_RULE_WMMX_SCALED)) return false;
  const bool dither = (r->Fx.Flags & BLITFX_DITHER) != 0;
  const bool mirror = r->MirrorX != 0, turned = r->Swap != 0;
  const int32_t cx = r->ScaleCodeX, cy = r->ScaleCodeY;
  // Per group of eight destination pixels: source pixels and chroma
  // samples read; per step: destination rows, source rows, chroma rows.
  const int32_t srcPerGroup = cx / 2, chromaPerGroup = cx / 4;
  const int32_t repeatY = cy == 8 ? 2 : 1, dstRowsPerStep = 2 * repeatY, srcRowsPerStep = cy == 32 ? 4 : 2;
  const int32_t chromaRowsPerStep = cy == 32 ? 2 : 1;

  auto same = [](uint16_t v) { return Literal{CodeGen_NewLabel(false), {v, v, v, v}}; };
  Literal magnitudes{CodeGen_NewLabel(false), {block.Lanes[0], block.Lanes[1], block.Lanes[2], block.Lanes[3]}};
  Literal constants{CodeGen_NewLabel(false), {block.Lanes[4], block.Lanes[5], block.Lanes[6], block.Lanes[7]}};
  Literal top = same(255), zero = same(0), redBlue = same(0xF81F), green = same(0x00FC);
  // The dithering offsets of each row parity and quad: red and blue, then green.
  Literal offsets[2][2][2] = {};
  for (int row = 0; row < 2 && dither; ++row)
    for (int quad = 0; quad < 2; ++quad)
      for (int g = 0; g < 2; ++g) {
        Literal& l = offsets[row][quad][g];
        l.Label = CodeGen_NewLabel(false);
        for (int i = 0; i < 4; ++i) l.Lanes[i] = static_cast<uint16_t>(kBlitWmmxDither[row][4 * quad + i] >> g);
      }

  // Scaled: the horizontal pattern repeats after a cycle of groups (its
  // luma step a multiple of two samples); its steps and the vertical step
  // per destination row are word literals.
  const int32_t cycleGroups = scaled ? 4 / (cx % 4 == 0 ? 4 : cx % 2 == 0 ? 2 : 1) : 1;
  struct Word {
    CodeNode* Label;
    int32_t Value;
  };
  const Word lumaCycle{CodeGen_NewLabel(false), cycleGroups * cx / 2},
      chromaCycle{CodeGen_NewLabel(false), cycleGroups * cx / 4}, rowStep{CodeGen_NewLabel(false), 16 * cy};
  auto loadWord = [](int reg, const Word& w) { CodeGen_LabelRef(CODEGEN_REF_LOAD, reg, w.Label, 0); };

  CodeNode* rowLoop = CodeGen_NewLabel(false);
  CodeNode* done = CodeGen_NewLabel(false);

  BlitFrame_Enter(kFrame);
  for (int i = 0; i < 6; ++i) CodeGen_WmmxTransfer(CG_WSTRD, W(10 + i), CODEGEN_SP, kSavedData + 8 * i);
  for (int i = 0; i < 2; ++i) {
    CodeGen_WmmxFromControl(kScratch, CODEGEN_WCGR0 + i);
    CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kSavedControl + 4 * i);
  }
  CodeGen_ImmOp(CG_LDR, kDst0, 1, 0);
  CodeGen_ImmOp(CG_LDR, kY0, 2, 0);
  CodeGen_ImmOp(CG_LDR, kU, 2, 4);
  CodeGen_ImmOp(CG_LDR, kV, 2, 8);
  CodeGen_ImmOp(CG_LDR, kAddress, CODEGEN_SP, Arg(BLITFRAME_SRC_PITCH));
  CodeGen_ImmOp(CG_LDR, kRowBytes, CODEGEN_SP, Arg(BLITFRAME_COLUMNS));
  CodeGen_ImmOp(CG_LDR, kSteps, CODEGEN_SP, Arg(BLITFRAME_ROWS));
  if (scaled) {
    // Groups (checked, then the bytes of a row) and destination rows.
    CodeGen_RegOp(CG_MOV, kRowBytes, CODEGEN_NONE, kRowBytes, CG_ASR, 3);
  } else if (turned) {
    // Column pairs (destination row pairs) and steps of four rows, taken
    // two steps at a time (the dithering offsets alternate between them).
    CodeGen_RegOp(CG_MOV, kRowBytes, CODEGEN_NONE, kRowBytes, CG_ASR, 1);
    CodeGen_RegOp(CG_MOV, kSteps, CODEGEN_NONE, kSteps, CG_ASR, 3);
  } else {
    CodeGen_RegOp(CG_MOV, kRowBytes, CODEGEN_NONE, kRowBytes, CG_ASR, 3);  // groups
    CodeGen_RegOp(CG_MOV, kSteps, CODEGEN_NONE, kSteps, CG_ASR, BlitFrame_Log2(dstRowsPerStep));
  }
  BlitFrame_SkipWhenEmpty(kRowBytes, kSteps, CG_LE, done);
  // Mirrored, a row's first four pixels end at the first pixel: the
  // pointers stay on the start of the four pixels stored next.
  if (mirror) CodeGen_ImmOp(CG_SUB, kDst0, kDst0, 6);
  CodeGen_RegOp(CG_ADD, kDst1, kDst0, kDstPitch);
  CodeGen_RegOp(CG_MOV, kChromaPitch, CODEGEN_NONE, kAddress, CG_ASR, r->SrcChromaPitchShift);
  if (scaled) {
    CodeGen_ImmOp(CG_STR, kAddress, CODEGEN_SP, kSrcPitchAt);
    CodeGen_ImmOp(CG_STR, kChromaPitch, CODEGEN_SP, kChromaPitchAt);
    CodeGen_ImmOp(CG_MOV, kScratch, CODEGEN_NONE, 0);
    CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kPosition);
    CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kParity);
    CodeGen_ImmOp(CG_STR, kY0, CODEGEN_SP, kLumaStart);
    CodeGen_ImmOp(CG_STR, kU, CODEGEN_SP, kUStart);
    CodeGen_ImmOp(CG_STR, kV, CODEGEN_SP, kVStart);
    CodeGen_RegOp(CG_MOV, kRowBytes, CODEGEN_NONE, kRowBytes, CG_LSL, 4);
    CodeGen_ImmOp(CG_STR, kRowBytes, CODEGEN_SP, kScaledRowBytes);
  } else if (turned) {
    // A step's four routine rows are source rows (0, 0, 1, 1) doubling,
    // (0, 1, 2, 3) at 1:1, (0, 2, 4, 6) halving: the second pointer at the
    // third of them, the lane pitch between the first two (0 doubling).
    const int rowShift = BlitFrame_Log2(cy / 8);
    CodeGen_RegOp(CG_ADD, kY1, kY0, kAddress, CG_LSL, rowShift);
    if (rowShift) CodeGen_RegOp(CG_MOV, kSrcPitch, CODEGEN_NONE, kAddress, CG_LSL, rowShift - 1);
    else CodeGen_ImmOp(CG_MOV, kSrcPitch, CODEGEN_NONE, 0);
    // Doubling columns, groups go in pairs (one chroma sample each pair).
    if (cx == 8) CodeGen_ImmOp(CG_BIC, kRowBytes, kRowBytes, 1);
    // Source bytes of a row (cx / 8 luma bytes a group); luma four routine
    // rows on and chroma their half, less the columns walked; the
    // destination four pixels across, less the rows walked down.
    CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kRowBytes, CG_LSL, BlitFrame_Log2(cx / 8));
    CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kRowSourceBytes);
    CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kAddress, CG_LSL, rowShift + 1);
    CodeGen_RegOp(CG_SUB, kScratch, kScratch, kRowBytes, CG_LSL, BlitFrame_Log2(cx / 8));
    CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kLumaAdvance);
    CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kChromaPitch, CG_LSL, rowShift);
    if (cx == 8) CodeGen_RegOp(CG_SUB, kScratch, kScratch, kRowBytes, CG_ASR, 1);
    else CodeGen_RegOp(CG_SUB, kScratch, kScratch, kRowBytes, CG_LSL, BlitFrame_Log2(cx / 16));
    CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kChromaAdvance);
    CodeGen_RegOp(CG_MUL, kScratch, kRowBytes, kDstPitch);
    CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kScratch, CG_LSL, 1);
    CodeGen_ImmOp(CG_RSB, kScratch, kScratch, 0);
    CodeGen_ImmOp(mirror ? CG_SUB : CG_ADD, kScratch, kScratch, 8);
    CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kDstAdvance);
  } else {
    // The second converted row: one source row on, two when halving rows.
    CodeGen_RegOp(CG_ADD, kY1, kY0, kAddress, CG_LSL, cy == 32 ? 1 : 0);
    // Luma and chroma: the rows of a step on, less the samples the groups read.
    CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kAddress, CG_LSL, BlitFrame_Log2(srcRowsPerStep));
    CodeGen_RegOp(CG_SUB, kScratch, kScratch, kRowBytes, CG_LSL, BlitFrame_Log2(srcPerGroup));
    CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kLumaAdvance);
    CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kChromaPitch, CG_LSL, BlitFrame_Log2(chromaRowsPerStep));
    CodeGen_RegOp(CG_SUB, kScratch, kScratch, kRowBytes, CG_LSL, BlitFrame_Log2(chromaPerGroup));
    CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kChromaAdvance);
    // Destination: the rows of a step on from where the walk ends.
    CodeGen_RegOp(CG_MOV, kRowBytes, CODEGEN_NONE, kRowBytes, CG_LSL, 4);
    CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kDstPitch, CG_LSL, BlitFrame_Log2(dstRowsPerStep));
    CodeGen_RegOp(mirror ? CG_ADD : CG_SUB, kScratch, kScratch, kRowBytes);
    CodeGen_ImmOp(CG_STR, kScratch, CODEGEN_SP, kDstAdvance);
  }

  // Double words from the literals by two word loads (whose reach is the
  // whole routine).
  auto load = [](int wr, const Literal& l) {
    CodeGen_LabelRef(CODEGEN_REF_LOAD, kScratch, l.Label, 0);
    CodeGen_LabelRef(CODEGEN_REF_LOAD, kAddress, l.Label, 4);
    CodeGen_WmmxFromGeneral(wr, kScratch, kAddress);
  };
  load(kMagnitudes, magnitudes);
  load(kConstants, constants);
  load(kTop, top);
  load(kZero, zero);
  load(kMaskRedBlue, redBlue);
  load(kMaskGreen, green);
  CodeGen_WmmxShuffle(kYFactor, kConstants, Broadcast(BLIT_WMMX_YFACTOR - 4));
  CodeGen_ImmOp(CG_MOV, kScratch, CODEGEN_NONE, 8);
  CodeGen_WmmxToControl(kShift8, kScratch);
  CodeGen_ImmOp(CG_MOV, kScratch, CODEGEN_NONE, 3);
  CodeGen_WmmxToControl(kShift3, kScratch);
  for (int i = 0; i < 8 && dither; ++i) {
    load(kDither, offsets[i >> 2][(i >> 1) & 1][i & 1]);
    CodeGen_WmmxTransfer(CG_WSTRD, kDither, CODEGEN_SP, kDitherOffsets + 8 * i);
  }

  // Each chroma channel in four lanes: its constant with its terms of the
  // samples in u and v (words of four lanes) added or subtracted; term is
  // scratch.
  auto chromaTerms = [&](int u, int v, int term) {
    const Part parts[4] = {
        {0, BLIT_WMMX_VTOR, v}, {1, BLIT_WMMX_UTOG, u}, {1, BLIT_WMMX_VTOG, v}, {2, BLIT_WMMX_UTOB, u}};
    for (int c = 0; c < 3; ++c) CodeGen_WmmxShuffle(kChroma[c], kConstants, Broadcast(c));
    for (const Part& p : parts) {
      CodeGen_WmmxShuffle(term, kMagnitudes, Broadcast(p.Lane));
      CodeGen_WmmxOp(CG_WMULUM, term, p.Sample, term);
      CodeGen_WmmxOp(block.Subtract[p.Lane] ? CG_WSUBH : CG_WADDH, kChroma[p.Channel], kChroma[p.Channel], term);
    }
  };
  // The chroma channels in four lanes for the quad and converted row:
  // each channel's constant with its terms added or subtracted.
  auto chroma = [&](int quad, int row) {
    const int u = kWork[0], v = kWork[1], term = kWork[2];
    for (int plane = 0; plane < 2; ++plane) {
      const int base = plane ? kV : kU, to = plane ? v : u;
      int at = base;
      if (row) {  // the second chroma row of a step that halves rows
        CodeGen_RegOp(CG_ADD, kAddress, base, kChromaPitch);
        at = kAddress;
      }
      if (cx == 8) {
        // Two samples: a halfword (the group's chroma is only 2-aligned).
        CodeGen_SetHalf();
        CodeGen_ImmOp(CG_LDR, kScratch, at, 0);
        CodeGen_WmmxFromGeneral(to, kScratch, kScratch);
      } else {
        CodeGen_WmmxTransfer(CG_WLDRW, to, at, cx == 32 ? 4 * quad : 0);
      }
      CodeGen_WmmxOp(CG_WUNPCKILB, to, to, to);
    }
    chromaTerms(u, v, term);
  };
  // The 5-6-5 pixels of the clamped channels (kept) in kPixel, with the
  // dithering offsets of a row parity and quad (parity < 0: none):
  // (red << 8 | blue >> 3) & 0xF81F, green & 0xFC moved up 3.
  auto pack = [&](int parity, int quad, int base = CODEGEN_SP) {
    if (parity >= 0) {
      CodeGen_WmmxTransfer(CG_WLDRD, kDither, base, DitherAt(parity, quad, 0));
      CodeGen_WmmxOp(CG_WADDH, kPixel, kWork[0], kDither);
      CodeGen_WmmxOp(CG_WMINSH, kPixel, kPixel, kTop);
      CodeGen_WmmxOp(CG_WADDH, kLuma, kWork[2], kDither);
      CodeGen_WmmxOp(CG_WMINSH, kLuma, kLuma, kTop);
      CodeGen_WmmxOp(CG_WSLLHG, kPixel, kPixel, kShift8);
      CodeGen_WmmxOp(CG_WSRLHG, kLuma, kLuma, kShift3);
    } else {
      CodeGen_WmmxOp(CG_WSLLHG, kPixel, kWork[0], kShift8);
      CodeGen_WmmxOp(CG_WSRLHG, kLuma, kWork[2], kShift3);
    }
    CodeGen_WmmxOp(CG_WOR, kPixel, kPixel, kLuma);
    CodeGen_WmmxOp(CG_WAND, kPixel, kPixel, kMaskRedBlue);
    if (parity >= 0) {
      CodeGen_WmmxTransfer(CG_WLDRD, kDither, base, DitherAt(parity, quad, 1));
      CodeGen_WmmxOp(CG_WADDH, kLuma, kWork[1], kDither);
      CodeGen_WmmxOp(CG_WMINSH, kLuma, kLuma, kTop);
      CodeGen_WmmxOp(CG_WAND, kLuma, kLuma, kMaskGreen);
    } else {
      CodeGen_WmmxOp(CG_WAND, kLuma, kWork[1], kMaskGreen);
    }
    CodeGen_WmmxOp(CG_WSLLHG, kLuma, kLuma, kShift3);
    CodeGen_WmmxOp(CG_WOR, kPixel, kPixel, kLuma);
    // Mirrored: the four pixels reversed.
    if (mirror) CodeGen_WmmxShuffle(kPixel, kPixel, 0x1B);
  };
  // One converted row of a quad: luma, channels clamped to 0..255, stored
  // into its destination rows.
  auto convert = [&](int quad, int row) {
    const int y = row ? kY1 : kY0;
    if (cx == 32) {
      // Every second byte: the low byte of each halfword, then * 257.
      CodeGen_WmmxTransfer(CG_WLDRD, kLuma, y, 8 * quad);
      CodeGen_WmmxOp(CG_WAND, kLuma, kLuma, kTop);
      CodeGen_WmmxOp(CG_WSLLHG, kPixel, kLuma, kShift8);
      CodeGen_WmmxOp(CG_WOR, kLuma, kLuma, kPixel);
    } else {
      CodeGen_WmmxTransfer(CG_WLDRW, kLuma, y, cx == 16 ? 4 * quad : 0);
      CodeGen_WmmxOp(CG_WUNPCKILB, kLuma, kLuma, kLuma);
      if (cx == 8) CodeGen_WmmxOp(quad ? CG_WUNPCKIHH : CG_WUNPCKILH, kLuma, kLuma, kLuma);
    }
    CodeGen_WmmxOp(CG_WMULUM, kLuma, kLuma, kYFactor);
    for (int c = 0; c < 3; ++c) {
      // The chroma lanes of the quad's four pixels.
      if (cx == 16) CodeGen_WmmxOp(quad ? CG_WUNPCKIHH : CG_WUNPCKILH, kWork[c], kChroma[c], kChroma[c]);
      else if (cx == 8) CodeGen_WmmxShuffle(kWork[c], kChroma[c], Broadcast(quad));
      CodeGen_WmmxOp(CG_WADDH, kWork[c], cx == 32 ? kChroma[c] : kWork[c], kLuma);
      CodeGen_WmmxOp(CG_WMAXSH, kWork[c], kWork[c], kZero);
      CodeGen_WmmxOp(CG_WMINSH, kWork[c], kWork[c], kTop);
    }
    const int32_t offset = mirror ? -8 * quad : 8 * quad;
    for (int k = 0; k < repeatY; ++k) {
      const int dstRow = row * repeatY + k;  // 0..3 in the step
      if (k == 0 || dither) pack(dither ? dstRow & 1 : -1, quad);
      int base = dstRow & 1 ? kDst1 : kDst0;
      if (dstRow >= 2) {
        CodeGen_RegOp(CG_ADD, kAddress, base, kDstPitch, CG_LSL, 1);
        base = kAddress;
      }
      CodeGen_WmmxTransfer(CG_WSTRD, kPixel, base, offset);
    }
  };
  // A turned group's column: the four luma lanes in kLuma (one byte in
  // each halfword) spread to both bytes, scaled, added to the chroma terms,
  // clamped and packed; destination rows alternate by column, and the
  // offsets of a row run along the steps (four pixels each).
  auto convertColumn = [&](int column, int parity) {
    CodeGen_WmmxOp(CG_WSLLHG, kPixel, kLuma, kShift8);
    CodeGen_WmmxOp(CG_WOR, kLuma, kLuma, kPixel);
    CodeGen_WmmxOp(CG_WMULUM, kLuma, kLuma, kYFactor);
    for (int c = 0; c < 3; ++c) {
      CodeGen_WmmxOp(CG_WADDH, kWork[c], kChroma[c], kLuma);
      CodeGen_WmmxOp(CG_WMAXSH, kWork[c], kWork[c], kZero);
      CodeGen_WmmxOp(CG_WMINSH, kWork[c], kWork[c], kTop);
    }
    pack(dither ? column : -1, parity);
    CodeGen_WmmxTransfer(CG_WSTRD, kPixel, column ? kDst1 : kDst0, 0);
  };
  // Turned: one chroma column of two chroma rows serves a group of two
  // source columns of four rows; each column's four rows become four
  // adjacent pixels of one destination row.
  auto turnedGroup = [&](int parity) {
    const int u = kWork[0], v = kWork[1], term = kWork[2];
    for (int plane = 0; plane < 2; ++plane) {
      const int base = plane ? kV : kU, to = plane ? v : u;
      // Lanes u0 * 257, u0 * 257, u1 * 257, u1 * 257.
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR, kScratch, base, 0);
      CodeGen_SetByte();
      CodeGen_RegOp(CG_LDR, kAddress, base, kChromaPitch);
      for (const int reg : {kScratch, kAddress}) {
        CodeGen_RegOp(CG_ORR, reg, reg, reg, CG_LSL, 8);
        CodeGen_RegOp(CG_ORR, reg, reg, reg, CG_LSL, 16);
      }
      CodeGen_WmmxFromGeneral(to, kScratch, kAddress);
    }
    chromaTerms(u, v, term);
    // The two luma bytes of rows 0 and 1, then of rows 2 and 3: halfword
    // lanes of the four rows, the first column in the low bytes.
    CodeGen_SetHalf();
    CodeGen_ImmOp(CG_LDR, kScratch, kY0, 0);
    CodeGen_SetHalf();
    CodeGen_RegOp(CG_LDR, kAddress, kY0, kSrcPitch);
    CodeGen_RegOp(CG_ORR, kScratch, kScratch, kAddress, CG_LSL, 16);
    CodeGen_SetHalf();
    CodeGen_ImmOp(CG_LDR, kAddress, kY1, 0);
    CodeGen_SetHalf();
    CodeGen_RegOp(CG_LDR, kRowBytes, kY1, kSrcPitch);
    CodeGen_RegOp(CG_ORR, kAddress, kAddress, kRowBytes, CG_LSL, 16);
    for (int column = 0; column < 2; ++column) {
      CodeGen_WmmxFromGeneral(kLuma, kScratch, kAddress);
      if (column) CodeGen_WmmxOp(CG_WSRLHG, kLuma, kLuma, kShift8);
      else CodeGen_WmmxOp(CG_WAND, kLuma, kLuma, kTop);
      convertColumn(column, parity);
    }
  };
  // Turned at codes 8 and 32: the same group, its lanes gathered byte by
  // byte. The group's two columns read one luma column (doubling) or two
  // apart (halving, each with its own chroma sample); the four lanes read
  // the step's routine rows.
  auto turnedChroma = [&]() {
    const int u = kWork[0], v = kWork[1], term = kWork[2];
    for (int plane = 0; plane < 2; ++plane) {
      const int base = plane ? kV : kU, to = plane ? v : u;
      if (cy == 32) {
        // Four chroma rows: lanes u0, u1, u2, u3, times 257.
        CodeGen_SetByte();
        CodeGen_ImmOp(CG_LDR, kScratch, base, 0);
        CodeGen_SetByte();
        CodeGen_RegOp(CG_LDR, kAddress, base, kChromaPitch);
        CodeGen_RegOp(CG_ORR, kScratch, kScratch, kAddress, CG_LSL, 16);
        CodeGen_RegOp(CG_ADD, kRowBytes, base, kChromaPitch, CG_LSL, 1);
        CodeGen_SetByte();
        CodeGen_ImmOp(CG_LDR, kAddress, kRowBytes, 0);
        CodeGen_SetByte();
        CodeGen_RegOp(CG_LDR, kRowBytes, kRowBytes, kChromaPitch);
        CodeGen_RegOp(CG_ORR, kAddress, kAddress, kRowBytes, CG_LSL, 16);
        CodeGen_WmmxFromGeneral(to, kScratch, kAddress);
        CodeGen_WmmxOp(CG_WSLLHG, kPixel, to, kShift8);
        CodeGen_WmmxOp(CG_WOR, to, to, kPixel);
        continue;
      }
      // One chroma row (doubling) or two: lanes u0, u0, u1, u1 times 257.
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR, kScratch, base, 0);
      if (cy == 16) {
        CodeGen_SetByte();
        CodeGen_RegOp(CG_LDR, kAddress, base, kChromaPitch);
      }
      for (const int reg : {kScratch, kAddress}) {
        if (reg == kAddress && cy != 16) break;
        CodeGen_RegOp(CG_ORR, reg, reg, reg, CG_LSL, 8);
        CodeGen_RegOp(CG_ORR, reg, reg, reg, CG_LSL, 16);
      }
      CodeGen_WmmxFromGeneral(to, kScratch, cy == 16 ? kAddress : kScratch);
    }
    const Part parts[4] = {
        {0, BLIT_WMMX_VTOR, v}, {1, BLIT_WMMX_UTOG, u}, {1, BLIT_WMMX_VTOG, v}, {2, BLIT_WMMX_UTOB, u}};
    for (int c = 0; c < 3; ++c) CodeGen_WmmxShuffle(kChroma[c], kConstants, Broadcast(c));
    for (const Part& p : parts) {
      CodeGen_WmmxShuffle(term, kMagnitudes, Broadcast(p.Lane));
      CodeGen_WmmxOp(CG_WMULUM, term, p.Sample, term);
      CodeGen_WmmxOp(block.Subtract[p.Lane] ? CG_WSUBH : CG_WADDH, kChroma[p.Channel], kChroma[p.Channel], term);
    }
  };
  auto turnedScaledGroup = [&](int parity) {
    for (int column = 0; column < 2; ++column) {
      if (column == 1 && cx != 8) {
        // The second column one luma byte on (two and one chroma sample
        // halving).
        CodeGen_ImmOp(CG_ADD, kY0, kY0, cx / 16);
        CodeGen_ImmOp(CG_ADD, kY1, kY1, cx / 16);
        if (cx == 32) {
          CodeGen_ImmOp(CG_ADD, kU, kU, 1);
          CodeGen_ImmOp(CG_ADD, kV, kV, 1);
        }
      }
      if (column == 0 || cx == 32) turnedChroma();
      // Lanes: the column's luma of the step's four routine rows.
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR, kScratch, kY0, 0);
      CodeGen_SetByte();
      CodeGen_RegOp(CG_LDR, kAddress, kY0, kSrcPitch);
      CodeGen_RegOp(CG_ORR, kScratch, kScratch, kAddress, CG_LSL, 16);
      CodeGen_SetByte();
      CodeGen_ImmOp(CG_LDR, kAddress, kY1, 0);
      CodeGen_SetByte();
      CodeGen_RegOp(CG_LDR, kRowBytes, kY1, kSrcPitch);
      CodeGen_RegOp(CG_ORR, kAddress, kAddress, kRowBytes, CG_LSL, 16);
      CodeGen_WmmxFromGeneral(kLuma, kScratch, kAddress);
      convertColumn(column, parity);
    }
  };
  // The walk's steps: per row (of steps), its groups, then the advances.
  auto advance = [&]() {
    CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kDstAdvance);
    CodeGen_RegOp(CG_ADD, kDst0, kDst0, kScratch);
    CodeGen_RegOp(CG_ADD, kDst1, kDst1, kScratch);
    CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kLumaAdvance);
    CodeGen_RegOp(CG_ADD, kY0, kY0, kScratch);
    CodeGen_RegOp(CG_ADD, kY1, kY1, kScratch);
    CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kChromaAdvance);
    CodeGen_RegOp(CG_ADD, kU, kU, kScratch);
    CodeGen_RegOp(CG_ADD, kV, kV, kScratch);
  };
  // Scaled: four bytes at fixed offsets as halfword lanes, times 257.
  auto gather = [&](int to, int base, const int32_t (&at)[4]) {
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR, kScratch, base, at[0]);
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR, kAddress, base, at[1]);
    CodeGen_RegOp(CG_ORR, kScratch, kScratch, kAddress, CG_LSL, 16);
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR, kAddress, base, at[2]);
    CodeGen_SetByte();
    CodeGen_ImmOp(CG_LDR, kRowBytes, base, at[3]);
    CodeGen_RegOp(CG_ORR, kAddress, kAddress, kRowBytes, CG_LSL, 16);
    CodeGen_WmmxFromGeneral(to, kScratch, kAddress);
    CodeGen_WmmxOp(CG_WSLLHG, kPixel, to, kShift8);
    CodeGen_WmmxOp(CG_WOR, to, to, kPixel);
  };
  CodeGen_Append(rowLoop);
  if (scaled) {
    // One source row per step, stored into two destination rows when the
    // next destination row takes the same source row (and remains).
    const int twoRows = 2, parity = kChromaPitch;
    CodeNode* cycleLoop = CodeGen_NewLabel(false);
    CodeNode* rowDone = CodeGen_NewLabel(false);
    CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kPosition);
    loadWord(kAddress, rowStep);
    CodeGen_RegOp(CG_ADD, kAddress, kScratch, kAddress);
    CodeGen_RegOp(CG_MOV, kScratch, CODEGEN_NONE, kScratch, CG_LSR, 8);
    CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kScratch, kAddress, CG_LSR, 8);
    CodeGen_ImmOp(CG_MOV, twoRows, CODEGEN_NONE, 0);
    CodeGen_SetCond(CG_EQ);
    CodeGen_ImmOp(CG_MOV, twoRows, CODEGEN_NONE, 1);
    CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, kSteps, 2);
    CodeGen_SetCond(CG_LT);
    CodeGen_ImmOp(CG_MOV, twoRows, CODEGEN_NONE, 0);
    CodeGen_ImmOp(CG_STR, kDst0, CODEGEN_SP, kDstRowStart);
    CodeGen_RegOp(CG_ADD, kDst1, kDst0, kDstPitch);
    CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kScaledRowBytes);
    CodeGen_RegOp(mirror ? CG_SUB : CG_ADD, kRowEnd, kDst0, kScratch);
    CodeGen_ImmOp(CG_LDR, kY0, CODEGEN_SP, kLumaStart);
    CodeGen_ImmOp(CG_LDR, kU, CODEGEN_SP, kUStart);
    CodeGen_ImmOp(CG_LDR, kV, CODEGEN_SP, kVStart);
    CodeGen_ImmOp(CG_LDR, parity, CODEGEN_SP, kParity);
    CodeGen_Append(cycleLoop);
    for (int group = 0; group < cycleGroups; ++group) {
      for (int quad = 0; quad < 2; ++quad) {
        int32_t luma[4], chromaAt[4];
        for (int i = 0; i < 4; ++i) {
          const int32_t j = 8 * group + 4 * quad + i;
          luma[i] = (j * cx) >> 4;
          chromaAt[i] = (j * cx) >> 5;
        }
        gather(kWork[0], kU, chromaAt);
        gather(kWork[1], kV, chromaAt);
        for (int c = 0; c < 3; ++c) CodeGen_WmmxShuffle(kChroma[c], kConstants, Broadcast(c));
        const Part parts[4] = {{0, BLIT_WMMX_VTOR, kWork[1]},
                               {1, BLIT_WMMX_UTOG, kWork[0]},
                               {1, BLIT_WMMX_VTOG, kWork[1]},
                               {2, BLIT_WMMX_UTOB, kWork[0]}};
        for (const Part& p : parts) {
          CodeGen_WmmxShuffle(kWork[2], kMagnitudes, Broadcast(p.Lane));
          CodeGen_WmmxOp(CG_WMULUM, kWork[2], p.Sample, kWork[2]);
          CodeGen_WmmxOp(block.Subtract[p.Lane] ? CG_WSUBH : CG_WADDH, kChroma[p.Channel], kChroma[p.Channel],
                         kWork[2]);
        }
        gather(kLuma, kY0, luma);
        CodeGen_WmmxOp(CG_WMULUM, kLuma, kLuma, kYFactor);
        for (int c = 0; c < 3; ++c) {
          CodeGen_WmmxOp(CG_WADDH, kWork[c], kChroma[c], kLuma);
          CodeGen_WmmxOp(CG_WMAXSH, kWork[c], kWork[c], kZero);
          CodeGen_WmmxOp(CG_WMINSH, kWork[c], kWork[c], kTop);
        }
        const int32_t offset = mirror ? -(16 * group + 8 * quad) : 16 * group + 8 * quad;
        if (dither) {
          CodeGen_RegOp(CG_ADD, kScratch, CODEGEN_SP, parity);
          pack(0, quad, kScratch);
        } else {
          pack(-1, quad);
        }
        CodeGen_WmmxTransfer(CG_WSTRD, kPixel, kDst0, offset);
        CodeNode* oneRow = CodeGen_NewLabel(false);
        CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, twoRows, 0);
        CodeGen_Branch(CODEGEN_B, CG_EQ, oneRow);
        if (dither) {
          CodeGen_ImmOp(CG_EOR, kScratch, parity, 32);
          CodeGen_RegOp(CG_ADD, kScratch, CODEGEN_SP, kScratch);
          pack(0, quad, kScratch);
        }
        CodeGen_WmmxTransfer(CG_WSTRD, kPixel, kDst1, offset);
        CodeGen_Append(oneRow);
      }
      // Rows end at any group.
      CodeGen_ImmOp(mirror ? CG_SUB : CG_ADD, kScratch, kDst0, 16 * (group + 1));
      CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kScratch, kRowEnd);
      CodeGen_Branch(CODEGEN_B, CG_EQ, rowDone);
    }
    CodeGen_ImmOp(mirror ? CG_SUB : CG_ADD, kDst0, kDst0, 16 * cycleGroups);
    CodeGen_ImmOp(mirror ? CG_SUB : CG_ADD, kDst1, kDst1, 16 * cycleGroups);
    loadWord(kScratch, lumaCycle);
    CodeGen_RegOp(CG_ADD, kY0, kY0, kScratch);
    loadWord(kScratch, chromaCycle);
    CodeGen_RegOp(CG_ADD, kU, kU, kScratch);
    CodeGen_RegOp(CG_ADD, kV, kV, kScratch);
    CodeGen_Branch(CODEGEN_B, CG_AL, cycleLoop);

    // The next step: the position one or two rows on; the row starts by
    // the source rows and chroma rows passed.
    CodeGen_Append(rowDone);
    CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kPosition);
    loadWord(kAddress, rowStep);
    CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, twoRows, 0);
    CodeGen_SetCond(CG_NE);
    CodeGen_RegOp(CG_ADD, kAddress, kAddress, kAddress);
    CodeGen_RegOp(CG_ADD, kRowBytes, kScratch, kAddress);  // the new position
    CodeGen_ImmOp(CG_STR, kRowBytes, CODEGEN_SP, kPosition);
    for (int plane = 0; plane < 3; ++plane) {
      const int shift = plane ? 9 : 8;
      CodeGen_RegOp(CG_MOV, kAddress, CODEGEN_NONE, kRowBytes, CG_LSR, shift);
      CodeGen_RegOp(CG_SUB, kAddress, kAddress, kScratch, CG_LSR, shift);
      CodeGen_ImmOp(CG_LDR, kY1, CODEGEN_SP, plane ? kChromaPitchAt : kSrcPitchAt);
      CodeGen_RegOp(CG_MUL, kRowEnd, kAddress, kY1);
      const int32_t start = plane == 0 ? kLumaStart : plane == 1 ? kUStart : kVStart;
      CodeGen_ImmOp(CG_LDR, kY1, CODEGEN_SP, start);
      CodeGen_RegOp(CG_ADD, kY1, kY1, kRowEnd);
      CodeGen_ImmOp(CG_STR, kY1, CODEGEN_SP, start);
    }
    CodeGen_ImmOp(CG_LDR, kDst0, CODEGEN_SP, kDstRowStart);
    CodeGen_RegOp(CG_ADD, kDst0, kDst0, kDstPitch);
    CodeGen_ImmOp(CG_CMP, CODEGEN_NONE, twoRows, 0);
    CodeGen_SetCond(CG_NE);
    CodeGen_RegOp(CG_ADD, kDst0, kDst0, kDstPitch);
    // An odd number of rows passed turns the dithering row parity.
    CodeGen_SetCond(CG_EQ);
    CodeGen_ImmOp(CG_EOR, parity, parity, 32);
    CodeGen_ImmOp(CG_STR, parity, CODEGEN_SP, kParity);
    CodeGen_ImmOp(CG_ADD, kScratch, twoRows, 1);
    CodeGen_SetFlags();
    CodeGen_RegOp(CG_SUB, kSteps, kSteps, kScratch);
    CodeGen_Branch(CODEGEN_B, CG_GT, rowLoop);
    CodeGen_Branch(CODEGEN_B, CG_AL, done);
  } else if (turned) {
    for (int parity = 0; parity < 2; ++parity) {
      CodeNode* groupLoop = CodeGen_NewLabel(false);
      CodeGen_ImmOp(CG_LDR, kScratch, CODEGEN_SP, kRowSourceBytes);
      CodeGen_RegOp(CG_ADD, kRowEnd, kY0, kScratch);
      CodeGen_Append(groupLoop);
      if (cx == 16 && cy == 16) {
        turnedGroup(parity);
        CodeGen_RegOp(CG_ADD, kDst0, kDst0, kDstPitch, CG_LSL, 1);
        CodeGen_RegOp(CG_ADD, kDst1, kDst1, kDstPitch, CG_LSL, 1);
        CodeGen_ImmOp(CG_ADD, kY0, kY0, 2);
        CodeGen_ImmOp(CG_ADD, kY1, kY1, 2);
      } else {
        // Doubling columns: a pair of groups on one chroma sample.
        for (int g = 0; g < (cx == 8 ? 2 : 1); ++g) {
          turnedScaledGroup(parity);
          CodeGen_RegOp(CG_ADD, kDst0, kDst0, kDstPitch, CG_LSL, 1);
          CodeGen_RegOp(CG_ADD, kDst1, kDst1, kDstPitch, CG_LSL, 1);
          CodeGen_ImmOp(CG_ADD, kY0, kY0, cx == 32 ? 2 : 1);
          CodeGen_ImmOp(CG_ADD, kY1, kY1, cx == 32 ? 2 : 1);
        }
      }
      CodeGen_ImmOp(CG_ADD, kU, kU, 1);
      CodeGen_ImmOp(CG_ADD, kV, kV, 1);
      CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kY0, kRowEnd);
      CodeGen_Branch(CODEGEN_B, CG_NE, groupLoop);
      advance();
    }
  } else {
    CodeNode* groupLoop = CodeGen_NewLabel(false);
    CodeGen_RegOp(mirror ? CG_SUB : CG_ADD, kRowEnd, kDst0, kRowBytes);
    CodeGen_Append(groupLoop);
    if (cy == 32) {
      for (int row = 0; row < 2; ++row)
        for (int quad = 0; quad < 2; ++quad) {
          if (quad == 0 || cx == 32) chroma(quad, row);
          convert(quad, row);
        }
    } else {
      for (int quad = 0; quad < 2; ++quad) {
        if (quad == 0 || cx == 32) chroma(quad, 0);
        for (int row = 0; row < 2; ++row) convert(quad, row);
      }
    }

    CodeGen_ImmOp(mirror ? CG_SUB : CG_ADD, kDst0, kDst0, 16);
    CodeGen_ImmOp(mirror ? CG_SUB : CG_ADD, kDst1, kDst1, 16);
    CodeGen_ImmOp(CG_ADD, kY0, kY0, srcPerGroup);
    CodeGen_ImmOp(CG_ADD, kY1, kY1, srcPerGroup);
    CodeGen_ImmOp(CG_ADD, kU, kU, chromaPerGroup);
    CodeGen_ImmOp(CG_ADD, kV, kV, chromaPerGroup);
    CodeGen_RegOp(CG_CMP, CODEGEN_NONE, kDst0, kRowEnd);
    CodeGen_Branch(CODEGEN_B, CG_NE, groupLoop);
    advance();
  }
  CodeGen_SetFlags();
  CodeGen_ImmOp(CG_SUB, kSteps, kSteps, 1);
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
  for (const Literal* l : {&magnitudes, &constants, &top, &zero, &redBlue, &green}) {
    CodeGen_Append(l->Label);
    CodeGen_Data(l->Lanes, 8);
  }
  for (int i = 0; i < 8 && dither; ++i) {
    const Literal& l = offsets[i >> 2][(i >> 1) & 1][i & 1];
    CodeGen_Append(l.Label);
    CodeGen_Data(l.Lanes, 8);
  }
  for (const Word* w : {&lumaCycle, &chromaCycle, &rowStep}) {
    CodeGen_Append(w->Label);
    CodeGen_Data(&w->Value, 4);
  }
  return true;
}

}  // namespace

bool BlitGen_WmmxYuv420Fixed(BlitRoutine* r) { return Generate(r, false); }

bool BlitGen_WmmxYuv420Scaled(BlitRoutine* r) { return Generate(r, true); }
