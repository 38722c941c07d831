// The HTTP stream classes (HTTP, MMSH, HTPS): life, parameters, opening and
// the loop that sends the request and reads the response header, with its
// retries and redirects.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/error.h"
#include "framework/runtime/thread.h"
#include "framework/text/lang.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "net/http/internal.h"
#include "net/sockets/network_settings.h"
#include "net/sockets/secure_tcp_stream.h"
#include "net/sockets/tcp_stream.h"
#include "platform/os/clock.h"
#include "platform/crypto/tls.h"

using namespace http_detail;

namespace {

// DateSeconds parameters (4 bytes).
constexpr uint32_t kTypeDate = 33;
// The reader keeps room for a whole header line and what follows it.
constexpr size_t kReaderBytes = 32768;
constexpr int32_t kHttpPort = 80;
constexpr int32_t kHttpsPort = 443;

std::atomic<int32_t> g_retryPauseMs{HTTP_RETRY_PAUSE_MS};

bool IsSecureUrl(const char16_t* url) {
  char16_t scheme[16];
  Url_Scheme(url, scheme, CountOf(scheme), nullptr);
  return Wcs_AsciiIEqual(scheme, u"https");
}

// A new transport for plain or secure requests, in the stream's mode;
// the old one (if any) goes. False when none can be made.
bool MakeTransport(HttpStream* h, bool secure) {
  Stream* t = Stream_Create(h, secure ? u"stcp://" : u"tcp://", SFLAG_SILENT);
  if (!t) return false;
  (void)Node_SetInt(&t->Base, STREAM_PORT, secure ? kHttpsPort : kHttpPort);
  (void)Stream_Vmt(t)->SetBlocking(t, h->Blocking != 0);
  if (h->Transport) {
    (void)Node_SetInt(&t->Base, STREAM_TIMEOUT, Node_GetInt(&h->Transport->Base, STREAM_TIMEOUT));
    Stream_Close(h->Transport);
  }
  h->Transport = t;
  h->Secure = secure ? 1 : 0;
  return true;
}

// Results that end the fill loop as they are.
bool IsFinal(ErrorCode e) {
  return e == ERR_NEED_MORE_DATA || e == ERR_ADDRESS_NOT_FOUND || e == ERR_NOT_MODIFIED || e == ERR_NETWORK ||
         e == ERR_FILE_NOT_FOUND;
}

// Results that end an open without a report.
bool IsQuiet(ErrorCode e) {
  return e == ERR_NONE || e == ERR_NEED_MORE_DATA || e == ERR_END_OF_FILE || e == ERR_REDIRECTED ||
         e == ERR_NOT_MODIFIED;
}

bool HasLineBreak(const char16_t* text) {
  for (; *text; ++text)
    if (*text == u'\r' || *text == u'\n') return true;
  return false;
}

// A 401 is asked again only once, with the credentials of the URL, and only
// when the request that met it carried none.
bool MayAuthenticate(HttpStream* h) {
  if (!h->User[0] || h->SentAuthorization || h->AuthRetried ||
      !Node_GetStringValue(NodeOf(h), STREAM_AUTH_CHALLENGE))
    return false;
  h->AuthRetried = 1;
  return true;
}

// --- stream operations -----------------------------------------------------------

ErrorCode Http_OpenOp(Stream* stream, const char16_t* url, uint32_t flags) {
  HttpStream* h = AsHttp(stream);
  Http_EndListing(h);
  return Http_OpenUrl(h, url, flags);
}

ErrorCode Http_SetBlocking(Stream* stream, bool blocking) {
  HttpStream* h = AsHttp(stream);
  h->Blocking = blocking ? 1 : 0;
  return Stream_Vmt(h->Transport)->SetBlocking(h->Transport, blocking);
}

// Until the whole request is out, the stream waits to send.
ErrorCode Http_PrepareWait(Stream* stream, bool forReading, WaitRecord* wait) {
  HttpStream* h = AsHttp(stream);
  const bool sending = h->SendPos < static_cast<size_t>(h->Request.Write - h->Request.Block);
  return Stream_Vmt(h->Transport)->PrepareWait(h->Transport, forReading && !sending, wait);
}

// --- parameters -------------------------------------------------------------------

ErrorCode RefuseSet(HttpStream*, uint32_t, const void*, size_t) { return ERR_NOT_SUPPORTED; }

ErrorCode GetText(const char16_t* text, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), text);
  return ERR_NONE;
}

ErrorCode GetUrl(HttpStream* h, uint32_t, void* out, size_t size) { return GetText(h->Url, out, size); }

