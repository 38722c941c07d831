// Item import and tag update: files and URLs become DICT rows, the tags and
// stream facts of the player or the media information reader fill them,
// playlists and feeds become items plus a PLST row, keywords and scan
// sources are found or added (library_manager.h).
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/graph/format_manager.h"
#include "engine/readers/playlist_format.h"
#include "framework/context/credentials.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "framework/text/date.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "library/library_manager_internal.h"
#include "library/media_info.h"

namespace {

constexpr FourCC kMediaClass = FOURCC("FMTM");  // every class opened by URL
constexpr uint32_t kUrlParam = 0x201;           // FMNG: the URL of the media

// Goes through a buffer of twice MAXPATH units, so the result is a copy that stays valid after the
// row changes.
std::u16string CellText(Table* t, FourCC column, uint32_t row) {
  char16_t text[MAXPATH * 2];
  Table_GetText(Table_FindColumn(t, column), row, text, CountOf(text));
  return text;
}

// A null text is stored as an empty string, which differs from Clear below: that one empties the
// cell itself. The result of the write is dropped, so callers do not learn of a failed one.
void SetText(Table* t, FourCC column, uint32_t row, const char16_t* text) {
  (void)Table_SetText(Table_FindColumn(t, column), row, text ? text : u"");
}

void SetInt(Table* t, FourCC column, uint32_t row, uint32_t value) {
  (void)Table_SetInt(Table_FindColumn(t, column), row, value);
}

void Clear(Table* t, FourCC column, uint32_t row) { (void)Table_ClearCell(Table_FindColumn(t, column), row); }

// A tag read into a 260-unit buffer: a text cut there ends on a whole
// character (a lone leading surrogate is dropped).
void EndOnCharacter(char16_t* text) {
  // Only a text that fills the buffer can have been cut. With a surrogate pair at units 258 and
  // 259, the buffer keeps only the leading half at 258; it is dropped and 258 units remain.
  // Shorter texts are left alone.
  const size_t n = Wcs_Len(text);
  if (n && n == MAXPATH - 1 && text[n - 1] >= 0xd800 && text[n - 1] < 0xdc00) text[n - 1] = 0;
}

// Reads one tag of a source into a 260-unit buffer; false when absent.
using TagReader = std::function<bool(FourCC tag, int32_t stream, char16_t* out)>;

// The returned reader holds the bare node pointer, so it must not be used after the source is
// released.
TagReader NodeTags(Node* source) {
  return [source](FourCC tag, int32_t stream, char16_t* out) {
    if (!FormatManager_ReadTag(source, tag, stream, out, MAXPATH)) return false;
    EndOnCharacter(out);
    return true;
  };
}

// The value always lands in the column named by tag, even when it came from the alternative; an
// alternative of 0 means there is none. When both reads fail the cell is cleared, so that no value
// of an earlier update stays behind.
void CopyText(const TagReader& read, Table* t, uint32_t row, FourCC tag, FourCC alternative) {
  char16_t text[MAXPATH];
  if (read(tag, -1, text) || (alternative && read(alternative, -1, text)))
    SetText(t, tag, row, text);
  else
    Clear(t, tag, row);
}

// The alternative is asked only when the first tag is absent, not when its text fails to parse; a
// text without a leading number clears the cell. A text such as "3/12" is stored as 3, because
// Library_ParseNumber stops at the first non-digit.
void CopyNumber(const TagReader& read, Table* t, uint32_t row, FourCC tag, FourCC alternative) {
  char16_t text[MAXPATH];
  int32_t value = 0;
  if ((read(tag, -1, text) || (alternative && read(alternative, -1, text))) && Library_ParseNumber(text, &value))
    SetInt(t, tag, row, static_cast<uint32_t>(value));
  else
    Clear(t, tag, row);
}

// Appends a query test 'FLD_' column 'IS__' 'STR_' text.
bool AddIs(Array* q, FourCC column, const char16_t* text) {
  return Query_AddField(q, column) && Query_AddToken(q, QUERY_IS) && Query_AddString(q, text);
}

// The live rows of table whose cells equal the texts: the query compares
// after the library's fold; local paths are then compared exactly.
std::vector<uint32_t> FindRows(Table* t, const std::vector<std::pair<FourCC, const char16_t*>>& texts, int32_t strt,
                               bool exact) {
  // Stays empty both when nothing matches and when the query cannot be built or run, so callers
  // treat a failed query as "not found".
  std::vector<uint32_t> found;
  Array q{}, ids{};
  bool ok = Query_AddToken(&q, QUERY_SAND);
  for (size_t i = 0; ok && i < texts.size(); ++i) {
    ok = AddIs(&q, texts[i].first, texts[i].second);
    // The STRT test is added once, beside the first text. A negative strt leaves it out, and rows
    // then match whatever their STRT cell holds.
    if (ok && i == 0 && strt >= 0)
      ok = Query_AddField(&q, FOURCC("STRT")) && Query_AddToken(&q, QUERY_EQ) &&
           Query_AddInt(&q, static_cast<uint32_t>(strt));
  }
  ok = ok && Query_AddToken(&q, QUERY_SEND);
  if (ok && Table_Query(t, &ids, Array_Data<uint32_t>(&q), Array_Count<uint32_t>(&q), nullptr, 0) == ERR_NONE) {
    for (size_t i = 0, n = Array_Count<uint32_t>(&ids); i < n; ++i) {
      const uint32_t row = Array_Data<uint32_t>(&ids)[i];
      bool same = true;
      // The stored cells are compared unit by unit, which drops rows that equal the texts only
      // after the fold. Two local files whose names differ just there keep separate rows.
      for (size_t k = 0; exact && same && k < texts.size(); ++k)
        same = CellText(t, texts[k].first, row) == texts[k].second;
      if (same) found.push_back(row);
    }
  }
  Array_Free(&q);
  Array_Free(&ids);
  return found;
}

// Splits a url into the item's folder (folder form), name and extension;
// false when it does not fit the 260-unit buffers.
bool SplitItemUrl(const char16_t* url, char16_t* folder, char16_t* name, char16_t* ext) {
  if (Wcs_Len(url) >= MAXPATH) return false;
  char16_t dir[MAXPATH];
  Url_SplitPath(url, dir, MAXPATH, name, MAXPATH, ext, MAXPATH);
  // This can still fail for a url that passed the length test, because the folder form needs room
  // for a separator at its end.
  return Library_FolderForm(dir, folder, MAXPATH);
}

// The type letter of a url's extension among the classes opened by URL.
char16_t ExtensionType(const void* anyNode, const char16_t* url) {
  Array list{};
  Array_InitOn(&list, nullptr);
  char16_t type = 0;
  if (Class_ListExtensions(anyNode, &list, kMediaClass, u"")) type = Url_ExtType(url, Array_Data<char16_t>(&list));
  Array_Free(&list);
  // An extension that no class lists yields EXT_UNKNOWN, never 0.
  return type ? type : EXT_UNKNOWN;
}

// The kind of a remote url's stream class (its STREAM_KIND constant).
uint32_t StreamKind(const void* anyNode, const char16_t* url) {
  // The stream is created only to ask its constant and is closed again at once. When none can be
  // created, the kind is taken to be 1.
  Stream* s = Stream_Create(anyNode, url, SFLAG_SILENT);
  const uint32_t kind = s ? static_cast<uint32_t>(Node_Meta(&s->Base, STREAM_KIND, META_CONST)) : 1;
  Stream_Close(s);
  return kind;
}

// Callers collect the scout flag under the library's lock and call this after the lock's scope has
// ended, so the notification is not sent with the lock held.
void NotifyScout(const void* anyNode, bool scout) {
  if (!scout) return;
  if (LibraryManager* m = Library_FindManager(anyNode)) Node_NotifyOnMainThread(&m->Base, LIBRARY_SCOUT);
}

}  // namespace

