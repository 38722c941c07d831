/*
 * Requests are routed by their word count: large ones go to the parent, three-word ones to a
 * linked list of cells, the rest to a first-fit search in general pages. Both kinds of page share
 * one record array, ordered so that the last record promises the largest free run. Allocation may
 * leave that promise too high; a failed walk corrects it and moves the record down, while freeing
 * merges neighbouring runs and moves it up. The public operations take the lock, and the helpers
 * rely on it being held.
 */
#include "framework/runtime/heap.h"

#include <cstring>
#include <utility>

#include "framework/runtime/thread.h"

namespace {

constexpr size_t kLast = HEAP_PAGE_WORDS - 1;  // the terminator word
constexpr size_t kUsable = HEAP_PAGE_WORDS - 2;  // words 1..1022

inline SmallHeap* HeapOf(Allocator* a) { return reinterpret_cast<SmallHeap*>(a); }
inline size_t Words(size_t bytes) { return (bytes + HEAP_WORD - 1) / HEAP_WORD; }

inline uintptr_t MakeHeader(size_t free, size_t distance) {
  // On a 64-bit host a run of 3 free words whose next header is 5 words on is stored as 5 << 32 |
  // 3.
  return static_cast<uintptr_t>(free) | static_cast<uintptr_t>(distance) << HEAP_HALF_BITS;
}
inline size_t FreeOf(uintptr_t h) { return static_cast<size_t>(h & ((uintptr_t{1} << HEAP_HALF_BITS) - 1)); }
inline size_t DistanceOf(uintptr_t h) { return static_cast<size_t>(h >> HEAP_HALF_BITS); }

HeapPage* Records(SmallHeap* h) { return Array_Data<HeapPage>(&h->Pages); }
size_t RecordCount(SmallHeap* h) { return Array_Count<HeapPage>(&h->Pages); }

// Moves record i up or down until the records are in order again.
void Reposition(SmallHeap* h, size_t i) {
  HeapPage* r = Records(h);
  size_t n = RecordCount(h);
  // Only one record is out of order, so at most one of the two loops moves it. Record pointers and
  // indexes taken earlier may name another page afterwards.
  while (i > 0 && r[i - 1].Largest > r[i].Largest) {
    std::swap(r[i - 1], r[i]);
    --i;
  }
  while (i + 1 < n && r[i + 1].Largest < r[i].Largest) {
    std::swap(r[i + 1], r[i]);
    ++i;
  }
}

void* AllocCell(SmallHeap* h) {
  if (!h->FreeCells) {
    auto* page = static_cast<uintptr_t*>(h->Parent->Alloc(h->Parent, HEAP_PAGE_SIZE, 0));
    if (!page) return nullptr;
    HeapPage record{page, 0, 0};
    // Largest is 0, so the front keeps the order, and general allocation, which needs at least one
    // word, never picks a cell page.
    if (!Array_Insert(&h->Pages, 0, &record, sizeof record, 0)) {
      h->Parent->Free(h->Parent, page, HEAP_PAGE_SIZE);
      return nullptr;
    }
    page[0] = MakeHeader(0, kLast);  // one used block of 1,023 words
    page[kLast] = 0;
    // Linking from the last cell to the first makes the list hand out cells in ascending address
    // order.
    for (size_t k = HEAP_CELLS_PER_PAGE; k-- > 0;) {
      uintptr_t* cell = page + 1 + k * HEAP_CELL_WORDS;
      std::memcpy(cell, &h->FreeCells, sizeof(void*));
      h->FreeCells = cell;
    }
  }
  void* cell = h->FreeCells;
  std::memcpy(&h->FreeCells, cell, sizeof(void*));
  return cell;
}

void FreeCell(SmallHeap* h, void* cell) {
  std::memcpy(cell, &h->FreeCells, sizeof(void*));
  h->FreeCells = cell;
}

// First fit of n words in the page of record r: the block, or NULL after
// recomputing the record's largest run and count from the walk.
void* TakeFromPage(HeapPage* r, size_t n) {
  uintptr_t* page = r->Page;
  size_t prev = 0, largest = 0, count = 0;
  // Word 0 never describes free space, so the walk starts at the header it points to and stops at
  // the terminator.
  for (size_t at = DistanceOf(page[0]); at < kLast; at += DistanceOf(page[at])) {
    size_t free = FreeOf(page[at]), distance = DistanceOf(page[at]);
    if (free >= n) {
      if (free == n) {  // exact fit: unlink the run
        page[prev] = MakeHeader(FreeOf(page[prev]), DistanceOf(page[prev]) + distance);
      } else {
        // Taking 4 words from a run {10, 12} at word 20 writes {6, 8} at word 24 and lengthens the
        // previous distance by 4, so the chain skips the used block.
        page[at + n] = MakeHeader(free - n, distance - n);
        page[prev] = MakeHeader(FreeOf(page[prev]), DistanceOf(page[prev]) + n);
      }
      // Largest itself is not lowered here, even when the count reaches 0; it stays an upper bound
      // until a walk fails.
      if (free == r->Largest && r->LargestCount) --r->LargestCount;
      return page + at;
    }
    if (free > largest) {
      largest = free;
      count = 0;
    }
    if (free == largest) ++count;
    prev = at;
  }
  r->Largest = static_cast<uint16_t>(largest);
  r->LargestCount = static_cast<uint16_t>(count);
  return nullptr;
}

void* AllocGeneral(SmallHeap* h, size_t n) {
  // The last record has the highest bound, so if it is below n no page can serve the request. Each
  // failed walk lowers one record below n, which ends the loop.
  while (RecordCount(h) && Records(h)[RecordCount(h) - 1].Largest >= n) {
    size_t last = RecordCount(h) - 1;
    if (void* block = TakeFromPage(&Records(h)[last], n)) return block;
    Reposition(h, last);  // the record was stale: it moves down
  }
  auto* page = static_cast<uintptr_t*>(h->Parent->Alloc(h->Parent, HEAP_PAGE_SIZE, 0));
  if (!page) return nullptr;
  HeapPage record{page, 1, static_cast<uint16_t>(kUsable - n)};
  if (!Array_Append(&h->Pages, &record, sizeof record, 0)) {
    h->Parent->Free(h->Parent, page, HEAP_PAGE_SIZE);
    return nullptr;
  }
  page[0] = MakeHeader(0, n + 1);
  // The rest of the page is one free run ending at the terminator: for n = 10 the header at word
  // 11 is {1012, 1012}, and 11 + 1012 = 1023.
  page[n + 1] = MakeHeader(kUsable - n, kUsable - n);
  page[kLast] = 0;
  Reposition(h, RecordCount(h) - 1);
  return page + 1;
}

void FreeGeneral(SmallHeap* h, void* block, size_t n) {
  auto* p = static_cast<uintptr_t*>(block);
  size_t i = RecordCount(h);
  while (i-- > 0) {
    uintptr_t* page = Records(h)[i].Page;
    if (p > page && p < page + kLast) break;
  }
  // When no page matches, the final decrement wraps i past zero to this value.
  if (i == static_cast<size_t>(-1)) return;  // not a block of this heap
  uintptr_t* page = Records(h)[i].Page;
  size_t at = static_cast<size_t>(p - page);

  // After the walk, prev is the last header before the block and next the first one at or beyond
  // it.
  size_t prev = 0, next = DistanceOf(page[0]);
  while (next < at && DistanceOf(page[next])) {
    prev = next;
    next += DistanceOf(page[next]);
  }
  // Freed twice, or overlapping a free run: the chain is left intact.
  if (next < at || at + n > next || (prev && prev + FreeOf(page[prev]) > at)) return;

  // The block gets a header of its own first, and merging then works on headers alone. Take a run
  // {5, 9} at word 5, a 4-word block at 10 and a run {6, 8} at 14: the block becomes {4, 4}, then
  // {10, 12}, and the run at 5 goes from {5, 5} to {15, 17}.
  page[at] = MakeHeader(n, next - at);
  page[prev] = MakeHeader(FreeOf(page[prev]), at - prev);
  size_t run = at;
  if (at + n == next && next < kLast && FreeOf(page[next]))  // a free run follows: merge it in
    page[at] = MakeHeader(n + FreeOf(page[next]), next - at + DistanceOf(page[next]));
  // Free words equal to the distance mean no used words lie between. Word 0 is excluded because it
  // is not a run.
  if (prev && FreeOf(page[prev]) == DistanceOf(page[prev])) {  // the run before reaches the block
    page[prev] = MakeHeader(FreeOf(page[prev]) + FreeOf(page[at]), DistanceOf(page[prev]) + DistanceOf(page[at]));
    run = prev;
  }
  HeapPage& r = Records(h)[i];
  size_t merged = FreeOf(page[run]);
  if (merged > r.Largest) {
    r.Largest = static_cast<uint16_t>(merged);
    r.LargestCount = 1;
    Reposition(h, i);
  } else if (merged == r.Largest) {
    ++r.LargestCount;
  }
}

}  // namespace

