// MP4 reader (class MP4F): ISO base media files (MP4, M4A, M4B, M4V, F4V,
// 3GP, 3G2, K3G) and QuickTime movies (MOV, MQV). It reads the atom tree of
// the movie header as resumable header steps, builds one stream per usable
// track, keeps each track's sample tables in a compact variable-length form
// and delivers the samples (whole chunks for uncompressed and ADPCM-style
// audio) in file order. It reports the file's tags (iTunes, 3GPP, chapter
// lists and text chapter tracks), a reference movie as a redirect (TRED),
// and reads movie headers that are zlib-compressed.
//
// Fragmented files (movie fragments) are not read: their tracks carry no
// sample tables and are dropped.
#pragma once

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC MP4_CLASS = FOURCC("MP4F");

// Error numbers of group MP4F (language texts MP4Fnnnn).
inline constexpr int32_t MP4_ERROR_MULTIPLE_FORMATS = 0x201;  // several sample descriptions of other types

// Audio tags of the reader's streams beside the wave format tags (the
// QuickTime IMA4 tag is formats/wav.h's).
inline constexpr int32_t WAVE_FORMAT_AAC = 0xAAC0;  // AAC; the decoder configuration is the extra data
inline constexpr int32_t WAVE_FORMAT_QDM2 = 0x0450;

// MP4F. Registered by the built-in class list.
extern const MetaEntry g_Mp4ReaderClass[];
