// The media-session base (class FMNG) of the player and of the media
// information reader: a node that opens media and keeps the tags its
// readers report. Readers ask it for a tag through the ReadTag slot (the
// demuxer's cover search asks the player for the picture of the item it
// plays).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/object/node.h"

inline constexpr FourCC FORMAT_MANAGER_CLASS = FOURCC("FMNG");
inline constexpr FourCC PLAYER_CLASS = FOURCC("PLAY");

// Method table of FMNG: the node operations, then these in slot order. A
// NULL slot is not called.
struct FormatManagerVmt {
  NodeVmt Base;
  // The body of the process thread.
  ErrorCode (*ProcessLoop)(Node* manager);
  // Copies the text of tag for a stream number (0 the whole media, i + 1
  // stream i; a negative number takes the first entry of the tag) into out
  // (size characters, terminator included); non-zero when the tag exists.
  int (*ReadTag)(Node* manager, FourCC tag, int32_t number, char16_t* out, size_t size);
};

// ReadTag of a node derived from FMNG; false (out emptied) for any other
// node, a class without the slot, or a tag that does not exist.
bool FormatManager_ReadTag(Node* manager, FourCC tag, int32_t number, char16_t* out, size_t size);

// Class block of FMNG (abstract, parent NODE); the built-in class list
// registers it.
extern const MetaEntry g_FormatManagerClass[];
