// The library browser's filters, queries and column values, and its typed
// access to items, playlists, smart lists, sources and the state row
// (library_manager.h).
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "framework/runtime/thread.h"
#include "framework/text/wcs.h"
#include "library/library_manager_internal.h"
#include "library/text_fold.h"

namespace {

// Keywords live apart from the other columns. An item's KEYW cell lists rows of the Kwds table,
// and the text of such a row is in that table's TIT2 column. So code below that filters, lists or
// reads by KEYW switches to TIT2 on Kwds.
constexpr FourCC kKeywords = FOURCC("KEYW");
constexpr FourCC kAlbumArtist = FOURCC("TPE2");
constexpr FourCC kArtist = FOURCC("TPE1");
constexpr FourCC kTitle = FOURCC("TIT2");
constexpr uint8_t kNoStream = 255;  // an 8-bit stream number that names none

// A null browser gives a null library, so callers cover both cases with one test.
MediaLibrary* LibraryOf(LibraryBrowser* b) { return b ? b->LibraryNode : nullptr; }

const uint32_t* Words(const Array* a) { return a ? Array_Data<uint32_t>(a) : nullptr; }
size_t WordCount(const Array* a) { return a ? Array_Count<uint32_t>(a) : 0; }

// A filter of exactly 'ALL_', like an empty one, is no filter.
bool IsActive(const Array* filter) {
  // The array counts as a filter unless it is null, empty or the single token QUERY_ALL. A lone
  // QUERY_NONE therefore is active, which lets a selection without usable values still restrict
  // the result.
  const size_t n = WordCount(filter);
  return n > 0 && !(n == 1 && Words(filter)[0] == QUERY_ALL);
}

// Works on bytes, so it serves token arrays and sort key arrays alike. A null or empty source
// succeeds and leaves out untouched.
bool AppendArray(Array* out, const Array* in) {
  return !in || Array_Size(in) == 0 || Array_Append(out, in->Begin, Array_Size(in), 0);
}

// Copies src into dst (NULL or empty: dst empty).
bool CopyArray(Array* dst, const Array* src) {
  Array_Clear(dst);
  return AppendArray(dst, src);
}

// The pointer leads into core->Panes, so the caller must hold PaneLock for as long as it uses it.
BrowserPane* FindPane(LibraryBrowserCore* core, int32_t id) {
  for (BrowserPane& pane : core->Panes)
    if (pane.PaneId == id) return &pane;
  return nullptr;
}

// A pane's filter as a member of the combination: a keyword selection is a
// condition on KWDS's texts, which selects the items holding those rows.
bool AppendMember(Array* out, const Array* filter, FourCC column) {
  // The stored filter of a keyword pane tests TIT2, which only makes sense inside the keyword
  // table. For one chosen text the result is FLD_ KEYW, QUERY_SELECT, then FLD_ TIT2 IS text. Any
  // other column, 0 included, gets the filter tokens as they stand.
  if (column == kKeywords &&
      !(Query_AddField(out, kKeywords) && Query_AddToken(out, QUERY_SELECT)))
    return false;
  return AppendArray(out, filter);
}

// What the panes give a query: the combined filter, the sort keys of every
// pane in pane order and the smallest non-zero limit. Pane skip contributes
// tokens instead of its filter. Runs under the pane lock.
struct Combination {
  Array Filter{};
  Array Keys{};
  // 0 means no limit.
  uint32_t Limit = 0;
  // Frees both arrays on every way out, so functions that build a Combination can return early
  // without cleaning up.
  ~Combination() {
    Array_Free(&Filter);
    Array_Free(&Keys);
  }
};

// The tokens are used only when a pane with the id skip is met in the loop, and null tokens simply
// take that pane's filter out. Its sort keys and limit still count. A false result means that an
// append failed and that out may hold part of a query.
bool Combine(LibraryBrowser* b, int32_t skip, const Array* tokens, Combination* out) {
  LibraryBrowserCore* core = b->Core;
  LockGuard lock(core->PaneLock);
  // These pointers lead into the panes' own filters, so they stay valid only because the lock is
  // held until the function returns.
  std::vector<std::pair<const Array*, FourCC>> active;
  for (const BrowserPane& pane : core->Panes) {
    const Array* filter = pane.PaneId == skip ? tokens : &pane.PaneFilter;
    // The replacing tokens get column 0, which keeps AppendMember from putting a keyword selection
    // in front of them.
    if (IsActive(filter)) active.emplace_back(filter, pane.PaneId == skip ? 0 : pane.FilterColumn);
    // An array shorter than one SortKey counts as no keys. Appending in pane order puts the keys
    // of an earlier pane ahead of those of a later one.
    if (Array_Size(&pane.PaneSortKeys) >= sizeof(SortKey) && !AppendArray(&out->Keys, &pane.PaneSortKeys))
      return false;
    // With pane limits 50, 0 and 20 the result goes from 0 to 50, skips the 0 and ends at 20.
    if (pane.PaneLimit && (!out->Limit || pane.PaneLimit < out->Limit)) out->Limit = pane.PaneLimit;
  }
  // No active filter still has to give a query, so the result is the single token QUERY_ALL. One
  // filter goes in without a group. Two filters A and B become QUERY_SAND A B QUERY_SEND.
  if (active.empty()) return Query_AddToken(&out->Filter, QUERY_ALL) != 0;
  if (active.size() == 1) return AppendMember(&out->Filter, active[0].first, active[0].second);
  if (!Query_AddToken(&out->Filter, QUERY_SAND)) return false;
  for (const auto& [filter, column] : active)
    if (!AppendMember(&out->Filter, filter, column)) return false;
  return Query_AddToken(&out->Filter, QUERY_SEND) != 0;
}

// Runs a combination on a table: the query, the keys (with their ending
// pair), the limit. The library's lock is held.
ErrorCode RunQuery(Table* t, const Combination& q, Array* out) {
  // The sort keys are not given to the query here. They are applied in a separate step, so that
  // the limit can cut the list after sorting.
  ErrorCode e = Table_Query(t, out, Words(&q.Filter), WordCount(&q.Filter), nullptr, 0);
  if (e == ERR_NONE && Array_Size(&q.Keys) >= sizeof(SortKey)) {
    // One element more than there are keys, all set to zero. The copy fills all but the last,
    // which stays {0, 0} as the ending pair: two keys give three elements.
    std::vector<SortKey> keys(Array_Size(&q.Keys) / sizeof(SortKey) + 1, SortKey{0, 0});
    std::memcpy(keys.data(), q.Keys.Begin, (keys.size() - 1) * sizeof(SortKey));
    e = Table_SortIds(t, out, keys.data(), keys.size());
  }
  const size_t n = Array_Count<uint32_t>(out);
  // Cutting after the sort keeps the first rows in sorted order. Array_Shrink is given the number
  // of bytes to drop, not the new size: 120 ids with a limit of 100 drop 20 ids, which is 80
  // bytes.
  if (e == ERR_NONE && q.Limit && n > q.Limit) Array_Shrink(out, (n - q.Limit) * sizeof(uint32_t));
  // A failed query or sort leaves no partial or unsorted ids for the caller.
  if (e != ERR_NONE) Array_Clear(out);
  return e;
}

// Applies a new filter to a pane and tells the others when it changed.
ErrorCode ApplyFilter(LibraryBrowser* b, int32_t paneId, Array* filter, const Array* keys, uint32_t limit,
                      FourCC column) {
  LibraryBrowserCore* core = b->Core;
  bool changed = false;
  {
    LockGuard lock(core->PaneLock);
    BrowserPane* pane = FindPane(core, paneId);
    // An unknown pane id is not an error: nothing changes and no pane is notified.
    if (!pane) return ERR_NONE;
    // The keys are copied before the pane is touched, so running out of memory leaves the pane
    // with its old filter, keys and limit.
    Array newKeys{};
    if (!CopyArray(&newKeys, keys)) {
      Array_Free(&newKeys);
      return ERR_OUT_OF_MEMORY;
    }
    // The comparison has to come before the swaps, since afterwards the old values are no longer
    // in the pane.
    changed = !Array_Equal(&pane->PaneFilter, filter) || !Array_Equal(&pane->PaneSortKeys, &newKeys) ||
              pane->PaneLimit != limit;
    // The pane takes over the new array and the caller's variable receives the old one. The caller
    // frees its variable afterwards in either case, whether it holds the old filter or, after an
    // early return, the new one.
    std::swap(pane->PaneFilter, *filter);
    std::swap(pane->PaneSortKeys, newKeys);
    Array_Free(&newKeys);
    pane->PaneLimit = limit;
    pane->FilterColumn = column;
  }
  // Sent after PaneLock is released, because a pane that reacts by querying again goes through
  // Combine, which takes that lock.
  if (changed) Library_NotifyPanes(b, PANE_FILTER_CHANGED, paneId);
  return ERR_NONE;
}

// 'FLD_' column, then the one test, or 'OR__' the tests 'END_'.
bool AddSelectionTest(Array* q, FourCC column, const std::vector<const char16_t*>& texts,
                      const std::vector<int32_t>& numbers, bool numeric) {
  // Callers make sure there is at least one value, since with none the field would stand without a
  // test. For TPE1 with the texts A and B the tokens are FLD_ TPE1 OR__ IS A IS B END_. With A
  // alone they are FLD_ TPE1 IS A.
  const size_t n = numeric ? numbers.size() : texts.size();
  if (!Query_AddField(q, column) || (n > 1 && !Query_AddToken(q, QUERY_OR))) return false;
  for (size_t i = 0; i < n; ++i) {
    // The cast keeps the bit pattern of a negative number.
    const bool ok = numeric ? Query_AddToken(q, QUERY_EQ) && Query_AddInt(q, static_cast<uint32_t>(numbers[i]))
                            : Query_AddToken(q, QUERY_IS) && Query_AddString(q, texts[i]);
    if (!ok) return false;
  }
  return n < 2 || Query_AddToken(q, QUERY_END);
}

// The UTF-8 text of a text cell, without its terminator.
struct CellText {
  const uint8_t* Bytes;
  size_t Length;
};
// The result points at the bytes Table_GetData returned and copies nothing, so it is for use while
// the library's lock is held. The scan stops at the first zero byte or at the size of the cell,
// whichever comes first, and a missing cell gives length 0.
CellText TextOf(Column* c, uint32_t row) {
  size_t size = 0;
  const auto* bytes = static_cast<const uint8_t*>(Table_GetData(c, row, &size));
  size_t n = 0;
  while (bytes && n < size && bytes[n]) ++n;
  return {bytes, n};
}

// The two cells may be in different columns, which MergeArtists uses to compare an album artist
// with an artist. The sign of the result gives the order and 0 means equal in the fold.
int FoldCompare(Column* a, uint32_t ra, Column* b, uint32_t rb) {
  const CellText x = TextOf(a, ra), y = TextOf(b, rb);
  return TextFold_Compare(x.Bytes, x.Length, y.Bytes, y.Length);
}

// The distinct values of column among items in collation order, then one
// item for each run of values equal in the fold (the first of the run).
ErrorCode DistinctFolded(Table* dict, const Array* items, FourCC column, bool descending, std::vector<uint32_t>* out) {
  Array ids{};
  // The sort drops ids as well as ordering them, so it works on a copy. MergeArtists passes the
  // same items twice and needs them whole the second time.
  if (!Array_Copy(&ids, items)) return ERR_OUT_OF_MEMORY;
  const SortKey keys[] = {{column, SORT_DISTINCT | (descending ? SORT_DESCENDING : 0u)}, {0, 0}};
  const ErrorCode e = Table_SortIds(dict, &ids, keys, 2);
  Column* c = Table_FindColumn(dict, column);
  try {
    // Having the error in the loop condition means that a failed sort adds no rows, and control
    // still reaches the common cleanup.
    for (size_t i = 0, n = Array_Count<uint32_t>(&ids); e == ERR_NONE && i < n; ++i) {
      const uint32_t row = Array_Data<uint32_t>(&ids)[i];
      // Comparing with the last kept row is enough because the list is sorted, which puts values
      // equal in the fold next to each other. If sorted rows 4, 9 and 7 hold texts of which the
      // first two fold alike, 4 and 7 are kept.
      if (out->empty() || FoldCompare(c, out->back(), c, row) != 0) out->push_back(row);
    }
  } catch (const std::bad_alloc&) {
    Array_Free(&ids);
    return ERR_OUT_OF_MEMORY;
  }
  Array_Free(&ids);
  return e;
}

// The tag tells the reader which of the two columns to read the item's name from. The three filler
// bytes are set to zero so that no byte of the entry is undefined.
ErrorCode AppendEntry(Array* out, uint32_t item, uint8_t tag) {
  const ColumnValueEntry entry{item, tag, {0, 0, 0}};
  return Array_Append(out, &entry, sizeof(entry), 0) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

// Album artists and artists merged: each list goes in order, the smaller
// name first (the larger when descending); a name both lists hold, in the
// fold, gives one artist entry.
ErrorCode MergeArtists(Table* dict, const Array* items, bool descending, Array* out) {
  std::vector<uint32_t> albumArtists, artists;
  if (const ErrorCode e = DistinctFolded(dict, items, kAlbumArtist, descending, &albumArtists)) return e;
  if (const ErrorCode e = DistinctFolded(dict, items, kArtist, descending, &artists)) return e;
  Column* a2 = Table_FindColumn(dict, kAlbumArtist);
  Column* a1 = Table_FindColumn(dict, kArtist);
  size_t i = 0, j = 0;
  ErrorCode e = ERR_NONE;
  // With album artists A, C and artists A, B in ascending order, A meets A and gives one artist
  // entry while both lists advance. C against B then takes artist B, and with the artists used up
  // C follows as an album artist. The result is A, B, C.
  while (e == ERR_NONE && (i < albumArtists.size() || j < artists.size())) {
    int d;
    // A list that has run out loses every comparison, so the rest of the other list follows
    // unchanged. The sign is turned when descending because both lists then run from larger to
    // smaller.
    if (i == albumArtists.size()) d = 1;
    else if (j == artists.size()) d = -1;
    else d = FoldCompare(a2, albumArtists[i], a1, artists[j]) * (descending ? -1 : 1);
    if (d == 0) {
      e = AppendEntry(out, artists[j++], COLUMN_VALUE_ARTIST);
      // Both indexes advance on a tie. Otherwise the album artist would be compared again with the
      // next artist and appear a second time.
      ++i;
    } else if (d < 0) {
      e = AppendEntry(out, albumArtists[i++], COLUMN_VALUE_ALBUM_ARTIST);
    } else {
      e = AppendEntry(out, artists[j++], COLUMN_VALUE_ARTIST);
    }
  }
  return e;
}

// The keyword rows the items hold, sorted by their distinct texts.
ErrorCode KeywordValues(MediaLibrary* lib, const Array* items, bool descending, Array* out) {
  Column* keyw = Table_FindColumn(lib->Dict, kKeywords);
  std::vector<uint32_t> rows;
  try {
    // One array serves all items and is freed once after the loop.
    Array list{};
    for (size_t i = 0, n = Array_Count<uint32_t>(items); i < n; ++i) {
      // An item whose keyword list cannot be read is skipped and does not fail the whole request.
      // Ids in a list that no longer name a live keyword row are dropped as well.
      if (Table_GetIdList(keyw, Array_Data<uint32_t>(items)[i], &list) != ERR_NONE) continue;
      for (size_t k = 0, m = Array_Count<uint32_t>(&list); k < m; ++k)
        if (Table_IsLive(lib->Kwds, Array_Data<uint32_t>(&list)[k])) rows.push_back(Array_Data<uint32_t>(&list)[k]);
    }
    Array_Free(&list);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  // Items share keywords, so the same row can come up many times. unique only removes neighbours
  // that are equal, hence the sort by row number first: 5, 2, 5 becomes 2, 5, 5 and then 2, 5.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (!rows.empty() && !Array_Append(out, rows.data(), rows.size() * sizeof(uint32_t), 0)) return ERR_OUT_OF_MEMORY;
  // This second sort gives the final order, by text, and leaves one row for each distinct text.
  // The ids in out are rows of Kwds, not items.
  const SortKey keys[] = {{kTitle, SORT_DISTINCT | (descending ? SORT_DESCENDING : 0u)}, {0, 0}};
  return Table_SortIds(lib->Kwds, out, keys, 2);
}

// --- typed cell access --------------------------------------------------------------------

using TableSlot = Table* MediaLibrary::*;

// The live row of the table, or 0.
uint32_t LiveRow(Table* t, int32_t row) {
  // The sign is tested before the cast, since a negative number would turn into a very large row
  // number.
  return row > 0 && Table_IsLive(t, static_cast<uint32_t>(row)) ? static_cast<uint32_t>(row) : 0;
}

// The row when it is live or pending (a new list is filled before its
// commit), else 0: a free slot keeps nothing for the row that takes it next.
uint32_t UsedRow(Table* t, int32_t row) {
  // Row 0 never names a row. The number is checked against the table's capacity and also against
  // the size of the flag array, because the line below reads one flag byte at that index.
  if (!t || row <= 0 || static_cast<size_t>(row) >= t->Capacity ||
      static_cast<size_t>(row) >= Array_Size(&t->FlagBlocks.Bytes))
    return 0;
  return Array_Data<uint8_t>(&t->FlagBlocks.Bytes)[row] & ROW_STATE_BITS ? static_cast<uint32_t>(row) : 0;
}

// A row that is not in use is read as row 0 and not refused, so ERR_NONE says only that the
// library and out were given. SetCell in contrast returns ERR_INVALID_PARAM for such a row.
ErrorCode GetInt(LibraryBrowser* b, TableSlot slot, int32_t row, FourCC column, int32_t* out) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib || !out) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  Table* t = lib->*slot;
  *out = static_cast<int32_t>(Table_GetInt(Table_FindColumn(t, column), UsedRow(t, row)));
  return ERR_NONE;
}

ErrorCode GetText(LibraryBrowser* b, TableSlot slot, int32_t row, FourCC column, char16_t* out, size_t size) {
  MediaLibrary* lib = LibraryOf(b);
  // A buffer of size 0 is refused up front, as it has no room even for a terminator.
  if (!lib || !out || !size) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  Table* t = lib->*slot;
  Table_GetText(Table_FindColumn(t, column), UsedRow(t, row), out, size);
  return ERR_NONE;
}

// Calls write under the library's lock with a column that exists and a row that is live or
// pending, so the callbacks need no checks of their own. Pending rows are accepted so that a list
// from NewRow can be filled before Commit.
template <typename Write>
ErrorCode SetCell(LibraryBrowser* b, TableSlot slot, int32_t row, FourCC column, Write write) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  Table* t = lib->*slot;
  Column* c = Table_FindColumn(t, column);
  const uint32_t used = UsedRow(t, row);
  if (!c || !used) return ERR_INVALID_PARAM;
  return write(c, used);
}

