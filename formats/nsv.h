// NSV reader: NSV files and streams. An optional NSVf file header, then
// frames that start with a full NSVs sync header (the stream types, the
// picture size and rate) or a short 0xBEEF header, each holding auxiliary
// chunks (passed over), one video payload and one audio payload. One video
// and one audio stream come from the sync headers' types. H.264 video is
// timed by counting its pictures at the header's rate, and the audio at
// each sync header; other payloads are timed only after a seek.
#pragma once

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC NSV_CLASS = FOURCC("RNSV");

// RNSV. Registered by the built-in class list.
extern const MetaEntry g_NsvReaderClasses[];
