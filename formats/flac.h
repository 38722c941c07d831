// FLAC file reader: decodes the file itself through libFLAC's stream
// decoder and delivers PCM packets, one frame per packet, so no codec node
// comes between it and the output. Samples keep the file's depth: 8 bits as
// unsigned bytes, 16, 24 (three bytes) and 32 bits little-endian; depths
// between those are shifted up to fill their bytes.
#pragma once

#include "framework/meta.h"
#include "framework/types.h"

inline constexpr FourCC FLAC_CLASS = FOURCC("FLAC");

// Bytes a decoded FLAC sample of this depth takes (1 to 4).
int32_t Flac_SampleBytes(int32_t bits);
// Writes count samples of the given depth as little-endian PCM of
// Flac_SampleBytes(bits) bytes each (8 bits: value + 128).
void Flac_PackSamples(const int32_t* samples, int32_t count, int32_t bits, uint8_t* out, int32_t stride);

// FLAC. Registered by the built-in class list (not in the ARM cross build,
// whose target root has no libFLAC).
extern const MetaEntry g_FlacReaderClass[];
