// M3U lists: one URL per line; '#' starts a comment, except "#EXTINF:",
// whose seconds and title belong to the next URL.
#include "formats/playlist.h"
#include "formats/playlist_text.h"
#include "framework/text/text_cursor.h"
#include "framework/text/wcs.h"

namespace playlist {

namespace {

struct M3uPlaylist {
  PlaylistFormat Base;
  char16_t Title[PLAYLIST_TITLE_SIZE];  // of the next URL, from its "#EXTINF"
  Tick Length;
};
static_assert(std::is_standard_layout_v<M3uPlaylist>);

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
    META_PLAYLIST_MEMBER(ReadEntry, M3u_ReadEntry),
    META_PLAYLIST_MEMBER(WriteEntry, M3u_WriteEntry),
    META_DEFAULT(TYPE_TICK, M3uPlaylist, Length, TICK_NOT_SET),
    MetaEnd(PLAYLIST_FORMAT_CLASS),
};
