// The MP4 reader's header: the walk over the atom tree as resumable header
// steps, the table of atoms it handles, the movie and track headers,
// compressed and reference movies, the completion of tracks and of the
// header, and the class.
//
// A walk handles one sibling list. For each atom it waits until the bytes
// its handler needs are buffered, runs the handler, and moves to the atom's
// end; while everything it needs is buffered it goes on with the next
// sibling in the same step, otherwise the rest (handler, move, the next
// siblings) is deferred in that order, so the file is read depth first in
// file order as it arrives. Containers run the walk of their children.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "engine/tags/tag.h"
#include "formats/mp4/mp4_internal.h"
#include "framework/object/class.h"
#include "framework/runtime/muldiv.h"

namespace mp4 {

namespace {

constexpr FourCC kMdat = FOURCC("mdat");
constexpr FourCC kZlib = FOURCC("zlib");
constexpr int32_t kWaitAtom = -1;  // wait for the whole atom
constexpr int64_t kMinListRest = 9;  // a list with fewer bytes left has ended
constexpr int32_t kHeaderBytes = 8;
constexpr int32_t kLargeHeaderBytes = 16;  // size 1: a 64-bit size follows the type
// A compressed movie header inflates to at most this much, and to at most
// this many times its compressed size (more is refused as damage or a bomb).
constexpr uint32_t kInflatedMax = 16u << 20;
constexpr int64_t kInflateRatioMax = 64;
// Below one frame per second a video track's pictures are shown as stills.
constexpr uint32_t kSlowVideoFlags = PF_BLIT_HINT | PF_STILL | PF_NO_PREROTATE;
constexpr int64_t kRateScale = 1000;

Demuxer* Base(Mp4Reader* m) { return &m->Base; }

// duration x 16384 / scale ticks; 0 for a duration not above 0 or a scale of 0.
Tick DurationTicks(int64_t duration, int64_t scale) {
  if (duration <= 0 || scale <= 0) return 0;
  return static_cast<Tick>(std::min<int64_t>(MulDiv64(duration, TICKSPERSEC, scale), INT32_MAX));
}

// --- a FormatReader over memory (an inflated movie header) ----------------------------------
// Positions run from 0 to the size. The input counts as ended: everything
// is there, so Available answers READER_AVAILABLE_AT_END and reads past the
// end come back short.

struct MemoryReader {
  FormatReader Base;
  const uint8_t* Data;
  int64_t Size;
};
static_assert(std::is_standard_layout_v<MemoryReader>);

MemoryReader* Mem(FormatReader* r) { return reinterpret_cast<MemoryReader*>(r); }
int64_t MemLeft(FormatReader* r) { return std::max<int64_t>(Mem(r)->Size - r->Position, 0); }

ErrorCode MemSeek(FormatReader* r, filepos_t position, int origin) {
  filepos_t base = 0;
  if (origin == SEEK_ORIGIN_CURRENT) base = r->Position;
  else if (origin == SEEK_ORIGIN_END) base = Mem(r)->Size;
  else if (origin != SEEK_ORIGIN_START) return ERR_INVALID_PARAM;
  filepos_t target;
  if (__builtin_add_overflow(base, position, &target) || target < 0) return ERR_NOT_SUPPORTED;
  r->Position = target;
  return ERR_NONE;
}
bool MemEof(FormatReader* r) { return MemLeft(r) == 0; }
void MemSkip(FormatReader* r, filepos_t n) {
  if (n > 0) r->Position = n > INT64_MAX - r->Position ? INT64_MAX : r->Position + n;
}
int32_t MemRead(FormatReader* r, void* destination, int32_t n) {
  const int32_t k = static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(n, MemLeft(r)), 0, INT32_MAX));
  if (k > 0 && destination) std::memcpy(destination, Mem(r)->Data + r->Position, static_cast<size_t>(k));
  r->Position += k;
  return k;
}
int32_t MemRead8(FormatReader* r) {
  if (MemLeft(r) == 0) return -1;
  return Mem(r)->Data[r->Position++];
}
// Composed reads as the block reader composes them: a missing byte reads as 0xFF.
uint32_t MemCompose(FormatReader* r, int k, bool bigEndian) {
  uint32_t v = 0;
  for (int i = 0; i < k; ++i) {
    const uint32_t b = static_cast<uint32_t>(MemRead8(r)) & 0xFF;
    v = bigEndian ? v << 8 | b : v | b << (8 * i);
  }
  return v;
}
int32_t MemBE16(FormatReader* r) { return static_cast<int32_t>(MemCompose(r, 2, true)); }
int32_t MemLE16(FormatReader* r) { return static_cast<int32_t>(MemCompose(r, 2, false)); }
int32_t MemBE32(FormatReader* r) { return static_cast<int32_t>(MemCompose(r, 4, true)); }
int32_t MemLE32(FormatReader* r) { return static_cast<int32_t>(MemCompose(r, 4, false)); }
int32_t MemBE64(FormatReader* r) {
  (void)MemCompose(r, 4, true);
  return static_cast<int32_t>(MemCompose(r, 4, true));
}
int32_t MemLE64(FormatReader* r) {
  const uint32_t low = MemCompose(r, 4, false);
  (void)MemCompose(r, 4, false);
  return static_cast<int32_t>(low);
}
BlockRef* MemReadBlocks(FormatReader*, int32_t) { return nullptr; }  // no packets come from memory
bool MemNextBlock(FormatReader*) { return false; }
int32_t MemAvailable(FormatReader*) { return READER_AVAILABLE_AT_END; }
bool MemPeek(FormatReader* r, int32_t offset, void* destination, int32_t n) {
  if (offset < 0 || n < 0 || static_cast<int64_t>(offset) + n > MemLeft(r)) return false;
  if (destination) std::memcpy(destination, Mem(r)->Data + r->Position + offset, static_cast<size_t>(n));
  return true;
}

