// Test classes around the demuxer base, shared by its unit tests, its
// threading test and its fuzz target (so no GoogleTest here):
//   TSTM  an instrumented source stream whose bytes tell their own position,
//         with a cap on the bytes per read, injected failures and counters;
//   TSCR  a scripted format: its frames (stream, size, time, key, result)
//         come from a table and lie back to back in the source; it checks
//         every byte it reads against the source;
//   TCON  a consumer that records every call and answers as told; TVOU is
//         the same derived from a stand-in VOUT, and counts clear events.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/demux/demux.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "platform/os/meminfo.h"

namespace demux_test {

// --- source bytes ---------------------------------------------------------------------
// Byte p of every source is byte p % 4 of a 32-bit word made from p / 4, so
// any packet of 7 bytes or more tells where it came from.

constexpr uint32_t kMul = 0x9E3779B1u;
constexpr uint32_t kMask = 0xA5C3E1F7u;
constexpr uint32_t Inverse(uint32_t a) {
  uint32_t x = a;  // Newton's iteration for the inverse modulo 2^32
  for (int i = 0; i < 5; ++i) x *= 2 - a * x;
  return x;
}
constexpr uint32_t kMulInverse = Inverse(kMul);
static_assert(kMul * kMulInverse == 1);

inline uint8_t SourceByte(filepos_t p) {
  const uint32_t word = static_cast<uint32_t>(p >> 2) * kMul ^ kMask;
  return static_cast<uint8_t>(word >> (8 * (p & 3)));
}

inline bool MatchesSource(const uint8_t* data, int64_t length, filepos_t start) {
  for (int64_t i = 0; i < length; ++i)
    if (data[i] != SourceByte(start + i)) return false;
  return true;
}

// Where a piece of source came from: -1 when it matches nowhere, -2 when
// it is too short to tell.
inline filepos_t SourcePosition(const uint8_t* data, int64_t length) {
  if (length < 7) return -2;
  for (int a = 0; a < 4; ++a) {
    uint32_t word;
    std::memcpy(&word, data + a, 4);  // little-endian host
    const filepos_t start = static_cast<filepos_t>((word ^ kMask) * kMulInverse) * 4 - a;
    if (start >= 0 && MatchesSource(data, length, start)) return start;
  }
  return -1;
}

// --- TSTM -------------------------------------------------------------------------------

constexpr FourCC kSourceClass = FOURCC("TSTM");

struct SourceConfig {
  filepos_t Size = 0;
  int32_t Arrival = 0;        // most bytes one read brings (0: all asked); fewer answer ERR_NEED_MORE_DATA
  ErrorCode FailWith = 0;     // answered, without bytes, by every read
  bool Unseekable = false;
  bool JoinsWait = false;     // PrepareWait answers 0, as a non-blocking network stream does
  int32_t Reads = 0;          // counters (the input is used under the demuxer's InputLock)
  int32_t Seeks = 0;
  filepos_t LastSeek = -1;    // the last position sought to
  int32_t Duplicates = 0;
};

struct SourceStream {
  Stream Base;
  SourceConfig* Config;
  filepos_t Position;
};
static_assert(std::is_standard_layout_v<SourceStream>);

inline ErrorCode Source_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  auto* s = reinterpret_cast<SourceStream*>(stream);
  SourceConfig* c = s->Config;
  ++c->Reads;
  if (read) *read = 0;
  if (c->FailWith) return c->FailWith;
  size_t n = static_cast<size_t>(std::max<filepos_t>(0, std::min<filepos_t>(c->Size - s->Position, length)));
  bool capped = false;
  if (c->Arrival > 0 && n > static_cast<size_t>(c->Arrival)) {
    n = static_cast<size_t>(c->Arrival);
    capped = true;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < n; ++i) out[i] = SourceByte(s->Position + static_cast<filepos_t>(i));
  s->Position += static_cast<filepos_t>(n);
  if (read) *read = n;
  if (n == length) return ERR_NONE;
  return capped ? ERR_NEED_MORE_DATA : ERR_END_OF_FILE;
}

