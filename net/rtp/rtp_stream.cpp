// RtpStream: opening "rtp" URLs, receiving, reordering and delivering
// packets, the record writers, RTCP reports and the stream operations.
#include "net/rtp/rtp_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/byte_order.h"
#include "engine/graph/packet_record.h"
#include "framework/object/context_charset.h"
#include "framework/object/error.h"
#include "framework/stream/wait_record.h"
#include "framework/text/format.h"
#include "framework/text/lang.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "net/http/http_stream.h"
#include "net/rtp/record.h"
#include "net/sockets/tcp_stream.h"
#include "platform/os/clock.h"
#include "platform/os/random.h"

namespace {

// Receives RTP datagrams, puts them in sequence order and turns them into the byte stream that
// Rtp_Read hands out. When Output is empty, Rtp_Read runs ReceiveLoop, which drains each track's
// sockets; packets pass through Rtp_ParseHeader, Rtp_Reorder and Rtp_DeliverPacket to the track's
// payload, whose sink appends records to Output. A track's NextSequence decides what may go out:
// it is either the expected number or one of two markers, for the first packet and for a held
// track. BYE packets, silence and a known duration decide when the session ends.
constexpr size_t kGrowBlock = 16384;
constexpr Tick kWaitTicks = 15 * TICKSPERSEC;
constexpr Tick kNearEndTicks = TICKSPERSEC;
constexpr int32_t kStateOptions = 1;
constexpr int32_t kMulticastTtl = 4;
constexpr uint32_t kFlagsNotKept = 0x100;
// Track indexes run from 0 to 254, since 255 means all tracks in a record.
constexpr size_t kMaxTracks = 255;
constexpr uint8_t kRtcpSenderReport = 200;
constexpr uint8_t kRtcpReceiverReport = 201;
constexpr uint8_t kRtcpSourceDescription = 202;
constexpr uint8_t kRtcpBye = 203;
constexpr uint8_t kSdesCname = 1;
// The length of an SDES item is one byte, hence the limit.
constexpr size_t kCnameMax = 255;

RtpStream* AsRtp(Stream* s) { return reinterpret_cast<RtpStream*>(s); }
Node* NodeOf(RtpStream* s) { return &s->Base.Base; }

void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

size_t OutputHeld(const RtpStream* s) { return static_cast<size_t>(s->Output.Write - s->Output.Read); }

// The sequence distance from a to b in -32768..32767.
int32_t SequenceAhead(uint16_t b, int32_t a) { return static_cast<int16_t>(static_cast<uint16_t>(b - a)); }

// The own identity of a new session: SSRC and a decimal CNAME.
void NewIdentity(RtpStream* s) {
  s->OwnSsrc = PlatRandom_Next();
  char16_t text[16];
  // The mask keeps the number non-negative, so at most ten digits are printed and text has room
  // for them.
  Fmt_Print(text, CountOf(text), u"%d", static_cast<int32_t>(PlatRandom_Next() & 0x7FFFFFFF));
  Charset_ToSystem(s, s->Cname, sizeof(s->Cname), text);
}

// Appends a record whose body is word (when hasWord) and two parts; the
// room is reserved first, so a record is written whole or not at all.
bool AppendRecord(RtpStream* s, uint8_t kind, uint8_t track, uint8_t payloadType, bool hasWord, uint32_t word,
                  const void* part1, size_t length1, const void* part2, size_t length2) {
  const size_t total = RTP_RECORD_HEADER + (hasWord ? 4 : 0) + length1 + length2;
  if (total > RTP_RECORD_MAX) return false;
  // Counted from Block, not from Read: bytes already handed out still take up room at the front
  // until the buffer is cleared.
  const size_t used = static_cast<size_t>(s->Output.Write - s->Output.Block);
  if (!Buffer_Reserve(&s->Output, used + total, kGrowBlock)) return false;
  (void)RtpRecord_WriteHeader(&s->Output, kind, track, payloadType, static_cast<uint32_t>(total));
  if (hasWord) (void)RtpRecord_WriteWord(&s->Output, word);
  if (length1) (void)Buffer_Write(&s->Output, part1, length1, kGrowBlock);
  if (length2) (void)Buffer_Write(&s->Output, part2, length2, kGrowBlock);
  return true;
}

// Packet time in ticks: the distance from the first time stamp (a packet
// shown before the first counts as 0), plus the track's offset, within
// the Tick range.
Tick PacketTime(const RtpTrack* t, uint32_t timestamp) {
  // Guards the division below against a track whose clock is not yet known.
  if (t->Clock <= 0) return 0;
  // The subtraction is done in 32 unsigned bits and then read as signed, so a wrap of the time
  // stamp does no harm: from 0xFFFFFF00 to 0x00000100 the distance is 512.
  const int64_t distance = static_cast<int32_t>(timestamp - t->FirstTimestamp);
  // The 64-bit product cannot overflow. At a clock of 90000, a distance of 180000 gives two
  // seconds' worth of ticks before the offset is added.
  const int64_t ticks = distance * TICKSPERSEC / t->Clock + t->TimeOffset;
  return static_cast<Tick>(std::clamp<int64_t>(ticks, 0, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------
// Tracks and sockets

void Rtp_FreeQueue(RtpTrack* t) {
  // One free per packet is enough, because Enqueue puts the packet and its bytes in a single
  // block.
  while (RtpPacket* p = t->Queue) {
    t->Queue = p->Next;
    std::free(p);
  }
  t->Queued = 0;
  t->GapWaiting = 0;
}

// Frees all tracks and sockets and returns the session to its initial state, so the stream can be
// opened again. Url, OpenFlags, Pause and the blocking mode are left as they are. A new SSRC and
// CNAME are drawn each time, so two sessions of one stream don't share an identity.
void Rtp_Close(RtpStream* s) {
  for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i) {
    RtpTrack* t = Rtp_Track(s, i);
    Stream_Close(t->RtpSocket);
    Stream_Close(t->RtcpSocket);
    Rtp_FreeQueue(t);
    Node_Release(t->Payload);
    Packet_FormatClear(&t->Format);
    std::free(t);
  }
  Array_Free(&s->Tracks);
  Stream_Close(s->Control);
  s->Control = nullptr;
  Buffer_Free(&s->Output);
  s->State = kStateOptions;
  s->RawTs = s->NoPayload = s->Multicast = s->LockSource = 0;
  s->NoPauseSupport = 0;
  s->RangeKnown = 0;
  s->RangeStart = 0;
  s->SeekTime = 0;
  s->Duration = TICK_NOT_SET;
  s->DataReceived = 0;
  s->FirstRead = 0;
  s->CutReported = 0;
  NewIdentity(s);
}

RtpTrack* Rtp_AddTrack(RtpStream* s) {
  if (Rtp_TrackCount(s) >= kMaxTracks) return nullptr;
  auto* t = static_cast<RtpTrack*>(std::calloc(1, sizeof(RtpTrack)));
  if (!t) return nullptr;
  if (!Array_Append(&s->Tracks, &t, sizeof(t), 0)) {
    std::free(t);
    return nullptr;
  }
  // The payload sees only the sink; Rtp_WriteDataRecord gets from it back to the track.
  t->Sink.Write = Rtp_WriteDataRecord;
  t->PendingTime = TICK_NOT_SET;
  t->Owner = s;
  t->Index = static_cast<uint8_t>(Rtp_TrackCount(s) - 1);
  // With this marker the track starts at whatever sequence number comes first.
  t->NextSequence = RTP_SEQ_FIRST;
  t->LastTime = TICK_NOT_SET;
  // Preroll is still 0 from calloc, so the offset starts out as the session's seek time.
  t->TimeOffset = s->SeekTime - t->Preroll;
  return t;
}

// The socket is made non-blocking whatever mode the stream is in: ReceiveTrack reads until nothing
// is left, and a blocking read would hang there and starve the other tracks. Waiting is done in
// one place, by ReceiveLoop. The caller owns the result; null means it could not be created or
// opened.
Stream* Rtp_OpenTransport(RtpStream* s, const char16_t* url) {
  Stream* u = Stream_Create(s, u"udp://", SFLAG_SILENT);
  if (!u) return nullptr;
  (void)Stream_Vmt(u)->SetBlocking(u, false);
  if (Stream_Vmt(u)->Open(u, url, SFLAG_READ | SFLAG_SILENT) != ERR_NONE) {
    Stream_Close(u);
    return nullptr;
  }
  return u;
}

// ---------------------------------------------------------------------------
// Parsing

bool Rtp_ParseHeader(const uint8_t* data, int32_t length, RtpPacket* p) {
  // Twelve bytes is the fixed RTP header, and the top two bits must hold version 2.
  if (!data || length < 12 || (data[0] & 0xC0) != 0x80) return false;
  *p = RtpPacket{};
  // Raw points into the caller's buffer, so the parsed packet is valid only as long as that
  // datagram is; Enqueue makes a copy that lasts.
  p->Raw = data;
  p->Length = length;
  p->Marker = data[1] >> 7;
  p->PayloadType = data[1] & 0x7F;
  p->Sequence = static_cast<uint16_t>(data[2] << 8 | data[3]);
  p->Timestamp = Be32(data + 4);
  p->Ssrc = Be32(data + 8);
  // The low four bits count the contributing sources of 4 bytes each; with two of them the header
  // ends at 20.
  int32_t start = 12 + 4 * (data[0] & 0x0F);
  if (data[0] & 0x10) {
    // The extension's own 4-byte header must lie inside the datagram before its length, in 32-bit
    // words, is read. With start at 16 and a length of 2, the payload begins at 16 + 4 + 8 = 28.
    if (start + 4 > length) return false;
    start += 4 + 4 * (data[start + 2] << 8 | data[start + 3]);
  }
  int32_t end = length;
  // With the padding bit set, the last byte says how many bytes to cut, itself included: 200 bytes
  // ending in a 4 leave an end of 196.
  if (data[0] & 0x20) end -= data[length - 1];
  // Catches both an extension that runs past the datagram and a padding count that is too large.
  // Equal values pass and give an empty payload.
  if (start > end) return false;
  p->PayloadOffset = start;
  p->PayloadLength = end - start;
  return true;
}

bool Rtp_ParseSenderReport(RtpTrack* t, const uint8_t* data, int32_t length) {
  if (!data || length < 16 || (data[0] & 0xC0) != 0x80 || data[1] != kRtcpSenderReport) return false;
  // Kept for the receiver report, which sends back the middle 32 bits of the NTP time: seconds
  // 0x11112222 and fraction 0x33334444 become 0x22223333.
  t->SrSsrc = Be32(data + 4);
  t->SrNtpSeconds = Be32(data + 8);
  t->SrNtpFraction = Be32(data + 12);
  return true;
}

bool Rtp_ParseBye(RtpTrack* t, const uint8_t* data, int32_t length) {
  // Before the first media packet there is no SSRC that a BYE could be compared with.
  if (!data || !t->MediaSsrcSet) return false;
  // Each packet of the compound: version 2, its length in 32-bit words
  // minus one; a BYE lists its SSRCs after the header.
  for (int32_t at = 0; at + 4 <= length;) {
    const uint8_t* p = data + at;
    if ((p[0] & 0xC0) != 0x80) return false;
    // A length field of 6 means 28 bytes. The size is at least 4, so the loop always moves on.
    const int32_t size = 4 * ((p[2] << 8 | p[3]) + 1);
    if (at + size > length) return false;
    if (p[1] == kRtcpBye) {
      const int32_t count = p[0] & 0x1F;
      // The count comes from the packet, so each SSRC must also fit its size: the first needs 8
      // bytes, the second 12.
      for (int32_t i = 0; i < count && 8 + 4 * i <= size; ++i) {
        if (Be32(p + 4 + 4 * i) == t->MediaSsrc) {
          t->Bye = 1;
          return true;
        }
      }
    }
    at += size;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Order and delivery

namespace {

void Deliver(RtpStream* s, RtpTrack* t, RtpPacket* p) {
  // The packet is dropped here, because Rtp_DeliverPacket would overwrite the hold marker with a
  // real sequence number and so end the hold.
  if (t->NextSequence == RTP_SEQ_HOLD) return;
  Rtp_DeliverPacket(s, t, p);
}

// Delivers the queue's head while it is not after the next sequence
// number (older ones are dropped).
void DeliverQueued(RtpStream* s, RtpTrack* t) {
  if (t->NextSequence == RTP_SEQ_HOLD || !t->Queue) return;
  // The queue is sorted, so its head is the earliest packet known and becomes the starting point.
  if (t->NextSequence == RTP_SEQ_FIRST) t->NextSequence = t->Queue->Sequence;
  while (RtpPacket* p = t->Queue) {
    // The distance survives the wrap: with 65535 expected, packet 2 is 3 ahead and waits, while
    // packet 65533 is 2 behind and is dropped.
    const int32_t ahead = SequenceAhead(p->Sequence, t->NextSequence);
    if (ahead > 0) break;
    t->Queue = p->Next;
    --t->Queued;
    // Delivery moves NextSequence on by one, which lets the next head match in the following
    // round.
    if (ahead == 0) Rtp_DeliverPacket(s, t, p);
    std::free(p);
  }
}

// Whether packets wait behind a missing one (not while the whole track is
// held or takes the first packet that comes), and since when.
void NoteGap(RtpTrack* t) {
  const bool waiting = t->Queue && t->NextSequence != RTP_SEQ_HOLD && t->NextSequence != RTP_SEQ_FIRST;
  // The time is taken only when the gap begins; packets that arrive later don't prolong the wait.
  if (waiting && !t->GapWaiting) t->GapSinceMs = PlatClock_Ticks();
  t->GapWaiting = waiting ? 1 : 0;
}

// Gives up on the missing packet: the head goes out (dropped while the
// track is held), then what follows it in order.
void SkipGap(RtpStream* s, RtpTrack* t) {
  // With 10 expected and 12, 13 and 15 queued, 12 goes out and sets the next number to 13, so 13
  // follows; 15 stays behind the new gap at 14. Each call removes at least the head, which the
  // loops that call it rely on to finish.
  RtpPacket* head = t->Queue;
  if (!head) return;
  t->Queue = head->Next;
  --t->Queued;
  Deliver(s, t, head);
  std::free(head);
  DeliverQueued(s, t);
}

bool Enqueue(RtpTrack* t, const RtpPacket* packet) {
  // Packet and bytes share one block. If there is no memory the packet is simply lost, as if the
  // network had dropped it.
  auto* copy = static_cast<RtpPacket*>(std::malloc(sizeof(RtpPacket) + static_cast<size_t>(packet->Length)));
  if (!copy) return false;
  *copy = *packet;
  auto* bytes = reinterpret_cast<uint8_t*>(copy + 1);
  std::memcpy(bytes, packet->Raw, static_cast<size_t>(packet->Length));
  // The copy must point at its own bytes, since the receive buffer is reused for the next
  // datagram. PayloadOffset is relative and stays valid.
  copy->Raw = bytes;
  // Walks past the packets that come before the new one. A duplicate lands in front of its twin;
  // once one of them is delivered the other is behind the expected number and DeliverQueued drops
  // it.
  RtpPacket** at = &t->Queue;
  while (*at && SequenceAhead(packet->Sequence, (*at)->Sequence) > 0) at = &(*at)->Next;
  copy->Next = *at;
  *at = copy;
  ++t->Queued;
  return true;
}

}  // namespace

void Rtp_DeliverQueued(RtpStream* s, RtpTrack* t) { DeliverQueued(s, t); }

bool Rtp_Reorder(RtpStream* s, RtpTrack* t, const RtpPacket* packet) {
  t->MediaSsrc = packet->Ssrc;
  t->MediaSsrcSet = 1;
  t->ReportBytes += packet->Length;
  if (t->ReportBytes > RTP_REPORT_BYTES) {
    // Subtracting instead of clearing carries the surplus over to the next report.
    t->ReportBytes -= RTP_REPORT_BYTES;
    (void)Rtp_SendReceiverReport(s, t, packet->Ssrc);
  }
  bool kept = true;
  // The markers are not sequence numbers and must not enter the distance calculation. Such a
  // packet is always queued; DeliverQueued then lets it out at once on a starting track and leaves
  // it waiting on a held one.
  const bool marker = t->NextSequence == RTP_SEQ_FIRST || t->NextSequence == RTP_SEQ_HOLD;
  const int32_t ahead = marker ? 1 : SequenceAhead(packet->Sequence, t->NextSequence);
  if (ahead > 0) {
    kept = Enqueue(t, packet);
  } else if (ahead == 0) {
    RtpPacket copy = *packet;
    Deliver(s, t, &copy);
  } else {
    kept = false;  // older than what was delivered
  }
  DeliverQueued(s, t);
  // Too much held back for a lost packet: go on after the gap.
  while (t->Queued > RTP_MAX_QUEUED) SkipGap(s, t);
  NoteGap(t);
  return kept;
}

void Rtp_ReleaseOverdue(RtpStream* s, RtpTrack* t) {
  NoteGap(t);
  // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps.
  if (t->GapWaiting && PlatClock_Ticks() - t->GapSinceMs >= static_cast<uint32_t>(RTP_GAP_WAIT_MS)) {
    SkipGap(s, t);
    // Cleared so that NoteGap takes a new start time for the next gap; otherwise that gap would
    // count as overdue at once.
    t->GapWaiting = 0;
    NoteGap(t);  // a further gap waits anew
  }
}

namespace {

// A plain "rtp" URL has one track: once it has its payload every track is
// set up, and the reader may start delivering at once (a session shorter
// than the reader's header phase would otherwise end before a packet
// played).
void WritePlainReady(RtpStream* s) {
  if (Node_ClassId(NodeOf(s)) == RTP_STREAM_CLASS && !s->Control) Rtp_WriteReadyRecord(s);
}

}  // namespace

void Rtp_DeliverPacket(RtpStream* s, RtpTrack* t, const RtpPacket* p) {
  // The first packet delivered, not the first received, becomes the zero point of the track's
  // times.
  if (!t->FirstTimestampSet) {
    t->FirstTimestamp = p->Timestamp;
    t->FirstTimestampSet = 1;
  }
  // After 65535 comes 0. This is set before the payload checks below, so a packet they discard
  // still counts as delivered and leaves no gap.
  t->NextSequence = (p->Sequence + 1) & 0xFFFF;
  if (p->PayloadType == 33) s->RawTs = 1;
  if (Node_ClassId(NodeOf(s)) == RTP_STREAM_CLASS && !t->Payload && !s->RawTs && !s->NoPayload &&
      p->PayloadType >= 96) {
    // A dynamic type on a plain URL: the URL's path names the encoding.
    char16_t path[MAXPATH];
    Url_SplitHost(s->Url, nullptr, 0, nullptr, 0, nullptr, path, MAXPATH);
    // Set here because the call below passes -1 as the type, which leaves the track's type alone.
    // A path of "/h264" asks for the encoding "h264".
    t->PayloadType = p->PayloadType;
    (void)Rtp_CreatePayload(s, t, &t->Format, -1, path[0] == u'/' ? path + 1 : path);
    if (t->Payload) {
      Rtp_WriteFormatRecord(s, t);
      WritePlainReady(s);
    } else
      s->NoPayload = 1;
  }
  const uint8_t* payload = p->Raw + p->PayloadOffset;
  // Raw mode copies bare payload bytes into Output with no record around them.
  if (s->RawTs || s->NoPayload) {
    if (p->PayloadLength > 0) (void)Buffer_Write(&s->Output, payload, static_cast<size_t>(p->PayloadLength), kGrowBlock);
    return;
  }
  if (!t->Payload) {
    (void)Rtp_CreatePayload(s, t, &t->Format, p->PayloadType, nullptr);
    if (!t->Payload) return;
    // The format record has to precede the track's first data record, so it is written before the
    // packet is unpacked.
    Rtp_WriteFormatRecord(s, t);
    WritePlainReady(s);
  } else if (p->PayloadType != t->PayloadType) {
    // Packets of any other payload type are skipped once the track has its payload.
    return;
  }
  t->Sink.Marker = p->Marker;
  t->PendingTime = PacketTime(t, p->Timestamp);
  // LastTime outlives PendingTime, which is reset as soon as a record takes it; the test for a
  // near end depends on it.
  t->LastTime = t->PendingTime;
  (void)Payload_Depacketize(t->Payload, payload, p->PayloadLength, &t->Sink);
}

// ---------------------------------------------------------------------------
// Records

void Rtp_WriteDataRecord(PacketSink* sink, const uint8_t* part1, int32_t length1, const uint8_t* part2,
                         int32_t length2) {
  // This cast is valid only while Sink is the first member of RtpTrack.
  RtpTrack* t = reinterpret_cast<RtpTrack*>(sink);
  // A null part or a length of zero or less counts as empty.
  const size_t n1 = part1 && length1 > 0 ? static_cast<size_t>(length1) : 0;
  const size_t n2 = part2 && length2 > 0 ? static_cast<size_t>(length2) : 0;
  (void)AppendRecord(t->Owner, RTP_RECORD_DATA, t->Index, t->PayloadType, true, static_cast<uint32_t>(t->PendingTime),
                     part1, n1, part2, n2);
  // One packet can yield several access units; only the first carries the time and the rest are
  // marked as having none.
  t->PendingTime = TICK_NOT_SET;
}

void Rtp_WriteFormatRecord(RtpStream* s, RtpTrack* t) {
  PacketFormat* f = &t->Format;
  // Saved before Packet_FormatNormalize and put back after it, so the bit survives whatever that
  // call does to the flags.
  const uint32_t rtpFlag = f->Type == PACKET_VIDEO ? (f->Video.Pixel.Flags & 0x80) : 0;
  Packet_FormatNormalize(f);
  if (f->Type == PACKET_VIDEO) f->Video.Pixel.Flags |= rtpFlag | 0x20000;
  uint8_t record[PACKETFORMAT_RECORD_SIZE];
  Packet_FormatEncode(f, record);
  const size_t extra = f->ExtraLength > 0 && f->Extra ? static_cast<size_t>(f->ExtraLength) : 0;
  (void)AppendRecord(s, RTP_RECORD_FORMAT, t->Index, t->PayloadType, false, 0, record, sizeof record, f->Extra, extra);
}

void Rtp_WriteDurationRecord(RtpStream* s, Tick duration) {
  (void)AppendRecord(s, RTP_RECORD_DURATION, RTP_RECORD_ALL_TRACKS, 0, true, static_cast<uint32_t>(duration), nullptr,
                     0, nullptr, 0);
}

void Rtp_WriteReadyRecord(RtpStream* s) {
  (void)AppendRecord(s, RTP_RECORD_READY, RTP_RECORD_ALL_TRACKS, 0, true, 0, nullptr, 0, nullptr, 0);
}

// ---------------------------------------------------------------------------
// RTCP

size_t Rtp_BuildReceiverReport(const RtpStream* s, const RtpTrack* t, uint32_t sourceSsrc, uint8_t* out,
                               size_t size) {
  const size_t cname = std::min(std::strlen(s->Cname), kCnameMax);
  // Header 8, item header 2, the name, a terminating zero, then rounded up to a multiple of 4. A
  // 10-character CNAME needs 21 bytes and takes 24.
  const size_t sdes = (8 + 2 + cname + 1 + 3) & ~size_t{3};
  const size_t total = 32 + sdes;
  if (total > size) return 0;
  // The fields not written below rely on these zeros.
  std::memset(out, 0, total);
  out[0] = 0x81;
  out[1] = kRtcpReceiverReport;
  // RTCP lengths are in words minus one: 32 bytes are 8 words, so 7. The 24-byte SDES of a
  // 10-character name gives 5 further down.
  out[3] = 7;
  PutBE32(out + 4, s->OwnSsrc);
  PutBE32(out + 8, sourceSsrc);
  // Lost counts, highest sequence and jitter stay 0; DLSR 0.
  PutBE32(out + 24, (t->SrNtpSeconds & 0xFFFF) << 16 | t->SrNtpFraction >> 16);
  uint8_t* d = out + 32;
  d[0] = 0x81;
  d[1] = kRtcpSourceDescription;
  d[2] = static_cast<uint8_t>((sdes / 4 - 1) >> 8);
  d[3] = static_cast<uint8_t>(sdes / 4 - 1);
  PutBE32(d + 4, s->OwnSsrc);
  d[8] = kSdesCname;
  d[9] = static_cast<uint8_t>(cname);
  std::memcpy(d + 10, s->Cname, cname);
  return total;  // the end of the item list and the padding are zeros
}

ErrorCode Rtp_SendReceiverReport(RtpStream* s, RtpTrack* t, uint32_t sourceSsrc) {
  // A multicast session sends no reports, and a plain URL has no RTCP socket to send them through.
  if (s->Multicast || !t->RtcpSocket) return ERR_NOT_SUPPORTED;
  const size_t n = Rtp_BuildReceiverReport(s, t, sourceSsrc, s->SendBuffer, sizeof s->SendBuffer);
  if (n == 0) return ERR_NOT_SUPPORTED;
  size_t written = 0;
  return Stream_Write(t->RtcpSocket, s->SendBuffer, n, &written);
}

// ---------------------------------------------------------------------------
// Receiving

namespace {

bool SameSource(const PlatSockAddr& from, const PlatSockAddr& locked) {
  // A locked port of 0 accepts any port of the locked address.
  return from.Addr == locked.Addr && (locked.Port == 0 || from.Port == locked.Port);
}

// Takes the datagrams waiting on a track's sockets.
void ReceiveTrack(RtpStream* s, RtpTrack* t) {
  // The extra byte makes an oversized datagram recognisable; without it, a cut one would look like
  // one of exactly the maximum size.
  uint8_t buffer[RTP_MAX_DATAGRAM + 1];
  // Once enough output is held, further datagrams stay in the socket until the reader has caught
  // up.
  while (OutputHeld(s) < RTP_OUTPUT_AHEAD) {
    size_t got = 0;
    const ErrorCode e = Stream_Vmt(t->RtpSocket)->ReadSome(t->RtpSocket, buffer, sizeof buffer, &got);
    if (e != ERR_NONE || got == 0) break;
    if (got > static_cast<size_t>(RTP_MAX_DATAGRAM)) continue;  // cut by the buffer: not parsed
    RtpPacket packet;
    if (!Rtp_ParseHeader(buffer, static_cast<int32_t>(got), &packet)) continue;
    // The first packet that parses fixes the sender's address and SSRC, unless they were locked
    // before; packets from elsewhere are then skipped before they can touch the queue.
    if (s->LockSource) {
      const PlatSockAddr from = reinterpret_cast<TcpStream*>(t->RtpSocket)->Peer;
      if (!t->SourceLocked) {
        t->SourceLocked = 1;
        t->Source = from;
      } else if (!SameSource(from, t->Source)) {
        continue;
      }
      if (!t->SsrcLocked) {
        t->SsrcLocked = 1;
        t->SourceSsrc = packet.Ssrc;
      } else if (packet.Ssrc != t->SourceSsrc) {
        continue;
      }
    }
    (void)Rtp_Reorder(s, t, &packet);
  }
  // Unlike the media socket, at most one RTCP datagram is taken per call.
  if (!t->RtcpSocket) return;
  size_t got = 0;
  if (Stream_Vmt(t->RtcpSocket)->ReadSome(t->RtcpSocket, buffer, sizeof buffer, &got) != ERR_NONE || got == 0 ||
      got > static_cast<size_t>(RTP_MAX_DATAGRAM))
    return;
  TcpStream* rtcp = reinterpret_cast<TcpStream*>(t->RtcpSocket);
  const PlatSockAddr from = rtcp->Peer;
  // Reports of the locked source only; ours go back to where they came from.
  if (s->LockSource &&
      (!t->SsrcLocked || from.Addr != t->Source.Addr || got < 8 || Be32(buffer + 4) != t->SourceSsrc))
    return;
  if (Rtp_ParseSenderReport(t, buffer, static_cast<int32_t>(got)) && !s->Multicast) rtcp->Remote = from;
  (void)Rtp_ParseBye(t, buffer, static_cast<int32_t>(got));
}

bool AnyTrackNear(const RtpStream* s, Tick end) {
  for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i)
    if (Rtp_Track(s, i)->LastTime >= end - kNearEndTicks) return true;
  return false;
}

bool NearKnownEnd(const RtpStream* s) { return s->Duration >= 0 && AnyTrackNear(s, s->Duration); }

// Whether the sender of every track that took media said goodbye.
bool SendersLeft(const RtpStream* s) {
  bool any = false;
  for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i) {
    const RtpTrack* t = Rtp_Track(s, i);
    // A track that took no media has no say. If none did, the answer is false, so a session is not
    // ended before it began.
    if (!t->MediaSsrcSet) continue;
    if (!t->Bye) return false;
    any = true;
  }
  return any;
}

// The senders have gone: what waits behind a gap goes out, then the end.
ErrorCode EndAfterBye(RtpStream* s) {
  for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i) {
    RtpTrack* t = Rtp_Track(s, i);
    while (t->Queue) SkipGap(s, t);
  }
  // If the flush produced bytes they are handed out first; the end is reported when the reader
  // returns with Output empty.
  return OutputHeld(s) ? ERR_NONE : ERR_END_OF_FILE;
}

// A session that went quiet for good. One with a known duration that ends
// far from it was cut off (a server that froze): that is said, and it
// fails; without a duration (live, or a plain sender) silence is its end.
ErrorCode Silenced(RtpStream* s, ErrorCode plain) {
  if (s->Duration < 0 || NearKnownEnd(s)) return plain;
  // The flag limits the message to one per session, while the error code is returned every time.
  if (!s->CutReported && !(s->OpenFlags & SFLAG_SILENT)) {
    s->CutReported = 1;
    Error_Report(s, nullptr, HTTP_CLASS, HTTP_TEXT_TIMEOUT, static_cast<const char16_t*>(s->Url));
  }
  return ERR_TIMEOUT;
}

ErrorCode ReceiveLoop(RtpStream* s) {
  if (SendersLeft(s)) return EndAfterBye(s);
  // What waited too long for a lost packet goes out first, also at the end.
  for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i) Rtp_ReleaseOverdue(s, Rtp_Track(s, i));
  if (!s->NonBlocking) {
    // Near a known end the wait is as long as the quiet that ends the
    // session there.
    const bool nearEnd = NearKnownEnd(s);
    WaitRecord wait{};
    wait.TimeOut = nearEnd ? RTP_END_SILENCE_MS * TICKSPERSEC / 1000 : kWaitTicks;
    (void)Stream_Vmt(&s->Base)->PrepareWait(&s->Base, true, &wait);
    // Without a wait function there is nothing to wait on and the loop goes straight on to the
    // sockets.
    if (wait.Wait && wait.Wait(&wait) == ERR_TIMEOUT) return nearEnd ? ERR_END_OF_FILE : Silenced(s, ERR_TIMEOUT);
  } else if (s->State == RTP_STATE_PLAYING && s->DataReceived && OutputHeld(s) == 0) {
    // The non-blocking caller does its own waiting, so silence is measured here from the last pass
    // that left output. Near a known end a separate limit applies and the session ends normally.
    const uint32_t quiet = PlatClock_Ticks() - s->LastDataMs;
    if (quiet > static_cast<uint32_t>(RTP_END_SILENCE_MS) && NearKnownEnd(s)) return ERR_END_OF_FILE;
    if (quiet > static_cast<uint32_t>(RTP_SILENCE_MS)) return Silenced(s, ERR_END_OF_FILE);
  }
  if (s->Control && s->ControlStep) {
    const ErrorCode e = s->ControlStep(s);
    // A control failure is passed on only when no bytes are held, so output already made isn't
    // lost.
    if (e != ERR_NONE && e != ERR_NEED_MORE_DATA && OutputHeld(s) == 0) return e;
  }
  bool sockets = false;
  for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i) {
    RtpTrack* t = Rtp_Track(s, i);
    if (!t->RtpSocket) continue;
    sockets = true;
    ReceiveTrack(s, t);
  }
  // A BYE may have come in during this very pass; what is still queued then goes out now instead
  // of waiting for its gap to time out.
  if (SendersLeft(s)) (void)EndAfterBye(s);
  if (OutputHeld(s) == 0)
    return (!s->Control && !sockets) || SendersLeft(s) ? ERR_END_OF_FILE : ERR_NEED_MORE_DATA;
  s->LastDataMs = PlatClock_Ticks();
  s->DataReceived = 1;
  return ERR_NONE;
}

}  // namespace

