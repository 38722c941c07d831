/*
 * Turns an online video service's XML feeds into browsable pages of entries, and describes its
 * channel, settings, entry and stream classes to the object system. Selecting a section or
 * searching fixes the page state, builds a feed URL and requests a download; the callback parses
 * the feed into entries and then notifies listeners. Turning a page or changing the order goes
 * through the same load path with the stored state. A new load cancels the pending one and drops
 * the entries held, so borrowed entry pointers last only until then. An entry survives parsing
 * only with an id, a media URL and a format that the registered classes can play.
 */
#include "net/channels/video_channel.h"

#include <climits>
#include <cstring>
#include <span>
#include <vector>

#include "engine/graph/codec.h"
#include "engine/demux/demux.h"
#include "engine/graph/packet.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "framework/stream/xml.h"
#include "framework/text/date.h"
#include "framework/text/format.h"
#include "framework/text/text_cursor.h"
#include "framework/text/wcs.h"
#include "h264/avc.h"
#include "net/http/download.h"

namespace {

constexpr size_t kNameSize = 64;
// ReadAttrs hands this size to the reader for each output, so a buffer named in an Attr needs at
// least this many characters.
constexpr size_t kTextSize = 2048;
constexpr int32_t kFeedPriority = 1;
// Pixels across a 720p picture: the H.264 decoder refuses pictures wider
// than AVC_MAX_WIDTH, so the 720p format never plays while that holds.
constexpr int kWidth720p = 1280;

Node* NodeOf(VideoChannel* c) { return &c->Base.Base; }

// --- formats ---------------------------------------------------------------------------

struct FormatNeeds {
  // A format counts as available only when the container and both codecs are found;
  // Video_IsFormatAvailable checks them.
  int32_t Format;
  const char16_t* Container;  // "rtsp" (a scheme), or a file name for its reader
  const char16_t* Video;
  const char16_t* Audio;
};
// A format without a row here is never available. Format 5 has none because OfferFormat turns it
// into 10 before the lookup.
constexpr FormatNeeds kFormats[] = {
    {1, u"rtsp", u"vcodec/h263", u"acodec/0x0057"},     {2, u"x.mov", u"vcodec/h263", u"acodec/0x0057"},
    {6, u"rtsp", u"vcodec/mp4v", u"acodec/0xAAC0"},     {7, u"x.mov", u"vcodec/mp4v", u"acodec/0xAAC0"},
    {10, u"x.flv", u"vcodec/h263", u"acodec/0x0050"},   {11, u"x.flv", u"vcodec/h264", u"acodec/0xAAC0"},
    {12, u"x.flv", u"vcodec/h263", u"acodec/0x0050"},   {18, u"x.mov", u"vcodec/h264", u"acodec/0xAAC0"},
    {19, u"x.flv", u"vcodec/h263", u"acodec/0x0050"},   {21, u"x.mov", u"vcodec/h264", u"acodec/0xAAC0"},
};

// --- reading the feed --------------------------------------------------------------------

// The attributes of the current start tag that are asked for (name, out)
// pairs; the element is then finished.
struct Attr {
  const char16_t* Name;
  char16_t* Out;
};
// Consumes the whole element, so the caller's next Xml_NextChild moves on to a sibling.
void ReadAttrs(TextReader* r, std::span<const Attr> wanted) {
  char16_t name[kNameSize];
  // Clearing first makes an absent attribute read as an empty string instead of the text left by
  // an earlier element, since callers reuse their buffers.
  for (const Attr& a : wanted) a.Out[0] = 0;
  while (Xml_ReadAttrName(r, name, kNameSize)) {
    char16_t* out = nullptr;
    for (const Attr& a : wanted)
      if (Wcs_Compare(name, a.Name) == 0) out = a.Out;
    // The value has to be consumed even when nobody wants it, or the next Xml_ReadAttrName would
    // not stand at a name.
    if (out)
      (void)Xml_ReadAttrValue(r, out, kTextSize);
    else
      Xml_SkipAttrValue(r);
  }
  Xml_FinishElement(r);
}

// Only a leading number is asked for; what follows it in the text is not looked at.
bool ReadInt(const char16_t* text, int32_t* value) {
  const char16_t* cursor = text;
  return Text_ReadInt(&cursor, value);
}

void SetText(VideoEntry* e, uint32_t id, const char16_t* text) {
  Node_SetValue(&e->Base.Base, id, TYPE_STRING, text);
}

// One media:content candidate: it replaces the choice so far when there is
// none, when it is playable and the choice is not, and otherwise when it is
// the preferred format or the choice is neither preferred nor higher. A
// playable choice never gives way to a candidate that cannot play.
void OfferFormat(const void* anyNode, VideoEntry* e, bool* chosen, const char16_t* url, int32_t format,
                 int32_t preferred) {
  // An unusable URL leaves the choice so far untouched. The scheme rtsp is let through because
  // formats 1 and 6 are played over it.
  if (!url[0] || !Video_HasScheme(url, u"http,https,rtsp")) return;
  if (format == 5) format = 10;
  const bool playable = Video_IsFormatAvailable(anyNode, format);
  const bool current = e->Base.Playable != 0;
  // The first candidate is taken even when it cannot play; Playable then stays 0, and
  // Video_ParseEntry drops the entry unless a playable candidate follows.
  bool replace = !*chosen || (!current && playable);
  // Reached with equal playability on both sides, or with a playable choice and an unplayable
  // candidate, which this test stops. With 18 preferred and all playable, offers of 10, 18 and 21
  // end at 18: it replaces 10 as the preferred format, and 21 is then refused although it is
  // higher.
  if (!replace && (playable || !current))
    replace = format == preferred || (e->Format != preferred && e->Format < format);
  if (!replace) return;
  *chosen = true;
  // URL, format and playability change together, so that they describe the same candidate; the
  // next offer is compared with them.
  SetText(e, CHANNEL_ENTRY_MEDIA_URL, url);
  e->Format = format;
  e->Base.Playable = playable ? 1 : 0;
}

// The caller owns the chosen flag, so several media groups in one entry compete for a single
// choice. Elements may come in any order.
void ReadMediaGroup(const void* anyNode, TextReader* r, VideoEntry* e, bool* chosen, int32_t preferred) {
  char16_t name[kNameSize];
  std::vector<char16_t> text(kTextSize), value(kTextSize);
  bool thumbnail = false;
  Xml_SkipAttrs(r);
  while (Xml_NextChild(r, name, kNameSize)) {
    auto is = [&](const char16_t* tag) { return Wcs_Compare(name, tag) == 0; };
    if (is(u"media:content")) {
      const Attr attrs[] = {{u"url", text.data()}, {u"yt:format", value.data()}};
      ReadAttrs(r, attrs);
      int32_t format = 0;
      // A content element without a readable yt:format is passed over, since its playability could
      // not be judged.
      if (ReadInt(value.data(), &format)) OfferFormat(anyNode, e, chosen, text.data(), format, preferred);
    } else if (is(u"media:thumbnail")) {
      const Attr attrs[] = {{u"url", text.data()}};
      ReadAttrs(r, attrs);
      // The first http or https thumbnail of the group wins; later ones are read only to get past
      // them.
      if (!thumbnail && Video_HasScheme(text.data(), u"http,https")) {
        SetText(e, CHANNEL_ENTRY_THUMBNAIL, text.data());
        thumbnail = true;
      }
    } else if (is(u"yt:duration")) {
      const Attr attrs[] = {{u"seconds", value.data()}};
      ReadAttrs(r, attrs);
      int32_t seconds = 0;
      if (ReadInt(value.data(), &seconds) && seconds >= 0) {
        // The product is formed in 64 bits and capped before the cast, so a huge duration becomes
        // the largest 32-bit value instead of wrapping round.
        const int64_t ticks = std::min<int64_t>(int64_t{seconds} * TICKSPERSEC, INT32_MAX);
        const Tick duration = static_cast<Tick>(ticks);
        Node_SetValue(&e->Base.Base, CHANNEL_ENTRY_DURATION, TYPE_TICK, &duration);
      }
    } else {
      uint32_t id = 0;
      if (is(u"media:title")) id = CHANNEL_ENTRY_TITLE;
      else if (is(u"media:description")) id = CHANNEL_ENTRY_DESCRIPTION;
      else if (is(u"media:category")) id = CHANNEL_ENTRY_CATEGORY;
      else if (is(u"media:keywords")) id = CHANNEL_ENTRY_KEYWORDS;
      if (!id) continue;  // skipped whole by the next Xml_NextChild
      Xml_ReadElementText(r, text.data(), kTextSize);
      // An empty element stores nothing, so the parameter can still answer as absent rather than
      // as an empty string.
      if (text[0]) SetText(e, id, text.data());
    }
  }
}

// Stores where the average lies on the scale from min to max, as a fraction. The three attributes
// are all needed, and an average of 0 counts as not rated.
void ReadRating(TextReader* r, VideoEntry* e) {
  char16_t min[kTextSize], max[kTextSize], average[kTextSize];
  const Attr attrs[] = {{u"min", min}, {u"max", max}, {u"average", average}};
  ReadAttrs(r, attrs);
  int32_t low = 0, high = 0, hundredths = 0;
  if (!ReadInt(min, &low) || !ReadInt(max, &high) || !Video_ParseRating(average, &hundredths)) return;
  // An empty scale has no rating (and would divide by zero).
  if (high <= low || hundredths == 0) return;
  // Works in hundredths to match Video_ParseRating, and in 64 bits so that the scaling cannot
  // overflow. With min 1, max 5 and average 4.53 this gives 453 - 100 = 353 over 4 * 100 = 400, a
  // rating of 0.8825.
  const int64_t num = int64_t{hundredths} - int64_t{low} * 100;
  const int64_t den = (int64_t{high} - low) * 100;
  Fraction rating{};
  Value_NarrowFraction(&rating, num, den);
  Node_SetValue(&e->Base.Base, CHANNEL_ENTRY_RATING, TYPE_FRACTION, &rating);
}

// --- the channel ---------------------------------------------------------------------------

size_t EntryCount(VideoChannel* c) { return Array_Count<VideoEntry*>(&c->Entries); }

// The array holds one reference to each entry, given up here. Pointers handed out by
// Video_GetEntry are borrowed and must not be used past this point.
void ReleaseEntries(VideoChannel* c) {
  for (VideoEntry* e : std::span(Array_Data<VideoEntry*>(&c->Entries), EntryCount(c))) Node_Release(&e->Base.Base);
  Array_Clear(&c->Entries);
}

void SetBusy(VideoChannel* c, bool busy) {
  // The field is set before the notification, so a listener that reads it back sees the new state.
  c->Base.QueryBusy = busy ? 1 : 0;
  Node_Notify(NodeOf(c), CHANNEL_QUERY_BUSY);
}

void Video_OnFeed(void* data, Stream* stream, ErrorCode result);

// The callback and data pointer must be the same pair that RequestFeed registers, as they identify
// the download to cancel.
void CancelFeed(VideoChannel* c) { Download_Cancel(c, &Video_OnFeed, c); }

// Ends a load with the entries held.
void FeedDone(VideoChannel* c) {
  // Busy is cleared first because Video_GetTotal refuses while it is set; a listener told of the
  // new count can then read the total. During the busy notification itself ResultCount still has
  // its former value.
  SetBusy(c, false);
  c->Base.ResultCount = static_cast<int32_t>(EntryCount(c));
  Node_Notify(NodeOf(c), CHANNEL_RESULT_COUNT);
}

int32_t PreferredFormat(VideoChannel* c) {
  return c->Set ? reinterpret_cast<VideoChannelSet*>(c->Set)->Format : VIDEO_DEFAULT_FORMAT;
}

void Video_OnFeed(void* data, Stream* stream, ErrorCode result) {
  auto* c = static_cast<VideoChannel*>(data);
  // A failed download skips the parsing, so the load ends with the empty list that BeginLoad left.
  // The stream is closed and the busy state cleared on either path.
  if (stream && result == ERR_NONE) Video_ReadFeed(c, stream);
  Stream_Close(stream);
  FeedDone(c);
}

// Appends the paging, order and time scope to url and requests it.
void RequestFeed(VideoChannel* c, std::u16string url, bool withTime) {
  // The parameters are appended without a leading separator, so url must arrive ending in "?" or
  // "&", as both loaders arrange.
  static constexpr const char16_t* kTimes[] = {u"all_time", u"today", u"this_week", u"this_month"};
  static constexpr const char16_t* kOrders[] = {u"relevance", u"published", u"viewCount", u"rating"};
  char16_t text[MAXPATH];
  if (withTime && c->TimeScope >= 0 && c->TimeScope < 4) url += std::u16string(u"time=") + kTimes[c->TimeScope] + u"&";
  // The feed counts entries from 1, so page 2 with 6 entries per page starts at 2 * 6 + 1 = 13.
  // The 64-bit product is capped before it is printed as an int.
  const int64_t start = int64_t{c->Page} * c->PageSize + 1;
  Fmt_Print(text, MAXPATH, u"max-results=%d&start-index=%d", c->PageSize,
            static_cast<int32_t>(std::min<int64_t>(start, INT32_MAX)));
  url += text;
  // An order outside the table leaves the parameter out instead of reading past the array.
  if (c->Order >= 0 && c->Order < 4) url += std::u16string(u"&orderby=") + kOrders[c->Order];
  // Busy goes up before the request, so that the FeedDone which ends the load comes after it. A
  // refused request ends the load at once, with no entries.
  SetBusy(c, true);
  if (Download_Request(c, url.c_str(), kFeedPriority, DOWNLOAD_MODE_EXPIRES, &Video_OnFeed, c) != ERR_NONE)
    FeedDone(c);
}

// Starts a load: the pending download is cancelled and the entries go.
// False (the channel then stays empty) without a feed base.
bool BeginLoad(VideoChannel* c, std::u16string* base) {
  // Cancelling comes first: a late callback from the former download would otherwise append its
  // entries to the new list.
  CancelFeed(c);
  ReleaseEntries(c);
  // With the total at 0, Video_HasNextPage answers no until the new feed has reported its own
  // count.
  c->Total = 0;
  *base = Video_ConfigUrl(c, VIDEO_SET_FEED_BASE);
  if (!base->empty()) return true;
  // Listeners are still told, because the download just cancelled may have left the channel marked
  // busy and its old count in place.
  FeedDone(c);
  return false;
}

// Builds the path for the current section. The path is appended directly to the feed base, which
// therefore has to end with a slash.
void Video_LoadFeed(VideoChannel* c) {
  std::u16string url;
  if (!BeginLoad(c, &url)) return;
  static constexpr const char16_t* kStandard[] = {u"top_rated",      u"top_favorites", u"most_viewed",
                                                  u"most_discussed", u"most_linked",   u"most_responded",
                                                  u"recently_featured", u"watch_on_mobile"};
  const char16_t* user = c->Set ? reinterpret_cast<VideoChannelSet*>(c->Set)->User : u"";
  bool withTime = true;
  // The section number is the index into kStandard, so the two orders must stay in step: section 2
  // gives "standardfeeds/most_viewed". Only the first six feeds are asked for with a time scope.
  if (c->Section >= 0 && c->Section < 8) {
    url += std::u16string(u"standardfeeds/") + kStandard[c->Section];
    withTime = c->Section < 6;
  } else if (c->Section == VIDEO_SECTION_UPLOADS || c->Section == VIDEO_SECTION_FAVORITES) {
    // The user name is typed in by the user and becomes part of the path, so it is encoded first.
    url += u"users/" + Video_EncodeComponent(c, user) +
           (c->Section == VIDEO_SECTION_UPLOADS ? u"/uploads" : u"/favorites");
    withTime = false;
  } else {
    // Any other section number falls back to the uploads of one fixed account.
    url += u"users/tandrix/uploads";
  }
  url += u"?";
  RequestFeed(c, std::move(url), withTime);
}

void Video_LoadSearch(VideoChannel* c) {
  std::u16string url;
  if (!BeginLoad(c, &url)) return;
  // The text is read back from the channel's own value rather than passed in, which lets Reload
  // repeat the search for another page or order.
  const char16_t* query = Node_GetStringValue(NodeOf(c), CHANNEL_QUERY_TEXT);
  url += u"videos?vq=" + Video_EncodeComponent(c, query ? query : u"") + u"&";
  RequestFeed(c, std::move(url), false);
}

// Repeats the current query with the Page, PageSize and TimeScope already stored, so changed
// settings take effect only with the next section or search.
void Reload(VideoChannel* c) {
  if (c->Section == VIDEO_SECTION_SEARCH)
    Video_LoadSearch(c);
  else
    Video_LoadFeed(c);
}

// Page size and time scope from the settings, page 0.
void StartQuery(VideoChannel* c, int32_t section) {
  c->Page = 0;
  c->Section = section;
  // The size is copied for the life of the query because the start index is computed from it: if
  // it went from 6 to 10 while page 2 was shown, the index would jump from 13 to 21. Zero, a
  // negative number or no CHAS singleton gives the default.
  const int32_t size = c->Channels ? Node_GetInt(c->Channels, CHANNELS_RESULTS_PER_PAGE) : 0;
  c->PageSize = size > 0 ? size : CHANNELS_DEFAULT_PAGE_SIZE;
  c->TimeScope = c->Set ? reinterpret_cast<VideoChannelSet*>(c->Set)->TimeScope : VIDEO_DEFAULT_TIME_SCOPE;
}

// Success means only that the load was started or ended empty; the outcome reaches listeners
// through the busy and count notifications.
ErrorCode Video_SelectSection(Channel* channel, int32_t section) {
  auto* c = reinterpret_cast<VideoChannel*>(channel);
  StartQuery(c, section);
  // The query text belongs to a search, so it is removed when a section takes over.
  Node_RemoveValue(NodeOf(c), CHANNEL_QUERY_TEXT, TYPE_STRING);
  Video_LoadFeed(c);
  return ERR_NONE;
}

ErrorCode Video_Search(Channel* channel, const char16_t* text) {
  auto* c = reinterpret_cast<VideoChannel*>(channel);
  StartQuery(c, VIDEO_SECTION_SEARCH);
  // Must be stored before Video_LoadSearch, which takes the text from this value. A null text
  // searches for the empty string.
  Node_SetValue(NodeOf(c), CHANNEL_QUERY_TEXT, TYPE_STRING, text ? text : u"");
  Video_LoadSearch(c);
  return ERR_NONE;
}

ChannelEntry* Video_GetEntry(Channel* channel, int32_t index) {
  auto* c = reinterpret_cast<VideoChannel*>(channel);
  // Checked against the array rather than ResultCount, which keeps the former count while a load
  // is running and the array is already empty.
  if (index < 0 || static_cast<size_t>(index) >= EntryCount(c)) return nullptr;
  return &Array_Data<VideoEntry*>(&c->Entries)[index]->Base;
}

int Video_HasNextPage(Channel* channel) {
  auto* c = reinterpret_cast<VideoChannel*>(channel);
  // With 13 results and 6 per page, page 1 has a successor (6 * 2 = 12 < 13) and page 2 has none
  // (18). The 64-bit product cannot overflow.
  return int64_t{c->PageSize} * (int64_t{c->Page} + 1) < c->Total ? 1 : 0;
}
int Video_HasPreviousPage(Channel* channel) { return reinterpret_cast<VideoChannel*>(channel)->Page > 0 ? 1 : 0; }
int Video_CanOrder(Channel*) { return 1; }

ErrorCode Video_NextPage(Channel* channel) {
  // Also refuses while a load is waiting for its feed, since the total is 0 then.
  if (!Video_HasNextPage(channel)) return ERR_INVALID_DATA;
  auto* c = reinterpret_cast<VideoChannel*>(channel);
  ++c->Page;
  Reload(c);
  return ERR_NONE;
}

ErrorCode Video_PreviousPage(Channel* channel) {
  // Depends on the page number alone, so going back also works during a load, whose download is
  // then cancelled by the reload.
  if (!Video_HasPreviousPage(channel)) return ERR_INVALID_DATA;
  auto* c = reinterpret_cast<VideoChannel*>(channel);
  --c->Page;
  Reload(c);
  return ERR_NONE;
}

// Runs after CHANNEL_ORDER has been stored, so the reload already asks for the new order. The page
// number is kept.
ErrorCode Video_Refresh(VideoChannel* c) {
  Reload(c);
  return ERR_NONE;
}

ErrorCode Video_GetTotal(VideoChannel* c, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  // While a load runs Total has been reset to 0, which would be mistaken for a query without
  // results.
  if (c->Base.QueryBusy) return ERR_INVALID_DATA;
  std::memcpy(out, &c->Total, sizeof(int32_t));
  return ERR_NONE;
}

ErrorCode Video_ListSections(VideoChannel* c, uint32_t, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, sizeof(int32_t));
  if (!list) return ERR_INVALID_PARAM;
  // Values and Texts are filled in step, the i-th text naming the i-th value. The search section
  // is left out, as it is entered through Video_Search.
  for (int32_t section : {0, 1, 2, 3, 4, 5, 6, 7, VIDEO_SECTION_UPLOADS, VIDEO_SECTION_FAVORITES}) {
    if (!Array_Append(&list->Values, &section, sizeof(section), 0) ||
        !Array_AppendText(&list->Texts, Node_GetLangText(c, FOURCC("CHSE"), section), false, 0)) {
      // A failure in either append frees the whole list, so the caller never receives values and
      // texts of different lengths.
      EnumList_Free(list);
      return ERR_OUT_OF_MEMORY;
    }
  }
  return ERR_NONE;
}

