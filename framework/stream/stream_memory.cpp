// MemoryStream (MEMS): reads a block of memory it does not own.
// ResourceStream (RESS, "res://type"): a memory stream over one of the
// program's embedded resources (the one of that type with id 1000).
#include <algorithm>
#include <cstring>

#include "framework/stream/stream.h"
#include "framework/text/url.h"
#include "platform/os/resource.h"

namespace {

MemoryStream* AsMemory(Stream* stream) { return reinterpret_cast<MemoryStream*>(stream); }

// Only the pointer is kept, so the data must stay valid until another block is set. Null data
// forces the size to 0 whatever the caller passed, and the position starts over with every block.
ErrorCode Memory_SetBlock(MemoryStream* m, uint32_t, const void* data, size_t size) {
  m->Block = static_cast<const uint8_t*>(data);
  m->Size = data ? size : 0;
  m->Position = 0;
  return ERR_NONE;
}

ErrorCode Memory_GetLength(MemoryStream* m, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(filepos_t)) return ERR_INVALID_DATA;
  const filepos_t length = static_cast<filepos_t>(m->Size);
  std::memcpy(out, &length, sizeof(length));
  return ERR_NONE;
}

ErrorCode Memory_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  MemoryStream* m = AsMemory(stream);
  // Setting a block, reading and seeking all keep Position at or below Size, so this subtraction
  // cannot wrap. With Size 10, Position 8 and length 5, two bytes are copied and ERR_END_OF_FILE
  // is returned along with them.
  const size_t n = std::min(length, m->Size - m->Position);
  if (n) std::memcpy(buffer, m->Block + m->Position, n);
  m->Position += n;
  if (read) *read = n;
  return n < length ? ERR_END_OF_FILE : ERR_NONE;
}

// Never fails: the target is clamped to the block.
filepos_t Memory_Seek(Stream* stream, filepos_t position, int origin) {
  MemoryStream* m = AsMemory(stream);
  const filepos_t size = static_cast<filepos_t>(m->Size);
  const filepos_t base = origin == SEEK_ORIGIN_CURRENT ? static_cast<filepos_t>(m->Position)
                         : origin == SEEK_ORIGIN_END   ? size
                                                       : 0;
  filepos_t target;
  // The distance is compared before anything is added, so base + position cannot overflow. With
  // size 100 and base 30, -40 gives 0, 80 gives 100 and 20 gives 50.
  if (position <= -base) target = 0;
  else if (position >= size - base) target = size;
  else target = base + position;
  m->Position = static_cast<size_t>(target);
  return target;
}

ErrorCode Resource_Open(Stream* stream, const char16_t* url, uint32_t flags) {
  MemoryStream* m = AsMemory(stream);
  // The old block and URL go first, so a failed open leaves an empty stream, and a null URL simply
  // closes it.
  Memory_SetBlock(m, STREAM_BLOCK, nullptr, 0);
  Node_SetString(&stream->Base, STREAM_URL, u"");
  if (!url) return ERR_NONE;
  const PlatResource* resource = PlatResource_Find(Url_Scheme(url, nullptr, 0, nullptr), PLAT_RESOURCE_ID);
  if (!resource) return ERR_FILE_NOT_FOUND;  // not reported: callers try other places
  Memory_SetBlock(m, STREAM_BLOCK, resource->Data, resource->Size);
  Node_SetString(&stream->Base, STREAM_URL, url);
  Node_SetInt(&stream->Base, STREAM_FLAGS, static_cast<int32_t>(flags));
  return ERR_NONE;
}

ErrorCode Output_Create(MemoryOutputStream* output) {
  Array_InitOn(&output->Bytes, nullptr);
  return ERR_NONE;
}

void Output_Delete(MemoryOutputStream* output) { Array_Free(&output->Bytes); }

// A write is taken whole or not at all. The first failure stays in Error and refuses all later
// writes, so the collected bytes cannot have a gap in the middle.
ErrorCode Output_Write(Stream* stream, const void* buffer, size_t length, size_t* written) {
  auto* output = reinterpret_cast<MemoryOutputStream*>(stream);
  if (written) *written = 0;
  if (output->Error || !Array_Append(&output->Bytes, buffer, length, 0)) {
    output->Error = ERR_OUT_OF_MEMORY;
    return ERR_WRITE;
  }
  if (written) *written = length;
  return ERR_NONE;
}

}  // namespace

// The class named in MetaEnd is the parent. RESS supplies only Open and takes Read and Seek from
// MEMS, which is why Resource_Open must fill the same block fields.
const MetaEntry g_MemoryStreamClasses[] = {
    MetaClass(FOURCC("MEMS")),
    MetaSize<MemoryStream>(),
    MetaSet<Memory_SetBlock>(STREAM_BLOCK),
    MetaGet<Memory_GetLength>(STREAM_LENGTH),
    META_METHOD(StreamVmt, Read, Memory_Read),
    META_METHOD(StreamVmt, Seek, Memory_Seek),
    MetaEnd(FOURCC("STRM"), true),

    MetaClass(FOURCC("RESS")),
    MetaSize<ResourceStream>(),
    MetaText(CTEXT_SCHEMES, u"res"),
    META_METHOD(StreamVmt, Open, Resource_Open),
    MetaEnd(FOURCC("MEMS"), true),

    MetaClass(MEMORY_OUTPUT_CLASS),
    MetaSize<MemoryOutputStream>(),
    MetaCreate<Output_Create>(),
    MetaDelete<Output_Delete>(),
    META_METHOD(StreamVmt, Write, Output_Write),
    MetaEnd(FOURCC("STRM")),
};
