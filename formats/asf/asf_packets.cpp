// ASF data packets: the packet and payload headers, media objects put
// together from payloads as chains of block references (no byte copied),
// and audio-spread descrambling by slicing those chains.
#include <algorithm>
#include <climits>

#include "base/clamp.h"
#include "formats/asf/asf_internal.h"
#include "framework/runtime/muldiv.h"

namespace asf {

namespace {

constexpr int32_t kSearchLimit = 32768;        // bytes read in one call without an object
constexpr int32_t kObjectMax = 16 * 1024 * 1024;  // larger media objects are discarded


// A field of the size a two-bit length type gives: none, byte, word, double word.
int64_t ReadSized(FormatReader* r, int type) {
  switch (type & 3) {
    case 1: return r->Read8(r) & 0xFF;
    case 2: return static_cast<uint32_t>(r->ReadLE16(r)) & 0xFFFF;
    case 3: return static_cast<uint32_t>(r->ReadLE32(r));
    default: return 0;
  }
}

void AbandonPacket(Parser& p) {
  p.PayloadsLeft = 0;
  p.Compressed = 0;
  p.PayloadEnd = -1;
}

Tick ObjectTime(const AsfStream* s, int64_t presTime) {
  return ClampToNonNegativeInt32(MulDivRound64(static_cast<int64_t>(s->StartOffset) + presTime, TICKSPERSEC, 1000));
}

// Reads the next packet's header. False when the packet is abandoned (the
// parser then has no payloads, and the next packet is where it was).
bool ReadPacketHeader(AsfReader* a, FormatReader* r) {
  Demuxer* d = Base(a);
  Parser& p = a->Parse;
  AbandonPacket(p);
  p.AreaEnd = -1;
  const filepos_t start = r->Position;
  const bool fixed = a->MinPacket == a->MaxPacket && a->MaxPacket > 0;
  p.NextPacket = fixed && start >= 0 ? start + a->MaxPacket : -1;
  int32_t b = r->Read8(r);
  if (b < 0) return false;
  // In the framed form a packet ends with its frame.
  if (a->Framing == kFramingHttp && r->Position >= 0) p.NextPacket = r->Position + a->FrameLeft;
  if (b & 0x80) {
    // Error-correction data: only the forms of two bytes and of none are known.
    if (b != 0x82 && b != 0x90) return false;
    r->Skip(r, b & 0x0F);
    b = r->Read8(r);
  }
  const int lengthType = b;
  const int32_t properties = r->Read8(r);
  int64_t packetLength = ReadSized(r, lengthType >> 5);
  if (((lengthType >> 5) & 3) == 0) packetLength = a->MaxPacket;
  (void)ReadSized(r, lengthType >> 1);  // sequence
  int64_t padding = ReadSized(r, lengthType >> 3);
  if (r->Eof(r) || properties < 0 || packetLength < 8 || packetLength > a->MaxPacket || padding >= a->MaxPacket)
    return false;
  const int64_t sendTime = static_cast<uint32_t>(r->ReadLE32(r));
  r->Skip(r, 2);  // duration
  if (a->StartTime >= 0 && !a->Broadcast) {
    d->TimeOffset = ClampToNonNegativeInt32(static_cast<int64_t>(a->StartTime) - MulDiv64(sendTime, TICKSPERSEC, 1000));
    a->StartTime = -1;
  }
  p.PropertyFlags = properties;
  p.Multiple = lengthType & 1;
  if (p.Multiple) {
    const int32_t m = r->Read8(r);
    p.PayloadsLeft = m & 0x3F;
    p.PayloadLengthType = (m >> 6) & 3;
  } else {
    p.PayloadsLeft = 1;
  }
  if (packetLength < padding) p.PayloadsLeft = 0;
  if (packetLength < a->MinPacket) padding += a->MinPacket - packetLength;
  if (start >= 0) {
    p.AreaEnd = start + packetLength - std::min(padding, packetLength);
    if (!fixed) p.NextPacket = start + std::max<int64_t>(packetLength, a->MinPacket);
  }
  return !r->Eof(r);
}

// Reads a payload header. False when the packet's payloads are abandoned.
bool ReadPayloadHeader(AsfReader* a, FormatReader* r) {
  Demuxer* d = Base(a);
  Parser& p = a->Parse;
  const int32_t streamByte = r->Read8(r);
  const int flags = p.PropertyFlags;
  (void)ReadSized(r, flags >> 4);  // media object number
  const int64_t offset = ReadSized(r, flags >> 2);
  const int64_t replicated = ReadSized(r, flags);
  if (streamByte < 0 || r->Eof(r)) return false;
  p.Key = streamByte >> 7;
  p.Stream = streamByte & 0x7F;
  p.Compressed = replicated == 1;
  int64_t objectSize = -1;
  if (p.Compressed) {
    p.PresTime = static_cast<int32_t>(offset);
    p.TimeDelta = r->Read8(r);
    p.ObjectOffset = 0;
  } else if (replicated >= 2 && replicated < 8) {
    return false;
  } else {
    p.ObjectOffset = static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX));
    if (replicated >= 8) {
      objectSize = static_cast<uint32_t>(r->ReadLE32(r));
      p.PresTime = r->ReadLE32(r);
      r->Skip(r, replicated - 8);
    }
  }
  if (a->LiveStart) {
    const auto offset = static_cast<int32_t>(std::max<int64_t>(-static_cast<int64_t>(p.PresTime), INT32_MIN));
    for (int i = 0; i < d->StreamCount; ++i) reinterpret_cast<AsfStream*>(d->Streams[i])->StartOffset = offset;
    a->LiveStart = 0;
  }
  int64_t length;
  if (p.Multiple) {
    length = ReadSized(r, p.PayloadLengthType);
    if (r->Position < 0 || p.AreaEnd < 0 || length > p.AreaEnd - r->Position) return false;
  } else {
    length = p.AreaEnd < 0 || r->Position < 0 ? 0 : std::max<int64_t>(p.AreaEnd - r->Position, 0);
  }
  if (r->Eof(r)) return false;
  --p.PayloadsLeft;
  p.PayloadEnd = r->Position + length;
  // Without replicated data the payload is one whole object.
  if (objectSize < 0 && !p.Compressed) objectSize = length;
  if (AsfStream* s = FindStream(a, p.Stream); s && !p.Compressed && p.ObjectOffset == 0)
    s->ObjectSize = static_cast<int32_t>(std::min<int64_t>(objectSize, INT32_MAX));
  return true;
}

