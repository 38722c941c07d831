// FormatReader: the parse point over a queue of input blocks, its reading
// operations, seeking inside the buffer or on the input, and loading by the
// parser itself.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/demux/demux_internal.h"
#include "framework/runtime/thread.h"

using namespace demux;

namespace {

// A forward seek of less than the queued bytes plus this much moves only
// the parse point: reading on is cheaper than repositioning the input.
constexpr filepos_t kForwardSeekSlack = 0x10000;

// Bytes ahead of the parse point in Current and the queue (under BlockLock).
// The parse point may have run past Current; the excess is taken from the
// queue.
int64_t Unread(const FormatReader* r) { return static_cast<int64_t>(r->Length) - r->Offset + r->Queued; }

void Advance(FormatReader* r, int64_t n) {
  r->Offset += n;
  if (r->Position >= 0) r->Position += n;
}

// True when Current holds an unread byte at Offset, loading on as needed.
bool HaveByte(FormatReader* r) {
  while (r->Offset >= r->Length)
    if (!Reader_NextBlock(r)) return false;
  return true;
}

const uint8_t* At(const FormatReader* r) { return r->Current->Memory.Data + r->Offset; }

// Composes k bytes; a byte past the end of the data reads as -1 (0xFF).
uint32_t NextByte(FormatReader* r) { return static_cast<uint32_t>(r->Read8(r)) & 0xFF; }
uint32_t ComposeBE(FormatReader* r, int k) {
  uint32_t v = 0;
  for (int i = 0; i < k; ++i) v = v << 8 | NextByte(r);
  return v;
}
uint32_t ComposeLE(FormatReader* r, int k) {
  uint32_t v = 0;
  for (int i = 0; i < k; ++i) v |= NextByte(r) << (8 * i);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up and state

void demux::InitReader(Demuxer* d, FormatReader* r) {
  r->Seek = Reader_Seek;
  r->Eof = Reader_Eof;
  r->Skip = Reader_Skip;
  r->Read = Reader_Read;
  r->Read8 = Reader_Read8;
  r->ReadBE16 = Reader_ReadBE16;
  r->ReadLE16 = Reader_ReadLE16;
  r->ReadBE32 = Reader_ReadBE32;
  r->ReadLE32 = Reader_ReadLE32;
  r->ReadBE64 = Reader_ReadBE64;
  r->ReadLE64 = Reader_ReadLE64;
  r->ReadBlocks = Reader_ReadBlocks;
  r->NextBlock = Reader_NextBlock;
  r->Available = Reader_Available;
  r->Peek = Reader_Peek;
  r->Owner = d;
  r->Weight = -1;
  r->EndOfInput = 0;
  r->Offset = 0;
  r->Position = 0;
  r->RangeMin = INT64_MAX;
  r->RangeMax = 0;
}

void demux::UpdateWeight(FormatReader* r) {
  if (r->RangeMin > r->RangeMax) {
    r->Weight = -1;
    return;
  }
  // 64-bit widths: a range wider than 2 GB still competes, at the lowest weight.
  const int64_t width = std::max<int64_t>(r->RangeMax - r->RangeMin, 1);
  r->Weight = static_cast<int32_t>(std::max<int64_t>(INT32_MAX / width, 1));
}

int32_t demux::CurrentRest(const FormatReader* r) {
  return r->Current && r->Offset < r->Length ? static_cast<int32_t>(r->Length - r->Offset) : 0;
}

int32_t demux::Held(FormatReader* r) {
  LockGuard lock(r->Owner->BlockLock);
  return static_cast<int32_t>(std::clamp<int64_t>(Unread(r), 0, INT32_MAX));
}

void demux::Enqueue(FormatReader* r, BufferBlock* b) {
  LockGuard lock(r->Owner->BlockLock);
  b->Next = nullptr;
  if (r->QueueTail)
    r->QueueTail->Next = b;
  else
    r->QueueHead = b;
  r->QueueTail = b;
  r->Queued += b->Length;
}

bool demux::Ended(FormatReader* r) {
  LockGuard lock(r->Owner->BlockLock);
  return r->EndOfInput != 0;
}

ErrorCode demux::FoldReadError(ErrorCode e) {
  return e == ERR_TIMEOUT || e == ERR_WRITE || e == ERR_READ ? ERR_DEVICE : e;
}

ErrorCode demux::ReadInput(FormatReader* r, BufferBlock* b, int32_t want, size_t* got) {
  *got = 0;
  want = std::min(want, FORMAT_BLOCK_SIZE - b->Length);
  if (want <= 0) return ERR_NONE;
  Stream* input = r->Input;
  const ErrorCode e = Stream_Vmt(input)->ReadBlock(input, &b->Memory, static_cast<size_t>(b->Length),
                                                   static_cast<size_t>(want), got);
  // A stream never reports more than it was asked for; if one did, the
  // block would say more than it holds.
  *got = std::min(*got, static_cast<size_t>(want));
  b->Length += static_cast<int32_t>(*got);
  return e;
}

// ---------------------------------------------------------------------------
// Loading by the parser

bool Reader_LoadBlock(FormatReader* r, bool allowSmall) {
  Demuxer* d = r->Owner;
  if (!r->Input) return false;
  LockGuard input(d->InputLock);
  LockGuard blocks(d->BlockLock);
  if (!r->EndOfInput) {
    BufferBlock* b = r->PartialBlock;
    r->PartialBlock = nullptr;
    if (!b) b = Format_AllocBlock(d, FORMAT_ALLOC_NEED);
    if (b) {
      const int32_t size =
          allowSmall && d->SmallReadCountdown > 0 ? std::clamp(d->ReadSize, 1, FORMAT_BLOCK_SIZE) : FORMAT_BLOCK_SIZE;
      if (b->Length < size) {
        Stream* in = r->Input;
        if (d->NonBlocking) (void)Stream_Vmt(in)->SetBlocking(in, true);
        size_t got = 0;
        ErrorCode e = ReadInput(r, b, size - b->Length, &got);
        if (e == ERR_NEED_MORE_DATA && got == 0 && !d->NonBlocking) {
          // An input that does not block, before any wait told so (a reader
          // parsing its header as it opens): the load waits for it all the
          // same, as the parser needs the bytes.
          d->NonBlocking = 1;
          (void)Stream_Vmt(in)->SetBlocking(in, true);
          e = ReadInput(r, b, size - b->Length, &got);
        }
        if (d->NonBlocking) (void)Stream_Vmt(in)->SetBlocking(in, false);
        if (e == ERR_END_OF_FILE) r->EndOfInput = 1;
      }
      if (b->Length > 0)
        Enqueue(r, b);
      else
        Format_ReleaseBlock(d, b);
    }
    if (d->SmallReadCountdown > 0) --d->SmallReadCountdown;
  }
  return r->QueueHead != nullptr;
}

bool Reader_NextBlock(FormatReader* r) {
  Demuxer* d = r->Owner;
  LockGuard input(d->InputLock);
  LockGuard blocks(d->BlockLock);
  if (r->Current) {
    if (r->Offset < r->Length) {
      // Leaving the block early: its rest is skipped.
      if (r->Position >= 0) r->Position += r->Length - r->Offset;
      r->Offset = 0;
    } else {
      r->Offset -= r->Length;
    }
    BufferBlock* done = r->Current;
    r->Current = nullptr;
    r->Length = 0;
    Format_ReleaseBlock(d, done);
  }
  for (;;) {
    if (!r->QueueHead && !Reader_LoadBlock(r, true)) return false;
    BufferBlock* b = r->QueueHead;
    r->QueueHead = b->Next;
    if (!r->QueueHead) r->QueueTail = nullptr;
    r->Queued -= b->Length;
    b->Next = nullptr;
    if (r->Offset < b->Length) {
      r->Current = b;
      r->Length = b->Length;
      return true;
    }
    // The parse point ran past this block too.
    r->Offset -= b->Length;
    Format_ReleaseBlock(d, b);
  }
}

BufferBlock* Reader_TakeBlock(FormatReader* r) {
  LockGuard lock(r->Owner->BlockLock);
  BufferBlock* b = r->QueueHead;
  if (!b) return nullptr;
  r->QueueHead = b->Next;
  if (!r->QueueHead) r->QueueTail = nullptr;
  r->Queued -= b->Length;
  b->Next = nullptr;
  return b;
}

void Reader_Reset(FormatReader* r) {
  Demuxer* d = r->Owner;
  LockGuard input(d->InputLock);
  LockGuard blocks(d->BlockLock);
  const int64_t partial = r->PartialBlock ? r->PartialBlock->Length : 0;
  const int64_t buffered = static_cast<int64_t>(r->Length) + r->Queued + partial;
  // The next byte now comes from the input: the parse point moves there,
  // unless it had already run further.
  if (r->Offset <= buffered) {
    if (r->Position >= 0) r->Position += buffered - r->Offset;
    r->Offset = 0;
  } else {
    r->Offset -= buffered;
  }
  Format_ReleaseBlock(d, r->Current);
  r->Current = nullptr;
  r->Length = 0;
  ReleaseReadAhead(r);
}

void demux::ReleaseReadAhead(FormatReader* r) {
  Demuxer* d = r->Owner;
  LockGuard input(d->InputLock);
  LockGuard blocks(d->BlockLock);
  Format_ReleaseBlock(d, r->PartialBlock);
  r->PartialBlock = nullptr;
  while (BufferBlock* b = r->QueueHead) {
    r->QueueHead = b->Next;
    Format_ReleaseBlock(d, b);
  }
  r->QueueTail = nullptr;
  r->Queued = 0;
}

// ---------------------------------------------------------------------------
// Seeking

ErrorCode Reader_Seek(FormatReader* r, filepos_t position, int origin) {
  Demuxer* d = r->Owner;
  filepos_t target = position;
  if (origin == SEEK_ORIGIN_CURRENT) {
    if (r->Position < 0 || __builtin_add_overflow(r->Position, position, &target)) return ERR_NOT_SUPPORTED;
  } else if (origin != SEEK_ORIGIN_START && origin != SEEK_ORIGIN_END) {
    return ERR_INVALID_PARAM;
  }
  if (origin != SEEK_ORIGIN_END && target < 0) return ERR_NOT_SUPPORTED;

  // Inside the buffered data only the parse point moves.
  if (origin != SEEK_ORIGIN_END && r->Position >= 0 && !d->NoBufferSeek) {
    const filepos_t delta = target - r->Position;
    int64_t queued;
    {
      LockGuard lock(d->BlockLock);
      queued = r->Queued;
    }
    if (delta <= 0 ? -delta <= r->Offset : delta < queued + kForwardSeekSlack) {
      r->Offset += delta;
      r->Position = target;
      return ERR_NONE;
    }
  }

  if (!r->Input) return ERR_NOT_SUPPORTED;
  filepos_t remainder = 0;
  int inputOrigin = SEEK_ORIGIN_END;
  if (origin != SEEK_ORIGIN_END) {
    inputOrigin = SEEK_ORIGIN_START;
    remainder = target & (static_cast<filepos_t>(std::max(d->SeekAlign, 1)) - 1);
    target -= remainder;
  }
  LockGuard input(d->InputLock);
  const filepos_t at = Stream_Seek(r->Input, target, inputOrigin);
  if (at < 0) return ERR_NOT_SUPPORTED;
  d->FileSize = Stream_Length(r->Input);
  if (d->FileSize < 0) d->FileSize = -1;
  Reader_Reset(r);
  {
    LockGuard lock(d->BlockLock);
    r->EndOfInput = 0;
  }
  r->Offset = remainder;
  r->Position = at + remainder;
  return ERR_NONE;
}

void Reader_Skip(FormatReader* r, filepos_t n) {
  if (n > 0) Advance(r, n);
}

// ---------------------------------------------------------------------------
// Reading

bool Reader_Eof(FormatReader* r) {
  LockGuard lock(r->Owner->BlockLock);
  return (r->EndOfInput || !r->Input) && Unread(r) <= 0 && !r->PartialBlock;
}

int32_t Reader_Available(FormatReader* r) {
  LockGuard lock(r->Owner->BlockLock);
  if (r->EndOfInput) return READER_AVAILABLE_AT_END;
  return static_cast<int32_t>(std::clamp<int64_t>(Unread(r), 0, INT32_MAX));
}

int32_t Reader_Read(FormatReader* r, void* destination, int32_t n) {
  auto* out = static_cast<uint8_t*>(destination);
  int32_t done = 0;
  while (done < n && HaveByte(r)) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(n - done, r->Length - r->Offset));
    if (out) std::memcpy(out + done, At(r), static_cast<size_t>(piece));
    Advance(r, piece);
    done += piece;
  }
  return done;
}

