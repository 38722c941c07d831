// ASF over the network. RASH reads the framed form a media server sends
// over HTTP: frames of a 4-byte head {'$', type letter, 16-bit length} and
// 8 more bytes, their data length - 8 bytes; the header arrives in "$H"
// frames, packets in "$D" frames, other frames are passed over. The packet
// parser reads through a FormatReader of its own (Framed) that hands on
// only the data of frames of the expected type. Seeking sends a new
// request with a play pragma. RASM reads ASF packets of the length its
// input stream announces and seeks by asking the stream to restart at a
// time.
#include <algorithm>
#include <cstring>

#include "formats/asf/asf_internal.h"
#include "framework/device/device.h"
#include "framework/object/node.h"
#include "framework/runtime/thread.h"
#include "framework/stream/stream.h"
#include "framework/text/format.h"

namespace asf {

namespace {

constexpr int32_t kFrameHeader = 0x4824;  // "$H" as a little-endian word
constexpr int32_t kFrameData = 0x4424;    // "$D"
constexpr int32_t kFrameEnd = 0x4524;     // "$E"
constexpr int kFramesPerCall = 16;        // other frames passed over per data request
constexpr int32_t kHttpReadSize = 4096;
constexpr size_t kPragmaMax = 1024;

AsfReader* Owner(FormatReader* f) { return AsAsf(f->Owner); }
FormatReader* Primary(FormatReader* f) { return Format_Primary(f->Owner); }

// Makes the next frame of the expected type current; false when none comes
// within kFramesPerCall frames or the input ends.
bool NextFrame(AsfReader* a) {
  FormatReader* p = Format_Primary(Base(a));
  for (int n = 0; n < kFramesPerCall; ++n) {
    uint8_t head[12];
    if (p->Read(p, head, 4) != 4 || head[0] != '$') {
      a->FrameEnded = 1;
      return false;
    }
    const int32_t type = (head[0] | head[1] << 8) & 0x7FFF;  // bit 0x80 of the letter ignored
    const int64_t left = static_cast<int64_t>(head[2] | head[3] << 8) - 8;
    if (type == kFrameEnd && left < 0) continue;  // an end frame without data
    if (p->Read(p, head + 4, 8) != 8) {
      a->FrameEnded = 1;
      return false;
    }
    if (type == a->FrameType && left > 0) {
      a->FrameLeft = left;
      return true;
    }
    p->Skip(p, std::max<int64_t>(left, 0));
  }
  return false;
}

bool HaveData(FormatReader* f) {
  AsfReader* a = Owner(f);
  return a->FrameLeft > 0 || (!a->FrameEnded && NextFrame(a));
}

void Advance(FormatReader* f, int64_t n) {
  Owner(f)->FrameLeft -= n;
  if (f->Position >= 0) f->Position += n;
}

int32_t Framed_Read(FormatReader* f, void* destination, int32_t n) {
  FormatReader* p = Primary(f);
  auto* out = static_cast<uint8_t*>(destination);
  int32_t done = 0;
  while (done < n && HaveData(f)) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(n - done, Owner(f)->FrameLeft));
    const int32_t got = p->Read(p, out ? out + done : nullptr, piece);
    if (got <= 0) {
      Owner(f)->FrameEnded = 1;
      break;
    }
    Advance(f, got);
    done += got;
  }
  return done;
}

int32_t Framed_Read8(FormatReader* f) {
  uint8_t b;
  return Framed_Read(f, &b, 1) == 1 ? b : -1;
}

void Framed_Skip(FormatReader* f, filepos_t n) {
  FormatReader* p = Primary(f);
  while (n > 0 && HaveData(f)) {
    const int64_t piece = std::min<int64_t>(n, Owner(f)->FrameLeft);
    p->Skip(p, piece);
    Advance(f, piece);
    n -= piece;
  }
}

BlockRef* Framed_ReadBlocks(FormatReader* f, int32_t n) {
  FormatReader* p = Primary(f);
  BlockRef* head = nullptr;
  BlockRef** tail = &head;
  int32_t done = 0;
  while (done < n && HaveData(f)) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(n - done, Owner(f)->FrameLeft));
    BlockRef* refs = p->ReadBlocks(p, piece);
    if (!refs) break;
    const int32_t got = Format_BlockRefsLength(refs);
    *tail = refs;
    while (*tail) tail = &(*tail)->Next;
    Advance(f, got);
    done += got;
    if (got < piece) break;
  }
  return head;
}

