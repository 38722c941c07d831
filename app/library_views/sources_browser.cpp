// The sources browser: the browsing pages, then the live lists, then the
// playlists; the current row becomes the library filter or a list handed
// to the grid's views.
#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/library_views/library_lists.h"
#include "app/library_views/library_view_common.h"
#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "engine/readers/playlist_format.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/tree.h"
#include "framework/stream/stream.h"
#include "framework/text/date.h"
#include "framework/text/wcs.h"
#include "library/media_library.h"
#include "library/query.h"
#include "net/http/download.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/enum_box.h"
#include "ui/gadget/internal.h"
#include "ui/menu/hotkey.h"

using gadget_detail::GadgetHold;

namespace {

// Both constants are text groups for Node_GetLangText: kLang holds the page names and titles of
// this browser, kListLang the wording of the name dialogs opened by AskName.
constexpr FourCC kLang = FOURCC("UIDS");
constexpr FourCC kListLang = FOURCC("UI__");
constexpr size_t kTitleChars = 260;
// OnFeed reads up to this many bytes from the start of a feed to choose a reader class and to find
// the root element; FeedComplete looks for the closing tag in the last kFeedTailBytes.
constexpr size_t kFeedProbeBytes = 2048;
constexpr size_t kFeedTailBytes = 256;

// The browsing pages in page-type order, with their texts.
struct PageKind {
  int32_t Type;
  int32_t Text;
};
// The order here is the order of the rows on screen, because LoadEntries walks the table from the
// front. GetIsNow depends on it too, as it takes types 1 and 2 to sit in rows 0 and 1.
constexpr PageKind kPages[] = {{1, 0x400},  {2, 0x401},  {10, 0x410}, {11, 0x41b}, {12, 0x411}, {13, 0x412},
                               {14, 0x413}, {18, 0x417}, {19, 0x418}, {20, 0x419}, {21, 0x41a}};
// These two types are named because LoadEntries leaves them out under some switch settings: 12
// without audio, 14 when neither audio nor video is on.
constexpr int32_t kPageAlbum = 12;
constexpr int32_t kPageGenre = 14;

// Slots of the Icons array, filled through the SRC_ICON params and read by SourcesCell. A new slot
// needs both a param in the class table and a case in SourcesCell.
enum IconSlot { kIconNow, kIconSelected, kIconSelection, kIconSelecting, kIconPlaylist, kIconLivelist, kIconPodcast };
// Slots of the Sorts array. SortOf maps each row to one of them.
enum SortSlot { kSortNow, kSortSelection, kSortOther };

// The cast holds only while Base stays the first member of SourcesBrowser. The list view's slots
// and SourcesEvent receive the base pointer and rely on the same layout.
SourcesBrowser* AsSources(ListView* l) { return reinterpret_cast<SourcesBrowser*>(l); }
Node* SrcNode(SourcesBrowser* s) { return ListView_Node(&s->Base); }

SourcesEntry* Entries(SourcesBrowser* s) { return Array_Data<SourcesEntry>(&s->Entries); }
int32_t EntryCount(const SourcesBrowser* s) { return static_cast<int32_t>(Array_Count<SourcesEntry>(&s->Entries)); }
int32_t LiveCount(const SourcesBrowser* s) { return static_cast<int32_t>(Array_Count<int32_t>(&s->LiveLists)); }
int32_t PlaylistCount(const SourcesBrowser* s) { return static_cast<int32_t>(Array_Count<int32_t>(&s->Playlists)); }
// Rows are numbered straight through the three arrays, so a row number is valid only until one of
// them is reloaded. Relist must publish this count after each change.
int32_t RowCount(const SourcesBrowser* s) { return EntryCount(s) + LiveCount(s) + PlaylistCount(s); }

// What a row is: its kind and the entry index or LIVL / PLST row.
struct RowInfo {
  int32_t Kind = 0;  // 0: no row
  int32_t Index = -1;
  int32_t ListRow = -1;
};
// Finds the section by subtracting the size of each one passed. With 11 entries, 2 live lists and
// 3 playlists, row 12 becomes 1 and is the second live list; row 13 becomes 2, then 0, and is the
// first playlist; row 16 is past the end and keeps Kind 0.
RowInfo Row(SourcesBrowser* s, int32_t row) {
  RowInfo r;
  if (row < 0) return r;
  if (row < EntryCount(s)) {
    const int32_t type = Entries(s)[row].PageType;
    r.Kind = type == 1 ? SOURCES_ROW_NOW : type == 2 ? SOURCES_ROW_SELECTION : SOURCES_ROW_FIELD;
    r.Index = row;
    return r;
  }
  row -= EntryCount(s);
  if (row < LiveCount(s)) {
    r.Kind = SOURCES_ROW_LIVE;
    r.ListRow = Array_Data<int32_t>(&s->LiveLists)[row];
    return r;
  }
  row -= LiveCount(s);
  if (row < PlaylistCount(s)) {
    r.Kind = SOURCES_ROW_PLAYLIST;
    r.ListRow = Array_Data<int32_t>(&s->Playlists)[row];
  }
  return r;
}
RowInfo CurrentInfo(SourcesBrowser* s) { return Row(s, s->Base.Current); }

// The column must have at least four characters, since each is read by index. A failed read gives
// 0, so callers cannot tell a missing value from a stored zero.
int32_t PlaylistInt(SourcesBrowser* s, int32_t row, const char* column) {
  int32_t v = 0;
  if (Library_GetPlaylistInt(s->ListsBrowser, row, FourCCFromChars(column[0], column[1], column[2], column[3]), &v) !=
      ERR_NONE)
    return 0;
  return v;
}
// A playlist counts as a podcast when its RFSH value, the refresh interval in Apply, is not zero.
// An unreadable value therefore makes it a plain playlist.
bool IsPodcast(SourcesBrowser* s, const RowInfo& r) {
  return r.Kind == SOURCES_ROW_PLAYLIST && PlaylistInt(s, r.ListRow, "RFSH") != 0;
}

// Field pages, live lists and playlists share the last slot. Clearing the sort for a list
// therefore clears it for the field pages as well. The result is a reference, so assigning to it
// changes the browser's state.
SourcesSort& SortOf(SourcesBrowser* s, const RowInfo& r) {
  return s->Sorts[r.Kind == SOURCES_ROW_NOW ? kSortNow : r.Kind == SOURCES_ROW_SELECTION ? kSortSelection : kSortOther];
}

// --- queries ---------------------------------------------------------------------------

bool AddCondition(Array* t, FourCC column, int32_t value) {
  return Query_AddToken(t, QUERY_FIELD) && Query_AddToken(t, column) && Query_AddToken(t, QUERY_EQ) &&
         Query_AddToken(t, QUERY_INT) && Query_AddToken(t, static_cast<uint32_t>(value));
}

// The media-kind filter of the switches; nothing appended with all three on.
bool AddKindFilter(SourcesBrowser* s, Array* t) {
  // All switches off needs its own token, because an empty token list is passed on as a null
  // filter, which stands for no restriction at all.
  const int on = (s->SwitchAudio != 0) + (s->SwitchVideo != 0) + (s->SwitchPhoto != 0);
  if (on == 3) return true;
  if (on == 0) return Query_AddToken(t, QUERY_NONE);
  // The kinds are kept apart by their flags: video is SVID=1, audio is SVID=0 with SAUD=1, and
  // photo has both at 0 with SIMG=1. With audio alone on, the tokens read SOR, SAND, SVID=0,
  // SAUD=1, SEND, SEND.
  bool ok = Query_AddToken(t, QUERY_SOR);
  if (s->SwitchVideo) ok = ok && AddCondition(t, FOURCC("SVID"), 1);
  if (s->SwitchAudio)
    ok = ok && Query_AddToken(t, QUERY_SAND) && AddCondition(t, FOURCC("SVID"), 0) &&
         AddCondition(t, FOURCC("SAUD"), 1) && Query_AddToken(t, QUERY_SEND);
  if (s->SwitchPhoto)
    ok = ok && Query_AddToken(t, QUERY_SAND) && AddCondition(t, FOURCC("SVID"), 0) &&
         AddCondition(t, FOURCC("SAUD"), 0) && AddCondition(t, FOURCC("SIMG"), 1) && Query_AddToken(t, QUERY_SEND);
  return ok && Query_AddToken(t, QUERY_SEND);
}

bool AddKey(Array* keys, FourCC column, bool descending) {
  const SortKey k{column, descending ? SORT_DESCENDING : 0u};
  return Array_Append(keys, &k, sizeof(k), 0);
}

// The keys of a sort index (none for None and Random).
bool SortKeys(int32_t index, bool descending, Array* keys) {
  // The positions are the sort indexes offered by GetSortChoices, so entries cannot be moved
  // without changing what a chosen index means. The first two are placeholders that the range
  // check below keeps from being used.
  static constexpr FourCC kByIndex[SORT_LAST + 1] = {
      0, 0, FOURCC("DURA"), FOURCC("TPE1"), FOURCC("TALB"), FOURCC("TRCK"), FOURCC("TIT2"),
      FOURCC("FEXT"), FOURCC("DTAD"), FOURCC("PLYC"), FOURCC("PLYD"), FOURCC("PATH"), FOURCC("TPE2")};
  if (index < 2 || index > SORT_LAST) return true;
  // Some sorts add further keys to settle ties, all in the same direction. SortKeys(3, true) gives
  // TPE1, TALB, TRCK, TIT2, each descending; index 11 gives PATH, FILE, FEXT. The other indexes
  // give a single key.
  bool ok = AddKey(keys, kByIndex[index], descending);
  if (index == 3 || index == SORT_LAST)
    for (FourCC c : {FOURCC("TALB"), FOURCC("TRCK"), FOURCC("TIT2")}) ok = ok && AddKey(keys, c, descending);
  if (index == 11)
    for (FourCC c : {FOURCC("FILE"), FOURCC("FEXT")}) ok = ok && AddKey(keys, c, descending);
  return ok;
}

// The query of the current row: its tokens, keys and limit; or, for a
// given list, *given set and its items.
struct RowQuery {
  Array Tokens{};
  Array Keys{};
  uint32_t Limit = 0;
  bool Given = false;
  Array Items{};
  RowQuery() {
    Array_InitOn(&Tokens, nullptr);
    Array_InitOn(&Keys, nullptr);
    Array_InitOn(&Items, nullptr);
  }
  ~RowQuery() {
    Array_Free(&Tokens);
    Array_Free(&Keys);
    Array_Free(&Items);
  }
  // The destructor frees the three arrays, so a member-wise copy would free the same storage
  // twice.
  RowQuery(const RowQuery&) = delete;
  RowQuery& operator=(const RowQuery&) = delete;
};

// Answers false when there is no player or it refuses the read. BuildQuery ignores that result and
// goes on with whatever the array holds, which is an empty list for a fresh RowQuery.
bool PlayerList(SourcesBrowser* s, Array* out) {
  return s->Player && Node_Get(s->Player, PLAYER_LIBRARY_LIST, out, sizeof(*out)) == ERR_NONE;
}
void SetPlayerList(SourcesBrowser* s, const Array* ids) {
  // The player answers the set as a read-only param would, taken or not.
  if (s->Player) (void)Node_Set(s->Player, PLAYER_LIBRARY_LIST, ids, sizeof(*ids));
}

// Appends to q, so it expects a freshly constructed RowQuery. Failures of single steps are ignored
// and leave that part empty. A random sort also advances the browser's Seed, so calling this is
// not free of side effects.
void BuildQuery(SourcesBrowser* s, const RowInfo& r, RowQuery* q) {
  const SourcesSort& sort = SortOf(s, r);
  switch (r.Kind) {
    case SOURCES_ROW_NOW:
      q->Given = true;
      (void)PlayerList(s, &q->Items);
      break;
    case SOURCES_ROW_SELECTION:
    case SOURCES_ROW_FIELD:
      (void)AddKindFilter(s, &q->Tokens);
      break;
    case SOURCES_ROW_LIVE: {
      // The media-kind filter and the list's stored query are wrapped in one SAND group, so an
      // item must pass both. With all three switches on the filter adds nothing and the group
      // holds just the stored tokens.
      Array stored;
      Array_InitOn(&stored, nullptr);
      (void)Query_AddToken(&q->Tokens, QUERY_SAND);
      (void)AddKindFilter(s, &q->Tokens);
      // The stored size is rounded down to a multiple of four, so a blob of 22 bytes gives 20
      // bytes, or five whole tokens. A cut token would shift the meaning of the closing SEND. The
      // sort keys below are cut to whole records in the same way.
      if (Library_GetSmartListData(s->ListsBrowser, r.ListRow, FOURCC("QURY"), &stored) == ERR_NONE)
        (void)Array_Append(&q->Tokens, Array_Data<uint8_t>(&stored), Array_Size(&stored) & ~size_t{3}, 0);
      (void)Query_AddToken(&q->Tokens, QUERY_SEND);
      Array_Clear(&stored);
      if (Library_GetSmartListData(s->ListsBrowser, r.ListRow, FOURCC("QRST"), &stored) == ERR_NONE)
        (void)Array_Append(&q->Keys, Array_Data<uint8_t>(&stored),
                           Array_Size(&stored) / sizeof(SortKey) * sizeof(SortKey), 0);
      Array_Free(&stored);
      int32_t limit = 0;
      (void)Library_GetSmartListInt(s->ListsBrowser, r.ListRow, FOURCC("QRMX"), &limit);
      // Anything not above zero becomes 0, which keeps a negative stored limit from turning into a
      // huge unsigned one. StoreLiveList writes 0 for lists made here.
      q->Limit = limit > 0 ? static_cast<uint32_t>(limit) : 0;
      break;
    }
    case SOURCES_ROW_PLAYLIST:
      q->Given = true;
      (void)Library_GetPlaylistItems(s->ListsBrowser, r.ListRow, FOURCC("ITEM"), &q->Items);
      break;
    default:
      break;
  }
  // A user's sort of a live list replaces its stored keys.
  if (r.Kind == SOURCES_ROW_LIVE && !s->UserSort) return;
  if (r.Kind == SOURCES_ROW_LIVE) Array_Clear(&q->Keys);
  // A query hands its sort to the library as keys, while a given list has to be reordered here, in
  // Items itself.
  if (!q->Given) {
    (void)SortKeys(sort.Index, sort.Descending != 0, &q->Keys);
    return;
  }
  if (sort.Index == SORT_RANDOM) {
    int32_t* at = Array_Data<int32_t>(&q->Items);
    const size_t n = Array_Count<int32_t>(&q->Items);
    uint32_t seed = s->Seed;
    // Each pass swaps the last open place with one of the places up to it: with three items, place
    // 2 swaps with one of 0 to 2, then place 1 with 0 or 1. Lists of zero or one item skip the
    // loop. The low 8 bits of the seed are dropped because the low bits of such a generator repeat
    // in short cycles.
    for (size_t i = n; i > 1; --i) {  // Fisher-Yates on the browser's seed
      seed = seed * 1664525u + 1013904223u;
      std::swap(at[i - 1], at[(seed >> 8) % i]);
    }
    // The advanced seed is kept so that the next shuffle gives another order instead of repeating
    // this one.
    s->Seed = seed;
  } else if (sort.Index >= 2) {
    Array keys;
    Array_InitOn(&keys, nullptr);
    if (SortKeys(sort.Index, sort.Descending != 0, &keys))
      (void)Library_SortItems(s->Browser, &q->Items, &keys);
    Array_Free(&keys);
  }
}

// The current row's items: the given list, or the query's result.
void RowItems(SourcesBrowser* s, Array* out) {
  RowQuery q;
  BuildQuery(s, CurrentInfo(s), &q);
  if (q.Given) {
    *out = q.Items;
    // The line above copied the array header, so both headers now point at the same storage.
    // Resetting the one in q hands ownership to the caller and keeps the destructor of q from
    // freeing it.
    Array_InitOn(&q.Items, nullptr);
    return;
  }
  Array_InitOn(out, nullptr);
  if (!s->Browser) return;
  // An empty token array is passed as null, meaning no filter, just as Apply does when it sets the
  // pane's filter.
  if (Library_QueryItems(s->Browser, s->PaneId, Array_Count<uint32_t>(&q.Tokens) ? &q.Tokens : nullptr, out) !=
      ERR_NONE)
    Array_Clear(out);
}

// --- lists -------------------------------------------------------------------------------

void LoadEntries(SourcesBrowser* s) {
  Array_Clear(&s->Entries);
  PageBrowser* pages = s->Pages && Node_IsA(s->Pages, CLASS_PAGE_BROWSER) ? reinterpret_cast<PageBrowser*>(s->Pages)
                                                                           : nullptr;
  if (!pages) return;
  for (const PageKind& k : kPages) {
    if (k.Type == kPageAlbum && !s->SwitchAudio) continue;
    if (k.Type == kPageGenre && !s->SwitchAudio && !s->SwitchVideo) continue;
    Page* page = PageBrowser_FindPage(pages, k.Type);
    if (!page) continue;
    const SourcesEntry e{&page->Base.Base.Base.Base, k.Type, Node_GetLangText(SrcNode(s), kLang, k.Text)};
    if (!Array_Append(&s->Entries, &e, sizeof(e), 0)) return;
  }
}

// Fills both list sections in ascending title order. Each query stands alone: if one fails, its
// section is emptied and the other is still shown. The arrays hold library row numbers, not
// positions.
void LoadLists(SourcesBrowser* s) {
  Array_Clear(&s->LiveLists);
  Array_Clear(&s->Playlists);
  if (!s->ListsBrowser) return;
  Array keys;
  Array_InitOn(&keys, nullptr);
  if (AddKey(&keys, FOURCC("TIT2"), false)) {
    if (Library_QuerySmartLists(s->ListsBrowser, nullptr, &keys, &s->LiveLists) != ERR_NONE) Array_Clear(&s->LiveLists);
    if (Library_QueryPlaylists(s->ListsBrowser, nullptr, &keys, &s->Playlists) != ERR_NONE) Array_Clear(&s->Playlists);
  }
  Array_Free(&keys);
}

// Reloads all sections before publishing the row count, so the list view is not told of rows that
// cannot be looked up yet.
void Relist(SourcesBrowser* s) {
  LoadEntries(s);
  LoadLists(s);
  (void)Node_SetInt(SrcNode(s), LIST_PARAM_ROWS, RowCount(s));
  // When the list shrank below the current row, the last remaining row is taken. An empty list
  // gives -1, which Row answers with Kind 0.
  if (s->Base.Current >= RowCount(s)) List_SetCurrentRow(&s->Base, RowCount(s) - 1, true);
  Gadget_Invalidate(ListView_Gadget(&s->Base), nullptr);
}

// --- applying the current row -----------------------------------------------------------------

void OnFeed(void* data, Stream* stream, ErrorCode result);

// Does nothing when no feed is on its way, which RefreshingList marks with -1. Download_Cancel is
// given the same node, callback and data as the request in Refresh; all three have to stay in
// step.
void CancelRefresh(SourcesBrowser* s) {
  if (s->RefreshingList < 0) return;
  Download_Cancel(SrcNode(s), OnFeed, s);
  s->RefreshingList = -1;
}

// Updating is raised around the set because the views report changes back to OnNowView and
// OnListView. Without it they would take the browser's own write for a user's edit, store it and
// call Apply again.
bool SetViewList(SourcesBrowser* s, const ParamRef& view, const Array* ids) {
  if (!view.Node_) return false;
  s->Updating = 1;
  const ErrorCode err = Node_Set(view.Node_, view.Id, ids, sizeof(*ids));
  s->Updating = 0;
  return err == ERR_NONE;
}

// These three params are computed from the current row when read, so bound controls learn of a
// change only through these calls.
void NotifyState(SourcesBrowser* s) {
  Node_Notify(SrcNode(s), SOURCES_PARAM_IS_NOW);
  Node_Notify(SrcNode(s), SOURCES_PARAM_IS_CURRENT);
  Node_Notify(SrcNode(s), SOURCES_PARAM_RELOAD | PARAM_ENABLED);
}

void Refresh(SourcesBrowser* s, int32_t row);

// Puts the current row into effect. A page or live list becomes the filter of the browser's pane,
// while the now-playing row and playlists are pushed as items into their view. With no current row
// the filter and views stay as they are, but the state is still announced.
void Apply(SourcesBrowser* s) {
  assert(LibraryView_OnUiThread(SrcNode(s)));
  // A refresh belongs to the row that started it, so it is dropped before another row is applied.
  // The podcast check below may start a new one.
  CancelRefresh(s);
  const RowInfo r = CurrentInfo(s);
  if (r.Kind) {
    RowQuery q;
    BuildQuery(s, r, &q);
    if (!q.Given) {
      // PaneId is 0 when the pane could not be added, and then there is nothing to set the filter
      // on.
      if (s->Browser && s->PaneId)
        (void)Library_SetPaneFilter(s->Browser, s->PaneId, Array_Count<uint32_t>(&q.Tokens) ? &q.Tokens : nullptr,
                                    Array_Count<SortKey>(&q.Keys) ? &q.Keys : nullptr, q.Limit);
    } else {
      (void)SetViewList(s, r.Kind == SOURCES_ROW_NOW ? s->NowView : s->ListView_, &q.Items);
    }
    // A podcast whose refresh interval ran out since its last fetch is
    // fetched again.
    if (IsPodcast(s, r)) {
      const int32_t added = PlaylistInt(s, r.ListRow, "DTAD");
      const int32_t interval = PlaylistInt(s, r.ListRow, "RFSH");
      // A DTAD of 0 counts as due at once. With DTAD 1000 and an interval of 3600, time 5000 gives
      // 1000 < 1400 and fetches, while time 4500 gives 1000 < 900 and does not. The 64-bit
      // arithmetic keeps the subtraction from overflowing.
      if (!added || static_cast<int64_t>(added) < static_cast<int64_t>(Date_Now()) - interval) Refresh(s, r.ListRow);
    }
  }
  NotifyState(s);
}

// The user chose a sort: a given list keeps the sorted order.
void StoreSorted(SourcesBrowser* s) {
  const RowInfo r = CurrentInfo(s);
  if (!s->UserSort) return;
  if (r.Kind == SOURCES_ROW_NOW || r.Kind == SOURCES_ROW_PLAYLIST) {
    RowQuery q;
    BuildQuery(s, r, &q);
    if (r.Kind == SOURCES_ROW_NOW) {
      // Keeps OnPlayerList from reacting to this write; SetSort calls Apply right afterwards, and
      // that fills the view.
      s->Updating = 1;
      SetPlayerList(s, &q.Items);
      s->Updating = 0;
    } else {
      (void)Library_SetPlaylistItems(s->ListsBrowser, FOURCC("ITEM"), r.ListRow, &q.Items);
    }
  } else if (r.Kind == SOURCES_ROW_LIVE) {
    Array keys;
    Array_InitOn(&keys, nullptr);
    const SourcesSort& sort = SortOf(s, r);
    if (SortKeys(sort.Index, sort.Descending != 0, &keys))
      (void)Library_SetSmartListData(s->ListsBrowser, r.ListRow, FOURCC("QRST"), Array_Data<uint8_t>(&keys),
                                     Array_Size(&keys));
    Array_Free(&keys);
  }
}

// --- podcast refresh ---------------------------------------------------------------------------

// Items of the old feed that the new one no longer lists are deleted, but
// only when the new feed arrived whole and listed something: a feed cut
// short, or a page that parses as an empty feed, deletes nothing.
void PruneOldItems(SourcesBrowser* s, const Array* before, int32_t row) {
  // The row is the one the import returned, and before must have been read ahead of the import;
  // otherwise both lists would be equal and nothing could be found missing.
  Array after;
  Array_InitOn(&after, nullptr);
  if (Library_GetPlaylistItems(s->ListsBrowser, row, FOURCC("ITEM"), &after) != ERR_NONE || !Array_Count<int32_t>(&after)) {
    Array_Free(&after);
    return;
  }
  const int32_t* now = Array_Data<int32_t>(&after);
  const size_t count = Array_Count<int32_t>(&after);
  // With old items 4, 7, 9 and new items 7, 9, 12, only 4 is deleted. Each old id is searched
  // through the whole new list, so the cost grows with the product of both lengths.
  for (size_t i = 0; i < Array_Count<int32_t>(before); ++i) {
    const int32_t id = Array_Data<int32_t>(before)[i];
    if (std::find(now, now + count, id) == now + count) (void)Library_DeleteItem(s->ListsBrowser, id);
  }
  Array_Free(&after);
}

// Whether the feed in the stream arrived whole: an XML document (as its
// first bytes tell) must close its root element near its end. A connection
// that drops without a length to check against ends such a feed early, and
// the reader still takes the items before the cut.
bool FeedComplete(Stream* stream, const uint8_t* head, size_t got) {
  // Finds the name of the first real element in the head, passing over declarations and comments
  // that start with ? or !. For a head of <?xml ...?><rss version="2.0"> the root is rss, and the
  // tail must then contain </rss.
  size_t at = 0;
  std::string root;
  while (at < got && root.empty()) {
    while (at < got && head[at] != '<') ++at;
    // This also ends the search when no further < was found: at equals got there, and the
    // increment moves it past the end.
    if (++at >= got) break;
    if (head[at] == '?' || head[at] == '!') continue;
    while (at < got && (std::isalnum(head[at]) || head[at] == ':' || head[at] == '_' || head[at] == '-'))
      root += static_cast<char>(head[at++]);
  }
  if (root.empty()) return true;  // not XML: the entries alone tell
  const filepos_t length = Stream_Length(stream);
  // Without a known length there is no end to look at, so the feed is treated as incomplete and
  // OnFeed imports nothing.
  if (length <= 0) return false;
  uint8_t tail[kFeedTailBytes];
  // Starts at 0 for feeds shorter than the tail buffer, so small feeds are searched from their
  // first byte.
  const filepos_t from = std::max<filepos_t>(0, length - static_cast<filepos_t>(sizeof(tail)));
  if (Stream_Seek(stream, from, SEEK_ORIGIN_START) != from) return false;
  size_t n = 0;
  (void)Stream_Read(stream, tail, sizeof(tail), &n);
  // The closing > is left out of the pattern because XML allows white space before it. The tag may
  // stand anywhere in the tail, which leaves room for trailing comments or line breaks.
  const std::string end = "</" + root;
  return std::search(tail, tail + n, end.begin(), end.end()) != tail + n;
}

// The setting is read from the library node at each use, so a change takes effect with the next
// feed. Without a library node nothing is pruned.
bool DeleteOldPodcasts(SourcesBrowser* s) {
  Node* library = s->ListsBrowser && s->ListsBrowser->LibraryNode ? reinterpret_cast<Node*>(s->ListsBrowser->LibraryNode) : nullptr;
  return library && Node_GetInt(library, LIBRARY_DELETE_OLD_PODCASTS) != 0;
}

// Receives the downloaded feed and owns the reference to the stream, which it releases on both
// ways out. It reads the head, picks reader classes, checks that the feed is whole, imports it,
// prunes old items if the library asks for that, and then applies the current row again.
void OnFeed(void* data, Stream* stream, ErrorCode result) {
  auto* s = static_cast<SourcesBrowser*>(data);
  const int32_t row = s->RefreshingList;
  // Cleared at once because the download is over: Apply at the end calls CancelRefresh, which
  // would otherwise cancel a request that has already been delivered.
  s->RefreshingList = -1;
  if (row < 0 || !stream) {
    if (stream) Node_Release(&stream->Base);
    return;
  }
  GadgetHold hold(ListView_Gadget(&s->Base));
  char16_t url[MAXPATH] = {};
  (void)Library_GetPlaylistText(s->ListsBrowser, row, FOURCC("PATH"), url, MAXPATH);
  uint8_t head[kFeedProbeBytes];
  size_t got = 0;
  // A stream may return fewer bytes than asked for, so reading goes on until the buffer is full,
  // the data ends or an error comes. A feed shorter than the buffer simply leaves got smaller.
  while (got < sizeof(head)) {
    size_t n = 0;
    const ErrorCode err = Stream_Read(stream, head + got, sizeof(head) - got, &n);
    got += n;
    if (err != ERR_NONE || n == 0) break;
  }
  char16_t contentType[MAXPATH] = {};
  (void)Node_GetString(&stream->Base, STREAM_CONTENT_TYPE, contentType, MAXPATH);
  Array classes;
  Array_InitOn(&classes, nullptr);
  (void)Class_FindForMedia(Node_Context(SrcNode(s)), &classes, PLAYLIST_FORMAT_CLASS, contentType, url, head, got);
  // Must be read before Library_ImportPlaylist runs, since this is what PruneOldItems compares the
  // new items with.
  Array before;
  Array_InitOn(&before, nullptr);
  (void)Library_GetPlaylistItems(s->ListsBrowser, row, FOURCC("ITEM"), &before);
  LibraryManager* manager = Library_FindManager(SrcNode(s));
  const int32_t refresh = PlaylistInt(s, row, "RFSH");
  // FeedComplete moves the stream to its tail. The seek after it puts the position back just
  // behind the head, which the import receives separately as head and got.
  const bool whole = result == ERR_NONE && FeedComplete(stream, head, got);
  (void)Stream_Seek(stream, static_cast<filepos_t>(got), SEEK_ORIGIN_START);
  // A feed that did not arrive whole changes nothing: its list and items
  // stay as they were until a whole one comes.
  const int32_t imported =
      whole && Array_Count<FourCC>(&classes) && manager
          ? Library_ImportPlaylist(manager, &classes, stream, url, head, got, refresh)
          : -1;
  // A negative value means that nothing was imported, so no item is deleted after a failed,
  // partial or unrecognized feed.
  if (imported >= 0 && DeleteOldPodcasts(s)) PruneOldItems(s, &before, imported);
  Array_Free(&classes);
  Node_Release(&stream->Base);
  Array_Free(&before);
  // The list rows are read again first, because Apply finds the current row through them and the
  // import may have changed them.
  LoadLists(s);
  Apply(s);
  Node_Notify(SrcNode(s), SOURCES_PARAM_RELOAD);
}

// Starts the download for a playlist row; a row without a PATH is passed over silently. The result
// arrives in OnFeed.
void Refresh(SourcesBrowser* s, int32_t row) {
  char16_t url[MAXPATH] = {};
  if (Library_GetPlaylistText(s->ListsBrowser, row, FOURCC("PATH"), url, MAXPATH) != ERR_NONE || !url[0]) return;
  // Set before the request so that OnFeed finds its row even if it is called from inside
  // Download_Request. A refused request puts back -1, so CancelRefresh has nothing to cancel.
  s->RefreshingList = row;
  if (Download_Request(SrcNode(s), url, 0, DOWNLOAD_MODE_EXPIRES, OnFeed, s) != ERR_NONE) s->RefreshingList = -1;
}

// --- params ----------------------------------------------------------------------------------

ErrorCode GetPageType(SourcesBrowser* s, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  const RowInfo r = CurrentInfo(s);
  *static_cast<int32_t*>(out) = r.Kind == SOURCES_ROW_LIVE       ? 2
                                : r.Kind == SOURCES_ROW_PLAYLIST ? 1
                                : r.Kind                         ? Entries(s)[r.Index].PageType
                                                                 : -1;
  return ERR_NONE;
}

// Serves two params and tells them apart by id. It goes by position, not by kind: IS_NOW is row 0
// and IS_CURRENT is row 1.
ErrorCode GetIsNow(SourcesBrowser* s, uint32_t id, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  *static_cast<int32_t*>(out) = s->Base.Current == (id == SOURCES_PARAM_IS_NOW ? 0 : 1);
  return ERR_NONE;
}

ErrorCode GetReloadEnabled(SourcesBrowser* s, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  *static_cast<int32_t*>(out) = IsPodcast(s, CurrentInfo(s));
  return ERR_NONE;
}

// "#" + FOURCC + four hex digits names a language text.
void ListTitle(SourcesBrowser* s, const char16_t* title, char16_t* out, size_t size) {
  Wcs_Copy(out, size, title);
  if (title[0] != u'#' || Wcs_Len(title) <= 8) return;
  int32_t number = 0;
  for (int i = 5; i < 9; ++i) {
    const char16_t c = title[i];
    const int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10
                  : c >= u'a' && c <= u'f'                                 ? c - u'a' + 10
                                                                           : -1;
    if (d < 0) return;
    number = number * 16 + d;
  }
  const FourCC group = FourCCFromChars(static_cast<char>(title[1]), static_cast<char>(title[2]),
                                       static_cast<char>(title[3]), static_cast<char>(title[4]));
  const char16_t* text = Node_GetLangText(SrcNode(s), group, number);
  if (text && text[0]) Wcs_Copy(out, size, text);
}

// Needs room for at least one character, since it writes the terminator before anything else; both
// callers check that. Live list titles go through ListTitle, while playlist titles are shown as
// stored. A row that does not exist gives an empty text.
void RowText(SourcesBrowser* s, int32_t row, char16_t* out, size_t size) {
  out[0] = 0;
  const RowInfo r = Row(s, row);
  char16_t title[kTitleChars] = {};
  if (r.Kind == SOURCES_ROW_LIVE) {
    (void)Library_GetSmartListText(s->ListsBrowser, r.ListRow, FOURCC("TIT2"), title, kTitleChars);
    ListTitle(s, title, out, size);
  } else if (r.Kind == SOURCES_ROW_PLAYLIST) {
    (void)Library_GetPlaylistText(s->ListsBrowser, r.ListRow, FOURCC("TIT2"), out, size);
  } else if (r.Kind) {
    Wcs_Copy(out, size, Entries(s)[r.Index].Text);
  }
}

ErrorCode GetPageTitle(SourcesBrowser* s, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  RowText(s, s->Base.Current, static_cast<char16_t*>(out), size / sizeof(char16_t));
  return ERR_NONE;
}

ErrorCode GetTitle(SourcesBrowser* s, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  const int on = (s->SwitchAudio != 0) + (s->SwitchVideo != 0) + (s->SwitchPhoto != 0);
  // A specific title is used when exactly one switch is on. None, two or three share the general
  // one.
  const int32_t number = on != 1 ? 0x316 : s->SwitchAudio ? 0x317 : s->SwitchVideo ? 0x318 : 0x319;
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), Node_GetLangText(SrcNode(s), kLang, number));
  return ERR_NONE;
}

