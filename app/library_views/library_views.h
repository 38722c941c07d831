// The library views of the player's skin: the field list ('UIDL', the
// distinct values of one library column with a check box each, a pane of a
// library browser), the browser grid ('UIDB', one row per library item,
// each a copy of the skin's item template) and the library item ('UIDM',
// one item's fields as read-only params for skin labels); the field
// selection button ('UIFS', which column a field list shows, picked from a
// popup menu) and the item edit dialog ('UIED', one item's rating and
// keywords).
//
// UI thread only: the panes' events reach these views through the library
// manager's delivery on the UI thread, and each view checks that in debug
// builds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/window/dialog.h"
#include "framework/runtime/array.h"
#include "library/library_manager.h"
#include "ui/lists/grid.h"
#include "ui/controls/list_button.h"
#include "ui/lists/list_view.h"

inline constexpr FourCC CLASS_DB_FIELD_LIST = FOURCC("UIDL");
inline constexpr FourCC CLASS_DB_BROWSER = FOURCC("UIDB");
inline constexpr FourCC CLASS_DB_ITEM = FOURCC("UIDM");

// --- the field list ---------------------------------------------------------------------

inline constexpr uint32_t FIELD_LIST_PARAM_SELECT = 0x238;    // int choice: the column listed
inline constexpr uint32_t FIELD_LIST_PARAM_DB_NUM = 0x239;    // int: the library browser's key
inline constexpr uint32_t FIELD_LIST_PARAM_RESET = 0x23c;     // event: back to "All"
inline constexpr uint32_t FIELD_LIST_PARAM_INVERT = 0x23d;    // event: check what is unchecked
inline constexpr uint32_t FIELD_LIST_PARAM_SELECTED = 0x23e;  // bool, read only: some value is checked

// Choices of Select, in the order of FIELD_LIST_PARAM_SELECT's keywords.
inline constexpr int32_t FIELD_COLUMN_COUNT = 10;
inline constexpr size_t FIELD_TEXT_CHARS = 512;  // a value's display text, terminator included

struct DbFieldList {
  ListView Base;
  int32_t Select;
  int32_t BrowserKey;
  Array Values;           // uint32 item ids, or ColumnValueEntry when Merged
  int32_t Merged;
  Array Selected;         // char16_t* per value: an owned copy of its text when checked
  int32_t SelectedCount;
  int32_t All;            // the "All" row is checked: no filter
  FourCC Column;
  int32_t Numeric;
  int32_t NumericSort;
  LibraryBrowser* Browser;
  int32_t PaneId;         // 0: not a pane
  int32_t Visible;
};

// --- the browser grid -------------------------------------------------------------------

inline constexpr uint32_t DB_BROWSER_PARAM_MOVE_UP = 0x240;        // event
inline constexpr uint32_t DB_BROWSER_PARAM_MOVE_DOWN = 0x241;      // event
inline constexpr uint32_t DB_BROWSER_PARAM_EXPORT_LIST = 0x242;    // event
inline constexpr uint32_t DB_BROWSER_PARAM_OPEN_MODE_VIDEO = 0x244;  // node, 'UIMD'
inline constexpr uint32_t DB_BROWSER_PARAM_EDIT = 0x245;           // event
inline constexpr uint32_t DB_BROWSER_PARAM_SOURCE = 0x246;         // array of item ids
inline constexpr uint32_t DB_BROWSER_PARAM_DELETE = 0x247;         // event
inline constexpr uint32_t DB_BROWSER_PARAM_NO_QUERY = 0x248;       // bool: the list is given
inline constexpr uint32_t DB_BROWSER_PARAM_SOURCE_NOW = 0x249;     // array: the now-playing list
inline constexpr uint32_t DB_BROWSER_PARAM_OPEN_MODE_AUDIO = 0x24a;  // node, 'UIMD'
inline constexpr uint32_t DB_BROWSER_PARAM_IS_NOW = 0x24b;         // bool, read only
inline constexpr uint32_t DB_BROWSER_PARAM_ITEM_TEMPLATE = 0x24d;  // node, 'UITE'
inline constexpr uint32_t DB_BROWSER_PARAM_DB_NUM = 0x24e;         // int: the library browser's key
inline constexpr uint32_t DB_BROWSER_PARAM_RESET = 0x24f;          // event
inline constexpr uint32_t DB_BROWSER_PARAM_ON_OPEN = 0x251;        // expression run after an open

// The edit dialog the grid opens, by name among the desktop's windows.
inline constexpr const char16_t* DB_EDIT_DIALOG = u"ContentEdit";
// The edit dialog's item param.
inline constexpr uint32_t EDIT_DB_PARAM_ITEM = 0x310;

struct DbBrowser {
  Grid Base;
  Node* EditDialog;       // the "ContentEdit" dialog last opened
  Node* Player;
  int32_t DbNum;
  LibraryBrowser* Browser;
  int32_t PaneId;
  int32_t IsNow;
  int32_t PlayingIndex;   // row loaded in the player, -1
  Array Items;            // uint32 library item ids, one per row
  int32_t Updating;       // this grid announces a list change
  int32_t NoQuery;
  int32_t Visible;
  Node* OpenModeVideo;
  Node* OpenModeAudio;
  int32_t OpenedVisual;   // the played item is a video or a picture
  Node* ItemTemplate;
  int32_t Listening;      // the player's listeners are in place
  int32_t DeleteItem;     // the item a confirmation asks about, -1
  int32_t DragRow;        // row of a given list pressed with the pointer, -1
  int32_t DragPressY;     // where it was pressed (grid pixels)
  int32_t DropRow;        // the row it goes to while dragged, -1 before
};

