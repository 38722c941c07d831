// The generator's state, its records, the scheduler and the assembly.
#include "codegen/codegen.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "framework/runtime/memory.h"
#include "platform/os/vmem.h"

namespace {

std::atomic<int32_t> g_useCount{-1};
// Held from CodeGen_Begin until CodeGen_Finish or CodeGen_Abort. It is not recursive and must be
// unlocked by the thread that locked it, so one thread cannot nest generations.
std::mutex g_lock;  // one generation at a time, process-wide
CodeGenState g_state{};
// The allocator named by the last CodeGen_InitBuffer; a generation takes it
// over under the lock (buffers are initialised on any thread).
std::atomic<Allocator*> g_allocator{nullptr};

void ResetModifiers(CodeGenState* s) {
  s->ReorderNext = false;
  s->Condition = CODEGEN_ALWAYS;
  s->SetFlagsNext = s->ByteNext = s->HalfNext = s->SignedByteNext = s->SignedHalfNext = false;
}

// Allocations and frees of records both go through here. g_state.Alloc changes only in
// CodeGen_Begin, before the new generation has records, so each record returns to the allocator it
// came from.
Allocator* Alloc() { return g_state.Alloc ? g_state.Alloc : Mem_SystemAllocator(); }

void FreeNode(CodeNode* n) {
  // Size is also the allocated size of Data, so it must not change once NewNode has set it.
  if (n->Data) Alloc()->Free(Alloc(), n->Data, static_cast<size_t>(n->Size));
  Alloc()->Free(Alloc(), n, sizeof(CodeNode));
}

// Every record of the generation, placed or not (a label that was never
// placed, a record an error kept from the list), is freed through this
// chain.
CodeNode* g_made = nullptr;

void FreeList() {
  for (CodeNode* n = g_made; n;) {
    // Read before the record is freed, because the link lives inside it.
    CodeNode* next = n->Made;
    FreeNode(n);
    n = next;
  }
  g_made = nullptr;
  g_state.Head = g_state.Tail = nullptr;
}

// Register number to its bit in the general or the extended mask.
void AddRegister(int reg, uint32_t* general, uint32_t* extended) {
  if (reg == CODEGEN_NONE || reg < 0) return;
  // Register 5 sets bit 5 of the general mask; coprocessor register 33 sets bit 9 of the extended
  // one. The low extended bits stay free for the condition flags. CODEGEN_NONE sets nothing.
  if (reg < 32) *general |= 1u << (reg & 15);
  else if (reg - 32 < 24) *extended |= 1u << (8 + reg - 32);
}

// The new record must stay behind old when it writes what old reads or
// writes, or reads what old writes.
bool Conflicts(const CodeNode* added, const CodeNode* old) {
  const uint32_t oldAll = old->Reads | old->Writes, oldAllExt = old->ReadsExt | old->WritesExt;
  // Two records that only read the same register may swap. The masks hold registers and flags, not
  // memory, so the order of loads and stores is up to the caller of CodeGen_AllowReorder.
  return (added->Writes & oldAll) || (added->WritesExt & oldAllExt) || (added->Reads & old->Writes) ||
         (added->ReadsExt & old->WritesExt);
}

// A null where puts the record at the head. Head and Tail are updated whenever the record lands at
// an end, which also covers the empty list.
void InsertAfter(CodeNode* where, CodeNode* n) {
  CodeGenState* s = &g_state;
  n->Prev = where;
  n->Next = where ? where->Next : s->Head;
  if (n->Next) n->Next->Prev = n;
  else s->Tail = n;
  if (where) where->Next = n;
  else s->Head = n;
}

}  // namespace

void CodeGen_Startup() { g_useCount.fetch_add(1); }
void CodeGen_Shutdown() { g_useCount.fetch_sub(1); }
int32_t CodeGen_UseCount() { return g_useCount.load(); }
CodeGenState* CodeGen_State() { return &g_state; }

void CodeGen_InitBuffer(CodeBuffer* b, Allocator* allocator) {
  b->Block = nullptr;
  b->Used = 0;
  b->Capacity = 0;
  // Only remembered here; the next CodeGen_Begin picks it up, so a generation already running
  // keeps its own allocator.
  g_allocator.store(allocator ? allocator : Mem_SystemAllocator());
}

