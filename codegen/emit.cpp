// The instruction emitters: each encodes one ARM instruction from its
// operands and the state's modifiers, records the registers it reads and
// writes, and appends it. An operand that cannot be encoded appends nothing
// and marks the generation as failed.
#include "codegen/codegen.h"

namespace {

// Registers of other classes reduce to their low four bits, so 35 gives field 3, and an absent
// operand gives 0. The field no longer shows the register's class, so any check of the class has
// to come earlier.
uint32_t R(int reg) { return reg == CODEGEN_NONE || reg < 0 ? 0u : static_cast<uint32_t>(reg & 15); }

uint32_t Cond() { return static_cast<uint32_t>(CodeGen_State()->Condition & 15) << 28; }

// An instruction under a condition reads the flags.
uint32_t CondReads() { return CodeGen_State()->Condition != CODEGEN_ALWAYS ? CODEGEN_FLAGS : 0; }

// Appending null is what records the failure; returning null alone would leave no trace of it.
CodeNode* Fail() {
  CodeGen_Append(nullptr);
  return nullptr;
}

// A null node goes on to CodeGen_Append and counts as a failure, so callers need a check of their
// own only if they touch the node first.
CodeNode* Put(CodeNode* n) {
  CodeGen_Append(n);
  return n;
}

// Adds the flags read of a conditional instruction to the caller's own reads. Words that do not
// take the state's condition go to CodeGen_EmitWord directly.
CodeNode* Word(uint32_t word, int written, int read1, int read2, uint32_t readsExt, uint32_t writesExt) {
  return CodeGen_EmitWord(word, written, read1, read2, readsExt | CondReads(), writesExt);
}

bool IsCompare(uint32_t op) { return op >= CG_TST && op <= CG_CMN; }

// P, U and W of the five addressing forms of operation codes 22 to 31.
struct Addressing {
  uint32_t P, U, W;
};
Addressing FormOf(uint32_t op) {
  static constexpr Addressing kForms[5] = {{1, 1, 0}, {0, 1, 0}, {1, 1, 1}, {0, 0, 0}, {1, 0, 1}};
  // Loads and stores alternate, so half the distance from CG_LDR selects the form: code 27 gives
  // (27 - 22) / 2 = 2, the write-back form {1, 1, 1}.
  return kForms[(op - CG_LDR) / 2];
}
bool IsTransfer(uint32_t op) { return op >= CG_LDR && op <= CG_STR_PRENEG; }

// The halfword, signed and doubleword transfer kinds set by the modifiers:
// S and H bits, L, and the number of registers moved (2 for LDRD/STRD).
struct HalfKind {
  bool Used;
  uint32_t S, H, L;
  int Count;
};
HalfKind HalfOf(bool load) {
  const CodeGenState* s = CodeGen_State();
  // The first modifier found wins, so a pending halfword hides the signed ones.
  if (s->HalfNext) return {true, 0, 1, load ? 1u : 0u, 1};
  if (s->SignedByteNext) return load ? HalfKind{true, 1, 0, 1, 1} : HalfKind{true, 1, 0, 0, 2};    // LDRSB / LDRD
  if (s->SignedHalfNext) return load ? HalfKind{true, 1, 1, 1, 1} : HalfKind{true, 1, 1, 0, 2};    // LDRSH / STRD
  return {false, 0, 0, load ? 1u : 0u, 1};
}

// Register bookkeeping of a transfer: a load writes Rd (and Rd + 1 for
// LDRD), a store reads it; post-indexed and write-back forms write the base.
CodeNode* Transfer(uint32_t word, const HalfKind& k, const Addressing& a, int rd, int rn, int rm) {
  const bool load = k.L != 0;
  CodeNode* n = Word(word, load ? rd : CODEGEN_NONE, rn, rm, 0, 0);
  if (!n) return Fail();
  // CodeGen_EmitWord takes two read registers, which base and index already use, so the stored
  // register is added afterwards.
  if (!load) n->Reads |= 1u << R(rd);
  if (k.Count == 2) (load ? n->Writes : n->Reads) |= 1u << ((R(rd) + 1) & 15);
  // Post-indexing (P = 0) updates the base although W is 0 in those forms, so W alone would miss
  // it.
  if (!a.P || a.W) n->Writes |= 1u << R(rn);
  return Put(n);
}

}  // namespace