// --- shared helpers ----------------------------------------------------------------------

bool Library_IsLocalPath(const char16_t* path) {
  // Starts as false, so a path counts as local unless Url_Scheme reports it as remote.
  bool remote = false;
  Url_Scheme(path, nullptr, 0, &remote);
  return !remote;
}

bool Library_FolderForm(const char16_t* path, char16_t* out, size_t size) {
  // Leaves room for the separator and the terminator before anything is copied.
  if (Wcs_Len(path) + 2 > size) return false;
  Wcs_Copy(out, size, path);
  Path_Normalize(out, size);
  if (Library_IsLocalPath(out)) Path_RemoveDots(out);
  Path_AddSeparator(out, size);
  // A result that fills the buffer is refused, as it may have been cut. With a size of 260, at
  // most 258 units are accepted, separator included.
  return Wcs_Len(out) + 1 < size;
}

// Accepts leading space, one sign and then digits, and ignores what follows: " -5 dB" gives -5.
// Without a digit it returns false and leaves *out untouched, so callers can keep a default there.
bool Library_ParseNumber(const char16_t* text, int32_t* out) {
  if (!text) return false;
  while (Wcs_IsSpace(*text)) ++text;
  const bool negative = *text == u'-';
  if (*text == u'-' || *text == u'+') ++text;
  if (!Wcs_IsDigit(*text)) return false;
  int64_t value = 0;
  // The clamp is applied at every digit, so the 64-bit value cannot overflow however long the text
  // is. "99999999999" gives 2147483647, and the same digits with a minus give -2147483647.
  for (; Wcs_IsDigit(*text); ++text) value = std::min<int64_t>(value * 10 + (*text - u'0'), INT32_MAX);
  *out = static_cast<int32_t>(negative ? -value : value);
  return true;
}

