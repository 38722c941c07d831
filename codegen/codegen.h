// The run-time ARM code generator: a small assembler with one process-wide
// state. A generator takes the generator lock (CodeGen_Begin), appends
// instruction records (each with the registers it reads and writes),
// labels, alignment records and literal data, and CodeGen_Finish lays the
// list out, resolves label references and branches, copies the words into
// the caller's CodeBuffer (memory mapped read-write while it is written,
// then read-only and, on ARM, executable: never both writable and
// executable) and flushes the instruction cache.
//
// The generator is plain C++ that builds the same words on every host; only
// the ARM build runs them. Everything runs on the caller's thread; the
// record and emitter calls take no lock and must only be made between
// CodeGen_Begin and CodeGen_Finish (or CodeGen_Abort).
//
// Register numbers: 0 to 15 the general registers, 32 and up coprocessor
// registers (tracked in the extended masks, encoded by their low four
// bits), CODEGEN_NONE for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct Allocator;

inline constexpr int CODEGEN_NONE = 255;
inline constexpr int CODEGEN_PC = 15;
inline constexpr int CODEGEN_LR = 14;
inline constexpr int CODEGEN_SP = 13;
inline constexpr int CODEGEN_ALWAYS = 14;  // condition code "always"
inline constexpr int32_t CODEGEN_BLOCK_STEP = 512;  // executable memory grows in these steps

// ARM condition codes.
enum CodeGenCond : int {
  CG_EQ = 0, CG_NE, CG_CS, CG_CC, CG_MI, CG_PL, CG_VS, CG_VC,
  CG_HI, CG_LS, CG_GE, CG_LT, CG_GT, CG_LE, CG_AL, CG_NV
};

// Operation codes of CodeGen_RegOp and CodeGen_ImmOp.
enum CodeGenOp : uint32_t {
  CG_AND = 0, CG_EOR, CG_SUB, CG_RSB, CG_ADD, CG_ADC, CG_SBC, CG_RSC,
  CG_TST, CG_TEQ, CG_CMP, CG_CMN, CG_ORR, CG_MOV, CG_BIC, CG_MVN,
  CG_MUL = 16,
  CG_MLA = 17,  // only through CodeGen_Mla
  CG_QADD = 18, CG_QSUB, CG_QDADD, CG_QDSUB,
  // Loads (even) and stores (odd): [Rn, off]; [Rn], off; [Rn, off]!;
  // [Rn], -off; [Rn, -off]!
  CG_LDR = 22, CG_STR, CG_LDR_POST, CG_STR_POST, CG_LDR_PRE, CG_STR_PRE,
  CG_LDR_POSTNEG, CG_STR_POSTNEG, CG_LDR_PRENEG, CG_STR_PRENEG,
  CG_PLD = 34,
};

// Shift types of CodeGen_RegOp.
enum CodeGenShift : int { CG_LSL = 0, CG_LSR, CG_ASR, CG_ROR };

// Reference kinds of CodeGen_LabelRef besides coprocessor templates.
inline constexpr uint32_t CODEGEN_REF_LOAD = CG_LDR;    // LDR Rd, [pc, #offset] (LDRB with SetByte)
inline constexpr uint32_t CODEGEN_REF_STORE = CG_STR;   // STR Rd, [pc, #offset]
inline constexpr uint32_t CODEGEN_REF_ADDRESS = CG_MOV;  // ADD/SUB Rd, pc, #offset
// Branch kinds of CodeGen_Branch.
inline constexpr int CODEGEN_B = ' ';
inline constexpr int CODEGEN_BL = '!';

// Extended resource bits: the condition flags, and coprocessor register
// 32 + k at bit 8 + k.
inline constexpr uint32_t CODEGEN_FLAGS = 0x1;

// Owned by each routine's user. Block is page-aligned memory or NULL;
// Used the bytes of code of the last successful generation (0: no code);
// Capacity the bytes of Block, a multiple of CODEGEN_BLOCK_STEP.
struct CodeBuffer {
  uint8_t* Block;
  int32_t Used;
  int32_t Capacity;
};
static_assert(std::is_standard_layout_v<CodeBuffer> && std::is_trivially_copyable_v<CodeBuffer>);

// One instruction, label, alignment or data item.
struct CodeNode {
  int32_t Addend;  // added to the label distance of a reference
  CodeNode* Next;
  CodeNode* Prev;
  uint32_t ReadsExt, WritesExt;  // CODEGEN_FLAGS, coprocessor registers
  uint32_t Reads, Writes;        // general registers, bit n = rn
  CodeNode* Target;              // branch or reference target, or NULL
  bool Barrier;                  // nothing is scheduled across it
  uint32_t Word;                 // the instruction, or a data item of up to 4 bytes
  uint8_t* Data;                 // owned data of more than 4 bytes, or NULL
  int32_t Size;                  // bytes; 0 label; -a: pad to a multiple of a
  uintptr_t Address;             // assigned by the assembly; 0 until then
  CodeNode* Made;                // every record of the generation, for freeing
};
static_assert(std::is_standard_layout_v<CodeNode> && std::is_trivially_copyable_v<CodeNode>);

