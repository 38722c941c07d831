// Reading and seeking: the cursor over a track's sample tables, the choice
// of the next chunk across the tracks of a reader (the file is read in
// file order), packets cut from the reader's blocks, and seeks that snap
// video to its sync samples.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "formats/mp4/mp4_internal.h"
#include "framework/runtime/muldiv.h"

namespace mp4 {

namespace {

// Times saturate here, so that converting them can never overflow.
constexpr int64_t kTimeMax = INT64_MAX >> 20;
constexpr Tick kIntraOnlyTimeSlack = 1024;  // an intra-only landing this far off keeps the time asked for
constexpr int32_t kExactSlackDivisor = 256;  // exact seeks accept a sample 1/256 s late

const filepos_t* Offsets(const Mp4Track* t) { return Array_Data<filepos_t>(&t->ChunkOffsets); }
size_t OffsetCount(const Mp4Track* t) { return Array_Count<filepos_t>(&t->ChunkOffsets); }

int64_t AddTime(int64_t time, int64_t units) {
  return std::clamp(time + std::clamp(units, -2 * kTimeMax, 2 * kTimeMax), -kTimeMax, kTimeMax);
}

void SkipEmptyTimeEntries(const Mp4Track* t, Mp4SampleCursor* c) {
  const TimeEntry* entries = Array_Data<TimeEntry>(&t->TimeTable);
  const size_t count = Array_Count<TimeEntry>(&t->TimeTable);
  while (c->TimeEntryLeft == 0 && c->TimeEntry + 1 < count) c->TimeEntryLeft = entries[++c->TimeEntry].Count;
}

void AdvanceTime(const Mp4Track* t, Mp4SampleCursor* c, int64_t n) {
  const TimeEntry* entries = Array_Data<TimeEntry>(&t->TimeTable);
  const size_t count = Array_Count<TimeEntry>(&t->TimeTable);
  while (n > 0 && c->TimeEntry < count && c->TimeEntryLeft > 0) {
    const int64_t take = std::min(n, c->TimeEntryLeft);
    c->Time = AddTime(c->Time, MulDiv64(take, entries[c->TimeEntry].Delta, 1));
    c->TimeEntryLeft -= take;
    n -= take;
    SkipEmptyTimeEntries(t, c);
  }
}

// Moves the sync mark to the first sync index at or after upTo.
void AdvanceSync(const Mp4Track* t, Mp4SampleCursor* c, int64_t upTo) {
  if (c->NextSyncIndex == kNoSyncMarks) return;
  if (t->IntraOnly && c->SyncEnd == 0) {
    c->NextSyncIndex = upTo;  // every sample
    return;
  }
  while (c->NextSyncIndex != kSyncUsedUp && c->NextSyncIndex < upTo) {
    if (c->SyncRead >= c->SyncEnd) {
      c->NextSyncIndex = kSyncUsedUp;
      break;
    }
    const int64_t step = c->SyncDelta + ReadNumber(&t->SyncTable, &c->SyncRead, c->SyncEnd);
    if (__builtin_add_overflow(c->NextSyncIndex, step, &c->NextSyncIndex)) c->NextSyncIndex = kSyncUsedUp;
    c->SyncDelta = step;
  }
}

filepos_t NextChunkOffset(const Mp4Track* t, const Mp4SampleCursor& c) {
  return c.NextChunk < OffsetCount(t) ? Offsets(t)[c.NextChunk] : kNoChunk;
}

// Enters the next chunk, empty or not; false when none is left.
bool TakeChunk(const Mp4Track* t, Mp4SampleCursor* c) {
  const filepos_t offset = NextChunkOffset(t, *c);
  if (offset == kNoChunk) return false;
  ++c->NextChunk;
  const int64_t index = c->ChunkIndex++;
  const ChunkRun* map = Array_Data<ChunkRun>(&t->ChunkMap);
  const size_t runs = Array_Count<ChunkRun>(&t->ChunkMap);
  while (c->ChunkMapEntry + 1 < runs && index >= map[c->ChunkMapEntry + 1].FirstChunk) ++c->ChunkMapEntry;
  c->SamplesLeftInChunk = c->ChunkMapEntry < runs ? std::max<int64_t>(map[c->ChunkMapEntry].SamplesPerChunk, 0) : 0;
  c->SampleOffset = offset;
  return true;
}

// Nothing more is read from the track.
void EndCursor(const Mp4Track* t, Mp4SampleCursor* c) {
  c->NextChunk = OffsetCount(t);
  c->SamplesLeftInChunk = 0;
}

Demuxer* Base(Mp4Reader* m) { return &m->Base; }
int ReaderIndex(Mp4Reader* m, FormatReader* r) { return r == Format_Secondary(Base(m)) ? 1 : 0; }

void EndTrack(Mp4Reader* m, Mp4Track* t) {
  EndCursor(t, &t->Cursor);
  for (Mp4Track*& current : m->ReaderTrack)
    if (current == t) current = nullptr;
}

// Sizes above this are not sizes: the file's length when it is known.
int64_t SizeLimit(const Demuxer* d) { return d->FileSize >= 0 ? std::min<int64_t>(d->FileSize, INT32_MAX) : INT32_MAX; }

// The track on reader r whose next chunk comes first in the file (the
// earlier track on a tie); only connected tracks unless any.
Mp4Track* FirstChunkTrack(Mp4Reader* m, FormatReader* r, bool any) {
  Demuxer* d = Base(m);
  Mp4Track* best = nullptr;
  filepos_t bestOffset = kNoChunk;
  for (int i = 0; i < d->StreamCount; ++i) {
    Mp4Track* t = TrackAt(d, i);
    if (t->Base.Reader != r || (!any && !Connected(t))) continue;
    const filepos_t offset = NextChunkOffset(t, t->Cursor);
    if (offset < bestOffset) {
      best = t;
      bestOffset = offset;
    }
  }
  return best;
}

bool AnyConnected(Mp4Reader* m, FormatReader* r) {
  Demuxer* d = Base(m);
  for (int i = 0; i < d->StreamCount; ++i)
    if (d->Streams[i]->Reader == r && Connected(TrackAt(d, i))) return true;
  return false;
}

// Restarts a track and passes over its whole chunks that start before offset.
// Samples of one constant size are passed a chunk at a time: the chunk map
// may give a chunk billions of them.
void SkipChunksBefore(Mp4Track* t, filepos_t offset, int64_t limit) {
  Mp4SampleCursor& c = t->Cursor;
  Mp4_CursorReset(t, &c);
  const bool constantSize = !t->ChunkMode && t->ConstantSampleSize > 0;
  while (NextChunkOffset(t, c) < offset && TakeChunk(t, &c)) {
    while (c.SamplesLeftInChunk > 0) {
      PacketPlan plan;
      if (!PlanPacket(t, c, limit, &plan)) {
        EndCursor(t, &c);
        return;
      }
      if (constantSize) plan = PacketPlan{c.SamplesLeftInChunk, MulDiv64(c.SamplesLeftInChunk, plan.Bytes, 1)};
      AdvancePacket(t, &c, plan);
    }
  }
}

// Key snapping: a video track with sync marks of its own.
bool Snaps(const Mp4Track* t) {
  return t->Base.Format.Type == PACKET_VIDEO && (Array_Size(&t->SyncTable) > 0 || t->IntraOnly);
}

struct Landing {
  bool Found = false;
  Mp4SampleCursor Cursor{};  // before the sample
};

// Seeks reader r by its main stream; *time becomes the landing's time.
ErrorCode Mp4_SeekReader(Mp4Reader* m, FormatReader* r, Tick* time, filepos_t position, bool* exact) {
  Demuxer* d = Base(m);
  DemuxStream* mainStream = Format_MainStream(d, r);
  if (!mainStream) return ERR_NONE;  // nothing on it is read
  Mp4Track* main = Track(mainStream);
  const bool snapping = Snaps(main);
  if (!snapping) *exact = false;
  else if (main->IntraOnly) *exact = true;
  const bool hasTarget = *time >= 0;
  int64_t target = hasTarget ? static_cast<int64_t>(*time) * main->TimeScale / TICKSPERSEC : 0;
  if (snapping && *exact) target += main->TimeScale / kExactSlackDivisor + 1;
  const int64_t limit = SizeLimit(d);

  // Samples (packets, in ChunkMode) from the start, in order.
  Mp4SampleCursor c;
  Mp4_CursorReset(main, &c);
  const bool marks = c.NextSyncIndex != kNoSyncMarks;
  Landing candidate, taken;
  PacketPlan plan;
  while ((c.SamplesLeftInChunk > 0 || EnterChunk(main, &c)) && PlanPacket(main, c, limit, &plan)) {
    const bool sync = IsSyncSample(c);
    const bool early = !hasTarget || c.Time < target || (snapping && !sync);
    if (!early) {
      taken = !*exact || c.Time == target || !candidate.Found ? Landing{true, c} : candidate;
      break;
    }
    if (position >= 0 && c.SampleOffset >= position) {
      taken = Landing{true, c};
      break;
    }
    if (d->FileSize >= 0 && c.SampleOffset >= d->FileSize) break;  // the file holds no more samples
    if (sync || !marks) candidate = Landing{true, c};
    AdvancePacket(main, &c, plan);
  }
  if (!taken.Found) taken = candidate;  // ran off the tables
  if (!taken.Found) return ERR_NOT_SUPPORTED;
  const filepos_t offset = taken.Cursor.SampleOffset;
  if (r->Seek(r, offset, SEEK_ORIGIN_START) != ERR_NONE) return ERR_NOT_SUPPORTED;

  main->Cursor = taken.Cursor;
  m->ReaderTrack[ReaderIndex(m, r)] = main;
  const Tick landed = UnitsToTicks(main, taken.Cursor.Time);
  if (!main->IntraOnly || std::abs(static_cast<int64_t>(landed) - *time) < kIntraOnlyTimeSlack || *time < 0)
    *time = landed;
  for (int i = 0; i < d->StreamCount; ++i) {
    Mp4Track* t = TrackAt(d, i);
    if (t != main && t->Base.Reader == r) SkipChunksBefore(t, offset, limit);
  }
  return ERR_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------
// The cursor

void Mp4_CursorReset(const Mp4Track* t, Mp4SampleCursor* c) {
  *c = Mp4SampleCursor{};
  c->Time = t->StartBias;
  c->LastSize = t->ConstantSampleSize;
  c->SyncEnd = Array_Size(&t->SyncTable);
  c->SizeEnd = Array_Size(&t->SizeTable);
  if (Array_Count<TimeEntry>(&t->TimeTable) > 0) c->TimeEntryLeft = Array_Data<TimeEntry>(&t->TimeTable)[0].Count;
  SkipEmptyTimeEntries(t, c);
  if (c->SyncEnd > 0) {
    c->SyncDelta = c->NextSyncIndex = ReadNumber(&t->SyncTable, &c->SyncRead, c->SyncEnd);
  } else {
    c->NextSyncIndex = t->IntraOnly ? 0 : kNoSyncMarks;
  }
  c->SampleOffset = -1;
}

bool EnterChunk(const Mp4Track* t, Mp4SampleCursor* c) {
  while (TakeChunk(t, c))
    if (c->SamplesLeftInChunk > 0) return true;  // chunks without samples are passed over
  return false;
}

bool PlanPacket(const Mp4Track* t, const Mp4SampleCursor& c, int64_t limit, PacketPlan* plan) {
  if (c.SamplesLeftInChunk <= 0) return false;
  if (t->ChunkMode) {
    // Whole units: BytesPerPacket bytes per SamplesPerPacket samples when
    // the sample size is 1 and the packing is known, else the sample size
    // per sample.
    const bool packed = t->ConstantSampleSize == 1 && t->SamplesPerPacket > 0 && t->BytesPerPacket > 0;
    const int64_t unitSamples = packed ? t->SamplesPerPacket : 1;
    const int64_t unitBytes = packed ? t->BytesPerPacket : t->ConstantSampleSize;
    int64_t samples = c.SamplesLeftInChunk;
    int64_t bytes = MulDiv64(samples, unitBytes, unitSamples);
    if (bytes > kChunkPieceBytes && unitBytes > 0) {
      samples = std::min<int64_t>(samples, std::max<int64_t>(kChunkPieceBytes / unitBytes, 1) * unitSamples);
      bytes = MulDiv64(samples, unitBytes, unitSamples);
    }
    if (bytes < 0 || bytes > limit) return false;
    *plan = PacketPlan{samples, bytes};
    return true;
  }
  int64_t size = t->ConstantSampleSize;
  if (size == 0) {
    if (c.SizeRead >= c.SizeEnd) return false;  // no size left for this sample
    size_t at = c.SizeRead;
    const int64_t step = ReadNumber(&t->SizeTable, &at, c.SizeEnd) - c.SizeDelta;
    size = c.LastSize + step;
  }
  // A negative size, or one beyond the file, is no size.
  if (size < 0 || size > limit) return false;
  *plan = PacketPlan{1, size};
  return true;
}

bool IsSyncSample(const Mp4SampleCursor& c) {
  return c.NextSyncIndex == kNoSyncMarks || c.NextSyncIndex == c.SampleIndex;
}

void AdvancePacket(const Mp4Track* t, Mp4SampleCursor* c, const PacketPlan& plan) {
  if (!t->ChunkMode && t->ConstantSampleSize == 0 && c->SizeRead < c->SizeEnd) {
    const int64_t step = ReadNumber(&t->SizeTable, &c->SizeRead, c->SizeEnd) - c->SizeDelta;
    c->SizeDelta = step;
    c->LastSize += step;
  }
  AdvanceSync(t, c, c->SampleIndex + plan.Samples);
  AdvanceTime(t, c, plan.Samples);
  c->SampleIndex += plan.Samples;
  c->SamplesLeftInChunk -= plan.Samples;
  c->SampleOffset += plan.Bytes;
}

int64_t SampleCount(const Mp4Track* t) {
  size_t chunks = 0;
  while (chunks < OffsetCount(t) && Offsets(t)[chunks] != kNoChunk) ++chunks;
  const ChunkRun* map = Array_Data<ChunkRun>(&t->ChunkMap);
  const size_t runs = Array_Count<ChunkRun>(&t->ChunkMap);
  int64_t total = 0;
  for (size_t i = 0; i < runs && map[i].FirstChunk != kChunkMapEnd; ++i) {
    const int64_t next = i + 1 < runs ? std::min<int64_t>(map[i + 1].FirstChunk, static_cast<int64_t>(chunks))
                                      : static_cast<int64_t>(chunks);
    const int64_t span = next - std::max<int64_t>(map[i].FirstChunk, 0);
    if (span > 0 && __builtin_add_overflow(total, MulDiv64(span, std::max<int64_t>(map[i].SamplesPerChunk, 0), 1), &total))
      return INT64_MAX;
  }
  return total;
}

Tick UnitsToTicks(const Mp4Track* t, int64_t units) {
  if (t->TimeScale <= 0 || units <= 0) return 0;
  return static_cast<Tick>(std::min<int64_t>(MulDiv64(units, TICKSPERSEC, t->TimeScale), INT32_MAX));
}

// ---------------------------------------------------------------------------
// Members

ErrorCode Mp4_ReadFrame(Mp4Reader* m, FormatReader* r, QueueEntry* e) {
  const int index = ReaderIndex(m, r);
  const int64_t limit = SizeLimit(Base(m));
  for (;;) {
    Mp4Track* t = m->ReaderTrack[index];
    if (t && (!Connected(t) || t->Base.Reader != r || t->Cursor.SamplesLeftInChunk <= 0)) t = nullptr;
    if (!t) {
      m->ReaderTrack[index] = nullptr;
      t = FirstChunkTrack(m, r, false);
      if (!t) return ERR_END_OF_FILE;
      if (!EnterChunk(t, &t->Cursor)) continue;  // only empty chunks were left: it has ended
      m->ReaderTrack[index] = t;
    }
    Mp4SampleCursor& c = t->Cursor;
    PacketPlan plan;
    if (!PlanPacket(t, c, limit, &plan)) {
      EndTrack(m, t);
      continue;
    }
    if (r->Position != c.SampleOffset && r->Seek(r, c.SampleOffset, SEEK_ORIGIN_START) != ERR_NONE) {
      EndTrack(m, t);
      continue;
    }
    if (r->Available(r) < plan.Bytes) return ERR_NEED_MORE_DATA;
    BlockRef* refs = plan.Bytes > 0 ? r->ReadBlocks(r, static_cast<int32_t>(plan.Bytes)) : nullptr;
    if (Format_BlockRefsLength(refs) < plan.Bytes) {
      // The input ended inside the sample.
      Format_ReleaseBlockRefs(Base(m), refs);
      EndTrack(m, t);
      continue;
    }
    e->Refs = refs;
    e->Stream = &t->Base;
    e->Time = UnitsToTicks(t, c.Time);
    if (c.NextSyncIndex != kNoSyncMarks) e->Key = IsSyncSample(c) ? PACKET_KEY : 0;
    AdvancePacket(t, &c, plan);
    if (c.SamplesLeftInChunk <= 0) m->ReaderTrack[index] = nullptr;
    return ERR_NONE;
  }
}

// The first reader whose main stream is a video with sync marks is sought
// first, and the other one to the time it landed on; without such a video
// both go exactly where their main streams' samples start.
ErrorCode Mp4_Seek(Mp4Reader* m, Tick time, filepos_t position, bool exact) {
  Demuxer* d = Base(m);
  FormatReader* readers[2] = {Format_Primary(d), Format_Secondary(d)};
  int first = -1;
  for (int i = 0; i < 2 && first < 0; ++i) {
    const DemuxStream* s = Format_MainStream(d, readers[i]);
    if (s && Snaps(Track(const_cast<DemuxStream*>(s)))) first = i;
  }
  if (first >= 0) {
    const Mp4Track* main = Track(Format_MainStream(d, readers[first]));
    if (const ErrorCode e = Mp4_SeekReader(m, readers[first], &time, position, &exact); e != ERR_NONE) return e;
    if (main->IntraOnly) d->ResyncTime = time;  // synchronise to the picture's time
    if (const ErrorCode e = Mp4_SeekReader(m, readers[1 - first], &time, position, &exact); e != ERR_NONE) return e;
  } else {
    for (FormatReader* r : readers) {
      bool notExact = false;
      if (const ErrorCode e = Mp4_SeekReader(m, r, &time, position, &notExact); e != ERR_NONE) return e;
    }
  }
  Format_FlushAll(d);
  return ERR_NONE;
}

void Mp4_ReleaseStream(Mp4Reader* m, DemuxStream* s) {
  Mp4Track* t = Track(s);
  for (Array* table : {&t->SyncTable, &t->SizeTable, &t->TimeTable, &t->ChunkMap, &t->ChunkOffsets}) Array_Free(table);
  for (Mp4Track*& current : m->ReaderTrack)
    if (current == t) current = nullptr;
  if (m->CurrentTrack == t) m->CurrentTrack = nullptr;
}

void PositionReaders(Mp4Reader* m) {
  Demuxer* d = Base(m);
  for (int i = 0; i < 2; ++i) {
    FormatReader* r = &d->Readers[i];
    if (!r->Input) continue;
    // The consumers may join only after the streams are published: then
    // every track of the reader counts.
    Mp4Track* t = FirstChunkTrack(m, r, !AnyConnected(m, r));
    if (!t || !EnterChunk(t, &t->Cursor)) continue;
    m->ReaderTrack[i] = t;
    (void)r->Seek(r, t->Cursor.SampleOffset, SEEK_ORIGIN_START);
  }
}

}  // namespace mp4