ErrorCode Video_GetSection(VideoChannel* c, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  std::memcpy(out, &c->Section, sizeof(int32_t));
  return ERR_NONE;
}

ErrorCode VideoChannel_Create(VideoChannel* c) {
  Array_InitOn(&c->Entries, nullptr);
  c->Base.CanQueryText = 1;
  // Either singleton may be null, so users of these pointers test them first and fall back to
  // defaults. Both are borrowed: VideoChannel_Delete does not release them.
  c->Set = Node_FindSingleton(c, VIDEO_CHANNEL_SET_CLASS);
  c->Channels = Node_FindSingleton(c, CHANNELS_CLASS);
  c->PageSize = CHANNELS_DEFAULT_PAGE_SIZE;
  c->TimeScope = VIDEO_DEFAULT_TIME_SCOPE;
  return ERR_NONE;
}

void VideoChannel_Delete(VideoChannel* c) {
  // The pending download holds this channel as its callback data, so it has to be cancelled before
  // anything is freed.
  CancelFeed(c);
  ReleaseEntries(c);
  Array_Free(&c->Entries);
  Node_RemoveValue(NodeOf(c), CHANNEL_QUERY_TEXT, TYPE_STRING);
}

// --- the settings and the entry ----------------------------------------------------------

ErrorCode VideoSet_Create(VideoChannelSet* s) {
  Wcs_Copy(s->User, MAXPATH, u"tandrix");
  return ERR_NONE;
}

