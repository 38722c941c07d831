// Ogg reader (OGGV) and the same reader under the Speex file extensions
// (SPXL). Pages and packets come from libogg's framing layer; each logical
// stream is recognised from its first packet. Vorbis packets reach the
// Vorbis decoder node as the library's packet record, with the stream's
// parsed information lent through the format's Extra (ExtraLength -1);
// Speex packets are delivered whole. Granule positions become times.
#pragma once

#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

#include <cstdint>
#include <type_traits>

#include "engine/demux/demux.h"

inline constexpr FourCC OGG_CLASS = FOURCC("OGGV");
inline constexpr FourCC SPEEX_FILE_CLASS = FOURCC("SPXL");
inline constexpr int32_t OGG_SPEEX_FORMAT_TAG = 0xCD00;
inline constexpr int32_t OGG_VORBIS_FORMAT_TAG = 0x1674F;  // decoded by the Vorbis node
// A packet gathered from pages is never larger (a larger one is a hole).
inline constexpr int32_t OGG_GATHER_LIMIT = 16 << 20;

struct OggStream {
  DemuxStream Base;
  int32_t Serial;
  int32_t Failed;       // ignored: first packet not recognised, or a hole in its headers
  int32_t IsVorbis;     // packets go out as packet records
  int32_t RawPackets;   // packets go out whole (Speex, Theora)
  int32_t SplitGranule; // the granule is a key-frame count and an offset (Theora)
  int32_t HeaderCount;  // header packets taken (3: headers done; 4: the first packet after them seen)
  int64_t Granule;      // current granule position, -1 unknown
  int64_t TimeDen;      // ticks = granule x TimeNum / TimeDen
  int64_t TimeNum;
  int32_t NeedPacket;   // refill the stream from pages before the next delivery
  int32_t StateReady;   // State is initialised
  ogg_stream_state State;
  ogg_packet Packet;    // the current packet
  vorbis_info Info;
  vorbis_comment Comment;
  int32_t InfoReady;    // Info and Comment are initialised
  int32_t TheoraShift;  // granule split: key-frame count in the bits above the shift
  int64_t TheoraMask;
  int32_t TheoraOffset; // 1 when granules count frames from 1
  int32_t DefaultDuration;  // granule units of an OGM packet without a length field
};
static_assert(std::is_standard_layout_v<OggStream>);

struct OggReader {
  Demuxer Base;
  ogg_sync_state Sync;
  int32_t SyncReady;
  ogg_page Page;
  int32_t PageHeld;  // Page, taken from Sync, is to be read again
  // The scans for time stamps (ReadFrame): a page that runs over the end of
  // what the input held waits here for the rest, while the next call goes
  // on from where the last one stopped (ScanEnd, -1: none).
  ogg_sync_state ScanSync;
  int32_t ScanSyncReady;
  filepos_t ScanEnd;
};
static_assert(std::is_standard_layout_v<OggReader>);

// Header recognisers: true when the packet is the first header of such a
// stream (the stream's format is then filled).
bool Ogg_ParseOgmHeader(OggStream* stream, const uint8_t* data, int32_t length);
bool Ogg_ParseSpeexHeader(OggStream* stream, const uint8_t* data, int32_t length);
bool Ogg_ParseTheoraHeader(OggStream* stream, const uint8_t* data, int32_t length);
// The first header of a coding this program does not decode from Ogg (FLAC,
// Opus): the stream stays as audio named by its codec, so that the player
// says which codec it cannot play instead of ending with nothing played.
bool Ogg_ParseUnreadHeader(OggStream* stream, const uint8_t* data, int32_t length);
// A Theora granule position as a frame number.
int64_t Ogg_TheoraFrame(const OggStream* stream, int64_t granule);

// The bytes of a packet that is a Vorbis packet record (the format lends
// the parsed information): true with *data and *length set.
bool Ogg_VorbisPacketBytes(const PacketFormat* format, const Packet* packet, const void** data, int32_t* length);

// Gives the library the Vorbis header at the given place (0 identification,
// 1 comment, 2 set-up): true when it took it. A packet of another kind is
// refused before the library sees it: a repeated comment or set-up header
// would be parsed over the first and lose what that one allocated.
bool Ogg_VorbisHeaderIn(vorbis_info* info, vorbis_comment* comment, ogg_packet* op, int index);

// Demuxer members.
ErrorCode Ogg_Init(OggReader* reader);
void Ogg_Done(OggReader* reader);
ErrorCode Ogg_ReadPacket(OggReader* reader, FormatReader* input);
ErrorCode Ogg_ReadFrame(OggReader* reader, FormatReader* input, QueueEntry* entry);
void Ogg_ReleaseStream(OggReader* reader, DemuxStream* stream);
void Ogg_StreamFlushed(OggReader* reader, DemuxStream* stream);
void Ogg_AfterFlush(OggReader* reader);
ErrorCode Ogg_SendStream(OggReader* reader, DemuxStream* stream);

// OGGV then SPXL. Registered by the built-in class list.
extern const MetaEntry g_OggReaderClasses[];