// The match is a plain prefix test, so folder should end in a separator, as Library_FolderForm
// leaves it. Without one, "/music" would also take in the items of "/musicals/".
std::vector<uint32_t> Library_ItemsUnder(MediaLibrary* lib, const char16_t* folder) {
  std::vector<uint32_t> rows;
  Table* dict = lib->Dict;
  if (!dict) return rows;
  Array q{}, ids{};
  if (Query_AddField(&q, FOURCC("PATH")) && Query_AddToken(&q, QUERY_STARTS) && Query_AddString(&q, folder) &&
      Table_Query(dict, &ids, Array_Data<uint32_t>(&q), Array_Count<uint32_t>(&q), nullptr, 0) == ERR_NONE) {
    const bool exact = Library_IsLocalPath(folder);
    const size_t n = Wcs_Len(folder);
    for (size_t i = 0, count = Array_Count<uint32_t>(&ids); i < count; ++i) {
      const uint32_t row = Array_Data<uint32_t>(&ids)[i];
      // The query's prefix test may be looser than the file system for local paths, so the first n
      // units are compared again exactly.
      if (exact && CellText(dict, FOURCC("PATH"), row).compare(0, n, folder) != 0) continue;
      rows.push_back(row);
    }
  }
  Array_Free(&q);
  Array_Free(&ids);
  return rows;
}

// Takes no lock itself; the caller must hold the library's lock.
void Library_DeleteItemLocked(MediaLibrary* lib, uint32_t row) { Table_DeleteRow(lib->Dict, row, true); }

// --- items -----------------------------------------------------------------------------

int32_t Library_FindOrAddItemLocked(MediaLibrary* lib, const char16_t* given, bool add, bool skipLookup, int32_t strt,
                                    bool notifyLocal, bool notifyRemote, bool* scout) {
  // Returns the row, or -1 when nothing was found or added. The caller holds the library's lock
  // and must set *scout beforehand, since it is written only when a row is added. A strt of 0 or
  // more is part of the item's identity, so one file can have several items with different STRT
  // values; -1 accepts any of them.
  Table* dict = lib ? lib->Dict : nullptr;
  if (!dict || !given || !given[0] || Wcs_Len(given) >= MAXPATH) return -1;
  // No password reaches library.db.
  char16_t url[MAXPATH];
  Url_TakeCredentials(lib, given, url, MAXPATH);
  char16_t folder[MAXPATH], name[MAXPATH], ext[MAXPATH];
  if (!SplitItemUrl(url, folder, name, ext)) return -1;  // too long: never cut into another item's name
  const bool local = Library_IsLocalPath(folder);
  // skipLookup is for a caller that has just searched under the same lock, as ImportEntry does;
  // otherwise it can create a second row for the same url.
  if (!skipLookup) {
    const auto rows = FindRows(dict, {{FOURCC("PATH"), folder}, {FOURCC("FILE"), name}, {FOURCC("FEXT"), ext}},
                               strt, local);
    if (!rows.empty()) return static_cast<int32_t>(rows.front());
  }
  if (!add) return -1;
  const char16_t type = ExtensionType(lib, url);
  const uint32_t row = Table_NewRow(dict, 0);
  if (!row) return -1;
  // The cells that identify the item are filled before the commit, and the descriptive ones only
  // after it has succeeded. A row whose commit fails is released and leaves nothing behind.
  SetText(dict, FOURCC("PATH"), row, folder);
  SetText(dict, FOURCC("FILE"), row, name);
  SetText(dict, FOURCC("FEXT"), row, ext);
  if (strt >= 0) SetInt(dict, FOURCC("STRT"), row, static_cast<uint32_t>(strt));
  if (Table_CommitRow(dict, row, true) != ERR_NONE) {
    Table_ReleaseRow(dict, row);
    return -1;
  }
  char16_t title[MAXPATH * 2];
  // A provisional title until tags are read: name "song" and extension "mp3" give "song.mp3". A
  // url that ends in its folder has neither part, so the title comes from the url itself.
  if (name[0] || ext[0]) {
    Wcs_Copy(title, CountOf(title), name);
    if (ext[0]) {
      Wcs_Cat(title, CountOf(title), u".");
      Wcs_Cat(title, CountOf(title), ext);
    }
  } else {
    Wcs_Copy(title, CountOf(title), Url_Scheme(url, nullptr, 0, nullptr));
  }
  SetText(dict, FOURCC("TIT2"), row, title);
  // Marks the item as still to be scanned; Library_UpdateItemInfo sets it back to 0 once it has
  // stored the tags.
  SetInt(dict, FOURCC("SCUT"), row, 1);
  SetInt(dict, FOURCC("NETS"), row, local ? 0 : StreamKind(lib, url));
  SetInt(dict, FOURCC("DTAD"), row, static_cast<uint32_t>(Date_Now()));
  SetInt(dict, FOURCC("DTCR"), row, local ? static_cast<uint32_t>(File_GetDate(lib, url)) : 0);
  // These three flags are a first guess from the extension. Library_UpdateItemInfo replaces them
  // with what the streams really contain.
  SetInt(dict, FOURCC("SAUD"), row, type == EXT_AUDIO || type == EXT_VIDEO);
  SetInt(dict, FOURCC("SVID"), row, type == EXT_VIDEO);
  SetInt(dict, FOURCC("SIMG"), row, type == EXT_IMAGE);
  if (scout) *scout = local ? notifyLocal : notifyRemote;
  return static_cast<int32_t>(row);
}

