// Where the library browser looks and what it scans: the sources browser
// ('UIDS', the first page of the library browser: the browsing pages, the
// stored live lists and playlists; it sets the library filter or hands a
// list to the item grid, stores, renames and removes lists and refreshes
// podcast feeds), the scan list ('UISC', the source folders with a check
// box each) and the sources dialog ('UISS', a rescan of the whole library).
//
// UI thread only.
#pragma once

#include <cstdint>

#include "app/window/dialog.h"
#include "framework/object/param_ref.h"
#include "framework/runtime/array.h"
#include "library/library_manager.h"
#include "ui/lists/list_view.h"
#include "ui/controls/page_browser.h"
#include "ui/gadget/window_base.h"

inline constexpr FourCC CLASS_SCAN_LIST = FOURCC("UISC");
inline constexpr FourCC CLASS_SOURCES_DIALOG = FOURCC("UISS");

// --- the sources browser --------------------------------------------------------------

inline constexpr uint32_t SOURCES_PARAM_STORE_LIST = 0x300;     // event
inline constexpr uint32_t SOURCES_PARAM_LIST_NAME = 0x301;      // text, set only: stores under that name
inline constexpr uint32_t SOURCES_PARAM_REMOVE_LIST = 0x302;    // event
inline constexpr uint32_t SOURCES_PARAM_IS_NOW = 0x303;         // bool, read only: Now Playing is current
inline constexpr uint32_t SOURCES_PARAM_IS_CURRENT = 0x304;     // bool, read only: Current Selection is current
inline constexpr uint32_t SOURCES_PARAM_ADD_TO_NOW = 0x305;     // event
inline constexpr uint32_t SOURCES_PARAM_REPLACE_NOW = 0x306;    // event
// SOURCES_BROWSER_PARAM_PAGE (0x307, ui/controls/page_browser.h): the page type to open.
inline constexpr uint32_t SOURCES_PARAM_DB_NUM = 0x308;         // int: the main library browser's key
inline constexpr uint32_t SOURCES_PARAM_LIST_VIEW = 0x309;      // param reference: the grid's given list
inline constexpr uint32_t SOURCES_PARAM_ICON_NOW = 0x30c;
inline constexpr uint32_t SOURCES_PARAM_ICON_SELECTED = 0x30d;
inline constexpr uint32_t SOURCES_PARAM_ICON_SELECTION = 0x30e;
inline constexpr uint32_t SOURCES_PARAM_ICON_PLAYLIST = 0x30f;
inline constexpr uint32_t SOURCES_PARAM_ICON_SELECTING = 0x311;
inline constexpr uint32_t SOURCES_PARAM_RENAME_LIST = 0x312;    // event
inline constexpr uint32_t SOURCES_PARAM_RENAMED_NAME = 0x313;   // text: renames the list being renamed
inline constexpr uint32_t SOURCES_PARAM_SCAN_LIST = 0x314;      // event
inline constexpr uint32_t SOURCES_PARAM_PAGES = 0x315;          // node: the page browser
inline constexpr uint32_t SOURCES_PARAM_TITLE = 0x316;          // text, read only
inline constexpr uint32_t SOURCES_PARAM_BROWSE_AUDIO = 0x317;   // event
inline constexpr uint32_t SOURCES_PARAM_BROWSE_VIDEO = 0x318;   // event
inline constexpr uint32_t SOURCES_PARAM_BROWSE_PHOTO = 0x319;   // event
inline constexpr uint32_t SOURCES_PARAM_ICON_LIVELIST = 0x31a;
inline constexpr uint32_t SOURCES_PARAM_ICON_PODCAST = 0x31b;
inline constexpr uint32_t SOURCES_PARAM_STORE_LIVE = 0x31c;     // event
inline constexpr uint32_t SOURCES_PARAM_RELOAD = 0x31d;         // event; | PARAM_ENABLED: a podcast is current
inline constexpr uint32_t SOURCES_PARAM_SWITCH_AUDIO = 0x31f;   // bool
inline constexpr uint32_t SOURCES_PARAM_SWITCH_VIDEO = 0x320;   // bool
inline constexpr uint32_t SOURCES_PARAM_SWITCH_PHOTO = 0x321;   // bool
inline constexpr uint32_t SOURCES_PARAM_PAGE_TITLE = 0x322;     // text, read only: the current row's text
inline constexpr uint32_t SOURCES_PARAM_PAGING = 0x323;         // param reference: the page browser's page
inline constexpr uint32_t SOURCES_PARAM_SORT = 0x324;           // int choice 0-12
inline constexpr uint32_t SOURCES_PARAM_NOW_VIEW = 0x325;       // param reference: the now-playing list

