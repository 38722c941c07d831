#include "formats/playlist_text.h"

#include <climits>

#include "framework/stream/xml.h"
#include "framework/text/wcs.h"
#include "platform/os/charset.h"

namespace playlist {

namespace {

constexpr uint32_t kWesternCodePage = 1252;
constexpr size_t kCheckedBytes = 4096;

// Whether the buffered bytes (a sequence cut at the end excepted) are UTF-8.
bool BufferedIsUtf8(const TextReader* r) {
  const auto* p = r->Buffer.Read;
  const auto* end = r->Buffer.Write;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    char32_t cp = 0;
    const size_t n = PlatCharset_DecodeUtf8(p, static_cast<size_t>(end - p), &cp);
    if (n == 0) return end - p < 4 && *p >= 0xC2;  // a sequence the buffer cut off
    p += n;
  }
  return true;
}

}  // namespace

void StartReading(PlaylistFormat* list) {
  if (list->Word != -1) return;
  list->Word = 0;
  TextReader* r = &list->Reader;
  const Charset before = r->Encoding;
  Xml_SkipBom(r);
  if (r->Encoding != before) return;
  // Lists without a byte-order mark come in the device's code page (UTF-8
  // here) or, from older systems, in the Western one: bytes that are not
  // UTF-8 are read as that.
  (void)Text_Fill(r, kCheckedBytes);
  if (!BufferedIsUtf8(r)) (void)Text_SetCharset(r, Charset_Make(kWesternCodePage, 0), false);
}

bool ReadLine(PlaylistFormat* list, char16_t* line, size_t size) {
  if (!Text_ReadLine(&list->Reader, line, size)) return false;
  Wcs_Trim(line);
  return true;
}

Tick SecondsToTicks(int32_t seconds) {
  if (seconds < 0) return TICK_NOT_SET;
  const int64_t ticks = int64_t{seconds} * TICKSPERSEC;
  return ticks > INT32_MAX ? INT32_MAX : static_cast<Tick>(ticks);
}

void OneLine(char16_t* out, size_t size, const char16_t* text) {
  Wcs_Copy(out, size, text ? text : u"");
  for (char16_t* p = out; *p; ++p)
    if (*p == u'\r' || *p == u'\n') *p = u' ';
}

bool FirstWrite(PlaylistFormat* list) {
  if (list->Word >= 0) return false;
  list->Word = 0;
  return true;
}

bool GiveEntry(const char16_t* url, const char16_t* title, Tick length, char16_t* outUrl, size_t urlSize,
               char16_t* outTitle, size_t titleSize, Tick* outLength) {
  if (!url[0] || Wcs_Len(url) >= urlSize) return false;
  Wcs_Copy(outUrl, urlSize, url);
  if (outTitle && titleSize) Wcs_Copy(outTitle, titleSize, title);
  if (outLength) *outLength = length;
  return true;
}

}  // namespace playlist
