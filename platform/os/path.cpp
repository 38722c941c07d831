/*
 * Converts paths between the host's byte strings and the program's UTF-16 text.
 * PlatPath_FromArgument decides whether its input is a URL or a path, completes a relative path
 * with the current folder and then goes through the same Convert as PlatPath_FromHost.
 * PlatPath_ToHost undoes that mapping unit by unit, so the two directions must change together. On
 * failure the caller's buffer, when there is one, holds an empty text rather than a partial path.
 */
#include "platform/os/path.h"

#include <unistd.h>

#include <string>

#include "platform/os/charset.h"

namespace {

constexpr char16_t kBackslashStandIn = 0xF05C;
constexpr char16_t kByteEscapeBase = 0xDC00;  // + a byte of 0x80..0xFF

// Appends one unit when room remains for it and the terminator.
inline bool Put(char16_t* out, size_t size, size_t* used, char16_t c) {
  // The extra one keeps a slot for the terminator: with size 4, three units fit.
  if (*used + 1 >= size) return false;
  out[(*used)++] = c;
  return true;
}

ErrorCode Convert(const char* host, char16_t* out, size_t size, bool mapSeparators) {
  if (!out || size == 0) return ERR_BUFFER_FULL;
  const auto* s = reinterpret_cast<const unsigned char*>(host ? host : "");
  size_t used = 0;
  bool fits = true;
  while (*s && fits) {
    char32_t cp = 0;
    // A sequence never reaches past the terminator: it is no continuation byte.
    int n = static_cast<int>(PlatCharset_DecodeUtf8(s, 4, &cp));
    if (n == 0 || (mapSeparators && cp == kBackslashStandIn)) {
      // Invalid byte, or the stand-in itself: each byte escaped alone.
      int count = n ? n : 1;
      for (int i = 0; i < count && fits; ++i) fits = Put(out, size, &used, static_cast<char16_t>(kByteEscapeBase + s[i]));
      s += count;
      continue;
    }
    s += n;
    // One else-if chain, so that a separator just turned into '\' is not taken for a backslash
    // inside a name.
    if (mapSeparators && cp == U'/') cp = u'\\';
    else if (mapSeparators && cp == U'\\') cp = kBackslashStandIn;
    // U+1F600 leaves 0xF600 here and becomes the pair D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      fits = Put(out, size, &used, static_cast<char16_t>(0xD800 + (cp >> 10))) &&
             Put(out, size, &used, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      fits = Put(out, size, &used, static_cast<char16_t>(cp));
    }
  }
  if (!fits) {
    out[0] = 0;
    return ERR_BUFFER_FULL;
  }
  out[used] = 0;
  return ERR_NONE;
}

bool HasScheme(const char* text) {
  const char* colon = text;
  while (*colon && *colon != ':') ++colon;
  // Text that starts with the colon has no scheme; the tests stop at the terminator, so none reads
  // past it.
  return colon != text && colon[0] == ':' && colon[1] == '/' && colon[2] == '/';
}

}  // namespace

ErrorCode PlatPath_FromHost(const char* host, char16_t* out, size_t size) { return Convert(host, out, size, true); }

ErrorCode PlatPath_ToHost(const char16_t* path, char* out, size_t size) {
  if (!out || size == 0) return ERR_BUFFER_FULL;
  if (!path) path = u"";
  size_t used = 0;
  auto put = [&](unsigned char b) {
    if (used + 1 >= size) return false;
    out[used++] = static_cast<char>(b);
    return true;
  };
  ErrorCode result = ERR_NONE;
  for (const char16_t* p = path; *p && result == ERR_NONE; ++p) {
    char32_t c = *p;
    bool fits;
    if (c == u'\\' || c == u'/') {
      fits = put('/');
    } else if (c == kBackslashStandIn) {
      fits = put('\\');
    } else if (c >= kByteEscapeBase + 0x80 && c <= kByteEscapeBase + 0xFF) {
      fits = put(static_cast<unsigned char>(c - kByteEscapeBase));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Byte escapes were taken above, so a low surrogate met here has no partner. p[1] is at
      // worst the terminator, which fails the range test.
      if (c > 0xDBFF || p[1] < 0xDC00 || p[1] > 0xDFFF) {
        result = ERR_INVALID_DATA;
        break;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
      fits = put(0xF0 | (c >> 18)) && put(0x80 | ((c >> 12) & 0x3F)) && put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
    } else if (c < 0x80) {
      fits = put(static_cast<unsigned char>(c));
    } else if (c < 0x800) {
      fits = put(0xC0 | (c >> 6)) && put(0x80 | (c & 0x3F));
    } else {
      fits = put(0xE0 | (c >> 12)) && put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
    }
    if (!fits) result = ERR_BUFFER_FULL;
  }
  if (result != ERR_NONE) {
    out[0] = 0;
    return result;
  }
  out[used] = 0;
  return ERR_NONE;
}

ErrorCode PlatPath_FromArgument(const char* argument, char16_t* out, size_t size) {
  if (!argument) argument = "";
  // Separators in a URL stay as they are, though invalid bytes are still escaped.
  if (HasScheme(argument)) return Convert(argument, out, size, false);
  if (argument[0] == '/') return PlatPath_FromHost(argument, out, size);
  char cwd[PLAT_HOST_PATH_MAX];
  if (!getcwd(cwd, sizeof(cwd))) {
    if (out && size) out[0] = 0;
    return ERR_FILE_NOT_FOUND;
  }
  std::string absolute = cwd;
  // In the root folder cwd already ends in '/', so no second one is added.
  if (absolute.empty() || absolute.back() != '/') absolute += '/';
  absolute += argument;
  return PlatPath_FromHost(absolute.c_str(), out, size);
}
