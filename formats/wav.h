// WAV and AIFF readers: RIFF WAVE files (and the RMP3 and SDSS variants of
// the same chunks) and AIFF / AIFF-C files, read by one chunk walk whose
// byte order and chunk set follow the node's class. Both give one audio
// stream and deliver its sample data in packets of whole blocks (sample
// frames, or compressed blocks) of at most 4096 bytes; decoding is left to
// the codec classes chosen by content type.
#pragma once

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC WAV_CLASS = FOURCC("RWAV");
inline constexpr FourCC AIFF_CLASS = FOURCC("RAIF");  // derived from RWAV

// Private wave format tags of the AIFF-C compression types.
inline constexpr int32_t WAVE_FORMAT_QT_IMA4 = 0x10011;  // QuickTime IMA4
inline constexpr int32_t WAVE_FORMAT_AIFF_GSM = 0x10031;

// RWAV and RAIF. Registered by the built-in class list.
extern const MetaEntry g_WavReaderClasses[];
