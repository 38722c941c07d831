// WavPack file reader: decodes the file itself through the WavPack library
// and delivers PCM packets of up to 512 samples per channel, at the file's
// own bytes per sample (1 byte unsigned, 2, 3 or 4 bytes little-endian).
// Files of more than two channels play their first two; floating-point
// files are refused.
#pragma once

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC WAVPACK_CLASS = FOURCC("WVPF");

// WVPF. Registered by the built-in class list (not in the ARM cross build,
// whose target root has no WavPack library).
extern const MetaEntry g_WavPackReaderClass[];
