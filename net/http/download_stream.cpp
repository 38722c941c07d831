// The downloader's stream (DOWS): a memory stream whose bytes are read from
// a source stream piece by piece, and the opening of a download's source.
#include <algorithm>
#include <cstring>

#include "framework/object/class.h"
#include "net/http/download.h"
#include "net/http/http_stream.h"

namespace {

// The bytes grow by what they hold, at least by this much.
constexpr size_t kMinGrowth = 16384;

// Points the memory stream at the bytes, keeping its read position.
void Repoint(DownloaderStream* s) {
  MemoryStream* m = &s->Base;
  m->Block = s->Bytes.Begin;
  m->Size = Array_Size(&s->Bytes);
  m->Position = std::min(m->Position, m->Size);
}

void FreeBytes(DownloaderStream* s) {
  Array_Free(&s->Bytes);
  Repoint(s);
}

}  // namespace

ErrorCode DownloaderStream_Create(DownloaderStream* s) {
  Array_InitOn(&s->Bytes, nullptr);
  s->SizeLimit = DOWNLOAD_SIZE_DEFAULT;
  return ERR_NONE;
}

void DownloaderStream_Delete(DownloaderStream* s) {
  Stream_Close(s->Source);
  s->Source = nullptr;
  FreeBytes(s);
}

ErrorCode DownloaderStream_PrepareWait(Stream* stream, bool forReading, WaitRecord* wait) {
  Stream* source = reinterpret_cast<DownloaderStream*>(stream)->Source;
  if (!source) return ERR_NOT_SUPPORTED;
  return Stream_Vmt(source)->PrepareWait(source, forReading, wait);
}

ErrorCode Download_FillBuffer(DownloaderStream* s, bool* waitable) {
  if (waitable) *waitable = true;
  if (!s->Source) return ERR_NONE;  // read to its end already
  uint8_t piece[DOWNLOAD_READ_BYTES];
  for (int i = 0; i < DOWNLOAD_FILL_READS; ++i) {
    size_t got = 0;
    const ErrorCode e = Stream_Read(s->Source, piece, sizeof(piece), &got);
    if (got == 0) {
      if (e == ERR_END_OF_FILE) return ERR_NONE;
      // Nothing now, without a failure: more is to come (a reopen that
      // resumes the body answers so), never the end of the body.
      return e == ERR_NONE ? ERR_NEED_MORE_DATA : e;
    }
    const size_t held = Array_Size(&s->Bytes);
    if (s->SizeLimit < 0 || static_cast<filepos_t>(held + got) > s->SizeLimit) {
      FreeBytes(s);
      return ERR_OUT_OF_MEMORY;
    }
    size_t room = held + got;
    if (Array_Capacity(&s->Bytes) == 0) {
      // Room for the announced length, but never more than a reservation
      // limit before the bytes have come: the server chooses the length.
      const filepos_t announced = Stream_Length(s->Source);
      if (announced > 0) room = std::max(room, static_cast<size_t>(std::min<filepos_t>(
                                                   announced, static_cast<filepos_t>(DOWNLOAD_RESERVE_LIMIT))));
    } else if (room > Array_Capacity(&s->Bytes)) {
      room = held + std::max(kMinGrowth, held);  // grows with what is held, so copies stay linear
    }
    room = static_cast<size_t>(std::min<filepos_t>(static_cast<filepos_t>(room), s->SizeLimit));
    if (room > Array_Capacity(&s->Bytes) && !Array_Realloc(&s->Bytes, room)) {
      FreeBytes(s);
      return ERR_OUT_OF_MEMORY;
    }
    if (!Array_Append(&s->Bytes, piece, got, 0)) {
      FreeBytes(s);
      return ERR_OUT_OF_MEMORY;
    }
    Repoint(s);
    if (got < sizeof(piece)) return ERR_NEED_MORE_DATA;  // the source has nothing more for now
  }
  if (waitable) *waitable = false;  // the quota ran out while bytes kept coming
  return ERR_NEED_MORE_DATA;
}

Stream* Download_OpenSource(const void* anyNode, const char16_t* url, uint32_t flags, const char16_t* userAgent,
                            const char16_t* cacheControl, DateSeconds lastModified, const char16_t* etag,
                            ErrorCode* failure) {
  ErrorCode unused;
  if (!failure) failure = &unused;
  *failure = ERR_NOT_SUPPORTED;
  if (!anyNode || !url) return nullptr;
  Stream* s = Stream_Create(anyNode, url, flags);
  if (!s) return nullptr;
  Node* n = &s->Base;
  // Streams without these parameters refuse them; that is fine.
  if (userAgent && *userAgent) (void)Node_SetString(n, STREAM_USER_AGENT, userAgent);
  if (cacheControl && *cacheControl) (void)Node_SetString(n, STREAM_CACHE_CONTROL, cacheControl);
  if (etag && *etag) (void)Node_SetString(n, STREAM_CACHED_ETAG, etag);
  if (lastModified) (void)Node_Set(n, STREAM_CACHED_MODIFIED, &lastModified, sizeof(lastModified));
  const ErrorCode e = Stream_Vmt(s)->Open(s, url, flags);
  if (e != ERR_NONE && e != ERR_NEED_MORE_DATA) {
    *failure = e;
    Stream_Close(s);
    return nullptr;
  }
  if (!(flags & SFLAG_NONBLOCKING) || Node_IsA(n, FOURCC("MEMS"))) return s;
  Node* wrapper = Node_Create(anyNode, DOWNLOADER_STREAM_CLASS);
  if (wrapper && Node_SetNode(wrapper, DOWNLOAD_SOURCE, n) != ERR_NONE) {
    Node_Release(wrapper);
    wrapper = nullptr;
  }
  if (!wrapper) *failure = ERR_OUT_OF_MEMORY;
  Stream_Close(s);  // the wrapper holds its own reference
  return reinterpret_cast<Stream*>(wrapper);
}

Stream* Download_OpenStream(const void* owner, const char16_t* url, uint32_t flags, const char16_t* userAgent) {
  return Download_OpenSource(owner, url, flags, userAgent, nullptr, 0, nullptr);
}
