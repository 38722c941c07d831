// Transport stream filter (TSST): packet size detection, the program
// association and program map tables, unit reassembly per PID and the
// "{TS}" record stream it reads out.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "formats/ts/ts.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/runtime/buffer.h"
#include "framework/stream/stream.h"

namespace {

constexpr int32_t kPidCount = 8192;
constexpr int32_t kTsPacket = 188;     // the packet proper; 192- and 204-byte forms carry more around it
constexpr int32_t kPayloadMax = 184;
constexpr size_t kInputStep = 4096;    // growth of the input buffer
constexpr size_t kUnitStep = 4096;
constexpr size_t kReadMin = 2048;      // the least read from the input at a time
constexpr int32_t kStartOver = -2;     // Continuity: nothing assembled (after a seek)
constexpr int32_t kBroken = -1;        // Continuity: the unit is dropped at the next unit start
constexpr int32_t kPatValue = 0;
constexpr uint32_t kSyncByte = 0x47;

struct TsFilter;
struct TsPid;
// Called with an assembled section; true passes the unit on, false drops it.
using SectionHandler = bool (*)(TsFilter* filter, TsPid* pid);

struct TsPid {
  int32_t Value;       // the PID of an elementary stream, 0 for the association table, TS_PROGRAM_MAP_ID for a map
  int32_t Continuity;  // expected next continuity counter, or kStartOver / kBroken
  ByteBuffer Unit;     // record header and payloads
  SectionHandler Handler;
  int32_t Generation;
};

struct TsFilter {
  StreamFilter Base;
  int32_t PacketSize;     // 0 until detected
  int32_t Ended;          // the input reported its end
  ByteBuffer Input;       // input bytes not yet walked
  filepos_t InputPos;     // input position of Input.Read
  TsPid* Ready;           // the completed unit being read out, or NULL
  size_t ReadOffset;      // bytes of it already read
  int32_t ProgramNumber;  // the program followed, -1 none
  int32_t Generation;
  TsPid** Pids;           // kPidCount slots
};
static_assert(std::is_standard_layout_v<TsFilter> && std::is_standard_layout_v<TsPid>);

TsFilter* AsFilter(Stream* s) { return reinterpret_cast<TsFilter*>(s); }
TsFilter* AsFilter(Node* n) { return reinterpret_cast<TsFilter*>(n); }

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe64(uint8_t* p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v));
  PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

size_t Buffered(const ByteBuffer& b) { return b.Block ? static_cast<size_t>(b.Write - b.Read) : 0; }

// Growth in steps of at least step bytes and of half the bytes held, so a
// large unit is not copied again for every few packets.
size_t GrowthStep(const ByteBuffer& b, size_t step) {
  const size_t held = b.Block ? static_cast<size_t>(b.Write - b.Block) : 0;
  return std::max(step, std::bit_floor(held) / 2);
}

// --- PID entries ------------------------------------------------------------------

void DropPid(TsFilter* f, int32_t pid) {
  TsPid* e = f->Pids[pid];
  if (!e) return;
  if (f->Ready == e) f->Ready = nullptr;
  Buffer_Free(&e->Unit);
  std::free(e);
  f->Pids[pid] = nullptr;
}

void DropAllPids(TsFilter* f) {
  if (!f->Pids) return;
  for (int32_t pid = 0; pid < kPidCount; ++pid) DropPid(f, pid);
}

// Registers pid (a present entry keeps its unit). Out of memory: the PID is
// not followed.
TsPid* RegisterPid(TsFilter* f, int32_t pid, int32_t value, SectionHandler handler) {
  TsPid* e = f->Pids[pid];
  if (!e) {
    e = static_cast<TsPid*>(std::calloc(1, sizeof(TsPid)));
    if (!e) return nullptr;
    e->Continuity = kStartOver;
    f->Pids[pid] = e;
  } else if (e->Handler != handler) {
    e->Continuity = kStartOver;
    if (e->Unit.Block) Buffer_Clear(&e->Unit);
  }
  e->Value = value;
  e->Handler = handler;
  e->Generation = f->Generation;
  return e;
}

