// M3U lists: one URL per line; '#' starts a comment, except "#EXTINF:",
// whose seconds and title belong to the next URL.
#include <string>

#include "formats/playlist.h"
#include "formats/playlist_text.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/stream/stream.h"
#include "framework/text/charset.h"
#include "framework/text/text_cursor.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"

namespace playlist {

namespace {

struct M3uPlaylist {
  PlaylistFormat Base;
  char16_t Title[PLAYLIST_TITLE_SIZE];  // of the next URL, from its "#EXTINF"
  Tick Length;
};
static_assert(std::is_standard_layout_v<M3uPlaylist>);

// Whether the list's name or content type says it is an M3U list (its
// content alone only looks like one: any short line of text does).
bool NamedAsList(PlaylistFormat* list, const char16_t* url) {
  char16_t type[MAXPATH];
  if (Node_GetString(&list->Input->Base, STREAM_CONTENT_TYPE, type, MAXPATH) != ERR_NONE) type[0] = 0;
  return Class_FindForMedia(Context_Of(list), nullptr, PLAYLIST_FORMAT_CLASS, type, url, nullptr, 0) ==
         M3U_PLAYLIST_CLASS;
}

// An entry a list may hold: a URL with its scheme, or a file or folder
// beside a local list that exists (an entry of a remote list cannot be
// checked without opening it, and is taken).
bool NamesMedia(PlaylistFormat* list, const char16_t* listUrl, const char16_t* entry) {
  if (Url_Scheme(entry, nullptr, 0, nullptr) != entry) return true;
  bool remote = false;
  char16_t scheme[32];
  Url_Scheme(listUrl, scheme, CountOf(scheme), &remote);
  if (remote || !Wcs_AsciiIEqual(scheme, u"file")) return true;
  char16_t resolved[MAXPATH];
  Url_SplitPath(listUrl, resolved, MAXPATH, nullptr, 0, nullptr, 0);
  Url_Combine(resolved, MAXPATH, entry, resolved);
  return File_Exists(list, resolved);
}

// A text taken for a list by its content alone (a line or two, without a
// list's name or type) is one only when it names what a list holds: a note
// saved as text is refused as of an unknown format, not read as a list of
// one missing file. Lists named as lists are read as they stand.
ErrorCode M3u_Open(PlaylistFormat* list) {
  char16_t url[MAXPATH];
  if (Node_GetString(&list->Input->Base, STREAM_URL, url, MAXPATH) != ERR_NONE || !url[0]) return ERR_NONE;
  if (NamedAsList(list, url)) return ERR_NONE;
  // The whole text is buffered by now (the probe takes it only when short).
  StartReading(list);
  const TextReader* r = &list->Reader;
  const std::string bytes(reinterpret_cast<const char*>(r->Buffer.Read), static_cast<size_t>(r->Buffer.Write - r->Buffer.Read));
  std::u16string text(bytes.size() + 1, u'\0');
  Charset_ToWide(r->Encoding, text.data(), text.size(), bytes.c_str());
  text.resize(Wcs_Len(text.c_str()));
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    char16_t line[kLineSize];
    Wcs_CopyN(line, kLineSize, text.c_str() + start, end - start);
    Wcs_Trim(line);
    if (Wcs_AsciiICompareN(line, u"#EXTM3U", 7) == 0) return ERR_NONE;
    if (line[0] && line[0] != u'#' && NamesMedia(list, url, line)) return ERR_NONE;
    start = end + 1;
  }
  return ERR_INVALID_DATA;
}

ErrorCode M3u_ReadEntry(PlaylistFormat* list, char16_t* url, size_t urlSize, char16_t* title, size_t titleSize,
                        Tick* length) {
  auto* m = reinterpret_cast<M3uPlaylist*>(list);
  StartReading(list);
  char16_t line[kLineSize];
  while (ReadLine(list, line, kLineSize)) {
    if (!line[0]) continue;
    if (line[0] == u'#') {
      const char16_t* cursor = line;
      int32_t seconds = -1;
      if (Text_Scan(&cursor, u"#EXTINF: %d ,", &seconds)) {
        while (Wcs_IsSpace(*cursor)) ++cursor;
        m->Length = SecondsToTicks(seconds);
        Wcs_Copy(m->Title, PLAYLIST_TITLE_SIZE, cursor);
      }
      continue;
    }
    const bool given = GiveEntry(line, m->Title, m->Length, url, urlSize, title, titleSize, length);
    m->Title[0] = 0;
    m->Length = TICK_NOT_SET;
    if (given) return ERR_NONE;
  }
  return ERR_END_OF_FILE;
}

ErrorCode M3u_WriteEntry(PlaylistFormat* list, const char16_t* url, const char16_t* title, Tick length) {
  if (!url) return ERR_NONE;
  XmlWriter* w = &list->Writer;
  if (FirstWrite(list)) Xml_WriteText(w, u"#EXTM3U\n");
  ++list->Word;
  char16_t text[PLAYLIST_TITLE_SIZE], target[PLAYLIST_URL_SIZE];
  OneLine(text, PLAYLIST_TITLE_SIZE, title);
  OneLine(target, PLAYLIST_URL_SIZE, url);
  if (length >= 0 || text[0])
    Xml_Printf(w, u"#EXTINF:%d,%s\n", length >= 0 ? length / TICKSPERSEC : -1, static_cast<const char16_t*>(text));
  Xml_Printf(w, u"%s\n", static_cast<const char16_t*>(target));
  return ERR_NONE;
}

}  // namespace

}  // namespace playlist

using namespace playlist;

const MetaEntry g_M3uPlaylistClass[] = {
    MetaClass(M3U_PLAYLIST_CLASS),
    MetaSize<M3uPlaylist>(),
    MetaText(CTEXT_NAME, u"M3U playlist files (M3U)"),
    MetaText(CTEXT_CONTENT_TYPES, u"audio/x-mpegurl,audio/mpegurl"),
    MetaText(CTEXT_EXTENSIONS, u"m3u:P;m3u8:P"),
    MetaText(CTEXT_PROBE,
             u"and(text,gt(512,length),!stri('[playlist]'),!stri('<html>'),!stri('<?rss'),or(eq(lines,1),eq(lines,0)))=70:0"),
    META_PLAYLIST_MEMBER(Open, M3u_Open),
    META_PLAYLIST_MEMBER(ReadEntry, M3u_ReadEntry),
    META_PLAYLIST_MEMBER(WriteEntry, M3u_WriteEntry),
    META_DEFAULT(TYPE_TICK, M3uPlaylist, Length, TICK_NOT_SET),
    MetaEnd(PLAYLIST_FORMAT_CLASS),
};
