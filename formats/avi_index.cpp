// AVI reader (RAVI): the indexes. idx1 is read in 8 KB pages into one
// block, with each stream's frame count at every page start kept once the
// page was counted; the OpenDML super index is kept per stream and its
// standard indexes are read page by page when needed. From them come the
// stream maps of non-interleaved files and the seek targets.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "formats/avi_internal.h"
#include "framework/context/platform.h"
#include "framework/runtime/thread.h"
#include "framework/stream/stream.h"

namespace avi {

namespace {

constexpr int32_t kTailBytes = 16384;
constexpr int32_t kIndxHeaderBytes = 24;  // after the chunk header
constexpr int32_t kSuperEntryBytes = 16;
constexpr int32_t kStdEntryBytes = 8;
constexpr int kIdx1SearchChunks = 64;    // chunks walked from the end of movi to find idx1
constexpr int32_t kPageSkipMin = 1024;   // idx1 entries from which pages are skipped by their counts
constexpr int64_t kExactLead = 300;      // frames before the target walked for an exact video seek
constexpr int32_t kDroppedCheck = 1024;  // entries of the first standard index checked for drops

// Takes the -1 of StreamNumberOf as well, so an id that does not start with two digits gives
// nullptr.
AviStream* StreamAt(AviReader* a, int number) {
  return number >= 0 && number < kStreamNumbers ? a->ByNumber[number] : nullptr;
}

// Reads n bytes at position of the input without disturbing the input
// thread (its position is restored); answers the bytes read.
int32_t ReadAt(AviReader* a, filepos_t position, void* destination, int32_t n) {
  Demuxer* d = Base(a);
  Stream* input = Format_Primary(d)->Input;
  if (!input || position < 0 || n <= 0) return 0;
  // The lock is held from saving the position to restoring it, so no other holder of InputLock
  // reads from the place this call moved to.
  LockGuard lock(d->InputLock);
  const filepos_t back = Stream_Seek(input, 0, SEEK_ORIGIN_CURRENT);
  if (back < 0) return 0;
  size_t got = 0;
  if (Stream_Seek(input, position, SEEK_ORIGIN_START) == position)
    (void)Stream_Read(input, destination, static_cast<size_t>(n), &got);
  (void)Stream_Seek(input, back, SEEK_ORIGIN_START);
  return static_cast<int32_t>(got);
}

// The last two id characters must be in ChunkIdChars and the flags may hold nothing but the key
// bit: 0 and 0x10 pass, 0x100 does not.
bool PlausibleEntry(const AviReader* a, const uint8_t* e) {
  return StreamNumberOf(e) >= 0 && a->ChunkIdChars[e[2]] && a->ChunkIdChars[e[3]] && (Le32(e + 4) & ~kKeyFrameFlag) == 0;
}

bool AppendSkip(AviStream* s, int64_t frame) { return Array_Append(&s->SkipFrames, &frame, sizeof(frame), 64 * sizeof(frame)); }

// --- idx1 ----------------------------------------------------------------------------------

int32_t PageCount(const AviReader* a) { return (a->Idx1Count + kPageEntries - 1) / kPageEntries; }

// Finds idx1 after movi and sizes every stream's PageFrames; false (the
// error reported) when there is none to use.
bool FindIdx1(AviReader* a) {
  if (a->Idx1State != 0) return a->Idx1State > 0;
  // Set before the search, so a failure on the way out leaves -1 and later calls answer false at
  // once instead of walking the file again.
  a->Idx1State = -1;
  Demuxer* d = Base(a);
  const filepos_t size = a->InputSize >= 0 ? a->InputSize : d->FileSize;
  filepos_t at = a->MoviEnd;
  for (int i = 0; i < kIdx1SearchChunks && at >= 0 && (size < 0 || at + 8 <= size); ++i) {
    uint8_t h[9];
    const int32_t got = ReadAt(a, at, h, 9);
    if (got < 8) break;
    // An odd movi end may be followed by a pad byte. With MoviEnd 1001 and idx1 at 1002, the ninth
    // byte lets the id be matched one further on, and the header is moved down for the code below.
    if (std::memcmp(h, "idx1", 4) != 0 && (at & 1) && got == 9 && std::memcmp(h + 1, "idx1", 4) == 0) {
      ++at;
      std::memmove(h, h + 1, 8);
    }
    const uint32_t chunk = Le32(h + 4);
    if (std::memcmp(h, "idx1", 4) == 0) {
      a->Idx1Start = at + 8;
      int64_t count = chunk / kIdx1EntryBytes;
      // A cut-off file counts just the whole entries it holds: a chunk claiming 1600 bytes with
      // 808 left gives 50 entries, not 100.
      if (size >= 0) count = std::min<int64_t>(count, std::max<filepos_t>(size - a->Idx1Start, 0) / kIdx1EntryBytes);
      a->Idx1Count = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX / kIdx1EntryBytes));
      if (a->Idx1Count <= 0) break;
      // One slot more than pages, as slot p + 1 holds the count after page p: 1000 entries make 2
      // pages and 3 slots.
      const size_t frames = static_cast<size_t>(PageCount(a)) + 1;
      for (int k = 0; k < d->StreamCount; ++k) {
        auto* s = reinterpret_cast<AviStream*>(d->Streams[k]);
        if (!Array_Resize(&s->PageFrames, frames * sizeof(int64_t), 0)) return false;
        Array_Data<int64_t>(&s->PageFrames)[0] = 0;
      }
      a->PagesCounted = 0;
      a->CurrentPage = -1;
      a->Idx1State = 1;
      return true;
    }
    // RIFF chunks are padded to even length, so a 7-byte chunk moves the walk on by 16.
    at += 8 + static_cast<filepos_t>(chunk) + (chunk & 1);
  }
  ReportIndexError(a);
  return false;
}