void InitMemoryReader(MemoryReader* mem, Demuxer* owner, const uint8_t* data, int64_t size) {
  std::memset(static_cast<void*>(mem), 0, sizeof(*mem));
  FormatReader* r = &mem->Base;
  r->Seek = MemSeek;
  r->Eof = MemEof;
  r->Skip = MemSkip;
  r->Read = MemRead;
  r->Read8 = MemRead8;
  r->ReadBE16 = MemBE16;
  r->ReadLE16 = MemLE16;
  r->ReadBE32 = MemBE32;
  r->ReadLE32 = MemLE32;
  r->ReadBE64 = MemBE64;
  r->ReadLE64 = MemLE64;
  r->ReadBlocks = MemReadBlocks;
  r->NextBlock = MemNextBlock;
  r->Available = MemAvailable;
  r->Peek = MemPeek;
  r->Owner = owner;
  r->Weight = -1;
  r->EndOfInput = 1;  // the base's own Available (a step's wait) answers "all there"
  r->Position = 0;
  r->RangeMin = INT64_MAX;
  mem->Data = data;
  mem->Size = size;
}

// --- steps of the walk ------------------------------------------------------------------------

ErrorCode SeekToEnd(Demuxer*, FormatReader* r, const void* args) {
  filepos_t end;
  std::memcpy(&end, args, sizeof(end));
  if (r->Position == end) return ERR_NONE;
  // An input that cannot seek is read through instead.
  if (r->Seek(r, end, SEEK_ORIGIN_START) != ERR_NONE && r->Position >= 0 && end > r->Position)
    r->Skip(r, end - r->Position);
  return ERR_NONE;
}

void WalkChildren(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  const WalkArgs children{a.End, a.Depth + 1};
  (void)Format_RunStep(Base(m), r, Mp4_WalkAtoms, &children, sizeof(children));
}

// --- handlers -----------------------------------------------------------------------------------

