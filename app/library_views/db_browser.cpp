// The library browser grid: one row per library item, either the result of
// its pane's query or a list given to it (a playlist or the now-playing
// list); playing, queuing, deleting and reordering rows.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/window/dialog.h"
#include "app/library_views/library_view_common.h"
#include "app/library_views/library_views.h"
#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "engine/readers/playlist_format.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/device/device.h"
#include "framework/object/tree.h"
#include "framework/text/wcs.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/enum_box.h"
#include "ui/gadget/internal.h"
#include "ui/menu/hotkey.h"
#include "ui/skin/expr.h"
#include "ui/skin/template.h"
#include "ui/gadget/window_base.h"

using gadget_detail::GadgetHold;

namespace {

// The toolkit's key codes of Delete and Backspace (the window procedure
// translates the virtual keys 0x2E and 0x08 to these).
constexpr uint32_t kKeyDelete = 0x9025;
constexpr uint32_t kKeyBackspace = 0x9026;

DbBrowser* AsBrowser(Grid* g) { return reinterpret_cast<DbBrowser*>(g); }
Grid* GridOf(DbBrowser* b) { return &b->Base; }
Node* BrowserNode(DbBrowser* b) { return Grid_Node(&b->Base); }
Gadget* BrowserGadget(DbBrowser* b) { return Grid_Gadget(&b->Base); }

// The pointer goes stale as soon as the list is replaced or resized, as in Load, SetList or
// RemoveGivenRow. Fetch it again after such a call.
int32_t* Items(DbBrowser* b) { return Array_Data<int32_t>(&b->Items); }
int32_t ItemCount(const DbBrowser* b) { return static_cast<int32_t>(Array_Count<int32_t>(&b->Items)); }
// The grid can still hold a row the list no longer has: row 7 with 5 items gives -1. Callers may
// index Items with any result that is not negative.
int32_t CurrentRow(DbBrowser* b) {
  const int32_t row = b->Base.CurrentRow;
  return row >= 0 && row < ItemCount(b) ? row : -1;
}

// The library item gadget of a cell.
DbItem* ItemOf(Gadget* g) {
  Gadget* found = LibraryView_FindInCell(g, CLASS_DB_ITEM);
  return found ? DbItem_From(Gadget_Node(found)) : nullptr;
}

// The row of the cell that holds gadget, -1.
int32_t RowOfGadget(DbBrowser* b, Gadget* g) {
  // Climbs from the gadget towards the grid and looks each ancestor up among the cells, since the
  // item may sit deeper inside its cell. Reaching the grid or the top without a match gives -1.
  const GridCellEntry* cells = Array_Data<GridCellEntry>(&b->Base.Cells);
  const size_t count = Array_Count<GridCellEntry>(&b->Base.Cells);
  for (; g && g != BrowserGadget(b); g = Gadget_Parent(g))
    for (size_t i = 0; i < count; ++i)
      if (cells[i].Cell == g) return cells[i].Row;
  return -1;
}

// Starts at the parent and takes the nearest browser above the item. An item that is detached from
// a grid gives null.
DbBrowser* GridOfItem(DbItem* item) {
  for (Gadget* g = Gadget_Parent(&item->Base); g; g = Gadget_Parent(g))
    if (DbBrowser* b = DbBrowser_From(Gadget_Node(g))) return b;
  return nullptr;
}

// The player's playlist as library ids.
bool PlayerList(DbBrowser* b, Array* out) {
  // Initialised before anything can fail, so callers may free the array after a false return too.
  // After a true return the array is the caller's to free.
  Array_InitOn(out, nullptr);
  return b->Player && Node_Get(b->Player, PLAYER_LIBRARY_LIST, out, sizeof(*out)) == ERR_NONE;
}
bool SetPlayerList(DbBrowser* b, const int32_t* ids, size_t count) {
  if (!b->Player) return false;
  Array list;
  Array_InitOn(&list, nullptr);
  // A count of 0 skips the append and sends an empty list, which is how the last queued item gets
  // removed.
  if (count && !Array_Append(&list, ids, count * sizeof(int32_t), 0)) return false;
  // The player answers the set as it would a read-only param, taken or
  // not: what it holds afterwards tells.
  (void)Node_Set(b->Player, PLAYER_LIBRARY_LIST, &list, sizeof(list));
  Array held;
  const bool ok = PlayerList(b, &held) && Array_Equal(&held, &list);
  Array_Free(&held);
  Array_Free(&list);
  return ok;
}
bool InPlayerList(const Array* list, int32_t id) {
  const int32_t* at = Array_Data<int32_t>(list);
  return std::find(at, at + Array_Count<int32_t>(list), id) != at + Array_Count<int32_t>(list);
}

void BindAll(DbBrowser* b) {
  GadgetHold hold(BrowserGadget(b));
  // Binding sets params, and their listeners may change the cells. The count taken here keeps
  // cells added meanwhile from prolonging the loop, and the live count in the condition stops it
  // if cells disappear.
  const size_t count = Array_Count<GridCellEntry>(&b->Base.Cells);
  for (size_t i = 0; i < count && i < Array_Count<GridCellEntry>(&b->Base.Cells); ++i) {
    // Copied by value, because the cell array may move while BindCell runs.
    const GridCellEntry e = Array_Data<GridCellEntry>(&b->Base.Cells)[i];
    Grid_Vmt(GridOf(b))->BindCell(GridOf(b), e.Cell, e.Column, e.Row);
  }
  Gadget_Invalidate(BrowserGadget(b), nullptr);
}

void Resize(DbBrowser* b) {
  if (b->Base.Rows != ItemCount(b)) Grid_SetSize(GridOf(b), 1, ItemCount(b), true);
}

// The list again: the given list's rows, or the pane's query result.
void Load(DbBrowser* b) {
  assert(LibraryView_OnUiThread(BrowserNode(b)));
  // A hidden browser loads nothing; BrowserEvent calls again once it is shown. Updating is set
  // while AnnounceList notifies, so a listener cannot start a reload in the middle of that.
  if (!b->Visible || b->Updating) return;
  GadgetHold hold(BrowserGadget(b));
  if (!b->NoQuery && b->Browser && b->PaneId) {
    Array result;
    Array_InitOn(&result, nullptr);
    if (Library_QueryItems(b->Browser, b->PaneId, nullptr, &result) == ERR_NONE && !Array_Equal(&result, &b->Items)) {
      // The mark follows the item and not the row number. If row 2 held id 17 and the new result
      // has 17 at row 5, the index becomes 5; if 17 is gone, it becomes -1. This has to be worked
      // out before the old list is freed.
      int32_t playing = -1;
      if (b->PlayingIndex >= 0 && b->PlayingIndex < ItemCount(b)) {
        const int32_t id = Items(b)[b->PlayingIndex];
        const int32_t* at = Array_Data<int32_t>(&result);
        const int32_t* end = at + Array_Count<int32_t>(&result);
        const int32_t* found = std::find(at, end, id);
        playing = found != end ? static_cast<int32_t>(found - at) : -1;
      }
      b->PlayingIndex = playing;
      Array_Free(&b->Items);
      // The struct copy hands the buffer over to Items. Result is then initialised again, so the
      // Array_Free below does not free what Items now owns.
      b->Items = result;
      Array_InitOn(&result, nullptr);
    }
    Array_Free(&result);
  }
  // Both steps run even when the query gave the same ids, because titles, marks or other data of
  // those items may have changed.
  Resize(b);
  BindAll(b);
}

// Other pane events are ignored. The data pointer is the browser that BrowserActivate passed to
// Library_AddPane; StopListening ends the calls.
void PaneEvent(void* data, int32_t event) {
  if (event == PANE_FILTER_CHANGED || event == PANE_FILTERS_CLEARED || event == PANE_LIBRARY_CHANGED)
    Load(static_cast<DbBrowser*>(data));
}

void SetLoaded(Gadget* cell, bool loaded) {
  if (DbItem* item = ItemOf(cell)) (void)Node_SetInt(Gadget_Node(&item->Base), DB_ITEM_PARAM_LOADED, loaded);
}

// The row of the item the player has loaded, -1. A given list is the
// player's list less the entries without a library row, so the player's
// ListCurr only tells which of several rows of that item it is (the one
// nearest to it); a query list has each item once.
int32_t PlayingRow(DbBrowser* b) {
  // Rows are searched for the player's library id, and among equal ids the one nearest to the list
  // position wins. With ids 5, 8, 5 and ListCurr 2, row 0 is found first at distance 2 and then
  // replaced by row 2 at distance 0. On a tie the earlier row stays.
  if (!b->Player) return -1;
  const int32_t id = Node_GetInt(b->Player, PLAYER_CURRENT_LIB_ID);
  if (id < 0) return -1;
  const int32_t near = b->NoQuery ? Node_GetInt(b->Player, PLAYER_LIST_CURR) : 0;
  int32_t row = -1;
  for (int32_t i = 0; i < ItemCount(b); ++i)
    if (Items(b)[i] == id && (row < 0 || std::abs(i - near) < std::abs(row - near))) row = i;
  return row;
}

// Marks the row the player plays.
void MarkPlaying(DbBrowser* b) {
  const int32_t row = PlayingRow(b);
  if (row == b->PlayingIndex) return;
  // The old row is cleared while PlayingIndex still names it. Either index may be -1 or have no
  // cell at the moment; SetLoaded does nothing if no item is found.
  SetLoaded(Grid_FindCell(GridOf(b), 0, b->PlayingIndex), false);
  b->PlayingIndex = row;
  SetLoaded(Grid_FindCell(GridOf(b), 0, row), true);
}

// The player's title changed: the row it plays is marked.
int OnTitle(void* data) {
  MarkPlaying(static_cast<DbBrowser*>(data));
  return 0;
}

// The player learnt the length of what it opened: a library row without
// one gets it (an item added by the player, or one its reader could not
// time), and the rows of that item show it.
int OnDurationSet(void* data) {
  auto* b = static_cast<DbBrowser*>(data);
  if (!b->Player || !b->Browser) return 0;
  const int32_t id = Node_GetInt(b->Player, PLAYER_CURRENT_LIB_ID);
  Tick duration = TICK_NOT_SET;
  // Leaves when the player's item is not in the library, or when no positive length is known yet,
  // so an unset duration cannot end up in the library.
  if (id < 0 || Node_Get(b->Player, PLAYER_DURATION, &duration, sizeof(duration)) != ERR_NONE || duration <= 0) return 0;
  int32_t known = 0;
  // A positive length that is already stored is kept. The rows below are notified either way.
  if (Library_GetItemInt(b->Browser, id, FOURCC("DURA"), &known) != ERR_NONE || known <= 0) {
    if (Library_SetItemInt(b->Browser, id, FOURCC("DURA"), duration) != ERR_NONE) return 0;
    if (LibraryManager* manager = Library_FindManager(BrowserNode(b))) Library_NotifyChanged(manager);
  }
  const size_t count = Array_Count<GridCellEntry>(&b->Base.Cells);
  // All cells are checked without stopping at the first match, because a given list may hold the
  // same item more than once. The row test guards against cells the list no longer covers.
  for (size_t i = 0; i < count; ++i) {
    const GridCellEntry e = Array_Data<GridCellEntry>(&b->Base.Cells)[i];
    if (e.Row < 0 || e.Row >= ItemCount(b) || Items(b)[e.Row] != id) continue;
    if (DbItem* item = ItemOf(e.Cell)) Node_Notify(Gadget_Node(&item->Base), DB_ITEM_PARAM_DURATION);
  }
  return 0;
}

// The player's playlist changed: queued marks follow.
int OnPlaylist(void* data) {
  BindAll(static_cast<DbBrowser*>(data));
  return 0;
}

// Rows out of range are ignored, so callers may pass -1, as Delete does once the list is empty.
void Focus(DbBrowser* b, int32_t row) {
  if (row >= 0 && row < ItemCount(b)) Grid_FocusCell(GridOf(b), 0, row);
}

// The given list changed here: announced under the guard, cells rebound.
void AnnounceList(DbBrowser* b) {
  // While the guard is set, SetList refuses and Load returns, so a listener that writes the list
  // back cannot start a loop. The rebinding is left to the callers, which run BindAll afterwards.
  b->Updating = 1;
  Node_Notify(BrowserNode(b), b->IsNow ? DB_BROWSER_PARAM_SOURCE_NOW : DB_BROWSER_PARAM_SOURCE);
  b->Updating = 0;
}

// --- the items' events --------------------------------------------------------------------

// The grid and row of an item gadget that raised an event; NULL when it is
// no longer a listed row.
DbBrowser* RowOfItem(DbItem* item, int32_t* row) {
  // The row is looked up at the time of the event, because cells are recycled and an item may show
  // another row than when it was created. A row of 0 or more implies that a browser was found.
  DbBrowser* b = GridOfItem(item);
  *row = b ? RowOfGadget(b, &item->Base) : -1;
  return *row >= 0 && *row < ItemCount(b) ? b : nullptr;
}

// A row of a given list removed: the playing row follows, the change is
// announced and the cells rebound.
void RemoveGivenRow(DbBrowser* b, int32_t row) {
  // The array works in bytes: row 3 starts at offset 12 and 4 bytes go. Rows behind it move up by
  // one, so a playing row 5 becomes 4, while removing the playing row itself leaves -1.
  Array_Remove(&b->Items, static_cast<size_t>(row) * sizeof(int32_t), sizeof(int32_t));
  if (b->PlayingIndex == row) b->PlayingIndex = -1;
  else if (b->PlayingIndex > row) --b->PlayingIndex;
  Grid_RemoveRow(GridOf(b), row);
  AnnounceList(b);
  BindAll(b);
}

int OnPlayMe(void* data) {
  auto* item = static_cast<DbItem*>(data);
  int32_t row = -1;
  DbBrowser* b = RowOfItem(item, &row);
  if (!b || !b->Player) return 0;
  GadgetHold hold(BrowserGadget(b));
  (void)Node_SetInt(b->Player, PLAYER_PLAY, 0);
  int32_t video = 0, image = 0;
  if (b->Browser) {
    (void)Library_GetItemInt(b->Browser, Items(b)[row], FOURCC("SVID"), &video);
    (void)Library_GetItemInt(b->Browser, Items(b)[row], FOURCC("SIMG"), &image);
  }
  // Either library flag is enough to open in the video mode. Without a browser, or if the flags
  // cannot be read, both stay 0 and the audio mode is used.
  b->OpenedVisual = video || image;
  // The whole list goes to the player, not just the chosen item, so the row can serve as the index
  // into it. If the player does not hold exactly this list, the index would be wrong, and nothing
  // is opened.
  if (!SetPlayerList(b, Items(b), static_cast<size_t>(ItemCount(b)))) return 0;
  (void)Node_SetInt(b->Player, PLAYER_LIST_CURR, row);
  LibraryView_SwitchMode(BrowserGadget(b), b->OpenedVisual ? b->OpenModeVideo : b->OpenModeAudio);
  (void)Node_SetInt(b->Player, PLAYER_PLAY_WHEN_OPEN, 1);  // play once the open completes
  (void)SkinExpr_Run(BrowserNode(b), DB_BROWSER_PARAM_ON_OPEN);
  Node_Notify(BrowserNode(b), DB_BROWSER_PARAM_ON_OPEN);
  return 0;
}

int OnEnqueue(void* data) {
  auto* item = static_cast<DbItem*>(data);
  int32_t row = -1;
  DbBrowser* b = RowOfItem(item, &row);
  if (!b) return 0;
  Array list;
  if (!PlayerList(b, &list)) return 0;
  // The player's list is read, extended and set as a whole. The row gets its queued mark only if
  // the player really holds the longer list afterwards.
  if (Array_Append(&list, &Items(b)[row], sizeof(int32_t), 0) &&
      SetPlayerList(b, Array_Data<int32_t>(&list), Array_Count<int32_t>(&list)))
    (void)Node_SetInt(Gadget_Node(&item->Base), DB_ITEM_PARAM_QUEUED, 1);
  Array_Free(&list);
  return 0;
}

int OnDequeue(void* data) {
  auto* item = static_cast<DbItem*>(data);
  int32_t row = -1;
  DbBrowser* b = RowOfItem(item, &row);
  if (!b) return 0;
  GadgetHold hold(BrowserGadget(b));
  // In the now-playing list one row is removed, and other rows with the same item stay. In the
  // other case below, the item leaves the player's list with all its occurrences.
  if (b->IsNow) {
    RemoveGivenRow(b, row);
    return 0;
  }
  Array list;
  if (!PlayerList(b, &list)) return 0;
  const int32_t id = Items(b)[row];
  int32_t* at = Array_Data<int32_t>(&list);
  // Removing 7 from 7, 3, 7, 5 moves 3 and 5 to the front and gives 2. The array itself keeps its
  // old count of 4, so the new length has to be passed on separately.
  const size_t kept = static_cast<size_t>(std::remove(at, at + Array_Count<int32_t>(&list), id) - at);
  if (SetPlayerList(b, at, kept)) (void)Node_SetInt(Gadget_Node(&item->Base), DB_ITEM_PARAM_QUEUED, 0);
  Array_Free(&list);
  return 0;
}

// Both branches must name the same three pairs with the same data pointer, or a handler would stay
// registered for an item that is gone.
void WatchItem(DbItem* item, bool on) {
  Node* n = Gadget_Node(&item->Base);
  if (on) {
    Node_AddListener(n, DB_ITEM_PARAM_PLAY_ME, OnPlayMe, item);
    Node_AddListener(n, DB_ITEM_PARAM_DEQUEUE, OnDequeue, item);
    Node_AddListener(n, DB_ITEM_PARAM_ENQUEUE, OnEnqueue, item);
  } else {
    Node_RemoveListener(n, DB_ITEM_PARAM_PLAY_ME, OnPlayMe, item);
    Node_RemoveListener(n, DB_ITEM_PARAM_DEQUEUE, OnDequeue, item);
    Node_RemoveListener(n, DB_ITEM_PARAM_ENQUEUE, OnEnqueue, item);
  }
}

// --- the grid's cells ------------------------------------------------------------------------

Gadget* CreateCell(Grid* g, int32_t, int32_t row, Gadget** recycled) {
  DbBrowser* b = AsBrowser(g);
  if (row >= ItemCount(b)) return nullptr;
  bool fresh = false;
  Gadget* cell = LibraryView_NewRow(b->ItemTemplate, recycled, &fresh);
  // A recycled row still has its listeners. Adding them again would run each handler twice, and
  // one click would queue an item twice.
  if (fresh)
    if (DbItem* item = ItemOf(cell)) WatchItem(item, true);
  return cell;
}

void MeasureCell(Grid* g, MinSize* size) { LibraryView_MeasureRow(AsBrowser(g)->ItemTemplate, size); }

void BindCell(Grid* g, Gadget* cell, int32_t, int32_t row) {
  DbBrowser* b = AsBrowser(g);
  DbItem* item = ItemOf(cell);
  if (!item || row < 0 || row >= ItemCount(b)) return;
  Node* n = Gadget_Node(&item->Base);
  (void)Node_SetInt(n, DB_ITEM_PARAM_IS_NOW, b->IsNow);
  (void)Node_SetNode(n, DB_ITEM_PARAM_HUB, b->Browser ? &b->Browser->Base : nullptr);
  (void)Node_SetInt(n, DB_ITEM_PARAM_ITEM, Items(b)[row]);
  // Rows of a given list count as queued without asking the player. Only the now-playing list
  // marks a loaded row, and it does so by index, because the same id can occur in several rows.
  if (b->NoQuery) {
    (void)Node_SetInt(n, DB_ITEM_PARAM_QUEUED, 1);
    (void)Node_SetInt(n, DB_ITEM_PARAM_LOADED, b->IsNow && row == b->PlayingIndex);
    return;
  }
  const bool playing = b->Player && Node_GetInt(b->Player, PLAYER_CURRENT_LIB_ID) == Items(b)[row];
  // A query list holds each item once, so the id is enough to identify the playing row, and
  // binding brings the index up to date.
  if (playing) b->PlayingIndex = row;
  (void)Node_SetInt(n, DB_ITEM_PARAM_LOADED, playing);
  // The player's list is fetched anew for each bound row. Freeing it is valid even when PlayerList
  // fails, since the array has been initialised by then.
  Array list;
  const bool queued = PlayerList(b, &list) && InPlayerList(&list, Items(b)[row]);
  Array_Free(&list);
  (void)Node_SetInt(n, DB_ITEM_PARAM_QUEUED, queued);
}

// --- params -------------------------------------------------------------------------------

ErrorCode BrowserCreate(DbBrowser* b) {
  Array_InitOn(&b->Items, nullptr);
  // Row 0 is a real row, so no playing, dragged or drop row has to be -1. Visible starts at 1 so
  // that the first Load works before any visibility event has come.
  b->PlayingIndex = -1;
  b->Visible = 1;
  b->DeleteItem = -1;
  b->DragRow = b->DropRow = -1;
  Gadget* g = BrowserGadget(b);
  g->Flags |= GRID_HUNIFORM;
  b->Base.CacheLimit = 20;
  b->Base.Cols = 1;
  // Looked up once, here. It may be null, which is why the methods that use the player test it
  // first.
  b->Player = Node_FindSingleton(g, PLAYER_CLASS);
  return ERR_NONE;
}

// May run twice, from deactivation and then from deletion: the pane id and the Listening flag are
// cleared, so the second run finds nothing to undo.
void StopListening(DbBrowser* b) {
  if (b->Browser && b->PaneId) (void)Library_RemovePane(b->Browser, b->PaneId);
  b->PaneId = 0;
  if (b->Listening && b->Player) {
    Node_RemoveListener(b->Player, PLAYER_TITLE, OnTitle, b);
    // Removed whatever NoQuery says now, although BrowserActivate adds it only for a query list. A
    // change of NoQuery in between thus cannot leave it registered.
    Node_RemoveListener(b->Player, PLAYER_LIST_CHANGED, OnPlaylist, b);
    Node_RemoveListener(b->Player, PLAYER_DURATION_SET, OnDurationSet, b);
  }
  b->Listening = 0;
}

void BrowserDelete(DbBrowser* b) {
  StopListening(b);
  // The items may outlive this call, so the handlers CreateCell added are taken off each cell that
  // exists now.
  const size_t count = Array_Count<GridCellEntry>(&b->Base.Cells);
  for (size_t i = 0; i < count; ++i)
    if (DbItem* item = ItemOf(Array_Data<GridCellEntry>(&b->Base.Cells)[i].Cell)) WatchItem(item, false);
  Array_Free(&b->Items);
}

// Resolves the number to the library's browser object. BrowserActivate repeats this while Browser
// is null, in case the library was not there when the number was set.
ErrorCode DbNumChanged(DbBrowser* b) {
  b->Browser = Library_GetBrowser(Library_FindManager(BrowserNode(b)), b->DbNum);
  return ERR_NONE;
}

// The caller receives its own copy and has to free it. The array behind out is initialised here
// without being freed, so it must not still own a buffer.
ErrorCode GetList(DbBrowser* b, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Array)) return ERR_INVALID_PARAM;
  auto* copy = static_cast<Array*>(out);
  Array_InitOn(copy, nullptr);
  return Array_Copy(copy, &b->Items) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