// Page p in IndexPage; answers its entries, 0 after a failed read.
int32_t LoadPage(AviReader* a, int32_t p) {
  const int32_t entries = std::min(kPageEntries, a->Idx1Count - p * kPageEntries);
  if (entries <= 0) return 0;
  if (a->CurrentPage != p) {
    // Forgotten before the read, since a failed read may leave the buffer partly overwritten and
    // it must not pass for the old page.
    a->CurrentPage = -1;
    const int32_t bytes = entries * kIdx1EntryBytes;
    if (ReadAt(a, a->Idx1Start + static_cast<filepos_t>(p) * kPageBytes, a->IndexPage.Data, bytes) != bytes) {
      ReportIndexError(a);
      return 0;
    }
    a->CurrentPage = p;
  }
  // Judged once, from the first entry. A position is offset + MoviStart - Idx1Base: with base 4 an
  // offset of 4 gives MoviStart, and with base MoviStart the offset is used as it stands.
  if (p == 0 && !a->Idx1BaseKnown) {
    a->Idx1BaseKnown = 1;
    a->Idx1Base = static_cast<filepos_t>(Le32(a->IndexPage.Data + 8)) == a->MoviStart ? a->MoviStart : 4;
  }
  // Pages are counted in order and once each, so loading a page again, or before the pages ahead
  // of it were counted, leaves PageFrames alone.
  if (p == a->PagesCounted && p < PageCount(a)) {
    // Counting the page gives every stream's count at the next page.
    Demuxer* d = Base(a);
    for (int k = 0; k < d->StreamCount; ++k) {
      auto* s = reinterpret_cast<AviStream*>(d->Streams[k]);
      int64_t* f = Array_Data<int64_t>(&s->PageFrames);
      if (Array_Count<int64_t>(&s->PageFrames) > static_cast<size_t>(p + 1)) f[p + 1] = f[p];
    }
    for (int32_t i = 0; i < entries; ++i) {
      const uint8_t* e = a->IndexPage.Data + i * kIdx1EntryBytes;
      AviStream* s = StreamAt(a, StreamNumberOf(e));
      if (s && Array_Count<int64_t>(&s->PageFrames) > static_cast<size_t>(p + 1))
        Array_Data<int64_t>(&s->PageFrames)[p + 1] += FramesOf(s, Le32(e + 12));
    }
    ++a->PagesCounted;
  }
  return entries;
}

