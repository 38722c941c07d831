// The library manager (class 'DBHS', a singleton) and the library browser
// (class 'DBHB'): the manager opens the media library on first use, hands
// out browsers by key, listens to the player to count plays and take the
// tags of what is played, and runs the scan: a state machine that the UI
// thread advances one bounded step at a time (re-checking up to 20 marked
// items, listing up to 100 entries of one folder of a marked source, or
// one call of the media information reader: a processing call, the open of
// the next due item, or the import of one playlist). Item import and tag
// update (the rows that files, URLs, tags and playlists become) are
// library_import.cpp.
//
// Threads. The manager runs on the UI thread, except playlist imports that
// the player's processing thread starts. Every entry point takes the
// library's lock (media_library.h); the player listeners copy what they
// read from the player before taking it. The media information reader is
// touched on the UI thread only. Library changes reach the browsers' panes
// on the UI thread: Library_NotifyChanged raises the manager's "changed"
// param with Node_NotifyOnMainThread, and its listener calls the panes,
// looked up by id when it runs (a pane removed meanwhile is skipped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/graph/library_link.h"
#include "framework/object/meta.h"
#include "framework/object/node.h"
#include "framework/runtime/array.h"
#include "library/media_library.h"

struct Stream;

inline constexpr FourCC LIBRARY_MANAGER_CLASS = LIBRARY_HUB_CLASS;
inline constexpr FourCC LIBRARY_BROWSER_CLASS = FOURCC("DBHB");

// Params of DBHS.
inline constexpr uint32_t LIBRARY_BUSY = 0x100;     // bool, read only: an item is read or a walk is pending
inline constexpr uint32_t LIBRARY_SCOUT = 0x101;    // event: an item to scan was added
inline constexpr uint32_t LIBRARY_SCAN = 0x102;     // event: a rescan was requested
inline constexpr uint32_t LIBRARY_CHANGED = 0x103;  // event, raised on the UI thread: the panes are told
// LIBRARY_LINK (0x104, engine/graph/library_link.h): constant, the player's way in.

// Pane events.
inline constexpr int32_t PANE_FILTER_CHANGED = 16;
inline constexpr int32_t PANE_FILTERS_CLEARED = 17;
inline constexpr int32_t PANE_LIBRARY_CHANGED = 18;

inline constexpr int32_t LIBRARY_PLAYER_KEY = LIBRARY_PLAYER_BROWSER;  // the player's browser
inline constexpr size_t LIBRARY_MAX_WALK_DEPTH = 10;  // frames on the walk stack
inline constexpr size_t LIBRARY_RECHECK_BATCH = 20;   // local items re-checked in one step
inline constexpr size_t LIBRARY_WALK_BATCH = 100;     // folder entries one walk step lists at most
inline constexpr uint32_t LIBRARY_MAX_PLAYS = 65535;  // PLYC stops here
inline constexpr int32_t LIBRARY_MAX_READ_CALLS = 100000;  // reader calls one item may take

using PaneCallbackFn = void (*)(void* userData, int32_t event);

struct LibraryManagerCore;
struct LibraryBrowserCore;

struct LibraryManager {
  Node Base;
  int32_t Busy;               // the "busy" value last raised
  LibraryManagerCore* Core;   // made by the constructor, freed by the destructor
};

struct LibraryBrowser {
  Node Base;
  MediaLibrary* LibraryNode;  // the library the manager bound it to
  LibraryBrowserCore* Core;   // the panes and their lock
};
static_assert(std::is_standard_layout_v<LibraryManager> && std::is_standard_layout_v<LibraryBrowser>);

extern const MetaEntry g_LibraryManagerClasses[];

// --- the manager ----------------------------------------------------------------------

