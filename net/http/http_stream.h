// HttpStream (HTTP, "http"): an HTTP/1.1 GET client over one socket stream
// per request, with redirects, resumption by byte range, transparent gzip
// and deflate decoding, chunked transfer, interleaved ICY metadata, Basic
// and Digest authentication, caching validators for the downloader,
// server-side seeking through URL parameters, and the links of an HTML
// page listed as a folder. MmsStream (MMSH, "mms") is the same class for
// MMS over HTTP: the URL's host and path are fetched with a GET (port 80
// unless given); the Windows Media pragmas travel in the extra header
// lines and the ASF framing of the body is left to the reader.
// SecureHttpStream (HTPS, "https") speaks the same over a TLS session
// (the "stcp" stream).
//
// Opening sends the request and reads the response header (in blocking
// mode at once, in non-blocking mode from Read); failures are retried at
// most 3 times, 200 ms apart, and at most 31 redirects are followed in a
// row. A failed open is reported once, with the URL, unless silent. User
// information in a URL ("http://user:password@host/") is taken out of the
// URL and kept privately: no parameter, request line or error text shows
// it, and it is never sent to another scheme, host or port than the one
// it was given for.
//
// Reading delivers the body through the transfer layers; positions,
// lengths and skips are 64-bit. Seeking skips forward on the open
// connection (less than 64 KB, also through chunked and encoded bodies)
// or reopens with a Range header (an encoded body is asked for again
// without encoding, so that positions are the resource's). A server
// that sends nothing for the transport's TimeOut (the network settings'
// TimeOut unless set) times out: before the response the open fails, in
// the body the stream resumes where it was (skipping what it has read when
// the server ignores the range) and fails once the resumes do.
//
// A stream is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/object/meta.h"
#include "framework/runtime/buffer.h"
#include "framework/stream/stream.h"
#include "framework/stream/text_reader.h"

inline constexpr FourCC HTTP_CLASS = FOURCC("HTTP");
inline constexpr FourCC MMSH_CLASS = FOURCC("MMSH");
inline constexpr FourCC HTPS_CLASS = FOURCC("HTPS");

// Parameters of HTTP beyond STRM's (URL, Length, Flags, ContentType, Meta,
// PragmaSet, PragmaGet, FullURL, STREAM_SEEK_TIME). Dates are DateSeconds.
inline constexpr uint32_t STREAM_AUTH_CNONCE = 0x86;      // string, read-only: the client nonce of the last Digest
inline constexpr uint32_t STREAM_AUTH_CHALLENGE = 0x87;   // string, read-only: the server's last challenge
inline constexpr uint32_t STREAM_CACHED_MODIFIED = 0x89;  // date, set by the caller: Last-Modified of its copy
inline constexpr uint32_t STREAM_CACHED_ETAG = 0x8a;      // string, set by the caller: ETag of its copy
inline constexpr uint32_t STREAM_CACHE_CONTROL = 0x8b;    // string, set by the caller: sent as Cache-Control
inline constexpr uint32_t STREAM_LAST_MODIFIED = 0x8c;    // date, read-only, on the device's clock
inline constexpr uint32_t STREAM_EXPIRES = 0x8d;          // date, read-only, on the device's clock (0: none)
inline constexpr uint32_t STREAM_ETAG = 0x8e;             // string, read-only, without quotes
inline constexpr uint32_t STREAM_DIRECTORY = 0x9a;        // string, read-only: the folder part of the URL
inline constexpr uint32_t STREAM_USER_AGENT = 0xac;       // string, set by the caller: replaces the agent line

// StreamOpenFlags of the HTTP streams.
inline constexpr uint32_t SFLAG_PAGE = 0x40;      // a page: no extra lines, response pragmas and ICY ignored
inline constexpr uint32_t SFLAG_NO_PROXY = 0x80;  // never through the proxy
inline constexpr uint32_t SFLAG_NO_PAUSE = 0x100; // a reopen after a redirect or for a seek: no pause
inline constexpr uint32_t SFLAG_NO_RETRY = 0x200; // failures are final

