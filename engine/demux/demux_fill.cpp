// The input side of the demuxer: Fill (the input thread's read-ahead), the
// wait of non-blocking inputs, probe data, dropping the buffers, and the
// choice of reader for streams whose data lies far from the others.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/demux/demux_internal.h"
#include "framework/runtime/muldiv.h"
#include "framework/runtime/thread.h"
#include "platform/os/clock.h"

using namespace demux;

namespace {

constexpr int32_t kPreferredHolding = 0x20000;   // a reader holding at most this much is filled first
constexpr int32_t kLastFilledBonus = 0x40000;    // the reader filled last keeps going a while
// Weighted ranks are clamped to start one above this value, so a reader short of data goes ahead
// of one that holds enough, whatever their weights.
constexpr int32_t kRankPreferred = INT32_MIN + 1;
constexpr int32_t kRankEnded = INT32_MAX;
constexpr int32_t kNonBlockingHolding = 0x10000;  // a non-blocking reader below this commits partial blocks
constexpr int32_t kNonBlockingCommit = 4096;      // ... once they hold this much
constexpr filepos_t kMinPlacedBytes = 16;
constexpr int64_t kPlaceToleranceSpan = 0xC000;   // three seconds, in ticks
constexpr int64_t kPlaceToleranceMin = 0x80000;
constexpr int64_t kPlaceTolerancePerBlock = 0x4000;
constexpr int64_t kPlaceNearMin = 0x20000;

// The signed difference survives the tick counter's wrap: deadline 0xFFFFFFF0 and now 0x10 differ
// by 0x20, so it has passed. This holds while the two are less than 2^31 ticks apart.
bool DeadlinePassed(uint32_t deadline, uint32_t now) { return static_cast<int32_t>(now - deadline) >= 0; }

// Fill order between the two readers (under BlockLock): the lower goes first.
int32_t FillRank(const Demuxer* d, const FormatReader* r) {
  if (r->EndOfInput) return kRankEnded;
  if (r->Queued <= kPreferredHolding) return kRankPreferred;
  const int64_t queued = static_cast<int64_t>(r->Queued) - (r == d->LastFilled ? kLastFilledBonus : 0);
  // Weight is INT32_MAX divided by the width of the reader's range, so the product compares shares
  // of a range, not bytes. With 256 KB queued of a 1 MB range the weight is 2047 and the rank
  // about a quarter of INT32_MAX. The product needs 64 bits before the clamp.
  return static_cast<int32_t>(std::clamp<int64_t>(queued * r->Weight, kRankPreferred + 1, kRankEnded));
}

FormatReader* ChooseReader(Demuxer* d) {
  FormatReader* primary = Format_Primary(d);
  FormatReader* secondary = Format_Secondary(d);
  // The secondary competes only once it has an input and a placed range; an empty range has weight
  // -1. Equal ranks go to the primary.
  if (!secondary->Input || secondary->Weight <= 0) return primary->Input ? primary : nullptr;
  if (!primary->Input) return secondary;
  return FillRank(d, secondary) < FillRank(d, primary) ? secondary : primary;
}

bool AnyInputOpen(const Demuxer* d) {
  for (const FormatReader& r : d->Readers)
    if (r.Input && !r.EndOfInput) return true;
  return false;
}

// Starts a partial block on the reader (mode 0); false at the limit.
bool StartPartial(Demuxer* d, FormatReader* r) {
  BufferBlock* b = Format_AllocBlock(d, FORMAT_ALLOC_FILL);
  if (!b) return false;
  r->PartialBlock = b;
  r->PartialDeadline = PlatClock_Ticks() + static_cast<uint32_t>(d->CommitDelay);
  return true;
}

}  // namespace

