// RtpStream (RTPS, "rtp"): RTP sessions turned into a byte stream of
// "RTP$" records (net/rtp/record.h) that the RtpFormat reader (RTPF) reads
// like a file.
//
// The stream owns one track per media stream. It receives RTP and RTCP
// datagrams over UDP, puts packets back into sequence order (a queue of at
// most 64 packets per track), turns RTP time stamps into ticks, hands each
// packet to the track's payload depacketiser (net/rtp/payload.h) and writes
// one data record per access unit; it answers RTCP sender reports with
// receiver reports. Plain "rtp://remote@local:port" URLs open one track on
// one socket; the RTSP and SDP front ends add tracks of their own.
//
// A unicast session takes media only from the source of its first packet:
// the first datagram locks the track to its sender's address and port and
// to its SSRC, and datagrams from anywhere else are dropped.
//
// A stream is used by one thread at a time (the player's input thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/graph/packet.h"
#include "framework/object/meta.h"
#include "framework/runtime/array.h"
#include "framework/runtime/buffer.h"
#include "framework/stream/stream.h"
#include "net/rtp/payload.h"
#include "platform/os/net.h"

inline constexpr FourCC RTP_STREAM_CLASS = FOURCC("RTPS");
inline constexpr int32_t RTP_STREAM_PRIORITY = 980;

// Parameters of RTPS beyond STRM's (URL, ContentType, Meta).
inline constexpr uint32_t STREAM_PAUSE = 0x9b;    // bool: the player plays (1) or stopped (0)
inline constexpr uint32_t RTP_NO_PAUSE = 0xab;    // bool, read-only: the server has no PAUSE

// Next-sequence markers of a track (beyond the 16-bit numbers).
inline constexpr int32_t RTP_SEQ_FIRST = 0x100000;  // take the first queued packet
inline constexpr int32_t RTP_SEQ_HOLD = 0x200000;   // hold everything (until the PLAY reply)

inline constexpr int32_t RTP_MAX_DATAGRAM = 2048;   // bytes of one received datagram
inline constexpr int32_t RTP_MAX_QUEUED = 64;       // packets a track holds back for a gap
inline constexpr int32_t RTP_GAP_WAIT_MS = 500;     // ... and how long it waits for the missing one
inline constexpr int32_t RTP_REPORT_BYTES = 30000;  // received bytes between receiver reports
inline constexpr size_t RTP_OUTPUT_AHEAD = 65536;   // record bytes made ahead of the reader
inline constexpr size_t RTP_OUTPUT_COMPACT = 32768; // consumed bytes before the output is compacted
inline constexpr int32_t RTP_SILENCE_MS = 15000;    // a session without data ends
inline constexpr int32_t RTP_END_SILENCE_MS = 4000; // ... sooner near a known duration
inline constexpr int32_t RTP_STATE_PLAYING = 5;

struct RtpStream;

// A received packet, parsed in place: the header fields and where the
// payload lies in Raw. Packets are parsed on the caller's stack and copied
// (header and bytes in one block) only when they must wait in a queue.
struct RtpPacket {
  RtpPacket* Next;       // next in the track's queue
  const uint8_t* Raw;    // the datagram
  int32_t Length;        // bytes of the datagram
  int32_t PayloadOffset; // payload start in Raw
  int32_t PayloadLength;
  uint32_t Timestamp;
  uint32_t Ssrc;
  uint16_t Sequence;
  uint8_t PayloadType;   // 7 bits
  uint8_t Marker;
};
static_assert(std::is_standard_layout_v<RtpPacket>);

