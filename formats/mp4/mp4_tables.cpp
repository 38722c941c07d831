// Sample tables: stss, stsc, stco, co64, ctts, stsz, stz2 and stts, read
// while the atom is still arriving and kept in compact form. Sync indices
// and sample sizes become variable-length differences (a regular key-frame
// interval and sizes that alternate between two values store one byte per
// entry); time and chunk tables are kept as read.
//
// A table is read by a header step that takes what is buffered; when it
// has read something and more is to come, it requests its own continuation
// with its progress as the argument, so that a replay goes on where it
// stopped. Entries are read only inside their atom and only while the
// input has them: a count from the file never makes the reader read on.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "formats/mp4/mp4_internal.h"

namespace mp4 {

namespace {

constexpr FourCC kStss = FOURCC("stss");
constexpr FourCC kStsc = FOURCC("stsc");
constexpr FourCC kStco = FOURCC("stco");
constexpr FourCC kCo64 = FOURCC("co64");
constexpr FourCC kCtts = FOURCC("ctts");
constexpr FourCC kStsz = FOURCC("stsz");
constexpr FourCC kStz2 = FOURCC("stz2");
constexpr FourCC kStts = FOURCC("stts");
constexpr FourCC kS263 = FOURCC("S263");

constexpr int kGroupBits = 7;
constexpr int kMaxGroups = 10;  // a 64-bit value
constexpr size_t kBatchBytes = 4096;
// Sizes reserved for a size table beyond its entries, and the bytes an
// entry of an audio track's table is given (its sizes vary more).
constexpr size_t kSizeTableSlack = 1024;
constexpr int64_t kSyncTableMin = 2;  // an 'S263' track with fewer sync entries is intra-only

// Progress of a table: the argument of its steps.
struct TableArgs {
  filepos_t End;      // of the atom
  FourCC Type;
  int32_t EntryBytes; // bytes read per unit (stz2 with 4-bit fields: one byte holds two entries)
  int32_t FieldBits;  // stz2 field size
  int64_t Count;      // entries to read (bounded by the atom)
  int64_t Done;       // entries read
  DifferenceState Diff;  // sync and size tables
  int64_t Low;        // ctts: the lowest offset so far and the one before it
  int64_t PrevLow;
};

template <typename T>
bool AppendRecord(Array* a, const T& value) {
  return Array_Append(a, &value, sizeof(value), 0);
}

// One entry (or, for 4-bit fields, one byte of two entries) into the
// track's tables; false when memory runs out.
bool TakeEntry(Mp4Track* t, TableArgs* a, const uint8_t* p) {
  switch (a->Type) {
    case kStss:
      // 1-based in the file.
      return AppendSyncIndex(&t->SyncTable, &a->Diff, static_cast<int64_t>(Be32(p)) - 1);
    case kStsc: {
      const ChunkRun run{static_cast<int64_t>(Be32(p)) - 1, static_cast<int64_t>(Be32(p + 4))};
      return AppendRecord(&t->ChunkMap, run);
    }
    case kStco:
    case kCo64: {
      const filepos_t offset = a->Type == kStco ? static_cast<filepos_t>(Be32(p)) : static_cast<filepos_t>(Be64(p));
      // The first and last chunk often lie apart from the others (a header
      // sample, a tail): with three chunks or more they do not widen the range.
      const int64_t index = a->Done;
      if (a->Count < 3 || (index != 0 && index != a->Count - 1)) {
        t->MinChunkOffset = std::min(t->MinChunkOffset, offset);
        t->MaxChunkOffset = std::max(t->MaxChunkOffset, offset);
      }
      return AppendRecord(&t->ChunkOffsets, offset);
    }
    case kCtts: {
      const int64_t offset = static_cast<int32_t>(Be32(p + 4));
      if (offset <= a->Low) {
        a->PrevLow = std::min(a->PrevLow, a->Low);
        a->Low = offset;
      }
      return true;
    }
    case kStsz:
      return AppendSize(&t->SizeTable, &a->Diff, static_cast<int64_t>(Be32(p)));
    case kStz2:
      if (a->FieldBits == 16) return AppendSize(&t->SizeTable, &a->Diff, static_cast<int64_t>(p[0]) << 8 | p[1]);
      if (a->FieldBits == 8) return AppendSize(&t->SizeTable, &a->Diff, p[0]);
      // Two 4-bit sizes, high nibble first; the low one of the last byte
      // only when the count covers it.
      if (!AppendSize(&t->SizeTable, &a->Diff, p[0] >> 4)) return false;
      if (a->Done + 1 < a->Count) return AppendSize(&t->SizeTable, &a->Diff, p[0] & 0xF);
      return true;
    case kStts: {
      const TimeEntry entry{Be32(p), Be32(p + 4)};
      return AppendRecord(&t->TimeTable, entry);
    }
    default:
      return true;
  }
}

// Units (entries, or bytes of 4-bit entries) the table holds.
int64_t Units(const TableArgs& a) { return a.Type == kStz2 && a.FieldBits == 4 ? (a.Count + 1) / 2 : a.Count; }

void FinishTable(Mp4Track* t, const TableArgs& a) {
  switch (a.Type) {
    case kStss:
      if (t->Base.Format.Type == PACKET_VIDEO && t->Base.Format.Video.Pixel.FourCC == kS263 && a.Done < kSyncTableMin) {
        Array_Free(&t->SyncTable);
        t->IntraOnly = true;
      }
      break;
    case kStsc:
      (void)AppendRecord(&t->ChunkMap, ChunkRun{kChunkMapEnd, 0});
      break;
    case kStts:
      (void)AppendRecord(&t->TimeTable, TimeEntry{kTimeEnd, 0});
      break;
    case kStco:
    case kCo64:
      (void)AppendRecord(&t->ChunkOffsets, kNoChunk);
      break;
    case kCtts: {
      // The lowest composition offset, or (when that is negative) the one
      // before it, shifts every time when it is under a second.
      const int64_t bias = a.Low >= 0 ? a.Low : a.PrevLow;
      if (bias != 0 && std::abs(bias) < t->TimeScale) t->StartBias = bias;
      break;
    }
    default:
      break;
  }
}

// Reads what is buffered of a table; requests its own continuation when
// more is to come.
ErrorCode TableStep(Demuxer* d, FormatReader* r, const void* args) {
  TableArgs a;
  std::memcpy(&a, args, sizeof(a));
  Mp4Track* t = Reader(d)->CurrentTrack;
  if (!t) return ERR_NONE;
  const int64_t units = Units(a);
  int64_t unitsDone = a.Type == kStz2 && a.FieldBits == 4 ? (a.Done + 1) / 2 : a.Done;
  bool progressed = false;
  uint8_t batch[kBatchBytes];
  while (unitsDone < units) {
    const int32_t available = r->Available(r);
    if (available < a.EntryBytes) {
      if (!progressed) return ERR_NEED_MORE_DATA;
      (void)Format_RunStep(d, r, TableStep, &a, sizeof(a));
      return ERR_NONE;
    }
    const int64_t n =
        std::min({units - unitsDone, static_cast<int64_t>(available / a.EntryBytes),
                  static_cast<int64_t>(sizeof(batch) / static_cast<size_t>(a.EntryBytes))});
    const int32_t want = static_cast<int32_t>(n * a.EntryBytes);
    const int32_t got = r->Read(r, batch, want);
    const int64_t whole = got / a.EntryBytes;
    bool stored = true;
    for (int64_t i = 0; i < whole && stored; ++i) {
      stored = TakeEntry(t, &a, batch + i * a.EntryBytes);
      ++unitsDone;
      a.Done = a.Type == kStz2 && a.FieldBits == 4 ? std::min(unitsDone * 2, a.Count) : unitsDone;
    }
    progressed = true;
    // The input ended inside the table, or memory ran out: the rest of the
    // table is not stored.
    if (got < want || !stored) break;
  }
  FinishTable(t, a);
  return ERR_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Variable-length numbers

bool AppendNumber(Array* table, int64_t v) {
  int groups = 1;
  while (groups < kMaxGroups) {
    const int bits = kGroupBits * groups - 1;  // magnitude bits of a signed value of that many groups
    if (bits >= 63 || (v >= -(int64_t{1} << bits) && v < (int64_t{1} << bits))) break;
    ++groups;
  }
  uint8_t bytes[kMaxGroups];
  const uint64_t u = static_cast<uint64_t>(v);
  for (int i = 0; i < groups; ++i) {
    const int shift = kGroupBits * (groups - 1 - i);
    const uint64_t group = shift < 64 ? (u >> shift) & 0x7F : (v < 0 ? 0x7F : 0);
    bytes[i] = static_cast<uint8_t>(group << 1 | (i == groups - 1 ? 1 : 0));
  }
  return Array_Append(table, bytes, static_cast<size_t>(groups), 0);
}

int64_t ReadNumber(const Array* table, size_t* at, size_t end) {
  end = std::min(end, Array_Size(table));
  if (*at >= end) {
    *at = end;
    return 0;
  }
  const uint8_t* p = table->Begin;
  uint8_t b = p[(*at)++];
  uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(b)));
  while (!(b & 1)) {
    if (*at >= end) {
      *at = end;
      return 0;
    }
    b = p[(*at)++];
    v = v << kGroupBits | b;
  }
  return static_cast<int64_t>(v) >> 1;
}

bool AppendSyncIndex(Array* table, DifferenceState* state, int64_t index) {
  const int64_t step = index - state->Prev;
  if (!AppendNumber(table, step - state->PrevDiff)) return false;
  state->Prev = index;
  state->PrevDiff = step;
  return true;
}

bool AppendSize(Array* table, DifferenceState* state, int64_t size) {
  const int64_t step = size - state->Prev;
  if (!AppendNumber(table, step + state->PrevDiff)) return false;
  state->Prev = size;
  state->PrevDiff = step;
  return true;
}

// ---------------------------------------------------------------------------
// The atoms

ErrorCode Mp4_OnSampleTable(Mp4Reader* m, FormatReader* r, const AtomArgs& atom) {
  Mp4Track* t = m->CurrentTrack;
  if (!t) return ERR_NONE;
  const bool sizes = atom.Type == kStsz || atom.Type == kStz2;
  if (Rest(r, atom.End) < (sizes ? 12 : 8)) return ERR_NONE;
  TableArgs a{};
  a.End = atom.End;
  a.Type = atom.Type;
  a.Low = a.PrevLow = INT_MAX;
  (void)ReadU32(r);  // version and flags
  uint32_t field = 0;
  if (atom.Type == kStsz) {
    t->ConstantSampleSize = ReadU32(r);
  } else if (atom.Type == kStz2) {
    field = ReadU32(r) & 0xFF;
    if (field != 4 && field != 8 && field != 16) return ERR_NONE;  // other field sizes are not read
    t->ConstantSampleSize = 0;
    t->ChunkMode = false;
  }
  const int64_t count = ReadU32(r);
  switch (atom.Type) {
    case kStss: case kStco: a.EntryBytes = 4; break;
    case kStsc: a.EntryBytes = 12; break;
    case kCo64: case kCtts: case kStts: a.EntryBytes = 8; break;
    case kStsz: a.EntryBytes = 4; break;
    case kStz2: a.EntryBytes = field == 16 ? 2 : 1; a.FieldBits = static_cast<int32_t>(field); break;
    default: return ERR_NONE;
  }
  // The entries lie inside the atom.
  const int64_t room = Rest(r, atom.End) / a.EntryBytes;
  a.Count = std::min(count, field == 4 ? room * 2 : room);
  if (atom.Type == kStsz) {
    if (t->ConstantSampleSize != 0) {
      a.Count = 0;  // one size for all: no entries follow
      if (t->ConstantSampleSize == 1) t->ChunkMode = true;
    } else {
      t->ChunkMode = false;
      // Room for what the atom can hold, more for audio (its sizes vary
      // more); the array grows as entries really arrive.
      const size_t reserve = static_cast<size_t>(a.Count) * (t->Base.Format.Type == PACKET_AUDIO ? 2 : 1) + kSizeTableSlack;
      (void)Array_Reserve(&t->SizeTable, Array_Size(&t->SizeTable) + reserve, 0);
    }
  }
  (void)Format_RunStep(&m->Base, r, TableStep, &a, sizeof(a));
  return ERR_NONE;
}

}  // namespace mp4