// The browser stored under key, made on first request; NULL when the
// library is off. The first call that finds the player hooks it (Loaded,
// Play, Title), opens the library and makes the media information reader.
// The manager keeps the reference.
LibraryBrowser* Library_GetBrowser(LibraryManager* manager, int32_t key);
// One bounded step of the scan; non-zero while work remains.
int Library_ScanStep(LibraryManager* manager);
// Sets (mark 1) or clears the scan marks of one SRCS row; clearing the
// source being walked abandons its walk, and its items keep their rows.
void Library_RescanSource(LibraryManager* manager, int32_t source, int32_t mark);
void Library_RequestSourceScan(const void* anyNode, int32_t source, int32_t mark);
// Marks every item of the kinds asked (local, network) for re-checking.
void Library_RescanAll(const void* anyNode, bool enable, bool local, bool network);
// The storage-card entry: marks the sources under folder for a walk; flags
// bit 0 adds a source for the folder when none lies under it, bit 1 makes
// the sources remove themselves when their walk ends.
ErrorCode Library_ScanFolder(const void* anyNode, const char16_t* folder, uint32_t flags);
bool Library_GetBusy(LibraryManager* manager);
// Tells every pane of every browser that library data changed (event 18),
// on the UI thread.
void Library_NotifyChanged(LibraryManager* manager);
// The manager singleton of any node's Context (NULL when not registered).
LibraryManager* Library_FindManager(const void* anyNode);

// --- browser panes --------------------------------------------------------------------

// Appends a pane (id one above the highest in use, 1 for the first).
ErrorCode Library_AddPane(LibraryBrowser* browser, void* userData, PaneCallbackFn callback, int32_t* outId);
// ERR_DATA_NOT_FOUND when there is no such pane.
ErrorCode Library_RemovePane(LibraryBrowser* browser, int32_t paneId);

// The browser's filters and queries, and its typed access to the tables
// (library_browser.cpp). Filters are Arrays of query words (query.h),
// sort keys Arrays of SortKey pairs without the terminating pair. Events go
// to the panes on the calling thread: the UI thread. Every operation takes
// the library's lock, except that pane filters are read under the pane
// lock alone and copied before a query runs.

// One entry of the merged album-artist and artist list.
struct ColumnValueEntry {
  uint32_t Item;  // a DICT row holding the value
  uint8_t Tag;    // COLUMN_VALUE_ALBUM_ARTIST or COLUMN_VALUE_ARTIST
  uint8_t Unused[3];
};
inline constexpr uint8_t COLUMN_VALUE_ALBUM_ARTIST = 50;
inline constexpr uint8_t COLUMN_VALUE_ARTIST = 30;

// Sets the pane's filter (NULL: none), sort keys (NULL: none) and row limit
// (0: none) and clears its selection column; every other pane gets
// PANE_FILTER_CHANGED when any of them changed. An unknown pane changes
// nothing.
ErrorCode Library_SetPaneFilter(LibraryBrowser* browser, int32_t paneId, const Array* tokens, const Array* keys,
                                uint32_t limit);
// The pane's filter from the values selected in a list of one DICT column
// (values: an Array of const char16_t*, NULL entries skipped; NULL: no
// filter): numeric values as 'EQ__' 'INT_' n (a text that is no decimal
// number is skipped), others as 'IS__' 'STR_' text. An album-artist
// selection also matches the artist while "ArtistWithAlbumArtists" is on;
// a keyword selection is a condition on KWDS's texts. Limit and keys are
// cleared. ERR_INVALID_PARAM when column is not a DICT column.
ErrorCode Library_SetPaneSelection(LibraryBrowser* browser, int32_t paneId, FourCC column, bool numeric,
                                   const Array* values);
// Every pane's filter combined ('ALL_' with none, one alone, several in
// 'SAND' .. 'SEND'), and every pane's sort keys in pane order (either out
// may be NULL).
ErrorCode Library_GetBrowserFilter(LibraryBrowser* browser, Array* outTokens, Array* outKeys);
// Empties every pane's filter, keys and limit; then every pane gets
// PANE_FILTERS_CLEARED.
ErrorCode Library_ClearPaneFilters(LibraryBrowser* browser);

// The rows of table that every pane's filter allows, where pane paneId
// contributes tokens (NULL: nothing) instead of its own filter; sorted by
// the panes' keys in pane order and cut to the smallest non-zero pane
// limit. Pane id -1: tokens alone (NULL: every row), unsorted, unlimited.
ErrorCode Library_QueryForPane(LibraryBrowser* browser, FourCC table, int32_t paneId, const Array* tokens,
                               Array* outIds);