// The condition and the modifiers below are read while a word is being built, so they must be set
// before the emitter is called.
void CodeGen_SetCond(int cond) { CodeGen_State()->Condition = cond & 15; }
void CodeGen_SetFlags() { CodeGen_State()->SetFlagsNext = true; }
void CodeGen_SetByte() { CodeGen_State()->ByteNext = true; }
void CodeGen_SetHalf() { CodeGen_State()->HalfNext = true; }
void CodeGen_SetSignedByte() { CodeGen_State()->SignedByteNext = true; }
void CodeGen_SetSignedHalf() { CodeGen_State()->SignedHalfNext = true; }

CodeNode* CodeGen_RegOp(uint32_t op, int rd, int rn, int rm, int shiftType, int shiftAmount) {
  const CodeGenState* s = CodeGen_State();
  // A negative amount shifts the other way: LSL by -3 becomes LSR by 3, and LSR or ASR by -3
  // becomes LSL by 3. A rotation wraps instead, so ROR by -8 becomes ROR by 24.
  if (shiftAmount < 0) {
    if (shiftType == CG_ROR) {
      shiftAmount += 32;
    } else {
      shiftAmount = -shiftAmount;
      shiftType = shiftType == CG_LSL ? CG_LSR : CG_LSL;
    }
  }
  if (shiftAmount < 0 || shiftAmount > 31 || shiftType < 0 || shiftType > 3) return Fail();
  // A shift by 0 is no shift: the encodings of LSR, ASR and ROR by 0 mean
  // shifts by 32 and RRX.
  if (shiftAmount == 0) shiftType = CG_LSL;
  // The amount sits in bits 7 to 11 and the type in bits 5 and 6: LSR by 3 gives 0x180 | 0x20 =
  // 0x1A0.
  const uint32_t shift = static_cast<uint32_t>(shiftAmount) << 7 | static_cast<uint32_t>(shiftType) << 5;
  const uint32_t setFlags = s->SetFlagsNext ? 1u << 20 : 0;
  if (op <= CG_MVN) {
    // Compares have no result register and need the S bit whatever the modifier says; without it
    // these opcodes encode other instructions.
    const bool compare = IsCompare(op);
    const uint32_t word = Cond() | op << 21 | (compare ? 1u << 20 : setFlags) | R(rn) << 16 | R(rd) << 12 | shift | R(rm);
    const bool carryIn = op == CG_ADC || op == CG_SBC || op == CG_RSC;
    const bool readsRn = op != CG_MOV && op != CG_MVN;
    return Put(Word(word, compare ? CODEGEN_NONE : rd, readsRn ? rn : CODEGEN_NONE, rm, carryIn ? CODEGEN_FLAGS : 0,
                    compare || setFlags ? CODEGEN_FLAGS : 0));
  }
  if (op == CG_MUL) {
    if (shiftAmount) return Fail();
    // Rn goes into the lowest field and Rm into the multiplier field. Cores before ARMv6 require
    // Rd to differ from the lowest field, so callers must keep rd and rn apart.
    const uint32_t word = Cond() | setFlags | R(rd) << 16 | R(rm) << 8 | 0x90 | R(rn);
    return Put(Word(word, rd, rn, rm, 0, setFlags ? CODEGEN_FLAGS : 0));
  }
  if (op >= CG_QADD && op <= CG_QDSUB) {
    if (shiftAmount) return Fail();
    // The first operand belongs in the low field here, unlike in the data-processing form, so that
    // QSUB gives rn - rm and QDSUB gives rn - 2 * rm, both saturated.
    const uint32_t word = Cond() | 0x01000050u | (op - CG_QADD) << 21 | R(rm) << 16 | R(rd) << 12 | R(rn);
    return Put(Word(word, rd, rn, rm, 0, 0));  // the Q flag is sticky and never read here
  }
  if (IsTransfer(op)) {
    const Addressing a = FormOf(op);
    const HalfKind k = HalfOf((op & 1) == 0);
    uint32_t word = Cond() | a.P << 24 | a.U << 23 | a.W << 21 | k.L << 20 | R(rn) << 16 | R(rd) << 12 | R(rm);
    if (k.Used) {
      // The halfword encodings have no room for a shifted index.
      if (shiftAmount) return Fail();
      word |= 0x90 | k.S << 6 | k.H << 5;
    } else {
      word |= 0x06000000u | (s->ByteNext ? 1u << 22 : 0) | shift;
    }
    return Transfer(word, k, a, rd, rn, rm);
  }
  if (op == CG_PLD) {
    const uint32_t word = 0xF7D0F000u | R(rn) << 16 | shift | R(rm);
    // PLD has 15 in the condition field and cannot be conditional, so it bypasses Word and records
    // no flags read.
    return Put(CodeGen_EmitWord(word, CODEGEN_NONE, rn, rm, 0, 0));
  }
  return Fail();
}

