// The demuxer's block pool: 32 KB blocks from the block allocator, the
// BlockRefs that packets are made of, recycled queue entries, and the
// memory-reclaim callback.
#include <algorithm>
#include <cstring>

#include "engine/demux/demux_internal.h"
#include "framework/context/platform.h"
#include "framework/object/context.h"
#include "framework/runtime/thread.h"

using namespace demux;

namespace {

// Reclaim levels: cached blocks first, read-ahead last.
constexpr int kLevelCache = 0;
// Frees nothing itself. Format_Reclaim answers it with kLevelReadAhead, so cached blocks and
// read-ahead stay separate steps.
constexpr int kLevelNothing = 100;
constexpr int kLevelReadAhead = 200;

void FreeBlockMemory(Demuxer* d, BufferBlock* b) {
  Mem_FreeBlock(d, &b->Memory);
  Node_Free(d, b, sizeof(BufferBlock));
}

// The memory is taken second, so a failure there has only the node to undo and the caller sees
// null either way.
BufferBlock* NewBlock(Demuxer* d, bool keepReserve) {
  auto* b = static_cast<BufferBlock*>(Node_Alloc(d, sizeof(BufferBlock)));
  if (!b) return nullptr;
  *b = BufferBlock{};
  if (!Mem_AllocBlock(d, FORMAT_BLOCK_SIZE, &b->Memory, keepReserve)) {
    Node_Free(d, b, sizeof(BufferBlock));
    return nullptr;
  }
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks

BufferBlock* Format_AllocBlock(Demuxer* d, int mode) {
  // Held while DiscardOldestPackets runs, which ends in Format_ReleaseBlock taking the same lock
  // again: BlockLock has to be re-entrant.
  LockGuard lock(d->BlockLock);
  // One dropped packet may share its block with others and free nothing, so the loop retries. Each
  // retry removes at least one queue entry, so it ends.
  for (;;) {
    BufferBlock* b = d->FreeBlocks;
    if (b) {
      d->FreeBlocks = b->Next;
      --d->FreeBlockCount;
    } else if (mode == FORMAT_ALLOC_FORCE) {
      b = NewBlock(d, false);
    } else if (d->BlocksInUse < d->BlockLimit || (mode == FORMAT_ALLOC_NEED && d->NoClock)) {
      // Without a clock every packet is delivered: a reader that must have
      // data now goes beyond the limit (the streams then wait for each
      // other, so it is by a frame or two) rather than drop queued packets.
      b = NewBlock(d, true);
    }
    if (b) {
      // Recycled blocks get a new serial too, so a serial marks one use of a block, not its
      // memory.
      b->Serial = d->NextSerial++;
      b->Length = 0;
      // This count belongs to the caller, who gives it back with Format_ReleaseBlock once its refs
      // are made.
      b->RefCount = 1;
      b->Next = nullptr;
      ++d->BlocksInUse;
      return b;
    }
    // A reader that must have data now makes room by dropping the oldest
    // packet of every stream, as long as that frees something.
    if (mode != FORMAT_ALLOC_NEED || !DiscardOldestPackets(d)) return nullptr;
  }
}

void Format_ReleaseBlock(Demuxer* d, BufferBlock* b) {
  if (!b) return;
  LockGuard lock(d->BlockLock);
  if (--b->RefCount > 0) return;
  --d->BlocksInUse;
  // Blocks in use and cached together stay within the limit. With a limit of 10, 7 still in use
  // and 2 cached, this one is kept as the tenth; with 3 cached it is freed.
  if (d->BlocksInUse + d->FreeBlockCount < d->BlockLimit) {
    b->Next = d->FreeBlocks;
    d->FreeBlocks = b;
    ++d->FreeBlockCount;
  } else {
    FreeBlockMemory(d, b);
  }
}

int demux::FreeCachedBlocks(Demuxer* d) {
  LockGuard lock(d->BlockLock);
  int freed = 0;
  while (BufferBlock* b = d->FreeBlocks) {
    d->FreeBlocks = b->Next;
    FreeBlockMemory(d, b);
    ++freed;
  }
  d->FreeBlockCount = 0;
  return freed;
}

// ---------------------------------------------------------------------------
// BlockRefs

BlockRef* demux::NewRef(Demuxer* d, BufferBlock* block, const uint8_t* data, int32_t length) {
  LockGuard lock(d->BlockLock);
  BlockRef* ref = d->FreeRefs;
  if (ref) {
    d->FreeRefs = ref->Next;
  } else {
    ref = static_cast<BlockRef*>(Node_Alloc(d, sizeof(BlockRef)));
    if (!ref) return nullptr;
  }
  // Each ref holds its own count, so the block outlives the caller's release. Nothing was counted
  // before the allocation above could fail.
  ++block->RefCount;
  ++d->RefsInUse;
  ref->Block = block;
  ref->Data = data;
  ref->Length = length;
  // Bytes from data to the end of the block, not of the packet: data 1000 bytes into a 32768-byte
  // block gives 31768. PreparePacket compares it with Length to see whether the spare bytes fit
  // without a copy.
  ref->Tail = static_cast<int32_t>(block->Memory.Data + FORMAT_BLOCK_SIZE - data);
  ref->Next = nullptr;
  return ref;
}

BlockRef* Format_RefsFromBytes(Demuxer* d, const uint8_t* bytes, int32_t n) {
  // Every block keeps room for the spare bytes, so a result of one piece can be delivered without
  // copying.
  constexpr int32_t kPiece = FORMAT_BLOCK_SIZE - FORMAT_PACKET_SPARE;
  BlockRef* head = nullptr;
  BlockRef** tail = &head;
  for (int32_t done = 0; done < n;) {
    BufferBlock* block = Format_AllocBlock(d, FORMAT_ALLOC_FORCE);
    if (!block) break;
    const int32_t piece = std::min(n - done, kPiece);
    std::memcpy(block->Memory.Data, bytes + done, static_cast<size_t>(piece));
    std::memset(block->Memory.Data + piece, 0, FORMAT_PACKET_SPARE);
    block->Length = piece;
    BlockRef* ref = demux::NewRef(d, block, block->Memory.Data, piece);
    // The count goes from 2 to 1 here. If NewRef failed it goes from 1 to 0 and the block returns
    // to the pool.
    Format_ReleaseBlock(d, block);  // the reference holds it now
    if (!ref) break;
    *tail = ref;
    tail = &ref->Next;
    done += piece;
  }
  // Either failure above leaves a short chain, which is released: the caller gets all bytes or
  // null. Null also comes back for n of 0.
  if (Format_BlockRefsLength(head) != n) {
    Format_ReleaseBlockRefs(d, head);
    return nullptr;
  }
  return head;
}

void Format_ReleaseBlockRefs(Demuxer* d, BlockRef* chain) {
  if (!chain) return;
  LockGuard lock(d->BlockLock);
  while (chain) {
    // Read first, because chain->Next is about to become the free list's link.
    BlockRef* next = chain->Next;
    Format_ReleaseBlock(d, chain->Block);
    chain->Block = nullptr;
    chain->Next = d->FreeRefs;
    d->FreeRefs = chain;
    --d->RefsInUse;
    chain = next;
  }
}

int32_t Format_BlockRefsLength(const BlockRef* chain) {
  // Summed in 64 bits and clamped, so a very long chain cannot wrap to a negative length.
  int64_t n = 0;
  for (; chain; chain = chain->Next) n += chain->Length;
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// Shares the blocks instead of copying bytes. For lengths 100, 50, 200 with offset 120 and n 60,
// it skips the first ref, takes 30 bytes from 20 into the second, then 30 from the start of the
// third. A chain that ends early gives a shorter slice.
BlockRef* Format_SliceBlockRefs(Demuxer* d, const BlockRef* chain, int32_t offset, int32_t n) {
  if (offset < 0) offset = 0;
  while (chain && offset >= chain->Length) {
    offset -= chain->Length;
    chain = chain->Next;
  }
  BlockRef* head = nullptr;
  BlockRef** tail = &head;
  for (; chain && n > 0; chain = chain->Next, offset = 0) {
    const int32_t piece = std::min(n, chain->Length - offset);
    BlockRef* ref = NewRef(d, chain->Block, chain->Data + offset, piece);
    if (!ref) {
      Format_ReleaseBlockRefs(d, head);
      return nullptr;
    }
    *tail = ref;
    tail = &ref->Next;
    n -= piece;
  }
  return head;
}

// ---------------------------------------------------------------------------
// Queue entries

QueueEntry* demux::TakeEntry(Demuxer* d) {
  QueueEntry* e = d->FreeEntries;
  if (e) {
    d->FreeEntries = e->Next;
  } else {
    e = static_cast<QueueEntry*>(Node_Alloc(d, sizeof(QueueEntry)));
    if (!e) return nullptr;
  }
  *e = QueueEntry{nullptr, TICK_NOT_SET, TICK_NOT_SET, nullptr, nullptr, PACKET_KEY};
  return e;
}

// The entry must already be out of its queue, since Next is reused for the free list.
void demux::ReleaseEntry(Demuxer* d, QueueEntry* e) {
  Format_ReleaseBlockRefs(d, e->Refs);
  e->Refs = nullptr;
  e->Stream = nullptr;
  e->Next = d->FreeEntries;
  d->FreeEntries = e;
}

void demux::QueueEntryOn(DemuxStream* s, QueueEntry* e) {
  e->Next = nullptr;
  if (s->QueueTail)
    s->QueueTail->Next = e;
  else
    s->QueueHead = e;
  s->QueueTail = e;
}

void demux::DropHead(Demuxer* d, DemuxStream* s) {
  QueueEntry* e = s->QueueHead;
  if (!e) return;
  s->QueueHead = e->Next;
  // Otherwise QueueEntryOn would append to the released entry and leave QueueHead null.
  if (!s->QueueHead) s->QueueTail = nullptr;
  ReleaseEntry(d, e);
}

// Takes one packet from every stream that has any. False means all queues are empty, which stops
// Format_AllocBlock's retries.
bool demux::DiscardOldestPackets(Demuxer* d) {
  bool any = false;
  for (int i = 0; i < d->StreamCount; ++i) {
    DemuxStream* s = d->Streams[i];
    if (!s->QueueHead) continue;
    // The pending packet is the head entry's (or a copy of it): forgotten.
    s->PendingState = STREAM_PENDING_NONE;
    s->Packet.Length = 0;
    DropHead(d, s);
    // Format_SendStreamPacket works the level out anew for a packet with a known time, unless
    // NoLateCheck is set; otherwise this level stands.
    s->FlowState.DropLevel = DROP_VERY_LATE;
    any = true;
  }
  return any;
}

void demux::FreeRecycled(Demuxer* d) {
  {
    LockGuard lock(d->BlockLock);
    while (BlockRef* r = d->FreeRefs) {
      d->FreeRefs = r->Next;
      Node_Free(d, r, sizeof(BlockRef));
    }
  }
  while (QueueEntry* e = d->FreeEntries) {
    d->FreeEntries = e->Next;
    Node_Free(d, e, sizeof(QueueEntry));
  }
}

// ---------------------------------------------------------------------------
// Memory reclaim

int Format_Reclaim(void* data, int level) {
  // Answers -1 when something was freed, otherwise the level to go on with.
  auto* d = static_cast<Demuxer*>(data);
  if (!d->InputLock) return level;
  // Input lock first, then block lock; taking them in the opposite order elsewhere could deadlock.
  LockGuard input(d->InputLock);
  LockGuard blocks(d->BlockLock);
  switch (level) {
    case kLevelCache: return FreeCachedBlocks(d) > 0 ? -1 : kLevelNothing;
    case kLevelNothing: return kLevelReadAhead;
    case kLevelReadAhead: {
      // The read-ahead of the primary reader goes back to the input: it is
      // read again when needed.
      FormatReader* r = Format_Primary(d);
      int64_t held = r->Queued + (r->PartialBlock ? r->PartialBlock->Length : 0);
      if (!r->Input || held <= 0) return kLevelReadAhead;
      // Moves back over everything held, such as 100000 queued plus 5000 partial bytes, so the
      // next read returns the same data. It comes before the release, so a failed seek loses
      // nothing.
      if (Stream_Seek(r->Input, -held, SEEK_ORIGIN_CURRENT) < 0) return kLevelReadAhead;
      const int32_t before = d->BlocksInUse;
      r->EndOfInput = 0;
      ReleaseReadAhead(r);
      // Cached now, but not to be kept: free them too.
      FreeCachedBlocks(d);
      // Blocks that queued packets still reference stay in use, so releasing the read-ahead may
      // free none.
      return d->BlocksInUse < before ? -1 : kLevelReadAhead;
    }
    // Levels in between round up to the next known one: 50 becomes 100 and 150 becomes 200.
    // Anything above 200 comes back as 200.
    default: return level < kLevelCache ? kLevelCache : (level < kLevelNothing ? kLevelNothing : kLevelReadAhead);
  }
}