ErrorCode GetSort(SourcesBrowser* s, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  *static_cast<int32_t*>(out) = SortOf(s, CurrentInfo(s)).Index;
  return ERR_NONE;
}

// Values and Texts are filled in step, so a failed append of either one discards the whole list
// instead of leaving the pairs out of line.
ErrorCode GetSortChoices(SourcesBrowser* s, uint32_t, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, sizeof(int32_t));
  if (!list) return ERR_INVALID_PARAM;
  const RowInfo r = CurrentInfo(s);
  const bool given = r.Kind == SOURCES_ROW_NOW || r.Kind == SOURCES_ROW_PLAYLIST;
  // Index 1 is offered for given lists alone: BuildQuery can shuffle an item array, but a query is
  // sorted by keys, and SortKeys has none below index 2.
  for (int32_t i = given ? 1 : 2; i <= SORT_LAST; ++i)
    if (!Array_Append(&list->Values, &i, sizeof(i), 0) ||
        !Array_AppendText(&list->Texts, Node_GetLangText(SrcNode(s), FOURCC("SORT"), i), false, 0)) {
      EnumList_Free(list);
      return ERR_OUT_OF_MEMORY;
    }
  return ERR_NONE;
}

// The same sort again turns the direction; another starts ascending.
ErrorCode SetSort(SourcesBrowser* s, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  const int32_t index = *static_cast<const int32_t*>(data);
  if (index < 0 || index > SORT_LAST) return ERR_INVALID_PARAM;
  SourcesSort& sort = SortOf(s, CurrentInfo(s));
  // Direction must be settled before Index is overwritten, because it depends on the old one.
  // Choosing 4 and then 4 again gives ascending, then descending; choosing 5 after that starts
  // ascending again.
  sort.Descending = sort.Index == index ? !sort.Descending : 0;
  sort.Index = index;
  // Has to be set before StoreSorted and Apply: StoreSorted does nothing without it, and
  // BuildQuery would keep a live list's old keys.
  s->UserSort = 1;
  if (index != SORT_NONE) {
    StoreSorted(s);
    Apply(s);
  }
  Node_Notify(SrcNode(s), SOURCES_PARAM_SORT);
  return ERR_NONE;
}

