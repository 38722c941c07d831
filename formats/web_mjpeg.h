// The web motion-JPEG stream (class WJPG, type WebMjpegStream, parent
// FMTB): the multipart documents network cameras serve over HTTP (a
// boundary line, part headers naming image/jpeg, a JPEG picture, the next
// boundary...). The reader does not parse the multipart structure: it
// publishes one video stream of FOURCC JPEG whose packets are not aligned
// to pictures and passes the bytes on as they arrive. The JPEG decoder's
// frame finder cuts them at each picture's start and its marker search
// passes over the text between pictures. Found by its probe only.
#pragma once

#include "engine/demux/demux.h"

inline constexpr FourCC WEB_MJPEG_CLASS = FOURCC("WJPG");
// The data begins with "--" and names image/jpeg (any case) within its
// first 64 bytes: 100, else -100.
inline constexpr char16_t WEB_MJPEG_PROBE[] = u"and(eq(le16,0x2D2D),scan(64,stri('image/jpeg'),0,fwd))";
inline constexpr int32_t WEB_MJPEG_READ_SIZE = 2048;  // bytes per input read and at most per packet

extern const MetaEntry g_WebMjpegClass[];