int32_t Library_FindOrAddItem(Table* items, const char16_t* url, bool add, bool skipLookup, int32_t strt,
                              bool notifyLocal, bool notifyRemote) {
  MediaLibrary* lib = Library_Find(items);
  // Refuses the library's other tables, such as keywords or playlists: the row number returned is
  // meaningful only in Dict.
  if (!lib || lib->Dict != items) return -1;
  bool scout = false;
  int32_t row;
  {
    LibraryLock lock(lib);
    row = Library_FindOrAddItemLocked(lib, url, add, skipLookup, strt, notifyLocal, notifyRemote, &scout);
  }
  NotifyScout(lib, scout);
  return row;
}

void Library_BuildItemPath(Table* items, int32_t row, char16_t* out, size_t size) {
  if (!out || !size) return;
  out[0] = 0;
  MediaLibrary* lib = Library_Find(items);
  // Library_UpdateItemInfo calls this with the lock already held, so the lock has to be one that
  // the same thread can take again.
  LibraryLock lock(lib);
  if (!Table_IsLive(items, static_cast<uint32_t>(row))) return;
  // PATH is kept in folder form with its separator, so the name can follow directly. The dot is
  // not stored in FEXT and is put back below.
  const std::u16string path = CellText(items, FOURCC("PATH"), row) + CellText(items, FOURCC("FILE"), row);
  const std::u16string ext = CellText(items, FOURCC("FEXT"), row);
  Wcs_Copy(out, size, path.c_str());
  if (!ext.empty()) {
    Wcs_Cat(out, size, u".");
    Wcs_Cat(out, size, ext.c_str());
  }
}

// --- tags --------------------------------------------------------------------------------

void Library_CopyTagText(Node* source, Table* table, int32_t row, FourCC tag, FourCC alternative) {
  LibraryLock lock(Library_Find(table));
  CopyText(NodeTags(source), table, row, tag, alternative);
}

void Library_CopyTagNumber(Node* source, Table* table, int32_t row, FourCC tag) {
  LibraryLock lock(Library_Find(table));
  CopyNumber(NodeTags(source), table, row, tag, 0);
}

void Library_CopyTagNumberAlt(Node* source, Table* table, int32_t row, FourCC tag, FourCC alternative) {
  LibraryLock lock(Library_Find(table));
  CopyNumber(NodeTags(source), table, row, tag, alternative);
}

namespace {

// The tags an update reads, taken from the source before the library's
// lock is taken (the player's locks come first).
struct TagSnapshot {
  // Keyed by tag and stream, where -1 stands for the whole media. Absent tags get no entry, so the
  // reader below reports them as absent too.
  std::vector<std::pair<std::pair<FourCC, int32_t>, std::u16string>> Texts;

  void Take(const TagReader& read, FourCC tag, int32_t stream) {
    char16_t text[MAXPATH];
    if (read(tag, stream, text)) Texts.push_back({{tag, stream}, text});
  }
  TagReader Reader() const {
    // The reader refers to this snapshot and must not outlive it. It searches in order, so the
    // first text taken for a tag and stream wins.
    return [this](FourCC tag, int32_t stream, char16_t* out) {
      for (const auto& t : Texts)
        if (t.first.first == tag && t.first.second == stream) {
          Wcs_Copy(out, MAXPATH, t.second.c_str());
          return true;
        }
      return false;
    };
  }
};

// Any whole-media tag that Library_UpdateItemInfo copies has to be listed here, because the
// snapshot answers false for a tag it did not take.
constexpr const char* kTextTags[] = {"TIT2", "TPE1", "TPE2", "COMM", "TALB", "TCON", "TCOM", "TEXT",
                                     "TDSK", "TRCK", "TTRK", "DURA", "CPIL", "TYER", "TRDA", "MSCT"};

FourCC Tag(const char* name) { return FourCCFromChars(name[0], name[1], name[2], name[3]); }

}  // namespace

