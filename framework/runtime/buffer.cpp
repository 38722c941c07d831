/*
 * Bytes are appended at Write, taken at Read, and moved back to the block start on request. Room
 * is counted from Block, so bytes already read keep using space until Buffer_Consume or
 * Buffer_Clear resets Read. Whenever Write moves, the spare bytes after it are cleared again.
 * Pointers answered by reads and writes lead into the block and go stale once it is reallocated or
 * compacted.
 */
#include "framework/runtime/buffer.h"

#include <cstdlib>
#include <cstring>

#include "framework/runtime/array.h"

namespace {

// The spare bytes after the data read as zeros, whatever was there before.
inline void ZeroSpare(ByteBuffer* buffer) {
  if (buffer->Block) std::memset(buffer->Write, 0, BUFFER_SPARE);
}

}  // namespace

bool Buffer_Reserve(ByteBuffer* buffer, size_t n, size_t block) {
  if (buffer->Block && n <= static_cast<size_t>(buffer->Limit - buffer->Block)) return true;
  if (n > ARRAY_MAX_CAPACITY - BUFFER_SPARE) return false;
  // The growth rule answers 0 past its limit, which the next test catches. For n = 100 and block
  // 0, 356 bytes are needed, the automatic block is 64, the capacity 384, and Limit lands 128
  // bytes in.
  size_t capacity = Array_GrowCapacity(n + BUFFER_SPARE, block);
  if (capacity < n + BUFFER_SPARE) return false;
  size_t write = static_cast<size_t>(buffer->Write - buffer->Block);
  size_t read = static_cast<size_t>(buffer->Read - buffer->Block);
  auto* p = static_cast<uint8_t*>(std::realloc(buffer->Block, capacity));
  if (!p) return false;
  buffer->Block = p;
  buffer->Write = p + write;
  buffer->Read = p + read;
  buffer->Limit = p + capacity - BUFFER_SPARE;
  ZeroSpare(buffer);
  return true;
}

uint8_t* Buffer_Write(ByteBuffer* buffer, const void* data, size_t n, size_t block) {
  size_t write = static_cast<size_t>(buffer->Write - buffer->Block);
  // A source inside the block moves with it when the block is reallocated.
  const auto* src = static_cast<const uint8_t*>(data);
  bool inside = src && buffer->Block && src >= buffer->Block && src < buffer->Limit + BUFFER_SPARE;
  size_t srcOffset = inside ? static_cast<size_t>(src - buffer->Block) : 0;
  if (write + n < write || !Buffer_Reserve(buffer, write + n, block)) return nullptr;
  if (inside) src = buffer->Block + srcOffset;
  uint8_t* at = buffer->Write;
  // A source inside the block may overlap the destination, hence memmove.
  if (src) std::memmove(at, src, n);
  buffer->Write += n;
  ZeroSpare(buffer);
  return at;
}

uint8_t* Buffer_Read(ByteBuffer* buffer, size_t n) {
  if (static_cast<size_t>(buffer->Write - buffer->Read) < n) return nullptr;
  uint8_t* at = buffer->Read;
  buffer->Read += n;
  return at;
}

void Buffer_Consume(ByteBuffer* buffer, size_t n) {
  if (!buffer->Block) return;
  size_t held = static_cast<size_t>(buffer->Write - buffer->Read);
  if (n > held) n = held;
  size_t rest = held - n;
  // With 10 bytes unread and n = 4, the last 6 move to the start; n = 0 only compacts.
  std::memmove(buffer->Block, buffer->Read + n, rest);
  buffer->Read = buffer->Block;
  buffer->Write = buffer->Block + rest;
  ZeroSpare(buffer);
}

void Buffer_Clear(ByteBuffer* buffer) {
  buffer->Read = buffer->Write = buffer->Block;
  ZeroSpare(buffer);
}

void Buffer_Free(ByteBuffer* buffer) {
  std::free(buffer->Block);
  *buffer = ByteBuffer{};
}
