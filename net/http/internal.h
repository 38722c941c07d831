// Shared by the files of the HTTP streams (not for other users).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <zlib.h>

#include "net/http/http_stream.h"

// The decoder of an encoded body and its compressed input.
struct HttpInflate {
  z_stream Z;
  bool Started;  // inflateInit2 done (deflate waits for its first bytes to tell zlib data from raw)
  size_t InputPos;
  size_t InputLength;
  uint8_t Input[HTTP_INPUT_BYTES];
};

namespace http_detail {

inline HttpStream* AsHttp(Stream* stream) { return reinterpret_cast<HttpStream*>(stream); }
inline Node* NodeOf(HttpStream* h) { return &h->Base.Base; }

// --- opening (http_stream.cpp) ---------------------------------------------------

// Opens (or closes, url NULL) without reading the response: steps up to the
// transport's open. Answers the transport's result.
ErrorCode Http_Start(HttpStream* h, const char16_t* url, uint32_t flags);
// Sends the request and reads the response header until it is complete,
// retrying and following redirects; final failures are reported once.
ErrorCode Http_Fill(HttpStream* h, ErrorCode result);
// Http_Start, then (in blocking mode, or when the transport failed) the
// fill loop: what the stream's Open does.
ErrorCode Http_OpenUrl(HttpStream* h, const char16_t* url, uint32_t flags);
// Reopens the current URL with the stored flags plus extra.
ErrorCode Http_Reopen(HttpStream* h, uint32_t extra);
// Reports a final failure once (unless silent) and answers it: with the
// HTTP text that tells it (Http_FailureText), else with its error code's.
ErrorCode Http_Fail(HttpStream* h, ErrorCode e);
// The HTTP text number (HTTP_TEXT_*) that tells failure e of the last
// attempt better than its code; 0 when there is none.
int32_t Http_FailureText(HttpStream* h, ErrorCode e);
// e, or ERR_TIMEOUT when e is a wait for the server (ERR_NEED_MORE_DATA,
// or a blocking read that gave up) and the transport has had no progress
// for its TimeOut, or, while the body resumes, no body byte came for it.
ErrorCode Http_Stalled(HttpStream* h, ErrorCode e);
// The transport's TimeOut in milliseconds (0: none).
uint32_t Http_TimeOutMs(HttpStream* h);

// --- the request (http_request.cpp) ------------------------------------------------

// Builds the request of the current URL into h->Request; ERR_OPEN_URL for a
// URL that cannot be asked for (line breaks, a bad host, too long).
ErrorCode Http_BuildRequest(HttpStream* h);
// Scheme, host (lower case) and port of a URL, the port being the scheme's
// default when none is given: what decides where credentials may go.
std::u16string Http_Origin(const char16_t* url);
// ref resolved against base (a page or a folder with its trailing '/'),
// "." and ".." segments removed; false when it does not fit size.
bool Http_Resolve(char16_t* out, size_t size, const char16_t* ref, const char16_t* base);
// Whether the scheme of url may be followed by this stream: http and https,
// and mms for MMSH.
bool Http_SchemeAllowed(HttpStream* h, const char16_t* url);
// Forgets the credentials (their memory is cleared).
void Http_ForgetCredentials(HttpStream* h);
// A 64-bit count in decimal.
std::u16string Http_Decimal(int64_t value);

// --- the response (http_response.cpp) --------------------------------------------

// Reads the header lines that have arrived; 0 once the header is complete.
ErrorCode Http_ParseResponse(HttpStream* h);
// One line of at most limit bytes (its CR LF dropped) into out; a longer line
// is ERR_INVALID_DATA; a fill error is answered at once.
ErrorCode Http_ReadLine(HttpStream* h, std::string* out, size_t limit);
// Ends the decoder of an encoded body.
void Http_EndInflate(HttpStream* h);

// --- the body (http_body.cpp) -------------------------------------------------------

ErrorCode Http_Read(Stream* stream, void* buffer, size_t size, size_t* got);
ErrorCode Http_ReadSome(Stream* stream, void* buffer, size_t size, size_t* got);
filepos_t Http_Seek(Stream* stream, filepos_t offset, int origin);
ErrorCode Http_SetSeekTime(HttpStream* h, uint32_t id, const void* data, size_t size);

// --- the listing (http_listing.cpp) --------------------------------------------------

ErrorCode Http_OpenDir(Stream* stream, const char16_t* url);
ErrorCode Http_EnumDir(Stream* stream, const char16_t* extensions, bool onlyMatching, StreamDirEntry* entry);
// Stops the listing's reader.
void Http_EndListing(HttpStream* h);

}  // namespace http_detail
