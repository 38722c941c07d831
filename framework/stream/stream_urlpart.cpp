// URL-part stream (UPAT): opens the inner URL of an "urlpart://" URL and
// positions it at the window; every operation is then the inner stream's.
#include "framework/stream/stream_urlpart.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "framework/object/value_text.h"
#include "framework/stream/stream_internal.h"
#include "framework/text/format.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"

using stream_detail::SetCount;

namespace {

// The inner URL is kept on the node as a text value under this id (not a
// parameter: Get and Set of other ids reach the inner stream).
constexpr uint32_t kInnerUrlValue = 0x100;
// Room for a 64-bit decimal with its sign and terminator.
constexpr size_t kDecimalChars = 24;
// Content types are kept up to this many characters, terminator included.
constexpr size_t kContentTypeChars = MAXPATH;

UrlPartStream* AsPart(Stream* stream) { return reinterpret_cast<UrlPartStream*>(stream); }
UrlPartStream* AsPart(Node* node) { return reinterpret_cast<UrlPartStream*>(node); }

// The formatter takes 32-bit integers only: window positions are written
// here.
void WriteDecimal(char16_t (&out)[kDecimalChars], filepos_t value) {
  char16_t digits[kDecimalChars];
  size_t n = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  size_t at = 0;
  if (value < 0) out[at++] = u'-';
  while (n) out[at++] = digits[--n];
  out[at] = 0;
}

// A whole item value as a signed 64-bit decimal; false for anything else
// (empty, other characters, overflow).
bool ParseDecimal(const char16_t* begin, const char16_t* end, filepos_t* out) {
  const bool negative = begin < end && *begin == u'-';
  if (negative) ++begin;
  if (begin == end) return false;
  uint64_t magnitude = 0;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<filepos_t>::max()) + (negative ? 1 : 0);
  for (; begin < end; ++begin) {
    if (*begin < u'0' || *begin > u'9') return false;
    const uint64_t digit = static_cast<uint64_t>(*begin - u'0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  *out = negative ? static_cast<filepos_t>(0 - magnitude) : static_cast<filepos_t>(magnitude);
  return true;
}

// a + b, held at the limits of filepos_t instead of overflowing.
filepos_t SaturatingAdd(filepos_t a, filepos_t b) {
  filepos_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<filepos_t>::max() : std::numeric_limits<filepos_t>::min();
}

bool KeyIs(const char16_t* begin, const char16_t* end, const char16_t* key) {
  const size_t n = Wcs_Len(key);
  return static_cast<size_t>(end - begin) == n && Wcs_CompareN(begin, key, n) == 0;
}

void ClearValues(UrlPartStream* u) {
  Node* node = &u->Base.Base;
  Node_RemoveValue(node, STREAM_URL, TYPE_STRING);
  Node_RemoveValue(node, kInnerUrlValue, TYPE_STRING);
  Node_RemoveValue(node, STREAM_CONTENT_TYPE, TYPE_STRING);
}

void CloseInner(UrlPartStream* u) {
  Stream* inner = u->Inner;
  u->Inner = nullptr;
  u->Offset = 0;
  u->Length = -1;
  if (inner) Node_Release(&inner->Base);
}

// The window of the items after the '$'. Items end at '#'; an item without
// '=' and unknown keys are ignored. Text after the last '#' is a URL cut
// short (every item is written with its '#'), whose window is unknown.
ErrorCode ReadItems(UrlPartStream* u, const char16_t* items, bool* hasDate, DateSeconds* date) {
  Node* node = &u->Base.Base;
  while (*items) {
    const char16_t* end = items;
    while (*end && *end != u'#') ++end;
    if (!*end) return ERR_INVALID_DATA;
    const char16_t* equals = std::find(items, end, u'=');
    if (equals != end) {
      const char16_t* value = equals + 1;
      filepos_t number = 0;
      if (KeyIs(items, equals, u"ofs")) {
        if (!ParseDecimal(value, end, &number) || number < 0) return ERR_INVALID_DATA;
        u->Offset = number;
      } else if (KeyIs(items, equals, u"len")) {
        if (!ParseDecimal(value, end, &number)) return ERR_INVALID_DATA;
        u->Length = number < 0 ? -1 : number;
      } else if (KeyIs(items, equals, u"date")) {
        if (!ParseDecimal(value, end, &number) || number < std::numeric_limits<DateSeconds>::min() ||
            number > std::numeric_limits<DateSeconds>::max())
          return ERR_INVALID_DATA;
        *hasDate = true;
        *date = static_cast<DateSeconds>(number);
      } else if (KeyIs(items, equals, u"mime")) {
        char16_t type[kContentTypeChars];
        Wcs_CopyN(type, kContentTypeChars, value, static_cast<size_t>(end - value));
        Node_SetValue(node, STREAM_CONTENT_TYPE, TYPE_STRING, type);
      }
    }
    items = end + 1;
  }
  // The window's end must be a position.
  if (u->Length > std::numeric_limits<filepos_t>::max() - u->Offset) return ERR_INVALID_DATA;
  return ERR_NONE;
}

ErrorCode UrlPart_Open(Stream* stream, const char16_t* url, uint32_t flags) {
  UrlPartStream* u = AsPart(stream);
  Node* node = &stream->Base;
  if (!url) {
    CloseInner(u);
    ClearValues(u);
    return ERR_NONE;
  }
  const char16_t* rest = Url_Scheme(url, nullptr, 0, nullptr);
  const char16_t* dollar = nullptr;
  for (const char16_t* p = rest; *p; ++p)
    if (*p == u'$') dollar = p;
  if (!dollar) return ERR_INVALID_DATA;

  CloseInner(u);
  ClearValues(u);
  Node_SetValue(node, STREAM_URL, TYPE_STRING, url);
  const size_t innerChars = static_cast<size_t>(dollar - rest);
  if (innerChars >= URLPART_INNER_CHARS) return ERR_INVALID_DATA;
  char16_t inner[URLPART_INNER_CHARS];
  Wcs_CopyN(inner, URLPART_INNER_CHARS, rest, innerChars);
  Node_SetValue(node, kInnerUrlValue, TYPE_STRING, inner);

  bool hasDate = false;
  DateSeconds date = 0;
  if (ErrorCode e = ReadItems(u, dollar + 1, &hasDate, &date)) return e;
  // The containing file changed since the URL was made: the window would
  // hold other bytes.
  if (hasDate && File_GetDate(node, inner) != date) return ERR_INVALID_DATA;

  Stream* innerStream = Stream_Create(node, inner, flags);
  if (!innerStream) return ERR_NOT_SUPPORTED;
  (void)Stream_Vmt(innerStream)->SetBlocking(innerStream, u->Blocking != 0);
  const ErrorCode result = Stream_Vmt(innerStream)->Open(innerStream, inner, flags);
  if (result != ERR_NONE && result != ERR_NEED_MORE_DATA) {
    Node_Release(&innerStream->Base);
    return result;
  }
  u->Inner = innerStream;
  if (result == ERR_NONE && u->Offset > 0) (void)Stream_Seek(innerStream, u->Offset, SEEK_ORIGIN_START);
  return result;
}

// A new part on the whole URL (the default would read it into a buffer
// that may cut it).
Stream* UrlPart_Duplicate(Stream* stream, uint32_t flags) {
  return Stream_Open(stream, Node_GetStringValue(&stream->Base, STREAM_URL), flags);
}

ErrorCode UrlPart_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  UrlPartStream* u = AsPart(stream);
  if (!u->Inner) {
    SetCount(read, 0);
    return ERR_INVALID_DATA;
  }
  return Stream_Read(u->Inner, buffer, length, read);
}

ErrorCode UrlPart_ReadBlock(Stream* stream, const MemBlock* block, size_t offset, size_t length, size_t* read) {
  UrlPartStream* u = AsPart(stream);
  if (!u->Inner) {
    SetCount(read, 0);
    return ERR_INVALID_DATA;
  }
  return Stream_Vmt(u->Inner)->ReadBlock(u->Inner, block, offset, length, read);
}

// Positions count from the window's start (origin 0) or end (origin 2);
// the answer is the inner stream's own position. A window without a length
// runs to the inner stream's end.
filepos_t UrlPart_Seek(Stream* stream, filepos_t position, int origin) {
  UrlPartStream* u = AsPart(stream);
  if (!u->Inner) return ERR_INVALID_DATA;
  switch (origin) {
    case SEEK_ORIGIN_START: {
      const filepos_t within = u->Length >= 0 ? std::min(position, u->Length) : position;
      return Stream_Seek(u->Inner, SaturatingAdd(u->Offset, within), SEEK_ORIGIN_START);
    }
    case SEEK_ORIGIN_CURRENT:
      return Stream_Seek(u->Inner, position, SEEK_ORIGIN_CURRENT);
    case SEEK_ORIGIN_END:
      if (u->Length < 0) return Stream_Seek(u->Inner, position, SEEK_ORIGIN_END);
      return Stream_Seek(u->Inner, SaturatingAdd(u->Offset + u->Length, std::max(position, -u->Length)),
                         SEEK_ORIGIN_START);
    default:
      return ERR_INVALID_PARAM;
  }
}

ErrorCode UrlPart_SetBlocking(Stream* stream, bool blocking) {
  UrlPartStream* u = AsPart(stream);
  u->Blocking = blocking;
  if (u->Inner) return Stream_Vmt(u->Inner)->SetBlocking(u->Inner, blocking);
  return blocking ? ERR_NONE : ERR_NOT_SUPPORTED;
}

ErrorCode UrlPart_PrepareWait(Stream* stream, bool forReading, WaitRecord* wait) {
  UrlPartStream* u = AsPart(stream);
  if (!u->Inner) return ERR_NOT_SUPPORTED;
  return Stream_Vmt(u->Inner)->PrepareWait(u->Inner, forReading, wait);
}

ErrorCode UrlPart_Skip(Stream* stream, filepos_t* count) {
  UrlPartStream* u = AsPart(stream);
  if (!u->Inner) return ERR_NOT_SUPPORTED;
  return Stream_Vmt(u->Inner)->Skip(u->Inner, count);
}

// URL, Length and a content type of the URL are the part's own; every other
// id is the inner stream's.
ErrorCode UrlPart_Get(Node* node, uint32_t id, void* out, size_t size) {
  UrlPartStream* u = AsPart(node);
  if (!u->Inner) return ERR_INVALID_DATA;
  switch (id) {
    case STREAM_URL:
      return Node_GetValue(node, STREAM_URL, TYPE_STRING, out, size);
    case STREAM_LENGTH:
      if (!out || size != sizeof(filepos_t)) return ERR_INVALID_DATA;
      std::memcpy(out, &u->Length, sizeof(u->Length));
      return ERR_NONE;
    case STREAM_CONTENT_TYPE:
      if (Node_FindValue(node, STREAM_CONTENT_TYPE, TYPE_STRING))
        return Node_GetValue(node, STREAM_CONTENT_TYPE, TYPE_STRING, out, size);
      break;
    default:
      break;
  }
  return Node_Get(&u->Inner->Base, id, out, size);
}

ErrorCode UrlPart_Set(Node* node, uint32_t id, const void* data, size_t size) {
  UrlPartStream* u = AsPart(node);
  if (!u->Inner) return ERR_INVALID_DATA;
  return Node_Set(&u->Inner->Base, id, data, size);
}

ErrorCode UrlPart_Create(UrlPartStream* u) {
  u->Offset = 0;
  u->Length = -1;
  u->Blocking = 1;
  return ERR_NONE;
}

void UrlPart_Delete(UrlPartStream* u) {
  CloseInner(u);
  ClearValues(u);
}

}  // namespace

