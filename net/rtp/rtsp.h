// RtspStream (RTSP, "rtsp"): an RTSP/1.0 client on one TCP control
// connection. It walks OPTIONS, DESCRIBE, SETUP per track and PLAY, then
// keeps the session for pause, resume, seek and TEARDOWN. The media arrive
// over UDP (unicast or multicast) or interleaved on the control connection;
// receiving, reordering and the record output are RtpStream's
// (net/rtp/rtp_stream.h), the DESCRIBE answer is read by the SDP parser
// (net/rtp/sdp.h).
//
// The server does not steer the client: unicast media are taken only from
// the control connection's peer address (its "source=" is ignored), a
// "destination=" is used only for a multicast group, and user information
// in the URL never reaches the wire or an error text. Replies are bounded
// (a line of 8 KiB, a body of 64 KiB), and values the client echoes into
// requests (Session, Content-Base, Location, SDP control URLs) must hold no
// control characters.
//
// The control connection goes through the proxy the network settings name
// (an RTSP proxy: it is sent the same requests, which name the whole URL);
// a proxy that does not answer in time is left out and the session asked
// for from the server itself, one that takes no connection is tried as
// often as the server would be.
//
// A stream is used by one thread at a time (the player's input thread);
// the player's pause and seek sets arrive under its locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/object/meta.h"
#include "net/rtp/rtp_stream.h"

inline constexpr FourCC RTSP_STREAM_CLASS = FOURCC("RTSP");
inline constexpr int32_t RTSP_STREAM_PRIORITY = 985;
inline constexpr int32_t RTSP_DEFAULT_PORT = 554;

inline constexpr size_t RTSP_MAX_URL = 2048;      // characters of a URL
inline constexpr size_t RTSP_MAX_REQUEST = 16384; // bytes of a request
inline constexpr size_t RTSP_MAX_LINE = 8192;     // bytes of a reply line
inline constexpr size_t RTSP_MAX_BODY = 65536;    // bytes of a reply body
inline constexpr uint32_t RTSP_SETUP_WAIT_MS = 3000;  // a reply while the session is set up
inline constexpr uint32_t RTSP_SEEK_WAIT_MS = 5000;   // a reply after a seek
inline constexpr uint32_t RTSP_TEARDOWN_WAIT_MS = 1000;
inline constexpr int32_t RTSP_MAX_RETRIES = 3;
inline constexpr int32_t RTSP_MAX_REDIRECTS = 32;  // the 32nd in a row fails
inline constexpr int32_t RTSP_RETRY_PAUSE_MS = 200;

// States: the value selects the request sent next.
inline constexpr int32_t RTSP_OPTIONS = 1;
inline constexpr int32_t RTSP_DESCRIBE = 2;
inline constexpr int32_t RTSP_SETUP = 3;
inline constexpr int32_t RTSP_PLAY = 4;
inline constexpr int32_t RTSP_PLAYING = 5;  // RTP_STATE_PLAYING
inline constexpr int32_t RTSP_PAUSE = 8;
inline constexpr int32_t RTSP_PAUSED = 9;
inline constexpr int32_t RTSP_RESUME = 12;
inline constexpr int32_t RTSP_TEARDOWN = 16;
inline constexpr int32_t RTSP_CLOSED = 17;
inline constexpr int32_t RTSP_PAUSE_SEEK = 20;  // PAUSE before the PLAY of a seek

// Open flags beyond SFLAG_SILENT (0x08, also "already reported").
inline constexpr uint32_t RTSP_FLAG_RETRY = 0x20;     // a reopen after a failure
inline constexpr uint32_t RTSP_FLAG_NO_PROXY = 0x80;  // never through the proxy
inline constexpr uint32_t RTSP_FLAG_REDIRECT = 0x100; // ... after a redirect: no pause first
inline constexpr uint32_t RTSP_FLAG_NO_RETRY = 0x200; // failures are final

struct RtspSession;

struct RtspStream {
  RtpStream Base;
  RtspSession* Session;  // the client's state (owned), made with the node
};
static_assert(std::is_standard_layout_v<RtspStream>);

// Opens url (flags as above); NULL ends the session (TEARDOWN) and answers 0.
ErrorCode Rtsp_Open(RtspStream* stream, const char16_t* url, uint32_t flags);
// The RTSP step: sends what is queued and parses what arrived. 0 or
// ERR_NEED_MORE_DATA while the session goes on, else its final result.
ErrorCode Rtsp_Process(RtpStream* stream);
// Parses the replies (and interleaved packets) that arrived on the control
// connection; ERR_NEED_MORE_DATA once everything is used.
ErrorCode Rtsp_ParseResponse(RtspStream* stream);
// Restarts the media at time (ticks) by PLAY with a range (after a PAUSE
// when the server has one and plays).
ErrorCode Rtsp_SeekTime(RtspStream* stream, Tick time);

// The pause before a retry (RTSP_RETRY_PAUSE_MS); tests and fuzz targets
// shorten it.
void Rtsp_SetRetryPause(int32_t ms);

// Class block: RTSP (parent RTPS).
extern const MetaEntry g_RtspStreamClass[];
