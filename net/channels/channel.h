// Channels: browsable online sources of media entries. A channel (CHAN)
// offers sections, an optional text query and paged results, each result a
// ChannelEntry (CHEN) with title, author, thumbnail and a URL to play. A
// ChannelSet (CHNS, a singleton per service) holds the settings of one
// service; the Channels singleton (CHAS) lists the channel classes whose
// sets are enabled and shows every set's settings on its own page, by
// forwarding them under ids of its own. A ChannelStream (CHST) resolves an
// entry URL into a playable inner stream.
//
// Everything here runs on the UI thread, except a ChannelStream, which
// belongs to the thread that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/object/meta.h"
#include "framework/object/node.h"
#include "framework/runtime/array.h"
#include "framework/stream/stream.h"

inline constexpr FourCC CHANNELS_CLASS = FOURCC("CHAS");
inline constexpr FourCC CHANNEL_CLASS = FOURCC("CHAN");
inline constexpr FourCC CHANNEL_SET_CLASS = FOURCC("CHNS");
inline constexpr FourCC CHANNEL_ENTRY_CLASS = FOURCC("CHEN");
inline constexpr FourCC CHANNEL_STREAM_CLASS = FOURCC("CHST");
inline constexpr int32_t CHANNELS_PRIORITY = 10576;

// Parameters of CHAS.
inline constexpr uint32_t CHANNELS_SELECTED = 0x100;  // FOURCC, listeners: the selected channel class
inline constexpr uint32_t CHANNELS_ENABLED = 0x101;   // bool, saved
inline constexpr uint32_t CHANNELS_LICENSE = 0x102;   // int, read-only: the notices (enum list)
inline constexpr uint32_t CHANNELS_RESULTS_PER_PAGE = 0x103;  // int, saved
// Sub-query of CHANNELS_SELECTED and CHANNELS_LICENSE: display names and
// icon paths of the enabled channel classes (EnumList, 520-byte values).
inline constexpr uint32_t CHANNELS_TEXT_LIST = 0x30000;
// Set i's parameter id p appears on CHAS as this + 64 * i + (p - 0x100).
inline constexpr uint32_t CHANNELS_FORWARD_BASE = 768;
inline constexpr uint32_t CHANNELS_FORWARD_STRIDE = 64;
inline constexpr uint32_t CHANNELS_SEPARATOR = 12;  // a separator row between two sets
// The type-word flag of a set parameter whose Set notifies its forwarded id.
inline constexpr uint32_t CHANNELS_NOTIFY_FORWARDED = 0x20000;
inline constexpr int32_t CHANNELS_DEFAULT_PAGE_SIZE = 6;

// Parameters of CHAN.
inline constexpr uint32_t CHANNEL_QUERY_BUSY = 0x100;    // bool, read-only, listeners
inline constexpr uint32_t CHANNEL_RESULT_COUNT = 0x101;  // int, read-only, listeners
inline constexpr uint32_t CHANNEL_TOTAL_COUNT = 0x102;   // int (subclasses)
inline constexpr uint32_t CHANNEL_CAN_QUERY_TEXT = 0x103;  // bool, read-only
inline constexpr uint32_t CHANNEL_SECTION_BUSY = 0x104;  // bool, read-only, listeners
inline constexpr uint32_t CHANNEL_SECTION = 0x105;       // enum (subclasses)
inline constexpr uint32_t CHANNEL_ICON = 0x106;          // string: resource path of the class's icon
inline constexpr uint32_t CHANNEL_LARGE_ICON = 0x107;    // string
inline constexpr uint32_t CHANNEL_ORDER = 0x108;         // enum (subclasses)
inline constexpr uint32_t CHANNEL_QUERY_TEXT = 0x200;    // string value (subclasses)

// Parameters of CHNS; the set's notice is the language text (class id, 0x101).
inline constexpr uint32_t CHANNEL_SET_ENABLED = 0x100;  // bool, saved, listeners
inline constexpr uint32_t CHANNEL_SET_ICON = 0xf0;      // string: resource path of the class constant 0xf0
inline constexpr uint32_t CHANNEL_SET_NOTICE = 0x101;

// Parameters of CHEN; those from THUMBNAIL on answer ERR_INVALID_DATA when absent.
inline constexpr uint32_t CHANNEL_ENTRY_ID = 0x100;           // string
inline constexpr uint32_t CHANNEL_ENTRY_MEDIA_URL = 0x102;    // string
inline constexpr uint32_t CHANNEL_ENTRY_THUMBNAIL = 0x103;    // string
inline constexpr uint32_t CHANNEL_ENTRY_TITLE = 0x104;        // string
inline constexpr uint32_t CHANNEL_ENTRY_AUTHOR = 0x105;       // string
inline constexpr uint32_t CHANNEL_ENTRY_DURATION = 0x106;     // tick
inline constexpr uint32_t CHANNEL_ENTRY_PUBLISHED = 0x107;    // DateSeconds
inline constexpr uint32_t CHANNEL_ENTRY_RATING = 0x108;       // fraction 0..1
inline constexpr uint32_t CHANNEL_ENTRY_VIEWS = 0x109;        // int
inline constexpr uint32_t CHANNEL_ENTRY_CATEGORY = 0x10a;     // string
inline constexpr uint32_t CHANNEL_ENTRY_KEYWORDS = 0x10b;     // string
inline constexpr uint32_t CHANNEL_ENTRY_DESCRIPTION = 0x10c;  // string
inline constexpr uint32_t CHANNEL_ENTRY_PLAYABLE = 0x10d;     // bool member, 1 after construction
inline constexpr uint32_t TYPE_DATE = 33;                     // DateSeconds parameters

