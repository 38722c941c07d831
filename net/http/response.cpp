// The response header of the HTTP streams: line reading with limits, the
// status line, each header the streams act on, and what the end of the
// header decides (caching dates, skips, the result of the status).
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "framework/text/charset.h"
#include "framework/text/date.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"
#include "net/http/internal.h"

namespace http_detail {
namespace {

using std::u16string;

// Reads the head of an HTTP or ICY answer line by line from the stream's buffer and leaves what it
// learns in the HttpStream and its node. Http_ParseResponse is the entry: it takes lines from
// Http_ReadLine, gives the first to StatusLine and the following ones to HeaderLine, and on the
// empty line returns what EndOfHeader decides. Progress lives in the stream: Status 0 means that
// no status line has been read, so it has to be 0 when a new answer begins. Header handlers work
// from the Position asked for, and EndOfHeader corrects Position, Length and Skip once the whole
// header is known.
constexpr uint32_t kTypeDate = 33;  // DateSeconds parameters
// zlib window bits: gzip data, zlib data, raw deflate data.
constexpr int kGzipWindow = 31;

// The value after "name:" and blanks when line is that header (name
// compared without case), else NULL.
const char16_t* HeaderValue(const char16_t* line, const char16_t* name) {
  const size_t n = Wcs_Len(name);
  // The length test comes first so that line[n] exists. The colon must follow the name directly,
  // so "Content-Type-X: a" does not pass as Content-Type.
  if (Wcs_Len(line) <= n || Wcs_AsciiICompareN(line, name, n) != 0 || line[n] != u':') return nullptr;
  // The result points into line and lives only as long as it does. Blanks at the end of the value
  // stay.
  const char16_t* value = line + n + 1;
  while (*value == u' ' || *value == u'\t') ++value;
  return value;
}

bool StartsWithI(const char16_t* text, const char16_t* prefix) {
  const size_t n = Wcs_Len(prefix);
  return Wcs_Len(text) >= n && Wcs_AsciiICompareN(text, prefix, n) == 0;
}

bool ContainsI(const char16_t* text, const char16_t* what) {
  // Works on upper-case copies and finds the word anywhere, so "gzip, Chunked" contains "chunked".
  u16string a = text, b = what;
  Wcs_Upper(a.data());
  Wcs_Upper(b.data());
  return a.find(b) != u16string::npos;
}

u16string Trimmed(const u16string& text) {
  const size_t begin = text.find_first_not_of(u" \t");
  if (begin == u16string::npos) return u"";
  const size_t end = text.find_last_not_of(u" \t");
  return text.substr(begin, end - begin + 1);
}

// A decimal count (blanks first); false for anything else, a sign or a
// value beyond 63 bits.
bool ParseCount(const char16_t* text, filepos_t* out, const char16_t** end) {
  while (*text == u' ' || *text == u'\t') ++text;
  // At least one digit is required, which refuses an empty value as well as a sign.
  if (!Wcs_IsDigit(*text)) return false;
  filepos_t value = 0;
  for (; Wcs_IsDigit(*text); ++text) {
    // Tested before the multiplication so that it cannot overflow: the largest value let through,
    // 922337203685477579, becomes at most 9223372036854775799 with its next digit.
    if (value > (INT64_MAX - 9) / 10) return false;
    value = value * 10 + (*text - u'0');
  }
  *out = value;
  // The first character after the digits, which lets ContentRange check for the '-' between its
  // two numbers.
  if (end) *end = text;
  return true;
}

// Gives 0 when no number can be read, so callers cannot tell that from a real 0.
int32_t ParseInt(const char16_t* text) {
  int32_t value = 0;
  return Fmt_Scan(text, u"%d", &value) == 1 ? value : 0;
}

void Tag(HttpStream* h, FourCC key, const char16_t* text) {
  if (h->Meta.Fn) h->Meta.Fn(h->Meta.Data, key, h->Meta.Stream, text);
}

// A date the node does not hold comes back as 0, which the callers treat as "no date".
DateSeconds DateValue(Node* node, uint32_t id) {
  DateSeconds d = 0;
  (void)Node_GetValue(node, id, kTypeDate, &d, sizeof(d));
  return d;
}

void SetDate(Node* node, uint32_t id, DateSeconds d) { Node_SetValue(node, id, kTypeDate, &d); }

ErrorCode StartEncoding(HttpStream* h, const char16_t* value) {
  const u16string name = Trimmed(value);
  int32_t encoding;
  if (Wcs_AsciiIEqual(name.c_str(), u"gzip") || Wcs_AsciiIEqual(name.c_str(), u"x-gzip"))
    encoding = HTTP_ENCODING_GZIP;
  else if (Wcs_AsciiIEqual(name.c_str(), u"deflate"))
    encoding = HTTP_ENCODING_DEFLATE;
  else if (Wcs_AsciiIEqual(name.c_str(), u"identity"))
    return ERR_NONE;
  else
    return ERR_INVALID_DATA;
  // A repeated Content-Encoding header would otherwise leak the inflater of the earlier one.
  Http_EndInflate(h);
  auto* inflate = new (std::nothrow) HttpInflate{};
  if (!inflate) return ERR_NOT_READY;
  if (encoding == HTTP_ENCODING_GZIP) {
    if (inflateInit2(&inflate->Z, kGzipWindow) != Z_OK) {
      delete inflate;
      return ERR_NOT_READY;
    }
    // Started records that inflateInit2 succeeded, and Http_EndInflate calls inflateEnd only then.
    // For deflate it stays unset here, as the window bits depend on whether zlib or raw data
    // follows.
    inflate->Started = true;
  }
  h->Inflate = inflate;
  h->Encoding = encoding;
  return ERR_NONE;
}

// Splits the value at the first semicolon: "audio/mpeg; charset=utf-8" stores AUDIO/MPEG on the
// node and utf-8 in Charset. Charset is cleared first, so a header without the parameter leaves it
// empty.
void ContentType(HttpStream* h, const char16_t* value) {
  u16string text = value;
  const size_t semicolon = text.find(u';');
  u16string params = semicolon == u16string::npos ? u16string() : text.substr(semicolon + 1);
  text = Trimmed(text.substr(0, semicolon));
  Wcs_Upper(text.data());
  Node_SetValue(NodeOf(h), STREAM_CONTENT_TYPE, TYPE_STRING, text.c_str());
  h->Charset[0] = 0;
  // The upper-case copy only locates the parameter; the name itself is cut from params at the same
  // offset and keeps its case.
  u16string upper = params;
  Wcs_Upper(upper.data());
  const size_t at = upper.find(u"CHARSET=");
  if (at == u16string::npos) return;
  u16string name = params.substr(at + 8);
  name = Trimmed(name.substr(0, name.find(u';')));
  if (name.size() >= 2 && name.front() == u'"' && name.back() == u'"') name = name.substr(1, name.size() - 2);
  // A name that does not fit with its terminator is dropped rather than cut short.
  if (!name.empty() && name.size() < HTTP_CHARSET_CHARS) Wcs_Copy(h->Charset, HTTP_CHARSET_CHARS, name.c_str());
}

// "bytes a-b/c" (or the bare "a-b" of older servers).
void ContentRange(HttpStream* h, const char16_t* value) {
  if (StartsWithI(value, u"bytes")) value += 5;
  while (*value == u' ' || *value == u'=') ++value;
  filepos_t first, last;
  const char16_t* end;
  // Both numbers must parse with a '-' between them, else the header is ignored. Whatever follows
  // the second, such as "/500", is not read.
  if (!ParseCount(value, &first, &end) || *end != u'-' || !ParseCount(end + 1, &last, nullptr)) return;
  if (last < first) return;
  h->RangeFirst = first;
  // Some servers send a part under status 200. Unless it became 206 here, EndOfHeader would take
  // the body as starting at 0 and skip bytes that were never sent.
  if (first == h->Position && h->Status == 200) h->Status = 206;
}

// A redirect's target: resolved, allowed and free of line breaks, else the
// response is refused for good.
void Location(HttpStream* h, const char16_t* value) {
  if (h->Status < 300 || h->Status > 399) return;  // only a redirect moves the stream
  char16_t target[HTTP_URL_CHARS];
  // Control characters are refused because the target becomes the stream's URL, and a line break
  // in it could split a request built from it.
  const bool clean = std::none_of(value, value + Wcs_Len(value), [](char16_t c) { return c < 0x20 || c == 0x7f; });
  if (!clean || !Http_Resolve(target, HTTP_URL_CHARS, value, h->Url) || !Http_SchemeAllowed(h, target)) {
    h->HasLocation = 0;
    h->NoRetry = 1;
    return;
  }
  if (Wcs_Compare(target, h->Url) == 0) {
    h->Status = 200;  // a redirect to itself is the resource
    return;
  }
  // Must run before Url is overwritten, since it compares the old origin with the new one.
  // Credentials meant for one server must not go to another.
  if (Http_Origin(target) != Http_Origin(h->Url)) Http_ForgetCredentials(h);
  Wcs_Copy(h->Url, HTTP_URL_CHARS, target);
  h->HasLocation = 1;
}

void Challenge(HttpStream* h, const char16_t* value) {
  // The character after the scheme is checked so that a longer word starting with "Digest" does
  // not match.
  const bool digest = StartsWithI(value, u"Digest") && (value[6] == 0 || value[6] == u' ');
  const bool basic = StartsWithI(value, u"Basic") && (value[5] == 0 || value[5] == u' ');
  if (!digest && !basic) return;
  // Of several challenges in one response, Digest is answered before Basic.
  const char16_t* current = Node_GetStringValue(NodeOf(h), STREAM_AUTH_CHALLENGE);
  // ChallengeSeen limits this to the current response: a Digest challenge left on the node by an
  // earlier one is replaced.
  if (h->ChallengeSeen && !digest && current && StartsWithI(current, u"Digest")) return;
  Node_SetValue(NodeOf(h), STREAM_AUTH_CHALLENGE, TYPE_STRING, value);
  h->ChallengeSeen = 1;
}

void Pragma(HttpStream* h, const char16_t* value) {
  const char16_t* before = Node_GetStringValue(NodeOf(h), STREAM_PRAGMA_GET);
  // Several Pragma headers are one list.
  const u16string joined = before && *before ? u16string(before) + u',' + value : u16string(value);
  Node_SetValue(NodeOf(h), STREAM_PRAGMA_GET, TYPE_STRING, joined.c_str());
}

// Tries the names in turn and ignores a header that matches none. Only Content-Encoding can fail
// the response; a malformed value elsewhere is passed over or read as 0.
ErrorCode HeaderLine(HttpStream* h, const char16_t* line) {
  Node* node = NodeOf(h);
  const char16_t* v;
  if ((v = HeaderValue(line, u"Content-Type"))) {
    ContentType(h, v);
  } else if ((v = HeaderValue(line, u"Content-Length"))) {
    filepos_t length;
    // Length is an absolute end, not the size of this body: at Position 1000 a Content-Length of
    // 500 gives 1500. The second test keeps that sum from overflowing.
    if (ParseCount(v, &length, nullptr) && length <= INT64_MAX - h->Position) {
      h->LengthKnown = 1;
      h->Length = h->Position + length;
    }
  } else if ((v = HeaderValue(line, u"Content-Range"))) {
    ContentRange(h, v);
  } else if ((v = HeaderValue(line, u"Content-Encoding"))) {
    return StartEncoding(h, v);
  } else if ((v = HeaderValue(line, u"Accept-Ranges"))) {
    // What is already known about ranges wins over this header.
    if (!h->RangesKnown) {
      h->RangesKnown = 1;
      h->Seekable = StartsWithI(v, u"bytes") ? 1 : 0;
    }
  } else if ((v = HeaderValue(line, u"Location"))) {
    Location(h, v);
  } else if ((v = HeaderValue(line, u"Transfer-Encoding"))) {
    if (ContainsI(v, u"chunked")) {
      h->Chunked = 1;
      h->ChunkLeft = -1;
    }
  } else if ((v = HeaderValue(line, u"Cache-Control"))) {
    if (ContainsI(v, u"no-store") || ContainsI(v, u"no-cache")) h->NotStorable = 1;
    const u16string lower = [&] {
      u16string t = v;
      Wcs_Lower(t.data());
      return t;
    }();
    const size_t at = lower.find(u"max-age=");
    if (at != u16string::npos) {
      h->HasMaxAge = 1;
      h->MaxAge = ParseInt(lower.c_str() + at + 8);
    }
  } else if ((v = HeaderValue(line, u"Expires"))) {
    SetDate(node, STREAM_EXPIRES, Date_ParseRfc822(v));
  } else if ((v = HeaderValue(line, u"Last-Modified"))) {
    const DateSeconds modified = Date_ParseRfc822(v);
    SetDate(node, STREAM_LAST_MODIFIED, modified);
    const DateSeconds cached = DateValue(node, STREAM_CACHED_MODIFIED);
    // Compared as the server sent it, before EndOfHeader shifts the stored date. A date of 0 never
    // counts as a match.
    if (modified && cached == modified) h->NotModified = 1;
  } else if ((v = HeaderValue(line, u"Date"))) {
    h->ServerDate = Date_ParseRfc822(v);
  } else if ((v = HeaderValue(line, u"Age"))) {
    h->HasAge = 1;
    h->Age = ParseInt(v);
  } else if ((v = HeaderValue(line, u"ETag"))) {
    // Only a tag that starts with a quote is used, so weak tags (W/"...") are ignored. It is
    // stored and compared without its quotes.
    if (*v == u'"') {
      u16string tag = v + 1;
      const size_t quote = tag.find(u'"');
      if (quote != u16string::npos) {
        tag.resize(quote);
        Node_SetValue(node, STREAM_ETAG, TYPE_STRING, tag.c_str());
        const char16_t* cached = Node_GetStringValue(node, STREAM_CACHED_ETAG);
        if (cached && *cached && Wcs_Compare(cached, tag.c_str()) == 0) h->NotModified = 1;
      }
    }
  } else if ((v = HeaderValue(line, u"WWW-Authenticate"))) {
    Challenge(h, v);
  } else if (!(h->OpenFlags & SFLAG_PAGE)) {
    if ((v = HeaderValue(line, u"Pragma"))) {
      Pragma(h, v);
    } else if ((v = HeaderValue(line, u"icy-genre"))) {
      Tag(h, FOURCC("TCON"), v);
    } else if ((v = HeaderValue(line, u"icy-name"))) {
      Tag(h, FOURCC("TIT2"), v);
    } else if ((v = HeaderValue(line, u"icy-metaint"))) {
      const int32_t interval = ParseInt(v);
      h->IcyInterval = h->IcyCountdown = interval > 0 ? interval : 0;
      h->IcyLeft = -1;
    }
  }
  return ERR_NONE;
}

ErrorCode StatusLine(HttpStream* h, const char16_t* line) {
  int32_t status = 0;
  // An "ICY 200 OK" line gets a default content type here; a Content-Type header after it replaces
  // the value.
  if (StartsWithI(line, u"ICY ")) {
    status = ParseInt(line + 4);
    Node_SetValue(NodeOf(h), STREAM_CONTENT_TYPE, TYPE_STRING, u"AUDIO/MPEG");
  } else if (StartsWithI(line, u"HTTP/1.1 ") || StartsWithI(line, u"HTTP/1.0 ")) {
    status = ParseInt(line + 9);
  }
  // Zero must not be stored as Status, since Http_ParseResponse would then take the next line for
  // the status line again.
  if (status <= 0) {
    h->FailText = HTTP_TEXT_NOT_HTTP;
    return ERR_OPEN_URL;
  }
  h->Status = status;
  return ERR_NONE;
}

ErrorCode EndOfHeader(HttpStream* h) {
  Node* node = NodeOf(h);
  // Caching dates, moved to the device's clock.
  if (!h->NotStorable) {
    DateSeconds modified = DateValue(node, STREAM_LAST_MODIFIED);
    DateSeconds expires = DateValue(node, STREAM_EXPIRES);
    const DateSeconds now = Date_Now();
    if (h->ServerDate && now) {
      // With a server Date of 1000 and a device clock of 1600 the shift is 600, so an Expires of
      // 2000 becomes 2600 and keeps its distance from now.
      const int64_t shift = static_cast<int64_t>(now) - h->ServerDate;
      if (modified) modified = static_cast<DateSeconds>(modified + shift);
      if (expires) expires = static_cast<DateSeconds>(expires + shift);
      if (!modified && h->HasAge) modified = static_cast<DateSeconds>(static_cast<int64_t>(now) - h->Age);
    }
    if (!expires && h->HasMaxAge && modified) expires = static_cast<DateSeconds>(static_cast<int64_t>(modified) + h->MaxAge);
    SetDate(node, STREAM_LAST_MODIFIED, modified);
    SetDate(node, STREAM_EXPIRES, expires);
    if (h->NotModified) return ERR_NOT_MODIFIED;
  } else {
    Node_RemoveValue(node, STREAM_EXPIRES, kTypeDate);
    Node_RemoveValue(node, STREAM_LAST_MODIFIED, kTypeDate);
    Node_RemoveValue(node, STREAM_ETAG, TYPE_STRING);
  }
  // A coded body's length is not the length of what it decodes to.
  if (h->Encoding != HTTP_ENCODING_NONE) h->Length = -1;
  // A partial answer shows that the server serves ranges.
  if (h->Status == 206 && !h->RangesKnown) h->RangesKnown = h->Seekable = 1;
  // A part that starts before the position asked for: the bytes up to it
  // are skipped; one that starts after it cannot serve.
  if (h->Status == 206 && h->RangeFirst >= 0 && h->RangeFirst != h->Position && !h->UrlSeek) {
    if (h->RangeFirst > h->Position) return ERR_INVALID_DATA;
    // Asked for 1000 and given a part from 800 with 700 bytes: Length was set to 1700 and becomes
    // 1500, Skip grows by 200 and Position becomes 800.
    const filepos_t back = h->Position - h->RangeFirst;
    if (h->LengthKnown) h->Length -= back;
    h->Skip += back;
    h->Position = h->RangeFirst;
  }
  // The range was ignored: the body starts at 0 again, unless a live
  // stream resumes (its new answer continues it).
  if (h->Status == 200 && h->Position > 0 && h->Resuming == HTTP_RESUME_LIVE && !h->LengthKnown) {
    h->Resuming = 0;
    h->Seekable = 0;
  } else if ((h->Status == 200 || h->Status == 416) && h->Position > 0 && !h->UrlSeek) {
    // Position 1000 with a full body of 5000 bytes: Length goes from 6000 to 5000, and the first
    // 1000 bytes are skipped to get back to the place asked for. A 416 is reset in the same way
    // but still ends in ERR_OPEN_URL below.
    h->Skip = h->Position;
    h->RangesKnown = 1;
    if (h->LengthKnown) h->Length -= h->Position;
    h->Position = 0;
    h->Seekable = 0;
  }
  // The status: a failure, a redirect (a bounded number, each with a
  // Location), or the body follows.
  const int32_t status = h->Status;
  if (status == 401) return ERR_UNAUTHORIZED;
  if (status == 403 || status == 404 || status == 410 || status == 415 || status >= 500) return ERR_FILE_NOT_FOUND;
  if (status >= 400) return ERR_OPEN_URL;
  if (status >= 300) {
    // The challenge and the retry mark belong to the server just left; the target may ask for its
    // own login.
    Node_RemoveValue(node, STREAM_AUTH_CHALLENGE, TYPE_STRING);
    h->AuthRetried = 0;
    // Redirects counts across responses and is cleared only when a body follows, which is what
    // ends a loop between several URLs.
    if (++h->Redirects > HTTP_MAX_REDIRECTS || !h->HasLocation) {
      if (h->HasLocation) h->FailText = HTTP_TEXT_REDIRECTS;
      h->NoRetry = 1;
      return ERR_OPEN_URL;
    }
    h->Retries = 0;
    return ERR_REDIRECTED;
  }
  h->HeadersComplete = 1;
  h->Redirects = h->Retries = 0;
  return ERR_NONE;
}

}  // namespace

ErrorCode Http_ReadLine(HttpStream* h, std::string* out, size_t limit) {
  ByteBuffer* b = &h->Reader.Buffer;
  for (;;) {
    const size_t have = static_cast<size_t>(b->Write - b->Read);
    // With a limit of 10, up to 12 bytes are searched. Ten characters with CR and LF just fit,
    // while eleven and a bare LF are found but refused by the test on n.
    const size_t look = std::min(have, limit + 2);  // the line, its CR and its LF
    const auto* lf = static_cast<const uint8_t*>(look ? std::memchr(b->Read, '\n', look) : nullptr);
    if (lf) {
      size_t n = static_cast<size_t>(lf - b->Read);
      const size_t consumed = n + 1;
      if (n && b->Read[n - 1] == '\r') --n;
      if (n > limit) return ERR_INVALID_DATA;
      out->assign(reinterpret_cast<const char*>(b->Read), n);
      b->Read += consumed;
      return ERR_NONE;
    }
    if (have >= limit + 2) return ERR_INVALID_DATA;
    // Nothing has been consumed yet, so after an error here a later call begins at the start of
    // the same line. The buffer pointers are read afresh on each pass, as filling may change them.
    if (const ErrorCode e = Text_Fill(&h->Reader, 1)) return e;
  }
}

// Does nothing without an inflater, and clears the pointer so that a second call is harmless.
void Http_EndInflate(HttpStream* h) {
  if (!h->Inflate) return;
  if (h->Inflate->Started) inflateEnd(&h->Inflate->Z);
  delete h->Inflate;
  h->Inflate = nullptr;
}

ErrorCode Http_ParseResponse(HttpStream* h) {
  std::string line;
  for (;;) {
    if (const ErrorCode e = Http_ReadLine(h, &line, HTTP_LINE_LIMIT)) return e;
    // Counts two bytes for the line end even if only LF was sent. The total is kept in the stream
    // and bounds the whole header, however many short lines it has.
    h->HeaderBytes += line.size() + 2;
    if (h->HeaderBytes > HTTP_HEADER_LIMIT) return ERR_INVALID_DATA;
    u16string text(line.size() + 1, u'\0');
    // NUL bytes would end the text early: a header never holds one.
    std::replace(line.begin(), line.end(), '\0', ' ');
    Charset_ToWide(h->Reader.Encoding, text.data(), text.size(), line.c_str());
    if (h->Status == 0) {
      if (const ErrorCode e = StatusLine(h, text.c_str())) return e;
      continue;
    }
    // Checked only after the status line is in, so an empty first line fails in StatusLine instead
    // of ending the header.
    if (line.empty()) return EndOfHeader(h);
    if (const ErrorCode e = HeaderLine(h, text.c_str())) return e;
  }
}

}  // namespace http_detail
