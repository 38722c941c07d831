// RSS 2.0 feeds (podcasts included) read as playlists: each item with a
// playable enclosure is an entry with its title and duration; the feed's
// title, refresh interval, item numbers, dates, authors and categories go
// to the tag hook, where the media library keeps them as a podcast list.
#include <climits>

#include "engine/demux/demux.h"
#include "engine/readers/playlist_format.h"
#include "formats/playlist.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "framework/stream/xml.h"
#include "framework/text/date.h"
#include "framework/text/format.h"
#include "framework/text/text_cursor.h"
#include "framework/text/wcs.h"

namespace {

constexpr size_t kNameSize = 32;
constexpr size_t kTextSize = 1024;
constexpr char16_t kDefaultRefresh[] = u"10800";  // seconds, when the feed gives no ttl
constexpr int32_t kSecondsPerMinute = 60;

struct RssFeed {
  PlaylistFormat Base;
  int32_t Started;          // the document was opened
  int32_t Ended;            // the end of the feed was reported
  int32_t RefreshReported;  // a ttl was seen
  int32_t ItemIndex;        // -1 before the first item with a URL
  char16_t Url[PLAYLIST_URL_SIZE];  // of the item being read
  char16_t Title[PLAYLIST_TITLE_SIZE];
  Tick Duration;
};
static_assert(std::is_standard_layout_v<RssFeed>);

ErrorCode Rss_Open(PlaylistFormat* list) {
  auto* f = reinterpret_cast<RssFeed*>(list);
  f->Started = f->Ended = f->RefreshReported = 0;
  f->ItemIndex = -1;
  f->Url[0] = f->Title[0] = 0;
  f->Duration = TICK_NOT_SET;
  return ERR_NONE;
}

void ReportNumber(RssFeed* f, FourCC tag, int32_t entry, int32_t value) {
  char16_t text[16];
  Fmt_Print(text, CountOf(text), u"%d", value);
  Playlist_ReportTag(&f->Base, tag, entry, text);
}

// enclosure or media:content: the first playable URL of the item wins.
void ReadEnclosure(RssFeed* f, bool wantDuration) {
  TextReader* r = &f->Base.Reader;
  char16_t name[kNameSize], url[kTextSize] = {}, type[kTextSize] = {}, duration[kTextSize] = {};
  while (Xml_ReadAttrName(r, name, kNameSize)) {
    char16_t* value = Wcs_Compare(name, u"url") == 0    ? url
                      : Wcs_Compare(name, u"type") == 0 ? type
                      : Wcs_Compare(name, u"duration") == 0 && wantDuration && f->Duration == TICK_NOT_SET
                          ? duration
                          : nullptr;
    if (value)
      (void)Xml_ReadAttrValue(r, value, kTextSize);
    else
      Xml_SkipAttrValue(r);
  }
  Xml_FinishElement(r);
  if (!url[0] || Wcs_Len(url) >= PLAYLIST_URL_SIZE) return;
  if (f->Url[0] && Wcs_Compare(f->Url, url) != 0) return;
  // A type no reader plays (a web page, say) is no entry.
  if (type[0] && !Class_FindByText(Context_Of(f), nullptr, FORMAT_CLASS, CTEXT_CONTENT_TYPES, type)) return;
  Wcs_Copy(f->Url, PLAYLIST_URL_SIZE, url);
  if (duration[0]) f->Duration = Str_ToTicks(duration);
}

void ReadDate(RssFeed* f, const char16_t* text) {
  DateSeconds date = Date_ParseRfc822(text);
  if (!date) date = Date_ParseIso(text);
  if (date) ReportNumber(f, FOURCC("DTCR"), f->ItemIndex, date);
}

// One item: true when it names a playable URL (it is then an entry).
bool ReadItem(RssFeed* f, bool wantTitle, bool wantDuration) {
  TextReader* r = &f->Base.Reader;
  f->Url[0] = f->Title[0] = 0;
  f->Duration = TICK_NOT_SET;
  ++f->ItemIndex;
  ReportNumber(f, FOURCC("TRCK"), f->ItemIndex, f->ItemIndex + 1);
  bool titled = false;
  char16_t name[kNameSize], text[kTextSize];
  Xml_SkipAttrs(r);
  while (Xml_NextChild(r, name, kNameSize)) {
    auto is = [&](const char16_t* tag) { return Wcs_Compare(name, tag) == 0; };
    if (is(u"title") && wantTitle && !titled) {
      Xml_ReadElementText(r, text, kTextSize);
      Wcs_Copy(f->Title, PLAYLIST_TITLE_SIZE, text);
      titled = true;
    } else if (is(u"itunes:duration") && wantDuration) {
      Xml_ReadElementText(r, text, kTextSize);
      f->Duration = text[0] ? Str_ToTicks(text) : TICK_NOT_SET;
    } else if (is(u"pubDate")) {
      Xml_ReadElementText(r, text, kTextSize);
      ReadDate(f, text);
    } else if (is(u"media:group")) {
      Xml_SkipAttrs(r);
      while (Xml_NextChild(r, name, kNameSize))
        if (Wcs_Compare(name, u"media:content") == 0) ReadEnclosure(f, wantDuration);
    } else if (is(u"enclosure") || is(u"media:content")) {
      ReadEnclosure(f, wantDuration);
    } else if ((is(u"dc:creator") || is(u"itunes:author")) && wantTitle) {
      Xml_ReadElementText(r, text, kTextSize);
      Playlist_ReportTag(&f->Base, FOURCC("TPE1"), f->ItemIndex, text);
    } else if (is(u"category") || is(u"media:category")) {
      Xml_ReadElementText(r, text, kTextSize);
      Playlist_ReportTag(&f->Base, FOURCC("KEYW"), f->ItemIndex, text);
    }
  }
  if (f->Url[0]) return true;
  --f->ItemIndex;  // an item without a playable URL does not count
  return false;
}

ErrorCode EndOfFeed(RssFeed* f) {
  if (!f->Ended) {
    f->Ended = 1;
    if (f->ItemIndex >= 0 && Playlist_HasTagHook(&f->Base)) {
      if (!f->RefreshReported) Playlist_ReportTag(&f->Base, FOURCC("RFSH"), -1, kDefaultRefresh);
      ReportNumber(f, FOURCC("TTRK"), -1, f->ItemIndex + 1);
    }
  }
  return ERR_END_OF_FILE;
}

// Opens the document and moves into its channel; false when it is no RSS
// document or has no channel.
bool StartFeed(RssFeed* f) {
  TextReader* r = &f->Base.Reader;
  Xml_SkipBom(r);
  if (!Xml_Open(r, f->Base.Input, Context_Of(f), u"RSS", false)) return false;
  char16_t name[kNameSize];
  while (Xml_NextChild(r, name, kNameSize))
    if (Wcs_Compare(name, u"channel") == 0) {
      Xml_SkipAttrs(r);  // its children come next
      return true;
    }
  return false;
}

ErrorCode Rss_ReadEntry(PlaylistFormat* list, char16_t* url, size_t urlSize, char16_t* title, size_t titleSize,
                        Tick* length) {
  auto* f = reinterpret_cast<RssFeed*>(list);
  if (f->Ended) return ERR_END_OF_FILE;
  if (!f->Started) {
    f->Started = 1;
    if (!StartFeed(f)) return EndOfFeed(f);
  }
  TextReader* r = &list->Reader;
  char16_t name[kNameSize], text[kTextSize];
  while (Xml_NextChild(r, name, kNameSize)) {
    if (Wcs_Compare(name, u"title") == 0) {
      Xml_ReadElementText(r, text, kTextSize);
      Playlist_ReportTag(list, FOURCC("TIT2"), -1, text);
    } else if (Wcs_Compare(name, u"ttl") == 0) {
      Xml_ReadElementText(r, text, kTextSize);
      const char16_t* cursor = text;
      int32_t minutes = 0;
      if (Text_ReadInt(&cursor, &minutes) && minutes >= 0 && minutes <= INT32_MAX / kSecondsPerMinute) {
        ReportNumber(f, FOURCC("RFSH"), -1, minutes * kSecondsPerMinute);
        f->RefreshReported = 1;
      }
    } else if (Wcs_Compare(name, u"item") == 0) {
      if (!ReadItem(f, title != nullptr, length != nullptr)) continue;
      if (Wcs_Len(f->Url) >= urlSize) continue;
      Wcs_Copy(url, urlSize, f->Url);
      if (title && titleSize) Wcs_Copy(title, titleSize, f->Title);
      if (length) *length = f->Duration;
      return ERR_NONE;
    }
  }
  return EndOfFeed(f);
}

}  // namespace

const MetaEntry g_RssFeedClass[] = {
    MetaClass(RSS_FEED_CLASS),
    MetaSize<RssFeed>(),
    MetaPriority(999),
    MetaText(CTEXT_NAME, u"RSS feeds (RSS,XML)"),
    MetaText(CTEXT_CONTENT_TYPES, u"application/rss+xml,application/xml"),
    MetaText(CTEXT_EXTENSIONS, u"rss:P"),
    MetaText(CTEXT_PROBE,
             u"and(text,fwdscan(16,stri('<?xml'),0,fwd,5),space,fwdscan(512,stri('<rss'),0,fwd,4),space)=200"),
    META_PLAYLIST_MEMBER(Open, Rss_Open),
    META_PLAYLIST_MEMBER(ReadEntry, Rss_ReadEntry),
    META_DEFAULT(TYPE_BOOL, PlaylistFormat, IsFeed, 1),
    META_DEFAULT(TYPE_INT, RssFeed, ItemIndex, -1),
    META_DEFAULT(TYPE_TICK, RssFeed, Duration, TICK_NOT_SET),
    MetaEnd(PLAYLIST_FORMAT_CLASS),
};