ErrorCode SetList(DbBrowser* b, uint32_t id, const void* data, size_t size) {
  // AnnounceList is notifying at this moment, and a listener is trying to write the list back.
  if (b->Updating) return ERR_INVALID_PARAM;
  if (data && size != sizeof(Array)) return ERR_INVALID_PARAM;
  // Both list params share this setter, and the id decides which kind of list the browser shows
  // from now on.
  const int32_t isNow = id == DB_BROWSER_PARAM_SOURCE_NOW;
  if (b->IsNow != isNow) {
    b->IsNow = isNow;
    Node_Notify(BrowserNode(b), DB_BROWSER_PARAM_IS_NOW);
  }
  Array empty;
  Array_InitOn(&empty, nullptr);
  const Array* list = data ? static_cast<const Array*>(data) : &empty;
  // An equal list ends here without a notice, which also stops two params bound to each other from
  // passing the same list back and forth.
  if (Array_Equal(list, &b->Items)) return ERR_NONE;
  Array copy;
  Array_InitOn(&copy, nullptr);
  // The copy is made before the old list is freed, so running out of memory leaves the rows as
  // they were.
  if (!Array_Copy(&copy, list)) return ERR_OUT_OF_MEMORY;
  Array_Free(&b->Items);
  b->Items = copy;
  // The now-playing list follows the player (a list handed over by a second
  // start, say): the mark goes to the row it plays in the new list.
  if (b->IsNow) b->PlayingIndex = PlayingRow(b);
  if (b->PlayingIndex >= ItemCount(b)) b->PlayingIndex = -1;
  // An inactive grid only stores the list. BrowserActivate then calls Load, which sizes and binds
  // the rows of a given list.
  if (BrowserGadget(b)->Flags & GADGET_ACTIVE) {
    Resize(b);
    AnnounceList(b);
    BindAll(b);
  }
  return ERR_NONE;
}

