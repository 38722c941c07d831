// AVI reader: RIFF AVI files, including OpenDML files continued in further
// AVIX lists, with video, audio and DXSB bitmap-subtitle streams. Every data
// chunk becomes one packet, handed over as block references. The reader
// resynchronises on damaged chunk sizes by scanning for chunk ids, keeps
// its timing right across dropped frames listed in the index, reads files
// whose streams lie far apart through both of the base's inputs, and seeks
// through the OpenDML index when there is one, else through idx1 read in
// 8 KB pages.
#pragma once

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC AVI_CLASS = FOURCC("RAVI");

// Language text numbers of group RAVI.
inline constexpr int32_t AVI_TEXT_INDEX_CORRUPT = 0x100;  // "Index corrupt. No seeking possible!"

// RAVI. Registered by the built-in class list.
extern const MetaEntry g_AviReaderClasses[];