ErrorCode SetIntIn(LibraryBrowser* b, TableSlot slot, int32_t row, FourCC column, int32_t value) {
  return SetCell(b, slot, row, column,
                 [value](Column* c, uint32_t r) { return Table_SetInt(c, r, static_cast<uint32_t>(value)); });
}

ErrorCode SetTextIn(LibraryBrowser* b, TableSlot slot, int32_t row, FourCC column, const char16_t* text) {
  // A null text is stored as the empty string.
  return SetCell(b, slot, row, column,
                 [text](Column* c, uint32_t r) { return Table_SetText(c, r, text ? text : u""); });
}

ErrorCode DeleteRow(LibraryBrowser* b, TableSlot slot, int32_t row) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  Table* t = lib->*slot;
  // Only a live row is deleted. A free or pending row is left alone and still gives ERR_NONE, so
  // deleting something already gone counts as done.
  if (const uint32_t live = LiveRow(t, row)) Table_DeleteRow(t, live, true);
  return ERR_NONE;
}

// Gives the number of a new row, to be filled through the setters and then handed to Commit. 0
// stands for failure, as no row has that number.
int32_t NewRow(LibraryBrowser* b, TableSlot slot) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib) return 0;
  LibraryLock lock(lib);
  return lib->*slot ? static_cast<int32_t>(Table_NewRow(lib->*slot, 0)) : 0;
}

