// Reading clusters into frames: bounded read steps with resynchronisation
// on the next plausible cluster after damage, blocks cut into frames by
// their lacing, block additions as extra frames, the frame pool and the
// per-track queues, and handing frames out in time order.
#include <algorithm>

#include "formats/mkv/mkv_internal.h"

// --- frame pool and queues --------------------------------------------------------

MkvFrame* Mkv_NewFrame(MkvParser* p) {
  if (p->FreeFrames == nullptr) {
    // The block is listed before its records are, so an unwind loses nothing.
    MkvFrame** slot = ArrayAlloc(p, p->FramePools);
    auto* pool = static_cast<MkvFrame*>(Mkv_Alloc(p, sizeof(MkvFrame) * MKV_FRAME_POOL));
    if (pool == nullptr) {
      --p->FramePools.Count;
      Mkv_Fail(p, "Ouf of memory");
    }
    *slot = pool;
    for (uint32_t i = 0; i < MKV_FRAME_POOL; ++i) {
      pool[i] = MkvFrame{};
      pool[i].Next = i + 1 < MKV_FRAME_POOL ? &pool[i + 1] : nullptr;
    }
    p->FreeFrames = pool;
  }
  MkvFrame* frame = p->FreeFrames;
  p->FreeFrames = frame->Next;
  *frame = MkvFrame{};
  return frame;
}

void Mkv_FreeFrame(MkvParser* p, MkvFrame* frame) {
  p->Input->ReleaseRefs(p->Input, frame->Data);
  frame->Data = nullptr;
  frame->Next = p->FreeFrames;
  p->FreeFrames = frame;
}

MkvFrame* Mkv_PopFrame(MkvParser* p, uint32_t index) {
  MkvQueue& queue = p->Queues[index];
  MkvFrame* frame = queue.Head;
  if (frame == nullptr) return nullptr;
  queue.Head = frame->Next;
  if (queue.Head == nullptr) queue.Tail = nullptr;
  frame->Next = nullptr;
  return frame;
}

void Mkv_EmptyQueues(MkvParser* p) {
  for (uint32_t i = 0; i < p->Tracks.Count; ++i) Mkv_EmptyQueue(p, i);
}

