// MPEG transport streams, read in two stages.
//
// TSST (a stream filter, parent STRP) wraps the raw input: it finds the
// packet size (188, 192 or 204 bytes), follows the program association
// table and the first program map, reassembles the packets of each
// elementary stream and of the program map into whole units and hands
// them on as a byte stream of "{TS}" records. TSFM (a demuxer) reads that
// record stream: it makes streams from the program map and turns each PES
// unit into a packet. The player tries stream filters before demuxers, so a
// transport stream is first wrapped by TSST (chosen by content type or
// extension) and TSFM's probe then recognises the records.
//
// A record never leaves the process: a 20-byte header of little-endian
// fields {magic "{TS}", id (32 bits), length (32 bits, header included),
// input position of the unit's first packet (64 bits)}, written and read
// field by field, then length - 20 bytes: the payloads of one PES packet
// (id = its PID) or one program map section beginning with its pointer
// field (id TS_PROGRAM_MAP_ID).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC TS_FILTER_CLASS = FOURCC("TSST");
inline constexpr FourCC TS_READER_CLASS = FOURCC("TSFM");

// Parameter of TSST: bytes already read from the input (the player's probe
// bytes), appended to the filter's buffer before the input is attached.
inline constexpr uint32_t TS_FILTER_PROBE = 0xb1;

inline constexpr uint32_t TS_RECORD_MAGIC = 0x7D53547B;  // "{TS}" read little-endian
inline constexpr int32_t TS_RECORD_HEADER = 20;
inline constexpr uint32_t TS_PROGRAM_MAP_ID = 0x20000;

// The largest units reassembled: a PES packet, a section. A longer unit is
// broken and dropped like one with a lost packet.
inline constexpr size_t TS_MAX_PES_UNIT = size_t{4} << 20;
inline constexpr size_t TS_MAX_SECTION = 4096;

// The packet size of bytes: 188, 192 or 204, or 0 when no size fits. Every
// size and phase is tried; the most 0x47 sync bytes at packet distance
// wins (ties keep the earlier size and phase). With payloadCheck only sync
// bytes of packets with a payload count (or ones too near the end to
// tell), and data of more than 7 packets with fewer than half of them
// counted is no transport stream. *phase (may be NULL) receives the offset
// of the first sync byte.
int32_t Ts_DetectPacketSize(const uint8_t* data, size_t length, bool payloadCheck, int32_t* phase);

// TSST (parent STRP) and TSFM (parent FMTB). Registered by the built-in
// class list.
extern const MetaEntry g_TsFilterClass[];
extern const MetaEntry g_TsReaderClass[];