int64_t PageStart(const AviStream* s, int32_t p) {
  return static_cast<size_t>(p) < Array_Count<int64_t>(&s->PageFrames) ? Array_Data<int64_t>(&s->PageFrames)[p] : 0;
}

// --- OpenDML standard indexes --------------------------------------------------------------

struct StdEntry {
  filepos_t Position;  // of the chunk header
  uint32_t Size;       // without the key bit
  bool Key;
};

// Calls fn(entry) for the entries of the standard index at offset until
// fn answers false; false when the index could not be read.
template <typename F>
bool WalkStdIndex(AviReader* a, filepos_t offset, F&& fn) {
  // An early stop by fn still answers true, so a caller that needs to know about the stop keeps
  // its own flag.
  uint8_t h[8 + kIndxHeaderBytes];
  // ix## in the data, or an indx chunk in the header holding a standard index.
  const bool read = ReadAt(a, offset, h, sizeof(h)) == static_cast<int32_t>(sizeof(h));
  const bool named = read && h[0] == 'i' && (h[1] == 'x' || std::memcmp(h, "indx", 4) == 0);
  if (!named || Le16(h + 8) != 2 || h[11] != 1) {
    ReportIndexError(a);
    return false;
  }
  const uint32_t chunk = Le32(h + 4);
  // The stated count is held to what the chunk can contain: 824 bytes have room for (824 - 24) / 8
  // = 100 entries.
  const int64_t fits = chunk > kIndxHeaderBytes ? (chunk - kIndxHeaderBytes) / kStdEntryBytes : 0;
  const int64_t count = std::min<int64_t>(Le32(h + 12), fits);
  const filepos_t base = static_cast<filepos_t>(Le64(h + 20));
  const int32_t perPage = kPageBytes / kStdEntryBytes;
  // fn must not load an idx1 page or walk another index, because the entries still to come are
  // read from this shared buffer.
  a->CurrentPage = -1;  // IndexPage is used here
  for (int64_t first = 0; first < count; first += perPage) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(perPage, count - first));
    const filepos_t at = offset + 8 + kIndxHeaderBytes + first * kStdEntryBytes;
    if (ReadAt(a, at, a->IndexPage.Data, n * kStdEntryBytes) != n * kStdEntryBytes) {
      ReportIndexError(a);
      return false;
    }
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* e = a->IndexPage.Data + i * kStdEntryBytes;
      const uint32_t size = Le32(e + 4);
      // Entry offsets point at the chunk's data, 8 bytes after its header: base 1000000 and offset
      // 520 give position 1000512.
      const StdEntry entry{base + Le32(e) - 8, size & ~kNotKeyBit, (size & kNotKeyBit) == 0};
      if (!fn(entry)) return true;
    }
  }
  return true;
}

SuperEntry* SuperEntries(AviStream* s) { return Array_Data<SuperEntry>(&s->SuperIndex); }
size_t SuperCount(const AviStream* s) { return Array_Count<SuperEntry>(&s->SuperIndex); }

// --- the stream maps -----------------------------------------------------------------------

void Widen(AviStream* s, filepos_t position, uint32_t size) {
  // The end counts the 8-byte chunk header but not a pad byte: a chunk of 100 bytes at 5000 takes
  // the range to 5108.
  s->MinOffset = std::min(s->MinOffset, position);
  s->MaxOffset = std::max(s->MaxOffset, position + 8 + static_cast<filepos_t>(size));
}

// Each stream's ranges and SkipFrames from its OpenDML indexes.
bool MapFromOdml(AviReader* a, AviStream* s) {
  int64_t frame = 0;
  for (size_t i = 0; i < SuperCount(s); ++i) {
    const bool read = WalkStdIndex(a, SuperEntries(s)[i].Offset, [&](const StdEntry& e) {
      // An entry without data goes into the skip list instead of the range, yet frame still moves
      // on by what FramesOf gives it, keeping later frame numbers in step with the index.
      if (e.Size == 0) {
        if (!AppendSkip(s, frame)) return false;
      } else {
        Widen(s, e.Position, e.Size);
      }
      frame += FramesOf(s, e.Size);
      return true;
    });
    if (!read) return false;
  }
  return true;
}