void Append(AsfStream* s, BlockRef* refs) {
  BlockRef** tail = &s->Chain;
  while (*tail) tail = &(*tail)->Next;
  *tail = refs;
}

// Fills e with a finished object of s.
void Deliver(AsfReader* a, AsfStream* s, BlockRef* chain, int32_t size, Tick time, QueueEntry* e) {
  e->Refs = Descramble(Base(a), s, chain, size);
  e->Time = time;
  // Every audio object is a key frame, whatever its payload says.
  e->Key = a->Parse.Key || s->Base.Format.Type == PACKET_AUDIO ? PACKET_KEY : 0;
  e->Stream = &s->Base;
}

// One sub-payload of a compressed payload as a whole object. False when
// the payload has no more.
bool ReadSubPayload(AsfReader* a, FormatReader* r, AsfStream* s, QueueEntry* e) {
  Parser& p = a->Parse;
  while (r->Position >= 0 && r->Position < p.PayloadEnd) {
    const int32_t length = r->Read8(r);
    if (length < 0 || length > p.PayloadEnd - r->Position) break;
    const Tick time = s ? ObjectTime(s, p.PresTime) : TICK_NOT_SET;
    p.PresTime = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(p.PresTime) + p.TimeDelta, INT32_MAX));
    if (!s || length == 0) {
      r->Skip(r, length);
      continue;
    }
    BlockRef* refs = r->ReadBlocks(r, length);
    if (!refs) break;
    Deliver(a, s, refs, length, time, e);
    return true;
  }
  p.Compressed = 0;
  return false;
}

}  // namespace

void ResetParser(AsfReader* a) {
  Parser& p = a->Parse;
  p = Parser{};
  p.PayloadEnd = p.AreaEnd = p.NextPacket = -1;
  p.Stream = -1;
}