void ContinuePages(SourcesBrowser* s) {
  if (s->Pages) (void)Node_SendEvent(s->Pages, PAGE_BROWSER_PARAM_CONTINUE);
}

void NotifySwitches(SourcesBrowser* s) {
  Node_Notify(SrcNode(s), SOURCES_PARAM_TITLE);
  Node_Notify(SrcNode(s), SOURCES_PARAM_SWITCH_AUDIO);
  Node_Notify(SrcNode(s), SOURCES_PARAM_SWITCH_VIDEO);
  Node_Notify(SrcNode(s), SOURCES_PARAM_SWITCH_PHOTO);
}

template <int32_t SourcesBrowser::*Member>
ErrorCode SetSwitch(SourcesBrowser* s, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  // Any nonzero input is reduced to 1, so the comparison below recognizes an unchanged switch and
  // skips the reload.
  const int32_t v = *static_cast<const int32_t*>(data) != 0;
  if (s->*Member == v) return ERR_NONE;
  s->*Member = v;
  // Relist keeps the current row by number, and pages may have come or gone above it. Apply must
  // follow so that the filter matches the row that now holds that number and the new switch
  // setting.
  Relist(s);
  Apply(s);
  NotifySwitches(s);
  return ERR_NONE;
}

template <int Kind>
ErrorCode Browse(SourcesBrowser* s) {
  s->SwitchAudio = Kind == 0;
  s->SwitchVideo = Kind == 1;
  s->SwitchPhoto = Kind == 2;
  Relist(s);
  ContinuePages(s);
  Apply(s);
  NotifySwitches(s);
  return ERR_NONE;
}