ErrorCode OnContainer(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  WalkChildren(m, r, a);
  return ERR_NONE;
}

ErrorCode OnMovie(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  m->MovieSeen = true;
  WalkChildren(m, r, a);
  return ERR_NONE;
}

ErrorCode FinishTrack(Demuxer* d, FormatReader*, const void*);

ErrorCode OnTrack(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  // A track inside a track is passed over, and so is one the stream table
  // has no room for.
  if (m->CurrentTrack) return ERR_NONE;
  auto* t = Track(Format_AddStream(Base(m), sizeof(Mp4Track)));
  if (!t) return ERR_NONE;
  t->MinChunkOffset = INT64_MAX;
  t->MaxChunkOffset = 0;
  m->CurrentTrack = t;
  WalkChildren(m, r, a);
  (void)Format_RunStep(Base(m), r, FinishTrack, nullptr, 0);
  return ERR_NONE;
}

// After the version byte: flags, then the times, 32-bit fields in version
// 0 and 64-bit in version 1. Answers the time scale and the duration
// (signed, so that an unknown duration of all ones reads as -1); false when
// the atom is too short.
bool ReadTimes(FormatReader* r, const AtomArgs& a, bool wide, uint32_t* scale, int64_t* duration) {
  if (Rest(r, a.End) < 3 + (wide ? 16 + 4 + 8 : 8 + 4 + 4)) return false;
  r->Skip(r, 3 + (wide ? 16 : 8));
  *scale = ReadU32(r);
  *duration = wide ? static_cast<int64_t>(ReadU64(r)) : static_cast<int32_t>(ReadU32(r));
  return true;
}

ErrorCode OnMovieHeader(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  uint32_t scale;
  int64_t duration;
  if (Rest(r, a.End) < 1 || !ReadTimes(r, a, r->Read8(r) == 1, &scale, &duration)) return ERR_NONE;
  m->MovieTimeScale = static_cast<int32_t>(std::min<uint32_t>(scale, INT32_MAX));
  Base(m)->Duration = DurationTicks(duration, m->MovieTimeScale);
  return ERR_NONE;
}

ErrorCode OnMediaHeader(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  Mp4Track* t = m->CurrentTrack;
  if (!t || Rest(r, a.End) < 1) return ERR_NONE;
  const int version = r->Read8(r);
  if (version != 0 && version != 1) {
    t->Duration = TICK_NOT_SET;  // a layout not known
    return ERR_NONE;
  }
  uint32_t scale;
  int64_t duration;
  if (!ReadTimes(r, a, version == 1, &scale, &duration)) return ERR_NONE;
  t->TimeScale = static_cast<int32_t>(std::min<uint32_t>(scale, INT32_MAX));
  t->Duration = DurationTicks(duration, t->TimeScale);
  Demuxer* d = Base(m);
  if (t->Duration > d->Duration) d->Duration = t->Duration;
  return ERR_NONE;
}

// The edit list: only the first edit's media time is kept, when the
// presentation starts after the track's first sample (B-pictures delay the
// first picture's composition time; an empty edit or a later edit leaves
// it at 0).
ErrorCode OnEditList(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  Mp4Track* t = m->CurrentTrack;
  if (!t || Rest(r, a.End) < 1) return ERR_NONE;
  const int version = r->Read8(r);
  if (version != 0 && version != 1) return ERR_NONE;
  // Flags and the entry count, then the first entry: its duration (movie
  // units), then its media time (-1: an empty edit).
  if (Rest(r, a.End) < 3 + 4 + (version == 1 ? 16 : 8)) return ERR_NONE;
  r->Skip(r, 3);
  if (ReadU32(r) == 0) return ERR_NONE;
  int64_t mediaTime;
  if (version == 1) {
    (void)ReadU64(r);
    mediaTime = static_cast<int64_t>(ReadU64(r));
  } else {
    (void)ReadU32(r);
    mediaTime = static_cast<int32_t>(ReadU32(r));
  }
  t->EditStart = std::max<int64_t>(mediaTime, 0);
  return ERR_NONE;
}

