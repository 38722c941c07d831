// The "RTP$" records: how the RTP streams hand a live session to the
// player as a byte stream, read by RtpFormat (RTPF, "rtp_format").
//
// Every multi-byte field is little-endian; records follow each other
// without alignment.
//
//   0  4  tag 'R' 'T' 'P' '$'
//   4  1  kind (RTP_RECORD_*)
//   5  1  track index; 255 = all tracks
//   6  1  RTP payload type of the track (0 for duration and ready)
//   7  1  reserved, written 0
//   8  4  total length of the record, header included (at least 12)
//  12  .. body by kind:
//     DATA      4-byte signed time in ticks (-1 none), then one access unit
//     DURATION  4-byte signed duration in ticks (total 16, track 255)
//     FORMAT    the track's PacketFormat in its 80-byte record form
//               (engine/graph/packet_record.h), then its extra data
//     READY     4 reserved bytes (total 16, track 255): every track is set up
//
// A reader refuses a record shorter than its header, a format record whose
// body is shorter than 80 bytes and any record over RTP_RECORD_MAX bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "engine/demux/demux.h"
#include "framework/runtime/buffer.h"

inline constexpr uint8_t RTP_RECORD_DATA = 0;
inline constexpr uint8_t RTP_RECORD_DURATION = 1;
inline constexpr uint8_t RTP_RECORD_FORMAT = 2;
inline constexpr uint8_t RTP_RECORD_READY = 4;

inline constexpr uint8_t RTP_RECORD_ALL_TRACKS = 255;
inline constexpr size_t RTP_RECORD_HEADER = 12;
inline constexpr uint32_t RTP_RECORD_MAX = 4u << 20;

inline constexpr FourCC RTP_FORMAT_CLASS = FOURCC("RTPF");
inline constexpr int32_t RTP_FORMAT_PRIORITY = 10000;

struct RtpRecordHeader {
  uint8_t Kind;
  uint8_t Track;
  uint8_t PayloadType;
  uint32_t Total;  // header included
};

// Appends the 12-byte header; false when memory runs out.
bool RtpRecord_WriteHeader(ByteBuffer* out, uint8_t kind, uint8_t track, uint8_t payloadType, uint32_t total);
// Appends a 32-bit little-endian word; false when memory runs out.
bool RtpRecord_WriteWord(ByteBuffer* out, uint32_t value);
// Decodes 12 header bytes: false when the tag is not "RTP$".
bool RtpRecord_ParseHeader(const uint8_t bytes[RTP_RECORD_HEADER], RtpRecordHeader* header);

// RtpFormat: the reader's own part of the demuxer record.
struct RtpFormat {
  Demuxer Base;
  int32_t HeaderRead;  // Header holds the record being read
  RtpRecordHeader Header;
};

// Class block: RTPF.
extern const MetaEntry g_RtpFormatClass[];
