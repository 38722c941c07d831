/*
 * Backs the allocator table with the C library, hands out media blocks, and gives cached memory
 * back when commits fail. A 32 KB request first looks for a slot in a shared chunk; other sizes,
 * and the chunks themselves, are committed from the platform. A failed commit without the reserve
 * runs the reclaim list and tries again while that frees something. Allocation encodes chunk and
 * slot in the block id, and freeing decodes them to find the record.
 */
#include "framework/runtime/memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/os/meminfo.h"
#include "platform/os/vmem.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_ASAN 1
#endif
#endif

#ifdef VELMORA_ASAN
#include <sanitizer/asan_interface.h>
// Free chunk slots are poisoned, so a block used after Mem_FreeBlock is
// reported even though its chunk stays mapped.
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

void* SysAlloc(Allocator*, size_t size, int) { return size ? std::malloc(size) : nullptr; }

void SysFree(Allocator*, void* block, size_t) { std::free(block); }

void* SysRealloc(Allocator*, void* block, size_t, size_t newSize) {
  // Handled apart because realloc with size 0 behaves differently between C libraries; here it is
  // a free that answers null.
  if (newSize == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, newSize);
}

void SysWrite(Allocator*, void* block, const void* source, size_t offset, size_t size) {
  std::memcpy(static_cast<uint8_t*>(block) + offset, source, size);
}

Allocator g_system = {SysAlloc, SysFree, SysRealloc, SysWrite, &g_system, {}, ARRAY_ALLOCATOR};

MemChunk* ChunkAt(BlockPool* pool, size_t index) { return Array_Data<MemChunk>(&pool->Chunks) + index; }

// Index 2, slot 3 gives Data at the chunk start + 0x18000 and Id 0x204. Storing slot + 1 makes the
// Id of index 0, slot 0 come out as 1, since 0 marks a block committed on its own.
void TakeSlot(BlockPool* pool, size_t index, uint32_t slot, MemBlock* block) {
  MemChunk* c = ChunkAt(pool, index);
  c->SlotMask |= 1u << slot;
  block->Data = c->Memory.Data + slot * MEM_BLOCK_SIZE;
  block->Id = static_cast<uint32_t>(index) << 8 | (slot + 1);
  UNPOISON(block->Data, MEM_BLOCK_SIZE);
}

// Memory.Id is 0, so BlockPool_Free takes its standalone branch, which also empties Memory;
// BlockPool_Done relies on that null Data to skip the record. Unpoisoning comes first, because the
// address range may later be mapped for something else.
void ReleaseChunk(BlockPool* pool, MemChunk* chunk) {
  UNPOISON(chunk->Memory.Data, MEM_CHUNK_SIZE);
  BlockPool_Free(pool, &chunk->Memory);
  chunk->SlotMask = 0;
}

}  // namespace

Allocator* Mem_SystemAllocator() { return &g_system; }

// --- memory-reclaim list ------------------------------------------------------

void ReclaimList_Init(ReclaimList* list, Allocator* allocator) {
  *list = ReclaimList{};
  Array_InitOn(&list->Entries, allocator);
}

void ReclaimList_Done(ReclaimList* list) { Array_Free(&list->Entries); }

bool ReclaimList_Add(ReclaimList* list, ReclaimFn fn, void* data) {
  ReclaimEntry e{fn, data};
  return Array_Append(&list->Entries, &e, sizeof e, 0);
}

void ReclaimList_Remove(ReclaimList* list, ReclaimFn fn, void* data) {
  ReclaimEntry key{fn, data};
  bool found;
  int index = Array_Find(&list->Entries, -1, sizeof key, &key, nullptr, nullptr, &found);
  if (found) Array_Remove(&list->Entries, static_cast<size_t>(index) * sizeof key, sizeof key);
}

bool ReclaimList_Run(ReclaimList* list) {
  if (list->Running) return false;
  list->Running = true;
  bool freed = false;
  int level = 0;
  for (;;) {
    bool higher = false;
    int next = 0;
    // By index, re-reading the count: an entry may add or remove entries.
    for (size_t i = 0; i < Array_Count<ReclaimEntry>(&list->Entries); ++i) {
      ReclaimEntry e = Array_Data<ReclaimEntry>(&list->Entries)[i];
      int answer = e.Fn(e.Data, level);
      if (answer == -1) {
        freed = true;
      } else if (answer > level && (!higher || answer < next)) {
        // Keeps the lowest level offered above the current one: at level 0, answers of 3, 2 and 0
        // make the next pass run at 2. The level rises with each pass, so none is repeated.
        next = answer;
        higher = true;
      }
    }
    if (freed || !higher) break;
    level = next;
  }
  // Running is still set here, so an allocation that fails during the unload cannot start a second
  // run.
  if (!freed && list->UnloadUnused) freed = list->UnloadUnused(list->UnloadData);
  list->Running = false;
  return freed;
}

