// Virtual memory of the host: fresh committed ranges for the block
// allocator, and the readable region around an address (crash reports name
// the module of an address with it).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t PLAT_PAGE_SIZE = 4096;

// Commits size bytes of fresh, zeroed, read-write memory at a page-aligned
// address; NULL when the system (or the test limit) refuses. Thread-safe.
void* PlatVMem_Commit(size_t size);
// Releases a whole range from PlatVMem_Commit; other addresses and NULL are
// ignored. The size is remembered here, as the block records carry none.
void PlatVMem_Release(void* address);
// Bytes committed through PlatVMem_Commit and not yet released.
size_t PlatVMem_Committed();
// Tests: refuse commits that would hold more than limit bytes at once
// (negative: no limit).
void PlatVMem_SetCommitLimit(int64_t limit);

// The run of readable mappings around address that touch each other and
// belong to one object: the mappings of one file (with the anonymous memory
// that follows them, its zeroed data), or anonymous memory alone. Start of
// its first page and end (exclusive) of its last page. False when address
// is not readable.
bool PlatVMem_ReadableRegion(const void* address, uintptr_t* start, uintptr_t* end);