inline filepos_t Source_Seek(Stream* stream, filepos_t position, int origin) {
  auto* s = reinterpret_cast<SourceStream*>(stream);
  SourceConfig* c = s->Config;
  if (c->Unseekable) return -1;
  const filepos_t base = origin == SEEK_ORIGIN_CURRENT ? s->Position : origin == SEEK_ORIGIN_END ? c->Size : 0;
  const filepos_t target = base + position;
  if (target < 0) return -1;
  ++c->Seeks;
  c->LastSeek = target;
  s->Position = std::min(target, c->Size);
  return s->Position;
}

inline ErrorCode Source_GetLength(SourceStream* s, uint32_t, void* out, size_t size) {
  if (size != sizeof(filepos_t)) return ERR_INVALID_DATA;
  std::memcpy(out, &s->Config->Size, sizeof(filepos_t));
  return ERR_NONE;
}

inline Stream* Source_Duplicate(Stream* stream, uint32_t) {
  auto* s = reinterpret_cast<SourceStream*>(stream);
  auto* copy = reinterpret_cast<SourceStream*>(Node_Create(stream, kSourceClass));
  if (copy) {
    copy->Config = s->Config;
    ++s->Config->Duplicates;
  }
  return copy ? &copy->Base : nullptr;
}

inline ErrorCode Source_PrepareWait(Stream* stream, bool, WaitRecord*) {
  return reinterpret_cast<SourceStream*>(stream)->Config->JoinsWait ? ERR_NONE : ERR_NOT_SUPPORTED;
}

inline const MetaEntry kSourceClassBlock[] = {
    MetaClass(kSourceClass),
    MetaSize<SourceStream>(),
    MetaGet<Source_GetLength>(STREAM_LENGTH),
    META_METHOD(StreamVmt, Read, Source_Read),
    META_METHOD(StreamVmt, Seek, Source_Seek),
    META_METHOD(StreamVmt, Duplicate, Source_Duplicate),
    META_METHOD(StreamVmt, PrepareWait, Source_PrepareWait),
    MetaEnd(FOURCC("STRM")),
};

// --- TSCR ---------------------------------------------------------------------------------

constexpr FourCC kScriptClass = FOURCC("TSCR");

struct ScriptStream {
  int32_t Type = PACKET_AUDIO;
  int32_t Tag = 0x55;      // audio format tag, or video FourCC
  int32_t Fragmented = 0;
  int32_t NoLateCheck = 0;
  int32_t ByteRate = 0;
  uint32_t PixelFlags = 0;
};

// Key word of a frame: bits 0-7 the packet's Key; kCurrentBlockOnly takes the
// frame with ReadBlocks(-n), only from the current block.
constexpr int32_t kCurrentBlockOnly = 0x100;

struct ScriptFrame {
  int32_t Stream = 0;  // -1: data to skip
  int32_t Size = 0;
  Tick Time = TICK_NOT_SET;
  Tick EndTime = TICK_NOT_SET;
  int32_t Key = PACKET_KEY;
  ErrorCode Result = ERR_NONE;  // non-zero: ReadFrame skips the frame and answers this
};

struct Script {
  std::vector<ScriptStream> Streams;
  std::vector<ScriptFrame> Frames;  // back to back from DataStart
  filepos_t DataStart = 0;
  Tick Duration = TICK_NOT_SET;
  bool UseSteps = false;  // Init parses through deferred header steps (see below)
  // Recorded.
  int Violations = 0;           // bytes read that differ from the source, or reads that left the data
  std::vector<std::string> Log;  // header steps run, in order
  std::vector<filepos_t> Starts;  // frame starts (built by Init)
  size_t Next = 0;                // the frame after the last one parsed

  filepos_t End() const {
    filepos_t p = DataStart;
    for (const ScriptFrame& f : Frames) p += f.Size;
    return p;
  }
};

struct ScriptDemuxer {
  Demuxer Base;
  Script* S;
};
static_assert(std::is_standard_layout_v<ScriptDemuxer>);