void MapFromIdx1(AviReader* a) {
  if (!FindIdx1(a)) return;
  Demuxer* d = Base(a);
  int64_t frames[kStreamNumbers] = {};
  filepos_t previous = -1;
  for (int32_t p = 0; p < PageCount(a); ++p) {
    const int32_t n = LoadPage(a, p);
    if (n == 0) return;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* e = a->IndexPage.Data + i * kIdx1EntryBytes;
      const int number = StreamNumberOf(e);
      AviStream* s = StreamAt(a, number);
      const filepos_t position = static_cast<filepos_t>(Le32(e + 8)) + a->MoviStart - a->Idx1Base;
      const uint32_t size = Le32(e + 12);
      // Streams with a super index were mapped by MapFromOdml; taking them here too would list
      // their dropped frames twice.
      if (s && SuperCount(s) == 0) {
        // Two signs of a frame without its own data: no bytes at the position of the entry just
        // before, whichever stream that was, or the same position as the stream's own last entry.
        // If frames 10 and 11 both point at 5000, frame 11 is listed.
        if ((size == 0 && position == previous) || position == s->LastOffset) {
          if (!AppendSkip(s, frames[number])) return;
        } else if (size > 0) {
          Widen(s, position, size);
        }
        s->LastOffset = position;
        frames[number] += FramesOf(s, size);
      }
      previous = position;
    }
  }
  (void)d;
}

// --- seeking ---------------------------------------------------------------------------------

struct Landing {
  filepos_t Position = -1;
  int64_t Frames[kStreamNumbers];  // counts of the reader's streams there
};

bool OnReader(const AviStream* s, const FormatReader* r) { return s && s->Base.Reader == r; }

// Through idx1: the landing of the main stream for the target count.
bool FindInIdx1(AviReader* a, FormatReader* r, AviStream* main, int64_t target, bool exact, Landing* chosen) {
  if (!FindIdx1(a)) return false;
  const bool video = main->Base.Format.Type == PACKET_VIDEO;
  // The walk has to start early enough to meet a key before the wanted frame. For an exact video
  // seek with target 5000, a page is passed by just while the next page starts below 4700.
  const int64_t lead = exact && video ? kExactLead : 0;
  // Pages whose main-stream counts end before the target are passed by.
  int32_t page = 0;
  if (a->Idx1Count >= kPageSkipMin) {
    while (page + 1 < PageCount(a)) {
      // Loading a page is what counts it, and so fills the slot for page + 1 that the next line
      // reads.
      if (page + 1 > a->PagesCounted && LoadPage(a, page) == 0) return false;
      if (PageStart(main, page + 1) + lead >= target) break;
      ++page;
    }
  }
  Landing counts;
  for (int k = 0; k < kStreamNumbers; ++k) counts.Frames[k] = a->ByNumber[k] ? PageStart(a->ByNumber[k], page) : 0;
  Landing lastKey;
  bool found = false;
  for (int32_t p = page; p < PageCount(a) && !found; ++p) {
    const int32_t n = LoadPage(a, p);
    if (n == 0) return false;
    for (int32_t i = 0; i < n && !found; ++i) {
      const uint8_t* e = a->IndexPage.Data + i * kIdx1EntryBytes;
      const int number = StreamNumberOf(e);
      AviStream* s = StreamAt(a, number);
      if (!OnReader(s, r)) continue;
      const uint32_t size = Le32(e + 12);
      if (s == main) {
        const filepos_t position = static_cast<filepos_t>(Le32(e + 8)) + a->MoviStart - a->Idx1Base;
        // An entry pointing outside movi is not landed on, though its frames still count.
        const bool inside = position >= a->MoviStart && position < a->MoviEnd;
        const bool key = !video || (Le32(e + 4) & kKeyFrameFlag);
        if (inside && key && size > 0) {
          counts.Position = position;
          if (counts.Frames[number] >= target) {
            *chosen = exact && lastKey.Position >= 0 ? lastKey : counts;  // exact: the last key at or before the frame
            found = true;
            break;
          }
          // Copies the counts of all streams at this key, so falling back to it needs no second
          // walk.
          lastKey = counts;
        }
      }
      // Added after the test, so the counts at a landing are those before its chunk.
      counts.Frames[number] += FramesOf(s, size);
    }
  }
  // No key reached the target, as with a time past the end: the last key serves, or the end of
  // movi when there was no key at all.
  if (!found) {
    if (lastKey.Position >= 0) {
      *chosen = lastKey;
    } else {
      *chosen = counts;
      chosen->Position = a->MoviEnd;
    }
  }
  return true;
}