ErrorCode OnTrackHeader(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  Mp4Track* t = m->CurrentTrack;
  if (!t || Rest(r, a.End) < 1) return ERR_NONE;
  const bool wide = r->Read8(r) == 1;
  // Flags; times, track id, a reserved word and the duration; 8 reserved
  // bytes; then the layer.
  const int64_t skip = 3 + (wide ? 8 + 8 + 4 + 4 + 8 : 4 + 4 + 4 + 4 + 4) + 8;
  if (Rest(r, a.End) < skip + 2) return ERR_NONE;
  r->Skip(r, skip);
  t->Layer = static_cast<int16_t>(r->ReadBE16(r));
  return ERR_NONE;
}

// The version and flags word is there unless the word after it reads as
// the size of a child that fits (QuickTime writes meta without it).
ErrorCode OnMeta(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  const int64_t rest = Rest(r, a.End);
  uint8_t word[4];
  const bool peeked = rest >= 8 && r->Peek(r, 4, word, 4);
  const int64_t childSize = static_cast<int64_t>(word[0]) << 24 | word[1] << 16 | word[2] << 8 | word[3];
  if (!peeked || childSize <= rest - 4) r->Skip(r, std::min<int64_t>(4, rest));
  WalkChildren(m, r, a);
  return ERR_NONE;
}

ErrorCode LeaveReferenceMovie(Demuxer* d, FormatReader*, const void*) {
  Reader(d)->InReferenceMovie = false;
  return ERR_NONE;
}

ErrorCode OnReferenceMovie(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  m->InReferenceMovie = true;
  WalkChildren(m, r, a);
  (void)Format_RunStep(Base(m), r, LeaveReferenceMovie, nullptr, 0);
  return ERR_NONE;
}

ErrorCode OnCompressedMovieAtom(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  m->CompressionType = 0;
  WalkChildren(m, r, a);
  return ERR_NONE;
}

ErrorCode OnCompressionType(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  if (Rest(r, a.End) >= 4) m->CompressionType = ReadType(r);
  return ERR_NONE;
}

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<uint8_t, FreeDeleter>;

// cmvd: the movie header inflated and walked at once, from memory whose
// positions run from 0 to the inflated size. Other algorithms, sizes over
// the limits and inflate failures leave the atom ignored, and so does a
// compressed header inside a compressed header.
ErrorCode Mp4_OnCompressedMovie(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  if (m->CompressionType != kZlib || !r->Input) return ERR_NONE;
  const int64_t rest = Rest(r, a.End);
  if (rest < 4) return ERR_NONE;
  const uint32_t inflated = ReadU32(r);
  const int64_t compressed = rest - 4;
  if (inflated == 0 || inflated > kInflatedMax || inflated > compressed * kInflateRatioMax) return ERR_NONE;
  // zlib never grows data by more than a few bytes per 16 KB: bytes beyond
  // that are not needed to inflate the whole header.
  const int64_t take = std::min<int64_t>(compressed, inflated + inflated / 8 + 1024);
  Bytes source(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(take))));
  Bytes header(static_cast<uint8_t*>(std::malloc(inflated)));
  if (!source || !header) return ERR_NONE;
  const int32_t got = r->Read(r, source.get(), static_cast<int32_t>(take));
  size_t size = inflated;
  if (got <= 0 || Tag_InflateBuffer(header.get(), &size, source.get(), static_cast<size_t>(got)) != ERR_NONE)
    return ERR_NONE;
  source.reset();
  MemoryReader memory;
  InitMemoryReader(&memory, Base(m), header.get(), static_cast<int64_t>(size));
  WalkNow(m, &memory.Base, static_cast<filepos_t>(size), a.Depth + 1);
  return ERR_NONE;
}

// --- the table of atoms ----------------------------------------------------------------------------