// Only forward: the frames passed cannot be read again.
ErrorCode Framed_Seek(FormatReader* f, filepos_t position, int origin) {
  if (origin == SEEK_ORIGIN_CURRENT && f->Position >= 0) position += f->Position;
  else if (origin != SEEK_ORIGIN_START) return ERR_NOT_SUPPORTED;
  if (f->Position < 0 || position < f->Position) return ERR_NOT_SUPPORTED;
  Framed_Skip(f, position - f->Position);
  return f->Position == position ? ERR_NONE : ERR_END_OF_FILE;
}

// Nothing more comes once the frames ended or the input holds no byte
// more, whatever the current frame still announced: a frame cut short by
// the end of the input ends the data too.
bool Framed_Eof(FormatReader* f) { return Owner(f)->FrameEnded || Reader_Eof(Primary(f)); }

bool Framed_NextBlock(FormatReader*) { return false; }
int32_t Framed_Available(FormatReader* f) { return static_cast<int32_t>(std::min<int64_t>(Owner(f)->FrameLeft, INT32_MAX)); }
bool Framed_Peek(FormatReader*, int32_t, void*, int32_t) { return false; }

void SetUpFramed(AsfReader* a, int32_t type) {
  FormatReader* f = &a->Framed;
  *f = FormatReader{};
  f->Seek = Framed_Seek;
  f->Eof = Framed_Eof;
  f->Skip = Framed_Skip;
  f->Read = Framed_Read;
  f->Read8 = Framed_Read8;
  f->ReadBE16 = Reader_ReadBE16;
  f->ReadLE16 = Reader_ReadLE16;
  f->ReadBE32 = Reader_ReadBE32;
  f->ReadLE32 = Reader_ReadLE32;
  f->ReadBE64 = Reader_ReadBE64;
  f->ReadLE64 = Reader_ReadLE64;
  f->ReadBlocks = Framed_ReadBlocks;
  f->NextBlock = Framed_NextBlock;
  f->Available = Framed_Available;
  f->Peek = Framed_Peek;
  f->Owner = Base(a);
  f->Position = 0;
  a->Framing = kFramingHttp;
  a->FrameType = type;
  a->FrameLeft = 0;
  a->FrameEnded = 0;
}

uint32_t MakeClientId() { return Platform_Random() << 16 | Platform_Random(); }

Stream* Input(AsfReader* a) { return Format_Primary(Base(a))->Input; }

// The input was asked to start at time: the new response is read from its
// start, the first packet's send time is taken as time, and a broadcast's
// first payload is time 0 again.
ErrorCode Restart(AsfReader* a, Tick time) {
  a->StartTime = time;
  const ErrorCode e = Format_SeekInputForced(Base(a), 0, SEEK_ORIGIN_START);
  if (e != ERR_NONE) {
    a->StartTime = -1;
    return e;
  }
  if (a->Broadcast) a->LiveStart = 1;
  return ERR_NONE;
}