// A liveRow of 0 commits pendingRow as a new entry, and any other value makes it replace that row.
// The caller should not use pendingRow again after an error from the commit itself, because the
// row has been released by then.
ErrorCode Commit(LibraryBrowser* b, TableSlot slot, int32_t paneId, int32_t liveRow, int32_t pendingRow) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib) return ERR_INVALID_PARAM;
  ErrorCode e;
  {
    LibraryLock lock(lib);
    Table* t = lib->*slot;
    if (!t || pendingRow <= 0) return ERR_INVALID_PARAM;
    const auto pending = static_cast<uint32_t>(pendingRow);
    e = liveRow ? Table_CommitReplace(t, static_cast<uint32_t>(liveRow), pending, true)
                : Table_CommitRow(t, pending, true);
    // Without this a row whose commit failed would stay pending, with nobody left to commit or
    // free it.
    if (e != ERR_NONE) Table_ReleaseRow(t, pending);
  }
  // The inner block ends first so that the library's lock is released before the panes are told
  // and start to read.
  Library_NotifyPanes(b, PANE_LIBRARY_CHANGED, paneId);
  return e;
}

// The first live row of DBST, 0 without one (lock held).
uint32_t StateRow(MediaLibrary* lib) {
  Table* t = lib->Dbst;
  // Counting starts at 1 because 0 is the result for no row.
  for (uint32_t row = 1; t && row < t->Capacity; ++row)
    if (Table_IsLive(t, row)) return row;
  return 0;
}

}  // namespace

