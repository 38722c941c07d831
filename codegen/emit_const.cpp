/*
 * Turns constants into short ARM sequences by cutting them down to what a single rotated 8-bit
 * immediate can hold. Moves and adds pass the truncated value to CodeGen_ImmOp, and multiplies use
 * shifted adds and subtracts where a short sequence exists. Precision is given up silently, so a
 * caller that needs the exact value must compare it with CodeGen_ReducedConst.
 */
#include "codegen/emit_const.h"

#include "codegen/codegen.h"

uint32_t CodeGen_TruncateImmediate(uint32_t value) {
  // Zero has no highest set bit, and the search below would run past bit 0.
  if (!value) return 0;
  int top = 31;
  while (!(value >> top)) --top;
  // Eight bits whose lowest sits on an even position, the highest set bit
  // among them.
  int low = top - 7;
  if (low < 0) low = 0;
  // Rounding down would push the highest bit out of the mask. Rounding up costs a low bit instead:
  // 0x1FF has low = 1, raised to 2, and becomes 0x1FC.
  if (low & 1) ++low;
  return value & (0xFFu << low);
}

// Must mirror CodeGen_MoveConst. For -1000 the complement 999 truncates to 996, so the result is
// -997.
int32_t CodeGen_ReducedConst(int32_t value) {
  if (value >= 0) return static_cast<int32_t>(CodeGen_TruncateImmediate(static_cast<uint32_t>(value)));
  return static_cast<int32_t>(~CodeGen_TruncateImmediate(~static_cast<uint32_t>(value)));
}

void CodeGen_MoveConst(int reg, int32_t value) {
  if (value >= 0)
    CodeGen_ImmOp(CG_MOV, reg, CODEGEN_NONE, static_cast<int32_t>(CodeGen_TruncateImmediate(static_cast<uint32_t>(value))));
  else
    CodeGen_ImmOp(CG_MVN, reg, CODEGEN_NONE,
                  static_cast<int32_t>(CodeGen_TruncateImmediate(~static_cast<uint32_t>(value))));
}

// Truncating the magnitude moves the step towards zero: -1001 subtracts 1000.
void CodeGen_AddConst(int reg, int32_t value) {
  const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  CodeGen_ImmOp(value < 0 ? CG_SUB : CG_ADD, reg, reg, static_cast<int32_t>(CodeGen_TruncateImmediate(magnitude)));
}

void CodeGen_MulConst(int dst, int src, int32_t factor) {
  if (dst == src) {
    CodeGen_Append(nullptr);  // the sequences below read src after writing dst
    return;
  }
  // dst = src + src << k, dst = (src << k) - src.
  auto plusShifted = [](int d, int a, int b, int k) { CodeGen_RegOp(CG_ADD, d, a, b, CG_LSL, k); };
  auto shiftedMinus = [](int d, int a, int k) { CodeGen_RegOp(CG_RSB, d, a, a, CG_LSL, k); };
  switch (factor) {
    case 0: CodeGen_ImmOp(CG_MOV, dst, CODEGEN_NONE, 0); return;
    case 1: CodeGen_RegOp(CG_MOV, dst, CODEGEN_NONE, src); return;
    case 2: case 4: case 8: case 16:
      CodeGen_RegOp(CG_MOV, dst, CODEGEN_NONE, src, CG_LSL, factor == 2 ? 1 : factor == 4 ? 2 : factor == 8 ? 3 : 4);
      return;
    case 3: plusShifted(dst, src, src, 1); return;
    case 5: plusShifted(dst, src, src, 2); return;
    case 9: plusShifted(dst, src, src, 3); return;
    case 17: plusShifted(dst, src, src, 4); return;
    case 7: shiftedMinus(dst, src, 3); return;
    case 15: shiftedMinus(dst, src, 4); return;
    case 6:  // 3 * src, doubled
      plusShifted(dst, src, src, 1);
      CodeGen_RegOp(CG_MOV, dst, CODEGEN_NONE, dst, CG_LSL, 1);
      return;
    case 10:  // 5 * src, doubled
      plusShifted(dst, src, src, 2);
      CodeGen_RegOp(CG_MOV, dst, CODEGEN_NONE, dst, CG_LSL, 1);
      return;
    case 12:  // 3 * src, times 4
      plusShifted(dst, src, src, 1);
      CodeGen_RegOp(CG_MOV, dst, CODEGEN_NONE, dst, CG_LSL, 2);
      return;
    case 11:  // 7 * src + 4 * src
      shiftedMinus(dst, src, 3);
      // Reads src again after dst was written: with src = 5, 35 + 20 = 55.
      plusShifted(dst, dst, src, 2);
      return;
    case 13:  // 9 * src + 4 * src
      plusShifted(dst, src, src, 3);
      plusShifted(dst, dst, src, 2);
      return;
    case 14:  // 7 * src, doubled
      shiftedMinus(dst, src, 3);
      CodeGen_RegOp(CG_MOV, dst, CODEGEN_NONE, dst, CG_LSL, 1);
      return;
    default:
      // The factor is truncated by the move, so 1001 multiplies by 1000.
      CodeGen_MoveConst(dst, factor);
      // The order of the sources matters: src lands in the field that must differ from Rd before
      // ARMv6, while dst may share the multiplier field.
      CodeGen_RegOp(CG_MUL, dst, src, dst);
      return;
  }
}

void CodeGen_MemOp(uint32_t op, int reg, int base) {
  const uint32_t top = op >> 28;
  if (top == 1 || top == 6) {
    const auto r = static_cast<uint32_t>(reg & 15), b = static_cast<uint32_t>(base & 15);
    uint32_t word = op & 0x0FFFFFFFu;
    // The two template layouts place the registers in opposite fields.
    word |= top == 1 ? (r << 16 | b << 12) : (r << 12 | b << 16);
    word |= static_cast<uint32_t>(CodeGen_State()->Condition & 15) << 28;
    const bool load = top == 1 ? false : ((word >> 20) & 1);
    CodeGen_Append(CodeGen_EmitWord(word, load ? reg : CODEGEN_NONE, base, load ? CODEGEN_NONE : reg,
                                    CodeGen_State()->Condition != CODEGEN_ALWAYS ? CODEGEN_FLAGS : 0, 0));
    return;
  }
  // Only this path honours the byte and halfword modifiers; the templates above fix their own
  // width.
  CodeGen_ImmOp(op, reg, base, 0);
}