CodeNode* CodeGen_ImmOp(uint32_t op, int rd, int rn, int32_t imm) {
  const CodeGenState* s = CodeGen_State();
  const uint32_t setFlags = s->SetFlagsNext ? 1u << 20 : 0;
  const uint32_t top = op >> 28;
  // Negating in unsigned arithmetic keeps the lowest int32_t value from overflowing.
  const uint32_t magnitude = imm < 0 ? 0u - static_cast<uint32_t>(imm) : static_cast<uint32_t>(imm);
  if (op <= CG_MVN) {
    uint32_t value = static_cast<uint32_t>(imm);
    // Most negative numbers have no 8-bit rotated form, so the opposite instruction is used: ADD
    // of -4 becomes SUB of 4, MOV of -1 becomes MVN of 0. Other operations keep the two's
    // complement pattern and fail unless it is encodable, as 0xF0000000 is.
    if (imm < 0) {
      if (op == CG_ADD || op == CG_SUB) {
        op = op == CG_ADD ? CG_SUB : CG_ADD;
        value = magnitude;
      } else if (op == CG_MOV) {
        op = CG_MVN;
        value = ~value;
      }
    }
    const int32_t field = CodeGen_EncodeImmediate(value);
    if (field < 0) return Fail();
    const bool compare = IsCompare(op);
    const uint32_t word = Cond() | 0x02000000u | op << 21 | (compare ? 1u << 20 : setFlags) | R(rn) << 16 |
                          R(rd) << 12 | static_cast<uint32_t>(field);
    const bool carryIn = op == CG_ADC || op == CG_SBC || op == CG_RSC;
    const bool readsRn = op != CG_MOV && op != CG_MVN;
    return Put(Word(word, compare ? CODEGEN_NONE : rd, readsRn ? rn : CODEGEN_NONE, CODEGEN_NONE,
                    carryIn ? CODEGEN_FLAGS : 0, compare || setFlags ? CODEGEN_FLAGS : 0));
  }
  if (IsTransfer(op)) {
    const Addressing a = FormOf(op);
    const HalfKind k = HalfOf((op & 1) == 0);
    // The offset field holds only a magnitude, so a negative offset flips the form's direction: -4
    // in a subtracting form adds 4.
    const uint32_t u = imm < 0 ? a.U ^ 1 : a.U;
    uint32_t word = Cond() | a.P << 24 | u << 23 | a.W << 21 | k.L << 20 | R(rn) << 16 | R(rd) << 12;
    if (k.Used) {
      if (magnitude > 255) return Fail();
      // Bit 22 selects the immediate form, and the offset is split into two nibbles: 0x34 becomes
      // 0x304.
      word |= 1u << 22 | (magnitude >> 4) << 8 | 0x90 | k.S << 6 | k.H << 5 | (magnitude & 15);
    } else {
      if (magnitude > 4095) return Fail();
      word |= 0x04000000u | (s->ByteNext ? 1u << 22 : 0) | magnitude;
    }
    return Transfer(word, k, a, rd, rn, CODEGEN_NONE);
  }
  if (op == CG_PLD) {
    if (magnitude > 4095) return Fail();
    uint32_t word = 0xF5D0F000u | R(rn) << 16 | magnitude;  // PLD [Rn, #+magnitude]
    if (imm < 0) word &= ~(1u << 23);
    return Put(CodeGen_EmitWord(word, CODEGEN_NONE, rn, CODEGEN_NONE, 0, 0));
  }
  // The top four bits of a template only choose the layout; the condition takes their place in the
  // finished word.
  const uint32_t bits = op & 0x0FFFFFFFu;
  if (top == 2) {  // coprocessor register transfer
    if (imm < 0 || imm > 7) return Fail();
    // Here rd is the coprocessor register, in bits 16 to 19, and rn the ARM register, in bits 12
    // to 15.
    return Put(Word(Cond() | bits | R(rd) << 16 | R(rn) << 12 | static_cast<uint32_t>(imm), rd, rn, CODEGEN_NONE,
                    0, 0));
  }
  if (top == 9) {  // coprocessor operation with an 8-bit field
    if (imm < 0 || imm > 255) return Fail();
    const auto v = static_cast<uint32_t>(imm);
    // The two nibbles of the field lie apart: 0x1B puts 0xB in bits 0 to 3 and 1 in bits 20 to 23.
    return Put(Word(Cond() | bits | R(rd) << 12 | R(rn) << 16 | (v & 15) | (v >> 4) << 20, rd, rn, CODEGEN_NONE, 0,
                    0));
  }
  if (top == 15) {  // coprocessor load or store
    uint32_t m = magnitude;
    // With bit 8 set the offset is counted in words, so it must be a multiple of 4: 1020 is stored
    // as 255, the largest that fits.
    if (bits & 0x100) {
      if (m & 3) return Fail();
      m >>= 2;
    }
    if (m > 255) return Fail();
    uint32_t word = Cond() | bits | R(rd) << 12 | R(rn) << 16 | m;
    if (imm < 0) word ^= 1u << 23;
    const bool load = (bits >> 20) & 1;
    CodeNode* n = Word(word, load ? rd : CODEGEN_NONE, rn, load ? CODEGEN_NONE : rd, 0, 0);
    // Bit 21 is write-back, which changes the base register too.
    if (n && (bits & (1u << 21))) n->Writes |= 1u << R(rn);
    return Put(n);
  }
  return Fail();
}