ErrorCode Reset(DbBrowser* b) {
  // A given list is emptied here and now. For a query list only the filters are cleared, and the
  // new rows arrive through PaneEvent.
  if (b->NoQuery) {
    Array_Clear(&b->Items);
    b->PlayingIndex = -1;
    Resize(b);
    AnnounceList(b);
    BindAll(b);
    return ERR_NONE;
  }
  return b->Browser ? Library_ClearPaneFilters(b->Browser) : ERR_NONE;
}

// Moves the given list's row to another place; the rows between close up.
void MoveRow(DbBrowser* b, int32_t row, int32_t to) {
  if (!b->NoQuery || row < 0 || row >= ItemCount(b) || to < 0 || to >= ItemCount(b)) return;
  if (row != to) {
    int32_t* at = Items(b);
    // Moving row 0 to 2 in A, B, C, D rotates the first three to B, C, A, D. Moving row 3 to 1
    // rotates the last three, which gives A, D, B, C.
    if (row < to) std::rotate(at + row, at + row + 1, at + to + 1);
    else std::rotate(at + to, at + row, at + row + 1);
    // The mark stays with its item. When row 0 moves to 2, a playing row 1 slides up to 0, row 0
    // itself becomes 2, and row 3 lies outside the range and stays.
    int32_t& playing = b->PlayingIndex;
    if (playing == row) playing = to;
    else if (row < to && playing > row && playing <= to) --playing;
    else if (to < row && playing >= to && playing < row) ++playing;
    AnnounceList(b);
    BindAll(b);
  }
  Focus(b, to);
}