// Each call adds at most one read to the chosen reader's partial block, which stays outside the
// queue until it is committed. InputLock is taken before BlockLock, as in Reader_LoadBlock; hence
// the limit check drops BlockLock first.
ErrorCode Format_Fill(Demuxer* d, int32_t limit, int32_t* blocksInUse) {
  int32_t dummy;
  if (!blocksInUse) blocksInUse = &dummy;
  {
    LockGuard lock(d->BlockLock);
    *blocksInUse = d->BlocksInUse;
    if (d->BlocksInUse >= limit) return ERR_BUFFER_FULL;
  }
  LockGuard input(d->InputLock);
  FormatReader* r;
  BufferBlock* b;
  bool newBlock = false;
  int32_t readSize;
  {
    LockGuard lock(d->BlockLock);
    readSize = d->ReadSize;
    r = ChooseReader(d);
    if (!r) return ERR_END_OF_FILE;
    if (!r->PartialBlock) {
      if (!StartPartial(d, r)) {
        *blocksInUse = d->BlocksInUse;
        return ERR_BUFFER_FULL;
      }
      newBlock = true;
    }
    // The pointer stays valid after BlockLock is dropped, because the parser's own loading and
    // ReleaseReadAhead take InputLock before they touch the partial block.
    b = r->PartialBlock;
  }

  // The read runs under InputLock only: the parser keeps reading what is
  // queued meanwhile.
  size_t got = 0;
  const ErrorCode e = FoldReadError(ReadInput(r, b, readSize, &got));

  LockGuard lock(d->BlockLock);
  ErrorCode answer;
  // Any other error ends this reader, but the caller hears of the end only when no open input
  // remains. Bytes that came with the error are still committed below, as EndOfInput forces it.
  if (e != ERR_NONE && e != ERR_DEVICE && e != ERR_NEED_MORE_DATA) {
    r->EndOfInput = 1;
    answer = AnyInputOpen(d) ? ERR_NONE : ERR_END_OF_FILE;
  } else if (e == ERR_NEED_MORE_DATA || (e == ERR_DEVICE && got == 0)) {
    // A device error that still delivered bytes counts as a successful read.
    answer = e;
  } else {
    answer = newBlock && d->BlocksInUse >= limit ? ERR_BUFFER_FULL : ERR_NONE;
  }

  const uint32_t now = PlatClock_Ticks();
  // (The parse point is the process thread's: only the queue counts here.)
  const bool commit = b->Length >= FORMAT_BLOCK_SIZE || r->EndOfInput || d->ReadAheadThreshold == 0 ||
                      (d->NonBlocking && r->Queued < kNonBlockingHolding && b->Length >= kNonBlockingCommit &&
                       DeadlinePassed(r->PartialDeadline, now));
  if (commit) {
    r->PartialBlock = nullptr;
    if (b->Length > 0)
      Enqueue(r, b);
    else
      Format_ReleaseBlock(d, b);
    // Starting the next block now lets its commit deadline run from here. A failed allocation can
    // be ignored: the next call tries again.
    if (d->NonBlocking && !r->EndOfInput && d->BlocksInUse < limit) (void)StartPartial(d, r);
  }
  d->LastFilled = r;
  *blocksInUse = d->BlocksInUse;
  return answer;
}

// Every input is asked, without stopping at the first that joins. The result decides whether Fill
// commits partial blocks early and whether Reader_LoadBlock switches its input to blocking.
ErrorCode Format_PrepareWait(Demuxer* d, WaitRecord* wait) {
  LockGuard input(d->InputLock);
  bool joined = false;
  for (FormatReader& r : d->Readers)
    if (r.Input && Stream_Vmt(r.Input)->PrepareWait(r.Input, true, wait) == ERR_NONE) joined = true;
  d->NonBlocking = joined;
  return ERR_NONE;
}

// Null data or size 0 queues nothing and succeeds. When memory runs out, the blocks queued so far
// stay queued.
ErrorCode demux::QueueProbeData(Demuxer* d, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (bytes && size > 0) {
    BufferBlock* b = Format_AllocBlock(d, FORMAT_ALLOC_FORCE);
    if (!b) return ERR_OUT_OF_MEMORY;
    const size_t n = std::min(size, static_cast<size_t>(FORMAT_BLOCK_SIZE));
    std::memcpy(b->Memory.Data, bytes, n);
    b->Length = static_cast<int32_t>(n);
    Enqueue(Format_Primary(d), b);
    bytes += n;
    size -= n;
  }
  return ERR_NONE;
}