// Keeps formats that cannot be played out of the settings list. A value of the wrong size is
// tested as format 0, which has no row in kFormats and is refused.
int Video_OfferFormat(Node* node, uint32_t, const void* value, size_t size) {
  int32_t format = 0;
  if (size == sizeof(format)) std::memcpy(&format, value, sizeof(format));
  return Video_IsFormatAvailable(node, format) ? 1 : 0;
}

ErrorCode VideoEntry_GetUrl(ChannelEntry* entry, char16_t* out, size_t count) {
  if (!out || !count) return ERR_INVALID_PARAM;
  // Gives the entry's id under the service's own scheme, not the media URL chosen from the feed.
  // VIDEO_STREAM_CLASS registers that scheme and so receives the URL when it is opened.
  Fmt_Print(out, count, u"%s://%s", VIDEO_ENTRY_SCHEME, ChannelEntry_Text(entry, CHANNEL_ENTRY_ID));
  return ERR_NONE;
}

}  // namespace

void Video_ReadFeed(VideoChannel* c, Stream* stream) {
  TextReader r{};
  Xml_SkipBom(&r);
  if (Xml_Open(&r, stream, Node_Context(NodeOf(c)), u"FEED", false)) {
    // Read once, so that all entries of a feed are judged by the same preference.
    const int32_t preferred = PreferredFormat(c);
    char16_t name[kNameSize], text[kTextSize];
    while (Xml_NextChild(&r, name, kNameSize)) {
      if (Wcs_Compare(name, u"entry") == 0) {
        VideoEntry* e = Video_ParseEntry(c, &r, preferred);
        // A null entry was rejected by the parser, so a page may hold fewer entries than its size.
        // If the append fails the array has not taken over the reference, and it is released here.
        if (e && !Array_Append(&c->Entries, &e, sizeof(e), 0)) Node_Release(&e->Base.Base);
      } else if (Wcs_Compare(name, u"openSearch:totalResults") == 0) {
        Xml_ReadElementText(&r, text, kTextSize);
        int32_t total = 0;
        // This is the service's own count, which includes entries dropped while parsing, so paging
        // stays aligned with the feed's indexes. An unreadable or negative number leaves 0.
        if (ReadInt(text, &total) && total >= 0) c->Total = total;
      }
    }
  }
  // Detaches the reader on success and failure alike, before Video_OnFeed closes the stream it was
  // reading.
  Text_Open(&r, nullptr, nullptr);
}