struct AtomRow {
  FourCC Type;
  int32_t Wait;  // bytes buffered before the handler runs; kWaitAtom: the whole atom
  FormatStepFn Handler;
};

constexpr FormatStepFn kContainer = AtomStep<OnContainer>;
constexpr FormatStepFn kTable = AtomStep<Mp4_OnSampleTable>;
constexpr FormatStepFn kTag = AtomStep<Mp4_OnTagAtom>;
constexpr FormatStepFn k3gpp = AtomStep<Mp4_On3gppText>;

const AtomRow kAtoms[] = {
    {FOURCC("moov"), 0, AtomStep<OnMovie>},
    {FOURCC("trak"), 0, AtomStep<OnTrack>},
    {FOURCC("tkhd"), kWaitAtom, AtomStep<OnTrackHeader>},
    {FOURCC("mvhd"), kWaitAtom, AtomStep<OnMovieHeader>},
    {FOURCC("mdhd"), kWaitAtom, AtomStep<OnMediaHeader>},
    {FOURCC("stbl"), 0, kContainer},
    {FOURCC("minf"), 0, kContainer},
    {FOURCC("edts"), 0, kContainer},
    {FOURCC("elst"), kWaitAtom, AtomStep<OnEditList>},
    {FOURCC("mdia"), 0, kContainer},
    {FOURCC("udta"), 0, kContainer},
    {FOURCC("ilst"), 0, kContainer},
    {FOURCC("wave"), 0, kContainer},
    {FOURCC("----"), 0, kContainer},
    {FOURCC("rmda"), 0, kContainer},
    {FOURCC("rmra"), 0, AtomStep<OnReferenceMovie>},
    {FOURCC("rdrf"), kWaitAtom, AtomStep<Mp4_OnReference>},
    // Eight bytes: the word after the version decides the form, whatever
    // has arrived.
    {FOURCC("meta"), 8, AtomStep<OnMeta>},
    {FOURCC("stsd"), kWaitAtom, AtomStep<Mp4_OnSampleDescription>},
    {FOURCC("stss"), 8, kTable},
    {FOURCC("stsc"), 8, kTable},
    {FOURCC("stco"), 8, kTable},
    {FOURCC("co64"), 8, kTable},
    {FOURCC("ctts"), 8, kTable},
    {FOURCC("stts"), 8, kTable},
    {FOURCC("stsz"), 12, kTable},
    {FOURCC("stz2"), 12, kTable},
    {FOURCC("cmov"), 0, AtomStep<OnCompressedMovieAtom>},
    {FOURCC("dcom"), 4, AtomStep<OnCompressionType>},
    {FOURCC("cmvd"), kWaitAtom, AtomStep<Mp4_OnCompressedMovie>},
    {FOURCC("esds"), kWaitAtom, AtomStep<Mp4_OnEsds>},
    {FOURCC("SMI "), kWaitAtom, AtomStep<Mp4_OnCodecConfig>},
    {FOURCC("avcC"), kWaitAtom, AtomStep<Mp4_OnCodecConfig>},
    {FOURCC("data"), kWaitAtom, AtomStep<Mp4_OnData>},
    {FOURCC("name"), kWaitAtom, AtomStep<Mp4_OnName>},
    {FOURCC("chpl"), kWaitAtom, AtomStep<Mp4_OnChapterList>},
    {FOURCC("\xA9nam"), kWaitAtom, kTag},
    {FOURCC("\xA9" "ART"), kWaitAtom, kTag},
    {FOURCC("\xA9" "art"), kWaitAtom, kTag},
    {FOURCC("aART"), kWaitAtom, kTag},
    {FOURCC("aart"), kWaitAtom, kTag},
    {FOURCC("\xA9wrt"), kWaitAtom, kTag},
    {FOURCC("\xA9" "alb"), kWaitAtom, kTag},
    {FOURCC("\xA9" "day"), kWaitAtom, kTag},
    {FOURCC("\xA9too"), kWaitAtom, kTag},
    {FOURCC("\xA9" "cmt"), kWaitAtom, kTag},
    {FOURCC("\xA9gen"), kWaitAtom, kTag},
    {FOURCC("\xA9" "cpy"), kWaitAtom, kTag},
    {FOURCC("\xA9" "aut"), kWaitAtom, kTag},
    {FOURCC("\xA9" "des"), kWaitAtom, kTag},
    {FOURCC("covr"), kWaitAtom, kTag},
    {FOURCC("gnre"), kWaitAtom, kTag},
    {FOURCC("trkn"), kWaitAtom, kTag},
    {FOURCC("cpil"), kWaitAtom, kTag},
    {FOURCC("cprt"), kWaitAtom, k3gpp},
    {FOURCC("auth"), kWaitAtom, k3gpp},
    {FOURCC("titl"), kWaitAtom, k3gpp},
    {FOURCC("dscp"), kWaitAtom, k3gpp},
    {FOURCC("albm"), kWaitAtom, k3gpp},
    {FOURCC("perf"), kWaitAtom, k3gpp},
    {FOURCC("yrrc"), kWaitAtom, AtomStep<Mp4_OnRecordingYear>},
};

