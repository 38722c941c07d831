// Transport stream reader (TSFM): the "{TS}" records of the filter, the
// program map's streams and a packet for every PES unit.
#include "formats/ts/ts.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "engine/demux/demux.h"
#include "formats/mpeg_pes.h"
#include "framework/object/class.h"
#include "framework/runtime/muldiv.h"

namespace {

constexpr int32_t kProgramInfoKept = 256;
constexpr int32_t kPesHeader = 9;  // start code, stream id, length, two flag bytes, header length
constexpr uint32_t kVideoPixelFlags = 0x81;
constexpr int32_t kDescriptorIod = 0x1F;
constexpr int32_t kDescriptorPrivateVideo = 0xA0;
constexpr int32_t kTypeMpeg4Video = 0x10;
constexpr int32_t kTypePrivateData = 0x06;
constexpr int32_t kPayloadPidsKept = 8;
constexpr int32_t kDescriptorRegistration = 0x05;
constexpr int32_t kDescriptorAc3 = 0x6A;
constexpr int32_t kDescriptorEnhancedAc3 = 0x7A;
constexpr int32_t kTypePrivateVideo = 0xA0;

struct TsStream {
  DemuxStream Base;
  int32_t Pid;
  int32_t ByPayload;  // committed with the format of its first payload
};
static_assert(std::is_standard_layout_v<TsStream>);

// What is known of the record being read.
struct TsParse {
  uint32_t Id;
  uint32_t Length;            // header included
  filepos_t Position;         // input position of the unit
  filepos_t LastUnitPosition; // of the last record, -1 none
  PesClock Clock;
};

struct TsReader {
  Demuxer Base;
  TsParse Parse;
  TsParse Saved;              // SaveParserState
  filepos_t OffsetPosition;   // the unit position when the time offset last changed; -1 none
  Tick OffsetSeen;            // the time offset then
  // PIDs of private data (type 0x06) with no AC-3 mark: ffmpeg's M2TS form
  // writes MPEG audio and AAC so. Their streams are made from their first
  // payload, whose sync word tells the codec.
  int32_t PayloadPids[kPayloadPidsKept];
  int32_t PayloadPidCount;
};
static_assert(std::is_standard_layout_v<TsReader>);

TsStream* FindStream(Demuxer* d, int32_t pid) {
  for (int i = 0; i < d->StreamCount; ++i) {
    auto* s = reinterpret_cast<TsStream*>(d->Streams[i]);
    if (s->Pid == pid) return s;
  }
  return nullptr;
}

TsStream* AddStream(Demuxer* d, int32_t pid) {
  auto* s = reinterpret_cast<TsStream*>(Format_AddStream(d, sizeof(TsStream)));
  if (!s) return nullptr;
  s->Pid = pid;
  s->Base.Fragmented = 1;
  return s;
}

// New streams go one packet per round, in the block pieces they lie in.
void Commit(Demuxer* d, TsStream* s) {
  Format_CommitStream(d, &s->Base);
  s->Base.PacketsPerRound = 1;
}

void SetVideo(PacketFormat* f, FourCC fourcc) {
  f->Type = PACKET_VIDEO;
  f->Video.Pixel.Flags = kVideoPixelFlags;
  f->Video.Pixel.FourCC = fourcc;
}

void SetAudio(PacketFormat* f, int32_t tag) {
  f->Type = PACKET_AUDIO;
  f->Audio.FormatTag = tag;
}

// The format of a program map's stream type (none for other types).
void FormatOfType(PacketFormat* f, int32_t type) {
  switch (type) {
    case 0x01:
    case 0x02: SetVideo(f, FOURCC("MPEG")); break;
    case 0x03: SetAudio(f, 0x0050); break;
    case 0x04: SetAudio(f, 0x0055); break;
    case 0x06:
    case 0x81:
    case 0x8A: SetAudio(f, 0x2000); break;
    case 0x0F: SetAudio(f, 0xAAC0); break;
    case 0x10: SetVideo(f, FOURCC("MP4V")); break;
    case 0x1B: SetVideo(f, FOURCC("H264")); break;
    case 0xEA: SetVideo(f, FOURCC("VC-1")); break;
    default: break;
  }
}

bool SetExtra(PacketFormat* f, const uint8_t* data, int32_t length) {
  if (length <= 0 || !Packet_FormatSetExtra(f, length)) return false;
  std::memcpy(f->Extra, data, static_cast<size_t>(length));
  return true;
}

void NotePayloadPid(TsReader* t, int32_t pid) {
  for (int32_t i = 0; i < t->PayloadPidCount; ++i)
    if (t->PayloadPids[i] == pid) return;
  if (t->PayloadPidCount < kPayloadPidsKept) t->PayloadPids[t->PayloadPidCount++] = pid;
}

bool IsPayloadPid(const TsReader* t, int32_t pid) {
  for (int32_t i = 0; i < t->PayloadPidCount; ++i)
    if (t->PayloadPids[i] == pid) return true;
  return false;
}

// A program map section (pointer field first): streams for its entries.
void ReadProgramMap(Demuxer* d, const uint8_t* data, int32_t size) {
  if (size < 1) return;
  const int32_t pointer = data[0];
  const uint8_t* s = data + 1 + pointer;
  int32_t n = size - 1 - pointer;
  if (n < 12) return;
  n = std::min<int32_t>(n, 3 + static_cast<int32_t>(Be16(s + 1) & 0xFFF));
  const int32_t end = n >= 7 ? n - 4 : n;  // the CRC closes the section
  const int32_t infoLength = static_cast<int32_t>(Be16(s + 10) & 0xFFF);
  if (12 + infoLength > end) return;
  const uint8_t* info = s + 12;
  const int32_t kept = std::min(infoLength, kProgramInfoKept);
  // The new streams of the map are announced together; a map repeated
  // with nothing new announces nothing.
  bool held = false;
  for (int32_t at = 12 + infoLength; at + 5 <= end;) {
    const int32_t type = s[at];
    const int32_t pid = static_cast<int32_t>(Be16(s + at + 1) & 0x1FFF);
    const int32_t descriptors = static_cast<int32_t>(Be16(s + at + 3) & 0xFFF);
    const int32_t next = at + 5 + descriptors;
    if (next > end) break;  // an entry running past the section ends the loop
    if (!FindStream(d, pid)) {
      if (!held) Format_HoldStreamNotify(d, true);
      held = true;
      TsStream* stream = AddStream(d, pid);
      if (!stream) break;
      PacketFormat* f = &stream->Base.Format;
      FormatOfType(f, type);
      bool ac3 = type != kTypePrivateData;
      for (int32_t k = at + 5; k + 2 <= next;) {
        const int32_t tag = s[k], length = s[k + 1];
        if (k + 2 + length > next) break;
        const uint8_t* body = s + k + 2;
        ac3 = ac3 || tag == kDescriptorAc3 || tag == kDescriptorEnhancedAc3 ||
              (tag == kDescriptorRegistration && length >= 4 && std::memcmp(body, "AC-3", 4) == 0);
        if (tag == kDescriptorIod && type == kTypeMpeg4Video) {
          (void)SetExtra(f, info, kept);
        } else if (tag == kDescriptorPrivateVideo && type == kTypePrivateVideo && length > 7) {
          SetVideo(f, Le32(body));
          f->Video.Width = static_cast<int32_t>(body[4] | body[5] << 8);
          f->Video.Height = static_cast<int32_t>(body[6] | body[7] << 8);
          (void)SetExtra(f, body + 8, length - 8);
        }
        k += 2 + length;
      }
      if (!ac3) {
        Format_RemoveLastStream(d);
        NotePayloadPid(reinterpret_cast<TsReader*>(d), pid);
      } else {
        Commit(d, stream);
      }
    }
    at = next;
  }
  if (held) Format_HoldStreamNotify(d, false);
}

// The format of a private-data stream from its first payload: MPEG audio
// with a frame header of layers I to III, AAC with an ADTS header (layer
// bits 00), else AC-3 as private data is read otherwise.
void FormatFromPayload(TsStream* s, const BlockRef* refs) {
  const uint8_t* p = refs->Data;
  int32_t tag = 0x2000;
  if (refs->Length >= 2 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0)
    tag = (p[1] & 0x06) != 0 ? 0x0050 : (p[1] & 0xF6) == 0xF0 ? 0xAAC0 : 0x2000;
  SetAudio(&s->Base.Format, tag);
}

// The PES packet of a record of length bytes at the reader: its payload
// becomes the packet.
ErrorCode ReadPes(TsReader* t, FormatReader* r, int32_t pid, int32_t length, QueueEntry* e) {
  Demuxer* d = &t->Base;
  uint8_t h[kPesHeader];
  if (length < kPesHeader || r->Read(r, h, kPesHeader) != kPesHeader) {
    r->Skip(r, length);
    return ERR_NONE;
  }
  int32_t left = length - kPesHeader;
  if (h[0] != 0 || h[1] != 0 || h[2] != 1) {
    r->Skip(r, left);
    return ERR_NONE;
  }
  TsStream* s = FindStream(d, pid);
  if (!s) {
    // A PID missing from the program map: a stream of unknown format;
    // private data waiting for its payload.
    s = AddStream(d, pid);
    if (!s) {
      r->Skip(r, left);
      return ERR_NONE;
    }
    s->ByPayload = IsPayloadPid(t, pid) ? 1 : 0;
    if (!s->ByPayload) Commit(d, s);
  }
  const int32_t pesLength = static_cast<int32_t>(Be16(h + 4));
  // The packet ends where the PES length says, when it says.
  int32_t end = left;
  if (pesLength) end = std::min(left, std::max(pesLength - 3, 0));
  const int32_t headerLength = h[8];
  Tick time = TICK_NOT_SET;
  int32_t used = 0;
  if ((h[7] & 0x80) && headerLength > 4 && end >= 5) {
    uint8_t stamp[10];
    const bool dts = (h[7] & 0x40) && headerLength > 9 && end >= 10;
    const int32_t n = dts ? 10 : 5;
    if (r->Read(r, stamp, n) == n) {
      time = PesClock_Time(&t->Parse.Clock, Pes_ReadStamp(dts ? stamp + 5 : stamp));
      used = n;
    }
  }
  const int32_t skip = std::min(headerLength, end) - used;
  r->Skip(r, skip);
  used += std::max(skip, 0);
  const int32_t payload = end - used;
  if (payload > 0) {
    e->Refs = r->ReadBlocks(r, payload);
    if (!e->Refs) return ERR_END_OF_FILE;
    if (s->ByPayload) {
      s->ByPayload = 0;
      FormatFromPayload(s, e->Refs);
      Commit(d, s);
    }
    e->Stream = &s->Base;
    e->Time = time;
  }
  r->Skip(r, left - std::max(end, used));
  return ERR_NONE;
}

ErrorCode Ts_Init(TsReader* t) {
  t->Parse = TsParse{};
  t->Parse.LastUnitPosition = -1;
  t->Saved = t->Parse;
  t->OffsetPosition = -1;
  t->OffsetSeen = 0;
  t->PayloadPidCount = 0;
  return ERR_NONE;
}

ErrorCode Ts_ReadFrame(TsReader* t, FormatReader* r, QueueEntry* e) {
  Demuxer* d = &t->Base;
  TsParse& p = t->Parse;
  // The reader loads what a record needs as it reads it: the record is
  // read whole in one call.
  uint8_t h[TS_RECORD_HEADER];
  const int32_t got = r->Read(r, h, TS_RECORD_HEADER);
  if (got < TS_RECORD_HEADER) return r->Eof(r) ? ERR_END_OF_FILE : ERR_NEED_MORE_DATA;
  if (Le32(h) != TS_RECORD_MAGIC || Le32(h + 8) < static_cast<uint32_t>(TS_RECORD_HEADER))
    return r->Eof(r) ? ERR_END_OF_FILE : ERR_INVALID_DATA;
  p.Id = Le32(h + 4);
  p.Length = Le32(h + 8);
  p.Position = static_cast<filepos_t>(static_cast<uint64_t>(Le32(h + 12)) | static_cast<uint64_t>(Le32(h + 16)) << 32);
  p.LastUnitPosition = p.Position;
  const uint32_t body = p.Length - TS_RECORD_HEADER;
  if (body > TS_MAX_PES_UNIT) {
    // Longer than any unit the filter assembles: not one of its records.
    r->Skip(r, body);
    return ERR_NONE;
  }
  const int32_t length = static_cast<int32_t>(body);
  if (p.Id == TS_PROGRAM_MAP_ID) {
    if (length > static_cast<int32_t>(TS_MAX_SECTION)) {
      r->Skip(r, length);
      return ERR_NONE;
    }
    uint8_t section[TS_MAX_SECTION];
    const int32_t got = r->Read(r, section, length);
    ReadProgramMap(d, section, got);
    return ERR_NONE;
  }
  if (p.Id >= 0x2000) {
    r->Skip(r, length);
    return ERR_NONE;
  }
  // A restart of the times moved the offset: units from before it were
  // timed already.
  if (d->TimeOffset != t->OffsetSeen) {
    t->OffsetSeen = d->TimeOffset;
    t->OffsetPosition = p.Position;
  }
  if (t->OffsetPosition >= 0 && p.Position < t->OffsetPosition) {
    r->Skip(r, length);
    return ERR_NONE;
  }
  return ReadPes(t, r, static_cast<int32_t>(p.Id), length, e);
}

ErrorCode Ts_Seek(TsReader* t, Tick time, filepos_t position, bool) {
  Demuxer* d = &t->Base;
  if (position < 0) {
    if (time <= 0) {
      position = 0;
    } else {
      if (d->FileSize <= 0 || d->Duration <= 0) return ERR_NOT_SUPPORTED;
      position = MulDiv64(time, d->FileSize, d->Duration);
    }
  }
  // The record stream restarts at the filter's packet boundary: no part of
  // it may be skipped by the input's alignment.
  position &= ~(static_cast<filepos_t>(std::max(d->SeekAlign, 1)) - 1);
  d->TimeOffset = 0;
  t->OffsetSeen = 0;
  t->OffsetPosition = -1;
  return Format_SeekInput(d, position, SEEK_ORIGIN_START);
}

void Ts_AfterFlush(TsReader* t) { t->Parse.LastUnitPosition = -1; }

void Ts_SaveParserState(TsReader* t, int save) {
  if (save)
    t->Saved = t->Parse;
  else
    t->Parse = t->Saved;
}

ErrorCode Ts_GetFilePos(TsReader* t, uint32_t, void* out, size_t size) {
  // A position in the record stream means nothing to the caller.
  if (t->Parse.LastUnitPosition < 0) return ERR_NOT_SUPPORTED;
  if (size != sizeof(filepos_t)) return ERR_INVALID_DATA;
  std::memcpy(out, &t->Parse.LastUnitPosition, sizeof(filepos_t));
  return ERR_NONE;
}

}  // namespace

const MetaEntry g_TsReaderClass[] = {
    MetaClass(TS_READER_CLASS),
    MetaSize<TsReader>(),
    MetaText(CTEXT_PROBE, u"eq(le32,'{TS}')"),
    MetaPriority(995),
    META_FORMAT_MEMBER(Init, Ts_Init),
    META_FORMAT_MEMBER(Seek, Ts_Seek),
    META_FORMAT_MEMBER(ReadFrame, Ts_ReadFrame),
    META_FORMAT_MEMBER(AfterFlush, Ts_AfterFlush),
    META_FORMAT_MEMBER(SaveParserState, Ts_SaveParserState),
    MetaGet<Ts_GetFilePos>(FORMAT_FILE_POS),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    META_DEFAULT(TYPE_INT, Demuxer, NoBufferSeek, 1),
    MetaEnd(FORMAT_CLASS),
};