// The play request from time: the pragma with the connected streams (every
// stream before any is connected, as at the start), then a new request by
// a forced reposition.
ErrorCode HttpStart(AsfReader* a, Tick time) {
  Demuxer* d = Base(a);
  Stream* input = Input(a);
  if (!input || d->StreamCount == 0) return ERR_NOT_SUPPORTED;
  char16_t answer[kPragmaMax];
  if (Node_GetString(&input->Base, STREAM_PRAGMA_GET, answer, kPragmaMax) != ERR_NONE || answer[0] == 0)
    return ERR_NOT_SUPPORTED;
  const bool all = d->ConnectedCount == 0;
  char16_t text[kPragmaMax];
  const auto ms = static_cast<int32_t>(static_cast<int64_t>(time) * 1000 / TICKSPERSEC);
  Fmt_Print(text, kPragmaMax,
            u"Pragma: no-cache,rate=1.000000,stream-time=%d,stream-offset=4294967295:4294967295,"
            u"request-context=2,max-duration=0,xPlayStrm=1,xClientGUID={3300AD50-2C39-46c0-AE0A-132C%08X},"
            u"stream-switch-count=%d,stream-switch-entry=",
            ms, a->ClientId, all ? d->StreamCount : d->ConnectedCount);
  bool first = true;
  for (int i = 0; i < d->StreamCount; ++i) {
    const auto* s = reinterpret_cast<const AsfStream*>(d->Streams[i]);
    if (!all && !s->Base.Pin.Node_) continue;
    Fmt_PrintAppend(text, kPragmaMax, first ? u"ffff:%d:0" : u" ffff:%d:0", s->Number);
    first = false;
  }
  // Every line of the request ends with CR LF.
  Fmt_PrintAppend(text, kPragmaMax, u"\r\n");
  if (Node_SetString(&input->Base, STREAM_PRAGMA_SET, text) != ERR_NONE) return ERR_NOT_SUPPORTED;
  return Restart(a, time);
}

ErrorCode MmsStart(AsfReader* a, Tick time) {
  Demuxer* d = Base(a);
  Stream* input = Input(a);
  if (!input || d->StreamCount == 0 || time < 0) return ERR_NOT_SUPPORTED;
  Tick t = time;
  if (Node_Set(&input->Base, STREAM_SEEK_TIME, &t, sizeof(t)) != ERR_NONE) return ERR_NOT_SUPPORTED;
  return Restart(a, time);
}

}  // namespace

ErrorCode Asf_HttpInit(AsfReader* a) {
  Demuxer* d = Base(a);
  SetUpFramed(a, kFrameHeader);
  if (const ErrorCode e = ReadHeader(a, &a->Framed); e != ERR_NONE) return e;
  // The rest of the header frame, then data frames.
  Format_Primary(d)->Skip(Format_Primary(d), a->FrameLeft);
  a->FrameLeft = 0;
  a->FrameType = kFrameData;
  a->MinPacket = 0;  // packets are sized by their own lengths and frames
  a->ClientId = MakeClientId();
  a->StartTime = 0;
  ResetParser(a);
  d->HeaderDone = 1;
  d->DataStart = 0;
  d->PacketAlign = 0;
  {
    LockGuard lock(d->BlockLock);
    d->ReadSize = kHttpReadSize;
  }
  // A first response of only the header (no data frame before its end):
  // the play request goes at once.
  if (!HaveData(&a->Framed) && a->FrameEnded) (void)HttpStart(a, 0);
  return ERR_NONE;
}

ErrorCode Asf_MmsInit(AsfReader* a) {
  Demuxer* d = Base(a);
  FormatReader* r = Format_Primary(d);
  const int32_t length = r->Input ? Node_GetInt(&r->Input->Base, STREAM_MMS_PACKET_LENGTH) : 0;
  if (const ErrorCode e = ReadHeader(a, r); e != ERR_NONE) return e;
  a->Framing = kFramingMms;
  a->MmsPacketLength = length;
  // The stream's packet length sizes every packet.
  if (length > 0) a->MinPacket = a->MaxPacket = length;
  a->ClientId = MakeClientId();
  ResetParser(a);
  d->HeaderDone = 1;
  d->DataStart = r->Position;
  d->PacketAlign = 0;
  return ERR_NONE;
}

ErrorCode Asf_NetSeek(AsfReader* a, Tick time, filepos_t, bool) {
  if (time < 0) return ERR_NOT_SUPPORTED;
  return a->Framing == kFramingHttp ? HttpStart(a, time) : MmsStart(a, time);
}

ErrorCode Asf_SetNetStart(AsfReader* a, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(Tick)) return ERR_INVALID_PARAM;
  Tick time;
  std::memcpy(&time, data, sizeof(time));
  return Asf_NetSeek(a, time, -1, false);
}

void Asf_NetAfterFlush(AsfReader* a) {
  ResetParser(a);
  if (a->Framing != kFramingHttp) return;
  a->FrameLeft = 0;
  a->FrameEnded = 0;
  a->Framed.Position = 0;
}

}  // namespace asf