// Through the main stream's OpenDML indexes; the reader's other streams go
// to their first entry at or after the landing.
bool FindInOdml(AviReader* a, FormatReader* r, AviStream* main, int64_t target, bool exact, Landing* chosen) {
  const bool video = main->Base.Format.Type == PACKET_VIDEO;
  const int64_t lead = exact && video ? kExactLead : 0;
  Landing counts, lastKey, lastEntry;
  bool found = false;
  const int number = main->Number;
  for (size_t i = 0; i < SuperCount(main) && !found; ++i) {
    const SuperEntry& super = SuperEntries(main)[i];
    // An index ending too far before the target is passed by its recorded EndFrame without being
    // read. The last one is walked in any case, so a target past the end can still find a key to
    // fall back on.
    if (super.EndFrame + lead < target && i + 1 < SuperCount(main)) continue;
    int64_t frame = super.FirstFrame;
    const bool read = WalkStdIndex(a, super.Offset, [&](const StdEntry& e) {
      if (e.Size > 0) lastEntry.Position = e.Position;
      if (e.Size > 0 && (e.Key || !video)) {
        counts.Position = e.Position;
        counts.Frames[number] = frame;
        if (frame >= target) {
          *chosen = exact && lastKey.Position >= 0 ? lastKey : counts;
          found = true;
          return false;
        }
        // Outlives the walk of one index, so a target near the start of an index can fall back to
        // a key in the one before.
        lastKey = counts;
      }
      frame += FramesOf(main, e.Size);
      return true;
    });
    if (!read) return false;
  }
  if (!found) {
    *chosen = lastKey.Position >= 0 ? lastKey : lastEntry;
    if (chosen->Position < 0) return false;
  }
  // The other streams: their counts at their first entry from the landing.
  for (int k = 0; k < kStreamNumbers; ++k) {
    AviStream* s = a->ByNumber[k];
    if (!OnReader(s, r) || s == main) continue;
    // An estimate from the main stream's time, kept for a stream without a super index; for others
    // the walk below replaces it.
    chosen->Frames[k] = CountAtTime(s, TimeOfCount(main, chosen->Frames[number]));
    // HighestData: the last chunk a standard index lists, once it was read
    // whole; an index wholly before the landing is passed by its count.
    int64_t frame = 0;
    bool done = false;
    for (size_t i = 0; i < SuperCount(s) && !done; ++i) {
      SuperEntry& super = SuperEntries(s)[i];
      // The last index is exempt, so a landing beyond the stream's data still gives the count at
      // its end.
      if (i + 1 < SuperCount(s) && super.HighestData >= 0 && super.HighestData < chosen->Position) continue;
      frame = super.FirstFrame;
      filepos_t highest = -1;
      const bool read = WalkStdIndex(a, super.Offset, [&](const StdEntry& e) {
        if (e.Position >= chosen->Position) {
          done = true;
          return false;
        }
        highest = std::max(highest, e.Position);
        frame += FramesOf(s, e.Size);
        return true;
      });
      // Stored only after a full walk, because one stopped at the landing has seen just part of
      // the index.
      if (read && !done) super.HighestData = highest;
      // The next index's recorded start replaces the walked sum, which also bridges an index that
      // could not be read.
      if (!done && i + 1 < SuperCount(s)) frame = SuperEntries(s)[i + 1].FirstFrame;
    }
    if (SuperCount(s) > 0) chosen->Frames[k] = frame;
  }
  return true;
}

}  // namespace

