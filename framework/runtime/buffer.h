// ByteBuffer: an input buffer that always keeps BUFFER_SPARE readable bytes
// after its data, and keeps them zero, so that bit readers may refill past
// the end without checks and read deterministic zeros there.
//
// Block <= Read <= Write <= Limit; Limit = the block's end - BUFFER_SPARE.
// Data is Read..Write; bytes before Read have been read. The block comes
// from the C library; its capacity for n data bytes is n + BUFFER_SPARE
// rounded up by the Array growth rule (array.h). Not locked: the owner
// serialises access.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t BUFFER_SPARE = 256;

struct ByteBuffer {
  uint8_t* Block;
  uint8_t* Write;
  uint8_t* Read;
  uint8_t* Limit;
};

// Room for n data bytes in all, counted from the block start; the offsets of
// Write and Read are kept. False when memory runs out (nothing changed).
[[nodiscard]] bool Buffer_Reserve(ByteBuffer* buffer, size_t n, size_t block);
// Appends n bytes (copied from data unless NULL) and answers where they
// went; NULL when memory runs out (nothing changed).
uint8_t* Buffer_Write(ByteBuffer* buffer, const void* data, size_t n, size_t block);
// Answers the read position and advances it by n; NULL, with nothing
// advanced, when fewer than n bytes are buffered.
uint8_t* Buffer_Read(ByteBuffer* buffer, size_t n);
// Drops n bytes after the read position (at most what is buffered) and moves
// the rest to the block start (Read = Block).
void Buffer_Consume(ByteBuffer* buffer, size_t n);
// Read = Write = Block.
void Buffer_Clear(ByteBuffer* buffer);
// Frees the block and clears all four pointers.
void Buffer_Free(ByteBuffer* buffer);