int32_t Reader_Read8(FormatReader* r) {
  if (!HaveByte(r)) return -1;
  const int32_t v = *At(r);
  Advance(r, 1);
  return v;
}

int32_t Reader_ReadBE16(FormatReader* r) { return static_cast<int32_t>(ComposeBE(r, 2)); }
int32_t Reader_ReadLE16(FormatReader* r) { return static_cast<int32_t>(ComposeLE(r, 2)); }
int32_t Reader_ReadBE32(FormatReader* r) { return static_cast<int32_t>(ComposeBE(r, 4)); }
int32_t Reader_ReadLE32(FormatReader* r) { return static_cast<int32_t>(ComposeLE(r, 4)); }

int32_t Reader_ReadBE64(FormatReader* r) {
  (void)ComposeBE(r, 4);
  return static_cast<int32_t>(ComposeBE(r, 4));
}

int32_t Reader_ReadLE64(FormatReader* r) {
  const uint32_t low = ComposeLE(r, 4);
  (void)ComposeLE(r, 4);
  return static_cast<int32_t>(low);
}

int64_t Reader_ReadBE64Full(FormatReader* r) {
  const uint64_t high = ComposeBE(r, 4);
  return static_cast<int64_t>(high << 32 | ComposeBE(r, 4));
}

int64_t Reader_ReadLE64Full(FormatReader* r) {
  const uint64_t low = ComposeLE(r, 4);
  return static_cast<int64_t>(static_cast<uint64_t>(ComposeLE(r, 4)) << 32 | low);
}

