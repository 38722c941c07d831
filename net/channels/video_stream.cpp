// VideoStream (YTPO): plays an entry URL of the video service. Resolving
// runs in states: the entry is fetched from the feed API (state 0), a
// playback token from the web host (1), the media is opened (2) and has
// opened (3). A media request that the service answers "not found" steps
// down to a lower format: once in a blocking open, again on every pass of a
// non-blocking one.
#include <string>

#include "framework/object/class.h"
#include "framework/stream/xml.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"
#include "net/http/download.h"
#include "net/http/http_stream.h"
#include "net/channels/video_channel.h"

namespace {

// The service's code of a format ("&fmt=%d"); 0 adds no "&fmt".
int32_t ServiceCode(int32_t format) {
  switch (format) {
    case 2: return 13;
    case 7: return 17;
    case 10: return 5;
    case 11: return 34;
    case 18: return 18;
    case 19: return 6;
    case 21: return 22;
    case 12: return 0;
    default: return 1;
  }
}

// The next lower format, 0 when there is none.
int32_t LowerFormat(int32_t format) {
  switch (format) {
    case 21: return 19;
    case 19: return 18;
    case 18: return 12;
    case 12: return 11;
    case 11: return 10;
    case 7: return 2;
    default: return 0;
  }
}

VideoStream* AsVideo(ChannelStream* s) { return reinterpret_cast<VideoStream*>(s); }
VideoEntry* EntryOf(ChannelStream* s) { return reinterpret_cast<VideoEntry*>(s->Entry); }
Node* EntryNode(ChannelStream* s) { return &s->Entry->Base; }

const char16_t* EntryId(ChannelStream* s) {
  const char16_t* id = Node_GetStringValue(&s->Base.Base, CHANNEL_STREAM_ENTRY_ID);
  return id ? id : u"";
}

void CloseSide(ChannelStream* s) {
  Stream_Close(s->Side);
  s->Side = nullptr;
}

// One step down after result: true (with the entry's media URL changed)
// when the service did not find the format and a lower one exists.
bool Video_Fallback(ChannelStream* s, ErrorCode result) {
  if (result != ERR_FILE_NOT_FOUND || !s->Entry) return false;
  VideoStream* v = AsVideo(s);
  const int32_t lower = LowerFormat(v->Format);
  if (!lower) return false;
  v->Format = lower;
  std::u16string url = ChannelEntry_Text(s->Entry, CHANNEL_ENTRY_MEDIA_URL);
  const size_t cut = url.find(u"&fmt=");
  if (cut != std::u16string::npos) url.resize(cut);
  char16_t code[32];
  Fmt_Print(code, 32, u"&fmt=%d", lower == 12 ? 1 : ServiceCode(lower));
  url += code;
  Node_SetValue(EntryNode(s), CHANNEL_ENTRY_MEDIA_URL, TYPE_STRING, url.c_str());
  return true;
}

// Fills the side stream with the entry document: ERR_NEED_MORE_DATA while
// a non-blocking download runs, 0 when all of it is there.
ErrorCode FillSide(ChannelStream* s) {
  if (!Node_IsA(&s->Side->Base, DOWNLOADER_STREAM_CLASS)) return ERR_NONE;  // read as it comes
  auto* d = reinterpret_cast<DownloaderStream*>(s->Side);
  for (;;) {
    const ErrorCode e = Download_FillBuffer(d, nullptr);
    if (e != ERR_NEED_MORE_DATA || !s->Blocking) return e;
  }
}

// State 0: the entry from the feed API.
ErrorCode FetchEntry(ChannelStream* s) {
  VideoStream* v = AsVideo(s);
  if (!s->Side) {
    Node* set = Node_FindSingleton(&s->Base.Base, VIDEO_CHANNEL_SET_CLASS);
    v->Format = set ? reinterpret_cast<VideoChannelSet*>(set)->Format : VIDEO_DEFAULT_FORMAT;
    const std::u16string base = Video_ConfigUrl(s, VIDEO_SET_FEED_BASE);
    if (base.empty() || !*EntryId(s)) return ERR_NOT_SUPPORTED;
    const std::u16string url = base + u"videos/" + Video_EncodeComponent(s, EntryId(s));
    const uint32_t flags = s->OpenFlags | SFLAG_PAGE | (s->Blocking ? 0 : SFLAG_NONBLOCKING);
    s->Side = Download_OpenStream(s, url.c_str(), flags, nullptr);
    if (!s->Side) return ERR_NOT_SUPPORTED;
  }
  const ErrorCode filled = FillSide(s);
  if (filled == ERR_NEED_MORE_DATA) return filled;
  VideoEntry* entry = nullptr;
  if (filled == ERR_NONE) {
    TextReader r{};
    Xml_SkipBom(&r);
    if (Xml_Open(&r, s->Side, Node_Context(&s->Base.Base), u"ENTRY", true))
      entry = Video_ParseEntry(s, &r, v->Format);
    Text_Open(&r, nullptr, nullptr);
  }
  CloseSide(s);
  if (!entry) return ERR_INVALID_DATA;
  Node_Release(s->Entry ? EntryNode(s) : nullptr);
  s->Entry = &entry->Base;
  // A stream the feed names (RTSP, or a direct URL) is opened as it stands.
  if ((v->Format == 1 || v->Format == 6 || v->Format == 10) && entry->Format != 10) return ERR_NONE;
  Node_RemoveValue(EntryNode(s), CHANNEL_ENTRY_MEDIA_URL, TYPE_STRING);
  const std::u16string host = Video_ConfigUrl(s, VIDEO_SET_WEB_HOST);
  if (host.empty()) return ERR_NOT_SUPPORTED;
  const std::u16string url = host + u"/get_video_info?&video_id=" + Video_EncodeComponent(s, EntryId(s));
  // Always blocking and unwrapped: the reply is one short line.
  s->Side = Download_OpenStream(s, url.c_str(), VIDEO_TOKEN_FLAGS, nullptr);
  if (!s->Side) return ERR_NOT_SUPPORTED;
  s->State = VIDEO_STATE_TOKEN;
  return ERR_NONE;
}

// State 1: the token line gives the media URL.
void ReadToken(ChannelStream* s) {
  TextReader r{};
  Text_Open(&r, s->Side, Node_Context(&s->Base.Base));
  char16_t line[VIDEO_TOKEN_LINE];
  if (!Text_ReadLine(&r, line, VIDEO_TOKEN_LINE)) line[0] = 0;
  Text_Open(&r, nullptr, nullptr);
  CloseSide(s);
  std::u16string text = line;
  const size_t at = text.find(u"&token=");
  if (at == std::u16string::npos) return;
  std::u16string token = text.substr(at + 7);
  token.resize(std::min(token.size(), token.find(u'&')));
  const std::u16string host = Video_ConfigUrl(s, VIDEO_SET_WEB_HOST);
  std::u16string url = host + u"/get_video?video_id=" + Video_EncodeComponent(s, EntryId(s)) + u"&t=" +
                       Video_EncodeComponent(s, token.c_str());
  const int32_t format = AsVideo(s)->Format;
  if (format != 12) {
    char16_t code[32];
    Fmt_Print(code, 32, u"&fmt=%d", ServiceCode(format));
    url += code;
    s->State = VIDEO_STATE_MEDIA;
  }
  Node_SetValue(EntryNode(s), CHANNEL_ENTRY_MEDIA_URL, TYPE_STRING, url.c_str());
}

// Creates and opens the inner stream on the entry's media URL.
ErrorCode OpenMedia(ChannelStream* s) {
  const char16_t* url = ChannelEntry_Text(s->Entry, CHANNEL_ENTRY_MEDIA_URL);
  if (!*url) return ERR_FILE_NOT_FOUND;
  const uint32_t flags = s->OpenFlags | (s->State == VIDEO_STATE_MEDIA ? SFLAG_SILENT : 0);
  Stream* inner = Stream_Create(s, url, flags);
  if (!inner) return ERR_NOT_SUPPORTED;
  (void)Stream_Vmt(inner)->SetBlocking(inner, s->Blocking != 0);
  if (EntryOf(s)->Format == 10) {
    const int32_t format = AsVideo(s)->Format;
    const char16_t* pragma = format == 12                                   ? HTTP_PRAGMA_SEEK_START
                             : format == 10 || format == 11 || format == 19 ? HTTP_PRAGMA_SEEK_BEGIN
                                                                           : nullptr;
    if (pragma) (void)Node_SetString(&inner->Base, STREAM_PRAGMA_SET, (std::u16string(pragma) + u"\r\n").c_str());
  }
  const ErrorCode e = Stream_Vmt(inner)->Open(inner, url, flags);
  if (e != ERR_NONE && e != ERR_NEED_MORE_DATA) {
    Stream_Close(inner);
    return e;
  }
  s->Inner = inner;
  return ERR_NONE;
}

}  // namespace