// --- stream operations ---------------------------------------------------------------

namespace {

ErrorCode Rtp_Open(Stream* stream, const char16_t* url, uint32_t flags) {
  RtpStream* s = AsRtp(stream);
  // Drops any earlier session first, which is why opening a null URL amounts to closing the
  // stream.
  Rtp_Close(s);
  s->Url[0] = 0;
  if (!url) return ERR_NONE;
  RtpTrack* t = Rtp_AddTrack(s);
  if (!t) return ERR_OUT_OF_MEMORY;
  char16_t remote[MAXPATH], local[MAXPATH], host[MAXPATH];
  Url_SplitAtSign(url, remote, MAXPATH, local, MAXPATH);
  int32_t port = 0;
  Url_SplitHost(local, nullptr, 0, host, MAXPATH, &port, nullptr, 0);
  s->OpenFlags = static_cast<int32_t>(flags & ~kFlagsNotKept);
  Wcs_Copy(s->Url, MAXPATH, url);

  char hostBytes[64];
  Charset_ToSystem(s, hostBytes, sizeof hostBytes, host);
  uint32_t group = 0;
  // Only a dotted address can be recognised as multicast here, by a first byte from 224 to 239; a
  // host name counts as unicast.
  if (PlatNet_ParseDotted(hostBytes, &group)) {
    const uint32_t first = PlatNet_HostAddr(PlatSockAddr{PLAT_AF_INET, 0, group, {}}) >> 24;
    s->Multicast = first >= 224 && first <= 239;
  }
  auto rest = [](const char16_t* part) {
    const char16_t* at = part;
    for (const char16_t* p = part; p[0]; ++p)
      if (p[0] == u':' && p[1] == u'/' && p[2] == u'/') return p + 3;
    return at;
  };
  char16_t socketUrl[MAXPATH];
  // For a group the local side is given as a port only; the group itself is joined further down,
  // once the socket is open.
  if (s->Multicast)
    Fmt_Print(socketUrl, MAXPATH, u"udp://%s@:%d", rest(remote), port);
  else
    Fmt_Print(socketUrl, MAXPATH, u"udp://%s@%s", rest(remote), rest(local));
  // Only the media socket is opened for a plain URL, so such a session neither reads nor sends
  // RTCP.
  t->RtpSocket = Rtp_OpenTransport(s, socketUrl);
  if (!t->RtpSocket) {
    if (!(flags & SFLAG_SILENT))
      Error_Report(s, nullptr, LANG_GROUP_ERRORS, ERR_OPEN_URL, static_cast<const char16_t*>(s->Url));
    Rtp_Close(s);
    return ERR_OPEN_URL;
  }
  if (s->Multicast) {
    (void)Node_SetInt(&t->RtpSocket->Base, STREAM_MULTICAST_TTL, kMulticastTtl);
    const char16_t* join[2] = {u"", host};
    (void)Node_Set(&t->RtpSocket->Base, STREAM_MULTICAST_JOIN, join, sizeof join);
  }
  // A unicast session stays with its first sender; a multicast group may have several.
  s->LockSource = !s->Multicast;
  s->State = RTP_STATE_PLAYING;
  s->FirstRead = 1;
  // A session that never sends ends by the silence rule.
  s->DataReceived = 1;
  s->LastDataMs = PlatClock_Ticks();
  return ERR_NONE;
}

}  // namespace