BlockRef* Reader_ReadBlocks(FormatReader* r, int32_t n) {
  Demuxer* d = r->Owner;
  if (n < 0) {
    if (!HaveByte(r)) return nullptr;
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(-static_cast<int64_t>(n), r->Length - r->Offset));
    BlockRef* ref = NewRef(d, r->Current, At(r), piece);
    if (ref) Advance(r, piece);
    return ref;
  }
  BlockRef* head = nullptr;
  BlockRef** tail = &head;
  int32_t done = 0;
  while (done < n && HaveByte(r)) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(n - done, r->Length - r->Offset));
    BlockRef* ref = NewRef(d, r->Current, At(r), piece);
    if (!ref) break;  // out of memory: what was cut so far
    *tail = ref;
    tail = &ref->Next;
    Advance(r, piece);
    done += piece;
  }
  return head;
}

bool Reader_Peek(FormatReader* r, int32_t offset, void* destination, int32_t n) {
  if (n < 0) return false;
  auto* out = static_cast<uint8_t*>(destination);
  LockGuard lock(r->Owner->BlockLock);
  int64_t at = r->Offset + offset;
  if (at < 0) return false;
  // Current first (its Length is the reader's), then the queued blocks.
  const BufferBlock* b = r->Current;
  int32_t length = r->Current ? r->Length : 0;
  const BufferBlock* next = r->QueueHead;
  while (n > 0) {
    if (!b || at >= length) {
      if (b) at -= length;
      if (!next) return false;
      b = next;
      length = next->Length;
      next = next->Next;
      continue;
    }
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(n, length - at));
    if (out) {
      std::memcpy(out, b->Memory.Data + at, static_cast<size_t>(piece));
      out += piece;
    }
    n -= piece;
    at += piece;
  }
  return true;
}