ErrorCode Move(DbBrowser* b, int32_t by) {
  const int32_t row = CurrentRow(b);
  const int32_t other = row + by;
  // The test on row is needed besides the one on other: without a current row, -1 + 1 gives 0,
  // which looks like a valid target. A move past either end does nothing and is no error.
  if (row >= 0 && other >= 0 && other < ItemCount(b)) MoveRow(b, row, other);
  return ERR_NONE;
}
ErrorCode MoveUp(DbBrowser* b) { return Move(b, -1); }
ErrorCode MoveDown(DbBrowser* b) { return Move(b, 1); }

// The confirmation of a permanent delete closed: OK deletes.
void DeleteConfirmed(void* data, WindowBase*, uint32_t reason) {
  auto* b = static_cast<DbBrowser*>(data);
  // The pending id is taken out and cleared first, so each answer uses it once, whichever way the
  // dialog was closed.
  const int32_t item = b->DeleteItem;
  b->DeleteItem = -1;
  if (reason != WINDOW_PARAM_OK || item < 0 || !b->Browser) return;
  if (Library_DeleteItem(b->Browser, item) == ERR_NONE) Load(b);
}

ErrorCode Delete(DbBrowser* b) {
  const int32_t row = CurrentRow(b);
  if (row < 0) return ERR_NONE;
  GadgetHold hold(BrowserGadget(b));
  if (b->NoQuery) {
    RemoveGivenRow(b, row);
    // The next row has moved up into the freed place, so the focus keeps its number. After the
    // last row it goes one up, and an empty list gives -1, which Focus ignores.
    Focus(b, std::min(row, ItemCount(b) - 1));
    return ERR_NONE;
  }
  // The id is remembered rather than the row, because the list may be reloaded in another order
  // while the question is open. DeleteConfirmed finishes the job.
  b->DeleteItem = Items(b)[row];
  const WindowCloseCallback done{DeleteConfirmed, b};
  const ErrorCode err = LibraryView_AskInput(BrowserNode(b), Node_GetLangText(BrowserNode(b), FOURCC("CTDB"), 0),
                                             Node_GetLangText(BrowserNode(b), FOURCC("UIDB"), 0x250), nullptr, &done);
  if (err != ERR_NONE) b->DeleteItem = -1;
  return err;
}