bool Video_IsFormatAvailable(const void* anyNode, int32_t format) {
  if (format == 21 && AVC_MAX_WIDTH < kWidth720p) return false;
  Context* context = Context_Of(anyNode);
  for (const FormatNeeds& f : kFormats) {
    if (f.Format != format) continue;
    // An rtsp row needs a stream class for that scheme, the other rows a format class that accepts
    // the sample file name. For 18 that means a reader for "x.mov" plus the H.264 and AAC codecs.
    const bool container = Wcs_Compare(f.Container, u"rtsp") == 0
                               ? Class_FindByText(context, nullptr, FOURCC("STRM"), CTEXT_SCHEMES, f.Container) != 0
                               : Class_FindForMedia(context, nullptr, FORMAT_CLASS, nullptr, f.Container, nullptr, 0) != 0;
    return container && Class_FindByText(context, nullptr, FLOW_CLASS, CTEXT_CONTENT_TYPES, f.Video) != 0 &&
           Class_FindByText(context, nullptr, FLOW_CLASS, CTEXT_CONTENT_TYPES, f.Audio) != 0;
  }
  return false;
}

bool Video_HasScheme(const char16_t* url, const char16_t* schemes) {
  if (!url || !schemes) return false;
  size_t n = 0;
  while (url[n] && url[n] != u':') ++n;
  // The tests run left to right and stop at the first mismatch, so a short string is not read past
  // its terminator.
  if (!n || url[n] != u':' || url[n + 1] != u'/' || url[n + 2] != u'/') return false;
  for (const char16_t* s = schemes; *s;) {
    size_t m = 0;
    while (s[m] && s[m] != u',') ++m;
    // Comparing the lengths first keeps "http" from matching the start of "https".
    if (m == n && Wcs_AsciiICompareN(url, s, n) == 0) return true;
    // Steps over a comma only when there is one, so the loop ends on the terminator after the last
    // scheme.
    s += m + (s[m] ? 1 : 0);
  }
  return false;
}

