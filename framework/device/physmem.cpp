/*
 * Hands out physically backed buffers and maps physical ranges into the process, using whichever
 * of the ways found by Phys_Init is present. PhysMemory_Alloc prefers the driver library, then a
 * physical allocation mapped by VirtualCopy, then locked ordinary pages, and marks the way in each
 * run's Owner so that PhysMemory_Free can undo it. Mappings live apart from the buffers, in the
 * slots of a PhysMemory: mapping shares or fills a slot, and unmapping only lowers its count, so
 * an idle window stays ready for reuse. Phys_Init has to come first, since a page size of zero
 * makes allocating and mapping answer NULL.
 */
#include "framework/device/physmem.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// CPU capability bits of the XScale accumulator and ARMv6: CPUs whose
// caches can combine writes to display buffers.
constexpr uint32_t kWriteCombineCpus = 0x8002;
// Page attribute bits that make a range write-combining.
constexpr uint32_t kWriteCombine = 12;
constexpr uintptr_t kDriverOwner = 1;

PhysSystem g_system;

// The sum is done in 64 bits so that it cannot wrap before the division. With 4096-byte pages,
// 5000 becomes 9095 / 4096 * 4096 = 8192.
uint32_t PageRound(uint64_t bytes) {
  uint64_t page = g_system.PageSize;
  return static_cast<uint32_t>((bytes + page - 1) / page * page);
}

uint32_t CopyFlags(bool cached) { return cached ? 0 : SIMPHYS_UNCACHED; }

void WriteCombine(const PhysMemory* pm, void* address, uint32_t size, bool cached) {
  if (cached && (pm->CpuCaps & kWriteCombineCpus) && g_system.Entries.SetAttributes)
    g_system.Entries.SetAttributes(address, size, kWriteCombine, kWriteCombine);
}

void ReleaseSlot(PhysMapSlot* slot) {
  if (slot->Virtual) SimVm_Release(slot->Virtual);
  std::free(slot->Runs);
  *slot = PhysMapSlot{};
}

// An empty slot, else one without references (released first); NULL when
// every slot is referenced.
PhysMapSlot* TakeSlot(PhysMemory* pm) {
  // Empty slots are used up first, so idle mappings stay available for a later hit as long as
  // possible.
  for (PhysMapSlot& s : pm->Slots)
    if (!s.Virtual) return &s;
  for (PhysMapSlot& s : pm->Slots)
    if (s.RefCount <= 0) {
      ReleaseSlot(&s);
      return &s;
    }
  return nullptr;
}

// Commits size bytes of RAM, locks them and lists their runs; the memory
// may be physically scattered.
void* AllocLocked(PhysMemory* pm, uint32_t size, PhysRun* runs, int capacity, int* runCount) {
  const SimPhysSystem& e = g_system.Entries;
  void* address;
  // Each failed commit lets the reclaim list give memory back and tries again, until the commit
  // succeeds or the list answers false.
  while (!(address = SimVm_Commit(size)))
    if (!pm->Reclaim || !ReclaimList_Run(pm->Reclaim)) return nullptr;
  uint32_t pages = size / g_system.PageSize;
  std::unique_ptr<uint32_t[]> frames(new (std::nothrow) uint32_t[pages]);
  if (!frames || !e.LockPages(address, size, frames.get())) {
    SimVm_Release(address);
    return nullptr;
  }
  int n = 0;
  for (uint32_t i = 0; i < pages; ++i) {
    uint32_t physical = frames[i] << 12;
    // A page that starts where the last run ends lengthens that run. Frames 5, 6 and 9 with
    // 4096-byte pages give 0x5000 with 8192 bytes and 0x9000 with 4096.
    if (n && runs[n - 1].Physical + runs[n - 1].Length == physical) {
      runs[n - 1].Length += g_system.PageSize;
    } else if (n == capacity) {
      // The page needs a further run and the array is full. The whole buffer is given back, and
      // the caller's count is still the 0 that PhysMemory_Alloc stored.
      e.UnlockPages(address, size);
      SimVm_Release(address);
      return nullptr;
    } else {
      runs[n++] = PhysRun{physical, g_system.PageSize, 0};
    }
  }
  *runCount = n;
  return address;
}

}  // namespace