// --- the tail scan -----------------------------------------------------------------------------

void ScanIndexTail(AviReader* a) {
  Demuxer* d = Base(a);
  const filepos_t size = a->InputSize;
  if (size < kIdx1EntryBytes) return;
  MemBlock block{};
  if (!Mem_AllocBlock(a, kTailBytes, &block, false)) return;
  const filepos_t from = std::max<filepos_t>(size - kTailBytes, 0);
  const int32_t got = ReadAt(a, from, block.Data, static_cast<int32_t>(size - from));
  const uint8_t* b = block.Data;
  // The last entry: one that ends the data, or one just before JUNK.
  int32_t last = -1;
  // How the entries are aligned in the window is not known, so the search goes back one byte at a
  // time. Only the first position tried can end the data; after that, JUNK has to follow.
  for (int32_t p = got - kIdx1EntryBytes; p >= 0 && last < 0; --p) {
    if (!PlausibleEntry(a, b + p)) continue;
    const bool atEnd = p + kIdx1EntryBytes == got;
    const bool beforeJunk = p + kIdx1EntryBytes + 4 <= got && std::memcmp(b + p + kIdx1EntryBytes, "JUNK", 4) == 0;
    if (atEnd || beforeJunk) last = p;
  }
  if (last >= 0) {
    // Once set, this makes ReadIndxChunk leave out its own check for empty entries.
    a->IndexTailValid = 1;
    int32_t first = last;
    while (first - kIdx1EntryBytes >= 0 && PlausibleEntry(a, b + first - kIdx1EntryBytes)) first -= kIdx1EntryBytes;
    int previousNumber = -1;
    filepos_t previousOffset = -1;
    filepos_t lastOffset[kTailStreams];
    std::fill(std::begin(lastOffset), std::end(lastOffset), -1);
    for (int32_t p = first; p <= last; p += kIdx1EntryBytes) {
      const uint8_t* e = b + p;
      const int number = StreamNumberOf(e);
      const filepos_t offset = Le32(e + 8);
      const uint32_t bytes = Le32(e + 12);
      ++a->TailEntries;
      if (number < kTailStreams) {
        // A run is a stretch of neighbouring entries of one stream: 00 00 01 00 gives Runs[0] = 2
        // and Runs[1] = 1.
        if (number != previousNumber) ++a->Runs[number];
        if (lastOffset[number] == offset) a->NeedStreamMaps = 1;
        lastOffset[number] = offset;
      }
      // An empty entry at its neighbour's offset settles the question, so the scan stops, and
      // TailEntries and Runs cover just the entries up to here.
      if (bytes == 0 && offset == previousOffset) {
        a->NeedStreamMaps = 1;
        break;
      }
      previousNumber = number;
      previousOffset = offset;
    }
  }
  Mem_FreeBlock(a, &block);
  (void)d;
}

// --- indx ----------------------------------------------------------------------------------------