// --- memory blocks --------------------------------------------------------------

void BlockPool_Init(BlockPool* pool, Allocator* records, ReclaimList* reclaim) {
  *pool = BlockPool{};
  Array_InitOn(&pool->Chunks, records);
  pool->Reclaim = reclaim;
}

void BlockPool_Done(BlockPool* pool) {
  for (size_t i = 0; i < Array_Count<MemChunk>(&pool->Chunks); ++i)
    if (ChunkAt(pool, i)->Memory.Data) ReleaseChunk(pool, ChunkAt(pool, i));
  Array_Free(&pool->Chunks);
}

bool BlockPool_AllocFromChunk(BlockPool* pool, MemBlock* block, bool openChunk) {
  size_t count = Array_Count<MemChunk>(&pool->Chunks);
  size_t reuse = count;  // first record without memory
  for (size_t i = 0; i < count; ++i) {
    uint32_t mask = ChunkAt(pool, i)->SlotMask;
    if (mask == 0) {
      if (reuse == count) reuse = i;
      continue;
    }
    if (mask == (1u << MEM_CHUNK_SLOTS) - 1) continue;
    uint32_t slot = 0;
    while (mask & (1u << slot)) ++slot;
    TakeSlot(pool, i, slot, block);
    return true;
  }
  // A block id has 24 bits for the chunk index, so a larger one could not be encoded.
  if (!openChunk || reuse > 0xFFFFFF) return false;
  MemBlock memory;
  // Opening a chunk needs 0x40000 + 0x50000 = 0x90000 bytes free. The chunk size differs from the
  // slot size, so the nested call goes straight to a commit and does not come back here.
  if (!BlockPool_Alloc(pool, MEM_CHUNK_SIZE, &memory, true)) return false;
  if (reuse == count && !Array_Append(&pool->Chunks, nullptr, sizeof(MemChunk), 0)) {
    BlockPool_Free(pool, &memory);
    return false;
  }
  *ChunkAt(pool, reuse) = MemChunk{memory, 0};
  POISON(memory.Data, MEM_CHUNK_SIZE);
  TakeSlot(pool, reuse, 0, block);
  return true;
}

bool BlockPool_Alloc(BlockPool* pool, size_t size, MemBlock* block, bool keepReserve) {
  *block = MemBlock{};
  if (keepReserve) {
    size_t free = Mem_FreePhysical();
    // Testing size > free first keeps the unsigned subtraction from wrapping. A 32 KB request
    // passes from 0x58000 free bytes upward.
    if (size > free || free - size < MEM_RESERVE) return false;
  }
  // Without the reserve only chunks already open are searched. When no slot is found, the 32 KB
  // request falls through to a commit of its own.
  if (size == MEM_BLOCK_SIZE && BlockPool_AllocFromChunk(pool, block, keepReserve)) return true;
  for (;;) {
    if (void* p = PlatVMem_Commit(size)) {
      block->Data = static_cast<uint8_t*>(p);
      ++pool->Standalone;
      return true;
    }
    if (keepReserve || !pool->Reclaim || !ReclaimList_Run(pool->Reclaim)) return false;
  }
}

void BlockPool_Free(BlockPool* pool, MemBlock* block) {
  if (!block) return;
  if (block->Data && block->Id) {
    size_t index = block->Id >> 8;
    uint32_t slot = (block->Id & 0xFF) - 1;
    // A block that names no slot in use (freed twice, or not ours) is left.
    if (index < Array_Count<MemChunk>(&pool->Chunks) && slot < MEM_CHUNK_SLOTS) {
      MemChunk* c = ChunkAt(pool, index);
      if ((c->SlotMask & (1u << slot)) && block->Data == c->Memory.Data + slot * MEM_BLOCK_SIZE) {
        c->SlotMask &= ~(1u << slot);
        POISON(block->Data, MEM_BLOCK_SIZE);
        if (c->SlotMask == 0) ReleaseChunk(pool, c);
      }
    }
  } else if (block->Data) {
    PlatVMem_Release(block->Data);
    --pool->Standalone;
  }
  *block = MemBlock{};
}

void Mem_WriteBlock(uint8_t** blockData, size_t offset, const void* source, size_t size) {
  if (size) std::memcpy(*blockData + offset, source, size);
}

size_t Mem_FreePhysical() { return PlatMem_FreePhysical(); }

bool Mem_GetRegion(const void* address, uintptr_t* start, uintptr_t* end, size_t* pageSize) {
  if (pageSize) *pageSize = PLAT_PAGE_SIZE;
  return PlatVMem_ReadableRegion(address, start, end);
}
