// The tags of a raw audio file, read when its demuxer starts: ID3v1 at the
// end of the input, ID3v2 at its start.
#include <algorithm>
#include <cstring>

#include "engine/demux/demux.h"
#include "engine/tags/id3.h"
#include "engine/readers/raw_format.h"
#include "framework/runtime/thread.h"

namespace {

bool ReadFromReader(void* data, uint8_t* buffer, size_t length) {
  auto* r = static_cast<FormatReader*>(data);
  size_t done = 0;
  // Reader_Read takes an int32_t count; tags are capped far below that.
  while (done < length) {
    const auto n = static_cast<int32_t>(std::min<size_t>(length - done, 0x40000000));
    const int32_t got = r->Read(r, buffer + done, n);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

void SetBlocking(Demuxer* d, Stream* input, bool blocking) {
  LockGuard lock(d->InputLock);
  (void)Stream_Vmt(input)->SetBlocking(input, blocking);
}

// The last ID3V1_SIZE bytes, read straight from the input, which is then
// put back where it was.
void ReadVersion1(Demuxer* d, Stream* input, const MetaHook* hook) {
  LockGuard lock(d->InputLock);
  const filepos_t kept = Stream_Seek(input, 0, SEEK_ORIGIN_CURRENT);
  if (kept < 0) return;
  if (Stream_Seek(input, -static_cast<filepos_t>(ID3V1_SIZE), SEEK_ORIGIN_END) >= 0) {
    uint8_t tag[ID3V1_SIZE];
    size_t got = 0;
    const ErrorCode e = Stream_Read(input, tag, sizeof(tag), &got);
    if ((e == ERR_NONE || e == ERR_END_OF_FILE) && got == sizeof(tag)) (void)Id3_ReadV1(tag, hook);
  }
  (void)Stream_Seek(input, kept, SEEK_ORIGIN_START);
}

}  // namespace

ErrorCode Id3_ReadFileTags(RawAudioFormat* raw) {
  Demuxer* d = &raw->Base;
  FormatReader* r = Format_Primary(d);
  Stream* input = r->Input;
  if (!input) return ERR_INVALID_PARAM;
  const MetaHook* hook = d->MetaHook.Fn ? &d->MetaHook : nullptr;
  const bool nonBlocking = (Node_GetInt(&input->Base, STREAM_FLAGS) & SFLAG_NONBLOCKING) != 0;
  SetBlocking(d, input, true);

  if (hook) ReadVersion1(d, input, hook);
  filepos_t start = 0;
  uint8_t header[ID3V2_HEADER_SIZE];
  if (r->Read(r, header, sizeof(header)) == static_cast<int32_t>(sizeof(header))) {
    start = static_cast<filepos_t>(hook ? Id3_ReadV2Tag(header, d->FileSize, &ReadFromReader, r, hook, input)
                                        : Id3_V2TagSize(header, sizeof(header)));
  }
  // A tag that claims more than the whole file is no tag: what follows its
  // header is read as data.
  if (d->FileSize >= 0 && start > d->FileSize) start = 0;
  d->DataStart = start;
  raw->SeekPos = start;
  ErrorCode e = r->Seek(r, start, SEEK_ORIGIN_START);
  if (e != ERR_NONE && r->Position >= 0 && r->Position <= start) {
    // An input that cannot seek: the tag is read past instead.
    r->Skip(r, start - r->Position);
    e = ERR_NONE;
  }

  if (nonBlocking) SetBlocking(d, input, false);
  return e;
}
