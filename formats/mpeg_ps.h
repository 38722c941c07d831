// MPEG program stream reader: MPEG-1 system streams and MPEG-2 program
// streams (VOB-style private streams included), read by scanning for start
// codes, so it needs no header and finds its way back after garbage.
// Streams come from the first PES packet of an id that carries a time
// stamp; their codec is guessed from the id and, for MPEG audio and video
// ids, from the first bytes of the payload. MVCD is the same reader under a
// probe for Video CD files (RIFF 'CDXA'): the scan passes over the RIFF
// header and the sector framing. Scrambled streams end the file with a
// message.
#pragma once

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC MPEG_PS_CLASS = FOURCC("MPEG");
inline constexpr FourCC MPEG_VCD_CLASS = FOURCC("MVCD");

// Error text of MPEG: a scrambled stream.
inline constexpr int32_t MPEG_TEXT_ENCRYPTED = 0x200;

// MPEG and MVCD. Registered by the built-in class list.
extern const MetaEntry g_MpegPsClasses[];
