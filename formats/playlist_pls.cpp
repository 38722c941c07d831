// PLS lists: "FileN=", "TitleN=" and "LengthN=" lines, grouped into entries
// by their number N in the order the numbers first change.
#include "formats/playlist.h"
#include "formats/playlist_text.h"
#include "framework/text/text_cursor.h"
#include "framework/text/wcs.h"

namespace playlist {

namespace {

// Gathers the lines that share a number into one entry, and writes entries back in the same key
// form. An entry ends when a line with another number appears, so Pls_ReadEntry reads one line
// ahead: it hands over the finished entry, stores the new line's value in PlsPlaylist and lets the
// next call go on from there. The end of the text hands over the last entry. Writing counts its
// entries in the base's Word, which the closing call puts out as the total.
constexpr size_t kCollectSize = 1024;

struct PlsPlaylist {
  PlaylistFormat Base;
  int32_t Number;  // of the entry being collected, -1 none
  char16_t Url[kCollectSize];
  char16_t Title[kCollectSize];
  int32_t Seconds;  // -1 none
};
// The casts between PlaylistFormat and PlsPlaylist rely on Base lying at the start of the object.
static_assert(std::is_standard_layout_v<PlsPlaylist>);

void Clear(PlsPlaylist* p, int32_t number) {
  p->Number = number;
  p->Url[0] = 0;
  p->Title[0] = 0;
  p->Seconds = -1;
}

ErrorCode Pls_Open(PlaylistFormat* list) {
  Clear(reinterpret_cast<PlsPlaylist*>(list), -1);
  return ERR_NONE;
}

// The value after '=' when the line is "<name>N = value".
bool Field(const char16_t* line, const char16_t* pattern, int32_t* number, const char16_t** value) {
  const char16_t* cursor = line;
  if (!Text_Scan(&cursor, pattern, number)) return false;
  while (Wcs_IsSpace(*cursor)) ++cursor;
  *value = cursor;
  // The value points into the caller's line, so it has to be copied before the next ReadLine.
  return true;
}

ErrorCode Pls_ReadEntry(PlaylistFormat* list, char16_t* url, size_t urlSize, char16_t* title, size_t titleSize,
                        Tick* length) {
  auto* p = reinterpret_cast<PlsPlaylist*>(list);
  StartReading(list);
  char16_t line[kLineSize];
  for (;;) {
    if (!ReadLine(list, line, kLineSize)) {
      const bool given = GiveEntry(p->Url, p->Title, SecondsToTicks(p->Seconds), url, urlSize, title, titleSize, length);
      // Leaves no URL behind, so a further call at the end of the text reports ERR_END_OF_FILE.
      Clear(p, -1);
      if (given) return ERR_NONE;
      return ERR_END_OF_FILE;
    }
    enum { kFile, kTitle, kLength } kind;
    int32_t number = 0;
    const char16_t* value = nullptr;
    if (Field(line, u"FILE%d =", &number, &value))
      kind = kFile;
    else if (Field(line, u"TITLE%d =", &number, &value))
      kind = kTitle;
    else if (Field(line, u"LENGTH%d =", &number, &value))
      kind = kLength;
    else
      continue;
    // Remembered instead of returned at once: the line just read belongs to the next entry and
    // would be lost if it were not stored first.
    bool given = false;
    // With File1, Title1, File2 the third line gives entry 1 and starts entry 2. A Title1 coming
    // after File2 would start a new entry without a URL, which is dropped.
    if (number != p->Number) {
      // A new number ends the entry collected so far.
      if (p->Url[0])
        given = GiveEntry(p->Url, p->Title, SecondsToTicks(p->Seconds), url, urlSize, title, titleSize, length);
      Clear(p, number);
    }
    switch (kind) {
      case kFile: Wcs_Copy(p->Url, kCollectSize, value); break;
      case kTitle: Wcs_Copy(p->Title, kCollectSize, value); break;
      case kLength: {
        const char16_t* cursor = value;
        int32_t seconds = -1;
        // An unreadable length counts as none; SecondsToTicks turns any negative number into
        // TICK_NOT_SET.
        p->Seconds = Text_ReadInt(&cursor, &seconds) ? seconds : -1;
        break;
      }
    }
    if (given) return ERR_NONE;
  }
}

ErrorCode Pls_WriteEntry(PlaylistFormat* list, const char16_t* url, const char16_t* title, Tick length) {
  XmlWriter* w = &list->Writer;
  // Done before the closing check, so that an empty list gets its header and Word is 0, not -1, in
  // NumberOfEntries.
  if (FirstWrite(list)) Xml_WriteText(w, u"[playlist]\n");
  if (!url) {
    Xml_Printf(w, u"NumberOfEntries=%d\n", list->Word);
    Xml_WriteText(w, u"Version=2\n");
    return ERR_NONE;
  }
  // Raised before use: the first entry is File1.
  const int32_t n = ++list->Word;
  char16_t text[PLAYLIST_TITLE_SIZE], target[PLAYLIST_URL_SIZE];
  OneLine(text, PLAYLIST_TITLE_SIZE, title);
  OneLine(target, PLAYLIST_URL_SIZE, url);
  Xml_Printf(w, u"File%d=%s\n", n, static_cast<const char16_t*>(target));
  if (text[0]) Xml_Printf(w, u"Title%d=%s\n", n, static_cast<const char16_t*>(text));
  // Whole seconds, the remainder dropped; an unknown length writes no line and reads back as -1.
  if (length >= 0) Xml_Printf(w, u"Length%d=%d\n", n, length / TICKSPERSEC);
  return ERR_NONE;
}

}  // namespace

}  // namespace playlist

using namespace playlist;

const MetaEntry g_PlsPlaylistClass[] = {
    MetaClass(PLS_PLAYLIST_CLASS),
    MetaSize<PlsPlaylist>(),
    MetaPriority(1001),
    MetaText(CTEXT_NAME, u"PLS playlist files (PLS)"),
    MetaText(CTEXT_CONTENT_TYPES, u"audio/x-scpls,audio/scpls"),
    MetaText(CTEXT_EXTENSIONS, u"pls:P"),
    MetaText(CTEXT_PROBE, u"and(text,scan(64,stri('[playlist]'),0,fwd))=70"),
    META_PLAYLIST_MEMBER(Open, Pls_Open),
    META_PLAYLIST_MEMBER(ReadEntry, Pls_ReadEntry),
    META_PLAYLIST_MEMBER(WriteEntry, Pls_WriteEntry),
    META_DEFAULT(TYPE_INT, PlsPlaylist, Number, -1),
    META_DEFAULT(TYPE_INT, PlsPlaylist, Seconds, -1),
    MetaEnd(PLAYLIST_FORMAT_CLASS),
};
