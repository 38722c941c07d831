// FLV reader: Flash Video files and progressive FLV streams. A tag stream
// of audio, video and script tags; the script tag's AMF0 metadata gives the
// duration, picture size, rates, text tags and a keyframe index; AVC and
// AAC sequence headers become the streams' decoder set-up. The reader finds
// the tag chain again by itself after a seek to any position, and seeks by
// the keyframe index or by asking a network stream to restart at a time.
#pragma once

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC FLV_CLASS = FOURCC("RFLV");

// RFLV. Registered by the built-in class list.
extern const MetaEntry g_FlvReaderClass[];
