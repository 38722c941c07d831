// Windows Media metafiles: ASX XML (ENTRY elements with REF, TITLE and
// DURATION children; ENTRYREF naming another list) and the "[Reference]"
// INI form ("RefN=" lines). A file of this name that is really a media file
// (the binary header GUID) is refused so that the container readers take it.
#include <cstring>

#include "formats/playlist.h"
#include "formats/playlist_text.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "framework/stream/stream.h"
#include "framework/text/text_cursor.h"
#include "framework/text/wcs.h"

namespace playlist {

namespace {

// 75B22630-668E-11CF-A6D9-00AA0062CE6C as stored.
constexpr uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr size_t kNameSize = 32;
constexpr size_t kTextSize = 1024;

// Reading state that lives from one ReadEntry call to the next: tags fill Url, Title and Length
// until a closing tag, an ENTRYREF or the end of the text hands them over. Base stays the first
// member, because the methods receive a PlaylistFormat pointer and cast it to this type.
struct AsxPlaylist {
  PlaylistFormat Base;
  int32_t ReferenceForm;  // the "[Reference]" form: RefN lines
  int32_t Depth;          // of entries; -1 outside any
  char16_t Url[PLAYLIST_URL_SIZE];
  // Has meaning while Url is filled; the first URL of an entry is taken whatever its priority.
  int32_t UrlPriority;
  char16_t Title[PLAYLIST_TITLE_SIZE];
  Tick Length;
};
static_assert(std::is_standard_layout_v<AsxPlaylist>);

// An empty Url is the mark for "no entry": GiveEntry refuses it, so a cleared entry can be offered
// without harm.
void ClearEntry(AsxPlaylist* a) {
  a->Url[0] = 0;
  a->UrlPriority = 0;
  a->Title[0] = 0;
  a->Length = TICK_NOT_SET;
}

// Resets the entry state, then settles which of the two forms ReadEntry will follow. The GUID is
// compared on the peeked bytes before the byte-order mark is skipped, as it has to match from the
// very first byte.
ErrorCode Asx_Open(PlaylistFormat* list) {
  auto* a = reinterpret_cast<AsxPlaylist*>(list);
  TextReader* r = &list->Reader;
  a->ReferenceForm = 0;
  a->Depth = -1;
  ClearEntry(a);
  const uint8_t* head = Text_Peek(r, sizeof(kAsfHeaderGuid));
  if (head && std::memcmp(head, kAsfHeaderGuid, sizeof(kAsfHeaderGuid)) == 0) {
    Text_Open(r, nullptr, Context_Of(list));
    return ERR_INVALID_DATA;
  }
  Xml_SkipBom(r);
  a->ReferenceForm = Text_SkipSpaceMatch(r, u"[Reference]");
  return ERR_NONE;
}

// Tag and attribute names match in either case, so "<Entry>" and "<ENTRY>" are the same. An end
// tag arrives with its slash as part of the name.
bool Is(const char16_t* name, const char16_t* tag) { return Wcs_AsciiIEqual(name, tag); }

// The value of the start tag's attribute name (empty when it has none).
void ReadAttr(TextReader* r, const char16_t* wanted, char16_t* out, size_t size) {
  out[0] = 0;
  char16_t name[kNameSize];
  while (Xml_ReadAttrName(r, name, kNameSize)) {
    if (Is(name, wanted))
      (void)Xml_ReadAttrValue(r, out, size);
    else
      Xml_SkipAttrValue(r);
  }
}

// REF: of its HREF attributes (and of the entry's REF elements) the URL
// whose stream class has the highest protocol priority wins.
void ReadRef(AsxPlaylist* a) {
  TextReader* r = &a->Base.Reader;
  char16_t name[kNameSize], value[kTextSize];
  while (Xml_ReadAttrName(r, name, kNameSize)) {
    if (!Is(name, u"HREF")) {
      Xml_SkipAttrValue(r);
      continue;
    }
    // A URL must leave room for its terminator; one that does not fit is passed over rather than
    // cut, and the next HREF gets its chance.
    if (!Xml_ReadAttrValue(r, value, kTextSize) || !value[0] || Wcs_Len(value) >= PLAYLIST_URL_SIZE) continue;
    const int32_t priority = Stream_ProtocolPriority(a, value);
    // On equal priority the earlier URL stays: with priorities 10, 20 and 20 the second is kept.
    // UrlPriority lasts across the REF elements of an entry until ClearEntry.
    if (!a->Url[0] || priority > a->UrlPriority) {
      Wcs_Copy(a->Url, PLAYLIST_URL_SIZE, value);
      a->UrlPriority = priority;
    }
  }
}

// Gives one entry per matching line, in file order; the number is scanned but not used for
// sorting. This form carries no titles or durations, and a line whose URL is empty or too long is
// skipped.
ErrorCode ReadReferenceForm(AsxPlaylist* a, char16_t* url, size_t urlSize, char16_t* title, size_t titleSize,
                            Tick* length) {
  char16_t line[kLineSize];
  while (ReadLine(&a->Base, line, kLineSize)) {
    const char16_t* cursor = line;
    int32_t number = 0;
    if (!Text_Scan(&cursor, u"REF%d =", &number)) continue;
    while (Wcs_IsSpace(*cursor)) ++cursor;
    if (GiveEntry(cursor, u"", TICK_NOT_SET, url, urlSize, title, titleSize, length)) return ERR_NONE;
  }
  return ERR_END_OF_FILE;
}

// Hands over the entry collected so far and starts the next.
bool GiveCollected(AsxPlaylist* a, char16_t* url, size_t urlSize, char16_t* title, size_t titleSize, Tick* length) {
  // GiveEntry copies the fields out before they are cleared. Clearing also follows a refusal, so
  // that the title and duration of a refused entry do not pass to the next one.
  const bool given = GiveEntry(a->Url, a->Title, a->Length, url, urlSize, title, titleSize, length);
  ClearEntry(a);
  return given;
}

// Resumes at the tag after the one that ended the previous call and reads on until an entry can be
// given. Entries without a usable URL are passed over in the same loop.
ErrorCode Asx_ReadEntry(PlaylistFormat* list, char16_t* url, size_t urlSize, char16_t* title, size_t titleSize,
                        Tick* length) {
  auto* a = reinterpret_cast<AsxPlaylist*>(list);
  if (a->ReferenceForm) return ReadReferenceForm(a, url, urlSize, title, titleSize, length);
  TextReader* r = &list->Reader;
  char16_t name[kNameSize], text[kTextSize];
  while (Xml_ReadTag(r, name, kNameSize)) {
    if (Is(name, u"ENTRY")) {
      ++a->Depth;
    } else if (Is(name, u"ENTRYREF")) {
      ReadAttr(r, u"HREF", text, kTextSize);
      // An element closed within its own tag has no "/ENTRYREF" to lower Depth again. For an open
      // one Depth goes from -1 to 0 here, and the end tag, met in the next call, brings it back to
      // -1 with nothing left to give.
      if (!r->EmptyElement) ++a->Depth;
      if (text[0] && Wcs_Len(text) < PLAYLIST_URL_SIZE) {
        // The reference stands alone: anything collected before it is dropped, so it is given
        // without title or length.
        ClearEntry(a);
        Wcs_Copy(a->Url, PLAYLIST_URL_SIZE, text);
        if (GiveCollected(a, url, urlSize, title, titleSize, length)) return ERR_NONE;
      }
    } else if (Is(name, u"/ENTRY") || Is(name, u"/ENTRYREF")) {
      // A stray end tag must not take Depth below -1, or the next ENTRY would raise it just to -1
      // and its TITLE would be reported as the list's.
      if (a->Depth >= 0) --a->Depth;
      if (GiveCollected(a, url, urlSize, title, titleSize, length)) return ERR_NONE;
    } else if (Is(name, u"TITLE")) {
      if (!Xml_ReadText(r, text, kTextSize)) text[0] = 0;
      // Inside an entry the title is kept until the handover; outside, it names the list and goes
      // to the tag hook at once.
      if (a->Depth >= 0)
        Wcs_Copy(a->Title, PLAYLIST_TITLE_SIZE, text);
      else
        Playlist_ReportTag(list, FOURCC("TIT2"), -1, text);
    } else if (Is(name, u"REF")) {
      ReadRef(a);
    } else if (Is(name, u"AUTHOR") || Is(name, u"COPYRIGHT")) {
      if (!Xml_ReadText(r, text, kTextSize)) text[0] = 0;
      Playlist_ReportTag(list, Is(name, u"AUTHOR") ? FOURCC("TEXT") : FOURCC("TCOP"), a->Depth, text);
    } else if (Is(name, u"DURATION")) {
      ReadAttr(r, u"VALUE", text, kTextSize);
      // Without a VALUE the length stays as it was, TICK_NOT_SET unless set earlier in the entry.
      if (text[0]) a->Length = Str_ToTicks(text);
    }
  }
  // A list cut off inside an entry still gives the entry it named.
  if (GiveCollected(a, url, urlSize, title, titleSize, length)) return ERR_NONE;
  return ERR_END_OF_FILE;
}

// A null url is the closing call. The header check comes before it, so a list without entries
// still becomes a complete document. The length is not written.
ErrorCode Asx_WriteEntry(PlaylistFormat* list, const char16_t* url, const char16_t* title, Tick) {
  XmlWriter* w = &list->Writer;
  if (FirstWrite(list)) {
    Xml_WriteText(w, u"<ASX version = \"3.0\">\n");
    Xml_WriteText(w, u"  <PARAM NAME = \"Encoding\" VALUE = \"UTF-8\" />\n");
  }
  if (!url) {
    Xml_WriteText(w, u"</ASX>\n");
    return ERR_NONE;
  }
  // FirstWrite moved Word from -1 to 0; counting up from there keeps the header from being written
  // again.
  ++list->Word;
  Xml_WriteText(w, u"  <ENTRY>\n");
  if (title && title[0]) {
    Xml_WriteText(w, u"    <TITLE>");
    // Titles and URLs are escaped because a plain "&" or "<" in them would break the XML.
    Xml_WriteEscaped(w, title, PLAYLIST_TITLE_SIZE);
    Xml_WriteText(w, u"</TITLE>\n");
  }
  Xml_WriteText(w, u"    <REF HREF = \"");
  Xml_WriteEscaped(w, url, PLAYLIST_URL_SIZE);
  Xml_WriteText(w, u"\" />\n");
  Xml_WriteText(w, u"  </ENTRY>\n");
  return ERR_NONE;
}

}  // namespace

}  // namespace playlist

