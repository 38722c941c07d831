// The MP4 reader's records and the functions its files share. Not for other
// code, except the reader's tests.
//
// Files: mp4_atoms.cpp (the atom walk and its table, the movie and track
// headers, compressed and reference movies, the class), mp4_entries.cpp
// (sample descriptions), mp4_tables.cpp (sample tables and their
// variable-length encoding), mp4_cursor.cpp (reading, seeking) and
// mp4_tags.cpp (tags and chapters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/demux/demux.h"
#include "formats/mp4/mp4.h"

namespace mp4 {

// Entry of a TimeTable: Count samples lasting Delta track units each.
struct TimeEntry {
  uint32_t Count;
  uint32_t Delta;
};

// Entry of a ChunkMap: from chunk FirstChunk (0-based) on, SamplesPerChunk
// samples per chunk.
struct ChunkRun {
  int64_t FirstChunk;
  int64_t SamplesPerChunk;
};

// The terminators of the tables (the cursor never depends on them: every
// walk is bounded by the arrays' sizes).
inline constexpr uint32_t kTimeEnd = 0x7FFFFFFF;        // TimeEntry count
inline constexpr int64_t kChunkMapEnd = 0x7FFFFFFF;     // ChunkRun first chunk
inline constexpr filepos_t kNoChunk = INT64_MAX;        // ChunkOffsets

// NextSyncIndex values besides a sample index.
inline constexpr int64_t kNoSyncMarks = -1;         // no sync table and not IntraOnly: every sample is key
inline constexpr int64_t kSyncUsedUp = INT64_MAX;   // the sync table is used up: no later sample is key

// The read position in a track's sample tables.
struct Mp4SampleCursor {
  int64_t Time;                // track units: decode time of the next sample plus StartBias
  int64_t SampleIndex;         // of the next sample
  int64_t SamplesLeftInChunk;  // of the chunk entered; 0: none entered
  int64_t SyncDelta;           // the last step between sync indices
  int64_t NextSyncIndex;       // the next sync sample, kNoSyncMarks or kSyncUsedUp
  int64_t SizeDelta;           // the last step between sample sizes
  int64_t LastSize;
  int64_t TimeEntryLeft;       // samples left in the current TimeTable entry
  size_t SyncRead, SyncEnd;    // bytes of SyncTable
  size_t TimeEntry;            // index into TimeTable
  size_t ChunkMapEntry;        // index into ChunkMap
  size_t SizeRead, SizeEnd;    // bytes of SizeTable
  size_t NextChunk;            // index into ChunkOffsets
  int64_t ChunkIndex;          // of the next chunk
  filepos_t SampleOffset;      // file position of the next sample of the chunk entered
};

struct Mp4Track {
  DemuxStream Base;
  Tick Duration;      // from mdhd; -1 for a header version other than 0 and 1
  int32_t TimeScale;  // track units per second
  // QuickTime sound packing: BytesPerPacket bytes hold SamplesPerPacket
  // samples (whole-chunk sizes of a constant sample size of 1).
  int32_t SamplesPerPacket;
  int32_t BytesPerPacket;
  int32_t Layer;   // from tkhd: the ordering key of video tracks
  bool IntraOnly;  // every sample decodes by itself
  bool ChunkMode;  // a whole chunk per packet (the stream is also Fragmented)
  filepos_t MinChunkOffset;  // byte range of the chunks (the first and last left out from three on)
  filepos_t MaxChunkOffset;
  int64_t StartBias;  // track units added to every decode time
  int64_t EditStart;  // track units: the media time the first edit starts the presentation at (0: none or at the start)
  Mp4SampleCursor Cursor;
  int64_t ConstantSampleSize;  // 0: the sizes are in SizeTable
  Array SyncTable;     // variable-length second differences of the sync sample indices
  Array SizeTable;     // variable-length sums of successive size steps
  Array TimeTable;     // TimeEntry
  Array ChunkMap;      // ChunkRun
  Array ChunkOffsets;  // filepos_t
};
static_assert(std::is_standard_layout_v<Mp4Track>);

struct Mp4Reader {
  Demuxer Base;
  FourCC CompressionType;    // dcom inside cmov, 0 elsewhere
  bool FormatErrorReported;  // the several-formats error was shown for this file
  bool MovieSeen;            // a moov atom was entered
  bool InReferenceMovie;     // inside rmra
  bool HoldingNotify;        // Init's hold on the streams-changed notification is not released yet
  int32_t EntryDepth;        // sample entries being read (their children are walked at once)
  int32_t MovieTimeScale;
  Mp4Track* CurrentTrack;  // the track whose trak atom is being parsed
  FourCC CurrentTag;       // the tag the next text or data atom is reported under
  Mp4Track* ReaderTrack[2];  // each FormatReader's current track (inside a chunk), or NULL
};
static_assert(std::is_standard_layout_v<Mp4Reader>);

inline Mp4Reader* Reader(Demuxer* d) { return reinterpret_cast<Mp4Reader*>(d); }
inline Mp4Track* Track(DemuxStream* s) { return reinterpret_cast<Mp4Track*>(s); }
inline Mp4Track* TrackAt(Demuxer* d, int i) { return Track(d->Streams[i]); }
inline bool Connected(const Mp4Track* t) { return t->Base.Pin.Node_ != nullptr; }
// Where tags go: the track being parsed, or the whole file.
inline const DemuxStream* TagStream(const Mp4Reader* m) { return m->CurrentTrack ? &m->CurrentTrack->Base : nullptr; }

// --- the atom walk (mp4_atoms.cpp) ------------------------------------------------------

// Nesting of atom lists: deeper lists are passed over.
inline constexpr int32_t kMaxAtomDepth = 16;

// Argument of a walk: the list's end and depth.
struct WalkArgs {
  filepos_t End;
  int32_t Depth;
};

// Argument of an atom's handler.
struct AtomArgs {
  filepos_t End;  // of the atom
  int32_t Depth;  // of the list the atom is in
  FourCC Type;    // the four bytes in file order
};

// One sibling list from the reader's position to End (a header step).
ErrorCode Mp4_WalkAtoms(Demuxer* d, FormatReader* r, const void* args);
// Walks a list at once (no step is deferred: the list must be buffered).
void WalkNow(Mp4Reader* m, FormatReader* r, filepos_t end, int32_t depth);
// Bytes of the atom left after the parse point (0 when past it).
int64_t Rest(const FormatReader* r, filepos_t end);
// Reads through the reader's operations: big-endian, and the four bytes of
// a type in file order.
uint32_t ReadU32(FormatReader* r);
uint64_t ReadU64(FormatReader* r);
FourCC ReadType(FormatReader* r);
// Drops the track being parsed (it is the last stream).
void DropTrack(Mp4Reader* m);

// Handlers are header steps over AtomArgs; this turns a function of the
// reader's own types into one.
template <ErrorCode (*Fn)(Mp4Reader*, FormatReader*, const AtomArgs&)>
ErrorCode AtomStep(Demuxer* d, FormatReader* r, const void* args) {
  AtomArgs a;
  std::memcpy(&a, args, sizeof(a));
  return Fn(Reader(d), r, a);
}

// --- handlers of the other files ---------------------------------------------------------

// mp4_entries.cpp
ErrorCode Mp4_OnSampleDescription(Mp4Reader* m, FormatReader* r, const AtomArgs& a);
ErrorCode Mp4_OnEsds(Mp4Reader* m, FormatReader* r, const AtomArgs& a);
ErrorCode Mp4_OnCodecConfig(Mp4Reader* m, FormatReader* r, const AtomArgs& a);  // avcC, SMI
// Writes the built-in palette of depth 2, 4 or 8 bits (4 bytes an entry,
// R, G, B, 0) into palette; false for other depths.
bool DefaultPalette(int bits, uint8_t* palette);

// mp4_tables.cpp
ErrorCode Mp4_OnSampleTable(Mp4Reader* m, FormatReader* r, const AtomArgs& a);

// mp4_tags.cpp
ErrorCode Mp4_OnTagAtom(Mp4Reader* m, FormatReader* r, const AtomArgs& a);
ErrorCode Mp4_OnData(Mp4Reader* m, FormatReader* r, const AtomArgs& a);
ErrorCode Mp4_OnName(Mp4Reader* m, FormatReader* r, const AtomArgs& a);
ErrorCode Mp4_On3gppText(Mp4Reader* m, FormatReader* r, const AtomArgs& a);
ErrorCode Mp4_OnRecordingYear(Mp4Reader* m, FormatReader* r, const AtomArgs& a);
ErrorCode Mp4_OnChapterList(Mp4Reader* m, FormatReader* r, const AtomArgs& a);
ErrorCode Mp4_OnReference(Mp4Reader* m, FormatReader* r, const AtomArgs& a);  // rdrf
// Tag of an iTunes or 3GPP atom type; 0 for others.
FourCC TagOfAtom(FourCC type);
// Reads the chapter track when the file has one (Mp4_HeaderDone).
void Mp4_ReadChapterTrack(Mp4Reader* m, FormatReader* r);

// --- variable-length numbers (mp4_tables.cpp) ---------------------------------------------

// Appends v (|v| at most 2^62) in 7-bit groups, most significant first,
// each in the upper seven bits of a byte whose lowest bit marks the last
// one. False when memory runs out.
[[nodiscard]] bool AppendNumber(Array* table, int64_t v);
// Reads the number at *at (bytes of table up to end) and moves past it; 0,
// and *at = end, when the bytes run out first.
int64_t ReadNumber(const Array* table, size_t* at, size_t end);

// Builders of SyncTable and SizeTable: the previous value and step.
struct DifferenceState {
  int64_t Prev;
  int64_t PrevDiff;
};
// The k-th sync index I: stores (I - I(k-1)) - D(k-1).
[[nodiscard]] bool AppendSyncIndex(Array* table, DifferenceState* state, int64_t index);
// The k-th size S: stores (S - S(k-1)) + D(k-1).
[[nodiscard]] bool AppendSize(Array* table, DifferenceState* state, int64_t size);

// --- the cursor (mp4_cursor.cpp) ----------------------------------------------------------

// Back to the first sample: Time = StartBias, nothing entered.
void Mp4_CursorReset(const Mp4Track* t, Mp4SampleCursor* c);
// Enters the next chunk holding samples; false when none is left.
bool EnterChunk(const Mp4Track* t, Mp4SampleCursor* c);
// The next packet of a cursor inside a chunk: one sample, or in ChunkMode
// the rest of the chunk (in pieces of whole samples of at most
// kChunkPieceBytes, so that a chunk of any size can be buffered).
struct PacketPlan {
  int64_t Samples;
  int64_t Bytes;
};
inline constexpr int64_t kChunkPieceBytes = 0x10000;
// False when the track has no valid size left: the size table is used up,
// or a size is negative or beyond limit bytes.
bool PlanPacket(const Mp4Track* t, const Mp4SampleCursor& c, int64_t limit, PacketPlan* plan);
// Whether the next sample is a sync sample (true for a track without
// sync marks).
bool IsSyncSample(const Mp4SampleCursor& c);
// Moves past the planned packet: sizes, times, sync marks, the offset.
void AdvancePacket(const Mp4Track* t, Mp4SampleCursor* c, const PacketPlan& plan);
// Samples in the chunk map (chunks bounded by the offsets present).
int64_t SampleCount(const Mp4Track* t);
// Track units to ticks (0 for negative times or a time scale of 0).
Tick UnitsToTicks(const Mp4Track* t, int64_t units);

// ReadFrame, Seek and ReleaseStream members; the header's end.
ErrorCode Mp4_ReadFrame(Mp4Reader* m, FormatReader* r, QueueEntry* e);
ErrorCode Mp4_Seek(Mp4Reader* m, Tick time, filepos_t position, bool exact);
void Mp4_ReleaseStream(Mp4Reader* m, DemuxStream* s);
// Positions each reader at its first chunk (Mp4_HeaderDone).
void PositionReaders(Mp4Reader* m);

}  // namespace mp4