ErrorCode GetDirectory(HttpStream* h, uint32_t, void* out, size_t size) { return GetText(h->Directory, out, size); }

ErrorCode GetLength(HttpStream* h, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(filepos_t)) return ERR_INVALID_DATA;
  std::memcpy(out, &h->Length, sizeof(filepos_t));
  return ERR_NONE;
}

ErrorCode GetTimeOut(HttpStream* h, uint32_t id, void* out, size_t size) {
  return Node_Get(&h->Transport->Base, id, out, size);
}

ErrorCode SetTimeOut(HttpStream* h, uint32_t id, const void* data, size_t size) {
  return Node_Set(&h->Transport->Base, id, data, size);
}

// Extra request lines: each one printable and ended by CR LF, so that no
// text set here can start a line of its own making.
bool IsHeaderLines(const char16_t* text) {
  const size_t n = Wcs_Len(text);
  size_t lineStart = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    if (c == u'\r') {
      if (i + 1 >= n || text[i + 1] != u'\n' || i == lineStart) return false;
      lineStart = i + 2;
      ++i;
    } else if (c < 0x20 || c > 0x7e) {
      return false;
    }
  }
  return lineStart == n;
}

ErrorCode SetPragma(HttpStream* h, uint32_t id, const void* data, size_t size) {
  std::u16string text;
  if (data && size >= sizeof(char16_t)) {
    const auto* p = static_cast<const char16_t*>(data);
    for (size_t i = 0; i < size / sizeof(char16_t) && p[i]; ++i) text.push_back(p[i]);
  }
  if (!IsHeaderLines(text.c_str())) return ERR_INVALID_PARAM;
  Node_SetValue(NodeOf(h), id, TYPE_STRING, text.c_str());
  h->PragmaChanged = 1;
  return ERR_NONE;
}

// --- life -----------------------------------------------------------------------------

ErrorCode Http_Create(HttpStream* h) {
  h->SeekTime = TICK_NOT_SET;
  h->Blocking = 1;
  h->Length = -1;
  h->IcyLeft = -1;
  h->ChunkLeft = -1;
  if (!MakeTransport(h, Node_IsA(NodeOf(h), HTPS_CLASS))) return ERR_OUT_OF_MEMORY;
  Node_SetValue(NodeOf(h), STREAM_PRAGMA_SET, TYPE_STRING, HTTP_DEFAULT_PRAGMA);
  return ERR_NONE;
}

