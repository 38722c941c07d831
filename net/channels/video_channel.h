// The online video service's channel (YUTC), its settings (YUTB), its
// entries (YTET) and the stream class that plays an entry URL (YTPO).
//
// The channel reads the service's Atom feeds (standard feeds by section, a
// user's uploads and favourites, text searches), one page at a time,
// through the downloader; each entry becomes a VideoEntry whose URL
// (VIDEO_ENTRY_SCHEME "://" id) plays through VideoStream: it fetches the
// entry, chooses the format, asks the service's web host for a playback
// token, opens the media through the HTTP stream and steps down to a lower
// format when the service answers that a format is not found.
//
// The service is reached only through two settings of YUTB that config.xml
// holds, empty by default and not on the settings pages: the feed API base
// (VIDEO_SET_FEED_BASE, an http or https URL ending in "/feeds/api/") and
// the web host (VIDEO_SET_WEB_HOST). Without them a channel lists nothing
// and entry URLs answer ERR_NOT_SUPPORTED.
//
// Only what remote content may name safely is taken from it: media URLs
// of the schemes http, https and rtsp, thumbnails of http and https.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "framework/stream/text_reader.h"
#include "net/channels/channel.h"

inline constexpr FourCC VIDEO_CHANNEL_CLASS = FOURCC("YUTC");
inline constexpr FourCC VIDEO_CHANNEL_SET_CLASS = FOURCC("YUTB");
inline constexpr FourCC VIDEO_ENTRY_CLASS = FOURCC("YTET");
inline constexpr FourCC VIDEO_STREAM_CLASS = FOURCC("YTPO");
inline constexpr int32_t VIDEO_PRIORITY = 1020;
inline constexpr const char16_t* VIDEO_ENTRY_SCHEME = u"vidsvc";

// Parameters of YUTB.
inline constexpr uint32_t VIDEO_SET_USER = 0x110;        // string, saved: whose uploads and favourites
inline constexpr uint32_t VIDEO_SET_FORMAT = 0x111;      // enum YTFM, saved: preferred format
inline constexpr uint32_t VIDEO_SET_TIME_SCOPE = 0x113;  // enum YTTM, saved
inline constexpr uint32_t VIDEO_SET_FEED_BASE = 0x114;   // string, saved, not shown: "FeedBase"
inline constexpr uint32_t VIDEO_SET_WEB_HOST = 0x115;    // string, saved, not shown: "WebHost"
// Parameter of YTET: the chosen format.
inline constexpr uint32_t VIDEO_ENTRY_FORMAT = 0x200;

// Sections (CHSE), orders (YTSO) and time scopes (YTTM).
inline constexpr int32_t VIDEO_SECTION_SEARCH = -1;
inline constexpr int32_t VIDEO_SECTION_UPLOADS = 16;
inline constexpr int32_t VIDEO_SECTION_FAVORITES = 17;
inline constexpr int32_t VIDEO_DEFAULT_FORMAT = 7;
inline constexpr int32_t VIDEO_DEFAULT_TIME_SCOPE = 2;

// Resolve states of VideoStream.
inline constexpr int32_t VIDEO_STATE_ENTRY = 0;
inline constexpr int32_t VIDEO_STATE_TOKEN = 1;
inline constexpr int32_t VIDEO_STATE_MEDIA = 2;
inline constexpr int32_t VIDEO_STATE_OPENED = 3;

// Open flags of the token request: read, silent, page, no retries.
inline constexpr uint32_t VIDEO_TOKEN_FLAGS = 0x249;
inline constexpr size_t VIDEO_TOKEN_LINE = 1024;

struct VideoChannelSet {
  ChannelSet Base;
  char16_t User[MAXPATH];
  int32_t Format;
  int32_t TimeScope;
  char16_t FeedBase[MAXPATH];
  char16_t WebHost[MAXPATH];
};

struct VideoChannel {
  Channel Base;
  int32_t PageSize;
  Array Entries;     // VideoEntry* (owned references)
  Node* Set;         // the VideoChannelSet singleton (borrowed)
  Node* Channels;    // the Channels singleton (borrowed)
  int32_t Total;
  int32_t Order;     // CHANNEL_ORDER, YTSO
  int32_t Page;      // from 0
  int32_t Section;   // VIDEO_SECTION_SEARCH for a search
  int32_t TimeScope;
};

struct VideoEntry {
  ChannelEntry Base;
  int32_t Format;
};

struct VideoStream {
  ChannelStream Base;
  int32_t Format;  // the preferred format, then the format in use
};

static_assert(std::is_standard_layout_v<VideoChannelSet> && std::is_standard_layout_v<VideoChannel> &&
              std::is_standard_layout_v<VideoEntry> && std::is_standard_layout_v<VideoStream>);

// Whether the installed readers and decoders play a format.
bool Video_IsFormatAvailable(const void* anyNode, int32_t format);
// The setting (VIDEO_SET_FEED_BASE or VIDEO_SET_WEB_HOST) when it is an
// http or https URL, else "".
std::u16string Video_ConfigUrl(const void* anyNode, uint32_t id);
// One URL component percent-encoded as UTF-8 (Url_Encode, with '+' as %2B).
std::u16string Video_EncodeComponent(const void* anyNode, const char16_t* text);
// Whether url starts with one of the schemes of the comma-separated list
// followed by "://" (ASCII case-insensitive).
bool Video_HasScheme(const char16_t* url, const char16_t* schemes);
// The average of a rating attribute in hundredths ("4.05" is 405); false
// when it is no number.
bool Video_ParseRating(const char16_t* text, int32_t* hundredths);

// Parses one "entry" element whose start tag the reader has just read
// (its name came back): a new VideoEntry, or NULL when it has no id, no
// media URL, or its chosen format is not playable.
VideoEntry* Video_ParseEntry(const void* anyNode, TextReader* reader, int32_t preferred);

// Reads a feed document (root "feed") from stream: its entries are
// appended to the channel's, its total results replace the channel's.
void Video_ReadFeed(VideoChannel* channel, Stream* stream);

// The OpenEntry of VideoStream (video_stream.cpp).
ErrorCode Video_OpenEntry(ChannelStream* stream);

// Class blocks: YUTC, YUTB, YTET, YTPO.
extern const MetaEntry g_VideoChannelClasses[];
