// Physical memory for display hardware: physically backed buffers listed as
// runs of physical pages, and mappings of physical ranges (device registers,
// frame buffers) into the process, reference counted in a cache of 16 slots.
//
// The system entries and the driver library behind it may each be missing
// (on this host they come from the simulated service in platform/sim); where
// no way is available allocations answer NULL and the display code falls
// back. The entries are looked up once per process (Phys_Init); the mapping
// slots are a plain record (PhysMemory) that the Platform embeds. Nothing
// here locks: it is used from the thread that drives the display output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/runtime/memory.h"
#include "platform/sim/physmem.h"

struct PhysRun {
  uint32_t Physical;  // physical address of the run
  uint32_t Length;    // bytes
  uintptr_t Owner;    // 0: locked pages; 1: the driver library; else a physical allocation's handle
};

struct PhysMapSlot {
  uint8_t* Virtual;  // start of the mapped window, NULL: slot empty
  uint32_t Physical;  // first physical address mapped (whole pages)
  uint32_t Size;      // bytes mapped
  int32_t RefCount;
  PhysRun* Runs;  // copy of the runs of a list mapping (C library), NULL for one range
  int32_t RunCount;
};

inline constexpr int PHYS_MAP_SLOTS = 16;

struct PhysMemory {
  PhysMapSlot Slots[PHYS_MAP_SLOTS];
  ReclaimList* Reclaim;  // asked when committing locked pages fails (NULL: none)
  uint32_t CpuCaps;      // the CPU's capability bits (write-combining needs XScale or ARMv6)
};

// What Phys_Init found.
struct PhysSystem {
  SimPhysSystem Entries;
  const SimPhysDriver* Driver;  // NULL: the driver library is not installed
  uint32_t PageSize;
};

// Looks up the system entries, loads the driver library and reads the page
// size, once per process (again after Phys_UnloadDriver).
void Phys_Init();
const PhysSystem* Phys_System();
// Unloads the driver library.
void Phys_UnloadDriver();

void PhysMemory_Init(PhysMemory* pm, ReclaimList* reclaim, uint32_t cpuCaps);
// Releases every mapping slot.
void PhysMemory_Done(PhysMemory* pm);

// size bytes (rounded up to pages) of physical memory mapped as one window.
// *runCount gives the capacity of runs and receives the number filled.
// Cached buffers on an XScale or ARMv6 CPU are made write-combining. NULL
// when no way is available or the memory takes more runs than runs holds.
void* PhysMemory_Alloc(PhysMemory* pm, size_t size, PhysRun* runs, int* runCount, bool cached);
// Frees what PhysMemory_Alloc gave, with the runs it filled.
void PhysMemory_Free(PhysMemory* pm, void* address, const PhysRun* runs, int runCount);
// A virtual address for [physical, physical + size): inside a mapped slot
// that holds the whole range (one more reference), else a new mapping of the
// pages around it. NULL when no slot is free or the mapping fails.
void* PhysMemory_Map(PhysMemory* pm, uint32_t physical, uint32_t size, bool cached);
// Drops one reference from the slot holding address; other addresses are
// ignored. Slots are released only when reused or at PhysMemory_Done.
void PhysMemory_Unmap(PhysMemory* pm, void* address);
// Maps runs one after the other into one window. A slot with the same runs
// gets one more reference; one run is PhysMemory_Map. Runs must start and
// end on page boundaries.
void* PhysMemory_MapList(PhysMemory* pm, const PhysRun* runs, int count, bool cached);