void Heap_Init(SmallHeap* heap, Allocator* parent, bool paged) {
  *heap = SmallHeap{};
  heap->Ops = Allocator{Heap_Alloc, Heap_Free, Heap_Realloc, parent->Write, &heap->Ops, {}, ARRAY_ALLOCATOR};
  heap->Lock = Lock_Create();
  heap->Parent = parent;
  heap->Paged = paged;
  // The records are bound to the parent, so growing them while the lock is held does not come back
  // into this heap.
  Array_InitOn(&heap->Pages, parent);
  if (paged) (void)Array_Reserve(&heap->Pages, 512, 0);  // a later append retries
}

void Heap_Done(SmallHeap* heap) {
  // The page addresses live in the records, so the pages go first. Blocks still in use inside them
  // become invalid; large blocks taken from the parent are not tracked here and stay allocated.
  for (size_t i = 0; i < RecordCount(heap); ++i) heap->Parent->Free(heap->Parent, Records(heap)[i].Page, HEAP_PAGE_SIZE);
  Array_Free(&heap->Pages);
  heap->FreeCells = nullptr;
  Lock_Destroy(heap->Lock);
  heap->Lock = nullptr;
}

void* Heap_Alloc(Allocator* self, size_t size, int flags) {
  SmallHeap* h = HeapOf(self);
  if (size == 0) return nullptr;
  if (!h->Paged) return h->Parent->Alloc(h->Parent, size, flags);
  size_t n = Words(size);
  if (n > HEAP_MAX_WORDS) return h->Parent->Alloc(h->Parent, n * HEAP_WORD, flags);
  LockGuard guard(h->Lock);
  return n == HEAP_CELL_WORDS ? AllocCell(h) : AllocGeneral(h, n);
}