void ReadIndxChunk(AviReader* a, FormatReader* r, uint32_t size) {
  // The caller has read the 8-byte header, so the chunk starts 8 before the reader's position. A
  // standard index held in the header is found again by this offset.
  const filepos_t chunkStart = r->Position - 8;
  const filepos_t end = r->Position + static_cast<filepos_t>(size) + (size & 1);
  uint8_t h[kIndxHeaderBytes];
  if (size < kIndxHeaderBytes || r->Read(r, h, kIndxHeaderBytes) != kIndxHeaderBytes) {
    r->Skip(r, end - r->Position);
    return;
  }
  // The stream comes from the chunk id stored in the index, not from the stream header read last.
  AviStream* s = StreamAt(a, StreamNumberOf(h + 8));
  const int32_t longs = static_cast<int32_t>(Le16(h));
  const int32_t type = h[3];
  // Never more entries than the chunk, and the file, hold.
  filepos_t room = static_cast<filepos_t>(size) - kIndxHeaderBytes;
  if (a->InputSize >= 0) room = std::min(room, std::max<filepos_t>(a->InputSize - r->Position, 0));
  const int64_t count = Le32(h + 4);
  // The first index taken for a stream stands; later ones are read past.
  if (s && count > 0 && SuperCount(s) == 0) {
    // Durations are in samples for byte-counted audio, while the counts are bytes: 48000 samples
    // of 4 bytes make a span of 192000.
    const int64_t scale = s->ByteMode ? std::max(s->SampleSize, 1) : 1;
    if (longs == 4 && type == 0) {
      const int64_t n = std::min<int64_t>(count, room / kSuperEntryBytes);
      if (Array_Resize(&s->SuperIndex, static_cast<size_t>(n) * sizeof(SuperEntry), 0)) {
        int64_t frame = 0;
        int64_t i = 0;
        for (; i < n; ++i) {
          uint8_t e[kSuperEntryBytes];
          if (r->Read(r, e, kSuperEntryBytes) != kSuperEntryBytes) break;
          // 32 bits times 31 fits; a crafted run of durations stops the
          // count at the largest rather than wrapping it.
          const int64_t span = Le32(e + 12) * scale;
          const int64_t next = frame > INT64_MAX - span ? INT64_MAX : frame + span;
          // Each EndFrame is the next entry's FirstFrame, so seeks can pass an index by its counts
          // alone.
          SuperEntries(s)[i] = {static_cast<filepos_t>(Le64(e)), Le32(e + 8), frame, next, -1};
          frame = next;
        }
        Array_Shrink(&s->SuperIndex, static_cast<size_t>(n - i) * sizeof(SuperEntry));  // entries not read
      }
    } else if (longs == 2 && type == 1) {
      const int64_t n = std::min<int64_t>(count, room / kStdEntryBytes);
      // A standard index right in the header is wrapped as a super index of one entry that points
      // at this chunk, so seeks and maps have a single form to handle. WalkStdIndex accepts the id
      // indx for this case.
      int64_t frames = 0;
      for (int64_t i = 0; i < n; ++i) {
        uint8_t e[kStdEntryBytes];
        if (r->Read(r, e, kStdEntryBytes) != kStdEntryBytes) break;
        frames += FramesOf(s, Le32(e + 4) & ~kNotKeyBit);
      }
      const SuperEntry one{chunkStart, size + 8, 0, frames, -1};
      (void)Array_Append(&s->SuperIndex, &one, sizeof(one), 0);
    }
    if (SuperCount(s) > 0) {
      a->HasOdmlIndex = 1;
      // OpenDML data goes on past the first RIFF list, so the cap taken from that list's size is
      // lifted.
      if (a->InputSize >= 0) Base(a)->FileSize = a->InputSize;
      if (s->Base.Format.Type == PACKET_VIDEO && !a->IndexTailValid && !a->NeedStreamMaps) {
        // The check ends at the first empty entry or after 1024 entries. ReadAt puts the input
        // back, so header reading goes on from where it was.
        int32_t seen = 0;
        (void)WalkStdIndex(a, SuperEntries(s)[0].Offset, [&](const StdEntry& e) {
          if (e.Size == 0) a->DroppedFrames = 1;
          return e.Size != 0 && ++seen < kDroppedCheck;
        });
      }
    }
  }
  if (r->Position < end) r->Skip(r, end - r->Position);
}

// --- stream maps ---------------------------------------------------------------------------------