// --- panes and filters --------------------------------------------------------------------

ErrorCode Library_SetPaneFilter(LibraryBrowser* b, int32_t paneId, const Array* tokens, const Array* keys,
                                uint32_t limit) {
  if (!b || !b->Core) return ERR_INVALID_PARAM;
  // The caller keeps its token array. This copy is what gets swapped into the pane.
  Array filter{};
  if (!CopyArray(&filter, tokens)) {
    Array_Free(&filter);
    return ERR_OUT_OF_MEMORY;
  }
  // Column 0 marks the tokens as a plain filter, which Combine later uses without a keyword
  // selection in front.
  const ErrorCode e = ApplyFilter(b, paneId, &filter, keys, limit, 0);
  Array_Free(&filter);
  return e;
}

// Null values remove the pane's filter. An array that yields no usable value, for example only
// texts that are not numbers in numeric mode, gives a filter of QUERY_NONE instead. Everything
// else becomes tests on the column for any of the values.
ErrorCode Library_SetPaneSelection(LibraryBrowser* b, int32_t paneId, FourCC column, bool numeric,
                                   const Array* values) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib || !b->Core) return ERR_INVALID_PARAM;
  bool withArtists;
  {
    // The lock covers only the check of the column and the reading of the setting. It is released
    // before ApplyFilter takes PaneLock, so this function does not hold the two at once.
    LibraryLock lock(lib);
    if (!Table_FindColumn(lib->Dict, column)) return ERR_INVALID_PARAM;
    withArtists = lib->ArtistWithAlbumArtists != 0;
  }
  Array filter{};
  bool ok = true;
  if (values) {
    // The texts are kept as pointers to the caller's strings, which therefore must stay valid
    // until the tokens are built.
    std::vector<const char16_t*> texts;
    std::vector<int32_t> numbers;
    for (size_t i = 0, n = Array_Count<const char16_t*>(values); i < n; ++i) {
      const char16_t* text = Array_Data<const char16_t*>(values)[i];
      int32_t number;
      if (!text) continue;
      if (!numeric) texts.push_back(text);
      else if (Library_ParseNumber(text, &number)) numbers.push_back(number);  // no number: skipped
    }
    if ((numeric ? numbers.size() : texts.size()) == 0) {
      ok = Query_AddToken(&filter, QUERY_NONE);
    } else if (column == kAlbumArtist && withArtists) {
      // A name chosen from the merged list may come from either column, so both are tested. For a
      // single name X the tokens are QUERY_SOR FLD_ TPE2 IS X FLD_ TPE1 IS X QUERY_SEND.
      ok = Query_AddToken(&filter, QUERY_SOR) && AddSelectionTest(&filter, kAlbumArtist, texts, numbers, numeric) &&
           AddSelectionTest(&filter, kArtist, texts, numbers, numeric) && Query_AddToken(&filter, QUERY_SEND);
    } else {
      // A keyword selection is written as a test on TIT2, the text column of Kwds. The pane still
      // stores KEYW as its column, which is how AppendMember knows to put the selection step in
      // front.
      ok = AddSelectionTest(&filter, column == kKeywords ? kTitle : column, texts, numbers, numeric);
    }
  }
  // Passing no keys and limit 0 means that a selection also removes sort keys and a limit set
  // earlier through Library_SetPaneFilter.
  const ErrorCode e = ok ? ApplyFilter(b, paneId, &filter, nullptr, 0, column) : ERR_OUT_OF_MEMORY;
  Array_Free(&filter);
  return e;
}