// Checks a composed read of k bytes that started at position start against
// the source: bytes past the end count as -1.
inline void CheckComposed(Script* s, FormatReader* r, filepos_t start, int k, bool bigEndian, uint64_t value,
                          filepos_t size) {
  uint64_t want = 0;
  for (int i = 0; i < k; ++i) {
    const filepos_t p = start + i;
    const uint64_t byte = p < size ? SourceByte(p) : 0xFF;
    want |= byte << (bigEndian ? 8 * (k - 1 - i) : 8 * i);
  }
  if (value != want) ++s->Violations;
  (void)r;
}

inline void CheckRefs(Script* s, const BlockRef* refs, filepos_t start) {
  for (const BlockRef* ref = refs; ref; ref = ref->Next) {
    const uint8_t* base = ref->Block->Memory.Data;
    if (ref->Data < base || ref->Data + ref->Length > base + FORMAT_BLOCK_SIZE || ref->Length <= 0 ||
        ref->Tail != static_cast<int32_t>(base + FORMAT_BLOCK_SIZE - ref->Data) || !MatchesSource(ref->Data, ref->Length, start))
      ++s->Violations;
    start += ref->Length;
  }
}

// Reads the first bytes of a frame with a composed read chosen by its size
// and checks them against the source; answers how many bytes it meant to
// take (fewer are there at the end of the data).
inline int32_t ReadFrameHeader(Script* s, FormatReader* r, int32_t size, filepos_t fileSize) {
  const filepos_t start = r->Position;
  struct Op {
    int Bytes;
    int Width;  // bytes the value shows
    bool BigEndian;
    int Skip;   // bytes before those it shows
  };
  static constexpr Op kOps[10] = {{0, 0, false, 0}, {1, 1, true, 0}, {2, 2, true, 0},  {2, 2, false, 0},
                                  {4, 4, true, 0},  {4, 4, false, 0}, {6, 0, false, 0}, {8, 4, true, 4},
                                  {8, 8, false, 0}, {8, 4, false, 0}};
  const int kind = static_cast<int>(size % 10);
  const Op op = kOps[kind];
  if (op.Bytes == 0 || op.Bytes > size) return 0;
  uint64_t value = 0;
  switch (kind) {
    case 1: value = static_cast<uint8_t>(r->Read8(r)); break;
    case 2: value = static_cast<uint16_t>(r->ReadBE16(r)); break;
    case 3: value = static_cast<uint16_t>(r->ReadLE16(r)); break;
    case 4: value = static_cast<uint32_t>(r->ReadBE32(r)); break;
    case 5: value = static_cast<uint32_t>(r->ReadLE32(r)); break;
    case 6: {
      uint8_t bytes[6];
      const int32_t got = r->Read(r, bytes, 6);
      if (got != std::clamp<filepos_t>(fileSize - start, 0, 6) || !MatchesSource(bytes, got, start)) ++s->Violations;
      return op.Bytes;
    }
    case 7: value = static_cast<uint32_t>(r->ReadBE64(r)); break;
    case 8: value = static_cast<uint64_t>(Reader_ReadLE64Full(r)); break;
    case 9: value = static_cast<uint32_t>(r->ReadLE64(r)); break;
  }
  CheckComposed(s, r, start + op.Skip, op.Width, op.BigEndian, value, fileSize);
  return op.Bytes;
}