// The process-wide state (one generation at a time, under the lock).
struct CodeGenState {
  Allocator* Alloc;  // where the records come from (set by CodeGen_InitBuffer)
  bool ErrorFlag;    // an append received no record: the generation is discarded
  bool ReorderNext;  // the next appended record may move earlier
  CodeNode* Head;
  CodeNode* Tail;
  int Condition;  // of the next instruction
  bool SetFlagsNext, ByteNext, HalfNext, SignedByteNext, SignedHalfNext;
};

// Use count of the process (starts at -1); Startup and Shutdown change it
// atomically. The lock itself exists for the whole process.
void CodeGen_Startup();
void CodeGen_Shutdown();
int32_t CodeGen_UseCount();
CodeGenState* CodeGen_State();

// Clears the buffer and makes allocator (NULL: the system allocator) the
// one records come from.
void CodeGen_InitBuffer(CodeBuffer* buffer, Allocator* allocator);
// Releases the block and clears Block, Used and Capacity.
void CodeGen_FreeBuffer(CodeBuffer* buffer);
// Takes the lock and starts a generation into buffer (Used = 0).
void CodeGen_Begin(CodeBuffer* buffer);
// Assembles the list into the buffer, frees the records, releases the lock.
// Afterwards buffer->Used > 0 exactly when a routine was produced.
void CodeGen_Finish(CodeBuffer* buffer);
// Frees the records and releases the lock.
void CodeGen_Abort();

// Records. NewNode answers NULL when memory runs out.
CodeNode* CodeGen_NewNode(const void* data, int32_t size, int writtenReg, int readReg1, int readReg2,
                          uint32_t readsExt, uint32_t writesExt);
CodeNode* CodeGen_EmitWord(uint32_t word, int writtenReg, int readReg1, int readReg2, uint32_t readsFlags,
                           uint32_t writesFlags);
CodeNode* CodeGen_EmitHalf(uint16_t half, int writtenReg, int readReg1, int readReg2, uint32_t readsFlags,
                           uint32_t writesFlags);
// Inserts the record (NULL sets ErrorFlag), then resets the modifiers.
void CodeGen_Append(CodeNode* node);
void CodeGen_AllowReorder();
// A label; placed at once when place is true, else appended later.
CodeNode* CodeGen_NewLabel(bool place);
// Pads the code to the next multiple of a bytes.
void CodeGen_Align(int32_t a);
// A literal: a 4-byte word, or size bytes copied from data (zeroed without).
CodeNode* CodeGen_Data(const void* data, int32_t size);

// Memory for code: mapped read-write by Alloc and Unprotect, read-only
// (and executable on ARM) by Protect, which also flushes the instruction
// cache over it.
uint8_t* CodeGen_AllocExec(size_t size);
void CodeGen_FreeExec(uint8_t* block, size_t size);
bool CodeGen_Unprotect(uint8_t* block, size_t size);
bool CodeGen_Protect(uint8_t* block, size_t size);

// Modifiers of the next instruction only.
void CodeGen_SetCond(int cond);
void CodeGen_SetFlags();
void CodeGen_SetByte();
void CodeGen_SetHalf();
void CodeGen_SetSignedByte();  // with a store code: LDRD
void CodeGen_SetSignedHalf();  // with a store code: STRD

// Emitters: each builds one record, appends it and returns it; an operand
// that cannot be encoded gives NULL (and sets ErrorFlag).
// Register forms: Rd = Rn op (Rm shifted). A negative shift amount is its
// magnitude with LSL and LSR/ASR exchanged (ROR: 32 + amount).
CodeNode* CodeGen_RegOp(uint32_t op, int rd, int rn, int rm, int shiftType = CG_LSL, int shiftAmount = 0);
// Immediate forms (data processing, loads and stores with an offset, PLD,
// coprocessor templates with top nibble 2, 9 or 15).
CodeNode* CodeGen_ImmOp(uint32_t op, int rd, int rn, int32_t imm);
// MLA Rd = Rm * Rs + Rn (op must be CG_MLA).
CodeNode* CodeGen_Mla(uint32_t op, int rd, int rm, int rs, int rn);
// A pc-relative reference to label + addend, resolved by the assembly.
CodeNode* CodeGen_LabelRef(uint32_t kind, int rd, CodeNode* label, int32_t addend);
// B (CODEGEN_B) or BL (CODEGEN_BL) to label under cond.
CodeNode* CodeGen_Branch(int kind, int cond, CodeNode* label);
// STMFD sp!, {r4-r12, lr} and LDMFD sp!, {r4-r12, pc}.
CodeNode* CodeGen_Prologue();
CodeNode* CodeGen_Epilogue();
// Instructions without their own emitter (coprocessor and others).
CodeNode* CodeGen_Template(uint32_t tmpl, int a, int b, int c);
// Fixes one reference up for the laid-out addresses: 1, or 0 when the
// distance cannot be encoded.
int CodeGen_FixBranch(CodeNode* node, CodeNode* target);

// The rotated 8-bit immediate field (rotation << 8 | value) of v, with the
// smallest rotation; -1 when v has none.
int32_t CodeGen_EncodeImmediate(uint32_t v);