// One media stream of the session. The track is the PacketSink its payload
// writes units to: Sink is its first member.
struct RtpTrack {
  PacketSink Sink;      // Write = Rtp_WriteDataRecord; Marker of the packet being depacketised
  Tick PendingTime;     // time of the next data record; -1 once used
  int32_t Clock;        // RTP time stamp units per second
  RtpStream* Owner;
  Stream* RtpSocket;    // UDP streams (owned), NULL when none
  Stream* RtcpSocket;
  int32_t Port;         // from the session description
  Node* Payload;        // the depacketiser (owned), NULL when none yet
  uint8_t Index;        // track number in the records
  uint8_t PayloadType;
  int32_t NextSequence; // 16-bit number, RTP_SEQ_FIRST or RTP_SEQ_HOLD
  int32_t RtpChannel;   // interleaved channels on an RTSP connection
  int32_t RtcpChannel;
  Tick LastTime;        // of the last delivered packet, -1 none
  Tick TimeOffset;      // added to every time: seek time - preroll
  Tick Preroll;
  uint32_t FirstTimestamp;
  int32_t FirstTimestampSet;
  uint32_t SrNtpSeconds;  // of the last sender report
  uint32_t SrNtpFraction;
  uint32_t SrSsrc;        // its sender
  RtpPacket* Queue;       // packets held back, in sequence order
  int32_t ReportBytes;    // bytes received since the last receiver report
  int32_t Queued;
  int32_t GapWaiting;     // packets wait behind a missing one ...
  uint32_t GapSinceMs;    // ... since this PlatClock_Ticks
  // The sender this track takes media from (unicast sessions): its
  // address and port (port 0: any port of the address), then the SSRC of
  // the first packet taken from it.
  int32_t SourceLocked;
  int32_t SsrcLocked;
  PlatSockAddr Source;
  uint32_t SourceSsrc;
  // The SSRC of the last packet taken, and whether its sender said
  // goodbye (an RTCP BYE naming it): the track has ended.
  int32_t MediaSsrcSet;
  uint32_t MediaSsrc;
  int32_t Bye;
  PacketFormat Format;  // the track's format, written in its format record
  char16_t ControlUrl[MAXPATH];
};
static_assert(std::is_standard_layout_v<RtpTrack>);

struct RtpStream {
  Stream Base;
  ByteBuffer Output;     // records not yet read (Read..Write)
  Array Tracks;          // RtpTrack* (owned)
  Stream* Control;       // the RTSP control connection, NULL for plain RTP
  Stream* Input;         // the SDP input (SdpStream)
  int32_t NonBlocking;
  int32_t RawTs;         // the payload is a transport stream passed on unchanged
  int32_t NoPayload;     // a dynamic payload without a class: packets pass raw
  int32_t Multicast;
  int32_t LockSource;    // take media only from the first sender of each track
  int32_t FirstRead;     // the next Read returns as soon as it has bytes
  int32_t Pause;         // STREAM_PAUSE
  int32_t NoPauseSupport;
  int32_t State;
  uint32_t OwnSsrc;
  int32_t RangeKnown;
  Tick RangeStart;
  Tick SeekTime;
  Tick Duration;         // -1 none
  MetaHook Meta;
  uint32_t LastDataMs;   // PlatClock_Ticks of the last records made
  int32_t DataReceived;
  int32_t CutReported;   // the session's silence before its end was said
  int32_t OpenFlags;
  int32_t Ttl;           // multicast time to live
  // The step of a front end with a control connection (RTSP), called by
  // every receive while Control is open; ERR_NEED_MORE_DATA and 0 go on,
  // other results end the read.
  ErrorCode (*ControlStep)(RtpStream* stream);
  char16_t Url[MAXPATH];
  char Cname[MAXPATH];   // in the system code page
  uint8_t SendBuffer[512];
};
static_assert(std::is_standard_layout_v<RtpStream>);

inline RtpTrack* Rtp_Track(const RtpStream* s, size_t i) { return Array_Data<RtpTrack*>(&s->Tracks)[i]; }
inline size_t Rtp_TrackCount(const RtpStream* s) { return Array_Count<RtpTrack*>(&s->Tracks); }

// --- the parts the RTSP and SDP front ends build on ----------------------------------

// Drops everything of the session: tracks with their sockets, queues and
// payloads, the output; a new own SSRC.
void Rtp_Close(RtpStream* stream);
// A new track (sink, owner, index, next sequence RTP_SEQ_FIRST, times -1);
// NULL when memory runs out or 255 tracks exist.
RtpTrack* Rtp_AddTrack(RtpStream* stream);
// A UDP stream on url, non-blocking and silent; NULL when it cannot be opened.
Stream* Rtp_OpenTransport(RtpStream* stream, const char16_t* url);