// Texts (group HTTP) of failures that their error code tells too vaguely,
// each with the URL.
inline constexpr int32_t HTTP_TEXT_TIMEOUT = 0x100;          // no answer within the time-out
inline constexpr int32_t HTTP_TEXT_CERT_UNTRUSTED = 0x101;   // the certificate chain is not trusted
inline constexpr int32_t HTTP_TEXT_CERT_EXPIRED = 0x102;     // ... has expired (or is not valid yet)
inline constexpr int32_t HTTP_TEXT_CERT_NAME = 0x103;        // ... names another host
inline constexpr int32_t HTTP_TEXT_CERT_OTHER = 0x104;       // ... is refused for another reason
inline constexpr int32_t HTTP_TEXT_REDIRECTS = 0x105;        // more redirects in a row than followed
inline constexpr int32_t HTTP_TEXT_NOT_HTTP = 0x106;         // the answer is not an HTTP response
inline constexpr int32_t HTTP_TEXT_NO_RANGES = 0x107;        // a position farther than a skip, from a server without ranges

// The extra header lines every stream starts with (PragmaSet).
inline constexpr const char16_t* HTTP_DEFAULT_PRAGMA =
    u"Icy-MetaData:1\r\nPragma: no-cache,rate=1.000000,stream-time=0,stream-offset=4294967295:4294967295,"
    u"request-context=1,max-duration=2147492981\r\n";

// PragmaSet lines under which the stream seeks through URL parameters: the
// time in milliseconds as "&begin=", or the byte position as "&start=" (the
// reply then repeats the 13-byte FLV header first).
inline constexpr const char16_t* HTTP_PRAGMA_SEEK_BEGIN = u"googlevideo-flv:1";
inline constexpr const char16_t* HTTP_PRAGMA_SEEK_START = u"youtube-flv:1";

inline constexpr size_t HTTP_URL_CHARS = 2048;         // URL, terminator included
inline constexpr int32_t HTTP_MAX_RETRIES = 3;
inline constexpr int32_t HTTP_MAX_REDIRECTS = 31;
inline constexpr int32_t HTTP_RETRY_PAUSE_MS = 200;
inline constexpr filepos_t HTTP_SKIP_LIMIT = 65536;    // bytes skipped on an open connection at most
// How a resume takes an answer that starts from the beginning (the range
// ignored): a resource of known length skips what was read however far; a
// live one (no length) goes on with what the new answer brings.
inline constexpr int32_t HTTP_RESUME_SKIP = 1;
inline constexpr int32_t HTTP_RESUME_LIVE = 2;
inline constexpr size_t HTTP_REQUEST_LIMIT = 16384;    // bytes of a request
inline constexpr size_t HTTP_LINE_LIMIT = 8192;        // bytes of a header line
inline constexpr size_t HTTP_HEADER_LIMIT = 65536;     // bytes of a response header
inline constexpr size_t HTTP_CHUNK_LINE_LIMIT = 64;    // bytes of a chunk-size line
inline constexpr size_t HTTP_ICY_BLOCK_BYTES = 4096;   // room for the largest metadata block (255 x 16)
inline constexpr size_t HTTP_INPUT_BYTES = 2048;       // compressed input read at a time
inline constexpr size_t HTTP_CHARSET_CHARS = 33;       // a longer charset name is not used

// Content encodings.
inline constexpr int32_t HTTP_ENCODING_NONE = 0;
inline constexpr int32_t HTTP_ENCODING_GZIP = 1;
inline constexpr int32_t HTTP_ENCODING_DEFLATE = 2;

struct HttpInflate;  // the inflate state of an encoded body