ErrorCode Video_OpenEntry(ChannelStream* s) {
  if (s->State == VIDEO_STATE_ENTRY)
    if (const ErrorCode e = FetchEntry(s)) return e;
  if (s->State == VIDEO_STATE_TOKEN && s->Side) ReadToken(s);
  if (s->State == VIDEO_STATE_MEDIA && s->Side) {
    // A non-blocking media request in flight: a read of nothing drives it.
    size_t got = 0;
    const ErrorCode e = Stream_Read(s->Side, nullptr, 0, &got);
    if (e == ERR_NEED_MORE_DATA) return e;
    if (!Video_Fallback(s, e)) {
      s->Inner = s->Side;
      s->Side = nullptr;
      s->State = VIDEO_STATE_OPENED;
      const ErrorCode tags = Channel_SendEntryTags(s);
      return e != ERR_NONE ? e : tags;
    }
    CloseSide(s);
  }
  if (!s->Entry) return ERR_FILE_NOT_FOUND;
  ErrorCode e = OpenMedia(s);
  if (e != ERR_NONE && s->State == VIDEO_STATE_MEDIA && Video_Fallback(s, e)) {
    s->State = VIDEO_STATE_OPENED;
    e = OpenMedia(s);
  }
  if (e != ERR_NONE) return e;
  if (!s->Blocking && s->State == VIDEO_STATE_MEDIA) {
    s->Side = s->Inner;
    s->Inner = nullptr;
    return Video_OpenEntry(s);
  }
  return Channel_SendEntryTags(s);
}