// Parses a datagram in place into packet: at least 12 bytes, version 2,
// the payload after the CSRC list and the header extension, padding taken
// off the end. False (the packet is dropped) when malformed.
bool Rtp_ParseHeader(const uint8_t* data, int32_t length, RtpPacket* packet);
// A sender report (type 200) keeps its NTP time and sender in the track;
// false when the datagram is none.
bool Rtp_ParseSenderReport(RtpTrack* track, const uint8_t* data, int32_t length);
// A BYE (type 203) anywhere in a compound RTCP datagram that names the
// sender of the track's media ends the track (Bye); true when it did.
// A malformed datagram is dropped.
bool Rtp_ParseBye(RtpTrack* track, const uint8_t* data, int32_t length);
// Puts a received packet into sequence order and delivers what is in
// order; packet may lie on the caller's stack (it is copied when queued).
// True when the packet was kept (delivered or queued). Packets wait for a
// missing one until RTP_MAX_QUEUED are held or RTP_GAP_WAIT_MS have passed
// (Rtp_ReleaseOverdue), then delivery goes on after the gap: a lost packet
// costs only its own data.
bool Rtp_Reorder(RtpStream* stream, RtpTrack* track, const RtpPacket* packet);
// Delivers after the gap what a track has held back for longer than
// RTP_GAP_WAIT_MS (the receiver calls it on every pass).
void Rtp_ReleaseOverdue(RtpStream* stream, RtpTrack* track);
// Drops the packets a track holds back.
void Rtp_FreeQueue(RtpTrack* track);
// Delivers what the track holds back that is now in order (after its
// next sequence number was set).
void Rtp_DeliverQueued(RtpStream* stream, RtpTrack* track);
// Hands one packet in order to the track's payload.
void Rtp_DeliverPacket(RtpStream* stream, RtpTrack* track, const RtpPacket* packet);
// The PacketSink of every track: one data record.
void Rtp_WriteDataRecord(PacketSink* sink, const uint8_t* part1, int32_t length1, const uint8_t* part2,
                         int32_t length2);
// The format record of a track (its Format, normalised).
void Rtp_WriteFormatRecord(RtpStream* stream, RtpTrack* track);
// A duration record (track 255).
void Rtp_WriteDurationRecord(RtpStream* stream, Tick duration);
// The ready record (track 255): every track is set up.
void Rtp_WriteReadyRecord(RtpStream* stream);
// The receiver report with the CNAME for a source, on the track's RTCP
// socket; 0 sent, else why not.
ErrorCode Rtp_SendReceiverReport(RtpStream* stream, RtpTrack* track, uint32_t sourceSsrc);
// Builds the receiver report and CNAME description into out; answers its
// length in bytes (0 when it does not fit).
size_t Rtp_BuildReceiverReport(const RtpStream* stream, const RtpTrack* track, uint32_t sourceSsrc, uint8_t* out,
                               size_t size);

// The stream operations of RTPS, shared by the front ends built on its
// instance.
ErrorCode Rtp_Read(Stream* stream, void* buffer, size_t length, size_t* read);
ErrorCode Rtp_SetBlocking(Stream* stream, bool blocking);
ErrorCode Rtp_PrepareWait(Stream* stream, bool forReading, WaitRecord* wait);
// STREAM_CONTENT_TYPE: "rtp_format", or "video/mp2t" for a transport
// stream passed on; ERR_INVALID_DATA when packets pass without a payload.
ErrorCode Rtp_GetContentType(RtpStream* stream, uint32_t id, void* out, size_t size);

// --- the payload table ----------------------------------------------------------------

// A row of the payload table: static type (or -1), encoding name, kind
// (PACKET_VIDEO, PACKET_AUDIO or 0), FOURCC or wave format tag, bits.
struct RtpPayloadRow {
  int32_t Type;
  const char16_t* Name;
  int32_t Kind;
  uint32_t Codec;
  int32_t Bits;
};
// The row of a static type (type >= 0), else the first whose name equals
// name without regard to case; NULL when none.
const RtpPayloadRow* Rtp_FindPayloadRow(int32_t type, const char16_t* name);
// Makes the track's payload for a static type (or -1) or an encoding name
// (or NULL) and prepares its format and clock (see rtp_payload_table.cpp).
// Answers the payload's InitFormat result, 0 when nothing was created.
ErrorCode Rtp_CreatePayload(RtpStream* stream, RtpTrack* track, PacketFormat* format, int32_t type,
                            const char16_t* name);

// Class block: RTPS.
extern const MetaEntry g_RtpStreamClass[];