namespace {

void Enqueue(MkvParser* p, uint32_t index, MkvFrame* frame) {
  MkvQueue& queue = p->Queues[index];
  frame->Next = nullptr;
  if (queue.Tail)
    queue.Tail->Next = frame;
  else
    queue.Head = frame;
  queue.Tail = frame;
}

bool Masked(uint32_t mask, uint32_t index) { return index < 32 && (mask & (uint32_t{1} << index)); }

bool HasQueuedOutside(const MkvParser* p, uint32_t mask) {
  for (uint32_t i = 0; i < p->Tracks.Count; ++i)
    if (!Masked(mask, i) && p->Queues[i].Head) return true;
  return false;
}

// The index of the track with number, or -1.
int32_t TrackIndex(const MkvParser* p, uint64_t number) {
  for (uint32_t i = 0; i < p->Tracks.Count; ++i)
    if (p->Tracks.Items[i]->Number == number) return static_cast<int32_t>(i);
  return -1;
}

// Blocks in a cluster, and elements between them, are at most this large.
constexpr uint64_t kMaxClusterChild = 0x400000;
// A cluster found by resynchronisation must be smaller than this.
constexpr uint64_t kMaxResyncCluster = 0x4000000;
// A read step parses about half the input's buffered bytes, at most this.
constexpr uint32_t kMaxStepBudget = 0x40000;
constexpr uint32_t kMaxLacedFrames = 256;

int32_t ReadByteOrFail(MkvParser* p, const char* error) {
  const int32_t c = p->Input->ReadByte(p->Input);
  if (c < 0) Mkv_Fail(p, error);
  return c;
}

// A variable-length integer of the lacing data: its value and its length.
uint64_t ReadLaceVint(MkvParser* p, int* length) {
  const int32_t first = ReadByteOrFail(p, "Unexpected EOF while reading lacing data");
  if (first == 0) Mkv_Fail(p, "Invalid first byte of EBML integer: 0");
  int n = 1;
  while (!(first & (0x80 >> (n - 1)))) ++n;
  uint64_t value = static_cast<uint64_t>(first) & (0xFFu >> n);
  for (int i = 1; i < n; ++i) value = value << 8 | static_cast<uint64_t>(ReadByteOrFail(p, "Unexpected EOF while reading lacing data"));
  *length = n;
  return value;
}

// What a Block left for the group around it to finish: its frames (the
// first and how many) and its time.
struct ParsedBlock {
  int32_t Track = -1;  // -1: nothing was queued
  MkvFrame* First = nullptr;
  uint32_t Count = 0;
  int64_t Time = 0;
  bool NotKey = false;  // a SimpleBlock without its key flag
};

// A Block or SimpleBlock whose data starts at the position and ends at
// end (never beyond the element around it); the position ends there.
ParsedBlock Mkv_ParseBlock(MkvParser* p, filepos_t end, bool simple) {
  ParsedBlock block;
  const uint64_t number = Ebml_ReadVint(p, nullptr);
  if (number > 255) Mkv_Fail(p, "Invalid track number in Block: %d", number);
  const int32_t index = TrackIndex(p, number);
  if (index < 0 || Masked(p->TrackMask, static_cast<uint32_t>(index))) {
    Mkv_SkipTo(p, end);
    return block;
  }
  uint8_t head[2];
  Mkv_ReadBytes(p, head, sizeof head);
  const int16_t relative = static_cast<int16_t>(head[0] << 8 | head[1]);
  const int32_t flags = p->Input->ReadByte(p->Input);
  if (flags < 0) Mkv_Fail(p, "Unexpected EOF while reading Block flags");
  const uint32_t lacing = (static_cast<uint32_t>(flags) >> 1) & 3;
  uint32_t count = 1;
  if (lacing != 0) count = static_cast<uint32_t>(ReadByteOrFail(p, "Unexpected EOF while reading lacing data")) + 1;

  const MkvTrackInfo* track = p->Tracks.Items[index];
  const int64_t scale = static_cast<int64_t>(p->FileInfo.TimecodeScale);
  const int64_t units = Mkv_Sub(Mkv_Add(p->ClusterTimecode, relative), p->FirstTimecode);
  const int64_t time = Mkv_MulFixed(Mkv_Mul(units, scale), track->TimecodeScale);

  // Frame sizes. Those before the last may not add up to more than the
  // block holds: the last would go negative.
  uint64_t sizes[kMaxLacedFrames];
  uint64_t sum = 0;
  bool valid = true;
  if (lacing == 1) {
    for (uint32_t i = 0; i + 1 < count; ++i) {
      uint64_t s = 0;
      int32_t c;
      do {
        c = ReadByteOrFail(p, "Unexpected EOF while reading lacing data");
        s += static_cast<uint64_t>(c);
      } while (c == 255);
      sizes[i] = s;
      sum += s;
    }
  } else if (lacing == 3 && count > 1) {
    int length;
    int64_t s = static_cast<int64_t>(ReadLaceVint(p, &length));
    sizes[0] = static_cast<uint64_t>(s);
    sum = sizes[0];
    for (uint32_t i = 1; i + 1 < count; ++i) {
      const uint64_t raw = ReadLaceVint(p, &length);
      const int64_t bias = (int64_t{1} << (7 * length - 1)) - 1;
      s += static_cast<int64_t>(raw) - bias;
      if (s < 0) valid = false;
      sizes[i] = static_cast<uint64_t>(std::max<int64_t>(s, 0));
      sum += sizes[i];
    }
  }
  const filepos_t dataStart = Mkv_Tell(p);
  const uint64_t rest = end > dataStart ? static_cast<uint64_t>(end - dataStart) : 0;
  if (lacing == 2) {
    for (uint32_t i = 0; i < count; ++i) sizes[i] = rest / count;
  } else if (lacing == 0 || count == 1) {
    sizes[0] = rest;
  } else {
    if (!valid || sum > rest) Mkv_Fail(p, "Invalid lacing sizes in Block around %llu", static_cast<uint64_t>(dataStart));
    sizes[count - 1] = rest - sum;
  }

  block.Track = index;
  block.Count = count;
  block.Time = time;
  block.NotKey = simple && !(flags & 0x80);
  for (uint32_t i = 0; i < count; ++i) {
    if (sizes[i] > INT32_MAX) Mkv_Fail(p, "Element in a cluster is too large around %llu, %X [%u]", static_cast<uint64_t>(dataStart), mkv_id::Block, sizes[i]);
    MkvFrame* frame = Mkv_NewFrame(p);
    frame->Start = frame->End = time;
    frame->Size = static_cast<uint32_t>(sizes[i]);
    frame->FilePos = Mkv_Tell(p);
    frame->Flags = MKV_FRAME_OPEN_END | MKV_FRAME_IS_KEY | (i > 0 ? MKV_FRAME_NO_OWN_START : 0);
    Enqueue(p, static_cast<uint32_t>(index), frame);
    frame->Data = p->Input->ReadRefs(p->Input, static_cast<int32_t>(sizes[i]));
    if (i == 0) block.First = frame;
  }
  Mkv_SkipTo(p, end);
  return block;
}

// End times and key flags of a block's frames once its group is read.
// duration: the BlockDuration in file units, or -1 without one.
void FinishBlock(MkvParser* p, const ParsedBlock& block, int64_t units, bool reference) {
  if (block.Track < 0) return;
  const MkvTrackInfo* track = p->Tracks.Items[block.Track];
  const int64_t defaultDuration = static_cast<int64_t>(track->DefaultDuration);
  const int64_t duration =
      units < 0 ? -1
                : Mkv_MulFixed(Mkv_Mul(units, static_cast<int64_t>(p->FileInfo.TimecodeScale)), track->TimecodeScale);
  const bool given = units >= 0;
  MkvFrame* frame = block.First;
  for (uint32_t i = 0; i < block.Count && frame; ++i, frame = frame->Next) {
    const bool last = i + 1 == block.Count;
    if (block.Count == 1) {
      if (given) {
        frame->End = Mkv_Add(block.Time, duration);
        frame->Flags &= ~MKV_FRAME_OPEN_END;
      } else if (defaultDuration != 0) {
        frame->End = Mkv_Add(block.Time, defaultDuration);
        frame->Flags &= ~MKV_FRAME_OPEN_END;
      }
    } else if (defaultDuration != 0 || given) {
      frame->Start = Mkv_Add(block.Time, Mkv_Mul(static_cast<int64_t>(i), defaultDuration));
      if (!given) {
        frame->End = Mkv_Add(frame->Start, defaultDuration);
        frame->Flags &= ~(MKV_FRAME_OPEN_END | MKV_FRAME_NO_OWN_START);
      } else if (!last) {
        frame->End = Mkv_Add(frame->Start, defaultDuration);
      } else {
        frame->End = Mkv_Add(block.Time, duration);
        frame->Flags &= ~MKV_FRAME_OPEN_END;
      }
    }
    if (block.NotKey || reference) frame->Flags &= ~MKV_FRAME_IS_KEY;
  }
}

// BlockAdditions of a parsed block: each BlockMore with exactly one
// BlockAdditional queues it as an extra frame after the block's frames.
void Mkv_ParseBlockAdditions(MkvParser* p, const MkvElement& additions, const ParsedBlock& block) {
  uint64_t addId = 1;
  Mkv_EachChild(Mkv_Children(p, additions), mkv_id::BlockMore, [&](const MkvElement& more) {
    MkvFrame* frame = nullptr;
    int found = 0;
    // The frame is queued at once (so an unwind releases its data) and
    // taken out again unless exactly one addition was found.
    MkvChildren children = Mkv_Children(p, more);
    MkvElement e;
    while (children.Step(e)) {
      if (e.Id == mkv_id::BlockAddID) {
        addId = readUInt(p, e.Size);
      } else if (e.Id == mkv_id::BlockAdditional && ++found == 1) {
        if (e.Size > kMaxClusterChild) Mkv_Fail(p, "Element in a cluster is too large around %llu, %X [%u]", static_cast<uint64_t>(e.Start), e.Id, e.Size);
        frame = Mkv_NewFrame(p);
        frame->Start = frame->End = block.Time;
        frame->Size = static_cast<uint32_t>(e.Size);
        frame->FilePos = e.Start;
        Enqueue(p, static_cast<uint32_t>(block.Track), frame);
        frame->Data = p->Input->ReadRefs(p->Input, static_cast<int32_t>(e.Size));
      }
    }
    if (frame == nullptr) return;
    frame->Flags = MKV_FRAME_NO_OWN_START | MKV_FRAME_OPEN_END | static_cast<uint32_t>(addId << MKV_FRAME_ADD_ID_SHIFT);
    if (found != 1) {
      // It is the queue's tail: unlink it.
      MkvQueue& queue = p->Queues[block.Track];
      MkvFrame* before = nullptr;
      for (MkvFrame* f = queue.Head; f != frame; f = f->Next) before = f;
      (before ? before->Next : queue.Head) = nullptr;
      queue.Tail = before;
      Mkv_FreeFrame(p, frame);
    }
  });
}

void Mkv_ParseBlockGroup(MkvParser* p, const MkvElement& group) {
  constexpr int kMaxBlocks = 2;
  ParsedBlock blocks[kMaxBlocks];
  int blockCount = 0;
  bool reference = false;
  int64_t duration = -1;
  MkvChildren children = Mkv_Children(p, group);
  MkvElement e;
  while (children.Step(e)) {
    switch (e.Id) {
      case mkv_id::Block: {
        if (blockCount == kMaxBlocks) break;
        const ParsedBlock block = Mkv_ParseBlock(p, e.End, false);
        if (block.Track < 0) {
          // A track not read: the rest of the group is skipped.
          Mkv_SkipTo(p, group.End);
          for (int i = 0; i < blockCount; ++i) FinishBlock(p, blocks[i], duration, reference);
          return;
        }
        blocks[blockCount++] = block;
        break;
      }
      case mkv_id::BlockDuration:
        duration = static_cast<int64_t>(readUInt(p, e.Size) & INT64_MAX);
        break;
      case mkv_id::ReferenceBlock:
        readUInt(p, e.Size);
        reference = true;
        break;
      case mkv_id::BlockAdditions:
        if (blockCount > 0) Mkv_ParseBlockAdditions(p, e, blocks[blockCount - 1]);
        break;
      default: break;
    }
  }
  if (blockCount == 0) Mkv_Fail(p, "Found a BlockGroup without Block");
  for (int i = 0; i < blockCount; ++i) FinishBlock(p, blocks[i], duration, reference);
}

void ParseBlockElement(MkvParser* p, const MkvElement& e) {
  if (e.Id == mkv_id::SimpleBlock) {
    FinishBlock(p, Mkv_ParseBlock(p, e.End, true), -1, false);
  } else {
    Mkv_ParseBlockGroup(p, e);
  }
}

// A Cluster's children up to its first block, which is parsed.
void ReadClusterStart(MkvParser* p, uint64_t size) {
  bool timecode = false;
  MkvChildren children = Mkv_Children(p, size);
  MkvElement e;
  for (filepos_t header = children.Next; children.Step(e); header = children.Next) {
    switch (e.Id) {
      case mkv_id::Cluster:
        // Clusters do not nest: the cluster's size was wrong, and the next
        // one starts here.
        Mkv_SeekTo(p, header);
        return;
      case mkv_id::Timecode:
        p->ClusterTimecode = static_cast<int64_t>(readUInt(p, e.Size));
        timecode = true;
        break;
      case mkv_id::ClusterPosition:
      case mkv_id::PrevSize:
        readUInt(p, e.Size);
        break;
      case mkv_id::SilentTracks: break;  // its track numbers change nothing
      case mkv_id::BlockGroup:
      case mkv_id::SimpleBlock:
        if (!timecode) Mkv_Fail(p, "Found BlockGroup before cluster TimeCode");
        if (e.Size > INT32_MAX) Mkv_Fail(p, "Element in a cluster is too large around %llu, %X [%u]", static_cast<uint64_t>(e.Start), e.Id, e.Size);
        ParseBlockElement(p, e);
        Mkv_SkipTo(p, e.End);
        return;
      default: break;
    }
  }
  Mkv_SkipTo(p, children.End);
}

// One read step from the current position: clusters and their blocks up to
// a budget of half the buffered bytes (at most kMaxStepBudget); -1 when the
// input cannot go to the position or its data ends, else 0.
int ReadStepBody(MkvParser* p) {
  const uint32_t budget = std::min(p->Input->BufferedBytes(p->Input) / 2, kMaxStepBudget);
  Mkv_SeekTo(p, p->CurrentPos);
  // An input that cannot go there (a stream that does not seek) has no
  // data for this step.
  if (Mkv_Tell(p) != p->CurrentPos) return -1;
  const filepos_t start = p->CurrentPos;
  while (Mkv_Tell(p) < p->SegmentEnd) {
    const int64_t id = Ebml_ReadId(p);
    if (id < 0) return -1;
    const uint64_t size = Ebml_ReadSize(p);
    if (id == mkv_id::Cluster) {
      ReadClusterStart(p, size);
    } else {
      // The current position normally lies between the blocks of a cluster.
      const filepos_t at = Mkv_Tell(p);
      if (size > kMaxClusterChild)
        Mkv_Fail(p, "Element in a cluster is too large around %llu, %X [%u]", static_cast<uint64_t>(at), id, size);
      const MkvElement e{static_cast<uint32_t>(id), size, at, Mkv_Offset(at, size)};
      if (id == mkv_id::BlockGroup || id == mkv_id::SimpleBlock) ParseBlockElement(p, e);
      Mkv_SkipTo(p, e.End);
    }
    p->CurrentPos = Mkv_Tell(p);
    if (p->CurrentPos > Mkv_Offset(start, budget)) break;
  }
  return 0;
}

// Looks for the next plausible Cluster from the input's position: true
// with the current position on it, false when there is none.
bool Resynchronise(MkvParser* p) {
  for (;;) {
    const filepos_t from = Mkv_Tell(p);
    if (from >= p->SegmentEnd) return false;
    const filepos_t at = p->Input->Scan(p->Input, from, mkv_id::Cluster);
    if (at < 0 || at >= p->SegmentEnd) return false;
    Mkv_SeekTo(p, at);
    if (Ebml_ReadId(p) < 0) return false;
    const uint64_t size = Ebml_ReadSize(p);
    if (size < kMaxResyncCluster) {
      p->Flags &= ~MKV_ERROR_STATE;
      p->CurrentPos = at;
      return true;
    }
  }
}

}  // namespace

