// Allocator tables: every allocating component is given one. Sizes are
// always passed to Free and Realloc: no allocator stores block sizes.
#pragma once

#include <cstddef>
#include <cstdint>

struct Allocator {
  void* (*Alloc)(Allocator* self, size_t size, int flags);
  void (*Free)(Allocator* self, void* block, size_t size);
  void* (*Realloc)(Allocator* self, void* block, size_t oldSize, size_t newSize);
  // Copies size bytes from source to block + offset.
  void (*Write)(Allocator* self, void* block, const void* source, size_t offset, size_t size);
  // Built-in empty storage of Arrays bound to this allocator: the owner
  // word, then the array header word 0x40000000; an empty bound Array's
  // begin and end point just past it.
  Allocator* EmptyOwner;
  uint8_t EmptyPad[16 - sizeof(Allocator*) - sizeof(uint32_t)];  // the 16-byte prefix of array storage
  uint32_t EmptyHeader;
};

// The system allocator: the C library's malloc, free and realloc.
Allocator* Mem_SystemAllocator();
