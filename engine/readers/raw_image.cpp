// RAWI: single pictures. The whole file goes to the decoder as one packet;
// the stream then ends no sooner than 5 s into play (EndAtOnce 0).
#include <algorithm>
#include <cstring>

#include "engine/demux/demux_internal.h"
#include "engine/readers/raw_format.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/runtime/thread.h"

namespace {

void FreePicture(Demuxer* d, DemuxStream* s) {
  LockGuard lock(d->BlockLock);  // the block allocator is shared with Fill
  Mem_FreeBlock(d, &s->WorkBuffer);
  s->WorkBufferSize = 0;
}

char AsciiUpper(uint32_t c) {
  c &= 0xFF;
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
}

}  // namespace

FourCC Format_RawImageCodec(const NodeClass* record) {
  if (!record) return 0;
  const auto codec = static_cast<uint32_t>(Class_GetMeta(record, META_CONST, RAW_FORMAT_CODEC, nullptr));
  return FourCCFromChars(AsciiUpper(codec), AsciiUpper(codec >> 8), AsciiUpper(codec >> 16), AsciiUpper(codec >> 24));
}

ErrorCode Format_RawImageInit(RawImageFormat* image) {
  Demuxer* d = &image->Base;
  if (DemuxStream* s = Format_AddStream(d, sizeof(DemuxStream))) {
    s->Format.Type = PACKET_VIDEO;
    s->Format.Video.Pixel.Flags = PF_FOURCC | PF_BLIT_HINT;
    s->Format.Video.Pixel.FourCC = Format_RawImageCodec(Node_Class(&d->Base));
    s->NoLateCheck = 1;
    Format_CommitStream(d, s);
  }
  image->BytesRead = 0;
  image->Sent = 0;
  image->TooLarge = 0;
  d->AbsoluteTimes = 0;
  d->HeaderDone = 1;
  return ERR_NONE;
}

ErrorCode Format_RawImageSeek(RawImageFormat* image, Tick time, filepos_t position, bool) {
  if (time != 0 && position != 0) return ERR_NOT_SUPPORTED;
  image->BytesRead = 0;
  image->Sent = 0;
  return Format_SeekInput(&image->Base, 0, SEEK_ORIGIN_START);
}

ErrorCode Format_RawImageReadPacket(RawImageFormat*, FormatReader*) { return ERR_NONE; }

ErrorCode Format_RawImageReadFrame(RawImageFormat*, FormatReader*, QueueEntry*) { return ERR_INVALID_PARAM; }

ErrorCode Format_RawImageSend(RawImageFormat* image, DemuxStream* s) {
  Demuxer* d = &image->Base;
  if (s->PendingState != STREAM_PENDING_NONE) {
    const ErrorCode r = Format_SendStreamPacket(d, s);
    if (r == ERR_BUFFER_FULL || r == ERR_SYNCHRONIZED) return r;
  }
  // One picture per file: data after a picture cut at the gathering limit
  // is no picture of its own.
  if (image->Sent || image->TooLarge) return Format_SendStreamEnd(d, s);
  // The size comes from the file: a picture is never gathered beyond the cap.
  if (d->FileSize > RAW_IMAGE_LIMIT) {
    image->TooLarge = 1;
    (void)Format_SendStreamEnd(d, s);
    return ERR_OUT_OF_MEMORY;
  }
  const int32_t size = d->FileSize < 0 ? RAW_IMAGE_UNKNOWN_SIZE : static_cast<int32_t>(d->FileSize);
  if (!Format_AllocStreamBuffer(d, s, size)) return ERR_OUT_OF_MEMORY;

  // Everything the reader has buffered, block by block; nothing is loaded
  // here (the input thread fills).
  FormatReader* r = s->Reader;
  while (image->BytesRead < size && !r->Eof(r) && r->Available(r) > 0) {
    BlockRef* refs = r->ReadBlocks(r, -(size - image->BytesRead));
    if (!refs) break;
    for (const BlockRef* ref = refs; ref; ref = ref->Next) {
      std::memcpy(s->WorkBuffer.Data + image->BytesRead, ref->Data, static_cast<size_t>(ref->Length));
      image->BytesRead += ref->Length;
    }
    Format_ReleaseBlockRefs(d, refs);
  }
  if (image->BytesRead < size && !r->Eof(r)) return ERR_NEED_MORE_DATA;
  if (image->BytesRead == 0) return Format_SendStreamEnd(d, s);

  Packet& p = s->Packet;
  p = Packet{};
  p.Data[0] = s->WorkBuffer.Data;
  p.Length = image->BytesRead;
  p.RefTime = 0;
  p.Key = PACKET_KEY;
  if (s->LastTime < TICK_NOT_SET) s->LastTime = TICK_NOT_SET;
  s->PendingState = STREAM_PENDING_PACKET;
  const ErrorCode r2 = Format_SendStreamPacket(d, s);
  return r2 == ERR_BUFFER_FULL || r2 == ERR_NEED_MORE_DATA ? ERR_NONE : r2;
}

void Format_RawImageSent(RawImageFormat* image, DemuxStream* s) {
  image->BytesRead = 0;
  image->Sent = 1;
  FreePicture(&image->Base, s);
}