// Drops the entries of older generations that pass the test.
template <typename Test>
void DropOlder(TsFilter* f, Test test) {
  for (int32_t pid = 0; pid < kPidCount; ++pid) {
    const TsPid* e = f->Pids[pid];
    if (e && e->Generation < f->Generation && test(e)) DropPid(f, pid);
  }
}

// The section of a unit: from its table id to the end of the section (CRC
// included), bounded by what was assembled. False without a table id.
bool SectionOf(const TsPid* e, const uint8_t** section, size_t* length) {
  const uint8_t* data = e->Unit.Read + TS_RECORD_HEADER;
  const size_t size = static_cast<size_t>(e->Unit.Write - data);
  if (size < 1 || size < 1u + data[0]) return false;
  const size_t at = 1u + data[0];
  *section = data + at;
  *length = size - at;
  if (*length >= 3) *length = std::min<size_t>(*length, 3 + (Be16(*section + 1) & 0xFFF));
  return true;
}

// --- tables -------------------------------------------------------------------------

bool OnProgramMap(TsFilter* f, TsPid* e);

// The association table: every program's map PID is followed (the section
// itself is not passed on).
bool OnAssociation(TsFilter* f, TsPid* e) {
  const uint8_t* s;
  size_t n;
  if (!SectionOf(e, &s, &n) || n < 9 || s[0] != 0) return false;
  ++f->Generation;
  const size_t end = n >= 7 ? n - 4 : n;  // the CRC closes the section
  for (size_t at = 8; at + 4 <= end; at += 4) {
    const uint32_t program = Be16(s + at);
    if (program == 0xFFFF) break;
    const int32_t pid = static_cast<int32_t>(Be16(s + at + 2) & 0x1FFF);
    // PID 0 is the association table's own.
    if (program != 0 && pid != 0) (void)RegisterPid(f, pid, static_cast<int32_t>(TS_PROGRAM_MAP_ID), OnProgramMap);
  }
  DropOlder(f, [](const TsPid* old) { return old->Value == static_cast<int32_t>(TS_PROGRAM_MAP_ID); });
  return false;
}

// A program map: the first program's elementary PIDs are followed and the
// section is passed on for the reader.
bool OnProgramMap(TsFilter* f, TsPid* e) {
  const uint8_t* s;
  size_t n;
  if (!SectionOf(e, &s, &n) || n <= 8 || s[0] != 2) return false;
  const int32_t program = static_cast<int32_t>(Be16(s + 3));
  if (f->ProgramNumber >= 0 && program != f->ProgramNumber) return false;
  f->ProgramNumber = program;
  ++f->Generation;
  const size_t end = n >= 7 ? n - 4 : n;
  size_t at = n >= 12 ? 12 + (Be16(s + 10) & 0xFFF) : end;
  while (at + 5 <= end) {
    const int32_t pid = static_cast<int32_t>(Be16(s + at + 1) & 0x1FFF);
    const size_t info = Be16(s + at + 3) & 0xFFF;
    if (at + 5 + info > end) break;  // an entry running past the section ends the loop
    if (pid != 0) (void)RegisterPid(f, pid, pid, nullptr);
    at += 5 + info;
  }
  DropOlder(f, [](const TsPid* old) {
    return old->Value != kPatValue && old->Value != static_cast<int32_t>(TS_PROGRAM_MAP_ID);
  });
  return true;
}

// --- the packet walk ---------------------------------------------------------------------

void StartUnit(TsPid* e, filepos_t position, int32_t counter) {
  uint8_t header[TS_RECORD_HEADER] = {};
  PutLe32(header, TS_RECORD_MAGIC);
  PutLe32(header + 4, static_cast<uint32_t>(e->Value));
  PutLe64(header + 12, static_cast<uint64_t>(position));
  if (e->Unit.Block) Buffer_Clear(&e->Unit);
  if (!Buffer_Write(&e->Unit, header, sizeof(header), kUnitStep)) {
    e->Continuity = kBroken;
    return;
  }
  e->Continuity = counter;
}

void Complete(TsFilter* f, TsPid* e) {
  PutLe32(e->Unit.Read + 8, static_cast<uint32_t>(Buffered(e->Unit)));
  e->Continuity = kBroken;  // the next unit start begins a new one
  f->Ready = e;
  f->ReadOffset = 0;
}

void Break(TsPid* e) {
  e->Continuity = kBroken;
  if (e->Unit.Block) Buffer_Clear(&e->Unit);
}

