// Delivery: one Process round hands each connected stream's queued packets
// to its consumer at the clock's time, with drop levels for late packets;
// resynchronisation after an open or a seek, the end of the streams, and
// the Seek slot.
#include <algorithm>
#include <vector>

#include "engine/tags/cover.h"
#include "engine/demux/demux_internal.h"
#include "framework/object/class.h"
#include "framework/runtime/thread.h"

using namespace demux;

namespace {

constexpr Tick kVideoAheadLimit = 8192;    // a video packet further ahead of the clock waits (0.5 s)
constexpr Tick kEndHold = 81920;           // EndAtOnce 0: an end inside the first 5 s of play waits
constexpr Tick kNeedDataAhead = 2048;      // a stream this close to the clock asks for data
constexpr int kMaxRound = 10;              // packets per call while a stream is very late
// Packets a stream reads for others (or skips) before it gives the round
// back: a reader that parses without moving on cannot hold the thread.
constexpr int kMaxReadsPerPacket = 4096;
constexpr Tick kFragmentedResyncSlack = 8192;
constexpr size_t kCopyStep = 0x4000;
constexpr filepos_t kHeaderMax = 0x100000;  // the header phase ends past 1 MB
constexpr int32_t kLowDelayHolding = 0x4000;
constexpr int32_t kHoldingSlack = 0x8000;

// Round answers before they are final.
constexpr ErrorCode kUndecided = 1;
constexpr ErrorCode kRequest = 2;

bool Connected(const DemuxStream* s) { return s->Pin.Node_ != nullptr; }

ErrorCode CallConsumer(DemuxStream* s, const Packet* packet) {
  const PacketProcessFn fn = s->ProcessFn ? s->ProcessFn : Flow_DefaultProcess;
  return fn(s->Pin.Node_, packet, &s->FlowState);
}

int32_t BlocksInUse(Demuxer* d) {
  LockGuard lock(d->BlockLock);
  return d->BlocksInUse;
}

// Without a clock nothing paces the streams against each other: a stream
// that reads on for its next packet queues the packets of the others that
// lie before it in the file. Once those fill the buffers it waits for the
// others to take them, instead of the reader making room by dropping them.
bool WaitForOthers(Demuxer* d, const DemuxStream* s) {
  if (!d->NoClock || d->ResyncPending) return false;
  {
    LockGuard lock(d->BlockLock);
    if (d->BlocksInUse < d->BlockLimit) return false;
  }
  for (int i = 0; i < d->StreamCount; ++i) {
    const DemuxStream* t = d->Streams[i];
    if (t != s && Connected(t) && t->QueueHead) return true;
  }
  return false;
}

bool AnyReaderOpen(Demuxer* d) {
  for (FormatReader& r : d->Readers)
    if (r.Input && !Ended(&r)) return true;
  return false;
}

// The synchronisation is found: the time comes from this stream's packet.
ErrorCode FinishResync(Demuxer* d, DemuxStream* s) {
  d->ResyncPending = 0;
  if (d->ResyncTime == RESYNC_TIME_NONE) d->ResyncTime = TimeKnown(s->Packet.RefTime) ? s->Packet.RefTime : s->LastTime;
  // An exact seek whose video starts at a key picture before the target
  // catches up to it: the time is the target's. Anything else goes on from
  // where it landed.
  if (TimeKnown(d->CatchUpTo) && !d->FirstSync && s->Format.Type == PACKET_VIDEO && s != d->Cover &&
      !(s->Format.Video.Pixel.Flags & PF_STILL) && TimeKnown(d->ResyncTime) && d->ResyncTime < d->CatchUpTo)
    d->ResyncTime = d->CatchUpTo;
  else
    d->CatchUpTo = TICK_NOT_SET;
  if (d->FirstSync) {
    // Every decoder and output receives its first packet.
    d->PlayTime = 0;
    for (int i = 0; i < d->StreamCount; ++i) {
      DemuxStream* t = d->Streams[i];
      if (Connected(t) && t->QueueHead) (void)d->SendStream(d, t);
    }
    d->PlayTime = FLOW_TIME_SYNCING;
  }
  return ERR_SYNCHRONIZED;
}

// While another stream decides the synchronisation, this one drops what
// lies before it (after a seek: the sound then starts with the picture).
// The media's first synchronisation keeps everything: the media starts
// with its first packets, of whichever stream.
void DropBeforeResync(Demuxer* d, DemuxStream* s) {
  const DemuxStream* lead = d->ResyncStream;
  if (d->FirstSync || !TimeKnown(lead->LastTime)) return;
  const int64_t limit = static_cast<int64_t>(lead->LastTime) - (lead->Fragmented ? kFragmentedResyncSlack : 0);
  while (s->QueueHead && s->QueueHead->Time < limit) DropHead(d, s);
}

// Makes the head entry the stream's Packet; false when memory for a copy
// runs out (the entry is then dropped).
bool PreparePacket(Demuxer* d, DemuxStream* s) {
  QueueEntry* e = s->QueueHead;
  if (TimeKnown(e->Time)) s->LastTime = e->Time;
  Packet& p = s->Packet;
  p = Packet{};
  p.RefTime = e->Time;
  p.Key = e->Key;
  s->PendingState = STREAM_PENDING_PACKET;
  const BlockRef* ref = e->Refs;
  if (!ref) return true;
  if (s->Fragmented) {
    p.Data[0] = const_cast<uint8_t*>(ref->Data);
    p.Length = ref->Length;
    s->PendingState = STREAM_PENDING_FRAGMENT;
    return true;
  }
  if (!ref->Next && ref->Tail - ref->Length >= FORMAT_PACKET_SPARE && !s->ForceCopy) {
    p.Data[0] = const_cast<uint8_t*>(ref->Data);
    p.Length = ref->Length;
    return true;
  }
  // Contiguous, with the spare bytes the decoders' bit readers need.
  Buffer_Clear(&s->CopyBuffer);
  for (; ref; ref = ref->Next) {
    if (!Buffer_Write(&s->CopyBuffer, ref->Data, static_cast<size_t>(ref->Length), kCopyStep)) {
      s->PendingState = STREAM_PENDING_NONE;
      DropHead(d, s);
      return false;
    }
  }
  p.Data[0] = s->CopyBuffer.Read;
  p.Length = static_cast<int32_t>(s->CopyBuffer.Write - s->CopyBuffer.Read);
  return true;
}

void ClearFrom(Node* node, std::vector<Node*>* seen) {
  if (!node || std::find(seen->begin(), seen->end(), node) != seen->end()) return;
  seen->push_back(node);
  if (Node_IsA(node, VOUT_CLASS)) (void)Node_SendEvent(node, VOUT_CLEAR);
  for (Node* next : NextNodes(node, true)) ClearFrom(next, seen);
}

// The answer of a round that synchronised: the first one runs the
// after-open work and looks for the cover picture; the cover picture is
// shown again.
ErrorCode Synchronised(Demuxer* d, DemuxProcessState* state) {
  if (d->FirstSync) {
    d->FirstSync = 0;
    Format_AfterOpen(d);
    Format_FindCover(d);  // the last of the after-open work
  }
  (void)Format_SendCover(d);
  state->Time = d->ResyncTime;
  return ERR_SYNCHRONIZED;
}

// One round over the connected streams (Process after the header phase).
ErrorCode DeliverRound(Demuxer* d, DemuxProcessState* state) {
  if (d->ResyncPending) {
    d->PlayTime = FLOW_TIME_SYNCING;
    if (!d->ResyncStream) d->ResyncStream = Format_MainStream(d, nullptr);
    if (!d->ResyncStream) {
      d->ResyncPending = 0;  // nothing to wait for
      return Synchronised(d, state);
    }
  }

  // Whether an input was still open before the streams read: an end
  // reported while they read may have queued data they did not see yet.
  const bool inputOpen = AnyReaderOpen(d);
  ErrorCode answer = kUndecided;
  int counted = 0, ended = 0, needing = 0;
  bool connected = false;
  for (int i = 0; i < d->StreamCount; ++i) {
    DemuxStream* s = d->Streams[i];
    if (!Connected(s)) continue;
    connected = true;
    const ErrorCode r = d->SendStream(d, s);
    if (r == ERR_SYNCHRONIZED) return Synchronised(d, state);
    bool requests = false;
    if (!d->ResyncPending || s == d->ResyncStream) {
      ++counted;
      ended += r == ERR_END_OF_FILE;
      needing += r == ERR_NEED_MORE_DATA;
      requests = r == ERR_NEED_MORE_DATA && s->Format.Type != PACKET_SUBTITLE && !Ended(s->Reader) &&
                 (state->NeedFill || (TimeKnown(s->LastTime) && TimeKnown(d->PlayTime) &&
                                      static_cast<int64_t>(s->LastTime) < static_cast<int64_t>(d->PlayTime) + kNeedDataAhead));
    }
    if (answer == kRequest || answer == ERR_DROPPING) continue;
    if (requests) {
      answer = kRequest;
    } else if (answer != kUndecided || (r != ERR_END_OF_FILE && r != ERR_NEED_MORE_DATA && r != ERR_BUFFER_FULL)) {
      answer = s->FlowState.DropLevel != DROP_NONE ? ERR_DROPPING : ERR_NONE;
    }
  }

  if (!connected) {
    // Nobody takes the data: it is thrown away as it comes.
    for (FormatReader& r : d->Readers) Reader_Reset(&r);
    answer = !d->NoClock && AnyReaderOpen(d) ? ERR_BUFFER_FULL : ERR_END_OF_FILE;
    state->Time = TICK_NOT_SET;
  } else if (counted > 0 && ended == counted) {
    answer = ERR_END_OF_FILE;
  } else if (counted > 0 && needing == counted) {
    answer = inputOpen ? ERR_NEED_MORE_DATA : ERR_END_OF_FILE;
  } else {
    if (answer == kRequest) answer = ERR_NEED_MORE_DATA;
    if (answer == kUndecided && state->NeedFill) {
      FormatReader* p = Format_Primary(d);
      const bool lowDelay = d->LowDelay && d->NoThresholdWait;
      int64_t holds;
      {
        LockGuard lock(d->BlockLock);
        holds = p->Queued;
      }
      if (lowDelay) holds += CurrentRest(p);
      const int64_t wanted = static_cast<int64_t>(lowDelay ? kLowDelayHolding : d->ReadAheadThreshold) + kHoldingSlack;
      if (holds < wanted && !Ended(p)) answer = ERR_NEED_MORE_DATA;
    }
    if (answer == kUndecided) answer = ERR_BUFFER_FULL;  // every consumer is full
  }

  if (d->ResyncPending && answer == ERR_END_OF_FILE) {
    // The input ended before anything was found: synchronised at the end.
    Format_ClearOutputs(&d->Base);
    d->ResyncPending = 0;
    state->Time = TimeKnown(d->Duration) ? d->Duration : (d->ResyncStream ? d->ResyncStream->LastTime : TICK_NOT_SET);
    return ERR_SYNCHRONIZED;
  }
  return answer;
}

}  // namespace

