// SmallHeap: the allocator of nodes, class records, NodeValues and listener
// records. Node-sized blocks come from pages of 1,024 words taken from a parent
// allocator, so they never reach the system allocator once the first pages
// exist.
//
// Sizes are counted in words of the pointer size (HEAP_WORD: 8 bytes on a
// 64-bit host, 4 on 32-bit ARM):
//  - 0 bytes: NULL.
//  - more than HEAP_MAX_WORDS words (568 bytes on a 64-bit host): the
//    parent, with the size rounded up to a word.
//  - exactly HEAP_CELL_WORDS words (17..24 bytes on a 64-bit host): a cell
//    from the cell free list. A cell page's word 0 heads an empty header chain (one used block
//    of 1,023 words), word 1023 is 0, and words 1..1020 are 340 cells.
//  - every other size: first fit in a general page of 1,024 words. Word 0
//    heads a chain of headers, word 1023 ends it (0). Each free run starts
//    with a header word {free words (low half), distance in words to the
//    next header (high half)}; used blocks carry no header (the caller
//    gives the size back on free). A page's first block starts at word 1.
// Pages is sorted by largest free run, ascending; a record's largest run and
// its count may be stale (too high) after allocations and are recomputed
// when a walk finds nothing. Pages go back to the parent only at Heap_Done.
//
// Built with VELMORA_SYSTEM_ALLOC (the sanitizer and fuzz builds) a heap is
// direct by default: Alloc, Free and Realloc pass the exact sizes straight
// to the parent, so the sanitizer sees every block. The paged form can still
// be asked for explicitly.
//
// Thread-safe: every operation holds the heap's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/runtime/array.h"
#include "framework/runtime/memory.h"

struct CritSection;

inline constexpr size_t HEAP_WORD = sizeof(void*);
inline constexpr size_t HEAP_PAGE_WORDS = 1024;
inline constexpr size_t HEAP_PAGE_SIZE = HEAP_PAGE_WORDS * HEAP_WORD;
inline constexpr size_t HEAP_CELL_WORDS = 3;
inline constexpr size_t HEAP_CELLS_PER_PAGE = 340;
inline constexpr size_t HEAP_MAX_WORDS = 71;
inline constexpr unsigned HEAP_HALF_BITS = HEAP_WORD * 4;  // bits per half of a header word

#if defined(VELMORA_SYSTEM_ALLOC) && VELMORA_SYSTEM_ALLOC
inline constexpr bool HEAP_PAGED_DEFAULT = false;
#else
inline constexpr bool HEAP_PAGED_DEFAULT = true;
#endif

struct HeapPage {
  uintptr_t* Page;        // HEAP_PAGE_WORDS words from the parent
  uint16_t LargestCount;  // free runs of the largest size
  uint16_t Largest;       // largest free run in words
};

struct SmallHeap {
  Allocator Ops;  // first: a SmallHeap is an Allocator
  CritSection* Lock;
  Allocator* Parent;
  Array Pages;      // HeapPage, sorted by Largest ascending; bound to Parent
  void* FreeCells;  // cell free list; a free cell's first word links the next
  bool Paged;       // false: every operation goes straight to Parent
};

void Heap_Init(SmallHeap* heap, Allocator* parent, bool paged = HEAP_PAGED_DEFAULT);
// Returns every page to the parent and frees the records and the lock.
void Heap_Done(SmallHeap* heap);
// The Allocator operations; heap is the SmallHeap's Ops.
void* Heap_Alloc(Allocator* heap, size_t size, int flags);
// A block the heap does not hold, or one already free, is left alone.
void Heap_Free(Allocator* heap, void* block, size_t size);
// Equal sizes (in words) keep the block; both above HEAP_MAX_WORDS go to
// the parent's realloc; otherwise allocate, copy, free. A failed allocation
// of a non-zero size answers NULL and keeps the old block.
void* Heap_Realloc(Allocator* heap, void* block, size_t oldSize, size_t newSize);
