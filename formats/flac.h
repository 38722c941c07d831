// FLAC file reader: decodes the file itself through libFLAC's stream
// decoder and delivers PCM packets, one frame per packet, so no codec node
// comes between it and the output. Samples keep the file's depth: 8 bits as
// unsigned bytes, 16, 24 (three bytes) and 32 bits little-endian; depths
// between those are shifted up to fill their bytes.
#pragma once

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC FLAC_CLASS = FOURCC("FLAC");

// FLAC. Registered by the built-in class list (not in the ARM cross build,
// whose target root has no libFLAC).
extern const MetaEntry g_FlacReaderClass[];