void Http_Delete(HttpStream* h) {
  Http_EndListing(h);
  (void)Http_Start(h, nullptr, 0);
  Stream_Close(h->Transport);
  h->Transport = nullptr;
  std::free(h->IcyBuffer);
  h->IcyBuffer = nullptr;
  Buffer_Free(&h->Request);
  Text_Open(&h->Reader, nullptr, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening

namespace http_detail {

ErrorCode Http_Start(HttpStream* h, const char16_t* url, uint32_t flags) {
  Node* node = NodeOf(h);
  // The previous request ends.
  Buffer_Clear(&h->Reader.Buffer);
  if (h->Transport) (void)Stream_Vmt(h->Transport)->Open(h->Transport, nullptr, SFLAG_SILENT);
  Node_RemoveValue(node, STREAM_CONTENT_TYPE, TYPE_STRING);
  Node_RemoveValue(node, STREAM_PRAGMA_GET, TYPE_STRING);
  // The length stays only for a reopen made by a seek.
  if (!h->KeepLength || h->PragmaChanged) h->Length = -1;
  h->PragmaChanged = h->KeepLength = h->LengthKnown = 0;
  // A reopen asks for what was still to be skipped too.
  if (flags & SFLAG_REOPEN) h->Position += h->Skip;
  h->Skip = 0;
  // A new resource starts from nothing.
  if (!(flags & SFLAG_REOPEN)) {
    h->Position = h->PrevPosition = 0;
    h->Seekable = h->RangesKnown = 0;
    h->Url[0] = 0;
    h->Retries = h->Redirects = 0;
    h->ResumeCount = 0;
    h->DeliveredMs = PlatClock_Ticks();
    h->Resuming = 0;
    h->Identity = 0;
    h->CallerSilent = (flags & SFLAG_SILENT) ? 1 : 0;
    h->AuthRetried = 0;
    Http_ForgetCredentials(h);
    Node_RemoveValue(node, STREAM_AUTH_CHALLENGE, TYPE_STRING);
  }
  // The response state.
  h->IcyInterval = h->IcyCountdown = 0;
  h->IcyLeft = -1;
  h->HeadersComplete = h->Status = 0;
  h->SendPos = 0;
  h->Chunked = 0;
  h->ChunkLeft = -1;
  Http_EndInflate(h);
  h->Encoding = HTTP_ENCODING_NONE;
  h->SentAuthorization = h->NoRetry = 0;
  h->HeaderBytes = 0;
  h->NotStorable = h->NotModified = h->HasLocation = 0;
  h->HasMaxAge = h->MaxAge = h->HasAge = h->Age = h->ServerDate = 0;
  h->ChallengeSeen = 0;
  h->FailText = 0;
  h->RangeFirst = -1;
  h->Charset[0] = 0;
  h->LastRead = ERR_NONE;
  // The request may have carried credentials.
  if (h->Request.Block) explicit_bzero(h->Request.Block, static_cast<size_t>(h->Request.Write - h->Request.Block));
  Buffer_Clear(&h->Request);
  // A close.
  if (!url) {
    h->Url[0] = 0;
    Http_ForgetCredentials(h);
    return ERR_NONE;
  }
  // Validators of the previous response.
  Node_RemoveValue(node, STREAM_EXPIRES, kTypeDate);
  Node_RemoveValue(node, STREAM_LAST_MODIFIED, kTypeDate);
  Node_RemoveValue(node, STREAM_ETAG, TYPE_STRING);
  // A retry waits a little first.
  if ((flags & SFLAG_REOPEN) && !(flags & SFLAG_NO_PAUSE)) Thread_Sleep(g_retryPauseMs.load(std::memory_order_relaxed));
  // The flags and the URL asked for (too long or with a line break: refused).
  h->OpenFlags = static_cast<int32_t>(flags & ~SFLAG_NO_PAUSE);
  if (url != h->Url) {
    if (Wcs_Len(url) >= HTTP_URL_CHARS || HasLineBreak(url)) {
      h->NoRetry = 1;
      return ERR_OPEN_URL;
    }
    Wcs_Copy(h->Url, HTTP_URL_CHARS, url);
  }
  // The transport of the scheme (a redirect may lead from one to the other).
  const bool secure = IsSecureUrl(h->Url);
  if (secure != (h->Secure != 0) && !MakeTransport(h, secure)) return ERR_OUT_OF_MEMORY;
  Text_Open(&h->Reader, h->Transport, Node_Context(node));
  if (!Buffer_Reserve(&h->Reader.Buffer, kReaderBytes, 1)) return ERR_OUT_OF_MEMORY;
  // The proxy (there is no tunnel for secure requests: they go direct).
  char16_t proxy[MAXPATH];
  h->ViaProxy = !(flags & SFLAG_NO_PROXY) && !secure && Net_GetProxyUrl(h, proxy, MAXPATH) ? 1 : 0;
  // The request.
  if (const ErrorCode e = Http_BuildRequest(h)) {
    h->NoRetry = 1;
    return e;
  }
  Url_SplitPath(h->Url, h->Directory, MAXPATH, nullptr, 0, nullptr, 0);
  // The connection, to the proxy or to the server.
  return Stream_Vmt(h->Transport)->Open(h->Transport, h->ViaProxy ? proxy : h->Url,
                                        SFLAG_READ | SFLAG_SILENT | SFLAG_NO_RETRY);
}

ErrorCode Http_Fill(HttpStream* h, ErrorCode result) {
  while (!h->HeadersComplete) {
    if (result == ERR_NONE) {
      const size_t length = static_cast<size_t>(h->Request.Write - h->Request.Block);
      if (h->SendPos < length) {
        size_t sent = 0;
        result = Stream_Write(h->Transport, h->Request.Block + h->SendPos, length - h->SendPos, &sent);
        h->SendPos += sent;
        if (result == ERR_NONE && sent == 0) result = ERR_NEED_MORE_DATA;  // the transport took nothing
      } else {
        result = Http_ParseResponse(h);
      }
      if (result == ERR_NONE) continue;
      result = Http_Stalled(h, result);
    }
    // A refused certificate stays refused.
    if (result == ERR_OPEN_URL && Stcp_CertProblem(h->Transport)) h->NoRetry = 1;
    if (result == ERR_TIMEOUT) {
      if (!h->ViaProxy) break;
      h->OpenFlags |= SFLAG_NO_PROXY;  // a proxy that does not answer is left out
    } else if (result == ERR_OPEN_URL && h->SendPos == 0 && h->Retries >= HTTP_MAX_RETRIES && h->ViaProxy) {
      h->OpenFlags |= SFLAG_NO_PROXY;
    } else if (IsFinal(result) || h->NoRetry || !h->Url[0]) {
      break;
    }
    if (result == ERR_UNAUTHORIZED && !MayAuthenticate(h)) break;
    // The retry step.
    if (h->OpenFlags & SFLAG_NO_RETRY) break;
    if (++h->Retries > HTTP_MAX_RETRIES) break;
    const uint32_t flags = static_cast<uint32_t>(h->OpenFlags) | SFLAG_REOPEN |
                           (result == ERR_REDIRECTED ? SFLAG_NO_PAUSE : 0);
    result = Http_Start(h, h->Url, flags);
  }
  if (h->HeadersComplete && result == ERR_NONE) return ERR_NONE;
  return IsQuiet(result) ? result : Http_Fail(h, result);
}

uint32_t Http_TimeOutMs(HttpStream* h) {
  const int32_t seconds = Node_GetInt(&h->Transport->Base, STREAM_TIMEOUT);
  return seconds > 0 ? static_cast<uint32_t>(seconds) * 1000 : 0;
}

ErrorCode Http_Stalled(HttpStream* h, ErrorCode e) {
  if (e != ERR_NEED_MORE_DATA && e != ERR_READ) return e;
  const uint32_t timeOut = Http_TimeOutMs(h);
  if (!timeOut) return e;
  // While resuming, the wait counts from the last byte delivered: the
  // resumes share one TimeOut.
  uint32_t idle = Sock_IdleMs(h->Transport);
  if (h->ResumeCount > 0) idle = std::max(idle, PlatClock_Ticks() - h->DeliveredMs);
  return idle < timeOut ? e : ERR_TIMEOUT;
}

int32_t Http_FailureText(HttpStream* h, ErrorCode e) {
  if (e == ERR_TIMEOUT) return HTTP_TEXT_TIMEOUT;
  if (e != ERR_OPEN_URL) return 0;
  switch (static_cast<PlatTlsCheck>(Stcp_CertProblem(h->Transport))) {
    case PlatTlsCheck::Passed: break;
    case PlatTlsCheck::Untrusted: return HTTP_TEXT_CERT_UNTRUSTED;
    case PlatTlsCheck::Expired: return HTTP_TEXT_CERT_EXPIRED;
    case PlatTlsCheck::NameMismatch: return HTTP_TEXT_CERT_NAME;
    case PlatTlsCheck::Other: return HTTP_TEXT_CERT_OTHER;
  }
  return h->FailText;
}

ErrorCode Http_Fail(HttpStream* h, ErrorCode e) {
  if (!(h->OpenFlags & SFLAG_SILENT)) {
    const char16_t* url = h->Url;
    if (const int32_t text = Http_FailureText(h, e))
      Error_Report(h, nullptr, HTTP_CLASS, text, url);
    else
      Error_Report(h, nullptr, LANG_GROUP_ERRORS, e, url);
    h->CallerSilent = 1;
  }
  h->OpenFlags |= SFLAG_SILENT;
  return e;
}

ErrorCode Http_OpenUrl(HttpStream* h, const char16_t* url, uint32_t flags) {
  ErrorCode e = Http_Start(h, url, flags);
  if (!url) return e;
  if (!h->Blocking && (e == ERR_NONE || e == ERR_NEED_MORE_DATA)) return e;  // Read goes on
  e = Http_Fill(h, e);
  if (e == ERR_NONE && h->HeadersComplete && h->Skip > HTTP_SKIP_LIMIT && !h->Resuming) {
    // The server ignored the range and the way back is too long to skip.
    h->Skip = h->PrevPosition;
    return ERR_END_OF_FILE;
  }
  return e;
}

ErrorCode Http_Reopen(HttpStream* h, uint32_t extra) {
  return Http_OpenUrl(h, h->Url, static_cast<uint32_t>(h->OpenFlags) | extra);
}

}  // namespace http_detail

void Http_SetRetryPause(int32_t ms) { g_retryPauseMs.store(ms < 0 ? 0 : ms, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Classes

const MetaEntry g_HttpStreamClasses[] = {
    MetaClass(HTTP_CLASS),
    MetaSize<HttpStream>(),
    MetaText(CTEXT_NAME, u"HTTP protocol"),
    MetaText(CTEXT_SCHEMES, u"http"),
    MetaCreate<Http_Create>(),
    MetaDelete<Http_Delete>(),
    MetaConst(STREAM_KIND, 1),
    META_METHOD(StreamVmt, Open, Http_OpenOp),
    META_METHOD(StreamVmt, Read, Http_Read),
    META_METHOD(StreamVmt, ReadSome, Http_ReadSome),
    META_METHOD(StreamVmt, Seek, Http_Seek),
    META_METHOD(StreamVmt, OpenDir, Http_OpenDir),
    META_METHOD(StreamVmt, EnumDir, Http_EnumDir),
    META_METHOD(StreamVmt, SetBlocking, Http_SetBlocking),
    META_METHOD(StreamVmt, PrepareWait, Http_PrepareWait),

    MetaType(STREAM_URL, TYPE_STRING | TFLAG_READONLY),
    MetaGet<GetUrl>(STREAM_URL),
    MetaSet<RefuseSet>(STREAM_URL),
    MetaGet<GetLength>(STREAM_LENGTH),
    MetaType(STREAM_LENGTH, TYPE_FILEPOS | TFLAG_READONLY),
    MetaSet<RefuseSet>(STREAM_LENGTH),
    MetaType(STREAM_FLAGS, TYPE_INT | TFLAG_READONLY),
    META_STORE(STREAM_FLAGS, TYPE_INT, HttpStream, OpenFlags),
    MetaOptions(STREAM_FLAGS, POPT_NO_SET),
    MetaSet<RefuseSet>(STREAM_FLAGS),
    MetaGet<GetTimeOut>(STREAM_TIMEOUT),
    MetaSet<SetTimeOut>(STREAM_TIMEOUT),
    META_STORE(STREAM_META, TYPE_META, HttpStream, Meta),
    MetaSet<SetPragma>(STREAM_PRAGMA_SET),
    MetaName(STREAM_DIRECTORY, u"Directory"),
    MetaType(STREAM_DIRECTORY, TYPE_STRING | TFLAG_READONLY),
    MetaGet<GetDirectory>(STREAM_DIRECTORY),
    MetaName(STREAM_SEEK_TIME, u"SeekTime"),
    MetaType(STREAM_SEEK_TIME, TYPE_TICK | TFLAG_VOLATILE),
    MetaSet<Http_SetSeekTime>(STREAM_SEEK_TIME),
    MetaName(STREAM_AUTH_CNONCE, u"AuthCNonce"),
    MetaType(STREAM_AUTH_CNONCE, TYPE_STRING | TFLAG_READONLY),
    MetaStoreValue(STREAM_AUTH_CNONCE, TYPE_STRING),
    MetaOptions(STREAM_AUTH_CNONCE, POPT_NO_SET),
    MetaName(STREAM_AUTH_CHALLENGE, u"AuthChallenge"),
    MetaType(STREAM_AUTH_CHALLENGE, TYPE_STRING | TFLAG_READONLY),
    MetaStoreValue(STREAM_AUTH_CHALLENGE, TYPE_STRING),
    MetaOptions(STREAM_AUTH_CHALLENGE, POPT_NO_SET),
    MetaName(STREAM_CACHED_MODIFIED, u"CachedModified"),
    MetaStoreValue(STREAM_CACHED_MODIFIED, kTypeDate),
    MetaName(STREAM_CACHED_ETAG, u"CachedETag"),
    MetaStoreValue(STREAM_CACHED_ETAG, TYPE_STRING),
    MetaName(STREAM_CACHE_CONTROL, u"CacheControl"),
    MetaStoreValue(STREAM_CACHE_CONTROL, TYPE_STRING),
    MetaName(STREAM_LAST_MODIFIED, u"LastModified"),
    MetaStoreValue(STREAM_LAST_MODIFIED, kTypeDate),
    MetaOptions(STREAM_LAST_MODIFIED, POPT_NO_SET),
    MetaName(STREAM_EXPIRES, u"Expires"),
    MetaStoreValue(STREAM_EXPIRES, kTypeDate),
    MetaOptions(STREAM_EXPIRES, POPT_NO_SET),
    MetaName(STREAM_ETAG, u"ETag"),
    MetaStoreValue(STREAM_ETAG, TYPE_STRING),
    MetaOptions(STREAM_ETAG, POPT_NO_SET),
    MetaName(STREAM_USER_AGENT, u"UserAgent"),
    MetaType(STREAM_USER_AGENT, TYPE_STRING),
    MetaStoreValue(STREAM_USER_AGENT, TYPE_STRING),
    MetaEnd(FOURCC("STRM"), true),

    MetaClass(MMSH_CLASS),
    MetaText(CTEXT_NAME, u"MMS protocol"),
    MetaText(CTEXT_SCHEMES, u"mms"),
    MetaPriority(990),
    MetaEnd(HTTP_CLASS, true),

    MetaClass(HTPS_CLASS),
    MetaText(CTEXT_NAME, u"HTTPS protocol"),
    MetaText(CTEXT_SCHEMES, u"https"),
    MetaEnd(HTTP_CLASS),
};