// An empty result covers every failure: no settings singleton, an unreadable value, or a scheme
// other than http and https. BeginLoad takes it as having no feed to load.
std::u16string Video_ConfigUrl(const void* anyNode, uint32_t id) {
  Node* set = Node_FindSingleton(anyNode, VIDEO_CHANNEL_SET_CLASS);
  char16_t value[MAXPATH];
  if (!set || Node_GetString(set, id, value, MAXPATH) != ERR_NONE || !Video_HasScheme(value, u"http,https")) return {};
  return value;
}

std::u16string Video_EncodeComponent(const void* anyNode, const char16_t* text) {
  if (!text) text = u"";
  // Twelve characters for each input character leave room for four bytes written as %XX, plus one
  // for the terminator.
  std::vector<char16_t> out(Wcs_Len(text) * 12 + 1);
  Url_Encode(anyNode, out.data(), out.size(), text);
  std::u16string encoded;
  for (const char16_t* p = out.data(); *p; ++p) {
    // A plus sign left in the text would be read as a space in a query string, so "c++" ends up as
    // "c%2B%2B".
    if (*p == u'+')
      encoded += u"%2B";
    else
      encoded += *p;
  }
  return encoded;
}

bool Video_ParseRating(const char16_t* text, int32_t* hundredths) {
  if (!text || !hundredths) return false;
  const char16_t* p = text;
  int32_t whole = 0;
  // The upper bound keeps whole * 100 plus up to 99 hundredths within 32 bits. On failure the
  // output is left untouched.
  if (!Text_ReadInt(&p, &whole) || whole < 0 || whole > INT32_MAX / 100 - 100) return false;
  int32_t fraction = 0;
  if (*p == u'.') {
    // The digits after the point are tenths and hundredths; further digits
    // are below what the rating keeps.
    ++p;
    // The scale runs 10, 1, 0, so "4.537" adds 50, 3 and 0 to give 453, and "4.5" gives 450.
    for (int32_t scale = 10; Wcs_IsDigit(*p); ++p, scale /= 10) fraction += (*p - u'0') * scale;
  }
  *hundredths = whole * 100 + fraction;
  return true;
}

