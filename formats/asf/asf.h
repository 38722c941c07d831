// ASF reader: Windows Media files (the header objects, then data packets
// whose payloads are reassembled into media objects, with audio-spread
// descrambling), and two readers of ASF arriving over the network: RASH,
// the framed form a media server sends over HTTP ("$H" header frames, "$D"
// data frames), which seeks by re-requesting with a play pragma, and RASM,
// a stream that delivers ASF packets of a length it announces (parameters
// 0x2B0 and 0x2B1), which seeks by asking the stream to restart at a time.
#pragma once

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC ASF_CLASS = FOURCC("RASF");
inline constexpr FourCC ASF_HTTP_CLASS = FOURCC("RASH");
inline constexpr FourCC ASF_MMS_CLASS = FOURCC("RASM");

// Demuxer parameter of RASH and RASM: start the network stream at a time
// (ticks); the player sets it after building the pipeline.
inline constexpr uint32_t ASF_NET_START = 0x50;
// Stream parameters of an MMS transport: bytes left in the current packet
// and the packet length (int).
inline constexpr uint32_t STREAM_MMS_PACKET_LEFT = 0x2B0;
inline constexpr uint32_t STREAM_MMS_PACKET_LENGTH = 0x2B1;

// RASF, RASH, RASM. Registered by the built-in class list.
extern const MetaEntry g_AsfReaderClasses[];
