// Emitters of the Wireless MMX coprocessor's instructions (the XScale's
// 64-bit SIMD unit). Data registers wR0 to wR15 are CODEGEN_WR0 + n and are
// tracked like other coprocessor registers; the general shift-count control
// registers wCGR0 to wCGR3 are CODEGEN_WCGR0 + n.
//
// The three-register operations are plain (wrapping) lane arithmetic,
// lane maximum and minimum, the unsigned multiply keeping the high halves,
// interleaves, bitwise operations and shifts by a count held in a wCGR.
// There are deliberately no emitters for the saturating adds and packs nor
// for the byte-align instruction: generated routines clamp with the lane
// maximum and minimum instead, which gives the same results without them.
#pragma once

#include <cstdint>

#include "codegen/codegen.h"

inline constexpr int CODEGEN_WR0 = 32;    // wR0..wR15: 32..47
inline constexpr int CODEGEN_WCGR0 = 56;  // wCGR0..wCGR3: control registers 8..11

// Three-register operations: wRd = wRn op wRm (the shifts: wRd = wRn
// shifted by the count in the wCGR given as wRm).
enum CodeGenWmmxOp : uint32_t {
  CG_WOR = 0x7E000000u,
  CG_WAND = 0x7E200000u,
  CG_WUNPCKIHB = 0x7E1000C0u,  // bytes 4..7 of wRn and wRm interleaved (wRn's first)
  CG_WUNPCKILB = 0x7E1000E0u,  // bytes 0..3
  CG_WUNPCKIHH = 0x7E5000C0u,  // halfwords 2..3
  CG_WUNPCKILH = 0x7E5000E0u,  // halfwords 0..1
  CG_WMULUM = 0x7E100100u,     // unsigned 16 x 16, high 16 bits of each product
  CG_WADDH = 0x7E400180u,      // halfword add, wrapping
  CG_WSUBH = 0x7E4001A0u,      // halfword subtract, wrapping
  CG_WMAXSH = 0x7E600160u,     // signed halfword maximum
  CG_WMINSH = 0x7E700160u,     // signed halfword minimum
  CG_WSLLHG = 0x7E500140u,     // halfwords shifted left by a wCGR
  CG_WSRLHG = 0x7E600140u,     // halfwords shifted right (logical) by a wCGR
};

// Transfers between a data register and memory, [Rn, #offset] with an
// offset of up to 1020 bytes (a multiple of 4) either way.
enum CodeGenWmmxTransfer : uint32_t {
  CG_WLDRW = 0xFD900100u,  // 32 bits into the low half, the high half cleared
  CG_WSTRW = 0xFD800100u,
  CG_WLDRD = 0xFDD00100u,  // 64 bits (8-byte aligned address)
  CG_WSTRD = 0xFDC00100u,
};

CodeNode* CodeGen_WmmxOp(uint32_t op, int wrd, int wrn, int wrm);
// WSHUFH: halfword k of wRd = halfword ((order >> 2k) & 3) of wRn.
CodeNode* CodeGen_WmmxShuffle(int wrd, int wrn, int order);
CodeNode* CodeGen_WmmxTransfer(uint32_t op, int wr, int rn, int32_t offset);
// A data register loaded from label + addend (pc-relative, within 1020 bytes).
CodeNode* CodeGen_WmmxLoadLabel(uint32_t op, int wr, CodeNode* label, int32_t addend);
// TMCRR wRd, RdLo, RdHi: the low and high words of a data register.
CodeNode* CodeGen_WmmxFromGeneral(int wrd, int low, int high);
// TMCR wC, Rn and TMRC Rd, wC.
CodeNode* CodeGen_WmmxToControl(int wc, int rn);
CodeNode* CodeGen_WmmxFromControl(int rd, int wc);