ErrorCode Library_GetBrowserFilter(LibraryBrowser* b, Array* outTokens, Array* outKeys) {
  if (!b || !b->Core) return ERR_INVALID_PARAM;
  Combination q;
  // Either output may be null when the caller does not want it. On ERR_OUT_OF_MEMORY outTokens may
  // already have been written.
  if (!Combine(b, 0, nullptr, &q) || (outTokens && !CopyArray(outTokens, &q.Filter)) ||
      (outKeys && !CopyArray(outKeys, &q.Keys)))
    return ERR_OUT_OF_MEMORY;
  return ERR_NONE;
}

ErrorCode Library_ClearPaneFilters(LibraryBrowser* b) {
  if (!b || !b->Core) return ERR_INVALID_PARAM;
  {
    LockGuard lock(b->Core->PaneLock);
    for (BrowserPane& pane : b->Core->Panes) {
      Array_Clear(&pane.PaneFilter);
      Array_Clear(&pane.PaneSortKeys);
      pane.PaneLimit = 0;
      pane.FilterColumn = 0;
    }
  }
  // One message with pane id 0 stands for all panes, sent after PaneLock is released so that its
  // receivers can query at once.
  Library_NotifyPanes(b, PANE_FILTERS_CLEARED, 0);
  return ERR_NONE;
}

// --- queries --------------------------------------------------------------------------------

ErrorCode Library_QueryForPane(LibraryBrowser* b, FourCC table, int32_t paneId, const Array* tokens,
                               Array* outIds) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib || !b->Core || !outIds) return ERR_INVALID_PARAM;
  Combination q;
  // Pane id -1 leaves the panes out: the tokens alone decide, without any pane's sort keys or
  // limit. Missing tokens then mean every row. With another id the tokens take the place of that
  // pane's own filter.
  const bool built = paneId == -1 ? (IsActive(tokens) ? CopyArray(&q.Filter, tokens)
                                                      : Query_AddToken(&q.Filter, QUERY_ALL) != 0)
                                  : Combine(b, paneId, tokens, &q);
  if (!built) return ERR_OUT_OF_MEMORY;
  // Taken only now that Combine has released PaneLock, so the two locks are not nested.
  LibraryLock lock(lib);
  return RunQuery(Table_FindTable(&lib->Base, table), q, outIds);
}

ErrorCode Library_QueryItems(LibraryBrowser* b, int32_t paneId, const Array* tokens, Array* outIds) {
  return Library_QueryForPane(b, LIBRARY_ITEMS, paneId, tokens, outIds);
}

namespace {

// The panes' filters, keys and limits play no part for these tables. Without keys the count is 0
// and the query runs unsorted.
ErrorCode QueryTable(LibraryBrowser* b, TableSlot slot, const Array* tokens, const Array* keys, Array* outIds) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib || !outIds) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  return Table_Query(lib->*slot, outIds, Words(tokens), WordCount(tokens),
                     keys ? Array_Data<SortKey>(keys) : nullptr, keys ? Array_Count<SortKey>(keys) : 0);
}

}  // namespace

ErrorCode Library_QueryPlaylists(LibraryBrowser* b, const Array* tokens, const Array* keys, Array* outIds) {
  return QueryTable(b, &MediaLibrary::Plst, tokens, keys, outIds);
}

ErrorCode Library_QuerySmartLists(LibraryBrowser* b, const Array* tokens, const Array* keys, Array* outIds) {
  return QueryTable(b, &MediaLibrary::Livl, tokens, keys, outIds);
}

ErrorCode Library_QuerySources(LibraryBrowser* b, const Array* tokens, const Array* keys, Array* outIds) {
  return QueryTable(b, &MediaLibrary::Srcs, tokens, keys, outIds);
}

ErrorCode Library_SortItems(LibraryBrowser* b, Array* ids, const Array* keys) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib || !ids) return ERR_INVALID_PARAM;
  // No keys means that the order is to stay as it is, which is a success.
  if (!keys || Array_Size(keys) < sizeof(SortKey)) return ERR_NONE;
  LibraryLock lock(lib);
  return Table_SortIds(lib->Dict, ids, Array_Data<SortKey>(keys), Array_Count<SortKey>(keys));
}