ErrorCode Library_QueryItems(LibraryBrowser* browser, int32_t paneId, const Array* tokens, Array* outIds);
// Table_Query on PLST, LIVL and SRCS.
ErrorCode Library_QueryPlaylists(LibraryBrowser* browser, const Array* tokens, const Array* keys, Array* outIds);
ErrorCode Library_QuerySmartLists(LibraryBrowser* browser, const Array* tokens, const Array* keys, Array* outIds);
ErrorCode Library_QuerySources(LibraryBrowser* browser, const Array* tokens, const Array* keys, Array* outIds);
// Sorts DICT row ids (no keys: nothing happens).
ErrorCode Library_SortItems(LibraryBrowser* browser, Array* ids, const Array* keys);
// The distinct values of a DICT column among the items the other panes
// allow, ascending or descending. out receives 32-bit ids: KWDS rows for
// 'KEYW', else one item per value, and *outTagged (may be NULL) 0. For
// 'TPE2' while "ArtistWithAlbumArtists" is on (and outTagged given), the
// distinct album artists and artists merged in the library's fold, as
// ColumnValueEntry records: names equal in the fold give one entry, an
// artist entry when an artist bears it; *outTagged 1.
ErrorCode Library_GetColumnValues(LibraryBrowser* browser, int32_t paneId, Array* out, int32_t* outTagged,
                                  FourCC column, bool descending);

// Items. A NULL browser gives ERR_INVALID_PARAM, or -1 / 0 where a row or a
// truth value is answered.
int32_t Library_BrowserFindOrAddItem(LibraryBrowser* browser, const char16_t* url, bool add, int32_t strt,
                                     bool notifyLocal, bool notifyRemote);
ErrorCode Library_GetItemPath(LibraryBrowser* browser, int32_t item, char16_t* out, size_t size);
int Library_IsItem(LibraryBrowser* browser, int32_t id);
// A cell as text; for 'KEYW' the id is a KWDS row and its text is read.
ErrorCode Library_GetItemText(LibraryBrowser* browser, int32_t item, FourCC column, char16_t* out, size_t size);
// 0 for a missing column or row.
ErrorCode Library_GetItemInt(LibraryBrowser* browser, int32_t item, FourCC column, int32_t* out);
ErrorCode Library_SetItemInt(LibraryBrowser* browser, int32_t item, FourCC column, int32_t value);
ErrorCode Library_SetItemList(LibraryBrowser* browser, int32_t item, FourCC column, const Array* ids);
ErrorCode Library_DeleteItem(LibraryBrowser* browser, int32_t item);
// The KWDS row of a keyword text (case ignored), added when absent; -1
// without a browser or text, or when adding failed.
int32_t Library_BrowserFindOrAddKeyword(LibraryBrowser* browser, const char16_t* text);

// Playlists (PLST).
ErrorCode Library_GetPlaylistInt(LibraryBrowser* browser, int32_t row, FourCC column, int32_t* out);
ErrorCode Library_GetPlaylistText(LibraryBrowser* browser, int32_t row, FourCC column, char16_t* out, size_t size);
ErrorCode Library_SetPlaylistText(LibraryBrowser* browser, int32_t row, FourCC column, const char16_t* text);
ErrorCode Library_GetPlaylistItems(LibraryBrowser* browser, int32_t row, FourCC column, Array* outIds);
ErrorCode Library_SetPlaylistItems(LibraryBrowser* browser, FourCC column, int32_t row, const Array* ids);
// A pending row; 0 when the table cannot grow.
int32_t Library_NewPlaylist(LibraryBrowser* browser);
// With items, the items it lists are deleted first.
ErrorCode Library_DeletePlaylist(LibraryBrowser* browser, int32_t row, bool withItems);
// Commit (or replace a live row by) a pending row, checking the unique key;
// a row that fails is freed. Every pane but paneId gets PANE_LIBRARY_CHANGED.
ErrorCode Library_CommitPlaylist(LibraryBrowser* browser, int32_t paneId, int32_t row);
ErrorCode Library_ReplacePlaylist(LibraryBrowser* browser, int32_t paneId, int32_t liveRow, int32_t pendingRow);

// Smart lists (LIVL). Data cells (QURY, QRST) are copied into outData.
int32_t Library_NewSmartList(LibraryBrowser* browser);
ErrorCode Library_DeleteSmartList(LibraryBrowser* browser, int32_t row);
ErrorCode Library_CommitSmartList(LibraryBrowser* browser, int32_t paneId, int32_t row);
ErrorCode Library_ReplaceSmartList(LibraryBrowser* browser, int32_t paneId, int32_t liveRow, int32_t pendingRow);
ErrorCode Library_GetSmartListInt(LibraryBrowser* browser, int32_t row, FourCC column, int32_t* out);
ErrorCode Library_GetSmartListText(LibraryBrowser* browser, int32_t row, FourCC column, char16_t* out, size_t size);
ErrorCode Library_SetSmartListInt(LibraryBrowser* browser, int32_t row, FourCC column, int32_t value);
ErrorCode Library_SetSmartListText(LibraryBrowser* browser, int32_t row, FourCC column, const char16_t* text);
ErrorCode Library_GetSmartListData(LibraryBrowser* browser, int32_t row, FourCC column, Array* outData);
ErrorCode Library_SetSmartListData(LibraryBrowser* browser, int32_t row, FourCC column, const void* data,
                                   size_t size);