// One packet of a registered PID at p (kTsPacket bytes). True when a unit
// became readable; *keep is set when the packet must be walked again.
bool TakePacket(TsFilter* f, TsPid* e, const uint8_t* p, filepos_t position, bool* keep) {
  const bool unitStart = p[1] & 0x40;
  const int32_t counter = p[3] & 15;
  int32_t offset = 4;
  if (p[3] & 0x20) offset = 5 + p[4];
  if (offset > kTsPacket) return false;  // an adaptation field longer than the packet
  if (unitStart) {
    if (e->Continuity >= 0 && !e->Handler) {
      Complete(f, e);
      *keep = true;
      return true;
    }
    StartUnit(e, position, counter);  // a section not completed by now is dropped
  }
  if (e->Continuity < 0) return false;
  if (counter != e->Continuity) {
    e->Continuity = kBroken;
    return false;
  }
  e->Continuity = (e->Continuity + 1) & 15;
  const size_t length = static_cast<size_t>(kTsPacket - offset);
  const size_t cap = TS_RECORD_HEADER + (e->Handler ? TS_MAX_SECTION : TS_MAX_PES_UNIT);
  if (Buffered(e->Unit) + length > cap || !Buffer_Write(&e->Unit, p + offset, length, GrowthStep(e->Unit, kUnitStep))) {
    Break(e);
    return false;
  }
  if (!e->Handler) return false;
  // A section ends where its length says, or where the packet carries
  // stuffing after it.
  const uint8_t* s;
  size_t n;
  const bool whole = SectionOf(e, &s, &n) && n >= 3 && n >= 3u + (Be16(s + 1) & 0xFFF);
  const bool stuffed = length < kPayloadMax || (p[kTsPacket - 1] == 0xFF && p[kTsPacket - 2] == 0xFF);
  if (!whole && !stuffed) return false;
  if (e->Handler(f, e) && Buffered(e->Unit) >= static_cast<size_t>(TS_RECORD_HEADER)) {
    // The handler may have re-registered this PID as an elementary stream;
    // the section still goes on as it was assembled.
    Complete(f, e);
    return true;
  }
  Break(e);
  return false;
}

// At the end of the input the units still being assembled go out, the
// earliest first.
bool CompletePending(TsFilter* f) {
  TsPid* first = nullptr;
  filepos_t firstPos = 0;
  for (int32_t pid = 0; pid < kPidCount; ++pid) {
    TsPid* e = f->Pids[pid];
    if (!e || e->Handler || e->Continuity < 0 || Buffered(e->Unit) <= static_cast<size_t>(TS_RECORD_HEADER)) continue;
    filepos_t at = 0;
    for (int i = 7; i >= 0; --i) at = at << 8 | e->Unit.Read[12 + i];
    if (!first || at < firstPos) {
      first = e;
      firstPos = at;
    }
  }
  if (!first) return false;
  Complete(f, first);
  return true;
}

void Consume(TsFilter* f, size_t n) {
  f->Input.Read += n;
  f->InputPos += static_cast<filepos_t>(n);
}

// Appends at least want bytes of input (fewer at its end).
ErrorCode ReadMore(TsFilter* f, size_t want) {
  Stream* in = f->Base.Input;
  if (!in) return ERR_END_OF_FILE;
  if (f->Ended) return ERR_END_OF_FILE;
  want = std::max(want, kReadMin);
  Buffer_Consume(&f->Input, 0);
  const size_t have = Buffered(f->Input);
  if (!Buffer_Reserve(&f->Input, have + want, GrowthStep(f->Input, kInputStep))) return ERR_OUT_OF_MEMORY;
  size_t got = 0;
  const ErrorCode e = Stream_Read(in, f->Input.Write, want, &got);
  got = std::min(got, want);
  f->Input.Write += got;
  if (e == ERR_END_OF_FILE) f->Ended = 1;
  if (got > 0) return ERR_NONE;
  return e == ERR_NONE ? ERR_NEED_MORE_DATA : e;
}

