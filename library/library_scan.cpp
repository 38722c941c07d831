// The scan of the library manager: one bounded step at a time, it
// re-checks the items marked for it, walks the folders of the marked
// sources one folder per step, and has the media information reader read
// the items whose tags are due (library_manager.h).
#include <algorithm>
#include <string>
#include <vector>

#include "engine/readers/playlist_format.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/error.h"
#include "framework/stream/stream.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "library/library_manager_internal.h"
#include "library/media_info.h"
#include "platform/os/file.h"

namespace {

constexpr uint32_t kFolderUrl = 0x9a;     // directory streams: the URL of the folder listed

// The live rows whose column equals value.
std::vector<uint32_t> RowsWhere(Table* t, FourCC column, uint32_t value) {
  std::vector<uint32_t> rows;
  Array q{}, ids{};
  if (t && Query_AddField(&q, column) && Query_AddToken(&q, QUERY_EQ) && Query_AddInt(&q, value) &&
      Table_Query(t, &ids, Array_Data<uint32_t>(&q), Array_Count<uint32_t>(&q), nullptr, 0) == ERR_NONE)
    rows.assign(Array_Data<uint32_t>(&ids), Array_Data<uint32_t>(&ids) + Array_Count<uint32_t>(&ids));
  Array_Free(&q);
  Array_Free(&ids);
  return rows;
}

void SetFlag(Table* t, FourCC column, uint32_t row, bool value) {
  (void)Table_SetInt(Table_FindColumn(t, column), row, value ? 1 : 0);
}

std::u16string SourceFolder(MediaLibrary* lib, uint32_t source) {
  char16_t path[MAXPATH], folder[MAXPATH];
  Table_GetText(Table_FindColumn(lib->Srcs, FOURCC("PATH")), source, path, MAXPATH);
  return Library_FolderForm(path, folder, MAXPATH) ? folder : u"";
}

void SetUnderSource(MediaLibrary* lib, uint32_t source, FourCC column, bool value) {
  const std::u16string folder = SourceFolder(lib, source);
  if (folder.empty()) return;
  for (const uint32_t row : Library_ItemsUnder(lib, folder.c_str())) SetFlag(lib->Dict, column, row, value);
}

// Facts of a local path; false for a URL or a path the host cannot examine.
bool LocalFacts(const char16_t* path, PlatFileInfo* info) {
  return Library_IsLocalPath(path) && PlatFile_Stat(Url_Scheme(path, nullptr, 0, nullptr), info) == ERR_NONE;
}

// Whether an item's file can still be opened: local names must be regular
// files (a pipe or a device named like a song is never opened).
bool ItemOpens(LibraryManager* m, const char16_t* path) {
  if (Library_IsLocalPath(path)) {
    PlatFileInfo info{};
    if (!LocalFacts(path, &info) || !info.Regular) return false;
  }
  Stream* s = Stream_Open(m, path, SFLAG_READ | SFLAG_SILENT);
  Stream_Close(s);
  return s != nullptr;
}

// Whether a local folder opens and lists at least one entry: a folder
// renamed away, or a mount point that lost its file system (an empty
// folder), does not, and what was under it is not taken as gone. A remote
// folder is taken as it lists.
bool FolderHoldsEntries(const char16_t* folder, bool* opens = nullptr) {
  if (opens) *opens = true;
  if (!Library_IsLocalPath(folder)) return true;
  PlatDir* dir = nullptr;
  if (PlatDir_Open(Url_Scheme(folder, nullptr, 0, nullptr), &dir) != ERR_NONE) {
    if (opens) *opens = false;
    return false;
  }
  char16_t name[MAXPATH];
  PlatFileInfo info{};
  const bool holds = PlatDir_Next(dir, name, MAXPATH, &info) == ERR_NONE;
  PlatDir_Close(dir);
  return holds;
}

// Whether an item whose file does not open is gone: a network item is;
// a local one only while its folder is there and holds entries.
bool ItemGone(const char16_t* path) {
  if (!Library_IsLocalPath(path)) return true;
  char16_t folder[MAXPATH];
  Wcs_Copy(folder, MAXPATH, path);
  char16_t* last = nullptr;
  for (char16_t* p = folder; *p; ++p)
    if (*p == u'\\') last = p;
  if (!last) return false;
  *last = 0;
  return FolderHoldsEntries(folder[0] ? folder : u"\\");
}

// Re-checks the marked items; false when none was listed.
bool Recheck(LibraryManagerCore* c) {
  MediaLibrary* lib = c->LibraryNode;
  Table* dict = lib->Dict;
  const std::vector<uint32_t> rows = RowsWhere(dict, FOURCC("UDSC"), 1);
  if (rows.empty()) {
    c->RecheckPending = false;
    return false;
  }
  size_t handled = 0, local = 0;
  for (const uint32_t row : rows) {
    char16_t path[MAXPATH];
    Library_BuildItemPath(dict, static_cast<int32_t>(row), path, MAXPATH);
    const bool network = !Library_IsLocalPath(path);
    if (ItemOpens(c->Self, path)) {
      SetFlag(dict, FOURCC("UDSC"), row, false);
      SetFlag(dict, FOURCC("UDIP"), row, false);
    } else if (ItemGone(path)) {
      Library_DeleteItemLocked(lib, row);
    } else {
      // Its folder is away: the item stays; the walk reports the source.
      SetFlag(dict, FOURCC("UDSC"), row, false);
    }
    ++handled;
    if (network || ++local == LIBRARY_RECHECK_BATCH) break;
  }
  if (handled == rows.size()) c->RecheckPending = false;
  c->WalkPending = true;
  return true;
}

// The walk of a source ends: a source made for one scan goes, others lose
// their mark.
void EndSourceWalk(LibraryManagerCore* c) {
  MediaLibrary* lib = c->LibraryNode;
  const auto source = static_cast<uint32_t>(c->WalkSource);
  if (Table_IsLive(lib->Srcs, source)) {
    if (Table_GetInt(Table_FindColumn(lib->Srcs, FOURCC("SCCP")), source))
      Table_DeleteRow(lib->Srcs, source, true);
    else
      SetFlag(lib->Srcs, FOURCC("SCNP"), source, false);
  }
  c->WalkSource = -1;
  Library_FreeWalk(c);
}

bool OnStack(const LibraryManagerCore* c, const PlatFileInfo& info) {
  return std::any_of(c->WalkStack.begin(), c->WalkStack.end(),
                     [&](const WalkFrame& f) { return f.Device == info.Device && f.Inode == info.Inode; });
}

WalkFrame MakeFrame(const char16_t* folder) {
  WalkFrame frame;
  frame.Folder = folder;
  PlatFileInfo info{};
  if (LocalFacts(folder, &info)) {
    frame.Device = info.Device;
    frame.Inode = info.Inode;
  }
  return frame;
}

// The next marked source starts its walk, or the walk ends.
void StartWalk(LibraryManagerCore* c) {
  MediaLibrary* lib = c->LibraryNode;
  const std::vector<uint32_t> sources = RowsWhere(lib->Srcs, FOURCC("SCNP"), 1);
  if (sources.empty()) {
    // Whatever no walk found again is gone.
    for (const uint32_t row : RowsWhere(lib->Dict, FOURCC("UDIP"), 1)) Library_DeleteItemLocked(lib, row);
    c->WalkPending = false;
    return;
  }
  const uint32_t source = sources.front();
  c->WalkSource = static_cast<int32_t>(source);
  std::u16string folder = SourceFolder(lib, source);
  if (Table_GetInt(Table_FindColumn(lib->Srcs, FOURCC("SAUD")), source)) {
    Array list{};
    Array_InitOn(&list, nullptr);
    if (Class_ListExtensions(lib, &list, FOURCC("FMTM"), u"")) c->WalkFilter = Array_Data<char16_t>(&list);
    Array_Free(&list);
  }
  if (folder.empty()) return;  // nothing to walk: ends below
  SetUnderSource(lib, source, FOURCC("UDIP"), true);
  char16_t trimmed[MAXPATH];
  Wcs_Copy(trimmed, MAXPATH, folder.c_str());
  Path_TrimSeparator(trimmed);
  c->WalkStack.push_back(MakeFrame(trimmed));
}

// The walk's frame could not list its folder (the source folder or any
// folder under it: a card not inserted, a share not reachable, a sub-folder
// without read access), or the source folder listed nothing (a mount point
// without its file system): when the folder held items, they stay until a
// walk that lists it finds them gone, and the folder is reported.
void FolderAway(LibraryManagerCore* c) {
  if (c->WalkStack.empty() || c->WalkSource < 0) return;
  MediaLibrary* lib = c->LibraryNode;
  char16_t folder[MAXPATH];
  if (!Library_FolderForm(c->WalkStack.back().Folder.c_str(), folder, MAXPATH)) return;
  const std::vector<uint32_t> rows = Library_ItemsUnder(lib, folder);
  if (rows.empty()) return;
  for (const uint32_t row : rows) SetFlag(lib->Dict, FOURCC("UDIP"), row, false);
  c->AwaySources.push_back(c->WalkStack.back().Folder);
}

// One folder of the walk, up to its first subfolder. A folder of
// many files is listed LIBRARY_WALK_BATCH entries a step: its frame keeps
// its directory stream and the next step goes on from there.
void WalkFolder(LibraryManagerCore* c, bool* scout) {
  MediaLibrary* lib = c->LibraryNode;
  WalkFrame* frame = &c->WalkStack.back();
  if (!frame->Dir) {
    Stream* dir = Stream_Create(c->Self, frame->Folder.c_str(), SFLAG_SILENT);
    if (!dir || Stream_Vmt(dir)->OpenDir(dir, frame->Folder.c_str()) != ERR_NONE) {
      Stream_Close(dir);
      FolderAway(c);
      c->WalkStack.pop_back();
      return;
    }
    frame->Dir = dir;
  }
  char16_t base[MAXPATH];
  if (Node_GetString(&frame->Dir->Base, kFolderUrl, base, MAXPATH) != ERR_NONE || !base[0])
    Wcs_Copy(base, MAXPATH, frame->Folder.c_str());
  Path_AddSeparator(base, MAXPATH);
  const size_t baseLength = Wcs_Len(base);
  const bool exact = Library_IsLocalPath(base);
  StreamDirEntry entry;
  Table* dict = lib->Dict;
  for (size_t listed = 0;; ++listed) {
    if (listed == LIBRARY_WALK_BATCH) return;
    if (Stream_Vmt(frame->Dir)->EnumDir(frame->Dir, c->WalkFilter.c_str(), !c->WalkFilter.empty(), &entry) !=
        ERR_NONE) {
      Stream_Close(frame->Dir);
      // A folder newly empty that is a mount point without its file
      // system (the source folder, or one below it that is or was at an
      // earlier walk on a file system of its own) is away too; one whose
      // entries the filter passed over is not. A plain folder below the
      // source that is now empty was emptied by the user: its items go.
      // A folder that cannot be listed is away wherever it is.
      bool opens = true;
      const bool mountPoint = c->WalkStack.size() == 1 || c->MountPoints.count(frame->Folder) != 0;
      if (!frame->Listed && !FolderHoldsEntries(frame->Folder.c_str(), &opens) && (!opens || mountPoint))
        FolderAway(c);
      c->WalkStack.pop_back();
      return;
    }
    if (Wcs_Compare(entry.Name, u"..") == 0) continue;
    ++frame->Listed;
    // A path that does not fit is passed over, never cut into another name.
    if (baseLength + Wcs_Len(entry.Name) + 1 >= MAXPATH) continue;
    char16_t path[MAXPATH];
    Wcs_Copy(path, MAXPATH, base);
    Url_Combine(path, MAXPATH, entry.Name, base);
    if (exact ? Wcs_CompareN(path, base, baseLength) != 0 : Wcs_ICompareN(path, base, baseLength) != 0) continue;
    if (entry.Type == EXT_FOLDER) {
      if (c->WalkStack.size() >= LIBRARY_MAX_WALK_DEPTH) continue;
      Path_TrimSeparator(path);
      WalkFrame next = MakeFrame(path);
      PlatFileInfo info{};
      if (LocalFacts(path, &info) && OnStack(c, info)) continue;  // a link back up the tree
      if (next.Device && frame->Device && next.Device != frame->Device) c->MountPoints.insert(next.Folder);
      c->WalkStack.push_back(std::move(next));
      return;
    }
    if (exact) {
      PlatFileInfo info{};
      if (!LocalFacts(path, &info) || !info.Regular) continue;  // pipes, devices, sockets
    }
    int32_t item = Library_FindOrAddItemLocked(lib, path, false, false, -1, false, false, nullptr);
    if (item < 0) {
      bool due = false;
      item = Library_FindOrAddItemLocked(lib, path, true, true, -1, true, false, &due);
      *scout |= due;
    } else if (Table_GetInt(Table_FindColumn(dict, FOURCC("DTCR")), static_cast<uint32_t>(item)) !=
               static_cast<uint32_t>(entry.Date)) {
      SetFlag(dict, FOURCC("SCUT"), static_cast<uint32_t>(item), true);
    }
    if (item >= 0) SetFlag(dict, FOURCC("UDIP"), static_cast<uint32_t>(item), false);
  }
}

// The items whose tags are due: local, marked, from no feed.
std::vector<uint32_t> DueItems(Table* dict) {
  std::vector<uint32_t> rows;
  Array q{}, ids{};
  const bool built = Query_AddToken(&q, QUERY_SAND) && Query_AddField(&q, FOURCC("SCUT")) &&
                     Query_AddToken(&q, QUERY_EQ) && Query_AddInt(&q, 1) && Query_AddField(&q, FOURCC("NETS")) &&
                     Query_AddToken(&q, QUERY_EQ) && Query_AddInt(&q, 0) && Query_AddField(&q, FOURCC("MSRC")) &&
                     Query_AddToken(&q, QUERY_IS) && Query_AddString(&q, u"") && Query_AddToken(&q, QUERY_SEND);
  if (built && Table_Query(dict, &ids, Array_Data<uint32_t>(&q), Array_Count<uint32_t>(&q), nullptr, 0) == ERR_NONE)
    rows.assign(Array_Data<uint32_t>(&ids), Array_Data<uint32_t>(&ids) + Array_Count<uint32_t>(&ids));
  Array_Free(&q);
  Array_Free(&ids);
  return rows;
}

// When the reader is free: the next due item goes to the reader, or
// is imported when it is a playlist. One such call a step (opening a file
// and trying the readers on it is as long as a processing call): an item
// the reader refuses leaves the next to the next step. True when due items
// remain unoffered.
bool OfferDueItems(LibraryManagerCore* c) {
  MediaLibrary* lib = c->LibraryNode;
  Node* self = &c->Self->Base;
  std::vector<uint32_t> due;
  {
    LibraryLock lock(lib);
    if (c->ReadingItem != -1) return false;
    due = DueItems(lib->Dict);
  }
  for (size_t i = 0; i < due.size(); ++i) {
    const uint32_t row = due[i];
    const bool more = i + 1 < due.size();
    char16_t path[MAXPATH];
    {
      LibraryLock lock(lib);
      if (!Table_IsLive(lib->Dict, row)) continue;
      Library_BuildItemPath(lib->Dict, static_cast<int32_t>(row), path, MAXPATH);
      SetFlag(lib->Dict, FOURCC("SCUT"), row, false);
    }
    Array lists{};
    Array_InitOn(&lists, nullptr);
    (void)Class_FindForMedia(Context_Of(self), &lists, PLAYLIST_FORMAT_CLASS, nullptr, path, nullptr, 0);
    if (!Array_Count<FourCC>(&lists)) {
      Array_Free(&lists);
      if (!c->InfoReader) continue;
      if (Node_SetString(c->InfoReader, MEDIA_INFO_URL, path) == ERR_NONE) {
        LibraryLock lock(lib);
        c->ReadingItem = static_cast<int32_t>(row);
        return false;
      }
      (void)Node_SetString(c->InfoReader, MEDIA_INFO_URL, u"");
      return more;
    }
    {
      LibraryLock lock(lib);
      Library_DeleteItemLocked(lib, row);  // a playlist is not an item
    }
    if (Stream* s = Stream_Open(self, path, SFLAG_READ | SFLAG_SILENT)) {
      (void)Library_ImportPlaylist(c->Self, &lists, s, path, nullptr, 0, 0);
      Stream_Close(s);
    }
    Array_Free(&lists);
    LibraryLock lock(lib);
    return c->ReadingItem == -1 && more;
  }
  return false;
}

// One processing call of the reader on the item it reads; false when no
// item was being read. A reader that can make no progress, or has had its
// full share of calls, gives the item up: its tags stay as they were.
bool ReadOnce(LibraryManagerCore* c) {
  {
    LibraryLock lock(c->LibraryNode);
    if (c->ReadingItem == -1 || !c->InfoReader) return false;
  }
  const ErrorCode r = MediaInfo_ProcessLoop(c->InfoReader);
  LibraryLock lock(c->LibraryNode);
  if (c->ReadingItem == -1) {
    c->ReadCalls = 0;
    return true;
  }
  if (r == MEDIA_INFO_IDLE || ++c->ReadCalls >= LIBRARY_MAX_READ_CALLS) {
    (void)Node_SetString(c->InfoReader, MEDIA_INFO_URL, u"");
    c->ReadingItem = -1;
    c->ReadCalls = 0;
  }
  return true;
}

// Silences error reports for the length of a step.
class QuietErrors {
 public:
  explicit QuietErrors(const void* anyNode) : out_(Context_Of(anyNode)->Errors) {
    if (out_) {
      before_ = out_->Suppressed;
      out_->Suppressed = true;
    }
  }
  ~QuietErrors() {
    if (out_) out_->Suppressed = before_;
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  ErrorOutput* out_;
  bool before_ = false;
};

}  // namespace

void Library_FreeWalk(LibraryManagerCore* c) {
  for (WalkFrame& f : c->WalkStack) Stream_Close(f.Dir);
  c->WalkStack.clear();
  c->WalkFilter.clear();
}

namespace {

int ScanStepQuietly(LibraryManager* m) {
  LibraryManagerCore* c = Manager_Core(m);
  MediaLibrary* lib = c ? c->LibraryNode : nullptr;
  if (!lib || !lib->Dict || !lib->Srcs) return 0;
  QuietErrors quiet(m);
  bool wasBusy, walkAtStart, changed = false, scout = false, moreDue = false, reading = false;
  {
    LibraryLock lock(lib);
    wasBusy = c->ReadingItem != -1 || c->WalkPending;
    walkAtStart = c->WalkPending;
    bool rechecked = false;
    if (c->RecheckPending) {
      rechecked = Recheck(c);
      changed = rechecked;
    }
    if (!rechecked && c->WalkPending) {
      if (c->WalkStack.empty()) StartWalk(c);
      if (c->WalkPending && !c->WalkStack.empty()) WalkFolder(c, &scout);
      if (c->WalkSource >= 0 && c->WalkStack.empty()) EndSourceWalk(c);
      changed = true;
    } else if (!rechecked) {
      reading = true;
    }
  }
  if (reading) {
    // One reader call a step: a processing call, or else the offer of the
    // next due item. A step whose call ended the item leaves the offer to
    // the next step.
    moreDue = ReadOnce(c) || OfferDueItems(c);
  }
  if (changed) Library_NotifyChanged(m);
  if (scout) Node_NotifyOnMainThread(&m->Base, LIBRARY_SCOUT);
  bool busy, recheck;
  {
    LibraryLock lock(lib);
    busy = c->ReadingItem != -1 || c->WalkPending;
    recheck = c->RecheckPending;
  }
  if (busy != wasBusy) Node_Notify(&m->Base, LIBRARY_BUSY);
  const bool more = busy || walkAtStart || moreDue || recheck;
  // What a scan changed is saved when it ends, and once a minute while it runs.
  (void)(more ? Library_SaveIfDue(lib) : Library_SaveChanges(lib));
  return more;
}

}  // namespace

int Library_ScanStep(LibraryManager* m) {
  const int more = ScanStepQuietly(m);
  LibraryManagerCore* c = Manager_Core(m);
  if (!c || !c->LibraryNode) return more;
  std::vector<std::u16string> away;
  {
    LibraryLock lock(c->LibraryNode);
    away.swap(c->AwaySources);
  }
  for (const std::u16string& folder : away)
    Error_Report(m, &c->LibraryNode->Base.Base.Base.Base, MEDIA_LIBRARY_CLASS, LIBRARY_TEXT_SOURCE_AWAY, folder.c_str());
  return more;
}

void Library_RescanSource(LibraryManager* m, int32_t source, int32_t mark) {
  LibraryManagerCore* c = Manager_Core(m);
  MediaLibrary* lib = c ? c->LibraryNode : nullptr;
  if (!lib || !lib->Srcs || !lib->Dict) return;
  {
    LibraryLock lock(lib);
    const auto row = static_cast<uint32_t>(source);
    if (!Table_IsLive(lib->Srcs, row)) return;
    SetFlag(lib->Srcs, FOURCC("SCNP"), row, mark != 0);
    const std::u16string folder = SourceFolder(lib, row);
    const uint32_t kind = Library_IsLocalPath(folder.c_str()) ? 1 : 2;
    const bool recheck = mark != 0 || (c->RefreshKinds & kind) != 0;
    if (!folder.empty())
      for (const uint32_t item : Library_ItemsUnder(lib, folder.c_str())) SetFlag(lib->Dict, FOURCC("UDSC"), item, recheck);
    if (source == c->WalkSource) {
      // The walk is abandoned: what it had not visited yet keeps its rows.
      Library_FreeWalk(c);
      c->WalkSource = -1;
      SetUnderSource(lib, row, FOURCC("UDIP"), false);
    }
    c->WalkPending = c->WalkPending || mark != 0;
    c->RecheckPending = c->RecheckPending || mark != 0;
  }
  Node_Notify(&m->Base, LIBRARY_SCAN);
  Node_Notify(&m->Base, LIBRARY_BUSY);
}

void Library_RequestSourceScan(const void* anyNode, int32_t source, int32_t mark) {
  Library_RescanSource(Library_FindManager(anyNode), source, mark);
}

void Library_RescanAll(const void* anyNode, bool enable, bool local, bool network) {
  LibraryManager* m = Library_FindManager(anyNode);
  LibraryManagerCore* c = Manager_Core(m);
  MediaLibrary* lib = c ? c->LibraryNode : nullptr;
  if (!lib || !lib->Dict) return;
  {
    LibraryLock lock(lib);
    Table* dict = lib->Dict;
    Column* nets = Table_FindColumn(dict, FOURCC("NETS"));
    for (uint32_t row = 1; row < dict->Capacity; ++row)
      if (Table_IsLive(dict, row))
        SetFlag(dict, FOURCC("UDSC"), row, enable && (Table_GetInt(nets, row) ? network : local));
    c->RecheckPending = true;
    c->RefreshKinds = (local ? 1u : 0u) | (network ? 2u : 0u);
  }
  Node_Notify(&m->Base, LIBRARY_SCAN);
  Node_Notify(&m->Base, LIBRARY_BUSY);
}

ErrorCode Library_ScanFolder(const void* anyNode, const char16_t* folder, uint32_t flags) {
  LibraryManager* m = Library_FindManager(anyNode);
  LibraryManagerCore* c = Manager_Core(m);
  MediaLibrary* lib = c ? c->LibraryNode : nullptr;
  char16_t path[MAXPATH];
  if (!lib || !lib->Srcs || !folder || !folder[0] || !Library_FolderForm(folder, path, MAXPATH))
    return ERR_INVALID_PARAM;
  std::vector<uint32_t> sources;
  {
    LibraryLock lock(lib);
    Table* srcs = lib->Srcs;
    const bool exact = Library_IsLocalPath(path);
    const size_t n = Wcs_Len(path);
    for (uint32_t row = 1; row < srcs->Capacity; ++row) {
      if (!Table_IsLive(srcs, row)) continue;
      const std::u16string p = SourceFolder(lib, row);
      if (p.size() >= n && (exact ? Wcs_CompareN(p.c_str(), path, n) : Wcs_ICompareN(p.c_str(), path, n)) == 0)
        sources.push_back(row);
    }
    if ((flags & 1) && sources.empty()) {
      const int32_t row = Library_FindOrAddSource(lib, path, true, true, true, true);
      if (row >= 0) sources.push_back(static_cast<uint32_t>(row));
    }
  }
  for (const uint32_t source : sources) {
    Library_RescanSource(m, static_cast<int32_t>(source), 1);
    LibraryLock lock(lib);
    SetFlag(lib->Srcs, FOURCC("SCCP"), source, (flags & 2) != 0);
  }
  return ERR_NONE;
}