ErrorCode Edit(DbBrowser* b) {
  const int32_t row = CurrentRow(b);
  if (row < 0) return ERR_NOT_SUPPORTED;
  Node* dialog = LibraryView_FindWindow(BrowserNode(b), DB_EDIT_DIALOG);
  if (!dialog) return ERR_NOT_SUPPORTED;
  b->EditDialog = dialog;
  (void)Node_SetInt(dialog, EDIT_DB_PARAM_ITEM, Items(b)[row]);
  return Node_SendEvent(dialog, WINDOW_PARAM_POPUP);
}

// The file name chosen for the export: the list written there as a
// playlist of each item's path and duration. A failed write is told.
void ExportChosen(void* owner, const char16_t*, const Array* results) {
  DbBrowser* b = static_cast<DbBrowser*>(owner);
  size_t offset = 0;
  bool isFolder = false;
  // Only the first result is used. No name, an empty name or a folder ends the export without a
  // message.
  const char16_t* name = FileDialog_NextResult(results, &offset, &isFolder);
  if (!name || !name[0] || isFolder || !b->Browser) return;
  Context* context = Node_Context(BrowserNode(b));
  std::vector<std::u16string> paths;
  std::vector<const char16_t*> urls;
  std::vector<Tick> lengths;
  for (int32_t i = 0; i < ItemCount(b); ++i) {
    char16_t path[MAXPATH] = {};
    int32_t duration = 0;
    // Items without a path are left out. Path and length are added together further down, so both
    // lists stay in step, entry by entry.
    if (Library_GetItemPath(b->Browser, Items(b)[i], path, MAXPATH) != ERR_NONE || !path[0]) continue;
    (void)Library_GetItemInt(b->Browser, Items(b)[i], FOURCC("DURA"), &duration);
    paths.emplace_back(path);
    lengths.push_back(duration > 0 ? static_cast<Tick>(duration) : TICK_NOT_SET);
  }
  // Pointers are collected only when paths is complete. While that vector grows, its strings may
  // move, and a short string keeps its characters inside itself, so earlier pointers would dangle.
  for (const std::u16string& p : paths) urls.push_back(p.c_str());
  // A name that matches no playlist class gives 0. That, like a missing player, becomes
  // ERR_NOT_SUPPORTED and ends in the same message as a failed write.
  const FourCC format = PlaylistFormat_ClassForName(context, name);
  const ErrorCode result = format && b->Player ? Player_WritePlaylist(b->Player, name, format, urls.data(),
                                                                      lengths.data(), urls.size())
                                               : ERR_NOT_SUPPORTED;
  if (result != ERR_NONE)
    Platform_MessageBox(context, 0, nullptr, u"The list could not be exported as %s.", name);
}

