#include "framework/runtime/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "tests/framework/runtime/memory_test_allocator.h"
#include "tests/support/isolation.h"

namespace {

using testsupport::CheckedAllocator;

struct FreeRun {
  size_t at, free, distance;
  bool operator==(const FreeRun&) const = default;
};

size_t FreeOf(uintptr_t header) { return header & ((uintptr_t{1} << HEAP_HALF_BITS) - 1); }
size_t DistanceOf(uintptr_t header) { return header >> HEAP_HALF_BITS; }

// The free runs of a general page, in chain order.
std::vector<FreeRun> Chain(const uintptr_t* page) {
  std::vector<FreeRun> runs;
  for (size_t at = DistanceOf(page[0]); at < HEAP_PAGE_WORDS - 1; at += DistanceOf(page[at])) {
    runs.push_back({at, FreeOf(page[at]), DistanceOf(page[at])});
    if (DistanceOf(page[at]) == 0) break;
  }
  return runs;
}

size_t WordOf(const uintptr_t* page, const void* block) {
  return static_cast<size_t>(static_cast<const uintptr_t*>(block) - page);
}

const HeapPage& Record(const SmallHeap& h, size_t i) { return Array_Data<HeapPage>(&h.Pages)[i]; }
size_t Records(const SmallHeap& h) { return Array_Count<HeapPage>(&h.Pages); }

class PagedHeapTest : public ::testing::Test {
 protected:
  void SetUp() override { Heap_Init(&heap_, &parent_.table, true); }
  void TearDown() override {
    Heap_Done(&heap_);
    EXPECT_TRUE(parent_.live.empty()) << "pages not returned";
  }
  void* Alloc(size_t size) { return Heap_Alloc(&heap_.Ops, size, 0); }
  void Free(void* p, size_t size) { Heap_Free(&heap_.Ops, p, size); }