const AtomRow* FindAtom(FourCC type) {
  for (const AtomRow& row : kAtoms)
    if (row.Type == type) return &row;
  return nullptr;
}

// --- the end of a track and of the header ----------------------------------------------------------

template <typename T>
size_t Entries(const Array* a, bool (*terminator)(const T&)) {
  size_t n = 0;
  for (size_t i = 0; i < Array_Count<T>(a); ++i)
    if (!terminator(Array_Data<T>(a)[i])) ++n;
  return n;
}
bool OffsetEnd(const filepos_t& v) { return v == kNoChunk; }
bool TimeEnd(const TimeEntry& v) { return v.Count == kTimeEnd && v.Delta == 0; }
bool RunEnd(const ChunkRun& v) { return v.FirstChunk == kChunkMapEnd; }

// A track is complete when it has a format and all three tables it is read
// by; its packet rate follows from its sample count and duration.
ErrorCode FinishTrack(Demuxer* d, FormatReader*, const void*) {
  Mp4Reader* m = Reader(d);
  Mp4Track* t = m->CurrentTrack;
  if (!t) return ERR_NONE;
  if (t->Base.Format.Type == PACKET_NONE || Entries(&t->ChunkOffsets, OffsetEnd) == 0 ||
      Entries(&t->TimeTable, TimeEnd) == 0 || Entries(&t->ChunkMap, RunEnd) == 0) {
    DropTrack(m);
    return ERR_NONE;
  }
  PacketFormat& f = t->Base.Format;
  if (f.Type == PACKET_VIDEO && t->Duration > 0) {
    const int64_t rate = MulDiv64(SampleCount(t), int64_t{TICKSPERSEC} * kRateScale, t->Duration);
    f.PacketRate = Fraction{static_cast<int32_t>(std::min<int64_t>(rate, INT32_MAX)), static_cast<int32_t>(kRateScale)};
    if (f.PacketRate.Num < kRateScale) f.Video.Pixel.Flags |= kSlowVideoFlags;
  }
  // A video track whose edit starts the presentation after its first
  // sample: pictures come out of the decoder with the decoding times of
  // the packets that follow them by the reorder depth, which is the
  // composition time the edit counts from, so the edit's start (not the
  // composition-offset guess) brings the first picture to time 0, where
  // the sound starts. Start-up offsets only (under a second), as for the
  // guess.
  if (f.Type == PACKET_VIDEO && t->EditStart > 0 && t->EditStart < t->TimeScale) t->StartBias = -t->EditStart;
  // An audio track's edit that starts after its first sample leaves the
  // decoder's start-up out of the presentation: its first access unit only
  // primes the decoder.
  if (f.Type == PACKET_AUDIO && t->EditStart > 0) f.Audio.Flags |= AF_PRIMING;
  t->Base.Fragmented = t->ChunkMode ? 1 : 0;
  Mp4_CursorReset(t, &t->Cursor);
  m->CurrentTrack = nullptr;
  Format_CommitStream(d, &t->Base);
  return ERR_NONE;
}

