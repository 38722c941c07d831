/*
 * Commits and releases page memory while watching the committed total and its limit, then asks for
 * the readable range around an address. The total must return to where it began.
 */
#include "platform/os/vmem.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(VMemTest, CommitReleaseAndLimit) {
  size_t before = PlatVMem_Committed();
  auto* p = static_cast<uint8_t*>(PlatVMem_Commit(5000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % PLAT_PAGE_SIZE, 0u);
  // 5000 bytes need two pages of 4096, so byte 8191, past the request, is usable as well.
  EXPECT_EQ(PlatVMem_Committed() - before, 2 * PLAT_PAGE_SIZE);
  EXPECT_EQ(p[0] | p[8191], 0);  // fresh memory is zero
  p[8191] = 1;

  PlatVMem_SetCommitLimit(static_cast<int64_t>(PlatVMem_Committed() + PLAT_PAGE_SIZE));
  // The limit leaves room for exactly one page: one byte more needs two and is refused, and the
  // single page then fits.
  EXPECT_EQ(PlatVMem_Commit(PLAT_PAGE_SIZE + 1), nullptr);
  void* q = PlatVMem_Commit(PLAT_PAGE_SIZE);
  EXPECT_NE(q, nullptr);
  // A negative limit lifts it again for later tests.
  PlatVMem_SetCommitLimit(-1);

  PlatVMem_Release(q);
  PlatVMem_Release(p);
  PlatVMem_Release(p);  // unknown now: ignored
  PlatVMem_Release(nullptr);
  EXPECT_EQ(PlatVMem_Committed(), before);
  EXPECT_EQ(PlatVMem_Commit(0), nullptr);
}

TEST(VMemTest, ReadableRegion) {
  uintptr_t start, end;
  static const char kData[] = "read-only data";
  ASSERT_TRUE(PlatVMem_ReadableRegion(kData, &start, &end));
  EXPECT_LE(start, reinterpret_cast<uintptr_t>(kData));
  EXPECT_GT(end, reinterpret_cast<uintptr_t>(kData));
  EXPECT_EQ(start % PLAT_PAGE_SIZE, 0u);
  EXPECT_EQ(end % PLAT_PAGE_SIZE, 0u);

  // A committed range ends where readable memory ends.
  auto* p = static_cast<uint8_t*>(PlatVMem_Commit(PLAT_PAGE_SIZE));
  ASSERT_TRUE(PlatVMem_ReadableRegion(p + 100, &start, &end));
  EXPECT_LE(start, reinterpret_cast<uintptr_t>(p));
  // Only a lower bound, since readable neighbours may extend the range.
  EXPECT_GE(end, reinterpret_cast<uintptr_t>(p) + PLAT_PAGE_SIZE);
  PlatVMem_Release(p);
  EXPECT_FALSE(PlatVMem_ReadableRegion(reinterpret_cast<void*>(uintptr_t{4096}), &start, &end));
}

}  // namespace