void Phys_Init() {
  Phys_UnloadDriver();
  g_system.Entries = *SimPhys_System();
  g_system.Driver = SimPhys_LoadDriver();
  g_system.PageSize = SIMPHYS_PAGE_SIZE;
}

const PhysSystem* Phys_System() { return &g_system; }

void Phys_UnloadDriver() {
  SimPhys_UnloadDriver(g_system.Driver);
  g_system.Driver = nullptr;
}

void PhysMemory_Init(PhysMemory* pm, ReclaimList* reclaim, uint32_t cpuCaps) {
  *pm = PhysMemory{};
  pm->Reclaim = reclaim;
  pm->CpuCaps = cpuCaps;
}

void PhysMemory_Done(PhysMemory* pm) {
  for (PhysMapSlot& s : pm->Slots) ReleaseSlot(&s);
}

void* PhysMemory_Alloc(PhysMemory* pm, size_t size, PhysRun* runs, int* runCount, bool cached) {
  int capacity = *runCount;
  *runCount = 0;
  if (!size || !runs || capacity < 1 || !g_system.PageSize || size > 0x80000000u) return nullptr;
  const SimPhysSystem& e = g_system.Entries;
  uint32_t length = PageRound(size);
  void* address = nullptr;
  // An installed driver is the only way tried: when its Malloc fails, the other two are not asked.
  if (const SimPhysDriver* d = g_system.Driver) {
    address = d->Malloc(length);
    if (!address) return nullptr;
    runs[0] = PhysRun{d->PhysAddr(address), length, kDriverOwner};
    *runCount = 1;
  } else if (e.AllocPhysMem && e.FreePhysMem && e.VirtualCopy) {
    uint32_t physical;
    uintptr_t owner = e.AllocPhysMem(length, g_system.PageSize, &physical);
    if (!owner) return nullptr;
    address = SimVm_Reserve(length);
    if (!address || !e.VirtualCopy(address, physical, length, CopyFlags(cached))) {
      if (address) SimVm_Release(address);
      e.FreePhysMem(owner);
      return nullptr;
    }
    runs[0] = PhysRun{physical, length, owner};
    *runCount = 1;
  } else if (e.LockPages && e.UnlockPages) {
    address = AllocLocked(pm, length, runs, capacity, runCount);
    if (!address) return nullptr;
  } else {
    return nullptr;
  }
  WriteCombine(pm, address, length, cached);
  return address;
}

void PhysMemory_Free(PhysMemory*, void* address, const PhysRun* runs, int runCount) {
  if (!address || !runs || runCount <= 0) return;
  const SimPhysSystem& e = g_system.Entries;
  if (runCount == 1 && runs[0].Owner == kDriverOwner && g_system.Driver) {
    g_system.Driver->Free(address);
    return;
  }
  uint64_t total = 0;
  bool locked = false;
  for (int i = 0; i < runCount; ++i) {
    total += runs[i].Length;
    locked |= runs[i].Owner == 0;
  }
  if (locked && e.UnlockPages) e.UnlockPages(address, static_cast<uint32_t>(total));
  // Locked pages are unlocked while the address is still valid, and physical handles are freed
  // only after the window onto them is gone.
  SimVm_Release(address);
  for (int i = 0; i < runCount; ++i)
    if (runs[i].Owner > kDriverOwner && e.FreePhysMem) e.FreePhysMem(runs[i].Owner);
}