ErrorCode HeaderDone(Demuxer* d, FormatReader* r, const void*) {
  Mp4Reader* m = Reader(d);
  if (!m->MovieSeen) return ERR_INVALID_DATA;
  for (int i = 0; i < d->StreamCount; ++i) {
    Mp4Track* t = TrackAt(d, i);
    if (t->Base.Format.Type == PACKET_VIDEO) t->Base.SortKey = t->Layer;
  }
  if (d->MetaHook.Fn) Mp4_ReadChapterTrack(m, r);
  if (m->HoldingNotify) {
    m->HoldingNotify = false;
    Format_HoldStreamNotify(d, false);
  }
  for (int i = 0; i < d->StreamCount; ++i) {
    const Mp4Track* t = TrackAt(d, i);
    if (t->MinChunkOffset <= t->MaxChunkOffset) Format_PlaceStream(d, i, t->MinChunkOffset, t->MaxChunkOffset);
  }
  PositionReaders(m);
  return ERR_NONE;
}

// --- members --------------------------------------------------------------------------------------

ErrorCode Mp4_Init(Mp4Reader* m) {
  Demuxer* d = Base(m);
  m->CompressionType = 0;
  m->FormatErrorReported = false;
  m->MovieSeen = false;
  m->InReferenceMovie = false;
  m->MovieTimeScale = 0;
  m->CurrentTrack = nullptr;
  m->CurrentTag = 0;
  m->ReaderTrack[0] = m->ReaderTrack[1] = nullptr;
  // Seeks are taken from the start: the tables decide where they land.
  d->HeaderDone = 1;
  // The player hears of the streams once, when the header is read (an
  // input whose header never finished still holds it).
  if (!m->HoldingNotify) {
    m->HoldingNotify = true;
    Format_HoldStreamNotify(d, true);
  }
  const WalkArgs top{INT64_MAX, 0};
  (void)Format_RunStep(d, Format_Primary(d), Mp4_WalkAtoms, &top, sizeof(top));
  (void)Format_RunStep(d, Format_Primary(d), HeaderDone, nullptr, 0);
  return ERR_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

int64_t Rest(const FormatReader* r, filepos_t end) { return r->Position < 0 ? 0 : std::max<int64_t>(end - r->Position, 0); }

uint32_t ReadU32(FormatReader* r) { return static_cast<uint32_t>(r->ReadBE32(r)); }

uint64_t ReadU64(FormatReader* r) {
  const uint64_t high = ReadU32(r);
  return high << 32 | ReadU32(r);
}

FourCC ReadType(FormatReader* r) { return static_cast<uint32_t>(r->ReadLE32(r)); }

void DropTrack(Mp4Reader* m) {
  Demuxer* d = Base(m);
  Mp4Track* t = m->CurrentTrack;
  m->CurrentTrack = nullptr;
  if (t && d->StreamCount > 0 && d->Streams[d->StreamCount - 1] == &t->Base) Format_RemoveLastStream(d);
}

void WalkNow(Mp4Reader* m, FormatReader* r, filepos_t end, int32_t depth) {
  const WalkArgs list{end, depth};
  (void)Format_RunStepNow(Base(m), r, Mp4_WalkAtoms, &list);
}

ErrorCode Mp4_WalkAtoms(Demuxer* d, FormatReader* r, const void* args) {
  Mp4Reader* m = Reader(d);
  WalkArgs list;
  std::memcpy(&list, args, sizeof(list));
  if (list.Depth > kMaxAtomDepth) return ERR_NONE;  // nested too deep: passed over
  for (;;) {
    const filepos_t start = r->Position;
    if (start < 0 || list.End - start < kMinListRest) {
      m->CurrentTag = 0;
      return ERR_NONE;
    }
    // Nothing is taken from the reader before the header is all there, so
    // a replay starts at the same place.
    uint8_t head[kLargeHeaderBytes];
    if (r->Available(r) < kHeaderBytes) return ERR_NEED_MORE_DATA;
    if (!r->Peek(r, 0, head, kHeaderBytes)) break;  // the input ended
    const uint32_t size32 = static_cast<uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    FourCC type;
    std::memcpy(&type, head + 4, 4);  // the four bytes in file order (little-endian host)
    uint64_t size = size32;
    int32_t headerBytes = kHeaderBytes;
    if (size32 == 1) {
      if (r->Available(r) < kLargeHeaderBytes) return ERR_NEED_MORE_DATA;
      if (!r->Peek(r, 0, head, kLargeHeaderBytes)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
      headerBytes = kLargeHeaderBytes;
    }
    // Valid: it ends after its own header and inside its parent (a size of
    // 0 is therefore invalid).
    if (size < static_cast<uint64_t>(headerBytes) || size > static_cast<uint64_t>(list.End - start)) break;
    // Once the movie is read, the media data ends the walk.
    if (m->MovieSeen && type == kMdat) return ERR_NONE;
    const filepos_t end = start + static_cast<filepos_t>(size);
    r->Skip(r, headerBytes);
    if (const AtomRow* row = FindAtom(type)) {
      const int64_t rest = end - r->Position;
      const int64_t wait = row->Wait == kWaitAtom ? rest : std::min<int64_t>(row->Wait, rest);
      (void)Format_WaitBytes(d, r, static_cast<int32_t>(std::min<int64_t>(wait, INT32_MAX)));
      const AtomArgs atom{end, list.Depth, type};
      (void)Format_RunStep(d, r, row->Handler, &atom, sizeof(atom));
    }
    (void)Format_RunStep(d, r, SeekToEnd, &end, sizeof(end));
    if (d->StepResult != ERR_NONE) {
      // Something waits for data (or failed): the next siblings come after it.
      (void)Format_RunStep(d, r, Mp4_WalkAtoms, &list, sizeof(list));
      return ERR_NONE;
    }
  }
  m->CurrentTag = 0;  // the list ends at an invalid header or the input's end
  return ERR_NONE;
}

}  // namespace mp4

const MetaEntry g_Mp4ReaderClass[] = {
    MetaClass(MP4_CLASS),
    MetaSize<mp4::Mp4Reader>(),
    MetaText(CTEXT_CONTENT_TYPES, u"video/mp4,video/x-m4v,video/quicktime,audio/mp4,video/3gpp"),
    MetaText(CTEXT_EXTENSIONS, u"mp4:V;3gp:V;3g2:V;k3g:V;m4a:A;m4b:A;m4v:V;mov:V;mqv:V;f4v:V"),
    // Top-level atoms through the first 4096 bytes: a movie-only atom met
    // before ftyp, skip or uuid rates the file; files that start with ftyp
    // are found by their content type and extension.
    MetaText(CTEXT_PROBE,
             u"scan(4096,or(eq(le32(4),'moov'),eq(le32(4),'wide'),eq(le32(4),'free'),eq(le32(4),'mdat'),"
             u"eq(le32(4),'pnot'),eq(le32(4),'prfl'),eq(le32(4),'udta')),!or(eq(le32(4),'ftyp'),"
             u"eq(le32(4),'skip'),eq(le32(4),'uuid')),fwd(be32))=100:-60"),
    META_FORMAT_MEMBER(Init, mp4::Mp4_Init),
    META_FORMAT_MEMBER(Seek, mp4::Mp4_Seek),
    META_FORMAT_MEMBER(ReadFrame, mp4::Mp4_ReadFrame),
    META_FORMAT_MEMBER(ReleaseStream, mp4::Mp4_ReleaseStream),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    MetaEnd(FORMAT_CLASS),
};