using namespace playlist;

// The probe looks for the same two openings that Asx_Open tells apart, and the defaults repeat the
// values ClearEntry and Asx_Open set.
const MetaEntry g_AsxPlaylistClass[] = {
    MetaClass(ASX_PLAYLIST_CLASS),
    MetaSize<AsxPlaylist>(),
    MetaText(CTEXT_NAME, u"Windows metafiles (ASX,WMX,WVX,WAX)"),
    MetaText(CTEXT_CONTENT_TYPES, u"video/x-ms-asf,text/x-asx"),
    MetaText(CTEXT_EXTENSIONS, u"asx:P;wmx:P;wmweb:P;wmwebasf:P;wmwebasx:P;wvx:V;wax:A"),
    MetaText(CTEXT_PROBE, u"and(text,or(scan(64,stri('<ASX'),0,fwd),scan(64,stri('[Reference]'),0,fwd)))=70"),
    META_PLAYLIST_MEMBER(Open, Asx_Open),
    META_PLAYLIST_MEMBER(ReadEntry, Asx_ReadEntry),
    META_PLAYLIST_MEMBER(WriteEntry, Asx_WriteEntry),
    META_DEFAULT(TYPE_INT, AsxPlaylist, Depth, -1),
    META_DEFAULT(TYPE_TICK, AsxPlaylist, Length, TICK_NOT_SET),
    MetaEnd(PLAYLIST_FORMAT_CLASS),
};