ErrorCode Library_UpdateItemInfo(LibraryManager* manager, Node* source, bool fromReader) {
  // With fromReader the item is the one ImportEntry left in ReadingItem. Otherwise the source
  // names its own url, and the item is found or added by it.
  LibraryManagerCore* c = Manager_Core(manager);
  if (!c || !source) return ERR_INVALID_DATA;
  MediaLibrary* lib = c->LibraryNode;
  char16_t url[MAXPATH] = {};
  if (!fromReader && Node_GetString(source, kUrlParam, url, MAXPATH) != ERR_NONE) return ERR_INVALID_DATA;
  // The player numbers the whole media 0 and stream i as i + 1; the
  // reader keeps stream i under i.
  const int32_t first = fromReader ? 0 : 1;
  TagSnapshot tags;
  const TagReader read = NodeTags(source);
  for (const char* name : kTextTags) tags.Take(read, Tag(name), -1);
  char16_t count[MAXPATH];
  int32_t streams = 0;
  if (read(MEDIA_TAG_STREAMS, -1, count) && Library_ParseNumber(count, &streams)) {
    // Keeps a negative or huge count from the media within bounds. When the count is missing,
    // streams stays 0 and all three stream flags below become 0.
    streams = std::clamp(streams, 0, MEDIA_INFO_MAX_STREAMS);
    for (int32_t i = 0; i < streams; ++i) {
      tags.Take(read, MEDIA_TAG_KIND, first + i);
      tags.Take(read, MEDIA_TAG_STILL, first + i);
    }
  }
  bool scout = false;
  {
    LibraryLock lock(lib);
    Table* dict = lib ? lib->Dict : nullptr;
    if (!dict) return ERR_INVALID_DATA;
    int32_t item;
    if (fromReader) {
      item = c->ReadingItem;
      if (item >= 0) Library_BuildItemPath(dict, item, url, MAXPATH);
    } else {
      item = Library_FindOrAddItemLocked(lib, url, true, false, -1, true, true, &scout);
    }
    // The row may have been deleted while the reader was at work, so it must still be live before
    // any cell is written.
    if (item < 0 || !Table_IsLive(dict, static_cast<uint32_t>(item))) return ERR_INVALID_DATA;
    const auto row = static_cast<uint32_t>(item);
    const TagReader snap = tags.Reader();
    // ImportEntry sets MSRC on the items of a feed. Those keep the title and tags the feed gave
    // them, and only their stream flags are updated.
    if (CellText(dict, FOURCC("MSRC"), row).empty()) {
      SetInt(dict, FOURCC("SCUT"), row, 0);
      char16_t title[MAXPATH];
      if (!snap(FOURCC("TIT2"), -1, title) || !title[0]) Url_SplitPath(url, nullptr, 0, title, MAXPATH, title, MAXPATH);
      SetText(dict, FOURCC("TIT2"), row, title);
      // Works from the snapshot, so the source is not called under the lock. A tag the source
      // lacks clears its cell.
      for (const char* name : {"TPE1", "TPE2", "COMM", "TALB", "TCON"}) CopyText(snap, dict, row, Tag(name), 0);
      CopyText(snap, dict, row, FOURCC("TCOM"), FOURCC("TEXT"));
      for (const char* name : {"TDSK", "TRCK", "TTRK", "CPIL"}) CopyNumber(snap, dict, row, Tag(name), 0);
      // A source that does not know the duration (yet) keeps the one the
      // scan found: only a positive duration replaces it.
      char16_t duration[MAXPATH];
      int32_t ticks = 0;
      if (snap(FOURCC("DURA"), -1, duration) && Library_ParseNumber(duration, &ticks) && ticks > 0)
        SetInt(dict, FOURCC("DURA"), row, static_cast<uint32_t>(ticks));
      // TRDA is asked when TYER is absent, and the number goes into TYER: "2004-05-01" is stored
      // as 2004.
      CopyNumber(snap, dict, row, FOURCC("TYER"), FOURCC("TRDA"));
    }
    bool audio = false, video = false, picture = false;
    for (int32_t i = 0; i < streams; ++i) {
      char16_t text[MAXPATH];
      int32_t kind = 0, still = 0;
      if (snap(MEDIA_TAG_KIND, first + i, text)) (void)Library_ParseNumber(text, &kind);
      if (snap(MEDIA_TAG_STILL, first + i, text)) (void)Library_ParseNumber(text, &still);
      // A stream of kind 1 counts as video or as picture depending on its still flag. A song with
      // an embedded cover, one stream of kind 2 and one still of kind 1, sets SAUD and SIMG but
      // not SVID.
      audio |= kind == 2;
      video |= kind == 1 && !still;
      picture |= kind == 1 && still;
    }
    SetInt(dict, FOURCC("SAUD"), row, audio);
    SetInt(dict, FOURCC("SVID"), row, video);
    SetInt(dict, FOURCC("SIMG"), row, picture);
  }
  NotifyScout(lib, scout);
  Library_NotifyChanged(manager);
  return ERR_NONE;
}

// --- playlists ---------------------------------------------------------------------------

