// The "RTP$" record helpers and RtpFormat (RTPF), the reader of the record
// stream: format records become streams, data records their packets.
#include <cstring>

#include "base/byte_order.h"
#include "engine/graph/packet_record.h"
#include "net/rtp/record.h"

namespace {

// Turns a stream of tagged records into demuxer streams and packets, and supplies the helpers that
// write and parse the record headers. Each ReadFrame call handles at most one record: it takes the
// header, waits until the whole body is available, acts on the record kind and skips what it left
// unread. The header is held in RtpFormat between calls, so HeaderRead tells whether the reader
// stands at a header or at a body. A track's format record has to come before its data, because
// data for a track without a stream is skipped.
constexpr size_t kGrowBlock = 16384;
constexpr size_t kTimeBytes = 4;

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A stream keeps its place in the stream table (its pin) and the track
// number of the records beside it.
struct RtpFormatStream {
  // Base has to stay the first member: the table holds DemuxStream pointers that are cast back to
  // this type.
  DemuxStream Base;
  int32_t Track;
};

DemuxStream* StreamOfTrack(Demuxer* d, uint8_t track) {
  for (int32_t i = 0; i < d->StreamCount; ++i)
    if (reinterpret_cast<RtpFormatStream*>(d->Streams[i])->Track == track) return d->Streams[i];
  return nullptr;
}

ErrorCode RtpFormat_Init(RtpFormat* f) {
  Demuxer* d = &f->Base;
  f->HeaderRead = 0;
  d->SumByteRate = -1;
  d->ReadAheadThreshold = 0;
  return ERR_NONE;
}

// A format record for a track without a stream makes its stream; body is
// at least the 80-byte record. Answers the body bytes read.
uint32_t AddTrackStream(Demuxer* d, FormatReader* r, uint8_t track, uint32_t body) {
  // The larger size makes room for Track behind the base. On failure the 0 returned makes the
  // caller skip the whole body.
  DemuxStream* s = Format_AddStream(d, sizeof(RtpFormatStream));
  if (!s) return 0;
  reinterpret_cast<RtpFormatStream*>(s)->Track = track;
  uint8_t record[PACKETFORMAT_RECORD_SIZE];
  (void)r->Read(r, record, static_cast<int32_t>(sizeof record));
  Packet_FormatDecode(&s->Format, record);
  if (s->Format.Type == PACKET_VIDEO) s->Fragmented = (s->Format.Video.Pixel.Flags & 0x80) ? 1 : 0;
  if (s->Format.Type == PACKET_AUDIO) s->Fragmented = (s->Format.Audio.Flags & AF_FRAMED) ? 0 : 1;
  uint32_t used = PACKETFORMAT_RECORD_SIZE;
  // A body of 100 bytes leaves 20 for the extra data after the 80-byte record.
  const int32_t extra = static_cast<int32_t>(body - PACKETFORMAT_RECORD_SIZE);
  if (extra > 0 && Packet_FormatSetExtra(&s->Format, extra)) {
    const int32_t got = r->Read(r, s->Format.Extra, extra);
    used += static_cast<uint32_t>(got > 0 ? got : 0);
    // Incomplete extra data is dropped, yet its bytes stay counted in used, so the caller's skip
    // still ends at the next record.
    if (got != extra) (void)Packet_FormatSetExtra(&s->Format, 0);
  }
  Format_CommitStream(d, s);
  return used;
}

ErrorCode RtpFormat_ReadFrame(RtpFormat* f, FormatReader* r, QueueEntry* entry) {
  Demuxer* d = &f->Base;
  if (!f->HeaderRead) {
    if (r->Available(r) < static_cast<int32_t>(RTP_RECORD_HEADER)) return ERR_NEED_MORE_DATA;
    uint8_t bytes[RTP_RECORD_HEADER];
    const bool whole = r->Read(r, bytes, static_cast<int32_t>(sizeof bytes)) == static_cast<int32_t>(sizeof bytes);
    RtpRecordHeader h;
    // Total counts the header too, so a smaller value would wrap the body length computed below.
    if (!whole || !RtpRecord_ParseHeader(bytes, &h) || h.Total < RTP_RECORD_HEADER)
      return r->Eof(r) ? ERR_END_OF_FILE : ERR_INVALID_DATA;
    // A length nothing writes: waiting for it would wait for ever.
    if (h.Total > RTP_RECORD_MAX) return ERR_INVALID_DATA;
    // AddTrackStream relies on this check when it subtracts the record size from the body.
    if (h.Kind == RTP_RECORD_FORMAT && h.Total - RTP_RECORD_HEADER < PACKETFORMAT_RECORD_SIZE)
      return ERR_INVALID_DATA;
    f->Header = h;
    f->HeaderRead = 1;
  }
  const uint32_t body = f->Header.Total - static_cast<uint32_t>(RTP_RECORD_HEADER);
  // The header is already consumed and kept, so a later call resumes here without reading it
  // again.
  if (static_cast<uint32_t>(r->Available(r)) < body) return ERR_NEED_MORE_DATA;
  f->HeaderRead = 0;

  DemuxStream* s = StreamOfTrack(d, f->Header.Track);
  uint32_t used = 0;
  switch (f->Header.Kind) {
    case RTP_RECORD_DURATION:
      if (body >= kTimeBytes) {
        d->Duration = r->ReadLE32(r);
        used = kTimeBytes;
      }
      break;
    case RTP_RECORD_FORMAT:
      // A repeated format record for a known track changes nothing; its body is skipped.
      if (!s) {
        used = AddTrackStream(d, r, f->Header.Track, body);
      }
      break;
    case RTP_RECORD_READY:
      d->ReadAheadThreshold = 4096;
      d->HeaderDone = 1;
      break;
    case RTP_RECORD_DATA:
      // A data body is a 4-byte time followed by the payload, so one of 4 bytes or fewer carries
      // no packet.
      if (s && body > kTimeBytes) {
        entry->Time = r->ReadLE32(r);
        entry->Refs = r->ReadBlocks(r, static_cast<int32_t>(body - kTimeBytes));
        entry->Stream = entry->Refs ? s : nullptr;
        // Counts what the blocks really hold: with a body of 104 and 60 bytes obtained, used is 64
        // and 40 are skipped.
        used = kTimeBytes + static_cast<uint32_t>(Format_BlockRefsLength(entry->Refs));
      }
      break;
    default:
      break;
  }
  if (used < body) r->Skip(r, body - used);
  return ERR_NONE;
}

// Seeks by time alone, through the input; the file position is ignored. If the input refuses, the
// reader and streams are left as they were.
ErrorCode RtpFormat_Seek(Demuxer* d, Tick time, filepos_t, bool) {
  if (time < 0) return ERR_NOT_SUPPORTED;
  Stream* input = Format_Primary(d)->Input;
  if (!input) return ERR_NOT_SUPPORTED;
  const ErrorCode e = Node_Set(&input->Base, STREAM_SEEK_TIME, &time, sizeof(time));
  if (e != ERR_NONE) return e;
  Reader_Reset(Format_Primary(d));
  Format_FlushAll(d);
  return ERR_NONE;
}

// A record cut by a flush is read again from its header.
void RtpFormat_AfterFlush(RtpFormat* f) { f->HeaderRead = 0; }

}  // namespace