ErrorCode Rtp_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  RtpStream* s = AsRtp(stream);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t copied = 0;
  ErrorCode result = ERR_NONE;
  while (copied < length) {
    if (OutputHeld(s) == 0) {
      // Clearing is possible only here, where no unread bytes are held. The threshold avoids doing
      // it on every round and stops the consumed part from growing for ever.
      if (s->Output.Block && static_cast<size_t>(s->Output.Read - s->Output.Block) > RTP_OUTPUT_COMPACT)
        Buffer_Clear(&s->Output);
      const ErrorCode e = ReceiveLoop(s);
      if (OutputHeld(s) == 0) {
        // A blocking read goes round again when a pass brought no output, for example because a
        // packet is waiting behind a gap. End and errors leave the loop, possibly with bytes
        // already copied, so callers must look at both the count and the result.
        if (e == ERR_NEED_MORE_DATA && !s->NonBlocking) continue;
        result = e;
        break;
      }
    }
    const size_t n = std::min(OutputHeld(s), length - copied);
    std::memcpy(out + copied, s->Output.Read, n);
    s->Output.Read += n;
    copied += n;
    // The first read after opening returns what there is, with success even if that is less than
    // was asked for, instead of waiting to fill the whole buffer.
    if (s->FirstRead) {
      s->FirstRead = 0;
      break;
    }
    if (s->NonBlocking) {
      // A short non-blocking read gives both the bytes copied and ERR_NEED_MORE_DATA.
      if (copied < length) result = ERR_NEED_MORE_DATA;
      break;
    }
  }
  if (read) *read = copied;
  return result;
}

