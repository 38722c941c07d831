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

// Pages for generated code, apart from the commits above (not counted in
// PlatVMem_Committed): fresh read-write pages, which turn runnable once the
// words are written (executable where the code can run, on ARM, with the
// instruction cache made to see the new words; elsewhere read-only data
// that tests read back) and writable again for the next generation. A page
// is never writable and executable at once. size is the whole block's, as
// mapped; NULL or false when the host refuses.
uint8_t* PlatVMem_MapCode(size_t size);
void PlatVMem_UnmapCode(uint8_t* block, size_t size);  // NULL allowed
bool PlatVMem_CodeWritable(uint8_t* block, size_t size);
bool PlatVMem_CodeRunnable(uint8_t* block, size_t size);

// The run of readable mappings around address that touch each other and
// belong to one object: the mappings of one file (with the anonymous memory
// that follows them, its zeroed data), or anonymous memory alone. Start of
// its first page and end (exclusive) of its last page. False when address
// is not readable.
bool PlatVMem_ReadableRegion(const void* address, uintptr_t* start, uintptr_t* end);