void CodeGen_FreeBuffer(CodeBuffer* b) {
  if (b->Block) CodeGen_FreeExec(b->Block, static_cast<size_t>(b->Capacity));
  b->Block = nullptr;
  b->Used = 0;
  b->Capacity = 0;
}

void CodeGen_Begin(CodeBuffer* b) {
  g_lock.lock();
  g_state.Alloc = g_allocator.load();
  // The old code counts as gone from here on, but Block and Capacity stay so that CodeGen_Finish
  // can reuse the memory.
  b->Used = 0;
  g_state.ErrorFlag = false;
  g_state.Head = g_state.Tail = nullptr;
  ResetModifiers(&g_state);
}

void CodeGen_Abort() {
  FreeList();
  ResetModifiers(&g_state);
  g_lock.unlock();
}

CodeNode* CodeGen_NewNode(const void* data, int32_t size, int writtenReg, int readReg1, int readReg2,
                          uint32_t readsExt, uint32_t writesExt) {
  auto* n = static_cast<CodeNode*>(Alloc()->Alloc(Alloc(), sizeof(CodeNode), 0));
  if (!n) return nullptr;
  // Zeroing matters beyond tidiness: Address 0 later means "never placed", and a null Target means
  // nothing to resolve.
  std::memset(n, 0, sizeof *n);
  n->Size = size;
  n->Made = g_made;
  // Chained before it is placed, so a label or record that never reaches the list is still freed.
  // If the data allocation below fails, the record is unchained again.
  g_made = n;
  if (size > 4) {
    n->Data = static_cast<uint8_t*>(Alloc()->Alloc(Alloc(), static_cast<size_t>(size), 0));
    if (!n->Data) {
      g_made = n->Made;
      Alloc()->Free(Alloc(), n, sizeof(CodeNode));
      return nullptr;
    }
    if (data) std::memcpy(n->Data, data, static_cast<size_t>(size));
    else std::memset(n->Data, 0, static_cast<size_t>(size));
  } else if (data && size > 0) {
    // Items of up to 4 bytes live in Word and need no second allocation. Labels (0) and alignments
    // (negative) copy nothing.
    std::memcpy(&n->Word, data, static_cast<size_t>(size));
  }
  n->ReadsExt = readsExt;
  n->WritesExt = writesExt;
  AddRegister(writtenReg, &n->Writes, &n->WritesExt);
  AddRegister(readReg1, &n->Reads, &n->ReadsExt);
  AddRegister(readReg2, &n->Reads, &n->ReadsExt);
  return n;
}

CodeNode* CodeGen_EmitWord(uint32_t word, int writtenReg, int readReg1, int readReg2, uint32_t readsFlags,
                           uint32_t writesFlags) {
  return CodeGen_NewNode(&word, 4, writtenReg, readReg1, readReg2, readsFlags, writesFlags);
}

CodeNode* CodeGen_EmitHalf(uint16_t half, int writtenReg, int readReg1, int readReg2, uint32_t readsFlags,
                           uint32_t writesFlags) {
  return CodeGen_NewNode(&half, 2, writtenReg, readReg1, readReg2, readsFlags, writesFlags);
}

void CodeGen_Append(CodeNode* n) {
  CodeGenState* s = &g_state;
  if (!n) {
    s->ErrorFlag = true;
  } else if (!s->ReorderNext) {
    InsertAfter(s->Tail, n);
  } else {
    // Walks back from the tail past records that neither conflict nor form a barrier, and inserts
    // behind the first one that stops it. If none does, the record becomes the new head.
    CodeNode* at = s->Tail;
    while (at && !at->Barrier && !Conflicts(n, at)) at = at->Prev;
    InsertAfter(at, n);
  }
  // Runs on the error path too, so a failed record cannot pass its condition or flags on to the
  // next instruction.
  ResetModifiers(s);
}

void CodeGen_AllowReorder() { g_state.ReorderNext = true; }