int Mkv_ReadClusters(MkvParser* p) {
  if (p->CurrentPos >= p->SegmentEnd) return -1;
  constexpr int kMaxErrors = 4;
  int errors = 0;
  bool failed = false;
  bool resynchronised = false;
  for (;;) {
    int result = -1;
    const bool ok = Mkv_Recover(p, [&] {
      if (failed) {
        if (!Resynchronise(p)) return;
        resynchronised = true;
      }
      result = ReadStepBody(p);
    });
    if (ok) return result == 0 && resynchronised ? 1 : result;
    if (++errors == kMaxErrors) return -1;
    failed = true;
    p->CurrentPos = Mkv_Tell(p);
  }
}

int Mkv_FillQueues(MkvParser* p, uint32_t mask) {
  int result = 0;
  while (!HasQueuedOutside(p, mask)) {
    result = Mkv_ReadClusters(p);
    if (result < 0) return HasQueuedOutside(p, mask) ? 0 : -1;
  }
  return result;
}

bool Ebml_HasQueuedFrames(const MkvParser* p) { return p->Queues && HasQueuedOutside(p, 0); }

int Ebml_ReadFrame(MkvParser* p, uint32_t mask, MkvFrameInfo* out) {
  int answer = -1;
  Mkv_Recover(p, [&] {
    for (;;) {
      int32_t best = -1;
      for (uint32_t i = 0; i < p->Tracks.Count; ++i) {
        const MkvFrame* head = p->Queues[i].Head;
        if (Masked(mask, i) || head == nullptr) continue;
        if (best < 0 || static_cast<uint64_t>(head->Start) < static_cast<uint64_t>(p->Queues[best].Head->Start))
          best = static_cast<int32_t>(i);
      }
      if (best >= 0) {
        MkvFrame* frame = Mkv_PopFrame(p, static_cast<uint32_t>(best));
        *out = {static_cast<uint32_t>(best), frame->Start, frame->End, frame->FilePos, frame->Size, frame->Data,
                frame->Flags};
        frame->Data = nullptr;
        Mkv_FreeFrame(p, frame);
        answer = 0;
        return;
      }
      if ((p->Flags & MKV_ERROR_STATE) || Mkv_FillQueues(p, mask) < 0) return;
    }
  });
  return answer;
}
