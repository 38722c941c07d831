/*
 * Exercises a simulated physical memory: pages are allocated or committed from one small RAM,
 * mapped at several addresses, locked to learn their frame numbers, and released. Each test starts
 * from a reset to the default configuration and some reset again with their own. The statistics
 * show whether pages, locks or ranges are left over.
 */
#include "platform/sim/physmem.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint32_t kPage = SIMPHYS_PAGE_SIZE;

class SimPhysTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SimPhys_Reset(SimPhys_DefaultConfig())); }
  // Also undoes a test's own configuration, so the next test does not inherit a small RAM or
  // cached views.
  void TearDown() override { SimPhys_Reset(SimPhys_DefaultConfig()); }
  // Bound when the fixture is built, before SetUp resets the system, and used after later resets
  // too, so the table must stay at one address.
  const SimPhysSystem& sys_ = *SimPhys_System();
};

TEST_F(SimPhysTest, PhysicalPagesAliasAcrossMappings) {
  uint32_t physical = 0;
  uintptr_t owner = sys_.AllocPhysMem(2 * kPage, 4 * kPage, &physical);
  // Neither 0 nor 1 counts as a valid owner.
  ASSERT_GT(owner, 1u);
  EXPECT_EQ((physical - SimPhys_DefaultConfig().RamBase) % (4 * kPage), 0u);  // alignment honoured
  auto* a = static_cast<uint8_t*>(SimVm_Reserve(2 * kPage));
  auto* b = static_cast<uint8_t*>(SimVm_Reserve(kPage));
  ASSERT_TRUE(sys_.VirtualCopy(a, physical, 2 * kPage, 0));
  ASSERT_TRUE(sys_.VirtualCopy(b, physical + kPage, kPage, SIMPHYS_UNCACHED));
  // Page 1 of a and page 0 of b are the same physical page, so offset 8 in both is the same byte.
  std::memcpy(a + kPage + 8, "shared", 6);
  EXPECT_EQ(std::memcmp(b + 8, "shared", 6), 0);
  EXPECT_EQ(SimPhys_Stats().VirtualCopies, 2u);
  EXPECT_EQ(SimPhys_Stats().LastCopyFlags, SIMPHYS_UNCACHED);
  // Refused: unaligned, outside the RAM, or not into a reservation.
  EXPECT_FALSE(sys_.VirtualCopy(a + 1, physical, kPage, 0));
  EXPECT_FALSE(sys_.VirtualCopy(a, 0x1000, kPage, 0));
  EXPECT_FALSE(sys_.VirtualCopy(a, physical, 3 * kPage, 0));  // past the reservation
  EXPECT_TRUE(SimVm_Release(a));
  EXPECT_TRUE(SimVm_Release(b));
  EXPECT_TRUE(sys_.FreePhysMem(owner));
  EXPECT_FALSE(sys_.FreePhysMem(owner));
  EXPECT_EQ(SimPhys_Stats().PagesInUse, 0u);
}

TEST_F(SimPhysTest, CommitTakesLowestFreePagesAndLockReportsFrames) {
  uint32_t base = SimPhys_DefaultConfig().RamBase;
  void* first = SimVm_Commit(kPage);
  void* second = SimVm_Commit(kPage);
  // Frees page 0 while second still holds page 1, which leaves the gap that the next commit has to
  // fill first.
  ASSERT_TRUE(SimVm_Release(first));
  auto* p = static_cast<uint8_t*>(SimVm_Commit(3 * kPage));  // pages 0, 2, 3
  ASSERT_NE(p, nullptr);
  uint32_t frames[3];
  ASSERT_TRUE(sys_.LockPages(p, 3 * kPage, frames));
  // A frame is the physical address without its 12 offset bits. The three need not be adjacent:
  // here they are base, base + 2 and base + 3.
  EXPECT_EQ(frames[0], base >> 12);
  EXPECT_EQ(frames[1], (base >> 12) + 2);
  EXPECT_EQ(frames[2], (base >> 12) + 3);
  EXPECT_EQ(SimPhys_Stats().LockedPages, 3u);
  // Committed memory is that RAM: a physical mapping of page 2 sees it.
  p[kPage] = 0x42;
  auto* view = static_cast<uint8_t*>(SimVm_Reserve(kPage));
  ASSERT_TRUE(sys_.VirtualCopy(view, base + 2 * kPage, kPage, 0));
  EXPECT_EQ(view[0], 0x42);
  EXPECT_TRUE(sys_.UnlockPages(p, 3 * kPage));
  EXPECT_FALSE(sys_.UnlockPages(p, kPage));  // nothing locked any more
  // The view shows the same RAM but came from a reservation, and only committed ranges can be
  // locked.
  EXPECT_FALSE(sys_.LockPages(view, kPage, frames));  // not committed memory
  SimVm_Release(view);
  SimVm_Release(p);
  SimVm_Release(second);
  EXPECT_EQ(SimPhys_Stats().PagesInUse, 0u);
  EXPECT_EQ(SimPhys_Stats().Ranges, 0u);
}

