// Streams of a demuxer: the stream table, committing and flushing streams,
// and reading packets into their queues (with the time offset and the
// repair of time stamps that restart).
#include <algorithm>
#include <cstring>

#include "base/clamp.h"
#include "engine/demux/demux_internal.h"
#include "framework/context/platform.h"
#include "framework/runtime/thread.h"

using namespace demux;

namespace {

// A packet more than this much earlier than its stream's last time, whose
// own time lies in the first second, starts the time stamps anew.
constexpr Tick kTimeJump = 0x4000;
constexpr Tick kTimeJumpWindow = TICKSPERSEC;

constexpr int32_t kPacketsPerRoundAudio = 6;

bool Connected(const DemuxStream* s) { return s->Pin.Node_ != nullptr; }

// The stream's latest known time: LastTime or a later timed queued entry.
Tick LatestTime(const DemuxStream* s) {
  Tick latest = s->LastTime;
  for (const QueueEntry* e = s->QueueHead; e; e = e->Next)
    if (e->Time > latest) latest = e->Time;
  return latest;
}

// Times of this stream restarted (a cut, a joined file): the offset is
// re-based so they continue from the stream's latest time.
void FixTimeJump(Demuxer* d, DemuxStream* s, QueueEntry* e, Tick raw) {
  const Tick latest = LatestTime(s);
  const int64_t audio = s->Format.Type == PACKET_AUDIO ? Tolerance(d->AVOffset) : 0;
  d->TimeOffset = ClampToInt32(static_cast<int64_t>(latest) - raw - audio);
  e->Time = latest;
  d->AbsoluteTimes = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

DemuxStream* demux::NewStreamRecord(Demuxer* d, size_t size) {
  if (size < sizeof(DemuxStream) || size > INT32_MAX) return nullptr;
  auto* s = static_cast<DemuxStream*>(Node_Alloc(d, size));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, size);
  s->RecordSize = static_cast<int32_t>(size);
  s->Reader = Format_Primary(d);
  s->LastTime = LAST_TIME_NONE;
  s->Packet.RefTime = TICK_NOT_SET;
  s->PacketsPerRound = 1;
  return s;
}

void demux::FreeStreamRecord(Demuxer* d, DemuxStream* s) {
  if (!s) return;
  if (d->ReleaseStream) d->ReleaseStream(d, s);
  while (s->QueueHead) DropHead(d, s);
  Packet_FormatClear(&s->Format);
  Buffer_Free(&s->CopyBuffer);
  {
    LockGuard lock(d->BlockLock);  // the block allocator is shared with Fill
    Mem_FreeBlock(d, &s->WorkBuffer);
  }
  if (d->ResyncStream == s) d->ResyncStream = nullptr;
  Node_Free(d, s, static_cast<size_t>(s->RecordSize));
}

void demux::NotifyStreamsChanged(Demuxer* d) {
  if (d->HoldNotify > 0) {
    d->NotifyHeld = 1;
    return;
  }
  d->NotifyHeld = 0;
  if (d->StreamsChanged.Fn) d->StreamsChanged.Fn(d->StreamsChanged.Data, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// The stream table

DemuxStream* Format_AddStream(Demuxer* d, size_t size) {
  if (d->StreamCount >= FORMAT_MAX_STREAMS) return nullptr;
  DemuxStream* s = NewStreamRecord(d, size);
  if (!s) return nullptr;
  s->Index = d->StreamCount;
  d->Streams[d->StreamCount++] = s;
  return s;
}

void Format_CommitStream(Demuxer* d, DemuxStream* s) {
  const int32_t type = s->Format.Type;
  s->PacketsPerRound = type == PACKET_AUDIO ? kPacketsPerRoundAudio : 1;
  if (d->ReadAheadThreshold) {
    bool video = false;
    for (int i = 0; i < d->StreamCount; ++i) video |= d->Streams[i]->Format.Type == PACKET_VIDEO;
    LockGuard lock(d->BlockLock);  // Fill reads it
    d->ReadAheadThreshold = video ? kReadAheadDefault : kReadAheadAudio;
  }
  if (type == PACKET_AUDIO && s->Format.Audio.FormatTag == WAVE_FORMAT_PCM) {
    s->ForceCopy = 1;
    s->Fragmented = 0;
  }
  NotifyStreamsChanged(d);
  if (type == PACKET_VIDEO) d->FindSubTitles = 0;
}

void Format_RemoveLastStream(Demuxer* d) {
  if (d->StreamCount <= 0) return;
  DemuxStream* s = d->Streams[--d->StreamCount];
  d->Streams[d->StreamCount] = nullptr;
  if (Connected(s)) --d->ConnectedCount;
  FreeStreamRecord(d, s);
}

void Format_HoldStreamNotify(Demuxer* d, bool hold) {
  if (hold) {
    ++d->HoldNotify;
  } else if (d->HoldNotify > 0 && --d->HoldNotify == 0) {
    d->NotifyHeld = 0;
    if (d->StreamsChanged.Fn) d->StreamsChanged.Fn(d->StreamsChanged.Data, nullptr, nullptr);
  }
}

bool Format_AllocStreamBuffer(Demuxer* d, DemuxStream* s, int32_t bytes) {
  if (bytes < 0) return false;
  if (s->WorkBuffer.Data && s->WorkBufferSize >= bytes) return true;
  LockGuard lock(d->BlockLock);  // the block allocator is shared with Fill
  Mem_FreeBlock(d, &s->WorkBuffer);
  s->WorkBufferSize = 0;
  const size_t size = static_cast<size_t>(bytes) + FORMAT_PACKET_SPARE;
  if (!Mem_AllocBlock(d, size, &s->WorkBuffer, false)) return false;
  std::memset(s->WorkBuffer.Data + bytes, 0, FORMAT_PACKET_SPARE);
  s->WorkBufferSize = bytes;
  return true;
}

DemuxStream* Format_StreamAt(Demuxer* d, int32_t index) {
  if (index >= 0 && index < d->StreamCount) return d->Streams[index];
  if (d->Cover && index == d->Cover->Index) return d->Cover;
  return nullptr;
}

DemuxStream* Format_MainStream(Demuxer* d, FormatReader* reader) {
  DemuxStream* best = nullptr;
  for (int i = 0; i < d->StreamCount; ++i) {
    DemuxStream* s = d->Streams[i];
    if (!Connected(s) || (reader && s->Reader != reader)) continue;
    if (!best || s->Format.Type < best->Format.Type) best = s;
  }
  return best;
}

// ---------------------------------------------------------------------------
// Flushing and seeking the input

void Format_FlushStream(Demuxer* d, DemuxStream* s) {
  s->PendingState = STREAM_PENDING_NONE;
  s->Packet.Length = 0;
  s->LastTime = LAST_TIME_NONE;
  s->FlowState.DropLevel = DROP_NONE;
  while (s->QueueHead) DropHead(d, s);
  if (s != d->Cover && d->StreamFlushed) d->StreamFlushed(d, s);
}

void Format_FlushAll(Demuxer* d) {
  for (int i = 0; i < d->StreamCount; ++i) Format_FlushStream(d, d->Streams[i]);
  if (d->Cover) Format_FlushStream(d, d->Cover);
  if (d->AfterFlush) d->AfterFlush(d);
  LockGuard lock(d->BlockLock);
  d->LastFilled = nullptr;
}

ErrorCode Format_SeekInput(Demuxer* d, filepos_t position, int origin) {
  FormatReader* r = Format_Primary(d);
  const ErrorCode e = r->Seek(r, position, origin);
  if (e == ERR_NONE) Format_FlushAll(d);
  return e;
}

ErrorCode Format_SeekInputForced(Demuxer* d, filepos_t position, int origin) {
  FormatReader* r = Format_Primary(d);
  if (origin == SEEK_ORIGIN_CURRENT && r->Position >= 0) {
    position += r->Position;
    origin = SEEK_ORIGIN_START;
  }
  const filepos_t known = r->Position;
  r->Position = -1;  // unknown: the buffer is not used
  const ErrorCode e = Format_SeekInput(d, position, origin);
  if (e != ERR_NONE) r->Position = known;
  return e;
}

// ---------------------------------------------------------------------------
// Reading packets

ErrorCode Format_ReadPacket(Demuxer* d, FormatReader* r) { return demux::ReadPacketWith(d, r, d->ReadFrame); }

ErrorCode demux::ReadPacketWith(Demuxer* d, FormatReader* r, ReadFrameFn readFrame) {
  if (d->ReadAheadThreshold) {
    const bool mayLoad = !d->NoThresholdWait && d->ResyncPending && d->SmallReadCountdown > 0 && !Ended(r);
    if (!mayLoad && Held(r) == 0 && !d->ParsedAhead) return ERR_NEED_MORE_DATA;
  }
  QueueEntry* e = TakeEntry(d);
  if (!e) return ERR_OUT_OF_MEMORY;
  const int32_t streamsBefore = d->StreamCount;
  const ErrorCode result = readFrame ? readFrame(d, r, e) : ERR_NOT_SUPPORTED;
  DemuxStream* s = e->Stream;
  if (result != ERR_NONE || !s) {
    ReleaseEntry(d, e);
    return result;
  }
  // A stream that this very packet made known (a reader that finds its
  // streams in the data) cannot have a consumer yet: its packet is kept for
  // the one the player connects, else every such stream lost its first
  // packet, the key picture of a video.
  const bool madeByPacket = s->Index >= streamsBefore;
  if ((Connected(s) || madeByPacket) && TimeKnown(e->Time)) {
    const Tick raw = e->Time;
    int64_t t = static_cast<int64_t>(raw) + d->TimeOffset;
    if (s->Format.Type == PACKET_AUDIO) t = std::max<int64_t>(t + Tolerance(d->AVOffset), 0);
    e->Time = ClampToInt32(t);
    if (TimeKnown(e->EndTime)) e->EndTime = ClampToInt32(static_cast<int64_t>(e->EndTime) + d->TimeOffset);
    if (!TimeKnown(s->LastTime)) {
      s->LastTime = e->Time;
    } else if (!d->SeekingByEstimate && raw < kTimeJumpWindow &&
               static_cast<int64_t>(e->Time) < static_cast<int64_t>(s->LastTime) - kTimeJump) {
      FixTimeJump(d, s, e, raw);
    }
  }
  // Untimed packets after a flush wait for a timed one.
  if (s->LastTime < TICK_NOT_SET) {
    ReleaseEntry(d, e);
    return ERR_NONE;
  }
  const Tick endTime = e->EndTime;
  QueueEntryOn(s, e);
  if (s->Format.Type == PACKET_SUBTITLE && TimeKnown(endTime)) {
    // An empty packet at the end time clears the text.
    if (QueueEntry* clear = TakeEntry(d)) {
      clear->Time = endTime;
      clear->Stream = s;
      QueueEntryOn(s, clear);
    }
  }
  return ERR_NONE;
}