inline ErrorCode Script_ReadFrame(ScriptDemuxer* sd, FormatReader* r, QueueEntry* e) {
  Script* s = sd->S;
  Demuxer* d = &sd->Base;
  const filepos_t pos = r->Position;
  // Frames of no bytes share their start with the next one: parsing goes on
  // from the last frame unless the parse point moved elsewhere.
  auto it = s->Next < s->Starts.size() && s->Starts[s->Next] == pos
                ? s->Starts.begin() + static_cast<ptrdiff_t>(s->Next)
                : std::lower_bound(s->Starts.begin(), s->Starts.end(), pos);
  if (it == s->Starts.end() || pos < s->DataStart) {
    if (pos < s->DataStart) {
      r->Skip(r, s->DataStart - pos);
      return ERR_DATA_NOT_FOUND;
    }
    return r->Eof(r) ? ERR_END_OF_FILE : ERR_NEED_MORE_DATA;
  }
  if (*it != pos) {  // inside a frame (after a seek to a position): on to the next one
    r->Skip(r, *it - pos);
    return ERR_DATA_NOT_FOUND;
  }
  const size_t index = static_cast<size_t>(it - s->Starts.begin());
  const ScriptFrame& f = s->Frames[index];
  if (f.Result == ERR_END_OF_FILE) return f.Result;
  if (f.Result != ERR_NONE) {
    s->Next = index + 1;
    r->Skip(r, f.Size);
    return f.Result;
  }
  if (r->Available(r) < f.Size && !r->Eof(r)) return ERR_NEED_MORE_DATA;
  s->Next = index + 1;
  // Everything of the frame is buffered (or the data ends inside it).
  Demuxer* owner = r->Owner;
  const filepos_t fileSize = owner->FileSize;
  std::vector<uint8_t> peeked(static_cast<size_t>(std::min<int32_t>(f.Size, 64)));
  if (r->Peek(r, 0, peeked.data(), static_cast<int32_t>(peeked.size())) &&
      !MatchesSource(peeked.data(), static_cast<int64_t>(peeked.size()), pos))
    ++s->Violations;
  const int32_t head = std::min(ReadFrameHeader(s, r, f.Size, fileSize), f.Size);
  const filepos_t bodyStart = pos + head;
  if (r->Position >= 0 && r->Position != std::min(bodyStart, std::max(fileSize, pos))) ++s->Violations;
  const int32_t body = f.Size - head;
  BlockRef* refs = body <= 0 ? nullptr : r->ReadBlocks(r, (f.Key & kCurrentBlockOnly) ? -body : body);
  CheckRefs(s, refs, bodyStart);
  if (f.Key & kCurrentBlockOnly) r->Skip(r, body - Format_BlockRefsLength(refs));  // the rest is not wanted
  e->Refs = refs;
  e->Time = f.Time;
  e->EndTime = f.EndTime;
  e->Key = f.Key & 0xFF;
  e->Stream = f.Stream >= 0 && f.Stream < d->StreamCount ? d->Streams[f.Stream] : nullptr;
  return ERR_NONE;
}

// Seek member: a position, else the first frame at or after the time.
inline ErrorCode Script_Seek(ScriptDemuxer* sd, Tick time, filepos_t position, bool) {
  Script* s = sd->S;
  if (position < 0) {
    position = s->End();
    for (size_t i = 0; i < s->Frames.size(); ++i) {
      if (s->Frames[i].Time >= time) {
        position = s->Starts[i];
        break;
      }
    }
  }
  return Format_SeekInput(&sd->Base, position, SEEK_ORIGIN_START);
}

// Header steps of UseSteps: A runs at once; the rest wait for 1000 bytes;
// B then waits for 1500 and asks for D, which must run before C.
inline ErrorCode StepNamed(Demuxer* d, FormatReader*, const void* args) {
  const char* name = *static_cast<const char* const*>(args);
  reinterpret_cast<ScriptDemuxer*>(d)->S->Log.push_back(name);
  return ERR_NONE;
}
inline ErrorCode RunNamed(Demuxer* d, const char* name) {
  return Format_RunStep(d, Format_Primary(d), StepNamed, &name, sizeof(name));
}
inline ErrorCode StepB(Demuxer* d, FormatReader* r, const void*) {
  reinterpret_cast<ScriptDemuxer*>(d)->S->Log.push_back("B");
  (void)Format_WaitBytes(d, r, 1500);
  (void)RunNamed(d, "D");
  return ERR_NONE;
}