// The skin's input dialog asking for a name that goes to param id.
ErrorCode AskName(SourcesBrowser* s, int32_t title, int32_t query, uint32_t id) {
  const ParamRef input{SrcNode(s), id};
  return LibraryView_AskInput(SrcNode(s), Node_GetLangText(SrcNode(s), kListLang, title),
                              Node_GetLangText(SrcNode(s), kListLang, query), &input, nullptr);
}

// StoreList and StoreLive ask for a name through the same param, so StoringLive carries the choice
// over to SetListName, which runs when the answer arrives.
ErrorCode StoreList(SourcesBrowser* s) {
  s->StoringLive = 0;
  return AskName(s, 0x108, 0x109, SOURCES_PARAM_LIST_NAME);
}
ErrorCode StoreLive(SourcesBrowser* s) {
  s->StoringLive = 1;
  return AskName(s, 0x10b, 0x10c, SOURCES_PARAM_LIST_NAME);
}

// The row of the list titled name, -1.
int32_t FindList(SourcesBrowser* s, bool live, const char16_t* name) {
  const Array* rows = live ? &s->LiveLists : &s->Playlists;
  char16_t title[kTitleChars];
  for (size_t i = 0; i < Array_Count<int32_t>(rows); ++i) {
    const int32_t row = Array_Data<int32_t>(rows)[i];
    title[0] = 0;
    if (live) (void)Library_GetSmartListText(s->ListsBrowser, row, FOURCC("TIT2"), title, kTitleChars);
    else (void)Library_GetPlaylistText(s->ListsBrowser, row, FOURCC("TIT2"), title, kTitleChars);
    if (Wcs_Compare(title, name) == 0) return row;
  }
  return -1;
}