// Walks the buffered packets until a unit is readable, reading more input
// as needed. ERR_END_OF_FILE when the input has ended and nothing is left.
ErrorCode NextUnit(TsFilter* f, size_t want) {
  for (;;) {
    if (f->PacketSize == 0) {
      const size_t have = Buffered(f->Input);
      if (have >= kReadMin || (f->Ended && have > 0)) {
        int32_t phase = 0;
        const int32_t size = Ts_DetectPacketSize(f->Input.Read, have, false, &phase);
        f->PacketSize = size ? size : kTsPacket;
        if (size) Consume(f, static_cast<size_t>(phase));
      }
    }
    const size_t size = static_cast<size_t>(f->PacketSize);
    while (size && Buffered(f->Input) >= std::max<size_t>(size, kTsPacket)) {
      const uint8_t* p = f->Input.Read;
      if (p[0] != kSyncByte) {
        Consume(f, 1);
        continue;
      }
      const int32_t pid = static_cast<int32_t>(Be16(p + 1) & 0x1FFF);
      TsPid* e = (p[3] & 0x10) ? f->Pids[pid] : nullptr;
      bool keep = false;
      const bool ready = e && TakePacket(f, e, p, f->InputPos, &keep);
      if (!keep) Consume(f, size);
      if (ready) return ERR_NONE;
    }
    if (f->Ended) {
      // The tail shorter than a packet holds nothing more.
      Consume(f, Buffered(f->Input));
      return CompletePending(f) ? ERR_NONE : ERR_END_OF_FILE;
    }
    // At the end the bytes left are walked once more.
    if (const ErrorCode e = ReadMore(f, want); e != ERR_NONE && !f->Ended) return e;
  }
}

// --- stream interface ------------------------------------------------------------------

ErrorCode Filter_Read(Stream* s, void* buffer, size_t length, size_t* read) {
  TsFilter* f = AsFilter(s);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  ErrorCode result = ERR_NONE;
  while (done < length) {
    if (TsPid* e = f->Ready) {
      const size_t rest = Buffered(e->Unit) - f->ReadOffset;
      const size_t n = std::min(rest, length - done);
      if (out) std::memcpy(out + done, e->Unit.Read + f->ReadOffset, n);
      done += n;
      f->ReadOffset += n;
      if (f->ReadOffset == Buffered(e->Unit)) {
        Buffer_Clear(&e->Unit);
        f->Ready = nullptr;
      }
      continue;
    }
    if (!f->Pids) {
      result = ERR_END_OF_FILE;
      break;
    }
    result = NextUnit(f, length - done);
    if (result != ERR_NONE) break;
  }
  if (read) *read = done;
  if (done > 0 && (result == ERR_END_OF_FILE || result == ERR_NEED_MORE_DATA)) result = ERR_NONE;
  return result;
}

filepos_t Filter_Seek(Stream* s, filepos_t position, int origin) {
  TsFilter* f = AsFilter(s);
  Stream* in = f->Base.Input;
  if (!in) return -1;
  if (origin == SEEK_ORIGIN_CURRENT && position == 0) return Stream_Seek(in, 0, SEEK_ORIGIN_CURRENT);
  if (origin == SEEK_ORIGIN_START && f->PacketSize > 0) position -= position % f->PacketSize;
  if (f->Pids)
    for (int32_t pid = 0; pid < kPidCount; ++pid)
      if (TsPid* e = f->Pids[pid]) {
        e->Continuity = kStartOver;
        if (e->Unit.Block) Buffer_Clear(&e->Unit);
      }
  f->Ready = nullptr;
  if (f->Input.Block) Buffer_Clear(&f->Input);
  f->Ended = 0;
  const filepos_t at = Stream_Seek(in, position, origin);
  f->InputPos = std::max<filepos_t>(at, 0);
  return at;
}