CodeNode* CodeGen_Mla(uint32_t op, int rd, int rm, int rs, int rn) {
  if (op != CG_MLA) return nullptr;
  const uint32_t setFlags = CodeGen_State()->SetFlagsNext ? 1u << 20 : 0;
  const uint32_t word = Cond() | 0x00200090u | setFlags | R(rd) << 16 | R(rn) << 12 | R(rs) << 8 | R(rm);
  CodeNode* n = Word(word, rd, rm, rs, 0, setFlags ? CODEGEN_FLAGS : 0);
  // The addend is a third source, more than Word can record, so it is added to the node here.
  if (n) n->Reads |= 1u << R(rn);
  return Put(n);
}

CodeNode* CodeGen_LabelRef(uint32_t kind, int rd, CodeNode* label, int32_t addend) {
  if (!label) return Fail();
  const CodeGenState* s = CodeGen_State();
  const uint32_t pcBase = 15u << 16;
  CodeNode* n = nullptr;
  if (kind == CODEGEN_REF_LOAD || kind == CODEGEN_REF_STORE) {
    const bool load = kind == CODEGEN_REF_LOAD;
    const uint32_t word = Cond() | (load ? 0x05900000u : 0x05800000u) | (s->ByteNext ? 1u << 22 : 0) | pcBase |
                          R(rd) << 12;
    n = Word(word, load ? rd : CODEGEN_NONE, load ? CODEGEN_NONE : rd, CODEGEN_NONE, 0, 0);
  } else if (kind == CODEGEN_REF_ADDRESS) {
    n = Word(Cond() | 0x028F0000u | R(rd) << 12, rd, CODEGEN_NONE, CODEGEN_NONE, 0, 0);
  } else if ((kind >> 28) == 15) {
    const bool load = (kind >> 20) & 1;
    // A coprocessor template brings its own load bit, bit 20, which decides whether rd is recorded
    // as written or read.
    n = Word(Cond() | (kind & 0x0FFFFFFFu) | pcBase | R(rd) << 12, load ? rd : CODEGEN_NONE,
             load ? CODEGEN_NONE : rd, CODEGEN_NONE, 0, 0);
  }
  if (!n) return Fail();
  // The word still has a zero offset; label and addend travel with the node so that the distance
  // can be filled in from them.
  n->Target = label;
  n->Addend = addend;
  return Put(n);
}

