// Musepack file reader (SV7 and SV8): decodes the file itself through
// libmpcdec and delivers PCM packets of one frame each, as 32-bit samples
// with 29 fraction bits (full scale 2^29), clipped.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC MUSEPACK_CLASS = FOURCC("MPCF");

// The decoder's floating-point samples (full scale 1.0) as 32-bit samples
// with 29 fraction bits, cut toward zero and clipped to 32 bits.
void Musepack_ToFixed(const float* samples, int32_t count, int32_t* out);

// MPCF. Registered by the built-in class list (not in the ARM cross build,
// whose target root has no libmpcdec).
extern const MetaEntry g_MusepackReaderClass[];
