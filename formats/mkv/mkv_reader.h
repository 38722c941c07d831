// Matroska reader (MATR): MKV and MKA files through the Matroska parser
// (formats/mkv/mkv_parser.h). The reader gives the parser an input over the
// demuxer's primary FormatReader, makes one stream per parser track (stream
// i belongs to track i, also when its codec is unknown), reports titles,
// languages, tags, image attachments as cover pictures and the chapters of
// the first edition, and turns the parser's nanoseconds into ticks.
// Frames of tracks stored with header stripping or zlib are rebuilt before
// they are queued.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "engine/graph/packet.h"
#include "formats/mkv/mkv_parser.h"
#include "framework/object/meta.h"

inline constexpr FourCC MATROSKA_CLASS = FOURCC("MATR");

// Private audio format tags of Matroska tracks.
inline constexpr int32_t MKV_FORMAT_AC3 = 0x2000;
inline constexpr int32_t MKV_FORMAT_VORBIS_PACKED = 0x2674F;
inline constexpr int32_t MKV_FORMAT_QDM2 = 0x450;
inline constexpr int32_t MKV_FORMAT_TTA = 0x77A1;

// The stream format of a parser track from its codec id; false when the
// id has no row (format left empty) or memory for the Extra runs out.
bool Mkv_TrackFormat(const MkvTrackInfo* track, PacketFormat* format);
// The AudioSpecificConfig of an A_AAC track without CodecPrivate into
// format's Extra; format's SampleRate may change (SBR doubles it).
bool Mkv_BuildAacConfig(const MkvTrackInfo* track, PacketFormat* format);

// MATR. Registered by the built-in class list.
extern const MetaEntry g_MatroskaReaderClasses[];