// ---------------------------------------------------------------------------
// Per stream

ErrorCode Format_SendStreamPacket(Demuxer* d, DemuxStream* s) {
  const Tick ref = s->Packet.RefTime;
  Tick now = d->PlayTime;
  bool dropped = false;
  if (TimeKnown(d->CatchUpTo) && !d->ResyncPending && TimeKnown(ref) && TimeKnown(now)) {
    // Catching up to a seek's target: the video before it is on time (the
    // decoder builds every picture in full, the output shows them as they
    // come); the rest before it is dropped. The main stream's first packet
    // at or past the target ends the catching up.
    if (s->Format.Type == PACKET_VIDEO && s != d->Cover) {
      if (ref < d->CatchUpTo) now = ref;
      else if (s == d->ResyncStream) d->CatchUpTo = TICK_NOT_SET;
    } else if (ref < d->CatchUpTo) {
      dropped = true;
    }
  }
  s->FlowState.CurrTime = now;
  if (dropped) {
    s->FlowState.DropLevel = DROP_VERY_LATE;
  } else if (TimeKnown(ref) && !s->NoLateCheck) {
    s->FlowState.DropLevel = DROP_NONE;
    if (TimeKnown(now)) {
      if (s->Format.Type == PACKET_VIDEO && static_cast<int64_t>(ref) > static_cast<int64_t>(now) + kVideoAheadLimit) {
        // A poll: the packet waits. It comes without a state, so that the
        // consumer does not take it for the end of the stream.
        const PacketProcessFn fn = s->ProcessFn ? s->ProcessFn : Flow_DefaultProcess;
        (void)fn(s->Pin.Node_, nullptr, nullptr);
        return ERR_BUFFER_FULL;
      }
      const int64_t lateness = static_cast<int64_t>(now) - ref;
      const int64_t dropTol = Tolerance(d->DropTol);
      if (lateness > dropTol + Tolerance(d->SkipTol))
        s->FlowState.DropLevel = DROP_VERY_LATE;
      else if (lateness > dropTol)
        s->FlowState.DropLevel = DROP_LATE;
    }
  }
  const ErrorCode r = CallConsumer(s, &s->Packet);
  if (r == ERR_BUFFER_FULL) return r;
  if (Connected(s)) s->Sent = 1;
  if (d->PacketSent) d->PacketSent(d, s);
  s->PendingState = STREAM_PENDING_NONE;
  if (d->ResyncPending && (r == ERR_NONE || r == ERR_NOT_SUPPORTED)) return FinishResync(d, s);
  return r;
}