// Returns an entry the caller owns, or null when it is unusable. Either way the element is
// consumed, so the feed loop can go on with the next one.
VideoEntry* Video_ParseEntry(const void* anyNode, TextReader* r, int32_t preferred) {
  auto* e = reinterpret_cast<VideoEntry*>(Node_Create(anyNode, VIDEO_ENTRY_CLASS));
  if (!e) {
    Xml_SkipElement(r);
    return nullptr;
  }
  // Construction sets this to 1, but OfferFormat reads it as the playability of the choice so far,
  // and the final check relies on it. It has to start at 0.
  e->Base.Playable = 0;
  bool chosen = false;
  char16_t name[kNameSize];
  std::vector<char16_t> text(kTextSize), value(kTextSize);
  Xml_SkipAttrs(r);
  while (Xml_NextChild(r, name, kNameSize)) {
    auto is = [&](const char16_t* tag) { return Wcs_Compare(name, tag) == 0; };
    if (is(u"id")) {
      Xml_ReadElementText(r, text.data(), kTextSize);
      // Keeps what follows the last slash: "videos/abc123" gives "abc123", and a text without a
      // slash is kept whole. One that ends in a slash gives an empty id, and the entry is dropped.
      const char16_t* id = text.data();
      for (const char16_t* p = id; *p; ++p)
        if (*p == u'/') id = p + 1;
      SetText(e, CHANNEL_ENTRY_ID, id);
    } else if (is(u"media:group")) {
      ReadMediaGroup(anyNode, r, e, &chosen, preferred);
    } else if (is(u"author")) {
      Xml_SkipAttrs(r);
      // This loop overwrites name, which the outer tag tests also use, so no further tag test may
      // follow it in the same pass.
      while (Xml_NextChild(r, name, kNameSize))
        if (Wcs_Compare(name, u"name") == 0) {
          Xml_ReadElementText(r, text.data(), kTextSize);
          if (text[0]) SetText(e, CHANNEL_ENTRY_AUTHOR, text.data());
        }
    } else if (is(u"published")) {
      Xml_ReadElementText(r, text.data(), kTextSize);
      const DateSeconds date = Date_ParseIso(text.data());
      // A zero date means the text could not be parsed, so the parameter stays absent.
      if (date) Node_SetValue(&e->Base.Base, CHANNEL_ENTRY_PUBLISHED, TYPE_DATE, &date);
    } else if (is(u"gd:rating")) {
      ReadRating(r, e);
    } else if (is(u"yt:statistics")) {
      const Attr attrs[] = {{u"viewCount", value.data()}};
      ReadAttrs(r, attrs);
      int32_t views = 0;
      if (ReadInt(value.data(), &views) && views >= 0)
        Node_SetValue(&e->Base.Base, CHANNEL_ENTRY_VIEWS, TYPE_INT, &views);
    }
  }
  // Tested only after the whole element has been read, because the children may come in any order.
  // VideoEntry_GetUrl needs the id.
  if (!ChannelEntry_Text(&e->Base, CHANNEL_ENTRY_ID)[0] || !ChannelEntry_Text(&e->Base, CHANNEL_ENTRY_MEDIA_URL)[0] ||
      !e->Base.Playable) {
    Node_Release(&e->Base.Base);
    return nullptr;
  }
  return e;
}