// --- the library item -------------------------------------------------------------------

inline constexpr uint32_t DB_ITEM_PARAM_ITEM = 0x100;      // library item id, -1 none
inline constexpr uint32_t DB_ITEM_PARAM_HUB = 0x101;       // node: the library browser
inline constexpr uint32_t DB_ITEM_PARAM_LOADED = 0x102;    // bit DB_ITEM_LOADED
inline constexpr uint32_t DB_ITEM_PARAM_PLAY_ME = 0x103;   // event
inline constexpr uint32_t DB_ITEM_PARAM_IS_NOW = 0x104;    // bool
inline constexpr uint32_t DB_ITEM_PARAM_QUEUED = 0x105;    // bool
inline constexpr uint32_t DB_ITEM_PARAM_DEQUEUE = 0x106;   // event
inline constexpr uint32_t DB_ITEM_PARAM_ENQUEUE = 0x107;   // event
// Read-only fields, 0x110 (Title) to 0x123 (AlbumArtist).
inline constexpr uint32_t DB_ITEM_PARAM_TITLE = 0x110;
inline constexpr uint32_t DB_ITEM_PARAM_DURATION = 0x111;
inline constexpr uint32_t DB_ITEM_PARAM_ARTIST = 0x112;
inline constexpr uint32_t DB_ITEM_PARAM_URL = 0x117;
inline constexpr uint32_t DB_ITEM_PARAM_YEAR = 0x11d;
inline constexpr uint32_t DB_ITEM_PARAM_LAST_PLAYED = 0x120;
inline constexpr uint32_t DB_ITEM_PARAM_ADDED_DATE = 0x121;
inline constexpr uint32_t DB_ITEM_PARAM_STREAM_DATE = 0x122;
inline constexpr uint32_t DB_ITEM_PARAM_ALBUM_ARTIST = 0x123;

// Gadget flag bit behind Loaded.
inline constexpr uint32_t DB_ITEM_LOADED = 0x20000000;

struct DbItem {
  Gadget Base;
  int32_t Item;
  Node* Hub;
  int32_t IsNow;
  int32_t Queued;
};

// --- the field selection button ---------------------------------------------------------

inline constexpr FourCC CLASS_DB_FIELD_SELECT = FOURCC("UIFS");
inline constexpr uint32_t FIELD_SELECT_PARAM_SELECT = 0x23a;  // int choice, as the field list's Select
inline constexpr uint32_t FIELD_SELECT_PARAM_VIEW = 0x23b;    // node: the field list it drives
// The language group of Select's value texts.
inline constexpr FourCC FIELD_SELECT_TEXTS = FOURCC("UFDS");

struct DbFieldSelect {
  ListButton Base;
  int32_t Select;
  Node* View;
};

// --- the item edit dialog -------------------------------------------------------------

inline constexpr FourCC CLASS_EDIT_DB_DIALOG = FOURCC("UIED");
inline constexpr uint32_t EDIT_DB_PARAM_RATING = 0x311;    // int choice: the item's 'POPM'
inline constexpr uint32_t EDIT_DB_PARAM_URL = 0x312;       // text, read only: the item's path
inline constexpr uint32_t EDIT_DB_PARAM_TAGS = 0x313;      // array of keyword ids
inline constexpr uint32_t EDIT_DB_PARAM_TAG_LIST = 0x314;  // choice: every keyword
// The library browser the dialog reads through: one of its own, so that
// filtering its panes to the edited item leaves the views' panes alone.
inline constexpr int32_t EDIT_DB_BROWSER_KEY = -250;

struct EditDbDialog {
  Dialog Base;
  int32_t Item;
  int32_t Rating;
  char16_t Url[1024];
  Array Tags;       // int32 keyword ids; new keywords negative
  EnumList TagList; // every keyword's text and id
  LibraryBrowser* Browser;
  int32_t ItemPane;     // filtered to the item
  int32_t KeywordPane;  // the keywords seen through it
};

static_assert(std::is_standard_layout_v<DbFieldList> && std::is_standard_layout_v<DbBrowser> &&
              std::is_standard_layout_v<DbItem> && std::is_standard_layout_v<DbFieldSelect> &&
              std::is_standard_layout_v<EditDbDialog>);

DbFieldList* DbFieldList_From(Node* node);
DbBrowser* DbBrowser_From(Node* node);
DbItem* DbItem_From(Node* node);
DbFieldSelect* DbFieldSelect_From(Node* node);
EditDbDialog* EditDbDialog_From(Node* node);

// A library date (seconds, 0 unset) in local time as "dd/mm/yyyy hh:mm:ss";
// empty when unset or unreadable.
void Library_FormatDate(int32_t seconds, char16_t* out, size_t size);

// The class blocks of 'UIDL', 'UIDB' and 'UIDM'.
extern const MetaEntry g_DbFieldListClass[];
extern const MetaEntry g_DbBrowserClass[];
extern const MetaEntry g_DbItemClass[];
// The class blocks of 'UIFS' (after 'UILH' and 'UIDL') and 'UIED' (after
// the dialog 'UIDG').
extern const MetaEntry g_DbFieldSelectClass[];
extern const MetaEntry g_EditDbDialogClass[];