// Parameters of CHST: the entry id (string value) and the class constant
// naming the channel class of a channel stream class (Meta).
inline constexpr uint32_t CHANNEL_STREAM_ENTRY_ID = 0x100;
inline constexpr uint32_t CHANNEL_STREAM_CHANNEL_CLASS = 0xae;
inline constexpr int32_t CHANNEL_STREAM_KIND = 3;

struct Channels {
  Node Base;
  int32_t Enabled;
  FourCC Selected;
  Array Classes;     // FourCC: the classes derived from CHAN
  Array Sets;        // Node*: the set singletons (borrowed), the i-th for the i-th class
  Array Names;       // ChannelName: "Enable %s" per class
  int32_t ResultsPerPage;
  int32_t Started;
};

struct ChannelName {
  char16_t Text[MAXPATH];
};

struct Channel {
  Node Base;
  int32_t CanQueryText;
  int32_t QueryBusy;
  int32_t SectionBusy;
  int32_t ResultCount;
};

struct ChannelEntry;

// Method table of CHAN: the node operations, then these.
struct ChannelVmt {
  NodeVmt Base;
  ErrorCode (*SelectSection)(Channel* channel, int32_t section);
  ErrorCode (*QueryText)(Channel* channel, const char16_t* text);
  ChannelEntry* (*GetEntry)(Channel* channel, int32_t index);  // borrowed, or NULL
  int (*HasNextPage)(Channel* channel);
  int (*HasPreviousPage)(Channel* channel);
  int (*CanOrder)(Channel* channel);
  ErrorCode (*NextPage)(Channel* channel);
  ErrorCode (*PreviousPage)(Channel* channel);
};

struct ChannelSet {
  Node Base;
  int32_t Enabled;
};

struct ChannelEntry {
  Node Base;
  int32_t Playable;
};

// Method table of CHEN: the node operations, then GetUrl (the URL that
// plays the entry).
struct ChannelEntryVmt {
  NodeVmt Base;
  ErrorCode (*GetUrl)(ChannelEntry* entry, char16_t* out, size_t count);
};

struct ChannelStream {
  Stream Base;
  MetaHook Tags;         // STREAM_META, kept by the stream itself
  int32_t Blocking;      // 1 after construction
  uint32_t OpenFlags;
  Stream* Side;          // used while resolving (owned)
  int32_t State;         // resolve state of the subclass
  Stream* Inner;         // the playable stream once resolved (owned)
  ChannelEntry* Entry;   // owned
};

// Method table of CHST: the stream operations, then OpenEntry.
struct ChannelStreamVmt {
  StreamVmt Base;
  ErrorCode (*OpenEntry)(ChannelStream* stream);
};

static_assert(std::is_standard_layout_v<Channels> && std::is_standard_layout_v<Channel> &&
              std::is_standard_layout_v<ChannelSet> && std::is_standard_layout_v<ChannelEntry> &&
              std::is_standard_layout_v<ChannelStream>);

inline const ChannelVmt* Channel_Vmt(const Channel* c) { return reinterpret_cast<const ChannelVmt*>(c->Base.Vmt); }
inline const ChannelStreamVmt* ChannelStream_Vmt(const ChannelStream* s) {
  return reinterpret_cast<const ChannelStreamVmt*>(s->Base.Base.Vmt);
}

// The forwarded id of set index i's parameter id on CHAS.
constexpr uint32_t Channels_ForwardedId(uint32_t setIndex, uint32_t id) {
  return CHANNELS_FORWARD_BASE + CHANNELS_FORWARD_STRIDE * setIndex + (id - 0x100);
}

// The ChannelStream operations subclasses build on.
ErrorCode Channel_SendEntryTags(ChannelStream* stream);  // the OpenEntry default
// The entry's string value, or "" when it has none.
const char16_t* ChannelEntry_Text(ChannelEntry* entry, uint32_t id);
// The resource path of a class constant (a file name) into out: the file in
// the program folder, else its "res://" URL. ERR_NOT_SUPPORTED without the
// constant (out empty).
ErrorCode Channel_IconPath(Node* node, uint32_t constant, char16_t* out, size_t count);

// Class blocks: CHAS, CHAN, CHNS, CHEN, CHST.
extern const MetaEntry g_ChannelClasses[];