// Each block ends by naming the class it builds on. TimeScope is limited to 0..3, the indexes of
// kTimes in RequestFeed. FeedBase gets no default here or in VideoSet_Create, and loads end empty
// until it holds an http or https URL.
const MetaEntry g_VideoChannelClasses[] = {
    MetaClass(VIDEO_CHANNEL_CLASS),
    MetaSize<VideoChannel>(),
    MetaPriority(VIDEO_PRIORITY),
    MetaText(CTEXT_NAME, u"Video Service"),
    MetaConst(CHANNEL_ICON, reinterpret_cast<uintptr_t>(u"youtube.png")),
    MetaConst(CHANNEL_LARGE_ICON, reinterpret_cast<uintptr_t>(u"lgyoutube.png")),
    MetaCreate<VideoChannel_Create>(),
    MetaDelete<VideoChannel_Delete>(),
    META_METHOD(ChannelVmt, SelectSection, Video_SelectSection),
    META_METHOD(ChannelVmt, QueryText, Video_Search),
    META_METHOD(ChannelVmt, GetEntry, Video_GetEntry),
    META_METHOD(ChannelVmt, HasNextPage, Video_HasNextPage),
    META_METHOD(ChannelVmt, HasPreviousPage, Video_HasPreviousPage),
    META_METHOD(ChannelVmt, CanOrder, Video_CanOrder),
    META_METHOD(ChannelVmt, NextPage, Video_NextPage),
    META_METHOD(ChannelVmt, PreviousPage, Video_PreviousPage),
    MetaType(CHANNEL_TOTAL_COUNT, TYPE_INT | TFLAG_READONLY),
    MetaGet<Video_GetTotal>(CHANNEL_TOTAL_COUNT),
    MetaType(CHANNEL_SECTION, TYPE_INT | TFLAG_READONLY),
    MetaGet<Video_GetSection>(CHANNEL_SECTION),
    MetaGet<Video_ListSections>(CHANNEL_SECTION | PARAM_ENUM_LIST),
    MetaName(CHANNEL_ORDER, u"Order"),
    MetaType(CHANNEL_ORDER, TYPE_INT | TFLAG_SAVE),
    META_STORE(CHANNEL_ORDER, TYPE_INT, VideoChannel, Order),
    MetaOptions(CHANNEL_ORDER, POPT_SKIP_UNCHANGED),
    MetaPostSet<Video_Refresh>(CHANNEL_ORDER),
    MetaEnum(CHANNEL_ORDER, FOURCC("YTSO")),
    MetaGet<Param_GetEnumList>(CHANNEL_ORDER | PARAM_ENUM_LIST),
    MetaType(CHANNEL_QUERY_TEXT, TYPE_STRING | TFLAG_READONLY),
    MetaStoreValue(CHANNEL_QUERY_TEXT, TYPE_STRING),
    MetaEnd(CHANNEL_CLASS, true),

    MetaClass(VIDEO_CHANNEL_SET_CLASS),
    MetaSize<VideoChannelSet>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SAVE),
    MetaPriority(VIDEO_PRIORITY),
    MetaText(CTEXT_NAME, u"Video Service"),
    MetaConst(CHANNEL_SET_ICON, reinterpret_cast<uintptr_t>(u"youtube.png")),
    MetaText(CHANNEL_SET_NOTICE, u"Videos and their titles belong to their owners and to the service that offers them."),
    MetaCreate<VideoSet_Create>(),
    META_DEFAULT(TYPE_INT, VideoChannelSet, Format, VIDEO_DEFAULT_FORMAT),
    META_DEFAULT(TYPE_INT, VideoChannelSet, TimeScope, VIDEO_DEFAULT_TIME_SCOPE),
    MetaName(VIDEO_SET_USER, u"User"),
    MetaType(VIDEO_SET_USER, TYPE_STRING | TFLAG_SAVE | TFLAG_SETTING),
    META_STORE_STRING(VIDEO_SET_USER, VideoChannelSet, User),
    MetaText(VIDEO_SET_USER, u"Username"),
    MetaName(VIDEO_SET_FORMAT, u"Format"),
    MetaType(VIDEO_SET_FORMAT, TYPE_INT | TFLAG_SAVE),
    META_STORE(VIDEO_SET_FORMAT, TYPE_INT, VideoChannelSet, Format),
    MetaEnum(VIDEO_SET_FORMAT, FOURCC("YTFM")),
    MetaEnumFilter<Video_OfferFormat>(VIDEO_SET_FORMAT),
    MetaGet<Param_GetEnumList>(VIDEO_SET_FORMAT | PARAM_ENUM_LIST),
    MetaText(VIDEO_SET_FORMAT, u"Preferred Format"),
    MetaName(VIDEO_SET_TIME_SCOPE, u"TimeScope"),
    MetaType(VIDEO_SET_TIME_SCOPE, TYPE_INT | TFLAG_SAVE),
    META_STORE(VIDEO_SET_TIME_SCOPE, TYPE_INT, VideoChannelSet, TimeScope),
    MetaMin(VIDEO_SET_TIME_SCOPE, 0),
    MetaMax(VIDEO_SET_TIME_SCOPE, 3),
    MetaEnum(VIDEO_SET_TIME_SCOPE, FOURCC("YTTM")),
    MetaGet<Param_GetEnumList>(VIDEO_SET_TIME_SCOPE | PARAM_ENUM_LIST),
    MetaText(VIDEO_SET_TIME_SCOPE, u"Queries Time Scope"),
    MetaName(VIDEO_SET_FEED_BASE, u"FeedBase"),
    MetaType(VIDEO_SET_FEED_BASE, TYPE_STRING | TFLAG_SAVE),
    META_STORE_STRING(VIDEO_SET_FEED_BASE, VideoChannelSet, FeedBase),
    MetaName(VIDEO_SET_WEB_HOST, u"WebHost"),
    MetaType(VIDEO_SET_WEB_HOST, TYPE_STRING | TFLAG_SAVE),
    META_STORE_STRING(VIDEO_SET_WEB_HOST, VideoChannelSet, WebHost),
    MetaEnd(CHANNEL_SET_CLASS, true),

    MetaClass(VIDEO_ENTRY_CLASS),
    MetaSize<VideoEntry>(),
    MetaFlags(CFLAG_TRANSIENT),
    MetaText(CTEXT_NAME, u"VideoEntry"),
    META_METHOD(ChannelEntryVmt, GetUrl, VideoEntry_GetUrl),
    MetaName(VIDEO_ENTRY_FORMAT, u"Format"),
    MetaType(VIDEO_ENTRY_FORMAT, TYPE_INT | TFLAG_READONLY),
    META_STORE(VIDEO_ENTRY_FORMAT, TYPE_INT, VideoEntry, Format),
    MetaEnd(CHANNEL_ENTRY_CLASS, true),

    MetaClass(VIDEO_STREAM_CLASS),
    MetaSize<VideoStream>(),
    MetaText(CTEXT_NAME, u"Video Service Protocol"),
    MetaText(CTEXT_SCHEMES, VIDEO_ENTRY_SCHEME),
    MetaConst(CHANNEL_STREAM_CHANNEL_CLASS, VIDEO_CHANNEL_CLASS),
    META_METHOD(ChannelStreamVmt, OpenEntry, Video_OpenEntry),
    MetaEnd(CHANNEL_STREAM_CLASS),
};
