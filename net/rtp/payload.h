// RTP payload depacketisers: the base class PAYL and the payloads built on
// it. A payload turns the payload bytes of each RTP packet of one track into
// access units and hands them to the track through a PacketSink.
//
// PAYL is instantiable: without a class for an encoding the track uses the
// base, which passes every payload through unchanged (Payload_Passthrough).
// Subclasses name their encoding by the content type "payload/<name>":
//   MP3R  "payload/mpa"        MPEG audio (4-byte header dropped)
//   AACR  "payload/mp4a-latm"  AAC in LATM with in-band length fields
//   AVCP  "payload/h264"       H.264: single NAL units, STAP-A and FU-A
//   M4PL  "payload/mpeg4-generic"  MPEG-4 elementary streams (AAC hbr and
//                              lbr ...): AU headers, then access units
//   MVPA  "payload/mpv"        MPEG-1/2 video: the video-specific header
//                              dropped, the rest goes on as it is
//   AMPN  "payload/amr"        AMR and AMR-WB, octet-aligned: each frame as
//   AMPW  "payload/amr-wb"     a storage-format frame
//
// A payload runs where the RTP layer calls it; it takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/graph/packet.h"
#include "framework/object/meta.h"
#include "framework/object/node.h"
#include "framework/runtime/buffer.h"

inline constexpr FourCC PAYLOAD_CLASS = FOURCC("PAYL");
inline constexpr FourCC MPA_PAYLOAD_CLASS = FOURCC("MP3R");
inline constexpr FourCC LATM_PAYLOAD_CLASS = FOURCC("AACR");
inline constexpr FourCC AVC_PAYLOAD_CLASS = FOURCC("AVCP");
inline constexpr FourCC MPEG4_PAYLOAD_CLASS = FOURCC("M4PL");
inline constexpr FourCC MPEG_VIDEO_PAYLOAD_CLASS = FOURCC("MVPA");
inline constexpr FourCC H263_PAYLOAD_CLASS = FOURCC("P263");
inline constexpr FourCC H263_PLUS_PAYLOAD_CLASS = FOURCC("Q263");
inline constexpr FourCC AMR_NB_PAYLOAD_CLASS = FOURCC("AMPN");
inline constexpr FourCC AMR_WB_PAYLOAD_CLASS = FOURCC("AMPW");

// Largest H.264 unit rebuilt from FU-A fragments, and largest LATM unit
// gathered from unmarked packets; a longer unit is dropped whole.
inline constexpr size_t AVC_PAYLOAD_MAX_UNIT = size_t{1} << 20;
inline constexpr size_t LATM_PAYLOAD_MAX_UNIT = size_t{64} << 10;
inline constexpr size_t MPEG4_PAYLOAD_MAX_UNIT = size_t{1} << 20;
// AU-header fields are at most this many bits long.
inline constexpr int32_t MPEG4_PAYLOAD_MAX_FIELD_BITS = 25;

// Where a payload hands its access units: Write gets one unit as the
// concatenation of two parts (the second may be NULL with length 0).
// Marker is the RTP marker bit of the packet being depacketised, set by the
// track before each Depacketize call.
struct PacketSink;
using PacketSinkFn = void (*)(PacketSink* sink, const uint8_t* part1, int32_t length1, const uint8_t* part2,
                              int32_t length2);
struct PacketSink {
  PacketSinkFn Write;
  int32_t Marker;
};
static_assert(std::is_standard_layout_v<PacketSink>);

struct RtpPayload {
  Node Base;
};
static_assert(std::is_standard_layout_v<RtpPayload>);

// Method table of PAYL: the node operations, then these.
struct RtpPayloadVmt {
  NodeVmt Base;
  // Completes the track's format; may change the clock rate (ticks per
  // second of the RTP time stamps). Base: ERR_NOT_SUPPORTED, which tells the
  // caller that the payload adds nothing (not an error).
  ErrorCode (*InitFormat)(Node* payload, PacketFormat* format, int32_t* clock);
  // One SDP "fmtp:" parameter ("name=value"). Base: 0.
  ErrorCode (*SetFmtp)(Node* payload, PacketFormat* format, const char16_t* item);
  // Hands each complete access unit of the packet payload to sink. Base:
  // the whole payload as one unit, 0.
  ErrorCode (*Depacketize)(Node* payload, const uint8_t* data, int32_t length, PacketSink* sink);
  // Drops partially gathered units (after a seek or a gap). Base: 0.
  ErrorCode (*Reset)(Node* payload);
};