TEST_F(SimPhysTest, ConfigurationDecidesWhatExists) {
  SimPhysConfig c = SimPhys_DefaultConfig();
  EXPECT_EQ(SimPhys_LoadDriver(), nullptr);
  c.Driver = true;
  // Switching this off removes the unlock entry as well, while allocation stays.
  c.LockPages = false;
  c.RamBytes = 4 * kPage;
  ASSERT_TRUE(SimPhys_Reset(c));
  const SimPhysSystem* s = SimPhys_System();
  EXPECT_EQ(s->LockPages, nullptr);
  EXPECT_EQ(s->UnlockPages, nullptr);
  EXPECT_NE(s->AllocPhysMem, nullptr);
  const SimPhysDriver* d = SimPhys_LoadDriver();
  ASSERT_NE(d, nullptr);
  // One byte over a page takes two of the four pages.
  auto* p = static_cast<uint8_t*>(d->Malloc(kPage + 1));
  ASSERT_NE(p, nullptr);
  // The driver's memory is physically contiguous from the start of RAM, so an offset into the
  // second page carries straight over.
  EXPECT_EQ(d->PhysAddr(p + kPage + 5), c.RamBase + kPage + 5);
  EXPECT_EQ(d->Malloc(3 * kPage), nullptr);  // only 2 pages left
  // Plain commits draw on the same RAM as the driver and meet the same shortage.
  EXPECT_EQ(SimVm_Commit(3 * kPage), nullptr);
  d->Free(p);
  SimPhys_UnloadDriver(d);
  EXPECT_FALSE(SimPhys_Stats().DriverLoaded);
  SimPhysConfig bad = c;
  // Not a whole number of pages, so the reset refuses it.
  bad.RamBytes = 1000;
  EXPECT_FALSE(SimPhys_Reset(bad));
}

}  // namespace

namespace {

// With cached views, what is written through a cached mapping reaches RAM
// (and an uncached mapping of it) only when written back.
TEST_F(SimPhysTest, CachedViewsShowWritesOnlyAfterAWriteBack) {
  SimPhysConfig config = SimPhys_DefaultConfig();
  config.CachedViews = true;
  // The views below must be mapped after this reset, which decides how cached mappings behave.
  ASSERT_TRUE(SimPhys_Reset(config));
  uint32_t physical = 0;
  ASSERT_GT(sys_.AllocPhysMem(2 * kPage, 0, &physical), 1u);
  auto* cached = static_cast<uint8_t*>(SimVm_Reserve(2 * kPage));
  auto* plain = static_cast<uint8_t*>(SimVm_Reserve(2 * kPage));
  ASSERT_TRUE(sys_.VirtualCopy(cached, physical, 2 * kPage, 0));
  ASSERT_TRUE(sys_.VirtualCopy(plain, physical, 2 * kPage, SIMPHYS_UNCACHED));
  std::memcpy(cached + 4, "frame", 5);
  std::memcpy(cached + kPage + 4, "tail", 4);
  char ram[5] = {};
  ASSERT_TRUE(SimPhys_Read(physical + 4, ram, 5));
  EXPECT_NE(std::memcmp(ram, "frame", 5), 0);
  EXPECT_NE(std::memcmp(plain + 4, "frame", 5), 0);
  // Sixteen bytes from the start lie within the first page, so "tail" in the second stays
  // unwritten until the sync.
  sys_.FlushRange(cached, 16, 0);  // the first page only
  EXPECT_EQ(std::memcmp(plain + 4, "frame", 5), 0);
  EXPECT_NE(std::memcmp(plain + kPage + 4, "tail", 4), 0);
  // Writes back the rest without being given a range.
  sys_.CacheSync(0);
  EXPECT_EQ(std::memcmp(plain + kPage + 4, "tail", 4), 0);
  // A device writing RAM is seen through a cached page not yet written.
  ASSERT_TRUE(SimPhys_Write(physical + kPage + 100, "dma", 3));
  EXPECT_EQ(std::memcmp(plain + kPage + 100, "dma", 3), 0);
  EXPECT_TRUE(SimVm_Release(cached));
  EXPECT_TRUE(SimVm_Release(plain));
}

}  // namespace