ErrorCode Rtp_SetBlocking(Stream* stream, bool blocking) {
  // Only the stream's own flag changes; the sockets from Rtp_OpenTransport are non-blocking in
  // either mode.
  AsRtp(stream)->NonBlocking = blocking ? 0 : 1;
  return ERR_NONE;
}

ErrorCode Rtp_PrepareWait(Stream* stream, bool forReading, WaitRecord* wait) {
  RtpStream* s = AsRtp(stream);
  // Control and all sockets are added to the same wait record, so activity on any of them can end
  // the wait. The RTP and RTCP sockets are waited on for reading whatever forReading says.
  if (s->Control) (void)Stream_Vmt(s->Control)->PrepareWait(s->Control, forReading, wait);
  for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i) {
    RtpTrack* t = Rtp_Track(s, i);
    for (Stream* socket : {t->RtpSocket, t->RtcpSocket})
      if (socket) (void)Stream_Vmt(socket)->PrepareWait(socket, true, wait);
  }
  return ERR_NONE;
}

// --- parameters -------------------------------------------------------------------

ErrorCode Rtp_GetContentType(RtpStream* s, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  // The answer depends on the packets delivered so far, as they set NoPayload and RawTs: without a
  // usable payload there is no type, raw output is a transport stream, and otherwise the name
  // selects the reader of the records.
  if (s->NoPayload) return ERR_INVALID_DATA;
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), s->RawTs ? u"video/mp2t" : u"rtp_format");
  return ERR_NONE;
}