void DropObject(AsfReader* a, AsfStream* s) {
  Format_ReleaseBlockRefs(Base(a), s->Chain);
  s->Chain = nullptr;
  s->Assembled = 0;
  s->ObjectSize = 0;
}

BlockRef* Descramble(Demuxer* d, const AsfStream* s, BlockRef* chain, int32_t size) {
  if (s->Span <= 1 || s->VirtualChunkLength <= 0 || s->VirtualPacketLength % s->VirtualChunkLength != 0 ||
      static_cast<int64_t>(s->VirtualPacketLength) * s->Span != size)
    return chain;
  const int32_t chunk = s->VirtualChunkLength;
  const int32_t columns = s->VirtualPacketLength / chunk;
  const int32_t chunks = size / chunk;
  BlockRef* out = nullptr;
  BlockRef** tail = &out;
  for (int32_t k = 0; k < chunks; ++k) {
    const int32_t from = k / s->Span + (k % s->Span) * columns;
    BlockRef* piece = Format_SliceBlockRefs(d, chain, from * chunk, chunk);
    if (!piece) {  // out of memory: the object goes as it came
      Format_ReleaseBlockRefs(d, out);
      return chain;
    }
    *tail = piece;
    while (*tail) tail = &(*tail)->Next;
  }
  Format_ReleaseBlockRefs(d, chain);
  return out;
}

ErrorCode ReadObject(AsfReader* a, FormatReader* r, QueueEntry* e) {
  Parser& p = a->Parse;
  const filepos_t from = r->Position;
  for (;;) {
    if (from >= 0 && r->Position - from > kSearchLimit) return ERR_DATA_NOT_FOUND;
    // The rest of a compressed payload.
    if (p.Compressed) {
      if (ReadSubPayload(a, r, FindStream(a, p.Stream), e)) return ERR_NONE;
      (void)r->Seek(r, p.PayloadEnd, SEEK_ORIGIN_START);
      continue;
    }
    if (p.PayloadsLeft <= 0) {
      // The next packet, after the padding of this one.
      if (p.NextPacket >= 0 && r->Position >= 0 && p.NextPacket > r->Position) r->Skip(r, p.NextPacket - r->Position);
      if (r->Eof(r)) return ERR_END_OF_FILE;
      (void)ReadPacketHeader(a, r);
      if (r->Eof(r)) return ERR_END_OF_FILE;
      continue;
    }
    if (!ReadPayloadHeader(a, r)) {
      AbandonPacket(p);
      continue;
    }
    AsfStream* s = FindStream(a, p.Stream);
    if (p.Compressed) continue;
    const int64_t length = p.PayloadEnd - r->Position;
    if (!s) {
      r->Skip(r, length);
      continue;
    }
    if (p.ObjectOffset != s->Assembled) {
      // The object's start was missed, or its payloads do not follow on.
      const int32_t size = s->ObjectSize;
      DropObject(a, s);
      if (p.ObjectOffset != 0) {
        r->Skip(r, length);
        continue;
      }
      s->ObjectSize = size;
    }
    if (p.ObjectOffset == 0) s->ObjectTime = ObjectTime(s, p.PresTime);
    if (s->ObjectSize <= 0 || s->ObjectSize > kObjectMax || p.ObjectOffset + length > s->ObjectSize) {
      DropObject(a, s);
      r->Skip(r, length);
      continue;
    }
    if (length > 0) {
      BlockRef* refs = r->ReadBlocks(r, static_cast<int32_t>(length));
      if (!refs) return ERR_END_OF_FILE;
      Append(s, refs);
      s->Assembled += Format_BlockRefsLength(refs);
    }
    if (s->Assembled >= s->ObjectSize) {
      BlockRef* chain = s->Chain;
      const int32_t size = s->Assembled;
      s->Chain = nullptr;
      s->Assembled = s->ObjectSize = 0;
      Deliver(a, s, chain, size, s->ObjectTime, e);
      return ERR_NONE;
    }
    if (r->Eof(r)) return ERR_END_OF_FILE;
  }
}

}  // namespace asf
