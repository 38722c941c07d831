/*
 * Four threads allocate and free blocks of 1 to 300 bytes on one shared heap, each checking its
 * own fill bytes before the frees inside the loop.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "framework/runtime/heap.h"

namespace {

// Threads share one paged heap: the heap's lock keeps the pages and the cell
// list consistent, so no block is handed out twice and contents survive.
TEST(HeapMtTest, ConcurrentAllocAndFree) {
  SmallHeap heap;
  Heap_Init(&heap, Mem_SystemAllocator(), true);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the counters need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&heap, &failures, t] {
      std::vector<std::pair<uint8_t*, size_t>> mine;
      uint32_t x = 12345u + static_cast<uint32_t>(t);
      for (int step = 0; step < 4000; ++step) {
        x = x * 1103515245u + 12345u;
        // An empty list forces an allocation, so the modulo by mine.size() below never divides by
        // zero; 50 held blocks force a free.
        if (mine.size() < 50 && (mine.empty() || (x >> 16) % 3)) {
          size_t size = 1 + (x >> 8) % 300;
          auto* p = static_cast<uint8_t*>(Heap_Alloc(&heap.Ops, size, 0));
          if (!p) {
            ++failures[t];
            continue;
          }
          // The value differs per thread, so another thread's write into this block shows up.
          std::memset(p, t + 1, size);
          mine.push_back({p, size});
        } else {
          size_t i = (x >> 8) % mine.size();
          for (size_t k = 0; k < mine[i].second; ++k)
            if (mine[i].first[k] != t + 1) ++failures[t];
          Heap_Free(&heap.Ops, mine[i].first, mine[i].second);
          mine.erase(mine.begin() + static_cast<long>(i));
        }
      }
      for (auto& [p, size] : mine) Heap_Free(&heap.Ops, p, size);
    });
  }
  // The threads use the counters and heap until they end.
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  Heap_Done(&heap);
}

}  // namespace
