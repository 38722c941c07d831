/*
 * Checks the register classes of Wireless MMX instructions and passes them to the general emitters
 * as tagged templates. The checks matter because those emitters keep just four bits of a register
 * number, so wR3 and r3 would encode alike. A wrong class fails the generation.
 */
#include "codegen/emit_wmmx.h"

namespace {

bool DataRegister(int r) { return r >= CODEGEN_WR0 && r < CODEGEN_WR0 + 16; }
bool ControlRegister(int r) { return r >= CODEGEN_WCGR0 && r < CODEGEN_WCGR0 + 4; }
bool GeneralRegister(int r) { return r >= 0 && r < 16; }

bool IsShift(uint32_t op) { return op == CG_WSLLHG || op == CG_WSRLHG; }

CodeNode* Fail() {
  CodeGen_Append(nullptr);
  return nullptr;
}

}  // namespace

CodeNode* CodeGen_WmmxOp(uint32_t op, int wrd, int wrn, int wrm) {
  // The shifts take their count from a control register, not a data register.
  if (!DataRegister(wrd) || !DataRegister(wrn) || !(IsShift(op) ? ControlRegister(wrm) : DataRegister(wrm)))
    return Fail();
  return CodeGen_Template(op, wrd, wrn, wrm);
}

CodeNode* CodeGen_WmmxShuffle(int wrd, int wrn, int order) {
  if (!DataRegister(wrd) || !DataRegister(wrn)) return Fail();
  // An order of 0x1B reverses the four halfwords; values outside 0 to 255 fail in CodeGen_ImmOp.
  return CodeGen_ImmOp(0x9E0001E0u, wrd, wrn, order);
}

CodeNode* CodeGen_WmmxTransfer(uint32_t op, int wr, int rn, int32_t offset) {
  if (!DataRegister(wr) || !GeneralRegister(rn)) return Fail();
  return CodeGen_ImmOp(op, wr, rn, offset);
}

CodeNode* CodeGen_WmmxLoadLabel(uint32_t op, int wr, CodeNode* label, int32_t addend) {
  // CodeGen_LabelRef would accept other kinds too, so the two loads are singled out here.
  if (!DataRegister(wr) || (op != CG_WLDRW && op != CG_WLDRD)) return Fail();
  return CodeGen_LabelRef(op, wr, label, addend);
}

CodeNode* CodeGen_WmmxFromGeneral(int wrd, int low, int high) {
  if (!DataRegister(wrd) || !GeneralRegister(low) || !GeneralRegister(high)) return Fail();
  return CodeGen_Template(0x4C400000u, wrd, low, high);
}

CodeNode* CodeGen_WmmxToControl(int wc, int rn) {
  if (!ControlRegister(wc) || !GeneralRegister(rn)) return Fail();
  return CodeGen_ImmOp(0x2E000110u, wc, rn, 0);
}

CodeNode* CodeGen_WmmxFromControl(int rd, int wc) {
  if (!ControlRegister(wc) || !GeneralRegister(rd)) return Fail();
  const uint32_t cond = static_cast<uint32_t>(CodeGen_State()->Condition & 15) << 28;
  // Built by hand because CodeGen_ImmOp records the register in bits 16 to 19 as written, while
  // here the result is rd in bits 12 to 15.
  const uint32_t word = cond | 0x0E100110u | static_cast<uint32_t>(wc & 15) << 16 | static_cast<uint32_t>(rd) << 12;
  CodeNode* n = CodeGen_EmitWord(word, rd, CODEGEN_NONE, CODEGEN_NONE,
                                 (CodeGen_State()->Condition & 15) != CODEGEN_ALWAYS ? CODEGEN_FLAGS : 0, 0);
  CodeGen_Append(n);
  return n;
}