ErrorCode UrlPart_Format(const void* anyNode, char16_t* buffer, size_t size, const char16_t* innerUrl,
                         filepos_t offset, filepos_t length, const char16_t* contentType) {
  if (!buffer || size == 0) return ERR_INVALID_PARAM;
  buffer[0] = 0;
  if (!innerUrl || !*innerUrl) return ERR_INVALID_DATA;
  for (const char16_t* p = contentType; p && *p; ++p)
    if (*p == u'#' || *p == u'$') return ERR_INVALID_DATA;

  char16_t number[kDecimalChars];
  Fmt_Print(buffer, size, u"urlpart://%s$", innerUrl);
  if (offset > 0) {
    WriteDecimal(number, offset);
    Fmt_PrintAppend(buffer, size, u"ofs=%s#", static_cast<const char16_t*>(number));
  }
  if (length != 0) {
    WriteDecimal(number, length);
    Fmt_PrintAppend(buffer, size, u"len=%s#", static_cast<const char16_t*>(number));
  }
  if (contentType && *contentType) Fmt_PrintAppend(buffer, size, u"mime=%s#", contentType);
  if (const DateSeconds date = File_GetDate(anyNode, innerUrl)) Fmt_PrintAppend(buffer, size, u"date=%d#", date);
  // A full buffer may hold a cut URL, which could name another window.
  if (Wcs_Len(buffer) + 1 >= size) {
    buffer[0] = 0;
    return ERR_BUFFER_FULL;
  }
  return ERR_NONE;
}

const MetaEntry g_UrlPartStreamClass[] = {
    MetaClass(FOURCC("UPAT")),
    MetaSize<UrlPartStream>(),
    MetaText(CTEXT_SCHEMES, u"urlpart"),
    MetaCreate<UrlPart_Create>(),
    MetaDelete<UrlPart_Delete>(),
    META_METHOD(NodeVmt, Get, UrlPart_Get),
    META_METHOD(NodeVmt, Set, UrlPart_Set),
    META_METHOD(StreamVmt, Open, UrlPart_Open),
    META_METHOD(StreamVmt, Duplicate, UrlPart_Duplicate),
    META_METHOD(StreamVmt, Read, UrlPart_Read),
    META_METHOD(StreamVmt, ReadBlock, UrlPart_ReadBlock),
    META_METHOD(StreamVmt, Seek, UrlPart_Seek),
    META_METHOD(StreamVmt, SetBlocking, UrlPart_SetBlocking),
    META_METHOD(StreamVmt, PrepareWait, UrlPart_PrepareWait),
    META_METHOD(StreamVmt, Skip, UrlPart_Skip),
    MetaEnd(FOURCC("STRM")),
};