ErrorCode ExportList(DbBrowser* b) {
  if (!b->Browser) return ERR_INVALID_PARAM;
  const FileDialogCallback chosen{ExportChosen, b};
  return Dialog_OpenFile(BrowserNode(b), chosen, nullptr, OPEN_FILE_SAVING, PLAYLIST_FORMAT_CLASS, nullptr);
}

// --- gadget operations ----------------------------------------------------------------------

void BrowserActivate(Gadget* g) {
  DbBrowser* b = reinterpret_cast<DbBrowser*>(g);
  if (!b->Browser) (void)DbNumChanged(b);
  // Registering the pane is followed by the first load. If no pane could be added, or one is there
  // already, a given list is still loaded, as it needs no query.
  if (b->Browser && !b->PaneId && Library_AddPane(b->Browser, b, PaneEvent, &b->PaneId) == ERR_NONE) Load(b);
  else if (b->NoQuery) Load(b);
  if (b->Player && !b->Listening) {
    // The flag is set before the listeners, because OnTitle is called at once while the first one
    // is added. That call marks the row playing now.
    b->Listening = 1;
    Node_AddListenerAndCall(b->Player, PLAYER_TITLE, OnTitle, b);
    Node_AddListener(b->Player, PLAYER_DURATION_SET, OnDurationSet, b);
    // Rows of a given list show the queued mark regardless of the player's list, so they have
    // nothing to update when it changes.
    if (!b->NoQuery) Node_AddListener(b->Player, PLAYER_LIST_CHANGED, OnPlaylist, b);
  }
  LibraryView_InheritedGadgetVmt(g, CLASS_DB_BROWSER)->Activate(g);
}