  CheckedAllocator parent_;
  SmallHeap heap_;
};

TEST_F(PagedHeapTest, SizeClasses) {
  EXPECT_EQ(Alloc(0), nullptr);
  EXPECT_EQ(parent_.allocs, 1);  // the page-record array's 512 bytes

  // Beyond 71 words: the parent, size rounded up to a word, both ways.
  void* big = Alloc(HEAP_MAX_WORDS * HEAP_WORD + 1);
  EXPECT_TRUE(parent_.Holds(big, (HEAP_MAX_WORDS + 1) * HEAP_WORD));
  Free(big, HEAP_MAX_WORDS * HEAP_WORD + 1);
  EXPECT_FALSE(parent_.Holds(big, (HEAP_MAX_WORDS + 1) * HEAP_WORD));
  void* largestSmall = Alloc(HEAP_MAX_WORDS * HEAP_WORD);
  ASSERT_EQ(Records(heap_), 1u);
  EXPECT_EQ(WordOf(Record(heap_, 0).Page, largestSmall), 1u);

  // 2 words and a byte up to 3 words are 3-word cells; a cell page goes to
  // the front of the records, with no free run, and holds 340 cells from
  // word 1 on.
  std::vector<void*> cells;
  for (size_t i = 0; i < HEAP_CELLS_PER_PAGE; ++i) cells.push_back(Alloc(i % 2 ? 2 * HEAP_WORD + 1 : 3 * HEAP_WORD));
  ASSERT_EQ(Records(heap_), 2u);
  const uintptr_t* cellPage = Record(heap_, 0).Page;
  EXPECT_EQ(Record(heap_, 0).Largest, 0);
  EXPECT_EQ(DistanceOf(cellPage[0]), HEAP_PAGE_WORDS - 1);
  EXPECT_EQ(cellPage[HEAP_PAGE_WORDS - 1], 0u);
  for (size_t i = 0; i < cells.size(); ++i) {
    size_t w = WordOf(cellPage, cells[i]);
    EXPECT_TRUE(w >= 1 && w + 3 <= 1021 && (w - 1) % 3 == 0) << w;
  }
  void* next = Alloc(2 * HEAP_WORD + 4);  // the 341st cell opens a second cell page
  EXPECT_EQ(Records(heap_), 3u);
  // A freed cell is handed out again.
  Free(cells[5], 2 * HEAP_WORD + 4);
  EXPECT_EQ(Alloc(2 * HEAP_WORD + 2), cells[5]);
  Free(next, 2 * HEAP_WORD + 4);
  Free(largestSmall, HEAP_MAX_WORDS * HEAP_WORD);
}

TEST_F(PagedHeapTest, FirstFitSplitAndMerge) {
  void* a = Alloc(4 * HEAP_WORD);  // 4 words each
  void* b = Alloc(4 * HEAP_WORD);
  void* c = Alloc(4 * HEAP_WORD);
  void* d = Alloc(4 * HEAP_WORD);
  ASSERT_EQ(Records(heap_), 1u);
  const uintptr_t* page = Record(heap_, 0).Page;
  EXPECT_EQ(WordOf(page, a), 1u);
  EXPECT_EQ(WordOf(page, d), 13u);
  EXPECT_EQ(Chain(page), (std::vector<FreeRun>{{17, 1006, 1006}}));
  // Taking from the largest run only lowers its count: the record still
  // claims the first page's run until a walk fails.
  EXPECT_EQ(Record(heap_, 0).Largest, 1018);
  EXPECT_EQ(Record(heap_, 0).LargestCount, 0);

  Free(a, 4 * HEAP_WORD);
  Free(c, 3 * HEAP_WORD + 1);  // any size of the same word count
  EXPECT_EQ(Chain(page), (std::vector<FreeRun>{{1, 4, 8}, {9, 4, 8}, {17, 1006, 1006}}));
  // Freeing the block between two free runs leaves one run over all three.
  Free(b, 4 * HEAP_WORD);
  EXPECT_EQ(Chain(page), (std::vector<FreeRun>{{1, 12, 16}, {17, 1006, 1006}}));
  // The run merges with the tail run once d goes too.
  Free(d, 4 * HEAP_WORD);
  EXPECT_EQ(Chain(page), (std::vector<FreeRun>{{1, 1022, 1022}}));
  EXPECT_EQ(Record(heap_, 0).Largest, 1022);
  EXPECT_EQ(Record(heap_, 0).LargestCount, 1);

  // First fit: a 2-word block splits the first run; an exact fit unlinks.
  void* e = Alloc(8 * HEAP_WORD);  // 8 words at 1
  void* f = Alloc(HEAP_WORD);      // 1 word at 9
  void* g = Alloc(5 * HEAP_WORD);  // 5 words at 10
  Free(e, 8 * HEAP_WORD);
  EXPECT_EQ(Chain(page), (std::vector<FreeRun>{{1, 8, 14}, {15, 1008, 1008}}));
  void* h = Alloc(2 * HEAP_WORD);
  EXPECT_EQ(WordOf(page, h), 1u);
  EXPECT_EQ(Chain(page), (std::vector<FreeRun>{{3, 6, 12}, {15, 1008, 1008}}));
  void* i = Alloc(6 * HEAP_WORD);  // exactly 6 words
  EXPECT_EQ(WordOf(page, i), 3u);
  EXPECT_EQ(Chain(page), (std::vector<FreeRun>{{15, 1008, 1008}}));

  // A second free of the same block leaves the chain as it was.
  Free(f, HEAP_WORD);
  std::vector<FreeRun> before = Chain(page);
  Free(f, HEAP_WORD);
  EXPECT_EQ(Chain(page), before);
  Free(g, 5 * HEAP_WORD);
  Free(h, 2 * HEAP_WORD);
  Free(i, 6 * HEAP_WORD);
  EXPECT_EQ(Chain(page), (std::vector<FreeRun>{{1, 1022, 1022}}));
}

TEST_F(PagedHeapTest, PageRecordsStaySortedAndStaleRecordsAreRecomputed) {
  // Page A: 14 blocks of 71 words leave a run of 1022 - 994 = 28 words.
  std::vector<void*> blocks;
  for (int i = 0; i < 14; ++i) blocks.push_back(Alloc(71 * HEAP_WORD));
  ASSERT_EQ(Records(heap_), 1u);
  uintptr_t* pageA = Record(heap_, 0).Page;
  EXPECT_EQ(Record(heap_, 0).Largest, 951);  // stale until a walk fails
  // Another 71-word block: A's walk fails, A is recomputed to 28, and the
  // block goes to page B, which sorts after A (951 > 28).
  void* onB = Alloc(71 * HEAP_WORD);
  ASSERT_EQ(Records(heap_), 2u);
  EXPECT_EQ(Record(heap_, 0).Page, pageA);
  EXPECT_EQ(Record(heap_, 0).Largest, 28);
  EXPECT_EQ(Record(heap_, 1).Largest, 951);

  // Freeing two neighbours on A makes a 142-word run: still below B.
  Free(blocks[3], 71 * HEAP_WORD);
  Free(blocks[4], 71 * HEAP_WORD);
  EXPECT_EQ(Record(heap_, 0).Page, pageA);
  EXPECT_EQ(Record(heap_, 0).Largest, 142);

  // Fill B down to a 20-word run: its record says 951 - 931 = 20 only after
  // the allocations made it stale and a walk recomputed it.
  std::vector<void*> onBBlocks;
  for (int i = 0; i < 13; ++i) onBBlocks.push_back(Alloc(71 * HEAP_WORD));  // 923 words
  void* eight = Alloc(8 * HEAP_WORD);                                     // 931 words on B
  // A 30-word request: B's record (stale, last) finds nothing, is recomputed
  // to 20 and moves below A, whose 142-word run takes the block.
  void* thirty = Alloc(30 * HEAP_WORD);
  EXPECT_EQ(WordOf(pageA, thirty), 1 + 3 * 71u);
  ASSERT_EQ(Records(heap_), 2u);
  EXPECT_NE(Record(heap_, 0).Page, pageA);
  EXPECT_EQ(Record(heap_, 0).Largest, 20);
  EXPECT_EQ(Record(heap_, 0).LargestCount, 1);
  EXPECT_EQ(Record(heap_, 1).Page, pageA);

  for (void* p : onBBlocks) Free(p, 71 * HEAP_WORD);
  Free(eight, 8 * HEAP_WORD);
  Free(onB, 71 * HEAP_WORD);
  Free(thirty, 30 * HEAP_WORD);
  // B is whole again and moves back above A.
  EXPECT_EQ(Record(heap_, 1).Largest, 1022);
  EXPECT_EQ(Record(heap_, 0).Page, pageA);
  for (size_t i = 0; i < blocks.size(); ++i)
    if (i != 3 && i != 4) Free(blocks[i], 71 * HEAP_WORD);
}

TEST_F(PagedHeapTest, Realloc) {
  auto* p = static_cast<char*>(Alloc(10));
  std::memcpy(p, "abcdefghij", 10);
  const size_t sameWords = (10 + HEAP_WORD - 1) / HEAP_WORD * HEAP_WORD;
  EXPECT_EQ(Heap_Realloc(&heap_.Ops, p, 10, sameWords), p);  // same word count
  auto* q = static_cast<char*>(Heap_Realloc(&heap_.Ops, p, 10, 200));
  ASSERT_NE(q, p);
  EXPECT_EQ(std::memcmp(q, "abcdefghij", 10), 0);
  // Into the parent and back.
  auto* r = static_cast<char*>(Heap_Realloc(&heap_.Ops, q, 200, 1000));
  EXPECT_TRUE(parent_.Holds(r, 1000));
  EXPECT_EQ(std::memcmp(r, "abcdefghij", 10), 0);
  auto* s = static_cast<char*>(Heap_Realloc(&heap_.Ops, r, 1000, 2000));  // both large: parent realloc
  EXPECT_EQ(parent_.reallocs, 1);
  EXPECT_TRUE(parent_.Holds(s, 2000));

  // A failing allocation answers NULL and keeps the old block.
  auto* t = static_cast<char*>(Heap_Realloc(&heap_.Ops, s, 2000, 12));
  ASSERT_NE(t, nullptr);
  parent_.refuse = true;
  EXPECT_EQ(Heap_Realloc(&heap_.Ops, t, 12, 4000), nullptr);
  EXPECT_EQ(std::memcmp(t, "abcdefghij", 10), 0);
  parent_.refuse = false;
  EXPECT_EQ(Heap_Realloc(&heap_.Ops, t, 12, 0), nullptr);  // size 0 frees
}

// Random allocations and frees against a model: blocks never overlap, keep
// their contents, and every page's words are exactly its blocks plus its
// free runs.
TEST_F(PagedHeapTest, RandomUseKeepsPagesConsistent) {
  std::mt19937 rng(11);
  std::map<uint8_t*, size_t> live;
  auto fill = [](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(p) + i);
  };
  auto intact = [](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] != static_cast<uint8_t>(reinterpret_cast<uintptr_t>(p) + i)) return false;
    return true;
  };
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || rng() % 100 < 55) {
      size_t size = 1 + rng() % 600;
      auto* p = static_cast<uint8_t*>(Alloc(size));
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(live.count(p), 0u);
      fill(p, size);
      live[p] = size;
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      ASSERT_TRUE(intact(it->first, it->second)) << step;
      Free(it->first, it->second);
      live.erase(it);
    }
  }
  for (auto& [p, size] : live) ASSERT_TRUE(intact(p, size));
  // Per general page: used words (live blocks) + free words = 1022, and free
  // runs never overlap live blocks.
  for (size_t i = 0; i < Records(heap_); ++i) {
    const uintptr_t* page = Record(heap_, i).Page;
    if (DistanceOf(page[0]) == HEAP_PAGE_WORDS - 1 && Record(heap_, i).Largest == 0) continue;  // cell or full page
    std::vector<bool> used(HEAP_PAGE_WORDS, false);
    size_t words = 0;
    for (auto& [p, size] : live) {
      const auto* w = reinterpret_cast<const uintptr_t*>(p);
      size_t n = (size + HEAP_WORD - 1) / HEAP_WORD;
      if (w < page || w >= page + HEAP_PAGE_WORDS || n == HEAP_CELL_WORDS) continue;
      for (size_t k = 0; k < n; ++k) used[WordOf(page, w) + k] = true;
      words += n;
    }
    size_t largest = 0;
    for (const FreeRun& r : Chain(page)) {
      for (size_t k = 0; k < r.free; ++k) ASSERT_FALSE(used[r.at + k]) << "free run over a live block";
      words += r.free;
      largest = std::max(largest, r.free);
    }
    EXPECT_EQ(words, 1022u);
    EXPECT_GE(Record(heap_, i).Largest, largest);  // may be stale, never too small
    if (i) {
      EXPECT_LE(Record(heap_, i - 1).Largest, Record(heap_, i).Largest);
    }
  }
  for (auto& [p, size] : live) Free(p, size);
}