void* PhysMemory_Map(PhysMemory* pm, uint32_t physical, uint32_t size, bool cached) {
  if (!size || !g_system.PageSize) return nullptr;
  uint64_t end = static_cast<uint64_t>(physical) + size;
  for (PhysMapSlot& s : pm->Slots) {
    // List windows are passed over because an offset in them does not follow the physical address
    // across runs.
    if (s.Virtual && !s.Runs && physical >= s.Physical && end <= static_cast<uint64_t>(s.Physical) + s.Size) {
      ++s.RefCount;
      return s.Virtual + (physical - s.Physical);
    }
  }
  const SimPhysSystem& e = g_system.Entries;
  if (!e.VirtualCopy) return nullptr;
  PhysMapSlot* slot = TakeSlot(pm);
  if (!slot) return nullptr;
  // With 4096-byte pages, 0x200 bytes at 0x10000F00 start at 0x10000000 and end, rounded up, at
  // 0x10002000. Two pages are mapped and the caller gets window + 0xF00.
  uint32_t start = physical / g_system.PageSize * g_system.PageSize;
  if (PageRound(end) - static_cast<uint64_t>(start) > 0x80000000u) return nullptr;
  uint32_t length = PageRound(end) - start;
  auto* window = static_cast<uint8_t*>(SimVm_Reserve(length));
  if (!window) return nullptr;
  if (!e.VirtualCopy(window, start, length, CopyFlags(cached))) {
    SimVm_Release(window);
    return nullptr;
  }
  WriteCombine(pm, window, length, cached);
  *slot = PhysMapSlot{window, start, length, 1, nullptr, 0};
  return window + (physical - start);
}

void PhysMemory_Unmap(PhysMemory* pm, void* address) {
  auto* a = static_cast<uint8_t*>(address);
  for (PhysMapSlot& s : pm->Slots) {
    if (s.Virtual && a >= s.Virtual && a < s.Virtual + s.Size) {
      if (s.RefCount > 0) --s.RefCount;
      return;
    }
  }
}

void* PhysMemory_MapList(PhysMemory* pm, const PhysRun* runs, int count, bool cached) {
  if (!runs || count <= 0 || !g_system.PageSize) return nullptr;
  if (count == 1) return PhysMemory_Map(pm, runs[0].Physical, runs[0].Length, cached);
  for (PhysMapSlot& s : pm->Slots) {
    if (!s.Virtual || !s.Runs || s.RunCount != count) continue;
    int i = 0;
    while (i < count && s.Runs[i].Physical == runs[i].Physical && s.Runs[i].Length == runs[i].Length) ++i;
    if (i == count) {
      ++s.RefCount;
      return s.Virtual;
    }
  }
  const SimPhysSystem& e = g_system.Entries;
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    // Checked before TakeSlot, so a bad list does not cost an idle mapping its slot.
    if (!runs[i].Length || runs[i].Physical % g_system.PageSize || runs[i].Length % g_system.PageSize)
      return nullptr;
    total += runs[i].Length;
  }
  if (!e.VirtualCopy || total > 0x80000000u) return nullptr;
  PhysMapSlot* slot = TakeSlot(pm);
  if (!slot) return nullptr;
  auto* copy = static_cast<PhysRun*>(std::malloc(sizeof(PhysRun) * static_cast<size_t>(count)));
  auto* window = static_cast<uint8_t*>(SimVm_Reserve(static_cast<uint32_t>(total)));
  bool mapped = copy && window;
  for (uint32_t i = 0, offset = 0; mapped && i < static_cast<uint32_t>(count); offset += runs[i++].Length)
    mapped = e.VirtualCopy(window + offset, runs[i].Physical, runs[i].Length, CopyFlags(cached));
  if (!mapped) {
    std::free(copy);
    if (window) SimVm_Release(window);
    return nullptr;
  }
  // The slot keeps its own copy for later comparisons, so the caller may change its array
  // afterwards. ReleaseSlot frees the copy.
  std::memcpy(copy, runs, sizeof(PhysRun) * static_cast<size_t>(count));
  *slot = PhysMapSlot{window, runs[0].Physical, static_cast<uint32_t>(total), 1, copy, count};
  return window;
}
