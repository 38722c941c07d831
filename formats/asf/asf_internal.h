// ASF reader internals shared by the header walk (asf.cpp), the packet
// parser (asf_packets.cpp) and the network forms (asf_net.cpp).
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/demux/demux.h"
#include "formats/asf/asf.h"
#include "framework/runtime/array.h"

namespace asf {

struct Guid {
  uint8_t Bytes[16];  // as stored: the first three fields little-endian
};

// The packet parser: where it is in the current packet and payload.
struct Parser {
  int32_t Key;           // key bit of the current payload
  int32_t Compressed;    // the current payload is a run of sub-payloads
  int32_t PayloadsLeft;  // payload headers still to read in the packet
  filepos_t PayloadEnd;  // end of the current payload, -1 none
  filepos_t AreaEnd;     // end of the packet's payload area, -1 none
  filepos_t NextPacket;  // where the next packet starts, -1 unknown
  int32_t PropertyFlags;      // the packet's property byte
  int32_t PayloadLengthType;  // of multiple payloads (0 to 3)
  int32_t Multiple;
  int32_t Stream;        // number of the current payload's stream, -1 none
  int32_t ObjectOffset;  // offset into the media object
  int32_t PresTime;      // ms
  int32_t TimeDelta;     // ms between compressed sub-payloads
};

struct AsfStream {
  DemuxStream Base;
  int32_t Number;       // 7 bits
  int32_t StartOffset;  // ms: time offset minus preroll
  int32_t Span;         // audio spread: 0 or 1 none
  int32_t VirtualPacketLength;
  int32_t VirtualChunkLength;
  int32_t Assembled;   // bytes of the partial object
  int32_t ObjectSize;  // 0: no object under way
  Tick ObjectTime;
  BlockRef* Chain;  // the partial object's data
  // Saved around a scan out of order (SaveParserState).
  int32_t SavedAssembled;
  int32_t SavedObjectSize;
  Tick SavedObjectTime;
  BlockRef* SavedChain;
};
static_assert(std::is_standard_layout_v<AsfStream>);

struct Bitrate {
  int32_t Number;
  int32_t BitsPerSecond;
};

inline constexpr int kFramingNone = 0;
inline constexpr int kFramingHttp = 1;
inline constexpr int kFramingMms = 2;

struct AsfReader {
  Demuxer Base;
  int64_t PacketCount;
  int64_t PlayDuration;  // 100 ns
  int32_t Preroll;       // ms, as stored (low 32 bits)
  int32_t FileFlags;
  int32_t MinPacket;
  int32_t MaxPacket;
  int32_t Broadcast;
  int32_t LiveStart;  // the next payload's presentation time becomes time 0
  Array Bitrates;     // Bitrate
  Parser Parse;
  Parser Saved;
  Tick StartTime;  // a network start waiting for its first packet, -1 none
  uint32_t ClientId;
  // Framed input (RASH, RASM): the reader the packet parser reads through,
  // over the primary one.
  int32_t Framing;    // kFraming*
  FormatReader Framed;
  int32_t FrameType;  // the frame type taken ("$H", "$D")
  int64_t FrameLeft;  // data bytes left in the current frame
  filepos_t FramedPosition;
  int32_t FrameEnded;  // the framed reader's input ended
  int32_t MmsPacketLength;
};
static_assert(std::is_standard_layout_v<AsfReader>);

inline Demuxer* Base(AsfReader* a) { return &a->Base; }
inline AsfReader* AsAsf(Demuxer* d) { return reinterpret_cast<AsfReader*>(d); }

// asf.cpp
ErrorCode ReadHeader(AsfReader* a, FormatReader* r);
AsfStream* FindStream(AsfReader* a, int32_t number);

// asf_packets.cpp
void ResetParser(AsfReader* a);
ErrorCode ReadObject(AsfReader* a, FormatReader* r, QueueEntry* e);
void DropObject(AsfReader* a, AsfStream* s);
// Output chunk k of an object of Span x (VirtualPacketLength /
// VirtualChunkLength) chunks comes from chunk (k / Span) + (k % Span) x
// (VirtualPacketLength / VirtualChunkLength); an object of any other size
// is kept as it is. Answers the chain to deliver (chain, or a new one with
// chain released).
BlockRef* Descramble(Demuxer* d, const AsfStream* s, BlockRef* chain, int32_t size);

// asf_net.cpp: the members of RASH and RASM (Init after the reader's reset).
ErrorCode Asf_HttpInit(AsfReader* a);
ErrorCode Asf_MmsInit(AsfReader* a);
// A start or seek request at time (>= 0) to the network stream.
ErrorCode Asf_NetSeek(AsfReader* a, Tick time, filepos_t position, bool exact);
// Setter of ASF_NET_START.
ErrorCode Asf_SetNetStart(AsfReader* a, uint32_t id, const void* data, size_t size);
void Asf_NetAfterFlush(AsfReader* a);

}  // namespace asf