void BuildStreamMaps(AviReader* a) {
  Demuxer* d = Base(a);
  bool idx1 = false;
  for (int k = 0; k < d->StreamCount; ++k) {
    auto* s = reinterpret_cast<AviStream*>(d->Streams[k]);
    Array_Clear(&s->SkipFrames);
    // An empty range has its start above its end, so the first Widen sets both.
    s->MinOffset = INT64_MAX;
    s->MaxOffset = 0;
    s->LastOffset = -1;
    // Streams with a super index each walk their own; the rest share one pass over idx1 after the
    // loop, when the ranges and LastOffset of all of them have been reset.
    if (SuperCount(s) > 0)
      (void)MapFromOdml(a, s);
    else
      idx1 = true;
  }
  if (idx1) MapFromIdx1(a);
  for (int k = 0; k < d->StreamCount; ++k) {
    auto* s = reinterpret_cast<AviStream*>(d->Streams[k]);
    // A list that cannot be closed with kSkipEnd is dropped whole, since the closing entry is part
    // of its form.
    if (Array_Count<int64_t>(&s->SkipFrames) > 0 && !AppendSkip(s, kSkipEnd)) Array_Clear(&s->SkipFrames);
    ResetSkipCursor(s);
    // A stream for which no chunk was found keeps its inverted range and is not placed.
    if (s->MinOffset < s->MaxOffset && a->NeedStreamMaps) Format_PlaceStream(d, s->Base.Index, s->MinOffset, s->MaxOffset);
  }
  for (FormatReader* r : {Format_Primary(d), Format_Secondary(d)})
    if (r->Input && r->RangeMin <= r->RangeMax && r->RangeMin != r->Position) (void)r->Seek(r, r->RangeMin, SEEK_ORIGIN_START);
}

// --- seeking -------------------------------------------------------------------------------------

ErrorCode SeekReader(AviReader* a, FormatReader* r, Tick time, filepos_t position, bool exact) {
  Demuxer* d = Base(a);
  const int ri = ReaderIndex(a, r);
  Landing chosen;
  for (int64_t& f : chosen.Frames) f = 0;
  AviStream* main = reinterpret_cast<AviStream*>(Format_MainStream(d, r));
  if (!main) {
    for (int k = 0; k < d->StreamCount && !main; ++k)
      if (d->Streams[k]->Reader == r) main = reinterpret_cast<AviStream*>(d->Streams[k]);
  }
  // Both values at or below 0 mean the start, which needs no index, so a file without one can
  // still be rewound.
  if ((time <= 0 && position <= 0) || !main) {
    chosen.Position = r->RangeMin <= r->RangeMax ? r->RangeMin : a->MoviStart;
    time = 0;
  } else {
    if (time < 0) time = 0;  // a file position alone: seeks go by time
    // The searches stop at the first key at or above target. With keys at 100 and 200 and frame
    // 150 wanted, exact gives target 151, key 200 ends the search and 100 is chosen; otherwise 200
    // is. The added 1 matters for frame 100 itself: target 101 lets that key become the last one
    // seen.
    int64_t target = CountAtTime(main, time) + (exact ? 1 : 0);
    const bool found = SuperCount(main) > 0 ? FindInOdml(a, r, main, target, exact, &chosen)
                                            : FindInIdx1(a, r, main, target, exact, &chosen);
    if (!found) return ERR_NOT_SUPPORTED;
  }
  // Kept to go back to if the seek fails. Stream counts change only after a successful seek, so
  // they still match the old place then.
  const filepos_t old = r->Position;
  ErrorCode e = r == Format_Primary(d) ? Format_SeekInputForced(d, chosen.Position, SEEK_ORIGIN_START)
                                      : r->Seek(r, chosen.Position, SEEK_ORIGIN_START);
  if (e != ERR_NONE) {
    if (old >= 0) (void)r->Seek(r, old, SEEK_ORIGIN_START);
    return ERR_NOT_SUPPORTED;
  }
  // Streams on the other reader keep their counts, since this call moves just the one reader.
  for (int k = 0; k < kStreamNumbers; ++k) {
    AviStream* s = a->ByNumber[k];
    if (!OnReader(s, r)) continue;
    s->FrameCount = chosen.Frames[k];
    s->CheckLag = 1;
    ResetSkipCursor(s);
  }
  // The time of the place landed on, not the one asked for. A time above 0 also means main is set,
  // as the branch without it zeroed time.
  a->RepositionTime[ri] = time > 0 ? TimeOfCount(main, main->FrameCount) : -1;
  a->Scanning[ri] = 0;
  return ERR_NONE;
}

// State 0 makes the next FindIdx1 search again, and a successful search restarts the page
// counting.
void FreeIndex(AviReader* a) {
  a->CurrentPage = -1;
  a->Idx1State = 0;
}

}  // namespace avi