// Saves the browser's present filter and sort keys as a new live list, so later library changes
// show up in it. A list of the same title is replaced, otherwise the new one is committed. Row 0
// means that no list could be created.
ErrorCode StoreLiveList(SourcesBrowser* s, const char16_t* name) {
  Array tokens, keys;
  Array_InitOn(&tokens, nullptr);
  Array_InitOn(&keys, nullptr);
  ErrorCode err = Library_GetBrowserFilter(s->Browser, &tokens, &keys);
  const int32_t row = err == ERR_NONE ? Library_NewSmartList(s->ListsBrowser) : 0;
  if (err == ERR_NONE && row == 0) err = ERR_OUT_OF_MEMORY;
  if (err == ERR_NONE) {
    (void)Library_SetSmartListText(s->ListsBrowser, row, FOURCC("TIT2"), name);
    (void)Library_SetSmartListData(s->ListsBrowser, row, FOURCC("QURY"), Array_Data<uint8_t>(&tokens),
                                   Array_Size(&tokens));
    (void)Library_SetSmartListInt(s->ListsBrowser, row, FOURCC("QRMX"), 0);
    (void)Library_SetSmartListData(s->ListsBrowser, row, FOURCC("QRST"), Array_Data<uint8_t>(&keys),
                                   Array_Size(&keys));
    const int32_t existing = FindList(s, true, name);
    err = existing >= 0 ? Library_ReplaceSmartList(s->ListsBrowser, s->ListsPaneId, existing, row)
                        : Library_CommitSmartList(s->ListsBrowser, s->ListsPaneId, row);
  }
  Array_Free(&tokens);
  Array_Free(&keys);
  return err;
}

// Saves the current row's items as they are now, unlike StoreLiveList, so the playlist does not
// follow later library changes. An equal title replaces the existing playlist.
ErrorCode StorePlaylist(SourcesBrowser* s, const char16_t* name) {
  Array items;
  RowItems(s, &items);
  const int32_t row = Library_NewPlaylist(s->ListsBrowser);
  ErrorCode err = row ? ERR_NONE : ERR_OUT_OF_MEMORY;
  if (row) {
    (void)Library_SetPlaylistText(s->ListsBrowser, row, FOURCC("TIT2"), name);
    (void)Library_SetPlaylistItems(s->ListsBrowser, FOURCC("ITEM"), row, &items);
    const int32_t existing = FindList(s, false, name);
    err = existing >= 0 ? Library_ReplacePlaylist(s->ListsBrowser, s->ListsPaneId, existing, row)
                        : Library_CommitPlaylist(s->ListsBrowser, s->ListsPaneId, row);
  }
  Array_Free(&items);
  return err;
}

