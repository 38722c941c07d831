// Test allocator over malloc that checks every Free and Realloc names a live
// block with the size it was given, counts the calls and can be told to
// refuse allocations.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include "framework/runtime/memory.h"

namespace testsupport {

struct CheckedAllocator {
  Allocator table;  // first: the table is the allocator
  std::vector<std::pair<void*, size_t>> live;
  int allocs = 0, reallocs = 0, frees = 0;
  bool refuse = false;  // Alloc and Realloc answer NULL

  static CheckedAllocator* Of(Allocator* a) { return reinterpret_cast<CheckedAllocator*>(a); }
  void Forget(void* p, size_t size) {
    auto it = std::find(live.begin(), live.end(), std::make_pair(p, size));
    ASSERT_NE(it, live.end()) << "block freed with a wrong size or twice";
    live.erase(it);
  }
  static void* Alloc(Allocator* a, size_t size, int) {
    if (Of(a)->refuse) return nullptr;
    void* p = std::malloc(size);
    Of(a)->live.push_back({p, size});
    ++Of(a)->allocs;
    return p;
  }
  static void Free(Allocator* a, void* p, size_t size) {
    Of(a)->Forget(p, size);
    ++Of(a)->frees;
    std::free(p);
  }
  static void* Realloc(Allocator* a, void* p, size_t old, size_t size) {
    if (Of(a)->refuse) return nullptr;
    if (p) Of(a)->Forget(p, old);
    void* q = std::realloc(p, size);
    Of(a)->live.push_back({q, size});
    ++Of(a)->reallocs;
    return q;
  }
  bool Holds(const void* p, size_t size) const {
    return std::find(live.begin(), live.end(), std::make_pair(const_cast<void*>(p), size)) != live.end();
  }
  CheckedAllocator() {
    table = *Mem_SystemAllocator();
    table.Alloc = Alloc;
    table.Free = Free;
    table.Realloc = Realloc;
    table.EmptyOwner = &table;
  }
  ~CheckedAllocator() { EXPECT_TRUE(live.empty()) << live.size() << " allocator blocks leaked"; }
  CheckedAllocator(const CheckedAllocator&) = delete;
  CheckedAllocator& operator=(const CheckedAllocator&) = delete;
};

}  // namespace testsupport