CodeNode* CodeGen_NewLabel(bool place) {
  CodeNode* n = CodeGen_NewNode(nullptr, 0, CODEGEN_NONE, CODEGEN_NONE, CODEGEN_NONE, 0, 0);
  // Code must not move across a label, since a branch to it would then run a different set of
  // instructions.
  if (n) n->Barrier = true;
  if (place) CodeGen_Append(n);
  return n;
}

void CodeGen_Align(int32_t a) {
  // The negative size marks padding. An a of 0 or less gives no record, and appending NULL marks
  // the generation as failed.
  CodeNode* n = a > 0 ? CodeGen_NewNode(nullptr, -a, CODEGEN_NONE, CODEGEN_NONE, CODEGEN_NONE, 0, 0) : nullptr;
  if (n) n->Barrier = true;
  CodeGen_Append(n);
}

CodeNode* CodeGen_Data(const void* data, int32_t size) {
  CodeNode* n = size > 0 ? CodeGen_NewNode(data, size, CODEGEN_NONE, CODEGEN_NONE, CODEGEN_NONE, 0, 0) : nullptr;
  if (n) n->Barrier = true;  // data never moves among the instructions
  CodeGen_Append(n);
  return n;
}

uint8_t* CodeGen_AllocExec(size_t size) { return PlatVMem_MapCode(size); }

void CodeGen_FreeExec(uint8_t* block, size_t size) { PlatVMem_UnmapCode(block, size); }

bool CodeGen_Unprotect(uint8_t* block, size_t size) { return PlatVMem_CodeWritable(block, size); }

bool CodeGen_Protect(uint8_t* block, size_t size) { return PlatVMem_CodeRunnable(block, size); }

int32_t CodeGen_EncodeImmediate(uint32_t v) {
  // Tries rotations upwards, so the smallest wins. 0xFF000000 rotated left by 8 is 0xFF, giving 4
  // << 8 | 0xFF = 0x4FF. Rotation 0 is handled apart because a 32-bit shift by 32 is undefined.
  for (uint32_t rot = 0; rot < 32; rot += 2) {
    // v == imm8 rotated right by rot  <=>  imm8 == v rotated left by rot.
    const uint32_t imm = rot ? (v << rot) | (v >> (32 - rot)) : v;
    if (imm <= 0xFF) return static_cast<int32_t>((rot / 2) << 8 | imm);
  }
  return -1;
}

int CodeGen_FixBranch(CodeNode* n, CodeNode* target) {
  // An ARM instruction reads pc as its own address plus 8. A branch at offset 0x100 to 0x120 has
  // distance 24 and stores 24 / 4 = 6.
  const int64_t distance =
      static_cast<int64_t>(target->Address) - static_cast<int64_t>(n->Address) - 8;
  uint32_t word;
  if (n->Data) std::memcpy(&word, n->Data, 4);
  else word = n->Word;
  const int64_t v = n->Addend + distance;
  const uint64_t magnitude = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
  switch ((word >> 25) & 7) {
    case 1: {  // ADD or SUB Rd, pc, #|v|
      if (magnitude > 0xFFFFFFFFu) return 0;
      const int32_t imm = CodeGen_EncodeImmediate(static_cast<uint32_t>(magnitude));
      if (imm < 0) return 0;
      // Clears the opcode and the immediate, then sets bit 23 for ADD or bit 22 for SUB, so the
      // sign of the distance picks the operation.
      word &= ~((0xFu << 21) | 0xFFFu);
      word |= (v >= 0 ? 1u << 23 : 1u << 22) | static_cast<uint32_t>(imm);
      break;
    }
    case 2:  // load or store with a 12-bit offset
      if (magnitude > 4095) return 0;
      // The offset field holds a magnitude; bit 23 says whether it is added or subtracted.
      word &= ~((1u << 23) | 0xFFFu);
      word |= (v >= 0 ? 1u << 23 : 0) | static_cast<uint32_t>(magnitude);
      break;
    case 5:  // branch
      // The 24-bit field counts words, which reaches 32 MB either way. Addend is not used for
      // branches.
      if (distance < -(int64_t{1} << 25) || distance >= (int64_t{1} << 25)) return 0;
      word = (word & 0xFF000000u) | (static_cast<uint32_t>(distance >> 2) & 0xFFFFFFu);
      break;
    case 6: {  // coprocessor load or store with an 8-bit offset
      uint64_t m = magnitude;
      // With bit 8 set the offset is stored in words: it must be a multiple of 4 and reaches 1020
      // bytes. Otherwise it is stored in bytes, up to 255.
      if (word & 0x100) {
        if (m & 3) return 0;
        m >>= 2;
      }
      if (m > 255) return 0;
      word &= ~((1u << 23) | 0xFFu);
      word |= (v >= 0 ? 1u << 23 : 0) | static_cast<uint32_t>(m);
      break;
    }
    default: return 0;
  }
  if (n->Data) std::memcpy(n->Data, &word, 4);
  else n->Word = word;
  return 1;
}