ErrorCode SetListName(SourcesBrowser* s, uint32_t, const void* data, size_t size) {
  if (!data || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  char16_t name[kTitleChars] = {};
  Wcs_CopyN(name, kTitleChars, static_cast<const char16_t*>(data), size / sizeof(char16_t));
  if (!name[0] || !s->ListsBrowser) return ERR_INVALID_PARAM;
  GadgetHold hold(ListView_Gadget(&s->Base));
  const ErrorCode err = s->StoringLive ? StoreLiveList(s, name) : StorePlaylist(s, name);
  // Reloads the rows even after an error, so the display matches whatever the library holds.
  Relist(s);
  return err;
}

ErrorCode RenameList(SourcesBrowser* s) {
  const RowInfo r = CurrentInfo(s);
  if (r.Kind != SOURCES_ROW_LIVE && r.Kind != SOURCES_ROW_PLAYLIST) return ERR_INVALID_PARAM;
  // The target is remembered here because the name arrives later through SetRenamedName, when the
  // current row may be another one.
  s->RenamingList = r.ListRow;
  s->RenamingLive = r.Kind == SOURCES_ROW_LIVE;
  return AskName(s, 0x10a, 0x109, SOURCES_PARAM_RENAMED_NAME);
}

ErrorCode GetRenamedName(SourcesBrowser* s, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  auto* text = static_cast<char16_t*>(out);
  text[0] = 0;
  if (s->RenamingLive) (void)Library_GetSmartListText(s->ListsBrowser, s->RenamingList, FOURCC("TIT2"), text, size / 2);
  else (void)Library_GetPlaylistText(s->ListsBrowser, s->RenamingList, FOURCC("TIT2"), text, size / 2);
  return ERR_NONE;
}

// An empty name is refused: the list keeps its old one.
ErrorCode SetRenamedName(SourcesBrowser* s, uint32_t, const void* data, size_t size) {
  if (!data || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  char16_t name[kTitleChars] = {};
  Wcs_CopyN(name, kTitleChars, static_cast<const char16_t*>(data), size / sizeof(char16_t));
  // List rows start above 0, so a RenamingList of 0 or less means that no rename has been started.
  if (!name[0] || s->RenamingList <= 0) return ERR_INVALID_PARAM;
  const ErrorCode err = s->RenamingLive
                            ? Library_SetSmartListText(s->ListsBrowser, s->RenamingList, FOURCC("TIT2"), name)
                            : Library_SetPlaylistText(s->ListsBrowser, s->RenamingList, FOURCC("TIT2"), name);
  Relist(s);
  return err;
}

// Pages cannot be removed and keep the initial error. After a deletion Relist must come before
// Apply, since the cached arrays still contain the deleted row until then.
ErrorCode RemoveList(SourcesBrowser* s) {
  const RowInfo r = CurrentInfo(s);
  ErrorCode err = ERR_INVALID_PARAM;
  if (r.Kind == SOURCES_ROW_LIVE) err = Library_DeleteSmartList(s->ListsBrowser, r.ListRow);
  if (r.Kind == SOURCES_ROW_PLAYLIST) err = Library_DeletePlaylist(s->ListsBrowser, r.ListRow, IsPodcast(s, r));
  if (err != ERR_NONE) return err;
  Relist(s);
  Apply(s);
  return ERR_NONE;
}

template <bool Replace>
ErrorCode ToNow(SourcesBrowser* s) {
  Array items;
  RowItems(s, &items);
  Array list;
  Array_InitOn(&list, nullptr);
  if (!Replace) (void)PlayerList(s, &list);
  // The second test lets an empty row through as well, so replacing with nothing clears the
  // player's list. If appending real items fails, the player keeps what it had. Updating is not
  // raised here, so OnPlayerList can bring the now-playing view up to date.
  if (Array_Append(&list, Array_Data<uint8_t>(&items), Array_Size(&items), 0) || !Array_Size(&items))
    SetPlayerList(s, &list);
  Array_Free(&list);
  Array_Free(&items);
  return ERR_NONE;
}

ErrorCode ScanListEvent(SourcesBrowser* s) {
  Node* dialog = LibraryView_FindWindow(SrcNode(s), SOURCES_SCAN_DIALOG);
  return dialog ? Node_SendEvent(dialog, WINDOW_PARAM_POPUP) : ERR_NOT_SUPPORTED;
}

// Fetches at once without looking at the refresh interval that Apply checks. A download already
// under way is cancelled first, because RefreshingList can track a single one.
ErrorCode Reload(SourcesBrowser* s) {
  const RowInfo r = CurrentInfo(s);
  if (!IsPodcast(s, r)) return ERR_INVALID_PARAM;
  CancelRefresh(s);
  Refresh(s, r.ListRow);
  return ERR_NONE;
}

// --- feedback from the views and the browsers -------------------------------------------------

int OnNowView(void* data) {
  auto* s = static_cast<SourcesBrowser*>(data);
  if (s->Updating || !s->NowView.Node_) return 0;
  Array ids;
  Array_InitOn(&ids, nullptr);
  if (Node_Get(s->NowView.Node_, s->NowView.Id, &ids, sizeof(ids)) == ERR_NONE) {
    s->Updating = 1;
    SetPlayerList(s, &ids);
    s->Updating = 0;
  }
  Array_Free(&ids);
  // With the sort cleared, the Apply that follows shows the items in the order just stored instead
  // of sorting them again.
  SortOf(s, CurrentInfo(s)) = SourcesSort{};
  Apply(s);
  return 0;
}

// Stores edits made in the list view into the current playlist. It ignores other kinds of rows,
// and also the writes that SetViewList makes itself. The sort is cleared so that the order the
// user arranged survives the next Apply.
int OnListView(void* data) {
  auto* s = static_cast<SourcesBrowser*>(data);
  const RowInfo r = CurrentInfo(s);
  if (s->Updating || !s->ListView_.Node_ || r.Kind != SOURCES_ROW_PLAYLIST) return 0;
  Array ids;
  Array_InitOn(&ids, nullptr);
  if (Node_Get(s->ListView_.Node_, s->ListView_.Id, &ids, sizeof(ids)) == ERR_NONE)
    (void)Library_SetPlaylistItems(s->ListsBrowser, FOURCC("ITEM"), r.ListRow, &ids);
  Array_Free(&ids);
  SortOf(s, r) = SourcesSort{};
  Apply(s);
  return 0;
}

// Follows the page browser when it moves by itself: the row with the same page type becomes
// current. Pushing blocks this while SourcesPushRow is driving the pages, or the answer could move
// the row just chosen. A type without a row changes nothing.
int OnPaging(void* data) {
  auto* s = static_cast<SourcesBrowser*>(data);
  if (s->Pushing || !s->Paging.Node_) return 0;
  const int32_t type = Node_GetInt(s->Paging.Node_, s->Paging.Id);
  for (int32_t i = 0; i < EntryCount(s); ++i)
    if (Entries(s)[i].PageType == type && i != s->Base.Current) {
      List_SetCurrentRow(&s->Base, i, true);
      break;
    }
  return 0;
}

// The player's playlist changed: the now-playing view follows while it is
// what this list shows.
int OnPlayerList(void* data) {
  auto* s = static_cast<SourcesBrowser*>(data);
  if (s->Updating || CurrentInfo(s).Kind != SOURCES_ROW_NOW) return 0;
  Array ids;
  Array_InitOn(&ids, nullptr);
  if (PlayerList(s, &ids)) (void)SetViewList(s, s->NowView, &ids);
  Array_Free(&ids);
  return 0;
}

// Sort keys changed elsewhere in the pane are saved into the current live list, so its order is
// kept for next time; an empty set of keys leaves the stored ones alone. When the filters are
// cleared, Apply sets the current row's filter again.
void MainPaneEvent(void* data, int32_t event) {
  auto* s = static_cast<SourcesBrowser*>(data);
  const RowInfo r = CurrentInfo(s);
  if (event == PANE_FILTER_CHANGED && r.Kind == SOURCES_ROW_LIVE) {
    Array keys;
    Array_InitOn(&keys, nullptr);
    if (Library_GetBrowserFilter(s->Browser, nullptr, &keys) == ERR_NONE && Array_Size(&keys))
      (void)Library_SetSmartListData(s->ListsBrowser, r.ListRow, FOURCC("QRST"), Array_Data<uint8_t>(&keys),
                                     Array_Size(&keys));
    Array_Free(&keys);
  } else if (event == PANE_FILTERS_CLEARED) {
    Apply(s);
  }
}

// Relists without applying: the rows follow the library, while the filter and the views are left
// alone.
void ListsPaneEvent(void* data, int32_t event) {
  if (event == PANE_FILTERS_CLEARED || event == PANE_LIBRARY_CHANGED) Relist(static_cast<SourcesBrowser*>(data));
}

// Adds or removes the listeners on the three linked params, skipping those not set. Removal uses
// the same node, id, function and data as adding, so the references must not change while Watching
// is set.
void Watch(SourcesBrowser* s, bool on) {
  const std::pair<const ParamRef*, ListenerFn> views[] = {
      {&s->NowView, OnNowView}, {&s->ListView_, OnListView}, {&s->Paging, OnPaging}};
  for (const auto& [ref, fn] : views) {
    if (!ref->Node_) continue;
    if (on) Node_AddListener(ref->Node_, ref->Id, fn, s);
    else Node_RemoveListener(ref->Node_, ref->Id, fn, s);
  }
  s->Watching = on;
}

// --- the list view's slots --------------------------------------------------------------------

ErrorCode SourcesCreate(SourcesBrowser* s) {
  Array_InitOn(&s->Entries, nullptr);
  Array_InitOn(&s->LiveLists, nullptr);
  Array_InitOn(&s->Playlists, nullptr);
  s->Base.Columns = 2;
  s->Base.SearchColumn = 1;
  s->SwitchAudio = s->SwitchVideo = s->SwitchPhoto = 1;
  // SORT_LAST is also a sort with tie-breaking keys, so pages start out ordered by TPE2, album,
  // track and title.
  for (SourcesSort& sort : s->Sorts) sort.Index = SORT_LAST;
  // Zero would pass for a running refresh, since CancelRefresh tests for values below 0.
  s->RefreshingList = -1;
  s->ListsBrowser = Library_GetBrowser(Library_FindManager(SrcNode(s)), SOURCES_LISTS_KEY);
  if (s->ListsBrowser && Library_AddPane(s->ListsBrowser, s, ListsPaneEvent, &s->ListsPaneId) != ERR_NONE)
    s->ListsPaneId = 0;
  s->Player = Node_FindSingleton(SrcNode(s), PLAYER_CLASS);
  if (s->Player) Node_AddListener(s->Player, PLAYER_LIST_CHANGED, OnPlayerList, s);
  return ERR_NONE;
}

// Everything that could still call back with this pointer is detached first: the download, the
// view listeners, both panes and the player listener. The arrays are freed after that, because
// those callbacks read them.
void SourcesDelete(SourcesBrowser* s) {
  CancelRefresh(s);
  if (s->Watching) Watch(s, false);
  if (s->Browser && s->PaneId) (void)Library_RemovePane(s->Browser, s->PaneId);
  if (s->ListsBrowser && s->ListsPaneId) (void)Library_RemovePane(s->ListsBrowser, s->ListsPaneId);
  if (s->Player) Node_RemoveListener(s->Player, PLAYER_LIST_CHANGED, OnPlayerList, s);
  Array_Free(&s->Entries);
  Array_Free(&s->LiveLists);
  Array_Free(&s->Playlists);
}

ErrorCode DbNumChanged(SourcesBrowser* s) {
  // The pane id belongs to the old browser, so it has to be removed before Browser is replaced.
  // PaneId goes to 0 at once, so a missing browser or a failed add leaves no stale id behind.
  if (s->Browser && s->PaneId) (void)Library_RemovePane(s->Browser, s->PaneId);
  s->PaneId = 0;
  s->Browser = Library_GetBrowser(Library_FindManager(SrcNode(s)), s->DbNum);
  if (s->Browser && Library_AddPane(s->Browser, s, MainPaneEvent, &s->PaneId) != ERR_NONE) s->PaneId = 0;
  return ERR_NONE;
}

void SourcesActivate(Gadget* g) {
  SourcesBrowser* s = reinterpret_cast<SourcesBrowser*>(g);
  if (!s->Browser) (void)DbNumChanged(s);
  const DateSeconds now = Date_Now();
  // Mixing the tick counter with the date makes shuffles differ from one activation to the next.
  s->Seed = Time_GetTicks() ^ static_cast<uint32_t>(now);
  Watch(s, true);
  // The rows must exist before Apply can look up the current one, and the inherited activation
  // runs last, when the list is already filled.
  Relist(s);
  Apply(s);
  Node_Notify(SrcNode(s), SOURCES_PARAM_PAGE_TITLE);
  LibraryView_InheritedGadgetVmt(g, CLASS_SOURCES_BROWSER)->Activate(g);
}

// Undoes what SourcesActivate set up and empties the rows, which also drops the page pointers held
// by the entries. The panes and the player listener stay registered until SourcesDelete.
void SourcesDeactivate(Gadget* g) {
  SourcesBrowser* s = reinterpret_cast<SourcesBrowser*>(g);
  CancelRefresh(s);
  if (s->Watching) Watch(s, false);
  Array_Clear(&s->Entries);
  Array_Clear(&s->LiveLists);
  Array_Clear(&s->Playlists);
  LibraryView_InheritedGadgetVmt(g, CLASS_SOURCES_BROWSER)->Deactivate(g);
}

int32_t SourcesColumnWidth(ListView* l, int32_t column) {
  // The icon column scales with the row height: a height of 28 gives 28 * 9 / 7 = 36. Multiplying
  // first keeps the precision that integer division would lose.
  return column == 0 ? l->NaturalHeight * 9 / 7 : 0;
}

// Column 1 answers through the text buffer and returns null; any other column returns the icon
// gadget for the kind of row. The buffer is optional and is emptied first, so an icon cell leaves
// no old text in it.
Gadget* SourcesCell(ListView* l, int32_t row, int32_t column, char16_t* text, size_t size) {
  SourcesBrowser* s = AsSources(l);
  if (text && size) text[0] = 0;
  const RowInfo r = Row(s, row);
  if (column == 1) {
    if (text && size) RowText(s, row, text, size);
    return nullptr;
  }
  int slot = -1;
  switch (r.Kind) {
    case SOURCES_ROW_NOW: slot = kIconNow; break;
    case SOURCES_ROW_SELECTION: slot = kIconSelected; break;
    case SOURCES_ROW_FIELD: {
      // A field page shows the selecting icon while its UIDL child reports a nonzero value, and
      // the selection icon otherwise, including when there is no page or no such child.
      Node* page = Entries(s)[r.Index].Page;
      TreeNode* list = page ? Tree_FindChild(reinterpret_cast<TreeNode*>(page), nullptr, FOURCC("UIDL"), true)
                            : nullptr;
      slot = list && Node_GetInt(&list->Base, 0x23e) ? kIconSelecting : kIconSelection;
      break;
    }
    case SOURCES_ROW_LIVE: slot = kIconLivelist; break;
    case SOURCES_ROW_PLAYLIST: slot = IsPodcast(s, r) ? kIconPodcast : kIconPlaylist; break;
    default: break;
  }
  return slot >= 0 ? Gadget_From(s->Icons[slot]) : nullptr;
}

uint32_t SourcesRowStyle(ListView* l, int32_t row) {
  // The two styles differ in the single bit 0x20, which list rows have and page rows do not.
  return row < EntryCount(AsSources(l)) ? 0x44 : 0x64;
}

bool SourcesIsChecked(ListView* l, int32_t row) { return row == l->Current; }

// Entering a list clears its sort and UserSort, so a live list uses its stored keys and a playlist
// its stored order. Pages keep the sort of their slot. All of this is done before the inherited
// call and Apply, which builds its query from these values.
void SourcesSetCurrentRow(ListView* l, int32_t row, bool scroll) {
  SourcesBrowser* s = AsSources(l);
  if (row != l->Current) {
    const RowInfo r = Row(s, row);
    if (r.Kind == SOURCES_ROW_LIVE || r.Kind == SOURCES_ROW_PLAYLIST) {
      SortOf(s, r) = SourcesSort{};
      s->UserSort = 0;
    } else {
      s->UserSort = 1;
    }
  }
  // Must be worked out before the inherited call, which moves Current to the new row and would
  // make the comparison false.
  const bool changed = row != l->Current;
  reinterpret_cast<const ListViewVmt*>(Node_GetInheritedVmt(SrcNode(s), CLASS_SOURCES_BROWSER))
      ->SetCurrentRow(l, row, scroll);
  if (changed) {
    Apply(s);
    Node_Notify(SrcNode(s), SOURCES_PARAM_PAGE_TITLE);
    Node_Notify(SrcNode(s), SOURCES_PARAM_SORT);
  }
}

// Opens a row: makes it current if needed and sends the pages on. It also works for the row that
// is already current, where SourcesSetCurrentRow would not apply anything, so the state is
// announced here.
void SourcesPushRow(ListView* l, int32_t row) {
  SourcesBrowser* s = AsSources(l);
  GadgetHold hold(ListView_Gadget(l));
  if (row != l->Current) List_SetCurrentRow(l, row, true);
  NotifyState(s);
  s->Pushing = 1;
  ContinuePages(s);
  s->Pushing = 0;
}

ErrorCode SourcesEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  ListView* l = reinterpret_cast<ListView*>(g);
  if ((code == UIEV_KEY_DOWN || code == UIEV_KEY_UP) && arg) {
    const auto* e = reinterpret_cast<const KeyEvent*>(arg);
    // The right arrow opens the current row. Both key events are consumed, but only the press
    // acts, so one stroke does not push twice and the release does not reach the list view.
    if (Hotkey_Match(e, KEY_RIGHT, false) && l->Current >= 0) {
      if (code == UIEV_KEY_DOWN) SourcesPushRow(l, l->Current);
      return ERR_NONE;
    }
  }
  return ListView_HandleEvent(g, code, arg, out);
}

// Declares an event param and binds it to its handler.
#define SRC_EVENT(id, name, fn) MetaName(id, name), MetaType(id, TYPE_EVENT), MetaEvent<fn>(id)
#define SRC_ICON(id, name, slot)                                                                     \
  MetaName(id, name), MetaType(id, TYPE_NODE), MetaClassFilter(id, FOURCC("UIBM")),                   \
      META_STORE(id, TYPE_NODE, SourcesBrowser, Icons[slot])
// The value is stored in the member, but writes go through SetSwitch, which also rebuilds the rows
// and applies them. The member name must therefore serve both as a field and as a template
// argument.
#define SRC_SWITCH(id, name, member)                                                                   \
  MetaName(id, name), MetaType(id, TYPE_BOOL | TFLAG_NOTIFIES), META_STORE(id, TYPE_BOOL, SourcesBrowser, member), \
      MetaSet<SetSwitch<&SourcesBrowser::member>>(id)
#define SRC_REF(id, name, member) \
  MetaName(id, name), MetaType(id, TYPE_PARAM_REF), META_STORE(id, TYPE_PARAM_REF, SourcesBrowser, member)
// Volatile and read-only: the getter computes the value at each read, so a change has to be
// announced with Node_Notify.
#define SRC_READ(id, name, type, fn) \
  MetaName(id, name), MetaType(id, (type) | TFLAG_READONLY | TFLAG_VOLATILE | TFLAG_NOTIFIES), MetaGet<fn>(id), \
      MetaOptions(id, POPT_NO_SET)

}  // namespace