ErrorCode demux::DropBuffers(Demuxer* d) {
  Format_FlushAll(d);
  // Reader_Reset also moves each parse point past the dropped bytes, so Position matches the next
  // byte from the input.
  for (FormatReader& r : d->Readers) Reader_Reset(&r);
  return ERR_NONE;
}

// The stream type decides first, then how closely the byte range matches a reader's. Each early
// return leaves the stream on the reader it had.
void Format_PlaceStream(Demuxer* d, int32_t index, filepos_t first, filepos_t end) {
  if (index < 0 || index >= d->StreamCount) return;
  DemuxStream* s = d->Streams[index];
  first = std::max<filepos_t>(first, 0);
  end = std::max(end, first + kMinPlacedBytes);
  FormatReader* primary = Format_Primary(d);
  FormatReader* secondary = Format_Secondary(d);

  // Audio beside a still picture: the picture (and subtitles) are read on
  // their own so the audio never waits for them.
  bool audio = false, still = false;
  for (int i = 0; i < d->StreamCount; ++i) {
    const PacketFormat& f = d->Streams[i]->Format;
    audio |= f.Type == PACKET_AUDIO;
    still |= f.Type == PACKET_VIDEO && (f.Video.Pixel.Flags & PF_STILL) != 0;
  }
  const PacketFormat& own = s->Format;
  FormatReader* accept = nullptr;
  if (audio && still) {
    if (own.Type == PACKET_AUDIO) accept = primary;
    if (own.Type == PACKET_SUBTITLE || (own.Type == PACKET_VIDEO && (own.Video.Pixel.Flags & PF_STILL)))
      accept = secondary;
  } else if (own.Type == PACKET_SUBTITLE) {
    accept = primary;
  }

  if (!accept) {
    int64_t tolerance = static_cast<int64_t>(d->BlockLimit) * kPlaceTolerancePerBlock;
    if (d->Duration > 0) {
      // Three seconds' worth of the stream's bytes: 60 MB lasting 60 s gives 3 MB, while 8 MB
      // would give about 0.4 MB and is raised to 512 KB.
      tolerance = std::max<int64_t>(MulDiv64(end - first, kPlaceToleranceSpan, d->Duration), kPlaceToleranceMin);
    }
    for (FormatReader* r : {primary, secondary}) {
      // An empty range takes the stream at once, so the secondary gets the first one that does not
      // fit the primary.
      if (r->RangeMin > r->RangeMax) {
        accept = r;
        break;
      }
      // For a reader range of 4 MB and a tolerance of 3 MB, a quarter of the range wins: both ends
      // must lie within 1 MB.
      const int64_t near = std::min(tolerance, std::max(kPlaceNearMin, (r->RangeMax - r->RangeMin) / 4));
      const bool overlap = first < r->RangeMax && end > r->RangeMin;
      if (overlap && std::abs(first - r->RangeMin) <= near && std::abs(end - r->RangeMax) <= near) {
        accept = r;
        break;
      }
    }
    if (!accept) return;
  }

  LockGuard input(d->InputLock);
  if (!accept->Input) {
    Stream* original = primary->Input;
    if (!original) return;
    const int32_t flags = Node_GetInt(&original->Base, STREAM_FLAGS);
    Stream* copy =
        Stream_Vmt(original)->Duplicate(original, static_cast<uint32_t>(flags ? flags : SFLAG_READ) | SFLAG_SILENT);
    if (!copy) return;
    // The copy must stand at byte 0 to agree with the Position and Offset set below.
    if (Stream_Seek(copy, 0, SEEK_ORIGIN_START) != 0) {
      Stream_Close(copy);
      return;
    }
    accept->Input = copy;
    accept->Position = 0;
    accept->Offset = 0;
  }
  LockGuard blocks(d->BlockLock);
  accept->RangeMin = std::min(accept->RangeMin, first);
  accept->RangeMax = std::max(accept->RangeMax, end);
  // Must follow the widening of the range; a positive weight is what lets ChooseReader pick the
  // secondary.
  UpdateWeight(accept);
  s->Reader = accept;
}
