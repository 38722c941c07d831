// The media information reader (class MTRD, derived from FMNG): a player
// without outputs. Given a URL it opens the stream, chooses the stream
// filter and the container reader as the player does, connects every track
// through its decoders to the null outputs and processes data until the
// file is known: its tags and, per stream, the kind, codec and main facts.
// Its owner (the library scanner) steps it one processing call at a time
// and reads the results when the Loaded event comes.
//
// One thread at a time: the owner's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/graph/format_manager.h"
#include "engine/readers/stream_facts.h"
#include "framework/object/meta.h"
#include "framework/object/node.h"

inline constexpr FourCC MEDIA_INFO_CLASS = FOURCC("MTRD");

inline constexpr uint32_t MEDIA_INFO_FAILED = 0x200;        // Pin, write only: the decoder on that pin failed
inline constexpr uint32_t MEDIA_INFO_URL = 0x201;           // string: writing it opens, empty closes
inline constexpr uint32_t MEDIA_INFO_PROCESS_LOOP = 0x202;  // event: a processing call would make progress
inline constexpr uint32_t MEDIA_INFO_LOADED = 0x203;        // event: the facts of the URL are known

inline constexpr ErrorCode MEDIA_INFO_IDLE = ERR_REDIRECTED;  // -18: the owner stops stepping

struct MediaInfoCore;

struct MediaInfoReader {
  Node Base;
  char16_t Url[MAXPATH];
  MediaInfoCore* Core;  // made by the create hook, freed by the delete hook
};
static_assert(std::is_standard_layout_v<MediaInfoReader>);

// One processing call (the ProcessLoop slot): 0 or another progress code,
// ERR_END_OF_FILE or ERR_SYNCHRONIZED once the facts are reported (the
// Loaded event was raised), MEDIA_INFO_IDLE when nothing can be done now
// (nothing open, or the input is full and waits for processing).
ErrorCode MediaInfo_ProcessLoop(Node* reader);

// The ReadTag slot: copies a collected text. Texts are kept by stream
// index: -1 the whole media (tags of the file, 'DURA', 'MSCT'), i stream i;
// a negative index reads the first index stored for the tag.
int MediaInfo_ReadTag(Node* reader, FourCC tag, int32_t stream, char16_t* out, size_t size);

extern const MetaEntry g_MediaInfoClass[];