// Gives up the pane and the player's listeners, so an inactive browser does no work.
// BrowserActivate sets both up again.
void BrowserDeactivate(Gadget* g) {
  StopListening(reinterpret_cast<DbBrowser*>(g));
  LibraryView_InheritedGadgetVmt(g, CLASS_DB_BROWSER)->Deactivate(g);
}

// A row of a given list dragged with the pointer: pressed on a row, moved
// up or down past half a row, released over the row it goes to. Until it
// moves that far the press stays the row button's (a tap plays the row);
// then the grid takes the pointer, the focus follows it as the drop mark,
// and the release moves the row there. ERR_INVALID_PARAM leaves the event
// to the grid.
ErrorCode DragPointer(DbBrowser* b, uint32_t code, const PointerEvent* e) {
  Grid* grid = GridOf(b);
  // The press is only recorded. The return value lets it travel on, so the row's button still gets
  // it and a tap can play the row.
  if (code == UIEV_POINTER_DOWN) {
    b->DragRow = e ? Grid_RowAt(grid, e->Pos.y) : -1;
    b->DragPressY = e ? e->Pos.y : 0;
    b->DropRow = -1;
    return ERR_INVALID_PARAM;
  }
  const int32_t row = b->DragRow;
  // A drop row of 0 or more doubles as the sign that the drag has begun; there is no separate flag
  // for it.
  const bool dragging = b->DropRow >= 0;
  if (code == UIEV_POINTER_CANCEL || !e) {
    // The capture was taken away: nothing moves.
    b->DragRow = b->DropRow = -1;
    return dragging ? ERR_NONE : ERR_INVALID_PARAM;
  }
  if (row < 0 || row >= ItemCount(b)) return ERR_INVALID_PARAM;
  // Positions outside the rows count as the nearest end: with 5 rows, -1 becomes 0 and 9 becomes
  // 4.
  const int32_t drop = std::clamp(Grid_RowAt(grid, e->Pos.y), 0, ItemCount(b) - 1);
  if (code == UIEV_POINTER_UP) {
    // Reset before MoveRow sends its notices, so the drag is over for whoever hears them. A
    // release without a drag is passed on and remains a tap.
    b->DragRow = b->DropRow = -1;
    if (!dragging) return ERR_INVALID_PARAM;
    MoveRow(b, row, drop);
    return ERR_NONE;
  }
  if (code != UIEV_POINTER_MOVE) return ERR_INVALID_PARAM;
  if (!dragging) {
    // Half a row, but at least 4: a height of 40 gives 20, so a distance of 20 is not yet a drag
    // and 21 is. A height of 6 would give 3 and is raised to 4. Smaller moves are still consumed,
    // so the grid does not act on them.
    const int32_t threshold = std::max(Grid_RowHeight(grid, row) / 2, 4);
    if (std::abs(e->Pos.y - b->DragPressY) <= threshold) return ERR_NONE;
    // The row button's press is cancelled (no tap); the grid takes the
    // pointer for the rest of the drag.
    Gadget_CapturePointer(BrowserGadget(b));
  }
  // From here on dragging is true for the following events, so the threshold is not tested again
  // even if the pointer returns to its start.
  b->DropRow = drop;
  Focus(b, drop);
  return ERR_NONE;
}

ErrorCode BrowserEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  DbBrowser* b = reinterpret_cast<DbBrowser*>(g);
  if (b->NoQuery && code >= UIEV_POINTER_UP && code <= UIEV_POINTER_CANCEL &&
      DragPointer(b, code, reinterpret_cast<const PointerEvent*>(arg)) == ERR_NONE)
    return ERR_NONE;
  if (code == UIEV_VISIBLE_CHANGED) {
    // Stored before Load, which tests it: hiding makes Load return at once, showing brings the
    // rows up to date. The event still goes on to the inherited handler below.
    b->Visible = arg != 0;
    Load(b);
  } else if ((code == UIEV_KEY_DOWN || code == UIEV_KEY_UP) && arg) {
    const auto* e = reinterpret_cast<const KeyEvent*>(arg);
    if (Hotkey_Match(e, kKeyDelete, true) || Hotkey_Match(e, kKeyBackspace, true)) {
      // Acts on the press only. The release is consumed as well, so the inherited handler does not
      // see a key stroke that was already used.
      if (code == UIEV_KEY_DOWN) (void)Delete(b);
      return ERR_NONE;
    }
    // Alt+Up and Alt+Down move the current row of a given list (Ctrl with
    // the arrows is the volume's).
    if (b->NoQuery && (Hotkey_Match(e, KEY_ALT | KEY_UP, true) || Hotkey_Match(e, KEY_ALT | KEY_DOWN, true))) {
      if (code == UIEV_KEY_DOWN) (void)Move(b, Hotkey_Match(e, KEY_ALT | KEY_UP, true) ? -1 : 1);
      return ERR_NONE;
    }
  }
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_DB_BROWSER))
      ->HandleEvent(g, code, arg, out);
}

