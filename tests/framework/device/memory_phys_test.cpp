/*
 * Checks how buffers with known physical addresses are allocated and how physical ranges are
 * mapped, against a simulated memory whose pages, locks and copies are counted. There are three
 * ways to allocate: a driver library, a contiguous physical allocation and locking ordinary pages;
 * each test switches on the ones it wants. An allocation fills a list of runs that later has to be
 * handed back to free it. Mappings live in a fixed set of reference-counted slots. TearDown closes
 * everything and expects the counters to be back at zero, so each test that starts the memory also
 * checks for leaks.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/device/physmem.h"
#include "platform/sim/physmem.h"

namespace {

constexpr uint32_t kPage = SIMPHYS_PAGE_SIZE;

class PhysTest : public ::testing::Test {
 protected:
  void Start(const SimPhysConfig& config, uint32_t cpuCaps = 0) {
    // The simulation is set up first because the calls below work on it, and the reclaim list is
    // ready before PhysMemory_Init receives its address.
    ASSERT_TRUE(SimPhys_Reset(config));
    Phys_Init();
    ReclaimList_Init(&reclaim_, nullptr);
    PhysMemory_Init(&pm_, &reclaim_, cpuCaps);
    // Set last: if the reset above fails, the ASSERT leaves early and TearDown does not close what
    // was never opened.
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    // Also has to release mappings that are still referenced, since some tests end without
    // unmapping them and Ranges must be 0 below.
    PhysMemory_Done(&pm_);
    Phys_UnloadDriver();
    ReclaimList_Done(&reclaim_);
    SimPhysStats s = SimPhys_Stats();
    EXPECT_EQ(s.PagesInUse, 0u);
    EXPECT_EQ(s.Ranges, 0u);
    EXPECT_EQ(s.LockedPages, 0u);
    EXPECT_FALSE(s.DriverLoaded);
    // Puts the default configuration back, so a small RAM or a disabled function does not reach
    // the next test.
    SimPhys_Reset(SimPhys_DefaultConfig());
  }
  static SimPhysConfig Only(bool driver, bool allocPhys, bool lockPages) {
    SimPhysConfig c = SimPhys_DefaultConfig();
    c.Driver = driver;
    c.AllocPhysMem = allocPhys;
    c.LockPages = lockPages;
    return c;
  }
  bool InRam(uint32_t physical) const {
    SimPhysConfig c = SimPhys_DefaultConfig();
    return physical >= c.RamBase && physical < c.RamBase + c.RamBytes;
  }

  ReclaimList reclaim_;
  PhysMemory pm_;
  bool started_ = false;
};

TEST_F(PhysTest, DriverLibraryComesFirst) {
  Start(Only(true, true, true));
  EXPECT_TRUE(SimPhys_Stats().DriverLoaded);
  PhysRun runs[2];
  int count = 2;
  auto* p = static_cast<uint8_t*>(PhysMemory_Alloc(&pm_, 5000, runs, &count, true));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(count, 1);
  // The owner tells how a run was obtained: 1 for the driver library, a larger number for a
  // physical allocation's handle, and 0 for locked pages, as the tests below show.
  EXPECT_EQ(runs[0].Owner, 1u);
  EXPECT_EQ(runs[0].Length, 2 * kPage);  // rounded up to pages
  EXPECT_TRUE(InRam(runs[0].Physical));
  EXPECT_EQ(SimPhys_Stats().PagesInUse, 2u);
  // The buffer really is that physical memory.
  std::memcpy(p + 4096, "frame", 5);
  // Maps the run's second page by its physical address, so the text written through the buffer is
  // found only if both name the same memory.
  auto* view = static_cast<uint8_t*>(PhysMemory_Map(&pm_, runs[0].Physical + 4096, 5, false));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view, "frame", 5), 0);
  PhysMemory_Unmap(&pm_, view);
  PhysMemory_Free(&pm_, p, runs, count);
  EXPECT_EQ(SimPhys_Stats().PagesInUse, 0u);
}

TEST_F(PhysTest, ContiguousPhysicalAllocationMappedByVirtualCopy) {
  Start(Only(false, true, true));
  PhysRun runs[1];
  for (bool cached : {true, false}) {
    int count = 1;
    void* p = PhysMemory_Alloc(&pm_, 3 * kPage, runs, &count, cached);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_GT(runs[0].Owner, 1u);  // a physical allocation's handle
    EXPECT_EQ(runs[0].Length, 3 * kPage);
    EXPECT_EQ(SimPhys_Stats().LastCopyFlags, cached ? 0u : SIMPHYS_UNCACHED);
    PhysMemory_Free(&pm_, p, runs, count);
    EXPECT_EQ(SimPhys_Stats().PagesInUse, 0u);
    EXPECT_EQ(SimPhys_Stats().Ranges, 0u);
  }
  // No run capacity: refused.
  int none = 0;
  EXPECT_EQ(PhysMemory_Alloc(&pm_, kPage, runs, &none, true), nullptr);
}

TEST_F(PhysTest, LockedPagesMergeAdjacentFramesAndRespectTheRunCapacity) {
  Start(Only(false, false, true));
  // Punch holes: RAM pages 1 and 3 free, 0, 2 and 4.. in use.
  void* hold[4];
  // Commits take the lowest free page, so these four hold RAM pages 0 to 3; releasing the second
  // and fourth opens the holes.
  for (void*& h : hold) ASSERT_NE(h = SimVm_Commit(kPage), nullptr);
  SimVm_Release(hold[1]);
  SimVm_Release(hold[3]);
  // Three pages land on RAM pages 1, 3 and 4: two runs.
  PhysRun runs[2];
  // Two runs are needed but only one fits. The allocation fails as a whole, sets the count to 0
  // and leaves in use just the two pages still held.
  int count = 1;
  EXPECT_EQ(PhysMemory_Alloc(&pm_, 3 * kPage, runs, &count, true), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(SimPhys_Stats().LockedPages, 0u);  // all undone
  EXPECT_EQ(SimPhys_Stats().PagesInUse, 2u);
  count = 2;
  auto* p = static_cast<uint8_t*>(PhysMemory_Alloc(&pm_, 3 * kPage, runs, &count, true));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(count, 2);
  uint32_t base = SimPhys_DefaultConfig().RamBase;
  EXPECT_EQ(runs[0].Physical, base + 1 * kPage);
  EXPECT_EQ(runs[0].Length, kPage);
  EXPECT_EQ(runs[1].Physical, base + 3 * kPage);
  // Pages 3 and 4 are neighbours and merge into one run of two pages; page 1 stands alone because
  // page 2 is held.
  EXPECT_EQ(runs[1].Length, 2 * kPage);
  EXPECT_EQ(runs[0].Owner | runs[1].Owner, 0u);
  EXPECT_EQ(SimPhys_Stats().LockedPages, 3u);

  // Mapping the runs as one window shows the buffer's bytes in order.
  std::memcpy(p + kPage - 2, "xyzw", 4);
  auto* window = static_cast<uint8_t*>(PhysMemory_MapList(&pm_, runs, count, false));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(std::memcmp(window + kPage - 2, "xyzw", 4), 0);
  uint32_t copies = SimPhys_Stats().VirtualCopies;
  EXPECT_EQ(PhysMemory_MapList(&pm_, runs, count, false), window);  // same runs: same slot
  EXPECT_EQ(SimPhys_Stats().VirtualCopies, copies);
  EXPECT_EQ(pm_.Slots[0].RefCount, 2);
  PhysRun odd = {base + 100, kPage, 0};
  // One run that does not start on a page boundary is enough to refuse the whole list.
  PhysRun unaligned[2] = {runs[0], odd};
  EXPECT_EQ(PhysMemory_MapList(&pm_, unaligned, 2, false), nullptr);

  PhysMemory_Free(&pm_, p, runs, count);
  EXPECT_EQ(SimPhys_Stats().LockedPages, 0u);
  SimVm_Release(hold[0]);
  SimVm_Release(hold[2]);
}

TEST_F(PhysTest, CommitFailureAsksTheReclaimList) {
  SimPhysConfig c = Only(false, false, true);
  c.RamBytes = 8 * kPage;
  Start(c);
  struct Hog {
    void* memory;
    int calls = 0;
  } hog{SimVm_Commit(8 * kPage)};
  ASSERT_NE(hog.memory, nullptr);
  // The callback answers -1 after freeing memory and 0 when it has none left. The first allocation
  // succeeds after one call; the later one of 9 pages in a RAM of 8 asks once more, gets 0 and
  // gives up.
  ASSERT_TRUE(ReclaimList_Add(&reclaim_, [](void* data, int) {
    auto* h = static_cast<Hog*>(data);
    ++h->calls;
    if (!h->memory) return 0;
    SimVm_Release(h->memory);
    h->memory = nullptr;
    return -1;
  }, &hog));
  PhysRun runs[8];
  int count = 8;
  void* p = PhysMemory_Alloc(&pm_, 2 * kPage, runs, &count, true);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(hog.calls, 1);
  PhysMemory_Free(&pm_, p, runs, count);
  count = 8;
  EXPECT_EQ(PhysMemory_Alloc(&pm_, 9 * kPage, runs, &count, true), nullptr);  // more than the RAM
  EXPECT_EQ(hog.calls, 2);
}

TEST_F(PhysTest, WriteCombiningOnlyForCachedBuffersOnCapableCpus) {
  struct Case {
    uint32_t caps;
    bool cached;
    // The expected attribute calls. Either capability bit, 0x0002 or 0x8000, is enough, but an
    // uncached buffer or another bit gives none.
    uint32_t calls;
  } cases[] = {{0x0002, true, 1}, {0x8000, true, 1}, {0x0002, false, 0}, {0x0001, true, 0}};
  for (const Case& k : cases) {
    // Starting again resets the simulation's counters, so each case counts its calls from 0.
    Start(Only(false, true, false), k.caps);
    PhysRun run;
    int count = 1;
    void* p = PhysMemory_Alloc(&pm_, kPage, &run, &count, k.cached);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(SimPhys_Stats().AttributeCalls, k.calls) << k.caps;
    if (k.calls) {
      EXPECT_EQ(SimPhys_Stats().LastAttributeValue, 12u);
      EXPECT_EQ(SimPhys_Stats().LastAttributeMask, 12u);
    }
    PhysMemory_Free(&pm_, p, &run, count);
  }
}

TEST_F(PhysTest, NoWayAvailable) {
  Start(Only(false, false, false));
  PhysRun run;
  int count = 1;
  EXPECT_EQ(PhysMemory_Alloc(&pm_, kPage, &run, &count, true), nullptr);
  SimPhysConfig c = SimPhys_DefaultConfig();
  c.VirtualCopy = false;
  Start(c);
  EXPECT_EQ(PhysMemory_Map(&pm_, c.RamBase, kPage, false), nullptr);
}

TEST_F(PhysTest, MappingsAreCachedAndReferenceCounted) {
  Start(SimPhys_DefaultConfig());
  uint32_t base = SimPhys_DefaultConfig().RamBase;
  // A range not on a page boundary maps the pages around it.
  auto* regs = static_cast<uint8_t*>(PhysMemory_Map(&pm_, base + 0x1010, 0x2000, false));
  ASSERT_NE(regs, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(regs) % kPage, 0x10u);
  // The range runs from 0x1010 to 0x3010 above the base, which touches the pages at 0x1000, 0x2000
  // and 0x3000. The returned address keeps the offset 0x10 within the first.
  EXPECT_EQ(pm_.Slots[0].Size, 3 * kPage);
  EXPECT_EQ(SimPhys_Stats().VirtualCopies, 1u);
  // A range inside it: an address inside, no new mapping.
  auto* inner = static_cast<uint8_t*>(PhysMemory_Map(&pm_, base + 0x2000, 0x100, true));
  // 0x2000 - 0x1010 = 0xFF0. The existing uncached mapping serves this request although it asks
  // for a cached one.
  EXPECT_EQ(inner, regs + 0xFF0);
  EXPECT_EQ(SimPhys_Stats().VirtualCopies, 1u);
  EXPECT_EQ(pm_.Slots[0].RefCount, 2);
  // Writes through one mapping show through the other.
  regs[0xFF0] = 0x5A;
  EXPECT_EQ(inner[0], 0x5A);
  PhysMemory_Unmap(&pm_, inner);
  PhysMemory_Unmap(&pm_, regs);
  PhysMemory_Unmap(&pm_, regs);  // not below 0
  PhysMemory_Unmap(&pm_, &base);  // not a mapping: ignored
  EXPECT_EQ(pm_.Slots[0].RefCount, 0);
  EXPECT_NE(pm_.Slots[0].Virtual, nullptr);  // kept until reused

  // Sixteen referenced mappings fill the cache; an unreferenced one is
  // released and reused for the next.
  void* maps[PHYS_MAP_SLOTS];
  for (int i = 0; i < PHYS_MAP_SLOTS; ++i) {
    // The ranges lie 0x10000 apart, so none falls inside another and each needs its own slot.
    maps[i] = PhysMemory_Map(&pm_, base + 0x100000 + i * 0x10000, kPage, false);
    ASSERT_NE(maps[i], nullptr) << i;
  }
  // One copy from the first mapping and sixteen from the loop.
  EXPECT_EQ(SimPhys_Stats().VirtualCopies, 17u);
  EXPECT_EQ(static_cast<void*>(pm_.Slots[0].Virtual), maps[15]);  // slot 0 released and reused last
  // Every slot is referenced now, so none can be given up for a new range.
  EXPECT_EQ(PhysMemory_Map(&pm_, base + 0x800000, kPage, false), nullptr);
  PhysMemory_Unmap(&pm_, maps[7]);
  EXPECT_NE(PhysMemory_Map(&pm_, base + 0x800000, kPage, false), nullptr);
  // Outside the simulated physical space the mapping fails.
  PhysMemory_Unmap(&pm_, maps[8]);
  EXPECT_EQ(PhysMemory_Map(&pm_, 0x1000, kPage, false), nullptr);
}

}  // namespace