// Attaches the input: the bytes read so far must look like a transport
// stream (and not like the "RTP$" record stream of the network layer).
ErrorCode AttachInput(TsFilter* f, Node* input) {
  if (input && !Node_IsA(input, FOURCC("STRM"))) return ERR_INVALID_PARAM;
  const uint8_t* probe = f->Input.Read;
  const size_t have = Buffered(f->Input);
  if (input) {
    if (have >= 4 && std::memcmp(probe, "RTP$", 4) == 0) return ERR_NOT_SUPPORTED;
    if (Ts_DetectPacketSize(probe, have, true, nullptr) == 0) return ERR_NOT_SUPPORTED;
  }
  if (!f->Pids) {
    f->Pids = static_cast<TsPid**>(std::calloc(kPidCount, sizeof(TsPid*)));
    if (!f->Pids) return ERR_OUT_OF_MEMORY;
  }
  ++f->Generation;
  DropAllPids(f);
  f->Ready = nullptr;
  f->Base.Input = reinterpret_cast<Stream*>(input);
  f->ProgramNumber = -1;
  f->PacketSize = 0;
  f->Ended = 0;
  if (!input) return ERR_NONE;
  if (!RegisterPid(f, 0, kPatValue, OnAssociation)) return ERR_OUT_OF_MEMORY;
  // The probe bytes came from the input just before where it stands now.
  const filepos_t at = Stream_Seek(f->Base.Input, 0, SEEK_ORIGIN_CURRENT);
  f->InputPos = std::max<filepos_t>(at - static_cast<filepos_t>(have), 0);
  return ERR_NONE;
}

const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, TS_FILTER_CLASS); }

ErrorCode Filter_Get(Node* node, uint32_t id, void* out, size_t size) {
  TsFilter* f = AsFilter(node);
  if (id == STREAM_INPUT) return Inherited(node)->Get(node, id, out, size);
  if (f->Base.Input) return Node_Get(&f->Base.Input->Base, id, out, size);
  return Inherited(node)->Get(node, id, out, size);
}

ErrorCode Filter_Set(Node* node, uint32_t id, const void* data, size_t size) {
  TsFilter* f = AsFilter(node);
  if (id == TS_FILTER_PROBE) {
    if (!data || size == 0) return ERR_NONE;
    return Buffer_Write(&f->Input, data, size, kInputStep) ? ERR_NONE : ERR_OUT_OF_MEMORY;
  }
  if (id == STREAM_INPUT) {
    Node* input = nullptr;
    if (data) {
      if (size != sizeof(Node*)) return ERR_INVALID_DATA;
      std::memcpy(&input, data, sizeof(input));
    }
    return AttachInput(f, input);
  }
  if (f->Base.Input) return Node_Set(&f->Base.Input->Base, id, data, size);
  return Inherited(node)->Set(node, id, data, size);
}

void Filter_Delete(TsFilter* f) {
  DropAllPids(f);
  std::free(f->Pids);
  f->Pids = nullptr;
  Buffer_Free(&f->Input);
}

}  // namespace

int32_t Ts_DetectPacketSize(const uint8_t* data, size_t length, bool payloadCheck, int32_t* phase) {
  if (phase) *phase = 0;
  if (!data || length < static_cast<size_t>(kTsPacket)) return 0;
  int32_t bestSize = 0, bestPhase = 0;
  size_t bestCount = 0;
  for (const int32_t size : {188, 192, 204}) {
    for (int32_t start = 0; start < size && static_cast<size_t>(start) < length; ++start) {
      size_t count = 0;
      for (size_t at = static_cast<size_t>(start); at < length; at += static_cast<size_t>(size))
        if (data[at] == kSyncByte && (!payloadCheck || at + 3 >= length || (data[at + 3] & 0x10))) ++count;
      if (count > bestCount) {
        bestCount = count;
        bestSize = size;
        bestPhase = start;
      }
    }
  }
  if (bestCount == 0) return 0;
  if (payloadCheck) {
    const size_t packets = length / static_cast<size_t>(bestSize);
    if (packets > 7 && bestCount * 2 < packets) return 0;
  }
  if (phase) *phase = bestPhase;
  return bestSize;
}

const MetaEntry g_TsFilterClass[] = {
    MetaClass(TS_FILTER_CLASS),
    MetaSize<TsFilter>(),
    MetaDelete<Filter_Delete>(),
    MetaText(CTEXT_CONTENT_TYPES, u"video/mp2t"),
    MetaText(CTEXT_EXTENSIONS, u"ts:V;mts:V;m2ts:V"),
    META_METHOD(NodeVmt, Get, Filter_Get),
    META_METHOD(NodeVmt, Set, Filter_Set),
    META_METHOD(StreamVmt, Read, Filter_Read),
    META_METHOD(StreamVmt, Seek, Filter_Seek),
    MetaEnd(FOURCC("STRP")),
};