// Reserves the space and fills it in place. The caller's total must cover header and body
// together, as ReadFrame subtracts the header from it.
bool RtpRecord_WriteHeader(ByteBuffer* out, uint8_t kind, uint8_t track, uint8_t payloadType, uint32_t total) {
  uint8_t* p = Buffer_Write(out, nullptr, RTP_RECORD_HEADER, kGrowBlock);
  if (!p) return false;
  std::memcpy(p, "RTP$", 4);
  p[4] = kind;
  p[5] = track;
  p[6] = payloadType;
  p[7] = 0;
  PutLE32(p + 8, total);
  return true;
}

bool RtpRecord_WriteWord(ByteBuffer* out, uint32_t value) {
  uint8_t* p = Buffer_Write(out, nullptr, 4, kGrowBlock);
  if (!p) return false;
  PutLE32(p, value);
  return true;
}

// Checks only the four tag bytes and leaves header untouched on a mismatch; judging Total is left
// to the caller.
bool RtpRecord_ParseHeader(const uint8_t bytes[RTP_RECORD_HEADER], RtpRecordHeader* header) {
  if (std::memcmp(bytes, "RTP$", 4) != 0) return false;
  header->Kind = bytes[4];
  header->Track = bytes[5];
  header->PayloadType = bytes[6];
  header->Total = Le32(bytes + 8);
  return true;
}

const MetaEntry g_RtpFormatClass[] = {
    MetaClass(RTP_FORMAT_CLASS),
    MetaSize<RtpFormat>(),
    MetaText(CTEXT_NAME, u"RTP/RTSP streaming"),
    MetaText(CTEXT_CONTENT_TYPES, u"rtp_format"),
    MetaPriority(RTP_FORMAT_PRIORITY),
    META_FORMAT_MEMBER(Init, RtpFormat_Init),
    META_FORMAT_MEMBER(Seek, RtpFormat_Seek),
    META_FORMAT_MEMBER(ReadFrame, RtpFormat_ReadFrame),
    META_FORMAT_MEMBER(AfterFlush, RtpFormat_AfterFlush),
    // A live input has no positions to return to and nothing to wait for.
    META_DEFAULT(TYPE_INT, Demuxer, NoBufferSeek, 1),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    MetaEnd(FORMAT_CLASS),
};
