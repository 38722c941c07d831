// Memory: allocator tables, the 32 KB block allocator with its reserve of
// free physical memory, and the memory-reclaim list.
//
// The block pool and the reclaim list are plain records: the Platform
// embeds one of each, and the functions that take a node reach them there.
// Neither locks: they are used from the thread that owns the media pipeline
// or the UI (the reclaim list's Running flag only guards against re-entry
// on one thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/runtime/array.h"

// Allocator tables: every allocating component is given one. Sizes are
// always passed to Free and Realloc: no allocator stores block sizes.
struct Allocator {
  void* (*Alloc)(Allocator* self, size_t size, int flags);
  void (*Free)(Allocator* self, void* block, size_t size);
  void* (*Realloc)(Allocator* self, void* block, size_t oldSize, size_t newSize);
  // Copies size bytes from source to block + offset.
  void (*Write)(Allocator* self, void* block, const void* source, size_t offset, size_t size);
  // Built-in empty storage of Arrays bound to this allocator (array.h),
  // laid out like the prefix of an allocator block: the owner pointer,
  // padding, then the header word 0x40000000; an empty bound Array's Begin
  // and End point just past EmptyHeader.
  Allocator* EmptyOwner;
  uint8_t EmptyPad[ARRAY_PREFIX - sizeof(Allocator*) - sizeof(uint32_t)];
  uint32_t EmptyHeader;
};

// The system allocator: the C library's malloc, free and realloc.
Allocator* Mem_SystemAllocator();

// ---------------------------------------------------------------------------
// Memory-reclaim list: callbacks that give cached memory back, level by level,
// when an allocation fails or the system reports low memory.
// ---------------------------------------------------------------------------

// Answers -1 when it freed memory; otherwise the next level at which it could
// free something (0 or less, or not above level, when there is none).
using ReclaimFn = int (*)(void* data, int level);

struct ReclaimEntry {
  ReclaimFn Fn;
  void* Data;
};

struct ReclaimList {
  Array Entries;  // ReclaimEntry, in the order added
  bool Running;   // a run is in progress (re-entry answers false)
  // Last resort when no entry freed anything: unloads the modules nobody
  // uses (not forced) and answers whether any went. NULL: none.
  bool (*UnloadUnused)(void* data);
  void* UnloadData;
};

// Empty list whose entry Array is bound to allocator (NULL: the C library).
void ReclaimList_Init(ReclaimList* list, Allocator* allocator);
void ReclaimList_Done(ReclaimList* list);
// False only when memory runs out.
bool ReclaimList_Add(ReclaimList* list, ReclaimFn fn, void* data);
// Removes the first entry with the same fn and data, if any.
void ReclaimList_Remove(ReclaimList* list, ReclaimFn fn, void* data);
// From level 0 upward: calls every entry at the level, stops after the first
// pass in which one freed memory (true) or when none offers a higher level;
// then, when nothing was freed, the UnloadUnused hook decides. False at once
// while a run is in progress.
bool ReclaimList_Run(ReclaimList* list);

// ---------------------------------------------------------------------------
// Memory blocks: 32 KB media blocks carved from 256 KB chunks, other sizes
// committed on their own. A block that keeps the reserve is refused while
// free physical memory is below its size plus MEM_RESERVE.
// ---------------------------------------------------------------------------

inline constexpr size_t MEM_BLOCK_SIZE = 0x8000;                        // one chunk slot
inline constexpr uint32_t MEM_CHUNK_SLOTS = 8;
inline constexpr size_t MEM_CHUNK_SIZE = MEM_BLOCK_SIZE * MEM_CHUNK_SLOTS;  // 256 KB
inline constexpr size_t MEM_RESERVE = 0x50000;  // free physical memory left to the system

// Id: chunk index << 8 | (slot + 1) for a chunk slot, 0 for a block of its
// own. Data NULL: empty.
struct MemBlock {
  uint8_t* Data;
  uint32_t Id;
};

// A 256 KB chunk (Memory.Id 0) and its slots in use (bit i = slot i). A
// record whose mask is 0 holds no memory and is reused for the next chunk.
struct MemChunk {
  MemBlock Memory;
  uint32_t SlotMask;
};

struct BlockPool {
  Array Chunks;          // MemChunk; indices are part of block ids, so records stay
  int32_t Standalone;    // blocks committed on their own, chunks included
  ReclaimList* Reclaim;  // run when a commit without the reserve fails (NULL: none)
};

// records: allocator of the chunk records (NULL: the C library).
void BlockPool_Init(BlockPool* pool, Allocator* records, ReclaimList* reclaim);
// Releases the memory of every chunk and frees the chunk records.
void BlockPool_Done(BlockPool* pool);
// Allocates size bytes (zeroed when freshly committed; a reused chunk slot
// keeps old bytes). With keepReserve: refused while free physical memory is
// below size + MEM_RESERVE, and a 32 KB request may open a new chunk.
// Without: a failed commit runs the reclaim list and retries while it frees
// something. On failure block is empty and the answer false.
bool BlockPool_Alloc(BlockPool* pool, size_t size, MemBlock* block, bool keepReserve);
// Frees and empties block; NULL and empty blocks are allowed. A chunk whose
// last slot goes is released.
void BlockPool_Free(BlockPool* pool, MemBlock* block);
// A 32 KB slot from a chunk with some but not all slots in use, else (with
// openChunk) from a new chunk; false when neither is possible.
bool BlockPool_AllocFromChunk(BlockPool* pool, MemBlock* block, bool openChunk);

// The write operation of MemBlocks: copies size bytes to *blockData + offset.
void Mem_WriteBlock(uint8_t** blockData, size_t offset, const void* source, size_t size);

// Free physical memory in bytes.
size_t Mem_FreePhysical();

// The readable region around a code address, in whole 4,096-byte pages:
// start of the first page and end (exclusive) of the last; pageSize may be
// NULL. False when the address is not readable.
bool Mem_GetRegion(const void* address, uintptr_t* start, uintptr_t* end, size_t* pageSize);