// The lists browser's key, and the sort choices.
inline constexpr int32_t SOURCES_LISTS_KEY = 400;
inline constexpr int32_t SORT_NONE = 0;
inline constexpr int32_t SORT_RANDOM = 1;
inline constexpr int32_t SORT_LAST = 12;
inline constexpr const char16_t* SOURCES_SCAN_DIALOG = u"ScanList";

// Row kinds.
inline constexpr int32_t SOURCES_ROW_NOW = 1;
inline constexpr int32_t SOURCES_ROW_SELECTION = 2;
inline constexpr int32_t SOURCES_ROW_FIELD = 3;
inline constexpr int32_t SOURCES_ROW_LIVE = 4;
inline constexpr int32_t SOURCES_ROW_PLAYLIST = 5;

// A browsing page of the page browser.
struct SourcesEntry {
  Node* Page;
  int32_t PageType;
  const char16_t* Text;  // a language text
};

// The sort of one kind of row (Now Playing, Current Selection, the rest).
struct SourcesSort {
  int32_t Index;
  int32_t Descending;
};

struct SourcesBrowser {
  ListView Base;
  int32_t DbNum;
  LibraryBrowser* Browser;       // the main library browser
  int32_t PaneId;
  LibraryBrowser* ListsBrowser;  // key 400: the lists tables
  int32_t ListsPaneId;
  Array Entries;                 // SourcesEntry, sorted by page type
  Array LiveLists;               // LIVL rows by title
  Array Playlists;               // PLST rows by title
  Node* Pages;
  Node* Icons[7];                // Now, Selected, Selection, Selecting, Playlist, Livelist, Podcast
  int32_t SwitchAudio;
  int32_t SwitchVideo;
  int32_t SwitchPhoto;
  ParamRef ListView_;
  ParamRef NowView;
  ParamRef Paging;
  SourcesSort Sorts[3];          // by SourcesSortSlot
  int32_t UserSort;
  int32_t RenamingList;
  int32_t RenamingLive;
  int32_t StoringLive;           // what ListName stores
  int32_t RefreshingList;        // playlist whose feed is downloading, -1
  uint32_t Seed;
  int32_t Pushing;
  int32_t Updating;
  int32_t Watching;              // listeners on the views are in place
  Node* Player;
};

// --- the scan list and the sources dialog ------------------------------------------------

inline constexpr uint32_t SCAN_LIST_PARAM_ADD_DIR = 0x306;     // event
inline constexpr uint32_t SCAN_LIST_PARAM_REMOVE_DIR = 0x308;  // event
inline constexpr int32_t SCAN_LIST_KEY = 300;

// The sources dialog keeps its three options as node values: its record
// is the dialog's.
inline constexpr uint32_t SOURCES_DIALOG_PARAM_CLEAN_ALL = 0x320;  // bool, notifies
inline constexpr uint32_t SOURCES_DIALOG_PARAM_DEL_FILES = 0x321;  // bool
inline constexpr uint32_t SOURCES_DIALOG_PARAM_DEL_URLS = 0x322;   // bool

struct ScanList {
  ListView Base;
  LibraryBrowser* Browser;
  int32_t PaneId;
  Array Sources;  // SRCS rows by 'PATH'
  Array Checks;   // int32 per source
};

static_assert(std::is_standard_layout_v<SourcesBrowser> && std::is_standard_layout_v<ScanList>);

SourcesBrowser* SourcesBrowser_From(Node* node);
ScanList* ScanList_From(Node* node);

// The class blocks of 'UIDS', 'UISC' and 'UISS'.
extern const MetaEntry g_SourcesBrowserClass[];
extern const MetaEntry g_ScanListClasses[];