// Checks the class before casting, so a null node or one of another class gives null instead of a
// bad pointer.
SourcesBrowser* SourcesBrowser_From(Node* node) {
  return node && Node_IsA(node, CLASS_SOURCES_BROWSER) ? reinterpret_cast<SourcesBrowser*>(node) : nullptr;
}

// Binds the functions above to params, events and the virtual slots of the list view, which is the
// base class named at the end. Getters shared by several params, such as GetIsNow, tell them apart
// by id. The renamed-name param has no text name in this table and is addressed by its id, as
// RenameList does.
const MetaEntry g_SourcesBrowserClass[] = {
    MetaClass(CLASS_SOURCES_BROWSER),
    MetaSize<SourcesBrowser>(),
    MetaText(CTEXT_NAME, u"sourcesbrowser"),
    MetaCreate<SourcesCreate>(),
    MetaDelete<SourcesDelete>(),
    MetaName(SOURCES_PARAM_DB_NUM, u"DbNum_Selection"),
    MetaType(SOURCES_PARAM_DB_NUM, TYPE_INT),
    META_STORE(SOURCES_PARAM_DB_NUM, TYPE_INT, SourcesBrowser, DbNum),
    MetaPostSet<DbNumChanged>(SOURCES_PARAM_DB_NUM),
    MetaName(SOURCES_PARAM_PAGES, u"Pages"),
    MetaType(SOURCES_PARAM_PAGES, TYPE_NODE),
    MetaClassFilter(SOURCES_PARAM_PAGES, CLASS_PAGE_BROWSER),
    META_STORE(SOURCES_PARAM_PAGES, TYPE_NODE, SourcesBrowser, Pages),
    SRC_ICON(SOURCES_PARAM_ICON_NOW, u"Icon_Now", kIconNow),
    SRC_ICON(SOURCES_PARAM_ICON_SELECTED, u"Icon_Selected", kIconSelected),
    SRC_ICON(SOURCES_PARAM_ICON_SELECTION, u"Icon_Selection", kIconSelection),
    SRC_ICON(SOURCES_PARAM_ICON_SELECTING, u"Icon_Selecting", kIconSelecting),
    SRC_ICON(SOURCES_PARAM_ICON_PLAYLIST, u"Icon_Playlist", kIconPlaylist),
    SRC_ICON(SOURCES_PARAM_ICON_LIVELIST, u"Icon_Livelist", kIconLivelist),
    SRC_ICON(SOURCES_PARAM_ICON_PODCAST, u"Icon_Podcast", kIconPodcast),
    SRC_SWITCH(SOURCES_PARAM_SWITCH_AUDIO, u"SwitchAudio", SwitchAudio),
    SRC_SWITCH(SOURCES_PARAM_SWITCH_VIDEO, u"SwitchVideo", SwitchVideo),
    SRC_SWITCH(SOURCES_PARAM_SWITCH_PHOTO, u"SwitchPhoto", SwitchPhoto),
    SRC_REF(SOURCES_PARAM_LIST_VIEW, u"List_View", ListView_),
    SRC_REF(SOURCES_PARAM_NOW_VIEW, u"Now_View", NowView),
    SRC_REF(SOURCES_PARAM_PAGING, u"Paging", Paging),
    SRC_READ(SOURCES_PARAM_TITLE, u"Title", TYPE_STRING, GetTitle),
    SRC_READ(SOURCES_PARAM_PAGE_TITLE, u"PageTitle", TYPE_STRING, GetPageTitle),
    SRC_READ(SOURCES_PARAM_IS_NOW, u"IsNow", TYPE_BOOL, GetIsNow),
    SRC_READ(SOURCES_PARAM_IS_CURRENT, u"IsCurrent", TYPE_BOOL, GetIsNow),
    SRC_READ(SOURCES_BROWSER_PARAM_PAGE, u"PageType", TYPE_INT, GetPageType),
    MetaName(SOURCES_PARAM_SORT, u"Sort"),
    MetaType(SOURCES_PARAM_SORT, TYPE_INT | TFLAG_NOTIFIES | TFLAG_VOLATILE),
    MetaGet<GetSort>(SOURCES_PARAM_SORT),
    MetaSet<SetSort>(SOURCES_PARAM_SORT),
    MetaGet<GetSortChoices>(SOURCES_PARAM_SORT | PARAM_ENUM_LIST),
    MetaName(SOURCES_PARAM_LIST_NAME, u"ListName"),
    MetaType(SOURCES_PARAM_LIST_NAME, TYPE_STRING | TFLAG_VOLATILE),
    MetaSet<SetListName>(SOURCES_PARAM_LIST_NAME),
    MetaType(SOURCES_PARAM_RENAMED_NAME, TYPE_STRING | TFLAG_VOLATILE),
    MetaGet<GetRenamedName>(SOURCES_PARAM_RENAMED_NAME),
    MetaSet<SetRenamedName>(SOURCES_PARAM_RENAMED_NAME),
    SRC_EVENT(SOURCES_PARAM_STORE_LIST, u"StoreList", StoreList),
    SRC_EVENT(SOURCES_PARAM_STORE_LIVE, u"StoreLive", StoreLive),
    SRC_EVENT(SOURCES_PARAM_RENAME_LIST, u"RenameList", RenameList),
    SRC_EVENT(SOURCES_PARAM_REMOVE_LIST, u"RemoveList", RemoveList),
    SRC_EVENT(SOURCES_PARAM_ADD_TO_NOW, u"AddToNow", ToNow<false>),
    SRC_EVENT(SOURCES_PARAM_REPLACE_NOW, u"ReplaceNow", ToNow<true>),
    SRC_EVENT(SOURCES_PARAM_SCAN_LIST, u"ScanList", ScanListEvent),
    SRC_EVENT(SOURCES_PARAM_RELOAD, u"Reload", Reload),
    MetaGet<GetReloadEnabled>(SOURCES_PARAM_RELOAD | PARAM_ENABLED),
    SRC_EVENT(SOURCES_PARAM_BROWSE_AUDIO, u"BrowseAudio", Browse<0>),
    SRC_EVENT(SOURCES_PARAM_BROWSE_VIDEO, u"BrowseVideo", Browse<1>),
    SRC_EVENT(SOURCES_PARAM_BROWSE_PHOTO, u"BrowsePhoto", Browse<2>),
    META_METHOD(GadgetVmt, Activate, SourcesActivate),
    META_METHOD(GadgetVmt, Deactivate, SourcesDeactivate),
    META_METHOD(GadgetVmt, HandleEvent, SourcesEvent),
    META_METHOD(ListViewVmt, GetColumnWidth, SourcesColumnWidth),
    META_METHOD(ListViewVmt, GetCell, SourcesCell),
    META_METHOD(ListViewVmt, GetRowStyle, SourcesRowStyle),
    META_METHOD(ListViewVmt, IsChecked, SourcesIsChecked),
    META_METHOD(ListViewVmt, SetCurrentRow, SourcesSetCurrentRow),
    META_METHOD(ListViewVmt, PushRow, SourcesPushRow),
    MetaEnd(CLASS_LIST_VIEW),
};
#undef SRC_EVENT
#undef SRC_ICON
#undef SRC_SWITCH
#undef SRC_REF
#undef SRC_READ