ErrorCode Format_SendStreamEnd(Demuxer* d, DemuxStream* s) {
  if (!d->EndAtOnce && d->PlayTime >= 0 && d->PlayTime < kEndHold) return ERR_BUFFER_FULL;
  s->FlowState.DropLevel = DROP_NONE;
  s->FlowState.CurrTime = d->PlayTime;
  return CallConsumer(s, nullptr) == ERR_BUFFER_FULL ? ERR_BUFFER_FULL : ERR_END_OF_FILE;
}

void Format_PacketSent(Demuxer* d, DemuxStream* s) {
  QueueEntry* e = s->QueueHead;
  if (!e) return;
  if (s->PendingState == STREAM_PENDING_FRAGMENT && e->Refs) {
    BlockRef* first = e->Refs;
    e->Refs = first->Next;
    first->Next = nullptr;
    Format_ReleaseBlockRefs(d, first);
    if (e->Refs) {
      // The rest goes on as continuation fragments.
      e->Time = TICK_NOT_SET;
      e->Key = PACKET_KEY;
      return;
    }
  }
  DropHead(d, s);
}

ErrorCode Format_SendStream(Demuxer* d, DemuxStream* s) {
  if (s->PendingState != STREAM_PENDING_NONE) {
    const ErrorCode r = Format_SendStreamPacket(d, s);
    if (r == ERR_BUFFER_FULL) return d->ResyncPending && s == d->ResyncStream ? FinishResync(d, s) : r;
    if (r == ERR_SYNCHRONIZED) return r;
  }
  int rounds = d->NoClock ? 1 : std::max(s->PacketsPerRound, 1);
  ErrorCode last = ERR_NONE;
  for (int n = 0; n < rounds; ++n) {
    for (int reads = 0; !s->QueueHead; ++reads) {
      if (reads == kMaxReadsPerPacket) return last;
      if (WaitForOthers(d, s)) return n == 0 ? ERR_BUFFER_FULL : last;
      FormatReader* r = s->Reader;
      // Read before the packet: once the input has ended, all of its data
      // is queued, so a reader wanting more is at the end. An end reported
      // during the read may have queued data the read did not see yet.
      const bool ended = Ended(r);
      if (!d->NoThresholdWait && !(s == d->ResyncStream && d->SmallReadCountdown > 0) && !ended &&
          Held(r) < d->ReadAheadThreshold)
        return ERR_NEED_MORE_DATA;  // the input thread must fill first
      const ErrorCode e = d->ReadPacket(d, r);
      // The format's own end of data ends the stream as well as the input's.
      if (e == ERR_END_OF_FILE || (e == ERR_NEED_MORE_DATA && ended)) return Format_SendStreamEnd(d, s);
      if (e != ERR_NONE) return e;
    }
    if (d->ResyncPending && d->ResyncStream && d->ResyncStream != s) {
      DropBeforeResync(d, s);
      return ERR_NEED_MORE_DATA;
    }
    if (!PreparePacket(d, s)) {
      last = ERR_OUT_OF_MEMORY;
      continue;
    }
    const ErrorCode r = Format_SendStreamPacket(d, s);
    if (r == ERR_BUFFER_FULL) return ERR_NONE;  // stays pending
    if (r == ERR_SYNCHRONIZED) return r;
    last = r == ERR_NEED_MORE_DATA ? ERR_NONE : r;
    if (n + 1 == rounds && rounds < kMaxRound && s->FlowState.DropLevel == DROP_VERY_LATE && s->QueueHead) ++rounds;
  }
  return last;
}