void Heap_Free(Allocator* self, void* block, size_t size) {
  SmallHeap* h = HeapOf(self);
  if (!block) return;
  if (!h->Paged) return h->Parent->Free(h->Parent, block, size);
  // The size alone selects the route, so it must round to the same word count as at allocation.
  size_t n = Words(size);
  if (n == 0) return;
  if (n > HEAP_MAX_WORDS) return h->Parent->Free(h->Parent, block, n * HEAP_WORD);
  LockGuard guard(h->Lock);
  if (n == HEAP_CELL_WORDS)
    FreeCell(h, block);
  else
    FreeGeneral(h, block, n);
}

void* Heap_Realloc(Allocator* self, void* block, size_t oldSize, size_t newSize) {
  SmallHeap* h = HeapOf(self);
  if (!h->Paged) return h->Parent->Realloc(h->Parent, block, oldSize, newSize);
  size_t oldWords = Words(oldSize), newWords = Words(newSize);
  if (oldWords == newWords) return block;
  if (oldWords > HEAP_MAX_WORDS && newWords > HEAP_MAX_WORDS)
    return h->Parent->Realloc(h->Parent, block, oldWords * HEAP_WORD, newWords * HEAP_WORD);
  // The lock is not taken here because Heap_Alloc and Heap_Free each take it. Going from 600 to
  // 100 bytes on a 64-bit host moves from the parent to a page: 100 bytes are copied and the old
  // block is returned. A new size of 0 just frees and answers NULL.
  void* fresh = Heap_Alloc(self, newSize, 0);
  if (!fresh && newSize) return nullptr;
  if (fresh && block) std::memcpy(fresh, block, oldSize < newSize ? oldSize : newSize);
  Heap_Free(self, block, oldSize);
  return fresh;
}
