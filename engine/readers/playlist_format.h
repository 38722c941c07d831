// The playlist format base (class FMTL, abstract, parent FMTM): every
// playlist reader and writer (ASX, PLS, M3U, RSS feeds) derives from it.
// The player finds the subclasses by content type, extension and probe
// expression like any media class and drives them through three function
// members; the base attaches the stream and keeps a text reader on it and
// a text writer to it.
//
// A playlist node lives for one read or one write: created, given the bytes
// the caller already read (PLAYLIST_PROBE_DATA), attached to a stream
// (PLAYLIST_STREAM; the answer says whether the class takes it), read or
// written entry by entry, detached (PLAYLIST_STREAM NULL), released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/types.h"
#include "framework/object/meta.h"
#include "framework/object/node.h"
#include "framework/stream/text_reader.h"
#include "framework/stream/xml.h"

struct Stream;

inline constexpr FourCC PLAYLIST_FORMAT_CLASS = FOURCC("FMTL");

// Parameters of FMTL.
inline constexpr uint32_t PLAYLIST_STREAM = 0x100;      // node (STRM), not reference-counted
inline constexpr uint32_t PLAYLIST_PROBE_DATA = 0x101;  // bytes already read, put before the stream's
inline constexpr uint32_t PLAYLIST_META = 0x102;        // MetaHook: tags of the list and its entries
inline constexpr uint32_t PLAYLIST_IS_FEED = 0x103;     // bool: the list is a refreshable feed
inline constexpr uint32_t PLAYLIST_NO_LIST_ROW = 0x104; // bool: imported without a list row

// Entry buffers as the player gives them (characters, terminator included).
inline constexpr size_t PLAYLIST_URL_SIZE = MAXPATH;
inline constexpr size_t PLAYLIST_TITLE_SIZE = 256;

struct PlaylistFormat;

// One entry into url (urlSize characters), title (emptied when the entry
// has none; may be NULL) and *length (ticks, TICK_NOT_SET unknown; may be
// NULL). ERR_END_OF_FILE when there are no more entries.
using PlaylistReadEntryFn = ErrorCode (*)(PlaylistFormat* list, char16_t* url, size_t urlSize, char16_t* title,
                                          size_t titleSize, Tick* length);
// Writes one entry (url as the caller wants it stored, title may be empty
// or NULL, length TICK_NOT_SET unknown); url NULL ends the file.
using PlaylistWriteEntryFn = ErrorCode (*)(PlaylistFormat* list, const char16_t* url, const char16_t* title,
                                           Tick length);
// Checks the attached stream: 0 when it is of this format.
using PlaylistOpenFn = ErrorCode (*)(PlaylistFormat* list);

struct PlaylistFormat {
  Node Base;
  PlaylistReadEntryFn ReadEntry;    // NULL: the class cannot read
  PlaylistWriteEntryFn WriteEntry;  // NULL: the class cannot write
  MetaHook Meta;                    // PLAYLIST_META
  PlaylistOpenFn Open;              // NULL: nothing to check
  TextReader Reader;                // started on the stream at every attach
  XmlWriter Writer;                 // writes to the stream, in the device code page
  int32_t Word;                     // the subclass's own; -1 at every attach
  int32_t IsFeed;                   // PLAYLIST_IS_FEED
  int32_t NoListRow;                // PLAYLIST_NO_LIST_ROW
  Stream* Input;                    // PLAYLIST_STREAM
};
static_assert(std::is_standard_layout_v<PlaylistFormat>);

// A function member set by a subclass's block (its type must be the
// member's own).
#define META_PLAYLIST_MEMBER(member, fn)                                                                     \
  (MetaEntry{MetaKey(static_cast<uint32_t>(offsetof(PlaylistFormat, member)), META_DEFAULT | TYPE_FUNCTION), \
             reinterpret_cast<uintptr_t>(static_cast<decltype(PlaylistFormat::member)>(fn))})

// Reports a tag through the tag hook (nothing without one). entry is the
// entry's number, -1 for the whole list.
void Playlist_ReportTag(PlaylistFormat* list, FourCC tag, int32_t entry, const char16_t* text);

// Whether the hook is set (readers skip work whose only use is a tag).
inline bool Playlist_HasTagHook(const PlaylistFormat* list) { return list->Meta.Fn != nullptr; }

// The class block of FMTL (after FMTM).
// The playlist class that writes a file of this name (by its extension),
// 0 when none does.
FourCC PlaylistFormat_ClassForName(Context* context, const char16_t* name);

extern const MetaEntry g_PlaylistFormatClass[];