// ---------------------------------------------------------------------------
// Slots

ErrorCode Format_Process(Demuxer* d, DemuxProcessState* state) {
  state->BlocksBefore = BlocksInUse(d);
  d->PlayTime = state->Time;
  d->NoClock = state->Time < 0;
  ErrorCode answer;
  if (!d->HeaderDone) {
    FormatReader* r = Format_Primary(d);
    answer = d->ReadPacket(d, r);
    if (r->Position > kHeaderMax || (d->StreamCount > 0 && d->HeaderLimit > 0 && r->Position > d->HeaderLimit) ||
        Reader_Eof(r)) {
      d->HeaderDone = 1;
      // What the header phase read waits in the streams' queues: whether
      // the media ended or wants data is for the delivery rounds to tell.
      if (answer == ERR_NEED_MORE_DATA || answer == ERR_END_OF_FILE) answer = ERR_NONE;
    }
  } else {
    answer = DeliverRound(d, state);
  }
  state->BlocksAfter = BlocksInUse(d);
  return answer;
}

ErrorCode Format_SeekMedia(Demuxer* d, Tick time, filepos_t position, bool exact) {
  if (!d->Seek || !Format_Primary(d)->Input) return ERR_NOT_SUPPORTED;
  if (!d->HeaderDone) return ERR_NOT_READY;
  const bool resyncOnly = time < 0 && position < 0;
  if (resyncOnly && d->Cover && Connected(d->Cover)) {
    (void)Format_SendCover(d);
    return ERR_SYNCHRONIZED;
  }
  const int32_t pending = d->ResyncPending, countdown = d->SmallReadCountdown;
  const Tick resyncTime = d->ResyncTime;
  DemuxStream* const resyncStream = d->ResyncStream;
  d->ResyncPending = 1;
  if (!d->NoSmallReads) d->SmallReadCountdown = kSmallReads;
  d->ResyncTime = RESYNC_TIME_NONE;
  d->ResyncStream = nullptr;
  const Tick catchUp = d->CatchUpTo;
  d->CatchUpTo = TICK_NOT_SET;
  if (resyncOnly) return ERR_NONE;
  const ErrorCode e = d->Seek(d, time, position, exact);
  if (e != ERR_NONE) {
    d->ResyncPending = pending;
    d->SmallReadCountdown = countdown;
    d->ResyncTime = resyncTime;
    d->ResyncStream = resyncStream;
    d->CatchUpTo = catchUp;
  } else if (exact && TimeKnown(time) && position < 0) {
    // Where the reader landed before the time (a key picture), the
    // synchronisation decides whether the pictures up to it are caught up.
    d->CatchUpTo = time;
  }
  return e;
}

std::vector<Node*> demux::NextNodes(Node* node, bool nodeParams) {
  const std::vector<ParamInfo> list = Flow_ListParams(node);
  std::vector<Node*> next;
  for (const ParamInfo& info : list) {
    const uint32_t type = Type_Code(info.TypeWord);
    if (type == TYPE_PIN && (info.TypeWord & TFLAG_OUTPUT)) {
      Pin pin{};
      if (Node_Get(node, info.Id, &pin, sizeof(pin)) == ERR_NONE && pin.Node_) next.push_back(pin.Node_);
    } else if (nodeParams && (type == TYPE_NODE || type == TYPE_NODE_REF)) {
      if (Node* held = Node_GetNode(node, info.Id)) next.push_back(held);
    }
  }
  return next;
}

void Format_ClearOutputs(Node* node) {
  std::vector<Node*> seen;
  ClearFrom(node, &seen);
}
