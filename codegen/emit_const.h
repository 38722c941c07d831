// Small emit functions every routine generator uses: constant multiplies,
// constant adds and moves in one instruction, and plain memory operations.
// Registers are the ARM integer registers 0 to 15.
#pragma once

#include <cstdint>

// The value kept by a one-instruction immediate: from the highest set bit,
// extended down to an even position, eight bits; lower bits cleared
// (76608 = 0x12B40 gives 0x12800). 0 stays 0.
uint32_t CodeGen_TruncateImmediate(uint32_t value);
// The value CodeGen_MoveConst actually loads for value.
int32_t CodeGen_ReducedConst(int32_t value);

// dst = src * factor; factors 0 to 17 without a multiplier, others through
// a move and MUL. dst equal to src fails the generation.
void CodeGen_MulConst(int dst, int src, int32_t factor);
// reg += value (reg -= |value|) in one instruction, |value| truncated.
void CodeGen_AddConst(int reg, int32_t value);
// reg = value in one instruction: MOV of the truncated value, or for a
// negative value MVN of its truncated complement.
void CodeGen_MoveConst(int reg, int32_t value);
// A load or store of reg at [base]; Wireless MMX transfer templates (top
// four bits 1 or 6) get the registers inserted and the condition on top.
void CodeGen_MemOp(uint32_t op, int reg, int base);
