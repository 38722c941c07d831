// Tag keys: the comment-key table, chapter keys and times, text conversion
// and whole-buffer inflation.
#include "engine/tags/tag.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "framework/object/context_charset.h"
#include "framework/text/charset.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"

namespace {

// Each row pairs an upper-case comment key with its tag key. Tag_IdFromName scans the rows in
// order, and Tag_ParseKeyValue goes through it to turn the part before '=' into a key, so a new
// spelling needs just a row here.
struct NamedKey {
  const char16_t* Name;
  FourCC Key;
};

// Comment keys, compared without ASCII case after a leading "WM/" is
// dropped. TRACK stands twice, as it always has; the first row wins.
constexpr NamedKey kCommentKeys[] = {
    {u"TITLE", TAG_TITLE},
    {u"ARTIST", TAG_ARTIST},
    {u"AUTHOR", TAG_ARTIST},
    {u"ALBUM", TAG_ALBUM},
    {u"ALBUMTITLE", TAG_ALBUM},
    {u"GENRE", TAG_GENRE},
    {u"LANGUAGE", TAG_LANGUAGE},
    {u"COPYRIGHT", TAG_COPYRIGHT},
    {u"PRIORITY", TAG_PRIORITY},
    {u"PUBLISHER", TAG_PUBLISHER},
    {u"TRACK", TAG_TRACK},
    {u"TRACKNUMBER", TAG_TRACK},
    {u"TOTAL_PARTS", TAG_TRACK_COUNT},
    {u"YEAR", TAG_YEAR},
    {u"DATE", TAG_YEAR},
    {u"TRACK", TAG_TRACK},
    {u"COMMENT", TAG_COMMENT},
    {u"COVER", TAG_PICTURE},
    {u"REDIRECT", TAG_REDIRECT},
    {u"ENCODED BY", TAG_ENCODED_BY},
    {u"PURCHASE", TAG_PURCHASE},
    {u"PURCHASE_URL", TAG_PURCHASE_URL},
};
// Pins the number of rows: adding or removing one must change this count as well.
static_assert(CountOf(kCommentKeys) == 22);

// Longest key of a "KEY=value" comment, in bytes.
constexpr size_t kKeyBytes = 63;
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerMinute = 60 * kMsPerSecond;
constexpr int64_t kMsPerHour = 60 * kMsPerMinute;

// Accepts ASCII digits only, so subtracting u'0' from an accepted character gives 0 to 9.
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsUtf8Continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

FourCC Tag_IdFromName(const char16_t* name) {
  if (!name) return 0;
  if (Wcs_AsciiICompareN(name, u"WM/", 3) == 0) name += 3;
  for (const NamedKey& row : kCommentKeys)
    if (Wcs_AsciiIEqual(name, row.Name)) return row.Key;
  // The tests run left to right: name[8] is read only once name[7] is a digit, and name[9] only
  // once name[8] is one, so a short name is not read past its terminator. The digits are decimal
  // but the key is hexadecimal: "CHAPTER12NAME" gives number 12 and the key 'CN0C'.
  if (Wcs_AsciiICompareN(name, u"CHAPTER", 7) == 0 && IsDigit(name[7]) && IsDigit(name[8])) {
    const int32_t number = (name[7] - u'0') * 10 + (name[8] - u'0');
    if (name[9] == 0) return Tag_ChapterId(TAG_CHAPTER_TIME, number);
    if (Wcs_AsciiIEqual(name + 9, u"NAME")) return Tag_ChapterId(TAG_CHAPTER_NAME, number);
  }
  return 0;
}

// A nonzero key means the whole text is the value, even if it contains '='. Otherwise the first
// '=' splits it, so "TITLE=a=b" gives TAG_TITLE and "a=b".
FourCC Tag_ParseKeyValue(const void* anyNode, char16_t* buffer, size_t size, const char* text, FourCC key) {
  if (!buffer || size == 0) return key;
  buffer[0] = 0;
  if (!text) return key;
  const char* value = text;
  if (!key) {
    if (const char* equals = std::strchr(text, '=')) {
      char16_t name[kKeyBytes + 1];
      Tag_BytesToWide(anyNode, true, name, CountOf(name), reinterpret_cast<const uint8_t*>(text),
                      std::min<size_t>(static_cast<size_t>(equals - text), kKeyBytes));
      key = Tag_IdFromName(name);
      value = equals + 1;
    }
  }
  Tag_BytesToWide(anyNode, true, buffer, size, reinterpret_cast<const uint8_t*>(value), std::strlen(value));
  return key;
}

// Only four characters fit the key, so number must stay within 0 to 255. The two decimal digits
// Tag_IdFromName reads do: 99 becomes "63".
FourCC Tag_ChapterId(char16_t kind, int32_t number) {
  char16_t text[16];
  Fmt_Print(text, CountOf(text), u"C%c%02X", kind, number);
  return FourCCFromChars(static_cast<char>(text[0]), static_cast<char>(text[1]), static_cast<char>(text[2]),
                         static_cast<char>(text[3]));
}

void Tag_FormatChapterTime(char16_t* buffer, size_t size, int64_t time, int64_t unit) {
  if (!buffer || size == 0) return;
  const int64_t ms = time > 0 ? time / std::max<int64_t>(unit, 1) : 0;
  // The cap keeps the hours within the int32_t cast below; a unit below 1 was already raised to 1,
  // which avoids dividing by zero.
  const int64_t hours = std::min<int64_t>(ms / kMsPerHour, std::numeric_limits<int32_t>::max());
  // % and / group from the left: 3723045 ms leaves 123045 after the hour, so 2 minutes, 3 seconds
  // and 45 ms, printed as "01:02:03.045".
  Fmt_Print(buffer, size, u"%02d:%02d:%02d.%03d", static_cast<int32_t>(hours),
            static_cast<int32_t>(ms % kMsPerHour / kMsPerMinute), static_cast<int32_t>(ms % kMsPerMinute / kMsPerSecond),
            static_cast<int32_t>(ms % kMsPerSecond));
}

ErrorCode Tag_InflateBuffer(void* destination, size_t* destinationSize, const void* source, size_t sourceSize) {
  if (!destination || !destinationSize || (!source && sourceSize)) return ERR_INVALID_PARAM;
  // zlib counts in uInt, which can be narrower than size_t; larger sizes would be truncated by the
  // casts below.
  if (*destinationSize > std::numeric_limits<uInt>::max() || sourceSize > std::numeric_limits<uInt>::max())
    return ERR_INVALID_PARAM;
  z_stream z{};
  z.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  z.avail_in = static_cast<uInt>(sourceSize);
  z.next_out = static_cast<Bytef*>(destination);
  z.avail_out = static_cast<uInt>(*destinationSize);
  if (inflateInit(&z) != Z_OK) return ERR_OUT_OF_MEMORY;
  // All input and all room are handed over at once, so any result but Z_STREAM_END is a failure,
  // and *destinationSize then keeps its old value.
  const int r = inflate(&z, Z_FINISH);
  ErrorCode result;
  if (r == Z_STREAM_END) {
    *destinationSize = z.total_out;
    result = ERR_NONE;
  } else if (r == Z_BUF_ERROR && z.avail_in > 0) {
    result = ERR_BUFFER_FULL;  // input left over: the room ran out
  } else if (r == Z_MEM_ERROR) {
    result = ERR_OUT_OF_MEMORY;
  } else {
    result = ERR_INVALID_DATA;  // damaged, cut short or needing a dictionary
  }
  inflateEnd(&z);
  return result;
}

void Tag_BytesToWide(const void* anyNode, bool utf8, char16_t* out, size_t size, const uint8_t* bytes,
                     size_t length) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!bytes) return;
  length = static_cast<size_t>(std::find(bytes, bytes + length, 0) - bytes);
  // Each character takes at most 4 bytes: more are never needed. A cut
  // goes back to the start of a character.
  const size_t most = size * 4;
  if (length > most) {
    length = most;
    // bytes[length] is the first byte dropped. While it is a continuation byte the cut lies inside
    // a character, so it moves back, at most three steps. With size 2 the limit is 8: a three-byte
    // character starting at index 7 is dropped whole and length becomes 7.
    for (int back = 0; back < 3 && length > 0 && IsUtf8Continuation(bytes[length]); ++back) --length;
  }
  std::unique_ptr<char[]> text(new (std::nothrow) char[length + 1]);
  std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[length + 1]);
  // When memory is short, out stays the empty string set above.
  if (!text || !wide) return;
  std::memcpy(text.get(), bytes, length);
  text[length] = 0;
  const CharsetSet* set = Charset_SetOf(anyNode);
  Charset_ToWide(utf8 ? set->FromUtf8 : set->FromSystem, wide.get(), length + 1, text.get());
  Wcs_Copy(out, size, wide.get());
  // A cut through a surrogate pair leaves no half of it.
  const size_t n = Wcs_Len(out);
  // Only a completely filled buffer can have been cut. With size 4, "ab" and a surrogate pair
  // leave the high half in out[2], which is replaced by the terminator.
  if (n + 1 == size && n > 0 && out[n - 1] >= 0xD800 && out[n - 1] <= 0xDBFF) out[n - 1] = 0;
}