void Library_OnPlaylistTag(void* data, FourCC tag, int32_t entry, const char16_t* text) {
  LibraryManagerCore* c = Manager_Core(static_cast<LibraryManager*>(data));
  if (!c) return;
  LibraryLock lock(c->LibraryNode);
  // Values are gathered only while Library_ImportPlaylist runs; a tag that arrives at another time
  // is ignored.
  if (!c->Importing) return;
  const std::u16string value = text ? text : u"";
  // A negative entry number means the list as a whole. Other numbers are not stored: the values
  // belong to the entry being read, and must be used and cleared before the next one.
  if (entry < 0) {
    if (tag == FOURCC("TIT2") || tag == FOURCC("TTRK") || tag == FOURCC("RFSH")) c->ListValues[tag] = value;
    return;
  }
  static const FourCC kEntryTags[] = {FOURCC("TPE1"), FOURCC("TPE2"), FOURCC("TALB"), FOURCC("TRCK"),
                                      FOURCC("CPIL"), FOURCC("COMM"), FOURCC("TCON"), FOURCC("DTCR"),
                                      FOURCC("STPT"), FOURCC("STRT")};
  // Keywords may repeat within an entry and are collected, while a second value of another tag
  // replaces the first.
  if (tag == FOURCC("KEYW")) {
    if (!value.empty()) c->ImportKeywords.push_back(value);
  } else if (std::find(std::begin(kEntryTags), std::end(kEntryTags), tag) != std::end(kEntryTags)) {
    c->EntryValues[tag] = value;
  }
}

namespace {

// The pointer leads into the map and is valid only until that element is erased. Null means the
// tag was absent, which differs from a present but empty text.
const std::u16string* Value(const std::map<FourCC, std::u16string>& values, FourCC tag) {
  auto it = values.find(tag);
  return it == values.end() ? nullptr : &it->second;
}

bool NumberOf(const std::map<FourCC, std::u16string>& values, FourCC tag, int32_t* out) {
  const std::u16string* v = Value(values, tag);
  return v && Library_ParseNumber(v->c_str(), out);
}

// One entry of a list into its item; -1 when it is skipped.
int32_t ImportEntry(LibraryManagerCore* c, const char16_t* entryUrl, const char16_t* base, const char16_t* title,
                    Tick length, bool feed, const char16_t* listUrl, bool* scout) {
  MediaLibrary* lib = c->LibraryNode;
  Table* dict = lib->Dict;
  int32_t strt = -1;
  if (!NumberOf(c->EntryValues, FOURCC("STRT"), &strt)) strt = -1;
  char16_t url[MAXPATH];
  // Entries may be relative to the list, so they are resolved against its folder before the
  // lookup.
  Url_Combine(url, MAXPATH, entryUrl, base);
  int32_t item = Library_FindOrAddItemLocked(lib, url, false, false, strt, false, false, nullptr);
  // The lookup and the adding are separate calls so that a new item can be told from a known one.
  // Only a new one is offered to the media information reader, which handles one item at a time:
  // while ReadingItem is set, further entries wait for the scanner.
  if (item < 0) {
    bool due = false;
    item = Library_FindOrAddItemLocked(lib, url, true, true, strt, true, false, &due);
    if (item < 0) return -1;
    *scout |= due;
    // The reader takes local entries only, and only on the UI thread (it
    // belongs to it); other items stay marked for the scanner.
    if (!feed && c->ReadingItem < 0 && c->InfoReader && Library_IsLocalPath(url) && Library_OnUiThread(lib) &&
        Node_SetString(c->InfoReader, MEDIA_INFO_URL, url) == ERR_NONE)
      c->ReadingItem = item;
  }
  const auto row = static_cast<uint32_t>(item);
  if (title && title[0]) SetText(dict, FOURCC("TIT2"), row, title);
  if (length > 0) SetInt(dict, FOURCC("DURA"), row, static_cast<uint32_t>(length));
  // Ties the item to its feed; a non-empty MSRC also stops Library_UpdateItemInfo from overwriting
  // the tags stored here.
  if (feed) SetText(dict, FOURCC("MSRC"), row, listUrl);
  // These cells and the numbers after them change only when the entry carries the tag, so a known
  // item keeps its other values. STPT and KEYW are treated differently and are cleared when the
  // entry has none.
  for (const FourCC tag : {FOURCC("TPE1"), FOURCC("TPE2"), FOURCC("TALB"), FOURCC("TCON"), FOURCC("COMM")})
    if (const std::u16string* v = Value(c->EntryValues, tag)) SetText(dict, tag, row, v->c_str());
  int32_t n = 0;
  for (const FourCC tag : {FOURCC("TRCK"), FOURCC("CPIL"), FOURCC("DTCR")})
    if (NumberOf(c->EntryValues, tag, &n)) SetInt(dict, tag, row, static_cast<uint32_t>(n));
  if (NumberOf(c->EntryValues, FOURCC("STPT"), &n))
    SetInt(dict, FOURCC("STPT"), row, static_cast<uint32_t>(n));
  else
    Clear(dict, FOURCC("STPT"), row);
  Array ids{};
  for (const std::u16string& k : c->ImportKeywords) {
    // KEYW holds row numbers of the keyword table, not texts, so each keyword is first found or
    // added there.
    const int32_t kw = Library_FindOrAddKeyword(lib->Kwds, k.c_str(), true);
    if (kw >= 0) (void)Array_Append(&ids, &kw, sizeof(kw), 64);
  }
  if (Array_Size(&ids))
    (void)Table_SetIdList(Table_FindColumn(dict, FOURCC("KEYW")), row, &ids);
  else
    Clear(dict, FOURCC("KEYW"), row);
  Array_Free(&ids);
  c->EntryValues.clear();
  c->ImportKeywords.clear();
  return item;
}

// The list row: replaces the row of the same list, else a new one.
int32_t StoreList(LibraryManagerCore* c, const char16_t* given, const std::u16string& title, int32_t refresh,
                  bool feed, const std::vector<int32_t>& items) {
  MediaLibrary* lib = c->LibraryNode;
  Table* plst = lib->Plst;
  char16_t url[MAXPATH];
  // The lookup below needs the same form of the url that was stored, so credentials are taken out
  // before both.
  Url_TakeCredentials(lib, given, url, MAXPATH);
  // A list imported without refresh may already stand in Dict as an ordinary item with STRT 0.
  // That row is removed, as the list now gets its row in PLST.
  if (refresh == 0) {
    const int32_t self = Library_FindOrAddItemLocked(lib, url, false, false, 0, false, false, nullptr);
    if (self >= 0) Library_DeleteItemLocked(lib, static_cast<uint32_t>(self));
  }
  const auto existing = FindRows(plst, {{FOURCC("PATH"), url}}, -1, Library_IsLocalPath(url));
  int32_t rate = refresh;
  // A RFSH value in the list wins over the caller's rate: with refresh 0 and "60" in the list, 60
  // is stored. The test on refresh above still goes by the caller's value.
  if (!NumberOf(c->ListValues, FOURCC("RFSH"), &rate)) rate = refresh;
  const uint32_t row = Table_NewRow(plst, 0);
  if (!row) return -1;
  SetText(plst, FOURCC("TIT2"), row, title.c_str());
  SetText(plst, FOURCC("PATH"), row, url);
  SetInt(plst, FOURCC("RFSH"), row, static_cast<uint32_t>(rate));
  Array ids{};
  // The ids are stored in the order of the entries, which is thus the order of the list.
  for (const int32_t id : items) (void)Array_Append(&ids, &id, sizeof(id), 256);
  (void)Table_SetIdList(Table_FindColumn(plst, FOURCC("ITEM")), row, &ids);
  Array_Free(&ids);
  // A feed with a refresh rate is dated by this import, any other list by its file.
  const DateSeconds date = feed && rate ? Date_Now() : File_GetDate(lib, url);
  SetInt(plst, FOURCC("DTAD"), row, static_cast<uint32_t>(date));
  // A row whose commit fails stays pending and goes at the next save.
  if (existing.empty()) return Table_CommitRow(plst, row, true) == ERR_NONE ? static_cast<int32_t>(row) : -1;
  // The new content takes the place of the old row, and the old row number is returned, so the
  // list keeps its number across imports.
  return Table_CommitReplace(plst, existing.front(), row, true) == ERR_NONE ? static_cast<int32_t>(existing.front())
                                                                             : -1;
}

}  // namespace