void CodeGen_Finish(CodeBuffer* b) {
  CodeGenState* s = &g_state;
  b->Used = 0;
  if (s->ErrorFlag) {
    // Abort frees the records and unlocks, so this path must return before the common cleanup does
    // the same again.
    CodeGen_Abort();
    return;
  }
  // Size pass: alignments pad the running total.
  int64_t total = 0;
  for (const CodeNode* n = s->Head; n; n = n->Next) {
    if (n->Size < 0) {
      const int64_t a = -n->Size;
      // Rounds up: a total of 6 with a = 4 becomes 8.
      total = (total + a - 1) / a * a;
    } else {
      total += n->Size;
    }
  }
  // The upper limit keeps the rounded capacity within int32_t. An empty list leaves Used at 0.
  if (total > 0 && total <= INT32_MAX - CODEGEN_BLOCK_STEP) {
    if (b->Capacity < total) {
      // Clears the fields as well, so a failed allocation leaves an empty buffer. A total of 513
      // asks for 1024 bytes.
      CodeGen_FreeBuffer(b);
      const int32_t capacity =
          static_cast<int32_t>((total + CODEGEN_BLOCK_STEP - 1) / CODEGEN_BLOCK_STEP * CODEGEN_BLOCK_STEP);
      b->Block = CodeGen_AllocExec(static_cast<size_t>(capacity));
      if (b->Block) b->Capacity = capacity;
    }
    if (b->Block && CodeGen_Unprotect(b->Block, static_cast<size_t>(b->Capacity))) {
      const auto start = reinterpret_cast<uintptr_t>(b->Block);
      uintptr_t at = start;
      // All addresses are set before any reference is resolved, because a branch may point
      // forward. Padding is counted from the start of the block, as in the size pass, so both
      // passes agree.
      for (CodeNode* n = s->Head; n; n = n->Next) {
        if (n->Size < 0) {
          const uintptr_t a = static_cast<uintptr_t>(-n->Size);
          at = start + (at - start + a - 1) / a * a;
          n->Address = at;
        } else {
          n->Address = at;
          at += static_cast<uintptr_t>(n->Size);
        }
      }
      bool complete = true;
      for (CodeNode* n = s->Head; n && complete; n = n->Next) {
        // A target still at address 0 was never placed. That, or a distance that does not fit,
        // gives up the whole routine. The fix-up changes the record, so it must come before the
        // copy.
        if (n->Target && (n->Target->Address == 0 || !CodeGen_FixBranch(n, n->Target))) {
          complete = false;
          break;
        }
        auto* to = reinterpret_cast<uint8_t*>(n->Address);
        if (n->Data) std::memcpy(to, n->Data, static_cast<size_t>(n->Size));
        else if (n->Size > 0) std::memcpy(to, &n->Word, static_cast<size_t>(n->Size));
      }
      // Called even for an incomplete routine, so the block does not stay writable. Used is set
      // only when both the copy and this step succeeded.
      const bool flushed = CodeGen_Protect(b->Block, static_cast<size_t>(b->Capacity));
      if (complete && flushed) b->Used = static_cast<int32_t>(total);
    }
  }
  FreeList();
  ResetModifiers(s);
  g_lock.unlock();
}