struct HttpStream {
  Stream Base;
  Stream* Transport;          // the socket stream of the requests (tcp, or stcp for https); owned
  TextReader Reader;          // the received bytes, over the transport
  filepos_t Length;           // the resource's bytes (Length), -1 unknown
  filepos_t Position;         // bytes of the resource before the next byte Read delivers
  filepos_t Skip;             // bytes still to drop before Read delivers
  filepos_t PrevPosition;     // the position before the last seek
  filepos_t ChunkLeft;        // bytes left in the chunk; -1 a size line next, 0 its line break next
  MetaHook Meta;              // receives ICY titles, names and genres
  int32_t OpenFlags;          // of the last open (Flags)
  int32_t Retries;
  int32_t Redirects;
  int32_t HeadersComplete;
  int32_t Seekable;           // the server takes byte ranges
  int32_t RangesKnown;        // Seekable has been decided for this resource
  int32_t PragmaChanged;      // PragmaSet was written since the last open
  int32_t ViaProxy;
  int32_t Blocking;
  int32_t KeepLength;         // the next open is a reopen for a seek: the length stays
  int32_t LengthKnown;        // a Content-Length came
  int32_t UrlSeek;            // the position or time travels in the URL
  Tick SeekTime;              // -1: no time seeking for this stream
  int32_t Chunked;
  int32_t IcyInterval;        // audio bytes between metadata blocks, 0 none
  int32_t IcyCountdown;       // audio bytes before the next block
  int32_t IcyLeft;            // bytes of the block still to read, -1 its length byte next
  int32_t IcyFill;
  uint8_t* IcyBuffer;         // HTTP_ICY_BLOCK_BYTES, made on first use
  int32_t Status;             // of the response, 0 before its status line
  int32_t Secure;             // https: the transport is a TLS session
  ByteBuffer Request;         // the request bytes (Block..Write)
  size_t SendPos;             // request bytes sent
  int32_t SentAuthorization;  // the request carries credentials
  int32_t AuthRetried;        // a 401 has been asked again with the credentials
  int32_t NoRetry;            // the response is refused for good: not asked again
  int32_t Encoding;           // HTTP_ENCODING_*
  HttpInflate* Inflate;       // the decoder of an encoded body, NULL none
  // What the header has told so far (a header may arrive in pieces).
  size_t HeaderBytes;
  int32_t NotStorable;        // Cache-Control: no-store or no-cache
  int32_t NotModified;        // the ETag or the date equals the caller's copy
  int32_t HasLocation;
  int32_t HasMaxAge;
  int32_t MaxAge;             // seconds
  int32_t HasAge;
  int32_t Age;                // seconds
  int32_t ServerDate;         // DateSeconds of the Date header, 0 none
  int32_t ChallengeSeen;      // this response has given a challenge
  filepos_t RangeFirst;       // first byte of the Content-Range, -1 none
  int32_t ResumeCount;        // reopens after premature ends without a byte between them
  uint32_t DeliveredMs;       // PlatClock_Ticks of the open or the last body byte delivered or skipped
  int32_t Resuming;           // a reopen after a premature end (HTTP_RESUME_*), 0 none
  int32_t CallerSilent;       // the caller's open was silent: failures while reading are not reported either
  int32_t FailText;           // HTTP text number that tells the last failure better than its code, 0 none
  int32_t Identity;           // the body is asked for without content encoding (after a seek in an encoded one)
  int32_t ReadSome;           // the current read may return after the first piece
  ErrorCode LastRead;         // result of the last read through the layers
  // The directory listing: a reader over this stream's own body.
  TextReader List;
  int32_t ListInTag;          // attributes of a link tag are being read
  int32_t ListEmbed;          // that tag is EMBED (its SRC is a link too)
  char16_t Charset[HTTP_CHARSET_CHARS];  // of the Content-Type, empty when none
  char16_t Url[HTTP_URL_CHARS];          // without user information
  char16_t Directory[MAXPATH];           // the folder part of the URL
  // Credentials from the URL; kept here only, never in parameters.
  char16_t User[MAXPATH];
  char16_t Password[MAXPATH];
};
static_assert(std::is_standard_layout_v<HttpStream>);

// The Digest response of RFC 2617 (MD5) for a GET of uri, as 32 lower-case
// hexadecimal digits into out: with qop=auth and nonce count 1 when useQop,
// else in the form without qop. Texts in the system code page.
void Http_DigestResponse(const char* user, const char* realm, const char* password, const char* nonce,
                         const char* cnonce, const char* uri, bool useQop, char out[33]);

// The pause before a retry, in milliseconds (HTTP_RETRY_PAUSE_MS); tests and
// fuzz targets shorten it. Set before streams are used.
void Http_SetRetryPause(int32_t ms);

// Class blocks: HTTP, MMSH, HTPS.
extern const MetaEntry g_HttpStreamClasses[];