CodeNode* CodeGen_Branch(int kind, int cond, CodeNode* label) {
  if (!label || (kind != CODEGEN_B && kind != CODEGEN_BL)) return Fail();
  // The condition comes from the argument and not from the state, so the flags read is worked out
  // from it as well.
  const uint32_t word = static_cast<uint32_t>(cond & 15) << 28 | (kind == CODEGEN_BL ? 0x0B000000u : 0x0A000000u);
  CodeNode* n = CodeGen_EmitWord(word, kind == CODEGEN_BL ? CODEGEN_LR : CODEGEN_NONE, CODEGEN_NONE, CODEGEN_NONE,
                                 (cond & 15) != CODEGEN_ALWAYS ? CODEGEN_FLAGS : 0, 0);
  if (n) {
    n->Barrier = true;
    n->Target = label;
  }
  return Put(n);
}

CodeNode* CodeGen_Prologue() {
  // STMDB sp!, {r4-r12, lr}: ten registers, 40 bytes. The epilogue's list must match it slot for
  // slot.
  CodeNode* n = CodeGen_EmitWord(0xE92D5FF0u, CODEGEN_SP, CODEGEN_NONE, CODEGEN_NONE, 0, 0);
  if (n) n->Reads |= 0xFFF0u;  // r4 to r15
  return Put(n);
}

CodeNode* CodeGen_Epilogue() {
  // LDMIA sp!, {r4-r12, pc}: the slot that holds the saved lr is loaded into pc, so this
  // instruction also returns.
  CodeNode* n = CodeGen_EmitWord(0xE8BD9FF0u, CODEGEN_NONE, CODEGEN_SP, CODEGEN_NONE, 0, 0);
  if (n) n->Writes |= 0xFFF0u;
  return Put(n);
}

CodeNode* CodeGen_Template(uint32_t tmpl, int a, int b, int c) {
  // Plain operation codes lie below the tagged templates and take the ordinary register path.
  if (tmpl < 0x70000000u && (tmpl >> 28) != 4) return CodeGen_RegOp(tmpl, a, b, c);
  uint32_t word = Cond() | (tmpl & 0x0FFFFFFFu);
  // Tag 4 puts its first operand in the low field. In the other layout, CG_WADDH on wR1, wR2, wR3
  // under the always condition gives 0xEE421183.
  if ((tmpl >> 28) == 4) word |= R(a) | R(b) << 12 | R(c) << 16;
  else word |= R(a) << 12 | R(b) << 16 | R(c);
  return Put(Word(word, a, b, c, 0, 0));
}
