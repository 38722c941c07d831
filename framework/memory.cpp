/*
 * Supplies a shared allocator table on top of the C library's heap: the sizes passed for existing
 * blocks are ignored, a request for zero bytes answers NULL, and resizing to zero bytes frees the
 * block.
 */
#include "framework/memory.h"

#include <cstdlib>
#include <cstring>

namespace {

void* SysAlloc(Allocator*, size_t size, int) { return size ? std::malloc(size) : nullptr; }

void SysFree(Allocator*, void* block, size_t) { std::free(block); }

void* SysRealloc(Allocator*, void* block, size_t, size_t newSize) {
  if (newSize == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, newSize);
}

void SysWrite(Allocator*, void* block, const void* source, size_t offset, size_t size) {
  std::memcpy(static_cast<uint8_t*>(block) + offset, source, size);
}

Allocator g_system = {SysAlloc, SysFree, SysRealloc, SysWrite, &g_system, {}, 0x40000000u};

}  // namespace

Allocator* Mem_SystemAllocator() { return &g_system; }