ErrorCode Library_GetColumnValues(LibraryBrowser* b, int32_t paneId, Array* out, int32_t* outTagged, FourCC column,
                                  bool descending) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib || !b->Core || !out) return ERR_INVALID_PARAM;
  Array_Clear(out);
  // The rows the other panes allow; their keys and limits do not apply to a
  // list of values.
  Combination q;
  // With null tokens the pane's own filter drops out. Otherwise choosing a value would shrink the
  // list it was chosen from to that value alone.
  if (!Combine(b, paneId, nullptr, &q)) return ERR_OUT_OF_MEMORY;
  Array_Clear(&q.Keys);
  q.Limit = 0;
  LibraryLock lock(lib);
  Array items{};
  ErrorCode e = RunQuery(lib->Dict, q, &items);
  // Merged output consists of ColumnValueEntry records, while the other cases give plain 32-bit
  // ids. The caller can only tell them apart through outTagged, so without it the plain form is
  // used.
  const bool merged = column == kAlbumArtist && lib->ArtistWithAlbumArtists && outTagged;
  if (e == ERR_NONE) {
    if (merged) {
      e = MergeArtists(lib->Dict, &items, descending, out);
    } else if (column == kKeywords) {
      e = KeywordValues(lib, &items, descending, out);
    } else {
      const SortKey keys[] = {{column, SORT_DISTINCT | (descending ? SORT_DESCENDING : 0u)}, {0, 0}};
      // The sort reduces items to one id for each distinct value. That item stands for the value,
      // and the caller reads the text from its column.
      e = Table_SortIds(lib->Dict, &items, keys, 2);
      if (e == ERR_NONE && !Array_Copy(out, &items)) e = ERR_OUT_OF_MEMORY;
    }
  }
  Array_Free(&items);
  if (e != ERR_NONE) Array_Clear(out);
  // Written even when the query or the sort failed. The earlier returns leave it untouched.
  if (outTagged) *outTagged = merged ? 1 : 0;
  return e;
}

// --- items ------------------------------------------------------------------------------------

int32_t Library_BrowserFindOrAddItem(LibraryBrowser* b, const char16_t* url, bool add, int32_t strt,
                                     bool notifyLocal, bool notifyRemote) {
  MediaLibrary* lib = LibraryOf(b);
  // A missing library or item table gives -1. This function takes no lock itself.
  if (!lib || !lib->Dict) return -1;
  return Library_FindOrAddItem(lib->Dict, url, add, false, strt, notifyLocal, notifyRemote);
}

ErrorCode Library_GetItemPath(LibraryBrowser* b, int32_t item, char16_t* out, size_t size) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib || !out || !size) return ERR_INVALID_PARAM;
  // ERR_NONE says only that the arguments could be used.
  Library_BuildItemPath(lib->Dict, item, out, size);
  return ERR_NONE;
}

int Library_IsItem(LibraryBrowser* b, int32_t id) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib) return 0;
  LibraryLock lock(lib);
  // A pending row is not yet an item, so the test is for live rows only.
  return LiveRow(lib->Dict, id) ? 1 : 0;
}

ErrorCode Library_GetItemText(LibraryBrowser* b, int32_t item, FourCC column, char16_t* out, size_t size) {
  // For KEYW the number is a row of Kwds and not an item. This matches the ids
  // Library_GetColumnValues returns for that column.
  if (column == kKeywords) return GetText(b, &MediaLibrary::Kwds, item, kTitle, out, size);
  return GetText(b, &MediaLibrary::Dict, item, column, out, size);
}

ErrorCode Library_GetItemInt(LibraryBrowser* b, int32_t item, FourCC column, int32_t* out) {
  return GetInt(b, &MediaLibrary::Dict, item, column, out);
}

ErrorCode Library_SetItemInt(LibraryBrowser* b, int32_t item, FourCC column, int32_t value) {
  return SetIntIn(b, &MediaLibrary::Dict, item, column, value);
}

ErrorCode Library_SetItemList(LibraryBrowser* b, int32_t item, FourCC column, const Array* ids) {
  return SetCell(b, &MediaLibrary::Dict, item, column,
                 [ids](Column* c, uint32_t row) { return Table_SetIdList(c, row, ids); });
}

ErrorCode Library_DeleteItem(LibraryBrowser* b, int32_t item) { return DeleteRow(b, &MediaLibrary::Dict, item); }

int32_t Library_BrowserFindOrAddKeyword(LibraryBrowser* b, const char16_t* text) {
  MediaLibrary* lib = LibraryOf(b);
  return lib ? Library_FindOrAddKeyword(lib->Kwds, text, true) : -1;
}

// --- playlists ----------------------------------------------------------------------------------

ErrorCode Library_GetPlaylistInt(LibraryBrowser* b, int32_t row, FourCC column, int32_t* out) {
  return GetInt(b, &MediaLibrary::Plst, row, column, out);
}

ErrorCode Library_GetPlaylistText(LibraryBrowser* b, int32_t row, FourCC column, char16_t* out, size_t size) {
  return GetText(b, &MediaLibrary::Plst, row, column, out, size);
}

ErrorCode Library_SetPlaylistText(LibraryBrowser* b, int32_t row, FourCC column, const char16_t* text) {
  return SetTextIn(b, &MediaLibrary::Plst, row, column, text);
}

ErrorCode Library_GetPlaylistItems(LibraryBrowser* b, int32_t row, FourCC column, Array* outIds) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib || !outIds) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  // Cleared first, so a row that is not in use gives an empty list together with ERR_NONE.
  Array_Clear(outIds);
  const uint32_t used = UsedRow(lib->Plst, row);
  return used ? Table_GetIdList(Table_FindColumn(lib->Plst, column), used, outIds) : ERR_NONE;
}

// The column comes before the row here, the other way round from the neighbouring functions. Both
// are integers, so swapped arguments would still compile.
ErrorCode Library_SetPlaylistItems(LibraryBrowser* b, FourCC column, int32_t row, const Array* ids) {
  return SetCell(b, &MediaLibrary::Plst, row, column,
                 [ids](Column* c, uint32_t r) { return Table_SetIdList(c, r, ids); });
}

int32_t Library_NewPlaylist(LibraryBrowser* b) { return NewRow(b, &MediaLibrary::Plst); }