#define DB_EVENT(id, name, fn) MetaName(id, name), MetaType(id, TYPE_EVENT), MetaEvent<fn>(id)
// Both list params share one getter and one setter. SetList tells them apart by id, while GetList
// returns the same rows for either.
#define DB_LIST(id, name)                                                                   \
  MetaName(id, name), MetaType(id, TYPE_ARRAY | TFLAG_NOTIFIES | TFLAG_VOLATILE), MetaArrayItem(id, sizeof(int32_t)), \
      MetaGet<GetList>(id), MetaSet<SetList>(id)

}  // namespace

// Null and nodes of another class give null, which GridOfItem relies on when it tries each
// ancestor in turn.
DbBrowser* DbBrowser_From(Node* node) {
  return node && Node_IsA(node, CLASS_DB_BROWSER) ? reinterpret_cast<DbBrowser*>(node) : nullptr;
}

// The class block ties the params, events and overridden grid operations to the functions above.
// IsNow can only be read from outside, because SetList derives it from the param that was set.
const MetaEntry g_DbBrowserClass[] = {
    MetaClass(CLASS_DB_BROWSER),
    MetaSize<DbBrowser>(),
    MetaText(CTEXT_NAME, u"dbbrowser"),
    MetaCreate<BrowserCreate>(),
    MetaDelete<BrowserDelete>(),
    MetaName(DB_BROWSER_PARAM_DB_NUM, u"DbNum"),
    MetaType(DB_BROWSER_PARAM_DB_NUM, TYPE_INT),
    META_STORE(DB_BROWSER_PARAM_DB_NUM, TYPE_INT, DbBrowser, DbNum),
    MetaPostSet<DbNumChanged>(DB_BROWSER_PARAM_DB_NUM),
    MetaName(DB_BROWSER_PARAM_NO_QUERY, u"No_Query"),
    MetaType(DB_BROWSER_PARAM_NO_QUERY, TYPE_BOOL),
    META_STORE(DB_BROWSER_PARAM_NO_QUERY, TYPE_BOOL, DbBrowser, NoQuery),
    MetaName(DB_BROWSER_PARAM_IS_NOW, u"IsNow"),
    MetaType(DB_BROWSER_PARAM_IS_NOW, TYPE_BOOL | TFLAG_READONLY | TFLAG_NOTIFIES),
    META_STORE(DB_BROWSER_PARAM_IS_NOW, TYPE_BOOL, DbBrowser, IsNow),
    MetaOptions(DB_BROWSER_PARAM_IS_NOW, POPT_NO_SET),
    MetaName(DB_BROWSER_PARAM_OPEN_MODE_VIDEO, u"OpenModeVideo"),
    MetaType(DB_BROWSER_PARAM_OPEN_MODE_VIDEO, TYPE_NODE),
    MetaClassFilter(DB_BROWSER_PARAM_OPEN_MODE_VIDEO, CLASS_MODE),
    META_STORE(DB_BROWSER_PARAM_OPEN_MODE_VIDEO, TYPE_NODE, DbBrowser, OpenModeVideo),
    MetaName(DB_BROWSER_PARAM_OPEN_MODE_AUDIO, u"OpenModeAudio"),
    MetaType(DB_BROWSER_PARAM_OPEN_MODE_AUDIO, TYPE_NODE),
    MetaClassFilter(DB_BROWSER_PARAM_OPEN_MODE_AUDIO, CLASS_MODE),
    META_STORE(DB_BROWSER_PARAM_OPEN_MODE_AUDIO, TYPE_NODE, DbBrowser, OpenModeAudio),
    MetaName(DB_BROWSER_PARAM_ITEM_TEMPLATE, u"ItemTemplate"),
    MetaType(DB_BROWSER_PARAM_ITEM_TEMPLATE, TYPE_NODE),
    MetaClassFilter(DB_BROWSER_PARAM_ITEM_TEMPLATE, CLASS_TEMPLATE),
    META_STORE(DB_BROWSER_PARAM_ITEM_TEMPLATE, TYPE_NODE, DbBrowser, ItemTemplate),
    MetaName(DB_BROWSER_PARAM_ON_OPEN, u"onOpen"),
    MetaType(DB_BROWSER_PARAM_ON_OPEN, TYPE_EXPR | TFLAG_NOTIFIES),
    MetaGet<SkinExpr_GetScriptParam>(DB_BROWSER_PARAM_ON_OPEN),
    DB_LIST(DB_BROWSER_PARAM_SOURCE, u"Source"),
    DB_LIST(DB_BROWSER_PARAM_SOURCE_NOW, u"SourceNow"),
    DB_EVENT(DB_BROWSER_PARAM_RESET, u"Reset", Reset),
    DB_EVENT(DB_BROWSER_PARAM_MOVE_UP, u"MoveUp", MoveUp),
    DB_EVENT(DB_BROWSER_PARAM_MOVE_DOWN, u"MoveDown", MoveDown),
    DB_EVENT(DB_BROWSER_PARAM_EXPORT_LIST, u"ExportList", ExportList),
    DB_EVENT(DB_BROWSER_PARAM_EDIT, u"Edit", Edit),
    DB_EVENT(DB_BROWSER_PARAM_DELETE, u"Delete", Delete),
    META_METHOD(GadgetVmt, Activate, BrowserActivate),
    META_METHOD(GadgetVmt, Deactivate, BrowserDeactivate),
    META_METHOD(GadgetVmt, HandleEvent, BrowserEvent),
    META_METHOD(GridVmt, CreateCell, CreateCell),
    META_METHOD(GridVmt, MeasureCell, MeasureCell),
    META_METHOD(GridVmt, BindCell, BindCell),
    MetaEnd(CLASS_GRID),
};
#undef DB_EVENT
#undef DB_LIST
