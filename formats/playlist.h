// Playlist formats: Windows Media metafiles (RASX: ASX XML and its
// "[Reference]" INI form), PLS (PLS_) and M3U (M3U_) lists, read entry by
// entry and written, and RSS 2.0 feeds (RSS_, podcasts included), read as
// lists of their playable enclosures. All derive from the playlist format
// base FMTL (engine/readers/playlist_format.h).
#pragma once

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC ASX_PLAYLIST_CLASS = FOURCC("RASX");
inline constexpr FourCC PLS_PLAYLIST_CLASS = FOURCC("PLS_");
inline constexpr FourCC M3U_PLAYLIST_CLASS = FOURCC("M3U_");
inline constexpr FourCC RSS_FEED_CLASS = FOURCC("RSS_");

// RASX, PLS_ and M3U_. Registered by the built-in class list (after FMTL).
extern const MetaEntry g_AsxPlaylistClass[];
extern const MetaEntry g_PlsPlaylistClass[];
extern const MetaEntry g_M3uPlaylistClass[];
// RSS_. Registered by the built-in class list (after FMTL).
extern const MetaEntry g_RssFeedClass[];