ErrorCode Library_DeletePlaylist(LibraryBrowser* b, int32_t row, bool withItems) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib) return ERR_INVALID_PARAM;
  // Held to the end, since Library_DeleteItemLocked expects the caller to have the lock and the
  // list must not change between reading and deleting.
  LibraryLock lock(lib);
  const uint32_t live = LiveRow(lib->Plst, row);
  if (!live) return ERR_NONE;
  if (withItems) {
    Array ids{};
    // The ids are read into a separate array before anything is deleted, because deleting items
    // can change the playlist's own list.
    if (const ErrorCode e = Table_GetIdList(Table_FindColumn(lib->Plst, FOURCC("ITEM")), live, &ids)) return e;
    // Each id is checked again just before its turn. A list may name the same item twice, and
    // after the first deletion the second mention is no longer live.
    for (size_t i = 0, n = Array_Count<uint32_t>(&ids); i < n; ++i)
      if (const uint32_t item = LiveRow(lib->Dict, static_cast<int32_t>(Array_Data<uint32_t>(&ids)[i])))
        Library_DeleteItemLocked(lib, item);
    Array_Free(&ids);
  }
  Table_DeleteRow(lib->Plst, live, true);  // already gone when deleting its items emptied it
  return ERR_NONE;
}

ErrorCode Library_CommitPlaylist(LibraryBrowser* b, int32_t paneId, int32_t row) {
  return Commit(b, &MediaLibrary::Plst, paneId, 0, row);
}

ErrorCode Library_ReplacePlaylist(LibraryBrowser* b, int32_t paneId, int32_t liveRow, int32_t pendingRow) {
  // Commit takes a liveRow of 0 as a request for a new entry, so a missing row has to be refused
  // here or the call would add a playlist instead of replacing one.
  if (liveRow <= 0) return ERR_INVALID_PARAM;
  return Commit(b, &MediaLibrary::Plst, paneId, liveRow, pendingRow);
}

// --- smart lists ----------------------------------------------------------------------------------

int32_t Library_NewSmartList(LibraryBrowser* b) { return NewRow(b, &MediaLibrary::Livl); }

ErrorCode Library_DeleteSmartList(LibraryBrowser* b, int32_t row) { return DeleteRow(b, &MediaLibrary::Livl, row); }

ErrorCode Library_CommitSmartList(LibraryBrowser* b, int32_t paneId, int32_t row) {
  return Commit(b, &MediaLibrary::Livl, paneId, 0, row);
}

ErrorCode Library_ReplaceSmartList(LibraryBrowser* b, int32_t paneId, int32_t liveRow, int32_t pendingRow) {
  // Needed for the same reason as for playlists: 0 would make Commit add a list.
  if (liveRow <= 0) return ERR_INVALID_PARAM;
  return Commit(b, &MediaLibrary::Livl, paneId, liveRow, pendingRow);
}

ErrorCode Library_GetSmartListInt(LibraryBrowser* b, int32_t row, FourCC column, int32_t* out) {
  return GetInt(b, &MediaLibrary::Livl, row, column, out);
}

ErrorCode Library_GetSmartListText(LibraryBrowser* b, int32_t row, FourCC column, char16_t* out, size_t size) {
  return GetText(b, &MediaLibrary::Livl, row, column, out, size);
}


ErrorCode Library_SetSmartListInt(LibraryBrowser* b, int32_t row, FourCC column, int32_t value) {
  return SetIntIn(b, &MediaLibrary::Livl, row, column, value);
}

ErrorCode Library_SetSmartListText(LibraryBrowser* b, int32_t row, FourCC column, const char16_t* text) {
  return SetTextIn(b, &MediaLibrary::Livl, row, column, text);
}

ErrorCode Library_GetSmartListData(LibraryBrowser* b, int32_t row, FourCC column, Array* outData) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib || !outData) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  Array_Clear(outData);
  size_t size = 0;
  const uint32_t used = UsedRow(lib->Livl, row);
  const void* data = used ? Table_GetData(Table_FindColumn(lib->Livl, column), used, &size) : nullptr;
  // The bytes are copied while the lock is held, so outData stays valid after it is released. A
  // missing or empty cell leaves outData empty and counts as success.
  return !data || !size || Array_Append(outData, data, size, 0) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

ErrorCode Library_SetSmartListData(LibraryBrowser* b, int32_t row, FourCC column, const void* data, size_t size) {
  return SetCell(b, &MediaLibrary::Livl, row, column,
                          [data, size](Column* c, uint32_t r) { return Table_SetData(c, r, data, size); });
}

// --- sources --------------------------------------------------------------------------------------

ErrorCode Library_GetSourceInt(LibraryBrowser* b, int32_t row, FourCC column, int32_t* out) {
  return GetInt(b, &MediaLibrary::Srcs, row, column, out);
}

ErrorCode Library_GetSourceText(LibraryBrowser* b, int32_t row, FourCC column, char16_t* out, size_t size) {
  return GetText(b, &MediaLibrary::Srcs, row, column, out, size);
}

ErrorCode Library_DeleteSource(LibraryBrowser* b, int32_t row) { return DeleteRow(b, &MediaLibrary::Srcs, row); }

// --- the state row ----------------------------------------------------------------------------------

ErrorCode Library_GetStateList(LibraryBrowser* b, FourCC column, Array* outIds) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib || !outIds) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  // Cleared before the row is looked up, so the caller also gets an empty list with
  // ERR_DATA_NOT_FOUND.
  Array_Clear(outIds);
  const uint32_t row = StateRow(lib);
  if (!row) return ERR_DATA_NOT_FOUND;
  return Table_GetIdList(Table_FindColumn(lib->Dbst, column), row, outIds);
}

ErrorCode Library_SetStateList(LibraryBrowser* b, FourCC column, const Array* ids) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  const uint32_t row = StateRow(lib);
  // The state row is not created here. Without one nothing is stored.
  if (!row) return ERR_DATA_NOT_FOUND;
  return Table_SetIdList(Table_FindColumn(lib->Dbst, column), row, ids);
}

ErrorCode Library_SetNowPlaying(LibraryBrowser* b, int32_t index, int32_t audio, int32_t video, int32_t subtitle,
                                int32_t positionNum, int32_t positionDen) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  const uint32_t row = StateRow(lib);
  if (!row) return ERR_DATA_NOT_FOUND;
  const std::pair<FourCC, int32_t> cells[] = {{FOURCC("NPIX"), index},   {FOURCC("NPAU"), audio},
                                              {FOURCC("NPVI"), video},   {FOURCC("NPSU"), subtitle},
                                              {FOURCC("NPPN"), positionNum}, {FOURCC("NPPD"), positionDen}};
  // Stops at the first cell that cannot be set, and the cells before it keep their new values. A
  // stream number of -1 is passed as 0xFFFFFFFF, whose low 8 bits are 255, the value
  // Library_GetNowPlaying turns back into -1.
  for (const auto& [column, value] : cells)
    if (const ErrorCode e = Table_SetInt(Table_FindColumn(lib->Dbst, column), row, static_cast<uint32_t>(value)))
      return e;
  return ERR_NONE;
}

