// Simulated physical memory of the handheld.
//
// On the device, display hardware gets physically contiguous buffers, locked
// pages with their page frame numbers, and mappings of physical ranges into
// the process, through system entries and an optional driver library that
// may each be missing. This host has none of them, so this service stands
// in: a sparse memory file is the physical RAM (physical address RamBase +
// offset), and every mapping of a physical page is a shared mapping of the
// file at that offset, so writes through one mapping show through every
// other, as on the device. Which entries exist is set per test.
//
// Physical addresses and sizes are 32-bit, as on the device. Pages are
// SIMPHYS_PAGE_SIZE bytes; a page frame number is physical address >> 12.
// Every function is thread-safe.
#pragma once

#include <cstdint>

inline constexpr uint32_t SIMPHYS_PAGE_SIZE = 4096;

// VirtualCopy flag: map without caching (default: cached). Mappings are
// always read-write.
inline constexpr uint32_t SIMPHYS_UNCACHED = 1;

struct SimPhysConfig {
  uint32_t RamBase;   // physical address of the first RAM page (page-aligned)
  uint32_t RamBytes;  // RAM size in whole pages' bytes
  bool Driver;        // the physical-memory driver library is installed
  bool AllocPhysMem;  // AllocPhysMem and FreePhysMem
  bool VirtualCopy;
  bool LockPages;  // LockPages and UnlockPages
  bool SetAttributes;
  bool CacheOps;  // cache synchronisation and range flush
  // Cached mappings of RAM (VirtualCopy without SIMPHYS_UNCACHED) are views
  // of their own, as through a write-back data cache: what is written
  // through them reaches RAM, and so the devices and the other mappings,
  // only at a cache synchronisation or a flush of the range; until a page
  // is written it shows RAM. Off: every mapping shows RAM at once.
  bool CachedViews;
};

// 16 MB at 0xA0000000, every system entry present, no driver library.
SimPhysConfig SimPhys_DefaultConfig();
// Drops every simulated allocation, reservation and mapping and starts over
// with config (the default one is used until the first reset). False when
// the RAM cannot be created.
bool SimPhys_Reset(const SimPhysConfig& config);

// System entries; a missing entry is NULL.
struct SimPhysSystem {
  // Contiguous RAM aligned to alignment bytes (0: a page); answers an owner
  // handle (never 0 or 1) and the physical address, or 0 when none is free.
  uintptr_t (*AllocPhysMem)(uint32_t size, uint32_t alignment, uint32_t* physical);
  bool (*FreePhysMem)(uintptr_t owner);
  // Maps the physical pages [physical, physical + size) at destination,
  // which must lie in a range from SimVm_Reserve; both page-aligned.
  bool (*VirtualCopy)(void* destination, uint32_t physical, uint32_t size, uint32_t flags);
  // Locks the pages of [address, address + size) (inside one SimVm_Commit
  // range) and stores one page frame number per page.
  bool (*LockPages)(void* address, uint32_t size, uint32_t* frames);
  bool (*UnlockPages)(void* address, uint32_t size);
  // Sets page attribute bits: attributes = (attributes & ~mask) | value.
  bool (*SetAttributes)(void* address, uint32_t size, uint32_t value, uint32_t mask);
  void (*CacheSync)(uint32_t flags);
  void (*FlushRange)(void* address, uint32_t size, uint32_t flags);
};
const SimPhysSystem* SimPhys_System();

// The physical-memory driver library: contiguous RAM already mapped into the
// process.
struct SimPhysDriver {
  void* (*Malloc)(uint32_t size);
  void (*Free)(void* address);
  uint32_t (*PhysAddr)(void* address);  // 0 for an address it did not give
};
// NULL when the library is not installed.
const SimPhysDriver* SimPhys_LoadDriver();
void SimPhys_UnloadDriver(const SimPhysDriver* driver);

// The device's virtual memory as far as physical memory shows in it.
// Reserve: an inaccessible range for VirtualCopy. Commit: read-write memory
// backed by RAM pages taken one by one, lowest free page first (so freed
// holes make it physically fragmented). Release: a whole range from either,
// giving a commit's pages back. NULL/false when refused.
void* SimVm_Reserve(uint32_t size);
void* SimVm_Commit(uint32_t size);
bool SimVm_Release(void* address);

// Reads or writes simulated RAM by physical address, as a device's DMA
// does; false outside RAM.
bool SimPhys_Read(uint32_t physical, void* out, uint32_t size);
bool SimPhys_Write(uint32_t physical, const void* data, uint32_t size);

// What the simulation holds now, for tests.
struct SimPhysStats {
  uint32_t PagesInUse;     // RAM pages taken by allocations and commits
  uint32_t Ranges;         // live reservations, commits and driver blocks
  uint32_t VirtualCopies;  // successful VirtualCopy calls since the reset
  uint32_t LockedPages;
  bool DriverLoaded;
  uint32_t AttributeCalls;  // SetAttributes calls since the reset
  uint32_t LastAttributeValue;
  uint32_t LastAttributeMask;
  uint32_t LastCopyFlags;
};
SimPhysStats SimPhys_Stats();