int32_t Library_ImportPlaylist(LibraryManager* manager, const Array* formatClasses, Stream* stream,
                               const char16_t* url, const void* preRead, size_t preReadLength, int32_t refresh) {
  LibraryManagerCore* c = Manager_Core(manager);
  if (!c || !c->LibraryNode || !c->LibraryNode->Dict || !formatClasses || !stream || !url) return -1;
  MediaLibrary* lib = c->LibraryNode;
  int32_t result = -1;
  bool tried = false, scout = false;
  for (size_t k = 0, n = Array_Count<FourCC>(formatClasses); k < n; ++k) {
    Node* node = Node_Create(manager, Array_Data<FourCC>(formatClasses)[k]);
    if (!node) continue;
    if (!Node_IsA(node, PLAYLIST_FORMAT_CLASS)) {
      Node_Release(node);
      continue;
    }
    auto* list = reinterpret_cast<PlaylistFormat*>(node);
    // The first format finds the stream just behind the bytes read in advance. Later ones must
    // start there too: with 4096 such bytes, the stream goes back to offset 4096, not to 0.
    if (tried) (void)Stream_Seek(stream, static_cast<filepos_t>(preReadLength), SEEK_ORIGIN_START);
    tried = true;
    // The bytes already taken from the stream are handed over separately, and before the stream is
    // set.
    if (preRead && preReadLength) (void)Node_Set(node, PLAYLIST_PROBE_DATA, preRead, preReadLength);
    if (Node_SetNode(node, PLAYLIST_STREAM, &stream->Base) == ERR_NONE) {
      // Held for the whole list, because Importing, ListValues, EntryValues and ImportKeywords are
      // shared by the manager and must serve one import at a time.
      LibraryLock lock(lib);
      c->Importing = true;
      // Through this hook the format reports tags to Library_OnPlaylistTag, which fills the values
      // that ImportEntry and StoreList use.
      const MetaHook hook{Library_OnPlaylistTag, manager, 0};
      (void)Node_Set(node, PLAYLIST_META, &hook, sizeof(hook));
      char16_t base[MAXPATH], name[MAXPATH];
      Url_SplitPath(url, base, MAXPATH, name, MAXPATH, nullptr, 0);
      // The name of the list's file serves as title unless the list supplies a non-empty TIT2.
      std::u16string title = name;
      const bool feed = Node_GetBool(node, PLAYLIST_IS_FEED);
      const bool noListRow = Node_GetBool(node, PLAYLIST_NO_LIST_ROW);
      std::vector<int32_t> items;
      char16_t entry[PLAYLIST_URL_SIZE], entryTitle[PLAYLIST_TITLE_SIZE];
      Tick length = TICK_NOT_SET;
      // Any result other than ERR_NONE ends the list; the entries read until then are kept.
      while (list->ReadEntry &&
             list->ReadEntry(list, entry, CountOf(entry), entryTitle, CountOf(entryTitle), &length) == ERR_NONE) {
        const int32_t item = ImportEntry(c, entry, base, entryTitle, length, feed, url, &scout);
        if (item >= 0) items.push_back(item);
        // ImportEntry clears these only when it succeeds. Without this, the tags of a skipped
        // entry would pass to the next one.
        c->EntryValues.clear();
        c->ImportKeywords.clear();
        // Otherwise an entry without a length would inherit that of the entry before.
        length = TICK_NOT_SET;
      }
      int32_t tracks = 0;
      // TTRK belongs to the list but is written to each of its items, and only after the loop,
      // since it may be reported at any point of the reading.
      if (NumberOf(c->ListValues, FOURCC("TTRK"), &tracks))
        for (const int32_t item : items) SetInt(lib->Dict, FOURCC("TTRK"), static_cast<uint32_t>(item), tracks);
      if (const std::u16string* t = Value(c->ListValues, FOURCC("TIT2")); t && !t->empty()) title = *t;
      // Without a list row the items are still imported and result is left unchanged, so a return
      // of -1 does not prove that nothing was added.
      if (!noListRow) {
        const int32_t row = StoreList(c, url, title, refresh, feed, items);
        if (row >= 0) result = row;
      }
      // The hook is withdrawn while the lock is still held and before the shared values are
      // cleared, so no late tag leaks into the next import.
      const MetaHook none{};
      (void)Node_Set(node, PLAYLIST_META, &none, sizeof(none));
      c->Importing = false;
      c->ListValues.clear();
      c->EntryValues.clear();
      c->ImportKeywords.clear();
    }
    (void)Node_SetNode(node, PLAYLIST_STREAM, nullptr);
    Node_Release(node);
    Library_NotifyChanged(manager);
  }
  // Sent once for the whole batch, after the lock has been released.
  NotifyScout(lib, scout);
  (void)Library_SaveChanges(lib);  // the end of an import batch
  return result;
}