ErrorCode Library_GetNowPlaying(LibraryBrowser* b, int32_t* index, int32_t* audio, int32_t* video, int32_t* subtitle,
                                int32_t* positionNum, int32_t* positionDen) {
  MediaLibrary* lib = LibraryOf(b);
  if (!lib) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  const uint32_t row = StateRow(lib);
  if (!row) return ERR_DATA_NOT_FOUND;
  // Taking the name as an array of exactly five characters, four letters and the terminator, makes
  // the compiler refuse a name of any other length.
  auto read = [&](const char (&id)[5]) {
    return Table_GetInt(Table_FindColumn(lib->Dbst, FourCCFromChars(id[0], id[1], id[2], id[3])), row);
  };
  // The stream numbers are 8-bit, 255 naming none; the index is 32-bit and
  // read as stored.
  auto stream = [&](const char (&id)[5]) {
    // A stored 2 is returned as 2 and a stored 255 as -1.
    const uint32_t v = read(id);
    return v == kNoStream ? -1 : static_cast<int32_t>(v);
  };
  // Each output may be null when the caller does not need it.
  if (index) *index = static_cast<int32_t>(read("NPIX"));
  if (audio) *audio = stream("NPAU");
  if (video) *video = stream("NPVI");
  if (subtitle) *subtitle = stream("NPSU");
  if (positionNum) *positionNum = static_cast<int32_t>(read("NPPN"));
  if (positionDen) *positionDen = static_cast<int32_t>(read("NPPD"));
  return ERR_NONE;
}

// --- the player's link ------------------------------------------------------------------------

namespace {

// The cast relies on the node being the Base of a LibraryBrowser, which is what LinkGetBrowser
// hands out. A null node stays null and is then caught by the checks of the functions called.
LibraryBrowser* AsBrowser(Node* node) { return reinterpret_cast<LibraryBrowser*>(node); }

Node* LinkGetBrowser(Node* manager, int32_t key) {
  LibraryBrowser* b = Library_GetBrowser(reinterpret_cast<LibraryManager*>(manager), key);
  return b ? &b->Base : nullptr;
}
ErrorCode LinkAddPane(Node* b, int32_t* outId) { return Library_AddPane(AsBrowser(b), nullptr, nullptr, outId); }
ErrorCode LinkRemovePane(Node* b, int32_t paneId) { return Library_RemovePane(AsBrowser(b), paneId); }
// Through the link an unknown address is always added, with both the local and the remote
// notification on.
int32_t LinkFindOrAddItem(Node* b, const char16_t* url, int32_t startOffset) {
  return Library_BrowserFindOrAddItem(AsBrowser(b), url, true, startOffset, true, true);
}
ErrorCode LinkGetItemPath(Node* b, int32_t item, char16_t* out, size_t size) {
  return Library_GetItemPath(AsBrowser(b), item, out, size);
}
int LinkIsItem(Node* b, int32_t item) { return Library_IsItem(AsBrowser(b), item); }
ErrorCode LinkGetItemInt(Node* b, int32_t item, FourCC column, int32_t* out) {
  return Library_GetItemInt(AsBrowser(b), item, column, out);
}
ErrorCode LinkGetItemText(Node* b, int32_t item, FourCC column, char16_t* out, size_t size) {
  return Library_GetItemText(AsBrowser(b), item, column, out, size);
}
ErrorCode LinkSetItemInt(Node* b, int32_t item, FourCC column, int32_t value) {
  return Library_SetItemInt(AsBrowser(b), item, column, value);
}
// Takes the manager's node, as LinkGetBrowser does, and not that of a browser. Passing the wrong
// one would compile, since both are Node pointers.
int32_t LinkImportPlaylist(Node* manager, const Array* classes, Stream* stream, const char16_t* url, const void* bytes,
                           size_t length, int32_t refresh) {
  return Library_ImportPlaylist(reinterpret_cast<LibraryManager*>(manager), classes, stream, url, bytes, length,
                                refresh);
}
ErrorCode LinkGetPlaylistItems(Node* b, int32_t row, Array* outIds) {
  return Library_GetPlaylistItems(AsBrowser(b), row, FOURCC("ITEM"), outIds);
}
ErrorCode LinkSetStateList(Node* b, const Array* ids) { return Library_SetStateList(AsBrowser(b), FOURCC("ITEM"), ids); }
ErrorCode LinkSetNowPlaying(Node* b, int32_t index, int32_t audio, int32_t video, int32_t subtitle, int32_t num,
                            int32_t den) {
  return Library_SetNowPlaying(AsBrowser(b), index, audio, video, subtitle, num, den);
}
// Each call must be matched by LinkUnlock on the same browser, because nothing here releases the
// lock for the caller.
void LinkLock(Node* b) { Library_Lock(LibraryOf(AsBrowser(b))); }
void LinkUnlock(Node* b) { Library_Unlock(LibraryOf(AsBrowser(b))); }

}  // namespace

// The entries are matched to the fields of LibraryLink by position alone, so their order must
// follow that type. Some share a signature, such as LinkLock and LinkUnlock, and the compiler
// would not notice if they were swapped.
const LibraryLink g_LibraryLink = {
    LinkGetBrowser,   LinkAddPane,          LinkRemovePane,   LinkFindOrAddItem, LinkGetItemPath,
    LinkIsItem,       LinkGetItemInt,       LinkGetItemText,  LinkSetItemInt,   LinkImportPlaylist, LinkGetPlaylistItems,
    LinkSetStateList, LinkSetNowPlaying,    LinkLock,         LinkUnlock,
};
