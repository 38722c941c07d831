// The largest single allocation made while a watch is alive, on any thread
// (AddressSanitizer's allocator reports each one). Without AddressSanitizer
// nothing is watched: Available() answers false.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_WATCH_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_WATCH_ALLOCATIONS 1
#endif
#endif
#ifdef VELMORA_WATCH_ALLOCATIONS
// The declaration of the allocator's public interface (GCC ships no header
// for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace testsupport {

class AllocationWatch {
 public:
  AllocationWatch() {
#ifdef VELMORA_WATCH_ALLOCATIONS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    EXPECT_TRUE(installed);
#endif
    largest_.store(0);
    watching_.store(true);
  }
  ~AllocationWatch() { watching_.store(false); }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;
  static bool Available() {
#ifdef VELMORA_WATCH_ALLOCATIONS
    return true;
#else
    return false;
#endif
  }
  size_t Largest() const { return largest_.load(); }

 private:
  static void OnMalloc(const volatile void*, size_t size) {
    if (!watching_.load(std::memory_order_relaxed)) return;
    size_t seen = largest_.load(std::memory_order_relaxed);
    while (size > seen && !largest_.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  static void OnFree(const volatile void*) {}
  static inline std::atomic<bool> watching_{false};
  static inline std::atomic<size_t> largest_{0};
};

}  // namespace testsupport
