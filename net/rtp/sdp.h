// Session descriptions: the parser that turns an SDP text into the tracks
// of an RtpStream (for the RTSP client's DESCRIBE answer and for SDP files),
// and SdpStream (RTSS), the stream filter that plays an SDP file by
// receiving the RTP sessions it describes.
#pragma once

#include <cstdint>

#include "framework/object/meta.h"
#include "framework/runtime/buffer.h"
#include "net/rtp/rtp_stream.h"

inline constexpr FourCC SDP_STREAM_CLASS = FOURCC("RTSS");
// STRP: the bytes the player already read from the input.
inline constexpr uint32_t SDP_STREAM_PROBE = 0xb1;
// An SDP text longer than this is refused (ERR_INVALID_DATA).
inline constexpr size_t SDP_MAX_TEXT = size_t{64} << 10;

enum class SdpMode { Rtsp, File };

// Parses text into the stream's tracks, line by line. Rtsp mode: control
// URLs are made against base (Content-Base or Content-Location of the
// reply; NULL: the stream URL) and a track is kept when it has a control
// URL. File mode: the connection address becomes the stream URL and a
// track is kept when it has a port. Kept tracks get their payload and a
// format record; a known range writes a duration record. ERR_INVALID_DATA
// when a control URL holds control characters (it would be echoed into
// requests), ERR_OUT_OF_MEMORY; otherwise 0, also when no track is usable.
ErrorCode Sdp_Parse(RtpStream* stream, const char16_t* text, SdpMode mode, const char16_t* base);

// SdpStream: the RtpStream instance with the probe bytes handed in before
// the input.
struct SdpStream {
  RtpStream Base;
  ByteBuffer Probe;
};

// Class block: RTSS (parent STRP).
extern const MetaEntry g_SdpStreamClass[];
