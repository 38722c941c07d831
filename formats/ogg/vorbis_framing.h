// Vorbis from containers other than Ogg, brought into the form the Vorbis
// decoder node (VORV) takes: a format whose Extra lends the library's parsed
// stream information (ExtraLength -1) and packets that are the library's
// packet records (Data[0] = the record, Length sizeof(ogg_packet)).
//
// VorbisEmbedded (OGGE): the input is an Ogg page stream cut into packets
// anywhere (wave format tags 0x674F, 0x676F, 0x6750, 0x6770, 0x6751,
// 0x6771); its bytes are copied into libogg's sync state and re-framed.
// VorbisPacked (OGGP): the three header packets are packed into the input
// format's Extra (the Matroska reader's "A_VORBIS" tracks, 0x2674F) and
// every input packet is one Vorbis packet, wrapped in a record in place.
#pragma once

#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

#include <cstdint>
#include <type_traits>

#include "engine/graph/codec.h"

inline constexpr FourCC VORBIS_EMBEDDED_CLASS = FOURCC("OGGE");
inline constexpr FourCC VORBIS_PACKED_CLASS = FOURCC("OGGP");
// Bytes the embedded form holds without a page forming before it drops
// them (a page is never larger than 65307 bytes).
inline constexpr int32_t VORBIS_EMBEDDED_BUFFER_LIMIT = 1 << 20;

struct VorbisEmbedded {
  Codec Base;
  ogg_sync_state Sync;
  ogg_stream_state Stream;  // for the first page's serial number
  ogg_page Page;
  ogg_packet Packet;        // the current packet, handed out as the output
  vorbis_info Info;
  vorbis_comment Comment;
  int32_t SyncReady;        // Sync is initialised
  int32_t StreamReady;      // Stream is initialised (Serial known)
  int32_t InfoReady;        // Info and Comment are initialised
  int32_t Serial;
  Tick NextTime;            // time of the next packet, -1 unknown
  int32_t Buffered;         // bytes in the sync state not yet paged
  int32_t NeedPage;
  int32_t HeaderCount;      // header packets taken (3: headers done)
  int32_t Accepted;         // header packets the library accepted
};
static_assert(std::is_standard_layout_v<VorbisEmbedded>);

struct VorbisPacked {
  Codec Base;
  vorbis_info Info;
  vorbis_comment Comment;
  int32_t InfoReady;  // Info and Comment are initialised
  ogg_packet Packet;  // describes the input packet being passed on
};
static_assert(std::is_standard_layout_v<VorbisPacked>);

// OGGE members (CODC contract).
ErrorCode Ogg_EmbeddedUpdateInput(Codec* codec);
int Ogg_EmbeddedProcess(Codec* codec, const Packet* packet, const FlowState* state);
void Ogg_EmbeddedFlush(Codec* codec);

// OGGP: UpdateInput parses the packed headers and installs
// Ogg_PackedInputProcess as the input's packet function, which hands each
// packet straight to the consumer (no copy, no buffering: a consumer's
// ERR_BUFFER_FULL makes the producer offer the same packet again).
ErrorCode Ogg_PackedUpdateInput(Codec* codec);
ErrorCode Ogg_PackedInputProcess(Node* node, const Packet* packet, const FlowState* state);

// OGGE then OGGP. Registered by the built-in class list.
extern const MetaEntry g_VorbisFramingClasses[];