namespace {

ErrorCode GetUrl(RtpStream* s, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  // The size is in bytes and the copy limit in characters, hence the division.
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), s->Url);
  return ERR_NONE;
}

ErrorCode RefuseSet(RtpStream*, uint32_t, const void*, size_t) { return ERR_NOT_SUPPORTED; }

ErrorCode Rtp_Create(RtpStream* s) {
  // An unknown duration is negative rather than 0, and NearKnownEnd and Silenced test for that.
  s->Duration = TICK_NOT_SET;
  s->State = kStateOptions;
  NewIdentity(s);
  return ERR_NONE;
}

void Rtp_Delete(RtpStream* s) { Rtp_Close(s); }

}  // namespace

// Read and ReadSome share Rtp_Read, so the blocking flag and not the entry point decides whether a
// call waits. The URL and content type are computed by getters and refuse to be set, while Pause
// is stored straight into the stream.
const MetaEntry g_RtpStreamClass[] = {
    MetaClass(RTP_STREAM_CLASS),
    MetaSize<RtpStream>(),
    MetaText(CTEXT_NAME, u"RTP protocol"),
    MetaText(CTEXT_SCHEMES, u"rtp"),
    MetaPriority(RTP_STREAM_PRIORITY),
    MetaCreate<Rtp_Create>(),
    MetaDelete<Rtp_Delete>(),
    MetaConst(STREAM_KIND, 2),
    META_METHOD(StreamVmt, Open, Rtp_Open),
    META_METHOD(StreamVmt, Read, Rtp_Read),
    META_METHOD(StreamVmt, ReadSome, Rtp_Read),
    META_METHOD(StreamVmt, SetBlocking, Rtp_SetBlocking),
    META_METHOD(StreamVmt, PrepareWait, Rtp_PrepareWait),

    MetaType(STREAM_URL, TYPE_STRING | TFLAG_READONLY),
    MetaGet<GetUrl>(STREAM_URL),
    MetaSet<RefuseSet>(STREAM_URL),
    MetaType(STREAM_CONTENT_TYPE, TYPE_STRING | TFLAG_READONLY),
    MetaGet<Rtp_GetContentType>(STREAM_CONTENT_TYPE),
    MetaSet<RefuseSet>(STREAM_CONTENT_TYPE),
    META_STORE(STREAM_META, TYPE_META, RtpStream, Meta),
    MetaName(STREAM_PAUSE, u"Pause"),
    MetaType(STREAM_PAUSE, TYPE_BOOL | TFLAG_VOLATILE),
    META_STORE(STREAM_PAUSE, TYPE_BOOL, RtpStream, Pause),
    MetaOptions(STREAM_PAUSE, POPT_SKIP_UNCHANGED),
    MetaName(RTP_NO_PAUSE, u"NoPause"),
    MetaType(RTP_NO_PAUSE, TYPE_BOOL | TFLAG_READONLY),
    META_STORE(RTP_NO_PAUSE, TYPE_BOOL, RtpStream, NoPauseSupport),
    MetaOptions(RTP_NO_PAUSE, POPT_NO_SET),
    MetaEnd(FOURCC("STRM")),
};