inline ErrorCode Script_Init(ScriptDemuxer* sd) {
  Script* s = sd->S;
  Demuxer* d = &sd->Base;
  if (!s) return ERR_INVALID_DATA;
  s->Starts.clear();
  s->Next = 0;
  filepos_t p = s->DataStart;
  for (const ScriptFrame& f : s->Frames) {
    s->Starts.push_back(p);
    p += f.Size;
  }
  for (const ScriptStream& def : s->Streams) {
    DemuxStream* st = Format_AddStream(d, sizeof(DemuxStream));
    if (!st) break;
    st->Format.Type = def.Type;
    st->Format.ByteRate = def.ByteRate;
    if (def.Type == PACKET_AUDIO) st->Format.Audio.FormatTag = def.Tag;
    if (def.Type == PACKET_VIDEO) {
      st->Format.Video.Pixel.FourCC = static_cast<uint32_t>(def.Tag);
      st->Format.Video.Pixel.Flags = PF_FOURCC | def.PixelFlags;
    }
    if (def.Type == PACKET_SUBTITLE) st->Format.Subtitle.FourCC = static_cast<uint32_t>(def.Tag);
    st->Fragmented = def.Fragmented;
    st->NoLateCheck = def.NoLateCheck;
    Format_CommitStream(d, st);
  }
  d->DataStart = s->DataStart;
  if (s->Duration >= 0) d->Duration = s->Duration;
  d->HeaderDone = 1;
  if (s->UseSteps) {
    (void)RunNamed(d, "A");
    (void)Format_WaitBytes(d, Format_Primary(d), 1000);
    (void)Format_RunStep(d, Format_Primary(d), StepB, nullptr, 0);
    (void)RunNamed(d, "C");
  }
  return ERR_NONE;
}

inline const MetaEntry kScriptClassBlock[] = {
    MetaClass(kScriptClass),
    MetaSize<ScriptDemuxer>(),
    META_FORMAT_MEMBER(Init, Script_Init),
    META_FORMAT_MEMBER(ReadFrame, Script_ReadFrame),
    META_FORMAT_MEMBER(Seek, Script_Seek),
    MetaEnd(FORMAT_CLASS),
};

// --- TCON / TVOU ------------------------------------------------------------------------------

constexpr FourCC kConsumerClass = FOURCC("TCON");
constexpr FourCC kVideoConsumerClass = FOURCC("TVOU");
constexpr uint32_t kConsumerIn = 0x100;

struct Call {
  bool HasPacket;
  Tick RefTime;
  int32_t Key;
  int32_t Length;
  int32_t DropLevel;
  Tick CurrTime;
  filepos_t Source;  // SourcePosition of the data
  ErrorCode Answer;
  bool HasState = true;  // a poll comes without one
};

struct ConsumerLog {
  std::vector<Call> Calls;
  int RefuseNext = 0;      // the next calls with a packet answer ERR_BUFFER_FULL
  bool RefuseAll = false;
  int Clears = 0;          // VOUT_CLEAR events
  int BadData = 0;         // packets whose bytes are not a piece of the source

  std::vector<Call> Packets() const {
    std::vector<Call> out;
    for (const Call& c : Calls)
      if (c.HasPacket && c.Answer != ERR_BUFFER_FULL) out.push_back(c);
    return out;
  }
};

struct Consumer {
  Node Base;
  Pin Peer;
  PacketFormat Format;
  ConsumerLog* Log;  // made by the constructor
};
static_assert(std::is_standard_layout_v<Consumer>);

inline ErrorCode Consumer_Process(Node* node, const Packet* packet, const FlowState* state) {
  ConsumerLog* log = reinterpret_cast<Consumer*>(node)->Log;
  const FlowState none{DROP_NONE, TICK_NOT_SET};
  Call c{packet != nullptr, TICK_NOT_SET, 0, 0, (state ? state : &none)->DropLevel, (state ? state : &none)->CurrTime, -2,
         ERR_NONE, state != nullptr};
  if (packet) {
    c.RefTime = packet->RefTime;
    c.Key = packet->Key;
    c.Length = packet->Length;
    const auto* data = static_cast<const uint8_t*>(packet->Data[0]);
    if (packet->Length > 0) {
      c.Source = SourcePosition(data, packet->Length);
      if (c.Source == -1) ++log->BadData;
    }
    if (log->RefuseAll || log->RefuseNext > 0) {
      if (log->RefuseNext > 0) --log->RefuseNext;
      c.Answer = ERR_BUFFER_FULL;
    }
  }
  log->Calls.push_back(c);
  return c.Answer;
}

