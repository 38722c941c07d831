// A plane of readable bytes between two inaccessible pages, for the tests
// of kernels that read whole aligned words: a source put against either
// end shows whether a kernel reads further than it may (the read faults).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace testsupport {

// Two pages of readable bytes (a fixed pattern) between guard pages.
class GuardedPlane {
 public:
  GuardedPlane() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<uint8_t*>(mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) base_ = nullptr;
    if (!base_) return;
    for (size_t i = 0; i < 4 * page_; ++i) base_[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + 3 * page_, page_, PROT_NONE);
  }
  ~GuardedPlane() {
    if (base_) munmap(base_, 4 * page_);
  }
  GuardedPlane(const GuardedPlane&) = delete;
  GuardedPlane& operator=(const GuardedPlane&) = delete;
  bool Ready() const { return base_ != nullptr; }
  const uint8_t* First() const { return base_ + page_; }     // first readable byte
  const uint8_t* End() const { return base_ + 3 * page_; }  // after the last one

 private:
  size_t page_ = 0;
  uint8_t* base_ = nullptr;
};

}  // namespace testsupport