inline const RtpPayloadVmt* Payload_Vmt(const Node* payload) {
  return reinterpret_cast<const RtpPayloadVmt*>(payload->Vmt);
}
inline ErrorCode Payload_InitFormat(Node* payload, PacketFormat* format, int32_t* clock) {
  return Payload_Vmt(payload)->InitFormat(payload, format, clock);
}
inline ErrorCode Payload_SetFmtp(Node* payload, PacketFormat* format, const char16_t* item) {
  return Payload_Vmt(payload)->SetFmtp(payload, format, item);
}
inline ErrorCode Payload_Depacketize(Node* payload, const uint8_t* data, int32_t length, PacketSink* sink) {
  return Payload_Vmt(payload)->Depacketize(payload, data, length, sink);
}
inline ErrorCode Payload_Reset(Node* payload) { return Payload_Vmt(payload)->Reset(payload); }

// The base Depacketize: the whole payload as one unit.
ErrorCode Payload_Passthrough(Node* payload, const uint8_t* data, int32_t length, PacketSink* sink);

// A payload that gathers one unit over several packets (AVCP, AACR).
// Dropping is set when the unit being gathered was given up (too long, out
// of memory) and the rest of it must be skipped.
struct ReassemblyPayload {
  RtpPayload Base;
  ByteBuffer Reassembly;
  int32_t Dropping;
};
static_assert(std::is_standard_layout_v<ReassemblyPayload>);

// Bytes gathered so far.
inline size_t Reassembly_Length(const ReassemblyPayload* p) {
  return static_cast<size_t>(p->Reassembly.Write - p->Reassembly.Read);
}
// Forgets the gathered bytes (the block is kept) and ends dropping.
void Reassembly_Clear(ReassemblyPayload* p);
// Appends n bytes. When the unit would exceed limit bytes, or memory runs
// out, the unit is dropped and Dropping set: ERR_INVALID_DATA or
// ERR_OUT_OF_MEMORY.
ErrorCode Reassembly_Append(ReassemblyPayload* p, const void* data, size_t n, size_t limit);
// The Reset slot of both: drops the partial unit; 0.
ErrorCode Reassembly_Reset(Node* payload);
// Their destructor: frees the reassembly block.
void Reassembly_Destroy(ReassemblyPayload* p);

struct AvcPayload {
  ReassemblyPayload Base;
  int32_t PacketizationMode;  // from the SDP; kept for the track, not used here
};
static_assert(std::is_standard_layout_v<AvcPayload>);

struct LatmPayload {
  ReassemblyPayload Base;
  int32_t SubFrames;  // numSubFrames of the stream's configuration (units per packet - 1)
};
static_assert(std::is_standard_layout_v<LatmPayload>);

// The parameters of the SDP that describe the AU-header section; the
// access unit being gathered over unmarked packets is the reassembly.
struct Mpeg4Payload {
  ReassemblyPayload Base;
  int32_t SizeLength;
  int32_t IndexLength;
  int32_t IndexDeltaLength;
  int32_t ConstantSize;
  int32_t CtsDeltaLength;
  int32_t DtsDeltaLength;
};
static_assert(std::is_standard_layout_v<Mpeg4Payload>);

// Codec private data built from "sprop-parameter-sets": "VSS1", then each
// parameter set after a 00 00 01 start code; at most this many bytes.
inline constexpr int32_t AVC_SPROP_MAX = 1024;

// Class blocks: PAYL (parent NODE), then MP3R, AACR and AVCP.
extern const MetaEntry g_RtpPayloadClasses[];
// M4PL (parent PAYL).
extern const MetaEntry g_Mpeg4PayloadClass[];
// MVPA "payload/mpv": MPEG video (RFC 2250), net/rtp/mpeg1_payload.cpp.
extern const MetaEntry g_MpegVideoPayloadClass[];
// P263 "payload/h263" (RFC 2190) and Q263 "payload/h263-1998",
// "payload/h263-2000" (RFC 2429), parent P263; both published as 'H263'.
extern const MetaEntry g_H263PayloadClasses[];
// AMPN "payload/amr" and AMPW "payload/amr-wb" (RFC 3267), parent PAYL,
// net/rtp/amr_payload.cpp.
extern const MetaEntry g_AmrPayloadClasses[];
