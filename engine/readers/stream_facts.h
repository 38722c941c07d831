// The stream facts of a container reader as tags: what the media
// information reader keeps for the library, and what the player can report
// of the file it plays.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "framework/object/node.h"

inline constexpr int MEDIA_INFO_MAX_STREAMS = 64;

// Facts reported per stream (stream index) or for the whole media (-1).
inline constexpr FourCC MEDIA_TAG_DURATION = FOURCC("DURA");     // -1: ticks, when known
inline constexpr FourCC MEDIA_TAG_STREAMS = FOURCC("MSCT");      // -1: stream count
inline constexpr FourCC MEDIA_TAG_CODEC = FOURCC("MSCC");        // codec class, trailing '_' removed
inline constexpr FourCC MEDIA_TAG_KIND = FOURCC("MSTY");         // packet kind: 1 video, 2 audio
inline constexpr FourCC MEDIA_TAG_STILL = FOURCC("MSIM");        // 1 a still picture
inline constexpr FourCC MEDIA_TAG_WIDTH = FOURCC("MSWD");
inline constexpr FourCC MEDIA_TAG_HEIGHT = FOURCC("MSHG");
inline constexpr FourCC MEDIA_TAG_SAMPLE_RATE = FOURCC("MSSP");
inline constexpr FourCC MEDIA_TAG_CHANNELS = FOURCC("MSCH");

using MediaInfoTagFn = void (*)(void* target, FourCC tag, int32_t stream, const char16_t* text);

// Reports the stream facts of a container reader through fn: 'DURA' when
// the duration is known, per stream (at most MEDIA_INFO_MAX_STREAMS) its
// codec (the class its pin feeds, else the first that would take it), kind,
// still flag and video size or audio rate and channels, then 'MSCT'. A NULL
// format reports nothing; a reader without input reports only 'DURA' and
// 'MSCT' 0.
void MediaInfo_ReportStreams(void* target, MediaInfoTagFn fn, Node* format);