// Scan sources (SRCS).
ErrorCode Library_GetSourceInt(LibraryBrowser* browser, int32_t row, FourCC column, int32_t* out);
ErrorCode Library_GetSourceText(LibraryBrowser* browser, int32_t row, FourCC column, char16_t* out, size_t size);
ErrorCode Library_DeleteSource(LibraryBrowser* browser, int32_t row);

// The state row (DBST): ERR_DATA_NOT_FOUND without one. The now-playing
// audio, video and subtitle streams are stored in 8 bits, -1 as 255.
ErrorCode Library_GetStateList(LibraryBrowser* browser, FourCC column, Array* outIds);
ErrorCode Library_SetStateList(LibraryBrowser* browser, FourCC column, const Array* ids);
ErrorCode Library_SetNowPlaying(LibraryBrowser* browser, int32_t index, int32_t audio, int32_t video,
                                int32_t subtitle, int32_t positionNum, int32_t positionDen);
ErrorCode Library_GetNowPlaying(LibraryBrowser* browser, int32_t* index, int32_t* audio, int32_t* video,
                                int32_t* subtitle, int32_t* positionNum, int32_t* positionDen);

// --- items, tags and playlists (library_import.cpp) ------------------------------------
// The caller holds nothing; each takes the library's lock.

// The DICT row of url (folder, name, extension and, with strt >= 0, the
// entry index), added when absent and add is set; -1 when the url is
// empty, nothing was found and add is 0, or adding failed. Local paths
// compare exactly, URLs ignoring case. notifyLocal / notifyRemote raise
// "scout" for an added local / remote item.
int32_t Library_FindOrAddItem(Table* items, const char16_t* url, bool add, bool skipLookup, int32_t strt,
                              bool notifyLocal, bool notifyRemote);
// PATH + FILE + "." + FEXT (no dot without an extension).
void Library_BuildItemPath(Table* items, int32_t row, char16_t* out, size_t size);
// Fills an item from the tags and stream facts of the player (fromReader
// false: the item of its URL, found or added) or of the manager's reader
// (the item being read). ERR_INVALID_DATA without a URL or an item.
ErrorCode Library_UpdateItemInfo(LibraryManager* manager, Node* source, bool fromReader);
// A tag of source (ReadTag, whole media) into a cell: as text, or parsed as
// a decimal number; absent (and absent alternative) clears the cell.
void Library_CopyTagText(Node* source, Table* table, int32_t row, FourCC tag, FourCC alternative);
void Library_CopyTagNumber(Node* source, Table* table, int32_t row, FourCC tag);
void Library_CopyTagNumberAlt(Node* source, Table* table, int32_t row, FourCC tag, FourCC alternative);
// Imports a playlist or feed: each class of formatClasses (an Array of
// FourCC) in turn reads the stream; its entries become items and the list
// a PLST row. preRead (may be NULL) holds bytes already read from the
// stream; refresh is a feed's refresh interval (0 for a playlist file).
// The PLST row of the last stored list, -1 when no class took the stream.
int32_t Library_ImportPlaylist(LibraryManager* manager, const Array* formatClasses, Stream* stream,
                               const char16_t* url, const void* preRead, size_t preReadLength, int32_t refresh);
// The playlist readers' tag hook during an import (data is the manager).
void Library_OnPlaylistTag(void* manager, FourCC tag, int32_t entry, const char16_t* text);
// KWDS row of text (compared ignoring case), added with add; -1 otherwise.
int32_t Library_FindOrAddKeyword(Table* keywords, const char16_t* text, bool add);
// SRCS row of the folder, added when absent; its kinds are set either way.
int32_t Library_FindOrAddSource(MediaLibrary* library, const char16_t* path, bool audio, bool video, bool pictures,
                                bool playlists);