TEST(HeapTest, DirectFormPassesExactSizesToTheParent) {
  CheckedAllocator parent;
  SmallHeap heap;
  Heap_Init(&heap, &parent.table, false);
  void* p = Heap_Alloc(&heap.Ops, 13, 0);
  EXPECT_TRUE(parent.Holds(p, 13));
  p = Heap_Realloc(&heap.Ops, p, 13, 20);
  EXPECT_TRUE(parent.Holds(p, 20));
  Heap_Free(&heap.Ops, p, 20);
  EXPECT_EQ(Heap_Alloc(&heap.Ops, 0, 0), nullptr);
  Heap_Done(&heap);

  // The build switch picks the default form.
  Heap_Init(&heap, Mem_SystemAllocator());
#if defined(VELMORA_SYSTEM_ALLOC) && VELMORA_SYSTEM_ALLOC
  EXPECT_FALSE(heap.Paged);
#else
  EXPECT_TRUE(heap.Paged);
#endif
  Heap_Done(&heap);
}

#if defined(__SANITIZE_ADDRESS__) && defined(VELMORA_SYSTEM_ALLOC) && VELMORA_SYSTEM_ALLOC
// The sanitizer build routes heap blocks to the system allocator, so misuse
// of a node-sized block is reported.
TEST(HeapDeathTest, MisuseIsCaughtBySanitizer) {
  testsupport::DeathTestsInAFreshProcess();
  SmallHeap heap;
  Heap_Init(&heap, Mem_SystemAllocator());
  auto* p = static_cast<volatile char*>(Heap_Alloc(&heap.Ops, 13, 0));
  EXPECT_DEATH(p[13] = 1, "heap-buffer-overflow");
  Heap_Free(&heap.Ops, const_cast<char*>(p), 13);
  EXPECT_DEATH(p[0] = 1, "heap-use-after-free");
  Heap_Done(&heap);
}
#endif

}  // namespace