// --- keywords and sources -------------------------------------------------------------------

int32_t Library_FindOrAddKeyword(Table* keywords, const char16_t* text, bool add) {
  if (!keywords || !text || !text[0]) return -1;
  LibraryLock lock(Library_Find(keywords));
  // Compared only after the fold: texts that are equal there share one row, and the spelling
  // stored first stays.
  const auto rows = FindRows(keywords, {{FOURCC("TIT2"), text}}, -1, false);
  if (!rows.empty()) return static_cast<int32_t>(rows.front());
  if (!add) return -1;
  const uint32_t row = Table_NewRow(keywords, 0);
  if (!row) return -1;
  SetText(keywords, FOURCC("TIT2"), row, text);
  if (Table_CommitRow(keywords, row, true) != ERR_NONE) {
    Table_ReleaseRow(keywords, row);
    return -1;
  }
  return static_cast<int32_t>(row);
}

int32_t Library_FindOrAddSource(MediaLibrary* lib, const char16_t* path, bool audio, bool video, bool pictures,
                                bool playlists) {
  if (!lib || !path) return -1;
  LibraryLock lock(lib);
  Table* srcs = lib->Srcs;
  char16_t folder[MAXPATH];
  // The folder form makes a path with and without its final separator the same source.
  if (!srcs || !Library_FolderForm(path, folder, MAXPATH)) return -1;
  const auto rows = FindRows(srcs, {{FOURCC("PATH"), folder}}, -1, Library_IsLocalPath(folder));
  // 0 is not a valid row number, so it can stand for "not found" here and for failure after
  // Table_NewRow.
  uint32_t row = rows.empty() ? 0 : rows.front();
  if (!row) {
    row = Table_NewRow(srcs, 0);
    if (!row) return -1;
    SetText(srcs, FOURCC("PATH"), row, folder);
    if (Table_CommitRow(srcs, row, true) != ERR_NONE) {
      Table_ReleaseRow(srcs, row);
      return -1;
    }
  }
  // Written for a known source as well, so calling this again with other flags changes what is
  // recorded for it.
  SetInt(srcs, FOURCC("SAUD"), row, audio);
  SetInt(srcs, FOURCC("SVID"), row, video);
  SetInt(srcs, FOURCC("SIMG"), row, pictures);
  SetInt(srcs, FOURCC("SPLT"), row, playlists);
  return static_cast<int32_t>(row);
}