inline ErrorCode Consumer_Create(Consumer* c) {
  c->Log = new ConsumerLog;
  return ERR_NONE;
}
inline void Consumer_Delete(Consumer* c) {
  Packet_FormatClear(&c->Format);
  delete c->Log;
}
inline ErrorCode Consumer_GetFormat(Consumer* c, uint32_t, void* out, size_t size) {
  if (size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
  std::memcpy(out, &c->Format, size);
  return ERR_NONE;
}
inline ErrorCode Consumer_SetFormat(Consumer* c, uint32_t, const void* data, size_t size) {
  if (!data) {
    Packet_FormatClear(&c->Format);
    return ERR_NONE;
  }
  if (size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
  return Packet_FormatCopy(&c->Format, static_cast<const PacketFormat*>(data)) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}
inline ErrorCode Consumer_GetProcess(Consumer*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = Consumer_Process;
  if (size != sizeof(fn)) return ERR_INVALID_DATA;
  std::memcpy(out, &fn, size);
  return ERR_NONE;
}
inline ErrorCode Consumer_Clear(Consumer* c) {
  ++c->Log->Clears;
  return ERR_NONE;
}

inline const MetaEntry kConsumerClassBlock[] = {
    MetaClass(kConsumerClass),
    MetaSize<Consumer>(),
    MetaCreate<Consumer_Create>(),
    MetaDelete<Consumer_Delete>(),
    MetaType(kConsumerIn, TYPE_PIN | TFLAG_INPUT),
    META_STORE(kConsumerIn, TYPE_PIN, Consumer, Peer),
    MetaGet<Consumer_GetFormat>(kConsumerIn | PARAM_PIN_FORMAT),
    MetaSet<Consumer_SetFormat>(kConsumerIn | PARAM_PIN_FORMAT),
    MetaGet<Consumer_GetProcess>(kConsumerIn | PARAM_PIN_PROCESS),
    MetaEnd(FOURCC("NODE"), true),

    // A stand-in for the video output base, and a consumer derived from it.
    MetaClass(VOUT_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(kVideoConsumerClass),
    MetaSize<Consumer>(),
    MetaCreate<Consumer_Create>(),
    MetaDelete<Consumer_Delete>(),
    MetaType(kConsumerIn, TYPE_PIN | TFLAG_INPUT),
    META_STORE(kConsumerIn, TYPE_PIN, Consumer, Peer),
    MetaGet<Consumer_GetFormat>(kConsumerIn | PARAM_PIN_FORMAT),
    MetaSet<Consumer_SetFormat>(kConsumerIn | PARAM_PIN_FORMAT),
    MetaGet<Consumer_GetProcess>(kConsumerIn | PARAM_PIN_PROCESS),
    MetaType(VOUT_CLEAR, TYPE_EVENT),
    MetaEvent<Consumer_Clear>(VOUT_CLEAR),
    MetaEnd(VOUT_CLASS),
};

// --- the context --------------------------------------------------------------------------------

// A program Context (it has the block allocator) with the stream classes,
// the advanced settings, FMTB and the test classes; free physical memory is
// pinned high so the allocator's reserve never decides.
inline Context* CreateContext() {
  PlatMem_SetFreePhysical(int64_t{1} << 32);
  Context* c = Context_Create(nullptr, nullptr);
  if (!c) return nullptr;
  Class_Register(c, g_MemoryStreamClasses, nullptr);
  Class_Register(c, g_StreamClasses, nullptr);
  Class_Register(c, g_AdvancedClass, nullptr);
  Class_Register(c, g_DemuxerClass, nullptr);
  Class_Register(c, kSourceClassBlock, nullptr);
  Class_Register(c, kScriptClassBlock, nullptr);
  Class_Register(c, kConsumerClassBlock, nullptr);
  return c;
}

// True when the block allocator holds no block: every chunk slot free and
// no block of its own.
inline bool BlockPoolEmpty(Context* c) {
  Platform* p = Platform_Of(c);
  if (!p || p->Blocks.Standalone != 0) return false;
  for (size_t i = 0; i < Array_Count<MemChunk>(&p->Blocks.Chunks); ++i)
    if (Array_Data<MemChunk>(&p->Blocks.Chunks)[i].SlotMask != 0) return false;
  return true;
}

}  // namespace demux_test
